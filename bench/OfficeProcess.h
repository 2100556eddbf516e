// The process of a benchmark that drives the office applications' stand-ins: an apartment, and a
// folder of its own (a work folder "<name>-XXXXXX", WorkFolder.h) that holds the registry, the COM
// runtime's files and drive C: (its folder "c", with "C:\bench" made); the durable writes do not
// flush. The folder is removed when the benchmark ends, however it ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Remote.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "bench/WorkFolder.h"

namespace bench {

// Sets the process up as above and returns its folder.
inline std::filesystem::path SetUpOfficeProcess(const std::string& name) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::filesystem::path root = MakeWorkFolder(name);
  std::filesystem::create_directories(root / "registry");
  std::filesystem::create_directories(root / "c" / "bench");
  SetRegistryFolder((root / "registry").string());
  SetComRuntimeFolder((root / "com").string());
  SetEnvironmentVariable(L"PLATFORM_DRIVE_C", std::optional<std::wstring_view>(Utf8ToWide((root / "c").string())));
  SetEnvironmentVariable(L"PLATFORM_FSYNC", std::optional<std::wstring_view>(L"0"));
  return root;
}

}  // namespace bench
