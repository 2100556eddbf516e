// The selective check-out against the stateful PDM test server over real HTTP: the candidates
// offered to the client's list, the request built from the user's choice, the files handed back,
// the tree of a three-level assembly from the server's check-out report, and the refusals.
#include <gtest/gtest.h>

#include <functional>

#include "Dialogs/Mainpick/SelectMainItem.h"
#include "Hubrelay/testsupport/CheckOutTestSupport.h"
#include "Shared/DispatchDriver.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"

namespace {
namespace selective_check_out_test {

using namespace checkout_test;
using outside::Standin;
using Candidate = std::vector<std::wstring>;

// Runs the selective members against the PDM test server. List() is the scripted object behind the
// list's ProgId, and the tests read its calls and set its answers.
class SelectiveCheckOutTest : public CheckOutTest {
 protected:
  outside::StandinClass& List() { return Standin(outside::kSelectiveCheckOutProgId); }
  // Each pair becomes one column of the selection: first the candidate's position, then the
  // choice, where 1 means major.
  void Choose(const std::vector<std::pair<long, long>>& choices) { List().SetResult(L"selectedRows", Selection(choices)); }
  // The candidates handed to the list last, one per column of its table.
  std::vector<Candidate> Offered() {
    // Only the last arrObjects call counts; a run that never handed a table to the list gives no
    // candidates.
    auto calls = List().CallsOf(L"arrObjects");
    if (calls.empty()) return {};
    std::vector<std::vector<std::wstring>> rows = outside::ReadTable(calls.back().args.at(0));
    // The table comes as rows, seven per candidate, so it is transposed here. Example: a table of
    // 7 rows and 4 columns gives 4 candidates of 7 fields.
    std::vector<Candidate> out(rows.empty() ? 0 : rows[0].size());
    for (const auto& row : rows)
      for (std::size_t c = 0; c < row.size(); ++c) out[c].push_back(row[c]);
    return out;
  }
  // Keeps the bodies whose first method has the given name. A request with a major and a minor
  // Method is still one body.
  std::vector<std::string> Bodies(const std::string& method) const {
    std::vector<std::string> out;
    for (const pdmserver::ReceivedRequest& r : server_.Requests())
      if (!r.methodNames.empty() && r.methodNames[0] == method) out.push_back(r.body);
    return out;
  }

  struct Outputs {
    _variant_t names, headers, items, itemsHeader, formats;
    // 2 is neither VARIANT_TRUE nor VARIANT_FALSE, so a flag the member never wrote shows up in
    // the checks. hr starts as E_UNEXPECTED for the same reason.
    VARIANT_BOOL ok = 2;
    HRESULT hr = E_UNEXPECTED;
  };
  // Calls SelectiveCheckOut1 with every output, including the one for additional attributes.
  Outputs Run(CAddin2Xml* addin, const std::vector<std::wstring>& files, const std::vector<std::wstring>& headers) {
    Outputs out;
    out.hr = addin->SelectiveCheckOut1(checkout_test::List(files), checkout_test::List(headers),
                                       &out.names.GetVARIANT(), &out.headers.GetVARIANT(), &out.items.GetVARIANT(),
                                       &out.itemsHeader.GetVARIANT(), &out.formats.GetVARIANT(), &out.ok);
    return out;
  }
  // Calls SelectiveCheckOutTree1 under one header, with every output given.
  Outputs RunTree(CAddin2Xml* addin, VARIANT_BOOL major, const std::wstring& header) {
    Outputs out;
    out.hr = addin->SelectiveCheckOutTree1(major, _bstr_t(header.c_str()), &out.names.GetVARIANT(),
                                           &out.headers.GetVARIANT(), &out.items.GetVARIANT(),
                                           &out.itemsHeader.GetVARIANT(), &out.formats.GetVARIANT(), &out.ok);
    return out;
  }
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One file with a released document and two items gives position 0 FILE, 1 DOC, 2 ITEM I-1 and 3
// ITEM I-2.
TEST_F(SelectiveCheckOutTest, AFileOffersItsDocumentAndItemsAndTheChoiceIsCheckedOut) {
  PutDocument("gear.prt", "D-1", "A", "RELEASED");
  PutItem("I-1", "D-1", "A");
  PutItem("I-2", "D-1", "A");
  Change("Item", "I-2", "A", [](pdmserver::Object& i) { i.attributes["ORIGINATING_ITEM"] = "No"; });
  // The format type is what comes back in the additional-attributes output.
  Change("Document", "D-1", "A", [](pdmserver::Object& d) { d.attributes["APP_FORMAT_TYPE"] = "Part"; });
  auto jsmith = Login(L"jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"gear.prt");
  Choose({{1, 1}, {3, 0}});  // the document major, the second item minor

  // SelectiveCheckOut1 gives linked items a place, so the ITEM candidates are offered.
  Outputs out = Run(jsmith.get(), {L"gear.prt"}, {header});
  EXPECT_EQ(out.hr, S_OK);
  EXPECT_EQ(out.ok, VARIANT_TRUE);
  EXPECT_EQ(Offered(), (std::vector<Candidate>{
                           {L"FILE", L"gear.prt", L"", L"", L"", L"", L"FALSE"},
                           {L"DOC", L"D-1", L"A", L"gear.prt", L"RELEASED", L"", L"FALSE"},
                           {L"ITEM", L"I-1", L"A", L"Item I-1", L"RELEASED", L"I-1-1", L"FALSE"},
                           {L"ITEM", L"I-2", L"A", L"Item I-2", L"RELEASED", L"I-2-1", L"FALSE"},
                       }));

  // One request, two methods: the major records, then the minor ones, each locking.
  const std::string request = Bodies("SelectiveCheckOut").at(0);
  // The request is split at the second Method. The major Method comes first because the member
  // creates it before the minor one.
  std::size_t first = request.find("<Method>"), second = request.find("<Method>", first + 1);
  ASSERT_NE(second, std::string::npos) << request;
  const std::string major = request.substr(first, second - first), minor = request.substr(second);
  EXPECT_TRUE(Contains(major, "KEY=\"D-1\" REVISION=\"A\" OBJECT_TYPE=\"Document\"")) << major;
  EXPECT_TRUE(Contains(major, "id=\"LOCK\" value=\"True\"")) << major;
  EXPECT_TRUE(Contains(major, "id=\"MAJOR\" value=\"TRUE\"")) << major;
  EXPECT_TRUE(Contains(minor, "KEY=\"I-2\" REVISION=\"A\" OBJECT_TYPE=\"Item\"")) << minor;
  EXPECT_TRUE(Contains(minor, "id=\"MAJOR\" value=\"FALSE\"")) << minor;
  EXPECT_FALSE(Contains(request, "gear.prt\" REVISION")) << "the FILE candidate gives no record";

  // The major choice gives the document revision B and the minor item gets A.1, while the unchosen
  // item gains no revision.
  EXPECT_EQ(Status("D-1", "B"), "UNDEFINED");
  EXPECT_EQ(Owner("D-1", "2"), "jsmith") << "locked by the check-out itself";
  EXPECT_EQ(Stored("Item", "I-2", "A.1")->lockedBy, "jsmith");
  EXPECT_FALSE(Stored("Item", "I-1", "A.1").has_value());

  // Only gear.prt comes back, its header now at revision B and editable.
  EXPECT_EQ(Items(out.names), (std::vector<std::wstring>{L"gear.prt"}));
  Header h = ReadHeader(Items(out.headers).at(0));
  EXPECT_EQ(h.docRevision, L"B");
  EXPECT_EQ(h.editable, L"1");
  EXPECT_EQ(Items(out.formats), (std::vector<std::wstring>{L"Part"}));
  EXPECT_EQ(Items(out.itemsHeader).size(), 7u);
  EXPECT_EQ(out.items.vt, VT_ARRAY | VT_VARIANT);
}

// Two files give position 0 FILE a, 1 DOC a, 2 FILE b and 3 DOC b.
TEST_F(SelectiveCheckOutTest, FilesComeBackOnceInTheOrderOfTheChoice) {
  PutDocument("a.prt", "D-A", "A", "RELEASED");
  PutDocument("b.prt", "D-B", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  const std::vector<std::wstring> files = {L"a.prt", L"b.prt"};
  const std::vector<std::wstring> headers = {CurrentHeader(jsmith.get(), L"a.prt"), CurrentHeader(jsmith.get(), L"b.prt")};

  // The documents of b, then a; then the FILE candidates of both again.
  Choose({{3, 0}, {1, 0}, {0, 0}, {2, 0}});
  // Both files are first met through positions 3 and 1, so b comes back before a and the later
  // FILE choices add nothing. Every choice was minor, so a is at A.1.
  Outputs out = Run(jsmith.get(), files, headers);
  EXPECT_EQ(out.ok, VARIANT_TRUE);
  EXPECT_EQ(Items(out.names), (std::vector<std::wstring>{L"b.prt", L"a.prt"}));
  EXPECT_EQ(ReadHeader(Items(out.headers).at(0)).docKey, L"D-B");
  EXPECT_EQ(ReadHeader(Items(out.headers).at(1)).docRevision, L"A.1");

  // Only a FILE chosen: an empty list of records, and the file synchronised all the same.
  Choose({{0, 0}});
  // The header is read again because a was checked out above. Its FILE choice makes a request with
  // no records, yet a is still resynchronised and returned.
  const std::wstring current = CurrentHeader(jsmith.get(), L"a.prt");
  server_.ClearRequests();
  out = Run(jsmith.get(), {L"a.prt"}, {current});
  EXPECT_EQ(out.ok, VARIANT_TRUE);
  EXPECT_FALSE(Contains(Bodies("SelectiveCheckOut").at(0), "<Record ")) << Bodies("SelectiveCheckOut").at(0);
  EXPECT_EQ(Items(out.names), (std::vector<std::wstring>{L"a.prt"}));
  // Two revisions, A and the A.1 of the first run, show that the second run checked nothing out.
  EXPECT_EQ(Revisions("Document", "D-A"), 2u) << "nothing more was checked out";
}

// Without a place for the linked items no item is offered and none is returned; the older member
// answers as the newer one does (it has no additional attributes to fill).
TEST_F(SelectiveCheckOutTest, WithoutAPlaceForLinkedItemsNoItemIsOfferedByEitherMember) {
  PutDocument("gear.prt", "D-1", "A", "RELEASED");
  PutItem("I-1", "D-1", "A");
  PutItem("I-2", "D-1", "A");
  Change("Item", "I-2", "A", [](pdmserver::Object& i) { i.attributes["ORIGINATING_ITEM"] = "No"; });
  PutDocument("nut.prt", "D-2", "A", "RELEASED");
  PutItem("I-3", "D-2", "A");
  auto jsmith = Login(L"jsmith");
  // Each case runs the older or the newer member with a null linked-items output, and either
  // cancels the list or chooses the document (position 1) as major.
  struct Case {
    const char* member;
    std::wstring file;
    bool older;
    bool cancel;
  } cases[] = {
      {"SelectiveCheckOut, cancelled", L"gear.prt", true, true},
      {"SelectiveCheckOut1, cancelled", L"gear.prt", false, true},
      {"SelectiveCheckOut", L"gear.prt", true, false},
      {"SelectiveCheckOut1", L"nut.prt", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    outside::ResetStandins();
    // Show answering false is a cancel: the candidates were already offered, but nothing is read
    // or posted.
    if (c.cancel) List().SetResult(L"Show", outside::Flag(false));
    else Choose({{1, 1}});  // the document, major
    const std::wstring header = CurrentHeader(jsmith.get(), c.file);
    _variant_t names, headers, itemsHeader, formats;
    VARIANT_BOOL ok = 2;
    const HRESULT hr =
        c.older ? jsmith->SelectiveCheckOut(checkout_test::List({c.file}), checkout_test::List({header}),
                                            &names.GetVARIANT(), &headers.GetVARIANT(), nullptr,
                                            &itemsHeader.GetVARIANT(), &ok)
                : jsmith->SelectiveCheckOut1(checkout_test::List({c.file}), checkout_test::List({header}),
                                             &names.GetVARIANT(), &headers.GetVARIANT(), nullptr,
                                             &itemsHeader.GetVARIANT(), &formats.GetVARIANT(), &ok);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(ok, c.cancel ? VARIANT_FALSE : VARIANT_TRUE);
    std::vector<std::wstring> types;
    for (const Candidate& candidate : Offered()) types.push_back(candidate.at(0));
    // Without a place for linked items the records load none, so FILE and DOC are the only
    // candidates.
    EXPECT_EQ(types, (std::vector<std::wstring>{L"FILE", L"DOC"})) << "no ITEM candidates";
    if (c.cancel) {
      EXPECT_EQ(names.vt, VT_EMPTY);
      continue;
    }
    EXPECT_EQ(Items(names), std::vector<std::wstring>{c.file});
    EXPECT_EQ(ReadHeader(Items(headers).at(0)).docRevision, L"B");
    // Only the newer member has an additional-attributes output to check.
    if (!c.older) {
      EXPECT_EQ(Items(formats).size(), 1u);
    }
  }
  // No item was ever chosen, so each keeps its single revision.
  EXPECT_EQ(Revisions("Item", "I-1"), 1u);
  EXPECT_EQ(Revisions("Item", "I-3"), 1u);
}

// The caller's lists and the list's selection may start at any index, up to the largest: the files
// are read from their first elements and the choice by its cells, whatever the lower bounds.
TEST_F(SelectiveCheckOutTest, ListsAndASelectionWithAnyBoundsAreReadByTheirElements) {
  // The three bound lists are indexed by case number, giving each case its own lower bounds for
  // the input lists, the selection's columns and its rows.
  const std::vector<LONG> listBounds = testarrays::LowerBoundsFor(2);
  const std::vector<LONG> columnBounds = testarrays::LowerBoundsFor(2);
  const std::vector<LONG> rowBounds = testarrays::LowerBoundsFor(2);
  std::vector<std::wstring> keys;
  // Each case works on its own pair of files, so earlier check-outs do not change what the next
  // case offers.
  for (std::size_t i = 0; i < listBounds.size(); ++i) {
    const std::string n = std::to_string(i);
    PutDocument("a" + n + ".prt", "D-A" + n, "A", "RELEASED");
    PutDocument("b" + n + ".prt", "D-B" + n, "A", "RELEASED");
  }
  auto jsmith = Login(L"jsmith");
  for (std::size_t i = 0; i < listBounds.size(); ++i) {
    SCOPED_TRACE(std::to_string(listBounds[i]) + ", " + std::to_string(columnBounds[i]));
    const std::wstring n = std::to_wstring(i);
    const std::vector<std::wstring> files = {L"a" + n + L".prt", L"b" + n + L".prt"};
    const std::vector<std::wstring> headers = {CurrentHeader(jsmith.get(), files[0]),
                                               CurrentHeader(jsmith.get(), files[1])};
    // The document of b major, then that of a minor: columns are candidates, row 0 the position.
    List().SetResult(L"selectedRows",
                     testarrays::MakeTable(rowBounds[i], columnBounds[i], {{L"3", L"1"}, {L"1", L"0"}}, VT_VARIANT));
    // The selection cells are strings that the reader converts to numbers, so the first column
    // picks b's DOC as major and the second picks a's DOC as minor.
    Outputs out;
    out.hr = jsmith->SelectiveCheckOut1(testarrays::MakeList(listBounds[i], files),
                                        testarrays::MakeList(listBounds[i], headers), &out.names.GetVARIANT(),
                                        &out.headers.GetVARIANT(), &out.items.GetVARIANT(),
                                        &out.itemsHeader.GetVARIANT(), &out.formats.GetVARIANT(), &out.ok);
    EXPECT_EQ(out.hr, S_OK);
    ASSERT_EQ(out.ok, VARIANT_TRUE);
    // b is met first, so it leads the outputs at revision B, while a, chosen minor, is at A.1.
    EXPECT_EQ(Items(out.names), (std::vector<std::wstring>{files[1], files[0]}));
    EXPECT_EQ(ReadHeader(Items(out.headers).at(0)).docKey, L"D-B" + n);
    EXPECT_EQ(ReadHeader(Items(out.headers).at(0)).docRevision, L"B") << "major";
    EXPECT_EQ(ReadHeader(Items(out.headers).at(1)).docRevision, L"A.1") << "minor";
  }
}

// Every case must end with S_OK, a false flag, no headers out and D-A unchanged. posted says
// whether a request reached the server, and choiceRead whether the list's selection was asked for.
TEST_F(SelectiveCheckOutTest, NothingIsCheckedOutWhenTheChoiceOrTheServerSaysNo) {
  PutDocument("a.prt", "D-A", "A", "RELEASED");
  // b.prt's document denies jsmith, so the server refuses any request that names it.
  PutDocument("b.prt", "D-B", "A", "RELEASED", "", {{"deniedUsers", "mbrown, jsmith"}});
  auto jsmith = Login(L"jsmith");
  const std::wstring a = CurrentHeader(jsmith.get(), L"a.prt"), b = CurrentHeader(jsmith.get(), L"b.prt");
  struct Case {
    const char* what;
    std::function<void()> script;
    std::vector<std::wstring> files, headers;
    bool posted;
    bool choiceRead;
  } cases[] = {
      {"the list is cancelled", [&] { List().SetResult(L"Show", outside::Flag(false)); }, {L"a.prt"}, {a}, false, false},
      {"the list has no Show",
       [&] {
         // A list without Show fails through the dispatch driver, whose error box the script
         // answers.
         List().Hide(L"Show");
         Script().Then(ui::Step::Answer(
             ui::Expect::Box(kDispatchDriverErrorCaption, std::wstring(kFailedToFindMethod) + L"Show"), IDOK));
       },
       {L"a.prt"}, {a}, false, false},
      {"a row that was not offered", [&] { Choose({{0, 0}, {7, 1}}); }, {L"a.prt"}, {a}, false, true},
      {"the server refuses one document of two", [&] { Choose({{1, 0}, {3, 0}}); }, {L"a.prt", L"b.prt"}, {a, b}, true, true},
      {"no file offers anything", [] {}, {L"unknown.prt"}, {L""}, false, false},
      {"an empty name", [] {}, {L"a.prt", L""}, {a, L""}, false, false},
  };
  // Position 7 is beyond a.prt's two candidates, so that choice is rejected whole although
  // position 0 was valid. The refused pair of minor documents is one request, refused whole.
  // unknown.prt offers nothing, and an empty name stops the call, both before the list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    outside::ResetStandins();
    c.script();
    server_.ClearRequests();
    Outputs out = Run(jsmith.get(), c.files, c.headers);
    EXPECT_EQ(out.hr, S_OK);
    EXPECT_EQ(out.ok, VARIANT_FALSE);
    EXPECT_EQ(out.names.vt, VT_EMPTY);
    EXPECT_EQ(out.headers.vt, VT_EMPTY);
    EXPECT_EQ(Bodies("SelectiveCheckOut").size(), c.posted ? 1u : 0u);
    EXPECT_EQ(Revisions("Document", "D-A"), 1u) << "nothing was checked out";
    // The selection is read only after a successful Show, so it stays unread for a cancel and for
    // a missing Show.
    EXPECT_EQ(List().CallsOf(L"selectedRows").empty(), !c.choiceRead);
    EXPECT_EQ(Script().PendingSteps(), 0u);
  }

  // Lists of different lengths fail the assertion.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Assertion Failed!"), IDOK));
  // Two names against one header fail the count assertion, whose box the script answers, and the
  // call ends in E_FAIL with the flag false.
  Outputs out = Run(jsmith.get(), {L"a.prt", L"b.prt"}, {a});
  EXPECT_EQ(out.hr, E_FAIL);
  EXPECT_EQ(out.ok, VARIANT_FALSE);
  // An empty input.
  VARIANT_BOOL ok = VARIANT_TRUE;
  // An empty first list is refused at once with S_OK and false, and null outputs are accepted.
  _variant_t none;
  EXPECT_EQ(jsmith->SelectiveCheckOut(none, checkout_test::List({a}), nullptr, nullptr, nullptr, nullptr, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
}

// The client's list cannot be made, or its Show fails: nothing is sent and the status is the
// result; a list that could not be made leaves the flag as it was set (true), a failed Show clears it.
TEST_F(SelectiveCheckOutTest, AListThatCannotBeMadeOrShownGivesItsStatus) {
  PutDocument("a.prt", "D-A", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  const std::wstring a = CurrentHeader(jsmith.get(), L"a.prt");
  server_.ClearRequests();
  {
    // Without the list's class nothing can be created. The failure is returned, and the flag keeps
    // the true set at the start.
    standins_.reset();  // no client components on this machine
    Outputs out = Run(jsmith.get(), {L"a.prt"}, {a});
    standins_.emplace();
    EXPECT_TRUE(FAILED(out.hr)) << std::hex << out.hr;
    EXPECT_EQ(out.ok, VARIANT_TRUE);
    EXPECT_EQ(out.names.vt, VT_EMPTY);
  }
  {
    // A failing Show returns its HRESULT and clears the flag.
    List().Fail(L"Show", E_ACCESSDENIED);
    Outputs out = Run(jsmith.get(), {L"a.prt"}, {a});
    EXPECT_TRUE(FAILED(out.hr)) << std::hex << out.hr;
    EXPECT_EQ(out.ok, VARIANT_FALSE);
    EXPECT_EQ(out.names.vt, VT_EMPTY);
  }
  // Each run posted only the sync of a.prt made while gathering candidates.
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"SyncCadHeader", "SyncCadHeader"})) << "only the headers' syncs";
}

// The report lists top.asm, sub.asm and part.prt. Each file's candidates come in report order, and
// the WHY rows of sub.asm and part.prt carry top.asm and sub.asm as their second fields.
TEST_F(SelectiveCheckOutTest, TheTreeOfAThreeLevelAssemblyIsCheckedOutFromTheServersReport) {
  PutAssembly();
  auto jsmith = Login(L"jsmith");
  const std::wstring top = CurrentHeader(jsmith.get(), L"top.asm");
  server_.ClearRequests();

  // Every object offered is taken as offered (the list's own answer).
  Outputs out = RunTree(jsmith.get(), VARIANT_TRUE, top);
  EXPECT_EQ(out.hr, S_OK);
  EXPECT_EQ(out.ok, VARIANT_TRUE);
  EXPECT_TRUE(Contains(Bodies("FILE_CheckOutReport").at(0), "value=\"06/15/2026\"")) << "today's date";
  // Every candidate but WHY carries TRUE, taken from bMajorChange.
  EXPECT_EQ(Offered(), (std::vector<Candidate>{
                           {L"FILE", L"top.asm", L"", L"", L"", L"", L"TRUE"},
                           {L"DOC", L"D-TOP", L"A", L"top.asm", L"RELEASED", L"", L"TRUE"},
                           {L"FILE", L"sub.asm", L"", L"", L"", L"", L"TRUE"},
                           {L"DOC", L"D-SUB", L"A", L"sub.asm", L"RELEASED", L"", L"TRUE"},
                           {L"WHY", L"DOC_TREE", L"top.asm", L"", L"", L"", L""},
                           {L"FILE", L"part.prt", L"", L"", L"", L"", L"TRUE"},
                           {L"DOC", L"D-PART", L"A", L"part.prt", L"RELEASED", L"", L"TRUE"},
                           {L"ITEM", L"I-PART", L"A", L"Item I-PART", L"RELEASED", L"I-PART-1", L"TRUE"},
                           {L"WHY", L"DOC_TREE", L"sub.asm", L"", L"", L"", L""},
                       }));
  // The three files come back in report order, and each document, checked out major, is at
  // revision B and owned by jsmith.
  EXPECT_EQ(Items(out.names), (std::vector<std::wstring>{L"top.asm", L"sub.asm", L"part.prt"}));
  for (const std::string doc : {"D-TOP", "D-SUB", "D-PART"}) {
    EXPECT_EQ(Status(doc, "B"), "UNDEFINED") << doc;
    EXPECT_EQ(Owner(doc, "2"), "jsmith") << doc;
  }
  // The part's item, checked out major, also reaches revision B.
  EXPECT_EQ(Stored("Item", "I-PART", "B")->lockedBy, "jsmith");
  for (const std::wstring& text : Items(out.headers)) EXPECT_EQ(ReadHeader(text).docRevision, L"B");
}

TEST_F(SelectiveCheckOutTest, ATreeOffersOnlyReleasedFilesAndIsRefusedWhole) {
  PutAssembly();
  auto jsmith = Login(L"jsmith");
  const std::wstring top = CurrentHeader(jsmith.get(), L"top.asm");

  // The sub-assembly is checked out by another user: it offers nothing, its part still does.
  CheckOutOnServer("D-SUB", "A", "mbrown", /*lock=*/true);
  // With sub.asm checked out by another user its document is not released, so it offers no FILE,
  // DOC or WHY. The empty choice then posts nothing, and the tree's false flag stands.
  Choose({});
  Outputs out = RunTree(jsmith.get(), VARIANT_FALSE, top);
  std::vector<std::wstring> ids;
  for (const Candidate& c : Offered()) ids.push_back(c[0] + L":" + c[1]);
  EXPECT_EQ(ids, (std::vector<std::wstring>{L"FILE:top.asm", L"DOC:D-TOP", L"FILE:part.prt", L"DOC:D-PART",
                                            L"ITEM:I-PART", L"WHY:DOC_TREE"}));
  EXPECT_EQ(out.ok, VARIANT_FALSE) << "nothing chosen, nothing checked out";

  // The server refuses one document in the middle of the tree: nothing at all is checked out.
  Change("Document", "D-PART", "A", [](pdmserver::Object& d) { d.attributes["deniedUsers"] = "jsmith"; });
  outside::ResetStandins();
  server_.ClearRequests();
  // Without Choose the list gives its own answer, as in the tree test above. The one request goes
  // out, and its refusal leaves every revision as it was.
  out = RunTree(jsmith.get(), VARIANT_FALSE, top);
  EXPECT_EQ(out.hr, S_OK);
  EXPECT_EQ(out.ok, VARIANT_FALSE);
  EXPECT_EQ(out.names.vt, VT_EMPTY);
  ASSERT_EQ(Bodies("SelectiveCheckOut").size(), 1u);
  EXPECT_EQ(Revisions("Document", "D-TOP"), 1u);
  EXPECT_EQ(Revisions("Item", "I-PART"), 1u);

  // A report without files shows nothing; a refused report is an error.
  outside::ResetStandins();
  // A report with no FILE elements gives no candidates, so the list object is never created.
  server_.AnswerResult("FILE_CheckOutReport", "");
  out = RunTree(jsmith.get(), VARIANT_FALSE, top);
  EXPECT_EQ(out.hr, S_OK);
  EXPECT_EQ(out.ok, VARIANT_FALSE);
  EXPECT_EQ(List().CreatedCount(), 0);
  // A refused report makes the member return E_FAIL, and the last code recorded is 40048.
  server_.Fail("FILE_CheckOutReport", "E-TEST-REPORT", "No report today.");
  out = RunTree(jsmith.get(), VARIANT_FALSE, top);
  EXPECT_EQ(out.hr, E_FAIL);
  EXPECT_EQ(Codes(jsmith.get()).back(), 40048);
}

// A file of the report whose document is under change offers nothing; the files below it still do.
TEST_F(SelectiveCheckOutTest, ATreeFileWhoseDocumentIsUnderChangeOffersNothing) {
  PutAssembly();
  auto jsmith = Login(L"jsmith");
  const std::wstring top = CurrentHeader(jsmith.get(), L"top.asm");
  // UNDER_CHANGE fails the tree's released check, so sub.asm offers nothing while part.prt below
  // it still does.
  Change("Document", "D-SUB", "A", [](pdmserver::Object& d) { d.status = "UNDER_CHANGE"; });
  Choose({});
  Outputs out = RunTree(jsmith.get(), VARIANT_FALSE, top);
  EXPECT_EQ(out.hr, S_OK);
  std::vector<std::wstring> ids;
  for (const Candidate& c : Offered()) ids.push_back(c[0] + L":" + c[1]);
  EXPECT_EQ(ids, (std::vector<std::wstring>{L"FILE:top.asm", L"DOC:D-TOP", L"FILE:part.prt", L"DOC:D-PART",
                                            L"ITEM:I-PART", L"WHY:DOC_TREE"}));
}

// The user cancels while a file of the report is read (its main item is asked for): the result is
// 1, no list is shown and nothing is checked out.
TEST_F(SelectiveCheckOutTest, ACancelWhileTheReportIsReadEndsTheTree) {
  PutAssembly();
  // Two items of D-SUB with ORIGINATING_ITEM set to No make the reading of sub.asm ask for its
  // main item.
  for (const char* item : {"I-S1", "I-S2"}) {
    PutItem(item, "D-SUB", "A");
    Change("Item", item, "A", [](pdmserver::Object& o) { o.attributes["ORIGINATING_ITEM"] = "No"; });
  }
  auto jsmith = Login(L"jsmith");
  const std::wstring top = CurrentHeader(jsmith.get(), L"top.asm");
  server_.ClearRequests();
  // Cancelling the main-item dialog gives the record cancel code 1, so the tree stops with S_FALSE
  // before any list is made.
  Script().Then(ui::Step::Press(ui::Expect::Dialog(mainpick::IDD_SELECT_ORIGINATING_ITEM), IDCANCEL));
  Outputs out = RunTree(jsmith.get(), VARIANT_FALSE, top);
  EXPECT_EQ(out.hr, S_FALSE);
  EXPECT_EQ(out.ok, VARIANT_FALSE);
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_EQ(List().CreatedCount(), 0);
  EXPECT_EQ(out.names.vt, VT_EMPTY);
  EXPECT_TRUE(Bodies("SelectiveCheckOut").empty());
}

// With the server preference set, MarkCheckedOutWithConfigurations goes through the list. The one
// file offers FILE, DOC and ITEM, and the major flag passed in gives revision B.
TEST_F(SelectiveCheckOutTest, TheCheckOutMarkingGoesThroughItWhenTheServerAsks) {
  UseServerPreferences("<P><SELECTIVE_CHECKOUT vendor=\"SW\">YES</SELECTIVE_CHECKOUT></P>");
  PutDocument("gear.prt", "D-1", "A", "RELEASED");
  PutItem("I-1", "D-1", "A");
  auto jsmith = Login(L"jsmith");
  const std::wstring released = CurrentHeader(jsmith.get(), L"gear.prt");

  BSTR header = SysAllocString(std::wstring_view(released));
  _variant_t items, itemsHeader;
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(jsmith->MarkCheckedOutWithConfigurations(VARIANT_TRUE, &header, &items.GetVARIANT(),
                                                     &itemsHeader.GetVARIANT(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(ReadHeader(BstrToWstring(header)).docRevision, L"B") << "the major flag reached the list";
  EXPECT_EQ(header_test::Rows(items).at(0).at(2), L"I-1");
  EXPECT_EQ(jsmith->GetSelectiveMajorChange(), VARIANT_FALSE) << "the flag is kept for the call only";
  EXPECT_EQ(Offered().size(), 3u) << "one file: FILE, DOC, ITEM";
  SysFreeString(header);

  // Nothing chosen: no element 0, so no success.
  PutDocument("nut.prt", "D-2", "A", "RELEASED");
  header = SysAllocString(std::wstring_view(CurrentHeader(jsmith.get(), L"nut.prt")));
  // An empty choice posts nothing, and the header keeps revision A.
  Choose({});
  EXPECT_EQ(jsmith->MarkCheckedOut(VARIANT_FALSE, &header, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(ReadHeader(BstrToWstring(header)).docRevision, L"A");
  // With the linked items asked for: they are not written either.
  Choose({});
  // Even with outputs for linked items, an empty choice leaves them empty.
  _variant_t noItems, noItemsHeader;
  EXPECT_EQ(jsmith->MarkCheckedOutWithConfigurations(VARIANT_FALSE, &header, &noItems.GetVARIANT(),
                                                     &noItemsHeader.GetVARIANT(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(ReadHeader(BstrToWstring(header)).docRevision, L"A");
  EXPECT_EQ(noItems.vt, VT_EMPTY);
  SysFreeString(header);
}

// On the selective road an old revision asks about the latest released one first (40060): No ends
// the marking with the caller's header, Yes goes on to the selective check-out.
TEST_F(SelectiveCheckOutTest, TheLatestReleasedQuestionComesBeforeTheSelectiveCheckOut) {
  UseServerPreferences("<P><SELECTIVE_CHECKOUT vendor=\"SW\">YES</SELECTIVE_CHECKOUT></P>");
  const std::wstring old = PutSupersededPlate();
  auto jsmith = Login(L"jsmith", /*displayErrors=*/true);
  const ui::Expect box = ui::Expect::Dialog(hubrelay::IDD_MESSAGE_BOX);
  struct Case {
    const char* what;
    int button;
    bool listShown;
  } cases[] = {{"No", hubrelay::IDC_MSGBOX_BUTTON2, false}, {"Yes", hubrelay::IDC_MSGBOX_BUTTON1, true}};
  // Both answers end with false and the caller's header unchanged. Only Yes shows the list, where
  // nothing is chosen.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script().Reset();
    List().ClearCalls();
    server_.ClearRequests();
    Choose({});  // nothing is chosen in the list
    Script().Then(ui::Step::Press(box, c.button));
    BSTR header = SysAllocString(std::wstring_view(old));
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(jsmith->MarkCheckedOut(VARIANT_FALSE, &header, &ok), S_OK);
    EXPECT_TRUE(Script().Failures().empty()) << (Script().Failures().empty() ? "" : WideToUtf8(Script().Failures()[0]));
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(BstrToWstring(header), old) << "nothing was checked out";
    SysFreeString(header);
    ASSERT_FALSE(Script().Shown().empty());
    EXPECT_EQ(Script().Shown()[0].Control(hubrelay::IDC_MSGBOX_NUMBER)->text, L"#40060");
    // One latest-released query is posted in either case, and no request named HalvoCheckOut.
    EXPECT_EQ(Bodies("DOC_LatestReleased").size(), 1u);
    EXPECT_EQ(!List().CallsOf(L"Show").empty(), c.listShown);
    EXPECT_TRUE(Bodies("HalvoCheckOut").empty());
  }
}

}  // namespace selective_check_out_test
}  // namespace
