// The tables of every interface of the room, registered by interface id (Registration.h).
#include "Interfaces/Benchview.h"
#include "Interfaces/Controls.h"
#include "Interfaces/Creditpane.h"
#include "Interfaces/Dialogs.h"
#include "Interfaces/Guidepost.h"
#include "Interfaces/Hubrelay.h"
#include "Interfaces/Lanternhost.h"
#include "Interfaces/Lanternplug.h"
#include "Interfaces/Linkweave.h"
#include "Interfaces/LinkweaveTree.h"
#include "Interfaces/VixOfficeLog.h"
#include "Interfaces/Treesmith.h"

// Registers the dispatch tables of the included interface headers with RegisterDispatchInterface
// on the first call only. The one-time work runs inside a lambda that initializes a function-local
// static, so later calls skip it and return the stored result. Adding an interface means including
// its header and appending its table to the list.
bool suite_interfaces::RegisterAll() {
  // A function-local static is initialized once, even when threads race on the first call, so no
  // table is registered twice; the lambda always yields true.
  static const bool done = [] {
    const DispatchTable* tables[] = {
        // Hubrelay.h
        &kAddin2XmlTable, &kHubrelayAppTable, &kCallbackCPTable, &kCallbackCPEventsTable, &kPDM2HubrelayTable,
        // Linkweave.h and LinkweaveTree.h
        &kPdmDocHeaderTable, &kDependencyGenTable, &kDependencyGen1Table, &kLinkweaveCreatorTable,
        &kPdmObjectGenTable, &kPdmTreeTable, &kPdmTreeEventsTable,
        // Dialogs.h
        &kSelectMainItemTable, &kTakeOwnershipListTable, &kSyncReportTable, &kSelectiveCheckOutListTable,
        &kCadHeaderListTable, &kCadHeaderListEventsTable,
        // Controls.h
        &kPdmTabsTable, &kPdmTabsEventsTable, &kPdmListTable, &kPdmPictureTable, &kPdmThumbnailsTable,
        // Lanternhost.h
        &kCMainTable, &kCMainEventsTable,
        // VixOfficeLog.h
        &kCVixOfficeLogTable, &kClsWriteToLogTable,
        // Treesmith.h
        &kGenerateTreeTable, &kIntegrationApiTable,
        // Creditpane.h
        &kCreditpaneTable,
        // Guidepost.h
        &kPdmHelpTable,
        // Benchview.h
        &kPdmWorkspaceTable, &kPdmWorkspaceEventsTable,
        // Lanternplug.h
        &kCPdmDocHeaderTable, &kClsPrefrencesTable,
    };
    // Tables are registered in list order, each passed by reference to the table object itself.
    for (const DispatchTable* table : tables) RegisterDispatchInterface(*table);
    return true;
  }();
  // Every call, first or later, returns true.
  return done;
}
