/*
 * Tests CPdmTabs against a headless window backend by writing a "TabsDefinition.xml" into a fresh
 * temporary folder, opening the control in a shown container, and checking its strip, pages,
 * announced requests, page contents, message boxes and registry entries. SetUp gives each test its
 * own registry folder, registers the list and picture libraries, and registers LatePage under a
 * test ProgID so a definition can name a late-bound page. Open must run after SetUp: it connects
 * an event sink that records every PreRefreshTab as "index: request" in events_ before the
 * control's window is made. TearDown disconnects the sink and releases the control before the
 * container window, the LatePage class and the registry folder go away.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Controls/Pagestrip/PdmTabs.h"
#include "Keelbase/DpOleVariant.h"
#include "Controls/Common/ControlServer.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Ui/CommonControls.h"
#include "Platform/Ui/ControlHost.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"
#include "Platform/Xml/NodeDispatch.h"
#ifdef SUITE_WINDOWED_UI
#include "Platform/Ui/testsupport/QtDriver.h"
#endif

namespace fs = std::filesystem;

namespace {
namespace pdm_tabs_test {

// The class id under which SetUp registers the LatePage class object and writes the ProgID's CLSID
// key, so a definition naming "PagestripTest.LatePage" makes a LatePage.
constexpr CLSID kLatePageClsid = MakeGuid("{0E7C3D21-5A4B-4C6D-9E8F-102132435465}");
constexpr const wchar_t* kLatePageProgId = L"PagestripTest.LatePage";

// What the late-bound page heard, in order; and whether its Refresh fails.
std::vector<std::wstring> g_heard;
// Reset to false in SetUp; when set, LatePage's Refresh records its call and then returns
// E_ACCESSDENIED, which lets a test see a page's failure come back through the control.
bool g_refreshFails = false;

// Renders a one-dimensional string array as "[a,b]"; for example keys FILE.FILE_ID and
// FILE.VERSION give "[FILE.FILE_ID,FILE.VERSION]", and two empty strings give "[,]". CDpOleVariant
// takes a non-const pointer, so it gets a bitwise copy of the struct that still points at the
// caller's array.
std::wstring ListText(const VARIANT& v) {
  VARIANT copy = v;
  CDpOleVariant list(&copy);
  std::wstring out = L"[";
  for (int i = 0; i < list.GetNumElements(); ++i) {
    // The false argument makes _bstr_t take over the string GetString returns, so it is freed when
    // s leaves scope.
    _bstr_t s(list.GetString(i), false);
    out += (i ? L"," : L"") + s.str();
  }
  return out + L"]";
}

// A page control that answers the hosted-tab-page members by name only.
class LatePage : public ComObject<IDispatch> {
 public:
  // Reporting no type information leaves callers only GetIDsOfNames and Invoke to reach the
  // members.
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Only the first name is looked up; the six known names map to ids 1 to 6 in list order, and
  // anything else gets DISPID_UNKNOWN with DISP_E_UNKNOWNNAME.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    static const wchar_t* known[] = {L"Init", L"ParentType", L"ParentKeys", L"ParentValues", L"Refresh", L"CloseMe"};
    for (int i = 0; i < 6; ++i) {
      if (std::wstring(names[0]) == known[i]) {
        ids[0] = i + 1;
        return S_OK;
      }
    }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    // Every member here takes at most one argument, so rgvarg[0] is that argument; with no
    // arguments arg is null.
    const VARIANT* arg = params->cArgs ? &params->rgvarg[0] : nullptr;
    switch (id) {
      // Init records the element name of the section it is given, or "null" when the argument is
      // missing or not a dispatch; a "<VIX_TAB><CONFIG/></VIX_TAB>" section is expected to arrive
      // as "Init(CONFIG)".
      case 1: {
        Xml::Node node = arg && arg->vt == VT_DISPATCH ? Xml::NodeOfDispatch(arg->pdispVal) : Xml::Node();
        g_heard.push_back(L"Init(" + (node ? node.nodeName() : std::wstring(L"null")) + L")");
        return S_OK;
      }
      // ParentType reads the argument as a BSTR without checking its type.
      case 2: g_heard.push_back(L"ParentType=" + BstrToWstring(arg->bstrVal)); return S_OK;
      case 3:
        // Arrays come by reference first; this page takes them by value only.
        if (flags & DISPATCH_PROPERTYPUTREF) return DISP_E_MEMBERNOTFOUND;
        // The tests' expected "ParentKeys=" and "ParentValues=" entries show that the arrays still
        // arrive here through a plain property put after the by-reference put is refused.
        g_heard.push_back(L"ParentKeys=" + ListText(*arg));
        return S_OK;
      case 4:
        if (flags & DISPATCH_PROPERTYPUTREF) return DISP_E_MEMBERNOTFOUND;
        g_heard.push_back(L"ParentValues=" + ListText(*arg));
        return S_OK;
      case 5:
        // Records the restore flag when it comes as VT_I2, otherwise -1; every case in the tests
        // expects "Refresh(0)".
        g_heard.push_back(L"Refresh(" + std::to_wstring(arg && arg->vt == VT_I2 ? arg->iVal : -1) + L")");
        return g_refreshFails ? E_ACCESSDENIED : S_OK;
      // Recorded so a test can check that releasing the control closes a page that has a section.
      case 6: g_heard.push_back(L"CloseMe"); return S_OK;
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }
};

// Builds one TAB element; extra goes inside it after PARENT and carries optional TEMPLATE or
// VIX_TAB sections. For example Tab("Notes", "EDIT", "0", "") gives a plain page with an empty
// parent.
std::string Tab(const std::string& label, const std::string& control, const std::string& activeX,
                const std::string& parent, const std::string& extra = "") {
  return "<TAB><LABEL>" + label + "</LABEL><CONTROL_ID>" + control + "</CONTROL_ID><IS_ACTIVEX>" + activeX +
         "</IS_ACTIVEX><PARENT>" + parent + "</PARENT>" + extra + "</TAB>";
}

// The two %s placeholders are expected to be filled with the file id and file revision: F-1 and A
// give "<Key>F-1</Key><Rev>A</Rev>", and the TEMPLATE wrapper itself does not appear in the
// announced request.
const std::string kListTemplate =
    "<TEMPLATE><Request><Method><Name>QueryTable</Name><Key>%s</Key><Rev>%s</Rev></Method></Request></TEMPLATE>";
// The three-tab file: a list, a plain "EDIT" page, a picture.
const std::string kThreeTabs = "<SPACE><TABS>" + Tab("Files", "Rowpane.PdmList", "1", "FILE", kListTemplate) +
                               Tab("Notes", "EDIT", "0", "") + Tab("Preview", "Glimpsa.PdmPicture", "1", "DOC") +
                               "</TABS></SPACE>";

class PdmTabsTest : public ui::HeadlessTest {
 protected:
  // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable buffer; the
  // registry folder inside it keeps each test's registrations apart from the others.
  void SetUp() override {
    ui::HeadlessTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "pagestrip-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    SetRegistryFolder(dir_ + "/registry");
    ASSERT_EQ(RegisterServerLibrary(ROWPANE_LIBRARY_PATH, true), S_OK);
    ASSERT_EQ(RegisterServerLibrary(GLIMPSA_LIBRARY_PATH, true), S_OK);
    RegSetString(HKEY_CLASSES_ROOT, std::wstring(kLatePageProgId) + L"\\CLSID", L"", GuidToString(kLatePageClsid));
    // The class object is registered as multiple-use, so every LatePage page a test opens comes
    // from this one factory until TearDown revokes it.
    CoRegisterClassObject(kLatePageClsid, MakeClassFactory([](REFIID riid, void** ppv) {
                            return CreateInstance<LatePage>()->QueryInterface(riid, ppv);
                          }).get(),
                          CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    // The globals outlive each test, so they are reset before any control is made.
    g_heard.clear();
    g_refreshFails = false;
    top_ = CreateWindowHandle(L"container", 0, nullptr);
    ShowWindow(top_, SW_SHOW);
  }
  // The control is released while the LatePage class and registry folder still exist, so a page
  // closed on release can still be reached; the sink is disconnected first so no event reaches a
  // fixture being torn down.
  void TearDown() override {
    if (sink_) sink_->Disconnect();
    sink_ = nullptr;
    tabs_ = nullptr;
    DestroyWindow(top_);
    CoRevokeClassObject(cookie_);
    SetRegistryFolder("");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    ui::HeadlessTest::TearDown();
  }

  // The control over a container area of 400 x 300, reading `definitions` (none: no file).
  void Open(const std::string* definitions) {
    // With null definitions no file is written, but the path is still set, so the control reads
    // from a file that does not exist; a file written earlier in the same folder is overwritten.
    const fs::path file = fs::path(dir_) / "TabsDefinition.xml";
    if (definitions) std::ofstream(file) << *definitions;
    tabs_ = CreateInstance<CPdmTabs>();
    tabs_->SetDefinitionPath(Utf8ToWide(file.string()));
    // The sink stores each PreRefreshTab as its tab index, a colon and the request text, for
    // example "2: " for a tab with no template.
    sink_ = CreateInstance<EventSink>(DIID__IPdmTabsEvents, &kPdmTabsEventsTable);
    sink_->On(DISPID_PDMTABS_PREREFRESHTAB, [this](std::span<VARIANT> args) {
      events_.push_back(std::to_wstring(args[0].lVal) + L": " + BstrToWstring(args[1].bstrVal));
    });
    ASSERT_EQ(sink_->Connect(tabs_->Identity()), S_OK);
    RECT rect{0, 0, 400, 300};
    HWND window = 0;
    ASSERT_EQ(tabs_->CreateInHost(top_, &rect, &window), S_OK);
  }
  // Returns 0 when the tab has no page, which also makes Shown read the style of a null window.
  HWND Page(int index) const {
    std::vector<HWND> pages = tabs_->PageManager().Pages(index);
    return pages.empty() ? 0 : pages.front();
  }
  // Tests only the page's own WS_VISIBLE style bit, unlike IsWindowVisible, which also needs every
  // parent shown.
  bool Shown(int index) const { return GetWindowLong(Page(index), GWL_STYLE) & WS_VISIBLE; }
  // Expects exactly seven strings in SetPreRequestData order: file id, file revision, doc id, doc
  // revision, item id, item revision, selected object type. The _bstr_t vector keeps the BSTRs
  // alive for the call.
  HRESULT SetPreRequest(const std::vector<std::wstring>& seven) {
    std::vector<_bstr_t> b(seven.begin(), seven.end());
    return tabs_->SetPreRequestData(b[0], b[1], b[2], b[3], b[4], b[5], b[6]);
  }

  std::string dir_;
  DWORD cookie_ = 0;
  HWND top_ = 0;
  ComPtr<CPdmTabs> tabs_;
  ComPtr<EventSink> sink_;
  std::vector<std::wstring> events_;
};

TEST_F(PdmTabsTest, TheControlsAreRegisteredAsInsertableControls) {
  // The Pagestrip library is registered only here; SetUp registers just the list and picture
  // libraries.
  ASSERT_EQ(RegisterServerLibrary(PAGESTRIP_LIBRARY_PATH, true), S_OK);
  // Gives "<missing>" for an absent key or default value, so a failed comparison names the gap.
  auto value = [](const std::wstring& key) {
    std::wstring out;
    return RegGetString(HKEY_CLASSES_ROOT, key, L"", &out) == ERROR_SUCCESS ? out : L"<missing>";
  };
  struct Case {
    const wchar_t* progId;
    CLSID clsid;
    const char* library;
    int bitmap;
    bool versionedInsertable;
    GUID libid;
    const wchar_t* libName;
  };
  for (const Case& c :
       {Case{kProgIdPdmTabs, CLSID_PdmTabs, PAGESTRIP_LIBRARY_PATH, 101, false, LIBID_PAGESTRIPLib, L"PAGESTRIPLib"},
        Case{kProgIdPdmList, CLSID_PdmList, ROWPANE_LIBRARY_PATH, 101, false, LIBID_ROWPANELib, L"ROWPANELib"},
        Case{kProgIdPdmPicture, CLSID_PdmPicture, GLIMPSA_LIBRARY_PATH, 103, true, LIBID_GLIMPSALib, L"GLIMPSALib"},
        Case{kProgIdPdmThumbnails, CLSID_PdmThumbnails, GLIMPSA_LIBRARY_PATH, 101, false, LIBID_GLIMPSALib,
             L"GLIMPSALib"}}) {
    const std::wstring key = L"CLSID\\" + GuidToString(c.clsid);
    const std::wstring progId = c.progId;
    CLSID found{};
    EXPECT_EQ(CLSIDFromProgID(c.progId, &found), S_OK) << WideToUtf8(progId);
    EXPECT_EQ(found, c.clsid);
    EXPECT_EQ(value(key + L"\\ProgID"), progId + L".1");
    EXPECT_EQ(value(key + L"\\InprocServer32"), Utf8ToWide(fs::canonical(c.library).string()));
    std::wstring threading;
    RegGetString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel", &threading);
    EXPECT_EQ(threading, L"Apartment");
    for (const wchar_t* mark : {L"Control", L"Insertable", L"Programmable"})
      EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, key + L"\\" + mark)) << WideToUtf8(progId);
    EXPECT_EQ(value(key + L"\\ToolboxBitmap32"),
              Utf8ToWide(fs::canonical(c.library).string()) + L", " + std::to_wstring(c.bitmap));
    EXPECT_EQ(value(key + L"\\MiscStatus\\1"), L"131473");
    // Of the four classes, only the picture class also marks its versioned ProgID as insertable.
    EXPECT_EQ(RegKeyExists(HKEY_CLASSES_ROOT, progId + L".1\\Insertable"), c.versionedInsertable);
    // The type library the class names is registered with it, in the library itself.
    EXPECT_EQ(value(key + L"\\TypeLib"), GuidToString(c.libid));
    const std::wstring libKey = L"TypeLib\\" + GuidToString(c.libid) + L"\\1.0";
    EXPECT_EQ(value(libKey), c.libName);
    EXPECT_EQ(value(libKey + L"\\0\\win32"), Utf8ToWide(fs::canonical(c.library).string()));
  }
  // Unregistering removes both.
  for (const char* library : {PAGESTRIP_LIBRARY_PATH, ROWPANE_LIBRARY_PATH, GLIMPSA_LIBRARY_PATH})
    ASSERT_EQ(RegisterServerLibrary(library, false), S_OK) << library;
  // After all three libraries are unregistered, neither the type library keys nor the class keys
  // may remain.
  for (const GUID& libid : {LIBID_PAGESTRIPLib, LIBID_ROWPANELib, LIBID_GLIMPSALib})
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"TypeLib\\" + GuidToString(libid)));
  for (const CLSID& clsid : {CLSID_PdmTabs, CLSID_PdmList, CLSID_PdmPicture, CLSID_PdmThumbnails})
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(clsid)));
}

// A registration of the library's controls that fails leaves an earlier registration as it was.
TEST_F(PdmTabsTest, AFailedControlRegistrationKeepsTheEarlierOne) {
  // The control first registered alone with an old server path, against which the failing
  // registration is compared.
  const controls::ControlClass tabs = {kProgIdPdmTabs, L"PdmTabs Class", CLSID_PdmTabs, 101, false, nullptr};
  // A second control whose ProgID the registry refuses as a key name (it holds a control character).
  const controls::ControlClass refused = {L"Pagestrip.Bad\x01Name", L"Bad Class",
                                          {0x0A1B2C3D, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x09}},
                                          101, false, nullptr};
  ASSERT_EQ(
      controls::RunControlServerScript({tabs}, LIBID_PAGESTRIPLib, L"PAGESTRIPLib", L"/old/libPagestrip.so", true),
      S_OK);
  const std::wstring key = L"CLSID\\" + GuidToString(CLSID_PdmTabs);
  // Registering both controls with a new path fails on the refused ProgID; the checks below
  // require the tabs class to keep its old server path, ProgID mapping and Control mark.
  EXPECT_EQ(controls::RunControlServerScript({tabs, refused}, LIBID_PAGESTRIPLib, L"PAGESTRIPLib",
                                             L"/new/libPagestrip.so", true),
            HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  std::wstring server;
  EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"", &server), ERROR_SUCCESS);
  EXPECT_EQ(server, L"/old/libPagestrip.so");
  CLSID found{};
  EXPECT_EQ(CLSIDFromProgID(kProgIdPdmTabs, &found), S_OK);
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, key + L"\\Control"));
}

TEST_F(PdmTabsTest, ThreeTabsGiveTheirItemsAndPagesInFileOrderAndSelectionSwitchesPages) {
  Open(&kThreeTabs);
  HWND strip = tabs_->TabStrip();
  ASSERT_NE(strip, 0);
  EXPECT_EQ(GetDlgCtrlID(strip), kPdmTabsStripId);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLong(strip, GWL_STYLE)), 0x56004008u);
  ui::TabStrip* model = ui::TabStripOf(strip);
  ASSERT_EQ(model->ItemCount(), 3);
  EXPECT_EQ(model->ItemText(0), L"Files");
  EXPECT_EQ(model->ItemText(1), L"Notes");
  EXPECT_EQ(model->ItemText(2), L"Preview");
  EXPECT_EQ(ui::FontOfHandle(model->Font()).face, L"MS Sans Serif");

  // Page kinds: hosted list, plain edit window, hosted picture.
  EXPECT_EQ(GetWindowClassName(Page(0)), L"AtlAxWin");
  EXPECT_EQ(GetWindowCaption(Page(0)), L"Tab Page CAxWindow");
  ComPtr<IPdmList> list;
  ASSERT_TRUE(tabs_->Tabs()[0]->control);
  EXPECT_EQ(tabs_->Tabs()[0]->control->QueryInterface(IidOf<IPdmList>(), reinterpret_cast<void**>(list.put())), S_OK);
  EXPECT_EQ(GetWindowClassName(Page(1)), L"EDIT");
  EXPECT_EQ(GetWindowCaption(Page(1)), L"Notes");
  // WS_VISIBLE is OR-ed in so the comparison holds whether or not the Notes page is currently
  // shown.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLong(Page(1), GWL_STYLE)) | WS_VISIBLE, 0x56300004u);
  EXPECT_FALSE(tabs_->Tabs()[1]->control);
  ComPtr<IPdmPicture> picture;
  EXPECT_EQ(tabs_->Tabs()[2]->control->QueryInterface(IidOf<IPdmPicture>(), reinterpret_cast<void**>(picture.put())),
            S_OK);

  // The first tab starts selected and only its page is shown.
  EXPECT_EQ(model->CurSel(), 0);
  EXPECT_TRUE(Shown(0));
  EXPECT_FALSE(Shown(1));
  EXPECT_FALSE(Shown(2));
  // UserSelect acts as a person's click, so it hides page 0, shows page 1 and announces tab 1's
  // request, which is empty because the EDIT tab has no template.
  EXPECT_TRUE(model->UserSelect(1));
  EXPECT_FALSE(Shown(0));
  EXPECT_TRUE(Shown(1));
  EXPECT_TRUE(IsWindowVisible(Page(1)));
  EXPECT_EQ(events_, std::vector<std::wstring>{L"1: "}) << "the plain page has no request";
}

TEST_F(PdmTabsTest, TheSelectedTabsRequestIsAnnouncedWithItsIndex) {
  Open(&kThreeTabs);
  // The selected object type is FILE and tab 0 is selected, so tab 0's template is filled with the
  // file id and revision, F-1 and A; the doc and item values do not reach this template.
  ASSERT_EQ(SetPreRequest({L"F-1", L"A", L"D<1>", L"B", L"I-1", L"C", L"FILE"}), S_OK);
  ui::TabStripOf(tabs_->TabStrip())->UserSelect(2);  // the picture page: DOC, no template
  ui::TabStripOf(tabs_->TabStrip())->UserSelect(0);
  // With an empty file id the same tab announces an empty request, even though the file revision
  // is still A; the stored selected object type becomes empty.
  ASSERT_EQ(SetPreRequest({L"", L"A", L"", L"", L"", L"", L""}), S_OK);
  const std::wstring request = L"<Request><Method><Name>QueryTable</Name><Key>F-1</Key><Rev>A</Rev></Method></Request>";
  EXPECT_EQ(events_, (std::vector<std::wstring>{L"0: " + request, L"2: ", L"0: " + request, L"0: "}));
  EXPECT_EQ(tabs_->PreRequestData().selectedObjectType, L"");
}

TEST_F(PdmTabsTest, WithoutADefinitionFileTheStripIsEmptyAndNothingIsAnnounced) {
  // The second TAB lacks every child but LABEL; the test expects an empty strip here too, so one
  // incomplete tab leaves no tabs at all.
  const std::string lacking = "<TABS>" + Tab("A", "EDIT", "0", "") + "<TAB><LABEL>B</LABEL></TAB></TABS>";
  // events_ is not cleared between the two rounds, so the last check covers both; each round
  // releases the control before the next Open.
  for (const std::string* definitions : {static_cast<const std::string*>(nullptr), &lacking}) {
    Open(definitions);
    EXPECT_NE(tabs_->ControlWindow(), 0) << "the window is still made";
    EXPECT_EQ(ui::TabStripOf(tabs_->TabStrip())->ItemCount(), 0);
    EXPECT_EQ(SetPreRequest({L"F", L"A", L"", L"", L"", L"", L""}), S_OK);
    EXPECT_EQ(tabs_->PreRequestData().fileId, L"F");
    EXPECT_EQ(tabs_->Refresh(), S_OK);
    EXPECT_TRUE(events_.empty());
    sink_->Disconnect();
    tabs_ = nullptr;
  }
}

TEST_F(PdmTabsTest, RefreshFeedsTheListAndThePicture) {
  Open(&kThreeTabs);
  std::wstring names[] = {L"FILE_ID", L"NAME"};
  std::wstring cells[] = {L"F-1", L"bracket.prt", L"F-2", L"housing.asm"};
  _variant_t header, values;
  // A two-name header and a 2 x 2 table of strings, pushed into the list page by Refresh while tab
  // 0 is selected.
  CDpOleVariant(&header.GetVARIANT(), names, 2);
  CDpOleVariant2Dim(&values.GetVARIANT(), cells, 2, 2, VT_BSTR);
  ASSERT_EQ(tabs_->put_Header(header), S_OK);
  ASSERT_EQ(tabs_->put_Values(values), S_OK);
  ASSERT_EQ(tabs_->Refresh(), S_OK);
  // The list view is looked up as child 201 of the hosted list control's window.
  HWND listView = GetDlgItem(ui::HostedControlWindow(Page(0)), 201);
  ASSERT_NE(ui::ListViewOf(listView), nullptr);
  EXPECT_EQ(ui::ListViewOf(listView)->HeaderTexts(), (std::vector<std::wstring>{L"FILE_ID", L"NAME"}));
  EXPECT_EQ(ui::ListViewOf(listView)->Grid(),
            (std::vector<std::vector<std::wstring>>{{L"F-1", L"bracket.prt"}, {L"F-2", L"housing.asm"}}));

  // The picture page gets the preview picture instead.
  const std::string bmp = std::string("BM") + std::string("\x3A\0\0\0\0\0\0\0\x36\0\0\0", 12) +
                          std::string("\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\x04\0\0\0", 24) +
                          std::string(16, '\0') + std::string("\x10\x20\x30\0", 4);
  ComPtr<IStream> stream;
  stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(bmp.data()), static_cast<UINT>(bmp.size())));
  ComPtr<IDispatch> preview;
  ASSERT_EQ(OleLoadPicture(stream.get(), 0, FALSE, IidOf<IDispatch>(), reinterpret_cast<void**>(preview.put())), S_OK);
  ASSERT_EQ(tabs_->put_PreviewPicture(preview.get()), S_OK);
  // The preview reaches the picture page only once its tab is selected and Refresh runs.
  ui::TabStripOf(tabs_->TabStrip())->UserSelect(2);
  ASSERT_EQ(tabs_->Refresh(), S_OK);
  HWND contained = GetWindow(ui::HostedControlWindow(Page(2)), GW_CHILD);
  // Old drawings are cleared first, so the last recorded drawing comes from this redraw.
  ui::ClearDrawings(contained);
  RedrawWindow(contained, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  ASSERT_FALSE(ui::DrawingsOf(contained).empty());
  EXPECT_EQ(ui::DrawingsOf(contained).back().detail, L"bitmap 1 x 1");

  // Not a picture: the kept picture is cleared.
  EXPECT_EQ(tabs_->put_PreviewPicture(tabs_.get()), S_OK);
  EXPECT_EQ(tabs_->Preview(), nullptr);
}

// A header or values that cannot be copied fail their write with the reason for the container; the
// list page keeps the table it was given before.
TEST_F(PdmTabsTest, AHeaderOrValuesThatCannotBeCopiedFailTheWriteAndTheListKeepsItsTable) {
  Open(&kThreeTabs);
  std::wstring names[] = {L"FILE_ID"};
  std::wstring cells[] = {L"F-1"};
  _variant_t header, values;
  CDpOleVariant(&header.GetVARIANT(), names, 1);
  CDpOleVariant2Dim(&values.GetVARIANT(), cells, 1, 1, VT_BSTR);
  ASSERT_EQ(tabs_->put_Header(header), S_OK);
  ASSERT_EQ(tabs_->put_Values(values), S_OK);
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x0FFF;  // no type a VARIANT can hold
  EXPECT_EQ(tabs_->put_Header(bad), DISP_E_BADVARTYPE);
  EXPECT_FALSE(TakeErrorDescription().empty());
  EXPECT_EQ(tabs_->put_Values(bad), DISP_E_BADVARTYPE);
  EXPECT_FALSE(TakeErrorDescription().empty());
  // The failed writes left the earlier one-cell table in place, so Refresh still shows it.
  ASSERT_EQ(tabs_->Refresh(), S_OK);
  HWND listView = GetDlgItem(ui::HostedControlWindow(Page(0)), 201);
  ASSERT_NE(ui::ListViewOf(listView), nullptr);
  EXPECT_EQ(ui::ListViewOf(listView)->Grid(), (std::vector<std::vector<std::wstring>>{{L"F-1"}}));
}

// A change of the system's settings leaves the strip with the font it was made with.
TEST_F(PdmTabsTest, ASettingsChangeKeepsTheStripsFont) {
  Open(&kThreeTabs);
  // The strip's font handle before the settings change, which must still be the one afterwards.
  const LRESULT before = SendMessage(tabs_->TabStrip(), WM_GETFONT, 0, 0);
  ASSERT_NE(before, 0);
  IFontDisp* font = tabs_->Font();
  SendMessage(tabs_->TabStrip(), WM_SETTINGCHANGE, 0, 0);
  EXPECT_EQ(SendMessage(tabs_->TabStrip(), WM_GETFONT, 0, 0), before);
  // The kept font object is also the same pointer, not a new one.
  EXPECT_EQ(tabs_->Font(), font);
}

// The Refresh of a page driven by name, for each parent kind and id: the calls and the boxes.
TEST_F(PdmTabsTest, APageWithASectionIsDrivenByNameForItsParent) {
  struct Case {
    const char* parent;
    std::vector<std::wstring> pre;
    const wchar_t* box;  // the message box shown, or null
    std::vector<std::wstring> heard;
  };
  // All seven values present, with DOC as the selected object type.
  const std::vector<std::wstring> full = {L"F-1", L"A", L"D-1", L"B", L"I-1", L"C", L"DOC"};
  // Each case gives the parent kind, the seven values, the expected box text and the calls the
  // page hears. The parent's id decides the box: FILE needs the file id, DOC the doc id, ITEM the
  // item id, and a missing id sends "[,]" even when a revision is given; an item id alone passes
  // as "[I-1,]". With no parent kind the selected object type is used, and "EO" or lower-case
  // "doc" give "No object selected" with only Init and Refresh. Refresh(0) is heard in every case,
  // box or not.
  const std::vector<Case> cases = {
      {"FILE", full, nullptr,
       {L"Init(CONFIG)", L"ParentType=FILE", L"ParentKeys=[FILE.FILE_ID,FILE.VERSION]", L"ParentValues=[F-1,A]",
        L"Refresh(0)"}},
      {"FILE", {L"", L"A", L"", L"", L"", L"", L""}, L"No File Parent Values",
       {L"Init(CONFIG)", L"ParentType=FILE", L"ParentKeys=[FILE.FILE_ID,FILE.VERSION]", L"ParentValues=[,]",
        L"Refresh(0)"}},
      {"DOC", full, nullptr,
       {L"Init(CONFIG)", L"ParentType=DOC", L"ParentKeys=[DOC.DOC_KEY,DOC.REVISION]", L"ParentValues=[D-1,B]",
        L"Refresh(0)"}},
      {"DOC", {L"F", L"A", L"", L"B", L"", L"", L""}, L"No Doc Parent Values",
       {L"Init(CONFIG)", L"ParentType=DOC", L"ParentKeys=[DOC.DOC_KEY,DOC.REVISION]", L"ParentValues=[,]",
        L"Refresh(0)"}},
      {"ITEM", {L"", L"", L"", L"", L"I-1", L"", L""}, nullptr,
       {L"Init(CONFIG)", L"ParentType=ITEM", L"ParentKeys=[ITEM.ITEM_KEY,ITEM.REVISION]", L"ParentValues=[I-1,]",
        L"Refresh(0)"}},
      {"ITEM", full, nullptr,
       {L"Init(CONFIG)", L"ParentType=ITEM", L"ParentKeys=[ITEM.ITEM_KEY,ITEM.REVISION]", L"ParentValues=[I-1,C]",
        L"Refresh(0)"}},
      {"ITEM", {L"F", L"A", L"", L"", L"", L"C", L""}, L"No Item Parent Values",
       {L"Init(CONFIG)", L"ParentType=ITEM", L"ParentKeys=[ITEM.ITEM_KEY,ITEM.REVISION]", L"ParentValues=[,]",
        L"Refresh(0)"}},
      {"", full, nullptr,  // no parent kind: the selected object type, DOC
       {L"Init(CONFIG)", L"ParentType=DOC", L"ParentKeys=[DOC.DOC_KEY,DOC.REVISION]", L"ParentValues=[D-1,B]",
        L"Refresh(0)"}},
      {"", {L"F", L"A", L"D", L"B", L"I", L"C", L"EO"}, L"No object selected", {L"Init(CONFIG)", L"Refresh(0)"}},
      {"", {L"F", L"A", L"D", L"B", L"I", L"C", L"doc"}, L"No object selected", {L"Init(CONFIG)", L"Refresh(0)"}},
  };
  for (const Case& c : cases) {
    const std::string file = "<TABS>" + Tab("Late", "PagestripTest.LatePage", "1", c.parent,
                                            "<VIX_TAB><CONFIG/></VIX_TAB>") + "</TABS>";
    Open(&file);
    ASSERT_TRUE(tabs_->Tabs()[0]->control) << c.parent;
    // The result is not checked; the cases only look at what Refresh does afterwards.
    SetPreRequest(c.pre);
    // Calls made while opening or announcing are dropped, so only Refresh's calls are compared.
    g_heard.clear();
    // Queues the expected box with an OK answer, so Refresh does not wait on it.
    if (c.box) Script().Then(ui::Step::Answer(ui::Expect::Box(kPdmTabsMessageCaption, c.box), IDOK));
    const std::size_t shownBefore = Script().Shown().size();
    EXPECT_EQ(tabs_->Refresh(), S_OK) << c.parent;
    EXPECT_EQ(g_heard, c.heard) << c.parent << " / " << WideToUtf8(c.pre[0] + L"," + c.pre[2] + L"," + c.pre[4]);
    EXPECT_EQ(Script().Shown().size() - shownBefore, c.box ? 1u : 0u) << c.parent;
    if (c.box) {
      // The box is expected to have no owner window.
      EXPECT_EQ(Script().Shown().back().owner, 0);
    }
    sink_->Disconnect();
    g_heard.clear();
    tabs_ = nullptr;
    // Releasing the control is expected to make exactly one call on the page, CloseMe.
    EXPECT_EQ(g_heard, std::vector<std::wstring>{L"CloseMe"}) << "a page with a section is closed with the strip";
  }
}

TEST_F(PdmTabsTest, APagesFailureComesBackAsRefreshsResultWithItsErrorInformation) {
  const std::string file =
      "<TABS>" + Tab("Late", "PagestripTest.LatePage", "1", "FILE", "<VIX_TAB><CONFIG/></VIX_TAB>") + "</TABS>";
  Open(&file);
  SetPreRequest({L"F", L"A", L"", L"", L"", L"", L""});
  g_refreshFails = true;
  // The page's failing HRESULT is returned as Refresh's own, with a non-empty error description
  // set.
  EXPECT_EQ(tabs_->Refresh(), E_ACCESSDENIED);
  EXPECT_FALSE(TakeErrorDescription().empty());
  // A page without a section that is neither a list nor a picture gets nothing.
  const std::string plain = "<TABS>" + Tab("Late", "PagestripTest.LatePage", "1", "FILE") + "</TABS>";
  sink_->Disconnect();
  tabs_ = nullptr;
  // Cleared before the second Open, so the empty check also shows that opening a page without a
  // section made no calls on it.
  g_heard.clear();
  Open(&plain);
  // LatePage is neither IPdmList nor IPdmPicture, so without a section Refresh pushes nothing into
  // it.
  EXPECT_EQ(tabs_->Refresh(), S_OK);
  EXPECT_TRUE(g_heard.empty());
}

TEST_F(PdmTabsTest, EveryPageFollowsTheLayoutRuleAfterAResizeHiddenPagesIncluded) {
  Open(&kThreeTabs);
  RECT rect{0, 0, 640, 480};
  // The host rectangle grows from 400 x 300 to 640 x 480; the strip must fill all of it.
  ASSERT_EQ(tabs_->SetHostRect(&rect), S_OK);
  RECT strip{};
  GetWindowRect(tabs_->TabStrip(), &strip);
  EXPECT_EQ(strip.right - strip.left, 640);
  EXPECT_EQ(strip.bottom - strip.top, 480);
  RECT item{};
  SendMessage(tabs_->TabStrip(), TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
  // The page top comes from the first item's rectangle; here it works out to 25, so a page is 640
  // - 12 = 628 wide and 480 - 9 - 25 = 446 high, starting 3 to the right in the strip's client
  // area.
  const int top = item.bottom + 2 * item.top;
  EXPECT_EQ(top, 25);
  for (int index = 0; index < 3; ++index) {
    RECT page{};
    GetWindowRect(Page(index), &page);
    POINT origin{page.left, page.top};
    ScreenToClient(tabs_->TabStrip(), &origin);
    EXPECT_EQ(origin.x, 3) << index;
    EXPECT_EQ(origin.y, top) << index;
    EXPECT_EQ(page.right - page.left, 640 - 12) << index;
    EXPECT_EQ(page.bottom - page.top, 480 - 9 - top) << index;
  }
  // The hosted controls follow their pages.
  RECT list{};
  // The hosted list control is resized with its page, not just the hosting window.
  GetWindowRect(ui::HostedControlWindow(Page(0)), &list);
  EXPECT_EQ(list.right - list.left, 640 - 12);
  // The focus goes to the strip.
  SetFocus(tabs_->ControlWindow());
  EXPECT_EQ(GetFocus(), tabs_->TabStrip());
  // Also when it comes back to the control from the strip itself.
  SetFocus(tabs_->ControlWindow());
  EXPECT_EQ(GetFocus(), tabs_->TabStrip());
}

TEST_F(PdmTabsTest, ByNameAsAContainerCallsIt) {
  Open(&kThreeTabs);
  ComPtr<IDispatch> disp;
  ASSERT_EQ(tabs_->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(disp.put())), S_OK);
  // Every call goes through IDispatch by name, as a script container makes it.
  EXPECT_EQ(DispatchInvoke(disp.get(), L"SetConnectionInfo", DISPATCH_METHOD,
                           {_variant_t(L"V"), _variant_t(L"App"), _variant_t(L"1")}, nullptr),
            S_OK);
  EXPECT_EQ(DispatchInvoke(disp.get(), L"SetPreRequestData", DISPATCH_METHOD,
                           {_variant_t(L"F-9"), _variant_t(L"Z"), _variant_t(L""), _variant_t(L""), _variant_t(L""),
                            _variant_t(L""), _variant_t(L"FILE")},
                           nullptr),
            S_OK);
  // SetPreRequestData by name announces exactly once, for tab 0, with the file id and revision
  // filled into its template.
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_NE(events_[0].find(L"<Key>F-9</Key><Rev>Z</Rev>"), std::wstring::npos);
  // A null picture written by name is accepted.
  EXPECT_EQ(DispatchInvoke(disp.get(), L"PreviewPicture", DISPATCH_PROPERTYPUT,
                           {_variant_t(static_cast<IDispatch*>(nullptr))}, nullptr),
            S_OK);
}

// A page whose control is not installed: the tab is there with an empty page, its request is still
// announced, Refresh on it does nothing and shows nothing, and the control closes without it.
TEST_F(PdmTabsTest, APageWhoseControlCannotBeMadeStaysEmpty) {
  // The first tab names a ProgID with no registered class, and its template has no Name element;
  // the second is a list tab without a template.
  const std::string definitions =
      "<TABS>" + Tab("Missing", "Nowhere.Control", "1", "DOC",
                     "<TEMPLATE><Request><Method><Key>%s</Key><Rev>%s</Rev></Method></Request></TEMPLATE>"
                     "<VIX_TAB><CONFIG/></VIX_TAB>") +
      Tab("Files", "Rowpane.PdmList", "1", "FILE") + "</TABS>";
  Open(&definitions);
  ASSERT_EQ(ui::TabStripOf(tabs_->TabStrip())->ItemCount(), 2);
  EXPECT_EQ(GetWindowClassName(Page(0)), L"AtlAxWin");
  // The hosting window exists but holds no control, and the tab keeps no control pointer.
  EXPECT_EQ(ui::HostedControlWindow(Page(0)), 0);
  EXPECT_FALSE(tabs_->Tabs()[0]->control);
  EXPECT_TRUE(tabs_->Tabs()[1]->control);

  // Tab 0 is DOC, so its request is filled with the doc id and revision, D-1 and B, even though
  // its page has no control.
  ASSERT_EQ(SetPreRequest({L"", L"", L"D-1", L"B", L"", L"", L"DOC"}), S_OK);
  EXPECT_EQ(events_, std::vector<std::wstring>{L"0: <Request><Method><Key>D-1</Key><Rev>B</Rev></Method></Request>"});
  for (int twice = 0; twice < 2; ++twice) EXPECT_EQ(tabs_->Refresh(), S_OK);
  EXPECT_TRUE(Script().Shown().empty()) << "no parent-value box for a page that has no control";
  HWND window = tabs_->ControlWindow();
  ASSERT_NE(window, 0);
  // Destroying the control's window drops all tab definitions; Refresh afterwards still returns
  // S_OK.
  DestroyWindow(window);
  EXPECT_TRUE(tabs_->Tabs().empty());
  EXPECT_EQ(tabs_->Refresh(), S_OK) << "after its window, Refresh has no tab to refresh";
}

// A container as it runs the control, by name: on each PreRefreshTab it hands over the table of its
// answer as a script language builds it (arrays counted from 1, cells of any type) and calls
// Refresh from inside the event; the list shows the answer, the same call twice shows it once.
TEST_F(PdmTabsTest, AContainerAnswersEachAnnouncementByNameFromInsideTheEvent) {
  Open(&kThreeTabs);
  ComPtr<IDispatch> disp;
  ASSERT_EQ(tabs_->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(disp.put())), S_OK);
  _variant_t header = testarrays::MakeList(1, {L"FILE_ID", L"NAME", L"SIZE"}, VT_VARIANT);
  // The first dimension has 3 elements and the second 2, both counted from 1; the index below puts
  // the column first, so cell (r, c) goes to index {c + 1, r + 1}.
  SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, 1}};
  SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, bounds);
  ASSERT_NE(psa, nullptr);
  // Cells mix strings, a long and an empty VARIANT; the list is expected to show 12 as "12" and
  // the empty cell as "".
  const _variant_t cells[2][3] = {{_variant_t(L"F-1"), _variant_t(L"bracket.prt"), _variant_t(12L)},
                                  {_variant_t(L"F-2"), _variant_t(L"housing.asm"), _variant_t()}};
  for (LONG r = 0; r < 2; ++r)
    for (LONG c = 0; c < 3; ++c) {
      const LONG index[2] = {c + 1, r + 1};
      SafeArrayPutElement(psa, index, const_cast<VARIANT*>(static_cast<const VARIANT*>(&cells[r][c])));
    }
  _variant_t values(psa, VT_VARIANT, false);
  int answered = 0;
  sink_->On(DISPID_PDMTABS_PREREFRESHTAB, [&](std::span<VARIANT> args) {
    events_.push_back(std::to_wstring(args[0].lVal) + L": " + BstrToWstring(args[1].bstrVal));
    // Only tab 0's announcement is answered; any other tab's is just recorded.
    if (args[0].lVal != 0) return;
    // As a script passes its variables: by reference.
    VARIANT byRef;
    byRef.vt = VT_BYREF | VT_VARIANT;
    byRef.pvarVal = &header.GetVARIANT();
    // Each value goes in wrapped as VT_BYREF | VT_VARIANT, pointing at the fixture's variant, as a
    // script passes its variables.
    EXPECT_EQ(DispatchInvoke(disp.get(), L"Header", DISPATCH_PROPERTYPUT, std::span<const VARIANT>(&byRef, 1), nullptr),
              S_OK);
    byRef.pvarVal = &values.GetVARIANT();
    EXPECT_EQ(DispatchInvoke(disp.get(), L"Values", DISPATCH_PROPERTYPUT, std::span<const VARIANT>(&byRef, 1), nullptr),
              S_OK);
    EXPECT_EQ(DispatchInvoke(disp.get(), L"Refresh", DISPATCH_METHOD, {}, nullptr), S_OK);
    ++answered;
  });
  const std::vector<_variant_t> seven = {_variant_t(L"F-1"), _variant_t(L"3"), _variant_t(L""), _variant_t(L""),
                                         _variant_t(L""),    _variant_t(L""),  _variant_t(L"FILE")};
  std::vector<VARIANT> arguments;
  for (const _variant_t& v : seven) arguments.push_back(v);
  // The same announcement is made twice; each one is answered, and the list is expected to show
  // the table once, not twice.
  for (int call = 0; call < 2; ++call)
    EXPECT_EQ(DispatchInvoke(disp.get(), L"SetPreRequestData", DISPATCH_METHOD, arguments, nullptr), S_OK);
  EXPECT_EQ(answered, 2);
  // The container's arrays are its own again: the control kept copies.
  header = _variant_t();
  values = _variant_t();
  HWND listView = GetDlgItem(ui::HostedControlWindow(Page(0)), 201);
  ASSERT_NE(ui::ListViewOf(listView), nullptr);
  EXPECT_EQ(ui::ListViewOf(listView)->HeaderTexts(), (std::vector<std::wstring>{L"FILE_ID", L"NAME", L"SIZE"}));
  EXPECT_EQ(ui::ListViewOf(listView)->Grid(), (std::vector<std::vector<std::wstring>>{
                                                  {L"F-1", L"bracket.prt", L"12"}, {L"F-2", L"housing.asm", L""}}));
  const std::wstring request =
      L"0: <Request><Method><Name>QueryTable</Name><Key>F-1</Key><Rev>3</Rev></Method></Request>";
  EXPECT_EQ(events_, (std::vector<std::wstring>{request, request}));
  // No parent-value box is shown for a list page.
  EXPECT_TRUE(Script().Shown().empty()) << "a list page shows no box";
}

#ifdef SUITE_WINDOWED_UI
// The control in a shown window of the windowed backend: the tab strip, the list page's rows and
// then the picture page are drawn as the window model has them.
TEST_F(PdmTabsTest, InAWindowTheStripAndItsPagesAreDrawnAsTheModelHasThem) {
  std::string error;
  // Creating the windowed backend can fail; error holds the reason and is printed.
  auto windowed = ui::qt::DrivenBackend::Create(&error);
  ASSERT_NE(windowed, nullptr) << error;
  windowed->SetScreenshotFolder(SUITE_SCREENSHOT_DIR);
  // The backend stays in effect until scope ends with the test.
  ui::ScopedBackend scope(windowed);
  SetWindowCaption(top_, L"Pagestrip list page");
  Open(&kThreeTabs);
  std::wstring names[] = {L"FILE_ID", L"NAME"};
  std::wstring cells[] = {L"F-1", L"bracket.prt", L"F-2", L"housing.asm"};
  _variant_t header, values;
  CDpOleVariant(&header.GetVARIANT(), names, 2);
  CDpOleVariant2Dim(&values.GetVARIANT(), cells, 2, 2, VT_BSTR);
  ASSERT_EQ(tabs_->put_Header(header), S_OK);
  ASSERT_EQ(tabs_->put_Values(values), S_OK);
  ASSERT_EQ(tabs_->Refresh(), S_OK);
  // An empty list means the drawn window matches the window model with the list page shown.
  EXPECT_EQ(windowed->DrawnWindowDifferences(top_), std::vector<std::wstring>{});

  // A 2 x 2 preview on the picture page, chosen as a person would.
  const std::string bmp = std::string("BM") + std::string("\x46\0\0\0\0\0\0\0\x36\0\0\0", 12) +
                          std::string("\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\x10\0\0\0", 24) +
                          std::string(16, '\0') + std::string("\xFF\0\0\0\xFF\0\0\0", 8) +
                          std::string("\0\0\xFF\xFF\xFF\xFF\0\0", 8);
  ComPtr<IStream> stream;
  stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(bmp.data()), static_cast<UINT>(bmp.size())));
  ComPtr<IDispatch> preview;
  ASSERT_EQ(OleLoadPicture(stream.get(), 0, FALSE, IidOf<IDispatch>(), reinterpret_cast<void**>(preview.put())), S_OK);
  ASSERT_EQ(tabs_->put_PreviewPicture(preview.get()), S_OK);
  // Selecting the picture tab as a person would, then refreshing, puts the preview into the
  // picture page before the second comparison.
  ui::TabStripOf(tabs_->TabStrip())->UserSelect(2);
  ASSERT_EQ(tabs_->Refresh(), S_OK);
  SetWindowCaption(top_, L"Pagestrip picture page");
  EXPECT_EQ(windowed->DrawnWindowDifferences(top_), std::vector<std::wstring>{});
}
#endif

}  // namespace pdm_tabs_test
}  // namespace
