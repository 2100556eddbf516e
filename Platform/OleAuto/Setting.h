// Settings that a person writes by hand: environment variables of the layer. A value that cannot be
// used is named on the standard error, once per process and setting, with what is used instead, so
// that a mistyped setting does not pass unnoticed:
//
//   PLATFORM_HTTP_TIMEOUT_MS is 'abc': it must be a positive whole number; 120000 is used
#pragma once

#include <string>

namespace setting {

// The setting's value; empty when it is unset.
std::string Value(const char* name);

// A positive whole number (decimal digits only), or `fallback` when the setting is unset or empty;
// any other value is reported and gives `fallback`.
long PositiveNumber(const char* name, long fallback);

// Writes "<name> is '<value>': <expected>; <used>" to the standard error, the first time for each
// setting name in the process; with `nameProgram`, after the program's name and ": ", for a setting
// that every program of a run reads (whose programs write to one standard error).
void ReportUnusable(const char* name, const std::string& value, const std::string& expected, const std::string& used,
                    bool nameProgram = false);

}  // namespace setting
