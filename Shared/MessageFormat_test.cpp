#include "Shared/MessageFormat.h"

#include <gtest/gtest.h>

namespace {
namespace message_format_test {

TEST(MessageFormatTest, FormatsAreFilledWithWhatTheCallerGives) {
  const std::wstring boom = L"boom";
  struct Case {
    std::wstring result;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {FormatMessageText(L"Server Action Error! \n%s", boom), L"Server Action Error! \nboom"},
      {FormatMessageText(L"Unsupported Addin ( CallingApp = '%s', CallingAppVersion= '%s' )", L"CAD", L"7"),
       L"Unsupported Addin ( CallingApp = 'CAD', CallingAppVersion= '7' )"},
      {FormatMessageText(L"%05d|%-4s|%x|%ld|%08lx", 42, L"ab", 255, 7, 31), L"00042|ab  |ff|7|0000001f"},
      {FormatMessageText(L"%.2f and %*d", 1.5, 5, 42), L"1.50 and    42"},
      {FormatMessageText(L"100%% sure"), L"100% sure"},
      {FormatMessageText(L"#%d", 40056), L"#40056"},
      // More conversions than arguments: the missing ones are empty.
      {FormatMessageText(L"%s and %s and %d", L"one"), L"one and  and "},
      {FormatMessageText(L"File '%s' exists"), L"File '' exists"},
      // Arguments of another kind are written in their own form.
      {FormatMessageText(L"%d items", L"seven"), L"seven items"},
      {FormatMessageText(L"%s", 42), L"42"},
      {FormatMessageText(L"%f", L"x"), L"x"},
      {FormatMessageText(L"%s", _bstr_t(L"bstr")), L"bstr"},
      // What is no conversion stays as written.
      {FormatMessageText(L"count%n", 1), L"count%n"},
      {FormatMessageText(L"tail %"), L"tail %"},
      {FormatMessageText(L"50%-"), L"50%-"},
      // Extra arguments are ignored.
      {FormatMessageText(L"plain", L"unused"), L"plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected);
  EXPECT_EQ(FormatMessageText(static_cast<const wchar_t*>(nullptr), L"x"), L"");
}

// A message table is data: a width or precision in a message text is bounded, so that no text can
// make the formatter allocate without limit. Beyond the bound the argument is written as it is.
TEST(MessageFormatTest, HugeWidthsAndPrecisionsAreBounded) {
  struct Case {
    std::wstring result;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {FormatMessageText(L"[%999999999s]", L"pw"), L"[pw]"},
      {FormatMessageText(L"[%-999999999s]", L"pw"), L"[pw]"},
      {FormatMessageText(L"[%.999999999s]", L"pw"), L"[pw]"},
      {FormatMessageText(L"[%0999999999d]", 7), L"[7]"},
      {FormatMessageText(L"[%99999999999999999999d]", 7), L"[7]"},
      {FormatMessageText(L"[%.999999999f]", 0.5), L"[0.5]"},
      {FormatMessageText(L"[%*s]", 999999999, L"pw"), L"[pw]"},
      {FormatMessageText(L"[%*s]", -999999999, L"pw"), L"[pw]"},
      {FormatMessageText(L"[%.*f]", 999999999, 0.5), L"[0.5]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected);
  // Up to the bound a width works as printf's does.
  EXPECT_EQ(FormatMessageText(L"%5s|", L"ab"), L"   ab|");
  EXPECT_EQ(FormatMessageText(L"%100000s", L"ab").size(), 100000u);
}

}  // namespace message_format_test
}  // namespace
