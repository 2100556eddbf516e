// Whether a process of this machine has ended: gone, or a zombie its parent has not reaped yet (a
// zombie holds no files or sockets any more). The process may vanish while it is looked at. A
// process of another user that runs has not ended, nor one whose first thread has ended while
// others still run (or are still ending, holding the process's files). Only the id is known: a
// process that ended and whose id a new process took meanwhile counts as running.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

inline bool HasProcessEnded(pid_t pid) {
  if (pid <= 0) return true;  // no process has such an id (kill would address a group)
  if (::kill(pid, 0) != 0) return errno != EPERM;
  // Plain calls: reading the file of a process that vanishes meanwhile fails with ESRCH.
  std::string text(512, '\0');
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd >= 0 ? ::read(fd, text.data(), text.size()) : -1;
  if (fd >= 0) ::close(fd);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  const std::size_t close = text.rfind(')');
  if (got <= 0) return true;
  if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z') return false;
  // A zombie first thread: ended once no other thread of the process is left.
  int threads = 0;
  if (DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (const dirent* e = ::readdir(tasks))
      if (e->d_name[0] != '.') ++threads;
    ::closedir(tasks);
  }
  return threads <= 1;
}
