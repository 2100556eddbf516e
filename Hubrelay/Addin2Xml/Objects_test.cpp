// The object members of the request object against the stateful PDM test server over real HTTP:
// objects of each kind created, updated and deleted through the request generator and through the
// attribute dialog, existence checks, creation by key and revision, the root item of a file, links,
// and the object-level requests by logical name.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/testsupport/ObjectTestSupport.h"
#include "Interfaces/Linkweave.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"

namespace {
namespace objects_test {

using namespace object_test;
using outside::Standin;

// An empty VARIANT, used for every optional field table or object argument that a test leaves out.
const _variant_t kNone;

// ---- create, update and delete through the generator ---------------------------------------------------

TEST_F(ObjectTest, ObjectsOfEachKindAreCreatedUpdatedAndDeleted) {
  // One row per kind: the logical name sent to the member, the record type the test server stores
  // it under, the dotted key and revision field names, and the key to use.
  struct Case {
    const wchar_t* kind;
    const char* storeType;
    const wchar_t* keyField;
    const wchar_t* revisionField;
    const char* key;
  } cases[] = {
      {L"DOC", "Document", L"DOC.DOC_KEY", L"DOC.REVISION", "D-100"},
      {L"ITEM", "Item", L"ITEM.ITEM_KEY", L"ITEM.REVISION", "I-100"},
      {L"FOLDER", "Folder", L"FOLDER.FOLDER_KEY", L"FOLDER.REVISION", "F-100"},
      {L"EO", "EO", L"EO.EO_ID", L"EO.REVISION", "EO-100"},
      {L"FILE", "File", L"FILE.FILE_ID", L"FILE.VERSION", "FILE-100"},
  };
  auto jsmith = Login(L"jsmith");
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.kind));
    const std::wstring kind = c.kind, key = Utf8ToWide(c.key);
    // Only the description varies between calls, so create, update and delete all address the same
    // stored key and revision A.
    auto fields = [&](const wchar_t* description) {
      return FieldTable({{c.keyField, key}, {c.revisionField, L"A"}, {kind + L".DESCRIPTION", description}});
    };
    _variant_t out;
    VARIANT_BOOL ok = VARIANT_FALSE;
    // A VARIANT_FALSE dialog flag sends the request through the generator rather than through the
    // attribute dialog.
    EXPECT_EQ(jsmith->ObjectCreate(_bstr_t(c.kind), fields(L"first"), VARIANT_FALSE, &out.GetVARIANT(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(FieldOf(out, c.keyField), key);
    EXPECT_EQ(FieldOf(out, kind + L".DESCRIPTION"), L"first");
    // STATUS was not in the table; the server supplies UNDEFINED, and it comes back in the result.
    EXPECT_EQ(FieldOf(out, kind + L".STATUS"), L"UNDEFINED");
    ASSERT_TRUE(Stored(c.storeType, c.key, "A"));
    EXPECT_EQ(Stored(c.storeType, c.key, "A")->owner, "jsmith");

    // Reset so the update's result is checked on its own, not on what the create left.
    out = _variant_t();
    EXPECT_EQ(jsmith->ObjectUpdate(_bstr_t(c.kind), fields(L"second"), VARIANT_FALSE, &out.GetVARIANT(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(FieldOf(out, kind + L".DESCRIPTION"), L"second");
    EXPECT_EQ(Attribute(c.storeType, c.key, "A", "DESCRIPTION"), "second");

    // Delete takes no output; the table is still sent, with an empty description.
    EXPECT_EQ(jsmith->ObjectDelete(_bstr_t(c.kind), fields(L""), VARIANT_FALSE, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_FALSE(Stored(c.storeType, c.key, "A"));
  }
  // Only the first create, the DOC case, is inspected: the object element is named by the kind,
  // and each field goes as an id/value pair.
  const std::string create = BodiesOf("CreateObj").at(0);
  EXPECT_TRUE(Contains(create, "<IN_OBJECT id=\"DOC\">")) << create;
  EXPECT_TRUE(Contains(create, "id=\"DOC.DESCRIPTION\" value=\"first\"")) << create;
  // None of the five kinds reported an error code.
  EXPECT_TRUE(Codes(jsmith.get()).empty());
}

// Three unsorted fields come back sorted, with the server's own key, revision and status merged
// in, even though the server answered the key first.
TEST_F(ObjectTest, TheResultTableIsInTheOrderOfTheFieldNamesAndTakesEveryFieldFromTheTable) {
  auto jsmith = Login(L"jsmith");
  _variant_t out;
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(jsmith->ObjectCreate(_bstr_t(L"ITEM"), FieldTable({{L"ITEM.B", L"b"}, {L"ITEM.A", L"a"}, {L"ITEM.AB", L"ab"}}),
                                 VARIANT_FALSE, &out.GetVARIANT(), &ok),
            S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  std::vector<std::wstring> names;
  // Column 0 of each row holds the field name.
  for (const auto& row : TableRows(out)) names.push_back(row.at(0));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"ITEM.A", L"ITEM.AB", L"ITEM.B", L"ITEM.ITEM_KEY", L"ITEM.REVISION",
                                              L"ITEM.STATUS"}))
      << "the server answered the key first";
  const std::wstring key = FieldOf(out, L"ITEM.ITEM_KEY");
  // Without a key in the table, the server's generated key starts with the kind's name.
  EXPECT_EQ(key.rfind(L"ITEM", 0), 0u) << "without a key in the table the server names one";
  EXPECT_EQ(FieldOf(out, L"ITEM.REVISION"), L"A");
  const std::string request = BodiesOf("CreateObj").at(0);
  // The request carries no key field at all when the caller gave none.
  EXPECT_FALSE(Contains(request, "ITEM.ITEM_KEY")) << "no key of the member's own: " << request;
}

TEST(ReplyFieldTable, RowsGoByTheNamesUtf16UnitsAndTheLaterOfTwoNamesWins) {
  // U+10000 is written in UTF-16 with surrogates (0xD800 0xDC00), so it comes before U+F900.
  hubrelay::CServerResponseParser reply(
      L"<MethodResponse><ResultCode>Ok</ResultCode><UvoResult><ITEM><ITEM.\uF900>y</ITEM.\uF900>"
      L"<ITEM.B>b</ITEM.B><ITEM.\U00010000>x</ITEM.\U00010000><ITEM.B>b2</ITEM.B></ITEM><EMPTY/></UvoResult>"
      L"</MethodResponse>");
  // Reads the children of the named reply element into a two-column table sorted by UTF-16 code
  // units. A repeated name keeps its last value, so ITEM.B gives b2 rather than b.
  _variant_t out;
  CAddin2Xml::ReplyNodeToFieldTable(reply, L"ITEM", &out.GetVARIANT());
  EXPECT_EQ(TableRows(out), (Rows{{L"ITEM.B", L"b2"}, {L"ITEM.\U00010000", L"x"}, {L"ITEM.\uF900", L"y"}}));
  // No children: an empty table; no such element: E_POINTER.
  CAddin2Xml::ReplyNodeToFieldTable(reply, L"EMPTY", &out.GetVARIANT());
  EXPECT_EQ(out.vt, VT_EMPTY);
  // A missing element is raised as a _com_error, not returned, so the call is wrapped in try.
  try {
    CAddin2Xml::ReplyNodeToFieldTable(reply, L"LINK", &out.GetVARIANT());
    ADD_FAILURE() << "no result element";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
}

// Two revisions of I-1 and a link from I-2 to revision B set up a single-version delete that must
// take the link with it.
TEST_F(ObjectTest, AllVersionsAreDeletedOnlyForVariantTrueAndTheirLinksGoWithThem) {
  for (const char* revision : {"A", "B"})
    PutObject({"Item", "I-1", revision, "bolt", "RELEASED", "", "", "", {}});
  PutObject({"Item", "I-2", "A", "nut", "RELEASED", "", "", "", {}});
  AddLink({"PART_LIST", "I-2", "A", "I-1", "B", {}});
  auto jsmith = Login(L"jsmith");
  VARIANT_BOOL ok = VARIANT_FALSE;
  const _variant_t first = FieldTable({{L"ITEM.ITEM_KEY", L"I-1"}, {L"ITEM.REVISION", L"B"}});
  // A flag of 1 is no VARIANT_TRUE: one version goes.
  EXPECT_EQ(jsmith->ObjectDelete(_bstr_t(L"ITEM"), first, 1, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_FALSE(Stored("Item", "I-1", "B"));
  EXPECT_TRUE(Stored("Item", "I-1", "A"));
  EXPECT_TRUE(LinksFrom("I-2", "A").empty()) << "the link to the deleted version went with it";
  // The single-version request carries no DeleteAll parameter at all.
  EXPECT_FALSE(Contains(BodiesOf("DeleteObj").at(0), "DeleteAll"));

  // Revision B is put back, so the all-versions delete below has two versions to remove.
  PutObject({"Item", "I-1", "B", "bolt", "RELEASED", "", "", "", {}});
  // The table carries only the key; with VARIANT_TRUE every revision of it goes, while I-2 stays.
  EXPECT_EQ(jsmith->ObjectDelete(_bstr_t(L"ITEM"), FieldTable({{L"ITEM.ITEM_KEY", L"I-1"}}), VARIANT_TRUE, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_FALSE(Stored("Item", "I-1", "A"));
  EXPECT_FALSE(Stored("Item", "I-1", "B"));
  EXPECT_TRUE(Stored("Item", "I-2", "A"));
  EXPECT_TRUE(Contains(BodiesOf("DeleteObj").at(1), "id=\"DeleteAll\" value=\"Yes\""));

  // Cleared so the empty-name call can be shown to send no request.
  server_.ClearRequests();
  // An empty logical name still returns S_OK and reports the failure only in the flag.
  EXPECT_EQ(jsmith->ObjectDelete(_bstr_t(L""), first, VARIANT_TRUE, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_TRUE(server_.Requests().empty()) << "an empty logical name sends nothing";
}

// All four refusals come from the server. The member call still succeeds; only the flag and the
// reported code show the failure.
TEST_F(ObjectTest, ARefusedObjectRequestIsReportedAndLeavesTheOutputAlone) {
  PutObject({"Item", "I-R", "A", "bracket", "RELEASED", "", "", "", {}});
  // The deniedUsers attribute makes the test server refuse the test user on this item.
  PutObject({"Item", "I-D", "A", "secret", "UNDEFINED", "", "", "", {{"deniedUsers", "jsmith"}}});
  auto jsmith = Login(L"jsmith");
  struct Case {
    const char* what;
    int member;  // 0 create, 1 update, 2 delete
    const wchar_t* key;
    const wchar_t* server;
  } cases[] = {
      {"a released item is not changed", 1, L"I-R", L"is RELEASED and cannot be changed"},
      {"a key that exists", 0, L"I-R", L"S-0402-TRANS-DUPLICATEDKEY"},
      {"a denied user", 2, L"I-D", L"may not delete"},
      {"no such item", 1, L"I-NONE", L"No ITEM 'I-NONE'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const _variant_t fields = FieldTable({{L"ITEM.ITEM_KEY", c.key}, {L"ITEM.REVISION", L"A"}});
    // A BSTR output that any write would replace, so finding VT_BSTR afterwards proves nothing was
    // written.
    _variant_t out(L"untouched");
    // Starts true, so a false afterwards is the member's own answer.
    VARIANT_BOOL ok = VARIANT_TRUE;
    HRESULT hr = c.member == 0   ? jsmith->ObjectCreate(_bstr_t(L"ITEM"), fields, VARIANT_FALSE, &out.GetVARIANT(), &ok)
                 : c.member == 1 ? jsmith->ObjectUpdate(_bstr_t(L"ITEM"), fields, VARIANT_FALSE, &out.GetVARIANT(), &ok)
                                 : jsmith->ObjectDelete(_bstr_t(L"ITEM"), fields, VARIANT_FALSE, &ok);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(out.vt, VT_BSTR) << "the output is written only on success";
    // Each refusal is reported with the same code, 40048, whatever the server's text says.
    EXPECT_EQ(Codes(jsmith.get()).back(), 40048);
    // The server's own message reaches the reported text.
    EXPECT_TRUE(Contains(LastText(jsmith.get()), c.server)) << WideToUtf8(LastText(jsmith.get()));
  }
  // The released item kept its status, and the denied item was not deleted.
  EXPECT_EQ(Stored("Item", "I-R", "A")->status, "RELEASED");
  EXPECT_TRUE(Stored("Item", "I-D", "A"));
}

// ---- the attribute dialog ------------------------------------------------------------------------------

TEST_F(ObjectTest, TheDialogCreatesAndUpdatesTheObjectOnTheServerItself) {
  auto jsmith = Login(L"jsmith");
  const _variant_t fields =
      FieldTable({{L"ITEM.ITEM_KEY", L"I-50"}, {L"ITEM.REVISION", L"A"}, {L"ITEM.DESCRIPTION", L"bolt"}});
  _variant_t out;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // VARIANT_TRUE hands the work to the attribute dialog, which sends the create to the server
  // itself.
  ASSERT_EQ(jsmith->ObjectCreate(_bstr_t(L"ITEM"), fields, VARIANT_TRUE, &out.GetVARIANT(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Attribute("Item", "I-50", "A", "DESCRIPTION"), "bolt") << "the dialog created the item";
  EXPECT_EQ(FieldOf(out, L"ITEM.DESCRIPTION"), L"bolt") << "the dialog's reply gives the fields";
  EXPECT_EQ(FieldOf(out, L"ITEM.ITEM_KEY"), L"I-50");
  auto& dialog = Standin(outside::kAttributesProgId);
  ASSERT_EQ(dialog.CallsOf(L"ArrGridData").size(), 1u) << "the whole table is the dialog's grid";
  // The caller's whole field table is passed to the dialog's grid unchanged.
  EXPECT_EQ(TableRows(dialog.CallsOf(L"ArrGridData")[0].args[0]), TableRows(fields));
  auto shown = dialog.CallsOf(L"ShowByObject");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(BstrToWstring(shown[0].args[0].bstrVal), L"ITEM");
  // The second argument is the mode: 1 for this create, 2 for the updates below, and 3 in the
  // display test.
  EXPECT_EQ(shown[0].args[1].lVal, 1);
  EXPECT_EQ(BstrToWstring(shown[0].args[2].bstrVal), L"UI_ENABLED_CREATE");
  // A create hands over no key names.
  EXPECT_EQ(shown[0].args[3].vt, VT_EMPTY);
  // Argument 5 is -1, which is VARIANT_TRUE read as a short.
  EXPECT_EQ(shown[0].args[5].iVal, -1);
  EXPECT_EQ(dialog.CallsOf(L"UnloadDialog").size(), 1u);
  // Exactly one request reached the server, the dialog's create; the hub posted none of its own.
  EXPECT_TRUE(server_.Requests().size() == 1 && BodiesOf("CreateObj").size() == 1) << "the hub sent nothing itself";

  // The user changes the description in the dialog; the key and revision are handed over.
  dialog.ClearCalls();
  dialog.SetValue(L"Edits", outside::MakeTable({{L"ITEM.DESCRIPTION", L"nut"}}));
  out = _variant_t();
  ASSERT_EQ(jsmith->ObjectUpdate(_bstr_t(L"ITEM"), fields, VARIANT_TRUE, &out.GetVARIANT(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Attribute("Item", "I-50", "A", "DESCRIPTION"), "nut");
  EXPECT_EQ(FieldOf(out, L"ITEM.DESCRIPTION"), L"nut");
  shown = dialog.CallsOf(L"ShowByObject");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].args[1].lVal, 2);
  EXPECT_EQ(BstrToWstring(shown[0].args[2].bstrVal), L"UI_ENABLED_UPDATE");
  // An update hands the first two rows of the table over as key names and key values, instead of
  // filling the grid.
  EXPECT_EQ(outside::ReadList(shown[0].args[3]), (std::vector<std::wstring>{L"ITEM.ITEM_KEY", L"ITEM.REVISION"}));
  EXPECT_EQ(outside::ReadList(shown[0].args[4]), (std::vector<std::wstring>{L"I-50", L"A"}));
  // On update the grid gets nothing.
  EXPECT_TRUE(dialog.CallsOf(L"ArrGridData").empty());

  // A one-row table hands an empty second name and value over.
  dialog.ClearCalls();
  dialog.SetValue(L"Edits", _variant_t());
  ASSERT_EQ(jsmith->ObjectUpdate(_bstr_t(L"ITEM"), FieldTable({{L"ITEM.ITEM_KEY", L"I-50"}}), VARIANT_TRUE,
                                 &out.GetVARIANT(), &ok),
            S_OK);
  // Without a revision in the table, the update still succeeds.
  EXPECT_EQ(ok, VARIANT_TRUE) << "the newest revision is updated";
  shown = dialog.CallsOf(L"ShowByObject");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(outside::ReadList(shown[0].args[3]), (std::vector<std::wstring>{L"ITEM.ITEM_KEY", L""}));
  EXPECT_EQ(outside::ReadList(shown[0].args[4]), (std::vector<std::wstring>{L"I-50", L""}));

  // A caller's table that starts at other indexes hands over its own first two rows.
  for (LONG lower : {1, -2}) {
    SCOPED_TRACE(lower);
    dialog.ClearCalls();
    // Lower bounds of 1 and -2 on both dimensions check that rows are read from the array's own
    // lower bound, not from 0.
    const _variant_t shifted = testarrays::MakeTable(
        lower, lower, {{L"ITEM.ITEM_KEY", L"I-50"}, {L"ITEM.REVISION", L"A"}, {L"ITEM.DESCRIPTION", L"nut"}});
    ASSERT_EQ(jsmith->ObjectUpdate(_bstr_t(L"ITEM"), shifted, VARIANT_TRUE, &out.GetVARIANT(), &ok), S_OK);
    shown = dialog.CallsOf(L"ShowByObject");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(outside::ReadList(shown[0].args[3]), (std::vector<std::wstring>{L"ITEM.ITEM_KEY", L"ITEM.REVISION"}));
    EXPECT_EQ(outside::ReadList(shown[0].args[4]), (std::vector<std::wstring>{L"I-50", L"A"}));
  }
  // None of the dialog calls reported a code.
  EXPECT_TRUE(Codes(jsmith.get()).empty());
}

TEST_F(ObjectTest, TheDialogRoadFailsWhenTheServerRefusedOrTheUserCancelled) {
  PutObject({"Item", "I-R", "A", "bracket", "RELEASED", "", "", "", {}});
  auto jsmith = Login(L"jsmith");
  const _variant_t fields = FieldTable({{L"ITEM.ITEM_KEY", L"I-R"}, {L"ITEM.REVISION", L"A"}});
  // A BSTR that must survive every failure below.
  _variant_t out(L"untouched");
  VARIANT_BOOL ok = VARIANT_TRUE;
  // The dialog sent the update and the server refused it: no success with an empty result.
  EXPECT_EQ(jsmith->ObjectUpdate(_bstr_t(L"ITEM"), fields, VARIANT_TRUE, &out.GetVARIANT(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // The output is still the caller's BSTR.
  EXPECT_EQ(out.vt, VT_BSTR);
  // The dialog itself sent one update, which the server refused.
  EXPECT_EQ(BodiesOf("UpdateObj").size(), 1u);
  // A dialog that cannot reach the server has no reply: the same.
  outside::ConnectSettings nowhere = outside::GetConnectState();
  // With the connection details cleared, the dialog has no server to reach and gives no reply.
  nowhere.configDetails.clear();
  outside::SetConnectState(nowhere);
  EXPECT_EQ(jsmith->ObjectCreate(_bstr_t(L"ITEM"), FieldTable({{L"ITEM.ITEM_KEY", L"I-NEW"}}), VARIANT_TRUE,
                                 &out.GetVARIANT(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // Nothing was created.
  EXPECT_FALSE(Stored("Item", "I-NEW", "A"));

  // Cancelled: nothing is read from the dialog.
  Standin(outside::kAttributesProgId).SetResult(L"ShowByObject", outside::Flag(false));
  Standin(outside::kAttributesProgId).ClearCalls();
  server_.ClearRequests();
  EXPECT_EQ(jsmith->ObjectCreate(_bstr_t(L"ITEM"), fields, VARIANT_TRUE, &out.GetVARIANT(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // A cancelled dialog is not asked for its object data, but it is still unloaded once.
  EXPECT_TRUE(Standin(outside::kAttributesProgId).CallsOf(L"ObjData").empty());
  EXPECT_EQ(Standin(outside::kAttributesProgId).CallsOf(L"UnloadDialog").size(), 1u);
  EXPECT_TRUE(Codes(jsmith.get()).empty()) << "the dialog's failures show nothing of the hub's";
}

TEST_F(ObjectTest, ObjectDisplayShowsTheDialogAlwaysAndTransposesItsData) {
  auto jsmith = Login(L"jsmith");
  const _variant_t fields = FieldTable({{L"DOC.DOC_KEY", L"D-7"}, {L"DOC.REVISION", L"B"}});
  _variant_t out;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // A VARIANT_FALSE flag does not stop the display from showing the dialog.
  ASSERT_EQ(jsmith->ObjectDisplay(_bstr_t(L"DOC"), fields, VARIANT_FALSE, &out.GetVARIANT(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(TableRows(out), (Rows{{L"DOC.DOC_KEY", L"D-7"}, {L"DOC.REVISION", L"B"}}));
  auto shown = Standin(outside::kAttributesProgId).CallsOf(L"ShowByObject");
  ASSERT_EQ(shown.size(), 1u);
  // Mode 3, with an empty second text.
  EXPECT_EQ(shown[0].args[1].lVal, 3);
  EXPECT_EQ(BstrToWstring(shown[0].args[2].bstrVal), L"");
  // A display posts no request.
  EXPECT_TRUE(server_.Requests().empty()) << "a display sends nothing";

  // Data of two rows and three columns: a field table of three rows; a cancelled display still
  // gives it.
  Standin(L"vixAttrs.AttributesData")
      .SetResult(L"ObjectData", outside::MakeTable({{L"DOC.A", L"DOC.B", L"DOC.C"}, {L"1", L"2", L"3"}}));
  // Even after a cancel, the display returns the data with the flag true.
  Standin(outside::kAttributesProgId).SetResult(L"ShowByObject", outside::Flag(false));
  ASSERT_EQ(jsmith->ObjectDisplay(_bstr_t(L"DOC"), kNone, VARIANT_TRUE, &out.GetVARIANT(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // Each column of the two-row data becomes one name/value row of the result.
  EXPECT_EQ(TableRows(out), (Rows{{L"DOC.A", L"1"}, {L"DOC.B", L"2"}, {L"DOC.C", L"3"}}));
}

TEST_F(ObjectTest, CreateObjectLetsTheUserCreateTheObjectAndReturnsItsKey) {
  auto jsmith = Login(L"jsmith");
  auto& dialog = Standin(outside::kAttributesProgId);
  {
    // Text holds a BSTR whose address is passed as the in/out key or revision.
    Text key(L"I-77"), revision(L"B");
    EXPECT_EQ(jsmith->CreateObject(_bstr_t(L"ITEM"), &key.bstr, &revision.bstr), S_OK);
    EXPECT_EQ(key.Str(), L"I-77");
    EXPECT_EQ(revision.Str(), L"B");
    EXPECT_TRUE(Stored("Item", "I-77", "B"));
    ASSERT_EQ(dialog.CallsOf(L"ArrGridData").size(), 1u);
    // With both key and revision given, the grid is a two-row table: field names in the first row,
    // their values in the second.
    EXPECT_EQ(TableRows(dialog.CallsOf(L"ArrGridData")[0].args[0]),
              (Rows{{L"ITEM.ITEM_KEY", L"ITEM.REVISION"}, {L"I-77", L"B"}}));
  }
  {
    // Only a revision: one column.
    dialog.ClearCalls();
    Text key(L""), revision(L"C");
    EXPECT_EQ(jsmith->CreateObject(_bstr_t(L"EO"), &key.bstr, &revision.bstr), S_OK);
    // With only a revision for an EO, the grid has a single column, under the name EO.ROUTE_ID.
    EXPECT_EQ(TableRows(dialog.CallsOf(L"ArrGridData").at(0).args[0]), (Rows{{L"EO.ROUTE_ID"}, {L"C"}}));
  }
  {
    // Neither: no grid, and the server names the key.
    dialog.ClearCalls();
    Text key(L""), revision(L"");
    // With neither key nor revision, the grid is skipped; the server names the key and gives
    // revision A.
    EXPECT_EQ(jsmith->CreateObject(_bstr_t(L"DOC"), &key.bstr, &revision.bstr), S_OK);
    EXPECT_TRUE(dialog.CallsOf(L"ArrGridData").empty());
    EXPECT_EQ(key.Str().rfind(L"DOC", 0), 0u) << WideToUtf8(key.Str());
    EXPECT_EQ(revision.Str(), L"A");
    EXPECT_TRUE(Stored("Document", WideToUtf8(key.Str()), "A"));
  }
  {
    // A cancelled dialog gives S_FALSE and leaves both outputs null.
    dialog.SetResult(L"ShowByObject", outside::Flag(false));
    Text key(L"I-78"), revision(L"A");
    EXPECT_EQ(jsmith->CreateObject(_bstr_t(L"ITEM"), &key.bstr, &revision.bstr), S_FALSE);
    EXPECT_EQ(key.bstr, nullptr);
    EXPECT_EQ(revision.bstr, nullptr);
  }
}

TEST_F(ObjectTest, CreateObjectTakesTheKeyAndRevisionFromTheDialogsListWithAnyLowerBound) {
  auto jsmith = Login(L"jsmith");
  auto& dialog = Standin(outside::kAttributesProgId);
  auto& data = Standin(L"vixAttrs.AttributesData");
  dialog.SetResult(L"ShowByObject", outside::Flag(true));
  // For each lower bound the helper gives for a two-element list, the key and revision are read
  // from the first and second elements.
  for (LONG lower : testarrays::LowerBoundsFor(2)) {
    SCOPED_TRACE(lower);
    data.SetResult(L"ObjectValues", testarrays::MakeList(lower, {L"I-90", L"C"}, VT_VARIANT));
    Text key(L""), revision(L"");
    EXPECT_EQ(jsmith->CreateObject(_bstr_t(L"ITEM"), &key.bstr, &revision.bstr), S_OK);
    EXPECT_EQ(key.Str(), L"I-90");
    EXPECT_EQ(revision.Str(), L"C");
  }
  // A list of one element gives the key alone; an empty list neither.
  struct Case {
    std::vector<std::wstring> values;
    bool key, revision;
  } cases[] = {{{L"I-91"}, true, false}, {{}, false, false}};
  for (const Case& c : cases) {
    for (LONG lower : testarrays::LowerBoundsFor(c.values.size())) {
      SCOPED_TRACE(lower);
      data.SetResult(L"ObjectValues", testarrays::MakeList(lower, c.values, VT_VARIANT));
      Text key(L"x"), revision(L"y");
      EXPECT_EQ(jsmith->CreateObject(_bstr_t(L"ITEM"), &key.bstr, &revision.bstr), S_OK);
      // The key is set only when the list had an element.
      EXPECT_EQ(key.bstr != nullptr, c.key);
      if (c.key) {
        EXPECT_EQ(key.Str(), L"I-91");
      }
      EXPECT_EQ(revision.bstr, nullptr);
    }
  }
}

TEST_F(ObjectTest, CreateObjectTracesItsFrameAndEndsAtOnceWithoutTheDialog) {
  tracetest::TraceCapture trace(/*keepTmp=*/true);
  auto jsmith = Login(L"jsmith");
  // The object log must be open for the output checks below.
  ASSERT_TRUE(jsmith->GetObjectLog().IsOpen());
  struct Case {
    const char* what;
    bool dialog;     // whether the attribute dialog can be made
    bool confirmed;  // the user's answer
    HRESULT hr;  // E_FAIL: the failed creation's HRESULT, whatever it is
    std::vector<std::string> trace;
    bool output;  // whether the object log gets the output
  } cases[] = {
      {"confirmed", true, true, S_OK, {"CAddin2Xml::CreateObject: Entering", "CAddin2Xml::CreateObject: Leaving"}, true},
      {"cancelled", true, false, S_FALSE, {"CAddin2Xml::CreateObject: Entering", "CAddin2Xml::CreateObject: Leaving"},
       true},
      {"no dialog", false, false, E_FAIL, {"CAddin2Xml::CreateObject: Entering"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = trace.Lines("CAddin2Xml::CreateObject").size();
    const std::size_t outputs = ObjectLogText(jsmith.get()).size();
    if (!c.dialog) standins_.reset();
    else Standin(outside::kAttributesProgId).SetResult(L"ShowByObject", outside::Flag(c.confirmed));
    // A fresh key per case keeps the cases from touching the same item.
    Text key(L"I-T" + std::to_wstring(n++)), revision(L"A");
    const std::wstring given = key.Str();
    const HRESULT hr = jsmith->CreateObject(_bstr_t(L"ITEM"), &key.bstr, &revision.bstr);
    if (!c.dialog) standins_.emplace();
    // For the no-dialog case, only a failed status is required, whatever its value.
    if (c.hr == E_FAIL) EXPECT_TRUE(FAILED(hr)) << hr;
    else EXPECT_EQ(hr, c.hr);
    if (!c.dialog) {
      EXPECT_EQ(key.Str(), given) << "the key stays as it came";
      EXPECT_EQ(revision.Str(), L"A");
    }
    std::vector<std::string> lines = trace.Lines("CAddin2Xml::CreateObject");
    // Only the trace lines this case added are compared; without the dialog, no Leaving line is
    // written.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()), c.trace);
    const std::string log = ObjectLogText(jsmith.get()).substr(outputs);
    // Every case starts its log entry with the member's heading, but only the cases that reached
    // the dialog log an output section.
    EXPECT_EQ(log.rfind("#### IAddin2Xml::CreateObject\n", 0), 0u) << log;
    EXPECT_EQ(log.find("#### Output\n") != std::string::npos, c.output) << log;
  }
}

// ---- existence ------------------------------------------------------------------------------------------

TEST_F(ObjectTest, ExistenceIsAskedByKindKeyAndRevision) {
  PutDocument("a.prt", "D-1", "A", "RELEASED");
  PutItem("I-1", "D-1", "A");
  PutObject({"EO", "EO-1", "R1", "", "IN_PROGRESS", "", "", "", {}});
  PutObject({"Folder", "FLD-1", "A", "", "UNDEFINED", "", "", "", {}});
  auto jsmith = Login(L"jsmith");
  struct Case {
    const wchar_t* kind;
    const wchar_t* key;
    const wchar_t* revision;
    bool exists;
  } cases[] = {
      {L"DOC", L"D-1", L"A", true},     {L"DOC", L"D-1", L"B", false},     {L"DOC", L"D-1", L"", true},
      {L"ITEM", L"I-1", L"A", true},    {L"DATASET", L"S-D-1", L"1", true}, {L"EO", L"EO-1", L"any", true},
      {L"FOLDER", L"FLD-1", L"A", true}, {L"DOC", L"D-2", L"", false},     {L"ITEM", L"D-1", L"A", false},
  };
  // An empty revision matches any revision of D-1, and a dataset is asked for by its S- key. An
  // EO's revision is ignored, and a document's key asked for as an item does not exist.
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(std::wstring(c.kind) + L" " + c.key + L" " + c.revision));
    VARIANT_BOOL exists = VARIANT_FALSE;
    EXPECT_EQ(jsmith->DoesObjectExist(_bstr_t(c.kind), _bstr_t(c.key), _bstr_t(c.revision), &exists), S_OK);
    EXPECT_EQ(exists, c.exists ? VARIANT_TRUE : VARIANT_FALSE);
  }
  // Index 5 is the sixth request, the EO case: its target field is EO_ID, and the revision "any"
  // is not sent.
  const std::string eo = BodiesOf("DoesObjectExist").at(5);
  EXPECT_TRUE(Contains(eo, "<TRG.EO_ID")) << eo;
  EXPECT_FALSE(Contains(eo, "any")) << "an EO's revision is not asked: " << eo;

  Text status;
  VARIANT_BOOL exists = VARIANT_FALSE;
  // tmpDoesObjectExist also asks for the status and returns it.
  EXPECT_EQ(jsmith->tmpDoesObjectExist(_bstr_t(L"ITEM"), _bstr_t(L"I-1"), _bstr_t(L"A"), status.Out(), &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_TRUE);
  EXPECT_EQ(status.Str(), L"RELEASED");
  EXPECT_TRUE(Contains(BodiesOf("DoesObjectExist").back(), "<TRG.STATUS"));
  Text none;
  EXPECT_EQ(jsmith->tmpDoesObjectExist(_bstr_t(L"ITEM"), _bstr_t(L"I-9"), _bstr_t(L""), none.Out(), &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE);
  // For a missing object, the status output stays null.
  EXPECT_EQ(none.bstr, nullptr);

  // A revision is a value, whatever it holds.
  EXPECT_EQ(jsmith->DoesObjectExist(_bstr_t(L"DOC"), _bstr_t(L"D-1"), _bstr_t(L"A</Value><x>"), &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE);
  // The revision is escaped as XML text, so it cannot close the element it sits in.
  EXPECT_TRUE(Contains(BodiesOf("DoesObjectExist").back(), "A&lt;/Value&gt;&lt;x&gt;"));
  EXPECT_TRUE(Codes(jsmith.get()).empty());

  // Replies as the server may write them: an empty row set does not exist; a row without a status
  // exists with an empty (not a null) status.
  const auto rowset = [](const std::string& rows) {
    return "<xml xmlns:rs=\"urn:schemas-microsoft-com:rowset\" xmlns:z=\"#RowsetSchema\"><rs:data>" + rows +
           "</rs:data></xml>";
  };
  // The server's answer to this method is replaced by the given result body, here an empty row
  // set.
  server_.AnswerResult("DoesObjectExist", rowset(""));
  Text unknown(L"x");
  exists = VARIANT_TRUE;
  EXPECT_EQ(jsmith->tmpDoesObjectExist(_bstr_t(L"ITEM"), _bstr_t(L"I-1"), _bstr_t(L"A"), unknown.Out(), &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE);
  // No row means it does not exist, and the status is set to null, not left as "x".
  EXPECT_EQ(unknown.bstr, nullptr);
  server_.AnswerResult("DoesObjectExist", rowset("<z:row REVISION=\"A\"/>"));
  Text bare;
  EXPECT_EQ(jsmith->tmpDoesObjectExist(_bstr_t(L"ITEM"), _bstr_t(L"I-1"), _bstr_t(L"A"), bare.Out(), &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_TRUE);
  ASSERT_NE(bare.bstr, nullptr);
  // A row without a STATUS attribute gives an empty BSTR, not null.
  EXPECT_EQ(bare.Str(), L"");
}

TEST_F(ObjectTest, ExistenceTracesEnteringFirstAndNoLeavingForANullOutPointer) {
  tracetest::TraceCapture trace;
  PutObject({"Item", "I-T", "A", "", "RELEASED", "", "", "", {}});
  auto jsmith = Login(L"jsmith");
  const std::vector<std::string> frame = {"CAddin2Xml::DoesObjectExist: Entering", "CAddin2Xml::DoesObjectExist: Leaving"};
  const std::vector<std::string> entering = {"CAddin2Xml::DoesObjectExist: Entering"};
  struct Case {
    const char* what;
    bool status;    // tmpDoesObjectExist
    bool nullFlag;  // pbExists null
    bool nullStatus;
    HRESULT hr;
    const std::vector<std::string>& trace;
  } cases[] = {
      {"DoesObjectExist", false, false, false, S_OK, frame},
      {"DoesObjectExist without pbExists", false, true, false, E_POINTER, entering},
      {"tmpDoesObjectExist", true, false, false, S_OK, frame},
      {"tmpDoesObjectExist without pbstrStatus", true, false, true, E_POINTER, entering},
      {"tmpDoesObjectExist without pbExists", true, true, false, E_POINTER, entering},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Take empties what was captured, so each case compares only its own lines.
    trace.Take();
    VARIANT_BOOL exists = VARIANT_FALSE;
    Text status;
    VARIANT_BOOL* flag = c.nullFlag ? nullptr : &exists;
    const HRESULT hr =
        c.status ? jsmith->tmpDoesObjectExist(_bstr_t(L"ITEM"), _bstr_t(L"I-T"), _bstr_t(L"A"),
                                              c.nullStatus ? nullptr : status.Out(), flag)
                 : jsmith->DoesObjectExist(_bstr_t(L"ITEM"), _bstr_t(L"I-T"), _bstr_t(L"A"), flag);
    EXPECT_EQ(hr, c.hr);
    // A null out pointer returns E_POINTER after the Entering line, with no Leaving line.
    EXPECT_EQ(trace.Take("CAddin2Xml::DoesObjectExist"), c.trace);
  }
}

TEST_F(ObjectTest, AKindOutsideTheTableFailsTheAssertion) {
  auto jsmith = Login(L"jsmith");
  // The scripted step answers the assertion box with OK, so the test does not wait on it.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Assertion Failed!"), IDOK));
  VARIANT_BOOL exists = VARIANT_TRUE;
  // Kinds match case-sensitively, so "doc" is outside kObjectKinds; the call fails with E_FAIL
  // before any request and clears the flag.
  EXPECT_EQ(jsmith->DoesObjectExist(_bstr_t(L"doc"), _bstr_t(L"D-1"), _bstr_t(L""), &exists), E_FAIL);
  EXPECT_EQ(exists, VARIANT_FALSE);
  EXPECT_TRUE(server_.Requests().empty());
  // The box was shown and took the scripted step.
  EXPECT_EQ(Script().PendingSteps(), 0u);
}

TEST_F(ObjectTest, ExistenceWithoutASessionIsAClearFailureNeverExists) {
  PutDocument("a.prt", "D-1", "A", "RELEASED");
  // Logged in with no session block: the server refuses.
  auto nobody = Login(L"");
  VARIANT_BOOL exists = VARIANT_TRUE;
  EXPECT_EQ(nobody->DoesObjectExist(_bstr_t(L"DOC"), _bstr_t(L"D-1"), _bstr_t(L"A"), &exists), E_FAIL);
  EXPECT_EQ(exists, VARIANT_FALSE);
  // The server's refusal text is what gets reported.
  EXPECT_TRUE(Contains(LastText(nobody.get()), L"no session")) << WideToUtf8(LastText(nobody.get()));
  Text status;
  exists = VARIANT_TRUE;
  EXPECT_EQ(nobody->tmpDoesObjectExist(_bstr_t(L"DOC"), _bstr_t(L"D-1"), _bstr_t(L"A"), status.Out(), &exists),
            E_FAIL);
  EXPECT_EQ(exists, VARIANT_FALSE);

  // A request object that was never logged in has no server to ask.
  ComPtr<hubrelay::CAddin2Xml> never = CreateInstance<hubrelay::CAddin2Xml>();
  never->SetDisplayError(VARIANT_TRUE);
  // The next scripted step answers the assertion box this call raises.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Assertion Failed!"), IDOK));
  exists = VARIANT_TRUE;
  // The flag is cleared even on this failure.
  EXPECT_TRUE(FAILED(never->DoesObjectExist(_bstr_t(L"DOC"), _bstr_t(L"D-1"), _bstr_t(L"A"), &exists)));
  EXPECT_EQ(exists, VARIANT_FALSE);
}

// ---- creation by key and revision ------------------------------------------------------------------------

TEST_F(ObjectTest, CreatePdmObjectCreatesByKeyAndRevisionAndTakesADuplicateForExisting) {
  auto jsmith = Login(L"jsmith");
  struct Case {
    const wchar_t* kind;
    const wchar_t* key;
    const wchar_t* revision;
    const char* storeType;
    const wchar_t* keyPrefix;
    const wchar_t* revisionOut;
  } cases[] = {
      {L"ITEM", L"", L"", "Item", L"ITEM", L"A"},      {L"ITEM", L"I-9", L"C", "Item", L"I-9", L"C"},
      {L"DOC", L"", L"", "Document", L"DOC", L"A"},    {L"FOLDER", L"FLD-3", L"", "Folder", L"FLD-3", L"A"},
      {L"DATASET", L"", L"", "File", L"FILE", L"1"},   {L"EO", L"", L"", "EO", L"EO", L"A"},
  };
  // Empty keys are named by the server with the kind's prefix, and empty revisions come back as A.
  // A dataset is stored as a File with revision 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(std::wstring(c.kind) + L" " + c.key));
    Text key(c.key), revision(c.revision);
    VARIANT_BOOL exists = VARIANT_TRUE;
    EXPECT_EQ(jsmith->CreatePdmObject(_bstr_t(c.kind), &key.bstr, &revision.bstr, &exists), S_OK);
    // exists false means the object was newly created.
    EXPECT_EQ(exists, VARIANT_FALSE);
    EXPECT_EQ(key.Str().rfind(c.keyPrefix, 0), 0u) << WideToUtf8(key.Str());
    EXPECT_EQ(revision.Str(), c.revisionOut);
    EXPECT_TRUE(Stored(c.storeType, WideToUtf8(key.Str()), WideToUtf8(revision.Str())));
  }
  // The fifth create, the DATASET case, names its object element FILE.
  EXPECT_TRUE(Contains(BodiesOf("CreateObj").at(4), "<IN_OBJECT id=\"FILE\">")) << "a dataset is sent as FILE";

  // Once more: it exists, which is no error.
  Text key(L"I-9"), revision(L"C");
  VARIANT_BOOL exists = VARIANT_FALSE;
  EXPECT_EQ(jsmith->CreatePdmObject(_bstr_t(L"ITEM"), &key.bstr, &revision.bstr, &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_TRUE);
  EXPECT_EQ(key.Str(), L"I-9");
  EXPECT_EQ(revision.Str(), L"C");
  EXPECT_TRUE(Codes(jsmith.get()).empty());

  // The duplicate text is recognised in any case; another refusal is reported and fails.
  server_.Fail("CreateObj", "E-X", "s-0402-trans-duplicatedkey, and more");
  EXPECT_EQ(jsmith->CreatePdmObject(_bstr_t(L"ITEM"), &key.bstr, &revision.bstr, &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_TRUE);
  // A text that only begins like the marker is an ordinary refusal: E_FAIL, a cleared flag and one
  // reported code.
  server_.Fail("CreateObj", "E-X", "S-0402-TRANS-DUPLICATE is not it");
  EXPECT_EQ(jsmith->CreatePdmObject(_bstr_t(L"ITEM"), &key.bstr, &revision.bstr, &exists), E_FAIL);
  EXPECT_EQ(exists, VARIANT_FALSE);
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40048}));
}

TEST_F(ObjectTest, CreateRootItemCreatesTheItemLinksTheDocumentAndWritesTheHeader) {
  PutDocument("housing.asm", "D-H", "A", "UNDEFINED", "jsmith");
  auto jsmith = Login(L"jsmith");
  // The file's header before the call, used to check that it changes only when an item is created.
  const std::wstring before = CurrentHeader(jsmith.get(), L"housing.asm");
  server_.ClearRequests();
  Text header(before), key(L""), revision(L"");
  VARIANT_BOOL exists = VARIANT_TRUE;
  ASSERT_EQ(jsmith->CreateRootItem(&header.bstr, &key.bstr, &revision.bstr, &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE);
  // The item is created first, then linked to the document by a second request.
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"CreateObj", "CreateRootItem"}));
  const std::string item = WideToUtf8(key.Str());
  EXPECT_EQ(revision.Str(), L"A");
  Xml::Document written;
  ASSERT_TRUE(written.loadXML(header.Str())) << WideToUtf8(header.Str());
  // The returned header carries the new item's key, revision and status beside the document's key.
  EXPECT_EQ(written.selectSingleNode(L"//ITEM/ITEM_KEY").text(), key.Str());
  EXPECT_EQ(written.selectSingleNode(L"//ITEM/REVISION").text(), L"A");
  EXPECT_EQ(written.selectSingleNode(L"//ITEM/STATUS").text(), L"UNDEFINED");
  EXPECT_EQ(written.selectSingleNode(L"//DOC/DOC_KEY").text(), L"D-H");
  auto links = LinksFrom("D-H", "A");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].type, "DOC_ITEM");
  EXPECT_EQ(links[0].toKey, item);
  // The created item is marked as the file's originating item.
  EXPECT_EQ(Attribute("Item", item, "A", "ORIGINATING_ITEM"), "Yes");

  // The item exists: nothing is linked and the header stays.
  server_.ClearRequests();
  Text again(before), sameKey(key.Str()), sameRevision(L"A");
  ASSERT_EQ(jsmith->CreateRootItem(&again.bstr, &sameKey.bstr, &sameRevision.bstr, &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_TRUE);
  EXPECT_EQ(again.Str(), before);
  // When the item already exists, only the creation request is sent; nothing is linked.
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"CreateObj"}));

  // A failed creation stops before the link.
  server_.ClearRequests();
  // The next CreateObj is refused with this ID and text.
  server_.Fail("CreateObj", "E-TEST-FULL", "No more items today.");
  Text third(before), noKey(L"I-NEW"), noRevision(L"A");
  EXPECT_EQ(jsmith->CreateRootItem(&third.bstr, &noKey.bstr, &noRevision.bstr, &exists), E_FAIL);
  EXPECT_EQ(exists, VARIANT_FALSE);
  // The header stays as it came after a failed creation.
  EXPECT_EQ(third.Str(), before);
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"CreateObj"}));
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40048}));

  // A header without a document creates nothing.
  server_.ClearScripts();
  server_.ClearRequests();
  // A header without a DOC element is refused with E_INVALIDARG before any request.
  Text empty(L"<PdmDocHeader><EDITABLE>1</EDITABLE></PdmDocHeader>"), k(L""), r(L"");
  EXPECT_EQ(jsmith->CreateRootItem(&empty.bstr, &k.bstr, &r.bstr, &exists), E_INVALIDARG);
  EXPECT_TRUE(server_.Requests().empty());
}

// ---- links ------------------------------------------------------------------------------------------------

TEST_F(ObjectTest, LinksAreCreatedUpdatedAndDeleted) {
  PutObject({"Item", "I-TOP", "A", "frame", "UNDEFINED", "", "", "", {}});
  PutObject({"Item", "I-SUB", "A", "wheel", "UNDEFINED", "", "", "", {}});
  auto jsmith = Login(L"jsmith");
  // Calls one of the three link members, all with link PART_LIST from I-TOP revision A to the
  // given child at revision A; the kNone arguments stay empty.
  auto link = [&](int member, const _variant_t& linkFields, const wchar_t* to, _variant_t* out, VARIANT_BOOL* ok) {
    _bstr_t name(L"PART_LIST"), item(L"ITEM"), top(L"I-TOP"), child(to), a(L"A");
    switch (member) {
      case 0: return jsmith->CreateLink(name, linkFields, item, top, a, kNone, item, child, a, kNone, &out->GetVARIANT(), ok);
      case 1: return jsmith->UpdateLink(name, linkFields, item, top, a, kNone, item, child, a, kNone, &out->GetVARIANT(), ok);
      default: return jsmith->DeleteLink(name, linkFields, item, top, a, kNone, item, child, a, kNone, ok);
    }
  };
  _variant_t out;
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(link(0, FieldTable({{L"CHILD_LINKS.QUANTITY", L"2"}, {L"CHILD_LINKS.FIND_NO", L"10"}}), L"I-SUB", &out, &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // The result holds the given link fields sorted by name, with both ends' keys and revisions
  // added.
  EXPECT_EQ(TableRows(out), (Rows{{L"CHILD_LINKS.FIND_NO", L"10"},
                                  {L"CHILD_LINKS.QUANTITY", L"2"},
                                  {L"FROM_KEY", L"I-TOP"},
                                  {L"FROM_REVISION", L"A"},
                                  {L"TO_KEY", L"I-SUB"},
                                  {L"TO_REVISION", L"A"}}));
  auto links = LinksFrom("I-TOP", "A");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].attributes.at("CHILD_LINKS.QUANTITY"), "2");
  const std::string request = BodiesOf("CreateLink").at(0);
  // The link element carries the link's name and the kind of its from object.
  EXPECT_TRUE(Contains(request, "<IN_LINK objID=\"ITEM\" id=\"PART_LIST\">")) << request;

  // An update with only QUANTITY changes that value on the stored link.
  ASSERT_EQ(link(1, FieldTable({{L"CHILD_LINKS.QUANTITY", L"3"}}), L"I-SUB", &out, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(FieldOf(out, L"CHILD_LINKS.QUANTITY"), L"3");
  EXPECT_EQ(LinksFrom("I-TOP", "A").at(0).attributes.at("CHILD_LINKS.QUANTITY"), "3");

  // Deleting gives no fields; empty field tables go as empty VARIANTs.
  out = _variant_t(L"untouched");
  ASSERT_EQ(link(2, kNone, L"I-SUB", &out, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_TRUE(LinksFrom("I-TOP", "A").empty());
  // An empty field table sends no link attributes.
  EXPECT_FALSE(Contains(BodiesOf("DeleteLink").at(0), "ATTRS><ATTR id=\"CHILD"));
  EXPECT_TRUE(Codes(jsmith.get()).empty());

  // No such link, no such object: refused and reported.
  ASSERT_EQ(link(2, kNone, L"I-SUB", &out, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_TRUE(Contains(LastText(jsmith.get()), L"No link 'PART_LIST'"));
  ASSERT_EQ(link(0, kNone, L"I-NONE", &out, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_TRUE(Contains(LastText(jsmith.get()), L"No ITEM 'I-NONE'"));
  // Both refusals were reported with the same code.
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40048, 40048}));

  // A successful reply without the link's element: no fields, no success, nothing more shown.
  for (const char* method : {"CreateLink", "UpdateLink"}) {
    SCOPED_TRACE(method);
    // The reply names a different link element, so the member finds no result to read.
    server_.AnswerResult(method, "<OTHER_LINK><FROM_KEY>I-TOP</FROM_KEY></OTHER_LINK>");
    out = _variant_t(L"untouched");
    ok = VARIANT_TRUE;
    ASSERT_EQ(link(method == std::string("CreateLink") ? 0 : 1, kNone, L"I-SUB", &out, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(out, _variant_t(L"untouched"));
  }
  // The two replies without the link element added no codes to the two already there.
  EXPECT_EQ(Codes(jsmith.get()).size(), 2u);
}

// A request generator that cannot be made: nothing is sent and nothing shown; the members that
// report in their flag answer false and leave their output alone, the creation by key and revision
// returns the failed creation's status with the key as it came.
TEST_F(ObjectTest, WithoutTheRequestGeneratorNothingIsSentOrShown) {
  auto jsmith = Login(L"jsmith");
  // Registers the generator's class so that making it fails with E_OUTOFMEMORY while this object
  // lives.
  RefusedClass refusal(CLSID_PdmObjectGen, E_OUTOFMEMORY);
  ASSERT_EQ(refusal.registered, S_OK);
  const _variant_t fields = FieldTable({{L"ITEM.ITEM_KEY", L"I-G"}, {L"ITEM.REVISION", L"A"}});
  const _bstr_t link(L"PART_LIST"), item(L"ITEM"), key(L"I-G"), a(L"A");
  struct Case {
    const char* member;
    // Each case wraps one member taking an output and a flag; the delete members ignore the
    // output.
    std::function<HRESULT(VARIANT*, VARIANT_BOOL*)> call;
  } cases[] = {
      {"CreateLink",
       [&](VARIANT* out, VARIANT_BOOL* ok) {
         return jsmith->CreateLink(link, kNone, item, key, a, kNone, item, key, a, kNone, out, ok);
       }},
      {"UpdateLink",
       [&](VARIANT* out, VARIANT_BOOL* ok) {
         return jsmith->UpdateLink(link, kNone, item, key, a, kNone, item, key, a, kNone, out, ok);
       }},
      {"DeleteLink",
       [&](VARIANT*, VARIANT_BOOL* ok) {
         return jsmith->DeleteLink(link, kNone, item, key, a, kNone, item, key, a, kNone, ok);
       }},
      {"ObjectCreate",
       [&](VARIANT* out, VARIANT_BOOL* ok) { return jsmith->ObjectCreate(item, fields, VARIANT_FALSE, out, ok); }},
      {"ObjectUpdate",
       [&](VARIANT* out, VARIANT_BOOL* ok) { return jsmith->ObjectUpdate(item, fields, VARIANT_FALSE, out, ok); }},
      {"ObjectDelete",
       [&](VARIANT*, VARIANT_BOOL* ok) { return jsmith->ObjectDelete(item, fields, VARIANT_TRUE, ok); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    _variant_t out(L"untouched");
    VARIANT_BOOL ok = VARIANT_TRUE;
    // Each member still returns S_OK and reports only through its flag.
    EXPECT_EQ(c.call(&out.GetVARIANT(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(out, _variant_t(L"untouched"));
  }
  Text createdKey(L"I-G"), createdRevision(L"A");
  VARIANT_BOOL exists = VARIANT_TRUE;
  // CreatePdmObject returns the failed creation's own status, here E_OUTOFMEMORY.
  EXPECT_EQ(jsmith->CreatePdmObject(item, &createdKey.bstr, &createdRevision.bstr, &exists), E_OUTOFMEMORY);
  EXPECT_EQ(exists, VARIANT_FALSE);
  EXPECT_EQ(createdKey.Str(), L"I-G");
  EXPECT_EQ(createdRevision.Str(), L"A");

  EXPECT_TRUE(server_.Requests().empty()) << ::testing::PrintToString(MethodsPosted());
  EXPECT_TRUE(Codes(jsmith.get()).empty());
  // No message box was shown.
  EXPECT_TRUE(Script().Shown().empty());
}

// ---- object-level requests ----------------------------------------------------------------------------

TEST_F(ObjectTest, ObjectLevelRequestsGoThroughTheLogicalNamesTemplates) {
  PutDocument("p.prt", "D-P", "A", "RELEASED");
  PutObject({"Item", "I-P", "A", "pin", "RELEASED", "", "", "", {}});
  PutObject({"Item", "I-C", "A", "clip", "RELEASED", "", "", "", {}});
  AddLink({"PART_LIST", "I-P", "A", "I-C", "A", {}});
  auto jsmith = Login(L"jsmith");
  VARIANT_BOOL ok = VARIANT_FALSE;

  // A document checked out with its dataset locked, and back in.
  ASSERT_EQ(jsmith->ObjectCheckOut(_bstr_t(L"DOC"), _bstr_t(L"D-P"), _bstr_t(L"A"), VARIANT_FALSE, VARIANT_TRUE,
                                   VARIANT_TRUE, &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // The check-out made revision A.1, and dataset 2 is now owned by the test user.
  EXPECT_EQ(Status("D-P", "A.1"), "UNDEFINED");
  EXPECT_EQ(Owner("D-P", "2"), "jsmith");
  std::string request = BodiesOf("DOC_CheckOut").at(0);
  // The two flags reach the request as the texts True and False.
  EXPECT_TRUE(Contains(request, "id=\"LOCK\" value=\"True\"") && Contains(request, "id=\"MAJOR\" value=\"False\""))
      << request;
  // Checking in A.1 releases it and gives up the dataset.
  ASSERT_EQ(jsmith->ObjectCheckIn(_bstr_t(L"DOC"), _bstr_t(L"D-P"), _bstr_t(L"A.1"), VARIANT_TRUE, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Status("D-P", "A.1"), "RELEASED");
  EXPECT_EQ(Owner("D-P", "2"), "");
  EXPECT_TRUE(Contains(BodiesOf("DOC_CheckIn").at(0), "id=\"UnlockDataset\" value=\"True\""));

  // An item, with flags of 1: false.
  ASSERT_EQ(jsmith->ObjectCheckOut(_bstr_t(L"ITEM"), _bstr_t(L"I-P"), _bstr_t(L"A"), 1, 1, 0, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  request = BodiesOf("ITEM_CheckOut").at(0);
  EXPECT_TRUE(Contains(request, "id=\"LOCK\" value=\"False\"") && Contains(request, "id=\"MAJOR\" value=\"False\""))
      << request;
  EXPECT_EQ(Stored("Item", "I-P", "A.1")->status, "UNDEFINED");
  ASSERT_EQ(jsmith->ObjectCheckIn(_bstr_t(L"ITEM"), _bstr_t(L"I-P"), _bstr_t(L"A.1"), 1, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // The unlock flag of 1 is likewise sent as False.
  EXPECT_TRUE(Contains(BodiesOf("ITEM_CheckIn").at(0), "id=\"UnlockDataset\" value=\"False\""));
  EXPECT_EQ(Stored("Item", "I-P", "A.1")->status, "RELEASED");

  // Authorised for a project with the objects below it; whatever revision is given.
  ASSERT_EQ(jsmith->ObjectAuthorizeToProject(_bstr_t(L"ITEM"), _bstr_t(L"I-P"), _bstr_t(L"ZZ"), _bstr_t(L"PRJ-7"),
                                             VARIANT_TRUE, &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Attribute("Item", "I-P", "A", "PROJECT_ID"), "PRJ-7");
  EXPECT_EQ(Attribute("Item", "I-P", "A.1", "PROJECT_ID"), "PRJ-7");
  EXPECT_EQ(Attribute("Item", "I-C", "A", "PROJECT_ID"), "PRJ-7") << "the child follows";
  request = BodiesOf("ITEM_AuthorizeToProject").at(0);
  // VARIANT_TRUE sends Recursive Yes, and the given revision ZZ is not sent; every revision of the
  // item, and its child, got the project.
  EXPECT_TRUE(Contains(request, "id=\"Recursive\" value=\"Yes\"") && !Contains(request, "ZZ")) << request;
  // A flag of 1 sends Recursive No, and the document's dataset follows the document.
  ASSERT_EQ(jsmith->ObjectAuthorizeToProject(_bstr_t(L"DOC"), _bstr_t(L"D-P"), _bstr_t(L""), _bstr_t(L"PRJ-8"), 1,
                                             &ok),
            S_OK);
  EXPECT_TRUE(Contains(BodiesOf("DOC_AuthorizeToProject").at(0), "id=\"Recursive\" value=\"No\""));
  EXPECT_EQ(Attribute("Dataset", "S-D-P", "1", "PROJECT_ID"), "PRJ-8") << "the document's dataset too";

  // The children of the item go; the item stays.
  ASSERT_EQ(jsmith->ObjectDeleteChildren(_bstr_t(L"ITEM"), _bstr_t(L"I-P"), _bstr_t(L"A"), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_TRUE(LinksFrom("I-P", "A").empty());
  EXPECT_TRUE(Stored("Item", "I-C", "A"));
  EXPECT_TRUE(Codes(jsmith.get()).empty());

  // A refusal is reported with the message's ID.
  ASSERT_EQ(jsmith->ObjectCheckIn(_bstr_t(L"DOC"), _bstr_t(L"D-P"), _bstr_t(L"A"), VARIANT_TRUE, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40048}));
  EXPECT_EQ(LastText(jsmith.get()), L"Server Action Error!\nE-TEST-NOT_CHECKED_OUT");
}

// Requests are built without a length limit: a key of 5000 characters, longer than any fixed
// buffer would hold, reaches the server whole in every request.
TEST_F(ObjectTest, RequestsWithVeryLongKeysReachTheServerWhole) {
  // A 5000-character body plus the two-character prefix.
  const std::string key = "I-" + std::string(5000, 'k');
  const std::wstring wideKey = Utf8ToWide(key);
  PutObject({"Item", key, "A", "long", "RELEASED", "", "", "", {}});
  auto jsmith = Login(L"jsmith");
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(jsmith->DoesObjectExist(_bstr_t(L"ITEM"), _bstr_t(wideKey.c_str()), _bstr_t(L"A"), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(jsmith->ObjectAuthorizeToProject(_bstr_t(L"ITEM"), _bstr_t(wideKey.c_str()), _bstr_t(L"A"),
                                             _bstr_t(L"PRJ-L"), VARIANT_FALSE, &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Attribute("Item", key, "A", "PROJECT_ID"), "PRJ-L");
  ASSERT_EQ(jsmith->ObjectCheckOut(_bstr_t(L"ITEM"), _bstr_t(wideKey.c_str()), _bstr_t(L"A"), 0, 0, 0, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // The check-out made revision A.1 of the long key.
  ASSERT_TRUE(Stored("Item", key, "A.1"));
  EXPECT_EQ(Stored("Item", key, "A.1")->status, "UNDEFINED");

  // A document of such a key: the latest-released question and the check-out built as a DOM, and
  // the impact analysis, carry it whole.
  const std::string docKey = "D-" + std::string(5000, 'd');
  PutDocument("long.prt", docKey, "A", "RELEASED");
  const std::wstring header = CurrentHeader(jsmith.get(), L"long.prt");
  ASSERT_FALSE(header.empty());
  Text marked(header);
  // Marking checked out asks for the latest released revision, then sends a check-out; both
  // requests must hold the whole key.
  ASSERT_EQ(jsmith->MarkCheckedOut(VARIANT_FALSE, &marked.bstr, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_TRUE(Contains(BodiesOf("DOC_LatestReleased").at(0), docKey));
  EXPECT_TRUE(Contains(BodiesOf("HalvoCheckOut").at(0), docKey));
  Text description;
  _variant_t report;
  // The impact summary's outputs are not checked, only its request.
  jsmith->ImpactSummary(_bstr_t(header.c_str()), description.Out(), &report.GetVARIANT());
  EXPECT_TRUE(Contains(BodiesOf("ImpactAnalysis").at(0), "<DOC_KEY>" + docKey + "</DOC_KEY>"));
  EXPECT_TRUE(Codes(jsmith.get()).empty());
}

TEST_F(ObjectTest, ObjectCheckOutTreatsAnotherRevisionAndAManualRevisionApart) {
  PutDocument("o.prt", "D-O", "A", "RELEASED");
  // D-O is already checked out on the server, so checking out revision A is refused with the
  // other-revision message.
  CheckOutOnServer("D-O", "A", "", false);
  // manualCheckOut makes the server require a revision to be chosen by hand.
  PutObject({"Item", "I-M", "A", "manual", "RELEASED", "", "", "", {{"manualCheckOut", "true"}}});
  auto jsmith = Login(L"jsmith");
  VARIANT_BOOL ok = VARIANT_TRUE;
  ASSERT_EQ(jsmith->ObjectCheckOut(_bstr_t(L"DOC"), _bstr_t(L"D-O"), _bstr_t(L"A"), VARIANT_FALSE, VARIANT_TRUE,
                                   VARIANT_FALSE, &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // This refusal has its own code, not the generic one.
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40042}));
  EXPECT_EQ(LastText(jsmith.get()), L"There is another revision checked out for Document ID(D-O).");

  auto& manual = Standin(outside::kManualCheckOutProgId);
  ASSERT_EQ(jsmith->ObjectCheckOut(_bstr_t(L"ITEM"), _bstr_t(L"I-M"), _bstr_t(L"A"), VARIANT_TRUE, VARIANT_FALSE,
                                   VARIANT_FALSE, &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE) << "the dialog took the revision";
  auto calls = manual.CallsOf(L"ShowManualCheckOut");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(BstrToWstring(calls[0].args[0].bstrVal), L"ITEM");
  EXPECT_EQ(outside::ReadList(calls[0].args[1]), (std::vector<std::wstring>{L"ITEM.ITEM_KEY", L"ITEM.REVISION"}));
  EXPECT_EQ(outside::ReadList(calls[0].args[2]), (std::vector<std::wstring>{L"I-M", L"A"}));
  // The dialog gets the server's candidate revisions as one semicolon-separated text.
  EXPECT_EQ(BstrToWstring(calls[0].args[3].bstrVal), L"B;A.1");
  // Argument 4 carries the major flag (-1 for VARIANT_TRUE), and argument 5 below carries the lock
  // flag (0).
  EXPECT_EQ(calls[0].args[4].iVal, -1);
  EXPECT_EQ(calls[0].args[5].iVal, 0);
  EXPECT_EQ(BstrToWstring(calls[0].args[7].bstrVal), L"SW");

  // The next manual dialog is declined.
  manual.SetResult(L"ShowManualCheckOut", outside::Flag(false));
  ASSERT_EQ(jsmith->ObjectCheckOut(_bstr_t(L"ITEM"), _bstr_t(L"I-M"), _bstr_t(L"A"), VARIANT_TRUE, VARIANT_FALSE,
                                   VARIANT_FALSE, &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // A declined dialog returns false and adds no code.
  EXPECT_EQ(Codes(jsmith.get()).size(), 1u) << "a declined dialog shows nothing more";

  // Without the dialog on this machine: 40005.
  CResourceMsg::Instance().AddMessage(14474, L"Oxa PDM Integration - Cannot Perform Operation");
  standins_.reset();
  ASSERT_EQ(jsmith->ObjectCheckOut(_bstr_t(L"ITEM"), _bstr_t(L"I-M"), _bstr_t(L"A"), VARIANT_TRUE, VARIANT_FALSE,
                                   VARIANT_FALSE, &ok),
            S_OK);
  standins_.emplace();
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Codes(jsmith.get()).back(), 40005);
  // The report names the key and revision asked for.
  EXPECT_TRUE(Contains(LastText(jsmith.get()), L"Document ID(I-M) revision(A)"));
}

// A kind that has no key-field name of its own (an EO) and needs its revision chosen by hand: the
// client's dialog gets an empty key-field name beside the revision column "EO.REVISION", and the
// caller's lock and major flags.
TEST_F(ObjectTest, AManualRevisionOfAKindWithoutAKeyFieldNameShowsAnEmptyName) {
  // A template for checking out an EO, the only one the call reads.
  const std::filesystem::path xml = local_ / "templates" / "xml";
  std::filesystem::create_directories(xml);
  // The template's %s slots are filled with the key, the revision and the two flags.
  hubtest::WriteFile(xml / "EO_CheckOut.xml",
                     "<Request><Method><Name>EO_CheckOut</Name><IN_OBJECT id=\"EO\"><ATTRS>"
                     "<ATTR id=\"EO.EO_ID\" value=\"%s\"/><ATTR id=\"EO.REVISION\" value=\"%s\"/></ATTRS></IN_OBJECT>"
                     "<PARAMS><PARAM id=\"LOCK\" value=\"%s\"/><PARAM id=\"MAJOR\" value=\"%s\"/></PARAMS>"
                     "</Method></Request>");
  // The refusal asks for a manual check-out and offers two candidate revisions.
  server_.Answer("EO_CheckOut",
                 pdmserver::checkout_handlers::RefusalReply(
                     {"E-010108-iTarvo_PDM-MANUAL_CHECKOUT_REQUIRED", "Choose the revision.", "R2;R1.1"}));
  auto jsmith = Login(L"jsmith");
  // Points the request object at the folder holding this one template; the path ends with a slash.
  jsmith->SetTemplateFolder(Utf8ToWide((local_ / "templates").string()) + L"/");
  auto& manual = Standin(outside::kManualCheckOutProgId);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(jsmith->ObjectCheckOut(_bstr_t(L"EO"), _bstr_t(L"EO-7"), _bstr_t(L"R1"), VARIANT_TRUE, VARIANT_TRUE,
                                   VARIANT_FALSE, &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE) << "the dialog took the revision";
  const std::string request = BodiesOf("EO_CheckOut").at(0);
  EXPECT_TRUE(Contains(request, "id=\"LOCK\" value=\"True\"") && Contains(request, "id=\"MAJOR\" value=\"True\""))
      << request;
  auto calls = manual.CallsOf(L"ShowManualCheckOut");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(BstrToWstring(calls[0].args[0].bstrVal), L"EO");
  // The first key-field name is empty, and the revision column is EO.REVISION.
  EXPECT_EQ(outside::ReadList(calls[0].args[1]), (std::vector<std::wstring>{L"", L"EO.REVISION"}));
  EXPECT_EQ(outside::ReadList(calls[0].args[2]), (std::vector<std::wstring>{L"EO-7", L"R1"}));
  EXPECT_EQ(BstrToWstring(calls[0].args[3].bstrVal), L"R2;R1.1");
  EXPECT_EQ(calls[0].args[4].iVal, -1) << "the major flag";
  EXPECT_EQ(calls[0].args[5].iVal, -1) << "the lock flag";
  // Argument 6 is empty here.
  EXPECT_EQ(BstrToWstring(calls[0].args[6].bstrVal), L"");
  EXPECT_EQ(BstrToWstring(calls[0].args[7].bstrVal), L"SW");
  EXPECT_TRUE(Codes(jsmith.get()).empty());
}

// A request template that is missing, or not well-formed XML, gives no request: nothing reaches
// the server, and each member ends as on a failed reply (its flag false, or a failed status where
// it returns one), with the caller's header as it came.
TEST_F(ObjectTest, WithoutItsRequestTemplateNothingReachesTheServer) {
  PutDocument("t.prt", "D-T", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"t.prt");
  ASSERT_FALSE(header.empty());
  const std::filesystem::path xml = local_ / "broken" / "xml";
  std::filesystem::create_directories(xml);
  // The folder holds a template of the check-in that is not XML; every other template is missing.
  hubtest::WriteFile(xml / "DOC_CheckIn.xml", "<Request><Method><Name>DOC_CheckIn</Name>%s %s %s</Request");
  jsmith->SetTemplateFolder(Utf8ToWide((local_ / "broken").string()) + L"/");
  server_.ClearRequests();
  struct Case {
    const char* member;
    bool flagOnly;  // the call itself succeeds and the flag tells; else a failed status
    std::function<HRESULT(VARIANT_BOOL*)> call;
  };
  const _bstr_t file(L"t.prt"), text(header.c_str());
  const Case cases[] = {
      {"DoesObjectExist", false,
       [&](VARIANT_BOOL* ok) { return jsmith->DoesObjectExist(_bstr_t(L"DOC"), _bstr_t(L"D-T"), _bstr_t(L"A"), ok); }},
      {"tmpDoesObjectExist", false,
       [&](VARIANT_BOOL* ok) {
         Text status;
         return jsmith->tmpDoesObjectExist(_bstr_t(L"DOC"), _bstr_t(L"D-T"), _bstr_t(L"A"), status.Out(), ok);
       }},
      {"CreateRootItem", false,
       [&](VARIANT_BOOL* ok) {
         Text given(header), key(L"I-T"), revision(L"A");
         const HRESULT hr = jsmith->CreateRootItem(&given.bstr, &key.bstr, &revision.bstr, ok);
         // The header comes back exactly as given.
         EXPECT_EQ(given.Str(), header);
         return hr;
       }},
      {"ChangeOwner to a named user", false,
       [&](VARIANT_BOOL* ok) {
         Text changed;
         return jsmith->ChangeOwner(file, text, _bstr_t(L"mbrown"), changed.Out(), ok);
       }},
      {"ChangeOwner picked from the list", false,
       [&](VARIANT_BOOL* ok) {
         Text changed;
         return jsmith->ChangeOwner(file, text, _bstr_t(L""), changed.Out(), ok);
       }},
      {"ReleaseOwnership", false,
       [&](VARIANT_BOOL* ok) {
         Text changed;
         return jsmith->ReleaseOwnership(file, text, changed.Out(), ok);
       }},
      {"ObjectCheckIn with a malformed template", true,
       [&](VARIANT_BOOL* ok) {
         return jsmith->ObjectCheckIn(_bstr_t(L"DOC"), _bstr_t(L"D-T"), _bstr_t(L"A"), VARIANT_TRUE, ok);
       }},
      {"ObjectCheckOut", true,
       [&](VARIANT_BOOL* ok) {
         return jsmith->ObjectCheckOut(_bstr_t(L"DOC"), _bstr_t(L"D-T"), _bstr_t(L"A"), 0, 0, 0, ok);
       }},
      {"ObjectDeleteChildren", true,
       [&](VARIANT_BOOL* ok) {
         return jsmith->ObjectDeleteChildren(_bstr_t(L"ITEM"), _bstr_t(L"I-T"), _bstr_t(L"A"), ok);
       }},
      {"ObjectAuthorizeToProject", true,
       [&](VARIANT_BOOL* ok) {
         return jsmith->ObjectAuthorizeToProject(_bstr_t(L"FOLDER"), _bstr_t(L"F-T"), _bstr_t(L"A"), _bstr_t(L"P"), 0,
                                                 ok);
       }},
      {"MarkCheckedOut (the latest released revision is not asked)", true,
       [&](VARIANT_BOOL* ok) {
         Text given(header);
         const HRESULT hr = jsmith->MarkCheckedOut(VARIANT_FALSE, &given.bstr, ok);
         EXPECT_EQ(given.Str(), header);
         return hr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    VARIANT_BOOL ok = VARIANT_TRUE;
    const HRESULT hr = c.call(&ok);
    // Every member ends with its flag false.
    EXPECT_EQ(ok, VARIANT_FALSE);
    if (c.flagOnly) {
      EXPECT_EQ(hr, S_OK);
    } else {
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    }
  }
  EXPECT_TRUE(server_.Requests().empty()) << ::testing::PrintToString(MethodsPosted());
  // The owner list form was never shown, because its request could not be built.
  EXPECT_EQ(Standin(outside::kListFormProgId).CallsOf(L"Show").size(), 0u) << "no list without its request";
}

TEST_F(ObjectTest, AHostileLogicalNameIsRefusedBeforeATemplateIsLookedFor) {
  auto jsmith = Login(L"jsmith");
  // Names with path separators, dots, spaces, or no characters at all fail the plain-name check
  // before any template file is opened.
  for (const wchar_t* name : {L"../x", L"a b", L"", L"DOC/../ITEM", L"DOC.xml", L"DOC\\x"}) {
    SCOPED_TRACE(WideToUtf8(name));
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(jsmith->ObjectDeleteChildren(_bstr_t(name), _bstr_t(L"K"), _bstr_t(L"A"), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    ok = VARIANT_TRUE;
    EXPECT_EQ(jsmith->ObjectCheckIn(_bstr_t(name), _bstr_t(L"K"), _bstr_t(L"A"), VARIANT_TRUE, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    ok = VARIANT_TRUE;
    EXPECT_EQ(jsmith->ObjectCheckOut(_bstr_t(name), _bstr_t(L"K"), _bstr_t(L"A"), 0, 0, 0, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    ok = VARIANT_TRUE;
    EXPECT_EQ(jsmith->ObjectAuthorizeToProject(_bstr_t(name), _bstr_t(L"K"), _bstr_t(L"A"), _bstr_t(L"P"), 0, &ok),
              S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
  }
  VARIANT_BOOL ok = VARIANT_TRUE;
  // None of the refused names produced a request or a reported code.
  EXPECT_TRUE(server_.Requests().empty()) << ::testing::PrintToString(MethodsPosted());
  EXPECT_TRUE(Codes(jsmith.get()).empty());
  // A name in lower case is taken as given; template files are found without regard to case, as on
  // Windows, so "doc" reads DOC_CheckIn.xml.
  EXPECT_EQ(jsmith->ObjectCheckIn(_bstr_t(L"doc"), _bstr_t(L"K"), _bstr_t(L"A"), VARIANT_TRUE, &ok), S_OK);
  // Only the lower-case check-in reached the server.
  EXPECT_EQ(MethodsPosted(), std::vector<std::string>{"DOC_CheckIn"});
}

}  // namespace objects_test
}  // namespace
