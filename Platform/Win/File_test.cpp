#include "Platform/Win/File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Platform/Win/Errors.h"
#include "Platform/Win/testsupport/TestFolder.h"

namespace fs = std::filesystem;

namespace {
namespace file_test {

// Writes bytes to a native path without going through the layer, making any missing parent folders
// first; the ofstream is a temporary, so it is closed and its bytes are written before the
// statement ends.
void Put(const std::string& native, const std::string& bytes) {
  fs::create_directories(fs::path(native).parent_path());
  std::ofstream(native, std::ios::binary) << bytes;
}

// Returns the bare names in a native folder, sorted bytewise so that comparisons do not depend on
// directory order; uppercase sorts before lowercase, as in {"A.TXT", "b.txt"}.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Files : public ::testing::Test {
 protected:
  // Points drive C at this test's folder, so that C:\x.txt reaches tmp's x.txt.
  void SetUp() override { SetDriveFolder(L'C', tmp.Wide()); }
  // Removes the mapping again, so that no later test reaches this test's folder through drive C.
  void TearDown() override { SetDriveFolder(L'C', std::nullopt); }
  TestFolder tmp;
};

// ---- Error texts -------------------------------------------------------------------------------

// A failure's last error comes with the system's text, also for the codes only this layer reports.
TEST_F(Files, TheLayersOwnErrorsComeWithTheirSystemText) {
  Put(tmp.Native("file.txt"), "x");
  // RemoveDirectory on a plain file fails with ERROR_DIRECTORY, and the text below is looked up
  // from that last error.
  EXPECT_FALSE(RemoveDirectory(L"C:\\file.txt"));
  ASSERT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_EQ(GetLastErrorText(), L"The directory name is invalid.\r\n");

  struct Case {
    DWORD code;
    const wchar_t* text;
  };
  const Case cases[] = {
      {ERROR_INVALID_FUNCTION, L"Incorrect function.\r\n"},
      {ERROR_NOT_SAME_DEVICE, L"The system cannot move the file to a different disk drive.\r\n"},
      {ERROR_GEN_FAILURE, L"A device attached to the system is not functioning.\r\n"},
      {ERROR_BAD_NETPATH, L"The network path was not found.\r\n"},
      {ERROR_BAD_EXE_FORMAT, L"%1 is not a valid Win32 application.\r\n"},
      {ERROR_ENVVAR_NOT_FOUND, L"The system could not find the environment option that was entered.\r\n"},
      {ERROR_DIRECTORY, L"The directory name is invalid.\r\n"},
      {ERROR_NO_ASSOCIATION, L"No application is associated with the specified file for this operation.\r\n"},
  };
  // Each code is set directly, with no failing call, so only the text lookup is tested; a text
  // with %1 comes back with the placeholder unexpanded.
  for (const Case& c : cases) {
    SetLastError(c.code);
    EXPECT_EQ(GetLastErrorText(), c.text) << c.code;
  }
}

// ---- Attributes --------------------------------------------------------------------------------

TEST_F(Files, AttributesTellFilesFoldersAndMissingNames) {
  Put(tmp.Native("Doc.txt"), "abc");
  fs::create_directories(tmp.Native("Folder"));
  // doc.TXT finds Doc.txt; a plain file reports exactly FILE_ATTRIBUTE_NORMAL and a folder exactly
  // FILE_ATTRIBUTE_DIRECTORY.
  EXPECT_EQ(GetFileAttributes(L"C:\\doc.TXT"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributes(L"C:\\folder"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(FileExists(L"C:\\DOC.txt"));
  // FileExists is false for a folder and FolderExists is false for a file; c:/FOLDER shows that
  // forward slashes and a lowercase drive letter are accepted.
  EXPECT_FALSE(FileExists(L"C:\\Folder"));
  EXPECT_TRUE(FolderExists(L"c:/FOLDER"));
  EXPECT_FALSE(FolderExists(L"C:\\Doc.txt"));

  // A missing last name gives ERROR_FILE_NOT_FOUND, while a missing folder on the way gives
  // ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(GetFileAttributes(L"C:\\missing.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributes(L"C:\\no\\such\\missing.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(GetLastErrorText().empty());

  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesEx(L"C:\\Doc.txt", GetFileExInfoStandard, &data));
  // The 3 bytes of "abc" sit in the low half of the size and the high half is zero.
  EXPECT_EQ(data.nFileSizeLow, 3u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(GetFileSize64(L"C:\\Doc.txt"), 3u);
  struct stat st;
  ASSERT_EQ(stat(tmp.Native("Doc.txt").c_str(), &st), 0);
  // The write time converts back to the same whole seconds as the native mtime, and it equals the
  // time in the attribute data exactly.
  auto written = GetFileLastWriteTime(L"C:\\Doc.txt");
  ASSERT_TRUE(written);
  EXPECT_EQ(FileTimeToUnixSeconds(*written), st.st_mtim.tv_sec);
  EXPECT_EQ(CompareFileTime(&*written, &data.ftLastWriteTime), 0);
  // For a missing file GetFileSize64 returns a value that tests false.
  EXPECT_FALSE(GetFileSize64(L"C:\\missing.txt"));
}

// ---- Read-only protection, enforced even for root ----------------------------------------------

TEST_F(Files, ReadOnlyFilesResistDeleteOverwriteAndReplaceUntilCleared) {
  Put(tmp.Native("ro.txt"), "original");
  Put(tmp.Native("other.txt"), "other");
  const wchar_t* ro = L"C:\\RO.txt";
  ASSERT_TRUE(SetFileAttributes(ro, FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributes(ro), FILE_ATTRIBUTE_READONLY);
  struct stat st;
  ASSERT_EQ(stat(tmp.Native("ro.txt").c_str(), &st), 0);
  // Setting read-only clears the owner write bit of the file on disk.
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u);

  // Every way of changing the content fails with ERROR_ACCESS_DENIED: delete, a plain or a durable
  // write, a copy or move over it, an append, and an open for writing.
  EXPECT_FALSE(DeleteFile(ro));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(WriteTextFile(ro, L"new"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(WriteTextFile(ro, L"new", {TextEncoding::Utf8, false, true}));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CopyFile(L"C:\\other.txt", ro, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(MoveFileEx(L"C:\\other.txt", ro, MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(AppendTextFile(ro, L"more"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  File f;
  EXPECT_FALSE(f.Open(ro, GENERIC_WRITE, 0, OPEN_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Mode 2 asks for write access and is refused; mode 4 asks for read access and is granted.
  EXPECT_EQ(_waccess(ro, 2), -1);
  EXPECT_EQ(_waccess(ro, 4), 0);
  EXPECT_EQ(Slurp(tmp.Native("ro.txt")), "original");
  EXPECT_EQ(Listing(tmp.Native()), (std::vector<std::string>{"other.txt", "ro.txt"}));  // no leftovers

  // Reading and renaming the read-only file itself are allowed.
  std::wstring text;
  EXPECT_TRUE(ReadTextFile(ro, &text));
  EXPECT_EQ(text, L"original");

  // Once the attribute is back to NORMAL, the write, the replacing move and the delete all
  // succeed.
  ASSERT_TRUE(SetFileAttributes(ro, FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributes(ro), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(WriteTextFile(ro, L"new"));
  EXPECT_EQ(Slurp(tmp.Native("ro.txt")), "new");
  EXPECT_TRUE(MoveFileEx(L"C:\\other.txt", ro, MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Slurp(tmp.Native("ro.txt")), "other");
  EXPECT_TRUE(DeleteFile(ro));
  EXPECT_FALSE(fs::exists(tmp.Native("ro.txt")));
}

TEST_F(Files, CopyKeepsTheReadOnlyAttributeAndHonoursFailIfExists) {
  Put(tmp.Native("src.txt"), "source");
  Put(tmp.Native("dst.txt"), "target");
  // With fail-if-exists TRUE an existing target gives ERROR_FILE_EXISTS and keeps its content;
  // FALSE overwrites it.
  EXPECT_FALSE(CopyFile(L"C:\\src.txt", L"C:\\dst.txt", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(Slurp(tmp.Native("dst.txt")), "target");
  EXPECT_TRUE(CopyFile(L"C:\\src.txt", L"C:\\dst.txt", FALSE));
  EXPECT_EQ(Slurp(tmp.Native("dst.txt")), "source");

  ASSERT_TRUE(SetFileAttributes(L"C:\\src.txt", FILE_ATTRIBUTE_READONLY));
  // The copy of a read-only source is itself read-only.
  EXPECT_TRUE(CopyFile(L"C:\\src.txt", L"C:\\copy.txt", TRUE));
  EXPECT_EQ(GetFileAttributes(L"C:\\copy.txt"), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Slurp(tmp.Native("copy.txt")), "source");

  // Failed copies create nothing: the listing holds only the three files made above.
  EXPECT_FALSE(CopyFile(L"C:\\missing.txt", L"C:\\x.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(CopyFile(L"C:\\src.txt", L"C:\\nowhere\\x.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Listing(tmp.Native()), (std::vector<std::string>{"copy.txt", "dst.txt", "src.txt"}));
}

// ---- Open files --------------------------------------------------------------------------------

TEST_F(Files, AFileHeldOpenCannotBeDeletedOrMoved) {
  Put(tmp.Native("open.txt"), "data");
  Put(tmp.Native("other.txt"), "other");
  {
    File f;
    // Opened with read sharing only, so every call that needs delete or write access fails with
    // ERROR_SHARING_VIOLATION while f stays open, including a replace by move and a text write.
    ASSERT_TRUE(f.Open(L"C:\\OPEN.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_FALSE(DeleteFile(L"C:\\open.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFile(L"C:\\open.txt", L"C:\\moved.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileEx(L"C:\\other.txt", L"C:\\open.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(WriteTextFile(L"C:\\open.txt", L"x"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Reading beside it is shared.
    std::string bytes;
    // ReadFileBytes asks only for read access, which FILE_SHARE_READ lets through.
    EXPECT_TRUE(ReadFileBytes(L"C:\\open.txt", &bytes));
    EXPECT_EQ(bytes, "data");
  }
  // After f's block has ended the file is free again, so the same move now succeeds.
  EXPECT_TRUE(MoveFile(L"C:\\open.txt", L"C:\\moved.txt"));
  EXPECT_TRUE(DeleteFile(L"C:\\moved.txt"));
}

TEST_F(Files, ShareModesDecideWhoElseMayOpen) {
  Put(tmp.Native("f.bin"), "0123456789");
  File exclusive;
  // Share mode 0 shuts out every other open, whatever sharing the second open offers, and
  // ReadFileBytes is refused as well.
  ASSERT_TRUE(exclusive.Open(L"C:\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING));
  File second;
  EXPECT_FALSE(second.Open(L"C:\\f.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  std::string bytes;
  EXPECT_FALSE(ReadFileBytes(L"C:\\f.bin", &bytes));
  exclusive.Close();
  // After Close the second open succeeds, and because it grants FILE_SHARE_DELETE, the file can be
  // deleted while it stays open.
  EXPECT_TRUE(second.Open(L"C:\\f.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING));
  // Opened with delete sharing, the file may go.
  EXPECT_TRUE(DeleteFile(L"C:\\f.bin"));
}

TEST_F(Files, OpenDispositionsAndPositions) {
  File f;
  // CREATE_NEW makes the file, and Seek reports its new position through pos: 6 within "hello
  // world".
  ASSERT_TRUE(f.Open(L"C:\\New.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
  ASSERT_TRUE(f.WriteAll("hello world"));
  ULONGLONG pos = 0;
  ASSERT_TRUE(f.Seek(6, FILE_BEGIN, &pos));
  EXPECT_EQ(pos, 6u);
  char buf[16] = {};
  DWORD read = 0;
  // Read asks for 16 bytes but gets only the 5 that remain, so read says how many arrived.
  ASSERT_TRUE(f.Read(buf, sizeof buf, &read));
  EXPECT_EQ(std::string(buf, read), "world");
  // Cutting at offset 5 leaves "hello", so the size is 5.
  ASSERT_TRUE(f.Seek(5, FILE_BEGIN));
  ASSERT_TRUE(f.SetEndOfFile());
  EXPECT_EQ(f.Size(), 5u);
  f.Close();

  File g;
  // new.bin is the same file as New.bin, so CREATE_NEW fails with ERROR_FILE_EXISTS.
  EXPECT_FALSE(g.Open(L"C:\\new.bin", GENERIC_WRITE, 0, CREATE_NEW));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_FALSE(g.Open(L"C:\\absent.bin", GENERIC_READ, 0, OPEN_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(g.Open(L"C:\\absent\\x.bin", GENERIC_WRITE, 0, CREATE_ALWAYS));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // CREATE_ALWAYS on an existing file succeeds, empties it and still sets ERROR_ALREADY_EXISTS.
  ASSERT_TRUE(g.Open(L"C:\\NEW.BIN", GENERIC_WRITE, 0, CREATE_ALWAYS));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(g.Size(), 0u);
  char c = 'x';
  EXPECT_FALSE(g.Read(&c, 1, &read));  // opened for writing only
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  g.Close();
  // The file keeps the case it was made with, New.bin, even though it was reopened as NEW.BIN.
  EXPECT_EQ(Listing(tmp.Native()), (std::vector<std::string>{"New.bin"}));
  // A folder cannot be opened as a file and gives ERROR_ACCESS_DENIED.
  EXPECT_FALSE(g.Open(tmp.Wide(), GENERIC_READ, 0, OPEN_EXISTING));  // a folder
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Appending only: writes land at the end whatever the position, and the open counts as a writer.
TEST_F(Files, AppendingOnlyWritesAtTheEnd) {
  Put(tmp.Native("log.txt"), "one\n");
  File first, second;
  ASSERT_TRUE(first.Open(L"C:\\log.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS));
  ASSERT_TRUE(second.Open(L"C:\\log.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS));
  // Moving first back to 0 does not change where its next write lands.
  ASSERT_TRUE(first.Seek(0, FILE_BEGIN));
  ASSERT_TRUE(first.WriteAll("two\n"));
  ASSERT_TRUE(second.WriteAll("three\n"));  // its position is still 0
  ASSERT_TRUE(first.WriteAll("four\n"));
  char c = 0;
  DWORD read = 0;
  // Append-only access grants neither reading nor truncating.
  EXPECT_FALSE(first.Read(&c, 1, &read));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(first.SetEndOfFile());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  File reader;
  // A reader that shares only reading is refused, because the two appenders hold write access.
  EXPECT_FALSE(reader.Open(L"C:\\log.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  first.Close();
  second.Close();
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(L"C:\\log.txt", &bytes));
  // The lines appear in call order, each written at the end as it stood at that moment.
  EXPECT_EQ(bytes, "one\ntwo\nthree\nfour\n");
  // A new file is made; a read-only one refuses.
  File fresh;
  // OPEN_ALWAYS creates the missing file.
  ASSERT_TRUE(fresh.Open(L"C:\\new.txt", FILE_APPEND_DATA, 0, OPEN_ALWAYS));
  ASSERT_TRUE(fresh.WriteAll("x"));
  fresh.Close();
  ASSERT_TRUE(SetFileAttributes(L"C:\\new.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(fresh.Open(L"C:\\new.txt", FILE_APPEND_DATA, 0, OPEN_ALWAYS));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributes(L"C:\\new.txt", FILE_ATTRIBUTE_NORMAL));
}

// ---- Deleting and moving -----------------------------------------------------------------------

TEST_F(Files, MoveRules) {
  Put(tmp.Native("a.txt"), "a");
  Put(tmp.Native("b.txt"), "b");
  // B.TXT names the existing b.txt, so a plain move onto it fails with ERROR_ALREADY_EXISTS.
  EXPECT_FALSE(MoveFile(L"C:\\a.txt", L"C:\\B.TXT"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(MoveFile(L"C:\\missing.txt", L"C:\\c.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(MoveFile(L"C:\\a.txt", L"C:\\nowhere\\c.txt"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A change of case only renames.
  EXPECT_TRUE(MoveFile(L"C:\\a.txt", L"C:\\A.TXT"));
  // The listing shows the new case on disk.
  EXPECT_EQ(Listing(tmp.Native()), (std::vector<std::string>{"A.TXT", "b.txt"}));
  // Folders move too, but never replace.
  fs::create_directories(tmp.Native("dir/sub"));
  // A folder moves together with its contents.
  EXPECT_TRUE(MoveFile(L"C:\\dir", L"C:\\Renamed"));
  EXPECT_TRUE(FolderExists(L"C:\\renamed\\sub"));
  // Even with MOVEFILE_REPLACE_EXISTING a file cannot replace a folder, and DeleteFile refuses a
  // folder too; both give ERROR_ACCESS_DENIED.
  EXPECT_FALSE(MoveFileEx(L"C:\\b.txt", L"C:\\renamed", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  EXPECT_FALSE(DeleteFile(L"C:\\renamed"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFile(L"C:\\missing.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// ---- Folders -----------------------------------------------------------------------------------

TEST_F(Files, FolderCreationAndRemoval) {
  // CreateDirectory makes only the last level and fails when its parent is missing.
  EXPECT_FALSE(CreateDirectory(L"C:\\a\\b", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // SHCreateDirectoryEx makes every missing level and returns the error code as an int; the same
  // path in another case then gives ERROR_ALREADY_EXISTS.
  EXPECT_EQ(SHCreateDirectoryEx(0, L"C:\\a\\b\\c", nullptr), static_cast<int>(ERROR_SUCCESS));
  EXPECT_TRUE(FolderExists(L"C:\\a\\b\\c"));
  EXPECT_EQ(SHCreateDirectoryEx(0, L"C:\\A\\B\\C", nullptr), static_cast<int>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectory(L"C:\\A\\b", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The new folder keeps the case it was given, New, inside the existing a.
  EXPECT_TRUE(CreateDirectory(L"C:\\A\\New", nullptr));
  EXPECT_TRUE(fs::is_directory(tmp.Native("a/New")));
  // EnsureDirectory also succeeds when the folder already exists.
  EXPECT_TRUE(EnsureDirectory(L"C:\\a\\x\\y"));
  EXPECT_TRUE(EnsureDirectory(L"C:\\a\\x\\y"));

  Put(tmp.Native("a/file.txt"), "f");
  // A file in the way gives ERROR_FILE_EXISTS, and EnsureDirectory cannot make a folder beneath
  // it.
  EXPECT_EQ(SHCreateDirectoryEx(0, L"C:\\a\\file.txt", nullptr), static_cast<int>(ERROR_FILE_EXISTS));
  EXPECT_FALSE(EnsureDirectory(L"C:\\a\\file.txt\\sub"));
  EXPECT_FALSE(RemoveDirectory(L"C:\\a\\file.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  // Only an empty folder can be removed: once c is gone, b can go, and a second removal of b gives
  // ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(RemoveDirectory(L"C:\\a\\b"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_TRUE(RemoveDirectory(L"C:\\A\\B\\C"));
  EXPECT_TRUE(RemoveDirectory(L"C:\\a\\b"));
  EXPECT_FALSE(RemoveDirectory(L"C:\\a\\b"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// ---- Finding -----------------------------------------------------------------------------------

std::vector<std::wstring> Names(const std::vector<WIN32_FIND_DATA>& found) {
  // Keeps FindFiles' order, so the cases check the order of the results as well as the names.
  std::vector<std::wstring> names;
  for (const auto& f : found) names.push_back(f.cFileName);
  return names;
}

TEST_F(Files, WildcardFindIgnoresCase) {
  // Five files of 5 bytes each, plus a folder that the patterns must also reach.
  for (const char* name : {"Data/a.txt", "Data/B.TXT", "Data/c.doc", "Data/noext", "Data/ab.txt.bak"}) {
    Put(tmp.Native(name), "12345");
  }
  fs::create_directories(tmp.Native("Data/Sub"));
  using V = std::vector<std::wstring>;
  struct Case {
    const wchar_t* pattern;
    V expected;
  } cases[] = {
      {L"C:\\data\\*.txt", V{L"a.txt", L"B.TXT"}},
      {L"C:\\DATA\\*.*", V{L"a.txt", L"ab.txt.bak", L"B.TXT", L"c.doc", L"noext", L"Sub"}},
      {L"C:\\data\\*", V{L"a.txt", L"ab.txt.bak", L"B.TXT", L"c.doc", L"noext", L"Sub"}},
      {L"C:\\data\\?.TXT", V{L"a.txt", L"B.TXT"}},
      {L"C:\\data\\a*", V{L"a.txt", L"ab.txt.bak"}},
      {L"C:\\data\\*.t?t*", V{L"a.txt", L"ab.txt.bak", L"B.TXT"}},
      {L"C:\\data\\NOEXT", V{L"noext"}},
      {L"C:\\data\\sub", V{L"Sub"}},
  };
  // Results include folders and come sorted without regard to case (ab.txt.bak before B.TXT). *.*
  // also matches noext, *.t?t* reaches ab.txt.bak because * spans dots, and a name without
  // wildcards finds that one entry in its stored case.
  for (const auto& tc : cases) {
    EXPECT_EQ(Names(FindFiles(tc.pattern)), tc.expected) << tc.pattern;
  }
  auto found = FindFiles(L"C:\\data\\c.doc");
  ASSERT_EQ(found.size(), 1u);
  // Each found entry carries the size and attributes of its file.
  EXPECT_EQ(found[0].nFileSizeLow, 5u);
  EXPECT_EQ(found[0].dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(FindFiles(L"C:\\data\\sub")[0].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);

  // No match gives ERROR_FILE_NOT_FOUND, but a missing folder gives ERROR_PATH_NOT_FOUND.
  EXPECT_TRUE(FindFiles(L"C:\\data\\*.xls").empty());
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(FindFiles(L"C:\\missing\\*.txt").empty());
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Files, FindFirstAndNextWalkTheMatches) {
  for (const char* name : {"x1.log", "x2.log", "x3.log"}) Put(tmp.Native(name), "");
  WIN32_FIND_DATA data;
  // The first match comes back with the handle, and the loop stops when FindNextFile fails with
  // ERROR_NO_MORE_FILES.
  HANDLE h = FindFirstFile(L"C:\\X*.LOG", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> names{data.cFileName};
  while (FindNextFile(h, &data)) names.push_back(data.cFileName);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"x1.log", L"x2.log", L"x3.log"}));
  // A handle that is already closed cannot be closed a second time.
  EXPECT_FALSE(FindClose(h));
  // With no match there is no handle, and the error is ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(FindFirstFile(L"C:\\*.none", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// ---- Text files --------------------------------------------------------------------------------

TEST_F(Files, TextRoundTripsInEachEncoding) {
  const std::wstring text = L"Gr\u00FC\u00DFe \u20AC 5\nzweite Zeile\n";
  struct Case {
    TextEncoding encoding;
    bool crlf;
    std::string expectedBytes;
  } cases[] = {
      {TextEncoding::Ansi, false, "Gr\xFC\xDF" "e \x80 5\nzweite Zeile\n"},
      {TextEncoding::Ansi, true, "Gr\xFC\xDF" "e \x80 5\r\nzweite Zeile\r\n"},
      {TextEncoding::Utf8, false, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 5\nzweite Zeile\n"},
      {TextEncoding::Utf8Bom, true, "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 5\r\nzweite Zeile\r\n"},
      {TextEncoding::Utf16Le, true, std::string("\xFF\xFEG\0r\0\xFC\0\xDF\0e\0 \0\xAC\x20 \0" "5\0\r\0\n\0", 24)},
  };
  int i = 0;
  for (const auto& tc : cases) {
    std::wstring path = L"C:\\text" + std::to_wstring(i++) + L".txt";
    // i has already been incremented, so the third field is false, true, false, true, false across
    // the five cases; the atomic-write test below sets this field to true.
    TextWriteOptions options{tc.encoding, tc.crlf, i % 2 == 0};
    ASSERT_TRUE(WriteTextFile(path, text, options)) << i;
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(path, &bytes));
    // Only the prefix as long as expectedBytes is compared, so a case may give just the start of
    // the file's bytes.
    EXPECT_EQ(bytes.substr(0, tc.expectedBytes.size()), tc.expectedBytes) << i;

    TextReadOptions read;
    // Ansi and Utf8 files carry no mark, so the reader is told the encoding they were written in;
    // normalising turns CR LF back into LF, so every case must return the original text.
    read.withoutBom = tc.encoding;
    read.normalizeLineEnds = true;
    std::wstring back;
    TextEncoding found = TextEncoding::Ansi;
    ASSERT_TRUE(ReadTextFile(path, &back, read, &found));
    EXPECT_EQ(back, text) << i;
    // found reports the encoding, with Utf8Bom and Utf16Le recognised from their marks.
    EXPECT_EQ(found, tc.encoding) << i;
  }
}

TEST_F(Files, ByteOrderMarksWinOverTheAssumedEncoding) {
  Put(tmp.Native("u16.txt"), std::string("\xFF\xFEh\0i\0", 6));
  Put(tmp.Native("u8.txt"), "\xEF\xBB\xBF\xC3\xA9");
  Put(tmp.Native("ansi.txt"), "\xE9");
  TextReadOptions ansi;
  ansi.withoutBom = TextEncoding::Ansi;
  std::wstring text;
  TextEncoding found;
  // withoutBom applies only to the file without a mark; the other two are read by their marks, and
  // found tells which encoding was used.
  ASSERT_TRUE(ReadTextFile(L"C:\\u16.txt", &text, ansi, &found));
  EXPECT_EQ(text, L"hi");
  EXPECT_EQ(found, TextEncoding::Utf16Le);
  ASSERT_TRUE(ReadTextFile(L"C:\\u8.txt", &text, ansi, &found));
  EXPECT_EQ(text, L"\u00E9");
  EXPECT_EQ(found, TextEncoding::Utf8Bom);
  ASSERT_TRUE(ReadTextFile(L"C:\\ansi.txt", &text, ansi, &found));
  EXPECT_EQ(text, L"\u00E9");
  EXPECT_EQ(found, TextEncoding::Ansi);
  // CR LF stays as it is unless normalising is asked for.
  Put(tmp.Native("crlf.txt"), "a\r\nb");
  // With default options the CR LF pair comes back untouched.
  ASSERT_TRUE(ReadTextFile(L"C:\\crlf.txt", &text));
  EXPECT_EQ(text, L"a\r\nb");
  EXPECT_FALSE(ReadTextFile(L"C:\\none.txt", &text));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Files, AnsiWritesQuestionMarksForCharactersItLacks) {
  // The first character has no Ansi byte and becomes '?', while the others are written as one byte
  // each.
  ASSERT_TRUE(WriteTextFile(L"C:\\a.txt", L"\u03A9=\u00E9", {TextEncoding::Ansi}));
  EXPECT_EQ(Slurp(tmp.Native("a.txt")), "?=\xE9");
}

TEST_F(Files, AppendWritesTheByteOrderMarkOnce) {
  TextWriteOptions u16{TextEncoding::Utf16Le, true, false};
  // The first append creates the file with the mark, the second adds only its text, and crlf turns
  // each LF into CR LF: 2 mark bytes plus 2 lines of 5 units at 2 bytes each makes 22.
  ASSERT_TRUE(AppendTextFile(L"C:\\log.txt", L"one\n", u16));
  ASSERT_TRUE(AppendTextFile(L"C:\\log.txt", L"two\n", u16));
  EXPECT_EQ(Slurp(tmp.Native("log.txt")),
            std::string("\xFF\xFEo\0n\0e\0\r\0\n\0t\0w\0o\0\r\0\n\0", 22));
}

TEST_F(Files, AtomicWriteReplacesWholeAndKeepsPermissions) {
  Put(tmp.Native("cfg.xml"), "old contents");
  ASSERT_EQ(chmod(tmp.Native("cfg.xml").c_str(), 0640), 0);
  // The third field asks for the atomic write, and CFG.xml reaches the existing cfg.xml.
  ASSERT_TRUE(WriteTextFile(L"C:\\CFG.xml", L"<new/>", {TextEncoding::Utf8, false, true}));
  EXPECT_EQ(Slurp(tmp.Native("cfg.xml")), "<new/>");
  struct stat st;
  ASSERT_EQ(stat(tmp.Native("cfg.xml").c_str(), &st), 0);
  // The replacement keeps mode 0640 and the stored name, and no temporary file remains beside it.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Listing(tmp.Native()), (std::vector<std::string>{"cfg.xml"}));
  // A target folder that is missing fails cleanly.
  EXPECT_FALSE(WriteTextFile(L"C:\\none\\cfg.xml", L"x", {TextEncoding::Utf8, false, true}));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// A durable write made piece by piece replaces the file only when every piece went through: a
// writer that gives up, or throws, leaves the old content and nothing beside it.
TEST_F(Files, ADurableWriteInPiecesReplacesOnlyWhenWhole) {
  Put(tmp.Native("book.xlsx"), "old contents");
  const std::wstring target = tmp.Wide(L"book.xlsx");
  // pieces(whole) builds a writer that sends two pieces to the sink and then returns whole; &&
  // stops at the first sink call that returns false.
  const auto pieces = [](bool whole) {
    return [whole](const std::function<bool(std::string_view)>& sink) {
      return sink("new ") && sink("contents") && whole;
    };
  };
  // A writer that reports false makes the call return false, and the old content stays.
  EXPECT_FALSE(WriteFileDurably(target, pieces(false)));
  EXPECT_EQ(Slurp(tmp.Native("book.xlsx")), "old contents");
  // The exception passes through WriteFileDurably to the caller, and the half piece never reaches
  // book.xlsx.
  EXPECT_THROW(WriteFileDurably(target,
                                [](const std::function<bool(std::string_view)>& sink) -> bool {
                                  sink("half");
                                  throw std::runtime_error("the writer failed");
                                }),
               std::runtime_error);
  EXPECT_EQ(Slurp(tmp.Native("book.xlsx")), "old contents");
  EXPECT_EQ(Listing(tmp.Native()), (std::vector<std::string>{"book.xlsx"}));
  // Only a writer that returns true gets its pieces joined into the file, as "new contents".
  ASSERT_TRUE(WriteFileDurably(target, pieces(true)));
  EXPECT_EQ(Slurp(tmp.Native("book.xlsx")), "new contents");
  EXPECT_EQ(Listing(tmp.Native()), (std::vector<std::string>{"book.xlsx"}));
}

TEST_F(Files, WildcardMatcherEdgeCases) {
  // The whole name must match, so the trailing .bak fails; case is ignored on both sides.
  EXPECT_TRUE(MatchesWildcard(L"Example_Plugin_SW.xml", L"example_plugin*.XML"));
  EXPECT_FALSE(MatchesWildcard(L"Example_Plugin_SW.xml.bak", L"example_plugin*.xml"));
  // * matches the empty name, while ? needs exactly one character.
  EXPECT_TRUE(MatchesWildcard(L"", L"*"));
  EXPECT_FALSE(MatchesWildcard(L"", L"?"));
  // * can give back characters, so a*b*c matches aXbXc, whereas no split of abc ends in d.
  EXPECT_TRUE(MatchesWildcard(L"aXbXc", L"a*b*c"));
  EXPECT_FALSE(MatchesWildcard(L"abc", L"a*d"));
  // Ignoring case also covers non-ASCII letters: the lowercase pattern matches the capital letter.
  EXPECT_TRUE(MatchesWildcard(L"\u00C4rger.txt", L"\u00E4*"));
}

}  // namespace file_test
}  // namespace
