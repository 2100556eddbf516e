/*
 * Holds which OfficeProcess is current: Process() falls back to a single default copy that is made
 * on first use and never freed, and ScopedProcess switches the pointer for as long as it lives.
 */
#include "Lanternplug/Core/OfficeProcess.h"

#include "Lanternplug/Core/VixOffice.h"

namespace officecore {

namespace {
OfficeProcess* current = nullptr;
}

OfficeProcess::OfficeProcess() = default;
OfficeProcess::~OfficeProcess() = default;

OfficeProcess& Process() {
  if (!current) {
    static OfficeProcess* own = new OfficeProcess;  // lives as long as the library
    current = own;
  }
  return *current;
}

ScopedProcess::ScopedProcess(OfficeProcess& process) : previous_(&Process()) { current = &process; }
ScopedProcess::~ScopedProcess() { current = previous_; }

}  // namespace officecore
