// Locales, OLE dates and the text forms of numbers and dates.
#include "Locale.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "NumberText.h"
#include "Now.h"
#include "Setting.h"
#include "Strings.h"

namespace {

constexpr std::array<const wchar_t*, 12> kEnglishMonths = {
    L"January", L"February", L"March",     L"April",   L"May",      L"June",
    L"July",    L"August",   L"September", L"October", L"November", L"December"};
constexpr std::array<const wchar_t*, 12> kEnglishAbbrevs = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                                           L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};

const std::vector<LocaleInfo>& Locales() {
  static const std::vector<LocaleInfo> locales = {
      {LCID_EN_US, L"en-US", L"English_USA.1252", L'.', L',', L"M/d/yyyy", L"h:mm:ss tt", L"AM", L"PM",
       L"True", L"False", kEnglishMonths, kEnglishAbbrevs},
      {LCID_EN_GB, L"en-GB", L"English_United Kingdom.1252", L'.', L',', L"dd/MM/yyyy", L"HH:mm:ss", L"",
       L"", L"True", L"False", kEnglishMonths, kEnglishAbbrevs},
      {LCID_DE_DE, L"de-DE", L"German_Germany.1252", L',', L'.', L"dd.MM.yyyy", L"HH:mm:ss", L"", L"",
       L"Wahr", L"Falsch",
       {L"Januar", L"Februar", L"M\u00E4rz", L"April", L"Mai", L"Juni", L"Juli", L"August", L"September",
        L"Oktober", L"November", L"Dezember"},
       {L"Jan", L"Feb", L"Mrz", L"Apr", L"Mai", L"Jun", L"Jul", L"Aug", L"Sep", L"Okt", L"Nov", L"Dez"}},
      {LCID_FR_FR, L"fr-FR", L"French_France.1252", L',', L'\u00A0', L"dd/MM/yyyy", L"HH:mm:ss", L"", L"",
       L"Vrai", L"Faux",
       {L"janvier", L"f\u00E9vrier", L"mars", L"avril", L"mai", L"juin", L"juillet", L"ao\u00FBt",
        L"septembre", L"octobre", L"novembre", L"d\u00E9cembre"},
       {L"janv", L"f\u00E9vr", L"mars", L"avr", L"mai", L"juin", L"juil", L"ao\u00FBt", L"sept", L"oct",
        L"nov", L"d\u00E9c"}},
      {LOCALE_INVARIANT, L"", L"C", L'.', L',', L"MM/dd/yyyy", L"HH:mm:ss", L"AM", L"PM", L"True",
       L"False", kEnglishMonths, kEnglishAbbrevs},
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
    setting::ReportUnusable("PLATFORM_USER_LOCALE", env, "it must be en-US, en-GB, de-DE or fr-FR", "en-US is used",
                            true);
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

// The OLE date of a day (counted from 30 December 1899) and a time of day, both checked by the
// caller.
DATE ComposeDay(long long day, long long secondsOfDay) {
  const double frac = static_cast<double>(secondsOfDay) / kSecondsPerDay;
  return day >= 0 ? static_cast<double>(day) + frac : static_cast<double>(day) - frac;
}

DATE ComposeDate(long long y, unsigned m, unsigned d, long long secondsOfDay) {
  return ComposeDay(DaysFromCivil(y, m, d) - kOleEpochDays, secondsOfDay);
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
        // The full year has no leading zeros: year 100 is "100".
        if (n <= 2)
          AppendNumber(out, p.year % 100, 2);
        else
          AppendNumber(out, p.year, 1);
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

// A piece of a date text: a number, a word (a month's abbreviation may keep its dot), or a run of
// separators (blanks with at most one mark such as '/', '-', '.', ',' or ':'; blanks alone are ' ').
struct DateToken {
  enum Kind { kNumber, kWord, kSeparator } kind = kNumber;
  long long value = 0;
  int digits = 0;
  std::wstring_view word;
  wchar_t mark = 0;
};

bool IsLetter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}

// The separator of the locale's short date: '/' in "M/d/yyyy", '.' in "dd.MM.yyyy".
wchar_t DateSeparator(const LocaleInfo& loc) {
  const std::size_t at = loc.shortDate.find_first_not_of(L"dMy");
  return at == std::wstring::npos ? L'/' : loc.shortDate[at];
}

bool IsMark(wchar_t c, const LocaleInfo& loc) {
  return c == L'/' || c == L'-' || c == L'.' || c == L',' || c == L':' || c == loc.decimalSep || c == DateSeparator(loc);
}

// A blank of a date text: those around a number, and the ideographic space (U+3000) too.
bool IsDateBlank(wchar_t c) { return oleauto_detail::IsBlank(c) || c == L'\u3000'; }

// False for a character that has no place in a date, a number of more than nine digits, or two
// marks in one run of separators.
bool TokenizeDate(std::wstring_view s, const LocaleInfo& loc, std::vector<DateToken>* out) {
  std::size_t i = 0;
  while (i < s.size()) {
    DateToken t;
    const std::size_t start = i;
    if (s[i] >= L'0' && s[i] <= L'9') {
      for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i) {
        if (i - start == 9) return false;
        t.value = t.value * 10 + (s[i] - L'0');
      }
      t.kind = DateToken::kNumber;
      t.digits = static_cast<int>(i - start);
    } else if (IsLetter(s[i])) {
      while (i < s.size() && IsLetter(s[i])) ++i;
      if (i < s.size() && s[i] == L'.') ++i;
      t.kind = DateToken::kWord;
      t.word = s.substr(start, i - start);
    } else if (IsDateBlank(s[i]) || IsMark(s[i], loc)) {
      t.kind = DateToken::kSeparator;
      t.mark = L' ';
      for (; i < s.size() && (IsDateBlank(s[i]) || IsMark(s[i], loc)); ++i) {
        if (IsDateBlank(s[i])) continue;
        if (t.mark != L' ') return false;
        t.mark = s[i];
      }
    } else {
      return false;
    }
    out->push_back(t);
  }
  return true;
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

// Which half of the day a word names, in English or in the locale's words: 0 for AM, 1 for PM, -1
// for neither.
int DayHalfOf(std::wstring_view w, const LocaleInfo& loc) {
  if (EqualsNoCase(w, L"AM") || EqualsNoCase(w, L"A") || (!loc.am.empty() && EqualsNoCase(w, loc.am))) return 0;
  if (EqualsNoCase(w, L"PM") || EqualsNoCase(w, L"P") || (!loc.pm.empty() && EqualsNoCase(w, loc.pm))) return 1;
  return -1;
}

// The month (1 to 12) a word names, in English or in the locale's language, in full or
// abbreviated (a dot after it allowed); 0 for none.
int MonthOf(std::wstring_view w, const LocaleInfo& loc) {
  if (!w.empty() && w.back() == L'.') w.remove_suffix(1);
  for (int m = 0; m < 12; ++m) {
    const std::size_t k = static_cast<std::size_t>(m);
    if (EqualsNoCase(w, loc.monthNames[k]) || EqualsNoCase(w, loc.monthAbbrevs[k]) ||
        EqualsNoCase(w, kEnglishMonths[k]) || EqualsNoCase(w, kEnglishAbbrevs[k]))
      return m + 1;
  }
  return 0;
}

struct DateNumber {
  long long value;
  int digits;
};

// Years of one or two digits fall in 1930..2029.
long long FullYear(long long year, int digits) {
  if (digits > 2) return year;
  return year < 30 ? 2000 + year : 1900 + year;
}

// The day of a date text's numbers and month name, each reading tried in turn until one makes a
// date:
//  - three numbers: the locale's order; then year, month, day; then the locale's order with day and
//    month exchanged ("14 2 3" is 3 February 2014 in en-US, "31/5/2004" 31 May 2004). A first
//    number of three or four digits, or a locale that writes the year first, allows year, month,
//    day only;
//  - two numbers: month and day in the locale's order, of the current year; then the other way
//    round; then a month and a year, on the first of that month ("2 30" and "30 2" are 1 February
//    1930);
//  - a month's name with one number: the day of the current year; or, when it is no day of that
//    month, the year, on the first ("Jan 35" is 1 January 1935); with two numbers, the day and the
//    year.
bool ResolveDate(const DateNumber* n, int count, int monthByName, const LocaleInfo& loc, long long* y, long long* mo,
                 long long* d) {
  auto canBeDay = [](const DateNumber& v) { return v.digits <= 2 && v.value >= 1 && v.value <= 31; };
  auto set = [&](long long year, long long month, long long day) {
    *y = year;
    *mo = month;
    *d = day;
    return ValidDate(year, month, day);
  };
  if (monthByName != 0) {
    if (count == 1) {
      return (canBeDay(n[0]) && set(CurrentYear(), monthByName, n[0].value)) ||
             set(FullYear(n[0].value, n[0].digits), monthByName, 1);
    }
    if (count == 2) {
      const bool dayFirst = canBeDay(n[0]);
      const DateNumber& day = dayFirst ? n[0] : n[1];
      const DateNumber& year = dayFirst ? n[1] : n[0];
      return set(FullYear(year.value, year.digits), monthByName, day.value);
    }
    return false;
  }
  if (count < 2) return false;
  // Reads the numbers in an order of 'Y', 'M' and 'D' (without 'Y' for two numbers).
  auto assign = [&](const std::string& ord) {
    long long year = CurrentYear(), month = 0, day = 0;
    for (std::size_t k = 0; k < ord.size(); ++k) {
      if (ord[k] == 'Y') year = FullYear(n[k].value, n[k].digits);
      if (ord[k] == 'M') month = n[k].value;
      if (ord[k] == 'D') day = n[k].value;
    }
    return set(year, month, day);
  };
  auto swapped = [](std::string ord) {
    for (char& c : ord) c = c == 'M' ? 'D' : c == 'D' ? 'M' : c;
    return ord;
  };
  if (count == 3 && n[0].digits >= 3) return assign("YMD");
  std::string order = DateOrder(loc);
  if (count == 2) {
    order.erase(order.find('Y'), 1);
    if (assign(order) || assign(swapped(order))) return true;
    // A month and a year: the month is the number that can be one.
    const bool monthFirst = n[0].value >= 1 && n[0].value <= 12;
    const DateNumber& month = monthFirst ? n[0] : n[1];
    const DateNumber& year = monthFirst ? n[1] : n[0];
    return set(FullYear(year.value, year.digits), month.value, 1);
  }
  if (order[0] == 'Y') return assign(order);
  return assign(order) || assign("YMD") || assign(swapped(order));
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

std::wstring FormatReal(double v, int precision, const LocaleInfo& loc, RealTies ties) {
  if (std::isnan(v)) return L"NaN";
  if (std::isinf(v)) return v < 0 ? L"-INF" : L"INF";
  if (v == 0.0) return L"0";
  const bool negative = v < 0;
  // The significant digits and the power of ten of the first one.
  std::string digits;
  int exponent = 0;
  {
    // Rounding half away from zero needs the exact value: 120 digits hold any float exactly.
    const int shown = ties == RealTies::kAwayFromZero ? 120 : precision - 1;
    char buf[160];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, shown);
    const std::string sci(buf, res.ptr);
    const std::size_t e = sci.find('e');
    exponent = std::atoi(sci.c_str() + e + 1);
    for (std::size_t k = 0; k < e; ++k)
      if (sci[k] != '.') digits.push_back(sci[k]);
  }
  if (static_cast<int>(digits.size()) > precision) {
    const bool up = digits[static_cast<std::size_t>(precision)] >= '5';
    digits.resize(static_cast<std::size_t>(precision));
    if (up) {
      std::size_t k = digits.size();
      while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
      if (k == 0) {
        digits.insert(digits.begin(), '1');
        digits.pop_back();
        ++exponent;
      } else {
        ++digits[k - 1];
      }
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::wstring out;
  if (negative) out.push_back(L'-');
  auto widen = [](char c) { return static_cast<wchar_t>(c); };
  // Written out in full from 1E-11 up to the precision; with an exponent beyond.
  if (exponent < -11 || exponent >= precision) {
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
  // "de_DE" and the like, also with an encoding or a modifier after it ("de_DE.UTF-8", "de_DE@euro").
  if (const std::size_t end = name.find_first_of(L".@"); end == 5 && name[2] == L'_')
    return FindLocaleByName(name.substr(0, 5));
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
  if (st->wMonth < 1 || st->wMonth > 12 || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59) return FALSE;
  const long long year = FullYear(st->wYear, st->wYear < 100 ? 2 : 4);
  if (year > 9999 || st->wDay > DaysInMonth(year, st->wMonth)) return FALSE;
  // Day 0 is the last day of the month before.
  const long long day = DaysFromCivil(year, st->wMonth, 1) + st->wDay - 1 - kOleEpochDays;
  if (day < static_cast<long long>(kMinDate)) return FALSE;
  *out = ComposeDay(day, st->wHour * 3600LL + st->wMinute * 60LL + st->wSecond);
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

std::wstring FormatDatePattern(DATE d, std::wstring_view pattern, const LocaleInfo& loc) {
  DateParts p{};
  if (!BreakDate(d, &p)) return std::wstring();
  return ApplyPattern(pattern, p, loc);
}

std::wstring FormatShortDate(DATE d, const LocaleInfo& loc) { return FormatDatePattern(d, loc.shortDate, loc); }

std::wstring FormatLongTime(DATE d, const LocaleInfo& loc) { return FormatDatePattern(d, loc.timeFormat, loc); }

std::wstring FormatShortTime(DATE d, const LocaleInfo& loc) {
  // The long time without its seconds and the separator before them.
  std::wstring pattern = loc.timeFormat;
  std::size_t s = pattern.find(L's');
  if (s != std::wstring::npos) {
    std::size_t end = pattern.find_first_not_of(L's', s);
    std::size_t start = s;
    if (start > 0 && pattern[start - 1] != L'm' && pattern[start - 1] != L'h' && pattern[start - 1] != L'H') --start;
    pattern.erase(start, (end == std::wstring::npos ? pattern.size() : end) - start);
  }
  return FormatDatePattern(d, pattern, loc);
}

HRESULT ParseDate(std::wstring_view text, const LocaleInfo& loc, DATE* out) {
  if (!out) return E_INVALIDARG;
  std::vector<DateToken> tokens;
  while (!text.empty() && IsDateBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsDateBlank(text.back())) text.remove_suffix(1);
  if (!TokenizeDate(text, loc, &tokens)) return DISP_E_TYPEMISMATCH;

  // '.' joins the parts of a time where it does not join those of a date.
  const wchar_t dateSep = DateSeparator(loc);
  auto isTimeMark = [&](wchar_t c) { return c == L':' || (c == L'.' && dateSep != L'.'); };
  auto isDateMark = [&](wchar_t c) { return c == L' ' || c == L',' || c == L'/' || c == L'-' || c == dateSep; };
  auto isNumber = [&](std::size_t k) { return k < tokens.size() && tokens[k].kind == DateToken::kNumber; };
  auto markAt = [&](std::size_t k) -> wchar_t {
    return k < tokens.size() && tokens[k].kind == DateToken::kSeparator ? tokens[k].mark : 0;
  };
  // The AM/PM mark at k or after a blank there: its half of the day, and the token after it.
  auto dayHalfAt = [&](std::size_t k, std::size_t* after) {
    if (markAt(k) == L' ') ++k;
    if (k >= tokens.size() || tokens[k].kind != DateToken::kWord) return -1;
    *after = k + 1;
    return DayHalfOf(tokens[k].word, loc);
  };

  DateNumber numbers[3] = {};
  int count = 0, monthByName = 0;
  bool haveTime = false, dateBeforeTime = false;
  long long hour = 0, minute = 0, second = 0;
  enum { kNothing, kDate, kTime } last = kNothing;
  wchar_t gap = 0;  // the separator since the last piece; 0 where two pieces touch
  // The pieces of the date stand together, before or after the time; they are joined by blanks,
  // commas or date separators. The time follows the date after a blank, a comma or a 'T'.
  auto dateMayFollow = [&] {
    if (last == kNothing) return gap == 0;
    if (last == kDate) return gap == 0 || isDateMark(gap);
    return !dateBeforeTime && (gap == L' ' || gap == L',');
  };
  auto timeMayFollow = [&] {
    if (haveTime) return false;
    if (last == kNothing) return gap == 0;
    return gap == L' ' || gap == L',' || gap == L'T';
  };

  for (std::size_t k = 0; k < tokens.size();) {
    const DateToken& t = tokens[k];
    if (t.kind == DateToken::kSeparator) {
      if (gap == L'T' && t.mark != L' ') return DISP_E_TYPEMISMATCH;
      if (gap != L'T') gap = t.mark;
      ++k;
      continue;
    }
    if (t.kind == DateToken::kWord) {
      if (const int month = MonthOf(t.word, loc)) {
        if (monthByName != 0 || !dateMayFollow()) return DISP_E_TYPEMISMATCH;
        monthByName = month;
        last = kDate;
        gap = 0;
        ++k;
        continue;
      }
      // "2004-05-31T14:05" (blanks around the 'T' allowed).
      if ((t.word == L"T" || t.word == L"t") && last == kDate && (gap == 0 || gap == L' ') &&
          (isNumber(k + 1) || (markAt(k + 1) == L' ' && isNumber(k + 2)))) {
        gap = L'T';
        ++k;
        continue;
      }
      return DISP_E_TYPEMISMATCH;
    }
    // A time: hours and minutes, optional seconds (no fraction of a second, nothing more after
    // them), an optional AM/PM mark; or an hour with an AM/PM mark ("1 am").
    std::size_t after = 0;
    if ((isTimeMark(markAt(k + 1)) && isNumber(k + 2)) || dayHalfAt(k + 1, &after) >= 0) {
      if (!timeMayFollow()) return DISP_E_TYPEMISMATCH;
      dateBeforeTime = last == kDate;
      hour = t.value;
      ++k;
      bool dotted = false;  // parts joined by '.' alone
      if (isTimeMark(markAt(k)) && isNumber(k + 1)) {
        dotted = markAt(k) == L'.';
        minute = tokens[k + 1].value;
        k += 2;
        if (isTimeMark(markAt(k)) && isNumber(k + 1)) {
          dotted = dotted && markAt(k) == L'.';
          second = tokens[k + 1].value;
          k += 2;
        }
      }
      // Where '.' joins a time, zeros alone ("0.0") are no time: ':' is needed for midnight.
      if (dotted && hour == 0 && minute == 0 && second == 0) return DISP_E_TYPEMISMATCH;
      // A PM hour below 12 moves to the afternoon, 12 AM is midnight; other hours stand.
      const int half = dayHalfAt(k, &after);
      if (half >= 0) {
        if (half == 1 && hour < 12) hour += 12;
        if (half == 0 && hour == 12) hour = 0;
        k = after;
      }
      if (hour > 23 || minute > 59 || second > 59) return DISP_E_TYPEMISMATCH;
      haveTime = true;
      last = kTime;
      gap = 0;
      continue;
    }
    if (count == 3 || !dateMayFollow()) return DISP_E_TYPEMISMATCH;
    numbers[count++] = {t.value, t.digits};
    last = kDate;
    gap = 0;
    ++k;
  }
  const bool haveDate = count > 0 || monthByName != 0;
  if (gap != 0 || (!haveDate && !haveTime)) return DISP_E_TYPEMISMATCH;
  long long y = 1899, mo = 12, d = 30;
  if (haveDate && !ResolveDate(numbers, count, monthByName, loc, &y, &mo, &d)) return DISP_E_TYPEMISMATCH;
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
