// Not yet written.
#include "Linkweave/Dependency/DependencyGen1.h"


HRESULT CDependencyGen1::GetObjectsCollection(VARIANT*, VARIANT*, VARIANT*) { return E_NOTIMPL; }
HRESULT CDependencyGen1::SetObjectAttribute(long, BSTR, BSTR, BSTR, BSTR) { return E_NOTIMPL; }
HRESULT CDependencyGen1::GetOpenFileCollection(VARIANT*, VARIANT*) { return E_NOTIMPL; }
HRESULT CDependencyGen1::SetFileObjectAttribute(BSTR, long, BSTR, BSTR) { return E_NOTIMPL; }
HRESULT CDependencyGen1::GetReportForCheckIn(VARIANT*) { return E_NOTIMPL; }
HRESULT CDependencyGen1::GetEditableFiles(VARIANT_BOOL, VARIANT*) { return E_NOTIMPL; }
