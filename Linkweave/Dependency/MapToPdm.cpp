// Not yet written.
#include "Linkweave/Dependency/DependencyGen1.h"


HRESULT CDependencyGen1::MapToPDM(BSTR, VARIANT, VARIANT) { return E_NOTIMPL; }
