// The entry points of the Variantdesk library.
#include "Dialogs/Common/Server.h"
#include "Dialogs/Variantdesk/Variantdesk.h"

using namespace variantdesk;

namespace {
// The class table is built once, on first call, as a function-local static; each entry pairs a
// ProgID and display name with its CLSID, a class-object factory and its threading model.
const std::vector<ServerClass>& Classes() {
  static const std::vector<ServerClass> classes = {
      // Both classes are apartment-threaded.
      {kProgIdPdmObjectID, L"PdmObjectID Class", CLSID_PdmObjectID, &GetClassObjectFor<CPdmObjectID>, L"Apartment"},
      {kProgIdVariantsOccurrences, L"VariantsOccurrences Class", CLSID_VariantsOccurrences,
       &GetClassObjectFor<CVariantsOccurrences>, L"Apartment"},
  };
  return classes;
}
}  // namespace

// Hands the class table, the type library id and its name to the shared entry-point macro.
DIALOG_LIBRARY_ENTRY_POINTS(Classes, LIBID_VARIANTDESKLib, L"VARIANTDESKLib")
