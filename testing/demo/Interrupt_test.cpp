// The main job stopped by SIGTERM or SIGINT while it runs: it ends as that signal ends a program,
// and leaves nothing behind: no work folder in the temporary folder, nothing beside the hub, no
// process of the hubs or the Office host it started, which it asks to end at once. The job runs from this test's program folder
// (the launcher puts it and the programs it installs there).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Win/ProcessEnd.h"
#include "testing/demo/testsupport/MainJobRun.h"

namespace {
namespace demo_interrupt_test {

namespace fs = std::filesystem;
using demojob::Clock;

TEST(InterruptedMainJob, RemovesWhatItMadeAndEndsItsServers) {
  const fs::path programFolder = demojob::ProgramFolder();
  ASSERT_FALSE(programFolder.empty());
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
    const fs::path temp = demojob::NewTemporaryFolder();
    ASSERT_FALSE(temp.empty());
    const std::set<std::string> besideBefore = demojob::Entries(programFolder);

    // The job has 150 seconds from its start to reach the mark and end.
    const auto deadline = Clock::now() + std::chrono::seconds(150);
    demojob::Job run(job, temp);
    const bool reachedMark = run.WaitForLine(c.mark, std::chrono::seconds(150));
    if (reachedMark) run.Signal(c.signal);
    const bool ended = run.WaitForEnd(
        std::max(std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()), std::chrono::seconds(0)));
    const std::string& output = run.Output();
    EXPECT_TRUE(reachedMark) << output;
    ASSERT_TRUE(ended) << "the job did not end within the time\n" << output;
    EXPECT_TRUE(WIFSIGNALED(run.Status()) && WTERMSIG(run.Status()) == c.signal) << "status " << run.Status();
    EXPECT_NE(output.find("The main job was stopped"), std::string::npos) << output;
    // The stopped job does not wait out its servers' idle time: it asks them to end at once, which
    // they do, so it says nothing of them.
    EXPECT_EQ(output.find("the server process "), std::string::npos) << output;

    // No work folder, nothing new (or gone) beside the hub, and no server process left running.
    EXPECT_TRUE(demojob::Entries(temp).empty()) << output;
    EXPECT_EQ(demojob::Entries(programFolder), besideBefore);
    const std::regex process("(hub runs as process|hub process|host runs as process) ([0-9]+)");
    int servers = 0;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), process); it != std::sregex_iterator(); ++it) {
      const pid_t pid = static_cast<pid_t>(std::stol((*it)[2].str()));
      ++servers;
      EXPECT_TRUE(HasProcessEnded(pid)) << "process " << pid << " still runs";
    }
    EXPECT_GT(servers, 0) << output;
    std::error_code ec;
    fs::remove_all(temp, ec);
  }
}

#ifdef SUITE_WINDOWED_UI
// Shown in windows, the job waits for a person at its first question (the top-down report's
// review). A stop signal ends that question as a cancel, and the job ends soon after with its
// "stopped" line and verdict, its servers ended and its folder removed, instead of waiting for the
// person.
TEST(InterruptedMainJob, EndsAQuestionAPersonHasOpen) {
  const fs::path programFolder = demojob::ProgramFolder();
  const fs::path job = programFolder / "suite_demo";
  ASSERT_TRUE(fs::exists(job)) << job;
  const std::optional<std::string> none;
  const fs::path temp = demojob::NewTemporaryFolder();
  ASSERT_FALSE(temp.empty());
  demojob::Job run(job, temp,
                   {{"PLATFORM_UI", none}, {"DISPLAY", none}, {"WAYLAND_DISPLAY", none}, {"QT_QPA_PLATFORM", "offscreen"}},
                   {"--windowed"});
  ASSERT_TRUE(run.WaitForLine("IGenerateTree::Init(", std::chrono::seconds(150))) << run.Output();
  // The question is open, or is about to be: either way it ends as a cancel.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto signalled = Clock::now();
  run.Signal(SIGTERM);
  ASSERT_TRUE(run.WaitForEnd(std::chrono::seconds(60))) << "the job still waits\n" << run.Output();
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - signalled);
  EXPECT_LT(took.count(), 30) << run.Output();
  const std::string& output = run.Output();
  EXPECT_TRUE(WIFSIGNALED(run.Status()) && WTERMSIG(run.Status()) == SIGTERM) << "status " << run.Status();
  EXPECT_NE(output.find("The main job was stopped (signal 15)"), std::string::npos) << output;
  EXPECT_NE(output.find("The main job was stopped before its end."), std::string::npos) << output;
  EXPECT_TRUE(demojob::Entries(temp).empty()) << output;
  std::error_code ec;
  fs::remove_all(temp, ec);
}
#endif

}  // namespace demo_interrupt_test
}  // namespace
