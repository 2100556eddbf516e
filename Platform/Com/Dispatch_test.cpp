// Dispatch tables driving IDispatch: names, kinds, arguments, coercion, out values, errors.
#include "Platform/Com/Dispatch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Com/Enum.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"
#include "Platform/OleAuto/OleAuto.h"

namespace {
namespace dispatch_test {

// Interface whose members cover each kind of entry the dispatch table can describe: plain methods,
// property get, put and putref, an indexed property, out and in-out pointers, VARIANT and optional
// parameters, failing and throwing members, and an enumerator.
struct IAccount : IDispatch {
  static constexpr IID kIid = MakeGuid("{6C1E2A10-0000-4000-8000-00000000A001}");
  virtual HRESULT Login(BSTR appId, VARIANT_BOOL* ok) = 0;
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_Item(LONG index, BSTR* value) = 0;
  virtual HRESULT put_Item(LONG index, BSTR value) = 0;
  virtual HRESULT putref_Owner(IDispatch* owner) = 0;
  virtual HRESULT get_Owner(IDispatch** owner) = 0;
  virtual HRESULT Split(BSTR text, BSTR* head, BSTR* tail) = 0;
  virtual HRESULT Increment(LONG* counter) = 0;
  virtual HRESULT Echo(VARIANT value, VARIANT* result) = 0;
  virtual HRESULT Find(BSTR what, LONG limit, VARIANT options, BSTR* report) = 0;
  virtual HRESULT TakeLong(LONG v) = 0;
  virtual HRESULT TakeBool(VARIANT_BOOL v) = 0;
  virtual HRESULT TakeText(BSTR v) = 0;
  virtual HRESULT TakeReal(double v) = 0;
  virtual HRESULT Fail(BSTR why) = 0;
  virtual HRESULT FailQuietly() = 0;
  virtual HRESULT Throw() = 0;
  virtual HRESULT get__NewEnum(IUnknown** e) = 0;
};

// Each entry binds a member function to a name and DISPID. A property's get and put share one name
// and id, so the invoke flags decide which entry runs. Bool(1) makes Login's VARIANT_BOOL* result
// VT_BOOL. NoRetval keeps Split's last out pointer from becoming the result. InOut(0) makes
// Increment read as well as write its pointer. Default(1, 10) supplies 10 for a missing limit.
// Optional(2) passes the missing-argument marker to options. Names are the parameter names
// GetIDsOfNames resolves.
constexpr DispMember kAccountMembers[] = {
    DispMethod<&IAccount::Login>(L"Login", 1).Bool(1).Names(L"appId", L"ok"),
    DispPropGet<&IAccount::get_Name>(L"Name", 2),
    DispPropPut<&IAccount::put_Name>(L"Name", 2),
    DispPropGet<&IAccount::get_Item>(L"Item", 3),
    DispPropPut<&IAccount::put_Item>(L"Item", 3),
    DispPropPutRef<&IAccount::putref_Owner>(L"Owner", 4),
    DispPropGet<&IAccount::get_Owner>(L"Owner", 4),
    DispMethod<&IAccount::Split>(L"Split", 5).NoRetval(),
    DispMethod<&IAccount::Increment>(L"Increment", 6).InOut(0),
    DispMethod<&IAccount::Echo>(L"Echo", 7),
    DispMethod<&IAccount::Find>(L"Find", 8).Default(1, 10).Optional(2).Names(L"what", L"limit", L"options"),
    DispMethod<&IAccount::TakeLong>(L"TakeLong", 9),
    DispMethod<&IAccount::TakeBool>(L"TakeBool", 10).Bool(0),
    DispMethod<&IAccount::TakeText>(L"TakeText", 11),
    DispMethod<&IAccount::TakeReal>(L"TakeReal", 12),
    DispMethod<&IAccount::Fail>(L"Fail", 13),
    DispMethod<&IAccount::FailQuietly>(L"FailQuietly", 14),
    DispMethod<&IAccount::Throw>(L"Throw", 15),
    DispNewEnum<&IAccount::get__NewEnum>(),
};
// Ties the member list to IAccount's IID. A non-null riid is still refused by GetIDsOfNames and
// Invoke, as the tests below show.
constexpr DispatchTable kAccountTable(IAccount::kIid, kAccountMembers);
// The pointer argument is never used; only its type selects which table this overload returns.
const DispatchTable& DispatchTableFor(IAccount*) { return kAccountTable; }

// Records the last argument each Take member and Login received in public fields, so tests can
// check both what the dispatch layer passed and whether a member ran at all.
class Account : public ComObject<DispatchImpl<IAccount>, SupportErrorInfoImpl<IAccount>> {
 public:
  HRESULT Login(BSTR appId, VARIANT_BOOL* ok) override {
    // Login writes lastText, so a test that expects lastText to stay empty proves Login was never
    // entered.
    lastText = BstrToWstring(appId);
    *ok = lastText == L"good" ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Returns a freshly allocated BSTR owned by the caller. Call clears its result, and TearDown's
  // BSTR count only balances if every such string is freed.
  HRESULT get_Name(BSTR* name) override {
    *name = SysAllocString(std::wstring_view(name_));
    return S_OK;
  }
  HRESULT put_Name(BSTR name) override {
    name_ = BstrToWstring(name);
    return S_OK;
  }
  HRESULT get_Item(LONG index, BSTR* value) override {
    // Valid indexes are 0 to 2 for the three items. Any other index returns DISP_E_BADINDEX, which
    // Invoke hands back unchanged.
    if (index < 0 || index >= static_cast<LONG>(items_.size())) return DISP_E_BADINDEX;
    *value = SysAllocString(std::wstring_view(items_[index]));
    return S_OK;
  }
  HRESULT put_Item(LONG index, BSTR value) override {
    if (index < 0 || index >= static_cast<LONG>(items_.size())) return DISP_E_BADINDEX;
    items_[index] = BstrToWstring(value);
    return S_OK;
  }
  // owner_ keeps a reference to the given object. The PutAndPutRef test stores null again at its
  // end so the second account is released before TearDown compares lock counts.
  HRESULT putref_Owner(IDispatch* owner) override {
    owner_ = owner;
    return S_OK;
  }
  HRESULT get_Owner(IDispatch** owner) override { return owner_.CopyTo(owner); }
  // Splits at the first '/': "left/right" gives "left" and "right". Without a '/', find returns
  // npos, substr(0, npos) is the whole text, and tail is empty.
  HRESULT Split(BSTR text, BSTR* head, BSTR* tail) override {
    std::wstring t = BstrToWstring(text);
    auto at = t.find(L'/');
    *head = SysAllocString(std::wstring_view(t.substr(0, at)));
    *tail = SysAllocString(std::wstring_view(at == std::wstring::npos ? L"" : t.substr(at + 1)));
    return S_OK;
  }
  // The pointer is both read and written: a counter of 41 comes back as 42.
  HRESULT Increment(LONG* counter) override {
    *counter += 1;
    return S_OK;
  }
  // Copies the received value into the result; the test reads back whatever arrived after any
  // reference was followed.
  HRESULT Echo(VARIANT value, VARIANT* result) override { return VariantCopy(result, &value); }
  // Builds "what|limit|options". For example, "bolt" with the default limit and no options gives
  // "bolt|10|missing". An omitted optional VARIANT arrives as VT_ERROR holding
  // DISP_E_PARAMNOTFOUND.
  HRESULT Find(BSTR what, LONG limit, VARIANT options, BSTR* report) override {
    std::wstring r = BstrToWstring(what) + L"|" + std::to_wstring(limit) + L"|";
    if (options.vt == VT_ERROR && options.scode == DISP_E_PARAMNOTFOUND)
      r += L"missing";
    else
      r += VariantDebugText(options);
    *report = SysAllocString(std::wstring_view(r));
    return S_OK;
  }
  // Stores the declared type and the value, so a coercion case can compare lastLong against its
  // expectation.
  HRESULT TakeLong(LONG v) override { return Record(VT_I4, v); }
  // VARIANT_BOOL widens to LONG, so true is recorded as -1 and false as 0.
  HRESULT TakeBool(VARIANT_BOOL v) override { return Record(VT_BOOL, v); }
  HRESULT TakeText(BSTR v) override {
    lastVt = VT_BSTR;
    lastText = BstrToWstring(v);
    return S_OK;
  }
  HRESULT TakeReal(double v) override {
    lastVt = VT_R8;
    lastReal = v;
    return S_OK;
  }
  // Sets an error object carrying the description, source "Account" and IAccount's IID, and
  // returns E_ACCESSDENIED. Invoke reports that as DISP_E_EXCEPTION with the code in
  // EXCEPINFO.scode.
  HRESULT Fail(BSTR why) override { return FailWithError(E_ACCESSDENIED, BstrToWstring(why), L"Account", IAccount::kIid); }
  // Fails with no error object, so Invoke must report the bare code.
  HRESULT FailQuietly() override { return E_ACCESSDENIED; }
  // The C++ exception must be caught by the dispatch layer. It comes back as DISP_E_EXCEPTION with
  // scode E_FAIL and the what() text as description.
  HRESULT Throw() override { throw std::runtime_error("disk on fire"); }
  // The enumerator receives its own vector of copies of the item strings, built when the property
  // is read.
  HRESULT get__NewEnum(IUnknown** e) override {
    std::vector<_variant_t> values;
    for (const auto& item : items_) values.emplace_back(item.c_str());
    return NewEnumVariant(std::move(values), e, Identity());
  }

  // Shared by TakeLong and TakeBool.
  HRESULT Record(VARTYPE vt, LONG value) {
    lastVt = vt;
    lastLong = value;
    return S_OK;
  }

  // Tests reset lastVt to VT_EMPTY before each coercion case; if it is still VT_EMPTY afterwards,
  // the member did not run.
  VARTYPE lastVt = VT_EMPTY;
  LONG lastLong = 0;
  double lastReal = 0;
  std::wstring lastText;

 private:
  // The starting name, read back by the test that refuses a put without the named value.
  std::wstring name_ = L"initial";
  // Three items, so get_Item and put_Item accept indexes 0 to 2.
  std::vector<std::wstring> items_{L"zero", L"one", L"two"};
  ComPtr<IDispatch> owner_;
};

// Invoke with arguments given in natural order, as a caller would write them.
struct Call {
  // Arguments in rgvarg order, last argument first. This is a member because DISPPARAMS points
  // into it during Invoke.
  std::vector<VARIANT> reversed;
  std::vector<DISPID> named;
  // Reused across Run calls; Run clears it before each call so an earlier BSTR or object is
  // released.
  VARIANT result;
  // Zero-initialized so ClearExcepInfo in the destructor has nothing to free when Invoke left it
  // untouched.
  EXCEPINFO info{};
  // Starts at a value no test expects, so an expectation on argErr fails if Invoke never wrote it.
  UINT argErr = 12345;

  // The result must be a valid VARIANT before Run's first VariantClear.
  Call() { VariantInit(&result); }
  // Frees the result and the EXCEPINFO strings. The argument VARIANTs are not cleared, because
  // helpers such as Text do not own their strings.
  ~Call() {
    VariantClear(&result);
    ClearExcepInfo(&info);
  }
  HRESULT Run(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> natural, std::vector<DISPID> namedIds = {},
              bool wantResult = true) {
    // For natural arguments {a, b, c}, rgvarg becomes {c, b, a}. That is why an argErr of 1 for
    // three arguments names the middle one, and 0 names the last.
    reversed.assign(natural.rbegin(), natural.rend());
    // Named arguments go first in rgvarg: the caller lists them last in `natural`, in the order of namedIds
    // reversed, which reversing puts first.
    named = namedIds;
    // rgdispidNamedArgs is null when nothing is named. The counts are the sizes of the two
    // vectors.
    DISPPARAMS p{reversed.data(), named.empty() ? nullptr : named.data(), static_cast<UINT>(reversed.size()),
                 static_cast<UINT>(named.size())};
    VariantClear(&result);
    // wantResult false passes a null pVarResult, as property puts are sent.
    return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &p, wantResult ? &result : nullptr, &info, &argErr);
  }
};

// These builders return VARIANTs by value that own nothing, so they need no clearing. Short gives
// VT_I2, which lets tests show that a 16-bit value is widened.
VARIANT Long(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
VARIANT Short(SHORT v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I2;
  x.iVal = v;
  return x;
}
VARIANT Real(double v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_R8;
  x.dblVal = v;
  return x;
}
// A non-owning text argument: the _bstr_t lives in the test.
VARIANT Text(const _bstr_t& s) {
  // Borrows the BSTR inside the _bstr_t, which must outlive the call that uses this VARIANT.
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = s.GetBSTR();
  return x;
}
// The value a caller sends for an omitted argument. It is accepted only where the parameter is
// optional or has a default.
VARIANT Missing() {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_ERROR;
  x.scode = DISP_E_PARAMNOTFOUND;
  return x;
}

// Captures the BSTR count and module lock count before creating the account, then checks both
// after everything is released.
class DispatchTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bstrBaseline_ = SysAllocatedCount();
    lockBaseline_ = ModuleLockCount();
    account_ = CreateInstance<Account>();
    // The cast goes through IAccount so the pointer is the IDispatch base that IAccount derives
    // from.
    disp_ = ComPtr<IDispatch>(static_cast<IDispatch*>(static_cast<IAccount*>(account_.get())));
  }
  void TearDown() override {
    // Both references must be dropped before the counts are compared, or the account would still
    // hold a module lock.
    disp_ = nullptr;
    account_ = nullptr;
    EXPECT_EQ(ModuleLockCount(), lockBaseline_) << "an object was leaked";
    EXPECT_EQ(SysAllocatedCount(), bstrBaseline_) << "a BSTR was leaked";
  }
  IDispatch* D() { return disp_.get(); }

  long bstrBaseline_ = 0;
  LONG lockBaseline_ = 0;
  ComPtr<Account> account_;
  ComPtr<IDispatch> disp_;
};

// ---- names ------------------------------------------------------------------------------------

TEST_F(DispatchTableTest, NamesResolveWithoutRegardToCase) {
  // Five-letter spellings are all Login and must give id 1. The _NewEnum spellings must give
  // DISPID_NEWENUM.
  for (const wchar_t* name : {L"Login", L"LOGIN", L"login", L"_NewEnum", L"_newenum"}) {
    std::wstring n = name;
    // GetIDsOfNames takes non-const LPOLESTR, so each name is copied into a writable std::wstring.
    LPOLESTR names[] = {n.data()};
    DISPID id = 999;
    ASSERT_EQ(D()->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << n;
    EXPECT_EQ(id, n.size() == 5 ? 1 : DISPID_NEWENUM) << n;
  }
}

// Names after the first are parameter names of the first. "LIMIT" resolves, regardless of case, to
// Find's parameter index 1. The unknown slot gets DISPID_UNKNOWN while known slots are still
// filled, and the call as a whole returns DISP_E_UNKNOWNNAME.
TEST_F(DispatchTableTest, UnknownNamesAreReportedPerSlot) {
  std::wstring member = L"Find", known = L"LIMIT", unknown = L"colour";
  LPOLESTR names[] = {member.data(), known.data(), unknown.data()};
  DISPID ids[3] = {0, 0, 0};
  EXPECT_EQ(D()->GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 8);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);

  std::wstring nothing = L"NoSuchMember";
  LPOLESTR one[] = {nothing.data()};
  DISPID id = 0;
  EXPECT_EQ(D()->GetIDsOfNames(IID_NULL, one, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  // Any riid other than IID_NULL is refused before names are looked up.
  EXPECT_EQ(D()->GetIDsOfNames(IAccount::kIid, one, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTableTest, NoTypeInformationIsOffered) {
  // Preset to a nonzero value so the test proves GetTypeInfoCount writes the zero.
  UINT count = 7;
  EXPECT_EQ(D()->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

// ---- methods and out parameters ---------------------------------------------------------------

TEST_F(DispatchTableTest, MethodResultComesBackAsTheDispatchResult) {
  _bstr_t app(L"good");
  Call c;
  // Only appId is passed: Login's VARIANT_BOOL* comes back as the dispatch result, typed VT_BOOL
  // by the table.
  ASSERT_EQ(c.Run(D(), 1, DISPATCH_METHOD, {Text(app)}), S_OK);
  EXPECT_EQ(c.result.vt, VT_BOOL);
  EXPECT_EQ(c.result.boolVal, VARIANT_TRUE);
  EXPECT_EQ(account_->lastText, L"good");
}

TEST_F(DispatchTableTest, OutParametersAreWrittenThroughTheCallersReferences) {
  _bstr_t text(L"left/right");
  BSTR head = SysAllocString(L"stale");  // replaced, and freed by the callee's side
  VARIANT tail;
  VariantInit(&tail);
  Call c;
  // With NoRetval, both out parameters are written through the caller's references, and the result
  // stays VT_EMPTY. A VARIANT reference receives a VT_BSTR.
  ASSERT_EQ(c.Run(D(), 5, DISPATCH_METHOD, {Text(text), ByRef(&head), ByRef(&tail)}), S_OK);
  EXPECT_EQ(BstrToWstring(head), L"left");
  EXPECT_EQ(tail.vt, VT_BSTR);
  EXPECT_EQ(BstrToWstring(tail.bstrVal), L"right");
  EXPECT_EQ(c.result.vt, VT_EMPTY);
  SysFreeString(head);
  VariantClear(&tail);
}

TEST_F(DispatchTableTest, OutValuesAreCoercedToTheCallersReferenceType) {
  {
    VARIANT tail;
    VariantInit(&tail);
    Call c;
    // The null BSTR* sits at rgvarg index 1. tail stays VT_EMPTY, so no out value is written when
    // any reference is rejected.
    ASSERT_EQ(c.Run(D(), 5, DISPATCH_METHOD, {Text(_bstr_t(L"7/8")), ByRef(static_cast<BSTR*>(nullptr)), ByRef(&tail)}),
              DISP_E_TYPEMISMATCH)
        << "a null reference cannot receive a value";
    EXPECT_EQ(c.argErr, 1u);
    EXPECT_EQ(tail.vt, VT_EMPTY);
  }
  LONG counter = 41;
  VARIANT counterText;
  VariantInit(&counterText);
  counterText.vt = VT_BSTR;
  // counterText owns this BSTR; after the in-out call it holds VT_I4, so no string remains to
  // free.
  counterText.bstrVal = SysAllocString(L"9");
  {
    Call c;
    ASSERT_EQ(c.Run(D(), 6, DISPATCH_METHOD, {ByRef(&counter)}), S_OK);
    EXPECT_EQ(counter, 42);
    // In-out through a VARIANT reference holding text: read as a long, written back as the VARIANT's new value.
    ASSERT_EQ(c.Run(D(), 6, DISPATCH_METHOD, {ByRef(&counterText)}), S_OK);
    // The text "9" is read as 9, incremented to 10, and stored back with the VARIANT retyped to
    // VT_I4.
    EXPECT_EQ(counterText.vt, VT_I4);
    EXPECT_EQ(counterText.lVal, 10);
  }
  BSTR head = nullptr;
  double tailNumber = 0;
  {
    Call c;
    // The tail text "2.5" is converted into the caller's double reference.
    ASSERT_EQ(c.Run(D(), 5, DISPATCH_METHOD, {Text(_bstr_t(L"a/2.5")), ByRef(&head), ByRef(&tailNumber)}), S_OK);
    EXPECT_EQ(BstrToWstring(head), L"a");
    EXPECT_DOUBLE_EQ(tailNumber, 2.5);
  }
  SysFreeString(head);
  head = nullptr;
  {
    // "b" does not convert to a number: the call reports which argument, and writes nothing.
    Call c;
    EXPECT_EQ(c.Run(D(), 5, DISPATCH_METHOD, {Text(_bstr_t(L"a/b")), ByRef(&head), ByRef(&tailNumber)}),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(c.argErr, 0u);  // rgvarg index of the last argument
    // head stays null even though "a" alone would convert, so out values are written only after
    // every one of them converts.
    EXPECT_EQ(head, nullptr);
    EXPECT_DOUBLE_EQ(tailNumber, 2.5);
  }
}

TEST_F(DispatchTableTest, AnOutArgumentPassedByValueIsATypeMismatch) {
  _bstr_t text(L"x/y");
  Call c;
  // Out parameters need references. head, at rgvarg index 1, is reported rather than tail at index
  // 0.
  EXPECT_EQ(c.Run(D(), 5, DISPATCH_METHOD, {Text(text), Long(1), Long(2)}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(c.argErr, 1u);
}

// ---- properties -------------------------------------------------------------------------------

TEST_F(DispatchTableTest, PropertyPutTakesTheNamedValueAndGetReadsItBack) {
  _bstr_t name(L"Ada");
  Call c;
  // A put carries its value as the named argument DISPID_PROPERTYPUT, and no result is requested.
  ASSERT_EQ(c.Run(D(), 2, DISPATCH_PROPERTYPUT, {Text(name)}, {DISPID_PROPERTYPUT}, false), S_OK);
  ASSERT_EQ(c.Run(D(), 2, DISPATCH_PROPERTYGET, {}), S_OK);
  EXPECT_EQ(c.result.vt, VT_BSTR);
  EXPECT_EQ(BstrToWstring(c.result.bstrVal), L"Ada");
  // Callers often send the method and get flags together.
  ASSERT_EQ(c.Run(D(), 2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}), S_OK);
  EXPECT_EQ(BstrToWstring(c.result.bstrVal), L"Ada");
}

TEST_F(DispatchTableTest, IndexedPropertiesTakeTheirIndexPositionally) {
  _bstr_t value(L"uno");
  Call c;
  // Index 1 selects "one" from the three items.
  ASSERT_EQ(c.Run(D(), 3, DISPATCH_PROPERTYGET, {Long(1)}), S_OK);
  EXPECT_EQ(BstrToWstring(c.result.bstrVal), L"one");
  // The named value comes first in rgvarg, the index after it.
  std::vector<VARIANT> rg = {Text(value), Short(1)};
  DISPID putId = DISPID_PROPERTYPUT;
  // Built by hand to pass a VT_I2 index, which must be widened to LONG, and to pass null EXCEPINFO
  // and argErr pointers.
  DISPPARAMS p{rg.data(), &putId, 2, 1};
  ASSERT_EQ(D()->Invoke(3, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr), S_OK);
  // The index text "1" is converted to the LONG 1.
  ASSERT_EQ(c.Run(D(), 3, DISPATCH_PROPERTYGET, {Text(_bstr_t(L"1"))}), S_OK);
  EXPECT_EQ(BstrToWstring(c.result.bstrVal), L"uno");
  // The member's own failure comes back unchanged.
  EXPECT_EQ(c.Run(D(), 3, DISPATCH_PROPERTYGET, {Long(9)}), DISP_E_BADINDEX);
}

TEST_F(DispatchTableTest, PutAndPutRefAreDistinctMembers) {
  ComPtr<Account> other = CreateInstance<Account>();
  VARIANT obj;
  VariantInit(&obj);
  obj.vt = VT_DISPATCH;
  // obj holds no reference of its own; `other` keeps the second account alive for the whole test.
  obj.pdispVal = static_cast<IAccount*>(other.get());
  Call c;
  // Owner has only putref and get entries, so a plain put finds no member. Name, below, has only
  // put, so putref fails the same way.
  EXPECT_EQ(c.Run(D(), 4, DISPATCH_PROPERTYPUT, {obj}, {DISPID_PROPERTYPUT}, false), DISP_E_MEMBERNOTFOUND);
  ASSERT_EQ(c.Run(D(), 4, DISPATCH_PROPERTYPUTREF, {obj}, {DISPID_PROPERTYPUT}, false), S_OK);
  ASSERT_EQ(c.Run(D(), 4, DISPATCH_PROPERTYGET, {}), S_OK);
  EXPECT_EQ(c.result.vt, VT_DISPATCH);
  // get_Owner hands back the same object that was stored.
  EXPECT_EQ(c.result.pdispVal, obj.pdispVal);
  _bstr_t text(L"x");
  EXPECT_EQ(c.Run(D(), 2, DISPATCH_PROPERTYPUTREF, {Text(text)}, {DISPID_PROPERTYPUT}, false), DISP_E_MEMBERNOTFOUND);
  // The value of a putref cannot be the missing-argument marker.
  ASSERT_EQ(c.Run(D(), 4, DISPATCH_PROPERTYPUTREF, {Missing()}, {DISPID_PROPERTYPUT}, false), DISP_E_PARAMNOTOPTIONAL);
  // Drop the reference the first account holds on the second.
  VARIANT none;
  VariantInit(&none);
  none.vt = VT_DISPATCH;
  none.pdispVal = nullptr;
  ASSERT_EQ(c.Run(D(), 4, DISPATCH_PROPERTYPUTREF, {none}, {DISPID_PROPERTYPUT}, false), S_OK);
}

TEST_F(DispatchTableTest, APutWithoutTheNamedValueIsRefused) {
  _bstr_t name(L"Ada");
  Call c;
  // Without the DISPID_PROPERTYPUT name, one argument gives DISP_E_BADPARAMCOUNT, and no argument
  // at all gives DISP_E_PARAMNOTOPTIONAL. Either way name_ stays "initial".
  EXPECT_EQ(c.Run(D(), 2, DISPATCH_PROPERTYPUT, {Text(name)}, {}, false), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(c.Run(D(), 2, DISPATCH_PROPERTYPUT, {}, {}, false), DISP_E_PARAMNOTOPTIONAL);
  EXPECT_EQ(c.Run(D(), 2, DISPATCH_PROPERTYGET, {}), S_OK);
  EXPECT_EQ(BstrToWstring(c.result.bstrVal), L"initial");
}

// ---- members and counts -----------------------------------------------------------------------

TEST_F(DispatchTableTest, UnknownMembersAndWrongKinds) {
  _bstr_t text(L"x");
  struct Case {
    DISPID id;
    WORD flags;
  } cases[] = {
      {999, DISPATCH_METHOD},                      // no such id
      {2, DISPATCH_METHOD},                        // a property called as a method only
      {1, DISPATCH_PROPERTYGET},                   // a method read as a property
      {1, DISPATCH_PROPERTYPUT},                   // a method written
  };
  for (const Case& k : cases) {
    Call c;
    // The put case names its value, so it fails because the member kind is wrong rather than
    // because the named value is missing.
    EXPECT_EQ(c.Run(D(), k.id, k.flags, {Text(text)}, k.flags == DISPATCH_PROPERTYPUT ? std::vector<DISPID>{DISPID_PROPERTYPUT} : std::vector<DISPID>{}), DISP_E_MEMBERNOTFOUND)
        << k.id << " " << k.flags;
  }
  Call c;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Invoke, like GetIDsOfNames, refuses a non-null riid.
  EXPECT_EQ(D()->Invoke(2, IAccount::kIid, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &c.result, nullptr,
                        nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTableTest, WrongArgumentCounts) {
  _bstr_t a(L"a");
  Call c;
  // Login needs exactly one argument: zero or three are bad counts, and property Name's get takes
  // none.
  EXPECT_EQ(c.Run(D(), 1, DISPATCH_METHOD, {}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(c.Run(D(), 1, DISPATCH_METHOD, {Text(a), Long(1), Long(2)}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(c.Run(D(), 2, DISPATCH_PROPERTYGET, {Long(1)}), DISP_E_BADPARAMCOUNT);
  // The marker cannot fill the required appId; argErr 0 points at it.
  EXPECT_EQ(c.Run(D(), 1, DISPATCH_METHOD, {Missing()}), DISP_E_PARAMNOTOPTIONAL);
  EXPECT_EQ(c.argErr, 0u);
  EXPECT_EQ(account_->lastText, L"") << "nothing may be called";
}

TEST_F(DispatchTableTest, OptionalArgumentsTakeTheMarkerOrTheDefault) {
  _bstr_t what(L"bolt");
  _bstr_t opts(L"deep");
  _bstr_t four(L"4");
  struct Case {
    std::vector<VARIANT> args;
    const wchar_t* expected;
  } cases[] = {
      {{Text(what)}, L"bolt|10|missing"},
      {{Text(what), Long(3)}, L"bolt|3|missing"},
      {{Text(what), Missing(), Text(opts)}, L"bolt|10|deep"},
      {{Text(what), Text(four), Missing()}, L"bolt|4|missing"},
  };
  for (auto& k : cases) {
    Call c;
    // k.args is copied into Run, so each case's VARIANTs stay unchanged.
    ASSERT_EQ(c.Run(D(), 8, DISPATCH_METHOD, k.args), S_OK) << k.expected;
    EXPECT_EQ(BstrToWstring(c.result.bstrVal), k.expected);
  }
}

TEST_F(DispatchTableTest, NamedArgumentsReachTheirParameters) {
  _bstr_t what(L"nut");
  _bstr_t opts(L"wide");
  Call c;
  // Find(what, options:="wide"): positional first, the named one listed last.
  ASSERT_EQ(c.Run(D(), 8, DISPATCH_METHOD, {Text(what), Text(opts)}, {2}), S_OK);
  EXPECT_EQ(BstrToWstring(c.result.bstrVal), L"nut|10|wide");
  // All named, in any order.
  ASSERT_EQ(c.Run(D(), 8, DISPATCH_METHOD, {Long(5), Text(what)}, {0, 1}), S_OK);
  EXPECT_EQ(BstrToWstring(c.result.bstrVal), L"nut|5|missing");
  // The required one left out while naming another.
  EXPECT_EQ(c.Run(D(), 8, DISPATCH_METHOD, {Long(5)}, {1}), DISP_E_PARAMNOTOPTIONAL);
  // A parameter given twice, and an id beyond the parameters.
  EXPECT_EQ(c.Run(D(), 8, DISPATCH_METHOD, {Text(what), Text(what)}, {0}), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(c.argErr, 0u);
  EXPECT_EQ(c.Run(D(), 8, DISPATCH_METHOD, {Text(what), Long(1)}, {7}), DISP_E_PARAMNOTFOUND);
  // The result cannot be named.
  EXPECT_EQ(c.Run(D(), 8, DISPATCH_METHOD, {Text(what), Long(1)}, {3}), DISP_E_PARAMNOTFOUND);
}

// ---- coercion of arguments ---------------------------------------------------------------------

TEST_F(DispatchTableTest, ArgumentsAreCoercedToTheDeclaredTypes) {
  // wrapped is a VT_BYREF|VT_VARIANT pointing at text "7", which tests that the reference is
  // followed before conversion.
  VARIANT inner;
  VariantInit(&inner);
  inner.vt = VT_BSTR;
  _bstr_t seven(L"7");
  inner.bstrVal = seven.GetBSTR();
  VARIANT wrapped;
  VariantInit(&wrapped);
  wrapped.vt = VT_BYREF | VT_VARIANT;
  wrapped.pvarVal = &inner;
  LONG referenced = 31;
  VARIANT empty;
  VariantInit(&empty);
  VARIANT null;
  VariantInit(&null);
  null.vt = VT_NULL;
  _bstr_t trueText(L"True"), five(L"5"), abc(L"abc");

  struct Case {
    const char* what;
    DISPID member;  // 9 long, 10 bool, 11 text, 12 real
    VARIANT arg;
    HRESULT hr;
    LONG asLong;
    const wchar_t* asText;
  } cases[] = {
      {"I2 -1 for a VARIANT_BOOL", 10, Short(-1), S_OK, VARIANT_TRUE, nullptr},
      {"I4 5 for a VARIANT_BOOL", 10, Long(5), S_OK, VARIANT_TRUE, nullptr},
      {"I2 0 for a VARIANT_BOOL", 10, Short(0), S_OK, VARIANT_FALSE, nullptr},
      {"text True for a VARIANT_BOOL", 10, Text(trueText), S_OK, VARIANT_TRUE, nullptr},
      {"text 5 for a long", 9, Text(five), S_OK, 5, nullptr},
      {"reference to a VARIANT holding text", 9, wrapped, S_OK, 7, nullptr},
      {"reference to a long", 9, ByRef(&referenced), S_OK, 31, nullptr},
      {"real rounds half to even", 9, Real(2.5), S_OK, 2, nullptr},
      {"empty for a long", 9, empty, S_OK, 0, nullptr},
      {"text abc for a long", 9, Text(abc), DISP_E_TYPEMISMATCH, 0, nullptr},
      {"null for a long", 9, null, DISP_E_TYPEMISMATCH, 0, nullptr},
      {"too large for a long", 9, Real(1e20), DISP_E_OVERFLOW, 0, nullptr},
      {"long for a text", 11, Long(123), S_OK, 0, L"123"},
      {"bool for a text", 11, [] { VARIANT b; VariantInit(&b); b.vt = VT_BOOL; b.boolVal = VARIANT_TRUE; return b; }(),
       S_OK, 0, L"-1"},
  };
  for (Case& k : cases) {
    // Reset so a failure case can prove the member was not called.
    account_->lastVt = VT_EMPTY;
    Call c;
    HRESULT hr = c.Run(D(), k.member, DISPATCH_METHOD, {k.arg});
    EXPECT_EQ(hr, k.hr) << k.what;
    if (FAILED(k.hr)) {
      // The single argument is rgvarg[0], so any failure must point at index 0.
      EXPECT_EQ(c.argErr, 0u) << k.what;
      EXPECT_EQ(account_->lastVt, VT_EMPTY) << k.what << ": the member must not run";
      continue;
    }
    if (k.asText) {
      EXPECT_EQ(account_->lastText, k.asText) << k.what;
    } else {
      EXPECT_EQ(account_->lastLong, k.asLong) << k.what;
    }
  }
}

TEST_F(DispatchTableTest, VariantParametersReceiveTheValueBehindReferences) {
  LONG n = 12;
  VARIANT holder = Long(99);
  Call c;
  // A LONG reference reaches the VARIANT parameter as a plain VT_I4 of 12, not as the reference. A
  // VARIANT reference yields the 99 inside it.
  ASSERT_EQ(c.Run(D(), 7, DISPATCH_METHOD, {ByRef(&n)}), S_OK);
  EXPECT_EQ(c.result.vt, VT_I4);
  EXPECT_EQ(c.result.lVal, 12);
  ASSERT_EQ(c.Run(D(), 7, DISPATCH_METHOD, {ByRef(&holder)}), S_OK);
  EXPECT_EQ(c.result.vt, VT_I4);
  EXPECT_EQ(c.result.lVal, 99);
}

// ---- errors -----------------------------------------------------------------------------------

TEST_F(DispatchTableTest, AFailureWithErrorInfoBecomesAnException) {
  _bstr_t why(L"Not logged in");
  Call c;
  // The error object from Fail is turned into EXCEPINFO, with the member's code in scode and its
  // description and source copied.
  ASSERT_EQ(c.Run(D(), 13, DISPATCH_METHOD, {Text(why)}), DISP_E_EXCEPTION);
  EXPECT_EQ(c.info.scode, E_ACCESSDENIED);
  EXPECT_EQ(BstrToWstring(c.info.bstrDescription), L"Not logged in");
  EXPECT_EQ(BstrToWstring(c.info.bstrSource), L"Account");
}

TEST_F(DispatchTableTest, WithoutExcepInfoTheMembersCodeAndErrorObjectReachTheCaller) {
  _bstr_t why(L"Denied");
  std::vector<VARIANT> rg = {Text(why)};
  DISPPARAMS p{rg.data(), nullptr, 1, 0};
  // With no EXCEPINFO to fill, Invoke returns the member's own code and leaves the error object
  // for GetErrorInfo, which TakeErrorDescription reads.
  EXPECT_EQ(D()->Invoke(13, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr),
            E_ACCESSDENIED);
  EXPECT_EQ(TakeErrorDescription(), L"Denied");
}

TEST_F(DispatchTableTest, AFailureWithoutErrorInfoKeepsItsCode) {
  // A stale error object of an earlier call must not be reported for this one.
  FailWithError(E_FAIL, L"stale");
  Call c;
  EXPECT_EQ(c.Run(D(), 14, DISPATCH_METHOD, {}), E_ACCESSDENIED);
  EXPECT_EQ(c.info.bstrDescription, nullptr);
}

TEST_F(DispatchTableTest, AnExceptionInAMemberDoesNotEscape) {
  Call c;
  // Because Throw raised a C++ exception, EXCEPINFO gets scode E_FAIL and the what() text.
  ASSERT_EQ(c.Run(D(), 15, DISPATCH_METHOD, {}), DISP_E_EXCEPTION);
  EXPECT_EQ(c.info.scode, E_FAIL);
  EXPECT_EQ(BstrToWstring(c.info.bstrDescription), L"disk on fire");
}

TEST_F(DispatchTableTest, ObjectsAnswerErrorInfoSupportForTheirInterface) {
  ComPtr<ISupportErrorInfo> support = account_.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IAccount::kIid), S_OK);
  // Error info support is claimed only for IAccount: IDispatch gets S_FALSE.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IDispatch::kIid), S_FALSE);
}

// ---- enumeration ------------------------------------------------------------------------------

TEST_F(DispatchTableTest, NewEnumHandsOutAnEnumeratorOfTheItems) {
  Call c;
  // _NewEnum is a property get, and it is found with the combined flags callers send.
  ASSERT_EQ(c.Run(D(), DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}), S_OK);
  ASSERT_EQ(c.result.vt, VT_UNKNOWN);
  ComPtr<IEnumVARIANT> e;
  ASSERT_EQ(c.result.punkVal->QueryInterface(IEnumVARIANT::kIid, reinterpret_cast<void**>(e.put())), S_OK);
  // The enumerator holds its own reference, so the VT_UNKNOWN result can be cleared right away.
  VariantClear(&c.result);
  VARIANT items[4];
  for (VARIANT& v : items) VariantInit(&v);
  ULONG fetched = 0;
  // Four are asked for and three exist, so Next returns S_FALSE with fetched 3.
  EXPECT_EQ(e->Next(4, items, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 3u);
  EXPECT_EQ(BstrToWstring(items[2].bstrVal), L"two");
  // The unfilled fourth VARIANT is still VT_EMPTY, so clearing all four is harmless.
  for (VARIANT& v : items) VariantClear(&v);
}

// ---- late binding from the client side ---------------------------------------------------------

TEST_F(DispatchTableTest, ClientCallsByNameWithArgumentsInNaturalOrder) {
  _variant_t result;
  // The lowercase name resolves, and natural-order arguments give what "gear" and limit 4, with
  // options missing.
  ASSERT_EQ(DispatchInvoke(D(), L"find", DISPATCH_METHOD, {_variant_t(L"gear"), _variant_t(4)}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(BstrToWstring(result.bstrVal), L"gear|4|missing");

  BSTR head = nullptr, tail = nullptr;
  _bstr_t pq(L"p/q");
  VARIANT args[] = {Text(pq), ByRef(&head), ByRef(&tail)};
  ASSERT_EQ(DispatchInvoke(D(), L"Split", DISPATCH_METHOD, std::span<const VARIANT>(args), nullptr), S_OK);
  EXPECT_EQ(BstrToWstring(head), L"p");
  EXPECT_EQ(BstrToWstring(tail), L"q");
  SysFreeString(head);
  SysFreeString(tail);
}

TEST_F(DispatchTableTest, ClientPutsPropertiesThroughTheNamedValue) {
  ASSERT_EQ(DispatchInvoke(D(), L"Name", DISPATCH_PROPERTYPUT, {_variant_t(L"Grace")}, nullptr), S_OK);
  // Arguments are the index then the value: "deux" lands at index 2.
  ASSERT_EQ(DispatchInvoke(D(), L"Item", DISPATCH_PROPERTYPUT, {_variant_t(2), _variant_t(L"deux")}, nullptr), S_OK);
  _variant_t name, item;
  ASSERT_EQ(DispatchInvoke(D(), 2, DISPATCH_PROPERTYGET, {}, &name), S_OK);
  ASSERT_EQ(DispatchInvoke(D(), 3, DISPATCH_PROPERTYGET, {_variant_t(2)}, &item), S_OK);
  EXPECT_EQ(BstrToWstring(name.bstrVal), L"Grace");
  EXPECT_EQ(BstrToWstring(item.bstrVal), L"deux");
  // With no value at all, the client call reports DISP_E_BADPARAMCOUNT, where a raw Invoke without
  // arguments gives DISP_E_PARAMNOTOPTIONAL.
  EXPECT_EQ(DispatchInvoke(D(), L"Name", DISPATCH_PROPERTYPUT, {}, nullptr), DISP_E_BADPARAMCOUNT);
}

TEST_F(DispatchTableTest, ClientFailuresCarryTheCodeAndDescription) {
  DispatchFailure failure;
  _variant_t result;
  // The return value is the member's code from EXCEPINFO. failure.invokeResult keeps Invoke's
  // DISP_E_EXCEPTION.
  EXPECT_EQ(DispatchInvoke(D(), L"Fail", DISPATCH_METHOD, {_variant_t(L"Session expired")}, &result, &failure),
            E_ACCESSDENIED);
  EXPECT_EQ(failure.invokeResult, DISP_E_EXCEPTION);
  EXPECT_EQ(failure.description, L"Session expired");
  EXPECT_EQ(failure.source, L"Account");

  EXPECT_EQ(DispatchInvoke(D(), L"Nope", DISPATCH_METHOD, {}, &result, &failure), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(failure.invokeResult, DISP_E_UNKNOWNNAME);

  // The argument index is counted from the first argument.
  EXPECT_EQ(DispatchInvoke(D(), L"Find", DISPATCH_METHOD, {_variant_t(L"x"), _variant_t(L"many")}, &result, &failure),
            DISP_E_TYPEMISMATCH);
  // "many" fails as limit, the second argument, so the index is 1 where the rgvarg index would be
  // 0.
  EXPECT_EQ(failure.argError, 1u);
  // A null dispatch pointer is refused with E_POINTER.
  EXPECT_EQ(DispatchInvoke(nullptr, 1, DISPATCH_METHOD, {}, &result), E_POINTER);
}

// ---- extended interfaces ----------------------------------------------------------------------

struct ICounter : IDispatch {
  static constexpr IID kIid = MakeGuid("{6C1E2A10-0000-4000-8000-00000000A002}");
  virtual HRESULT get_Count(LONG* count) = 0;
};
// BaseInterface names the interface this one extends.
struct ICounter2 : ICounter {
  static constexpr IID kIid = MakeGuid("{6C1E2A10-0000-4000-8000-00000000A003}");
  using BaseInterface = ICounter;
  virtual HRESULT Add(LONG n, LONG* total) = 0;
};
// &ICounter2::get_Count names a member inherited from ICounter, so base members are listed in the
// derived interface's table.
constexpr DispMember kCounter2Members[] = {
    DispPropGet<&ICounter2::get_Count>(L"Count", 1),  // bound to the base interface's member
    DispMethod<&ICounter2::Add>(L"Add", 2),
};
constexpr DispatchTable kCounter2Table(ICounter2::kIid, kCounter2Members);
const DispatchTable& DispatchTableFor(ICounter2*) { return kCounter2Table; }

class Counter : public ComObject<DispatchImpl<ICounter2>> {
 public:
  HRESULT get_Count(LONG* count) override {
    *count = count_;
    return S_OK;
  }
  HRESULT Add(LONG n, LONG* total) override {
    *total = count_ += n;
    return S_OK;
  }

 private:
  LONG count_ = 0;
};

TEST(ExtendedInterface, MembersOfTheBaseInterfaceAreDispatchedToo) {
  ComPtr<Counter> counter = CreateInstance<Counter>();
  ComPtr<IDispatch> disp = counter.As<IDispatch>();
  // The object also answers QueryInterface for the base interface.
  ComPtr<ICounter> base = counter.As<ICounter>();
  ASSERT_TRUE(disp && base);
  _variant_t total, count;
  ASSERT_EQ(DispatchInvoke(disp.get(), L"Add", DISPATCH_METHOD, {_variant_t(5)}, &total), S_OK);
  ASSERT_EQ(DispatchInvoke(disp.get(), L"Count", DISPATCH_PROPERTYGET, {}, &count), S_OK);
  EXPECT_EQ(total.vt, VT_I4);
  EXPECT_EQ(total.lVal, 5);
  EXPECT_EQ(count.lVal, 5);
}

// ---- the table as data ------------------------------------------------------------------------

TEST(DispatchTableDeclaration, DeducesKindsTypesAndDirections) {
  const DispMember* login = kAccountTable.Find(1, DispKind::Method);
  ASSERT_NE(login, nullptr);
  // Login counts one argument although it has two parameters, because ok becomes the result typed
  // VT_BOOL.
  EXPECT_EQ(login->ArgumentCount(), 1);
  EXPECT_EQ(login->params[0].vt, VT_BSTR);
  EXPECT_TRUE(login->params[0].IsIn());
  EXPECT_EQ(login->ResultType(), VT_BOOL);
  EXPECT_STREQ(login->params[1].name, L"ok");

  const DispMember* split = kAccountTable.Find(5, DispKind::Method);
  ASSERT_NE(split, nullptr);
  // With NoRetval, Split has no result type, and both trailing pointers stay out parameters.
  EXPECT_EQ(split->ResultType(), VT_EMPTY);
  EXPECT_TRUE(split->params[1].IsOut() && split->params[2].IsOut());
  EXPECT_FALSE(split->params[2].IsRetval());

  const DispMember* inc = kAccountTable.Find(6, DispKind::Method);
  EXPECT_TRUE(inc->params[0].IsIn() && inc->params[0].IsOut());

  const DispMember* find = kAccountTable.Find(8, DispKind::Method);
  // Only what is required: limit has an integer default and options is optional.
  EXPECT_EQ(find->RequiredArgumentCount(), 1);
  EXPECT_EQ(find->params[1].def.kind, DispDefault::Integer);

  const DispMember* put = kAccountTable.FindForInvoke(3, DISPATCH_PROPERTYPUT);
  ASSERT_NE(put, nullptr);
  EXPECT_EQ(put->kind, DispKind::PropertyPut);
  // For the indexed put, the value follows the index at parameter 1.
  EXPECT_EQ(put->PutValueIndex(), 1);

  EXPECT_EQ(kAccountTable.IdOfName(L"owner"), 4);
  EXPECT_EQ(kAccountTable.FindAny(DISPID_NEWENUM)->kind, DispKind::PropertyGet);
  // Validate returns a message. It is empty for this table and non-empty for each clashing table
  // in the next test.
  EXPECT_EQ(kAccountTable.Validate(), L"");
}

TEST(DispatchTableDeclaration, ValidationFindsClashes) {
  // Two methods with the same name and the same id.
  static constexpr DispMember twice[] = {
      DispMethod<&IAccount::TakeLong>(L"Take", 1),
      DispMethod<&IAccount::TakeText>(L"Take", 1),
  };
  // One name, differing only by case, under two ids.
  static constexpr DispMember twoIds[] = {
      DispPropGet<&IAccount::get_Name>(L"Name", 1),
      DispPropPut<&IAccount::put_Name>(L"NAME", 2),
  };
  // One id under two names.
  static constexpr DispMember twoNames[] = {
      DispPropGet<&IAccount::get_Name>(L"Name", 1),
      DispPropPut<&IAccount::put_Name>(L"Title", 1),
  };
  EXPECT_NE(DispatchTable(IAccount::kIid, twice).Validate(), L"");
  EXPECT_NE(DispatchTable(IAccount::kIid, twoIds).Validate(), L"");
  EXPECT_NE(DispatchTable(IAccount::kIid, twoNames).Validate(), L"");
}

}  // namespace dispatch_test
}  // namespace

// FailWithError from a raised _com_error keeps a non-empty description from its error object, uses
// the fallback for a missing or empty one, and turns a success code such as S_FALSE into E_FAIL.
// It always reports the given source and IID.
TEST(FailWithErrorFromRaised, KeepsTheDescriptionOrFallsBackAndAlwaysFails) {
  struct Case {
    HRESULT raised;
    const wchar_t* description;  // null: the raised error carries no error object
    HRESULT expected;
    const wchar_t* expectedText;
  } cases[] = {
      {E_ACCESSDENIED, L"Denied", E_ACCESSDENIED, L"Denied"},
      {E_ACCESSDENIED, nullptr, E_ACCESSDENIED, L"fallback"},
      {E_FAIL, L"", E_FAIL, L"fallback"},
      {S_FALSE, nullptr, E_FAIL, L"fallback"},
  };
  for (const Case& c : cases) {
    ComPtr<IErrorInfo> info;
    if (c.description) {
      // Puts an error object on the thread, which GetErrorInfo then takes for the raised error to
      // carry.
      FailWithError(E_FAIL, c.description, L"Raiser");
      ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    }
    // The final true makes _com_error add its own reference to info.
    _com_error raised(c.raised, info.get(), true);
    EXPECT_EQ(FailWithError(raised, L"fallback", L"Member", IDispatch::kIid), c.expected) << c.description;
    ComPtr<IErrorInfo> reported;
    ASSERT_EQ(GetErrorInfo(0, reported.put()), S_OK);
    EXCEPINFO excep{};
    // Copies the reported error object's fields into EXCEPINFO so the strings can be compared.
    FillExcepInfo(&excep, reported.get(), c.expected);
    EXPECT_EQ(BstrToWstring(excep.bstrDescription), c.expectedText);
    EXPECT_EQ(BstrToWstring(excep.bstrSource), L"Member") << "the member's source, not the raised error's";
    ClearExcepInfo(&excep);
    GUID iid{};
    // The IID comes from the FailWithError call, not from the raised error.
    ASSERT_EQ(reported->GetGUID(&iid), S_OK);
    EXPECT_TRUE(iid == IDispatch::kIid);
  }
}
