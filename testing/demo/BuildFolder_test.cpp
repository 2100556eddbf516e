// One main job per build folder: a second run started while one runs stops at once, before it
// changes anything, and names the run that holds the folder; a lock left by a run that no longer
// lives stops nobody. The jobs run from this test's program folder (the launcher puts the job and
// the programs it installs there).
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
#include <fstream>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace {
namespace demo_build_folder_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    names.insert(fs::relative(it->path(), folder, ec).string());
  return names;
}

fs::path ProgramFolder() {
  char self[4096] = {};
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return length > 0 ? fs::path(std::string(self, static_cast<std::size_t>(length))).parent_path() : fs::path();
}

fs::path NewTemporaryFolder() {
  std::string pattern = (fs::temp_directory_path() / "demo-build-folder-XXXXXX").string();
  return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

// A main job run with TMPDIR=`temp`, its standard output and error read through one pipe.
class Job {
 public:
  Job(const fs::path& program, const fs::path& temp) {
    std::vector<std::string> env = {"TMPDIR=" + temp.string(), "PLATFORM_UI=headless"};
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, "PLATFORM_UI=", 12) != 0) env.push_back(*e);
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
    char* argv[] = {path.data(), nullptr};
    const int spawned = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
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
  // the time ran out.
  bool WaitForLine(const std::string& mark, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    for (std::size_t scanned = 0;;) {
      for (std::size_t end; (end = output_.find('\n', scanned)) != std::string::npos; scanned = end + 1)
        if (output_.compare(scanned, mark.size(), mark) == 0) return true;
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

TEST(OneRunPerBuildFolder, ASecondRunStopsAtOnceAndTheFirstGoesOnUndisturbed) {
  const fs::path folder = ProgramFolder();
  const fs::path program = folder / "suite_demo";
  ASSERT_TRUE(fs::exists(program)) << program;
  const std::set<std::string> before = Entries(folder);
  const fs::path firstTemp = NewTemporaryFolder(), secondTemp = NewTemporaryFolder();
  ASSERT_FALSE(firstTemp.empty());
  ASSERT_FALSE(secondTemp.empty());

  // The first run has installed the hub beside itself and started it when the second one starts.
  Job first(program, firstTemp);
  ASSERT_GT(first.Pid(), 0);
  ASSERT_TRUE(first.WaitForLine("    the hub runs as process ", std::chrono::seconds(120))) << first.Output();
  {
    Job second(program, secondTemp);
    ASSERT_GT(second.Pid(), 0);
    ASSERT_TRUE(second.WaitForEnd(std::chrono::seconds(30))) << second.Output();
    EXPECT_TRUE(WIFEXITED(second.Status()) && WEXITSTATUS(second.Status()) != 0) << "status " << second.Status();
    EXPECT_EQ(second.Output(), "suite_demo: another run of the main job (process " + std::to_string(first.Pid()) +
                                   ") is using this build folder (" + folder.string() +
                                   "/): wait for it to end, or run the job from another build folder\n");
    // It made no work folder.
    EXPECT_TRUE(Entries(secondTemp).empty());
  }

  // The first run goes on through the steps that read and remove what it put beside the hub: the
  // top-down generator's properties, the hub's working preferences of the Office round.
  EXPECT_TRUE(first.WaitForLine("Two Office add-ins on the shared Office host:", std::chrono::seconds(180)))
      << first.Output();
  first.Signal(SIGTERM);
  ASSERT_TRUE(first.WaitForEnd(std::chrono::seconds(120))) << first.Output();
  EXPECT_EQ(first.Output().find("FAILED"), std::string::npos) << first.Output();
  EXPECT_TRUE(WIFSIGNALED(first.Status()) && WTERMSIG(first.Status()) == SIGTERM) << "status " << first.Status();
  // Nothing of either run is left beside the programs, the lock included.
  EXPECT_EQ(Entries(folder), before);
  std::error_code ec;
  fs::remove_all(firstTemp, ec);
  fs::remove_all(secondTemp, ec);
}

TEST(OneRunPerBuildFolder, ALockLeftByARunThatNoLongerLivesStopsNobody) {
  const fs::path folder = ProgramFolder();
  const fs::path program = folder / "suite_demo";
  ASSERT_TRUE(fs::exists(program)) << program;
  const std::set<std::string> before = Entries(folder);
  // The lock file of a run that was killed: the process it names is gone, and nobody holds its lock.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  std::ofstream(folder / "suite_demo.lock") << gone << "\n";
  const fs::path temp = NewTemporaryFolder();
  ASSERT_FALSE(temp.empty());

  Job job(program, temp);
  ASSERT_GT(job.Pid(), 0);
  EXPECT_TRUE(job.WaitForLine("    the hub runs as process ", std::chrono::seconds(120))) << job.Output();
  job.Signal(SIGTERM);
  ASSERT_TRUE(job.WaitForEnd(std::chrono::seconds(120))) << job.Output();
  EXPECT_TRUE(WIFSIGNALED(job.Status()) && WTERMSIG(job.Status()) == SIGTERM) << "status " << job.Status();
  // It took the lock over, and removed its file at its end.
  EXPECT_EQ(Entries(folder), before);
  EXPECT_FALSE(fs::exists(folder / "suite_demo.lock"));
  std::error_code ec;
  fs::remove_all(temp, ec);
}

}  // namespace demo_build_folder_test
}  // namespace
