// What the designers' tests share: a machine of their own (registry, the user's profile with the
// Office integration's folder, its resources, preferences and "VixWordTemplate.dot"), the Office
// stand-in, a headless backend, the add-in library registered as setup does (its classes served
// from this process), and a double of the shared host object standing for the Office host.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Lanternhost/CMain.h"
#include "Lanternhost/HostModule.h"
#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/ApplRegistration.h"
#include "Lanternplug/Core/CommandBars.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/testsupport/HostDouble.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Core/VixOffice.h"
#include "Lanternplug/Designers/Excel.h"
#include "Lanternplug/Designers/Registration.h"
#include "Lanternplug/Designers/Word.h"
#include "Lanternplug/testsupport/AddinState.h"
#include "Interfaces/Lanternplug.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Remote.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Registry.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/testsupport/OfficeTest.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/testsupport/TestFolder.h"
#include "testing/fakehub/FakeHub.h"

namespace designertest {

namespace fs = std::filesystem;
using officetest::Bool;
using officetest::Call;
using officetest::Get;
using officetest::GetObj;
using officetest::Long;
using officetest::Obj;
using officetest::Put;
using officetest::Text;

inline TestFolder& Machine() {
  static TestFolder folder;
  return folder;
}

inline void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline const char* kConfig =
    "<?xml version=\"1.0\"?>\n<VIXOfficeConfig>\n  <PREFRENCES>\n    <CHK_MANUAL_ID>0</CHK_MANUAL_ID>\n"
    "    <PI_RENAME_FILE>0</PI_RENAME_FILE>\n  </PREFRENCES>\n</VIXOfficeConfig>\n";

class DesignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    TestFolder& m = Machine();
    static int run = 0;
    run_ = "run" + std::to_string(++run);
    fs::create_directories(m.Native(run_ + "/registry"));
    SetRegistryFolder(m.Native(run_ + "/registry"));
    SetComRuntimeFolder(m.Native(run_ + "/com"));
    const std::string appData = run_ + "/AppData";
    appDir_ = fs::path(m.Native(appData + "/OXAPLM/ZARoderi2000"));
    fs::create_directories(appDir_);
    fs::copy_file(OFFICE_RESOURCES_PATH, appDir_ / "OfficeResources.xml", fs::copy_options::overwrite_existing);
    WriteText(appDir_ / "VIXOfficeConfig.xml", kConfig);
    const std::wstring appDataW = Utf8ToWide(m.Native(appData));
    SetEnvironmentVariable(L"PLATFORM_APPDATA", std::optional<std::wstring_view>(appDataW));
    SetEnvironmentVariable(L"APPDATA", std::optional<std::wstring_view>(appDataW));
    SetEnvironmentVariable(L"PLATFORM_USER_NAME", std::optional<std::wstring_view>(L"jdoe"));
    SetSpecialFolder(CSIDL_APPDATA, appDataW);
    SetSpecialFolder(CSIDL_PERSONAL, Utf8ToWide(m.Native(run_ + "/Documents")));
    fs::create_directories(m.Native(run_ + "/bin"));
    addintest::StartAddinState(Utf8ToWide(m.Native(run_ + "/bin/libLanternplug.so")));
    mResources::InitResources();
    backend_ = std::make_shared<ui::HeadlessBackend>();
    scope_ = std::make_unique<ui::ScopedBackend>(backend_);
    office_ = std::make_unique<office::ScopedOffice>();
    ASSERT_EQ(office_->Result(), S_OK);
    MakeTemplate();
    ASSERT_EQ(designers::RegisterLibrary(Utf8ToWide(LANTERNPLUG_LIBRARY_PATH), true), S_OK);
    ASSERT_EQ(designers::RegisterClassObjects(cookies_), S_OK);
    if (RealHost()) {
      // The host itself, activated in this process, over the hub double.
      SetEnvironmentVariable(L"PLATFORM_COM_INPROC_LOCAL_SERVERS", std::optional<std::wstring_view>(L"1"));
      ASSERT_EQ(RegisterServerLibrary(LINKWEAVE_LIBRARY_PATH, true), S_OK);
      ASSERT_EQ(lanternhost::RegisterHost(Utf8ToWide(LANTERNHOST_PROGRAM_PATH), lanternhost::HostLibraryPath()), S_OK);
      hub_ = std::make_unique<fakehub::FakeHub>();
      lanternhost::SetHostClock({[this] { return now_; }, [this](DWORD ms) { now_ += ms / 1000.0; }});
      return;
    }
    host_ = CreateInstance<coretest::HostDouble>();
    ASSERT_EQ(host_->Register(), S_OK);
    host_->onIIsConnected = [this](BSTR, VARIANT_BOOL* r) {
      *r = connected_ ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    };
    host_->onget_UserName = [](BSTR* name) {
      *name = SysAllocString(L"jdoe");
      return S_OK;
    };
    host_->onget_UserRole = [this](LONG* role) {
      *role = role_;
      return S_OK;
    };
    host_->onIConnect = [this](BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR*, BSTR*, BSTR*, LONG* role, BSTR, BSTR,
                               VARIANT_BOOL silent, BSTR* status, VARIANT_BOOL) {
      connects_.push_back(silent != VARIANT_FALSE);
      SysFreeString(*status);
      *status = SysAllocString(refuseConnect_ ? L"Cancelled" : L"OK");
      if (!refuseConnect_) connected_ = true;
      *role = role_;
      return S_OK;
    };
    host_->onIDisconnect = [this] {
      connected_ = false;
      ++disconnects_;
      return S_OK;
    };
    host_->onOfficeApplsCount = [](SHORT* count) {
      SHORT n = 0;
      for (office::AppKind k : {office::AppKind::Word, office::AppKind::Excel, office::AppKind::PowerPoint})
        for (const ComPtr<IDispatch>& app : office::RunningApplications(k)) {
          _variant_t visible;
          if (SUCCEEDED(DispatchInvoke(app.get(), L"Visible", DISPATCH_PROPERTYGET, {}, &visible)) &&
              visible.vt == VT_BOOL && visible.boolVal)
            ++n;
        }
      *count = n;
      return S_OK;
    };
  }

  void TearDown() override {
    office_.reset();  // the applications end, their add-ins unload
    officecore::OfficeProcess& p = officecore::Process();
    p.mobjVixOffice = nullptr;
    p.wordDesigner = p.excelDesigner = p.powerPointDesigner = p.outlookDesigner = p.projectDesigner = nullptr;
    p.pictures.clear();
    p.captions.clear();
    p.bInPdmProcess = p.bApplAskedForGetVersion = false;
    if (host_) host_->Revoke();
    host_ = nullptr;
    if (RealHost()) {
      lanternhost::SetHostClock({});
      hub_.reset();
      SetEnvironmentVariable(L"PLATFORM_COM_INPROC_LOCAL_SERVERS", std::nullopt);
    }
    designers::RevokeClassObjects(cookies_);
    scope_.reset();
    addintest::EndAddinState();
    SetSpecialFolder(CSIDL_APPDATA, std::nullopt);
    SetSpecialFolder(CSIDL_PERSONAL, std::nullopt);
    for (const wchar_t* v : {L"APPDATA", L"PLATFORM_APPDATA"}) SetEnvironmentVariable(v, std::nullopt);
    SetComRuntimeFolder("");
    SetRegistryFolder("");
    if (initialised_) CoUninitialize();
  }

  // The real host (over the hub double) instead of the host object's double.
  virtual bool RealHost() const { return false; }
  // The shared host object the proxy attached to.
  static ComPtr<_CMain> SharedHost() {
    officecore::OfficeProcess& p = officecore::Process();
    return p.mobjVixOffice ? ComPtr<_CMain>(p.mobjVixOffice->Host()) : nullptr;
  }

  // "VixWordTemplate.dot" in the integration's folder, as installed.
  void MakeTemplate() {
    fs::copy_file(WORD_TEMPLATE_PATH, appDir_ / "VixWordTemplate.dot", fs::copy_options::overwrite_existing);
  }

  // A pending open request: the marker beside the hub's registered program.
  void PendingOpen() {
    const fs::path hub = fs::path(Machine().Native(run_ + "/hub/Hubrelay"));
    WriteText(hub.parent_path() / "IntegOpen.txt", "");
    RegSetString(HKEY_CLASSES_ROOT, kAddin2XmlServerKey, L"", Utf8ToWide(hub.string()));
  }

  // The application started as the user does (visible; loads the add-ins).
  ComPtr<IDispatch> Start(office::AppKind kind) { return office::StartApplication(kind); }
  static ComPtr<designers::WordDesigner> WordOf() {
    return office::Native<designers::WordDesigner>(mApplRegistration::GetWordDesigner().get());
  }
  static ComPtr<designers::ExcelDesigner> ExcelOf() {
    return office::Native<designers::ExcelDesigner>(mApplRegistration::GetExcelDesigner().get());
  }

  // The PDM popup on the active menu bar and the PDM toolbar of an application (null when none).
  static ComPtr<IDispatch> Popup(IDispatch* app) {
    ComPtr<IDispatch> controls = GetObj(GetObj(GetObj(app, L"CommandBars").get(), L"ActiveMenuBar").get(), L"Controls");
    ComPtr<IDispatch> found;
    for (long i = 1, n = Long(Get(controls.get(), L"Count")); i <= n; ++i) {
      ComPtr<IDispatch> c = GetObj(controls.get(), L"Item", {i});
      if (Text(Get(c.get(), L"Caption")) == L"Oxa PDM") {
        EXPECT_FALSE(found) << "two PDM popups";
        found = c;
      }
    }
    return found;
  }
  static ComPtr<IDispatch> Toolbar(IDispatch* app) {
    ComPtr<IDispatch> bars = GetObj(app, L"CommandBars");
    ComPtr<IDispatch> found;
    for (long i = 1, n = Long(Get(bars.get(), L"Count")); i <= n; ++i) {
      ComPtr<IDispatch> b = GetObj(bars.get(), L"Item", {i});
      if (Text(Get(b.get(), L"Name")) == L"Oxa PDM") {
        EXPECT_FALSE(found) << "two PDM toolbars";
        found = b;
      }
    }
    return found;
  }
  // The "0"/"1" pattern of a bar's entries' Enabled (or Visible) properties.
  static std::wstring States(IDispatch* bar, const wchar_t* property) {
    if (!bar) return L"(none)";
    ComPtr<IDispatch> controls = GetObj(bar, L"Controls");
    std::wstring out;
    for (long i = 1, n = Long(Get(controls.get(), L"Count")); i <= n; ++i)
      out += Bool(Get(GetObj(controls.get(), L"Item", {i}).get(), property)) ? L'1' : L'0';
    return out;
  }
  std::wstring MenuEnabled(IDispatch* app) { return States(Popup(app).get(), L"Enabled"); }
  std::wstring ToolbarEnabled(IDispatch* app) { return States(Toolbar(app).get(), L"Enabled"); }
  // Clicks the n-th (from 1) control of a bar as the user does.
  static void Click(IDispatch* bar, long n) {
    Call(GetObj(GetObj(bar, L"Controls").get(), L"Item", {n}).get(), L"Execute");
  }

  // UpdateLinkPath called by name as the core calls it, on a designer its application may never
  // have loaded: the document by reference in a VARIANT, the status a BSTR by reference that goes in
  // as "before" and comes back in `status`.
  static HRESULT UpdateLinkPathByName(IDispatch* designer, IDispatch* doc, std::wstring& status) {
    BSTR text = SysAllocString(L"before");
    VARIANT docArg;
    VariantInit(&docArg);
    docArg.vt = VT_DISPATCH;
    docArg.pdispVal = doc;
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = &docArg;
    VariantInit(&args[1]);
    args[1].vt = VT_BYREF | VT_BSTR;
    args[1].pbstrVal = &text;
    const HRESULT hr =
        DispatchInvoke(designer, L"UpdateLinkPath", DISPATCH_METHOD, std::span<const VARIANT>(args, 2), nullptr);
    status = BstrToWstring(text);
    SysFreeString(text);
    return hr;
  }

  fs::path Work(const std::string& name) const { return fs::path(Machine().Native(run_ + "/work")) / name; }
  std::wstring WorkW(const std::string& name) const { return Utf8ToWide(Work(name).string()); }
  ui::HeadlessBackend& Script() { return *backend_; }

  // Puts `replacement`, a host double of a derived kind, in the host's place: it answers the
  // session calls as the host set up above does and becomes the running host object.
  HRESULT TakeHostsPlace(coretest::HostDouble* replacement) {
    replacement->onIIsConnected = host_->onIIsConnected;
    replacement->onget_UserName = host_->onget_UserName;
    replacement->onget_UserRole = host_->onget_UserRole;
    replacement->onIConnect = host_->onIConnect;
    replacement->onIDisconnect = host_->onIDisconnect;
    replacement->onOfficeApplsCount = host_->onOfficeApplsCount;
    host_->Revoke();
    const HRESULT hr = replacement->Register();
    host_ = ComPtr<coretest::HostDouble>(replacement);
    return hr;
  }

  std::string run_;
  fs::path appDir_;
  std::shared_ptr<ui::HeadlessBackend> backend_;
  std::unique_ptr<ui::ScopedBackend> scope_;
  std::unique_ptr<office::ScopedOffice> office_;
  std::vector<DWORD> cookies_;
  ComPtr<coretest::HostDouble> host_;
  std::unique_ptr<fakehub::FakeHub> hub_;
  double now_ = 100.0;
  bool connected_ = false;
  bool refuseConnect_ = false;
  LONG role_ = 8;
  std::vector<bool> connects_;
  int disconnects_ = 0;
  bool initialised_ = false;
};

}  // namespace designertest
