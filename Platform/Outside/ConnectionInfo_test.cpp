// The connection-information object: created by its class id, each member answering from the
// connection state, early-bound and by name.
#include "Platform/Outside/ConnectionInfo.h"

#include "Platform/Outside/Connect.h"
#include "Platform/Outside/testsupport/StandinTestSupport.h"

namespace outside::testing {
namespace {
namespace connection_info_test {

using Rows = std::vector<std::vector<std::wstring>>;

// A null pointer is returned on failure; hr, when given, receives the creation's own result so a
// test can check how it failed.
ComPtr<IConnectionInfo> NewInfo(HRESULT* hr = nullptr) {
  ComPtr<IConnectionInfo> info;
  HRESULT result = CoCreateInstance(kConnectionInfoClsid, nullptr, CLSCTX_ALL, IConnectionInfo::kIid,
                                    reinterpret_cast<void**>(info.put()));
  if (hr) *hr = result;
  return info;
}

// A null BSTR reads as an empty string, and the BSTR is freed in every case, so callers can
// compare the result directly.
std::wstring Take(BSTR b) {
  std::wstring s = b ? std::wstring(b) : std::wstring();
  SysFreeString(b);
  return s;
}

// The state holds one logged-in id and a session block. It has five connection rows, out of the
// table's order and including EXTRA, which the nine-row table leaves out. It also has three config
// rows, with ClientHome absent.
ConnectSettings Connected() {
  ConnectSettings s;
  s.loggedIn = {L"QK"};
  s.info = L"<Session/>";
  s.connectionDetails = {{L"USER_TYPE", L"DESIGNER"}, {L"USER_NAME", L"jdoe"}, {L"MANTEL_VERSION", L"7.2"},
                         {L"DATABASE_INFO", L"ora"}, {L"EXTRA", L"x"}};
  s.configDetails = {{L"ServerName", L"pdm.local"}, {L"PortNumber", L"8080"}, {L"ClientVersion", L"5.1"}};
  return s;
}

class ConnectionInfoTest : public StandinTest {};

TEST_F(ConnectionInfoTest, TheCalledMembersAnswerFromTheConnectionState) {
  SetConnectState(Connected());
  ComPtr<IConnectionInfo> info = NewInfo();
  ASSERT_TRUE(info);
  VARIANT_BOOL yes = VARIANT_FALSE;
  ASSERT_EQ(info->IsConnected(_bstr_t(L"QK"), &yes), S_OK);
  EXPECT_EQ(yes, VARIANT_TRUE);
  ASSERT_EQ(info->IsConnected(_bstr_t(L"ACAD"), &yes), S_OK);
  EXPECT_EQ(yes, VARIANT_FALSE);
  // A null BSTR counts as "", which asks whether any connection exists.
  ASSERT_EQ(info->IsConnected(nullptr, &yes), S_OK);  // any session
  EXPECT_EQ(yes, VARIANT_TRUE);

  _variant_t details, client;
  ASSERT_EQ(info->ConnectionDetails(&details), S_OK);
  // The table follows its fixed nine-name order, not the state's order. Names missing from the
  // state give "".
  EXPECT_EQ(ReadTable(details), (Rows{{L"USER_NAME", L"jdoe"},
                                      {L"USER_TYPE", L"DESIGNER"},
                                      {L"PROJECT_ID", L""},
                                      {L"CONNECTION_NAME", L""},
                                      {L"DATABASE_NAME", L""},
                                      {L"DATABASE_TYPE", L""},
                                      {L"SERVER_VERSION", L""},
                                      {L"MANTEL_VERSION", L"7.2"},
                                      {L"DATABASE_INFO", L"ora"}}));
  ASSERT_EQ(info->ClientInformation(&client), S_OK);
  // ClientInformation uses its own fixed order, and ClientHome, absent from the state, gives "".
  EXPECT_EQ(ReadTable(client), (Rows{{L"ClientVersion", L"5.1"}, {L"ClientHome", L""}, {L"PortNumber", L"8080"},
                                     {L"ServerName", L"pdm.local"}}));
  // The state is read at each call: a later change shows.
  ConnectSettings s = Connected();
  // With no ids logged in, the same object must answer false without being recreated.
  s.loggedIn.clear();
  SetConnectState(s);
  ASSERT_EQ(info->IsConnected(_bstr_t(L"QK"), &yes), S_OK);
  EXPECT_EQ(yes, VARIANT_FALSE);
}

TEST_F(ConnectionInfoTest, TheOtherMembersAndTheNamesAnswerToo) {
  SetConnectState(Connected());
  ComPtr<IConnectionInfo> info = NewInfo();
  ASSERT_TRUE(info);
  _variant_t ids, config;
  ASSERT_EQ(info->LoggedInIds(&ids), S_OK);
  EXPECT_EQ(ReadList(ids), (std::vector<std::wstring>{L"QK"}));
  VARIANT_BOOL open = VARIANT_TRUE;
  ASSERT_EQ(info->IsClientSessionOpen(&open), S_OK);
  // An application id being logged in does not make the client's own session open.
  EXPECT_EQ(open, VARIANT_FALSE);
  BSTR text = nullptr;
  ASSERT_EQ(info->SessionBlock(_bstr_t(L"QK"), &text), S_OK);
  EXPECT_EQ(Take(text), L"<Session/>");
  ASSERT_EQ(info->SessionBlock(_bstr_t(L"ACAD"), &text), S_OK);
  EXPECT_EQ(Take(text), L"");
  ASSERT_EQ(info->ConfigDetails(&config), S_OK);
  // ConfigDetails keeps the state's row order and includes every row.
  EXPECT_EQ(ReadTable(config), (Rows{{L"ServerName", L"pdm.local"}, {L"PortNumber", L"8080"}, {L"ClientVersion", L"5.1"}}));
  ASSERT_EQ(info->ServerName(&text), S_OK);
  EXPECT_EQ(Take(text), L"pdm.local");
  ASSERT_EQ(info->PortNumber(&text), S_OK);
  EXPECT_EQ(Take(text), L"8080");
  // The dual interface by name.
  _variant_t flag;
  // Called by name, the Bool marking makes the result VT_BOOL rather than a plain integer.
  ASSERT_EQ(DispatchInvoke(info.get(), L"IsConnected", DISPATCH_METHOD, {_variant_t(L"QK")}, &flag), S_OK);
  EXPECT_EQ(flag.vt, VT_BOOL);
  EXPECT_EQ(flag.boolVal, VARIANT_TRUE);
  EXPECT_EQ(info->IsConnected(_bstr_t(L"QK"), nullptr), E_POINTER);
}

TEST_F(ConnectionInfoTest, AMalformedSettingsFileFailsTheCreation) {
  TempFolder dir("conninfo");
  std::string file = dir.path() + "/Connect.settings";
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fputs("session = maybe\n", f);
  std::fclose(f);
  // Any cached state is forgotten so that creation rereads settings from the file named by the
  // variable. It is forgotten again after the variable is removed, so later tests do not see this
  // state.
  ForgetConnectState();
  ::setenv("PLATFORM_CONNECT_SETTINGS", file.c_str(), 1);
  HRESULT hr = S_OK;
  EXPECT_FALSE(NewInfo(&hr));
  EXPECT_TRUE(FAILED(hr));
  ::unsetenv("PLATFORM_CONNECT_SETTINGS");
  ForgetConnectState();
}

}  // namespace
}  // namespace connection_info_test
}  // namespace outside::testing
