/*
 * Checks that LogFile opens a log only as a private regular file of the user's own, whatever
 * another hand put under its name or made of its folder. One fixture makes the test folder
 * writable by all and sticky, like the temporary folder, and exercises OpenEmptied. The other
 * makes a subfolder of mode 0755 and exercises CreateUnique and IsPrivateFolder. Planting cases
 * compare a target file elsewhere before and after, so a write through a link or a second name
 * would show. Cases needing another user's file are skipped unless the process can make one.
 */
#include "Platform/Win/LogFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "Platform/Win/testsupport/TestFolder.h"
#include "Platform/Win/testsupport/TestForeignFiles.h"

namespace fs = std::filesystem;

namespace {
namespace log_file_test {

void Put(const std::string& native, const std::string& bytes) { std::ofstream(native, std::ios::binary) << bytes; }

mode_t ModeOf(const std::string& native) {
  struct stat st {};
  // lstat rather than stat, so a link under the name reports its own mode and not its target's;
  // special bits are kept, and a failed lstat gives 0.
  return ::lstat(native.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A folder shared as the temporary folder is: everybody writes, the sticky bit keeps names apart.
class LogFileInSharedFolder : public ::testing::Test {
 protected:
  // 01777 lets every user create names here while the sticky bit stops them removing each other's.
  void SetUp() override { ASSERT_EQ(::chmod(tmp.Native().c_str(), 01777), 0); }
  TestFolder tmp;
};

// ---- A fixed name in a shared folder ------------------------------------------------------------

TEST_F(LogFileInSharedFolder, AFixedNameIsCreatedPrivateOrEmptiedWhenItIsTheUsersOwn) {
  const std::string path = tmp.Native("trace.log");
  {
    LogFile log = LogFile::OpenEmptied(tmp.Wide(), L"trace.log");
    ASSERT_TRUE(log.IsOpen());
    EXPECT_EQ(log.Path(), path);
    EXPECT_TRUE(log.Write("first run\n"));
  }
  EXPECT_EQ(Slurp(path), "first run\n");
  EXPECT_EQ(ModeOf(path), 0600u);

  // The user's own file of an earlier run, readable by all: emptied and made private.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  {
    // NativeFolder strips the trailing separator, so the same path is opened; the 0644 file passes
    // IsOwnPlainFile and gets fchmod 0600 before ftruncate.
    LogFile log = LogFile::OpenEmptied(tmp.Wide() + L"/", L"trace.log");
    ASSERT_TRUE(log.IsOpen());
    EXPECT_TRUE(log.Write("second run\n"));
  }
  EXPECT_EQ(Slurp(path), "second run\n");
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(LogFileInSharedFolder, WhatAnotherHandPutUnderTheNameIsNeverWrittenThrough) {
  TestFolder elsewhere;
  const std::string target = elsewhere.Native("precious.txt");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
  };
  // Each plant fails a different check: a link, even a dangling one, gives ELOOP under O_NOFOLLOW,
  // so nothing is created at its target; a second hard link makes st_nlink 2; a pipe with no
  // reader fails the non-blocking write open; a folder cannot be opened for writing.
  const Case cases[] = {
      {"a link to a file", [&](const std::string& at) { ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0); }},
      {"a link to a missing file",
       [&](const std::string& at) { ASSERT_EQ(::symlink(elsewhere.Native("missing").c_str(), at.c_str()), 0); }},
      {"a second name of a file", [&](const std::string& at) { ASSERT_EQ(::link(target.c_str(), at.c_str()), 0); }},
      {"a named pipe", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
      {"a folder", [](const std::string& at) { ASSERT_TRUE(fs::create_directory(at)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The target is restored each round and the plant removed at its end, so every case starts
    // from the same state.
    Put(target, "precious");
    const std::string at = tmp.Native("trace.log");
    c.plant(at);
    LogFile log = LogFile::OpenEmptied(tmp.Wide(), L"trace.log");
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(log.Write("x"));
    EXPECT_EQ(Slurp(target), "precious");
    EXPECT_FALSE(fs::exists(elsewhere.Native("missing")));
    fs::remove(at);
  }
}

TEST_F(LogFileInSharedFolder, AFileAnotherUserCreatedUnderTheNameIsLeftAlone) {
  // The other user's file opens but fails the owner check on the descriptor, so it is never
  // truncated.
  if (!testforeign::CanMakeForeignFiles()) GTEST_SKIP() << "only root can make another user's file";
  const std::string at = tmp.Native("trace.log");
  ASSERT_TRUE(testforeign::MakeForeignFile(at, "theirs"));
  LogFile log = LogFile::OpenEmptied(tmp.Wide(), L"trace.log");
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(Slurp(at), "theirs");
}

TEST_F(LogFileInSharedFolder, ANameWithAFolderPartIsRefused) {
  ASSERT_TRUE(fs::create_directory(tmp.Native("sub")));
  // Both names fail IsPlainName before any open; the missing folder then fails OpenFolder.
  EXPECT_FALSE(LogFile::OpenEmptied(tmp.Wide(), L"sub/trace.log").IsOpen());
  EXPECT_FALSE(LogFile::OpenEmptied(tmp.Wide(), L"..").IsOpen());
  EXPECT_FALSE(LogFile::OpenEmptied(tmp.Wide(L"missing"), L"trace.log").IsOpen());
  EXPECT_FALSE(fs::exists(tmp.Native("sub/trace.log")));
}

// ---- New names in a private folder --------------------------------------------------------------

class LogFileInPrivateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = tmp.Native("Logs");
    ASSERT_TRUE(fs::create_directory(folder));
    // 0755 still counts as private: IsPrivate refuses only group or other write bits.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  }
  std::wstring Wide() const { return tmp.Wide(L"Logs"); }
  TestFolder tmp;
  std::string folder;
};

TEST_F(LogFileInPrivateFolder, EachLogTakesTheFirstFreeNumberAndIsPrivate) {
  LogFile first = LogFile::CreateUnique(Wide(), L"Log_1_2", L".txt");
  // The loop starts at n = -1, so the bare name comes first, then _0, then _1; the trailing "/" is
  // stripped from this folder path.
  LogFile second = LogFile::CreateUnique(Wide() + L"/", L"Log_1_2", L".txt");
  LogFile third = LogFile::CreateUnique(Wide(), L"Log_1_2", L".txt");
  ASSERT_TRUE(first.IsOpen() && second.IsOpen() && third.IsOpen());
  EXPECT_EQ(first.Path(), folder + "/Log_1_2.txt");
  EXPECT_EQ(second.Path(), folder + "/Log_1_2_0.txt");
  EXPECT_EQ(third.Path(), folder + "/Log_1_2_1.txt");
  EXPECT_EQ(ModeOf(first.Path()), 0600u);
  EXPECT_TRUE(second.Write("two"));
  EXPECT_EQ(Slurp(second.Path()), "two");
}

TEST_F(LogFileInPrivateFolder, PlantedNamesAreSkippedAndNeverWrittenThrough) {
  TestFolder elsewhere;
  const std::string target = elsewhere.Native("precious.txt");
  Put(target, "precious");
  // O_CREAT with O_EXCL gives EEXIST for any existing name, dangling links included, so each
  // planted name is skipped, never followed.
  ASSERT_EQ(::symlink(target.c_str(), (folder + "/Log_1_2.txt").c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.Native("missing").c_str(), (folder + "/Log_1_2_0.txt").c_str()), 0);
  Put(folder + "/Log_1_2_1.txt", "an earlier log");
  // When no foreign file can be made, _2 stays free, hence the two expected names below.
  bool foreign = testforeign::MakeForeignFile(folder + "/Log_1_2_2.txt", "theirs");

  LogFile log = LogFile::CreateUnique(Wide(), L"Log_1_2", L".txt");
  ASSERT_TRUE(log.IsOpen());
  EXPECT_EQ(log.Path(), folder + (foreign ? "/Log_1_2_3.txt" : "/Log_1_2_2.txt"));
  EXPECT_TRUE(log.Write("mine"));
  EXPECT_EQ(Slurp(target), "precious");
  EXPECT_FALSE(fs::exists(elsewhere.Native("missing")));
  EXPECT_EQ(Slurp(folder + "/Log_1_2_1.txt"), "an earlier log");
  if (foreign) {
    EXPECT_EQ(Slurp(folder + "/Log_1_2_2.txt"), "theirs");
  }
}

TEST_F(LogFileInPrivateFolder, AFolderOthersMayWriteOrThatIsALinkGetsNoLog) {
  EXPECT_TRUE(IsPrivateFolder(Wide()));
  // 0775 and 0757 each add one write bit, group or other; 01777 shows the sticky bit does not make
  // a folder private.
  for (mode_t mode : {0777u, 0775u, 0757u, 01777u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    EXPECT_FALSE(IsPrivateFolder(Wide()));
    EXPECT_FALSE(LogFile::CreateUnique(Wide(), L"Log", L".txt").IsOpen());
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  EXPECT_TRUE(IsPrivateFolder(Wide()));

  // A link to a private folder is no private folder: another user may have planted it.
  ASSERT_EQ(::symlink(folder.c_str(), tmp.Native("Link").c_str()), 0);
  EXPECT_FALSE(IsPrivateFolder(tmp.Wide(L"Link")));
  // The trailing "/" is dropped, so O_NOFOLLOW still meets the link as the last component and
  // refuses it.
  EXPECT_FALSE(IsPrivateFolder(tmp.Wide(L"Link/")));
  EXPECT_FALSE(LogFile::CreateUnique(tmp.Wide(L"Link/"), L"Log", L".txt").IsOpen());
  EXPECT_FALSE(IsPrivateFolder(tmp.Wide(L"Missing")));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(LogFileInPrivateFolder, AFolderOfAnotherUserGetsNoLog) {
  if (!testforeign::CanMakeForeignFiles()) GTEST_SKIP() << "only root can give a folder away";
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  // Mode 0700 was set first, so only the owner check can refuse this folder.
  ASSERT_TRUE(testforeign::GiveAway(folder));
  EXPECT_FALSE(IsPrivateFolder(Wide()));
  EXPECT_FALSE(LogFile::CreateUnique(Wide(), L"Log", L".txt").IsOpen());
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace log_file_test
}  // namespace
