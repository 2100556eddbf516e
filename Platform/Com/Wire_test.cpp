// The value encoding of calls between processes: values that travel, read back at the end of a
// frame.
#include "Platform/Com/Wire.h"

#include <gtest/gtest.h>

#include "Platform/OleAuto/OleAuto.h"

namespace {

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

}  // namespace
