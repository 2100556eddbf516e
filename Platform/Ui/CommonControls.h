// The common controls as window classes of the window table: the tab strip "SysTabControl32" and the
// report-style list view "SysListView32". Each window keeps its model (ui::TabStrip, ui::ListViewWindow)
// with it; code drives it by the platform's messages or through the model, and the model tells the
// parent window what a person did by WM_NOTIFY, as the platform's controls do. The models carry what
// a windowed backend draws: items, texts, rectangles, the font.
#pragma once

#include <string>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/Ui/Gdi.h"

// The header of every WM_NOTIFY (lParam points at it; wParam is the sender's control id).
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  int code;
};

constexpr DWORD ICC_LISTVIEW_CLASSES = 0x0001;
constexpr DWORD ICC_TAB_CLASSES = 0x0008;
constexpr DWORD ICC_WIN95_CLASSES = 0x00FF;
struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
// Registers the common control classes (all of them, whatever is asked); TRUE.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);
void InitCommonControls();

// ---- Tab strip -----------------------------------------------------------------------------------
inline constexpr const wchar_t* WC_TABCONTROLW = L"SysTabControl32";
constexpr DWORD TCS_FLATBUTTONS = 0x0008;
constexpr DWORD TCS_TOOLTIPS = 0x4000;
constexpr UINT TCM_FIRST = 0x1300;
constexpr UINT TCM_GETITEMCOUNT = TCM_FIRST + 4;
constexpr UINT TCM_DELETEALLITEMS = TCM_FIRST + 9;
constexpr UINT TCM_GETITEMRECT = TCM_FIRST + 10;
constexpr UINT TCM_GETCURSEL = TCM_FIRST + 11;
constexpr UINT TCM_SETCURSEL = TCM_FIRST + 12;
constexpr UINT TCM_INSERTITEMW = TCM_FIRST + 62;
constexpr UINT TCIF_TEXT = 0x0001;
constexpr UINT TCIF_PARAM = 0x0008;
struct TCITEMW {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
};
constexpr int TCN_FIRST = -550;
constexpr int TCN_SELCHANGE = TCN_FIRST - 1;
constexpr int TCN_SELCHANGING = TCN_FIRST - 2;

namespace ui {

// The model of a tab strip window. Items lie in one row from the left; an item's rectangle follows
// from its text and the font (the dialog font while none was set).
class TabStrip {
 public:
  explicit TabStrip(HWND hwnd) : hwnd_(hwnd) {}
  HWND Hwnd() const { return hwnd_; }

  // Inserts before `index` (past the end appends); the first item inserted becomes the selection.
  // The index, -1 when refused.
  int InsertItem(int index, std::wstring text, LPARAM param = 0);
  void DeleteAllItems();
  int ItemCount() const { return static_cast<int>(items_.size()); }
  const std::wstring& ItemText(int index) const;
  // The selected item, -1 for none. Setting it by code sends no notification; -1 for an index out
  // of range (nothing changes then), else the former selection.
  int CurSel() const { return curSel_; }
  int SetCurSel(int index);
  // The item's rectangle in the strip's client coordinates; false for an index out of range.
  bool ItemRect(int index, RECT* rect) const;
  HFONT Font() const { return font_; }
  void SetFont(HFONT font) { font_ = font; }

  // A person clicking an item: the parent hears TCN_SELCHANGING (a non-zero answer keeps the
  // selection), then the selection moves and the parent hears TCN_SELCHANGE. Nothing for the item
  // already selected or an index out of range. True when the selection moved.
  bool UserSelect(int index);

 private:
  LRESULT Notify(int code);
  struct Item {
    std::wstring text;
    LPARAM param = 0;
  };
  HWND hwnd_;
  std::vector<Item> items_;
  int curSel_ = -1;
  HFONT font_ = nullptr;
};

// The tab strip model of a "SysTabControl32" window; null for any other window.
TabStrip* TabStripOf(HWND hwnd);

}  // namespace ui

// ---- List view -----------------------------------------------------------------------------------
inline constexpr const wchar_t* WC_LISTVIEWW = L"SysListView32";
constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_NOSORTHEADER = 0x8000;
constexpr DWORD LVS_EX_GRIDLINES = 0x0001;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x0020;
constexpr UINT LVM_FIRST = 0x1000;
constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
constexpr UINT LVM_DELETECOLUMN = LVM_FIRST + 28;
constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
constexpr UINT LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;
constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
constexpr UINT LVM_GETITEMW = LVM_FIRST + 75;
constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;
constexpr UINT LVM_INSERTCOLUMNW = LVM_FIRST + 97;
constexpr UINT LVIF_TEXT = 0x0001;
constexpr UINT LVIF_IMAGE = 0x0002;
constexpr UINT LVIF_PARAM = 0x0004;
constexpr UINT LVCF_FMT = 0x0001;
constexpr UINT LVCF_WIDTH = 0x0002;
constexpr UINT LVCF_TEXT = 0x0004;
constexpr UINT LVCF_SUBITEM = 0x0008;
constexpr int LVCFMT_LEFT = 0;
constexpr int LVCFMT_RIGHT = 1;
constexpr int LVCFMT_CENTER = 2;
constexpr int LVSCW_AUTOSIZE = -1;
constexpr int LVSCW_AUTOSIZE_USEHEADER = -2;
// The text (or image) of an item is asked of the parent when shown (LVN_GETDISPINFOW).
inline const LPWSTR LPSTR_TEXTCALLBACKW = reinterpret_cast<LPWSTR>(static_cast<std::intptr_t>(-1));
constexpr int I_IMAGECALLBACK = -1;
struct LVITEMW {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
};
struct LVCOLUMNW {
  UINT mask;
  int fmt;
  int cx;
  LPWSTR pszText;
  int cchTextMax;
  int iSubItem;
};
constexpr int LVN_FIRST = -100;
constexpr int LVN_COLUMNCLICK = LVN_FIRST - 8;
constexpr int LVN_GETDISPINFOW = LVN_FIRST - 77;
struct NMLVDISPINFOW {
  NMHDR hdr;
  LVITEMW item;
};

namespace ui {

// The model of a report-style list view window. An item's texts are its own when set, otherwise
// (LPSTR_TEXTCALLBACKW, and every sub-item never set) asked of the parent each time they are shown,
// with a buffer of TextBufferSize() characters, terminator included.
class ListViewWindow {
 public:
  explicit ListViewWindow(HWND hwnd) : hwnd_(hwnd) {}
  HWND Hwnd() const { return hwnd_; }

  struct Column {
    std::wstring text;
    int width = 0;
    int format = LVCFMT_LEFT;
  };
  int InsertColumn(int index, Column column);  // the index
  bool DeleteColumn(int index);
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  const std::vector<Column>& Columns() const { return columns_; }
  // A width in pixels; LVSCW_AUTOSIZE: the widest cell's; LVSCW_AUTOSIZE_USEHEADER: the widest of
  // the cells and the caption, the last column reaching at least the list's right edge.
  bool SetColumnWidth(int index, int width);

  // Inserts an item (past the end appends); `text` null for a text asked of the parent. The index.
  int InsertItem(int index, const wchar_t* text, LPARAM param, int image = 0);
  bool DeleteItem(int index);
  void DeleteAllItems();
  int ItemCount() const { return static_cast<int>(items_.size()); }
  LPARAM ItemParam(int index) const;

  DWORD ExtendedStyle() const { return exStyle_; }
  // Sets the bits of `mask` (all bits when 0) to those of `style`; the former style.
  DWORD SetExtendedStyle(DWORD mask, DWORD style);

  // The size of the buffer a shown cell's text is asked with (260 unless a test sets another).
  int TextBufferSize() const { return bufferSize_; }
  void SetTextBufferSize(int size) { bufferSize_ = size; }

  // The text the list shows in a cell, asking the parent when the cell has none of its own.
  std::wstring CellText(int item, int subItem) const;

  // The image list the items' images come from (none at first: no images are drawn).
  const ImageList& Images() const { return images_; }
  void SetImages(ImageList images) { images_ = images; }
  // The image an item shows in its first cell: its own, or asked of the parent (LVN_GETDISPINFOW
  // with LVIF_IMAGE) for I_IMAGECALLBACK; -1 for none, and when the list has no image list or the
  // index lies outside it.
  int ItemImage(int item) const;
  // Everything the list shows: the header texts, then one row per item with a cell per column.
  std::vector<std::wstring> HeaderTexts() const;
  std::vector<std::vector<std::wstring>> Grid() const;

  // Selection. A person clicking a cell selects its item only (the whole row is drawn selected
  // with LVS_EX_FULLROWSELECT, else the first cell); clicking a header: the parent hears
  // LVN_COLUMNCLICK unless the list has LVS_NOSORTHEADER; the list itself never sorts.
  std::vector<int> SelectedItems() const;
  void UserClickCell(int item, int subItem);
  void UserClickHeader(int column);

 private:
  struct Item {
    bool callback = true;
    std::wstring text;
    LPARAM param = 0;
    int image = 0;
    bool selected = false;
  };
  HWND hwnd_;
  std::vector<Column> columns_;
  std::vector<Item> items_;
  DWORD exStyle_ = 0;
  int bufferSize_ = 260;
  ImageList images_;
};

// The list view model of a "SysListView32" window; null for any other window.
ListViewWindow* ListViewOf(HWND hwnd);

// The width a text takes in a font: 6 pixels a character for the 8-point dialog font, scaled with
// the font's height, plus 12 pixels of margin.
int TextWidth(const std::wstring& text, HFONT font);

}  // namespace ui
