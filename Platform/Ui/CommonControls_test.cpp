/*
 * Tests the list view and tab strip models against a parent window that logs each WM_NOTIFY code
 * it gets and answers the controls' requests from fields a test sets. Each test builds a Parent,
 * creates the control as its child with CreateWindowEx, and reaches the model through ListViewOf
 * or TabStripOf. The test then drives the control by messages or by simulated user actions. The
 * Parent's logs show which notifications went out and with what text buffer size. Width checks
 * compare against ui::TextWidth in the list's own font rather than fixed pixel counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Ui/CommonControls.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"

namespace {
namespace common_controls_test {

// A parent window that records the notifications its children send, and answers TCN_SELCHANGING
// with `refuse`, and the list's text requests from a table.
struct Parent {
  // Every notification code received, in order of arrival, whatever the sending control.
  std::vector<int> codes;
  // What a TCN_SELCHANGING gets back: nonzero keeps the tab strip's current selection.
  LRESULT refuse = 0;
  // Cell texts indexed by item, then subitem; a text request for a cell outside it throws from
  // at().
  std::vector<std::vector<std::wstring>> cells;
  // The cchTextMax of each text request, one entry per request.
  std::vector<int> bufferSizes;
  HWND hwnd = 0;

  Parent() {
    // The procedure captures `this`, so this Parent must stay where it is for as long as its
    // window lives; the destructor destroys the window.
    hwnd = CreateWindowWithProc(0, L"TestParent", L"", 0, 0, 0, 400, 300, 0, 0,
                                [this](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                                  if (msg != WM_NOTIFY) return DefWindowProc(h, msg, w, l);
                                  const auto* header = reinterpret_cast<const NMHDR*>(l);
                                  codes.push_back(header->code);
                                  // Only the selection-changing code gets a chosen answer; every
                                  // other notification, logged or answered, returns 0.
                                  if (header->code == TCN_SELCHANGING) return refuse;
                                  if (header->code == LVN_GETDISPINFOW) Answer(reinterpret_cast<NMLVDISPINFOW*>(l));
                                  return 0;
                                });
  }
  ~Parent() { DestroyWindow(hwnd); }
  std::vector<int> images;  // the images the parent gives, by item (-2: gives none)
  void Answer(NMLVDISPINFOW* info) {
    if (info->item.mask & LVIF_IMAGE) {
      // Only items stored with I_IMAGECALLBACK are asked about, so the entries for other items are
      // never read.
      const int image = images.at(static_cast<std::size_t>(info->item.iItem));
      if (image != -2) info->item.iImage = image;
    }
    if (!(info->item.mask & LVIF_TEXT)) return;
    bufferSizes.push_back(info->item.cchTextMax);
    std::wstring text = cells.at(static_cast<std::size_t>(info->item.iItem)).at(static_cast<std::size_t>(info->item.iSubItem));
    // Cut to the buffer, as a well-behaved owner does.
    text = text.substr(0, static_cast<std::size_t>(info->item.cchTextMax - 1));
    // With a buffer of 8 the cut keeps 7 characters, so "a much longer text" arrives as "a much ",
    // and the terminator goes in the eighth slot.
    std::copy(text.begin(), text.end(), info->item.pszText);
    info->item.pszText[text.size()] = L'\0';
  }
};

class CommonControlsTest : public ui::HeadlessTest {};

TEST_F(CommonControlsTest, AListViewsItemsShowTheImagesTheyNameOfItsImageList) {
  Parent parent;
  HWND hwnd = CreateWindowEx(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 200, 100, parent.hwnd,
                             7, nullptr, nullptr);
  // The model for an HWND of the list view class; the ASSERT guards against null.
  ui::ListViewWindow* list = ui::ListViewOf(hwnd);
  ASSERT_NE(list, nullptr);
  // Item 0 names image 2 itself, items 1 and 2 ask the parent, and item 3 names 9, which lies
  // outside the image list set below.
  list->InsertItem(0, L"own", 0, 2);
  list->InsertItem(1, L"asked", 0, I_IMAGECALLBACK);
  list->InsertItem(2, L"asked, none given", 0, I_IMAGECALLBACK);
  list->InsertItem(3, L"outside the list", 0, 9);
  // Item 1 is given image 1, item 2 is given none; the entries for items 0 and 3 are never asked
  // for.
  parent.images = {-1, 1, -2, -1};
  // Without an image list no image is shown, and the parent is not asked.
  EXPECT_EQ(list->ItemImage(0), -1);
  EXPECT_EQ(list->ItemImage(1), -1);
  EXPECT_TRUE(parent.codes.empty());
  list->SetImages(ui::ImageList{300, 16, 16, 4, 0xFFFFFF});
  EXPECT_EQ(list->Images().resourceId, 300);
  // The item's own image 2 lies inside the list, so it is shown without asking the parent.
  EXPECT_EQ(list->ItemImage(0), 2);
  EXPECT_EQ(list->ItemImage(1), 1);
  // The parent left iImage untouched, so no image shows.
  EXPECT_EQ(list->ItemImage(2), -1);
  EXPECT_EQ(list->ItemImage(3), -1);
  // Item 4 does not exist, and the parent is not asked about it.
  EXPECT_EQ(list->ItemImage(4), -1);
  // Exactly two requests, for the two callback items, and none before the image list was set.
  EXPECT_EQ(parent.codes, (std::vector<int>{LVN_GETDISPINFOW, LVN_GETDISPINFOW}));
}

TEST_F(CommonControlsTest, ATabStripSelectsItsFirstItemAndTellsItsParentOfAPersonsChoice) {
  Parent parent;
  HWND strip = CreateWindowEx(WS_EX_CLIENTEDGE, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | TCS_FLATBUTTONS, 0, 0,
                              300, 200, parent.hwnd, 201, nullptr, nullptr);
  ASSERT_NE(strip, 0);
  ui::TabStrip* model = ui::TabStripOf(strip);
  ASSERT_NE(model, nullptr);
  // No items yet, so no selection.
  EXPECT_EQ(SendMessage(strip, TCM_GETCURSEL, 0, 0), -1);
  for (const wchar_t* text : {L"List", L"Edit", L"Picture"}) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<LPWSTR>(text);
    // Inserting at ItemCount() appends, so the tabs end up in the order List, Edit, Picture.
    SendMessage(strip, TCM_INSERTITEMW, static_cast<WPARAM>(model->ItemCount()), reinterpret_cast<LPARAM>(&item));
  }
  EXPECT_EQ(SendMessage(strip, TCM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessage(strip, TCM_GETCURSEL, 0, 0), 0) << "the first item inserted is selected";
  EXPECT_EQ(model->ItemText(2), L"Picture");

  // Items lie in one row: "List" is 4 letters of 6 pixels and 12 of margin at the 8-point font.
  RECT first{}, second{};
  ASSERT_TRUE(SendMessage(strip, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first)));
  ASSERT_TRUE(SendMessage(strip, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second)));
  // The 36-pixel width is 4 × 6 + 12, so the first item spans left 2 to right 38.
  EXPECT_EQ(first, (RECT{2, 2, 38, 21}));
  EXPECT_EQ(second.left, first.right);

  // A user choice sends TCN_SELCHANGING first and, when the parent allows it, TCN_SELCHANGE.
  EXPECT_TRUE(model->UserSelect(1));
  EXPECT_EQ(parent.codes, (std::vector<int>{TCN_SELCHANGING, TCN_SELCHANGE}));
  EXPECT_EQ(model->CurSel(), 1);
  parent.codes.clear();
  // From here the parent answers TCN_SELCHANGING with 1, refusing the change.
  parent.refuse = 1;
  EXPECT_FALSE(model->UserSelect(2)) << "the parent keeps the selection";
  EXPECT_EQ(parent.codes, std::vector<int>{TCN_SELCHANGING});
  EXPECT_EQ(model->CurSel(), 1);
  // TCM_SETCURSEL returns the previous selection, 1.
  EXPECT_EQ(SendMessage(strip, TCM_SETCURSEL, 0, 0), 1) << "by code: no notification";

  LOGFONTW lf{};
  // A negative height asks for a character height of 16 pixels.
  lf.lfHeight = -16;
  HFONT big = CreateFontIndirect(&lf);
  SendMessage(strip, WM_SETFONT, reinterpret_cast<WPARAM>(big), TRUE);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessage(strip, WM_GETFONT, 0, 0)), big);
  SendMessage(strip, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
  // 26 is the top of 2, plus the 16-pixel font, plus 8.
  EXPECT_EQ(first.bottom, 2 + 16 + 8) << "a larger font makes taller items";
  // WM_SETFONT does not hand the font over to the control, so the test deletes it.
  DeleteObject(big);
}

TEST_F(CommonControlsTest, AListViewAsksItsParentForEachShownCellWithItsBufferSize) {
  Parent parent;
  parent.cells = {{L"a1", L"b1"}, {L"a2", L"a much longer text"}};
  HWND list = CreateWindowEx(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOSORTHEADER,
                             0, 0, 300, 200, parent.hwnd, 201, nullptr, nullptr);
  ui::ListViewWindow* model = ui::ListViewOf(list);
  ASSERT_NE(model, nullptr);
  for (const wchar_t* name : {L"A", L"B"}) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_FMT;
    column.pszText = const_cast<LPWSTR>(name);
    // Inserting at ColumnCount() appends, giving columns A then B.
    SendMessage(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(model->ColumnCount()), reinterpret_cast<LPARAM>(&column));
  }
  SendMessage(list, LVM_SETCOLUMNWIDTH, 0, MakeLParam(LVSCW_AUTOSIZE_USEHEADER, 0));
  // No items exist yet, so only column A's caption can set this width.
  EXPECT_EQ(model->Columns()[0].width, 18);
  for (int row = 0; row < 2; ++row) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = row;
    // LPSTR_TEXTCALLBACKW makes every cell's text come from the parent's table on demand.
    item.pszText = LPSTR_TEXTCALLBACKW;
    item.lParam = 100 + row;
    SendMessage(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  EXPECT_EQ(model->ItemParam(1), 101);
  // Every later text request from the model offers 8 characters, terminator included.
  model->SetTextBufferSize(8);
  EXPECT_EQ(model->HeaderTexts(), (std::vector<std::wstring>{L"A", L"B"}));
  EXPECT_EQ(model->Grid(),
            (std::vector<std::vector<std::wstring>>{{L"a1", L"b1"}, {L"a2", L"a much "}}));
  // Four requests, one for each of the 2 × 2 cells read by Grid(), each with the 8 set above.
  EXPECT_EQ(parent.bufferSizes, (std::vector<int>{8, 8, 8, 8}));

  SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
  // With full-row selection a click on subitem 1 selects the whole item 1.
  model->UserClickCell(1, 1);
  EXPECT_EQ(model->SelectedItems(), std::vector<int>{1});
  parent.codes.clear();
  // LVS_NOSORTHEADER is set on this list, so a header click sends nothing.
  model->UserClickHeader(0);
  EXPECT_TRUE(parent.codes.empty()) << "a list without sort headers tells nobody";
  SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
  EXPECT_TRUE(model->Grid().empty());
}

// Columns sized to fit: by their cells (asked of the parent), the first with room for an item's
// image, with the header never narrower than the caption, and the last column reaching the list's
// right edge.
TEST_F(CommonControlsTest, AListViewColumnSizedToFitHoldsItsWidestCellAndCaption) {
  Parent parent;
  HWND list = CreateWindowEx(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 1200, 200, parent.hwnd, 202,
                             nullptr, nullptr);
  ui::ListViewWindow* model = ui::ListViewOf(list);
  ASSERT_NE(model, nullptr);
  const std::wstring longCell = L"a cell much longer than its caption";
  const std::wstring longCaption = L"a caption longer than its cells";
  for (const wchar_t* name : {L"A", longCaption.c_str(), L"C", L"D"}) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT;
    column.pszText = const_cast<LPWSTR>(name);
    SendMessage(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(model->ColumnCount()), reinterpret_cast<LPARAM>(&column));
  }
  // The width a text takes in the list's font.
  const HFONT font = reinterpret_cast<HFONT>(SendMessage(list, WM_GETFONT, 0, 0));
  // Expected widths come from the list's own font, so these checks hold for whatever font it uses.
  auto widthOf = [&](const std::wstring& text) { return ui::TextWidth(text, font); };
  const std::wstring wide(200, L'w');
  const int longCellWidth = widthOf(longCell), longCaptionWidth = widthOf(longCaption), cWidth = widthOf(L"C"),
            wideWidth = widthOf(wide);
  // Column A's widest cell and column C's widest cell are both longCell; column B's cells are
  // shorter than its caption.
  parent.cells = {{L"x", L"b", L"c", L"d"}, {longCell, L"bb", longCell, L"dd"}};
  for (int row = 0; row < 2; ++row) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = LPSTR_TEXTCALLBACKW;
    SendMessage(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  // LVSCW_AUTOSIZE weighs the cells only; LVSCW_AUTOSIZE_USEHEADER also weighs the caption.
  SendMessage(list, LVM_SETCOLUMNWIDTH, 0, MakeLParam(LVSCW_AUTOSIZE, 0));
  SendMessage(list, LVM_SETCOLUMNWIDTH, 1, MakeLParam(LVSCW_AUTOSIZE_USEHEADER, 0));
  SendMessage(list, LVM_SETCOLUMNWIDTH, 2, MakeLParam(LVSCW_AUTOSIZE_USEHEADER, 0));
  EXPECT_EQ(model->Columns()[0].width, longCellWidth) << "the widest cell, asked of the parent";
  EXPECT_EQ(model->Columns()[1].width, longCaptionWidth) << "the caption, wider than the cells";
  EXPECT_EQ(model->Columns()[2].width, longCellWidth) << "the cell, wider than the caption";
  EXPECT_GT(longCellWidth, cWidth);

  // With an image list, the first column holds an item's image beside its text (and 2 pixels
  // between them); the other columns show no image.
  model->SetImages(ui::ImageList{300, 20, 16, 4, 0xFFFFFF});
  SendMessage(list, LVM_SETCOLUMNWIDTH, 0, MakeLParam(LVSCW_AUTOSIZE, 0));
  // 22 is the image width 20 given to SetImages plus the 2-pixel gap.
  EXPECT_EQ(model->Columns()[0].width, longCellWidth + 22);
  SendMessage(list, LVM_SETCOLUMNWIDTH, 0, MakeLParam(LVSCW_AUTOSIZE_USEHEADER, 0));
  EXPECT_EQ(model->Columns()[0].width, longCellWidth + 22) << "the caption is narrower than a cell and its image";
  SendMessage(list, LVM_SETCOLUMNWIDTH, 2, MakeLParam(LVSCW_AUTOSIZE_USEHEADER, 0));
  EXPECT_EQ(model->Columns()[2].width, longCellWidth);
  // A default-built ImageList takes the room back.
  model->SetImages(ui::ImageList{});
  SendMessage(list, LVM_SETCOLUMNWIDTH, 0, MakeLParam(LVSCW_AUTOSIZE, 0));
  EXPECT_EQ(model->Columns()[0].width, longCellWidth) << "an empty image list makes no room";

  // The last column reaches the right edge, or holds its widest cell when that is further.
  SendMessage(list, LVM_SETCOLUMNWIDTH, 3, MakeLParam(LVSCW_AUTOSIZE_USEHEADER, 0));
  RECT client{};
  GetClientRect(list, &client);
  int total = 0;
  for (const auto& column : model->Columns()) total += column.width;
  EXPECT_EQ(total, client.right - client.left);
  // 200 'w' characters are wider than the room left before the edge, so the cell wins.
  parent.cells[1][3] = wide;
  SendMessage(list, LVM_SETCOLUMNWIDTH, 3, MakeLParam(LVSCW_AUTOSIZE_USEHEADER, 0));
  EXPECT_EQ(model->Columns()[3].width, wideWidth);
  // Sized by its cells only, a column of no items has no width to hold.
  SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
  SendMessage(list, LVM_SETCOLUMNWIDTH, 0, MakeLParam(LVSCW_AUTOSIZE, 0));
  // LVSCW_AUTOSIZE with no items gives 0, as no cell is left to measure.
  EXPECT_EQ(model->Columns()[0].width, 0);
  SendMessage(list, LVM_SETCOLUMNWIDTH, 2, MakeLParam(LVSCW_AUTOSIZE_USEHEADER, 0));
  // With no items, the caption "C" alone sets the width.
  EXPECT_EQ(model->Columns()[2].width, cWidth);
}

}  // namespace common_controls_test
}  // namespace
