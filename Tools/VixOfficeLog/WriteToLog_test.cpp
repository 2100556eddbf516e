#include "Tools/VixOfficeLog/WriteToLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Locale.h"
#include "Platform/OleAuto/Now.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/FileFaults.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/testsupport/TestFolder.h"
#include "Tools/VixOfficeLog/ClsLog.h"

namespace {
namespace write_to_log_test {

enum class Op { In, Call, Out, Err, Plain };

HRESULT WriteLine(ClsWriteToLog& w, Op op, const std::wstring& path, const wchar_t* text) {
  _bstr_t p(path), t(text);
  switch (op) {
    case Op::In: return w.IWriteToLogIn(p, t);
    case Op::Call: return w.IWriteToLogCallSub(p, t);
    case Op::Out: return w.IWriteToLogOut(p, t);
    case Op::Err: return w.IWriteToLogErr(p, t);
    case Op::Plain: return w.WriteToLog(p, t);
  }
  return E_FAIL;
}

struct Step {
  Op op;
  const wchar_t* text;
};

TEST(WriteToLog, EachKindOfLineAndTheIndentationItLeaves) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string bytes;
  };
  const Case cases[] = {
      {"entry, call, exit", {{Op::In, L"a"}, {Op::Call, L"b"}, {Op::Out, L"c"}}, "+a\r\n   b\r\n-c\r\n"},
      {"nested", {{Op::In, L"a"}, {Op::In, L"b"}, {Op::Out, L"b"}, {Op::Out, L"a"}}, "+a\r\n   +b\r\n   -b\r\n-a\r\n"},
      {"exit and error at depth 0 stay at 0", {{Op::Out, L"x"}, {Op::Err, L"y"}, {Op::In, L"z"}, {Op::Call, L"w"}},
       "-x\r\n***y\r\n+z\r\n   w\r\n"},
      {"an error is written where it happens, then lowers the depth",
       {{Op::In, L"a"}, {Op::In, L"b"}, {Op::Err, L"failed"}, {Op::Call, L"c"}}, "+a\r\n   +b\r\n      ***failed\r\n   c\r\n"},
      {"WriteToLog is an entry line", {{Op::Plain, L"p"}, {Op::Call, L"q"}}, "+p\r\n   q\r\n"},
      {"the ANSI code page", {{Op::Call, L"\u00e4\u20ac\u65e5"}}, "\xE4\x80?\r\n"},
      {"the text as passed", {{Op::Call, L"msg\t Date:1/2/2007; Time:3:04 PM"}}, "msg\t Date:1/2/2007; Time:3:04 PM\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder dir;
    ComPtr<ClsWriteToLog> writer = CreateInstance<ClsWriteToLog>();
    std::wstring log = dir.Wide(L"VIXOfficeLog.txt");
    for (const Step& s : c.steps) ASSERT_EQ(WriteLine(*writer, s.op, log, s.text), S_OK);
    EXPECT_EQ(Slurp(dir.Native("VIXOfficeLog.txt")), c.bytes);
  }
}

TEST(WriteToLog, AnEntryLineThatReachesOneMebibyteRollsTheFileOver) {
  struct Case {
    const char* name;
    const char* backup;
    std::size_t before;  // the file's size before the entry line "+x\r\n" (4 bytes)
    bool rolls;
  };
  const Case cases[] = {
      {"VIXOfficeLog.txt", "VIXOfficeLog.bak", 1048571, false},  // leaves 1,048,575 bytes
      {"VIXOfficeLog.txt", "VIXOfficeLog.bak", 1048572, true},   // leaves 1,048,576 bytes
      {"trace.log", "trace.bak", 2000000, true},
      {"trace.text", "trace.tbak", 1048572, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    std::wstring log = dir.Wide(Utf8ToWide(c.name));
    ASSERT_TRUE(WriteFileBytes(log, std::string(c.before, 'o')));
    ASSERT_TRUE(WriteFileBytes(dir.Wide(Utf8ToWide(c.backup)), "older backup"));
    ComPtr<ClsWriteToLog> writer = CreateInstance<ClsWriteToLog>();
    ASSERT_EQ(WriteLine(*writer, Op::In, log, L"x"), S_OK);
    if (c.rolls) {
      EXPECT_FALSE(FileExists(log));
      EXPECT_EQ(GetFileSize64(dir.Wide(Utf8ToWide(c.backup))), c.before + 4);
      ASSERT_EQ(WriteLine(*writer, Op::Call, log, L"y"), S_OK);  // a new file, still indented
      EXPECT_EQ(Slurp(dir.Native(c.name)), "   y\r\n");
    } else {
      EXPECT_EQ(GetFileSize64(log), c.before + 4);
      EXPECT_EQ(Slurp(dir.Native(c.backup)), "older backup");
    }
  }
  // Only entry lines roll over, however large the file grows.
  TestFolder dir;
  std::wstring log = dir.Wide(L"big.txt");
  ASSERT_TRUE(WriteFileBytes(log, std::string(2000000, 'o')));
  ComPtr<ClsWriteToLog> writer = CreateInstance<ClsWriteToLog>();
  for (Op op : {Op::Call, Op::Out, Op::Err, Op::Plain}) ASSERT_EQ(WriteLine(*writer, op, log, L"z"), S_OK);
  EXPECT_TRUE(FileExists(log));
  EXPECT_FALSE(PathFileExists(dir.Wide(L"big.bak")));
}

// A log whose name already ends in "bak" is its own backup name: deleting "the older backup" would
// delete the log itself. Such a log is not rolled over; it keeps every line.
TEST(WriteToLog, ALogNamedLikeItsBackupKeepsItsLines) {
  for (const char* name : {"trace.bak", "TRACE.BAK"}) {
    SCOPED_TRACE(name);
    TestFolder dir;
    std::wstring log = dir.Wide(Utf8ToWide(name));
    ASSERT_TRUE(WriteFileBytes(log, std::string(1048572, 'o')));
    ComPtr<ClsWriteToLog> writer = CreateInstance<ClsWriteToLog>();
    EXPECT_EQ(WriteLine(*writer, Op::In, log, L"x"), S_OK);
    EXPECT_EQ(GetFileSize64(log), 1048572u + 4);
    EXPECT_EQ(writer->Indent(), L"   ");
    ASSERT_EQ(WriteLine(*writer, Op::Out, log, L"y"), S_OK);
    EXPECT_EQ(GetFileSize64(log), 1048572u + 4 + 4);
  }
}

TEST(WriteToLog, FailuresReachTheCallerAndLeaveTheIndentation) {
  TestFolder dir;
  ComPtr<ClsWriteToLog> writer = CreateInstance<ClsWriteToLog>();
  ASSERT_EQ(WriteLine(*writer, Op::In, dir.Wide(L"log.txt"), L"a"), S_OK);
  std::wstring missing = dir.Wide(L"no folder/log.txt");
  EXPECT_NE(WriteLine(*writer, Op::Out, missing, L"b"), S_OK);
  EXPECT_EQ(TakeErrorDescription().find(L"no folder/log.txt") != std::wstring::npos, true);
  EXPECT_FALSE(PathFileExists(dir.Wide(L"no folder")));
  EXPECT_EQ(writer->Indent(), L"   ");  // the exit line that could not be written took nothing back
  // A roll-over that cannot be made: the line is written, the depth does not grow.
  std::wstring log = dir.Wide(L"ro.txt");
  ASSERT_TRUE(WriteFileBytes(log, std::string(1048576, 'o')));
  ASSERT_TRUE(WriteFileBytes(dir.Wide(L"ro.bak"), "x"));
  ASSERT_TRUE(SetFileAttributes(dir.Wide(L"ro.bak"), FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(WriteLine(*writer, Op::In, log, L"c"), S_OK);
  EXPECT_EQ(GetFileSize64(log), 1048576u + 3 + 4);
  EXPECT_EQ(writer->Indent(), L"   ");
}

// A roll-over whose move fails keeps both files whole: the log with its lines, the older backup copy
// with its own.
TEST(WriteToLog, ARollOverThatCannotMoveTheLogKeepsTheOlderBackup) {
  TestFolder dir;
  std::wstring log = dir.Wide(L"held.txt");
  ASSERT_TRUE(WriteFileBytes(log, std::string(1048576, 'o')));
  ASSERT_TRUE(WriteFileBytes(dir.Wide(L"held.bak"), "older backup"));
  File holder;  // open without FILE_SHARE_DELETE: the log cannot be moved
  ASSERT_TRUE(holder.Open(log, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  ComPtr<ClsWriteToLog> writer = CreateInstance<ClsWriteToLog>();
  EXPECT_NE(WriteLine(*writer, Op::In, log, L"c"), S_OK);
  EXPECT_NE(TakeErrorDescription().find(L"held.txt"), std::wstring::npos);
  holder.Close();
  EXPECT_EQ(GetFileSize64(log), 1048576u + 4);
  EXPECT_EQ(Slurp(dir.Native("held.bak")), "older backup");
}

// Two writers (threads here, each with a file handle of its own, as writers of other processes
// have) append to the same file at the same time: every line of each arrives whole, none written
// over another. Two writers that meet between placing and writing a line are a matter of timing: this
// catches a writer that places its lines itself on most runs; the platform's files test holds the
// append-only access to its rule on every run.
TEST(WriteToLog, WritersAtTheSameTimeLoseNoLine) {
  TestFolder dir;
  const std::wstring log = dir.Wide(L"VIXOfficeLog.txt");
  constexpr int kLines = 2000;
  const std::wstring texts[] = {L"VixOfficeAddin:dsrWord: a line of the first writer",
                                L"VixOffice:CMain the second writer's line"};
  std::vector<std::thread> writers;
  for (const std::wstring& text : texts) {
    writers.emplace_back([&log, &text] {
      ComPtr<ClsWriteToLog> writer = CreateInstance<ClsWriteToLog>();
      _bstr_t p(log.c_str()), t(text.c_str());
      for (int i = 0; i < kLines; ++i) ASSERT_EQ(writer->IWriteToLogCallSub(p, t), S_OK);
    });
  }
  for (std::thread& t : writers) t.join();
  std::string all = Slurp(dir.Native("VIXOfficeLog.txt"));
  for (const std::wstring& text : texts) {
    const std::string line = WideToUtf8(text) + "\r\n";
    std::size_t count = 0;
    for (std::size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + line.size())) ++count;
    EXPECT_EQ(count, static_cast<std::size_t>(kLines)) << WideToUtf8(text);
  }
  EXPECT_EQ(all.size(), kLines * (texts[0].size() + texts[1].size() + 4));
}

TEST(WriteToLog, IsCreatableByItsProgIdOnceRegistered) {
  TestFolder dir;
  std::filesystem::create_directories(dir.Native("registry"));
  SetRegistryFolder(dir.Native("registry"));
  ASSERT_EQ(RegisterServerLibrary(VIXOFFICELOG_MODULE_PATH, true), S_OK);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(L"VixOfficeLog.WriteToLog", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_clsWriteToLog);
  ComPtr<IDispatch> writer;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(writer.put())), S_OK);
  std::wstring log = dir.Wide(L"VIXOfficeLog.txt");
  EXPECT_EQ(DispatchInvoke(writer, L"IWriteToLogIn", DISPATCH_METHOD, {_variant_t(log.c_str()), _variant_t(L"in")}, nullptr), S_OK);
  EXPECT_EQ(DispatchInvoke(writer, L"IWriteToLogOut", DISPATCH_METHOD, {_variant_t(log.c_str()), _variant_t(L"out")}, nullptr), S_OK);
  EXPECT_EQ(Slurp(dir.Native("VIXOfficeLog.txt")), "+in\r\n-out\r\n");
  writer = nullptr;
  EXPECT_EQ(RegisterServerLibrary(VIXOFFICELOG_MODULE_PATH, false), S_OK);
  EXPECT_NE(CLSIDFromProgID(L"VixOfficeLog.WriteToLog", &clsid), S_OK);
  SetRegistryFolder("");
}

// The Office log class calls the writer by name with the Windows path of the log: every kind of line
// lands in the file on the mapped drive; a folder that does not exist fails the call by name,
// writes nothing and leaves the depth.
TEST(WriteToLog, EveryLineCalledByNameWithAWindowsPath) {
  TestFolder dir;
  std::filesystem::create_directories(dir.Native("Logs"));
  SetDriveFolder(L'C', dir.Wide());
  ComPtr<ClsWriteToLog> object = CreateInstance<ClsWriteToLog>();
  ComPtr<IDispatch> writer;
  ASSERT_EQ(object->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(writer.put())), S_OK);
  const _variant_t log(L"C:\\Logs\\VIXOfficeLog.txt");
  const _variant_t missing(L"C:\\NoSuchFolder\\VIXOfficeLog.txt");
  struct Call {
    const wchar_t* member;
    const _variant_t* path;
    const wchar_t* text;
    bool fails;
  };
  const Call calls[] = {
      {L"IWriteToLogIn", &log, L"outer", false},    {L"IWriteToLogCallSub", &log, L"call", false},
      {L"IWriteToLogIn", &missing, L"lost", true},  {L"IWriteToLogErr", &log, L"failed", false},
      {L"WriteToLog", &log, L"plain", false},       {L"IWriteToLogOut", &missing, L"lost", true},
      {L"IWriteToLogOut", &log, L"plain done", false}, {L"IWriteToLogOut", &log, L"outer done", false},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(WideToUtf8(c.member));
    DispatchFailure failure;
    HRESULT hr = DispatchInvoke(writer.get(), c.member, DISPATCH_METHOD, {*c.path, _variant_t(c.text)}, nullptr, &failure);
    EXPECT_EQ(FAILED(hr), c.fails);
    if (c.fails) {
      EXPECT_NE(failure.description.find(L"NoSuchFolder"), std::wstring::npos);
    }
  }
  EXPECT_EQ(Slurp(dir.Native("Logs/VIXOfficeLog.txt")),
            "+outer\r\n   call\r\n   ***failed\r\n+plain\r\n-plain done\r\n-outer done\r\n");
  EXPECT_FALSE(PathFileExists(dir.Wide(L"NoSuchFolder")));
  EXPECT_EQ(object->Indent(), L"");
  SetDriveFolder(L'C', std::nullopt);
}

// The registry file cannot be written part-way through the registration: what was written before
// is taken back.
TEST(WriteToLog, ARegistrationThatFailsPartWayLeavesNothingRegistered) {
  TestFolder dir;
  std::filesystem::create_directories(dir.Native("registry"));
  SetRegistryFolder(dir.Native("registry"));
  FailFileOperationAfter(FileOperation::Write, 2, EIO);
  EXPECT_TRUE(FAILED(RegisterServerLibrary(VIXOFFICELOG_MODULE_PATH, true)));
  ClearFileFaults();
  CLSID clsid{};
  EXPECT_NE(CLSIDFromProgID(L"VixOfficeLog.WriteToLog", &clsid), S_OK);
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(CLSID_clsWriteToLog)));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"VixOfficeLog.WriteToLog"));
  SetRegistryFolder("");
}

TEST(ConverterLog, LogsOnlyWhenTheSettingIsExactlyOn) {
  TestFolder dir;
  ClsLog::SetLogFolder(dir.Wide() + L"/");
  SetTestClock(39146.5882986111);  // 5 March 2007, 14:07:09
  SetUserLocale(LCID_EN_US);
  for (const wchar_t* setting : {L"on", L"On", L" ON", L""}) {
    SetEnvironmentVariable(L"VIX_OFFICE_LOG", setting);
    ClsLog log;
    EXPECT_FALSE(log.bLogFile()) << WideToUtf8(setting);
    log.WriteToLogIn(L"x");
  }
  EXPECT_FALSE(PathFileExists(dir.Wide(L"VIXOfficeLog.txt")));
  SetEnvironmentVariable(L"VIX_OFFICE_LOG", L"ON");
  {
    ClsLog log;
    EXPECT_TRUE(log.bLogFile());
    log.WriteToLogIn(L"VixOfficeAddin:Templatron: Main");
    log.WriteToLogCallSub(L"VixOfficeAddin:Templatron: Call: Convert");
    log.WriteToLogOut(L"VixOfficeAddin:Templatron: Main");
  }
  EXPECT_EQ(Slurp(dir.Native("VIXOfficeLog.txt")),
            "+VixOfficeAddin:Templatron: Main\t Date:3/5/2007; Time:2:07:09 PM\r\n"
            "   VixOfficeAddin:Templatron: Call: Convert\t Date:3/5/2007; Time:2:07:09 PM\r\n"
            "-VixOfficeAddin:Templatron: Main\t Date:3/5/2007; Time:2:07:09 PM\r\n");
  // A folder that does not exist loses the lines quietly.
  ClsLog::SetLogFolder(dir.Wide() + L"/missing/");
  {
    ClsLog log;
    log.WriteToLogIn(L"lost");
  }
  SetEnvironmentVariable(L"VIX_OFFICE_LOG", std::nullopt);
  SetTestClock(std::nullopt);
  ResetUserLocaleFromEnvironment();
  ClsLog::SetLogFolder(L"");
}

}  // namespace write_to_log_test
}  // namespace
