// The add-in library as an in-process server: its classes' factories, registration (with the
// Office add-in keys of the designers) and unloading.
#include "Lanternplug/Designers/Registration.h"
#include "Platform/Com/Module.h"
#include "Platform/Win/Env.h"

#define LANTERNPLUG_EXPORT __attribute__((visibility("default")))

namespace {
std::wstring ThisModule() { return GetModuleFilePathOf(reinterpret_cast<const void*>(&ThisModule)); }
}  // namespace

extern "C" LANTERNPLUG_EXPORT HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

extern "C" LANTERNPLUG_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ClassCreator create = designers::CreatorOf(clsid);
  if (!create) return CLASS_E_CLASSNOTAVAILABLE;
  ComPtr<IClassFactory> factory = MakeClassFactory(create);
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(riid, ppv);
}

extern "C" LANTERNPLUG_EXPORT HRESULT DllRegisterServer() { return designers::RegisterLibrary(ThisModule(), true); }

extern "C" LANTERNPLUG_EXPORT HRESULT DllUnregisterServer() { return designers::RegisterLibrary(ThisModule(), false); }
