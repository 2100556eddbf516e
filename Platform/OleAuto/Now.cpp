// The time now as a DATE, and the test clock.
#include "Now.h"

#include <time.h>

#include <cmath>
#include <mutex>

#include "Locale.h"

namespace {

std::mutex g_clockMutex;
std::optional<DATE> g_testClock;

// The local wall time now, to the millisecond.
DATE RealLocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t seconds = ts.tv_sec;
  struct tm local {};
  if (!localtime_r(&seconds, &local)) return 0.0;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(local.tm_year + 1900);
  st.wMonth = static_cast<WORD>(local.tm_mon + 1);
  st.wDay = static_cast<WORD>(local.tm_mday);
  DATE day = 0;
  if (!SystemTimeToVariantTime(&st, &day)) return 0.0;
  // A leap second reads as the last second of its minute.
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  const double ms = std::round(static_cast<double>(ts.tv_nsec) / 1e6);
  const double secondOfDay = local.tm_hour * 3600.0 + local.tm_min * 60.0 + second + ms / 1000.0;
  return day + secondOfDay / 86400.0;
}

}  // namespace

DATE GetCurrentVariantTime() {
  if (std::optional<DATE> test = TestClockReading()) return *test;
  return RealLocalNow();
}

void SetTestClock(std::optional<DATE> localNow) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_testClock = localNow;
}

std::optional<DATE> TestClockReading() {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  return g_testClock;
}

int CurrentYear() {
  // The day alone: a time just before midnight must not round into the next day.
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(std::trunc(GetCurrentVariantTime()), &st)) return 1899;
  return st.wYear;
}
