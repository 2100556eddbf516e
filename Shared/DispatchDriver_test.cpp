/*
 * Exercises CComDispatchDriverCached against RecordingDispatch objects that count name lookups,
 * record each Invoke with its flags, argument types and named arguments, and report their
 * reference counts. The headless UI fixture replaces real message boxes with a script. Each
 * expected box is queued with ExpectMissingMemberBox and answered, and ExpectScriptDone checks
 * that no step failed and none is left pending. The tests cover the name cache, argument packing,
 * property-put selection, status keeping and raising, and the Accept* helpers' type rules and
 * ownership transfer.
 */
#include "Shared/DispatchDriver.h"

#include <gtest/gtest.h>

#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"
#include "Shared/testsupport/TestDispatch.h"

namespace {
namespace dispatch_driver_test {

class DispatchDriverTest : public ui::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    // Each test gets a fresh object, so lookup counts, recorded calls and reference counts start
    // from zero for that test.
    object_ = CreateInstance<RecordingDispatch>();
  }
  // The box a missing member shows, answered once.
  void ExpectMissingMemberBox(const std::wstring& name) {
    // The expected text is built the same way GetIDOfName builds it, prefix plus name. IDOK
    // answers the box so the lookup can return -1.
    Script().Then(ui::Step::Answer(ui::Expect::Box(kDispatchDriverErrorCaption, kFailedToFindMethod + name), IDOK));
  }
  void ExpectScriptDone() {
    // A queued box that was never shown stays pending, so both checks together prove that each
    // expected box appeared.
    EXPECT_TRUE(Script().Failures().empty());
    EXPECT_EQ(Script().PendingSteps(), 0u);
  }
  ComPtr<RecordingDispatch> object_;
};

// ---- The name cache ------------------------------------------------------------------------------

TEST_F(DispatchDriverTest, ANameIsAskedOncePerDriverObject) {
  // The first registered member answers with id 0, which the two lookups below expect.
  object_->Member(L"Refresh");
  {
    // The scope ends the driver, and its cache with it, before the lookup count is read.
    CComDispatchDriverCached driver(object_.get());
    EXPECT_EQ(driver.GetIDOfName(L"Refresh", true), 0);
    EXPECT_EQ(driver.GetIDOfName(L"Refresh", true), 0);
    EXPECT_TRUE(driver.IsNameCached(_bstr_t(L"Refresh")));
  }
  EXPECT_EQ(object_->LookupsOf(L"Refresh"), 1);
  // A new driver starts with an empty cache, so it asks the object a second time.
  CComDispatchDriverCached second(object_.get());
  second.GetIDOfName(L"Refresh", true);
  EXPECT_EQ(object_->LookupsOf(L"Refresh"), 2) << "each driver object has a cache of its own";
  ExpectScriptDone();
}

TEST_F(DispatchDriverTest, SpellingsThatDifferInCaseAreTwoEntries) {
  object_->Member(L"Init");
  CComDispatchDriverCached driver(object_.get());
  // The object gives both spellings one id, but the driver's exact comparison keeps them as two
  // keys, so each spelling is asked once.
  EXPECT_EQ(driver.GetIDOfName(L"Init", true), driver.GetIDOfName(L"init", true));
  EXPECT_EQ(object_->LookupsOf(L"Init"), 1);
  EXPECT_EQ(object_->LookupsOf(L"init"), 1);
  EXPECT_TRUE(driver.IsNameCached(_bstr_t(L"init")));
  EXPECT_FALSE(driver.IsNameCached(_bstr_t(L"INIT")));
  EXPECT_FALSE(driver.IsNameCached(_bstr_t(L"Ini"))) << "a prefix is another name";
  // Under ExactLess a null key equals only another null key, and none was stored.
  EXPECT_FALSE(driver.IsNameCached(_bstr_t())) << "a null name matches no entry";
}

TEST_F(DispatchDriverTest, AMissingNameShowsTheBoxEachTimeAndIsNotCached) {
  // Two boxes are queued because a failed name is not cached and each lookup reports again.
  ExpectMissingMemberBox(L"Frobnicate");
  ExpectMissingMemberBox(L"Frobnicate");
  CComDispatchDriverCached driver(object_.get());
  EXPECT_EQ(driver.GetIDOfName(L"Frobnicate", true), -1);
  EXPECT_EQ(driver.GetIDOfName(L"Frobnicate", true), -1);
  EXPECT_EQ(object_->LookupsOf(L"Frobnicate"), 2);
  EXPECT_FALSE(driver.IsNameCached(_bstr_t(L"Frobnicate")));
  const ui::ShownRecord* box = Script().Last(ui::ShownKind::MessageBox);
  ASSERT_NE(box, nullptr);
  // The driver passes no owner window, which the record shows as 0.
  EXPECT_EQ(box->owner, 0);
  EXPECT_EQ(box->type & MB_ICONMASK, MB_ICONERROR);
  EXPECT_EQ(box->type & MB_TYPEMASK, MB_OK);
  // Silent lookups show nothing.
  EXPECT_EQ(driver.GetIDOfName(L"Frobnicate", false), -1);
  ExpectScriptDone();
}

TEST_F(DispatchDriverTest, ALookupAnsweredWithAnotherSuccessCodeCountsAsNotFound) {
  // S_FALSE is a success code, but GetIDOfName accepts only S_OK.
  object_->Member(L"Show").LookupAnswers(S_FALSE);
  CComDispatchDriverCached driver(object_.get());
  EXPECT_EQ(driver.GetIDOfName(L"Show", false), -1);
  EXPECT_FALSE(driver.IsNameCached(_bstr_t(L"Show")));
}

TEST_F(DispatchDriverTest, CopiesShareNothingButStartWithTheCache) {
  object_->Member(L"Load");
  const ULONG before = object_->Refs();
  CComDispatchDriverCached driver(object_.get());
  driver.GetIDOfName(L"Load", true);
  {
    CComDispatchDriverCached copy(driver);
    // The driver and its copy each hold one reference.
    EXPECT_EQ(object_->Refs(), before + 2);
    EXPECT_TRUE(copy.IsNameCached(_bstr_t(L"Load")));
    copy.GetIDOfName(L"Load", true);
    // The copied cache answers the lookup, so the object is still asked only once.
    EXPECT_EQ(object_->LookupsOf(L"Load"), 1);
  }
  // Destroying the copy releases only its own reference.
  EXPECT_EQ(object_->Refs(), before + 1);
  ComPtr<RecordingDispatch> other = CreateInstance<RecordingDispatch>();
  other->Member(L"Load");
  driver.Bind(other.get());
  EXPECT_EQ(object_->Refs(), before) << "binding another object releases the former one";
  EXPECT_FALSE(driver.IsNameCached(_bstr_t(L"Load"))) << "ids belong to the object that gave them";
  CComDispatchDriverCached empty;
  EXPECT_EQ(empty.GetDispatch(), nullptr);
}

// ---- Invocation ----------------------------------------------------------------------------------

TEST_F(DispatchDriverTest, ArgumentsArePackedLastFirstWithTheirTypes) {
  ComPtr<RecordingDispatch> callback = CreateInstance<RecordingDispatch>();
  const ULONG callbackRefs = callback->Refs();
  // The eight arguments arrive reversed, so Ref(&outVariant) is rgvarg[0] and Ref(&out) is
  // rgvarg[1]. The callback frees the old string before storing a new one, as the callee of a
  // by-reference BSTR must.
  object_->OnCall(L"Run", [](DISPPARAMS* params) {
    // The callee writes its by-reference arguments: rgvarg[1] is the string, rgvarg[0] the VARIANT.
    SysFreeString(*params->rgvarg[1].pbstrVal);
    *params->rgvarg[1].pbstrVal = SysAllocString(L"written");
    VariantClear(params->rgvarg[0].pvarVal);
    params->rgvarg[0].pvarVal->vt = VT_I4;
    params->rgvarg[0].pvarVal->lVal = 7;
  });
  BSTR out = nullptr;
  _variant_t outVariant;
  _variant_t table(L"cell");
  {
    CComDispatchDriverCached driver(object_.get());
    // The nullptr cast picks the const wchar_t* constructor. SHORT and LONG pick VT_I2 and VT_I4,
    // and table goes through the _variant_t constructor as a deep copy.
    EXPECT_TRUE(driver.CallMethod(L"Run",
                                  CComDispatchDriverCached::Args(L"text", static_cast<const wchar_t*>(nullptr),
                                                                 SHORT(-1), LONG(3), callback.get(), table,
                                                                 DispArg::Ref(&out), DispArg::Ref(&outVariant)),
                                  nullptr));
    EXPECT_EQ(driver.GetLastInvokeResult(), S_OK);
  }
  ASSERT_EQ(object_->Calls().size(), 1u);
  const RecordedCall& call = object_->Calls()[0];
  EXPECT_EQ(call.flags, DISPATCH_METHOD);
  EXPECT_EQ(call.namedCount, 0u);
  // A null result pointer reaches Invoke as a null pvarResult.
  EXPECT_FALSE(call.wantsResult);
  // The record lists the types in natural order, while lastFirstType is the type at rgvarg[0] as
  // the callee received it.
  const std::vector<VARTYPE> expected = {VT_BSTR, VT_BSTR, VT_I2, VT_I4, VT_DISPATCH, VT_BSTR,
                                         VT_BYREF | VT_BSTR, VT_BYREF | VT_VARIANT};
  EXPECT_EQ(call.types, expected);
  EXPECT_EQ(call.lastFirstType, VT_BYREF | VT_VARIANT) << "the last argument comes first";
  EXPECT_EQ(std::wstring(call.args[0].bstrVal), L"text");
  EXPECT_EQ(call.args[1].bstrVal, nullptr) << "a null string stays null";
  EXPECT_EQ(call.args[2].iVal, -1);
  EXPECT_EQ(call.args[3].lVal, 3);
  EXPECT_EQ(std::wstring(call.args[5].bstrVal), L"cell") << "VARIANT arguments travel as copies";
  // The callee's writes land in the caller's storage, and the caller owns them: out is freed here.
  EXPECT_EQ(std::wstring(out), L"written");
  EXPECT_EQ(outVariant.vt, VT_I4);
  EXPECT_EQ(outVariant.lVal, 7);
  SysFreeString(out);
  // The driver and its DispArgs are gone and VariantClear has released their reference, leaving
  // only the one held by the record.
  EXPECT_EQ(callback->Refs(), callbackRefs + 1) << "only the record's copy still holds the object";
}

TEST_F(DispatchDriverTest, AFailedInvocationIsStoredAndRaised) {
  object_->Returns(L"Connect", _variant_t(), DISP_E_EXCEPTION);
  CComDispatchDriverCached driver(object_.get());
  EXPECT_EQ(driver.GetLastInvokeResult(), E_UNEXPECTED) << "no invocation yet";
  try {
    // raise defaults to true, so the DISP_E_EXCEPTION status is thrown as _com_error.
    driver.CallMethod(L"Connect", {}, nullptr);
    FAIL() << "the failure was not raised";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), DISP_E_EXCEPTION);
    // _com_issue_error attaches no IErrorInfo.
    EXPECT_EQ(e.ErrorInfo(), nullptr);
  }
  EXPECT_EQ(driver.GetLastInvokeResult(), DISP_E_EXCEPTION);
  // With raise off the same failure is only stored, not thrown.
  EXPECT_NO_THROW(driver.CallMethod(L"Connect", {}, nullptr, true, /*raise=*/false));
}

TEST_F(DispatchDriverTest, AMissingMemberInvokesNothingAndKeepsTheStatus) {
  object_->Member(L"Load");
  ExpectMissingMemberBox(L"Unload");
  CComDispatchDriverCached driver(object_.get());
  // This successful call sets the status to S_OK, which the failed lookup below must leave
  // unchanged.
  driver.CallMethod(L"Load", {}, nullptr);
  _variant_t result(L"stale");
  EXPECT_FALSE(driver.CallMethod(L"Unload", {}, &result));
  // The result is cleared before the name is resolved, so the stale text is gone even though
  // nothing was invoked.
  EXPECT_EQ(result.vt, VT_EMPTY);
  EXPECT_EQ(object_->Calls().size(), 1u);
  EXPECT_EQ(driver.GetLastInvokeResult(), S_OK);
  ExpectScriptDone();
}

// One property-write scenario: a label for failure messages, the value sent, whether the target
// refuses PUTREF, and the Invoke flags expected in order.
struct PutCase {
  const char* what;
  _variant_t value;
  bool putRefFails;
  std::vector<WORD> expectedFlags;
};

TEST_F(DispatchDriverTest, PropertyWritesGoByReferenceOnlyForObjectsArraysAndReferences) {
  ComPtr<RecordingDispatch> someObject = CreateInstance<RecordingDispatch>();
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 1);
  _variant_t arrayValue(array, VT_BSTR, false);
  LONG target = 5;
  VARIANT reference;
  VariantInit(&reference);
  // A by-reference integer pointing at a local; PutProperty routes it by PUTREF because of the
  // VT_BYREF bit.
  reference.vt = VT_BYREF | VT_I4;
  reference.plVal = &target;
  const PutCase cases[] = {
      {"string", _variant_t(L"Title"), false, {DISPATCH_PROPERTYPUT}},
      {"flag", _variant_t(SHORT(-1)), false, {DISPATCH_PROPERTYPUT}},
      {"object", _variant_t(static_cast<IDispatch*>(someObject.get())), false, {DISPATCH_PROPERTYPUTREF}},
      {"object, by reference refused", _variant_t(static_cast<IDispatch*>(someObject.get())), true,
       {DISPATCH_PROPERTYPUTREF, DISPATCH_PROPERTYPUT}},
      {"array", arrayValue, false, {DISPATCH_PROPERTYPUTREF}},
      {"reference", _variant_t(reference), false, {DISPATCH_PROPERTYPUTREF}},
  };
  for (const PutCase& c : cases) {
    ComPtr<RecordingDispatch> target = CreateInstance<RecordingDispatch>();
    target->Member(L"Value");
    // Refusing PUTREF forces the fallback, so both flags are recorded, PUTREF first.
    if (c.putRefFails) target->FailsFor(L"Value", DISPATCH_PROPERTYPUTREF, DISP_E_MEMBERNOTFOUND);
    CComDispatchDriverCached driver(target.get());
    EXPECT_TRUE(driver.PutProperty(L"Value", DispArg(c.value))) << c.what;
    std::vector<WORD> flags;
    for (const RecordedCall& call : target->Calls()) {
      flags.push_back(call.flags);
      // Every attempt, including the fallback, names its single argument DISPID_PROPERTYPUT.
      EXPECT_EQ(call.namedCount, 1u) << c.what;
      EXPECT_EQ(call.namedId, DISPID_PROPERTYPUT) << c.what;
      EXPECT_EQ(call.types.size(), 1u) << c.what;
    }
    EXPECT_EQ(flags, c.expectedFlags) << c.what;
    // Even in the fallback case the status is S_OK, because the last attempt succeeded.
    EXPECT_EQ(driver.GetLastInvokeResult(), S_OK) << c.what;
  }
}

TEST_F(DispatchDriverTest, IndexedReadPassesItsArgumentPositionally) {
  object_->Returns(L"IsConnected", _variant_t(true));
  CComDispatchDriverCached driver(object_.get());
  // GetIndexedProperty takes an id, so the name is resolved beforehand; the call itself does not
  // use the cache.
  DISPID id = driver.GetIDOfName(L"IsConnected", true);
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(L"QK");
  _variant_t result;
  EXPECT_EQ(driver.GetIndexedProperty(id, &arg, 1, &result), S_OK);
  // The argument stays owned by the test and is cleared after the call.
  VariantClear(&arg);
  ASSERT_EQ(object_->Calls().size(), 1u);
  const RecordedCall& call = object_->Calls()[0];
  EXPECT_EQ(call.flags, DISPATCH_PROPERTYGET);
  EXPECT_EQ(call.namedCount, 0u);
  ASSERT_EQ(call.types.size(), 1u);
  EXPECT_EQ(std::wstring(call.args[0].bstrVal), L"QK");
  EXPECT_EQ(result.vt, VT_BOOL);
}

// ---- Accepting results ---------------------------------------------------------------------------

// A text answer may come as a VARIANT referring to a VARIANT (as from a script); the string it holds
// is the text, and an array there, or an array of VARIANTs, is no text.
TEST_F(DispatchDriverTest, TextIsReadThroughAVariantReferenceAndNeverFromAnArray) {
  _variant_t inner(L"ACAD");
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_VARIANT;
  byRef.pvarVal = &inner;
  // The copy keeps the reference rather than dereferencing it, so answer still points at inner.
  _variant_t answer(byRef);
  EXPECT_EQ(CComDispatchDriverCached::AcceptText(answer).str(), L"ACAD");
  // OwnValue copies through the reference, so taking the text leaves inner's string in place.
  EXPECT_EQ(std::wstring(inner.bstrVal), L"ACAD") << "the referenced value stays the caller's";

  _variant_t innerArray(SafeArrayCreateVector(VT_VARIANT, 0, 1), VT_VARIANT, false);
  VARIANT byRefArray;
  VariantInit(&byRefArray);
  byRefArray.vt = VT_BYREF | VT_VARIANT;
  byRefArray.pvarVal = &innerArray;
  // Dereferencing yields a VARIANT array, whose type is not VT_BSTR, so no text is returned.
  _variant_t arrayAnswer(byRefArray);
  EXPECT_FALSE(CComDispatchDriverCached::AcceptText(arrayAnswer).GetBSTR());
  _variant_t directArray(SafeArrayCreateVector(VT_VARIANT, 0, 1), VT_VARIANT, false);
  EXPECT_FALSE(CComDispatchDriverCached::AcceptText(directArray).GetBSTR());
}

TEST_F(DispatchDriverTest, ScalarsAreAcceptedOnlyFromTheirOwnTypeAndNeverFromArrays) {
  // -1 is VARIANT_TRUE, read through the by-reference bool below.
  SHORT referenced = -1;
  VARIANT byRefBool;
  VariantInit(&byRefBool);
  byRefBool.vt = VT_BYREF | VT_BOOL;
  byRefBool.pboolVal = &referenced;
  _variant_t boolArray(SafeArrayCreateVector(VT_BOOL, 0, 1), VT_BOOL, false);

  EXPECT_EQ(CComDispatchDriverCached::AcceptFlag(_variant_t(true)), VARIANT_TRUE);
  EXPECT_EQ(CComDispatchDriverCached::AcceptFlag(_variant_t(SHORT(-1))), VARIANT_FALSE) << "VT_I2 is no flag";
  EXPECT_EQ(CComDispatchDriverCached::AcceptFlag(byRefBool), VARIANT_TRUE);
  // The array bit alone makes Scalar refuse the value.
  EXPECT_EQ(CComDispatchDriverCached::AcceptFlag(boolArray), VARIANT_FALSE);
  EXPECT_EQ(CComDispatchDriverCached::AcceptShort(_variant_t(SHORT(4))), 4);
  EXPECT_EQ(CComDispatchDriverCached::AcceptShort(_variant_t(4)), 0) << "VT_I4 is no 16-bit count";
  EXPECT_EQ(CComDispatchDriverCached::AcceptLong(_variant_t(77)), 77);
  // No conversion is tried; a string holding digits is still refused.
  EXPECT_EQ(CComDispatchDriverCached::AcceptLong(_variant_t(L"77")), 0);

  _variant_t text(L"abc");
  _bstr_t taken = CComDispatchDriverCached::AcceptText(text);
  EXPECT_EQ(taken.str(), L"abc");
  EXPECT_EQ(text.vt, VT_EMPTY) << "the string is taken over, not copied";
  _variant_t number(5);
  EXPECT_FALSE(CComDispatchDriverCached::AcceptText(number).GetBSTR());

  _variant_t object(static_cast<IDispatch*>(object_.get()));
  // The _variant_t already holds its reference when the count is read. AcceptObject hands that
  // reference over rather than adding one.
  const ULONG refs = object_->Refs();
  ComPtr<IDispatch> accepted = CComDispatchDriverCached::AcceptObject(object);
  EXPECT_EQ(accepted.get(), static_cast<IDispatch*>(object_.get()));
  EXPECT_EQ(object_->Refs(), refs) << "the result's reference passes to the caller";
  _variant_t unknown(static_cast<IUnknown*>(object_.get()));
  // The refused VT_UNKNOWN stays in unknown, so AcceptUnknown can still take it.
  EXPECT_FALSE(CComDispatchDriverCached::AcceptObject(unknown));
  EXPECT_TRUE(CComDispatchDriverCached::AcceptUnknown(unknown));
}

TEST_F(DispatchDriverTest, TablesAreAcceptedByElementTypeAndArrayBit) {
  // Builds a two-element array of the given element type, taken over by the _variant_t.
  auto table = [](VARTYPE element) { return _variant_t(SafeArrayCreateVector(element, 0, 2), element, false); };
  _variant_t variants = table(VT_VARIANT);
  _variant_t strings = table(VT_BSTR);
  _variant_t plainText(L"USER_NAME");
  _variant_t numbers = table(VT_I4);

  _variant_t kept = CComDispatchDriverCached::AcceptTable(variants, {VT_VARIANT}, true);
  EXPECT_EQ(kept.vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(variants.vt, VT_EMPTY) << "the array is taken over";
  // The base type VT_BSTR is not in the list {VT_VARIANT}.
  EXPECT_EQ(CComDispatchDriverCached::AcceptTable(strings, {VT_VARIANT}, true).vt, VT_EMPTY);
  // The base type matches, but the array bit is missing.
  EXPECT_EQ(CComDispatchDriverCached::AcceptTable(plainText, {VT_BSTR}, true).vt, VT_EMPTY)
      << "a plain string is no table when the array bit is required";
  // The base type VT_I4 is in neither list, so it is refused even though no array is required.
  EXPECT_EQ(CComDispatchDriverCached::AcceptTable(numbers, {VT_VARIANT, VT_BSTR}, false).vt, VT_EMPTY);
}

}  // namespace dispatch_driver_test
}  // namespace
