// VariantChangeType(Ex): text to and from every scalar, numbers among themselves, booleans, the
// special types and objects.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>

#include "OleAuto.h"
#include "Platform/OleAuto/testsupport/TestObjects.h"

namespace {
namespace coercion_test {

// Short labels for the numeric and date types these tests convert to, used only in failure
// messages; any other type, VT_BSTR, VT_ERROR and VT_NULL among them, prints as "?".
const wchar_t* Name(VARTYPE vt) {
  switch (vt) {
    case VT_I1: return L"I1";
    case VT_UI1: return L"UI1";
    case VT_I2: return L"I2";
    case VT_UI2: return L"UI2";
    case VT_I4: return L"I4";
    case VT_UI4: return L"UI4";
    case VT_INT: return L"INT";
    case VT_UINT: return L"UINT";
    case VT_I8: return L"I8";
    case VT_UI8: return L"UI8";
    case VT_R4: return L"R4";
    case VT_R8: return L"R8";
    case VT_CY: return L"CY";
    case VT_DECIMAL: return L"DECIMAL";
    case VT_BOOL: return L"BOOL";
    case VT_DATE: return L"DATE";
    default: return L"?";
  }
}

// The value of a numeric VARIANT as a double, for comparing tables of results.
double AsDouble(const VARIANT& v) {
  // A copy is converted, so the value under test keeps its own type; the tables compare through
  // this double, so a true boolean reads -1, a currency its scaled-down value and a date its
  // serial number.
  _variant_t copy(v);
  copy.ChangeType(VT_R8);
  return copy.dblVal;
}

// Wraps the text in a BSTR variant and converts it with no flags; the tests check `out`
// afterwards, and expect it still VT_EMPTY when the conversion fails.
HRESULT FromText(const wchar_t* text, VARTYPE vt, LCID lcid, _variant_t* out) {
  _variant_t src(text);
  return VariantChangeTypeEx(out, &src, lcid, 0, vt);
}

// Every conversion to text here is expected to succeed: a failure is recorded as a test failure,
// and "<failed>" is returned so that the caller's comparison fails too, instead of reading a
// bstrVal that was never set.
std::wstring ToText(const VARIANT& v, LCID lcid = LCID_EN_US, USHORT flags = 0) {
  _variant_t out;
  HRESULT hr = VariantChangeTypeEx(&out, &v, lcid, flags, VT_BSTR);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(out.vt, VT_BSTR);
  return SUCCEEDED(hr) ? BstrToWstring(out.bstrVal) : L"<failed>";
}

// Parsing follows the locale's separators, and fractions bound for an integer type round half to
// even: "2.5" gives 2 and "3.5" gives 4 as VT_I4.
TEST(TextToNumber, ParsesUnderTheLocale) {
  struct Case {
    const wchar_t* text;
    LCID lcid;
    VARTYPE vt;
    double expected;
  };
  // The expected numbers are doubles compared within a few units in the last place. The VT_R4 row
  // expects 0.1f so that the single's widened value matches. "12.34565" as VT_CY keeps four
  // places: the cut falls on a 5 after an even 6, so it stays 12.3456. In German "1.5" reads as
  // 15, because '.' groups thousands there.
  const Case cases[] = {
      {L"  42 ", LCID_EN_US, VT_I4, 42},
      {L"-17", LCID_EN_US, VT_I2, -17},
      {L"+7", LCID_EN_US, VT_UI1, 7},
      {L"2.5", LCID_EN_US, VT_I4, 2},     // half to even
      {L"3.5", LCID_EN_US, VT_I4, 4},
      {L"-2.5", LCID_EN_US, VT_I4, -2},
      {L"2.51", LCID_EN_US, VT_I2, 3},
      {L"1,234.5", LCID_EN_US, VT_R8, 1234.5},
      {L"1,234,567", LCID_EN_US, VT_I4, 1234567},
      {L"1e3", LCID_EN_US, VT_I4, 1000},
      {L"1.5E-2", LCID_EN_US, VT_R8, 0.015},
      {L".5", LCID_EN_US, VT_R8, 0.5},
      {L"5.", LCID_EN_US, VT_R8, 5},
      {L"0.1", LCID_EN_US, VT_R4, 0.1f},
      {L"12.3456", LCID_EN_US, VT_CY, 12.3456},
      {L"12.34565", LCID_EN_US, VT_CY, 12.3456},  // currency keeps four places, half to even
      {L"0.1", LCID_EN_US, VT_DECIMAL, 0.1},
      {L"1.234,5", LCID_DE_DE, VT_R8, 1234.5},
      {L"0,25", LCID_DE_DE, VT_R8, 0.25},
      {L"2,5", LCID_DE_DE, VT_I4, 2},
      {L"1.5", LCID_DE_DE, VT_R8, 15},         // '.' groups thousands in German
      {L"-1,5e2", LCID_DE_DE, VT_R8, -150},
      {L"1\u00A0234,5", LCID_FR_FR, VT_R8, 1234.5},
      {L"1 234,5", LCID_FR_FR, VT_R8, 1234.5},
      {L"3.25", LOCALE_INVARIANT, VT_R8, 3.25},
  };
  // ASSERT stops the whole test at the first text that does not parse, since the checks after it
  // would read an unset value.
  for (const Case& c : cases) {
    _variant_t out;
    ASSERT_EQ(FromText(c.text, c.vt, c.lcid, &out), S_OK) << c.text << L" as " << Name(c.vt);
    EXPECT_EQ(out.vt, c.vt) << c.text;
    EXPECT_DOUBLE_EQ(AsDouble(out), c.expected) << c.text << L" as " << Name(c.vt);
  }
}

TEST(TextToNumber, TextThatIsNoNumberIsATypeMismatch) {
  // Empty and blank text, trailing letters, a space inside the digits (en-US does not group with
  // spaces, French does), an exponent with no digits, a doubled sign, two decimal points, a
  // currency sign, a hex prefix and a dangling group separator.
  const wchar_t* texts[] = {L"", L"   ", L"abc", L"12abc", L"1 2", L"1e", L"--1", L"1.2.3", L"$5", L"0x10", L"1,5,"};
  for (const wchar_t* t : texts) {
    for (VARTYPE vt : {VT_I4, VT_R8, VT_CY, VT_DECIMAL, VT_UI1}) {
      _variant_t out;
      EXPECT_EQ(FromText(t, vt, LCID_EN_US, &out), DISP_E_TYPEMISMATCH) << t << L" as " << Name(vt);
      // A failed conversion leaves the destination as it was: still empty.
      EXPECT_EQ(out.vt, VT_EMPTY);
    }
  }
  // The decimal separator of one locale is not that of another.
  _variant_t out;
  // Under German the comma is the decimal point, so a '.' after it cannot be a group separator and
  // the text fails; the same digits without it parse as 1.5, not 15.
  EXPECT_EQ(FromText(L"1,5.", VT_R8, LCID_DE_DE, &out), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(FromText(L"1,5", VT_R8, LCID_DE_DE, &out), S_OK);
  EXPECT_EQ(out.dblVal, 1.5);
}

TEST(TextToNumber, OverflowsAtTheBoundariesOfEachType) {
  struct Case {
    VARTYPE vt;
    const wchar_t* lastInside;
    const wchar_t* firstOutside;
  };
  // Each row pairs the last text the type accepts with the first it rejects. Fractional rows round
  // before the range check: 255.4 rounds to 255 and fits a VT_UI1, while 255.5 rounds half to even
  // to 256 and overflows. -32768.5 rounds to -32768, but -32769.5 rounds to -32770. The VT_DECIMAL
  // edge is the largest 96-bit mantissa.
  const Case cases[] = {
      {VT_I1, L"-128", L"-129"},
      {VT_I1, L"127", L"128"},
      {VT_UI1, L"255", L"256"},
      {VT_UI1, L"0", L"-1"},
      {VT_I2, L"-32768", L"-32769"},
      {VT_I2, L"32767", L"32768"},
      {VT_UI2, L"65535", L"65536"},
      {VT_I4, L"2147483647", L"2147483648"},
      {VT_I4, L"-2147483648", L"-2147483649"},
      {VT_INT, L"2147483647", L"2147483648"},
      {VT_UI4, L"4294967295", L"4294967296"},
      {VT_UINT, L"4294967295", L"4294967296"},
      {VT_I8, L"9223372036854775807", L"9223372036854775808"},
      {VT_I8, L"-9223372036854775808", L"-9223372036854775809"},
      {VT_UI8, L"18446744073709551615", L"18446744073709551616"},
      {VT_UI1, L"255.4", L"255.5"},
      {VT_I2, L"-32768.5", L"-32769.5"},
      {VT_CY, L"922337203685477.5807", L"922337203685477.5808"},
      {VT_R4, L"3.4e38", L"3.5e38"},
      {VT_R8, L"1.7e308", L"1.8e308"},
      {VT_DECIMAL, L"79228162514264337593543950335", L"79228162514264337593543950336"},
  };
  for (const Case& c : cases) {
    _variant_t out;
    EXPECT_EQ(FromText(c.lastInside, c.vt, LCID_EN_US, &out), S_OK) << c.lastInside << L" as " << Name(c.vt);
    _variant_t over;
    EXPECT_EQ(FromText(c.firstOutside, c.vt, LCID_EN_US, &over), DISP_E_OVERFLOW)
        << c.firstOutside << L" as " << Name(c.vt);
  }
  _variant_t big;
  // 18446744073709551615 has no exact double, so an exact equality with UINT64_MAX shows the text
  // is read into the 64-bit integer directly, without passing through a double.
  ASSERT_EQ(FromText(L"18446744073709551615", VT_UI8, LCID_EN_US, &big), S_OK);
  EXPECT_EQ(big.ullVal, UINT64_MAX);
  ASSERT_EQ(FromText(L"-9223372036854775808", VT_I8, LCID_EN_US, &big), S_OK);
  EXPECT_EQ(big.llVal, INT64_MIN);
}

// Doubles are written with at most fifteen significant digits: 1/3 gives fifteen 3s.
// 123456789012345 (fifteen digits) stays plain, while 1e15 would need sixteen and goes to the
// exponent form. Singles get seven digits, as FLT_MAX shows.
TEST(NumberToText, WritesTheWayThePlatformDoes) {
  struct Case {
    _variant_t value;
    LCID lcid;
    const wchar_t* expected;
  };
  // -1.50, stored as mantissa 150 with scale 2 and the negative sign; the text drops the trailing
  // zero and reads "-1.5".
  DECIMAL dec{};
  dec.Lo64 = 150;
  dec.scale = 2;
  dec.sign = DECIMAL_NEG;
  // Currency is an integer scaled by 10000, so 12345 is written "1.2345" and 15000 under German
  // "1,5".
  CY cy{12345};
  const Case cases[] = {
      {_variant_t(0.1), LCID_EN_US, L"0.1"},
      {_variant_t(-2.5), LCID_EN_US, L"-2.5"},
      {_variant_t(100.0), LCID_EN_US, L"100"},
      {_variant_t(1.0 / 3.0), LCID_EN_US, L"0.333333333333333"},
      {_variant_t(2.0 / 3.0), LCID_EN_US, L"0.666666666666667"},
      {_variant_t(123456789012345.0), LCID_EN_US, L"123456789012345"},
      {_variant_t(1e15), LCID_EN_US, L"1E+15"},
      {_variant_t(1e20), LCID_EN_US, L"1E+20"},
      {_variant_t(-1.5e-7), LCID_EN_US, L"-0.00000015"},
      {_variant_t(0.0001), LCID_EN_US, L"0.0001"},
      {_variant_t(123456789012345678.0), LCID_EN_US, L"1.23456789012346E+17"},
      {_variant_t(1e300), LCID_EN_US, L"1E+300"},
      {_variant_t(1234.5), LCID_DE_DE, L"1234,5"},
      {_variant_t(1234.5), LCID_FR_FR, L"1234,5"},
      {_variant_t(0.1f), LCID_EN_US, L"0.1"},
      {_variant_t(FLT_MAX), LCID_EN_US, L"3.402823E+38"},
      {_variant_t(-5), LCID_EN_US, L"-5"},
      {_variant_t(static_cast<BYTE>(200)), LCID_EN_US, L"200"},
      {_variant_t(static_cast<long long>(INT64_MIN)), LCID_EN_US, L"-9223372036854775808"},
      {_variant_t(cy), LCID_EN_US, L"1.2345"},
      {_variant_t(CY{15000}), LCID_DE_DE, L"1,5"},
      {_variant_t(CY{-10000}), LCID_EN_US, L"-1"},
      {_variant_t(dec), LCID_EN_US, L"-1.5"},
      {_variant_t(), LCID_EN_US, L""},
  };
  for (const Case& c : cases) EXPECT_EQ(ToText(c.value, c.lcid), c.expected) << c.expected;
  // A plain VARIANT is built by hand, because these cases need its fields set directly; it holds
  // only scalars, so it is reused for VT_I1 without being cleared.
  VARIANT u8;
  VariantInit(&u8);
  u8.vt = VT_UI8;
  u8.ullVal = UINT64_MAX;
  EXPECT_EQ(ToText(u8), L"18446744073709551615");
  u8.vt = VT_I1;
  u8.cVal = -128;
  EXPECT_EQ(ToText(u8), L"-128");
}

// Reals round half to even before the range check. -0.5 rounds to zero and fits a VT_UI1, but
// -0.51 rounds to -1 and overflows. 254.5 rounds down to the even 254, and -2147483648.5 rounds to
// -2147483648, which still fits a VT_I4. 9.3e18 exceeds INT64_MAX, and 1e15 is past the largest
// currency. Any nonzero real becomes a true boolean, read here as -1.
TEST(NumberToNumber, RealsRoundHalfToEvenAndOverflowAtTheEdges) {
  struct Case {
    double value;
    VARTYPE vt;
    HRESULT hr;
    double expected;
  };
  const Case cases[] = {
      {2.5, VT_I4, S_OK, 2},
      {3.5, VT_I4, S_OK, 4},
      {-2.5, VT_I4, S_OK, -2},
      {-3.5, VT_I2, S_OK, -4},
      {0.5, VT_UI1, S_OK, 0},
      {1.5, VT_UI1, S_OK, 2},
      {-0.5, VT_UI1, S_OK, 0},
      {-0.51, VT_UI1, DISP_E_OVERFLOW, 0},
      {255.5, VT_UI1, DISP_E_OVERFLOW, 0},
      {254.5, VT_UI1, S_OK, 254},
      {2147483647.4, VT_I4, S_OK, 2147483647},
      {2147483647.5, VT_I4, DISP_E_OVERFLOW, 0},
      {-2147483648.5, VT_I4, S_OK, -2147483648.0},
      {32767.5, VT_I2, DISP_E_OVERFLOW, 0},
      {-128.5, VT_I1, S_OK, -128},
      {9.3e18, VT_I8, DISP_E_OVERFLOW, 0},
      {1e19, VT_UI8, S_OK, 1e19},
      {-1, VT_UI4, DISP_E_OVERFLOW, 0},
      {1e39, VT_R4, DISP_E_OVERFLOW, 0},
      {1.23456, VT_CY, S_OK, 1.2346},
      {1e15, VT_CY, DISP_E_OVERFLOW, 0},
      {0.4, VT_BOOL, S_OK, -1},
      {0.0, VT_BOOL, S_OK, 0},
      {-657434.0, VT_DATE, S_OK, -657434.0},
      {-657436.0, VT_DATE, DISP_E_OVERFLOW, 0},
      {2958466.0, VT_DATE, DISP_E_OVERFLOW, 0},
  };
  for (const Case& c : cases) {
    _variant_t src(c.value);
    _variant_t out;
    EXPECT_EQ(VariantChangeType(&out, &src, 0, c.vt), c.hr) << c.value << L" to " << Name(c.vt);
    if (c.hr == S_OK) {
      EXPECT_EQ(out.vt, c.vt);
      EXPECT_DOUBLE_EQ(AsDouble(out), c.expected) << c.value << L" to " << Name(c.vt);
    } else {
      // A failed conversion leaves the destination empty.
      EXPECT_EQ(out.vt, VT_EMPTY);
    }
  }
}

TEST(NumberToNumber, IntegersCurrencyAndDecimal) {
  struct Case {
    _variant_t value;
    VARTYPE vt;
    HRESULT hr;
  };
  VARIANT ui4;
  VariantInit(&ui4);
  ui4.vt = VT_UI4;
  // 0x80000000 is one past the largest VT_I4 but fits easily in a VT_I8.
  ui4.ulVal = 0x80000000u;
  VARIANT ui8;
  VariantInit(&ui8);
  ui8.vt = VT_UI8;
  ui8.ullVal = UINT64_MAX;
  // The largest whole currency is 922337203685477, since the stored integer is scaled by 10000;
  // one more overflows. UINT64_MAX becomes a double only by rounding, which still counts as S_OK.
  const Case cases[] = {
      {_variant_t(32768), VT_I2, DISP_E_OVERFLOW},
      {_variant_t(-32768), VT_I2, S_OK},
      {_variant_t(-1), VT_UI2, DISP_E_OVERFLOW},
      {_variant_t(ui4), VT_I4, DISP_E_OVERFLOW},
      {_variant_t(ui4), VT_I8, S_OK},
      {_variant_t(ui8), VT_I8, DISP_E_OVERFLOW},
      {_variant_t(static_cast<long long>(-1)), VT_UI8, DISP_E_OVERFLOW},
      {_variant_t(ui8), VT_R8, S_OK},
      {_variant_t(static_cast<long long>(INT64_MAX)), VT_CY, DISP_E_OVERFLOW},
      {_variant_t(static_cast<long long>(922337203685477LL)), VT_CY, S_OK},
      {_variant_t(static_cast<long long>(922337203685478LL)), VT_CY, DISP_E_OVERFLOW},
      {_variant_t(ui8), VT_DECIMAL, S_OK},
  };
  for (const Case& c : cases) {
    _variant_t out;
    EXPECT_EQ(VariantChangeType(&out, &c.value, 0, c.vt), c.hr) << c.value.vt << L" to " << Name(c.vt);
  }
  // Currency and decimal round half to even into integers, and carry their digits to text exactly.
  _variant_t cy(CY{25000});
  // 25000 is 2.5, which rounds to the even 2; 35000 (3.5) rounds to 4. -25001 is -2.5001, not a
  // half, so it rounds away to -3.
  EXPECT_EQ(static_cast<int>(cy), 2);
  EXPECT_EQ(static_cast<int>(_variant_t(CY{35000})), 4);
  EXPECT_EQ(static_cast<int>(_variant_t(CY{-25001})), -3);
  _variant_t dec(0.1);
  // A double becomes a decimal through its shortest fifteen-digit text, so 0.1 keeps scale 1
  // rather than the long binary expansion.
  dec.ChangeType(VT_DECIMAL);
  EXPECT_EQ(ToText(dec), L"0.1");
  EXPECT_EQ(dec.decVal.scale, 1);
  _variant_t dec25;
  ASSERT_EQ(FromText(L"2.5", VT_DECIMAL, LCID_EN_US, &dec25), S_OK);
  EXPECT_EQ(static_cast<int>(dec25), 2);
  dec25.ChangeType(VT_CY);
  EXPECT_EQ(dec25.cyVal.int64, 25000);
  _variant_t big;
  // Twenty-eight significant digits fit the 96-bit mantissa, so the text comes back unchanged.
  ASSERT_EQ(FromText(L"123456789012345678901234.5678", VT_DECIMAL, LCID_EN_US, &big), S_OK);
  EXPECT_EQ(ToText(big), L"123456789012345678901234.5678");
  _variant_t cyText;
  ASSERT_EQ(FromText(L"-922337203685477.5808", VT_CY, LCID_EN_US, &cyText), S_OK);
  // The smallest currency is exactly INT64_MIN in its scaled integer, and it is written back digit
  // for digit.
  EXPECT_EQ(cyText.cyVal.int64, INT64_MIN);
  EXPECT_EQ(ToText(cyText), L"-922337203685477.5808");
}

// Reals down to 1e-11 are written in full; from 1e-12 down the exponent form is used.
// 9.999999999999999e-12 first rounds to fifteen digits, becoming 1e-11, so it takes the full form.
// A single needing an eighth digit, such as 1e7f, goes to the exponent with two exponent digits,
// "1E+07".
TEST(NumberToText, SmallRealsAreWrittenInFullDownTo1E11) {
  struct Case {
    _variant_t value;
    LCID lcid;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {_variant_t(5.6789e-5), LCID_EN_US, L"0.000056789"},
      {_variant_t(5.6789e-6), LCID_EN_US, L"0.0000056789"},
      {_variant_t(5.6789e-7), LCID_EN_US, L"0.00000056789"},
      {_variant_t(5.6789e-8), LCID_EN_US, L"0.000000056789"},
      {_variant_t(5.6789e-9), LCID_EN_US, L"0.0000000056789"},
      {_variant_t(5.6789e-10), LCID_EN_US, L"0.00000000056789"},
      {_variant_t(5.6789e-11), LCID_EN_US, L"0.000000000056789"},
      {_variant_t(5.6789e-12), LCID_EN_US, L"5.6789E-12"},
      {_variant_t(5.6789e-13), LCID_EN_US, L"5.6789E-13"},
      {_variant_t(-5.6789e-5), LCID_EN_US, L"-0.000056789"},
      {_variant_t(1e-11), LCID_EN_US, L"0.00000000001"},
      {_variant_t(1e-12), LCID_EN_US, L"1E-12"},
      {_variant_t(1.23456789012345e-11), LCID_EN_US, L"0.0000000000123456789012345"},
      {_variant_t(9.999999999999999e-12), LCID_EN_US, L"0.00000000001"},  // rounds up into the full form
      {_variant_t(5.6789e-5), LCID_DE_DE, L"0,000056789"},
      {_variant_t(0.00005f), LCID_EN_US, L"0.00005"},
      {_variant_t(0.000005f), LCID_EN_US, L"0.000005"},
      {_variant_t(-0.000005f), LCID_DE_DE, L"-0,000005"},
      {_variant_t(1e-12f), LCID_EN_US, L"1E-12"},
      // What already agreed stays.
      {_variant_t(0.0001), LCID_EN_US, L"0.0001"},
      {_variant_t(1e15), LCID_EN_US, L"1E+15"},
      {_variant_t(1e7f), LCID_EN_US, L"1E+07"},
      {_variant_t(1234567.0f), LCID_EN_US, L"1234567"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToText(c.value, c.lcid), c.expected) << c.expected;
}

// 654322.25f is exactly representable and lies halfway at the seventh digit; a single rounds it
// away from zero to 654322.3, where half to even would give .2. 4194304.5f likewise gives 4194305.
TEST(NumberToText, ASingleExactlyHalfwayRoundsAwayFromZero) {
  struct Case {
    float value;
    LCID lcid;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {654322.25f, LCID_EN_US, L"654322.3"},
      {-654322.25f, LCID_EN_US, L"-654322.3"},
      {654322.25f, LCID_DE_DE, L"654322,3"},
      {4194304.5f, LCID_EN_US, L"4194305"},
      {654322.2f, LCID_EN_US, L"654322.2"},  // not a half: 654322.1875
      {0.1f, LCID_EN_US, L"0.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToText(_variant_t(c.value), c.lcid), c.expected) << c.expected;
  // A double keeps rounding half to even.
  EXPECT_EQ(ToText(_variant_t(100000000000000.5)), L"100000000000000");
}

// A boolean converts the number it actually holds, not a normalised true: 1 stays 1, and -1 read
// as unsigned becomes 255 in a byte or 65535 in a VT_UI2.
TEST(Booleans, KeepTheNumberTheyHold) {
  struct Case {
    VARIANT_BOOL held;
    VARTYPE vt;
    double expected;
  };
  const Case cases[] = {
      {1, VT_I4, 1},      {1, VT_UI1, 1},     {1, VT_CY, 1},      {1, VT_R8, 1},
      {1, VT_I2, 1},      {1, VT_UI4, 1},     {1, VT_DECIMAL, 1}, {-1, VT_I4, -1},
      {-1, VT_UI1, 255},  {-1, VT_UI2, 65535}, {-1, VT_CY, -1},   {0, VT_UI1, 0},
  };
  for (const Case& c : cases) {
    _variant_t b;
    b.vt = VT_BOOL;
    b.boolVal = c.held;
    _variant_t out;
    ASSERT_EQ(VariantChangeType(&out, &b, 0, c.vt), S_OK) << c.held << L" to " << Name(c.vt);
    EXPECT_EQ(out.vt, c.vt);
    EXPECT_DOUBLE_EQ(AsDouble(out), c.expected) << c.held << L" to " << Name(c.vt);
  }
  _variant_t one;
  one.vt = VT_BOOL;
  one.boolVal = 1;
  _variant_t cy;
  ASSERT_EQ(VariantChangeType(&cy, &one, 0, VT_CY), S_OK);
  // One whole unit of currency is stored as 10000.
  EXPECT_EQ(cy.cyVal.int64, 10000);
  // Without flags a boolean is written as its number; VARIANT_ALPHABOOL writes a word for any
  // nonzero value, and the bool constructor's true holds -1.
  EXPECT_EQ(ToText(one), L"1");
  EXPECT_EQ(ToText(one, LCID_EN_US, VARIANT_ALPHABOOL), L"True");
  EXPECT_EQ(ToText(_variant_t(true)), L"-1");
}

// Sets vt and boolVal directly, so that a boolean can hold any 16-bit value, not only the two
// standard ones.
_variant_t Boolean(VARIANT_BOOL held) {
  _variant_t b;
  b.vt = VT_BOOL;
  b.boolVal = held;
  return b;
}

// To a decimal a boolean gives only its sign: every negative value becomes -1 and every positive
// one 1. To VT_I1 it keeps the low byte: 128 is 0x80 and reads -128; -129 is 0xFF7F and keeps
// 0x7F, 127; 200 reads -56; 256 keeps 0; 32767 keeps 0xFF, -1.
TEST(Booleans, ADecimalTakesTheSignAndASignedByteTheLowByte) {
  struct Case {
    VARIANT_BOOL held;
    VARTYPE vt;
    double expected;
  };
  const Case cases[] = {
      {-1, VT_DECIMAL, -1},     {-2, VT_DECIMAL, -1},    {-32768, VT_DECIMAL, -1}, {-255, VT_DECIMAL, -1},
      {1, VT_DECIMAL, 1},       {2, VT_DECIMAL, 1},      {32767, VT_DECIMAL, 1},   {0, VT_DECIMAL, 0},
      {128, VT_I1, -128},       {-129, VT_I1, 127},      {-1, VT_I1, -1},          {1, VT_I1, 1},
      {127, VT_I1, 127},        {-128, VT_I1, -128},     {256, VT_I1, 0},          {-32768, VT_I1, 0},
      {32767, VT_I1, -1},       {200, VT_I1, -56},
      // The other signed types keep the number.
      {-32768, VT_I2, -32768},  {-2, VT_I4, -2},         {300, VT_I8, 300},        {-2, VT_R8, -2},
      {-2, VT_CY, -2},
  };
  for (const Case& c : cases) {
    const _variant_t b = Boolean(c.held);
    _variant_t out;
    ASSERT_EQ(VariantChangeType(&out, &b, 0, c.vt), S_OK) << c.held << L" to " << Name(c.vt);
    EXPECT_EQ(out.vt, c.vt);
    EXPECT_DOUBLE_EQ(AsDouble(out), c.expected) << c.held << L" to " << Name(c.vt);
  }
  // Every value a VT_BOOL can hold.
  for (int held = SHRT_MIN; held <= SHRT_MAX; ++held) {
    const _variant_t b = Boolean(static_cast<VARIANT_BOOL>(held));
    VARIANT dec;
    VariantInit(&dec);
    ASSERT_EQ(VariantChangeType(&dec, &b, 0, VT_DECIMAL), S_OK) << held;
    ASSERT_EQ(dec.vt, VT_DECIMAL);
    EXPECT_EQ(dec.decVal.scale, 0) << held;
    EXPECT_EQ(dec.decVal.Hi32, 0u) << held;
    EXPECT_EQ(dec.decVal.Lo64, held == 0 ? 0u : 1u) << held;
    EXPECT_EQ(dec.decVal.sign, held < 0 ? DECIMAL_NEG : 0) << held;
    VARIANT i1;
    VariantInit(&i1);
    ASSERT_EQ(VariantChangeType(&i1, &b, 0, VT_I1), S_OK) << held;
    ASSERT_EQ(i1.vt, VT_I1);
    EXPECT_EQ(static_cast<signed char>(i1.cVal), static_cast<signed char>(held & 0xFF)) << held;
  }
}

// A single reaches a decimal through its seven significant digits. 654322.25f therefore rounds
// away from zero, as in its text. 1e20f, which is not exactly 1e20 in binary, becomes exactly 1
// followed by twenty zeros. FLT_MAX is far beyond the 96-bit mantissa and overflows. A single
// widened to a double is read at fifteen digits instead, hence scale 15.
TEST(NumberToNumber, ASingleBecomesADecimalThroughItsSevenDigits) {
  struct Case {
    _variant_t value;
    HRESULT hr;
    const wchar_t* text;
    BYTE scale;
  };
  const Case cases[] = {
      {_variant_t(0.4f), S_OK, L"0.4", 1},
      {_variant_t(0.1f), S_OK, L"0.1", 1},
      {_variant_t(-2.5f), S_OK, L"-2.5", 1},
      {_variant_t(0.00005f), S_OK, L"0.00005", 5},
      {_variant_t(654322.25f), S_OK, L"654322.3", 1},
      {_variant_t(1e20f), S_OK, L"100000000000000000000", 0},
      {_variant_t(FLT_MAX), DISP_E_OVERFLOW, nullptr, 0},
      // A double keeps its fifteen digits.
      {_variant_t(0.4), S_OK, L"0.4", 1},
      {_variant_t(static_cast<double>(0.4f)), S_OK, L"0.400000005960464", 15},
  };
  for (const Case& c : cases) {
    _variant_t out;
    ASSERT_EQ(VariantChangeType(&out, &c.value, 0, VT_DECIMAL), c.hr) << (c.text ? c.text : L"overflow");
    // An overflow row has no text to compare, so it stops after the status check.
    if (c.hr != S_OK) continue;
    EXPECT_EQ(out.vt, VT_DECIMAL);
    EXPECT_EQ(ToText(out), c.text);
    EXPECT_EQ(out.decVal.scale, c.scale) << c.text;
  }
}

// A decimal with a scale above 28, or a sign byte other than 0 or DECIMAL_NEG, fails every
// conversion with E_INVALIDARG, even to VT_BSTR, VT_DECIMAL, VT_EMPTY or VT_NULL. Scale 28 is
// still accepted.
TEST(NumberToNumber, AnInvalidDecimalConvertsToNothing) {
  struct Case {
    BYTE scale;
    BYTE sign;
    HRESULT hr;
  };
  const Case cases[] = {
      {29, 0, E_INVALIDARG},   {255, 0, E_INVALIDARG},  {29, DECIMAL_NEG, E_INVALIDARG}, {0, 0x01, E_INVALIDARG},
      {2, 0x7F, E_INVALIDARG}, {0, 0xFF, E_INVALIDARG}, {28, 0, S_OK},                    {28, DECIMAL_NEG, S_OK},
  };
  const VARTYPE targets[] = {VT_I4, VT_UI1, VT_I8, VT_R8, VT_R4, VT_CY, VT_BOOL, VT_DATE, VT_BSTR, VT_DECIMAL, VT_EMPTY, VT_NULL};
  for (const Case& c : cases) {
    _variant_t dec;
    dec.vt = VT_DECIMAL;
    dec.decVal.Lo64 = 15;
    dec.decVal.scale = c.scale;
    dec.decVal.sign = c.sign;
    for (VARTYPE vt : targets) {
      // The destination starts as a VT_I4, so a rejected conversion can be seen to leave it as it
      // was.
      _variant_t out(7);
      EXPECT_EQ(VariantChangeType(&out, &dec, 0, vt), c.hr)
          << "scale " << int(c.scale) << " sign " << int(c.sign) << L" to " << Name(vt);
      if (c.hr != S_OK) {
        EXPECT_EQ(out.vt, VT_I4);  // left as it was
      }
    }
    // A reference to one is no better.
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_DECIMAL | VT_BYREF;
    ref.pdecVal = &dec.decVal;
    _variant_t out;
    EXPECT_EQ(VariantChangeType(&out, &ref, 0, VT_R8), c.hr);
  }
}

// An error converts only to VT_ERROR, and nothing else becomes one. Every scalar, text, empty and
// null included, may become VT_NULL, but an object may not, and that refusal never calls into the
// object.
TEST(SpecialTypes, ErrorsConvertToNothingAndScalarsToNull) {
  FakeObject obj;
  struct Case {
    _variant_t value;
    VARTYPE vt;
    HRESULT hr;
  };
  const _variant_t err(static_cast<long>(DISP_E_PARAMNOTFOUND), VT_ERROR);
  VARIANT null;
  VariantInit(&null);
  null.vt = VT_NULL;
  const Case cases[] = {
      {err, VT_I4, DISP_E_TYPEMISMATCH},
      {err, VT_EMPTY, DISP_E_TYPEMISMATCH},
      {err, VT_NULL, DISP_E_TYPEMISMATCH},
      {err, VT_UI4, DISP_E_TYPEMISMATCH},
      {err, VT_ERROR, S_OK},
      {_variant_t(5), VT_ERROR, DISP_E_TYPEMISMATCH},
      {_variant_t(5u), VT_ERROR, DISP_E_TYPEMISMATCH},
      {_variant_t(L"5"), VT_ERROR, DISP_E_TYPEMISMATCH},
      {_variant_t(5), VT_NULL, S_OK},
      {_variant_t(2.5), VT_NULL, S_OK},
      {_variant_t(2.5f), VT_NULL, S_OK},
      {_variant_t(L"text"), VT_NULL, S_OK},
      {_variant_t(true), VT_NULL, S_OK},
      {_variant_t(38138.0, VT_DATE), VT_NULL, S_OK},
      {_variant_t(CY{10000}), VT_NULL, S_OK},
      {_variant_t(static_cast<BYTE>(3)), VT_NULL, S_OK},
      {_variant_t(static_cast<long long>(3)), VT_NULL, S_OK},
      {_variant_t(), VT_NULL, S_OK},
      {_variant_t(null), VT_NULL, S_OK},
      {_variant_t(static_cast<IDispatch*>(&obj)), VT_NULL, DISP_E_TYPEMISMATCH},
  };
  for (const Case& c : cases) {
    // The destination starts as a BSTR, so a failed conversion shows as still VT_BSTR; on success
    // the old text is replaced.
    _variant_t out(L"before");
    EXPECT_EQ(VariantChangeType(&out, &c.value, 0, c.vt), c.hr) << c.value.vt << L" to " << c.vt;
    if (c.hr == S_OK) {
      EXPECT_EQ(out.vt, c.vt);
    } else {
      EXPECT_EQ(out.vt, VT_BSTR);
    }
  }
  // No row invoked the object's default member.
  EXPECT_EQ(obj.invokes, 0);
}

TEST(Booleans, ToAndFromNumbersAndText) {
  _variant_t t(true), f(false);
  EXPECT_EQ(ToText(t), L"-1");
  EXPECT_EQ(ToText(f), L"0");
  // VARIANT_ALPHABOOL alone writes the English words whatever the locale; with VARIANT_LOCALBOOL
  // added, the locale's own words are used.
  EXPECT_EQ(ToText(t, LCID_EN_US, VARIANT_ALPHABOOL), L"True");
  EXPECT_EQ(ToText(f, LCID_DE_DE, VARIANT_ALPHABOOL), L"False");
  EXPECT_EQ(ToText(t, LCID_DE_DE, VARIANT_ALPHABOOL | VARIANT_LOCALBOOL), L"Wahr");
  EXPECT_EQ(ToText(f, LCID_FR_FR, VARIANT_ALPHABOOL | VARIANT_LOCALBOOL), L"Faux");

  _variant_t out;
  ASSERT_EQ(VariantChangeType(&out, &t, 0, VT_I4), S_OK);
  EXPECT_EQ(out.lVal, -1);
  ASSERT_EQ(VariantChangeType(&out, &t, 0, VT_UI1), S_OK);
  EXPECT_EQ(out.bVal, 255);
  ASSERT_EQ(VariantChangeType(&out, &t, 0, VT_R8), S_OK);
  EXPECT_EQ(out.dblVal, -1.0);
  _variant_t two(2);
  // Any nonzero number becomes VARIANT_TRUE, so the stored value is normalised to -1, unlike the
  // boolean-to-number direction.
  ASSERT_EQ(VariantChangeType(&out, &two, 0, VT_BOOL), S_OK);
  EXPECT_EQ(out.boolVal, VARIANT_TRUE);

  struct Case {
    const wchar_t* text;
    LCID lcid;
    HRESULT hr;
    VARIANT_BOOL expected;
  };
  // Text is read as a boolean word, which may be wrapped in '#', or as a number under the locale,
  // where any nonzero value is true. English words are also accepted under German, but German
  // words are not accepted under English. Empty text is a mismatch.
  const Case cases[] = {
      {L"True", LCID_EN_US, S_OK, VARIANT_TRUE},
      {L"false", LCID_EN_US, S_OK, VARIANT_FALSE},
      {L"  TRUE ", LCID_EN_US, S_OK, VARIANT_TRUE},
      {L"#TRUE#", LCID_EN_US, S_OK, VARIANT_TRUE},
      {L"#False#", LCID_EN_US, S_OK, VARIANT_FALSE},
      {L"Wahr", LCID_DE_DE, S_OK, VARIANT_TRUE},
      {L"falsch", LCID_DE_DE, S_OK, VARIANT_FALSE},
      {L"True", LCID_DE_DE, S_OK, VARIANT_TRUE},
      {L"1", LCID_EN_US, S_OK, VARIANT_TRUE},
      {L"-1", LCID_EN_US, S_OK, VARIANT_TRUE},
      {L"0", LCID_EN_US, S_OK, VARIANT_FALSE},
      {L"0.4", LCID_EN_US, S_OK, VARIANT_TRUE},
      {L"0,0", LCID_DE_DE, S_OK, VARIANT_FALSE},
      {L"Wahr", LCID_EN_US, DISP_E_TYPEMISMATCH, 0},
      {L"yes", LCID_EN_US, DISP_E_TYPEMISMATCH, 0},
      {L"", LCID_EN_US, DISP_E_TYPEMISMATCH, 0},
  };
  for (const Case& c : cases) {
    _variant_t b;
    ASSERT_EQ(FromText(c.text, VT_BOOL, c.lcid, &b), c.hr) << c.text;
    if (c.hr == S_OK) {
      EXPECT_EQ(b.boolVal, c.expected) << c.text;
    }
  }
}

TEST(SpecialTypes, EmptyNullErrorAndBadTypes) {
  _variant_t empty;
  _variant_t out;
  // An empty variant converts to zero for every number and to the date serial 0.
  for (VARTYPE vt : {VT_I2, VT_I4, VT_UI1, VT_R8, VT_CY, VT_DECIMAL, VT_DATE}) {
    ASSERT_EQ(VariantChangeType(&out, &empty, 0, vt), S_OK) << Name(vt);
    EXPECT_EQ(AsDouble(out), 0.0);
  }
  ASSERT_EQ(VariantChangeType(&out, &empty, 0, VT_BOOL), S_OK);
  EXPECT_EQ(out.boolVal, VARIANT_FALSE);
  ASSERT_EQ(VariantChangeType(&out, &empty, 0, VT_BSTR), S_OK);
  // Empty to text gives an allocated BSTR of length zero, never a null one.
  ASSERT_NE(out.bstrVal, nullptr);
  EXPECT_EQ(SysStringLen(out.bstrVal), 0u);

  VARIANT null;
  VariantInit(&null);
  null.vt = VT_NULL;
  // Null converts to nothing but VT_NULL, whether the target is a scalar, text or an object.
  for (VARTYPE vt : {VT_EMPTY, VT_I4, VT_BSTR, VT_BOOL, VT_R8, VT_DATE, VT_DISPATCH}) {
    _variant_t o;
    EXPECT_EQ(VariantChangeType(&o, &null, 0, vt), DISP_E_TYPEMISMATCH) << vt;
  }
  ASSERT_EQ(VariantChangeType(&out, &null, 0, VT_NULL), S_OK);
  EXPECT_EQ(out.vt, VT_NULL);

  _variant_t err(static_cast<long>(E_FAIL), VT_ERROR);
  EXPECT_EQ(VariantChangeType(&out, &err, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&out, &err, 0, VT_R8), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(VariantChangeType(&out, &err, 0, VT_ERROR), S_OK);
  EXPECT_EQ(out.scode, E_FAIL);
  _variant_t code(5);
  // Empty cannot become an error either.
  EXPECT_EQ(VariantChangeType(&out, &empty, 0, VT_ERROR), DISP_E_TYPEMISMATCH);

  // Undefined types, VT_VARIANT, a by-reference target, VT_VOID and VT_HRESULT are all rejected as
  // bad types before the number is looked at.
  for (VARTYPE bad : {static_cast<VARTYPE>(0x7F), static_cast<VARTYPE>(VT_VARIANT), static_cast<VARTYPE>(VT_I4 | VT_BYREF),
                      static_cast<VARTYPE>(VT_VOID), static_cast<VARTYPE>(VT_HRESULT)}) {
    _variant_t o;
    EXPECT_EQ(VariantChangeType(&o, &code, 0, bad), DISP_E_BADVARTYPE) << bad;
  }
  VARIANT weird;
  VariantInit(&weird);
  weird.vt = 0x7F;
  // An undefined source type is rejected the same way.
  EXPECT_EQ(VariantChangeType(&out, &weird, 0, VT_I4), DISP_E_BADVARTYPE);
}

// For a VT_VARIANT or VT_RECORD target, the answer depends on the source: a boolean (held directly
// or by reference), a null or an error gives DISP_E_TYPEMISMATCH, while a number or a text gives
// DISP_E_BADVARTYPE. Either way the destination is not touched.
TEST(SpecialTypes, BooleansNullsAndErrorsMismatchAVariantOrARecord) {
  VARIANT null;
  VariantInit(&null);
  null.vt = VT_NULL;
  VARIANT_BOOL held = VARIANT_TRUE;
  VARIANT boolRef;
  VariantInit(&boolRef);
  boolRef.vt = VT_BOOL | VT_BYREF;
  boolRef.pboolVal = &held;
  struct Case {
    _variant_t value;
    HRESULT hr;
  };
  const Case cases[] = {
      {_variant_t(true), DISP_E_TYPEMISMATCH},
      {Boolean(0), DISP_E_TYPEMISMATCH},
      {_variant_t(null), DISP_E_TYPEMISMATCH},
      {_variant_t(static_cast<long>(DISP_E_PARAMNOTFOUND), VT_ERROR), DISP_E_TYPEMISMATCH},
      {_variant_t(boolRef), DISP_E_TYPEMISMATCH},
      // Every other source meets a bad type there.
      {_variant_t(5), DISP_E_BADVARTYPE},
      {_variant_t(L"5"), DISP_E_BADVARTYPE},
      {_variant_t(2.5), DISP_E_BADVARTYPE},
  };
  for (const Case& c : cases) {
    for (VARTYPE vt : {static_cast<VARTYPE>(VT_VARIANT), static_cast<VARTYPE>(VT_RECORD)}) {
      _variant_t out(L"before");
      EXPECT_EQ(VariantChangeTypeEx(&out, &c.value, LCID_EN_US, 0, vt), c.hr) << c.value.vt << L" to " << vt;
      EXPECT_EQ(out.vt, VT_BSTR);  // left as it was
    }
  }
  // Other bad targets stay bad for these sources too.
  for (VARTYPE bad : {static_cast<VARTYPE>(VT_VOID), static_cast<VARTYPE>(VT_HRESULT), static_cast<VARTYPE>(0x7F),
                      static_cast<VARTYPE>(VT_BOOL | VT_BYREF)}) {
    _variant_t out;
    // For the other bad targets, null and boolean sources get DISP_E_BADVARTYPE like any other
    // source.
    EXPECT_EQ(VariantChangeType(&out, &null, 0, bad), DISP_E_BADVARTYPE) << bad;
    const _variant_t b(true);
    EXPECT_EQ(VariantChangeType(&out, &b, 0, bad), DISP_E_BADVARTYPE) << bad;
  }
}

// By-reference sources are read through their pointer: a long, a BSTR, and a VARIANT whose inner
// text is converted in turn.
TEST(SourcesByReference, AreReadThroughTheReference) {
  const long before = SysAllocatedCount();
  {
    LONG n = 7;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &n;
    EXPECT_EQ(ToText(ref), L"7");
    BSTR text = SysAllocString(L"3.5");
    ref.vt = VT_BSTR | VT_BYREF;
    ref.pbstrVal = &text;
    _variant_t out;
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_R8), S_OK);
    EXPECT_EQ(out.vt, VT_R8);
    EXPECT_EQ(out.dblVal, 3.5);
    _variant_t inner(L"12");
    ref.vt = VT_VARIANT | VT_BYREF;
    ref.pvarVal = &inner;
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_I2), S_OK);
    EXPECT_EQ(out.iVal, 12);
    // Converting a reference in place gives a value; the referenced text stays with its owner.
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_BSTR | VT_BYREF;
    self.pbstrVal = &text;
    // Converting a by-reference BSTR into itself gives a fresh BSTR value. The caller still owns
    // `text` and frees it, so the variant must be cleared separately for the allocation count to
    // balance.
    ASSERT_EQ(VariantChangeType(&self, &self, 0, VT_BSTR), S_OK);
    EXPECT_EQ(self.vt, VT_BSTR);
    EXPECT_NE(self.bstrVal, text);
    VariantClear(&self);
    SysFreeString(text);
  }
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(InPlace, ConvertingAVariantIntoItselfFreesTheOldValue) {
  const long before = SysAllocatedCount();
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(L"41");
  // In-place conversion frees the old string; back to text, a new "41" is allocated. The unchanged
  // count at the end shows that neither step leaks a string nor frees one twice.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 41);
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(BstrToWstring(v.bstrVal), L"41");
  EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_DATE), DISP_E_TYPEMISMATCH);
  // "41" cannot become a date, and the failure leaves the text variant untouched.
  EXPECT_EQ(v.vt, VT_BSTR);  // a failed coercion leaves the value alone
  VariantClear(&v);
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(Objects, DefaultMemberAndInterfaceQueries) {
  const long before = SysAllocatedCount();
  {
    FakeObject obj;
    obj.value.vt = VT_I4;
    obj.value.lVal = 5;
    _variant_t disp(static_cast<IDispatch*>(&obj));
    // The test expects two references while the variant holds the object.
    EXPECT_EQ(obj.refs, 2u);
    EXPECT_EQ(ToText(disp), L"5");
    // Conversion to a scalar or text invokes the object's default member; with VARIANT_NOVALUEPROP
    // the conversion fails without invoking it, so the count stays at 2. An error returned by the
    // invocation is passed on as it is.
    EXPECT_EQ(obj.invokes, 1);
    _variant_t out;
    ASSERT_EQ(VariantChangeType(&out, &disp, 0, VT_R8), S_OK);
    EXPECT_EQ(out.dblVal, 5.0);
    EXPECT_EQ(VariantChangeType(&out, &disp, VARIANT_NOVALUEPROP, VT_BSTR), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(obj.invokes, 2);
    obj.invokeResult = E_ACCESSDENIED;
    EXPECT_EQ(VariantChangeType(&out, &disp, 0, VT_BSTR), E_ACCESSDENIED);

    // Converting between object interfaces adds one reference each (3, then 4), and clearing both
    // results returns the count to 2.
    ASSERT_EQ(VariantChangeType(&out, &disp, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(out.vt, VT_UNKNOWN);
    EXPECT_EQ(obj.refs, 3u);
    _variant_t back;
    ASSERT_EQ(VariantChangeType(&back, &out, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(back.pdispVal, static_cast<IDispatch*>(&obj));
    EXPECT_EQ(obj.refs, 4u);
    back.Clear();
    out.Clear();
    EXPECT_EQ(obj.refs, 2u);

    FakeUnknown unk;
    _variant_t u(static_cast<IUnknown*>(&unk));
    // An object without IDispatch fails the query with E_NOINTERFACE. It cannot become text, and
    // neither failure leaves an extra reference behind.
    EXPECT_EQ(VariantChangeType(&out, &u, 0, VT_DISPATCH), E_NOINTERFACE);
    EXPECT_EQ(VariantChangeType(&out, &u, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(unk.refs, 2u);

    _variant_t nothing(static_cast<IDispatch*>(nullptr));
    // A null dispatch pointer has no value to read, and a number cannot become an object.
    EXPECT_EQ(VariantChangeType(&out, &nothing, 0, VT_I4), DISP_E_TYPEMISMATCH);
    _variant_t number(3);
    EXPECT_EQ(VariantChangeType(&out, &number, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
  }
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(Arrays, KeepTheirTypeOnly) {
  _variant_t arr(SafeArrayCreateVector(VT_I4, 0, 2), VT_I4, false);
  _variant_t out;
  // An array converts only to its own array type: not to a scalar, nor to an array of another
  // element type.
  EXPECT_EQ(VariantChangeType(&out, &arr, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&out, &arr, 0, VT_ARRAY | VT_BSTR), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(VariantChangeType(&out, &arr, 0, VT_ARRAY | VT_I4), S_OK);
  // The converted array is a copy, not the source's own array.
  EXPECT_NE(out.parray, arr.parray);
}

}  // namespace coercion_test
}  // namespace
