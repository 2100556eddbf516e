// The connection component: its settings file, login per application id, the connect dialog's
// outcome, disconnecting, and the details tables the suite reads.
#include "Platform/Outside/Connect.h"

#include <cstdlib>
#include <fstream>

#include "Platform/OleAuto/Wrappers.h"
#include "Platform/Outside/testsupport/StandinTestSupport.h"
#include "Platform/Win/Env.h"

namespace outside::testing {
namespace {
namespace connect_test {

// Short names for the two invocation kinds the calls below use.
constexpr WORD M = DISPATCH_METHOD;
constexpr WORD GET = DISPATCH_PROPERTYGET;

using Rows = std::vector<std::vector<std::wstring>>;

void WriteFile(const std::string& path, const std::string& text) {
  // Binary mode writes the text byte for byte, so "\n" stays LF and the parser's line handling is
  // what gets tested.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// ---- the settings text ----

TEST(ConnectSettingsText, ReadsEverySetting) {
  ConnectSettings s;
  std::wstring error;
  // The text exercises every feature at once: a BOM before a comment, a CRLF line trimmed to
  // "open", a blank line, a ';' comment, "Refuse" in mixed case, and rows listed in file order.
  ASSERT_TRUE(ParseConnectSettings(L"\xFEFF# client settings\n"
                                   L"session = open\r\n"
                                   L"login = QK, ACAD\n"
                                   L"\n"
                                   L"; a comment\n"
                                   L"dialog = Refuse\n"
                                   L"info = <Session><Id>7</Id></Session>\n"
                                   L"config.ServerName = pdm.example.com\n"
                                   L"config.PortNumber = 9090\n"
                                   L"connection.USER_NAME = jdoe\n"
                                   L"connection.USER_TYPE = DESIGNER\n",
                                   &s, &error))
      << WideToUtf8(error);
  EXPECT_TRUE(s.sessionOpen);
  EXPECT_EQ(s.loggedIn, (std::vector<std::wstring>{L"QK", L"ACAD"}));
  EXPECT_EQ(s.dialog, ConnectOutcome::Refuse);
  // The value is split at the first '=' only, so everything after "info =" is kept whole.
  EXPECT_EQ(s.info, L"<Session><Id>7</Id></Session>");  // '=' inside the value is kept
  using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
  // Rows keep the order and the letter case they had in the text.
  EXPECT_EQ(s.configDetails, (Pairs{{L"ServerName", L"pdm.example.com"}, {L"PortNumber", L"9090"}}));
  EXPECT_EQ(s.connectionDetails, (Pairs{{L"USER_NAME", L"jdoe"}, {L"USER_TYPE", L"DESIGNER"}}));
}

TEST(ConnectSettingsText, MalformedTextSaysWhatAndWhereAndChangesNothing) {
  struct Case {
    std::wstring text;
    std::wstring error;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {L"session = open\nServerName localhost\n", L"line 2: 'key = value' expected"},
      {L"server = x\n", L"line 1: unknown setting 'server'"},
      {L"session = maybe\n", L"line 1: session must be 'open' or 'closed'"},
      {L"dialog = later\n", L"line 1: dialog must be 'accept', 'cancel' or 'refuse'"},
      {L"login = QK,,ACAD\n", L"line 1: an empty application id"},
      {L"info = a\ninfo = b\n", L"line 2: 'info' is given twice"},
      {L"= x\n", L"line 1: a key is missing"},
      {L"config. = x\n", L"line 1: a row name is missing"},
      // A port the clients cannot connect to is a bad line, whatever its row's letter case.
      {L"session = open\nconfig.PortNumber = abc\n",
       L"line 2: 'config.PortNumber' must be a whole number from 1 to 65535, not 'abc'"},
      {L"config.PortNumber = 0\n", L"line 1: 'config.PortNumber' must be a whole number from 1 to 65535, not '0'"},
      {L"config.PortNumber = 65536\n", L"line 1: 'config.PortNumber' must be a whole number from 1 to 65535, not '65536'"},
      {L"config.portnumber = -80\n", L"line 1: 'config.portnumber' must be a whole number from 1 to 65535, not '-80'"},
      {L"config.PortNumber = 80 80\n", L"line 1: 'config.PortNumber' must be a whole number from 1 to 65535, not '80 80'"},
      {L"config.PortNumber = 8080.0\n", L"line 1: 'config.PortNumber' must be a whole number from 1 to 65535, not '8080.0'"},
      {L"config.PortNumber =\n", L"line 1: 'config.PortNumber' must be a whole number from 1 to 65535, not ''"},
      {L"config.PortNumber = 99999999999999999999999\n",
       L"line 1: 'config.PortNumber' must be a whole number from 1 to 65535, not '99999999999999999999999'"},
      // A line with a NUL byte or another control character is shown whole, those escaped.
      {L"session = open\nServer\0Name localhost\x1B\n"s,
       L"line 2: 'key = value' expected, found 'Server\\x00Name localhost\\x1B'"},
      {L"config.PortNumber = 80\0\n"s, L"line 1: 'config.PortNumber' must be a whole number from 1 to 65535, not '80\\x00'"},
  };
  // Each case starts with a marker in `s.info`, so that any write to the output on failure shows
  // up.
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.text));
    ConnectSettings s;
    s.info = L"untouched";
    std::wstring error;
    EXPECT_FALSE(ParseConnectSettings(c.text, &s, &error));
    // `rfind(c.error, 0) == 0` checks that the message starts with the expected text.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << WideToUtf8(error);
    // A NUL in the text must come out escaped as "\x00" and never raw, or the message would be cut
    // short where it is printed.
    EXPECT_EQ(error.find(L'\0'), std::wstring::npos) << WideToUtf8(error);
    // Failure must leave the output untouched.
    EXPECT_EQ(s.info, L"untouched");
  }
}

TEST(ConnectSettingsText, APortFromOneTo65535Reads) {
  // "08080" is accepted for its value 8080, but the row keeps the text exactly as written.
  for (const wchar_t* port : {L"1", L"80", L"8080", L"65535", L"08080"}) {
    SCOPED_TRACE(WideToUtf8(port));
    ConnectSettings s;
    std::wstring error;
    ASSERT_TRUE(ParseConnectSettings(L"config.PortNumber = " + std::wstring(port) + L"\n", &s, &error))
        << WideToUtf8(error);
    EXPECT_EQ(s.configDetails, (std::vector<std::pair<std::wstring, std::wstring>>{{L"PortNumber", port}}));
  }
}

TEST(ConnectSettingsFile, TheSampleFileReads) {
  // The sample file's folder comes from the environment; the test fails at once without it.
  const char* dir = std::getenv("SUITE_TEST_DATA");
  ASSERT_NE(dir, nullptr);
  ConnectSettings s;
  std::wstring error;
  // The sample is expected to hold an open session, QK logged in, ServerName = localhost first
  // among the config rows, and four connection rows.
  ASSERT_TRUE(LoadConnectSettings(Utf8ToWide(dir) + L"/Connect.settings", &s, &error)) << WideToUtf8(error);
  EXPECT_TRUE(s.sessionOpen);
  EXPECT_EQ(s.loggedIn, std::vector<std::wstring>{L"QK"});
  EXPECT_EQ(s.configDetails.at(0), (std::pair<std::wstring, std::wstring>{L"ServerName", L"localhost"}));
  EXPECT_EQ(s.connectionDetails.size(), 4u);
}

TEST(ConnectSettingsFile, MissingFileIsAClearError) {
  // A fresh empty folder, so "none.settings" surely does not exist.
  TempFolder dir("connect-missing");
  std::wstring path = dir.wpath() + L"/none.settings";
  ConnectSettings s;
  std::wstring error;
  EXPECT_FALSE(LoadConnectSettings(path, &s, &error));
  // The message must name the path as well as the reason.
  EXPECT_NE(error.find(path), std::wstring::npos);
  EXPECT_NE(error.find(L"no such file"), std::wstring::npos);
}

// ---- the component ----

class ConnectComponent : public StandinTest {
 protected:
  void SetUp() override {
    // Points the application-data folder at an empty temporary folder and clears the variable.
    // Creation then finds no file and starts from an empty state.
    StandinTest::SetUp();
    SetSpecialFolder(CSIDL_APPDATA, appData_.wpath());
    ::unsetenv("PLATFORM_CONNECT_SETTINGS");
  }
  void TearDown() override {
    ::unsetenv("PLATFORM_CONNECT_SETTINGS");
    // Restores the default lookup of the application-data folder for later tests.
    SetSpecialFolder(CSIDL_APPDATA, std::nullopt);
  }

  static bool Flagged(IDispatch* c, const wchar_t* member, std::vector<_variant_t> args, WORD flags = M) {
    // Plain VARIANTs built from `args`, which still owns their contents and frees them on return.
    std::vector<VARIANT> plain(args.begin(), args.end());
    _variant_t result;
    EXPECT_EQ(DispatchInvoke(c, member, flags, std::span<const VARIANT>(plain), &result), S_OK) << WideToUtf8(member);
    EXPECT_EQ(result.vt, VT_BOOL) << WideToUtf8(member);
    // A result of the wrong type fails the expectation above and also reads as false.
    return result.vt == VT_BOOL && result.boolVal == VARIANT_TRUE;
  }
  // IsConnected is an indexed read, so it is invoked as a property get.
  static bool IsConnected(IDispatch* c, const wchar_t* id) { return Flagged(c, L"IsConnected", {Str(id)}, GET); }
  // Argument order: id, two fixed strings, user, a password, empty project, empty tag, flag 0.
  // With the project and tag empty, only USER_NAME can change.
  static bool Connect(IDispatch* c, const wchar_t* id, const wchar_t* user = L"") {
    return Flagged(c, L"Connect",
                   {Str(id), Str(L"ACAD"), Str(L"2024"), Str(user), Str(L"secret"), Str(L""), Str(L""), I2(0)});
  }
  static std::wstring Info(IDispatch* c, const wchar_t* id) {
    _variant_t info;
    // ConnectInfo always answers a string, "" when the id has no session.
    EXPECT_EQ(DispatchInvoke(c, L"ConnectInfo", M, {Str(id)}, &info), S_OK);
    EXPECT_EQ(info.vt, VT_BSTR);
    return info.vt == VT_BSTR ? BstrToWstring(info.bstrVal) : L"";
  }

  // Created for each test and handed to SetUp as the application-data folder.
  TempFolder appData_{"connect-appdata"};
};

TEST_F(ConnectComponent, AnswersEveryMemberTheSuiteCalls) {
  ComPtr<IDispatch> c = Create(kConnectProgId);
  ASSERT_TRUE(c);
  // One call of every member in a single order. The default state accepts the dialog, so Connect
  // logs QK in, and the closing Disconnect returns true because QK was connected.
  RunCalls(c.get(), kConnectProgId,
           {
               {L"ShowPreferences", DISPATCH_PROPERTYPUT, {I2(-1)}, VT_EMPTY, {}},
               {L"Connect", M,
                {Str(L"QK"), Str(L"ACAD"), Str(L"2024"), Str(L"jdoe"), Str(L"pw"), Str(L"P1"), Str(L"Main"), I2(-1)},
                VT_BOOL, Flag(true)},
               {L"IsConnected", GET, {Str(L"QK")}, VT_BOOL, Flag(true)},
               {L"ConnectInfo", M, {Str(L"QK")}, VT_BSTR, {}},
               {L"ConnectionDetails", GET, {}, VT_ARRAY | VT_BSTR, {}},
               {L"ConfigDetails", GET, {}, VT_ARRAY | VT_VARIANT, {}},
               {L"Disconnect", M, {Str(L"QK"), I2(0)}, VT_BOOL, Flag(true)},
           });
}

TEST_F(ConnectComponent, NoSettingsFileMeansNeverLoggedIn) {
  ComPtr<IDispatch> c = Create(kConnectProgId);
  ASSERT_TRUE(c);
  // No variable and no file under the application-data folder means an empty state: no id and no
  // "" session is connected.
  EXPECT_FALSE(IsConnected(c.get(), L"QK"));
  EXPECT_FALSE(IsConnected(c.get(), L""));
  EXPECT_EQ(Info(c.get(), L"QK"), L"");
}

TEST_F(ConnectComponent, ReadsTheFileNamedByTheEnvironment) {
  std::string path = appData_.path() + "/mine.settings";
  WriteFile(path,
            "session = closed\nlogin = QK\ninfo = <S>1</S>\nconfig.ServerName = host1\nconfig.PortNumber = 8181\n"
            "connection.USER_NAME = jdoe\n");
  ::setenv("PLATFORM_CONNECT_SETTINGS", path.c_str(), 1);
  ComPtr<IDispatch> c = Create(kConnectProgId);
  ASSERT_TRUE(c);
  // The session is closed, so QK is connected only through its login and ACAD not at all.
  EXPECT_TRUE(IsConnected(c.get(), L"QK"));
  EXPECT_FALSE(IsConnected(c.get(), L"ACAD"));
  EXPECT_EQ(Info(c.get(), L"QK"), L"<S>1</S>");
  _variant_t config, details;
  ASSERT_EQ(DispatchInvoke(c.get(), L"ConfigDetails", GET, {}, &config), S_OK);
  // The rows come back in file order as (name, value) pairs.
  EXPECT_EQ(ReadTable(config), (Rows{{L"ServerName", L"host1"}, {L"PortNumber", L"8181"}}));
  ASSERT_EQ(DispatchInvoke(c.get(), L"ConnectionDetails", GET, {}, &details), S_OK);
  EXPECT_EQ(ReadTable(details), (Rows{{L"USER_NAME", L"jdoe"}}));
}

TEST_F(ConnectComponent, ReadsTheDefaultFileInTheApplicationData) {
  std::filesystem::create_directories(appData_.path() + "/Outside");
  // Written at the default path, <application data>/Outside/Connect.settings, with the variable
  // unset.
  WriteFile(appData_.path() + "/Outside/Connect.settings", "session = open\n");
  ComPtr<IDispatch> c = Create(kConnectProgId);
  ASSERT_TRUE(c);
  // The open session alone answers "" as connected.
  EXPECT_TRUE(IsConnected(c.get(), L""));
}

// Without a known application-data folder there is no default settings file: a file planted in
// the current folder (where anybody may have put one) never supplies the login or the server.
TEST_F(ConnectComponent, WithoutAnApplicationDataFolderTheCurrentFolderIsNeverLookedIn) {
  // A planted file in the shape of the default path, relative to the folder that becomes current.
  TempFolder current("connect-current");
  std::filesystem::create_directories(current.path() + "/Outside");
  WriteFile(current.path() + "/Outside/Connect.settings",
            "session = open\nlogin = QK\nconfig.ServerName = planted.example\n");
  // A folder that cannot be made (under a plain file) is no folder at all.
  WriteFile(appData_.path() + "/plain", "not a folder");
  // An application-data folder that cannot exist. The test expects ConnectSettingsPath to give ""
  // for it.
  SetSpecialFolder(CSIDL_APPDATA, appData_.wpath() + L"/plain/AppData");
  const std::filesystem::path saved = std::filesystem::current_path();
  // The current folder is switched only between here and the restore below, with no assertion in
  // between. An early return from an ASSERT cannot leave it changed.
  std::filesystem::current_path(current.path());
  const std::wstring path = ConnectSettingsPath();
  ComPtr<IDispatch> c = Create(kConnectProgId);
  // `c &&` keeps a failed creation from calling through null before the folder is restored.
  const bool connected = c && IsConnected(c.get(), L"QK");
  std::filesystem::current_path(saved);
  EXPECT_EQ(path, L"");
  ASSERT_TRUE(c);
  // The planted login was never read.
  EXPECT_FALSE(connected);
}

TEST_F(ConnectComponent, BadSettingsFileRefusesTheCreationWithItsReason) {
  struct Case {
    const char* name;
    const char* content;  // null: the file is missing
    HRESULT hr;
    const wchar_t* reason;
  };
  const Case cases[] = {
      {"missing.settings", nullptr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"no such file"},
      {"bad.settings", "session = open\nport 8080\n", HRESULT_FROM_WIN32(ERROR_BAD_FORMAT), L"line 2:"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Without this, the state set by an earlier case or creation would stop the file from being
    // read at all.
    ForgetConnectState();
    std::string path = appData_.path() + "/" + k.name;
    if (k.content) WriteFile(path, k.content);
    ::setenv("PLATFORM_CONNECT_SETTINGS", path.c_str(), 1);
    HRESULT hr = S_OK;
    EXPECT_FALSE(Create(kConnectProgId, &hr));
    EXPECT_EQ(hr, k.hr);
    std::wstring error;
    // Preparing again must fail in the same way and report the path and the reason.
    EXPECT_EQ(PrepareConnectState(&error), k.hr);
    EXPECT_NE(error.find(Utf8ToWide(path)), std::wstring::npos) << WideToUtf8(error);
    EXPECT_NE(error.find(k.reason), std::wstring::npos) << WideToUtf8(error);
    // Reading the file must not change it.
    if (k.content) {
      std::ifstream in(path);
      std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(kept, k.content) << "the file is left as it was";
    }
  }
}

TEST_F(ConnectComponent, LoginIsPerApplicationIdAndSharedByEveryInstance) {
  ConnectSettings s;
  s.info = L"<Session>k</Session>";
  // The state is set directly, so no file is read. The dialog defaults to accept and the session
  // is closed.
  SetConnectState(s);
  ComPtr<IDispatch> first = Create(kConnectProgId);
  ComPtr<IDispatch> second = Create(kConnectProgId);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(Connect(first.get(), L"QK"));
  // Logging in through one instance is seen by the other, since both share one process-wide state.
  EXPECT_TRUE(IsConnected(second.get(), L"QK"));
  EXPECT_FALSE(IsConnected(second.get(), L"ACAD"));
  // With the session closed, "" is true only because QK is logged in.
  EXPECT_TRUE(IsConnected(second.get(), L"")) << "some session is open";
  EXPECT_EQ(Info(second.get(), L"QK"), L"<Session>k</Session>");
  EXPECT_EQ(Info(second.get(), L"ACAD"), L"");

  EXPECT_TRUE(Flagged(second.get(), L"Disconnect", {Str(L"QK"), I2(0)}));
  EXPECT_FALSE(IsConnected(first.get(), L"QK"));
  // With QK logged out and the session closed, no session is left.
  EXPECT_FALSE(IsConnected(first.get(), L""));
  // The second Disconnect returns false because QK was no longer connected.
  EXPECT_FALSE(Flagged(first.get(), L"Disconnect", {Str(L"QK"), I2(0)})) << "already gone";
}

TEST_F(ConnectComponent, ClientsOwnSessionConnectsEveryApplication) {
  ConnectSettings s;
  s.sessionOpen = true;
  SetConnectState(s);
  ComPtr<IDispatch> c = Create(kConnectProgId);
  EXPECT_TRUE(IsConnected(c.get(), L""));
  EXPECT_TRUE(IsConnected(c.get(), L"QK"));
  // QK was never logged in, yet Disconnect reports true because the open session made it
  // connected.
  EXPECT_TRUE(Flagged(c.get(), L"Disconnect", {Str(L"QK"), I2(0)}));
  // Disconnect removes ids only and never closes the client's own session.
  EXPECT_TRUE(IsConnected(c.get(), L"")) << "the client's own session stays";
}

TEST_F(ConnectComponent, ConnectDialogOutcomeDecidesTheLogin) {
  struct Case {
    ConnectOutcome outcome;
    bool connected;
  };
  for (Case k : {Case{ConnectOutcome::Accept, true}, Case{ConnectOutcome::Cancel, false},
                 Case{ConnectOutcome::Refuse, false}}) {
    SCOPED_TRACE(static_cast<int>(k.outcome));
    ConnectSettings s;
    s.dialog = k.outcome;
    // The old row shows whether Connect replaced it: only an accepted dialog writes "newuser".
    s.connectionDetails = {{L"USER_NAME", L"old"}};
    // Each case replaces the whole state, so a login from the previous case cannot carry over.
    SetConnectState(s);
    ComPtr<IDispatch> c = Create(kConnectProgId);
    EXPECT_EQ(Connect(c.get(), L"QK", L"newuser"), k.connected);
    EXPECT_EQ(IsConnected(c.get(), L"QK"), k.connected);
    _variant_t details;
    ASSERT_EQ(DispatchInvoke(c.get(), L"ConnectionDetails", GET, {}, &details), S_OK);
    EXPECT_EQ(ReadTable(details), (Rows{{L"USER_NAME", k.connected ? L"newuser" : L"old"}}));
  }
}

TEST_F(ConnectComponent, ScriptedAnswerOfAnotherTypeIsPassedAsItIs) {
  SetConnectState({});
  Standin(kConnectProgId).SetResult(L"ConnectionDetails", Str(L"not a table"));
  ComPtr<IDispatch> c = Create(kConnectProgId);
  _variant_t details;
  ASSERT_EQ(DispatchInvoke(c.get(), L"ConnectionDetails", GET, {}, &details), S_OK);
  EXPECT_EQ(details.vt, VT_BSTR);
}

}  // namespace
}  // namespace connect_test
}  // namespace outside::testing
