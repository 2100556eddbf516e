/*
 * Checks the dispatch table of CAddin2Xml and its smaller members: session state, raw XML
 * requests, how a failed reply is kept or shown, folder preferences, header records, errors set by
 * add-ins and error info. The fixture makes one add-in with a session of vendor SW against the
 * loopback server. Disp hands out its IDispatch, so members are also reached by name, the way a
 * script host calls them. Script sets up a button press for each dialog a case expects, and Shown
 * records every dialog opened.
 */
#include "Hubrelay/Addin2Xml/Addin2Xml.h"

#include <gtest/gtest.h>

#include <set>

#include "Hubrelay/PdmDocHeader/HeaderCache.h"
#include "Hubrelay/PdmDocHeader/HeaderInfo.h"
#include "Hubrelay/Utils/MessageBoxDlg.h"
#include "Hubrelay/testsupport/HubAppTestSupport.h"

namespace {
namespace addin2_xml_test {

using hubrelay::CAddin2Xml;

// There are 86 members with distinct ids from 0x1 to 0x59: that is 89 ids less the three gaps
// 0x1a, 0x1d and 0x24.
TEST(Addin2XmlInterface, TheTableDeclaresEveryMemberOnceWithItsDispatchId) {
  EXPECT_EQ(kAddin2XmlTable.Validate(), L"");
  EXPECT_EQ(kAddin2XmlTable.Members().size(), 86u);
  std::set<DISPID> ids;
  for (const DispMember& m : kAddin2XmlTable.Members()) ids.insert(m.id);
  EXPECT_EQ(ids.size(), 86u);
  for (DISPID unused : {0x1a, 0x1d, 0x24}) EXPECT_EQ(ids.count(unused), 0u);
  EXPECT_EQ(*ids.begin(), 0x1);
  EXPECT_EQ(*ids.rbegin(), 0x59);
  // Samples across the table: each name's id, argument count and result type, with VT_EMPTY for
  // members that return nothing.
  struct Case {
    const wchar_t* name;
    DISPID id;
    int arguments;
    VARTYPE result;
  } cases[] = {
      {L"AdviseAddinCallback", 0x1, 1, VT_EMPTY},
      {L"IsFieldReadOnly", 0x12, 2, VT_BOOL},
      {L"GetCurrentPdmDocHeader", 0x4, 2, VT_BSTR},
      {L"ShowSyncronizationReport", 0x35, 1, VT_EMPTY},
      {L"CreateLink", 0x3a, 12, VT_EMPTY},
      {L"SelectiveCheckOut1", 0x57, 7, VT_BOOL},
      {L"GetWorkingPreferencesByName", 0x59, 3, VT_EMPTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    const DispMember* m = kAddin2XmlTable.FindByName(c.name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, c.id);
    EXPECT_EQ(m->ArgumentCount(), c.arguments);
    EXPECT_EQ(m->ResultType(), c.result);
  }
  // The table of each other dispatch interface passes the same validation.
  EXPECT_EQ(kHubrelayAppTable.Validate(), L"");
  EXPECT_EQ(kCallbackCPTable.Validate(), L"");
  EXPECT_EQ(kCallbackCPEventsTable.Validate(), L"");
  EXPECT_EQ(kPDM2HubrelayTable.Validate(), L"");
}

class Addin2XmlTest : public hubapptest::HubAppTest {
 protected:
  void SetUp() override {
    HubAppTest::SetUp();
    addin_ = CreateInstance<CAddin2Xml>();
    ASSERT_TRUE(addin_);
    // The session names vendor SW, which the named query-sync event carries.
    ASSERT_EQ(addin_->InitSession(L"SolidCAD", L"2024", L"<Session>T-1</Session>", L"SW", Host(), PortText()), S_OK);
  }
  void TearDown() override {
    addin_ = nullptr;
    HubAppTest::TearDown();
  }
  // The cast goes through IAddin2Xml, so the IDispatch handed out is that interface's one.
  IDispatch* Disp() { return static_cast<IAddin2Xml*>(addin_.get()); }

  ComPtr<CAddin2Xml> addin_;
};

TEST_F(Addin2XmlTest, TheSessionIsKeptAndItsEventMadeOnce) {
  HANDLE event = addin_->GetQuerySyncEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(addin_->GetConnectionInfo(), L"<Session>T-1</Session>");
  // A second session replaces the five strings and keeps the event (even under another vendor id).
  EXPECT_EQ(addin_->InitSession(L"SolidCAD2", L"2025", L"<Session>T-2</Session>", L"SX", L"localhost", PortText()),
            S_OK);
  // The same handle comes back, so a second session does not make a new event.
  EXPECT_EQ(addin_->GetQuerySyncEvent(), event);
  EXPECT_EQ(addin_->GetCallingApp(), L"SolidCAD2");
  EXPECT_EQ(addin_->GetCallingAppVersion(), L"2025");
  EXPECT_EQ(addin_->GetConnectionInfo(), L"<Session>T-2</Session>");
  EXPECT_EQ(addin_->GetVendorId(), L"SX");
  EXPECT_EQ(addin_->GetServerHost(), L"localhost");
  // The event name still carries SW, the vendor of the first session.
  HANDLE named = OpenEvent(0, FALSE, L"HubrelayQuerySyncSW");
  EXPECT_NE(named, nullptr);
  if (named) CloseHandle(named);
}

TEST_F(Addin2XmlTest, ProcessXmlCmdPostsTheRequestAndHandsBackTheRawReply) {
  server_.AnswerResult("Echo", "<Answer>42</Answer>");
  _bstr_t reply;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The command is sent as given, with the session text inserted before its method, and the raw
  // reply is handed back.
  ASSERT_EQ(addin_->ProcessXmlCmd(_bstr_t(L"<Request><Method><Name>Echo</Name></Method></Request>"),
                                  reply.GetAddress(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_NE(std::wstring(reply).find(L"<Answer>42</Answer>"), std::wstring::npos);
  std::vector<pdmserver::ReceivedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("<Request><Session>T-1</Session><Method><Name>Echo</Name>"), std::string::npos);
}

TEST_F(Addin2XmlTest, AFailedReplyIsKeptWhileDisplayIsOffAndEmptiedByGetLastError) {
  server_.Fail("Echo", "E-1", "nothing to echo");
  // VARIANT_TRUE switches display off, and the later VARIANT_FALSE leaves it off.
  EXPECT_EQ(addin_->SetDisplayError(VARIANT_TRUE), S_OK);
  EXPECT_EQ(addin_->SetDisplayError(VARIANT_FALSE), S_OK);  // cannot be switched on again
  EXPECT_FALSE(addin_->GetDisplayErrors());
  _bstr_t reply;
  VARIANT_BOOL ok = VARIANT_TRUE;
  ASSERT_EQ(addin_->ProcessXmlCmd(_bstr_t(L"<Request><Method><Name>Echo</Name></Method></Request>"),
                                  reply.GetAddress(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // The reply is the server's whole failure reply, not just its message.
  EXPECT_EQ(reply.str(), Utf8ToWide(pdmserver::FailedReply("E-1", "nothing to echo"))) << "the whole reply";
  EXPECT_TRUE(Shown().empty());
  // The failure is kept as code 40048 with its text instead of opening a dialog.
  ASSERT_EQ(addin_->GetErrorCodes(), std::vector<long>{40048});
  EXPECT_EQ(addin_->GetErrorTexts()[0], L"Server Action Error!\nnothing to echo");
  // GetLastError with all pointers null still succeeds and empties both lists.
  EXPECT_EQ(addin_->GetLastError(nullptr, nullptr, nullptr), S_OK);
  EXPECT_TRUE(addin_->GetErrorCodes().empty());
  EXPECT_TRUE(addin_->GetErrorTexts().empty());
}

TEST_F(Addin2XmlTest, AFailedReplyIsShownWhileDisplayIsOn) {
  server_.Fail("Echo", "E-1", "nothing to echo");
  // Display is on from the start, so the failure opens the message box, which the script closes.
  Script().Then(ui::Step::Press(ui::Expect::Dialog(hubrelay::IDD_MESSAGE_BOX, L"Server Error!"),
                                hubrelay::IDC_MSGBOX_BUTTON1));
  _bstr_t reply;
  VARIANT_BOOL ok = VARIANT_TRUE;
  addin_->ProcessXmlCmd(_bstr_t(L"<Request><Method><Name>Echo</Name></Method></Request>"), reply.GetAddress(), &ok);
  EXPECT_EQ(ok, VARIANT_FALSE);
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0].ownerCaption, L"Wrenlox Message");
  // A failure that was shown is not also kept.
  EXPECT_TRUE(addin_->GetErrorCodes().empty());
}

TEST_F(Addin2XmlTest, TheSmallMembersWorkByNameAndTheOthersAreNotBuiltYet) {
  // The edit folder gets a backslash. The view folder already ends in a separator and stays as it
  // is.
  EXPECT_EQ(DispatchInvoke(Disp(), L"SetAddinPreferences", DISPATCH_METHOD,
                           {_variant_t(L"C:\\edit"), _variant_t(L"/view/"), _variant_t(true)}, nullptr),
            S_OK);
  EXPECT_EQ(addin_->GetEditFolder(), L"C:\\edit\\");
  EXPECT_EQ(addin_->GetViewFolder(), L"/view/");
  EXPECT_EQ(addin_->GetActiveVersion(), VARIANT_TRUE);

  // A property put of 0 and then 1 switches the report off and on again.
  EXPECT_EQ(DispatchInvoke(Disp(), L"ShowSyncronizationReport", DISPATCH_PROPERTYPUT, {_variant_t(0L)}, nullptr), S_OK);
  EXPECT_FALSE(addin_->GetShowSyncReport());
  EXPECT_EQ(DispatchInvoke(Disp(), L"ShowSyncronizationReport", DISPATCH_PROPERTYPUT, {_variant_t(1L)}, nullptr), S_OK);
  EXPECT_TRUE(addin_->GetShowSyncReport());

  // With display off, BlockOpen blocks opening and keeps code 40004.
  addin_->SetDisplayError(VARIANT_TRUE);
  EXPECT_EQ(DispatchInvoke(Disp(), L"BlockOpen", DISPATCH_METHOD, {}, nullptr), S_OK);
  EXPECT_TRUE(addin_->IsOpenBlocked());
  EXPECT_EQ(addin_->GetErrorCodes(), std::vector<long>{40004});
  EXPECT_EQ(DispatchInvoke(Disp(), L"UnblockOpen", DISPATCH_METHOD, {}, nullptr), S_OK);
  EXPECT_FALSE(addin_->IsOpenBlocked());

  VARIANT readOnly;
  VariantInit(&readOnly);
  // The result arrives in the out VARIANT as a VT_BOOL.
  EXPECT_EQ(DispatchInvoke(Disp(), L"IsFieldReadOnly", DISPATCH_METHOD, {_variant_t(L"DOC"), _variant_t(L"DOC_KEY")},
                           &readOnly),
            S_OK);
  EXPECT_EQ(readOnly.vt, VT_BOOL);
  EXPECT_EQ(readOnly.boolVal, VARIANT_TRUE);
}

// A folder gets a separator only when it ends in another character; set by name, as add-ins do.
TEST_F(Addin2XmlTest, AFolderGetsABackslashOnlyWhenItEndsWithoutASeparator) {
  const struct {
    const wchar_t* given;
    const wchar_t* stored;
  } cases[] = {
      {L"C:\\edit", L"C:\\edit\\"},
      {L"C:\\edit\\", L"C:\\edit\\"},
      {L"/view/", L"/view/"},
      {L"/view", L"/view\\"},
      {L"", L""},
  };
  // A path ending in a separator stays as it is, and one ending in neither gets a backslash, even
  // /view. An empty path stays empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.given));
    ASSERT_EQ(DispatchInvoke(Disp(), L"SetAddinPreferences", DISPATCH_METHOD,
                             {_variant_t(c.given), _variant_t(c.given), _variant_t(false)}, nullptr),
              S_OK);
    EXPECT_EQ(addin_->GetEditFolder(), c.stored);
    EXPECT_EQ(addin_->GetViewFolder(), c.stored);
  }
}

// Every ask for a file's header record makes a record of its own: the cache holds none.
TEST_F(Addin2XmlTest, EachAskForAFilesHeaderRecordGetsARecordOfItsOwn) {
  hubrelay::HeaderRecord first = addin_->GetHeaderInfo(L"Bracket.prt", L"");
  // The same name in another case is upper-cased into the dataset name, yet a separate record is
  // made.
  hubrelay::HeaderRecord second = addin_->GetHeaderInfo(L"bracket.PRT", L"");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->GetDatasetName(), L"BRACKET.PRT");
  EXPECT_EQ(second->GetDatasetName(), L"BRACKET.PRT");
  first->SetAttribute(L"DOC.DOC_KEY", L"D-1");
  EXPECT_EQ(second->GetDocKey(), L"") << "the records share nothing";
  // The cache holds no entry under the upper-cased name after both asks.
  EXPECT_EQ(hubrelay::CHeaderCache::Instance().Find(L"BRACKET.PRT"), nullptr);
}

// An add-in's error is shown from the message table under "Server Error!", its description and
// source not shown; the invocation and cancel codes are not reported, even while errors are shown.
TEST_F(Addin2XmlTest, AnAddinsErrorIsShownByItsCodeExceptInvocationAndCancel) {
  // Gives code 40112 a text in the message table.
  CResourceMsg::Instance().AddMessage(40112, L"The add-in could not finish.");
  // An invocation failure and a user cancel open no dialog.
  for (LONG code : {hubrelay::kErrorInvokingCadApplication, hubrelay::kErrorUserCancelled}) {
    EXPECT_EQ(DispatchInvoke(Disp(), L"SetError", DISPATCH_METHOD,
                             {_variant_t(code), _variant_t(L"debug"), _variant_t(L"source")}, nullptr),
              S_OK);
  }
  EXPECT_TRUE(Shown().empty());
  Script().Then(ui::Step::Press(ui::Expect::Dialog(hubrelay::IDD_MESSAGE_BOX, L"Server Error!"),
                                hubrelay::IDC_MSGBOX_BUTTON1));
  EXPECT_EQ(DispatchInvoke(Disp(), L"SetError", DISPATCH_METHOD,
                           {_variant_t(40112L), _variant_t(L"debug"), _variant_t(L"source")}, nullptr),
            S_OK);
  ASSERT_EQ(Shown().size(), 1u);
  // The text shown comes from the message table for 40112, not from the description passed in.
  EXPECT_EQ(Shown()[0].Control(hubrelay::IDC_MSGBOX_TEXT)->text, L"The add-in could not finish.");
  // Errors that were shown are not kept.
  EXPECT_TRUE(addin_->GetErrorCodes().empty());
}

TEST_F(Addin2XmlTest, ErrorInfoIsSupportedForIAddin2XmlOnly) {
  ComPtr<ISupportErrorInfo> info;
  // The object answers ISupportErrorInfo, and only IAddin2Xml is reported as supporting error
  // info.
  ASSERT_EQ(Disp()->QueryInterface(IidOf<ISupportErrorInfo>(), reinterpret_cast<void**>(info.put())), S_OK);
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IidOf<IAddin2Xml>()), S_OK);
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IidOf<IDispatch>()), S_FALSE);
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IidOf<ICallbackCP>()), S_FALSE);
}

TEST_F(Addin2XmlTest, OnlyVariantTrueSwitchesTheDisplayOff) {
  // VARIANT_TRUE is -1, so 1 and 2 leave display on, just as VARIANT_FALSE does.
  for (VARIANT_BOOL value : {VARIANT_FALSE, static_cast<VARIANT_BOOL>(1), static_cast<VARIANT_BOOL>(2)}) {
    EXPECT_EQ(addin_->SetDisplayError(value), S_OK);
    EXPECT_TRUE(addin_->GetDisplayErrors()) << value;
  }
  EXPECT_EQ(addin_->SetDisplayError(VARIANT_TRUE), S_OK);
  EXPECT_FALSE(addin_->GetDisplayErrors());
}

TEST_F(Addin2XmlTest, AnObjectWithoutPosterOrSessionFailsEveryRequestCleanly) {
  // Made with new, so the set-up CreateInstance runs never happened and it has no poster. The
  // second object has a poster but no session.
  ComPtr<CAddin2Xml> bare(new CAddin2Xml());  // construction never finished: no poster
  ComPtr<CAddin2Xml> unsent = CreateInstance<CAddin2Xml>();  // no session yet
  ASSERT_TRUE(unsent);
  for (CAddin2Xml* addin : {bare.get(), unsent.get()}) {
    // Display is off, so failures are kept instead of opening dialogs.
    addin->SetDisplayError(VARIANT_TRUE);
    _bstr_t reply;
    VARIANT_BOOL ok = VARIANT_TRUE;
    // Each request member answers S_OK with a false flag, and the table query leaves its result
    // VT_EMPTY.
    EXPECT_EQ(addin->ProcessXmlCmd(_bstr_t(L"<Request><Method><Name>Echo</Name></Method></Request>"),
                                   reply.GetAddress(), &ok),
              S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    _variant_t result, names, none;
    ok = VARIANT_TRUE;
    EXPECT_EQ(addin->QueryTable(_bstr_t(L"FILE"), none, none, none, none, result.GetAddress(), names.GetAddress(),
                                reply.GetAddress(), &ok),
              S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(result.vt, VT_EMPTY);
    ok = VARIANT_TRUE;
    EXPECT_EQ(addin->QueryForAllReleasedFiles(_bstr_t(L""), none, none, result.GetAddress(), names.GetAddress(), &ok),
              S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
  }
  // Neither object sent anything to the server.
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace addin2_xml_test
}  // namespace
