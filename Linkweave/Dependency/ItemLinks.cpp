// Not yet written.
#include "Linkweave/Dependency/DependencyGen1.h"


HRESULT CDependencyGen1::LinkItem2Doc(BSTR, BSTR, BSTR, BSTR, BSTR, VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CDependencyGen1::LinkItem2Item(BSTR, BSTR, BSTR, BSTR, BSTR, double, long, VARIANT_BOOL) { return E_NOTIMPL; }
