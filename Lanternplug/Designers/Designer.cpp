/*
 * Shared base of the Office designers. It answers the host's add-in calls, builds the PDM popup
 * and toolbar from the kMenu and kToolBar tables, and hooks a click sink to each button so a click
 * goes through Clicked and Run to one handler. Connected and Disconnected state comes from
 * mConnections. ConnectSequent and DisconnectSequent store the matching masks in strCbarState and
 * strTbarState and apply them through ResetMenuToolbars. Bindings sit in bound_, keyed by member
 * name plus bindScope_, and are dropped when their buttons stop answering, on UnInitHandler and on
 * destruction. COM errors are caught at each entry point, logged and swallowed.
 */
#include "Lanternplug/Designers/Designer.h"

#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/CommandBars.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/DocumentCommands.h"
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Core/Prefrences.h"
#include "Lanternplug/Core/VixOffice.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Office/Events.h"
#include "Platform/Ui/Clipboard.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/MousePointer.h"
#include "Platform/Win/Process.h"

namespace designers {

namespace late = officecore::late;

// How a bar of the PDM commands is made and filled.
struct BarKind {
  const wchar_t* scope;           // the procedure the log names
  const wchar_t* failureLine;     // the log's line when the bar could not be made
  const wchar_t* failureMessage;  // the message's key the user is shown then
  // The mCommandBars function that adds one button to the bar, taking the bar, the ProgId, the
  // caption, the picture, the begin-group flag and a status out-parameter; FillBar binds whatever
  // it returns, so a null button just drops any older binding.
  ComPtr<IDispatch> (*addButton)(IDispatch*, const std::wstring&, const std::wstring&, const ui::Picture*, bool,
                                 std::wstring&);
};

namespace {

// The popup's entries, in the order of the menu masks.
const BarEntry kMenu[] = {
    {L"MENU_TOOLBAR_CONNECT_NAME", L"CONNECT_BMP", false, L"mcbMenuConnect", Command::Connect},
    {L"MENU_TOOLBAR_DISCONNECT_NAME", L"DISCONNECT_BMP", false, L"mcbMenuDisconnect", Command::Disconnect},
    {L"MENU_TOOLBAR_CHANGE_PROJECT_NAME", L"CHANGE_PROJECT_BMP", true, L"mcbMenuChangeProject", Command::ChangeProject},
    {L"MENU_TOOLBAR_REGISTER_NAME", L"REGISTER_BMP", true, L"mcbMenuRegister", Command::Register},
    {L"MENU_TOOLBAR_REGISTER_UNLOCK_NAME", L"REGISTER_BMP", false, L"mcbMenuRegisterUnlock", Command::RegisterUnlock},
    {L"MENU_TOOLBAR_GETVERSION_NAME", L"GETVERSION_BMP", false, L"mcbMenuGetVersion", Command::GetVersion},
    {L"MENU_TOOLBAR_CHECKIN_NAME", L"CHECKIN_BMP", false, L"mcbMenuCheckin", Command::Checkin},
    {L"MENU_TOOLBAR_CHECKOUT_NAME", L"CHECKOUT_BMP", false, L"mcbMenuCheckout", Command::Checkout},
    {L"MENU_TOOLBAR_DISPLAY_MAP_NAME", L"MAPPING_BMP", true, L"mcbMenuDisplayMapping", Command::DisplayMapping},
    {L"MENU_TOOLBAR_ASSOCIATE_MAP_NAME", L"MAPPING_BMP", false, L"mcbMenuAssociateMapping", Command::AssociateMapping},
    {L"MENU_TOOLBAR_REMOVE_MAP_NAME", L"MAPPING_BMP", false, L"mcbMenuRemoveMapping", Command::RemoveMapping},
    {L"MENU_TOOLBAR_LINK_TO_ITEM", L"ITEM_BMP", true, L"mcbMenuLink", Command::Link},
    {L"MENU_TOOLBAR_CHANGE_OWNER_NAME", L"CHANGE_OWNER_BMP", true, L"mcbMenuChangeOwner", Command::ChangeOwner},
    {L"MENU_TOOLBAR_OPEN_IN_WS_NAME", L"OPEN_IN_WS_BMP", false, L"mcbMenuOpenInWS", Command::OpenInWS},
    {L"MENU_VIX_NAME", L"VIX_BMP", true, L"mcbMenuVix", Command::Vix},
    {L"MENU_TOOLBAR_PREFERENCES_NAME", L"PREFERENCES_BMP", false, L"mcbMenuPreferences", Command::Preferences},
    {L"MENU_TOOLBAR_UPDETE_DOC", L"UPDATE_DOC_BMP", true, L"mcbMenuUpdateDoc", Command::UpdateDoc},
    {L"MENU_TOOLBAR_UPDETE_FILE", L"UPDATE_FILE_BMP", false, L"mcbMenuUpdateFile", Command::UpdateFile},
    {L"MENU_TOOLBAR_UPDETE_ITEM", L"UPDATE_ITEM_BMP", false, L"mcbMenuUpdateItem", Command::UpdateItem},
    {L"MENU_TOOLBAR_FLAG_NEW_FILE", L"FLAG_NEW_FILE_BMP", false, L"mcbMenuFlagNewFile", Command::FlagNewFile},
    {L"MENU_TOOLBAR_HELP_NAME", L"HELP_BMP", true, L"mcbMenuHelp", Command::Help},
    {L"MENU_TOOLBAR_ABOUT_NAME", L"ABOUT_BMP", false, L"mcbMenuAbout", Command::About},
};

// The toolbar's buttons, in the order of the toolbar masks. A button shares its tag with the menu
// entry of the same caption, so its clicks reach the menu member's handler; only the client-program
// button has a caption (and handler) of its own. Change owner and Open in workspace are bound to the
// menu's members.
const BarEntry kToolBar[] = {
    {L"MENU_TOOLBAR_CONNECT_NAME", L"CONNECT_BMP", false, L"mcbToolBarConnect", std::nullopt},
    {L"MENU_TOOLBAR_DISCONNECT_NAME", L"DISCONNECT_BMP", false, L"mcbToolBarDisconnect", std::nullopt},
    {L"MENU_TOOLBAR_CHANGE_PROJECT_NAME", L"CHANGE_PROJECT_BMP", true, L"mcbToolBarChangeProject", std::nullopt},
    {L"MENU_TOOLBAR_REGISTER_NAME", L"REGISTER_BMP", true, L"mcbToolBarRegister", std::nullopt},
    {L"MENU_TOOLBAR_GETVERSION_NAME", L"GETVERSION_BMP", false, L"mcbToolBarGetVersion", std::nullopt},
    {L"MENU_TOOLBAR_CHECKIN_NAME", L"CHECKIN_BMP", false, L"mcbToolBarCheckin", std::nullopt},
    {L"MENU_TOOLBAR_CHECKOUT_NAME", L"CHECKOUT_BMP", true, L"mcbToolBarCheckout", std::nullopt},
    {L"MENU_TOOLBAR_DISPLAY_MAP_NAME", L"MAPPING_BMP", true, L"mcbToolBarDisplayMapping", std::nullopt},
    {L"MENU_TOOLBAR_LINK_TO_ITEM", L"ITEM_BMP", true, L"mcbToolBarLink", std::nullopt},
    {L"MENU_TOOLBAR_CHANGE_OWNER_NAME", L"CHANGE_OWNER_BMP", true, L"mcbMenuChangeOwner", Command::ChangeOwner},
    {L"MENU_TOOLBAR_OPEN_IN_WS_NAME", L"OPEN_IN_WS_BMP", false, L"mcbMenuOpenInWS", Command::OpenInWS},
    {L"TOOLBAR_VIX_NAME", L"VIX_BMP", true, L"mcbToolBarVix", Command::ToolBarVix},
    {L"MENU_TOOLBAR_HELP_NAME", L"HELP_BMP", true, L"mcbToolBarHelp", std::nullopt},
};

// The popup and the toolbar.
const BarKind kPopupBar{L"CreateMenuBar", L"Can't Create Integration Menu", L"MSG_CREATE_MENU_FAILED",
                        &mCommandBars::CbarAddMenuButton};
// FillBar reads only these four fields, so the popup and the toolbar differ only in their log
// texts, message key and button-adding function.
const BarKind kToolBarBar{L"CreateToolBar", L"Can't Create Integration ToolBar", L"MSG_CREATE_TOOLBAR_FAILED",
                          &mCommandBars::CbarAddToolBarButton};

// Commands that work on the active document and do nothing while none is open.
bool NeedsDocument(Command c) {
  // Run returns before dispatch for these commands while ActiveDocument gives null, so their
  // handlers may use the active document without checking it.
  switch (c) {
    case Command::Checkout:
    case Command::DisplayMapping:
    case Command::AssociateMapping:
    case Command::RemoveMapping:
    case Command::Link:
    case Command::ChangeOwner:
    case Command::OpenInWS:
    case Command::UpdateDoc:
    case Command::UpdateFile:
    case Command::UpdateItem:
    case Command::FlagNewFile:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The menu is searched before the toolbar and the first match wins. Command::Connect gives
// "mcbMenuConnect_Click", ChangeOwner gives "mcbMenuChangeOwner_Click" from the menu, and
// ToolBarVix, found only in the toolbar, gives "mcbToolBarVix_Click". A command in neither table
// gives plain "Click".
std::wstring ClickProcedure(Command c) {
  for (std::span<const BarEntry> bar : {std::span<const BarEntry>(kMenu), std::span<const BarEntry>(kToolBar)})
    for (const BarEntry& e : bar)
      if (e.command == c) return std::wstring(e.member) + L"_Click";
  return L"Click";
}

// Falls back to the text for the HRESULT when the error has no description, so a log line never
// has an empty reason.
std::wstring Describe(const _com_error& e) {
  std::wstring text = late::Text(_variant_t(e.Description()));
  return text.empty() ? late::CodeText(e.Error()) : text;
}

Designer::Designer(std::wstring name, const IID& defaultIid) : name_(std::move(name)), defaultIid_(defaultIid) {}

// Disconnecting every sink here keeps button clicks from reaching a destroyed object.
Designer::~Designer() { UnbindAll(); }

// Only defaultIid_, given as the IDispatch face, and IDTExtensibility2 are answered. Every other
// IID gets E_NOINTERFACE. Each success AddRefs, as QueryInterface requires.
HRESULT Designer::QueryMore(REFIID riid, void** ppv) {
  // The class's default interface is its dispatch face.
  if (riid == defaultIid_) {
    *ppv = static_cast<IDispatch*>(static_cast<office::Object*>(this));
    AddRef();
    return S_OK;
  }
  if (riid == office::IDTExtensibility2::kIid) {
    *ppv = static_cast<office::IDTExtensibility2*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// ---- IDTExtensibility2 ----

HRESULT Designer::OnConnection(IDispatch* Application, LONG, IDispatch* AddInInst, SAFEARRAY**) {
  // Errors from Loaded are logged and swallowed, and the host always gets S_OK. SetErrorInfo(0,
  // nullptr) clears the thread's COM error object so the host does not see a stale error with that
  // success.
  LogIn(L"IDTExtensibility2_OnConnection");
  try {
    Loaded(Application, AddInInst);
  } catch (const _com_error& e) {
    SetErrorInfo(0, nullptr);
    if (TheLog().bLogFile()) LogErr(L"IDTExtensibility2_OnConnection", Describe(e));
  }
  LogOut(L"IDTExtensibility2_OnConnection");
  return S_OK;
}

// True only when an application is held and its Visible reads true. If the read fails inside Step,
// visible stays false.
bool Designer::ShouldUnload() {
  bool visible = false;
  Step([&] { visible = application_ && late::Bool(late::Get(application_.get(), L"Visible")); });
  return visible;
}

HRESULT Designer::OnDisconnection(LONG, SAFEARRAY**) {
  LogIn(L"IDTExtensibility2_OnDisconnection");
  try {
    Unloaded();
  } catch (const _com_error& e) {
    SetErrorInfo(0, nullptr);
    if (TheLog().bLogFile()) LogErr(L"IDTExtensibility2_OnDisconnection", Describe(e));
  }
  LogOut(L"IDTExtensibility2_OnDisconnection");
  return S_OK;
}

// The host's remaining add-in notifications only write entry and exit lines.
HRESULT Designer::OnAddInsUpdate(SAFEARRAY**) {
  LogIn(L"IDTExtensibility2_OnAddInsUpdate");
  LogOut(L"IDTExtensibility2_OnAddInsUpdate");
  return S_OK;
}

HRESULT Designer::OnStartupComplete(SAFEARRAY**) {
  LogIn(L"IDTExtensibility2_OnStartupComplete");
  LogOut(L"IDTExtensibility2_OnStartupComplete");
  return S_OK;
}

HRESULT Designer::OnBeginShutdown(SAFEARRAY**) {
  LogIn(L"IDTExtensibility2_OnBeginShutdown");
  LogOut(L"IDTExtensibility2_OnBeginShutdown");
  return S_OK;
}

// ---- the frame ----

void Designer::InitHandlerStep(IDispatch* application, IDispatch* addInInstance) {
  LogCall(L"InitHandler");
  // The ProgId read has its own Step, so a missing add-in instance or a failing read leaves progId
  // empty and InitHandler still runs.
  Step([&] {
    std::wstring progId;
    if (addInInstance) Step([&] { progId = late::Text(late::Get(addInInstance, L"ProgId")); });
    InitHandler(application, progId);
  });
}

// The ProgId stored here is passed to every button FillBar adds, so the bars must be built only
// after this runs.
void Designer::InitHandler(IDispatch* application, const std::wstring& progId) {
  LogIn(L"InitHandler");
  application_ = ComPtr<IDispatch>(application);
  m_strProgId = progId;
  ConnectEvents(application);
  LogOut(L"InitHandler");
}

// Events are cut first, so no event arrives while the sinks and references are released. The
// core's unload and unregistration come last, after the bars' references are gone.
void Designer::UnInitHandler() {
  LogIn(L"UnInitHandler");
  ConnectEvents(nullptr);
  UnbindAll();
  application_ = nullptr;
  m_objPdmMenu = nullptr;
  m_objPdmToolBar = nullptr;
  LogCall(L"mConnections.UnloadOfficeExe");
  Step([this] { mConnections::UnloadOfficeExe(static_cast<IDispatch*>(static_cast<office::Object*>(this))); });
  UnregisterWithCore();
  LogOut(L"UnInitHandler");
}

// A binding already under the same key has its sink disconnected and is replaced; a null button
// only removes it. Because the key is the member name, the toolbar's Change owner and Open in
// workspace entries, which reuse the menu's member names, replace the menu buttons' bindings. If
// the sink fails to connect, the binding is kept without a sink, and LastLiveButton then skips it.
void Designer::Bind(const std::wstring& name, IDispatch* button, std::optional<Command> command) {
  const std::wstring member = name + bindScope_;
  auto it = bound_.find(member);
  if (it != bound_.end()) {
    if (it->second.sink) it->second.sink->Disconnect();
    bound_.erase(it);
  }
  if (!button) return;
  Binding binding{ComPtr<IDispatch>(button), nullptr, command, ++bindings_};
  if (command) {
    ComPtr<EventSink> sink = CreateInstance<EventSink>(office::kCommandBarButtonEventsIid, &office::kCommandBarButtonEventsTable);
    const Command c = *command;
    // The handler keeps its own reference to the button. The clicked button from args[0] is read
    // inside a Step, so a bad argument gives null instead of stopping the click.
    sink->On(office::kCommandBarButtonClick, [this, c, own = ComPtr<IDispatch>(button)](std::span<VARIANT> args) {
      ComPtr<IDispatch> clicked;
      if (!args.empty()) Step([&] { clicked = late::Object(args[0]); });
      Clicked(c, own.get(), clicked.get());
    });
    if (SUCCEEDED(sink->Connect(button))) binding.sink = sink;
  }
  bound_.emplace(member, std::move(binding));
}

// Both buttons are ignored here; only the command decides what runs.
void Designer::Clicked(Command command, IDispatch*, IDispatch*) { Run(command); }

// Reading Tag is the liveness probe. erase returns the next iterator, so removal inside the loop
// stays valid.
void Designer::UnbindGone() {
  for (auto it = bound_.begin(); it != bound_.end();) {
    // A button that no longer answers went with its window.
    if (Step([&] { late::Get(it->second.button.get(), L"Tag"); })) {
      ++it;
      continue;
    }
    if (it->second.sink) it->second.sink->Disconnect();
    it = bound_.erase(it);
  }
}

// Picks the binding with the highest order among those for the command that have a sink and still
// answer. For live bindings with orders 3 and 7 the result is 7's button. If 7 no longer answers,
// the result is 3's button, in either visiting order. The pointer is owned by bound_ and lives
// only while that binding does.
IDispatch* Designer::LastLiveButton(Command command) const {
  const Binding* last = nullptr;
  for (const auto& [member, binding] : bound_) {
    if (binding.command != command || !binding.sink || (last && last->order > binding.order)) continue;
    // A button that no longer answers went with its window.
    if (Step([&] { late::Get(binding.button.get(), L"Tag"); })) last = &binding;
  }
  return last ? last->button.get() : nullptr;
}

// bound_ is emptied before any sink disconnects, so code reached during Disconnect sees no
// bindings.
void Designer::UnbindAll() {
  std::map<std::wstring, Binding> bound;
  bound.swap(bound_);
  for (auto& [member, binding] : bound)
    if (binding.sink) binding.sink->Disconnect();
}

// Null when nothing is bound under the name; the pointer stays valid only while the binding
// remains in bound_.
IDispatch* Designer::BoundButton(const std::wstring& member) const {
  auto it = bound_.find(member + bindScope_);
  return it == bound_.end() ? nullptr : it->second.button.get();
}

// Each step is its own Step, so a failed silent connect still applies the masks of whatever state
// Connected then reports.
void Designer::ConnectAtLoad() {
  Step([&] {
    std::wstring status;
    ConnectSilently(true, status);
  });
  bool connected = false;
  Step([&] { connected = Connected(); });
  Step([&] {
    if (connected)
      ConnectSequent();
    else
      DisconnectSequent();
  });
}

void Designer::CreateMenuBar(std::wstring& status) {
  CreateMenuBarOn(application_.get(), kMenu, m_objPdmMenu, status);
}

void Designer::CreateToolBar(std::wstring& status) {
  CreateToolBarOn(application_.get(), kToolBar, false, m_objPdmToolBar, status);
}

// The popup is captioned MENU_VIX_NAME. The matching exit line is written by FillBar under
// kind.scope, on both its paths.
void Designer::CreateMenuBarOn(IDispatch* holder, std::span<const BarEntry> entries, ComPtr<IDispatch>& menu,
                               std::wstring& status) {
  LogIn(L"CreateMenuBar");
  status.clear();
  ComPtr<IDispatch> popup;
  std::wstring result;
  LogCall(L"mCommandBars.CbarAddMenu");
  mCommandBars::CbarAddMenu(holder, mCommandBars::Caption(L"MENU_VIX_NAME"), popup, result);
  FillBar(kPopupBar, popup, result, entries, menu, status);
}

// An inspector holder takes its own toolbar call; both kinds are captioned MENU_VIX_NAME and
// filled the same way.
void Designer::CreateToolBarOn(IDispatch* holder, std::span<const BarEntry> entries, bool inspector,
                               ComPtr<IDispatch>& toolbar, std::wstring& status) {
  LogIn(L"CreateToolBar");
  status.clear();
  ComPtr<IDispatch> bar;
  std::wstring result;
  const std::wstring& name = mCommandBars::Caption(L"MENU_VIX_NAME");
  if (inspector) {
    LogCall(L"mCommandBars.CbarAddInspectorToolBar");
    mCommandBars::CbarAddInspectorToolBar(holder, name, bar, result);
  } else {
    LogCall(L"mCommandBars.CbarAddToolBar");
    mCommandBars::CbarAddToolBar(holder, name, bar, result);
  }
  FillBar(kToolBarBar, bar, result, entries, toolbar, status);
}

// On failure, kept is left untouched, the user is told and status becomes "Error". On success,
// kept is set before any button is added, and each button's own status is ignored, so one failed
// button still gives "OK".
void Designer::FillBar(const BarKind& kind, const ComPtr<IDispatch>& bar, const std::wstring& result,
                       std::span<const BarEntry> entries, ComPtr<IDispatch>& kept, std::wstring& status) {
  if (!bar || result != L"OK") {
    LogSub(kind.failureLine);
    Inform(kind.failureMessage);
    status = L"Error";
    LogOut(kind.scope);
    return;
  }
  kept = bar;
  for (const BarEntry& e : entries) {
    std::wstring entryStatus;
    ComPtr<IDispatch> button = kind.addButton(bar.get(), m_strProgId, mCommandBars::Caption(e.caption),
                                              mCommandBars::Picture(e.picture), e.beginGroup, entryStatus);
    Bind(e.member, button.get(), e.command);
  }
  status = L"OK";
  LogOut(kind.scope);
}

// Each step is its own Step, so a failed menu still lets the toolbar be built and the held picture
// be put back. The shared status is discarded.
void Designer::BuildBars() {
  // The faces travel through the clipboard: the user's picture is held and put back.
  std::optional<ui::Picture> held;
  Step([&] { held = ui::clipboard::GetPicture(); });
  LogCall(L"mCommandBars.InitResourcesForMenuToolbar");
  Step([] { mCommandBars::InitResourcesForMenuToolbar(); });
  std::wstring status;
  LogCall(L"CreateMenuBar");
  Step([&] { CreateMenuBar(status); });
  LogCall(L"CreateToolBar");
  Step([&] { CreateToolBar(status); });
  if (held) Step([&] { ui::clipboard::SetPicture(*held); });
}

// The visibility masks are fixed; only the enabled masks change with the state.
void Designer::ApplyMasks(const std::wstring& menuEnabled, const std::wstring& toolbarEnabled) {
  LogCall(L"mCommandBars.ResetMenuToolbars");
  mCommandBars::ResetMenuToolbars(application_.get(), kMenuVisible, menuEnabled, kToolbarVisible, toolbarEnabled);
}

// The masks are only stored here; ConnectSequent or DisconnectSequent later applies them.
void Designer::KeepConnectedMasks(const std::wstring& role) {
  strCbarState = mAuthorize::getCbarState(role, L"CONNECTED");
  strTbarState = mAuthorize::getTbarState(role, L"CONNECTED");
}

// The disconnected masks are asked for under role "0".
void Designer::KeepDisconnectedMasks() {
  strCbarState = mAuthorize::getCbarState(L"0", L"DISCONNECTED");
  strTbarState = mAuthorize::getTbarState(L"0", L"DISCONNECTED");
}

// Does nothing until an application is held, so DisconnectSequent can call it even without one.
void Designer::SetStatus(const wchar_t* key) {
  if (application_) late::Put(application_.get(), L"StatusBar", _variant_t(mResources::Text(key).c_str()));
}

// When the check-out status is not "OK", it returns false before close runs, and the document
// stays open. Any exception clears bInPdmProcess before rethrowing, so the flag does not stay set
// after a failed check-out or reopen.
bool Designer::CheckOutAndReopen(IDispatch* doc, std::wstring& header, const std::function<void()>& close) {
  try {
    std::wstring status;
    LogCall(L"mConnections.CheckOut");
    mConnections::CheckOut(DocumentName(doc), header, status);
    if (status != L"OK") return false;
    close();
    LogCall(L"mConnections.OpenCheckedOut");
    mConnections::OpenCheckedOut(header);
    return true;
  } catch (...) {
    officecore::Process().bInPdmProcess = false;
    throw;
  }
}

// The connection is closed and temporary files are deleted only when the count is 1. The menu and
// toolbar resources are released in every case.
void Designer::LastUnloadSteps() {
  Step([&] {
    LogCall(L"mConnections.OfficeApplsCount");
    if (mConnections::OfficeApplsCount() == 1) {
      LogCall(L"mConnections.Disconnect");
      mConnections::Disconnect();
      LogCall(L"mGlobals.DeleteTemporaryFiles");
      mGlobals::DeleteTemporaryFiles(application_.get());
    }
  });
  LogCall(L"mCommandBars.UnInitResourcesForMenuToolbar");
  Step([] { mCommandBars::UnInitResourcesForMenuToolbar(); });
}

// ConnectAtLoad passes true and OnConnect passes false; the result is read from status, where "OK"
// means connected.
void Designer::ConnectSilently(bool silent, std::wstring& status) {
  LogCall(L"mConnections.Connect");
  mConnections::Connect(L"VixOfficeAddin", L"2000", mGlobals::strWorkDir(), mGlobals::strTempDir(), silent, status);
}

bool Designer::Connected() {
  LogCall(L"mConnections.IsConnected");
  return mConnections::IsConnected();
}

void Designer::OpenQuery() {
  LogCall(L"mConnections.OpenFile");
  // The connection module puts the pointer back on every way out.
  mConnections::OpenFile(static_cast<office::Object*>(this));
}

// With no document open, the read-only masks are applied, while the role's connected masks stay
// stored for later. A COM error is logged, and AfterStateApplied is skipped if it was not yet
// reached.
void Designer::ConnectSequent() {
  LogIn(L"ConnectSequent");
  if (!application_) {
    LogOut(L"ConnectSequent");
    return;
  }
  try {
    LogCall(L"mConnections.UserType");
    KeepConnectedMasks(mConnections::UserType());
    if (DocumentCount() <= 0)
      ApplyMasks(kMenuReadOnly, kToolbarReadOnly);
    else
      ApplyMasks(strCbarState, strTbarState);
    AfterStateApplied();
  } catch (const _com_error& e) {
    SetErrorInfo(0, nullptr);
    if (TheLog().bLogFile()) LogErr(L"ConnectSequent", Describe(e));
  }
  LogOut(L"ConnectSequent");
}

// The idle status is set even without an application, where SetStatus does nothing.
void Designer::DisconnectSequent() {
  LogIn(L"DisconnectSequent");
  if (application_) {
    KeepDisconnectedMasks();
    ApplyMasks(strCbarState, strTbarState);
    AfterStateApplied();
  }
  SetStatus(L"SBAR_IDLE");
  LogOut(L"DisconnectSequent");
}

// ---- the header ----

// The application's accessors write the members' entry and exit lines.
void Designer::SetPdmDocHeader(IDispatch* doc, const std::wstring& header, std::wstring& ret) {
  StoreHeader(doc, header, ret);
}

void Designer::RemovePdmDocHeader(IDispatch* doc) { DeleteHeader(doc); }

// ---- the commands ----

void Designer::Run(Command command) {
  // The procedure's name is a piece of the log lines only: it is made once, for the first line
  // written while logging is on.
  CVixOfficeLog& log = TheLog();
  // Stays empty when logging is off, so ClickProcedure's table search is skipped then.
  std::wstring procName;
  const auto proc = [&]() -> const std::wstring& {
    if (procName.empty()) procName = ClickProcedure(command);
    return procName;
  };
  if (log.bLogFile()) LogIn(proc());
  try {
    if (NeedsDocument(command) && !ActiveDocument()) {
      // The early return skips the closing LogOut below, so the exit line is written here.
      if (log.bLogFile()) LogOut(proc());
      return;
    }
    switch (command) {
      case Command::Connect: OnConnect(); break;
      case Command::Disconnect: OnDisconnect(); break;
      case Command::ChangeProject: OnChangeProject(); break;
      case Command::GetVersion: OnGetVersion(); break;
      case Command::DisplayMapping:
      case Command::AssociateMapping:
      case Command::RemoveMapping: OnMapping(command); break;
      case Command::Vix:
      case Command::ToolBarVix: OnVix(); break;
      case Command::Preferences: OnPreferences(); break;
      case Command::Help: OnHelp(); break;
      case Command::FlagNewFile: OnFlagNewFile(); break;
      // Every command not named above, such as Register, Checkin, Checkout, Link or the update
      // commands, is handled by RunDocumentCommand.
      default: RunDocumentCommand(command); break;
    }
  } catch (const _com_error& e) {
    // Every command, also one without error handling of its own, ends an unexpected error the same
    // way: the error line in the log, the idle status text and the normal pointer. A registration
    // (Register, Register and unlock, Check in) that stopped on it (the document's save failed, say)
    // also tells the user why; no other command shows a box. A host found gone was told to the
    // user as the lost connection already.
    SetErrorInfo(0, nullptr);
    if (log.bLogFile()) LogErr(proc(), Describe(e));
    Step([&] { SetStatus(L"SBAR_IDLE"); });
    ui::SetMousePointer(ui::vbDefault);
    if ((command == Command::Register || command == Command::RegisterUnlock || command == Command::Checkin) &&
        !officecore::IsHostGone(e.Error()))
      Step([&] { mConnections::ShowRegisterFailure(Describe(e)); });
  }
  if (log.bLogFile()) LogOut(proc());
}

// There are three outcomes. No connection gives the disconnected state. A connection with no
// document gives the no-document masks, with the role's masks kept for later. A connection with
// documents gives the full connected state. An existing connection skips the Connect call.
void Designer::OnConnect() {
  SetStatus(L"SBAR_CONNECT_DLG_CALL");
  bool connected = Connected();
  if (!connected) {
    std::wstring status;
    ConnectSilently(false, status);
    connected = status == L"OK";
  }
  if (!connected) {
    DisconnectSequent();
  } else if (DocumentCount() <= 0) {
    // The role's masks are kept for the first document that becomes active.
    KeepConnectedMasks(mConnections::UserType());
    ApplyMasks(kMenuNoDocument, kToolbarNoDocument);
  } else {
    ConnectSequent();
  }
  AfterStateApplied();
  SetStatus(L"SBAR_IDLE");
  BringToFront();
}

// The core is disconnected before the masks change, so DisconnectSequent applies the disconnected
// masks to a state that matches them.
void Designer::OnDisconnect() {
  SetStatus(L"SBAR_DISCONNECT");
  LogCall(L"mConnections.Disconnect");
  mConnections::Disconnect();
  DisconnectSequent();
  SetStatus(L"SBAR_IDLE");
}

void Designer::OnChangeProject() {
  ::MessageBox(0, L"ChangeProject is not enabled in this version", officecore::DefaultTitle(), MB_OK);
}

// The document is taken before the question. After the header is deleted, ConnectSequent reapplies
// the masks.
void Designer::OnFlagNewFile() {
  ComPtr<IDispatch> doc = ActiveDocument();
  if (::MessageBox(0, mResources::Text(L"MSG_FLAG_AS_NEW_FILE"), mResources::Text(L"LBL_OFFICE_INTEG_NAME"),
                   MB_YESNO) != IDYES)
    return;
  DeleteHeader(doc.get());
  ConnectSequent();
}

// Run sends only the three mapping commands here, so the last branch is RemoveMapping.
void Designer::OnMapping(Command command) {
  ComPtr<IDispatch> doc = ActiveDocument();
  if (command == Command::DisplayMapping) {
    LogCall(L"mConnections.DisplayMapping");
    mConnections::DisplayMapping(mConnections::GetMappingTemplateName(doc.get()));
  } else if (command == Command::AssociateMapping) {
    LogCall(L"mConnections.AssociateMapping");
    mConnections::AssociateMapping(doc.get());
  } else {
    LogCall(L"mConnections.RemoveMapping");
    mConnections::RemoveMapping(doc.get());
  }
}

// A failed start raises a COM error that Run catches, logs and ends with the idle status and the
// normal pointer.
void Designer::OnVix() {
  // The client program lies in the parent folder of the add-in library's folder.
  const std::wstring program = mGlobals::GetFolder(officecore::LibraryFolder()) + L"vix.exe";
  LogCall(L"Shell ", program);
  StartResult started = StartProgram(program, {});
  if (!started.Started())
    late::Raise(HRESULT_FROM_WIN32(started.error), L"File not found: " + program);
}

void Designer::OnPreferences() {
  // The connection module's preferences dialog.
  LogCall(L"mConnections.ShowPreferences");
  // A failing HRESULT from show is raised by late::Check and ends in Run's error handling.
  ComPtr<officecore::clsPrefrences> preferences = CreateInstance<officecore::clsPrefrences>();
  late::Check(preferences->show());
}

void Designer::OnHelp() {
  LogCall(L"modWinHelp32.ShowHelp");
  modWinHelp32::ShowHelp();
}

}  // namespace designers
