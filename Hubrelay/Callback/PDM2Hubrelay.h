// The query-result object: the add-in request object makes one for its query window, and the
// window calls PassQueryResults for every action the user takes on a pick. The object opens the
// pick through its owner, or ends the query on "UNLOAD".
#pragma once

#include "Interfaces/Hubrelay.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"

namespace hubrelay {

class CAddin2Xml;

class CPDM2Hubrelay : public ComObject<DispatchImpl<IPDM2Hubrelay>, SupportErrorInfoImpl<IPDM2Hubrelay>> {
 public:
  // Always S_OK: every failure of the handler is swallowed (an unknown action has shown its
  // assertion box by then).
  HRESULT PassQueryResults(BSTR actionIn, BSTR objectTypeIn, BSTR idIn, BSTR revIn, BSTR statusIn) override;

  // The add-in's callback (counted) and the owning request object (not counted; the owner clears
  // it before it goes).
  void SetCallback(ICallbackCP* callback) { callback_ = ComPtr<ICallbackCP>(callback); }
  void SetOwner(CAddin2Xml* owner) { owner_ = owner; }
  CAddin2Xml* GetOwner() const { return owner_; }
  ICallbackCP* GetCallback() const { return callback_.get(); }

 private:
  ComPtr<ICallbackCP> callback_;
  CAddin2Xml* owner_ = nullptr;
};

}  // namespace hubrelay
