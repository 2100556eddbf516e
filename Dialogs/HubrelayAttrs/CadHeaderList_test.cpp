// The header list: what dialog 201 shows under each option word, what each choice and row returns,
// the control titles, and the class reached through its ProgIDs and by name.
#include "Dialogs/HubrelayAttrs/CadHeaderList.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "Dialogs/testsupport/DialogTestSupport.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Ui/MessageBox.h"

#ifdef SUITE_WINDOWED_UI
#include "Platform/Ui/testsupport/QtDriver.h"
#endif

namespace {
namespace cad_header_list_test {

using namespace dialogs_test;
using namespace hubrelayattrs;
using ui::Expect;
using ui::Step;

// The header handed to every dialog: the DOC columns that fill the list, the three check columns
// that decide which rows a choice accepts, and a project column that the list does not show.
const std::vector<std::wstring> kColumns = {L"DOC.DOC_KEY",        L"DOC.REVISION",        L"DOC.STATUS",
                                            L"AllowDocDatasetEdit", L"AllowAccessLevel",   L"AuthorizedForProject",
                                            L"DOC.DOC_NAME",        L"DATASET.PROJECT_ID"};
// Three rows in the order of kColumns: D-1 is released with every check true, D-2 is under change
// with edit and access false, and D-3 is undefined with access and project false. The response
// cases pick rows by these indexes.
const std::vector<std::vector<std::wstring>> kHeaders = {
    {L"D-1", L"A", L"RELEASED", L"true", L"true", L"true", L"bracket", L"P1"},
    {L"D-2", L"B", L"UNDER_CHANGE", L"false", L"false", L"true", L"plate", L"P2"},
    {L"D-3", L"A", L"UNDEFINED", L"true", L"false", L"false", L"bolt", L"P3"},
};

class CadHeaderListTest : public ui::HeadlessTest {
 protected:
  struct Outcome {
    DIALOG_RESPONSE_TYPE button;
    LONG row;
  };
  // Calls Show1 with the shared header, rows and file name and returns the button and row it
  // wrote. The presets BTN_FAILED and 99 show whether Show1 set both.
  Outcome Show1(CCadHeaderList& list, const _variant_t& titles = _variant_t()) {
    Outcome out{BTN_FAILED, 99};
    EXPECT_EQ(list.Show1(Header(kColumns), Table(kHeaders), _bstr_t(L"part.prt"), titles, &out.button, &out.row),
              S_OK);
    return out;
  }
  // The expected caption joins the fixed text and the file name that Show1 passes, part.prt.
  const Expect dlg_ = Expect::Dialog(IDD_DLG_HEADER_LIST, L"Choose Header for file : part.prt");
  // Runs the response table either on the headless script or, when windowed is true, through the
  // driven Qt backend.
  void RunResponseCases(bool windowed);
};

TEST_F(CadHeaderListTest, TheDefaultWordOffersOverwritePreselectedAndShowsTheKnownColumns) {
  ComPtr<CCadHeaderList> list = CreateInstance<CCadHeaderList>();
  // Cancel at once: the shown record still keeps how the dialog looked when it opened.
  Script().Then(Step::Press(dlg_, IDCANCEL));
  Outcome out = Show1(*list);
  ASSERT_TRUE(Script().Failures().empty());
  EXPECT_EQ(out.button, BTN_CANCEL);
  // Cancel reports row -1, replacing the 99 preset by the helper.
  EXPECT_EQ(out.row, -1);

  const ui::ShownRecord& shown = Script().Shown().at(0);
  // The dialog rectangle is fixed at 380 by 141 from the origin.
  EXPECT_EQ(shown.geometry, (ui::Rect{0, 0, 380, 141}));
  EXPECT_EQ(shown.Control(IDC_MESSAGE)->text, L"This File already exist in iTarvo PDM. Please select:");
  EXPECT_EQ(shown.Control(IDC_ICON)->icon, ui::Icon::FromResource(IDI_HEADER_ICON));
  struct Radio {
    int id;
    const wchar_t* text;
    bool enabled;
    bool checked;
  };
  // Create stays disabled under the default word, so overwrite is the preselected choice.
  for (const Radio& r : {Radio{IDC_RADIO_CREATE, L"Create a File for a New Document", false, false},
                         Radio{IDC_RADIO_OVERWRITE, L"Overwrite File in following Document", true, true},
                         Radio{IDC_RADIO_USE_EXIST, L"Use Existing Release Object", true, false}}) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(shown.Control(r.id)->text, r.text);
    EXPECT_EQ(shown.Control(r.id)->enabled, r.enabled);
    EXPECT_EQ(shown.Control(r.id)->checked, r.checked);
  }
  // OK waits for a row, since none is selected when the dialog opens.
  EXPECT_FALSE(shown.Control(IDC_OK)->enabled);
  EXPECT_FALSE(shown.Control(IDC_DISPLAY)->visible);
  EXPECT_FALSE(shown.Control(IDC_REASON)->visible);
  const ui::ListRecord* rows = shown.List(IDC_HEADER_LIST);
  ASSERT_NE(rows, nullptr);
  // The check columns are not shown, nor is the last name though it is a known column.
  EXPECT_EQ(Captions(*rows), (std::vector<std::wstring>{L"Document ID", L"Revision", L"Status", L"Description"}));
  // Each row shows only its values for the four captioned columns, in header order.
  EXPECT_EQ(RowTexts(*rows), (std::vector<std::vector<std::wstring>>{{L"D-1", L"A", L"RELEASED", L"bracket"},
                                                                      {L"D-2", L"B", L"UNDER_CHANGE", L"plate"},
                                                                      {L"D-3", L"A", L"UNDEFINED", L"bolt"}}));
  for (const ui::ListRowRecord& row : rows->rows) EXPECT_EQ(row.stateImage, 0) << "no check boxes";
}

TEST_F(CadHeaderListTest, AHeaderWithoutRowsStillShowsTheCaptionsOfItsKnownColumns) {
  ComPtr<CCadHeaderList> list = CreateInstance<CCadHeaderList>();
  Script().Then(Step::Press(dlg_, IDCANCEL));
  DIALOG_RESPONSE_TYPE button = BTN_FAILED;
  LONG row = 99;
  // The values are an empty VARIANT, while the titles rename one column.
  ASSERT_EQ(list->Show1(Header(kColumns), _variant_t(), _bstr_t(L"part.prt"), Header({L"DOC.REVISION", L"Rev."}),
                        &button, &row),
            S_OK);
  ASSERT_TRUE(Script().Failures().empty());
  EXPECT_EQ(button, BTN_CANCEL);
  EXPECT_EQ(row, -1);
  const ui::ListRecord* rows = Script().Shown().at(0).List(IDC_HEADER_LIST);
  ASSERT_NE(rows, nullptr);
  // The columns are told by their names, not by the rows that fill them.
  EXPECT_EQ(Captions(*rows), (std::vector<std::wstring>{L"Document ID", L"Rev.", L"Status", L"Description"}));
  EXPECT_TRUE(rows->rows.empty());
}

// Each case in the headless script, or driven through the real widgets of the windowed backend.
void CadHeaderListTest::RunResponseCases(bool windowed) {
  // One row of the response table: the option word set through EnableOption, the steps before the
  // check, the button that closes the dialog, and the expected response and row.
  struct Case {
    const char* what;
    LONG options;
    std::vector<Step> steps;
    bool okEnabled;  // after the steps
    int closing;     // IDC_OK or IDCANCEL
    DIALOG_RESPONSE_TYPE button;
    LONG row;
  };
  // As these cases show, overwrite is preselected under 0x152 and create under 0x115. Use existing
  // accepts row 1, which is under change with access not allowed, and refuses rows 0 and 2. A case
  // whose OK ends disabled closes with Cancel and expects BTN_CANCEL and row -1.
  const Case cases[] = {
      {"overwrite a dataset that may be edited", 0x152, {Step::SelectRows(dlg_, IDC_HEADER_LIST, {0})}, true, IDC_OK,
       BTN_UPDATE, 0},
      {"overwrite a dataset that may not be edited", 0x152, {Step::SelectRows(dlg_, IDC_HEADER_LIST, {1})}, false,
       IDCANCEL, BTN_CANCEL, -1},
      {"use existing, access not allowed, under change", 0x152,
       {Step::Press(dlg_, IDC_RADIO_USE_EXIST), Step::SelectRows(dlg_, IDC_HEADER_LIST, {1})}, true, IDC_OK,
       BTN_USE_EXIST, 1},
      {"use existing, access allowed", 0x152,
       {Step::Press(dlg_, IDC_RADIO_USE_EXIST), Step::SelectRows(dlg_, IDC_HEADER_LIST, {0})}, false, IDCANCEL,
       BTN_CANCEL, -1},
      {"use existing, undefined and editable", 0x152,
       {Step::Press(dlg_, IDC_RADIO_USE_EXIST), Step::SelectRows(dlg_, IDC_HEADER_LIST, {2})}, false, IDCANCEL,
       BTN_CANCEL, -1},
      {"another radio deselects the row and disables OK", 0x152,
       {Step::SelectRows(dlg_, IDC_HEADER_LIST, {0}), Step::Press(dlg_, IDC_RADIO_USE_EXIST)}, false, IDCANCEL,
       BTN_CANCEL, -1},
      {"create preselected needs no row", 0x115, {}, true, IDC_OK, BTN_CREATE, -1},
      {"create with a row selected reports no row", 0x115, {Step::SelectRows(dlg_, IDC_HEADER_LIST, {2})}, true,
       IDC_OK, BTN_CREATE, -1},
      {"from create to overwrite", 0x115,
       {Step::Press(dlg_, IDC_RADIO_OVERWRITE), Step::SelectRows(dlg_, IDC_HEADER_LIST, {2})}, true, IDC_OK,
       BTN_UPDATE, 2},
      {"create preselected while its radio is disabled", 0x004, {}, true, IDC_OK, BTN_CREATE, -1},
      {"nothing offered", 0, {}, false, IDCANCEL, BTN_CANCEL, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the steps and records of the previous case, so its leftovers cannot satisfy or fail
    // this one.
    Script().Reset();
    // Steps and the final check go to the headless script by default. The windowed branch
    // redirects both to the driven backend.
    std::function<void(Step)> then = [this](Step step) { Script().Then(std::move(step)); };
    std::function<bool()> clean = [this] { return Script().Failures().empty() && Script().PendingSteps() == 0; };
#ifdef SUITE_WINDOWED_UI
    // Holds the backend in place for the rest of this case and releases it when the iteration
    // ends.
    std::optional<ui::ScopedBackend> scope;
    if (windowed) {
      std::string error;
      std::shared_ptr<ui::qt::DrivenBackend> d = ui::qt::DrivenBackend::Create(&error);
      ASSERT_NE(d, nullptr) << error;
      // Screenshots of the real windows go to the folder set at build time.
      d->SetScreenshotFolder(SUITE_SCREENSHOT_DIR);
      scope.emplace(d);
      then = [d](Step step) { d->Then(std::move(step)); };
      clean = [d] { return d->Failures().empty() && d->PendingSteps() == 0; };
    }
#else
    // Without that backend the whole test is skipped, not just one case.
    if (windowed) GTEST_SKIP() << "built without the windowed backend";
#endif
    ComPtr<CCadHeaderList> list = CreateInstance<CCadHeaderList>();
    // The option word is stored on the object before the dialog is shown, because Show1 takes none
    // of its own.
    list->EnableOption(c.options);
    for (const Step& s : c.steps) then(s);
    // Runs after the queued steps and before the closing press, so it sees the state that the
    // steps left.
    then(Step::Run(dlg_, [&](ui::Modal& m) {
      EXPECT_EQ(m.dialog->Get<ui::Button>(IDC_OK).Enabled(), c.okEnabled);
      if (c.okEnabled) {
        EXPECT_EQ(m.dialog->DefaultButton(), &m.dialog->Get<ui::Button>(IDC_OK));
      }
    }));
    then(Step::Press(dlg_, c.closing));
    Outcome out = Show1(*list);
    // Clean means no step failed and none is left over, so a step that never ran also fails the
    // case.
    EXPECT_TRUE(clean());
    EXPECT_EQ(out.button, c.button);
    EXPECT_EQ(out.row, c.row);
  }
}

TEST_F(CadHeaderListTest, EachChoiceAndRowGivesItsResponse) { RunResponseCases(false); }

// The same cases in real windows, driven through their widgets: the same responses.
TEST_F(CadHeaderListTest, InWindowsEachChoiceAndRowGivesTheSameResponse) { RunResponseCases(true); }

TEST_F(CadHeaderListTest, ControlTitlesReplaceTextsAndColumnCaptions) {
  ComPtr<CCadHeaderList> list = CreateInstance<CCadHeaderList>();
  // Keys and texts alternate. IDC_RADIO1 to IDC_RADIO3 name the create, overwrite and use-existing
  // radios, and a column name renames its caption. The unknown key is dropped, and the last key
  // has no text.
  const _variant_t titles = Header({L"IDD_DLG_HEADER_LIST", L"Pick a header", L"IDC_MESSAGE", L"Several match:",
                                    L"IDC_RADIO1", L"New document", L"IDC_RADIO2", L"Overwrite",
                                    L"IDC_RADIO3", L"Use released", L"IDC_OK", L"Go", L"IDCANCEL", L"Stop",
                                    L"DOC.DOC_KEY", L"Doc No.", L"NO_SUCH_KEY", L"ignored", L"IDC_DISPLAY"});
  // The IDD_DLG_HEADER_LIST title replaces the caption, so the scripted step must expect the new
  // caption.
  Script().Then(Step::Press(Expect::Dialog(IDD_DLG_HEADER_LIST, L"Pick a header"), IDCANCEL));
  Outcome out = Show1(*list, titles);
  ASSERT_TRUE(Script().Failures().empty());
  EXPECT_EQ(out.button, BTN_CANCEL);
  const ui::ShownRecord& shown = Script().Shown().at(0);
  EXPECT_EQ(shown.Control(IDC_MESSAGE)->text, L"Several match:");
  EXPECT_EQ(shown.Control(IDC_RADIO_CREATE)->text, L"New document");
  EXPECT_EQ(shown.Control(IDC_RADIO_OVERWRITE)->text, L"Overwrite");
  EXPECT_EQ(shown.Control(IDC_RADIO_USE_EXIST)->text, L"Use released");
  EXPECT_EQ(shown.Control(IDC_OK)->text, L"Go");
  EXPECT_EQ(shown.Control(IDCANCEL)->text, L"Stop");
  EXPECT_EQ(shown.Control(IDC_DISPLAY)->text, L"Display") << "a key without its text is ignored";
  EXPECT_EQ(Captions(*shown.List(IDC_HEADER_LIST)),
            (std::vector<std::wstring>{L"Doc No.", L"Revision", L"Status", L"Description"}));
}

// A caller's titles, header and values may start at any index, up to the largest: the dialog shows
// exactly their texts and rows, whatever the lower bounds.
TEST_F(CadHeaderListTest, CallerArraysWithAnyBoundsAreShownByTheirElements) {
  // Pairs as well: only the message text and the first caption are replaced.
  const std::vector<std::wstring> titles = {L"IDC_MESSAGE", L"Several match:", L"DOC.DOC_KEY", L"Doc No."};
  const std::vector<LONG> titleBounds = testarrays::LowerBoundsFor(titles.size());
  const std::vector<LONG> columnBounds = testarrays::LowerBoundsFor(kColumns.size());
  const std::vector<LONG> rowBounds = testarrays::LowerBoundsFor(kHeaders.size());
  // Each pass builds the header, the table and the titles with the i-th lower bound of its own
  // list and shows a new object.
  for (std::size_t i = 0; i < titleBounds.size(); ++i) {
    SCOPED_TRACE(i);
    ComPtr<CCadHeaderList> list = CreateInstance<CCadHeaderList>();
    Script().Then(Step::Press(dlg_, IDCANCEL));
    DIALOG_RESPONSE_TYPE button = BTN_FAILED;
    LONG row = 99;
    EXPECT_EQ(list->Show1(testarrays::MakeList(columnBounds[i], kColumns),
                          testarrays::MakeTable(rowBounds[i], columnBounds[i], kHeaders), _bstr_t(L"part.prt"),
                          testarrays::MakeList(titleBounds[i], titles, VT_VARIANT), &button, &row),
              S_OK);
    ASSERT_TRUE(Script().Failures().empty());
    // The script is not reset between passes, so this pass's record is the last one.
    const ui::ShownRecord& shown = Script().Shown().back();
    EXPECT_EQ(shown.Control(IDC_MESSAGE)->text, L"Several match:");
    const std::vector<std::vector<std::wstring>> shownRows = RowTexts(*shown.List(IDC_HEADER_LIST));
    ASSERT_EQ(shownRows.size(), kHeaders.size());
    // Comparing the first column is enough to show that the bounds shifted or dropped no row.
    for (std::size_t r = 0; r < kHeaders.size(); ++r) EXPECT_EQ(shownRows[r].at(0), kHeaders[r][0]);
    EXPECT_EQ(Captions(*shown.List(IDC_HEADER_LIST)).at(0), L"Doc No.");
  }
}

TEST_F(CadHeaderListTest, ShowUsesTheStoredOptionWordAndSetsTheButtonOnEveryEnd) {
  ComPtr<CCadHeaderList> list = CreateInstance<CCadHeaderList>();
  // 0x115 preselects create, so OK ends the dialog without a row.
  list->EnableOption(0x115);
  Script().Then(Step::Press(dlg_, IDC_OK));
  DIALOG_RESPONSE_TYPE button = BTN_FAILED;
  LONG row = 5;
  ASSERT_EQ(list->Show(Header(kColumns), Table(kHeaders), _bstr_t(L"part.prt"), &button, &row), S_OK);
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(button, BTN_CREATE);
  EXPECT_EQ(row, -1);

  // The dialog cannot run (no scripted answer): a cancel, not an escaping failure.
  button = BTN_FAILED;
  row = 5;
  ASSERT_EQ(list->Show(Header(kColumns), Table(kHeaders), _bstr_t(L"part.prt"), &button, &row), S_OK);
  EXPECT_EQ(button, BTN_CANCEL);
  EXPECT_EQ(row, -1);
  // Enter while no button is the default ends the dialog without a choice: also a cancel.
  Script().Reset();
  // Under 0x152 nothing is selected at first, so OK is disabled when Enter arrives.
  list->EnableOption(0x152);
  Script().Then(Step::Enter(dlg_));
  button = BTN_FAILED;
  ASSERT_EQ(list->Show(Header(kColumns), Table(kHeaders), _bstr_t(L"part.prt"), &button, &row), S_OK);
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(button, BTN_CANCEL);
}

TEST_F(CadHeaderListTest, RowsAreNeverFixedOrGrey) {
  // Built directly, with a _ACTION column whose value is Update and an extra empty column, to test
  // the list control itself.
  CFileHeaderInfoDlg dialog(Header({L"DOC.DOC_KEY", L"_ACTION", L"X"}), Table({{L"D-1", L"Update", L""}}),
                            L"Choose Header for file : part.prt", kHeaderListDefaultOptions, _variant_t());
  Script()
      .Then(Step::Run(dlg_,
                      [&](ui::Modal&) {
                        // The row is drawn in black despite its _ACTION value.
                        EXPECT_EQ(dialog.List().GetItemTextColour(0), kTextBlack);
                        // The check follows what was last set on it; nothing holds it on.
                        dialog.List().SetCheck(0, true);
                        dialog.List().SetCheck(0, false);
                        EXPECT_FALSE(dialog.List().GetCheck(0));
                      }))
      .Then(Step::Press(dlg_, IDCANCEL));
  // DoModal gives the raw end code, IDCANCEL here, not a DIALOG_RESPONSE_TYPE.
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(Script().Failures().empty());
}

TEST_F(CadHeaderListTest, TheClassIsCreatedThroughItsProgIdsAndCalledByName) {
  // Registers the library before asking for its classes; it is unregistered at the end.
  ASSERT_EQ(RegisterServerLibrary(DIALOG_LIBRARY_PATH, true), S_OK);
  // Both ProgIDs must resolve to the same class id.
  for (const wchar_t* progId : {kProgIdCadHeaderList, kProgIdCadHeaderList1}) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_CadHeaderList);
  }
  ComPtr<IDispatch> disp;
  // On failure the message carries the activation error, converted to UTF-8.
  ASSERT_EQ(CoCreateInstance(CLSID_CadHeaderList, nullptr, CLSCTX_ALL, &disp), S_OK)
      << ui::Utf8(GetLastActivationError());
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(disp->QueryInterface(&container), S_OK);
  ComPtr<IConnectionPoint> point;
  // The object also offers the events connection point, found through its container.
  EXPECT_EQ(container->FindConnectionPoint(DIID__ICadHeaderListEvents, point.put()), S_OK);

  // EnableOption and Show1 are called by name through IDispatch, the way a script client reaches
  // them.
  ASSERT_EQ(DispatchInvoke(disp.get(), L"EnableOption", DISPATCH_METHOD, {_variant_t(0x115L)}, nullptr), S_OK);
  Script()
      .Then(Step::Press(dlg_, IDC_RADIO_OVERWRITE))
      .Then(Step::SelectRows(dlg_, IDC_HEADER_LIST, {0}))
      .Then(Step::Press(dlg_, IDC_OK));
  // Sentinels passed by reference, so Show1 must write the response and the row through them.
  LONG button = -1, row = -7;
  // The empty VARIANT in the titles position means no control titles.
  ASSERT_EQ(DispatchInvoke(disp.get(), L"Show1", DISPATCH_METHOD,
                           {Header(kColumns), Table(kHeaders), _variant_t(L"part.prt"), _variant_t(),
                            _variant_t(ByRef(&button)), _variant_t(ByRef(&row))},
                           nullptr),
            S_OK);
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(button, BTN_UPDATE);
  EXPECT_EQ(row, 0);
  // Every reference is released before the library is unregistered.
  point = nullptr;
  container = nullptr;
  disp = nullptr;
  ASSERT_EQ(RegisterServerLibrary(DIALOG_LIBRARY_PATH, false), S_OK);
}

}  // namespace cad_header_list_test
}  // namespace
