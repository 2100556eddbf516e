// The workspace control "Benchview.PdmWorkspace": the dependency tree control "Linkweave.PdmTree" in
// its upper part (child 201, 40 % of the height) and the outside property panel
// "vixgenproperty.ctlgenproperty" in its lower part (child 202). It passes the tree's events on to
// its client, shows the selected object in the panel, runs the panel's commands (attribute dialogs,
// open for edit or view through the hub, after writing the skip-file list "Wrenlox_SkipFileList.txt"
// beside the library) and fills the tree's names and statuses from the server with asynchronous
// "QueryCollectionWorkspace" requests (Refresh).
//
// The request (one per object kind T, "ITEM" or "DOC"), as the query object builds it:
//   <Request><Method><Name>QueryCollectionWorkspace</Name>
//     <SelectFields><T.T_KEY/><T.REVISION/><T.T_NAME/><T.STATUS/></SelectFields>
//     <IN_OBJECT id="T"><ATTRS><ATTR id="T.T_KEY" value="key"/><ATTR id="T.REVISION" value="rev"/></ATTRS></IN_OBJECT>
//     ... one IN_OBJECT per object (an empty ATTRS when its key or revision is empty)
//   </Method></Request>
// with the connection component's block put right after "<Request>". The answer's rows
// ("//MethodResponse/UvoResult/xml/rs:data/z:row") carry the key, the revision and then values by
// field name, which go into the tree's data structure; the tree is then redrawn once.
//
// Answers reach only a live tree: each creation of the window makes a new query object, the
// adapters' sinks hand an answer to the current one, and none while the window is destroyed.
// Without "Http63.txt" beside the library every post makes its own adapter, released once its
// answer is handled.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Controls/Benchview/Wrappers.h"
#include "Controls/Common/HostedWindow.h"
#include "Interfaces/Benchview.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"
#include "Platform/Ui/Picture.h"

inline constexpr int kWorkspaceTreeId = 201;
inline constexpr int kWorkspacePanelId = 202;
inline constexpr const wchar_t* kPropertyPanelProgId = L"vixgenproperty.ctlgenproperty";
inline constexpr const wchar_t* kSkipFileListName = L"Wrenlox_SkipFileList.txt";
inline constexpr IID kPanelEventsIid = MakeGuid("{559DCEFB-1A5C-4A05-8078-C8DE5410333C}");
inline constexpr IID kPostEventsIid = MakeGuid("{FAEC6817-C738-4DAE-9CF0-C468D2F775FA}");

// Builds the requests of one tree and handles their answers.
class CWorkspaceQuery {
 public:
  explicit CWorkspaceQuery(IUnknown* tree) : m_tree(tree) {}
  virtual ~CWorkspaceQuery() = default;

  // The request for object kind T over a table of rows (key in column 0, revision in column 1);
  // empty for an empty table or when it cannot be built.
  static std::wstring BuildWorkspaceQuery(const std::wstring& kind, const VARIANT& table);
  // The completion of a post: writes the answer's values into the tree's data structure and redraws
  // the tree. Nothing escapes; values already written stay.
  void OnQueryReply(const VARIANT& first, LONG failed, BSTR failureText, BSTR reply);
  // The tree's Refresh: its HRESULT, or 1 when the tree offers no IPdmTree.
  LONG RefreshTree();

 private:
  ComPtr<IUnknown> m_tree;
};

class CPdmWorkspace;

// A sink on one of the workspace's sources; it connects once and holds its source while connected.
class CWorkspaceSink {
 public:
  CWorkspaceSink(const IID& outgoing, const DispatchTable* events);
  ~CWorkspaceSink();  // disconnects
  CWorkspaceSink(const CWorkspaceSink&) = delete;
  CWorkspaceSink& operator=(const CWorkspaceSink&) = delete;
  HRESULT Connect(IUnknown* source);
  void Disconnect();
  bool Connected() const { return m_connected; }
  EventSink& Sink() { return *m_sink; }

 private:
  ComPtr<EventSink> m_sink;
  bool m_connected = false;
};

class CPdmWorkspace : public ComObject<DispatchImpl<IPdmWorkspace>, SupportErrorInfoImpl<IPdmWorkspace>,
                                       ConnectionPointContainerImpl, controls::HostedWindowImpl<CPdmWorkspace>> {
 public:
  static constexpr const wchar_t* kWindowClass = L"ATL:PdmWorkspace";
  CPdmWorkspace();
  ~CPdmWorkspace() override;

  // ---- IPdmWorkspace ----
  HRESULT SetConnectionInfo(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrCallingAppVersion) override;
  HRESULT Refresh() override;
  HRESULT GetTreeCtrl(IUnknown** ppUnkTreeCtrl) override;
  HRESULT GetTabsCtrl(IUnknown** ppUnkTabsCtrl) override;
  HRESULT put_PreviewPicture(IDispatch* newVal) override;
  HRESULT SetError(LONG nError, BSTR bstrDebugDescription, BSTR bstrSource) override;
  HRESULT Disconnect() override;
  HRESULT Connect() override;

  // ---- Windows ----
  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnSetObjectRects(int, int) {}

  // ---- What the other parts use (public for the container's tests) ----
  void OnPanelAction(BSTR command);
  void OnTabClick();
  void SetTabsInputValues(const std::wstring& objectType);
  void ExecutePanelAction(int command);
  HRESULT ShowAttributesDialog(const std::wstring& objectType, const VARIANT& keys, const VARIANT& values);
  HRESULT UpdateAttributesDialog(const std::wstring& objectType, const VARIANT& keys, const VARIANT& values);
  HRESULT InvokeHubAction(const std::wstring& objectType, const VARIANT& keys, const VARIANT& values, bool edit);
  LONG PostRequest(const std::wstring& request);
  HRESULT GetConnectionInfo(_bstr_t* server, _bstr_t* port, _bstr_t* connectionInfo);
  void ClearPanel();

  // ---- State, for tests ----
  bool AdapterMode63() const { return m_http63; }
  const std::wstring& ModuleFolder() const { return m_moduleFolder; }
  const std::vector<std::wstring>& SelectedObject() const { return m_selected; }
  const std::vector<std::wstring>& ConnectionTriple() const { return m_connection; }
  LONG RequestSlot() const { return m_requestSlot; }
  int AdaptersCreated() const { return m_adaptersCreated; }
  std::size_t AdaptersHeld() const { return m_olderAdapters.size() + (m_post63.GetDispatch() ? 1 : 0); }
  bool TreeSinkConnected() const { return m_treeSink && m_treeSink->Connected(); }
  bool PanelSinkConnected() const { return m_panelSink && m_panelSink->Connected(); }
  IPictureDisp* Preview() const { return m_preview.get(); }
  // Sets the module folder (where "TabsDefinition.xml", "Http63.txt" and the skip-file list are).
  void SetModuleFolder(const std::wstring& folder);

 private:
  struct OlderAdapter {
    ComPtr<IDispatch> adapter;
    std::unique_ptr<CWorkspaceSink> sink;
  };
  void OnInitDialog(HWND hwnd);
  void OnSize(int cx, int cy);
  void OnDestroy();
  void OnPanelHostDestroyed();
  // The panel's RefreshConnection, while the panel is bound; its failure as a failing HRESULT.
  HRESULT RefreshPanelConnection();
  ComPtr<IUnknown> CreateHostedControl(HWND parent, const wchar_t* progId, bool panel);
  void ConfigurePanel();
  void ConnectTreeSink();
  void ShowObjectInPanel(LONG hTreeItem);
  void FireTreeEvent(DISPID id, std::span<VARIANT> args);
  // An adapter's completion: handed to the current query object while the window lives.
  void OnAdapterReply(std::span<VARIANT> args, OlderAdapter* older);
  bool PanelBound() const { return m_panel.GetDispatch() != nullptr; }

  HWND m_panelHost = 0;
  WNDPROC m_panelHostProc;
  ICtlTabsControl m_panel;
  const double m_split = 0.4;
  LONG m_requestSlot = -1;
  std::unique_ptr<CWorkspaceSink> m_treeSink;
  ComPtr<IUnknown> m_treeControl;
  ComPtr<IUnknown> m_panelControl;
  std::shared_ptr<CWorkspaceQuery> m_query;  // the current one; null while the window is destroyed
  bool m_everInitialised = false;
  std::vector<std::wstring> m_connection{3};
  std::wstring m_connectionInfo, m_serverName, m_portText;
  std::wstring m_moduleFolder;
  std::wstring m_tabDefinitionPath;
  bool m_http63 = false;
  std::unique_ptr<CWorkspaceSink> m_panelSink;
  ComPtr<IDispatch> m_panelEvents;
  ComPtr<IPictureDisp> m_preview;
  std::vector<std::wstring> m_selected{7};

  IWininetPostAsync63 m_post63;
  std::unique_ptr<CWorkspaceSink> m_post63Sink;
  IWininetPostAsync m_post;
  std::vector<std::unique_ptr<OlderAdapter>> m_olderAdapters;
  int m_adaptersCreated = 0;
};
