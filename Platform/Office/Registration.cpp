// The applications as programs and classes: their table, the in-process programs and file
// associations registered when this library loads, their class objects and ProgIDs, and VB's
// GetObject.
#include <mutex>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Rot.h"
#include "Platform/Office/Application.h"
#include "Platform/Office/Outlook.h"
#include "Platform/Office/Scripting.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/Process.h"

namespace office {

// Constructors of each kind's application; NewApplication is the only caller here and picks one of
// them by kind.
ComPtr<Application> NewWordApplication();
ComPtr<Application> NewExcelApplication();
ComPtr<Application> NewPowerPointApplication();
ComPtr<Application> NewProjectApplication();
ComPtr<Application> NewOutlookApplication();

namespace {

// Built once on first call and never changed, so the references that AllApps and InfoOf return
// stay valid for the life of the process. The row order is the order in which
// RegisterOfficeClasses registers classes and InfoOf searches, so the first row (Word) is also
// InfoOf's fallback.
const std::vector<AppInfo>& Table() {
  static const std::vector<AppInfo> apps = {
      {AppKind::Word, L"Word.Application", MakeGuid("{6F5C7A10-3B2E-4D81-9C47-E2A0B5D18F31}"), L"WINWORD.EXE", L"OpusApp",
       L"Microsoft Word", L"Software\\Microsoft\\Office\\Word\\Addins"},
      {AppKind::Excel, L"Excel.Application", MakeGuid("{6F5C7A11-3B2E-4D81-9C47-E2A0B5D18F31}"), L"EXCEL.EXE", L"XLMain",
       L"Microsoft Excel", L"Software\\Microsoft\\Office\\Excel\\Addins"},
      {AppKind::PowerPoint, L"PowerPoint.Application", MakeGuid("{6F5C7A12-3B2E-4D81-9C47-E2A0B5D18F31}"),
       L"POWERPNT.EXE", L"PP97FrameClass", L"Microsoft PowerPoint", L"Software\\Microsoft\\Office\\PowerPoint\\Addins"},
      {AppKind::Project, L"MSProject.Application", MakeGuid("{36D27C48-A1E8-11D3-BA55-00C04F72F325}"), L"WINPROJ.EXE",
       L"JWinproj-WhimperMainClass", L"Microsoft Project", L"Software\\Microsoft\\Office\\MS Project\\Addins"},
      {AppKind::Outlook, L"Outlook.Application", MakeGuid("{6F5C7A14-3B2E-4D81-9C47-E2A0B5D18F31}"), L"OUTLOOK.EXE",
       L"rctrl_renwnd32", L"Microsoft Outlook", L"Software\\Microsoft\\Office\\Outlook\\Addins"},
  };
  return apps;
}

// Registered under kFileSystemObjectProgId beside the application classes, and removed with them
// by UndoLocked.
constexpr CLSID kFileSystemObjectClsid = MakeGuid("{6F5C7A20-3B2E-4D81-9C47-E2A0B5D18F31}");

// One extension, with its leading dot, and the kind whose program opens it; several extensions
// share one kind.
struct Extension {
  const wchar_t* ext;
  AppKind kind;
};
// AppOfExtension matches these without regard to case, and Installer associates each one with its
// kind's program when the library loads.
const Extension kExtensions[] = {
    {L".doc", AppKind::Word},        {L".dot", AppKind::Word},        {L".docx", AppKind::Word},
    {L".dotx", AppKind::Word},       {L".docm", AppKind::Word},       {L".xls", AppKind::Excel},
    {L".xlt", AppKind::Excel},       {L".xlsx", AppKind::Excel},      {L".xltx", AppKind::Excel},
    {L".ppt", AppKind::PowerPoint},  {L".pps", AppKind::PowerPoint},  {L".pot", AppKind::PowerPoint},
    {L".pptx", AppKind::PowerPoint}, {L".ppsx", AppKind::PowerPoint}, {L".potx", AppKind::PowerPoint},
    {L".mpp", AppKind::Project},     {L".mpt", AppKind::Project},     {L".msg", AppKind::Outlook},
};

// What a program's start answers for a failure. "Not found" (which the shell's caller tells the
// user as a file it cannot find) only for a document that is not there: ERROR_PATH_NOT_FOUND when
// its folder is missing too, else ERROR_FILE_NOT_FOUND. Any other failure, of a document that is
// there or of the program, keeps its Win32 code, and a failure that has none (a document that is
// no document of its kind, for one) is ERROR_INVALID_DATA.
DWORD StartFailure(HRESULT hr, const std::wstring& document) {
  // Only a named document can turn the failure into a not-found one; with no document the code
  // comes from hr alone.
  if (!document.empty()) {
    const std::wstring full = ResolvePath(document);
    // A path that cannot be resolved at all counts as a missing folder.
    if (full.empty()) return ERROR_PATH_NOT_FOUND;
    if (!FileExists(full)) {
      std::wstring folder = full;
      PathRemoveFileSpec(folder);
      // Example: for "C:\Missing\a.doc", if C:\Missing is absent the result is
      // ERROR_PATH_NOT_FOUND, and if it is present the result is ERROR_FILE_NOT_FOUND. A bare name
      // whose folder part strips to empty also gives file not found.
      return folder.empty() || FolderExists(folder) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
  }
  // A document that is there must never be reported as not found, so a not-found code in hr, like
  // a success code, becomes ERROR_INVALID_DATA.
  const DWORD code = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : ERROR_INVALID_DATA;
  return code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ERROR_INVALID_DATA
                                                                                                : code;
}

// A program's start: the instance the user started before, else a new visible one; documents
// named on the command line are opened.
StartResult RunProgram(AppKind kind, const StartRequest& request) {
  ComPtr<Application> app;
  // The loop keeps the last match, so the last live instance the user launched is reused. For
  // Outlook any live instance is reused, so a second one is never started.
  for (const ComPtr<Application>& a : LiveApplications(kind))
    if (a->Launched() || kind == AppKind::Outlook) app = a;
  // Stays empty while the program itself starts, so a failure there reaches StartFailure with no
  // document and keeps its own Win32 code.
  std::wstring opening;  // the document being opened, while one is
  try {
    if (!app) {
      app = NewApplication(kind);
      // Both flags are true here, while CreateApplication starts with both false.
      app->Start(true, true);
    } else {
      app->SetVisible(true);
      app->Activate();
    }
    for (const std::wstring& arg : request.arguments) {
      // A switch ("/n", "-Embedding") unless it names a file (native paths begin with "/" too).
      if (arg.empty() || ((arg[0] == L'/' || arg[0] == L'-') && !PathFileExists(arg))) continue;
      opening = arg;
      if (kind == AppKind::Outlook) {
        // Outlook opens a file as an item shown in its own inspector rather than through OpenPath.
        // The cast relies on NewApplication returning an OutlookApplication for this kind.
        ComPtr<MailItem> item = static_cast<OutlookApplication*>(app.get())->CreateItemFromFile(arg);
        item->InspectorOf()->Show();
      } else {
        app->OpenPath(arg, false, true);
      }
      // Cleared after each success, so a later failure is not blamed on a document that opened.
      opening.clear();
    }
  } catch (const Error& e) {
    StartResult r;
    r.error = StartFailure(e.hr, opening);
    return r;
  }
  // A default-constructed result is what success returns.
  return StartResult{};
}

// Loading the library makes the programs startable and their documents openable.
struct Installer {
  // Runs when the library loads, through the global gInstaller. Each lambda captures its own kind
  // by value, so every program starts the application of its row.
  Installer() {
    for (const AppInfo& info : Table()) {
      AppKind kind = info.kind;
      RegisterInProcessProgram(info.program, [kind](const StartRequest& r) { return RunProgram(kind, r); });
    }
    // Each extension is associated with the program name of its kind's table row.
    for (const Extension& e : kExtensions) SetFileAssociation(e.ext, InfoOf(e.kind).program);
  }
} gInstaller;

// Guards gCookies and gRegistered, and is held by RegisterOfficeClasses and RevokeOfficeClasses.
std::mutex gRegMu;
// Cookies of the class objects that RegisterOne registered, so that UndoLocked can revoke exactly
// those.
std::vector<DWORD> gCookies;
// Makes a second RegisterOfficeClasses a no-op until the classes are revoked.
bool gRegistered = false;

// Backs each application class's factory. Outlook reuses the first live instance, and every other
// kind gets a new instance on each creation. An Error thrown while starting becomes its HRESULT
// and text through FailWithError.
HRESULT CreateApplication(AppKind kind, REFIID riid, void** ppv) {
  try {
    ComPtr<Application> app;
    if (kind == AppKind::Outlook) {
      std::vector<ComPtr<Application>> running = LiveApplications(kind);
      if (!running.empty()) app = running.front();  // Outlook runs once
    }
    if (!app) {
      app = NewApplication(kind);
      app->Start(false, false);
    }
    return app->QueryInterface(riid, ppv);
  } catch (const Error& e) {
    return FailWithError(e.hr, e.text);
  }
}

HRESULT CreateFileSystemObject(REFIID riid, void** ppv) {
  // While SetScriptingRuntimeAvailable(false) is in effect, the class answers as unregistered.
  if (!ScriptingRuntimeAvailable()) return REGDB_E_CLASSNOTREG;
  return NewFileSystemObject()->QueryInterface(riid, ppv);
}

// Writes the ProgID's default value, its CLSID subkey and the reverse CLSID\{id}\ProgID link. It
// stops at the first failing write and returns that Win32 code, leaving earlier keys for
// RemoveKeys.
LONG WriteKeys(const wchar_t* progId, const CLSID& clsid) {
  std::wstring id = GuidToString(clsid);
  LONG err = RegSetString(HKEY_CLASSES_ROOT, progId, L"", progId);
  if (err == ERROR_SUCCESS) err = RegSetString(HKEY_CLASSES_ROOT, std::wstring(progId) + L"\\CLSID", L"", id);
  if (err == ERROR_SUCCESS) err = RegSetString(HKEY_CLASSES_ROOT, L"CLSID\\" + id + L"\\ProgID", L"", progId);
  return err;
}

// Results are ignored, so it also serves after a partial WriteKeys or for keys that were never
// written.
void RemoveKeys(const wchar_t* progId, const CLSID& clsid) {
  RegDeleteTree(HKEY_CLASSES_ROOT, progId);
  RegDeleteTree(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidToString(clsid)).c_str());
}

// The caller holds gRegMu. It revokes every recorded class object and removes the keys of every
// table row and of FileSystemObject, so it works both as a rollback and as a revoke.
void UndoLocked() {
  for (DWORD cookie : gCookies) CoRevokeClassObject(cookie);
  gCookies.clear();
  for (const AppInfo& info : Table()) RemoveKeys(info.progId, info.clsid);
  RemoveKeys(kFileSystemObjectProgId, kFileSystemObjectClsid);
  gRegistered = false;
}

// Keys are written before the class object is registered, and the cookie is recorded only on
// success. The class object answers in-process and local-server requests and serves many
// creations.
HRESULT RegisterOne(const wchar_t* progId, const CLSID& clsid, ClassCreator create) {
  LONG err = WriteKeys(progId, clsid);
  if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(err));
  ComPtr<IClassFactory> factory = MakeClassFactory(std::move(create));
  DWORD cookie = 0;
  HRESULT hr = CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie);
  if (SUCCEEDED(hr)) gCookies.push_back(cookie);
  return hr;
}

}  // namespace

const std::vector<AppInfo>& AllApps() { return Table(); }

// A linear search; a kind with no row falls back to the first row instead of failing.
const AppInfo& InfoOf(AppKind kind) {
  for (const AppInfo& a : Table())
    if (a.kind == kind) return a;
  return Table().front();
}

bool AppOfExtension(std::wstring_view extension, AppKind* kind) {
  std::wstring ext(extension);
  // The leading dot is optional: "docx" and ".DOCX" both find Word. An empty string matches
  // nothing, and kind may be null to only test.
  if (!ext.empty() && ext[0] != L'.') ext.insert(ext.begin(), L'.');
  for (const Extension& e : kExtensions) {
    if (EqualsNoCase(e.ext, ext)) {
      if (kind) *kind = e.kind;
      return true;
    }
  }
  return false;
}

ComPtr<Application> NewApplication(AppKind kind) {
  switch (kind) {
    case AppKind::Word: return NewWordApplication();
    case AppKind::Excel: return NewExcelApplication();
    case AppKind::PowerPoint: return NewPowerPointApplication();
    case AppKind::Project: return NewProjectApplication();
    case AppKind::Outlook: return NewOutlookApplication();
  }
  // Reached only for a value outside the listed kinds.
  return nullptr;
}

// All or nothing: the first class that fails to register undoes everything done so far, and that
// failure is returned.
HRESULT RegisterOfficeClasses() {
  std::lock_guard lock(gRegMu);
  if (gRegistered) return S_OK;
  for (const AppInfo& info : Table()) {
    AppKind kind = info.kind;
    HRESULT hr = RegisterOne(info.progId, info.clsid, [kind](REFIID riid, void** ppv) { return CreateApplication(kind, riid, ppv); });
    if (FAILED(hr)) {
      UndoLocked();
      return hr;
    }
  }
  HRESULT hr = RegisterOne(kFileSystemObjectProgId, kFileSystemObjectClsid, CreateFileSystemObject);
  if (FAILED(hr)) {
    UndoLocked();
    return hr;
  }
  gRegistered = true;
  return S_OK;
}

HRESULT RevokeOfficeClasses() {
  std::lock_guard lock(gRegMu);
  UndoLocked();
  return S_OK;
}

HRESULT ProvideOfficeInProcess() {
  // Class objects for this process only: nothing is written into the registry and nothing is
  // offered to the user's other processes, so a program that does this leaves their Office alone.
  static std::once_flag once;
  static HRESULT result = S_OK;
  // Runs once per process, and later calls return the first call's result. The first failing
  // HRESULT is kept while the remaining classes are still registered.
  std::call_once(once, [] {
    for (const AppInfo& info : Table()) {
      AppKind kind = info.kind;
      ComPtr<IClassFactory> factory =
          MakeClassFactory([kind](REFIID riid, void** ppv) { return CreateApplication(kind, riid, ppv); });
      DWORD cookie = 0;
      HRESULT hr = CoRegisterClassObject(info.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  });
  return result;
}

// Quits every live instance of every kind, passing false for both arguments.
void EndAllApplications() {
  for (const AppInfo& info : Table())
    for (const ComPtr<Application>& app : LiveApplications(info.kind)) app->Quit(false, false);
}

// hr_ keeps the registration result; a failure does not make construction throw.
ScopedOffice::ScopedOffice() : hr_(RegisterOfficeClasses()) {}

// Quits the applications and sets the mailbox, mail editor, scripting availability and Project
// version to these values, then revokes the classes last.
ScopedOffice::~ScopedOffice() {
  EndAllApplications();
  ResetMailbox();
  SetWordAsMailEditor(false);
  SetScriptingRuntimeAvailable(true);
  SetProjectVersion(L"10.0");
  RevokeOfficeClasses();
}

std::vector<ComPtr<IDispatch>> RunningApplications(AppKind kind) {
  std::vector<ComPtr<IDispatch>> out;
  for (const ComPtr<Application>& a : LiveApplications(kind)) out.push_back(ComPtr<IDispatch>(static_cast<IDispatch*>(a.get())));
  return out;
}

// Starts the kind's program with no arguments. It then returns the first launched instance (any
// live one for Outlook), or null when the start failed or no such instance is found.
ComPtr<IDispatch> StartApplication(AppKind kind) {
  StartResult r = StartProgram(InfoOf(kind).program, {});
  if (!r.Started()) return nullptr;
  for (const ComPtr<Application>& a : LiveApplications(kind))
    if (a->Launched() || kind == AppKind::Outlook) return ComPtr<IDispatch>(static_cast<IDispatch*>(a.get()));
  return nullptr;
}

// With a path, a running object named by the resolved path or by the given path is preferred.
// Otherwise the file is opened by the named class, or by its extension when the class is absent or
// unknown.
HRESULT GetObject(const wchar_t* path, const wchar_t* className, IDispatch** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  try {
    if (path && *path) {
      std::wstring full = ResolvePath(path);
      ComPtr<IUnknown> running;
      if (SUCCEEDED(GetActiveObjectByName(full, running.put())) || SUCCEEDED(GetActiveObjectByName(path, running.put())))
        return running->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(object));
      if (FolderExists(full))
        return FailWithError(MK_E_CANTOPENFILE, L"\"" + std::wstring(path) + L"\" is a folder, not a file.");
      if (!FileExists(full)) return FailWithError(MK_E_CANTOPENFILE, L"The file \"" + std::wstring(path) + L"\" was not found.");
      AppKind kind;
      bool known = false;
      // A class name matching no ProgID in the table is ignored, and the extension decides.
      if (className && *className) {
        for (const AppInfo& info : Table())
          if (EqualsNoCase(info.progId, className)) {
            kind = info.kind;
            known = true;
          }
      }
      if (!known && !AppOfExtension(PathFindExtension(full), &kind))
        return FailWithError(MK_E_CANTOPENFILE, L"No application opens \"" + std::wstring(path) + L"\".");
      // What is returned is the opened document, not the application.
      ComPtr<Application> app = InstanceForOpening(kind);
      ComPtr<Document> doc = app->OpenForMoniker(full);
      return doc->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(object));
    }
    // From here the path is null or empty, so a class name is required.
    if (!className || !*className) return E_INVALIDARG;
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(className, &clsid);
    if (FAILED(hr)) return hr;
    // An empty path asks for a new object, as in VB's GetObject("", class); a null path attaches
    // to a running object of the class.
    if (path) {  // an empty path: a new object of the class
      return CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IDispatch::kIid, reinterpret_cast<void**>(object));
    }
    ComPtr<IUnknown> running;
    hr = GetActiveObject(clsid, nullptr, running.put());
    // Any failure to find a running object is reported as MK_E_UNAVAILABLE with a message naming
    // the class.
    if (FAILED(hr)) return FailWithError(MK_E_UNAVAILABLE, std::wstring(L"No ") + className + L" is running.");
    return running->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(object));
  } catch (const Error& e) {
    return FailWithError(e.hr, e.text);
  }
}

}  // namespace office
