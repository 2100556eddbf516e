// Test helper: the processes of local server programs that a test's calls started, waited for,
// killed when a test leaves them running, and their output read.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/Win/ProcessEnd.h"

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

}  // namespace localservertest
