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
// of those names or not. A file the user writes after the kill under a name the killed run wrote is
// not what that run wrote: the next run keeps it aside as the user's, says so, and puts it back.
TEST(TheUsersFilesBesideThePrograms, AreThereAgainAfterTheRunThatFollowsOneThatWasKilled) {
  const fs::path folder = ProgramFolder();
  const fs::path program = folder / "suite_demo";
  ASSERT_TRUE(fs::exists(program)) << program;
  enum class Users { HaveFiles, HaveNone, WriteOneAfterTheKill };
  for (const Users users : {Users::HaveFiles, Users::HaveNone, Users::WriteOneAfterTheKill}) {
    SCOPED_TRACE(users == Users::HaveFiles  ? "the user has files of the job's names"
                 : users == Users::HaveNone ? "the user has none"
                                            : "the user writes one after the kill");
    std::optional<UsersFiles> usersFiles;
    if (users == Users::HaveFiles) usersFiles.emplace(folder);
    std::set<std::string> before = Entries(folder);
    const fs::path temp = NewTemporaryFolder();
    ASSERT_FALSE(temp.empty());
    std::string killedPid;
    {
      Job killed(program, temp);
      killedPid = std::to_string(killed.Pid());
      std::string line;
      ASSERT_TRUE(killed.WaitForLine("    the hub runs as process ", std::chrono::seconds(120), &line))
          << killed.Output();
      killed.Signal(SIGKILL);
      ASSERT_TRUE(killed.WaitForEnd(std::chrono::seconds(30))) << killed.Output();
      // The hub it started is left running: the test ends it.
      if (const pid_t hub = ProcessOf(line); hub > 0) ::kill(hub, SIGKILL);
    }
    ASSERT_FALSE(Entries(temp).empty());  // the killed run's work folder
    const std::string written = "Addin Modules/Hubrelay_AddinDemoCAD.xml";
    const std::string usersText = "<HubrelayAddin><!-- the user's own, written after the kill --></HubrelayAddin>\n";
    const bool modulesBefore = before.count("Addin Modules") > 0;
    if (users == Users::WriteOneAfterTheKill) {
      std::ofstream(folder / written, std::ios::binary | std::ios::trunc) << usersText;
      before.insert("Addin Modules");
      before.insert(written);
    }
    Job next(program, temp);
    ASSERT_TRUE(next.WaitForLine("    the hub runs as process ", std::chrono::seconds(120))) << next.Output();
    const std::string output = next.Output();
    const std::string removedLine =
        "suite_demo: removed " + written + ", which a run that was killed (process " + killedPid + ")";
    if (users == Users::HaveFiles) {
      EXPECT_NE(output.find("suite_demo: put back the user's TopDown.properties, which a run that was killed "
                            "had kept aside\n"),
                std::string::npos)
          << output;
    } else if (users == Users::HaveNone) {
      EXPECT_EQ(output.find("The user's "), std::string::npos) << output;
      EXPECT_NE(output.find(removedLine), std::string::npos) << output;
    } else {
      EXPECT_EQ(output.find(removedLine), std::string::npos) << output;
      EXPECT_NE(output.find("suite_demo: " + written + " beside the programs is not what a run that was killed "
                            "(process " + killedPid + ") wrote there: the job takes it for the user's and puts it "
                            "back at its end\n"),
                std::string::npos)
          << output;
      EXPECT_NE(output.find("The user's " + written + " beside the programs waits in "), std::string::npos) << output;
    }
    EXPECT_NE(output.find("suite_demo: removed the work folder " + temp.string() + "/pdmsuite-demo-"),
              std::string::npos)
        << output;
    next.Signal(SIGTERM);
    ASSERT_TRUE(next.WaitForEnd(std::chrono::seconds(120))) << next.Output();
    EXPECT_TRUE(WIFSIGNALED(next.Status()) && WTERMSIG(next.Status()) == SIGTERM) << "status " << next.Status();
    if (usersFiles) usersFiles->ExpectKept(next.Output());
    if (users == Users::WriteOneAfterTheKill) {
      EXPECT_EQ(ReadAll(folder / written), usersText) << next.Output();
    }
    EXPECT_EQ(Entries(folder), before) << next.Output();
    EXPECT_TRUE(Entries(temp).empty()) << next.Output();
    std::error_code ec;
    if (users == Users::WriteOneAfterTheKill) {
      fs::remove(folder / written, ec);
      if (!modulesBefore) fs::remove(folder / "Addin Modules", ec);
    }
    fs::remove_all(temp, ec);
  }
}

// What a killed run noted in its lock file decides what the next run removes: a file still what the
// run noted it wrote there (its size and digest) goes; one changed since, or one the run noted it
// would make but not what it wrote, is the user's: kept aside, said, and put back at the end. The
// notes are laid as a killed run leaves them.
TEST(TheUsersFilesBesideThePrograms, OnlyWhatAKilledRunNotedItWroteIsRemoved) {
  const fs::path folder = ProgramFolder();
  const fs::path program = folder / "suite_demo";
  ASSERT_TRUE(fs::exists(program)) << program;
  const std::string name = "TopDown.properties";
  const std::string runs = "SW=CadStandin.IntegrationApi\r\n";
  // The SHA-256 digest of `runs`.
  const std::string digest = "30 a5c0981912c7c56fa3c5169e7b63fd383ed10f29b6a722753ed22f2f317c9215";
  struct Case {
    const char* what;
    std::string notes;  // below "made <file>"
    std::string content;
    bool removed;
  } cases[] = {
      {"still what the run wrote", "wrote " + digest, runs, true},
      {"changed since the run wrote it", "wrote " + digest, "SW=TheUsersOwn.Api\r\n", false},
      {"of the same size, changed since", "wrote " + digest, "SW=CadStandin.IntegrationAPI\r\n", false},
      {"noted without what the run wrote", "", runs, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(fs::exists(folder / name));
    const std::set<std::string> before = Entries(folder);
    const fs::path temp = NewTemporaryFolder();
    ASSERT_FALSE(temp.empty());
    {
      std::ofstream(folder / name, std::ios::binary) << c.content;
      std::ofstream lock(folder / "suite_demo.lock", std::ios::binary);
      lock << "4000000\nwork " << (temp / "pdmsuite-demo-4000000").string() << "\nmade " << (folder / name).string()
           << "\n";
      if (!c.notes.empty()) lock << c.notes << " " << (folder / name).string() << "\n";
    }
    {
      Job job(program, temp);
      ASSERT_TRUE(job.WaitForLine("PDM test server listening on ", std::chrono::seconds(60))) << job.Output();
      const std::string output = job.Output();
      job.Signal(SIGTERM);
      ASSERT_TRUE(job.WaitForEnd(std::chrono::seconds(120))) << job.Output();
      EXPECT_EQ(output.find("suite_demo: removed " + name + ", which a run that was killed (process 4000000) had "
                            "made beside the programs\n") != std::string::npos,
                c.removed)
          << output;
      EXPECT_EQ(output.find("suite_demo: " + name + " beside the programs is not what a run that was killed (process "
                            "4000000) wrote there: the job takes it for the user's and puts it back at its end\n") !=
                    std::string::npos,
                !c.removed)
          << output;
      EXPECT_EQ(ReadAll(folder / name), c.removed ? "(no file)" : c.content) << job.Output();
    }
    std::error_code ec;
    fs::remove(folder / name, ec);
    EXPECT_EQ(Entries(folder), before);
    EXPECT_TRUE(Entries(temp).empty());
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
