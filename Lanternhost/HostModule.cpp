#include "Lanternhost/HostModule.h"

#include <cstdio>
#include <cwctype>
#include <map>

#include "Interfaces/Lanternhost.h"
#include "Interfaces/VixOfficeLog.h"
#include "Lanternhost/CMain.h"
#include "Lanternplug/Common/Log.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Office/Office.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Process.h"

namespace lanternhost {

namespace {

bool EqualsWithoutCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

constexpr const wchar_t kTypeLibScript[] = LR"(HKCR
{
    NoRemove TypeLib
    {
        ForceRemove '%LIBID%'
        {
            '1.0' = s 'VixOffice'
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
  const wchar_t* progId;
  const wchar_t* description;
  CLSID clsid;
};

const ClassEntry kClassEntries[] = {
    {L"VixOffice.CMain", L"CMain", CLSID_CMain},
    {L"VixOffice.CVixOfficeLog", L"CVixOfficeLog", CLSID_CVixOfficeLogHost},
};

std::wstring ClassScript(const ClassEntry& entry) {
  std::wstring progId = entry.progId;
  std::wstring description = entry.description;
  std::wstring clsid = GuidToString(entry.clsid);
  return L"HKCR\n{\n"
         L"    '" + progId + L"' = s '" + description + L"'\n    {\n"
         L"        CLSID = s '" + clsid + L"'\n    }\n"
         L"    NoRemove CLSID\n    {\n"
         L"        ForceRemove '" + clsid + L"' = s '" + description + L"'\n        {\n"
         L"            ProgID = s '" + progId + L"'\n"
         L"            VersionIndependentProgID = s '" + progId + L"'\n"
         L"            LocalServer32 = s '%MODULE%'\n            {\n"
         L"                val Library = s '%LIBRARY%'\n            }\n"
         L"            TypeLib = s '%LIBID%'\n"
         L"            Version = s '1.0'\n"
         L"        }\n    }\n}\n";
}

HRESULT RunRegistration(bool doRegister, const std::wstring& programPath, const std::wstring& libraryPath) {
  std::map<std::wstring, std::wstring> replacements = {
      {L"MODULE", programPath},
      {L"LIBRARY", libraryPath},
      {L"LIBID", GuidToString(LIBID_VixOffice)},
  };
  std::vector<std::wstring> scripts;
  for (const ClassEntry& entry : kClassEntries) scripts.push_back(ClassScript(entry));
  scripts.push_back(kTypeLibScript);
  // A registration that fails part-way is taken back whole; an unregistration removes all it can.
  std::wstring error;
  HRESULT hr = doRegister ? RegisterScripts(scripts, replacements, &error)
                          : UnregisterScripts(scripts, replacements, &error);
  if (FAILED(hr))
    std::fprintf(stderr, "Lanternhost %s failed: %s\n", doRegister ? "registration" : "unregistration",
                 WideToUtf8(error).c_str());
  return hr;
}

HRESULT NewMain(REFIID riid, void** ppv) {
  HRESULT hr = S_OK;
  ComPtr<CMain> made = CreateInstanceHr<CMain>(&hr);  // runs FinalConstruct
  if (!made) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  return made->QueryInterface(riid, ppv);
}

// The host's log class counts among its objects.
class HostLog : public CVixOfficeLog {
 public:
  HostLog() { HostObjectCreated(); }
  ~HostLog() override { HostObjectReleased(); }
};

HRESULT NewLog(REFIID riid, void** ppv) {
  ComPtr<HostLog> made = CreateInstance<HostLog>();
  if (!made) return E_OUTOFMEMORY;
  return made->QueryInterface(riid, ppv);
}

// The class objects live as long as the process.
IClassFactory* Factory(int which) {
  static IClassFactory* factories[2] = {MakeClassFactory(&NewMain).Detach(), MakeClassFactory(&NewLog).Detach()};
  return factories[which];
}

const CLSID* const kClassObjectIds[2] = {&CLSID_CMain, &CLSID_CVixOfficeLogHost};

}  // namespace

HostCommand ParseHostCommandLine(std::wstring_view commandLine) {
  std::size_t pos = commandLine.find_first_of(L"-/");
  while (pos != std::wstring_view::npos) {
    std::wstring_view rest = commandLine.substr(pos + 1);
    if (EqualsWithoutCase(rest, L"UnregServer")) return HostCommand::UnregServer;
    if (EqualsWithoutCase(rest, L"RegServer")) return HostCommand::RegServer;
    pos = commandLine.find_first_of(L"-/", pos + 1);
  }
  return HostCommand::RunServer;
}

HRESULT RegisterHost(const std::wstring& programPath, const std::wstring& libraryPath) {
  return RunRegistration(true, programPath, libraryPath);
}

HRESULT UnregisterHost(const std::wstring& programPath, const std::wstring& libraryPath) {
  return RunRegistration(false, programPath, libraryPath);
}

std::wstring HostLibraryPath() { return GetModuleFilePathOf(reinterpret_cast<const void*>(&HostLibraryPath)); }

HRESULT GetHostClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (int i = 0; i < 2; ++i)
    if (clsid == *kClassObjectIds[i]) return Factory(i)->QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

int RunHost(const std::wstring& commandLine, const std::wstring& programPath) {
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HostCommand command = ParseHostCommandLine(commandLine);
  int exitCode = 0;
  if (command != HostCommand::RunServer) {
    HRESULT hr = command == HostCommand::RegServer ? RegisterHost(programPath, HostLibraryPath())
                                                   : UnregisterHost(programPath, HostLibraryPath());
    exitCode = ExitStatusOf(hr);
  } else {
    // The Office applications the host starts run in its process.
    office::AllApps();
    const DWORD mainThread = GetCurrentThreadId();
    DWORD cookies[2] = {0, 0};
    HRESULT hr = S_OK;
    for (int i = 0; i < 2 && SUCCEEDED(hr); ++i)
      hr = CoRegisterClassObject(*kClassObjectIds[i], Factory(i), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookies[i]);
    if (SUCCEEDED(hr)) {
      // The program ends once its last object is gone (checked on the main thread, where the
      // count may have gone up again meanwhile).
      SetLastHostObjectCallback([mainThread] {
        PostThreadCall(mainThread, [mainThread] {
          if (HostObjectCount() == 0) PostThreadMessage(mainThread, WM_QUIT, 0, 0);
        });
      });
      MSG msg{};
      while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
      SetLastHostObjectCallback({});
    } else {
      std::fprintf(stderr, "Lanternhost: the class objects could not be registered: %s\n",
                   DescribeActivationFailure(hr).c_str());
      exitCode = 1;
    }
    for (DWORD cookie : cookies)
      if (cookie != 0) CoRevokeClassObject(cookie);
    office::EndAllApplications();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return exitCode;
}

namespace {

constexpr const char kHostUsage[] =
    "Usage: Lanternhost [/RegServer | /UnregServer]\n"
    "The Office host of the PDM integration suite: the object the Office add-ins share\n"
    "(\"VixOffice.CMain\"), served to the user's processes.\n"
    "  /RegServer    registers the host's classes in the registry (PLATFORM_REGISTRY_DIR)\n"
    "  /UnregServer  removes that registration\n"
    "The switch may start with '-' or '/', in any letter case, and counts only last on the line; the\n"
    "status is 0, or else the failure's code, with the reason on the standard error.\n"
    "With any other command line, or none, the host serves its classes until its last object is\n"
    "released; started by hand, it waits for its first client (end it with Ctrl+C).\n";

}  // namespace

int RunHostProgram(int argc, char** argv) {
  // Asked for its usage, the program says it and starts nothing.
  if (IsHelpRequest(argc, argv)) {
    std::fputs(kHostUsage, stdout);
    return 0;
  }
  return RunHost(ProgramCommandLine(argc, argv), GetProgramFilePath());
}

}  // namespace lanternhost

// In-process activation of the host's classes (the Library value of their LocalServer32 keys).
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return lanternhost::GetHostClassObject(clsid, riid, ppv);
}
