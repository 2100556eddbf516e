// VARIANT life cycle and the coercions of VariantChangeType.
#include "Variant.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Locale.h"
#include "NumberText.h"
#include "Strings.h"

using oleauto_detail::ParsedNumber;

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

bool IsScalarBase(VARTYPE t) {
  switch (t) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DECIMAL: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// A type a VARIANT may carry.
bool IsValidVt(VARTYPE vt) {
  // Splits vt into its base type and flag bits, and any flag other than VT_ARRAY or VT_BYREF makes
  // it invalid. VT_EMPTY and VT_NULL are valid only bare, and VT_VARIANT only with a flag:
  // VT_ARRAY | VT_VARIANT and VT_BYREF | VT_VARIANT pass, while plain VT_VARIANT and VT_BYREF |
  // VT_EMPTY do not.
  const VARTYPE base = vt & VT_TYPEMASK;
  const VARTYPE flags = vt & ~VT_TYPEMASK;
  if (flags & ~(VT_ARRAY | VT_BYREF)) return false;
  if (flags == 0) return base == VT_EMPTY || base == VT_NULL || IsScalarBase(base);
  return IsScalarBase(base) || base == VT_VARIANT;
}

bool IsIntegerType(VARTYPE t) {
  switch (t) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8:
      return true;
    default:
      return false;
  }
}

// Gives the inclusive bounds of each integer type, widened to i128 so one comparison serves both
// signed and unsigned targets. Any type not listed, here VT_UI8, gets the unsigned 64-bit range.
void IntegerRange(VARTYPE t, i128* min, i128* max) {
  switch (t) {
    case VT_I1: *min = -128; *max = 127; break;
    case VT_UI1: *min = 0; *max = 255; break;
    case VT_I2: *min = -32768; *max = 32767; break;
    case VT_UI2: *min = 0; *max = 65535; break;
    case VT_I4: case VT_INT: *min = INT32_MIN; *max = INT32_MAX; break;
    case VT_UI4: case VT_UINT: *min = 0; *max = UINT32_MAX; break;
    case VT_I8: *min = INT64_MIN; *max = INT64_MAX; break;
    default: *min = 0; *max = UINT64_MAX; break;
  }
}

// Writes v into the union member for t with a truncating cast and no range check. Callers check it
// against IntegerRange first, unless they want the low bits kept.
void StoreInteger(VARIANT* out, VARTYPE t, i128 v) {
  out->vt = t;
  switch (t) {
    case VT_I1: out->cVal = static_cast<CHAR>(static_cast<signed char>(v)); break;
    case VT_UI1: out->bVal = static_cast<BYTE>(v); break;
    case VT_I2: out->iVal = static_cast<SHORT>(v); break;
    case VT_UI2: out->uiVal = static_cast<USHORT>(v); break;
    case VT_I4: out->lVal = static_cast<LONG>(v); break;
    case VT_UI4: out->ulVal = static_cast<ULONG>(v); break;
    case VT_INT: out->intVal = static_cast<INT>(v); break;
    case VT_UINT: out->uintVal = static_cast<UINT>(v); break;
    case VT_I8: out->llVal = static_cast<LONGLONG>(v); break;
    default: out->ullVal = static_cast<ULONGLONG>(v); break;
  }
}

// Reverses StoreInteger, sign-extending the signed types. The default reads ullVal, so callers
// must pass an integer type.
i128 ReadInteger(const VARIANT* v) {
  switch (v->vt) {
    case VT_I1: return static_cast<signed char>(v->cVal);
    case VT_UI1: return v->bVal;
    case VT_I2: return v->iVal;
    case VT_UI2: return v->uiVal;
    case VT_I4: return v->lVal;
    case VT_UI4: return v->ulVal;
    case VT_INT: return v->intVal;
    case VT_UINT: return v->uintVal;
    case VT_I8: return v->llVal;
    default: return static_cast<i128>(v->ullVal);
  }
}

// Ties go to the even neighbour: 2.5 floors to 2 with diff 0.5, and 2 is even, so 2; 3.5 gives 4;
// -2.5 floors to -3, which is odd, so -2.
double RoundHalfEven(double x) {
  double r = std::floor(x);
  const double diff = x - r;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  return r;
}

// q = n / d rounded half to even (d > 0).
i128 DivideHalfEven(i128 n, i128 d) {
  // Divides the magnitude unsigned and then restores the sign, so ties round the same way on both
  // sides of zero. For -25000 / 10000, q is 2 and r is 5000, an exact half with an even q, so the
  // result is -2; 35000 / 10000 gives 4.
  const bool neg = n < 0;
  u128 a = neg ? static_cast<u128>(-n) : static_cast<u128>(n);
  const u128 ud = static_cast<u128>(d);
  u128 q = a / ud, r = a % ud;
  if (r * 2 > ud || (r * 2 == ud && (q & 1))) ++q;
  return neg ? -static_cast<i128>(q) : static_cast<i128>(q);
}

// Loops for an exact power of ten; 10^28, the largest valid DECIMAL scale, is far inside u128.
u128 Pow10(int n) {
  u128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

// ---- DECIMAL ----

const u128 kMax96 = (static_cast<u128>(1) << 96) - 1;

// The 96-bit mantissa, with Hi32 above the low 64 bits.
u128 DecMantissa(const DECIMAL& d) { return (static_cast<u128>(d.Hi32) << 64) | d.Lo64; }

// The mantissa must fit in 96 bits, because the Hi32 cast keeps only bits 64 to 95. A zero
// mantissa never gets DECIMAL_NEG, so no negative zero is stored.
void SetDecimal(DECIMAL* d, u128 m, int scale, bool negative) {
  d->wReserved = 0;
  d->scale = static_cast<BYTE>(scale);
  d->sign = negative && m != 0 ? DECIMAL_NEG : 0;
  d->Hi32 = static_cast<ULONG>(m >> 64);
  d->Lo64 = static_cast<ULONGLONG>(m);
}

// Drops trailing zero digits of the fraction.
void NormalizeDecimal(DECIMAL* d) {
  // Divides out factors of ten while the scale allows: 15000 at scale 4 (1.5000) becomes 15 at
  // scale 1. A zero ends at scale 0, and an integer keeps its trailing zeros because its scale is
  // already 0.
  u128 m = DecMantissa(*d);
  int scale = d->scale;
  while (scale > 0 && m % 10 == 0) {
    m /= 10;
    --scale;
  }
  SetDecimal(d, m, scale, d->sign == DECIMAL_NEG);
}

HRESULT DecimalFromNumber(const ParsedNumber& n, DECIMAL* out) {
  // Empty digits stand for zero here, so the result is an unsigned 0 whatever the sign and
  // exponent.
  if (n.digits.empty()) {
    SetDecimal(out, 0, 0, false);
    return S_OK;
  }
  const int len = static_cast<int>(n.digits.size());
  // The value is digits × 10^exponent. A non-negative exponent gives an integer, and more than 29
  // digits in all cannot fit. A 29-digit value may still exceed kMax96, hence the second check.
  if (n.exponent >= 0) {
    if (len + n.exponent > 29) return DISP_E_OVERFLOW;
    u128 m = 0;
    for (char c : n.digits) m = m * 10 + static_cast<unsigned>(c - '0');
    m *= Pow10(n.exponent);
    if (m > kMax96) return DISP_E_OVERFLOW;
    SetDecimal(out, m, 0, n.negative);
    return S_OK;
  }
  // For a fraction the scale is the negated exponent. Digits are dropped from the right until the
  // scale is at most 28 and at most 29 digits remain. For example, "15" with exponent -29 drops
  // one digit, keeps 1, and rounds the tie to the even 2 at scale 28.
  const int scale = -n.exponent;
  int drop = scale > 28 ? scale - 28 : 0;
  if (len - drop > 29) drop = len - 29;
  // Each pass drops one more digit while the rounded mantissa exceeds 96 bits. Once that would
  // reach the integer digits (drop beyond scale), the value is an overflow.
  for (;; ++drop) {
    if (drop > scale) return DISP_E_OVERFLOW;
    const int keep = len - drop;
    u128 m = 0;
    for (int k = 0; k < keep; ++k) m = m * 10 + static_cast<unsigned>(n.digits[static_cast<std::size_t>(k)] - '0');
    // Rounds half to even on the dropped digits: the first dropped digit decides, and the rest
    // only break a tie. When more digits are dropped than exist, keep is negative, m stays 0 and
    // no digit is read, so a value far below 1E-28 becomes zero.
    if (drop > 0 && keep >= 0) {
      const int first = n.digits[static_cast<std::size_t>(keep)] - '0';
      bool rest = false;
      for (int k = keep + 1; k < len; ++k)
        if (n.digits[static_cast<std::size_t>(k)] != '0') rest = true;
      if (first > 5 || (first == 5 && (rest || (m & 1)))) ++m;
    }
    if (m <= kMax96) {
      SetDecimal(out, m, scale - drop, n.negative);
      NormalizeDecimal(out);
      return S_OK;
    }
  }
}

// Lists the mantissa's digits, most significant first; the do loop yields "0" for a zero mantissa.
std::string DecimalDigits(const DECIMAL& d) {
  u128 m = DecMantissa(d);
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  return s;
}

// Builds text such as "15e-1" for mantissa 15 at scale 1 and parses it with from_chars. The double
// is therefore the one nearest the exact decimal value.
double DecimalToDouble(const DECIMAL& d) {
  std::string text = DecimalDigits(d) + "e-" + std::to_string(d.scale);
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return d.sign == DECIMAL_NEG ? -v : v;
}

// Normalizes first so trailing fraction zeros vanish, then pads so at least one integer digit
// exists. Mantissa 5 at scale 3 becomes "0005", and the separator goes after intLen 1, giving
// "0.005" with the locale's separator.
std::wstring DecimalToText(const DECIMAL& dIn, const LocaleInfo& loc) {
  DECIMAL d = dIn;
  NormalizeDecimal(&d);
  std::string digits = DecimalDigits(d);
  const std::size_t scale = d.scale;
  if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
  std::wstring out;
  if (d.sign == DECIMAL_NEG && DecMantissa(d) != 0) out.push_back(L'-');
  const std::size_t intLen = digits.size() - scale;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k == intLen) out.push_back(loc.decimalSep);
    out.push_back(static_cast<wchar_t>(digits[k]));
  }
  return out;
}

// Currency counts ten-thousandths, so it becomes a DECIMAL at scale 4: 15000 prints as "1.5".
// Widening to i128 before negating keeps the magnitude of INT64_MIN.
std::wstring CurrencyToText(LONGLONG cy, const LocaleInfo& loc) {
  DECIMAL d;
  const bool neg = cy < 0;
  const u128 m = neg ? static_cast<u128>(-static_cast<i128>(cy)) : static_cast<u128>(cy);
  SetDecimal(&d, m, 4, neg);
  return DecimalToText(d, loc);
}

// Formats as signed 64-bit first. Only a value above INT64_MAX, reachable from VT_UI8, is
// formatted again as unsigned, and that text replaces the first.
std::wstring IntegerToText(i128 v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
  if (v > INT64_MAX) res = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned long long>(v));
  return std::wstring(buf, res.ptr);
}

// A VT_R8 with 15 significant digits, a VT_R4 with 7 (an exact half rounds away from zero).
std::wstring RealText(double v, bool single, const LocaleInfo& loc) {
  using oleauto_detail::RealTies;
  return single ? oleauto_detail::FormatReal(v, 7, loc, RealTies::kAwayFromZero)
                : oleauto_detail::FormatReal(v, 15, loc, RealTies::kToEven);
}

// A scale beyond 28 or a sign byte other than 0 and DECIMAL_NEG.
bool IsValidDecimal(const DECIMAL& d) { return d.scale <= 28 && (d.sign == 0 || d.sign == DECIMAL_NEG); }

// ---- numbers between types ----

// A numeric value on its way from one type to another.
struct Num {
  // Only the field that kind selects is meaningful: i for kInt (also VT_EMPTY and VT_BOOL), d for
  // kReal, cy for kCy in ten-thousandths, and dec for kDec.
  enum Kind { kInt, kReal, kCy, kDec } kind = kInt;
  i128 i = 0;
  double d = 0;
  LONGLONG cy = 0;
  DECIMAL dec{};
  // Set for a VT_BOOL source, so StoreNum can give unsigned targets the boolean's bits and
  // VT_DECIMAL its sign.
  bool fromBool = false;
  bool single = false;  // a VT_R4: seven significant digits
};

// Coerce calls this only after text, object, VT_NULL and VT_ERROR sources are handled, so the
// default case sees integer types only. VT_EMPTY stays the integer 0, and VT_DATE travels as its
// plain day count.
Num NumOf(const VARIANT* v) {
  Num n;
  switch (v->vt) {
    case VT_EMPTY: break;
    case VT_BOOL:
      // The number it holds: VARIANT_TRUE is -1, but C code writing TRUE leaves 1.
      n.i = v->boolVal;
      n.fromBool = true;
      break;
    case VT_R4:
      n.kind = Num::kReal;
      n.d = v->fltVal;
      n.single = true;
      break;
    case VT_R8: n.kind = Num::kReal; n.d = v->dblVal; break;
    case VT_DATE: n.kind = Num::kReal; n.d = v->date; break;
    case VT_CY: n.kind = Num::kCy; n.cy = v->cyVal.int64; break;
    case VT_DECIMAL: n.kind = Num::kDec; n.dec = v->decVal; break;
    default: n.i = ReadInteger(v); break;
  }
  return n;
}

// A NaN real compares unequal to 0.0, so it counts as nonzero.
bool IsZero(const Num& n) {
  switch (n.kind) {
    case Num::kInt: return n.i == 0;
    case Num::kReal: return n.d == 0.0;
    case Num::kCy: return n.cy == 0;
    default: return DecMantissa(n.dec) == 0;
  }
}

// The value rounded half to even to an integer; false when it is far beyond any integer type.
bool NumToInteger(const Num& n, i128* out) {
  switch (n.kind) {
    case Num::kInt: *out = n.i; return true;
    case Num::kReal: {
      // The 1e30 bound keeps the cast to i128 defined. Written as a negated comparison, it also
      // rejects NaN and infinities. A value below the bound but beyond every integer type fails
      // the caller's range check instead.
      if (!(std::fabs(n.d) < 1e30)) return false;
      *out = static_cast<i128>(RoundHalfEven(n.d));
      return true;
    }
    // cy 25000 (2.5) rounds to 2, and 35000 (3.5) rounds to 4; a decimal below divides its signed
    // mantissa by 10^scale the same way.
    case Num::kCy: *out = DivideHalfEven(n.cy, 10000); return true;
    default: {
      i128 m = static_cast<i128>(DecMantissa(n.dec));
      if (n.dec.sign == DECIMAL_NEG) m = -m;
      *out = DivideHalfEven(m, static_cast<i128>(Pow10(n.dec.scale)));
      return true;
    }
  }
}

// Currency divides by 10000 in double arithmetic, while a decimal goes through DecimalToDouble's
// text.
double NumToDouble(const Num& n) {
  switch (n.kind) {
    case Num::kInt: return static_cast<double>(n.i);
    case Num::kReal: return n.d;
    case Num::kCy: return static_cast<double>(n.cy) / 10000.0;
    default: return DecimalToDouble(n.dec);
  }
}

// Every kind ends as ten-thousandths in an i128, checked once against the LONGLONG range at the
// end.
HRESULT NumToCurrency(const Num& n, LONGLONG* out) {
  i128 v = 0;
  switch (n.kind) {
    // Even UINT64_MAX × 10000 fits in an i128, so the product cannot wrap before that check.
    case Num::kInt: v = n.i * 10000; break;
    case Num::kReal: {
      const double scaled = n.d * 10000.0;
      if (!(std::fabs(scaled) < 1e30)) return DISP_E_OVERFLOW;
      v = static_cast<i128>(RoundHalfEven(scaled));
      break;
    }
    case Num::kCy: v = n.cy; break;
    default: {
      i128 m = static_cast<i128>(DecMantissa(n.dec));
      if (n.dec.sign == DECIMAL_NEG) m = -m;
      // A scale of 4 or less is scaled up exactly. A larger scale rounds half to even: mantissa
      // 123456 at scale 5 (1.23456) divided by 10 gives 12346, that is 1.2346.
      if (n.dec.scale <= 4)
        v = m * static_cast<i128>(Pow10(4 - n.dec.scale));
      else
        v = DivideHalfEven(m, static_cast<i128>(Pow10(n.dec.scale - 4)));
      break;
    }
  }
  if (v < INT64_MIN || v > INT64_MAX) return DISP_E_OVERFLOW;
  *out = static_cast<LONGLONG>(v);
  return S_OK;
}

HRESULT NumToDecimal(const Num& n, DECIMAL* out) {
  switch (n.kind) {
    case Num::kInt:
      // An integer's magnitude is at most 2^64 here, well inside 96 bits.
      SetDecimal(out, static_cast<u128>(n.i < 0 ? -n.i : n.i), 0, n.i < 0);
      return S_OK;
    case Num::kCy: {
      const bool neg = n.cy < 0;
      SetDecimal(out, neg ? static_cast<u128>(-static_cast<i128>(n.cy)) : static_cast<u128>(n.cy), 4, neg);
      NormalizeDecimal(out);
      return S_OK;
    }
    case Num::kDec: *out = n.dec; return S_OK;
    default: {
      if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
      // Through the text of its significant digits (15, or 7 for a VT_R4), so that 0.1 becomes
      // exactly 0.1.
      static const LocaleInfo& invariant = *FindLocale(LOCALE_INVARIANT);
      // RealText writes with the same invariant locale that the parse reads, so the separator
      // round-trips. A parse failure, or a value too large for a DECIMAL, gives DISP_E_OVERFLOW.
      ParsedNumber p;
      if (!oleauto_detail::ParseNumberText(RealText(n.d, n.single, invariant), invariant, &p)) return DISP_E_OVERFLOW;
      return DecimalFromNumber(p, out);
    }
  }
}

constexpr double kEarliestDate = -657434.0;
constexpr double kMaxDateExclusive = 2958466.0;

// Stores a number as a scalar of type t.
HRESULT StoreNum(const Num& n, VARTYPE t, VARIANT* out) {
  // Any nonzero value, NaN included, becomes VARIANT_TRUE.
  if (t == VT_BOOL) {
    out->vt = VT_BOOL;
    out->boolVal = IsZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
  }
  if (IsIntegerType(t)) {
    i128 v = 0;
    if (n.fromBool && (t == VT_I1 || t == VT_UI1 || t == VT_UI2 || t == VT_UI4 || t == VT_UINT || t == VT_UI8)) {
      // An unsigned type takes the boolean's bits: VARIANT_TRUE has them all set (255 for VT_UI1).
      // VT_I1, narrower than the boolean, takes its low byte: 128 is -128, -129 is 127.
      StoreInteger(out, t, n.i);
      return S_OK;
    }
    // Signed targets other than VT_I1 take a boolean through this range check, which any SHORT
    // passes.
    if (!NumToInteger(n, &v)) return DISP_E_OVERFLOW;
    i128 min = 0, max = 0;
    IntegerRange(t, &min, &max);
    if (v < min || v > max) return DISP_E_OVERFLOW;
    StoreInteger(out, t, v);
    return S_OK;
  }
  switch (t) {
    case VT_R8:
      out->vt = VT_R8;
      out->dblVal = NumToDouble(n);
      return S_OK;
    case VT_R4: {
      const double d = NumToDouble(n);
      // Infinities and NaN pass through unchanged; only a finite value beyond FLT_MAX overflows.
      // The VT_R8 case above never fails.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
      out->vt = VT_R4;
      out->fltVal = static_cast<float>(d);
      return S_OK;
    }
    case VT_DATE: {
      const double d = NumToDouble(n);
      // The lower test accepts anything above kEarliestDate - 1, so -657434.5 passes while -657435
      // fails. A NaN fails both comparisons.
      if (!(d > kEarliestDate - 1.0 && d < kMaxDateExclusive)) return DISP_E_OVERFLOW;
      out->vt = VT_DATE;
      out->date = d;
      return S_OK;
    }
    case VT_CY: {
      LONGLONG cy = 0;
      HRESULT hr = NumToCurrency(n, &cy);
      if (FAILED(hr)) return hr;
      out->vt = VT_CY;
      out->cyVal.int64 = cy;
      return S_OK;
    }
    case VT_DECIMAL: {
      DECIMAL dec{};
      // A boolean becomes a decimal by its sign alone: -1 for any negative, 1 for any positive.
      Num value = n;
      if (n.fromBool) value.i = n.i < 0 ? -1 : n.i > 0 ? 1 : 0;
      HRESULT hr = NumToDecimal(value, &dec);
      if (FAILED(hr)) return hr;
      out->vt = VT_DECIMAL;
      out->decVal = dec;
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// ---- text ----

HRESULT ScalarToText(const VARIANT* v, const LocaleInfo& loc, USHORT flags, std::wstring* out) {
  // VT_EMPTY gives an empty text. For VT_BOOL, VARIANT_LOCALBOOL wins when both boolean flags are
  // set. Without either flag the stored number is written, so a 1 written by C code prints "1".
  switch (v->vt) {
    case VT_EMPTY: out->clear(); return S_OK;
    case VT_BOOL: {
      const bool value = v->boolVal != 0;
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) {
        if (flags & VARIANT_LOCALBOOL)
          *out = value ? loc.trueName : loc.falseName;
        else
          *out = value ? L"True" : L"False";
      } else {
        *out = IntegerToText(v->boolVal);
      }
      return S_OK;
    }
    case VT_R4: *out = RealText(v->fltVal, true, loc); return S_OK;
    case VT_R8: *out = RealText(v->dblVal, false, loc); return S_OK;
    case VT_DATE: {
      *out = FormatDate(v->date, loc);
      // A date that FormatDate cannot render comes back empty, which is reported as an overflow.
      return out->empty() ? DISP_E_OVERFLOW : S_OK;
    }
    case VT_CY: *out = CurrencyToText(v->cyVal.int64, loc); return S_OK;
    case VT_DECIMAL: *out = DecimalToText(v->decVal, loc); return S_OK;
    default:
      if (IsIntegerType(v->vt)) {
        *out = IntegerToText(ReadInteger(v));
        return S_OK;
      }
      return DISP_E_TYPEMISMATCH;
  }
}

std::wstring_view TrimBlanks(std::wstring_view s) {
  while (!s.empty() && oleauto_detail::IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && oleauto_detail::IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

HRESULT TextToScalar(BSTR bstr, VARTYPE t, const LocaleInfo& loc, VARIANT* out) {
  // A null BSTR reads as empty text.
  const std::wstring_view text = bstr ? std::wstring_view(bstr, SysStringLen(bstr)) : std::wstring_view();
  if (t == VT_DATE) {
    DATE d = 0;
    HRESULT hr = ParseDate(text, loc, &d);
    if (FAILED(hr)) return hr;
    out->vt = VT_DATE;
    out->date = d;
    return S_OK;
  }
  // The word forms are compared on trimmed text, ignoring case. -1 means no word matched; the text
  // then goes on to number parsing, where a nonzero number means true.
  if (t == VT_BOOL) {
    const std::wstring_view word = TrimBlanks(text);
    int value = -1;
    if (EqualsNoCase(word, L"True") || EqualsNoCase(word, L"#TRUE#") || EqualsNoCase(word, loc.trueName))
      value = 1;
    else if (EqualsNoCase(word, L"False") || EqualsNoCase(word, L"#FALSE#") || EqualsNoCase(word, loc.falseName))
      value = 0;
    if (value >= 0) {
      out->vt = VT_BOOL;
      out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
  }
  ParsedNumber p;
  // Text that does not parse as a number is a mismatch; a number that parses but does not fit is
  // an overflow.
  if (!oleauto_detail::ParseNumberText(text, loc, &p)) return DISP_E_TYPEMISMATCH;
  if (IsIntegerType(t)) {
    i128 min = 0, max = 0, v = 0;
    IntegerRange(t, &min, &max);
    if (!oleauto_detail::NumberToInteger(p, min, max, &v)) return DISP_E_OVERFLOW;
    StoreInteger(out, t, v);
    return S_OK;
  }
  switch (t) {
    case VT_BOOL:
      out->vt = VT_BOOL;
      // Empty digits mean zero, so "0" and "0.00" give VARIANT_FALSE, and any other number gives
      // VARIANT_TRUE.
      out->boolVal = p.digits.empty() ? VARIANT_FALSE : VARIANT_TRUE;
      return S_OK;
    case VT_CY: {
      ParsedNumber scaled = p;
      // Raising the exponent by 4 counts in ten-thousandths, so "1.5" becomes 15000. The LONGLONG
      // bounds then apply through NumberToInteger. A zero has no digits and is left as it is.
      if (!scaled.digits.empty()) scaled.exponent += 4;
      i128 v = 0;
      if (!oleauto_detail::NumberToInteger(scaled, INT64_MIN, INT64_MAX, &v)) return DISP_E_OVERFLOW;
      out->vt = VT_CY;
      out->cyVal.int64 = static_cast<LONGLONG>(v);
      return S_OK;
    }
    case VT_DECIMAL: {
      DECIMAL dec{};
      HRESULT hr = DecimalFromNumber(p, &dec);
      if (FAILED(hr)) return hr;
      out->vt = VT_DECIMAL;
      out->decVal = dec;
      return S_OK;
    }
    default: {
      // Only VT_R4 and VT_R8 remain here. The parsed double goes through StoreNum, so a VT_R4
      // still gets its FLT_MAX check.
      double d = 0;
      HRESULT hr = oleauto_detail::NumberToDouble(p, &d);
      if (FAILED(hr)) return hr;
      Num n;
      n.kind = Num::kReal;
      n.d = d;
      return StoreNum(n, t, out);
    }
  }
}

// A target may never be by reference, and an array target must be a valid array type. A scalar
// target excludes VT_VARIANT, VT_RECORD, VT_VOID and VT_HRESULT.
bool IsValidTarget(VARTYPE vt) {
  if (vt & VT_BYREF) return false;
  if (vt & VT_ARRAY) return IsValidVt(vt);
  return vt == VT_EMPTY || vt == VT_NULL || IsScalarBase(vt);
}

// A VT_BOOL, VT_NULL or VT_ERROR asked for a VT_VARIANT or VT_RECORD: the platform answers a
// mismatch there, where every other source meets a bad target type.
bool IsMismatchedContainer(VARTYPE from, VARTYPE vt) {
  return (vt == VT_VARIANT || vt == VT_RECORD) && (from == VT_BOOL || from == VT_NULL || from == VT_ERROR);
}

HRESULT Coerce(VARIANT* out, const VARIANT* s, LCID lcid, const LocaleInfo& loc, USHORT flags, VARTYPE vt);

// The default member of an object, read as a property.
HRESULT CoerceObject(VARIANT* out, IDispatch* disp, LCID lcid, const LocaleInfo& loc, USHORT flags, VARTYPE vt) {
  if (flags & VARIANT_NOVALUEPROP) return DISP_E_TYPEMISMATCH;
  if (!disp) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  // Reads the default member with no arguments. A failure of the call is passed on after the
  // result is cleared.
  HRESULT hr = disp->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
  if (FAILED(hr)) {
    VariantClear(&value);
    return hr;
  }
  VARIANT scratch;
  // The property may come back by reference, so it is read through one level. The coercion must
  // finish before value is cleared, because v may point into value or into scratch.
  const VARIANT* v = VariantDeref(&value, &scratch);
  // The value of a value is not looked for: an object answering with an object is a mismatch.
  hr = v ? Coerce(out, v, lcid, loc, static_cast<USHORT>(flags | VARIANT_NOVALUEPROP), vt) : DISP_E_TYPEMISMATCH;
  VariantClear(&value);
  return hr;
}

HRESULT Coerce(VARIANT* out, const VARIANT* s, LCID lcid, const LocaleInfo& loc, USHORT flags, VARTYPE vt) {
  const VARTYPE from = s->vt;
  // Arrays never change type: an identical array type is deep-copied, and any other pairing is a
  // mismatch.
  if ((from & VT_ARRAY) || (vt & VT_ARRAY)) return from == vt ? VariantCopy(out, s) : DISP_E_TYPEMISMATCH;
  // This check runs before the identity copy, so an invalid DECIMAL fails even when VT_DECIMAL is
  // asked for.
  if (from == VT_DECIMAL && !IsValidDecimal(s->decVal)) return E_INVALIDARG;
  if (from == vt) return VariantCopy(out, s);
  if (from == VT_NULL || from == VT_ERROR || vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
  // out arrives as VT_EMPTY from VariantInit, so nothing needs writing.
  if (vt == VT_EMPTY) return S_OK;
  if (vt == VT_NULL) {
    if (from == VT_DISPATCH || from == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }
  if (from == VT_DISPATCH) {
    if (vt == VT_UNKNOWN) {
      out->vt = VT_UNKNOWN;
      // A null object becomes a null IUnknown, with success.
      out->punkVal = nullptr;
      if (!s->pdispVal) return S_OK;
      return s->pdispVal->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(&out->punkVal));
    }
    return CoerceObject(out, s->pdispVal, lcid, loc, flags, vt);
  }
  if (from == VT_UNKNOWN) {
    if (vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    out->vt = VT_DISPATCH;
    out->pdispVal = nullptr;
    if (!s->punkVal) return S_OK;
    HRESULT hr = s->punkVal->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(&out->pdispVal));
    // On failure out is reset to an empty VARIANT, so the caller's VariantClear has nothing to
    // release.
    if (FAILED(hr)) {
      out->vt = VT_EMPTY;
      out->pdispVal = nullptr;
    }
    return hr;
  }
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    // Only VT_EMPTY becomes an object, and a null one.
    if (from != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = vt;
    out->punkVal = nullptr;
    return S_OK;
  }
  if (vt == VT_BSTR) {
    std::wstring text;
    HRESULT hr = ScalarToText(s, loc, flags, &text);
    if (FAILED(hr)) return hr;
    BSTR b = SysAllocString(std::wstring_view(text));
    // out owns the new BSTR from here on.
    if (!b) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    out->bstrVal = b;
    return S_OK;
  }
  if (from == VT_BSTR) return TextToScalar(s->bstrVal, vt, loc, out);
  // What remains is a number, boolean, date or VT_EMPTY going to a numeric, boolean or date
  // target.
  return StoreNum(NumOf(s), vt, out);
}

}  // namespace

void VariantInit(VARIANT* v) {
  if (!v) return;
  // The memset clears the whole union, so every member reads as zero or null.
  std::memset(static_cast<void*>(v), 0, sizeof(VARIANT));
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (!IsValidVt(v->vt)) return DISP_E_BADVARTYPE;
  // A by-reference value owns nothing and is only reset. If SafeArrayDestroy fails, v is returned
  // untouched.
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      if (v->parray) {
        HRESULT hr = SafeArrayDestroy(v->parray);
        if (FAILED(hr)) return hr;
      }
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) {
      if (v->punkVal) v->punkVal->Release();
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (!IsValidVt(src->vt)) return DISP_E_BADVARTYPE;
  // The copy is built in tmp first, so a failure leaves dest unchanged. A by-reference value
  // copies only its pointer, and a null BSTR stays null.
  VARIANT tmp = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) {
      tmp.parray = nullptr;
      HRESULT hr = SafeArrayCopy(src->parray, &tmp.parray);
      if (FAILED(hr)) return hr;
    } else if (src->vt == VT_BSTR) {
      if (src->bstrVal) {
        tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!tmp.bstrVal) return E_OUTOFMEMORY;
      }
    } else if (src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) {
      if (src->punkVal) src->punkVal->AddRef();
    }
  }
  // dest is cleared only after the copy succeeded. If clearing fails, the new copy is released so
  // it does not leak.
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&tmp);
    return hr;
  }
  *dest = tmp;
  return S_OK;
}

const VARIANT* VariantDeref(const VARIANT* v, VARIANT* scratch) {
  if (!v || !(v->vt & VT_BYREF)) return v;
  if (!v->byref) return nullptr;
  // For VT_VARIANT | VT_BYREF the referenced VARIANT is returned itself, and it may be by
  // reference too. Other types copy the referenced value into scratch. BSTR, interface and array
  // pointers are shared without AddRef, which is why the view must never be cleared.
  const VARTYPE base = v->vt & ~VT_BYREF;
  if (base == VT_VARIANT) return v->pvarVal;
  VariantInit(scratch);
  scratch->vt = base;
  if (base & VT_ARRAY) {
    scratch->parray = *v->pparray;
    return scratch;
  }
  switch (base) {
    // The byte widths match the union members: VT_BOOL takes two bytes and VT_ERROR four. VT_CY
    // and VT_DATE take eight through llVal, which overlays cyVal and date.
    case VT_I1: case VT_UI1: std::memcpy(&scratch->bVal, v->byref, 1); break;
    case VT_I2: case VT_UI2: case VT_BOOL: std::memcpy(&scratch->iVal, v->byref, 2); break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
      std::memcpy(&scratch->lVal, v->byref, 4);
      break;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: std::memcpy(&scratch->llVal, v->byref, 8); break;
    case VT_BSTR: scratch->bstrVal = *v->pbstrVal; break;
    case VT_UNKNOWN: case VT_DISPATCH: scratch->punkVal = *v->ppunkVal; break;
    case VT_DECIMAL: scratch->decVal = *v->pdecVal; break;
    // An unlisted base type gives null, like a null reference.
    default: return nullptr;
  }
  return scratch;
}

const VARIANT& ReferencedVariant(const VARIANT& value) {
  const VARIANT* held = &value;
  // Follows at most 8 hops and stops at a null pointer, so a cycle of references cannot loop
  // forever.
  for (int depth = 0; depth < 8 && held->vt == (VT_BYREF | VT_VARIANT) && held->pvarVal; ++depth) held = held->pvarVal;
  return *held;
}

VARIANT& ReferencedVariant(VARIANT& value) {
  // Reuses the const walk; every VARIANT it reaches is either value itself or a non-const pvarVal
  // target.
  return const_cast<VARIANT&>(ReferencedVariant(static_cast<const VARIANT&>(value)));
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (!IsValidVt(src->vt)) return DISP_E_BADVARTYPE;
  // A value that is not by reference is a plain VariantCopy.
  if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
  VARIANT scratch;
  const VARIANT* value = VariantDeref(src, &scratch);
  // A null reference or an unlisted base type gives E_INVALIDARG.
  if (!value) return E_INVALIDARG;
  VARIANT tmp;
  VariantInit(&tmp);
  // The value is deep-copied into tmp before dest is cleared, so dest may also be the variable the
  // reference points to.
  HRESULT hr = VariantCopy(&tmp, value);
  if (FAILED(hr)) return hr;
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&tmp);
    return hr;
  }
  *dest = tmp;
  return S_OK;
}

HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, USHORT wFlags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (!IsValidVt(src->vt)) return DISP_E_BADVARTYPE;
  VARIANT scratch, scratch2;
  const VARIANT* s = VariantDeref(src, &scratch);
  if (s && (s->vt & VT_BYREF)) s = VariantDeref(s, &scratch2);  // a VT_VARIANT reference to a reference
  // The target is judged before the source is checked, so a bad target outranks a null reference.
  // Only the container case reports a mismatch instead.
  if (!IsValidTarget(vt)) return s && IsMismatchedContainer(s->vt, vt) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
  // After two dereference levels the source must be non-null, not by reference, and of a valid
  // type. A longer chain of references is rejected here.
  if (!s || (s->vt & VT_BYREF) || !IsValidVt(s->vt)) return E_INVALIDARG;
  // The LocaleInfo for lcid; an LCID the layer does not know is read as the user's locale.
  const LocaleInfo& loc = oleauto_detail::ResolveLocale(lcid);
  VARIANT result;
  VariantInit(&result);
  // The result is built apart from dest, so a failure leaves dest unchanged and only clears what
  // was partly written.
  HRESULT hr = Coerce(&result, s, lcid, loc, wFlags, vt);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // When dest is src, the source has been read completely by now.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT wFlags, VARTYPE vt) {
  // Behaves as VariantChangeTypeEx under the user's default locale.
  return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, wFlags, vt);
}
