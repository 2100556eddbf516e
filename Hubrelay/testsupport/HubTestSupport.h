// What the hub's tests share: an apartment, a headless UI backend with a script, the HTTP adapter
// creatable by class id, the message texts the transport shows, a local folder mapped as drive C:
// and a PDM test server on loopback.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Hubrelay/VixHttpPost/VixHttpPost.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/HttpAdapter.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Path.h"
#include "Shared/ResourceMsg.h"
#include "testing/pdmserver/PdmServer.h"

namespace hubtest {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline fs::path MakeTempDir(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

// The texts of the message table that the transport shows.
inline void SeedMessages() {
  CResourceMsg& table = CResourceMsg::Instance();
  table.AddMessage(40002, L"Server Error!");
  table.AddMessage(40048, L"Server Action Error!\n%s");
  table.AddMessage(40056, L"This file '%s' already exists in your local directory.\nDo you wish to overwrite its content?");
  table.AddMessage(40057, L"Oxa PDM Integration - Download Warning");
  table.AddMessage(14473, L"Wrenlox Message");
  table.AddMessage(20000, L"Use Check Out Major");
  table.AddMessage(20001, L"OK");
  table.AddMessage(20002, L"Yes");
  table.AddMessage(20003, L"No");
  table.AddMessage(20004, L"Cancel");
  table.AddMessage(20005, L"Yes to All");
  table.AddMessage(20006, L"No to All");
}

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initialised_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) >= 0;
    script_ = std::make_shared<ui::HeadlessBackend>();
    scope_ = std::make_unique<ui::ScopedBackend>(script_);
    SeedMessages();
    hubrelay::SetHttp63AdapterMode(false);
    local_ = MakeTempDir("hubrelay");
    ASSERT_FALSE(local_.empty());
    SetDriveFolder(L'C', Utf8ToWide(local_.string()));
    server_.Start();
  }

  void TearDown() override {
    RevokeAdapter();
    hubrelay::SetHttp63AdapterMode(false);
    server_.Stop();
    SetDriveFolder(L'C', std::nullopt);
    std::error_code ec;
    fs::remove_all(local_, ec);
    scope_.reset();
    if (initialised_) CoUninitialize();
  }

  // The HTTP adapter becomes creatable by its class id in this process, as on a machine where it
  // is installed (an in-process server: nothing other processes could find).
  void RegisterAdapter() {
    if (cookie_ != 0) return;
    ComPtr<IClassFactory> factory = MakeClassFactory(&CreateHttpAdapter);
    ASSERT_EQ(CoRegisterClassObject(CLSID_WininetPost, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie_),
              S_OK);
  }
  void RevokeAdapter() {
    if (cookie_ != 0) CoRevokeClassObject(cookie_);
    cookie_ = 0;
  }

  // Registers the libraries that lie beside the test program.
  static void RegisterLibraries(std::initializer_list<const char*> libs) {
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    for (const char* lib : libs) {
      const fs::path path = bin / lib;
      ASSERT_TRUE(fs::exists(path)) << lib << " is not built";
      ASSERT_EQ(RegisterServerLibrary(path.string(), true), S_OK) << lib;
    }
  }

  std::wstring Host() const { return Utf8ToWide(server_.Host()); }
  std::wstring PortText() const { return std::to_wstring(server_.Port()); }
  std::wstring Local(const std::string& name) const { return Utf8ToWide((local_ / name).string()); }

  ui::HeadlessBackend& Script() { return *script_; }
  // The message boxes and dialogs shown, in order.
  const std::vector<ui::ShownRecord>& Shown() const { return script_->Shown(); }

  pdmserver::PdmServer server_;
  fs::path local_;
  std::shared_ptr<ui::HeadlessBackend> script_;
  std::unique_ptr<ui::ScopedBackend> scope_;
  DWORD cookie_ = 0;
  bool initialised_ = false;
};

}  // namespace hubtest
