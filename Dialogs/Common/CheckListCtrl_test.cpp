// The check-box list: filling it from a table, captions from the message table, what the rows
// show, check marks and the fixed-row rule, and the row records' lifetime.
#include "Dialogs/Common/CheckListCtrl.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Dialogs/Common/ListTable.h"
#include "Dialogs/testsupport/DialogTestSupport.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Ui/Dialog.h"

namespace {
namespace check_list_ctrl_test {

using namespace dialogs_test;

constexpr ColumnCaption kCaptions[] = {
    {L"ITEM.ITEM_KEY", 20110}, {L"ITEM.REVISION", 20111}, {L"_ACTION", 20113}, {L"ITEM.STATUS", 20112}};

struct ListFixture {
  ui::Dialog dialog{1, L"list", {0, 0, 200, 100}};
  CCheckListCtrl list;
  explicit ListFixture(FixedRowRule rule = NoFixedRows(), bool checkBoxes = true) : list(std::move(rule)) {
    list.Attach(dialog.AddListView(10, {0, 0, 100, 50}, ui::ListViewStyle{.checkBoxes = checkBoxes}));
    dialog.onListItemChanged = [this](ui::Dialog&, ui::ListView&, const ui::ListItemChange& c) {
      list.OnItemChanged(c);
    };
  }
  void Fill(const std::vector<std::wstring>& names, const std::vector<std::vector<std::wstring>>& rows) {
    _variant_t header = Header(names);
    _variant_t values = Table(rows);
    std::vector<std::wstring> read = ReadColumnNames(header);
    InsertHeaderColumns(list, read);
    InsertTableRows(list, read, values);
  }
  ui::ListView& View() { return *list.List(); }
};

TEST(CheckListFillTest, RowsShowTheirCellsInTableOrder) {
  ListFixture f;
  f.Fill({L"ITEM.ITEM_KEY", L"ITEM.REVISION"}, {{L"I-1", L"A"}, {L"I-2", L"B"}, {L"I-3", L"C"}});
  ASSERT_EQ(f.list.GetItemCount(), 3);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(f.list.GetRow(r)->GetRowIndex(), r);
    EXPECT_EQ(f.View().Row(r).texts, (std::vector<std::wstring>{f.list.GetRow(r)->GetItemKey(),
                                                               f.list.GetRow(r)->GetRevision()}));
  }
  EXPECT_EQ(f.View().ItemText(2, 0), L"I-3");
  EXPECT_EQ(f.View().Columns().at(0).header, L"ITEM.ITEM_KEY");
  EXPECT_GT(f.View().Columns().at(0).width, 20) << "sized to its caption";
}

// Sized to the header, a column is as wide as its caption and as the widest text it shows (the
// first column also holds the check box), and the last column reaches the list's right edge, so
// that no cell is shown cut while the list has room.
TEST(CheckListFillTest, ColumnsSizedToTheirHeaderHoldTheirWidestTextAndFillTheList) {
  struct Case {
    const char* what;
    std::vector<std::wstring> names;
    std::vector<std::vector<std::wstring>> rows;
  };
  const Case cases[] = {
      {"cells wider than captions", {L"ID", L"Rev", L"Note"}, {{L"(**Auto-number**)", L"UNDER_CHANGE", L"x"}, {L"I", L"A", L"y"}}},
      {"captions wider than cells", {L"ITEM.CAD_INSTANCE_NAME", L"ITEM.REVISION"}, {{L"a", L"b"}}},
      {"no rows", {L"ITEM.ITEM_KEY", L"ITEM.REVISION"}, {}},
  };
  auto need = [](const std::wstring& text) { return static_cast<int>(text.size()) * 6 + 12; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListFixture f;
    f.Fill(c.names, c.rows);
    AutoSizeAllColumns(f.list);
    const auto& columns = f.View().Columns();
    ASSERT_EQ(columns.size(), c.names.size());
    int total = 0;
    for (std::size_t col = 0; col < columns.size(); ++col) {
      int widest = need(columns[col].header);
      for (const auto& row : c.rows) widest = std::max(widest, need(row[col]) + (col == 0 ? 16 : 0));
      EXPECT_GE(columns[col].width, widest) << "column " << col;
      total += columns[col].width;
    }
    // The list is 100 dialog units wide: 150 pixels, less its frame.
    EXPECT_GE(total, 150 - 4) << "the last column reaches the right edge";
  }
  // More rows than the list shows: the vertical scroll bar takes its room, and the columns stop short
  // of it (no horizontal scroll bar for nothing).
  ListFixture f;
  std::vector<std::vector<std::wstring>> many(20, std::vector<std::wstring>{L"a", L"b"});
  f.Fill({L"K", L"R"}, many);
  AutoSizeAllColumns(f.list);
  const auto& columns = f.View().Columns();
  EXPECT_LE(columns[0].width + columns[1].width, 150 - 4 - 17);
  EXPECT_GE(columns[0].width + columns[1].width, 150 - 4 - 17 - 1);
}

// A caller's header and values may start at any index, up to the largest: the list shows exactly
// their names and cells, whatever the lower bounds.
TEST(CheckListFillTest, CallerArraysWithAnyBoundsFillTheListByTheirCells) {
  const std::vector<std::wstring> names = {L"ITEM.ITEM_KEY", L"ITEM.REVISION"};
  const std::vector<std::vector<std::wstring>> rows = {{L"I-1", L"A"}, {L"I-2", L"B"}, {L"I-3", L"C"}};
  const std::vector<LONG> headerBounds = testarrays::LowerBoundsFor(names.size());
  const std::vector<LONG> rowBounds = testarrays::LowerBoundsFor(rows.size());
  for (std::size_t i = 0; i < headerBounds.size(); ++i) {
    SCOPED_TRACE(std::to_string(rowBounds[i]) + ", " + std::to_string(headerBounds[i]));
    ListFixture f;
    _variant_t header = testarrays::MakeList(headerBounds[i], names, VT_VARIANT);
    _variant_t values = testarrays::MakeTable(rowBounds[i], headerBounds[i], rows);
    std::vector<std::wstring> read = ReadColumnNames(header);
    EXPECT_EQ(read, names);
    InsertHeaderColumns(f.list, read);
    InsertTableRows(f.list, read, values);
    ASSERT_EQ(f.list.GetItemCount(), 3);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(f.View().Row(r).texts, rows[static_cast<std::size_t>(r)]);
  }
}

TEST(CheckListFillTest, MissingHeaderOrValuesAndAShortHeader) {
  {
    ListFixture f;
    f.Fill({L"ITEM.ITEM_KEY"}, {});
    EXPECT_EQ(f.list.GetColumnCount(), 1);
    EXPECT_EQ(f.list.GetItemCount(), 0);
    EXPECT_TRUE(f.list.SubItems().Empty());
  }
  {
    ListFixture f;
    f.Fill({}, {{L"I-1", L"A"}});
    EXPECT_EQ(f.list.GetColumnCount(), 0);
    EXPECT_EQ(f.list.GetItemCount(), 1);
    EXPECT_EQ(f.list.GetRow(0)->GetCellAt(0), L"");
  }
  {
    // The values have a column the header does not name: it is left out, never read past the header.
    ListFixture f;
    f.Fill({L"ITEM.ITEM_KEY"}, {{L"I-1", L"A", L"x"}});
    EXPECT_EQ(f.list.GetRow(0)->GetItemKey(), L"I-1");
    EXPECT_EQ(f.list.GetRow(0)->GetCellAt(1), L"");
    EXPECT_EQ(f.View().Row(0).texts, (std::vector<std::wstring>{L"I-1"}));
  }
  {
    // A header longer than the values: the extra name has no cell.
    ListFixture f;
    f.Fill({L"ITEM.ITEM_KEY", L"ITEM.REVISION"}, {{L"I-1"}});
    EXPECT_EQ(f.list.GetRow(0)->GetRevision(), L"");
    EXPECT_EQ(f.View().ItemText(0, 1), L"");
  }
}

TEST(CheckListFillTest, KnownCaptionsComeFromTheMessageTableEvenWithoutRows) {
  ListFixture f;
  f.Fill({L"ITEM.ITEM_KEY", L"ITEM.WEIGHT", L"_ACTION", L"ITEM.STATUS"}, {});
  ReplaceHeaderCaptions(f.list, kCaptions);
  // ITEM.STATUS is known but the table lacks its message: the caption becomes empty.
  EXPECT_EQ(f.list.GetColumnCaption(0), L"Item ID");
  EXPECT_EQ(f.list.GetColumnCaption(1), L"ITEM.WEIGHT");
  EXPECT_EQ(f.list.GetColumnCaption(2), L"Action");
  EXPECT_EQ(f.list.GetColumnCaption(3), L"");
}

TEST(CheckListFillTest, AfterDeletingAColumnTheOthersShowTheSameData) {
  ListFixture f;
  f.Fill({L"A", L"B", L"C"}, {{L"a0", L"b0", L"c0"}, {L"a1", L"b1", L"c1"}});
  f.list.DeleteColumn(1);
  EXPECT_EQ(f.list.GetColumnCount(), 2);
  EXPECT_EQ(f.list.SubItems().SubItemOf(1), -1);
  EXPECT_EQ(f.View().Row(1).texts, (std::vector<std::wstring>{L"a1", L"c1"}));
  EXPECT_EQ(f.list.GetDisplayText(0, 1), L"c0");
  EXPECT_EQ(f.list.GetDisplayText(0, 5), L"") << "a list column without data shows nothing";
  EXPECT_EQ(f.list.GetRow(0)->GetCell(L"B"), L"b0") << "the row keeps the deleted column's cell";
}

TEST(CheckListFillTest, ALongCellIsShownCutToTheDisplayBuffer) {
  ListFixture f;
  std::wstring longText(kDisplayTextBuffer + 40, L'x');
  f.Fill({L"NOTE"}, {{longText}});
  EXPECT_EQ(f.View().ItemText(0, 0).size(), kDisplayTextBuffer - 1);
  EXPECT_EQ(f.list.GetRow(0)->GetCell(L"NOTE"), longText) << "the row keeps the whole text";
}

TEST(CheckListCheckTest, AnItemWithoutAStateImageCountsAsChecked) {
  ListFixture f(NoFixedRows(), false);
  f.Fill({L"A"}, {{L"a"}, {L"b"}});
  EXPECT_EQ(f.View().StateImage(0), 0);
  EXPECT_TRUE(f.list.GetCheck(0));
  ui::ListViewStyle style = f.View().Style();
  style.checkBoxes = true;
  f.View().SetStyle(style);
  EXPECT_FALSE(f.list.GetCheck(0));
  f.list.SetCheck(1, true);
  EXPECT_EQ(f.View().StateImage(1), 2);
  EXPECT_EQ(CheckedItems(f.list), (std::vector<LONG>{1}));
}

TEST(CheckListCheckTest, TheActionRuleKeepsFixedRowsCheckedWhoeverUnchecksThem) {
  ListFixture f(ActionFixedRowRule());
  f.Fill({L"ITEM.ITEM_KEY", L"_ACTION"},
         {{L"I-0", L""}, {L"I-1", L"Update"}, {L"I-2", L"Create"}, {L"I-3", L"create"}});
  const bool fixed[] = {false, true, false, true};
  const COLORREF colour[] = {kTextBlack, kTextGrey, kTextBlack, kTextGrey};
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(f.list.IsFixed(r), fixed[r]);
    EXPECT_EQ(f.list.GetItemTextColour(r), colour[r]);
    f.dialog.CheckRows(10, {r}, true);
    EXPECT_TRUE(f.list.GetCheck(r));
    f.dialog.CheckRows(10, {r}, false);  // by a person
    EXPECT_EQ(f.list.GetCheck(r), fixed[r]);
    f.list.SetCheck(r, true);
    f.list.SetCheck(r, false);  // by code
    EXPECT_EQ(f.list.GetCheck(r), fixed[r]);
  }
  // Selecting never touches the check marks.
  f.dialog.SelectRows(10, {0, 2});
  EXPECT_FALSE(f.list.GetCheck(0));
  EXPECT_EQ(f.list.GetSelectedItems(), (std::vector<int>{0, 2}));
}

// The list model holds, for every row, the colour the control answers, so any backend draws it.
std::vector<std::uint32_t> ModelColours(CCheckListCtrl& list) {
  std::vector<std::uint32_t> colours;
  for (int r = 0; r < list.GetItemCount(); ++r) {
    EXPECT_EQ(list.List()->TextColour(r), list.GetItemTextColour(r)) << "row " << r;
    colours.push_back(list.List()->TextColour(r));
  }
  return colours;
}

TEST(CheckListColourTest, TheModelKeepsEachRowsColourThroughFillChecksAndRefresh) {
  ListFixture f(ActionFixedRowRule());
  f.Fill({L"ITEM.ITEM_KEY", L"_ACTION"}, {{L"I-0", L""}, {L"I-1", L"Update"}, {L"I-2", L"Create"}});
  EXPECT_EQ(ModelColours(f.list), (std::vector<std::uint32_t>{kTextBlack, kTextGrey, kTextBlack}));
  // Check marks (the fixed row is put back) leave the colours as they are.
  f.dialog.CheckRows(10, {0, 1, 2}, true);
  f.dialog.CheckRows(10, {0, 1, 2}, false);
  EXPECT_EQ(ModelColours(f.list), (std::vector<std::uint32_t>{kTextBlack, kTextGrey, kTextBlack}));
  // A row record that changes is shown anew, colour included, when the list is refreshed.
  f.list.GetRow(0)->SetCell(L"_ACTION", L"Delete");
  f.list.GetRow(1)->SetCell(L"_ACTION", L"Create");
  f.list.RefreshItems();
  EXPECT_EQ(ModelColours(f.list), (std::vector<std::uint32_t>{kTextGrey, kTextBlack, kTextBlack}));
  EXPECT_EQ(f.View().ItemText(0, 1), L"Delete");
  // Deleting a column refreshes the rows too.
  f.list.GetRow(2)->SetCell(L"_ACTION", L"Update");
  f.list.DeleteColumn(0);
  EXPECT_EQ(ModelColours(f.list), (std::vector<std::uint32_t>{kTextGrey, kTextBlack, kTextGrey}));
}

TEST(CheckListColourTest, ARowInsertedBeforeOthersRecoloursTheRowsItMoves) {
  // A rule that greys rows by their place: odd items.
  FixedRowRule oddRows{{}, [](const CColumnMap&, int item) { return item % 2 == 1; }};
  ListFixture f(oddRows);
  f.list.InsertColumn(0, L"key");
  f.list.ShowDataColumn(0, 0);
  for (int r = 0; r < 3; ++r) ASSERT_EQ(f.list.InsertRow(std::make_unique<CColumnMap>(r), -1), r);
  EXPECT_EQ(ModelColours(f.list), (std::vector<std::uint32_t>{kTextBlack, kTextGrey, kTextBlack}));
  ASSERT_EQ(f.list.InsertRow(std::make_unique<CColumnMap>(9), 1), 1);
  EXPECT_EQ(ModelColours(f.list), (std::vector<std::uint32_t>{kTextBlack, kTextGrey, kTextBlack, kTextGrey}));
  EXPECT_EQ(f.list.GetRow(1)->GetRowIndex(), 9);
}

TEST(CheckListCheckTest, WithoutARuleEveryRowIsBlackAndToggles) {
  ListFixture f;
  f.Fill({L"_ACTION"}, {{L"Update"}});
  EXPECT_EQ(f.list.GetItemTextColour(0), kTextBlack);
  f.dialog.CheckRows(10, {0}, true);
  f.dialog.CheckRows(10, {0}, false);
  EXPECT_FALSE(f.list.GetCheck(0));
}

// A row record that counts its deletions.
struct CountedRow : CColumnMap {
  explicit CountedRow(int* deleted) : deleted_(deleted) {}
  ~CountedRow() override { ++*deleted_; }
  int* deleted_;
};

TEST(CheckListLifetimeTest, RowRecordsGoWithTheListWindow) {
  int deleted = 0;
  {
    ListFixture f;
    ui::ListView& view = f.View();
    f.list.InsertColumn(0, L"A");
    for (int r = 0; r < 3; ++r) f.list.InsertRow(std::make_unique<CountedRow>(&deleted), -1);
    EXPECT_EQ(f.list.GetItemCount(), 3);
    f.list.OnDestroy();
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(view.RowCount(), 0);
    EXPECT_EQ(CCheckListCtrl::FromList(&view), nullptr);
    f.list.InsertRow(std::make_unique<CountedRow>(&deleted), -1);  // no list any more: not kept
    EXPECT_EQ(deleted, 4);
  }
  EXPECT_EQ(deleted, 4);
}

}  // namespace check_list_ctrl_test
}  // namespace
