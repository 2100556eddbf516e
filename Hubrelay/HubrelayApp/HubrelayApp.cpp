/*
 * Implements the relay's application object: it logs in a calling add-in and hands out its request
 * object, tells whether a vendor is connected, opens a server object in its CAD application and
 * shows the about box. Sessions live in the process-wide user profile, keyed by vendor id and by
 * calling application and version. This object keeps only the vendor id, the program folder and an
 * owner window for dialogs. An open goes to a running add-in's request object when one is
 * registered; otherwise it is written to a file for an add-in that a launcher starts. Outside
 * references keep the module loaded, the first object opens the trace and the last one closes it.
 */
#include "Hubrelay/HubrelayApp/HubrelayApp.h"

#include <atomic>
#include <mutex>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/UserProfile/AddinModules.h"
#include "Hubrelay/UserProfile/UserProfile.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Hubrelay/VixHttpPost/VixHttpPost.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Module.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Process.h"
#include "Platform/Xml/XmlWriter.h"
#include "Shared/ClientWrappers.h"
#include "Shared/Folders.h"

namespace hubrelay {

namespace {

constexpr const char* kHubrelayAppSource = "HubrelayApp";
// Counts the live objects of this class: the first FinalConstruct opens the trace, and the
// destructor of the last object closes it.
std::atomic<int> g_objectCount{0};

std::mutex g_mapperMutex;
// Built on first use and shared by every object; all reads and writes go through g_mapperMutex.
CHubrelayApp::ExtensionMapper& Mapper() {
  static CHubrelayApp::ExtensionMapper mapper;
  return mapper;
}

bool HasLineBreak(const std::wstring& text) { return text.find_first_of(L"\r\n") != std::wstring::npos; }

// Replaces an [in, out] BSTR with a copy of the text.
void PutString(BSTR* target, const std::wstring& text) {
  // A null target is ignored; otherwise the old string is freed first, so a string the caller
  // passed in is not leaked.
  if (!target) return;
  SysFreeString(*target);
  *target = SysAllocString(std::wstring_view(text));
}

}  // namespace

CHubrelayApp::CHubrelayApp() : programFolder_(::hubrelay::GetProgramFolder()) {
  // The object holds no lock of its own: only references from outside do.
  ModuleUnlock();
}

CHubrelayApp::~CHubrelayApp() {
  // The last object to go closes the trace.
  if (--g_objectCount == 0 && IsTraceOn()) CloseTrace();
  DestroyOwnerWindow(ownerWindow_);
  ModuleLock();  // balances the unlock of the base when it goes
}

HRESULT CHubrelayApp::FinalConstruct() {
  // Touches the user profile so that the singleton exists before any method uses it.
  CUserProfile::Instance();
  if (g_objectCount == 0) InitTrace();
  ++g_objectCount;
  return S_OK;
}

// Every outside reference also locks the module, so the module stays loaded while any reference
// lives; Release undoes both, in reverse order.
ULONG CHubrelayApp::AddRef() {
  ModuleLock();
  return ComObject::AddRef();
}

ULONG CHubrelayApp::Release() {
  ULONG left = ComObject::Release();
  ModuleUnlock();
  return left;
}

// Counts the object without the module lock that AddRef and Release pair with each reference.
ULONG CHubrelayApp::InternalAddRef() { return ComObject::AddRef(); }
ULONG CHubrelayApp::InternalRelease() { return ComObject::Release(); }

// The whole mapper is swapped under the lock; a call already running in VIXInvokeAction keeps its
// own copy.
void CHubrelayApp::SetOriginatingAppForExtension(ExtensionMapper mapper) {
  std::lock_guard<std::mutex> lock(g_mapperMutex);
  Mapper() = std::move(mapper);
}

// ---- Login ----------------------------------------------------------------------------------------

HRESULT CHubrelayApp::Login(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrCallingAppVersion, BSTR bstrServerHost,
                            BSTR bstrPassword, VARIANT_BOOL bChange, VARIANT_BOOL bSilent,
                            BSTR* pbstrConnectionTagInOut, BSTR* pbstrUserNameInOut, BSTR* pbstrProjectIdInOut,
                            LONG* pnUserRole, IAddin2Xml** ppUvoInterfaceOut) {
  LogMessage("CHubrelayApp::Login: Entering");
  // The password is never shown nor traced, wherever a text quotes it.
  RememberPassword(BstrToWstring(bstrPassword));
  const std::wstring callingApp = BstrToWstring(bstrCallingApp);
  const std::wstring callingAppVersion = BstrToWstring(bstrCallingAppVersion);
  // An empty calling application or version answers S_FALSE before any pointer is checked, and no
  // out is written.
  if (callingApp.empty() || callingAppVersion.empty()) return S_FALSE;

  HRESULT hr = S_OK;
  try {
    // A null out fails its assertion, and the error that the assertion raises is answered by the
    // catches below.
    HUBRELAY_ASSERT(pbstrConnectionTagInOut != nullptr, kHubrelayAppSource, 129);
    HUBRELAY_ASSERT(pbstrUserNameInOut != nullptr, kHubrelayAppSource, 130);
    HUBRELAY_ASSERT(pbstrProjectIdInOut != nullptr, kHubrelayAppSource, 131);
    HUBRELAY_ASSERT(pnUserRole != nullptr, kHubrelayAppSource, 132);
    HUBRELAY_ASSERT(ppUvoInterfaceOut != nullptr, kHubrelayAppSource, 133);
    *ppUvoInterfaceOut = nullptr;
    const std::wstring vendorId = BstrToWstring(bstrVendorId);
    vendorId_ = vendorId;

    if (!CAddinModules::Instance().IsSupported(callingApp, callingAppVersion)) {
      wchar_t text[1024];
      // Each value is bounded to 400 characters, so with the 60 fixed characters the text stays at
      // most 860 long, inside the 1024-character buffer.
      std::swprintf(text, 1024, L"Unsupported Addin ( CallingApp = '%ls', CallingAppVersion= '%ls' )",
                    BoundText(callingApp, 400).c_str(), BoundText(callingAppVersion, 400).c_str());
      MessageBox(GetOwnerWindow(), text, L"Wrenlox Setup Error", MB_ICONERROR | MB_OK);
      LogMessage("CHubrelayApp::Login: Leaving");
      // An unsupported add-in still answers S_OK, with the interface out left null.
      return S_OK;
    }

    CUserProfile& profile = CUserProfile::Instance();
    // Taken before SetProfile, so it tells whether any add-in session existed before this call.
    const bool firstLogin = !profile.HasAddins();
    bool connected = true;
    // The profile is set again only on a requested change or when the vendor has no connection;
    // otherwise connected stays true and the stored profile is used.
    if (bChange == VARIANT_TRUE || !profile.IsConnected(vendorId)) {
      profile.SetProfile(vendorId, callingApp, callingAppVersion, BstrToWstring(bstrServerHost),
                         BstrToWstring(bstrPassword), BstrToWstring(*pbstrConnectionTagInOut),
                         BstrToWstring(*pbstrUserNameInOut), BstrToWstring(*pbstrProjectIdInOut),
                         bChange == VARIANT_TRUE, bSilent == VARIANT_TRUE, &connected);
    }

    // A first login without a connection fails: nothing is posted without a session, no interface
    // goes out and no out is written. A later one leaves the sessions there are and answers S_OK
    // with no interface.
    if (!connected && firstLogin) hr = E_FAIL;

    // An interface goes out only for a vendor id whose connection holds.
    if (connected) {
      std::wstring tag, user, project, connectionInfo, server, port;
      LONG role = 0;
      profile.GetProfile(vendorId, &tag, &user, &project, &role, &connectionInfo, &server, &port);
      PutString(pbstrConnectionTagInOut, tag);
      PutString(pbstrUserNameInOut, user);
      PutString(pbstrProjectIdInOut, project);
      *pnUserRole = role;

      // A request object already registered for this calling application and version is reused;
      // only a new one is created, given the folder and registered.
      ComPtr<CAddin2Xml> addin(profile.FindAddin(callingApp, callingAppVersion));
      if (!addin) {
        HRESULT created = S_OK;
        addin = CreateInstanceHr<CAddin2Xml>(&created);
        if (!addin) throw _com_error(FAILED(created) ? created : E_OUTOFMEMORY);
        // The request object keeps its files (working preferences) in the login's program folder.
        addin->SetProgramFolder(programFolder_);
        profile.SetAddin(callingApp, callingAppVersion, addin.get());
      }
      // Called on every login, so a reused request object takes the current connection values.
      addin->InitSession(callingApp, callingAppVersion, connectionInfo, vendorId, server, port);
      // The interface out gets its own reference, and this result becomes the login's result.
      hr = addin->QueryInterface(IID_IAddin2Xml, reinterpret_cast<void**>(ppUvoInterfaceOut));

      // The preferences come from the server once per session of the process. A failure here is
      // logged: the interface has gone out, so the login stands.
      if (SUCCEEDED(hr) && firstLogin) {
        HRESULT fetched = S_OK;
        try {
          // Caught here so that a fetch error cannot reach the outer catch and replace the login's
          // result.
          fetched = FetchPreferences();
        } catch (const _com_error& e) {
          fetched = e.Error();
        }
        if (FAILED(fetched))
          LogMessage("CHubrelayApp::Login: the preferences could not be fetched, 0x%08X",
                     static_cast<unsigned>(fetched));
      }
    }
  } catch (const _com_error& e) {
    hr = e.Error();
  } catch (...) {
    hr = S_FALSE;
  }
  LogMessage("CHubrelayApp::Login: Leaving");
  return hr;
}

HRESULT CHubrelayApp::FetchPreferences() {
  CVixHttpPost poster;
  std::wstring server, port, connectionInfo;
  HRESULT hr = ::hubrelay::GetConnectionInfo(&server, &port, &connectionInfo);
  if (FAILED(hr)) return hr;
  hr = poster.Init(server, port, kRequestPath, kFileTransferPath);
  if (FAILED(hr)) return hr;
  CServerResponseParser parser(poster.PostReply(kPreferencesRequest, connectionInfo));
  const wchar_t* xpath = L"//MethodResponse/UvoResult/File/Data/HubrelayConfig";
  // A reply that fails to parse or lacks the configuration node leaves the file as it was and
  // answers S_OK.
  if (!parser.Ok() || !parser.HasNode(xpath)) return S_OK;
  Xml::Node node = parser.GetDocument().selectSingleNode(xpath);
  if (!node) return S_OK;
  // The file is written in UTF-8 (as its reader expects), so no character is lost to a code page.
  std::string bytes = WideToUtf8(node.xml());
  if (!WriteFileBytes(programFolder_ + L"Hubrelay_Preferences.xml", bytes, true)) return E_FAIL;
  return S_OK;
}

HRESULT CHubrelayApp::IsConnected(BSTR bstrVendorId, VARIANT_BOOL* pbConnectedOut) {
  TraceFrame frame("CHubrelayApp::IsConnected");
  if (!pbConnectedOut) return E_POINTER;
  // Any exception other than _com_error is swallowed, so the call can answer S_OK with the out
  // unwritten.
  try {
    *pbConnectedOut = CUserProfile::Instance().IsConnected(BstrToWstring(bstrVendorId)) ? VARIANT_TRUE : VARIANT_FALSE;
  } catch (const _com_error& e) {
    return e.Error();
  } catch (...) {
  }
  return S_OK;
}

// ---- Programs -----------------------------------------------------------------------------------------

HRESULT CHubrelayApp::LaunchProgram(const std::wstring& path, const std::vector<std::wstring>& arguments) {
  StartResult started = StartProgram(path, arguments);
  if (started.Started()) return S_OK;
  // On failure the start error is logged and a box names the path; the caller gets E_FAIL.
  LogMessage("CHubrelayApp::LaunchProgram: start failed, error %u", static_cast<unsigned>(started.error));
  MessageBox(GetOwnerWindow(), L"Failed to run " + path, L"Wrenlox Error", MB_ICONERROR | MB_OK);
  return E_FAIL;
}

HRESULT CHubrelayApp::InvokeVIX() {
  TraceFrame frame("CHubrelayApp::InvokeVIX");
  std::optional<std::wstring> home = GetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME"));
  if (!home || home->empty()) {
    // Without the client's folder the program is not looked for anywhere else.
    MessageBox(GetOwnerWindow(), L"Failed to run Vix.exe", L"Wrenlox Error", MB_ICONERROR | MB_OK);
    return E_FAIL;
  }
  // The file name is appended to the variable's value as it stands, and the program starts with no
  // arguments.
  return LaunchProgram(*home + L"Vix.exe", {});
}

// ---- Opening an object in its CAD application ------------------------------------------------------

HRESULT CHubrelayApp::QueryFile(const std::wstring& key, const std::wstring& revision, std::wstring* fileName,
                                std::wstring* originatingApp) {
  CVixHttpPost poster;
  std::wstring server, port, connectionInfo;
  HRESULT hr = ::hubrelay::GetConnectionInfo(&server, &port, &connectionInfo);
  if (FAILED(hr)) return hr;
  hr = poster.Init(server, port, kRequestPath, kFileTransferPath);
  if (FAILED(hr)) return hr;
  std::wstring escapedKey, escapedRevision;
  // The key and revision are escaped before they go into the request; if either cannot be escaped,
  // nothing is posted.
  if (!Xml::EscapeValue(key, &escapedKey) || !Xml::EscapeValue(revision, &escapedRevision)) return E_INVALIDARG;
  // The request asks for at most one FILE row whose FILE_ID equals the key and whose VERSION
  // equals the revision, compared without regard to case; for key K1 and revision B the conditions
  // read (FILE_ID EQU K1) AND (VERSION EQU B).
  std::wstring request =
      L"<Request><Method><Name>HalvoQuery</Name><QueryControl><not_case_sensitive>TRUE</not_case_sensitive>"
      L"<max_rows>1</max_rows></QueryControl><SelectFields><FILE.FILE_ID/><FILE.VERSION/><FILE.FILE_NAME/>"
      L"<FILE.ORIGINATING_APP/><FILE.LOCKED_BY/></SelectFields><QUERIED_OBJECTS_LINKS><Object title=\"FILE\"/>"
      L"</QUERIED_OBJECTS_LINKS><SimpleCondition><Relation>(</Relation></SimpleCondition><SimpleCondition>"
      L"<Relation/><Object>FILE</Object><Field>FILE.FILE_ID</Field><Condition>EQU</Condition><Value>" +
      escapedKey +
      L"</Value></SimpleCondition><SimpleCondition><Relation>)</Relation></SimpleCondition><SimpleCondition>"
      L"<Relation>AND</Relation></SimpleCondition><SimpleCondition><Relation>(</Relation></SimpleCondition>"
      L"<SimpleCondition><Relation/><Object>FILE</Object><Field>FILE.VERSION</Field><Condition>EQU</Condition>"
      L"<Value>" +
      escapedRevision +
      L"</Value></SimpleCondition><SimpleCondition><Relation>)</Relation></SimpleCondition></Method></Request>";
  CServerResponseParser parser(poster.PostReply(request, connectionInfo));
  // A failed reply, or one that lacks an attribute, leaves that out as the caller passed it, and
  // the call still answers S_OK.
  if (parser.Ok()) {
    const std::wstring nameXPath = std::wstring(kReplyRowsPath) + L"/@FILE.FILE_NAME";
    const std::wstring appXPath = std::wstring(kReplyRowsPath) + L"/@FILE.ORIGINATING_APP";
    if (parser.HasNode(nameXPath)) *fileName = parser.GetNodeValue(nameXPath);
    if (parser.HasNode(appXPath)) *originatingApp = parser.GetNodeValue(appXPath);
  }
  return S_OK;
}

HRESULT CHubrelayApp::WriteIntegOpen(const std::wstring& objectName, const std::wstring& key,
                                     const std::wstring& revision, const std::wstring& originatingApp, LONG action) {
  // Without a program folder nothing is written, and the call answers S_OK.
  if (programFolder_.empty()) return S_OK;
  // One value a line: a value that would start a line of its own is refused.
  if (HasLineBreak(objectName) || HasLineBreak(key) || HasLineBreak(revision) || HasLineBreak(originatingApp))
    return E_INVALIDARG;
  // For DOC, key K1, revision A, application X and action 3, the file holds OBJECT=DOC, KEY=K1,
  // REV=A, ORIGINATING_APP=X and ACTION=3, each on its own line.
  std::wstring text = L"OBJECT=" + objectName + L"\nKEY=" + key + L"\nREV=" + revision + L"\nORIGINATING_APP=" +
                      originatingApp + L"\nACTION=" + std::to_wstring(action) + L"\n";
  // UTF-8, as the request object reads it back: no character is lost to a code page.
  return WriteFileBytes(programFolder_ + L"IntegOpen.txt", WideToUtf8(text), true) ? S_OK : E_FAIL;
}

HRESULT CHubrelayApp::VIXInvokeAction(BSTR bstrObjectName, BSTR bstrObjectKey, BSTR bstrObjectRevision,
                                      BSTR bstrOriginationApplication, LONG nAction, IDispatch* pICallingApp) {
  LogMessage("CHubrelayApp::VIXInvokeAction: Entering");
  // The calling interface receives the errors reported below, so a null one stops the call with
  // S_FALSE.
  if (!pICallingApp) {
    LogMessage("CHubrelayApp::VIXInvokeAction: missing pIErrorCallback interface");
    return S_FALSE;
  }
  HRESULT hr = S_OK;
  try {
    const std::wstring objectName = BstrToWstring(bstrObjectName);
    std::wstring originatingApp = BstrToWstring(bstrOriginationApplication);
    std::wstring key = BstrToWstring(bstrObjectKey);
    std::wstring revision = BstrToWstring(bstrObjectRevision);
    std::wstring fileName;
    const bool isFile = objectName == L"FILE";
    bool cancelled = false;

    if (isFile) {
      // A FILE object needs a server lookup only when its application is given as PDM; the lookup
      // fills in the file name and the stored application.
      if (originatingApp == L"PDM") hr = QueryFile(key, revision, &fileName, &originatingApp);
    } else {
      std::wstring pickedKey, pickedRevision, pickedApp;
      // Other objects go through the file browser, and its picked key, revision and application
      // replace the ones passed in.
      hr = GetFileToOpen(objectName, key, revision, nAction, &pickedKey, &pickedRevision, &pickedApp, &fileName);
      // A cancelled pick leaves every out empty: nothing is opened, written or started.
      cancelled = hr == S_OK && pickedKey.empty() && fileName.empty();
      key = pickedKey;
      revision = pickedRevision;
      originatingApp = pickedApp;
    }

    // Any result other than S_OK, S_FALSE included, skips the open and is returned as is.
    if (hr == S_OK && !cancelled) {
      if (originatingApp == L"PDM") {
        // For "part.prt" the dot is found at 4 and the mapper gets "prt"; a name without a dot
        // keeps the application PDM.
        std::size_t dot = fileName.rfind(L'.');
        if (dot != std::wstring::npos) {
          ExtensionMapper mapper;
          {
            std::lock_guard<std::mutex> lock(g_mapperMutex);
            // The mapper is copied under the lock and called outside it, so a replacement can go
            // on while it runs.
            mapper = Mapper();
          }
          if (mapper) originatingApp = mapper(fileName.substr(dot + 1));
          LogMessage("CHubrelayApp::VIXInvokeAction Changing ORIGINATING_APP based on file extension.");
        }
      }
      const CAddinModule* module = CAddinModules::Instance().FindByOriginatingApp(originatingApp);
      CAddin2Xml* session =
          module ? CUserProfile::Instance().FindAddin(module->GetCallingApp(), module->GetCallingAppVersion()) : nullptr;
      // An unknown application fails a FILE open, with error 70001 reported to the caller; other
      // objects fall through to the launcher path.
      if (isFile && !module) {
        LogMessage("CAddin2Xml::OpenInternal #70001 - Unsupported ORIGINATING_APP.");
        ReportErrorToCaller(pICallingApp, 70001, L"Unsupported ORIGINATING_APP " + originatingApp, L"Wrenlox",
                            nullptr);
        hr = S_FALSE;
      } else if (session) {
        // The session is held counted while it opens. The caller's interface is its error callback
        // only for the length of the open and is cleared whether the open returns or throws.
        ComPtr<CAddin2Xml> hold(session);
        session->SetErrorCallback(pICallingApp);
        try {
          hr = session->OpenInternal(L"FILE", key, revision, originatingApp, fileName, nAction);
        } catch (...) {
          session->SetErrorCallback(nullptr);
          throw;
        }
        session->SetErrorCallback(nullptr);
      } else {
        // The CAD application is not running with its add-in: the request waits in "IntegOpen.txt"
        // for the add-in, which "RunCAD.exe" starts.
        hr = WriteIntegOpen(objectName, BstrToWstring(bstrObjectKey), BstrToWstring(bstrObjectRevision),
                            originatingApp, nAction);
        if (SUCCEEDED(hr)) {
          // After a successful write the launcher starts with the application as its only
          // argument, or with none when it is empty. The caller is then told through
          // ReportErrorToCaller that the CAD application is being invoked.
          std::vector<std::wstring> arguments;
          if (!originatingApp.empty()) arguments.push_back(originatingApp);
          hr = LaunchProgram(programFolder_ + L"RunCAD.exe", arguments);
          if (SUCCEEDED(hr))
            ReportErrorToCaller(pICallingApp, kErrorInvokingCadApplication, L"Invoking CAD application ",
                                L"Wrenlox", nullptr);
        }
      }
    }
  } catch (const _com_error& e) {
    hr = e.Error();
  } catch (...) {
    hr = S_FALSE;
  }
  LogMessage("CHubrelayApp::VIXInvokeAction: Leaving");
  return hr;
}

HRESULT CHubrelayApp::GetFileToOpen(const std::wstring& objectName, const std::wstring& key,
                                    const std::wstring& revision, LONG action, std::wstring* outKey,
                                    std::wstring* outRevision, std::wstring* originatingApp, std::wstring* fileName) {
  LogMessage("CHubrelayApp::GetFileToOpen: Entering");
  // The outs are cleared first, so every early return and every unread pick leaves them empty.
  outKey->clear();
  outRevision->clear();
  originatingApp->clear();
  fileName->clear();
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"vixfile2.iclsfile", &clsid);
  ComPtr<IDispatch> object;
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(object.put()));
  // A browser that cannot be created returns its error; an object name other than ITEM or DOC
  // answers S_FALSE.
  if (FAILED(hr)) return hr;
  IClsFile browser(object.get());

  std::wstring names[2];
  if (objectName == L"ITEM") {
    names[0] = L"ITEM.ITEM_KEY";
    names[1] = L"ITEM.REVISION";
  } else if (objectName == L"DOC") {
    names[0] = L"DOC.DOC_KEY";
    names[1] = L"DOC.REVISION";
  } else {
    return S_FALSE;
  }
  const std::wstring values[2] = {key, revision};
  _variant_t fieldNames, fieldValues;
  // The names and values become variant arrays in matching order, key then revision, and serve as
  // the browser's criteria.
  CDpOleVariant(&fieldNames, names, 2);
  CDpOleVariant(&fieldValues, values, 2);

  VARIANT_BOOL picked = VARIANT_FALSE;
  // The owner window for the browser is destroyed whether the browser returns or throws.
  CreateOwnerWindow(action == QUERY_VIEW ? 14471 : 14470, ownerWindow_);
  try {
    browser.AddLinksCriteria(L"FILE", L"<PARAMS><PARAM id='filter' value='OnlyRegular'/></PARAMS>", L"DocFiles");
    picked = browser.ShowWithoutLogic(fieldNames, fieldValues, _bstr_t(objectName.c_str()), L"", L"QK");
  } catch (...) {
    DestroyOwnerWindow(ownerWindow_);
    throw;
  }
  DestroyOwnerWindow(ownerWindow_);

  HRESULT result = S_OK;
  // A browser closed without a pick answers S_OK with empty outs, which VIXInvokeAction takes as a
  // cancel.
  if (picked == VARIANT_TRUE) {
    _variant_t keys = browser.GetSelectedFileKeys();
    _variant_t selected = browser.GetSelectedFileValues();
    std::wstring app = BstrToWstring(browser.GetAttributeValue(L"FILE.ORIGINATING_APP"));
    std::wstring name = BstrToWstring(browser.GetSelectedFileName());
    // An empty list is no pick (empty outs); a list without the revision fails the call, outs empty.
    HRESULT read = ReadPickedKeyAndRevision(&selected, "CHubrelayApp::GetFileToOpen", outKey, outRevision);
    // A read that succeeds with a result other than S_OK leaves the outs empty and the call at
    // S_OK.
    if (read == S_OK) {
      *originatingApp = app;
      *fileName = name;
    } else if (FAILED(read)) {
      result = read;
    }
  }
  LogMessage("CHubrelayApp::GetFileToOpen: Leaving");
  return result;
}

// ---- About box ------------------------------------------------------------------------------------------

HRESULT CHubrelayApp::AboutDialog(BSTR, BSTR) {
  TraceFrame frame("CHubrelayApp::AboutDialog");
  try {
    // The owner window is made before anything else and destroyed on every path out, the two
    // catches included.
    CreateOwnerWindow(14467, ownerWindow_);
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(L"vixsplash.IclsAboutQuorix", &clsid);
    ComPtr<IDispatch> object;
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(object.put()));
    // When the about object cannot be created, no box is shown and the call still answers S_OK.
    if (SUCCEEDED(hr)) {
      const std::wstring tail = L"\\txtDisclaimer.txt";
      std::vector<std::wstring> candidates;
      std::optional<std::wstring> home = GetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME"));
      if (home && !home->empty()) candidates.push_back(*home + L"help" + tail);
      std::wstring appData = BstrToWstring(GetSpecialFolderPath(CSIDL_APPDATA));
      if (!appData.empty()) candidates.push_back(appData + L"OXAPLM\\help" + tail);
      std::wstring parent = BstrToWstring(GetParentFolder(GetModuleFolder()));
      if (!parent.empty()) candidates.push_back(parent + L"help" + tail);
      std::wstring path = L"C:\\clients\\6_3\\release\\help" + tail;
      // The candidates are tried in order: client folder, application data, then the parent of the
      // module folder. The first file that exists wins, and the fixed path is used when none does.
      for (const std::wstring& candidate : candidates) {
        if (FileExists(candidate)) {
          path = candidate;
          break;
        }
      }
      IClsAboutQuorix about(object.get());
      about.ShowAbout(_bstr_t(path.c_str()));
    }
    DestroyOwnerWindow(ownerWindow_);
  } catch (const _com_error& e) {
    DestroyOwnerWindow(ownerWindow_);
    return e.Error();
  } catch (...) {
    DestroyOwnerWindow(ownerWindow_);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CHubrelayApp::Test() {
  TraceFrame frame("CHubrelayApp::Test");
  // Does nothing beyond the trace frame and always answers S_OK.
  return S_OK;
}

}  // namespace hubrelay
