/*
 * Reads settings from the environment. PositiveNumber gets the text through Value and returns the
 * fallback when it is unset or empty; any other unusable text is passed to ReportUnusable, whose
 * mutex-guarded set of names is shared by all threads and lasts for the process.
 */
#include "Platform/OleAuto/Setting.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace setting {

std::string Value(const char* name) {
  const char* text = std::getenv(name);
  return text ? std::string(text) : std::string();
}

long PositiveNumber(const char* name, long fallback) {
  const std::string text = Value(name);
  if (text.empty()) return fallback;
  bool digits = true;
  // Allowing only digits rejects signs, spaces and units such as "30s" before strtol runs. An
  // empty text never reaches here.
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  char* end = nullptr;
  errno = 0;
  const long value = digits ? std::strtol(text.c_str(), &end, 10) : 0;
  // errno catches overflow, as in "99999999999999999999999". The value < 1 test rejects "0".
  if (!digits || errno != 0 || value < 1) {
    ReportUnusable(name, text, "it must be a positive whole number", std::to_string(fallback) + " is used");
    return fallback;
  }
  return value;
}

void ReportUnusable(const char* name, const std::string& value, const std::string& expected, const std::string& used,
                    bool nameProgram) {
  static std::mutex mu;
  static std::set<std::string> reported;
  {
    std::lock_guard<std::mutex> lock(mu);
    // The insert fails for a name already reported, so each setting is printed once; the printing
    // itself happens outside the lock.
    if (!reported.insert(name).second) return;
  }
  std::fprintf(stderr, "%s%s%s is '%s': %s; %s\n", nameProgram ? program_invocation_short_name : "",
               nameProgram ? ": " : "", name, value.c_str(), expected.c_str(), used.c_str());
}

}  // namespace setting
