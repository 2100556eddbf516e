// The dependency tree control "Linkweave.PdmTree": shows a dependency generator's model as a tree
// with three columns (object id, description, revision). Under every file row come its document
// row and, for parts and assemblies, its item row, then the file's CAD components, recursively.
//
// The control owns its windows: the control window, the tree (a tree view model, id 201) and the
// header above it (three columns, id 1). A container activates it with CreateControlWindow; the
// rows appear at the first build after a data structure exists. Row texts and images are not kept
// in the tree: the tree asks for them when it shows a row (RowDisplay). A right click on a row opens
// the PDM menu: the tree window's own menu, whose choice comes to OnMenuCommand, or OnContextMenu
// where the click's hit area is known (on the row's icon, label or state icon only); most commands
// go to the host as Action events, the two check-out commands run here, through the hub.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Interfaces/LinkweaveTree.h"
#include "Linkweave/Dependency/DependencyGen1.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"
#include "Platform/Ui/ControlHost.h"
#include "Platform/Ui/Controls.h"
#include "Platform/Ui/Dialog.h"

// Control ids of the control's child windows.
inline constexpr int kPdmTreeTreeId = 201;
inline constexpr int kPdmTreeHeaderId = 1;

// The caption of the control's message boxes.
inline constexpr const wchar_t* kPdmTreeMessageCaption = L"Wrenlox Temporary Message";

// One column of the header window.
struct PdmTreeColumn {
  std::wstring text;
  int width = 0;
};

// Where the columns, the header and the tree sit in the control (pixels of the control's client
// area). The horizontal scroll bar ranges from 0 to `scrollMax` with a page of `scrollPage`.
struct PdmTreeLayout {
  int headerHeight = 0;
  int textMargin = 0;      // left margin of the texts of columns 1 and up
  int totalWidth = 0;      // sum of the column widths
  int column0Width = 0;
  int scrollMax = 0;
  int scrollPage = 0;
  // The control handles no scroll messages: the position stays 0 and the columns never move sideways.
  int scrollPos = 0;
  ui::Rect header;
  ui::Rect tree;
  bool HasHorizontalScrollBar() const { return scrollMax > scrollPage; }
};

// What the tree shows for a row, asked for when the row is shown.
struct PdmTreeRowDisplay {
  std::wstring text;  // the columns separated by tabs
  int image = 0;
  int selectedImage = 0;
};

// The part of a row a right click landed on.
enum class PdmTreeHitArea { Nowhere, Indent, Button, Icon, Label, StateIcon, RightOfLabel };

class CPdmTree : public ComObject<DispatchImpl<IPdmTree>, SupportErrorInfoImpl<IPdmTree>,
                                  ConnectionPointContainerImpl, IHostedControl> {
 public:
  CPdmTree();
  ~CPdmTree() override;

  // ---- IPdmTree ----
  HRESULT SetConnectionInfo(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrCallingAppVersion) override;
  HRESULT NewDataStructure(BSTR bstrUserName, BSTR bstrOriginatingApplication, IDependencyGen1** ppLinkweave) override;
  HRESULT GetDataStructure(IDependencyGen1** ppLinkweave) override;
  HRESULT Refresh() override;
  HRESULT RefreshSubTree(LONG hParentTreeItem) override;
  HRESULT RefreshTreeNode(LONG hTreeItem) override;
  HRESULT GetObjectInfo(LONG nTreeItem, BSTR* pbstrFileID, BSTR* pbstrFileRev, BSTR* pbstrDocID, BSTR* pbstrDocRev,
                        BSTR* pbstrItemID, BSTR* pbstrItemRev, BSTR* pbstrSelectedObjectType,
                        VARIANT_BOOL* pbSuccessful) override;
  HRESULT SetWorkingDirectory(BSTR bstrEditDir, BSTR bstrViewDir) override;
  HRESULT FindFileNode(BSTR bstrCadUniqueID, LONG* phTreeNode) override;
  HRESULT SetCurrentRootDesignVariant(BSTR bstrRootDesignVariantName) override;
  HRESULT GetObjectsCollection(VARIANT* pvarFile, VARIANT* pvarDocuments, VARIANT* pvarItems) override;

  // ---- Windows (what the container drives) ----
  // Creates the control window with the given size, the tree and header windows in it, lays out the
  // columns and builds the rows: a child of `container` at the rectangle's place, or a top-level
  // window when there is no container (0). Returns the control window, or 0 when the control already
  // has one or the window cannot be made.
  HWND CreateControlWindow(HWND container, ui::Rect rect);
  // Destroys the control window: all rows go, and the control lets go of its data structure.
  void DestroyControlWindow();
  HWND ControlWindow() const { return m_hWnd; }
  // The tree window; null while the control has no windows.
  ui::TreeView* Tree() const { return m_tree; }
  // The container gives the control a new rectangle: the tree and header follow.
  void SetObjectRects(ui::Rect rect);

  // ---- IHostedControl: a hosting window ("AtlAxWin") gives the control its window ----
  HRESULT CreateInHost(HWND parent, const RECT* rect, HWND* window) override;
  HRESULT SetHostRect(const RECT* rect) override;
  HRESULT LeaveHost() override;

  // ---- Header and layout ----
  const std::vector<PdmTreeColumn>& HeaderColumns() const { return m_columns; }
  // A header column's width changed (a person dragged its divider): the columns are laid out again.
  void SetColumnWidth(int column, int width);
  const PdmTreeLayout& Layout() const { return m_layout; }

  // ---- Rows ----
  // The text and images of a row, as the tree asks for them; empty for an item that is not a row.
  PdmTreeRowDisplay RowDisplay(ui::TreeItem item) const;
  // The record a row carries, or null.
  const CTreeNodeInfo* RowRecord(ui::TreeItem item) const;

  // ---- Context menu ----
  // A right click on `item` at `area`: on a row's icon, label or state icon the row is selected (when
  // it is not), the PDM menu is tracked and the chosen command is carried out.
  void OnContextMenu(ui::TreeItem item, PdmTreeHitArea area);
  // The PDM menu, "Oxa PDM".
  static ui::Menu PdmMenu();

  // ---- What the control holds ----
  const std::wstring& VendorId() const { return m_vendorId; }
  const std::wstring& CallingApp() const { return m_callingApp; }
  const std::wstring& CallingAppVersion() const { return m_callingAppVersion; }
  const std::wstring& EditDirectory() const { return m_editDir; }
  const std::wstring& ViewDirectory() const { return m_viewDir; }
  const std::wstring& RootDesignVariant() const { return m_rootDesignVariant; }

 private:
  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnTreeWindowDestroyed();
  void LayoutColumns(bool fromHeader);
  // Adds the CAD unique ID of every expanded row to the ids the next rebuild expands again.
  void KeepExpandedRows();
  void DeleteAllRows();
  void BuildRows();
  // Refresh's work: clears and builds all rows, then expands and selects again what was.
  HRESULT RebuildRows();
  HRESULT FillObjectInfo(LONG nTreeItem, BSTR* const (&outs)[7], VARIANT_BOOL* pbSuccessful);
  // `onPath` marks, by position, the files of the branch from the top file down to the parent.
  void InsertChildren(ui::TreeItem parentRow, long parentPosition, std::vector<bool>& onPath);
  void OnSelectionChanged(ui::TreeItem oldItem, ui::TreeItem newItem);
  void CarryOutCommand(int command, ui::TreeItem item);
  // A command chosen from the menu the platform opened on a right-clicked row.
  void OnMenuCommand(ui::TreeItem item, int command);
  void CheckOut();
  void FireAction(ui::TreeItem item, const std::wstring& cadUniqueId, LONG code);

  // Windows.
  HWND m_hWnd = 0;
  ui::Rect m_rect;
  std::shared_ptr<ui::Dialog> m_children;  // holds the tree window; kept with the window for its drawing
  ui::TreeView* m_tree = nullptr;
  std::vector<PdmTreeColumn> m_columns;
  PdmTreeLayout m_layout;
  ui::ImageList m_images;

  // Connection information, folders and the root design variant.
  std::wstring m_vendorId;
  std::wstring m_callingApp;
  std::wstring m_callingAppVersion;
  std::wstring m_rootDesignVariant;
  std::wstring m_editDir;
  std::wstring m_viewDir;

  // The data structure.
  ComPtr<CDependencyGen1> m_data;

  // CAD unique ID to the file row ("ROOT" for the top file).
  std::map<std::wstring, ui::TreeItem> m_rowIndex;
  // The CAD unique IDs of the rows that were expanded when the rows were last cleared; the next
  // rebuild expands them again and forgets them.
  std::vector<std::wstring> m_expandedIds;
  // The last selected row's CAD unique ID and kind.
  std::wstring m_selectedCadUniqueId;
  short m_selectedKind = 0;
};
