// The entry points of the Benchview library.
#include "Controls/Benchview/PdmWorkspace.h"
#include "Controls/Common/ControlServer.h"

namespace {
const std::vector<controls::ControlClass>& Classes() {
  static const std::vector<controls::ControlClass> classes = {
      {kProgIdPdmWorkspace, L"PdmWorkspace Class", CLSID_PdmWorkspace, 101, false},
  };
  return classes;
}
std::wstring ThisModule() { return GetModuleFilePathOf(reinterpret_cast<const void*>(&Classes)); }
}  // namespace

#define BENCHVIEW_EXPORT extern "C" __attribute__((visibility("default")))

BENCHVIEW_EXPORT HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

BENCHVIEW_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (clsid == CLSID_PdmWorkspace) return controls::GetControlClassObject<CPdmWorkspace>(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

BENCHVIEW_EXPORT HRESULT DllRegisterServer() {
  return controls::RunControlServerScript(Classes(), LIBID_BENCHVIEWLib, ThisModule(), true);
}

BENCHVIEW_EXPORT HRESULT DllUnregisterServer() {
  return controls::RunControlServerScript(Classes(), LIBID_BENCHVIEWLib, ThisModule(), false);
}
