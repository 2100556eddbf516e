/*
 * Turns one query-window action into work on the owning request object. The factory maps the
 * action text to a handler, which opens the pick through the owner while the query window is
 * hidden; a null handler ends the query instead. The owner pointer is not counted, so it is held
 * counted for the call. Every failure is logged, and the call answers S_OK.
 */
#include "Hubrelay/Callback/PDM2Hubrelay.h"

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Callback/VixEventHandler.h"
#include "Hubrelay/Utils/HubUtils.h"

namespace hubrelay {

HRESULT CPDM2Hubrelay::PassQueryResults(BSTR actionIn, BSTR objectTypeIn, BSTR idIn, BSTR revIn, BSTR statusIn) {
  LogMessage("CPDM2Hubrelay::PassQueryResults: Entering");
  try {
    std::unique_ptr<CVixEventHandler> handler = CVixEventHandlerFactory::CreateHandler(BstrToWstring(actionIn));
    // The owner is held for the length of the call: the pick may end the add-in's last reference.
    ComPtr<CAddin2Xml> owner(owner_);
    if (handler) {
      if (owner && !owner->IsOpenBlocked()) {
        std::wstring originatingApp;
        std::wstring fileName;
        owner->GetSelectedFileInfo(&originatingApp, &fileName);
        owner->HideQueryWindow();
        try {
          handler->SetParams(BstrToWstring(objectTypeIn), BstrToWstring(idIn), BstrToWstring(revIn),
                             BstrToWstring(statusIn), originatingApp, fileName, callback_.get(), owner.get());
          handler->Open();
        } catch (...) {
          // The window comes back whether Open returns or throws, and the rethrow then reaches the
          // logging catches below.
          owner->ShowQueryWindow();
          throw;
        }
        owner->ShowQueryWindow();
      }
    } else if (owner) {
      owner->EndQuery();
    }
  } catch (const CVixEventHandlerException& e) {
    LogMessage("CPDM2Hubrelay::PassQueryResults: %s", e.what());
  } catch (const _com_error& e) {
    LogMessage("CPDM2Hubrelay::PassQueryResults: error 0x%08X", static_cast<unsigned>(e.Error()));
  } catch (...) {
    LogMessage("CPDM2Hubrelay::PassQueryResults: unexpected error");
  }
  return S_OK;
}

}  // namespace hubrelay
