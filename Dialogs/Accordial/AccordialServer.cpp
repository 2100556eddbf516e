// The entry points of the Accordial library.
#include "Dialogs/Accordial/AccordialClasses.h"
#include "Dialogs/Common/Server.h"

namespace {
// Built once on first call and then shared: each entry pairs a ProgID and its description with the
// CLSID and the factory that GetClassObjectFor makes for that class.
const std::vector<ServerClass>& Classes() {
  static const std::vector<ServerClass> classes = {
      {kProgIdTakeOwnershipList, L"TakeOwnershipList Class", CLSID_TakeOwnershipList,
       &GetClassObjectFor<CTakeOwnershipList>},
      {kProgIdSyncReport, L"SyncReport Class", CLSID_SyncReport, &GetClassObjectFor<CSyncReport>},
      {kProgIdSelectiveCheckOutList, L"SelectiveCheckOutList Class", CLSID_SelectiveCheckOutList,
       &GetClassObjectFor<CSelectiveCheckOutList>},
  };
  return classes;
}
}  // namespace

// The entry points are given this table, the type library's id and its name.
DIALOG_LIBRARY_ENTRY_POINTS(Classes, LIBID_ACCORDIALLib, L"ACCORDIALLib")
