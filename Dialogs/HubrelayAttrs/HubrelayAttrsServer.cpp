// The entry points of the HubrelayAttrs library.
#include "Dialogs/Common/Server.h"
#include "Dialogs/HubrelayAttrs/CadHeaderList.h"

namespace {
const std::vector<ServerClass>& Classes() {
  static const std::vector<ServerClass> classes = {
      {kProgIdCadHeaderList, L"CadHeaderList Class", CLSID_CadHeaderList},
  };
  return classes;
}

std::wstring ThisModule() { return ModulePathOf(reinterpret_cast<const void*>(&Classes)); }
}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                           void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (clsid == CLSID_CadHeaderList) return GetClassObjectFor<CCadHeaderList>(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return RunServerScript(Classes(), LIBID_HUBRELAYATTRSLib, ThisModule(), true);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return RunServerScript(Classes(), LIBID_HUBRELAYATTRSLib, ThisModule(), false);
}
