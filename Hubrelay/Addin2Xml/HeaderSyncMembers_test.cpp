// The header synchronisation members against the stateful PDM test server over real HTTP: a list
// of files (an assembly's root and children) synchronised before an update, check-in or
// check-out, with the offer to take ownership, the report and the refusals of the header family;
// and one read-only file that the user saves or starts to modify.
#include <gtest/gtest.h>

#include "Hubrelay/testsupport/CheckOutTestSupport.h"
#include "Hubrelay/testsupport/HubTestSupport.h"
#include "Hubrelay/testsupport/TraceCapture.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"

namespace {
namespace header_sync_members_test {

using namespace checkout_test;
using ui::Expect;
using ui::Step;

// Runs the members against the stateful test server; each case puts its own documents, since
// documents stay on the server between cases.
class HeaderSyncMembersTest : public CheckOutTest {
 protected:
  // hr and ok start at values the member must overwrite; ok of 2 is neither true nor false, so an
  // unwritten flag is seen.
  struct Result {
    HRESULT hr = E_UNEXPECTED;
    VARIANT_BOOL ok = 2;
    std::vector<std::wstring> headers;
  };
  // Calls the short member and reads the headers back from the same variant that was passed, the
  // list the member writes into.
  Result Sync(CAddin2Xml* addin, LONG type, const std::vector<std::wstring>& files,
              const std::vector<std::wstring>& headers) {
    Result r;
    _variant_t list = checkout_test::List(headers);
    r.hr = addin->SyncPdmDocHeaders(type, checkout_test::List(files), &list.GetVARIANT(), &r.ok);
    r.headers = header_test::Names(list);
    return r;
  }
  // The message numbers of the boxes shown, in order, read from each box's number control with its
  // first character dropped.
  std::vector<int> BoxNumbers() const {
    std::vector<int> out;
    for (const ui::ShownRecord& r : Shown())
      if (r.dialogId == hubrelay::IDD_MESSAGE_BOX) out.push_back(std::stoi(r.Control(hubrelay::IDC_MSGBOX_NUMBER)->text.substr(1)));
    return out;
  }
  // Dialog expectations for the script steps that check rows or press buttons.
  const Expect takeOwnership_ = Expect::Dialog(accordial::IDD_TAKE_OWNERSHIP_LIST);
  const Expect report_ = Expect::Dialog(accordial::IDD_SYNC_REPORT);
};

TEST_F(HeaderSyncMembersTest, AnAssemblyTheUserOwnsPassesWithItsItemsAndFormats) {
  // Documents the user owns are neither offered nor reported, so no dialog appears.
  PutDocument("top.asm", "D-TOP", "A", "UNDEFINED", "jsmith", {{"APP_FORMAT_TYPE", "Assembly"}});
  PutDocument("part.prt", "D-PART", "A", "UNDEFINED", "jsmith", {{"APP_FORMAT_TYPE", "Part"}});
  PutItem("I-PART", "D-PART", "A", "UNDEFINED");
  auto jsmith = Login(L"jsmith");
  const std::vector<std::wstring> files = {L"top.asm", L"part.prt"};
  // The child's header is empty, so it is synced by its file name.
  _variant_t headers = checkout_test::List({CurrentHeader(jsmith.get(), L"top.asm"), L""});
  // A file without a header in the list is synchronised by name: one dataset, taken by rule.
  UsePreferences("<P><LOCAL_RELEASE_SYNC>AUTO_SELECT</LOCAL_RELEASE_SYNC></P>");
  _variant_t items, itemsHeader, formats;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Type 3 is check-in here, as the consent test names it.
  ASSERT_EQ(jsmith->SyncPdmDocHeadersWithConfigurations1(3, checkout_test::List(files), &headers.GetVARIANT(),
                                                         &items.GetVARIANT(), &itemsHeader.GetVARIANT(),
                                                         &formats.GetVARIANT(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_TRUE(Shown().empty()) << "no dialog, no report";
  std::vector<std::wstring> synced = header_test::Names(headers);
  EXPECT_EQ(ReadHeader(synced[0]).editable, L"1");
  EXPECT_EQ(ReadHeader(synced[1]).docKey, L"D-PART");
  // One format per file, in list order.
  EXPECT_EQ(Items(formats), (std::vector<std::wstring>{L"Assembly", L"Part"}));
  EXPECT_EQ(Items(itemsHeader).at(0), L"ITEM.CAD_INSTANCE_NAME");
  ASSERT_EQ(items.vt, VT_ARRAY | VT_VARIANT);
  _variant_t partItems;
  LONG one = 1;
  // Element 1 is the child's linked-items table; its first row holds the item id in column 2.
  SafeArrayGetElement(items.parray, &one, &partItems.GetVARIANT());
  EXPECT_EQ(header_test::Rows(partItems).at(0).at(2), L"I-PART");
}

TEST_F(HeaderSyncMembersTest, UndefinedDocumentsNobodyOwnsAreOfferedForOwnership) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    VARIANT_BOOL ok;
    const char* rootOwner;
    const char* childOwner;
    std::vector<int> boxes;
  } cases[] = {
      {"both taken",
       {Step::CheckRows(takeOwnership_, accordial::IDC_LIST, {0, 1}), Step::Press(takeOwnership_, IDOK)},
       VARIANT_TRUE, "jsmith", "jsmith", {}},
      {"only the child taken: the root stays refused",
       {Step::CheckRows(takeOwnership_, accordial::IDC_LIST, {1}), Step::Press(takeOwnership_, IDOK),
        Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1)},
       VARIANT_FALSE, "", "jsmith", {40049}},
      {"the list cancelled",
       {Step::Press(takeOwnership_, IDCANCEL), Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1)},
       VARIANT_FALSE, "", "", {40049}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh keys per case, since an owner taken in one case would stay on the server.
    const std::string root = "R" + std::to_string(++n), child = "C" + std::to_string(n);
    PutDocument(root + ".asm", root, "A", "UNDEFINED");
    PutDocument(child + ".prt", child, "A", "UNDEFINED");
    // Errors are shown, so boxes come up and are answered by the script.
    auto jsmith = Login(L"jsmith", /*displayErrors=*/true);
    const std::vector<std::wstring> files = {Utf8ToWide(root + ".asm"), Utf8ToWide(child + ".prt")};
    const std::vector<std::wstring> headers = {CurrentHeader(jsmith.get(), files[0]), CurrentHeader(jsmith.get(), files[1])};
    Script().Reset();
    for (const Step& step : c.steps) Script().Then(step);
    // Type 0 is update.
    Result r = Sync(jsmith.get(), 0, files, headers);
    EXPECT_TRUE(Script().Failures().empty()) << (Script().Failures().empty() ? "" : WideToUtf8(Script().Failures()[0]));
    EXPECT_EQ(Script().PendingSteps(), 0u);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.ok, c.ok);
    // The owner of revision "1" of each dataset on the server; an empty text means nobody owns it.
    EXPECT_EQ(Owner(root, "1"), c.rootOwner);
    EXPECT_EQ(Owner(child, "1"), c.childOwner);
    EXPECT_EQ(BoxNumbers(), c.boxes);
    if (c.ok == VARIANT_TRUE) {
      EXPECT_EQ(ReadHeader(r.headers[0]).editable, L"1");
      EXPECT_EQ(ReadHeader(r.headers[1]).author, L"jsmith");
    }
  }
}

// Every candidate taken: the report lists only the undefined documents of others; with none, there
// is no report at all.
TEST_F(HeaderSyncMembersTest, TakingEveryCandidateLeavesOnlyOthersDocumentsInTheReport) {
  PutDocument("frame.asm", "D-FR", "A", "UNDEFINED");
  PutDocument("rail.prt", "D-RA", "A", "UNDEFINED");
  PutDocument("theirs.prt", "D-TH", "A", "UNDEFINED", "mbrown");
  PutDocument("cover.asm", "D-CO", "A", "UNDEFINED");
  PutDocument("clip.prt", "D-CL", "A", "UNDEFINED");
  auto jsmith = Login(L"jsmith", /*displayErrors=*/true);
  struct Case {
    const char* what;
    std::vector<std::wstring> files;
    std::vector<std::vector<std::wstring>> reported;  // empty: no report shown
  } cases[] = {
      {"another user's document among them", {L"frame.asm", L"rail.prt", L"theirs.prt"},
       {{L"theirs.prt", L"D-TH", L"A", L"mbrown"}}},
      {"only candidates", {L"cover.asm", L"clip.prt"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::wstring> headers;
    for (const std::wstring& f : c.files) headers.push_back(CurrentHeader(jsmith.get(), f));
    Script().Reset();
    // In the first case the candidates are the first two files only, since the third is owned by
    // another user; checking rows 0 and 1 takes them all.
    Script().Then(Step::CheckRows(takeOwnership_, accordial::IDC_LIST, {0, 1})).Then(Step::Press(takeOwnership_, IDOK));
    // The report step is scripted only when a report is expected, so PendingSteps also catches a
    // report that never came.
    if (!c.reported.empty()) Script().Then(Step::Press(report_, IDOK));
    Result r = Sync(jsmith.get(), PDM_SYNC_TYPE_UPDATE, c.files, headers);
    EXPECT_TRUE(Script().Failures().empty()) << (Script().Failures().empty() ? "" : WideToUtf8(Script().Failures()[0]));
    EXPECT_EQ(Script().PendingSteps(), 0u);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.ok, VARIANT_TRUE);
    std::vector<const ui::ShownRecord*> reports;
    for (const ui::ShownRecord& shown : Shown())
      if (shown.dialogId == accordial::IDD_SYNC_REPORT) reports.push_back(&shown);
    ASSERT_EQ(reports.size(), c.reported.empty() ? 0u : 1u);
    if (!reports.empty()) {
      const ui::ListRecord* list = reports[0]->List(accordial::IDC_LIST);
      ASSERT_NE(list, nullptr);
      std::vector<std::vector<std::wstring>> rows;
      for (const auto& row : list->rows) rows.push_back(row.texts);
      EXPECT_EQ(rows, c.reported);
    }
    EXPECT_EQ(ReadHeader(r.headers[0]).editable, L"1") << "the root was taken";
    EXPECT_EQ(ReadHeader(r.headers[1]).author, L"jsmith");
  }
}

// Without the take-ownership component no list is shown: a root among the candidates is refused
// (40049); children alone stay candidates and go on to the report, and the member answers the
// component's creation error.
TEST_F(HeaderSyncMembersTest, WithoutTheTakeOwnershipListARootCandidateIsRefusedAndChildrenAreReported) {
  PutDocument("free.asm", "D-FA", "A", "UNDEFINED");
  PutDocument("mine.asm", "D-MI", "A", "UNDEFINED", "jsmith");
  PutDocument("loose.prt", "D-LO", "A", "UNDEFINED");
  auto jsmith = Login(L"jsmith", /*displayErrors=*/true);
  const std::wstring freeRoot = CurrentHeader(jsmith.get(), L"free.asm");
  const std::wstring mine = CurrentHeader(jsmith.get(), L"mine.asm");
  const std::wstring loose = CurrentHeader(jsmith.get(), L"loose.prt");
  // Removing the registration makes the dialog's creation fail.
  ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, kProgIdTakeOwnershipList), ERROR_SUCCESS);

  // The root is a candidate.
  Script().Then(Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1));
  // The root is a candidate, so the member stops at 40049 before any report.
  Result root = Sync(jsmith.get(), PDM_SYNC_TYPE_UPDATE, {L"free.asm", L"loose.prt"}, {freeRoot, loose});
  EXPECT_TRUE(Script().Failures().empty()) << (Script().Failures().empty() ? "" : WideToUtf8(Script().Failures()[0]));
  EXPECT_EQ(root.hr, S_OK);
  EXPECT_EQ(root.ok, VARIANT_FALSE);
  EXPECT_EQ(BoxNumbers(), std::vector<int>{40049});
  for (const ui::ShownRecord& shown : Shown()) {
    EXPECT_NE(shown.dialogId, accordial::IDD_TAKE_OWNERSHIP_LIST);
    EXPECT_NE(shown.dialogId, accordial::IDD_SYNC_REPORT);
  }
  EXPECT_EQ(Owner("D-FA", "1"), "");

  // Only a child is a candidate: it stays in the report.
  Script().Reset();
  Script().Then(Step::Press(report_, IDOK));
  // The root is owned by the user and only the child is a candidate: no refusal, the creation
  // error as the result, and the child in the report.
  Result child = Sync(jsmith.get(), PDM_SYNC_TYPE_UPDATE, {L"mine.asm", L"loose.prt"}, {mine, loose});
  EXPECT_TRUE(Script().Failures().empty()) << (Script().Failures().empty() ? "" : WideToUtf8(Script().Failures()[0]));
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_TRUE(FAILED(child.hr)) << "the component's creation error";
  EXPECT_EQ(child.ok, VARIANT_TRUE);
  EXPECT_TRUE(BoxNumbers().empty());
  const ui::ShownRecord* report = Script().Last(ui::ShownKind::Dialog);
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(report->dialogId, accordial::IDD_SYNC_REPORT);
  ASSERT_EQ(report->List(accordial::IDC_LIST)->rows.size(), 1u);
  EXPECT_EQ(report->List(accordial::IDC_LIST)->rows[0].texts,
            (std::vector<std::wstring>{L"loose.prt", L"D-LO", L"A", L""}));
  EXPECT_EQ(ReadHeader(child.headers[1]).editable, L"0") << "not editable until taken";
  EXPECT_EQ(Owner("D-LO", "1"), "");
}

// The caller's lists may start at any index, up to the largest: each file is synchronised with the
// header at its own position, and the new headers (also those taken for ownership) go back there.
TEST_F(HeaderSyncMembersTest, ListsWithAnyLowerBoundAreSynchronisedInPlace) {
  // Lower bounds for two-element lists, up to the largest index.
  const std::vector<LONG> bounds = testarrays::LowerBoundsFor(2);
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    SCOPED_TRACE(bounds[i]);
    const std::string n = std::to_string(i);
    PutDocument("top" + n + ".asm", "D-TOP" + n, "A", "UNDEFINED", "jsmith");
    PutDocument("part" + n + ".prt", "D-PART" + n, "A", "UNDEFINED");  // nobody owns it: offered
    auto jsmith = Login(L"jsmith", /*displayErrors=*/true);
    const std::vector<std::wstring> files = {Utf8ToWide("top" + n + ".asm"), Utf8ToWide("part" + n + ".prt")};
    _variant_t headers = testarrays::MakeList(
        bounds[i], {CurrentHeader(jsmith.get(), files[0]), CurrentHeader(jsmith.get(), files[1])});
    Script().Reset();
    // The part is the only candidate, so row 0 is the part.
    Script().Then(Step::CheckRows(takeOwnership_, accordial::IDC_LIST, {0})).Then(Step::Press(takeOwnership_, IDOK));
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(jsmith->SyncPdmDocHeaders(0, testarrays::MakeList(bounds[i], files), &headers.GetVARIANT(), &ok), S_OK);
    EXPECT_TRUE(Script().Failures().empty()) << (Script().Failures().empty() ? "" : WideToUtf8(Script().Failures()[0]));
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(Owner("D-PART" + n, "1"), "jsmith");
    LONG lower = 0;
    ASSERT_EQ(SafeArrayGetLBound(headers.parray, 1, &lower), S_OK);
    // The member writes back into the caller's array, so its bounds stay as they were.
    EXPECT_EQ(lower, bounds[i]) << "the caller's list keeps its bounds";
    const std::vector<std::wstring> synced = header_test::Names(headers);
    ASSERT_EQ(synced.size(), 2u);
    EXPECT_EQ(ReadHeader(synced[0]).docKey, Utf8ToWide("D-TOP" + n));
    EXPECT_EQ(ReadHeader(synced[0]).editable, L"1");
    EXPECT_EQ(ReadHeader(synced[1]).docKey, Utf8ToWide("D-PART" + n));
    EXPECT_EQ(ReadHeader(synced[1]).author, L"jsmith") << "the header taken for ownership";
  }
}

TEST_F(HeaderSyncMembersTest, UndefinedDocumentsOfOthersAreReported) {
  PutDocument("mine.asm", "D-M", "A", "UNDEFINED", "jsmith");
  PutDocument("theirs.prt", "D-T", "A", "UNDEFINED", "mbrown");
  auto jsmith = Login(L"jsmith", /*displayErrors=*/true);
  const std::vector<std::wstring> files = {L"mine.asm", L"theirs.prt"};
  const std::vector<std::wstring> headers = {CurrentHeader(jsmith.get(), files[0]), CurrentHeader(jsmith.get(), files[1])};

  Script().Then(Step::Press(report_, IDOK));
  // Another user's undefined document is reported, not offered.
  Result r = Sync(jsmith.get(), 1, files, headers);
  EXPECT_EQ(r.ok, VARIANT_TRUE);
  const ui::ShownRecord* report = Script().Last(ui::ShownKind::Dialog);
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(report->dialogId, accordial::IDD_SYNC_REPORT);
  ASSERT_EQ(report->List(accordial::IDC_LIST)->rows.size(), 1u);
  EXPECT_EQ(report->List(accordial::IDC_LIST)->rows[0].texts,
            (std::vector<std::wstring>{L"theirs.prt", L"D-T", L"A", L"mbrown"}));

  // Cancelling the report fails the sync; with the report switched off nothing is shown.
  Script().Reset();
  Script().Then(Step::Press(report_, IDCANCEL));
  EXPECT_EQ(Sync(jsmith.get(), 1, files, headers).ok, VARIANT_FALSE);
  Script().Reset();
  // A value of 2 switches the report off.
  jsmith->put_ShowSyncronizationReport(2);
  EXPECT_EQ(Sync(jsmith.get(), 1, files, headers).ok, VARIANT_TRUE);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(HeaderSyncMembersTest, EachSyncTypeChecksWhatItMust) {
  PutDocument("known.prt", "D-K", "A", "RELEASED");
  PutDocument("open.prt", "D-O", "A", "UNDEFINED", "jsmith");
  auto jsmith = Login(L"jsmith");
  const std::wstring known = CurrentHeader(jsmith.get(), L"known.prt");
  const std::wstring open = CurrentHeader(jsmith.get(), L"open.prt");
  // A header that names the unknown file (copied from the known one).
  std::wstring namingNew = known;
  const std::wstring knownName = L"<DSET_NAME>known.prt</DSET_NAME>";
  ASSERT_NE(namingNew.find(knownName), std::wstring::npos) << WideToUtf8(namingNew);
  namingNew.replace(namingNew.find(knownName), knownName.size(), L"<DSET_NAME>new.prt</DSET_NAME>");
  struct Case {
    const char* what;
    LONG type;
    std::vector<std::wstring> files, headers;
    VARIANT_BOOL ok;
    std::vector<long> codes;
  } cases[] = {
      {"read-only: a file the server does not know", 2, {L"new.prt"}, {L""}, VARIANT_FALSE, {40031}},
      {"read-only: the same file with a header of its own", 2, {L"new.prt"}, {namingNew}, VARIANT_FALSE, {40031}},
      {"no messages: the same file passes without a header", 6, {L"new.prt"}, {L""}, VARIANT_TRUE, {}},
      {"no messages: a header passed in does not come back", 6, {L"new.prt"}, {namingNew}, VARIANT_TRUE, {}},
      {"no messages: nor does another file's header", 6, {L"new.prt"}, {known}, VARIANT_TRUE, {}},
      {"check-out: an unknown file", 5, {L"new.prt"}, {L""}, VARIANT_FALSE, {40032}},
      {"check-out: an undefined document the user may edit", 5, {L"open.prt"}, {open}, VARIANT_FALSE, {40033}},
      {"check-out: released files pass", 5, {L"known.prt"}, {known}, VARIANT_TRUE, {}},
      {"update: the root is released", 0, {L"known.prt"}, {known}, VARIANT_FALSE, {40012}},
      {"an empty name stops the sync there", 0, {L"open.prt", L"", L"known.prt"}, {open, L"kept", L"kept too"},
       VARIANT_FALSE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    jsmith->GetLastError(nullptr, nullptr, nullptr);
    Result r = Sync(jsmith.get(), c.type, c.files, c.headers);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(Codes(jsmith.get()), c.codes);
    // The no-message type passes an unknown file with an empty header in every case.
    if (c.type == 6) {
      EXPECT_EQ(r.headers, (std::vector<std::wstring>{L""})) << "an unknown file has no header";
    }
    // The files before an empty name keep their synced headers, and the files after it keep what
    // was passed.
    if (c.files.size() == 3) {
      EXPECT_EQ(ReadHeader(r.headers[0]).docKey, L"D-O") << "the files before keep their new headers";
      EXPECT_EQ(r.headers[2], L"kept too");
    }
  }

  // A header text that is none fails the call.
  Result r = Sync(jsmith.get(), 0, {L"known.prt"}, {L"<NotAHeader/>"});
  EXPECT_EQ(r.hr, E_INVALIDARG);
  EXPECT_EQ(r.ok, VARIANT_FALSE);
}

// A reply whose first header has no document is refused in a box shown whatever the object's
// display setting; the failed sync that follows is reported as the object reports errors (kept here).
TEST_F(HeaderSyncMembersTest, AReplyWithoutDocumentInformationIsShownEvenWhileErrorsAreKept) {
  auto quiet = Login(L"jsmith");  // errors kept, not shown
  // The reply holds two FILE entries; the first has no DOC element.
  const std::string file = "<FILE AllowDocDatasetEdit=\"true\"><DATASET DSET_KEY=\"S-X\" REVISION=\"1\" "
                           "DSET_NAME=\"x.prt\"/></FILE>";
  const std::string withDoc = "<FILE><DOC DOC_KEY=\"D-X\" REVISION=\"A\" STATUS=\"UNDEFINED\"/><DATASET "
                              "DSET_KEY=\"S-X\" REVISION=\"2\" DSET_NAME=\"x.prt\"/></FILE>";
  server_.Answer("SyncCadHeader", pdmserver::OkReply(file + withDoc));
  // The box is shown even though this object keeps its errors; the script answers it.
  Script().Then(Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1));
  Result r = Sync(quiet.get(), PDM_SYNC_TYPE_UPDATE, {L"x.prt"}, {L""});
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.ok, VARIANT_FALSE);
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0].Control(hubrelay::IDC_MSGBOX_TEXT)->text, L"Missing Document information Please check vault setup.");
  EXPECT_EQ(Shown()[0].caption, L"Revision Synchronization with Oxa PDM");
  // The failed sync that follows is kept as error 40036 rather than shown.
  EXPECT_EQ(Codes(quiet.get()), std::vector<long>{40036});
  for (const ui::ShownRecord& shown : Shown()) EXPECT_NE(shown.dialogId, hubrelayattrs::IDD_DLG_HEADER_LIST);
}

TEST_F(HeaderSyncMembersTest, AHeaderTextTheGeneratorRefusesIsLoggedWithTheFile) {
  // The object log is written when the folder "Wrenlox/" lies under TMP.
  tracetest::TraceCapture capture(/*keepTmp=*/true);
  PutDocument("known.prt", "D-K", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  ASSERT_TRUE(jsmith->GetObjectLog().IsOpen());
  Result r = Sync(jsmith.get(), 0, {L"known.prt"}, {L"<NotAHeader/>"});
  EXPECT_EQ(r.hr, E_INVALIDARG);
  const std::string bytes = hubtest::ReadFile(WideToUtf8(jsmith->GetObjectLog().Path()));
  ASSERT_GE(bytes.size(), 2u);
  // The log is UTF-16LE; its first two bytes are the byte-order mark.
  const std::wstring log = Utf16LeToWide(std::string_view(bytes).substr(2));  // after the byte-order mark
  // The refused text, then the file's name and header, each an entry of its own.
  EXPECT_NE(log.find(L"#### catch(wchar_t *header) during GetFileHeaderWrapper for. \n\r\n<NotAHeader/>\n\r\n"
                     L"known.prt\n\r\n<NotAHeader/>\n\r\n#### END catch.\n\r\n"),
            std::wstring::npos)
      << WideToUtf8(log);
}

TEST_F(HeaderSyncMembersTest, AStoppedSyncHandsBackOneFormatAndItemsElementPerFile) {
  PutDocument("open.prt", "D-O", "A", "UNDEFINED", "jsmith", {{"APP_FORMAT_TYPE", "Part"}});
  PutDocument("known.prt", "D-K", "A", "RELEASED", "", {{"APP_FORMAT_TYPE", "Drawing"}});
  PutItem("I-O", "D-O", "A", "UNDEFINED");
  PutItem("I-K", "D-K", "A");
  auto jsmith = Login(L"jsmith");
  const std::wstring open = CurrentHeader(jsmith.get(), L"open.prt");
  const std::wstring known = CurrentHeader(jsmith.get(), L"known.prt");
  struct Case {
    const char* what;
    LONG type;
    std::vector<std::wstring> files, headers;
    std::vector<std::wstring> formats;
  } cases[] = {
      {"an empty name stops the sync there", 0, {L"open.prt", L"", L"known.prt"}, {open, L"", known},
       {L"Part", L"", L""}},
      {"a refused second file stops it", 5, {L"known.prt", L"new.prt", L"open.prt"}, {known, L"", open},
       {L"Drawing", L"", L""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _variant_t headers = checkout_test::List(c.headers);
    _variant_t items, itemsHeader, formats;
    VARIANT_BOOL ok = VARIANT_TRUE;
    ASSERT_EQ(jsmith->SyncPdmDocHeadersWithConfigurations1(c.type, checkout_test::List(c.files),
                                                           &headers.GetVARIANT(), &items.GetVARIANT(),
                                                           &itemsHeader.GetVARIANT(), &formats.GetVARIANT(), &ok),
              S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    // The lists hold one element per file: the files that passed have theirs.
    EXPECT_EQ(Items(formats), c.formats);
    ASSERT_EQ(items.vt, VT_ARRAY | VT_VARIANT);
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(items.parray, 1, &lower);
    SafeArrayGetUBound(items.parray, 1, &upper);
    // One items element per file even when the sync stops, the later ones empty.
    EXPECT_EQ(upper - lower + 1, 3);
    _variant_t first, last;
    LONG zero = 0, two = 2;
    SafeArrayGetElement(items.parray, &zero, &first.GetVARIANT());
    SafeArrayGetElement(items.parray, &two, &last.GetVARIANT());
    EXPECT_NE(first.vt & VT_ARRAY, 0) << "the first file's linked-items table";
    EXPECT_EQ(last.vt, VT_EMPTY) << "a file the sync did not reach has none";
  }
  // A failure partway (a header text that is none, after a file that passed) fails the call and
  // hands back neither list.
  _variant_t headers = checkout_test::List({open, L"<NotAHeader/>"});
  _variant_t items, itemsHeader, formats;
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(jsmith->SyncPdmDocHeadersWithConfigurations1(0, checkout_test::List({L"open.prt", L"known.prt"}),
                                                         &headers.GetVARIANT(), &items.GetVARIANT(),
                                                         &itemsHeader.GetVARIANT(), &formats.GetVARIANT(), &ok),
            E_INVALIDARG);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(formats.vt, VT_EMPTY);
  EXPECT_EQ(items.vt, VT_EMPTY);
}

TEST_F(HeaderSyncMembersTest, AChildUnderChangeNeedsTheUsersConsentAtCheckIn) {
  PutDocument("root.asm", "D-R", "A", "UNDEFINED", "jsmith");
  // A document under change whose dataset says a newer revision may be edited, while the newest
  // revision the server finds is that document itself: the sync warns (40006) and, when the user
  // goes on, comes back under change.
  PutDocument("child.prt", "D-C", "A", "UNDER_CHANGE");
  // The dataset says a newer undefined revision may be edited, which gives the 40006 warning.
  Change("Dataset", "S-D-C", "1", [](pdmserver::Object& d) { d.attributes["FILE.LatestUndefinedEditable"] = "true"; });
  UsePreferences("<P><LOCAL_RELEASE_SYNC>AUTO_SELECT</LOCAL_RELEASE_SYNC></P>");
  auto jsmith = Login(L"jsmith", /*displayErrors=*/true);
  const std::vector<std::wstring> files = {L"root.asm", L"child.prt"};
  const std::vector<std::wstring> headers = {CurrentHeader(jsmith.get(), files[0]), L""};
  const Step goOn = Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1);

  // OK for 40006, No for 40030, then OK for the refusal box with the same number.
  Script().Then(goOn).Then(Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON2)).Then(goOn);
  Result no = Sync(jsmith.get(), 3, files, headers);
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(no.ok, VARIANT_FALSE);
  EXPECT_EQ(BoxNumbers(), (std::vector<int>{40006, 40030, 40030})) << "the question, then the same text as the refusal";

  Script().Reset();
  Script().Then(goOn).Then(goOn);
  EXPECT_EQ(Sync(jsmith.get(), 3, files, headers).ok, VARIANT_TRUE);
  EXPECT_EQ(BoxNumbers(), (std::vector<int>{40006, 40030}));
  // An update does not ask.
  Script().Reset();
  Script().Then(goOn);
  // At update children are not asked about documents under change; only 40006 is shown.
  EXPECT_EQ(Sync(jsmith.get(), 0, files, headers).ok, VARIANT_TRUE);
  EXPECT_EQ(BoxNumbers(), (std::vector<int>{40006}));
}

// The warnings before a save of a root file: a document no longer effective is refused (40058); an
// older revision whose newer undefined one its owner may edit is a question (40006), whose OK goes on
// with the newer revision and whose Cancel stops; another user is refused (40009).
TEST_F(HeaderSyncMembersTest, TheWarningsBeforeASaveAreShownAndAnsweredForTheRoot) {
  CResourceMsg& table = CResourceMsg::Instance();
  // Message texts are added so the formatted 40058 text can be checked.
  table.AddMessage(40009, L"You are about to Save/Check In the %s filename(%s)\nwhich matches Document ID(%s) "
                          L"revision(%s).\nA newer Undefined revision already exists,\nand you are not authorized to "
                          L"edit this version.");
  table.AddMessage(40058, L"You are about to Save/Check In the %s filename(%s)\nwhich matches Document ID(%s) "
                          L"revision(%s)\nand this document is not effective (Effective From=%s Effective To=%s).");
  PutDocument("old.prt", "D-E", "A", "RELEASED");
  // Effective dates wholly in the past, so the document is no longer effective.
  Change("Document", "D-E", "A", [](pdmserver::Object& d) {
    d.attributes["DATE_EFF_FROM"] = "01/15/2019";
    d.attributes["DATE_EFF_THRU"] = "01/01/2020";
  });
  PutDocument("cap.prt", "D-C", "A", "RELEASED");
  auto jsmith = Login(L"jsmith", /*displayErrors=*/true);
  const std::wstring expired = CurrentHeader(jsmith.get(), L"old.prt");
  const std::wstring released = CurrentHeader(jsmith.get(), L"cap.prt");
  {
    BSTR header = SysAllocString(std::wstring_view(released));
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(jsmith->MarkCheckedOut(VARIANT_FALSE, &header, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    SysFreeString(header);
  }
  auto mbrown = Login(L"mbrown", /*displayErrors=*/true);
  const Step ok = Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1);
  const Step cancel = Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON2);
  struct Case {
    const char* what;
    CAddin2Xml* addin;
    std::wstring file, header;
    std::vector<Step> steps;
    VARIANT_BOOL ok;
    int box;
    const wchar_t* revision;  // of the header handed back, null: as passed
  } cases[] = {
      {"not effective any more", jsmith.get(), L"old.prt", expired, {ok}, VARIANT_FALSE, 40058, nullptr},
      {"the owner goes on with the newer revision", jsmith.get(), L"cap.prt", released, {ok}, VARIANT_TRUE, 40006,
       L"A.1"},
      {"the owner stops", jsmith.get(), L"cap.prt", released, {cancel}, VARIANT_FALSE, 40006, nullptr},
      {"another user", mbrown.get(), L"cap.prt", released, {ok}, VARIANT_FALSE, 40009, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script().Reset();
    for (const Step& step : c.steps) Script().Then(step);
    Result r = Sync(c.addin, PDM_SYNC_TYPE_UPDATE, {c.file}, {c.header});
    EXPECT_TRUE(Script().Failures().empty());
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(BoxNumbers(), std::vector<int>{c.box});
    // The dates come back in the user's short format.
    if (c.box == 40058 && !Shown().empty()) {
      EXPECT_EQ(Shown()[0].Control(hubrelay::IDC_MSGBOX_TEXT)->text,
                L"You are about to Save/Check In the RELEASED filename(old.prt)\nwhich matches Document ID(D-E) "
                L"revision(A)\nand this document is not effective (Effective From=1/15/2019 Effective To=1/1/2020).");
    }
    ASSERT_EQ(r.headers.size(), 1u);
    // Revision "A.1" is the checked-out revision; failed cases keep the header as passed.
    if (c.revision) EXPECT_EQ(ReadHeader(r.headers[0]).docRevision, c.revision);
    else EXPECT_EQ(r.headers[0], c.header);
  }
}

// A late-bound client passes the header list by reference and gets it back replaced, with the items
// and formats it asked for.
TEST_F(HeaderSyncMembersTest, TheListSynchronisationWorksByName) {
  PutDocument("mine.prt", "D-M", "A", "UNDEFINED", "jsmith");
  auto jsmith = Login(L"jsmith");
  // The call goes through IDispatch by name, as a late-bound client makes it.
  IDispatch* disp = static_cast<IAddin2Xml*>(jsmith.get());
  _variant_t headers = checkout_test::List({CurrentHeader(jsmith.get(), L"mine.prt")});
  VARIANT headersRef;
  VariantInit(&headersRef);
  // The header list is passed by reference, so the member replaces the variant the test holds.
  headersRef.vt = VT_BYREF | VT_VARIANT;
  headersRef.pvarVal = &headers.GetVARIANT();
  _variant_t items, itemsHeader, formats;
  auto byRef = [](VARIANT* v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BYREF | VT_VARIANT;
    r.pvarVal = v;
    return r;
  };
  VARIANT_BOOL ok = VARIANT_FALSE;
  VARIANT okRef;
  VariantInit(&okRef);
  okRef.vt = VT_BYREF | VT_BOOL;
  okRef.pboolVal = &ok;
  _variant_t files = checkout_test::List({L"mine.prt"});
  std::vector<VARIANT> args = {_variant_t(static_cast<LONG>(PDM_SYNC_TYPE_UPDATE)),
                               files,
                               headersRef,
                               byRef(&items.GetVARIANT()),
                               byRef(&itemsHeader.GetVARIANT()),
                               byRef(&formats.GetVARIANT()),
                               okRef};
  ASSERT_EQ(DispatchInvoke(disp, L"SyncPdmDocHeadersWithConfigurations1", DISPATCH_METHOD,
                           std::span<const VARIANT>(args), nullptr),
            S_OK);
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(ok, VARIANT_TRUE);
  std::vector<std::wstring> out = header_test::Names(headers);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ReadHeader(out[0]).docKey, L"D-M");
  // The linked-items header holds seven column names.
  EXPECT_EQ(header_test::Names(itemsHeader).size(), 7u);
  EXPECT_EQ(header_test::Names(formats).size(), 1u);
  EXPECT_TRUE(items.vt & VT_ARRAY);
}

// ---- one read-only file --------------------------------------------------------------------------------

TEST_F(HeaderSyncMembersTest, AReadOnlyFileIsCheckedOutWhenTheUserAgrees) {
  PutDocument("cover.prt", "D-C", "A", "RELEASED");
  auto jsmith = Login(L"jsmith", /*displayErrors=*/true);
  const std::wstring released = CurrentHeader(jsmith.get(), L"cover.prt");

  // Yes, with "Use Check Out Major" ticked: a major revision.
  BSTR header = SysAllocString(std::wstring_view(released));
  // "Check Out Major" is ticked first, then Yes.
  Script()
      .Then(Step::Press(box_, hubrelay::IDC_MSGBOX_CHECKOUT_MAJOR))
      .Then(Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1));
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(jsmith->SyncHeaderROModified(VARIANT_TRUE, _bstr_t(L"cover.prt"), &header, &ok), S_OK);
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(ok, VARIANT_TRUE);
  // The major check-out gives revision "B", and the header may be edited.
  EXPECT_EQ(ReadHeader(BstrToWstring(header)).docRevision, L"B");
  EXPECT_EQ(ReadHeader(BstrToWstring(header)).editable, L"1");
  EXPECT_EQ(BoxNumbers(), (std::vector<int>{40013}));
  EXPECT_EQ(jsmith->GetCheckOutMajorChosen(), VARIANT_FALSE) << "cleared after the check-out";
  SysFreeString(header);

  // Without the display the question answers nothing: no check-out.
  PutDocument("lid.prt", "D-L", "A", "RELEASED");
  // Errors are kept, not shown, so the question gets no Yes and no check-out happens.
  auto quiet = Login(L"jsmith");
  const std::wstring lid = CurrentHeader(quiet.get(), L"lid.prt");
  header = SysAllocString(std::wstring_view(lid));
  EXPECT_EQ(quiet->SyncHeaderROModified(VARIANT_FALSE, _bstr_t(L"lid.prt"), &header, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(BstrToWstring(header), lid);
  EXPECT_EQ(Codes(quiet.get()), (std::vector<long>{40014}));
  // The document still has a single revision.
  EXPECT_EQ(Revisions("Document", "D-L"), 1u);
  SysFreeString(header);
}

TEST_F(HeaderSyncMembersTest, AReadOnlyFileIsAnsweredByItsState) {
  PutDocument("free.prt", "D-F", "A", "UNDEFINED");
  PutDocument("taken.prt", "D-T", "A", "UNDEFINED", "mbrown");
  auto jsmith = Login(L"jsmith", /*displayErrors=*/true);
  struct Case {
    const char* what;
    VARIANT_BOOL save;
    const wchar_t* file;
    std::vector<Step> steps;
    VARIANT_BOOL ok;
    std::vector<int> boxes;
    const wchar_t* editable;  // of the header handed back; null: unchanged
  } cases[] = {
      {"modifying a file the server does not know", VARIANT_FALSE, L"new.prt", {}, VARIANT_TRUE, {}, nullptr},
      {"saving it: the user agrees", VARIANT_TRUE, L"new.prt", {Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1)},
       VARIANT_TRUE, {40035}, nullptr},
      {"saving it: the user declines", VARIANT_TRUE, L"new.prt", {Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON2)},
       VARIANT_FALSE, {40035}, nullptr},
      {"an undefined document nobody owns", VARIANT_TRUE, L"free.prt", {}, VARIANT_TRUE, {}, L"0"},
      {"another user's document", VARIANT_TRUE, L"taken.prt", {Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1)},
       VARIANT_FALSE, {40022}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The unknown file is passed with an empty header.
    const std::wstring current = std::wstring(c.file) == L"new.prt" ? L"" : CurrentHeader(jsmith.get(), c.file);
    Script().Reset();
    for (const Step& step : c.steps) Script().Then(step);
    BSTR header = SysAllocString(std::wstring_view(current));
    VARIANT_BOOL ok = 2;
    EXPECT_EQ(jsmith->SyncHeaderROModified(c.save, _bstr_t(c.file), &header, &ok), S_OK);
    EXPECT_TRUE(Script().Failures().empty());
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(BoxNumbers(), c.boxes);
    if (c.editable) {
      EXPECT_EQ(ReadHeader(BstrToWstring(header)).editable, c.editable);
    }
    // A refusal leaves the caller's header as it was.
    if (c.ok != VARIANT_TRUE) {
      EXPECT_EQ(BstrToWstring(header), current);
    }
    SysFreeString(header);
  }
}

// A header text the dependency generator refuses ends the read-only sync as it ends the list
// sync: with the refusal's status, the flag false, the header as it came and nothing sent.
TEST_F(HeaderSyncMembersTest, AReadOnlySyncOfAHeaderTextTheGeneratorRefusesFailsWithItsStatus) {
  PutDocument("cap.prt", "D-C", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  // Requests are cleared so the check below sees only this call.
  server_.ClearRequests();
  BSTR header = SysAllocString(std::wstring_view(L"<NotAHeader/>"));
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(jsmith->SyncHeaderROModified(VARIANT_TRUE, _bstr_t(L"cap.prt"), &header, &ok), E_INVALIDARG);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(BstrToWstring(header), L"<NotAHeader/>");
  EXPECT_TRUE(server_.Requests().empty());
  SysFreeString(header);
}

TEST_F(HeaderSyncMembersTest, AReadOnlyFileGoesThroughTheSelectiveCheckOutWhenTheServerAsks) {
  // The server asks for a selective check-out for this vendor.
  UseServerPreferences("<P><SELECTIVE_CHECKOUT vendor=\"SW\">YES</SELECTIVE_CHECKOUT></P>");
  PutDocument("cap.prt", "D-C", "A", "RELEASED");
  auto jsmith = Login(L"jsmith", /*displayErrors=*/true);
  BSTR header = SysAllocString(std::wstring_view(CurrentHeader(jsmith.get(), L"cap.prt")));
  Script().Then(Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1));
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(jsmith->SyncHeaderROModified(VARIANT_FALSE, _bstr_t(L"cap.prt"), &header, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(ReadHeader(BstrToWstring(header)).docRevision, L"A.1");
  EXPECT_EQ(outside::Standin(outside::kSelectiveCheckOutProgId).CallsOf(L"Show").size(), 1u);
  SysFreeString(header);
}

// A read-only file whose document has a newer undefined revision: its owner is asked whether to go
// on with that revision (40007 when saving, 40008 when starting to modify) and, agreeing, gets its
// header; declining keeps the old header. Anyone else is told he may not edit it (40010, 40011).
TEST_F(HeaderSyncMembersTest, AReadOnlyFileWithANewerUndefinedRevisionOffersItToItsOwnerOnly) {
  PutDocument("cap.prt", "D-C", "A", "RELEASED");
  auto jsmith = Login(L"jsmith", /*displayErrors=*/true);
  const std::wstring released = CurrentHeader(jsmith.get(), L"cap.prt");
  {
    // The check-out makes a newer undefined revision owned by the user.
    BSTR header = SysAllocString(std::wstring_view(released));
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(jsmith->MarkCheckedOut(VARIANT_FALSE, &header, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    SysFreeString(header);
  }
  auto mbrown = Login(L"mbrown", /*displayErrors=*/true);
  struct Case {
    const char* what;
    CAddin2Xml* addin;
    VARIANT_BOOL save;
    std::vector<Step> steps;
    VARIANT_BOOL ok;
    int box;
    const wchar_t* revision;  // of the header handed back
  } cases[] = {
      {"the owner saves and goes on", jsmith.get(), VARIANT_TRUE, {Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1)},
       VARIANT_TRUE, 40007, L"A.1"},
      {"the owner modifies and goes on", jsmith.get(), VARIANT_FALSE, {Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1)},
       VARIANT_TRUE, 40008, L"A.1"},
      {"the owner declines", jsmith.get(), VARIANT_TRUE, {Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON2)},
       VARIANT_FALSE, 40007, L"A"},
      {"another user saves", mbrown.get(), VARIANT_TRUE, {Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1)},
       VARIANT_FALSE, 40010, L"A"},
      {"another user modifies", mbrown.get(), VARIANT_FALSE, {Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1)},
       VARIANT_FALSE, 40011, L"A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script().Reset();
    for (const Step& step : c.steps) Script().Then(step);
    // Each case starts from the released header; a declined or refused case hands back revision
    // "A".
    BSTR header = SysAllocString(std::wstring_view(released));
    VARIANT_BOOL ok = 2;
    EXPECT_EQ(c.addin->SyncHeaderROModified(c.save, _bstr_t(L"cap.prt"), &header, &ok), S_OK);
    EXPECT_TRUE(Script().Failures().empty());
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(BoxNumbers(), std::vector<int>{c.box});
    EXPECT_EQ(ReadHeader(BstrToWstring(header)).docRevision, c.revision);
    SysFreeString(header);
  }
}

}  // namespace header_sync_members_test
}  // namespace
