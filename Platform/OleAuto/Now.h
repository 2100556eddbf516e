// The time now, as Automation reads it: the local time as a DATE. The coercions need it (a date
// written without its year falls in the current one); the Win room's clock builds its other forms
// of now on it. Tests set a clock of their own that stands still.
#pragma once

#include <optional>

#include "Types.h"

// The local time now as a DATE (Automation's Now); the test clock's reading while one is set.
DATE GetCurrentVariantTime();
// Sets the local time that every form of now reports; nothing goes back to the real clock.
void SetTestClock(std::optional<DATE> localNow);
// The test clock's reading, when one is set.
std::optional<DATE> TestClockReading();
// The year of GetCurrentVariantTime().
int CurrentYear();
