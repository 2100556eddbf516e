// One main job per build folder: a second run started while one runs stops at once, before it
// changes anything, and names the run that holds the folder; a lock left by a run that no longer
// lives stops nobody. The jobs run from this test's program folder (the launcher puts the job and
// the programs it installs there).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "testing/demo/testsupport/MainJobRun.h"

namespace {
namespace demo_build_folder_test {

namespace fs = std::filesystem;
using demojob::Entries;
using demojob::Job;
using demojob::NewTemporaryFolder;
using demojob::ProgramFolder;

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
