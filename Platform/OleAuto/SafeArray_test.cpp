// SAFEARRAY: layout, bounds, element types, locks, redim, copy and destruction.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "OleAuto.h"
#include "Platform/OleAuto/testsupport/TestObjects.h"

namespace {
namespace safe_array_test {

// Reads the text at (i, j) of a two-dimensional BSTR array. Get hands back a new BSTR, so it is
// converted and freed here, and callers comparing SysAllocatedCount own nothing extra.
std::wstring Text(SAFEARRAY* psa, LONG i, LONG j) {
  LONG idx[2] = {i, j};
  BSTR s = nullptr;
  EXPECT_EQ(SafeArrayGetElement(psa, idx, &s), S_OK);
  std::wstring out = BstrToWstring(s);
  SysFreeString(s);
  return out;
}

TEST(SafeArrayLayout, LeftmostIndexVariesFastest) {
  // The test ends by requiring this count again, so every BSTR copied in by Put or out by Get must
  // be freed, by Destroy or by the test.
  const long before = SysAllocatedCount();
  // A 3x2 array of texts: dimension 1 has 3 elements, dimension 2 has 2.
  SAFEARRAYBOUND bounds[2] = {{3, 0}, {2, 0}};
  SAFEARRAY* psa = SafeArrayCreate(VT_BSTR, 2, bounds);
  ASSERT_NE(psa, nullptr);
  for (LONG j = 0; j < 2; ++j)
    for (LONG i = 0; i < 3; ++i) {
      LONG idx[2] = {i, j};
      std::wstring t = L"r" + std::to_wstring(i) + L"c" + std::to_wstring(j);
      BSTR s = SysAllocString(std::wstring_view(t));
      // Put stores its own copy, so freeing s right away leaves the array's element intact.
      ASSERT_EQ(SafeArrayPutElement(psa, idx, s), S_OK);  // copied in
      SysFreeString(s);
    }
  BSTR* data = nullptr;
  // AccessData takes a lock, and data walks the raw layout. Element (i, j) sits at k = i + 3 * j,
  // e.g. (2, 1) at 2 + 3 = 5, "r2c1".
  ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
  const wchar_t* expected[] = {L"r0c0", L"r1c0", L"r2c0", L"r0c1", L"r1c1", L"r2c1"};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(BstrToWstring(data[k]), expected[k]) << k;
  // Unaccess releases that lock; without it the Destroy below would return DISP_E_ARRAYISLOCKED.
  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
  // The descriptor keeps the last dimension first.
  EXPECT_EQ(psa->rgsabound[0].cElements, 2u);
  // rgsabound[1] is dimension 1 with 3 elements, because rgsabound[0] holds dimension 2.
  EXPECT_EQ(psa->rgsabound[1].cElements, 3u);
  EXPECT_EQ(psa->fFeatures & FADF_BSTR, FADF_BSTR);
  EXPECT_EQ(Text(psa, 2, 1), L"r2c1");
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(SafeArrayBounds, NonZeroLowerBoundsPerDimension) {
  // Dimension 1 has 4 elements from 1, so 1..4; dimension 2 has 3 from -2, so -2..0.
  SAFEARRAYBOUND bounds[2] = {{4, 1}, {3, -2}};
  SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(psa), 2u);
  EXPECT_EQ(SafeArrayGetElemsize(psa), 4u);
  LONG lb = 0, ub = 0;
  EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
  EXPECT_EQ(lb, 1);
  EXPECT_EQ(ub, 4);
  EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lb), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(psa, 2, &ub), S_OK);
  EXPECT_EQ(lb, -2);
  EXPECT_EQ(ub, 0);
  // Dimensions are numbered from 1 to cDims, so 0 and 3 are both outside a two-dimensional array.
  EXPECT_EQ(SafeArrayGetLBound(psa, 0, &lb), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(psa, 3, &ub), DISP_E_BADINDEX);

  LONG idx[2] = {4, -1};
  LONG value = 42;
  EXPECT_EQ(SafeArrayPutElement(psa, idx, &value), S_OK);
  void* p = nullptr;
  ASSERT_EQ(SafeArrayPtrOfIndex(psa, idx, &p), S_OK);
  // (4 - 1) + (-1 - -2) * 4 = 7 elements in.
  EXPECT_EQ(static_cast<LONG*>(p) - static_cast<LONG*>(psa->pvData), 7);
  LONG out = 0;
  EXPECT_EQ(SafeArrayGetElement(psa, idx, &out), S_OK);
  EXPECT_EQ(out, 42);
  // Each index pair puts exactly one index just past a bound: 0 below 1, 5 above 4, -3 below -2
  // and 1 above 0.
  const LONG outside[][2] = {{0, -1}, {5, -1}, {1, -3}, {1, 1}};
  for (const auto& o : outside) EXPECT_EQ(SafeArrayGetElement(psa, o, &out), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArrayLayout, ThreeDimensions) {
  // The bounds are 0..1, 1..3 and 10..13, 24 elements in all. The offset of (i, j, k) is i + 2 *
  // (j - 1) + 6 * (k - 10).
  SAFEARRAYBOUND bounds[3] = {{2, 0}, {3, 1}, {4, 10}};
  SAFEARRAY* psa = SafeArrayCreate(VT_I2, 3, bounds);
  ASSERT_NE(psa, nullptr);
  for (LONG k = 10; k < 14; ++k)
    for (LONG j = 1; j < 4; ++j)
      for (LONG i = 0; i < 2; ++i) {
        LONG idx[3] = {i, j, k};
        // The value spells its own index: i in the hundreds, j in the tens, k - 10 in the units.
        // For example data[23] = 1 + 2 * 2 + 6 * 3 is (1, 3, 13), which gives 133.
        SHORT v = static_cast<SHORT>(i * 100 + j * 10 + (k - 10));
        ASSERT_EQ(SafeArrayPutElement(psa, idx, &v), S_OK);
      }
  auto* data = static_cast<SHORT*>(psa->pvData);
  EXPECT_EQ(data[0], 10);        // (0,1,10)
  EXPECT_EQ(data[1], 110);       // (1,1,10)
  EXPECT_EQ(data[2], 20);        // (0,2,10)
  EXPECT_EQ(data[6], 11);        // (0,1,11)
  EXPECT_EQ(data[23], 133);      // (1,3,13)
  LONG ub = 0;
  EXPECT_EQ(SafeArrayGetUBound(psa, 3, &ub), S_OK);
  // The upper bound is 10 + 4 - 1 = 13.
  EXPECT_EQ(ub, 13);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArrayElements, VariantElementsHoldNestedArrays) {
  const long before = SysAllocatedCount();
  // Only element 0 of this inner vector is set; element 1 keeps the null it was created with.
  SAFEARRAY* inner = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG i0 = 0, i1 = 1;
  BSTR a = SysAllocString(L"a");
  SafeArrayPutElement(inner, &i0, a);
  SysFreeString(a);

  // The lower bound of 1 makes the outer indices 1..2, hence o1 and o2 below.
  SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 1, 2);
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->fFeatures & FADF_VARIANT, FADF_VARIANT);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_BSTR;
  v.parray = inner;
  LONG o1 = 1, o2 = 2;
  ASSERT_EQ(SafeArrayPutElement(outer, &o1, &v), S_OK);  // deep copy of the inner array
  VariantClear(&v);                                        // frees our inner array
  // Put copies this VARIANT's text in. The test's own copy is released by text.Clear() before the
  // count is checked.
  _variant_t text(L"second");
  ASSERT_EQ(SafeArrayPutElement(outer, &o2, &text), S_OK);

  SAFEARRAY* copy = nullptr;
  // The source is destroyed right after copying, so everything read below must belong to the copy.
  ASSERT_EQ(SafeArrayCopy(outer, &copy), S_OK);
  ASSERT_EQ(SafeArrayDestroy(outer), S_OK);

  VARIANT got;
  VariantInit(&got);
  // Get overwrites got with a VARIANT that owns its own copy of the nested array; VariantClear
  // releases it.
  ASSERT_EQ(SafeArrayGetElement(copy, &o1, &got), S_OK);
  ASSERT_EQ(got.vt, VT_ARRAY | VT_BSTR);
  BSTR s = nullptr;
  ASSERT_EQ(SafeArrayGetElement(got.parray, &i0, &s), S_OK);
  EXPECT_EQ(BstrToWstring(s), L"a");
  SysFreeString(s);
  ASSERT_EQ(SafeArrayGetElement(got.parray, &i1, &s), S_OK);
  EXPECT_EQ(s, nullptr);  // an element never set is a null text
  VariantClear(&got);
  ASSERT_EQ(SafeArrayGetElement(copy, &o2, &got), S_OK);
  EXPECT_EQ(BstrToWstring(got.bstrVal), L"second");
  VariantClear(&got);
  ASSERT_EQ(SafeArrayDestroy(copy), S_OK);
  text.Clear();
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(SafeArrayElements, ObjectsAreCountedInAndOut) {
  // The counts expected below show refs starting at 1: Put adds one reference and Destroy of the
  // copy gives one back.
  FakeObject obj;
  SAFEARRAY* psa = SafeArrayCreateVector(VT_DISPATCH, 0, 2);
  LONG i = 0;
  // For VT_DISPATCH, pv is the interface pointer itself, not its address.
  ASSERT_EQ(SafeArrayPutElement(psa, &i, static_cast<IDispatch*>(&obj)), S_OK);
  EXPECT_EQ(obj.refs, 2u);
  IDispatch* out = nullptr;
  // Get writes the pointer into out and adds a reference (3), which Release returns to 2.
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &out), S_OK);
  EXPECT_EQ(out, &obj);
  EXPECT_EQ(obj.refs, 3u);
  out->Release();
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  // refs is 3 after the copy was made from 2, so the copy holds its own reference to the object.
  EXPECT_EQ(obj.refs, 3u);
  // Putting nullptr by value replaces element 0, which releases the object's reference in psa.
  ASSERT_EQ(SafeArrayPutElement(psa, &i, nullptr), S_OK);  // replacing releases
  EXPECT_EQ(obj.refs, 2u);
  ASSERT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(obj.refs, 1u);
  // psa now holds only null elements, so destroying it leaves refs at 1.
  ASSERT_EQ(SafeArrayDestroy(psa), S_OK);
}

// A copy of a table of strings, or of VARIANTs holding strings and plain values, is whole: null
// and empty strings stay apart, every cell is its own, and the copy outlives its source. Tables
// with a cell of another kind (a nested array, an object) are copied as well.
TEST(SafeArrayCopy, TablesOfStringsAndPlainValuesCopyWhole) {
  const long before = SysAllocatedCount();
  // VT_BSTR runs once, because its nested case is skipped; VT_VARIANT runs twice.
  for (VARTYPE vt : {VT_BSTR, VT_VARIANT}) {
    for (bool nested : {false, true}) {
      if (nested && vt == VT_BSTR) continue;
      // This is a 7 x 9 table of 63 cells. The loop writes pvData directly by flat position, so
      // the array owns whatever it is given.
      SAFEARRAYBOUND bounds[2] = {{7, 1}, {9, -2}};
      SAFEARRAY* table = SafeArrayCreate(vt, 2, bounds);
      ASSERT_NE(table, nullptr);
      for (ULONG i = 0; i < 63; ++i) {
        const std::wstring text = L"cell " + std::to_wstring(i);
        // Cells where i % 9 == 4 hold a null BSTR and those where i % 9 == 5 an empty one, e.g. 13
        // is null and 14 empty. This keeps the two apart.
        BSTR s = i % 9 == 4 ? nullptr : i % 9 == 5 ? SysAllocString(L"") : SysAllocString(std::wstring_view(text));
        if (vt == VT_BSTR) {
          static_cast<BSTR*>(table->pvData)[i] = s;
          continue;
        }
        VARIANT& cell = static_cast<VARIANT*>(table->pvData)[i];
        // Cells where i % 7 == 3 (3, 10, 17, ...) hold no text: odd ones VT_I4 with lVal i, even
        // ones VT_EMPTY. Their BSTR is freed because nothing keeps it.
        if (i % 7 == 3) {
          SysFreeString(s);
          cell.vt = i % 2 ? VT_I4 : VT_EMPTY;
          cell.lVal = static_cast<LONG>(i);
        } else if (nested && i == 10) {
          SysFreeString(s);
          cell.vt = VT_ARRAY | VT_BSTR;
          cell.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
          static_cast<BSTR*>(cell.parray->pvData)[1] = SysAllocString(L"inner");
        } else {
          cell.vt = VT_BSTR;
          cell.bstrVal = s;
        }
      }
      SAFEARRAY* copy = nullptr;
      ASSERT_EQ(SafeArrayCopy(table, &copy), S_OK);
      ASSERT_EQ(SafeArrayDestroy(table), S_OK);
      for (ULONG i = 0; i < 63; ++i) {
        const std::wstring text = L"cell " + std::to_wstring(i);
        BSTR s;
        if (vt == VT_BSTR) {
          s = static_cast<BSTR*>(copy->pvData)[i];
        } else {
          const VARIANT& cell = static_cast<VARIANT*>(copy->pvData)[i];
          if (i % 7 == 3) {
            EXPECT_EQ(cell.vt, i % 2 ? VT_I4 : VT_EMPTY);
            if (i % 2) {
              EXPECT_EQ(cell.lVal, static_cast<LONG>(i));
            }
            continue;
          }
          if (nested && i == 10) {
            ASSERT_EQ(cell.vt, VT_ARRAY | VT_BSTR);
            EXPECT_EQ(BstrToWstring(static_cast<BSTR*>(cell.parray->pvData)[1]), L"inner");
            continue;
          }
          ASSERT_EQ(cell.vt, VT_BSTR);
          s = cell.bstrVal;
        }
        // A null BSTR must stay null in the copy, while an empty one must be non-null with no
        // characters.
        if (i % 9 == 4) {
          EXPECT_EQ(s, nullptr) << i;
        } else {
          ASSERT_NE(s, nullptr) << i;
          EXPECT_EQ(BstrToWstring(s), i % 9 == 5 ? L"" : text) << i;
        }
      }
      // A cell replaced in the copy goes as any string does.
      BSTR& first = vt == VT_BSTR ? static_cast<BSTR*>(copy->pvData)[0] : static_cast<VARIANT*>(copy->pvData)[0].bstrVal;
      // The cell owns its BSTR, so freeing it and storing a new one leaves Destroy to free the
      // replacement, and the final count still matches.
      SysFreeString(first);
      first = SysAllocString(L"replaced");
      ASSERT_EQ(SafeArrayDestroy(copy), S_OK);
    }
  }
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(SafeArrayLocks, DestroyAndRedimAreRefusedWhileLocked) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 3);
  // Lock and AccessData each add a lock, so cLocks reaches 2.
  ASSERT_EQ(SafeArrayLock(psa), S_OK);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  EXPECT_EQ(psa->cLocks, 2u);
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  SAFEARRAYBOUND nb{5, 0};
  EXPECT_EQ(SafeArrayRedim(psa, &nb), DISP_E_ARRAYISLOCKED);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_I4;
  v.parray = psa;
  // VariantClear on a VARIANT holding a locked array fails with the same code and leaves the
  // VARIANT untouched.
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_I4);  // left as it was
  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
  EXPECT_EQ(SafeArrayUnlock(psa), S_OK);
  // Both locks are released, so a further Unlock finds none.
  EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
  // Only now can the array be destroyed, through the VARIANT that refers to it.
  EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(SafeArrayLocks, TheCountStopsAt65535) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 1);
  // 65,535 locks fill the count. The next Lock and AccessData, which also locks, are both refused
  // and leave the count unchanged.
  for (ULONG k = 0; k < 65535; ++k) ASSERT_EQ(SafeArrayLock(psa), S_OK) << k;
  void* data = nullptr;
  EXPECT_EQ(SafeArrayLock(psa), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayAccessData(psa, &data), E_UNEXPECTED);
  EXPECT_EQ(psa->cLocks, 65535u);
  ASSERT_EQ(SafeArrayUnlock(psa), S_OK);
  EXPECT_EQ(SafeArrayLock(psa), S_OK);  // one freed, one taken again
  // All 65,535 locks must be released before Destroy succeeds.
  for (ULONG k = 0; k < 65535; ++k) ASSERT_EQ(SafeArrayUnlock(psa), S_OK) << k;
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArrayRedim, ChangesTheLastDimensionKeepingElements) {
  const long before = SysAllocatedCount();
  // Dimension 2 has 3 rows of 2 texts each, 6 BSTRs in all; a row is one contiguous block.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 0}};
  SAFEARRAY* psa = SafeArrayCreate(VT_BSTR, 2, bounds);
  for (LONG j = 0; j < 3; ++j)
    for (LONG i = 0; i < 2; ++i) {
      LONG idx[2] = {i, j};
      std::wstring t = std::to_wstring(i) + L"," + std::to_wstring(j);
      BSTR s = SysAllocString(std::wstring_view(t));
      SafeArrayPutElement(psa, idx, s);
      SysFreeString(s);
    }
  SAFEARRAYBOUND shrink{2, 5};  // the last dimension becomes 5..6, keeping its first two rows
  ASSERT_EQ(SafeArrayRedim(psa, &shrink), S_OK);
  // Index 6 is the second row of the new range 5..6, which was row 1, so (1, 6) still reads "1,1".
  EXPECT_EQ(Text(psa, 1, 6), L"1,1");
  // Dropping row 2 freed its 2 texts, leaving 6 - 2 = 4.
  EXPECT_EQ(SysAllocatedCount(), before + 4);  // the dropped row was freed
  SAFEARRAYBOUND grow{4, 5};
  // The new range is 5..8. Rows 7 and 8 are appended with null texts, which read back empty.
  ASSERT_EQ(SafeArrayRedim(psa, &grow), S_OK);
  EXPECT_EQ(Text(psa, 0, 5), L"0,0");
  EXPECT_EQ(Text(psa, 1, 8), L"");
  LONG ub = 0;
  SafeArrayGetUBound(psa, 2, &ub);
  EXPECT_EQ(ub, 8);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  // Destroy frees the 4 texts that remain.
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(SafeArrayCreate, RefusesWhatItCannotHold) {
  SAFEARRAYBOUND b{1, 0};
  // VT_EMPTY is not an element type, and zero dimensions are refused.
  EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &b), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &b), nullptr);
  // This makes 0x10000 * 0x10000 = 2^32 VARIANT elements, more than 4 GiB.
  SAFEARRAYBOUND huge[2] = {{0x10000, 0}, {0x10000, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);
  // Zero elements are allowed; the upper bound is 0 + 0 - 1 = -1.
  SAFEARRAY* empty = SafeArrayCreateVector(VT_R8, 0, 0);
  ASSERT_NE(empty, nullptr);
  LONG ub = 0;
  SafeArrayGetUBound(empty, 1, &ub);
  EXPECT_EQ(ub, -1);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(empty, &vt), S_OK);
  EXPECT_EQ(vt, VT_R8);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
}

// Both bounds of every dimension are LONGs: a dimension whose upper bound would lie beyond is
// refused, so that upper - lower + 1 is always its element count.
TEST(SafeArrayCreate, TheUpperBoundOfEveryDimensionIsALong) {
  const LONG kMax = std::numeric_limits<LONG>::max(), kMin = std::numeric_limits<LONG>::min();
  struct Case {
    ULONG count;
    LONG lower;
    bool made;
  };
  // The upper bound is lower + count - 1. So {2, kMax} would need kMax + 1, {0, kMin} would need
  // kMin - 1, and {0x7FFF, kMax - 3} runs far past kMax. By contrast {0, kMax} ends at kMax - 1
  // and {0xFFFF, -0x8000} ends at 0x7FFE.
  const Case cases[] = {
      {1, kMax, true},       {2, kMax - 1, true}, {2, kMax, false}, {0x7FFF, kMax - 3, false},
      {3, kMin, true},       {0, kMin + 1, true}, {0, kMin, false},  {0, kMax, true},
      {0xFFFF, -0x8000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " from " + std::to_string(c.lower));
    SAFEARRAY* vector = SafeArrayCreateVector(VT_UI1, c.lower, c.count);
    // The same bounds are used as dimension 2 after a one-element dimension 1, so the rule is
    // checked for a dimension other than a vector's only one.
    SAFEARRAYBOUND table[2] = {{1, 0}, {c.count, c.lower}};
    SAFEARRAY* twoDims = SafeArrayCreate(VT_UI1, 2, table);
    EXPECT_EQ(vector != nullptr, c.made);
    EXPECT_EQ(twoDims != nullptr, c.made);
    if (vector) {
      LONG lb = 0, ub = 0;
      ASSERT_EQ(SafeArrayGetLBound(vector, 1, &lb), S_OK);
      ASSERT_EQ(SafeArrayGetUBound(vector, 1, &ub), S_OK);
      // This is computed in long long so that ub - lb + 1 cannot overflow LONG near its limits.
      EXPECT_EQ(static_cast<long long>(ub) - lb + 1, static_cast<long long>(c.count));
    }
    SafeArrayDestroy(vector);
    SafeArrayDestroy(twoDims);
  }
  SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, kMax, 1);
  ASSERT_NE(psa, nullptr);
  SAFEARRAYBOUND grown{2, kMax};
  // Two elements from kMax would end at kMax + 1, which is refused. Moving the lower bound to kMax
  // - 1 ends at kMax, which is accepted.
  EXPECT_EQ(SafeArrayRedim(psa, &grown), E_INVALIDARG);
  SAFEARRAYBOUND moved{2, kMax - 1};
  EXPECT_EQ(SafeArrayRedim(psa, &moved), S_OK);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

}  // namespace safe_array_test
}  // namespace
