// The hourglass for a scope: shown when made, the default pointer back on every way out.
#pragma once

#include "Platform/Ui/MousePointer.h"

namespace officecore {

class Hourglass {
 public:
  Hourglass() { ui::SetMousePointer(ui::vbHourglass); }
  ~Hourglass() { ui::SetMousePointer(ui::vbDefault); }
  Hourglass(const Hourglass&) = delete;
  Hourglass& operator=(const Hourglass&) = delete;
};

}  // namespace officecore
