// Durable replacement of whole files: the one way the suite puts new content in place of a file.
//
// The new content is written to a temporary file in the target's folder (a hidden name made of the
// target's name, the process id and a counter). Committing it flushes it to the disk, gives it the
// target's permission bits, renames it over the target and flushes the folder, so that after a
// crash or a power cut the target holds either its old content or the whole new one, never an
// empty or half-written file. On any failure the temporary file is removed and the target is left
// as it was, byte for byte; when the folder flush fails after the rename, the old file is put back
// under the target's name. (On a file system without hard links the old file cannot be kept aside
// for that: a failed folder flush is then reported with the new content in place.)
//
// The layer's rules hold as for every replace: a folder or a read-only target is not replaced
// (ERROR_ACCESS_DENIED), nor a file the layer holds open without FILE_SHARE_DELETE
// (ERROR_SHARING_VIOLATION). They are checked when the replacement begins and again when it is
// committed. A caller that has the user's leave to overwrite a read-only file says so
// (replaceReadOnly): the old file is then kept, read-only, until the new content is complete and
// takes its place writable, so that a failure leaves it exactly as it was.
//
// A move that replaces a file durably (a log rolling over to its backup copy) is MoveFileEx with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: the same flushes, rename and undo. Appending
// logs are not flushed to the disk line by line: their lines reach the system as they are written
// and the disk when the system writes them out.
//
// A writer killed in the middle of a replace leaves its temporary file (".<name>.~<pid>-<n>.tmp") or
// the old file it kept aside (".<name>.~<pid>-<n>.old") behind. A later replace in the same folder
// removes those of processes that no longer run on this machine and that were last modified more
// than 10 minutes ago (a folder may be shared with another machine, whose writers this one cannot
// see); a folder with many entries is looked through at every so many replaces, in proportion to its
// size, so that replacing many files in one folder stays linear (Replace.cpp says how).
//
// The setting PLATFORM_FSYNC=0 turns every flush to the disk of the layer off (for tests that
// write many files); any other value, or none, keeps them on. It is read at each commit.
//
// Every function that fails sets the thread's last error (LastError.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/OleAuto/Types.h"
#include "Platform/Win/Clock.h"

struct ReplaceOptions {
  // Permission bits of a file that did not exist (the process's umask applies); an existing
  // target's bits are kept.
  unsigned newFileMode = 0666;
  // Permission bits given to the result whatever the target had (a copy takes its source's).
  std::optional<unsigned> mode;
  // The result's last-write time (a copy keeps its source's); the time of writing when none.
  std::optional<FILETIME> lastWriteTime;
  // A target that exists, when the replacement begins or when it is committed, is kept and the
  // replacement fails with ERROR_FILE_EXISTS.
  bool failIfExists = false;
  // A read-only target is replaced as well. The result has the target's permission bits with the
  // owner's write permission given back, as clearing the read-only attribute gives (unless `mode`
  // says otherwise); a folder, or a file held open without delete sharing, is still refused.
  bool replaceReadOnly = false;
};

// One replacement in progress, written piece by piece; abandoned (the temporary file removed,
// the target untouched) by the destructor unless committed.
class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Checks that `target` may be replaced and creates the temporary file in its folder
  // (ERROR_PATH_NOT_FOUND when the folder is missing).
  bool Begin(std::wstring_view target, const ReplaceOptions& options = {});
  bool IsOpen() const { return fd_ >= 0; }
  // Appends to the new content. After a failed write the replacement can only be abandoned.
  bool Write(std::string_view bytes);
  // Flushes the new content, renames it over the target and flushes the folder. Whatever the
  // outcome, the replacement is over afterwards.
  bool Commit();
  // Removes the temporary file; the target is not touched.
  void Abandon();

  // The system's error number (errno) of the last failure, for messages that quote the system's
  // own text; 0 when none.
  int SystemError() const { return errno_; }
  // The native paths of the target and of the temporary file (empty when none is open).
  const std::string& TargetPath() const { return target_; }
  const std::string& TempPath() const { return temp_; }

 private:
  bool Fail(int err);

  int fd_ = -1;
  bool broken_ = false;  // a write failed
  int errno_ = 0;
  std::string target_;
  std::string temp_;
  ReplaceOptions options_;
};

// The whole replacement at once: `bytes` become the content of `target`.
bool ReplaceFileDurably(std::wstring_view target, std::string_view bytes, const ReplaceOptions& options = {});

// The identity of a file (its device and inode number), which tells it from a file put under its name
// later.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
// Removes the file at `path` when it is still the file `id` names; another file that took the name
// meanwhile is kept. For a file judged stale from what it held: it is first taken aside under a
// hidden name, so that a file replacing it at that moment is never the one removed (it is put back,
// unless yet another file took the name since). True when the file was removed.
bool RemoveFileIfSame(std::wstring_view path, const FileIdentity& id);

// Appends `bytes` to the end of the file open for writing as `fd` and, unless PLATFORM_FSYNC=0,
// flushes the file's data to the disk before it returns: a record of a log that must survive a crash
// or a power cut once the call has succeeded. On failure the file is cut back to the size it had,
// so that no part of the bytes stays to be read; *systemError receives the errno (0 on success).
// The layer's faults for tests (FileFaults.h) apply: Write and Flush.
bool AppendDurably(int fd, std::string_view bytes, int* systemError);

// Whether the layer flushes to the disk (PLATFORM_FSYNC is not "0").
bool DiskFlushesEnabled();
