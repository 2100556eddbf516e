// The take-ownership list: what dialog 102 shows, the rows each user action returns, the fixed rows
// of the library's list, and SelectedRows handed over once.
#include <gtest/gtest.h>

#include "Dialogs/Accordial/AccordialClasses.h"
#include "Dialogs/Accordial/AccordialDialogs.h"
#include "Dialogs/testsupport/DialogTestSupport.h"
#include "Platform/Ui/MessageBox.h"

namespace {
namespace take_ownership_list_test {

using namespace dialogs_test;
using namespace accordial;
using ui::Expect;
using ui::Step;

const std::vector<std::wstring> kColumns = {L"FILE.FILE_NAME", L"DOC.DOC_KEY", L"DOC.REVISION", L"_ACTION",
                                            L"FILE.SIZE"};
// Row 0 has no action. Row 1 has Update and is the only fixed row. Row 2 has Create and stays
// free.
const std::vector<std::vector<std::wstring>> kFiles = {
    {L"a.prt", L"D-1", L"A", L"", L"10"},
    {L"b.prt", L"D-2", L"B", L"Update", L"20"},
    {L"c.asm", L"D-3", L"A", L"Create", L"30"},
};

class TakeOwnershipListTest : public ui::HeadlessTest {
 protected:
  static ComPtr<CTakeOwnershipList> Make(const std::vector<std::wstring>& names,
                                         const std::vector<std::vector<std::wstring>>& rows) {
    return MakeFilled<CTakeOwnershipList>(names, rows);
  }
  // Reads SelectedRows once, reporting its variant type when asked, and frees the variant after
  // converting its values.
  std::vector<LONG> TakeRows(CTakeOwnershipList& list, VARTYPE* vt = nullptr) {
    VARIANT rows;
    VariantInit(&rows);
    EXPECT_EQ(list.get_SelectedRows(&rows), S_OK);
    if (vt) *vt = rows.vt;
    std::vector<LONG> out = Longs(rows);
    VariantClear(&rows);
    return out;
  }
  const Expect dlg_ = Expect::Dialog(IDD_TAKE_OWNERSHIP_LIST);
  void RunActionCases(bool windowed);
};

// The dialog opens without an owner window and shows every file unchecked at the template's size.
TEST_F(TakeOwnershipListTest, ShowsTheFilesWithCaptionsFromTheMessageTable) {
  auto list = Make(kColumns, kFiles);
  Script().Then(Step::Press(dlg_, IDCANCEL));
  VARIANT_BOOL ok = VARIANT_TRUE;
  ASSERT_EQ(list->Show(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  ASSERT_TRUE(Script().Failures().empty());

  const ui::ShownRecord& shown = Script().Shown().at(0);
  EXPECT_EQ(shown.caption, L"Oxa PDM - Take Ownership List");
  EXPECT_EQ(shown.geometry, (ui::Rect{0, 0, 400, 199}));
  EXPECT_EQ(shown.owner, 0) << "run without an owner window";
  EXPECT_EQ(shown.Control(IDC_MESSAGE)->text,
            L"The following files have no ownership. \nPlease select from the files in Oxa PDM you would like to "
            L"replace with your local copy.");
  EXPECT_EQ(shown.Control(IDC_SELECT_ALL)->text, L"Select All");
  EXPECT_EQ(shown.Control(IDOK)->text, L"OK");
  EXPECT_EQ(shown.Control(IDOK)->geometry, (ui::Rect{288, 178, 50, 14}));
  EXPECT_EQ(shown.Control(IDCANCEL)->text, L"Cancel");
  EXPECT_EQ(shown.Control(ui::IDC_STATIC)->icon, ui::Icon::FromResource(IDI_LIBRARY_ICON));
  const ui::ListRecord* rows = shown.List(IDC_LIST);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(Captions(*rows),
            (std::vector<std::wstring>{L"File Name", L"Document ID", L"Revision", L"_ACTION", L"FILE.SIZE"}));
  // Values show exactly as given, the _ACTION cells included.
  EXPECT_EQ(RowTexts(*rows), kFiles);
  for (const ui::ListRowRecord& row : rows->rows) EXPECT_FALSE(row.checked);
}

// One user action per case: the steps before the closing button, the button itself, and the answer
// and rows expected.
struct Actions {
  const char* what;
  std::vector<Step> steps;  // before the closing button
  int button;
  VARIANT_BOOL expectedOk;
  std::vector<LONG> expectedRows;
};

// Each case in the headless script, or driven through the real widgets of the windowed backend.
void TakeOwnershipListTest::RunActionCases(bool windowed) {
  const Expect d = Expect::Dialog(IDD_TAKE_OWNERSHIP_LIST);
  // Rows come back in list order, so checking 2 and then 0 yields 0, 2. Select All checks every
  // row. Pressed again, it unchecks all rows except row 1, whose Update action keeps it checked; a
  // direct uncheck of row 1 keeps it checked too.
  const Actions cases[] = {
      {"OK with nothing checked", {}, IDOK, VARIANT_TRUE, {}},
      {"two rows checked", {Step::CheckRows(d, IDC_LIST, {2, 0})}, IDOK, VARIANT_TRUE, {0, 2}},
      {"a row checked and unchecked again",
       {Step::CheckRows(d, IDC_LIST, {0, 2}), Step::CheckRows(d, IDC_LIST, {0}, false)}, IDOK, VARIANT_TRUE, {2}},
      {"Select All", {Step::Press(d, IDC_SELECT_ALL)}, IDOK, VARIANT_TRUE, {0, 1, 2}},
      {"Select All twice keeps the fixed row",
       {Step::Press(d, IDC_SELECT_ALL), Step::Press(d, IDC_SELECT_ALL)}, IDOK, VARIANT_TRUE, {1}},
      {"unchecking the fixed row by a click", {Step::CheckRows(d, IDC_LIST, {1}), Step::CheckRows(d, IDC_LIST, {1}, false)},
       IDOK, VARIANT_TRUE, {1}},
      {"Cancel after checking", {Step::CheckRows(d, IDC_LIST, {0})}, IDCANCEL, VARIANT_FALSE, {}},
  };
  for (const Actions& c : cases) {
    SCOPED_TRACE(c.what);
    Script().Reset();
    StepRunner run(Script(), windowed);
    // GTEST_SKIP leaves this helper, so the remaining cases are skipped with it.
    if (!run.Ready()) GTEST_SKIP() << run.Error();
    auto list = Make(kColumns, kFiles);
    for (const Step& s : c.steps) run.Then(s);
    run.Then(Step::Press(d, c.button));
    // 7 is neither answer, so ok must be written by Show.
    VARIANT_BOOL ok = 7;
    ASSERT_EQ(list->Show(&ok), S_OK);
    EXPECT_EQ(run.Trouble(), "");
    EXPECT_EQ(ok, c.expectedOk);
    VARTYPE vt = VT_NULL;
    EXPECT_EQ(TakeRows(*list, &vt), c.expectedRows);
    // No rows give VT_EMPTY, not an empty array.
    EXPECT_EQ(vt, c.expectedRows.empty() ? VT_EMPTY : (VT_ARRAY | VT_I4));
  }
}

TEST_F(TakeOwnershipListTest, EachUserActionReturnsTheCheckedRows) { RunActionCases(false); }

// The same actions in a real window, driven through its widgets: the same rows.
TEST_F(TakeOwnershipListTest, InAWindowEachUserActionReturnsTheSameRows) { RunActionCases(true); }

// Two dialogs are queued: the first checks row 1 and ends with OK, and the second checks row 0 and
// ends with Cancel. The rows of the OK survive the Cancel. Reading them hands them over, so the
// second read is empty.
TEST_F(TakeOwnershipListTest, SelectedRowsAreHandedOverOnceAndACancelKeepsThem) {
  auto list = Make(kColumns, kFiles);
  Script().Then(Step::CheckRows(dlg_, IDC_LIST, {1})).Then(Step::Press(dlg_, IDOK));
  Script().Then(Step::CheckRows(dlg_, IDC_LIST, {0})).Then(Step::Press(dlg_, IDCANCEL));
  VARIANT_BOOL ok = VARIANT_FALSE;
  list->Show(&ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  list->Show(&ok);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(TakeRows(*list), (std::vector<LONG>{1}));
  VARTYPE vt = VT_NULL;
  EXPECT_TRUE(TakeRows(*list, &vt).empty());
  EXPECT_EQ(vt, VT_EMPTY);
}

// A row whose action is set and is not "Create" is grey and, once checked, stays checked when the
// user unchecks it; every other row, and every row of a table without actions, is black and can be
// unchecked.
TEST_F(TakeOwnershipListTest, OnlyRowsWithAnActionOtherThanCreateAreGreyAndKeptChecked) {
  struct Case {
    std::vector<std::wstring> columns;
    std::vector<std::vector<std::wstring>> rows;
    std::vector<COLORREF> colours;
  };
  // In the last case both rows are grey: lowercase create does not match Create, so the comparison
  // is case-sensitive, and Delete is an action too.
  const Case cases[] = {
      {kColumns, kFiles, {kTextBlack, kTextGrey, kTextBlack}},
      {{L"FILE.FILE_NAME"}, {{L"a.prt"}, {L"b.prt"}}, {kTextBlack, kTextBlack}},
      {{L"_ACTION"}, {{L"create"}, {L"Delete"}}, {kTextGrey, kTextGrey}},
  };
  for (const Case& c : cases) {
    Script().Reset();
    CTakeOwnershipListDlg dialog(Header(c.columns), Table(c.rows));
    std::vector<COLORREF> colours;
    std::vector<bool> checkedAfterUnchecking;
    Script()
        .Then(Step::Run(dlg_,
                        [&](ui::Modal& m) {
                          // FromList finds the check list attached to the dialog's list view; the
                          // colours and checks are read through it.
                          CCheckListCtrl* list = CCheckListCtrl::FromList(&m.dialog->Get<ui::ListView>(IDC_LIST));
                          ASSERT_NE(list, nullptr);
                          for (int r = 0; r < list->GetItemCount(); ++r) colours.push_back(list->GetItemTextColour(r));
                          std::vector<int> all;
                          for (int r = 0; r < list->GetItemCount(); ++r) all.push_back(r);
                          // Checks every row, then unchecks every row; only fixed rows are still
                          // checked afterwards.
                          m.dialog->CheckRows(IDC_LIST, all, true);
                          m.dialog->CheckRows(IDC_LIST, all, false);
                          for (int r : all) checkedAfterUnchecking.push_back(list->GetCheck(r));
                        }))
        .Then(Step::Press(dlg_, IDCANCEL));
    dialog.DoModal();
    EXPECT_TRUE(Script().Failures().empty());
    EXPECT_EQ(colours, c.colours);
    std::vector<bool> fixed;
    // A row expected to be grey must be exactly a row that stayed checked.
    for (COLORREF colour : c.colours) fixed.push_back(colour == kTextGrey);
    EXPECT_EQ(checkedAfterUnchecking, fixed);
  }
}

// A header of two names limits the list to two columns, although each row holds five values. Row
// indexes still count the same rows.
TEST_F(TakeOwnershipListTest, AHeaderShorterThanTheValuesShowsItsColumnsOnly) {
  auto list = Make({L"FILE.FILE_NAME", L"DOC.DOC_KEY"}, kFiles);
  Script().Then(Step::CheckRows(dlg_, IDC_LIST, {2})).Then(Step::Press(dlg_, IDOK));
  VARIANT_BOOL ok = VARIANT_FALSE;
  list->Show(&ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  const ui::ListRecord* rows = Script().Shown().at(0).List(IDC_LIST);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(Captions(*rows), (std::vector<std::wstring>{L"File Name", L"Document ID"}));
  EXPECT_EQ(RowTexts(*rows), (std::vector<std::vector<std::wstring>>{{L"a.prt", L"D-1"}, {L"b.prt", L"D-2"},
                                                                      {L"c.asm", L"D-3"}}));
  // Row 2, checked in the two-column list, comes back as 2.
  EXPECT_EQ(TakeRows(*list), (std::vector<LONG>{2}));
}

// With an empty header and values the dialog still opens, with no columns and no rows, and OK
// answers true with nothing selected.
TEST_F(TakeOwnershipListTest, AMissingTableOpensAnEmptyList) {
  auto list = Make({}, {});
  Script().Then(Step::Press(dlg_, IDOK));
  VARIANT_BOOL ok = VARIANT_FALSE;
  list->Show(&ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  const ui::ListRecord* rows = Script().Shown().at(0).List(IDC_LIST);
  ASSERT_NE(rows, nullptr);
  EXPECT_TRUE(rows->columns.empty());
  EXPECT_TRUE(rows->rows.empty());
  EXPECT_TRUE(TakeRows(*list).empty());
}

}  // namespace take_ownership_list_test
}  // namespace
