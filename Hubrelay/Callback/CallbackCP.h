// The callback object: a client add-in creates one ("Hubrelay.callbackCP"), advises its own sink of
// _ICallbackCPEvents on it and hands it to its add-in request object. When the hub wants the add-in
// to open, view or edit files it calls ICallbackCP, and the object fires the matching event to every
// advised sink, in advise order.
#pragma once

#include "Interfaces/Hubrelay.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

namespace hubrelay {

class CcallbackCP : public ComObject<DispatchImpl<ICallbackCP>, ConnectionPointContainerImpl> {
 public:
  CcallbackCP();

  // Each fires its event (Open, OpenDV, OpenDV1, OpenDV2) with copies of the arguments. S_FALSE
  // when no sink is advised (nobody listens), else S_OK; the sinks' results are ignored.
  HRESULT OpenFile(LONG actionIn, VARIANT fileNames, VARIANT pdmDocHeaders) override;
  HRESULT OpenFileDV(LONG actionIn, VARIANT fileNames, VARIANT pdmDocHeaders, VARIANT varLinkedItems,
                     VARIANT varLinkedItemsHeader) override;
  HRESULT OpenFileDV1(LONG actionIn, VARIANT fileNames, VARIANT pdmDocHeaders, VARIANT varLinkedItems,
                      VARIANT varLinkedItemsHeader, VARIANT varFilesParentChildLinks) override;
  HRESULT OpenFileDV2(LONG actionIn, VARIANT fileNames, VARIANT pdmDocHeaders, VARIANT varLinkedItems,
                      VARIANT varLinkedItemsHeader, VARIANT varAdditionalAttributes) override;

 private:
  HRESULT Fire(DISPID id, LONG actionIn, std::initializer_list<const VARIANT*> variants, bool withResult);

  ConnectionPoint* point_ = nullptr;
};

}  // namespace hubrelay
