// The add-in library's process-wide state around a test: the path the library takes as its own
// (the folder it finds its files beside), and the environment's, the resources' and the log's state,
// each fresh when a test starts and again when it ends.
#pragma once

#include <optional>
#include <string>

#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"

namespace addintest {

// A test starts with the library at `library` and nothing kept from an earlier one.
inline void StartAddinState(const std::wstring& library) {
  officecore::SetLibraryPathForTesting(library);
  officecore::ResetForTesting();
  mResources::ResetForTesting();
  ResetLogForTesting();
}

// A test ends: nothing of it kept, the library's own path back.
inline void EndAddinState() {
  ResetLogForTesting();
  mResources::ResetForTesting();
  officecore::ResetForTesting();
  officecore::SetLibraryPathForTesting(std::nullopt);
}

}  // namespace addintest
