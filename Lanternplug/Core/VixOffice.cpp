/*
 * CVixOffice is a proxy, one per Office process, for the host program's CMain object. Create binds
 * a proxy to the current process. Attach finds a running host or starts one, then connects a sink
 * for the host's state-change, question and open-file events. Every forwarder and event handler
 * runs under a HostCall. Failed results go through Check or NoteFailure; when they mean the host
 * is gone, HostLost runs once. HostLost sets the proxy aside in lostVixOffice, clears the
 * process's connection, switches open applications to disconnected mode and shows a box. HostCall
 * frees the set-aside proxies only after the outermost call returns.
 */
#include "Lanternplug/Core/VixOffice.h"

#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/ApplRegistration.h"
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Core/PdmDocHeader.h"
#include "Lanternplug/Core/Scoped.h"
#include "Lanternplug/Core/Texts.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Remote.h"
#include "Platform/Com/Rot.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/File.h"

namespace officecore {

namespace {

// This prefix starts every log line written from this file.
constexpr wchar_t kProc[] = L"VixOfficeAddin:CVixOffice: ";

// One call through a proxy of the process, or one of the host's events handled by it. The proxies
// found lost meanwhile stay while any such call runs (nested ones among them: the host's events call
// back); once the outermost has returned they go, and with the last of them the process's hold on
// that host.
class HostCall {
 public:
  // The count is per process and is shared by all its proxies. A host event that arrives during a
  // call nests inside it and raises the count again.
  explicit HostCall(OfficeProcess& process) : process_(process) { ++process_.hostCalls; }
  ~HostCall() {
    // Only the outermost call releases anything, because an inner return may still be running
    // inside a proxy that was set aside.
    if (--process_.hostCalls > 0) return;
    std::vector<std::shared_ptr<CVixOffice>> lost;
    // The list is moved out before the proxies are destroyed, so the process's list is already
    // empty while their destructors run.
    lost.swap(process_.lostVixOffice);
    lost.clear();  // the proxy whose member runs this may go here: nothing of it is used after
  }
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;

 private:
  OfficeProcess& process_;
};

}  // namespace

bool IsHostGone(HRESULT hr) { return IsPeerGone(hr); }

// NoteFailure runs first, so a lost host shows its box before late::Check raises the error.
void CVixOffice::Check(HRESULT hr) {
  NoteFailure(hr);
  late::Check(hr);
}

void CVixOffice::NoteFailure(HRESULT hr) {
  // Only failures meaning the peer is gone count as a lost host. Every other failure is passed on
  // unchanged.
  if (FAILED(hr) && IsHostGone(hr)) {
    // The failure's own description is kept for the error raised after the box.
    IErrorInfo* error = nullptr;
    // HostLost clears the thread's error info before its box, so it is taken here and put back
    // afterwards. SetErrorInfo holds its own reference, so the one taken here is released.
    GetErrorInfo(0, &error);
    HostLost();
    SetErrorInfo(0, error);
    if (error) error->Release();
  }
}

void CVixOffice::HostLost() {
  // The lost_ flag makes this run once per proxy: one log line, one box, one clean-up.
  if (lost_) return;
  lost_ = true;
  // The proxy's own process is made current for the registration and resource calls below.
  ScopedProcess scope(*process_);
  OfficeProcess& process = *process_;
  TheLog().Err(kProc, L"the host is gone: the connection is lost");
  // This proxy is kept aside, not released: the call that found the host gone still runs in it.
  if (process.mobjVixOffice.get() == this) process.lostVixOffice.push_back(std::move(process.mobjVixOffice));
  process.strConnectionTag.clear();
  process.strUserName.clear();
  process.strProjectId.clear();
  process.strPassword.clear();
  process.lngUserRole = 0;
  try {
    // Failing to switch the open applications is logged, when logging is on, and does not stop the
    // box.
    mApplRegistration::SetDisconnectModeForOpenAppls();
  } catch (const _com_error& e) {
    if (CVixOfficeLog& log = TheLog(); log.bLogFile())
      log.Err(kProc, L"HostLost: SetDisconnectModeForOpenAppls: ", late::Text(_variant_t(e.Description())));
  }
  // The thread's error info is cleared before the box is shown.
  SetErrorInfo(0, nullptr);
  ::MessageBox(0, mResources::Text(L"MSG_CONNECTION_LOST"), mResources::Text(L"LBL_OFFICE_INTEG_NAME"),
               MB_OK | MB_ICONEXCLAMATION);
}

std::shared_ptr<CVixOffice> CVixOffice::Create() {
  std::shared_ptr<CVixOffice> proxy(new CVixOffice);
  // The proxy stays tied to the process that was current at creation, and every later call and
  // event uses that process.
  proxy->process_ = &Process();
  proxy->Attach();
  return proxy;
}

void CVixOffice::Attach() {
  // The creation writes its entry line only.
  TheLog().In(kProc, L"Class_Initialize");
  CLSID clsid{};
  // If the program id cannot be resolved, creation stops with an error before any lookup.
  HRESULT hr = CLSIDFromProgID(kProgIdCMain, &clsid);
  if (FAILED(hr)) late::Raise(hr, L"ActiveX component can't create object: VixOffice.CMain");
  ComPtr<IUnknown> running;
  // A running host is reused, so every process that attaches shares the same host program.
  if (SUCCEEDED(GetActiveObject(clsid, nullptr, running.put())) && running)
    running->QueryInterface(IID__CMain, reinterpret_cast<void**>(mobjVixOfficeEXE.put()));
  SetErrorInfo(0, nullptr);  // the failed lookup's error is cleared
  if (!mobjVixOfficeEXE) {
    // Otherwise a host is created. Its own error description is used when it gives one, and
    // otherwise a generic text.
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, mobjVixOfficeEXE.put());
    if (FAILED(hr)) {
      std::wstring why = TakeErrorDescription();
      late::Raise(hr, why.empty() ? L"ActiveX component can't create object: VixOffice.CMain" : why);
    }
  }
  // The sink routes each event by its dispatch id to one of the handlers registered below.
  sink_ = CreateInstance<EventSink>(DIID___CMain, &kCMainEventsTable);
  sink_->On(DISPID_CMAIN_STATECHANGED, [this](std::span<VARIANT> args) {
    // A state-change event with no argument is refused as a bad parameter count.
    return args.size() >= 1 ? OnStateChanged(late::Long(args[0])) : DISP_E_BADPARAMCOUNT;
  });
  sink_->On(DISPID_CMAIN_MESSAGEBOX, [this](std::span<VARIANT> args) -> HRESULT {
    if (args.size() < 4) return DISP_E_BADPARAMCOUNT;
    // The answer is written back only through a by-reference short. Otherwise the handler writes
    // to a local, and the host gets no answer.
    SHORT* answer = args[3].vt == (VT_BYREF | VT_I2) ? args[3].piVal : nullptr;
    SHORT ignored = 0;
    return OnMessageBox(args[0].vt == VT_BSTR ? args[0].bstrVal : nullptr,
                        args[1].vt == VT_BSTR ? args[1].bstrVal : nullptr,
                        args[2].vt == VT_BSTR ? args[2].bstrVal : nullptr, answer ? answer : &ignored);
  });
  sink_->On(DISPID_CMAIN_OPENFILE, [this](std::span<VARIANT> args) -> HRESULT {
    if (args.size() < 5) return DISP_E_BADPARAMCOUNT;
    // A COM error from opening becomes the event's HRESULT, so it is returned to the host rather
    // than raised through the sink.
    try {
      return OnOpenFile(late::Long(args[0]), args[1], args[2], late::Bool(args[3]), late::Bool(args[4]));
    } catch (const _com_error& e) {
      return e.Error();
    }
  });
  hr = sink_->Connect(mobjVixOfficeEXE.get());
  // If the sink cannot connect, the proxy still forwards calls but receives none of the host's
  // events.
  if (FAILED(hr)) {
    TheLog().Err(kProc, L"Class_Initialize: the host's events are not heard");
    sink_ = nullptr;
  }
}

CVixOffice::~CVixOffice() {
  // The sink is disconnected first, so no event reaches the handlers, which capture this proxy,
  // once it starts to go.
  if (sink_) sink_->Disconnect();
  sink_ = nullptr;
  mobjVixOfficeEXE = nullptr;
  callingObject_ = nullptr;
}

// ---- Forwarders ----

void CVixOffice::IConnect(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrVersion, BSTR bstrServerHost,
                          BSTR bstrPassword, BSTR bChange, BSTR* tag, BSTR* user, BSTR* project, LONG* role,
                          BSTR strDestinOpenDir, BSTR strDestinViewDir, VARIANT_BOOL bSilent, BSTR* strReturn,
                          VARIANT_BOOL bPiRename) {
  // The host's description is taken before NoteFailure, which may clear it. The connection
  // component is then logged off, any failure of that step is dropped, and the caller is given the
  // host's error.
  const HostCall call(*process_);
  HRESULT hr = mobjVixOfficeEXE->IConnect(bstrVendorId, bstrCallingApp, bstrVersion, bstrServerHost, bstrPassword,
                                          bChange, tag, user, project, role, strDestinOpenDir, strDestinViewDir,
                                          bSilent, strReturn, bPiRename);
  if (FAILED(hr)) {
    std::wstring why = TakeErrorDescription();
    NoteFailure(hr);
    try {
      DisconnectConnectionServer();
    } catch (const _com_error&) {
      SetErrorInfo(0, nullptr);
    }
    late::Raise(hr, why);
  }
}

void CVixOffice::IDisconnect() {
  const HostCall call(*process_);
  // On failure, the description is taken before NoteFailure, which may clear it.
  HRESULT hr = mobjVixOfficeEXE->IDisconnect();
  if (FAILED(hr)) {
    std::wstring why = TakeErrorDescription();
    NoteFailure(hr);
    // Both steps run whatever the other does (a designer that fails to switch does not keep the
    // connection component logged on); the caller hears the host's failure.
    auto step = [](const wchar_t* what, const auto& run) {
      try {
        run();
      } catch (const _com_error& e) {
        SetErrorInfo(0, nullptr);
        if (CVixOfficeLog& log = TheLog(); log.bLogFile())
          log.Err(kProc, L"IDisconnect: ", what, L": ", late::Text(_variant_t(e.Description())));
      }
    };
    // A host that is gone has switched them as the connection was lost.
    if (!IsHostGone(hr))
      step(L"SetDisconnectModeForOpenAppls", [] { mApplRegistration::SetDisconnectModeForOpenAppls(); });
    // The connection component is logged off on every failure path, whether or not the host is
    // gone.
    step(L"DisconnectConnectionServer", [this] { DisconnectConnectionServer(); });
    late::Raise(hr, why);
  }
}

bool CVixOffice::IIsConnected(BSTR vendor) {
  const HostCall call(*process_);
  VARIANT_BOOL answer = VARIANT_FALSE;
  Check(mobjVixOfficeEXE->IIsConnected(vendor, &answer));
  // The answer starts at false, so a failed call that does not raise still reads as not connected.
  return answer != VARIANT_FALSE;
}

void CVixOffice::IRegisterLinkedFilesAndLinks(BSTR parent, SHORT levels, VARIANT_BOOL checkIn,
                                              VARIANT_BOOL completeEdit, VARIANT* files, VARIANT* headers,
                                              BSTR* updateResponse, BSTR* xml, BSTR* strReturn, BSTR userName,
                                              VARIANT header, VARIANT docId, VARIANT docRev) {
  const HostCall call(*process_);
  // The flag stays set for the whole registration. OnMessageBox asks the mapping question only in
  // the process whose proxy is registering.
  FlagScope registering(registering_);
  VARIANT_BOOL dropped = VARIANT_FALSE;
  HRESULT hr = mobjVixOfficeEXE->IRegisterLinkedFilesAndLinks(parent, levels, checkIn, completeEdit, files, headers,
                                                              updateResponse, xml, strReturn, userName, header, docId,
                                                              docRev, &dropped);
  // A failure is logged and noted but not raised; the caller reads the outcome from the returned
  // status.
  if (FAILED(hr)) {
    std::wstring why = TakeErrorDescription();
    TheLog().Err(kProc, L"IRegisterLinkedFilesAndLinks: ", why);
    NoteFailure(hr);
  }
}

void CVixOffice::IRegisterFile(BSTR* strFileName, BSTR strPdmDocHeader, BSTR* strUpdateResponse, BSTR* strXml,
                               BSTR* strReturn, BSTR strUserName, VARIANT* arrPdmDocHeader, BSTR strMappingTemplate) {
  const HostCall call(*process_);
  FlagScope registering(registering_);
  Check(mobjVixOfficeEXE->IRegisterFile(strFileName, strPdmDocHeader, strUpdateResponse, strXml, strReturn, strUserName,
                                        arrPdmDocHeader, strMappingTemplate));
}

_variant_t CVixOffice::ITransferFiles(BSTR response, BSTR rootHeaders, VARIANT_BOOL checkIn, VARIANT files) {
  const HostCall call(*process_);
  _variant_t result;
  Check(mobjVixOfficeEXE->ITransferFiles(response, rootHeaders, checkIn, files, &result));
  return result;
}

void CVixOffice::ICheckOut(BSTR, BSTR* strPdmDocHeader, BSTR* strReturn) {
  const HostCall call(*process_);
  Check(mobjVixOfficeEXE->ICheckOut(strPdmDocHeader, strReturn));
}

void CVixOffice::IOpen(IDispatch* callingObject) {
  const HostCall call(*process_);
  // The calling object is kept in the proxy for as long as the proxy lives.
  callingObject_ = ComPtr<IDispatch>(callingObject);
  IDispatch* passed = callingObject;
  // The host gets the pointer by reference, so it holds an extra reference. That reference is
  // released after the call on whatever pointer the variable then holds.
  if (passed) passed->AddRef();
  const HRESULT hr = mobjVixOfficeEXE->IOpen(&passed);
  // A failure is not raised. Its error info is cleared, and only a lost host is reported, through
  // its box.
  if (FAILED(hr)) {
    SetErrorInfo(0, nullptr);
    NoteFailure(hr);
  }
  if (passed) passed->Release();
}

void CVixOffice::IOpenCheckedOut(BSTR strPdmDocHeader) {
  const HostCall call(*process_);
  const HRESULT hr = mobjVixOfficeEXE->IOpenCheckedOut(strPdmDocHeader);
  if (FAILED(hr)) {
    SetErrorInfo(0, nullptr);
    NoteFailure(hr);
  }
}

void CVixOffice::IGetTableFields(BSTR strTableName, VARIANT* arrTableFields) {
  const HostCall call(*process_);
  BSTR status = SysAllocString(L"");
  HRESULT hr = mobjVixOfficeEXE->IGetTableFields(strTableName, arrTableFields, &status);
  // The status only decides the log line. The HRESULT alone decides whether Check raises.
  const bool ok = SUCCEEDED(hr) && BstrToWstring(status) == L"OK";
  SysFreeString(status);
  TheLog().CallSub(kProc, L"IGetTableFields ", (ok ? L"successful" : L"ERROR"));
  Check(hr);
}

void CVixOffice::IReadTitleBlockInfo(BSTR file, VARIANT fields, VARIANT* values, BSTR header, BSTR* strReturn) {
  const HostCall call(*process_);
  if (strReturn) {
    // The out string is reset to empty before the host fills it.
    SysFreeString(*strReturn);
    *strReturn = SysAllocString(L"");
  }
  Check(mobjVixOfficeEXE->IReadTitleBlockInfo(file, fields, values, header, strReturn));
}

bool CVixOffice::ICreateLink(BSTR* linkName, VARIANT* linkFields, BSTR* type1, BSTR* key1, BSTR* rev1, VARIANT* fields1,
                             BSTR* type2, BSTR* key2, BSTR* rev2, VARIANT* fields2, VARIANT* outFields) {
  const HostCall call(*process_);
  VARIANT_BOOL ok = VARIANT_FALSE;
  Check(mobjVixOfficeEXE->ICreateLink(linkName, linkFields, type1, key1, rev1, fields1, type2, key2, rev2, fields2,
                                      outFields, &ok));
  return ok != VARIANT_FALSE;
}

SHORT CVixOffice::OfficeApplsCount() {
  const HostCall call(*process_);
  SHORT count = 0;
  Check(mobjVixOfficeEXE->OfficeApplsCount(&count));
  return count;
}

bool CVixOffice::DoesObjectExist(BSTR object, BSTR key, BSTR revision) {
  const HostCall call(*process_);
  VARIANT_BOOL answer = VARIANT_FALSE;
  Check(mobjVixOfficeEXE->DoesObjectExist(object, key, revision, &answer));
  return answer != VARIANT_FALSE;
}

_variant_t CVixOffice::GetStatus(BSTR header) {
  const HostCall call(*process_);
  _variant_t result;
  Check(mobjVixOfficeEXE->GetStatus(header, &result));
  return result;
}

void CVixOffice::GetDocKeyAndRevision(BSTR header, BSTR* id, BSTR* revision, BSTR* fileName) {
  const HostCall call(*process_);
  Check(mobjVixOfficeEXE->GetDocKeyAndRevision(header, id, revision, fileName));
}

void CVixOffice::SyncHeaderInfo(BSTR* header, BSTR fileName, SHORT type, BSTR* strReturn, VARIANT* editable) {
  const HostCall call(*process_);
  Check(mobjVixOfficeEXE->SyncHeaderInfo(header, fileName, type, strReturn, editable));
}

void CVixOffice::IChangeOwner(BSTR fileName, BSTR* header, BSTR newUser, BSTR* strReturn) {
  const HostCall call(*process_);
  Check(mobjVixOfficeEXE->IChangeOwner(fileName, header, newUser, strReturn));
}

void CVixOffice::IOpenInWS(BSTR fileName, BSTR* header, BSTR* strReturn) {
  const HostCall call(*process_);
  Check(mobjVixOfficeEXE->IOpenInWS(fileName, header, strReturn));
}

void CVixOffice::GetMapping(VARIANT strMappingTemplate, VARIANT strFileName, VARIANT strPdmDocHeader, LONG nDirection,
                            ComPtr<IDispatch>* creator, VARIANT* rules, VARIANT* values, VARIANT* valuesDV,
                            VARIANT_BOOL bToCad) {
  const HostCall call(*process_);
  ILinkweaveCreator* passed = nullptr;
  // The creator goes to the host as the interface the host expects. A null or missing creator is
  // passed as null.
  if (creator && *creator) (*creator)->QueryInterface(ILinkweaveCreator::kIid, reinterpret_cast<void**>(&passed));
  HRESULT hr = mobjVixOfficeEXE->GetMapping(strMappingTemplate, strFileName, strPdmDocHeader, nDirection, &passed,
                                            rules, values, valuesDV, bToCad);
  if (creator) {
    *creator = nullptr;
    if (passed) passed->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(creator->put()));
  }
  if (passed) passed->Release();
  Check(hr);
}

bool CVixOffice::ShowMapping(BSTR application, BSTR templateName, VARIANT additional, VARIANT rules, VARIANT rulesDV,
                             BSTR* selected, VARIANT* rulesOut, VARIANT* rulesDVOut) {
  const HostCall call(*process_);
  VARIANT_BOOL ok = VARIANT_FALSE;
  Check(mobjVixOfficeEXE->ShowMapping(application, templateName, additional, rules, rulesDV, selected, rulesOut,
                                      rulesDVOut, &ok));
  return ok != VARIANT_FALSE;
}

void CVixOffice::SetWorkingPreferences(bool bPiRename, const std::wstring& openDir, const std::wstring& viewDir) {
  const HostCall call(*process_);
  Check(mobjVixOfficeEXE->ISetWorkingPreferences(bPiRename ? VARIANT_TRUE : VARIANT_FALSE, _bstr_t(openDir.c_str()),
                                                 _bstr_t(viewDir.c_str())));
}

_variant_t CVixOffice::UserName() {
  const HostCall call(*process_);
  BSTR name = nullptr;
  Check(mobjVixOfficeEXE->get_UserName(&name));
  _variant_t out;
  out.vt = VT_BSTR;
  // A null name becomes an empty string, so the result always holds a BSTR.
  out.bstrVal = name ? name : SysAllocString(L"");
  return out;
}

_variant_t CVixOffice::UserRole() {
  const HostCall call(*process_);
  LONG role = 0;
  Check(mobjVixOfficeEXE->get_UserRole(&role));
  return _variant_t(role);
}

_variant_t CVixOffice::UpdateVixObject(const _variant_t& objectType, const _variant_t& header) {
  const HostCall call(*process_);
  VARIANT_BOOL ok = VARIANT_FALSE;
  Check(mobjVixOfficeEXE->UpdateVixObject(objectType, header, &ok));
  return _variant_t(ok != VARIANT_FALSE);
}

std::wstring CVixOffice::GetPI_FileName(BSTR header, BSTR fileName) {
  const HostCall call(*process_);
  _variant_t result;
  Check(mobjVixOfficeEXE->GetPI_FileName(header, fileName, &result));
  return late::Text(result);
}

void CVixOffice::DisconnectConnectionServer() {
  CLSID clsid{};
  // The connection component's id must resolve, otherwise this raises. A running instance is
  // reused; otherwise a new one is created.
  late::Check(CLSIDFromProgID(L"vixconn2.IConnect", &clsid));
  ComPtr<IDispatch> connection;
  ComPtr<IUnknown> running;
  if (SUCCEEDED(GetActiveObject(clsid, nullptr, running.put())) && running)
    running->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(connection.put()));
  // The error left by a failed lookup of a running instance is cleared.
  SetErrorInfo(0, nullptr);
  if (!connection) late::Check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, connection.put()));
  // The component takes the vendor and a flag (0, as the hub passes it).
  late::Call(connection.get(), L"Disconnect", {_variant_t(L"MO"), _variant_t(static_cast<short>(0))});
}

// ---- Events ----

HRESULT CVixOffice::OnStateChanged(LONG state) {
  // Events also count as host calls, so a proxy lost during a nested call stays alive until the
  // outermost call returns.
  const HostCall call(*process_);
  ScopedProcess scope(*process_);
  try {
    // States other than connected and disconnected are ignored.
    if (state == StateConnected)
      mApplRegistration::SetConnectModeForOpenAppls();
    else if (state == StateDisconnected)
      mApplRegistration::SetDisconnectModeForOpenAppls();
  } catch (const _com_error& e) {
    return e.Error();
  }
  return S_OK;
}

HRESULT CVixOffice::OnMessageBox(BSTR str1, BSTR str2, BSTR fileName, SHORT* answer) {
  const HostCall call(*process_);
  ScopedProcess scope(*process_);
  // Outside a registration of this proxy, the event returns S_OK and leaves the answer untouched.
  if (!registering_) return S_OK;
  std::wstring text = mResources::Text(L"MSG_MAPPING_SYNC");
  // For example, "%1 differs from %2vbCrin %3" with Material=Steel, DOC.MATERIAL=Brass and
  // letter.doc becomes "Material=Steel differs from DOC.MATERIAL=Brass\rin letter.doc".
  text = Replace(text, L"%1", BstrToWstring(str1));
  text = Replace(text, L"%2", BstrToWstring(str2));
  text = Replace(text, L"%3", BstrToWstring(fileName));
  // The resource spells a line break as the literal text vbCr, which is turned into a carriage
  // return here.
  text = Replace(text, L"vbCr", L"\r");
  const std::wstring caption =
      mResources::Text(L"LBL_OFFICE_INTEG_NAME") + L" - " + mResources::Text(L"MSG_MAPPING_SYNC_TITLE");
  *answer = static_cast<SHORT>(::MessageBox(0, text, caption, MB_YESNO));
  return S_OK;
}

HRESULT CVixOffice::OnOpenFile(LONG action, const VARIANT& files, const VARIANT& headers, bool readOnly,
                               bool openExcel) {
  const HostCall call(*process_);
  ScopedProcess scope(*process_);
  OfficeProcess& process = *process_;
  try {
    OpenFile(action, files, headers, readOnly, openExcel);
  } catch (const _com_error& e) {
    // OpenFile sets the in-process flag early and can return at several points, so the flag is
    // cleared here on both success and error.
    process.bInPdmProcess = false;
    if (CVixOfficeLog& log = TheLog(); log.bLogFile())
      log.Err(kProc, L"OpenFile: ", late::Text(_variant_t(e.Description())));
    return e.Error();
  }
  process.bInPdmProcess = false;
  return S_OK;
}

void CVixOffice::OpenFile(LONG action, const VARIANT& files, const VARIANT& headers, bool readOnly, bool openExcel) {
  OfficeProcess& process = *process_;
  // The host hands on the list as its caller gave it, which may start at any index: file 0 is its
  // first element (a value that is no list raises below as an empty one does).
  long first = 0, last = -1;
  // The list may start at any index, so its lower bound is used to find the first file.
  late::ListBounds(files, &first, &last);
  const std::wstring file = late::ListItem(files, first);
  process.bInPdmProcess = true;
  std::wstring ext = mGlobals::GetFileExtension(file);
  // The extension is compared in lower case, so "DOC" and "doc" choose the same designer.
  for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(c));
  ComPtr<IDispatch> designer;
  bool word = false, excel = false;
  if (ext == L"doc" || ext == L"dot") {
    designer = mApplRegistration::GetWordDesigner();
    word = true;
  } else if (ext == L"xls" || ext == L"xlt") {
    designer = mApplRegistration::GetExcelDesigner();
    excel = true;
    if (designer) {
      // With an Excel designer, the file is opened only when a version was asked for or the host
      // requested it. That request is then used up.
      if (!(process.bApplAskedForGetVersion || openExcel)) return;
      process.bApplAskedForGetVersion = false;
    }
  } else if (ext == L"ppt" || ext == L"pps" || ext == L"pot") {
    designer = mApplRegistration::GetPowerPointDesigner();
  } else if (ext == L"msg") {
    designer = mApplRegistration::GetOutlookDesigner();
  } else if (ext == L"mpp" && IsProjectBuild()) {
    designer = mApplRegistration::GetProjectDesigner();
  }
  if (!designer) {
    // Without a designer, a non-Office file opens in the program associated with it, and an Office
    // file is not opened.
    if (!mGlobals::IsOfficeFile(file)) mGlobals::OpenFileInAssosiate(file);
    return;
  }
  if (!FileExists(file)) {
    // The missing file's path replaces %1 in the resource text, and the text is shown in the
    // information box.
    std::wstring text = Replace(mResources::Text(L"MSG_FILE_NOT_FOUND"), L"%1", file);
    InformText(text);
    return;
  }
  std::wstring status;
  // The document headers are written before the designer opens the file.
  WritePdmDocHeaderToDoc(files, headers, true, true, L"", status);
  {
    // The flag is set only around the designer's OpenFile and is cleared again when the block
    // ends.
    FlagScope inProcess(process.bInPdmProcess);
    late::Call(designer.get(), L"OpenFile", {_variant_t(action), _variant_t(file.c_str()), _variant_t(readOnly)});
  }
  // After opening, the designer's document-change or window-activation handler is run. For Excel,
  // it gets the active workbook and the active window.
  if (word) {
    late::Call(designer.get(), L"objWordApplication_DocumentChange");
  } else if (excel) {
    ComPtr<IDispatch> application = late::GetObject(designer.get(), L"objExcelApplication");
    late::Call(designer.get(), L"objExcelApplication_WindowActivate",
               {late::Get(application.get(), L"ActiveWorkbook"), late::Get(application.get(), L"ActiveWindow")});
  }
}

}  // namespace officecore
