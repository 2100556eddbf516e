// Locales, OLE dates and the text forms of numbers and dates.
#include "Locale.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "NumberText.h"
#include "Strings.h"

namespace {

const std::vector<LocaleInfo>& Locales() {
  static const std::vector<LocaleInfo> locales = {
      {LCID_EN_US, L"en-US", L"English_USA.1252", L'.', L',', L"M/d/yyyy", L"h:mm:ss tt", L"AM", L"PM",
       L"True", L"False"},
      {LCID_EN_GB, L"en-GB", L"English_United Kingdom.1252", L'.', L',', L"dd/MM/yyyy", L"HH:mm:ss", L"",
       L"", L"True", L"False"},
      {LCID_DE_DE, L"de-DE", L"German_Germany.1252", L',', L'.', L"dd.MM.yyyy", L"HH:mm:ss", L"", L"",
       L"Wahr", L"Falsch"},
      {LCID_FR_FR, L"fr-FR", L"French_France.1252", L',', L'\u00A0', L"dd/MM/yyyy", L"HH:mm:ss", L"", L"",
       L"Vrai", L"Faux"},
      {LOCALE_INVARIANT, L"", L"C", L'.', L',', L"MM/dd/yyyy", L"HH:mm:ss", L"AM", L"PM", L"True",
       L"False"},
  };
  return locales;
}

const LocaleInfo* FindByLcid(LCID lcid) {
  for (const LocaleInfo& l : Locales())
    if (l.lcid == lcid) return &l;
  return nullptr;
}

const LocaleInfo* InitialUserLocale() {
  if (const char* env = std::getenv("PLATFORM_USER_LOCALE"); env && *env) {
    if (const LocaleInfo* l = FindLocaleByName(Utf8ToWide(env))) return l;
  }
  return FindByLcid(LCID_EN_US);
}

std::atomic<const LocaleInfo*>& UserLocaleSlot() {
  static std::atomic<const LocaleInfo*> slot{InitialUserLocale()};
  return slot;
}

// ---- calendar ----

constexpr long long kSecondsPerDay = 86400;
// Days from 1 January 1970 to 30 December 1899.
constexpr long long kOleEpochDays = -25569;
constexpr double kMinDate = -657434.0;           // 1 January 100
constexpr double kMaxDate = 2958465.999988426;   // 31 December 9999 23:59:59

long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, long long* y, unsigned* m, unsigned* d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<long long>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(long long y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool ValidDate(long long y, long long m, long long d) {
  return y >= 100 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, static_cast<unsigned>(m));
}

// The OLE date of a day and a time of day, both checked by the caller.
DATE ComposeDate(long long y, unsigned m, unsigned d, long long secondsOfDay) {
  const long long day = DaysFromCivil(y, m, d) - kOleEpochDays;
  const double frac = static_cast<double>(secondsOfDay) / kSecondsPerDay;
  return day >= 0 ? static_cast<double>(day) + frac : static_cast<double>(day) - frac;
}

// Splits an OLE date into the day count from 30 December 1899 and the second of that day, rounded
// to the nearest second.
bool SplitDate(DATE d, long long* day, long long* secondOfDay) {
  if (!(d >= kMinDate - 1.0 + 1e-9) || !(d < kMaxDate + 1.0)) return false;
  const double whole = std::trunc(d);
  const double frac = std::fabs(d - whole);
  const long long total = static_cast<long long>(whole) * kSecondsPerDay + std::llround(frac * kSecondsPerDay);
  long long dd = total / kSecondsPerDay, sec = total % kSecondsPerDay;
  if (sec < 0) {
    sec += kSecondsPerDay;
    --dd;
  }
  *day = dd;
  *secondOfDay = sec;
  return true;
}

struct DateParts {
  long long year;
  unsigned month, day;
  unsigned hour, minute, second;
};

bool BreakDate(DATE d, DateParts* p) {
  long long day = 0, sec = 0;
  if (!SplitDate(d, &day, &sec)) return false;
  CivilFromDays(day + kOleEpochDays, &p->year, &p->month, &p->day);
  if (p->year < 100 || p->year > 9999) return false;
  p->hour = static_cast<unsigned>(sec / 3600);
  p->minute = static_cast<unsigned>(sec / 60 % 60);
  p->second = static_cast<unsigned>(sec % 60);
  return true;
}

void AppendNumber(std::wstring& out, long long v, int minDigits) {
  std::wstring digits = std::to_wstring(v < 0 ? -v : v);
  if (v < 0) out.push_back(L'-');
  for (int i = static_cast<int>(digits.size()); i < minDigits; ++i) out.push_back(L'0');
  out += digits;
}

// Writes the parts by a pattern of the platform's kind (d, dd, M, MM, yy, yyyy, h, hh, H, HH, m,
// mm, s, ss, t, tt); other characters stand as they are.
std::wstring ApplyPattern(std::wstring_view pattern, const DateParts& p, const LocaleInfo& loc) {
  std::wstring out;
  for (std::size_t i = 0; i < pattern.size();) {
    const wchar_t c = pattern[i];
    std::size_t n = 1;
    while (i + n < pattern.size() && pattern[i + n] == c) ++n;
    switch (c) {
      case L'd': AppendNumber(out, p.day, n >= 2 ? 2 : 1); break;
      case L'M': AppendNumber(out, p.month, n >= 2 ? 2 : 1); break;
      case L'y':
        if (n <= 2)
          AppendNumber(out, p.year % 100, 2);
        else
          AppendNumber(out, p.year, 4);
        break;
      case L'h': AppendNumber(out, p.hour % 12 == 0 ? 12 : p.hour % 12, n >= 2 ? 2 : 1); break;
      case L'H': AppendNumber(out, p.hour, n >= 2 ? 2 : 1); break;
      case L'm': AppendNumber(out, p.minute, n >= 2 ? 2 : 1); break;
      case L's': AppendNumber(out, p.second, n >= 2 ? 2 : 1); break;
      case L't': {
        const std::wstring& mark = p.hour < 12 ? loc.am : loc.pm;
        out += n >= 2 ? mark : mark.substr(0, 1);
        // A 24-hour locale has no mark: drop the blank before it.
        if (mark.empty() && !out.empty() && out.back() == L' ') out.pop_back();
        break;
      }
      default: out.append(n, c); break;
    }
    i += n;
  }
  return out;
}

// ---- date scanning ----

struct Scanner {
  std::wstring_view s;
  std::size_t pos = 0;

  bool AtEnd() const { return pos >= s.size(); }
  wchar_t Peek() const { return AtEnd() ? L'\0' : s[pos]; }
  void SkipBlanks() {
    while (!AtEnd() && oleauto_detail::IsBlank(s[pos])) ++pos;
  }
  // Reads up to 9 digits; false when there is no digit here.
  bool Number(long long* v, int* ndigits) {
    std::size_t start = pos;
    long long value = 0;
    while (!AtEnd() && s[pos] >= L'0' && s[pos] <= L'9' && pos - start < 9) value = value * 10 + (s[pos++] - L'0');
    if (pos == start) return false;
    if (!AtEnd() && s[pos] >= L'0' && s[pos] <= L'9') return false;  // too many digits
    *v = value;
    *ndigits = static_cast<int>(pos - start);
    return true;
  }
};

bool IsDateSeparator(wchar_t c, const LocaleInfo& loc) {
  if (c == L'/' || c == L'.' || c == L'-') return true;
  const std::size_t at = loc.shortDate.find_first_not_of(L"dMy");
  return at != std::wstring::npos && c != L'\0' && c != L':' && c == loc.shortDate[at];
}

// The order of day, month and year in the locale's short date: "MDY", "DMY" or "YMD".
std::string DateOrder(const LocaleInfo& loc) {
  std::string order;
  for (wchar_t c : loc.shortDate) {
    char k = c == L'd' ? 'D' : c == L'M' ? 'M' : c == L'y' ? 'Y' : 0;
    if (k && order.find(k) == std::string::npos) order.push_back(k);
  }
  return order.size() == 3 ? order : std::string("MDY");
}

bool MatchWord(Scanner& sc, const std::wstring& word) {
  if (word.empty() || sc.s.size() - sc.pos < word.size()) return false;
  if (!EqualsNoCase(sc.s.substr(sc.pos, word.size()), word)) return false;
  sc.pos += word.size();
  return true;
}

// Which half of the day an AM/PM mark names: 0 for AM, 1 for PM, -1 when there is none here.
int ReadDayHalf(Scanner& sc, const LocaleInfo& loc) {
  if (MatchWord(sc, loc.am) || MatchWord(sc, L"AM") || MatchWord(sc, L"A")) return 0;
  if (MatchWord(sc, loc.pm) || MatchWord(sc, L"PM") || MatchWord(sc, L"P")) return 1;
  return -1;
}

}  // namespace

namespace oleauto_detail {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\u00A0' || c == L'\r' || c == L'\n'; }

const LocaleInfo& ResolveLocale(LCID lcid) {
  if (const LocaleInfo* l = FindLocale(lcid)) return *l;
  return UserLocale();
}

bool ParseNumberText(std::wstring_view text, const LocaleInfo& loc, ParsedNumber* out) {
  std::size_t i = 0, n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  while (n > i && IsBlank(text[n - 1])) --n;
  ParsedNumber r;
  if (i < n && (text[i] == L'+' || text[i] == L'-')) {
    r.negative = text[i] == L'-';
    ++i;
  }
  const bool spaceGroups = loc.thousandSep == L'\u00A0' || loc.thousandSep == L' ' || loc.thousandSep == L'\u202F';
  auto isDigit = [&](std::size_t k) { return k < n && text[k] >= L'0' && text[k] <= L'9'; };
  auto isGroup = [&](wchar_t c) {
    return c == loc.thousandSep || (spaceGroups && (c == L' ' || c == L'\u00A0' || c == L'\u202F'));
  };
  std::string digits;
  int fractionDigits = 0;
  bool anyDigit = false;
  while (i < n) {
    if (isDigit(i)) {
      digits.push_back(static_cast<char>(text[i] - L'0'+ '0'));
      anyDigit = true;
      ++i;
    } else if (anyDigit && isGroup(text[i]) && text[i] != loc.decimalSep && isDigit(i + 1)) {
      ++i;
    } else {
      break;
    }
  }
  if (i < n && text[i] == loc.decimalSep) {
    ++i;
    while (isDigit(i)) {
      digits.push_back(static_cast<char>(text[i] - L'0' + '0'));
      ++fractionDigits;
      anyDigit = true;
      ++i;
    }
  }
  if (!anyDigit) return false;
  long long exponent = 0;
  if (i < n && (text[i] == L'e' || text[i] == L'E')) {
    ++i;
    bool negExp = false;
    if (i < n && (text[i] == L'+' || text[i] == L'-')) {
      negExp = text[i] == L'-';
      ++i;
    }
    if (!isDigit(i)) return false;
    while (isDigit(i)) {
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - L'0');
      ++i;
    }
    if (negExp) exponent = -exponent;
  }
  if (i != n) return false;
  std::size_t lead = digits.find_first_not_of('0');
  digits = lead == std::string::npos ? std::string() : digits.substr(lead);
  exponent -= fractionDigits;
  // Trailing zeros move into the exponent.
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  r.digits = std::move(digits);
  r.exponent = static_cast<int>(exponent);
  *out = std::move(r);
  return true;
}

HRESULT NumberToDouble(const ParsedNumber& n, double* out) {
  if (n.digits.empty()) {
    *out = 0.0;
    return S_OK;
  }
  const long long magnitude = static_cast<long long>(n.digits.size()) + n.exponent;
  if (magnitude > 310) return DISP_E_OVERFLOW;
  if (magnitude < -330) {
    *out = 0.0;
    return S_OK;
  }
  std::string text = n.digits + "e" + std::to_string(n.exponent);
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    if (magnitude > 0) return DISP_E_OVERFLOW;
    v = 0.0;
  } else if (ec != std::errc() || ptr != text.data() + text.size()) {
    return DISP_E_TYPEMISMATCH;
  }
  *out = n.negative ? -v : v;
  return S_OK;
}

bool NumberToInteger(const ParsedNumber& n, __int128 min, __int128 max, __int128* out) {
  if (n.digits.empty()) {
    *out = 0;
    return min <= 0 && 0 <= max;
  }
  const long long len = static_cast<long long>(n.digits.size());
  const long long intLen = len + n.exponent;  // digits before the decimal point
  if (intLen > 39) return false;
  unsigned __int128 v = 0;
  const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 100;
  for (long long k = 0; k < intLen; ++k) {
    v = v * 10 + static_cast<unsigned>(k < len ? n.digits[static_cast<std::size_t>(k)] - '0' : 0);
    if (v > limit) return false;
  }
  // Round half to even on the dropped digits.
  if (intLen < len) {
    const long long first = intLen < 0 ? -1 : intLen;  // index of the first dropped digit
    int firstDigit = first < 0 ? 0 : n.digits[static_cast<std::size_t>(first)] - '0';
    bool restNonZero = false;
    for (long long k = (first < 0 ? 0 : first + 1); k < len; ++k)
      if (n.digits[static_cast<std::size_t>(k)] != '0') restNonZero = true;
    if (first < 0) {
      // All digits lie below the first fractional place: the value is under one half.
      firstDigit = 0;
    }
    if (firstDigit > 5 || (firstDigit == 5 && (restNonZero || (v & 1)))) ++v;
  }
  const __int128 signedValue = n.negative ? -static_cast<__int128>(v) : static_cast<__int128>(v);
  if (signedValue < min || signedValue > max) return false;
  *out = signedValue;
  return true;
}

std::wstring FormatReal(double v, int precision, const LocaleInfo& loc) {
  if (std::isnan(v)) return L"NaN";
  if (std::isinf(v)) return v < 0 ? L"-INF" : L"INF";
  if (v == 0.0) return L"0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision - 1);
  std::string sci(buf, res.ptr);
  const bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  const std::size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  const int exponent = std::atoi(sci.c_str() + e + 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::wstring out;
  if (negative) out.push_back(L'-');
  auto widen = [](char c) { return static_cast<wchar_t>(c); };
  if (exponent < -4 || exponent >= precision) {
    out.push_back(widen(digits[0]));
    if (digits.size() > 1) {
      out.push_back(loc.decimalSep);
      for (std::size_t k = 1; k < digits.size(); ++k) out.push_back(widen(digits[k]));
    }
    out.push_back(L'E');
    out.push_back(exponent < 0 ? L'-' : L'+');
    AppendNumber(out, exponent < 0 ? -exponent : exponent, 2);
  } else if (exponent < 0) {
    out += L"0";
    out.push_back(loc.decimalSep);
    out.append(static_cast<std::size_t>(-exponent - 1), L'0');
    for (char c : digits) out.push_back(widen(c));
  } else {
    const std::size_t intDigits = static_cast<std::size_t>(exponent) + 1;
    for (std::size_t k = 0; k < intDigits; ++k) out.push_back(k < digits.size() ? widen(digits[k]) : L'0');
    if (digits.size() > intDigits) {
      out.push_back(loc.decimalSep);
      for (std::size_t k = intDigits; k < digits.size(); ++k) out.push_back(widen(digits[k]));
    }
  }
  return out;
}

}  // namespace oleauto_detail

const LocaleInfo* FindLocale(LCID lcid) {
  if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == 0) return &UserLocale();
  return FindByLcid(lcid & 0xFFFF);
}

const LocaleInfo* FindLocaleByName(std::wstring_view name) {
  for (const LocaleInfo& l : Locales())
    if (EqualsNoCase(l.name, name) || EqualsNoCase(l.crtName, name)) return &l;
  if (EqualsNoCase(name, L"invariant")) return FindByLcid(LOCALE_INVARIANT);
  // "de_DE" and the like.
  if (name.size() == 5 && name[2] == L'_') {
    std::wstring dashed(name);
    dashed[2] = L'-';
    return FindLocaleByName(dashed);
  }
  return nullptr;
}

const LocaleInfo& UserLocale() { return *UserLocaleSlot().load(); }

void ResetUserLocaleFromEnvironment() { UserLocaleSlot().store(InitialUserLocale()); }

void SetUserLocale(LCID lcid) {
  if (const LocaleInfo* l = FindByLcid(lcid & 0xFFFF)) UserLocaleSlot().store(l);
}

LCID GetUserDefaultLCID() { return UserLocale().lcid; }
LCID GetSystemDefaultLCID() { return UserLocale().lcid; }

BOOL SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* out) {
  if (!st || !out) return FALSE;
  if (!ValidDate(st->wYear, st->wMonth, st->wDay) || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59)
    return FALSE;
  *out = ComposeDate(st->wYear, st->wMonth, st->wDay, st->wHour * 3600LL + st->wMinute * 60LL + st->wSecond);
  return TRUE;
}

BOOL VariantTimeToSystemTime(DATE d, SYSTEMTIME* out) {
  if (!out) return FALSE;
  DateParts p{};
  if (!BreakDate(d, &p)) return FALSE;
  out->wYear = static_cast<WORD>(p.year);
  out->wMonth = static_cast<WORD>(p.month);
  out->wDay = static_cast<WORD>(p.day);
  out->wHour = static_cast<WORD>(p.hour);
  out->wMinute = static_cast<WORD>(p.minute);
  out->wSecond = static_cast<WORD>(p.second);
  out->wMilliseconds = 0;
  const long long days = DaysFromCivil(p.year, p.month, p.day);  // 1 January 1970 was a Thursday
  out->wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 4) % 7);
  return TRUE;
}

std::wstring FormatDate(DATE d, const LocaleInfo& loc) {
  DateParts p{};
  if (!BreakDate(d, &p)) return std::wstring();
  const bool noDate = p.year == 1899 && p.month == 12 && p.day == 30;
  const bool noTime = p.hour == 0 && p.minute == 0 && p.second == 0;
  if (noDate) return ApplyPattern(loc.timeFormat, p, loc);
  if (noTime) return ApplyPattern(loc.shortDate, p, loc);
  return ApplyPattern(loc.shortDate, p, loc) + L" " + ApplyPattern(loc.timeFormat, p, loc);
}

HRESULT ParseDate(std::wstring_view text, const LocaleInfo& loc, DATE* out) {
  if (!out) return E_INVALIDARG;
  Scanner sc{text};
  sc.SkipBlanks();
  long long y = 1899, mo = 12, d = 30;
  bool haveDate = false, haveTime = false;
  long long hour = 0, minute = 0, second = 0;

  // A date: three numbers with a date separator between them.
  const std::size_t start = sc.pos;
  long long n1 = 0, n2 = 0, n3 = 0;
  int d1 = 0, d2 = 0, d3 = 0;
  if (sc.Number(&n1, &d1) && IsDateSeparator(sc.Peek(), loc)) {
    const wchar_t sep = sc.Peek();
    ++sc.pos;
    if (!sc.Number(&n2, &d2) || sc.Peek() != sep) return DISP_E_TYPEMISMATCH;
    ++sc.pos;
    if (!sc.Number(&n3, &d3)) return DISP_E_TYPEMISMATCH;
    haveDate = true;
    auto fullYear = [](long long v, int digits) { return digits <= 2 ? (v < 30 ? 2000 + v : 1900 + v) : v; };
    std::string order = d1 >= 3 ? std::string("YMD") : DateOrder(loc);
    long long parts[3] = {n1, n2, n3};
    int widths[3] = {d1, d2, d3};
    auto assign = [&](const std::string& ord) {
      for (int k = 0; k < 3; ++k) {
        if (ord[k] == 'Y') y = fullYear(parts[k], widths[k]);
        if (ord[k] == 'M') mo = parts[k];
        if (ord[k] == 'D') d = parts[k];
      }
      return ValidDate(y, mo, d);
    };
    if (!assign(order)) {
      // A day that cannot be a month: read the two the other way round, as the platform does.
      std::string swapped = order;
      for (char& c : swapped) c = c == 'M' ? 'D' : c == 'D' ? 'M' : c;
      if (order == "YMD" || !assign(swapped)) return DISP_E_TYPEMISMATCH;
    }
    sc.SkipBlanks();
    if (sc.Peek() == L'T' || sc.Peek() == L't') ++sc.pos;
    sc.SkipBlanks();
  } else {
    sc.pos = start;
  }

  // A time: hours and minutes, optional seconds (a fraction rounds), an optional AM/PM mark.
  if (!sc.AtEnd()) {
    int digits = 0;
    if (!sc.Number(&hour, &digits) || sc.Peek() != L':') return DISP_E_TYPEMISMATCH;
    ++sc.pos;
    if (!sc.Number(&minute, &digits)) return DISP_E_TYPEMISMATCH;
    double fraction = 0;
    if (sc.Peek() == L':') {
      ++sc.pos;
      if (!sc.Number(&second, &digits)) return DISP_E_TYPEMISMATCH;
      if (sc.Peek() == L'.' || sc.Peek() == loc.decimalSep) {
        std::size_t p = ++sc.pos;
        long long frac = 0;
        int fd = 0;
        if (!sc.Number(&frac, &fd)) return DISP_E_TYPEMISMATCH;
        (void)p;
        fraction = static_cast<double>(frac) / std::pow(10.0, fd);
      }
    }
    sc.SkipBlanks();
    const int half = ReadDayHalf(sc, loc);
    if (half >= 0) {
      if (hour < 1 || hour > 12) {
        if (!(hour == 0 && half == 0)) return DISP_E_TYPEMISMATCH;
      }
      hour = hour % 12 + (half == 1 ? 12 : 0);
    }
    if (hour > 23 || minute > 59 || second > 59) return DISP_E_TYPEMISMATCH;
    if (fraction >= 0.5) ++second;
    haveTime = true;
  }
  sc.SkipBlanks();
  if (!sc.AtEnd() || (!haveDate && !haveTime)) return DISP_E_TYPEMISMATCH;
  *out = ComposeDate(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), hour * 3600 + minute * 60 + second);
  return S_OK;
}

std::wstring FormatDouble(double v, const LocaleInfo& loc) { return oleauto_detail::FormatReal(v, 15, loc); }

HRESULT ParseDouble(std::wstring_view text, const LocaleInfo& loc, double* out) {
  if (!out) return E_INVALIDARG;
  oleauto_detail::ParsedNumber n;
  if (!oleauto_detail::ParseNumberText(text, loc, &n)) return DISP_E_TYPEMISMATCH;
  return oleauto_detail::NumberToDouble(n, out);
}

std::wstring FormatFixed(double v, int decimals, const LocaleInfo& loc) {
  if (decimals < 0) decimals = 0;
  if (decimals > 30) decimals = 30;
  if (!std::isfinite(v)) return oleauto_detail::FormatReal(v, 15, loc);
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::wstring out;
  for (char* p = buf; p != res.ptr; ++p) out.push_back(*p == '.' ? loc.decimalSep : static_cast<wchar_t>(*p));
  return out;
}
