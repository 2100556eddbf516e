// The impact summary and the impact report against the stateful PDM test server over real HTTP: the
// documents a change touches with the document's own description; the report of driver and
// impacted files whose editability or owner differ, in the report dialog, and a cancel while the
// files' headers are built.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Dialogs/Mainpick/SelectMainItem.h"
#include "Hubrelay/testsupport/ObjectTestSupport.h"
#include "Hubrelay/testsupport/TraceCapture.h"
#include "Platform/Outside/Standin.h"

namespace {
namespace impact_test {

using namespace object_test;
using ui::Expect;
using ui::Step;

class ImpactTest : public ObjectTest {
 protected:
  // part.prt, used by the drawing part.drw and the assembly top.asm.
  void PutStructure(const std::string& drawingStatus, const std::string& assemblyOwner) {
    PutDocument("part.prt", "D-PART", "A", "UNDEFINED", "jsmith");
    PutDocument("part.drw", "D-DRW", "A", drawingStatus);
    PutDocument("top.asm", "D-TOP", "A", "UNDEFINED", assemblyOwner);
    Link("D-DRW", "D-PART");
    Link("D-TOP", "D-PART");
  }
  HRESULT Report(CAddin2Xml* addin, const std::wstring& header, VARIANT_BOOL* ok,
                 const _variant_t& given = _variant_t()) {
    *ok = 12;
    return addin->ImpactReport(VARIANT_TRUE, _bstr_t(header.c_str()), given, ok);
  }
  // The report dialog as the user saw it before cancelling it (null when none came up); the call
  // succeeds, but not the check-in.
  const ui::ShownRecord* CancelledReport(CAddin2Xml* addin, const std::wstring& header) {
    Script().Then(Step::Enter(report_)).Then(Step::Press(report_, IDCANCEL));
    VARIANT_BOOL ok = 12;
    EXPECT_EQ(Report(addin, header, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    return Script().Last(ui::ShownKind::Dialog);
  }
  const Expect report_ = Expect::Dialog(accordial::IDD_SYNC_REPORT);
};

TEST_F(ImpactTest, TheSummaryListsTheDocumentsTouchedAndTheDocumentsOwnName) {
  auto jsmith = Login(L"jsmith");
  PutStructure("RELEASED", "jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"part.prt");
  Text description(L"untouched");
  _variant_t report;
  ASSERT_EQ(jsmith->ImpactSummary(_bstr_t(header.c_str()), description.Out(), &report.GetVARIANT()), S_OK)
      << WideToUtf8(LastText(jsmith.get()));
  EXPECT_EQ(description.Str(), L"part.prt");
  EXPECT_EQ(header_test::Names(report),
            (std::vector<std::wstring>{L"D-DRW", L"A", L"part.drw", L"part.drw", L"DOC_TREE", L"", L"true",
                                       L"RELEASED", L"D-TOP", L"A", L"top.asm", L"top.asm", L"DOC_TREE", L"jsmith",
                                       L"true", L"UNDEFINED"}));
  const std::string request = BodiesOf("ImpactAnalysis").at(0);
  EXPECT_TRUE(Contains(request, "<DOC_KEY>D-PART</DOC_KEY>") && Contains(request, "<REVISION>A</REVISION>"))
      << request;

  // Nothing uses the assembly: an array of no elements.
  ASSERT_EQ(jsmith->ImpactSummary(_bstr_t(CurrentHeader(jsmith.get(), L"top.asm").c_str()), description.Out(),
                                  &report.GetVARIANT()),
            S_OK);
  EXPECT_TRUE(header_test::Names(report).empty());
  EXPECT_EQ(report.vt, VT_ARRAY | VT_BSTR);

  // A failed analysis is reported and fails the call.
  server_.Fail("ImpactAnalysis", "E-TEST-DOWN", "Impact analysis is offline");
  _variant_t untouched(L"untouched");
  EXPECT_EQ(jsmith->ImpactSummary(_bstr_t(header.c_str()), description.Out(), &untouched.GetVARIANT()), E_FAIL);
  EXPECT_EQ(untouched, _variant_t(L"untouched"));
  EXPECT_EQ(Codes(jsmith.get()), std::vector<long>{40048});
}

TEST_F(ImpactTest, ASummaryRowMayLackOnlyItsDatasetName) {
  auto jsmith = Login(L"jsmith");
  PutStructure("RELEASED", "jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"part.prt");
  auto document = [](const std::string& lockBy) {
    return "<IMPACT-ANALYSIS><Document DOC_KEY=\"D-1\" REVISION=\"B\" DOC_NAME=\"one\" LINK_TYPE=\"DOC_TREE\"" + lockBy +
           " IS_LATEST_CREATED=\"true\" STATUS=\"RELEASED\"/></IMPACT-ANALYSIS>";
  };
  Text description(L"untouched");
  _variant_t report;
  // No DSET_NAME: its element is empty.
  server_.AnswerResult("ImpactAnalysis", document(" LOCK_BY=\"mbrown\""));
  ASSERT_EQ(jsmith->ImpactSummary(_bstr_t(header.c_str()), description.Out(), &report.GetVARIANT()), S_OK);
  EXPECT_EQ(header_test::Names(report), (std::vector<std::wstring>{L"D-1", L"B", L"one", L"", L"DOC_TREE", L"mbrown",
                                                                     L"true", L"RELEASED"}));
  // No LOCK_BY: the server error names the missing attribute and the call fails; the outputs stay
  // as they were.
  server_.AnswerResult("ImpactAnalysis", document(""));
  Script().Then(Step::Answer(Expect::Box(L"Server Error!"), IDOK));
  _variant_t untouched(L"untouched");
  EXPECT_EQ(jsmith->ImpactSummary(_bstr_t(header.c_str()), description.Out(), &untouched.GetVARIANT()), E_FAIL);
  EXPECT_EQ(untouched, _variant_t(L"untouched"));
  EXPECT_EQ(Script().PendingSteps(), 0u);  // the server error was shown
  EXPECT_TRUE(Script().Failures().empty());
  const ui::ShownRecord* box = Script().Last(ui::ShownKind::MessageBox);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text, L"The reply of the server cannot be read: the node \"Document\" of the reply has no attribute "
                       L"\"LOCK_BY\".");
}

TEST_F(ImpactTest, ADriverAndAnImpactedFileThatDifferAreReported) {
  auto jsmith = Login(L"jsmith");
  PutStructure("RELEASED", "jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"part.prt");

  // Without a check-in nothing is asked.
  server_.ClearRequests();
  VARIANT_BOOL ok = 12;
  EXPECT_EQ(jsmith->ImpactReport(VARIANT_FALSE, _bstr_t(header.c_str()), _variant_t(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_TRUE(server_.Requests().empty());

  // The part (editable, the user's) drives the released drawing: one row; the assembly, editable
  // and the user's too, is no news. OK stays enabled.
  Script().Then(Step::Press(report_, IDOK));
  EXPECT_EQ(Report(jsmith.get(), header, &ok), S_OK) << WideToUtf8(LastText(jsmith.get()));
  EXPECT_EQ(ok, VARIANT_TRUE);
  const ui::ShownRecord* shown = Script().Last(ui::ShownKind::Dialog);
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->dialogId, accordial::IDD_SYNC_REPORT);
  ASSERT_EQ(shown->List(accordial::IDC_LIST)->rows.size(), 1u);
  EXPECT_EQ(shown->List(accordial::IDC_LIST)->rows[0].texts,
            (std::vector<std::wstring>{L"part.prt", L"UNDEFINED", L"jsmith", L"Yes", L"part.drw", L"RELEASED", L"",
                                       L"No"}));
  EXPECT_TRUE(shown->Control(IDOK)->enabled);
  EXPECT_TRUE(Contains(BodiesOf("FILE_OpenReport").at(0), "value=\"S-D-PART\""));

  // Cancel in the dialog: no success.
  Script().Reset();
  Script().Then(Step::Press(report_, IDCANCEL));
  EXPECT_EQ(Report(jsmith.get(), header, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
}

// An impacted file the user may not edit whose document is UNDEFINED (another user's assembly):
// reported beside the editable driver, and the dialog's OK is disabled; a released one alone (the
// drawing) leaves it enabled, as the report above shows.
TEST_F(ImpactTest, AnImpactedUndefinedFileTheUserMayNotEditDisablesTheAction) {
  auto jsmith = Login(L"jsmith");
  PutStructure("RELEASED", "mbrown");
  const std::wstring header = CurrentHeader(jsmith.get(), L"part.prt");
  const ui::ShownRecord* shown = CancelledReport(jsmith.get(), header);
  ASSERT_NE(shown, nullptr);
  std::vector<std::vector<std::wstring>> rows;
  for (const auto& row : shown->List(accordial::IDC_LIST)->rows) rows.push_back(row.texts);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::vector<std::wstring>>{
                      {L"part.prt", L"UNDEFINED", L"jsmith", L"Yes", L"part.drw", L"RELEASED", L"", L"No"},
                      {L"part.prt", L"UNDEFINED", L"jsmith", L"Yes", L"top.asm", L"UNDEFINED", L"mbrown", L"No"}}));
  EXPECT_FALSE(shown->Control(IDOK)->enabled);
}

TEST_F(ImpactTest, TwoEditableFilesOfDifferentOwnersDisableTheAction) {
  auto jsmith = Login(L"jsmith");
  PutStructure("UNDEFINED", "");  // the drawing is editable and nobody's; so is the assembly
  Change("Dataset", "S-D-DRW", "1", [](pdmserver::Object& o) { o.lockedBy = o.owner = "jsmith"; });
  const std::wstring header = CurrentHeader(jsmith.get(), L"part.prt");
  const ui::ShownRecord* shown = CancelledReport(jsmith.get(), header);
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->List(accordial::IDC_LIST)->rows.size(), 1u);
  EXPECT_EQ(shown->List(accordial::IDC_LIST)->rows[0].texts,
            (std::vector<std::wstring>{L"part.prt", L"UNDEFINED", L"jsmith", L"Yes", L"top.asm", L"UNDEFINED", L"",
                                       L"No"}));
  EXPECT_FALSE(shown->Control(IDOK)->enabled);

  // Every file the user's: nothing to report, no dialog, and no success.
  Change("Dataset", "S-D-TOP", "1", [](pdmserver::Object& o) { o.lockedBy = o.owner = "jsmith"; });
  Script().Reset();
  VARIANT_BOOL ok = 12;
  EXPECT_EQ(Report(jsmith.get(), header, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Script().Last(ui::ShownKind::Dialog), nullptr);
}

// The report dialog cannot be made: no success, and the creation's status is the result.
TEST_F(ImpactTest, AReportDialogThatCannotBeMadeFailsWithItsStatus) {
  auto jsmith = Login(L"jsmith");
  PutStructure("RELEASED", "jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"part.prt");
  RefusedClass refusal(CLSID_SyncReport, E_OUTOFMEMORY);
  ASSERT_EQ(refusal.registered, S_OK);
  VARIANT_BOOL ok = 12;
  EXPECT_EQ(Report(jsmith.get(), header, &ok), E_OUTOFMEMORY);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_TRUE(Script().Shown().empty());
}

TEST_F(ImpactTest, WithNothingImpactedTheCallersOwnValuesAreShown) {
  auto jsmith = Login(L"jsmith");
  PutDocument("lone.prt", "D-LONE", "A", "UNDEFINED", "jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"lone.prt");
  VARIANT_BOOL ok = 12;
  EXPECT_EQ(Report(jsmith.get(), header, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE) << "nothing to report and nothing given";
  EXPECT_TRUE(Script().Shown().empty());

  Script().Then(Step::Press(report_, IDOK));
  EXPECT_EQ(Report(jsmith.get(), header, &ok, outside::MakeTable({{L"given.prt", L"x"}}, VT_BSTR)), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  const ui::ShownRecord* shown = Script().Last(ui::ShownKind::Dialog);
  ASSERT_NE(shown, nullptr);
  // The values go to the dialog as they are (under no column header of the hub's).
  EXPECT_EQ(shown->List(accordial::IDC_LIST)->rows.size(), 1u);
}

TEST_F(ImpactTest, ACancelWhileTheHeadersAreBuiltIsToldApartFromNothingToReport) {
  auto jsmith = Login(L"jsmith");
  PutStructure("RELEASED", "jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"part.prt");
  // The drawing has two items and no main one: the user is asked, and cancels.
  for (const char* item : {"I-D1", "I-D2"}) {
    PutItem(item, "D-DRW", "A");
    Change("Item", item, "A", [](pdmserver::Object& o) { o.attributes["ORIGINATING_ITEM"] = "No"; });
  }
  Script().Then(Step::Press(Expect::Dialog(mainpick::IDD_SELECT_ORIGINATING_ITEM), IDCANCEL));
  VARIANT_BOOL ok = 12;
  EXPECT_EQ(Report(jsmith.get(), header, &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_EQ(Script().Shown().size(), 1u) << "the main-item choice only: no report";
}

TEST_F(ImpactTest, FilesOfTheSameNameAreAllExamined) {
  auto jsmith = Login(L"jsmith");
  PutDocument("part.prt", "D-PART", "A", "UNDEFINED", "jsmith");
  // Two drawings named alike use the part: one editable and the user's, one released.
  PutDocument("same.drw", "D-S1", "A", "UNDEFINED", "jsmith");
  PutDocument("same.drw", "D-S2", "A", "RELEASED");
  Link("D-S1", "D-PART");
  Link("D-S2", "D-PART");
  const std::wstring header = CurrentHeader(jsmith.get(), L"part.prt");
  Script().Then(Step::Press(report_, IDOK));
  VARIANT_BOOL ok = 12;
  EXPECT_EQ(Report(jsmith.get(), header, &ok), S_OK);
  const ui::ShownRecord* shown = Script().Last(ui::ShownKind::Dialog);
  ASSERT_NE(shown, nullptr);
  // Each WHY names "same.drw"; the released one is reported for each.
  const auto& rows = shown->List(accordial::IDC_LIST)->rows;
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) EXPECT_EQ(row.texts.at(5), L"RELEASED");
}

TEST_F(ImpactTest, OnlyANormalExitTracesLeaving) {
  auto jsmith = Login(L"jsmith");
  PutStructure("RELEASED", "jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"part.prt");
  tracetest::TraceCapture trace;
  ASSERT_TRUE(trace.IsOn());
  const std::string summary = "CAddin2Xml::ImpactSummary: ", report = "CAddin2Xml::ImpactReport: ";
  struct Case {
    const char* what;
    std::function<void()> call;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a summary",
       [&] {
         Text description;
         _variant_t array;
         jsmith->ImpactSummary(_bstr_t(header.c_str()), description.Out(), &array.GetVARIANT());
       },
       {summary + "Entering", summary + "Leaving"}},
      {"a summary without its out-pointers", [&] { jsmith->ImpactSummary(_bstr_t(header.c_str()), nullptr, nullptr); },
       {summary + "Entering"}},
      {"a report outside a check-in returns at once",
       [&] {
         VARIANT_BOOL ok = 12;
         jsmith->ImpactReport(VARIANT_FALSE, _bstr_t(header.c_str()), _variant_t(), &ok);
       },
       {report + "Entering"}},
      {"a report without its out-pointer",
       [&] { jsmith->ImpactReport(VARIANT_TRUE, _bstr_t(header.c_str()), _variant_t(), nullptr); },
       {report + "Entering"}},
      {"a report during a check-in",
       [&] {
         Script().Then(Step::Press(report_, IDOK));
         VARIANT_BOOL ok = 12;
         Report(jsmith.get(), header, &ok);
       },
       {report + "Entering", report + "Leaving"}},
  };
  trace.Take();
  for (const Case& c : cases) {
    c.call();
    EXPECT_EQ(trace.Take("CAddin2Xml::Impact"), c.lines) << c.what;
  }
}

}  // namespace impact_test
}  // namespace
