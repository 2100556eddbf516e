// The request object's object and process members called as scripts and the Office add-ins call
// them: late-bound, by name through IDispatch, with VARIANT arguments and by-reference out values
// (typed references and the VARIANT references a script passes), against the stateful PDM test
// server over real HTTP. Each test runs a member's ordinary call, an empty or left-out value, and a
// refusal of the server, and reads the results the caller gets back.
#include <gtest/gtest.h>

#include <vector>

#include "Hubrelay/testsupport/MappingTestSupport.h"
#include "Hubrelay/testsupport/ObjectTestSupport.h"
#include "Hubrelay/testsupport/TransferTestSupport.h"
#include "Platform/Com/Dispatch.h"
#include "Dialogs/Accordial/AccordialDialogs.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Outside/Standin.h"
#include "testing/pdmserver/ProcessHandlers.h"

namespace {
namespace by_name_test {

using namespace object_test;
using outside::Standin;

// A VARIANT that a script hands over by reference: it starts empty and receives what the member
// writes.
struct Slot {
  // VariantInit makes the slot VT_EMPTY, which is what a script's fresh variable holds.
  Slot() { VariantInit(&v); }
  // Frees whatever the member wrote into the slot, such as a BSTR or an array.
  ~Slot() { VariantClear(&v); }
  // Copies are forbidden because two slots would clear the same value twice.
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  // The member's write through this reference lands in v.
  VARIANT Ref() { return ByRef(&v); }
  // A value that is not a string shows as its type number, so a failed expectation shows what came
  // back; for example, VT_EMPTY shows as "(vt 0)".
  std::wstring Text() const { return v.vt == VT_BSTR ? BstrToWstring(v.bstrVal) : L"(vt " + std::to_wstring(v.vt) + L")"; }
  VARIANT v;
};

struct Result {
  // Preset to E_UNEXPECTED so a result the call never filled does not look like success.
  HRESULT hr = E_UNEXPECTED;
  _variant_t value;  // the dispatch result (the member's return value, when it has one)
  DispatchFailure failure;
};

// The arguments are copied into the vector with shallow VARIANT copies, so their BSTRs are still
// the ones Args frees after the call.
inline Result Call(CAddin2Xml* addin, const wchar_t* name, std::vector<VARIANT> args) {
  Result r;
  r.hr = DispatchInvoke(static_cast<IAddin2Xml*>(addin), name, DISPATCH_METHOD,
                        std::span<const VARIANT>(args.data(), args.size()), &r.value.GetVARIANT(), &r.failure);
  return r;
}

inline VARIANT Str(const wchar_t* text) {
  VARIANT v;
  v.vt = VT_BSTR;
  // The VARIANT owns this BSTR; Args frees it after the call.
  v.bstrVal = SysAllocString(text);
  return v;
}
inline VARIANT Bool(bool b) {
  VARIANT v;
  v.vt = VT_BOOL;
  v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
inline VARIANT Long(LONG n) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}
// VT_EMPTY stands for a left-out or empty script value.
inline VARIANT Empty() {
  VARIANT v;
  VariantInit(&v);
  return v;
}

// Frees the values of the arguments a call was given by value (references are the caller's).
struct Args {
  explicit Args(std::vector<VARIANT> a) : list(std::move(a)) {}
  // Entries with VT_BYREF point at slots or locals owned by the test, which frees them itself;
  // only by-value entries are cleared here.
  ~Args() {
    for (VARIANT& v : list)
      if (!(v.vt & VT_BYREF)) VariantClear(&v);
  }
  std::vector<VARIANT> list;
};

// The Args temporary lives to the end of the full expression, so the by-value arguments are freed
// only after Call returns.
inline Result CallWith(CAddin2Xml* addin, const wchar_t* name, Args&& args) { return Call(addin, name, args.list); }

// A table as a script builds it: a two-dimensional array of VARIANTs holding strings, with the
// given lower bounds, column first.
inline _variant_t ScriptTable(const std::vector<std::vector<std::wstring>>& rows, LONG lower = 0) {
  const ULONG columns = rows.empty() ? 0 : static_cast<ULONG>(rows[0].size());
  // The first dimension holds the columns and the second the rows. For example, three rows of two
  // with lower 1 give columns 1..2 and rows 1..3.
  SAFEARRAYBOUND bounds[2] = {{columns, lower}, {static_cast<ULONG>(rows.size()), lower}};
  SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, bounds);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < columns; ++c) {
      // The cell at row r and column c is indexed {column, row}: with lower 1, row 0 column 1 goes
      // to {2, 1}.
      LONG at[2] = {static_cast<LONG>(c) + lower, static_cast<LONG>(r) + lower};
      _variant_t cell(rows[r][c].c_str());
      // SafeArrayPutElement copies the VARIANT into the array, so the local cell can free its
      // string at the end of each pass.
      SafeArrayPutElement(psa, at, static_cast<VARIANT*>(&cell));
    }
  return _variant_t(psa, VT_VARIANT, false);
}

class ByNameTest : public ObjectTest {};

// ---- existence and creation ----------------------------------------------------------------------------

TEST_F(ByNameTest, ExistenceIsTheReturnValueAndTheStatusAnOutValue) {
  PutDocument("a.prt", "D-1", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  // The existence answer is the dispatch return value, with no out argument.
  Result r = CallWith(jsmith.get(), L"DoesObjectExist", Args({Str(L"DOC"), Str(L"D-1"), Str(L"A")}));
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.value.vt, VT_BOOL);
  EXPECT_EQ(r.value.boolVal, VARIANT_TRUE);
  // An empty revision matches any; an unknown key does not exist.
  r = CallWith(jsmith.get(), L"DoesObjectExist", Args({Str(L"DOC"), Str(L"D-1"), Str(L"")}));
  EXPECT_EQ(r.value.boolVal, VARIANT_TRUE);
  // A left-out revision counts the same as an empty one; the unknown key D-9 gives false with
  // S_OK.
  r = CallWith(jsmith.get(), L"DoesObjectExist", Args({Str(L"DOC"), Str(L"D-9"), Empty()}));
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.value.boolVal, VARIANT_FALSE);

  Slot status;
  // The tmp form also writes the object's status into the fourth, by-reference argument.
  r = CallWith(jsmith.get(), L"tmpDoesObjectExist", Args({Str(L"DOC"), Str(L"D-1"), Str(L"A"), status.Ref()}));
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.value.boolVal, VARIANT_TRUE);
  EXPECT_EQ(status.Text(), L"RELEASED");

  // A kind outside the table fails the call.
  r = CallWith(jsmith.get(), L"DoesObjectExist", Args({Str(L"doc"), Str(L"D-1"), Str(L"A")}));
  EXPECT_EQ(r.hr, E_FAIL);
  // A refusal of the server is reported and fails the call.
  server_.Fail("DoesObjectExist", "E-TEST-DOWN", "Queries are offline");
  r = CallWith(jsmith.get(), L"DoesObjectExist", Args({Str(L"DOC"), Str(L"D-1"), Str(L"A")}));
  EXPECT_EQ(r.hr, E_FAIL);
  // The refusal is reported once, under 40048.
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40048}));
}

TEST_F(ByNameTest, CreatePdmObjectReturnsTheNewKeyThroughTheScriptsVariables) {
  auto jsmith = Login(L"jsmith");
  Slot key, revision;
  key.v = Str(L"");
  revision.v = Str(L"");
  Result r = CallWith(jsmith.get(), L"CreatePdmObject", Args({Str(L"ITEM"), key.Ref(), revision.Ref()}));
  ASSERT_EQ(r.hr, S_OK) << WideToUtf8(LastText(jsmith.get()));
  EXPECT_EQ(r.value.vt, VT_BOOL);
  // False marks a newly created object; the later call with an existing key answers true.
  EXPECT_EQ(r.value.boolVal, VARIANT_FALSE);
  // rfind at position 0 checks that the new key starts with ITEM.
  EXPECT_EQ(key.Text().rfind(L"ITEM", 0), 0u) << WideToUtf8(key.Text());
  EXPECT_EQ(revision.Text(), L"A");
  EXPECT_TRUE(Stored("Item", WideToUtf8(key.Text()), "A"));

  // The same key once more exists; key and revision come back as they went.
  BSTR sameKey = SysAllocString(std::wstring_view(key.Text())), sameRevision = SysAllocString(L"A");
  // Typed BSTR references are used here instead of VARIANT references; the test frees both strings
  // afterwards.
  r = CallWith(jsmith.get(), L"CreatePdmObject", Args({Str(L"ITEM"), ByRef(&sameKey), ByRef(&sameRevision)}));
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.value.boolVal, VARIANT_TRUE);
  EXPECT_EQ(BstrToWstring(sameKey), key.Text());
  EXPECT_EQ(BstrToWstring(sameRevision), L"A");
  SysFreeString(sameKey);
  SysFreeString(sameRevision);
  EXPECT_TRUE(Codes(jsmith.get()).empty());
}

TEST_F(ByNameTest, CreateRootItemWritesTheItemIntoTheCallersHeader) {
  PutDocument("housing.asm", "D-H", "A", "UNDEFINED", "jsmith");
  auto jsmith = Login(L"jsmith");
  const std::wstring before = CurrentHeader(jsmith.get(), L"housing.asm");
  Slot header, key, revision;
  header.v = Str(before.c_str());
  key.v = Str(L"");
  revision.v = Str(L"");
  Result r = CallWith(jsmith.get(), L"CreateRootItem", Args({header.Ref(), key.Ref(), revision.Ref()}));
  ASSERT_EQ(r.hr, S_OK) << WideToUtf8(LastText(jsmith.get()));
  // The new root item comes back through the by-reference header, not the return value.
  EXPECT_EQ(r.value.boolVal, VARIANT_FALSE);
  Xml::Document written;
  ASSERT_TRUE(written.loadXML(header.Text())) << WideToUtf8(header.Text());
  // The header written back is XML naming the created item under ITEM.
  EXPECT_EQ(written.selectSingleNode(L"//ITEM/ITEM_KEY").text(), key.Text());
  EXPECT_EQ(written.selectSingleNode(L"//ITEM/STATUS").text(), L"UNDEFINED");
}

TEST_F(ByNameTest, ACancelledCreateObjectDialogIsSFalseWithBothKeysNull) {
  auto jsmith = Login(L"jsmith");
  Standin(outside::kAttributesProgId).SetResult(L"ShowByObject", outside::Flag(false));
  BSTR key = SysAllocString(L""), revision = SysAllocString(L"");
  Result r = CallWith(jsmith.get(), L"CreateObject", Args({Str(L"ITEM"), ByRef(&key), ByRef(&revision)}));
  // The cancellation gives S_FALSE rather than a failing HRESULT, and both references are set to
  // null.
  EXPECT_EQ(r.hr, S_FALSE);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(revision, nullptr);
  // SysFreeString accepts null, so freeing the cleared keys is harmless.
  SysFreeString(key);
  SysFreeString(revision);
  // No grid was handed over for an empty key and revision.
  EXPECT_TRUE(Standin(L"vixAttrs.IclsAttributes").CallsOf(L"ArrGridData").empty());
}

// ---- objects and links -------------------------------------------------------------------------------------

TEST_F(ByNameTest, AnObjectIsCreatedFromAScriptsTableOfVariantsWhateverItsLowerBounds) {
  auto jsmith = Login(L"jsmith");
  // Both lower bounds are tried. The keys I-B0 and I-B1 differ, so the second pass does not meet
  // an existing item.
  for (LONG lower : {0, 1}) {
    SCOPED_TRACE(lower);
    const std::wstring key = L"I-B" + std::to_wstring(lower);
    _variant_t fields = ScriptTable({{L"ITEM.ITEM_KEY", key}, {L"ITEM.REVISION", L"A"}, {L"ITEM.DESCRIPTION", L"bolt"}},
                                    lower);
    Slot out, ok;
    Result r = CallWith(jsmith.get(), L"ObjectCreate",
                        Args({Str(L"ITEM"), ByRef(&fields.GetVARIANT()), Bool(false), out.Ref(), ok.Ref()}));
    ASSERT_EQ(r.hr, S_OK);
    ASSERT_EQ(ok.v.vt, VT_BOOL);
    EXPECT_EQ(ok.v.boolVal, VARIANT_TRUE) << WideToUtf8(LastText(jsmith.get()));
    EXPECT_EQ(FieldOf(_variant_t(out.v), L"ITEM.ITEM_KEY"), key);
    EXPECT_EQ(Attribute("Item", WideToUtf8(key), "A", "DESCRIPTION"), "bolt");
  }
  // An empty logical name deletes nothing and says so.
  Slot ok;
  // No code is reported for the empty name: the false answer stands alone.
  Result r = CallWith(jsmith.get(), L"ObjectDelete", Args({Str(L""), Empty(), Bool(true), ok.Ref()}));
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(ok.v.boolVal, VARIANT_FALSE);
  EXPECT_TRUE(Codes(jsmith.get()).empty());
}

TEST_F(ByNameTest, ALinkIsCreatedAndDeletedByName) {
  PutObject({"Item", "I-P", "A", "pin", "RELEASED", "", "", "", {}});
  PutObject({"Item", "I-C", "A", "clip", "RELEASED", "", "", "", {}});
  auto jsmith = Login(L"jsmith");
  Slot out, ok;
  // The arguments are the link kind and its fields (left out), then the parent's kind, key,
  // revision and a left-out value, then the child's the same way, then the link out and the
  // success flag.
  Result r = CallWith(jsmith.get(), L"CreateLink",
                      Args({Str(L"PART_LIST"), Empty(), Str(L"ITEM"), Str(L"I-P"), Str(L"A"), Empty(), Str(L"ITEM"),
                            Str(L"I-C"), Str(L"A"), Empty(), out.Ref(), ok.Ref()}));
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(ok.v.boolVal, VARIANT_TRUE) << WideToUtf8(LastText(jsmith.get()));
  EXPECT_EQ(LinksFrom("I-P", "A").size(), 1u);
  Slot deleted;
  r = CallWith(jsmith.get(), L"DeleteLink",
               Args({Str(L"PART_LIST"), Empty(), Str(L"ITEM"), Str(L"I-P"), Str(L"A"), Empty(), Str(L"ITEM"),
                     Str(L"I-C"), Str(L"A"), Empty(), deleted.Ref()}));
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(deleted.v.boolVal, VARIANT_TRUE) << WideToUtf8(LastText(jsmith.get()));
  EXPECT_TRUE(LinksFrom("I-P", "A").empty());
}

TEST_F(ByNameTest, ObjectLevelRequestsTakeTheScriptsFlagsAndReportARefusalByItsId) {
  PutDocument("p.prt", "D-P", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  Slot ok;
  Result r = CallWith(jsmith.get(), L"ObjectCheckOut",
                      Args({Str(L"DOC"), Str(L"D-P"), Str(L"A"), Bool(false), Bool(true), Bool(false), ok.Ref()}));
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(ok.v.boolVal, VARIANT_TRUE) << WideToUtf8(LastText(jsmith.get()));
  const std::string request = BodiesOf("DOC_CheckOut").at(0);
  EXPECT_TRUE(Contains(request, "id=\"LOCK\" value=\"True\"") && Contains(request, "id=\"MAJOR\" value=\"False\""))
      << request;
  // Checking in a revision that is not checked out is refused with the server's message id.
  Slot refused;
  r = CallWith(jsmith.get(), L"ObjectCheckIn", Args({Str(L"DOC"), Str(L"D-P"), Str(L"A"), Bool(true), refused.Ref()}));
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(refused.v.boolVal, VARIANT_FALSE);
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40048}));
  // The message shown is "Server Action Error!" followed by the server's error id.
  EXPECT_EQ(LastText(jsmith.get()), L"Server Action Error!\nE-TEST-NOT_CHECKED_OUT");
}

// ---- ownership ---------------------------------------------------------------------------------------------

TEST_F(ByNameTest, TheOwnerIsChangedAndGivenUpThroughTheScriptsVariables) {
  PutDocument("o.prt", "D-O", "A", "UNDEFINED", "jsmith");
  auto jsmith = Login(L"jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"o.prt");
  // Given up first (the owner becomes empty), then given to another user.
  Slot released, releasedOk;
  // The file name and its current header go in; the released header and the success flag come out.
  Result r = CallWith(jsmith.get(), L"ReleaseOwnership",
                      Args({Str(L"o.prt"), Str(header.c_str()), released.Ref(), releasedOk.Ref()}));
  ASSERT_EQ(r.hr, S_OK) << WideToUtf8(LastText(jsmith.get()));
  EXPECT_EQ(releasedOk.v.boolVal, VARIANT_TRUE);
  EXPECT_EQ(addin_request_test::ReadHeader(released.Text()).author, L"");
  // The owner of the stored dataset becomes empty as well as the header's author.
  EXPECT_EQ(Owner("D-O", "1"), "");

  Slot newHeader, ok;
  r = CallWith(jsmith.get(), L"ChangeOwner",
               Args({Str(L"o.prt"), Str(released.Text().c_str()), Str(L"mbrown"), newHeader.Ref(), ok.Ref()}));
  ASSERT_EQ(r.hr, S_OK) << WideToUtf8(LastText(jsmith.get()));
  EXPECT_EQ(ok.v.boolVal, VARIANT_TRUE);
  EXPECT_EQ(addin_request_test::ReadHeader(newHeader.Text()).author, L"mbrown");
  // EDITABLE becomes 0 because the session user jsmith no longer owns the document.
  EXPECT_EQ(addin_request_test::ReadHeader(newHeader.Text()).editable, L"0");
  EXPECT_EQ(Owner("D-O", "1"), "mbrown");

  // A refusal leaves the member with a failed call.
  server_.Fail("ChangeOwnership", "E-TEST-LOCKED", "The dataset is locked");
  Slot refused, refusedOk;
  r = CallWith(jsmith.get(), L"ChangeOwner",
               Args({Str(L"o.prt"), Str(header.c_str()), Str(L"mbrown"), refused.Ref(), refusedOk.Ref()}));
  EXPECT_TRUE(FAILED(r.hr)) << std::hex << r.hr;
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40048}));
}

// ---- part list and impact ----------------------------------------------------------------------------------

TEST_F(ByNameTest, ThePartListAndTheImpactSummaryComeBackThroughScriptVariables) {
  PutDocument("part.prt", "D-PART", "A", "UNDEFINED", "jsmith");
  PutDocument("part.drw", "D-DRW", "A", "RELEASED");
  Link("D-DRW", "D-PART");
  auto jsmith = Login(L"jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"part.prt");

  Slot description, report;
  // The header goes in; the description and the impact report come out.
  Result r = CallWith(jsmith.get(), L"ImpactSummary", Args({Str(header.c_str()), description.Ref(), report.Ref()}));
  ASSERT_EQ(r.hr, S_OK) << WideToUtf8(LastText(jsmith.get()));
  EXPECT_EQ(description.Text(), L"part.prt");
  const std::vector<std::wstring> rows = header_test::Names(_variant_t(report.v));
  // The report's eight values begin with the linked drawing's key.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0], L"D-DRW");

  // The report before a check-in that is not one: nothing is asked, the answer is true.
  server_.ClearRequests();
  Slot ok;
  // The first argument false means this is not a check-in, so the member answers true without
  // posting.
  r = CallWith(jsmith.get(), L"ImpactReport", Args({Bool(false), Str(header.c_str()), Empty(), ok.Ref()}));
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(ok.v.boolVal, VARIANT_TRUE);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ByNameTest, LinkFieldsFromAScriptTableReachThePartListThatComesBackByName) {
  for (const auto& [key, name] : std::vector<std::pair<std::string, std::string>>{
           {"I-BIKE", "Bike"}, {"I-FRAME", "Frame"}, {"I-WHEEL", "Wheel"}})
    PutObject({"Item", key, "A", name, "UNDEFINED", "", "", "", {}});
  auto jsmith = Login(L"jsmith");
  struct Part {
    const wchar_t *child, *quantity, *find;
  };
  for (const Part& p : {Part{L"I-FRAME", L"1", L"10"}, Part{L"I-WHEEL", L"2", L"20"}}) {
    // The script's table counts from 1.
    _variant_t fields = ScriptTable({{L"CHILD_LINKS.QUANTITY", p.quantity}, {L"CHILD_LINKS.FIND_NO", p.find}}, 1);
    Slot out, ok;
    Result r = CallWith(jsmith.get(), L"CreateLink",
                        Args({Str(L"PART_LIST"), ByRef(&fields.GetVARIANT()), Str(L"ITEM"), Str(L"I-BIKE"), Str(L"A"),
                              Empty(), Str(L"ITEM"), Str(p.child), Str(L"A"), Empty(), out.Ref(), ok.Ref()}));
    ASSERT_EQ(r.hr, S_OK);
    ASSERT_EQ(ok.v.boolVal, VARIANT_TRUE) << WideToUtf8(LastText(jsmith.get()));
  }
  // A handwritten header naming only the item I-BIKE.
  const std::wstring header = L"<PdmDocHeader><EDITABLE>1</EDITABLE><ITEM><ITEM_KEY>I-BIKE</ITEM_KEY>"
                              L"<REVISION>A</REVISION><STATUS>UNDEFINED</STATUS></ITEM></PdmDocHeader>";
  Slot name, children;
  Result r = CallWith(jsmith.get(), L"GetPartList", Args({Str(header.c_str()), name.Ref(), children.Ref()}));
  ASSERT_EQ(r.hr, S_OK) << WideToUtf8(LastText(jsmith.get()));
  EXPECT_EQ(name.Text(), L"Bike");
  ASSERT_EQ(children.v.vt, VT_ARRAY | VT_VARIANT);
  std::vector<std::vector<std::wstring>> rows;
  LONG upper = -1;
  // Each element of the one-dimensional list is itself a row of values.
  SafeArrayGetUBound(children.v.parray, 1, &upper);
  for (LONG i = 0; i <= upper; ++i) {
    _variant_t element;
    SafeArrayGetElement(children.v.parray, &i, &element.GetVARIANT());
    rows.push_back(header_test::Names(element));
  }
  // Each row reads key, revision, name, find number, quantity: the find number comes before the
  // quantity.
  EXPECT_EQ(rows, (std::vector<std::vector<std::wstring>>{{L"I-FRAME", L"A", L"Frame", L"10", L"1"},
                                                          {L"I-WHEEL", L"A", L"Wheel", L"20", L"2"}}));
  // An item the server does not know: reported, and the call fails.
  r = CallWith(jsmith.get(), L"GetPartList",
               Args({Str(L"<PdmDocHeader><ITEM><ITEM_KEY>I-NONE</ITEM_KEY><REVISION>A</REVISION></ITEM></PdmDocHeader>"),
                     name.Ref(), children.Ref()}));
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40048}));
}

TEST_F(ByNameTest, DesignVariantsGivenAsAScriptTableFromOneGetTheValuesOfTheirItems) {
  ASSERT_NO_FATAL_FAILURE(mapping_test::LoadTestRules());
  auto jsmith = Login(L"jsmith");
  PutDocument("bracket.prt", "D-M", "A", "UNDEFINED", "jsmith", {{"TITLE", "Bracket title"}});
  PutItem("I-M", "D-M", "A", "UNDEFINED");
  const std::wstring header = CurrentHeader(jsmith.get(), L"bracket.prt");
  // The variant's item is added after the header was read, so only the variants table names it.
  PutItem("I-V2", "D-M", "A", "UNDEFINED");
  for (LONG lower : {0, 1}) {
    SCOPED_TRACE(lower);
    // Each row holds a design variant's name and its item's key and revision.
    _variant_t variants = ScriptTable({{L"Default", L"I-M", L"A"}, {L"Long", L"I-V2", L"A"}}, lower);
    Slot main, dv, ok;
    VARIANT direction = Long(MAP_TO_CAD);
    Result r = CallWith(jsmith.get(), L"GetMappingValues",
                        Args({Str(L""), Str(header.c_str()), ByRef(&variants.GetVARIANT()), Str(L"SolidCad"),
                              Str(L"ASSY"), direction, Empty(), main.Ref(), dv.Ref(), ok.Ref()}));
    ASSERT_EQ(r.hr, S_OK);
    ASSERT_EQ(ok.v.boolVal, VARIANT_TRUE) << WideToUtf8(LastText(jsmith.get()));
    // Each variant gets its own item's part number, and both get the same title because both items
    // belong to D-M.
    EXPECT_EQ(mapping_test::ValueRows(dv.v),
              (std::vector<std::vector<std::wstring>>{{L"CONFIGURATIONSPECIFIC.PartNo", L"Item I-M", L"Default"},
                                                      {L"CONFIGURATIONSPECIFIC.DocTitle", L"Bracket title", L"Default"},
                                                      {L"CONFIGURATIONSPECIFIC.PartNo", L"Item I-V2", L"Long"},
                                                      {L"CONFIGURATIONSPECIFIC.DocTitle", L"Bracket title", L"Long"}}));
  }
}

TEST_F(ByNameTest, AScriptsListsFromOneAreCheckedOutAsChosenAndACancelledListChecksOutNothing) {
  PutDocument("gear.prt", "D-1", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"gear.prt");
  outside::StandinClass& list = Standin(outside::kSelectiveCheckOutProgId);

  // Cancelled: false as the return value, nothing sent.
  list.SetResult(L"Show", outside::Flag(false));
  // Both lists are counted from 1, as the test's name says.
  _variant_t files = testarrays::MakeList(1, {L"gear.prt"}, VT_VARIANT);
  _variant_t headers = testarrays::MakeList(1, {header}, VT_VARIANT);
  server_.ClearRequests();
  {
    Slot names, newHeaders, items, itemsHeader;
    Result r = CallWith(jsmith.get(), L"SelectiveCheckOut",
                        Args({ByRef(&files.GetVARIANT()), ByRef(&headers.GetVARIANT()), names.Ref(), newHeaders.Ref(),
                              items.Ref(), itemsHeader.Ref()}));
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.value.boolVal, VARIANT_FALSE);
    // A cancelled list leaves the names variable empty and posts no SelectiveCheckOut.
    EXPECT_EQ(names.v.vt, VT_EMPTY);
    EXPECT_TRUE(BodiesOf("SelectiveCheckOut").empty());
  }

  // The document chosen as major: checked out, its file handed back with the new header.
  outside::ResetStandins();
  list.SetResult(L"selectedRows", checkout_test::Selection({{1, 1}}));
  Slot names, newHeaders, items, itemsHeader;
  Result r = CallWith(jsmith.get(), L"SelectiveCheckOut",
                      Args({ByRef(&files.GetVARIANT()), ByRef(&headers.GetVARIANT()), names.Ref(), newHeaders.Ref(),
                            items.Ref(), itemsHeader.Ref()}));
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.value.boolVal, VARIANT_TRUE) << WideToUtf8(LastText(jsmith.get()));
  EXPECT_EQ(header_test::Names(_variant_t(names.v)), (std::vector<std::wstring>{L"gear.prt"}));
  const std::vector<std::wstring> texts = header_test::Names(_variant_t(newHeaders.v));
  ASSERT_EQ(texts.size(), 1u);
  // The check-out gives the document revision B, which the store holds as UNDEFINED.
  EXPECT_EQ(addin_request_test::ReadHeader(texts[0]).docRevision, L"B");
  EXPECT_EQ(Status("D-1", "B"), "UNDEFINED");
  const std::string request = BodiesOf("SelectiveCheckOut").at(0);
  // The request names the revision A that was chosen, not the new one.
  EXPECT_TRUE(Contains(request, "KEY=\"D-1\" REVISION=\"A\" OBJECT_TYPE=\"Document\"")) << request;
}

TEST_F(ByNameTest, TheImpactReportShowsItsDialogAndTheAnswerComesBackByName) {
  PutDocument("part.prt", "D-PART", "A", "UNDEFINED", "jsmith");
  PutDocument("part.drw", "D-DRW", "A", "RELEASED");
  Link("D-DRW", "D-PART");
  auto jsmith = Login(L"jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"part.prt");
  const ui::Expect report = ui::Expect::Dialog(accordial::IDD_SYNC_REPORT);
  // One pass each for OK and Cancel, each with a fresh dialog script.
  for (int button : {IDOK, IDCANCEL}) {
    SCOPED_TRACE(button);
    Script().Reset();
    Script().Then(ui::Step::Press(report, button));
    Slot ok;
    Result r = CallWith(jsmith.get(), L"ImpactReport", Args({Bool(true), Str(header.c_str()), Empty(), ok.Ref()}));
    EXPECT_EQ(r.hr, S_OK) << WideToUtf8(LastText(jsmith.get()));
    // OK answers true and Cancel answers false; in both cases the call returns S_OK.
    EXPECT_EQ(ok.v.boolVal, button == IDOK ? VARIANT_TRUE : VARIANT_FALSE);
    const ui::ShownRecord* shown = Script().Last(ui::ShownKind::Dialog);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->List(accordial::IDC_LIST)->rows.size(), 1u);
    // The report's one row names the linked drawing's file in its fifth column.
    EXPECT_EQ(shown->List(accordial::IDC_LIST)->rows[0].texts.at(4), L"part.drw");
  }
}

// ---- check-out ---------------------------------------------------------------------------------------------

TEST_F(ByNameTest, ACheckOutByNameReplacesTheScriptsHeaderAndAStoredQuestionCountsAsNo) {
  PutDocument("f.prt", "D-F", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  Slot header, ok;
  header.v = Str(CurrentHeader(jsmith.get(), L"f.prt").c_str());
  server_.ClearRequests();
  // The header goes in by reference and is replaced in place with the checked-out header.
  Result r = CallWith(jsmith.get(), L"MarkCheckedOut", Args({Bool(true), header.Ref(), ok.Ref()}));
  ASSERT_EQ(r.hr, S_OK) << WideToUtf8(LastText(jsmith.get()));
  EXPECT_EQ(ok.v.boolVal, VARIANT_TRUE);
  const addin_request_test::Header after = addin_request_test::ReadHeader(header.Text());
  EXPECT_EQ(after.docRevision, L"B");
  EXPECT_EQ(after.editable, L"1");
  EXPECT_EQ(after.author, L"jsmith");
  // The first argument true reaches the request as MAJOR True.
  EXPECT_TRUE(Contains(BodiesOf("HalvoCheckOut").at(0), "id=\"MAJOR\" value=\"True\""));

  // An older revision than the latest released one: with the errors kept rather than shown, the
  // question is answered No and nothing is checked out.
  PutDocument("plate.prt", "D-P", "A", "SUPERSEDED");
  PutDocument("plate.prt", "D-P", "B", "RELEASED");
  Slot old, refused;
  old.v = Str(L"<PdmDocHeader><EDITABLE>0</EDITABLE><DOC><DOC_KEY>D-P</DOC_KEY><REVISION>A</REVISION>"
              L"<STATUS>SUPERSEDED</STATUS></DOC><DATASET><DSET_KEY>S-D-P</DSET_KEY><REVISION>1</REVISION>"
              L"<DSET_NAME>plate.prt</DSET_NAME></DATASET></PdmDocHeader>");
  const std::wstring before = old.Text();
  server_.ClearRequests();
  // Only DOC_LatestReleased is posted. The kept question counts as No, the header stays as it was,
  // and 40060 is reported.
  r = CallWith(jsmith.get(), L"MarkCheckedOut", Args({Bool(false), old.Ref(), refused.Ref()}));
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(refused.v.boolVal, VARIANT_FALSE);
  EXPECT_EQ(old.Text(), before);
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"DOC_LatestReleased"}));
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40060}));
}

// ---- business processes ------------------------------------------------------------------------------------

TEST_F(ByNameTest, TheCurrentTaskComesBackInTheScriptsVariables) {
  {
    // The store is changed under its mutex, and the lock is released at the closing brace, before
    // any request is sent.
    std::lock_guard lock(server_.StoreMutex());
    // Adds process EO-1 on route R-EO-1 with one User step S1 performed by jsmith, linked
    // step_BEGIN to S1 to step_END, in progress with S1 current.
    pdmserver::process_handlers::AddProcess(server_.GetStore(), "EO-1", "R-EO-1", {{"S1", "User", "jsmith", ""}},
                                            {{"step_BEGIN", "S1"}, {"S1", "step_END"}}, "IN PROGRESS", "S1");
  }
  auto jsmith = Login(L"jsmith");
  Slot route, status, step, stepType, user, ok;
  Result r = CallWith(jsmith.get(), L"GetCurrentTask",
                      Args({Str(L"EO-1"), route.Ref(), status.Ref(), step.Ref(), stepType.Ref(), user.Ref(), ok.Ref()}));
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(ok.v.boolVal, VARIANT_TRUE);
  EXPECT_EQ(route.Text(), L"R-EO-1");
  EXPECT_EQ(status.v.vt, VT_I4);
  // 2 is the position of "IN PROGRESS" in the status table of EOStatusFromName.
  EXPECT_EQ(status.v.lVal, 2);
  EXPECT_EQ(step.Text(), L"S1");
  // A USER step's type comes back as 1.
  EXPECT_EQ(stepType.v.lVal, 1);
  EXPECT_EQ(user.Text(), L"jsmith");

  // Typed references work the same way.
  BSTR route2 = nullptr, step2 = nullptr, user2 = nullptr;
  LONG status2 = -1, type2 = -1;
  VARIANT_BOOL ok2 = VARIANT_FALSE;
  r = CallWith(jsmith.get(), L"GetCurrentTask",
               Args({Str(L"EO-1"), ByRef(&route2), ByRef(&status2), ByRef(&step2), ByRef(&type2), ByRef(&user2),
                     ByRef(reinterpret_cast<SHORT*>(&ok2), VT_BOOL)}));
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(ok2, VARIANT_TRUE);
  EXPECT_EQ(status2, 2);
  EXPECT_EQ(BstrToWstring(step2), L"S1");
  // Typed BSTR outputs belong to the test, which frees them.
  SysFreeString(route2);
  SysFreeString(step2);
  SysFreeString(user2);

  // Nothing to attach: false, nothing sent.
  server_.ClearRequests();
  Slot attached;
  // Both attach flags are false and launch is true: nothing is attached, so the launch is skipped
  // and the answer is false.
  r = CallWith(jsmith.get(), L"AttachToBusinessProcess",
               Args({Str(L"x.prt"), Str(L""), Str(L"EO-1"), Bool(false), Bool(false), Bool(true), attached.Ref()}));
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(attached.v.boolVal, VARIANT_FALSE);
}

TEST_F(ByNameTest, TheWorkflowEditorIsShownByNameAndWaitedFor) {
  {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::process_handlers::AddProcess(server_.GetStore(), "EO-1", "R-EO-1", {{"S1", "User", "jsmith", ""}},
                                            {{"step_BEGIN", "S1"}, {"S1", "step_END"}}, "IN PROGRESS", "S1");
  }
  auto jsmith = Login(L"jsmith");
  outside::SetWorkflowEditorEventsOnShow({{1, _variant_t(outside::kWfEditorClosedValue)}});
  Slot ok;
  Result r = CallWith(jsmith.get(), L"ShowWFEditor", Args({Str(L"EO-1"), Empty(), ok.Ref()}));
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(ok.v.boolVal, VARIANT_TRUE);
  const auto shows = Standin(outside::kWfEditorProgId).CallsOf(L"IShowWFEditor");
  ASSERT_EQ(shows.size(), 1u);
  // The editor's third argument is the route R-EO-1 of process EO-1.
  EXPECT_EQ(BstrToWstring(shows[0].args.at(2).bstrVal), L"R-EO-1");
  // After the editor closes, the object no longer holds its event.
  EXPECT_EQ(jsmith->GetWFEditorEvent(), nullptr);
}

TEST_F(ByNameTest, ACancelledMappingDialogChoosesNothing) {
  auto jsmith = Login(L"jsmith");
  Standin(outside::kMappingToolProgId).SetResult(L"showMapFileSpecificRules", outside::Flag(false));
  Standin(outside::kMappingToolProgId).SetResult(L"showClassifyMapping", outside::Flag(false));
  Slot selected, plain, specific, ok;
  Result r = CallWith(jsmith.get(), L"ShowMapping",
                      Args({Str(L"SolidCad"), Str(L"assy"), Str(L"extra"), Empty(), Empty(), selected.Ref(),
                            plain.Ref(), specific.Ref(), ok.Ref()}));
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(ok.v.boolVal, VARIANT_FALSE);
  // A cancelled dialog leaves the chosen mapping either empty or a null BSTR; both are accepted.
  EXPECT_TRUE(selected.v.vt == VT_EMPTY || (selected.v.vt == VT_BSTR && selected.v.bstrVal == nullptr))
      << selected.v.vt;
  EXPECT_EQ(plain.v.vt, VT_EMPTY);
  // The classification dialog cancelled: no category.
  Slot category, rules, rulesDV, classified;
  r = CallWith(jsmith.get(), L"ShowClassifyMapping",
               Args({Str(L"SolidCad"), Str(L"assy"), Str(L"CAT-1"), Empty(), Empty(), Empty(), category.Ref(),
                     rules.Ref(), rulesDV.Ref(), classified.Ref()}));
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(classified.v.boolVal, VARIANT_FALSE);
  EXPECT_TRUE(category.v.vt == VT_EMPTY || (category.v.vt == VT_BSTR && category.v.bstrVal == nullptr))
      << category.v.vt;
}

// ---- mapping and classification ----------------------------------------------------------------------------

TEST_F(ByNameTest, MappingRulesAndAClassificationByName) {
  ASSERT_NO_FATAL_FAILURE(mapping_test::LoadTestRules());
  auto jsmith = Login(L"jsmith");
  Slot plain, specific, ok;
  Result r = CallWith(jsmith.get(), L"GetMappingRules",
                      Args({Str(L"solidcad"), Str(L"assy"), Long(MAP_TO_CAD), plain.Ref(), specific.Ref(), ok.Ref()}));
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(ok.v.boolVal, VARIANT_TRUE);
  EXPECT_EQ(TableRows(_variant_t(plain.v)).size(), 2u);

  // A classification whose one method fails: reported, false, no failure list.
  Slot failures, classified;
  // The preset string shows whether the member touches the failure list: it comes back VT_EMPTY.
  failures.v = Str(L"untouched");
  r = CallWith(jsmith.get(), L"ClassifyObjects",
               Args({Str(L"<Request><Method><Name>NoSuchMethod</Name></Method></Request>"), failures.Ref(),
                     classified.Ref()}));
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(classified.v.boolVal, VARIANT_FALSE);
  EXPECT_EQ(failures.v.vt, VT_EMPTY);
  EXPECT_EQ(Codes(jsmith.get()), (std::vector<long>{40048}));
}

// ---- selective check-out -----------------------------------------------------------------------------------

TEST_F(ByNameTest, ASelectiveCheckOutOfNoFilesAnswersFalseAsItsReturnValue) {
  auto jsmith = Login(L"jsmith");
  Slot names, headers, items, itemHeaders;
  Result r = CallWith(jsmith.get(), L"SelectiveCheckOut",
                      Args({Empty(), Empty(), names.Ref(), headers.Ref(), items.Ref(), itemHeaders.Ref()}));
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.value.vt, VT_BOOL);
  EXPECT_EQ(r.value.boolVal, VARIANT_FALSE);
}


// ---- metadata update and file transfer ---------------------------------------------------------------------

class TransferByNameTest : public transfer_test::TransferTest {};

TEST_F(TransferByNameTest, AnUpdateGivesTheReplyNamesAndHeadersThroughTheScriptsVariables) {
  ComPtr<CAddin2Xml> addin = Login();
  const std::wstring part = WorkFile("bracket.prt", "part bytes");
  const std::wstring request = RegistrationRequest({{part, L"Part"}});
  Slot response, names, headers;
  Result r = CallWith(addin.get(), L"UpdateMetaDataCompleteEdit",
                      Args({Str(request.c_str()), Bool(false), Bool(false), response.Ref(), names.Ref(), headers.Ref()}));
  ASSERT_EQ(r.hr, S_OK) << WideToUtf8(LastText(addin.get()));
  EXPECT_NE(response.Text().find(L"<Name>RegisterHalvo</Name>"), std::wstring::npos);
  // The dataset name comes back upper-cased.
  EXPECT_EQ(header_test::Names(_variant_t(names.v)), (std::vector<std::wstring>{L"BRACKET.PRT"}));
  const std::vector<std::wstring> texts = header_test::Names(_variant_t(headers.v));
  ASSERT_EQ(texts.size(), 1u);
  const transfer_test::Header h = transfer_test::ReadHeader(texts[0]);
  EXPECT_EQ(h.datasetName, L"BRACKET.PRT");

  // The files go up by name (the reply as the caller got it), without a check-in.
  Result t = CallWith(addin.get(), L"TransferFilesCompleteEdit",
                      Args({Str(response.Text().c_str()), Str(L""), Bool(false), Bool(false)}));
  ASSERT_EQ(t.hr, S_OK) << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(StoredBytes(h.datasetKey, h.datasetRevision), std::optional<std::string>("part bytes"));

  // One file stored again and fetched by name.
  const std::wstring edited = WorkFile("edited.prt", "second");
  Slot uploaded;
  // The same dataset key and revision are stored again with new bytes, replacing "part bytes".
  r = CallWith(addin.get(), L"UploadFile",
               Args({Str(h.datasetKey.c_str()), Str(h.datasetRevision.c_str()), Str(h.datasetName.c_str()),
                     Str(edited.c_str()), Bool(false), uploaded.Ref()}));
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(uploaded.v.boolVal, VARIANT_TRUE) << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(StoredBytes(h.datasetKey, h.datasetRevision), std::optional<std::string>("second"));
  std::filesystem::create_directories(local_ / "down");
  Slot downloaded;
  r = CallWith(addin.get(), L"DownloadFile",
               Args({Str(h.datasetKey.c_str()), Str(h.datasetRevision.c_str()), Str(h.datasetName.c_str()),
                     Str(L"C:\\down\\b.prt"), downloaded.Ref()}));
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(downloaded.v.boolVal, VARIANT_TRUE) << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(hubtest::ReadFile(local_ / "down" / "b.prt"), "second");
}

TEST_F(TransferByNameTest, ARefusedUpdateFailsTheCallAndLeavesTheScriptsVariablesAlone) {
  ComPtr<CAddin2Xml> addin = Login();
  const std::wstring request = RegistrationRequest({{WorkFile("bracket.prt", "part bytes"), L"Part"}});
  server_.Fail("RegisterHalvo", "E-TEST-FULL", "The vault is full");
  Slot response, names, headers;
  // The response is preset to "untouched"; the refused call must leave the names variable empty.
  response.v = Str(L"untouched");
  Result r = CallWith(addin.get(), L"UpdateMetaDataCompleteEdit",
                      Args({Str(request.c_str()), Bool(true), Bool(false), response.Ref(), names.Ref(), headers.Ref()}));
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_EQ(Codes(addin.get()), (std::vector<long>{40048}));
  EXPECT_EQ(names.v.vt, VT_EMPTY);
  // The older form without a response text fails the same way, and nothing is transferred.
  server_.ClearRequests();
  Slot names2, headers2;
  // Only RegisterHalvo is posted: the refusal stops the older form before any transfer.
  r = CallWith(addin.get(), L"Update", Args({Str(request.c_str()), Bool(false), names2.Ref(), headers2.Ref()}));
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"RegisterHalvo"}));
}

TEST_F(TransferByNameTest, TheOfficeRoadByNameRegistersUploadsAndChecksInTheRoot) {
  ComPtr<CAddin2Xml> addin = Login(L"MO");
  const std::wstring request = RegistrationRequest({{WorkFile("memo.doc", "memo bytes"), L"Document"}});
  Slot response, names, headers;
  Result r = CallWith(addin.get(), L"UpdateMetaData",
                      Args({Str(request.c_str()), Bool(true), response.Ref(), names.Ref(), headers.Ref()}));
  ASSERT_EQ(r.hr, S_OK) << WideToUtf8(LastText(addin.get()));
  const std::vector<std::wstring> texts = header_test::Names(_variant_t(headers.v));
  ASSERT_EQ(texts.size(), 1u);
  const transfer_test::Header h = transfer_test::ReadHeader(texts[0]);
  // With the check-in flag true, the header's document status is RELEASED before the files go up.
  EXPECT_EQ(h.docStatus, L"RELEASED") << "marked released for the check-in";
  EXPECT_EQ(addin->GetLastCheckIn(), VARIANT_TRUE);

  Result t = CallWith(addin.get(), L"TransferFiles", Args({Str(response.Text().c_str()), Str(texts[0].c_str()), Bool(true)}));
  ASSERT_EQ(t.hr, S_OK) << WideToUtf8(LastText(addin.get()));
  // Registering, then a directory, the file upload and the check-in, in that order.
  EXPECT_EQ(MethodsPosted(),
            (std::vector<std::string>{"RegisterHalvo", "CreateDirectory", "HalvoFileUpdate", "HalvoCheckIn"}));
  EXPECT_EQ(StoredBytes(h.datasetKey, h.datasetRevision), std::optional<std::string>("memo bytes"));
  EXPECT_EQ(Stored("Document", WideToUtf8(h.docKey), WideToUtf8(h.docRevision))->status, "RELEASED");
  EXPECT_EQ(addin->GetLastCheckIn(), VARIANT_FALSE) << "the transfer that checked in ended the check-in";
}

}  // namespace by_name_test
}  // namespace
