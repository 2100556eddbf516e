/*
 * Registers the tab strip and list view window classes and routes their messages to a model kept
 * with each window. On WM_CREATE each window procedure attaches a new model to its window. Later
 * messages find that model again, turn the platform's structures into model calls, and pass
 * anything else to DefWindowProc. The models keep items in vectors and compute sizes from a text
 * width derived from the font's letter height. They reach the parent by sending WM_NOTIFY
 * synchronously, both to report a person's clicks and to ask for texts and images that an item
 * does not hold.
 */
#include "Platform/Ui/CommonControls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

constexpr const wchar_t* kTabStripObject = L"ui.TabStrip";
constexpr const wchar_t* kListViewObject = L"ui.ListView";

std::wstring TextOf(LPCWSTR text) { return text ? std::wstring(text) : std::wstring(); }

// The letter height of a font handle (the dialog font's for none).
int LetterHeight(HFONT font) {
  LOGFONTW lf{};
  // A font's height may be negative (a character height), so its size is taken; a font with no
  // description or a zero height falls back to the 8-point size converted by PointsToPixels.
  if (font && GetFontDescription(font, &lf) && lf.lfHeight != 0) return std::abs(lf.lfHeight);
  return PointsToPixels(8);
}

LRESULT TabStripProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    SetWindowObject(hwnd, kTabStripObject, std::make_shared<ui::TabStrip>(hwnd));
    return 0;
  }
  // Messages that arrive before WM_CREATE has attached the model find none and go to
  // DefWindowProc.
  ui::TabStrip* strip = ui::TabStripOf(hwnd);
  if (!strip) return DefWindowProc(hwnd, msg, wParam, lParam);
  switch (msg) {
    case TCM_GETITEMCOUNT:
      return strip->ItemCount();
    case TCM_DELETEALLITEMS:
      strip->DeleteAllItems();
      return TRUE;
    case TCM_GETITEMRECT:
      return strip->ItemRect(static_cast<int>(wParam), reinterpret_cast<RECT*>(lParam)) ? TRUE : FALSE;
    case TCM_GETCURSEL:
      return strip->CurSel();
    case TCM_SETCURSEL:
      return strip->SetCurSel(static_cast<int>(wParam));
    case TCM_INSERTITEMW: {
      const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
      // A missing TCITEMW is refused with -1, the same value InsertItem returns for a negative
      // index.
      if (!item) return -1;
      return strip->InsertItem(static_cast<int>(wParam), (item->mask & TCIF_TEXT) ? TextOf(item->pszText) : L"",
                               (item->mask & TCIF_PARAM) ? item->lParam : 0);
    }
    case WM_SETFONT:
      strip->SetFont(reinterpret_cast<HFONT>(wParam));
      // A non-zero lParam asks for a redraw, so the whole strip is invalidated.
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(strip->Font());
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

LRESULT ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    SetWindowObject(hwnd, kListViewObject, std::make_shared<ui::ListViewWindow>(hwnd));
    return 0;
  }
  // Messages that arrive before WM_CREATE has attached the model find none and go to
  // DefWindowProc.
  ui::ListViewWindow* list = ui::ListViewOf(hwnd);
  if (!list) return DefWindowProc(hwnd, msg, wParam, lParam);
  switch (msg) {
    case LVM_GETITEMCOUNT:
      return list->ItemCount();
    case LVM_DELETEITEM:
      return list->DeleteItem(static_cast<int>(wParam)) ? TRUE : FALSE;
    case LVM_DELETEALLITEMS:
      list->DeleteAllItems();
      return TRUE;
    case LVM_INSERTCOLUMNW: {
      const auto* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
      if (!column) return -1;
      ui::ListViewWindow::Column c;
      if (column->mask & LVCF_TEXT) c.text = TextOf(column->pszText);
      if (column->mask & LVCF_WIDTH) c.width = column->cx;
      if (column->mask & LVCF_FMT) c.format = column->fmt;
      return list->InsertColumn(static_cast<int>(wParam), c);
    }
    case LVM_DELETECOLUMN:
      return list->DeleteColumn(static_cast<int>(wParam)) ? TRUE : FALSE;
    case LVM_SETCOLUMNWIDTH:
      // The width arrives in the low word; it is read as signed so that 0xFFFF and 0xFFFE become
      // LVSCW_AUTOSIZE (-1) and LVSCW_AUTOSIZE_USEHEADER (-2).
      return list->SetColumnWidth(static_cast<int>(wParam), static_cast<int>(static_cast<short>(LoWord(lParam))))
                 ? TRUE
                 : FALSE;
    case LVM_GETCOLUMNWIDTH: {
      const int index = static_cast<int>(wParam);
      if (index < 0 || index >= list->ColumnCount()) return 0;
      return list->Columns()[static_cast<std::size_t>(index)].width;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
      return list->SetExtendedStyle(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam));
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return list->ExtendedStyle();
    case LVM_INSERTITEMW: {
      const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
      if (!item) return -1;
      const wchar_t* text = L"";
      // LPSTR_TEXTCALLBACKW becomes null, which InsertItem stores as a text to ask the parent for;
      // without LVIF_TEXT the item gets its own empty text, and the parent is not asked.
      if (item->mask & LVIF_TEXT) text = item->pszText == LPSTR_TEXTCALLBACKW ? nullptr : item->pszText;
      return list->InsertItem(item->iItem, text, (item->mask & LVIF_PARAM) ? item->lParam : 0,
                              (item->mask & LVIF_IMAGE) ? item->iImage : 0);
    }
    case LVM_GETITEMW: {
      auto* item = reinterpret_cast<LVITEMW*>(lParam);
      if (!item || item->iItem < 0 || item->iItem >= list->ItemCount()) return FALSE;
      if (item->mask & LVIF_PARAM) item->lParam = list->ItemParam(item->iItem);
      // Only a caller buffer with room for at least the terminator is filled.
      if ((item->mask & LVIF_TEXT) && item->pszText && item->cchTextMax > 0) {
        const std::wstring text = list->CellText(item->iItem, item->iSubItem);
        // The text is cut so that the terminator still fits: with cchTextMax 4, "hello" is
        // returned as "hel".
        const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(item->cchTextMax - 1));
        std::copy_n(text.data(), n, item->pszText);
        item->pszText[n] = L'\0';
      }
      return TRUE;
    }
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

// A static object, so both classes are registered before main runs, whether or not the program
// calls InitCommonControls.
struct CommonControlClasses {
  CommonControlClasses() {
    RegisterWindowClass(WC_TABCONTROLW, &TabStripProc);
    RegisterWindowClass(WC_LISTVIEWW, &ListViewProc);
  }
} g_commonControlClasses;

}  // namespace

// Registers both classes whatever `init` asks for, and ignores the structure.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX*) {
  RegisterWindowClass(WC_TABCONTROLW, &TabStripProc);
  RegisterWindowClass(WC_LISTVIEWW, &ListViewProc);
  return TRUE;
}

void InitCommonControls() { InitCommonControlsEx(nullptr); }

namespace ui {

// ---- Tab strip -----------------------------------------------------------------------------------

TabStrip* TabStripOf(HWND hwnd) { return GetWindowObjectAs<TabStrip>(hwnd, kTabStripObject).get(); }

// The index is clamped so that any index past the end appends; only a negative index is refused.
int TabStrip::InsertItem(int index, std::wstring text, LPARAM param) {
  if (index < 0) return -1;
  index = std::min(index, ItemCount());
  items_.insert(items_.begin() + index, Item{std::move(text), param});
  // The first item becomes the selection. An insert at or before the selected item shifts the
  // selection so the same item stays selected: with curSel_ 1, an insert at 0 makes it 2.
  if (curSel_ < 0)
    curSel_ = 0;
  else if (index <= curSel_)
    ++curSel_;
  InvalidateRect(hwnd_, nullptr, TRUE);
  return index;
}

void TabStrip::DeleteAllItems() {
  items_.clear();
  curSel_ = -1;
}

// An index out of range returns a reference to a static empty string, so the returned reference is
// always valid.
const std::wstring& TabStrip::ItemText(int index) const {
  static const std::wstring kEmpty;
  return index >= 0 && index < ItemCount() ? items_[static_cast<std::size_t>(index)].text : kEmpty;
}

int TabStrip::SetCurSel(int index) {
  if (index < 0 || index >= ItemCount()) return -1;
  const int old = curSel_;
  curSel_ = index;
  return old;
}

bool TabStrip::ItemRect(int index, RECT* rect) const {
  if (!rect || index < 0 || index >= ItemCount()) return false;
  // Items sit in one row starting at x = 2 and y = 2, each as wide as its TextWidth, with no gap.
  // In the default font each item is the letter height plus 8 pixels tall, and with 6 pixels per
  // character "One" spans 2..32, so the next item starts at 32.
  const int height = LetterHeight(font_) + 8;
  int left = 2;
  for (int i = 0; i < index; ++i) left += TextWidth(items_[static_cast<std::size_t>(i)].text, font_);
  *rect = RECT{left, 2, left + TextWidth(items_[static_cast<std::size_t>(index)].text, font_), 2 + height};
  return true;
}

LRESULT TabStrip::Notify(int code) {
  // The control id is read from the window each time, so the parent sees the id the window has
  // now.
  NMHDR header{hwnd_, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd_)), code};
  return SendMessage(GetParent(hwnd_), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

bool TabStrip::UserSelect(int index) {
  if (index < 0 || index >= ItemCount() || index == curSel_) return false;
  // TCN_SELCHANGING is sent while the old selection is still current; any non-zero answer cancels
  // the change before curSel_ is touched.
  if (Notify(TCN_SELCHANGING) != 0) return false;
  curSel_ = index;
  Notify(TCN_SELCHANGE);
  return true;
}

// ---- List view -----------------------------------------------------------------------------------

ListViewWindow* ListViewOf(HWND hwnd) { return GetWindowObjectAs<ListViewWindow>(hwnd, kListViewObject).get(); }

int TextWidth(const std::wstring& text, HFONT font) {
  const int letter = LetterHeight(font);
  // Pixels per character scale with the letter height against the 8-point default, rounded, and
  // are never below 1; a font twice the default height gives 12 per character, so "Tab" is 3 * 12
  // + 12 = 48 wide.
  const int perCharacter = std::max(1, static_cast<int>(std::lround(letter * 6.0 / PointsToPixels(8))));
  return static_cast<int>(text.size()) * perCharacter + 12;
}

int ListViewWindow::InsertColumn(int index, Column column) {
  if (index < 0) return -1;
  // Past the end appends; only a negative index is refused with -1.
  index = std::min(index, ColumnCount());
  columns_.insert(columns_.begin() + index, std::move(column));
  return index;
}

bool ListViewWindow::DeleteColumn(int index) {
  if (index < 0 || index >= ColumnCount()) return false;
  columns_.erase(columns_.begin() + index);
  return true;
}

bool ListViewWindow::SetColumnWidth(int index, int width) {
  if (index < 0 || index >= ColumnCount()) return false;
  if (width != LVSCW_AUTOSIZE_USEHEADER && width != LVSCW_AUTOSIZE) {
    // An explicit negative width other than the two autosize values is stored as 0.
    columns_[static_cast<std::size_t>(index)].width = std::max(0, width);
    return true;
  }
  // Sized to the widest of its cells (asked of the parent where they are), the first column with
  // room for an item's image; with the header, never narrower than the caption, and the last
  // column stretches to the list's right edge.
  const HFONT font = reinterpret_cast<HFONT>(SendMessage(hwnd_, WM_GETFONT, 0, 0));
  const bool useHeader = width == LVSCW_AUTOSIZE_USEHEADER;
  // With the header, the caption's width is the lower bound, otherwise 0. Each item's cell is
  // measured through CellText, which may send one WM_NOTIFY to the parent per item.
  int widest = useHeader ? TextWidth(columns_[static_cast<std::size_t>(index)].text, font) : 0;
  const int image = index == 0 && images_.count > 0 ? images_.imageWidth + 2 : 0;
  for (int item = 0; item < ItemCount(); ++item)
    widest = std::max(widest, TextWidth(CellText(item, index), font) + image);
  if (useHeader && index == ColumnCount() - 1) {
    RECT client{};
    GetClientRect(hwnd_, &client);
    int left = 0;
    for (int i = 0; i < index; ++i) left += columns_[static_cast<std::size_t>(i)].width;
    // The last column reaches at least the right edge: in a client area 300 wide with earlier
    // columns of 100 and 80, it becomes at least 120.
    widest = std::max(widest, static_cast<int>(client.right - client.left) - left);
  }
  columns_[static_cast<std::size_t>(index)].width = widest;
  return true;
}

int ListViewWindow::InsertItem(int index, const wchar_t* text, LPARAM param, int image) {
  // Unlike columns, any index out of range, negative included, appends.
  if (index < 0 || index > ItemCount()) index = ItemCount();
  Item item;
  item.callback = text == nullptr;
  item.text = text ? text : L"";
  item.param = param;
  item.image = image;
  items_.insert(items_.begin() + index, std::move(item));
  return index;
}

bool ListViewWindow::DeleteItem(int index) {
  if (index < 0 || index >= ItemCount()) return false;
  items_.erase(items_.begin() + index);
  return true;
}

void ListViewWindow::DeleteAllItems() { items_.clear(); }

LPARAM ListViewWindow::ItemParam(int index) const {
  return index >= 0 && index < ItemCount() ? items_[static_cast<std::size_t>(index)].param : 0;
}

DWORD ListViewWindow::SetExtendedStyle(DWORD mask, DWORD style) {
  const DWORD old = exStyle_;
  // A zero mask means all bits, so SetExtendedStyle(0, s) replaces the whole style; with exStyle_
  // 0x21, mask 0x20 and style 0, the result is 0x01 and 0x21 is returned.
  if (mask == 0) mask = 0xFFFFFFFF;
  exStyle_ = (exStyle_ & ~mask) | (style & mask);
  return old;
}

std::wstring ListViewWindow::CellText(int item, int subItem) const {
  if (item < 0 || item >= ItemCount() || subItem < 0) return L"";
  const Item& it = items_[static_cast<std::size_t>(item)];
  // Only the first cell can hold its own text; every other cell, and a first cell inserted as a
  // callback, is asked of the parent each time it is read.
  if (subItem == 0 && !it.callback) return it.text;
  // Asked of the parent, with a buffer of the list's size; what comes back is read up to its
  // terminator, never past the buffer's size.
  const int size = std::max(1, bufferSize_);
  // The buffer is zero-filled, so a parent that writes nothing yields an empty text. Its size is
  // at least 1, even when a test sets a size of 0 or less.
  std::vector<wchar_t> buffer(static_cast<std::size_t>(size), L'\0');
  NMLVDISPINFOW info{};
  info.hdr = NMHDR{hwnd_, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd_)), LVN_GETDISPINFOW};
  info.item.mask = LVIF_TEXT;
  info.item.iItem = item;
  info.item.iSubItem = subItem;
  info.item.pszText = buffer.data();
  info.item.cchTextMax = size;
  info.item.lParam = it.param;
  SendMessage(GetParent(hwnd_), WM_NOTIFY, info.hdr.idFrom, reinterpret_cast<LPARAM>(&info));
  // The parent may point pszText at its own storage; a null pointer or the callback marker there
  // reads as an empty text.
  if (!info.item.pszText || info.item.pszText == LPSTR_TEXTCALLBACKW) return L"";
  std::size_t n = 0;
  while (n < static_cast<std::size_t>(size) && info.item.pszText[n] != L'\0') ++n;
  return std::wstring(info.item.pszText, n);
}

int ListViewWindow::ItemImage(int item) const {
  // Without an image list, no item shows an image, so the parent is not even asked.
  if (item < 0 || item >= ItemCount() || images_.count <= 0) return -1;
  const Item& it = items_[static_cast<std::size_t>(item)];
  int image = it.image;
  if (image == I_IMAGECALLBACK) {
    NMLVDISPINFOW info{};
    info.hdr = NMHDR{hwnd_, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd_)), LVN_GETDISPINFOW};
    info.item.mask = LVIF_IMAGE;
    info.item.iItem = item;
    info.item.iSubItem = 0;
    // The parent's answer replaces the stored callback value, and the result is then checked
    // against the image list's range.
    info.item.iImage = -1;  // a parent that gives no image leaves none
    info.item.lParam = it.param;
    SendMessage(GetParent(hwnd_), WM_NOTIFY, info.hdr.idFrom, reinterpret_cast<LPARAM>(&info));
    image = info.item.iImage;
  }
  return image >= 0 && image < images_.count ? image : -1;
}

std::vector<std::wstring> ListViewWindow::HeaderTexts() const {
  std::vector<std::wstring> out;
  for (const Column& c : columns_) out.push_back(c.text);
  return out;
}

// Builds one row per item and one cell per column through CellText, so reading the grid sends the
// parent a request for every cell that has no text of its own.
std::vector<std::vector<std::wstring>> ListViewWindow::Grid() const {
  std::vector<std::vector<std::wstring>> out;
  for (int r = 0; r < ItemCount(); ++r) {
    std::vector<std::wstring> row;
    for (int c = 0; c < ColumnCount(); ++c) row.push_back(CellText(r, c));
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<int> ListViewWindow::SelectedItems() const {
  std::vector<int> out;
  for (int i = 0; i < ItemCount(); ++i)
    if (items_[static_cast<std::size_t>(i)].selected) out.push_back(i);
  return out;
}

void ListViewWindow::UserClickCell(int item, int subItem) {
  if (item < 0 || item >= ItemCount()) return;
  // Without full-row selection only a click on the first cell hits the item.
  if (subItem != 0 && !(exStyle_ & LVS_EX_FULLROWSELECT)) {
    // A click beside the first cell without full-row selection hits no item and clears every
    // selection.
    for (Item& it : items_) it.selected = false;
    return;
  }
  // Selection is single: the clicked item is selected and every other item is cleared.
  for (int i = 0; i < ItemCount(); ++i) items_[static_cast<std::size_t>(i)].selected = i == item;
}

void ListViewWindow::UserClickHeader(int column) {
  if (column < 0 || column >= ColumnCount()) return;
  // The style is read from the window, not from the model, so a style changed on the window takes
  // effect at once.
  if (GetWindowLong(hwnd_, GWL_STYLE) & LVS_NOSORTHEADER) return;
  // Only a bare NMHDR is sent; it carries the sender and the code but not the clicked column.
  NMHDR header{hwnd_, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd_)), LVN_COLUMNCLICK};
  SendMessage(GetParent(hwnd_), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

}  // namespace ui
