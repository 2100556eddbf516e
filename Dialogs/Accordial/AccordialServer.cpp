// The entry points of the Accordial library.
#include "Dialogs/Accordial/AccordialClasses.h"
#include "Dialogs/Common/Server.h"

namespace {
const std::vector<ServerClass>& Classes() {
  static const std::vector<ServerClass> classes = {
      {kProgIdTakeOwnershipList, L"TakeOwnershipList Class", CLSID_TakeOwnershipList},
      {kProgIdSyncReport, L"SyncReport Class", CLSID_SyncReport},
      {kProgIdSelectiveCheckOutList, L"SelectiveCheckOutList Class", CLSID_SelectiveCheckOutList},
  };
  return classes;
}

std::wstring ThisModule() { return ModulePathOf(reinterpret_cast<const void*>(&Classes)); }
}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                           void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (clsid == CLSID_TakeOwnershipList) return GetClassObjectFor<CTakeOwnershipList>(riid, ppv);
  if (clsid == CLSID_SyncReport) return GetClassObjectFor<CSyncReport>(riid, ppv);
  if (clsid == CLSID_SelectiveCheckOutList) return GetClassObjectFor<CSelectiveCheckOutList>(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return RunServerScript(Classes(), LIBID_ACCORDIALLib, ThisModule(), true);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return RunServerScript(Classes(), LIBID_ACCORDIALLib, ThisModule(), false);
}
