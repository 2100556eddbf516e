/*
 * The creator's factory methods each make a new object, load it with the caller's arguments and
 * return it through the requested interface. Each clears the out-pointer before any creation step,
 * so every later failure leaves it null. The two dependency methods report loading failure
 * differently: NewDependency returns the generator's own Initialise result, while NewDependency1
 * turns any exception from creation or loading into E_FAIL. A header object is returned whatever
 * its text held.
 */
#include "Linkweave/LinkweaveCreator.h"

#include "Linkweave/Dependency/DependencyGen1.h"
#include "Linkweave/Legacy/DependencyGen.h"
#include "Linkweave/PdmDocHeader.h"

HRESULT CLinkweaveCreator::NewDependency(BSTR bstrFileName, VARIANT_BOOL bCheckin, VARIANT_BOOL bManualIdDoc,
                                         VARIANT_BOOL bManualVerDoc, VARIANT_BOOL bManualIdDset,
                                         VARIANT_BOOL bManualVerDset, VARIANT_BOOL bManualIdItem,
                                         VARIANT_BOOL bManualVerItem, BSTR bstrUserName,
                                         BSTR bstrOriginatingApplication, IDependencyGen** ppDependencyGen) {
  // A null out-pointer gives E_FAIL here, not E_POINTER; callers of the dependency methods see
  // only E_FAIL for it.
  if (!ppDependencyGen) return E_FAIL;
  *ppDependencyGen = nullptr;
  ComPtr<CDependencyGen> generator;
  // Construction may throw. The exception is turned into E_FAIL here so none crosses the COM
  // boundary.
  try {
    generator = CreateInstance<CDependencyGen>();
  } catch (...) {
    return E_FAIL;
  }
  if (!generator) return E_FAIL;
  // A generator whose request could not be started is not handed out.
  HRESULT hr = generator->Initialise(bstrFileName, bCheckin, bManualIdDoc, bManualVerDoc, bManualIdDset,
                                     bManualVerDset, bManualIdItem, bManualVerItem, bstrUserName,
                                     bstrOriginatingApplication);
  if (FAILED(hr)) return hr;
  // Per COM rules, a successful QueryInterface adds the reference the caller receives through the
  // out-pointer.
  return generator->QueryInterface(ppDependencyGen);
}

HRESULT CLinkweaveCreator::NewDependency1(BSTR bstrFileName, VARIANT_BOOL bCheckin, VARIANT_BOOL bManualIdDoc,
                                          VARIANT_BOOL bManualVerDoc, VARIANT_BOOL bManualIdDset,
                                          VARIANT_BOOL bManualVerDset, VARIANT_BOOL bManualIdItem,
                                          VARIANT_BOOL bManualVerItem, BSTR bstrUserName,
                                          BSTR bstrOriginatingApplication, IDependencyGen1** ppDependencyGen1) {
  // As in NewDependency, a null out-pointer is answered with E_FAIL. The module test checks this
  // with all arguments null.
  if (!ppDependencyGen1) return E_FAIL;
  *ppDependencyGen1 = nullptr;
  ComPtr<CDependencyGen1> generator;
  try {
    generator = CreateInstance<CDependencyGen1>();
    if (!generator) return E_FAIL;
    // Copying the texts may fail for want of memory: no exception leaves the call.
    generator->Initialise(bstrFileName, bCheckin, bManualIdDoc, bManualVerDoc, bManualIdDset, bManualVerDset,
                          bManualIdItem, bManualVerItem, bstrUserName, bstrOriginatingApplication);
  } catch (...) {
    return E_FAIL;
  }
  // Reached only when creation and loading both finished without an exception.
  return generator->QueryInterface(ppDependencyGen1);
}

HRESULT CLinkweaveCreator::NewPdmDocHeader(BSTR pdmDocHeader, IPdmDocHeader** ppPdmDocHeader) {
  // Unlike the dependency methods, a null out-pointer gives E_POINTER here.
  if (!ppPdmDocHeader) return E_POINTER;
  *ppPdmDocHeader = nullptr;
  ComPtr<CPdmDocHeader> header = CreateInstance<CPdmDocHeader>();
  // An object that could not be made is reported as out of memory.
  if (!header) return E_OUTOFMEMORY;
  // A null or empty text leaves the empty record: the tests read the header back as an empty
  // EDITABLE element and nothing else.
  header->SetPdmDocHeader(pdmDocHeader);
  return header->QueryInterface(ppPdmDocHeader);
}
