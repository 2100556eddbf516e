/*
 * Host object that add-ins call. Most members log through Trace, take a self reference, forward to
 * the lazily made CHubrelay, and pass the result through AfterHub, which raises
 * stateChanged(Disconnected) when the client noted a lost hub. When the hub asks to open files,
 * CallApp2OpenFile maps the first file's extension to an Office program, starts it if no window of
 * its class exists, and raises OpenFile to every add-in sink. The file also holds process-wide
 * state: a host object count with a last-object callback, a replaceable clock used by WaitSeconds,
 * and an optional program-name override.
 */
#include "Lanternhost/CMain.h"

#include <mutex>
#include <vector>

#include "Keelbase/DpOleVariant.h"
#include "Lanternhost/CHubrelay.h"
#include "Lanternhost/HostSupport.h"
#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Rot.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Clock.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/Process.h"

namespace lanternhost {

namespace {

const std::wstring kPrefix = L"VixOffice:CMain ";

// The log's lines of a member; their texts are made only while the log is on (a registration asks
// for the mapping of every file it lists). `member` names it with a text that outlives the trace.
class Trace {
 public:
  // Only the pointer is kept, which is why the text must outlive the trace.
  explicit Trace(const wchar_t* member) : member_(member) {
    TheLog().In(kPrefix, member_);
  }
  ~Trace() {
    TheLog().Out(kPrefix, member_);
  }
  void Call(const wchar_t* what) const {
    TheLog().CallSub(kPrefix, L"Call: ", what);
  }

 private:
  const wchar_t* member_;
};

// An optional argument that was left out arrives as VT_ERROR with DISP_E_PARAMNOTFOUND.
bool Missing(const VARIANT* v) {
  return !v || (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND);
}

// The text a VARIANT argument holds (following a reference); empty for an empty value.
HRESULT TextOf(const VARIANT& v, std::wstring* text) {
  // A null bstrVal in this path gives an empty text.
  if (v.vt == VT_BSTR) {  // a text already (most are): read without a copy
    *text = BstrToWstring(v.bstrVal);
    return S_OK;
  }
  _variant_t copy;
  HRESULT hr = VariantCopyInd(&copy, &v);
  if (FAILED(hr)) return hr;
  if (copy.vt == VT_EMPTY || copy.vt == VT_NULL) {
    text->clear();
    return S_OK;
  }
  // Other types are converted, for example VT_I4 42 becomes "42". A value that cannot become text
  // returns the conversion's failure.
  hr = VariantChangeType(&copy, &copy, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  *text = BstrToWstring(copy.bstrVal);
  return S_OK;
}

// Follows one level of variant reference. A non-array value counts as not empty, while a null
// array or one with zero dimensions counts as empty.
bool IsEmptyTable(const VARIANT& v) {
  const VARIANT* value = (v.vt == (VT_BYREF | VT_VARIANT)) ? v.pvarVal : &v;
  if (!value) return true;
  if (value->vt == VT_EMPTY || value->vt == VT_NULL) return true;
  if (!(value->vt & VT_ARRAY)) return false;
  SAFEARRAY* psa = (value->vt & VT_BYREF) ? (value->pparray ? *value->pparray : nullptr) : value->parray;
  return !psa || SafeArrayGetDim(psa) == 0;
}

// ---- The clock and the program name ----

std::mutex g_clockMutex;
// Members left unset fall back to the local clock and Sleep in CurrentClock.
HostClock g_clock;

// Example: 13:05:30.250 gives 46800 + 300 + 30 + 0.25 = 47130.25.
double SecondsSinceMidnight() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return now.wHour * 3600.0 + now.wMinute * 60.0 + now.wSecond + now.wMilliseconds / 1000.0;
}

// The clock is copied under the lock, so callers wait and sleep without holding the mutex.
HostClock CurrentClock() {
  std::lock_guard lock(g_clockMutex);
  HostClock clock = g_clock;
  if (!clock.timer) clock.timer = SecondsSinceMidnight;
  if (!clock.sleep) clock.sleep = [](DWORD ms) { Sleep(ms); };
  return clock;
}

std::mutex g_objectsMutex;
LONG g_hostObjects = 0;
// Called when the count drops back to zero.
std::function<void()> g_onLastObject;

std::mutex g_nameMutex;
std::optional<std::wstring> g_programName;

// ---- Office applications ----

const OfficeProgram kWord{L"OpusApp", L"WINWORD.EXE", 4, false};
// Each entry gives the main window class, the executable, the seconds waited after starting it,
// and the Project flag that OpenOfficeApplication checks.
const OfficeProgram kExcel{L"XLMain", L"EXCEL.EXE", 4, false};
const OfficeProgram kPowerPoint{L"PP97FrameClass", L"POWERPNT.EXE", 4, false};
const OfficeProgram kOutlook{L"rctrl_renwnd32", L"OUTLOOK.EXE", 4, false};
const OfficeProgram kProject{L"JWinproj-WhimperMainClass", L"WINPROJ.EXE", 6, true};

// The titles of the Office applications whose add-ins share the host's connection. Each add-in
// ends that connection when the count says it is the last application open, so every application
// with an add-in counts: Outlook and Project too (Project where the host serves its documents).
const wchar_t* const kCountedTitles[] = {L"Microsoft Excel", L"Microsoft Word", L"Microsoft PowerPoint",
                                         L"Microsoft Outlook"};
const wchar_t* const kProjectTitle = L"Microsoft Project";

// The count of one enumeration of the windows, and whether Project windows count in it.
SHORT g_windowCount = 0;
// Shared by one EnumWindows pass: OfficeApplsCount sets both, and EnumWindowsProc reads and counts
// into them.
bool g_countProject = false;

// The title is cut at its first null. Hidden windows are skipped. A title holding several counted
// names adds one for each.
BOOL EnumWindowsProc(HWND hwnd, LPARAM) {
  wchar_t buffer[255] = {};
  GetWindowText(hwnd, buffer, 255);
  std::wstring title = TrimAtNull(std::wstring(buffer, 255));
  if (!IsWindowVisible(hwnd)) return TRUE;
  for (const wchar_t* name : kCountedTitles)
    if (title.find(name) != std::wstring::npos) ++g_windowCount;
  if (g_countProject && title.find(kProjectTitle) != std::wstring::npos) ++g_windowCount;
  return TRUE;
}

}  // namespace

void HostObjectCreated() {
  std::lock_guard lock(g_objectsMutex);
  ++g_hostObjects;
}

// The callback is copied under the lock and run after releasing it, so it may call back into these
// functions without deadlocking.
void HostObjectReleased() {
  std::function<void()> callback;
  {
    std::lock_guard lock(g_objectsMutex);
    if (--g_hostObjects == 0) callback = g_onLastObject;
  }
  if (callback) callback();
}

LONG HostObjectCount() {
  std::lock_guard lock(g_objectsMutex);
  return g_hostObjects;
}

void SetLastHostObjectCallback(std::function<void()> callback) {
  std::lock_guard lock(g_objectsMutex);
  g_onLastObject = std::move(callback);
}

// Returns the previous clock, so a caller can restore it.
HostClock SetHostClock(HostClock clock) {
  std::lock_guard lock(g_clockMutex);
  return std::exchange(g_clock, std::move(clock));
}

void ResetHostLogForTesting() { ResetLogForTesting(); }

void HostSleep(DWORD ms) { CurrentClock().sleep(ms); }

// The override, when set, wins over the library's base name.
std::wstring HostProgramName() {
  {
    std::lock_guard lock(g_nameMutex);
    if (g_programName) return *g_programName;
  }
  return officecore::LibraryBaseName();
}

void SetHostProgramNameForTesting(std::optional<std::wstring> name) {
  std::lock_guard lock(g_nameMutex);
  g_programName = std::move(name);
}

// The extension is lowercased, so "Plan.Final.XLS" gives "xls" and Excel. A name with no dot gives
// no program. mpp maps to Project only when the host's program name, uppercased, is LANTERNHOST.
const OfficeProgram* OfficeProgramFor(const std::wstring& path) {
  std::wstring name = mGlobals::GetFileName(path);
  std::size_t dot = name.rfind(L'.');
  std::wstring extension = dot == std::wstring::npos ? std::wstring() : ToLower(name.substr(dot + 1));
  if (extension == L"doc" || extension == L"dot") return &kWord;
  if (extension == L"xls" || extension == L"xlt") return &kExcel;
  if (extension == L"ppt" || extension == L"pps" || extension == L"pot") return &kPowerPoint;
  if (extension == L"msg") return &kOutlook;
  if (extension == L"mpp" && ToUpper(HostProgramName()) == L"LANTERNHOST") return &kProject;
  return nullptr;
}

std::wstring TrimAtNull(const std::wstring& text) {
  std::size_t nul = text.find(L'\0');
  return nul == std::wstring::npos ? text : text.substr(0, nul);
}

// ---- Life ----

CMain::CMain() {
  // Each CMain counts as a host object from construction. The destructor releases it.
  events_ = &AddConnectionPoint(DIID___CMain);
  HostObjectCreated();
}

HRESULT CMain::FinalConstruct() {
  // The log folder (its last level only) must exist before the first line is written.
  std::wstring logDir;
  try {
    logDir = modEnvironment::myDir(L"VIX_OFFICE_LOG_DIR");
  } catch (const _com_error& e) {
    return FailWithError(e.Error(), BstrToWstring(e.Description().GetBSTR()), L"VixOffice");
  }
  std::wstring folder = logDir;
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  if (!folder.empty() && !PathFileExists(folder.c_str()) && !CreateDirectory(std::wstring_view(folder))) {
    HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    // GetLastError may be 0, making HRESULT_FROM_WIN32 a success, so E_FAIL stands in to keep the
    // result a failure.
    return FailWithError(FAILED(hr) ? hr : E_FAIL, L"The log folder " + logDir + L" could not be created", L"VixOffice");
  }
  Trace trace(L"Class_Initialize");
  // Every host object enters itself in the running object table; while several are there, a
  // lookup finds the earliest still entered.
  rotCookie_ = 0;
  CLSID clsid{};
  if (SUCCEEDED(CLSIDFromProgID(kProgIdCMain, &clsid))) {
    trace.Call(L"RegisterActiveObject");
    DWORD cookie = 0;
    IUnknown* self = static_cast<IUnknown*>(static_cast<_CMain*>(this));
    if (SUCCEEDED(RegisterActiveObject(self, clsid, ACTIVEOBJECT_WEAK, &cookie))) rotCookie_ = cookie;
  }
  trace.Call(L"InitResources");
  mResources::InitResources();
  return S_OK;
}

CMain::~CMain() {
  Trace trace(L"Class_Terminate");
  if (rotCookie_ != 0) RevokeActiveObject(rotCookie_, nullptr);
  rotCookie_ = 0;
  // ForgetOwner runs before the reset, so a client still held by a running callback no longer
  // points at this object.
  if (hubrelay_) hubrelay_->ForgetOwner();
  hubrelay_.reset();
  HostObjectReleased();
}

// Later calls share the same client until IDisconnect resets it.
std::shared_ptr<CHubrelay> CMain::Client() {
  if (!hubrelay_) hubrelay_ = std::make_shared<CHubrelay>();
  return hubrelay_;
}

// ---- Events ----

void CMain::Raise(DISPID id, const wchar_t* name, std::span<const VARIANT> args) {
  // A sink without IDispatch, or whose invoke fails, is logged and skipped. The remaining sinks
  // still get the event, and the error object is cleared so no sink's failure reaches the caller.
  for (const ComPtr<IUnknown>& sink : events_->Sinks()) {
    ComPtr<IDispatch> disp;
    HRESULT hr = sink->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(disp.put()));
    DispatchFailure failure;
    if (SUCCEEDED(hr)) hr = DispatchInvoke(disp.get(), id, DISPATCH_METHOD, args, nullptr, &failure);
    if (FAILED(hr)) {
      ClearError();
      if (CVixOfficeLog& log = TheLog(); log.bLogFile()) {
        wchar_t code[16];
        swprintf(code, 16, L"0x%08X", static_cast<unsigned>(hr));
        log.Err(kPrefix, L"event ", name, L": an add-in's sink failed (", code, L") and was skipped");
      }
    }
  }
}

void CMain::RaiseStateChanged(ToolBarState state) {
  VARIANT arg;
  arg.vt = VT_I4;
  arg.lVal = state;
  Raise(DISPID_CMAIN_STATECHANGED, L"stateChanged", std::span<const VARIANT>(&arg, 1));
}

// The thread's error object is saved and put back around the event, because sinks run during it.
// The caller thus still sees the lost-connection description.
HRESULT CMain::AfterHub(HRESULT hr) {
  if (!hubrelay_ || !hubrelay_->TakeLost()) return hr;
  ComPtr<IErrorInfo> error;
  GetErrorInfo(0, error.put());
  RaiseStateChanged(StateDisconnected);
  SetErrorInfo(0, error.get());
  return hr;
}

void CMain::LetGoOfAHubCutOff() {
  if (hubrelay_ && hubrelay_->LetGoOfAHubCutOff()) RaiseStateChanged(StateDisconnected);
}

void CMain::RaiseMessageBox(const std::wstring& str1, const std::wstring& str2, const std::wstring& fileName,
                            SHORT* answer) {
  // The answer goes by reference. Whatever the last sink leaves in local is copied back.
  ComPtr<CMain> self(this);
  _variant_t a(str1), b(str2), c(fileName);
  SHORT local = answer ? *answer : 0;
  VARIANT args[4] = {a, b, c, ByRef(&local)};
  Raise(DISPID_CMAIN_MESSAGEBOX, L"MessageBox", args);
  if (answer) *answer = local;
}

// ---- Connection ----

HRESULT CMain::get_UserRole(LONG* pVal) {
  Trace trace(L"UserRole");
  if (!pVal) return E_POINTER;
  *pVal = userRole_;
  return S_OK;
}

HRESULT CMain::get_UserName(BSTR* pVal) {
  Trace trace(L"UserName");
  if (!pVal) return E_POINTER;
  *pVal = SysAllocString(userName_);
  return S_OK;
}

HRESULT CMain::IConnect(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrVersion, BSTR bstrServerHost,
                        BSTR bstrPassword, BSTR bChange, BSTR* pbstrConnectionTagInOut, BSTR* pbstrUserNameInOut,
                        BSTR* pbstrProjectIdInOut, LONG* pbstrUserRole, BSTR strDestinOpenDir,
                        BSTR strDestinViewDir, VARIANT_BOOL bSilent, BSTR* strReturn, VARIANT_BOOL bPiRename) {
  Trace trace(L"IConnect");
  if (!pbstrConnectionTagInOut || !pbstrUserNameInOut || !pbstrProjectIdInOut || !pbstrUserRole || !strReturn)
    return E_POINTER;
  // Raising events and running hub callbacks may drop the last outside reference. This keeps the
  // object alive until the method ends.
  ComPtr<CMain> self(this);
  std::shared_ptr<CHubrelay> client = Client();
  LetGoOfAHubCutOff();  // a hub that died since the last call: this login starts a new one
  trace.Call(L"CHubrelay.Connect");
  HRESULT hr = AfterHub(client->Connect(bstrVendorId, bstrCallingApp, bstrVersion, bstrServerHost, bstrPassword,
                                        bChange, pbstrConnectionTagInOut, pbstrUserNameInOut, pbstrProjectIdInOut,
                                        pbstrUserRole, strDestinOpenDir, strDestinViewDir, bSilent, this, strReturn,
                                        bPiRename));
  if (FAILED(hr)) return hr;
  // Only an "OK" status caches the role and name and raises Connected. kNoConnection leaves the
  // earlier values.
  if (BstrToWstring(*strReturn) == L"OK") {
    userRole_ = *pbstrUserRole;
    userName_ = BstrToWstring(*pbstrUserNameInOut);
    RaiseStateChanged(StateConnected);
  }
  return S_OK;
}

HRESULT CMain::IIsConnected(BSTR, VARIANT_BOOL* pResult) {
  Trace trace(L"IIsConnected");
  if (!pResult) return E_POINTER;
  ComPtr<CMain> self(this);
  LetGoOfAHubCutOff();
  trace.Call(L"CHubrelay.IsConnected");
  *pResult = Client()->IsConnected() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CMain::IDisconnect() {
  Trace trace(L"IDisconnect");
  ComPtr<CMain> self(this);
  trace.Call(L"CHubrelay.Disconnect");
  // Client() may make a fresh client just to disconnect it. The reset afterwards makes the next
  // call start a new one.
  Client()->Disconnect();
  RaiseStateChanged(StateDisconnected);
  if (hubrelay_) hubrelay_->ForgetOwner();
  hubrelay_.reset();
  return S_OK;
}

HRESULT CMain::ISetWorkingPreferences(VARIANT_BOOL bPiRename, BSTR strDestinOpenDir, BSTR strDestinViewDir) {
  Trace trace(L"ISetWorkingPreferences");
  trace.Call(L"CHubrelay.SetWorkingPreferences");
  ComPtr<CMain> self(this);
  return AfterHub(Client()->SetWorkingPreferences(bPiRename, strDestinOpenDir, strDestinViewDir));
}

// ---- Host operations ----

HRESULT CMain::IOpen(IDispatch**) {
  Trace trace(L"IOpen");
  ComPtr<CMain> self(this);
  _bstr_t status;
  trace.Call(L"CHubrelay.OpenFiles");
  HRESULT hr = AfterHub(Client()->OpenFiles(this, status.GetAddress()));
  if (FAILED(hr)) return hr;
  if (CVixOfficeLog& log = TheLog(); log.bLogFile())
    log.CallSub(kPrefix, L"IOpen status: ", BstrToWstring(status.GetBSTR()));
  return S_OK;
}

HRESULT CMain::IOpenCheckedOut(BSTR strPdmDocHeader) {
  Trace trace(L"IOpenCheckedOut");
  ComPtr<CMain> self(this);
  _bstr_t status;
  trace.Call(L"CHubrelay.OpenCheckedOut");
  HRESULT hr = AfterHub(Client()->OpenCheckedOut(this, strPdmDocHeader, status.GetAddress()));
  if (FAILED(hr)) return hr;
  if (CVixOfficeLog& log = TheLog(); log.bLogFile())
    log.CallSub(kPrefix, L"IOpenCheckedOut status: ", BstrToWstring(status.GetBSTR()));
  return S_OK;
}

HRESULT CMain::ICheckOut(BSTR* strPdmDocHeader, BSTR* strReturn) {
  Trace trace(L"ICheckOut");
  if (!strPdmDocHeader || !strReturn) return E_POINTER;
  ComPtr<CMain> self(this);
  // The hub works on a copy: the caller's header changes only when the check-out succeeded.
  BSTR header = SysAllocString(BstrToWstring(*strPdmDocHeader));
  BSTR status = nullptr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  trace.Call(L"CHubrelay.CheckOut");
  HRESULT hr = AfterHub(Client()->CheckOut(this, &header, &status, &ok));
  if (FAILED(hr)) {
    SysFreeString(header);
    SysFreeString(status);
    return hr;
  }
  // A null status means CheckOut returned before the hub answered. Both outputs then stay as
  // passed.
  if (status) {  // the hub answered
    if (ok != VARIANT_FALSE) {
      SetText(strPdmDocHeader, BstrToWstring(header));
      SetText(strReturn, L"OK");
    } else {
      SetText(strReturn, L"Error: CheckOut");
    }
  }
  SysFreeString(header);
  SysFreeString(status);
  return S_OK;
}

HRESULT CMain::IGetTableFields(BSTR strTableName, VARIANT* arrTableFields, BSTR* strReturn) {
  Trace trace(L"IGetTableFields");
  trace.Call(L"CHubrelay.GetTableFields");
  ComPtr<CMain> self(this);
  return AfterHub(Client()->GetTableFields(this, strTableName, arrTableFields, strReturn));
}

// Only the file's name part goes to the hub. After a successful read, a RELEASED header's status
// is written into the value cell at the position of the DOC:STATUS field.
HRESULT CMain::IReadTitleBlockInfo(BSTR strFullFileName, VARIANT arrTableFields, VARIANT* arrValues,
                                   BSTR strCurrentPdmDocHeader, BSTR* strReturn) {
  Trace trace(L"IReadTitleBlockInfo");
  std::wstring fileName = mGlobals::GetFileName(BstrToWstring(strFullFileName));
  trace.Call(L"CHubrelay.ReadTitleBlockInfo");
  ComPtr<CMain> self(this);
  HRESULT hr = AfterHub(Client()->ReadTitleBlockInfo(this, _bstr_t(fileName.c_str()), arrTableFields, arrValues,
                                                     strCurrentPdmDocHeader, strReturn));
  if (FAILED(hr)) return hr;
  ComPtr<IPdmDocHeader> header;
  std::wstring status;
  hr = NewHeaderObject(strCurrentPdmDocHeader, &header);
  if (SUCCEEDED(hr)) hr = HeaderProperty(header.get(), &IPdmDocHeader::get_DocStatus, &status);
  if (FAILED(hr)) return hr;
  if (status != L"RELEASED" || !arrValues) return S_OK;
  std::vector<std::wstring> fields;
  _variant_t fieldList;
  VariantCopyInd(&fieldList, &arrTableFields);
  hr = ListTexts(fieldList, &fields);
  if (FAILED(hr)) return hr;
  // Example: fields {"DOC:KEY", "DOC:STATUS"} put "RELEASED" at index 1. A BSTR array gets a BSTR,
  // and any other array gets a VARIANT cell.
  for (std::size_t c = 0; c < fields.size(); ++c) {
    if (fields[c] != L"DOC:STATUS") continue;
    VARIANT* values = arrValues->vt == (VT_BYREF | VT_VARIANT) ? arrValues->pvarVal : arrValues;
    if (!(values->vt & VT_ARRAY)) return FailWithError(kSubscriptOutOfRange, L"Subscript out of range", L"VixOffice");
    SAFEARRAY* psa = (values->vt & VT_BYREF) ? *values->pparray : values->parray;
    LONG index = static_cast<LONG>(c);
    _bstr_t text(status.c_str());
    if ((values->vt & VT_TYPEMASK) == VT_BSTR) {
      hr = SafeArrayPutElement(psa, &index, text.GetBSTR());
    } else {
      _variant_t cell(text);
      hr = SafeArrayPutElement(psa, &index, static_cast<VARIANT*>(&cell));
    }
    if (FAILED(hr)) return FailWithError(kSubscriptOutOfRange, L"Subscript out of range", L"VixOffice");
    break;
  }
  return S_OK;
}

// Check-in transfers then mark each listed file read-only. The first failure stops the loop, and
// files already changed stay read-only.
HRESULT CMain::ITransferFiles(BSTR pstrUpdateResponse, BSTR bstrRootPdmDocHeaders, VARIANT_BOOL bCheckIn,
                              VARIANT arrFiles, VARIANT* pResult) {
  Trace trace(L"ITransferFiles");
  if (pResult) VariantInit(pResult);
  trace.Call(L"CHubrelay.TransferFiles");
  ComPtr<CMain> self(this);
  HRESULT hr = AfterHub(Client()->TransferFiles(pstrUpdateResponse, bstrRootPdmDocHeaders, bCheckIn));
  if (FAILED(hr)) return hr;
  if (bCheckIn == VARIANT_FALSE) return S_OK;
  std::vector<std::wstring> files;
  hr = ListTexts(arrFiles, &files);
  if (FAILED(hr)) return hr;
  for (const std::wstring& file : files) {
    if (!SetFileAttributes(std::wstring_view(file), FILE_ATTRIBUTE_READONLY)) {
      return FailWithError(HRESULT_FROM_WIN32(GetLastError()), L"The file " + file + L" could not be made read-only",
                           L"VixOffice");
    }
  }
  return S_OK;
}

HRESULT CMain::DoesObjectExist(BSTR strObject, BSTR strObjectKey, BSTR strRevision, VARIANT_BOOL* pResult) {
  Trace trace(L"DoesObjectExist");
  if (!pResult) return E_POINTER;
  trace.Call(L"CHubrelay.DoesObjectExist");
  ComPtr<CMain> self(this);
  return AfterHub(Client()->DoesObjectExist(strObject, strObjectKey, strRevision, pResult));
}

HRESULT CMain::GetStatus(BSTR strPdmDocHeader, VARIANT* pResult) {
  Trace trace(L"GetStatus");
  if (!pResult) return E_POINTER;
  trace.Call(L"CHubrelay.GetStatus");
  *pResult = Client()->GetStatus(strPdmDocHeader).Detach();
  return S_OK;
}

HRESULT CMain::GetDocKeyAndRevision(BSTR strPdmDocHeader, BSTR* strDocID, BSTR* strRevision, BSTR* strFileName) {
  Trace trace(L"GetDocKeyAndRevision");
  trace.Call(L"CHubrelay.GetDocKeyAndRevision");
  Client()->GetDocKeyAndRevision(strPdmDocHeader, strDocID, strRevision, strFileName);
  return S_OK;
}

// Example: DatasetId D1, revision A and name plan.doc turn D1_A_plan.doc into plan.doc. Any other
// file name comes back unchanged.
HRESULT CMain::GetPI_FileName(BSTR strPdmDocHeader, BSTR strFileName, VARIANT* pResult) {
  Trace trace(L"GetPI_FileName");
  if (!pResult) return E_POINTER;
  VariantInit(pResult);
  ComPtr<IPdmDocHeader> header;
  std::wstring id, revision, name;
  HRESULT hr = NewHeaderObject(strPdmDocHeader, &header);
  if (SUCCEEDED(hr)) hr = HeaderProperty(header.get(), &IPdmDocHeader::get_DatasetId, &id);
  if (SUCCEEDED(hr)) hr = HeaderProperty(header.get(), &IPdmDocHeader::get_DatasetRevision, &revision);
  if (SUCCEEDED(hr)) hr = HeaderProperty(header.get(), &IPdmDocHeader::get_DatasetName, &name);
  if (FAILED(hr)) return hr;
  std::wstring file = BstrToWstring(strFileName);
  _variant_t result(file == id + L"_" + revision + L"_" + name ? name : file);
  *pResult = result.Detach();
  return S_OK;
}

HRESULT CMain::SyncHeaderInfo(BSTR* strPdmDocHeader, BSTR strFileName, SHORT intSyncType, BSTR* strReturn,
                              VARIANT* bEditable) {
  Trace trace(L"SyncHeaderInfo");
  if (!strPdmDocHeader || !strReturn) return E_POINTER;
  ComPtr<CMain> self(this);
  // The file's PI name, through the object's own interface.
  _variant_t piName;
  // The result is always a text variant, so TextOf below takes its fast path.
  HRESULT hr = GetPI_FileName(*strPdmDocHeader, strFileName, &piName);
  if (FAILED(hr)) return hr;
  std::wstring name;
  hr = TextOf(piName, &name);
  if (FAILED(hr)) return hr;
  const std::wstring names[] = {name};
  const std::wstring headerText[] = {BstrToWstring(*strPdmDocHeader)};
  VARIANT nameList, headers;
  VariantInit(&nameList);
  VariantInit(&headers);
  // Both lists hold a single element, the PI name and the caller's header.
  CDpOleVariant(&nameList, names, 1);
  CDpOleVariant(&headers, headerText, 1);
  _variant_t ownedNames(nameList, false), ownedHeaders(headers, false);
  VARIANT_BOOL ok = VARIANT_FALSE;
  trace.Call(L"CHubrelay.SyncPdmDocHeaders");
  hr = AfterHub(Client()->SyncPdmDocHeaders(intSyncType, ownedNames, &ownedHeaders, &ok));
  if (FAILED(hr)) return hr;
  if (ok == VARIANT_FALSE) {
    // A failed sync leaves the header and the editable flag as they were passed.
    SetText(strReturn, L"SYNC_FAILED");
    return S_OK;
  }
  std::wstring returned;
  hr = FirstText(ownedHeaders, &returned);
  if (FAILED(hr)) return hr;
  // An empty returned header means the file is not in the system. It still replaces the caller's
  // header.
  SetText(strReturn, returned.empty() ? L"NOT_IN_PDM" : L"OK");
  SetText(strPdmDocHeader, returned);
  // An empty header has no editable flag: the caller's stays.
  if (Missing(bEditable) || returned.empty()) return S_OK;
  ComPtr<IPdmDocHeader> header;
  std::wstring editable;
  hr = NewHeaderObject(*strPdmDocHeader, &header);
  if (SUCCEEDED(hr)) hr = HeaderProperty(header.get(), &IPdmDocHeader::get_FileEditable, &editable);
  if (FAILED(hr)) return hr;
  VARIANT* target = bEditable->vt == (VT_BYREF | VT_VARIANT) ? bEditable->pvarVal : bEditable;
  // Only "0" or "1" writes the flag. A by-reference bool is written through, and any other value
  // is replaced by a VT_BOOL.
  if (editable == L"0" || editable == L"1") {
    VARIANT_BOOL value = editable == L"1" ? VARIANT_TRUE : VARIANT_FALSE;
    if (target->vt == (VT_BYREF | VT_BOOL)) {
      *target->pboolVal = value;
    } else {
      VariantClear(target);
      target->vt = VT_BOOL;
      target->boolVal = value;
    }
  }
  return S_OK;
}

HRESULT CMain::IChangeOwner(BSTR strFileName, BSTR* strPdmDocHeader, BSTR strNewUser, BSTR* strReturn) {
  Trace trace(L"IChangeOwner");
  if (!strPdmDocHeader) return E_POINTER;
  _variant_t piName;
  HRESULT hr = GetPI_FileName(*strPdmDocHeader, strFileName, &piName);
  if (FAILED(hr)) return hr;
  std::wstring name;
  hr = TextOf(piName, &name);
  if (FAILED(hr)) return hr;
  trace.Call(L"CHubrelay.ChangeOwner");
  ComPtr<CMain> self(this);
  // The hub receives the PI name rather than the caller's file name.
  return AfterHub(Client()->ChangeOwner(_bstr_t(name.c_str()), strPdmDocHeader, strNewUser, strReturn));
}

HRESULT CMain::IOpenInWS(BSTR strFileName, BSTR* strPdmDocHeader, BSTR* strReturn) {
  Trace trace(L"IOpenInWS");
  if (!strPdmDocHeader) return E_POINTER;
  _variant_t piName;
  HRESULT hr = GetPI_FileName(*strPdmDocHeader, strFileName, &piName);
  if (FAILED(hr)) return hr;
  std::wstring name;
  hr = TextOf(piName, &name);
  if (FAILED(hr)) return hr;
  trace.Call(L"CHubrelay.OpenInWS");
  ComPtr<CMain> self(this);
  return AfterHub(Client()->OpenInWS(_bstr_t(name.c_str()), *strPdmDocHeader, strReturn));
}

HRESULT CMain::ICreateLink(BSTR* bstrLinkName, VARIANT* varAdditionalLinkFields, BSTR* bstrObjectType1,
                           BSTR* bstrKey1, BSTR* bstrRevision1, VARIANT* varAdditionalFields1, BSTR* bstrObjectType2,
                           BSTR* bstrKey2, BSTR* bstrRevision2, VARIANT* varAdditionalFields2, VARIANT* pvarOutFields,
                           VARIANT_BOOL* pbSuccessful) {
  Trace trace(L"ICreateLink");
  trace.Call(L"CHubrelay.CreateLink");
  ComPtr<CMain> self(this);
  return AfterHub(Client()->CreateLink(bstrLinkName, varAdditionalLinkFields, bstrObjectType1, bstrKey1,
                                       bstrRevision1, varAdditionalFields1, bstrObjectType2, bstrKey2, bstrRevision2,
                                       varAdditionalFields2, pvarOutFields, pbSuccessful));
}

// A null *mobjDep is filled with a new creator that stays in the caller's pointer for reuse. An
// empty template or header, a null header object, or a non-editable file without bToCad ends with
// S_OK and no outputs.
HRESULT CMain::GetMapping(VARIANT strMappingTemplate, VARIANT strFileName, VARIANT strPdmDocHeader, LONG nDirection,
                          ILinkweaveCreator** mobjDep, VARIANT* arrMappingRules, VARIANT* arrAttributeValuesOut,
                          VARIANT* arrAttributeValuesOutDV, VARIANT_BOOL bToCad) {
  Trace trace(L"GetMapping");
  if (!mobjDep) return E_POINTER;
  HRESULT hr = S_OK;
  if (!*mobjDep) {
    trace.Call(L"CreateObject LinkweaveCreator");
    hr = CoCreateInstance(CLSID_LinkweaveCreator, nullptr, CLSCTX_INPROC_SERVER, mobjDep);
    if (FAILED(hr)) return hr;
  }
  std::wstring templateName, fileName, headerText;
  if (FAILED(hr = TextOf(strMappingTemplate, &templateName)) || FAILED(hr = TextOf(strFileName, &fileName)) ||
      FAILED(hr = TextOf(strPdmDocHeader, &headerText)))
    return hr;
  if (templateName.empty() || headerText.empty()) return S_OK;
  ComPtr<IPdmDocHeader> header;
  _bstr_t headerBstr(headerText.c_str());
  hr = (*mobjDep)->NewPdmDocHeader(headerBstr, header.put());
  if (FAILED(hr)) return hr;
  if (!header) return S_OK;
  std::wstring editable;
  hr = HeaderProperty(header.get(), &IPdmDocHeader::get_FileEditable, &editable);
  if (FAILED(hr)) return hr;
  if (editable != L"1" && bToCad == VARIANT_FALSE) return S_OK;
  // The rules are asked into locals first: an early return leaves the caller's tables as passed.
  _variant_t rules, rulesDV;
  VARIANT_BOOL ok = VARIANT_FALSE;
  _bstr_t application(L"MS"), templateBstr(templateName.c_str());
  trace.Call(L"CHubrelay.GetMappingRules");
  hr = AfterHub(Client()->GetMappingRules(application, templateBstr, nDirection, &rules, &rulesDV, &ok));
  if (FAILED(hr)) return hr;
  if (arrMappingRules) {
    VARIANT* target = arrMappingRules->vt == (VT_BYREF | VT_VARIANT) ? arrMappingRules->pvarVal : arrMappingRules;
    VariantClear(target);
    VariantCopy(target, &rules);
  }
  // Values are asked for only when the rules came back non-empty and the hub reported success.
  if (IsEmptyTable(rules) || ok == VARIANT_FALSE) return S_OK;
  _variant_t noItems, noAdditional;
  trace.Call(L"CHubrelay.GetMappingValues");
  return AfterHub(Client()->GetMappingValues(_bstr_t(fileName.c_str()), headerBstr, noItems, application,
                                             templateBstr, nDirection, noAdditional, arrAttributeValuesOut,
                                             arrAttributeValuesOutDV, &ok));
}

HRESULT CMain::ShowMapping(BSTR strApplicationName, BSTR strTemplateName, VARIANT arrAdditionalFields,
                           VARIANT arrFileSpecificMappingRules, VARIANT arrFileSpecificMappingRulesDV,
                           BSTR* strSelectedTemplateName, VARIANT* arrFileSpecificMappingRulesOut,
                           VARIANT* arrFileSpecificMappingRulesDVOut, VARIANT_BOOL* bSuccessful) {
  Trace trace(L"ShowMapping");
  trace.Call(L"CHubrelay.ShowMapping");
  ComPtr<CMain> self(this);
  return AfterHub(Client()->ShowMapping(strApplicationName, strTemplateName, arrAdditionalFields, arrFileSpecificMappingRules,
                              arrFileSpecificMappingRulesDV, strSelectedTemplateName, arrFileSpecificMappingRulesOut,
                              arrFileSpecificMappingRulesDVOut, bSuccessful));
}

HRESULT CMain::UpdateVixObject(VARIANT strObjectType, VARIANT strDocHeader, VARIANT_BOOL* pResult) {
  Trace trace(L"UpdateVixObject");
  if (!pResult) return E_POINTER;
  *pResult = VARIANT_FALSE;
  std::wstring type, headerText;
  HRESULT hr = TextOf(strObjectType, &type);
  if (SUCCEEDED(hr)) hr = TextOf(strDocHeader, &headerText);
  if (FAILED(hr)) return hr;
  ComPtr<IPdmDocHeader> header;
  hr = NewHeaderObject(_bstr_t(headerText.c_str()), &header);
  if (FAILED(hr)) return hr;
  struct Names {
    const wchar_t *key, *revision;
    HRESULT (IPdmDocHeader::*keyGet)(BSTR*);
    HRESULT (IPdmDocHeader::*revisionGet)(BSTR*);
  };
  std::optional<Names> names;
  if (type == L"DOC") names = Names{L"DOC.DOC_KEY", L"DOC.REVISION", &IPdmDocHeader::get_DocId, &IPdmDocHeader::get_DocRevision};
  if (type == L"FILE")
    names = Names{L"FILE.FILE_ID", L"FILE.VERSION", &IPdmDocHeader::get_DatasetId, &IPdmDocHeader::get_DatasetRevision};
  if (type == L"ITEM")
    names = Names{L"ITEM.ITEM_KEY", L"ITEM.REVISION", &IPdmDocHeader::get_ItemId, &IPdmDocHeader::get_ItemRevision};
  // Two by two: the first index is the part (0 name, 1 value), the second the record (0 key, 1 revision).
  std::wstring cells[4];  // record-major: (key name, key value), (revision name, revision value)
  if (names) {
    cells[0] = names->key;
    cells[2] = names->revision;
    if (FAILED(hr = HeaderProperty(header.get(), names->keyGet, &cells[1])) ||
        FAILED(hr = HeaderProperty(header.get(), names->revisionGet, &cells[3])))
      return hr;
  }
  VARIANT fields;
  VariantInit(&fields);
  CDpOleVariant2Dim(&fields, cells, 2, 2, VT_VARIANT);
  _variant_t ownedFields(fields, false);
  VARIANT_BOOL ok = VARIANT_FALSE;
  trace.Call(L"CHubrelay.ObjectUpdate");
  hr = AfterHub(Client()->ObjectUpdate(_bstr_t(type.c_str()), ownedFields, &ok));
  if (FAILED(hr)) return hr;
  std::wstring editable;
  hr = HeaderProperty(header.get(), &IPdmDocHeader::get_FileEditable, &editable);
  if (FAILED(hr)) return hr;
  *pResult = ok != VARIANT_FALSE && editable == L"1" ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// ---- Starting Office applications ----

void CMain::WaitSeconds(int seconds) {
  HostClock clock = CurrentClock();
  const double start = clock.timer();
  for (;;) {
    MSG msg{};
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    double elapsed = clock.timer() - start;
    // Example: start 86399.5 and now 1.0 give -86398.5, plus 86400 = 1.5 seconds.
    if (elapsed < 0) elapsed += 86400.0;  // the clock passed midnight
    if (elapsed >= seconds) return;
    clock.sleep(200);
  }
}

// No mapped program, or an existing window of its class, returns S_OK without starting anything.
HRESULT CMain::OpenOfficeApplication(const std::wstring& path, std::wstring* failure) {
  Trace trace(L"OpenOfficeApplication");
  const OfficeProgram* office = OfficeProgramFor(path);
  if (!office) return S_OK;
  if (FindWindow(office->windowClass, nullptr) != 0) return S_OK;
  trace.Call((std::wstring(L"Shell ") + office->program).c_str());
  std::wstring started = office->program;
  StartResult result = StartProgram(office->program, {});
  // Only Project falls back, and only when its executable was not found, to the program associated
  // with the file. FindExecutable reports success with values above 32.
  if (!result.Started() && office->project && result.error == ERROR_FILE_NOT_FOUND) {
    wchar_t buffer[260] = {};
    INT_PTR found = FindExecutable(path.c_str(), nullptr, buffer);
    std::wstring associated = TrimAtNull(std::wstring(buffer, 260));
    if (found <= 32 || associated.empty()) {
      *failure = std::wstring(L"The program ") + office->program +
                 L" could not be started, and no program is associated with " + path;
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    started = associated;
    result = StartProgram(associated, {});
  }
  if (!result.Started()) {
    *failure = L"The program " + started + L" could not be started";
    HRESULT hr = HRESULT_FROM_WIN32(result.error);
    // An error of 0 would map to success, so E_FAIL is returned instead.
    return FAILED(hr) ? hr : E_FAIL;
  }
  WaitSeconds(office->waitSeconds);
  return S_OK;
}

// Only the first header and the first file are examined. The file opens read-only only when the
// header's editable flag is exactly "0".
HRESULT CMain::CallApp2OpenFile(LONG actionIn, VARIANT arrFileNames, VARIANT arrPdmDocHeaders) {
  Trace trace(L"CallApp2OpenFile");
  ComPtr<CMain> self(this);
  std::wstring firstHeader, firstFile;
  HRESULT hr = FirstText(arrPdmDocHeaders, &firstHeader);
  if (FAILED(hr)) return hr;
  ComPtr<IPdmDocHeader> header;
  std::wstring editable;
  hr = NewHeaderObject(_bstr_t(firstHeader.c_str()), &header);
  if (SUCCEEDED(hr)) hr = HeaderProperty(header.get(), &IPdmDocHeader::get_FileEditable, &editable);
  if (FAILED(hr)) return hr;
  const bool readOnly = editable == L"0";
  hr = FirstText(arrFileNames, &firstFile);
  if (FAILED(hr)) return hr;
  trace.Call(L"OpenOfficeApplication");
  std::wstring failure;
  hr = OpenOfficeApplication(firstFile, &failure);
  if (FAILED(hr)) {
    // Nobody is asked to open files whose application could not be started.
    TheLog().Err(kPrefix, L"CallApp2OpenFile: ", failure);
    return FailWithError(hr, failure, L"VixOffice", IID__CMain);
  }
  VARIANT args[5];
  args[0].vt = VT_I4;
  args[0].lVal = actionIn;
  // Shallow struct copies: the caller's variants keep ownership, and args is never cleared.
  args[1] = arrFileNames;
  args[2] = arrPdmDocHeaders;
  args[3].vt = VT_BOOL;
  args[3].boolVal = readOnly ? VARIANT_TRUE : VARIANT_FALSE;
  args[4].vt = VT_BOOL;
  args[4].boolVal = VARIANT_TRUE;
  Raise(DISPID_CMAIN_OPENFILE, L"OpenFile", args);
  return S_OK;
}

// The count is zeroed before and after the pass. Project windows count only when the host runs as
// LANTERNHOST.
HRESULT CMain::OfficeApplsCount(SHORT* pCount) {
  Trace trace(L"OfficeApplsCount");
  if (!pCount) return E_POINTER;
  g_windowCount = 0;
  g_countProject = ToUpper(HostProgramName()) == L"LANTERNHOST";
  EnumWindows(EnumWindowsProc, 0);
  *pCount = g_windowCount;
  g_windowCount = 0;
  return S_OK;
}

}  // namespace lanternhost
