// Test helper: the processes of local server programs that a test's calls started, waited for,
// killed when a test leaves them running, and their output read.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/ProcessEnd.h"

extern char** environ;

namespace localservertest {

// Runs the thread's messages until the process has ended or the time is up.
inline bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!HasProcessEnded(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG msg{};
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The sockets process `pid` holds open (its listening endpoint and its connections).
inline std::size_t OpenSockets(pid_t pid) {
  std::size_t n = 0;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      char target[64] = {};
      const ssize_t length = ::readlink((folder + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (length > 0 && std::strncmp(target, "socket:", 7) == 0) ++n;
    }
    ::closedir(dir);
  }
  return n;
}

// Runs the thread's messages until process `pid` holds fewer than `count` sockets (it has closed a
// connection, having seen its peer's end) or the time is up.
inline bool SocketsFallBelow(pid_t pid, std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (OpenSockets(pid) >= count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG msg{};
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The processes a test saw start; the ones still running when it ends are killed.
class StartedProcesses {
 public:
  void Add(pid_t pid) { pids_.push_back(pid); }
  void KillRunning() const {
    for (pid_t pid : pids_)
      if (pid > 0 && !HasProcessEnded(pid)) ::kill(pid, SIGKILL);
  }

 private:
  std::vector<pid_t> pids_;
};

// What a local server program wrote to its output (a sanitizer's report, say): the file
// "<program>.log" in the folder of endpoints.
inline std::string ServerOutput(const std::string& comFolder, const std::string& program) {
  std::ifstream log(comFolder + "/" + program + ".log");
  return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
}

// The files of the folder of endpoints that belong to process `pid`: its socket "<pid>.sock" and the
// entries ("class-...", "rot-...") that name it.
inline std::vector<std::string> FilesOfProcess(const std::string& comFolder, pid_t pid) {
  const std::string socket = comFolder + "/" + std::to_string(pid) + ".sock";
  std::vector<std::string> files;
  if (DIR* dir = ::opendir(comFolder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      const std::string path = comFolder + "/" + name;
      if (path == socket) {
        files.push_back(name);
      } else if (name.rfind("class-", 0) == 0 || name.rfind("rot-", 0) == 0) {
        std::ifstream entry(path);
        std::string line;
        if (std::getline(entry, line) && line == socket) files.push_back(name);
      }
    }
    ::closedir(dir);
  }
  return files;
}

// The process that serves `clsid` to other processes, as its entry in the folder of endpoints names
// it ("<folder>/<pid>.sock"); 0 when none does.
inline pid_t ServingProcess(const std::string& comFolder, REFCLSID clsid) {
  std::ifstream entry(comFolder + "/class-" + WideToUtf8(GuidToString(clsid)));
  std::string line;
  if (!std::getline(entry, line)) return 0;
  const std::size_t slash = line.rfind('/');
  const std::string name = line.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".sock") != 0) return 0;
  pid_t pid = 0;
  for (std::size_t i = 0; i + 5 < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

// Starts a local server program as a client's creation does ("-Embedding", its output appended to
// "<program file name>.log" in the folder of endpoints), with this process's environment and the
// given folders, and waits until it serves `clsid` to other processes. The process id (the caller
// reaps it, ExitStatusWithin), or -1 when it did not start or serve in time.
inline pid_t StartServerByHand(const std::string& program, const std::string& comFolder,
                               const std::string& registryFolder, REFCLSID clsid,
                               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PLATFORM_COM_DIR=", 17) != 0 && std::strncmp(*e, "PLATFORM_REGISTRY_DIR=", 22) != 0)
      env.emplace_back(*e);
  env.push_back("PLATFORM_COM_DIR=" + comFolder);
  env.push_back("PLATFORM_REGISTRY_DIR=" + registryFolder);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program, embedding = "-Embedding";
  char* argv[] = {path.data(), embedding.data(), nullptr};
  ::mkdir(comFolder.c_str(), 0700);  // as the layer makes it, for the output file
  const std::string log = comFolder + "/" + program.substr(program.rfind('/') + 1) + ".log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid <= 0) return -1;
  const std::string entry = "class-" + WideToUtf8(GuidToString(clsid));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (const std::string& file : FilesOfProcess(comFolder, pid))
      if (file == entry) return pid;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The wait status of a child of this process once it has ended, within `limit` (the thread's
// messages run meanwhile); nullopt when it still runs.
inline std::optional<int> ExitStatusWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    MSG msg{};
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace localservertest
