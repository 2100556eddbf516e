// Guards for a scope, undone on every way out: the hourglass pointer, a flag that is set.
#pragma once

#include "Platform/Ui/MousePointer.h"

namespace officecore {

// The hourglass for a scope: shown when made, the default pointer back on every way out.
class Hourglass {
 public:
  Hourglass() { ui::SetMousePointer(ui::vbHourglass); }
  ~Hourglass() { ui::SetMousePointer(ui::vbDefault); }
  Hourglass(const Hourglass&) = delete;
  Hourglass& operator=(const Hourglass&) = delete;
};

// Keeps a flag set for a scope and clears it on every way out.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace officecore
