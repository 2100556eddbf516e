// The object identifier and design-variant dialogs against the PDM test server: the hub's own
// application class logs in over loopback HTTP, and each check that OK or Apply makes reaches the
// server's store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "Dialogs/testsupport/VariantdeskTestSupport.h"
#include "Hubrelay/testsupport/InstalledHub.h"
#include "Hubrelay/HubrelayApp/HubrelayApp.h"
#include "Hubrelay/UserProfile/AddinModules.h"
#include "Platform/Com/Registry.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/HttpAdapter.h"
#include "testing/pdmserver/LoggedIn.h"
#include "testing/pdmserver/PdmServer.h"

namespace {
namespace server_checks_test {

namespace fs = std::filesystem;
using namespace variantdesk;
using ui::Expect;
using ui::Step;

// Every scripted step of the first three tests targets the object identifier dialog through this
// expectation.
const Expect kDialog = Expect::Dialog(IDD_PDM_OBJECT_ID);
// Caption of the dialog's own message boxes: the first and third tests expect boxes with it, and
// the second checks that none appears.
const std::wstring kCaption = L"Oxa PDM CAD Integration";

class ServerChecksTest : public ui::HeadlessTest {
 protected:
  // The order matters: the temporary directory must exist before InstallHub and the preference
  // files use it, and the server must be started and seeded before LogInTo, which needs its port.
  void SetUp() override {
    ui::HeadlessTest::SetUp();
    // mkdtemp replaces the trailing XXXXXX inside the buffer, so after the call pattern holds the
    // path of the created directory; a null result means no directory was made.
    std::string pattern = (fs::temp_directory_path() / "objectid-server-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Resetting before emplacing the scoped object keeps state from an earlier test out of this
    // one, and its Result must be S_OK before anything else is registered.
    outside::ResetStandins();
    standins_.emplace();
    ASSERT_EQ(standins_->Result(), S_OK);
    // The HTTP adapter, creatable by its class id as where it is installed.
    ASSERT_EQ(CoRegisterClassObject(CLSID_WininetPost, MakeClassFactory(&CreateHttpAdapter).get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &adapterCookie_),
              S_OK);

    pdmserver::Options options;
    options.mode = pdmserver::Mode::Stateful;
    // The cases below depend on the records seeded here being answered back by the server's store.
    server_ = std::make_unique<pdmserver::PdmServer>(options);
    server_->Start();
    {
      // The server is already running once Start returns, so the store is written under its mutex.
      std::lock_guard lock(server_->StoreMutex());
      pdmserver::Store& store = server_->GetStore();
      // I-1 at revision A is UNDEFINED and I-2 at revision B is RELEASED; together with D-1 these
      // drive the taken, existing, wrong-revision and released cases below.
      store.Put({"Item", "I-1", "A", "bracket", "UNDEFINED", "", "", "", {}});
      store.Put({"Item", "I-2", "B", "frame", "RELEASED", "", "", "", {}});
      store.Put({"Document", "D-1", "A", "bracket.prt", "UNDEFINED", "", "", "", {}});
    }
    // The vendor logged in here is the same "VENDOR" that every SetConnectionInfo call below
    // passes.
    pdmserver::LogInTo(server_->Port(), L"VENDOR");

    // The add-in map names CADAPP 7.1, the calling application and version that the dialogs are
    // given; hubCookie_ is kept so TearDown can revoke the hub's class object.
    ASSERT_EQ(hubtest::InstallHub(
                  dir_, "Hubrelay_Addin_CADAPP71.xml",
                  "<HubrelayAddin><MAP CallingApp=\"CADAPP\" CallingAppVersion=\"7.1\">CADAPP</MAP></HubrelayAddin>", hub_,
                  &hubCookie_),
              S_OK);
    // Both ProgIDs point at CLSID_HubrelayApp, so creating the hub by either name reaches the
    // class object that InstallHub registered.
    for (const wchar_t* progId : {kProgIdHubrelayApp, kProgIdHubrelayApp1})
      RegSetString(HKEY_CLASSES_ROOT, std::wstring(progId) + L"\\CLSID", L"", GuidToString(CLSID_HubrelayApp));
  }
  // Teardown runs roughly in reverse: class objects are revoked and the registry keys deleted
  // before the hub is released, and the server is stopped before the connect state and the scoped
  // objects are dropped.
  void TearDown() override {
    CoRevokeClassObject(hubCookie_);
    CoRevokeClassObject(adapterCookie_);
    for (const wchar_t* progId : {kProgIdHubrelayApp, kProgIdHubrelayApp1}) RegDeleteTree(HKEY_CLASSES_ROOT, progId);
    hub_ = nullptr;
    hubrelay::CAddinModules::Reload(L"");
    server_.reset();
    outside::ForgetConnectState();
    standins_.reset();
    outside::ResetStandins();
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    ui::HeadlessTest::TearDown();
  }

  // button holds the dialog's closing button as the tests read it: 1 (IDOK) when OK closed the
  // dialog, 2 (IDCANCEL) when it was cancelled.
  struct Outcome {
    LONG button = 0;
    VARIANT_BOOL ok = 0;
    std::wstring itemId, itemRev, itemStatus, docId, docStatus;
  };
  // The file name and description are fixed and the remaining inputs are empty; the six BSTR
  // outputs are gathered into an Outcome and freed here.
  Outcome ShowManual(CPdmObjectID& o) {
    BSTR out[6] = {};
    Outcome r;
    EXPECT_EQ(o.ShowManualID(_bstr_t(L"bracket.prt"), _bstr_t(L"Bracket"), _bstr_t(L""), _bstr_t(L""), _bstr_t(L""),
                             _bstr_t(L""), _bstr_t(L""), _bstr_t(L""), &out[0], &out[1], &out[2], &out[3], &out[4],
                             &out[5], &r.button, &r.ok),
              S_OK);
    r.itemId = BstrToWstring(out[0]);
    r.itemRev = BstrToWstring(out[1]);
    r.itemStatus = BstrToWstring(out[2]);
    r.docId = BstrToWstring(out[3]);
    // Output 4 is not copied into the Outcome; the fifth slot is read as the document status.
    r.docStatus = BstrToWstring(out[5]);
    // SysFreeString accepts null, so outputs the call left unset are released without harm.
    for (BSTR b : out) SysFreeString(b);
    return r;
  }
  // Counts every DoesObjectExist method name in every request received so far; the total is
  // cumulative, so callers compare it with a count taken before their case.
  std::size_t ExistenceQueries() {
    std::size_t n = 0;
    for (const pdmserver::ReceivedRequest& r : server_->Requests())
      for (const std::string& m : r.methodNames) n += m == "DoesObjectExist";
    return n;
  }

  fs::path dir_;
  std::optional<outside::ScopedOutsideStandins> standins_;
  std::unique_ptr<pdmserver::PdmServer> server_;
  ComPtr<hubrelay::CHubrelayApp> hub_;
  DWORD hubCookie_ = 0;
  DWORD adapterCookie_ = 0;
};

TEST_F(ServerChecksTest, OkChecksTheIdsInTheServersStore) {
  const std::wstring itemTaken =
      L"The Item ID that you have specified is already being used for another Item in Oxa PDM.";
  const std::wstring itemMissing = L"The Item ID that you have specified doesn't exist in Oxa PDM.";
  const std::wstring docTaken =
      L"The Document ID that you have specified is already being used for another Document in Oxa PDM.";
  // An empty message means OK is expected to close the dialog, and only then are the returned id
  // and itemStatus compared.
  struct Case {
    const char* what;
    int itemRadio;
    std::wstring itemId, itemRev;
    int docRadio;
    std::wstring docId;
    std::wstring message;  // empty: OK closes the dialog
    std::wstring itemStatus;
  };
  // For example, "item id taken" types I-1, which the store already holds, so OK shows itemTaken;
  // the box is answered and the dialog cancelled, giving button 2.
  const Case cases[] = {
      {"new ids", IDC_ITEM_MANUAL, L"I-9", L"", IDC_DOC_MANUAL, L"D-9", L"", L"UNDEFINED"},
      {"item id taken", IDC_ITEM_MANUAL, L"I-1", L"", IDC_DOC_MANUAL_OR_AUTO, L"", itemTaken, L""},
      {"document id taken", IDC_ITEM_MANUAL_OR_AUTO, L"", L"", IDC_DOC_MANUAL, L"D-1", docTaken, L""},
      {"existing undefined item", IDC_ITEM_EXISTING, L"I-1", L"A", IDC_DOC_MANUAL_OR_AUTO, L"", L"", L"UNDEFINED"},
      {"existing item of another revision", IDC_ITEM_EXISTING, L"I-1", L"B", IDC_DOC_MANUAL_OR_AUTO, L"", itemMissing,
       L""},
  };
  // One object and one SetConnectionInfo call serve every case; only the script is reset between
  // them.
  auto o = CreateInstance<CPdmObjectID>();
  ASSERT_EQ(o->SetConnectionInfo(_bstr_t(L"VENDOR"), _bstr_t(L"CADAPP"), _bstr_t(L"7.1"), VARIANT_TRUE, VARIANT_TRUE,
                                 VARIANT_TRUE, VARIANT_TRUE),
            S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script().Reset();
    // Taken before the script runs, so the check at the end counts only this case's queries.
    const std::size_t before = ExistenceQueries();
    Script()
        .Then(Step::Press(kDialog, c.itemRadio))
        .Then(Step::Type(kDialog, IDC_ITEM_ID, c.itemId))
        .Then(Step::Type(kDialog, IDC_ITEM_REV, c.itemRev))
        .Then(Step::Press(kDialog, c.docRadio))
        .Then(Step::Type(kDialog, IDC_DOC_ID, c.docId))
        .Then(Step::Press(kDialog, IDOK));
    // A failed validation leaves the dialog open, so after its box is answered the script must
    // cancel it or ShowManual would not return.
    if (!c.message.empty())
      Script().Then(Step::Answer(Expect::Box(kCaption, c.message), IDOK)).Then(Step::Press(kDialog, IDCANCEL));
    Outcome r = ShowManual(*o);
    // front() is reached only when Failures is non-empty, and the fatal assertion ends the loop at
    // the first case whose script went wrong.
    ASSERT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().front());
    EXPECT_EQ(r.button, c.message.empty() ? 1 : 2);
    if (c.message.empty()) {
      EXPECT_EQ(r.itemId, c.itemId);
      EXPECT_EQ(r.itemStatus, c.itemStatus);
    }
    // Every case, accepted ones included, must have sent at least one existence query.
    EXPECT_GT(ExistenceQueries(), before) << "the check reached the server";
  }
}

// A check that the server refuses, answers with a text that is no reply (or with nothing), or
// answers with an HTTP error fails the validation without a box of the dialog's own: the hub tells
// the user in its own server-error report, never with an assertion, the dialog stays open, and
// nothing is handed back.
TEST_F(ServerChecksTest, AServerThatFailsTheCheckKeepsTheDialogOpen) {
  struct Case {
    const char* what;
    std::function<void(pdmserver::PdmServer&)> fault;
    // These steps answer the hub's report of the failure and are queued between the OK press and
    // the visibility check.
    std::vector<Step> hubAnswers;  // the hub reports the failure in its own way; its boxes are answered
  };
  // Only the error reply is answered through dialog 105; the malformed, empty and HTTP-error
  // replies each bring up a box captioned "Server Error!".
  const Case cases[] = {
      {"error reply", [](pdmserver::PdmServer& s) { s.Fail("DoesObjectExist", "E-DB", "The database is down."); },
       {Step::Press(Expect::Dialog(105), IDOK)}},
      {"malformed reply", [](pdmserver::PdmServer& s) { s.Answer("DoesObjectExist", "<Reply><Result"); },
       {Step::Answer(Expect::Box(L"Server Error!"), IDOK)}},
      {"empty reply", [](pdmserver::PdmServer& s) { s.Answer("DoesObjectExist", ""); },
       {Step::Answer(Expect::Box(L"Server Error!"), IDOK)}},
      {"HTTP error", [](pdmserver::PdmServer& s) { s.AnswerHttpError("DoesObjectExist", 500, "down"); },
       {Step::Answer(Expect::Box(L"Server Error!"), IDOK)}},
  };
  auto o = CreateInstance<CPdmObjectID>();
  ASSERT_EQ(o->SetConnectionInfo(_bstr_t(L"VENDOR"), _bstr_t(L"CADAPP"), _bstr_t(L"7.1"), VARIANT_TRUE, VARIANT_TRUE,
                                 VARIANT_TRUE, VARIANT_TRUE),
            S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script().Reset();
    // Drops the fault scripted for the previous case, so only this case's fault applies to the
    // next query.
    server_->ClearScripts();
    c.fault(*server_);
    // Set by the Run step, which runs after the hub's boxes are answered and before Cancel, so it
    // records whether the dialog was still visible at that point.
    bool stillOpen = false;
    Script()
        .Then(Step::Press(kDialog, IDC_ITEM_MANUAL))
        .Then(Step::Type(kDialog, IDC_ITEM_ID, L"I-7"))
        .Then(Step::Press(kDialog, IDC_DOC_MANUAL_OR_AUTO))
        .Then(Step::Press(kDialog, IDOK));
    for (const Step& answer : c.hubAnswers) Script().Then(answer);
    Script()
        .Then(Step::Run(kDialog, [&](ui::Modal& m) { stillOpen = m.dialog->Visible(); }))
        .Then(Step::Press(kDialog, IDCANCEL));
    Outcome r = ShowManual(*o);
    // Failures are reported without stopping, so every fault case still runs.
    for (const std::wstring& f : Script().Failures()) ADD_FAILURE() << WideToUtf8(f);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(r.button, 2);
    EXPECT_EQ(r.itemId, L"");
    // Shown lists every box displayed while the script ran.
    for (const ui::ShownRecord& shown : Script().Shown()) {
      EXPECT_NE(shown.caption, kCaption) << "no box of the dialog's own: " << WideToUtf8(shown.text);
      EXPECT_NE(shown.caption, L"Assertion Failed!") << "no internal assertion: " << WideToUtf8(shown.text);
    }
  }
}

// Linking to a released item asks the hub for the working preference "allow_link_to_released_item":
// only the value "true" lets the link through; any other value shows message 105.
TEST_F(ServerChecksTest, AReleasedItemIsLinkedOnlyWhenThePreferenceAllowsIt) {
  const std::wstring released =
      L"The Item ID that you have specified is RELEASED. You are not allowed to be link to the file.";
  struct Case {
    const char* what;
    const char* value;
    bool linked;
  };
  // "TRUE" differs from "true" only by case, and it must still be refused: it shows the released
  // message, the dialog is cancelled, and the status comes back empty.
  const Case cases[] = {{"allowed", "true", true}, {"not allowed", "TRUE", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each object logs in afresh (the last release of the earlier one ended its session) and reads
    // the vendor's preferences file once.
    std::ofstream(dir_ / "Hubrelay_Preferences_VENDOR.ini") << "allow_link_to_released_item=USER=" << c.value << "\n";
    Script().Reset();
    // Unlike the other tests, each case creates its own object so that the preference file it
    // reads is the one just written.
    auto o = CreateInstance<CPdmObjectID>();
    ASSERT_EQ(o->SetConnectionInfo(_bstr_t(L"VENDOR"), _bstr_t(L"CADAPP"), _bstr_t(L"7.1"), VARIANT_TRUE,
                                   VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE),
              S_OK);
    Script()
        .Then(Step::Press(kDialog, IDC_ITEM_EXISTING))
        .Then(Step::Type(kDialog, IDC_ITEM_ID, L"I-2"))
        .Then(Step::Type(kDialog, IDC_ITEM_REV, L"B"))
        .Then(Step::Press(kDialog, IDC_DOC_MANUAL_OR_AUTO))
        .Then(Step::Press(kDialog, IDOK));
    if (!c.linked)
      Script().Then(Step::Answer(Expect::Box(kCaption, released), IDOK)).Then(Step::Press(kDialog, IDCANCEL));
    Outcome r = ShowManual(*o);
    ASSERT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().front());
    EXPECT_EQ(r.button, c.linked ? 1 : 2);
    // The RELEASED status returned for the linked case is I-2's status as seeded in the store.
    EXPECT_EQ(r.itemStatus, c.linked ? L"RELEASED" : L"");
  }
}

// Link Item... of the design-variant dialog through the same hub: a new item id that the server holds
// is refused with message 101; an existing item takes the status the server gives it.
TEST_F(ServerChecksTest, LinkItemChecksTheVariantsItemsInTheServersStore) {
  const Expect select = Expect::Dialog(IDD_SELECT_DESIGN_VARIANTS);
  const Expect add = Expect::Dialog(IDD_ADD_DESIGN_VARIANT);
  // The link fills ITEM_KEY, REVISION and STATUS for each row, and _ACTION records whether the
  // row's item is created or updated.
  const std::vector<std::wstring> columns = {L"ITEM.CAD_INSTANCE_NAME", L"ITEM.ITEM_KEY", L"ITEM.REVISION",
                                             L"ITEM.STATUS", L"_ACTION"};
  const std::vector<std::vector<std::wstring>> variants = {{L"Default", L"", L"", L"", L""},
                                                           {L"Long", L"", L"", L"", L""}};
  auto v = CreateInstance<CVariantsOccurrences>();
  ASSERT_EQ(v->put_ConfigutationsHeader(dialogs_test::Header(columns)), S_OK);
  ASSERT_EQ(v->put_Configurations(_bstr_t(L"part.prt"), dialogs_test::Table(variants)), S_OK);
  ASSERT_EQ(v->SetConnectionInfo(_bstr_t(L"VENDOR"), _bstr_t(L"CADAPP"), _bstr_t(L"7.1")), S_OK);
  // Manual ID mode is what lets the add dialog take a typed item id.
  ASSERT_EQ(v->put_bUseManualID(VARIANT_TRUE), S_OK);
  // Both rows are selected before Link Item, so the add dialog steps through row 0 and then row 1.
  Script()
      .Then(Step::SelectRows(select, IDC_VARIANT_LIST, {0, 1}))
      .Then(Step::Press(select, IDC_LINK_ITEM))
      // Row 0: a manual id the server already holds, then a free one.
      .Then(Step::Type(add, IDC_ADD_ITEM_ID, L"i-1"))
      .Then(Step::Press(add, IDC_APPLY))
      .Then(Step::Answer(
          Expect::Box(L"Oxa PDM Integration - Set Design Variants",
                      L"The Item ID that you have specified is already being used for another Item in Oxa PDM."),
          IDOK))
      .Then(Step::Type(add, IDC_ADD_ITEM_ID, L"i-9"))
      .Then(Step::Press(add, IDC_APPLY))
      // Row 1: the released item on the server.
      .Then(Step::Press(add, IDC_ADD_EXISTING))
      .Then(Step::Type(add, IDC_ADD_ITEM_ID, L"i-2"))
      .Then(Step::Type(add, IDC_ADD_REV, L"b"))
      .Then(Step::Press(add, IDOK))
      .Then(Step::Press(select, IDOK));
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(v->Show(VARIANT_FALSE, &ok), S_OK);
  ASSERT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().front());
  EXPECT_EQ(ok, VARIANT_TRUE);
  _variant_t result;
  ASSERT_EQ(v->get_Result(_bstr_t(L""), &result), S_OK);
  // The typed ids come back upper-cased: "i-9" becomes I-9, UNDEFINED with action Create, and
  // "i-2" with "b" becomes I-2 at revision B, RELEASED as the server holds it, with action Update.
  EXPECT_EQ(outside::ReadTable(result), (std::vector<std::vector<std::wstring>>{
                                            {L"Default", L"I-9", L"", L"UNDEFINED", L"Create"},
                                            {L"Long", L"I-2", L"B", L"RELEASED", L"Update"},
                                        }));
}

}  // namespace server_checks_test
}  // namespace
