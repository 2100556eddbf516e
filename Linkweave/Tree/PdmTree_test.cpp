// The dependency tree control: rows built from a generator's model, the texts and images the tree
// asks for, the IPdmTree members, the selection and Action events, the PDM menu and the check-out
// through the hub (a recording stand-in registered under the hub's ProgID).
#include "Linkweave/Tree/PdmTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Keelbase/DpOleVariant.h"
#include "Linkweave/DocHdr/DocHdr.h"
#include "Linkweave/LateBound.h"
#include "Linkweave/Module.h"
#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/Com/Com.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Win/Env.h"
#include "Platform/Ui/Gdi.h"
#include "Platform/Ui/MessageBox.h"
#include "Shared/testsupport/TestDispatch.h"
#ifdef SUITE_WINDOWED_UI
#include "Platform/Ui/testsupport/QtDriver.h"
#endif

using linkweave_test::PrintTo;
using linkweave_test::ListTexts;

namespace {
namespace pdm_tree_test {

// The class id under which RegisterHub registers the test's recording hub object; the registry
// maps the hub's ProgID to it, so a control that creates the hub by ProgID receives that object.
constexpr CLSID kHubStandinClsid = MakeGuid("{6A1D2C3B-4E5F-4A6B-8C7D-9E0F1A2B3C4D}");

// One event the sink received. The arguments are copied into _variant_t values because the VARIANT
// span the sink hands over is only valid during the call.
struct FiredEvent {
  DISPID id = 0;
  std::vector<_variant_t> args;
};

// Gives "" for any variant that is not a BSTR, or is a null BSTR. A missing or mistyped argument
// then fails an equality check instead of crashing the test.
std::wstring Text(const _variant_t& v) { return v.vt == VT_BSTR && v.bstrVal ? std::wstring(v.bstrVal) : L""; }

// Builds a string-array VARIANT from a list of texts. CDpOleVariant fills `v`, and the _variant_t
// constructed with false takes `v` over without copying it, so the array is freed exactly once.
_variant_t StringArray(const std::vector<std::wstring>& texts) {
  VARIANT v;
  VariantInit(&v);
  CDpOleVariant(&v, texts.data(), static_cast<int>(texts.size()));
  return _variant_t(v, false);
}

// The cast to short picks the _variant_t constructor that accepts VT_BOOL. The value is
// VARIANT_TRUE (-1) or VARIANT_FALSE (0), as hub answers must be.
_variant_t Bool(bool value) { return _variant_t(static_cast<short>(value ? VARIANT_TRUE : VARIANT_FALSE), VT_BOOL); }

// Every test gets a new control with its own data structure, plus a sink connected to the
// control's events that records them in order. The tests fill the generator's maps directly
// through `gen_` and then build the rows with Open or Refresh.
class PdmTreeTest : public linkweave_test::LinkweaveTest {
 protected:
  void SetUp() override {
    LinkweaveTest::SetUp();
    control_ = CreateInstance<CPdmTree>();
    ASSERT_TRUE(control_);
    ComPtr<IDependencyGen1> itf;
    // The fixture's data structure is made before any test code runs, so `gen_` is the structure
    // the control shows until a test replaces it.
    ASSERT_EQ(control_->NewDataStructure(_bstr_t(L"jdoe"), _bstr_t(L"SolidWorks"), itf.put()), S_OK);
    ASSERT_TRUE(itf);
    // The cast relies on the interface being the control's concrete generator. `gen_` holds no
    // reference of its own; the control's reference keeps the generator alive.
    gen_ = static_cast<CDependencyGen1*>(itf.get());
    // The sink uses the events dispatch table to decode incoming argument lists by dispatch id.
    sink_ = CreateInstance<EventSink>(DIID__IPdmTreeEvents, &kPdmTreeEventsTable);
    // Only these three events are recorded; the sink ignores every other event the control fires.
    for (DISPID id : {DISPID_PDMTREE_COMPONENTSELECTED, DISPID_PDMTREE_ACTION, DISPID_PDMTREE_SYNCMULTIPLEHEADER}) {
      sink_->On(id, [this, id](std::span<VARIANT> args) {
        FiredEvent e;
        e.id = id;
        for (VARIANT& a : args) e.args.emplace_back(a);
        events_.push_back(e);
        // The hook lets a test act inside an event while the control is still in the middle of its
        // command, for example rebuilding the rows or reading the model at that moment.
        if (onEvent_) onEvent_(e);
      });
    }
    // Connecting through the control's identity advises the sink on the events connection point.
    // Events fired before this point are not seen.
    ASSERT_EQ(sink_->Connect(control_->Identity()), S_OK);
  }
  void TearDown() override {
    // The sink is disconnected first, so the control releases its reference to the sink before the
    // control itself goes.
    if (sink_) sink_->Disconnect();
    sink_ = nullptr;
    control_ = nullptr;
    // The class registration is revoked so that a later test creating the hub by ProgID cannot
    // reach this test's object.
    if (hubCookie_) CoRevokeClassObject(hubCookie_);
    LinkweaveTest::TearDown();
  }

  // A file node at `position`; document type 0 drawing, 1 part, 2 assembly, 3 other.
  CAssemblyFile& AddNode(long position, const std::wstring& fileName, long documentType) {
    // Any node already stored at `position` is replaced. The returned reference stays valid
    // because the map owns the node through a unique_ptr and moving that pointer does not move the
    // node.
    auto node = std::make_unique<CAssemblyFile>();
    node->SetFileValue(L"FILE.FILE_NAME", fileName, false);
    node->SetDocumentTypeCode(documentType);
    CAssemblyFile& ref = *node;
    gen_->m_mapAssemblyFiles[position] = std::move(node);
    // The order map is keyed by the same file key the generator computes from a name. Without this
    // entry, lookups by file name would not find the node at its position.
    gen_->m_mapFilesOrder[CDepHelper::FileKeyOf(fileName)] = position;
    return ref;
  }
  void AddChild(long parent, long child, const std::wstring& config, const std::wstring& cadUniqueId) {
    // Entries are appended, so the order of AddChild calls is the order of the component rows
    // under the parent. The child position need not hold a node; rows are only made for positions
    // the model holds.
    gen_->m_mapFileChildren[parent].push_back(CChildEntry{child, config, cadUniqueId});
  }

  // An assembly with a part (two instances of one part would share its node), a drawing, and a
  // file of another kind; the part holds a sub-part.
  void BuildAssembly() {
    // Position 0 is the top file, the row FindFileNode returns for "" and "ROOT". Its main
    // configuration fills the description column of the top row.
    CAssemblyFile& top = AddNode(0, L"TOP.SLDASM", 2);
    top.SetMainConfiguration(L"Default");
    AddNode(1, L"PART.SLDPRT", 1);
    AddNode(2, L"SHEET.SLDDRW", 0);
    AddNode(3, L"NOTES.TXT", 3);
    AddNode(4, L"SUB.SLDPRT", 1);
    // The part's entry carries configuration Cfg1. That configuration becomes the part row's
    // description and picks which of the part's items its item row shows.
    AddChild(0, 1, L"Cfg1", L"C1");
    AddChild(0, 2, L"", L"C2");
    AddChild(0, 3, L"", L"C3");
    // The sub-part hangs under position 1, so it appears beneath C1 and below every other instance
    // of the part.
    AddChild(1, 4, L"", L"C4");
  }

  // Valid only after Open; the control has no tree before it has windows.
  ui::TreeView& Tree() { return *control_->Tree(); }
  // Container 0 makes the control a top-level window of 800 by 600. The rows are built during this
  // call.
  void Open() { ASSERT_NE(control_->CreateControlWindow(0, ui::Rect{0, 0, 800, 600}), 0); }

  // FindFileNode answers S_OK even when no row matches, so a missing id shows up as 0 and does not
  // fail here.
  LONG Row(const std::wstring& cadUniqueId) {
    LONG row = 0;
    EXPECT_EQ(control_->FindFileNode(_bstr_t(cadUniqueId.c_str()), &row), S_OK);
    return row;
  }
  // The first child of a row (its document row, then its item row).
  ui::TreeItem Child(ui::TreeItem row) { return Tree().FirstChild(row); }

  // The rows in display order as "depth:kind:CAD unique id".
  std::vector<std::wstring> Shape() {
    // The walk runs in display order. text2 is the CAD unique id of the row's file, so a file's
    // document and item rows carry the same id as the file row, and the top file's rows carry an
    // empty id.
    std::vector<std::wstring> out;
    for (ui::TreeItem item : Tree().Walk()) {
      const CTreeNodeInfo* r = control_->RowRecord(item);
      // Each entry is depth, row kind and CAD unique id. In these tests the kind is 0 for a file
      // row, 1 for a document row and 5 for an item row; -1 and "?" mark a row the control holds
      // no record for.
      out.push_back(std::to_wstring(Tree().Depth(item)) + L":" + std::to_wstring(r ? r->kind : -1) + L":" +
                    (r ? r->text2 : L"?"));
    }
    return out;
  }

  // The result keeps the order in which the events fired.
  std::vector<FiredEvent> EventsOf(DISPID id) const {
    std::vector<FiredEvent> out;
    for (const FiredEvent& e : events_)
      if (e.id == id) out.push_back(e);
    return out;
  }

  // The hub's log-in object, registered under "Hubrelay.HubrelayApp" for this test; Login returns
  // `addin_`.
  void RegisterHub(bool connected) {
    // Each call makes new recording objects, so call counts start again at zero. Login answers
    // with the service object as an IDispatch.
    hub_ = CreateInstance<RecordingDispatch>();
    addin_ = CreateInstance<RecordingDispatch>();
    hub_->Returns(L"IsConnected", Bool(connected));
    hub_->Returns(L"Login", _variant_t(static_cast<IDispatch*>(addin_.get())));
    // Declaring the member lets a lookup of SelectiveCheckOut by name succeed even before an
    // answer is set. The test that skips this declaration sees a "Failed to find method" box
    // instead.
    addin_->Member(L"SelectiveCheckOut");
    // The ProgID's CLSID subkey points at the test class id. CLSIDFromProgID therefore resolves
    // the hub's name to the object registered below.
    RegSetString(HKEY_CLASSES_ROOT, L"Hubrelay.HubrelayApp\\CLSID", L"", GuidToString(kHubStandinClsid));
    // The factory captures a raw pointer. `hub_` keeps the object alive for as long as it stays
    // registered, and TearDown revokes the registration.
    RecordingDispatch* hub = hub_.get();
    ComPtr<IClassFactory> factory =
        MakeClassFactory([hub](REFIID riid, void** ppv) { return hub->QueryInterface(riid, ppv); });
    // With REGCLS_MULTIPLEUSE every creation request returns the same recorded object, so the test
    // sees every call the control makes on the hub.
    ASSERT_EQ(CoRegisterClassObject(kHubStandinClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &hubCookie_),
              S_OK);
  }
  // The selective check-out answers with these outputs.
  // The output lists start at `lower`.
  void CheckOutAnswers(const std::vector<std::wstring>& names, const std::vector<std::wstring>& headers,
                       bool success, HRESULT hr = S_OK, LONG lower = 0) {
    // Sets the call's return value (the success flag) and its HRESULT. E_FAIL makes the wrapper
    // raise an error.
    addin_->Returns(L"SelectiveCheckOut", Bool(success), hr);
    // The callee sees six arguments in reverse order: rgvarg[5] and [4] are the name and header
    // inputs, [3] and [2] the name and header outputs, [1] the per-file linked list and [0] its
    // column names.
    addin_->OnCall(L"SelectiveCheckOut", [names, headers, lower](DISPPARAMS* p) {
      // Arguments arrive last first: rgvarg[3] is the third argument (the file names output).
      _variant_t n = testarrays::MakeList(lower, names), h = testarrays::MakeList(lower, headers);
      VariantCopy(p->rgvarg[3].pvarVal, &n);
      VariantCopy(p->rgvarg[2].pvarVal, &h);
      // The linked list gets one VT_EMPTY slot for each returned name, starting at the same lower
      // bound, so each file finds an entry at its own index. The array is handed to the caller's
      // VARIANT, which then owns it.
      SAFEARRAY* linked = SafeArrayCreateVector(VT_VARIANT, lower, static_cast<ULONG>(names.size()));
      p->rgvarg[1].pvarVal->vt = VT_ARRAY | VT_VARIANT;
      p->rgvarg[1].pvarVal->parray = linked;
    });
  }
  // These three values match the defaults the control fills in when no connection information is
  // set. Setting them avoids the message box that check-out otherwise shows first.
  void SetConnection() {
    control_->SetConnectionInfo(_bstr_t(L"SW"), _bstr_t(L"SolidWorks"), _bstr_t(L"2003"));
  }
  // The script step must be queued before the right click, because tracking the menu blocks until
  // the script answers. A click on the label is one of the hit areas that opens the menu.
  void ChooseOnRow(ui::TreeItem row, const std::wstring& entry) {
    Ui().Then(ui::Step::ChoosePopup(ui::Expect::Caption(L"Oxa PDM"), entry));
    control_->OnContextMenu(row, PdmTreeHitArea::Label);
  }

  ComPtr<CPdmTree> control_;
  // Not owned: the control holds the generator. Tests reassign it when they replace the data
  // structure.
  CDependencyGen1* gen_ = nullptr;
  ComPtr<EventSink> sink_;
  std::vector<FiredEvent> events_;
  std::function<void(const FiredEvent&)> onEvent_;
  ComPtr<RecordingDispatch> hub_;
  ComPtr<RecordingDispatch> addin_;
  // 0 means that no hub class object is registered.
  DWORD hubCookie_ = 0;
};

// ---- Declarations and registration ---------------------------------------------------------------

TEST(PdmTreeDeclarations, DispatchTablesAreSound) {
  // Validate returns an empty text when the table is consistent; otherwise it returns a
  // description of the problem, which shows up in the failure message.
  EXPECT_EQ(kPdmTreeTable.Validate(), L"");
  EXPECT_EQ(kPdmTreeEventsTable.Validate(), L"");
  // These checks pin the dispatch ids, so a renumbering of members or events fails here instead of
  // silently changing what callers bound by id reach.
  EXPECT_EQ(kPdmTreeTable.IdOfName(L"GetObjectsCollection"), 11);
  EXPECT_EQ(kPdmTreeTable.IdOfName(L"FindFileNode"), 9);
  EXPECT_EQ(kPdmTreeEventsTable.IdOfName(L"SyncMultipleHeader"), 7);
  // params[2] is SetHasItem's third parameter.
  EXPECT_EQ(kPdmTreeEventsTable.FindByName(L"SetHasItem")->params[2].vt, VT_BOOL);
}

TEST_F(PdmTreeTest, RegistrationMarksTheClassAsAnInsertableControl) {
  // ToolboxBitmap32 holds the module path followed by a resource number, so the expected text is
  // built from the path of the module that holds DllRegisterServer.
  std::wstring module = GetModuleFilePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
  ASSERT_EQ(DllRegisterServer(), S_OK);
  // A missing key reads as "<missing>", so a failure shows which key is absent instead of an empty
  // text.
  auto value = [](const std::wstring& key) {
    std::wstring out;
    return RegGetString(HKEY_CLASSES_ROOT, key, L"", &out) == ERROR_SUCCESS ? out : L"<missing>";
  };
  std::wstring key = L"CLSID\\" + GuidToString(CLSID_PdmTree);
  EXPECT_EQ(value(L"Linkweave.PdmTree"), L"PdmTree Class");
  // The Insertable key under the versioned ProgID and the Control and Insertable keys under the
  // CLSID make the class show up as an insertable control.
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, L"Linkweave.PdmTree.1\\Insertable"));
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, key + L"\\Control"));
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, key + L"\\Insertable"));
  EXPECT_EQ(value(key + L"\\ToolboxBitmap32"), module + L", 107");
  EXPECT_EQ(value(key + L"\\MiscStatus"), L"0");
  EXPECT_EQ(value(key + L"\\MiscStatus\\1"), L"131473");

  ComPtr<IPdmTree> created;
  CLSID clsid{};
  // Creating through the versioned ProgID goes through the registration just written, not through
  // the test's own class factory.
  ASSERT_EQ(CLSIDFromProgID(L"Linkweave.PdmTree.1", &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IPdmTree, reinterpret_cast<void**>(created.put())), S_OK);
  ComPtr<IConnectionPointContainer> container = created.As<IConnectionPointContainer>();
  ASSERT_TRUE(container);
  ComPtr<IConnectionPoint> point;
  // Hosts reach the events through this connection point, so registration alone must yield an
  // object that offers it.
  EXPECT_EQ(container->FindConnectionPoint(DIID__IPdmTreeEvents, point.put()), S_OK);

  // Unregistering removes both the CLSID key and the versioned ProgID key.
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, key));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"Linkweave.PdmTree.1"));
}

// ---- Rows from the model -------------------------------------------------------------------------

TEST_F(PdmTreeTest, RowsFollowTheDocumentTypesAndTheCadChildren) {
  // The expectations below use the kinds from BuildAssembly: an assembly on top, a part with a
  // sub-part, a drawing and a file of another kind.
  BuildAssembly();
  // Position 9 holds no node, so neither GONE nor UNDER-GONE gets a row, even though UNDER-GONE
  // names a file the model does hold.
  AddChild(0, 9, L"", L"GONE");  // names a file the model does not hold
  AddChild(9, 1, L"", L"UNDER-GONE");
  Open();
  // A file's document row sits one level below the file row, and its item row one level below the
  // document row. The file's components follow as siblings of the document row, in AddChild order.
  EXPECT_EQ(Shape(), (std::vector<std::wstring>{
                         L"0:0:",                                         // the top assembly
                         L"1:1:", L"2:5:",                                // its document and item
                         L"1:0:C1", L"2:1:C1", L"3:5:C1",                 // a part: document and item
                         L"2:0:C4", L"3:1:C4", L"4:5:C4",                 // the part's own component
                         L"1:0:C2", L"2:1:C2",                            // a drawing: no item row
                         L"1:0:C3",                                       // another kind: no document
                     }));
  // The rows of the first build are not expanded; a refresh expands the top file and its document.
  EXPECT_FALSE(Tree().IsExpanded(Row(L"")));
  // The first build expands nothing. Refresh expands the top file and its document row on its own;
  // C1 was not open before the refresh, so it stays closed.
  control_->Refresh();
  EXPECT_TRUE(Tree().IsExpanded(Row(L"")));
  EXPECT_TRUE(Tree().IsExpanded(Child(Row(L""))));
  EXPECT_FALSE(Tree().IsExpanded(Row(L"C1")));
}

TEST_F(PdmTreeTest, AFileThatContainsItselfIsShownOncePerBranch) {
  // Type 3 files get no document or item rows, so every row in this test is a file row.
  AddNode(0, L"A.SLDASM", 3);
  AddNode(1, L"B.SLDASM", 3);
  AddChild(0, 1, L"", L"B1");
  // B contains A, which is already on the branch, and contains B itself. Each gets a row, but its
  // components are not walked again, which ends the recursion.
  AddChild(1, 0, L"", L"A-AGAIN");
  AddChild(1, 1, L"", L"B-AGAIN");
  Open();
  EXPECT_EQ(Shape(), (std::vector<std::wstring>{L"0:0:", L"1:0:B1", L"2:0:A-AGAIN", L"2:0:B-AGAIN"}));
}

TEST_F(PdmTreeTest, AFileIsCutOffOnlyOnTheBranchThatAlreadyHoldsIt) {
  // A holds B and C; both hold D; D holds B. Under B the cycle ends at B; under C, B is new on that
  // branch and is shown with its own components down to the D already on it.
  AddNode(0, L"A.SLDASM", 3);
  AddNode(1, L"B.SLDASM", 3);
  AddNode(2, L"C.SLDASM", 3);
  AddNode(3, L"D.SLDASM", 3);
  AddChild(0, 1, L"", L"B1");
  AddChild(0, 2, L"", L"C1");
  AddChild(1, 3, L"", L"D-B");
  AddChild(2, 3, L"", L"D-C");
  AddChild(3, 1, L"", L"B-D");
  Open();
  // Under B, B-D's children are cut because B is already on the branch A, B, D. Under C the branch
  // is A, C, D, so B-D is walked; its own child D-B stops at depth 4, because D is on that branch.
  EXPECT_EQ(Shape(), (std::vector<std::wstring>{L"0:0:", L"1:0:B1", L"2:0:D-B", L"3:0:B-D", L"1:0:C1", L"2:0:D-C",
                                                L"3:0:B-D", L"4:0:D-B"}));
}

TEST_F(PdmTreeTest, RowsOfAModelDescribedThroughTheGenerator) {
  // The header text written by CDocHdr becomes the top file's header. Its RELEASED document status
  // is what the top row's image reflects below.
  CDocHdr header;
  header.SetDatasetId(L"F-1");
  header.SetDatasetName(L"TOP.SLDASM");
  header.SetDocId(L"D-1");
  header.SetDocRevision(L"A");
  header.SetDocStatus(L"RELEASED");
  header.SetItemId(L"I-1");
  header.SetItemRevision(L"A");
  header.SetItemStatus(L"RELEASED");
  _variant_t none;
  ASSERT_EQ(gen_->AddFile(_bstr_t(L"C:\\cad\\Top.sldasm"), _bstr_t(L"SLDASM"), _bstr_t(L"Assembly"), _bstr_t(L"2003"),
                          _bstr_t(header.Write().c_str()), none, none, VARIANT_TRUE, _bstr_t(L"Default"), _bstr_t()),
            S_OK);
  ASSERT_EQ(gen_->AddFile(_bstr_t(L"C:\\cad\\Part.sldprt"), _bstr_t(L"SLDPRT"), _bstr_t(L"Part"), _bstr_t(L"2003"),
                          _bstr_t(), none, none, VARIANT_TRUE, _bstr_t(L"Default"), _bstr_t()),
            S_OK);
  // The link names the files without folders and in a different case than AddFile used, and still
  // finds both files.
  ASSERT_EQ(gen_->AddCadLink(_bstr_t(L"Top.sldasm"), _bstr_t(L"Part.sldprt"), LINK_PARENT_CHILD, 1.0, -1,
                             _bstr_t(L"Default"), _bstr_t(), _bstr_t(L"Default"), _bstr_t(L"P1")),
            S_OK);
  Open();
  // Refresh expands the top rows; the shape check does not depend on this.
  control_->Refresh();
  // The part was added without a header, yet as a part it still gets both document and item rows.
  EXPECT_EQ(Shape(), (std::vector<std::wstring>{L"0:0:", L"1:1:", L"2:5:", L"1:0:P1", L"2:1:P1", L"3:5:P1"}));
  ui::TreeItem top = Row(L"");
  // The file row shows the file name in capitals, then the configuration, then the CAD unique id
  // in parentheses. The top file's id is empty, so the last column reads "()".
  EXPECT_EQ(control_->RowDisplay(top).text, L"TOP.SLDASM\tDefault\t()");
  // The tree asks the control for what a row shows.
  EXPECT_EQ(Tree().Display(top).text, L"TOP.SLDASM\tDefault\t()");
  // 5 * 3 + 2 = 17: the released status counts 3, times five, plus 2 for an assembly. A file row's
  // image follows the status of the file's document.
  EXPECT_EQ(Tree().Display(top).image, 5 * 3 + 2);
  EXPECT_EQ(control_->RowDisplay(top).image, 5 * 3 + 2);
  EXPECT_EQ(control_->RowDisplay(Child(top)).text.substr(0, 4), L"D-1\t");
  EXPECT_EQ(control_->RowDisplay(Child(top)).image, 5 * 3 + 3);
  EXPECT_EQ(control_->RowDisplay(Child(Child(top))).text.substr(0, 4), L"I-1\t");
  ui::TreeItem part = Row(L"P1");
  EXPECT_EQ(control_->RowDisplay(part).text, L"PART.SLDPRT\tDefault\t(P1)");
  // The part has no header, so its status counts 0: 0 * 5 + 1 for a part.
  EXPECT_EQ(control_->RowDisplay(part).image, 1);  // a new part
  // The part has no document values, so its document row shows no text, and its image is 0 * 5 +
  // 3, the document image of status 0.
  EXPECT_EQ(control_->RowDisplay(Child(part)).text, L"");
  EXPECT_EQ(control_->RowDisplay(Child(part)).image, 3);
}

TEST_F(PdmTreeTest, RowsAfterInstancesCameAndWentFollowTheInstancesLeftInTheirOrder) {
  _variant_t none;
  // All three files are parts or assemblies, so every component below gets document and item rows.
  for (const auto& [name, type] : {std::pair{L"C:\\cad\\Top.sldasm", L"Assembly"},
                                   std::pair{L"C:\\cad\\Part.sldprt", L"Part"},
                                   std::pair{L"C:\\cad\\Sub.sldasm", L"Assembly"}}) {
    ASSERT_EQ(gen_->AddFile(_bstr_t(name), _bstr_t(L"SW"), _bstr_t(type), _bstr_t(L"2003"), _bstr_t(), none, none,
                            VARIANT_TRUE, _bstr_t(L"Default"), _bstr_t()),
              S_OK);
  }
  auto add = [&](const wchar_t* parent, const wchar_t* child, const wchar_t* id) {
    ASSERT_EQ(gen_->AddCadLink(_bstr_t(parent), _bstr_t(child), LINK_PARENT_CHILD, 1.0, -1, _bstr_t(L""), _bstr_t(),
                               _bstr_t(L""), _bstr_t(id)),
              S_OK);
  };
  auto remove = [&](const wchar_t* parent, const wchar_t* child, const wchar_t* id) {
    ASSERT_EQ(gen_->DelCadLink(_bstr_t(parent), _bstr_t(child), LINK_PARENT_CHILD, 1.0, -1, _bstr_t(L""), _bstr_t(),
                               _bstr_t(L""), _bstr_t(id)),
              S_OK);
  };
  add(L"top.sldasm", L"part.sldprt", L"P1");
  add(L"top.sldasm", L"sub.sldasm", L"S1");
  add(L"top.sldasm", L"part.sldprt", L"P2");
  // The id P1 now names two instances of the same part under the top file.
  add(L"top.sldasm", L"part.sldprt", L"P1");  // a second instance under the same id
  add(L"sub.sldasm", L"part.sldprt", L"SP1");
  // Only one instance goes, the earlier of the two, so the P1 that was added after P2 is the one
  // left.
  remove(L"top.sldasm", L"part.sldprt", L"P1");  // the first of the two goes
  remove(L"top.sldasm", L"sub.sldasm", L"S1");
  // Removed and added again, S1 now comes after both part instances.
  add(L"top.sldasm", L"sub.sldasm", L"S1");  // back, now last
  // No instance carries the id NONE. The call still succeeds and removes nothing.
  remove(L"top.sldasm", L"part.sldprt", L"NONE");
  Open();
  // The component order is what the add and remove calls left: P2, then the later P1, then S1,
  // which holds SP1.
  EXPECT_EQ(Shape(), (std::vector<std::wstring>{
                         L"0:0:", L"1:1:", L"2:5:",
                         L"1:0:P2", L"2:1:P2", L"3:5:P2",
                         L"1:0:P1", L"2:1:P1", L"3:5:P1",
                         L"1:0:S1", L"2:1:S1", L"3:5:S1",
                         L"2:0:SP1", L"3:1:SP1", L"4:5:SP1",
                     }));
}

TEST_F(PdmTreeTest, FindFileNodeUsesTheRowIndex) {
  BuildAssembly();
  // C1 now names the part at position 1 and the sub-part at position 4, both under the top file.
  AddChild(0, 4, L"", L"C1");  // a second instance under the same CAD unique id
  Open();
  LONG top = Row(L"");
  EXPECT_NE(top, 0);
  // "ROOT" and "" both reach the top row, whose index key is "ROOT".
  EXPECT_EQ(Row(L"ROOT"), top);
  EXPECT_EQ(Row(L"NOPE"), 0);
  // Ids are compared exactly, so a lower-case id finds nothing.
  EXPECT_EQ(Row(L"c1"), 0);  // exact comparison
  // Both instances have rows; the index points to the later one.
  const std::vector<std::wstring> shape = Shape();
  // Both instances get rows. The index keeps only one row per id, the one inserted last, which is
  // the second AddChild entry.
  EXPECT_EQ(std::count(shape.begin(), shape.end(), L"1:0:C1"), 2);
  const CTreeNodeInfo* indexed = control_->RowRecord(Row(L"C1"));
  ASSERT_NE(indexed, nullptr);
  EXPECT_EQ(indexed->file->GetFileName(), L"SUB.SLDPRT");
  // A null out pointer is refused with E_POINTER before any lookup.
  EXPECT_EQ(control_->FindFileNode(_bstr_t(L""), nullptr), E_POINTER);
}

TEST_F(PdmTreeTest, WithoutADataStructureOrFilesTheTreeIsEmpty) {
  // The data structure exists but holds no files, so neither the first build nor a refresh makes
  // any rows.
  Open();
  EXPECT_EQ(Tree().Count(), 0);
  EXPECT_EQ(control_->Refresh(), S_OK);
  EXPECT_EQ(Tree().Count(), 0);
  EXPECT_EQ(Row(L""), 0);
}

// ---- What the tree shows -----------------------------------------------------------------------

TEST_F(PdmTreeTest, RowTextsAndImagesComeFromTheModel) {
  BuildAssembly();
  // Position 1 is the part that the C1 row shows.
  CAssemblyFile& part = *gen_->m_mapAssemblyFiles[1];
  // The document status code drives the images of both the part's document row and its file row,
  // as the cases below show.
  part.DocObject().SetStatusCode(3);
  part.SetDocValue(L"DOC.DOC_KEY", L"D-100", false);
  part.SetDocValue(L"DOC.REVISION", L"B", false);
  // The item is made for Cfg1, the configuration the C1 entry carries, so it is the item the
  // part's item row shows.
  CPdmObject& item = part.FindOrCreateItem(L"Cfg1");
  item.SetStatusCode(2);
  item.Set(L"ITEM.ITEM_KEY", L"I-7", false);
  item.Set(L"ITEM.ITEM_NAME", L"Bracket", false);
  item.Set(L"ITEM.REVISION", L"A", false);
  Open();

  ui::TreeItem top = Row(L""), partRow = Row(L"C1"), drawing = Row(L"C2"), other = Row(L"C3");
  struct Case {
    const char* what;
    ui::TreeItem row;
    std::wstring text;
    int image;
  } cases[] = {
      {"top file", top, L"TOP.SLDASM\tDefault\t()", 2},
      {"new document", Child(top), L"", 3},
      {"item of a configuration the file lacks", Child(Child(top)), L"", 4},
      {"released part", partRow, L"PART.SLDPRT\tCfg1\t(C1)", 5 * 3 + 1},
      {"released document without a name", Child(partRow), L"D-100\t(empty)\tB", 5 * 3 + 3},
      {"item under change", Child(Child(partRow)), L"I-7\tBracket\tA", 5 * 2 + 4},
      {"drawing", drawing, L"SHEET.SLDDRW\t\t(C2)", 0},
      {"other kind", other, L"NOTES.TXT\t\t(C3)", 3},
      {"not a row", 9999, L"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PdmTreeRowDisplay shown = control_->RowDisplay(c.row);
    EXPECT_EQ(shown.text, c.text);
    EXPECT_EQ(shown.image, c.image);
    // In every case the selected image equals the normal image.
    EXPECT_EQ(shown.selectedImage, c.image);
  }
  // The tree itself keeps neither texts nor images.
  EXPECT_EQ(Tree().Node(partRow).text, L"");
  // Showing the item row of the top file did not add an item to the model.
  EXPECT_EQ(gen_->m_mapAssemblyFiles[0]->ItemCount(), 0u);
}

TEST_F(PdmTreeTest, AnItemOfStatusNewShowsNothingAndLongTextsAreCut) {
  // The file name is 307 characters long: 300 X's plus ".SLDPRT".
  CAssemblyFile& top = AddNode(0, std::wstring(300, L'X') + L".SLDPRT", 1);
  top.SetMainConfiguration(L"Default");
  // The item is given a key but keeps status 0.
  top.FindOrCreateItem(L"Default").Set(L"ITEM.ITEM_KEY", L"I-1", false);
  Open();
  PdmTreeRowDisplay file = control_->RowDisplay(Row(L""));
  // The whole row text is cut at 255 characters, so only X's are left: the extension, the tabs and
  // the later columns are cut off.
  EXPECT_EQ(file.text, std::wstring(255, L'X'));
  PdmTreeRowDisplay item = control_->RowDisplay(Child(Child(Row(L""))));
  // An item of status 0 shows no text even though it has a key. Its image is 4, as for any item of
  // status 0.
  EXPECT_EQ(item.text, L"");
  EXPECT_EQ(item.image, 4);
}

TEST_F(PdmTreeTest, TheRootDesignVariantChangesTheTopRowsAtTheNextRefresh) {
  BuildAssembly();
  // Status 1 is not the new status, so this item's texts are shown, unlike in the test above.
  CPdmObject& variant = gen_->m_mapAssemblyFiles[0]->FindOrCreateItem(L"Light");
  variant.SetStatusCode(1);
  variant.Set(L"ITEM.ITEM_KEY", L"I-LIGHT", false);
  variant.Set(L"ITEM.REVISION", L"C", false);
  Open();
  // The control stores the variant name only. The rows keep their texts until the next rebuild.
  EXPECT_EQ(control_->SetCurrentRootDesignVariant(_bstr_t(L"Light")), S_OK);
  EXPECT_EQ(control_->RowDisplay(Row(L"")).text, L"TOP.SLDASM\tDefault\t()");  // not before the refresh
  control_->Refresh();
  // After the rebuild the top row's description is the variant, and its item row shows the
  // variant's item instead of the Default one.
  EXPECT_EQ(control_->RowDisplay(Row(L"")).text, L"TOP.SLDASM\tLight\t()");
  // The item has no name, so its description reads "(empty)".
  EXPECT_EQ(control_->RowDisplay(Child(Child(Row(L"")))).text, L"I-LIGHT\t(empty)\tC");
}

TEST_F(PdmTreeTest, ColumnsAndLayout) {
  Open();
  ASSERT_EQ(control_->HeaderColumns().size(), 3u);
  EXPECT_EQ(control_->HeaderColumns()[0].text, L"Object ID");
  EXPECT_EQ(control_->HeaderColumns()[1].text, L"Description");
  EXPECT_EQ(control_->HeaderColumns()[2].text, L"Revision");
  const PdmTreeLayout& layout = control_->Layout();
  // The three default widths 300, 200 and 100 add up to 600, which fits the 800-pixel control, so
  // there is no scroll bar.
  EXPECT_EQ(layout.totalWidth, 600);
  EXPECT_FALSE(layout.HasHorizontalScrollBar());
  EXPECT_GT(layout.headerHeight, 0);
  // The header takes the top of the control and the tree fills the rest below it.
  EXPECT_EQ(layout.tree.y, layout.headerHeight);
  EXPECT_EQ(layout.tree.height, 600 - layout.headerHeight);
  EXPECT_EQ(Tree().Geometry(), layout.tree);
  EXPECT_EQ(Tree().Id(), kPdmTreeTreeId);
  // The tree holds the header it is drawn with, just above it.
  EXPECT_EQ(Tree().Columns(),
            (std::vector<ui::TreeColumn>{{L"Object ID", 300}, {L"Description", 200}, {L"Revision", 100}}));
  EXPECT_EQ(Tree().HeaderHeight(), layout.headerHeight);

  // A person dragging a divider of the drawn header lays the columns out as SetColumnWidth does.
  Tree().UserResizeColumn(1, 500);  // wider than the control
  EXPECT_EQ(control_->HeaderColumns()[1].width, 500);
  EXPECT_EQ(Tree().Columns()[1].width, 500);
  control_->SetColumnWidth(1, 200);
  EXPECT_EQ(Tree().Columns()[1].width, 200);
  // `layout` refers to the control's own layout, so it shows every later change without being
  // fetched again.
  EXPECT_EQ(layout.totalWidth, 600);

  control_->SetColumnWidth(1, 500);  // wider than the control
  EXPECT_TRUE(layout.HasHorizontalScrollBar());
  // Widths 300 + 500 + 100 = 900 exceed the control's 800 pixels: the scroll range reaches the
  // total width and the page is the control width.
  EXPECT_EQ(layout.scrollMax, 900);
  EXPECT_EQ(layout.scrollPage, 800);
  // The scroll position stays 0, so the header is never shifted to the left.
  EXPECT_EQ(layout.header.x, 0);

  control_->SetObjectRects(ui::Rect{10, 10, 1000, 300});
  // In a 1000-pixel control the 900 pixels of columns fit, so the scroll bar goes away.
  EXPECT_FALSE(layout.HasHorizontalScrollBar());
  EXPECT_EQ(Tree().Geometry().width, 1000);
  EXPECT_EQ(Tree().Geometry().height, 300 - layout.headerHeight);
}

TEST_F(PdmTreeTest, AHostingWindowGivesTheTreeItsWindowAndRectangle) {
  BuildAssembly();
  HWND container = CreateWindowHandle(L"container", 0, nullptr);
  // A window of the hosting class gets a host object, and that host creates the control's window
  // inside it.
  HWND page = CreateWindowEx(0, kAxWinClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 500, 400, container, 0, nullptr,
                             nullptr);
  ComPtr<IUnknown> hostUnknown;
  ASSERT_EQ(AtlAxGetHost(page, hostUnknown.put()), S_OK);
  ComPtr<IAxWinHostWindow> host;
  hostUnknown->QueryInterface(IidOf<IAxWinHostWindow>(), reinterpret_cast<void**>(host.put()));
  // Attaching makes the host call CreateInHost with the page as parent and the page's rectangle as
  // the control's size.
  ASSERT_EQ(host->AttachControl(control_->Identity(), page), S_OK);
  const HWND window = control_->ControlWindow();
  ASSERT_NE(window, 0);
  EXPECT_EQ(ui::HostedControlWindow(page), window);
  EXPECT_EQ(GetParent(window), page);
  EXPECT_EQ(Tree().Geometry().width, 500);
  // The model was filled before attaching, so the rows are built as soon as the window exists.
  EXPECT_FALSE(Tree().Walk().empty()) << "the rows are built once the window exists";
  // Whatever draws the window finds the tree among the controls the window keeps.
  auto shown = GetWindowObjectAs<ui::Dialog>(window, ui::kWindowControlsObject);
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->Controls().size(), 1u);
  EXPECT_EQ(shown->Controls().front().get(), control_->Tree());
  // Moving the page gives the control a new rectangle through SetHostRect, and the tree follows
  // both width and height.
  MoveWindow(page, 0, 0, 700, 300, TRUE);
  EXPECT_EQ(Tree().Geometry().width, 700);
  EXPECT_EQ(Tree().Geometry().height, 300 - control_->Layout().headerHeight);
  // Destroying the container also destroys the page and the control window. The control lets go of
  // both the window and the tree.
  DestroyWindow(container);
  EXPECT_EQ(control_->ControlWindow(), 0) << "the host took the window back";
  EXPECT_EQ(control_->Tree(), nullptr);
  // A drawing that still holds the controls no longer reaches the control.
  EXPECT_FALSE(shown->onTreeSelectionChanged);
  EXPECT_FALSE(static_cast<ui::TreeView&>(*shown->Controls().front()).HasRowDisplay());
}

#ifdef SUITE_WINDOWED_UI
// The tree hosted in a shown window of the windowed backend: its rows drawn as the control gives them.
TEST_F(PdmTreeTest, InAWindowTheRowsAreDrawnAsTheControlGivesThem) {
  std::string error;
  // The test stops here with the backend's error text when the windowed backend cannot be made.
  auto windowed = ui::qt::DrivenBackend::Create(&error);
  ASSERT_NE(windowed, nullptr) << error;
  windowed->SetScreenshotFolder(SUITE_SCREENSHOT_DIR);
  // The driven backend stays the current one until `scope` ends, which is after every window below
  // has been destroyed.
  ui::ScopedBackend scope(windowed);
  BuildAssembly();
  HWND container = CreateWindowHandle(L"Dependency tree", 0, nullptr);
  HWND page = CreateWindowEx(0, kAxWinClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 460, 300, container, 0, nullptr,
                             nullptr);
  ComPtr<IUnknown> hostUnknown;
  ASSERT_EQ(AtlAxGetHost(page, hostUnknown.put()), S_OK);
  ComPtr<IAxWinHostWindow> host;
  hostUnknown->QueryInterface(IidOf<IAxWinHostWindow>(), reinterpret_cast<void**>(host.put()));
  ASSERT_EQ(host->AttachControl(control_->Identity(), page), S_OK);
  // Every row is expanded before the window is shown, so the drawing includes all rows, not just
  // the top.
  for (ui::TreeItem item : Tree().Walk()) Tree().Expand(item, true);
  ShowWindow(container, SW_SHOWNORMAL);
  // An empty list means the drawn window matches what the control gives for each row.
  EXPECT_EQ(windowed->DrawnWindowDifferences(container), std::vector<std::wstring>{});
  DestroyWindow(container);
  // Once the window is destroyed, the backend reports exactly one difference, because it has
  // nothing drawn to compare.
  EXPECT_EQ(windowed->DrawnWindowDifferences(container).size(), 1u) << "a destroyed window has no frame";
}
#endif

// ---- IPdmTree members --------------------------------------------------------------------------

TEST_F(PdmTreeTest, GetObjectInfoGivesTheIdentitiesOfTheRowsFile) {
  BuildAssembly();
  CAssemblyFile& part = *gen_->m_mapAssemblyFiles[1];
  part.SetFileValue(L"FILE.FILE_ID", L"F-1", false);
  // FILE.VERSION is what GetObjectInfo returns as the file revision.
  part.SetFileValue(L"FILE.VERSION", L"3", false);
  part.SetDocValue(L"DOC.DOC_KEY", L"D-1", false);
  // The item for Cfg1 is the one reported, because the C1 entry carries that configuration.
  CPdmObject& item = part.FindOrCreateItem(L"Cfg1");
  item.Set(L"ITEM.ITEM_KEY", L"I-1", false);
  item.Set(L"ITEM.REVISION", L"A", false);
  Open();

  struct Case {
    const char* what;
    ui::TreeItem row;
    std::vector<const wchar_t*> expected;  // file id, rev, doc id, rev, item id, rev, type (null: null)
    VARIANT_BOOL success;
  } cases[] = {
      {"part file row", Row(L"C1"), {L"F-1", L"3", L"D-1", nullptr, L"I-1", L"A", L"FILE"}, VARIANT_TRUE},
      {"part document row", Child(Row(L"C1")), {L"F-1", L"3", L"D-1", nullptr, L"I-1", L"A", L"DOC"}, VARIANT_TRUE},
      {"part item row", Child(Child(Row(L"C1"))), {L"F-1", L"3", L"D-1", nullptr, L"I-1", L"A", L"ITEM"},
       VARIANT_TRUE},
      {"a file without configuration", Row(L"C2"), {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, L"FILE"},
       VARIANT_TRUE},
      {"not a row", 4242, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, VARIANT_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BSTR out[7] = {};
    // Starting the flag at 7, neither true nor false, proves the call writes it in every case.
    VARIANT_BOOL ok = 7;
    ASSERT_EQ(control_->GetObjectInfo(c.row, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &out[6], &ok), S_OK);
    EXPECT_EQ(ok, c.success);
    for (int i = 0; i < 7; ++i) {
      if (c.expected[i] == nullptr) {
        EXPECT_EQ(out[i], nullptr) << i;
      } else {
        EXPECT_EQ(std::wstring(out[i] ? out[i] : L"<null>"), c.expected[i]) << i;
      }
      SysFreeString(out[i]);
    }
  }
  // Null output pointers are refused with E_POINTER.
  EXPECT_EQ(control_->GetObjectInfo(Row(L"C1"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            E_POINTER);
}

TEST_F(PdmTreeTest, MembersAreReachedByNameWithOutParametersByReference) {
  BuildAssembly();
  gen_->m_mapAssemblyFiles[1]->SetFileValue(L"FILE.FILE_ID", L"F-1", false);
  Open();
  // The IPdmTree base gives the control's own IDispatch, so these calls go through the dispatch
  // table by name.
  IDispatch* disp = static_cast<IDispatch*>(static_cast<IPdmTree*>(control_.get()));

  LONG row = 0;
  // The out parameter is passed as a by-reference long; the control writes the row handle straight
  // into `row`.
  ASSERT_EQ(DispatchInvoke(disp, L"FindFileNode", DISPATCH_METHOD, {_variant_t(L"C1"), _variant_t(ByRef(&row))},
                           nullptr),
            S_OK);
  EXPECT_EQ(row, Row(L"C1"));

  BSTR out[7] = {};
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The row goes in as VT_I4, the seven strings as by-reference BSTRs and the flag as a
  // by-reference VT_BOOL, in declaration order.
  std::vector<VARIANT> args{_variant_t(static_cast<int>(row))};
  for (BSTR& b : out) args.push_back(ByRef(&b));
  args.push_back(ByRef(&ok, VT_BOOL));
  ASSERT_EQ(DispatchInvoke(disp, L"GetObjectInfo", DISPATCH_METHOD, std::span<const VARIANT>(args), nullptr), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(std::wstring(out[0]), L"F-1");
  EXPECT_EQ(std::wstring(out[6]), L"FILE");
  for (BSTR b : out) SysFreeString(b);

  // The data structure comes back through an object reference the caller owns.
  IDispatch* made = nullptr;
  VARIANT ref;
  VariantInit(&ref);
  // A by-reference IDispatch slot receives the new data structure with a reference the caller must
  // release, which happens at the end of the test.
  ref.vt = VT_BYREF | VT_DISPATCH;
  ref.ppdispVal = &made;
  _variant_t user(L"jdoe"), application(L"SolidWorks");
  std::vector<VARIANT> newArgs{user, application, ref};
  ASSERT_EQ(DispatchInvoke(disp, L"NewDataStructure", DISPATCH_METHOD, std::span<const VARIANT>(newArgs), nullptr),
            S_OK);
  ASSERT_NE(made, nullptr);
  ComPtr<IDependencyGen1> held;
  ASSERT_EQ(control_->GetDataStructure(held.put()), S_OK);
  // The object put into the slot is the same one the control now holds. This call replaces the
  // fixture's data structure.
  EXPECT_EQ(static_cast<IUnknown*>(made), static_cast<IUnknown*>(held.get()));
  made->Release();
}

TEST_F(PdmTreeTest, DataStructureMembers) {
  ComPtr<CPdmTree> fresh = CreateInstance<CPdmTree>();
  // The sentinel is never dereferenced; it only shows that a failing call leaves the out pointer
  // as it was.
  IDependencyGen1* untouched = reinterpret_cast<IDependencyGen1*>(0x1);
  EXPECT_EQ(fresh->GetDataStructure(&untouched), E_FAIL);
  EXPECT_EQ(untouched, reinterpret_cast<IDependencyGen1*>(0x1));
  // Without an out pointer the call fails and leaves the control without a data structure, as the
  // next call shows.
  EXPECT_EQ(fresh->NewDataStructure(_bstr_t(L"u"), _bstr_t(L"a"), nullptr), E_FAIL);
  EXPECT_EQ(fresh->GetDataStructure(&untouched), E_FAIL);

  ComPtr<IDependencyGen1> held;
  ASSERT_EQ(control_->GetDataStructure(held.put()), S_OK);
  EXPECT_EQ(static_cast<CDependencyGen1*>(held.get()), gen_);

  // Without a data structure the collections come back empty, whatever the VARIANTs held.
  VARIANT files, docs, items;
  // Only the type is set, not the value. The call must still come back with all three VARIANTs
  // empty.
  files.vt = docs.vt = items.vt = VT_I4;
  EXPECT_EQ(fresh->GetObjectsCollection(&files, &docs, &items), S_OK);
  EXPECT_EQ(files.vt, VT_EMPTY);
  EXPECT_EQ(docs.vt, VT_EMPTY);
  EXPECT_EQ(items.vt, VT_EMPTY);

  // A null view folder is stored as an empty text.
  EXPECT_EQ(control_->SetWorkingDirectory(_bstr_t(L"C:\\edit"), nullptr), S_OK);
  EXPECT_EQ(control_->EditDirectory(), L"C:\\edit");
  EXPECT_EQ(control_->ViewDirectory(), L"");
}

TEST_F(PdmTreeTest, RefreshSubTreeRebuildsAndCollectionsComeFromTheDataStructure) {
  BuildAssembly();
  gen_->m_mapAssemblyFiles[1]->SetFileValue(L"FILE.FILE_ID", L"F-1", false);
  gen_->m_mapAssemblyFiles[1]->SetFileValue(L"FILE.VERSION", L"2", false);
  Open();
  ui::TreeItem top = Row(L"");
  // Handle 4242 matches no row, so nothing is rebuilt and the top row keeps its handle.
  EXPECT_EQ(control_->RefreshSubTree(4242), S_OK);  // not a row: nothing changes
  EXPECT_EQ(Row(L""), top);
  // Handle 0 rebuilds the whole tree: the top row gets a new handle and is expanded, as after
  // Refresh.
  EXPECT_EQ(control_->RefreshSubTree(0), S_OK);  // the whole tree, as Refresh
  EXPECT_NE(Row(L""), top);
  EXPECT_TRUE(Tree().IsExpanded(Row(L"")));
  // Repainting the control shows the rows as the model now gives them.
  ValidateRect(control_->ControlWindow(), nullptr);
  ASSERT_FALSE(ui::NeedsPaint(control_->ControlWindow()));
  EXPECT_EQ(control_->RefreshTreeNode(Row(L"C1")), S_OK);
  // RefreshTreeNode repaints the control window, so the rows are drawn again from the model.
  EXPECT_TRUE(ui::NeedsPaint(control_->ControlWindow()));

  _variant_t files, docs, items;
  EXPECT_EQ(control_->GetObjectsCollection(&files, &docs, &items), S_OK);
  // Only the part has a file id (F-1), and it appears in the first cell of the two-dimensional
  // files table.
  ASSERT_NE(files.vt, VT_EMPTY);
  VARIANT* table = &files;
  CDpOleVariant2Dim read(table);
  // Row 0, column 0 is read as an English-locale string.
  BSTR key = read.GetString(0, 0, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA);
  EXPECT_EQ(std::wstring(key ? key : L""), L"F-1");
  SysFreeString(key);
}

TEST_F(PdmTreeTest, ANewDataStructureTakesTheOldRowsAway) {
  BuildAssembly();
  Open();
  ASSERT_GT(Tree().Count(), 0);
  ComPtr<IDependencyGen1> other;
  ASSERT_EQ(control_->NewDataStructure(_bstr_t(L"u"), _bstr_t(L"a"), other.put()), S_OK);
  EXPECT_NE(static_cast<CDependencyGen1*>(other.get()), gen_);
  // The old rows go as soon as the new structure exists, without waiting for a refresh.
  EXPECT_EQ(Tree().Count(), 0);
  EXPECT_EQ(Row(L""), 0);
  // A new structure starts with this creator file name, the user and application passed in, and
  // the check-in flag off.
  EXPECT_EQ(static_cast<CDependencyGen1*>(other.get())->CreatorFileName(), L"Not in Used");
  EXPECT_EQ(static_cast<CDependencyGen1*>(other.get())->UserName(), L"u");
  EXPECT_EQ(static_cast<CDependencyGen1*>(other.get())->OriginatingApplication(), L"a");
  EXPECT_FALSE(static_cast<CDependencyGen1*>(other.get())->CheckinFlag());
  // The control holds the new one.
  ComPtr<IDependencyGen1> held;
  ASSERT_EQ(control_->GetDataStructure(held.put()), S_OK);
  EXPECT_EQ(held.get(), other.get());
}

// A host that describes the assembly afresh in a new data structure finds the rows it had opened
// open again at the next rebuild.
TEST_F(PdmTreeTest, RowsExpandedBeforeANewDataStructureAreExpandedAgainAtTheNextRefresh) {
  BuildAssembly();
  Open();
  // The ids of expanded rows are collected when NewDataStructure clears the rows, so C1's id is
  // kept.
  Tree().Expand(Row(L"C1"), true);
  ComPtr<IDependencyGen1> other;
  ASSERT_EQ(control_->NewDataStructure(_bstr_t(L"u"), _bstr_t(L"a"), other.put()), S_OK);
  // The test refills the model in the new structure, under the same CAD unique ids.
  gen_ = static_cast<CDependencyGen1*>(other.get());
  BuildAssembly();
  EXPECT_EQ(control_->Refresh(), S_OK);
  ASSERT_NE(Row(L"C1"), 0);
  // The rebuild expands C1 again by its id. C4 was never open, so it stays closed.
  EXPECT_TRUE(Tree().IsExpanded(Row(L"C1")));
  EXPECT_FALSE(Tree().IsExpanded(Row(L"C4")));
  // The kept ids are used once: rows closed since stay closed at the rebuild after.
  Tree().Expand(Row(L"C1"), false);
  // The kept ids were dropped after the previous rebuild, and C1 is now closed, so nothing reopens
  // it.
  control_->Refresh();
  EXPECT_FALSE(Tree().IsExpanded(Row(L"C1")));
}

TEST_F(PdmTreeTest, DestroyingTheWindowReleasesRowsAndDataStructure) {
  BuildAssembly();
  Open();
  HWND hwnd = control_->ControlWindow();
  ASSERT_TRUE(IsWindow(hwnd));
  // Destroying the window also drops the rows, the tree and the control's data structure.
  control_->DestroyControlWindow();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(control_->Tree(), nullptr);
  EXPECT_EQ(Row(L""), 0);
  ComPtr<IDependencyGen1> held;
  // The data structure went with the window, so the control now reports none.
  EXPECT_EQ(control_->GetDataStructure(held.put()), E_FAIL);
  // Refresh without windows succeeds and builds nothing.
  EXPECT_EQ(control_->Refresh(), S_OK);
}

// ---- Selection ---------------------------------------------------------------------------------

TEST_F(PdmTreeTest, SelectingARowFiresComponentSelectedAndIsRememberedAcrossRefreshes) {
  BuildAssembly();
  Open();
  // Each pick fires ComponentSelected with the row handle as VT_I4 and the CAD unique id of the
  // row's file as a BSTR.
  Tree().UserPick(Row(L""));
  ui::TreeItem document = Child(Row(L"C1"));
  Tree().UserPick(document);
  std::vector<FiredEvent> selected = EventsOf(DISPID_PDMTREE_COMPONENTSELECTED);
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0].args[0].vt, VT_I4);
  EXPECT_EQ(selected[0].args[1].vt, VT_BSTR);
  EXPECT_EQ(static_cast<LONG>(selected[0].args[0]), Row(L""));
  EXPECT_EQ(Text(selected[0].args[1]), L"");
  EXPECT_EQ(static_cast<LONG>(selected[1].args[0]), document);
  // A document row reports the id of its file, C1.
  EXPECT_EQ(Text(selected[1].args[1]), L"C1");

  // The rebuild fires nothing; the same row of the new tree is shown selected and C1 stays open.
  Tree().Expand(Row(L"C1"), true);
  // The rebuild fires no events. It restores the selection by the remembered id and row kind on
  // the new row, and reopens C1.
  control_->Refresh();
  EXPECT_EQ(EventsOf(DISPID_PDMTREE_COMPONENTSELECTED).size(), 2u);
  ui::TreeItem newDocument = Child(Row(L"C1"));
  // The rebuild makes new rows, so the old handle no longer names the document row.
  EXPECT_NE(newDocument, document);
  EXPECT_TRUE(Tree().SelectedState(newDocument));
  EXPECT_TRUE(Tree().IsExpanded(Row(L"C1")));

  // An item row is remembered by its kind: the item row under the same file is selected next time.
  Tree().UserPick(Child(Child(Row(L"C4"))));
  control_->Refresh();
  EXPECT_TRUE(Tree().SelectedState(Child(Child(Row(L"C4")))));
  EXPECT_FALSE(Tree().SelectedState(Row(L"C4")));

  // A remembered id that the model no longer holds selects nothing.
  gen_->m_mapFileChildren[1].clear();
  control_->Refresh();
  for (ui::TreeItem item : Tree().Walk()) EXPECT_FALSE(Tree().SelectedState(item));
}

TEST_F(PdmTreeTest, ARememberedDocumentRowWhoseFileLostItFallsBackToTheFileRow) {
  BuildAssembly();
  Open();
  Tree().UserPick(Child(Row(L"C1")));  // the part's document row
  // The part becomes a file of another kind: its rows are the file row and its component.
  gen_->m_mapAssemblyFiles[1]->SetDocumentTypeCode(3);
  control_->Refresh();
  ASSERT_EQ(Tree().FirstChild(Row(L"C1")), Row(L"C4"));
  // The remembered kind names a document row that no longer exists, so the selection falls back to
  // the file row of the same id.
  EXPECT_TRUE(Tree().SelectedState(Row(L"C1")));
  EXPECT_FALSE(Tree().SelectedState(Row(L"C4")));
}

TEST_F(PdmTreeTest, RefreshSubTreeOfARowRebuildsAllRowsKeepingExpansionAndSelection) {
  BuildAssembly();
  Open();
  // The refresh expands the top rows, which makes C1 reachable by Expand.
  control_->Refresh();
  Tree().Expand(Row(L"C1"), true);
  Tree().UserPick(Row(L"C2"));
  // The model gains a component under the part.
  AddNode(5, L"EXTRA.SLDPRT", 1);
  AddChild(1, 5, L"", L"C5");
  ui::TreeItem old = Row(L"C1");
  // Given a row handle, RefreshSubTree rebuilds all rows, not just that row's subtree: C1 gets a
  // new handle, and the new C5 row appears.
  EXPECT_EQ(control_->RefreshSubTree(old), S_OK);
  EXPECT_NE(Row(L"C5"), 0);
  EXPECT_NE(Row(L"C1"), old);
  EXPECT_TRUE(Tree().IsExpanded(Row(L"C1")));
  // Expansion and selection survive the rebuild through the kept ids.
  EXPECT_TRUE(Tree().SelectedState(Row(L"C2")));
}

TEST_F(PdmTreeTest, WithoutWindowsNoRowAnswers) {
  BuildAssembly();
  BSTR out[7];
  // The sentinel values show that each output is overwritten with null.
  for (BSTR& b : out) b = reinterpret_cast<BSTR>(0x1);
  VARIANT_BOOL ok = VARIANT_TRUE;
  ASSERT_EQ(control_->GetObjectInfo(1, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &out[6], &ok), S_OK);
  // Without windows the control has no rows, so any handle fails with a false flag while the call
  // itself returns S_OK.
  EXPECT_EQ(ok, VARIANT_FALSE);
  for (BSTR b : out) EXPECT_EQ(b, nullptr);
  EXPECT_EQ(control_->Refresh(), S_OK);
  EXPECT_EQ(Row(L""), 0);
  // The rows appear once the control has its windows.
  Open();
  EXPECT_NE(Row(L""), 0);
}

// ---- Context menu ----------------------------------------------------------------------------------

TEST_F(PdmTreeTest, TheMenuOffersEveryCommandEnabled) {
  // PdmMenu is static and needs no control instance or windows.
  ui::Menu menu = CPdmTree::PdmMenu();
  EXPECT_EQ(menu.title, L"Oxa PDM");
  std::vector<std::pair<int, std::wstring>> expected = {
      {32770, L"Capture Design Variants..."}, {32771, L"Link to Item..."},
      {32772, L"Classify..."},               {32773, L"Map Classification Attributes"},
      {0, L"-"},                             {32774, L"Save to Oxa PDM"},
      {32775, L"Save and Unlock"},           {0, L"-"},
      {32776, L"Check In"},                  {32777, L"Check Out"},
      {32778, L"Check Out Major"},           {32779, L"Change Ownership"},
      {32780, L"Dispatch to Business Process"}, {0, L"-"},
      {32796, L"Open in Workspace..."},      {0, L"-"},
      {32797, L"Update..."},                 {0, L"-"},
      {32788, L"Display Mapping..."},        {32789, L"Associate Mapping Rules..."},
      {32790, L"Remove Association"},        {0, L"-"},
      {32798, L"Find..."},                   {32799, L"Refresh"},
  };
  ASSERT_EQ(menu.entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const ui::MenuEntry& e = menu.entries[i];
    // Separator entries carry id 0 and "-" in the expected list, which is why only non-separator
    // entries have their id and text checked.
    EXPECT_EQ(e.separator, expected[i].first == 0);
    if (!e.separator) {
      EXPECT_EQ(e.id, expected[i].first);
      EXPECT_EQ(e.text, expected[i].second);
    }
    // No entry is ever disabled or checked, whatever row the menu is opened on.
    EXPECT_TRUE(e.enabled);
    EXPECT_FALSE(e.checked);
  }
}

TEST_F(PdmTreeTest, MenuCommandsFireActionWithTheCodeOfTheRow) {
  BuildAssembly();
  Open();
  struct Case {
    const char* what;
    // The row is reached from the file row through one or two Child steps.
    int kind;  // the row: 0 the part's file row, 1 its document row, 5 its item row
    const wchar_t* entry;
    LONG code;
  } cases[] = {
      {"classify", 0, L"Classify...", 32772},
      {"check in", 1, L"Check In", 32776},
      {"capture", 5, L"Capture Design Variants...", 32770},
      {"remove association", 0, L"Remove Association", 32790},
      {"open a file", 0, L"Open in Workspace...", 32781},
      {"open a document", 1, L"Open in Workspace...", 32781},
      {"open an item", 5, L"Open in Workspace...", 32782},
      {"update a file", 0, L"Update...", 32785},
      {"update a document", 1, L"Update...", 32784},
      {"update an item", 5, L"Update...", 32783},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no events, so exactly one Action event must come from its command.
    events_.clear();
    ui::TreeItem row = Row(L"C1");
    if (c.kind != 0) row = Child(row);
    if (c.kind == 5) row = Child(row);
    ChooseOnRow(row, c.entry);
    std::vector<FiredEvent> actions = EventsOf(DISPID_PDMTREE_ACTION);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(static_cast<LONG>(actions[0].args[0]), row);
    // Every row of the part reports the part's CAD unique id, whichever of its rows was clicked.
    EXPECT_EQ(Text(actions[0].args[1]), L"C1");
    EXPECT_EQ(static_cast<LONG>(actions[0].args[2]), c.code);
    EXPECT_EQ(actions[0].args[0].vt, VT_I4);
    EXPECT_EQ(actions[0].args[2].vt, VT_I4);
  }
  // All scripted menu choices were used and none failed, so exactly one menu opened per case.
  EXPECT_EQ(Ui().PendingSteps(), 0u);
  EXPECT_TRUE(Ui().Failures().empty());
  const ui::ShownRecord* shown = Ui().Last(ui::ShownKind::PopupMenu);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->caption, L"Oxa PDM");
  // The popup menu is owned by the control window.
  EXPECT_EQ(shown->owner, control_->ControlWindow());
}

TEST_F(PdmTreeTest, ARightClickSelectsTheRowFirstAndOnlyOnTheRowsIconOrLabel) {
  BuildAssembly();
  Open();
  ui::TreeItem drawing = Row(L"C2");
  // Beside the text, on the indent or nowhere: no menu (the script has no step, so a menu would fail).
  for (PdmTreeHitArea area : {PdmTreeHitArea::RightOfLabel, PdmTreeHitArea::Indent, PdmTreeHitArea::Button,
                              PdmTreeHitArea::Nowhere}) {
    // No step is queued. Any menu opened in these areas would show up in Ui().Shown(), and nothing
    // was shown.
    control_->OnContextMenu(drawing, area);
  }
  EXPECT_TRUE(Ui().Shown().empty());
  EXPECT_TRUE(events_.empty());

  // The drawing row was not selected, so it is selected first, which fires ComponentSelected, and
  // then the command fires Action.
  ChooseOnRow(drawing, L"Link to Item...");
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].id, DISPID_PDMTREE_COMPONENTSELECTED);
  EXPECT_EQ(events_[1].id, DISPID_PDMTREE_ACTION);
  EXPECT_EQ(static_cast<LONG>(events_[1].args[0]), drawing);
  EXPECT_EQ(Tree().Selection(), drawing);

  // The selected row is not selected again; dismissing the menu does nothing.
  events_.clear();
  // Dismissing the menu carries out no command.
  Ui().Then(ui::Step::Cancel(ui::Expect::Caption(L"Oxa PDM")));
  // The row is already selected, so no second ComponentSelected is fired.
  control_->OnContextMenu(drawing, PdmTreeHitArea::Icon);
  EXPECT_TRUE(events_.empty());
}

// A person right-clicking a row of the tree window: the window's controls open the PDM menu on that
// row and hand the chosen command back to the control.
TEST_F(PdmTreeTest, ARightClickInTheTreeWindowOpensThePdmMenuOnThatRow) {
  BuildAssembly();
  Open();
  // The tree window carries its own copy of the PDM menu, with the same number of entries as
  // PdmMenu.
  ASSERT_TRUE(Tree().ContextMenu().has_value());
  EXPECT_EQ(Tree().ContextMenu()->title, L"Oxa PDM");
  EXPECT_EQ(Tree().ContextMenu()->entries.size(), CPdmTree::PdmMenu().entries.size());
  // The dialog that owns the tree routes a chosen entry back to the control as a menu command for
  // that row.
  ui::Dialog* controls = Tree().Owner();
  ASSERT_NE(controls, nullptr);
  ui::TreeItem drawing = Row(L"C2");
  ui::TreeItem document = Child(drawing);

  struct Case {
    const char* what;
    ui::TreeItem row;
    const wchar_t* entry;
    std::vector<DISPID> fired;
    LONG code;
  } cases[] = {
      {"update a file row", drawing, L"Update...", {DISPID_PDMTREE_COMPONENTSELECTED, DISPID_PDMTREE_ACTION}, 32785},
      {"update its document row", document, L"Update...",
       {DISPID_PDMTREE_COMPONENTSELECTED, DISPID_PDMTREE_ACTION}, 32784},
      {"the selected row is not selected again", document, L"Check In", {DISPID_PDMTREE_ACTION}, 32776},
      {"beside every row", -1, L"Check In", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_.clear();
    controls->ChooseMenuEntry(kPdmTreeTreeId, c.row, c.entry);
    std::vector<DISPID> fired;
    for (const FiredEvent& e : events_) fired.push_back(e.id);
    EXPECT_EQ(fired, c.fired);
    // The remaining checks only apply when an Action event is expected.
    if (c.fired.empty()) continue;
    const FiredEvent& action = events_.back();
    EXPECT_EQ(static_cast<LONG>(action.args[0]), c.row);
    // The document row reports the id of its file, C2.
    EXPECT_EQ(Text(action.args[1]), L"C2");
    EXPECT_EQ(static_cast<LONG>(action.args[2]), c.code);
    EXPECT_EQ(Tree().Selection(), c.row);
  }
  EXPECT_TRUE(Ui().Failures().empty());
}

TEST_F(PdmTreeTest, FindAndRefreshAreNotCarriedOut) {
  BuildAssembly();
  Open();
  for (const wchar_t* entry : {L"Find...", L"Refresh"}) {
    // Find and Refresh each answer with a message box and no Action event, so every choice needs a
    // second scripted step.
    Ui().Then(ui::Step::ChoosePopup(ui::Expect::Caption(L"Oxa PDM"), entry))
        .Then(ui::Step::Answer(ui::Expect::Box(kPdmTreeMessageCaption, L"Not Coded yet"), IDOK));
    control_->OnContextMenu(Row(L""), PdmTreeHitArea::Label);
  }
  EXPECT_TRUE(Ui().Failures().empty());
  EXPECT_EQ(Ui().PendingSteps(), 0u);
  EXPECT_TRUE(EventsOf(DISPID_PDMTREE_ACTION).empty());
  const ui::ShownRecord* box = Ui().Last(ui::ShownKind::MessageBox);
  ASSERT_NE(box, nullptr);
  // The box shows the error icon, has no owner window and is task-modal.
  EXPECT_EQ(box->icon, ui::Icon::Kind::Error);
  EXPECT_EQ(box->owner, 0);
  EXPECT_EQ(box->modality, ui::Modality::Task);
}

TEST_F(PdmTreeTest, ASinkThatRebuildsTheTreeOnSelectionEndsTheCommandQuietly) {
  BuildAssembly();
  Open();
  // A sink that rebuilds the rows while the row's selection is still being reported removes the
  // row the command was chosen on.
  onEvent_ = [this](const FiredEvent& e) {
    if (e.id == DISPID_PDMTREE_COMPONENTSELECTED) control_->Refresh();
  };
  // C3 is not yet selected, so the selection event fires, and with it the refresh, before the
  // command runs.
  ChooseOnRow(Row(L"C3"), L"Classify...");
  // After the rebuild the command finds no row and ends without firing Action and without a UI
  // failure.
  EXPECT_TRUE(EventsOf(DISPID_PDMTREE_ACTION).empty());
  EXPECT_TRUE(Ui().Failures().empty());
}

// ---- Check-out ---------------------------------------------------------------------------------

TEST_F(PdmTreeTest, CheckOutSendsEachSelectedFileOnceAndAppliesTheAnswer) {
  BuildAssembly();
  CAssemblyFile& part = *gen_->m_mapAssemblyFiles[1];
  part.SetDocValue(L"DOC.DOC_KEY", L"D-1", false);
  Open();
  // Connection information is set, so check-out shows no connection message.
  SetConnection();
  RegisterHub(true);
  CDocHdr answered;
  answered.SetDatasetId(L"F-9");
  answered.SetDatasetName(L"PART.SLDPRT");
  answered.SetDocId(L"D-9");
  answered.SetDocRevision(L"C");
  answered.SetDocStatus(L"UNDER_CHANGE");
  answered.SetFileEditable(L"1");
  // The answer's header carries new document values that must replace the part's ones once
  // check-out is done.
  const std::wstring newHeader = answered.Write();
  CheckOutAnswers({L"PART.SLDPRT"}, {newHeader}, true);

  // The host hears of the new headers before they go into the data structure.
  std::wstring keyWhenTold;
  onEvent_ = [&](const FiredEvent& e) {
    // This records the document key at the moment the host hears of the answer, before the new
    // header is applied.
    if (e.id == DISPID_PDMTREE_SYNCMULTIPLEHEADER) keyWhenTold = part.GetDocValue(L"DOC.DOC_KEY", false);
  };
  // The part's file row and its document row are both in the selected state: one file goes.
  Tree().SetSelectedState(Child(Row(L"C1")), true);
  ui::TreeItem before = Row(L"C1");
  // Recorded before the check-out, because applying the answer changes the part's header text.
  const std::wstring sentHeader = part.HeaderText();
  ChooseOnRow(before, L"Check Out");
  EXPECT_TRUE(Ui().Failures().empty());
  EXPECT_EQ(Ui().Shown().size(), 1u);  // the menu, no message

  ASSERT_EQ(hub_->Calls().size(), 2u);
  EXPECT_EQ(hub_->Calls()[0].name, L"IsConnected");
  // IsConnected is called first, with the vendor id.
  EXPECT_EQ(Text(hub_->Calls()[0].args[0]), L"SW");
  const RecordedCall& login = hub_->Calls()[1];
  EXPECT_EQ(login.name, L"Login");
  ASSERT_EQ(login.args.size(), 11u);
  EXPECT_EQ(Text(login.args[0]), L"SW");
  EXPECT_EQ(Text(login.args[1]), L"SolidWorks");
  EXPECT_EQ(Text(login.args[2]), L"2003");
  // The fourth Login argument is the data structure's creator file name.
  EXPECT_EQ(Text(login.args[3]), L"Not in Used");
  EXPECT_EQ(Text(login.args[4]), L"");
  // The two flags travel as VT_I2 true values; the last four arguments are by-reference outputs.
  EXPECT_EQ(login.types[5], VT_I2);
  EXPECT_EQ(login.args[5].iVal, VARIANT_TRUE);
  EXPECT_EQ(login.args[6].iVal, VARIANT_TRUE);
  for (int i = 7; i < 10; ++i) EXPECT_EQ(login.types[static_cast<std::size_t>(i)], VT_BYREF | VT_BSTR) << i;
  EXPECT_EQ(login.types[10], VT_BYREF | VT_I4);

  ASSERT_EQ(addin_->Calls().size(), 1u);
  const RecordedCall& checkOut = addin_->Calls()[0];
  // The names and headers sent are those of the selected files, one entry per file.
  EXPECT_EQ(ListTexts(checkOut.args[0]), std::vector<std::wstring>{L"PART.SLDPRT"});
  EXPECT_EQ(ListTexts(checkOut.args[1]), std::vector<std::wstring>{sentHeader});
  EXPECT_EQ(checkOut.types[2], VT_BYREF | VT_VARIANT);
  // The inputs are one-dimensional string arrays counted from 0.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(checkOut.types[static_cast<std::size_t>(i)], VT_ARRAY | VT_BSTR) << i;
    LONG lower = -1;
    EXPECT_EQ(SafeArrayGetDim(checkOut.args[static_cast<std::size_t>(i)].parray), 1u);
    EXPECT_EQ(SafeArrayGetLBound(checkOut.args[static_cast<std::size_t>(i)].parray, 1, &lower), S_OK);
    EXPECT_EQ(lower, 0);
  }

  // SyncMultipleHeader carries the names and headers that the hub answered with, not the ones that
  // were sent.
  std::vector<FiredEvent> sync = EventsOf(DISPID_PDMTREE_SYNCMULTIPLEHEADER);
  ASSERT_EQ(sync.size(), 1u);
  ASSERT_EQ(sync[0].args.size(), 4u);
  EXPECT_EQ(ListTexts(sync[0].args[0]), std::vector<std::wstring>{L"PART.SLDPRT"});
  EXPECT_EQ(ListTexts(sync[0].args[1]), std::vector<std::wstring>{newHeader});
  // The new header went into the data structure, and the tree was rebuilt: its rows are new.
  EXPECT_EQ(keyWhenTold, L"D-1");
  EXPECT_EQ(part.GetDocValue(L"DOC.DOC_KEY", false), L"D-9");
  EXPECT_EQ(part.GetDocValue(L"DOC.REVISION", false), L"C");
  // After a successful check-out the rows are rebuilt, so C1 has a new handle and still exists.
  EXPECT_NE(Row(L"C1"), before);
  EXPECT_NE(Row(L"C1"), 0);
  // The two check-out commands run inside the control and fire no Action event.
  EXPECT_TRUE(EventsOf(DISPID_PDMTREE_ACTION).empty());
}

TEST_F(PdmTreeTest, AFileTheAnswerGivesNoHeaderForKeepsItsValues) {
  BuildAssembly();
  CAssemblyFile& part = *gen_->m_mapAssemblyFiles[1];
  CAssemblyFile& sub = *gen_->m_mapAssemblyFiles[4];
  sub.SetDocValue(L"DOC.DOC_KEY", L"D-SUB", false);
  Open();
  SetConnection();
  RegisterHub(true);
  CDocHdr answered;
  answered.SetDatasetId(L"F-9");
  answered.SetDatasetName(L"PART.SLDPRT");
  answered.SetDocId(L"D-9");
  // Two files come back, with one header only.
  CheckOutAnswers({L"PART.SLDPRT", L"SUB.SLDPRT"}, {answered.Write()}, true);
  ChooseOnRow(Row(L"C1"), L"Check Out");
  EXPECT_EQ(EventsOf(DISPID_PDMTREE_SYNCMULTIPLEHEADER).size(), 1u);
  EXPECT_EQ(part.GetDocValue(L"DOC.DOC_KEY", false), L"D-9");
  // A file without a header at its index keeps its document values.
  EXPECT_EQ(sub.GetDocValue(L"DOC.DOC_KEY", false), L"D-SUB");
}

// The hub answers a check-out with each file's items as a table under the seven item column names;
// the data structure takes them as the file's items, each with the action its status gives.
TEST_F(PdmTreeTest, TheItemsTheAnswerGivesBecomeTheFilesItems) {
  BuildAssembly();
  CAssemblyFile& part = *gen_->m_mapAssemblyFiles[1];
  Open();
  SetConnection();
  RegisterHub(true);
  CDocHdr answered;
  answered.SetDatasetId(L"F-9");
  // The lower-case dataset name does not stop the header from reaching PART.SLDPRT, the name at
  // the same index.
  answered.SetDatasetName(L"part.sldprt");
  answered.SetDocId(L"D-9");
  answered.SetDocRevision(L"C");
  answered.SetDocStatus(L"UNDEFINED");
  answered.SetDocAuthor(L"jdoe");
  answered.SetFileEditable(L"1");
  const std::wstring header = answered.Write();
  addin_->Returns(L"SelectiveCheckOut", Bool(true), S_OK);
  addin_->OnCall(L"SelectiveCheckOut", [header](DISPPARAMS* p) {
    _variant_t names = testarrays::MakeList(0, {L"PART.SLDPRT"}), headers = testarrays::MakeList(0, {header});
    VariantCopy(p->rgvarg[3].pvarVal, &names);
    VariantCopy(p->rgvarg[2].pvarVal, &headers);
    // Each table row is one configuration, with columns in the order of the column-name list set
    // below.
    _variant_t items = linkweave_test::MakeTable({{L"Default", L"Yes", L"I-7", L"B", L"UNDEFINED", L"SOLID", L"Bracket"},
                                                  {L"Large", L"No", L"I-8", L"A", L"RELEASED", L"SOLID", L"Bracket L"}});
    // The linked list holds one entry for the one returned file: that file's items table.
    SAFEARRAY* linked = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    LONG first = 0;
    SafeArrayPutElement(linked, &first, &items.GetVARIANT());
    p->rgvarg[1].pvarVal->vt = VT_ARRAY | VT_VARIANT;
    p->rgvarg[1].pvarVal->parray = linked;
    _variant_t columns = testarrays::MakeList(0, {L"ITEM.CAD_INSTANCE_NAME", L"ITEM.ORIGINATING_ITEM", L"ITEM.ITEM_KEY",
                                                  L"ITEM.REVISION", L"ITEM.STATUS", L"ITEM.ORIGINATING_APP",
                                                  L"ITEM.ITEM_NAME"});
    // rgvarg[0], the last argument, receives the column names of the items tables.
    VariantCopy(p->rgvarg[0].pvarVal, &columns);
  });

  ChooseOnRow(Row(L"C1"), L"Check Out");
  ASSERT_EQ(addin_->Calls().size(), 1u);
  // The answer changes the file's action to Update.
  EXPECT_EQ(part.GetFileAction(), L"Update");
  EXPECT_EQ(part.MainConfiguration(), L"Default");
  ASSERT_TRUE(part.HasItem(L"Default"));
  ASSERT_TRUE(part.HasItem(L"Large"));
  const CPdmObject& main = *part.FindItem(L"Default");
  EXPECT_EQ(main.Get(L"ITEM.ITEM_KEY", false), L"I-7");
  EXPECT_EQ(main.Get(L"ITEM.REVISION", false), L"B");
  // Each table cell is stored under its column name. ITEM.STATUS is not kept as an ordinary value.
  EXPECT_EQ(main.Get(L"ITEM.ORIGINATING_ITEM", false), L"Yes");
  // An UNDEFINED item status leads to the action Update, and a RELEASED one, below, leads to Open.
  EXPECT_EQ(main.Get(L"_ACTION", true), L"Update");
  EXPECT_FALSE(main.Has(L"ITEM.STATUS", false));
  const CPdmObject& large = *part.FindItem(L"Large");
  EXPECT_EQ(large.Get(L"ITEM.ITEM_KEY", false), L"I-8");
  EXPECT_EQ(large.Get(L"_ACTION", true), L"Open");
  // The released item's status is kept under "_ITEM.STATUS", read with the flag set.
  EXPECT_EQ(large.Get(L"_ITEM.STATUS", true), L"RELEASED");
  // The rebuilt tree shows the file's item under its document row.
  BSTR out[7] = {};
  VARIANT_BOOL ok = VARIANT_FALSE;
  ui::TreeItem itemRow = Child(Child(Row(L"C1")));
  ASSERT_NE(itemRow, 0);
  EXPECT_EQ(control_->GetObjectInfo(static_cast<LONG>(itemRow), &out[0], &out[1], &out[2], &out[3], &out[4], &out[5],
                                    &out[6], &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // The row under the document row is an item row, so GetObjectInfo reports the ITEM type.
  EXPECT_EQ(std::wstring(out[6] ? out[6] : L""), L"ITEM");
  for (BSTR b : out) SysFreeString(b);
}

// The answer's lists may start at any index, up to the largest: each file takes the header at its
// own position, whatever the lower bound.
TEST_F(PdmTreeTest, AnAnswerWithAnyLowerBoundAppliesEachHeaderToItsFile) {
  BuildAssembly();
  CAssemblyFile& part = *gen_->m_mapAssemblyFiles[1];
  CAssemblyFile& sub = *gen_->m_mapAssemblyFiles[4];
  Open();
  SetConnection();
  RegisterHub(true);
  // Each run answers with lists of two entries starting at another lower bound.
  for (LONG lower : testarrays::LowerBoundsFor(2)) {
    SCOPED_TRACE(lower);
    // Each run uses keys of its own, such as "D-0-PART" for lower bound 0, so stale values from an
    // earlier run cannot pass the checks.
    const std::wstring key = L"D-" + std::to_wstring(lower);
    CDocHdr forPart, forSub;
    forPart.SetDatasetId(L"F-1");
    forPart.SetDatasetName(L"PART.SLDPRT");
    forPart.SetDocId(key + L"-PART");
    forSub.SetDatasetId(L"F-4");
    forSub.SetDatasetName(L"SUB.SLDPRT");
    forSub.SetDocId(key + L"-SUB");
    // The new answer replaces the previous run's return value and call handler.
    CheckOutAnswers({L"PART.SLDPRT", L"SUB.SLDPRT"}, {forPart.Write(), forSub.Write()}, true, S_OK, lower);
    ChooseOnRow(Row(L"C1"), L"Check Out");
    EXPECT_EQ(part.GetDocValue(L"DOC.DOC_KEY", false), key + L"-PART");
    EXPECT_EQ(sub.GetDocValue(L"DOC.DOC_KEY", false), key + L"-SUB");
  }
}

TEST_F(PdmTreeTest, CheckOutWithoutConnectionInformationTellsOnceAndUsesTheDefaults) {
  BuildAssembly();
  Open();
  RegisterHub(true);
  // The hub answers success with empty lists, so there is nothing to apply.
  CheckOutAnswers({}, {}, true);
  const std::wstring message =
      L"Connection information is not set\nSetting VendorId='SW' CallingApp='SolidWorks' CallingAppVersion='2003' ";
  // Check Out Major also runs the check-out. With no connection information it first shows the
  // message listing the defaults it sets.
  Ui().Then(ui::Step::ChoosePopup(ui::Expect::Caption(L"Oxa PDM"), L"Check Out Major"))
      .Then(ui::Step::Answer(ui::Expect::Box(kPdmTreeMessageCaption, message), IDOK));
  control_->OnContextMenu(Row(L""), PdmTreeHitArea::Label);
  // The defaults stay set, so the next check-out shows no message.
  EXPECT_EQ(control_->VendorId(), L"SW");
  EXPECT_EQ(control_->CallingApp(), L"SolidWorks");
  EXPECT_EQ(control_->CallingAppVersion(), L"2003");

  // A hub that answers success with no files changes nothing.
  ui::TreeItem top = Row(L"");
  ChooseOnRow(top, L"Check Out");
  EXPECT_TRUE(Ui().Failures().empty());
  EXPECT_EQ(Ui().PendingSteps(), 0u);
  // Both commands reached SelectiveCheckOut, one call each.
  EXPECT_EQ(addin_->Calls().size(), 2u);
  EXPECT_TRUE(EventsOf(DISPID_PDMTREE_SYNCMULTIPLEHEADER).empty());
  // An answer with no files neither tells the host nor rebuilds the rows: the top row keeps its
  // handle.
  EXPECT_EQ(Row(L""), top);
}

TEST_F(PdmTreeTest, CheckOutEndsWithoutEffectWhenTheHubDoesNotGoAlong) {
  BuildAssembly();
  Open();
  SetConnection();
  // Answers, Unsuccessful and Fails choose what SelectiveCheckOut returns. LacksTheMember gives
  // the log-in a service object that does not know that member.
  enum Service { Answers, Unsuccessful, Fails, LacksTheMember };
  struct Case {
    const char* what;
    bool registered;
    _variant_t connected;  // what IsConnected answers
    HRESULT loginHr;
    bool loginGivesObject;
    Service service;
    std::vector<std::pair<std::wstring, std::wstring>> boxes;  // caption, text
    std::size_t hubCalls;
    std::size_t addinCalls;
  } cases[] = {
      {"no hub registered", false, Bool(true), S_OK, true, Answers, {}, 0, 0},
      {"not connected", true, Bool(false), S_OK, true, Answers,
       {{kPdmTreeMessageCaption, L"You are not connected to Oxa PDM"}}, 1, 0},
      {"connection answered as a number", true, _variant_t(1), S_OK, true, Answers,
       {{kPdmTreeMessageCaption, L"You are not connected to Oxa PDM"}}, 1, 0},
      {"log-in fails", true, Bool(true), E_ACCESSDENIED, true, Answers, {}, 2, 0},
      {"log-in gives no service", true, Bool(true), S_OK, false, Answers, {}, 2, 0},
      {"check-out unsuccessful", true, Bool(true), S_OK, true, Unsuccessful, {}, 2, 1},
      {"check-out fails", true, Bool(true), S_OK, true, Fails, {}, 2, 1},
      {"service lacks the member", true, Bool(true), S_OK, true, LacksTheMember,
       {{L"CComDispatchDriverCached Error", L"Failed to find method SelectiveCheckOut"}}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_.clear();
    // Each case starts with an empty UI record and script.
    Ui().Reset();
    if (hubCookie_) CoRevokeClassObject(hubCookie_);
    hubCookie_ = 0;
    // Removing the ProgID key as well makes "no hub registered" a real failure to create the hub.
    RegDeleteTree(HKEY_CLASSES_ROOT, L"Hubrelay.HubrelayApp");
    if (c.registered) {
      RegisterHub(true);
      hub_->Returns(L"IsConnected", c.connected);
      // Either a failing HRESULT or an empty answer, in place of the service object.
      if (c.loginHr != S_OK || !c.loginGivesObject) hub_->Returns(L"Login", _variant_t(), c.loginHr);
      if (c.service == LacksTheMember) {
        // The new service object declares no SelectiveCheckOut member.
        addin_ = CreateInstance<RecordingDispatch>();
        hub_->Returns(L"Login", _variant_t(static_cast<IDispatch*>(addin_.get())));
      } else {
        // The header text is never applied, because none of these cases completes the check-out.
        CheckOutAnswers({L"PART.SLDPRT"}, {L"<PdmDocHeader/>"}, c.service != Unsuccessful,
                        c.service == Fails ? E_FAIL : S_OK);
      }
    }
    ui::TreeItem top = Row(L"");
    Ui().Then(ui::Step::ChoosePopup(ui::Expect::Caption(L"Oxa PDM"), L"Check Out"));
    for (const auto& [caption, text] : c.boxes) Ui().Then(ui::Step::Answer(ui::Expect::Box(caption, text), IDOK));
    control_->OnContextMenu(top, PdmTreeHitArea::Label);
    EXPECT_TRUE(Ui().Failures().empty());
    EXPECT_EQ(Ui().PendingSteps(), 0u);
    if (c.registered) {
      EXPECT_EQ(hub_->Calls().size(), c.hubCalls);
      EXPECT_EQ(addin_->Calls().size(), c.addinCalls);
    }
    EXPECT_TRUE(EventsOf(DISPID_PDMTREE_SYNCMULTIPLEHEADER).empty());
    // In every case check-out ends without telling the host and without rebuilding the rows.
    EXPECT_EQ(Row(L""), top);  // not rebuilt
  }
}

// ---- The hub reached by name -------------------------------------------------------------------

class HubWrapperTest : public linkweave_test::LinkweaveTest {
 protected:
  void SetUp() override {
    LinkweaveTest::SetUp();
    // The wrappers call members of this object by name, and the object records each call.
    target_ = CreateInstance<RecordingDispatch>();
  }
  ComPtr<RecordingDispatch> target_;
};

TEST_F(HubWrapperTest, IsConnectedPassesTheVendorAndTakesOnlyABooleanAnswer) {
  struct Case {
    const char* what;
    _variant_t answer;
    VARIANT_BOOL initial;
    VARIANT_BOOL expected;
  } cases[] = {
      {"true", Bool(true), VARIANT_FALSE, VARIANT_TRUE},
      {"false", Bool(false), VARIANT_TRUE, VARIANT_FALSE},
      {"a number is no answer", _variant_t(1), VARIANT_FALSE, VARIANT_FALSE},
      {"a number leaves a true flag", _variant_t(0), VARIANT_TRUE, VARIANT_TRUE},
      {"nothing", _variant_t(), 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    target_ = CreateInstance<RecordingDispatch>();
    target_->Returns(L"IsConnected", c.answer);
    IHubrelayAppDisp hub(target_.get());
    VARIANT_BOOL connected = c.initial;
    EXPECT_EQ(hub.IsConnected(_bstr_t(L"SW"), &connected), S_OK);
    EXPECT_EQ(connected, c.expected);
    ASSERT_EQ(target_->Calls().size(), 1u);
    const RecordedCall& call = target_->Calls()[0];
    EXPECT_EQ(call.flags, DISPATCH_METHOD);
    EXPECT_EQ(call.namedCount, 0u);
    // Each call is a method call with no named arguments that asks for a result, with the vendor
    // id as its single argument.
    EXPECT_TRUE(call.wantsResult);
    ASSERT_EQ(call.types, std::vector<VARTYPE>{VT_BSTR});
    EXPECT_EQ(Text(call.args[0]), L"SW");
  }
}

TEST_F(HubWrapperTest, ConvertCalculatePassesFourTextsAndTakesOnlyABooleanAnswer) {
  VARIANT_BOOL trueFlag = VARIANT_TRUE;
  _variant_t byReference;
  byReference.vt = VT_BYREF | VT_BOOL;
  // A by-reference flag pointing at true must not count as an answer.
  byReference.pboolVal = &trueFlag;
  struct Case {
    const char* what;
    _variant_t answer;
    VARIANT_BOOL expected;
  } cases[] = {
      {"true", Bool(true), VARIANT_TRUE},
      {"false", Bool(false), VARIANT_FALSE},
      {"a number is no answer", _variant_t(-1), VARIANT_FALSE},
      {"a flag by reference is no answer", byReference, VARIANT_FALSE},
      {"nothing", _variant_t(), VARIANT_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    target_ = CreateInstance<RecordingDispatch>();
    target_->Returns(L"ConvertCalculate", c.answer);
    BSTR text = SysAllocString(L"12 mm");
    // The fourth argument points at the caller's own `text`, so the callee frees the old string
    // and writes the new one in its place.
    target_->OnCall(L"ConvertCalculate", [&](DISPPARAMS* p) {
      ASSERT_EQ(p->cArgs, 4u);
      EXPECT_EQ(p->rgvarg[0].pbstrVal, &text);
      SysFreeString(*p->rgvarg[0].pbstrVal);
      *p->rgvarg[0].pbstrVal = SysAllocString(L"0.012");
    });
    IClsConvert convert(target_.get());
    // Only a VT_BOOL answer is returned as is; any other answer gives VARIANT_FALSE.
    EXPECT_EQ(convert.ConvertCalculate(_bstr_t(L"12"), _bstr_t(L"mm"), _bstr_t(L"m"), &text), c.expected);
    ASSERT_EQ(target_->Calls().size(), 1u);
    const RecordedCall& call = target_->Calls()[0];
    EXPECT_EQ(call.flags, DISPATCH_METHOD);
    EXPECT_EQ(call.namedCount, 0u);
    ASSERT_EQ(call.types, (std::vector<VARTYPE>{VT_BSTR, VT_BSTR, VT_BSTR, VT_BYREF | VT_BSTR}));
    EXPECT_EQ(Text(call.args[0]), L"12");
    EXPECT_EQ(Text(call.args[1]), L"mm");
    EXPECT_EQ(Text(call.args[2]), L"m");
    // The converted text reaches the caller through the by-reference argument, whatever the answer
    // was.
    EXPECT_EQ(std::wstring(text), L"0.012");
    SysFreeString(text);
  }
}

TEST_F(HubWrapperTest, LoginPassesElevenArgumentsInOrderAndHandsTheServiceOver) {
  ComPtr<RecordingDispatch> service = CreateInstance<RecordingDispatch>();
  target_->Returns(L"Login", _variant_t(static_cast<IDispatch*>(service.get())));
  BSTR tag = SysAllocString(L"tag-in");
  BSTR user = SysAllocString(L"");
  BSTR project = nullptr;
  LONG role = -5;
  // The callee writes straight into the caller's variables.
  target_->OnCall(L"Login", [&](DISPPARAMS* p) {
    ASSERT_EQ(p->cArgs, 11u);
    EXPECT_EQ(p->rgvarg[0].plVal, &role);
    EXPECT_EQ(p->rgvarg[1].pbstrVal, &project);
    EXPECT_EQ(p->rgvarg[2].pbstrVal, &user);
    EXPECT_EQ(p->rgvarg[3].pbstrVal, &tag);
    *p->rgvarg[0].plVal = 7;
    SysFreeString(*p->rgvarg[2].pbstrVal);
    *p->rgvarg[2].pbstrVal = SysAllocString(L"jdoe");
    *p->rgvarg[1].pbstrVal = SysAllocString(L"P-1");
  });
  // Taken before the call, so that the reference handed to the caller can be counted.
  const ULONG before = service->Refs();
  IDispatch* returned = nullptr;
  IHubrelayAppDisp hub(target_.get());
  EXPECT_EQ(hub.Login(_bstr_t(L"SW"), _bstr_t(L"SolidWorks"), _bstr_t(L"2003"), _bstr_t(), _bstr_t(L""), VARIANT_TRUE,
                      VARIANT_FALSE, &tag, &user, &project, &role, &returned),
            S_OK);
  ASSERT_EQ(target_->Calls().size(), 1u);
  const RecordedCall& call = target_->Calls()[0];
  EXPECT_EQ(call.types, (std::vector<VARTYPE>{VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR, VT_I2, VT_I2,
                                              VT_BYREF | VT_BSTR, VT_BYREF | VT_BSTR, VT_BYREF | VT_BSTR,
                                              VT_BYREF | VT_I4}));
  EXPECT_EQ(call.lastFirstType, VT_BYREF | VT_I4);  // the callee gets the arguments last first
  EXPECT_EQ(Text(call.args[0]), L"SW");
  EXPECT_EQ(Text(call.args[1]), L"SolidWorks");
  EXPECT_EQ(Text(call.args[2]), L"2003");
  // A default _bstr_t holds a null string, and it arrives as a null BSTR, not an empty one.
  EXPECT_EQ(call.args[3].bstrVal, nullptr);  // a null text travels as a null string
  EXPECT_EQ(Text(call.args[4]), L"");
  EXPECT_EQ(call.args[5].iVal, VARIANT_TRUE);
  EXPECT_EQ(call.args[6].iVal, VARIANT_FALSE);
  EXPECT_EQ(role, 7);
  // The callee did not touch `tag`, so it keeps its input value.
  EXPECT_EQ(std::wstring(tag), L"tag-in");
  EXPECT_EQ(std::wstring(user), L"jdoe");
  EXPECT_EQ(std::wstring(project), L"P-1");
  // The returned object's reference is the caller's: one more than before, none left in between.
  ASSERT_EQ(returned, static_cast<IDispatch*>(service.get()));
  // The wrapper adds one reference for the caller and keeps none; the caller's Release brings the
  // count back to where it was.
  EXPECT_EQ(service->Refs(), before + 1);
  returned->Release();
  EXPECT_EQ(service->Refs(), before);
  for (BSTR b : {tag, user, project}) SysFreeString(b);

  // An answer that is not an object leaves the caller's pointer as it was.
  target_->OnCall(L"Login", [](DISPPARAMS*) {});
  // An empty answer, a number and a text are all answers that are not an object.
  for (const _variant_t& answer : {_variant_t(), _variant_t(1), _variant_t(L"text")}) {
    target_->Returns(L"Login", answer);
    IDispatch* untouched = reinterpret_cast<IDispatch*>(0x1);
    BSTR a = nullptr, b = nullptr, c = nullptr;
    LONG r = 0;
    EXPECT_EQ(hub.Login(_bstr_t(L"SW"), _bstr_t(L"x"), _bstr_t(L"y"), _bstr_t(L"h"), _bstr_t(L""), VARIANT_TRUE,
                        VARIANT_TRUE, &a, &b, &c, &r, &untouched),
              S_OK);
    EXPECT_EQ(untouched, reinterpret_cast<IDispatch*>(0x1));
    for (BSTR t : {a, b, c}) SysFreeString(t);
  }
}

TEST_F(HubWrapperTest, SelectiveCheckOutCopiesTheInputsAndWritesTheOutputsByReference) {
  // The answer is false, so the flag the caller set to true must come back false.
  target_->Returns(L"SelectiveCheckOut", Bool(false));
  _variant_t names = StringArray({L"A.SLDPRT", L"B.SLDPRT"});
  _variant_t headers = StringArray({L"<h1/>", L"<h2/>"});
  _variant_t outNames, outHeaders, outLinked, outLinkedHeader;
  target_->OnCall(L"SelectiveCheckOut", [&](DISPPARAMS* p) {
    ASSERT_EQ(p->cArgs, 6u);
    // The inputs are copies, not the caller's arrays.
    EXPECT_NE(p->rgvarg[5].parray, names.parray);
    EXPECT_NE(p->rgvarg[4].parray, headers.parray);
    // Each output is passed by reference to the caller's own VARIANT, so the callee writes the
    // results straight into them.
    EXPECT_EQ(p->rgvarg[3].pvarVal, static_cast<VARIANT*>(&outNames));
    EXPECT_EQ(p->rgvarg[2].pvarVal, static_cast<VARIANT*>(&outHeaders));
    EXPECT_EQ(p->rgvarg[1].pvarVal, static_cast<VARIANT*>(&outLinked));
    EXPECT_EQ(p->rgvarg[0].pvarVal, static_cast<VARIANT*>(&outLinkedHeader));
    _variant_t n = StringArray({L"A.SLDPRT"});
    VariantCopy(p->rgvarg[3].pvarVal, &n);
    _variant_t h = StringArray({L"<new/>"});
    VariantCopy(p->rgvarg[2].pvarVal, &h);
  });
  IAddin2XmlDisp addin(target_.get());
  VARIANT_BOOL successful = VARIANT_TRUE;
  EXPECT_EQ(addin.SelectiveCheckOut(names, headers, &outNames, &outHeaders, &outLinked, &outLinkedHeader, &successful),
            S_OK);
  EXPECT_EQ(successful, VARIANT_FALSE);
  ASSERT_EQ(target_->Calls().size(), 1u);
  const RecordedCall& call = target_->Calls()[0];
  EXPECT_EQ(call.types, (std::vector<VARTYPE>{VT_ARRAY | VT_BSTR, VT_ARRAY | VT_BSTR, VT_BYREF | VT_VARIANT,
                                              VT_BYREF | VT_VARIANT, VT_BYREF | VT_VARIANT, VT_BYREF | VT_VARIANT}));
  EXPECT_EQ(ListTexts(call.args[0]), (std::vector<std::wstring>{L"A.SLDPRT", L"B.SLDPRT"}));
  EXPECT_EQ(ListTexts(call.args[1]), (std::vector<std::wstring>{L"<h1/>", L"<h2/>"}));
  EXPECT_EQ(ListTexts(outNames), std::vector<std::wstring>{L"A.SLDPRT"});
  EXPECT_EQ(ListTexts(outHeaders), std::vector<std::wstring>{L"<new/>"});
  EXPECT_EQ(ListTexts(names), (std::vector<std::wstring>{L"A.SLDPRT", L"B.SLDPRT"}));  // the caller's input stays

  // An answer of another type leaves the caller's flag as it was.
  target_->Returns(L"SelectiveCheckOut", _variant_t(1));
  // The callee now writes nothing, so only the answer's type is being checked.
  target_->OnCall(L"SelectiveCheckOut", [](DISPPARAMS*) {});
  successful = VARIANT_TRUE;
  EXPECT_EQ(addin.SelectiveCheckOut(names, headers, &outNames, &outHeaders, &outLinked, &outLinkedHeader, &successful),
            S_OK);
  // An answer that is not a VT_BOOL leaves the caller's flag as it was.
  EXPECT_EQ(successful, VARIANT_TRUE);
}

TEST_F(HubWrapperTest, FailuresRaiseAndUnknownMembersCallNothing) {
  // The call answers true but fails with E_ACCESSDENIED.
  target_->Returns(L"IsConnected", Bool(true), E_ACCESSDENIED);
  IHubrelayAppDisp hub(target_.get());
  VARIANT_BOOL connected = 7;
  try {
    // A failing HRESULT makes the wrapper raise a _com_error carrying that code.
    hub.IsConnected(_bstr_t(L"SW"), &connected);
    ADD_FAILURE() << "a failed call raises";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_ACCESSDENIED);
  }
  // The flag is not written when the call fails, and the wrapper keeps the failure code for later.
  EXPECT_EQ(connected, 7);
  EXPECT_EQ(hub.GetLastInvokeResult(), E_ACCESSDENIED);

  // A member the object does not know: the box, no call, outputs untouched, and a failure status
  // from a wrapper that has made no call yet.
  IHubrelayAppDisp fresh(target_.get());
  Ui().Then(ui::Step::Answer(ui::Expect::Box(L"CComDispatchDriverCached Error", L"Failed to find method Login"), IDOK));
  IDispatch* service = reinterpret_cast<IDispatch*>(0x1);
  BSTR a = nullptr, b = nullptr, c = nullptr;
  LONG role = 3;
  HRESULT hr = fresh.Login(_bstr_t(L"SW"), _bstr_t(L"x"), _bstr_t(L"y"), _bstr_t(L"h"), _bstr_t(L""), VARIANT_TRUE,
                           VARIANT_TRUE, &a, &b, &c, &role, &service);
  EXPECT_EQ(hr, E_UNEXPECTED);
  EXPECT_EQ(service, reinterpret_cast<IDispatch*>(0x1));
  EXPECT_EQ(role, 3);
  // The unknown member makes no call, so the only call recorded is the earlier failed IsConnected.
  EXPECT_EQ(target_->Calls().size(), 1u);  // the failed IsConnected only
  EXPECT_TRUE(Ui().Failures().empty());
  EXPECT_EQ(Ui().PendingSteps(), 0u);

  // Names are resolved once per wrapper object.
  target_->Returns(L"IsConnected", Bool(true));
  EXPECT_EQ(fresh.IsConnected(_bstr_t(L"SW"), &connected), S_OK);
  EXPECT_EQ(fresh.IsConnected(_bstr_t(L"SW"), &connected), S_OK);
  // Two calls through `fresh` add one lookup of the name, which makes two in all together with the
  // one `hub` made.
  EXPECT_EQ(target_->LookupsOf(L"IsConnected"), 2);  // one by `hub`, one by `fresh`
}

}  // namespace pdm_tree_test
}  // namespace
