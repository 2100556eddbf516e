/*
 * Serves the host's two COM classes from one process. Each class entry becomes a registry script.
 * The two class factories are made on first use and kept for the life of the process, and
 * GetHostClassObject picks one by matching the requested class id. HostProgram gathers the
 * scripts, the type library script, the LIBID replacement, this library's path and the class
 * objects into one LocalServerProgram, which the platform's local-server routine uses both to
 * register and to serve. RunHost and RunHostProgram pair that program with a ServerModule whose
 * idle rule ends serving once the host's object count drops to zero.
 */
#include "Lanternhost/HostModule.h"

#include <map>

#include "Interfaces/Lanternhost.h"
#include "Interfaces/VixOfficeLog.h"
#include "Lanternhost/CMain.h"
#include "Lanternplug/Common/Log.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Com/ServerProgram.h"
#include "Platform/Office/Office.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"

namespace lanternhost {

namespace {

// One class to register: its ProgID, the description written as the key's default value, and its
// class id.
struct ClassEntry {
  const wchar_t* progId;
  const wchar_t* description;
  CLSID clsid;
};

const ClassEntry kClassEntries[] = {
    {L"VixOffice.CMain", L"CMain", CLSID_CMain},
    {L"VixOffice.CVixOfficeLog", L"CVixOfficeLog", CLSID_CVixOfficeLogHost},
};

// Builds the registrar script for one class: the ProgID key pointing at the class id, and a class
// key holding the ProgID twice, LocalServer32 with a Library value, TypeLib and Version. %MODULE%,
// %LIBRARY% and %LIBID% stay as placeholders for the registrar to fill; %LIBID% comes from the
// program's replacements.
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

// A failed creation returns its own HRESULT, or E_OUTOFMEMORY when none was reported; a successful
// one is queried for riid, so each creation yields a new CMain.
HRESULT NewMain(REFIID riid, void** ppv) {
  HRESULT hr = S_OK;
  ComPtr<CMain> made = CreateInstanceHr<CMain>(&hr);  // runs FinalConstruct
  if (!made) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  return made->QueryInterface(riid, ppv);
}

// The host's log class counts among its objects.
class HostLog : public CVixOfficeLog {
 public:
  // Counting here and uncounting in the destructor puts log objects into HostObjectCount, so the
  // server keeps running while a log is alive.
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
  // Built once, on the first call, and detached so the static array holds their references for the
  // rest of the process. Index 0 is CMain's factory and index 1 the log's, the same order as
  // kClassObjectIds.
  static IClassFactory* factories[2] = {MakeClassFactory(&NewMain).Detach(), MakeClassFactory(&NewLog).Detach()};
  return factories[which];
}

// Same order as the factories in Factory; GetHostClassObject pairs them by index.
const CLSID* const kClassObjectIds[2] = {&CLSID_CMain, &CLSID_CVixOfficeLogHost};

// The host as a local server: its name, usage, registration scripts and class objects, and the
// Office applications it runs in its process while it serves.
LocalServerProgram HostProgram();

}  // namespace

// Registering and unregistering build the same program and differ only in the flag, true here and
// false below.
HRESULT RegisterHost(const std::wstring& programPath, const std::wstring& libraryPath) {
  return RegisterLocalServer(HostProgram(), true, programPath, libraryPath);
}

HRESULT UnregisterHost(const std::wstring& programPath, const std::wstring& libraryPath) {
  return RegisterLocalServer(HostProgram(), false, programPath, libraryPath);
}

// Looks up the module that contains this function's own address, so the result is the path of this
// library rather than of the running executable.
std::wstring HostLibraryPath() { return GetModuleFilePathOf(reinterpret_cast<const void*>(&HostLibraryPath)); }

HRESULT GetHostClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // A class id outside the two known ones falls through to CLASS_E_CLASSNOTAVAILABLE, with *ppv
  // already cleared.
  for (int i = 0; i < 2; ++i)
    if (clsid == *kClassObjectIds[i]) return Factory(i)->QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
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

// The program ends once its last object is gone (checked on the main thread, where the count may
// have gone up again meanwhile).
IdleRule HostIdleRule() { return IdleRule{std::chrono::milliseconds(0), HostObjectCount, SetLastHostObjectCallback}; }

LocalServerProgram HostProgram() {
  LocalServerProgram program;
  program.name = "Lanternhost";
  program.usage = kHostUsage;
  for (const ClassEntry& entry : kClassEntries) program.scripts.push_back(ClassScript(entry));
  program.scripts.push_back(TypeLibScript(LIBID_VixOffice, L"VixOffice"));
  program.replacements = {{L"LIBID", GuidToString(LIBID_VixOffice)}};
  program.libraryPath = HostLibraryPath();
  // Registers class objects for the same two ids that GetHostClassObject answers.
  for (const CLSID* id : kClassObjectIds) program.classObjects.push_back(*id);
  program.getClassObject = GetHostClassObject;
  // The Office applications the host starts run in its process.
  program.start = [] {
    // The result of AllApps is not used; start always reports S_OK.
    office::AllApps();
    return S_OK;
  };
  program.end = office::EndAllApplications;
  return program;
}

}  // namespace

int RunHost(const std::wstring& commandLine, const std::wstring& programPath) {
  // Each run gets its own ServerModule with the zero-delay idle rule.
  ServerModule module(HostIdleRule());
  return RunLocalServer(commandLine, programPath, HostProgram(), module);
}

int RunHostProgram(int argc, char** argv) {
  ServerModule module(HostIdleRule());
  return RunLocalServerProgram(argc, argv, HostProgram(), module);
}

}  // namespace lanternhost

// In-process activation of the host's classes (the Library value of their LocalServer32 keys).
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return lanternhost::GetHostClassObject(clsid, riid, ppv);
}
