// IEnumVARIANT over a list of values.
#include "Platform/Com/Enum.h"

#include <gtest/gtest.h>

#include <vector>

#include "Platform/OleAuto/OleAuto.h"

namespace {
namespace enum_test {

std::vector<_variant_t> Letters() { return {_variant_t(L"a"), _variant_t(L"b"), _variant_t(L"c")}; }

std::wstring TextOf(const VARIANT& v) { return v.vt == VT_BSTR ? BstrToWstring(v.bstrVal) : L"<not text>"; }

// TearDown checks that the module lock count and the count of allocated BSTRs are back where SetUp
// found them. Every enumerator, clone and copied VARIANT must therefore be released or cleared
// before a test ends.
class EnumVariantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bstrBaseline_ = SysAllocatedCount();
    lockBaseline_ = ModuleLockCount();
  }
  void TearDown() override {
    EXPECT_EQ(ModuleLockCount(), lockBaseline_);
    EXPECT_EQ(SysAllocatedCount(), bstrBaseline_);
  }
  long bstrBaseline_ = 0;
  LONG lockBaseline_ = 0;
};

// With three letters, the first Next(2) fills a and b and returns S_OK. The second reaches only c,
// so fetched is 1 and it returns S_FALSE.
TEST_F(EnumVariantTest, NextHandsOutCopiesAndSaysWhenItRanShort) {
  ComPtr<IEnumVARIANT> e = CreateEnumVariant(Letters());
  VARIANT out[2];
  for (VARIANT& v : out) VariantInit(&v);
  ULONG fetched = 0;
  ASSERT_EQ(e->Next(2, out, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(TextOf(out[0]), L"a");
  EXPECT_EQ(TextOf(out[1]), L"b");
  for (VARIANT& v : out) VariantClear(&v);

  ASSERT_EQ(e->Next(2, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(TextOf(out[0]), L"c");
  VariantClear(&out[0]);

  // At the end position, Next still sets fetched to 0 and returns S_FALSE without touching out.
  EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  // One at a time without a count is allowed; several without one is not.
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Next(1, out, nullptr), S_OK);
  EXPECT_EQ(TextOf(out[0]), L"a");
  VariantClear(&out[0]);
  // This is refused before anything is copied, so out needs no clearing afterwards.
  EXPECT_EQ(e->Next(2, out, nullptr), E_INVALIDARG);
}

// Skip(1) puts e at position 1, and the clone starts there too, so its first item is b. Skip(5)
// asks for more than the two items left, so e moves to the end with S_FALSE, while the clone, now
// at position 2, still yields c.
TEST_F(EnumVariantTest, SkipResetAndCloneKeepTheirOwnPositions) {
  ComPtr<IEnumVARIANT> e = CreateEnumVariant(Letters());
  EXPECT_EQ(e->Skip(1), S_OK);
  ComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(e->Clone(clone.put()), S_OK);
  VARIANT v;
  VariantInit(&v);
  ULONG fetched = 0;
  ASSERT_EQ(clone->Next(1, &v, &fetched), S_OK);
  EXPECT_EQ(TextOf(v), L"b");
  VariantClear(&v);
  EXPECT_EQ(e->Skip(5), S_FALSE);
  EXPECT_EQ(e->Next(1, &v, &fetched), S_FALSE);
  ASSERT_EQ(clone->Next(1, &v, &fetched), S_OK) << "the clone moves on its own";
  EXPECT_EQ(TextOf(v), L"c");
  VariantClear(&v);
  EXPECT_EQ(e->Reset(), S_OK);
  ASSERT_EQ(e->Next(1, &v, &fetched), S_OK);
  EXPECT_EQ(TextOf(v), L"a");
  VariantClear(&v);
}

TEST_F(EnumVariantTest, AnEmptyListEndsAtOnce) {
  ComPtr<IEnumVARIANT> e = CreateEnumVariant({});
  VARIANT v;
  VariantInit(&v);
  // fetched starts at 9 to show that Next clears it even when nothing is copied.
  ULONG fetched = 9;
  EXPECT_EQ(e->Next(1, &v, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(e->Skip(1), S_FALSE);
}

// The copy that Next makes of the VT_UNKNOWN item adds a reference to the inner enumerator. That
// reference outlives both the local pointer and the outer enumerator.
TEST_F(EnumVariantTest, ObjectsInTheListAreCountedWhileHandedOut) {
  ComPtr<IEnumVARIANT> inner = CreateEnumVariant(Letters());
  ComPtr<IUnknown> item = inner.As<IUnknown>();
  ComPtr<IEnumVARIANT> outer = CreateEnumVariant({_variant_t(item.get())});
  item = nullptr;
  VARIANT v;
  VariantInit(&v);
  ULONG fetched = 0;
  ASSERT_EQ(outer->Next(1, &v, &fetched), S_OK);
  ASSERT_EQ(v.vt, VT_UNKNOWN);
  outer = nullptr;
  // The copy handed out keeps the object alive after the enumerator is gone.
  ComPtr<IEnumVARIANT> again;
  ASSERT_EQ(v.punkVal->QueryInterface(IEnumVARIANT::kIid, reinterpret_cast<void**>(again.put())), S_OK);
  // Three steps reach exactly the end of the inner list's three letters, so this is S_OK rather
  // than S_FALSE.
  EXPECT_EQ(again->Skip(3), S_OK);
  VariantClear(&v);
}

TEST_F(EnumVariantTest, TheEnumeratorKeepsItsOwnerAlive) {
  ComPtr<IEnumVARIANT> owner = CreateEnumVariant({});
  ComPtr<IUnknown> ownerUnk = owner.As<IUnknown>();
  // The new enumerator adds one to this count and holds the owner. Dropping both local pointers
  // leaves withOwner + 1, and releasing punk frees the enumerator and then the owner, ending one
  // below withOwner.
  LONG withOwner = ModuleLockCount();
  IUnknown* punk = nullptr;
  ASSERT_EQ(NewEnumVariant(Letters(), &punk, ownerUnk.get()), S_OK);
  owner = nullptr;
  ownerUnk = nullptr;
  EXPECT_EQ(ModuleLockCount(), withOwner + 1) << "the owner lives while its enumerator does";
  punk->Release();
  EXPECT_EQ(ModuleLockCount(), withOwner - 1);
}

}  // namespace enum_test
}  // namespace
