// A benchmark's work folder, removed when the benchmark ends, however it ends: at its normal end, and
// also when a failed check aborts it, an exception or a signal ends it, or it is killed. A watcher
// process started with the folder waits for the benchmark's process to be gone (the end of a pipe
// that only the benchmark holds) and then removes the folder; it ignores the terminal's Ctrl+C, which
// reaches the whole process group. The process's temporary folder (TMPDIR) becomes the work folder,
// so that what the benchmark, its servers and the programs it starts put there goes with it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace bench {

// Makes "<name>-XXXXXX" under the temporary folder (the first work folder of the process, when one
// was made before) and returns it; stops the benchmark, saying why, when it cannot.
inline std::filesystem::path MakeWorkFolder(const std::string& name) {
  std::string folder = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  if (!::mkdtemp(folder.data())) {
    std::perror(("cannot make the work folder " + folder).c_str());
    std::exit(1);
  }
  // The pipe's write end stays in this process alone (close-on-exec): the watcher reads to its end.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    std::perror("cannot watch the work folder");
    std::exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  // Nor does it hold the benchmark's output open (a pipe to a reader waiting for its end).
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* script = "trap '' INT HUP TERM QUIT; cat >/dev/null; rm -rf -- \"$1\"";
  const char* argv[] = {"sh", "-c", script, "sh", folder.c_str(), nullptr};
  pid_t watcher = 0;
  const int failed = ::posix_spawn(&watcher, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[0]);
  if (failed != 0) {
    std::fprintf(stderr, "cannot watch the work folder %s\n", folder.c_str());
    std::filesystem::remove_all(folder);
    std::exit(1);
  }
  // ends[1] stays open for the life of the process.
  ::setenv("TMPDIR", folder.c_str(), 1);
  return folder;
}

}  // namespace bench
