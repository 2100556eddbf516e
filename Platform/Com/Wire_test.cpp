// The value encoding of calls between processes: values that travel, read back at the end of a
// frame.
#include "Platform/Com/Wire.h"

#include <gtest/gtest.h>

#include <string>

#include "Platform/OleAuto/OleAuto.h"

namespace {
namespace wire_test {

// The value as the only content of a frame, read back.
bool TravelsAlone(const VARIANT& v, VARIANT* back) {
  wire::Writer w;
  w.BeginFrame(wire::Kind::Reply);
  if (!w.Variant(v)) return false;
  const wire::Bytes& frame = w.Finish();
  wire::Reader r(frame.data() + wire::kFrameHeader, frame.size() - wire::kFrameHeader);
  return r.Variant(back) && r.AtEnd();
}

// An array of no elements reads back whichever of its dimensions is the empty one, also when the
// others are longer than what is left of the frame.
TEST(WireFormat, AnEmptyArrayAtTheEndOfAFrameReadsBack) {
  const struct {
    ULONG first, second;
  } cases[] = {{12, 0}, {0, 12}, {0, 0}, {100000, 0}};
  for (const auto& c : cases) {
    SAFEARRAYBOUND bounds[2] = {{c.first, 3}, {c.second, 1}};
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = SafeArrayCreate(VT_BSTR, 2, bounds);
    ASSERT_NE(v.parray, nullptr);
    VARIANT back;
    VariantInit(&back);
    EXPECT_TRUE(TravelsAlone(v, &back)) << c.first << " x " << c.second;
    if (back.vt == (VT_ARRAY | VT_BSTR)) {
      LONG lower = 0, upper = 0;
      SafeArrayGetLBound(back.parray, 1, &lower);
      SafeArrayGetUBound(back.parray, 1, &upper);
      EXPECT_EQ(lower, 3);
      EXPECT_EQ(static_cast<ULONG>(upper - lower + 1), c.first);
    }
    VariantClear(&back);
    VariantClear(&v);
  }
}

// A table of 2 x 40 VARIANTs: strings (null and empty among them), plain values, and with
// `nested` one cell that holds an array of its own.
VARIANT MakeTable(bool nested) {
  SAFEARRAYBOUND bounds[2] = {{40, 1}, {2, 0}};
  SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, bounds);
  auto* cells = static_cast<VARIANT*>(psa->pvData);
  for (int i = 0; i < 80; ++i) {
    VARIANT& cell = cells[i];
    switch (i % 6) {
      case 0: cell.vt = VT_BSTR; cell.bstrVal = nullptr; break;
      case 1: cell.vt = VT_BSTR; cell.bstrVal = SysAllocString(L""); break;
      case 2: cell.vt = VT_I4; cell.lVal = -i; break;
      case 3: cell.vt = VT_R8; cell.dblVal = i / 4.0; break;
      case 4: cell.vt = VT_EMPTY; break;
      default:
        cell.vt = VT_BSTR;
        cell.bstrVal = SysAllocString(std::wstring_view(L"text " + std::to_wstring(i)));
    }
  }
  if (nested) {
    VariantClear(&cells[7]);
    cells[7].vt = VT_ARRAY | VT_BSTR;
    cells[7].parray = SafeArrayCreateVector(VT_BSTR, 3, 2);
    static_cast<BSTR*>(cells[7].parray->pvData)[0] = SysAllocString(L"inner");
  }
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = psa;
  return v;
}

bool SameCell(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_BSTR:
      if (!a.bstrVal || !b.bstrVal) return a.bstrVal == b.bstrVal;
      return BstrToWstring(a.bstrVal) == BstrToWstring(b.bstrVal);
    case VT_I4: return a.lVal == b.lVal;
    case VT_R8: return a.dblVal == b.dblVal;
    case VT_EMPTY: return true;
    case VT_ARRAY | VT_BSTR:
      return a.parray->rgsabound[0].cElements == b.parray->rgsabound[0].cElements &&
             a.parray->rgsabound[0].lLbound == b.parray->rgsabound[0].lLbound &&
             BstrToWstring(static_cast<BSTR*>(a.parray->pvData)[0]) == BstrToWstring(static_cast<BSTR*>(b.parray->pvData)[0]) &&
             static_cast<BSTR*>(b.parray->pvData)[1] == nullptr;
    default: return false;
  }
}

bool SameTable(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt || a.parray->cDims != b.parray->cDims) return false;
  for (int d = 0; d < 2; ++d)
    if (a.parray->rgsabound[d].cElements != b.parray->rgsabound[d].cElements ||
        a.parray->rgsabound[d].lLbound != b.parray->rgsabound[d].lLbound)
      return false;
  for (int i = 0; i < 80; ++i)
    if (!SameCell(static_cast<VARIANT*>(a.parray->pvData)[i], static_cast<VARIANT*>(b.parray->pvData)[i])) return false;
  return true;
}

// A table reads back whole, and is passed over to its end; cut short anywhere, it is refused, and
// what was read of it is freed again.
TEST(WireFormat, ATableReadsBackWholeOrIsRefusedWhole) {
  for (bool nested : {false, true}) {
    VARIANT table = MakeTable(nested);
    const long before = SysAllocatedCount();
    wire::Writer w;
    w.BeginFrame(wire::Kind::Reply);
    ASSERT_TRUE(w.Variant(table));
    const wire::Bytes& frame = w.Finish();
    const std::uint8_t* bytes = frame.data() + wire::kFrameHeader;
    const std::size_t size = frame.size() - wire::kFrameHeader;
    {
      wire::Reader r(bytes, size);
      VARIANT back;
      ASSERT_TRUE(r.Variant(&back));
      EXPECT_TRUE(r.AtEnd());
      EXPECT_TRUE(SameTable(table, back)) << nested;
      VariantClear(&back);
      wire::Reader skip(bytes, size);
      EXPECT_TRUE(skip.SkipVariant());
      EXPECT_TRUE(skip.AtEnd());
    }
    for (std::size_t cut = 0; cut < size; ++cut) {
      wire::Reader r(bytes, cut);
      VARIANT back;
      EXPECT_FALSE(r.Variant(&back)) << cut;
      EXPECT_EQ(back.vt, VT_EMPTY);
      wire::Reader skip(bytes, cut);
      EXPECT_FALSE(skip.SkipVariant()) << cut;
    }
    EXPECT_EQ(SysAllocatedCount(), before);
    VariantClear(&table);
  }
}

// Strings of any lengths read back whole, however far their lengths stray from the first ones, and
// free all their memory again.
TEST(WireFormat, StringsOfAnyLengthsReadBack) {
  const struct {
    const char* what;
    ULONG count;
    std::size_t (*length)(ULONG);
  } cases[] = {
      {"lengths that vary", 3000, [](ULONG i) { return std::size_t{(i * 37) % 300}; }},
      {"lengths that double", 20, [](ULONG i) { return std::size_t{1} << i; }},
      {"long strings after short ones", 400, [](ULONG i) { return std::size_t{i < 300 ? 2u : 5000u}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const long before = SysAllocatedCount();
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = SafeArrayCreateVector(VT_VARIANT, 0, c.count);
    auto* cells = static_cast<VARIANT*>(v.parray->pvData);
    for (ULONG i = 0; i < c.count; ++i) {
      cells[i].vt = VT_BSTR;
      cells[i].bstrVal = SysAllocString(std::wstring(c.length(i), static_cast<wchar_t>(L'a' + i % 26)));
    }
    VARIANT back;
    VariantInit(&back);
    ASSERT_TRUE(TravelsAlone(v, &back));
    ASSERT_EQ(back.vt, VT_ARRAY | VT_VARIANT);
    auto* got = static_cast<VARIANT*>(back.parray->pvData);
    for (ULONG i = 0; i < c.count; ++i) {
      ASSERT_EQ(got[i].vt, VT_BSTR) << i;
      ASSERT_EQ(BstrToWstring(got[i].bstrVal), BstrToWstring(cells[i].bstrVal)) << i;
    }
    VariantClear(&back);
    VariantClear(&v);
    EXPECT_EQ(SysAllocatedCount(), before);
  }
}

// Read over a table of the same bounds, a reply's table changes only what changed: a string of
// the same length keeps its memory, one of another length or kind is replaced.
TEST(WireFormat, ATableReadOverAnotherTakesItsValues) {
  const long before = SysAllocatedCount();
  VARIANT sent = MakeTable(false);
  auto* cells = static_cast<VARIANT*>(sent.parray->pvData);
  VARIANT held = MakeTable(false);
  auto* old = static_cast<VARIANT*>(held.parray->pvData);
  SysFreeString(cells[5].bstrVal);
  cells[5].bstrVal = SysAllocString(L"text 5, longer");  // another length
  SysFreeString(cells[11].bstrVal);
  cells[11].bstrVal = SysAllocString(L"TEXT 11");  // the same length
  VariantClear(&cells[17]);
  cells[17].vt = VT_I4;  // another kind
  cells[17].lVal = 17;
  const BSTR kept = old[11].bstrVal;
  wire::Writer w;
  w.BeginFrame(wire::Kind::Reply);
  ASSERT_TRUE(w.Variant(sent));
  const wire::Bytes& frame = w.Finish();
  wire::Reader r(frame.data() + wire::kFrameHeader, frame.size() - wire::kFrameHeader);
  ASSERT_TRUE(r.RefillVariant(&held));
  EXPECT_TRUE(r.AtEnd());
  EXPECT_TRUE(SameTable(sent, held));
  EXPECT_EQ(old[11].bstrVal, kept);
  VariantClear(&held);
  VariantClear(&sent);
  EXPECT_EQ(SysAllocatedCount(), before);
}

}  // namespace wire_test
}  // namespace
