// The selective check-out list: the indented structure it shows, which rows can be checked, and
// the rows and major flags it hands back.
#include <gtest/gtest.h>

#include "Dialogs/Accordial/AccordialClasses.h"
#include "Dialogs/Accordial/AccordialDialogs.h"
#include "Dialogs/testsupport/DialogTestSupport.h"
#include "Platform/Ui/MessageBox.h"

namespace {
namespace selective_check_out_list_test {

using namespace dialogs_test;
using namespace accordial;
using ui::Expect;
using ui::Step;

const std::vector<std::wstring> kColumns = {L"OBJECT_TYPE", L"OBJECT_ID",       L"OBJECT_REVISION",
                                            L"DESCRIPTION", L"STATUS",          L"CAD_INSTANCE_NAME",
                                            L"CHECK_OUT_MAJOR", L"OWNER"};
// Row 0 is the FILE; DOC rows 1 and 3 and ITEM rows 2 and 4 follow. Rows 0 and 3 cannot be
// checked, the first being a FILE and the second having UNDER_CHANGE status. Rows 2 and 4 spell
// the major flag in a case other than TRUE.
const std::vector<std::vector<std::wstring>> kStructure = {
    {L"FILE", L"top.asm", L"", L"assembly file", L"", L"top", L"TRUE", L"kim"},
    {L"DOC", L"D-1", L"A", L"assembly", L"RELEASED", L"top", L"TRUE", L"kim"},
    {L"ITEM", L"I-1", L"A", L"frame", L"RELEASED", L"top", L"true", L"kim"},
    {L"DOC", L"D-2", L"B", L"bracket", L"UNDER_CHANGE", L"br", L"TRUE", L"lee"},
    {L"ITEM", L"I-2", L"", L"new part", L"", L"br", L"True", L"lee"},
};

class SelectiveCheckOutListTest : public ui::HeadlessTest {
 protected:
  static ComPtr<CSelectiveCheckOutList> Make(const std::vector<std::wstring>& names,
                                             const std::vector<std::vector<std::wstring>>& rows) {
    return MakeFilled<CSelectiveCheckOutList>(names, rows);
  }
  // Reads one result through the given getter and records its variant type when asked. It then
  // converts the result with read and frees the variant.
  template <class F>
  std::vector<F> Take(CSelectiveCheckOutList& list, HRESULT (CSelectiveCheckOutList::*get)(VARIANT*),
                      std::vector<F> (*read)(const VARIANT&), VARTYPE* vt = nullptr) {
    VARIANT v;
    // The getter receives a defined empty variant rather than uninitialised memory.
    VariantInit(&v);
    EXPECT_EQ((list.*get)(&v), S_OK);
    if (vt) *vt = v.vt;
    std::vector<F> out = read(v);
    // Frees the array the getter returned; out already holds the converted values.
    VariantClear(&v);
    return out;
  }
  std::vector<LONG> Rows(CSelectiveCheckOutList& l, VARTYPE* vt = nullptr) {
    return Take<LONG>(l, &CSelectiveCheckOutList::get_SelectedRows, &Longs, vt);
  }
  std::vector<bool> Flags(CSelectiveCheckOutList& l, VARTYPE* vt = nullptr) {
    return Take<bool>(l, &CSelectiveCheckOutList::get_SelectedRowsFlags, &Bools, vt);
  }
  const Expect dlg_ = Expect::Dialog(IDD_SELECTIVE_CHECK_OUT);
  void RunCheckCases(bool windowed);
};

// Column 0 carries only an image per type: 0 for FILE, 1 for DOC, 2 for ITEM. Column 1 indents ids
// by type: no prefix for the FILE, |---- for a DOC, and five more spaces before it for an ITEM.
TEST_F(SelectiveCheckOutListTest, ShowsTheStructureIndentedWithTypeImages) {
  auto list = Make(kColumns, kStructure);
  ui::ImageList images;
  Script()
      .Then(Step::Run(dlg_, [&](ui::Modal& m) { images = m.dialog->Get<ui::ListView>(IDC_LIST).Images(); }))
      .Then(Step::Press(dlg_, IDCANCEL));
  VARIANT_BOOL ok = VARIANT_TRUE;
  ASSERT_EQ(list->Show(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  ASSERT_TRUE(Script().Failures().empty());

  const ui::ShownRecord& shown = Script().Shown().at(0);
  EXPECT_EQ(shown.caption, L"Oxa PDM - Selective Check Out");
  EXPECT_EQ(shown.geometry, (ui::Rect{0, 0, 450, 199}));
  EXPECT_EQ(shown.Control(IDOK)->text, L"OK");
  EXPECT_EQ(shown.Control(IDOK)->geometry, (ui::Rect{336, 178, 50, 14}));
  EXPECT_EQ(shown.Control(IDCANCEL)->text, L"Cancel");
  EXPECT_EQ(shown.Control(IDC_LIST)->geometry, (ui::Rect{7, 7, 436, 166}));
  EXPECT_EQ(images.resourceId, IDB_OBJECT_TYPES);
  // Three images, one for each type the rows use.
  EXPECT_EQ(images.count, 3);
  EXPECT_EQ(images.transparentColour, 0xFFFFFFu);

  const ui::ListRecord* rows = shown.List(IDC_LIST);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(Captions(*rows), (std::vector<std::wstring>{L"Type", L"ID", L"Revision", L"Description", L"Status",
                                                        L"Cad Instance Name", L"Check Out Major", L"OWNER"}));
  const std::wstring ids[] = {L"top.asm", L"|----D-1", L"     |----I-1", L"|----D-2", L"     |----I-2"};
  const int imagesByRow[] = {0, 1, 2, 1, 2};
  ASSERT_EQ(rows->rows.size(), 5u);
  for (std::size_t r = 0; r < 5; ++r) {
    EXPECT_EQ(rows->rows[r].texts.at(0), L"") << "the type shows as an image only";
    EXPECT_EQ(rows->rows[r].texts.at(1), ids[r]);
    EXPECT_EQ(rows->rows[r].texts.at(4), kStructure[r][4]);
    EXPECT_EQ(rows->rows[r].image, imagesByRow[r]);
    EXPECT_FALSE(rows->rows[r].checked);
  }
}

// Each case in the headless script, or driven through the real widgets of the windowed backend.
void SelectiveCheckOutListTest::RunCheckCases(bool windowed) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int button;
    VARIANT_BOOL expectedOk;
    std::vector<LONG> rows;
    std::vector<bool> flags;
  };
  // Row 0 (FILE) and row 3 (UNDER_CHANGE) ignore clicks, and of the others only row 1 has exactly
  // TRUE. Clicking every row therefore gives rows 1, 2 and 4 with flags true, false, false.
  const Case cases[] = {
      {"every row clicked", {Step::CheckRows(dlg_, IDC_LIST, {0, 1, 2, 3, 4})}, IDOK, VARIANT_TRUE, {1, 2, 4},
       {true, false, false}},
      {"a FILE row clicked", {Step::CheckRows(dlg_, IDC_LIST, {0})}, IDOK, VARIANT_TRUE, {}, {}},
      {"a released DOC checked and unchecked",
       {Step::CheckRows(dlg_, IDC_LIST, {1, 4}), Step::CheckRows(dlg_, IDC_LIST, {1}, false)}, IDOK, VARIANT_TRUE,
       {4}, {false}},
      {"nothing checked", {}, IDOK, VARIANT_TRUE, {}, {}},
      {"Cancel", {Step::CheckRows(dlg_, IDC_LIST, {1})}, IDCANCEL, VARIANT_FALSE, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script().Reset();
    // The runner plays the steps in the headless script or, when windowed, through the real
    // widgets.
    StepRunner run(Script(), windowed);
    // GTEST_SKIP returns from this helper only: it marks the test skipped and leaves the later
    // cases unrun.
    if (!run.Ready()) GTEST_SKIP() << run.Error();
    auto list = Make(kColumns, kStructure);
    for (const Step& s : c.steps) run.Then(s);
    run.Then(Step::Press(dlg_, c.button));
    // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so an ok that Show never wrote cannot pass.
    VARIANT_BOOL ok = 7;
    ASSERT_EQ(list->Show(&ok), S_OK);
    EXPECT_EQ(run.Trouble(), "");
    EXPECT_EQ(ok, c.expectedOk);
    VARTYPE rowsVt = VT_NULL, flagsVt = VT_NULL;
    EXPECT_EQ(Rows(*list, &rowsVt), c.rows);
    EXPECT_EQ(Flags(*list, &flagsVt), c.flags);
    // Empty results come back as VT_EMPTY rather than as an empty array; full ones come back as
    // arrays of VT_I4 and VT_BOOL.
    EXPECT_EQ(rowsVt, c.rows.empty() ? VT_EMPTY : (VT_ARRAY | VT_I4));
    EXPECT_EQ(flagsVt, c.flags.empty() ? VT_EMPTY : (VT_ARRAY | VT_BOOL));
  }
}

TEST_F(SelectiveCheckOutListTest, OnlyRowsThatAreNotFilesAndReleasedOrWithoutStatusCanBeChecked) {
  RunCheckCases(false);
}

// The same clicks in a real window, driven through its widgets: the same rows and flags.
TEST_F(SelectiveCheckOutListTest, InAWindowTheSameClicksGiveTheSameRowsAndFlags) { RunCheckCases(true); }

TEST_F(SelectiveCheckOutListTest, FilesAndRowsWithAStatusOtherThanReleasedAreGrey) {
  // The dialog is built directly rather than through the COM class, so the test can reach its
  // list.
  CSelectiveCheckOutDlg dialog(Header(kColumns), Table(kStructure));
  std::vector<COLORREF> colours;
  Script()
      .Then(Step::Run(dlg_,
                      [&](ui::Modal&) {
                        for (int r = 0; r < dialog.List().GetItemCount(); ++r)
                          colours.push_back(dialog.List().GetItemTextColour(r));
                        // Code cannot check them either: the rule unchecks at once.
                        dialog.List().SetCheck(3, true);
                        EXPECT_FALSE(dialog.List().GetCheck(3));
                      }))
      .Then(Step::Press(dlg_, IDCANCEL));
  dialog.DoModal();
  EXPECT_TRUE(Script().Failures().empty());
  // Row 0 is grey as the FILE and row 3 for its UNDER_CHANGE status. Row 4 has no status and stays
  // black.
  EXPECT_EQ(colours, (std::vector<COLORREF>{kTextGrey, kTextBlack, kTextBlack, kTextGrey, kTextBlack}));
}

// Here list column 0 shows OBJECT_ID, so the type cell holds ids that match no type. Every row
// gets image 0, and column 1 keeps DOC and ITEM without indent. With no CHECK_OUT_MAJOR column,
// both flags are false.
TEST_F(SelectiveCheckOutListTest, ATableWhoseFirstColumnIsNotTheTypeShowsNoPrefixesAndTheFileImage) {
  auto list = Make({L"OBJECT_ID", L"OBJECT_TYPE", L"STATUS"},
                   {{L"D-1", L"DOC", L"RELEASED"}, {L"I-1", L"ITEM", L"RELEASED"}});
  Script().Then(Step::CheckRows(dlg_, IDC_LIST, {0, 1})).Then(Step::Press(dlg_, IDOK));
  VARIANT_BOOL ok = VARIANT_FALSE;
  list->Show(&ok);
  ASSERT_TRUE(Script().Failures().empty());
  const ui::ListRecord* rows = Script().Shown().at(0).List(IDC_LIST);
  ASSERT_NE(rows, nullptr);
  // Column 0 stays blank even though its data column holds the ids.
  EXPECT_EQ(RowTexts(*rows), (std::vector<std::vector<std::wstring>>{{L"", L"DOC", L"RELEASED"},
                                                                      {L"", L"ITEM", L"RELEASED"}}));
  for (const ui::ListRowRecord& row : rows->rows) EXPECT_EQ(row.image, 0);
  EXPECT_EQ(Rows(*list), (std::vector<LONG>{0, 1}));
  EXPECT_EQ(Flags(*list), (std::vector<bool>{false, false}));
}

// Row 1 has CHECK_OUT_MAJOR TRUE, so the first reads give {1} and {true}; the second reads find
// both already handed over.
TEST_F(SelectiveCheckOutListTest, BothResultsAreHandedOverOnce) {
  auto list = Make(kColumns, kStructure);
  Script().Then(Step::CheckRows(dlg_, IDC_LIST, {1})).Then(Step::Press(dlg_, IDOK));
  VARIANT_BOOL ok = VARIANT_FALSE;
  list->Show(&ok);
  EXPECT_EQ(Rows(*list), (std::vector<LONG>{1}));
  EXPECT_EQ(Flags(*list), (std::vector<bool>{true}));
  VARTYPE rowsVt = VT_NULL, flagsVt = VT_NULL;
  EXPECT_TRUE(Rows(*list, &rowsVt).empty());
  EXPECT_TRUE(Flags(*list, &flagsVt).empty());
  EXPECT_EQ(rowsVt, VT_EMPTY);
  EXPECT_EQ(flagsVt, VT_EMPTY);
}

}  // namespace selective_check_out_list_test
}  // namespace
