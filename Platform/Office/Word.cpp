#include "Platform/Office/Word.h"

#include "Platform/Office/CommandBars.h"
#include "Platform/Office/DocumentCollection.h"
#include "Platform/Office/Events.h"
#include "Platform/Office/Links.h"
#include "Platform/Office/PartXml.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Path.h"

namespace office {

namespace {

using namespace part_xml;

// The main part is given the template type when the save target has a template extension (see
// SerializeTo), and the document type otherwise.
constexpr char kDocumentType[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
constexpr char kDocumentTemplateType[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml";
constexpr char kSettingsType[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml";

// Children of w:settings that come after w:docVars, in the schema's order.
const char* const kAfterDocVars[] = {"rsids", "mathPr", "attachedSchema", "themeFontLang", "clrSchemeMapping",
                                     "doNotIncludeSubdocsInStats", "doNotAutoCompressPictures", "forceUpgrade",
                                     "captions", "readModeInkLockDown", "smartTagType", "schemaLibrary",
                                     "shapeDefaults", "doNotEmbedSmartTags", "decimalSymbol", "listSeparator"};

// Compares the lowercased extension, so "Report.DOTX" counts as a template; a name with no
// extension does not.
bool IsDocumentTemplateName(const std::wstring& name) {
  std::wstring ext = ToLower(PathFindExtension(name));
  return ext == L".dot" || ext == L".dotx" || ext == L".dotm";
}

// A blank document: one empty paragraph and one section whose page is 12240 x 15840 twips (8.5 by
// 11 inches) with 1440-twip (one-inch) margins.
std::string NewDocumentXml() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<w:body><w:p/><w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
         "<w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" "
         "w:footer=\"720\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
}

// ---- Template and AddIn objects ------------------------------------------------------------------------

class TemplateObject : public Object {
 public:
  // Holds the application and an index into its template list rather than the entry itself; each
  // member resolves the entry through Entry.
  TemplateObject(WordApplication& app, std::size_t index) : app_(&app), index_(index) {}
  const ClassInfo& Info() const override {
    using T = TemplateObject;
    static const ClassInfo& info =
        Members<T>(L"Template")
            .Get(L"Name", [](T& t, Call& c) { c.result = PathFindFileName(t.Entry().fullName).c_str(); }, {}, DISPID_VALUE)
            .Get(L"FullName", [](T& t, Call& c) { c.result = t.Entry().fullName.c_str(); })
            .Get(L"Path",
                 [](T& t, Call& c) {
                   // Removing the file spec leaves the folder: "C:\T\Normal.dot" gives "C:\T".
                   std::wstring folder = t.Entry().fullName;
                   PathRemoveFileSpec(folder);
                   c.result = folder.c_str();
                 })
            .Prop(L"Saved", [](T& t, Call& c) { c.result = t.Entry().saved; },
                  [](T& t, Call& c) { t.Entry().saved = c.Bool(0); })
            .Done();
    return info;
  }
  std::size_t Index() const { return index_; }
  WordApplication* App() const { return app_.get(); }

 private:
  // Fails with OFFICE_E_DELETED when the index no longer lies in the list. The returned reference
  // points into the application's vector, so it must not be kept across anything that appends a
  // template.
  WordTemplate& Entry() const {
    app_->CheckAlive();
    if (index_ >= app_->Templates().size()) Fail(OFFICE_E_DELETED, L"The template has been unloaded.");
    return app_->Templates()[index_];
  }
  ComPtr<WordApplication> app_;
  std::size_t index_;
};

class TemplatesObject : public Object {
 public:
  // With addIns false every template is listed and Add fails; with it true only entries marked
  // global are listed.
  explicit TemplatesObject(WordApplication& app, bool addIns) : app_(&app), addIns_(addIns) {}
  const ClassInfo& Info() const override {
    using T = TemplatesObject;
    static const ClassInfo& info =
        Members<T>(L"Templates")
            .Get(L"Item",
                 [](T& t, Call& c) {
                   // `list` holds positions in the full template list; a position n picked within
                   // `list` maps back to the template through list[n].
                   std::vector<std::size_t> list = t.List();
                   auto& all = t.app_->Templates();
                   // By position, by file name, or by full path.
                   const VARIANT& index = c.Arg(0);
                   // A string that matches no listed full path still goes on to PickIndex, which
                   // is given each listed entry's file name to match.
                   if (index.vt == VT_BSTR) {
                     std::wstring key = BstrToWstring(index.bstrVal);
                     for (std::size_t i : list)
                       if (SamePath(all[i].fullName, key)) {
                         c.result = Dispatch(Make<TemplateObject>(*t.app_, i).get());
                         return;
                       }
                   }
                   std::size_t k = PickIndex(index, list.size(),
                                             [&](std::size_t n) { return PathFindFileName(all[list[n]].fullName); },
                                             t.addIns_ ? L"add-in" : L"template");
                   c.result = Dispatch(Make<TemplateObject>(*t.app_, list[k]).get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](T& t, Call& c) { c.result = static_cast<long>(t.List().size()); })
            .Method(L"Add",
                    [](T& t, Call& c) {
                      // Only the add-ins form of the collection can add.
                      if (!t.addIns_) Fail(E_FAIL, L"Templates are attached through documents, not added here.");
                      std::wstring file = c.Text(0);
                      // Existence is checked on the path as given, then the path is resolved.
                      // TemplateIndex reuses an entry with the same path, so adding one file twice
                      // leaves one entry, global, with Installed taken from the latest call (false
                      // when omitted).
                      if (!FileExists(file)) Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"The template \"" + file + L"\" was not found.");
                      std::size_t i = t.app_->TemplateIndex(ResolvePath(file));
                      // The entry is taken only after TemplateIndex, since its push_back may move
                      // the vector's elements.
                      WordTemplate& entry = t.app_->Templates()[i];
                      entry.global = true;
                      entry.installed = c.Bool(1, false);
                      c.result = Dispatch(Make<TemplateObject>(*t.app_, i).get());
                    },
                    {L"FileName", L"Install"})
            .Get(L"_NewEnum",
                 [](T& t, Call& c) {
                   std::vector<_variant_t> items;
                   // The enumeration holds objects made now, one per listed entry.
                   for (std::size_t i : t.List()) items.push_back(Dispatch(Make<TemplateObject>(*t.app_, i).get()));
                   ReturnEnum(c, std::move(items), static_cast<IDispatch*>(&t));
                 },
                 {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  // Indices in list order, filtered to global entries when addIns_ is set.
  std::vector<std::size_t> List() const {
    app_->CheckAlive();
    std::vector<std::size_t> out;
    auto& all = app_->Templates();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (!addIns_ || all[i].global) out.push_back(i);
    return out;
  }
  ComPtr<WordApplication> app_;
  bool addIns_;
};

// An add-in as AddIns lists it: the template entry, with Installed and Delete.
class AddInObject : public Object {
 public:
  // Unlike TemplateObject, this object's Entry also fails once its entry is no longer global, so a
  // deleted add-in cannot be reached even though its template entry remains.
  AddInObject(WordApplication& app, std::size_t index) : app_(&app), index_(index) {}
  const ClassInfo& Info() const override {
    using A = AddInObject;
    static const ClassInfo& info =
        Members<A>(L"AddIn")
            .Get(L"Name", [](A& a, Call& c) { c.result = PathFindFileName(a.Entry().fullName).c_str(); }, {}, DISPID_VALUE)
            .Get(L"Path",
                 [](A& a, Call& c) {
                   std::wstring folder = a.Entry().fullName;
                   PathRemoveFileSpec(folder);
                   c.result = folder.c_str();
                 })
            .Prop(L"Installed", [](A& a, Call& c) { c.result = a.Entry().installed; },
                  [](A& a, Call& c) { a.Entry().installed = c.Bool(0); })
            .Method(L"Delete",
                    [](A& a, Call&) {
                      // Delete keeps the entry in the list, so the indices held by other objects
                      // stay valid. If the customization context was this entry, it falls back to
                      // entry 0, Normal.
                      WordTemplate& entry = a.Entry();
                      entry.global = false;
                      entry.installed = false;
                      if (a.app_->Context() == a.index_) a.app_->SetContext(0);
                    })
            .Done();
    return info;
  }

 private:
  WordTemplate& Entry() const {
    app_->CheckAlive();
    if (index_ >= app_->Templates().size() || !app_->Templates()[index_].global)
      Fail(OFFICE_E_DELETED, L"The add-in has been removed.");
    return app_->Templates()[index_];
  }
  ComPtr<WordApplication> app_;
  std::size_t index_;
};

// Behaves like TemplatesObject with addIns set, except that its items are AddInObject and it has
// no _NewEnum.
class AddIns : public Object {
 public:
  explicit AddIns(WordApplication& app) : app_(&app) {}
  const ClassInfo& Info() const override {
    using A = AddIns;
    static const ClassInfo& info =
        Members<A>(L"AddIns")
            .Get(L"Item",
                 [](A& a, Call& c) {
                   std::vector<std::size_t> list = a.List();
                   auto& all = a.app_->Templates();
                   const VARIANT& index = c.Arg(0);
                   if (index.vt == VT_BSTR) {
                     std::wstring key = BstrToWstring(index.bstrVal);
                     for (std::size_t i : list)
                       if (SamePath(all[i].fullName, key)) {
                         c.result = Dispatch(Make<AddInObject>(*a.app_, i).get());
                         return;
                       }
                   }
                   std::size_t k = PickIndex(index, list.size(),
                                             [&](std::size_t n) { return PathFindFileName(all[list[n]].fullName); },
                                             L"add-in");
                   c.result = Dispatch(Make<AddInObject>(*a.app_, list[k]).get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](A& a, Call& c) { c.result = static_cast<long>(a.List().size()); })
            .Method(L"Add",
                    [](A& a, Call& c) {
                      std::wstring file = c.Text(0);
                      if (!FileExists(file))
                        Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"The add-in \"" + file + L"\" was not found.");
                      std::size_t i = a.app_->TemplateIndex(ResolvePath(file));
                      WordTemplate& entry = a.app_->Templates()[i];
                      entry.global = true;
                      entry.installed = c.Bool(1, false);
                      c.result = Dispatch(Make<AddInObject>(*a.app_, i).get());
                    },
                    {L"FileName", L"Install"})
            .Done();
    return info;
  }

 private:
  // The positions of the global entries, in list order.
  std::vector<std::size_t> List() const {
    app_->CheckAlive();
    std::vector<std::size_t> out;
    auto& all = app_->Templates();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].global) out.push_back(i);
    return out;
  }
  ComPtr<WordApplication> app_;
};

// ---- Variables -----------------------------------------------------------------------------------------

class VariableObject : public Object {
 public:
  // The variable is identified by its id, not its position, so deleting another variable does not
  // change which one this object reaches.
  VariableObject(WordDocument& doc, long id) : doc_(&doc), id_(id) {}
  const ClassInfo& Info() const override {
    using V = VariableObject;
    static const ClassInfo& info =
        Members<V>(L"Variable")
            .Get(L"Name", [](V& v, Call& c) { c.result = v.Entry().name.c_str(); })
            .Prop(L"Value", [](V& v, Call& c) { c.result = v.Entry().value.c_str(); },
                  [](V& v, Call& c) {
                    std::wstring value = c.Text(0);
                    // The value is checked before it is stored; VariablesChanged has the settings
                    // part rewritten at the next serialization.
                    if (!Package::Storable(value)) Fail(E_INVALIDARG, L"The value holds a character a document cannot store.");
                    v.Entry().value = value;
                    v.doc_->VariablesChanged();
                  },
                  DISPID_VALUE)
            .Get(L"Index",
                 [](V& v, Call& c) {
                   auto& vars = v.doc_->Variables();
                   // Called only for its check, so a deleted variable fails here. Index is then
                   // the 1-based position of the matching id: an id at vector position 2 gives 3.
                   v.Entry();
                   for (std::size_t i = 0; i < vars.size(); ++i)
                     if (vars[i].id == v.id_) c.result = static_cast<long>(i + 1);
                 })
            .Method(L"Delete",
                    [](V& v, Call&) {
                      // The check comes first, so a second Delete fails with OFFICE_E_DELETED
                      // rather than doing nothing.
                      v.Entry();
                      std::erase_if(v.doc_->Variables(), [&v](const WordDocument::Variable& x) { return x.id == v.id_; });
                      v.doc_->VariablesChanged();
                    })
            .Done();
    return info;
  }

 private:
  // Runs RequireApp first, then searches linearly for the id.
  WordDocument::Variable& Entry() const {
    doc_->RequireApp();
    for (auto& x : doc_->Variables())
      if (x.id == id_) return x;
    Fail(OFFICE_E_DELETED, L"The variable has been deleted.");
  }
  ComPtr<WordDocument> doc_;
  long id_;
};

class VariablesObject : public Object {
 public:
  explicit VariablesObject(WordDocument& doc) : doc_(&doc) {}
  const ClassInfo& Info() const override {
    using V = VariablesObject;
    static const ClassInfo& info =
        Members<V>(L"Variables")
            .Get(L"Item",
                 [](V& v, Call& c) {
                   auto& vars = v.Vars();
                   // PickIndex is given each variable's name to match.
                   std::size_t i = PickIndex(c.Arg(0), vars.size(), [&](std::size_t k) { return vars[k].name; }, L"variable");
                   c.result = Dispatch(Make<VariableObject>(*v.doc_, vars[i].id).get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](V& v, Call& c) { c.result = static_cast<long>(v.Vars().size()); })
            .Method(L"Add",
                    [](V& v, Call& c) {
                      auto& vars = v.Vars();
                      std::wstring name = c.Text(0);
                      std::wstring value = c.Text(1, L"");
                      // The name must be non-empty, and both texts must be storable. Names are
                      // compared without case, so "Foo" blocks a new "FOO". The new variable goes
                      // at the end with a fresh id from NextId, so its Index equals Count.
                      if (name.empty()) Fail(E_INVALIDARG, L"A variable needs a name.");
                      if (!Package::Storable(name) || !Package::Storable(value))
                        Fail(E_INVALIDARG, L"The text holds a character a document cannot store.");
                      for (auto& x : vars)
                        if (EqualsNoCase(x.name, name)) Fail(E_INVALIDARG, L"The variable \"" + name + L"\" exists already.");
                      vars.push_back({v.doc_->NextId(), name, value});
                      v.doc_->VariablesChanged();
                      // back() is read after the push_back, so it is the variable just added.
                      c.result = Dispatch(Make<VariableObject>(*v.doc_, vars.back().id).get());
                    },
                    {L"Name", L"Value"})
            .Get(L"_NewEnum",
                 [](V& v, Call& c) {
                   std::vector<_variant_t> items;
                   for (auto& x : v.Vars()) items.push_back(Dispatch(Make<VariableObject>(*v.doc_, x.id).get()));
                   ReturnEnum(c, std::move(items), static_cast<IDispatch*>(&v));
                 },
                 {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  // Each access to the vector goes through RequireApp first.
  std::vector<WordDocument::Variable>& Vars() const {
    doc_->RequireApp();
    return doc_->Variables();
  }
  ComPtr<WordDocument> doc_;
};

// ---- Documents -----------------------------------------------------------------------------------------------

struct WordDocumentList {
  using App = WordApplication;
  using C = DocumentCollection<WordDocumentList>;
  static constexpr const wchar_t* kName = L"Documents";
  static constexpr const wchar_t* kItem = L"document";
  static void AddMembers(Members<C>& members) {
    members
        .Method(L"Open",
                [](C& d, Call& c) {
                  WordApplication& app = d.Owner();
                  // Only FileName (argument 0), ReadOnly (2, default false) and Visible (11,
                  // default true, passed as withWindow) are read; the other named arguments are
                  // accepted and ignored.
                  c.result = Dispatch(app.OpenPath(c.Text(0), c.Bool(2, false), c.Bool(11, true)).get());
                },
                {L"FileName", L"ConfirmConversions", L"ReadOnly", L"AddToRecentFiles", L"PasswordDocument",
                 L"PasswordTemplate", L"Revert", L"WritePasswordDocument", L"WritePasswordTemplate", L"Format",
                 L"Encoding", L"Visible"})
        .Method(L"Add",
                [](C& d, Call& c) {
                  WordApplication& app = d.Owner();
                  // Template (argument 0, empty for Normal) and Visible (argument 3, default true)
                  // are read.
                  c.result = Dispatch(app.NewDocument(c.Text(0, L""), c.Bool(3, true)).get());
                },
                {L"Template", L"NewTemplate", L"DocumentType", L"Visible"})
        .Method(L"Save",
                [](C& d, Call& c) {
                  WordApplication& app = d.Owner();
                  // Every changed document is saved; without NoPrompt the user is asked for each.
                  std::vector<ComPtr<Document>> docs = app.Docs();
                  bool noPrompt = c.Bool(0, false);
                  for (const ComPtr<Document>& doc : docs) {
                    // Detached and already-saved documents are skipped.
                    if (doc->Detached() || doc->Saved()) continue;
                    // The prompt is shown only when NoPrompt is false and the application is
                    // visible; a hidden application saves every changed document without asking.
                    // Cancel stops the whole loop, and No skips that one document.
                    if (!noPrompt && app.Visible()) {
                      int answer = MessageBox(app.MainWindow(), L"Do you want to save the changes to " + doc->Name() + L"?",
                                              app.Name(), MB_YESNOCANCEL | MB_ICONEXCLAMATION);
                      if (answer == IDCANCEL) return;
                      if (answer == IDNO) continue;
                    }
                    doc->Save();
                  }
                },
                {L"NoPrompt", L"OriginalFormat"});
  }
};

}  // namespace

// ---- WordApplication -------------------------------------------------------------------------------------

WordApplication::WordApplication() : Application(AppKind::Word) {
  // Normal.dot under the AppData folder's Microsoft\Templates is entry 0, which NormalTemplate and
  // the context fallback rely on.
  std::wstring normal = GetSpecialFolder(CSIDL_APPDATA);
  normal = PathCombine(PathCombine(PathCombine(normal, L"Microsoft"), L"Templates"), L"Normal.dot");
  templates_.push_back(WordTemplate{normal, true, false, false, true});
}

// Matches with SamePath; a new path is appended, so existing indices never shift.
std::size_t WordApplication::TemplateIndex(const std::wstring& fullName) {
  for (std::size_t i = 0; i < templates_.size(); ++i)
    if (SamePath(templates_[i].fullName, fullName)) return i;
  templates_.push_back(WordTemplate{fullName, true, false, false, false});
  return templates_.size() - 1;
}

void WordApplication::CommandBarsChanged() {
  // Marks the context's template unsaved, so CloseAllForQuit asks about it. An out-of-range
  // context changes nothing.
  if (context_ < templates_.size()) templates_[context_].saved = false;
}

void WordApplication::FireDocumentChange() { FireEvent(kWordApplicationEventsIid, kWordDocumentChange, {}); }

// WindowActivate fires only when there is a document; DocumentChange fires either way.
void WordApplication::OnActivated(Document* doc) {
  if (doc) {
    ComPtr<IDispatch> window = MakeWindow(*doc);
    FireEvent(kWordApplicationEventsIid, kWordWindowActivate,
              {_variant_t(static_cast<IDispatch*>(doc)), _variant_t(window.get())});
  }
  FireDocumentChange();
}

ComPtr<Document> WordApplication::OpenPath(const std::wstring& path, bool readOnly, bool withWindow) {
  return OpenDocument(path, readOnly, withWindow, [this] { return ComPtr<Document>(Make<WordDocument>(*this).get()); });
}

// With a template, its bytes become the new content, its file name becomes the Template property,
// and its resolved path is registered in the template list. Without one, the content is blank and
// the name is Normal.dot.
ComPtr<WordDocument> WordApplication::NewDocument(const std::wstring& templatePath, bool visible) {
  std::string bytes;
  std::wstring templateName = L"Normal.dot";
  if (!templatePath.empty()) {
    bytes = ReadTemplate(templatePath);
    templateName = PathFindFileName(ResolvePath(templatePath));
    TemplateIndex(ResolvePath(templatePath));
  }
  ComPtr<WordDocument> doc = Make<WordDocument>(*this);
  doc->NewContent(bytes, templateName);
  AddUntitled(ComPtr<Document>(doc.get()), visible);
  return doc;
}

// Documents are closed first, and a refusal there ends the quit. Templates are asked about only
// when prompting and visible; otherwise they stay unsaved and the quit goes on.
bool WordApplication::CloseAllForQuit(bool prompt, std::optional<bool> saveChanges) {
  if (!Application::CloseAllForQuit(prompt, saveChanges)) return false;
  // Then the templates whose command bars or settings changed (Normal is kept without asking).
  for (WordTemplate& t : templates_) {
    if (t.saved || t.normal) continue;
    if (!prompt || !Visible()) continue;
    int answer = MessageBox(MainWindow(), L"Do you want to save the changes you made to " + PathFindFileName(t.fullName) + L"?",
                            Name(), MB_YESNOCANCEL | MB_ICONEXCLAMATION);
    // Cancel stops the quit; any other answer marks the template saved.
    if (answer == IDCANCEL) return false;
    if (answer == IDYES) {
      std::string bytes;
      // Yes rewrites the template file with the bytes it already holds; if the read fails, the
      // file is left alone.
      if (ReadFileBytes(t.fullName, &bytes)) WriteFileBytes(t.fullName, bytes, true);
    }
    t.saved = true;
  }
  return true;
}

const ClassInfo& WordApplication::Info() const {
  using A = WordApplication;
  static const ClassInfo& info =
      Members<A>(L"Application")
          .Get(L"Name", [](A& a, Call& c) { c.result = a.Name().c_str(); }, {}, DISPID_VALUE)
          .Get(L"Version", [](A&, Call& c) { c.result = L"10.0"; })
          .Prop(L"Visible", [](A& a, Call& c) { c.result = a.Visible(); }, [](A& a, Call& c) { a.SetVisible(c.Bool(0)); })
          .Prop(L"WindowState", [](A& a, Call& c) { c.result = static_cast<long>(a.WindowState()); },
                [](A& a, Call& c) { a.SetWindowState(c.Long(0)); })
          .Prop(L"StatusBar", [](A& a, Call& c) { c.result = a.StatusBar().c_str(); },
                [](A& a, Call& c) { a.SetStatusBar(c.Text(0)); })
          .Get(L"Documents",
               [](A& a, Call& c) { c.result = Dispatch(Make<DocumentCollection<WordDocumentList>>(a).get()); })
          .Get(L"ActiveDocument",
               [](A& a, Call& c) {
                 Document* d = a.ActiveDoc();
                 if (!d) Fail(E_FAIL, L"This command is not available because no document is open.");
                 c.result = Dispatch(d);
               })
          .Get(L"ActiveWindow",
               [](A& a, Call& c) {
                 Document* d = a.ActiveDoc();
                 if (!d) Fail(E_FAIL, L"This command is not available because no document is open.");
                 c.result = Dispatch(MakeWindow(*d).get());
               })
          .Get(L"Windows", [](A& a, Call& c) { c.result = Dispatch(MakeWindows(a).get()); })
          .Get(L"CommandBars", [](A& a, Call& c) { c.result = Dispatch(a.Bars().get()); })
          .Get(L"Templates", [](A& a, Call& c) { c.result = Dispatch(Make<TemplatesObject>(a, false).get()); })
          .Get(L"AddIns", [](A& a, Call& c) { c.result = Dispatch(Make<AddIns>(a).get()); })
          .Get(L"NormalTemplate", [](A& a, Call& c) { c.result = Dispatch(Make<TemplateObject>(a, 0).get()); })
          .Prop(L"CustomizationContext",
                [](A& a, Call& c) {
                  // An out-of-range context is reset to Normal (0) when read.
                  if (a.context_ >= a.templates_.size()) a.context_ = 0;
                  c.result = Dispatch(Make<TemplateObject>(a, a.context_).get());
                },
                [](A& a, Call& c) {
                  // Accepts only a TemplateObject of this same application; anything else fails
                  // with DISP_E_TYPEMISMATCH.
                  ComPtr<TemplateObject> t = Native<TemplateObject>(c.Object(0).get());
                  if (!t || t->App() != &a) Fail(DISP_E_TYPEMISMATCH, L"The customization context must be a template of this Word.");
                  a.context_ = t->Index();
                })
          .Get(L"FileSearch", [](A& a, Call& c) { c.result = Dispatch(MakeFileSearch(a).get()); })
          .Method(L"Activate", [](A& a, Call&) { a.Activate(); })
          .Method(L"Quit",
                  [](A& a, Call& c) {
                    std::optional<bool> save;
                    // SaveChanges 0 means do not save and -1 means save; any other value, or none,
                    // leaves `save` empty so that Quit prompts.
                    if (c.Has(0)) {
                      LONG how = c.Long(0);
                      if (how == 0) save = false;
                      if (how == -1) save = true;
                    }
                    if (!a.Quit(true, save)) Fail(OFFICE_E_COMMAND_FAILED, L"Quitting was cancelled.");
                  },
                  {L"SaveChanges", L"OriginalFormat", L"RouteDocument"})
          .Done();
  return info;
}

// ---- WordDocument ---------------------------------------------------------------------------------------------

WordDocument::WordDocument(WordApplication& app) : Document(app) {}

// Template bytes are parsed as the document, with the template's name standing in for the path in
// errors. Otherwise a blank package with one main part and its office-document relationship is
// built, and properties, variables and shapes are reset, with shapesChange_ bumped. Either way the
// Template property is set and the document is marked changed.
void WordDocument::NewContent(const std::string& templateBytes, const std::wstring& templateName) {
  if (!templateBytes.empty()) {
    Parse(templateBytes, templateName);
  } else {
    package_ = NewPackage();
    mainPart_ = "word/document.xml";
    package_.SetBytes(mainPart_, NewDocumentXml(), kDocumentType);
    package_.AddRel("", ooxml::kOfficeDocument, mainPart_, false);
    props_ = PropertyStore();
    variables_.clear();
    shapes_.clear();
    ++shapesChange_;
  }
  props_.SetBuiltInText(L"Template", templateName);
  MarkChanged();
}

void WordDocument::Parse(const std::string& bytes, const std::wstring& path) {
  // ReadDocumentPackage sets mainPart_, which the property, variable and shape readers that follow
  // depend on.
  package_ = ReadDocumentPackage(bytes, path, "document", L"Word document", &mainPart_);
  props_.ReadPackage(package_);
  ReadVariables();
  ReadShapes();
}

// Takes the first internal settings relationship of the main part whose resolved target is a valid
// part name. When there is none, it returns an empty string unless `create` is set.
std::string WordDocument::SettingsPart(bool create) {
  for (const Relationship& r : package_.Rels(mainPart_)) {
    if (r.type != ooxml::kSettings || r.external) continue;
    std::string part = Package::Resolve(mainPart_, r.target);
    if (Package::PartName(part)) return part;
  }
  if (!create) return {};
  // A part of the usual name that no relationship makes the settings is left as it is.
  std::string part = package_.Has("word/settings.xml") ? FreePart(package_, "word/settings", ".xml") : "word/settings.xml";
  pugi::xml_document& doc = package_.Edit(part);
  // A part with no root element gets a w:settings root with the w namespace declared.
  if (!doc.document_element()) {
    pugi::xml_node root = doc.append_child("w:settings");
    root.append_attribute("xmlns:w") = kW;
  }
  package_.SetOverride(part, kSettingsType);
  // The target is the bare file name: "word/settings.xml" gives "settings.xml".
  package_.AddRel(mainPart_, ooxml::kSettings, part.substr(part.rfind('/') + 1), false);
  return part;
}

// Ids come from nextId_, so they keep rising across reads and never repeat within a document. The
// flag is cleared because the list now matches the part.
void WordDocument::ReadVariables() {
  variables_.clear();
  std::string part = SettingsPart(false);
  // A relationship whose part is missing gives no variables.
  if (part.empty() || !package_.Has(part)) return;
  pugi::xml_node root = package_.Xml(part).document_element();
  pugi::xml_node vars = ChildNs(root, kW, "docVars");
  // With no docVars element ChildNs gives a null node, and pugixml yields no children for it, so
  // the loop does nothing.
  for (pugi::xml_node v : vars.children()) {
    if (v.type() != pugi::node_element || LocalName(v) != "docVar") continue;
    variables_.push_back({nextId_++, W(AttributeNs(v, kW, "name").value()), W(AttributeNs(v, kW, "val").value())});
  }
  variablesChanged_ = false;
}

void WordDocument::BeforeSave() { Document::BeforeSave(); }

std::string WordDocument::Serialize() {
  // CollectWritten gathers into one string what SerializeTo passes to its sink.
  return CollectWritten([this](const std::function<bool(std::string_view)>& sink) { return SerializeTo(sink); });
}

bool WordDocument::SerializeTo(const std::function<bool(std::string_view)>& sink) {
  // Variables are written only when changed. The settings part is created only when there are
  // variables; with none and no part, nothing is written.
  if (variablesChanged_) {
    std::string part = SettingsPart(!variables_.empty());
    if (!part.empty()) {
      pugi::xml_document& doc = package_.Edit(part);
      pugi::xml_node root = doc.document_element();
      // The root's own prefix for the w namespace is reused, with "w" as the fallback.
      std::string w = PrefixOf(root, kW, "w");
      pugi::xml_node vars = ChildNs(root, kW, "docVars");
      if (variables_.empty()) {
        RemoveNode(vars);
      } else {
        if (!vars) {
          // docVars goes before the first element child named in kAfterDocVars, which keeps the
          // schema's order. For children zoom, rsids, it goes before rsids; with no such child it
          // is appended.
          pugi::xml_node before;
          for (pugi::xml_node c : root.children()) {
            if (c.type() != pugi::node_element) continue;
            for (const char* name : kAfterDocVars)
              if (LocalName(c) == name) before = c;
            if (before) break;
          }
          std::string tag = Qualified(w, "docVars");
          vars = before ? root.insert_child_before(tag.c_str(), before) : root.append_child(tag.c_str());
        }
        // The element's old children are replaced by the whole current list.
        RemoveChildren(vars);
        for (const Variable& v : variables_) {
          pugi::xml_node e = vars.append_child(Qualified(w, "docVar").c_str());
          e.append_attribute(Qualified(w, "name").c_str()) = U8(v.name).c_str();
          e.append_attribute(Qualified(w, "val").c_str()) = U8(v.value).c_str();
        }
      }
    }
    // Cleared even when no part was written (no variables and no settings part).
    variablesChanged_ = false;
  }
  props_.WritePackage(package_);
  // Saving as "Letter.dotx" gives the template content type; any other extension gives the
  // document type.
  package_.SetOverride(mainPart_, IsDocumentTemplateName(SaveTarget()) ? kDocumentTemplateType : kDocumentType);
  package_.SetFile(SaveTarget());
  return package_.WriteTo(sink);
}

void WordDocument::Close() {
  WordApplication* app = static_cast<WordApplication*>(App());
  // Holding these references keeps the document and its application alive through Document::Close
  // and the event after it.
  ComPtr<Document> keep(this);
  ComPtr<Application> keepApp(app);
  Document::Close();
  // DocumentChange fires only when no document is left active.
  if (app && !app->ActiveDoc()) app->FireDocumentChange();
}

const ClassInfo& WordDocument::Info() const {
  using D = WordDocument;
  static const ClassInfo& info =
      Members<D>(L"Document")
          .Get(L"Name", [](D& d, Call& c) { c.result = d.Name().c_str(); }, {}, DISPID_VALUE)
          .Get(L"FullName",
               [](D& d, Call& c) { c.result = d.HasFile() ? d.FullName().c_str() : d.Name().c_str(); })
          .Get(L"Path", [](D& d, Call& c) { c.result = d.Path().c_str(); })
          .Prop(L"Saved", [](D& d, Call& c) { c.result = d.Saved(); }, [](D& d, Call& c) { d.SetSaved(c.Bool(0)); })
          .Get(L"ReadOnly", [](D& d, Call& c) { c.result = d.ReadOnly(); })
          .Method(L"Save", [](D& d, Call&) { d.Save(); })
          .Method(L"SaveAs", [](D& d, Call& c) { d.SaveAs(c.Text(0)); },
                  {L"FileName", L"FileFormat", L"LockComments", L"Password", L"AddToRecentFiles"})
          .Method(L"Close",
                  [](D& d, Call& c) {
                    std::optional<bool> save;
                    // 0 means do not save and -1 means save; the default -2, or any other value,
                    // leaves `save` empty, so ConfirmClose may prompt.
                    LONG how = c.Long(0, -2);  // wdPromptToSaveChanges
                    if (how == 0) save = false;
                    if (how == -1) save = true;
                    // Keeps the document alive while ConfirmClose and Close run.
                    ComPtr<D> keep(&d);
                    if (!d.ConfirmClose(save)) Fail(OFFICE_E_COMMAND_FAILED, L"Closing was cancelled.");
                    d.Close();
                  },
                  {L"SaveChanges", L"OriginalFormat", L"RouteDocument"})
          .Method(L"Activate", [](D& d, Call&) { d.RequireApp().ActivateDoc(&d); })
          .Get(L"ActiveWindow", [](D& d, Call& c) { c.result = Dispatch(MakeWindow(d).get()); })
          .Get(L"Variables", [](D& d, Call& c) { c.result = Dispatch(Make<VariablesObject>(d).get()); })
          .Get(L"CustomDocumentProperties", [](D& d, Call& c) { c.result = Dispatch(MakeDocumentProperties(d, false).get()); })
          .Get(L"BuiltInDocumentProperties", [](D& d, Call& c) { c.result = Dispatch(MakeDocumentProperties(d, true).get()); })
          .Get(L"Shapes", [](D& d, Call& c) { c.result = Dispatch(MakeWordShapes(d, false).get()); })
          .Get(L"InlineShapes", [](D& d, Call& c) { c.result = Dispatch(MakeWordShapes(d, true).get()); })
          .Get(L"Fields", [](D& d, Call& c) { c.result = Dispatch(MakeWordFields(d, d.MainPart()).get()); })
          .Get(L"Sections", [](D& d, Call& c) { c.result = Dispatch(MakeWordSections(d).get()); })
          .Done();
  return info;
}

ComPtr<Application> NewWordApplication() { return ComPtr<Application>(Make<WordApplication>().get()); }

}  // namespace office
