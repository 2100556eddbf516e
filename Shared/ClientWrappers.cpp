/*
 * Implements the late-bound wrappers. Each member passes the outside member's name and its packed
 * arguments to CallMethod, GetProperty, GetPropertyIndexed or PutProperty of
 * CComDispatchDriverCached. When that call succeeds, the result VARIANT goes through an Accept*
 * conversion; otherwise the member gives a default (0, null, an empty value or VARIANT_FALSE).
 * IVixApplication also builds workspace XML texts from escaped values, hands them to the workspace
 * manager and then brings the application window forward. A few members use the non-raising forms
 * and report m_hrLastInvoke.
 */
#include "Shared/ClientWrappers.h"

#include <string>

#include "Platform/Com/Apartment.h"
#include "Platform/Xml/XmlWriter.h"

using Driver = CComDispatchDriverCached;

namespace {

// A value inside an XML attribute or element text; a character XML cannot carry is refused.
std::wstring EscapeXml(const std::wstring& s) {
  std::wstring out;
  // A value XML cannot carry raises _com_error E_INVALIDARG, so a builder stops before handing
  // over broken markup. EscapeValue escapes both quote kinds, so its result fits the single-quoted
  // attributes of one builder and the double-quoted ones of the other.
  if (!Xml::EscapeValue(s, &out)) _com_issue_error(E_INVALIDARG);
  return out;
}

}  // namespace

// ---- IVixTaskList -------------------------------------------------------------------------------

void IVixTaskList::Load() { CallMethod(L"Load", {}, nullptr); }
void IVixTaskList::Refresh() { CallMethod(L"Refresh", {}, nullptr); }
// Passed as an argument to a method call, unlike IQueryManager::Visible, which puts a property.
void IVixTaskList::Visible(SHORT visible) { CallMethod(L"Visible", Args(visible), nullptr); }
HWND IVixTaskList::HWnd() {
  _variant_t r;
  // The long answer becomes the window handle; a missing property or an answer of another type
  // gives 0.
  return GetProperty(L"HWnd", &r) ? AcceptLong(r) : 0;
}
void IVixTaskList::CloseMe() { CallMethod(L"CloseMe", {}, nullptr); }

// ---- IQueryManager ------------------------------------------------------------------------------

VARIANT_BOOL IQueryManager::Init(const _bstr_t& a1, const _bstr_t& a2, const _bstr_t& a3, const _bstr_t& a4,
                                 const _bstr_t& a5, const _bstr_t& a6, const _bstr_t& a7) {
  _variant_t r;
  // The seven texts go over in order; the answer counts only when it converts as a flag.
  return CallMethod(L"Init", Args(a1, a2, a3, a4, a5, a6, a7), &r) ? AcceptFlag(r) : VARIANT_FALSE;
}
void IQueryManager::Title(const _bstr_t& title) { PutProperty(L"Title", DispArg(title)); }
void IQueryManager::SingleAction(SHORT flag) { PutProperty(L"SingleAction", DispArg(flag)); }
void IQueryManager::AddinApplication(IDispatch* callback) { PutProperty(L"AddinApplication", DispArg(callback)); }
void IQueryManager::AllowMultiSelection(SHORT flag) { PutProperty(L"AllowMultiSelection", DispArg(flag)); }
ComPtr<IDispatch> IQueryManager::CriteriaConstructor() {
  _variant_t r;
  return GetProperty(L"CriteriaConstructor", &r) ? AcceptObject(r) : nullptr;
}
void IQueryManager::Show(const _bstr_t& text) { CallMethod(L"Show", Args(text), nullptr); }
ComPtr<IDispatch> IQueryManager::QueryResults() {
  _variant_t r;
  return GetProperty(L"QueryResults", &r) ? AcceptObject(r) : nullptr;
}
void IQueryManager::Visible(SHORT visible) { PutProperty(L"Visible", DispArg(visible)); }
void IQueryManager::SetFocus() {
  // A result slot is supplied, but its value is discarded.
  _variant_t dropped;
  CallMethod(L"SetFocus", {}, &dropped);
}
HWND IQueryManager::HWnd() {
  _variant_t r;
  return GetProperty(L"HWnd", &r) ? AcceptLong(r) : 0;
}
VARIANT_BOOL IQueryManager::Unload() {
  _variant_t r;
  return CallMethod(L"Unload", {}, &r) ? AcceptFlag(r) : VARIANT_FALSE;
}

// ---- Query results and menus --------------------------------------------------------------------

_bstr_t IQueryResults::SelectedValueByKey(const _bstr_t& key) {
  _variant_t r;
  // The key is sent as the property index, not as a method argument.
  return GetPropertyIndexed(L"SelectedValueByKey", Args(key), &r) ? AcceptText(r) : _bstr_t();
}
ComPtr<IDispatch> IQueryResults::MenuCommands() {
  _variant_t r;
  return GetProperty(L"MenuCommands", &r) ? AcceptObject(r) : nullptr;
}

ComPtr<IDispatch> IMenuCommands::Items() {
  _variant_t r;
  return GetProperty(L"Items", &r) ? AcceptObject(r) : nullptr;
}
ComPtr<IDispatch> IMenuCommands::ExternalCommands() {
  _variant_t r;
  return GetProperty(L"ExternalCommands", &r) ? AcceptObject(r) : nullptr;
}

SHORT IListElements::Count() {
  _variant_t r;
  return GetProperty(L"Count", &r) ? AcceptShort(r) : 0;
}
ComPtr<IDispatch> IListElements::Item(const VARIANT& key) {
  _variant_t r;
  return GetPropertyIndexed(L"Item", Args(key), &r) ? AcceptObject(r) : nullptr;
}
ComPtr<IUnknown> IListElements::NewEnum() {
  _variant_t r;
  return GetProperty(L"NewEnum", &r) ? AcceptUnknown(r) : nullptr;
}

void IListElement::Visible(SHORT visible) { PutProperty(L"Visible", DispArg(visible)); }
_bstr_t IListElement::Key() {
  _variant_t r;
  return GetProperty(L"Key", &r) ? AcceptText(r) : _bstr_t();
}
ComPtr<IUnknown> IListElement::NewEnum() {
  _variant_t r;
  return GetProperty(L"NewEnum", &r) ? AcceptUnknown(r) : nullptr;
}

VARIANT_BOOL IExternalCommands::Add(const _bstr_t& commandId, const _bstr_t& caption, const _bstr_t& verb,
                                    SHORT v1, SHORT v2, const _bstr_t& extra) {
  _variant_t r;
  return CallMethod(L"Add", Args(commandId, caption, verb, v1, v2, extra), &r) ? AcceptFlag(r) : VARIANT_FALSE;
}

void ICriteriaConstructor::ActiveVersion(SHORT flag) { PutProperty(L"ActiveVersion", DispArg(flag)); }
ComPtr<IDispatch> ICriteriaConstructor::EditedStatment() {
  _variant_t r;
  return GetProperty(L"EditedStatment", &r) ? AcceptObject(r) : nullptr;
}
ComPtr<IDispatch> ICriteriaConstructor::SearchObjects() {
  _variant_t r;
  return GetProperty(L"SearchObjects", &r) ? AcceptObject(r) : nullptr;
}

void IEditedStatment::SelectSearchObject(const _bstr_t& text, const VARIANT& value) {
  CallMethod(L"SelectSearchObject", Args(text, value), nullptr);
}

// ---- Dialogs ------------------------------------------------------------------------------------

VARIANT_BOOL IVixManualCheckOutDlg::ShowManualCheckOut(const _bstr_t& objectName, const VARIANT& keyNames,
                                                       const VARIANT& keyValues, const _bstr_t& replyData, SHORT v1,
                                                       SHORT v2, const _bstr_t& s1, const _bstr_t& s2) {
  _variant_t r;
  return CallMethod(L"ShowManualCheckOut", Args(objectName, keyNames, keyValues, replyData, v1, v2, s1, s2), &r)
             ? AcceptFlag(r)
             : VARIANT_FALSE;
}

void IVixListForm::Init(const _bstr_t& a1, const _bstr_t& a2) { CallMethod(L"Init", Args(a1, a2), nullptr); }
void IVixListForm::Caption(const _bstr_t& caption) { PutProperty(L"Caption", DispArg(caption)); }
VARIANT_BOOL IVixListForm::Show(const _bstr_t& a1, const _bstr_t& a2, const _bstr_t& a3) {
  _variant_t r;
  return CallMethod(L"Show", Args(a1, a2, a3), &r) ? AcceptFlag(r) : VARIANT_FALSE;
}
_variant_t IVixListForm::ArrSelected() {
  _variant_t r;
  // Only an array accepted by AcceptTable with VT_VARIANT elements comes back; anything else gives
  // an empty variant.
  return GetProperty(L"ArrSelected", &r) ? AcceptTable(r, {VT_VARIANT}, false) : _variant_t();
}

// ---- IVixApplication ----------------------------------------------------------------------------

HWND IVixApplication::HWnd() {
  _variant_t r;
  return GetProperty(L"HWnd", &r) ? AcceptLong(r) : 0;
}
ComPtr<IDispatch> IVixApplication::WorkspacesMgr() {
  _variant_t r;
  return GetProperty(L"WorkspacesMgr", &r) ? AcceptObject(r) : nullptr;
}
LONG IVixApplication::ShowTaskList() {
  _variant_t dropped;
  // The answer is discarded; only whether the member was found decides between 0 and 1.
  return CallMethod(L"ShowTaskList", {}, &dropped, /*showError=*/false) ? 0 : 1;
}

std::wstring IVixApplication::AttachedItemsWorkspaceText(const std::wstring& eoId, const std::wstring& routeId,
                                                         const std::wstring& stepId) {
  // The step id is escaped once and used twice, as the TASK_NAME text and as the STEP_ID
  // attribute. For example, "A&B" appears as "A&amp;B" in both places.
  const std::wstring step = EscapeXml(stepId);
  return L"<VIX_WORKSPACE_INFO><TYPE>ATTACHED_ITEMS</TYPE><FILENAME/><ATTACHED_TO><TASK_NAME>" + step +
         L"</TASK_NAME><OBJECT_TYPE Value ='ITEM'><KEYS><EO.EO_ID Value ='" + EscapeXml(eoId) +
         L"'/><ROUTE_ID Value ='" + EscapeXml(routeId) + L"'/><STEP_ID Value ='" + step +
         L"'/></KEYS></OBJECT_TYPE></ATTACHED_TO></VIX_WORKSPACE_INFO>";
}

std::wstring IVixApplication::StructureWorkspaceText(const std::wstring& key, const std::wstring& revision,
                                                     bool workInProgress, bool item) {
  // item picks the ITEM or DOC prefix for the TYPE, the OBJECT_TYPE and both key field names. For
  // example, item=false with workInProgress=true gives "DOC_STRUCTURE", mode "Work-in-progress",
  // and keys DOC.DOC_KEY and DOC.REVISION.
  const std::wstring type = item ? L"ITEM" : L"DOC";
  const std::wstring keyField = item ? L"ITEM.ITEM_KEY" : L"DOC.DOC_KEY";
  const std::wstring revField = item ? L"ITEM.REVISION" : L"DOC.REVISION";
  return L"<VIX_WORKSPACE_INFO><TYPE>" + type + L"_STRUCTURE</TYPE><WORKSPACE_MODE>" +
         (workInProgress ? L"Work-in-progress" : L"Released") +
         L"</WORKSPACE_MODE><EFFECTIVITY_DATE /><EFFECTIVITY_FROM /><EFFECTIVITY_THRU /><ROOT_OBJECTS>"
         L"<VIX_PDM_OBJECT><SOURCE Value = \"VixQuery\" /><OBJECT_TYPE Value = \"" +
         type + L"\" /><KEYS><" + keyField + L" Value = \"" + EscapeXml(key) + L"\" /><" + revField +
         L" Value = \"" + EscapeXml(revision) +
         L"\" /></KEYS><FIELDS /></VIX_PDM_OBJECT></ROOT_OBJECTS></VIX_WORKSPACE_INFO>";
}

LONG IVixApplication::HandOver(const std::wstring& text) {
  // Stays 1 unless a manager was obtained and AddWorkspace returned. A _com_error from
  // AddWorkspace leaves this method by exception, not with 1.
  LONG result = 1;
  {
    // The workspace manager is let go once it has the text, before the window is asked for.
    ComPtr<IDispatch> manager = WorkspacesMgr();
    if (manager) {
      IVixWorkspaceMgr workspaces(manager);
      workspaces.AddWorkspace(_bstr_t(text));
      result = 0;
    }
  }
  // The client application's window is shown (and so comes forward) once a workspace was added.
  // A handle this process does not know simply fails to show.
  HWND window = HWnd();
  if (result == 0 && window != 0) ShowWindow(window, SW_SHOWNORMAL);
  return result;
}

LONG IVixApplication::ShowAttachedItemsWorkspace(const _bstr_t& eoId, const _bstr_t& routeId,
                                                 const _bstr_t& stepId) {
  // Without an attached object, 1 is returned before any text is built, so no escaping error can
  // be raised in that case.
  if (!GetDispatch()) return 1;
  return HandOver(AttachedItemsWorkspaceText(eoId.str(), routeId.str(), stepId.str()));
}

LONG IVixApplication::ShowStructureWorkspace(const _bstr_t& key, const _bstr_t& revision, bool workInProgress,
                                             bool item) {
  if (!GetDispatch()) return 1;
  return HandOver(StructureWorkspaceText(key.str(), revision.str(), workInProgress, item));
}

void IVixWorkspaceMgr::AddWorkspace(const _bstr_t& workspaceInfo) {
  CallMethod(L"AddWorkspace", Args(workspaceInfo), nullptr);
}

// ---- Attributes ---------------------------------------------------------------------------------

void IClsAttributes::ArrGridData(const VARIANT& table) {
  // Errors that still surface as _com_error are caught below, which gives the header's
  // never-raises promise.
  try {
    // Made non-raising so that the outcome lands in m_hrLastInvoke instead of an exception.
    PutProperty(L"ArrGridData", DispArg(table), /*raise=*/false);
    // Only DISP_E_NOTACOLLECTION is cleared to S_OK; any other failure stays in m_hrLastInvoke for
    // the caller to read.
    if (m_hrLastInvoke == DISP_E_NOTACOLLECTION) m_hrLastInvoke = S_OK;
  } catch (const _com_error&) {
    // The dialog is shown whatever became of the grid data.
  }
}
VARIANT_BOOL IClsAttributes::ShowByObject(const _bstr_t& objectName, LONG mode, const _bstr_t& uiMode,
                                          const VARIANT& v1, const VARIANT& v2, SHORT s1, SHORT s2, SHORT s3,
                                          SHORT s4, SHORT s5, SHORT s6, IDispatch* o1, IDispatch* o2) {
  _variant_t r;
  // The thirteen arguments go over in the order of the parameters.
  return CallMethod(L"ShowByObject", Args(objectName, mode, uiMode, v1, v2, s1, s2, s3, s4, s5, s6, o1, o2), &r)
             ? AcceptFlag(r)
             : VARIANT_FALSE;
}
ComPtr<IDispatch> IClsAttributes::ObjData() {
  _variant_t r;
  return GetProperty(L"ObjData", &r) ? AcceptObject(r) : nullptr;
}
void IClsAttributes::UnloadDialog() { CallMethod(L"UnloadDialog", {}, nullptr); }

_variant_t IClsAttributesData::ObjectValues() {
  _variant_t r;
  return GetProperty(L"ObjectValues", &r) ? AcceptTable(r, {VT_VARIANT}, false) : _variant_t();
}
_variant_t IClsAttributesData::ObjectData() {
  _variant_t r;
  return GetProperty(L"ObjectData", &r) ? AcceptTable(r, {VT_VARIANT}, false) : _variant_t();
}
ComPtr<IDispatch> IClsAttributesData::LastActionResponse() {
  _variant_t r;
  return GetProperty(L"LastActionResponse", &r) ? AcceptObject(r) : nullptr;
}

_bstr_t IClsResponse::StrResult() {
  _variant_t r;
  return GetProperty(L"StrResult", &r) ? AcceptText(r) : _bstr_t();
}

// ---- IClsFile -----------------------------------------------------------------------------------

VARIANT_BOOL IClsFile::AddLinksCriteria(const _bstr_t& a1, const _bstr_t& a2, const _bstr_t& a3) {
  _variant_t r;
  // Silent lookup: a missing member gives VARIANT_FALSE without the driver's box.
  return CallMethod(L"AddLinksCriteria", Args(a1, a2, a3), &r, /*showError=*/false) ? AcceptFlag(r)
                                                                                    : VARIANT_FALSE;
}
VARIANT_BOOL IClsFile::ShowWithoutLogic(const VARIANT& v1, const VARIANT& v2, const _bstr_t& s1, const _bstr_t& s2,
                                        const _bstr_t& s3) {
  _variant_t r;
  return CallMethod(L"ShowWithoutLogic", Args(v1, v2, s1, s2, s3), &r) ? AcceptFlag(r) : VARIANT_FALSE;
}
_variant_t IClsFile::GetSelectedFileKeys() {
  _variant_t r;
  return CallMethod(L"GetSelectedFileKeys", {}, &r) ? AcceptTable(r, {VT_VARIANT}, false) : _variant_t();
}
_variant_t IClsFile::GetSelectedFileValues() {
  _variant_t r;
  // Unlike GetSelectedFileKeys, this accepts an array of either VT_VARIANT or VT_BSTR elements.
  return CallMethod(L"GetSelectedFileValues", {}, &r) ? AcceptTable(r, {VT_VARIANT, VT_BSTR}, false)
                                                       : _variant_t();
}
_bstr_t IClsFile::GetAttributeValue(const _bstr_t& fieldName) {
  _variant_t r;
  return CallMethod(L"GetAttributeValue", Args(fieldName), &r) ? AcceptText(r) : _bstr_t();
}
_bstr_t IClsFile::GetSelectedFileName() {
  _variant_t r;
  return CallMethod(L"GetSelectedFileName", {}, &r) ? AcceptText(r) : _bstr_t();
}

// ---- IClsMapping --------------------------------------------------------------------------------

_variant_t IClsMapping::showMapFileSpecificRules(const _bstr_t& app, const _bstr_t& templateName,
                                                 const _bstr_t& additional, const VARIANT& table,
                                                 VARIANT_BOOL* flag) {
  // Filled in place by the tool through the by-reference fifth argument. It is returned whatever
  // the call's outcome, and stays empty if the tool never wrote it.
  _variant_t edited;
  _variant_t r;
  if (CallMethod(L"showMapFileSpecificRules", Args(app, templateName, additional, table, DispArg::Ref(&edited)),
                 &r)) {
    // The mask strips the VT_BYREF and array bits, so only the base type is tested. A non-bool
    // answer leaves *flag as the caller set it.
    if (flag && (r.vt & VT_TYPEMASK) == VT_BOOL) *flag = AcceptFlag(r);
  }
  return edited;
}

_bstr_t IClsMapping::showAssociateMappingRules(const _bstr_t& app, const VARIANT& table, VARIANT_BOOL* flag) {
  _bstr_t chosen;
  _variant_t r;
  // GetAddress hands the tool the BSTR slot inside chosen, so the string the tool writes is then
  // held by chosen.
  if (CallMethod(L"showAssociateMappingRules", Args(app, table, DispArg::Ref(chosen.GetAddress())), &r)) {
    if (flag && (r.vt & VT_TYPEMASK) == VT_BOOL) *flag = AcceptFlag(r);
  }
  return chosen;
}

VARIANT_BOOL IClsMapping::showDisplayMappingRules(const _bstr_t& app, const _bstr_t& templateName,
                                                  const VARIANT& table) {
  _variant_t r;
  return CallMethod(L"showDisplayMappingRules", Args(app, templateName, table), &r) ? AcceptFlag(r)
                                                                                    : VARIANT_FALSE;
}

VARIANT_BOOL IClsMapping::showClassifyMapping(const _bstr_t& app, const _bstr_t& templateName,
                                              const _bstr_t& category, const _bstr_t& additional,
                                              const VARIANT& table, BSTR* categoryOut, VARIANT* rulesOut) {
  // Both out pointers are required; a null one raises E_POINTER before anything is invoked.
  if (!categoryOut || !rulesOut) _com_issue_error(E_POINTER);
  _variant_t r;
  // The caller's BSTR and VARIANT go by reference last, so the tool writes straight into the
  // caller's storage.
  return CallMethod(L"showClassifyMapping",
                    Args(app, templateName, category, additional, table, DispArg::Ref(categoryOut),
                         DispArg::Ref(rulesOut)),
                    &r)
             ? AcceptFlag(r)
             : VARIANT_FALSE;
}

// ---- Workflow editor and selective check-out -----------------------------------------------------

VARIANT_BOOL IClsWfEditor::Init(const _bstr_t& text, SHORT value) {
  _variant_t r;
  return CallMethod(L"Init", Args(text, value), &r) ? AcceptFlag(r) : VARIANT_FALSE;
}
void IClsWfEditor::IShowWFEditor(const _bstr_t& a1, const _bstr_t& eoId, const _bstr_t& routeId,
                                 const _bstr_t& a4) {
  CallMethod(L"IShowWFEditor", Args(a1, eoId, routeId, a4), nullptr);
}
ComPtr<IDispatch> IClsWfEditor::objEvents() {
  _variant_t r;
  return GetProperty(L"objEvents", &r) ? AcceptObject(r) : nullptr;
}

void ISelectiveCheckOutListDlg::arrObjects(const VARIANT& rows) { PutProperty(L"arrObjects", DispArg(rows)); }
HRESULT ISelectiveCheckOutListDlg::Show(VARIANT_BOOL* flag) {
  VARIANT_BOOL answer = VARIANT_FALSE;
  // Stays S_OK when CallMethod reports the member missing, which gives the header's
  // S_OK-when-missing rule.
  HRESULT hr = S_OK;
  _variant_t r;
  // The error box is shown, but failures do not raise; their status is read from m_hrLastInvoke
  // below.
  if (CallMethod(L"Show", {}, &r, /*showError=*/true, /*raise=*/false)) {
    hr = m_hrLastInvoke;
    // A non-S_OK status leaves answer at VARIANT_FALSE, whatever r holds.
    if (hr == S_OK) answer = AcceptFlag(r);
  }
  // Written on every path, including a failed invocation, whenever the caller passed a pointer.
  if (flag) *flag = answer;
  return hr;
}
_variant_t ISelectiveCheckOutListDlg::selectedRows() {
  _variant_t r;
  return GetProperty(L"selectedRows", &r) ? AcceptTable(r, {VT_VARIANT}, false) : _variant_t();
}

// ---- IConnect -----------------------------------------------------------------------------------

VARIANT_BOOL IConnect::Connect(const _bstr_t& a1, const _bstr_t& a2, const _bstr_t& a3, const _bstr_t& a4,
                               const _bstr_t& a5, const _bstr_t& a6, const _bstr_t& a7, SHORT flag) {
  _variant_t r;
  return CallMethod(L"Connect", Args(a1, a2, a3, a4, a5, a6, a7, flag), &r) ? AcceptFlag(r) : VARIANT_FALSE;
}
VARIANT_BOOL IConnect::Disconnect(const _bstr_t& text, SHORT flag) {
  _variant_t r;
  return CallMethod(L"Disconnect", Args(text, flag), &r) ? AcceptFlag(r) : VARIANT_FALSE;
}
VARIANT_BOOL IConnect::IsConnected(const _bstr_t& applicationId) {
  _variant_t r;
  return GetPropertyIndexed(L"IsConnected", Args(applicationId), &r) ? AcceptFlag(r) : VARIANT_FALSE;
}
HRESULT IConnect::IsConnected(const _bstr_t& applicationId, VARIANT_BOOL* flag) {
  _variant_t r;
  // Non-raising read: the status comes from m_hrLastInvoke whether or not the lookup succeeded.
  if (GetPropertyIndexed(L"IsConnected", Args(applicationId), &r, /*raise=*/false)) {
    if (flag && (r.vt & VT_TYPEMASK) == VT_BOOL) *flag = AcceptFlag(r);
  }
  // Returned even when the member was missing, in which case it is the status the driver left.
  return m_hrLastInvoke;
}
_bstr_t IConnect::ConnectInfo(const _bstr_t& applicationId) {
  _variant_t r;
  return CallMethod(L"ConnectInfo", Args(applicationId), &r) ? AcceptText(r) : _bstr_t();
}
_variant_t IConnect::ConnectionDetails() {
  _variant_t r;
  // This read and ConfigDetails pass true as AcceptTable's third argument; the other table reads
  // in this file pass false.
  return GetProperty(L"ConnectionDetails", &r) ? AcceptTable(r, {VT_BSTR}, true) : _variant_t();
}
_variant_t IConnect::ConfigDetails() {
  _variant_t r;
  return GetProperty(L"ConfigDetails", &r) ? AcceptTable(r, {VT_VARIANT, VT_BSTR}, true) : _variant_t();
}
void IConnect::ShowPreferences(SHORT flag) { PutProperty(L"ShowPreferences", DispArg(flag)); }

void IClsAboutQuorix::ShowAbout(const _bstr_t& text) {
  // As in SetFocus, a result slot is supplied, and its value is dropped.
  _variant_t dropped;
  CallMethod(L"ShowAbout", Args(text), &dropped);
}
