/*
 * PowerPointDesigner ties the PDM designer to PowerPoint. Loading builds folders, resources and
 * command bars, registers the designer with the core and hears PowerPoint's close, save and
 * window-activate events, which set the menu and toolbar masks. Register and check-in first make
 * PowerPoint save the presentation. Mark records which command waits on which presentation, so
 * PresentationSave can run that command on the saved presentation and set m_bSaveActionDone; the
 * command then stops without doing it twice. UpdateLinkPath repoints linked shapes to same-named
 * files beside the presentation. OpenFile falls back to the file's moniker when PowerPoint's own
 * Open fails.
 */
#include "Lanternplug/Designers/PowerPoint.h"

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
#include "Lanternplug/Core/Scoped.h"
#include "Lanternplug/Designers/HeaderStorage.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Office/Events.h"
#include "Platform/Office/Office.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/MousePointer.h"
#include "Platform/Win/File.h"

namespace designers {

namespace late = officecore::late;

namespace {

// Shape Type values that UpdateLinkPath collects, together with kLinkedOle, as shapes that may
// carry a link.
constexpr LONG kLinkedPicture = 11;     // msoLinkedPicture
constexpr LONG kMedia = 16;             // msoMedia

// A presentation that was never stored has an empty Path; register and check-in use this to choose
// between a plain Save and the Save As picker.
bool HasPath(IDispatch* pres) { return !late::Text(late::Get(pres, L"Path")).empty(); }
bool IsSaved(IDispatch* pres) { return late::Bool(late::Get(pres, L"Saved")); }

}  // namespace

PowerPointDesigner::PowerPointDesigner() : PiecesHeaderDesigner(L"dsrPowerPoint", IID__dsrPowerPoint) {}

// A designer let go without its unload stops hearing its application all the same.
PowerPointDesigner::~PowerPointDesigner() {
  // The event handlers capture this, so the sink is cut off before the object goes; events_ is
  // only ever a sink whose Connect succeeded.
  if (events_) events_->Disconnect();
}

const office::ClassInfo& PowerPointDesigner::Info() const {
  using D = PowerPointDesigner;
  // Built once on the first call and shared by every instance afterwards.
  static const office::ClassInfo& info = [] {
    office::Members<D> m(L"dsrPowerPoint");
    AddFrameMembers(m);
    return std::ref(m.Done());
  }();
  return info;
}

// ---- load and unload ----

void PowerPointDesigner::Loaded(IDispatch* application, IDispatch* addInInstance) {
  // Clears any waiting command, so a save before the first command runs no command.
  Mark(nullptr, std::nullopt, nullptr);
  Step([] { mGlobals::CreateOfficeFolders(); });
  LogIn(L"PowerPointLoaded");
  InitHandlerStep(application, addInInstance);
  LogCall(L"mResources.InitResources");
  Step([] { mResources::InitResources(); });
  // The window state kept here is what OpenFile and the commands put back.
  Step([&] { m_lWindowState = late::Long(late::Get(application, L"WindowState")); });
  Step([&] { m_objApplName = late::Text(late::Get(application, L"Name")); });
  BuildBars();
  LogCall(L"mApplRegistration.SetPowerPointDesigner");
  Step([&] { mApplRegistration::SetPowerPointDesigner(static_cast<office::Object*>(this)); });
  ConnectAtLoad();
  LogOut(L"PowerPointLoaded");
}

void PowerPointDesigner::Unloaded() {
  // The log and the last-unload steps run only when ShouldUnload allows them; UnInitHandler runs
  // on both paths.
  if (ShouldUnload()) {
    LogIn(L"PowerPointUnloaded");
    LastUnloadSteps();
    LogOut(L"PowerPointUnloaded");
  }
  // A hidden PowerPoint still lets go of its events, buttons and registration.
  Step([&] { UnInitHandler(); });
}

void PowerPointDesigner::ConnectEvents(IDispatch* application) {
  // The old sink is dropped first, so a reconnect never delivers each event twice; a null
  // application only disconnects.
  if (events_) {
    events_->Disconnect();
    events_ = nullptr;
  }
  if (!application) return;
  ComPtr<EventSink> sink =
      CreateInstance<EventSink>(office::kPowerPointApplicationEventsIid, &office::kPowerPointApplicationEventsTable);
  // An event with no arguments hands its handler a null presentation.
  auto first = [](std::span<VARIANT> args) { return args.empty() ? nullptr : late::Object(args[0]); };
  sink->On(office::kPowerPointPresentationClose,
           [this, first](std::span<VARIANT> args) { PresentationClose(first(args).get()); });
  sink->On(office::kPowerPointPresentationSave,
           [this, first](std::span<VARIANT> args) { PresentationSave(first(args).get()); });
  sink->On(office::kPowerPointWindowActivate,
           [this, first](std::span<VARIANT> args) { WindowActivate(first(args).get()); });
  if (SUCCEEDED(sink->Connect(application))) events_ = sink;
}

void PowerPointDesigner::UnregisterWithCore() {
  LogCall(L"mApplRegistration.UnsetPowerPointDesigner");
  // Only this instance's own registration is removed, compared through the office::Object base, so
  // another designer's registration stays.
  if (mApplRegistration::GetPowerPointDesigner().get() == static_cast<IDispatch*>(static_cast<office::Object*>(this)))
    mApplRegistration::UnsetPowerPointDesigner();
}

long PowerPointDesigner::DocumentCount() {
  // Needs a non-null application_; ActiveDocument checks that before calling.
  return late::Long(late::Get(late::GetObject(application_.get(), L"Presentations").get(), L"Count"));
}

ComPtr<IDispatch> PowerPointDesigner::ActiveDocument() {
  // The count guards ActivePresentation, so an empty PowerPoint gives null rather than a raised
  // error.
  if (!application_ || DocumentCount() <= 0) return nullptr;
  return late::GetObject(application_.get(), L"ActivePresentation");
}

ComPtr<IDispatch> PowerPointDesigner::ActiveObjectOf(IDispatch* application) {
  // Unlike ActiveDocument there is no guard here: with nothing open the late call raises.
  return late::GetObject(application, L"ActivePresentation");
}

void PowerPointDesigner::BringToFront() {
  Step([&] { late::Call(application_.get(), L"Activate"); });
}

// ---- the header: custom properties in pieces, as Excel keeps it ----


// ---- opening and links ----

void PowerPointDesigner::OpenFile(LONG action, const std::wstring& path, bool) {
  LogIn(L"OpenFile");
  try {
    // A designer that PowerPoint never loaded opens in the running PowerPoint.
    ComPtr<IDispatch> running = application_ ? application_ : office::StartApplication(office::AppKind::PowerPoint);
    IDispatch* app = running.get();
    if (!app) late::Raise(E_FAIL, L"PowerPoint cannot be started.");
    // Action 1 makes the file read-only on disk before it opens; a failure raises, and that goes
    // to the moniker fallback below like any other failure in this block.
    if (action == 1 && !SetFileAttributes(path, FILE_ATTRIBUTE_READONLY))
      late::Raise(E_ACCESSDENIED, L"\"" + path + L"\" cannot be made read-only.");
    // Open's arguments in order: the path, not read-only, not untitled, with a window.
    late::Call(late::GetObject(app, L"Presentations").get(), L"Open",
               {_variant_t(path.c_str()), _variant_t(false), _variant_t(false), _variant_t(true)});
    // The window state a command kept (none before the first load or command).
    if (m_lWindowState != 0) late::Put(app, L"WindowState", _variant_t(static_cast<long>(m_lWindowState)));
    // The opened presentation counts as unchanged, so an untouched one closes without a save
    // question.
    late::Put(late::GetObject(app, L"ActivePresentation").get(), L"Saved", _variant_t(true));
  } catch (const _com_error& e) {
    // The error information is cleared so it is not left for a later call to pick up.
    SetErrorInfo(0, nullptr);
    if (TheLog().bLogFile()) LogErr(L"OpenFile", late::Text(_variant_t(e.Description())));
    // The file's moniker opens it in a window of its own; the reference is not kept.
    LogCall(L"GetObject ", path);
    ComPtr<IDispatch> opened;
    // The fallback is reached by any _com_error above, including a PowerPoint that could not be
    // started.
    if (FAILED(office::GetObject(path.c_str(), nullptr, opened.put()))) {
      // Neither way opens it: the user hears why; the file stays where it is.
      std::wstring why = TakeErrorDescription();
      if (why.empty()) why = L"The file cannot be opened.";
      LogErr(L"OpenFile", L"GetObject: ", why, L" (", path, L")");
      InformText(path + L"\r\n" + why);
    }
  }
  LogOut(L"OpenFile");
}

void PowerPointDesigner::UpdateLinkPath(IDispatch* doc, std::wstring& ret) {
  LogIn(L"UpdateLinkPath");
  // ret is "OK" only when the whole walk succeeded and every flag stays true; otherwise it stays
  // empty.
  ret.clear();
  bool every = true;  // every linked shape whose file lies beside the presentation was replaced
  struct Linked {
    ComPtr<IDispatch> shape;
    long type;
  };
  const bool walked = Step([&] {
    const std::wstring folder = mGlobals::GetFileFolder(late::Text(late::Get(doc, L"FullName")));
    ComPtr<IDispatch> slides = late::GetObject(doc, L"Slides");
    const long count = late::Long(late::Get(slides.get(), L"Count"));
    for (long s = 1; s <= count; ++s) {
      ComPtr<IDispatch> shapes;
      long n = 0;
      // A slide whose shapes cannot be read counts as a failure, and the walk goes on with the
      // next slide.
      if (!Step([&] {
            shapes = late::GetObject(late::GetObject(slides.get(), L"Item", {_variant_t(s)}).get(), L"Shapes");
            n = late::Long(late::Get(shapes.get(), L"Count"));
          })) {
        every = false;
        continue;
      }
      if (n <= 0) continue;
      // The slide's linked shapes are collected first: replacing them adds to and deletes from
      // the collection.
      std::vector<Linked> linked;
      for (long i = 1; i <= n; ++i) {
        if (!Step([&] {
              ComPtr<IDispatch> shape = late::GetObject(shapes.get(), L"Item", {_variant_t(i)});
              const long type = late::Long(late::Get(shape.get(), L"Type"));
              if (type == kLinkedOle || type == kLinkedPicture || type == kMedia) linked.push_back({shape, type});
            }))
          every = false;
      }
      for (const Linked& l : linked) {
        std::wstring source;
        // A shape whose LinkFormat cannot be read fails the result, unless it is media.
        if (!Step([&] { source = late::Text(late::Get(late::GetObject(l.shape.get(), L"LinkFormat").get(), L"SourceFullName")); })) {
          // Media kept inside the presentation has no link to repoint.
          if (l.type != kMedia) every = false;
          continue;
        }
        // For example, a source "C:\old\part.xlsx" of a presentation in "D:\work" looks for
        // "part.xlsx" in the folder GetFileFolder gives for the presentation's full name.
        const std::wstring target = folder + mGlobals::GetFileName(source);
        // A shape is replaced only by a link to a same-named file that lies beside the presentation.
        if (!mGlobals::FileExists(target)) continue;
        const bool replaced = Step([&] {
          IDispatch* shape = l.shape.get();
          // The new OLE object takes the old shape's position and size and links to target; only
          // after it is added is the old shape deleted, so a failed add leaves the original in
          // place.
          late::Call(shapes.get(), L"AddOLEObject",
                     {late::Get(shape, L"Left"), late::Get(shape, L"Top"), late::Get(shape, L"Width"),
                      late::Get(shape, L"Height"), _variant_t(L""), _variant_t(target.c_str()), _variant_t(0L),
                      _variant_t(L""), _variant_t(0L), _variant_t(L""), _variant_t(1L)});
          late::Call(shape, L"Delete");
        });
        if (!replaced) {
          every = false;
          LogErr(L"UpdateLinkPath", L"the shape linked to ", source, L" was not replaced");
        }
      }
    }
  });
  if (walked && every) ret = L"OK";
  LogOut(L"UpdateLinkPath");
}

// ---- events ----

void PowerPointDesigner::PresentationClose(IDispatch*) {
  // Inside a PDM process the close changes no masks.
  if (officecore::Process().bInPdmProcess) return;
  LogIn(L"objPowerPointApplication_PresentationClose");
  Step([&] {
    // PowerPoint raises this event before the presentation leaves the collection, so a count of 1
    // means the last one is closing.
    if (DocumentCount() == 1 && Connected()) ApplyMasks(kMenuNoDocument, kToolbarNoDocument);
  });
  LogOut(L"objPowerPointApplication_PresentationClose");
}

void PowerPointDesigner::PresentationSave(IDispatch* presentation) {
  LogIn(L"objPowerPointApplication_PresentationSave");
  // Only a save of the very presentation a command marked, compared by identity, runs that
  // command.
  if (waiting_ && markedPresentation_ && late::Identity(presentation) == markedPresentation_) {
    const Command command = *waiting_;
    // The mark is cleared before Run, so a save made inside the command does not start it again.
    Mark(nullptr, std::nullopt, nullptr);
    // The command that started the save stops after it, however this one ends.
    m_bSaveActionDone = true;
    // The command works on the presentation that was saved, and saves nothing before its
    // registration.
    struct Saved {
      ComPtr<IDispatch>& slot;
      ComPtr<IDispatch> outer;
      ~Saved() { slot = std::move(outer); }
    } saved{savedPresentation_, std::move(savedPresentation_)};
    savedPresentation_ = ComPtr<IDispatch>(presentation);
    LogCall(command == Command::Checkin ? L"mcbMenuCheckin_Click" : L"mcbMenuRegister_Click");
    Run(command);
  }
  LogOut(L"objPowerPointApplication_PresentationSave");
}

void PowerPointDesigner::WindowActivate(IDispatch* presentation) {
  LogIn(L"objPowerPointApplication_WindowActivate");
  bool connected = false;
  Step([&] { connected = Connected(); });
  // An empty strCbarState means no masks were kept yet, so they are worked out from the connection
  // and the user type first.
  if (strCbarState.empty()) {
    Step([&] {
      if (connected) {
        KeepConnectedMasks(mConnections::UserType());
      } else {
        KeepDisconnectedMasks();
      }
    });
  }
  bool readOnly = false;
  // ReadOnly is read only for a connected session; a read-only presentation gets the read-only
  // masks instead of the kept ones.
  if (connected) Step([&] { readOnly = late::Bool(late::Get(presentation, L"ReadOnly")); });
  Step([&] {
    if (connected && readOnly)
      ApplyMasks(kMenuReadOnly, kToolbarReadOnly);
    else
      ApplyMasks(strCbarState, strTbarState);
  });
  LogOut(L"objPowerPointApplication_WindowActivate");
}

void PowerPointDesigner::ResetToolbarForNoPresentations() {
  LogIn(L"ResetToolbarForNoPresentations");
  Step([&] {
    const long windows = late::Long(late::Get(late::GetObject(application_.get(), L"Windows").get(), L"Count"));
    // With no window left, a connected session falls back to the no-document masks.
    if (windows == 0 && Connected()) ApplyMasks(kMenuNoDocument, kToolbarNoDocument);
  });
  LogOut(L"ResetToolbarForNoPresentations");
}

// ---- commands ----

void PowerPointDesigner::Mark(const wchar_t* action, std::optional<Command> command, IDispatch* presentation) {
  // A null action stores an empty string; all three nulls clear the mark.
  m_strSaveAction = action ? action : L"";
  waiting_ = command;
  markedPresentation_ = late::Identity(presentation);
}

ComPtr<IDispatch> PowerPointDesigner::CommandPresentation() {
  // savedPresentation_ is set only while PresentationSave runs a command.
  if (savedPresentation_) return savedPresentation_;
  return ActiveDocument();
}

void PowerPointDesigner::RunDocumentCommand(Command command) {
  switch (command) {
    case Command::Register: OnRegister(false); return;
    case Command::RegisterUnlock: OnRegister(true); return;
    case Command::Checkin: OnCheckin(); return;
    case Command::Checkout: OnCheckout(); return;
    case Command::ChangeOwner: OnChangeOwner(); return;
    case Command::OpenInWS: OnOpenInWS(); return;
    case Command::UpdateDoc: OnUpdate(L"DOC", false); return;
    case Command::UpdateFile: OnUpdate(L"FILE", false); return;
    case Command::UpdateItem: OnUpdate(L"ITEM", false); return;
    case Command::About: OnAbout(); return;
    case Command::Link:
      // The window state is kept before OnLink, as for the other commands that restore it.
      m_lWindowState = late::Long(late::Get(application_.get(), L"WindowState"));
      OnLink(false, nullptr);
      return;
    // Any other command does nothing.
    default: return;
  }
}

void PowerPointDesigner::OnRegister(bool unlock) {
  // True when PresentationSave started this call; the presentation is then stored already and is
  // not saved again.
  const bool fromSave = static_cast<bool>(savedPresentation_);
  m_lWindowState = late::Long(late::Get(application_.get(), L"WindowState"));
  // The pointer and PowerPoint's window state come back on every way out.
  struct Restore {
    PowerPointDesigner& d;
    ~Restore() {
      ui::SetMousePointer(ui::vbDefault);
      Step([&] { late::Put(d.application_.get(), L"WindowState", _variant_t(static_cast<long>(d.m_lWindowState))); });
    }
  } restore{*this};
  ui::SetMousePointer(ui::vbHourglass);
  ComPtr<IDispatch> pres = CommandPresentation();
  if (!pres) return;
  IDispatch* p = pres.get();
  if (!fromSave) {
    Mark(L"Register", unlock ? Command::RegisterUnlock : Command::Register, p);
    m_bSaveActionDone = false;
    try {
      if (HasPath(p)) {
        if (!IsSaved(p)) late::Call(p, L"Save");
      } else {
        // PowerPoint's own Save: the Save As picker for a new presentation.
        ComPtr<IDispatch> save = late::GetObject(late::GetObject(application_.get(), L"CommandBars").get(),
                                                 L"FindControl", {late::Missing(), _variant_t(kSaveControlId)});
        late::Call(save.get(), L"Execute");
      }
    } catch (...) {
      // A failed save clears the mark before the error goes on, so a later save by the user
      // registers nothing.
      Mark(nullptr, std::nullopt, nullptr);
      throw;
    }
    // The save handler registered it during the save.
    if (m_bSaveActionDone) return;
    Mark(nullptr, std::nullopt, nullptr);
    // Save As cancelled: nothing is registered.
    if (!HasPath(p) || !IsSaved(p)) return;
  }
  Mark(nullptr, std::nullopt, nullptr);
  const std::wstring fullName = late::Text(late::Get(p, L"FullName"));
  std::wstring status;
  LogCall(L"mConnections.Register");
  mConnections::Register(fullName, ReadHeader(p), false, unlock, status, p, nullptr, nullptr);
  // The presentation counts as unchanged again only after an OK status.
  if (status == L"OK") late::Put(p, L"Saved", _variant_t(true));
}

void PowerPointDesigner::OnCheckin() {
  const bool fromSave = static_cast<bool>(savedPresentation_);
  // Every PowerPoint call here runs inside Step, so failures end in the check-in failure message
  // rather than an error.
  Step([&] { m_lWindowState = late::Long(late::Get(application_.get(), L"WindowState")); });
  struct Restore {
    PowerPointDesigner& d;
    ~Restore() {
      Step([&] { late::Put(d.application_.get(), L"WindowState", _variant_t(static_cast<long>(d.m_lWindowState))); });
    }
  } restore{*this};
  ComPtr<IDispatch> pres;
  Step([&] { pres = CommandPresentation(); });
  if (!pres) return;  // no presentation open
  IDispatch* p = pres.get();
  if (!fromSave) {
    Mark(L"CheckIn", Command::Checkin, p);
    m_bSaveActionDone = false;
    bool saved = Step([&] {
      if (!HasPath(p)) {
        ComPtr<IDispatch> save = late::GetObject(late::GetObject(application_.get(), L"CommandBars").get(),
                                                 L"FindControl", {late::Missing(), _variant_t(kSaveControlId)});
        late::Call(save.get(), L"Execute");
      } else if (!IsSaved(p)) {
        late::Call(p, L"Save");
      }
    });
    if (saved && !m_bSaveActionDone) {
      bool cancelled = true;
      // A presentation still without a path, or still changed, means the Save As picker was
      // cancelled.
      saved = Step([&] { cancelled = !HasPath(p) || !IsSaved(p); });
      if (saved && cancelled) {
        // Save As cancelled: nothing is checked in.
        Mark(nullptr, std::nullopt, nullptr);
        return;
      }
      // Saved once more, so that an unchanged presentation reports its save too.
      if (saved) saved = Step([&] { late::Call(p, L"Save"); });
    }
    // The extra save fired the event, and that path already did the check-in.
    if (m_bSaveActionDone) return;  // the save handler checked it in
    Mark(nullptr, std::nullopt, nullptr);
    if (!saved) {
      // Nothing is registered or uploaded from a presentation that is not stored as it stands.
      Inform(L"MSG_CHECKIN_FAILED");
      return;
    }
  }
  Mark(nullptr, std::nullopt, nullptr);
  long open = 0;
  Step([&] { open = DocumentCount(); });
  // A presentation closed meanwhile leaves nothing to check in.
  if (open <= 0) return;
  std::wstring status, fullName;
  Step([&] {
    fullName = late::Text(late::Get(p, L"FullName"));
    LogCall(L"mConnections.Register");
    mConnections::Register(fullName, ReadHeader(p), true, true, status, p, nullptr, nullptr);
  });
  // A cancel from Register shows no message; any other status but OK reports the check-in as
  // failed.
  if (status == L"OK")
    ResetToolbarForNoPresentations();
  else if (status != mConnections::kCancelled)
    Inform(L"MSG_CHECKIN_FAILED");
}

void PowerPointDesigner::OnCheckout() {
  ComPtr<IDispatch> pres = ActiveDocument();
  std::wstring header = ReadHeader(pres.get());
  // CheckOutAndReopen gets a closer for the active presentation; that presentation may be null
  // when none is open.
  CheckOutAndReopen(pres.get(), header, [&] { late::Call(pres.get(), L"Close"); });
}

void PowerPointDesigner::OnGetVersion() {
  m_lWindowState = late::Long(late::Get(application_.get(), L"WindowState"));
  {
    // bApplAskedForGetVersion is held only for the length of OpenQuery, bounded by the braces.
    officecore::FlagScope asked(officecore::Process().bApplAskedForGetVersion);
    OpenQuery();
  }
  late::Put(application_.get(), L"WindowState", _variant_t(static_cast<long>(m_lWindowState)));
}

}  // namespace designers
