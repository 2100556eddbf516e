// Internal to the room: the number scanner and real formatter that the coercions and the locale
// functions share.
#pragma once

#include <string>
#include <string_view>

#include "Locale.h"

namespace oleauto_detail {

// A number read from text: (-1)^negative * digits * 10^exponent. `digits` has no leading zeros and
// is empty for zero.
struct ParsedNumber {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// Leading and trailing blanks, a sign, the locale's thousands and decimal separators and an
// exponent. False when the text is not a number.
bool ParseNumberText(std::wstring_view text, const LocaleInfo& loc, ParsedNumber* out);
// DISP_E_OVERFLOW when the value is beyond a double.
HRESULT NumberToDouble(const ParsedNumber& n, double* out);
// Rounds half to even to an integer; false when it does not fit in [min, max].
bool NumberToInteger(const ParsedNumber& n, __int128 min, __int128 max, __int128* out);

// How a real's last shown digit rounds when the value lies exactly halfway: a VT_R8 to the even
// digit, a VT_R4 away from zero (654322.25 as "654322.3").
enum class RealTies { kToEven, kAwayFromZero };

// A real with up to `precision` significant digits and the locale's decimal separator, written
// out in full ("0.000056789") unless its first digit lies beyond the precision or below 1E-11
// ("1E+15", "5.6789E-12").
std::wstring FormatReal(double v, int precision, const LocaleInfo& loc, RealTies ties = RealTies::kToEven);

// The locale for an LCID; the user's locale for the default ids and for ids the layer does not know.
const LocaleInfo& ResolveLocale(LCID lcid);

bool IsBlank(wchar_t c);

}  // namespace oleauto_detail
