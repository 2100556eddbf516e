/*
 * Keeps the process's list of running office application objects and implements Application and
 * Document, plus the scriptable Window, Windows, View, Pane, FileSearch and FoundFiles objects.
 * Application::Start creates the main window, enrolls the application in the shared list,
 * registers it in the running object table, shows it and then loads the COM add-ins found in the
 * registry; Quit undoes this in order and withdraws it from the list. Documents enter through
 * OpenDocument or AddUntitled, which reuse a document already open on the same path, and leave
 * through Document::Close, which calls back into RemoveDoc. A loaded document keeps its file open
 * and registered by name until it is saved elsewhere or closed.
 */
#include "Platform/Office/Application.h"

#include <algorithm>
#include <mutex>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Rot.h"
#include "Platform/Office/AddIn.h"
#include "Platform/Office/CommandBars.h"
#include "Platform/Office/Events.h"
#include "Platform/Office/Package.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Gdi.h"
#include "Platform/Ui/CommonDialogs.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Path.h"

namespace office {

namespace {

// Guards Live(); each function that reads or changes the list takes it, and none calls into an
// application while holding it.
std::mutex gLiveMu;
std::vector<ComPtr<Application>>& Live() {
  // Allocated once and never destroyed, so the ComPtrs it holds are not released at process exit.
  static auto* live = new std::vector<ComPtr<Application>>;
  return *live;
}

// Top-level menu titles per kind, with '&' marking each access key; Outlook has seven menus and
// the others nine, differing only in the seventh.
std::vector<std::wstring> MenusOf(AppKind kind) {
  switch (kind) {
    case AppKind::Word:
      return {L"&File", L"&Edit", L"&View", L"&Insert", L"F&ormat", L"&Tools", L"T&able", L"&Window", L"&Help"};
    case AppKind::Excel:
      return {L"&File", L"&Edit", L"&View", L"&Insert", L"F&ormat", L"&Tools", L"&Data", L"&Window", L"&Help"};
    case AppKind::PowerPoint:
      return {L"&File", L"&Edit", L"&View", L"&Insert", L"F&ormat", L"&Tools", L"Sli&de Show", L"&Window", L"&Help"};
    case AppKind::Project:
      return {L"&File", L"&Edit", L"&View", L"&Insert", L"F&ormat", L"&Tools", L"&Project", L"&Window", L"&Help"};
    case AppKind::Outlook:
      return {L"&File", L"&Edit", L"&View", L"&Go", L"&Tools", L"&Actions", L"&Help"};
  }
  return {};
}

// Outlook answers null, so its Application gets no event connection point (see the constructor).
const IID* EventsOf(AppKind kind) {
  switch (kind) {
    case AppKind::Word: return &kWordApplicationEventsIid;
    case AppKind::Excel: return &kExcelApplicationEventsIid;
    case AppKind::PowerPoint: return &kPowerPointApplicationEventsIid;
    case AppKind::Project: return &kProjectApplicationEventsIid;
    case AppKind::Outlook: return nullptr;
  }
  return nullptr;
}

// The COMAddIn object an add-in receives at its connection.
class ComAddIn : public Object {
 public:
  // ProgId, Description and Connect can only be read; Object can also be set, which is how an
  // add-in hands its own object to callers.
  ComAddIn(std::wstring progId, std::wstring description) : progId_(std::move(progId)), description_(std::move(description)) {}
  const ClassInfo& Info() const override {
    // Built once on the first call and shared by every ComAddIn.
    static const ClassInfo& info =
        Members<ComAddIn>(L"COMAddIn")
            .Get(L"ProgId", [](ComAddIn& a, Call& c) { c.result = a.progId_.c_str(); })
            .Get(L"Description", [](ComAddIn& a, Call& c) { c.result = a.description_.c_str(); })
            .Get(L"Connect", [](ComAddIn& a, Call& c) { c.result = a.connected_; })
            .Prop(L"Object", [](ComAddIn& a, Call& c) { c.result = Dispatch(a.object_.get()); },
                  [](ComAddIn& a, Call& c) { a.object_ = c.Object(0); })
            .Done();
    return info;
  }
  // Set by LoadAddIns when OnConnection succeeds and cleared again on failure or by UnloadAddIns.
  void SetConnected(bool connected) { connected_ = connected; }

 private:
  std::wstring progId_;
  std::wstring description_;
  bool connected_ = false;
  ComPtr<IDispatch> object_;
};

// An empty array for the add-in calls' `custom` argument.
struct Custom {
  // A one-dimensional VARIANT array with no elements; the add-in gets its address, so the
  // destructor destroys whatever array `array` holds when the call is over.
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  ~Custom() {
    if (array) SafeArrayDestroy(array);
  }
};

// Calls an add-in member through IDTExtensibility2, or by name when the object has only IDispatch.
HRESULT CallAddIn(IDispatch* addin, const wchar_t* member, IDispatch* app, IDispatch* instance, LONG mode) {
  // Custom lives for the whole call, so both call paths hand the add-in a valid array pointer
  // until it returns.
  Custom custom;
  ComPtr<IDTExtensibility2> ext;
  // The vtable is used whenever the object answers IDTExtensibility2; any other member name then
  // fails with E_INVALIDARG, so OnAddInsUpdate is never called this way.
  if (SUCCEEDED(addin->QueryInterface(IDTExtensibility2::kIid, reinterpret_cast<void**>(ext.put()))) && ext) {
    std::wstring m = member;
    if (m == L"OnConnection") return ext->OnConnection(app, mode, instance, &custom.array);
    if (m == L"OnDisconnection") return ext->OnDisconnection(mode, &custom.array);
    if (m == L"OnStartupComplete") return ext->OnStartupComplete(&custom.array);
    if (m == L"OnBeginShutdown") return ext->OnBeginShutdown(&custom.array);
    return E_INVALIDARG;
  }
  VARIANT arr;
  VariantInit(&arr);
  // Passed by reference, so a by-name call sees the same SAFEARRAY** as a vtable call would.
  arr.vt = VT_ARRAY | VT_VARIANT | VT_BYREF;
  arr.pparray = &custom.array;
  std::wstring m = member;
  std::vector<VARIANT> args;
  if (m == L"OnConnection") {
    // Arguments are in the members' declared order; each by-name call ends with the array.
    args = {_variant_t(app), _variant_t(static_cast<long>(mode)), _variant_t(instance), arr};
  } else if (m == L"OnDisconnection") {
    args = {_variant_t(static_cast<long>(mode)), arr};
  } else {
    args = {arr};
  }
  HRESULT hr = DispatchInvoke(addin, member, DISPATCH_METHOD, std::span<const VARIANT>(args), nullptr);
  // Skips the last argument: it only points at `custom.array`, which Custom destroys.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) VariantClear(&args[i]);
  return hr;
}

}  // namespace

// ---- the process's applications ------------------------------------------------------------------------

std::vector<ComPtr<Application>> LiveApplications(AppKind kind) {
  // Answers a copy made under the lock, skipping ended applications, so callers can use it without
  // holding gLiveMu.
  std::lock_guard lock(gLiveMu);
  std::vector<ComPtr<Application>> out;
  for (auto& a : Live())
    if (a->Kind() == kind && !a->Ended()) out.push_back(a);
  return out;
}

void Enroll(const ComPtr<Application>& app) {
  std::lock_guard lock(gLiveMu);
  Live().push_back(app);
}

void Withdraw(Application* app) {
  // Declared before `lock`, so it is destroyed after the lock is released, as the note below
  // relies on.
  ComPtr<Application> keep;
  std::lock_guard lock(gLiveMu);
  auto& live = Live();
  for (auto it = live.begin(); it != live.end(); ++it) {
    if (it->get() == app) {
      keep = *it;  // released after the lock
      live.erase(it);
      break;
    }
  }
}

// Reuses the first running application of that kind in enrollment order; otherwise starts a new
// one hidden and not marked as launched.
ComPtr<Application> InstanceForOpening(AppKind kind) {
  std::vector<ComPtr<Application>> running = LiveApplications(kind);
  if (!running.empty()) return running.front();
  ComPtr<Application> app = NewApplication(kind);
  app->Start(false, false);
  return app;
}

// Numbers come from the caller: Word with 3 gives "Document3", Excel "Book3"; Outlook always
// answers "Untitled".
std::wstring UntitledName(AppKind kind, int n) {
  switch (kind) {
    case AppKind::Word: return L"Document" + std::to_wstring(n);
    case AppKind::Excel: return L"Book" + std::to_wstring(n);
    case AppKind::PowerPoint: return L"Presentation" + std::to_wstring(n);
    case AppKind::Project: return L"Project" + std::to_wstring(n);
    case AppKind::Outlook: return L"Untitled";
  }
  return {};
}

namespace {

// The whole of a file a document takes in; one that cannot be read fails with the file system's
// code and a message that names it (after `lead`, which says what the file is for).
std::string ReadTakenInFile(const std::wstring& path, const wchar_t* lead) {
  std::string bytes;
  // Fail raises an Error carrying the HRESULT (Document::ConfirmClose catches it by that code), so
  // on failure nothing is returned; e.g. lead "The template " and path C:\t.dot give: The template
  // "C:\t.dot" cannot be read.
  if (!ReadFileBytes(path, &bytes)) {
    DWORD err = GetLastError();
    Fail(HRESULT_FROM_WIN32(err), lead + (L"\"" + path + L"\" cannot be read."));
  }
  return bytes;
}

}  // namespace

std::string ReadTemplate(const std::wstring& path) { return ReadTakenInFile(path, L"The template "); }

// With an empty lead the message begins with the quoted path.
std::string ReadInsertedFile(const std::wstring& path) { return ReadTakenInFile(path, L""); }

bool SamePath(std::wstring_view a, std::wstring_view b) {
  // An empty path never matches, not even another empty one; otherwise both are resolved and
  // compared ignoring case.
  if (a.empty() || b.empty()) return false;
  return EqualsNoCase(ResolvePath(a), ResolvePath(b));
}

// ---- Application -----------------------------------------------------------------------------------------

Application::Application(AppKind kind) : kind_(kind) {
  // Only kinds with an events interface get a connection point, so firing events on an Outlook
  // application has no sinks to reach.
  if (const IID* events = EventsOf(kind)) AddConnectionPoint(*events);
}

// The window procedure made in Start keeps its own copy of `alive_` and reads through it, so
// messages arriving after destruction go to DefWindowProc instead of this object.
Application::~Application() { *alive_ = nullptr; }

LRESULT Application::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Made on first use and then the same set each time, until Quit detaches and drops it.
ComPtr<CommandBars> Application::Bars() {
  if (!bars_) bars_ = Make<CommandBars>(*this, MenusOf(kind_));
  return bars_;
}

std::vector<ComPtr<CommandBars>> Application::AllBarSets() { return {Bars()}; }

// The flag is stored even before a window exists; Start calls this again once the window is made,
// and the stored window state picks how it is shown.
void Application::SetVisible(bool visible) {
  visible_ = visible;
  if (!window_) return;
  if (!visible) {
    ShowWindow(window_, SW_HIDE);
  } else if (windowState_ == MaximizedState()) {
    ShowWindow(window_, SW_SHOWMAXIMIZED);
  } else if (windowState_ == MinimizedState()) {
    ShowWindow(window_, SW_SHOWMINIMIZED);
  } else {
    ShowWindow(window_, SW_SHOWNORMAL);
  }
}

void Application::SetWindowState(LONG state) {
  // Any value other than the three states fails before anything changes.
  if (state != NormalState() && state != MaximizedState() && state != MinimizedState())
    Fail(E_INVALIDARG, L"There is no window state " + std::to_wstring(state) + L".");
  windowState_ = state;
  // A hidden application only records the state; it takes effect at the next SetVisible(true).
  if (visible_) SetVisible(true);
}

void Application::Activate() {
  if (window_) SetForegroundWindow(window_);
}

// With N for Name() and an active document "Book1": Excel or Project give "N - Book1", Word "Book1
// - N", PowerPoint "N - [Book1]"; without an active document all but Outlook show just N, and
// Outlook always shows "Inbox - N".
std::wstring Application::Caption() const {
  std::wstring doc = active_ ? active_->Name() : std::wstring();
  switch (kind_) {
    case AppKind::Word: return doc.empty() ? Name() : doc + L" - " + Name();
    case AppKind::PowerPoint: return doc.empty() ? Name() : Name() + L" - [" + doc + L"]";
    case AppKind::Outlook: return L"Inbox - " + Name();
    default: return doc.empty() ? Name() : Name() + L" - " + doc;
  }
}

void Application::UpdateCaption() {
  if (!window_) return;
  SetWindowCaption(window_, Caption());
  // Redraws at once, so the new caption appears without waiting for a later paint.
  RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

Document* Application::ActiveDoc() const { return active_; }

Document* Application::FindDoc(std::wstring_view path) const {
  // Untitled documents never match; the first match in docs_ order wins.
  for (const auto& d : docs_)
    if (d->HasFile() && SamePath(d->FullName(), path)) return d.get();
  return nullptr;
}

void Application::ActivateDoc(Document* doc) {
  // active_ is set before the caption update and the hook, so both already see the new document.
  active_ = doc;
  UpdateCaption();
  OnActivated(doc);
}

void Application::AddDoc(const ComPtr<Document>& doc, bool activate) {
  docs_.push_back(doc);
  if (activate)
    ActivateDoc(doc.get());
  else
    UpdateCaption();
}

ComPtr<Document> Application::OpenDocument(const std::wstring& path, bool readOnly, bool withWindow,
                                           const std::function<ComPtr<Document>()>& make) {
  // An already open document is answered as it is: readOnly is not applied again, and without
  // withWindow its window is left as it was.
  if (Document* open = FindDoc(path)) {
    if (withWindow) {
      ShowDocumentWindow(*open, true);
      ActivateDoc(open);
    }
    return ComPtr<Document>(open);
  }
  // make() runs only for a new document; if Load fails, the document was never added, so the
  // application's list and caption stay unchanged.
  ComPtr<Document> doc = make();
  doc->Load(path, readOnly);
  ShowDocumentWindow(*doc, withWindow);
  AddDoc(doc, withWindow);
  // OnOpened runs only for a newly loaded document, never for one that was reused.
  OnOpened(*doc);
  return doc;
}

ComPtr<Document> Application::AddUntitled(const ComPtr<Document>& doc, bool withWindow) {
  // untitled_ only grows, so closing Document1 and adding another untitled document gives
  // Document2, not Document1.
  doc->SetUntitledName(UntitledName(kind_, ++untitled_));
  ShowDocumentWindow(*doc, withWindow);
  AddDoc(doc, withWindow);
  return doc;
}

void Application::ShowDocumentWindow(Document& doc, bool shown) { doc.SetWindowVisible(shown); }

void Application::RemoveDoc(Document* doc) {
  // Taken before the erase, so `doc` stays usable for the rest of this method even when docs_ held
  // it last.
  ComPtr<Document> keep(doc);
  std::erase_if(docs_, [doc](const ComPtr<Document>& d) { return d.get() == doc; });
  if (active_ == doc) {
    active_ = nullptr;
    // The new active document is the most recently added one whose window exists and is visible;
    // e.g. with A, B, C open, C active and closing, and B hidden, A becomes active; if none
    // qualifies, active_ stays null and OnActivated is not called.
    for (auto it = docs_.rbegin(); it != docs_.rend() && !active_; ++it)
      if ((*it)->HasWindow() && (*it)->WindowVisible()) active_ = it->get();
    UpdateCaption();
    if (active_) OnActivated(active_);
  } else {
    UpdateCaption();
  }
}

void Application::Start(bool visible, bool launched) {
  launched_ = launched;
  // Every start begins in the normal state, whatever state the object was left in.
  windowState_ = NormalState();
  // The procedure captures a copy of `alive_`, not `this`, so it can tell when the application has
  // been destroyed (see the destructor).
  window_ = CreateWindowHandle(InfoOf(kind_).windowClass, Caption(), 0,
                               [alive = alive_](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
                                 if (Application* app = *alive) return app->WindowProc(hwnd, msg, wParam, lParam);
                                 return DefWindowProc(hwnd, msg, wParam, lParam);
                               });
  // Enrolled before the running object table registration and before add-ins load, so
  // LiveApplications already finds it while add-ins connect.
  Enroll(ComPtr<Application>(this));
  // A weak registration under the kind's class ID; the cookie is revoked in Quit.
  RegisterActiveObject(static_cast<IDispatch*>(this), InfoOf(kind_).clsid, ACTIVEOBJECT_WEAK, &rotCookie_);
  SetVisible(visible);
  if (visible) Activate();
  // Add-ins load last, after the window exists and is shown, so OnConnection sees a started
  // application.
  LoadAddIns();
}

void Application::LoadAddIns() {
  std::wstring key = InfoOf(kind_).addinsKey;
  HKEY h = nullptr;
  // No add-ins key for this kind means no add-ins; the method simply returns.
  if (RegOpenKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return;
  std::vector<std::wstring> progIds;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD size = 256;
    // The key is read into a buffer of 256 characters; a longer name makes RegEnumKeyEx fail and
    // ends the listing there, so later keys are skipped.
    if (RegEnumKeyEx(h, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    progIds.push_back(name);
  }
  // The key is closed before any add-in is created, so no registry handle stays open during add-in
  // code.
  RegCloseKey(h);
  for (const std::wstring& progId : progIds) {
    DWORD behavior = 0;
    if (RegGetDword(HKEY_CURRENT_USER, key + L"\\" + progId, L"LoadBehavior", &behavior) != ERROR_SUCCESS) continue;
    // Both low bits must be set: LoadBehavior 3 or 11 (8 + 3) loads, while 2 or 9 (8 + 1) does
    // not.
    if ((behavior & 3) != 3) continue;  // connected and loaded at start-up
    std::wstring description;
    RegGetString(HKEY_CURRENT_USER, key + L"\\" + progId, L"Description", &description);
    CLSID clsid{};
    ComPtr<IDispatch> object;
    if (FAILED(CLSIDFromProgID(progId.c_str(), &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IDispatch::kIid,
                                reinterpret_cast<void**>(object.put()))) ||
        !object) {
      continue;  // an add-in that cannot be created is not loaded
    }
    ComPtr<ComAddIn> instance = Make<ComAddIn>(progId, description);
    instance->SetConnected(true);
    // Recorded before OnConnection runs; a failed connection removes the entry again and marks the
    // COMAddIn disconnected, without calling OnDisconnection.
    addIns_.push_back(AddIn{progId, object, ComPtr<IDispatch>(instance.get())});
    if (FAILED(CallAddIn(object, L"OnConnection", static_cast<IDispatch*>(this), instance.get(), ext_cm_Startup))) {
      instance->SetConnected(false);
      addIns_.pop_back();
    }
  }
  // Iterates a copy, so add-ins that change addIns_ during their call cannot disturb the loop;
  // results of OnStartupComplete are ignored.
  std::vector<AddIn> loaded = addIns_;
  for (const AddIn& a : loaded) CallAddIn(a.object, L"OnStartupComplete", nullptr, nullptr, 0);
}

void Application::UnloadAddIns() {
  std::vector<AddIn> loaded;
  // addIns_ is emptied before any add-in runs, so an unload reached again from inside a callback
  // finds nothing left to disconnect.
  loaded.swap(addIns_);
  for (const AddIn& a : loaded) {
    CallAddIn(a.object, L"OnDisconnection", nullptr, nullptr, ext_dm_HostShutdown);
    // Native recovers the ComAddIn behind the stored IDispatch so its Connect property can be
    // cleared.
    if (ComPtr<ComAddIn> c = Native<ComAddIn>(a.instance.get())) c->SetConnected(false);
  }
}

bool Application::CloseAllForQuit(bool prompt, std::optional<bool> saveChanges) {
  // A copy, because Close removes each document from docs_ during the loop.
  std::vector<ComPtr<Document>> docs = docs_;
  for (const ComPtr<Document>& d : docs) {
    if (d->Detached()) continue;
    // Without prompt and without saveChanges, documents are closed without asking or saving.
    if (prompt || saveChanges) {
      // A cancel stops the quit, but documents closed earlier in the loop stay closed.
      if (!d->ConfirmClose(saveChanges)) return false;
    }
    d->Close();
  }
  return true;
}

bool Application::Quit(bool prompt, std::optional<bool> saveChanges) {
  if (ended_) return true;
  // Withdraw drops the list's reference to this application, so `keep` holds it alive until Quit
  // returns.
  ComPtr<Application> keep(this);
  {
    std::vector<AddIn> loaded = addIns_;
    // OnBeginShutdown goes out before any document closes; if closing is then cancelled, Quit
    // returns false with the add-ins still loaded.
    for (const AddIn& a : loaded) CallAddIn(a.object, L"OnBeginShutdown", nullptr, nullptr, 0);
  }
  if (!CloseAllForQuit(prompt, saveChanges)) return false;
  UnloadAddIns();
  // Marked ended before teardown, so LiveApplications stops answering it and a later Quit returns
  // at once.
  ended_ = true;
  if (bars_) bars_->Detach();
  bars_ = nullptr;
  if (rotCookie_) RevokeActiveObject(rotCookie_, nullptr);
  rotCookie_ = 0;
  if (window_) DestroyWindow(window_);
  window_ = 0;
  Detach();
  Withdraw(this);
  return true;
}

bool Application::RunBuiltIn(LONG id) {
  // Only the save control is built in; any other id answers false, leaving the command to its
  // caller.
  if (id != kSaveControlId) return false;
  SaveCommand();
  return true;
}

void Application::SaveCommand() {
  Document* doc = ActiveDoc();
  // Fail does not return, so `doc` is not null below.
  if (!doc) Fail(E_FAIL, L"There is no document to save.");
  ComPtr<Document> keep(doc);
  if (!doc->HasFile()) {
    std::optional<std::wstring> name = doc->AskSaveAsName();
    // Unlike Document::Save, which fails with OFFICE_E_COMMAND_FAILED when the picker is
    // cancelled.
    if (!name) return;  // the user cancelled the picker: the command just ends
    doc->SaveAs(*name);
    return;
  }
  doc->Save();
}

// ---- Document ------------------------------------------------------------------------------------------

Document::Document(Application& app) : app_(&app) {}

// A document destroyed without Close still drops its running object table registration.
Document::~Document() { Revoke(); }

Application& Document::RequireApp() const {
  CheckAlive();
  // app_ is null once the document has been closed or detached, so every member that needs the
  // application fails from then on.
  if (!app_) Fail(OFFICE_E_DELETED, L"The document has been closed.");
  return *app_;
}

void Document::SetFullName(const std::wstring& full) {
  fullName_ = full;
  // E.g. "C:\d\a.doc" gives name_ "a.doc" and folder_ "C:\d".
  name_ = PathFindFileName(full);
  folder_ = full;
  PathRemoveFileSpec(folder_);
}

void Document::Hold(const std::wstring& path) {
  // Any earlier hold is closed first; the result of the new Open is not checked, so a file that
  // cannot be opened is simply not held.
  held_.Close();
  held_.Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

void Document::ReleaseFile() { held_.Close(); }

void Document::Register() {
  // Revoked first, so a document is registered at most once, and only under its current full name.
  Revoke();
  if (!fullName_.empty()) RegisterActiveObjectByName(static_cast<IDispatch*>(this), fullName_, ACTIVEOBJECT_WEAK, &rotCookie_);
}

void Document::Revoke() {
  if (rotCookie_) RevokeActiveObject(rotCookie_, nullptr);
  rotCookie_ = 0;
}

void Document::Load(const std::wstring& path, bool readOnly) {
  std::wstring full = ResolvePath(path);
  // Every check up to Parse fails before the document's name, hold or flags change.
  if (full.empty() || !FileExists(full))
    Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"The file \"" + path + L"\" was not found.");
  File file;
  if (!file.Open(full, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)) {
    DWORD err = GetLastError();
    Fail(HRESULT_FROM_WIN32(err), L"\"" + path + L"\" cannot be opened: " + SystemMessageTextWin32(err));
  }
  // No document is made of more than its parts may unpack to: a larger file is refused before it
  // is read.
  if (std::optional<ULONGLONG> size = file.Size(); size && *size > Package::MaxUnpackedBytes())
    Fail(OFFICE_E_CORRUPT, L"\"" + full + L"\" cannot be opened: the file is larger than " +
                               std::to_wstring(Package::MaxUnpackedBytes() / (1024 * 1024)) + L" MiB, the most " +
                               Utf8ToWide(Package::MaxUnpackedSetting()) + L" allows.");
  std::string bytes;
  if (!file.ReadAll(&bytes)) {
    DWORD err = GetLastError();
    Fail(HRESULT_FROM_WIN32(err), L"\"" + path + L"\" cannot be read: " + SystemMessageTextWin32(err));
  }
  Parse(bytes, full);
  // The handle used for reading becomes the hold, so the file stays open from the read on without
  // being opened again.
  held_ = std::move(file);
  SetFullName(full);
  // Read-only when the caller asks for it, when the parsed content says so, or when the file has
  // the read-only attribute.
  readOnly_ = readOnly || ParsedReadOnly() || (GetFileAttributes(full) & FILE_ATTRIBUTE_READONLY) != 0;
  saved_ = true;
  Register();
}

void Document::BeforeSave() {
  // Last Save Time and Last Author are overwritten on every save; Creation Date and Author only
  // when still empty.
  props_.SetBuiltIn(static_cast<std::size_t>(PropertyStore::BuiltInIndex(L"Last Save Time")),
                    _variant_t(GetCurrentVariantTime(), VT_DATE));
  props_.SetBuiltInText(L"Last Author", GetUserName());
  if (props_.BuiltInText(L"Creation Date").empty())
    props_.SetBuiltIn(static_cast<std::size_t>(PropertyStore::BuiltInIndex(L"Creation Date")),
                      _variant_t(GetCurrentVariantTime(), VT_DATE));
  if (props_.BuiltInText(L"Author").empty()) props_.SetBuiltInText(L"Author", GetUserName());
  // RequireApp makes a save of a closed document fail here, before anything is written.
  props_.SetBuiltInText(L"Application Name", RequireApp().Name());
}

void Document::WriteFile(const std::wstring& path) {
  // The save's own properties (last save time, author) are in the document now: until the write
  // has succeeded, the document differs from its file.
  saved_ = false;
  saveTarget_ = path;
  const bool same = !fullName_.empty() && SamePath(path, fullName_);
  // The hold shares only reading, so the document's own file is released before it is replaced and
  // held again afterwards, also when the write throws.
  if (same) ReleaseFile();
  // The content is written as it is made, by a durable replace: a failure (or an error while it is
  // made) leaves the file as it was.
  bool ok = false;
  try {
    ok = WriteFileDurably(path, [this](const std::function<bool(std::string_view)>& sink) { return SerializeTo(sink); });
  } catch (...) {
    if (same) Hold(fullName_);
    throw;
  }
  // The error code is read before Hold, whose own calls could change the thread's last error.
  DWORD err = GetLastError();
  if (same) Hold(fullName_);
  if (!ok) {
    // The system text is trimmed of its trailing line ends before it goes into the message.
    std::wstring reason = SystemMessageTextWin32(err);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r')) reason.pop_back();
    Fail(HRESULT_FROM_WIN32(err), L"\"" + path + L"\" could not be saved: " + reason);
  }
}

void Document::Save() {
  RequireApp();
  if (!HasFile()) {
    std::optional<std::wstring> name = AskSaveAsName();
    // This error code is what ConfirmClose reads as the user cancelling.
    if (!name) Fail(OFFICE_E_COMMAND_FAILED, L"The save was cancelled.");
    SaveAs(*name);
    return;
  }
  if (readOnly_) Fail(OFFICE_E_READ_ONLY, L"\"" + name_ + L"\" is read-only; save it under another name.");
  BeforeSave();
  WriteFile(fullName_);
  // saved_ turns true only after WriteFile has returned without failing.
  saved_ = true;
  AfterSave();
}

void Document::SaveAs(const std::wstring& path) {
  Application& app = RequireApp();
  std::wstring target = ResolvePath(path);
  if (target.empty()) Fail(E_INVALIDARG, L"\"" + path + L"\" is no file name.");
  // Saving onto its own path is allowed unless read-only; onto the file of another open document
  // it is refused.
  if (!fullName_.empty() && SamePath(target, fullName_)) {
    if (readOnly_) Fail(OFFICE_E_READ_ONLY, L"\"" + name_ + L"\" is read-only; save it under another name.");
  } else if (Document* other = app.FindDoc(target)) {
    Fail(E_ACCESSDENIED, L"\"" + path + L"\" is open in another window (" + other->Name() + L").");
  }
  BeforeSave();
  WriteFile(target);
  // Only a save to a new path changes the document's identity: the old file is released, the old
  // name revoked, the new name set, made writable, held and registered.
  if (fullName_.empty() || !SamePath(target, fullName_)) {
    ReleaseFile();
    Revoke();
    SetFullName(target);
    readOnly_ = false;
    Hold(fullName_);
    Register();
  }
  saved_ = true;
  app.UpdateCaption();
  AfterSave();
}

std::optional<std::wstring> Document::AskSaveAsName() {
  Application& app = RequireApp();
  ui::FileDialog picker;
  picker.mode = ui::FileDialog::Mode::Save;
  picker.title = L"Save As";
  std::wstring ext = DefaultExtension();
  picker.fileName = PathFindBaseName(name_) + ext;
  // The default extension drops the leading dot: ".doc" gives "doc"; an empty extension gives
  // none.
  picker.defaultExtension = ext.empty() ? std::wstring() : ext.substr(1);
  picker.filters = {{app.Name() + L" files", L"*" + ext}, {L"All files", L"*.*"}};
  // A saved document starts in its own folder, an untitled one in the user's documents folder.
  picker.initialFolder = HasFile() ? Path() : GetSpecialFolder(CSIDL_PERSONAL);
  if (!picker.Show(app.MainWindow())) return std::nullopt;
  return picker.Path();
}

bool Document::ConfirmClose(std::optional<bool> saveChanges) {
  // A given choice is followed without asking: true saves only if there are unsaved changes, false
  // closes without saving.
  if (saveChanges) {
    if (*saveChanges && !saved_) Save();
    return true;
  }
  // No question is asked when there is nothing to save, when the document has no application, or
  // when the application is hidden.
  if (saved_ || !app_ || !app_->Visible()) return true;
  int answer = MessageBox(app_->MainWindow(), L"Do you want to save the changes you made to " + name_ + L"?",
                          app_->Name(), MB_YESNOCANCEL | MB_ICONEXCLAMATION);
  if (answer == IDCANCEL) return false;
  if (answer == IDYES) {
    try {
      Save();
    } catch (const Error& e) {
      // Other errors of the save propagate to the caller.
      if (e.hr == OFFICE_E_COMMAND_FAILED) return false;  // the picker was cancelled
      throw;
    }
  }
  return true;
}

void Document::Close() {
  ReleaseFile();
  Revoke();
  // Copied before Detach, which clears app_, so RemoveDoc can still reach the application.
  Application* app = app_;
  // Holds the document while RemoveDoc erases the application's reference to it.
  ComPtr<Document> keep(this);
  if (app) app->RemoveDoc(this);
  Detach();
}

void Document::Detach() {
  // Cleared before the base detach, so RequireApp fails for this document from here on.
  app_ = nullptr;
  Object::Detach();
}

// ---- windows -------------------------------------------------------------------------------------------------

namespace {

// `pane_` picks whether Type reads and sets the pane's view type or the document's own.
class View : public Object {
 public:
  View(Document& doc, bool pane) : doc_(&doc), pane_(pane) {}
  const ClassInfo& Info() const override {
    static const ClassInfo& info =
        Members<View>(L"View")
            .Prop(L"Type",
                  [](View& v, Call& c) {
                    v.doc_->CheckAlive();
                    c.result = static_cast<long>(v.pane_ ? v.doc_->PaneViewType() : v.doc_->ViewType());
                  },
                  [](View& v, Call& c) {
                    v.doc_->CheckAlive();
                    LONG type = c.Long(0);
                    // Values outside 1 to 7 fail before anything changes.
                    if (type < 1 || type > 7) Fail(E_INVALIDARG, L"There is no view type " + std::to_wstring(type) + L".");
                    if (v.pane_) {
                      v.doc_->SetPaneViewType(type);
                    } else {
                      // Setting the main view also sets the pane's, while setting a pane's view
                      // leaves the main one unchanged.
                      v.doc_->SetViewType(type);
                      v.doc_->SetPaneViewType(type);
                    }
                  })
            .Prop(L"SplitSpecial",
                  [](View& v, Call& c) {
                    v.doc_->CheckAlive();
                    c.result = static_cast<long>(v.doc_->SplitSpecial());
                  },
                  [](View& v, Call& c) {
                    v.doc_->CheckAlive();
                    v.doc_->SetSplitSpecial(c.Long(0));
                  })
            .Done();
    return info;
  }

 private:
  ComPtr<Document> doc_;
  bool pane_;
};

class Pane : public Object {
 public:
  explicit Pane(Document& doc) : doc_(&doc) {}
  const ClassInfo& Info() const override {
    static const ClassInfo& info =
        Members<Pane>(L"Pane")
            .Get(L"View", [](Pane& p, Call& c) { c.result = Dispatch(Make<View>(*p.doc_, true).get()); })
            .Done();
    return info;
  }

 private:
  ComPtr<Document> doc_;
};

class Window : public Object {
 public:
  explicit Window(Document& doc) : doc_(&doc) {}
  const ClassInfo& Info() const override {
    static const ClassInfo& info =
        Members<Window>(L"Window")
            .Get(L"Caption", [](Window& w, Call& c) { c.result = w.Doc().Name().c_str(); }, {}, DISPID_VALUE)
            .Prop(L"Visible", [](Window& w, Call& c) { c.result = w.Doc().WindowVisible(); },
                  [](Window& w, Call& c) { w.Doc().SetWindowVisible(c.Bool(0)); })
            .Method(L"Activate",
                    [](Window& w, Call&) {
                      Document& d = w.Doc();
                      d.RequireApp().ActivateDoc(&d);
                    })
            .Method(L"SetFocus",
                    [](Window& w, Call&) {
                      Document& d = w.Doc();
                      d.RequireApp().ActivateDoc(&d);
                      d.RequireApp().Activate();
                    })
            .Method(L"Close",
                    [](Window& w, Call& c) {
                      Document& d = w.Doc();
                      ComPtr<Document> keep(&d);
                      // 0: close without saving; -1 (Word) or 1 (Project): save first; else ask.
                      std::optional<bool> save;
                      // A missing SaveChanges reads as -2, which falls through to asking.
                      LONG how = c.Long(0, -2);
                      if (how == 0) save = false;
                      if (how == -1 || how == 1) save = true;
                      if (d.ConfirmClose(save)) d.Close();
                    },
                    {L"SaveChanges"}, 9)
            .Get(L"View", [](Window& w, Call& c) { c.result = Dispatch(Make<View>(w.Doc(), false).get()); })
            .Get(L"ActivePane", [](Window& w, Call& c) { c.result = Dispatch(Make<Pane>(w.Doc()).get()); })
            .Get(L"Document", [](Window& w, Call& c) { c.result = Dispatch(&w.Doc()); })
            .Done();
    return info;
  }

 private:
  // Every member goes through here, so each fails once the document has been closed.
  Document& Doc() const {
    doc_->RequireApp();
    return *doc_;
  }
  ComPtr<Document> doc_;
};

class Windows : public Object {
 public:
  explicit Windows(Application& app) : app_(&app) {}
  const ClassInfo& Info() const override {
    static const ClassInfo& info =
        Members<Windows>(L"Windows")
            .Get(L"Item",
                 [](Windows& w, Call& c) {
                   // Only documents with a window count, hidden windows included; the lambda gives
                   // PickIndex each window's name.
                   std::vector<Document*> docs = w.List();
                   std::size_t i = PickIndex(c.Arg(0), docs.size(), [&docs](std::size_t k) { return docs[k]->Name(); },
                                             L"window");
                   c.result = Dispatch(MakeWindow(*docs[i]).get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](Windows& w, Call& c) { c.result = static_cast<long>(w.List().size()); }, {}, 0xFFF5)
            .Get(L"ActiveWindow",
                 [](Windows& w, Call& c) {
                   w.app_->CheckAlive();
                   Document* d = w.app_->ActiveDoc();
                   // Fails when there is no active document or when the active document has no
                   // window.
                   if (!d || !d->HasWindow()) Fail(E_FAIL, L"There is no active window.");
                   c.result = Dispatch(MakeWindow(*d).get());
                 },
                 {}, 51)
            .Get(L"_NewEnum",
                 [](Windows& w, Call& c) {
                   std::vector<_variant_t> items;
                   // The enumerator holds Window objects made now; windows opened later are not in
                   // it.
                   for (Document* d : w.List()) items.push_back(Dispatch(MakeWindow(*d).get()));
                   ReturnEnum(c, std::move(items), static_cast<IDispatch*>(&w));
                 },
                 {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  std::vector<Document*> List() const {
    // Fails for an ended application before any document is listed.
    app_->CheckAlive();
    std::vector<Document*> out;
    for (const auto& d : app_->Docs())
      if (d->HasWindow()) out.push_back(d.get());
    return out;
  }
  ComPtr<Application> app_;
};

}  // namespace

ComPtr<IDispatch> MakeWindow(Document& doc) { return ComPtr<IDispatch>(Make<Window>(doc).get()); }
ComPtr<IDispatch> MakeWindows(Application& app) { return ComPtr<IDispatch>(Make<Windows>(app).get()); }

// ---- FileSearch ----------------------------------------------------------------------------------------------

namespace {

class FoundFiles : public Object {
 public:
  // Holds a copy of the search's results, so a later Execute does not change a FoundFiles already
  // handed out.
  explicit FoundFiles(std::vector<std::wstring> files) : files_(std::move(files)) {}
  const ClassInfo& Info() const override {
    static const ClassInfo& info =
        Members<FoundFiles>(L"FoundFiles")
            .Get(L"Item",
                 [](FoundFiles& f, Call& c) {
                   std::size_t i = PickIndex(c.Arg(0), f.files_.size(), [&f](std::size_t k) { return f.files_[k]; },
                                             L"found file");
                   c.result = f.files_[i].c_str();
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](FoundFiles& f, Call& c) { c.result = static_cast<long>(f.files_.size()); })
            .Done();
    return info;
  }

 private:
  std::vector<std::wstring> files_;
};

class FileSearch : public Object {
 public:
  explicit FileSearch(Application& app) : app_(&app) {}
  const ClassInfo& Info() const override {
    static const ClassInfo& info =
        Members<FileSearch>(L"FileSearch")
            .Method(L"NewSearch",
                    [](FileSearch& f, Call&) {
                      // Resets every setting and the results; settings otherwise persist between
                      // searches.
                      f.lookIn_.clear();
                      f.fileName_.clear();
                      f.subFolders_ = false;
                      f.found_.clear();
                    })
            .Prop(L"LookIn", [](FileSearch& f, Call& c) { c.result = f.lookIn_.c_str(); },
                  [](FileSearch& f, Call& c) { f.lookIn_ = c.Text(0); })
            .Prop(L"FileName", [](FileSearch& f, Call& c) { c.result = f.fileName_.c_str(); },
                  [](FileSearch& f, Call& c) { f.fileName_ = c.Text(0); })
            .Prop(L"SearchSubFolders", [](FileSearch& f, Call& c) { c.result = f.subFolders_; },
                  [](FileSearch& f, Call& c) { f.subFolders_ = c.Bool(0); })
            .Method(L"Execute",
                    [](FileSearch& f, Call& c) { c.result = static_cast<long>(f.Execute(c.Long(0, 1), c.Long(1, 1))); },
                    {L"SortBy", L"SortOrder", L"AlwaysAccurate"})
            .Get(L"FoundFiles", [](FileSearch& f, Call& c) { c.result = Dispatch(Make<FoundFiles>(f.found_).get()); })
            .Done();
    return info;
  }

 private:
  std::size_t Execute(LONG sortBy, LONG sortOrder) {
    app_->CheckAlive();
    found_.clear();
    // An empty FileName matches every file.
    std::wstring pattern = fileName_.empty() ? L"*.*" : fileName_;
    std::function<void(const std::wstring&)> walk = [&](const std::wstring& folder) {
      for (const WIN32_FIND_DATA& f : FindFiles(PathCombine(folder, L"*"))) {
        std::wstring path = PathCombine(folder, f.cFileName);
        if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          if (subFolders_) walk(path);
        } else if (MatchesWildcard(f.cFileName, pattern)) {
          found_.push_back(path);
        }
      }
    };
    // An empty or missing LookIn gives no results, and Execute answers 0.
    if (!lookIn_.empty() && FolderExists(lookIn_)) walk(ResolvePath(lookIn_));
    // msoSortByFileName 1, msoSortBySize 2, msoSortByLastModified 4; ascending 1, descending 2.
    auto key = [sortBy](const std::wstring& p) {
      // Sizes are compared as decimal text, so a fixed offset gives them equal length: 5 becomes
      // "1000000000000005" and 120 "1000000000000120", which then order as the numbers do.
      if (sortBy == 2) return std::to_wstring(GetFileSize64(p).value_or(0) + 1000000000000000ull);
      if (sortBy == 4) {
        auto t = GetFileLastWriteTime(p);
        return std::to_wstring(t ? FileTimeToUInt64(*t) : 0);
      }
      // The file name alone, in upper case, so name sorting ignores case and folder.
      return ToUpper(PathFindFileName(p));
    };
    // A stable sort keeps the walk's order among equal keys; the descending order then reverses
    // the whole list, ties included.
    std::stable_sort(found_.begin(), found_.end(),
                     [&](const std::wstring& a, const std::wstring& b) { return key(a) < key(b); });
    if (sortOrder == 2) std::reverse(found_.begin(), found_.end());
    return found_.size();
  }

  ComPtr<Application> app_;
  std::wstring lookIn_, fileName_;
  bool subFolders_ = false;
  std::vector<std::wstring> found_;
};

}  // namespace

// Each call makes a new FileSearch, with empty settings and no results.
ComPtr<IDispatch> MakeFileSearch(Application& app) { return ComPtr<IDispatch>(Make<FileSearch>(app).get()); }

}  // namespace office
