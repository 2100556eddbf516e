#include "Hubrelay/Program/HubModule.h"

#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <map>
#include <mutex>

#include "Hubrelay/Callback/CallbackCP.h"
#include "Hubrelay/Callback/PDM2Hubrelay.h"
#include "Hubrelay/HubrelayApp/HubrelayApp.h"
#include "Hubrelay/Preferences/HubrelayPreferences.h"
#include "Hubrelay/Utils/MessageBoxDlg.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Hubrelay/VixHttpPost/VixHttpPost.h"
#include "Interfaces/Hubrelay.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Clock.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/Process.h"

namespace hubrelay {

// ---- Command line -----------------------------------------------------------------------------------

namespace {

bool EqualsWithoutCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

}  // namespace

std::optional<std::wstring_view> FindOneOf(std::wstring_view text, std::wstring_view characters) {
  std::size_t pos = text.find_first_of(characters);
  if (pos == std::wstring_view::npos) return std::nullopt;
  return text.substr(pos + 1);
}

HubCommand ParseHubCommandLine(std::wstring_view commandLine) {
  std::optional<std::wstring_view> rest = FindOneOf(commandLine, L"-/");
  while (rest) {
    if (EqualsWithoutCase(*rest, L"UnregServer")) return HubCommand::UnregServer;
    if (EqualsWithoutCase(*rest, L"RegServer")) return HubCommand::RegServer;
    rest = FindOneOf(*rest, L"-/");
  }
  return HubCommand::RunServer;
}

// ---- Registration -------------------------------------------------------------------------------------

namespace {

// The keys are written by registration scripts held here in the program, in the registrar's script
// form, one for the application, one for the type library and one per class.
constexpr const wchar_t kAppScript[] = LR"(HKCR
{
    NoRemove AppID
    {
        '%APPID%' = s 'Hubrelay'
        'Hubrelay.EXE'
        {
            val AppID = s '%APPID%'
        }
    }
}
)";

constexpr const wchar_t kTypeLibScript[] = LR"(HKCR
{
    NoRemove TypeLib
    {
        ForceRemove '%LIBID%'
        {
            '1.0' = s 'HUBRELAYLib'
            {
                '0'
                {
                    win32 = s '%MODULE%'
                }
            }
        }
    }
}
)";

struct ClassEntry {
  const wchar_t* progId;       // version-independent
  const wchar_t* description;
  CLSID registeredClsid;       // under HKCR\CLSID
};

// The object map's classes, in order, with the class ids their registration uses.
const ClassEntry kClassEntries[] = {
    {L"Hubrelay.HubrelayApp", L"HubrelayApp Class", CLSID_HubrelayApp},
    {L"Hubrelay.callbackCP", L"callbackCP Class", CLSID_CallbackCP},
    {L"Hubrelay.PDM2Hubrelay", L"PDM2Hubrelay Class", CLSID_PDM2HubrelayRegistered},
    {L"Hubrelay.Addin2Xml", L"Addin2Xml Class", CLSID_Addin2Xml},
};

std::wstring ClassScript(const ClassEntry& entry) {
  std::wstring progId = entry.progId;
  std::wstring description = entry.description;
  std::wstring clsid = GuidToString(entry.registeredClsid);
  return L"HKCR\n{\n"
         L"    '" + progId + L".1' = s '" + description + L"'\n    {\n"
         L"        CLSID = s '" + clsid + L"'\n    }\n"
         L"    '" + progId + L"' = s '" + description + L"'\n    {\n"
         L"        CLSID = s '" + clsid + L"'\n"
         L"        CurVer = s '" + progId + L".1'\n    }\n"
         L"    NoRemove CLSID\n    {\n"
         L"        ForceRemove '" + clsid + L"' = s '" + description + L"'\n        {\n"
         L"            ProgID = s '" + progId + L".1'\n"
         L"            VersionIndependentProgID = s '" + progId + L"'\n"
         L"            ForceRemove Programmable\n"
         L"            LocalServer32 = s '%MODULE%'\n            {\n"
         L"                val Library = s '%LIBRARY%'\n            }\n"
         L"            TypeLib = s '%LIBID%'\n"
         L"            Version = s '1.0'\n"
         L"            val AppID = s '%APPID%'\n"
         L"        }\n    }\n}\n";
}

RegistrationScriptRunner& ScriptRunner() {
  static RegistrationScriptRunner runner;
  return runner;
}

HRESULT RunRegistration(bool doRegister, const std::wstring& programPath, const std::wstring& libraryPath) {
  std::map<std::wstring, std::wstring> replacements = {
      {L"MODULE", programPath},
      {L"LIBRARY", libraryPath},
      {L"APPID", GuidToString(APPID_Hubrelay)},
      {L"LIBID", GuidToString(LIBID_HUBRELAYLib)},
  };
  // The application's script, each class's in the order of the object map, the type library's.
  std::vector<std::wstring> scripts = {kAppScript};
  for (const ClassEntry& entry : kClassEntries) scripts.push_back(ClassScript(entry));
  scripts.push_back(kTypeLibScript);
  std::wstring error;
  // A registration that fails part-way leaves the registry as it found it; an unregistration
  // removes all it can and reports the first failure.
  const HRESULT hr = doRegister ? RegisterScripts(scripts, replacements, &error, ScriptRunner())
                                : UnregisterScripts(scripts, replacements, &error, ScriptRunner());
  // The trace is not on yet when the program registers, so the failure goes to the standard error.
  if (FAILED(hr))
    std::fprintf(stderr, "Hubrelay %s failed: %s\n", doRegister ? "registration" : "unregistration",
                 WideToUtf8(error).c_str());
  return hr;
}

}  // namespace

HRESULT RegisterHub(const std::wstring& programPath, const std::wstring& libraryPath) {
  return RunRegistration(true, programPath, libraryPath);
}

HRESULT UnregisterHub(const std::wstring& programPath, const std::wstring& libraryPath) {
  return RunRegistration(false, programPath, libraryPath);
}

void SetRegistrationScriptRunner(RegistrationScriptRunner runner) { ScriptRunner() = std::move(runner); }

std::wstring HubLibraryPath() { return GetModuleFilePathOf(reinterpret_cast<const void*>(&HubLibraryPath)); }

// ---- Class objects ------------------------------------------------------------------------------------

namespace {

std::mutex g_loginMutex;
CHubrelayApp* g_login = nullptr;  // the class object's reference (holds no module lock)

HRESULT LoginObject(REFIID riid, void** ppv) {
  CHubrelayApp* app = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_loginMutex);
    if (!g_login) {
      CHubrelayApp* made = new CHubrelayApp();
      made->InternalAddRef();
      HRESULT hr = made->FinalConstruct();
      if (FAILED(hr)) {
        made->InternalRelease();
        return hr;
      }
      g_login = made;
    }
    app = g_login;
    app->InternalAddRef();
  }
  HRESULT hr = app->QueryInterface(riid, ppv);
  app->InternalRelease();
  return hr;
}

template <class T>
HRESULT NewObject(REFIID riid, void** ppv) {
  ComPtr<T> object = CreateInstance<T>();
  if (!object) return E_OUTOFMEMORY;
  return object->QueryInterface(riid, ppv);
}

// The login object and the message box ask the server preferences (written at the first login)
// through hooks; the hub connects them once, before its first object is made.
void ConnectServerPreferences() {
  static std::once_flag once;
  std::call_once(once, [] {
    CHubrelayApp::SetOriginatingAppForExtension([](const std::wstring& extension) -> std::wstring {
      try {
        return CHubrelayPreferences::Instance().GetOriginatingAppForExtension(extension);
      } catch (...) {
        return L"PDM";  // an unreadable preferences file maps nothing
      }
    });
    SetResizeMessageBoxSource([] {
      try {
        return CHubrelayPreferences::Instance().m_bResizeMessageBox;
      } catch (...) {
        return true;
      }
    });
  });
}

// The factories live as long as the process (they hold no module lock).
IClassFactory* Factory(int which) {
  ConnectServerPreferences();
  static IClassFactory* factories[3] = {
      MakeClassFactory(&LoginObject).Detach(),
      MakeClassFactory(&NewObject<CcallbackCP>).Detach(),
      MakeClassFactory(&NewObject<CPDM2Hubrelay>).Detach(),
  };
  return factories[which];
}

const CLSID* const kClassObjectIds[3] = {&CLSID_HubrelayApp, &CLSID_CallbackCP, &CLSID_PDM2Hubrelay};
DWORD g_cookies[3] = {0, 0, 0};

}  // namespace

HRESULT GetHubClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (int i = 0; i < 3; ++i)
    if (clsid == *kClassObjectIds[i]) return Factory(i)->QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT RegisterHubClassObjects() {
  for (int i = 0; i < 3; ++i) {
    // Registering the login's class object makes the process's only login object.
    if (i == 0) {
      ComPtr<IUnknown> made;
      HRESULT hr = LoginObject(IUnknown::kIid, reinterpret_cast<void**>(made.put()));
      if (FAILED(hr)) {
        RevokeHubClassObjects();
        return hr;
      }
    }
    HRESULT hr = CoRegisterClassObject(*kClassObjectIds[i], Factory(i), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                       &g_cookies[i]);
    if (FAILED(hr)) {
      RevokeHubClassObjects();
      return hr;
    }
  }
  return S_OK;
}

void RevokeHubClassObjects() {
  for (DWORD& cookie : g_cookies) {
    if (cookie != 0) CoRevokeClassObject(cookie);
    cookie = 0;
  }
}

void ReleaseLoginObject() {
  CHubrelayApp* app = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_loginMutex);
    app = std::exchange(g_login, nullptr);
  }
  if (app) app->InternalRelease();
}

// ---- Module and idle shutdown -----------------------------------------------------------------------

CExeModule::CExeModule()
    : eventFactory_([] { return CreateEvent(nullptr, FALSE, FALSE, nullptr); }), mainThreadId_(GetCurrentThreadId()) {}

CExeModule::~CExeModule() {
  SetModuleIdleCallback({});
  if (monitor_.joinable()) {
    // A monitor still waiting is told to end without posting anything.
    stop_ = true;
    if (shutdownEvent_) SetEvent(shutdownEvent_);
    monitor_.join();
  }
  if (shutdownEvent_) CloseHandle(std::exchange(shutdownEvent_, nullptr));
}

LONG CExeModule::Lock() { return ModuleLock(); }

LONG CExeModule::Unlock() {
  // The platform's count calls OnIdle when it reaches zero.
  return ModuleUnlock();
}

void CExeModule::OnIdle() {
  if (suppressIdle_) return;
  activity_ = true;
  if (shutdownEvent_) SetEvent(shutdownEvent_);
}

bool CExeModule::StartMonitor(const std::wstring& programFolder) {
  // The adapter layout follows "Http63.txt" whether or not the monitor can run.
  // A folder that is not known (empty or relative) is never taken as the current folder.
  http63_ = !PathIsRelative(programFolder) && PathFileExists(std::wstring_view(programFolder + L"Http63.txt"));
  SetHttp63AdapterMode(http63_);
  shutdownEvent_ = eventFactory_ ? eventFactory_() : nullptr;
  if (!shutdownEvent_) return false;
  SetModuleIdleCallback([this] { OnIdle(); });
  monitor_ = std::thread([this] { monitorExitCode_ = MonitorProc(this); });
  return true;
}

void CExeModule::MonitorShutdown() {
  for (;;) {
    WaitForSingleObject(shutdownEvent_, INFINITE);
    if (stop_) return;
    DWORD wait = WAIT_OBJECT_0;
    do {
      activity_ = false;
      wait = WaitForSingleObject(shutdownEvent_, 1000);
      if (stop_) return;
    } while (wait == WAIT_OBJECT_0);
    if (!activity_ && ModuleLockCount() == 0) break;
  }
  SetModuleIdleCallback({});
  PostThreadMessage(mainThreadId_, WM_QUIT, 0, 0);
}

DWORD CExeModule::JoinMonitor() {
  if (monitor_.joinable()) monitor_.join();
  return monitorExitCode_;
}

DWORD MonitorProc(void* module) {
  static_cast<CExeModule*>(module)->MonitorShutdown();
  return 0;
}

// ---- The program --------------------------------------------------------------------------------------

int RunHub(const std::wstring& commandLine, const std::wstring& programPath) {
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CExeModule module;
  module.SetMainThreadId(GetCurrentThreadId());
  HubCommand command = ParseHubCommandLine(commandLine);
  int exitCode = 0;
  if (command != HubCommand::RunServer) {
    HRESULT hr = command == HubCommand::RegServer ? RegisterHub(programPath, HubLibraryPath())
                                                  : UnregisterHub(programPath, HubLibraryPath());
    exitCode = ExitStatusOf(hr);
  } else {
    std::wstring folder = programPath;
    PathRemoveFileSpec(folder);
    PathAddBackslash(folder);
    module.StartMonitor(folder);
    module.SuppressIdle(true);
    HRESULT hr = RegisterHubClassObjects();
    module.SuppressIdle(false);
    if (SUCCEEDED(hr)) {
      MSG msg{};
      while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
      RevokeHubClassObjects();
      Sleep(1000);
    } else {
      // Nobody can reach a server whose classes are not there: the program says so, and why, and fails.
      const std::string why = DescribeActivationFailure(hr);
      LogMessage("Hubrelay: the class objects could not be registered: %s", why.c_str());
      std::fprintf(stderr, "Hubrelay: the class objects could not be registered: %s\n", why.c_str());
      exitCode = 1;
    }
    ReleaseLoginObject();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return exitCode;
}

namespace {

constexpr const char kHubUsage[] =
    "Usage: Hubrelay [/RegServer | /UnregServer]\n"
    "The hub of the PDM integration suite: it serves its classes to the user's processes and turns\n"
    "their calls into requests to the PDM server.\n"
    "  /RegServer    registers the hub's classes in the registry (PLATFORM_REGISTRY_DIR)\n"
    "  /UnregServer  removes that registration\n"
    "The switch may start with '-' or '/', in any letter case, and counts only last on the line; the\n"
    "status is 0, or else the failure's code, with the reason on the standard error.\n"
    "With any other command line, or none, the hub serves its classes until its clients have let go;\n"
    "started by hand, it waits for its first client (end it with Ctrl+C).\n";

}  // namespace

int RunHubProgram(int argc, char** argv) {
  // Asked for its usage, the program says it and starts nothing.
  if (IsHelpRequest(argc, argv)) {
    std::fputs(kHubUsage, stdout);
    return 0;
  }
  return RunHub(ProgramCommandLine(argc, argv), GetProgramFilePath());
}

}  // namespace hubrelay

// In-process activation of the hub's classes (the Library value of their LocalServer32 keys).
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return hubrelay::GetHubClassObject(clsid, riid, ppv);
}
