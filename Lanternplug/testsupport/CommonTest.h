// What the add-in core's tests share: a machine of their own (registry, profile folders, the
// library's path), the Office stand-in and the scripting runtime registered, and a headless backend.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/testsupport/AddinState.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/Registry.h"
#include "Platform/Office/Office.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/testsupport/TestFolder.h"

// Fixture that gives each test its own registry folder, environment variables, AppData folder and
// add-in state, undone in reverse order in TearDown.
class CommonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // S_FALSE (already initialised on this thread) also counts as success, and each success needs
    // its own CoUninitialize, which TearDown calls only when this flag is set.
    initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    std::filesystem::create_directories(dir_.Native("registry"));
    std::filesystem::create_directories(dir_.Native("bin"));
    SetRegistryFolder(dir_.Native("registry"));
    // Unset rather than saved, so TearDown leaves these variables unset whatever they held before.
    for (const wchar_t* v : {L"APPDATA", L"ALLUSERSPROFILE", L"VIX_CLIENT_HOME", L"VIX_OFFICE_LOG"})
      SetEnvironmentVariable(v, std::nullopt);
    SetEnvironmentVariable(L"PLATFORM_USER_NAME", L"jdoe");
    SetSpecialFolder(CSIDL_APPDATA, dir_.Wide(L"Users/jdoe/AppData"));
    // The library path points into the test folder's "bin", so anything the library looks for
    // beside itself is looked up there.
    addintest::StartAddinState(Library());
    backend_ = std::make_shared<ui::HeadlessBackend>();
    scope_ = std::make_unique<ui::ScopedBackend>(backend_);
    office_ = std::make_unique<office::ScopedOffice>();
  }
  void TearDown() override {
    office_.reset();
    scope_.reset();
    addintest::EndAddinState();
    SetSpecialFolder(CSIDL_APPDATA, std::nullopt);
    for (const wchar_t* v : {L"APPDATA", L"ALLUSERSPROFILE", L"VIX_CLIENT_HOME", L"VIX_OFFICE_LOG", L"PLATFORM_USER_NAME"})
      SetEnvironmentVariable(v, std::nullopt);
    SetRegistryFolder("");
    if (initialised_) CoUninitialize();
  }

  // Only the path: SetUp creates "bin" but never this file.
  std::wstring Library() const { return dir_.Wide(L"bin/libLanternplug.so"); }
  std::wstring LibraryFolder() const { return dir_.Wide(L"bin"); }
  std::wstring Path(const std::wstring& rel) const { return dir_.Wide(rel); }
  ui::HeadlessBackend& Script() { return *backend_; }

  TestFolder dir_;
  std::shared_ptr<ui::HeadlessBackend> backend_;
  std::unique_ptr<ui::ScopedBackend> scope_;
  std::unique_ptr<office::ScopedOffice> office_;
  bool initialised_ = false;
};
