/*
 * Runs the Excel designer: it loads only into a visible Excel, builds the command bars, registers
 * itself with the core and hooks the application events that reset the bar masks or recalculate.
 * OpenFile and OnGetVersion switch AskToUpdateLinks to true while they work, and
 * KeptAskToUpdateLinks puts the old value back. UpdateLinkPath walks every sheet's shapes and
 * repoints linked OLE objects. GetLinkFileName and BuildLinkName take a link source apart and
 * rebuild it for ChangeLink. Unloaded and UnregisterWithCore undo what Loaded set up.
 */
#include "Lanternplug/Designers/Excel.h"

#include "Interfaces/Lanternplug.h"
#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/ApplRegistration.h"
#include "Lanternplug/Core/CommandBars.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Designers/HeaderStorage.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Office/Events.h"
#include "Platform/Office/Office.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/File.h"

namespace designers {

namespace late = officecore::late;

namespace {
// Window state that OpenFile applies when no state was kept from OnGetVersion (m_lWindowState is
// zero).
constexpr LONG kXlNormal = -4143;
// Link type passed to ChangeLink by UpdateLinkPath.
constexpr LONG kXlOleLinks = 2;

// Puts AskToUpdateLinks back on every way out of a scope.
class KeptAskToUpdateLinks {
 public:
  // The value is read here; old_ stays true only if late::Bool yields it.
  explicit KeptAskToUpdateLinks(IDispatch* app) : app_(app) {
    old_ = late::Bool(late::Get(app, L"AskToUpdateLinks"));
  }
  ~KeptAskToUpdateLinks() {
    // The write-back runs inside Step, so a failing Put is reported there rather than thrown out
    // of the destructor.
    Step([&] { late::Put(app_, L"AskToUpdateLinks", _variant_t(old_)); });
  }
  KeptAskToUpdateLinks(const KeptAskToUpdateLinks&) = delete;
  KeptAskToUpdateLinks& operator=(const KeptAskToUpdateLinks&) = delete;

 private:
  IDispatch* app_;
  bool old_ = true;
};
}  // namespace

// Example: "Excel.Sheet.8|'C:\d\a.xls'!Sheet1" takes the text between "|" and "!", giving
// "'C:\d\a.xls'", then loses both apostrophes, giving "C:\d\a.xls". A source without "|" is kept
// whole and only its apostrophes are stripped.
std::wstring GetLinkFileName(const std::wstring& source) {
  const std::size_t bar = source.rfind(L'|');
  std::wstring text = source;
  if (bar != std::wstring::npos) {
    const std::size_t bang = source.rfind(L'!');
    // Without a "!" after the bar the link names a whole file: the path is the rest.
    text = bang != std::wstring::npos && bang > bar ? source.substr(bar + 1, bang - bar - 1) : source.substr(bar + 1);
  }
  if (!text.empty() && text.front() == L'\'') text.erase(text.begin());
  if (!text.empty() && text.back() == L'\'') text.pop_back();
  return text;
}

// Example: source "Excel.Sheet.8|'C:\d\a.xls'!Sheet1" with path "C:\e\a.xls" gives
// "Excel.Sheet.8|'C:\e\a.xls'!'". The item after "!" is not carried over.
std::wstring BuildLinkName(const std::wstring& source, const std::wstring& path) {
  const std::size_t bar = source.rfind(L'|');
  if (bar == std::wstring::npos) return L"";
  return source.substr(0, bar + 1) + L"'" + path + L"'!'";
}

ExcelDesigner::ExcelDesigner() : PiecesHeaderDesigner(L"dsrExcel", IID__dsrExcel) {}

// A designer let go without its unload stops hearing its application all the same.
ExcelDesigner::~ExcelDesigner() {
  if (events_) events_->Disconnect();
}

const office::ClassInfo& ExcelDesigner::Info() const {
  using D = ExcelDesigner;
  // Built once, on the first call, and shared by every instance afterwards.
  static const office::ClassInfo& info = [] {
    office::Members<D> m(L"dsrExcel");
    AddFrameMembers(m);
    // Putting this property only replaces application_; the event sink stays on whichever
    // application ConnectEvents last joined.
    m.Prop(L"objExcelApplication", [](D& d, office::Call& c) { c.result = office::Dispatch(d.application_.get()); },
           [](D& d, office::Call& c) { d.application_ = c.Object(0); })
        .Method(L"objExcelApplication_WindowActivate",
                [](D& d, office::Call& c) { d.WindowActivate(c.Object(0).get()); }, {L"Wb", L"Wn"});
    return std::ref(m.Done());
  }();
  return info;
}

// ---- load and unload ----

void ExcelDesigner::Loaded(IDispatch* application, IDispatch* addInInstance) {
  // Starts false, so an Excel whose Visible cannot be read is also left without the add-in.
  bool visible = false;
  Step([&] { visible = late::Bool(late::Get(application, L"Visible")); });
  if (!visible) return;  // an Excel started for automation gets no PDM menu
  LogIn(L"ExcelLoaded");
  LogCall(L"mGlobals.CreateOfficeFolders");
  Step([] { mGlobals::CreateOfficeFolders(); });
  InitHandlerStep(application, addInInstance);
  LogCall(L"mResources.InitResources");
  Step([] { mResources::InitResources(); });
  // The application name is stored before the bars are built.
  Step([&] { m_objApplName = late::Text(late::Get(application, L"Name")); });
  BuildBars();
  LogCall(L"mApplRegistration.SetExcelDesigner");
  // Registered as the core's Excel designer; UnregisterWithCore removes the entry only while it
  // still points at this object.
  Step([&] { mApplRegistration::SetExcelDesigner(static_cast<office::Object*>(this)); });
  ConnectAtLoad();
  LogOut(L"ExcelLoaded");
}

void ExcelDesigner::Unloaded() {
  // With no application held there is nothing to unload or let go of.
  if (!application_) return;
  if (ShouldUnload()) {
    LogIn(L"ExcelUnloaded");
    LastUnloadSteps();
    LogOut(L"ExcelUnloaded");
  }
  // An Excel hidden by now still lets go of its events, buttons and registration.
  Step([&] { UnInitHandler(); });
}

void ExcelDesigner::ConnectEvents(IDispatch* application) {
  // An earlier sink is dropped first, so a repeated call never leaves two sinks listening.
  if (events_) {
    events_->Disconnect();
    events_ = nullptr;
  }
  if (!application) return;
  ComPtr<EventSink> sink =
      CreateInstance<EventSink>(office::kExcelApplicationEventsIid, &office::kExcelApplicationEventsTable);
  sink->On(office::kExcelWindowActivate, [this](std::span<VARIANT> args) {
    // An event with no arguments passes a null workbook. WindowActivate then keeps readOnly at its
    // default of true.
    ComPtr<IDispatch> wb = args.empty() ? nullptr : late::Object(args[0]);
    WindowActivate(wb.get());
  });
  sink->On(office::kExcelWorkbookBeforeClose, [this](std::span<VARIANT>) { WorkbookBeforeClose(); });
  sink->On(office::kExcelWorkbookOpen, [this](std::span<VARIANT>) { WorkbookOpen(); });
  // events_ is kept only when Connect succeeds; after a failure both the destructor and the next
  // call skip Disconnect.
  if (SUCCEEDED(sink->Connect(application))) events_ = sink;
}

void ExcelDesigner::UnregisterWithCore() {
  LogCall(L"mApplRegistration.UnsetExcelDesigner");
  // Identity is compared through the office::Object base, so a different designer registered later
  // is left in place.
  if (mApplRegistration::GetExcelDesigner().get() == static_cast<IDispatch*>(static_cast<office::Object*>(this)))
    mApplRegistration::UnsetExcelDesigner();
}

long ExcelDesigner::DocumentCount() {
  // Failures propagate to the caller; WorkbookBeforeClose calls this inside Step.
  return late::Long(late::Get(late::GetObject(application_.get(), L"Workbooks").get(), L"Count"));
}

ComPtr<IDispatch> ExcelDesigner::ActiveDocument() {
  if (!application_) return nullptr;
  return late::Object(late::Get(application_.get(), L"ActiveWorkbook"));
}

ComPtr<IDispatch> ExcelDesigner::ActiveObjectOf(IDispatch* application) {
  // Unlike ActiveDocument, this does not check for a null application.
  return late::Object(late::Get(application, L"ActiveWorkbook"));
}

void ExcelDesigner::BringToFront() {
  Step([&] { late::Call(late::GetObject(application_.get(), L"ActiveWindow").get(), L"Activate"); });
}

void ExcelDesigner::DisconnectSequent() {
  Step([&] { SetStatus(L"SBAR_DISCONNECT"); });
  Designer::DisconnectSequent();
}

// ---- the header ----


// ---- opening and links ----

void ExcelDesigner::OpenFile(LONG action, const std::wstring& path, bool) {
  LogIn(L"OpenFile");
  try {
    // When no application is held, a new Excel is started for the open.
    ComPtr<IDispatch> running = application_ ? application_ : office::StartApplication(office::AppKind::Excel);
    IDispatch* app = running.get();
    // Action 1 marks the file read-only on disk before Excel opens it.
    if (action == 1) SetFileAttributes(path, FILE_ATTRIBUTE_READONLY);
    // Declared inside the try block, so its destructor restores the setting during unwinding,
    // before the catch handler runs.
    KeptAskToUpdateLinks kept(app);
    late::Put(app, L"AskToUpdateLinks", _variant_t(true));
    // The second argument is Open's UpdateLinks, passed as false.
    late::Call(late::GetObject(app, L"Workbooks").get(), L"Open", {_variant_t(path.c_str()), _variant_t(false)});
    late::Put(late::GetObject(app, L"Windows", {_variant_t(mGlobals::GetFileName(path).c_str())}).get(), L"Visible",
              _variant_t(true));
    // The freshly opened workbook is marked saved so it does not count as changed.
    late::Put(late::GetObject(app, L"ActiveWorkbook").get(), L"Saved", _variant_t(true));
    late::Put(app, L"WindowState", _variant_t(static_cast<long>(m_lWindowState != 0 ? m_lWindowState : kXlNormal)));
  } catch (const _com_error& e) {
    // A file Excel refuses stays where it is; the user hears why.
    SetErrorInfo(0, nullptr);
    const std::wstring why = late::Text(_variant_t(e.Description()));
    LogErr(L"OpenFile", why);
    InformText(path + L"\r\n" + why);
  }
  LogOut(L"OpenFile");
}

void ExcelDesigner::UpdateLinkPath(IDispatch* doc, std::wstring& ret) {
  LogIn(L"UpdateLinkPath");
  // ret becomes "OK" only if the whole walk finishes. A COM failure leaves ret empty, and links
  // changed before the failure stay changed.
  ret.clear();
  try {
    const std::wstring folder = mGlobals::GetFileFolder(late::Text(late::Get(doc, L"FullName")));
    ComPtr<IDispatch> sheets = late::GetObject(doc, L"Sheets");
    const long count = late::Long(late::Get(sheets.get(), L"Count"));
    // Excel collections are 1-based.
    for (long s = 1; s <= count; ++s) {
      ComPtr<IDispatch> shapes = late::GetObject(late::GetObject(sheets.get(), L"Item", {_variant_t(s)}).get(), L"Shapes");
      const long n = late::Long(late::Get(shapes.get(), L"Count"));
      for (long i = 1; i <= n; ++i) {
        ComPtr<IDispatch> shape = late::GetObject(shapes.get(), L"Item", {_variant_t(i)});
        if (late::Long(late::Get(shape.get(), L"Type")) != kLinkedOle) continue;
        ComPtr<IDispatch> object = late::GetObject(late::GetObject(shape.get(), L"OLEFormat").get(), L"Object");
        std::wstring source;
        // SourceName is tried first; Formula is used when reading SourceName fails.
        if (!Step([&] { source = late::Text(late::Get(object.get(), L"SourceName")); }))
          source = late::Text(late::Get(object.get(), L"Formula"));
        const std::wstring file = GetLinkFileName(source);
        // The workbook's folder is joined with the link file's bare name; for example, a link to
        // "C:\old\a.xls" looks for a.xls in that folder.
        const std::wstring target = folder + mGlobals::GetFileName(file);
        // A link is repointed only to a same-named file that lies beside the workbook.
        if (!mGlobals::FileExists(target)) continue;
        late::Call(doc, L"ChangeLink",
                   {_variant_t(BuildLinkName(source, file).c_str()), _variant_t(BuildLinkName(source, target).c_str()),
                    _variant_t(kXlOleLinks)});
      }
    }
    ret = L"OK";
  } catch (const _com_error& e) {
    SetErrorInfo(0, nullptr);
    if (CVixOfficeLog& log = TheLog(); log.bLogFile())
      log.Err(L"VixOfficeAddin:dsrExcel.UpdateLinkPath errHandler: ", late::Text(_variant_t(e.Description())));
  }
  LogOut(L"UpdateLinkPath");
}

// ---- events ----

void ExcelDesigner::WindowActivate(IDispatch* workbook) {
  LogIn(L"objExcelApplication_WindowActivate");
  // Inside the PDM process the masks are left untouched.
  if (officecore::Process().bInPdmProcess) {
    LogOut(L"objExcelApplication_WindowActivate");
    return;
  }
  std::wstring menu = strCbarState, toolbar = strTbarState;
  // The read-only masks are applied only when the workbook is read-only and the session is
  // connected; every other case restores the kept bar states.
  bool readOnly = true;
  Step([&] { readOnly = late::Bool(late::Get(workbook, L"ReadOnly")); });
  bool connected = false;
  if (readOnly) Step([&] { connected = Connected(); });
  if (readOnly && connected) {
    menu = kMenuReadOnly;
    toolbar = kToolbarReadOnly;
  }
  Step([&] { ApplyMasks(menu, toolbar); });
  LogOut(L"objExcelApplication_WindowActivate");
}

void ExcelDesigner::WorkbookBeforeClose() {
  LogIn(L"objExcelApplication_WorkbookBeforeClose");
  Step([&] {
    // A count of 1 means the workbook now closing is the last one, so the no-document masks apply.
    if (DocumentCount() == 1 && Connected()) ApplyMasks(kMenuNoDocument, kToolbarNoDocument);
  });
  LogOut(L"objExcelApplication_WorkbookBeforeClose");
}

void ExcelDesigner::WorkbookOpen() {
  LogIn(L"objExcelApplication_WorkbookOpen");
  // Every workbook open triggers a full recalculation.
  Step([&] { late::Call(application_.get(), L"CalculateFull"); });
  LogOut(L"objExcelApplication_WorkbookOpen");
}

// ---- commands ----

void ExcelDesigner::OnGetVersion() {
  officecore::OfficeProcess& process = officecore::Process();
  try {
    // The current state is kept both to restore it below and for OpenFile to reuse later.
    m_lWindowState = late::Long(late::Get(application_.get(), L"WindowState"));
    KeptAskToUpdateLinks kept(application_.get());
    // A scratch workbook is added and closed at once without saving.
    ComPtr<IDispatch> scratch = late::Object(late::Call(late::GetObject(application_.get(), L"Workbooks").get(), L"Add"));
    if (scratch) late::Call(scratch.get(), L"Close", {_variant_t(false)});
    late::Put(application_.get(), L"AskToUpdateLinks", _variant_t(true));
    SetStatus(L"SBAR_QUERY_CALL");
    // The flag is true only for the duration of OpenQuery and is cleared on both the success and
    // the failure path.
    process.bApplAskedForGetVersion = true;
    OpenQuery();
    SetStatus(L"SBAR_IDLE");
    process.bApplAskedForGetVersion = false;
    // Reached only on success; after a failure the window state is not put back.
    late::Put(application_.get(), L"WindowState", _variant_t(static_cast<long>(m_lWindowState)));
  } catch (const _com_error& e) {
    SetErrorInfo(0, nullptr);
    if (TheLog().bLogFile()) LogErr(L"mcbMenuGetVersion_Click", late::Text(_variant_t(e.Description())));
    process.bApplAskedForGetVersion = false;
    Step([&] { SetStatus(L"SBAR_IDLE"); });
    Inform(L"MSG_GETVERSION_FAILED");
  }
}


}  // namespace designers
