// _variant_t, _com_error, the thread's error object and VariantDebugText.
#include <gtest/gtest.h>

#include <thread>

#include "OleAuto.h"
#include "Platform/OleAuto/testsupport/TestObjects.h"

namespace {
namespace ole_auto_wrappers_test {

TEST(VariantWrapper, ConstructorsPickTheirTypes) {
  // The count must return to its start value, proving that every temporary text was freed.
  const long before = SysAllocatedCount();
  {
    EXPECT_EQ(_variant_t().vt, VT_EMPTY);
    EXPECT_EQ(_variant_t(static_cast<short>(3)).vt, VT_I2);
    _variant_t flag(static_cast<short>(1), VT_BOOL);
    EXPECT_EQ(flag.vt, VT_BOOL);
    EXPECT_EQ(flag.boolVal, VARIANT_TRUE);
    EXPECT_EQ(_variant_t(5).vt, VT_I4);
    EXPECT_EQ(_variant_t(5L).vt, VT_I4);
    EXPECT_EQ(_variant_t(1L << 40).vt, VT_I8);  // kept whole
    EXPECT_EQ(_variant_t(1L << 40).llVal, 1L << 40);
    EXPECT_EQ(_variant_t(5LL).vt, VT_I8);
    EXPECT_EQ(_variant_t(5u).vt, VT_UINT);
    // size_t takes the unsigned long constructor: 5 gives VT_UI4, and 1 << 33 gives VT_UI8.
    EXPECT_EQ(_variant_t(std::size_t{5}).vt, VT_UI4);
    EXPECT_EQ(_variant_t(std::size_t{1} << 33).ullVal, std::size_t{1} << 33);
    EXPECT_EQ(_variant_t(1.5f).vt, VT_R4);
    EXPECT_EQ(_variant_t(1.5).vt, VT_R8);
    EXPECT_EQ(_variant_t(1.5, VT_DATE).vt, VT_DATE);
    EXPECT_EQ(_variant_t(true).boolVal, VARIANT_TRUE);
    EXPECT_EQ(_variant_t(false).boolVal, VARIANT_FALSE);
    EXPECT_EQ(_variant_t(static_cast<BYTE>(7)).vt, VT_UI1);
    EXPECT_EQ(_variant_t(static_cast<long>(E_FAIL), VT_ERROR).scode, E_FAIL);
    // VT_BSTR is not offered by the double constructor, so it throws E_INVALIDARG.
    EXPECT_THROW(_variant_t(1.0, VT_BSTR), _com_error);
    _variant_t nullText(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(nullText.vt, VT_BSTR);
    EXPECT_EQ(nullText.bstrVal, nullptr);
    _variant_t fromNullBstr{_bstr_t()};
    EXPECT_EQ(fromNullBstr.vt, VT_BSTR);
    EXPECT_EQ(fromNullBstr.bstrVal, nullptr);
    _variant_t empty(L"");
    ASSERT_NE(empty.bstrVal, nullptr);
    EXPECT_FALSE(nullText == empty);  // a null text is not an empty one
    // The char constructor reads UTF-8, so both constructions hold equal text.
    EXPECT_TRUE(_variant_t("gr\xC3\xBC\xC3\x9F") == _variant_t(L"gr\u00FC\u00DF"));
    EXPECT_EQ(_variant_t(std::wstring(L"w")).vt, VT_BSTR);
  }
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(VariantWrapper, CopiesMovesAndAttachments) {
  const long before = SysAllocatedCount();
  FakeObject obj;
  {
    _variant_t a(L"text");
    _variant_t b(a);
    EXPECT_NE(a.bstrVal, b.bstrVal);
    EXPECT_TRUE(a == b);
    _variant_t c(std::move(b));
    // A moved-from wrapper is left VT_EMPTY, so its destructor frees nothing.
    EXPECT_EQ(b.vt, VT_EMPTY);
    EXPECT_TRUE(c == a);
    c = 4;
    EXPECT_EQ(c.vt, VT_I4);
    c = L"again";
    // Detach and Attach hand the same BSTR along, and each giver is emptied.
    VARIANT raw = c.Detach();
    EXPECT_EQ(c.vt, VT_EMPTY);
    _variant_t owner;
    owner.Attach(raw);
    EXPECT_EQ(raw.vt, VT_EMPTY);
    EXPECT_EQ(_bstr_t(owner).str(), L"again");
    // GetAddress frees the held text before handing out the slot.
    VARIANT* slot = owner.GetAddress();
    EXPECT_EQ(slot->vt, VT_EMPTY);

    // refs starts at 1. d adds one (2), the copy e adds one (3), and the conversion to IDispatch*
    // adds one (4). Release brings it to 3 and Clear to 2.
    _variant_t d(static_cast<IDispatch*>(&obj));
    EXPECT_EQ(obj.refs, 2u);
    _variant_t e = d;
    EXPECT_EQ(obj.refs, 3u);
    IDispatch* p = d;
    EXPECT_EQ(p, &obj);
    EXPECT_EQ(obj.refs, 4u);
    p->Release();
    e.Clear();
    EXPECT_EQ(obj.refs, 2u);

    _variant_t when(38138.0, VT_DATE);
    when = 2.0;  // a date stays a date
    EXPECT_EQ(when.vt, VT_DATE);

    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 1);
    _variant_t arr(psa, VT_BSTR, true);  // a copy
    // The copy is separate, so destroying psa leaves arr intact.
    EXPECT_NE(arr.parray, psa);
    SafeArrayDestroy(psa);
    _variant_t arr2(arr);
    EXPECT_TRUE(arr2 == arr);
    // The array's elements are VT_BSTR, which differs from the VT_I4 asked for.
    EXPECT_THROW(_variant_t(arr.parray, VT_I4, true), _com_error);
  }
  // Once the block ends, d's destructor has returned refs to 1.
  EXPECT_EQ(obj.refs, 1u);
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(VariantWrapper, ConversionsCoerceAndThrowOnFailure) {
  const long before = SysAllocatedCount();
  {
    _variant_t text(L"42");
    EXPECT_EQ(static_cast<int>(text), 42);
    EXPECT_EQ(static_cast<long>(_variant_t(L"5000000000")), 5000000000L);
    EXPECT_EQ(static_cast<short>(text), 42);
    EXPECT_EQ(static_cast<double>(text), 42.0);
    EXPECT_EQ(static_cast<BYTE>(text), 42);
    EXPECT_TRUE(static_cast<bool>(_variant_t(L"True")));
    EXPECT_FALSE(static_cast<bool>(_variant_t(0)));
    // CY stores the value times 10000: 1.5 becomes 15000.
    EXPECT_EQ(static_cast<CY>(_variant_t(1.5)).int64, 15000);
    EXPECT_EQ(_bstr_t(_variant_t(2.5)).str(), L"2.5");
    // VARIANT_TRUE is -1, and its text form is "-1".
    EXPECT_EQ(static_cast<_bstr_t>(_variant_t(true)).str(), L"-1");
    try {
      static_cast<void>(static_cast<int>(_variant_t(L"abc")));
      FAIL() << "no exception";
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
    }
    try {
      static_cast<void>(static_cast<BYTE>(_variant_t(300)));
      FAIL() << "no exception";
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), DISP_E_OVERFLOW);
    }
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    EXPECT_THROW(_bstr_t(_variant_t(null)), _com_error);
    _variant_t v(L"7");
    v.ChangeType(VT_I2);
    EXPECT_EQ(v.vt, VT_I2);
    EXPECT_THROW(v.ChangeType(VT_DISPATCH), _com_error);
    EXPECT_EQ(v.vt, VT_I2);
  }
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(ComError, MessagesForKnownUnknownAndDispatchCodes) {
  EXPECT_EQ(_com_error(E_FAIL).ErrorMessage(), L"Unspecified error");
  EXPECT_EQ(_com_error(E_INVALIDARG).ErrorMessage(), L"The parameter is incorrect.");
  EXPECT_EQ(_com_error(DISP_E_TYPEMISMATCH).ErrorMessage(), L"Type mismatch.");
  // 0x80040408 minus 0x80040200 is 0x208, that is 520. 0x80040200 itself has WCode 0, so it falls
  // back to the hex text.
  EXPECT_EQ(_com_error(static_cast<HRESULT>(0x80040408u)).ErrorMessage(), L"IDispatch error #520");
  EXPECT_EQ(_com_error(static_cast<HRESULT>(0x80040200u)).ErrorMessage(), L"Unknown error 0x80040200");
  EXPECT_EQ(_com_error(static_cast<HRESULT>(0x8123ABCDu)).ErrorMessage(), L"Unknown error 0x8123ABCD");
  EXPECT_EQ(_com_error(static_cast<HRESULT>(0x80040408u)).WCode(), 0x208);
  EXPECT_EQ(_com_error(E_FAIL).WCode(), 0);
  _com_error plain(E_FAIL);
  EXPECT_EQ(plain.ErrorInfo(), nullptr);
  EXPECT_EQ(plain.Description().GetBSTR(), nullptr);
  EXPECT_EQ(plain.GUID_(), GUID_NULL);
}

TEST(ErrorInfo, SetOnceTakenOnce) {
  const long before = SysAllocatedCount();
  {
    // A non-null sentinel shows that GetErrorInfo writes null when it returns S_FALSE.
    IErrorInfo* none = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
    EXPECT_EQ(none, nullptr);

    constexpr IID iid = MakeGuid("{12345678-1234-1234-1234-123456789ABC}");
    EXPECT_EQ(ReportComError(E_ACCESSDENIED, L"No rights on the item", L"Example.Items", iid), E_ACCESSDENIED);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    ASSERT_NE(info, nullptr);
    BSTR desc = nullptr, source = nullptr;
    info->GetDescription(&desc);
    info->GetSource(&source);
    EXPECT_EQ(BstrToWstring(desc), L"No rights on the item");
    EXPECT_EQ(BstrToWstring(source), L"Example.Items");
    SysFreeString(desc);
    SysFreeString(source);
    GUID g{};
    info->GetGUID(&g);
    EXPECT_EQ(g, iid);
    // Taking the object empties the thread's slot.
    EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);  // handed out once

    // A new error replaces the old; null clears.
    SetErrorInfo(0, info);
    ReportComError(E_FAIL, L"second");
    IErrorInfo* second = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &second), S_OK);
    BSTR d2 = nullptr;
    second->GetDescription(&d2);
    EXPECT_EQ(BstrToWstring(d2), L"second");
    SysFreeString(d2);
    second->Release();
    SetErrorInfo(0, info);
    SetErrorInfo(0, nullptr);
    // Passing null clears the slot.
    EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);

    // Each thread has its own.
    SetErrorInfo(0, info);
    HRESULT other = S_OK;
    std::thread([&] {
      IErrorInfo* p = nullptr;
      other = GetErrorInfo(0, &p);
      ReportComError(E_FAIL, L"left behind by a thread");  // released when the thread ends
    }).join();
    EXPECT_EQ(other, S_FALSE);
    IErrorInfo* mine = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &mine), S_OK);
    EXPECT_EQ(mine, info);
    // Two references are released: the one from GetErrorInfo here and the one taken earlier into
    // info.
    mine->Release();
    info->Release();
  }
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(ErrorInfo, CreatedObjectAnswersBothInterfaces) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  IErrorInfo* info = nullptr;
  // QueryInterface works in both directions and returns the same ICreateErrorInfo pointer.
  ASSERT_EQ(create->QueryInterface(&info), S_OK);
  ICreateErrorInfo* again = nullptr;
  ASSERT_EQ(info->QueryInterface(&again), S_OK);
  EXPECT_EQ(again, create);
  IDispatch* notThere = nullptr;
  EXPECT_EQ(info->QueryInterface(&notThere), E_NOINTERFACE);
  create->SetHelpContext(17);
  DWORD ctx = 0;
  info->GetHelpContext(&ctx);
  EXPECT_EQ(ctx, 17u);
  BSTR desc = reinterpret_cast<BSTR>(1);
  info->GetDescription(&desc);
  EXPECT_EQ(desc, nullptr);  // never set
  again->Release();
  info->Release();
  // After the other two references are gone, this last Release reaches zero.
  EXPECT_EQ(create->Release(), 0u);
}

TEST(ComError, IssueErrorExTakesTheThreadsErrorOnlyWhenSupported) {
  FakeObject obj;
  ReportComError(E_INVALIDARG, L"Bad name");
  try {
    _com_issue_errorex(E_INVALIDARG, static_cast<IDispatch*>(&obj), IDispatch::kIid);
    FAIL() << "no exception";
  } catch (const _com_error& e) {
    // Without ISupportErrorInfo no object is taken, and the thread's object stays, as the next
    // GetErrorInfo shows.
    EXPECT_EQ(e.ErrorInfo(), nullptr);  // the object does not support error info
  }
  IErrorInfo* left = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &left), S_OK);  // still there
  // The object is put back, then this test's own reference is dropped.
  SetErrorInfo(0, left);
  left->Release();

  obj.supportsErrorInfo = true;
  try {
    _com_issue_errorex(E_INVALIDARG, static_cast<IDispatch*>(&obj), IDispatch::kIid);
    FAIL() << "no exception";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_INVALIDARG);
    EXPECT_EQ(e.Description().str(), L"Bad name");
    _com_error copy = e;
    EXPECT_EQ(copy.Description().str(), L"Bad name");
    EXPECT_EQ(e.ErrorMessage(), L"The parameter is incorrect.");
  }
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);  // taken
  // The ISupportErrorInfo reference was released, so refs is back to 1.
  EXPECT_EQ(obj.refs, 1u);
  EXPECT_THROW(_com_issue_error(E_FAIL), _com_error);
}

TEST(DebugText, ShowsTheTextOrTheType) {
  EXPECT_EQ(VariantDebugText(_variant_t(3)), L"3");
  EXPECT_EQ(VariantDebugText(_variant_t(L"abc")), L"abc");
  EXPECT_EQ(VariantDebugText(_variant_t()), L"");
  VARIANT null;
  VariantInit(&null);
  null.vt = VT_NULL;
  EXPECT_EQ(VariantDebugText(null), L"<vt 1>");
  FakeObject obj;
  // VT_DISPATCH is 9. The object is never invoked, because the text conversion does not ask it for
  // a value.
  EXPECT_EQ(VariantDebugText(_variant_t(static_cast<IDispatch*>(&obj))), L"<vt 9>");
  EXPECT_EQ(obj.invokes, 0);
  // With fCopy false, arr adopts the new array and destroys it. VT_ARRAY | VT_I4 shows as 8195.
  _variant_t arr(SafeArrayCreateVector(VT_I4, 0, 1), VT_I4, false);
  EXPECT_EQ(VariantDebugText(arr), L"<vt 8195>");
}

}  // namespace ole_auto_wrappers_test
}  // namespace
