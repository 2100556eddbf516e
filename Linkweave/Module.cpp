/*
 * Serves the library's classes in-process from one table. Each table row gives a class's
 * identifiers, registry description, threading value and creation function. DllGetClassObject
 * looks a CLSID up in that table and wraps the row's creation function in a platform class
 * factory. Registration and unregistration turn every row, plus the type library, into registrar
 * scripts whose %MODULE% placeholder becomes this library's own file path. Unloading is allowed
 * only while the platform's count of live objects and factory locks is zero. A static object
 * initialises the utility library at load time, before any export is called.
 */
#include "Linkweave/Module.h"

#include <map>
#include <vector>

#include "Interfaces/Linkweave.h"
#include "Keelbase/ExceptHandler.h"
#include "Linkweave/Dependency/DependencyGen1.h"
#include "Linkweave/Legacy/DependencyGen.h"
#include "Linkweave/LinkweaveCreator.h"
#include "Linkweave/PdmDocHeader.h"
#include "Linkweave/PdmObjectGen.h"
#include "Linkweave/Tree/PdmTree.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Win/Env.h"

// The four Dll entry points must stay visible outside the shared object for the host to find them
// by name.
#define LINKWEAVE_EXPORT __attribute__((visibility("default")))

namespace {

// When the library is loaded it makes the utility library's resources reachable.
struct LibraryStart {
  // Runs during static initialisation of the library, so the utility resources are reachable
  // before any class is created.
  LibraryStart() { InitKeelbaseDLL(); }
} g_libraryStart;

// One row per served class. ScriptFor appends ".1" to progId to form the versioned ProgID, so
// progId must carry no version.
struct ClassEntry {
  CLSID clsid;
  const wchar_t* progId;       // version-independent
  const wchar_t* description;
  const wchar_t* threading;    // null: no ThreadingModel value
  ClassCreator create;
  bool control = false;        // an insertable ActiveX control: its keys get the control entries
};

// The creation function stored in each row. It returns E_OUTOFMEMORY when no object is made,
// otherwise the result of asking the new object for the requested interface.
template <class T>
HRESULT Create(REFIID riid, void** ppv) {
  ComPtr<T> object = CreateInstance<T>();
  if (!object) return E_OUTOFMEMORY;
  return object->QueryInterface(riid, ppv);
}

// The classes this library serves.
const std::vector<ClassEntry>& Classes() {
  // Built once on first use. FindClass returns the first row with a matching CLSID, and AllScripts
  // registers the rows in this order.
  static const std::vector<ClassEntry> classes = {
      {CLSID_LinkweaveCreator, kProgIdLinkweaveCreator, L"LinkweaveCreator Class", L"Apartment",
       &Create<CLinkweaveCreator>},
      {CLSID_DependencyGen, kProgIdDependencyGen, L"DependencyGen Class", L"Apartment", &Create<CDependencyGen>},
      {CLSID_pdmDocHeader, kProgIdPdmDocHeader, L"PdmDocHeader Class", L"Apartment", &Create<CPdmDocHeader>},
      {CLSID_PdmObjectGen, kProgIdPdmObjectGen, L"PdmObjectGen Class", L"Apartment", &Create<CPdmObjectGen>},
      // The dependency generator's key carries no threading model.
      {CLSID_DependencyGen1, kProgIdDependencyGen1, L"DependencyGen1 Class", nullptr, &Create<CDependencyGen1>},
      {CLSID_PdmTree, kProgIdPdmTree, L"PdmTree Class", L"Apartment", &Create<CPdmTree>, true},
  };
  return classes;
}

// A linear search. Null for a CLSID not served: DllGetClassObject answers it with
// CLASS_E_CLASSNOTAVAILABLE and LinkweaveRegistrationScript with an empty string.
const ClassEntry* FindClass(REFCLSID clsid) {
  for (const ClassEntry& entry : Classes())
    if (entry.clsid == clsid) return &entry;
  return nullptr;
}

// Builds the registrar text for one class in three parts. The first is the versioned ProgID key,
// for example "X.Y.1" for progId "X.Y". The second is the version-independent key, whose CurVer
// names the versioned one. The third is the class key, placed under a NoRemove CLSID root so that
// unregistration deletes only this class's key and never the root.
std::wstring ScriptFor(const ClassEntry& entry) {
  std::wstring clsid = GuidToString(entry.clsid);
  std::wstring progId = entry.progId;
  std::wstring versioned = progId + L".1";
  std::wstring description = entry.description;
  std::wstring script;
  script += L"HKCR\n{\n";
  script += L"    " + versioned + L" = s '" + description + L"'\n    {\n";
  script += L"        CLSID = s '" + clsid + L"'\n";
  // Only a control row marks its versioned ProgID as insertable.
  if (entry.control) script += L"        'Insertable'\n";
  script += L"    }\n";
  script += L"    " + progId + L" = s '" + description + L"'\n    {\n";
  script += L"        CLSID = s '" + clsid + L"'\n";
  script += L"        CurVer = s '" + versioned + L"'\n    }\n";
  script += L"    NoRemove CLSID\n    {\n";
  script += L"        ForceRemove " + clsid + L" = s '" + description + L"'\n        {\n";
  script += L"            ProgID = s '" + versioned + L"'\n";
  script += L"            VersionIndependentProgID = s '" + progId + L"'\n";
  script += L"            ForceRemove 'Programmable'\n";
  // The placeholder stays literal here; Replacements supplies its value when the script is run.
  script += L"            InprocServer32 = s '%MODULE%'\n";
  // A row with a null threading value gets no ThreadingModel value at all. The DependencyGen1 row
  // is the only such row.
  if (entry.threading) {
    script += L"            {\n                val ThreadingModel = s '" + std::wstring(entry.threading) +
              L"'\n            }\n";
  }
  script += L"            TypeLib = s '" + GuidToString(LIBID_LINKWEAVELib) + L"'\n";
  script += L"            Version = s '1.0'\n";
  if (entry.control) {
    script += L"            ForceRemove 'Control'\n";
    script += L"            ForceRemove 'Insertable'\n";
    script += L"            ForceRemove 'ToolboxBitmap32' = s '%MODULE%, 107'\n";
    script += L"            'MiscStatus' = s '0'\n            {\n";
    script += L"                '1' = s '131473'\n            }\n";
  }
  script += L"        }\n    }\n}\n";
  return script;
}

std::map<std::wstring, std::wstring> Replacements() {
  // The address of a function inside this library names the module, so the path is this library's
  // file and not the host executable's.
  return {{L"MODULE", GetModuleFilePathOf(reinterpret_cast<const void*>(&ScriptFor))}};
}

}  // namespace

std::wstring LinkweaveRegistrationScript(REFCLSID clsid) {
  const ClassEntry* entry = FindClass(clsid);
  return entry ? ScriptFor(*entry) : std::wstring();
}

// The module count is the platform's count of this process's live objects and class-factory locks,
// and every class factory is the platform's own (MakeClassFactory).
extern "C" LINKWEAVE_EXPORT HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

extern "C" LINKWEAVE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  // The out-pointer is cleared before the lookup, so every failure return leaves it null.
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  const ClassEntry* entry = FindClass(clsid);
  if (!entry) return CLASS_E_CLASSNOTAVAILABLE;
  // A new factory is made on each call, around the row's creation function.
  ComPtr<IClassFactory> factory = MakeClassFactory(entry->create);
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(riid, ppv);
}

// The six classes, then the type library (resource 1) that their keys name.
static std::vector<std::wstring> AllScripts() {
  std::vector<std::wstring> scripts;
  for (const ClassEntry& entry : Classes()) scripts.push_back(ScriptFor(entry));
  // Added after the class scripts, so the type library the class keys name is registered in the
  // same run.
  scripts.push_back(TypeLibScript(LIBID_LINKWEAVELib, L"LINKWEAVELib"));
  return scripts;
}

// Registration and unregistration share one script list and one replacement map, so unregistration
// removes exactly the keys that registration writes.
extern "C" LINKWEAVE_EXPORT HRESULT DllRegisterServer() { return RegisterScripts(AllScripts(), Replacements()); }

extern "C" LINKWEAVE_EXPORT HRESULT DllUnregisterServer() { return UnregisterScripts(AllScripts(), Replacements()); }
