// The creator: hands out header objects (and, once they exist here, the generators).
#pragma once

#include "Interfaces/Linkweave.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"

class CLinkweaveCreator
    : public ComObject<DispatchImpl<ILinkweaveCreator>, SupportErrorInfoImpl<ILinkweaveCreator>> {
 public:
  HRESULT NewDependency(BSTR bstrFileName, VARIANT_BOOL bCheckin, VARIANT_BOOL bManualIdDoc, VARIANT_BOOL bManualVerDoc,
                        VARIANT_BOOL bManualIdDset, VARIANT_BOOL bManualVerDset, VARIANT_BOOL bManualIdItem,
                        VARIANT_BOOL bManualVerItem, BSTR bstrUserName, BSTR bstrOriginatingApplication,
                        IDependencyGen** ppDependencyGen) override;
  // A new header object loaded with the text; a text that does not parse gives empty fields.
  HRESULT NewPdmDocHeader(BSTR pdmDocHeader, IPdmDocHeader** ppPdmDocHeader) override;
  HRESULT NewDependency1(BSTR bstrFileName, VARIANT_BOOL bCheckin, VARIANT_BOOL bManualIdDoc,
                         VARIANT_BOOL bManualVerDoc, VARIANT_BOOL bManualIdDset, VARIANT_BOOL bManualVerDset,
                         VARIANT_BOOL bManualIdItem, VARIANT_BOOL bManualVerItem, BSTR bstrUserName,
                         BSTR bstrOriginatingApplication, IDependencyGen1** ppDependencyGen1) override;
};
