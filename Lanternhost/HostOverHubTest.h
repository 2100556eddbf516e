// Test fixture: the host over the real hub's classes in this process (the test setting for
// in-process local servers) and the PDM test server's store, with the Office stand-in running.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include "Hubrelay/Addin2Xml/testdata/OpenTestSupport.h"
#include "Hubrelay/Program/HubModule.h"
#include "Lanternhost/HostTest.h"
#include "Platform/Office/Office.h"
#include "Platform/Outside/Standin.h"

namespace hosttest {

class HostOverHub : public opentest::OpenTest {
 protected:
  void SetUp() override {
    OpenTest::SetUp();
    DeclareAddin("MSOffice", "11", "OFFICE");
    SetConnect(outside::ConnectOutcome::Accept);
    TestFolder& m = Machine();
    std::filesystem::create_directories(m.Native("AppData/OXAPLM/ZARoderi2000"));
    SetSpecialFolder(CSIDL_APPDATA, m.Wide(L"AppData"));
    SetEnvironmentVariable(L"PLATFORM_COM_INPROC_LOCAL_SERVERS", std::optional<std::wstring_view>(L"1"));
    ASSERT_EQ(hubrelay::RegisterHub(ProgramFolder() + L"Hubrelay", hubrelay::HubLibraryPath()), S_OK);
    ASSERT_EQ(lanternhost::RegisterHost(ProgramFolder() + L"Lanternhost", lanternhost::HostLibraryPath()), S_OK);
    office_ = std::make_unique<office::ScopedOffice>();
  }
  void TearDown() override {
    office_.reset();
    SetEnvironmentVariable(L"PLATFORM_COM_INPROC_LOCAL_SERVERS", std::nullopt);
    SetSpecialFolder(CSIDL_APPDATA, std::nullopt);
    hubrelay::ReleaseLoginObject();
    // The hub in this process keeps the vendor's working preferences beside the test program.
    std::error_code ec;
    std::filesystem::remove(std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                "Hubrelay_Preferences_VIXHOST.ini",
                            ec);
    OpenTest::TearDown();
  }

  // The file the user picks in the file browser: the data set's latest revision on the server.
  void PickFile(const std::wstring& datasetKey, const std::wstring& name) {
    outside::StandinClass& browser = outside::Standin(outside::kFileBrowserProgId);
    browser.On(L"GetSelectedFileValues", [this, datasetKey](outside::StandinCall& call) {
      std::wstring revision;
      {
        std::lock_guard lock(server_.StoreMutex());
        for (pdmserver::Object* o : server_.GetStore().FindAll("Dataset", WideToUtf8(datasetKey)))
          revision = Utf8ToWide(o->revision);
      }
      call.result = outside::MakeList({datasetKey, revision});
      return S_OK;
    });
    browser.SetResultFor(L"GetAttributeValue", L"FILE.ORIGINATING_APP", _variant_t(L"OFFICE"));
    browser.SetResult(L"GetSelectedFileName", _variant_t(name.c_str()));
  }

  std::unique_ptr<office::ScopedOffice> office_;
};

}  // namespace hosttest
