// The main job stopped by SIGTERM or SIGINT while it runs: it ends as that signal ends a program,
// and leaves nothing behind: no work folder in the temporary folder, nothing beside the hub, no
// process of the hubs or the Office host it started. The job runs from this test's program folder
// (the launcher puts it and the programs it installs there).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Platform/Win/ProcessEnd.h"

extern char** environ;

namespace {
namespace demo_interrupt_test {

namespace fs = std::filesystem;

// Every file and folder below `folder`, by its path relative to it.
std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    names.insert(fs::relative(it->path(), folder, ec).string());
  return names;
}

struct JobRun {
  bool reachedMark = false;
  bool ended = false;  // by itself within the time
  int status = 0;      // as waitpid gives it
  std::string output;
};

// Runs the main job with TMPDIR=`temp`, sends it `signal` once a line of its output starts with
// `mark`, and waits for it to end.
JobRun RunAndStop(const fs::path& job, const fs::path& temp, const std::string& mark, int signal) {
  JobRun run;
  std::vector<std::string> env = {"TMPDIR=" + temp.string(), "PLATFORM_UI=headless"};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, "PLATFORM_UI=", 12) != 0) env.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::string program = job.string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return run;
  }
  // The programs the job starts may keep the pipe open after it ended: the job's end decides.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  std::size_t scanned = 0;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got > 0) run.output.append(buffer, static_cast<std::size_t>(got));
    }
    for (std::size_t end; !run.reachedMark && (end = run.output.find('\n', scanned)) != std::string::npos;
         scanned = end + 1) {
      if (run.output.compare(scanned, mark.size(), mark) == 0) {
        run.reachedMark = true;
        ::kill(pid, signal);
      }
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      run.ended = true;
      run.status = status;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
  }
  ::close(out[0]);
  return run;
}

TEST(InterruptedMainJob, RemovesWhatItMadeAndEndsItsServers) {
  char self[4096] = {};
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  const fs::path programFolder = fs::path(std::string(self, static_cast<std::size_t>(length))).parent_path();
  const fs::path job = programFolder / "suite_demo";
  ASSERT_TRUE(fs::exists(job)) << job;

  struct Case {
    const char* when;
    std::string mark;  // the start of the line after which the signal is sent
    int signal;
  } cases[] = {
      {"the hub runs", "    the hub runs as process ", SIGTERM},
      {"another user's client and its hub run", "  [another user] Login(", SIGTERM},
      {"the Office host runs", "    the host runs as process ", SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    std::string pattern = (fs::temp_directory_path() / "demo-interrupt-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path temp = pattern;
    const std::set<std::string> besideBefore = Listing(programFolder);

    const JobRun run = RunAndStop(job, temp, c.mark, c.signal);
    EXPECT_TRUE(run.reachedMark) << run.output;
    ASSERT_TRUE(run.ended) << "the job did not end within the time\n" << run.output;
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.signal) << "status " << run.status;
    EXPECT_NE(run.output.find("The main job was stopped"), std::string::npos) << run.output;

    // No work folder, nothing new (or gone) beside the hub, and no server process left running.
    EXPECT_TRUE(Listing(temp).empty()) << run.output;
    EXPECT_EQ(Listing(programFolder), besideBefore);
    const std::regex process("(hub runs as process|hub process|host runs as process) ([0-9]+)");
    int servers = 0;
    for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), process); it != std::sregex_iterator();
         ++it) {
      const pid_t pid = static_cast<pid_t>(std::stol((*it)[2].str()));
      ++servers;
      EXPECT_TRUE(HasProcessEnded(pid)) << "process " << pid << " still runs";
    }
    EXPECT_GT(servers, 0) << run.output;
    std::error_code ec;
    fs::remove_all(temp, ec);
  }
}

}  // namespace demo_interrupt_test
}  // namespace
