// The library's classes as an in-process server: class factories and registration.
#include <map>
#include <vector>

#include "Keelbase/ExceptHandler.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Win/Env.h"
#include "Treesmith/GenerateTree.h"
#include "Treesmith/IntegrationApi.h"

// Gives the exported entry points default visibility, so the loader can find them by name.
#define TREESMITH_EXPORT __attribute__((visibility("default")))

namespace {

// A global whose constructor calls InitKeelbaseDLL while the library's static objects are being
// built, before any entry point can run.
struct LibraryStart {
  LibraryStart() { InitKeelbaseDLL(); }
} g_libraryStart;

struct ClassEntry {
  CLSID clsid;
  const wchar_t* progId;  // version-independent
  const wchar_t* description;
  // The function the class factory calls to make one instance and query it for the interface the
  // client asked for.
  ClassCreator create;
};

// A null result from CreateInstance becomes E_OUTOFMEMORY. Otherwise QueryInterface's HRESULT is
// returned as it is, E_NOINTERFACE included.
template <class T>
HRESULT Create(REFIID riid, void** ppv) {
  ComPtr<T> object = CreateInstance<T>();
  if (!object) return E_OUTOFMEMORY;
  return object->QueryInterface(riid, ppv);
}

// A function-local static, built once on first use. DllGetClassObject and both registration paths
// read the same list.
const std::vector<ClassEntry>& Classes() {
  static const std::vector<ClassEntry> classes = {
      {CLSID_GenerateTree, kProgIdGenerateTree, L"GenerateTree Class", &Create<treesmith::CGenerateTree>},
      {CLSID_IntegrationApi, kProgIdIntegrationApi, L"IntegrationApi Class", &Create<treesmith::CIntegrationApi>},
  };
  return classes;
}

// Writes the registrar script for one class. A ".1" ProgID and a version-independent ProgID both
// name the CLSID, and CurVer points at the ".1" one; with progId "X", the versioned name is "X.1".
// On unregistration ForceRemove deletes the class key whole, while NoRemove keeps the shared CLSID
// parent. %MODULE% is filled from Replacements.
std::wstring ScriptFor(const ClassEntry& entry) {
  const std::wstring clsid = GuidToString(entry.clsid), progId = entry.progId, versioned = progId + L".1",
                     description = entry.description;
  std::wstring script = L"HKCR\n{\n";
  script += L"    " + versioned + L" = s '" + description + L"'\n    {\n        CLSID = s '" + clsid + L"'\n    }\n";
  script += L"    " + progId + L" = s '" + description + L"'\n    {\n        CLSID = s '" + clsid +
            L"'\n        CurVer = s '" + versioned + L"'\n    }\n";
  script += L"    NoRemove CLSID\n    {\n        ForceRemove " + clsid + L" = s '" + description + L"'\n        {\n";
  script += L"            ProgID = s '" + versioned + L"'\n";
  script += L"            VersionIndependentProgID = s '" + progId + L"'\n";
  script += L"            ForceRemove 'Programmable'\n";
  script += L"            InprocServer32 = s '%MODULE%'\n            {\n";
  script += L"                val ThreadingModel = s 'Apartment'\n            }\n";
  script += L"            TypeLib = s '" + GuidToString(LIBID_TREESMITHLib) + L"'\n";
  script += L"            Version = s '1.0'\n";
  script += L"        }\n    }\n}\n";
  return script;
}

std::map<std::wstring, std::wstring> Replacements() {
  // Looks up the module path from the address of a function inside this library, so it names the
  // shared library rather than the host executable.
  return {{L"MODULE", GetModuleFilePathOf(reinterpret_cast<const void*>(&ScriptFor))}};
}

}  // namespace

// The library may be unloaded only while ModuleLockCount is zero; any outstanding lock gives
// S_FALSE.
extern "C" TREESMITH_EXPORT HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

// *ppv is cleared before the search, so every failure leaves it null. The first entry with a
// matching CLSID wins, and an unknown CLSID gives CLASS_E_CLASSNOTAVAILABLE.
extern "C" TREESMITH_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (const ClassEntry& entry : Classes()) {
    if (entry.clsid != clsid) continue;
    ComPtr<IClassFactory> factory = MakeClassFactory(entry.create);
    if (!factory) return E_OUTOFMEMORY;
    return factory->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Registration and unregistration both build this same list, so whatever one writes the other
// removes.
static std::vector<std::wstring> AllScripts() {
  std::vector<std::wstring> scripts;
  for (const ClassEntry& entry : Classes()) scripts.push_back(ScriptFor(entry));
  // The type library the classes name lives in the library itself.
  scripts.push_back(TypeLibScript(LIBID_TREESMITHLib, L"TREESMITHLib"));
  return scripts;
}

// Both entry points apply the same %MODULE% replacement, so the scripts resolve to this library's
// own path.
extern "C" TREESMITH_EXPORT HRESULT DllRegisterServer() { return RegisterScripts(AllScripts(), Replacements()); }

extern "C" TREESMITH_EXPORT HRESULT DllUnregisterServer() { return UnregisterScripts(AllScripts(), Replacements()); }
