/*
 * Tests CLocaleUtility's conversions and how it restores the C run time's locale. One table of
 * texts, field kinds and English flags runs under en-US and under de-DE, and each row carries the
 * expected result for both locales. Other tests check that a text beginning with "F" survives at
 * any length. They also check that the locale in force at construction is back after an English
 * conversion and after destruction.
 */
#include "Shared/LocaleUtility.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <string>

namespace {
namespace locale_utility_test {

class LocaleUtilityTest : public ::testing::Test {
 protected:
  // Tests set the user locale, and resetting it here keeps later tests from running under de-DE.
  void TearDown() override { ResetUserLocaleFromEnvironment(); }
};

// What a conversion gives: the type and the value's text.
std::wstring Describe(const _variant_t& v) {
  // Shows a variant's type and value so a mismatch prints readably. A VT_BSTR holding null is told
  // apart from an empty text, because an empty date gives the first and an empty time the second.
  switch (v.vt) {
    case VT_EMPTY: return L"empty";
    case VT_BSTR: return v.bstrVal ? L"text '" + std::wstring(v.bstrVal) + L"'" : L"null text";
    case VT_I4: return L"long " + std::to_wstring(v.lVal);
    case VT_R8: return L"double " + std::to_wstring(v.dblVal);
    default: return L"vt " + std::to_wstring(v.vt);
  }
}

// One row holds the input, its field kind and English flag, and the expected Describe text under
// en-US and under de-DE.
struct ConversionCase {
  const wchar_t* text;
  int kind;
  bool english;
  const wchar_t* underEnUs;
  const wchar_t* underDeDe;
};

TEST_F(LocaleUtilityTest, TextsBecomeTypedValuesUnderTheUsersLocale) {
  // The rows that differ between the columns show the user's separator and date format. Without
  // the flag, "1.5" reads as 1 under de-DE, whose separator is the comma, and "12/31/2003" becomes
  // "31.12.2003".
  const ConversionCase cases[] = {
      {L"hello", FIELD_TYPE_STRING, false, L"text 'hello'", L"text 'hello'"},
      {nullptr, FIELD_TYPE_STRING, false, L"null text", L"null text"},
      {L"42abc", FIELD_TYPE_LONG, false, L"long 42", L"long 42"},
      {L"abc", FIELD_TYPE_LONG, false, L"long 0", L"long 0"},
      {L"  -17", FIELD_TYPE_LONG, true, L"long -17", L"long -17"},
      {L"99999999999", FIELD_TYPE_LONG, false, L"long 2147483647", L"long 2147483647"},
      {L"1.5", FIELD_TYPE_DOUBLE, true, L"double 1.500000", L"double 1.500000"},
      {L"1.5", FIELD_TYPE_DOUBLE, false, L"double 1.500000", L"double 1.000000"},
      {L"1,5", FIELD_TYPE_DOUBLE, false, L"double 1.000000", L"double 1.500000"},
      {L"-2.5e2x", FIELD_TYPE_DOUBLE, true, L"double -250.000000", L"double -250.000000"},
      {L".5", FIELD_TYPE_DOUBLE, true, L"double 0.500000", L"double 0.500000"},
      {L"x", FIELD_TYPE_DOUBLE, true, L"double 0.000000", L"double 0.000000"},
      {L"12/31/2003", FIELD_TYPE_DATE, false, L"text '12/31/2003'", L"text '31.12.2003'"},
      {L"1/5/2004", FIELD_TYPE_DATE, true, L"text '1/5/2004'", L"text '05.01.2004'"},
      {L"1/5/2004", FIELD_TYPE_TIME, false, L"text '1/5/2004'", L"text '05.01.2004'"},
      {L"F12/31/2003 as written", FIELD_TYPE_DATE, false, L"text 'F12/31/2003 as written'",
       L"text 'F12/31/2003 as written'"},
      {L"2/30/2003", FIELD_TYPE_DATE, false, L"text ''", L"text ''"},
      {L"12-31-2003", FIELD_TYPE_DATE, false, L"text ''", L"text ''"},
      {L"", FIELD_TYPE_DATE, false, L"null text", L"null text"},
      {L"", FIELD_TYPE_TIME, false, L"text ''", L"text ''"},
      {L"7", 9, false, L"empty", L"empty"},
  };
  for (LCID lcid : {LCID_EN_US, LCID_DE_DE}) {
    SetUserLocale(lcid);
    // A fresh utility is made for each locale, and its destructor restores the run-time locale
    // before the next pass.
    CLocaleUtility utility;
    for (const ConversionCase& c : cases) {
      const std::wstring expected = lcid == LCID_EN_US ? c.underEnUs : c.underDeDe;
      EXPECT_EQ(Describe(utility.StringToVariant(c.text, c.kind, c.english)), expected)
          << "locale " << lcid << ", text " << (c.text ? WideToUtf8(c.text) : "(null)") << ", kind " << c.kind;
    }
  }
}

// A text that begins with "F" (such as "FOREVER") is no date; it comes back whole at any length.
TEST_F(LocaleUtilityTest, AnFTextComesBackWholeAtAnyLength) {
  // A date-like tail with two slashes follows 200 characters, and the leading "F" must still win
  // over the month/day/year reading.
  const std::wstring longText = L"F" + std::wstring(200, L'x') + L"/1/2/3";
  CLocaleUtility utility;
  EXPECT_EQ(utility.FormatUserDate(longText.c_str()), longText);
  EXPECT_EQ(Describe(utility.StringToVariant(longText.c_str(), FIELD_TYPE_DATE, false)), L"text '" + longText + L"'");
}

TEST_F(LocaleUtilityTest, TheRunTimeLocaleOfTheStartIsBackAtTheEnd) {
  // Taken before the utility exists, so it is the locale that the constructor keeps.
  const std::string start = std::setlocale(LC_ALL, nullptr);
  {
    CLocaleUtility utility;
    // Changes the run-time locale after construction. Without a second locale there would be
    // nothing to tell apart.
    if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no second locale on this machine";
    EXPECT_EQ(Describe(utility.StringToVariant(L"1.5", FIELD_TYPE_DOUBLE, true)), L"double 1.500000");
    // A conversion with the English flag puts back the locale of the start, not the one set since.
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), start);
    // One without it leaves the locale alone.
    std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(Describe(utility.StringToVariant(L"2", FIELD_TYPE_LONG, false)), L"long 2");
    EXPECT_NE(std::string(std::setlocale(LC_ALL, nullptr)), start);
  }
  // The destructor has put the start locale back, although C.UTF-8 was in force when the block
  // ended.
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), start);
}

}  // namespace locale_utility_test
}  // namespace
