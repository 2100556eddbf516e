// Not yet written.
#include "Linkweave/Dependency/DependencyGen1.h"

CDependencyGen1::CDependencyGen1() { m_trace.Open(); }
CDependencyGen1::~CDependencyGen1() { ClearModel(); }
void CDependencyGen1::Initialise(BSTR, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL,
                                 VARIANT_BOOL, BSTR, BSTR) {}
long CDependencyGen1::ItemActionCode(const std::wstring&, const std::wstring&, long actionCode, VARIANT_BOOL) {
  return actionCode;
}
HRESULT CDependencyGen1::Run(std::wstring_view method, std::initializer_list<std::wstring> arguments,
                             const std::function<HRESULT()>& body) {
  return RunGeneratorMethod(&m_trace, L"IDependencyGen1", method, arguments, body);
}

HRESULT CDependencyGen1::AddFile(BSTR, BSTR, BSTR, BSTR, BSTR, VARIANT, VARIANT, VARIANT_BOOL, BSTR, BSTR) { return E_NOTIMPL; }
HRESULT CDependencyGen1::AddManualIDs(BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR) { return E_NOTIMPL; }
HRESULT CDependencyGen1::LinkDocs(BSTR, BSTR, long, double, long) { return E_NOTIMPL; }
HRESULT CDependencyGen1::LinkDocsWithConfigurations(BSTR, BSTR, long, double, long, BSTR, BSTR) { return E_NOTIMPL; }
HRESULT CDependencyGen1::UpdateQuantity(BSTR, BSTR, double) { return E_NOTIMPL; }
HRESULT CDependencyGen1::UpdateQuantityWithConfigurations(BSTR, BSTR, double, BSTR, BSTR) { return E_NOTIMPL; }
HRESULT CDependencyGen1::UpdateLinkMask(BSTR, BSTR, long) { return E_NOTIMPL; }
HRESULT CDependencyGen1::UpdateLinkMaskWithConfigurations(BSTR, BSTR, long, BSTR, BSTR) { return E_NOTIMPL; }
HRESULT CDependencyGen1::DoesFileExists(BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CDependencyGen1::UpdateFile(BSTR, BSTR, BSTR, BSTR, BSTR, VARIANT, VARIANT, VARIANT_BOOL, BSTR, BSTR) { return E_NOTIMPL; }
