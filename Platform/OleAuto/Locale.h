// Locales and dates. The user's locale is a setting of the layer (en-US by default); formatting
// and parsing take a locale explicitly. Nothing here touches the process-wide C locale.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "HResult.h"
#include "Types.h"

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_INVARIANT = 0x007F;
constexpr LCID LCID_EN_US = 0x0409;
constexpr LCID LCID_EN_GB = 0x0809;
constexpr LCID LCID_DE_DE = 0x0407;
constexpr LCID LCID_FR_FR = 0x040C;

struct LocaleInfo {
  LCID lcid;
  std::wstring name;           // "en-US"
  std::wstring crtName;        // the C runtime's name, "English_USA.1252"
  wchar_t decimalSep;          // '.'
  wchar_t thousandSep;         // ','
  std::wstring shortDate;      // "M/d/yyyy"
  std::wstring timeFormat;     // "h:mm:ss tt"
  std::wstring am, pm;         // "AM", "PM"; empty for a 24-hour clock
  std::wstring trueName, falseName;  // "True", "False"
  std::array<const wchar_t*, 12> monthNames;    // "January"
  std::array<const wchar_t*, 12> monthAbbrevs;  // "Jan", without the abbreviation's dot
};

// The locales the layer knows: en-US, en-GB, de-DE, fr-FR and the invariant one (named "" or
// "invariant", C runtime name "C"; short date "MM/dd/yyyy", 24-hour time). fr-FR groups digits
// with U+00A0 and accepts a plain blank there too.
// Lookup by LCID (LOCALE_USER_DEFAULT and LOCALE_SYSTEM_DEFAULT give the user's locale), by name
// ("de-DE") or by C runtime name ("English_USA.1252", "German_Germany.1252"); null when unknown.
const LocaleInfo* FindLocale(LCID lcid);
const LocaleInfo* FindLocaleByName(std::wstring_view name);

// The user's locale: from the environment variable PLATFORM_USER_LOCALE (a name such as "de-DE")
// when set, else en-US. Tests may change it; the change applies to the whole process.
const LocaleInfo& UserLocale();
void SetUserLocale(LCID lcid);       // an LCID the layer does not know leaves the setting as it is
void ResetUserLocaleFromEnvironment();  // reads PLATFORM_USER_LOCALE again (a name or a C runtime name)
LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();

// OLE dates: 0.0 is 30 December 1899 00:00; negative days count back, the fraction is always the
// time of day measured forward. Broken-down time is rounded to the nearest second.
BOOL SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* out);
BOOL VariantTimeToSystemTime(DATE d, SYSTEMTIME* out);

// SystemTimeToVariantTime ignores wMilliseconds, reads years 0..29 as 2000..2029 and 30..99 as
// 1930..1999, and day 0 as the last day of the month before; it refuses (FALSE) another field out
// of its range or a date outside the years 100..9999. VariantTimeToSystemTime rounds to the
// nearest second (wMilliseconds 0).

// Text forms under a locale, as the coercions use them.
// FormatDate: the short date when the time is midnight, the time alone on 30 December 1899 (so any
// value in [0,1)), else both, after rounding to the second; empty outside the years 100..9999.
// The full year has no leading zeros ("1/1/100").
std::wstring FormatDate(DATE d, const LocaleInfo& loc);
// ParseDate: blanks around (the ideographic space U+3000 among them); a date, a time, or both (in
// either order: a blank, a comma or a 'T' between them).
//  - The date: numbers, or a month's name (in English or the locale's language, in full or
//    abbreviated) with numbers, joined by blanks, commas, '/', '-' or the locale's date separator.
//    The readings below are tried in turn until one makes a date:
//    - three numbers: the locale's order; year, month, day; the locale's order with day and month
//      exchanged ("14 2 3" is 3 February 2014 in en-US, "31/5/2004" 31 May 2004). A first number
//      of three or four digits means year, month, day only, as in ISO "2004-05-31";
//    - two numbers: month and day in the locale's order, of the current year ("1 2"); the other
//      way round; a month and a year, on the first of the month ("2 30" and "30 2" are 1 February
//      1930);
//    - a month's name and one number: the day, of the current year ("Jan 2", "2 Jan"); when it is
//      no day of that month, the year, on the first ("Jan 35" is 1 January 1935);
//    - a month's name and two numbers: the day and the year ("2 January, 1970", "2-Jan-1970").
//    Years of one or two digits fall in 1930..2029.
//  - The time: hours and minutes joined by ':' (or by '.' where '.' does not separate the parts
//    of a date: "2.5" is 02:05 in en-US, a date in de-DE), optional seconds (no fraction of a
//    second: "02:04:12.017" is refused, as is a fourth number), and an optional AM/PM mark in
//    English or the locale's words; or an hour with an AM/PM mark ("1 am"). Parts joined by '.'
//    that are all zero are no time ("0.0"; "0:00" is midnight). PM moves an hour below 12 to the
//    afternoon ("00:00 pm" is 12:00), 12 AM is midnight, other hours stand ("13:00 PM" is 13:00).
// The current year is that of the layer's clock (GetCurrentVariantTime). A time alone is on day 0.
// DISP_E_TYPEMISMATCH for anything else.
HRESULT ParseDate(std::wstring_view text, const LocaleInfo& loc, DATE* out);
// A DATE written by a pattern in the locale's notation: d, dd (day), M, MM (month), yy, yyyy
// (year), h, hh (12-hour), H, HH (24-hour), m, mm (minute), s, ss (second), t, tt (the AM/PM mark,
// with the blank before it dropped where the locale has none); every other character stands for
// itself. Empty outside the years 100..9999.
std::wstring FormatDatePattern(DATE d, std::wstring_view pattern, const LocaleInfo& loc);
// The date part in the locale's short date, the time part in its long time, and in its short time
// (the long time without its seconds): "3/5/2007", "2:07:09 PM", "2:07 PM" in en-US.
std::wstring FormatShortDate(DATE d, const LocaleInfo& loc);
std::wstring FormatLongTime(DATE d, const LocaleInfo& loc);
std::wstring FormatShortTime(DATE d, const LocaleInfo& loc);
std::wstring FormatDouble(double v, const LocaleInfo& loc);      // up to 15 significant digits
HRESULT ParseDouble(std::wstring_view text, const LocaleInfo& loc, double* out);
// printf's "%.*f" with the locale's decimal separator.
std::wstring FormatFixed(double v, int decimals, const LocaleInfo& loc);
