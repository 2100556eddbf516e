/*
 * The Microsoft Project designer: it loads into Project, builds the bars, registers with the core
 * and connects, then runs the document commands on the active plan. Project's own objects are
 * reached through fixed dispatch ids by the ById helpers, which raise _com_error on any failure,
 * so each command either catches that or runs its steps through Step. Register and Check in first
 * store the plan with SaveStep and only then register it through mConnections; Check out closes
 * and reopens the plan, and Link synchronises the header, saves the plan and registers it with the
 * chosen object. Project's application events are subscribed to but not handled, and status texts
 * go to Project's status bar.
 */
#include "Lanternplug/Designers/Project.h"

#include "Interfaces/Lanternplug.h"
#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/ApplRegistration.h"
#include "Lanternplug/Core/CommandBars.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/DocumentCommands.h"
#include "Lanternplug/Core/Scoped.h"
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Designers/HeaderStorage.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Office/Events.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/MousePointer.h"
#include "Platform/Win/File.h"

namespace designers {

namespace late = officecore::late;
using namespace projectid;

namespace {

// A member of one of Project's objects, by its dispatch id.
_variant_t ById(IDispatch* object, DISPID id, WORD flags, std::initializer_list<_variant_t> args = {}) {
  // A null object raises E_POINTER with the dispatch id in the text instead of being invoked; an
  // invoke failure is turned into a _com_error by late::Check with its details, so none of the
  // helpers below returns an error code.
  if (!object) late::Raise(E_POINTER, L"Object variable not set (member " + std::to_wstring(id) + L")");
  _variant_t result;
  DispatchFailure failure;
  late::Check(DispatchInvoke(object, id, flags, args, &result, &failure), &failure);
  return result;
}
_variant_t Prop(IDispatch* object, DISPID id) { return ById(object, id, DISPATCH_PROPERTYGET); }
// late::Object converts the property's value into an object pointer.
ComPtr<IDispatch> PropObject(IDispatch* object, DISPID id) { return late::Object(Prop(object, id)); }
_variant_t Method(IDispatch* object, DISPID id, std::initializer_list<_variant_t> args = {}) {
  return ById(object, id, DISPATCH_METHOD, args);
}

}  // namespace

ProjectDesigner::ProjectDesigner() : PiecesHeaderDesigner(L"dsrProject", IID__dsrProject) {}

ProjectDesigner::~ProjectDesigner() {
  // A sink still connected when the designer is destroyed is disconnected here.
  if (events_) events_->Disconnect();
}

const office::ClassInfo& ProjectDesigner::Info() const {
  using D = ProjectDesigner;
  using office::Call;
  // Built once on the first call and reused; the static holds a reference to what m.Done()
  // returns.
  static const office::ClassInfo& info = [] {
    // The five IDTExtensibility2 methods get dispatch ids 1 to 5; the members after them pass
    // none. m_objApplName and objApplName read and write the same field.
    office::Members<D> m(L"dsrProject");
    // IDTExtensibility2, then _dsrProject in its order. There is no UpdateLinkPath.
    m.Method(L"OnConnection",
             [](D& d, Call& c) { d.OnConnection(c.Object(0).get(), c.Long(1, 0), c.Object(2).get(), nullptr); },
             {L"Application", L"ConnectMode", L"AddInInst", L"custom"}, 1)
        .Method(L"OnDisconnection", [](D& d, Call& c) { d.OnDisconnection(c.Long(0, 0), nullptr); },
                {L"RemoveMode", L"custom"}, 2)
        .Method(L"OnAddInsUpdate", [](D& d, Call&) { d.OnAddInsUpdate(nullptr); }, {L"custom"}, 3)
        .Method(L"OnStartupComplete", [](D& d, Call&) { d.OnStartupComplete(nullptr); }, {L"custom"}, 4)
        .Method(L"OnBeginShutdown", [](D& d, Call&) { d.OnBeginShutdown(nullptr); }, {L"custom"}, 5)
        .Prop(L"m_objApplName", [](D& d, Call& c) { c.result = d.m_objApplName.c_str(); },
              [](D& d, Call& c) { d.m_objApplName = c.Text(0); })
        .Prop(L"objApplName", [](D& d, Call& c) { c.result = d.m_objApplName.c_str(); },
              [](D& d, Call& c) { d.m_objApplName = c.Text(0); })
        .Get(L"objActiveObject",
             [](D& d, Call& c) { c.result = office::Dispatch(d.ActiveObjectOf(c.Object(0).get()).get()); },
             {L"objApplication"})
        .Method(L"OpenFile", [](D& d, Call& c) { d.OpenFile(c.Long(0, 0), c.Text(1, L""), c.Bool(2, false)); },
                {L"actionIn", L"strFileFullPath", L"bOpenReadOnly", L"objAppl"})
        .Method(L"DisconnectSequent", [](D& d, Call&) { d.DisconnectSequent(); })
        .Method(L"ConnectSequent", [](D& d, Call&) { d.ConnectSequent(); })
        .Method(L"GetPdmDocHeader", [](D& d, Call& c) { c.result = d.GetPdmDocHeader(c.Object(0).get()); }, {L"objDoc"})
        .Method(L"RemovePdmDocHeader", [](D& d, Call& c) { d.RemovePdmDocHeader(c.Object(0).get()); }, {L"objDoc"})
        .Method(L"SetPdmDocHeader",
                [](D& d, Call& c) {
                  std::wstring ret;
                  d.SetPdmDocHeader(c.Object(0).get(), c.Text(1, L""), ret);
                  // The header call's result goes back through the third argument, not as the
                  // return value.
                  c.SetOut(2, _variant_t(ret.c_str()));
                },
                {L"objDoc", L"strPdmDocHeader", L"strRetValue"});
    return std::ref(m.Done());
  }();
  return info;
}

// ---- load and unload ----

void ProjectDesigner::Loaded(IDispatch* application, IDispatch* addInInstance) {
  // Without its folders the add-in does not load at all.
  mGlobals::CreateOfficeFolders();
  LogIn(L"MSProjectLoaded");
  // Step returns whether its work completed, as OnLinkToItem uses it, so a failing load step does
  // not stop the ones after it.
  InitHandlerStep(application, addInInstance);
  // Formed and kept; nothing opens or attaches it.
  Step([&] { m_strTemplatePath = mGlobals::GetFolder(officecore::LibraryPath()) + kProjectTemplateName; });
  LogCall(L"mResources.InitResources");
  Step([] { mResources::InitResources(); });
  // Project's own Name, used as the application name.
  Step([&] { m_objApplName = late::Text(late::Get(application, L"Name")); });
  BuildBars();
  LogCall(L"mApplRegistration.SetProjectDesigner");
  // Registered with the pointer UnregisterWithCore later compares against.
  Step([&] { mApplRegistration::SetProjectDesigner(static_cast<office::Object*>(this)); });
  // Connects after the bars exist and the core knows the designer.
  ConnectAtLoad();
  LogOut(L"MSProjectLoaded");
}

void ProjectDesigner::Unloaded() {
  // ShouldUnload decides only the last-unload steps; UnInitHandler below runs in either case.
  if (ShouldUnload()) MsProjectUnloaded();
  // A Project hidden by now (automation) still lets go of its buttons and registration.
  Step([&] { UnInitHandler(); });
}

void ProjectDesigner::MsProjectUnloaded() {
  LogIn(L"MsProjectUnloaded");
  LastUnloadSteps();
  LogCall(L"UnInitHandler");
  Step([&] { UnInitHandler(); });
  LogOut(L"MsProjectUnloaded");
}

void ProjectDesigner::ConnectEvents(IDispatch* application) {
  // Any earlier sink is disconnected first, so reconnecting leaves one sink at most; a null
  // application only clears it.
  if (events_) {
    events_->Disconnect();
    events_ = nullptr;
  }
  if (!application) return;
  // Subscribed to, none of them handled.
  ComPtr<EventSink> sink = CreateInstance<EventSink>(office::kProjectApplicationEventsIid);
  // Kept only when Connect succeeded, so events_ stays null otherwise.
  if (SUCCEEDED(sink->Connect(application))) events_ = sink;
}

void ProjectDesigner::UnregisterWithCore() {
  LogCall(L"mApplRegistration.UnsetProjectDesigner");
  // Unsets only when the core holds this same object, cast the same way as at registration, so
  // another instance cannot clear this one's registration.
  if (mApplRegistration::GetProjectDesigner().get() == static_cast<IDispatch*>(static_cast<office::Object*>(this)))
    mApplRegistration::UnsetProjectDesigner();
}

// ---- the application and its plans ----

long ProjectDesigner::DocumentCount() { return late::Long(Prop(PropObject(application_.get(), kProjects).get(), kCount)); }

ComPtr<IDispatch> ProjectDesigner::ActiveDocument() {
  // application_ is checked first because DocumentCount would raise E_POINTER on a null one; with
  // no plans open, ActiveProject is never read.
  if (!application_ || DocumentCount() <= 0) return nullptr;
  return PropObject(application_.get(), kActiveProject);
}

ComPtr<IDispatch> ProjectDesigner::ActiveObjectOf(IDispatch* application) {
  // Reads ActiveProject by name on whatever application is passed in, not on application_.
  return late::Object(late::Get(application, L"ActiveProject"));
}

std::wstring ProjectDesigner::DocumentName(IDispatch* doc) { return late::Text(Prop(doc, kName)); }

void ProjectDesigner::SetStatus(const wchar_t* key) {
  // The text comes from the resources by key; without an application nothing is written.
  if (application_) ById(application_.get(), kStatusBar, DISPATCH_PROPERTYPUT, {_variant_t(mResources::Text(key).c_str())});
}

void ProjectDesigner::ConnectSequent() {
  LogIn(L"ConnectSequent");
  if (application_) {
    LogCall(L"mConnections.UserType");
    // The masks are kept for the user's current type and then applied; without an application
    // nothing changes.
    KeepConnectedMasks(mConnections::UserType());
    ApplyMasks(strCbarState, strTbarState);
  }
  LogOut(L"ConnectSequent");
}

void ProjectDesigner::DisconnectSequent() {
  // The status text is written before the base disconnect runs.
  SetStatus(L"SBAR_DISCONNECT");
  Designer::DisconnectSequent();
}

// ---- the header ----


// ---- opening for the host ----

void ProjectDesigner::OpenFile(LONG action, const std::wstring& path, bool) {
  LogIn(L"OpenFile");
  try {
    // Only action 1 makes the file read-only on disk, before Project opens it.
    if (action == 1) SetFileAttributes(path, FILE_ATTRIBUTE_READONLY);
    Method(application_.get(), kFileOpen, {_variant_t(path.c_str())});
  } catch (const _com_error& e) {
    // A plan Project refuses stays where it is; the user hears why.
    SetErrorInfo(0, nullptr);
    const std::wstring why = Describe(e);
    LogErr(L"OpenFile", why);
    InformText(path + L"\r\n" + why);
  }
  LogOut(L"OpenFile");
}

void ProjectDesigner::UpdateLinkPath(IDispatch*, std::wstring& ret) {
  // ret is cleared before raising, so a caller that reads it still gets "".
  ret.clear();
  late::Raise(DISP_E_MEMBERNOTFOUND, L"A Project plan has no links to repoint.");
}

// ---- commands ----

void ProjectDesigner::OnConnect() {
  SetStatus(L"SBAR_CONNECT_DLG_CALL");
  bool connected = Connected();
  // When not connected, a silent connect is tried, and only the status "OK" counts as connected.
  if (!connected) {
    std::wstring status;
    ConnectSilently(false, status);
    connected = status == L"OK";
  }
  if (connected)
    ConnectSequent();
  else
    DisconnectSequent();
  SetStatus(L"SBAR_IDLE");
  // The active plan is activated again after the connect or disconnect, when any plan is open.
  if (DocumentCount() > 0) Method(PropObject(application_.get(), kActiveProject).get(), kActivate);
}

void ProjectDesigner::OnGetVersion() {
  const std::wstring version = late::Text(Prop(application_.get(), kVersion));
  // Only two version strings are handled: "9.0" shows the open-failed message, "10.0" runs the
  // query, and any other version does nothing.
  if (version == L"9.0") {
    ::MessageBox(0, mResources::Text(L"MSG_MSPROJECT_OPEN_FAILED"), mResources::Text(L"LBL_OFFICE_INTEG_NAME"), MB_OK);
  } else if (version == L"10.0") {
    SetStatus(L"SBAR_QUERY_CALL");
    officecore::OfficeProcess& process = officecore::Process();
    process.bApplAskedForGetVersion = true;
    // The flag lets the host's open through only while the query runs, also when it fails.
    struct Clear {
      officecore::OfficeProcess& p;
      ~Clear() { p.bApplAskedForGetVersion = false; }
    } clear{process};
    OpenQuery();
    SetStatus(L"SBAR_IDLE");
  }
}

// A plan with a path is saved with FileSave only when it has unsaved changes and is not read-only,
// so a read-only plan with changes still counts as Stored. If FileSave leaves it unsaved, E_FAIL
// is raised. A plan without a path goes through Project's Save control and is Stopped when it
// still has no path or is not saved, as after a cancelled Save As.
ProjectDesigner::Saved ProjectDesigner::SaveStep(IDispatch* plan) {
  if (!late::Text(Prop(plan, kPath)).empty()) {
    if (!late::Bool(Prop(plan, kSaved)) && !late::Bool(Prop(plan, kReadOnly))) {
      Method(application_.get(), kFileSave);
      // A save that did not store the plan sends nothing.
      if (!late::Bool(Prop(plan, kSaved))) late::Raise(E_FAIL, L"The plan was not saved.");
    }
    return Saved::Stored;
  }
  // Never saved: Project's own Save command asks for its name.
  ComPtr<IDispatch> save = late::GetObject(PropObject(application_.get(), kCommandBars).get(), L"FindControl",
                                           {late::Missing(), _variant_t(kSaveControlId)});
  late::Call(save.get(), L"Execute");
  if (late::Text(Prop(plan, kPath)).empty() || !late::Bool(Prop(plan, kSaved))) return Saved::Stopped;
  return Saved::Stored;
}

void ProjectDesigner::OnRegister(bool unlock) {
  try {
    // With no active plan nothing is done and the status is left as it was.
    ComPtr<IDispatch> plan = ActiveDocument();
    if (plan) {
      // The hourglass is shown for as long as this block runs, saving and registering included.
      officecore::Hourglass pointer;
      if (SaveStep(plan.get()) == Saved::Stored) {
        SetStatus(L"SBAR_REG_INPROG");
        const std::wstring fullName = late::Text(Prop(plan.get(), kFullName));  // after the save: a new name counts
        std::wstring status;
        LogCall(L"mConnections.Register");
        // The same Register as in OnCheckin, which passes true for both flags that are false and
        // unlock here.
        mConnections::Register(fullName, ReadHeader(plan.get()), false, unlock, status, plan.get(), nullptr, nullptr);
        SetStatus(status == L"OK" ? L"SBAR_REG_DONE" : L"SBAR_IDLE");
      }
    }
  } catch (const _com_error& e) {
    // Errors are cleared, logged only when a log file is kept, and the status is reset quietly.
    SetErrorInfo(0, nullptr);
    if (TheLog().bLogFile())
      LogErr(ClickProcedure(unlock ? Command::RegisterUnlock : Command::Register), Describe(e));
    SetStatusQuietly(L"SBAR_IDLE");
  }
}

void ProjectDesigner::OnCheckin() {
  ComPtr<IDispatch> plan;
  // A failing lookup leaves plan null and the command ends here.
  Step([&] { plan = ActiveDocument(); });
  if (!plan) return;
  std::wstring status;
  bool stored = false;
  try {
    if (SaveStep(plan.get()) == Saved::Stopped) return;  // the Save As was cancelled
    stored = true;
  } catch (const _com_error& e) {
    // A plan whose save failed is not registered; the check-in has failed.
    SetErrorInfo(0, nullptr);
    // stored stays false, so status stays empty and the check-in is reported as failed below.
    if (TheLog().bLogFile()) LogErr(ClickProcedure(Command::Checkin), Describe(e));
  }
  if (stored) {
    SetStatusQuietly(L"SBAR_CHECKIN_INPROG");
    std::wstring fullName;
    Step([&] { fullName = late::Text(Prop(plan.get(), kFullName)); });
    LogCall(L"mConnections.Register");
    Step([&] { mConnections::Register(fullName, ReadHeader(plan.get()), true, true, status, plan.get(), nullptr, nullptr); });
  }
  // Anything other than "OK" fails: for example, after a failed save status is still "", so the
  // user gets MSG_CHECKIN_FAILED as a box and in the status bar.
  if (status == L"OK") {
    SetStatusQuietly(L"SBAR_CHECKIN_DONE");
  } else {
    Inform(L"MSG_CHECKIN_FAILED");
    SetStatusQuietly(L"MSG_CHECKIN_FAILED");
  }
  SetStatusQuietly(L"SBAR_IDLE");
}

void ProjectDesigner::OnCheckout() {
  ComPtr<IDispatch> plan = ActiveDocument();
  try {
    std::wstring header = ReadHeader(plan.get());
    SetStatus(L"SBAR_CHECKOUT_INPROG");
    // The callback closes the plan's window, which CheckOutAndReopen needs before reopening the
    // plan.
    const bool done = CheckOutAndReopen(plan.get(), header, [&] {
      // Project closes the active window, so the plan the command began on is made active first
      // when another one is.
      if (!late::SameObject(PropObject(application_.get(), kActiveProject).get(), plan.get()))
        Method(plan.get(), kActivate);
      Method(PropObject(PropObject(application_.get(), kWindows).get(), kActiveWindow).get(), kClose);
    });
    SetStatus(done ? L"SBAR_CHECKOUT_DONE" : L"SBAR_IDLE");
  } catch (...) {
    // The flag is reset before rethrowing, so a failure never leaves it set.
    officecore::Process().bInPdmProcess = false;
    throw;
  }
}

void ProjectDesigner::OnLinkToItem() {
  ComPtr<IDispatch> plan;
  Step([&] { plan = ActiveDocument(); });
  std::wstring fullName, header;
  Step([&] { fullName = late::Text(Prop(plan.get(), kFullName)); });
  SetStatusQuietly(L"SBAR_LINK_INPROG");
  Step([&] { header = ReadHeader(plan.get()); });
  // Set by LinkToObject; the link goes on only when it is nonzero.
  SHORT chosen = VARIANT_FALSE;
  // The status bar tells of a link only when the registration with the chosen object went through.
  bool linked = false;
  if (header.empty()) {
    Inform(L"MSG_LINK_NOT_REGISTERED");
  } else {
    std::wstring xml = header;
    LogCall(L"mConnections.LinkToObject");
    // LinkToObject may change xml; an empty result or no chosen object ends the command with the
    // idle status.
    Step([&] { mConnections::LinkToObject(fullName, xml, chosen); });
    if (!xml.empty() && chosen) {
      // An item or a folder alike: the header is synchronised, the plan saved and registered with
      // the chosen object.
      std::wstring synced = header, status, name;
      Step([&] { name = DocumentName(plan.get()); });
      LogCall(L"mConnections.SyncHeaderInfo");
      Step([&] { mConnections::SyncHeaderInfo(synced, name, 2, status); });
      if (status == L"OK") {
        // A plan that could not be saved is not registered.
        if (Step([&] { Method(application_.get(), kFileSave); })) {
          std::wstring registered;
          LogCall(L"mConnections.RegisterSingleFile");
          Step([&] { mConnections::RegisterSingleFile(fullName, xml, registered, plan.get(), nullptr, nullptr); });
          linked = registered == L"OK";
        }
      } else if (status == L"NOT_IN_PDM") {
        Inform(L"MSG_LINK_NOT_REGISTERED");
      }
    }
  }
  SetStatusQuietly(linked ? L"SBAR_LINK_DONE" : L"SBAR_IDLE");
}

// Maps each menu command to its handler; any command not listed is ignored.
void ProjectDesigner::RunDocumentCommand(Command command) {
  switch (command) {
    case Command::Register: OnRegister(false); return;
    case Command::RegisterUnlock: OnRegister(true); return;
    case Command::Checkin: OnCheckin(); return;
    case Command::Checkout: OnCheckout(); return;
    case Command::ChangeOwner: OnChangeOwner(); return;
    case Command::OpenInWS: OnOpenInWS(); return;
    // The text passed selects what is updated: DOC, FILE or ITEM.
    case Command::UpdateDoc: OnUpdate(L"DOC", false); return;
    case Command::UpdateFile: OnUpdate(L"FILE", false); return;
    case Command::UpdateItem: OnUpdate(L"ITEM", false); return;
    case Command::About: OnAbout(); return;
    case Command::Link: OnLinkToItem(); return;
    default: return;
  }
}

}  // namespace designers
