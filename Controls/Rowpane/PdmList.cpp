/*
 * Shows a table in an ActiveX control whose child list view is created in WM_CREATE and sized by
 * OnSetObjectRects. ColumnHeader and ColumnValues only copy their variants, and nothing appears
 * until Refresh rebuilds the columns and rows. Each row is a heap CListRow stored as its item's
 * lParam. Its text is supplied on demand when the list view sends LVN_GETDISPINFOW, which
 * CPdmListCtrl::GetDisplayText answers through m_columnMap. DeleteAllItems frees the rows, both on
 * Refresh and on WM_DESTROY.
 */
#include "Controls/Rowpane/PdmList.h"

#include <algorithm>

#include "Keelbase/DpOleVariant.h"

namespace {
constexpr const wchar_t* kSource = L"Rowpane.PdmList";
}

// ---- CListRow -------------------------------------------------------------------------------------

void CListRow::SetCell(int index, const std::wstring& name, BSTR text) {
  // Passing true makes _bstr_t copy the string, so the caller keeps ownership of text.
  m_cells[index] = _bstr_t(text, true);
  // A name set again points to the last index given for it.
  m_names[name] = index;
}

std::wstring CListRow::Cell(int index) const {
  auto it = m_cells.find(index);
  return it == m_cells.end() ? std::wstring() : it->second.str();
}

int CListRow::IndexOf(const std::wstring& name) const {
  auto it = m_names.find(name);
  return it == m_names.end() ? -1 : it->second;
}

// ---- CPdmListCtrl ---------------------------------------------------------------------------------

void CPdmListCtrl::DeleteAllItems() {
  ui::ListViewWindow* list = ui::ListViewOf(m_hWnd);
  if (!list) return;
  // The row objects must be freed before LVM_DELETEALLITEMS, because their pointers live only in
  // the items' lParam.
  for (int i = 0; i < list->ItemCount(); ++i) delete reinterpret_cast<CListRow*>(list->ItemParam(i));
  SendMessage(m_hWnd, LVM_DELETEALLITEMS, 0, 0);
}

void CPdmListCtrl::DeleteAllColumns() {
  ui::ListViewWindow* list = ui::ListViewOf(m_hWnd);
  if (!list) return;
  // Columns are removed from last to first, so each remaining index stays valid.
  for (int c = list->ColumnCount() - 1; c >= 0; --c) SendMessage(m_hWnd, LVM_DELETECOLUMN, static_cast<WPARAM>(c), 0);
}

int CPdmListCtrl::InsertRow(CListRow* row, int index) {
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
  // A negative index becomes the largest int, which appends the row at the end.
  item.iItem = index < 0 ? 0x7FFFFFFF : index;
  // Both text and image are callbacks, so the list view asks for them through notifications
  // instead of storing them.
  item.pszText = LPSTR_TEXTCALLBACKW;
  item.iImage = I_IMAGECALLBACK;
  item.lParam = reinterpret_cast<LPARAM>(row);
  return static_cast<int>(SendMessage(m_hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

void CPdmListCtrl::GetDisplayText(NMLVDISPINFOW* info) const {
  if (!info || !(info->item.mask & LVIF_TEXT)) return;
  std::wstring text;
  auto it = m_columnMap.find(info->item.iSubItem);
  const auto* row = reinterpret_cast<const CListRow*>(info->item.lParam);
  // A subitem without a column mapping, or an item without a row, shows empty text.
  if (it != m_columnMap.end() && row) text = row->Cell(it->second);
  if (!info->item.pszText || info->item.cchTextMax <= 0) return;
  // A text longer than the buffer is cut to fit, the terminator included.
  const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(info->item.cchTextMax - 1));
  std::copy_n(text.data(), n, info->item.pszText);
  info->item.pszText[n] = L'\0';
}

// ---- CPdmList -------------------------------------------------------------------------------------

CPdmList::CPdmList() {
  VariantInit(&m_header);
  VariantInit(&m_values);
  AddConnectionPoint(DIID__IPdmListEvents);
}

CPdmList::~CPdmList() {
  // The window and its rows go first, then the held variants are released.
  DestroyControlWindow();
  VariantClear(&m_header);
  VariantClear(&m_values);
}

// A value that cannot be copied comes back as the write's failing HRESULT with error information;
// the table held so far stays.
HRESULT CPdmList::put_ColumnHeader(VARIANT newVal) {
  // VariantCopy releases the previous contents of m_header before copying.
  HRESULT hr = VariantCopy(&m_header, &newVal);
  if (FAILED(hr)) return FailWithError(hr, L"The column header could not be copied.", kSource, IPdmList::kIid);
  return S_OK;
}

HRESULT CPdmList::put_ColumnValues(VARIANT newVal) {
  HRESULT hr = VariantCopy(&m_values, &newVal);
  if (FAILED(hr)) return FailWithError(hr, L"The column values could not be copied.", kSource, IPdmList::kIid);
  return S_OK;
}

HRESULT CPdmList::Refresh() {
  HWND list = m_list.Hwnd();
  // Without a window the call succeeds doing nothing, and the copied table stays for a later
  // Refresh.
  if (list == 0) return S_OK;
  m_list.DeleteAllItems();
  m_list.DeleteAllColumns();

  CDpOleVariant header(&m_header);
  // An empty header variant gives zero named columns.
  const int names = m_header.vt == VT_EMPTY ? 0 : header.GetNumElements();
  for (int i = 0; i < names; ++i) {
    // Elements are read from the lower bound up, so a header with lower bound 1 and three names
    // reads elements 1, 2 and 3. Passing false attaches the returned BSTR, and the _bstr_t frees
    // it.
    _bstr_t name(header.GetString(static_cast<int>(header.GetLowerBound()) + i), false);
    const std::wstring text = name.str();
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.pszText = const_cast<LPWSTR>(text.c_str());
    column.iSubItem = i;
    SendMessage(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
    SendMessage(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), MakeLParam(LVSCW_AUTOSIZE_USEHEADER, 0));
  }

  if (m_values.vt != VT_EMPTY) {
    CDpOleVariant2Dim values(&m_values);
    // true selects the row dimension and false the column dimension, both for the counts and for
    // the lower bounds.
    const long rows = values.GetNumElements(true);
    const long columns = values.GetNumElements(false);
    const LONG firstRow = values.GetLowerBound(true);
    const LONG firstColumn = values.GetLowerBound(false);
    for (long r = 0; r < rows; ++r) {
      auto* row = new CListRow(r);
      for (long c = 0; c < columns; ++c) {
        std::wstring name;
        // Value columns beyond the header's count get an empty name.
        if (c < names) {
          _bstr_t n(header.GetString(static_cast<int>(header.GetLowerBound() + c)), false);
          name = n.str();
        }
        _bstr_t cell(values.GetString(firstRow + r, firstColumn + c, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
        row->SetCell(static_cast<int>(c), name, cell);
        // Only the first row sets the mapping, which sends each value column to the cell of the
        // same index.
        if (r == 0) m_list.SetColumnIndex(static_cast<int>(c), static_cast<int>(c));
      }
      // From here the list view item holds the row pointer until DeleteAllItems frees it.
      m_list.InsertRow(row, static_cast<int>(r));
    }
  }
  // Widths are fitted again now that rows exist, using both the header and the cell texts.
  for (int i = 0; i < names; ++i)
    SendMessage(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), MakeLParam(LVSCW_AUTOSIZE_USEHEADER, 0));
  InvalidateRect(m_hWnd, nullptr, TRUE);
  return S_OK;
}

LRESULT CPdmList::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      RECT rect{};
      GetClientRect(hwnd, &rect);
      INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES};
      InitCommonControlsEx(&init);
      // The report-style list view fills the client rect, and clicks on its header do not sort.
      HWND list = CreateWindowEx(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                                 WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_HSCROLL | WS_VSCROLL |
                                     LVS_NOSORTHEADER | LVS_REPORT,
                                 0, 0, rect.right, rect.bottom, hwnd, kPdmListViewId, nullptr, nullptr);
      m_list.Attach(list);
      SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
      return 0;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // Only display-text requests from this control's own list view are answered. Every other
      // notification returns 0.
      if (header && header->idFrom == static_cast<UINT_PTR>(kPdmListViewId) && header->code == LVN_GETDISPINFOW)
        m_list.GetDisplayText(reinterpret_cast<NMLVDISPINFOW*>(lParam));
      return 0;
    }
    case WM_SETFOCUS:
      // Focus given to the control window is passed on to the list view.
      if (m_list.Hwnd() != 0 && GetFocus() == hwnd) SetFocus(m_list.Hwnd());
      return 0;
    case WM_DESTROY:
      // The rows are freed before detaching, while the list view still holds their pointers.
      m_list.DeleteAllItems();
      m_list.Attach(0);
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

void CPdmList::OnSetObjectRects(int width, int height) {
  // The list view is resized to fill the control's new size, keeping its z-order and activation.
  if (m_list.Hwnd() != 0) SetWindowPos(m_list.Hwnd(), 0, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}
