#include "Hubrelay/Program/HubModule.h"

#include <cstdint>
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
#include "Platform/Com/ServerProgram.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Path.h"

namespace hubrelay {

// ---- Registration -------------------------------------------------------------------------------------

namespace {

// The keys are written by registration scripts held here in the program, in the registrar's script
// form, one for the application, one per class and one for the type library (TypeLibScript).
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

// The application's script, each class's in the order of the object map, the type library's.
std::vector<std::wstring> HubScripts() {
  std::vector<std::wstring> scripts = {kAppScript};
  for (const ClassEntry& entry : kClassEntries) scripts.push_back(ClassScript(entry));
  scripts.push_back(TypeLibScript(LIBID_HUBRELAYLib, L"HUBRELAYLib"));
  return scripts;
}

LocalServerProgram HubProgram();

}  // namespace

HRESULT RegisterHub(const std::wstring& programPath, const std::wstring& libraryPath) {
  return RegisterLocalServer(HubProgram(), true, programPath, libraryPath);
}

HRESULT UnregisterHub(const std::wstring& programPath, const std::wstring& libraryPath) {
  return RegisterLocalServer(HubProgram(), false, programPath, libraryPath);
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

// Registering the login's class object makes the process's only login object first.
HRESULT MakeLoginObject() {
  ComPtr<IUnknown> made;
  return LoginObject(IUnknown::kIid, reinterpret_cast<void**>(made.put()));
}

}  // namespace

HRESULT GetHubClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (int i = 0; i < 3; ++i)
    if (clsid == *kClassObjectIds[i]) return Factory(i)->QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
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

CExeModule::CExeModule() : ServerModule(IdleRule{std::chrono::milliseconds(1000)}) {}

LONG CExeModule::Lock() { return ModuleLock(); }

LONG CExeModule::Unlock() {
  // The platform's count calls OnIdle when it reaches zero.
  return ModuleUnlock();
}

bool CExeModule::StartMonitor(const std::wstring& programFolder) {
  // The adapter layout follows "Http63.txt" whether or not the monitor can run.
  // A folder that is not known (empty or relative) is never taken as the current folder.
  http63_ = !PathIsRelative(programFolder) && PathFileExists(std::wstring_view(programFolder + L"Http63.txt"));
  SetHttp63AdapterMode(http63_);
  return ServerModule::StartMonitor(programFolder);
}

// ---- The program --------------------------------------------------------------------------------------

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

LocalServerProgram HubProgram() {
  LocalServerProgram program;
  program.name = "Hubrelay";
  program.usage = kHubUsage;
  program.scripts = HubScripts();
  program.replacements = {
      {L"APPID", GuidToString(APPID_Hubrelay)},
      {L"LIBID", GuidToString(LIBID_HUBRELAYLib)},
  };
  program.scriptRunner = ScriptRunner();
  program.libraryPath = HubLibraryPath();
  for (const CLSID* id : kClassObjectIds) program.classObjects.push_back(*id);
  program.getClassObject = GetHubClassObject;
  program.start = MakeLoginObject;
  program.end = ReleaseLoginObject;
  // After revoking its class objects the hub waits a second before it ends.
  program.exitPause = std::chrono::milliseconds(1000);
  program.trace = [](const std::string& line) { LogMessage("%s", line.c_str()); };
  return program;
}

}  // namespace

int RunHub(const std::wstring& commandLine, const std::wstring& programPath) {
  CExeModule module;
  return RunLocalServer(commandLine, programPath, HubProgram(), module);
}

int RunHubProgram(int argc, char** argv) {
  CExeModule module;
  return RunLocalServerProgram(argc, argv, HubProgram(), module);
}

}  // namespace hubrelay

// In-process activation of the hub's classes (the Library value of their LocalServer32 keys).
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return hubrelay::GetHubClassObject(clsid, riid, ppv);
}
