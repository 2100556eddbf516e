// Settings written by hand: a value that cannot be used is named once, and the default holds.
#include "Platform/OleAuto/Setting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Settings, APositiveNumberOrTheDefaultWithTheMistakeNamed) {
  struct Case {
    const char* name;   // a setting of its own per case: each is named once per process
    const char* value;  // null: unset
    long expected;
    const char* said;
  };
  const std::string wrong = "': it must be a positive whole number; 500 is used\n";
  const Case cases[] = {
      {"SETTING_TEST_UNSET", nullptr, 500, ""},
      {"SETTING_TEST_EMPTY", "", 500, ""},
      {"SETTING_TEST_NUMBER", "2500", 2500, ""},
      {"SETTING_TEST_WORD", "abc", 500, "SETTING_TEST_WORD is 'abc"},
      {"SETTING_TEST_UNIT", "30s", 500, "SETTING_TEST_UNIT is '30s"},
      {"SETTING_TEST_ZERO", "0", 500, "SETTING_TEST_ZERO is '0"},
      {"SETTING_TEST_NEGATIVE", "-5", 500, "SETTING_TEST_NEGATIVE is '-5"},
      {"SETTING_TEST_BLANK", " 5", 500, "SETTING_TEST_BLANK is ' 5"},
      {"SETTING_TEST_HUGE", "99999999999999999999999", 500, "SETTING_TEST_HUGE is '99999999999999999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value) setenv(c.name, c.value, 1);
    else unsetenv(c.name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(setting::PositiveNumber(c.name, 500), c.expected);
    // Read again: the same mistake is not named twice.
    EXPECT_EQ(setting::PositiveNumber(c.name, 500), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), *c.said ? c.said + wrong : std::string());
    unsetenv(c.name);
  }
}

}  // namespace
