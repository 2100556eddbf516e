#include "Linkweave/LinkweaveCreator.h"

#include "Linkweave/Dependency/DependencyGen1.h"
#include "Linkweave/PdmDocHeader.h"

namespace {

const wchar_t kNoGenerator[] = L"The dependency generator is not available in this version of the library.";

}  // namespace

HRESULT CLinkweaveCreator::NewDependency(BSTR, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL,
                                         VARIANT_BOOL, VARIANT_BOOL, BSTR, BSTR, IDependencyGen** ppDependencyGen) {
  if (!ppDependencyGen) return E_FAIL;
  *ppDependencyGen = nullptr;
  return FailWithError(E_NOTIMPL, kNoGenerator, kProgIdLinkweaveCreator, IID_ILinkweaveCreator);
}

HRESULT CLinkweaveCreator::NewDependency1(BSTR bstrFileName, VARIANT_BOOL bCheckin, VARIANT_BOOL bManualIdDoc,
                                          VARIANT_BOOL bManualVerDoc, VARIANT_BOOL bManualIdDset,
                                          VARIANT_BOOL bManualVerDset, VARIANT_BOOL bManualIdItem,
                                          VARIANT_BOOL bManualVerItem, BSTR bstrUserName,
                                          BSTR bstrOriginatingApplication, IDependencyGen1** ppDependencyGen1) {
  if (!ppDependencyGen1) return E_FAIL;
  *ppDependencyGen1 = nullptr;
  ComPtr<CDependencyGen1> generator;
  try {
    generator = CreateInstance<CDependencyGen1>();
  } catch (...) {
    return E_FAIL;
  }
  if (!generator) return E_FAIL;
  generator->Initialise(bstrFileName, bCheckin, bManualIdDoc, bManualVerDoc, bManualIdDset, bManualVerDset,
                        bManualIdItem, bManualVerItem, bstrUserName, bstrOriginatingApplication);
  return generator->QueryInterface(ppDependencyGen1);
}

HRESULT CLinkweaveCreator::NewPdmDocHeader(BSTR pdmDocHeader, IPdmDocHeader** ppPdmDocHeader) {
  if (!ppPdmDocHeader) return E_POINTER;
  *ppPdmDocHeader = nullptr;
  ComPtr<CPdmDocHeader> header = CreateInstance<CPdmDocHeader>();
  if (!header) return E_OUTOFMEMORY;
  header->SetPdmDocHeader(pdmDocHeader);
  return header->QueryInterface(ppPdmDocHeader);
}
