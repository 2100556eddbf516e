// The Office add-ins' folders for the targets that read their files: a user profile below the
// target's own folder (APPDATA), a private registry, and the add-in's module path, set once.
#pragma once

#include <filesystem>
#include <string>

#include "Lanternplug/Common/Environment.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Path.h"
#include "fuzz/FuzzSupport.h"

namespace fuzz {

// The native path, with its trailing "/", of a folder the add-in names by its key
// ("VIX_OFFICE_APP_DIR", "DOWNLOAD_DIR"), made when missing.
inline std::string OfficeFolder(const wchar_t* key) {
  static const bool once = [] {
    std::filesystem::create_directories(Folder() + "/AppData/OXAPLM");
    std::filesystem::create_directories(Folder() + "/bin");
    SetRegistryFolder(Folder() + "/registry");
    const std::wstring appData = Utf8ToWide(Folder() + "/AppData");
    SetEnvironmentVariable(L"APPDATA", std::optional<std::wstring_view>(appData));
    SetEnvironmentVariable(L"PLATFORM_APPDATA", std::optional<std::wstring_view>(appData));
    SetSpecialFolder(CSIDL_APPDATA, appData);
    officecore::SetLibraryPathForTesting(Utf8ToWide(Folder() + "/bin/libLanternplug.so"));
    officecore::ResetForTesting();
    return true;
  }();
  (void)once;
  const std::string native = WideToUtf8(ResolvePath(modEnvironment::myDir(key)));
  std::filesystem::create_directories(native);
  if (native.find(Folder()) != 0) Fail("the add-in's folder lies outside the target's own", Utf8ToWide(native));
  return native + "/";
}

// The file's path below Folder(), for WriteFile.
inline std::string Below(const std::string& native) { return native.substr(Folder().size() + 1); }

}  // namespace fuzz
