// The servers the main job starts take its user interface: when it answers its questions from its
// script (headless), so do they, even where a display is named; when it shows windows, so do they.
// What a program shows is chosen by PLATFORM_UI in its environment, so the hub's environment, read
// while it runs, tells. The jobs run from this test's program folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Platform/Win/ProcessEnd.h"
#include "testing/demo/testsupport/MainJobRun.h"

namespace {
namespace demo_servers_ui_test {

namespace fs = std::filesystem;
using demojob::Job;
using demojob::NewTemporaryFolder;
using demojob::ProgramFolder;
using demojob::Setting;

// The value of `name` in the environment of the running process `pid`; none when it has no such
// setting.
std::optional<std::string> SettingOf(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t at = 0; at < environment.size();) {
    std::size_t end = environment.find('\0', at);
    if (end == std::string::npos) end = environment.size();
    if (environment.compare(at, name.size() + 1, name + "=") == 0)
      return environment.substr(at + name.size() + 1, end - at - name.size() - 1);
    at = end + 1;
  }
  return std::nullopt;
}

TEST(TheServersTheJobStarts, TakeItsUserInterface) {
  const fs::path program = ProgramFolder() / "suite_demo";
  ASSERT_TRUE(fs::exists(program)) << program;
  const std::optional<std::string> none;
  struct Case {
    const char* when;
    std::vector<Setting> settings;
    std::vector<std::string> arguments;
    std::string ui;  // what the hub runs with
  } cases[] = {
      {"no setting, a display named",
       {{"PLATFORM_UI", none}, {"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", none}, {"QT_QPA_PLATFORM", none}},
       {},
       "headless"},
      {"no setting, Qt's offscreen platform named",
       {{"PLATFORM_UI", none}, {"DISPLAY", none}, {"WAYLAND_DISPLAY", none}, {"QT_QPA_PLATFORM", "offscreen"}},
       {},
       "headless"},
#ifdef SUITE_WINDOWED_UI
      {"--windowed, on Qt's offscreen platform",
       {{"PLATFORM_UI", none}, {"DISPLAY", none}, {"WAYLAND_DISPLAY", none}, {"QT_QPA_PLATFORM", "offscreen"}},
       {"--windowed"},
       "windowed"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    const fs::path temp = NewTemporaryFolder();
    ASSERT_FALSE(temp.empty());
    {
      Job job(program, temp, c.settings, c.arguments);
      ASSERT_GT(job.Pid(), 0);
      std::string line;
      ASSERT_TRUE(job.WaitForLine("    the hub runs as process ", std::chrono::seconds(120), &line)) << job.Output();
      std::smatch match;
      ASSERT_TRUE(std::regex_search(line, match, std::regex("process ([0-9]+)"))) << line;
      const pid_t hub = static_cast<pid_t>(std::stol(match[1].str()));
      EXPECT_EQ(SettingOf(hub, "PLATFORM_UI").value_or("(none)"), c.ui) << job.Output();
      job.Signal(SIGTERM);
      ASSERT_TRUE(job.WaitForEnd(std::chrono::seconds(120))) << job.Output();
      EXPECT_TRUE(WIFSIGNALED(job.Status()) && WTERMSIG(job.Status()) == SIGTERM) << "status " << job.Status();
      EXPECT_TRUE(HasProcessEnded(hub)) << "process " << hub << " still runs";
    }
    std::error_code ec;
    fs::remove_all(temp, ec);
  }
}

#ifdef SUITE_WINDOWED_UI
// Shown in windows, the job and the servers it starts keep Qt's settings of their dialogs
// ("QtProject.conf", which names the last folder a picker showed) in the job's work folder, which
// goes at the end, not in the user's configuration folder.
TEST(TheJobsWindowedRun, KeepsQtsSettingsInItsWorkFolder) {
  const fs::path program = ProgramFolder() / "suite_demo";
  ASSERT_TRUE(fs::exists(program)) << program;
  const std::optional<std::string> none;
  const fs::path temp = NewTemporaryFolder();
  ASSERT_FALSE(temp.empty());
  const fs::path config = temp / "the user's config";
  fs::create_directories(config);
  {
    Job job(program, temp,
            {{"PLATFORM_UI", none}, {"DISPLAY", none}, {"WAYLAND_DISPLAY", none}, {"QT_QPA_PLATFORM", "offscreen"},
             {"XDG_CONFIG_HOME", config.string()}},
            {"--windowed"});
    std::string workLine, hubLine;
    ASSERT_TRUE(job.WaitForLine("PDM integration suite: main job (work folder ", std::chrono::seconds(60), &workLine))
        << job.Output();
    ASSERT_TRUE(job.WaitForLine("    the hub runs as process ", std::chrono::seconds(120), &hubLine)) << job.Output();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(workLine, match, std::regex("work folder (.*)\\)$"))) << workLine;
    const fs::path work = match[1].str();
    ASSERT_TRUE(std::regex_search(hubLine, match, std::regex("process ([0-9]+)"))) << hubLine;
    const pid_t hub = static_cast<pid_t>(std::stol(match[1].str()));
    EXPECT_EQ(SettingOf(hub, "XDG_CONFIG_HOME").value_or("(none)"), (work / "qt-config").string()) << job.Output();
    job.Signal(SIGTERM);
    ASSERT_TRUE(job.WaitForEnd(std::chrono::seconds(120))) << job.Output();
    EXPECT_TRUE(HasProcessEnded(hub)) << "process " << hub << " still runs";
  }
  // The user's configuration folder is as it was, and the work folder is gone.
  EXPECT_TRUE(demojob::Entries(config).empty());
  EXPECT_EQ(demojob::Entries(temp), std::set<std::string>{"the user's config"});
  std::error_code ec;
  fs::remove_all(temp, ec);
}
#endif

}  // namespace demo_servers_ui_test
}  // namespace
