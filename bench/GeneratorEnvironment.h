// The process's settings for a generator benchmark: a temporary folder of its own (the TMP of the run
// and its drive C:) without a trace folder and without the viewer's marker file, a registry of its
// own, an apartment. Made once by the first call of UseGeneratorEnvironment, removed at the
// process's end.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "bench/WorkFolder.h"

class GeneratorEnvironment {
 public:
  explicit GeneratorEnvironment(const std::string& name) {
    folder_ = bench::MakeWorkFolder(name);
    const std::string pattern = folder_.string();
    SetEnvironmentVariable(std::wstring_view(L"TMP"), std::optional<std::wstring_view>(Utf8ToWide(pattern)));
    SetEnvironmentVariable(std::wstring_view(L"PLATFORM_DRIVE_C"),
                           std::optional<std::wstring_view>(Utf8ToWide(pattern)));
    SetRegistryFolder((folder_ / "registry").string());
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }
  ~GeneratorEnvironment() {
    CoUninitialize();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  GeneratorEnvironment(const GeneratorEnvironment&) = delete;
  GeneratorEnvironment& operator=(const GeneratorEnvironment&) = delete;

 private:
  std::filesystem::path folder_;
};

// The benchmark program's environment; `name` names its folder the first time.
inline void UseGeneratorEnvironment(const std::string& name) { static GeneratorEnvironment environment(name); }
