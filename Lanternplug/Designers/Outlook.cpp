/*
 * The Outlook designer: it loads its resources, registers itself with the core, listens for new
 * inspector windows, opens and discards a probe mail item, and then shows the bars in the
 * connected or disconnected state. Each new mail window in Outlook's own editor and form gets the
 * PDM menu and toolbar, with masks chosen by the connection and by the item's read-only user
 * property. A click reaches the binding of every window with bars; Clicked lets one of them run
 * the command. Register, Check in and Link export the current mail item to a .msg file;
 * FileToMessage goes the other way and moves an item made from a file into a PDM folder.
 * objMailItem is the item most members read and write, so it must point at the right item before
 * they run.
 */
#include "Lanternplug/Designers/Outlook.h"

#include "Interfaces/Lanternplug.h"
#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/ApplRegistration.h"
#include "Lanternplug/Core/CommandBars.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/DocumentCommands.h"
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Core/VixOffice.h"
#include "Lanternplug/Designers/FolderLink.h"
#include "Lanternplug/Designers/OutlookFiles.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Office/Events.h"
#include "Platform/OleAuto/Now.h"
#include "Platform/Ui/Clipboard.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/File.h"
#include "Platform/Xml/Dom.h"

namespace designers {

namespace late = officecore::late;

namespace {

// Outlook's values for a Word or HTML editor and for closing without saving; the query actions are
// the values that setCbarStateByAction and FileToMessage compare `action` against.
constexpr LONG kWordEditor = 4;  // olEditorWord
constexpr LONG kHtmlEditor = 2;  // olEditorHTML
constexpr LONG kDiscard = 1;     // olDiscard
constexpr LONG kQueryOpen = 0, kQueryView = 1, kQueryCheckout = 2;

// The inspector window's PDM popup, in the order of the menu masks. The mapping entries run
// nothing; Link to item begins no group.
const BarEntry kOutlookMenu[] = {
    {L"MENU_TOOLBAR_CONNECT_NAME", L"CONNECT_BMP", false, L"mcbMenuConnect", Command::Connect},
    {L"MENU_TOOLBAR_DISCONNECT_NAME", L"DISCONNECT_BMP", false, L"mcbMenuDisconnect", Command::Disconnect},
    {L"MENU_TOOLBAR_CHANGE_PROJECT_NAME", L"CHANGE_PROJECT_BMP", true, L"mcbMenuChangeProject", Command::ChangeProject},
    {L"MENU_TOOLBAR_REGISTER_NAME", L"REGISTER_BMP", true, L"mcbMenuRegister", Command::Register},
    {L"MENU_TOOLBAR_REGISTER_UNLOCK_NAME", L"REGISTER_BMP", false, L"mcbMenuRegisterUnlock", Command::RegisterUnlock},
    {L"MENU_TOOLBAR_GETVERSION_NAME", L"GETVERSION_BMP", false, L"mcbMenuGetVersion", Command::GetVersion},
    {L"MENU_TOOLBAR_CHECKIN_NAME", L"CHECKIN_BMP", false, L"mcbMenuCheckin", Command::Checkin},
    {L"MENU_TOOLBAR_CHECKOUT_NAME", L"CHECKOUT_BMP", false, L"mcbMenuCheckout", Command::Checkout},
    {L"MENU_TOOLBAR_MAPPING_NAME", L"MAPPING_BMP", true, L"mcbMenuMapping", std::nullopt},
    {L"MENU_TOOLBAR_ASSOCIATE_MAP_NAME", L"MAPPING_BMP", false, L"mcbMenuAssociateMapping", std::nullopt},
    {L"MENU_TOOLBAR_REMOVE_MAP_NAME", L"MAPPING_BMP", false, L"mcbMenuRemoveMapping", std::nullopt},
    {L"MENU_TOOLBAR_LINK_TO_ITEM", L"ITEM_BMP", false, L"mcbMenuLink", Command::Link},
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

// The window's PDM toolbar, in the order of the toolbar masks. A button shares its tag with the
// menu entry of its caption and reaches that entry's handler; Change owner and Open in workspace
// take over the menu's members, the client program has a handler of its own.
const BarEntry kOutlookToolBar[] = {
    {L"MENU_TOOLBAR_CONNECT_NAME", L"CONNECT_BMP", false, L"mcbToolBarConnect", std::nullopt},
    {L"MENU_TOOLBAR_DISCONNECT_NAME", L"DISCONNECT_BMP", false, L"mcbToolBarDisconnect", std::nullopt},
    {L"MENU_TOOLBAR_CHANGE_PROJECT_NAME", L"CHANGE_PROJECT_BMP", true, L"mcbToolBarChangeProject", std::nullopt},
    {L"MENU_TOOLBAR_REGISTER_NAME", L"REGISTER_BMP", true, L"mcbToolBarRegister", std::nullopt},
    {L"MENU_TOOLBAR_GETVERSION_NAME", L"GETVERSION_BMP", false, L"mcbToolBarGetVersion", std::nullopt},
    {L"MENU_TOOLBAR_CHECKIN_NAME", L"CHECKIN_BMP", false, L"mcbToolBarCheckin", std::nullopt},
    {L"MENU_TOOLBAR_CHECKOUT_NAME", L"CHECKOUT_BMP", true, L"mcbToolBarCheckout", std::nullopt},
    {L"MENU_TOOLBAR_MAPPING_NAME", L"MAPPING_BMP", true, L"mcbToolBarMapping", std::nullopt},
    {L"MENU_TOOLBAR_LINK_TO_ITEM", L"ITEM_BMP", true, L"mcbToolBarLink", std::nullopt},
    {L"MENU_TOOLBAR_CHANGE_OWNER_NAME", L"CHANGE_OWNER_BMP", true, L"mcbMenuChangeOwner", Command::ChangeOwner},
    {L"MENU_TOOLBAR_OPEN_IN_WS_NAME", L"OPEN_IN_WS_BMP", false, L"mcbMenuOpenInWS", Command::OpenInWS},
    {L"TOOLBAR_VIX_NAME", L"VIX_BMP", true, L"mcbToolBarVix", Command::ToolBarVix},
    {L"MENU_TOOLBAR_HELP_NAME", L"HELP_BMP", true, L"mcbToolBarHelp", std::nullopt},
};

// The prefixes of the error lines: the load, the export and the registering commands write the
// first, the other commands the second.
constexpr wchar_t kLoadPrefix[] = L"VixOfficeAddin:dsrdsrOutlook: ";
constexpr wchar_t kCommandPrefix[] = L"VixOfficeAddin:dsrOutlook: ";

// The inspector window a command-bar control lives in: up its parents (the pop-up, the bar) to the
// window; null when the control is no window's.
ComPtr<IDispatch> WindowOf(IDispatch* control) {
  // The climb takes at most four Parent steps: control, pop-up, bar, then window, with one step to
  // spare.
  ComPtr<IDispatch> at(control);
  for (int depth = 0; depth < 4 && at; ++depth) {
    ComPtr<IDispatch> parent;
    // A Parent that cannot be read ends the climb with null instead of throwing.
    if (!Step([&] { parent = late::GetObject(at.get(), L"Parent"); })) return nullptr;
    // The first parent whose CurrentItem can be read is taken as the window; for the pop-up and
    // the bar the read fails, so Step returns false and the climb goes on.
    if (Step([&] { late::Get(parent.get(), L"CurrentItem"); })) return parent;
    at = parent;
  }
  return nullptr;
}

// A null item is not a mail. Otherwise its Class is compared with mail::kMailClass, which also
// turns away appointments, contacts and tasks.
bool IsMail(IDispatch* item) { return item && late::Long(late::Get(item, L"Class")) == mail::kMailClass; }

}  // namespace

OutlookDesigner::OutlookDesigner() : Designer(L"dsrOutlook", IID__dsrOutlook) {}

// A designer let go without its unload stops hearing Outlook all the same.
OutlookDesigner::~OutlookDesigner() {
  // The NewInspector handler captures `this`, so the sink must stop calling back before the
  // designer goes away.
  if (inspectorEvents_) inspectorEvents_->Disconnect();
}

const office::ClassInfo& OutlookDesigner::Info() const {
  using D = OutlookDesigner;
  using office::Call;
  // The member table is built once, on the first call, by this lambda and is shared by every later
  // call.
  static const office::ClassInfo& info = [] {
    office::Members<D> m(L"dsrOutlook");
    AddAddInMembers(m);
    m.Method(L"OpenFile", [](D& d, Call& c) { d.OpenFile(c.Long(0, 0), c.Text(1, L""), c.Bool(2, false)); },
             {L"actionIn", L"strFileFullPath", L"bOpenReadOnly", L"objAppl"})
        .Method(L"GetPdmDocHeader", [](D& d, Call& c) { c.result = d.GetPdmDocHeader(nullptr); })
        .Method(L"SetPdmDocHeader", [](D& d, Call& c) { d.SetPdmDocHeader(c.Text(0, L"")); },
                {L"strPdmDocHeader", L"strRetValue"})
        .Method(L"RemoveOutlookPdmDocHeader", [](D& d, Call&) { d.RemoveOutlookPdmDocHeader(); })
        .Method(L"SetOutlookPdmDocHeader", [](D& d, Call& c) { d.SetOutlookPdmDocHeader(c.Bool(0, false)); },
                {L"bCreateFile"});
    // std::ref makes the lambda return a reference wrapper, so `info` binds to the object Done
    // returns and not to a copy of it.
    return std::ref(m.Done());
  }();
  return info;
}

// ---- load and unload ----

void OutlookDesigner::Loaded(IDispatch* application, IDispatch* addInInstance) {
  OutlookLoaded(application, addInInstance);
}

void OutlookDesigner::OutlookLoaded(IDispatch* application, IDispatch* addInInstance) {
  LogIn(L"OutlookLoaded");
  try {
    LogCall(L"mGlobals.CreateOfficeFolders");
    mGlobals::CreateOfficeFolders();
    LogCall(L"mResources.InitResources");
    mResources::InitResources();
    LogCall(L"mCommandBars.InitResourcesForMenuToolbar");
    mCommandBars::InitResourcesForMenuToolbar();
    std::wstring progId;
    // Without an add-in instance, InitHandler gets an empty ProgId.
    if (addInInstance) progId = late::Text(late::Get(addInInstance, L"ProgId"));
    LogCall(L"InitHandler");
    InitHandler(application, progId);
    m_objApplName = late::Text(late::Get(application, L"Name"));
    LogCall(L"mApplRegistration.SetOutlookDesigner");
    // The designer is registered with the core before the inspectors are sunk, which is the order
    // ConnectEvents relies on when it leaves the sinking to this sequence.
    mApplRegistration::SetOutlookDesigner(static_cast<office::Object*>(this));
    objInspecters = late::GetObject(application, L"Inspectors");
    ComPtr<EventSink> sink =
        CreateInstance<EventSink>(office::kOutlookInspectorsEventsIid, &office::kOutlookInspectorsEventsTable);
    // The event's first argument is taken as the inspector. If it is missing or unreadable,
    // NewInspector gets null, its EditorType read fails and the window is left without bars.
    sink->On(office::kOutlookNewInspector, [this](std::span<VARIANT> args) {
      ComPtr<IDispatch> inspector;
      if (!args.empty()) Step([&] { inspector = late::Object(args[0]); });
      NewInspector(inspector.get());
    });
    // A failed Connect raises and goes to the handler below, so inspectorEvents_ holds only a sink
    // that is connected.
    late::Check(sink->Connect(objInspecters.get()));
    inspectorEvents_ = sink;
    // The probe: a mail item opened and discarded at once, its window left without bars.
    m_bIgnoreNewInspector = true;
    // Item type 0 is a mail item. Closing its inspector with kDiscard saves nothing; while the
    // flag is set, NewInspector returns at once for that window.
    try {
      // The probe item stays in objMailItem, and ActiveDocument returns it until a window or a
      // command replaces it.
      objMailItem = late::Object(late::Call(application, L"CreateItem", {_variant_t(0L)}));
      ComPtr<IDispatch> probe = late::GetObject(objMailItem.get(), L"GetInspector");
      late::Call(probe.get(), L"Close", {_variant_t(kDiscard)});
    } catch (...) {
      m_bIgnoreNewInspector = false;  // later windows get their bars all the same
      throw;
    }
    m_bIgnoreNewInspector = false;
    std::wstring status;
    // The status text is not read here; Connected() alone chooses between the connected and
    // disconnected masks.
    ConnectSilently(true, status);
    if (Connected())
      ConnectSequent();
    else
      DisconnectSequent();
  } catch (const _com_error& e) {
    // This clears the thread's COM error object left by the failure. The error is only written to
    // the log, and only when logging to a file is on.
    SetErrorInfo(0, nullptr);
    if (CVixOfficeLog& log = TheLog(); log.bLogFile()) log.Err(kLoadPrefix, L"OutlookLoaded errHandler: ", Describe(e));
  }
  LogOut(L"OutlookLoaded");
}

void OutlookDesigner::Unloaded() {
  // Each release runs under Step, so a failure in one does not stop the next. UnInitHandler runs
  // here even when OutlookUnloaded has already called it.
  if (application_) Step([&] { OutlookUnloaded(); });
  Step([&] { UnInitHandler(); });
  objMailItem = nullptr;
  window_ = nullptr;
}

void OutlookDesigner::OutlookUnloaded() {
  LogIn(L"OutlookUnloaded");
  LogCall(L"mCommandBars.UnInitResourcesForMenuToolbar");
  Step([] { mCommandBars::UnInitResourcesForMenuToolbar(); });
  Step([&] {
    LogCall(L"mConnections.OfficeApplsCount");
    // The shared connection is dropped only when this is the last Office application counted;
    // otherwise the other hosts keep it.
    if (mConnections::OfficeApplsCount() == 1) {
      LogCall(L"mConnections.Disconnect");
      mConnections::Disconnect();
    }
  });
  Step([&] { UnInitHandler(); });
  LogOut(L"OutlookUnloaded");
}

void OutlookDesigner::ConnectEvents(IDispatch* application) {
  // The inspectors are sunk by the load sequence once the designer is registered.
  if (application) return;
  if (inspectorEvents_) inspectorEvents_->Disconnect();
  inspectorEvents_ = nullptr;
  objInspecters = nullptr;
}

void OutlookDesigner::UnregisterWithCore() {
  LogCall(L"mApplRegistration.UnsetOutlookDesigner");
  // The core's entry is cleared only when it is this designer, so unloading one designer cannot
  // unregister another.
  if (mApplRegistration::GetOutlookDesigner().get() == static_cast<IDispatch*>(static_cast<office::Object*>(this)))
    mApplRegistration::UnsetOutlookDesigner();
}

long OutlookDesigner::DocumentCount() {
  // The count is zero before the load has read Inspectors or after ConnectEvents(null) has
  // released it.
  return objInspecters ? late::Long(late::Get(objInspecters.get(), L"Count")) : 0;
}

// The current mail item stands in for the active document; it may still be the probe item.
ComPtr<IDispatch> OutlookDesigner::ActiveDocument() { return objMailItem; }

void OutlookDesigner::UpdateLinkPath(IDispatch*, std::wstring&) {
  late::Raise(DISP_E_MEMBERNOTFOUND, L"The Outlook designer has no member UpdateLinkPath.");
}

ComPtr<IDispatch> OutlookDesigner::ActiveObjectOf(IDispatch*) {
  late::Raise(DISP_E_MEMBERNOTFOUND, L"The Outlook designer has no member objActiveObject.");
}

void OutlookDesigner::BringToFront() {
  // With no active inspector the call fails and Step swallows it.
  Step([&] { late::Call(late::GetObject(application_.get(), L"ActiveInspector").get(), L"Activate"); });
}

// ---- windows and their bars ----

void OutlookDesigner::NewInspector(IDispatch* inspector) {
  // This is true only while the load's probe window opens.
  if (m_bIgnoreNewInspector) return;
  LogIn(L"objInspecters_NewInspector");
  // Only a mail item's window in Outlook's own editor, with Outlook's own form, gets the bars.
  ComPtr<IDispatch> item;
  bool handled = false;
  Step([&] {
    // A window using the Word editor returns from the lambda here, with handled still false.
    if (late::Long(late::Get(inspector, L"EditorType")) == kWordEditor) return;
    item = late::GetObject(inspector, L"CurrentItem");
    handled = IsMail(item.get());
  });
  if (handled) {
    long pages = -1;
    // pages starts at -1, so only a count of zero that could be read means Outlook's own form; a
    // failed read leaves the window without bars.
    Step([&] { pages = late::Long(late::Get(late::GetObject(inspector, L"ModifiedFormPages").get(), L"Count")); });
    handled = pages == 0;
  }
  if (!handled) {
    LogOut(L"objInspecters_NewInspector");
    return;
  }
  // The window's item becomes the current item for the header and commands.
  objMailItem = item;
  // The faces travel through the clipboard: the user's text (or else picture) is put back.
  std::optional<ui::Picture> picture;
  std::optional<std::wstring> text;
  // Both clipboard contents are saved because the bar faces pass through the clipboard. Text that
  // is not empty is restored first; otherwise a saved picture is restored.
  Step([&] { picture = ui::clipboard::GetPicture(); });
  Step([&] { text = ui::clipboard::GetText(); });
  // Bindings of closed windows are dropped. Each handled window then gets a new scope; the third
  // such window gets "#3".
  UnbindGone();
  bindScope_ = L"#" + std::to_wstring(++windows_);
  std::wstring status;
  LogCall(L"CreateMenuBar");
  Step([&] { CreateMenuBarOn(inspector, kOutlookMenu, m_objPdmMenu, status); });
  LogCall(L"CreateToolBar");
  Step([&] { CreateToolBarOn(inspector, kOutlookToolBar, true, m_objPdmToolBar, status); });
  if (text && !text->empty()) {
    Step([&] {
      ui::clipboard::Clear();
      ui::clipboard::SetText(*text);
    });
  } else if (picture) {
    Step([&] { ui::clipboard::SetPicture(*picture); });
  }
  bool connected = false;
  Step([&] { connected = Connected(); });
  if (connected) {
    Step([&] {
      LogCall(L"mConnections.UserType");
      KeepConnectedMasks(mConnections::UserType());
    });
    bool readOnly = false;
    // An item whose RW property is "RO" gets the read-only masks; an item with no such value
    // counts as writable.
    Step([&] { readOnly = mail::GetUserText(objMailItem.get(), mail::kRWProperty) == L"RO"; });
    Step([&] { ApplyToWindow(inspector, readOnly); });
  } else {
    // A disconnected window never gets the read-only masks.
    KeepDisconnectedMasks();
    Step([&] { ApplyToWindow(inspector, false); });
  }
  LogOut(L"objInspecters_NewInspector");
}

void OutlookDesigner::ApplyToWindow(IDispatch* inspector, bool readOnly) {
  LogCall(L"mCommandBars.ResetToolbarsOL");
  // readOnly selects the fixed read-only masks; otherwise the saved state strings are used. The
  // visibility masks are the same in both cases.
  mCommandBars::ResetToolbarsOL(inspector, kOutlookMenuVisible, readOnly ? kMenuReadOnly : strCbarState,
                                kOutlookToolbarVisible, readOnly ? kToolbarReadOnly : strTbarState);
}

void OutlookDesigner::ConnectSequent() {
  LogIn(L"ConnectSequent");
  if (objInspecters) {
    LogCall(L"mConnections.UserType");
    KeepConnectedMasks(mConnections::UserType());
    const long count = late::Long(late::Get(objInspecters.get(), L"Count"));
    // Outlook's collections are numbered from 1. Unlike DisconnectSequent, this loop applies masks
    // only to mail windows.
    for (long i = 1; i <= count; ++i) {
      ComPtr<IDispatch> inspector = late::GetObject(objInspecters.get(), L"Item", {_variant_t(i)});
      ComPtr<IDispatch> item = late::GetObject(inspector.get(), L"CurrentItem");
      if (!IsMail(item.get())) continue;  // the window of an appointment, a contact, a task
      ApplyToWindow(inspector.get(), mail::GetUserText(item.get(), mail::kRWProperty) == L"RO");
    }
  }
  LogOut(L"ConnectSequent");
}

void OutlookDesigner::DisconnectSequent() {
  LogIn(L"DisconnectSequent");
  if (objInspecters) {
    KeepDisconnectedMasks();
    const long count = late::Long(late::Get(objInspecters.get(), L"Count"));
    for (long i = 1; i <= count; ++i)
      ApplyToWindow(late::GetObject(objInspecters.get(), L"Item", {_variant_t(i)}).get(), false);
  }
  LogOut(L"DisconnectSequent");
}

void OutlookDesigner::setCbarStateByAction(LONG action, const std::wstring&, bool readOnly) {
  LogIn(L"setCbarStateByAction");
  std::wstring value;
  // For example, an open request with readOnly false writes "RW". A view always writes "RO" and a
  // check-out "RW". Any other action writes an empty value. The path is not used.
  if (action == kQueryOpen)
    value = readOnly ? L"RO" : L"RW";
  else if (action == kQueryView)
    value = L"RO";
  else if (action == kQueryCheckout)
    value = L"RW";
  mail::SetUserText(objMailItem.get(), mail::kRWProperty, value);
  LogOut(L"setCbarStateByAction");
}

// ---- the header ----

_variant_t OutlookDesigner::GetPdmDocHeader(IDispatch*) {
  LogIn(L"GetPdmDocHeader");
  // This reads the header the item carries, not the staged m_strPdmDocHeader, which reaches the
  // item only through SetOutlookPdmDocHeader.
  _variant_t header(mail::GetUserText(objMailItem.get(), mail::kPdmDocHeader).c_str());
  LogOut(L"GetPdmDocHeader");
  return header;
}

void OutlookDesigner::SetPdmDocHeader(const std::wstring& header) {
  LogIn(L"SetPdmDocHeader");
  // The header is only staged here; SetOutlookPdmDocHeader must follow to write it onto the item.
  m_strPdmDocHeader = header;
  LogOut(L"SetPdmDocHeader");
}

void OutlookDesigner::RemoveOutlookPdmDocHeader() {
  LogIn(L"RemoveOutlookPdmDocHeader");
  mail::RemoveUserProperty(objMailItem.get(), mail::kPdmDocHeader);
  LogOut(L"RemoveOutlookPdmDocHeader");
}

void OutlookDesigner::SetOutlookPdmDocHeader(bool createFile) {
  LogIn(L"SetOutlookPdmDocHeader");
  // The staged header is written and the item saved. With createFile the item is also exported,
  // and the path MessageToFile returns is not used.
  mail::SetUserText(objMailItem.get(), mail::kPdmDocHeader, m_strPdmDocHeader);
  late::Call(objMailItem.get(), L"Save");
  if (createFile) {
    LogCall(L"MessageToFile");
    MessageToFile();
  }
  LogOut(L"SetOutlookPdmDocHeader");
}

// StoreHeader only stages the header, as SetPdmDocHeader does; ReadHeader still returns the item's
// old header until it is written.
void OutlookDesigner::StoreHeader(IDispatch*, const std::wstring& header, std::wstring&) { SetPdmDocHeader(header); }
std::wstring OutlookDesigner::ReadHeader(IDispatch*) { return late::Text(GetPdmDocHeader(nullptr)); }
void OutlookDesigner::DeleteHeader(IDispatch*) { RemoveOutlookPdmDocHeader(); }
std::wstring OutlookDesigner::DocumentName(IDispatch*) { return MailFileName(); }

std::wstring OutlookDesigner::MailFileName() {
  std::wstring subject = late::Text(late::Get(objMailItem.get(), L"Subject"));
  // The file name is the subject as mail::GetValidSubject returns it plus ".msg"; a subject it
  // leaves as "Offer" gives "Offer.msg".
  return mail::GetValidSubject(subject) + L".msg";
}

// ---- mail items as files ----

std::wstring OutlookDesigner::MessageToFile() {
  LogIn(L"MessageToFile");
  std::wstring path;
  try {
    // Without an application the path stays empty. Callers such as RegisterFlow and Link take an
    // empty path as a reason to stop.
    if (application_) {
      // The item of the window the command came from.
      if (!objMailItem || !IsMail(objMailItem.get())) late::Raise(E_FAIL, L"No mail item is open.");
      path = mail::ExportMessage(objMailItem.get(), mGlobals::strTempDir(), GetCurrentVariantTime());
    }
  } catch (const _com_error& e) {
    SetErrorInfo(0, nullptr);
    if (CVixOfficeLog& log = TheLog(); log.bLogFile()) log.Err(kLoadPrefix, L"MessageToFile errHandler: ", Describe(e));
    // A failed export also returns an empty path after the error is logged.
    path.clear();
  }
  LogOut(L"MessageToFile");
  return path;
}

void OutlookDesigner::OpenFile(LONG action, const std::wstring& path, bool readOnly) {
  LogIn(L"OpenFile");
  // OpenFile is the dispatch entry; the header to be written must already be staged with
  // SetPdmDocHeader, because FileToMessage writes m_strPdmDocHeader onto the new item.
  FileToMessage(action, path, readOnly);
  LogOut(L"OpenFile");
}

void OutlookDesigner::FileToMessage(LONG action, const std::wstring& path, bool readOnly) {
  LogIn(L"FileToMessage");
  IDispatch* app = application_.get();
  // What went wrong while the file is kept: the user hears it with the file's name.
  auto failed = [&](const std::wstring& why) {
    if (CVixOfficeLog& log = TheLog(); log.bLogFile()) log.Err(Prefix(), L"FileToMessage: ", path, L": ", why);
    InformText(path + L"\r\n" + why);
  };
  std::wstring why;
  auto attempt = [&why](const std::function<void()>& step) {
    try {
      step();
      return true;
    } catch (const _com_error& e) {
      SetErrorInfo(0, nullptr);
      why = Describe(e);
      return false;
    }
  };

  // Only a viewed item goes to the temporary folder; every other action, also one that names no
  // folder of its own, lands in the work folder as an opened item does.
  ComPtr<IDispatch> folder;
  // A folder that cannot be had leaves `folder` null. The item is still made, and only the Move
  // below reports "cannot be reached".
  attempt([&] { folder = mail::GetVixFolder(app, action == kQueryView ? mail::kTempFolder : mail::kWorkFolder); });
  // It is cleared so that, if the user declines to replace an existing item, nothing below runs on
  // the old one.
  objMailItem = nullptr;
  ComPtr<IDispatch> made;
  // When no item can be made, the user is told and the method returns before the file is deleted.
  if (!attempt([&] { made = late::Object(late::Call(app, L"CreateItemFromTemplate", {_variant_t(path.c_str())})); }) ||
      !made) {
    failed(why.empty() ? L"No mail item could be made of the file." : why);
    LogOut(L"FileToMessage");
    return;
  }
  std::wstring dataSetName;
  // The data-set name read from the new item is what identifies an existing copy in the target
  // folder.
  Step([&] { dataSetName = mail::GetUserText(made.get(), mail::kPdmDataSetName); });
  ComPtr<IDispatch> found;
  if (folder) Step([&] { found = mail::FindMailItemInFolder(folder.get(), dataSetName); });
  // With no copy in the folder, the new item is taken. With a copy, a Yes deletes the old one and
  // takes the new; a No leaves objMailItem null, so only the file deletion below runs.
  if (!found) {
    objMailItem = made;
  } else if (::MessageBox(0, mResources::Text(L"MSG_MESSAGE_EXISTS"), mResources::Text(L"LBL_OFFICE_INTEG_NAME"),
                          MB_YESNO | MB_ICONQUESTION) == IDYES) {
    Step([&] { late::Call(found.get(), L"Delete"); });
    objMailItem = made;
  }
  if (objMailItem) {
    // The RW property follows the action, then the staged header is written and the item saved.
    Step([&] { setCbarStateByAction(action, path, readOnly); });
    Step([&] { SetOutlookPdmDocHeader(false); });
    bool local = false;
    // With local folders the body is read before the Move and written back after it. An editor
    // type left at 0, because the read failed, skips the restore.
    Step([&] { local = mail::LocalFolders(modEnvironment::GetDirectory(L"VIX_OFFICE_APP_DIR")); });
    LONG editor = 0;
    std::wstring body;
    if (local) {
      Step([&] {
        editor = late::Long(late::Get(late::GetObject(objMailItem.get(), L"GetInspector").get(), L"EditorType"));
        body = late::Text(late::Get(objMailItem.get(), editor == kHtmlEditor ? L"HTMLBody" : L"Body"));
      });
    }
    ComPtr<IDispatch> moved;
    // why is cleared so that a message left by the folder step is not reported for the Move.
    why.clear();
    attempt([&] {
      if (!folder) late::Raise(E_FAIL, L"The mail folder cannot be reached.");
      moved = late::Object(late::Call(objMailItem.get(), L"Move", {_variant_t(folder.get())}));
    });
    if (!moved) {
      failed(why.empty() ? L"The mail item did not reach its folder." : why);
      LogOut(L"FileToMessage");
      return;
    }
    // What may be left of the item where it was made goes; the moved item is another one.
    if (!late::SameObject(moved.get(), objMailItem.get())) {
      Step([&] { late::Call(objMailItem.get(), L"Save"); });
      Step([&] { late::Call(objMailItem.get(), L"Close", {_variant_t(kDiscard)}); });
      Step([&] { late::Call(objMailItem.get(), L"Delete"); });
    }
    objMailItem = moved;
    if (local && editor != 0)
      Step([&] { late::Put(objMailItem.get(), editor == kHtmlEditor ? L"HTMLBody" : L"Body", _variant_t(body.c_str())); });
    Step([&] { late::Call(objMailItem.get(), L"Save"); });
    Step([&] { late::Call(objMailItem.get(), L"Display"); });
    // The item is shown, the second call passing false for Modal.
    Step([&] { late::Call(objMailItem.get(), L"Display", {_variant_t(false)}); });
  }
  // The item is in its folder, or the user kept the one there: the file has done its work.
  if (mGlobals::IsReadOnly(path)) SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
  DeleteFile(path);
  LogOut(L"FileToMessage");
}

// ---- commands ----

void OutlookDesigner::Clicked(Command command, IDispatch* own, IDispatch* clicked) {
  // Every window's buttons hear a click of their tag, so one click reaches as many bindings as there
  // are windows with bars; exactly one of them runs it.
  if (clicked) {
    // A control that no longer answers went with its window, which a binding heard earlier closed
    // (Check out closes the window it was made in): that click has run already.
    if (!Step([&] { late::Get(clicked, L"Tag"); })) return;
    // For a window's control, only the binding whose own control sits in the same window goes on;
    // window_ keeps that window for CheckOut.
    ComPtr<IDispatch> window = WindowOf(clicked);
    if (window) {
      // A window's control: the clicked window's own binding runs it, on that window's item.
      if (!late::SameObject(WindowOf(own).get(), window.get())) return;
      window_ = window;
      Step([&] { objMailItem = late::GetObject(window.get(), L"CurrentItem"); });
    } else {
      // A control of no window (a bar of the main window): the binding made last of those whose
      // buttons still live runs it, on the current item.
      if (!late::SameObject(LastLiveButton(command), own)) return;
      window_ = nullptr;
    }
  }
  // A call with no clicked control runs the command directly, on whatever item is current.
  Run(command);
}

void OutlookDesigner::LogTrapped(std::wstring_view prefix, std::wstring_view proc, const _com_error& e) const {
  // The COM error object is cleared and the error only logged, so the command ends quietly.
  SetErrorInfo(0, nullptr);
  if (CVixOfficeLog& log = TheLog(); log.bLogFile()) log.Err(prefix, proc, L" errHandler: ", Describe(e));
}

void OutlookDesigner::OnConnect() {
  LogCall(L"mConnections.IsConnected");
  // When not yet connected, a silent connect is tried, and its status "OK" chooses between the
  // connected and disconnected masks.
  if (mConnections::IsConnected()) {
    ConnectSequent();
  } else {
    std::wstring status;
    ConnectSilently(false, status);
    if (status == L"OK")
      ConnectSequent();
    else
      DisconnectSequent();
  }
  BringToFront();
}

void OutlookDesigner::OnGetVersion() {
  officecore::OfficeProcess& process = officecore::Process();
  // The flag is true only while OpenQuery runs; it is reset on both paths and an error is
  // rethrown.
  process.bApplAskedForGetVersion = true;
  try {
    OpenQuery();
  } catch (...) {
    process.bApplAskedForGetVersion = false;
    throw;
  }
  process.bApplAskedForGetVersion = false;
}

void OutlookDesigner::RunDocumentCommand(Command command) {
  switch (command) {
    case Command::Register:
    case Command::RegisterUnlock:
    // The three registering commands share one flow. Update, About and Link have no trap here,
    // while Change owner and Open in workspace log their errors with the command prefix.
    case Command::Checkin: RegisterFlow(command); return;
    case Command::Checkout: CheckOut(); return;
    case Command::ChangeOwner:
      try {
        OnChangeOwner();
      } catch (const _com_error& e) {
        LogTrapped(kCommandPrefix, L"mcbMenuChangeOwner_Click", e);
      }
      return;
    case Command::OpenInWS:
      try {
        OnOpenInWS();
      } catch (const _com_error& e) {
        LogTrapped(kCommandPrefix, L"mcbMenuOpenInWS_Click", e);
      }
      return;
    case Command::UpdateDoc: Update(L"DOC"); return;
    case Command::UpdateFile: Update(L"FILE"); return;
    case Command::UpdateItem: Update(L"ITEM"); return;
    case Command::About: OnAbout(); return;
    case Command::Link: Link(); return;
    default: return;
  }
}

void OutlookDesigner::RegisterFlow(Command command) {
  const bool checkin = command == Command::Checkin;
  // proc names the handler in the log line, chosen from the command: Checkin, RegisterUnlock,
  // otherwise Register.
  const wchar_t* proc = checkin                               ? L"mcbMenuCheckin_Click"
                        : command == Command::RegisterUnlock ? L"mcbMenuRegisterUnlock_Click"
                                                              : L"mcbMenuRegister_Click";
  std::wstring path;
  try {
    LogCall(L"MessageToFile");
    path = MessageToFile();
    if (path.empty()) return;
    std::wstring status;
    LogCall(L"mConnections.Register");
    // The fourth argument is true for RegisterUnlock and Checkin and false only for Register.
    mConnections::Register(path, ReadHeader(nullptr), checkin, command != Command::Register, status, nullptr,
                           static_cast<office::Object*>(this), nullptr);
    // Only a check-in the host answers "OK" makes the item read-only and deletes it when it sits
    // in the work or temp folder.
    if (checkin && status == L"OK") {
      // Checked in: read-only from now on (the item is not saved for it); a copy in a PDM folder goes.
      mail::SetUserText(objMailItem.get(), mail::kRWProperty, L"RO");
      ApplyToWindow(late::GetObject(objMailItem.get(), L"GetInspector").get(), true);
      const std::wstring folder = late::Text(late::Get(late::GetObject(objMailItem.get(), L"Parent").get(), L"Name"));
      if (folder == mail::kWorkFolder || folder == mail::kTempFolder) late::Call(objMailItem.get(), L"Delete");
    }
  } catch (const _com_error& e) {
    // On an error the method returns before the deletion below, so the exported file stays where
    // MessageToFile wrote it.
    LogTrapped(kLoadPrefix, proc, e);
    return;
  }
  // After any status the host returns, the export is made writable and deleted.
  SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
  DeleteFile(path);
}

void OutlookDesigner::CheckOut() {
  try {
    std::wstring header = ReadHeader(nullptr);
    // The closing step is handed to CheckOutAndReopen. It closes the window that Clicked recorded,
    // or else the inspector active at that moment.
    CheckOutAndReopen(nullptr, header, [&] {
      // The window the command came from closes, whichever is active after the host's reply.
      ComPtr<IDispatch> window = window_ ? window_ : late::GetObject(application_.get(), L"ActiveInspector");
      late::Call(window.get(), L"Close", {_variant_t(kDiscard)});
      window_ = nullptr;
    });
  } catch (const _com_error& e) {
    // A failed check-out clears bInPdmProcess, so the process is not left marked as busy.
    officecore::Process().bInPdmProcess = false;
    LogTrapped(kCommandPrefix, L"mcbMenuCheckout_Click", e);
  }
}

void OutlookDesigner::Update(const wchar_t* objectType) {
  const std::wstring header = ReadHeader(nullptr);
  // An item without a header, that is not registered, is not updated and the user is not told.
  if (header.empty()) return;
  LogCall(L"mConnections.UpdateVixObject");
  mConnections::VixOffice().UpdateVixObject(_variant_t(objectType), _variant_t(header.c_str()));
}

void OutlookDesigner::Link() {
  const std::wstring header = ReadHeader(nullptr);
  const std::wstring name = MailFileName();
  if (header.empty()) {
    Inform(L"MSG_LINK_NOT_REGISTERED");
    return;
  }
  std::wstring xml = header;
  SHORT chosen = VARIANT_FALSE;
  LogCall(L"mConnections.LinkToObject");
  mConnections::LinkToObject(name, xml, chosen);
  // An empty answer or no choice ends the link with no message.
  if (xml.empty() || !chosen) return;
  Xml::Document parsed;
  // A chosen FOLDER makes a folder link. Any other choice syncs the header with the chosen object
  // (mode 2) and, on "OK", registers a fresh export of the saved item.
  if (parsed.loadXML(xml) && parsed.selectSingleNode(L"//FOLDER")) {
    LogCall(L"mConnections.CreateFolderLink");
    if (!CreateFolderLink(xml)) Inform(L"MSG_LINK_FAILED");
    return;
  }
  std::wstring synced = header, status;
  LogCall(L"mConnections.SyncHeaderInfo");
  mConnections::SyncHeaderInfo(synced, name, 2, status);
  if (status == L"OK") {
    late::Call(objMailItem.get(), L"Save");
    // The host registers the item's export, as Register does.
    const std::wstring path = MessageToFile();
    if (path.empty()) return;
    std::wstring registered;
    LogCall(L"mConnections.RegisterSingleFile");
    mConnections::RegisterSingleFile(path, xml, registered, nullptr, static_cast<office::Object*>(this), nullptr);
    SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
    DeleteFile(path);
  } else if (status == L"NOT_IN_PDM") {
    Inform(L"MSG_LINK_NOT_REGISTERED");
  }
}

}  // namespace designers
