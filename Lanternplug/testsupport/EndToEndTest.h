// What the designers' end-to-end tests share: the PDM bars' entries clicked as the user does, the
// fields of a header, and a machine over the real hub's classes and the PDM test server with the
// add-in library registered as setup does and a connected user who may do everything the bars offer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Lanternhost/CMain.h"
#include "Lanternhost/testsupport/HostOverHubTest.h"
#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Designers/Registration.h"
#include "Lanternplug/testsupport/AddinState.h"
#include "Platform/Office/testsupport/OfficeTest.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Xml/Dom.h"

namespace endtoendtest {

// The n-th (from 1) control of an application's PDM popup or PDM toolbar; null, with a failure,
// when the application has no such bar.
inline ComPtr<IDispatch> Entry(IDispatch* app, bool toolbar, long n) {
  using namespace officetest;
  ComPtr<IDispatch> bars = GetObj(app, L"CommandBars");
  ComPtr<IDispatch> bar;
  if (toolbar) {
    bar = GetObj(bars, L"Item", {L"Oxa PDM"});
  } else {
    ComPtr<IDispatch> controls = GetObj(GetObj(bars, L"ActiveMenuBar"), L"Controls");
    for (long i = 1, count = Long(Get(controls, L"Count")); i <= count && !bar; ++i) {
      ComPtr<IDispatch> c = GetObj(controls, L"Item", {i});
      if (Text(Get(c, L"Caption")) == L"Oxa PDM") bar = c;
    }
  }
  if (!bar) {
    ADD_FAILURE() << (toolbar ? "no PDM toolbar" : "no PDM popup");
    return nullptr;
  }
  return GetObj(GetObj(bar, L"Controls"), L"Item", {n});
}
// Clicks that control.
inline void Click(IDispatch* app, bool toolbar, long n) {
  if (ComPtr<IDispatch> entry = Entry(app, toolbar, n)) officetest::Call(entry, L"Execute");
}

// The text of a header's node ("<none>" when there is none, "<no header>" for a text that is no XML).
inline std::wstring Field(const std::wstring& header, const wchar_t* path) {
  Xml::Document doc;
  if (!doc.loadXML(header)) return L"<no header>";
  Xml::Node node = doc.selectSingleNode(path);
  return node ? node.text() : L"<none>";
}

class OverHub : public hosttest::HostOverHub {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    HostOverHub::SetUp();
    ASSERT_EQ(office_->Result(), S_OK);
    DeclareAddin("VixOfficeAddin", "2000", "OFFICE");
    fs::create_directories(local_ / "docs");  // C:\docs
    TestFolder& m = hosttest::Machine();
    appDir_ = m.Native("AppData/OXAPLM/ZARoderi2000");
    fs::copy_file(OFFICE_RESOURCES_PATH, appDir_ / "OfficeResources.xml", fs::copy_options::overwrite_existing);
    if (wordTemplate_)
      fs::copy_file(WORD_TEMPLATE_PATH, appDir_ / "VixWordTemplate.dot", fs::copy_options::overwrite_existing);
    hubtest::WriteFile(appDir_ / "VIXOfficeConfig.xml",
                       "<VIXOfficeConfig><PREFRENCES><CHK_MANUAL_ID>0</CHK_MANUAL_ID><PI_RENAME_FILE>0"
                       "</PI_RENAME_FILE></PREFRENCES></VIXOfficeConfig>");
    hubtest::WriteFile(m.Native("AppData/OXAPLM/Config/download/MappingRules.xml"), "<CONFIG><MAPPING_RULES/></CONFIG>");
    for (const wchar_t* v : {L"PLATFORM_APPDATA", L"APPDATA"})
      SetEnvironmentVariable(v, std::optional<std::wstring_view>(m.Wide(L"AppData")));
    // The user's documents, where Save As starts with a new document, on the test's machine.
    SetSpecialFolder(CSIDL_PERSONAL, m.Wide(L"Documents"));
    addintest::StartAddinState(m.Wide(L"bin/libLanternplug.so"));
    if (hostProgramName_) lanternhost::SetHostProgramNameForTesting(*hostProgramName_);
    ASSERT_EQ(designers::RegisterLibrary(Utf8ToWide(LANTERNPLUG_LIBRARY_PATH), true), S_OK);
    ASSERT_EQ(designers::RegisterClassObjects(cookies_), S_OK);
    lanternhost::SetHostClock({[this] { return now_; }, [this](DWORD ms) { now_ += ms / 1000.0; }});
    outside::ConnectSettings connect = outside::GetConnectState();
    connect.info = L"<Session><User>jdoe</User><Ticket>T-1</Ticket></Session>";
    // The user may do everything the bars offer.
    for (auto& [name, value] : connect.connectionDetails)
      if (name == L"USER_TYPE") value = L"GENERAL ADMINISTRATOR";
    outside::SetConnectState(connect);
  }
  void TearDown() override {
    namespace fs = std::filesystem;
    office_.reset();  // the applications end; the last one disconnects
    officecore::OfficeProcess& p = officecore::Process();
    p.mobjVixOffice = nullptr;
    ReleaseDesigners(p);
    p.pictures.clear();
    p.captions.clear();
    designers::RevokeClassObjects(cookies_);
    lanternhost::SetHostClock({});
    if (hostProgramName_) lanternhost::SetHostProgramNameForTesting(std::nullopt);
    addintest::EndAddinState();
    for (const wchar_t* v : {L"PLATFORM_APPDATA", L"APPDATA"}) SetEnvironmentVariable(v, std::nullopt);
    SetSpecialFolder(CSIDL_PERSONAL, std::nullopt);
    std::error_code ec;
    fs::remove(fs::read_symlink("/proc/self/exe").parent_path() / "Hubrelay_Preferences_MO.ini", ec);
    HostOverHub::TearDown();
  }
  // An application started as the user does (it loads the add-ins), connected from its PDM popup.
  static void StartConnected(office::AppKind kind, ComPtr<IDispatch>& app) {
    app = office::StartApplication(kind);
    Click(app.get(), false, 1);  // Connect
    ASSERT_TRUE(mConnections::IsConnected());
  }

  // The designers the tests' applications loaded, let go once the applications have ended.
  virtual void ReleaseDesigners(officecore::OfficeProcess& p) = 0;

  // The server's record of a data set, as it is now (none when the server holds none).
  std::optional<pdmserver::Object> StoredDataset(const std::wstring& key, const std::wstring& revision) {
    std::lock_guard lock(server_.StoreMutex());
    const pdmserver::Object* dataset = server_.GetStore().Find("Dataset", WideToUtf8(key), WideToUtf8(revision));
    return dataset ? std::optional<pdmserver::Object>(*dataset) : std::nullopt;
  }

  // The server's copy of a data set (empty when the server holds none).
  std::filesystem::path ServerCopy(const std::wstring& key, const std::wstring& revision) {
    const std::optional<pdmserver::Object> dataset = StoredDataset(key, revision);
    if (!dataset) return {};
    std::optional<std::filesystem::path> bytes = pdmserver::ResolveRemotePath(server_.DataDir(), dataset->remotePath);
    return bytes ? *bytes : std::filesystem::path();
  }

  // Set by a test's constructor: "VixWordTemplate.dot" installed in the integration's folder, and the
  // host's program name (the add-in library's and the host's own names make plans theirs).
  bool wordTemplate_ = false;
  std::optional<std::wstring> hostProgramName_;
  std::filesystem::path appDir_;
  std::vector<DWORD> cookies_;
  double now_ = 100.0;
};

}  // namespace endtoendtest
