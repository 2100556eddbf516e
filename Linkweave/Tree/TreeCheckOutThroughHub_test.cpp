// The tree's check-out on the whole road: the tree control finds the hub's own application class
// under "Hubrelay.HubrelayApp", asks whether the vendor is connected, logs in by name, and hands
// the selected file to the hub's selective check-out, which offers it in the check-out list, checks
// the chosen document out in the PDM test server's store over loopback HTTP and answers the new
// header; the tree tells its host and takes the header into its data structure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Hubrelay/HubrelayApp/HubrelayApp.h"
#include "Hubrelay/UserProfile/AddinModules.h"
#include "Keelbase/DpOleVariant.h"
#include "Hubrelay/testsupport/CheckOutSelection.h"
#include "Hubrelay/testsupport/InstalledHub.h"
#include "Linkweave/DocHdr/DocHdr.h"
#include "Linkweave/Module.h"
#include "Linkweave/Tree/PdmTree.h"
#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/Com/Registry.h"
#include "Platform/Outside/ClientComponents.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/HttpAdapter.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Win/testsupport/TestFolder.h"
#include "testing/pdmserver/LoggedIn.h"
#include "testing/pdmserver/PdmServer.h"

namespace {
namespace tree_check_out_through_hub_test {

namespace fs = std::filesystem;

using linkweave_test::ListTexts;

class TreeCheckOutThroughHub : public linkweave_test::LinkweaveTest {
 protected:
  void SetUp() override {
    LinkweaveTest::SetUp();
    outside::ResetStandins();
    standins_.emplace();
    ASSERT_EQ(standins_->Result(), S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_WininetPost, MakeClassFactory(&CreateHttpAdapter).get(),
                                    CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &adapterCookie_),
              S_OK);

    pdmserver::Options options;
    options.mode = pdmserver::Mode::Stateful;
    server_ = std::make_unique<pdmserver::PdmServer>(options);
    pdmserver::RegisterBasicHandlers(*server_);
    server_->Start();
    {
      // A released part: its document, the dataset that holds the file, the document's item.
      std::lock_guard lock(server_->StoreMutex());
      pdmserver::Store& store = server_->GetStore();
      store.Put({"Document", "D-1", "A", "PART.SLDPRT", "RELEASED", "", "", "", {{"APP_FORMAT_TYPE", "Part"}}});
      store.Put({"Dataset", "S-D-1", "1", "PART.SLDPRT", "", "", "", "",
                 {{"doc", "D-1"}, {"docRevision", "A"}, {"DOC_NAME", "PART.SLDPRT"}}});
      store.Put({"Item", "I-1", "A", "Item I-1", "RELEASED", "", "", "",
                 {{"doc", "D-1"}, {"docRevision", "A"}, {"CAD_INSTANCE_NAME", "I-1-1"}, {"ORIGINATING_ITEM", "Yes"}}});
    }
    pdmserver::LogInTo(server_->Port(), L"SW");

    // The hub, installed in a folder of its own that lets the tree's application log in.
    ASSERT_EQ(hubtest::InstallHub(
                  program_.Native(), "Hubrelay_AddinSolidWorks.xml",
                  "<HubrelayAddin><MAP CallingApp=\"SolidWorks\" CallingAppVersion=\"2003\">SOLID</MAP></HubrelayAddin>",
                  hub_, &hubCookie_),
              S_OK);
    ASSERT_TRUE(hub_);
    RegSetString(HKEY_CLASSES_ROOT, L"Hubrelay.HubrelayApp\\CLSID", L"", GuidToString(CLSID_HubrelayApp));

    // This library, whose header object the hub creates by its ProgID.
    ASSERT_EQ(DllRegisterServer(), S_OK);

    // The tree over a model of one part, whose file carries the header the server gave it.
    control_ = CreateInstance<CPdmTree>();
    ASSERT_TRUE(control_);
    ComPtr<IDependencyGen1> model;
    ASSERT_EQ(control_->NewDataStructure(_bstr_t(L"ann"), _bstr_t(L"SolidWorks"), model.put()), S_OK);
    gen_ = static_cast<CDependencyGen1*>(model.get());
    auto node = std::make_unique<CAssemblyFile>();
    node->SetFileValue(L"FILE.FILE_NAME", L"PART.SLDPRT", false);
    node->SetFileValue(L"FILE.FILE_ID", L"S-D-1", false);
    node->SetFileValue(L"FILE.VERSION", L"1", false);
    node->SetDocValue(L"DOC.DOC_KEY", L"D-1", false);
    node->SetDocValue(L"DOC.REVISION", L"A", false);
    node->SetDocValue(L"DOC.STATUS", L"RELEASED", false);
    node->SetDocumentTypeCode(1);
    part_ = node.get();
    gen_->m_mapAssemblyFiles[0] = std::move(node);
    gen_->m_mapFilesOrder[CDepHelper::FileKeyOf(L"PART.SLDPRT")] = 0;

    sink_ = CreateInstance<EventSink>(DIID__IPdmTreeEvents, &kPdmTreeEventsTable);
    sink_->On(DISPID_PDMTREE_SYNCMULTIPLEHEADER, [this](std::span<VARIANT> args) {
      told_.emplace_back();
      for (VARIANT& a : args) told_.back().emplace_back(a);
    });
    ASSERT_EQ(sink_->Connect(control_->Identity()), S_OK);
    ASSERT_NE(control_->CreateControlWindow(0, ui::Rect{0, 0, 800, 600}), 0);
    control_->SetConnectionInfo(_bstr_t(L"SW"), _bstr_t(L"SolidWorks"), _bstr_t(L"2003"));
  }

  void TearDown() override {
    if (sink_) sink_->Disconnect();
    sink_ = nullptr;
    control_ = nullptr;
    if (hubCookie_) CoRevokeClassObject(hubCookie_);
    if (adapterCookie_) CoRevokeClassObject(adapterCookie_);
    RegDeleteTree(HKEY_CLASSES_ROOT, L"Hubrelay.HubrelayApp");
    hub_ = nullptr;
    hubrelay::CAddinModules::Reload(L"");
    server_.reset();
    outside::ForgetConnectState();
    standins_.reset();
    outside::ResetStandins();
    LinkweaveTest::TearDown();
  }

  // The CAD application's add-in, which hosts the tree, logs in to the hub first.
  ComPtr<IAddin2Xml> LoginTheCadAddin() {
    BSTR tag = SysAllocString(L""), user = SysAllocString(L""), project = SysAllocString(L"");
    LONG role = 0;
    ComPtr<IAddin2Xml> addin;
    EXPECT_EQ(hub_->Login(_bstr_t(L"SW"), _bstr_t(L"SolidWorks"), _bstr_t(L"2003"), _bstr_t(L""), _bstr_t(L""),
                          VARIANT_FALSE, VARIANT_TRUE, &tag, &user, &project, &role, addin.put()),
              S_OK);
    SysFreeString(tag);
    SysFreeString(user);
    SysFreeString(project);
    return addin;
  }

  // The user right-clicks the file's row and picks "Check Out" in the PDM menu.
  void CheckOutFromTheMenu() {
    const std::vector<ui::TreeItem> rows = control_->Tree()->Walk();
    ASSERT_FALSE(rows.empty());
    const ui::TreeItem row = rows.front();
    control_->Tree()->SetSelectedState(row, true);
    Ui().Then(ui::Step::ChoosePopup(ui::Expect::Caption(L"Oxa PDM"), L"Check Out"));
    control_->OnContextMenu(row, PdmTreeHitArea::Label);
  }

  std::optional<pdmserver::Object> Stored(const std::string& type, const std::string& key,
                                          const std::string& revision) {
    std::lock_guard lock(server_->StoreMutex());
    const pdmserver::Object* o = server_->GetStore().Find(type, key, revision);
    return o ? std::optional<pdmserver::Object>(*o) : std::nullopt;
  }

  TestFolder program_;
  std::optional<outside::ScopedOutsideStandins> standins_;
  std::unique_ptr<pdmserver::PdmServer> server_;
  ComPtr<hubrelay::CHubrelayApp> hub_;
  DWORD hubCookie_ = 0;
  DWORD adapterCookie_ = 0;
  ComPtr<CPdmTree> control_;
  CDependencyGen1* gen_ = nullptr;
  CAssemblyFile* part_ = nullptr;
  ComPtr<EventSink> sink_;
  std::vector<std::vector<_variant_t>> told_;
};

TEST_F(TreeCheckOutThroughHub, TheChosenDocumentIsCheckedOutOnTheServerAndItsHeaderComesBackIntoTheTree) {
  ComPtr<IAddin2Xml> cadAddin = LoginTheCadAddin();
  ASSERT_TRUE(cadAddin);
  outside::Standin(outside::kSelectiveCheckOutProgId).SetResult(L"selectedRows", checkout_test::Selection({{1, 0}}));  // the document, minor
  CheckOutFromTheMenu();
  EXPECT_TRUE(Ui().Failures().empty());

  // The server's store: a new minor revision of the document, its dataset locked by the user.
  std::optional<pdmserver::Object> revised = Stored("Document", "D-1", "A.1");
  ASSERT_TRUE(revised.has_value());
  EXPECT_EQ(revised->status, "UNDEFINED");
  std::optional<pdmserver::Object> dataset = Stored("Dataset", "S-D-1", "2");
  ASSERT_TRUE(dataset.has_value());
  EXPECT_EQ(dataset->lockedBy, "ann");

  // The host heard of the new header, and the tree's data structure holds it.
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(ListTexts(told_[0].at(0)), std::vector<std::wstring>{L"PART.SLDPRT"});
  std::vector<std::wstring> headers = ListTexts(told_[0].at(1));
  ASSERT_EQ(headers.size(), 1u);
  const CDocHdr header = CDocHdr::Parse(headers[0]);
  EXPECT_EQ(header.GetDocId(), L"D-1");
  EXPECT_EQ(header.GetDocRevision(), L"A.1");
  EXPECT_EQ(header.GetFileEditable(), L"1");
  EXPECT_EQ(part_->GetDocValue(L"DOC.REVISION", false), L"A.1");
}

}  // namespace tree_check_out_through_hub_test
}  // namespace
