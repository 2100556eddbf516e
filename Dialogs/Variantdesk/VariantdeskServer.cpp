// The entry points of the Variantdesk library.
#include "Dialogs/Common/Server.h"
#include "Dialogs/Variantdesk/Variantdesk.h"

using namespace variantdesk;

namespace {
const std::vector<ServerClass>& Classes() {
  static const std::vector<ServerClass> classes = {
      {kProgIdPdmObjectID, L"PdmObjectID Class", CLSID_PdmObjectID},
      {kProgIdVariantsOccurrences, L"VariantsOccurrences Class", CLSID_VariantsOccurrences},
  };
  return classes;
}
// The library's own file: the address of a symbol of its own (an exported one may resolve to another
// library's symbol of the same name).
std::wstring ThisModule() { return ModulePathOf(reinterpret_cast<const void*>(&Classes)); }
}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                           void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (clsid == CLSID_PdmObjectID) return GetClassObjectFor<CPdmObjectID>(riid, ppv);
  if (clsid == CLSID_VariantsOccurrences) return GetClassObjectFor<CVariantsOccurrences>(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return RunServerScript(Classes(), LIBID_VARIANTDESKLib, ThisModule(),
                         true);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return RunServerScript(Classes(), LIBID_VARIANTDESKLib, ThisModule(),
                         false);
}
