// The workspace control: its lifecycle in a hosting window, the layout of its two children, the
// tree's events passed on, the panel's commands, and Refresh against the stateful test server over
// loopback HTTP through the asynchronous adapter.
#include "Controls/Benchview/PdmWorkspace.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "Hubrelay/testsupport/InstalledHub.h"
#include "Hubrelay/HubrelayApp/HubrelayApp.h"
#include "Hubrelay/UserProfile/AddinModules.h"
#include "Interfaces/Controls.h"
#include "Interfaces/Hubrelay.h"
#include "Interfaces/LinkweaveTree.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Outside/ClientComponents.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/HttpAsyncAdapter.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Ui/ControlHost.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"
#include "Platform/Win/File.h"
#include "testing/pdmserver/PdmServer.h"

namespace fs = std::filesystem;

namespace {

// Registered as a class object in SetUp and put behind the tree's ProgIDs, so the workspace
// creates a RecordingTree in place of the real tree.
constexpr CLSID kRecordingTreeClsid = MakeGuid("{6D1E2F30-4A5B-4C6D-8E9F-A0B1C2D3E4F5}");

// Dispatches the thread's messages, so window messages and asynchronous replies are processed,
// until done is true or ms milliseconds pass. false means it timed out. With a predicate that is
// always false it just pumps for ms.
template <class F>
bool PumpUntil(F done, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A tree control that keeps a real tree's data structure, counts its redraws, answers GetObjectInfo
// from the test's script and fires the tree's events when the test asks.
class RecordingTree : public ComObject<DispatchImpl<IPdmTree>, ConnectionPointContainerImpl> {
 public:
  // The most recently constructed instance. The destructor clears it only if no later tree has
  // replaced it.
  static inline RecordingTree* last = nullptr;
  // The seven strings GetObjectInfo hands out, in order. SetUp fills them with the file and
  // version, document and revision, item and revision, then the object type.
  static inline std::vector<std::wstring> objectInfo = std::vector<std::wstring>(7);

  RecordingTree() {
    AddConnectionPoint(DIID__IPdmTreeEvents);
    // A real tree, made only to create a genuine IDependencyGen1 that the workspace and the tests
    // write into.
    CoCreateInstance(CLSID_PdmTree, nullptr, CLSCTX_ALL, IidOf<IPdmTree>(), reinterpret_cast<void**>(real_.put()));
    // If the real tree cannot be made, data_ stays null and GetDataStructure fails.
    if (real_) real_->NewDataStructure(_bstr_t(L"jdoe"), _bstr_t(L"SW"), data_.put());
    last = this;
  }
  ~RecordingTree() override {
    if (last == this) last = nullptr;
  }
  int refreshes = 0;
  IDependencyGen1* Data() const { return data_.get(); }

  HRESULT SetConnectionInfo(BSTR, BSTR, BSTR) override { return S_OK; }
  // Refuses new data structures, so every test works on the one made in the constructor.
  HRESULT NewDataStructure(BSTR, BSTR, IDependencyGen1**) override { return E_FAIL; }
  HRESULT GetDataStructure(IDependencyGen1** out) override {
    if (!out || !data_) return E_FAIL;
    *out = data_.get();
    (*out)->AddRef();
    return S_OK;
  }
  // Counts redraws. The Refresh tests expect one at once and one for each answered request.
  HRESULT Refresh() override {
    ++refreshes;
    return S_OK;
  }
  HRESULT RefreshSubTree(LONG) override { return S_OK; }
  HRESULT RefreshTreeNode(LONG) override { return S_OK; }
  // Allocates fresh strings on every call; the workspace frees them after copying.
  HRESULT GetObjectInfo(LONG, BSTR* a, BSTR* b, BSTR* c, BSTR* d, BSTR* e, BSTR* f, BSTR* g,
                        VARIANT_BOOL* ok) override {
    BSTR* outs[] = {a, b, c, d, e, f, g};
    for (int i = 0; i < 7; ++i) *outs[i] = SysAllocString(objectInfo[static_cast<std::size_t>(i)].c_str());
    *ok = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT SetWorkingDirectory(BSTR, BSTR) override { return S_OK; }
  HRESULT FindFileNode(BSTR, LONG* node) override {
    *node = 0;
    return S_OK;
  }
  HRESULT SetCurrentRootDesignVariant(BSTR) override { return S_OK; }
  HRESULT GetObjectsCollection(VARIANT* a, VARIANT* b, VARIANT* c) override {
    return data_ ? data_->GetObjectsCollection(a, b, c) : E_FAIL;
  }

 private:
  ComPtr<IPdmTree> real_;
  ComPtr<IDependencyGen1> data_;
};

// One registry folder for the program, with the tree library and the adapter's library registered.
class RegistryEnvironment : public ::testing::Environment {
 public:
  // Each run gets its own temporary registry folder. The adapter's library is found through dladdr
  // on a function it exports.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "benchview-registry-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    SetRegistryFolder(dir_.string());
    ASSERT_EQ(RegisterServerLibrary(LINKWEAVE_LIBRARY_PATH, true), S_OK);
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&CreateHttpAsyncAdapter), &info), 0);
    ASSERT_EQ(RegisterServerLibrary(info.dli_fname, true), S_OK);
  }
  void TearDown() override {
    // The folder setting is cleared before the folder is removed, and errors from the removal are
    // ignored.
    SetRegistryFolder("");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

 private:
  fs::path dir_;
};
::testing::Environment* const kRegistryEnvironment = ::testing::AddGlobalTestEnvironment(new RegistryEnvironment);

std::vector<std::wstring> List(const VARIANT& v) { return outside::ReadList(v); }

class WorkspaceTest : public ui::HeadlessTest {
 protected:
  void SetUp() override {
    ui::HeadlessTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "benchview-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    outside::ResetStandins();
    standins_.emplace();
    ASSERT_EQ(standins_->Result(), S_OK);
    UseRecordingTree(true);
    // GetObjectInfo's answer for every selection: file F-1/1, document D-1/A, item I-1/B and type
    // DOC.
    RecordingTree::objectInfo = {L"F-1", L"1", L"D-1", L"A", L"I-1", L"B", L"DOC"};

    pdmserver::Options options;
    options.mode = pdmserver::Mode::Stateful;
    server_ = std::make_unique<pdmserver::PdmServer>(options);
    server_->Start();
    LogIn(true);

    workspace_ = CreateInstance<CPdmWorkspace>();
    workspace_->SetModuleFolder(Utf8ToWide(dir_.string()) + L"/");
    container_ = CreateWindowHandle(L"container", 0, nullptr);
    ShowWindow(container_, SW_SHOW);
  }
  // The hosting page goes first, so the workspace's window and its children are destroyed while
  // the workspace is still held. The class object is revoked only if SetUp registered one.
  void TearDown() override {
    if (page_) DestroyWindow(page_);
    workspace_ = nullptr;
    if (container_) DestroyWindow(container_);
    server_.reset();
    outside::ForgetConnectState();
    standins_.reset();
    outside::ResetStandins();
    if (treeCookie_) CoRevokeClassObject(treeCookie_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    ui::HeadlessTest::TearDown();
  }

  // The factory is registered only once per test. Both the ProgID and its .1 form are then pointed
  // at the recording CLSID or the real one.
  void UseRecordingTree(bool recording) {
    if (recording && !treeCookie_) {
      CoRegisterClassObject(kRecordingTreeClsid, MakeClassFactory([](REFIID riid, void** ppv) {
                              return CreateInstance<RecordingTree>()->QueryInterface(riid, ppv);
                            }).get(),
                            CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &treeCookie_);
    }
    for (const std::wstring& progId : {std::wstring(kProgIdPdmTree), std::wstring(kProgIdPdmTree) + L".1"})
      RegSetString(HKEY_CLASSES_ROOT, progId + L"\\CLSID", L"",
                   GuidToString(recording ? kRecordingTreeClsid : CLSID_PdmTree));
  }

  // connected decides whether the session is open and a user is logged in. The connection block
  // and the server address come from this state, with this test's server port.
  void LogIn(bool connected) {
    outside::ConnectSettings settings;
    settings.sessionOpen = connected;
    if (connected) settings.loggedIn = {L"QK"};
    settings.info = L"<Session><User>ann</User></Session>";
    settings.configDetails = {{L"ServerName", L"127.0.0.1"}, {L"PortNumber", std::to_wstring(server_->Port())}};
    settings.connectionDetails = {{L"USER_NAME", L"ann"}};
    outside::SetConnectState(settings);
  }

  // Creates the control's window in a hosting window of the given height.
  void Activate(int height = 300) {
    // A host 400 pixels wide under the container. AttachControl creates the workspace's window,
    // whose WM_CREATE builds the tree and the panel.
    page_ = CreateWindowEx(0, kAxWinClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 400, height, container_, 0, nullptr,
                           nullptr);
    ComPtr<IUnknown> hostUnknown;
    ASSERT_EQ(AtlAxGetHost(page_, hostUnknown.put()), S_OK);
    ComPtr<IAxWinHostWindow> host;
    hostUnknown->QueryInterface(IidOf<IAxWinHostWindow>(), reinterpret_cast<void**>(host.put()));
    ASSERT_EQ(host->AttachControl(static_cast<IPdmWorkspace*>(workspace_.get()), page_), S_OK);
    ASSERT_NE(workspace_->ControlWindow(), 0);
  }
  // Destroying the page also destroys the workspace's window and the panel host. This runs
  // OnDestroy and the panel's CloseMe.
  void Deactivate() {
    DestroyWindow(page_);
    page_ = 0;
  }

  outside::StandinClass& Panel() { return outside::Standin(outside::kPropertyPanelProgId); }
  // The panel object created most recently, which is the one the current window hosts.
  ComPtr<outside::StandinObject> PanelObject() { return Panel().LastInstance(); }
  RecordingTree* Tree() { return RecordingTree::last; }

  // A file of the tree's data structure with the document D and the item I (empty: none).
  void AddFile(const std::wstring& name, const std::wstring& doc, const std::wstring& item, IDependencyGen1* data,
               const std::wstring& fileId = L"", const std::wstring& version = L"") {
    // Builds a header for dataset DS-name revision 1. A given document gets revision A and a given
    // item revision 1. The file is added under C:\cad\name, and FILE.FILE_ID and FILE.VERSION are
    // set when a file id is given.
    ComPtr<IPdmDocHeader> header;
    ASSERT_EQ(CoCreateInstance(CLSID_pdmDocHeader, nullptr, CLSCTX_ALL, IidOf<IPdmDocHeader>(),
                               reinterpret_cast<void**>(header.put())),
              S_OK);
    _bstr_t text;
    header->put_DatasetId(_bstr_t((L"DS-" + name).c_str()));
    header->put_DatasetRevision(_bstr_t(L"1"));
    header->put_DatasetName(_bstr_t(name.c_str()));
    if (!doc.empty()) {
      header->put_DocId(_bstr_t(doc.c_str()));
      header->put_DocRevision(_bstr_t(L"A"));
    }
    if (!item.empty()) {
      header->put_ItemId(_bstr_t(item.c_str()));
      header->put_ItemRevision(_bstr_t(L"1"));
    }
    header->GetPdmDocHeader(text.GetAddress());
    _variant_t none;
    const std::wstring full = L"C:\\cad\\" + name;
    // The item flag passed to AddFile is true only when an item is given.
    ASSERT_EQ(data->AddFile(_bstr_t(full.c_str()), _bstr_t(L"SLDPRT"), _bstr_t(L"Part"), _bstr_t(L"2003"), text, none,
                            none, item.empty() ? VARIANT_FALSE : VARIANT_TRUE, _bstr_t(L"Default"), _bstr_t()),
              S_OK);
    if (!fileId.empty()) {
      data->SetFileObjectAttribute(_bstr_t(full.c_str()), 0, _bstr_t(L"FILE.FILE_ID"), _bstr_t(fileId.c_str()));
      data->SetFileObjectAttribute(_bstr_t(full.c_str()), 0, _bstr_t(L"FILE.VERSION"), _bstr_t(version.c_str()));
    }
  }
  std::wstring ModelXml(IDependencyGen1* data) {
    _bstr_t xml;
    data->get_XML(xml.GetAddress());
    return BstrToWstring(xml.GetBSTR());
  }
  // Only posts to the server's request path count; the server's other requests are left out.
  std::vector<pdmserver::ReceivedRequest> Posts() {
    std::vector<pdmserver::ReceivedRequest> out;
    for (pdmserver::ReceivedRequest& r : server_->Requests())
      if (r.path == "/VIXServer/vix") out.push_back(std::move(r));
    return out;
  }

  fs::path dir_;
  std::optional<outside::ScopedOutsideStandins> standins_;
  std::unique_ptr<pdmserver::PdmServer> server_;
  ComPtr<CPdmWorkspace> workspace_;
  HWND container_ = 0;
  HWND page_ = 0;
  DWORD treeCookie_ = 0;
};

// Counts the sinks advised on source's connection point for iid. Gives 0 when source has no
// container or no such point.
std::size_t ConnectionsOn(IUnknown* source, const IID& iid) {
  ComPtr<IConnectionPointContainer> container;
  source->QueryInterface(IidOf<IConnectionPointContainer>(), reinterpret_cast<void**>(container.put()));
  if (!container) return 0;
  ComPtr<IConnectionPoint> point;
  if (FAILED(container->FindConnectionPoint(iid, point.put()))) return 0;
  return static_cast<ConnectionPoint*>(point.get())->ConnectionCount();
}

// ---- lifecycle and layout -------------------------------------------------------------------------

TEST_F(WorkspaceTest, BeforeAndAfterActivationAndAfterTheWindowIsMadeAgain) {
  UseRecordingTree(false);  // the real tree control
  ComPtr<IUnknown> tree, panel;
  // Before a window exists, null out pointers are rejected and other calls come back empty. The
  // triple is still stored, and Refresh posts nothing.
  EXPECT_EQ(workspace_->GetTreeCtrl(nullptr), E_INVALIDARG);
  EXPECT_EQ(workspace_->GetTabsCtrl(nullptr), E_INVALIDARG);
  EXPECT_EQ(workspace_->GetTreeCtrl(tree.put()), S_OK);
  EXPECT_FALSE(tree);
  EXPECT_EQ(workspace_->SetConnectionInfo(_bstr_t(L"V"), _bstr_t(L"SW"), _bstr_t(L"2024")), S_OK);
  EXPECT_EQ(workspace_->ConnectionTriple(), (std::vector<std::wstring>{L"V", L"SW", L"2024"}));
  EXPECT_EQ(workspace_->Refresh(), S_OK);
  EXPECT_TRUE(Posts().empty());

  Activate();
  ASSERT_EQ(workspace_->GetTreeCtrl(tree.put()), S_OK);
  ASSERT_TRUE(tree);
  ComPtr<IPdmTree> realTree;
  EXPECT_EQ(tree->QueryInterface(IidOf<IPdmTree>(), reinterpret_cast<void**>(realTree.put())), S_OK);
  ASSERT_EQ(workspace_->GetTabsCtrl(panel.put()), S_OK);
  ASSERT_TRUE(panel);
  // The panel's set-up calls, in the order ConfigurePanel makes them.
  EXPECT_EQ(Panel().CallNames(), (std::vector<std::wstring>{L"clsConfiguration", L"cacheFilePrefix", L"Load",
                                                            L"ParentType", L"objEvents"}));
  EXPECT_TRUE(workspace_->TreeSinkConnected());
  EXPECT_TRUE(workspace_->PanelSinkConnected());
  EXPECT_EQ(ConnectionsOn(tree.get(), DIID__IPdmTreeEvents), 1u);
  _variant_t events = PanelObject()->Property(L"objEvents");
  // The factory returns null, so this only fetches the events object the panel has already handed
  // out.
  ComPtr<outside::StandinObject> source = PanelObject()->Child(L"objEvents", [] { return nullptr; });
  EXPECT_EQ(ConnectionsOn(static_cast<IDispatch*>(source.get()), outside::kPropertyPanelEventsIid), 1u);

  Deactivate();
  // Destroying the window closed the panel once and disconnected both sinks from their sources.
  EXPECT_EQ(Panel().CallsOf(L"CloseMe").size(), 1u);
  ComPtr<IUnknown> none;
  EXPECT_EQ(workspace_->GetTreeCtrl(none.put()), S_OK);
  EXPECT_FALSE(none);
  EXPECT_FALSE(workspace_->TreeSinkConnected());
  EXPECT_EQ(ConnectionsOn(tree.get(), DIID__IPdmTreeEvents), 0u);
  EXPECT_EQ(ConnectionsOn(static_cast<IDispatch*>(source.get()), outside::kPropertyPanelEventsIid), 0u);
  EXPECT_EQ(workspace_->Refresh(), S_OK);

  Activate();
  ComPtr<IUnknown> second;
  ASSERT_EQ(workspace_->GetTreeCtrl(second.put()), S_OK);
  ASSERT_TRUE(second);
  EXPECT_NE(second.get(), tree.get()) << "a new tree for the new window";
  EXPECT_EQ(ConnectionsOn(second.get(), DIID__IPdmTreeEvents), 1u);
  // Each window creation makes its own panel, so there are two in all.
  EXPECT_EQ(Panel().CreatedCount(), 2);
  ComPtr<outside::StandinObject> secondSource = PanelObject()->Child(L"objEvents", [] { return nullptr; });
  EXPECT_EQ(ConnectionsOn(static_cast<IDispatch*>(secondSource.get()), outside::kPropertyPanelEventsIid), 1u);
  (void)events;
}

// The library registers the control for a CAD add-in to create by its ProgID, with the type
// library its class names; unregistering removes both.
TEST_F(WorkspaceTest, TheLibraryRegistersTheControlAndItsTypeLibraryAndUnregistersBoth) {
  // A registration failure is reported with the last activation message.
  ASSERT_EQ(RegisterServerLibrary(BENCHVIEW_LIBRARY_PATH, true), S_OK) << WideToUtf8(GetLastActivationError());
  auto value = [](const std::wstring& key, const std::wstring& name = L"") {
    std::wstring out;
    return RegGetString(HKEY_CLASSES_ROOT, key, name, &out) == ERROR_SUCCESS ? out : L"<missing>";
  };
  const std::wstring module = Utf8ToWide(fs::canonical(BENCHVIEW_LIBRARY_PATH).string());
  const std::wstring key = L"CLSID\\" + GuidToString(CLSID_PdmWorkspace);
  EXPECT_EQ(value(L"Benchview.PdmWorkspace.1"), L"PdmWorkspace Class");
  EXPECT_EQ(value(L"Benchview.PdmWorkspace\\CurVer"), L"Benchview.PdmWorkspace.1");
  EXPECT_EQ(value(key), L"PdmWorkspace Class");
  EXPECT_EQ(value(key + L"\\ProgID"), L"Benchview.PdmWorkspace.1");
  EXPECT_EQ(value(key + L"\\VersionIndependentProgID"), L"Benchview.PdmWorkspace");
  EXPECT_EQ(value(key + L"\\InprocServer32"), module);
  EXPECT_EQ(value(key + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
  for (const wchar_t* mark : {L"Programmable", L"Control", L"Insertable"})
    EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, key + L"\\" + mark)) << WideToUtf8(mark);
  // The 101 from the library's class table appears here as the bitmap resource.
  EXPECT_EQ(value(key + L"\\ToolboxBitmap32"), module + L", 101");
  EXPECT_EQ(value(key + L"\\MiscStatus"), L"0");
  EXPECT_EQ(value(key + L"\\MiscStatus\\1"), L"131473");
  EXPECT_EQ(value(key + L"\\TypeLib"), L"{8535077A-3E50-4BFB-B874-AF9241D14E44}");
  EXPECT_EQ(value(key + L"\\Version"), L"1.0");
  const std::wstring libKey = L"TypeLib\\{8535077A-3E50-4BFB-B874-AF9241D14E44}";
  EXPECT_EQ(value(libKey + L"\\1.0"), L"BENCHVIEWLib");
  EXPECT_EQ(value(libKey + L"\\1.0\\0\\win32"), module);

  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(L"Benchview.PdmWorkspace", &clsid), S_OK);
  ComPtr<IDispatch> created;
  // The class created through its ProgID offers IPdmWorkspace.
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, created.put()), S_OK) << WideToUtf8(GetLastActivationError());
  EXPECT_TRUE(created.As<IPdmWorkspace>());
  created = nullptr;

  ASSERT_EQ(RegisterServerLibrary(BENCHVIEW_LIBRARY_PATH, false), S_OK);
  // After unregistering, the ProgID no longer resolves, and the class and type library keys are
  // gone.
  EXPECT_EQ(CLSIDFromProgID(L"Benchview.PdmWorkspace", &clsid), CO_E_CLASSSTRING);
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, key));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, libKey));
}

// A CAD add-in calls the workspace by name, before its window exists and after: the out pointers,
// the reports it ignores, a picture that is none, and the panel's connection refreshed once per call.
TEST_F(WorkspaceTest, ACadAddInCallsEveryMemberByName) {
  ComPtr<IDispatch> disp;
  ASSERT_EQ(workspace_->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(disp.put())), S_OK);
  // Invokes an out-parameter member through IDispatch with a by-reference IUnknown slot. Attach
  // takes over the reference the member added.
  auto outControl = [&](const wchar_t* member) {
    IUnknown* control = nullptr;
    VARIANT out;
    out.vt = VT_BYREF | VT_UNKNOWN;
    out.ppunkVal = &control;
    EXPECT_EQ(DispatchInvoke(disp.get(), member, DISPATCH_METHOD, std::span<const VARIANT>(&out, 1), nullptr), S_OK)
        << WideToUtf8(member);
    ComPtr<IUnknown> owned;
    owned.Attach(control);
    return owned;
  };
  auto call = [&](const wchar_t* member, std::vector<_variant_t> args) {
    std::vector<VARIANT> plain(args.begin(), args.end());
    return DispatchInvoke(disp.get(), member, DISPATCH_METHOD, plain, nullptr);
  };
  const std::vector<_variant_t> triple = {_variant_t(L"V"), _variant_t(L"SW"), _variant_t(L"2024")};
  const std::vector<_variant_t> error = {_variant_t(5L), _variant_t(L"the hub failed"), _variant_t(L"Hubrelay")};
  // The workspace's own dispatch offers no IPictureDisp, so the preview stays null.
  VARIANT notAPicture;
  notAPicture.vt = VT_DISPATCH;
  notAPicture.pdispVal = disp.get();

  // Before the window: nothing hosted, every call answers S_OK.
  EXPECT_FALSE(outControl(L"GetTreeCtrl"));
  EXPECT_FALSE(outControl(L"GetTabsCtrl"));
  // Before the window, every member answers S_OK twice in a row, and there is no panel to refresh.
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(call(L"SetConnectionInfo", triple), S_OK);
    EXPECT_EQ(call(L"SetError", error), S_OK);
    EXPECT_EQ(call(L"Connect", {}), S_OK);
    EXPECT_EQ(call(L"Disconnect", {}), S_OK);
    EXPECT_EQ(call(L"Refresh", {}), S_OK);
    EXPECT_EQ(DispatchInvoke(disp.get(), L"PreviewPicture", DISPATCH_PROPERTYPUT,
                             std::span<const VARIANT>(&notAPicture, 1), nullptr),
              S_OK);
  }
  EXPECT_EQ(workspace_->ConnectionTriple(), (std::vector<std::wstring>{L"V", L"SW", L"2024"}));
  EXPECT_FALSE(workspace_->Preview());
  EXPECT_TRUE(Posts().empty());

  Activate();
  ComPtr<IUnknown> tree = outControl(L"GetTreeCtrl");
  ComPtr<IUnknown> panel = outControl(L"GetTabsCtrl");
  ASSERT_TRUE(tree);
  ASSERT_TRUE(panel);
  ComPtr<IPdmTree> typed = tree.As<IPdmTree>();
  EXPECT_TRUE(typed) << "the tree's own object";
  const std::size_t before = Panel().CallsOf(L"RefreshConnection").size();
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(call(L"SetConnectionInfo", triple), S_OK);
    EXPECT_EQ(call(L"SetError", error), S_OK);
    EXPECT_EQ(call(L"Connect", {}), S_OK);
    EXPECT_EQ(call(L"Disconnect", {}), S_OK);
  }
  // Three members refresh the panel each round (SetConnectionInfo, Connect and Disconnect), so two
  // rounds give 6. SetError adds none.
  EXPECT_EQ(Panel().CallsOf(L"RefreshConnection").size() - before, 6u);
  EXPECT_TRUE(Script().Shown().empty()) << "SetError shows nothing";
}

// A property panel that keeps its state in a stream: the outside panel itself behind an object that
// answers IPersistStreamInit and notes when InitNew comes.
constexpr CLSID kPersistentPanelClsid = MakeGuid("{6D1E2F31-4A5B-4C6D-8E9F-A0B1C2D3E4F6}");
class PersistentPanel : public ComObject<IPersistStreamInit> {
 public:
  static inline CLSID inner = {};
  // For each InitNew: how many calls the panel had heard before it.
  static inline std::vector<std::size_t> initNew;

  PersistentPanel() {
    CoCreateInstance(inner, nullptr, CLSCTX_ALL, IidOf<IUnknown>(), reinterpret_cast<void**>(inner_.put()));
  }
  HRESULT InitNew() override {
    initNew.push_back(outside::Standin(outside::kPropertyPanelProgId).CallNames().size());
    return S_OK;
  }

 protected:
  HRESULT QueryExtraInterface(REFIID riid, void** ppv) override {
    return inner_ ? inner_->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }

 private:
  ComPtr<IUnknown> inner_;
};

// The panel is made anew each time the window is made: it hears InitNew before its configuration.
TEST_F(WorkspaceTest, ThePanelIsToldItIsNewBeforeItIsConfigured) {
  const std::wstring progIdKey = std::wstring(outside::kPropertyPanelProgId) + L"\\CLSID";
  std::wstring standin;
  ASSERT_EQ(RegGetString(HKEY_CLASSES_ROOT, progIdKey, L"", &standin), ERROR_SUCCESS);
  ASSERT_EQ(CLSIDFromString(standin.c_str(), &PersistentPanel::inner), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kPersistentPanelClsid, MakeClassFactory([](REFIID riid, void** ppv) {
                                    return CreateInstance<PersistentPanel>()->QueryInterface(riid, ppv);
                                  }).get(),
                                  CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  RegSetString(HKEY_CLASSES_ROOT, progIdKey, L"", GuidToString(kPersistentPanelClsid));
  PersistentPanel::initNew.clear();

  Activate();
  Deactivate();
  // The calls the first panel heard. The second panel's InitNew must come before any call beyond
  // these.
  const std::size_t heardAfterFirstWindow = Panel().CallNames().size();
  Activate();
  ComPtr<IUnknown> panel;
  EXPECT_EQ(workspace_->GetTabsCtrl(panel.put()), S_OK);
  EXPECT_TRUE(panel.As<IPersistStreamInit>()) << "the panel made for the window";
  panel = nullptr;
  Deactivate();

  RegSetString(HKEY_CLASSES_ROOT, progIdKey, L"", standin);
  CoRevokeClassObject(cookie);
  // 0 for the first panel, and the first window's call count for the second.
  EXPECT_EQ(PersistentPanel::initNew, (std::vector<std::size_t>{0, heardAfterFirstWindow}));
  EXPECT_EQ(Panel().CreatedCount(), 2);
}

TEST_F(WorkspaceTest, TheTreeTakesFortyPercentAndThePanelTheRestLessAPixel) {
  // The 40 % split traced. Height 300 gives a tree of 120 and a panel of 0.6·300 − 1 = 179. Height
  // 1 gives 0 and int(−0.4) = 0. Height 101 gives int(40.4) = 40 and int(59.6) = 59.
  struct Case {
    int height, treeHeight, panelTop, panelHeight;
  } cases[] = {{300, 120, 120, 179}, {1, 0, 0, 0}, {101, 40, 40, 59}};
  Activate();
  for (const Case& c : cases) {
    // Moving the page resizes the workspace's window, whose WM_SIZE lays out both children.
    MoveWindow(page_, 0, 0, 400, c.height, TRUE);
    RECT tree{}, panel{};
    GetWindowRect(GetDlgItem(workspace_->ControlWindow(), kWorkspaceTreeId), &tree);
    GetWindowRect(GetDlgItem(workspace_->ControlWindow(), kWorkspacePanelId), &panel);
    EXPECT_EQ(tree.bottom - tree.top, c.treeHeight) << c.height;
    EXPECT_EQ(tree.right - tree.left, 400);
    // The panel starts where the tree ends.
    EXPECT_EQ(panel.top - tree.top, c.panelTop) << c.height;
    EXPECT_EQ(panel.bottom - panel.top, c.panelHeight) << c.height;
  }
}

// A panel that refuses its configuration is set up all the same: its page, its events and the tree
// follow, and nothing is shown.
TEST_F(WorkspaceTest, APanelThatRefusesItsConfigurationIsSetUpAllTheSame) {
  // A tab definition with an empty TABS node, so clsConfiguration is reached and then refused.
  std::ofstream(dir_ / "TabsDefinition.xml") << "<SPACE><COMPONENTS><PROPERTYPANEL><TABS/></PROPERTYPANEL>"
                                                "</COMPONENTS></SPACE>";
  Panel().Fail(L"clsConfiguration", E_FAIL);
  Activate();
  // The driver offers the node by reference, then by value; both are refused.
  std::vector<std::wstring> calls = Panel().CallNames();
  EXPECT_FALSE(Panel().CallsOf(L"clsConfiguration").empty());
  // Every clsConfiguration call is removed, however many there were; the other calls keep their
  // order.
  calls.erase(std::remove(calls.begin(), calls.end(), L"clsConfiguration"), calls.end());
  EXPECT_EQ(calls, (std::vector<std::wstring>{L"cacheFilePrefix", L"Load", L"ParentType", L"objEvents"}));
  ComPtr<IUnknown> tree, panel;
  EXPECT_EQ(workspace_->GetTreeCtrl(tree.put()), S_OK);
  EXPECT_TRUE(tree);
  EXPECT_EQ(workspace_->GetTabsCtrl(panel.put()), S_OK);
  EXPECT_TRUE(panel);
  EXPECT_TRUE(workspace_->TreeSinkConnected());
  EXPECT_TRUE(workspace_->PanelSinkConnected());
  // No message box appears for the refused configuration.
  EXPECT_TRUE(Script().Shown().empty());
}

TEST_F(WorkspaceTest, TheMarkerFileChoosesTheAdapterModeOnceAndThePictureIsKeptOnlyWhenItIsOne) {
  // The marker exists only while other's folder is set, so other's mode is fixed at that moment
  // and deleting the marker afterwards changes nothing. workspace_ was set up before the marker
  // existed.
  std::ofstream(dir_ / "Http63.txt") << "";
  ComPtr<CPdmWorkspace> other = CreateInstance<CPdmWorkspace>();
  other->SetModuleFolder(Utf8ToWide(dir_.string()) + L"/");
  EXPECT_TRUE(other->AdapterMode63());
  fs::remove(dir_ / "Http63.txt");
  EXPECT_TRUE(other->AdapterMode63());
  EXPECT_FALSE(workspace_->AdapterMode63());

  ComPtr<outside::StandinObject> notAPicture = outside::CreateStandin(outside::kAboutProgId);
  // An object without IPictureDisp is accepted with S_OK but not kept.
  EXPECT_EQ(workspace_->put_PreviewPicture(static_cast<IDispatch*>(notAPicture.get())), S_OK);
  EXPECT_EQ(workspace_->Preview(), nullptr);
  EXPECT_EQ(workspace_->SetError(5, _bstr_t(L"x"), _bstr_t(L"y")), S_OK);
  // Connect and Disconnect: the panel refreshes its connection.
  Activate();
  // Only the calls made by Connect and Disconnect are counted.
  Panel().ClearCalls();
  EXPECT_EQ(workspace_->Connect(), S_OK);
  EXPECT_EQ(workspace_->Disconnect(), S_OK);
  EXPECT_EQ(Panel().CallNames(), (std::vector<std::wstring>{L"RefreshConnection", L"RefreshConnection"}));
}

TEST_F(WorkspaceTest, APanelThatFailsToRefreshItsConnectionGivesTheFailureAsTheMembersResult) {
  Activate();
  // Every RefreshConnection from here on fails with E_ACCESSDENIED.
  Panel().Fail(L"RefreshConnection", E_ACCESSDENIED);
  struct Case {
    const char* member;
    std::function<HRESULT()> call;
  } cases[] = {
      {"SetConnectionInfo",
       [&] { return workspace_->SetConnectionInfo(_bstr_t(L"V"), _bstr_t(L"SW"), _bstr_t(L"2024")); }},
      {"Connect", [&] { return workspace_->Connect(); }},
      {"Disconnect", [&] { return workspace_->Disconnect(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    Panel().ClearCalls();
    HRESULT hr = S_OK;
    // The failure must come back as the member's result, not as a thrown exception.
    EXPECT_NO_THROW(hr = c.call());
    EXPECT_EQ(hr, E_ACCESSDENIED);
    // Each member asks the panel exactly once.
    EXPECT_EQ(Panel().CallsOf(L"RefreshConnection").size(), 1u);
  }
  EXPECT_EQ(workspace_->ConnectionTriple(), (std::vector<std::wstring>{L"V", L"SW", L"2024"}))
      << "the triple is stored before the panel is asked";
  // The failure carries rich error information for IPdmWorkspace, and only for it.
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(workspace_->QueryInterface(IidOf<ISupportErrorInfo>(), reinterpret_cast<void**>(support.put())), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IPdmWorkspace::kIid), S_OK);
  // S_FALSE for an interface without rich error support.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IidOf<IConnectionPointContainer>()), S_FALSE);
  workspace_->Connect();
  // Connect fails once more and leaves an error description behind.
  EXPECT_FALSE(TakeErrorDescription().empty());
}

// ---- events and panel commands --------------------------------------------------------------------

TEST_F(WorkspaceTest, TreeEventsReachTheClientUnchangedBeforeThePanelHearsOfTheSelection) {
  Activate();
  // What a client hears for each event: the DISPID, each argument's type and text, and how many
  // pages the panel had selected at that moment.
  struct Heard {
    DISPID id;
    std::vector<VARTYPE> types;
    std::vector<std::wstring> texts;
    std::size_t panelPagesBefore;
  };
  std::vector<Heard> heard;
  ComPtr<EventSink> client = CreateInstance<EventSink>(DIID__IPdmWorkspaceEvents, &kPdmWorkspaceEventsTable);
  // One handler for each of the seven event numbers the tree fires below.
  for (DISPID id = 1; id <= 7; ++id) {
    client->On(id, [&, id](std::span<VARIANT> args) {
      Heard h{id, {}, {}, Panel().CallsOf(L"SelectPageFromList").size()};
      for (VARIANT& a : args) {
        h.types.push_back(a.vt);
        _variant_t text;
        // Arguments that cannot become strings are recorded as "?".
        h.texts.push_back(SUCCEEDED(VariantChangeType(&text.GetVARIANT(), &a, 0, VT_BSTR)) ? BstrToWstring(text.bstrVal)
                                                                                           : L"?");
      }
      heard.push_back(h);
    });
  }
  ASSERT_EQ(client->Connect(static_cast<IPdmWorkspace*>(workspace_.get())), S_OK);
  EXPECT_EQ(workspace_->GetTreeCtrl(nullptr), E_INVALIDARG);
  _variant_t list = outside::MakeList({L"a"});
  // Event numbers on the tree and on the workspace are the same, as the check on heard[3].id
  // shows.
  Tree()->FireEvent(DIID__IPdmTreeEvents, 1, {_variant_t(7L), _variant_t(L"cad-7")});
  Tree()->FireEvent(DIID__IPdmTreeEvents, 2, {_variant_t(7L), _variant_t(L"cad-7"), _variant_t(32776L)});
  Tree()->FireEvent(DIID__IPdmTreeEvents, 3, {_variant_t(7L), _variant_t(L"c"), _variant_t(L"<H/>"), list, list});
  Tree()->FireEvent(DIID__IPdmTreeEvents, 4,
                    {_variant_t(7L), _variant_t(L"c"), _variant_t(L"D-9"), _variant_t(L"B"), _variant_t(L"NEW")});
  Tree()->FireEvent(DIID__IPdmTreeEvents, 5,
                    {_variant_t(7L), _variant_t(L"c"), _variant_t(L"I-9"), _variant_t(L"C"), _variant_t(L"OLD")});
  Tree()->FireEvent(DIID__IPdmTreeEvents, 6, {_variant_t(7L), _variant_t(L"c"), _variant_t(true)});
  Tree()->FireEvent(DIID__IPdmTreeEvents, 7, {list, list, list, list});
  ASSERT_EQ(heard.size(), 7u);
  EXPECT_EQ(heard[0].types, (std::vector<VARTYPE>{VT_I4, VT_BSTR}));
  EXPECT_EQ(heard[0].texts, (std::vector<std::wstring>{L"7", L"cad-7"}));
  EXPECT_EQ(heard[0].panelPagesBefore, 0u) << "the client hears the selection before the panel";
  // Event 2's third argument stays VT_I4, because only event 6's flag is rewritten.
  EXPECT_EQ(heard[1].types, (std::vector<VARTYPE>{VT_I4, VT_BSTR, VT_I4}));
  EXPECT_EQ(heard[1].texts[2], L"32776");
  EXPECT_EQ(heard[2].types, (std::vector<VARTYPE>{VT_I4, VT_BSTR, VT_BSTR, VT_ARRAY | VT_BSTR, VT_ARRAY | VT_BSTR}));
  EXPECT_EQ(heard[3].id, DISPID_PDMWORKSPACE_SETMANUALIDDOCUMENT);
  EXPECT_EQ(heard[3].texts, (std::vector<std::wstring>{L"7", L"c", L"D-9", L"B", L"NEW"}));
  EXPECT_EQ(heard[4].texts, (std::vector<std::wstring>{L"7", L"c", L"I-9", L"C", L"OLD"}));
  // Event 6's true arrives as the VT_I2 value -1.
  EXPECT_EQ(heard[5].types, (std::vector<VARTYPE>{VT_I4, VT_BSTR, VT_I2}));
  EXPECT_EQ(heard[5].texts[2], L"-1");
  // The arrays pass through unchanged as string arrays.
  EXPECT_EQ(heard[6].types, std::vector<VARTYPE>(4, VT_ARRAY | VT_BSTR));

  // The selection reached the panel: the object's type, the list index kept.
  EXPECT_EQ(workspace_->SelectedObject(), RecordingTree::objectInfo);
  // One page selection for the one COMPONENTSELECTED event.
  EXPECT_EQ(Panel().CallsOf(L"SelectPageFromList").size(), 1u);
  std::vector<outside::StandinCallRecord> types = Panel().CallsOf(L"ParentType");
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(BstrToWstring(types.back().args[0].bstrVal), L"DOC");
  // The query object type (empty) differs from "DOC": keys and values were emptied first.
  ASSERT_EQ(Panel().CallsOf(L"ParentKeys").size(), 1u);
  EXPECT_EQ(Panel().CallsOf(L"ParentKeys")[0].args[0].vt, VT_EMPTY);
  client->Disconnect();
}

// Two clients: the first fails every event, the second closes the workspace's window from inside
// its selection handler. The second still hears the events, nothing breaks, and the closed
// workspace asks the tree and the panel nothing more.
TEST_F(WorkspaceTest, AFailingClientAndOneThatClosesTheWindowInsideTheEvent) {
  Activate();
  // failing answers E_FAIL to every event. closing destroys the window during the second
  // selection, which is its third event.
  ComPtr<EventSink> failing = CreateInstance<EventSink>(DIID__IPdmWorkspaceEvents, &kPdmWorkspaceEventsTable);
  ComPtr<EventSink> closing = CreateInstance<EventSink>(DIID__IPdmWorkspaceEvents, &kPdmWorkspaceEventsTable);
  int failed = 0;
  std::vector<DISPID> heard;
  for (DISPID id = 1; id <= 7; ++id) {
    failing->On(id, [&](std::span<VARIANT>) {
      ++failed;
      return E_FAIL;
    });
    closing->On(id, [&, id](std::span<VARIANT>) {
      heard.push_back(id);
      // heard is {1, 6, 1} at that point, so only the second COMPONENTSELECTED closes the window.
      if (id == DISPID_PDMTREE_COMPONENTSELECTED && heard.size() == 3) Deactivate();
    });
  }
  IUnknown* source = static_cast<IPdmWorkspace*>(workspace_.get());
  ASSERT_EQ(failing->Connect(source), S_OK);
  ASSERT_EQ(closing->Connect(source), S_OK);
  // Holding the tree keeps it alive after the window releases it.
  ComPtr<RecordingTree> tree(Tree());
  ASSERT_TRUE(tree);

  auto fire = [&](DISPID id, std::initializer_list<_variant_t> args) {
    // The count returned here is the workspace's tree sink: 1 while it is connected and 0 once the
    // window is gone.
    return tree->FireEvent(DIID__IPdmTreeEvents, id, args, true);
  };
  EXPECT_EQ(fire(1, {_variant_t(3L), _variant_t(L"cad-3")}), 1);
  EXPECT_EQ(Panel().CallsOf(L"SelectPageFromList").size(), 1u) << "the first selection reached the panel";
  EXPECT_EQ(fire(6, {_variant_t(3L), _variant_t(L"cad-3"), _variant_t(false)}), 1);
  const std::size_t panelCalls = Panel().CallNames().size();
  EXPECT_EQ(fire(1, {_variant_t(4L), _variant_t(L"cad-4")}), 1);
  EXPECT_EQ(heard, (std::vector<DISPID>{1, 6, 1}));
  // Every event also reached the failing client, and its failures did not stop the closing one.
  EXPECT_EQ(failed, 3);
  ComPtr<IUnknown> none;
  EXPECT_EQ(workspace_->GetTreeCtrl(none.put()), S_OK);
  EXPECT_FALSE(none) << "the window is gone";
  // Closing called the panel's CloseMe; the selection that closed the window asked it nothing more.
  const std::vector<std::wstring> names = Panel().CallNames();
  ASSERT_GE(names.size(), panelCalls);
  // After the closing selection the panel heard CloseMe and nothing else, because
  // ShowObjectInPanel found no tree and returned.
  std::vector<std::wstring> after(names.begin() + static_cast<std::ptrdiff_t>(panelCalls), names.end());
  EXPECT_EQ(after, std::vector<std::wstring>{L"CloseMe"});
  // A tree that goes on firing after the window is gone reaches nobody.
  EXPECT_EQ(fire(1, {_variant_t(5L), _variant_t(L"cad-5")}), 0);
  failing->Disconnect();
  closing->Disconnect();
}

TEST_F(WorkspaceTest, PanelCommandsAreMatchedByTheFirstTextFoundInThem) {
  Activate();
  workspace_->SelectedObject();
  Tree()->FireEvent(DIID__IPdmTreeEvents, 1, {_variant_t(1L), _variant_t(L"x")});  // selects D-1/A, I-1/B, F-1/1
  ComPtr<outside::StandinObject> panel = PanelObject();
  // The panel's list selection, which the dialog commands read.
  panel->SetProperty(L"SelectedObject", _variant_t(L"DOC"));
  panel->SetProperty(L"SelectedKeys", outside::MakeList({L"DOC.DOC_KEY", L"DOC.REVISION"}, VT_VARIANT));
  panel->SetProperty(L"SelectedValues", outside::MakeList({L"D-1", L"A"}, VT_VARIANT));
  outside::StandinClass& attributes = outside::Standin(outside::kAttributesProgId);
  // Each command is traced through OnPanelAction, where the first matching table entry decides.
  // "[TabClick]UpdateAttributesWX" is therefore a tab change that shows ITEM keys and opens no
  // dialog. explorerViewFileWX reads the panel but opens nothing, and unknown text writes nothing.
  struct Case {
    const wchar_t* command;
    const wchar_t* queryType;
    std::size_t dialogs;  // ShowByObject calls after the command
    LONG mode;
    std::vector<std::wstring> parentKeys;  // last ParentKeys written, when the tab changed
  } cases[] = {
      {L"explorerViewFileWX", L"", 0, 0, {}},
      {L"UpdateAttributesWX", L"", 1, 2, {}},
      {L"DisplayAttributesWX", L"", 1, 3, {}},
      {L"TabClick", L"DOC", 0, 0, {L"DOC.DOC_KEY", L"DOC.REVISION"}},
      {L"[TabClick]UpdateAttributesWX", L"ITEM", 0, 0, {L"ITEM.ITEM_KEY", L"ITEM.REVISION"}},
      {L"xxTabClickxx", L"FILE", 0, 0, {L"FILE.FILE_ID", L"FILE.VERSION"}},
      {L"nothing known", L"", 0, 0, {}},
  };
  for (const Case& c : cases) {
    attributes.ClearCalls();
    Panel().ClearCalls();
    // The tab's type, which OnTabClick reads; the other commands ignore it.
    panel->SetProperty(L"QueryObjectType", _variant_t(c.queryType));
    // Each command reaches the workspace's panel sink once.
    EXPECT_EQ(outside::FirePropertyPanelEvent(3, _variant_t(c.command)), 1);
    std::vector<outside::StandinCallRecord> shows = attributes.CallsOf(L"ShowByObject");
    ASSERT_EQ(shows.size(), c.dialogs) << WideToUtf8(c.command);
    if (c.dialogs) {
      // Argument 1 is the mode, 3 to show and 2 to update; argument 5 is the fixed -1.
      EXPECT_EQ(shows[0].args[1].lVal, c.mode);
      EXPECT_EQ(BstrToWstring(shows[0].args[2].bstrVal), c.mode == 2 ? L"UI_ENABLED_UPDATE" : L"");
      EXPECT_EQ(List(shows[0].args[4]), (std::vector<std::wstring>{L"D-1", L"A"}));
      EXPECT_EQ(shows[0].args[5].iVal, -1);
    }
    std::vector<outside::StandinCallRecord> keys = Panel().CallsOf(L"ParentKeys");
    if (!c.parentKeys.empty()) {
      ASSERT_FALSE(keys.empty()) << WideToUtf8(c.command);
      EXPECT_EQ(List(keys.back().args[0]), c.parentKeys);
    } else {
      EXPECT_TRUE(keys.empty()) << WideToUtf8(c.command);
    }
  }
  // The tab's values are the selected object's.
  panel->SetProperty(L"QueryObjectType", _variant_t(L"DOC"));
  Panel().ClearCalls();
  outside::FirePropertyPanelEvent(3, _variant_t(L"TabClick"));
  // DOC maps to selection slots 2 and 3, which hold D-1 and A.
  EXPECT_EQ(List(Panel().CallsOf(L"ParentValues").back().args[0]), (std::vector<std::wstring>{L"D-1", L"A"}));
}

// A picture page: records the pictures it is given; fails them when told to.
class RecordingPicturePage : public ComObject<DispatchImpl<IPdmPicture>> {
 public:
  // Every picture passed in, null included.
  std::vector<ComPtr<IDispatch>> previews;
  HRESULT failWith = S_OK;

  HRESULT put_PreviewPicture(IDispatch* newVal) override {
    previews.emplace_back(newVal);
    return failWith;
  }
  // The rest of the interface is not reached in these tests.
  HRESULT get_Params(IDispatch**) override { return E_NOTIMPL; }
  HRESULT putref_Params(IDispatch*) override { return E_NOTIMPL; }
  HRESULT get_ParentValues(VARIANT*) override { return E_NOTIMPL; }
  HRESULT put_ParentValues(VARIANT) override { return E_NOTIMPL; }
  HRESULT get_ParentKeys(VARIANT*) override { return E_NOTIMPL; }
  HRESULT put_ParentKeys(VARIANT) override { return E_NOTIMPL; }
  HRESULT get_cacheFilePrefix(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_cacheFilePrefix(BSTR) override { return E_NOTIMPL; }
  HRESULT get_SelectedKeys(VARIANT*) override { return E_NOTIMPL; }
  HRESULT get_SelectedValues(VARIANT*) override { return E_NOTIMPL; }
  HRESULT get_ObjectType(BSTR*) override { return E_NOTIMPL; }
  HRESULT CloseMe() override { return E_NOTIMPL; }
  HRESULT Refresh(VARIANT_BOOL, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT Init(IDispatch*) override { return E_NOTIMPL; }
  HRESULT get_ParentType(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_ParentType(BSTR) override { return E_NOTIMPL; }
};

// An icon picture, as a client hands the workspace its preview.
ComPtr<IDispatch> IconPicture() {
  SHFILEINFOW info{};
  // The icon for a file name, chosen by its extension alone, so the file need not exist.
  if (!SHGetFileInfoW(L"preview.bmp", 0, &info, sizeof info, SHGFI_ICON | SHGFI_USEFILEATTRIBUTES)) return nullptr;
  PICTDESC desc{sizeof(PICTDESC), static_cast<UINT>(PICTYPE_ICON), info.hIcon, 0};
  ComPtr<IDispatch> picture;
  // With TRUE the picture owns the icon, so releasing the picture frees the icon.
  if (FAILED(OleCreatePictureIndirect(&desc, IidOf<IDispatch>(), TRUE, reinterpret_cast<void**>(picture.put()))))
    return nullptr;
  return picture;
}

TEST_F(WorkspaceTest, AThumbnailsTabGetsNoParentKeysAndItsPicturePageTheWorkspacesPreview) {
  Activate();
  ComPtr<outside::StandinObject> panel = PanelObject();
  panel->SetProperty(L"QueryObjectType", _variant_t(L"THUMBNAILS"));
  ComPtr<IDispatch> preview = IconPicture();
  ASSERT_TRUE(preview);
  ComPtr<IPictureDisp> previewFace;
  preview->QueryInterface(IidOf<IPictureDisp>(), reinterpret_cast<void**>(previewFace.put()));
  ComPtr<outside::StandinObject> notAPicture = outside::CreateStandin(outside::kAboutProgId);

  enum class Page { Picture, NotAPicture, None };
  // A page offering IPdmPicture gets the preview, or null when none is stored. A page without that
  // interface, or no page at all, gets nothing. A refused picture raises inside
  // SetTabsInputValues, which shows its catch(...) box.
  struct Case {
    const char* what;
    bool preview;
    Page page;
    HRESULT pageResult;
    std::size_t pictures;  // pictures the page was given
    std::size_t boxes;     // "catch(...)" boxes shown
  } cases[] = {
      {"preview to a picture page", true, Page::Picture, S_OK, 1, 0},
      {"no preview: the page gets none", false, Page::Picture, S_OK, 1, 0},
      {"a page that is no picture", true, Page::NotAPicture, S_OK, 0, 0},
      {"no active page", true, Page::None, S_OK, 0, 0},
      {"the page refuses the picture", true, Page::Picture, E_FAIL, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(workspace_->put_PreviewPicture(c.preview ? preview.get() : nullptr), S_OK);
    ComPtr<RecordingPicturePage> page = CreateInstance<RecordingPicturePage>();
    page->failWith = c.pageResult;
    IDispatch* active = c.page == Page::Picture       ? static_cast<IDispatch*>(page.get())
                        : c.page == Page::NotAPicture ? static_cast<IDispatch*>(notAPicture.get())
                                                      : nullptr;
    panel->SetProperty(L"ActiveControl", _variant_t(active));
    if (c.boxes) {
      // The expected box is answered with OK so the script can go on.
      Script().Then(ui::Step::Answer(ui::Expect::Box(L"CPdmWorkspace::SetTabsInputValues"), IDOK));
    }
    const std::size_t shownBefore = Script().Shown().size();
    Panel().ClearCalls();

    EXPECT_EQ(outside::FirePropertyPanelEvent(3, _variant_t(L"TabClick")), 1);

    // The parent keys and values are emptied, keys first, before the page is looked at.
    std::vector<std::wstring> names = Panel().CallNames();
    std::vector<std::wstring> written;
    for (const std::wstring& name : names)
      if (name == L"ParentKeys" || name == L"ParentValues") written.push_back(name);
    // In every case both are cleared exactly once, keys before values.
    EXPECT_EQ(written, (std::vector<std::wstring>{L"ParentKeys", L"ParentValues"}));
    for (const wchar_t* member : {L"ParentKeys", L"ParentValues"}) {
      std::vector<outside::StandinCallRecord> calls = Panel().CallsOf(member);
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].args[0].vt, VT_EMPTY);
    }
    ASSERT_EQ(page->previews.size(), c.pictures);
    if (c.pictures) {
      if (c.preview) {
        ComPtr<IPictureDisp> given;
        ASSERT_TRUE(page->previews[0]);
        page->previews[0]->QueryInterface(IidOf<IPictureDisp>(), reinterpret_cast<void**>(given.put()));
        EXPECT_EQ(given.get(), previewFace.get());
      } else {
        EXPECT_FALSE(page->previews[0]);
      }
    }
    ASSERT_EQ(Script().Shown().size() - shownBefore, c.boxes);
    if (c.boxes) {
      EXPECT_EQ(Script().Shown().back().text, L"catch(...)");
      EXPECT_EQ(Script().Shown().back().owner, 0);
    }
    // No active page is left over for the next case.
    panel->SetProperty(L"ActiveControl", _variant_t(static_cast<IDispatch*>(nullptr)));
  }
}

TEST_F(WorkspaceTest, WithNothingSelectedOnTheListOnlyIndexOneFallsBackToTheParentValues) {
  Activate();
  ComPtr<outside::StandinObject> panel = PanelObject();
  // The parent object the fallback reads when nothing is selected.
  panel->SetProperty(L"ParentKeys", outside::MakeList({L"ITEM.ITEM_KEY", L"ITEM.REVISION"}));
  panel->SetProperty(L"ParentValues", outside::MakeList({L"I-7", L"C"}));
  outside::StandinClass& attributes = outside::Standin(outside::kAttributesProgId);
  // At index 0 with no selected values, ExecutePanelAction returns before any dialog.
  panel->SetProperty(L"ListIndex", _variant_t(static_cast<SHORT>(0)));
  outside::FirePropertyPanelEvent(3, _variant_t(L"DisplayAttributesWX"));
  EXPECT_TRUE(attributes.CallsOf(L"ShowByObject").empty());
  // Index 1 takes the parent keys and values instead.
  panel->SetProperty(L"ListIndex", _variant_t(static_cast<SHORT>(1)));
  outside::FirePropertyPanelEvent(3, _variant_t(L"DisplayAttributesWX"));
  std::vector<outside::StandinCallRecord> shows = attributes.CallsOf(L"ShowByObject");
  ASSERT_EQ(shows.size(), 1u);
  EXPECT_EQ(List(shows[0].args[3]), (std::vector<std::wstring>{L"ITEM.ITEM_KEY", L"ITEM.REVISION"}));
  EXPECT_EQ(List(shows[0].args[4]), (std::vector<std::wstring>{L"I-7", L"C"}));
}

TEST_F(WorkspaceTest, AnEditCommandWithoutAHubWritesNoListAndOpensNothing) {
  Activate();
  ComPtr<outside::StandinObject> panel = PanelObject();
  panel->SetProperty(L"SelectedObject", _variant_t(L"FILE"));
  panel->SetProperty(L"SelectedValues", outside::MakeList({L"F-1", L"1"}, VT_VARIANT));
  const std::wstring list = workspace_->ModuleFolder() + kSkipFileListName;
  // With no hub registered, creating the hub fails, so the list is never written.
  EXPECT_TRUE(FAILED(workspace_->InvokeHubAction(L"FILE", _variant_t(), outside::MakeList({L"F-1", L"1"}), true)));
  EXPECT_FALSE(FileExists(list));
}

// ---- Refresh against the stateful server ----------------------------------------------------------

class RefreshTest : public WorkspaceTest {
 protected:
  // The server's store holds two items and two documents with names and statuses, which Refresh
  // should bring into the tree.
  void SetUp() override {
    WorkspaceTest::SetUp();
    std::lock_guard lock(server_->StoreMutex());
    pdmserver::Store& store = server_->GetStore();
    store.Put({"Item", "I-1", "1", "Bracket", "RELEASED", "", "", "", {}});
    store.Put({"Item", "I-2", "1", "Pin", "WORKING", "", "", "", {}});
    store.Put({"Document", "D-1", "A", "Bracket drawing", "RELEASED", "", "", "", {}});
    store.Put({"Document", "D-2", "A", "Pin drawing", "IN_WORK", "", "", "", {}});
  }
  // Two files, each tied to one document and one item, so every Refresh posts an item request and
  // a document request.
  void Build(IDependencyGen1* data) {
    AddFile(L"a.sldprt", L"D-1", L"I-1", data);
    AddFile(L"b.sldprt", L"D-2", L"I-2", data);
  }
  // Returns the count even on a timeout, so the assertion shows how many posts came.
  std::size_t WaitForPosts(std::size_t n) {
    PumpUntil([&] { return Posts().size() >= n; });
    return Posts().size();
  }
};

TEST_F(RefreshTest, TheRequestOfEachKindIsTheGoldenOneWithTheConnectionBlock) {
  Activate();
  // These files carry items only, so the document table is empty.
  AddFile(L"a.sldprt", L"", L"I-1", Tree()->Data());
  AddFile(L"b.sldprt", L"", L"I-2", Tree()->Data());
  EXPECT_EQ(workspace_->Refresh(), S_OK);
  ASSERT_EQ(WaitForPosts(1), 1u) << "the empty document table sends nothing";
  // The connection block that LogIn set sits right after <Request>.
  EXPECT_EQ(Posts()[0].body,
            "<Request><Session><User>ann</User></Session><Method><Name>QueryCollectionWorkspace</Name><SelectFields>"
            "<ITEM.ITEM_KEY/><ITEM.REVISION/><ITEM.ITEM_NAME/><ITEM.STATUS/></SelectFields>"
            "<IN_OBJECT id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.ITEM_KEY\" value=\"I-1\"/><ATTR id=\"ITEM.REVISION\" "
            "value=\"1\"/></ATTRS></IN_OBJECT>"
            "<IN_OBJECT id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.ITEM_KEY\" value=\"I-2\"/><ATTR id=\"ITEM.REVISION\" "
            "value=\"1\"/></ATTRS></IN_OBJECT></Method></Request>");
  // The empty document request cleared the panel.
  EXPECT_FALSE(Panel().CallsOf(L"Refresh").empty());
}

TEST_F(RefreshTest, AnItemWithoutRevisionGetsAnEmptyAttrsAndAnEmptyTableNoRequest) {
  _variant_t table;
  const std::wstring cells[] = {L"A", L"1", L"B", L""};
  // Two rows, one of them with an empty revision.
  CDpOleVariant2Dim(&table.GetVARIANT(), cells, 2, 2, VT_BSTR);
  std::wstring request = CWorkspaceQuery::BuildWorkspaceQuery(L"ITEM", table);
  EXPECT_NE(request.find(L"<IN_OBJECT id=\"ITEM\"><ATTRS/></IN_OBJECT>"), std::wstring::npos) << WideToUtf8(request);
  EXPECT_NE(request.find(L"value=\"A\""), std::wstring::npos);
  // An empty table builds no request.
  EXPECT_EQ(CWorkspaceQuery::BuildWorkspaceQuery(L"DOC", _variant_t()), L"");
}

TEST_F(RefreshTest, TheServersNamesAndStatusesGoIntoTheTreeAndItIsRedrawnOncePerAnswer) {
  Activate();
  Build(Tree()->Data());
  const int before = Tree()->refreshes;
  // Refresh redraws once at once and then once for each answered request, which makes 3 after both
  // kinds.
  EXPECT_EQ(workspace_->Refresh(), S_OK);
  EXPECT_EQ(Tree()->refreshes, before + 1) << "Refresh redraws the tree at once";
  ASSERT_TRUE(PumpUntil([&] { return Tree()->refreshes == before + 3; }));
  const std::wstring xml = ModelXml(Tree()->Data());
  for (const wchar_t* value : {L"Bracket", L"Pin", L"Bracket drawing", L"Pin drawing", L"IN_WORK", L"WORKING"})
    EXPECT_NE(xml.find(value), std::wstring::npos) << WideToUtf8(value);
  // The slot keeps what the adapter wrote: without the marker each post has an adapter of its own.
  EXPECT_EQ(workspace_->RequestSlot(), 1);
}

TEST_F(RefreshTest, RepliesThatAreNotOkOrHaveNoRowsChangeNothingAndDrawNothing) {
  Activate();
  Build(Tree()->Data());
  const std::wstring xmlBefore = ModelXml(Tree()->Data());
  // One item row with a scripted name, used by the warning case.
  const std::string rows =
      "<xml xmlns:rs=\"urn:schemas-microsoft-com:rowset\" xmlns:z=\"#RowsetSchema\"><rs:data>"
      "<z:row ITEM.ITEM_KEY=\"I-1\" ITEM.REVISION=\"1\" ITEM.ITEM_NAME=\"Scripted\" ITEM.STATUS=\"S\"/></rs:data></xml>";
  // A failed method, a cut connection and an answer without rows leave the values alone and get
  // only Refresh's own redraw. A Warning response still carries rows, so it adds two redraws, one
  // for each answer.
  struct Case {
    const char* name;
    std::function<void()> script;
    bool changes;
  } cases[] = {
      {"failed", [&] { server_->Fail("QueryCollectionWorkspace", "E-1", "no"); }, false},
      {"cut", [&] { server_->CloseConnection("QueryCollectionWorkspace"); }, false},
      {"no rows", [&] { server_->AnswerResult("QueryCollectionWorkspace", "<xml><rs:data xmlns:rs=\"r\"/></xml>"); }, false},
      {"warning",
       [&] { server_->Answer("QueryCollectionWorkspace", pdmserver::MethodResponse("Warning", rows, "W-1", "careful")); },
       true},
  };
  for (const Case& c : cases) {
    c.script();
    const int before = Tree()->refreshes;
    const std::size_t posts = Posts().size();
    workspace_->Refresh();
    // Each Refresh sends two posts, one for items and one for documents.
    ASSERT_EQ(WaitForPosts(posts + 2), posts + 2) << c.name;
    // Pumps for 300 ms so late answers can still land before counting.
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(Tree()->refreshes, before + 1 + (c.changes ? 2 : 0)) << c.name;
    EXPECT_EQ(ModelXml(Tree()->Data()).find(L"Scripted") != std::wstring::npos, c.changes) << c.name;
    // Clears the scripts so the next case starts from the server's own behaviour.
    server_->ClearScripts();
  }
  (void)xmlBefore;
}

TEST_F(RefreshTest, TheKindComesFromTheFirstColumnsFirstLetter) {
  Activate();
  Build(Tree()->Data());
  // The row's first column decides its kind. DOC.* is a document and ITEM.* an item, and the X.*
  // row is expected to land as an item. A document key that names an item matches no document and
  // lands nowhere.
  struct Case {
    const char* row;
    const wchar_t* value;
    bool lands;  // the value reaches the data structure
  } cases[] = {
      {"<z:row DOC.DOC_KEY=\"D-1\" DOC.REVISION=\"A\" DOC.DOC_NAME=\"D-name\"/>", L"D-name", true},
      {"<z:row ITEM.ITEM_KEY=\"I-2\" ITEM.REVISION=\"1\" ITEM.ITEM_NAME=\"I-name\"/>", L"I-name", true},
      {"<z:row X.ITEM_KEY=\"I-1\" X.REVISION=\"1\" ITEM.ITEM_NAME=\"X-name\"/>", L"X-name", true},
      {"<z:row DOC.DOC_KEY=\"I-1\" DOC.REVISION=\"1\" DOC.DOC_NAME=\"wrong-kind\"/>", L"wrong-kind", false},
  };
  for (const Case& c : cases) {
    server_->AnswerResult("QueryCollectionWorkspace",
                          std::string("<xml xmlns:rs=\"urn:schemas-microsoft-com:rowset\" xmlns:z=\"#RowsetSchema\">"
                                      "<rs:data>") + c.row + "</rs:data></xml>");
    const int before = Tree()->refreshes;
    workspace_->Refresh();
    // 3 redraws: Refresh's own and one for each answered post.
    ASSERT_TRUE(PumpUntil([&] { return Tree()->refreshes == before + 3; })) << c.row;
    EXPECT_EQ(ModelXml(Tree()->Data()).find(c.value) != std::wstring::npos, c.lands) << c.row;
  }
}

TEST_F(RefreshTest, TwoRefreshesMakeOneAdapterWithTheMarkerAndFourWithout) {
  // With the marker, one adapter serves all four posts and stays held. Without it, each post gets
  // its own adapter, released once answered: 2 refreshes × 2 kinds = 4.
  for (bool marker : {true, false}) {
    if (marker) std::ofstream(dir_ / "Http63.txt") << "";
    else fs::remove(dir_ / "Http63.txt");
    if (page_) Deactivate();
    // A new workspace, because the marker is read only when the folder is set.
    workspace_ = CreateInstance<CPdmWorkspace>();
    workspace_->SetModuleFolder(Utf8ToWide(dir_.string()) + L"/");
    ASSERT_EQ(workspace_->AdapterMode63(), marker);
    Activate();
    Build(Tree()->Data());
    const int before = Tree()->refreshes;
    workspace_->Refresh();
    workspace_->Refresh();
    // 6 redraws = 2 × (1 at once + 2 answers).
    ASSERT_TRUE(PumpUntil([&] { return Tree()->refreshes == before + 6; })) << marker;
    EXPECT_EQ(workspace_->AdaptersCreated(), marker ? 1 : 4);
    EXPECT_EQ(workspace_->AdaptersHeld(), marker ? 1u : 0u) << "older adapters go once answered";
  }
}

TEST_F(RefreshTest, AConnectionComponentWhoseCallFailsEndsTheRefreshWithoutClearingThePanel) {
  Activate();
  Build(Tree()->Data());
  // Each connection-component call that Refresh makes is failed in turn.
  struct Case {
    const wchar_t* member;
  } cases[] = {{L"IsConnected"}, {L"ConnectInfo"}, {L"ConfigDetails"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.member));
    outside::StandinClass& connect = outside::Standin(outside::kConnectProgId);
    connect.Fail(c.member, E_FAIL);
    Panel().ClearCalls();
    EXPECT_EQ(workspace_->Refresh(), S_OK);
    // Refresh still answers S_OK but writes nothing to the panel, posts nothing and makes no
    // adapter.
    EXPECT_EQ(Panel().CallNames(), std::vector<std::wstring>{}) << "the panel keeps what it shows";
    PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(Posts().empty());
    EXPECT_EQ(workspace_->AdaptersCreated(), 0);
    // Reset removes the failure before the next case.
    connect.Reset();
  }
}

TEST_F(RefreshTest, TheServerIsTakenFromAConfigTableWithAnyLowerBounds) {
  Activate();
  AddFile(L"a.sldprt", L"", L"I-1", Tree()->Data());
  outside::StandinClass& connect = outside::Standin(outside::kConnectProgId);
  const std::wstring port = std::to_wstring(server_->Port());
  std::size_t expected = 0;
  // Config tables with varying lower bounds; the server row must be found in each one.
  for (LONG lower : testarrays::LowerBoundsFor(2)) {
    SCOPED_TRACE(lower);
    connect.SetResult(L"ConfigDetails",
                      testarrays::MakeTable(lower, lower, {{L"ServerName", L"127.0.0.1"}, {L"PortNumber", port}},
                                            VT_VARIANT));
    EXPECT_EQ(workspace_->Refresh(), S_OK);
    ++expected;
    EXPECT_EQ(WaitForPosts(expected), expected) << "the item request reaches the server";
  }
  connect.Reset();
}

// A port number beyond a 32-bit long names no port: it never wraps round to the server's real port.
TEST_F(RefreshTest, APortBeyondALongReachesNoServer) {
  Activate();
  AddFile(L"a.sldprt", L"", L"I-1", Tree()->Data());
  outside::StandinClass& connect = outside::Standin(outside::kConnectProgId);
  // The server's port plus 2^32; truncated to 32 bits it would equal the real port.
  const std::wstring wrapped = std::to_wstring(server_->Port() + (1LL << 32));
  connect.SetResult(L"ConfigDetails",
                    testarrays::MakeTable(0, 0, {{L"ServerName", L"127.0.0.1"}, {L"PortNumber", wrapped}}, VT_VARIANT));
  EXPECT_EQ(workspace_->Refresh(), S_OK);
  PumpUntil([] { return false; }, 300);
  // Nothing may reach the test server.
  EXPECT_TRUE(Posts().empty());
  connect.Reset();
}

// A connection component that names no port: the request goes to port 8080.
TEST_F(RefreshTest, WithoutAPortNumberRowThePostGoesToPort8080) {
  pdmserver::Options options;
  options.mode = pdmserver::Mode::Stateful;
  // A second server on the default port. The test is skipped when that port is in use.
  options.port = 8080;
  pdmserver::PdmServer onDefault(options);
  try {
    onDefault.Start();
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "port 8080 is taken on this machine";
  }
  Activate();
  AddFile(L"a.sldprt", L"", L"I-1", Tree()->Data());
  outside::StandinClass& connect = outside::Standin(outside::kConnectProgId);
  // A config table that holds only the server name.
  connect.SetResult(L"ConfigDetails", testarrays::MakeTable(0, 0, {{L"ServerName", L"127.0.0.1"}}, VT_VARIANT));
  EXPECT_EQ(workspace_->Refresh(), S_OK);
  auto posted = [&] {
    std::size_t n = 0;
    for (const pdmserver::ReceivedRequest& r : onDefault.Requests()) n += r.path == "/VIXServer/vix" ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(PumpUntil([&] { return posted() >= 1; }));
  EXPECT_TRUE(Posts().empty()) << "nothing reaches the port the component named before";
  connect.Reset();
}

// A row with fewer attributes than the first ends the answer: the rows before it are stored, the
// rest is not, and the tree is still redrawn once for the answer.
TEST_F(RefreshTest, AShortRowEndsTheAnswerAndTheRowsBeforeItStay) {
  Activate();
  Build(Tree()->Data());
  // The second row lacks ITEM.STATUS, so First is stored while Short and After are not.
  server_->AnswerResult("QueryCollectionWorkspace",
                        "<xml xmlns:rs=\"urn:schemas-microsoft-com:rowset\" xmlns:z=\"#RowsetSchema\"><rs:data>"
                        "<z:row ITEM.ITEM_KEY=\"I-1\" ITEM.REVISION=\"1\" ITEM.ITEM_NAME=\"First\" ITEM.STATUS=\"S1\"/>"
                        "<z:row ITEM.ITEM_KEY=\"I-2\" ITEM.REVISION=\"1\" ITEM.ITEM_NAME=\"Short\"/>"
                        "<z:row ITEM.ITEM_KEY=\"I-2\" ITEM.REVISION=\"1\" ITEM.ITEM_NAME=\"After\" ITEM.STATUS=\"S3\"/>"
                        "</rs:data></xml>");
  const int before = Tree()->refreshes;
  EXPECT_EQ(workspace_->Refresh(), S_OK);
  // Still 3 redraws.
  ASSERT_TRUE(PumpUntil([&] { return Tree()->refreshes == before + 3; }));
  const std::wstring xml = ModelXml(Tree()->Data());
  EXPECT_NE(xml.find(L"First"), std::wstring::npos);
  EXPECT_EQ(xml.find(L"Short"), std::wstring::npos);
  EXPECT_EQ(xml.find(L"After"), std::wstring::npos);
}

TEST_F(RefreshTest, NotConnectedClearsThePanelAndPostsNothing) {
  // No open session.
  LogIn(false);
  Activate();
  Build(Tree()->Data());
  Panel().ClearCalls();
  EXPECT_EQ(workspace_->Refresh(), S_OK);
  // The panel is cleared twice, each time with ParentKeys, ParentValues and Refresh. No post is
  // sent and no adapter is made.
  EXPECT_EQ(Panel().CallNames(), (std::vector<std::wstring>{L"ParentKeys", L"ParentValues", L"Refresh", L"ParentKeys",
                                                            L"ParentValues", L"Refresh"}));
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(workspace_->AdaptersCreated(), 0);
}

TEST_F(RefreshTest, AnAnswerArrivingAfterTheWindowWasMadeAgainReachesOnlyTheNewTree) {
  Activate();
  Build(Tree()->Data());
  RecordingTree* first = Tree();
  // Keeps the first tree alive after its window is gone.
  ComPtr<IUnknown> keepFirst(static_cast<IPdmTree*>(first));
  // The answers are held back 300 ms so they arrive after the window has been made again.
  server_->Delay("QueryCollectionWorkspace", 300);
  workspace_->Refresh();
  const int firstCount = first->refreshes;
  Deactivate();
  Activate();
  RecordingTree* second = Tree();
  ASSERT_NE(first, second);
  // The two delayed answers redraw the new tree twice. The first tree keeps its count and gains no
  // document names.
  ASSERT_TRUE(PumpUntil([&] { return second->refreshes == 2; }));
  EXPECT_EQ(first->refreshes, firstCount);
  EXPECT_EQ(ModelXml(first->Data()).find(L"Bracket drawing"), std::wstring::npos);
}

}  // namespace

// ---- opening through the hub ----------------------------------------------------------------------

namespace {

class HubActionTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    // The add-in file installed below maps the calling app and version to SOLID.
    WorkspaceTest::SetUp();
    // The hub installed where the control looks for its modules.
    ASSERT_EQ(hubtest::InstallHub(
                  dir_, "Hubrelay_Addin_SolidCAD2024.xml",
                  "<HubrelayAddin><MAP CallingApp=\"SolidCAD\" CallingAppVersion=\"2024\">SOLID</MAP></HubrelayAddin>", hub_,
                  &hubCookie_),
              S_OK);
    // Both hub ProgIDs point at the hub's class.
    for (const wchar_t* progId : {kProgIdHubrelayApp, kProgIdHubrelayApp1})
      RegSetString(HKEY_CLASSES_ROOT, std::wstring(progId) + L"\\CLSID", L"", GuidToString(CLSID_HubrelayApp));
    // Every extension is reported as coming from SOLID.
    hubrelay::CHubrelayApp::SetOriginatingAppForExtension([](const std::wstring&) { return std::wstring(L"SOLID"); });
    // The hub's HalvoQuery finds file F-1 on the server.
    server_->AnswerResult("HalvoQuery",
                          "<xml xmlns:rs=\"urn:schemas-microsoft-com:rowset\" xmlns:z=\"#RowsetSchema\"><rs:data>"
                          "<z:row FILE.FILE_ID=\"F-1\" FILE.FILE_NAME=\"a.sldprt\" FILE.ORIGINATING_APP=\"PDM\"/>"
                          "</rs:data></xml>");
  }
  void TearDown() override {
    // Undoes the SetUp steps before the workspace fixture tears down.
    hubrelay::CHubrelayApp::SetOriginatingAppForExtension(nullptr);
    CoRevokeClassObject(hubCookie_);
    for (const wchar_t* progId : {kProgIdHubrelayApp, kProgIdHubrelayApp1})
      RegDeleteTree(HKEY_CLASSES_ROOT, progId);
    hub_ = nullptr;
    hubrelay::CAddinModules::Reload(L"");
    WorkspaceTest::TearDown();
  }
  // Reads a file from the module folder as raw bytes; the result is empty when the file does not
  // exist.
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // A panel selection of file F-1 at version 1.
  void SelectFile() {
    ComPtr<outside::StandinObject> panel = PanelObject();
    panel->SetProperty(L"SelectedObject", _variant_t(L"FILE"));
    panel->SetProperty(L"SelectedValues", outside::MakeList({L"F-1", L"1"}, VT_VARIANT));
  }

  ComPtr<hubrelay::CHubrelayApp> hub_;
  DWORD hubCookie_ = 0;
};

TEST_F(HubActionTest, AnEditWritesEveryFileOfTheTreeThenTheHubOpensTheFileForEdit) {
  Activate();
  AddFile(L"a.sldprt", L"D-1", L"", Tree()->Data(), L"F-1", L"1");
  AddFile(L"b.sldprt", L"D-2", L"", Tree()->Data(), L"F-2", L"1");
  AddFile(L"c.sldprt", L"D-3", L"", Tree()->Data(), L"F-3", L"4");
  SelectFile();
  outside::StartRecorder starts;
  EXPECT_EQ(outside::FirePropertyPanelEvent(3, _variant_t(L"EditFileInIntegrationWX")), 1);
  // One line for each file of the tree: id, tab, version, CRLF.
  EXPECT_EQ(Read("Wrenlox_SkipFileList.txt"), "F-1\t1\r\nF-2\t1\r\nF-3\t4\r\n");
  // The hub's open request, where edit is ACTION=2.
  EXPECT_EQ(Read("IntegOpen.txt"), "OBJECT=FILE\nKEY=F-1\nREV=1\nORIGINATING_APP=SOLID\nACTION=2\n");
  EXPECT_EQ(starts.StartsOf(L"RunCAD.exe").size(), 1u);
  std::vector<pdmserver::ReceivedRequest> posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  // The only post is the hub's own query; the workspace sends none of its own.
  EXPECT_EQ(posts[0].methodNames, std::vector<std::string>{"HalvoQuery"});
}

// A file id or version beyond plain ASCII is listed as UTF-8, the form in which the hub reads the list.
TEST_F(HubActionTest, AFileIdBeyondAsciiIsListedAsUtf8) {
  Activate();
  AddFile(L"a.sldprt", L"D-1", L"", Tree()->Data(), L"F-1", L"1");
  AddFile(L"b.sldprt", L"D-2", L"", Tree()->Data(), L"F-\u00c4\u20ac", L"\u00df");
  SelectFile();
  outside::StartRecorder starts;
  EXPECT_EQ(outside::FirePropertyPanelEvent(3, _variant_t(L"ViewFileInIntegrationWX")), 1);
  // The expected bytes are the UTF-8 forms of the wide id and version.
  EXPECT_EQ(Read("Wrenlox_SkipFileList.txt"), "F-1\t1\r\nF-\xC3\x84\xE2\x82\xAC\t\xC3\x9F\r\n");
}

// An edit command with nothing selected on the panel's list opens the panel's parent object, and only
// while the list index is 1; with any other index nothing is written and nothing opened.
TEST_F(HubActionTest, AnEditWithNothingSelectedOpensTheParentOnlyFromListIndexOne) {
  Activate();
  AddFile(L"a.sldprt", L"D-1", L"", Tree()->Data(), L"F-1", L"1");
  ComPtr<outside::StandinObject> panel = PanelObject();
  panel->SetProperty(L"SelectedObject", _variant_t(L"FILE"));
  panel->SetProperty(L"ParentKeys", outside::MakeList({L"FILE.FILE_ID", L"FILE.VERSION"}));
  panel->SetProperty(L"ParentValues", outside::MakeList({L"F-1", L"1"}));
  // Indexes 0 and 2 must open nothing and index 1 opens the parent. Both files are removed before
  // each pass.
  for (SHORT index : {0, 2, 1}) {
    SCOPED_TRACE(index);
    std::filesystem::remove(dir_ / "IntegOpen.txt");
    std::filesystem::remove(dir_ / "Wrenlox_SkipFileList.txt");
    panel->SetProperty(L"ListIndex", _variant_t(index));
    outside::StartRecorder starts;
    EXPECT_EQ(outside::FirePropertyPanelEvent(3, _variant_t(L"EditFileInIntegrationWX")), 1);
    if (index != 1) {
      EXPECT_FALSE(std::filesystem::exists(dir_ / "Wrenlox_SkipFileList.txt"));
      EXPECT_FALSE(std::filesystem::exists(dir_ / "IntegOpen.txt"));
      EXPECT_TRUE(starts.StartsOf(L"RunCAD.exe").empty());
      continue;
    }
    EXPECT_EQ(Read("Wrenlox_SkipFileList.txt"), "F-1\t1\r\n");
    EXPECT_EQ(Read("IntegOpen.txt"), "OBJECT=FILE\nKEY=F-1\nREV=1\nORIGINATING_APP=SOLID\nACTION=2\n");
    EXPECT_EQ(starts.StartsOf(L"RunCAD.exe").size(), 1u);
  }
}

TEST_F(HubActionTest, TheKeyAndRevisionAreThePanelsFirstTwoValuesWhateverTheirLowerBound) {
  Activate();
  AddFile(L"a.sldprt", L"D-1", L"", Tree()->Data(), L"F-1", L"1");
  ComPtr<outside::StandinObject> panel = PanelObject();
  panel->SetProperty(L"SelectedObject", _variant_t(L"FILE"));
  for (LONG lower : testarrays::LowerBoundsFor(2)) {
    SCOPED_TRACE(lower);
    std::filesystem::remove(dir_ / "IntegOpen.txt");
    // The same two values at every lower bound.
    panel->SetProperty(L"SelectedValues", testarrays::MakeList(lower, {L"F-1", L"1"}, VT_VARIANT));
    outside::StartRecorder starts;
    outside::FirePropertyPanelEvent(3, _variant_t(L"ViewFileInIntegrationWX"));
    // View is ACTION=1.
    EXPECT_EQ(Read("IntegOpen.txt"), "OBJECT=FILE\nKEY=F-1\nREV=1\nORIGINATING_APP=SOLID\nACTION=1\n");
  }
}

// Once the window is gone there is no tree to list the files of: the open stops before the list is
// written or the hub is asked.
TEST_F(HubActionTest, WithoutATreeNothingIsListedOrOpened) {
  Activate();
  AddFile(L"a.sldprt", L"D-1", L"", Tree()->Data(), L"F-1", L"1");
  Deactivate();
  outside::StartRecorder starts;
  // The E_POINTER from the missing tree is the result.
  EXPECT_EQ(workspace_->InvokeHubAction(L"FILE", _variant_t(), outside::MakeList({L"F-1", L"1"}), true), E_POINTER);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Wrenlox_SkipFileList.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "IntegOpen.txt"));
  EXPECT_TRUE(starts.StartsOf(L"RunCAD.exe").empty());
  EXPECT_TRUE(Posts().empty());
}

TEST_F(HubActionTest, AListHeldOpenStaysAsItIsAndTheHubIsStillCalled) {
  Activate();
  AddFile(L"a.sldprt", L"D-1", L"", Tree()->Data(), L"F-1", L"1");
  SelectFile();
  const std::wstring list = workspace_->ModuleFolder() + kSkipFileListName;
  // A list with other content, held open with read sharing only so it cannot be deleted.
  ASSERT_TRUE(WriteFileBytes(list, "held\r\n"));
  File held;
  ASSERT_TRUE(held.Open(list, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  outside::StartRecorder starts;
  outside::FirePropertyPanelEvent(3, _variant_t(L"ViewFileInIntegrationWX"));
  // The list keeps its old content.
  EXPECT_EQ(Read("Wrenlox_SkipFileList.txt"), "held\r\n");
  EXPECT_EQ(Read("IntegOpen.txt"), "OBJECT=FILE\nKEY=F-1\nREV=1\nORIGINATING_APP=SOLID\nACTION=1\n");
  EXPECT_EQ(starts.StartsOf(L"RunCAD.exe").size(), 1u);
}

}  // namespace
