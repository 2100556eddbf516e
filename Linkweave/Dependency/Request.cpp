// Not yet written.
#include "Linkweave/Dependency/DependencyGen1.h"

void CPdmObject::Write(Xml::Document&, const Xml::Node&) const {}
void CAssemblyFile::Write(Xml::Document&, const Xml::Node&) const {}
void CFileLink::Write(Xml::Document&, const Xml::Node&, const FilesOrderMap&, const AssemblyFileMap&) const {}

HRESULT CDependencyGen1::get_XML(BSTR*) { return E_NOTIMPL; }
