// The synchronisation report: Show with the template's layout, Show1 widened under the check-in
// warning with OK possibly disabled, and what each way of closing returns.
#include <gtest/gtest.h>

#include "Dialogs/Accordial/AccordialClasses.h"
#include "Dialogs/Accordial/AccordialDialogs.h"
#include "Dialogs/testsupport/DialogTestSupport.h"
#include "Platform/Ui/MessageBox.h"

#ifdef SUITE_WINDOWED_UI
#include "Platform/Ui/testsupport/QtDriver.h"
#endif

namespace {
namespace sync_report_test {

using namespace dialogs_test;
using namespace accordial;
using ui::Expect;
using ui::Step;

// Four names have captions of their own (Driving File, Status, Driven File, Being Modified).
// FILE.CHECKSUM has none and is shown as it stands.
const std::vector<std::wstring> kColumns = {L"LBL_DRIVER", L"LBL_DRIVER_STATUS", L"LBL_IMPACTED",
                                            L"LBL_IMPACTED_EDITABLE", L"FILE.CHECKSUM"};
const std::vector<std::vector<std::wstring>> kRows = {
    {L"top.asm", L"RELEASED", L"bolt.prt", L"No", L"x1"},
    {L"top.asm", L"RELEASED", L"nut.prt", L"Yes", L"x2"},
};

class SyncReportTest : public ui::HeadlessTest {
 protected:
  static ComPtr<CSyncReport> Make(const std::vector<std::wstring>& names,
                                  const std::vector<std::vector<std::wstring>>& rows) {
    return MakeFilled<CSyncReport>(names, rows);
  }
  const Expect dlg_ = Expect::Dialog(IDD_SYNC_REPORT);
  void RunClosingCases(bool windowed);
};

// Show uses the template as it is: no widening, the library icon, OK enabled and a list without
// check boxes.
TEST_F(SyncReportTest, ShowListsTheFilesUnderTheNotEditableMessage) {
  auto report = Make(kColumns, kRows);
  Script().Then(Step::Press(dlg_, IDOK));
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(report->Show(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_TRUE(Script().Failures().empty());

  const ui::ShownRecord& shown = Script().Shown().at(0);
  EXPECT_EQ(shown.caption, L"Oxa PDM - Not editable file list");
  EXPECT_EQ(shown.geometry, (ui::Rect{0, 0, 400, 199}));
  EXPECT_EQ(shown.Control(IDC_MESSAGE)->text,
            L"The following files are undefined and are not editable by you. \nThese files will not be transferred "
            L"to Oxa PDM.");
  EXPECT_EQ(shown.Control(IDOK)->geometry, (ui::Rect{288, 178, 50, 14}));
  EXPECT_EQ(shown.Control(IDCANCEL)->geometry, (ui::Rect{343, 178, 50, 14}));
  EXPECT_TRUE(shown.Control(IDOK)->enabled);
  EXPECT_EQ(shown.Control(ui::IDC_STATIC)->icon, ui::Icon::FromResource(IDI_LIBRARY_ICON));
  const ui::ListRecord* list = shown.List(IDC_LIST);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Captions(*list), (std::vector<std::wstring>{L"Driving File", L"Status", L"Driven File",
                                                        L"Being Modified", L"FILE.CHECKSUM"}));
  EXPECT_EQ(RowTexts(*list), kRows);
  for (const ui::ListRowRecord& row : list->rows) EXPECT_EQ(row.stateImage, 0) << "the report has no check boxes";
}

// With the action allowed, OK stays enabled and the warning replaces the message. The dialog and
// list grow by kWarningWidening and both buttons shift right by it, while the message keeps its
// size.
TEST_F(SyncReportTest, Show1WidensTheReportUnderTheCheckInWarning) {
  auto report = Make(kColumns, kRows);
  Script().Then(Step::Press(dlg_, IDCANCEL));
  VARIANT_BOOL ok = VARIANT_TRUE;
  // VARIANT_TRUE allows the action; the scripted Cancel makes Show1 answer false.
  ASSERT_EQ(report->Show1(VARIANT_TRUE, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  const ui::ShownRecord& shown = Script().Shown().at(0);
  EXPECT_EQ(shown.caption, L"Oxa PDM-Catia V5 Integration: Check-In Un-editable Linked Files");
  EXPECT_EQ(shown.Control(IDC_MESSAGE)->text,
            L"One of the files you are trying to Check In is either already in \"Released\" status, or not owned by "
            L"you.\nIf the file is not owned by you, then checking in of either of the files will not succeed.\n");
  EXPECT_EQ(shown.Control(IDC_MESSAGE)->geometry, (ui::Rect{37, 9, 347, 26})) << "the message keeps its width";
  // 300 pixels are 200 dialog units of the template's font (6 pixels to 4 units across).
  EXPECT_EQ(kWarningWidening, 200);
  // 400 + 200: the report is 600 units wide and its height is unchanged.
  EXPECT_EQ(shown.geometry.width, 400 + kWarningWidening);
  EXPECT_EQ(shown.geometry.height, 199);
  // The list grows from 348 to 548 units wide, and the buttons shift right by 200: OK to 488 and
  // Cancel to 543.
  EXPECT_EQ(shown.Control(IDC_LIST)->geometry, (ui::Rect{37, 37, 348 + kWarningWidening, 136}));
  EXPECT_EQ(shown.Control(IDOK)->geometry, (ui::Rect{288 + kWarningWidening, 178, 50, 14}));
  EXPECT_EQ(shown.Control(IDCANCEL)->geometry, (ui::Rect{343 + kWarningWidening, 178, 50, 14}));
  // The warning icon replaces the library icon that Show displays.
  EXPECT_EQ(shown.Control(ui::IDC_STATIC)->icon, ui::Icon::FromResource(IDI_WARNING));
  EXPECT_TRUE(shown.Control(IDOK)->enabled);
}

// Each case in the headless script, or driven through the real widgets of the windowed backend.
void SyncReportTest::RunClosingCases(bool windowed) {
  struct Case {
    const char* what;
    bool show1;
    VARIANT_BOOL enableAction;
    std::vector<Step> steps;
    VARIANT_BOOL expected;
  };
  // Escape counts as Cancel and Enter as OK. With Show1's action refused, Enter ends nothing, and
  // only the Cancel that follows closes the dialog, giving false.
  const Case cases[] = {
      {"Show, OK", false, VARIANT_TRUE, {Step::Press(dlg_, IDOK)}, VARIANT_TRUE},
      {"Show, Cancel", false, VARIANT_TRUE, {Step::Press(dlg_, IDCANCEL)}, VARIANT_FALSE},
      {"Show, Escape", false, VARIANT_TRUE, {Step::Escape(dlg_)}, VARIANT_FALSE},
      {"Show1 enabled, OK", true, VARIANT_TRUE, {Step::Enter(dlg_)}, VARIANT_TRUE},
      {"Show1 enabled, Cancel", true, VARIANT_TRUE, {Step::Press(dlg_, IDCANCEL)}, VARIANT_FALSE},
      {"Show1 disabled: Enter does nothing, only Cancel ends", true, VARIANT_FALSE,
       {Step::Enter(dlg_), Step::Press(dlg_, IDCANCEL)}, VARIANT_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script().Reset();
    auto report = Make(kColumns, kRows);
    // 7 matches neither answer, so a missing write is caught.
    VARIANT_BOOL ok = 7;
    if (!windowed) {
      for (const Step& s : c.steps) Script().Then(s);
      ASSERT_EQ(c.show1 ? report->Show1(c.enableAction, &ok) : report->Show(&ok), S_OK);
      EXPECT_TRUE(Script().Failures().empty());
      // No step is left over: every scripted step, Enter on a disabled OK included, reached the
      // dialog.
      EXPECT_EQ(Script().PendingSteps(), 0u);
      // OK is disabled only for Show1 with its action refused.
      EXPECT_EQ(Script().Shown().at(0).Control(IDOK)->enabled, !(c.show1 && c.enableAction == VARIANT_FALSE));
    } else {
#ifdef SUITE_WINDOWED_UI
      std::string error;
      // The windowed path builds its own driven backend, installed for this case's scope, instead
      // of using the headless script.
      auto driven = ui::qt::DrivenBackend::Create(&error);
      ASSERT_NE(driven, nullptr) << error;
      // Screenshots of the driven run go to the suite's folder.
      driven->SetScreenshotFolder(SUITE_SCREENSHOT_DIR);
      ui::ScopedBackend scope(driven);
      for (const Step& s : c.steps) driven->Then(s);
      ASSERT_EQ(c.show1 ? report->Show1(c.enableAction, &ok) : report->Show(&ok), S_OK);
      EXPECT_TRUE(driven->Failures().empty());
      EXPECT_EQ(driven->PendingSteps(), 0u);
#else
      // Without the windowed backend this helper returns here and the test is skipped.
      GTEST_SKIP() << "built without the windowed backend";
#endif
    }
    EXPECT_EQ(ok, c.expected);
  }
}

TEST_F(SyncReportTest, EachWayOfClosingGivesItsAnswer) { RunClosingCases(false); }

// The same ways of closing in a real window, driven through its widgets: the same answers.
TEST_F(SyncReportTest, InAWindowEachWayOfClosingGivesTheSameAnswer) { RunClosingCases(true); }

// Pressing the disabled OK fails inside the script, which records one failure naming the disabled
// button. Show1 still returns S_OK and answers false.
TEST_F(SyncReportTest, ADisabledOkCannotBePressed) {
  auto report = Make(kColumns, kRows);
  Script().Then(Step::Press(dlg_, IDOK));
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(report->Show1(VARIANT_FALSE, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  ASSERT_EQ(Script().Failures().size(), 1u);
  EXPECT_TRUE(ui::Contains(Script().Failures()[0], L"disabled"));
}

// With no table the report opens empty and OK still answers true. Once header and values are set,
// two Shows in a row both list the two rows, so showing does not use up the stored table.
TEST_F(SyncReportTest, AnEmptyTableStillOpensTheReportAndEachShowUsesTheStoredTable) {
  auto report = Make({}, {});
  Script().Then(Step::Press(dlg_, IDOK));
  VARIANT_BOOL ok = VARIANT_FALSE;
  report->Show(&ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_TRUE(Script().Shown().at(0).List(IDC_LIST)->rows.empty());

  report->put_ColumnHeader(Header(kColumns));
  report->put_ColumnValues(Table(kRows));
  // Two presses are queued for the two Shows that follow; with no reset, their records land at
  // indexes 1 and 2.
  Script().Then(Step::Press(dlg_, IDOK)).Then(Step::Press(dlg_, IDOK));
  report->Show(&ok);
  report->Show(&ok);
  EXPECT_EQ(Script().Shown().at(1).List(IDC_LIST)->rows.size(), 2u);
  EXPECT_EQ(Script().Shown().at(2).List(IDC_LIST)->rows.size(), 2u);
}

}  // namespace sync_report_test
}  // namespace
