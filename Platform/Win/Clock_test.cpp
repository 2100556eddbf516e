/*
 * Tests the clock layer: a fixed test clock set through SetTestClock must drive every form of
 * "now", SYSTEMTIME, FILETIME, Unix-second and local DATE conversions must agree in both
 * directions, and the tick counter must not run backwards. The fixture pins TZ so that local time
 * is exactly one hour ahead of UTC. TearDown clears both the test clock and TZ, so later tests see
 * the real clock and zone.
 */
#include "Platform/Win/Clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include "Platform/Win/Env.h"
#include "Platform/Win/LastError.h"

namespace {
namespace clock_test {

// A time zone one hour east of UTC with no daylight saving, so that results do not depend on the
// machine.
class Clock : public ::testing::Test {
 protected:
  void SetUp() override {
    // tzset() makes the C library read TZ again; without it, local-time conversions would keep
    // using the zone cached before the change.
    SetEnvironmentVariable(L"TZ", L"XXX-1");
    tzset();
  }
  void TearDown() override {
    // The test clock is cleared first, so a test that stops early cannot leave a frozen clock
    // behind for the next one.
    SetTestClock(std::nullopt);
    SetEnvironmentVariable(L"TZ", std::nullopt);
    tzset();
  }
};

// wDayOfWeek stays zero, so the round-trip cases below also show that the conversion accepts it
// without checking it.
SYSTEMTIME Make(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms) {
  SYSTEMTIME st{};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  st.wMilliseconds = ms;
  return st;
}

TEST_F(Clock, TestClockDrivesEveryFormOfNow) {
  // 15 March 2024 13:45:30 local time, a Friday.
  DATE now = 45366.0 + (13 * 3600 + 45 * 60 + 30) / 86400.0;
  // A DATE counts days from 30 December 1899, and its fraction is the time of day: 13:45:30 is
  // 49530 s / 86400 ≈ 0.5733.
  SetTestClock(now);
  EXPECT_DOUBLE_EQ(GetCurrentVariantTime(), now);
  SYSTEMTIME local, utc;
  GetLocalTime(&local);
  EXPECT_EQ(local.wYear, 2024);
  EXPECT_EQ(local.wMonth, 3);
  EXPECT_EQ(local.wDay, 15);
  EXPECT_EQ(local.wDayOfWeek, 5);
  EXPECT_EQ(local.wHour, 13);
  EXPECT_EQ(local.wMinute, 45);
  EXPECT_EQ(local.wSecond, 30);
  GetSystemTime(&utc);
  // UTC is one hour behind the pinned zone, so 13:45 local is 12:45 UTC.
  EXPECT_EQ(utc.wHour, 12);
  EXPECT_EQ(utc.wMinute, 45);
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  SYSTEMTIME fromFt;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &fromFt));
  EXPECT_EQ(fromFt.wHour, 12);
  // The FILETIME holds UTC, so turning it back into a local DATE must give exactly the value that
  // was set.
  EXPECT_DOUBLE_EQ(FileTimeToLocalDate(ft), now);

  // With the test clock gone the real time is read, and only a lower bound can be checked.
  SetTestClock(std::nullopt);
  GetLocalTime(&local);
  EXPECT_GE(local.wYear, 2024);
}

TEST_F(Clock, SystemTimeAndFileTimeConvertBothWays) {
  // Each tick is 100 ns from 1 January 1601. The 1970 value is 11644473600 s × 10^7. The leap-day
  // case carries 789 ms, which is 7890000 ticks, to check the part below one second.
  struct Case {
    SYSTEMTIME st;
    ULONGLONG ticks;
  } cases[] = {
      {Make(1601, 1, 1, 0, 0, 0, 0), 0ULL},
      {Make(1970, 1, 1, 0, 0, 0, 0), 116444736000000000ULL},
      {Make(2000, 2, 29, 12, 34, 56, 789), 125963012967890000ULL},
  };
  for (const auto& tc : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&tc.st, &ft));
    EXPECT_EQ(FileTimeToUInt64(ft), tc.ticks) << tc.st.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, tc.st.wYear);
    EXPECT_EQ(back.wMonth, tc.st.wMonth);
    EXPECT_EQ(back.wDay, tc.st.wDay);
    EXPECT_EQ(back.wHour, tc.st.wHour);
    EXPECT_EQ(back.wMinute, tc.st.wMinute);
    EXPECT_EQ(back.wSecond, tc.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, tc.st.wMilliseconds);
  }
  // Each entry is invalid: 29 February in a non-leap year, month 13, hour 24, and a date before
  // 1601, where FILETIME begins.
  SYSTEMTIME bad[] = {Make(2023, 2, 29, 0, 0, 0, 0), Make(2024, 13, 1, 0, 0, 0, 0), Make(2024, 1, 1, 24, 0, 0, 0),
                      Make(1600, 12, 31, 0, 0, 0, 0)};
  for (const auto& st : bad) {
    FILETIME ft;
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // The 500 ns part is below one second, so it is dropped when converting back to whole Unix
  // seconds.
  EXPECT_EQ(FileTimeToUnixSeconds(FileTimeFromUnix(1700000000, 500)), 1700000000);
}

TEST_F(Clock, LocalDatesAndFileTimes) {
  // DATE 0 is 30 December 1899 at midnight local time, 23:00 UTC the day before.
  FILETIME ft = LocalDateToFileTime(0.0);
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
  EXPECT_EQ(st.wYear, 1899);
  EXPECT_EQ(st.wMonth, 12);
  EXPECT_EQ(st.wDay, 29);
  EXPECT_EQ(st.wHour, 23);
  // Negative dates count days back with the time running forward: -1.25 is 29 Dec 1899, 06:00.
  ft = LocalDateToFileTime(-1.25);
  FILETIME local;
  // The UTC result is turned into local time, so the 06:00 it reads is local time.
  ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &local));
  ASSERT_TRUE(FileTimeToSystemTime(&local, &st));
  EXPECT_EQ(st.wDay, 29);
  EXPECT_EQ(st.wHour, 6);
  // 1e-8 of a day is about 0.86 ms. The last value is one second before the end of its day (1 −
  // 1/86400).
  for (DATE d : {45366.5, 0.25, -1.25, 2.0, 36526.999988425923}) {
    EXPECT_NEAR(FileTimeToLocalDate(LocalDateToFileTime(d)), d, 1e-8) << d;
  }
  FILETIME utc;
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
  EXPECT_EQ(CompareFileTime(&utc, &ft), 0);
  // Local time is an hour ahead of UTC here, so the local FILETIME compares greater.
  EXPECT_EQ(CompareFileTime(&local, &utc), 1);
}

TEST(Ticks, NeverGoBack) {
  // The tick count must not go back, even across a yield.
  ULONGLONG a = GetTickCount64();
  Sleep(0);
  ULONGLONG b = GetTickCount64();
  EXPECT_GE(b, a);
}

}  // namespace clock_test
}  // namespace
