// Lookups without regard to case follow the folder as it changes, whoever changes it.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Win/File.h"
#include "Platform/Win/Internal.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/testsupport/TestFolder.h"

namespace fs = std::filesystem;

namespace {
namespace folder_names_test {

class FolderNames : public ::testing::Test {
 protected:
  void SetUp() override { winlayer::ForgetFolderEntries(); }
  void TearDown() override { winlayer::ForgetFolderEntries(); }
  void Touch(const std::string& rel) { std::ofstream(tmp.Native(rel)) << "x"; }
  // The name under which the layer finds `rel` below the folder.
  std::string Resolved(const std::string& rel) {
    std::string native;
    EXPECT_TRUE(winlayer::NativePath(tmp.Wide(Utf8ToWide(rel)), &native));
    return fs::path(native).filename().string();
  }
  TestFolder tmp;
};

TEST_F(FolderNames, FollowCreationsDeletionsAndMovesMadeAfterTheFirstLookup) {
  Touch("Alpha.txt");
  EXPECT_EQ(Resolved("ALPHA.TXT"), "Alpha.txt");
  EXPECT_EQ(Resolved("beta.txt"), "beta.txt");  // missing: kept as written
  if (int probe = inotify_init1(IN_CLOEXEC); probe >= 0) {  // the folder is kept where it can be
    close(probe);
    EXPECT_EQ(winlayer::KeptFolderCount(), 1u);
  }

  // Changes made behind the layer's back (plain file system calls).
  Touch("BETA.txt");
  EXPECT_EQ(Resolved("beta.txt"), "BETA.txt");
  fs::remove(tmp.Native("Alpha.txt"));
  EXPECT_EQ(Resolved("alpha.txt"), "alpha.txt");
  Touch("aLPHA.txt");
  EXPECT_EQ(Resolved("Alpha.TXT"), "aLPHA.txt");

  // A move within the folder and into it through the layer.
  ASSERT_TRUE(MoveFileEx(tmp.Wide(L"aLPHA.txt"), tmp.Wide(L"Gamma.txt"), 0));
  EXPECT_EQ(Resolved("alpha.txt"), "alpha.txt");
  EXPECT_EQ(Resolved("GAMMA.TXT"), "Gamma.txt");
  fs::create_directory(tmp.Native("Sub"));
  std::ofstream(tmp.Native("Sub/Delta.txt")) << "x";
  ASSERT_TRUE(MoveFileEx(tmp.Wide(L"Sub/Delta.txt"), tmp.Wide(L"DELTA.txt"), 0));
  EXPECT_EQ(Resolved("delta.txt"), "DELTA.txt");
  EXPECT_EQ(Resolved("sub/delta.txt"), "delta.txt");
}

TEST_F(FolderNames, SeveralNamesDifferingInCaseGiveTheSmallestUntilItGoes) {
  Touch("report.TXT");
  Touch("Report.txt");
  EXPECT_EQ(Resolved("REPORT.TXT"), "Report.txt");
  fs::remove(tmp.Native("Report.txt"));
  EXPECT_EQ(Resolved("REPORT.TXT"), "report.TXT");
}

TEST_F(FolderNames, AFolderReplacedUnderTheSameNameIsReadAgain) {
  fs::create_directory(tmp.Native("Work"));
  std::ofstream(tmp.Native("Work/One.txt")) << "x";
  EXPECT_EQ(Resolved("Work/ONE.txt"), "One.txt");
  fs::remove_all(tmp.Native("Work"));
  fs::create_directory(tmp.Native("Work"));
  std::ofstream(tmp.Native("Work/ONE.TXT")) << "x";
  EXPECT_EQ(Resolved("Work/one.txt"), "ONE.TXT");
}

TEST_F(FolderNames, OnlyALimitedNumberOfFoldersIsKeptAndEveryLookupStaysRight) {
  for (int i = 0; i < 100; ++i) {
    std::string sub = "f" + std::to_string(i);
    fs::create_directory(tmp.Native(sub));
    Touch(sub + "/Name" + std::to_string(i) + ".txt");
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 100; ++i) {
      std::string n = std::to_string(i);
      EXPECT_EQ(Resolved("f" + n + "/NAME" + n + ".TXT"), "Name" + n + ".txt");
    }
  }
  EXPECT_LE(winlayer::KeptFolderCount(), 64u);
}

// Many new files written into one folder, each looked up while missing first (as a download
// does): every one ends under its own name, and an existing one is found whatever its case.
TEST_F(FolderNames, ManyNewFilesInOneFolder) {
  for (int i = 0; i < 2000; ++i) {
    std::wstring name = L"Part" + std::to_wstring(i) + L".prt";
    File f;
    ASSERT_TRUE(f.Open(tmp.Wide(name), GENERIC_WRITE, 0, CREATE_NEW)) << i;
  }
  EXPECT_EQ(Resolved("PART1999.PRT"), "Part1999.prt");
  EXPECT_EQ(Resolved("part0.prt"), "Part0.prt");
  size_t count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.Native())) ++count;
  EXPECT_EQ(count, 2000u);
}

}  // namespace folder_names_test
}  // namespace
