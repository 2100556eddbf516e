/*
 * Shows an assembly model held by a dependency generator (m_data) as rows in a tree control.
 * BuildRows and InsertChildren turn the model's files, kept by position, and its
 * parent-to-children map into rows; each row carries a CTreeNodeInfo record naming its file, its
 * kind and a CAD unique id. Row texts and images are worked out from the model each time a row is
 * drawn, so a repaint shows current data. A rebuild replaces all rows but keeps expanded rows and
 * the remembered selection, found again through m_rowIndex by CAD unique id. Context-menu commands
 * become action events for the host, except check-out, which sends the selected files to the hub
 * login object and writes the returned headers back into the model; interface members run through
 * Guarded so C++ exceptions come back as HRESULTs.
 */
#include "Linkweave/Tree/PdmTree.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "Keelbase/DpOleVariant.h"
#include "Linkweave/LateBound.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Backend.h"
#include "Platform/Ui/Gdi.h"
#include "Platform/Ui/MessageBox.h"

namespace {

// The image strip of the rows: 20 images of 32 x 16 pixels in bitmap 206, white transparent.
constexpr int kImagesResource = 206;
constexpr int kImageCount = 20;
// The longest row text the tree takes.
constexpr std::size_t kMaxRowText = 255;
// This platform's common controls are the themed ones.
constexpr bool kThemedControls = true;
// LayoutColumns puts at most this many columns in the header; later columns are neither shown nor
// counted in the scroll width.
constexpr std::size_t kMaxHeaderColumns = 16;

// Key of the top file row in m_rowIndex, and the key that FindFileNode and RebuildRows use when a
// CAD unique id is empty.
constexpr const wchar_t* kRootKey = L"ROOT";
// ProgID from which CheckOut creates the login object it talks to.
constexpr const wchar_t* kHubLoginProgId = L"Hubrelay.HubrelayApp";

// A null BSTR gives an empty string; the length comes from SysStringLen, so embedded nulls are
// kept.
std::wstring FromBstr(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// A status code as the image strip knows it (0 new, 1 "UNDEFINED", 2 "UNDER_CHANGE", 3 "RELEASED").
int StatusColumn(long statusCode) { return statusCode >= 0 && statusCode <= 3 ? static_cast<int>(statusCode) : 0; }

// Keeps a visible text in the name column, so an empty name does not leave two tabs side by side.
std::wstring OrEmptyMark(const std::wstring& text) { return text.empty() ? L"(empty)" : text; }

// A new BSTR of the object's attribute, or null when the object does not hold it.
BSTR AttributeOrNull(const CPdmObject& object, const wchar_t* name) {
  // Checking Has first lets an attribute that is present but empty come back as an empty BSTR,
  // which differs from null.
  if (!object.Has(name, false)) return nullptr;
  std::wstring value = object.Get(name, false);
  // The caller owns the returned BSTR; GetObjectInfo frees any it filled when the call fails.
  return SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
}

// The height of a capital letter in a font, in pixels (96 pixels to the inch).
int LetterHeight(const ui::Font& font) {
  // A nonzero height is taken as its magnitude, so -12 and 12 both give 12.
  if (font.height != 0) return std::abs(font.height);
  // Otherwise points become pixels at 96/72, rounded to the nearest: 10 pt gives (960 + 36) / 72 =
  // 13.
  return (font.pointSize * 96 + 36) / 72;
}

// Element `index` of a one-dimensional array held by a VARIANT (directly or by reference), as a
// VARIANT; empty when there is no such element.
_variant_t ArrayElement(const VARIANT& holder, LONG index) {
  const VARIANT* v = &ReferencedVariant(holder);
  SAFEARRAY* array = nullptr;
  VARTYPE vt = v->vt;
  if ((vt & VT_ARRAY) == 0) return _variant_t();
  // A by-reference array is reached through pparray, which may itself be null.
  array = (vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
  if (!array || SafeArrayGetDim(array) != 1) return _variant_t();
  LONG lower = 0, upper = -1;
  // The bounds are read rather than taken as zero, so with a lower bound of 1, index 0 reads
  // element 1.
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper))) return _variant_t();
  const long long position = static_cast<long long>(lower) + index;  // in 64 bits: no overflow near the top
  // `index` counts from the lower bound; a negative index or a position past the upper bound gives
  // an empty variant.
  if (index < 0 || position > upper) return _variant_t();
  LONG at = static_cast<LONG>(position);
  VARTYPE element = VT_EMPTY;
  // The element type decides how the element is copied out; only VARIANT and BSTR arrays are read,
  // and any other type gives an empty variant.
  SafeArrayGetVartype(array, &element);
  if (element == VT_VARIANT) {
    VARIANT out;
    VariantInit(&out);
    if (FAILED(SafeArrayGetElement(array, &at, &out))) return _variant_t();
    // The false argument makes the _variant_t take over the copied VARIANT, so it is cleared
    // exactly once.
    return _variant_t(out, false);
  }
  if (element == VT_BSTR) {
    BSTR text = nullptr;
    // SafeArrayGetElement hands back a copy of the BSTR; it is freed once its text has been copied
    // into the result.
    if (FAILED(SafeArrayGetElement(array, &at, &text))) return _variant_t();
    _variant_t out(FromBstr(text));
    SysFreeString(text);
    return out;
  }
  return _variant_t();
}

void ShowControlMessage(const std::wstring& text) {
  // Task-modal error box with no owner window, brought to the foreground so it is not hidden
  // behind the host.
  MessageBox(0, text, kPdmTreeMessageCaption, MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
}

// Runs the body of an IPdmTree member: no C++ exception leaves the control through its interface.
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
  try {
    // The body returns the HRESULT of the call; std::bad_alloc becomes E_OUTOFMEMORY and any other
    // exception becomes E_FAIL.
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Texts a callee writes through references; freed unread.
struct OwnedBstr {
  // Starts as an empty BSTR rather than null; copying is deleted so each text is freed once, by
  // the destructor.
  BSTR text = SysAllocString(L"");
  OwnedBstr() = default;
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;
  ~OwnedBstr() { SysFreeString(text); }
};

}  // namespace

// Only registers the event connection point and describes the image strip; no window or rows exist
// until CreateControlWindow.
CPdmTree::CPdmTree() {
  AddConnectionPoint(DIID__IPdmTreeEvents);
  m_images.resourceId = kImagesResource;
  m_images.imageWidth = 32;
  m_images.imageHeight = 16;
  m_images.count = kImageCount;
  m_images.transparentColour = 0xFFFFFF;
}

// The same cleanup as WM_DESTROY runs here, so rows never outlive the control.
CPdmTree::~CPdmTree() { DestroyControlWindow(); }

// ---- Windows -------------------------------------------------------------------------------------

HWND CPdmTree::CreateControlWindow(HWND container, ui::Rect rect) {
  // A second window is refused while one exists, with 0 as the answer.
  if (m_hWnd != 0) return 0;
  auto proc = [this](HWND h, UINT msg, WPARAM w, LPARAM l) { return WindowProc(h, msg, w, l); };
  // With a container the window is a visible child at `rect`; without one a window handle is made
  // from the class name alone.
  HWND hwnd = container != 0 ? CreateWindowWithProc(0, L"PdmTree", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                                                    rect.x, rect.y, rect.width, rect.height, container, 0, proc)
                             : CreateWindowHandle(L"PdmTree", container, proc);
  if (hwnd == 0) return 0;
  m_hWnd = hwnd;
  // m_rect is kept in the control's own coordinates, so its origin is always 0, 0.
  m_rect = ui::Rect{0, 0, rect.width, rect.height};

  ui::TreeViewStyle style;
  style.hasButtons = true;
  style.hasLines = true;
  style.linesAtRoot = true;
  style.showSelectionAlways = true;
  style.fullRowSelect = true;
  style.checkBoxes = false;
  // The tree lives in this child dialog, which the window object also holds; OnTreeWindowDestroyed
  // releases only this reference.
  m_children = std::make_shared<ui::Dialog>(0, L"", m_rect);
  m_tree = &m_children->AddTreeView(kPdmTreeTreeId, m_rect, style);
  // Rows keep no texts: the tree asks for them whenever it shows a row.
  m_tree->SetRowDisplay([this](ui::TreeItem item) {
    PdmTreeRowDisplay shown = RowDisplay(item);
    return ui::TreeRowDisplay{std::move(shown.text), shown.image, shown.selectedImage};
  });
  m_children->onTreeSelectionChanged = [this](ui::Dialog&, ui::TreeView&, ui::TreeItem oldItem,
                                              ui::TreeItem newItem) { OnSelectionChanged(oldItem, newItem); };
  // A right click on a row opens the PDM menu; the chosen command is carried out on that row.
  m_tree->SetContextMenu(PdmMenu());
  // `target` is the row the menu was opened on; OnMenuCommand checks that it still exists.
  m_children->onMenuCommand = [this](ui::Dialog&, int, int target, int command) { OnMenuCommand(target, command); };
  // A person dragging a divider of the header lays the columns out again.
  m_children->onTreeColumnResized = [this](ui::Dialog&, ui::TreeView&, int column, int width) {
    SetColumnWidth(column, width);
  };

  // Three default columns whose widths add up to 600 pixels, the initial horizontal scroll range.
  m_columns = {{L"Object ID", 300}, {L"Description", 200}, {L"Revision", 100}};
  m_tree->SetImages(m_images);
  // Without a data structure BuildRows adds nothing, so a new control starts with no rows.
  BuildRows();
  // The tree is shown by whatever draws the window.
  SetWindowObject(hwnd, ui::kWindowControlsObject, m_children);

  // The tree's own font if it has one, otherwise the dialog's; with a 10 pt font the header is 13
  // + 7 = 20 pixels high.
  const ui::Font font = m_tree->OwnFont() ? *m_tree->OwnFont() : m_children->GetFont();
  m_layout.headerHeight = LetterHeight(font) + (kThemedControls ? 7 : 4);
  m_layout.textMargin = kThemedControls ? 9 : 6;
  m_layout.scrollPos = 0;
  // Runs after the header height is set, because the tree's top edge is placed below the header.
  LayoutColumns(false);
  return hwnd;
}

void CPdmTree::DestroyControlWindow() {
  // While the window exists, destroying it lets the WM_DESTROY handling in WindowProc do the
  // cleanup; otherwise the cleanup runs here if a tree is still attached.
  if (m_hWnd != 0 && IsWindow(m_hWnd)) {
    DestroyWindow(m_hWnd);
  } else if (m_tree != nullptr) {
    OnTreeWindowDestroyed();
  }
}

LRESULT CPdmTree::WindowProc(HWND, UINT msg, WPARAM, LPARAM) {
  // Only WM_DESTROY is acted on; every message returns 0.
  if (msg == WM_DESTROY) OnTreeWindowDestroyed();
  return 0;
}

void CPdmTree::OnTreeWindowDestroyed() {
  // Rows are deleted while m_tree is still set, before it is cleared below.
  if (m_tree != nullptr) DeleteAllRows();
  m_rowIndex.clear();
  m_expandedIds.clear();
  // The model goes with the window; a new one has to come through NewDataStructure.
  m_data = nullptr;
  if (m_children) {
    // Whatever still draws the window's controls no longer reaches the control.
    m_children->onTreeSelectionChanged = nullptr;
    m_children->onTreeColumnResized = nullptr;
    m_children->onMenuCommand = nullptr;
    // The row callback captures `this`; clearing it keeps a dialog that outlives the control from
    // calling back into it.
    m_children->Get<ui::TreeView>(kPdmTreeTreeId).SetRowDisplay(nullptr);
  }
  m_tree = nullptr;
  m_children.reset();
  m_hWnd = 0;
}

HRESULT CPdmTree::CreateInHost(HWND parent, const RECT* rect, HWND* window) {
  if (window) *window = 0;
  if (m_hWnd != 0) return E_UNEXPECTED;
  // A null rect gives a window of zero size.
  const RECT r = rect ? *rect : RECT{0, 0, 0, 0};
  HWND hwnd = CreateControlWindow(parent, ui::Rect{r.left, r.top, r.right - r.left, r.bottom - r.top});
  if (hwnd == 0) return E_FAIL;
  if (window) *window = hwnd;
  return S_OK;
}

HRESULT CPdmTree::SetHostRect(const RECT* rect) {
  if (!rect) return E_POINTER;
  // With no window there is nothing to move, which is answered with S_FALSE.
  if (m_hWnd == 0) return S_FALSE;
  MoveWindow(m_hWnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
  // Only the rect's size is kept, because the control lays itself out in its own coordinates.
  SetObjectRects(ui::Rect{rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top});
  return S_OK;
}

HRESULT CPdmTree::LeaveHost() {
  // Leaving with no window does nothing and returns S_FALSE.
  if (m_hWnd == 0) return S_FALSE;
  DestroyControlWindow();
  return S_OK;
}

void CPdmTree::SetObjectRects(ui::Rect rect) {
  m_rect = ui::Rect{0, 0, rect.width, rect.height};
  if (m_tree != nullptr) LayoutColumns(false);
}

void CPdmTree::SetColumnWidth(int column, int width) {
  // An out-of-range column or a negative width is ignored.
  if (column < 0 || column >= static_cast<int>(m_columns.size()) || width < 0) return;
  m_columns[static_cast<std::size_t>(column)].width = width;
  if (m_tree != nullptr) LayoutColumns(true);
}

// The flag is not read, so both callers get the same layout.
void CPdmTree::LayoutColumns(bool) {
  int total = 0;
  std::vector<ui::TreeColumn> header;
  for (const PdmTreeColumn& c : m_columns) {
    if (header.size() == kMaxHeaderColumns) break;
    total += c.width;
    header.push_back(ui::TreeColumn{c.text, c.width});
  }
  m_layout.totalWidth = total;
  m_layout.column0Width = m_columns.empty() ? 0 : m_columns.front().width;

  const int clientWidth = m_rect.width;
  const int clientHeight = m_rect.height;
  m_layout.scrollMax = total;
  m_layout.scrollPage = clientWidth;
  // Keeps the offset within 0 to total minus client width: with 600 and 400 that is 0 to 200, and
  // with a client 700 wide it is 0.
  m_layout.scrollPos = std::clamp(m_layout.scrollPos, 0, std::max(0, total - clientWidth));

  int shift = 0;
  int width = clientWidth;
  // When every column fits there is no shift; with total 600, client 400 and position 150, header
  // and tree start at -150 and are 550 wide, so their right edge stays at the client edge.
  if (clientWidth < total) {
    shift = m_layout.scrollPos;
    width = clientWidth + shift;
  }
  m_layout.header = ui::Rect{-shift, 0, width, m_layout.headerHeight};
  // The tree sits below the header, and its height never goes below zero.
  m_layout.tree = ui::Rect{-shift, m_layout.headerHeight, width, std::max(0, clientHeight - m_layout.headerHeight)};
  if (m_tree != nullptr) {
    m_tree->SetGeometry(m_layout.tree);
    // The header lies just above the tree, as wide as the tree.
    m_tree->SetHeader(std::move(header), m_layout.headerHeight);
  }
}

// ---- Rows ----------------------------------------------------------------------------------------

const CTreeNodeInfo* CPdmTree::RowRecord(ui::TreeItem item) const {
  // TVI_ROOT and handles the tree no longer has carry no record; the pointer form of any_cast
  // gives null when a row holds data of another type.
  if (m_tree == nullptr || item == ui::TVI_ROOT || !m_tree->Contains(item)) return nullptr;
  return std::any_cast<CTreeNodeInfo>(&m_tree->Data(item));
}

PdmTreeRowDisplay CPdmTree::RowDisplay(ui::TreeItem item) const {
  PdmTreeRowDisplay shown;
  const CTreeNodeInfo* record = RowRecord(item);
  // A row without a record or file is shown with empty text and image 0.
  if (record == nullptr || record->file == nullptr) return shown;
  const CAssemblyFile& file = *record->file;
  const int docStatus = StatusColumn(file.DocObject().StatusCode());
  switch (record->kind) {
    case 0: {
      long type = file.DocumentTypeCode();
      // Images come in groups of five per status; a file row takes its type code 0 to 3 as the
      // column, with any other code shown as 3, so status 2 with type 1 gives image 11.
      shown.image = 5 * docStatus + static_cast<int>(type >= 0 && type <= 3 ? type : 3);
      // Tabs split the text into the header's columns: file name, text1 and, in parentheses,
      // text2.
      shown.text = file.GetFileName() + L"\t" + record->text1 + L"\t(" + record->text2 + L")";
      break;
    }
    case 1:
      // A document row uses column 3 of its status group; a document with status 0 gets an image
      // but no text.
      shown.image = 5 * docStatus + 3;
      if (docStatus != 0) {
        shown.text = file.GetDocValue(L"DOC.DOC_KEY", false) + L"\t" +
                     OrEmptyMark(file.GetDocValue(L"DOC.DOC_NAME", false)) + L"\t" +
                     file.GetDocValue(L"DOC.REVISION", false);
      }
      break;
    case 5: {
      // Showing a row only looks the item up; it never adds one to the model.
      const CPdmObject* itemObject = record->text1.empty() ? nullptr : file.FindItem(record->text1);
      const int itemStatus = itemObject ? StatusColumn(itemObject->StatusCode()) : 0;
      // An item row uses column 4, so a released item shows 5 * 3 + 4 = 19, the last image of the
      // strip.
      shown.image = 5 * itemStatus + 4;
      if (itemObject != nullptr && itemStatus != 0) {
        shown.text = itemObject->Get(L"ITEM.ITEM_KEY", false) + L"\t" +
                     OrEmptyMark(itemObject->Get(L"ITEM.ITEM_NAME", false)) + L"\t" +
                     itemObject->Get(L"ITEM.REVISION", false);
      }
      break;
    }
    default:
      break;
  }
  // Texts longer than 255 characters are cut to 255.
  if (shown.text.size() > kMaxRowText) shown.text.resize(kMaxRowText);
  // A row looks the same whether or not it is selected.
  shown.selectedImage = shown.image;
  return shown;
}

void CPdmTree::KeepExpandedRows() {
  if (m_tree == nullptr) return;
  for (ui::TreeItem item : m_tree->Walk()) {
    if (!m_tree->IsExpanded(item)) continue;
    // Ids are appended, so this runs before rows are deleted, and RebuildRows takes them out of
    // m_expandedIds once they are used.
    if (const CTreeNodeInfo* record = RowRecord(item)) m_expandedIds.push_back(record->text2);
  }
}

void CPdmTree::DeleteAllRows() {
  if (m_tree != nullptr) m_tree->DeleteAllItems();
}

void CPdmTree::BuildRows() {
  m_rowIndex.clear();
  // The index is cleared even when nothing can be built, so FindFileNode finds no row that has
  // gone.
  if (m_tree == nullptr || !m_data) return;
  AssemblyFileMap& files = m_data->GetAssemblyFiles();
  // The file at position 0 is the top of the assembly; without it no row is built.
  auto top = files.find(0);
  if (top == files.end() || !top->second) return;
  CAssemblyFile& node = *top->second;
  // A root design variant set through SetCurrentRootDesignVariant overrides the file's main
  // configuration for the top row.
  const std::wstring text1 = m_rootDesignVariant.empty() ? node.MainConfiguration() : m_rootDesignVariant;
  ui::TreeItem row = node.InsertIntoTree(*m_tree, ui::TVI_ROOT, text1, L"");
  m_rowIndex[kRootKey] = row;
  // onPath marks the positions on the branch being built; the top file at position 0 starts on it.
  std::vector<bool> onPath(1, true);
  InsertChildren(row, 0, onPath);
}

void CPdmTree::InsertChildren(ui::TreeItem parentRow, long parentPosition, std::vector<bool>& onPath) {
  FileChildrenMap& children = m_data->GetFileChildren();
  auto list = children.find(parentPosition);
  if (list == children.end()) return;
  AssemblyFileMap& files = m_data->GetAssemblyFiles();
  // Each child gets its own row, indexed by its CAD unique id; when two children share an id, the
  // one inserted later is kept in the index.
  for (const CChildEntry& entry : list->second) {
    auto child = files.find(entry.position);
    if (child == files.end() || !child->second) continue;  // a child without a node is not shown
    ui::TreeItem row = child->second->InsertIntoTree(*m_tree, parentRow, entry.configName, entry.cadUniqueId);
    m_rowIndex[entry.cadUniqueId] = row;
    // A file that contains itself (directly or further down) is shown once on that branch. A child
    // has a node, so its position is at least 0.
    const size_t position = static_cast<size_t>(entry.position);
    if (position >= onPath.size()) onPath.resize(position + 1, false);
    // If A at 0 contains B at 1, which contains A again, A's second row is shown under B but no
    // children are inserted below it.
    if (onPath[position]) continue;
    onPath[position] = true;
    InsertChildren(row, entry.position, onPath);
    // The mark is cleared on the way back, so the same file is expanded in full on a sibling
    // branch.
    onPath[position] = false;
  }
}

HRESULT CPdmTree::Refresh() {
  return Guarded([this] { return RebuildRows(); });
}

HRESULT CPdmTree::RebuildRows() {
  // With no tree there is nothing to rebuild, which counts as success.
  if (m_tree == nullptr) return S_OK;
  // Keep what was expanded, then clear every row.
  KeepExpandedRows();
  DeleteAllRows();
  BuildRows();

  // Expand again what was expanded, and the top file with its document row; the kept ids are
  // then forgotten.
  std::vector<std::wstring> expanded;
  // The swap leaves m_expandedIds empty, so kept ids do not pile up from one rebuild to the next.
  expanded.swap(m_expandedIds);
  for (const std::wstring& id : expanded) {
    auto found = m_rowIndex.find(id);
    // Ids whose rows did not come back in the rebuild are skipped.
    if (found != m_rowIndex.end()) m_tree->Expand(found->second, true);
  }
  auto top = m_rowIndex.find(kRootKey);
  if (top != m_rowIndex.end()) {
    m_tree->Expand(top->second, true);
    // The top row's first child is taken as its document row; it and that row's first child are
    // expanded only when they have children.
    ui::TreeItem document = m_tree->FirstChild(top->second);
    if (document != 0 && m_tree->FirstChild(document) != 0) {
      m_tree->Expand(document, true);
      ui::TreeItem itemRow = m_tree->FirstChild(document);
      if (m_tree->FirstChild(itemRow) != 0) m_tree->Expand(itemRow, true);
    }
  }

  // Show the remembered selection: the file row of its CAD unique ID, or its document or item row.
  auto start = m_rowIndex.find(m_selectedCadUniqueId.empty() ? std::wstring(kRootKey) : m_selectedCadUniqueId);
  if (start != m_rowIndex.end()) {
    ui::TreeItem row = start->second;
    if (m_selectedKind != 0) {
      ui::TreeItem document = m_tree->FirstChild(row);
      const CTreeNodeInfo* record = RowRecord(document);
      if (record != nullptr && record->kind == 1) {
        row = document;
        if (m_selectedKind == 5) {
          ui::TreeItem itemRow = m_tree->FirstChild(document);
          const CTreeNodeInfo* itemRecord = RowRecord(itemRow);
          if (itemRecord != nullptr && itemRecord->kind == 5) row = itemRow;
        }
      }
    }
    // CheckOut later collects the rows in this selected state.
    m_tree->SetSelectedState(row, true);
  }
  return S_OK;
}

HRESULT CPdmTree::RefreshSubTree(LONG hParentTreeItem) {
  // A partial rebuild would leave rows of files whose links changed; the sound rebuild of a row's
  // subtree is the rebuild of all rows, with expansion and selection kept.
  return Guarded([&] { return hParentTreeItem == 0 || RowRecord(hParentTreeItem) != nullptr ? RebuildRows() : S_OK; });
}

HRESULT CPdmTree::RefreshTreeNode(LONG) {
  // The rows' texts are asked for when they are drawn: repainting the control shows the model as it is.
  if (m_hWnd != 0 && IsWindow(m_hWnd)) InvalidateRect(m_hWnd, nullptr, TRUE);
  return S_OK;
}

void CPdmTree::OnSelectionChanged(ui::TreeItem, ui::TreeItem newItem) {
  // Handle 0 means nothing is selected; the remembered selection stays as it was.
  if (newItem == 0) return;
  const CTreeNodeInfo* record = RowRecord(newItem);
  if (record == nullptr) return;
  m_selectedCadUniqueId = record->text2;
  m_selectedKind = record->kind;
  // The id is copied because the event's handlers may rebuild the rows that hold the record.
  const std::wstring id = record->text2;
  FireEvent(DIID__IPdmTreeEvents, DISPID_PDMTREE_COMPONENTSELECTED,
            {_variant_t(static_cast<int>(newItem)), _variant_t(id)});
}

// ---- IPdmTree --------------------------------------------------------------------------------------

HRESULT CPdmTree::SetConnectionInfo(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrCallingAppVersion) {
  return Guarded([&] {
    // Null texts become empty; CheckOut needs all three to be non-empty.
    m_vendorId = FromBstr(bstrVendorId);
    m_callingApp = FromBstr(bstrCallingApp);
    m_callingAppVersion = FromBstr(bstrCallingAppVersion);
    return S_OK;
  });
}

HRESULT CPdmTree::NewDataStructure(BSTR bstrUserName, BSTR bstrOriginatingApplication,
                                   IDependencyGen1** ppLinkweave) {
  // A null out-pointer is refused with E_FAIL before a generator is created.
  if (ppLinkweave == nullptr) return E_FAIL;
  return Guarded([&] {
    ComPtr<CDependencyGen1> generator = CreateInstance<CDependencyGen1>();
    if (!generator) return E_FAIL;
    _bstr_t fileName(L"Not in Used");
    generator->Initialise(fileName, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE,
                          VARIANT_FALSE, VARIANT_FALSE, bstrUserName, bstrOriginatingApplication);
    // The rows point into the model they were built from: they go with it. What was expanded is
    // kept for the next rebuild, as the rows themselves would have told it.
    KeepExpandedRows();
    DeleteAllRows();
    m_rowIndex.clear();
    // The previous model is released here, after its rows are gone.
    m_data = generator;
    // The HRESULT of the query is the call's result; on success the caller holds a reference.
    return generator->QueryInterface(IidOf<IDependencyGen1>(), reinterpret_cast<void**>(ppLinkweave));
  });
}

HRESULT CPdmTree::GetDataStructure(IDependencyGen1** ppLinkweave) {
  // Without a model the answer is E_FAIL and the out-pointer is left as it was.
  if (ppLinkweave == nullptr || !m_data) return E_FAIL;
  return m_data->QueryInterface(IidOf<IDependencyGen1>(), reinterpret_cast<void**>(ppLinkweave));
}

HRESULT CPdmTree::GetObjectInfo(LONG nTreeItem, BSTR* pbstrFileID, BSTR* pbstrFileRev, BSTR* pbstrDocID,
                                BSTR* pbstrDocRev, BSTR* pbstrItemID, BSTR* pbstrItemRev,
                                BSTR* pbstrSelectedObjectType, VARIANT_BOOL* pbSuccessful) {
  BSTR* outs[] = {pbstrFileID, pbstrFileRev, pbstrDocID, pbstrDocRev, pbstrItemID, pbstrItemRev,
                  pbstrSelectedObjectType};
  // A null out-pointer (here and in FindFileNode) is answered with E_POINTER, nothing written.
  for (BSTR* out : outs)
    if (out == nullptr) return E_POINTER;
  if (pbSuccessful == nullptr) return E_POINTER;
  // Every output is cleared before the body runs, so a failure can free exactly what was filled.
  for (BSTR* out : outs) *out = nullptr;
  *pbSuccessful = VARIANT_FALSE;
  HRESULT hr = Guarded([&] { return FillObjectInfo(nTreeItem, outs, pbSuccessful); });
  if (FAILED(hr)) {
    // Nothing half-filled goes back.
    for (BSTR* out : outs) {
      // SysFreeString accepts null, so outputs that were never filled need no check.
      SysFreeString(*out);
      *out = nullptr;
    }
    *pbSuccessful = VARIANT_FALSE;
  }
  return hr;
}

HRESULT CPdmTree::FillObjectInfo(LONG nTreeItem, BSTR* const (&outs)[7], VARIANT_BOOL* pbSuccessful) {
  BSTR* pbstrFileID = outs[0];
  BSTR* pbstrFileRev = outs[1];
  BSTR* pbstrDocID = outs[2];
  BSTR* pbstrDocRev = outs[3];
  BSTR* pbstrItemID = outs[4];
  BSTR* pbstrItemRev = outs[5];
  BSTR* pbstrSelectedObjectType = outs[6];
  // An unknown row gives S_OK with every output null and pbSuccessful left false.
  const CTreeNodeInfo* record = RowRecord(nTreeItem);
  if (record == nullptr || record->file == nullptr) return S_OK;
  const CAssemblyFile& file = *record->file;
  *pbstrFileID = AttributeOrNull(file.FileObject(), L"FILE.FILE_ID");
  *pbstrFileRev = AttributeOrNull(file.FileObject(), L"FILE.VERSION");
  *pbstrDocID = AttributeOrNull(file.DocObject(), L"DOC.DOC_KEY");
  *pbstrDocRev = AttributeOrNull(file.DocObject(), L"DOC.REVISION");
  // The item's values are filled only when text1 names an item the file can find; otherwise they
  // stay null.
  if (!record->text1.empty()) {
    if (const CPdmObject* item = file.FindItem(record->text1)) {
      *pbstrItemID = AttributeOrNull(*item, L"ITEM.ITEM_KEY");
      *pbstrItemRev = AttributeOrNull(*item, L"ITEM.REVISION");
    }
  }
  // Kinds other than 0, 1 and 5 give a null type, but the call still counts as successful.
  const wchar_t* type = record->kind == 0 ? L"FILE" : record->kind == 1 ? L"DOC" : record->kind == 5 ? L"ITEM" : nullptr;
  *pbstrSelectedObjectType = type ? SysAllocString(type) : nullptr;
  *pbSuccessful = VARIANT_TRUE;
  return S_OK;
}

HRESULT CPdmTree::SetWorkingDirectory(BSTR bstrEditDir, BSTR bstrViewDir) {
  return Guarded([&] {
    m_editDir = FromBstr(bstrEditDir);
    m_viewDir = FromBstr(bstrViewDir);
    return S_OK;
  });
}

HRESULT CPdmTree::FindFileNode(BSTR bstrCadUniqueID, LONG* phTreeNode) {
  if (phTreeNode == nullptr) return E_POINTER;
  *phTreeNode = 0;
  return Guarded([&] {
    std::wstring id = FromBstr(bstrCadUniqueID);
    // An empty id asks for the top file row.
    if (id.empty()) id = kRootKey;
    auto found = m_rowIndex.find(id);
    *phTreeNode = found == m_rowIndex.end() ? 0 : static_cast<LONG>(found->second);
    return S_OK;
  });
}

HRESULT CPdmTree::SetCurrentRootDesignVariant(BSTR bstrRootDesignVariantName) {
  return Guarded([&] {
    // The name is used by the next BuildRows; the rows on screen are not changed.
    m_rootDesignVariant = FromBstr(bstrRootDesignVariantName);
    return S_OK;
  });
}

HRESULT CPdmTree::GetObjectsCollection(VARIANT* pvarFile, VARIANT* pvarDocuments, VARIANT* pvarItems) {
  // Each non-null output starts empty, so without a model all three are empty and S_OK is
  // returned.
  for (VARIANT* out : {pvarFile, pvarDocuments, pvarItems})
    if (out != nullptr) VariantInit(out);
  if (m_data) m_data->GetObjectsCollection(pvarFile, pvarDocuments, pvarItems);
  return S_OK;
}

// ---- Context menu ----------------------------------------------------------------------------------

ui::Menu CPdmTree::PdmMenu() {
  // This menu is both the tree's context menu and the one OnContextMenu shows; each entry id is
  // handled in CarryOutCommand.
  ui::Menu menu;
  menu.title = L"Oxa PDM";
  auto entry = [&menu](int id, const wchar_t* text) { menu.entries.push_back(ui::MenuEntry{id, text}); };
  auto separator = [&menu] { menu.entries.push_back(ui::MenuEntry::Separator()); };
  entry(ID_PDM_CAPTURE_DESIGN_VARIANTS, L"Capture Design Variants...");
  entry(ID_PDM_LINK_TO_ITEM, L"Link to Item...");
  entry(ID_PDM_CLASSIFY, L"Classify...");
  entry(ID_PDM_MAP_CLASSIFICATION_ATTRIBUTES, L"Map Classification Attributes");
  separator();
  entry(ID_PDM_SAVE, L"Save to Oxa PDM");
  entry(ID_PDM_SAVE_AND_UNLOCK, L"Save and Unlock");
  separator();
  entry(ID_PDM_CHECK_IN, L"Check In");
  entry(ID_PDM_CHECK_OUT, L"Check Out");
  entry(ID_PDM_CHECK_OUT_MAJOR, L"Check Out Major");
  entry(ID_PDM_CHANGE_OWNERSHIP, L"Change Ownership");
  entry(ID_PDM_DISPATCH_TO_BUSINESS_PROCESS, L"Dispatch to Business Process");
  separator();
  entry(ID_PDM_OPEN_IN_WORKSPACE, L"Open in Workspace...");
  separator();
  entry(ID_PDM_UPDATE, L"Update...");
  separator();
  entry(ID_PDM_DISPLAY_MAPPING, L"Display Mapping...");
  entry(ID_PDM_ASSOCIATE_MAPPING_RULES, L"Associate Mapping Rules...");
  entry(ID_PDM_REMOVE_ASSOCIATION, L"Remove Association");
  separator();
  entry(ID_PDM_FIND, L"Find...");
  entry(ID_PDM_REFRESH, L"Refresh");
  return menu;
}

void CPdmTree::OnContextMenu(ui::TreeItem item, PdmTreeHitArea area) {
  if (m_tree == nullptr || item == 0 || !m_tree->Contains(item)) return;
  // Only clicks on a row's icon, label or state icon open the menu.
  if (area != PdmTreeHitArea::Icon && area != PdmTreeHitArea::Label && area != PdmTreeHitArea::StateIcon) return;
  // The hosts' event handlers run inside the command: the control stays alive until it ends.
  ComPtr<CPdmTree> self(this);
  // The clicked row is selected unless it is already in the selected state.
  if (!m_tree->SelectedState(item)) m_tree->Select(item);

  const ui::Menu menu = PdmMenu();
  HWND hwnd = m_hWnd;
  // Bringing the window to the front before the menu and posting WM_NULL after it is the usual
  // Win32 way to have a popup close when the user clicks elsewhere.
  SetForegroundWindow(hwnd);
  const int command = ui::TrackPopupMenu(menu, hwnd);
  // The window may have gone while the menu was open, so it is checked before posting.
  if (IsWindow(hwnd)) PostMessage(hwnd, WM_NULL, 0, 0);
  // No choice gives command 0, which CarryOutCommand ignores.
  OnMenuCommand(item, command);
}

void CPdmTree::OnMenuCommand(ui::TreeItem item, int command) {
  // A click beside every row names no row: nothing is carried out.
  if (m_tree == nullptr || item <= 0 || !m_tree->Contains(item)) return;
  ComPtr<CPdmTree> self(this);
  CarryOutCommand(command, item);
}

void CPdmTree::FireAction(ui::TreeItem item, const std::wstring& cadUniqueId, LONG code) {
  // Handlers receive the row handle, its CAD unique id and the action code.
  FireEvent(DIID__IPdmTreeEvents, DISPID_PDMTREE_ACTION,
            {_variant_t(static_cast<int>(item)), _variant_t(cadUniqueId), _variant_t(static_cast<int>(code))});
}

void CPdmTree::CarryOutCommand(int command, ui::TreeItem item) {
  // The row may have gone while the menu was open (a host refreshing on the selection event).
  const CTreeNodeInfo* record = RowRecord(item);
  if (record == nullptr) return;
  // Kind and id are copied because a handler of the fired event may rebuild the rows.
  const short kind = record->kind;
  const std::wstring cadUniqueId = record->text2;
  switch (command) {
    case ID_PDM_CAPTURE_DESIGN_VARIANTS:
    case ID_PDM_LINK_TO_ITEM:
    case ID_PDM_CLASSIFY:
    case ID_PDM_MAP_CLASSIFICATION_ATTRIBUTES:
    case ID_PDM_SAVE:
    case ID_PDM_SAVE_AND_UNLOCK:
    case ID_PDM_CHECK_IN:
    case ID_PDM_CHANGE_OWNERSHIP:
    case ID_PDM_DISPATCH_TO_BUSINESS_PROCESS:
    case ID_PDM_DISPLAY_MAPPING:
    case ID_PDM_ASSOCIATE_MAPPING_RULES:
    case ID_PDM_REMOVE_ASSOCIATION:
      // For these entries the menu id itself is sent as the action code.
      FireAction(item, cadUniqueId, command);
      break;
    case ID_PDM_CHECK_OUT:
    case ID_PDM_CHECK_OUT_MAJOR:
      // Both check-out entries do the same; the clicked row is not used, since check-out takes
      // every row in the selected state.
      CheckOut();
      break;
    case ID_PDM_OPEN_IN_WORKSPACE:
      // Items get one action code, while files and documents share another.
      FireAction(item, cadUniqueId, kind == 5 ? PDM_ACTION_OPEN_ITEM : PDM_ACTION_OPEN_FILE_OR_DOCUMENT);
      break;
    case ID_PDM_UPDATE:
      // The update code follows the row's kind; any other kind fires nothing.
      if (kind == 0) FireAction(item, cadUniqueId, PDM_ACTION_UPDATE_FILE);
      else if (kind == 1) FireAction(item, cadUniqueId, PDM_ACTION_UPDATE_DOCUMENT);
      else if (kind == 5) FireAction(item, cadUniqueId, PDM_ACTION_UPDATE_ITEM);
      break;
    case ID_PDM_FIND:
    case ID_PDM_REFRESH:
      ShowControlMessage(L"Not Coded yet");
      break;
    default:
      break;  // no choice, or a command the menu does not have
  }
}

// ---- Check-out -------------------------------------------------------------------------------------

void CPdmTree::CheckOut() {
  // When any of the three is missing, a message is shown and all three are set to fixed values
  // that are kept for later calls.
  if (m_vendorId.empty() || m_callingApp.empty() || m_callingAppVersion.empty()) {
    ShowControlMessage(
        L"Connection information is not set\nSetting VendorId='SW' CallingApp='SolidWorks' "
        L"CallingAppVersion='2003' ");
    m_vendorId = L"SW";
    m_callingApp = L"SolidWorks";
    m_callingAppVersion = L"2003";
  }
  if (m_tree == nullptr) return;

  // Every row in the selected state names its file once, by file name.
  std::map<std::wstring, std::wstring, Utf16Less> fileList;
  for (ui::TreeItem item : m_tree->Walk()) {
    if (!m_tree->SelectedState(item)) continue;
    const CTreeNodeInfo* record = RowRecord(item);
    if (record == nullptr || record->file == nullptr) continue;
    std::wstring name = record->file->GetFileName();
    if (fileList.count(name) == 0) fileList.emplace(std::move(name), record->file->HeaderText());
  }
  // With no selected file rows the hub is not contacted.
  if (fileList.empty()) return;

  CLSID clsid{};
  // If the ProgID is not registered or the object cannot be created, the command ends without a
  // message.
  if (FAILED(CLSIDFromProgID(kHubLoginProgId, &clsid))) return;
  ComPtr<IDispatch> login;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(login.put()))) ||
      !login)
    return;

  try {
    IHubrelayAppDisp hub(login.get());
    VARIANT_BOOL connected = VARIANT_FALSE;
    // connected stays VARIANT_FALSE unless the call sets it, so a query that sets nothing shows
    // the not-connected message.
    hub.IsConnected(_bstr_t(m_vendorId.c_str()), &connected);
    if (connected == VARIANT_FALSE) {
      ShowControlMessage(L"You are not connected to Oxa PDM");
      return;
    }

    ComPtr<IDispatch> service;
    {
      // OwnedBstr frees the three returned texts when this block ends; none of them is read.
      OwnedBstr connectionTag, userName, projectId;
      LONG userRole = 0;
      IDispatch* returned = nullptr;
      HRESULT hr = hub.Login(_bstr_t(m_vendorId.c_str()), _bstr_t(m_callingApp.c_str()),
                             _bstr_t(m_callingAppVersion.c_str()), _bstr_t(L"Not in Used"), _bstr_t(L""),
                             VARIANT_TRUE, VARIANT_TRUE, &connectionTag.text, &userName.text, &projectId.text,
                             &userRole, &returned);
      // Attach takes over the returned reference, so it is released once, including on the early
      // return below.
      service.Attach(returned);
      // Anything other than exactly S_OK, or a missing service, ends the command.
      if (hr != S_OK || !service) return;
    }

    // Both vectors follow the map's order, so name i and header i belong to the same file.
    std::vector<std::wstring> names, headers;
    for (const auto& [name, header] : fileList) {
      names.push_back(name);
      headers.push_back(header);
    }
    VARIANT rawNames, rawHeaders;
    VariantInit(&rawNames);
    VariantInit(&rawHeaders);
    CDpOleVariant(&rawNames, names.data(), static_cast<int>(names.size()));
    CDpOleVariant(&rawHeaders, headers.data(), static_cast<int>(headers.size()));
    // The false argument lets the _variant_t objects take over the filled arrays, so they are
    // cleared once.
    _variant_t fileNames(rawNames, false), pdmDocHeaders(rawHeaders, false);

    IAddin2XmlDisp addin(service.get());
    _variant_t outNames, outHeaders, outLinkedItems, outLinkedItemsHeader;
    VARIANT_BOOL successful = VARIANT_TRUE;
    // successful starts as true, so only an explicit false from the call stops the command.
    HRESULT hr = addin.SelectiveCheckOut(fileNames, pdmDocHeaders, &outNames, &outHeaders, &outLinkedItems,
                                         &outLinkedItemsHeader, &successful);
    if (hr != S_OK || successful == VARIANT_FALSE) return;
    // The number of returned names bounds the loop below.
    const int count = CDpOleVariant(&outNames).GetNumElements();
    if (count <= 0) return;

    // Sinks see all four returned arrays before the model is updated.
    FireEvent(DIID__IPdmTreeEvents, DISPID_PDMTREE_SYNCMULTIPLEHEADER,
              {_variant_t(outNames), _variant_t(outHeaders), _variant_t(outLinkedItems),
               _variant_t(outLinkedItemsHeader)});

    // The new headers go into the data structure (a sink may have replaced or dropped it meanwhile).
    ComPtr<CDependencyGen1> data = m_data;
    if (data) {
      IDependencyGen1* model = data.get();
      _bstr_t empty(L"");
      for (int i = 0; i < count; ++i) {
        // A shorter or missing array gives an empty element, so with two headers and three names
        // the third name is skipped below.
        _variant_t name = ArrayElement(outNames, i);
        _variant_t header = ArrayElement(outHeaders, i);
        _variant_t linkedItems = ArrayElement(outLinkedItems, i);
        // Elements that are not BSTRs are passed on as null.
        BSTR nameText = name.vt == VT_BSTR ? name.bstrVal : nullptr;
        BSTR headerText = header.vt == VT_BSTR ? header.bstrVal : nullptr;
        // A file the answer gives no header for keeps what the model holds.
        if (SysStringLen(headerText) == 0) continue;
        model->UpdateFile(nameText, empty, empty, empty, headerText, linkedItems, outLinkedItemsHeader, VARIANT_FALSE,
                          empty, empty);
      }
    }
    // The rows are rebuilt so they show the updated model; the result of Refresh is not checked.
    Refresh();
  } catch (const _com_error&) {
    // A failed call to the hub ends the command without further effect.
  }
}
