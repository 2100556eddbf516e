// The durable replace and the layer's renames. Every rename the suite makes is in this file: a
// test lists the calls of rename elsewhere in the source tree and expects none.
#include "Platform/Win/Replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "Platform/OleAuto/Setting.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/FileFaults.h"
#include "Platform/Win/Internal.h"
#include "Platform/Win/ProcessEnd.h"

using namespace winlayer;

// ---- Faults for tests ----------------------------------------------------------------------------

namespace {

constexpr int kOperationCount = 4;
thread_local int t_faults[kOperationCount] = {};
thread_local int t_passes[kOperationCount] = {};  // calls that succeed before the fault

// The error injected for this call of `op` (used up), or 0.
int InjectedFault(FileOperation op) {
  int& slot = t_faults[static_cast<int>(op)];
  if (slot == 0) return 0;
  int& passes = t_passes[static_cast<int>(op)];
  if (passes > 0) {
    --passes;
    return 0;
  }
  int err = slot;
  slot = 0;
  return err;
}

}  // namespace

void FailNextFileOperation(FileOperation operation, int error) { FailFileOperationAfter(operation, 0, error); }

void FailFileOperationAfter(FileOperation operation, int passes, int error) {
  t_faults[static_cast<int>(operation)] = error;
  t_passes[static_cast<int>(operation)] = passes > 0 ? passes : 0;
}

void ClearFileFaults() {
  for (int& slot : t_faults) slot = 0;
  for (int& slot : t_passes) slot = 0;
}

// ---- The setting ---------------------------------------------------------------------------------

bool DiskFlushesEnabled() {
  const DWORD saved = GetLastError();  // reading the setting is no failure of the caller's
  std::optional<std::wstring> value = GetEnvironmentVariable(std::wstring_view(L"PLATFORM_FSYNC"));
  SetLastError(saved);
  if (value && !value->empty() && *value != L"0" && *value != L"1")
    setting::ReportUnusable("PLATFORM_FSYNC", WideToUtf8(*value), "only '0' turns the flushes to the disk off",
                            "they stay on");
  return !(value && *value == L"0");
}

// ---- The disk operations -------------------------------------------------------------------------

namespace {

bool WriteAllTo(int fd, const char* data, size_t size) {
  if (int err = InjectedFault(FileOperation::Write)) {
    errno = err;
    return false;
  }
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

// fsync, whatever the setting; 0 or errno. A file system that cannot flush this kind of file
// (EINVAL) has nothing to flush.
int Sync(int fd, FileOperation op) {
  if (int err = InjectedFault(op)) return err;
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return errno;
  return 0;
}

// Flushes the folder's entries to the disk; 0 or errno. A folder that may not be opened for
// reading cannot be flushed by this process; that is no failure of the write.
int FlushFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == EACCES) return InjectedFault(FileOperation::FolderFlush);
    return err;
  }
  int err = Sync(fd, FileOperation::FolderFlush);
  ::close(fd);
  return err;
}

// A rename that refuses an existing target (EEXIST). Where the file system cannot refuse in one
// step, a hard link and the removal of the old name do the same; where it has no hard links (or
// for a folder), a plain rename is all there is.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  err = errno;
  if (err != EPERM && err != ENOTSUP && err != EMLINK) return err;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The name of `path` kept short enough that a suffix still fits the file system's limit, cut
// between two characters of its UTF-8.
std::string ShortName(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.size() <= 64) return name;
  size_t cut = 64;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

// A hidden, new name beside `path` ending with `tag`.
std::string NameBeside(const std::string& path, const char* tag) {
  static std::atomic<unsigned> counter{0};
  std::string folder = ParentOf(path);
  return folder + (folder == "/" ? "" : "/") + "." + ShortName(path) + ".~" + std::to_string(::getpid()) + "-" +
         std::to_string(counter++) + tag;
}

// ---- Leftovers of replaces that never finished ------------------------------------------------------
//
// A writer killed in the middle of a replace leaves its temporary file (".<name>.~<pid>-<n>.tmp") or
// the old content it kept aside (".<name>.~<pid>-<n>.old") in the target's folder. A later replace
// in that folder removes such a file of this user when both hold:
//   - its process (the <pid> of its name) no longer runs on this machine: there is no process of
//     that id, or only a zombie (HasProcessEnded). A process that took the id since runs, and the
//     file is kept: a leftover kept a while longer does no harm, a live writer's file removed would;
//   - it was last modified more than kLeftoverAge ago: the folder may be shared with another
//     machine, whose writers this machine cannot see (their ids mean nothing here), and a writer
//     there changes its file while it writes it.
// What is kept or removed never changes what a replace does with the data.
//
// Listing a folder costs its size. So that replacing many files in one large folder stays linear,
// a process looks through a folder at its first replace there, then again once its replaces there
// since the last look reach 1/kLookEvery of the entries the folder held: at every replace in a
// folder of up to kLookEvery entries.

constexpr time_t kLeftoverAge = 10 * 60;
constexpr std::size_t kLookEvery = 64;
constexpr std::size_t kFoldersKept = 4096;  // beyond, the record starts afresh (only more looks)

// Whether `name` is that of a leftover; its process id in *pid.
bool LeftoverName(std::string_view name, pid_t* pid) {
  if (name.size() < 4 || name[0] != '.') return false;
  const std::string_view tag = name.substr(name.size() - 4);
  if (tag != ".tmp" && tag != ".old") return false;
  name.remove_suffix(4);
  const std::size_t mark = name.rfind(".~");
  if (mark == std::string_view::npos || mark < 2) return false;
  const std::string_view numbers = name.substr(mark + 2);
  const std::size_t dash = numbers.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || dash + 1 == numbers.size() ||
      numbers.size() - dash - 1 > 20)
    return false;
  long long id = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i == dash) continue;
    if (numbers[i] < '0' || numbers[i] > '9') return false;
    if (i < dash) id = id * 10 + (numbers[i] - '0');
  }
  if (id <= 0) return false;
  *pid = static_cast<pid_t>(id);
  return true;
}

// Removes the leftovers in `folder` that may go; the number of entries the folder holds.
std::size_t RemoveLeftovers(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  const int fd = ::dirfd(dir);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const uid_t user = ::geteuid();
  const pid_t self = ::getpid();
  std::size_t entries = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    ++entries;
    pid_t pid = 0;
    if (!LeftoverName(name, &pid) || pid == self) continue;
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != user) continue;
    if (st.st_mtim.tv_sec >= now.tv_sec - kLeftoverAge) continue;  // recent, or from a clock ahead
    if (!HasProcessEnded(pid)) continue;
    ::unlinkat(fd, e->d_name, 0);
  }
  ::closedir(dir);
  return entries;
}

struct FolderLooks {
  std::mutex mu;
  struct Look {
    std::size_t entries = 0;
    std::size_t replacesSince = 0;
  };
  std::unordered_map<std::string, Look> folders;
};

FolderLooks& Looks() {
  static auto* looks = new FolderLooks;  // never destroyed: replaces may run during exit
  return *looks;
}

// Called by each replace in `folder` before it writes anything; sets neither errno nor the last error.
void LookForLeftovers(const std::string& folder) {
  {
    FolderLooks& looks = Looks();
    std::lock_guard<std::mutex> lock(looks.mu);
    if (looks.folders.size() >= kFoldersKept && !looks.folders.count(folder)) looks.folders.clear();
    auto [it, first] = looks.folders.try_emplace(folder);
    FolderLooks::Look& look = it->second;
    ++look.replacesSince;
    if (!first && look.replacesSince * kLookEvery < look.entries) return;
    look.replacesSince = 0;
  }
  const int savedErrno = errno;
  const DWORD savedError = GetLastError();
  const std::size_t entries = RemoveLeftovers(folder);
  SetLastError(savedError);
  errno = savedErrno;
  FolderLooks& looks = Looks();
  std::lock_guard<std::mutex> lock(looks.mu);
  if (auto it = looks.folders.find(folder); it != looks.folders.end()) it->second.entries = entries;
}

// Puts the file `from` in place of `to`; with `flush`, durably: the old `to` is kept under a
// hidden name until the folder has been flushed, so that a failed folder flush can put it back.
// Returns 0, or the errno of the failure with `from` and `to` as they were.
int CommitRename(const std::string& from, const std::string& to, bool noReplace, bool flush) {
  std::string backup;
  bool undoable = true;
  if (noReplace) {
    if (int err = InjectedFault(FileOperation::Rename)) return err;
    if (int err = RenameNoReplace(from, to)) return err;
  } else {
    if (flush) {
      for (int attempt = 0; attempt < 10; ++attempt) {
        backup = NameBeside(to, ".old");
        if (::link(to.c_str(), backup.c_str()) == 0) break;
        int err = errno;
        backup.clear();
        // No target: undoing the rename is moving the new file back. Without hard links the
        // old file cannot be kept aside.
        if (err == ENOENT) break;
        if (err != EEXIST) {
          undoable = false;
          break;
        }
      }
    }
    int err = InjectedFault(FileOperation::Rename);
    if (err == 0 && ::rename(from.c_str(), to.c_str()) != 0) err = errno;
    if (err != 0) {
      if (!backup.empty()) ::unlink(backup.c_str());
      return err;
    }
  }
  if (flush) {
    std::string toFolder = ParentOf(to), fromFolder = ParentOf(from);
    int err = FlushFolder(toFolder);
    if (err == 0 && fromFolder != toFolder) err = FlushFolder(fromFolder);
    if (err != 0) {
      if (undoable) {
        ::rename(to.c_str(), from.c_str());
        if (!backup.empty()) ::rename(backup.c_str(), to.c_str());
      }
      return err;
    }
  }
  if (!backup.empty()) ::unlink(backup.c_str());
  return 0;
}

// The system's error number that says why the layer refused to replace a file (last error set).
int ErrnoOfRefusal() { return GetLastError() == ERROR_SHARING_VIOLATION ? EBUSY : EACCES; }

// The layer's check before new content takes the place of `st`'s file; a read-only file passes
// when the caller may replace one. FALSE with the last error set.
BOOL MayReplaceContent(const struct stat& st, bool replaceReadOnly) {
  if (replaceReadOnly && S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode)) {
    if (!MayDelete({st.st_dev, st.st_ino})) return winlayer::Fail(ERROR_SHARING_VIOLATION);
    return TRUE;
  }
  return CheckContentReplaceable(st);
}

// FILETIME (100 ns steps since 1601) as a Unix time.
timespec UnixTimeOf(const FILETIME& ft) {
  constexpr long long kEpochDifference = 116444736000000000LL;  // 1601 to 1970 in 100 ns steps
  long long ticks = static_cast<long long>(FileTimeToUInt64(ft)) - kEpochDifference;
  long long seconds = ticks / 10000000LL, rest = ticks % 10000000LL;
  if (rest < 0) {
    rest += 10000000LL;
    --seconds;
  }
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

}  // namespace

namespace winlayer {

int FlushToDisk(int fd) {
  if (!DiskFlushesEnabled()) return 0;
  int err = Sync(fd, FileOperation::Flush);
  if (err != 0) errno = err;
  return err == 0 ? 0 : -1;
}

int RenameEntry(const std::string& from, const std::string& to, bool noReplace) {
  int err = 0;
  if (noReplace) {
    err = InjectedFault(FileOperation::Rename);
    if (err == 0) err = RenameNoReplace(from, to);
  } else {
    err = InjectedFault(FileOperation::Rename);
    if (err == 0 && ::rename(from.c_str(), to.c_str()) != 0) err = errno;
  }
  if (err != 0) errno = err;
  return err == 0 ? 0 : -1;
}

bool MoveDurably(const std::string& from, const std::string& to, bool noReplace) {
  LookForLeftovers(ParentOf(to));
  const bool flush = DiskFlushesEnabled();
  if (flush) {
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FailErrno(errno, from);
    int err = Sync(fd, FileOperation::Flush);
    ::close(fd);
    if (err != 0) return FailErrno(err, from);
  }
  if (int err = CommitRename(from, to, noReplace, flush)) return FailErrno(err, err == ENOENT ? to : from);
  return true;
}

}  // namespace winlayer

// ---- FileReplacement -----------------------------------------------------------------------------

FileReplacement::~FileReplacement() { Abandon(); }

bool FileReplacement::Fail(int err) {
  errno_ = err;
  FailErrno(err, target_);
  return false;
}

void FileReplacement::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  broken_ = false;
}

bool FileReplacement::Begin(std::wstring_view target, const ReplaceOptions& options) {
  Abandon();
  errno_ = 0;
  options_ = options;
  target_.clear();
  if (!NativePath(target, &target_)) return false;
  struct stat st;
  mode_t createMode = static_cast<mode_t>(options.newFileMode & 07777);
  if (::stat(target_.c_str(), &st) == 0) {
    if (options.failIfExists) {
      errno_ = EEXIST;
      return winlayer::Fail(ERROR_FILE_EXISTS);
    }
    if (!MayReplaceContent(st, options.replaceReadOnly)) {
      errno_ = ErrnoOfRefusal();
      return false;
    }
    // Never more open than the file it replaces, while it is being written.
    createMode &= static_cast<mode_t>(st.st_mode & 0777);
  }
  LookForLeftovers(ParentOf(target_));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = NameBeside(target_, ".tmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = std::move(temp);
      return true;
    }
    if (errno != EEXIST) return Fail(errno);
  }
  return Fail(EEXIST);
}

bool FileReplacement::Write(std::string_view bytes) {
  if (fd_ < 0) return winlayer::Fail(ERROR_INVALID_HANDLE);
  if (broken_) return Fail(errno_);
  if (!WriteAllTo(fd_, bytes.data(), bytes.size())) {
    broken_ = true;
    return Fail(errno);
  }
  return true;
}

bool FileReplacement::Commit() {
  if (fd_ < 0) return winlayer::Fail(ERROR_INVALID_HANDLE);
  if (broken_) {
    int err = errno_;
    Abandon();
    return Fail(err);
  }
  const bool flush = DiskFlushesEnabled();
  // The target as it is now: it may have appeared, changed or been protected while writing.
  struct stat st;
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && options_.failIfExists) {
    Abandon();
    errno_ = EEXIST;
    return winlayer::Fail(ERROR_FILE_EXISTS);
  }
  if (exists && !MayReplaceContent(st, options_.replaceReadOnly)) {
    DWORD error = GetLastError();
    Abandon();
    errno_ = ErrnoOfRefusal();
    SetLastError(error);
    return false;
  }
  int err = 0;
  std::optional<mode_t> mode;
  if (options_.mode) {
    mode = static_cast<mode_t>(*options_.mode & 07777);
  } else if (exists) {
    mode = static_cast<mode_t>(st.st_mode & 07777);
    // A read-only file the caller may replace gives way to a writable one.
    if (options_.replaceReadOnly && IsReadOnlyMode(st.st_mode)) *mode |= S_IWUSR;
  }
  if (mode && ::fchmod(fd_, *mode) != 0) err = errno;
  if (err == 0 && options_.lastWriteTime) {
    timespec times[2] = {{0, UTIME_OMIT}, UnixTimeOf(*options_.lastWriteTime)};
    if (::futimens(fd_, times) != 0) err = errno;
  }
  if (err == 0 && flush) err = Sync(fd_, FileOperation::Flush);
  if (::close(fd_) != 0 && err == 0) err = errno;
  fd_ = -1;
  if (err == 0) err = CommitRename(temp_, target_, options_.failIfExists, flush);
  if (err != 0) {
    Abandon();
    if (err == EEXIST && options_.failIfExists) {
      errno_ = err;
      return winlayer::Fail(ERROR_FILE_EXISTS);
    }
    return Fail(err);
  }
  temp_.clear();
  return true;
}

// ---- Appending ------------------------------------------------------------------------------------

bool AppendDurably(int fd, std::string_view bytes, int* systemError) {
  *systemError = 0;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *systemError = errno;
    return FailErrno(*systemError);
  }
  int err = 0;
  if (::lseek(fd, 0, SEEK_END) < 0 || !WriteAllTo(fd, bytes.data(), bytes.size())) err = errno;
  if (err == 0 && DiskFlushesEnabled()) {
    if (int injected = InjectedFault(FileOperation::Flush))
      err = injected;
    else if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS)
      err = errno;
  }
  if (err == 0) return true;
  // Nothing of a record that failed may be read as written.
  [[maybe_unused]] int cut = ::ftruncate(fd, st.st_size);
  *systemError = err;
  return FailErrno(err);
}

// ---- Removing a stale file --------------------------------------------------------------------------

bool RemoveFileIfSame(std::wstring_view path, const FileIdentity& id) {
  std::string native;
  if (!NativePath(path, &native)) return false;
  // Named as a leftover, so that a process killed right now leaves nothing a later replace keeps.
  const std::string aside = NameBeside(native, ".old");
  if (::rename(native.c_str(), aside.c_str()) != 0) return FailErrno(errno, native);
  struct stat st;
  if (::lstat(aside.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == id.device &&
      static_cast<std::uint64_t>(st.st_ino) == id.inode) {
    ::unlink(aside.c_str());
    return true;
  }
  // Another file: back under its name, unless a newer one is there already (which then stays).
  if (RenameNoReplace(aside, native) != 0) ::unlink(aside.c_str());
  return winlayer::Fail(ERROR_FILE_NOT_FOUND);
}

bool ReplaceFileDurably(std::wstring_view target, std::string_view bytes, const ReplaceOptions& options) {
  FileReplacement replacement;
  return replacement.Begin(target, options) && replacement.Write(bytes) && replacement.Commit();
}
