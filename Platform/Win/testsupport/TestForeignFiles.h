// Test helper: files that another user planted, for the tests of what the suite writes into shared
// folders (the temporary folder).
//
// Only root can make a file that belongs to someone else. A forked child drops to the user id of
// "nobody" and creates the file itself, as another user would; when it cannot (the folder does not
// let that user write), root creates the file and hands it over with chown. Other users cannot do
// either, and the tests that need a foreign file skip.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testforeign {

constexpr uid_t kForeignId = 65534;  // "nobody"

inline bool CanMakeForeignFiles() { return ::geteuid() == 0; }

// Creates the file `native` with `content` (mode 0644) as the foreign user. False when that is
// not possible here (see above) or the file cannot be made.
inline bool MakeForeignFile(const std::string& native, const std::string& content) {
  if (!CanMakeForeignFiles()) return false;
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(kForeignId) != 0 || ::setuid(kForeignId) != 0) ::_exit(2);
    int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) ::_exit(1);
    bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    ::_exit(written ? 0 : 1);
  }
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
    return true;
  // The child could not write there: root makes the file and gives it away.
  int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  bool given = ::fchown(fd, kForeignId, kForeignId) == 0;
  ::close(fd);
  return written && given;
}

// Hands an existing file or folder to the foreign user.
inline bool GiveAway(const std::string& native) {
  return CanMakeForeignFiles() && ::lchown(native.c_str(), kForeignId, kForeignId) == 0;
}

}  // namespace testforeign
