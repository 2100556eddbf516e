/*
 * Hosts the tree control and the property panel as the two children of the workspace window,
 * passes the tree's events on to the workspace's clients, and turns the panel's command strings
 * into attribute dialogs or hub opens. WM_CREATE builds both children, binds and configures the
 * panel, makes a new CWorkspaceQuery for the tree and connects the tree sink. WM_DESTROY
 * disconnects the sinks and drops the controls and the query object, while the panel host's own
 * WM_DESTROY closes and unbinds the panel. A tree selection stores the seven strings of
 * GetObjectInfo in m_selected, and later tab changes read these as parent keys and values.
 * Handlers and members catch the _com_error their panel and tree calls raise and turn it into an
 * HRESULT, a message box, or nothing.
 */
#include "Controls/Benchview/PdmWorkspace.h"

#include <cstdlib>

#include "Controls/Common/ControlServer.h"
#include "Interfaces/Controls.h"
#include "Interfaces/LinkweaveTree.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/ControlHost.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/File.h"
#include "Platform/Xml/NodeDispatch.h"
#include "Shared/ClientWrappers.h"

namespace {

// An empty _bstr_t gives an empty string, so a null BSTR is not read as a wchar_t pointer.
std::wstring Text(const _bstr_t& b) { return b.length() ? std::wstring(static_cast<const wchar_t*>(b)) : std::wstring(); }

// Creates a component by its ProgID for IDispatch, in any server context.
HRESULT CreateByProgId(const wchar_t* progId, ComPtr<IDispatch>& out) {
  CLSID clsid;
  // A ProgID that is not registered fails here and the HRESULT is returned unchanged. Callers such
  // as InvokeHubAction then stop before they write anything.
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, out.put());
}

// Gives a null pointer when object is null or does not offer T, so callers test the result rather
// than an HRESULT.
template <class T>
ComPtr<T> Query(IUnknown* object) {
  ComPtr<T> out;
  if (object) object->QueryInterface(IidOf<T>(), reinterpret_cast<void**>(out.put()));
  return out;
}

// The data structure of a tree control; raises E_POINTER when there is none.
ComPtr<IDependencyGen1> DataStructureOf(IUnknown* treeControl) {
  ComPtr<IPdmTree> tree = Query<IPdmTree>(treeControl);
  if (!tree) _com_issue_error(E_POINTER);
  ComPtr<IDependencyGen1> data;
  HRESULT hr = tree->GetDataStructure(data.put());
  // A tree that answers but hands back no data structure counts as no tree. InvokeHubAction
  // returns the raised E_POINTER as its result.
  if (FAILED(hr) || !data) _com_issue_error(E_POINTER);
  return data;
}

// A VARIANT argument of an event as a long, a string.
LONG AsLong(const VARIANT& v) {
  _variant_t copy;
  // Converts into a fresh copy, so the event's own VARIANT is left as it was. A value that cannot
  // be converted gives 0.
  if (FAILED(VariantChangeType(&copy.GetVARIANT(), &v, 0, VT_I4))) return 0;
  return copy.lVal;
}
_bstr_t AsText(const VARIANT& v) {
  _variant_t copy;
  // A value that cannot become a string gives an empty _bstr_t, whose GetBSTR is null.
  if (FAILED(VariantChangeType(&copy.GetVARIANT(), &v, 0, VT_BSTR))) return _bstr_t();
  return _bstr_t(copy.bstrVal);
}

// Maps a substring of a panel command to ExecutePanelAction's command number.
struct PanelCommand {
  const wchar_t* text;
  int number;  // -1: the tab changed
};
// Order matters here. OnPanelAction takes the first entry whose text occurs anywhere in the
// command, so "[TabClick]UpdateAttributesWX" counts as a tab change. Entry 0 reaches
// ExecutePanelAction, whose switch does nothing for it.
constexpr PanelCommand kPanelCommands[] = {
    {L"TabClick", -1},
    {L"explorerViewFileWX", 0},
    {L"UpdateAttributesWX", 1},
    {L"DisplayAttributesWX", 2},
    {L"EditFileInIntegrationWX", 3},
    {L"ViewFileInIntegrationWX", 4},
};

}  // namespace

// ---- CWorkspaceSink -------------------------------------------------------------------------------

CWorkspaceSink::CWorkspaceSink(const IID& outgoing, const DispatchTable* events)
    : m_sink(CreateInstance<EventSink>(outgoing, events)) {}

// Destruction disconnects, so resetting the unique_ptr that holds a sink is enough to stop its
// events.
CWorkspaceSink::~CWorkspaceSink() { Disconnect(); }

// Fails with E_POINTER when the event sink could not be made or there is no source. m_connected
// follows the result of the last Connect.
HRESULT CWorkspaceSink::Connect(IUnknown* source) {
  if (!m_sink || !source) return E_POINTER;
  HRESULT hr = m_sink->Connect(source);
  m_connected = SUCCEEDED(hr);
  return hr;
}

// A second call does nothing more than clear the flag again.
void CWorkspaceSink::Disconnect() {
  if (m_connected && m_sink) m_sink->Disconnect();
  m_connected = false;
}

// ---- CPdmWorkspace: object and lifecycle ------------------------------------------------------------

CPdmWorkspace::CPdmWorkspace() {
  // The outgoing interface through which FireTreeEvent reaches the workspace's clients.
  AddConnectionPoint(DIID__IPdmWorkspaceEvents);
  // The address of a function in this library locates the library's folder. The tab definition,
  // the marker file and the skip-file list are looked up there.
  SetModuleFolder(controls::ModuleFolderOf(reinterpret_cast<const void*>(&CreateByProgId)));
}

void CPdmWorkspace::SetModuleFolder(const std::wstring& folder) {
  m_moduleFolder = folder;
  // Names are appended directly to the folder, so the folder must end with its separator.
  m_tabDefinitionPath = m_moduleFolder + L"TabsDefinition.xml";
  // The marker is checked only here. Creating or deleting Http63.txt later does not change the
  // adapter mode, and an empty folder never selects it.
  m_http63 = !m_moduleFolder.empty() && PathFileExists(m_moduleFolder + L"Http63.txt");
}

CPdmWorkspace::~CPdmWorkspace() {
  DestroyControlWindow();
  // The sinks hold their sources: let go of every connection first.
  m_panelSink.reset();
  m_panelEvents = nullptr;
  m_treeSink.reset();
  m_post63Sink.reset();
  m_olderAdapters.clear();
  m_post63.Bind(nullptr);
  m_post.Bind(nullptr);
  m_query.reset();
  m_treeControl = nullptr;
  m_panelControl = nullptr;
}

// ---- IPdmWorkspace --------------------------------------------------------------------------------

HRESULT CPdmWorkspace::SetConnectionInfo(BSTR vendorId, BSTR callingApp, BSTR callingAppVersion) {
  // The triple is stored before the panel is asked, so it is kept even when the refresh fails.
  m_connection = {BstrToWstring(vendorId), BstrToWstring(callingApp), BstrToWstring(callingAppVersion)};
  return RefreshPanelConnection();
}

HRESULT CPdmWorkspace::RefreshPanelConnection() {
  // Before the window exists, or after the panel has been closed, there is nothing to refresh and
  // the call succeeds.
  if (!PanelBound()) return S_OK;
  try {
    m_panel.RefreshConnection();
  } catch (const _com_error& e) {
    // The panel's failure comes back as the member's result; nothing is thrown through the interface.
    return FailWithError(e, L"The property panel could not refresh its connection.", kProgIdPdmWorkspace,
                         IPdmWorkspace::kIid);
  }
  return S_OK;
}

// Hands out an added reference, or null while no window exists. E_INVALIDARG comes only for a null
// out pointer.
HRESULT CPdmWorkspace::GetTreeCtrl(IUnknown** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (m_treeControl) {
    *out = m_treeControl.get();
    (*out)->AddRef();
  }
  return S_OK;
}

HRESULT CPdmWorkspace::GetTabsCtrl(IUnknown** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (m_panelControl) {
    *out = m_panelControl.get();
    (*out)->AddRef();
  }
  return S_OK;
}

HRESULT CPdmWorkspace::put_PreviewPicture(IDispatch* newVal) {
  // Anything that does not offer IPictureDisp, null included, clears the stored preview.
  m_preview = Query<IPictureDisp>(newVal);
  return S_OK;
}

// Accepted and ignored: nothing is stored and nothing is shown.
HRESULT CPdmWorkspace::SetError(LONG, BSTR, BSTR) { return S_OK; }

HRESULT CPdmWorkspace::Disconnect() { return RefreshPanelConnection(); }

// Connect and Disconnect do the same thing: each refreshes the panel's connection once.
HRESULT CPdmWorkspace::Connect() { return Disconnect(); }

// ---- Windows --------------------------------------------------------------------------------------

LRESULT CPdmWorkspace::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      // The children are created on WM_CREATE, so the controls exist only while the window does.
      OnInitDialog(hwnd);
      return 0;
    case WM_SIZE:
      // The new client width and height, taken from LPARAM.
      OnSize(LoWord(lParam), HiWord(lParam));
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

void CPdmWorkspace::OnInitDialog(HWND hwnd) {
  // Registers the ATL host window class before any child of that class is created. This is skipped
  // for a null parent.
  if (hwnd != 0) AtlAxWinInit();
  m_treeControl = CreateHostedControl(hwnd, kProgIdPdmTree, false);
  m_panelControl = CreateHostedControl(hwnd, kPropertyPanelProgId, true);
  if (m_panelControl) ConfigurePanel();
  if (m_treeControl) {
    // Each window gets a new query object for its own tree. m_query is the object that adapter
    // replies are handed to.
    m_query = std::make_shared<CWorkspaceQuery>(m_treeControl.get());
    m_everInitialised = true;
    // The tree sink connects last, after the panel is set up and the query object exists, so the
    // first selection can already reach the panel.
    ConnectTreeSink();
  }
}

ComPtr<IUnknown> CPdmWorkspace::CreateHostedControl(HWND parent, const wchar_t* progId, bool panel) {
  ComPtr<IUnknown> control;
  if (!panel) {
    // The tree's host window gets the ProgID as its window text, and the ATL host class creates
    // the control from it. The control is then fetched back through the child's id.
    CreateWindowEx(0, kAxWinClassName, progId, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, kWorkspaceTreeId, nullptr,
                   nullptr);
    HWND child = GetDlgItem(parent, kWorkspaceTreeId);
    if (child != 0) AtlAxGetControl(child, control.put());
    return control;
  }
  // The panel's host starts empty. Its control is created and attached by hand so that InitNew
  // reaches it first.
  m_panelHost = CreateWindowEx(0, kAxWinClassName, L"", WS_CHILD | WS_VISIBLE | WS_BORDER, 0, 0, 0, 0, parent,
                               kWorkspacePanelId, nullptr, nullptr);
  if (m_panelHost == 0) return control;
  // Subclassed so that the host's WM_DESTROY closes and unbinds the panel before default handling.
  // The lambda reads m_panelHostProc at call time, after the assignment has finished.
  m_panelHostProc = SubclassWindow(m_panelHost, [this](HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_DESTROY) OnPanelHostDestroyed();
    return CallWindowProc(m_panelHostProc, h, m, w, l);
  });
  CLSID clsid;
  ComPtr<IUnknown> object;
  // If the lookup or the creation fails, the empty host window stays and null is returned, so
  // ConfigurePanel is skipped.
  if (FAILED(CLSIDFromProgID(progId, &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<IUnknown>(), reinterpret_cast<void**>(object.put()))))
    return control;
  // A new panel, not one read from a stream: it is told so before anything else reaches it.
  if (ComPtr<IPersistStreamInit> persist = Query<IPersistStreamInit>(object.get())) persist->InitNew();
  ComPtr<IUnknown> hostUnknown;
  ComPtr<IAxWinHostWindow> host;
  // control is set only when attaching succeeds. Otherwise the new object is released when object
  // goes out of scope.
  if (SUCCEEDED(AtlAxGetHost(m_panelHost, hostUnknown.put())) && (host = Query<IAxWinHostWindow>(hostUnknown.get())) &&
      SUCCEEDED(host->AttachControl(object.get(), m_panelHost)))
    control = object;
  return control;
}

void CPdmWorkspace::ConfigurePanel() {
  // Binding makes PanelBound true for every later panel call.
  ComPtr<IDispatch> panel = Query<IDispatch>(m_panelControl.get());
  m_panel.Bind(panel.get());
  try {
    Xml::Document doc;
    Xml::Node tabs;
    // A missing or unreadable file, or one without a TABS node, leaves tabs empty. The empty node
    // is still converted and offered to the panel.
    if (doc.load(m_tabDefinitionPath)) tabs = doc.selectSingleNode(L"//SPACE/COMPONENTS/PROPERTYPANEL/TABS");
    ComPtr<IDispatch> configuration = Xml::NodeAsDispatch(tabs);
    m_panel.clsConfiguration(configuration.get());
  } catch (const _com_error&) {
    // A panel that refuses its configuration (or a tab definition that cannot be read) is not
    // reported: the rest of the panel's set-up and its events go on, and the children stay.
  }
  try {
    // A call that throws skips the rest of this block, but not the event connection below.
    m_panel.cacheFilePrefix(_bstr_t(L""));
    m_panel.Load(0);
    m_panel.ParentType(_bstr_t(L"DOC"));
  } catch (const _com_error&) {
  }
  try {
    // A panel without an events object leaves the sink below unconnected.
    m_panelEvents = m_panel.objEvents();
  } catch (const _com_error&) {
    m_panelEvents = nullptr;
  }
  // The sink is made even when there is no source; PanelSinkConnected reports whether it
  // connected.
  m_panelSink = std::make_unique<CWorkspaceSink>(kPanelEventsIid, nullptr);
  // Events 1 and 2 are accepted and ignored; only event 3 carries commands.
  m_panelSink->Sink().On(1, [](std::span<VARIANT>) { return S_OK; });
  m_panelSink->Sink().On(2, [](std::span<VARIANT>) { return S_OK; });
  m_panelSink->Sink().On(3, [this](std::span<VARIANT> args) {
    if (!args.empty()) {
      // A BSTR argument is used as it is; anything else goes through AsText. A value that cannot
      // be converted gives a null BSTR, which OnPanelAction ignores.
      _bstr_t command = args[0].vt == VT_BSTR ? _bstr_t(args[0].bstrVal) : AsText(args[0]);
      OnPanelAction(command.GetBSTR());
    }
    return S_OK;
  });
  if (m_panelEvents) m_panelSink->Connect(m_panelEvents.get());
}

void CPdmWorkspace::ConnectTreeSink() {
  m_treeSink = std::make_unique<CWorkspaceSink>(DIID__IPdmTreeEvents, &kPdmTreeEventsTable);
  // One handler per DISPID in the closed range. Each handler captures its own id, so the event is
  // forwarded under the same number.
  for (DISPID id = DISPID_PDMTREE_COMPONENTSELECTED; id <= DISPID_PDMTREE_SYNCMULTIPLEHEADER; ++id) {
    m_treeSink->Sink().On(id, [this, id](std::span<VARIANT> args) {
      try {
        FireTreeEvent(id, args);
        // The client hears the selection first. Only then is the panel updated, using the item
        // handle in the first argument.
        if (id == DISPID_PDMTREE_COMPONENTSELECTED && !args.empty()) ShowObjectInPanel(AsLong(args[0]));
      } catch (...) {
        // The tree hears S_OK whatever happens here.
      }
      return S_OK;
    });
  }
  m_treeSink->Connect(m_treeControl.get());
}

void CPdmWorkspace::OnSize(int cx, int cy) {
  // No layout is done before the window exists.
  if (m_hWnd == 0) return;
  // The tree takes the top m_split of the height, truncated. The panel starts where the tree ends
  // and takes the rest minus one pixel. For cy 300 the tree is 120 and the panel int(180 - 1) =
  // 179. For cy 101 they are int(40.4) = 40 and int(59.6) = 59.
  const int treeHeight = static_cast<int>(cy * m_split);
  if (HWND tree = GetDlgItem(m_hWnd, kWorkspaceTreeId)) MoveWindow(tree, 0, 0, cx, treeHeight, TRUE);
  if (HWND panel = GetDlgItem(m_hWnd, kWorkspacePanelId))
    MoveWindow(panel, 0, treeHeight, cx, static_cast<int>((1 - m_split) * cy - 1), TRUE);
}

void CPdmWorkspace::OnDestroy() {
  // The tree sink holds its source, so it disconnects before the tree is released.
  if (m_treeSink && m_treeControl) m_treeSink->Disconnect();
  m_treeSink.reset();
  m_treeControl = nullptr;
  m_panelControl = nullptr;
  // The panel's events and the answers on their way stop with the window.
  if (m_panelSink) m_panelSink->Disconnect();
  // With no query object, replies that arrive while the window is gone are dropped.
  m_query.reset();
}

void CPdmWorkspace::OnPanelHostDestroyed() {
  if (PanelBound()) {
    try {
      // A failing CloseMe is ignored. The panel is unbound either way, so later members see no
      // panel.
      m_panel.CloseMe();
    } catch (const _com_error&) {
    }
    m_panel.Bind(nullptr);
  }
  m_panelHost = 0;
}

// ---- Events and actions ---------------------------------------------------------------------------

void CPdmWorkspace::FireTreeEvent(DISPID id, std::span<VARIANT> args) {
  // VariantCopyInd turns by-reference arguments into plain values for the clients and leaves the
  // tree's own VARIANTs untouched.
  std::vector<VARIANT> copies(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    VariantInit(&copies[i]);
    VariantCopyInd(&copies[i], &args[i]);
  }
  // Only the third argument of SETHASITEM is rewritten. A VT_BOOL true arrives as the VT_I2 value
  // -1; other types go through AsLong and are truncated to 16 bits.
  if (id == DISPID_PDMTREE_SETHASITEM && copies.size() > 2) {
    // The flag travels as a 2-byte integer holding the VARIANT_BOOL value.
    const SHORT flag = copies[2].vt == VT_BOOL ? copies[2].boolVal : static_cast<SHORT>(AsLong(copies[2]));
    VariantClear(&copies[2]);
    copies[2].vt = VT_I2;
    copies[2].iVal = flag;
  }
  FireEvent(DIID__IPdmWorkspaceEvents, id, std::span<const VARIANT>(copies));
  // The copies are cleared after firing, so a client must copy any argument it wants to keep.
  for (VARIANT& v : copies) VariantClear(&v);
}

void CPdmWorkspace::ShowObjectInPanel(LONG hTreeItem) {
  try {
    // Returns quietly once the window has released its tree, for example when a client closed the
    // window inside the selection event.
    ComPtr<IPdmTree> tree = Query<IPdmTree>(m_treeControl.get());
    if (!tree) return;
    // GetObjectInfo allocates seven strings; each is copied into m_selected and then freed. With
    // {F-1, 1, D-1, A, I-1, B, DOC}, slots 0–1 hold the file, 2–3 the document, 4–5 the item and 6
    // the object type, as SetTabsInputValues reads them.
    BSTR outs[7] = {};
    VARIANT_BOOL done = VARIANT_FALSE;
    HRESULT hr = tree->GetObjectInfo(hTreeItem, &outs[0], &outs[1], &outs[2], &outs[3], &outs[4], &outs[5],
                                     &outs[6], &done);
    if (FAILED(hr)) _com_issue_error(hr);
    for (int i = 0; i < 7; ++i) {
      m_selected[static_cast<std::size_t>(i)] = BstrToWstring(outs[i]);
      SysFreeString(outs[i]);
    }
    // m_selected is updated even when no panel is bound.
    if (!PanelBound()) return;
    const SHORT index = m_panel.ListIndex();
    const std::wstring queryType = Text(m_panel.QueryObjectType());
    // A type that differs from the panel's current query type first clears the parent keys and
    // values, so the keys of the earlier type are not carried over.
    if (m_selected[6] != queryType) {
      m_panel.ParentKeys(_variant_t());
      m_panel.ParentValues(_variant_t());
    }
    m_panel.cacheFilePrefix(_bstr_t(L""));
    m_panel.ParentType(_bstr_t(m_selected[6].c_str()));
    // Reselects the page that was showing, using the list index read before the type changed.
    m_panel.SelectPageFromList(index);
  } catch (...) {
    // A tree or panel call that fails leaves the panel as far as it got.
  }
}

void CPdmWorkspace::OnPanelAction(BSTR command) {
  // A null command, which is what a value AsText could not convert becomes, does nothing.
  if (command == nullptr) return;
  const std::wstring text = BstrToWstring(command);
  for (const PanelCommand& c : kPanelCommands) {
    // Substring match where the first table entry wins. Text that matches no entry does nothing.
    if (text.find(c.text) == std::wstring::npos) continue;
    if (c.number < 0) OnTabClick();
    else ExecutePanelAction(c.number);
    return;
  }
}

void CPdmWorkspace::OnTabClick() {
  if (!PanelBound()) return;
  std::wstring type;
  try {
    type = Text(m_panel.QueryObjectType());
  } catch (...) {
    // A panel that cannot tell its page's type is left as it is; nothing is shown.
    return;
  }
  SetTabsInputValues(type);
}

void CPdmWorkspace::SetTabsInputValues(const std::wstring& objectType) {
  if (!PanelBound()) return;
  try {
    struct Kind {
      const wchar_t* type;
      const wchar_t* keyField;
      const wchar_t* revField;
      std::size_t id;
    };
    // id is the first of the two m_selected slots that are read as key and revision: FILE uses
    // 0–1, DOC 2–3 and ITEM 4–5. With the selection {F-1, 1, D-1, A, I-1, B, DOC}, a DOC tab gets
    // DOC.DOC_KEY=D-1 and DOC.REVISION=A.
    static constexpr Kind kKinds[] = {
        {L"ITEM", L"ITEM.ITEM_KEY", L"ITEM.REVISION", 4},
        {L"DOC", L"DOC.DOC_KEY", L"DOC.REVISION", 2},
        {L"FILE", L"FILE.FILE_ID", L"FILE.VERSION", 0},
    };
    for (const Kind& kind : kKinds) {
      if (objectType != kind.type) continue;
      const std::wstring keys[2] = {kind.keyField, kind.revField};
      const std::wstring values[2] = {m_selected[kind.id], m_selected[kind.id + 1]};
      m_panel.ParentKeys(keys, 2);
      m_panel.ParentValues(values, 2);
      return;
    }
    // Any other type, THUMBNAILS included, gets empty parent keys and then empty values.
    m_panel.ParentKeys(_variant_t());
    m_panel.ParentValues(_variant_t());
    if (objectType == L"THUMBNAILS") {
      // Only an active page that offers IPdmPicture gets the preview. A null stored preview is
      // passed on as null.
      ComPtr<IDispatch> active = m_panel.ActiveControl();
      if (ComPtr<IPdmPicture> picture = Query<IPdmPicture>(active.get())) {
        ComPtr<IDispatch> preview = Query<IDispatch>(m_preview.get());
        HRESULT hr = picture->put_PreviewPicture(preview.get());
        // A refused picture is raised, so the catch below shows its box.
        if (FAILED(hr)) _com_issue_error(hr);
      }
    }
  } catch (...) {
    MessageBox(0, L"catch(...)", L"CPdmWorkspace::SetTabsInputValues", MB_OK);
  }
}

void CPdmWorkspace::ExecutePanelAction(int command) {
  if (!PanelBound()) return;
  try {
    // Reads the panel's list selection. An empty value list falls back to the parent object only
    // when the list index is 1.
    const std::wstring type = Text(m_panel.SelectedObject());
    _variant_t keys = m_panel.SelectedKeys();
    _variant_t values = m_panel.SelectedValues();
    const SHORT index = m_panel.ListIndex();
    if (values.vt == VT_EMPTY) {
      if (index != 1) return;
      keys = m_panel.ParentKeys();
      values = m_panel.ParentValues();
      if (values.vt == VT_EMPTY) return;
    }
    // Command 0 and unknown numbers do nothing after the reads above.
    switch (command) {
      case 1: UpdateAttributesDialog(type, keys, values); break;
      case 2: ShowAttributesDialog(type, keys, values); break;
      case 3: InvokeHubAction(type, keys, values, true); break;
      case 4: InvokeHubAction(type, keys, values, false); break;
      default: break;
    }
  } catch (...) {
    // A command that fails shows nothing of the workspace's own.
  }
}

namespace {
HRESULT RunAttributesDialog(const std::wstring& objectType, const VARIANT& keys, const VARIANT& values, LONG mode,
                            const wchar_t* modeText) {
  ComPtr<IDispatch> dialog;
  // If the attributes component is missing, the dialog ends with the creation error.
  HRESULT hr = CreateByProgId(L"vixAttrs.IclsAttributes", dialog);
  if (FAILED(hr)) return hr;
  try {
    IClsAttributes attributes(dialog.get());
    // mode 3 shows the attributes and mode 2 updates them; the update text is passed only in mode
    // 2. The remaining arguments are fixed, with -1 first.
    VARIANT_BOOL shown = attributes.ShowByObject(_bstr_t(objectType.c_str()), mode, _bstr_t(modeText), keys, values,
                                                 -1, 0, 0, 0, 0, 0, nullptr, nullptr);
    // 1 reports a dialog that was not shown, which keeps it distinct from S_OK.
    return shown != VARIANT_FALSE ? S_OK : 1;
  } catch (const _com_error& e) {
    return e.Error();
  } catch (...) {
    return 1;
  }
}
}  // namespace

HRESULT CPdmWorkspace::ShowAttributesDialog(const std::wstring& objectType, const VARIANT& keys,
                                            const VARIANT& values) {
  return RunAttributesDialog(objectType, keys, values, 3, L"");
}

HRESULT CPdmWorkspace::UpdateAttributesDialog(const std::wstring& objectType, const VARIANT& keys,
                                              const VARIANT& values) {
  return RunAttributesDialog(objectType, keys, values, 2, L"UI_ENABLED_UPDATE");
}

HRESULT CPdmWorkspace::InvokeHubAction(const std::wstring& objectType, const VARIANT&, const VARIANT& values,
                                       bool edit) {
  ComPtr<IDispatch> hubObject;
  HRESULT hr = CreateByProgId(L"Hubrelay.HubrelayApp", hubObject);
  if (FAILED(hr)) return hr;
  try {
    // The hub gets 2 for edit and 1 for view, with the workspace itself as the caller.
    const LONG action = edit ? 2 : 1;
    ComPtr<IDispatch> self = Query<IDispatch>(static_cast<IPdmWorkspace*>(this));
    _variant_t list(values);
    CDpOleVariant items(&list.GetVARIANT());
    // The panel's list may start at any index: the key and revision are its first two elements.
    const long long first = items.GetLowerBound();
    const int count = items.GetNumElements();
    // Each GetString result is owned by its _bstr_t, since false means no copy is made. A list
    // with fewer than two values gives a null key or revision.
    _bstr_t key(count > 0 ? items.GetString(static_cast<int>(first)) : nullptr, false);
    _bstr_t revision(count > 1 ? items.GetString(static_cast<int>(first + 1)) : nullptr, false);

    // Without a tree this raises E_POINTER, which is returned before the list is written or the
    // hub is asked.
    ComPtr<IDependencyGen1> data = DataStructureOf(m_treeControl.get());
    _variant_t names, ids;
    // ids is a two-column table with one row per open file: the file id in column 0 and the
    // version in column 1.
    hr = data->GetOpenFileCollection(&names.GetVARIANT(), &ids.GetVARIANT());
    if (FAILED(hr)) _com_issue_error(hr);

    // The list the hub reads before it opens: one "file id<TAB>version" line per file, CRLF, UTF-8.
    const std::wstring path = m_moduleFolder + kSkipFileListName;
    // The old list is deleted first. If it cannot be deleted, for example while another handle
    // holds it without delete sharing, it stays as it is and the hub is still called.
    if (FileExists(path)) DeleteFile(path);
    if (!FileExists(path)) {
      std::string bytes;
      if (ids.vt != VT_EMPTY) {
        CDpOleVariant2Dim table(&ids.GetVARIANT());
        const long rows = table.GetNumElements(true);
        for (long r = 0; r < rows; ++r) {
          _bstr_t id(table.GetString(r, 0, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
          _bstr_t version(table.GetString(r, 1, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
          // Files F-1/1 and F-2/1 give the bytes "F-1\t1\r\nF-2\t1\r\n". An empty table writes an
          // empty file.
          bytes += WideToUtf8(Text(id)) + "\t" + WideToUtf8(Text(version)) + "\r\n";
        }
      }
      WriteFileBytes(path, bytes, true);
    }

    IHubrelayAppDisp hub(hubObject.get());
    // The hub's HRESULT is the result. The keys are not passed, only the first two values.
    return hub.VIXInvokeAction(_bstr_t(objectType.c_str()), key, revision, _bstr_t(L"PDM"), action, self.get());
  } catch (const _com_error& e) {
    return e.Error();
  } catch (...) {
    return 1;
  }
}
