// The main item selection: what dialog 103 shows, what each way of closing it returns, its list's
// fixed rows, and the class reached through its ProgIDs and by name.
#include "Dialogs/Mainpick/SelectMainItem.h"

#include <gtest/gtest.h>

#include "Dialogs/testsupport/DialogTestSupport.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Ui/MessageBox.h"
#ifdef SUITE_WINDOWED_UI
#include "Platform/Ui/testsupport/QtDriver.h"
#endif

namespace {

using namespace dialogs_test;
using namespace mainpick;
using ui::Expect;
using ui::Step;

// Column names of the test table, in the order the object receives them; the first four get
// captions in the dialog, while ITEM.MATERIAL has none and keeps its raw name as its caption.
const std::vector<std::wstring> kItemColumns = {L"ITEM.ITEM_KEY", L"ITEM.REVISION", L"ITEM.STATUS", L"_ACTION",
                                                L"ITEM.MATERIAL"};
// Three rows whose "_ACTION" cells are empty, "Update" and "Create", so only row 1 is a fixed row,
// grey and kept checked.
const std::vector<std::vector<std::wstring>> kItems = {
    {L"I-100", L"A", L"RELEASED", L"", L"steel"},
    {L"I-200", L"B", L"UNDEFINED", L"Update", L"brass"},
    {L"I-300", L"A", L"RELEASED", L"Create", L"wood"},
};

// Each test scripts the dialog's answers through Script() and reads back what the headless backend
// recorded.
class SelectMainItemTest : public ui::HeadlessTest {
 protected:
  // Builds a fresh object from column names and row-major rows through the shared helper, so each
  // case starts from the same table and no earlier answer.
  static ComPtr<CSelectMainItem> Make(const std::vector<std::wstring>& names,
                                      const std::vector<std::vector<std::wstring>>& rows) {
    return MakeFilled<CSelectMainItem>(names, rows);
  }
};

TEST_F(SelectMainItemTest, ShowsTheItemsUnderTheHeadingOfTheDocument) {
  auto item = Make(kItemColumns, kItems);
  // When dialog 103 appears, Cancel is pressed; without any scripted step the dialog cannot run at
  // all.
  Script().Then(Step::Press(Expect::Dialog(IDD_SELECT_ORIGINATING_ITEM), IDCANCEL));
  VARIANT_BOOL ok = VARIANT_TRUE;
  ASSERT_EQ(item->Show(_bstr_t(L"D-42"), _bstr_t(L"C"), &ok), S_OK);
  // An empty failure list means every scripted step found the dialog and control it expected.
  ASSERT_TRUE(Script().Failures().empty());

  // The first dialog the backend showed during this test.
  const ui::ShownRecord& shown = Script().Shown().at(0);
  EXPECT_EQ(shown.caption, L"Oxa PDM - Select Originating Item");
  // Dialog units, matching the rectangle the dialog is built with.
  EXPECT_EQ(shown.geometry, (ui::Rect{0, 0, 400, 199}));
  EXPECT_EQ(shown.font.face, L"MS Sans Serif");
  EXPECT_EQ(shown.Control(IDOK)->text, L"OK");
  EXPECT_TRUE(shown.Control(IDOK)->isDefault);
  EXPECT_EQ(shown.Control(IDCANCEL)->text, L"Cancel");
  EXPECT_EQ(shown.Control(IDC_NONE_OF_THE_ABOVE)->text,
            L"None of the above Items should serve as an Originating Item.");
  EXPECT_FALSE(shown.Control(IDC_NONE_OF_THE_ABOVE)->checked);
  // The icon control has no id of its own, so it is reached through the shared static id.
  EXPECT_EQ(shown.Control(ui::IDC_STATIC)->icon, ui::Icon::FromResource(IDI_LIBRARY_ICON));
  // Key and revision go into square brackets, and a newline splits the heading into two sentences.
  EXPECT_EQ(shown.Control(IDC_HEADING)->text,
            L"More than one item was found for Document [D-42] Revision [C]. \nPlease select one of the listed "
            L"items to be used as its Originating Item.");
  const ui::ListRecord* list = shown.List(IDC_ITEM_LIST);
  ASSERT_NE(list, nullptr);
  // Known column names are replaced by their captions; an unknown name is shown unchanged.
  EXPECT_EQ(Captions(*list),
            (std::vector<std::wstring>{L"Item ID", L"Revision", L"Status", L"Action", L"ITEM.MATERIAL"}));
  // Rows keep their order and every cell, including an empty "_ACTION" cell.
  EXPECT_EQ(RowTexts(*list), kItems);
  // A state image of 0 on every row shows the list was drawn without check boxes.
  for (const ui::ListRowRecord& row : list->rows) EXPECT_EQ(row.stateImage, 0) << "the list has no check boxes";
}

// One way of closing dialog 103, with the flag and row that Show must give back afterwards.
struct Closing {
  const char* what;
  // Selection order is kept, so {2, 1} checks that the answer follows list order and not the order
  // of clicks.
  std::vector<int> selected;  // rows selected before closing
  bool noneOfTheAbove;
  int button;
  VARIANT_BOOL expectedOk;
  LONG expectedRow;
};

// The same cases again, for the windowed test, which runs outside the anonymous namespace.
const Closing kClosings[] = {
    {"OK without a selection", {}, false, IDOK, VARIANT_TRUE, -1},
    {"OK with one row", {1}, false, IDOK, VARIANT_TRUE, 1},
    {"OK with several rows: the first in list order", {2, 1}, false, IDOK, VARIANT_TRUE, 1},
    {"OK with a row and none of the above", {0}, true, IDOK, VARIANT_TRUE, -1},
    {"Cancel with a row selected", {2}, false, IDCANCEL, VARIANT_FALSE, -1},
};

TEST_F(SelectMainItemTest, EachWayOfClosingGivesItsRow) {
  // Traces: {2, 1} with OK gives row 1; row 0 plus "none of the above" with OK gives -1; Cancel
  // gives VARIANT_FALSE and -1 whatever was selected.
  const Closing cases[] = {
      {"OK without a selection", {}, false, IDOK, VARIANT_TRUE, -1},
      {"OK with one row", {1}, false, IDOK, VARIANT_TRUE, 1},
      {"OK with several rows: the first in list order", {2, 1}, false, IDOK, VARIANT_TRUE, 1},
      {"OK with a row and none of the above", {0}, true, IDOK, VARIANT_TRUE, -1},
      {"Cancel with a row selected", {2}, false, IDCANCEL, VARIANT_FALSE, -1},
  };
  for (const Closing& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts a new script and a new object, so no step or answer carries over from the
    // case before.
    Script().Reset();
    auto item = Make(kItemColumns, kItems);
    const Expect dlg = Expect::Dialog(IDD_SELECT_ORIGINATING_ITEM);
    // Steps run in the order they are added: selection first, then the optional check box, then
    // the closing button.
    if (!c.selected.empty()) Script().Then(Step::SelectRows(dlg, IDC_ITEM_LIST, c.selected));
    if (c.noneOfTheAbove) Script().Then(Step::Press(dlg, IDC_NONE_OF_THE_ABOVE));
    Script().Then(Step::Press(dlg, c.button));
    // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so the check proves Show wrote the flag in
    // every case.
    VARIANT_BOOL ok = 7;
    ASSERT_EQ(item->Show(_bstr_t(L"D-1"), _bstr_t(L"A"), &ok), S_OK);
    EXPECT_TRUE(Script().Failures().empty());
    EXPECT_EQ(ok, c.expectedOk);
    // 99 is never a valid answer here, so the check proves get_SelectedRow wrote the row.
    LONG row = 99;
    ASSERT_EQ(item->get_SelectedRow(&row), S_OK);
    EXPECT_EQ(row, c.expectedRow);
  }
}

// The row starts at 0 from the member's initializer, and a dialog that cannot run still returns
// S_OK, with the flag false and the row -1.
TEST_F(SelectMainItemTest, TheSelectedRowIsZeroUntilTheFirstShowAndAFailedRunCancels) {
  auto item = Make(kItemColumns, kItems);
  // A sentinel that the getter must overwrite with 0.
  LONG row = -5;
  ASSERT_EQ(item->get_SelectedRow(&row), S_OK);
  EXPECT_EQ(row, 0);
  // No scripted answer: the dialog cannot run, which counts as a cancel.
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(item->Show(_bstr_t(L"D"), _bstr_t(L"A"), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  item->get_SelectedRow(&row);
  EXPECT_EQ(row, -1);
}

TEST_F(SelectMainItemTest, WhileTheDialogRunsTheSelectedRowKeepsItsEarlierValue) {
  auto item = Make(kItemColumns, kItems);
  const Expect dlg = Expect::Dialog(IDD_SELECT_ORIGINATING_ITEM);
  std::vector<LONG> seen;
  // Called while the dialog is open, so it sees the row as it stood before that run ended.
  auto readRow = [&](ui::Modal&) {
    LONG row = 99;
    item->get_SelectedRow(&row);
    seen.push_back(row);
  };
  // First run: 0 until it ends; it ends with row 2.
  Script().Then(Step::Run(dlg, readRow)).Then(Step::SelectRows(dlg, IDC_ITEM_LIST, {2})).Then(Step::Press(dlg, IDOK));
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(item->Show(_bstr_t(L"D"), _bstr_t(L"A"), &ok), S_OK);
  // Second run: the earlier answer until it ends; Cancel then gives -1.
  Script().Then(Step::Run(dlg, readRow)).Then(Step::Press(dlg, IDCANCEL));
  ASSERT_EQ(item->Show(_bstr_t(L"D"), _bstr_t(L"A"), &ok), S_OK);
  EXPECT_TRUE(Script().Failures().empty());
  // 0 during the first run and 2 during the second: the row changes only when a run ends.
  EXPECT_EQ(seen, (std::vector<LONG>{0, 2}));
  LONG row = 99;
  item->get_SelectedRow(&row);
  EXPECT_EQ(row, -1);
}

// With no columns and no rows the dialog still opens, and OK without a selection gives
// VARIANT_TRUE and row -1.
TEST_F(SelectMainItemTest, AnEmptyTableShowsAnEmptyListAndOkGivesNoRow) {
  auto item = Make({}, {});
  Script().Then(Step::Press(Expect::Dialog(IDD_SELECT_ORIGINATING_ITEM), IDOK));
  VARIANT_BOOL ok = VARIANT_FALSE;
  item->Show(_bstr_t(L"D"), _bstr_t(L"A"), &ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  LONG row = 0;
  item->get_SelectedRow(&row);
  EXPECT_EQ(row, -1);
  const ui::ListRecord* list = Script().Shown().at(0).List(IDC_ITEM_LIST);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->columns.empty());
  EXPECT_TRUE(list->rows.empty());
}

TEST_F(SelectMainItemTest, RowsWithAnActionOtherThanCreateAreGreyAndStayChecked) {
  // The dialog is built directly, so its list can be compared with the control that the running
  // dialog holds.
  CSelectOriginatingItemDlg dialog(L"D", L"A", Header(kItemColumns), Table(kItems));
  Script()
      .Then(Step::Run(Expect::Dialog(IDD_SELECT_ORIGINATING_ITEM),
                      [&](ui::Modal& m) {
                        // FromList maps the dialog's list view back to the check-list control
                        // attached to it, which must be the dialog's own list.
                        CCheckListCtrl* list = CCheckListCtrl::FromList(&m.dialog->Get<ui::ListView>(IDC_ITEM_LIST));
                        ASSERT_EQ(list, &dialog.List());
                        // Row 0 has an empty action and row 2 has "Create", so both stay black;
                        // only the "Update" row is grey.
                        EXPECT_EQ(list->GetItemTextColour(0), kTextBlack);
                        EXPECT_EQ(list->GetItemTextColour(1), kTextGrey);
                        EXPECT_EQ(list->GetItemTextColour(2), kTextBlack) << "Create is not fixed";
                        // The list model holds the same colours, for whichever backend draws it.
                        for (int r = 0; r < 3; ++r) EXPECT_EQ(list->List()->TextColour(r), list->GetItemTextColour(r));
                        // Unchecking by code: the fixed row is checked again, the others stay.
                        for (int r = 0; r < 3; ++r) list->SetCheck(r, true);
                        // After all rows are checked, unchecking each one leaves row 1 checked,
                        // because a fixed row is checked again at once.
                        for (int r = 0; r < 3; ++r) list->SetCheck(r, false);
                        EXPECT_FALSE(list->GetCheck(0));
                        EXPECT_TRUE(list->GetCheck(1));
                        EXPECT_FALSE(list->GetCheck(2));
                      }))
      .Then(Step::Press(Expect::Dialog(IDD_SELECT_ORIGINATING_ITEM), IDCANCEL));
  // DoModal returns the id of the button that ended the dialog.
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(Script().Failures().empty());
  // No step was left unused: both the Run step and the Cancel step were consumed.
  EXPECT_EQ(Script().PendingSteps(), 0u);
  // What the dialog showed: the fixed row grey, the others black.
  const ui::ListRecord* shown = Script().Shown().at(0).List(IDC_ITEM_LIST);
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->rows.size(), 3u);
  EXPECT_EQ(shown->rows[0].textColour, kTextBlack);
  EXPECT_EQ(shown->rows[1].textColour, kTextGrey);
  EXPECT_EQ(shown->rows[2].textColour, kTextBlack);
}

// The document key and revision are shown as given, percent signs included, and the heading is cut
// to its buffer of 1024 characters (1023 and the end of the text).
TEST_F(SelectMainItemTest, TheHeadingShowsTheKeyAsGivenAndIsCutToItsBuffer) {
  auto item = Make(kItemColumns, kItems);
  const Expect dlg = Expect::Dialog(IDD_SELECT_ORIGINATING_ITEM);
  Script().Then(Step::Press(dlg, IDCANCEL)).Then(Step::Press(dlg, IDCANCEL));
  VARIANT_BOOL ok = VARIANT_TRUE;
  // Percent signs pass into the heading unchanged, so the key and revision are not read as a
  // format string.
  ASSERT_EQ(item->Show(_bstr_t(L"D-%s-%d-100%"), _bstr_t(L"%n"), &ok), S_OK);
  // Far longer than the buffer: the heading start is 58 characters, so the cut text keeps 965 R's
  // and none of the closing sentence.
  const std::wstring longRevision(2000, L'R');
  ASSERT_EQ(item->Show(_bstr_t(L"D-1"), _bstr_t(longRevision.c_str()), &ok), S_OK);
  ASSERT_TRUE(Script().Failures().empty());
  EXPECT_EQ(Script().Shown().at(0).Control(IDC_HEADING)->text,
            L"More than one item was found for Document [D-%s-%d-100%] Revision [%n]. \nPlease select one of the "
            L"listed items to be used as its Originating Item.");
  const std::wstring cut = Script().Shown().at(1).Control(IDC_HEADING)->text;
  const std::wstring start = L"More than one item was found for Document [D-1] Revision [";
  EXPECT_EQ(cut.size(), 1023u);
  EXPECT_EQ(cut, start + longRevision.substr(0, 1023 - start.size()));
}

TEST_F(SelectMainItemTest, TheClassIsCreatedThroughItsProgIdsAndCalledByName) {
  // Registers the server library; the same call with false unregisters it at the end of the test.
  ASSERT_EQ(RegisterServerLibrary(DIALOG_LIBRARY_PATH, true), S_OK);
  // Both ProgIDs must resolve to the one class id.
  for (const wchar_t* progId : {kProgIdSelectMainItem, kProgIdSelectMainItem1}) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_SelectMainItem);
  }
  ComPtr<IDispatch> disp;
  // On failure the activation error is printed with the assertion.
  ASSERT_EQ(CoCreateInstance(CLSID_SelectMainItem, nullptr, CLSCTX_ALL, &disp), S_OK) << ui::Utf8(GetLastActivationError());
  ComPtr<ISelectMainItem> typed;
  // The object reached through IDispatch must also hand out its typed interface.
  EXPECT_EQ(disp->QueryInterface(&typed), S_OK);

  _variant_t header = Header(kItemColumns), values = Table(kItems);
  ASSERT_EQ(DispatchInvoke(disp.get(), L"ColumnHeader", DISPATCH_PROPERTYPUT, {header}, nullptr), S_OK);
  ASSERT_EQ(DispatchInvoke(disp.get(), L"ColumnValues", DISPATCH_PROPERTYPUT, {values}, nullptr), S_OK);
  Script()
      .Then(Step::SelectRows(Expect::Dialog(IDD_SELECT_ORIGINATING_ITEM), IDC_ITEM_LIST, {2}))
      .Then(Step::Press(Expect::Dialog(IDD_SELECT_ORIGINATING_ITEM), IDOK));
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The flag is passed by reference as VT_BOOL so that Show can write it back through IDispatch.
  ASSERT_EQ(DispatchInvoke(disp.get(), L"Show", DISPATCH_METHOD,
                           {_variant_t(L"D-7"), _variant_t(L"B"), _variant_t(ByRef(&ok, VT_BOOL))}, nullptr),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  _variant_t row;
  // SelectedRow is read as a property with no arguments and comes back as a VT_I4 holding 2.
  ASSERT_EQ(DispatchInvoke(disp.get(), L"SelectedRow", DISPATCH_PROPERTYGET, std::span<const VARIANT>(), &row), S_OK);
  EXPECT_EQ(row.vt, VT_I4);
  EXPECT_EQ(row.lVal, 2);
  // Both references are released before the library is unregistered.
  disp = nullptr;
  typed = nullptr;

  ASSERT_EQ(RegisterServerLibrary(DIALOG_LIBRARY_PATH, false), S_OK);
  CLSID gone{};
  // Once unregistered, the ProgID no longer resolves.
  EXPECT_NE(CLSIDFromProgID(kProgIdSelectMainItem, &gone), S_OK);
}

}  // namespace

#ifdef SUITE_WINDOWED_UI
// In real windows, driven through the widgets by the same steps: the same answers.
TEST_F(SelectMainItemTest, InWindowsEachWayOfClosingGivesTheSameRow) {
  std::string error;
  // Creation can fail, for example without a display, and then reports why in error.
  auto windowed = ui::qt::DrivenBackend::Create(&error);
  ASSERT_NE(windowed, nullptr) << error;
  windowed->SetScreenshotFolder(SUITE_SCREENSHOT_DIR);
  // Installs the windowed backend for the rest of this scope, so Show draws real widgets.
  ui::ScopedBackend scope(windowed);
  for (const Closing& c : kClosings) {
    SCOPED_TRACE(c.what);
    auto item = Make(kItemColumns, kItems);
    const Expect dlg = Expect::Dialog(IDD_SELECT_ORIGINATING_ITEM);
    // Steps go to the windowed driver, which acts on the widgets instead of on the headless
    // script.
    if (!c.selected.empty()) windowed->Then(Step::SelectRows(dlg, IDC_ITEM_LIST, c.selected));
    if (c.noneOfTheAbove) windowed->Then(Step::Press(dlg, IDC_NONE_OF_THE_ABOVE));
    windowed->Then(Step::Press(dlg, c.button));
    VARIANT_BOOL ok = 7;
    ASSERT_EQ(item->Show(_bstr_t(L"D-1"), _bstr_t(L"A"), &ok), S_OK);
    // On failure, the last recorded failure is printed.
    EXPECT_TRUE(windowed->Failures().empty()) << ui::Utf8(windowed->Failures().back());
    EXPECT_EQ(windowed->PendingSteps(), 0u);
    EXPECT_EQ(ok, c.expectedOk);
    LONG row = 99;
    ASSERT_EQ(item->get_SelectedRow(&row), S_OK);
    EXPECT_EQ(row, c.expectedRow);
  }
}
#endif
