// The user's own files beside the programs under the names the main job writes there (the hub's
// add-in descriptions and working preferences, the top-down generator's properties, the skip list)
// are there again, byte for byte, after a run: one that runs through, one stopped by a signal, one
// killed (the next run puts them back). Where the job cannot keep them safe it stops before it
// changes anything. The jobs run from this test's program folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "testing/demo/testsupport/MainJobRun.h"

namespace {
namespace demo_users_files_test {

namespace fs = std::filesystem;
using demojob::Entries;
using demojob::Job;
using demojob::NewTemporaryFolder;
using demojob::ProgramFolder;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) : "(no file)";
}

// The user's files, each with a content of its own that the job would not write (a byte 0, a
// carriage return, bytes that are no UTF-8), laid beside the programs; removed again, with the
// add-in descriptions' folder when they made it, when the fixture goes.
class UsersFiles {
 public:
  explicit UsersFiles(const fs::path& folder) : folder_(folder) {
    madeModules_ = !fs::exists(folder / "Addin Modules");
    fs::create_directories(folder / "Addin Modules");
    for (const char* name : {"Addin Modules/Hubrelay_AddinDemoCAD.xml", "Addin Modules/Hubrelay_AddinMSOffice.xml",
                             "Hubrelay_Preferences_MO.ini", "TopDown.properties", "Wrenlox_SkipFileList.txt"}) {
      std::string content = std::string("the user's own ") + name + "\r\n";
      content += std::string("\0\xff\xfe", 3) + "SW=TheUsersOwn.Api\n";
      std::ofstream(folder / name, std::ios::binary) << content;
      files_[name] = content;
    }
  }
  ~UsersFiles() {
    std::error_code ec;
    for (const auto& [name, content] : files_) fs::remove(folder_ / name, ec);
    if (madeModules_) fs::remove(folder_ / "Addin Modules", ec);
  }
  UsersFiles(const UsersFiles&) = delete;
  UsersFiles& operator=(const UsersFiles&) = delete;

  // Checks that each is at its place as it was written.
  void ExpectKept(const std::string& output) const {
    for (const auto& [name, content] : files_) EXPECT_EQ(ReadAll(folder_ / name), content) << name << "\n" << output;
  }

 private:
  fs::path folder_;
  bool madeModules_ = false;
  std::map<std::string, std::string> files_;
};

// The process number of the server a line such as "    the hub runs as process 123; ..." names.
pid_t ProcessOf(const std::string& line) {
  std::smatch match;
  return std::regex_search(line, match, std::regex("process ([0-9]+)")) ? static_cast<pid_t>(std::stol(match[1].str()))
                                                                       : 0;
}

TEST(TheUsersFilesBesideThePrograms, AreThereAgainAfterARunThatEndsOrIsStopped) {
  const fs::path folder = ProgramFolder();
  const fs::path program = folder / "suite_demo";
  ASSERT_TRUE(fs::exists(program)) << program;
  struct Case {
    const char* when;
    const char* mark;  // the start of the line after which the signal is sent; none: the job runs through
    int signal;
  } cases[] = {
      {"the job runs through", nullptr, 0},
      {"stopped by SIGTERM while the hub runs", "    the hub runs as process ", SIGTERM},
      {"stopped by SIGINT while the Office host runs", "    the host runs as process ", SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    UsersFiles users(folder);
    const std::set<std::string> before = Entries(folder);
    const fs::path temp = NewTemporaryFolder();
    ASSERT_FALSE(temp.empty());
    {
      Job job(program, temp);
      ASSERT_GT(job.Pid(), 0);
      if (c.mark) {
        ASSERT_TRUE(job.WaitForLine(c.mark, std::chrono::seconds(180))) << job.Output();
        job.Signal(c.signal);
      }
      ASSERT_TRUE(job.WaitForEnd(std::chrono::seconds(200))) << job.Output();
      if (c.mark) {
        EXPECT_TRUE(WIFSIGNALED(job.Status()) && WTERMSIG(job.Status()) == c.signal) << "status " << job.Status();
      } else {
        // The steps that read the job's own files (the add-in descriptions, the generator's
        // properties, the skip list) worked with those, not with the user's.
        EXPECT_TRUE(WIFEXITED(job.Status()) && WEXITSTATUS(job.Status()) == 0) << job.Output();
        EXPECT_EQ(job.Output().find("FAILED"), std::string::npos) << job.Output();
      }
      EXPECT_NE(job.Output().find("The user's TopDown.properties beside the programs waits in "), std::string::npos)
          << job.Output();
      users.ExpectKept(job.Output());
      // Nothing else is left beside the programs, nor in the temporary folder.
      EXPECT_EQ(Entries(folder), before) << job.Output();
      EXPECT_TRUE(Entries(temp).empty()) << job.Output();
    }
    std::error_code ec;
    fs::remove_all(temp, ec);
  }
}

// A run killed (SIGKILL) while the job's own add-in description stands in its place: the next run
// puts the user's files back, and removes what the killed run made (its files beside the programs
// and its work folder), keeping aside only what was the user's before. Whether the user had files
// of those names or not.
TEST(TheUsersFilesBesideThePrograms, AreThereAgainAfterTheRunThatFollowsOneThatWasKilled) {
  const fs::path folder = ProgramFolder();
  const fs::path program = folder / "suite_demo";
  ASSERT_TRUE(fs::exists(program)) << program;
  for (const bool usersFiles : {true, false}) {
    SCOPED_TRACE(usersFiles ? "the user has files of the job's names" : "the user has none");
    std::optional<UsersFiles> users;
    if (usersFiles) users.emplace(folder);
    const std::set<std::string> before = Entries(folder);
    const fs::path temp = NewTemporaryFolder();
    ASSERT_FALSE(temp.empty());
    {
      Job killed(program, temp);
      std::string line;
      ASSERT_TRUE(killed.WaitForLine("    the hub runs as process ", std::chrono::seconds(120), &line))
          << killed.Output();
      killed.Signal(SIGKILL);
      ASSERT_TRUE(killed.WaitForEnd(std::chrono::seconds(30))) << killed.Output();
      // The hub it started is left running: the test ends it.
      if (const pid_t hub = ProcessOf(line); hub > 0) ::kill(hub, SIGKILL);
    }
    ASSERT_FALSE(Entries(temp).empty());  // the killed run's work folder
    Job next(program, temp);
    ASSERT_TRUE(next.WaitForLine("    the hub runs as process ", std::chrono::seconds(120))) << next.Output();
    const std::string output = next.Output();
    if (usersFiles) {
      EXPECT_NE(output.find("suite_demo: put back the user's TopDown.properties, which a run that was killed "
                            "had kept aside\n"),
                std::string::npos)
          << output;
    } else {
      EXPECT_EQ(output.find("The user's "), std::string::npos) << output;
      EXPECT_NE(output.find("suite_demo: removed Addin Modules/Hubrelay_AddinDemoCAD.xml, which a run that was "
                            "killed (process "),
                std::string::npos)
          << output;
    }
    EXPECT_NE(output.find("suite_demo: removed the work folder " + temp.string() + "/pdmsuite-demo-"),
              std::string::npos)
        << output;
    next.Signal(SIGTERM);
    ASSERT_TRUE(next.WaitForEnd(std::chrono::seconds(120))) << next.Output();
    EXPECT_TRUE(WIFSIGNALED(next.Status()) && WTERMSIG(next.Status()) == SIGTERM) << "status " << next.Status();
    if (users) users->ExpectKept(next.Output());
    EXPECT_EQ(Entries(folder), before) << next.Output();
    EXPECT_TRUE(Entries(temp).empty()) << next.Output();
    std::error_code ec;
    fs::remove_all(temp, ec);
  }
}

TEST(TheUsersFilesBesideThePrograms, WhereTheyCannotBeKeptTheJobStopsBeforeItChangesAnything) {
  const fs::path folder = ProgramFolder();
  const fs::path program = folder / "suite_demo";
  ASSERT_TRUE(fs::exists(program)) << program;
  const fs::path keep = folder / ".suite_demo-kept";
  struct Case {
    const char* what;
    void (*lay)(const fs::path& keep);  // what stands where the job keeps the user's files
    std::string says;
  } cases[] = {
      {"a file stands where the job keeps them", [](const fs::path& k) { std::ofstream(k) << "a note\n"; },
       "suite_demo: cannot keep the user's files aside: " + keep.string() + " is not a folder\n"},
      {"that folder holds what is none of the job's",
       [](const fs::path& k) {
         fs::create_directories(k);
         std::ofstream(k / "notes.txt") << "a note\n";
       },
       "suite_demo: cannot keep the user's files aside: " + keep.string() +
           " holds what is none of the job's files (look at it, then remove it)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsersFiles users(folder);
    c.lay(keep);
    const std::set<std::string> before = Entries(folder);
    const fs::path temp = NewTemporaryFolder();
    ASSERT_FALSE(temp.empty());
    {
      Job job(program, temp);
      ASSERT_TRUE(job.WaitForEnd(std::chrono::seconds(30))) << job.Output();
      EXPECT_TRUE(WIFEXITED(job.Status()) && WEXITSTATUS(job.Status()) == 1) << "status " << job.Status();
      EXPECT_EQ(job.Output(), c.says);
      users.ExpectKept(job.Output());
      EXPECT_EQ(Entries(folder), before);
      EXPECT_TRUE(Entries(temp).empty());
    }
    std::error_code ec;
    fs::remove_all(keep, ec);
    fs::remove_all(temp, ec);
  }
}

}  // namespace demo_users_files_test
}  // namespace
