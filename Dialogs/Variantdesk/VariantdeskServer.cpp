// The entry points of the Variantdesk library.
#include "Dialogs/Common/Server.h"
#include "Dialogs/Variantdesk/Variantdesk.h"

using namespace variantdesk;

namespace {
const std::vector<ServerClass>& Classes() {
  static const std::vector<ServerClass> classes = {
      {kProgIdPdmObjectID, L"PdmObjectID Class", CLSID_PdmObjectID, &GetClassObjectFor<CPdmObjectID>},
      {kProgIdVariantsOccurrences, L"VariantsOccurrences Class", CLSID_VariantsOccurrences,
       &GetClassObjectFor<CVariantsOccurrences>},
  };
  return classes;
}
}  // namespace

DIALOG_LIBRARY_ENTRY_POINTS(Classes, LIBID_VARIANTDESKLib)
