/*
 * Tests of the process log object. Each case registers the writer library and fixes the clock and
 * locale, then checks the bytes the writer leaves in the test's bin/Log folder. The cases cover
 * the line format of each member, switching through the dispatch interface, the exact "ON" rule
 * read once per object, lines lost quietly without a writer or a folder, joining pieces only when
 * logging is on, and one object under simultaneous first calls. ResetLogForTesting between steps
 * makes a changed VIX_OFFICE_LOG take effect, because the constructor alone reads it.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "Lanternplug/testsupport/CommonTest.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/OleAuto/Locale.h"
#include "Platform/OleAuto/Now.h"

namespace {
namespace log_test {

class Logging : public CommonTest {
 protected:
  // bin/Log is made first so that the writer has a folder; the fixed clock and locale fix the date
  // and time text that every expected line ends with.
  void SetUp() override {
    CommonTest::SetUp();
    ASSERT_TRUE(EnsureDirectory(Path(L"bin/Log")));
    SetTestClock(39146.5882986111);  // 5 March 2007, 14:07:09
    SetUserLocale(LCID_EN_US);
  }
  void TearDown() override {
    // Unregisters only when this case's registration is still in place; a case that unregistered
    // the writer itself clears registered_ so that this step is skipped.
    if (registered_) RegisterServerLibrary(VIXOFFICELOG_MODULE_PATH, false);
    SetTestClock(std::nullopt);
    ResetUserLocaleFromEnvironment();
    CommonTest::TearDown();
  }
  void InstallWriter() {
    ASSERT_EQ(RegisterServerLibrary(VIXOFFICELOG_MODULE_PATH, true), S_OK);
    registered_ = true;
  }
  // The file is read as raw bytes, so the expected texts hold the writer's "\r\n" endings and the
  // prefix it adds for each member.
  std::string LogFile() { return Slurp(dir_.Native("bin/Log/VIXOfficeLog.txt")); }
  bool registered_ = false;
};

TEST_F(Logging, LinesGoToTheWriterWhenTheSettingIsOn) {
  InstallWriter();
  SetEnvironmentVariable(L"VIX_OFFICE_LOG", L"ON");
  CVixOfficeLog& log = TheLog();
  EXPECT_TRUE(log.bLogFile());
  EXPECT_EQ(CVixOfficeLog::LogFilePath(), LibraryFolder() + L"\\Log\\VIXOfficeLog.txt");
  log.In(L"VixOfficeAddin:mConnections: Register");
  log.CallSub(L"VixOfficeAddin:mConnections: Call: mobjVixOffice.IConnect");
  log.Err(L"VixOfficeAddin:mConnections: Register errHandler: failed");
  log.Out(L"VixOfficeAddin:mConnections: Register");
  // Write sends only the text and the date and time suffix; the prefixes come from the member
  // called: "+" for In, three spaces for CallSub, three spaces and "***" for Err, "-" for Out.
  EXPECT_EQ(LogFile(),
            "+VixOfficeAddin:mConnections: Register\t Date:3/5/2007; Time:2:07 PM\r\n"
            "   VixOfficeAddin:mConnections: Call: mobjVixOffice.IConnect\t Date:3/5/2007; Time:2:07 PM\r\n"
            "   ***VixOfficeAddin:mConnections: Register errHandler: failed\t Date:3/5/2007; Time:2:07 PM\r\n"
            "-VixOfficeAddin:mConnections: Register\t Date:3/5/2007; Time:2:07 PM\r\n");
  // The same object by name, under either interface id; switched off, nothing more is written.
  ComPtr<IDispatch> disp(static_cast<IDispatch*>(&log));
  ComPtr<IDispatch> host;
  // The host's interface id is answered by QueryExtraInterface with the same object, so the get
  // and put below change the log that the C++ calls use.
  ASSERT_EQ(disp->QueryInterface(IID_CVixOfficeLogHost, reinterpret_cast<void**>(host.put())), S_OK);
  _variant_t on;
  ASSERT_EQ(DispatchInvoke(host, L"bLogFile", DISPATCH_PROPERTYGET, {}, &on), S_OK);
  EXPECT_EQ(on.vt, VT_BOOL);
  EXPECT_EQ(on.boolVal, VARIANT_TRUE);
  // put_bLogFile clears logging_, so WriteToLogIn then returns S_OK without calling In.
  ASSERT_EQ(DispatchInvoke(host, L"bLogFile", DISPATCH_PROPERTYPUT, {_variant_t(false)}, nullptr), S_OK);
  ASSERT_EQ(DispatchInvoke(host, L"WriteToLogIn", DISPATCH_METHOD, {_variant_t(L"not written")}, nullptr), S_OK);
  EXPECT_EQ(LogFile().find("not written"), std::string::npos);
  // The short date and time follow the user's locale.
  ResetLogForTesting();
  // The file still holds the lines above, so the check searches for the new line rather than
  // comparing the whole file.
  SetUserLocale(LCID_DE_DE);
  TheLog().CallSub(L"x");
  EXPECT_NE(LogFile().find("x\t Date:05.03.2007; Time:14:07\r\n"), std::string::npos);
}

TEST_F(Logging, OnlyExactlyOnSwitchesItOnAndFailuresAreSwallowed) {
  InstallWriter();
  // Each value differs from "ON" in case, a trailing space or content, so the constructor's exact
  // comparison fails and In must write nothing.
  for (const wchar_t* setting : {L"on", L"On", L"ON ", L"1"}) {
    ResetLogForTesting();
    SetEnvironmentVariable(L"VIX_OFFICE_LOG", setting);
    EXPECT_FALSE(TheLog().bLogFile()) << WideToUtf8(setting);
    TheLog().In(L"x");
  }
  EXPECT_FALSE(FileExists(Path(L"bin/Log/VIXOfficeLog.txt")));
  // The setting is read once, when the log object is made.
  SetEnvironmentVariable(L"VIX_OFFICE_LOG", L"ON");
  // No reset here: the object made with "1" is kept, so the new value is never read.
  EXPECT_FALSE(TheLog().bLogFile());

  // On, but the writer is not installed: every call returns normally.
  RegisterServerLibrary(VIXOFFICELOG_MODULE_PATH, false);
  registered_ = false;
  // With the class unregistered, CLSIDFromProgID or CoCreateInstance fails and writer_ stays empty
  // while logging_ is true, so Write returns at its first test.
  ResetLogForTesting();
  EXPECT_TRUE(TheLog().bLogFile());
  TheLog().In(L"lost");
  TheLog().Out(L"lost");
  EXPECT_FALSE(FileExists(Path(L"bin/Log/VIXOfficeLog.txt")));
  // Installed, with the log folder missing: lost as well, and nothing is left on the thread.
  InstallWriter();
  ResetLogForTesting();
  ASSERT_TRUE(RemoveDirectory(Path(L"bin/Log")));
  TheLog().In(L"lost too");
  IErrorInfo* info = nullptr;
  // The constructor and Write both clear the thread's error object on their failure paths, so
  // GetErrorInfo finds none and returns S_FALSE.
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
}

// A piece of a line that counts how often it is turned into text.
struct CountedPiece {
  std::wstring text;
  mutable int conversions = 0;
  // Each conversion to a view is counted, so a test can tell whether Line built the views; Line
  // builds them only after its logging_ test.
  operator std::wstring_view() const {
    ++conversions;
    return text;
  }
};

TEST_F(Logging, ALineIsJoinedFromItsPiecesOnlyWhenLoggingIsOn) {
  InstallWriter();
  // "OFF" is not exactly "ON", so every call below stops in Line before any piece is converted.
  SetEnvironmentVariable(L"VIX_OFFICE_LOG", L"OFF");
  CountedPiece piece{L"Register"};
  const std::wstring module = L"mConnections: ";
  TheLog().In(L"VixOfficeAddin:", module, piece);
  TheLog().CallSub(piece);
  TheLog().Out(std::wstring_view(L"VixOfficeAddin:"), piece);
  TheLog().Err(piece, L" errHandler: ", module);
  EXPECT_EQ(piece.conversions, 0);
  EXPECT_FALSE(FileExists(Path(L"bin/Log/VIXOfficeLog.txt")));

  ResetLogForTesting();
  SetEnvironmentVariable(L"VIX_OFFICE_LOG", L"ON");
  TheLog().In(L"VixOfficeAddin:", module, piece);
  TheLog().CallSub(L"VixOfficeAddin:", module, L"Call: ", std::wstring_view(L"mobjVixOffice.IConnect"));
  // The empty literal adds nothing, so " errHandler: " is followed directly by the module text.
  TheLog().Err(piece, L" errHandler: ", L"", module);
  // Two conversions: one for the In call and one for this Err call; the CallSub call above does
  // not use piece.
  EXPECT_EQ(piece.conversions, 2);
  EXPECT_EQ(LogFile(),
            "+VixOfficeAddin:mConnections: Register\t Date:3/5/2007; Time:2:07 PM\r\n"
            "   VixOfficeAddin:mConnections: Call: mobjVixOffice.IConnect\t Date:3/5/2007; Time:2:07 PM\r\n"
            "   ***Register errHandler: mConnections: \t Date:3/5/2007; Time:2:07 PM\r\n");
}

TEST_F(Logging, FirstCallsFromSeveralThreadsAtOnceReachOneObject) {
  // The writer is not installed and logging is off; this case compares only object addresses.
  SetEnvironmentVariable(L"VIX_OFFICE_LOG", L"OFF");
  for (int round = 0; round < 20; ++round) {
    ResetLogForTesting();
    constexpr int kThreads = 8;
    std::atomic<int> waiting{kThreads};
    std::vector<CVixOfficeLog*> reached(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // All start together, so that the first calls meet while no object is made yet.
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        reached[t] = &TheLog();
      });
    }
    for (std::thread& t : threads) t.join();
    // Every thread and a later call must get the one object that TheLog made under its lock.
    for (CVixOfficeLog* log : reached) EXPECT_EQ(log, reached.front()) << "round " << round;
    EXPECT_EQ(&TheLog(), reached.front());
  }
}

}  // namespace log_test
}  // namespace
