/*
 * Connects the add-in to a running Word through late-bound automation. On load it installs its
 * add-in template and makes it the customization context, builds the command bars, registers
 * itself and hooks Word's application events. On unload it removes the template and lets the
 * handlers go. Word's DocumentChange and WindowActivate events set the menu and toolbar masks from
 * the connection state, the document count and whether the active document is read-only. Opening
 * files, setting the view, repointing linked objects and the header accessors all work through the
 * same application pointer, with most COM failures caught and logged.
 */
#include "Lanternplug/Designers/Word.h"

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
// Compared against each inline shape's Type in UpdateLinkPath; floating shapes are matched against
// kLinkedOle instead.
constexpr LONG kLinkedOleInline = 2;     // wdInlineShapeLinkedOLEObject
}  // namespace

WordDesigner::WordDesigner() : Designer(L"dsrWord", IID__dsrWord) {}

// A designer let go without its unload stops hearing its application all the same.
WordDesigner::~WordDesigner() {
  if (events_) events_->Disconnect();
}

const office::ClassInfo& WordDesigner::Info() const {
  using D = WordDesigner;
  // Built once, on the first call, and shared by every instance; the entries make SetLayout and
  // the event handler reachable by name as well as the frame members.
  static const office::ClassInfo& info = [] {
    office::Members<D> m(L"dsrWord");
    AddFrameMembers(m);
    m.Method(L"SetLayout", [](D& d, office::Call&) { d.SetLayout(); })
        .Method(L"objWordApplication_DocumentChange", [](D& d, office::Call&) { d.DocumentChange(); });
    return std::ref(m.Done());
  }();
  return info;
}

// ---- load and unload ----

void WordDesigner::Loaded(IDispatch* application, IDispatch* addInInstance) {
  LogIn(L"WordLoaded");
  LogCall(L"mGlobals.CreateOfficeFolders");
  Step([] { mGlobals::CreateOfficeFolders(); });
  // The application name is read before the handlers are initialised with the same application.
  Step([&] { m_objApplName = late::Text(late::Get(application, L"Name")); });
  InitHandlerStep(application, addInInstance);
  LogCall(L"mResources.InitResources");
  Step([] { mResources::InitResources(); });
  Step([&] {
    // The template path is stored before setWordTemplate so that Unloaded can later remove the
    // same add-in.
    m_strTemplatePath = modEnvironment::GetDirectory(L"VIX_OFFICE_APP_DIR") + kWordTemplateName;
    LogCall(L"setWordTemplate");
    setWordTemplate(m_strTemplatePath);
  });
  BuildBars();
  LogCall(L"mApplRegistration.SetWordDesigner");
  // Registration comes after the bars exist; UnregisterWithCore removes it only while this object
  // is the registered one.
  Step([&] { mApplRegistration::SetWordDesigner(static_cast<office::Object*>(this)); });
  Step([&] { setVixTemplateSaved(); });
  // After setWordTemplate the customization context is the add-in template, so this marks it
  // saved; resetWordTemplate then restores the earlier context, and the second setTemplateSaved
  // marks that one saved too.
  Step([&] { setTemplateSaved(); });
  Step([&] { resetWordTemplate(); });
  Step([&] { setTemplateSaved(); });
  ConnectAtLoad();
  LogOut(L"WordLoaded");
}

void WordDesigner::Unloaded() {
  // Only a visible Word runs the unload sequence; the handlers are let go in any case.
  if (application_ && ShouldUnload()) {
    LogIn(L"WordUnloaded");
    Step([&] { removeTemplate(m_strTemplatePath); });
    Step([&] { setVixTemplateSaved(); });
    LastUnloadSteps();
    LogOut(L"WordUnloaded");
  }
  // Runs whether or not the unload sequence ran, and the two saved template references are dropped
  // after it.
  Step([&] { UnInitHandler(); });
  m_objSavedContext = nullptr;
  m_objAddinTemplate = nullptr;
}

void WordDesigner::ConnectEvents(IDispatch* application) {
  // The old sink is disconnected first, so at most one sink hears Word at a time; a null
  // application leaves none.
  if (events_) {
    events_->Disconnect();
    events_ = nullptr;
  }
  if (!application) return;
  ComPtr<EventSink> sink = CreateInstance<EventSink>(office::kWordApplicationEventsIid, &office::kWordApplicationEventsTable);
  sink->On(office::kWordDocumentChange, [this](std::span<VARIANT>) { DocumentChange(); });
  sink->On(office::kWordWindowActivate, [this](std::span<VARIANT>) { WindowActivate(); });
  // events_ is kept only when Connect succeeds, so the destructor and later reconnects only
  // disconnect a sink that was connected.
  if (SUCCEEDED(sink->Connect(application))) events_ = sink;
}

void WordDesigner::UnregisterWithCore() {
  LogCall(L"mApplRegistration.UnsetWordDesigner");
  // Only this designer's own registration is removed.
  if (mApplRegistration::GetWordDesigner().get() == static_cast<IDispatch*>(static_cast<office::Object*>(this)))
    mApplRegistration::UnsetWordDesigner();
}

long WordDesigner::DocumentCount() {
  return late::Long(late::Get(late::GetObject(application_.get(), L"Documents").get(), L"Count"));
}

ComPtr<IDispatch> WordDesigner::ActiveDocument() {
  // Returns null instead of asking Word for an active document when it has none open.
  if (!application_ || DocumentCount() <= 0) return nullptr;
  return late::GetObject(application_.get(), L"ActiveDocument");
}

ComPtr<IDispatch> WordDesigner::ActiveObjectOf(IDispatch* application) {
  return late::GetObject(application, L"ActiveDocument");
}

void WordDesigner::BringToFront() {
  Step([&] { late::Call(application_.get(), L"Activate"); });
}

// ---- templates ----

void WordDesigner::setWordTemplate(const std::wstring& path) {
  LogIn(L"setWordTemplate");
  try {
    // The current context is kept so resetWordTemplate can put it back; Add with true installs the
    // template as a loaded add-in.
    m_objSavedContext = late::GetObject(application_.get(), L"CustomizationContext");
    late::Call(late::GetObject(application_.get(), L"AddIns").get(), L"Add",
               {_variant_t(path.c_str()), _variant_t(true)});
    m_objAddinTemplate = late::GetObject(application_.get(), L"Templates", {_variant_t(path.c_str())});
    // From here on, customizations land in the add-in template. On failure the COM error info is
    // cleared and the error is logged only when a log file is on; m_objSavedContext may already be
    // set.
    late::Put(application_.get(), L"CustomizationContext", _variant_t(m_objAddinTemplate.get()));
  } catch (const _com_error& e) {
    SetErrorInfo(0, nullptr);
    if (TheLog().bLogFile()) LogErr(L"setWordTemplate", late::Text(_variant_t(e.Description())));
  }
  LogOut(L"setWordTemplate");
}

void WordDesigner::setTemplateSaved() {
  Step([&] {
    late::Put(late::GetObject(application_.get(), L"CustomizationContext").get(), L"Saved", _variant_t(true));
  });
}

void WordDesigner::setVixTemplateSaved() {
  if (!application_) return;
  Step([&] {
    ComPtr<IDispatch> templates = late::GetObject(application_.get(), L"Templates");
    const long count = late::Long(late::Get(templates.get(), L"Count"));
    // Templates is one-based; every template named kWordTemplateName is marked saved, not only the
    // first.
    for (long i = 1; i <= count; ++i) {
      ComPtr<IDispatch> t = late::GetObject(templates.get(), L"Item", {_variant_t(i)});
      if (late::Text(late::Get(t.get(), L"Name")) == kWordTemplateName) late::Put(t.get(), L"Saved", _variant_t(true));
    }
  });
}

void WordDesigner::resetWordTemplate() {
  // Does nothing when setWordTemplate never got as far as saving a context.
  if (m_objSavedContext)
    late::Put(application_.get(), L"CustomizationContext", _variant_t(m_objSavedContext.get()));
}

void WordDesigner::removeTemplate(const std::wstring& path) {
  late::Call(late::GetObject(application_.get(), L"AddIns", {_variant_t(path.c_str())}).get(), L"Delete");
}

// ---- the header ----

// The accessors write the entry and exit lines of the members they are, however the member is
// reached (by name, or by a command that reads, writes or removes the header).
_variant_t WordDesigner::GetPdmDocHeader(IDispatch* doc) {
  LogIn(L"GetPdmDocHeader");
  _variant_t header = GetWordHeader(doc);
  LogOut(L"GetPdmDocHeader");
  return header;
}
void WordDesigner::StoreHeader(IDispatch* doc, const std::wstring& header, std::wstring& ret) {
  LogIn(L"SetPdmDocHeader");
  SetWordHeader(doc, header, ret);
  LogOut(L"SetPdmDocHeader");
}
std::wstring WordDesigner::ReadHeader(IDispatch* doc) {
  _variant_t v = GetPdmDocHeader(doc);
  std::wstring text;
  // If the variant can't be turned into text, an empty string is returned.
  Step([&] { text = late::Text(v); });
  return text;
}
void WordDesigner::DeleteHeader(IDispatch* doc) {
  LogIn(L"RemovePdmDocHeader");
  RemoveWordHeader(doc);
  LogOut(L"RemovePdmDocHeader");
}

// ---- opening, the view, links ----

void WordDesigner::OpenFile(LONG action, const std::wstring& path, bool) {
  LogIn(L"OpenFile");
  try {
    // A designer that Word never loaded opens in the running Word.
    ComPtr<IDispatch> running = application_ ? application_ : office::StartApplication(office::AppKind::Word);
    IDispatch* app = running.get();
    // A hidden Word is made visible first; if it holds documents, the first one is reopened by its
    // full name and the active document is closed.
    if (!late::Bool(late::Get(app, L"Visible"))) {
      late::Put(app, L"Visible", _variant_t(true));
      ComPtr<IDispatch> docs = late::GetObject(app, L"Documents");
      late::Call(docs.get(), L"Save");
      if (late::Long(late::Get(docs.get(), L"Count")) > 0) {
        const std::wstring first =
            late::Text(late::Get(late::GetObject(docs.get(), L"Item", {_variant_t(1L)}).get(), L"FullName"));
        late::Call(docs.get(), L"Open", {_variant_t(first.c_str())});
        late::Call(late::GetObject(app, L"ActiveDocument").get(), L"Close");
      }
    }
    switch (action) {
      case 0:
        LogSub(L"QUERY_OPEN action (select)");
        break;
      case 1:
        LogSub(L"QUERY_VIEW action (select)");
        // A view sets the read-only attribute on the file itself before Word opens it.
        SetFileAttributes(path, FILE_ATTRIBUTE_READONLY);
        break;
      case 2:
        LogSub(L"QUERY_CHECKOUT action (select)");
        break;
      // Any other action (3, a major check-out, among them) only opens the file, writable, as an
      // open does.
      default: break;
    }
    // Documents.Open takes positional arguments, so the ten slots are filled with Missing and only
    // the file name and the tenth one are set.
    std::vector<_variant_t> args(10, late::Missing());
    args[0] = _variant_t(path.c_str());
    args[9] = _variant_t(1L);  // a Word document
    // raw holds shallow copies of the VARIANTs; args owns them and outlives the call.
    std::vector<VARIANT> raw(args.begin(), args.end());
    late::CallArgs(late::GetObject(app, L"Documents").get(), L"Open", std::span<const VARIANT>(raw.data(), raw.size()));
    Step([&] { late::Call(late::GetObject(app, L"ActiveWindow").get(), L"SetFocus"); });
    SetLayout();
    // The newly opened document is marked saved, so opening it doesn't count as an unsaved change.
    late::Put(late::GetObject(app, L"ActiveDocument").get(), L"Saved", _variant_t(true));
  } catch (const _com_error& e) {
    // A file Word refuses stays where it is; the user hears why.
    SetErrorInfo(0, nullptr);
    const std::wstring why = late::Text(_variant_t(e.Description()));
    LogErr(L"OpenFile", why, L" (", path, L")");
    InformText(path + L"\r\n" + why);
  }
  LogOut(L"OpenFile");
}

void WordDesigner::SetLayout() {
  LogIn(L"SetLayout");
  try {
    // Nothing is changed while Word is hidden; the window state is applied after any view change.
    if (application_ && late::Bool(late::Get(application_.get(), L"Visible"))) {
      auto closeSpecial = [&](IDispatch* window) {
        // Setting SplitSpecial to 0 closes a special pane so that the view type set next reaches
        // the main view.
        late::Put(late::GetObject(window, L"View").get(), L"SplitSpecial", _variant_t(0L));
      };
      // For example, a view type of 0 or 3 sets the window view to 3, 1 or 5 sets the active
      // pane's view to that same value, 6 sets 6, and any other value leaves the view as it is.
      switch (m_lViewType) {
        case 0:
        case 3: {
          ComPtr<IDispatch> window = late::GetObject(application_.get(), L"ActiveWindow");
          closeSpecial(window.get());
          late::Put(late::GetObject(window.get(), L"View").get(), L"Type", _variant_t(3L));
          break;
        }
        case 1:
        case 5: {
          ComPtr<IDispatch> window = late::GetObject(application_.get(), L"ActiveWindow");
          closeSpecial(window.get());
          late::Put(late::GetObject(late::GetObject(window.get(), L"ActivePane").get(), L"View").get(), L"Type",
                    _variant_t(static_cast<long>(m_lViewType)));
          break;
        }
        case 6: {
          ComPtr<IDispatch> window = late::GetObject(application_.get(), L"ActiveWindow");
          closeSpecial(window.get());
          late::Put(late::GetObject(window.get(), L"View").get(), L"Type", _variant_t(6L));
          break;
        }
        default:
          break;
      }
      late::Put(application_.get(), L"WindowState", _variant_t(static_cast<long>(m_lWindowState)));
    }
  } catch (const _com_error& e) {
    SetErrorInfo(0, nullptr);
    if (TheLog().bLogFile()) LogErr(L"SetLayout", late::Text(_variant_t(e.Description())));
  }
  LogOut(L"SetLayout");
}

void WordDesigner::UpdateLinkPath(IDispatch* doc, std::wstring& ret) {
  LogIn(L"UpdateLinkPath");
  // ret reads "OK" only when both shape loops finish without a COM error; on error it stays empty.
  ret.clear();
  try {
    const std::wstring folder = mGlobals::GetFileFolder(late::Text(late::Get(doc, L"FullName")));
    // A link is repointed only to a same-named file that lies beside the document.
    auto repoint = [&](IDispatch* shape, bool update) {
      ComPtr<IDispatch> link = late::GetObject(shape, L"LinkFormat");
      const std::wstring source = late::Text(late::Get(link.get(), L"SourceFullName"));
      // For a source of chart.xls, the target is the document's folder joined with chart.xls; when
      // that file doesn't exist the link is left as it was.
      const std::wstring target = folder + mGlobals::GetFileName(source);
      if (!mGlobals::FileExists(target)) return;
      late::Put(link.get(), L"SourceFullName", _variant_t(target.c_str()));
      if (update) late::Call(link.get(), L"Update");
    };
    ComPtr<IDispatch> shapes = late::GetObject(doc, L"Shapes");
    const long floating = late::Long(late::Get(shapes.get(), L"Count"));
    for (long i = 1; i <= floating; ++i) {
      ComPtr<IDispatch> shape = late::GetObject(shapes.get(), L"Item", {_variant_t(i)});
      // Floating links are repointed without Update, while inline links are also updated.
      if (late::Long(late::Get(shape.get(), L"Type")) == kLinkedOle) repoint(shape.get(), false);
    }
    ComPtr<IDispatch> inlines = late::GetObject(doc, L"InlineShapes");
    const long count = late::Long(late::Get(inlines.get(), L"Count"));
    for (long i = 1; i <= count; ++i) {
      ComPtr<IDispatch> shape = late::GetObject(inlines.get(), L"Item", {_variant_t(i)});
      if (late::Long(late::Get(shape.get(), L"Type")) == kLinkedOleInline) repoint(shape.get(), true);
    }
    ret = L"OK";
  } catch (const _com_error& e) {
    SetErrorInfo(0, nullptr);
    if (TheLog().bLogFile()) LogErr(L"UpdateLinkPath", late::Text(_variant_t(e.Description())));
  }
  LogOut(L"UpdateLinkPath");
}

// ---- events ----

void WordDesigner::DocumentChange() {
  LogIn(L"objWordApplication_DocumentChange");
  // While the PDM process is running, events change no bars.
  if (officecore::Process().bInPdmProcess) {
    LogSub(L"objWordApplication_DocumentChange: bInPdmProcess = True");
    LogOut(L"objWordApplication_DocumentChange");
    return;
  }
  bool connected = false;
  Step([&] { connected = Connected(); });
  if (!connected) {
    Step([&] {
      std::wstring status;
      ConnectSilently(true, status);
    });
    Step([&] { connected = Connected(); });
  }
  long count = -1;
  const bool counted = Step([&] { count = DocumentCount(); });
  if (counted) {
    // The stored count only follows changes. For example, with m_iDocCount at 1 and Word reporting
    // 2, it becomes 2 and the sequent connect or disconnect runs; a drop from 2 to 1 is only
    // recorded.
    if (count > m_iDocCount) {
      m_iDocCount = static_cast<SHORT>(count);
      Step([&] {
        if (connected)
          ConnectSequent();
        else
          DisconnectSequent();
      });
    } else if (count < m_iDocCount) {
      m_iDocCount = static_cast<SHORT>(count);
    }
  }
  // When the count can't be read or is zero, the no-document bars are used.
  std::wstring menu = kMenuNoDocument, toolbar = kToolbarNoDocument;
  if (counted && count > 0) {
    // Starts as true, so a failed read on a connected designer shows the read-only bars.
    bool readOnly = true;
    Step([&] { readOnly = late::Bool(late::Get(late::GetObject(application_.get(), L"ActiveDocument").get(), L"ReadOnly")); });
    if (readOnly && connected) {
      menu = kMenuReadOnly;
      toolbar = kToolbarReadOnly;
    } else {
      menu = strCbarState;
      toolbar = strTbarState;
    }
  }
  // A designer that stays disconnected gets the disconnected masks whatever menu and toolbar were
  // chosen above.
  Step([&] {
    if (connected)
      ApplyMasks(menu, toolbar);
    else
      ApplyMasks(mAuthorize::getCbarState(L"0", L"DISCONNECTED"), mAuthorize::getTbarState(L"0", L"DISCONNECTED"));
  });
  setVixTemplateSaved();
  LogOut(L"objWordApplication_DocumentChange");
}

void WordDesigner::WindowActivate() {
  LogIn(L"objWordApplication_WindowActivate");
  if (officecore::Process().bInPdmProcess) {
    LogSub(L"objWordApplication_WindowActivate: bInPdmProcess = True");
    LogOut(L"objWordApplication_WindowActivate");
    return;
  }
  bool connected = false;
  Step([&] { connected = Connected(); });
  // Only the disconnected case changes the bars here; a connected designer keeps its masks until
  // the next DocumentChange.
  if (!connected)
    Step([&] {
      ApplyMasks(mAuthorize::getCbarState(L"0", L"DISCONNECTED"), mAuthorize::getTbarState(L"0", L"DISCONNECTED"));
    });
  setVixTemplateSaved();
  LogOut(L"objWordApplication_WindowActivate");
}

// ---- commands ----


void WordDesigner::OnGetVersion() {
  officecore::OfficeProcess& process = officecore::Process();
  try {
    // The window state is saved before the query and put back afterwards.
    m_lWindowState = late::Long(late::Get(application_.get(), L"WindowState"));
    // The command is refused in print preview, and the flag below is never set on that path.
    if (InPrintPreview()) {
      Inform(L"MSG_INVALID_IN_PRINTPRIVIEW");
      return;
    }
    SetStatus(L"SBAR_QUERY_CALL");
    process.bApplAskedForGetVersion = true;
    OpenQuery();
    SetStatus(L"SBAR_IDLE");
    process.bApplAskedForGetVersion = false;
    late::Put(application_.get(), L"WindowState", _variant_t(static_cast<long>(m_lWindowState)));
  } catch (const _com_error& e) {
    SetErrorInfo(0, nullptr);
    if (TheLog().bLogFile()) LogErr(L"mcbMenuGetVersion_Click", late::Text(_variant_t(e.Description())));
    // The flag is cleared here as well, so a failed query doesn't leave it set.
    process.bApplAskedForGetVersion = false;
    Step([&] { SetStatus(L"SBAR_IDLE"); });
  }
}


}  // namespace designers
