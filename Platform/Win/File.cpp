/*
 * Emulates Win32 file operations on POSIX. Each errno is translated to a Win32 code and stored as
 * the last error. A register of open files, keyed by device and inode, emulates share modes:
 * File::Open adds to it, and delete, move, copy and content replacement check it. Finding files
 * lists and sorts a folder's matches into heap state, whose pointer is the handle and is checked
 * against a set of live handles. Whole-file and text helpers build on File and on FileReplacement
 * for durable writes, with encodings, byte-order marks and CRLF handled in EncodeText and
 * DecodeText.
 */
#include "Platform/Win/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Internal.h"
#include "Platform/Win/Errors.h"
#include "Platform/Win/Replace.h"

namespace winlayer {

// ---- Errors ------------------------------------------------------------------------------------

std::string ParentOf(const std::string& native) {
  // For example, "a/b" gives "a", "/a" gives "/", and "a" gives ".".
  size_t slash = native.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

// ENOENT is split the way Win32 splits it: a parent that is not an existing folder gives
// ERROR_PATH_NOT_FOUND, otherwise ERROR_FILE_NOT_FOUND. For "/x/y/z" with no "/x/y", the result is
// path not found.
DWORD MissingError(const std::string& native) {
  struct stat st;
  // An empty path has no parent to check, so it counts as a missing file.
  if (native.empty()) return ERROR_FILE_NOT_FOUND;
  std::string parent = ParentOf(native);
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

DWORD ErrorFromErrno(int err, const std::string& native) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return MissingError(native);
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case EBADF: return ERROR_INVALID_HANDLE;
    // Any errno not listed above becomes a general failure.
    default: return ERROR_GEN_FAILURE;
  }
}

// Returns FALSE so that bool functions can write `return FailErrno(...)`.
BOOL FailErrno(int err, const std::string& native) {
  SetLastError(ErrorFromErrno(err, native));
  return FALSE;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// A folder is never read-only by this rule. A file is read-only when its owner write bit is clear.
bool IsReadOnlyMode(mode_t mode) { return !S_ISDIR(mode) && (mode & S_IWUSR) == 0; }

// ---- The register of open files ----------------------------------------------------------------

namespace {

// One open of a file: its registration token and the access and share flags given to Open.
struct OpenEntry {
  unsigned long token;
  DWORD access;
  DWORD share;
};

std::mutex g_openMutex;
std::map<FileId, std::vector<OpenEntry>> g_opens;
// Tokens start at 1, so 0 can stand for a refused open and for a File that holds no registration.
unsigned long g_nextToken = 1;

// Whether an access writes to the file (appending included).
bool Writes(DWORD access) { return (access & (GENERIC_WRITE | FILE_APPEND_DATA)) != 0; }

// The check runs both ways: the new open's access must be shared by the existing one, and the
// existing open's access by the new one. For example, an existing read that shares only reading
// refuses any new writer.
bool Compatible(const OpenEntry& e, DWORD access, DWORD share) {
  if ((access & GENERIC_READ) && !(e.share & FILE_SHARE_READ)) return false;
  if (Writes(access) && !(e.share & FILE_SHARE_WRITE)) return false;
  if ((e.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
  if (Writes(e.access) && !(share & FILE_SHARE_WRITE)) return false;
  return true;
}

}  // namespace

unsigned long RegisterOpen(FileId id, DWORD access, DWORD share) {
  std::lock_guard<std::mutex> lock(g_openMutex);
  // A key whose list ends up empty is dropped again in UnregisterOpen.
  auto& entries = g_opens[id];
  for (const auto& e : entries) {
    if (!Compatible(e, access, share)) return 0;
  }
  unsigned long token = g_nextToken++;
  entries.push_back({token, access, share});
  return token;
}

void UnregisterOpen(FileId id, unsigned long token) {
  std::lock_guard<std::mutex> lock(g_openMutex);
  auto it = g_opens.find(id);
  if (it == g_opens.end()) return;
  auto& entries = it->second;
  entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const OpenEntry& e) { return e.token == token; }),
                entries.end());
  // Lists that become empty are removed, so later lookups take the "no opens" path.
  if (entries.empty()) g_opens.erase(it);
}

bool MayDelete(FileId id) {
  std::lock_guard<std::mutex> lock(g_openMutex);
  auto it = g_opens.find(id);
  if (it == g_opens.end()) return true;
  // Deleting is allowed only when every open of the file shares delete. With no opens, it is
  // always allowed.
  return std::all_of(it->second.begin(), it->second.end(), [](const OpenEntry& e) { return (e.share & FILE_SHARE_DELETE) != 0; });
}

bool MayAccess(FileId id, DWORD access, DWORD share) {
  std::lock_guard<std::mutex> lock(g_openMutex);
  auto it = g_opens.find(id);
  if (it == g_opens.end()) return true;
  return std::all_of(it->second.begin(), it->second.end(), [&](const OpenEntry& e) { return Compatible(e, access, share); });
}

// Folders and read-only files cannot be deleted or replaced. A file held open without delete
// sharing fails with a sharing violation.
BOOL CheckReplaceable(const struct stat& st) {
  if (S_ISDIR(st.st_mode) || IsReadOnlyMode(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (!MayDelete({st.st_dev, st.st_ino})) return Fail(ERROR_SHARING_VIOLATION);
  return TRUE;
}

// Device files, pipes, sockets and the like are refused here. Folders pass this check but are
// refused by CheckReplaceable, so only regular files get through.
BOOL CheckContentReplaceable(const struct stat& st) {
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  return CheckReplaceable(st);
}

}  // namespace winlayer

using namespace winlayer;

namespace {

// Device and inode name the same file under every path and hard link, which is what the register
// of opens compares.
FileId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

FILETIME ToFileTime(const timespec& ts) { return FileTimeFromUnix(ts.tv_sec, ts.tv_nsec); }

DWORD AttributesOf(const struct stat& st) {
  // A folder is read-only only when its owner write bit is clear.
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY | ((st.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY);
  return IsReadOnlyMode(st.st_mode) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

// stat() with the last error set on failure.
bool StatPath(std::wstring_view path, std::string* native, struct stat* st) {
  if (!NativePath(path, native)) return false;
  if (stat(native->c_str(), st) != 0) {
    FailErrno(errno, *native);
    return false;
  }
  return true;
}

// Retries after EINTR and after short writes until every byte is out. On failure errno is left for
// the caller.
bool WriteFully(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads until end of file, appending to what `bytes` already holds.
bool ReadFd(int fd, std::string* bytes) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    bytes->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

// ---- Attributes --------------------------------------------------------------------------------

DWORD GetFileAttributes(std::wstring_view path) {
  std::string native;
  struct stat st;
  if (!StatPath(path, &native, &st)) return INVALID_FILE_ATTRIBUTES;
  return AttributesOf(st);
}

DWORD GetFileAttributes(LPCWSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  return GetFileAttributes(std::wstring_view(path));
}

bool SetFileAttributes(std::wstring_view path, DWORD attributes) {
  std::string native;
  struct stat st;
  if (!StatPath(path, &native, &st)) return false;
  // Only the permission bits are kept and compared.
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    // Read-only clears every write bit, and clearing read-only adds only owner write. For example,
    // 0644 becomes 0444 with read-only set, and stays 0644 without it.
    mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  } else {
    mode |= S_IWUSR;
  }
  // chmod is skipped when the mode would not change.
  if (mode != (st.st_mode & 07777) && chmod(native.c_str(), mode) != 0) return FailErrno(errno, native);
  return true;
}

BOOL SetFileAttributes(LPCWSTR path, DWORD attributes) {
  if (!path) return Fail(ERROR_INVALID_PARAMETER);
  return SetFileAttributes(std::wstring_view(path), attributes) ? TRUE : FALSE;
}

BOOL GetFileAttributesEx(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, WIN32_FILE_ATTRIBUTE_DATA* data) {
  if (!path || !data || level != GetFileExInfoStandard) return Fail(ERROR_INVALID_PARAMETER);
  std::string native;
  struct stat st;
  if (!StatPath(path, &native, &st)) return FALSE;
  data->dwFileAttributes = AttributesOf(st);
  // stat has no creation time, so the status-change time stands in for it.
  data->ftCreationTime = ToFileTime(st.st_ctim);
  data->ftLastAccessTime = ToFileTime(st.st_atim);
  data->ftLastWriteTime = ToFileTime(st.st_mtim);
  // Folders report size 0. The 64-bit size is split into halves: 5 GiB (0x140000000) gives high 1
  // and low 0x40000000.
  ULONGLONG size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  return TRUE;
}

std::optional<ULONGLONG> GetFileSize64(std::wstring_view path) {
  std::string native;
  struct stat st;
  if (!StatPath(path, &native, &st)) return std::nullopt;
  // A folder has no file size, so it fails with access denied.
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  return static_cast<ULONGLONG>(st.st_size);
}

std::optional<FILETIME> GetFileLastWriteTime(std::wstring_view path) {
  std::string native;
  struct stat st;
  if (!StatPath(path, &native, &st)) return std::nullopt;
  return ToFileTime(st.st_mtim);
}

std::optional<DATE> GetFileLastWriteDate(std::wstring_view path) {
  auto ft = GetFileLastWriteTime(path);
  if (!ft) return std::nullopt;
  return FileTimeToLocalDate(*ft);
}

int _waccess(LPCWSTR path, int mode) {
  // Only the modes 0 (exists), 2 (write), 4 (read) and 6 (both) are accepted.
  if (!path || (mode & ~6) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::string native;
  struct stat st;
  if (!StatPath(path, &native, &st)) return -1;
  // The read-only test uses the mode bits, so a read-only file is refused for writing whatever
  // access() would say.
  if ((mode & 2) && IsReadOnlyMode(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  int amode = ((mode & 2) ? W_OK : 0) | ((mode & 4) ? R_OK : 0);
  // Mode 0 checks only that the path exists, which stat has already done.
  if (amode != 0 && access(native.c_str(), amode) != 0) {
    FailErrno(errno, native);
    return -1;
  }
  return 0;
}

bool FileExists(std::wstring_view path) {
  std::string native;
  struct stat st;
  return StatPath(path, &native, &st) && !S_ISDIR(st.st_mode);
}

bool FolderExists(std::wstring_view path) {
  std::string native;
  struct stat st;
  return StatPath(path, &native, &st) && S_ISDIR(st.st_mode);
}

// ---- Deleting, copying, moving -----------------------------------------------------------------

bool DeleteFile(std::wstring_view path) {
  std::string native;
  if (!NativePath(path, &native)) return false;
  struct stat st;
  // lstat makes a symbolic link be deleted itself, not its target.
  if (lstat(native.c_str(), &st) != 0) return FailErrno(errno, native);
  if (!CheckReplaceable(st)) return false;
  if (::unlink(native.c_str()) != 0) return FailErrno(errno, native);
  return true;
}

BOOL DeleteFile(LPCWSTR path) {
  if (!path) return Fail(ERROR_INVALID_PARAMETER);
  return DeleteFile(std::wstring_view(path)) ? TRUE : FALSE;
}

namespace {

// Copies the file `source` (stat `sst`) over `target` through a durable replace, with the source's
// permission bits and last-write time.
bool CopyContents(const std::string& source, const struct stat& sst, const std::string& target, bool failIfExists) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return FailErrno(errno, source);
  ReplaceOptions options;
  options.mode = static_cast<unsigned>(sst.st_mode & 07777);
  options.lastWriteTime = ToFileTime(sst.st_mtim);
  options.failIfExists = failIfExists;
  FileReplacement copy;
  // The replacement receives the source's permission bits and last-write time, so the copy keeps
  // them.
  bool ok = copy.Begin(FromNative(target), options);
  std::vector<char> buf(1 << 16);
  // The loop retries after EINTR and ends at end of file or at the first read or write failure.
  while (ok) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = FailErrno(errno, source);
      break;
    }
    if (n == 0) break;
    ok = copy.Write(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  ::close(in);
  // Commit runs only when every byte was read and written.
  return ok && copy.Commit();
}

}  // namespace

bool CopyFile(std::wstring_view source, std::wstring_view target, bool failIfExists) {
  std::string src, dst;
  if (!NativePath(source, &src) || !NativePath(target, &dst)) return false;
  struct stat sst;
  if (stat(src.c_str(), &sst) != 0) return FailErrno(errno, src);
  if (S_ISDIR(sst.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  // The source may be read only when every open of it shares reading.
  if (!MayAccess(IdOf(sst), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
    return Fail(ERROR_SHARING_VIOLATION);
  }
  struct stat dst_st;
  if (stat(dst.c_str(), &dst_st) == 0) {
    // Copying a file onto itself, reached through another name or a hard link, is refused.
    if (dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) return Fail(ERROR_SHARING_VIOLATION);
    if (failIfExists) return Fail(ERROR_FILE_EXISTS);
    // An existing target must be a regular, writable file, and not open without delete sharing.
    if (!CheckContentReplaceable(dst_st)) return false;
  }
  return CopyContents(src, sst, dst, failIfExists);
}

BOOL CopyFile(LPCWSTR source, LPCWSTR target, BOOL failIfExists) {
  if (!source || !target) return Fail(ERROR_INVALID_PARAMETER);
  return CopyFile(std::wstring_view(source), std::wstring_view(target), failIfExists != FALSE) ? TRUE : FALSE;
}

bool MoveFileEx(std::wstring_view source, std::wstring_view target, DWORD flags) {
  std::string src, dst;
  if (!NativePath(source, &src) || !NativePath(target, &dst)) return false;
  struct stat sst;
  // lstat makes moving a symbolic link move the link itself.
  if (lstat(src.c_str(), &sst) != 0) return FailErrno(errno, src);
  // A file held open without delete sharing cannot be moved. Folders are not checked against the
  // register.
  if (!S_ISDIR(sst.st_mode) && !MayDelete(IdOf(sst))) return Fail(ERROR_SHARING_VIOLATION);
  struct stat dst_st;
  if (lstat(dst.c_str(), &dst_st) == 0) {
    // The target resolves to the source itself, for example "Report.txt" moved to "REPORT.TXT".
    // The entry is renamed to the spelling written in `target`, inside the target's parent folder.
    if (dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) {
      // The same file under another case of its name: rename it to the name as written.
      std::string literal = WideToUtf8(PathFindFileName(target));
      if (literal.empty()) return Fail(ERROR_INVALID_NAME);
      std::string renamed = ParentOf(dst) + (ParentOf(dst) == "/" ? "" : "/") + literal;
      if (RenameEntry(src, renamed, false) != 0) return FailErrno(errno, renamed);
      return true;
    }
    // An existing target is replaced only with MOVEFILE_REPLACE_EXISTING.
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    // A folder never replaces an existing entry.
    if (S_ISDIR(sst.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (!CheckReplaceable(dst_st)) return false;
  }
  const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  // With write-through, a move across devices falls through to the copy path below. Any other
  // failure stands.
  if (flags & MOVEFILE_WRITE_THROUGH) {
    if (MoveDurably(src, dst, !replace)) return true;
    if (GetLastError() != ERROR_NOT_SAME_DEVICE) return false;
  } else {
    if (RenameEntry(src, dst, !replace) == 0) return true;
    int err = errno;
    // ENOENT is reported against the target, where a missing folder is the likely cause. Other
    // errors are reported against the source.
    if (err != EXDEV) return FailErrno(err, err == ENOENT ? dst : src);
  }
  // The copy fallback is only for files, and only with MOVEFILE_COPY_ALLOWED.
  if (S_ISDIR(sst.st_mode) || !(flags & MOVEFILE_COPY_ALLOWED)) return Fail(ERROR_NOT_SAME_DEVICE);
  if (!CopyContents(src, sst, dst, !replace)) return false;
  // The source is removed only after the copy is committed. If unlink fails, both files remain.
  if (::unlink(src.c_str()) != 0) return FailErrno(errno, src);
  return true;
}

BOOL MoveFileEx(LPCWSTR source, LPCWSTR target, DWORD flags) {
  if (!source || !target) return Fail(ERROR_INVALID_PARAMETER);
  return MoveFileEx(std::wstring_view(source), std::wstring_view(target), flags) ? TRUE : FALSE;
}

// A plain move may copy across devices but never replaces an existing target.
BOOL MoveFile(LPCWSTR source, LPCWSTR target) { return MoveFileEx(source, target, MOVEFILE_COPY_ALLOWED); }

// ---- Folders -----------------------------------------------------------------------------------

bool CreateDirectory(std::wstring_view path) {
  std::string native;
  if (!NativePath(path, &native)) return false;
  // The 0777 mode is reduced by the process umask.
  if (::mkdir(native.c_str(), 0777) != 0) {
    int err = errno;
    // ENOENT from mkdir means a missing parent folder.
    if (err == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailErrno(err, native);
  }
  return true;
}

BOOL CreateDirectory(LPCWSTR path, void*) {
  if (!path) return Fail(ERROR_INVALID_PARAMETER);
  return CreateDirectory(std::wstring_view(path)) ? TRUE : FALSE;
}

int SHCreateDirectoryEx(HWND, LPCWSTR path, void*) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  std::string native;
  if (!NativePath(path, &native)) return static_cast<int>(GetLastError());
  struct stat st;
  // An existing folder gives ERROR_ALREADY_EXISTS, which EnsureDirectory accepts. An existing file
  // gives ERROR_FILE_EXISTS.
  if (stat(native.c_str(), &st) == 0) {
    DWORD code = S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    SetLastError(code);
    return static_cast<int>(code);
  }
  // Each prefix is created in turn, starting after index 0 so that a leading '/' does not produce
  // an empty prefix. For "/a/b", "/a" is created and then "/a/b".
  size_t pos = 1;
  while (pos <= native.size()) {
    size_t next = native.find('/', pos);
    if (next == std::string::npos) next = native.size();
    std::string part = native.substr(0, next);
    // EEXIST is ignored so that existing levels are passed over. A plain file in the way also
    // gives EEXIST and is caught by the final check.
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      DWORD code = ErrorFromErrno(errno, part);
      SetLastError(code);
      return static_cast<int>(code);
    }
    pos = next + 1;
  }
  if (stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return ERROR_PATH_NOT_FOUND;
  }
  SetLastError(ERROR_SUCCESS);
  return ERROR_SUCCESS;
}

bool EnsureDirectory(std::wstring_view path) {
  std::wstring p(path);
  // The copy supplies the terminator that the pointer form needs.
  int r = SHCreateDirectoryEx(0, p.c_str(), nullptr);
  return r == static_cast<int>(ERROR_SUCCESS) || r == static_cast<int>(ERROR_ALREADY_EXISTS);
}

bool RemoveDirectory(std::wstring_view path) {
  std::string native;
  if (!NativePath(path, &native)) return false;
  struct stat st;
  // lstat makes a link to a folder count as a non-folder, so it is not removed.
  if (lstat(native.c_str(), &st) != 0) return FailErrno(errno, native);
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (::rmdir(native.c_str()) != 0) {
    int err = errno;
    // rmdir on a non-empty folder may report EEXIST or ENOTEMPTY, and both mean the folder is not
    // empty.
    return Fail(err == EEXIST || err == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(err, native));
  }
  return true;
}

BOOL RemoveDirectory(LPCWSTR path) {
  if (!path) return Fail(ERROR_INVALID_PARAMETER);
  return RemoveDirectory(std::wstring_view(path)) ? TRUE : FALSE;
}

// ---- Finding files -----------------------------------------------------------------------------

namespace {

// `starP` and `starN` remember the last '*' and where it began. On a mismatch, the star takes one
// more character and matching restarts after it. For "AB.TXT" against "*.TXT", the star grows to
// "AB" before ".TXT" matches. Callers upper-case both texts.
bool MatchFrom(std::wstring_view name, std::wstring_view pattern) {
  // Iterative glob with one back-tracking point, on upper-cased texts.
  size_t n = 0, p = 0, starP = std::wstring_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::wstring_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

WIN32_FIND_DATA EntryData(const std::string& name, const struct stat& st) {
  WIN32_FIND_DATA d{};
  d.dwFileAttributes = AttributesOf(st);
  d.ftCreationTime = ToFileTime(st.st_ctim);
  d.ftLastAccessTime = ToFileTime(st.st_atim);
  d.ftLastWriteTime = ToFileTime(st.st_mtim);
  ULONGLONG size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
  d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  d.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  d.cFileName = Utf8ToWide(name);
  return d;
}

// The matches of `pattern`; false (last error set) when its folder is missing or unreadable.
bool Find(std::wstring_view pattern, std::vector<WIN32_FIND_DATA>* out) {
  size_t sep = std::wstring_view::npos;
  // The pattern is split at its last separator, or after a drive colon at index 1 as in "C:*.txt".
  for (size_t i = pattern.size(); i-- > 0;) {
    if (IsPathSeparator(pattern[i]) || (i == 1 && pattern[i] == L':')) {
      sep = i;
      break;
    }
  }
  // The folder keeps its separator, so "C:" and "/" stay usable as folder names.
  std::wstring folder = sep == std::wstring_view::npos ? L"." : std::wstring(pattern.substr(0, sep + 1));
  std::wstring_view namePattern = sep == std::wstring_view::npos ? pattern : pattern.substr(sep + 1);
  // A pattern that ends in a separator names no files.
  if (namePattern.empty()) return Fail(ERROR_FILE_NOT_FOUND);
  std::string nativeFolder;
  if (!NativePath(folder, &nativeFolder)) return false;
  DIR* d = opendir(nativeFolder.c_str());
  if (!d) {
    int err = errno;
    // A missing folder, or a path that is not a folder, gives ERROR_PATH_NOT_FOUND.
    return Fail(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(err, nativeFolder));
  }
  std::wstring upperPattern = ToUpper(namePattern);
  // "*" and "*.*" match every name, including names without a dot.
  bool all = upperPattern == L"*.*" || upperPattern == L"*";
  while (dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (!all && !MatchFrom(ToUpper(Utf8ToWide(entry)), upperPattern)) continue;
    struct stat st;
    std::string full = nativeFolder + (nativeFolder == "/" ? "" : "/") + std::string(entry);
    // stat follows links, and a broken link falls back to lstat. Entries that vanish during the
    // listing are skipped.
    if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) continue;
    out->push_back(EntryData(std::string(entry), st));
  }
  closedir(d);
  // Sorted without regard to case, with ties broken by exact comparison, so the order is fixed
  // whatever order readdir gives.
  std::sort(out->begin(), out->end(), [](const WIN32_FIND_DATA& a, const WIN32_FIND_DATA& b) {
    int c = CompareNoCase(a.cFileName, b.cFileName);
    return c != 0 ? c < 0 : a.cFileName < b.cFileName;
  });
  return true;
}

// A snapshot of the matches and the index of the next one to return.
struct FindState {
  std::vector<WIN32_FIND_DATA> entries;
  size_t next = 0;
};

std::mutex g_findMutex;
// Live find handles. Pointers not in the set, closed ones included, are refused rather than
// dereferenced.
std::set<FindState*> g_finds;

}  // namespace

bool MatchesWildcard(std::wstring_view name, std::wstring_view pattern) {
  std::wstring p = ToUpper(pattern);
  if (p == L"*.*" || p == L"*") return true;
  return MatchFrom(ToUpper(name), p);
}

std::vector<WIN32_FIND_DATA> FindFiles(std::wstring_view pattern) {
  std::vector<WIN32_FIND_DATA> out;
  // The vector is empty both on failure and when nothing matches. The last error tells the two
  // apart.
  if (Find(pattern, &out) && out.empty()) SetLastError(ERROR_FILE_NOT_FOUND);
  return out;
}

HANDLE FindFirstFile(LPCWSTR pattern, WIN32_FIND_DATA* data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto state = std::make_unique<FindState>();
  if (!Find(pattern, &state->entries)) return INVALID_HANDLE_VALUE;
  if (state->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = state->entries[0];
  state->next = 1;
  std::lock_guard<std::mutex> lock(g_findMutex);
  // The pointer is released from the unique_ptr only while the lock is held, so it is either owned
  // by the set or freed.
  FindState* raw = state.release();
  g_finds.insert(raw);
  return raw;
}

BOOL FindNextFile(HANDLE find, WIN32_FIND_DATA* data) {
  std::lock_guard<std::mutex> lock(g_findMutex);
  auto it = g_finds.find(static_cast<FindState*>(find));
  // An unknown handle and a null output both fail as an invalid handle.
  if (it == g_finds.end() || !data) return Fail(ERROR_INVALID_HANDLE);
  FindState* state = *it;
  if (state->next >= state->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *data = state->entries[state->next++];
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  std::lock_guard<std::mutex> lock(g_findMutex);
  auto it = g_finds.find(static_cast<FindState*>(find));
  if (it == g_finds.end()) return Fail(ERROR_INVALID_HANDLE);
  // The state is freed before it leaves the set, all under the lock, so no other thread can reach
  // it in between.
  delete *it;
  g_finds.erase(it);
  return TRUE;
}

// ---- Open files --------------------------------------------------------------------------------

File::~File() { Close(); }

// Delegates to the move assignment, which takes over the descriptor and registration.
File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    access_ = other.access_;
    token_ = other.token_;
    dev_ = other.dev_;
    ino_ = other.ino_;
    path_ = std::move(other.path_);
    // The source is left closed and unregistered, so its destructor releases nothing.
    other.fd_ = -1;
    other.token_ = 0;
  }
  return *this;
}

void File::Close() {
  if (fd_ < 0) return;
  // A token of 0 means the File holds no registration to remove.
  if (token_) UnregisterOpen({static_cast<dev_t>(dev_), static_cast<ino_t>(ino_)}, token_);
  ::close(fd_);
  fd_ = -1;
  token_ = 0;
  // Resetting the access makes a closed File refuse reads and writes even before the descriptor is
  // checked.
  access_ = 0;
}

bool File::Open(std::wstring_view path, DWORD access, DWORD share, DWORD disposition) {
  Close();
  // Dispositions must lie from CREATE_NEW to TRUNCATE_EXISTING. Truncating needs GENERIC_WRITE;
  // FILE_APPEND_DATA alone is not enough.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::string native;
  if (!NativePath(path, &native)) return false;
  struct stat st;
  bool exists = stat(native.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS);
    bool writes = Writes(access) || disposition == CREATE_ALWAYS;
    // CREATE_ALWAYS counts as writing because it empties the file.
    if (writes && IsReadOnlyMode(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
    // errno still holds the failure of the stat call above.
    return FailErrno(errno, native);
  }
  int flags = O_CLOEXEC;
  if ((access & GENERIC_READ) && Writes(access)) {
    flags |= O_RDWR;
  } else if (Writes(access)) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  // FILE_APPEND_DATA without GENERIC_WRITE appends only, whatever the file position.
  if ((access & FILE_APPEND_DATA) && !(access & GENERIC_WRITE)) flags |= O_APPEND;
  if (disposition == CREATE_NEW) flags |= O_CREAT | O_EXCL;
  if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) flags |= O_CREAT;
  if (!exists && (flags & O_CREAT) && (flags & O_ACCMODE) == O_RDONLY) {
    // Creating a file needs write permission on it at open; reopen it read-only afterwards.
    int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // EEXIST means another process created the file in the meantime, so the read-only open can go
    // ahead.
    if (fd < 0 && errno != EEXIST) return FailErrno(errno, native);
    if (fd >= 0) ::close(fd);
    flags &= ~(O_CREAT | O_EXCL);
  }
  int fd = ::open(native.c_str(), flags, 0666);
  if (fd < 0) return FailErrno(errno, native);
  struct stat now;
  if (fstat(fd, &now) != 0) {
    int err = errno;
    ::close(fd);
    return FailErrno(err, native);
  }
  // The open is registered under the inode actually opened, and an open that conflicts with
  // another is closed again with a sharing violation.
  unsigned long token = RegisterOpen(IdOf(now), access, share);
  if (!token) {
    ::close(fd);
    return Fail(ERROR_SHARING_VIOLATION);
  }
  // Truncation comes after the share check, so a refused open never empties the file.
  if (exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && ftruncate(fd, 0) != 0) {
    int err = errno;
    UnregisterOpen(IdOf(now), token);
    ::close(fd);
    return FailErrno(err, native);
  }
  fd_ = fd;
  access_ = access;
  token_ = token;
  dev_ = now.st_dev;
  ino_ = now.st_ino;
  path_ = FromNative(native);
  // As in Win32, success on an existing file under CREATE_ALWAYS or OPEN_ALWAYS leaves
  // ERROR_ALREADY_EXISTS as the last error.
  SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return true;
}

bool File::Read(void* buffer, DWORD size, DWORD* read) {
  if (read) *read = 0;
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (!(access_ & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
  for (;;) {
    // A single read, which may return fewer bytes than asked for. A result of 0 means end of file.
    ssize_t n = ::read(fd_, buffer, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno);
    }
    if (read) *read = static_cast<DWORD>(n);
    return true;
  }
}

bool File::Write(const void* buffer, DWORD size, DWORD* written) {
  if (written) *written = 0;
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (!Writes(access_)) return Fail(ERROR_ACCESS_DENIED);
  // Either every byte is written or the call fails. A partial write is not reported, and *written
  // stays 0.
  if (!WriteFully(fd_, static_cast<const char*>(buffer), size)) return FailErrno(errno);
  if (written) *written = size;
  return true;
}

bool File::ReadAll(std::string* bytes) {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (!(access_ & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
  if (!ReadFd(fd_, bytes)) return FailErrno(errno);
  return true;
}

bool File::WriteAll(std::string_view bytes) {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (!Writes(access_)) return Fail(ERROR_ACCESS_DENIED);
  if (!WriteFully(fd_, bytes.data(), bytes.size())) return FailErrno(errno);
  return true;
}

bool File::Seek(LONGLONG distance, DWORD method, ULONGLONG* newPosition) {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  // An unknown method maps to -1 and is refused.
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) return Fail(ERROR_INVALID_PARAMETER);
  off_t pos = ::lseek(fd_, static_cast<off_t>(distance), whence);
  if (pos < 0) return FailErrno(errno);
  if (newPosition) *newPosition = static_cast<ULONGLONG>(pos);
  return true;
}

std::optional<ULONGLONG> File::Size() const {
  struct stat st;
  if (fd_ < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  if (fstat(fd_, &st) != 0) {
    FailErrno(errno);
    return std::nullopt;
  }
  return static_cast<ULONGLONG>(st.st_size);
}

bool File::SetEndOfFile() {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  // Append-only access cannot truncate; GENERIC_WRITE is required.
  if (!(access_ & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0 || ftruncate(fd_, pos) != 0) return FailErrno(errno);
  return true;
}

bool File::Flush() {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  // EINVAL is tolerated, since it only means the descriptor cannot be synced.
  if (FlushToDisk(fd_) != 0 && errno != EINVAL) return FailErrno(errno);
  return true;
}

// ---- Whole files -------------------------------------------------------------------------------

bool ReadFileBytes(std::wstring_view path, std::string* bytes) {
  File f;
  // Shares reading and writing, so only opens that refuse to share reading block it.
  if (!f.Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING)) return false;
  // `bytes` is cleared only after the open succeeds, so a failed open leaves it unchanged.
  bytes->clear();
  return f.ReadAll(bytes);
}

namespace {

// Whether the file at `path` may have its content replaced (false with the last error set): a file
// that is there must be one whose content can be replaced, and replacing is writing it, so an open
// that does not share writing keeps it.
bool MayReplaceContent(std::wstring_view path) {
  std::string native;
  if (!NativePath(path, &native)) return false;
  struct stat st;
  if (stat(native.c_str(), &st) == 0) {
    if (!CheckContentReplaceable(st)) return false;
    // The replacement is checked as a write that shares reading, so an open that refuses writers
    // blocks it.
    if (!MayAccess(IdOf(st), GENERIC_WRITE, FILE_SHARE_READ)) return Fail(ERROR_SHARING_VIOLATION);
  }
  return true;
}

}  // namespace

bool WriteFileBytes(std::wstring_view path, std::string_view bytes, bool atomic) {
  if (!atomic) {
    File f;
    // The non-atomic path truncates in place, so a failed write leaves a short or empty file.
    if (!f.Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS)) return false;
    return f.WriteAll(bytes);
  }
  if (!MayReplaceContent(path)) return false;
  return ReplaceFileDurably(path, bytes);
}

bool WriteFileDurably(std::wstring_view path,
                      const std::function<bool(const std::function<bool(std::string_view)>& sink)>& write) {
  if (!MayReplaceContent(path)) return false;
  FileReplacement replacement;
  if (!replacement.Begin(path)) return false;
  // The last error is cleared, so a writer that returns false without setting an error can be told
  // apart from a failed piece write.
  SetLastError(ERROR_SUCCESS);
  if (!write([&replacement](std::string_view piece) { return replacement.Write(piece); })) {
    // The write's own error stands; a refusal of the writer's that set none is a failed write.
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_GEN_FAILURE);
    replacement.Abandon();
    return false;
  }
  return replacement.Commit();
}

// ---- Text files --------------------------------------------------------------------------------

namespace {

// Adds CR only before an LF that lacks one. Lone CRs and existing CRLF pairs are kept: "a\nb\r\n"
// becomes "a\r\nb\r\n".
std::wstring WithCrLf(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
    out += text[i];
  }
  return out;
}

}  // namespace

std::string EncodeText(std::wstring_view text, const TextWriteOptions& options, bool withBom) {
  std::wstring crlf;
  // Line ends are converted before encoding, so every encoding gets CRLF.
  if (options.crlf) {
    crlf = WithCrLf(text);
    text = crlf;
  }
  switch (options.encoding) {
    case TextEncoding::Ansi: return WideToCp1252(text);
    case TextEncoding::Utf8: return WideToUtf8(text);
    // A byte-order mark is written only when `withBom` is set, and only for Utf8Bom and Utf16Le.
    // Ansi and Utf8 never get one.
    case TextEncoding::Utf8Bom: return (withBom ? std::string("\xEF\xBB\xBF") : std::string()) + WideToUtf8(text);
    case TextEncoding::Utf16Le: return (withBom ? std::string("\xFF\xFE") : std::string()) + WideToUtf16Le(text);
  }
  return {};
}

std::wstring DecodeText(std::string_view bytes, const TextReadOptions& options, TextEncoding* found) {
  // `withoutBom` applies only when no byte-order mark is found. A UTF-8 or UTF-16LE mark overrides
  // it and is stripped.
  TextEncoding enc = options.withoutBom;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    enc = TextEncoding::Utf8Bom;
    bytes.remove_prefix(3);
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    enc = TextEncoding::Utf16Le;
    bytes.remove_prefix(2);
  }
  std::wstring text;
  switch (enc) {
    case TextEncoding::Ansi: text = Cp1252ToWide(bytes); break;
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom: text = Utf8ToWide(bytes); break;
    case TextEncoding::Utf16Le: text = Utf16LeToWide(bytes); break;
  }
  // `found` reports the encoding actually used, including one taken from a byte-order mark.
  if (found) *found = enc;
  if (options.normalizeLineEnds) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      // Only a CR directly followed by LF is dropped. A lone CR is kept.
      if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
      out += text[i];
    }
    text = std::move(out);
  }
  return text;
}

bool WriteTextFile(std::wstring_view path, std::wstring_view text, const TextWriteOptions& options) {
  return WriteFileBytes(path, EncodeText(text, options), options.atomic);
}

bool AppendTextFile(std::wstring_view path, std::wstring_view text, const TextWriteOptions& options) {
  File f;
  if (!f.Open(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS)) return false;
  // The size is read before writing, so a byte-order mark is written only when the file is empty,
  // never in the middle of it.
  auto size = f.Size();
  if (!size) return false;
  // GENERIC_WRITE does not open in append mode, so the position has to be moved to the end
  // explicitly.
  if (!f.Seek(0, FILE_END)) return false;
  return f.WriteAll(EncodeText(text, options, *size == 0));
}

bool ReadTextFile(std::wstring_view path, std::wstring* text, const TextReadOptions& options, TextEncoding* found) {
  std::string bytes;
  if (!ReadFileBytes(path, &bytes)) return false;
  *text = DecodeText(bytes, options, found);
  return true;
}
