// A main job started by a test from the test's program folder (the launcher puts the job and the
// programs it installs there), its standard output and error read through one pipe while it runs.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace demojob {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every file and folder below `folder`, by its path relative to it.
inline std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    names.insert(fs::relative(it->path(), folder, ec).string());
  return names;
}

// The folder of the running test program, where the job lies beside it.
inline fs::path ProgramFolder() {
  char self[4096] = {};
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return length > 0 ? fs::path(std::string(self, static_cast<std::size_t>(length))).parent_path() : fs::path();
}

inline fs::path NewTemporaryFolder() {
  std::string pattern = (fs::temp_directory_path() / "demo-job-XXXXXX").string();
  return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

// A setting of the job's environment: a value, or none to leave the setting out.
using Setting = std::pair<std::string, std::optional<std::string>>;

// A main job run with TMPDIR=`temp` and the headless user interface, the test's other settings, and
// `settings` over those.
class Job {
 public:
  Job(const fs::path& program, const fs::path& temp, const std::vector<Setting>& settings = {},
      const std::vector<std::string>& arguments = {}) {
    std::vector<Setting> all = {{"TMPDIR", temp.string()}, {"PLATFORM_UI", "headless"}};
    all.insert(all.end(), settings.begin(), settings.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const Setting& s : all) {  // a later one over an earlier one
      for (auto it = env.begin(); it != env.end();)
        it = it->compare(0, s.first.size() + 1, s.first + "=") == 0 ? env.erase(it) : it + 1;
      if (s.second) env.push_back(s.first + "=" + *s.second);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::string path = program.string();
    std::vector<std::string> args = {path};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      pid_ = 0;
      ::close(out[0]);
      return;
    }
    out_ = out[0];
  }
  ~Job() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  pid_t Pid() const { return pid_; }
  const std::string& Output() const { return output_; }
  int Status() const { return status_; }  // as waitpid gives it, once ended

  // Reads until a line of the output starts with `mark`; whether one did before the job ended or
  // the time ran out. The line, without its end, in `line` when given.
  bool WaitForLine(const std::string& mark, std::chrono::seconds limit, std::string* line = nullptr) {
    const auto deadline = Clock::now() + limit;
    for (std::size_t scanned = 0;;) {
      for (std::size_t end; (end = output_.find('\n', scanned)) != std::string::npos; scanned = end + 1)
        if (output_.compare(scanned, mark.size(), mark) == 0) {
          if (line) *line = output_.substr(scanned, end - scanned);
          return true;
        }
      if (ended_ || Clock::now() > deadline || !ReadSome()) return false;
    }
  }

  // Reads until the job ends; whether it did within the time.
  bool WaitForEnd(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!ended_ && Clock::now() <= deadline) ReadSome();
    return ended_;
  }

  void Signal(int signal) { ::kill(pid_, signal); }

 private:
  // Reads what came within a moment and notes the job's end; false once there is no job.
  bool ReadSome() {
    if (pid_ <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t got = ::read(out_, buffer, sizeof buffer);
      if (got > 0) output_.append(buffer, static_cast<std::size_t>(got));
    }
    // The programs the job starts may keep the pipe open after it ended: the job's end decides.
    if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
      ended_ = true;
      for (char buffer[4096];;) {  // what it wrote last
        pollfd rest{out_, POLLIN, 0};
        if (::poll(&rest, 1, 0) <= 0) break;
        const ssize_t got = ::read(out_, buffer, sizeof buffer);
        if (got <= 0) break;
        output_.append(buffer, static_cast<std::size_t>(got));
      }
    }
    return true;
  }

  pid_t pid_ = 0;
  int out_ = -1;
  bool ended_ = false;
  int status_ = 0;
  std::string output_;
};

}  // namespace demojob
