// "Scripting.FileSystemObject": what the suite asks of it, and the runtime's error numbers.
#include "Platform/Win/File.h"
#include "testsupport/OfficeTest.h"

namespace {
namespace scripting_test {

using namespace officetest;

// Each test gets its own object in SetUp, created by ProgID only after the base fixture's SetUp
// has run.
class Scripting : public OfficeTest {
 protected:
  void SetUp() override {
    OfficeTest::SetUp();
    fso_ = Create(L"Scripting.FileSystemObject");
  }
  ComPtr<IDispatch> fso_;
};

// Files are made directly on disk and then checked through the object: its queries first, then the
// failure codes, then copy, move and delete.
TEST_F(Scripting, FoldersAndFilesAsTheFileSystemReportsThem) {
  ASSERT_TRUE(EnsureDirectory(Path(L"Profile/OXAPLM")));
  ASSERT_TRUE(WriteFileBytes(Path(L"Profile/OXAPLM/a.txt"), "12345"));
  // The folder's path as the file system spells it, whatever case it was asked with.
  EXPECT_EQ(Text(Get(Obj(Call(fso_, L"GetFolder", {Path(L"PROFILE\\oxaplm\\").c_str()})), L"Path")),
            ResolvePath(Path(L"Profile/OXAPLM")));
  EXPECT_TRUE(Bool(Call(fso_, L"FolderExists", {Path(L"Profile").c_str()})));
  EXPECT_TRUE(Bool(Call(fso_, L"FileExists", {Path(L"Profile/OXAPLM/a.txt").c_str()})));
  // FileExists is false for a folder even though the path exists, so the file and folder checks
  // stay apart.
  EXPECT_FALSE(Bool(Call(fso_, L"FileExists", {Path(L"Profile").c_str()})));
  // Size is the byte count of what was written: "12345" is 5 bytes.
  EXPECT_EQ(Long(Get(Obj(Call(fso_, L"GetFile", {Path(L"Profile/OXAPLM/a.txt").c_str()})), L"Size")), 5);
  struct Parent {
    const wchar_t* path;
    const wchar_t* parent;
  } parents[] = {{L"C:\\a\\b.txt", L"C:\\a"}, {L"C:\\a\\", L"C:\\"}, {L"C:\\", L""}, {L"name", L""}, {L"/x/y", L"/x"}};
  for (const Parent& p : parents) EXPECT_EQ(Text(Call(fso_, L"GetParentFolderName", {p.path})), p.parent) << Narrow(p.path);

  struct Failure {
    const wchar_t* member;
    std::wstring arg;
    HRESULT hr;
  } failures[] = {
      {L"GetFolder", Path(L"Nowhere"), static_cast<HRESULT>(0x800A004C)},
      {L"GetFile", Path(L"none.txt"), static_cast<HRESULT>(0x800A0035)},
      {L"DeleteFile", Path(L"none.txt"), static_cast<HRESULT>(0x800A0035)},
      {L"CreateFolder", Path(L"Profile"), static_cast<HRESULT>(0x800A003A)},
      {L"CreateFolder", Path(L"No/Parent"), static_cast<HRESULT>(0x800A004C)},
  };
  // Try returns the call's HRESULT rather than failing the test. GetFile and DeleteFile share a
  // code for a missing file. CreateFolder reports an existing folder and a missing parent
  // differently, and the missing parent shares its code with GetFolder on a missing folder.
  for (const Failure& f : failures)
    EXPECT_EQ(Try(fso_, f.member, DISPATCH_METHOD, {f.arg.c_str()}), f.hr) << Narrow(f.member) << " " << Narrow(f.arg);

  // The trailing true lets the copy overwrite; here it makes "Copy" from the profile folder,
  // contents included.
  Call(fso_, L"CopyFolder", {Path(L"Profile/OXAPLM").c_str(), Path(L"Copy").c_str(), true});
  EXPECT_TRUE(FileExists(Path(L"Copy/a.txt")));
  // MoveFile does not overwrite: moving onto an existing file fails with the same code as
  // CreateFolder on an existing folder.
  EXPECT_EQ(Try(fso_, L"MoveFile", DISPATCH_METHOD, {Path(L"Copy/a.txt").c_str(), Path(L"Profile/OXAPLM/a.txt").c_str()}),
            static_cast<HRESULT>(0x800A003A));
  Call(fso_, L"MoveFile", {Path(L"Copy/a.txt").c_str(), Path(L"Copy/b.bak").c_str()});
  EXPECT_TRUE(FileExists(Path(L"Copy/b.bak")));
  // A read-only file is refused by DeleteFile unless the second argument is true.
  ASSERT_TRUE(SetFileAttributes(Path(L"Copy/b.bak"), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Try(fso_, L"DeleteFile", DISPATCH_METHOD, {Path(L"Copy/b.bak").c_str()}), static_cast<HRESULT>(0x800A0046));
  Call(fso_, L"DeleteFile", {Path(L"Copy/b.bak").c_str(), true});
  EXPECT_FALSE(FileExists(Path(L"Copy/b.bak")));
}

// Two separate opens append to one file. The expected bytes show "ä" written as the single byte E4
// and each WriteLine ending in CR LF.
TEST_F(Scripting, TextStreamsAppendInTheAnsiCodePageWithCarriageReturns) {
  std::wstring log = Path(L"log.txt");
  for (int i = 0; i < 2; ++i) {
    ComPtr<IDispatch> stream = Obj(Call(fso_, L"OpenTextFile", {log.c_str(), 8L, true, 0L}));
    Call(stream, L"WriteLine", {i == 0 ? L"+first \u00e4" : L"   second"});
    Call(stream, L"Close");
  }
  // If the first line had been overwritten, only "   second" would remain. The exact bytes prove
  // both that the second open appended and that the encoding was ANSI.
  EXPECT_EQ(ReadBytes(Narrow(log)), "+first \xE4\r\n   second\r\n");
  ComPtr<IDispatch> reader = Obj(Call(fso_, L"OpenTextFile", {log.c_str(), 1L}));
  EXPECT_EQ(Text(Call(reader, L"ReadLine")), L"+first \u00e4");
  // After one ReadLine the stream is not yet at its end. ReadAll then returns the rest, trailing
  // CR LF included.
  EXPECT_FALSE(Bool(Get(reader, L"AtEndOfStream")));
  EXPECT_EQ(Text(Call(reader, L"ReadAll")), L"   second\r\n");
  // At the end of the stream ReadLine fails. A stream opened with 1L refuses WriteLine.
  EXPECT_NE(Try(reader, L"ReadLine", DISPATCH_METHOD, {}), S_OK);
  EXPECT_NE(Try(reader, L"WriteLine", DISPATCH_METHOD, {L"x"}), S_OK);
  Call(reader, L"Close");
  // A file in a folder that does not exist is not made; one that is missing is made only on request.
  EXPECT_EQ(Try(fso_, L"OpenTextFile", DISPATCH_METHOD, {Path(L"none/log.txt").c_str(), 8L, true, 0L}),
            static_cast<HRESULT>(0x800A004C));
  EXPECT_EQ(Try(fso_, L"OpenTextFile", DISPATCH_METHOD, {Path(L"new.txt").c_str(), 8L, false, 0L}),
            static_cast<HRESULT>(0x800A0035));
  // Once the log is read-only, opening it again with the same arguments that appended before is
  // refused.
  ASSERT_TRUE(SetFileAttributes(log, FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Try(fso_, L"OpenTextFile", DISPATCH_METHOD, {log.c_str(), 8L, true, 0L}), static_cast<HRESULT>(0x800A0046));
}

// Turning the runtime off leaves the ProgID resolvable, but creation then reports
// REGDB_E_CLASSNOTREG. Turning it back on must let creation succeed again.
TEST_F(Scripting, AMissingRuntimeCannotBeCreated) {
  office::SetScriptingRuntimeAvailable(false);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(L"Scripting.FileSystemObject", &clsid), S_OK);
  ComPtr<IDispatch> none;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(none.put())),
            REGDB_E_CLASSNOTREG);
  office::SetScriptingRuntimeAvailable(true);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(none.put())), S_OK);
}

}  // namespace scripting_test
}  // namespace
