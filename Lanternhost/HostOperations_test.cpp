// The host's document and object operations over the hub double: what each passes to the hub and
// what it gives back for each way the hub answers.
#include <fstream>

#include "Lanternhost/HostSupport.h"
#include "Lanternhost/testsupport/HostTest.h"
#include "Platform/Win/File.h"

namespace {
namespace host_operations_test {

using fakehub::Answer;
using hosttest::Header;
using hosttest::HostTest;

// Each test starts with a fresh CMain over the hub double and no connection.
class HostOperations : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    host_ = NewMain();
  }
  // Asserts an "OK" connection, then clears the hub's records so that later checks see only the
  // calls made after connecting.
  void ConnectNow() {
    std::wstring status;
    ASSERT_EQ(Connect(host_.get(), &status), S_OK);
    ASSERT_EQ(status, L"OK");
    Hub().ClearRecords();
  }
  ComPtr<_CMain> host_;
};

// How the hub double answers in a case. Ok and FlagFalse answer with a true or a false flag.
// Raised fails the call with E_FAIL. NotConnected skips connecting, so the host has no hub to ask.
enum class Hubs { Ok, FlagFalse, Raised, NotConnected };

struct WrapperCase {
  const char* name;
  Hubs hub;
  std::wstring status;  // "untouched" when strReturn keeps the caller's value
  std::wstring header;  // the header after the call
};

// ICheckOut returns S_OK in every case and sets no error description. Only an Ok answer replaces
// the header. A false flag gives "Error: CheckOut" and keeps the passed header. A raised failure
// or a missing connection leaves both the status and the header as the caller passed them.
TEST_F(HostOperations, CheckOutByHowTheHubAnswers) {
  const std::wstring passed = Header(L"0");
  const std::wstring updated = Header(L"1");
  const WrapperCase cases[] = {
      {"ok", Hubs::Ok, L"OK", updated},
      {"flag false", Hubs::FlagFalse, L"Error: CheckOut", passed},
      {"raised", Hubs::Raised, L"untouched", passed},
      {"not connected", Hubs::NotConnected, L"untouched", passed},
  };
  for (const WrapperCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Disconnecting first gives every case the same starting state; a NotConnected case then stays
    // disconnected.
    host_->IDisconnect();
    if (c.hub != Hubs::NotConnected) ConnectNow();
    Answer answer = c.hub == Hubs::Ok ? Answer::Ok() : c.hub == Hubs::FlagFalse ? Answer::FlagFalse()
                                                                               : Answer::Fail(E_FAIL);
    // The updated header is offered as out argument 1 even with a false flag, so a header that
    // stays as passed shows that the host drops out values unless the call succeeded.
    Hub().Script().answers[L"MarkCheckedOut"] = answer.Out(1, _variant_t(updated));
    BSTR header = SysAllocString(passed), status = SysAllocString(L"untouched");
    EXPECT_EQ(host_->ICheckOut(&header, &status), S_OK);
    EXPECT_EQ(BstrToWstring(status), c.status);
    EXPECT_EQ(BstrToWstring(header), c.header);
    EXPECT_EQ(TakeErrorDescription(), L"");
    if (c.hub != Hubs::NotConnected) {
      const fakehub::CallRecord* call = Hub().Last(L"MarkCheckedOut");
      ASSERT_NE(call, nullptr);
      EXPECT_EQ(call->args[0].boolVal, VARIANT_FALSE);  // a minor change
      EXPECT_EQ(hosttest::Text(call->args[1]), passed);
    }
    SysFreeString(header);
    SysFreeString(status);
  }
}

// These wrappers report only through strReturn, and their HRESULT is S_OK throughout. A false flag
// still counts as "OK" for GetTableFields but "Failed" for the other two. A raised or unreachable
// hub gives "Error: GetTablesFields" for the table but leaves the other two statuses untouched.
TEST_F(HostOperations, WrappersThatReportThroughTheirStatus) {
  struct Case {
    const char* name;
    Hubs hub;
    std::wstring tableFields, changeOwner, openInWs;
  };
  const Case cases[] = {
      {"ok", Hubs::Ok, L"OK", L"OK", L"OK"},
      {"flag false", Hubs::FlagFalse, L"OK", L"Failed", L"Failed"},
      {"raised", Hubs::Raised, L"Error: GetTablesFields", L"untouched", L"untouched"},
      {"not connected", Hubs::NotConnected, L"Error: GetTablesFields", L"untouched", L"untouched"},
  };
  const std::wstring header = Header(L"1");
  const std::wstring newHeader = Header(L"1", L"IN_WORK", L"other.doc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_->IDisconnect();
    if (c.hub != Hubs::NotConnected) ConnectNow();
    auto answer = [&] {
      return c.hub == Hubs::Ok ? Answer::Ok() : c.hub == Hubs::FlagFalse ? Answer::FlagFalse() : Answer::Fail(E_FAIL);
    };
    // The field list is written to out index 2 and ChangeOwner's new header to index 3;
    // OpenWorkspace returns only its flag.
    Hub().Script().answers[L"GetTableFields"] = answer().Out(2, hosttest::List({L"ITEM.ITEM_KEY", L"ITEM.NAME"}));
    Hub().Script().answers[L"ChangeOwner"] = answer().Out(3, _variant_t(newHeader));
    Hub().Script().answers[L"OpenWorkspace"] = answer();

    VARIANT fields = hosttest::List({L"old"}).Detach();
    BSTR status = SysAllocString(L"untouched");
    EXPECT_EQ(host_->IGetTableFields(_bstr_t(L"ITEM"), &fields, &status), S_OK);
    EXPECT_EQ(BstrToWstring(status), c.tableFields);
    // The caller's list is replaced only on an "OK" status, so in every other case the old first
    // element survives.
    EXPECT_EQ(hosttest::Element(fields, 0), c.tableFields == L"OK" ? L"ITEM.ITEM_KEY" : L"old");
    if (c.hub != Hubs::NotConnected) {
      EXPECT_EQ(hosttest::Text(Hub().Last(L"GetTableFields")->args[1]), L"14199");
    }
    VariantClear(&fields);

    // h carries over from IChangeOwner into IOpenInWS, so in the Ok case IOpenInWS receives the
    // new header.
    BSTR h = SysAllocString(header);
    SysFreeString(status);
    status = SysAllocString(L"untouched");
    EXPECT_EQ(host_->IChangeOwner(_bstr_t(L"C:\\x\\S-1_3_report.doc"), &h, _bstr_t(L"bob"), &status), S_OK);
    EXPECT_EQ(BstrToWstring(status), c.changeOwner);
    EXPECT_EQ(BstrToWstring(h), c.changeOwner == L"OK" ? newHeader : header);
    SysFreeString(status);
    status = SysAllocString(L"untouched");
    EXPECT_EQ(host_->IOpenInWS(_bstr_t(L"report.doc"), &h, &status), S_OK);
    EXPECT_EQ(BstrToWstring(status), c.openInWs);
    SysFreeString(h);
    SysFreeString(status);
  }
  // An empty table name asks nothing and leaves the status alone.
  ConnectNow();
  BSTR status = SysAllocString(L"mine");
  VARIANT fields;
  VariantInit(&fields);
  EXPECT_EQ(host_->IGetTableFields(_bstr_t(L""), &fields, &status), S_OK);
  EXPECT_EQ(BstrToWstring(status), L"mine");
  EXPECT_EQ(Hub().Last(L"GetTableFields"), nullptr);
  SysFreeString(status);
}

// Unlike the status wrappers, these members return the hub's HRESULT itself: E_FAIL, 0x80040201
// and E_ABORT come back unchanged.
TEST_F(HostOperations, WrappersThatRaiseGiveTheHubsFailureToTheCaller) {
  ConnectNow();
  Hub().Script().answers[L"DoesObjectExist"] = Answer::Fail(E_FAIL);
  Hub().Script().failing.insert(L"DoesObjectExist");
  Hub().Script().answers[L"TransferFiles"] = Answer::Fail(static_cast<HRESULT>(0x80040201));
  VARIANT_BOOL exists = VARIANT_TRUE;
  EXPECT_EQ(host_->DoesObjectExist(_bstr_t(L"ITEM"), _bstr_t(L"I-1"), _bstr_t(L"A"), &exists), E_FAIL);
  _variant_t result;
  EXPECT_EQ(host_->ITransferFiles(_bstr_t(L"<reply/>"), _bstr_t(L""), VARIANT_TRUE, hosttest::List({}), &result),
            static_cast<HRESULT>(0x80040201));
  Hub().Script().answers[L"ObjectUpdate"] = Answer::Fail(E_ABORT);
  VARIANT_BOOL updated = VARIANT_TRUE;
  EXPECT_EQ(host_->UpdateVixObject(_variant_t(L"DOC"), _variant_t(Header(L"1")), &updated), E_ABORT);
}

// 1 maps to read-only, 3 to check-in and 4 to check-out; 2, 5 and 0 all map to update.
TEST(SyncTypes, TheHostsNumbersMapToTheHubsTypes) {
  const std::pair<SHORT, LONG> map[] = {{1, PDM_SYNC_TYPE_READ_ONLY}, {2, PDM_SYNC_TYPE_UPDATE},
                                        {3, PDM_SYNC_TYPE_CHECKIN},   {4, PDM_SYNC_TYPE_CHECKOUT},
                                        {5, PDM_SYNC_TYPE_UPDATE},    {0, PDM_SYNC_TYPE_UPDATE}};
  for (auto [host, hub] : map) EXPECT_EQ(lanternhost::MapSyncType(host), hub) << host;
}

// The host reads the first header of the hub's list at out index 2. A known header gives "OK" and
// replaces the caller's header, and Header(L"0") clears the editable flag. An empty header gives
// "NOT_IN_PDM" and an empty header, with the flag kept. A false flag gives "SYNC_FAILED" and keeps
// both.
TEST_F(HostOperations, SyncHeaderInfoByTheHubsAnswer) {
  ConnectNow();
  const std::wstring passed = Header(L"1");
  struct Case {
    const char* name;
    Answer answer;
    std::wstring status, header;
    VARIANT_BOOL editable;  // starting as VARIANT_TRUE
  };
  const Case cases[] = {
      {"known, read-only", Answer::Ok().Out(2, hosttest::List({Header(L"0")})), L"OK", Header(L"0"), VARIANT_FALSE},
      {"not in PDM", Answer::Ok().Out(2, hosttest::List({L""})), L"NOT_IN_PDM", L"", VARIANT_TRUE},
      {"failed", Answer::FlagFalse().Out(2, hosttest::List({Header(L"0")})), L"SYNC_FAILED", passed, VARIANT_TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hub().Script().answers[L"SyncPdmDocHeaders"] = c.answer;
    BSTR header = SysAllocString(passed), status = nullptr;
    VARIANT_BOOL editable = VARIANT_TRUE;
    // The optional flag arrives as a by-reference VARIANT_BOOL inside a VARIANT, so the host's
    // write lands in the local editable.
    VARIANT flag;
    flag.vt = VT_BYREF | VT_BOOL;
    flag.pboolVal = &editable;
    // Sync type 4 goes to the hub as PDM_SYNC_TYPE_CHECKOUT, which the recorded call checks below.
    EXPECT_EQ(host_->SyncHeaderInfo(&header, _bstr_t(L"C:\\docs\\S-1_3_report.doc"), 4, &status, &flag), S_OK);
    EXPECT_EQ(BstrToWstring(status), c.status);
    EXPECT_EQ(BstrToWstring(header), c.header);
    EXPECT_EQ(editable, c.editable);
    const fakehub::CallRecord* call = Hub().Last(L"SyncPdmDocHeaders");
    EXPECT_EQ(call->args[0].lVal, PDM_SYNC_TYPE_CHECKOUT);
    EXPECT_EQ(hosttest::Element(call->args[1], 0), L"C:\\docs\\S-1_3_report.doc");  // not a PI name as a whole
    SysFreeString(header);
    SysFreeString(status);
  }
  // Through dispatch, without the optional flag.
  BSTR header = SysAllocString(passed), status = nullptr;
  Hub().Script().answers[L"SyncPdmDocHeaders"] = Answer::Ok().Out(2, hosttest::List({Header(L"0")}));
  // Called late-bound without the flag, the call still succeeds. A bare PI name reaches the hub as
  // report.doc, with its prefix dropped, while the full paths above went to the hub whole.
  EXPECT_EQ(DispatchInvoke(host_.get(), L"SyncHeaderInfo", DISPATCH_METHOD,
                           {ByRef(&header), _variant_t(L"S-1_3_report.doc"), _variant_t(SHORT{2}), ByRef(&status)},
                           nullptr),
            S_OK);
  EXPECT_EQ(BstrToWstring(status), L"OK");
  EXPECT_EQ(hosttest::Element(Hub().Last(L"SyncPdmDocHeaders")->args[1], 0), L"report.doc");
  SysFreeString(header);
  SysFreeString(status);
}

// Only the exact name S-1_3_report.doc is cut to report.doc. S-1 and 3 are the file id and version
// that Header(L"1") carries, as the FILE case of UpdateVixObject shows. Changing the case of the
// prefix or of the file name, or changing the version, keeps the name as given.
TEST_F(HostOperations, PiNameDropsOnlyTheExactDatasetPrefix) {
  const std::wstring header = Header(L"1");
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"S-1_3_report.doc", L"report.doc"},
      {L"s-1_3_report.doc", L"s-1_3_report.doc"},
      {L"S-1_3_REPORT.DOC", L"S-1_3_REPORT.DOC"},
      {L"report.doc", L"report.doc"},
      {L"S-1_4_report.doc", L"S-1_4_report.doc"},
  };
  for (auto [name, expected] : cases) {
    _variant_t result;
    EXPECT_EQ(host_->GetPI_FileName(_bstr_t(header.c_str()), _bstr_t(name), &result), S_OK);
    EXPECT_EQ(hosttest::Text(result), expected) << name;
  }
}

// Both queries return S_OK for text that does not parse and set no error description.
TEST_F(HostOperations, HeaderQueriesNeverFail) {
  _variant_t status;
  EXPECT_EQ(host_->GetStatus(_bstr_t(Header(L"1", L"RELEASED").c_str()), &status), S_OK);
  EXPECT_EQ(hosttest::Text(status), L"RELEASED");
  BSTR id = SysAllocString(L"id"), revision = SysAllocString(L"rev"), name = SysAllocString(L"name");
  EXPECT_EQ(host_->GetDocKeyAndRevision(_bstr_t(Header(L"1").c_str()), &id, &revision, &name), S_OK);
  EXPECT_EQ(BstrToWstring(id), L"D-1");
  EXPECT_EQ(BstrToWstring(revision), L"A");
  EXPECT_EQ(BstrToWstring(name), L"report.doc");
  // A malformed header reads as a header of empty fields: an empty status and empty texts, no failure.
  for (const wchar_t* bad : {L"<PdmDocHeader><DOC>", L"not a header"}) {
    SCOPED_TRACE(WideToUtf8(bad));
    VARIANT none;  // an out-parameter: what it held is not the callee's to free
    none.vt = VT_I4;
    none.lVal = 5;
    EXPECT_EQ(host_->GetStatus(_bstr_t(bad), &none), S_OK);
    EXPECT_EQ(hosttest::Text(none), L"");
    VariantClear(&none);
    EXPECT_EQ(host_->GetDocKeyAndRevision(_bstr_t(bad), &id, &revision, &name), S_OK);
    EXPECT_EQ(BstrToWstring(id), L"");
    EXPECT_EQ(BstrToWstring(revision), L"");
    EXPECT_EQ(BstrToWstring(name), L"");
    EXPECT_EQ(TakeErrorDescription(), L"");
  }
  for (BSTR b : {id, revision, name}) SysFreeString(b);
}

// When a "DOC:STATUS" field is requested and the header is released, RELEASED is written into that
// field's slot over the hub's IN_WORK; the other slots keep the hub's values. The hub receives the
// file name without its directory.
TEST_F(HostOperations, TitleBlockMarksAReleasedDocumentsStatusField) {
  ConnectNow();
  Hub().Script().answers[L"ReadTitleBlockInfo"] = Answer::Ok().Out(3, hosttest::List({L"D-1", L"IN_WORK", L"x"}));
  VARIANT values;
  VariantInit(&values);
  BSTR status = nullptr;
  EXPECT_EQ(host_->IReadTitleBlockInfo(_bstr_t(L"C:\\docs\\report.doc"), hosttest::List({L"DOC:KEY", L"DOC:STATUS", L"X"}),
                                       &values, _bstr_t(Header(L"1", L"RELEASED").c_str()), &status),
            S_OK);
  EXPECT_EQ(BstrToWstring(status), L"OK");
  EXPECT_EQ(hosttest::Text(Hub().Last(L"ReadTitleBlockInfo")->args[0]), L"report.doc");
  EXPECT_EQ(hosttest::Element(values, 0), L"D-1");
  EXPECT_EQ(hosttest::Element(values, 1), L"RELEASED");
  EXPECT_EQ(hosttest::Element(values, 2), L"x");
  VariantClear(&values);
  SysFreeString(status);
  status = nullptr;

  // Without a "DOC:STATUS" field the values stay as the hub gave them, released or not; with one,
  // a document that is not released keeps the hub's value too.
  struct Case {
    const char* what;
    std::vector<std::wstring> fields;
    std::wstring docStatus;
  };
  // "DOC.STATUS", with a dot, does not count as the status field.
  const Case others[] = {
      {"released, no status field", {L"DOC:KEY", L"DOC.STATUS", L"X"}, L"RELEASED"},
      {"in work, with the status field", {L"DOC:KEY", L"DOC:STATUS", L"X"}, L"IN_WORK"},
  };
  for (const Case& c : others) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host_->IReadTitleBlockInfo(_bstr_t(L"C:\\docs\\report.doc"), hosttest::List(c.fields), &values,
                                         _bstr_t(Header(L"1", c.docStatus).c_str()), &status),
              S_OK);
    EXPECT_EQ(BstrToWstring(status), L"OK");
    std::vector<std::wstring> texts;
    EXPECT_EQ(lanternhost::ListTexts(values, &texts), S_OK);
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"D-1", L"IN_WORK", L"x"}));
    VariantClear(&values);
    SysFreeString(status);
    status = nullptr;
  }

  // An empty header asks for the current one; none means the file is not registered.
  Hub().Script().answers[L"GetCurrentPdmDocHeader"] = Answer::Ok().Out(2, _variant_t(L""));
  EXPECT_EQ(host_->IReadTitleBlockInfo(_bstr_t(L"report.doc"), hosttest::List({L"DOC:STATUS"}), &values, _bstr_t(L""),
                                       &status),
            S_OK);
  EXPECT_EQ(BstrToWstring(status), L"Error: The file is not registered in VIX");
  SysFreeString(status);
}

// Given an empty template, an empty header, or a read-only document without bToCad, GetMapping
// asks the hub nothing and leaves rules and values as passed. Only bToCad lets a read-only
// document map. A creator is made in every case.
TEST_F(HostOperations, MappingReturnsEarlyWithoutTouchingTheTables) {
  ConnectNow();
  Hub().Script().answers[L"GetMappingRules"] = Answer::Ok().Out(3, hosttest::List({L"rule"}));
  Hub().Script().answers[L"GetMappingValues"] = Answer::Ok().Out(7, hosttest::List({L"value"}));
  struct Case {
    const char* name;
    std::wstring templateName, header;
    bool toCad;
    bool maps;
  };
  const Case cases[] = {
      {"no template", L"", Header(L"1"), false, false},
      {"no header", L"Letter", L"", false, false},
      {"read-only", L"Letter", Header(L"0"), false, false},
      {"read-only to CAD", L"Letter", Header(L"0"), true, true},
      {"editable", L"Letter", Header(L"1"), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hub().ClearRecords();
    ILinkweaveCreator* creator = nullptr;
    VARIANT rules = hosttest::List({L"mine"}).Detach();
    VARIANT values = hosttest::List({L"mine"}).Detach();
    VARIANT valuesDV;
    VariantInit(&valuesDV);
    // Rules come from out index 3 and values from index 7; the hub receives "MS" as argument 3,
    // the template as argument 4 and the direction as argument 5.
    EXPECT_EQ(host_->GetMapping(_variant_t(c.templateName), _variant_t(L"C:\\docs\\report.doc"), _variant_t(c.header),
                                MAP_TO_CAD, &creator, &rules, &values, &valuesDV, c.toCad ? VARIANT_TRUE : VARIANT_FALSE),
              S_OK);
    EXPECT_NE(creator, nullptr);  // made for the caller
    EXPECT_EQ(hosttest::Element(rules, 0), c.maps ? L"rule" : L"mine");
    EXPECT_EQ(hosttest::Element(values, 0), c.maps ? L"value" : L"mine");
    if (c.maps) {
      const fakehub::CallRecord* call = Hub().Last(L"GetMappingValues");
      ASSERT_NE(call, nullptr);
      EXPECT_EQ(hosttest::Text(call->args[3]), L"MS");
      EXPECT_EQ(hosttest::Text(call->args[4]), L"Letter");
      EXPECT_EQ(call->args[5].lVal, MAP_TO_CAD);
    } else {
      EXPECT_TRUE(Hub().Records().empty());
    }
    if (creator) creator->Release();
    VariantClear(&rules);
    VariantClear(&values);
    VariantClear(&valuesDV);
  }
  // Rules refused: no values are asked.
  Hub().ClearRecords();
  // A false flag on the rules stops the host before it asks GetMappingValues.
  Hub().Script().answers[L"GetMappingRules"] = Answer::FlagFalse().Out(3, hosttest::List({L"rule"}));
  ILinkweaveCreator* creator = nullptr;
  VARIANT rules, values, valuesDV;
  VariantInit(&rules);
  VariantInit(&values);
  VariantInit(&valuesDV);
  EXPECT_EQ(host_->GetMapping(_variant_t(L"Letter"), _variant_t(L"a.doc"), _variant_t(Header(L"1")), MAP_TO_PDM,
                              &creator, &rules, &values, &valuesDV, VARIANT_FALSE),
            S_OK);
  EXPECT_EQ(Hub().Last(L"GetMappingValues"), nullptr);
  creator->Release();
  VariantClear(&rules);
}

// The host sends a table of field names and values chosen by object type: first index 0 holds the
// names and 1 the values, second index 0 the key and 1 the revision. An unknown type such as EO
// gets empty names and values, and the third argument is true. The result is true only for an
// editable header whose update the hub accepts.
TEST_F(HostOperations, UpdateVixObjectSendsTheObjectsFields) {
  ConnectNow();
  struct Case {
    const wchar_t* type;
    const wchar_t* keyName;
    const wchar_t* key;
    const wchar_t* revisionName;
    const wchar_t* revision;
  };
  const Case cases[] = {
      {L"DOC", L"DOC.DOC_KEY", L"D-1", L"DOC.REVISION", L"A"},
      {L"FILE", L"FILE.FILE_ID", L"S-1", L"FILE.VERSION", L"3"},
      {L"ITEM", L"ITEM.ITEM_KEY", L"I-1", L"ITEM.REVISION", L"B"},
      {L"EO", L"", L"", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    VARIANT_BOOL result = VARIANT_FALSE;
    EXPECT_EQ(host_->UpdateVixObject(_variant_t(c.type), _variant_t(Header(L"1")), &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    const fakehub::CallRecord* call = Hub().Last(L"ObjectUpdate");
    EXPECT_EQ(hosttest::Text(call->args[0]), c.type);
    EXPECT_EQ(hosttest::Cell(call->args[1], 0, 0), c.keyName);
    EXPECT_EQ(hosttest::Cell(call->args[1], 1, 0), c.key);
    EXPECT_EQ(hosttest::Cell(call->args[1], 0, 1), c.revisionName);
    EXPECT_EQ(hosttest::Cell(call->args[1], 1, 1), c.revision);
    EXPECT_EQ(call->args[2].boolVal, VARIANT_TRUE);
  }
  VARIANT_BOOL result = VARIANT_TRUE;
  EXPECT_EQ(host_->UpdateVixObject(_variant_t(L"DOC"), _variant_t(Header(L"0")), &result), S_OK);
  EXPECT_EQ(result, VARIANT_FALSE);  // not editable
  // A hub answer with a false flag also gives false, even for an editable header.
  Hub().Script().answers[L"ObjectUpdate"] = Answer::FlagFalse();
  EXPECT_EQ(host_->UpdateVixObject(_variant_t(L"DOC"), _variant_t(Header(L"1")), &result), S_OK);
  EXPECT_EQ(result, VARIANT_FALSE);
}

// ITransferFiles leaves the result empty, clearing the integer the caller put there. The files
// turn read-only only after a transfer with the third argument true that succeeds. A transfer with
// it false, or one that fails, leaves them writable.
TEST_F(HostOperations, TransferFilesMakesCheckedInFilesReadOnly) {
  ConnectNow();
  const std::string a = hosttest::Machine().Native("transfer-a.doc"), b = hosttest::Machine().Native("transfer-b.doc");
  for (const std::string& f : {a, b}) std::ofstream(f) << "x";
  _variant_t files = hosttest::List({Utf8ToWide(a), Utf8ToWide(b)});
  VARIANT result;  // an out-parameter: whatever it held is not the callee's to free
  result.vt = VT_I4;
  result.lVal = 5;
  EXPECT_EQ(host_->ITransferFiles(_bstr_t(L"<reply/>"), _bstr_t(L"roots"), VARIANT_FALSE, files, &result), S_OK);
  EXPECT_EQ(result.vt, VT_EMPTY);
  for (const std::string& f : {a, b}) EXPECT_FALSE(GetFileAttributes(std::wstring_view(Utf8ToWide(f))) & FILE_ATTRIBUTE_READONLY);
  // A check-in whose transfer failed leaves the files writable and hands the failure on.
  Hub().Script().answers[L"TransferFiles"] = Answer::Fail(E_FAIL);
  EXPECT_EQ(host_->ITransferFiles(_bstr_t(L"<reply/>"), _bstr_t(L"roots"), VARIANT_TRUE, files, &result), E_FAIL);
  for (const std::string& f : {a, b}) EXPECT_FALSE(GetFileAttributes(std::wstring_view(Utf8ToWide(f))) & FILE_ATTRIBUTE_READONLY);
  Hub().Script().answers.erase(L"TransferFiles");
  EXPECT_EQ(host_->ITransferFiles(_bstr_t(L"<reply/>"), _bstr_t(L"roots"), VARIANT_TRUE, files, &result), S_OK);
  for (const std::string& f : {a, b}) EXPECT_TRUE(GetFileAttributes(std::wstring_view(Utf8ToWide(f))) & FILE_ATTRIBUTE_READONLY);
  const fakehub::CallRecord* call = Hub().Last(L"TransferFiles");
  EXPECT_EQ(hosttest::Text(call->args[0]), L"<reply/>");
  EXPECT_EQ(hosttest::Text(call->args[1]), L"roots");
  // The files are made writable again before they are removed, so the test leaves nothing behind.
  for (const std::string& f : {a, b}) {
    SetFileAttributes(std::wstring_view(Utf8ToWide(f)), FILE_ATTRIBUTE_NORMAL);
    std::remove(f.c_str());
  }
}

// IOpen starts a hub Query with false as its first argument. IOpenCheckedOut asks the hub's Open
// for the header's DOC object, D-1 at revision A, under "MSOffice" with QUERY_OPEN.
TEST_F(HostOperations, OpenAndOpenCheckedOutAskTheHub) {
  ConnectNow();
  IDispatch* caller = nullptr;
  EXPECT_EQ(host_->IOpen(&caller), S_OK);
  EXPECT_EQ(Hub().Last(L"Query")->args[0].boolVal, VARIANT_FALSE);
  EXPECT_EQ(host_->IOpenCheckedOut(_bstr_t(Header(L"1").c_str())), S_OK);
  const fakehub::CallRecord* open = Hub().Last(L"Open");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(hosttest::Text(open->args[0]), L"DOC");
  EXPECT_EQ(hosttest::Text(open->args[1]), L"D-1");
  EXPECT_EQ(hosttest::Text(open->args[2]), L"A");
  EXPECT_EQ(hosttest::Text(open->args[3]), L"MSOffice");
  EXPECT_EQ(open->args[4].lVal, QUERY_OPEN);
}

// Both members hand the caller's arguments to the hub and copy the hub's out values back.
// CreateLink's list comes from out index 10 and ShowMapping's chosen name from index 5, and each
// reports true.
TEST_F(HostOperations, CreateLinkAndShowMappingPassEverythingThrough) {
  ConnectNow();
  Hub().Script().answers[L"CreateLink"] = Answer::Ok().Out(10, hosttest::List({L"out"}));
  Hub().Script().answers[L"ShowMapping"] = Answer::Ok().Out(5, _variant_t(L"Chosen"));
  BSTR name = SysAllocString(L"L"), t1 = SysAllocString(L"ITEM"), k1 = SysAllocString(L"I-1"),
       r1 = SysAllocString(L"A"), t2 = SysAllocString(L"DOC"), k2 = SysAllocString(L"D-1"), r2 = SysAllocString(L"B");
  VARIANT lf, f1, f2, out;
  for (VARIANT* v : {&lf, &f1, &f2, &out}) VariantInit(v);
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(host_->ICreateLink(&name, &lf, &t1, &k1, &r1, &f1, &t2, &k2, &r2, &f2, &out, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(hosttest::Element(out, 0), L"out");
  const fakehub::CallRecord* call = Hub().Last(L"CreateLink");
  EXPECT_EQ(hosttest::Text(call->args[0]), L"L");
  // Argument 7 is k2, the second object's key, so the arguments reach the hub in the declared
  // order.
  EXPECT_EQ(hosttest::Text(call->args[7]), L"D-1");
  VariantClear(&out);
  for (BSTR b : {name, t1, k1, r1, t2, k2, r2}) SysFreeString(b);

  BSTR selected = SysAllocString(L"");
  VARIANT rules, rulesDV;
  VariantInit(&rules);
  VariantInit(&rulesDV);
  ok = VARIANT_FALSE;
  EXPECT_EQ(host_->ShowMapping(_bstr_t(L"MS"), _bstr_t(L"Letter"), _variant_t(), _variant_t(), _variant_t(), &selected,
                               &rules, &rulesDV, &ok),
            S_OK);
  EXPECT_EQ(BstrToWstring(selected), L"Chosen");
  EXPECT_EQ(ok, VARIANT_TRUE);
  SysFreeString(selected);
}

}  // namespace host_operations_test
}  // namespace
