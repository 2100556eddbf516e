// Trace and log files in folders that other users may write to, such as the temporary folder.
//
// A log file is opened so that nobody else can steer it or read it:
//   - a link is never followed: a link planted under the log's name is refused, never written
//     through (and a named pipe or device under that name is refused too);
//   - a new file is created with mode 0600, and only where no file of that name exists (O_EXCL);
//   - an existing file is used only when, checked on the open descriptor, it is a regular file of
//     the process's own user with no other hard link; it is set to mode 0600 before it is emptied.
// A log that cannot be opened this way is no log: the callers write nothing then.
#pragma once

#include <string>
#include <string_view>

class LogFile {
 public:
  LogFile() = default;
  ~LogFile();
  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // The file `name` in `folder` (a path as the platform maps every path; the folder itself may be
  // reached through links), emptied: a trace with a fixed name that each run starts afresh.
  static LogFile OpenEmptied(std::wstring_view folder, std::wstring_view name);

  // A new file named stem + suffix in `folder`, or stem + "_0" + suffix, stem + "_1" + suffix, ...
  // when that name is taken. Only in a private folder (IsPrivateFolder); nothing otherwise.
  static LogFile CreateUnique(std::wstring_view folder, std::wstring_view stem, std::wstring_view suffix);

  bool IsOpen() const { return fd_ >= 0; }
  // The native path of the open file; empty when none is open.
  const std::string& Path() const { return path_; }
  // Writes all the bytes; false when the file is not open or the write fails.
  bool Write(std::string_view bytes);
  void Close();

 private:
  LogFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Whether `folder` is a folder of the process's own user that nobody else may write to (neither
// its group nor others), and is itself no link.
bool IsPrivateFolder(std::wstring_view folder);
