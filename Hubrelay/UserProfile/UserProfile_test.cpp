#include "Hubrelay/UserProfile/UserProfile.h"

#include <gtest/gtest.h>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/testsupport/HubAppTestSupport.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"

namespace {
namespace user_profile_test {

using hubapptest::HubAppTest;
using hubrelay::CAddin2Xml;
using hubrelay::CUserProfile;
using outside::ConnectOutcome;

TEST(UserProfileRoles, RoleNamesAndNumbersFollowTheTable) {
  EXPECT_EQ(CUserProfile::RoleFromName(L"designer"), 4);
  EXPECT_EQ(CUserProfile::RoleFromName(L"LIMITED USER"), 2);
  EXPECT_EQ(CUserProfile::RoleFromName(L"General Administrator"), 8);
  EXPECT_STREQ(CUserProfile::RoleName(1), L"OBSERVER");
  EXPECT_STREQ(CUserProfile::RoleName(8), L"GENERAL ADMINISTRATOR");
  EXPECT_EQ(CUserProfile::RoleName(0), nullptr);
  EXPECT_EQ(CUserProfile::RoleName(9), nullptr);
}

class UserProfileTest : public HubAppTest {
 protected:
  // The entries are removed before `objects_.clear()` destroys the objects, so the map never holds
  // a pointer to a freed object. Releasing the component makes the next case create its own.
  void TearDown() override {
    // The map does not own its objects: the entries made here are taken out before they go.
    CUserProfile& profile = CUserProfile::Instance();
    for (const auto& [app, version] : entries_) profile.RemoveAddin(app, version);
    profile.ReleaseConnection();
    objects_.clear();
    HubAppTest::TearDown();
  }
  CAddin2Xml* Enter(const std::wstring& app, const std::wstring& version) {
    // `objects_` owns the request object; the map receives only the raw pointer.
    objects_.push_back(CreateInstance<CAddin2Xml>());
    CUserProfile::Instance().SetAddin(app, version, objects_.back().get());
    entries_.push_back({app, version});
    return objects_.back().get();
  }
  int SetProfile(bool change, bool* connected) {
    // Vendor "SW" logs in for SolidCAD 2024, with every other string empty.
    return CUserProfile::Instance().SetProfile(L"SW", L"SolidCAD", L"2024", L"", L"", L"", L"", L"", change, false,
                                               connected);
  }

  std::vector<ComPtr<CAddin2Xml>> objects_;
  std::vector<std::pair<std::wstring, std::wstring>> entries_;
};

TEST_F(UserProfileTest, TheAnswerOfSetProfileFollowsTheConnectionAndTheOtherAddins) {
  struct Case {
    const char* name;
    ConnectOutcome dialog;
    bool otherAddin;
    bool change;
    int answer;
    bool connected;
  } cases[] = {
      {"first login accepted", ConnectOutcome::Accept, false, false, 1, true},
      {"first login cancelled", ConnectOutcome::Cancel, false, false, 0, false},
      {"first login refused", ConnectOutcome::Refuse, false, false, 0, false},
      {"others logged in, cancelled", ConnectOutcome::Cancel, true, false, 2, false},
      {"others logged in, accepted", ConnectOutcome::Accept, true, false, 2, true},
      {"change asked, accepted", ConnectOutcome::Accept, true, true, 1, true},
      {"change asked, cancelled", ConnectOutcome::Cancel, true, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetConnect(c.dialog);
    // Registering WireDraw 7.1 beforehand makes the add-in map non-empty during the call, which
    // turns a no-change answer into 2.
    if (c.otherAddin) Enter(L"WireDraw", L"7.1");
    // `connected` starts at the opposite of the expected value, so the check proves that
    // `SetProfile` wrote it.
    bool connected = !c.connected;
    EXPECT_EQ(SetProfile(c.change, &connected), c.answer);
    EXPECT_EQ(connected, c.connected);
    CUserProfile& profile = CUserProfile::Instance();
    if (c.connected) {
      EXPECT_EQ(profile.GetUserName(), L"jdoe");
      EXPECT_EQ(profile.GetRoleName(), L"DESIGNER");
    }
    // A component made for a failed first login is not kept.
    if (!c.otherAddin) {
      // Only without another add-in does the component's fate follow the login: it is kept on
      // success and released on failure.
      EXPECT_EQ(profile.HasConnection(), c.connected);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(UserProfileTest, AConnectedVendorIsNotConnectedAgainUnlessAChangeIsAsked) {
  SetConnect(ConnectOutcome::Accept);
  Enter(L"WireDraw", L"7.1");
  bool connected = false;
  ASSERT_EQ(SetProfile(false, &connected), 2);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(CUserProfile::Instance().IsConnected(L"SW"));
  // The recorded calls are cleared so that any `Connect` from the next calls can be counted.
  outside::Standin(outside::kConnectProgId).ClearCalls();
  EXPECT_EQ(SetProfile(false, &connected), 2);
  EXPECT_TRUE(outside::Standin(outside::kConnectProgId).CallsOf(L"Connect").empty());
  // A change asked for a vendor the component reports connected keeps that connection.
  EXPECT_EQ(SetProfile(true, &connected), 1);
  EXPECT_TRUE(outside::Standin(outside::kConnectProgId).CallsOf(L"Connect").empty());
}

TEST_F(UserProfileTest, IsConnectedNeedsALoggedInAddin) {
  // With an open session, `SetProfile` joins it through the empty-vendor check instead of calling
  // `Connect`.
  SetConnect(ConnectOutcome::Accept, /*sessionOpen=*/true);
  bool connected = false;
  SetProfile(false, &connected);
  ASSERT_TRUE(connected);
  CUserProfile& profile = CUserProfile::Instance();
  ASSERT_TRUE(outside::ConnectStateIsConnected(L"SW")) << "the client itself is connected";
  // Without a logged-in add-in, every vendor id, the empty one included, reads as not connected.
  for (const wchar_t* vendor : {L"SW", L"QK", L""}) EXPECT_FALSE(profile.IsConnected(vendor)) << WideToUtf8(vendor);
  Enter(L"SolidCAD", L"2024");
  EXPECT_TRUE(profile.IsConnected(L"SW"));
}

TEST_F(UserProfileTest, TheAddinMapIsOrderedAndAnEmptyKeyFindsTheFirst) {
  CUserProfile& profile = CUserProfile::Instance();
  EXPECT_EQ(profile.FindAddin(L"", L""), nullptr);
  CAddin2Xml* wire = Enter(L"WireDraw", L"7.1");
  CAddin2Xml* solid = Enter(L"SolidCAD", L"2024");
  // An empty string makes the lookup return the first entry in map order.
  EXPECT_EQ(profile.FindAddin(L"", L"2024"), solid);  // "SolidCAD" sorts before "WireDraw"
  EXPECT_EQ(profile.FindAddin(L"WireDraw", L""), solid);
  EXPECT_EQ(profile.FindAddin(L"WireDraw", L"7.1"), wire);
  EXPECT_EQ(profile.FindAddin(L"wiredraw", L"7.1"), nullptr);
  // The entry maps to `wire`, not `solid`, so it stays; the next call removes it, and the one
  // after finds nothing.
  EXPECT_FALSE(profile.RemoveAddin(L"WireDraw", L"7.1", solid));
  EXPECT_TRUE(profile.RemoveAddin(L"WireDraw", L"7.1"));
  EXPECT_FALSE(profile.RemoveAddin(L"WireDraw", L"7.1"));
}

// The connection component's tables may start at any index, up to the largest: exactly their rows
// are read, whatever the lower bounds.
TEST_F(UserProfileTest, TablesOfTheConnectionWithAnyBoundsAreReadByTheirRows) {
  // For each lower bound given, both tables are built starting there; the configuration table uses
  // VT_VARIANT elements.
  for (LONG lower : testarrays::LowerBoundsFor(2)) {
    SCOPED_TRACE(lower);
    const std::wstring user = L"ann" + std::to_wstring(lower), host = L"pdm-" + std::to_wstring(lower);
    SetConnect(ConnectOutcome::Accept);
    outside::Standin(outside::kConnectProgId)
        .SetResult(L"ConnectionDetails",
                   testarrays::MakeTable(lower, lower, {{L"USER_NAME", user}, {L"USER_TYPE", L"OBSERVER"}}));
    outside::Standin(outside::kConnectProgId)
        .SetResult(L"ConfigDetails",
                   testarrays::MakeTable(lower, lower, {{L"ServerName", host}, {L"PortNumber", L"8181"}},
                                         VT_VARIANT));
    bool connected = false;
    EXPECT_EQ(SetProfile(false, &connected), 1);
    ASSERT_TRUE(connected);
    CUserProfile& profile = CUserProfile::Instance();
    EXPECT_EQ(profile.GetUserName(), user);
    EXPECT_EQ(profile.GetRoleName(), L"OBSERVER");
    std::wstring server, port;
    // Only server and port are asked for; the null outs are skipped.
    profile.GetProfile(L"SW", nullptr, nullptr, nullptr, nullptr, nullptr, &server, &port);
    EXPECT_EQ(server, host);
    EXPECT_EQ(port, L"8181");
    TearDown();
    SetUp();
  }
}

TEST_F(UserProfileTest, AnUnknownRoleFailsTheAssertionAndTheLogin) {
  outside::ConnectSettings settings;
  settings.dialog = ConnectOutcome::Accept;
  // "Pilot" is not in the role table.
  settings.connectionDetails = {{L"USER_TYPE", L"Pilot"}};
  outside::SetConnectState(settings);
  // The script answers the assertion box with OK so that the login can go on to fail.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Assertion Failed!"), IDOK));
  bool connected = true;
  // The assertion in `RoleFromName` throws inside `ReadConnectionDetails`, and `SetProfile`
  // catches it, giving 0 with *connected false.
  EXPECT_EQ(SetProfile(false, &connected), 0);
  EXPECT_FALSE(connected);
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_NE(Shown()[0].text.find(L"bFound"), std::wstring::npos);
}

}  // namespace user_profile_test
}  // namespace
