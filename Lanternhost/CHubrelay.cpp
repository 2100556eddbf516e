/*
 * Client side of the hub connection. EnsureHubObjects makes the login object and the callback
 * object with its event sink; Connect then logs in, keeps the request object, sends the
 * preferences and advises the callback. Every hub call goes through Checked: a failure meaning the
 * hub is gone drops all hub objects and sets lost_, which CMain reads through TakeLost. Hub Open
 * events reach OnOpen through a weak pointer and go on to the owner's CallApp2OpenFile. Register
 * remembers the replies that TransferFiles later uses to release files.
 */
#include "Lanternhost/CHubrelay.h"

#include "Keelbase/DpOleVariant.h"
#include "Lanternhost/CMain.h"
#include "Lanternhost/HostSupport.h"
#include "Lanternplug/Common/Log.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Remote.h"
#include "Platform/OleAuto/Strings.h"

namespace lanternhost {

namespace {

// The status Connect writes when the login succeeds but hands back no request object.
constexpr const wchar_t kNoConnection[] = L"Error. No Connection recieved from Hubrelay.";

// Each hub request is logged with this prefix just before it is made.
void LogCall(const wchar_t* what) { TheLog().CallSub(L"VixOffice:CHubrelay Call: ", what); }

}  // namespace

// Example: 3 gives PDM_SYNC_TYPE_CHECKIN, while 0 or 7 fall to PDM_SYNC_TYPE_UPDATE.
LONG MapSyncType(SHORT nSyncType) {
  switch (nSyncType) {
    case 1: return PDM_SYNC_TYPE_READ_ONLY;
    case 2: return PDM_SYNC_TYPE_UPDATE;
    case 3: return PDM_SYNC_TYPE_CHECKIN;
    case 4: return PDM_SYNC_TYPE_CHECKOUT;
    default: return PDM_SYNC_TYPE_UPDATE;
  }
}

// piRename becomes "1" or "0". openDir and viewDir fill the value cells of the second and third
// records.
_variant_t MakeWorkingPreferences(bool piRename, const std::wstring& openDir, const std::wstring& viewDir) {
  // Cells in record order, three fields each (name, value, scope).
  const std::wstring cells[] = {
      L"LOCAL_RELEASE_SYNC",        L"AUTO_SELECT",          L"USER",
      L"EditDirectory",             openDir,                 L"USER",
      L"ViewDirectory",             viewDir,                 L"USER",
      L"ConcatenateItemIDAllFiles", piRename ? L"1" : L"0",  L"USER",
  };
  VARIANT table;
  VariantInit(&table);
  CDpOleVariant2Dim(&table, cells, 4, 3, VT_VARIANT);
  // Passing false attaches the built array rather than copying it, so only the returned value
  // frees it.
  return _variant_t(table, false);
}

// A new creator is made in-process on each call. A creation failure is reported with error info,
// while NewPdmDocHeader's own result is returned unchanged.
HRESULT NewHeaderObject(BSTR header, IPdmDocHeader** out) {
  ComPtr<ILinkweaveCreator> creator;
  HRESULT hr = CoCreateInstance(CLSID_LinkweaveCreator, nullptr, CLSCTX_INPROC_SERVER, creator.put());
  if (FAILED(hr)) return FailWithError(hr, L"The document header object could not be made", L"VixOffice");
  return creator->NewPdmDocHeader(header, out);
}

// *value is written only when the getter succeeds. SysFreeString accepts the null that a failed
// getter leaves.
HRESULT HeaderProperty(IPdmDocHeader* header, HRESULT (IPdmDocHeader::*get)(BSTR*), std::wstring* value) {
  if (!header) return E_POINTER;
  BSTR text = nullptr;
  HRESULT hr = (header->*get)(&text);
  if (SUCCEEDED(hr)) *value = BstrToWstring(text);
  SysFreeString(text);
  return hr;
}

// Ending through ForgetOwner disconnects the sink, so no event arrives at a destroyed client.
CHubrelay::~CHubrelay() { ForgetOwner(); }

void CHubrelay::ForgetOwner() {
  owner_ = nullptr;
  Disconnect();
}

// The sink is disconnected before the pointers are cleared, so events stop before the callback
// object is released.
void CHubrelay::DropCallback() {
  if (sink_) sink_->Disconnect();
  sink_ = nullptr;
  callback_ = nullptr;
}

void CHubrelay::Disconnect() {
  addin2Xml_ = nullptr;
  hubrelayApp_ = nullptr;
  DropCallback();
}

// Only a peer-gone failure changes state. The thread's error object is cleared first so that
// kHubLost replaces the hub's description. The code text has room for 0x, eight hex digits and the
// terminator.
HRESULT CHubrelay::Checked(HRESULT hr) {
  if (!FAILED(hr) || !IsPeerGone(hr)) return hr;
  ClearError();
  if (CVixOfficeLog& log = TheLog(); log.bLogFile()) {
    wchar_t code[16];
    swprintf(code, 16, L"0x%08X", static_cast<unsigned>(hr));
    log.Err(L"VixOffice:CHubrelay ", L"the hub is gone (", code, L"): its objects are let go");
  }
  Disconnect();
  lost_ = true;
  return FailWithError(hr, kHubLost, L"VixOffice");
}

// Null objects are skipped, and the || stops the checks at the first object whose connection has
// closed. A cut leaves lost_ unset, because the owner raises its own event from the true result.
bool CHubrelay::LetGoOfAHubCutOff() {
  bool cut = false;
  for (IUnknown* object : {static_cast<IUnknown*>(hubrelayApp_.get()), static_cast<IUnknown*>(addin2Xml_.get()),
                           static_cast<IUnknown*>(callback_.get())})
    cut = cut || (object && !CoIsHandlerConnected(object));
  if (!cut) return false;
  TheLog().Err(L"VixOffice:CHubrelay ", L"the connection to the hub has closed: its objects are let go");
  Disconnect();
  return true;
}

// Only the request object is checked. The login and callback objects may be present while this
// still fails.
HRESULT CHubrelay::RequireService() const {
  if (addin2Xml_) return S_OK;
  return FailWithError(kObjectNotSet, L"Object variable or With block variable not set", L"VixOffice");
}

// Each object is made only when missing, so a second Connect reuses what a failed one left. The
// callback is stored only after its sink connects; on a failure both locals are released and the
// next call retries.
HRESULT CHubrelay::EnsureHubObjects() {
  if (!hubrelayApp_) {
    LogCall(L"CreateObject HubrelayApp");
    HRESULT hr = Checked(CoCreateInstance(CLSID_HubrelayApp, nullptr, CLSCTX_SERVER, hubrelayApp_.put()));
    if (FAILED(hr)) return hr;
  }
  if (!callback_) {
    LogCall(L"CreateObject CallbackCP");
    ComPtr<IDispatch> made;
    HRESULT hr = Checked(CoCreateInstance(CLSID_CallbackCP, nullptr, CLSCTX_SERVER, made.put()));
    if (FAILED(hr)) return hr;
    ComPtr<EventSink> sink = CreateInstance<EventSink>(DIID__ICallbackCPEvents, &kCallbackCPEventsTable);
    // weak_from_this is empty unless a shared_ptr owns this object (CMain::Client makes one), and
    // then every event is ignored.
    std::weak_ptr<CHubrelay> self = weak_from_this();
    // Events that arrive after the client is destroyed, or with fewer than three arguments, are
    // answered S_OK and dropped.
    auto open = [self](std::span<VARIANT> args) -> HRESULT {
      std::shared_ptr<CHubrelay> client = self.lock();
      if (!client || args.size() < 3) return S_OK;
      return client->OnOpen(args[0], args[1], args[2]);
    };
    // Dispatch ids 1 and 2 share one handler and pass the same first three arguments.
    sink->On(1, open);  // Open
    sink->On(2, open);  // OpenDV: the linked items are not used
    hr = Checked(sink->Connect(made.get()));
    if (FAILED(hr)) return hr;
    callback_ = std::move(made);
    sink_ = std::move(sink);
  }
  return S_OK;
}

// VariantCopyInd follows by-reference arguments into owned copies. An empty, null or zero-element
// name list is ignored before the action is converted. A non-numeric action returns the
// conversion's failure.
HRESULT CHubrelay::OnOpen(const VARIANT& action, const VARIANT& fileNames, const VARIANT& pdmDocHeaders) {
  _variant_t names;
  _variant_t headers;
  _variant_t actionValue;
  VariantCopyInd(&names, &fileNames);
  VariantCopyInd(&headers, &pdmDocHeaders);
  VariantCopyInd(&actionValue, &action);
  if (names.vt == VT_EMPTY || names.vt == VT_NULL) return S_OK;
  if ((names.vt & VT_ARRAY) && CDpOleVariant(&names).GetNumElements() == 0) return S_OK;
  HRESULT hr = VariantChangeType(&actionValue, &actionValue, 0, VT_I4);
  if (FAILED(hr)) return hr;
  if (!owner_) {
    return FailWithError(E_UNEXPECTED, L"The Office host object that asked for the files is gone", L"VixOffice");
  }
  // The local reference keeps the host object alive even if the open releases the last outside
  // reference.
  ComPtr<CMain> owner(owner_);  // the host stays alive while it opens
  return owner->CallApp2OpenFile(actionValue.lVal, names, headers);
}

// ---- Connection ----

HRESULT CHubrelay::Connect(BSTR vendorId, BSTR callingApp, BSTR version, BSTR serverHost, BSTR password,
                           BSTR bChange, BSTR* connectionTag, BSTR* userName, BSTR* projectId, LONG* userRole,
                           BSTR openDir, BSTR viewDir, VARIANT_BOOL silent, CMain* cmain, BSTR* strReturn,
                           VARIANT_BOOL piRename) {
  // The status is emptied first, so every failure path below leaves an empty text.
  if (!strReturn) return E_POINTER;
  SetText(strReturn, L"");
  HRESULT hr = EnsureHubObjects();
  if (FAILED(hr)) return hr;
  // The change flag is a truth word or a number; anything else is a type error before the login.
  _variant_t change(bChange ? bChange : L"");
  hr = VariantChangeType(&change, &change, 0, VT_BOOL);
  if (FAILED(hr)) return FailWithError(DISP_E_TYPEMISMATCH, L"Type mismatch", L"VixOffice");
  LogCall(L"Login");
  ComPtr<IAddin2Xml> service;
  // A local reference keeps the login object alive even if a reentrant call disconnects during
  // Login.
  ComPtr<IHubrelayApp> app = hubrelayApp_;
  hr = Checked(app->Login(vendorId, callingApp, version, serverHost, password, change.boolVal, silent,
                          connectionTag, userName, projectId, userRole, service.put()));
  // Whatever the login gave replaces the request object held before.
  addin2Xml_ = SUCCEEDED(hr) ? std::move(service) : ComPtr<IAddin2Xml>();
  if (FAILED(hr)) return hr;
  if (!addin2Xml_) {
    SetText(strReturn, kNoConnection);
    return S_OK;
  }
  LogCall(L"SetAddinPreferences");
  hr = Checked(Service()->SetAddinPreferences(openDir, viewDir, VARIANT_FALSE));
  // A success with no request object left means a reentrant call disconnected meanwhile, and
  // RequireService reports it as kObjectNotSet.
  if (SUCCEEDED(hr) && !addin2Xml_) hr = RequireService();
  if (FAILED(hr)) return hr;
  hr = SetWorkingPreferences(piRename, openDir, viewDir);
  if (FAILED(hr)) return hr;
  // The owner is recorded before advising, so a callback arriving during the advise finds it.
  owner_ = cmain;
  if (!addin2Xml_ || !callback_)  // disconnected meanwhile
    return FailWithError(kObjectNotSet, L"Object variable or With block variable not set", L"VixOffice");
  LogCall(L"AdviseAddinCallback");
  // The local copy keeps the callback object alive for the advise even if callback_ is cleared
  // meanwhile.
  ComPtr<IDispatch> callback = callback_;
  hr = Checked(Service()->AdviseAddinCallback(callback.get()));
  if (FAILED(hr)) return hr;
  SetText(strReturn, L"OK");
  return S_OK;
}

// The table is sent and then read back into the same variant. The read's result is returned, and
// neither ok flag is examined.
HRESULT CHubrelay::SetWorkingPreferences(VARIANT_BOOL piRename, BSTR openDir, BSTR viewDir) {
  HRESULT hr = RequireService();
  if (FAILED(hr)) return hr;
  _variant_t table = MakeWorkingPreferences(piRename != VARIANT_FALSE, BstrToWstring(openDir), BstrToWstring(viewDir));
  VARIANT_BOOL ok = VARIANT_FALSE;
  LogCall(L"SetWorkingPreferences");
  hr = Checked(Service()->SetWorkingPreferences(table, &ok));
  if (FAILED(hr)) return hr;
  LogCall(L"GetWorkingPreferences");
  return Checked(Service()->GetWorkingPreferences(&table, &ok));
}

// ---- Request wrappers ----

HRESULT CHubrelay::OpenFiles(CMain* cmain, BSTR* strReturn) {
  // The owner is recorded even when not connected. Failures other than a lost hub show only as the
  // status text, with the error object cleared and S_OK returned.
  owner_ = cmain;
  HRESULT hr = RequireService();
  if (SUCCEEDED(hr)) {
    LogCall(L"Query");
    hr = Checked(Service()->Query(VARIANT_FALSE));
    if (IsPeerGone(hr)) return hr;
  }
  ClearError();
  SetText(strReturn, SUCCEEDED(hr) ? L"OK" : L"Error: OpenFiles");
  return S_OK;
}

HRESULT CHubrelay::Register(BSTR xml, VARIANT_BOOL checkIn, VARIANT_BOOL completeEdit, VARIANT* pdmDocHeaders,
                            BSTR* updateResponse, VARIANT* files, BSTR* strReturn) {
  // All outputs are emptied before the connection check, so a not-connected call still clears
  // them.
  if (pdmDocHeaders) VariantClear(pdmDocHeaders);
  if (updateResponse) {  // emptied as a null text: the hub writes its reply over it
    SysFreeString(*updateResponse);
    *updateResponse = nullptr;
  }
  if (files) VariantClear(files);
  if (!addin2Xml_) {
    SetText(strReturn, L"Error: mobjAddin2Xml is nothing");
    return S_OK;
  }
  LogCall(L"UpdateMetaDataCompleteEdit");
  HRESULT hr =
      Checked(Service()->UpdateMetaDataCompleteEdit(xml, checkIn, completeEdit, updateResponse, files, pdmDocHeaders));
  // A lost hub is returned as the call's failure, never turned into a status.
  if (IsPeerGone(hr)) return hr;  // nobody has shown it
  if (FAILED(hr)) {
    std::wstring description = TakeErrorDescription();
    SetText(strReturn, kShownFailure + description);
    return S_OK;
  }
  // Only an edit-completing registration without check-in is remembered, and only when the hub
  // wrote a reply. At most four are kept: a fifth pushes out the oldest.
  if (completeEdit == VARIANT_TRUE && checkIn == VARIANT_FALSE && updateResponse && *updateResponse) {
    constexpr std::size_t kKept = 4;
    if (unlockingReplies_.size() == kKept) unlockingReplies_.pop_front();
    unlockingReplies_.push_back(BstrToWstring(*updateResponse));
  }
  SetText(strReturn, L"OK");
  return S_OK;
}

HRESULT CHubrelay::CheckOut(CMain* cmain, BSTR* pdmDocHeader, BSTR* strReturn, VARIANT_BOOL* successful) {
  owner_ = cmain;
  // When not connected, neither status nor successful is written. ICheckOut reads the still-null
  // status as meaning no answer came.
  if (FAILED(RequireService())) {
    ClearError();
    return S_OK;
  }
  VARIANT_BOOL ok = VARIANT_FALSE;
  LogCall(L"MarkCheckedOut");
  HRESULT hr = Checked(Service()->MarkCheckedOut(VARIANT_FALSE, pdmDocHeader, &ok));
  if (IsPeerGone(hr)) return hr;
  if (FAILED(hr)) {
    ClearError();
    return S_OK;
  }
  if (successful) *successful = ok;
  SetText(strReturn, L"OK");
  return S_OK;
}

// Any failure, including an unreadable header, is swallowed. Only success writes "OK".
HRESULT CHubrelay::OpenCheckedOut(CMain* cmain, BSTR pdmDocHeader, BSTR* strReturn) {
  owner_ = cmain;
  ComPtr<IPdmDocHeader> header;
  std::wstring docId, revision;
  HRESULT hr = NewHeaderObject(pdmDocHeader, &header);
  if (SUCCEEDED(hr)) hr = HeaderProperty(header.get(), &IPdmDocHeader::get_DocId, &docId);
  if (SUCCEEDED(hr)) hr = HeaderProperty(header.get(), &IPdmDocHeader::get_DocRevision, &revision);
  if (SUCCEEDED(hr)) hr = RequireService();
  if (SUCCEEDED(hr)) {
    LogCall(L"Open");
    hr = Checked(Service()->Open(_bstr_t(L"DOC"), _bstr_t(docId.c_str()), _bstr_t(revision.c_str()),
                                 _bstr_t(L"MSOffice"), QUERY_OPEN));
    if (IsPeerGone(hr)) return hr;
  }
  if (FAILED(hr)) {
    ClearError();
    return S_OK;
  }
  SetText(strReturn, L"OK");
  return S_OK;
}

HRESULT CHubrelay::GetTableFields(CMain* cmain, BSTR tableName, VARIANT* tableFields, BSTR* strReturn) {
  owner_ = cmain;
  // SysStringLen gives 0 for a null BSTR, so a missing name writes no output at all.
  if (SysStringLen(tableName) == 0) return S_OK;
  constexpr LONG kAllAttributeTypes = HPDM_ATTR_1 | HPDM_ATTR_2 | HPDM_ATTR_3 | HPDM_ATTR_4 | HPDM_ATTR_5 |
                                      HPDM_ATTR_6 | HPDM_ATTR_7 | HPDM_ATTR_8 | HPDM_ATTR_9 | HPDM_ATTR_10 |
                                      HPDM_ATTR_11;
  // Pins the combined attribute mask, so any change to a flag's definition stops the build.
  static_assert(kAllAttributeTypes == 14199);
  HRESULT hr = RequireService();
  _variant_t fields;
  if (SUCCEEDED(hr)) {
    LogCall(L"GetTableFields");
    hr = Checked(Service()->GetTableFields(tableName, kAllAttributeTypes, &fields));
    if (IsPeerGone(hr)) return hr;
  }
  if (FAILED(hr)) {
    ClearError();
    SetText(strReturn, L"Error: GetTablesFields");
    return S_OK;
  }
  if (tableFields) {
    VariantClear(tableFields);
    *tableFields = fields.Detach();
  }
  SetText(strReturn, L"OK");
  return S_OK;
}

HRESULT CHubrelay::ReadTitleBlockInfo(CMain* cmain, BSTR fileName, const VARIANT& tableFields, VARIANT* values,
                                      BSTR pdmDocHeader, BSTR* strReturn) {
  owner_ = cmain;
  // Returns silently when not connected, or when there is no field list.
  if (!addin2Xml_) return S_OK;
  _variant_t fields;
  VariantCopyInd(&fields, &tableFields);
  if (fields.vt == VT_EMPTY || fields.vt == VT_NULL) return S_OK;
  // With a header the values are read. Without one, only the file's registration is checked, and
  // the values are left untouched.
  if (SysStringLen(pdmDocHeader) > 0) {
    if (values) VariantClear(values);
    LogCall(L"ReadTitleBlockInfo");
    HRESULT hr = Checked(Service()->ReadTitleBlockInfo(fileName, pdmDocHeader, fields, values));
    if (IsPeerGone(hr)) return hr;
    if (FAILED(hr)) ClearError();
    SetText(strReturn, SUCCEEDED(hr) ? L"OK" : L"Error: ReadTitleBlockInfo");
    return S_OK;
  }
  BSTR current = nullptr;
  LogCall(L"GetCurrentPdmDocHeader");
  HRESULT hr = Checked(Service()->GetCurrentPdmDocHeader(fileName, _bstr_t(L""), &current));
  // The length is taken before the text is freed. A null current header counts as not registered.
  const bool registered = SysStringLen(current) > 0;
  SysFreeString(current);
  if (IsPeerGone(hr)) return hr;
  if (FAILED(hr)) {
    ClearError();
  } else if (!registered) {
    SetText(strReturn, L"Error: The file is not registered in VIX");
  }
  return S_OK;
}

// Without check-in, a reply that Register remembered is removed as it is used. The first transfer
// of it releases the files; a repeat goes through plain TransferFiles.
HRESULT CHubrelay::TransferFiles(BSTR updateResponse, BSTR rootPdmDocHeaders, VARIANT_BOOL checkIn) {
  HRESULT hr = RequireService();
  if (FAILED(hr)) return hr;
  // The files are given up by the request that stores their bytes, never before.
  VARIANT_BOOL unlock = VARIANT_FALSE;
  if (checkIn == VARIANT_FALSE) {
    // A null BSTR becomes an empty view, since SysStringLen of null is 0.
    const std::wstring_view reply(updateResponse ? updateResponse : L"", SysStringLen(updateResponse));
    for (auto it = unlockingReplies_.begin(); it != unlockingReplies_.end(); ++it) {
      if (*it != reply) continue;
      unlockingReplies_.erase(it);
      unlock = VARIANT_TRUE;
      break;
    }
  }
  if (unlock == VARIANT_TRUE) {
    LogCall(L"TransferFilesCompleteEdit");
    return Checked(Service()->TransferFilesCompleteEdit(updateResponse, rootPdmDocHeaders, checkIn, unlock));
  }
  LogCall(L"TransferFiles");
  return Checked(Service()->TransferFiles(updateResponse, rootPdmDocHeaders, checkIn));
}

// result must not be null. It is written only when the hub call succeeds.
HRESULT CHubrelay::SyncPdmDocHeaders(SHORT nSyncType, const VARIANT& fileNames, VARIANT* pdmDocHeaders,
                                     VARIANT_BOOL* result) {
  HRESULT hr = RequireService();
  if (FAILED(hr)) return hr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  LogCall(L"SyncPdmDocHeaders");
  hr = Checked(Service()->SyncPdmDocHeaders(MapSyncType(nSyncType), fileNames, pdmDocHeaders, &ok));
  if (FAILED(hr)) return hr;
  *result = ok;
  return S_OK;
}

HRESULT CHubrelay::DoesObjectExist(BSTR object, BSTR key, BSTR revision, VARIANT_BOOL* result) {
  HRESULT hr = RequireService();
  if (FAILED(hr)) return hr;
  LogCall(L"DoesObjectExist");
  return Checked(Service()->DoesObjectExist(object, key, revision, result));
}

// An unreadable header gives VT_EMPTY, with the error object cleared.
_variant_t CHubrelay::GetStatus(BSTR pdmDocHeader) {
  ComPtr<IPdmDocHeader> header;
  std::wstring status;
  if (FAILED(NewHeaderObject(pdmDocHeader, &header)) ||
      FAILED(HeaderProperty(header.get(), &IPdmDocHeader::get_DocStatus, &status))) {
    ClearError();
    return _variant_t();
  }
  return _variant_t(status);
}

// Outputs are written in order and stop at the first failed read. Earlier outputs stay written and
// later ones are left as passed.
void CHubrelay::GetDocKeyAndRevision(BSTR pdmDocHeader, BSTR* docId, BSTR* revision, BSTR* fileName) {
  ComPtr<IPdmDocHeader> header;
  std::wstring text;
  if (FAILED(NewHeaderObject(pdmDocHeader, &header))) return ClearError();
  if (FAILED(HeaderProperty(header.get(), &IPdmDocHeader::get_DocId, &text))) return ClearError();
  SetText(docId, text);
  if (FAILED(HeaderProperty(header.get(), &IPdmDocHeader::get_DocRevision, &text))) return ClearError();
  SetText(revision, text);
  if (FAILED(HeaderProperty(header.get(), &IPdmDocHeader::get_DatasetName, &text))) return ClearError();
  SetText(fileName, text);
}

// newHeader is freed on every path. The caller's header is replaced only when the hub reports
// success.
HRESULT CHubrelay::ChangeOwner(BSTR fileName, BSTR* pdmDocHeader, BSTR newUser, BSTR* strReturn) {
  if (FAILED(RequireService())) {
    ClearError();
    return S_OK;
  }
  BSTR newHeader = nullptr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  LogCall(L"ChangeOwner");
  HRESULT hr =
      Checked(Service()->ChangeOwner(fileName, pdmDocHeader ? *pdmDocHeader : nullptr, newUser, &newHeader, &ok));
  if (FAILED(hr)) {
    SysFreeString(newHeader);
    if (IsPeerGone(hr)) return hr;
    ClearError();
    return S_OK;
  }
  if (ok != VARIANT_FALSE) {
    SetText(pdmDocHeader, BstrToWstring(newHeader));
    SetText(strReturn, L"OK");
  } else {
    SetText(strReturn, L"Failed");
  }
  SysFreeString(newHeader);
  return S_OK;
}

// Like CheckOut, a not-connected or failed call leaves the status unwritten and returns S_OK.
HRESULT CHubrelay::OpenInWS(BSTR fileName, BSTR pdmDocHeader, BSTR* strReturn) {
  if (FAILED(RequireService())) {
    ClearError();
    return S_OK;
  }
  VARIANT_BOOL ok = VARIANT_FALSE;
  LogCall(L"OpenWorkspace");
  HRESULT hr = Checked(Service()->OpenWorkspace(fileName, pdmDocHeader, &ok));
  if (IsPeerGone(hr)) return hr;
  if (FAILED(hr)) {
    ClearError();
    return S_OK;
  }
  SetText(strReturn, ok != VARIANT_FALSE ? L"OK" : L"Failed");
  return S_OK;
}

HRESULT CHubrelay::CreateLink(BSTR* linkName, VARIANT* linkFields, BSTR* type1, BSTR* key1, BSTR* revision1,
                              VARIANT* fields1, BSTR* type2, BSTR* key2, BSTR* revision2, VARIANT* fields2,
                              VARIANT* outFields, VARIANT_BOOL* successful) {
  HRESULT hr = RequireService();
  if (FAILED(hr)) return hr;
  // Null pointers become null texts or empty variants. The copied values live until the hub call's
  // full expression ends.
  auto text = [](BSTR* p) { return p ? *p : nullptr; };
  auto value = [](VARIANT* p) {
    _variant_t v;
    if (p) VariantCopyInd(&v, p);
    return v;
  };
  LogCall(L"CreateLink");
  return Checked(Service()->CreateLink(text(linkName), value(linkFields), text(type1), text(key1), text(revision1),
                                       value(fields1), text(type2), text(key2), text(revision2), value(fields2),
                                       outFields, successful));
}

HRESULT CHubrelay::GetMappingRules(BSTR applicationName, BSTR templateName, LONG direction, VARIANT* rules,
                                   VARIANT* rulesDV, VARIANT_BOOL* successful) {
  // The outputs are cleared before the connection check, so a not-connected call also returns them
  // empty.
  if (rules) VariantClear(rules);
  if (rulesDV) VariantClear(rulesDV);
  HRESULT hr = RequireService();
  if (FAILED(hr)) return hr;
  LogCall(L"GetMappingRules");
  return Checked(Service()->GetMappingRules(applicationName, templateName, direction, rules, rulesDV, successful));
}

HRESULT CHubrelay::GetMappingValues(BSTR fullName, BSTR pdmDocHeader, const VARIANT& designVariantItems,
                                    BSTR applicationName, BSTR templateName, LONG direction,
                                    const VARIANT& additionalMapping, VARIANT* valuesOut, VARIANT* valuesOutDV,
                                    VARIANT_BOOL* successful) {
  if (valuesOut) VariantClear(valuesOut);
  if (valuesOutDV) VariantClear(valuesOutDV);
  HRESULT hr = RequireService();
  if (FAILED(hr)) return hr;
  LogCall(L"GetMappingValues");
  return Checked(Service()->GetMappingValues(fullName, pdmDocHeader, designVariantItems, applicationName,
                                             templateName, direction, additionalMapping, valuesOut, valuesOutDV,
                                             successful));
}

HRESULT CHubrelay::ShowMapping(BSTR applicationName, BSTR templateName, const VARIANT& additionalFields,
                               const VARIANT& rules, const VARIANT& rulesDV, BSTR* selectedTemplate,
                               VARIANT* rulesOut, VARIANT* rulesDVOut, VARIANT_BOOL* successful) {
  HRESULT hr = RequireService();
  if (FAILED(hr)) return hr;
  // The hub only writes the chosen template: the caller's text is let go first.
  if (selectedTemplate) {
    SysFreeString(*selectedTemplate);
    *selectedTemplate = nullptr;
  }
  LogCall(L"ShowMapping");
  return Checked(Service()->ShowMapping(applicationName, templateName, additionalFields, rules, rulesDV,
                                        selectedTemplate, rulesOut, rulesDVOut, successful));
}

HRESULT CHubrelay::ObjectUpdate(BSTR objectType, const VARIANT& fields, VARIANT_BOOL* successful) {
  HRESULT hr = RequireService();
  if (FAILED(hr)) return hr;
  _variant_t outFields;
  VARIANT_BOOL ok = VARIANT_FALSE;
  LogCall(L"ObjectUpdate");
  // The extra fields the hub hands back are discarded. successful must not be null.
  hr = Checked(Service()->ObjectUpdate(objectType, fields, VARIANT_TRUE, &outFields, &ok));
  if (FAILED(hr)) return hr;
  *successful = ok;
  return S_OK;
}

}  // namespace lanternhost
