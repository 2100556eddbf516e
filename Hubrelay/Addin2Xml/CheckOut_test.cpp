// The check-out road of the request object against the stateful PDM test server over real HTTP:
// the current header, the check-out of a file and of a three-level assembly (new revisions,
// owner and lock on the server), the refusals a second user meets, the check-in, the latest
// released revision, a revision chosen by hand, ownership and workspaces.
#include <gtest/gtest.h>

#include <functional>

#include "Dialogs/Mainpick/SelectMainItem.h"
#include "Hubrelay/testsupport/CheckOutTestSupport.h"
#include "Hubrelay/testsupport/TraceCapture.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Outside/Connect.h"
#include "Shared/ClientWrappers.h"

namespace {
namespace check_out_test {

using namespace checkout_test;
using outside::Standin;
using ui::Expect;
using ui::Step;

// Collects the body of every recorded request that names the method, once per mention and in the
// order received. Callers use at(0), which throws std::out_of_range when the method was never
// posted.
std::vector<std::string> BodiesOf(const pdmserver::PdmServer& server, const std::string& method) {
  std::vector<std::string> out;
  for (const pdmserver::ReceivedRequest& r : server.Requests())
    for (const std::string& m : r.methodNames)
      if (m == method) out.push_back(r.body);
  return out;
}

// Substring tests, one for the narrow request bodies and one for the wide header and message
// texts.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// A header out-parameter that frees itself.
struct HeaderText {
  // Copies the text into a fresh BSTR so that a member taking the header in and out can free and
  // replace it; the destructor frees whichever string bstr holds at the end.
  explicit HeaderText(const std::wstring& text) : bstr(SysAllocString(std::wstring_view(text))) {}
  ~HeaderText() { SysFreeString(bstr); }
  std::wstring Text() const { return BstrToWstring(bstr); }
  // Public so that a test can pass &bstr as the in-out header.
  BSTR bstr;
};

// ---- check-out and check-in ------------------------------------------------------------------------

TEST_F(CheckOutTest, AFileIsCheckedOutAsANewRevisionOwnedByTheUserAndCheckedBackIn) {
  // Each case gives the major flag, the MAJOR value expected in the request, and the new revision
  // the test server makes: A.1 for a minor change, B for a major one.
  struct Case {
    const char* what;
    VARIANT_BOOL major;
    const char* sent;
    const wchar_t* revision;
  } cases[] = {
      {"minor", VARIANT_FALSE, "False", L"A.1"},
      {"major", VARIANT_TRUE, "True", L"B"},
      {"a flag of 1 is not true", 1, "False", L"A.1"},
  };
  auto jsmith = Login(L"jsmith");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new document and file for each case keeps the cases apart, so every case starts from
    // revision A of a document no earlier case checked out.
    const std::string doc = "D-" + std::to_string(++n), file = "f" + std::to_string(n) + ".prt";
    PutDocument(file, doc, "A", "RELEASED");
    HeaderText header(CurrentHeader(jsmith.get(), Utf8ToWide(file)));
    ASSERT_EQ(ReadHeader(header.Text()).docStatus, L"RELEASED");
    // Requests are cleared after the header fetch, so MethodsPosted lists only what the check-out
    // sent.
    server_.ClearRequests();

    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(jsmith->MarkCheckedOut(c.major, &header.bstr, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    Header after = ReadHeader(header.Text());
    EXPECT_EQ(after.docKey, Utf8ToWide(doc));
    EXPECT_EQ(after.docRevision, c.revision);
    EXPECT_EQ(after.docStatus, L"UNDEFINED");
    // The new revision's dataset is 2; the ownership checks below expect dataset 2 to be owned and
    // dataset 1 to be left without an owner.
    EXPECT_EQ(after.datasetRevision, L"2");
    EXPECT_EQ(after.editable, L"1");
    EXPECT_EQ(after.author, L"jsmith") << "the header names the owner";
    // After a plain check-out, the refresh posts two header syncs before the ownership change.
    EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"DOC_LatestReleased", "HalvoCheckOut", "SyncCadHeader",
                                                         "SyncCadHeaderLatest", "ChangeOwnership"}));
    const std::string request = BodiesOf(server_, "HalvoCheckOut").at(0);
    EXPECT_TRUE(Contains(request, "id=\"LOCK\" value=\"False\"")) << request;
    EXPECT_TRUE(Contains(request, std::string("id=\"MAJOR\" value=\"") + c.sent + "\"")) << request;
    const std::string revision = WideToUtf8(c.revision);
    // The old revision is put under change, and the new one stays undefined until the check-in.
    EXPECT_EQ(Status(doc, "A"), "UNDER_CHANGE");
    EXPECT_EQ(Status(doc, revision), "UNDEFINED");
    EXPECT_EQ(Owner(doc, "2"), "jsmith");
    EXPECT_EQ(Owner(doc, "1"), "");

    // Checking in the new revision releases it, supersedes A and, through UnlockFiles, clears the
    // owner of dataset 2.
    EXPECT_NO_THROW(jsmith->Checkin(after.docKey, after.docRevision));
    EXPECT_EQ(Status(doc, revision), "RELEASED");
    EXPECT_EQ(Status(doc, "A"), "SUPERSEDED");
    EXPECT_EQ(Owner(doc, "2"), "") << "the check-in unlocks the files";
    const std::string checkin = BodiesOf(server_, "HalvoCheckIn").at(0);
    EXPECT_TRUE(Contains(checkin, "id=\"UnlockFiles\" value=\"True\"")) << checkin;
  }
  // None of the three cases records a message.
  EXPECT_TRUE(Codes(jsmith.get()).empty());
}

TEST_F(CheckOutTest, ASecondUserIsRefusedWithTheServersTextUntilTheOwnerChecksIn) {
  PutDocument("bracket.prt", "D-1", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  auto mbrown = Login(L"mbrown");
  // Both users start from the same released header, so the second user's request names revision A,
  // as the first user's did.
  const std::wstring released = CurrentHeader(jsmith.get(), L"bracket.prt");
  HeaderText mine(released);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(jsmith->MarkCheckedOut(VARIANT_FALSE, &mine.bstr, &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);

  // user_ is switched to match the login whose calls follow, and it is set back before the owner's
  // check-in.
  user_ = L"mbrown";
  HeaderText theirs(released);
  // The server refuses the second check-out. The refusal is recorded as 40048 with the server's
  // text, and the in-out header is not replaced.
  EXPECT_EQ(mbrown->MarkCheckedOut(VARIANT_FALSE, &theirs.bstr, &ok), E_FAIL);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(theirs.Text(), released) << "a refused check-out leaves the header";
  EXPECT_EQ(Codes(mbrown.get()), (std::vector<long>{40048}));
  EXPECT_TRUE(Contains(LastText(mbrown.get()), L"checked out by user 'jsmith'")) << WideToUtf8(LastText(mbrown.get()));
  // The refusal created no third revision.
  EXPECT_EQ(Revisions("Document", "D-1"), 2u);

  // Nor may he take the owner's revision or check it in.
  _bstr_t taken;
  // A change of owner on the checked-out header is refused to the second user too, with E_FAIL and
  // a false flag.
  EXPECT_EQ(mbrown->ChangeOwner(_bstr_t(L"bracket.prt"), mine.bstr, _bstr_t(L"mbrown"), taken.GetAddress(), &ok),
            E_FAIL);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Owner("D-1", "2"), "jsmith");
  // A check-in by someone other than the owner throws, and the revision stays undefined.
  EXPECT_THROW(mbrown->Checkin(L"D-1", L"A.1"), _com_error);
  EXPECT_TRUE(Contains(LastText(mbrown.get()), L"owned by user 'jsmith'"));
  EXPECT_EQ(Status("D-1", "A.1"), "UNDEFINED");

  user_ = L"jsmith";
  EXPECT_NO_THROW(jsmith->Checkin(L"D-1", L"A.1"));
  EXPECT_EQ(Status("D-1", "A.1"), "RELEASED");

  // His old header names a superseded revision now: he is asked whether to go on, and with the
  // question unanswered (display off) nothing is sent.
  user_ = L"mbrown";
  // A.1 is now the latest released revision, so a header naming A fails the exact comparison. The
  // call still returns S_OK with a false flag and leaves the header as it was.
  server_.ClearRequests();
  EXPECT_EQ(mbrown->MarkCheckedOut(VARIANT_FALSE, &theirs.bstr, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Codes(mbrown.get()).back(), 40060);
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"DOC_LatestReleased"}));
  EXPECT_EQ(theirs.Text(), released);
}

TEST_F(CheckOutTest, AThreeLevelAssemblyIsCheckedOutFileByFileAndInWithItsTop) {
  PutAssembly();
  auto jsmith = Login(L"jsmith");
  auto mbrown = Login(L"mbrown");
  const std::vector<std::wstring> files = {L"top.asm", L"sub.asm", L"part.prt"};
  const std::vector<std::string> docs = {"D-TOP", "D-SUB", "D-PART"};
  std::vector<std::wstring> released;
  // Each file's released header is fetched once; it serves both the owner's check-outs and the
  // second user's refusals.
  for (const std::wstring& file : files) released.push_back(CurrentHeader(jsmith.get(), file));

  // Every file may be checked out.
  _variant_t headers = List(released);
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Both users call the sync with the same first argument and lists: it passes for the first user
  // and is refused to the second once the top is under change.
  ASSERT_EQ(jsmith->SyncPdmDocHeaders(5, List(files), &headers.GetVARIANT(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);

  std::vector<std::wstring> checkedOut;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(WideToUtf8(files[i]));
    HeaderText header(released[i]);
    _variant_t items, itemsHeader;
    // The configurations form also fills the linked items and their column names alongside the
    // header.
    ASSERT_EQ(jsmith->MarkCheckedOutWithConfigurations(VARIANT_FALSE, &header.bstr, &items.GetVARIANT(),
                                                       &itemsHeader.GetVARIANT(), &ok),
              S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(Owner(docs[i], "2"), "jsmith");
    // Only the part has a linked item; its key sits in the third column of the row, which is named
    // ITEM.ITEM_KEY.
    if (docs[i] == "D-PART") {
      ASSERT_EQ(header_test::Rows(items).size(), 1u) << "the document's item stays linked to the new revision";
      EXPECT_EQ(header_test::Rows(items)[0][2], L"I-PART");
      EXPECT_EQ(header_test::Names(itemsHeader).at(2), L"ITEM.ITEM_KEY");
    }
    checkedOut.push_back(header.Text());
  }

  // Another user can neither check the files out nor pass the check-out sync.
  user_ = L"mbrown";
  // Each of the three released headers is refused to the second user with E_FAIL and a false flag.
  for (std::size_t i = 0; i < files.size(); ++i) {
    HeaderText header(released[i]);
    EXPECT_EQ(mbrown->MarkCheckedOut(VARIANT_FALSE, &header.bstr, &ok), E_FAIL) << WideToUtf8(files[i]);
    EXPECT_EQ(ok, VARIANT_FALSE);
  }
  _variant_t theirs = List(released);
  // The sync call itself succeeds; the refusal shows only in the flag and in the last recorded
  // code.
  ASSERT_EQ(mbrown->SyncPdmDocHeaders(5, List(files), &theirs.GetVARIANT(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Codes(mbrown.get()).back(), 40033) << "the root is under change";

  // With nothing registered, the top's check-in releases the top only: the documents below it stay
  // checked out and held, and their own check-ins then succeed.
  user_ = L"jsmith";
  const Header top = ReadHeader(checkedOut[0]);
  // Checking in the top releases the top's revision and clears its owner, and no other revision.
  EXPECT_NO_THROW(jsmith->Checkin(top.docKey, top.docRevision));
  EXPECT_EQ(Status("D-TOP", "A.1"), "RELEASED");
  EXPECT_EQ(Owner("D-TOP", "2"), "");
  // The sub-assembly and the part stay undefined and owned by the first user after the top's
  // check-in.
  for (std::size_t i = 1; i < files.size(); ++i) {
    SCOPED_TRACE(WideToUtf8(files[i]));
    EXPECT_EQ(Status(docs[i], "A.1"), "UNDEFINED");
    EXPECT_EQ(Owner(docs[i], "2"), "jsmith");
  }
  // Their own check-ins, made from the headers the check-outs returned, then release each one and
  // supersede A.
  for (std::size_t i = 1; i < files.size(); ++i) {
    SCOPED_TRACE(WideToUtf8(files[i]));
    const Header header = ReadHeader(checkedOut[i]);
    EXPECT_NO_THROW(jsmith->Checkin(header.docKey, header.docRevision));
    EXPECT_EQ(Status(docs[i], "A.1"), "RELEASED");
    EXPECT_EQ(Status(docs[i], "A"), "SUPERSEDED");
    EXPECT_EQ(Owner(docs[i], "2"), "");
  }
}

TEST_F(CheckOutTest, ANeverReleasedDocumentIsNotCheckedOut) {
  // The document exists only as an undefined revision owned by the first user, so the
  // latest-released query finds no row.
  PutDocument("new.prt", "D-N", "A", "UNDEFINED", "jsmith");
  auto jsmith = Login(L"jsmith");
  const std::wstring current = CurrentHeader(jsmith.get(), L"new.prt");
  HeaderText header(current);
  server_.ClearRequests();
  // ok starts true so that the test can see the member write false.
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(jsmith->MarkCheckedOut(VARIANT_FALSE, &header.bstr, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(header.Text(), current);
  // With no row, the permission check stops the check-out silently: no second request and no
  // recorded code.
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"DOC_LatestReleased"})) << "no check-out request";
  EXPECT_TRUE(Codes(jsmith.get()).empty()) << "and no message";
  EXPECT_EQ(Revisions("Document", "D-N"), 1u);
}

TEST_F(CheckOutTest, AnotherRevisionCheckedOutByTheUserHimselfIsReported) {
  PutDocument("bolt.prt", "D-B", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  const std::wstring released = CurrentHeader(jsmith.get(), L"bolt.prt");
  HeaderText first(released), again(released);
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The first check-out leaves A.1 undefined while A is still the latest released revision, so the
  // second check-out passes the comparison and reaches the server.
  ASSERT_EQ(jsmith->MarkCheckedOut(VARIANT_FALSE, &first.bstr, &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  // Sending the same released header again makes the server answer that another revision is
  // checked out. This is recorded as 40042, while the call returns S_OK and the header stays.
  EXPECT_EQ(jsmith->MarkCheckedOut(VARIANT_FALSE, &again.bstr, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40042}));
  EXPECT_EQ(LastText(jsmith.get()), L"There is another revision checked out for Document ID(D-B).");
  EXPECT_EQ(again.Text(), released);
}

TEST_F(CheckOutTest, TheLatestReleasedRevisionIsAskedAbout) {
  // The returned header names revision A, while B is the latest released revision.
  const std::wstring old = PutSupersededPlate();
  // Errors are displayed, so the question appears as a box that the script answers.
  auto jsmith = Login(L"jsmith", /*displayErrors=*/true);
  // No: nothing is sent.
  {
    HeaderText header(old);
    // The second button answers the question No.
    Script().Then(Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON2));
    server_.ClearRequests();
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(jsmith->MarkCheckedOut(VARIANT_FALSE, &header.bstr, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(header.Text(), old) << "the caller keeps his header";
    // After a No, only the latest-released query was posted.
    EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"DOC_LatestReleased"}));
    ASSERT_TRUE(Script().Failures().empty());
    const ui::ShownRecord* box = Script().Last(ui::ShownKind::Dialog);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->caption, L"Oxa PDM Integration - Cannot Perform Operation");
    EXPECT_EQ(box->Control(hubrelay::IDC_MSGBOX_TEXT)->text,
              L"You are about to Check Out filename(plate.prt)\nwhich matches Document ID(D-P) revision(A).\n"
              L"The latest released revision is revision(B).\nDo you want to continue?");
  }
  // Yes: the check-out is asked for, and the server refuses an old revision with its text.
  {
    HeaderText header(old);
    // The first press answers the question Yes; the second dismisses the box holding the server's
    // refusal of the old revision.
    Script().Then(Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1)).Then(Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1));
    server_.ClearRequests();
    VARIANT_BOOL ok = VARIANT_TRUE;
    // The server's refusal of HalvoCheckOut fails the call with E_FAIL.
    EXPECT_EQ(jsmith->MarkCheckedOut(VARIANT_FALSE, &header.bstr, &ok), E_FAIL);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"DOC_LatestReleased", "HalvoCheckOut"}));
    ASSERT_TRUE(Script().Failures().empty());
    EXPECT_TRUE(Contains(Script().Last(ui::ShownKind::Dialog)->Control(hubrelay::IDC_MSGBOX_TEXT)->text,
                         L"is not its latest revision 'B'"));
  }
}

// The first row of the latest-released reply decides: without a row, or without the revision in
// it, nothing is asked and nothing sent; a revision that differs from the header's, in letter case
// alone too, is put to the user (errors kept: answered No); the header's own revision goes on.
TEST_F(CheckOutTest, TheLatestReleasedRowDecidesWhetherTheCheckOutIsAsked) {
  PutDocument("rod.prt", "D-R", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  const std::wstring released = CurrentHeader(jsmith.get(), L"rod.prt");
  struct Case {
    const char* what;
    const char* rows;
    std::vector<long> codes;
    VARIANT_BOOL ok;
  } cases[] = {
      {"no row", "", {}, VARIANT_FALSE},
      {"a row without the revision", "<z:row DOC.DOC_KEY=\"D-R\" DOC.STATUS=\"RELEASED\"/>", {}, VARIANT_FALSE},
      {"the revision in other letter case", "<z:row DOC.REVISION=\"a\"/><z:row DOC.REVISION=\"A\"/>", {40060},
       VARIANT_FALSE},
      {"the header's revision", "<z:row DOC.DOC_KEY=\"D-R\" DOC.REVISION=\"A\"/>", {}, VARIANT_TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The latest-released reply is replaced by a rowset holding just the case's rows, so the
    // member sees exactly those rows.
    server_.AnswerResult("DOC_LatestReleased",
                         std::string("<xml xmlns:rs=\"urn:schemas-microsoft-com:rowset\" xmlns:z=\"#RowsetSchema\">"
                                     "<rs:data>") +
                             c.rows + "</rs:data></xml>");
    server_.ClearRequests();
    // Codes accumulate over the cases, so only those added by this case are compared.
    const std::size_t before = Codes(jsmith.get()).size();
    HeaderText header(released);
    // 2 is neither VARIANT_TRUE nor VARIANT_FALSE, so the checks below show that the member wrote
    // the flag.
    VARIANT_BOOL ok = 2;
    EXPECT_EQ(jsmith->MarkCheckedOut(VARIANT_FALSE, &header.bstr, &ok), S_OK);
    EXPECT_EQ(ok, c.ok);
    const std::vector<std::string> methods = MethodsPosted();
    ASSERT_FALSE(methods.empty());
    EXPECT_EQ(methods[0], "DOC_LatestReleased");
    // HalvoCheckOut follows the query exactly when the case expects success.
    EXPECT_EQ(methods.size() > 1 && methods[1] == "HalvoCheckOut", c.ok == VARIANT_TRUE)
        << ::testing::PrintToString(methods);
    const std::vector<long> codes = Codes(jsmith.get());
    EXPECT_EQ(std::vector<long>(codes.begin() + static_cast<long>(before), codes.end()), c.codes);
    if (c.ok == VARIANT_FALSE) {
      EXPECT_EQ(header.Text(), released);
    }
  }
  // Only the third case records a message, so the last text is its question, which names the first
  // row's revision "a".
  EXPECT_EQ(LastText(jsmith.get()),
            L"You are about to Check Out filename(rod.prt)\nwhich matches Document ID(D-R) revision(A).\n"
            L"The latest released revision is revision(a).\nDo you want to continue?");
  // The fourth case checked out the header's own revision A, which made A.1.
  EXPECT_EQ(Status("D-R", "A.1"), "UNDEFINED") << "the header's own revision was checked out";
}

TEST_F(CheckOutTest, ARevisionChosenByHandGoesThroughTheClientsDialog) {
  // The document's manualCheckOut attribute makes the test server answer the check-out with the
  // manual-revision message.
  PutDocument("hand.prt", "D-H", "A", "RELEASED", "", {{"manualCheckOut", "true"}});
  auto jsmith = Login(L"jsmith");
  const std::wstring released = CurrentHeader(jsmith.get(), L"hand.prt");

  // Declined: nothing more.
  Standin(outside::kManualCheckOutProgId).SetResult(L"ShowManualCheckOut", outside::Flag(false));
  HeaderText declined(released);
  VARIANT_BOOL ok = VARIANT_TRUE;
  server_.ClearRequests();
  // The major flag is true here, and the dialog receives it as -1.
  EXPECT_EQ(jsmith->MarkCheckedOut(VARIANT_TRUE, &declined.bstr, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(declined.Text(), released);
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"DOC_LatestReleased", "HalvoCheckOut"}));
  auto calls = Standin(outside::kManualCheckOutProgId).CallsOf(L"ShowManualCheckOut");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(BstrToWstring(calls[0].args[0].bstrVal), L"DOC");
  EXPECT_EQ(outside::ReadList(calls[0].args[1]), (std::vector<std::wstring>{L"DOC.DOC_KEY", L"DOC.REVISION"}));
  EXPECT_EQ(outside::ReadList(calls[0].args[2]), (std::vector<std::wstring>{L"D-H", L"A"}));
  // The fourth argument is the text of the reply's Data node.
  EXPECT_EQ(BstrToWstring(calls[0].args[3].bstrVal), L"B;A.1") << "the reply's Data";
  EXPECT_EQ(calls[0].args[4].iVal, -1) << "the major flag";
  EXPECT_EQ(calls[0].args[5].iVal, 0) << "no lock";
  // The eighth argument is the login's vendor id.
  EXPECT_EQ(BstrToWstring(calls[0].args[7].bstrVal), L"SW");

  // Accepted: the header is refreshed and the user takes ownership, as after a plain check-out.
  Standin(outside::kManualCheckOutProgId).SetResult(L"ShowManualCheckOut", outside::Flag(true));
  HeaderText accepted(released);
  server_.ClearRequests();
  EXPECT_EQ(jsmith->MarkCheckedOut(VARIANT_FALSE, &accepted.bstr, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // After an accepted dialog, a single header sync comes before the ownership change.
  EXPECT_EQ(MethodsPosted(),
            (std::vector<std::string>{"DOC_LatestReleased", "HalvoCheckOut", "SyncCadHeader", "ChangeOwnership"}));
  // Here ownership is read on dataset 1.
  EXPECT_EQ(Owner("D-H", "1"), "jsmith");
  EXPECT_EQ(ReadHeader(accepted.Text()).author, L"jsmith");
}

// A manual-revision answer without its Data node: the error is raised before the client's dialog
// is made to show anything, on both check-out roads.
TEST_F(CheckOutTest, AManualRevisionAnswerWithoutDataShowsNoDialog) {
  PutDocument("nodata.prt", "D-ND", "A", "RELEASED");
  PutItem("I-ND", "D-ND", "A");
  auto jsmith = Login(L"jsmith");
  const std::wstring released = CurrentHeader(jsmith.get(), L"nodata.prt");
  // The same manual-revision message answers both the document check-out and the item check-out,
  // with no Data node in either reply.
  const char* manual = "E-010108-iTarvo_PDM-MANUAL_CHECKOUT_REQUIRED";
  server_.Fail("HalvoCheckOut", manual, "Choose the revision by hand.");
  server_.Fail("ITEM_CheckOut", manual, "Choose the revision by hand.");
  auto& dialog = Standin(outside::kManualCheckOutProgId);
  dialog.SetResult(L"ShowManualCheckOut", outside::Flag(true));
  struct Case {
    const char* road;
    std::function<void(VARIANT_BOOL*)> call;
  } cases[] = {
      {"the document's check-out",
       [&](VARIANT_BOOL* ok) {
         HeaderText header(released);
         const HRESULT hr = jsmith->MarkCheckedOut(VARIANT_FALSE, &header.bstr, ok);
         // The document road fails with E_POINTER, the error raised when Data is missing, and
         // keeps the caller's header.
         EXPECT_EQ(hr, E_POINTER) << std::hex << hr;
         EXPECT_EQ(header.Text(), released);
       }},
      {"an object's check-out",
       [&](VARIANT_BOOL* ok) {
         // The object road returns S_OK with a false flag instead.
         EXPECT_EQ(jsmith->ObjectCheckOut(_bstr_t(L"ITEM"), _bstr_t(L"I-ND"), _bstr_t(L"A"), VARIANT_FALSE,
                                          VARIANT_FALSE, VARIANT_FALSE, ok),
                   S_OK);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    VARIANT_BOOL ok = VARIANT_TRUE;
    c.call(&ok);
    EXPECT_EQ(ok, VARIANT_FALSE);
  }
  // Neither road reached the dialog, posted an ownership change or recorded a code.
  EXPECT_TRUE(dialog.CallsOf(L"ShowManualCheckOut").empty());
  EXPECT_TRUE(BodiesOf(server_, "ChangeOwnership").empty());
  EXPECT_TRUE(Codes(jsmith.get()).empty()) << "no message of the hub's own";
}

TEST_F(CheckOutTest, ANewerRevisionIsTakenWhenTheServerHasOne) {
  PutDocument("arm.prt", "D-A", "A", "RELEASED");
  auto jsmith = Login(L"jsmith", /*displayErrors=*/true);
  const std::wstring released = CurrentHeader(jsmith.get(), L"arm.prt");
  // A newer revision A.1 now exists on the server: undefined, with no owner and no lock.
  CheckOutOnServer("D-A", "A", "", /*lock=*/false);  // a newer undefined revision nobody owns

  // The current header is the newer revision's.
  server_.ClearRequests();
  // Given the released header, the current header comes back for A.1 after the two header syncs.
  Header current = ReadHeader(CurrentHeader(jsmith.get(), L"arm.prt", released));
  EXPECT_EQ(current.docRevision, L"A.1");
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"SyncCadHeader", "SyncCadHeaderLatest"}));

  // Saving the old revision: the user is warned (40006) and goes on with the newer one, which
  // nobody owns: he is offered to take it, and does.
  _variant_t headers = List({released});
  // The script continues past the warning with the first button, checks row 0 of the ownership
  // list and confirms with OK.
  Script()
      .Then(Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1))
      .Then(Step::CheckRows(Expect::Dialog(accordial::IDD_TAKE_OWNERSHIP_LIST), accordial::IDC_LIST, {0}))
      .Then(Step::Press(Expect::Dialog(accordial::IDD_TAKE_OWNERSHIP_LIST), IDOK));
  VARIANT_BOOL ok = VARIANT_FALSE;
  // This sync warns about the old revision and then offers the newer revision, which has no owner.
  EXPECT_EQ(jsmith->SyncPdmDocHeaders(0, List({L"arm.prt"}), &headers.GetVARIANT(), &ok), S_OK);
  EXPECT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().empty() ? L"" : Script().Failures()[0]);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // The header list is updated in place: its first entry now names A.1 and is editable.
  Header taken = ReadHeader(header_test::Names(headers).at(0));
  EXPECT_EQ(taken.docRevision, L"A.1");
  EXPECT_EQ(taken.editable, L"1");
  EXPECT_EQ(Owner("D-A", "2"), "jsmith");
  // The first box shown carried 40006.
  EXPECT_EQ(Script().Shown().at(0).Control(hubrelay::IDC_MSGBOX_NUMBER)->text, L"#40006");

  // Cancelling the warning stops the sync.
  _variant_t again = List({released});
  // The second button cancels the warning, which leaves the flag false and the header list as it
  // was given.
  Script().Then(Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON2));
  EXPECT_EQ(jsmith->SyncPdmDocHeaders(0, List({L"arm.prt"}), &again.GetVARIANT(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(header_test::Names(again).at(0), released);
}

TEST_F(CheckOutTest, AFailedRefreshLeavesTheHeaderAndSaysTheServerHoldsTheLock) {
  PutDocument("lost.prt", "D-L", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  const std::wstring released = CurrentHeader(jsmith.get(), L"lost.prt");
  // Only the refresh's SyncCadHeader fails; the check-out request itself is answered.
  server_.Fail("SyncCadHeader", "E-TEST-DOWN", "The header service is down.");
  HeaderText header(released);
  VARIANT_BOOL ok = VARIANT_TRUE;
  // A failed refresh is not rethrown: the call returns S_OK with a false flag and the old header,
  // and no ownership change is posted, while the server keeps A.1 checked out.
  EXPECT_EQ(jsmith->MarkCheckedOut(VARIANT_FALSE, &header.bstr, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(header.Text(), released) << "the caller keeps his header";
  EXPECT_EQ(Status("D-L", "A.1"), "UNDEFINED") << "the server did check the document out";
  EXPECT_TRUE(BodiesOf(server_, "ChangeOwnership").empty());
}

// A sync the server refuses, in the current header or in the refresh of a check-out: each member
// tells the server's text once (40048 under "Server Error!", kept while errors are kept), then fails
// as it does without it. A sync the user cancels tells nothing.
TEST_F(CheckOutTest, ARefusedSyncOfTheCurrentHeaderOrOfACheckOutTellsTheServersTextOnce) {
  struct Member {
    const char* name;
    // Calls the member for the file and its header; checks what it answers.
    std::function<void(CAddin2Xml*, const std::wstring& file, const std::wstring& header)> call;
  };
  // Builds a call to one of the three current-header members, chosen by form.
  auto current = [](int form) {
    return [form](CAddin2Xml* addin, const std::wstring& file, const std::wstring& header) {
      // The variant outputs start as BSTRs so the test can see that a failed sync leaves them
      // alone.
      _variant_t items(L"untouched"), itemsHeader(L"untouched"), formats(L"untouched");
      BSTR out = nullptr;
      const _bstr_t name(file.c_str()), text(header.c_str());
      HRESULT hr = form == 0   ? addin->GetCurrentPdmDocHeader(name, text, &out)
                   : form == 1 ? addin->GetCurrentPdmDocHeaderWithConfigurations(name, text, &items.GetVARIANT(),
                                                                                &itemsHeader.GetVARIANT(), &out)
                               : addin->GetCurrentPdmDocHeaderWithConfigurations1(
                                     name, text, &items.GetVARIANT(), &itemsHeader.GetVARIANT(),
                                     &formats.GetVARIANT(), &out);
      EXPECT_EQ(hr, E_FAIL);
      // No header comes back on failure.
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(items.vt, VT_BSTR);
      EXPECT_EQ(formats.vt, VT_BSTR);
    };
  };
  // The same for the three check-out members: the call succeeds, the flag is false and the header
  // stays.
  auto markCheckedOut = [](int form) {
    return [form](CAddin2Xml* addin, const std::wstring&, const std::wstring& header) {
      HeaderText text(header);
      _variant_t items, itemsHeader, formats;
      VARIANT_BOOL ok = VARIANT_TRUE;
      HRESULT hr = form == 0   ? addin->MarkCheckedOut(VARIANT_FALSE, &text.bstr, &ok)
                   : form == 1 ? addin->MarkCheckedOutWithConfigurations(VARIANT_FALSE, &text.bstr, &items.GetVARIANT(),
                                                                         &itemsHeader.GetVARIANT(), &ok)
                               : addin->MarkCheckedOutWithConfigurations1(VARIANT_FALSE, &text.bstr,
                                                                          &items.GetVARIANT(), &itemsHeader.GetVARIANT(),
                                                                          &formats.GetVARIANT(), &ok);
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(ok, VARIANT_FALSE);
      EXPECT_EQ(text.Text(), header) << "the caller keeps his header";
    };
  };
  const Member members[] = {
      {"GetCurrentPdmDocHeader", current(0)},
      {"GetCurrentPdmDocHeaderWithConfigurations", current(1)},
      {"GetCurrentPdmDocHeaderWithConfigurations1", current(2)},
      {"MarkCheckedOut", markCheckedOut(0)},
      {"MarkCheckedOutWithConfigurations", markCheckedOut(1)},
      {"MarkCheckedOutWithConfigurations1", markCheckedOut(2)},
  };
  const std::wstring told = L"Server Action Error!\nThe header service is down.";
  int n = 0;
  for (const Member& m : members) {
    for (bool shown : {true, false}) {
      SCOPED_TRACE(std::string(m.name) + (shown ? ", shown" : ", kept"));
      // Each run gets its own document and a fresh login, so codes and texts from one run never
      // reach the next.
      const std::string doc = "D-R" + std::to_string(++n), file = "r" + std::to_string(n) + ".prt";
      PutDocument(file, doc, "A", "RELEASED");
      auto jsmith = Login(L"jsmith", shown);
      const std::wstring header = CurrentHeader(jsmith.get(), Utf8ToWide(file));
      ASSERT_FALSE(header.empty());
      // The failure is set after the header fetch, so only the member's own sync is refused.
      server_.Fail("SyncCadHeader", "E-TEST-DOWN", "The header service is down.");
      Script().Reset();
      // When errors are shown, the one box is dismissed with the first button.
      if (shown) Script().Then(Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1));
      m.call(jsmith.get(), Utf8ToWide(file), header);
      // Clearing the scripted failure lets the next run fetch its header.
      server_.ClearScripts();
      for (const std::wstring& failure : Script().Failures()) ADD_FAILURE() << WideToUtf8(failure);
      if (shown) {
        // Exactly one box for each member: the server's text is told once and not repeated by the
        // caller.
        ASSERT_EQ(Script().Shown().size(), 1u) << "one box";
        const ui::ShownRecord& box = Script().Shown()[0];
        EXPECT_EQ(box.caption, L"Server Error!");
        EXPECT_EQ(box.Control(hubrelay::IDC_MSGBOX_NUMBER)->text, L"#40048");
        EXPECT_EQ(box.Control(hubrelay::IDC_MSGBOX_TEXT)->text, told);
        EXPECT_TRUE(Codes(jsmith.get()).empty());
      } else {
        EXPECT_TRUE(Script().Shown().empty());
        // When errors are kept, the same code and text are recorded instead of shown.
        EXPECT_EQ(Codes(jsmith.get()), std::vector<long>{40048});
        EXPECT_EQ(LastText(jsmith.get()), told);
      }
    }
  }

  // The user cancels the choice of the main item the sync asks for: nothing is told.
  ASSERT_NO_FATAL_FAILURE(RegisterLibraries({"libMainpick.so"}));
  // The main-item choice comes from the registered library.
  PutDocument("pin.prt", "D-PIN", "A", "RELEASED");
  PutItem("I-PIN", "D-PIN", "A");
  auto jsmith = Login(L"jsmith", /*displayErrors=*/true);
  const std::wstring header = CurrentHeader(jsmith.get(), L"pin.prt");
  // Two items link the document and both are marked as not originating, so the sync asks the user
  // to choose a main item.
  Change("Item", "I-PIN", "A", [](pdmserver::Object& o) { o.attributes["ORIGINATING_ITEM"] = "No"; });
  PutItem("I-PIN-2", "D-PIN", "A");
  Change("Item", "I-PIN-2", "A", [](pdmserver::Object& o) { o.attributes["ORIGINATING_ITEM"] = "No"; });
  const ui::Expect mainItem = Expect::Dialog(mainpick::IDD_SELECT_ORIGINATING_ITEM);
  Script().Reset();
  Script().Then(Step::Press(mainItem, IDCANCEL));
  BSTR out = nullptr;
  // Cancelling the choice ends the current-header call with E_ABORT and no output.
  EXPECT_EQ(jsmith->GetCurrentPdmDocHeader(_bstr_t(L"pin.prt"), _bstr_t(header.c_str()), &out), E_ABORT);
  EXPECT_EQ(out, nullptr);
  for (const std::wstring& failure : Script().Failures()) ADD_FAILURE() << WideToUtf8(failure);
  // Only the choice was shown and nothing was recorded: a cancel is not reported as a refusal.
  ASSERT_EQ(Script().Shown().size(), 1u) << "only the choice";
  EXPECT_EQ(Script().Shown()[0].dialogId, mainpick::IDD_SELECT_ORIGINATING_ITEM);
  EXPECT_TRUE(Codes(jsmith.get()).empty());
  // The same in the refresh of a check-out.
  Script().Reset();
  Script().Then(Step::Press(mainItem, IDCANCEL));
  HeaderText text(header);
  VARIANT_BOOL ok = VARIANT_TRUE;
  // In the check-out's refresh, the same cancel gives S_OK and a false flag.
  EXPECT_EQ(jsmith->MarkCheckedOut(VARIANT_FALSE, &text.bstr, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  for (const std::wstring& failure : Script().Failures()) ADD_FAILURE() << WideToUtf8(failure);
  ASSERT_EQ(Script().Shown().size(), 1u) << "only the choice";
  EXPECT_EQ(Script().Shown()[0].dialogId, mainpick::IDD_SELECT_ORIGINATING_ITEM);
  EXPECT_TRUE(Codes(jsmith.get()).empty());
}

// A server's text may quote the request it refused, and with it the login: the session block the
// request carried, as it stands or XML-escaped, or the whole request in either form. The login is
// hidden wherever the text goes (the box, 40048 under "Server Error!"; the error kept while errors
// are kept; the trace), for a refused sync of the current header or of a check-out as for any other
// refused request; the rest of the text is told as it came.
TEST_F(CheckOutTest, TheLoginTheServersTextQuotesIsHiddenFromTheBoxTheKeptErrorAndTheTrace) {
  // The session block holds a password with an escaped ampersand, so the escaped forms of the
  // quote escape that ampersand a second time.
  const std::wstring session = L"<Session><User>jsmith</User><Password>hunter2&amp;x</Password></Session>";
  const std::wstring sent = L"<Request>" + session + L"<Method><Name>SyncCadHeader</Name></Method></Request>";
  // Replaces the angle brackets with the given references and every ampersand with &amp;, so a
  // quote can be built in named or numeric escaped form.
  auto escaped = [](const std::wstring& text, const wchar_t* open, const wchar_t* close) {
    std::wstring out;
    for (wchar_t c : text) {
      if (c == L'<') out += open;
      else if (c == L'>') out += close;
      else if (c == L'&') out += L"&amp;";
      else out += c;
    }
    return out;
  };
  struct Quote {
    const char* name;
    std::wstring text;
  };
  // Four forms of the quote: the session block raw or with named references, and the whole request
  // raw or with numeric ones, decimal for < and hexadecimal for >.
  const Quote quotes[] = {
      {"the session block as it stands", session},
      {"the session block escaped", escaped(session, L"&lt;", L"&gt;")},
      {"the request as it stands", sent},
      {"the request escaped with character references", escaped(sent, L"&#60;", L"&#x3E;")},
  };
  struct Member {
    const char* name;
    std::string method;  // the request the server refuses
    std::function<void(CAddin2Xml*, const std::wstring& file, const std::wstring& header)> call;
  };
  // Two refusals of SyncCadHeader, one through the current header and one through a check-out, and
  // one refusal of a different method, DoesObjectExist.
  const Member members[] = {
      {"GetCurrentPdmDocHeader", "SyncCadHeader",
       [](CAddin2Xml* addin, const std::wstring& file, const std::wstring& header) {
         BSTR out = nullptr;
         EXPECT_EQ(addin->GetCurrentPdmDocHeader(_bstr_t(file.c_str()), _bstr_t(header.c_str()), &out), E_FAIL);
         EXPECT_EQ(out, nullptr);
       }},
      {"MarkCheckedOut", "SyncCadHeader",
       [](CAddin2Xml* addin, const std::wstring&, const std::wstring& header) {
         HeaderText text(header);
         VARIANT_BOOL ok = VARIANT_TRUE;
         EXPECT_EQ(addin->MarkCheckedOut(VARIANT_FALSE, &text.bstr, &ok), S_OK);
         EXPECT_EQ(ok, VARIANT_FALSE);
       }},
      {"DoesObjectExist", "DoesObjectExist",
       [](CAddin2Xml* addin, const std::wstring&, const std::wstring&) {
         VARIANT_BOOL exists = VARIANT_TRUE;
         EXPECT_EQ(addin->DoesObjectExist(_bstr_t(L"DOC"), _bstr_t(L"D-Q"), _bstr_t(L""), &exists), E_FAIL);
         EXPECT_EQ(exists, VARIANT_FALSE);
       }},
  };
  int n = 0;
  for (const Member& m : members) {
    for (const Quote& q : quotes) {
      for (bool shown : {true, false}) {
        SCOPED_TRACE(std::string(m.name) + ", " + q.name + (shown ? ", shown" : ", kept"));
        const std::string doc = "D-Q" + std::to_string(++n), file = "q" + std::to_string(n) + ".prt";
        PutDocument(file, doc, "A", "RELEASED");
        // The login carries the test's session block, so the server's quote holds the same block
        // the member sent.
        auto jsmith = LoginAs(L"jsmith", L"SW", shown, server_, session);
        const std::wstring header = CurrentHeader(jsmith.get(), Utf8ToWide(file));
        ASSERT_FALSE(header.empty());
        // Trace lines are captured from here on, so everything the refusal writes to the trace
        // gets checked.
        tracetest::TraceCapture trace;
        // The refusal text is a fixed prefix followed by the quote.
        server_.Fail(m.method, "E-TEST-SESSION", WideToUtf8(L"Refused: " + q.text));
        Script().Reset();
        if (shown) Script().Then(Step::Press(box_, hubrelay::IDC_MSGBOX_BUTTON1));
        m.call(jsmith.get(), Utf8ToWide(file), header);
        server_.ClearScripts();
        for (const std::wstring& failure : Script().Failures()) ADD_FAILURE() << WideToUtf8(failure);
        std::wstring told;
        if (shown) {
          ASSERT_EQ(Script().Shown().size(), 1u) << "one box";
          EXPECT_EQ(Script().Shown()[0].caption, L"Server Error!");
          EXPECT_EQ(Script().Shown()[0].Control(hubrelay::IDC_MSGBOX_NUMBER)->text, L"#40048");
          told = Script().Shown()[0].Control(hubrelay::IDC_MSGBOX_TEXT)->text;
          EXPECT_TRUE(Codes(jsmith.get()).empty());
        } else {
          EXPECT_TRUE(Script().Shown().empty());
          EXPECT_EQ(Codes(jsmith.get()), std::vector<long>{40048});
          told = LastText(jsmith.get());
        }
        // The told text keeps both prefixes, carries a marker where the block stood, and contains
        // the password in no form.
        EXPECT_EQ(told.rfind(L"Server Action Error!\nRefused: ", 0), 0u) << WideToUtf8(told);
        EXPECT_TRUE(Contains(told, L"<!-- session block hidden -->")) << WideToUtf8(told);
        EXPECT_FALSE(Contains(told, L"hunter2")) << WideToUtf8(told);
        const std::vector<std::string> lines = trace.Lines();
        EXPECT_FALSE(lines.empty());
        // Every captured trace line is checked for the password as well.
        for (const std::string& line : lines) EXPECT_FALSE(Contains(line, "hunter2")) << line;
      }
    }
  }
}

// ---- the current header ---------------------------------------------------------------------------

TEST_F(CheckOutTest, TheCurrentHeaderNeedsABareFileNameAndAKnownFile) {
  PutDocument("known.prt", "D-K", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  for (const wchar_t* path : {L"C:\\work\\known.prt", L"work/known.prt"}) {
    SCOPED_TRACE(WideToUtf8(path));
    // A path with a directory part trips an assertion box, which the script answers with OK.
    Script().Then(Step::Answer(Expect::Box(L"Assertion Failed!"), IDOK));
    // An out-parameter: whatever the caller's variable held is not the member's to free.
    wchar_t garbage[] = L"left";
    // The out-parameter starts as a pointer to a stack array; the member must overwrite it with
    // null and must not free it.
    BSTR header = garbage;
    EXPECT_EQ(jsmith->GetCurrentPdmDocHeader(_bstr_t(path), _bstr_t(L""), &header), E_FAIL);
    EXPECT_EQ(header, nullptr);
    EXPECT_TRUE(Script().Failures().empty());
  }
  // A refused sync gives no header and says so.
  server_.Fail("SyncCadHeader", "E-TEST-DOWN", "down");
  // A refused sync gives E_FAIL and a null header.
  BSTR header = nullptr;
  EXPECT_EQ(jsmith->GetCurrentPdmDocHeader(_bstr_t(L"known.prt"), _bstr_t(L""), &header), E_FAIL);
  EXPECT_EQ(header, nullptr);
  // The scripted failure is removed before the next calls.
  server_.ClearScripts();

  // With items and formats asked for.
  Change("Document", "D-K", "A", [](pdmserver::Object& d) { d.attributes["APP_FORMAT_TYPE"] = "Part"; });
  // A format type and a linked item give the configurations member something to return in formats
  // and items.
  PutItem("I-K", "D-K", "A");
  _variant_t items, itemsHeader, formats;
  _bstr_t out;
  ASSERT_EQ(jsmith->GetCurrentPdmDocHeaderWithConfigurations1(_bstr_t(L"known.prt"), _bstr_t(L""), &items.GetVARIANT(),
                                                              &itemsHeader.GetVARIANT(), &formats.GetVARIANT(),
                                                              out.GetAddress()),
            S_OK);
  EXPECT_EQ(ReadHeader(out.str()).docKey, L"D-K");
  // The item key sits in the third column of the first row.
  EXPECT_EQ(header_test::Rows(items).at(0).at(2), L"I-K");
  EXPECT_EQ(header_test::Names(formats), (std::vector<std::wstring>{L"Part"}));

  // Without a place for the linked items neither linked-items output is written.
  _variant_t itemsHeaderKept(L"untouched"), formatsOnly;
  _bstr_t withoutItems;
  // With null in place of the items, the items header keeps its prior BSTR, while the formats are
  // still filled.
  ASSERT_EQ(jsmith->GetCurrentPdmDocHeaderWithConfigurations1(_bstr_t(L"known.prt"), _bstr_t(L""), nullptr,
                                                              &itemsHeaderKept.GetVARIANT(), &formatsOnly.GetVARIANT(),
                                                              withoutItems.GetAddress()),
            S_OK);
  EXPECT_EQ(ReadHeader(withoutItems.str()).docKey, L"D-K");
  ASSERT_EQ(itemsHeaderKept.vt, VT_BSTR);
  EXPECT_EQ(BstrToWstring(itemsHeaderKept.bstrVal), L"untouched");
  EXPECT_EQ(header_test::Names(formatsOnly), (std::vector<std::wstring>{L"Part"}));
}

TEST_F(CheckOutTest, AFileIsReadOnlyUnlessTheUserMayEditIt) {
  PutDocument("released.prt", "D-R", "A", "RELEASED");
  PutDocument("mine.prt", "D-M", "A", "UNDEFINED", "jsmith");
  PutDocument("theirs.prt", "D-T", "A", "UNDEFINED", "mbrown");
  auto jsmith = Login(L"jsmith");
  struct Case {
    const wchar_t* file;
    VARIANT_BOOL readOnly;
  } cases[] = {{L"released.prt", VARIANT_TRUE},
               {L"mine.prt", VARIANT_FALSE},
               {L"theirs.prt", VARIANT_TRUE},
               {L"unknown.prt", VARIANT_FALSE}};
  // A released file is read-only, an undefined one owned by the user is editable, one owned by
  // someone else is read-only, and an unknown file is not read-only.
  for (const Case& c : cases) {
    // The unknown file has no header to fetch, so it is asked about with an empty one.
    const std::wstring header = std::wstring(c.file) == L"unknown.prt" ? L"" : CurrentHeader(jsmith.get(), c.file);
    // 2 shows that the member wrote the flag.
    VARIANT_BOOL readOnly = 2;
    EXPECT_EQ(jsmith->IsFileReadOnly(_bstr_t(c.file), _bstr_t(header.c_str()), &readOnly), S_OK);
    EXPECT_EQ(readOnly, c.readOnly) << WideToUtf8(c.file);
  }
}

// The Office host and other late-bound clients reach the current header, the read-only question and
// the check-out by name: the header as the call's value, the flags and the in-out header by reference.
TEST_F(CheckOutTest, TheCurrentHeaderAndTheCheckOutWorkByName) {
  PutDocument("byname.prt", "D-N", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  // The calls go through IDispatch by member name, as a late-bound client would make them.
  IDispatch* disp = static_cast<IAddin2Xml*>(jsmith.get());

  _variant_t current;
  ASSERT_EQ(DispatchInvoke(disp, L"GetCurrentPdmDocHeader", DISPATCH_METHOD,
                           {_variant_t(L"byname.prt"), _variant_t(L"")}, &current),
            S_OK);
  ASSERT_EQ(current.vt, VT_BSTR);
  EXPECT_EQ(ReadHeader(BstrToWstring(current.bstrVal)).docKey, L"D-N");

  VARIANT_BOOL readOnly = VARIANT_FALSE;
  // The out flags are passed as VT_BYREF|VT_BOOL variants that point at local VARIANT_BOOLs.
  VARIANT readOnlyRef;
  VariantInit(&readOnlyRef);
  readOnlyRef.vt = VT_BYREF | VT_BOOL;
  readOnlyRef.pboolVal = &readOnly;
  ASSERT_EQ(DispatchInvoke(disp, L"IsFileReadOnly", DISPATCH_METHOD,
                           {_variant_t(L"byname.prt"), current, _variant_t(readOnlyRef)}, nullptr),
            S_OK);
  EXPECT_EQ(readOnly, VARIANT_TRUE);

  HeaderText header(BstrToWstring(current.bstrVal));
  VARIANT headerRef;
  VariantInit(&headerRef);
  headerRef.vt = VT_BYREF | VT_BSTR;
  // The in-out header is passed by reference to the HeaderText's BSTR, so the member may free and
  // replace it and the destructor frees the final string.
  headerRef.pbstrVal = &header.bstr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  VARIANT okRef;
  VariantInit(&okRef);
  okRef.vt = VT_BYREF | VT_BOOL;
  okRef.pboolVal = &ok;
  ASSERT_EQ(DispatchInvoke(disp, L"MarkCheckedOut", DISPATCH_METHOD,
                           {_variant_t(false), _variant_t(headerRef), _variant_t(okRef)}, nullptr),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  Header after = ReadHeader(header.Text());
  EXPECT_EQ(after.docStatus, L"UNDEFINED");
  EXPECT_EQ(after.editable, L"1");

  // Asked again with the new header, the file may now be saved.
  readOnly = VARIANT_TRUE;
  // readOnly was set true so that this call must write false; the same by-reference variant still
  // points at it.
  ASSERT_EQ(DispatchInvoke(disp, L"IsFileReadOnly", DISPATCH_METHOD,
                           {_variant_t(L"byname.prt"), _variant_t(header.Text().c_str()), _variant_t(readOnlyRef)},
                           nullptr),
            S_OK);
  EXPECT_EQ(readOnly, VARIANT_FALSE);
  EXPECT_TRUE(Codes(jsmith.get()).empty());
}

TEST_F(CheckOutTest, DesignVariantsAreReadByPosition) {
  PutDocument("frame.prt", "D-F", "A", "RELEASED");
  {
    std::lock_guard lock(server_.StoreMutex());
    // The store is changed directly while holding its mutex: three variant items, each linked back
    // to the document through variantOf.
    for (const char* key : {"V-1", "V-2", "V-3"})
      server_.GetStore().Put({"Item", key, "A", std::string("Variant ") + key, "RELEASED", "", "", "",
                              {{"variantOf", "D-F"}, {"variantOfRevision", "A"}}});
  }
  auto jsmith = Login(L"jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"frame.prt");
  _variant_t names, variants;
  ASSERT_EQ(jsmith->GetDesignVariantItems(_bstr_t(L"frame.prt"), _bstr_t(header.c_str()), &names.GetVARIANT(),
                                          &variants.GetVARIANT()),
            S_OK);
  EXPECT_EQ(header_test::Names(names),
            (std::vector<std::wstring>{L"ITEM.ITEM_KEY", L"ITEM.REVISION", L"ITEM.ITEM_NAME", L"ITEM.STATUS"}));
  auto rows = header_test::Rows(variants);
  ASSERT_EQ(rows.size(), 3u);
  // The rows keep the stored order: the second row is V-2, with its four cells in the order of the
  // names.
  EXPECT_EQ(rows[1], (std::vector<std::wstring>{L"V-2", L"A", L"Variant V-2", L"RELEASED"}));

  // Without variants both outputs stay as given.
  PutDocument("plain.prt", "D-Q", "A", "RELEASED");
  _variant_t none1, none2;
  ASSERT_EQ(jsmith->GetDesignVariantItems(_bstr_t(L"plain.prt"), _bstr_t(CurrentHeader(jsmith.get(), L"plain.prt").c_str()),
                                          &none1.GetVARIANT(), &none2.GetVARIANT()),
            S_OK);
  // Without variants, both outputs stay VT_EMPTY, as the fresh variants were.
  EXPECT_EQ(none1.vt, VT_EMPTY);
  EXPECT_EQ(none2.vt, VT_EMPTY);
}

// ---- ownership ---------------------------------------------------------------------------------------

TEST_F(CheckOutTest, TheOwnerIsChangedGivenUpAndRefusedAsTheServerSays) {
  PutDocument("own.prt", "D-O", "A", "UNDEFINED");
  PutDocument("rel.prt", "D-R", "A", "RELEASED");
  PutDocument("other.prt", "D-X", "A", "UNDEFINED", "mbrown");
  auto jsmith = Login(L"jsmith");
  struct Case {
    const char* what;
    const wchar_t* file;
    const wchar_t* owner;  // null: ReleaseOwnership
    HRESULT hr;
    VARIANT_BOOL ok;
    const wchar_t* editable;
    const char* stored;
  } cases[] = {
      {"an undefined document taken by the user", L"own.prt", L"jsmith", S_OK, VARIANT_TRUE, L"1", "jsmith"},
      {"given to another user", L"own.prt", L"mbrown", S_OK, VARIANT_TRUE, L"0", "mbrown"},
      {"a released document is owned, not editable", L"rel.prt", L"jsmith", S_OK, VARIANT_TRUE, L"0", "jsmith"},
      {"ownership given up", L"rel.prt", nullptr, S_OK, VARIANT_TRUE, L"0", ""},
      {"another user's document is refused", L"other.prt", L"jsmith", E_FAIL, VARIANT_FALSE, nullptr, "mbrown"},
  };
  // The cases run in order on shared documents: the first two change the owner of own.prt in turn,
  // and the next two take rel.prt and then give it up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring header = CurrentHeader(jsmith.get(), c.file);
    _bstr_t changed;
    // 2 is a sentinel that the member must overwrite.
    VARIANT_BOOL ok = 2;
    // A null owner selects ReleaseOwnership instead of ChangeOwner.
    HRESULT hr = c.owner ? jsmith->ChangeOwner(_bstr_t(c.file), _bstr_t(header.c_str()), _bstr_t(c.owner),
                                               changed.GetAddress(), &ok)
                         : jsmith->ReleaseOwnership(_bstr_t(c.file), _bstr_t(header.c_str()), changed.GetAddress(), &ok);
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(ok, c.ok);
    // Only successful cases return a header to read; in these cases editable is 1 only for an
    // undefined document taken by the logged-in user.
    if (c.editable) {
      Header h = ReadHeader(std::wstring(changed.str()));
      EXPECT_EQ(h.editable, c.editable);
      EXPECT_EQ(h.author, c.owner ? c.owner : L"");
    }
    const std::wstring file = c.file;
    // Ownership is read on dataset 1 of the case's document.
    EXPECT_EQ(Owner(file == L"own.prt" ? "D-O" : file == L"rel.prt" ? "D-R" : "D-X", "1"), c.stored);
  }
  // Only the refused case records a message.
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40048}));
  // With an owner given, the list form is never created.
  EXPECT_EQ(Standin(outside::kListFormProgId).CreatedCount(), 0) << "an owner given needs no list";
}

// The list form's selection may start at any index, up to the largest: the new owner is the first
// row's second cell, whatever the lower bounds.
TEST_F(CheckOutTest, APickedOwnerTableWithAnyBoundsIsReadFromItsFirstRow) {
  // Row and column lower bounds come in pairs; each pair builds a one-row table whose second cell
  // names the new owner.
  const std::vector<LONG> rowBounds = testarrays::LowerBoundsFor(1);
  const std::vector<LONG> columnBounds = testarrays::LowerBoundsFor(2);
  auto jsmith = Login(L"jsmith");
  outside::StandinClass& form = Standin(outside::kListFormProgId);
  for (std::size_t i = 0; i < rowBounds.size(); ++i) {
    SCOPED_TRACE(std::to_string(rowBounds[i]) + ", " + std::to_string(columnBounds[i]));
    const std::string key = "D-P" + std::to_string(i), file = "pick" + std::to_string(i) + ".prt";
    PutDocument(file, key, "A", "UNDEFINED");
    const std::wstring header = CurrentHeader(jsmith.get(), Utf8ToWide(file));
    form.SetResult(L"ArrSelected", testarrays::MakeTable(rowBounds[i], columnBounds[i], {{L"row", L"mbrown"}},
                                                         VT_VARIANT));
    _bstr_t changed;
    VARIANT_BOOL ok = VARIANT_FALSE;
    // An empty owner makes ChangeOwner ask the list form and read the form's selection.
    EXPECT_EQ(jsmith->ChangeOwner(_bstr_t(Utf8ToWide(file).c_str()), _bstr_t(header.c_str()), _bstr_t(L""),
                                  changed.GetAddress(), &ok),
              S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(Owner(key, "1"), "mbrown");
  }
}

TEST_F(CheckOutTest, TheUserPicksTheNewOwnerInTheListForm) {
  PutDocument("pick.prt", "D-P", "A", "UNDEFINED");
  auto jsmith = Login(L"jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"pick.prt");
  outside::StandinClass& form = Standin(outside::kListFormProgId);
  form.SetResult(L"ArrSelected", outside::MakeTable({{L"row", L"mbrown"}}));
  _bstr_t changed;
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(jsmith->ChangeOwner(_bstr_t(L"pick.prt"), _bstr_t(header.c_str()), _bstr_t(L""), changed.GetAddress(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Owner("D-P", "1"), "mbrown");
  // The form is initialised, captioned and shown before its selection is read.
  EXPECT_EQ(form.CallNames(), (std::vector<std::wstring>{L"Init", L"Caption", L"Show", L"ArrSelected"}));
  auto show = form.CallsOf(L"Show").at(0);
  // Show receives the request text for the form to post: GetAuthorizedUsers with the project id
  // and the session block.
  const std::wstring request = BstrToWstring(show.args[0].bstrVal);
  EXPECT_TRUE(Contains(request, L"<Name>GetAuthorizedUsers</Name>")) << WideToUtf8(request);
  EXPECT_TRUE(Contains(request, L"value=\"P1\"")) << "the project id";
  EXPECT_TRUE(Contains(request, L"<User>jsmith</User>")) << "the session block";
  EXPECT_EQ(BstrToWstring(show.args[1].bstrVal), L"USERS");
  EXPECT_EQ(BstrToWstring(show.args[2].bstrVal), L"USERS.USER_NAME,USERS.FULL_NAME");
  EXPECT_EQ(BstrToWstring(form.CallsOf(L"Caption").at(0).args[0].bstrVal), L"Select User");
  // The server received no GetAuthorizedUsers, so the member did not post it.
  EXPECT_TRUE(BodiesOf(server_, "GetAuthorizedUsers").empty()) << "the list form posts it, not the hub";

  // A cancelled list changes nothing; the form made once is used again.
  form.SetResult(L"Show", outside::Flag(false));
  server_.ClearRequests();
  EXPECT_EQ(jsmith->ChangeOwner(_bstr_t(L"pick.prt"), _bstr_t(header.c_str()), _bstr_t(L""), changed.GetAddress(), &ok),
            S_OK);
  // The cancelled list leaves the flag false.
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_TRUE(MethodsPosted().empty());
  EXPECT_EQ(form.CreatedCount(), 1);
}

TEST_F(CheckOutTest, WorkspacesOpenInTheClientApplication) {
  PutDocument("ws.prt", "D-W", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  outside::StandinClass& workspaces = Standin(L"vix.WorkspaceMgr");
  const std::wstring header = CurrentHeader(jsmith.get(), L"ws.prt");
  // The client program has no session here; without the preference that asks for one the
  // workspace opens all the same.
  ASSERT_FALSE(outside::ConnectStateIsConnected(L"QK"));
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(jsmith->OpenWorkspace(_bstr_t(L"ws.prt"), _bstr_t(header.c_str()), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(workspaces.CallsOf(L"AddWorkspace").size(), 1u);
  // A released document opens with both the work-in-progress flag and the item flag false.
  EXPECT_EQ(BstrToWstring(workspaces.CallsOf(L"AddWorkspace")[0].args[0].bstrVal),
            IVixApplication::StructureWorkspaceText(L"D-W", L"A", false, false));

  // An undefined document opens in the work-in-progress mode.
  PutDocument("wip.prt", "D-WIP", "A", "UNDEFINED", "jsmith");
  workspaces.ClearCalls();
  EXPECT_EQ(jsmith->OpenWorkspace(_bstr_t(L"wip.prt"), _bstr_t(CurrentHeader(jsmith.get(), L"wip.prt").c_str()), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(workspaces.CallsOf(L"AddWorkspace").size(), 1u);
  // An undefined document opens with the work-in-progress flag set.
  EXPECT_EQ(BstrToWstring(workspaces.CallsOf(L"AddWorkspace")[0].args[0].bstrVal),
            IVixApplication::StructureWorkspaceText(L"D-WIP", L"A", true, false));

  // A file the server does not know.
  EXPECT_EQ(jsmith->OpenWorkspace(_bstr_t(L"nowhere.prt"), _bstr_t(L""), &ok), S_OK);
  // A file the server does not know records 40045 and leaves the flag false, while the call still
  // succeeds.
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40045}));

  struct Case {
    const wchar_t *type, *status;
    bool workInProgress, item;
  } cases[] = {{L"ITEM", L"UNDEFINED", true, true},
               {L"item", L"undefined", false, false},
               {L"DOC", L"RELEASED", false, false}};
  // Type and status are compared exactly: the lower-case item and undefined set neither flag, and
  // the DOC case sets neither either.
  for (const Case& c : cases) {
    workspaces.ClearCalls();
    EXPECT_EQ(jsmith->OpenWorkspaceForObject(_bstr_t(c.type), _bstr_t(L"K-1"), _bstr_t(L"B"), _bstr_t(c.status), &ok),
              S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    ASSERT_EQ(workspaces.CallsOf(L"AddWorkspace").size(), 1u);
    EXPECT_EQ(BstrToWstring(workspaces.CallsOf(L"AddWorkspace")[0].args[0].bstrVal),
              IVixApplication::StructureWorkspaceText(L"K-1", L"B", c.workInProgress, c.item))
        << WideToUtf8(c.type) << " " << WideToUtf8(c.status);
  }

  // The preference that asks for the client's own session.
  UseServerPreferences("<P><OPEN_WORKSPACE_VIX_CONNECTED>YES</OPEN_WORKSPACE_VIX_CONNECTED></P>");
  // A new login is made after the preference is set; with it the workspace needs the client's
  // session, and without one the call records 40046.
  auto connectedOnly = Login(L"jsmith");
  EXPECT_EQ(connectedOnly->OpenWorkspace(_bstr_t(L"ws.prt"), _bstr_t(header.c_str()), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Codes(connectedOnly.get()), (std::vector<long>{40046}));
}

// A workspace the client application refuses: the failure is logged and told by the success flag,
// the call itself succeeds (the Office host reads "Failed" from it).
TEST_F(CheckOutTest, AWorkspaceTheClientRefusesFailsTheFlagNotTheCall) {
  PutDocument("refused.prt", "D-RW", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"refused.prt");
  Standin(L"vix.WorkspaceMgr").Fail(L"AddWorkspace", E_ACCESSDENIED);
  struct Case {
    const char* member;
    std::function<HRESULT(VARIANT_BOOL*)> call;
  } cases[] = {
      {"OpenWorkspace",
       [&](VARIANT_BOOL* ok) { return jsmith->OpenWorkspace(_bstr_t(L"refused.prt"), _bstr_t(header.c_str()), ok); }},
      {"OpenWorkspaceForObject",
       [&](VARIANT_BOOL* ok) {
         return jsmith->OpenWorkspaceForObject(_bstr_t(L"ITEM"), _bstr_t(L"K-1"), _bstr_t(L"A"), _bstr_t(L"UNDEFINED"),
                                               ok);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    VARIANT_BOOL ok = VARIANT_TRUE;
    // Both members return S_OK with a false flag.
    EXPECT_EQ(c.call(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
  }
  // Both calls reached the client application before failing.
  EXPECT_EQ(Standin(L"vix.WorkspaceMgr").CallsOf(L"AddWorkspace").size(), 2u) << "both reached the client";
  EXPECT_TRUE(Codes(jsmith.get()).empty()) << "no message of the hub's own";
}

}  // namespace check_out_test
}  // namespace
