// The entry points of the Glimpsa library.
#include "Controls/Common/ControlServer.h"
#include "Controls/Glimpsa/PdmPicture.h"

namespace {
const std::vector<controls::ControlClass>& Classes() {
  static const std::vector<controls::ControlClass> classes = {
      {kProgIdPdmPicture, L"PdmPicture Class", CLSID_PdmPicture, 103, true},
      {kProgIdPdmThumbnails, L"PdmThumbnails Class", CLSID_PdmThumbnails, 101, false},
  };
  return classes;
}
std::wstring ThisModule() { return GetModuleFilePathOf(reinterpret_cast<const void*>(&Classes)); }
}  // namespace

#define GLIMPSA_EXPORT extern "C" __attribute__((visibility("default")))

GLIMPSA_EXPORT HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

GLIMPSA_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (clsid == CLSID_PdmPicture) return controls::GetControlClassObject<CPdmPicture>(riid, ppv);
  if (clsid == CLSID_PdmThumbnails) return controls::GetControlClassObject<CPdmThumbnails>(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

GLIMPSA_EXPORT HRESULT DllRegisterServer() {
  return controls::RunControlServerScript(Classes(), LIBID_GLIMPSALib, ThisModule(), true);
}

GLIMPSA_EXPORT HRESULT DllUnregisterServer() {
  return controls::RunControlServerScript(Classes(), LIBID_GLIMPSALib, ThisModule(), false);
}
