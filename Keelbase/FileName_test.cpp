/*
 * Tests CFileName in two parts. A table of paths checks how Set splits them and how the getters
 * join the parts again. Tests in a temporary folder check Exists, both MakeFilePath overloads and
 * DeleteFileW against real files, including files held open and read-only files. Each disk test
 * gets its own folder from SetUp, and TearDown removes it.
 */
#include "Keelbase/FileName.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/File.h"

namespace {
namespace file_name_test {

namespace fs = std::filesystem;

// ---- Splitting ----------------------------------------------------------------------------------

struct SplitCase {
  // Used as the test name by the name generator of the instantiation below.
  const char* name;
  const wchar_t* path;
  const wchar_t* drive;
  const wchar_t* dir;
  const wchar_t* fname;
  const wchar_t* ext;
};
// Cases print as their names, so that test names stay the same from run to run.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

// Each case checks the four parts and also the three joined forms built from them.
TEST_P(SplitTest, PathSplitsIntoItsParts) {
  const SplitCase& c = GetParam();
  CFileName name(c.path);
  EXPECT_EQ(name.GetDrive(), c.drive);
  EXPECT_EQ(name.GetDir(), c.dir);
  EXPECT_EQ(name.GetName(), c.fname);
  EXPECT_EQ(name.GetExt(), c.ext);
  EXPECT_EQ(name.GetPath(), std::wstring(c.drive) + c.dir);
  EXPECT_EQ(name.RemovePath(), std::wstring(c.fname) + c.ext);
  EXPECT_EQ(name.RemoveExt(), std::wstring(c.drive) + c.dir + c.fname);

  // A copy keeps the parts; Init and Set start again from nothing.
  CFileName copy = name;
  EXPECT_EQ(copy.GetPath(), name.GetPath());
  // Set empties the earlier parts first, so the drive and folder copied from the case are gone.
  copy.Set(L"x.y");
  EXPECT_EQ(copy.GetDrive(), L"");
  EXPECT_EQ(copy.GetDir(), L"");
  copy.Init();
  EXPECT_EQ(copy.RemovePath(), L"");
}

// The lambda names each instantiated test after its case, so names follow the table and not the
// case's index.
INSTANTIATE_TEST_SUITE_P(
    Paths, SplitTest,
    ::testing::Values(SplitCase{"Full", L"C:\\a\\b\\part.prt", L"C:", L"\\a\\b\\", L"part", L".prt"},
                      SplitCase{"BareName", L"part.prt", L"", L"", L"part", L".prt"},
                      SplitCase{"TwoPoints", L"C:\\a\\part.v1.prt", L"C:", L"\\a\\", L"part.v1", L".prt"},
                      SplitCase{"NoExtension", L"D:\\work\\README", L"D:", L"\\work\\", L"README", L""},
                      SplitCase{"FolderOnly", L"C:\\a\\b\\", L"C:", L"\\a\\b\\", L"", L""},
                      SplitCase{"DriveRelative", L"C:part.prt", L"C:", L"", L"part", L".prt"},
                      SplitCase{"Share", L"\\\\server\\share\\doc.docx", L"", L"\\\\server\\share\\", L"doc",
                                L".docx"},
                      SplitCase{"ForwardSlashes", L"/home/user/x.txt", L"", L"/home/user/", L"x", L".txt"},
                      SplitCase{"PointInFolder", L"C:\\v1.2\\file", L"C:", L"\\v1.2\\", L"file", L""},
                      SplitCase{"Empty", L"", L"", L"", L"", L""}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder and a name of 300 characters each are longer than the classic 260-character path limit.
TEST(Split, PartsHaveNoLengthLimit) {
  const std::wstring folder = L"C:\\" + std::wstring(300, L'f') + L"\\";
  const std::wstring name(300, L'n');
  CFileName path((folder + name + L".prt").c_str());
  // substr(2) drops the "C:" that the split moves into the drive part.
  EXPECT_EQ(path.GetDir(), folder.substr(2));
  EXPECT_EQ(path.GetName(), name);
  EXPECT_EQ(path.GetExt(), L".prt");

  CFileName none(nullptr);
  EXPECT_EQ(none.RemoveExt(), L"");
}

// ---- Files on disk ---------------------------------------------------------------------------------

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name keep concurrent runs and different tests out of each
    // other's folders. remove_all clears anything left behind by an earlier run with the same id.
    dir_ = fs::temp_directory_path() / ("keelbase-filename-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Owner permissions are added to every entry first, so read-only files are removed too. The
  // error_code overloads keep TearDown from throwing.
  void TearDown() override {
    std::error_code ec;
    for (auto& entry : fs::recursive_directory_iterator(dir_, ec))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  std::wstring Path(const std::string& name) const { return Utf8ToWide((dir_ / name).string()); }
  // EXPECT_TRUE rather than ASSERT_TRUE, because an ASSERT cannot be used in a function that
  // returns a value.
  std::wstring MakeFile(const std::string& name) {
    std::wstring path = Path(name);
    EXPECT_TRUE(WriteTextFile(path, L"content"));
    return path;
  }

  fs::path dir_;
};

TEST_F(FilesTest, ExistsOnlyForAFileThatCanBeRead) {
  const std::wstring file = MakeFile("part.prt");
  EXPECT_TRUE(CFileName::Exists(file.c_str()));
  EXPECT_TRUE(CFileName(file.c_str()).Exists());
  EXPECT_FALSE(CFileName::Exists(Path("missing.prt").c_str()));
  EXPECT_FALSE(CFileName(Path("missing.prt").c_str()).Exists());
  EXPECT_FALSE(CFileName::Exists(Utf8ToWide(dir_.string()).c_str())) << "a folder is no file";
  EXPECT_FALSE(CFileName::Exists(nullptr));
  EXPECT_FALSE(CFileName::Exists(L""));

  // Share mode 0 denies read sharing, so Exists cannot open the file until held is closed.
  File held;
  ASSERT_TRUE(held.Open(file, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING));
  EXPECT_FALSE(CFileName::Exists(file.c_str())) << "a file held open without read sharing";
  held.Close();
  EXPECT_TRUE(CFileName::Exists(file.c_str()));
}

TEST_F(FilesTest, MakeFilePathMovesTheNameIntoTheFolder) {
  fs::create_directories(dir_ / "cache");
  const std::wstring cache = Path("cache");
  const std::wstring expected = cache + L"/part.prt";

  // The same folder is given without a separator, with "/" and with "\\". result starts as "stale"
  // to show that it is overwritten even though no file exists there yet.
  for (const std::wstring& folder : {cache, cache + L"/", cache + L"\\"}) {
    std::wstring result = L"stale";
    EXPECT_FALSE(CFileName::MakeFilePath(result, L"C:\\a\\b\\part.prt", folder.c_str()));
    // A folder that already ends in a backslash keeps it, and the name follows directly; the other
    // two spellings join with "/".
    EXPECT_EQ(result, folder.back() == L'\\' ? cache + L"\\part.prt" : expected) << WideToUtf8(folder);
  }

  // Once the file exists, the same call returns true.
  MakeFile("cache/part.prt");
  std::wstring result;
  EXPECT_TRUE(CFileName::MakeFilePath(result, L"C:\\a\\b\\part.prt", cache.c_str()));
  EXPECT_EQ(result, expected);

  // Windows-style folders are joined with a backslash.
  EXPECT_FALSE(CFileName::MakeFilePath(result, L"C:\\a\\b\\part.prt", L"D:\\work\\cache"));
  EXPECT_EQ(result, L"D:\\work\\cache\\part.prt");
  EXPECT_FALSE(CFileName::MakeFilePath(result, L"C:\\a\\b\\part.prt", L"D:\\work\\cache\\"));
  EXPECT_EQ(result, L"D:\\work\\cache\\part.prt");
}

TEST_F(FilesTest, MakeFilePathIntoABufferNeverOverflows) {
  fs::create_directories(dir_ / "cache");
  MakeFile("cache/part.prt");
  const std::wstring cache = Path("cache");
  const std::wstring expected = cache + L"/part.prt";

  // The buffer holds the path plus its terminator exactly, so the call succeeds.
  std::wstring buffer(expected.size() + 1, L'#');
  EXPECT_TRUE(CFileName::MakeFilePath(buffer.data(), buffer.size(), L"C:\\a\\part.prt", cache.c_str()));
  EXPECT_EQ(std::wstring(buffer.c_str()), expected);

  // resultSize is one character short of room for the terminator. The 4 extra characters show
  // whether anything was written past resultSize.
  std::wstring small(expected.size() + 4, L'#');
  EXPECT_FALSE(CFileName::MakeFilePath(small.data(), expected.size(), L"C:\\a\\part.prt", cache.c_str()));
  EXPECT_EQ(small[0], L'\0');
  EXPECT_EQ(small[expected.size()], L'#') << "nothing is written past the buffer";
}

TEST_F(FilesTest, ReadOnlyFileIsDeletedOnlyWithForce) {
  const std::wstring file = MakeFile("locked.prt");
  // Without force, DeleteFileW returns after the first failed delete and never touches the
  // attribute.
  ASSERT_TRUE(SetFileAttributes(file, FILE_ATTRIBUTE_READONLY));

  EXPECT_FALSE(CFileName::DeleteFileW(file.c_str(), false));
  EXPECT_TRUE(FileExists(file));
  EXPECT_NE(GetFileAttributes(file) & FILE_ATTRIBUTE_READONLY, 0u) << "without force the file is left as it was";

  EXPECT_TRUE(CFileName::DeleteFileW(file.c_str(), true));
  EXPECT_FALSE(FileExists(file));
}

TEST_F(FilesTest, PlainAndMissingFiles) {
  const std::wstring file = MakeFile("plain.prt");
  EXPECT_TRUE(CFileName::DeleteFileW(file.c_str(), false));
  EXPECT_FALSE(FileExists(file));
  // A file that is already gone fails with either force value, and so does a null path.
  for (bool force : {false, true}) {
    EXPECT_FALSE(CFileName::DeleteFileW(file.c_str(), force));
    EXPECT_FALSE(CFileName::DeleteFileW(nullptr, force));
  }
  // With force, a folder is refused after its attributes are read, so dir_ survives.
  EXPECT_FALSE(CFileName::DeleteFileW(Utf8ToWide(dir_.string()).c_str(), true)) << "a folder is not deleted";
  EXPECT_TRUE(fs::exists(dir_));
}

TEST_F(FilesTest, ForcedDeleteThatStillFailsKeepsTheFileReadOnly) {
  const std::wstring file = MakeFile("open.prt");
  File held;
  // Read sharing without delete sharing keeps any delete failing, even after the read-only
  // attribute has been cleared.
  ASSERT_TRUE(held.Open(file, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  // Exec bits are added so that the file has permission bits besides the read-only one. The
  // comparison after the failed delete therefore covers all of them.
  fs::permissions(WideToUtf8(file), fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);
  ASSERT_TRUE(SetFileAttributes(file, FILE_ATTRIBUTE_READONLY));
  const fs::perms before = fs::status(WideToUtf8(file)).permissions();

  EXPECT_FALSE(CFileName::DeleteFileW(file.c_str(), true));
  EXPECT_TRUE(FileExists(file));
  EXPECT_NE(GetFileAttributes(file) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(fs::status(WideToUtf8(file)).permissions(), before) << "every attribute as it was";

  // Once the handle is closed, the forced delete clears the read-only attribute and succeeds.
  held.Close();
  EXPECT_TRUE(CFileName::DeleteFileW(file.c_str(), true));
}

}  // namespace file_name_test
}  // namespace
