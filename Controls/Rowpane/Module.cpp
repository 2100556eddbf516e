// The entry points of the Rowpane library.
#include "Controls/Common/ControlServer.h"
#include "Controls/Rowpane/PdmList.h"

namespace {
const std::vector<controls::ControlClass>& Classes() {
  static const std::vector<controls::ControlClass> classes = {
      {kProgIdPdmList, L"PdmList Class", CLSID_PdmList, 101, false},
  };
  return classes;
}
std::wstring ThisModule() { return GetModuleFilePathOf(reinterpret_cast<const void*>(&Classes)); }
}  // namespace

#define ROWPANE_EXPORT extern "C" __attribute__((visibility("default")))

ROWPANE_EXPORT HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

ROWPANE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (clsid == CLSID_PdmList) return controls::GetControlClassObject<CPdmList>(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

ROWPANE_EXPORT HRESULT DllRegisterServer() {
  return controls::RunControlServerScript(Classes(), LIBID_ROWPANELib, ThisModule(), true);
}

ROWPANE_EXPORT HRESULT DllUnregisterServer() {
  return controls::RunControlServerScript(Classes(), LIBID_ROWPANELib, ThisModule(), false);
}
