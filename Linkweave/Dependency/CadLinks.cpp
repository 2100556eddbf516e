// Not yet written.
#include "Linkweave/Dependency/DependencyGen1.h"


HRESULT CDependencyGen1::AddCadLink(BSTR, BSTR, long, double, long, BSTR, BSTR, BSTR, BSTR) { return E_NOTIMPL; }
HRESULT CDependencyGen1::DelCadLink(BSTR, BSTR, long, double, long, BSTR, BSTR, BSTR, BSTR) { return E_NOTIMPL; }
