// Locales and OLE dates: day counts, text forms under each locale, parsing, SYSTEMTIME.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "OleAuto.h"

namespace {
namespace locale_test {

constexpr double kMay31 = 38138.0;                            // 31 May 2004
constexpr double kTime = (14 * 3600 + 5 * 60 + 9) / 86400.0;  // 14:05:09

const LocaleInfo& Loc(LCID lcid) { return *FindLocale(lcid); }

std::wstring Text(const VARIANT& v) { return BstrToWstring(v.bstrVal); }

TEST(Locales, LookupByIdNameAndRuntimeName) {
  EXPECT_EQ(FindLocaleByName(L"de-DE")->lcid, LCID_DE_DE);
  EXPECT_EQ(FindLocaleByName(L"German_Germany.1252")->lcid, LCID_DE_DE);
  EXPECT_EQ(FindLocaleByName(L"English_United Kingdom.1252")->lcid, LCID_EN_GB);
  EXPECT_EQ(FindLocaleByName(L"english_usa.1252")->lcid, LCID_EN_US);
  EXPECT_EQ(FindLocaleByName(L"French_France.1252")->lcid, LCID_FR_FR);
  EXPECT_EQ(FindLocaleByName(L"nl-NL"), nullptr);
  EXPECT_EQ(FindLocale(0x0413), nullptr);
  EXPECT_EQ(Loc(LCID_DE_DE).decimalSep, L',');
  EXPECT_EQ(Loc(LCID_DE_DE).thousandSep, L'.');
  EXPECT_EQ(Loc(LOCALE_INVARIANT).decimalSep, L'.');
}

TEST(Locales, TheUserLocaleDrivesCoercionsWithoutAnId) {
  const LCID saved = GetUserDefaultLCID();
  SetUserLocale(LCID_DE_DE);
  EXPECT_EQ(GetUserDefaultLCID(), LCID_DE_DE);
  EXPECT_EQ(FindLocale(LOCALE_USER_DEFAULT)->lcid, LCID_DE_DE);
  _variant_t half(0.5);
  half.ChangeType(VT_BSTR);
  EXPECT_EQ(Text(half), L"0,5");
  _variant_t date(kMay31 + kTime, VT_DATE);
  date.ChangeType(VT_BSTR);
  EXPECT_EQ(Text(date), L"31.05.2004 14:05:09");
  SetUserLocale(0x0413);  // unknown: the setting stays
  EXPECT_EQ(GetUserDefaultLCID(), LCID_DE_DE);
  SetUserLocale(saved);
  EXPECT_EQ(GetUserDefaultLCID(), saved);
}

TEST(Locales, TheEnvironmentNamesTheUserLocale) {
  const LCID saved = GetUserDefaultLCID();
  const char* old = std::getenv("PLATFORM_USER_LOCALE");
  const std::string kept = old ? old : "";
  struct Case {
    const char* value;
    LCID expected;
    std::string said;  // on the standard error
  };
  const Case cases[] = {
      {"de-DE", LCID_DE_DE, ""},
      {"German_Germany.1252", LCID_DE_DE, ""},
      {"French_France.1252", LCID_FR_FR, ""},
      {"en-GB", LCID_EN_GB, ""},
      // The C runtime's names, also with an encoding or a modifier, as Linux names locales.
      {"de_DE", LCID_DE_DE, ""},
      {"de_DE.UTF-8", LCID_DE_DE, ""},
      {"fr_FR.utf8", LCID_FR_FR, ""},
      {"de_DE@euro", LCID_DE_DE, ""},
      {"en_GB.ISO-8859-1", LCID_EN_GB, ""},
      // An unknown name leaves the default, and the user is told once, by the program's name (the
      // programs of a run write to one standard error).
      {"xx-YY", LCID_EN_US,
       std::string(program_invocation_short_name) +
           ": PLATFORM_USER_LOCALE is 'xx-YY': it must be en-US, en-GB, de-DE or fr-FR; en-US is used\n"},
      {"de_AT.UTF-8", LCID_EN_US, ""},  // said already in this process
      {"", LCID_EN_US, ""},
  };
  for (const Case& c : cases) {
    setenv("PLATFORM_USER_LOCALE", c.value, 1);
    testing::internal::CaptureStderr();
    ResetUserLocaleFromEnvironment();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said) << c.value;
    EXPECT_EQ(GetUserDefaultLCID(), c.expected) << c.value;
  }
  unsetenv("PLATFORM_USER_LOCALE");
  ResetUserLocaleFromEnvironment();
  EXPECT_EQ(GetUserDefaultLCID(), LCID_EN_US);
  if (old) setenv("PLATFORM_USER_LOCALE", kept.c_str(), 1);
  SetUserLocale(saved);
}

TEST(Numbers, FormatAndParseUnderALocale) {
  EXPECT_EQ(FormatDouble(1234.5, Loc(LCID_DE_DE)), L"1234,5");
  EXPECT_EQ(FormatDouble(0.1 + 0.2, Loc(LCID_EN_US)), L"0.3");
  EXPECT_EQ(FormatFixed(1234.5678, 2, Loc(LCID_DE_DE)), L"1234,57");
  EXPECT_EQ(FormatFixed(-0.5, 3, Loc(LCID_EN_US)), L"-0.500");
  double d = 0;
  EXPECT_EQ(ParseDouble(L" 1.234,5 ", Loc(LCID_DE_DE), &d), S_OK);
  EXPECT_EQ(d, 1234.5);
  EXPECT_EQ(ParseDouble(L"1,5x", Loc(LCID_DE_DE), &d), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(ParseDouble(L"1e999", Loc(LCID_EN_US), &d), DISP_E_OVERFLOW);
  EXPECT_EQ(ParseDouble(L"1e-999", Loc(LCID_EN_US), &d), S_OK);
  EXPECT_EQ(d, 0.0);
}

TEST(DateText, EachLocaleWritesDateTimeOrBoth) {
  struct Case {
    double date;
    LCID lcid;
    const wchar_t* text;
  };
  const Case cases[] = {
      {kMay31, LCID_EN_US, L"5/31/2004"},
      {kMay31 + kTime, LCID_EN_US, L"5/31/2004 2:05:09 PM"},
      {kTime, LCID_EN_US, L"2:05:09 PM"},
      {0.0, LCID_EN_US, L"12:00:00 AM"},
      {0.25, LCID_EN_US, L"6:00:00 AM"},
      {1.0, LCID_EN_US, L"12/31/1899"},
      {-1.0, LCID_EN_US, L"12/29/1899"},
      {-1.25, LCID_EN_US, L"12/29/1899 6:00:00 AM"},  // the integer part counts back, the time forward
      {-2.75, LCID_EN_US, L"12/28/1899 6:00:00 PM"},
      {-0.5, LCID_EN_US, L"12:00:00 PM"},
      {kMay31 + 0.999999999, LCID_EN_US, L"6/1/2004"},  // rounds to the next midnight
      {kMay31 + kTime + 0.4 / 86400, LCID_EN_US, L"5/31/2004 2:05:09 PM"},
      {kMay31 + kTime + 0.6 / 86400, LCID_EN_US, L"5/31/2004 2:05:10 PM"},
      {kMay31 + kTime, LCID_DE_DE, L"31.05.2004 14:05:09"},
      {kMay31, LCID_DE_DE, L"31.05.2004"},
      {kTime, LCID_DE_DE, L"14:05:09"},
      {kMay31 + kTime, LCID_EN_GB, L"31/05/2004 14:05:09"},
      {kMay31 + kTime, LCID_FR_FR, L"31/05/2004 14:05:09"},
      {kMay31 + kTime, LOCALE_INVARIANT, L"05/31/2004 14:05:09"},
      {-657434.0, LCID_EN_US, L"1/1/100"},  // the full year without leading zeros
      {-657434.0, LCID_DE_DE, L"01.01.100"},
      {-328716.0, LCID_EN_US, L"1/1/1000"},
      {2958465.0, LCID_EN_US, L"12/31/9999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDate(c.date, Loc(c.lcid)), c.text) << c.date;
    _variant_t v(c.date, VT_DATE);
    _variant_t out;
    ASSERT_EQ(VariantChangeTypeEx(&out, &v, c.lcid, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(out), c.text);
  }
}

TEST(DateText, ShortDateLongAndShortTimeAndPatterns) {
  struct Case {
    LCID lcid;
    const wchar_t* shortDate;
    const wchar_t* longTime;
    const wchar_t* shortTime;
  };
  const Case cases[] = {
      {LCID_EN_US, L"5/31/2004", L"2:05:09 PM", L"2:05 PM"},
      {LCID_EN_GB, L"31/05/2004", L"14:05:09", L"14:05"},
      {LCID_DE_DE, L"31.05.2004", L"14:05:09", L"14:05"},
      {LCID_FR_FR, L"31/05/2004", L"14:05:09", L"14:05"},
  };
  for (const Case& c : cases) {
    // Each form writes its part of the DATE only, midnight and day 0 included.
    EXPECT_EQ(FormatShortDate(kMay31 + kTime, Loc(c.lcid)), c.shortDate) << c.lcid;
    EXPECT_EQ(FormatLongTime(kMay31 + kTime, Loc(c.lcid)), c.longTime) << c.lcid;
    EXPECT_EQ(FormatShortTime(kMay31 + kTime, Loc(c.lcid)), c.shortTime) << c.lcid;
  }
  EXPECT_EQ(FormatLongTime(kMay31, Loc(LCID_EN_US)), L"12:00:00 AM");
  EXPECT_EQ(FormatShortDate(kTime, Loc(LCID_DE_DE)), L"30.12.1899");
  EXPECT_EQ(FormatDatePattern(kMay31 + kTime, L" M-d-yy_HH-mm-ss", Loc(LCID_EN_US)), L" 5-31-04_14-05-09");
  EXPECT_EQ(FormatDatePattern(kMay31 + kTime, L"h tt", Loc(LCID_DE_DE)), L"2");
  EXPECT_EQ(FormatDatePattern(-700000.0, L"yyyy", Loc(LCID_EN_US)), L"");
}

TEST(DateParsing, AcceptsTheLocalesOrderIsoAndTimes) {
  struct Case {
    const wchar_t* text;
    LCID lcid;
    double expected;
  };
  const Case cases[] = {
      {L"5/31/2004", LCID_EN_US, kMay31},
      {L"5/31/2004 2:05:09 PM", LCID_EN_US, kMay31 + kTime},
      {L"  5/31/2004   2:05:09 pm ", LCID_EN_US, kMay31 + kTime},
      {L"5/31/2004 14:05:09", LCID_EN_US, kMay31 + kTime},
      {L"05/31/04", LCID_EN_US, kMay31},
      {L"5-31-2004", LCID_EN_US, kMay31},
      {L"31/5/2004", LCID_EN_US, kMay31},  // no month 31: read the other way round
      {L"2:05:09 PM", LCID_EN_US, kTime},
      {L"14:05:09", LCID_EN_US, kTime},
      {L"14:05", LCID_EN_US, (14 * 3600 + 5 * 60) / 86400.0},
      {L"12:00 AM", LCID_EN_US, 0.0},
      {L"12:30 PM", LCID_EN_US, 0.5 + 30 / 1440.0},
      {L"2004-05-31", LCID_EN_US, kMay31},
      {L"2004-05-31 14:05:09", LCID_DE_DE, kMay31 + kTime},
      {L"2004-05-31T14:05:09", LCID_EN_GB, kMay31 + kTime},
      {L"2004-05-31 T 14:05:09", LCID_EN_US, kMay31 + kTime},
      {L"31.05.2004 14:05:09", LCID_DE_DE, kMay31 + kTime},
      {L"31.5.04", LCID_DE_DE, kMay31},
      {L"31/05/2004", LCID_EN_GB, kMay31},
      {L"31/05/2004 2:05:09 PM", LCID_EN_GB, kMay31 + kTime},
      {L"31/05/2004", LCID_FR_FR, kMay31},
      {L"12/29/1899 6:00:00 AM", LCID_EN_US, -1.25},
      {L"1/1/2029", LCID_EN_US, 47119.0},
      {L"1/1/29", LCID_EN_US, 47119.0},  // two-digit years below 30 are in this century
      {L"1/1/30", LCID_EN_US, 10959.0},  // from 30 on in the last one
      // The ideographic space is a blank like any other.
      {L"6/30/2011\u300001:20:34", LCID_EN_US, 40724.0 + (3600 + 20 * 60 + 34) / 86400.0},
      {L"\u30006/30/2011\u30001:20:34 PM\u3000", LCID_EN_US, 40724.0 + (13 * 3600 + 20 * 60 + 34) / 86400.0},
      {L"30\u30006\u30002011", LCID_DE_DE, 40724.0},
      {L"0:00", LCID_EN_US, 0.0},  // ':' marks a time, midnight included
  };
  for (const Case& c : cases) {
    DATE d = -1e9;
    ASSERT_EQ(ParseDate(c.text, Loc(c.lcid), &d), S_OK) << c.text;
    EXPECT_NEAR(d, c.expected, 1e-9) << c.text;
    _variant_t v(c.text);
    _variant_t out;
    ASSERT_EQ(VariantChangeTypeEx(&out, &v, c.lcid, 0, VT_DATE), S_OK) << c.text;
    EXPECT_NEAR(out.date, c.expected, 1e-9) << c.text;
  }
}

TEST(DateParsing, RejectsWhatIsNoDate) {
  const wchar_t* texts[] = {L"",           L"abc",          L"2/30/2004",    L"13/13/2004",  L"25:00",
                            L"2:60",       L"5/31/2004 x",  L"5/31/2004/1",  L"38138",      L"2004-13-01",
                            L"5.31/2004",  L"1/1/10000",    L"5/31/2004 2:05:09 XM",         L"Jan",
                            L"Jan Feb 2",  L"2 Jan 1970 3", L"1 13:00 2",    L"1:00 2:00",   L"5/31/2004,",
                            L"/5/31/2004", L"5//31/2004",   L"2 Jan 1970 13:00 PM x",        L"1 2 3 4",
                            L"May 31 T 2004", L"2004-05-31T",
                            // A time has hours, minutes and seconds and no more: no fraction of a
                            // second, no fourth number.
                            L"1.2.3.4",    L"1.2.3.4 5 6",  L"2013-05-14 02:04:12.017000000",
                            L"14:05:09.5", L"1:2:3:4",
                            // Parts joined by '.' that are all zero name no time.
                            L"0.0",        L"0.0.0",
                            // Two numbers of which neither can be a month.
                            L"13 14",      L"31 32"};
  for (const wchar_t* t : texts) {
    DATE d = 0;
    EXPECT_EQ(ParseDate(t, Loc(LCID_EN_US), &d), DISP_E_TYPEMISMATCH) << t;
    _variant_t v(t);
    _variant_t out;
    EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_DATE), DISP_E_TYPEMISMATCH) << t;
  }
}

// The current year of a date text without one is the year of the layer's clock: 15 March 2031
// here, a year no real clock shows while these tests are young.
class DateForms : public ::testing::Test {
 protected:
  void SetUp() override { SetTestClock(47922.0 + 0.4375); }
  void TearDown() override { SetTestClock(std::nullopt); }
};

TEST_F(DateForms, ReadAsThePlatformReadsThem) {
  constexpr double kJan2_1970 = 25570.0;
  constexpr double kJan2_2031 = 47850.0;
  constexpr double kFeb1_2031 = 47880.0;
  constexpr double kHour = 1.0 / 24;
  constexpr double kNone = -1e9;  // DISP_E_TYPEMISMATCH
  struct Case {
    const wchar_t* text;
    LCID lcid;
    double expected;
  };
  const Case cases[] = {
      // '.' joins a time in en-US, a date in de-DE.
      {L"02.01.1970", LCID_EN_US, kNone},
      {L"02.01.1970 00:00:00", LCID_EN_US, kNone},
      {L"02.01.1970", LCID_DE_DE, kJan2_1970},
      {L"02.01.1970 00:00:00", LCID_DE_DE, kJan2_1970},
      {L"1.5.2", LCID_EN_US, (3600 + 5 * 60 + 2) / 86400.0},
      {L"1.5.2", LCID_DE_DE, 37377.0},  // 1 May 2002
      {L"2.5", LCID_EN_US, (2 * 60 + 5) / 1440.0},
      {L"2.5", LCID_DE_DE, 47970.0},  // 2 May of the current year
      {L"0.1.0", LCID_EN_US, 60 / 86400.0},
      // Month names, in English and in the locale's language.
      {L"2 Jan 1970", LCID_EN_US, kJan2_1970},
      {L"2 January, 1970", LCID_EN_US, kJan2_1970},
      {L"2-Jan-1970", LCID_EN_US, kJan2_1970},
      {L"2/Jan/1970", LCID_EN_US, kJan2_1970},
      {L"January 2, 1970", LCID_EN_US, kJan2_1970},
      {L"jan 2 70", LCID_EN_US, kJan2_1970},
      {L"2 Jan 1970 1:00 PM", LCID_EN_US, kJan2_1970 + 13 * kHour},
      {L"2 Jan 1970", LCID_DE_DE, kJan2_1970},
      {L"2 January, 1970", LCID_DE_DE, kJan2_1970},
      {L"2-Jan-1970", LCID_DE_DE, kJan2_1970},
      {L"2/Jan/1970", LCID_DE_DE, kJan2_1970},
      {L"2. Januar 1970", LCID_DE_DE, kJan2_1970},
      {L"2. M\u00E4rz 1970 14:00", LCID_DE_DE, 25629.0 + 14 * kHour},
      {L"2 Mrz. 1970", LCID_DE_DE, 25629.0},
      {L"Jan 2", LCID_EN_US, kJan2_2031},
      {L"2 Jan", LCID_EN_US, kJan2_2031},
      {L"Jan 2", LCID_DE_DE, kJan2_2031},
      {L"2 Jan", LCID_DE_DE, kJan2_2031},
      {L"2 Januar", LCID_DE_DE, kJan2_2031},
      // Numbers joined by blanks: the locale's order; two of them are of the current year.
      {L"1 2 1970", LCID_EN_US, kJan2_1970},
      {L"12 31 99", LCID_EN_US, 36525.0},
      {L"1 2 3", LCID_EN_US, 37623.0},
      {L"1 2", LCID_EN_US, kJan2_2031},
      {L"5/31", LCID_EN_US, 47999.0},
      {L"1 2 1970", LCID_DE_DE, 25600.0},
      {L"12 31 99", LCID_DE_DE, 36525.0},  // no month 31: read the other way round
      {L"1 2 3", LCID_DE_DE, 37653.0},
      {L"1 2", LCID_DE_DE, kFeb1_2031},
      // Times with an AM/PM mark.
      {L"1 am", LCID_EN_US, kHour},
      {L"00:00 pm", LCID_EN_US, 0.5},
      {L"13:00 PM", LCID_EN_US, 13 * kHour},
      {L"12:00 AM", LCID_EN_US, 0.0},
      {L"1 am", LCID_DE_DE, kHour},
      {L"00:00 pm", LCID_DE_DE, 0.5},
      {L"13:00 PM", LCID_DE_DE, 13 * kHour},
      // The time may come first.
      {L"13:00 1/2/1970", LCID_EN_US, kJan2_1970 + 13 * kHour},
      // Two numbers that make no month and day are a month and a year, on the first of the month.
      {L"30 2", LCID_EN_US, 10990.0},  // 1 February 1930
      {L"2 30", LCID_EN_US, 10990.0},
      {L"30 2", LCID_DE_DE, 10990.0},
      {L"2/30", LCID_EN_US, 10990.0},
      {L"2 29", LCID_EN_US, 47150.0},  // no 29 February in 2031: 1 February 2029
      {L"2 2004", LCID_EN_US, 38018.0},
      // A month's name with a number that is no day of it: the number is the year.
      {L"Jan 35", LCID_EN_US, 12785.0},  // 1 January 1935
      {L"35 Jan", LCID_EN_US, 12785.0},
      {L"Jan-35", LCID_EN_US, 12785.0},
      {L"35-Jan", LCID_EN_US, 12785.0},
      {L"Jan/35", LCID_EN_US, 12785.0},
      {L"35/Jan", LCID_EN_US, 12785.0},
      {L"35 Januar", LCID_DE_DE, 12785.0},
      {L"Feb 30", LCID_EN_US, 10990.0},
      {L"Jan 2004", LCID_EN_US, 37987.0},
      // Three numbers not in the locale's order are read year, month, day before day and month
      // change places.
      {L"32 2 3", LCID_EN_US, 11722.0},  // 3 February 1932
      {L"14 2 3", LCID_EN_US, 41673.0},  // 3 February 2014
      {L"32 2 3", LCID_DE_DE, 11722.0},
      {L"31 4 5", LCID_DE_DE, 11418.0},  // no 31 April: 5 April 1931
  };
  for (const Case& c : cases) {
    _variant_t v(c.text);
    _variant_t out;
    const HRESULT hr = VariantChangeTypeEx(&out, &v, c.lcid, 0, VT_DATE);
    if (c.expected == kNone) {
      EXPECT_EQ(hr, DISP_E_TYPEMISMATCH) << c.text << " under " << c.lcid;
      continue;
    }
    ASSERT_EQ(hr, S_OK) << c.text << " under " << c.lcid;
    EXPECT_NEAR(out.date, c.expected, 1e-9) << c.text << " under " << c.lcid;
  }
  // The year is the clock's, read from its day: a moment before midnight stays in its year.
  SetTestClock(51501.0 + 0.99999999);  // 31 December 2040, 23:59:59.999
  DATE d = 0;
  ASSERT_EQ(ParseDate(L"2 Jan", Loc(LCID_EN_US), &d), S_OK);
  EXPECT_EQ(d, 51137.0);  // 2 January 2040
}

TEST(SystemTimes, TwoDigitYearsAndDayZero) {
  struct Case {
    SYSTEMTIME st;
    double expected;  // -1: refused
  };
  const Case cases[] = {
      {{0, 1, 0, 1, 0, 0, 0, 0}, 36526.0},         // 1 January 2000
      {{29, 12, 0, 31, 0, 0, 0, 0}, 47483.0},      // 31 December 2029
      {{30, 1, 0, 1, 0, 0, 0, 0}, 10959.0},        // 1 January 1930
      {{99, 12, 0, 31, 12, 0, 0, 0}, 36525.5},     // 31 December 1999, noon
      {{1970, 2, 0, 0, 0, 0, 0, 0}, 25599.0},      // 31 January 1970
      {{1970, 1, 0, 0, 6, 0, 0, 0}, 25568.25},     // 31 December 1969
      {{2000, 3, 0, 0, 0, 0, 0, 0}, 36585.0},      // 29 February 2000
      {{70, 3, 0, 0, 0, 0, 0, 0}, 25627.0},        // 28 February 1970
      {{100, 1, 0, 0, 0, 0, 0, 0}, -1},            // 31 December 99 is out of range
      {{100, 1, 0, 1, 0, 0, 0, 0}, -657434.0},
      {{2004, 1, 0, 32, 0, 0, 0, 0}, -1},
      {{2003, 2, 0, 29, 0, 0, 0, 0}, -1},
      {{10000, 1, 0, 1, 0, 0, 0, 0}, -1},
      {{2004, 0, 0, 1, 0, 0, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    DATE d = 12345;
    const BOOL ok = SystemTimeToVariantTime(&c.st, &d);
    if (c.expected == -1) {
      EXPECT_FALSE(ok) << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay;
      EXPECT_EQ(d, 12345);
      continue;
    }
    ASSERT_TRUE(ok) << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay;
    EXPECT_NEAR(d, c.expected, 1e-9) << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay;
  }
}

TEST(SystemTimes, ConvertBothWaysRoundedToTheSecond) {
  SYSTEMTIME st{};
  ASSERT_TRUE(VariantTimeToSystemTime(kMay31 + kTime + 0.6 / 86400, &st));
  EXPECT_EQ(st.wYear, 2004);
  EXPECT_EQ(st.wMonth, 5);
  EXPECT_EQ(st.wDay, 31);
  EXPECT_EQ(st.wDayOfWeek, 1);  // a Monday
  EXPECT_EQ(st.wHour, 14);
  EXPECT_EQ(st.wMinute, 5);
  EXPECT_EQ(st.wSecond, 10);
  EXPECT_EQ(st.wMilliseconds, 0);

  ASSERT_TRUE(VariantTimeToSystemTime(-1.25, &st));
  EXPECT_EQ(st.wYear, 1899);
  EXPECT_EQ(st.wMonth, 12);
  EXPECT_EQ(st.wDay, 29);
  EXPECT_EQ(st.wHour, 6);

  struct Case {
    SYSTEMTIME st;
    double expected;
  };
  const Case cases[] = {
      {{2004, 5, 0, 31, 14, 5, 9, 0}, kMay31 + kTime},
      {{1899, 12, 0, 30, 0, 0, 0, 0}, 0.0},
      {{1899, 12, 0, 29, 6, 0, 0, 0}, -1.25},
      {{1899, 12, 0, 28, 18, 0, 0, 0}, -2.75},
      {{100, 1, 0, 1, 0, 0, 0, 0}, -657434.0},
      {{9999, 12, 0, 31, 0, 0, 0, 0}, 2958465.0},
      {{2000, 2, 0, 29, 0, 0, 0, 0}, 36585.0},
  };
  for (const Case& c : cases) {
    DATE d = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&c.st, &d)) << c.expected;
    EXPECT_NEAR(d, c.expected, 1e-9);
    SYSTEMTIME back{};
    ASSERT_TRUE(VariantTimeToSystemTime(d, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
  }
  const SYSTEMTIME bad[] = {
      {2003, 2, 0, 29, 0, 0, 0, 0}, {2004, 13, 0, 1, 0, 0, 0, 0}, {2004, 0, 0, 1, 0, 0, 0, 0},
      {2004, 1, 0, 1, 24, 0, 0, 0}, {2004, 1, 0, 1, 0, 60, 0, 0},
  };
  for (const SYSTEMTIME& b : bad) {
    DATE d = 0;
    EXPECT_FALSE(SystemTimeToVariantTime(&b, &d)) << b.wYear << "-" << b.wMonth << "-" << b.wDay;
  }
  EXPECT_FALSE(VariantTimeToSystemTime(3e6, &st));
  EXPECT_FALSE(VariantTimeToSystemTime(-700000.0, &st));
  EXPECT_FALSE(VariantTimeToSystemTime(std::nan(""), &st));
}

}  // namespace locale_test
}  // namespace
