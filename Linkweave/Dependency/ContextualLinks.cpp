// Not yet written.
#include "Linkweave/Dependency/DependencyGen1.h"

void CContextualLink::Write(Xml::Document&, const Xml::Node&) const {}

HRESULT CDependencyGen1::AddLinkContextual(BSTR, BSTR, BSTR, long, BSTR, BSTR, VARIANT) { return E_NOTIMPL; }
HRESULT CDependencyGen1::AddLinkExternalReference(BSTR, BSTR, BSTR, long, BSTR, BSTR, VARIANT) { return E_NOTIMPL; }
