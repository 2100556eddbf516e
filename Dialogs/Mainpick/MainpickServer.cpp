// The entry points of the Mainpick library.
#include "Dialogs/Common/Server.h"
#include "Dialogs/Mainpick/SelectMainItem.h"

namespace {
// Built once on the first call: the single class served here, with its ProgID, description, class
// id and factory.
const std::vector<ServerClass>& Classes() {
  static const std::vector<ServerClass> classes = {
      {kProgIdSelectMainItem, L"SelectMainItem Class", CLSID_SelectMainItem, &GetClassObjectFor<CSelectMainItem>},
  };
  return classes;
}
}  // namespace

DIALOG_LIBRARY_ENTRY_POINTS(Classes, LIBID_MAINPICKLib, L"MAINPICKLib")
