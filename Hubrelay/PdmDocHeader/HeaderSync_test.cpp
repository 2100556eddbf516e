// Synchronising a header record with the server over real HTTP on loopback: the outcomes of
// "SyncCadHeader" and "SyncCadHeaderLatest", the choice among several headers (by preference or in
// the header-list dialog), the choice of the main item in its dialog and the "SetMainItem" requests
// that follow, all answered through the scripted headless UI.
#include <gtest/gtest.h>

#include <algorithm>

#include "Hubrelay/PdmDocHeader/HeaderInfo.h"
#include "testing/pdmserver/HeaderHandlers.h"
#include "Hubrelay/testsupport/HeaderTestSupport.h"

namespace {
namespace header_sync_test {

using namespace header_test;
using hubrelay::CHeaderInfo;
using ui::Expect;
using ui::Step;

// A non-empty header whose DOC_KEY, REVISION and DSET_KEY match a default FileShape row. Because
// the header is non-empty, SyncWithDatabase reads the first FILE row directly, skipping the
// choice, unless the reply says HeaderDoesNotMatch "true". Its DSET_NAME is in mixed case, so the
// tests can tell the upper-cased name the sync sends apart from the stored one.
const std::wstring kHeader =
    L"<PdmDocHeader><EDITABLE>1</EDITABLE><DOC><DOC_KEY>D-1</DOC_KEY><REVISION>A</REVISION><STATUS>UNDEFINED</STATUS>"
    L"</DOC><DATASET><DSET_KEY>S-1</DSET_KEY><REVISION>1</REVISION><DSET_NAME>Bracket.prt</DSET_NAME></DATASET>"
    L"</PdmDocHeader>";

// Describes one FILE element of a scripted reply. The defaults carry the same document key,
// revision, status and dataset key as kHeader, so a default row is the file kHeader describes.
struct FileShape {
  std::string docKey = "D-1";
  std::string docRevision = "A";
  std::string status = "UNDEFINED";
  std::string datasetKey = "S-1";
  // Pasted verbatim into the FILE start tag, so it must be attribute text. Tests append to it or
  // replace it to set flags such as LatestUndefinedExist and LatestUndefinedEditable.
  std::string fileAttributes = "AllowDocDatasetEdit=\"true\" AuthorizedForProject=\"true\"";
  // Pasted after STATUS inside DOC. When it is empty, a lone space is left before "/>", which XML
  // accepts.
  std::string docAttributes;
  std::string children;  // ITEM and WHY elements
  // False drops the DOC element entirely; only the missing-document test uses this.
  bool withDoc = true;
};

// Every row gets the same DATASET element: revision 1, name Bracket.prt and a lock holder. Rows
// differ only in what FileShape sets, and children go after DATASET.
std::string FileXml(const FileShape& f) {
  std::string out = "<FILE " + f.fileAttributes + ">";
  if (f.withDoc) {
    out += "<DOC DOC_KEY=\"" + f.docKey + "\" REVISION=\"" + f.docRevision + "\" STATUS=\"" + f.status + "\" " +
           f.docAttributes + "/>";
  }
  out += "<DATASET DSET_KEY=\"" + f.datasetKey + "\" REVISION=\"1\" DSET_NAME=\"Bracket.prt\" LOCKED_BY=\"jsmith\"/>";
  return out + f.children + "</FILE>";
}

// Helpers and dialog matchers shared by the sync tests below.
class HeaderSyncTest : public HeaderTest {
 protected:
  // Sync of a fresh record made from the header text.
  std::unique_ptr<CHeaderInfo> Sync(const std::wstring& header, long syncType, long* result, long* messageId) {
    // A fresh record per sync, so no state from an earlier case leaks into the next one.
    auto record = FromHeader(header);
    // Null result or messageId pointers would be tolerated by SyncWithDatabase, which writes to
    // locals then. Here both are passed on so the caller can check them.
    record->SyncWithDatabase(syncType, result, messageId);
    // Returned so the caller can inspect what the reply wrote into the record.
    return record;
  }
  // Sync of a fresh record made from kHeader when the server matches no header and offers the files
  // `older` and `last`, the preferences choosing among them on their own.
  std::unique_ptr<CHeaderInfo> SyncAutoSelecting(const FileShape& older, const FileShape& last, long* result) {
    // HeaderDoesNotMatch "true" sends SyncWithDatabase through ChooseHeader even though kHeader is
    // non-empty. The order older-then-last matters, because the automatic rule takes the last row.
    server_.Answer("SyncCadHeader", pdmserver::OkReply(FileXml(older) + FileXml(last) +
                                                       "<HeaderDoesNotMatch>true</HeaderDoesNotMatch>"));
    // AUTO_SELECT settles the choice without any dialog, so callers script no UI step.
    UsePreferences("<P><LOCAL_RELEASE_SYNC>AUTO_SELECT</LOCAL_RELEASE_SYNC></P>");
    long messageId = -1;
    // syncType 0 is neither the read-only (2) nor the check-out (5) type used in the table below,
    // so warnings are not suppressed.
    return Sync(kHeader, 0, result, &messageId);
  }
  // A registry in which only the named libraries are registered.
  void RegisterOnly(std::initializer_list<const char*> libs) {
    // The fixture's registry folder is unset before its directory is removed. Removal errors go
    // into ec and are ignored.
    SetRegistryFolder("");
    std::error_code ec;
    fs::remove_all(registry_, ec);
    // A new empty directory, into which only the named libraries are then registered. Dialogs from
    // any other library cannot be loaded.
    registry_ = hubtest::MakeTempDir("header-registry");
    SetRegistryFolder(registry_.string());
    RegisterLibraries(libs);
  }
  // Matchers for the three dialogs a sync can raise: the header list, the main-item picker and the
  // message box.
  const Expect headerList_ = Expect::Dialog(hubrelayattrs::IDD_DLG_HEADER_LIST);
  const Expect mainItem_ = Expect::Dialog(mainpick::IDD_SELECT_ORIGINATING_ITEM);
  const Expect box_ = Expect::Dialog(hubrelay::IDD_MESSAGE_BOX);
};

// Every reply here matches kHeader, so only the outcome and the post-sync warning code vary.
TEST_F(HeaderSyncTest, OutcomesAndWarningsOfAMatchingHeader) {
  struct Case {
    const char* what;
    // An empty reply makes the server fail the call. SuccessfulSyncReply then returns null and
    // result keeps its initial 1.
    std::string reply;  // "" : a failed reply
    long syncType;
    std::wstring today;
    long result;
    long messageId;
  };
  // Wraps a single FILE row in a successful reply.
  auto one = [](FileShape f) { return pdmserver::OkReply(FileXml(f)); };
  FileShape undefined;
  FileShape released;
  released.status = "RELEASED";
  // RELEASED with a newer undefined revision that exists and is editable: the expected warning is
  // 40006.
  released.fileAttributes = "AllowDocDatasetEdit=\"false\" LatestUndefinedExist=\"true\" LatestUndefinedEditable=\"true\"";
  FileShape releasedLocked = released;
  // Same as released, but the newer undefined revision is not editable, so 40009 is expected
  // instead.
  releasedLocked.fileAttributes = "LatestUndefinedExist=\"true\" LatestUndefinedEditable=\"false\"";
  FileShape underChange = undefined;
  // UNDER_CHANGE expects 40006 or 40009 from editability alone, with no LatestUndefinedExist flag
  // needed.
  underChange.status = "UNDER_CHANGE";
  underChange.fileAttributes = "LatestUndefinedEditable=\"true\"";
  FileShape underChangeLocked = underChange;
  underChangeLocked.fileAttributes = "";
  FileShape effectiveTill = released;
  // Without LatestUndefinedExist, the RELEASED branch compares today with DATE_EFF_THRU instead.
  effectiveTill.fileAttributes = "";
  // Traced through ReadDate and the comparison: today 12/31/2030 gives ty == xy, tm == xm and td
  // 31 >= xd 31, so 40058. Today 12/30/2030 gives 30 < 31, so no warning. Today 01/01/2031 gives
  // ty 2031 > 2030, so 40058.
  effectiveTill.docAttributes = "DATE_EFF_THRU=\"12/31/2030\"";
  FileShape forever = effectiveTill;
  // FOREVER skips the date comparison entirely, so even a date in 2099 gives no warning.
  forever.docAttributes = "DATE_EFF_THRU=\"FOREVER\"";

  const Case cases[] = {
      {"failed reply", "", 0, L"06/15/2026", 1, 0},
      {"undefined", one(undefined), 0, L"06/15/2026", 0, 0},
      {"released, newer undefined editable", one(released), 0, L"06/15/2026", 0, 40006},
      {"released, newer undefined not editable", one(releasedLocked), 0, L"06/15/2026", 0, 40009},
      {"under change, newer undefined editable", one(underChange), 0, L"06/15/2026", 0, 40006},
      {"under change, not editable", one(underChangeLocked), 0, L"06/15/2026", 0, 40009},
      {"released, on the through day", one(effectiveTill), 0, L"12/31/2030", 0, 40058},
      {"released, the day before", one(effectiveTill), 0, L"12/30/2030", 0, 0},
      {"released, a later year", one(effectiveTill), 0, L"01/01/2031", 0, 40058},
      {"released forever", one(forever), 0, L"01/01/2099", 0, 0},
      {"read-only sync never warns", one(released), 2, L"06/15/2026", 0, 0},
      {"check-out sync never warns", one(released), 5, L"06/15/2026", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the previous case's answer, so each sync sees only its own reply.
    server_.ClearScripts();
    if (c.reply.empty()) server_.Fail("SyncCadHeader", "E-TEST", "refused");
    else server_.Answer("SyncCadHeader", c.reply);
    // The date the effectivity check treats as today.
    today_ = c.today;
    long result = -1, messageId = -1;
    auto record = Sync(kHeader, c.syncType, &result, &messageId);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(messageId, c.messageId);
    if (c.reply.empty()) {
      // SyncWithDatabase writes the record only when a successful parser is returned, so a refusal
      // leaves the header text untouched.
      EXPECT_EQ(record->GetHeaderText(), kHeader) << "a failed sync leaves the record";
      EXPECT_EQ(record->GetDocStatus(), L"UNDEFINED");
    }
  }
  // One matching row with a non-empty header never reaches ChooseHeader, so no dialog appears in
  // any case.
  EXPECT_TRUE(Shown().empty()) << "a matching header needs no choice";
}

TEST_F(HeaderSyncTest, TheRequestCarriesTheEscapedUpperCaseNameAndTheHeader) {
  // A successful reply with no FILE row: SyncWithDatabase calls ResetToNewFile with the
  // upper-cased name and sets result 0.
  server_.AnswerResult("SyncCadHeader", "");
  auto record = FromHeader(L"");
  // Ampersand and angle brackets check that the name goes in as escaped text. The header, by
  // contrast, goes in raw.
  record->SetDatasetName(L"Plate&Bolt<2>.prt");
  long result = -1, messageId = -1;
  record->SyncWithDatabase(0, &result, &messageId);
  auto posts = Posts("SyncCadHeader");
  ASSERT_EQ(posts.size(), 1u);
  // Upper-cased first, then escaped.
  EXPECT_NE(posts[0].find("<FileName>PLATE&amp;BOLT&lt;2&gt;.PRT</FileName>"), std::string::npos) << posts[0];
  EXPECT_NE(posts[0].find("<OriginatingApplication"), std::string::npos);
  // The server knows no such file: a new file, its name in upper case as it was sent.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(messageId, 0);
  // After ResetToNewFile the record holds a single attribute.
  EXPECT_EQ(record->GetCount(), 1);
  // UpperCaseDatasetName stores the upper-cased name before posting, and the reset reuses that
  // name.
  EXPECT_EQ(record->GetDatasetName(), L"PLATE&BOLT<2>.PRT");

  server_.ClearRequests();
  auto withHeader = FromHeader(kHeader);
  withHeader->SyncWithDatabase(0, &result, &messageId);
  posts = Posts("SyncCadHeader");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].find("<FileName>BRACKET.PRT</FileName>"), std::string::npos) << posts[0];
  // The header is a raw fragment, so its tags appear unescaped in the request.
  EXPECT_NE(posts[0].find("<DSET_KEY>S-1</DSET_KEY>"), std::string::npos) << "the header travels with the request";

  // Letters beyond ASCII are upper-cased as well, as the system does it.
  server_.ClearRequests();
  auto accented = FromHeader(L"");
  // Latin and Cyrillic letters outside ASCII must be upper-cased too.
  accented->SetDatasetName(L"Caf\u00e9 \u0434\u0435\u0442\u0430\u043b\u044c.prt");
  accented->SyncWithDatabase(0, &result, &messageId);
  posts = Posts("SyncCadHeader");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].find("<FileName>CAF\u00c9 \u0414\u0415\u0422\u0410\u041b\u042c.PRT</FileName>"),
            std::string::npos)
      << posts[0];
}

// The record keeps the name upper-cased as the sync sent it, whatever the server answers; the
// header list names the file so too.
TEST_F(HeaderSyncTest, TheRecordKeepsTheNameAsItWasSent) {
  FileShape editable;
  editable.fileAttributes += " LatestUndefinedEditable=\"true\"";
  FileShape other;
  other.docKey = "D-2";
  other.datasetKey = "S-2";
  struct Case {
    const char* what;
    const char* method;
    std::string reply;  // "" : refused
    std::vector<Step> steps;
    long result;
    std::wstring name;
  };
  // Each case checks the stored name and the name posted. The name was upper-cased and stored by
  // UpperCaseDatasetName before the post, so even a refused or cancelled sync keeps BRACKET.PRT.
  const Case cases[] = {
      {"the server knows no such file", "SyncCadHeader", pdmserver::OkReply(""), {}, 0, L"BRACKET.PRT"},
      {"a refused sync", "SyncCadHeader", "", {}, 1, L"BRACKET.PRT"},
      {"the header list, cancelled", "SyncCadHeader",
       pdmserver::OkReply(FileXml(editable) + FileXml(other) + "<HeaderDoesNotMatch>true</HeaderDoesNotMatch>"),
       {Step::Press(headerList_, IDCANCEL)}, 2, L"BRACKET.PRT"},
      {"a refused newer revision", "SyncCadHeaderLatest", "", {}, 1, L"BRACKET.PRT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script().Reset();
    server_.ClearScripts();
    server_.ClearRequests();
    const bool latest = std::string(c.method) == "SyncCadHeaderLatest";
    auto record = FromHeader(kHeader);
    ASSERT_EQ(record->GetDatasetName(), L"Bracket.prt");
    long result = -1, messageId = -1;
    // The latest sync posts nothing on a record that has not been synchronised yet (see the
    // stateful-server test). A first in-line sync is therefore made here.
    if (latest) {
      server_.AnswerResult("SyncCadHeader", FileXml(editable));
      record->SyncWithDatabase(0, &result, &messageId);
      ASSERT_EQ(result, 0);
      // After a successful read the record carries the server's mixed-case name. The latest sync
      // then upper-cases it again before posting.
      ASSERT_EQ(record->GetDatasetName(), L"Bracket.prt") << "the server's name after a read";
    }
    if (c.reply.empty()) server_.Fail(c.method, "E-TEST", "refused");
    else server_.Answer(c.method, c.reply);
    for (const Step& s : c.steps) Script().Then(s);
    // force true, so the latest request is posted whatever the editability flag says.
    if (latest) record->SyncWithDatabaseLatest(0, &result, &messageId, true);
    else record->SyncWithDatabase(0, &result, &messageId);
    // No scripted step went unmatched and no unexpected dialog appeared.
    EXPECT_TRUE(Script().Failures().empty());
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(record->GetDatasetName(), c.name);
    auto posts = Posts(c.method);
    ASSERT_FALSE(posts.empty());
    // The last post of that method is the one this case made.
    EXPECT_NE(posts.back().find("<FileName>BRACKET.PRT</FileName>"), std::string::npos) << posts.back();
    auto lists = Dialogs(hubrelayattrs::IDD_DLG_HEADER_LIST);
    // Only the cancelled case scripts a step, and only that case shows the header list.
    ASSERT_EQ(lists.size(), c.steps.empty() ? 0u : 1u);
    if (!lists.empty()) {
      // The caption names the file as the sync sent it.
      EXPECT_EQ(lists[0]->caption, L"Oxa PDM - File Already Exists (BRACKET.PRT)");
    }
  }
}

// Both syncs send one line with no white space between the tags: the method, the upper-cased file
// name, an empty originating application and the header as it stands, right before the closing
// tags. The records here carry no connection information, so nothing stands between "<Request>"
// and "<Method>".
TEST_F(HeaderSyncTest, EachSyncRequestIsSentWholeAsOneLine) {
  FileShape editable;
  editable.fileAttributes += " LatestUndefinedEditable=\"true\"";
  // Both rows are editable and match kHeader, so both syncs read the first row without a choice.
  server_.AnswerResult("SyncCadHeader", FileXml(editable));
  server_.AnswerResult("SyncCadHeaderLatest", FileXml(editable));
  auto record = FromHeader(kHeader);
  long result = -1, messageId = -1;
  record->SyncWithDatabase(0, &result, &messageId);
  ASSERT_EQ(result, 0);
  // Taken after the first read, because the record's header text changes then. The latest request
  // carries that changed text, not kHeader.
  const std::string sentHeader = WideToUtf8(record->GetHeaderText());
  record->SyncWithDatabaseLatest(0, &result, &messageId, false);
  auto newFile = FromHeader(L"");
  newFile->SetDatasetName(L"new.prt");
  // An empty result turns new.prt into a new file. Its header stays empty, so nothing follows the
  // empty originating application in its request.
  server_.AnswerResult("SyncCadHeader", "");
  newFile->SyncWithDatabase(0, &result, &messageId);

  const struct {
    const char* method;
    std::size_t post;
    std::string fileName;
    std::string header;
  } cases[] = {
      {"SyncCadHeader", 0, "BRACKET.PRT", WideToUtf8(kHeader)},
      {"SyncCadHeaderLatest", 0, "BRACKET.PRT", sentHeader},
      {"SyncCadHeader", 1, "NEW.PRT", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto posts = Posts(c.method);
    ASSERT_GT(posts.size(), c.post);
    // An exact comparison, so any added white space, attribute or reordering of the fields fails
    // it.
    EXPECT_EQ(posts[c.post], std::string("<Request><Method><Name>") + c.method + "</Name><FileName>" + c.fileName +
                                 "</FileName><OriginatingApplication></OriginatingApplication>" + c.header +
                                 "</Method></Request>");
  }
}

// A reply the hub cannot read fails the sync like a refusal: the user is told in the server-error
// box (never with an assertion), and the record is unchanged.
TEST_F(HeaderSyncTest, AReplyThatIsNoServerReplyFailsTheSyncAndKeepsTheRecord) {
  FileShape twoTitles;
  // A duplicated attribute makes the XML ill-formed. Parsing throws _com_error, which
  // SuccessfulSyncReply catches, so the sync ends with result 1.
  twoTitles.docAttributes = "TITLE=\"a\" TITLE=\"b\"";
  struct Case {
    const char* what;
    std::string reply;   // the whole reply ("" with an HTTP error)
    int httpStatus;
  } cases[] = {
      {"not XML", "Internal error", 0},
      {"an attribute twice", "<MethodResponse><ResultCode>Ok</ResultCode><UvoResult>" + FileXml(twoTitles) +
                                 "</UvoResult></MethodResponse>", 0},
      {"XML without a result code", "<html><body>busy</body></html>", 0},
      {"an HTTP error", "", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each kind of bad reply is tried on both syncs.
    for (const char* method : {"SyncCadHeader", "SyncCadHeaderLatest"}) {
      SCOPED_TRACE(method);
      Script().Reset();
      // The poster tells a failed post itself, as for any request; the parser tells a reply it
      // cannot read.
      Script().Then(Step::Answer(Expect::Box(L"Server Error!"), IDOK));
      server_.ClearScripts();
      FileShape editable;
      editable.fileAttributes += " LatestUndefinedEditable=\"true\"";
      // Only the in-line sync of the latest case reads this answer. The bad answer set below
      // replaces it for the method under test.
      server_.AnswerResult("SyncCadHeader", FileXml(editable));
      auto record = FromHeader(kHeader);
      long result = -1, messageId = -1;
      if (std::string(method) == "SyncCadHeaderLatest") {
        record->SyncWithDatabase(0, &result, &messageId);  // in line first: the latest is then asked
        ASSERT_EQ(result, 0);
      }
      const std::wstring before = record->GetHeaderText();
      if (c.httpStatus != 0) server_.AnswerHttpError(method, c.httpStatus, "busy");
      else server_.Answer(method, c.reply);
      // Reset so the test sees the failing sync set result 1 itself.
      result = -1;
      if (std::string(method) == "SyncCadHeader") record->SyncWithDatabase(0, &result, &messageId);
      else record->SyncWithDatabaseLatest(0, &result, &messageId, true);
      EXPECT_EQ(result, 1);
      EXPECT_EQ(messageId, 0);
      EXPECT_EQ(record->GetHeaderText(), before);
      // A bad reply must be reported through the error box, never through an assertion dialog.
      for (const ui::ShownRecord& r : Shown()) EXPECT_NE(r.caption, L"Assertion Failed!") << WideToUtf8(r.Describe());
      EXPECT_TRUE(Script().Failures().empty());
      EXPECT_EQ(Script().PendingSteps(), 0u);
      server_.ClearRequests();
    }
  }
}

TEST_F(HeaderSyncTest, AHeaderTextThatIsNoPdmDocHeaderIsNeverSent) {
  auto record = FromHeader(L"");
  record->SetDatasetName(L"a.prt");
  // The text closes the Method element and opens another. IsPdmDocHeaderFragment rejects it, and
  // _com_issue_error(E_INVALIDARG) is raised before PostTemplate runs, so no request reaches the
  // server.
  record->SetPdmDocHeader(L"<PdmDocHeader/></Method><Method><Name>DeleteObj</Name>");
  long result = -1, messageId = -1;
  EXPECT_THROW(record->SyncWithDatabase(0, &result, &messageId), _com_error);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HeaderSyncTest, TheHeaderListDecidesAmongSeveralDatasets) {
  FileShape first;
  FileShape second;
  second.docKey = "D-2";
  second.datasetKey = "S-2";
  // The second row carries attributes the first lacks, one of them first: the table keeps the first
  // row's columns and fills each row by name, so no value of the second row shifts.
  second.fileAttributes = "EXTRA=\"x\" " + second.fileAttributes;
  second.docAttributes = "DOC_EXTRA=\"y\"";
  const std::string reply = pdmserver::OkReply(FileXml(first) + FileXml(second));
  struct Case {
    const char* what;
    bool officeMode;
    std::vector<Step> steps;
    long result;
    std::wstring docKey;  // after the sync
    long count;           // attributes after the sync (-1: not checked)
  };
  // With two datasets the dialog is always shown. The cases differ only in the button pressed and
  // in office mode.
  const Case cases[] = {
      {"overwrite the second", false,
       {Step::SelectRows(headerList_, hubrelayattrs::IDC_HEADER_LIST, {1}),
        Step::Press(headerList_, hubrelayattrs::IDC_OK)},
       0, L"D-2", -1},
      {"cancel: the record as it was", false, {Step::Press(headerList_, IDCANCEL)}, 2, L"", 1},
      {"create a new document (office mode)", true, {Step::Press(headerList_, hubrelayattrs::IDC_OK)}, 0, L"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script().Reset();
    server_.Answer("SyncCadHeader", reply);
    // Even with the suppress flag and an automatic preference, two datasets need the dialog.
    UsePreferences("<P><LOCAL_RELEASE_SYNC>AUTO_SELECT</LOCAL_RELEASE_SYNC></P>");
    auto record = FromHeader(L"");
    record->SetDatasetName(L"Bracket.prt");
    record->SetSuppressHeaderList(true);
    record->SetOfficeMode(c.officeMode);
    for (const Step& s : c.steps) Script().Then(s);
    long result = -1, messageId = -1;
    record->SyncWithDatabase(0, &result, &messageId);
    // The first failure, if any, is printed with the expectation.
    EXPECT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().empty() ? L"" : Script().Failures()[0]);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(record->GetDocKey(), c.docKey);
    if (c.count >= 0) {
      EXPECT_EQ(record->GetCount(), c.count);
    }
    auto shown = Dialogs(hubrelayattrs::IDD_DLG_HEADER_LIST);
    ASSERT_EQ(shown.size(), 1u);
    const ui::ShownRecord& list = *shown[0];
    EXPECT_EQ(list.caption, L"Oxa PDM - File Already Exists (BRACKET.PRT)") << "the name as the sync sent it";
    // The create option is enabled and checked only in office mode.
    EXPECT_EQ(list.Control(hubrelayattrs::IDC_RADIO_CREATE)->enabled, c.officeMode) << "0x115 offers create";
    EXPECT_EQ(list.Control(hubrelayattrs::IDC_RADIO_CREATE)->checked, c.officeMode);
    EXPECT_EQ(list.Control(hubrelayattrs::IDC_RADIO_OVERWRITE)->checked, !c.officeMode) << "0x152 preselects overwrite";
    const ui::ListRecord* rows = list.List(hubrelayattrs::IDC_HEADER_LIST);
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->rows.size(), 2u);
    const std::vector<std::wstring>& one = rows->rows[0].texts;
    const std::vector<std::wstring>& two = rows->rows[1].texts;
    ASSERT_EQ(one.size(), two.size());
    // The column holding D-1 in the first row must hold D-2 in the second row.
    const auto key = std::find(one.begin(), one.end(), L"D-1");
    ASSERT_NE(key, one.end());
    EXPECT_EQ(two[key - one.begin()], L"D-2");
    // EXTRA and DOC_EXTRA are not columns of the first row, so their values appear nowhere.
    for (const std::wstring& text : two) {
      EXPECT_NE(text, L"x");
      EXPECT_NE(text, L"y");
    }
  }
}

// A row without a dataset key after one with a key counts as another dataset: no rule picks the last
// row then, the user chooses.
TEST_F(HeaderSyncTest, ARowWithoutADatasetKeyAfterAKeyedOneNeedsTheDialog) {
  FileShape keyed;
  FileShape unkeyed;
  // An empty DSET_KEY after a keyed row counts as a second dataset. Revision B shows whether this
  // row was read.
  unkeyed.datasetKey = "";
  unkeyed.docRevision = "B";
  struct Case {
    const char* what;
    const FileShape* last;
    bool dialog;
    long result;
    std::wstring revision;
  };
  const Case cases[] = {
      {"the same key twice: the rule takes the last row", &keyed, false, 0, L"A"},
      {"the last row without a key: the dialog", &unkeyed, true, 2, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script().Reset();
    server_.Answer("SyncCadHeader", pdmserver::OkReply(FileXml(keyed) + FileXml(*c.last)));
    UsePreferences("<P><LOCAL_RELEASE_SYNC>AUTO_SELECT</LOCAL_RELEASE_SYNC></P>");
    if (c.dialog) Script().Then(Step::Press(headerList_, IDCANCEL));
    auto record = FromHeader(L"");
    record->SetDatasetName(L"Bracket.prt");
    long result = -1, messageId = -1;
    record->SyncWithDatabase(0, &result, &messageId);
    EXPECT_TRUE(Script().Failures().empty());
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(record->GetDocRevision(), c.revision);
    EXPECT_EQ(Dialogs(hubrelayattrs::IDD_DLG_HEADER_LIST).size(), c.dialog ? 1u : 0u);
  }
}

TEST_F(HeaderSyncTest, OneDatasetIsSettledByTheLocalReleasePreference) {
  FileShape older;
  older.status = "RELEASED";
  FileShape last;
  last.docRevision = "B";
  last.status = "RELEASED";
  FileShape lastUndefined = last;
  lastUndefined.status = "UNDEFINED";
  FileShape lastUnderChange = last;
  lastUnderChange.status = "UNDER_CHANGE";
  struct Case {
    const char* what;
    std::string preference;  // LOCAL_RELEASE_SYNC, "" for none
    bool suppress;
    const FileShape* lastRow;
    std::vector<Step> steps;
    bool question;
    bool dialog;
    long result;
    std::wstring revision;
  };
  // The last row's revision, B, tells whether it was taken. Result 2 with an empty revision means
  // the question or the list was cancelled.
  const Case cases[] = {
      {"suppressed: the last row", "", true, &lastUndefined, {}, false, false, 0, L"B"},
      {"automatic selection", "AUTO_SELECT", false, &lastUndefined, {}, false, false, 0, L"B"},
      {"YES, released, the user agrees", "YES", false, &last,
       {Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1)}, true, false, 0, L"B"},
      {"YES, released, the user cancels", "YES", false, &last,
       {Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON2)}, true, false, 2, L""},
      {"IGNORE, released: no question", "IGNORE", false, &last, {}, false, false, 0, L"B"},
      {"YES, the last row undefined: the dialog", "YES", false, &lastUndefined,
       {Step::Press(headerList_, IDCANCEL)}, false, true, 2, L""},
      {"YES, the last row under change: the dialog", "YES", false, &lastUnderChange,
       {Step::Press(headerList_, IDCANCEL)}, false, true, 2, L""},
      {"IGNORE, the last row undefined: the dialog", "IGNORE", false, &lastUndefined,
       {Step::Press(headerList_, IDCANCEL)}, false, true, 2, L""},
      {"no preference: the dialog", "", false, &last, {Step::Press(headerList_, IDCANCEL)}, false, true, 2, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script().Reset();
    server_.Answer("SyncCadHeader", pdmserver::OkReply(FileXml(older) + FileXml(*c.lastRow)));
    // An empty preference still yields the element, just with no text.
    UsePreferences("<P><LOCAL_RELEASE_SYNC>" + c.preference + "</LOCAL_RELEASE_SYNC></P>");
    auto record = FromHeader(L"");
    record->SetDatasetName(L"Bracket.prt");
    record->SetSuppressHeaderList(c.suppress);
    for (const Step& s : c.steps) Script().Then(s);
    long result = -1, messageId = -1;
    record->SyncWithDatabase(0, &result, &messageId);
    EXPECT_TRUE(Script().Failures().empty());
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(record->GetDocRevision(), c.revision);
    auto boxes = Dialogs(hubrelay::IDD_MESSAGE_BOX);
    EXPECT_EQ(boxes.size(), c.question ? 1u : 0u);
    if (c.question && !boxes.empty()) {
      EXPECT_EQ(boxes[0]->caption, L"Revision Synchronization with Oxa PDM");
      EXPECT_EQ(boxes[0]->ownerCaption, L"Wrenlox Message");
      // The question quotes the record's own file name and the last row's document and revision.
      EXPECT_NE(boxes[0]->Control(hubrelay::IDC_MSGBOX_TEXT)->text.find(L"filename(Bracket.prt)\nwhich matches "
                                                                         L"Document ID(D-1) revision(B)."),
                std::wstring::npos);
    }
    EXPECT_EQ(Dialogs(hubrelayattrs::IDD_DLG_HEADER_LIST).size(), c.dialog ? 1u : 0u);
  }
}

// Without a header of its own a record always goes through the choice, even for the one header
// the server returns; with a header the same reply is taken as it is.
TEST_F(HeaderSyncTest, ARecordWithoutAHeaderChoosesEvenAmongOneRow) {
  // A single default row, yet a record with an empty header goes to ChooseHeader and sees a
  // one-row list.
  server_.Answer("SyncCadHeader", pdmserver::OkReply(FileXml(FileShape{})));
  Script().Then(Step::Press(headerList_, IDCANCEL));
  auto record = FromHeader(L"");
  record->SetDatasetName(L"Bracket.prt");
  long result = -1, messageId = -1;
  record->SyncWithDatabase(0, &result, &messageId);
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(result, 2);
  ASSERT_EQ(Dialogs(hubrelayattrs::IDD_DLG_HEADER_LIST).size(), 1u);
  EXPECT_EQ(Dialogs(hubrelayattrs::IDD_DLG_HEADER_LIST)[0]->List(hubrelayattrs::IDC_HEADER_LIST)->rows.size(), 1u);

  Script().Reset();
  // The same reply with kHeader is read directly: result 0 and document D-1, with no list.
  auto withHeader = Sync(kHeader, 0, &result, &messageId);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(withHeader->GetDocKey(), L"D-1");
  EXPECT_TRUE(Dialogs(hubrelayattrs::IDD_DLG_HEADER_LIST).empty());
}

TEST_F(HeaderSyncTest, AHeaderTheServerDoesNotMatchGoesThroughTheChoice) {
  FileShape older;
  FileShape last;
  last.docRevision = "B";
  long result = -1;
  // HeaderDoesNotMatch pushes a non-empty header into the choice, and AUTO_SELECT takes the last
  // row.
  auto record = SyncAutoSelecting(older, last, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(record->GetDocRevision(), L"B") << "the last row, not the first";
}

// The rows of the header list are filled by name in one pass over each row's attributes: a reply
// whose files carry 300,000 attributes each (a few megabytes) is read at once. Comparing every
// column with every attribute of the row, as a plain fill would, takes minutes at this width.
TEST_F(HeaderSyncTest, TheHeaderListOfWideRowsIsFilledInOnePassOverEachRow) {
  // 300,000 attributes per row makes a fill that compares every column with every attribute far
  // too slow.
  constexpr int kWidth = 300000;
  FileShape older;
  FileShape last;
  last.docRevision = "B";
  for (int a = 0; a < kWidth; ++a) older.fileAttributes += " A" + std::to_string(a) + "=\"" + std::to_string(a) + "\"";
  // The last row carries them in the other order.
  for (int a = kWidth - 1; a >= 0; --a) last.fileAttributes += " A" + std::to_string(a) + "=\"" + std::to_string(a) + "\"";
  long result = -1;
  auto record = SyncAutoSelecting(older, last, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(record->GetDocRevision(), L"B") << "the last row";
  // AUTO_SELECT settles the choice, so no dialog is shown even for rows this wide.
  EXPECT_TRUE(Script().Shown().empty());
}

TEST_F(HeaderSyncTest, ChoosingAnotherMainItemUnmarksTheFormerOnes) {
  FileShape file;
  // Two items are already marked as the main item. Choosing the third must unmark both.
  file.children = "<ITEM ITEM_KEY=\"I-1\" REVISION=\"A\" ORIGINATING_ITEM=\"Yes\"/>"
                  "<ITEM ITEM_KEY=\"I-2\" REVISION=\"A\" ORIGINATING_ITEM=\"Yes\"/>"
                  "<ITEM ITEM_KEY=\"I-3\" REVISION=\"A\" ORIGINATING_ITEM=\"No\"/>";
  server_.Answer("SyncCadHeader", pdmserver::OkReply(FileXml(file)));
  server_.AnswerResult("SetMainItem", "");
  // Row 2 of the item list is I-3.
  Script().Then(Step::SelectRows(mainItem_, mainpick::IDC_ITEM_LIST, {2})).Then(Step::Press(mainItem_, IDOK));
  long result = -1, messageId = -1;
  auto record = Sync(kHeader, 0, &result, &messageId);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(record->GetItemKey(), L"I-3");
  EXPECT_EQ(record->GetAttribute(L"ITEM.ORIGINATING_ITEM"), L"Yes");
  auto posts = Posts("SetMainItem");
  // One SetMainItem per change, in item order: I-1 and I-2 set to No, then I-3 set to Yes.
  ASSERT_EQ(posts.size(), 3u);
  const char* expected[][2] = {{"I-1", "No"}, {"I-2", "No"}, {"I-3", "Yes"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(posts[i].find(std::string("value=\"") + expected[i][0] + "\""), std::string::npos) << posts[i];
    EXPECT_NE(posts[i].find(std::string("id=\"ITEM.ORIGINATING_ITEM\" value=\"") + expected[i][1] + "\""),
              std::string::npos)
        << posts[i];
  }
}

TEST_F(HeaderSyncTest, AReplyWithoutDocumentInformationIsRefused) {
  FileShape noDoc;
  noDoc.withDoc = false;
  // The row without a DOC comes first, and a valid row follows it.
  server_.Answer("SyncCadHeader", pdmserver::OkReply(FileXml(noDoc) + FileXml(FileShape{})));
  // Button 1 dismisses the vault-setup message. The sync then ends with result 1 and no header
  // list.
  Script().Then(Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1));
  auto record = FromHeader(L"");
  record->SetDatasetName(L"Bracket.prt");
  long result = -1, messageId = -1;
  record->SyncWithDatabase(0, &result, &messageId);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(Dialogs(hubrelay::IDD_MESSAGE_BOX).size(), 1u);
  EXPECT_EQ(Dialogs(hubrelay::IDD_MESSAGE_BOX)[0]->Control(hubrelay::IDC_MSGBOX_TEXT)->text,
            L"Missing Document information Please check vault setup.");
  EXPECT_TRUE(Dialogs(hubrelayattrs::IDD_DLG_HEADER_LIST).empty());
}

TEST_F(HeaderSyncTest, AMissingHeaderListComponentIsAnError) {
  // Every library except the header list's is registered, so the list cannot be created.
  RegisterOnly({"libLinkweave.so", "libMainpick.so"});
  server_.Answer("SyncCadHeader", pdmserver::OkReply(FileXml(FileShape{}) + FileXml(FileShape{})));
  auto record = FromHeader(L"");
  record->SetDatasetName(L"Bracket.prt");
  long result = -1, messageId = -1;
  try {
    record->SyncWithDatabase(0, &result, &messageId);
    ADD_FAILURE() << "no error";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
}

TEST_F(HeaderSyncTest, TheMainItemIsChosenInItsDialogAndToldToTheServer) {
  const std::string reply = Fixture("TwoItemsUnmarked.xml");
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool disabledByPreference;
    long result;
    std::wstring itemKey;
    std::wstring docKey;
    std::vector<std::string> posted;  // item keys posted with "Yes"
  };
  const Case cases[] = {
      {"the second item",
       {Step::SelectRows(mainItem_, mainpick::IDC_ITEM_LIST, {1}), Step::Press(mainItem_, IDOK)},
       false, 0, L"I-302 \"&<", L"D-300", {"value=\"I-302 &quot;&amp;&lt;\""}},
      {"none of the above",
       {Step::Press(mainItem_, mainpick::IDC_NONE_OF_THE_ABOVE), Step::Press(mainItem_, IDOK)},
       false, 0, L"", L"D-300", {}},
      {"cancel", {Step::Press(mainItem_, IDCANCEL)}, false, 2, L"", L"", {}},
      {"dialog turned off by the vendor's preference", {}, true, 0, L"", L"D-300", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script().Reset();
    server_.ClearRequests();
    server_.Answer("SyncCadHeader", reply);
    server_.AnswerResult("SetMainItem", "");
    UsePreferences(c.disabledByPreference
                       ? "<P><DISABLE_SET_MAIN_ITEM_DIALOG vendor=\"PE\">YES</DISABLE_SET_MAIN_ITEM_DIALOG></P>"
                       : "<P/>");
    for (const Step& s : c.steps) Script().Then(s);
    long result = -1, messageId = -1;
    auto record = Sync(kHeader, 0, &result, &messageId);
    EXPECT_TRUE(Script().Failures().empty());
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(record->GetItemKey(), c.itemKey);
    EXPECT_EQ(record->GetDocKey(), c.docKey);
    auto posts = Posts("SetMainItem");
    ASSERT_EQ(posts.size(), c.posted.size());
    for (std::size_t i = 0; i < posts.size(); ++i) {
      EXPECT_NE(posts[i].find(c.posted[i]), std::string::npos) << posts[i];
      EXPECT_NE(posts[i].find("id=\"ITEM.ORIGINATING_ITEM\" value=\"Yes\""), std::string::npos) << posts[i];
    }
    auto dialogs = Dialogs(mainpick::IDD_SELECT_ORIGINATING_ITEM);
    ASSERT_EQ(dialogs.size(), c.disabledByPreference ? 0u : 1u);
    if (!dialogs.empty()) {
      const ui::ListRecord* list = dialogs[0]->List(mainpick::IDC_ITEM_LIST);
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->rows.size(), 2u) << "one row per item of the document";
    }
  }
}

TEST_F(HeaderSyncTest, AMainItemThatCannotBeSettledFailsAndKeepsTheRecord) {
  struct Case {
    const char* what;
    bool withoutDialog;
  };
  for (const Case& c : {Case{"the dialog component is missing", true}, Case{"the server refuses the mark", false}}) {
    SCOPED_TRACE(c.what);
    Script().Reset();
    // Without the picker's library, the main-item dialog cannot be shown.
    if (c.withoutDialog) RegisterOnly({"libLinkweave.so", "libHubrelayAttrs.so"});
    server_.Answer("SyncCadHeader", Fixture("TwoItemsUnmarked.xml"));
    // In the second case the server refuses the mark. Either way result is 1 and the record keeps
    // kHeader.
    server_.Fail("SetMainItem", "E-TEST-REFUSED", "no");
    if (!c.withoutDialog) {
      Script().Then(Step::SelectRows(mainItem_, mainpick::IDC_ITEM_LIST, {0})).Then(Step::Press(mainItem_, IDOK));
    }
    long result = -1, messageId = -1;
    auto record = Sync(kHeader, 0, &result, &messageId);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(record->GetDocKey(), L"D-1") << "the record is as it was";
    EXPECT_EQ(record->GetHeaderText(), kHeader);
  }
}

TEST_F(HeaderSyncTest, TheStatefulServerAnswersBothSyncsAndRecordsTheMainItem) {
  // Handlers that answer both syncs and SetMainItem from the store, replacing scripted answers.
  pdmserver::header_handlers::RegisterHeaderHandlers(server_);
  {
    // The loopback server reads the store from its own thread, so seeding is done under its mutex.
    // The scope ends the lock before any request is sent.
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Store& store = server_.GetStore();
    store.Put({"Document", "D-1", "A", "Bracket", "RELEASED", "", "", "", {}});
    store.Put({"Document", "D-1", "B", "Bracket", "UNDEFINED", "", "", "", {}});
    // Dataset revision 1 belongs to released document revision A and flags an editable newer
    // undefined revision. Revision 2 belongs to undefined revision B.
    store.Put({"Dataset", "S-1", "1", "Bracket.prt", "", "", "", "",
               {{"doc", "D-1"}, {"docRevision", "A"}, {"FILE.LatestUndefinedExist", "true"},
                {"FILE.LatestUndefinedEditable", "true"}}});
    store.Put({"Dataset", "S-1", "2", "Bracket.prt", "", "", "jsmith", "",
               {{"doc", "D-1"}, {"docRevision", "B"}, {"FILE.AllowDocDatasetEdit", "true"}}});
    // Both items hang off revision B and neither is marked, so reading B raises the main-item
    // dialog.
    store.Put({"Item", "I-1", "A", "Bracket", "UNDEFINED", "", "", "",
               {{"doc", "D-1"}, {"docRevision", "B"}, {"ORIGINATING_ITEM", "No"}}});
    store.Put({"Item", "I-2", "A", "Bracket pair", "UNDEFINED", "", "", "",
               {{"doc", "D-1"}, {"docRevision", "B"}, {"ORIGINATING_ITEM", "No"}}});
  }
  // EDITABLE 0, revision A and a lower-case file name. The server's spelling replaces the name
  // after the first read.
  const std::wstring header =
      L"<PdmDocHeader><EDITABLE>0</EDITABLE><DOC><DOC_KEY>D-1</DOC_KEY><REVISION>A</REVISION><STATUS>RELEASED</STATUS>"
      L"</DOC><DATASET><DSET_KEY>S-1</DSET_KEY><REVISION>1</REVISION><DSET_NAME>bracket.prt</DSET_NAME></DATASET>"
      L"</PdmDocHeader>";
  auto record = FromHeader(header);

  // Not synchronised yet: the newest revision is not asked for.
  long result = -1, messageId = -1;
  // Not synchronised yet: the guard of SyncWithDatabaseLatest fails, nothing is posted and result
  // stays 1.
  record->SyncWithDatabaseLatest(0, &result, &messageId, true);
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(Posts("SyncCadHeaderLatest").empty());

  record->SyncWithDatabase(0, &result, &messageId);
  EXPECT_EQ(result, 0);
  // Released with an editable newer undefined revision, the same rule as in the outcome table.
  EXPECT_EQ(messageId, 40006) << "released, and a newer undefined revision may be edited";
  EXPECT_EQ(record->GetDocRevision(), L"A");
  EXPECT_EQ(record->GetDatasetName(), L"Bracket.prt");

  // The latest read of revision B raises the item dialog. Row 0, I-1, is chosen.
  Script().Then(Step::SelectRows(mainItem_, mainpick::IDC_ITEM_LIST, {0})).Then(Step::Press(mainItem_, IDOK));
  // force false: the sync runs because the first read reported the newer revision as editable.
  record->SyncWithDatabaseLatest(0, &result, &messageId, false);
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(messageId, 0);
  EXPECT_EQ(record->GetDocRevision(), L"B");
  EXPECT_EQ(record->GetDatasetRevision(), L"2");
  EXPECT_EQ(record->GetItemKey(), L"I-1");
  EXPECT_TRUE(record->IsDocDatasetEditAllowed());
  // Locked again to read the store. The lock is held to the end of the test.
  std::lock_guard lock(server_.StoreMutex());
  EXPECT_EQ(server_.GetStore().Find("Item", "I-1", "A")->attributes["ORIGINATING_ITEM"], "Yes");
  // Only the chosen item was marked. I-2 stays No.
  EXPECT_EQ(server_.GetStore().Find("Item", "I-2", "A")->attributes["ORIGINATING_ITEM"], "No");
}

}  // namespace header_sync_test
}  // namespace
