/*
 * Tests the path layer against a temporary folder: Windows paths mapped onto drive folders,
 * failures and their last errors, drive settings in precedence order, and case-insensitive lookup
 * on real files. They also cover C runtime-style splitting and joining, with round trips, and the
 * text helpers through tables. The PathMapping fixture changes process-wide drive settings in
 * SetUp and clears them in TearDown, so every test starts from the same mapping.
 */
#include "Platform/Win/Path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Win/Env.h"
#include "Platform/Win/testsupport/ScopedVariable.h"
#include "Platform/Win/testsupport/TestFolder.h"

namespace fs = std::filesystem;

namespace {
namespace path_test {

// Drive settings are global to the process, so SetUp and TearDown must stay paired to keep one
// test's mapping from leaking into the next.
class PathMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every letter without its own setting maps below "drives/", in lower case.
    SetDrivesFolder(tmp.Wide(L"drives"));
    // Drive D alone has a per-letter folder, to check that it wins over the drives folder.
    SetDriveFolder(L'D', tmp.Wide(L"dee"));
  }
  void TearDown() override {
    SetDrivesFolder(std::nullopt);
    // Both settings are cleared even when a test changed them itself.
    SetDriveFolder(L'D', std::nullopt);
  }
  // Creates the parent folders, then a one-byte file, so lookups have real entries to match.
  void Touch(const std::string& rel) {
    fs::create_directories(fs::path(tmp.Native(rel)).parent_path());
    std::ofstream(tmp.Native(rel)) << "x";
  }
  TestFolder tmp;
};

TEST_F(PathMapping, WindowsPathsMapToTheDriveFolders) {
  const std::wstring c = tmp.Wide(L"drives/c");
  // Each case pairs an input with the text-only mapping GetFullPathName must return; no files are
  // needed.
  struct Case {
    const wchar_t* path;
    std::wstring expected;
  } cases[] = {
      {L"C:\\Suite\\bin\\part.prt", c + L"/Suite/bin/part.prt"},
      {L"c:/Suite/bin/part.prt", c + L"/Suite/bin/part.prt"},
      {L"C:\\Suite/bin\\\\part.prt", c + L"/Suite/bin/part.prt"},
      {L"C:part.prt", c + L"/part.prt"},
      {L"C:\\", c + L"/"},
      {L"C:\\a\\.\\b\\", c + L"/a/b/"},
      {L"C:\\a\\..\\..\\..\\b", c + L"/b"},  // never above the drive
      {L"D:\\x.txt", tmp.Wide(L"dee/x.txt")},
      {L"d:\\x.txt", tmp.Wide(L"dee/x.txt")},
      {L"z:\\x.txt", tmp.Wide(L"drives/z/x.txt")},
      {L"\\\\?\\C:\\long\\name", c + L"/long/name"},
      {L"/usr/lib\\x\\y.so", L"/usr/lib/x/y.so"},
      {L"\\usr\\lib", L"/usr/lib"},
      {L"/a/b/../c", L"/a/c"},
  };
  for (const auto& tc : cases) {
    // Streaming the input names the failing case in the output.
    EXPECT_EQ(GetFullPathName(std::wstring_view(tc.path)), tc.expected) << tc.path;
  }
}

// Each GetLastError check comes right after its call, because later calls can change the last
// error.
TEST_F(PathMapping, UnsupportedPathsFailWithAReason) {
  EXPECT_EQ(GetFullPathName(std::wstring_view(L"\\\\server\\share\\f.txt")), L"");
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
  EXPECT_EQ(GetFullPathName(std::wstring_view(L"")), L"");
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The buffer-less test fails on a network path as well.
  EXPECT_FALSE(PathFileExists(L"\\\\server\\share"));
}

TEST_F(PathMapping, RelativePathsStartAtTheCurrentFolder) {
  auto cwd = fs::current_path();
  // The current folder is changed, and restored before the check, so later tests resolve relative
  // paths from the original folder.
  fs::current_path(tmp.Native());
  std::wstring full = GetFullPathName(std::wstring_view(L"sub\\..\\name.txt"));
  fs::current_path(cwd);
  // "sub\.." cancels out by text, so "sub" need not exist.
  EXPECT_EQ(full, tmp.Wide(L"name.txt"));
}

TEST_F(PathMapping, BufferFormReportsSizeAndFilePart) {
  wchar_t small[4];
  // Four characters cannot hold the path, so the call returns the size needed, terminator
  // included.
  DWORD needed = GetFullPathName(L"D:\\dir\\file.txt", 4, small, nullptr);
  std::wstring expected = tmp.Wide(L"dee/dir/file.txt");
  EXPECT_EQ(needed, expected.size() + 1);
  std::wstring buf(needed, L'\0');
  LPWSTR filePart = nullptr;
  // With exactly that size the copy fits, and the length without the terminator comes back.
  EXPECT_EQ(GetFullPathName(L"D:\\dir\\file.txt", needed, buf.data(), &filePart), expected.size());
  EXPECT_EQ(std::wstring(buf.c_str()), expected);
  ASSERT_NE(filePart, nullptr);
  // filePart points inside buf, at the name after the last '/'.
  EXPECT_EQ(std::wstring(filePart), L"file.txt");
}

TEST_F(PathMapping, DriveSettingsApplyInOrder) {
  // Clearing the fixture's drives folder lets the environment variables take effect.
  SetDrivesFolder(std::nullopt);
  ScopedVariable dataHome(L"XDG_DATA_HOME", tmp.Wide(L"xdg"));
  ScopedVariable drives(L"PLATFORM_DRIVES_DIR", std::nullopt);
  ScopedVariable driveE(L"PLATFORM_DRIVE_E", std::nullopt);
  // With no settings or drive variables, the XDG data folder supplies the default.
  EXPECT_EQ(GetDriveFolder(L'E'), tmp.Wide(L"xdg/pdmsuite/drives/e"));
  SetEnvironmentVariable(L"PLATFORM_DRIVES_DIR", tmp.Wide(L"all/"));
  // The trailing '/' of the variable is stripped, and the lower-case letter is appended.
  EXPECT_EQ(GetDriveFolder(L'e'), tmp.Wide(L"all/e"));
  SetEnvironmentVariable(L"PLATFORM_DRIVE_E", tmp.Wide(L"only-e"));
  EXPECT_EQ(GetDriveFolder(L'E'), tmp.Wide(L"only-e"));
  // A per-letter variable affects only its letter; F still uses the drives variable.
  EXPECT_EQ(GetDriveFolder(L'F'), tmp.Wide(L"all/f"));
  SetDriveFolder(L'E', tmp.Wide(L"set-e"));
  // SetDriveFolder wins over the per-letter variable.
  EXPECT_EQ(GetDriveFolder(L'E'), tmp.Wide(L"set-e"));
  // Cleared here because TearDown only resets drive D.
  SetDriveFolder(L'E', std::nullopt);
  // A non-letter maps to nothing.
  EXPECT_EQ(GetDriveFolder(L'1'), L"");
}

TEST_F(PathMapping, LookupIgnoresCaseComponentByComponent) {
  // The folders on disk use mixed case, so each lookup must find the stored spelling.
  Touch("drives/c/Suite/Bin/Part.PRT");
  fs::create_directories(tmp.Native("drives/c/Suite/Data"));
  const std::wstring base = tmp.Wide(L"drives/c");
  struct Case {
    const wchar_t* path;
    std::wstring expected;
  } cases[] = {
      {L"C:\\Suite\\Bin\\Part.PRT", base + L"/Suite/Bin/Part.PRT"},
      {L"C:\\suite\\BIN\\part.prt", base + L"/Suite/Bin/Part.PRT"},
      {L"c:/SUITE/bin/PART.prt", base + L"/Suite/Bin/Part.PRT"},
      {L"C:\\SUITE\\data", base + L"/Suite/Data"},
      // A missing tail keeps the spelling it was given; the existing head is matched.
      {L"C:\\suite\\bin\\New Folder\\x.TXT", base + L"/Suite/Bin/New Folder/x.TXT"},
      {L"C:\\Missing\\Bin\\Part.prt", base + L"/Missing/Bin/Part.prt"},
  };
  for (const auto& tc : cases) {
    // ResolvePath performs the lookup that GetFullPathName skips.
    EXPECT_EQ(ResolvePath(tc.path), tc.expected) << tc.path;
  }
  // The file tests go through the same case-insensitive lookup.
  EXPECT_TRUE(PathFileExists(L"C:\\SUITE\\BIN\\PART.PRT"));
  EXPECT_FALSE(PathIsDirectory(L"C:\\SUITE\\BIN\\PART.PRT"));
  EXPECT_TRUE(PathIsDirectory(L"c:\\suite\\bin"));
  // A name matching no entry stays absent.
  EXPECT_FALSE(PathFileExists(L"C:\\SUITE\\BIN\\PART.PRT.bak"));
}

TEST_F(PathMapping, AnExactNameWinsOverOneDifferingInCase) {
  // Two names differing only in case make the exact spelling decide; this needs a file system that
  // tells case apart.
  Touch("drives/c/name.txt");
  Touch("drives/c/NAME.txt");
  EXPECT_EQ(ResolvePath(L"C:\\NAME.txt"), tmp.Wide(L"drives/c/NAME.txt"));
  EXPECT_EQ(ResolvePath(L"C:\\name.txt"), tmp.Wide(L"drives/c/name.txt"));
  // No exact match: the choice among several is stable.
  EXPECT_EQ(ResolvePath(L"C:\\Name.TXT"), tmp.Wide(L"drives/c/NAME.txt"));
}

TEST_F(PathMapping, ReturnedPathsAreAcceptedAgainWithBackslashesAppended) {
  Touch("drives/c/Suite/bin/Example.xml");
  // The returned path is native, and is passed again below with a backslash and a name of other
  // case appended.
  std::wstring folder = ResolvePath(L"C:\\suite\\BIN");
  EXPECT_TRUE(PathFileExists(folder + L"\\example.XML"));
  std::wstring withSep = folder;
  PathAddBackslash(withSep);
  // A native path ends in '/', so PathAddBackslash appends '/', not '\'.
  EXPECT_EQ(withSep, folder + L"/");
  EXPECT_TRUE(PathFileExists(withSep + L"Example.xml"));
}

// Expected parts for one _wsplitpath input; empty strings mean an absent part.
struct SplitCase {
  const wchar_t* path;
  const wchar_t* drive;
  const wchar_t* dir;
  const wchar_t* fname;
  const wchar_t* ext;
};

// Each case is also joined back with _wmakepath, so splitting and joining must be exact inverses
// on these inputs.
TEST(PathSplitting, SplitsAsTheCRuntimeDoes) {
  const SplitCase cases[] = {
      {L"C:\\a\\b\\part.prt", L"C:", L"\\a\\b\\", L"part", L".prt"},
      {L"part.prt", L"", L"", L"part", L".prt"},
      {L"archive.tar.gz", L"", L"", L"archive.tar", L".gz"},
      {L"C:\\a.b\\name", L"C:", L"\\a.b\\", L"name", L""},
      {L"C:name.txt", L"C:", L"", L"name", L".txt"},
      {L"C:", L"C:", L"", L"", L""},
      {L"/home/user/", L"", L"/home/user/", L"", L""},
      {L"/home/user\\file.", L"", L"/home/user\\", L"file", L"."},
      {L".profile", L"", L"", L"", L".profile"},
      {L"\\\\server\\share\\f.txt", L"", L"\\\\server\\share\\", L"f", L".txt"},
      {L"", L"", L"", L"", L""},
  };
  for (const auto& tc : cases) {
    // Starting from "junk" shows that every part is overwritten, even with an empty string.
    std::wstring drive = L"junk", dir = L"junk", fname = L"junk", ext = L"junk";
    _wsplitpath(tc.path, &drive, &dir, &fname, &ext);
    EXPECT_EQ(drive, tc.drive) << tc.path;
    EXPECT_EQ(dir, tc.dir) << tc.path;
    EXPECT_EQ(fname, tc.fname) << tc.path;
    EXPECT_EQ(ext, tc.ext) << tc.path;
    // Joining the parts gives the path back.
    EXPECT_EQ(_wmakepath(drive, dir, fname, ext), tc.path) << tc.path;
  }
}

TEST(PathSplitting, NullPartsAreSkipped) {
  std::wstring ext;
  // Null pointers for three parts must neither crash nor keep ext from being filled.
  _wsplitpath(L"C:\\x\\y.z", nullptr, nullptr, nullptr, &ext);
  EXPECT_EQ(ext, L".z");
}

TEST(PathSplitting, HasNoLengthLimit) {
  std::wstring dir = L"C:\\";
  // Forty folders and a 300-character name exceed MAX_PATH (260) many times over.
  for (int i = 0; i < 40; ++i) dir += L"folder-number-" + std::to_wstring(i) + L"\\";
  std::wstring name(300, L'n');
  PathParts p = SplitPath(dir + name + L".ext");
  // The dir part excludes the two drive characters "C:".
  EXPECT_EQ(p.dir, dir.substr(2));
  EXPECT_EQ(p.fname, name);
  EXPECT_EQ(MakePath(p), dir + name + L".ext");
}

TEST(PathSplitting, MakePathJoinsWithTheRightSeparators) {
  struct Case {
    const wchar_t *drive, *dir, *fname, *ext, *expected;
  } cases[] = {
      {L"C:", L"\\work\\cache", L"part", L".prt", L"C:\\work\\cache\\part.prt"},
      {L"D", L"\\x\\", L"a", L"txt", L"D:\\x\\a.txt"},
      {L"", L"/home/u/cache", L"part", L"prt", L"/home/u/cache/part.prt"},
      {L"", L"", L"part", L"", L"part"},
      {L"", L"rel", L"", L".e", L"rel\\.e"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(_wmakepath(tc.drive, tc.dir, tc.fname, tc.ext), tc.expected) << tc.expected;
  }
}

TEST(PathText, ARelativePathIsOneTakenFromTheCurrentFolder) {
  // "1:x" and "-:x" are relative, because only a letter counts as a drive.
  for (const wchar_t* path : {L"", L"x.xml", L"Config\\download\\ui_def.xml", L".\\x", L"..\\x", L"1:x", L"-:x"})
    EXPECT_TRUE(PathIsRelative(path)) << WideToUtf8(path);
  // "C:x" and "Z:" count as drive paths even with no separator after the colon.
  for (const wchar_t* path : {L"/tmp/x", L"\\x", L"C:\\x", L"c:/x", L"C:x", L"Z:", L"\\\\server\\share"})
    EXPECT_FALSE(PathIsRelative(path)) << WideToUtf8(path);
}

// A name from outside may stand as a file name only when it cannot lead out of its folder.
TEST(PathText, PlainFileNamesTable) {
  // Names outside `plain` either are empty, are "." or "..", or contain a separator or a ':'
  // anywhere.
  struct Case {
    const wchar_t* name;
    bool plain;
  } cases[] = {
      {L"part.prt", true},
      {L"S-9_2_part.doc", true},
      {L"no extension", true},
      {L"...", true},
      {L"..x", true},
      {L".hidden", true},
      {L"", false},
      {L".", false},
      {L"..", false},
      {L"sub/part.prt", false},
      {L"sub\\part.prt", false},
      {L"/etc/passwd", false},
      {L"\\part.prt", false},
      {L"../part.prt", false},
      {L"..\\part.prt", false},
      {L"C:part.prt", false},
      {L"C:\\part.prt", false},
      {L"part.prt:stream", false},
      {L"part.prt/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPlainFileName(c.name), c.plain) << WideToUtf8(c.name);
}

TEST(PathText, HelpersTable) {
  // The second case shows the leading separator of `more` being dropped, so only one separator
  // remains.
  EXPECT_EQ(PathCombine(L"C:\\a", L"b.txt"), L"C:\\a\\b.txt");
  EXPECT_EQ(PathCombine(L"C:\\a\\", L"\\b.txt"), L"C:\\a\\b.txt");
  EXPECT_EQ(PathCombine(L"/home/u", L"b.txt"), L"/home/u/b.txt");
  EXPECT_EQ(PathCombine(L"", L"b.txt"), L"b.txt");
  EXPECT_EQ(PathCombine(L"/x", L""), L"/x");
  std::wstring p = L"C:\\a";
  PathAppend(p, L"b\\c.txt");
  EXPECT_EQ(p, L"C:\\a\\b\\c.txt");

  struct NameCase {
    const wchar_t *path, *name, *ext, *base;
  } names[] = {
      {L"C:\\a\\b.c\\part.prt", L"part.prt", L".prt", L"part"},
      {L"C:\\a\\b.c\\noext", L"noext", L"", L"noext"},
      {L"/x/y/archive.tar.gz", L"archive.tar.gz", L".gz", L"archive.tar"},
      {L"C:part.prt", L"part.prt", L".prt", L"part"},
      {L"C:\\a\\", L"", L"", L""},
      {L"plain", L"plain", L"", L"plain"},
  };
  for (const auto& tc : names) {
    EXPECT_EQ(PathFindFileName(tc.path), tc.name) << tc.path;
    EXPECT_EQ(PathFindExtension(tc.path), tc.ext) << tc.path;
    EXPECT_EQ(PathFindBaseName(tc.path), tc.base) << tc.path;
  }

  // Each case pairs the path left behind with the expected return value.
  struct RemoveCase {
    const wchar_t *path, *after;
    BOOL changed;
  } removes[] = {
      {L"C:\\a\\b.txt", L"C:\\a", TRUE},
      {L"C:\\b.txt", L"C:\\", TRUE},
      {L"C:\\", L"C:\\", FALSE},
      {L"/home/u/x", L"/home/u", TRUE},
      {L"/x", L"/", TRUE},
      {L"name", L"", TRUE},
  };
  for (const auto& tc : removes) {
    std::wstring s = tc.path;
    EXPECT_EQ(PathRemoveFileSpec(s), tc.changed) << tc.path;
    EXPECT_EQ(s, tc.after) << tc.path;
  }
  // The dot in the folder "a.b" must not be taken for the extension of "c".
  std::wstring e = L"C:\\a.b\\c.txt";
  PathRemoveExtension(e);
  EXPECT_EQ(e, L"C:\\a.b\\c");
  e = L"C:\\a.b\\c";
  // With no extension, the path is left unchanged.
  PathRemoveExtension(e);
  EXPECT_EQ(e, L"C:\\a.b\\c");
}

}  // namespace path_test
}  // namespace
