/*
 * Exercises the hub's login object through its direct methods and by name through IDispatch:
 * logins that hand out one request object per application and version, connection and preference
 * handling, opening objects through the pending-open file and the launcher, the file pick, and
 * module locks. The tests share process-wide state: the user profile singleton, the static
 * extension mapper, the scripted message boxes and the recorded server requests. Each test
 * therefore releases its request objects, resets the mapper to nullptr and clears scripts before
 * the next round or test. SetUp must set the program folder and declare the add-in before any
 * Login.
 */
#include "Hubrelay/HubrelayApp/HubrelayApp.h"

#include <gtest/gtest.h>

#include <functional>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/UserProfile/UserProfile.h"
#include "Hubrelay/testsupport/HubAppTestSupport.h"
#include "Hubrelay/testsupport/TraceCapture.h"
#include "Platform/Com/Module.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Win/Env.h"

namespace {
namespace hubrelay_app_test {

using hubapptest::HubAppTest;
using hubapptest::RecordingCaller;
using hubrelay::CHubrelayApp;
namespace fs = std::filesystem;

// The outs of one Login call.
struct LoginOuts {
  // hr starts at E_UNEXPECTED and role at -1 so that a Login which never writes them is visible;
  // the failure tests check that role stays -1.
  HRESULT hr = E_UNEXPECTED;
  _bstr_t tag;
  _bstr_t user;
  _bstr_t project;
  LONG role = -1;
  ComPtr<IAddin2Xml> addin;
};

// Each test gets a fresh login object bound to the fixture's program folder, with one supported
// application and version pair declared.
class LoginTest : public HubAppTest {
 protected:
  void SetUp() override {
    HubAppTest::SetUp();
    // ASSERT in SetUp ends the test before a null object is used.
    app_ = CreateInstance<CHubrelayApp>();
    ASSERT_TRUE(app_);
    // Set before any Login, because Login copies the folder into the request object (checked at
    // 185) and the invoke tests read and write files under it.
    app_->SetProgramFolder(ProgramFolder());
    // Only declared pairs are supported; any other pair gets the setup error box, as the
    // unsupported-caller test shows.
    DeclareAddin("SolidCAD", "2024", "SOLID");
  }
  void TearDown() override {
    // Released before the base teardown, the reverse of SetUp's order.
    app_ = nullptr;
    HubAppTest::TearDown();
  }

  // Seeds the three in-out strings (user from userIn, tag and project empty) and passes a fixed
  // host and password, with change and silent both false.
  LoginOuts Login(const wchar_t* vendor, const wchar_t* app, const wchar_t* version,
                  const wchar_t* userIn = L"") {
    LoginOuts outs;
    // The in-out strings are real BSTR allocations because Login may free and replace them; the
    // failure tests rely on user keeping its seed when Login leaves it alone.
    BSTR tag = SysAllocString(L"");
    BSTR user = SysAllocString(userIn);
    BSTR project = SysAllocString(L"");
    outs.hr = app_->Login(_bstr_t(vendor), _bstr_t(app), _bstr_t(version), _bstr_t(L"host"), _bstr_t(L"pw"), VARIANT_FALSE,
                          VARIANT_FALSE, &tag, &user, &project, &outs.role, outs.addin.put());
    // _bstr_t with false attaches without copying, so each final string, whether it is the seed or
    // Login's replacement, is freed exactly once.
    outs.tag = _bstr_t(tag, false);
    outs.user = _bstr_t(user, false);
    outs.project = _bstr_t(project, false);
    return outs;
  }

  // SolidCAD 2024 and 2025 logged in, each with a request object of its own under the vendor id "SW".
  std::pair<LoginOuts, LoginOuts> TwoVersionsLoggedIn() {
    // A second declared version of the same application makes both logins supported pairs under
    // one vendor id.
    DeclareAddin("SolidCAD", "2025", "SOLID25");
    // Accept lets the first login connect; the second finds the vendor id already connected.
    SetConnect(outside::ConnectOutcome::Accept);
    LoginOuts a = Login(L"SW", L"SolidCAD", L"2024");
    LoginOuts b = Login(L"SW", L"SolidCAD", L"2025");
    // EXPECT rather than ASSERT, because this helper returns a value; callers re-check with
    // ASSERT_TRUE.
    EXPECT_TRUE(a.addin);
    EXPECT_TRUE(b.addin);
    return {std::move(a), std::move(b)};
  }

  ComPtr<CHubrelayApp> app_;
};

TEST_F(LoginTest, AcceptedLoginHandsOutTheRequestObjectAndFetchesThePreferencesOnce) {
  SetConnect(outside::ConnectOutcome::Accept);
  // The reply wraps HubrelayConfig in File/Data; only the HubrelayConfig element is expected in
  // the written preferences file (176).
  server_.AnswerResult("ClientStorage", "<File><Data><HubrelayConfig><RESIZE_MESSAGE_BOX>1</RESIZE_MESSAGE_BOX>"
                                        "</HubrelayConfig></Data></File>");
  LoginOuts first = Login(L"SW", L"SolidCAD", L"2024");
  ASSERT_EQ(first.hr, S_OK);
  ASSERT_TRUE(first.addin);
  // These outs come from the profile of the accepted connection, not from the seeded inputs.
  EXPECT_EQ(std::wstring(first.user), L"jdoe");
  EXPECT_EQ(std::wstring(first.tag), L"Main");
  EXPECT_EQ(std::wstring(first.project), L"P-7");
  EXPECT_EQ(first.role, DESIGNER);
  EXPECT_EQ(hubtest::ReadFile(ProgramPath("Hubrelay_Preferences.xml")),
            "<HubrelayConfig><RESIZE_MESSAGE_BOX>1</RESIZE_MESSAGE_BOX></HubrelayConfig>");

  // The request object is the profile's for the pair, with the session of the login.
  auto* object = static_cast<hubrelay::CAddin2Xml*>(first.addin.get());
  // The profile stores the very object handed out, so the pointers compare equal; the cast assumes
  // CAddin2Xml implements the interface.
  EXPECT_EQ(hubrelay::CUserProfile::Instance().FindAddin(L"SolidCAD", L"2024"), object);
  EXPECT_EQ(object->GetVendorId(), L"SW");
  EXPECT_EQ(object->GetServerHost(), Host());
  // The session is ready before Login returns.
  EXPECT_TRUE(object->GetPoster()->IsInitialised());
  EXPECT_EQ(object->GetProgramFolder(), ProgramFolder());

  VARIANT_BOOL connected = VARIANT_FALSE;
  EXPECT_EQ(app_->IsConnected(_bstr_t(L"SW"), &connected), S_OK);
  EXPECT_EQ(connected, VARIANT_TRUE);

  // A second login of the pair gets the same object and fetches nothing.
  server_.ClearRequests();
  // The same pair again: the profile lookup returns the existing object.
  LoginOuts second = Login(L"SW", L"SolidCAD", L"2024");
  ASSERT_EQ(second.hr, S_OK);
  EXPECT_EQ(second.addin.get(), first.addin.get());
  // Its outs come from the profile all the same.
  EXPECT_EQ(std::wstring(second.user), L"jdoe");
  EXPECT_EQ(std::wstring(second.tag), L"Main");
  EXPECT_EQ(std::wstring(second.project), L"P-7");
  EXPECT_EQ(second.role, DESIGNER);
  // No request shows that the preferences are fetched only by a first login; one Connect shows
  // that the connection was reused.
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(outside::Standin(outside::kConnectProgId).CallsOf(L"Connect").size() == 1);
}

TEST_F(LoginTest, AnotherVersionGetsItsOwnObjectAndTheLastReleaseDisconnects) {
  // Each of the two objects holds one outside reference.
  auto [a, b] = TwoVersionsLoggedIn();
  ASSERT_TRUE(a.addin && b.addin);
  EXPECT_NE(a.addin.get(), b.addin.get());

  // Releasing the 2024 object removes it from the profile at once, while the 2025 one still serves
  // the vendor id.
  a.addin = nullptr;
  EXPECT_EQ(hubrelay::CUserProfile::Instance().FindAddin(L"SolidCAD", L"2024"), nullptr);
  // The last release empties the profile and disconnects; IsConnected then answers false with
  // S_OK, not with a failure.
  b.addin = nullptr;
  hubrelay::CUserProfile& profile = hubrelay::CUserProfile::Instance();
  EXPECT_FALSE(profile.HasAddins());
  EXPECT_FALSE(profile.HasConnection());
  VARIANT_BOOL connected = VARIANT_TRUE;
  EXPECT_EQ(app_->IsConnected(_bstr_t(L"SW"), &connected), S_OK);
  EXPECT_EQ(connected, VARIANT_FALSE);
  EXPECT_FALSE(outside::Standin(outside::kConnectProgId).CallsOf(L"Disconnect").empty());
}

// Two add-ins of one vendor id share its login: the first to end leaves it to the other, and the
// last one logs it out, without an assertion box.
TEST_F(LoginTest, AddinsOfOneVendorIdShareItsLoginUntilTheLastEnds) {
  // Both objects share the single login of the vendor id "SW".
  auto [a, b] = TwoVersionsLoggedIn();
  ASSERT_TRUE(a.addin && b.addin);
  outside::StandinClass& connect = outside::Standin(outside::kConnectProgId);

  // The first release neither disconnects nor clears the vendor id's connection, because the other
  // add-in still uses it.
  a.addin = nullptr;
  EXPECT_TRUE(connect.CallsOf(L"Disconnect").empty());
  EXPECT_TRUE(outside::ConnectStateIsConnected(L"SW"));
  VARIANT_BOOL connected = VARIANT_FALSE;
  EXPECT_EQ(app_->IsConnected(_bstr_t(L"SW"), &connected), S_OK);
  EXPECT_EQ(connected, VARIANT_TRUE);

  b.addin = nullptr;
  // Exactly one Disconnect, at the last release; an empty Shown list means no message box of any
  // kind appeared.
  EXPECT_EQ(connect.CallsOf(L"Disconnect").size(), 1u);
  EXPECT_FALSE(outside::ConnectStateIsConnected(L"SW"));
  EXPECT_FALSE(hubrelay::CUserProfile::Instance().HasConnection());
  EXPECT_TRUE(Shown().empty());
}

TEST_F(LoginTest, AFirstLoginThatIsNotConnectedFailsAndHandsOutNothing) {
  // The connect dialog cancelled, or the connection refused.
  for (outside::ConnectOutcome outcome : {outside::ConnectOutcome::Cancel, outside::ConnectOutcome::Refuse}) {
    SCOPED_TRACE(static_cast<int>(outcome));
    SetConnect(outcome);
    // "user-in" seeds the user so the test can see that a failed login leaves it untouched.
    LoginOuts outs = Login(L"SW", L"SolidCAD", L"2024", L"user-in");
    // A first login without a connection answers E_FAIL, while a later one answers S_OK (next
    // test).
    EXPECT_EQ(outs.hr, E_FAIL);
    EXPECT_FALSE(outs.addin);
    EXPECT_EQ(std::wstring(outs.user), L"user-in");
    EXPECT_EQ(std::wstring(outs.tag), L"");
    EXPECT_EQ(outs.role, -1);
    EXPECT_FALSE(hubrelay::CUserProfile::Instance().HasAddins());
    EXPECT_FALSE(hubrelay::CUserProfile::Instance().HasConnection());
  }
  // Nothing is posted without a session.
  EXPECT_FALSE(fs::exists(ProgramPath("Hubrelay_Preferences.xml")));
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(LoginTest, ALaterLoginThatIsNotConnectedHandsOutNothingAndKeepsTheSession) {
  DeclareAddin("DraftCAD", "7", "DRAFT");
  SetConnect(outside::ConnectOutcome::Accept);
  LoginOuts first = Login(L"SW", L"SolidCAD", L"2024");
  ASSERT_EQ(first.hr, S_OK);
  ASSERT_TRUE(first.addin);

  // Another vendor id whose connection is not made, while a session lives: no interface, S_OK.
  SetConnect(outside::ConnectOutcome::Cancel);
  server_.ClearRequests();
  LoginOuts later = Login(L"DR", L"DraftCAD", L"7", L"user-in");
  EXPECT_EQ(later.hr, S_OK);
  EXPECT_FALSE(later.addin);
  EXPECT_EQ(std::wstring(later.user), L"user-in");
  EXPECT_EQ(later.role, -1);
  EXPECT_EQ(hubrelay::CUserProfile::Instance().FindAddin(L"DraftCAD", L"7"), nullptr);
  EXPECT_NE(hubrelay::CUserProfile::Instance().FindAddin(L"SolidCAD", L"2024"), nullptr);
  // No request: a later login does not fetch preferences again.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(LoginTest, AnOpenClientSessionIsJoinedWithoutTheConnectDialog) {
  // With an open client session, the Refuse outcome is never consulted, which is shown by zero
  // Connect calls.
  SetConnect(outside::ConnectOutcome::Refuse, /*sessionOpen=*/true);
  LoginOuts outs = Login(L"SW", L"SolidCAD", L"2024");
  ASSERT_EQ(outs.hr, S_OK);
  EXPECT_TRUE(outs.addin);
  EXPECT_EQ(std::wstring(outs.user), L"jdoe");
  EXPECT_TRUE(outside::Standin(outside::kConnectProgId).CallsOf(L"Connect").empty());
}

TEST_F(LoginTest, UnsupportedOrIncompleteCallersGetNoInterface) {
  SetConnect(outside::ConnectOutcome::Accept);
  // An empty calling application or version: S_FALSE, nothing done.
  LoginOuts empty = Login(L"SW", L"", L"2024");
  EXPECT_EQ(empty.hr, S_FALSE);
  EXPECT_EQ(Login(L"SW", L"SolidCAD", L"").hr, S_FALSE);
  EXPECT_TRUE(Shown().empty());

  // A pair no description file declares (letter case counts): the setup box, S_OK, no interface.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Wrenlox Setup Error"), IDOK));
  // The declared application name in lower case is a different pair, because the lookup is
  // case-sensitive.
  LoginOuts unsupported = Login(L"SW", L"solidcad", L"2024");
  EXPECT_EQ(unsupported.hr, S_OK);
  EXPECT_FALSE(unsupported.addin);
  ASSERT_EQ(Shown().size(), 1u);
  // The exact message text, including its spacing, is what the user sees.
  EXPECT_EQ(Shown()[0].text, L"Unsupported Addin ( CallingApp = 'solidcad', CallingAppVersion= '2024' )");
  // No Connect call: the pair check comes before any connection attempt.
  EXPECT_TRUE(outside::Standin(outside::kConnectProgId).CallsOf(L"Connect").empty());
}

TEST_F(LoginTest, ANullOutPointerFailsTheAssertion) {
  SetConnect(outside::ConnectOutcome::Accept);
  // The assertion box is answered with OK, after which Login goes on and fails with E_FAIL.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Assertion Failed!"), IDOK));
  _bstr_t tag, user;
  LONG role = 0;
  ComPtr<IAddin2Xml> addin;
  // Null host and password are valid empty BSTRs in COM; only the null project pointer trips the
  // check named in the box.
  HRESULT hr = app_->Login(_bstr_t(L"SW"), _bstr_t(L"SolidCAD"), _bstr_t(L"2024"), nullptr, nullptr, VARIANT_FALSE,
                           VARIANT_FALSE, tag.GetAddress(), user.GetAddress(), nullptr, &role, addin.put());
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_FALSE(addin);
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_NE(Shown()[0].text.find(L"pbstrProjectIdInOut != nullptr"), std::wstring::npos);
}

// The members without steps of their own trace their frame too, also when they fail.
TEST_F(LoginTest, TheSmallMembersTraceTheirFrame) {
  // Collects trace lines while alive; Take keeps those with the given prefix, in order.
  tracetest::TraceCapture trace;
  VARIANT_BOOL connected = VARIANT_TRUE;
  EXPECT_EQ(app_->IsConnected(_bstr_t(L"SW"), &connected), S_OK);
  EXPECT_EQ(connected, VARIANT_FALSE);
  // A null out pointer answers E_POINTER and is still traced on entry and exit.
  EXPECT_EQ(app_->IsConnected(_bstr_t(L"SW"), nullptr), E_POINTER);
  EXPECT_EQ(app_->Test(), S_OK);
  // Without the client home variable, InvokeVIX shows the scripted error box and fails.
  SetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME"), std::nullopt);
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Wrenlox Error"), IDOK));
  EXPECT_EQ(app_->InvokeVIX(), E_FAIL);
  EXPECT_EQ(app_->AboutDialog(_bstr_t(L""), _bstr_t(L"")), S_OK);
  // Two lines per call, in call order, including the calls that failed.
  const std::vector<std::string> expected = {
      "CHubrelayApp::IsConnected: Entering", "CHubrelayApp::IsConnected: Leaving",
      "CHubrelayApp::IsConnected: Entering", "CHubrelayApp::IsConnected: Leaving",
      "CHubrelayApp::Test: Entering",        "CHubrelayApp::Test: Leaving",
      "CHubrelayApp::InvokeVIX: Entering",   "CHubrelayApp::InvokeVIX: Leaving",
      "CHubrelayApp::AboutDialog: Entering", "CHubrelayApp::AboutDialog: Leaving"};
  EXPECT_EQ(trace.Take("CHubrelayApp::"), expected);
}

TEST_F(LoginTest, TheLoginIsReachableByName) {
  SetConnect(outside::ConnectOutcome::Accept);
  _bstr_t tagText, userText, projectText;
  LONG roleValue = 0;
  // The seven by-value arguments in declaration order: vendor, application, version, host,
  // password, change (false) and silent (true).
  std::vector<_variant_t> values = {_variant_t(L"SW"), _variant_t(L"SolidCAD"), _variant_t(L"2024"),
                                    _variant_t(L""),   _variant_t(L""),         _variant_t(false),
                                    _variant_t(true)};
  // Copying _variant_t into VARIANT slices it bitwise, so the copies share the BSTRs; values must
  // outlive args.
  std::vector<VARIANT> args(values.begin(), values.end());
  // By-reference variants point at the _bstr_t storage, so Login's in-out writes land in these
  // locals.
  args.push_back(ByRef(tagText.GetAddress()));
  args.push_back(ByRef(userText.GetAddress()));
  args.push_back(ByRef(projectText.GetAddress()));
  args.push_back(ByRef(&roleValue));
  _variant_t result;
  // The interface out comes back as the dispatch result, which is why VT_DISPATCH is expected.
  HRESULT hr = DispatchInvoke(static_cast<IHubrelayApp*>(app_.get()), L"Login", DISPATCH_METHOD,
                              std::span<const VARIANT>(args), &result);
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(result.vt, VT_DISPATCH);
  EXPECT_NE(result.pdispVal, nullptr);
  EXPECT_EQ(std::wstring(userText), L"jdoe");
  EXPECT_EQ(roleValue, DESIGNER);
}

// The preferences file of an earlier run is replaced only by a reply that carries one: a refused,
// malformed or empty reply leaves it as it was, and the login stands.
TEST_F(LoginTest, APreferencesReplyWithoutPreferencesLeavesTheFileAsItWas) {
  // A label for the trace plus a way to script the ClientStorage reply.
  struct Case {
    const char* what;
    std::function<void(pdmserver::PdmServer&)> answer;
  } cases[] = {
      {"refused", [](pdmserver::PdmServer& s) { s.Fail("ClientStorage", "E-0001-NO_FILE", "no such file"); }},
      {"no xml", [](pdmserver::PdmServer& s) { s.Answer("ClientStorage", "<MethodResponse><UvoResult"); }},
      {"no preferences", [](pdmserver::PdmServer& s) { s.AnswerResult("ClientStorage", "<File><Data/></File>"); }},
  };
  SetConnect(outside::ConnectOutcome::Accept);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round starts from a file left by an earlier run.
    hubtest::WriteFile(ProgramPath("Hubrelay_Preferences.xml"), "<HubrelayConfig><KEEP/></HubrelayConfig>");
    c.answer(server_);
    // Whatever box a failing reply shows is answered with OK; a reply that shows no box is fine
    // too.
    Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    LoginOuts outs = Login(L"SW", L"SolidCAD", L"2024");
    EXPECT_EQ(outs.hr, S_OK);
    EXPECT_TRUE(outs.addin);
    EXPECT_EQ(hubtest::ReadFile(ProgramPath("Hubrelay_Preferences.xml")), "<HubrelayConfig><KEEP/></HubrelayConfig>");
    // Releasing the object makes the next round a first login, so the fetch happens again.
    outs.addin = nullptr;
    // Leftover replies and box scripts would otherwise leak into the next round.
    server_.ClearScripts();
    Script().SetScript({});
  }
}

// A client calling late-bound: the login with its in-out texts and role by reference, then the
// connection question by name.
class LoginByNameTest : public LoginTest {
 protected:
  // IDispatch is reached through IHubrelayApp, whose dispatch implementation serves calls by name.
  IDispatch* Disp() { return static_cast<IHubrelayApp*>(app_.get()); }
  // change becomes bChange and silent is always false; the role is written through the
  // by-reference pointer.
  HRESULT LoginByName(const wchar_t* vendor, bool change, _variant_t* result, LONG* role) {
    _bstr_t tagText, userText, projectText;
    std::vector<_variant_t> values = {_variant_t(vendor), _variant_t(L"SolidCAD"), _variant_t(L"2024"),
                                      _variant_t(L""),    _variant_t(L""),         _variant_t(change),
                                      _variant_t(false)};
    std::vector<VARIANT> args(values.begin(), values.end());
    args.push_back(ByRef(tagText.GetAddress()));
    args.push_back(ByRef(userText.GetAddress()));
    args.push_back(ByRef(projectText.GetAddress()));
    args.push_back(ByRef(role));
    return DispatchInvoke(Disp(), L"Login", DISPATCH_METHOD, std::span<const VARIANT>(args), result);
  }
  VARIANT_BOOL IsConnectedByName(const wchar_t* vendor) {
    _variant_t answer;
    EXPECT_EQ(DispatchInvoke(Disp(), L"IsConnected", DISPATCH_METHOD, {_variant_t(vendor)}, &answer), S_OK);
    EXPECT_EQ(answer.vt, VT_BOOL);
    // VARIANT_BOOL(2) is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a reply of the wrong
    // type also fails the caller's comparison.
    return answer.vt == VT_BOOL ? answer.boolVal : VARIANT_BOOL(2);
  }
};

TEST_F(LoginByNameTest, AVendorIdIsConnectedFromItsLoginUntilItsLastAddinEnds) {
  SetConnect(outside::ConnectOutcome::Accept);
  EXPECT_EQ(IsConnectedByName(L"SW"), VARIANT_FALSE);
  {
    // The variant holds the only outside reference; leaving the block releases it, and with it the
    // vendor id's connection.
    _variant_t login;
    LONG role = 0;
    ASSERT_EQ(LoginByName(L"SW", false, &login, &role), S_OK);
    ASSERT_EQ(login.vt, VT_DISPATCH);
    EXPECT_EQ(IsConnectedByName(L"SW"), VARIANT_TRUE);
    // A vendor id that never logged in stays unconnected while another one is connected.
    EXPECT_EQ(IsConnectedByName(L"UG"), VARIANT_FALSE);
  }
  EXPECT_EQ(IsConnectedByName(L"SW"), VARIANT_FALSE);
}

// When the last add-in has ended, the next login is a first login again: it connects through a new
// connection component and fetches the preferences again.
TEST_F(LoginByNameTest, ALoginAfterTheLastAddinEndedStartsOver) {
  SetConnect(outside::ConnectOutcome::Accept);
  server_.AnswerResult("ClientStorage", "<File><Data><HubrelayConfig/></Data></File>");
  {
    _variant_t login;
    LONG role = 0;
    ASSERT_EQ(LoginByName(L"SW", false, &login, &role), S_OK);
    ASSERT_EQ(login.vt, VT_DISPATCH);
  }
  EXPECT_FALSE(hubrelay::CUserProfile::Instance().HasAddins());
  // Removing the file lets the check at 456 prove that the second first-login wrote it again.
  fs::remove(ProgramPath("Hubrelay_Preferences.xml"));
  server_.ClearRequests();

  _variant_t login;
  LONG role = 0;
  ASSERT_EQ(LoginByName(L"SW", false, &login, &role), S_OK);
  ASSERT_EQ(login.vt, VT_DISPATCH);
  EXPECT_NE(login.pdispVal, nullptr);
  EXPECT_EQ(role, DESIGNER);
  // One Connect for each first login: the connection component does not carry over between them.
  EXPECT_EQ(outside::Standin(outside::kConnectProgId).CallsOf(L"Connect").size(), 2u);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_NE(server_.Requests()[0].body.find("<Name>ClientStorage</Name>"), std::string::npos);
  EXPECT_TRUE(fs::exists(ProgramPath("Hubrelay_Preferences.xml")));
}

// A change of login while the client holds its session joins that session again: no connection
// dialog, the same request object.
TEST_F(LoginByNameTest, AChangeWhileTheClientHoldsItsSessionJoinsItWithoutTheDialog) {
  SetConnect(outside::ConnectOutcome::Accept);
  _variant_t first, changed;
  LONG role = 0;
  ASSERT_EQ(LoginByName(L"QK", false, &first, &role), S_OK);
  // The second login passes change as true for the same vendor id.
  ASSERT_EQ(LoginByName(L"QK", true, &changed, &role), S_OK);
  ASSERT_EQ(changed.vt, VT_DISPATCH);
  // The same dispatch pointer means the same request object.
  EXPECT_EQ(changed.pdispVal, first.pdispVal);
  EXPECT_EQ(role, DESIGNER);
  EXPECT_EQ(outside::Standin(outside::kConnectProgId).CallsOf(L"Connect").size(), 1u);
  EXPECT_TRUE(Shown().empty());
}

// The about box gets the client's disclaimer when the client's folder holds one, else the
// installation's fixed path.
TEST_F(LoginByNameTest, TheAboutBoxShowsTheFirstDisclaimerThereIs) {
  const fs::path home = program_ / "client";
  hubtest::WriteFile(home / "help" / "txtDisclaimer.txt", "terms");
  // The trailing separator is needed because the code appends the help path directly, as 489
  // expects.
  const std::wstring homeText = Utf8ToWide(home.string()) + L"/";
  SetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME"), std::wstring_view(homeText));
  EXPECT_EQ(DispatchInvoke(Disp(), L"AboutDialog", DISPATCH_METHOD, {_variant_t(L"SolidCAD"), _variant_t(L"2024")},
                           nullptr),
            S_OK);
  SetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME"), std::nullopt);
  EXPECT_EQ(DispatchInvoke(Disp(), L"AboutDialog", DISPATCH_METHOD, {_variant_t(L""), _variant_t(L"")}, nullptr),
            S_OK);
  std::vector<outside::StandinCallRecord> shows = outside::Standin(L"vixsplash.IclsAboutQuorix").CallsOf(L"ShowAbout");
  ASSERT_EQ(shows.size(), 2u);
  EXPECT_EQ(BstrToWstring(shows[0].args.at(0).bstrVal), homeText + L"help\\txtDisclaimer.txt");
  // With the variable unset, the installation's fixed path is passed instead.
  EXPECT_EQ(BstrToWstring(shows[1].args.at(0).bstrVal), L"C:\\clients\\6_3\\release\\help\\txtDisclaimer.txt");
  EXPECT_TRUE(Shown().empty());
}

// ---- Opening an object in its CAD application ----------------------------------------------------

class InvokeActionTest : public LoginTest {
 protected:
  // The recording caller is passed as pICallingApp and collects the error reports sent to it.
  HRESULT Invoke(const wchar_t* object, const wchar_t* key, const wchar_t* rev, const wchar_t* app, LONG action) {
    return app_->VIXInvokeAction(_bstr_t(object), _bstr_t(key), _bstr_t(rev), _bstr_t(app), action, caller_.get());
  }
  RecordingCaller caller_;
};

// The pending open is written in UTF-8: a character outside any 8-bit code page is kept.
TEST_F(InvokeActionTest, ThePendingOpenKeepsEveryCharacterInUtf8) {
  // Records program starts while alive; constructed with an error code (718), it makes every start
  // fail with that code.
  outside::StartRecorder starts;
  // The expected file holds the key's UTF-8 bytes, so a writer that narrowed the key through a
  // code page would fail the comparison.
  EXPECT_EQ(Invoke(L"FILE", L"B\u00c4R-\u03a9", L"B", L"SOLID", QUERY_CHECKOUT), S_OK);
  EXPECT_EQ(hubtest::ReadFile(ProgramPath("IntegOpen.txt")),
            "OBJECT=FILE\nKEY=B\xc3\x84R-\xce\xa9\nREV=B\nORIGINATING_APP=SOLID\nACTION=2\n");
}

TEST_F(InvokeActionTest, AFileOfAnAddinThatIsNotRunningIsHandedToRunCad) {
  outside::StartRecorder starts;
  // No add-in of that application is logged in, so the pending open is written and the launcher is
  // started; QUERY_CHECKOUT is written as ACTION=2.
  EXPECT_EQ(Invoke(L"FILE", L"F-1", L"B", L"SOLID", QUERY_CHECKOUT), S_OK);
  EXPECT_EQ(hubtest::ReadFile(ProgramPath("IntegOpen.txt")),
            "OBJECT=FILE\nKEY=F-1\nREV=B\nORIGINATING_APP=SOLID\nACTION=2\n");
  std::vector<StartRequest> runs = starts.StartsOf(L"RunCAD.exe");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].program, ProgramFolder() + L"RunCAD.exe");
  // The originating application is the launcher's only argument, passed as a vector, not as a
  // command line.
  EXPECT_EQ(runs[0].arguments, std::vector<std::wstring>{L"SOLID"});
  ASSERT_EQ(caller_.Errors().size(), 1u);
  EXPECT_EQ(caller_.Errors()[0].code, 70005);
  // The text ends in a space; the comparison is exact.
  EXPECT_EQ(caller_.Errors()[0].text, L"Invoking CAD application ");
}

// The application's add-in is logged in: its own request object opens the file, and nothing waits
// for "RunCAD.exe".
TEST_F(InvokeActionTest, AFileOfALoggedInAddinIsOpenedByItsOwnRequestObject) {
  SetConnect(outside::ConnectOutcome::Accept);
  LoginOuts solid = Login(L"SW", L"SolidCAD", L"2024");
  ASSERT_TRUE(solid.addin);
  server_.ClearRequests();
  outside::StartRecorder starts;
  // The object has no folders or callback yet: its open tells the caller so, not the box.
  EXPECT_EQ(Invoke(L"FILE", L"F-1", L"B", L"SOLID", QUERY_OPEN), E_FAIL);
  ASSERT_EQ(caller_.Errors().size(), 1u);
  EXPECT_EQ(caller_.Errors()[0].code, 70003);
  EXPECT_TRUE(Shown().empty());
  EXPECT_FALSE(fs::exists(ProgramPath("IntegOpen.txt")));
  EXPECT_TRUE(starts.Starts().empty());

  // Once its add-in has gone, the same action waits for "RunCAD.exe" again.
  solid.addin = nullptr;
  EXPECT_EQ(Invoke(L"FILE", L"F-1", L"B", L"SOLID", QUERY_OPEN), S_OK);
  EXPECT_TRUE(fs::exists(ProgramPath("IntegOpen.txt")));
  EXPECT_EQ(starts.StartsOf(L"RunCAD.exe").size(), 1u);
  ASSERT_EQ(caller_.Errors().size(), 2u);
  EXPECT_EQ(caller_.Errors()[1].code, 70005);
}

// A late-bound caller passes the action as a 16-bit integer and itself as the caller.
TEST_F(InvokeActionTest, TheActionIsReachableByNameWithAShortActionCode) {
  outside::StartRecorder starts;
  _variant_t result;
  // A 16-bit action (VT_I2) is accepted by name; QUERY_VIEW is written as ACTION=1.
  EXPECT_EQ(DispatchInvoke(static_cast<IHubrelayApp*>(app_.get()), L"VIXInvokeAction", DISPATCH_METHOD,
                           {_variant_t(L"FILE"), _variant_t(L"F-1"), _variant_t(L"B"), _variant_t(L"SOLID"),
                            _variant_t(static_cast<short>(QUERY_VIEW)), _variant_t(caller_.get())},
                           &result),
            S_OK);
  EXPECT_EQ(hubtest::ReadFile(ProgramPath("IntegOpen.txt")),
            "OBJECT=FILE\nKEY=F-1\nREV=B\nORIGINATING_APP=SOLID\nACTION=1\n");
  EXPECT_EQ(starts.StartsOf(L"RunCAD.exe").size(), 1u);
  ASSERT_EQ(caller_.Errors().size(), 1u);
  EXPECT_EQ(caller_.Errors()[0].code, 70005);
}

TEST_F(InvokeActionTest, AValueWithALineBreakIsRefusedBeforeAnythingIsWrittenOrStarted) {
  outside::StartRecorder starts;
  // A line break would add a line to the key=value file, so the call fails with E_INVALIDARG
  // before any write or start.
  EXPECT_EQ(Invoke(L"FILE", L"F-1\nACTION=9", L"B", L"SOLID", QUERY_OPEN), E_INVALIDARG);
  EXPECT_FALSE(fs::exists(ProgramPath("IntegOpen.txt")));
  EXPECT_TRUE(starts.Starts().empty());
}

TEST_F(InvokeActionTest, AnOriginatingApplicationNoAddinServesIsReportedToTheCaller) {
  outside::StartRecorder starts;
  // An application that no declared add-in serves answers S_FALSE and reports 70001 with source
  // and text to the caller.
  EXPECT_EQ(Invoke(L"FILE", L"F-1", L"B", L"PAINT", QUERY_OPEN), S_FALSE);
  ASSERT_EQ(caller_.Errors().size(), 1u);
  EXPECT_EQ(caller_.Errors()[0].code, 70001);
  EXPECT_EQ(caller_.Errors()[0].text, L"Unsupported ORIGINATING_APP PAINT");
  EXPECT_EQ(caller_.Errors()[0].source, L"Wrenlox");
  EXPECT_TRUE(starts.Starts().empty());
  EXPECT_FALSE(fs::exists(ProgramPath("IntegOpen.txt")));
  // Without a caller nothing is done.
  EXPECT_EQ(app_->VIXInvokeAction(_bstr_t(L"FILE"), _bstr_t(L"F"), _bstr_t(L"A"), _bstr_t(L"SOLID"), 0, nullptr),
            S_FALSE);
}

TEST_F(InvokeActionTest, APdmFileIsLookedUpOnTheServerAndMappedByItsExtension) {
  SetConnect(outside::ConnectOutcome::Accept, /*sessionOpen=*/true);
  // The file row's name supplies the extension that the mapper turns into the application.
  server_.AnswerResult("HalvoQuery",
                       "<xml xmlns:rs=\"urn:schemas-microsoft-com:rowset\" xmlns:z=\"#RowsetSchema\"><rs:data>"
                       "<z:row FILE.FILE_ID=\"F-9\" FILE.FILE_NAME=\"bracket.sldprt\" FILE.ORIGINATING_APP=\"PDM\"/>"
                       "</rs:data></xml>");
  std::wstring seen;
  // The mapper is static and process-wide; it is reset at 601, before the checks, so that a
  // failing check cannot leak it into other tests.
  CHubrelayApp::SetOriginatingAppForExtension([&](const std::wstring& extension) {
    seen = extension;
    return std::wstring(L"SOLID");
  });
  outside::StartRecorder starts;
  // The revision "A&B" is escaped in the request body (607) but written raw to the file (609).
  HRESULT hr = Invoke(L"FILE", L"F-9", L"A&B", L"PDM", QUERY_VIEW);
  CHubrelayApp::SetOriginatingAppForExtension(nullptr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(seen, L"sldprt");
  std::vector<pdmserver::ReceivedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("<Value>F-9</Value>"), std::string::npos);
  EXPECT_NE(requests[0].body.find("<Value>A&amp;B</Value>"), std::string::npos);
  EXPECT_EQ(hubtest::ReadFile(ProgramPath("IntegOpen.txt")),
            "OBJECT=FILE\nKEY=F-9\nREV=A&B\nORIGINATING_APP=SOLID\nACTION=1\n");
  EXPECT_EQ(starts.StartsOf(L"RunCAD.exe").size(), 1u);
}

// A file the server cannot name (refused query, no row, or a name without extension) keeps the
// application "PDM", which no add-in serves: the caller hears 70001 and nothing is written or started.
TEST_F(InvokeActionTest, APdmFileTheServerCannotNameIsReportedAsUnsupported) {
  SetConnect(outside::ConnectOutcome::Accept, /*sessionOpen=*/true);
  enum class Answer { Refused, NoRow, NameWithoutExtension };
  for (Answer answer : {Answer::Refused, Answer::NoRow, Answer::NameWithoutExtension}) {
    SCOPED_TRACE(static_cast<int>(answer));
    if (answer == Answer::Refused) {
      server_.Fail("HalvoQuery", "E-0002-DOWN", "down");
      // The refused query shows a box, which is answered with OK.
      Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    } else if (answer == Answer::NoRow) {
      server_.AnswerResult("HalvoQuery", "<xml xmlns:rs=\"urn:schemas-microsoft-com:rowset\"><rs:data/></xml>");
    } else {
      // A name without a point keeps "PDM": no extension is looked up.
      server_.AnswerResult("HalvoQuery",
                           "<xml xmlns:rs=\"urn:schemas-microsoft-com:rowset\" xmlns:z=\"#RowsetSchema\"><rs:data>"
                           "<z:row FILE.FILE_ID=\"F-404\" FILE.FILE_NAME=\"bracket\" FILE.ORIGINATING_APP=\"PDM\"/>"
                           "</rs:data></xml>");
      // Fails the test if the extension lookup runs at all.
      CHubrelayApp::SetOriginatingAppForExtension([](const std::wstring& extension) {
        ADD_FAILURE() << "extension looked up: " << WideToUtf8(extension);
        return std::wstring(L"SOLID");
      });
    }
    outside::StartRecorder starts;
    // Errors accumulate across rounds, so the count before the call is the baseline.
    const std::size_t told = caller_.Errors().size();
    EXPECT_EQ(Invoke(L"FILE", L"F-404", L"A", L"PDM", QUERY_OPEN), S_FALSE);
    ASSERT_EQ(caller_.Errors().size(), told + 1);
    EXPECT_EQ(caller_.Errors().back().code, 70001);
    EXPECT_EQ(caller_.Errors().back().text, L"Unsupported ORIGINATING_APP PDM");
    EXPECT_TRUE(starts.Starts().empty());
    EXPECT_FALSE(fs::exists(ProgramPath("IntegOpen.txt")));
    CHubrelayApp::SetOriginatingAppForExtension(nullptr);
    server_.ClearScripts();
    Script().SetScript({});
  }
}

TEST_F(InvokeActionTest, ACancelledFilePickWritesAndStartsNothing) {
  outside::StartRecorder starts;
  // A false result from the browser means the user cancelled; the header says the answer is then
  // S_OK with empty outs.
  outside::Standin(L"vixfile2.iclsfile").SetResult(L"ShowWithoutLogic", outside::Flag(false));
  // For a document the originating application comes from the pick, so it is passed empty here.
  EXPECT_EQ(Invoke(L"DOC", L"D-1", L"A", L"", QUERY_OPEN), S_OK);
  EXPECT_FALSE(fs::exists(ProgramPath("IntegOpen.txt")));
  EXPECT_TRUE(starts.Starts().empty());
  EXPECT_TRUE(caller_.Errors().empty());
  // The pick was offered with the document's key fields, under the edit caption.
  std::vector<outside::StandinCallRecord> shows = outside::Standin(L"vixfile2.iclsfile").CallsOf(L"ShowWithoutLogic");
  ASSERT_EQ(shows.size(), 1u);
  // The pick is offered with the document's key and revision fields and their values.
  EXPECT_EQ(outside::ReadList(shows[0].args[0]), (std::vector<std::wstring>{L"DOC.DOC_KEY", L"DOC.REVISION"}));
  EXPECT_EQ(outside::ReadList(shows[0].args[1]), (std::vector<std::wstring>{L"D-1", L"A"}));
}

// The browser's list of the picked file's values may start at any index, up to the largest: its
// first two elements are the key and the revision, whatever the lower bound.
TEST_F(InvokeActionTest, APickedFileListWithAnyLowerBoundIsReadFromItsFirstElement) {
  // Each lower bound builds the same two-element list, so reading from index 0 instead of the
  // lower bound would fail for the other bounds.
  for (LONG lower : testarrays::LowerBoundsFor(2)) {
    SCOPED_TRACE(lower);
    outside::StartRecorder starts;
    outside::Standin(L"vixfile2.iclsfile").SetResult(L"ShowWithoutLogic", outside::Flag(true));
    outside::Standin(L"vixfile2.iclsfile")
        .SetResult(L"GetSelectedFileValues", testarrays::MakeList(lower, {L"F-7", L"C"}, VT_VARIANT));
    outside::Standin(L"vixfile2.iclsfile").SetResult(L"GetAttributeValue", _variant_t(L"SOLID"));
    EXPECT_EQ(Invoke(L"DOC", L"D-1", L"A", L"", QUERY_OPEN), S_OK);
    std::vector<StartRequest> runs = starts.StartsOf(L"RunCAD.exe");
    ASSERT_EQ(runs.size(), 1u) << "a pick with its key is no cancelled pick";
    EXPECT_EQ(runs[0].arguments, std::vector<std::wstring>{L"SOLID"});
    // Removed so that each round starts without a pending-open file.
    fs::remove(ProgramPath("IntegOpen.txt"));
  }
}

// The pick hands out the picked file's key and revision, its application and its name; a pick whose
// values lack the revision fails, hands out nothing and starts nothing.
TEST_F(InvokeActionTest, APickIsReadFromTheSelectedValuesFromTheirLowerBound) {
  for (const hubapptest::PickedValuesCase& c : hubapptest::PickedValuesCases()) {
    SCOPED_TRACE(c.name);
    outside::StartRecorder starts;
    outside::StandinClass& browser = outside::Standin(L"vixfile2.iclsfile");
    browser.SetResult(L"ShowWithoutLogic", outside::Flag(true));
    browser.SetResult(L"GetSelectedFileValues", c.values);
    browser.SetResult(L"GetAttributeValue", _variant_t(L"SOLID"));
    browser.SetResult(L"GetSelectedFileName", _variant_t(L"bracket.prt"));
    // Every out is seeded with "old", which shows that the method overwrites all four, including
    // with empty strings on failure or cancel.
    std::wstring key = L"old", revision = L"old", app = L"old", name = L"old";
    EXPECT_EQ(app_->GetFileToOpen(L"DOC", L"D-1", L"A", QUERY_OPEN, &key, &revision, &app, &name), c.hr);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(revision, c.revision);
    // A non-empty expected key marks a pick whose values were read; only then are the application
    // and name handed out.
    const bool read = !c.key.empty();
    EXPECT_EQ(app, read ? L"SOLID" : L"");
    EXPECT_EQ(name, read ? L"bracket.prt" : L"");

    // The same pick behind the action: a read pick starts the application (and tells the caller so),
    // any other starts nothing and tells nothing.
    const std::size_t told = caller_.Errors().size();
    // Behind the action the pick gives the same HRESULT; only a read pick writes the file, starts
    // the launcher and tells the caller.
    EXPECT_EQ(Invoke(L"DOC", L"D-1", L"A", L"", QUERY_OPEN), c.hr);
    EXPECT_EQ(starts.StartsOf(L"RunCAD.exe").size(), read ? 1u : 0u);
    EXPECT_EQ(fs::exists(ProgramPath("IntegOpen.txt")), read);
    EXPECT_EQ(caller_.Errors().size(), told + (read ? 1u : 0u));
    fs::remove(ProgramPath("IntegOpen.txt"));
  }
}

// Every start that fails is told once and fails the call, whatever the system's reason: a refused
// start is no success either.
TEST_F(InvokeActionTest, AFailedStartIsShownAndReportedAsAFailure) {
  for (DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED}) {
    SCOPED_TRACE(error);
    // Resetting the box script each round keeps Shown at one box per round.
    Script().Reset();
    outside::StartRecorder starts(error);
    Script().Then(ui::Step::Answer(ui::Expect::Box(L"Wrenlox Error"), IDOK));
    EXPECT_EQ(Invoke(L"FILE", L"F-1", L"B", L"SOLID", QUERY_OPEN), E_FAIL);
    ASSERT_EQ(Shown().size(), 1u);
    // The box names the full launcher path and uses the error icon.
    EXPECT_EQ(Shown()[0].text, L"Failed to run " + ProgramFolder() + L"RunCAD.exe");
    EXPECT_EQ(Shown()[0].type & MB_ICONMASK, MB_ICONERROR);
    // A failed start is shown in the box, not reported to the caller.
    EXPECT_TRUE(caller_.Errors().empty());
  }
}

TEST_F(InvokeActionTest, TheClientProgramStartsFromItsHomeFolderOnly) {
  outside::StartRecorder starts;
  // The client program's path is the home folder plus its file name, started with no arguments.
  SetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME"), std::wstring_view(L"/opt/client/"));
  EXPECT_EQ(app_->InvokeVIX(), S_OK);
  ASSERT_EQ(starts.Starts().size(), 1u);
  EXPECT_EQ(starts.Starts()[0].program, L"/opt/client/Vix.exe");
  EXPECT_TRUE(starts.Starts()[0].arguments.empty());

  SetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME"), std::nullopt);
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Wrenlox Error"), IDOK));
  // Without the home variable nothing is started; the count stays at the earlier single start.
  EXPECT_EQ(app_->InvokeVIX(), E_FAIL);
  EXPECT_EQ(starts.Starts().size(), 1u);
}

// ---- Locks ------------------------------------------------------------------------------------------

TEST(HubrelayAppLocks, EveryOutsideReferenceHoldsAModuleLockAndTheObjectNone) {
  LONG before = ModuleLockCount();
  // Built without a fixture, so only the lock counter is involved.
  auto* app = new CHubrelayApp();
  // The class object's reference takes no lock, so the count is unchanged.
  app->InternalAddRef();
  EXPECT_EQ(ModuleLockCount(), before);
  app->AddRef();
  app->AddRef();
  // Each outside reference adds one lock, and each release gives one back.
  EXPECT_EQ(ModuleLockCount(), before + 2);
  app->Release();
  app->Release();
  EXPECT_EQ(ModuleLockCount(), before);
  app->InternalRelease();
  EXPECT_EQ(ModuleLockCount(), before);
}

}  // namespace hubrelay_app_test
}  // namespace
