// VARIANT life cycle: clear, deep copy, references.
#include <gtest/gtest.h>

#include "OleAuto.h"
#include "Platform/OleAuto/testsupport/TestObjects.h"

namespace {

// The count taken first must match at the end, so every BSTR the test allocates, including the
// by-reference one, is freed exactly once.
TEST(VariantLifeCycle, ClearFreesWhatTheValueOwns) {
  const long before = SysAllocatedCount();
  FakeObject obj;
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(L"x");
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  // This AddRef stands for the reference the variant owns: refs goes from 1 to 2, and VariantClear
  // must bring it back to 1.
  obj.AddRef();
  v.vt = VT_DISPATCH;
  v.pdispVal = &obj;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(obj.refs, 1u);
  v.vt = 0x7F;  // no such type
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  v.vt = VT_BSTR | VT_BYREF;  // a reference owns nothing
  // Clearing the reference only resets v; target stays allocated and readable, so the test frees
  // it itself.
  BSTR target = SysAllocString(L"kept");
  v.pbstrVal = &target;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(BstrToWstring(target), L"kept");
  SysFreeString(target);
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(VariantCopy, IsDeepForTextsAndArraysAndCountsObjects) {
  const long before = SysAllocatedCount();
  FakeObject obj;
  VARIANT src, dst;
  VariantInit(&src);
  VariantInit(&dst);
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocString(L"text");
  // A deep copy yields a distinct BSTR with equal text, so src can be cleared while dst keeps its
  // own.
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_NE(dst.bstrVal, src.bstrVal);
  EXPECT_EQ(BstrToWstring(dst.bstrVal), L"text");
  VariantClear(&src);

  src.vt = VT_BSTR;
  src.bstrVal = nullptr;  // a null text copies as null
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);  // dst's old text is freed
  EXPECT_EQ(dst.vt, VT_BSTR);
  EXPECT_EQ(dst.bstrVal, nullptr);

  src.vt = VT_ARRAY | VT_I4;
  // The source is a one-dimensional vector of two VT_I4 elements from index 0. Copying it over
  // dst's null text must produce a separate array of the same shape.
  src.parray = SafeArrayCreateVector(VT_I4, 0, 2);
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_NE(dst.parray, src.parray);
  EXPECT_EQ(SafeArrayGetDim(dst.parray), 1u);
  VariantClear(&src);

  // src takes a reference (1 to 2) and the copy adds one more (3). Clearing both variants must
  // return refs to 1.
  src.vt = VT_UNKNOWN;
  src.punkVal = static_cast<IDispatch*>(&obj);
  obj.AddRef();
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(obj.refs, 3u);
  VariantClear(&dst);
  VariantClear(&src);
  EXPECT_EQ(obj.refs, 1u);

  src.vt = 0x7F;
  // dst was cleared just before, so the failed copy leaves nothing to leak.
  EXPECT_EQ(VariantCopy(&dst, &src), DISP_E_BADVARTYPE);
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(VariantCopy, ReferencesAreCopiedAsReferencesUnlessIndirect) {
  const long before = SysAllocatedCount();
  LONG n = 7;
  BSTR text = SysAllocString(L"by ref");
  VARIANT inner;
  VariantInit(&inner);
  inner.vt = VT_R8;
  inner.dblVal = 2.5;

  VARIANT ref, out;
  VariantInit(&ref);
  VariantInit(&out);
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &n;
  // VariantCopy keeps VT_BYREF and the very pointer. VariantCopyInd then follows it, so out ends
  // as a plain VT_I4 holding 7.
  ASSERT_EQ(VariantCopy(&out, &ref), S_OK);
  EXPECT_EQ(out.vt, VT_I4 | VT_BYREF);
  EXPECT_EQ(out.plVal, &n);
  ASSERT_EQ(VariantCopyInd(&out, &ref), S_OK);
  EXPECT_EQ(out.vt, VT_I4);
  EXPECT_EQ(out.lVal, 7);

  ref.vt = VT_BSTR | VT_BYREF;
  ref.pbstrVal = &text;
  // out now owns a fresh BSTR. The next VariantCopyInd into out must free it, or the closing count
  // check fails.
  ASSERT_EQ(VariantCopyInd(&out, &ref), S_OK);
  EXPECT_EQ(out.vt, VT_BSTR);
  EXPECT_NE(out.bstrVal, text);
  EXPECT_EQ(BstrToWstring(out.bstrVal), L"by ref");

  ref.vt = VT_VARIANT | VT_BYREF;
  ref.pvarVal = &inner;
  // A reference to a VARIANT copies the inner variant's own type and value, VT_R8 2.5, rather than
  // VT_VARIANT.
  ASSERT_EQ(VariantCopyInd(&out, &ref), S_OK);
  EXPECT_EQ(out.vt, VT_R8);
  EXPECT_EQ(out.dblVal, 2.5);

  // In place: the reference is replaced by the value.
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_BSTR | VT_BYREF;
  self.pbstrVal = &text;
  // With source and destination the same, self ends owning its own copy of the text. Clearing it
  // later leaves text, still owned by the test, intact.
  ASSERT_EQ(VariantCopyInd(&self, &self), S_OK);
  EXPECT_EQ(self.vt, VT_BSTR);
  EXPECT_EQ(BstrToWstring(self.bstrVal), L"by ref");
  VariantClear(&self);

  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 1);
  ref.vt = VT_ARRAY | VT_BSTR | VT_BYREF;
  ref.pparray = &psa;
  // Only the referenced array is copied. psa can then be destroyed while out still holds its own
  // array.
  ASSERT_EQ(VariantCopyInd(&out, &ref), S_OK);
  EXPECT_EQ(out.vt, VT_ARRAY | VT_BSTR);
  EXPECT_NE(out.parray, psa);  // a copy of the referenced array
  SafeArrayDestroy(psa);

  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = nullptr;
  // A by-reference variant whose pointer is null is rejected rather than read.
  EXPECT_EQ(VariantCopyInd(&out, &ref), E_INVALIDARG);

  VariantClear(&out);
  SysFreeString(text);
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(VariantDeref, ReadsEveryTypeThroughTheReference) {
  SHORT i2 = -3;
  DOUBLE r8 = 1.25;
  VARIANT_BOOL b = VARIANT_TRUE;
  DECIMAL dec{};
  dec.Lo64 = 15;
  // A DECIMAL holds Lo64 divided by ten to the scale: 15 with scale 1 is 1.5.
  dec.scale = 1;
  // CY stores the value times 10000, so 12345 stands for 1.2345.
  CY cy{12345};
  // The value lies beyond 32 bits, so the test catches a read that keeps only the low half.
  ULONGLONG u8 = 1ull << 40;
  VARIANT ref, scratch;
  VariantInit(&ref);
  ref.vt = VT_I2 | VT_BYREF;
  ref.piVal = &i2;
  const VARIANT* v = VariantDeref(&ref, &scratch);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->vt, VT_I2);
  EXPECT_EQ(v->iVal, -3);
  ref.vt = VT_R8 | VT_BYREF;
  ref.pdblVal = &r8;
  EXPECT_EQ(VariantDeref(&ref, &scratch)->dblVal, 1.25);
  ref.vt = VT_BOOL | VT_BYREF;
  ref.pboolVal = &b;
  EXPECT_EQ(VariantDeref(&ref, &scratch)->boolVal, VARIANT_TRUE);
  ref.vt = VT_DECIMAL | VT_BYREF;
  ref.pdecVal = &dec;
  EXPECT_EQ(VariantDeref(&ref, &scratch)->decVal.Lo64, 15u);
  ref.vt = VT_CY | VT_BYREF;
  ref.pcyVal = &cy;
  EXPECT_EQ(VariantDeref(&ref, &scratch)->cyVal.int64, 12345);
  ref.vt = VT_UI8 | VT_BYREF;
  ref.pullVal = &u8;
  EXPECT_EQ(VariantDeref(&ref, &scratch)->ullVal, 1ull << 40);
  VARIANT plain;
  VariantInit(&plain);
  // A variant that is not a reference comes back as the same pointer.
  EXPECT_EQ(VariantDeref(&plain, &scratch), &plain);
}

}  // namespace

namespace {

TEST(ReferencedVariantTest, FollowsChainsOfVariantReferencesOnly) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = 7;
  VARIANT first, second;
  VariantInit(&first);
  VariantInit(&second);
  first.vt = VT_BYREF | VT_VARIANT;
  first.pvarVal = &value;
  second.vt = VT_BYREF | VT_VARIANT;
  second.pvarVal = &first;
  EXPECT_EQ(&ReferencedVariant(value), &value);
  // Each VT_VARIANT reference is followed in turn, so one step or two both end at value.
  EXPECT_EQ(&ReferencedVariant(first), &value);
  EXPECT_EQ(&ReferencedVariant(second), &value);
  ReferencedVariant(second).lVal = 8;  // the caller's own variable is reached
  EXPECT_EQ(value.lVal, 8);

  // A reference to another type, and a null reference, are given back as they stand.
  LONG number = 3;
  VARIANT longRef;
  VariantInit(&longRef);
  longRef.vt = VT_BYREF | VT_I4;
  longRef.plVal = &number;
  // Only VT_VARIANT references are followed. A reference to any other type is returned unchanged.
  EXPECT_EQ(&ReferencedVariant(longRef), &longRef);
  VARIANT nullRef;
  VariantInit(&nullRef);
  nullRef.vt = VT_BYREF | VT_VARIANT;
  nullRef.pvarVal = nullptr;
  EXPECT_EQ(&ReferencedVariant(nullRef), &nullRef);

  // A chain that loops ends after a bounded number of steps.
  VARIANT loop;
  VariantInit(&loop);
  loop.vt = VT_BYREF | VT_VARIANT;
  // loop points at itself, so following pvarVal never reaches a plain value. The result must still
  // be loop itself, not a hang.
  loop.pvarVal = &loop;
  EXPECT_EQ(&ReferencedVariant(loop), &loop);
}

}  // namespace
