/*
 * Checks FormatWide, which fills a wide printf-style pattern from a braced list of mixed
 * arguments. It compares results against expected texts and expects FormatError for bad patterns,
 * missing or mismatched arguments, and widths or precisions past the formatter's bound.
 */
#include "Keelbase/WideFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {
namespace wide_format_test {

using keelbase::FormatError;
using keelbase::FormatWide;

// Each case is formatted when the table is built, and the loop only compares. Worked numbers: %hd
// and %hu on 70000 keep the low 16 bits, 70000 - 65536 = 4464. In %*d with {4, 1} the width 4
// comes from the list before the value 1, giving three spaces then 1.
TEST(WideFormat, ConversionsFollowThePlatformsWidePrintf) {
  // A null wide text prints as nothing, as the third case expects.
  const wchar_t* nullText = nullptr;
  struct {
    std::wstring got;
    std::wstring expected;
  } cases[] = {
      {FormatWide(L"%s|%S|%ls", {L"wide", "narrow \xC3\xA4", std::wstring(L"std")}), L"wide|narrow \u00e4|std"},
      {FormatWide(L"[%5s][%-5s][%.2s]", {L"ab", L"cd", L"xyz"}), L"[   ab][cd   ][xy]"},
      {FormatWide(L"[%s]", {nullText}), L"[]"},
      {FormatWide(L"%d %i %+d %05d", {-7, 8, 9, 42}), L"-7 8 +9 00042"},
      {FormatWide(L"%ld %lu", {E_FAIL, E_FAIL}), L"-2147467259 2147500037"},
      {FormatWide(L"%08lx %X %#x", {E_FAIL, 255u, 16}), L"80004005 FF 0x10"},
      {FormatWide(L"%hd %hu", {70000, 70000}), L"4464 4464"},
      {FormatWide(L"%lld %I64d %I64u", {std::int64_t{1} << 40, std::int64_t{-5}, std::uint64_t{1} << 63}),
       L"1099511627776 -5 9223372036854775808"},
      {FormatWide(L"%f %.2f %e %g", {1.5, 2.0, 1500.0, 0.25}), L"1.500000 2.00 1.500000e+03 0.25"},
      {FormatWide(L"%*d|%-*d|%.*f", {4, 1, 3, 2, 1, 3.14159}), L"   1|2  |3.1"},
      {FormatWide(L"%c%C", {L'a', L'\u00e9'}), L"a\u00e9"},
      {FormatWide(L"100%% sure", {}), L"100% sure"},
      {FormatWide(L"no conversions", {1, 2}), L"no conversions"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

// Covers a text for %d, a number for %s or %f, too few arguments, an unknown conversion, a lone
// trailing %, a null pattern and an oversized written width.
TEST(WideFormat, ArgumentsOfTheWrongKindOrMissingRaise) {
  EXPECT_THROW(FormatWide(L"%d", {L"text"}), FormatError);
  EXPECT_THROW(FormatWide(L"%s", {42}), FormatError);
  EXPECT_THROW(FormatWide(L"%f", {42}), FormatError);
  EXPECT_THROW(FormatWide(L"%s %s", {L"one"}), FormatError);
  EXPECT_THROW(FormatWide(L"%s", {}), FormatError);
  EXPECT_THROW(FormatWide(L"%q", {1}), FormatError);
  EXPECT_THROW(FormatWide(L"ends in %", {}), FormatError);
  EXPECT_THROW(FormatWide(nullptr, {}), FormatError);
  EXPECT_THROW(FormatWide(L"%999999999d", {1}), FormatError);
}

// A width or precision, written or given as an argument, is bounded whatever its value: no text
// or argument makes the formatter pad without limit (or overflow while it measures).
TEST(WideFormat, WidthsAndPrecisionsAreBounded) {
  const std::int64_t kMin = INT64_MIN, kMax = INT64_MAX;
  EXPECT_THROW(FormatWide(L"%.999999999s", {L"x"}), FormatError);
  EXPECT_THROW(FormatWide(L"%99999999999999999999999d", {1}), FormatError);
  // Widths given as arguments at both 64-bit extremes, and just past the bound either side, must
  // raise rather than pad.
  for (std::int64_t width : {kMin, kMin + 1, std::int64_t{-100001}, std::int64_t{100001}, kMax}) {
    SCOPED_TRACE(width);
    EXPECT_THROW(FormatWide(L"%*s", {width, L"x"}), FormatError);
  }
  // A negative width from an argument left-justifies: -3 pads x on the right to three characters.
  EXPECT_EQ(FormatWide(L"%*s|", {-3, L"x"}), L"x  |");
  EXPECT_EQ(FormatWide(L"%.*s|", {kMin, L"xyz"}), L"xyz|") << "a negative precision is none";
  EXPECT_EQ(FormatWide(L"%.*s|", {kMax, L"xyz"}), L"xyz|");
}

}  // namespace wide_format_test
}  // namespace
