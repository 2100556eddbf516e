// Locales and dates. The user's locale is a setting of the layer (en-US by default); formatting
// and parsing take a locale explicitly. Nothing here touches the process-wide C locale.
#pragma once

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

// SystemTimeToVariantTime ignores wMilliseconds and refuses (FALSE) a field out of its range or a
// year outside 100..9999; VariantTimeToSystemTime rounds to the nearest second (wMilliseconds 0).

// Text forms under a locale, as the coercions use them.
// FormatDate: the short date when the time is midnight, the time alone on 30 December 1899 (so any
// value in [0,1)), else both, after rounding to the second; empty outside the years 100..9999.
std::wstring FormatDate(DATE d, const LocaleInfo& loc);
// ParseDate: blanks around; an optional date of three numbers joined by '/', '.', '-' or the
// locale's separator, in the locale's order (a first number of three or four digits means year,
// month, day, as in ISO "2004-05-31"); when the day cannot be a month the two are read the other
// way round, as the platform does ("31/5/2004" in en-US). Years of one or two digits fall in
// 1930..2029. Then an optional time ("14:05", "2:05:09 PM", a 'T' may join it to the date) with
// an AM/PM mark in English or the locale's words; a fraction of a second rounds. A time alone is
// on day 0. DISP_E_TYPEMISMATCH for anything else.
HRESULT ParseDate(std::wstring_view text, const LocaleInfo& loc, DATE* out);
std::wstring FormatDouble(double v, const LocaleInfo& loc);      // up to 15 significant digits
HRESULT ParseDouble(std::wstring_view text, const LocaleInfo& loc, double* out);
// printf's "%.*f" with the locale's decimal separator.
std::wstring FormatFixed(double v, int decimals, const LocaleInfo& loc);
