/*
 * Builds request XML on a DOM document, splices a connection block into a request string, drives
 * three late-bound COM components through the dispatch driver, and reads the result code of a
 * server reply. The DOM helpers raise _com_error as soon as creating, appending or fetching a node
 * fails, so a caller gets either a live node or an exception. Each wrapper member maps to one
 * named GetProperty, PutProperty or CallMethod on the bound IDispatch. It passes the raw result
 * through an Accept* conversion and gives the empty value when the driver reports failure.
 * CServerResponseParser parses once in its constructor, and Ok then queries the loaded document.
 */
#include "Controls/Benchview/Wrappers.h"

#include <algorithm>
#include <vector>

#include "Keelbase/DpOleVariant.h"

namespace {
// Passed to the adapter's Init as its fourth argument on every post of the non-63 mode.
constexpr const wchar_t* kFileTransferPath = L"/FileTransfer/file_transfer";
}

// ---- CXmlBuilderUtils -----------------------------------------------------------------------------

Xml::Node CXmlBuilderUtils::AddElement(Xml::Document& doc, Xml::Node& parent, const wchar_t* name) {
  // Creation and appending are checked separately, and the node returned is the one appendChild
  // hands back rather than the detached element.
  Xml::Node element = doc.createElement(name);
  if (!element) _com_issue_error(E_FAIL);
  Xml::Node added = parent.appendChild(element);
  if (!added) _com_issue_error(E_FAIL);
  return added;
}

// A failing HRESULT from put_nodeTypedValue is raised as it is rather than as E_FAIL, and how the
// VARIANT is rendered as text is left to the DOM.
Xml::Node CXmlBuilderUtils::AddElementWithValue(Xml::Document& doc, Xml::Node& parent, const wchar_t* name,
                                                const VARIANT& value) {
  Xml::Node element = AddElement(doc, parent, name);
  HRESULT hr = element.put_nodeTypedValue(value);
  if (FAILED(hr)) _com_issue_error(hr);
  return element;
}

Xml::Node CXmlBuilderUtils::AddAttribute(Xml::Document& doc, Xml::Node& element, const wchar_t* name) {
  Xml::Node attribute = doc.createAttribute(name);
  if (!attribute) _com_issue_error(E_FAIL);
  // The result of setAttributeNode is not checked; instead the attribute is looked up again by
  // name, so the node returned is the one actually on the element, and a missing one raises
  // E_FAIL.
  element.setAttributeNode(attribute);
  Xml::Node set = element.getAttributeNode(name);
  if (!set) _com_issue_error(E_FAIL);
  return set;
}

Xml::Node CXmlBuilderUtils::AddAttributeWithValue(Xml::Document& doc, Xml::Node& element, const wchar_t* name,
                                                  const VARIANT& value) {
  Xml::Node attribute = AddAttribute(doc, element, name);
  HRESULT hr = attribute.put_nodeTypedValue(value);
  if (FAILED(hr)) _com_issue_error(hr);
  return attribute;
}

std::wstring CXmlBuilderUtils::InsertConnectionInfo(const std::wstring& request, const std::wstring& connectionInfo) {
  const std::size_t method = request.find(L"<Method>");
  if (method == std::wstring::npos) _com_issue_error(E_INVALIDARG);
  const std::size_t end = request.find(L"</Request>");
  // 10 is the length of "</Request>", so the closing tag is kept. For
  // "<Request><Method>X</Method></Request>tail", method is 9 and end is 27, giving substr(9, 28),
  // which drops "tail"; anything between the original "<Request>" and "<Method>" is dropped as
  // well. With no closing tag, or one before the method, everything from the method on is kept.
  std::wstring piece =
      end == std::wstring::npos || end < method ? request.substr(method) : request.substr(method, end - method + 10);
  // The caller's block takes the place of whatever preceded "<Method>", so it must not carry a
  // "<Request>" tag of its own.
  return L"<Request>" + connectionInfo + piece;
}

// ---- the adapter wrappers -------------------------------------------------------------------------

_bstr_t IWininetPostAsync63::post(const _bstr_t& server, LONG port, const _bstr_t& path, const _bstr_t& request,
                                  LONG* first, LONG* second, BSTR* text) {
  // Arguments go in natural order, and the three outputs go by reference so the adapter can write
  // first, second and text.
  DispArg args[] = {DispArg(server),       DispArg(port),         DispArg(path),       DispArg(request),
                    DispArg::Ref(first),   DispArg::Ref(second),  DispArg::Ref(text)};
  _variant_t result;
  if (!CallMethod(L"post", args, &result)) return _bstr_t();
  return AcceptText(result);
}

_bstr_t IWininetPostAsync::post(const _bstr_t& server, LONG port, const _bstr_t& path, const _bstr_t& request,
                                LONG* first, LONG* second, BSTR* text) {
  // Init runs before every PostData, and its outcome is not checked, so PostData is attempted
  // regardless.
  CallMethod(L"Init", Args(server, port, path, kFileTransferPath), nullptr);
  // Here second precedes first, the reverse of post's own parameter order and of the 63 mode.
  DispArg args[] = {DispArg(request), DispArg::Ref(second), DispArg::Ref(first), DispArg::Ref(text)};
  _variant_t result;
  if (!CallMethod(L"PostData", args, &result)) return _bstr_t();
  return AcceptText(result);
}

// ---- ICtlTabsControl ------------------------------------------------------------------------------

namespace {
// Packs count strings into a SAFEARRAY VARIANT through CDpOleVariant; the test sees the value
// arrive as VT_ARRAY | VT_BSTR.
_variant_t StringList(const std::wstring* items, int count) {
  _variant_t list;
  CDpOleVariant(&list.GetVARIANT(), items, count);
  return list;
}
}  // namespace

void ICtlTabsControl::clsConfiguration(IDispatch* configuration) {
  PutProperty(L"clsConfiguration", DispArg(configuration));
}
void ICtlTabsControl::ParentType(const _bstr_t& type) { PutProperty(L"ParentType", DispArg(type)); }
_bstr_t ICtlTabsControl::ParentType() {
  _variant_t v;
  if (!GetProperty(L"ParentType", &v)) return _bstr_t();
  return AcceptText(v);
}
void ICtlTabsControl::ParentKeys(const VARIANT& keys) { PutProperty(L"ParentKeys", DispArg(keys)); }
void ICtlTabsControl::ParentKeys(const std::wstring* keys, int count) {
  PutProperty(L"ParentKeys", DispArg(StringList(keys, count)));
}
_variant_t ICtlTabsControl::ParentKeys() {
  _variant_t v;
  if (!GetProperty(L"ParentKeys", &v)) return _variant_t();
  return AcceptTable(v, {VT_BSTR}, false);
}
void ICtlTabsControl::ParentValues(const VARIANT& values) { PutProperty(L"ParentValues", DispArg(values)); }
void ICtlTabsControl::ParentValues(const std::wstring* values, int count) {
  PutProperty(L"ParentValues", DispArg(StringList(values, count)));
}
_variant_t ICtlTabsControl::ParentValues() {
  _variant_t v;
  if (!GetProperty(L"ParentValues", &v)) return _variant_t();
  return AcceptTable(v, {VT_BSTR}, false);
}
void ICtlTabsControl::Refresh() { CallMethod(L"Refresh", {}, nullptr); }
void ICtlTabsControl::cacheFilePrefix(const _bstr_t& prefix) { PutProperty(L"cacheFilePrefix", DispArg(prefix)); }
void ICtlTabsControl::Load(SHORT value) { CallMethod(L"Load", Args(value), nullptr); }
void ICtlTabsControl::CloseMe() { CallMethod(L"CloseMe", {}, nullptr); }
ComPtr<IDispatch> ICtlTabsControl::objEvents() {
  _variant_t v;
  if (!GetProperty(L"objEvents", &v)) return nullptr;
  return AcceptObject(v);
}
ComPtr<IDispatch> ICtlTabsControl::ActiveControl() {
  _variant_t v;
  if (!GetProperty(L"ActiveControl", &v)) return nullptr;
  return AcceptObject(v);
}
_bstr_t ICtlTabsControl::SelectedObject() {
  _variant_t v;
  if (!GetProperty(L"SelectedObject", &v)) return _bstr_t();
  return AcceptText(v);
}
void ICtlTabsControl::SelectPageFromList(SHORT index) { CallMethod(L"SelectPageFromList", Args(index), nullptr); }
_bstr_t ICtlTabsControl::QueryObjectType() {
  _variant_t v;
  if (!GetProperty(L"QueryObjectType", &v)) return _bstr_t();
  return AcceptText(v);
}
SHORT ICtlTabsControl::ListIndex() {
  _variant_t v;
  // A failed read or a failing invoke HRESULT gives 0 instead of raising, so 0 is also what a
  // caller sees on any error.
  if (!GetProperty(L"ListIndex", &v, false) || FAILED(GetLastInvokeResult())) return 0;
  return AcceptShort(v);
}
void ICtlTabsControl::RefreshConnection() { CallMethod(L"RefreshConnection", {}, nullptr); }
_variant_t ICtlTabsControl::SelectedValues() {
  _variant_t v;
  if (!GetProperty(L"SelectedValues", &v)) return _variant_t();
  // Unlike the VT_BSTR of ParentKeys, the element type here is VT_VARIANT, so an array of VARIANTs
  // is kept for the selection but dropped for the parent keys.
  return AcceptTable(v, {VT_VARIANT}, false);
}
_variant_t ICtlTabsControl::SelectedKeys() {
  _variant_t v;
  if (!GetProperty(L"SelectedKeys", &v)) return _variant_t();
  return AcceptTable(v, {VT_VARIANT}, false);
}

// ---- IHubrelayAppDisp -----------------------------------------------------------------------------

HRESULT IHubrelayAppDisp::VIXInvokeAction(const _bstr_t& objectName, const _bstr_t& objectKey,
                                          const _bstr_t& objectRevision, const _bstr_t& originatingApp, LONG action,
                                          IDispatch* callingApp) {
  _variant_t ignored;
  // CallMethod returns false when the hub does not know the name, and only that case is reported
  // as DISP_E_UNKNOWNNAME.
  if (!CallMethod(L"VIXInvokeAction", Args(objectName, objectKey, objectRevision, originatingApp, action, callingApp),
                  &ignored, true, false))
    return DISP_E_UNKNOWNNAME;
  // Otherwise the result is the HRESULT the driver recorded for this invocation, so a failing call
  // is returned and not raised.
  return GetLastInvokeResult();
}

// ---- CServerResponseParser ------------------------------------------------------------------------

CServerResponseParser::CServerResponseParser(const std::wstring& reply) {
  std::wstring text = reply;
  // 9 is the length of "<![CDATA[" and 12 adds "]]>"; a 20-character wrapped reply keeps its 8
  // characters from index 9 on. Only the prefix is tested, and a reply shorter than 12 characters
  // becomes empty.
  if (text.rfind(L"<![CDATA[", 0) == 0) text = text.size() >= 12 ? text.substr(9, text.size() - 12) : std::wstring();
  m_reply = _bstr_t(text.c_str());
  m_doc.loadXML(text);  // a reply that does not parse leaves no result code, which Ok reports
  m_query = m_doc.firstChild();
}

bool CServerResponseParser::Ok() {
  // Because the XPath searches at any depth, a ResultCode under another root element, a missing
  // one, or an unparsed reply all raise E_POINTER.
  Xml::Node code = m_doc.selectSingleNode(L"//MethodResponse/ResultCode");
  if (!code) _com_issue_error(E_POINTER);
  std::wstring text = code.text();
  // The comparison is case-sensitive, so "ok" counts as a failure.
  if (text == L"Warning") text = L"Ok";
  if (text != L"Ok") {
    // The first message (XPath counts from 1).
    Xml::Node id = m_doc.selectSingleNode(L"//MethodResponse/Messages/Message[1]/@ID");
    // m_lastMessage changes only here, so after a success, or a failure with no message ID, it
    // keeps its earlier value.
    if (id) m_lastMessage = _bstr_t(id.text().c_str());
  }
  return text == L"Ok";
}

void PrintBuffer(const wchar_t*, const std::wstring& text, int width) {
  // The width is clamped to 1..80: 0 gives one-character pieces and 120 gives 80-character pieces.
  const std::size_t piece = static_cast<std::size_t>(std::clamp(width, 1, 80));
  std::vector<std::wstring> pieces;
  for (std::size_t at = 0; at < text.size(); at += piece) pieces.push_back(text.substr(at, piece));
  // Nothing reads the trace: the pieces are dropped here.
}
