// The entry points of the HubrelayAttrs library.
#include "Dialogs/Common/Server.h"
#include "Dialogs/HubrelayAttrs/CadHeaderList.h"

namespace {
// Built once on the first call: the one class this library serves, with its ProgID, description,
// class id and factory.
const std::vector<ServerClass>& Classes() {
  static const std::vector<ServerClass> classes = {
      {kProgIdCadHeaderList, L"CadHeaderList Class", CLSID_CadHeaderList, &GetClassObjectFor<CCadHeaderList>},
  };
  return classes;
}
}  // namespace

DIALOG_LIBRARY_ENTRY_POINTS(Classes, LIBID_HUBRELAYATTRSLib, L"HUBRELAYATTRSLib")
