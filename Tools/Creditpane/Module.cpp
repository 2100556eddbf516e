// The about box as an in-process server: "Creditpane.ICreditpane", apartment-threaded, with its
// type library.
#include <map>
#include <string>
#include <vector>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Win/Env.h"
#include "Tools/Creditpane/Creditpane.h"

// Exports the entry points below from the shared library.
#define CREDITPANE_EXPORT __attribute__((visibility("default")))

namespace {

std::wstring Script() {
  // The class name and the ProgID are both kProgIdCreditpane; the slot Guidepost fills with its
  // versioned ProgID is empty here, so only one ProgID is registered.
  return InprocClassScript(CLSID_ICreditpane, kProgIdCreditpane, kProgIdCreditpane, {}, &LIBID_Creditpane);
}

// The type library is the project's: "Creditpane" 1.0.
std::vector<std::wstring> Scripts() { return {Script(), TypeLibScript(LIBID_Creditpane, L"Creditpane")}; }

std::map<std::wstring, std::wstring> Replacements() {
  // MODULE in the scripts is replaced by the path of the file holding Script, which is this
  // library rather than the process that loaded it.
  return {{L"MODULE", GetModuleFilePathOf(reinterpret_cast<const void*>(&Script))}};
}

}  // namespace

// Unloading is allowed only while no module lock is held.
extern "C" CREDITPANE_EXPORT HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

extern "C" CREDITPANE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_ICreditpane) return CLASS_E_CLASSNOTAVAILABLE;
  // Each creation request through the factory makes a new object and hands out the interface asked
  // for; a failed allocation reports E_OUTOFMEMORY instead.
  ComPtr<IClassFactory> factory = MakeClassFactory([](REFIID iid, void** out) {
    ComPtr<creditpane::ICreditpane> pane = CreateInstance<creditpane::ICreditpane>();
    if (!pane) return E_OUTOFMEMORY;
    return pane->QueryInterface(iid, out);
  });
  return factory ? factory->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
}

extern "C" CREDITPANE_EXPORT HRESULT DllRegisterServer() { return RegisterScripts(Scripts(), Replacements()); }

extern "C" CREDITPANE_EXPORT HRESULT DllUnregisterServer() { return UnregisterScripts(Scripts(), Replacements()); }
