// The entry points of the Pagestrip library.
#include "Controls/Common/ControlServer.h"
#include "Controls/Pagestrip/PdmTabs.h"

namespace {
const std::vector<controls::ControlClass>& Classes() {
  static const std::vector<controls::ControlClass> classes = {
      {kProgIdPdmTabs, L"PdmTabs Class", CLSID_PdmTabs, 101, false},
  };
  return classes;
}
std::wstring ThisModule() { return GetModuleFilePathOf(reinterpret_cast<const void*>(&Classes)); }
}  // namespace

#define PAGESTRIP_EXPORT extern "C" __attribute__((visibility("default")))

PAGESTRIP_EXPORT HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

PAGESTRIP_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (clsid == CLSID_PdmTabs) return controls::GetControlClassObject<CPdmTabs>(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

PAGESTRIP_EXPORT HRESULT DllRegisterServer() {
  return controls::RunControlServerScript(Classes(), LIBID_PAGESTRIPLib, ThisModule(), true);
}

PAGESTRIP_EXPORT HRESULT DllUnregisterServer() {
  return controls::RunControlServerScript(Classes(), LIBID_PAGESTRIPLib, ThisModule(), false);
}
