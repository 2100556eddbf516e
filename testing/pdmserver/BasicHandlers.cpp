// The few requests of the hub the stateful server answers out of the box. Later work registers
// more with PdmServer::Handle.
#include "testing/pdmserver/CheckOutHandlers.h"
#include "testing/pdmserver/HeaderHandlers.h"
#include "testing/pdmserver/MappingHandlers.h"
#include "testing/pdmserver/ObjectHandlers.h"
#include "testing/pdmserver/OpenHandlers.h"
#include "testing/pdmserver/PartListHandlers.h"
#include "testing/pdmserver/RegisterHandlers.h"
#include "testing/pdmserver/ProcessHandlers.h"
#include "testing/pdmserver/PdmServer.h"
#include "testing/pdmserver/QueryHandlers.h"
#include "testing/pdmserver/TitleBlockHandlers.h"
#include "testing/pdmserver/TopDownHandlers.h"
#include "testing/pdmserver/TransferHandlers.h"

namespace pdmserver {

// Fills a server with the stock answers by calling each handler group's register function once.
// Each group adds its own method names through PdmServer::Handle; for example, the check-out group
// adds seven, from HalvoCheckOut to QueryDesignVariants. Call this before the server has to answer
// any request, because a method name that has no handler registered has nothing to answer it.
void RegisterBasicHandlers(PdmServer& server) {
  transfer_handlers::RegisterTransferHandlers(server);
  header_handlers::RegisterHeaderHandlers(server);
  RegisterQueryHandlers(server);
  register_handlers::RegisterRegisterHandlers(server);
  checkout_handlers::RegisterCheckOutHandlers(server);
  open_handlers::RegisterOpenHandlers(server);
  process_handlers::RegisterProcessHandlers(server);
  object_handlers::RegisterObjectHandlers(server);
  partlist_handlers::RegisterPartListHandlers(server);
  titleblock_handlers::RegisterTitleBlockHandlers(server);
  mapping_handlers::RegisterMappingHandlers(server);
  topdown_handlers::RegisterTopDownHandlers(server);
}

}  // namespace pdmserver
