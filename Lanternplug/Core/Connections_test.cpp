// Connecting an Office process through the host: the silent start's marker, the arguments the host
// receives, what a raising host leaves behind, disconnecting and the role.
#include "Interfaces/Hubrelay.h"
#include "Lanternplug/testsupport/CoreTest.h"
#include "Lanternplug/testsupport/HostDouble.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Ui/MousePointer.h"

namespace {
namespace connections_test {

using coretest::CoreTest;
using coretest::HostDouble;

// What IConnect received, as texts in parameter order.
struct Received {
  // Fifteen texts per call. The in/out parameters (tag, user, project, role, status) are recorded
  // as they arrived, and the booleans as "True" or "False".
  std::vector<std::wstring> args;
};

// Each test starts with a registered host double. Its IConnect answers with a fixed tag, user
// "jdoe", project, role 8 and status "OK", unless failConnect_ is set.
class Connection : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    host_ = CreateInstance<HostDouble>();
    // The module makes its proxy through the host, so registration has to succeed before anything
    // connects.
    ASSERT_EQ(host_->Register(), S_OK);
    host_->onIConnect = [this](BSTR vendor, BSTR app, BSTR version, BSTR server, BSTR password, BSTR change, BSTR* tag,
                               BSTR* user, BSTR* project, LONG* role, BSTR open, BSTR view, VARIANT_BOOL silent,
                               BSTR* status, VARIANT_BOOL rename) {
      // The call is recorded before failConnect_ is checked, so a failing connect is still seen by
      // the test.
      received_.push_back({{BstrToWstring(vendor), BstrToWstring(app), BstrToWstring(version), BstrToWstring(server),
                            BstrToWstring(password), BstrToWstring(change), BstrToWstring(*tag), BstrToWstring(*user),
                            BstrToWstring(*project), std::to_wstring(*role), BstrToWstring(open), BstrToWstring(view),
                            silent ? L"True" : L"False", BstrToWstring(*status), rename ? L"True" : L"False"}});
      // The out parameters stay as received, and the error description is what the module's error
      // box path gets.
      if (failConnect_) return FailWithError(E_FAIL, L"the host is down");
      auto set = [](BSTR* b, const wchar_t* text) {
        // The BSTR the caller passed in is freed before it is replaced, as an in/out BSTR
        // requires.
        SysFreeString(*b);
        *b = SysAllocString(text);
      };
      set(tag, L"TAG-1");
      set(user, L"jdoe");
      set(project, L"P-7");
      *role = 8;
      set(status, L"OK");
      return S_OK;
    };
    host_->onIDisconnect = [] { return S_OK; };
    // The role query lets UserType answer 8 without any IConnect.
    host_->onget_UserRole = [](LONG* role) {
      *role = 8;
      return S_OK;
    };
  }
  void TearDown() override {
    // The connection state is cleared before the host is revoked, so the next test starts with no
    // proxy.
    Forget(first_);
    host_->Revoke();
    host_ = nullptr;
    CoreTest::TearDown();
  }
  // The fixed application, version and folders appear in the expected arguments as texts 1, 2, 10
  // and 11.
  void Connect(bool silent, std::wstring& status) {
    mConnections::Connect(L"VixOfficeAddin", L"2000", L"C:\\Office\\Work\\", L"C:\\Office\\Temp\\", silent, status);
  }

  ComPtr<HostDouble> host_;
  std::vector<Received> received_;
  bool failConnect_ = false;
};

TEST_F(Connection, TheHostReceivesItsFifteenArgumentsEmptiedAfterADisconnect) {
  std::wstring status = L"before";
  Connect(false, status);
  EXPECT_EQ(status, L"OK");
  EXPECT_EQ(first_.strUserName, L"jdoe");
  EXPECT_EQ(first_.lngUserRole, 8);
  // The role is given as text.
  EXPECT_EQ(mConnections::UserType(), L"8");
  mConnections::Disconnect();
  EXPECT_EQ(first_.mobjVixOffice, nullptr);
  EXPECT_EQ(first_.strUserName, L"");
  Connect(false, status);
  // The second connect follows a Disconnect, which cleared the answers of the first one.
  ASSERT_EQ(received_.size(), 2u);
  const std::vector<std::wstring> expected = {L"MO",
                                              L"VixOfficeAddin",
                                              L"2000",
                                              L"",
                                              L"",
                                              L"False",
                                              L"",
                                              L"",
                                              L"",
                                              L"0",
                                              L"C:\\Office\\Work\\",
                                              L"C:\\Office\\Temp\\",
                                              L"False",
                                              L"",
                                              L"True"};  // the configuration's rename preference is on
  // Both calls send empty tag, user, project and status and role 0. The values "TAG-1", "jdoe" and
  // 8 from the first answer are never sent back.
  EXPECT_EQ(received_[1].args, expected);
  EXPECT_EQ(received_[0].args, expected);
  // The hourglass while connecting and disconnecting, the default pointer after.
  EXPECT_EQ(backend_->MousePointers(), (std::vector<int>{ui::vbHourglass, ui::vbDefault, ui::vbHourglass, ui::vbDefault,
                                                         ui::vbHourglass, ui::vbDefault}));
  // A successful connect shows no box.
  EXPECT_TRUE(Script().Shown().empty());
}

// The folder is taken from the LocalServer32 value with surrounding quotes and trailing arguments
// dropped, as the second and third cases show.
TEST_F(Connection, ASilentConnectNeedsTheMarkerBesideTheHubsProgram) {
  const std::wstring folder = coretest::Machine().Wide(L"Hub Program");
  std::filesystem::create_directories(WideToUtf8(folder));
  struct Case {
    std::wstring value;  // of the hub's LocalServer32 key; empty: none
    bool marker;
    bool connects;
  } cases[] = {
      {L"", false, false},
      {L"\"" + folder + L"\\Hubrelay\" -Embedding", true, true},
      {folder + L"\\Hubrelay", true, true},
      {L"\"" + folder + L"\\Hubrelay\"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.value));
    // Each case starts from no registration, then sets the value when there is one.
    RegDeleteTree(HKEY_CLASSES_ROOT, kAddin2XmlServerKey);
    if (!c.value.empty()) RegSetString(HKEY_CLASSES_ROOT, kAddin2XmlServerKey, L"", c.value);
    const std::string marker = WideToUtf8(folder) + "/IntegOpen.txt";
    if (c.marker)
      coretest::WriteText(marker, "");
    else
      std::filesystem::remove(marker);
    // Each case is reset so it starts unconnected, with no recorded calls or pointer changes.
    received_.clear();
    backend_->Reset();
    Forget(first_);
    // The check agrees with whether the silent Connect reaches the host.
    EXPECT_EQ(mConnections::NeedSilentConnection(), c.connects);
    std::wstring status = L"unchanged";
    Connect(true, status);
    if (c.connects) {
      ASSERT_EQ(received_.size(), 1u);
      // Text 12 is the silent flag.
      EXPECT_EQ(received_[0].args[12], L"True");
      EXPECT_EQ(status, L"OK");
    } else {
      EXPECT_TRUE(received_.empty());
      // Without the marker, nothing happens at all: the status is untouched, no proxy is made and
      // the pointer never changes.
      EXPECT_EQ(status, L"unchanged");
      EXPECT_EQ(first_.mobjVixOffice, nullptr);
      EXPECT_TRUE(backend_->MousePointers().empty());
    }
  }
  // Without any registration the root of the drive is not looked at.
  RegDeleteTree(HKEY_CLASSES_ROOT, kAddin2XmlServerKey);
  EXPECT_FALSE(mConnections::NeedSilentConnection());
}

TEST_F(Connection, ARaisingHostShowsOneBoxRestoresThePointerAndLogsTheComponentOff) {
  ASSERT_EQ(outside::RegisterOutsideStandins(), S_OK);
  outside::ConnectSettings state;
  // Two components are logged on, and only "MO" is the vendor passed to IConnect.
  state.loggedIn = {L"MO", L"QK"};
  outside::SetConnectState(state);
  failConnect_ = true;
  // The single error box is answered with OK.
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  std::wstring status = L"before";
  Connect(false, status);
  ASSERT_EQ(Script().Shown().size(), 1u);
  EXPECT_EQ(Script().Shown()[0].text, L"An Error occured when calling mobjVixOffice.IConnect");
  EXPECT_EQ(Script().Shown()[0].caption, mResources::Text(L"LBL_OFFICE_INTEG_NAME"));
  EXPECT_EQ(Script().Shown()[0].icon, ui::Icon::Kind::None);
  EXPECT_EQ(ui::MousePointer(), ui::vbDefault);
  // The status is cleared, not left as "before".
  EXPECT_EQ(status, L"");
  // The failure logs off "MO" and leaves the other component logged on.
  EXPECT_EQ(outside::GetConnectState().loggedIn, std::vector<std::wstring>{L"QK"});
  outside::ForgetConnectState();
  outside::RevokeOutsideStandins();
}

TEST_F(Connection, AFailingDisconnectSwitchesTheDesignersOffAndReachesTheCaller) {
  ASSERT_EQ(outside::RegisterOutsideStandins(), S_OK);
  // A registered Word designer makes Disconnect call the designer's DisconnectSequent.
  mApplRegistration::SetWordDesigner(Designers().Make(addindouble::Kind::Word));
  host_->onIDisconnect = [] { return FailWithError(E_FAIL, L"the host is gone"); };
  // A designer that fails to switch keeps neither the connection component logged on nor the
  // host's failure from the caller.
  for (bool designerFails : {false, true}) {
    SCOPED_TRACE(designerFails ? "the designer fails" : "the designer switches");
    // On the second pass the designer raises as well, and the host's error still reaches the
    // caller.
    Designers().Fail(addindouble::Kind::Word, L"DisconnectSequent", designerFails);
    Designers().ClearCalls();
    outside::ConnectSettings state;
    state.loggedIn = {L"MO"};
    outside::SetConnectState(state);
    std::wstring why;
    try {
      mConnections::Disconnect();
      ADD_FAILURE() << "no error";
    } catch (const _com_error& e) {
      why = e.Description().str();
    }
    // The description is the host's, not the designer's.
    EXPECT_EQ(why, L"the host is gone");
    EXPECT_EQ(first_.mobjVixOffice, nullptr) << "disconnected all the same";
    // The designer is called exactly once, whether or not it fails.
    EXPECT_EQ(Designers().Names(), std::vector<std::wstring>{L"Word.DisconnectSequent"});
    EXPECT_TRUE(outside::GetConnectState().loggedIn.empty());
    EXPECT_EQ(ui::MousePointer(), ui::vbDefault);
  }
  outside::ForgetConnectState();
  outside::RevokeOutsideStandins();
}

TEST_F(Connection, AReleasedProxyIsMadeAgainOnNextUse) {
  // No proxy exists yet, so OfficeApplsCount has to make one.
  EXPECT_EQ(first_.mobjVixOffice, nullptr);
  host_->onOfficeApplsCount = [](SHORT* n) {
    *n = 3;
    return S_OK;
  };
  EXPECT_EQ(mConnections::OfficeApplsCount(), 3);
  ASSERT_NE(first_.mobjVixOffice, nullptr);
  // With no designer registered, the proxy is released.
  mConnections::UnloadOfficeExe();
  EXPECT_EQ(first_.mobjVixOffice, nullptr);
  // The next call makes the proxy again and reads role 8.
  EXPECT_EQ(mConnections::UserType(), L"8");
  EXPECT_NE(first_.mobjVixOffice, nullptr);
  // Releasing the proxy never asks the host to disconnect.
  EXPECT_EQ(std::count(host_->calls.begin(), host_->calls.end(), L"IDisconnect"), 0);
}

}  // namespace connections_test
}  // namespace
