// The value encoding of calls between processes: values that travel, read back at the end of a
// frame.
#include "Platform/Com/Wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/OleAuto/BstrBlock.h"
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
// A frame in a peer's segment is copied out only once its header, read where it lies, decodes and
// the receiver admits it: a segment never written (all zeros), or announcing a frame its header
// does not, costs no memory; what the receiver is asked names the frame's call.
TEST(WireFormat, AFrameInASegmentIsCopiedOnlyAfterItsHeaderDecodesAndIsAdmitted) {
  struct Asked final : wire::SharedAdmission {
    bool admit = true;
    std::vector<wire::SharedHeader> asked;
    bool Admit(const wire::SharedHeader& header) override {
      asked.push_back(header);
      return admit;
    }
  };
  auto shared = [](std::uint32_t bytes) {
    std::vector<std::uint8_t> p(12);
    const std::uint64_t sequence = 7;
    std::memcpy(p.data(), &sequence, 8);
    std::memcpy(p.data() + 8, &bytes, 4);
    return p;
  };
  wire::Writer w;
  w.BeginFrame(wire::Kind::Call);
  w.U64(41);  // the call's id
  w.U64(3);   // its object
  w.U8(static_cast<std::uint8_t>(wire::Op::Invoke));
  w.Guid(GUID_NULL);
  w.U32(0);
  const wire::Bytes& call = w.Finish();
  constexpr std::size_t kSegment = 1u << 20;
  std::vector<std::uint8_t> written(kSegment), never(kSegment), lying(kSegment);
  std::memcpy(written.data() + wire::kSegmentHeader, call.data(), call.size());
  std::memcpy(lying.data() + wire::kSegmentHeader, call.data(), call.size());
  lying[wire::kSegmentHeader] += 1;  // the header claims a byte more
  const auto callSize = static_cast<std::uint32_t>(call.size());
  struct Case {
    const char* what;
    const std::vector<std::uint8_t>* segment;
    std::uint32_t announced;
    bool admit;
    bool asked;
    bool taken;
  } cases[] = {
      {"a segment never written, announcing most of it", &never, kSegment - wire::kSegmentHeader, true, false, false},
      {"a header that claims another size", &lying, callSize, true, false, false},
      {"a sound call the receiver refuses", &written, callSize, false, true, false},
      {"a sound call the receiver admits", &written, callSize, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Asked admission;
    admission.admit = c.admit;
    const std::vector<std::uint8_t> payload = shared(c.announced);
    wire::Bytes frame;
    std::uint64_t sequence = 0;
    EXPECT_EQ(wire::TakeShared(payload.data(), payload.size(), c.segment->data(), c.segment->size(), &frame, &sequence,
                               &admission),
              c.taken);
    EXPECT_EQ(admission.asked.size(), c.asked ? 1u : 0u);
    if (c.asked && !admission.asked.empty()) {
      EXPECT_EQ(admission.asked[0].kind, wire::Kind::Call);
      EXPECT_EQ(admission.asked[0].bytes, callSize);
      EXPECT_EQ(admission.asked[0].callId, 41u);
      EXPECT_EQ(admission.asked[0].object, 3u);
    }
    if (c.taken) {
      ASSERT_EQ(frame.size(), call.size());
      EXPECT_EQ(std::memcmp(frame.data(), call.data(), call.size()), 0);
      EXPECT_EQ(sequence, 7u);
    } else {
      EXPECT_EQ(frame.capacity(), 0u) << "memory was taken for a frame that is not copied";
    }
  }
}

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


// A value nested as deep as a frame may carry it (a table in a cell of a table, and so on, the
// innermost of strings and numbers) is read, passed over, and read over a copy of itself, as a
// reply's value is read over the caller's own; one level deeper it is refused alike.
TEST(WireFormat, ATableNestedAsDeepAsItMayBeIsReadOverACopyOfItself) {
  auto nested = [](int levels) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 1;
    for (int i = 0; i < levels; ++i) {
      VARIANT outer;
      VariantInit(&outer);
      outer.vt = VT_ARRAY | VT_VARIANT;
      outer.parray = SafeArrayCreateVector(VT_VARIANT, 0, 3);
      auto* cells = static_cast<VARIANT*>(outer.parray->pvData);
      cells[0] = v;
      cells[1].vt = VT_BSTR;
      cells[1].bstrVal = SysAllocString(L"x");
      cells[2].vt = VT_NULL;
      v = outer;
    }
    return v;
  };
  const long before = SysAllocatedCount();
  int deepest = 0;
  for (int levels = 1; levels <= wire::kMaxNesting; ++levels) {
    VARIANT v = nested(levels);
    wire::Writer w;
    w.BeginFrame(wire::Kind::Reply);
    const bool written = w.Variant(v);
    const wire::Bytes& frame = w.Finish();
    const std::uint8_t* bytes = frame.data() + wire::kFrameHeader;
    const std::size_t size = frame.size() - wire::kFrameHeader;
    VARIANT back;
    wire::Reader r(bytes, size);
    const bool read = written && r.Variant(&back) && r.AtEnd();
    wire::Reader skip(bytes, size);
    EXPECT_EQ(written && skip.SkipVariant() && skip.AtEnd(), read) << levels;
    if (read) {
      deepest = levels;
      wire::Reader over(bytes, size);
      EXPECT_TRUE(over.RefillVariant(&back) && over.AtEnd()) << levels;
      wire::Writer again;
      again.BeginFrame(wire::Kind::Reply);
      EXPECT_TRUE(again.Variant(back)) << levels;
      const wire::Bytes& second = again.Finish();
      EXPECT_TRUE(second.size() == frame.size() && std::memcmp(second.data(), frame.data(), frame.size()) == 0)
          << levels;
    }
    VariantClear(&back);
    VariantClear(&v);
  }
  EXPECT_GE(deepest, wire::kMaxNesting / 2);
  EXPECT_LT(deepest, wire::kMaxNesting);
  EXPECT_EQ(SysAllocatedCount(), before);
}

// ---- Tables as images ------------------------------------------------------------------------

// The value's bytes (after the frame header) as a writer that writes images writes them.
std::vector<std::uint8_t> EncodedAsImages(const VARIANT& v) {
  wire::Writer w;
  w.BeginFrame(wire::Kind::Reply);
  w.WriteImages(true);
  EXPECT_TRUE(w.Variant(v));
  const wire::Bytes& frame = w.Finish();
  return std::vector<std::uint8_t>(frame.data() + wire::kFrameHeader, frame.data() + frame.size());
}

// A frame's payload copied into frame memory, as a connection takes a frame out of its peer's
// segment (the frame's header before it).
struct InFrameMemory {
  explicit InFrameMemory(const std::vector<std::uint8_t>& payload) {
    memory = BstrFrameMemory::Lend(wire::kFrameHeader + payload.size(), &capacity);
    lent = memory;
    EXPECT_NE(memory, nullptr);
    std::memcpy(Payload(), payload.data(), payload.size());
  }
  ~InFrameMemory() { GiveBack(); }
  std::uint8_t* Payload() { return memory + wire::kFrameHeader; }
  bool Holds(BSTR s) const {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s);
    return p >= lent && p < lent + capacity;
  }
  void GiveBack() {
    if (memory) BstrFrameMemory::Return(memory);
    memory = nullptr;
  }
  std::uint8_t* memory = nullptr;
  const std::uint8_t* lent = nullptr;  // kept once the memory goes back
  std::size_t capacity = 0;
};

// A vector of `count` strings: "cell <i>", a null one every seventh, an empty one every eleventh.
VARIANT MakeStrings(ULONG count) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_BSTR;
  v.parray = SafeArrayCreateVector(VT_BSTR, 0, count);
  auto* cells = static_cast<BSTR*>(v.parray->pvData);
  for (ULONG i = 0; i < count; ++i)
    cells[i] = i % 7 == 3 ? nullptr
               : i % 11 == 5 ? SysAllocString(L"")
                             : SysAllocString(std::wstring_view(L"cell " + std::to_wstring(i)));
  return v;
}

bool SameStrings(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt || !a.parray || !b.parray || a.parray->rgsabound[0].cElements != b.parray->rgsabound[0].cElements)
    return false;
  const auto* x = static_cast<BSTR*>(a.parray->pvData);
  const auto* y = static_cast<BSTR*>(b.parray->pvData);
  for (ULONG i = 0; i < a.parray->rgsabound[0].cElements; ++i) {
    if (!x[i] || !y[i]) {
      if (x[i] != y[i]) return false;
    } else if (BstrToWstring(x[i]) != BstrToWstring(y[i])) {
      return false;
    }
  }
  return true;
}

// A table written as an image reads back whole (also by a reader that reads over a table of its
// own), is passed over to its end, and is refused, with whatever was read of it freed again, when
// cut short anywhere or when the reader did not ask for images.
TEST(WireImages, ATableReadsBackWholeOrIsRefusedWhole) {
  const struct {
    const char* what;
    VARIANT (*make)();
  } cases[] = {
      {"a table of VARIANTs", [] { return MakeTable(false); }},
      {"a vector of strings", [] { return MakeStrings(300); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT table = c.make();
    const long before = SysAllocatedCount();
    const std::vector<std::uint8_t> bytes = EncodedAsImages(table);
    std::uint16_t dims = 0;
    std::memcpy(&dims, bytes.data() + 2, 2);
    EXPECT_TRUE(dims & wire::kImageForm);
    auto same = [&](const VARIANT& back) {
      return table.vt == (VT_ARRAY | VT_VARIANT) ? SameTable(table, back) : SameStrings(table, back);
    };
    {
      wire::Reader r(bytes.data(), bytes.size());
      r.ReadImages(true);
      VARIANT back;
      ASSERT_TRUE(r.Variant(&back));
      EXPECT_TRUE(r.AtEnd());
      EXPECT_TRUE(same(back));
      VariantClear(&back);
      wire::Reader skip(bytes.data(), bytes.size());
      skip.ReadImages(true);
      EXPECT_TRUE(skip.SkipVariant());
      EXPECT_TRUE(skip.AtEnd());
      VARIANT held = c.make();
      wire::Reader over(bytes.data(), bytes.size());
      over.ReadImages(true);
      EXPECT_TRUE(over.RefillVariant(&held));
      EXPECT_TRUE(over.AtEnd());
      EXPECT_TRUE(same(held));
      VariantClear(&held);
    }
    EXPECT_EQ(SysAllocatedCount(), before);
    wire::Reader unasked(bytes.data(), bytes.size());
    VARIANT refused;
    EXPECT_FALSE(unasked.Variant(&refused));
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      wire::Reader r(bytes.data(), cut);
      r.ReadImages(true);
      VARIANT back;
      EXPECT_FALSE(r.Variant(&back)) << cut;
      EXPECT_EQ(back.vt, VT_EMPTY);
      wire::Reader skip(bytes.data(), cut);
      skip.ReadImages(true);
      EXPECT_FALSE(skip.SkipVariant()) << cut;
    }
    EXPECT_EQ(SysAllocatedCount(), before);
    VariantClear(&table);
  }
}

// The strings of a table read from an image are strings like any other: each has its length, is
// freed, made anew or resized on its own and on any thread, in any order; the table's memory goes
// when its last string goes (the address checks of the sanitizer builds see a leak or a use after
// it).
TEST(WireImages, StringsReadFromAnImageLiveAndGoEachOnTheirOwn) {
  const long before = SysAllocatedCount();
  VARIANT table = MakeStrings(64);
  const std::vector<std::uint8_t> bytes = EncodedAsImages(table);
  wire::Reader r(bytes.data(), bytes.size());
  r.ReadImages(true);
  VARIANT back;
  ASSERT_TRUE(r.Variant(&back));
  auto* cells = static_cast<BSTR*>(back.parray->pvData);
  for (ULONG i = 0; i < 64; ++i) {
    const BSTR sent = static_cast<BSTR*>(table.parray->pvData)[i];
    EXPECT_EQ(SysStringLen(cells[i]), SysStringLen(sent)) << i;
    EXPECT_EQ(SysStringByteLen(cells[i]), SysStringByteLen(sent)) << i;
  }
  // One freed and one kept out of the table, one made anew from another's text (which it may read
  // while it replaces it), one resized, one written in place, one freed on another thread.
  SysFreeString(cells[1]);
  cells[1] = nullptr;
  BSTR kept = cells[2];
  cells[2] = nullptr;
  ASSERT_TRUE(SysReAllocString(&cells[4], cells[6]));
  ASSERT_TRUE(SysReAllocStringLen(&cells[6], cells[6], 3));
  ASSERT_TRUE(SysResizeStringForWriting(&cells[8], 40));
  cells[9][0] = L'C';
  std::thread([&cells] {
    SysFreeString(cells[12]);
    cells[12] = nullptr;
  }).join();
  EXPECT_EQ(BstrToWstring(cells[4]), L"cell 6");
  EXPECT_EQ(BstrToWstring(cells[6]), L"cel");
  EXPECT_EQ(SysStringLen(cells[8]), 40u);
  EXPECT_EQ(BstrToWstring(cells[8]).substr(0, 6), L"cell 8");
  EXPECT_EQ(BstrToWstring(cells[9]), L"Cell 9");
  VariantClear(&back);
  // The block lives on for the string kept.
  EXPECT_EQ(BstrToWstring(kept), L"cell 2");
  // The table sent (64 cells, 9 of them null) and the string kept.
  EXPECT_EQ(SysAllocatedCount(), before + (64 - 9) + 1);
  SysFreeString(kept);
  VariantClear(&table);
  EXPECT_EQ(SysAllocatedCount(), before);
}

// An image whose bytes break its layout anywhere is refused as a whole, before any string is
// kept: read, passed over (as a reply is before it is read over the caller's own table) or read
// by a server, it changes nothing and leaves nothing behind.
TEST(WireImages, AnImageThatBreaksItsLayoutIsRefused) {
  VARIANT table = MakeStrings(20);
  const std::vector<std::uint8_t> good = EncodedAsImages(table);
  // u16 vt, u16 dimensions, u32 count, i32 lower bound, the codes, u32 size, u8 gap, the gap, the
  // image.
  constexpr std::size_t kCount = 4, kCodes = 12;
  const std::size_t sizeAt = kCodes + 20 * 4, gapAt = sizeAt + 4;
  const std::size_t imageAt = gapAt + 1 + good[gapAt];
  ASSERT_GE(good[gapAt], wire::kImageGap);
  ASSERT_EQ((wire::kFrameHeader + imageAt) % wire::kImageAlign, 0u);  // from the frame's start
  auto u32At = [](std::vector<std::uint8_t>& b, std::size_t at) -> std::uint32_t {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  auto put = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  std::vector<std::uint8_t> probe = good;
  ASSERT_EQ(u32At(probe, sizeAt), good.size() - imageAt);
  // The first cell is "cell 0": its code, and its record at the image's start.
  ASSERT_EQ(u32At(probe, kCodes), wire::kImageString | 6u);
  const std::size_t firstRecordEnd = imageAt + 12 + 6 * 4;
  const struct {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> change;
  } cases[] = {
      {"an image larger than the bytes left", [&](auto& b) { put(b, sizeAt, u32At(b, sizeAt) + 4); }},
      {"an image far larger than the bytes left", [&](auto& b) { put(b, sizeAt, 0xFFFFFFF0u); }},
      {"an image short of its last record", [&](auto& b) { put(b, sizeAt, u32At(b, sizeAt) - 4); }},
      {"an image of an odd size", [&](auto& b) { put(b, sizeAt, u32At(b, sizeAt) - 1); }},
      {"an image of no bytes", [&](auto& b) { put(b, sizeAt, 0); }},
      {"a gap short of a block's head", [&](auto& b) { b[gapAt] = wire::kImageGap - 1; }},
      {"a gap longer than alignment asks", [&](auto& b) { b[gapAt] = wire::kImageGap + wire::kImageAlign; }},
      {"a gap of 255 bytes", [&](auto& b) { b[gapAt] = 255; }},
      {"the bytes ending inside the gap", [&](auto& b) { b.resize(gapAt + 3); }},
      {"the bytes ending inside the image", [&](auto& b) { b.resize(b.size() - 6); }},
      {"a code longer than its record", [&](auto& b) { put(b, kCodes, wire::kImageString | 7u); }},
      {"a code shorter than its record", [&](auto& b) { put(b, kCodes, wire::kImageString | 5u); }},
      {"a code as long as the image", [&](auto& b) { put(b, kCodes, wire::kImageString | 0x7FFFFFFFu); }},
      {"a record's length not a whole character", [&](auto& b) { put(b, imageAt + 4, 6 * 4 + 1); }},
      {"a record's length beyond the image", [&](auto& b) { put(b, imageAt + 4, 0x7FFFFFF0u); }},
      {"a record at another place", [&](auto& b) { put(b, imageAt, u32At(b, imageAt) + 4); }},
      {"a record at place 0", [&](auto& b) { put(b, imageAt, 0); }},
      {"a record without its closing NUL", [&](auto& b) { put(b, firstRecordEnd - 4, L'x'); }},
      {"a record too many", [&](auto& b) { put(b, kCodes, wire::kNullString); }},
      {"a record too few", [&](auto& b) { put(b, kCodes + 3 * 4, wire::kImageString | 6u); }},
      {"a number in a table of strings", [&](auto& b) { put(b, kCodes + 3 * 4, VT_I4); }},
      {"more cells than codes", [&](auto& b) { put(b, kCount, 0x00FFFFFFu); }},
      {"an image of a null table", [&](auto& b) { b[2] = 0; }},
      {"an image of numbers", [&](auto& b) { b[0] = VT_I4; }},
  };
  const long before = SysAllocatedCount();
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes = good;
    c.change(bytes);
    wire::Reader r(bytes.data(), bytes.size());
    r.ReadImages(true);
    VARIANT back;
    EXPECT_FALSE(r.Variant(&back)) << c.what;
    EXPECT_EQ(back.vt, VT_EMPTY) << c.what;
    wire::Reader skip(bytes.data(), bytes.size());
    skip.ReadImages(true);
    EXPECT_FALSE(skip.SkipVariant() && skip.AtEnd()) << c.what;
    EXPECT_EQ(SysAllocatedCount(), before) << c.what;
  }
  VariantClear(&table);
}

// The server finds a table it left as it came (read from an image, its strings where the image
// laid them) by its image; one whose strings it changed, replaced or moved is found changed unless
// the strings it holds now are the same, wherever they lie.
TEST(WireImages, ATableLeftAsItCameMatchesItsImage) {
  const struct {
    const char* what;
    bool same;
    std::function<void(BSTR*)> change;
  } cases[] = {
      {"left as it came", true, [](BSTR*) {}},
      {"a character written in place", false, [](BSTR* c) { c[6][0] = L'C'; }},
      {"a character written over with itself", true, [](BSTR* c) { c[6][0] = L'c'; }},
      {"a string made anew with its text", true, [](BSTR* c) { SysReAllocString(&c[6], L"cell 6"); }},
      {"a string made anew with other text", false, [](BSTR* c) { SysReAllocString(&c[6], L"cell X"); }},
      {"a string made longer", false, [](BSTR* c) { SysReAllocString(&c[6], L"cell 66"); }},
      {"a string freed", false, [](BSTR* c) { SysFreeString(c[6]); c[6] = nullptr; }},
      {"an empty string for a null one", false, [](BSTR* c) { c[3] = SysAllocString(L""); }},
      {"two strings of one length swapped", false, [](BSTR* c) { std::swap(c[1], c[2]); }},
      {"every string made anew in a block of its own",
       true,
       [](BSTR* c) {
         BstrBlock block(40, 400);
         for (int i = 0; i < 40; ++i) {
           if (!c[i]) continue;
           BSTR s = block.Take(SysStringLen(c[i]));
           std::memcpy(s, c[i], SysStringByteLen(c[i]));
           SysFreeString(c[i]);
           c[i] = s;
         }
       }},
  };
  VARIANT table = MakeStrings(40);
  const std::vector<std::uint8_t> bytes = EncodedAsImages(table);
  const long before = SysAllocatedCount();
  for (const auto& c : cases) {
    wire::Reader r(bytes.data(), bytes.size());
    r.ReadImages(true);
    VARIANT held;
    ASSERT_TRUE(r.Variant(&held)) << c.what;
    c.change(static_cast<BSTR*>(held.parray->pvData));
    EXPECT_EQ(wire::Matches(held, bytes.data(), bytes.size(), true), c.same) << c.what;
    EXPECT_EQ(wire::Matches(held, bytes.data(), bytes.size(), true), c.same) << c.what << ", again";
    // The bytes the writer would write are the ones it is compared with.
    EXPECT_EQ(EncodedAsImages(held) == bytes, c.same) << c.what;
    // A writer without images writes other bytes; one whose frame put the bytes elsewhere, another
    // gap before the image.
    EXPECT_FALSE(wire::Matches(held, bytes.data(), bytes.size(), false)) << c.what;
    EXPECT_FALSE(wire::Matches(held, bytes.data(), bytes.size(), true, nullptr, wire::kFrameHeader + 1)) << c.what;
    VariantClear(&held);
    EXPECT_EQ(SysAllocatedCount(), before) << c.what;

    // The same, with the strings made where they lie in a frame's memory: compared with the bytes
    // as they came, and never found unchanged without them while they lie there. The frame's
    // memory goes back first: the strings keep it.
    InFrameMemory frame(bytes);
    wire::Reader in(frame.Payload(), bytes.size());
    in.ReadImages(true);
    in.MakeStringsInPlace(frame.memory, frame.Payload());
    ASSERT_TRUE(in.Variant(&held)) << c.what;
    EXPECT_TRUE(frame.Holds(static_cast<BSTR*>(held.parray->pvData)[0])) << c.what;
    c.change(static_cast<BSTR*>(held.parray->pvData));
    EXPECT_EQ(wire::Matches(held, frame.Payload(), bytes.size(), true, bytes.data()), c.same) << c.what << ", in place";
    if (frame.Holds(static_cast<BSTR*>(held.parray->pvData)[0])) {
      EXPECT_FALSE(wire::Matches(held, frame.Payload(), bytes.size(), true)) << c.what << ", in place, without the original";
    }
    frame.GiveBack();
    EXPECT_EQ(EncodedAsImages(held) == bytes, c.same) << c.what << ", in place";
    VariantClear(&held);
    EXPECT_EQ(SysAllocatedCount(), before) << c.what << ", in place";
  }
  VariantClear(&table);
}

// Of the images a frame's memory holds, one that makes up half of the bytes read or more has its
// strings made where it lies, once: read again, or smaller (a few strings kept would keep a large
// frame), it is copied out as any image.
TEST(WireImages, OnlyALargeImageIsMadeInPlaceAndOnlyOnce) {
  VARIANT table = MakeStrings(40);
  const std::vector<std::uint8_t> alone = EncodedAsImages(table);
  VARIANT beside;  // the table after a byte array three times its size
  VariantInit(&beside);
  beside.vt = VT_ARRAY | VT_VARIANT;
  beside.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  auto* two = static_cast<VARIANT*>(beside.parray->pvData);
  two[0].vt = VT_ARRAY | VT_UI1;
  two[0].parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(3 * alone.size()));
  VariantCopy(&two[1], &table);
  const std::vector<std::uint8_t> small = EncodedAsImages(beside);
  const long before = SysAllocatedCount();
  {
    InFrameMemory frame(alone);
    VARIANT first, second;
    wire::Reader r(frame.Payload(), alone.size());
    r.ReadImages(true);
    r.MakeStringsInPlace(frame.memory, frame.Payload());
    ASSERT_TRUE(r.Variant(&first));
    wire::Reader again(frame.Payload(), alone.size());
    again.ReadImages(true);
    again.MakeStringsInPlace(frame.memory, frame.Payload());
    ASSERT_TRUE(again.Variant(&second));
    EXPECT_TRUE(frame.Holds(static_cast<BSTR*>(first.parray->pvData)[0]));
    EXPECT_FALSE(frame.Holds(static_cast<BSTR*>(second.parray->pvData)[0]));
    EXPECT_TRUE(SameStrings(first, table));
    EXPECT_TRUE(SameStrings(second, table));
    VariantClear(&first);  // before the frame goes, this time
    frame.GiveBack();
    VariantClear(&second);
  }
  {
    InFrameMemory frame(small);
    VARIANT back;
    wire::Reader r(frame.Payload(), small.size());
    r.ReadImages(true);
    r.MakeStringsInPlace(frame.memory, frame.Payload());
    ASSERT_TRUE(r.Variant(&back));
    const VARIANT& cells = static_cast<VARIANT*>(back.parray->pvData)[1];
    EXPECT_FALSE(frame.Holds(static_cast<BSTR*>(cells.parray->pvData)[0]));
    EXPECT_TRUE(SameStrings(cells, table));
    frame.GiveBack();
    VariantClear(&back);
  }
  EXPECT_EQ(SysAllocatedCount(), before);
  VariantClear(&beside);
  VariantClear(&table);
}

}  // namespace wire_test
}  // namespace
