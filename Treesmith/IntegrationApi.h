// IntegrationApi: the suite's own IIntegrationApi class, an empty one. Every method answers
// E_NOTIMPL and writes nothing; the CAD integrations bring their own implementations.
#pragma once

#include "Interfaces/Treesmith.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"

namespace treesmith {

// Made by the module's class factory under CLSID_IntegrationApi. The base templates supply
// IDispatch and error info, so scripting clients can reach the object even though no method does
// any work.
class CIntegrationApi : public ComObject<DispatchImpl<IIntegrationApi>, SupportErrorInfoImpl<IIntegrationApi>> {
 public:
  // The VARIANT_BOOL* flag keeps whatever the caller put there. The generator's tests count an
  // unwritten flag as a success, so only the E_NOTIMPL result marks this call as failed.
  HRESULT Init(VARIANT_BOOL*) override { return E_NOTIMPL; }
  // The generator's tests show that E_NOTIMPL from Close fails the run, the same as any other
  // failing Close.
  HRESULT Close(VARIANT_BOOL, VARIANT_BOOL*) override { return E_NOTIMPL; }
  // The BSTR* result is never written, so the caller gets no string to free.
  HRESULT CreatePart(BSTR, BSTR, BSTR*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT CreateAssembly(BSTR, BSTR, BSTR*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT AddComponent(BSTR, BSTR, BSTR, BSTR, VARIANT_BOOL, double, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT GetHeaderInformation(BSTR, BSTR*, VARIANT*, VARIANT*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT SetHeaderInformation(BSTR, BSTR, VARIANT, VARIANT, VARIANT_BOOL, VARIANT_BOOL*) override {
    return E_NOTIMPL;
  }
  HRESULT GetChildrenList(BSTR, BSTR, VARIANT*, VARIANT*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT GetWorkingDirectory(BSTR*) override { return E_NOTIMPL; }
  // doOpen's failing HRESULT is the only one the generator ignores, so the run still goes on to
  // SaveToITarvoPDM.
  HRESULT doOpen(VARIANT, VARIANT, VARIANT, VARIANT, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL*) override {
    return E_NOTIMPL;
  }
  HRESULT SetTopDownItemInfo(BSTR, BSTR, BSTR, BSTR, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT SaveToITarvoPDM(BSTR, VARIANT_BOOL, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT doRegenerateVariants(VARIANT, VARIANT, VARIANT_BOOL*) override { return E_NOTIMPL; }
};

}  // namespace treesmith
