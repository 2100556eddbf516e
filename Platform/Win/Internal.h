// Shared plumbing of the Win room: native paths in bytes, errno translation, the register of files
// the layer holds open. Not part of the public API.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "Platform/OleAuto/Types.h"

namespace winlayer {

// The native path (UTF-8) of `path`, resolved case-insensitively; false with the last error set
// when the path is empty or unsupported.
bool NativePath(std::wstring_view path, std::string* native);
std::wstring FromNative(const std::string& native);

// The entry of the native `folder` whose name equals `name` without regard to case (the smallest
// name when several differ only in case); empty when none. Folders looked up are kept indexed and
// current between calls (FolderNames.cpp).
std::string FindEntryNoCase(const std::string& folder, const std::string& name);
// Drops the kept folders; how many are kept. For tests.
void ForgetFolderEntries();
std::size_t KeptFolderCount();

// Win32 code for an errno value. For ENOENT, the code tells a missing file from a missing folder
// by looking at the parent of `native`.
DWORD ErrorFromErrno(int err, const std::string& native = {});
// Sets the last error from errno (as above) and returns FALSE.
BOOL FailErrno(int err, const std::string& native = {});
// Sets the last error and returns FALSE.
BOOL Fail(DWORD error);
// ERROR_FILE_NOT_FOUND, or ERROR_PATH_NOT_FOUND when the parent folder is missing.
DWORD MissingError(const std::string& native);

std::string ParentOf(const std::string& native);
bool IsReadOnlyMode(mode_t mode);

// A copy of the process environment ("NAME=value"), taken under the environment's lock.
std::vector<std::string> SnapshotEnvironment();

// ---- The register of open files ----------------------------------------------------------------
// Each open through the layer records its access and share modes under the file's identity.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};
// Adds an open when it is compatible with the opens already recorded: returns a token (> 0), or 0
// for a sharing violation.
unsigned long RegisterOpen(FileId id, DWORD access, DWORD share);
void UnregisterOpen(FileId id, unsigned long token);
// Whether the layer may delete, rename or replace the file: every open of it shares deletion.
bool MayDelete(FileId id);
// Whether the file may be opened with `access` (GENERIC_READ / GENERIC_WRITE) next to current opens
// that share `share`-compatible modes; used by whole-file operations that do not keep the file open.
bool MayAccess(FileId id, DWORD access, DWORD share);

// Checks before replacing or deleting the file at `native` (which exists, per `st`): read-only gives
// ERROR_ACCESS_DENIED, a folder ERROR_ACCESS_DENIED, an open without delete sharing
// ERROR_SHARING_VIOLATION. Returns FALSE with the last error set.
BOOL CheckReplaceable(const struct stat& st);
// The same for putting new content in place of the file: only a regular file is replaced (a device,
// a pipe or a socket gives ERROR_ACCESS_DENIED and stays what it is).
BOOL CheckContentReplaceable(const struct stat& st);

// ---- Disk operations (Replace.cpp, where every rename of the layer is) ---------------------------
// fsync of an open file unless PLATFORM_FSYNC turns flushes off: 0, or -1 with errno set.
int FlushToDisk(int fd);
// Renames `from` to `to`; with `noReplace` an existing `to` fails with EEXIST. 0, or -1 with errno.
int RenameEntry(const std::string& from, const std::string& to, bool noReplace);
// Moves the file `from` over `to` durably: its data flushed, the rename, the folders flushed; on
// any failure both names are as they were. Sets the last error.
bool MoveDurably(const std::string& from, const std::string& to, bool noReplace);

}  // namespace winlayer
