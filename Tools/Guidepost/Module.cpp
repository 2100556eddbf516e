// The help launcher as an in-process server: "Guidepost.PdmHelp.1" (and the version-independent
// "Guidepost.PdmHelp"), apartment-threaded, with its type library GUIDEPOSTLib 1.0.
#include <map>
#include <string>
#include <vector>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Win/Env.h"
#include "Tools/Guidepost/PdmHelp.h"

// Exports the entry points below; the test checks that DllGetClassObject resolves while the shared
// support code does not.
#define GUIDEPOST_EXPORT __attribute__((visibility("default")))

namespace {

std::wstring Script() {
  // Registers the class under the name "PdmHelp Class" with both the version-independent and the
  // version-1 ProgID, tied to GUIDEPOSTLib.
  return InprocClassScript(CLSID_PdmHelp, L"PdmHelp Class", kProgIdPdmHelp, kProgIdPdmHelp1, &LIBID_GUIDEPOSTLib);
}

std::vector<std::wstring> Scripts() { return {Script(), TypeLibScript(LIBID_GUIDEPOSTLib, L"GUIDEPOSTLib")}; }

std::map<std::wstring, std::wstring> Replacements() {
  // MODULE in the scripts becomes the path of the file holding Script, so registration names this
  // library and not the host process.
  return {{L"MODULE", GetModuleFilePathOf(reinterpret_cast<const void*>(&Script))}};
}

}  // namespace

extern "C" GUIDEPOST_EXPORT HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

extern "C" GUIDEPOST_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Any other class id is refused before a factory is made.
  if (clsid != CLSID_PdmHelp) return CLASS_E_CLASSNOTAVAILABLE;
  ComPtr<IClassFactory> factory = MakeClassFactory([](REFIID iid, void** out) {
    ComPtr<PdmHelp> help = CreateInstance<PdmHelp>();
    if (!help) return E_OUTOFMEMORY;
    return help->QueryInterface(iid, out);
  });
  // A null factory counts as out of memory; otherwise the caller gets the factory's interface, or
  // QueryInterface's error.
  return factory ? factory->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
}

extern "C" GUIDEPOST_EXPORT HRESULT DllRegisterServer() { return RegisterScripts(Scripts(), Replacements()); }

extern "C" GUIDEPOST_EXPORT HRESULT DllUnregisterServer() { return UnregisterScripts(Scripts(), Replacements()); }
