/*
 * Implements the Windows clock calls over the POSIX clock and the C library's time zone, with
 * every wall time passing through one form: signed 100 ns ticks since 1601, which the helpers turn
 * into and out of SYSTEMTIME fields, Unix seconds and Automation DATEs. The time now comes from
 * CLOCK_REALTIME unless TestClockReading gives a reading, which is taken as local time and turned
 * into UTC. Local conversions take the zone's offset from localtime_r, so the process's time zone
 * setting decides every local result. Tick counts and sleeping use std::chrono's steady clock and
 * std::this_thread instead.
 */
#include "Platform/Win/Clock.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "Platform/Win/LastError.h"

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
// 864,000,000,000 ticks per day.
constexpr std::int64_t kTicksPerDay = 86'400LL * kTicksPerSecond;
constexpr std::int64_t kUnixEpochSeconds = 11'644'473'600LL;  // 1601-01-01 to 1970-01-01
// 1601-01-01 to 1899-12-30 (the DATE epoch), in days.
constexpr std::int64_t kDateEpochDays = 109'205;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts January and February as the end of the previous year so that the leap day falls last;
  // an era is a 400-year cycle of 146097 days, floor-divided for negative years. Example
  // 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of a year that starts on 1 March: months March to December map to 0..9, January and
  // February to 10 and 11.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  // Inverse of DaysFromCivil: the shift by 719468 makes day 0 fall on 1 March of year 0.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Subtracts the leap days counted so far so that the last day of a 400-year era (doe 146096)
  // still gives year 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Ticks (100 ns since 1601) of a DATE taken as the same clock reading, rounded to the millisecond.
std::int64_t TicksFromDate(DATE date) {
  // Example -1.25: floor gives -2 with fraction 0.75, so the branch takes ceil -1 and fraction
  // 0.25, giving 6 hours into day -1, that is 29 Dec 1899.
  double days = std::floor(date);
  double fraction = date - days;
  // Negative DATEs count days back but the fraction always runs forward: -1.25 is 29 Dec 1899 06:00.
  if (date < 0 && fraction != 0) {
    days = std::ceil(date);
    fraction = days - date;
  }
  // Rounds to whole milliseconds, so a DATE's floating-point error does not leave stray ticks.
  std::int64_t ms = std::llround(fraction * 86'400'000.0);
  return (static_cast<std::int64_t>(days) + kDateEpochDays) * kTicksPerDay + ms * 10'000;
}

DATE DateFromTicks(std::int64_t ticks) {
  std::int64_t days = ticks / kTicksPerDay;
  std::int64_t rest = ticks % kTicksPerDay;
  // Makes the division floor, so ticks before a day boundary get the earlier day and a
  // non-negative remainder.
  if (rest < 0) {
    rest += kTicksPerDay;
    --days;
  }
  days -= kDateEpochDays;
  double fraction = static_cast<double>(rest) / static_cast<double>(kTicksPerDay);
  // Days before the DATE epoch come out as a negative whole day minus the fraction, the same
  // convention TicksFromDate reads: day -1 with fraction 0.25 gives -1.25.
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

// Offset of local time from UTC, in seconds, at the UTC moment `utcSeconds` (Unix).
std::int64_t LocalOffsetAt(std::int64_t utcSeconds) {
  time_t t = static_cast<time_t>(utcSeconds);
  struct tm local;
  // When localtime_r fails the offset is 0, so the time is treated as UTC.
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

std::int64_t ToTicks(const FILETIME& ft) { return static_cast<std::int64_t>(FileTimeToUInt64(ft)); }
// Ticks before 1601 are clamped to zero, as FILETIME is unsigned.
FILETIME FromTicks(std::int64_t ticks) { return FileTimeFromUInt64(static_cast<ULONGLONG>(ticks < 0 ? 0 : ticks)); }

std::int64_t LocalToUtcTicks(std::int64_t localTicks) {
  std::int64_t localSeconds = localTicks / kTicksPerSecond - kUnixEpochSeconds;
  // The offset is looked up twice: first at the local reading taken as if it were UTC, then at the
  // UTC moment that guess gives, so that near a change of offset the offset in force at the result
  // is the one used.
  std::int64_t guess = localSeconds - LocalOffsetAt(localSeconds);
  std::int64_t offset = LocalOffsetAt(guess);
  return localTicks - offset * kTicksPerSecond;
}

std::int64_t UtcToLocalTicks(std::int64_t utcTicks) {
  return utcTicks + LocalOffsetAt(utcTicks / kTicksPerSecond - kUnixEpochSeconds) * kTicksPerSecond;
}

std::int64_t NowUtcTicks() {
  // The test clock is a local DATE, so it is turned into UTC here and stands still for as long as
  // it is set.
  if (std::optional<DATE> test = TestClockReading()) return LocalToUtcTicks(TicksFromDate(*test));
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ToTicks(FileTimeFromUnix(ts.tv_sec, ts.tv_nsec));
}

void TicksToSystemTime(std::int64_t ticks, SYSTEMTIME* st) {
  std::int64_t days = ticks / kTicksPerDay;
  std::int64_t rest = ticks % kTicksPerDay;
  // 134774 days lie between 1601 and 1970.
  std::int64_t unixDays = days - (kUnixEpochSeconds / 86'400);
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(unixDays, &y, &m, &d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // 1 January 1601 was a Monday.
  st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);
  std::int64_t ms = rest / 10'000;
  st->wHour = static_cast<WORD>(ms / 3'600'000);
  st->wMinute = static_cast<WORD>(ms / 60'000 % 60);
  st->wSecond = static_cast<WORD>(ms / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(ms % 1000);
}

}  // namespace

// ---- Ticks and sleeping ------------------------------------------------------------------------

ULONGLONG GetTickCount64() {
  using namespace std::chrono;
  return static_cast<ULONGLONG>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Keeps the low 32 bits, so the count wraps to 0 after 2^32 milliseconds.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64() & 0xFFFFFFFFu); }

void Sleep(DWORD milliseconds) {
  // A zero wait only yields the rest of the time slice instead of sleeping.
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

// ---- The time now ------------------------------------------------------------------------------

void GetSystemTimeAsFileTime(FILETIME* ft) {
  if (ft) *ft = FromTicks(NowUtcTicks());
}

void GetSystemTime(SYSTEMTIME* st) {
  if (st) TicksToSystemTime(NowUtcTicks(), st);
}

void GetLocalTime(SYSTEMTIME* st) {
  if (st) TicksToSystemTime(UtcToLocalTicks(NowUtcTicks()), st);
}

// ---- Conversions -------------------------------------------------------------------------------

ULONGLONG FileTimeToUInt64(const FILETIME& ft) {
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME FileTimeFromUInt64(ULONGLONG value) {
  return {static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

FILETIME FileTimeFromUnix(std::int64_t seconds, long nanoseconds) {
  std::int64_t ticks = (seconds + kUnixEpochSeconds) * kTicksPerSecond + nanoseconds / 100;
  return FromTicks(ticks);
}

std::int64_t FileTimeToUnixSeconds(const FILETIME& ft) { return ToTicks(ft) / kTicksPerSecond - kUnixEpochSeconds; }

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  // A set top bit would make the value negative as signed ticks, so it is refused.
  if (!ft || !st || (ft->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TicksToSystemTime(ToTicks(*ft), st);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  static const unsigned kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Accepts years 1601 to 30827; the day is checked against its month below.
  if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The Gregorian leap rule: 1900 is not a leap year, 2000 is.
  bool leap = (st->wYear % 4 == 0 && st->wYear % 100 != 0) || st->wYear % 400 == 0;
  unsigned maxDay = kDaysIn[st->wMonth - 1] + (st->wMonth == 2 && leap ? 1 : 0);
  if (st->wDay > maxDay) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Moves days from the Unix epoch to days since 1601.
  std::int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) + kUnixEpochSeconds / 86'400;
  std::int64_t ms = ((st->wHour * 60LL + st->wMinute) * 60 + st->wSecond) * 1000 + st->wMilliseconds;
  *ft = FromTicks(days * kTicksPerDay + ms * 10'000);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (!utc || !local) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *local = FromTicks(UtcToLocalTicks(ToTicks(*utc)));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
  if (!utc || !local) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *utc = FromTicks(LocalToUtcTicks(ToTicks(*local)));
  return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  ULONGLONG x = FileTimeToUInt64(*a), y = FileTimeToUInt64(*b);
  return x < y ? -1 : x > y ? 1 : 0;
}

DATE FileTimeToLocalDate(const FILETIME& utc) { return DateFromTicks(UtcToLocalTicks(ToTicks(utc))); }

FILETIME LocalDateToFileTime(DATE local) { return FromTicks(LocalToUtcTicks(TicksFromDate(local))); }
