// The clock: wall time (which tests can set), file times, the tick counter, sleeping.
//
// Threads: use std::thread (or std::jthread) directly; the layer adds no thread type of its own.
// A thread's id in the platform's sense is GetCurrentThreadId of Platform/Com/Apartment.h.
#pragma once

#include <cstdint>
#include <optional>

#include "Platform/OleAuto/Now.h"
#include "Platform/OleAuto/Types.h"

// 100-nanosecond intervals since 1 January 1601 (UTC unless said otherwise).
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Milliseconds since an arbitrary start, from the monotonic clock (not affected by the test
// clock). GetTickCount wraps after 49.7 days, as on Windows.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD milliseconds);

// The time now: UTC, local, as a file time (UTC), and as a DATE in local time (Automation's Now,
// GetCurrentVariantTime of Platform/OleAuto/Now.h). While a test clock is set (SetTestClock of
// the same header), all four report it (it stands still).
void GetSystemTime(SYSTEMTIME* st);
void GetLocalTime(SYSTEMTIME* st);
void GetSystemTimeAsFileTime(FILETIME* ft);

// Conversions. SYSTEMTIME fields are checked (FALSE, ERROR_INVALID_PARAMETER when out of range).
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
// UTC to local and back, with the offset of the time zone at that moment.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);
// -1, 0 or 1.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
// A UTC file time as a local DATE, and back.
DATE FileTimeToLocalDate(const FILETIME& utc);
FILETIME LocalDateToFileTime(DATE local);
// Between file times and Unix times (seconds and nanoseconds since 1970, UTC).
FILETIME FileTimeFromUnix(std::int64_t seconds, long nanoseconds);
std::int64_t FileTimeToUnixSeconds(const FILETIME& ft);
ULONGLONG FileTimeToUInt64(const FILETIME& ft);
FILETIME FileTimeFromUInt64(ULONGLONG value);
