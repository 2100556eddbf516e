#include "Platform/Win/Replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <functional>
#include <sstream>

#include "Platform/Win/Env.h"
#include "Platform/Win/Errors.h"
#include "Platform/Win/File.h"
#include "Platform/Win/FileFaults.h"
#include "Platform/Win/ProcessEnd.h"
#include "Platform/Win/testsupport/EndedProcess.h"
#include "Platform/Win/testsupport/ScopedVariable.h"
#include "Platform/Win/testsupport/TestFolder.h"

namespace fs = std::filesystem;

namespace {
namespace replace_test {

void Put(const std::string& native, const std::string& bytes) { std::ofstream(native, std::ios::binary) << bytes; }

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::string& native) {
  struct stat st {};
  stat(native.c_str(), &st);
  return st.st_mode & 07777;
}

mode_t CurrentUmask() {
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// Flushes on, whatever the environment says, and no fault left behind.
class Replace : public ::testing::Test {
 protected:
  void TearDown() override { ClearFileFaults(); }

 public:
  std::wstring Wide(const std::string& name) const { return tmp.Wide(Utf8ToWide(name)); }

 protected:
  TestFolder tmp;
  ScopedVariable fsync_{L"PLATFORM_FSYNC", std::nullopt};
};

// ---- A failing disk --------------------------------------------------------------------------------

// Each writer of the layer, the disk failing at each step in turn: the call fails with the last
// error set, the target keeps its old content byte for byte (or stays absent), and the folder holds
// exactly what it held before.
TEST_F(Replace, EachFailingStepLeavesTheOldContentAndNoTemporaryFile) {
  const std::string old("old\0\r\ncontent\xFF", 14);
  struct Writer {
    const char* name;
    bool writes;  // a move writes nothing: its write cannot fail
    std::function<bool(Replace&)> run;
  };
  const Writer writers[] = {
      {"whole replace", true, [](Replace& t) { return ReplaceFileDurably(t.Wide("target.bin"), "new"); }},
      {"text file", true,
       [](Replace& t) { return WriteTextFile(t.Wide("target.bin"), L"new", {TextEncoding::Utf8, false, true}); }},
      {"bytes", true, [](Replace& t) { return WriteFileBytes(t.Wide("target.bin"), "new", true); }},
      {"piece by piece", true,
       [](Replace& t) {
         FileReplacement r;
         return r.Begin(t.Wide("target.bin")) && r.Write("ne") && r.Write("w") && r.Commit();
       }},
      {"copy", true, [](Replace& t) { return CopyFile(t.Wide("source.bin"), t.Wide("target.bin"), false); }},
      {"log roll-over", false,
       [](Replace& t) {
         return MoveFileEx(t.Wide("source.bin"), t.Wide("target.bin"),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
       }},
  };
  struct Fault {
    FileOperation op;
    const char* name;
    int error;
    DWORD lastError;
  };
  const Fault faults[] = {
      {FileOperation::Write, "write", ENOSPC, ERROR_DISK_FULL},
      {FileOperation::Flush, "flush", EIO, ERROR_GEN_FAILURE},
      {FileOperation::Rename, "rename", EIO, ERROR_GEN_FAILURE},
      {FileOperation::FolderFlush, "folder flush", EIO, ERROR_GEN_FAILURE},
  };
  for (const Writer& w : writers) {
    for (bool existing : {true, false}) {
      for (const Fault& f : faults) {
        if (f.op == FileOperation::Write && !w.writes) continue;
        SCOPED_TRACE(std::string(w.name) + ", " + f.name + (existing ? ", existing target" : ", new target"));
        fs::remove(tmp.Native("target.bin"));
        Put(tmp.Native("source.bin"), "new");
        if (existing) Put(tmp.Native("target.bin"), old);
        const std::vector<std::string> before = Listing(tmp.Native());

        FailNextFileOperation(f.op, f.error);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(w.run(*this));
        EXPECT_EQ(GetLastError(), f.lastError);
        ClearFileFaults();

        if (existing) {
          EXPECT_EQ(Slurp(tmp.Native("target.bin")), old);
        } else {
          EXPECT_FALSE(fs::exists(tmp.Native("target.bin")));
        }
        EXPECT_EQ(Slurp(tmp.Native("source.bin")), "new");
        EXPECT_EQ(Listing(tmp.Native()), before);
      }
    }
    // With a sound disk the same call does its work.
    fs::remove(tmp.Native("target.bin"));
    Put(tmp.Native("source.bin"), "new");
    Put(tmp.Native("target.bin"), old);
    EXPECT_TRUE(w.run(*this)) << w.name;
    EXPECT_EQ(Slurp(tmp.Native("target.bin")), "new") << w.name;
  }
}

// The folder flush fails after the rename: the old file is put back as it was, the very same file.
TEST_F(Replace, AFailedFolderFlushPutsBackTheOldFileItself) {
  Put(tmp.Native("doc.xml"), "<old/>");
  ASSERT_EQ(chmod(tmp.Native("doc.xml").c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat(tmp.Native("doc.xml").c_str(), &before), 0);
  FailNextFileOperation(FileOperation::FolderFlush, EIO);
  EXPECT_FALSE(ReplaceFileDurably(Wide("doc.xml"), "<new/>"));
  struct stat after {};
  ASSERT_EQ(stat(tmp.Native("doc.xml").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 1u) << "no second name is left on the old file";
  EXPECT_EQ(ModeOf(tmp.Native("doc.xml")), 0640u);
  EXPECT_EQ(Listing(tmp.Native()), std::vector<std::string>{"doc.xml"});
}

// A fault can wait for a number of calls that succeed: the third of three replaces fails.
TEST_F(Replace, AFaultCanComeAfterCallsThatSucceed) {
  FailFileOperationAfter(FileOperation::Rename, 2, EIO);
  EXPECT_TRUE(ReplaceFileDurably(Wide("a.txt"), "a"));
  EXPECT_TRUE(ReplaceFileDurably(Wide("b.txt"), "b"));
  EXPECT_FALSE(ReplaceFileDurably(Wide("c.txt"), "c"));
  EXPECT_TRUE(ReplaceFileDurably(Wide("d.txt"), "d")) << "the fault is used up";
  EXPECT_EQ(Listing(tmp.Native()), (std::vector<std::string>{"a.txt", "b.txt", "d.txt"}));
  FailFileOperationAfter(FileOperation::Rename, 1, EIO);
  ClearFileFaults();
  EXPECT_TRUE(ReplaceFileDurably(Wide("e.txt"), "e"));
  EXPECT_TRUE(ReplaceFileDurably(Wide("f.txt"), "f")) << "a withdrawn fault never comes";
}

// ---- What the replacement keeps ------------------------------------------------------------------

TEST_F(Replace, PermissionBitsAreKeptAndNewFilesTakeTheirMode) {
  Put(tmp.Native("kept.cfg"), "old");
  ASSERT_EQ(chmod(tmp.Native("kept.cfg").c_str(), 0640), 0);
  ReplaceOptions privateFile;
  privateFile.newFileMode = 0600;
  ASSERT_TRUE(ReplaceFileDurably(Wide("kept.cfg"), "new", privateFile));
  EXPECT_EQ(ModeOf(tmp.Native("kept.cfg")), 0640u) << "an existing file keeps its own bits";
  ASSERT_TRUE(ReplaceFileDurably(Wide("private.reg"), "new", privateFile));
  EXPECT_EQ(ModeOf(tmp.Native("private.reg")), 0600u & ~CurrentUmask());
  ASSERT_TRUE(ReplaceFileDurably(Wide("plain.txt"), "new"));
  EXPECT_EQ(ModeOf(tmp.Native("plain.txt")), 0666u & ~CurrentUmask());

  ReplaceOptions copyLike;
  copyLike.mode = 0444;
  copyLike.lastWriteTime = FileTimeFromUnix(1700000000, 123456700);
  ASSERT_TRUE(ReplaceFileDurably(Wide("copy.txt"), "copied", copyLike));
  EXPECT_EQ(GetFileAttributes(Wide("copy.txt")), FILE_ATTRIBUTE_READONLY);
  auto written = GetFileLastWriteTime(Wide("copy.txt"));
  ASSERT_TRUE(written);
  EXPECT_EQ(FileTimeToUInt64(*written), FileTimeToUInt64(FileTimeFromUnix(1700000000, 123456700)));
  EXPECT_EQ(Listing(tmp.Native()), (std::vector<std::string>{"copy.txt", "kept.cfg", "plain.txt", "private.reg"}));
}

// The layer's rules for a replace hold when it begins and again when it is committed.
TEST_F(Replace, ProtectedTargetsAreRefusedAtTheStartAndAtTheCommit) {
  Put(tmp.Native("ro.txt"), "read-only");
  ASSERT_TRUE(SetFileAttributes(Wide("ro.txt"), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(ReplaceFileDurably(Wide("ro.txt"), "new"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Slurp(tmp.Native("ro.txt")), "read-only");
  EXPECT_EQ(GetFileAttributes(Wide("ro.txt")), FILE_ATTRIBUTE_READONLY);

  fs::create_directory(tmp.Native("folder"));
  EXPECT_FALSE(ReplaceFileDurably(Wide("folder"), "new"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReplaceFileDurably(Wide("none/x.txt"), "new"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // A pipe (or a device) at the target's name is no file to replace: it stays what it is.
  ASSERT_EQ(::mkfifo(tmp.Native("pipe").c_str(), 0600), 0);
  EXPECT_FALSE(ReplaceFileDurably(Wide("pipe"), "new"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  Put(tmp.Native("source.txt"), "source");
  EXPECT_FALSE(CopyFile(Wide("source.txt"), Wide("pipe"), false));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(WriteFileBytes(Wide("pipe"), "new", true));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::is_fifo(tmp.Native("pipe")));
  fs::remove(tmp.Native("pipe"));
  fs::remove(tmp.Native("source.txt"));

  // Made read-only while the new content was being written.
  Put(tmp.Native("doc.txt"), "doc");
  FileReplacement late;
  ASSERT_TRUE(late.Begin(Wide("doc.txt")));
  ASSERT_TRUE(late.Write("new"));
  ASSERT_TRUE(SetFileAttributes(Wide("doc.txt"), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(late.Commit());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(late.SystemError(), EACCES);
  EXPECT_EQ(Slurp(tmp.Native("doc.txt")), "doc");
  ASSERT_TRUE(SetFileAttributes(Wide("doc.txt"), FILE_ATTRIBUTE_NORMAL));

  // Opened without delete sharing while it was being written.
  ASSERT_TRUE(late.Begin(Wide("doc.txt")));
  ASSERT_TRUE(late.Write("new"));
  {
    File open;
    ASSERT_TRUE(open.Open(Wide("doc.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_FALSE(late.Commit());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  EXPECT_EQ(Slurp(tmp.Native("doc.txt")), "doc");

  // Without leave to replace, a file that appeared meanwhile is kept.
  ReplaceOptions keep;
  keep.failIfExists = true;
  EXPECT_FALSE(ReplaceFileDurably(Wide("doc.txt"), "new", keep));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  FileReplacement racing;
  ASSERT_TRUE(racing.Begin(Wide("fresh.txt"), keep));
  ASSERT_TRUE(racing.Write("mine"));
  Put(tmp.Native("fresh.txt"), "theirs");
  EXPECT_FALSE(racing.Commit());
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(Slurp(tmp.Native("fresh.txt")), "theirs");
  EXPECT_EQ(Listing(tmp.Native()), (std::vector<std::string>{"doc.txt", "folder", "fresh.txt", "ro.txt"}));
  SetFileAttributes(Wide("ro.txt"), FILE_ATTRIBUTE_NORMAL);
}

// With leave to replace a read-only file, the old file stays, read-only and byte for byte, until the
// new content is complete; then a writable file with the old one's other bits takes its place. A
// failure at any step leaves the old file as it was, still read-only. Folders and files held open
// without delete sharing are still refused.
TEST_F(Replace, LeaveToReplaceAReadOnlyFileKeepsItUntilTheNewOneIsComplete) {
  ReplaceOptions leave;
  leave.replaceReadOnly = true;
  const FileOperation steps[] = {FileOperation::Write, FileOperation::Flush, FileOperation::Rename,
                                 FileOperation::FolderFlush};
  for (FileOperation step : steps) {
    SCOPED_TRACE(static_cast<int>(step));
    Put(tmp.Native("ro.txt"), "old");
    ASSERT_EQ(chmod(tmp.Native("ro.txt").c_str(), 0444), 0);
    FailNextFileOperation(step, EIO);
    EXPECT_FALSE(ReplaceFileDurably(Wide("ro.txt"), "new", leave));
    ClearFileFaults();
    EXPECT_EQ(Slurp(tmp.Native("ro.txt")), "old");
    EXPECT_EQ(GetFileAttributes(Wide("ro.txt")), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(ModeOf(tmp.Native("ro.txt")), 0444u);
    EXPECT_EQ(Listing(tmp.Native()), std::vector<std::string>{"ro.txt"});
    ASSERT_EQ(chmod(tmp.Native("ro.txt").c_str(), 0644), 0);
    fs::remove(tmp.Native("ro.txt"));
  }

  // Piece by piece: the old file is read-only and whole while the new content is written.
  Put(tmp.Native("ro.txt"), "old");
  ASSERT_EQ(chmod(tmp.Native("ro.txt").c_str(), 0440), 0);
  FileReplacement r;
  ASSERT_TRUE(r.Begin(Wide("ro.txt"), leave));
  ASSERT_TRUE(r.Write("ne"));
  EXPECT_EQ(Slurp(tmp.Native("ro.txt")), "old");
  EXPECT_EQ(GetFileAttributes(Wide("ro.txt")), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(r.Write("w"));
  ASSERT_TRUE(r.Commit());
  EXPECT_EQ(Slurp(tmp.Native("ro.txt")), "new");
  EXPECT_EQ(GetFileAttributes(Wide("ro.txt")), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ModeOf(tmp.Native("ro.txt")), 0640u) << "the owner may write; the other bits are the old file's";

  // A writable target keeps its bits; an explicit mode wins.
  ASSERT_EQ(chmod(tmp.Native("ro.txt").c_str(), 0600), 0);
  ASSERT_TRUE(ReplaceFileDurably(Wide("ro.txt"), "again", leave));
  EXPECT_EQ(ModeOf(tmp.Native("ro.txt")), 0600u);
  ASSERT_TRUE(SetFileAttributes(Wide("ro.txt"), FILE_ATTRIBUTE_READONLY));
  ReplaceOptions readOnlyCopy = leave;
  readOnlyCopy.mode = 0444;
  ASSERT_TRUE(ReplaceFileDurably(Wide("ro.txt"), "copy", readOnlyCopy));
  EXPECT_EQ(Slurp(tmp.Native("ro.txt")), "copy");
  EXPECT_EQ(GetFileAttributes(Wide("ro.txt")), FILE_ATTRIBUTE_READONLY);

  // Held open without delete sharing, or a folder: refused all the same.
  {
    File open;
    ASSERT_TRUE(open.Open(Wide("ro.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_FALSE(ReplaceFileDurably(Wide("ro.txt"), "new", leave));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  EXPECT_EQ(Slurp(tmp.Native("ro.txt")), "copy");
  fs::create_directory(tmp.Native("folder"));
  EXPECT_FALSE(ReplaceFileDurably(Wide("folder"), "new", leave));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::is_directory(tmp.Native("folder")));
  SetFileAttributes(Wide("ro.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(Listing(tmp.Native()), (std::vector<std::string>{"folder", "ro.txt"}));
}

TEST_F(Replace, AnAbandonedReplacementAndAFailedWriteLeaveNothing) {
  Put(tmp.Native("t.txt"), "old");
  {
    FileReplacement r;
    ASSERT_TRUE(r.Begin(Wide("t.txt")));
    ASSERT_TRUE(r.Write("partial"));
    EXPECT_EQ(Listing(tmp.Native()).size(), 2u) << "the temporary file sits beside the target";
  }
  EXPECT_EQ(Listing(tmp.Native()), std::vector<std::string>{"t.txt"});
  FileReplacement r;
  ASSERT_TRUE(r.Begin(Wide("t.txt")));
  FailNextFileOperation(FileOperation::Write, ENOSPC);
  EXPECT_FALSE(r.Write("lost"));
  EXPECT_EQ(r.SystemError(), ENOSPC);
  EXPECT_FALSE(r.Write("more")) << "after a failed write the replacement can only be abandoned";
  EXPECT_FALSE(r.Commit());
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(Slurp(tmp.Native("t.txt")), "old");
  EXPECT_EQ(Listing(tmp.Native()), std::vector<std::string>{"t.txt"});
}

TEST_F(Replace, NamesAsLongAsTheFileSystemAllowsAreReplaced) {
  const std::string name = std::string(200, 'n') + "\xC3\xA4" + std::string(50, 'x');  // 252 bytes
  Put(tmp.Native(name), "old");
  ASSERT_TRUE(ReplaceFileDurably(Wide(name), "new"));
  EXPECT_EQ(Slurp(tmp.Native(name)), "new");
  EXPECT_EQ(Listing(tmp.Native()), std::vector<std::string>{name});
}

// ---- Leftovers of writers killed in the middle ---------------------------------------------------

// The leftovers of replaces in the folder (".<name>.~<pid>-<n>.tmp" or ".old").
std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : Listing(folder))
    if (name[0] == '.' && name.find(".~") != std::string::npos) found.push_back(name);
  return found;
}

// Sets the file's last-write time `seconds` before now (the file itself, not what a link names).
void Age(const std::string& native, long seconds) {
  timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, native.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << native;
}

constexpr long kOld = 11 * 60;  // older than the 10 minutes a leftover is kept at least

// A content that tells a whole version from a torn one: `size` bytes of one letter.
std::string Version(int n, std::size_t size) { return std::string(size, static_cast<char>('a' + n % 26)); }

bool IsWholeVersion(const std::string& bytes, std::size_t size) {
  return bytes.size() == size && std::all_of(bytes.begin(), bytes.end(), [&](char c) { return c == bytes[0]; });
}

// Writers killed at any moment of their replaces, again and again: the file is always one whole
// version, the leftovers they leave stay while they are recent, and a later replace removes them
// once they are old.
TEST_F(Replace, WritersKilledInTheMiddleLeaveLeftoversThatALaterReplaceRemovesOnceOld) {
  constexpr std::size_t kSize = 200 * 1024;
  constexpr int kKills = 40;
  const std::string target = tmp.Native("prefs.ini");
  Put(target, Version(0, kSize));
  std::vector<pid_t> writers;
  for (int kill = 0; kill < kKills; ++kill) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::close(ready[0]);
      for (int n = 1;; ++n) {
        if (!ReplaceFileDurably(Wide("prefs.ini"), Version(n, kSize))) ::_exit(1);
        if (n == 1) (void)!::write(ready[1], "r", 1);
      }
    }
    ::close(ready[1]);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(kill * 97 % 2000));
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed a replace";
    ASSERT_TRUE(IsWholeVersion(Slurp(target), kSize)) << "after kill " << kill;
    writers.push_back(writer);
  }
  const std::vector<std::string> left = Leftovers(tmp.Native());
  ASSERT_FALSE(left.empty()) << "no writer was killed in the middle of a replace";
  for (const std::string& name : left) {
    bool ofAWriter = false;
    for (pid_t w : writers) ofAWriter |= name.find(".~" + std::to_string(w) + "-") != std::string::npos;
    EXPECT_TRUE(ofAWriter) << name;
  }

  // Recent: kept.
  ASSERT_TRUE(ReplaceFileDurably(Wide("prefs.ini"), Version(1, kSize)));
  EXPECT_EQ(Leftovers(tmp.Native()), left);
  // Old: removed by the next replace, which writes its content as ever.
  for (const std::string& name : left) Age(tmp.Native(name), kOld);
  ASSERT_TRUE(ReplaceFileDurably(Wide("prefs.ini"), Version(2, kSize)));
  EXPECT_EQ(Listing(tmp.Native()), std::vector<std::string>{"prefs.ini"});
  EXPECT_EQ(Slurp(target), Version(2, kSize));
}

// Which files a replace removes: a leftover only, of this user, of a process that no longer runs,
// last modified more than ten minutes ago; whatever file of the folder it was left for.
TEST_F(Replace, OnlyOldLeftoversOfProcessesThatNoLongerRunAreRemoved) {
  const pid_t ended = EndedProcessId();
  pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  ASSERT_GT(zombie, 0);
  while (!HasProcessEnded(zombie)) ::usleep(1000);  // ended, not reaped: a zombie
  auto of = [](pid_t pid, const char* rest) { return ".prefs.ini.~" + std::to_string(pid) + rest; };
  struct Case {
    std::string name;
    long age;
    bool removed;
    enum Kind { kFile, kLink, kFolder } kind = kFile;
  };
  const Case cases[] = {
      {of(ended, "-0.tmp"), kOld, true},
      {of(ended, "-17.old"), kOld, true},
      {of(zombie, "-3.tmp"), kOld, true},
      {".other.txt.~" + std::to_string(ended) + "-2.tmp", kOld, true},  // another file's
      {of(ended, "-1.tmp"), 9 * 60, false},                             // recent
      {of(ended, "-4.tmp"), -3600, false},                              // from a clock ahead
      {of(::getpid(), "-5.tmp"), kOld, false},                          // this process's
      {of(::getppid(), "-6.tmp"), kOld, false},                         // a running process's
      {of(1, "-7.old"), kOld, false},                                   // the first process's
      {of(ended, "-8.tmp"), kOld, false, Case::kLink},
      {of(ended, "-9.tmp"), kOld, false, Case::kFolder},
      {".prefs.ini.~" + std::to_string(ended) + "x-10.tmp", kOld, false},  // not a leftover's name
      {".prefs.ini.~" + std::to_string(ended) + "-.tmp", kOld, false},
      {"prefs.ini.~" + std::to_string(ended) + "-11.tmp", kOld, false},
      {".prefs.ini.~" + std::to_string(ended) + "-12.bak", kOld, false},
  };
  Put(tmp.Native("prefs.ini"), "old");
  Put(tmp.Native("elsewhere"), "x");
  for (const Case& c : cases) {
    const std::string path = tmp.Native(c.name);
    if (c.kind == Case::kFile) Put(path, "left");
    if (c.kind == Case::kLink) {
      ASSERT_EQ(::symlink(tmp.Native("elsewhere").c_str(), path.c_str()), 0);
    }
    if (c.kind == Case::kFolder) {
      ASSERT_TRUE(fs::create_directory(path));
    }
    Age(path, c.age);
  }
  ASSERT_TRUE(ReplaceFileDurably(Wide("prefs.ini"), "new"));
  EXPECT_EQ(Slurp(tmp.Native("prefs.ini")), "new");
  for (const Case& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(tmp.Native(c.name))), !c.removed) << c.name;
  int status = 0;
  ::waitpid(zombie, &status, 0);
}

// A move over a file is a replace as well.
TEST_F(Replace, AMoveOverAFileRemovesOldLeftoversToo) {
  const std::string leftover = ".f.bak.~" + std::to_string(EndedProcessId()) + "-0.old";
  Put(tmp.Native(leftover), "left");
  Age(tmp.Native(leftover), kOld);
  Put(tmp.Native("f.txt"), "new");
  Put(tmp.Native("f.bak"), "old");
  ASSERT_TRUE(MoveFileEx(Wide("f.txt"), Wide("f.bak"), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(Listing(tmp.Native()), std::vector<std::string>{"f.bak"});
}

// A file judged stale goes only if it is still the file judged: one that took its name since stays.
TEST_F(Replace, AStaleFileIsRemovedOnlyIfItIsStillTheSameFile) {
  const std::string path = tmp.Native("entry");
  Put(path, "stale");
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  const FileIdentity judged{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  ASSERT_TRUE(ReplaceFileDurably(Wide("entry"), "fresh"));
  EXPECT_FALSE(RemoveFileIfSame(Wide("entry"), judged));
  EXPECT_EQ(Slurp(path), "fresh");
  EXPECT_EQ(Listing(tmp.Native()), std::vector<std::string>{"entry"});
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(RemoveFileIfSame(Wide("entry"), {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}));
  EXPECT_TRUE(Listing(tmp.Native()).empty());
  EXPECT_FALSE(RemoveFileIfSame(Wide("entry"), judged));
}

// ---- The setting -----------------------------------------------------------------------------------

TEST_F(Replace, TheSettingTurnsEveryFlushOff) {
  EXPECT_TRUE(DiskFlushesEnabled());
  Put(tmp.Native("f.txt"), "old");
  File open;
  ASSERT_TRUE(open.Open(Wide("f.txt"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING));
  FailNextFileOperation(FileOperation::Flush, EIO);
  EXPECT_FALSE(open.Flush()) << "flushes are on by default";
  open.Close();

  ASSERT_TRUE(SetEnvironmentVariable(std::wstring_view(L"PLATFORM_FSYNC"), std::wstring_view(L"0")));
  EXPECT_FALSE(DiskFlushesEnabled());
  // The faults wait for flushes that are not made.
  FailNextFileOperation(FileOperation::Flush, EIO);
  FailNextFileOperation(FileOperation::FolderFlush, EIO);
  EXPECT_TRUE(ReplaceFileDurably(Wide("f.txt"), "new"));
  EXPECT_TRUE(MoveFileEx(Wide("f.txt"), Wide("f.bak"), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  ASSERT_TRUE(open.Open(Wide("f.bak"), GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING));
  EXPECT_TRUE(open.Flush());
  open.Close();
  EXPECT_EQ(Slurp(tmp.Native("f.bak")), "new");
  EXPECT_EQ(Listing(tmp.Native()), std::vector<std::string>{"f.bak"});

  testing::internal::CaptureStderr();
  for (const wchar_t* value : {L"1", L"", L"yes"}) {
    ASSERT_TRUE(SetEnvironmentVariable(std::wstring_view(L"PLATFORM_FSYNC"), std::wstring_view(value)));
    EXPECT_TRUE(DiskFlushesEnabled()) << WideToUtf8(value);
  }
  // A value other than 0 and 1 is named: the flushes stay on.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "PLATFORM_FSYNC is 'yes': only '0' turns the flushes to the disk off; they stay on\n");
}

// An appending log is not flushed to the disk line by line: with flushes on, the fault set for
// the next flush is still waiting after many lines.
TEST_F(Replace, AppendedLinesAreNotFlushedOneByOne) {
  FailNextFileOperation(FileOperation::Flush, EIO);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(AppendTextFile(Wide("client.log"), L"line\n", {TextEncoding::Ansi, true}));
  EXPECT_EQ(Slurp(tmp.Native("client.log")).size(), 50u * 6u);
  File log;
  ASSERT_TRUE(log.Open(Wide("client.log"), GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING));
  EXPECT_FALSE(log.Flush()) << "the fault should still be waiting for the first flush";
}

// ---- No rename of its own -------------------------------------------------------------------------

// The lines of the calls of rename (rename, renameat, renameat2, the rename system calls) in C++
// source text. Comments and string and character literals are skipped.
std::vector<int> RenameCallLines(std::string_view text) {
  std::vector<int> lines;
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  int line = 1;
  size_t i = 0;
  const size_t n = text.size();
  auto skipQuoted = [&](char quote) {  // from the opening quote to after the closing one
    for (++i; i < n && text[i] != quote; ++i) {
      if (text[i] == '\\') ++i;
      if (i < n && text[i] == '\n') ++line;
    }
    ++i;
  };
  while (i < n) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (text.substr(i, 2) == "//") {
      while (i < n && text[i] != '\n') ++i;
    } else if (text.substr(i, 2) == "/*") {
      size_t end = text.find("*/", i + 2);
      end = end == std::string_view::npos ? n : end + 2;
      line += static_cast<int>(std::count(text.begin() + i, text.begin() + end, '\n'));
      i = end;
    } else if (c == '"' || c == '\'') {
      skipQuoted(c);
    } else if (word(c)) {
      const size_t start = i;
      const bool number = std::isdigit(static_cast<unsigned char>(c));
      while (i < n && (word(text[i]) || (number && text[i] == '\'' && i + 1 < n && word(text[i + 1])))) ++i;
      const std::string_view w = text.substr(start, i - start);
      const bool rawPrefix = w == "R" || w == "LR" || w == "uR" || w == "UR" || w == "u8R";
      if (rawPrefix && i < n && text[i] == '"') {
        const size_t open = text.find('(', i);
        const std::string close = ")" + std::string(text.substr(i + 1, open - i - 1)) + "\"";
        size_t end = open == std::string_view::npos ? n : text.find(close, open);
        end = end == std::string_view::npos ? n : end + close.size();
        line += static_cast<int>(std::count(text.begin() + i, text.begin() + end, '\n'));
        i = end;
        continue;
      }
      if (w.substr(0, 10) == "SYS_rename" || w.substr(0, 11) == "__NR_rename") {
        lines.push_back(line);
        continue;
      }
      if (w != "rename" && w != "renameat" && w != "renameat2") continue;
      size_t j = i;
      int callLine = line;
      while (j < n && std::isspace(static_cast<unsigned char>(text[j]))) {
        if (text[j] == '\n') ++line;
        ++j;
      }
      i = j;
      if (j < n && text[j] == '(') lines.push_back(callLine);
    } else {
      ++i;
    }
  }
  return lines;
}

TEST(RenameCalls, TheScannerFindsCallsAndSkipsCommentsAndTexts) {
  struct Case {
    const char* text;
    std::vector<int> lines;
  };
  const Case cases[] = {
      {"::rename(a, b);", {1}},
      {"x;\nstd::rename (a.c_str(), b.c_str());", {2}},
      {"std::filesystem::rename(\n  from, to);", {1}},
      {"fs::rename\n(from, to);", {1}},
      {"renameat2(AT_FDCWD, a, AT_FDCWD, b, 0); renameat(d, a, d, b);", {1, 1}},
      {"syscall(SYS_renameat2, 0, a, 0, b, 0);", {1}},
      {"// rename(a, b)\n/* rename(a, b)\n rename(c) */ x = 1;", {}},
      {"const char* t = \"rename(a, b)\"; char q = '\\''; rename(c, d);", {1}},
      {"auto r = R\"x(rename(a, b) )\" still)x\";\nrename(a, b);", {2}},
      {"int big = 1'000; Rename(a); renamed(b); obj.renameFile(c); my_rename(d);", {}},
      {"using std::rename;", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(RenameCallLines(c.text), c.lines) << c.text;
}

// Every rename of the project is made by the durable replace's own file: no writer keeps a rename
// of its own, in the suite, its tests or its tools.
TEST(RenameCalls, NoneOutsideTheDurableReplace) {
  const fs::path top = SourceTree();
  ASSERT_FALSE(top.empty()) << "SUITE_SOURCE_DIR names no source tree";
  const fs::path helper = top / "Platform" / "Win" / "Replace.cpp";
  const std::vector<std::string> extensions = {".cpp", ".cc", ".cxx", ".c", ".h", ".hpp", ".hh", ".inl", ".ipp"};
  std::vector<std::string> found;
  bool helperSeen = false;
  size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (it->is_directory()) {
      // Hidden folders (the repository's own) and build trees are not the source.
      if (p.filename().string().front() == '.' || fs::exists(p / "CMakeCache.txt")) it.disable_recursion_pending();
      continue;
    }
    if (std::find(extensions.begin(), extensions.end(), p.extension().string()) == extensions.end()) continue;
    ++files;
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<int> lines = RenameCallLines(text.str());
    if (fs::equivalent(p, helper)) {
      helperSeen = !lines.empty();
      continue;
    }
    for (int line : lines) found.push_back(fs::relative(p, top).string() + ":" + std::to_string(line));
  }
  EXPECT_GT(files, 100u) << "the source tree was not found at " << top;
  EXPECT_TRUE(helperSeen) << "the durable replace's own renames were not seen";
  EXPECT_EQ(found, std::vector<std::string>{}) << "write through Platform/Win/Replace.h instead";
}

}  // namespace replace_test
}  // namespace
