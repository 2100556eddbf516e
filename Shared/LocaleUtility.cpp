#include "Shared/LocaleUtility.h"

#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cwctype>

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// The C run time's reading of a leading integer: blanks, a sign, digits; 0 when there is none.
// A value beyond the 32-bit range is held at the limit.
LONG LeadingLong(const wchar_t* text) {
  if (!text) return 0;
  const wchar_t* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
  long long value = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    value = value * 10 + (*p - L'0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<LONG>(value);
}

// The leading decimal number of a text with the given decimal separator: blanks, a sign, digits,
// a fraction, an exponent. 0 when there is none.
double LeadingDouble(const wchar_t* text, wchar_t separator) {
  if (!text) return 0;
  const wchar_t* p = text;
  while (IsBlank(*p)) ++p;
  std::string number;
  if (*p == L'+' || *p == L'-') {
    if (*p == L'-') number += '-';
    ++p;
  }
  bool digits = false;
  for (; *p >= L'0' && *p <= L'9'; ++p, digits = true) number += static_cast<char>(*p);
  if (*p == separator) {
    std::string fraction;
    const wchar_t* q = p + 1;
    for (; *q >= L'0' && *q <= L'9'; ++q) fraction += static_cast<char>(*q);
    if (digits || !fraction.empty()) {
      number += '.';
      number += fraction;
      digits = digits || !fraction.empty();
      p = q;
    }
  }
  if (!digits) return 0;
  if (*p == L'e' || *p == L'E') {
    const wchar_t* q = p + 1;
    std::string exponent = "e";
    if (*q == L'+' || *q == L'-') exponent += static_cast<char>(*q++);
    if (*q >= L'0' && *q <= L'9') {
      for (; *q >= L'0' && *q <= L'9'; ++q) exponent += static_cast<char>(*q);
      number += exponent;
    }
  }
  double value = 0;
  const char* first = number.data();
  auto [end, ec] = std::from_chars(first, first + number.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Too large in magnitude reads as infinity, as the C run time does; too small as 0.
    const bool tiny = number.find("e-") != std::string::npos;
    value = tiny ? 0.0 : (number[0] == '-' ? -HUGE_VAL : HUGE_VAL);
  }
  return value;
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[month - 1];
}

// A date in a short-date picture: d, dd, M, MM, y, yy, yyyy; text in single quotes and every other
// character stand as written.
std::wstring FormatShortDate(int year, int month, int day, const std::wstring& picture) {
  std::wstring out;
  auto two = [](int v) { return (v < 10 ? L"0" : L"") + std::to_wstring(v); };
  for (std::size_t i = 0; i < picture.size();) {
    wchar_t c = picture[i];
    std::size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    if (c == L'\'') {
      std::size_t close = picture.find(L'\'', i + 1);
      if (close == std::wstring::npos) close = picture.size();
      out += picture.substr(i + 1, close - i - 1);
      i = close + 1;
      continue;
    }
    if (c == L'd' && run <= 2) {
      out += run == 1 ? std::to_wstring(day) : two(day);
    } else if (c == L'M' && run <= 2) {
      out += run == 1 ? std::to_wstring(month) : two(month);
    } else if (c == L'y') {
      if (run <= 2) {
        out += run == 1 ? std::to_wstring(year % 100) : two(year % 100);
      } else {
        std::wstring y = std::to_wstring(year);
        while (y.size() < 4) y = L"0" + y;
        out += y;
      }
    } else {
      out.append(run, c);
    }
    i += run;
  }
  return out;
}

}  // namespace

CLocaleUtility::CLocaleUtility() {
  const char* current = std::setlocale(LC_ALL, nullptr);
  startLocale_ = current ? current : "C";
}

CLocaleUtility::~CLocaleUtility() { std::setlocale(LC_ALL, startLocale_.c_str()); }

std::wstring CLocaleUtility::FormatUserDate(const wchar_t* text) {
  if (!text) return {};
  if (text[0] == L'F') return text;
  std::wstring s(text);
  std::size_t first = s.find(L'/');
  if (first == std::wstring::npos) return {};
  std::size_t second = s.find(L'/', first + 1);
  if (second == std::wstring::npos) return {};
  int month = LeadingLong(s.substr(0, first).c_str());
  int day = LeadingLong(s.substr(first + 1, second - first - 1).c_str());
  int year = LeadingLong(s.substr(second + 1).c_str());
  // The dates the system formats: years 1601 to 30827, real months and days.
  if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return {};
  }
  return FormatShortDate(year, month, day, UserLocale().shortDate);
}

_variant_t CLocaleUtility::StringToVariant(const wchar_t* text, int kind, bool english) {
  _variant_t value;
  switch (kind) {
    case FIELD_TYPE_STRING:
      value = _variant_t(text);
      break;
    case FIELD_TYPE_DATE:
      if (text && *text) {
        value = _variant_t(FormatUserDate(text));
      } else {
        value = _variant_t(static_cast<const wchar_t*>(nullptr));
      }
      break;
    case FIELD_TYPE_LONG:
      value = _variant_t(static_cast<int>(LeadingLong(text)));
      break;
    case FIELD_TYPE_DOUBLE: {
      const LocaleInfo* english_ = FindLocale(LCID_EN_US);
      const wchar_t separator = english && english_ ? english_->decimalSep : UserLocale().decimalSep;
      value = _variant_t(LeadingDouble(text, separator));
      break;
    }
    case FIELD_TYPE_TIME:
      value = _variant_t(FormatUserDate(text));
      break;
    default:
      break;
  }
  // An English conversion ends with the locale of the utility's start, whatever was set meanwhile.
  if (english) std::setlocale(LC_ALL, startLocale_.c_str());
  return value;
}
