// Test helper: sets or removes an environment variable for one test and puts it back afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Win/Env.h"

class ScopedVariable {
 public:
  // No value removes the variable.
  ScopedVariable(std::wstring_view name, std::optional<std::wstring_view> value)
      : name_(name), saved_(GetEnvironmentVariable(name)) {
    SetEnvironmentVariable(name_, value);
  }
  ~ScopedVariable() {
    SetEnvironmentVariable(name_, saved_ ? std::optional<std::wstring_view>(*saved_) : std::nullopt);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> saved_;
};
