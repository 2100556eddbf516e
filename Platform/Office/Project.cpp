/*
 * Implements a Project application and its plan documents for automation callers, with members
 * reached by name or by the dispatch ids below. Each ClassInfo table is built once in a
 * function-local static and shared by every instance. Projects hands out a DocumentCollection
 * shaped by ProjectPlanList, whose Add goes to NewPlan. A plan is a pugixml tree under a
 * ProjectPlan root in a fixed namespace, plus a PropertyStore: Parse checks the bytes and fills
 * both, and Serialize writes the store back into the Properties element before the tree is written
 * out. The reported Version is process-wide and guarded by a mutex; SetProjectVersion replaces it.
 */
#include "Platform/Office/Project.h"

#include <pugixml.hpp>

#include <mutex>

#include "Platform/Office/CommandBars.h"
#include "Platform/Office/DocumentCollection.h"
#include "Platform/Office/Package.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Path.h"

namespace office {

// The dispatch ids of Project's members that callers bind to.
namespace projectid {
// Fixed numbers: a caller bound by id reaches the member through these, so they must not change.
constexpr DISPID kProjects = 5000;
constexpr DISPID kWindows = 5001;
constexpr DISPID kActiveProject = 5002;
constexpr DISPID kVersion = 5020;
constexpr DISPID kCommandBars = 5041;
constexpr DISPID kStatusBar = 5050;
constexpr DISPID kFileOpen = 102;
constexpr DISPID kFileSave = 106;
constexpr DISPID kCount = 0xFFF5;
constexpr DISPID kAdd = 0xFFF6;
constexpr DISPID kName = 0;
constexpr DISPID kPath = 11;
constexpr DISPID kFullName = 42;
constexpr DISPID kSaved = 50;
constexpr DISPID kActivate = 13;
constexpr DISPID kReadOnly = 5104;
}  // namespace projectid

namespace {

// Guards InstalledVersion, which the Version getter reads and SetProjectVersion writes.
std::mutex gVersionMu;
std::wstring& InstalledVersion() {
  // Allocated once and never deleted, so the reference stays valid even during static destruction;
  // it reads "10.0" until SetProjectVersion replaces it.
  static auto* version = new std::wstring(L"10.0");
  return *version;
}

// Parse accepts a root only with exactly this xmlns and a version from 1 to kPlanVersion;
// NewContent writes both.
constexpr char kPlanNs[] = "urn:pdmsuite:office:project-plan";
constexpr int kPlanVersion = 1;

// Traits for DocumentCollection: the collection's name, its item noun, the id its Count uses, and
// the extra members it exposes.
struct ProjectPlanList {
  using App = ProjectApplication;
  using C = DocumentCollection<ProjectPlanList>;
  static constexpr const wchar_t* kName = L"Projects";
  static constexpr const wchar_t* kItem = L"project";
  static constexpr DISPID kCountId = projectid::kCount;
  static void AddMembers(Members<C>& members) {
    members.Method(L"Add",
                   [](C& p, Call& c) {
                     // A new plan, a copy of the template's content and properties when one is
                     // named; it is untitled and unsaved.
                     ProjectApplication& app = p.Owner();
                     // Template is the second named parameter, so argument index 1; left out it
                     // defaults to empty, and NewPlan then builds a blank plan.
                     c.result = Dispatch(app.NewPlan(c.Text(1, L"")).get());
                   },
                   {L"DisplayProjectInfo", L"Template", L"FileNewDialog"}, projectid::kAdd);
  }
};

}  // namespace

// ---- ProjectApplication -------------------------------------------------------------------------------------

ProjectApplication::ProjectApplication() : Application(AppKind::Project) {}

// OpenDocument is given a factory so it can build a fresh ProjectPlan bound to this application
// for the file it opens.
ComPtr<Document> ProjectApplication::OpenPath(const std::wstring& path, bool readOnly, bool withWindow) {
  return OpenDocument(path, readOnly, withWindow, [this] { return ComPtr<Document>(Make<ProjectPlan>(*this).get()); });
}

// Showing or hiding a plan's window only sets that plan's window flag.
void ProjectApplication::ShowDocumentWindow(Document& plan, bool shown) { plan.SetHasWindow(shown); }

ComPtr<Document> ProjectApplication::NewPlan(const std::wstring& templatePath) {
  ComPtr<ProjectPlan> plan = Make<ProjectPlan>(*this);
  if (templatePath.empty())
    plan->NewContent();
  else
    plan->NewContentFrom(ReadTemplate(templatePath), templatePath);
  // Both branches have already called MarkChanged, so the plan is registered as untitled with
  // unsaved changes.
  return AddUntitled(ComPtr<Document>(plan.get()), true);
}

const ClassInfo& ProjectApplication::Info() const {
  using A = ProjectApplication;
  using namespace projectid;
  static const ClassInfo& info =
      Members<A>(L"Application")
          .Get(L"Name", [](A& a, Call& c) { c.result = a.Name().c_str(); })
          .Prop(L"Visible", [](A& a, Call& c) { c.result = a.Visible(); }, [](A& a, Call& c) { a.SetVisible(c.Bool(0)); })
          .Get(L"Projects", [](A& a, Call& c) { c.result = Dispatch(Make<DocumentCollection<ProjectPlanList>>(a).get()); },
               {}, kProjects)
          .Get(L"Windows", [](A& a, Call& c) { c.result = Dispatch(MakeWindows(a).get()); }, {}, kWindows)
          .Get(L"ActiveProject",
               [](A& a, Call& c) {
                 Document* d = a.ActiveDoc();
                 // With no active plan the getter fails with E_FAIL instead of returning an empty
                 // object.
                 if (!d) Fail(E_FAIL, L"No project is open.");
                 c.result = Dispatch(d);
               },
               {}, kActiveProject)
          .Get(L"Version",
               [](A&, Call& c) {
                 // Held while reading so a concurrent SetProjectVersion cannot change the string
                 // mid-read.
                 std::lock_guard lock(gVersionMu);
                 c.result = InstalledVersion().c_str();
               },
               {}, kVersion)
          .Get(L"CommandBars", [](A& a, Call& c) { c.result = Dispatch(a.Bars().get()); }, {}, kCommandBars)
          .Prop(L"StatusBar", [](A& a, Call& c) { c.result = a.StatusBar().c_str(); },
                [](A& a, Call& c) { a.SetStatusBar(c.Text(0)); }, kStatusBar)
          .Method(L"FileOpen",
                  [](A& a, Call& c) {
                    // ReadOnly defaults to false; the plan always opens with a window and is made
                    // active, and the result is true.
                    ComPtr<Document> plan = a.OpenPath(c.Text(0), c.Bool(1, false), true);
                    a.ActivateDoc(plan.get());
                    c.result = true;
                  },
                  {L"Name", L"ReadOnly"}, kFileOpen)
          .Method(L"FileSave",
                  [](A& a, Call& c) {
                    Document* plan = a.ActiveDoc();
                    if (!plan) Fail(E_FAIL, L"No project is open.");
                    // A reference kept for the rest of the call, so the plan stays alive while it
                    // is saved.
                    ComPtr<Document> keep(plan);
                    if (!plan->HasFile()) {
                      // A plan never saved asks for its name; cancelling saves nothing.
                      std::optional<std::wstring> name = plan->AskSaveAsName();
                      // Cancelling the name prompt returns false rather than failing, and nothing
                      // is written.
                      if (!name) {
                        c.result = false;
                        return;
                      }
                      plan->SaveAs(*name);
                    } else {
                      plan->Save();
                    }
                    c.result = true;
                  },
                  {}, kFileSave)
          .Method(L"FileClose",
                  [](A& a, Call& c) {
                    Document* plan = a.ActiveDoc();
                    if (!plan) Fail(E_FAIL, L"No project is open.");
                    ComPtr<Document> keep(plan);
                    // pjDoNotSave 0, pjSave 1, pjPromptSave 2.
                    std::optional<bool> save;
                    // The default 2, and any value other than 0 or 1 (for example 5), leaves save
                    // unset, so ConfirmClose decides; if it returns false the plan stays open and
                    // the call returns false.
                    LONG how = c.Long(0, 2);
                    if (how == 0) save = false;
                    if (how == 1) save = true;
                    if (!plan->ConfirmClose(save)) {
                      c.result = false;
                      return;
                    }
                    plan->Close();
                    c.result = true;
                  },
                  {L"Save", L"NoAuto"})
          .Method(L"WindowNewWindow",
                  [](A& a, Call& c) {
                    // A window for the plan of that name or path (opened first when it is not).
                    std::wstring name = c.Text(0, L"");
                    // The loop does not stop at the first hit, so if several plans match by name
                    // (ignoring case) or by full path, the last one wins.
                    Document* plan = nullptr;
                    for (const auto& d : a.Docs())
                      if (EqualsNoCase(d->Name(), name) || (d->HasFile() && SamePath(d->FullName(), name))) plan = d.get();
                    ComPtr<Document> opened;
                    if (!plan) {
                      // An empty name with no match falls back to the active plan; any other
                      // unmatched name is opened from that path with a window, and opened keeps it
                      // alive.
                      if (name.empty()) plan = a.ActiveDoc();
                      else opened = a.OpenPath(name, false, true), plan = opened.get();
                    }
                    if (!plan) Fail(E_FAIL, L"No project is open.");
                    plan->SetHasWindow(true);
                    plan->SetWindowVisible(true);
                    // The window is flagged, made visible, and its plan made active, in that
                    // order.
                    a.ActivateDoc(plan);
                    c.result = true;
                  },
                  {L"Projects", L"ShowDialog"})
          .Get(L"FileSearch", [](A& a, Call& c) { c.result = Dispatch(MakeFileSearch(a).get()); })
          .Method(L"Quit",
                  [](A& a, Call& c) {
                    std::optional<bool> save;
                    // Same mapping as FileClose: 0 means don't save, 1 means save, anything else
                    // leaves the choice open.
                    LONG how = c.Long(0, 2);
                    if (how == 0) save = false;
                    if (how == 1) save = true;
                    a.Quit(true, save);
                  },
                  {L"SaveChanges"})
          .Done();
  return info;
}

// ---- ProjectPlan -------------------------------------------------------------------------------------------

ProjectPlan::ProjectPlan(ProjectApplication& app) : Document(app) {}
ProjectPlan::~ProjectPlan() = default;

// A blank plan: an XML declaration, the namespaced and versioned root, and an empty Properties
// element; the property store is reset and the plan is marked changed.
void ProjectPlan::NewContent() {
  xml_ = std::make_unique<pugi::xml_document>();
  pugi::xml_node decl = xml_->append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = xml_->append_child("ProjectPlan");
  root.append_attribute("xmlns") = kPlanNs;
  root.append_attribute("version") = kPlanVersion;
  root.append_child("Properties");
  props_ = PropertyStore();
  MarkChanged();
}

void ProjectPlan::NewContentFrom(const std::string& templateBytes, const std::wstring& templatePath) {
  // Parse replaces the tree and the properties; the template path only names the file in error
  // messages.
  Parse(templateBytes, templatePath);
  MarkChanged();
}

void ProjectPlan::Parse(const std::string& bytes, const std::wstring& path) {
  // A plan is held to the bounds of a package's parts, checked before its tree takes anything.
  Package::CheckXmlDocument(bytes, L"\"" + path + L"\" cannot be opened: the plan");
  auto doc = std::make_unique<pugi::xml_document>();
  pugi::xml_parse_result r = doc->load_buffer(bytes.data(), bytes.size(),
                                              pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata);
  if (!r)
    Fail(OFFICE_E_CORRUPT, L"\"" + path + L"\" cannot be opened: it is no Project plan (" + Utf8ToWide(r.description()) + L").");
  pugi::xml_node root = doc->document_element();
  if (std::string(root.name()) != "ProjectPlan" || std::string(root.attribute("xmlns").value()) != kPlanNs)
    Fail(OFFICE_E_CORRUPT, L"\"" + path + L"\" cannot be opened: it is no Project plan.");
  // A missing or non-numeric attribute reads as 0 and fails the next check; version="2" against
  // kPlanVersion 1 is rejected as a newer format.
  int version = root.attribute("version").as_int(0);
  if (version < 1) Fail(OFFICE_E_CORRUPT, L"\"" + path + L"\" cannot be opened: its plan format has no version.");
  if (version > kPlanVersion)
    Fail(OFFICE_E_CORRUPT, L"\"" + path + L"\" cannot be opened: it was written in a newer plan format (version " +
                               std::to_wstring(version) + L").");
  props_.ReadElement(root.child("Properties"));
  // The tree is replaced only after every check and the property read have passed, so a failed
  // parse leaves the old xml_ in place.
  xml_ = std::move(doc);
}

std::string ProjectPlan::Serialize() {
  pugi::xml_node root = xml_->document_element();
  pugi::xml_node props = root.child("Properties");
  // A missing Properties element is recreated as the root's first child; clearing it first makes
  // props_ the only source of what gets written.
  if (!props) props = root.prepend_child("Properties");
  RemoveChildren(props);
  props_.WriteElement(props);
  return Package::Serialize(*xml_);
}

const ClassInfo& ProjectPlan::Info() const {
  using P = ProjectPlan;
  using namespace projectid;
  static const ClassInfo& info =
      Members<P>(L"Project")
          .Get(L"Name", [](P& p, Call& c) { c.result = p.Name().c_str(); }, {}, kName)
          .Get(L"Path", [](P& p, Call& c) { c.result = p.Path().c_str(); }, {}, kPath)
          .Get(L"FullName", [](P& p, Call& c) { c.result = p.HasFile() ? p.FullName().c_str() : p.Name().c_str(); }, {},
               kFullName)
          .Prop(L"Saved", [](P& p, Call& c) { c.result = p.Saved(); }, [](P& p, Call& c) { p.SetSaved(c.Bool(0)); }, kSaved)
          .Method(L"Activate", [](P& p, Call&) { p.RequireApp().ActivateDoc(&p); }, {}, kActivate)
          .Get(L"ReadOnly", [](P& p, Call& c) { c.result = p.ReadOnly(); }, {}, kReadOnly)
          .Get(L"Application", [](P& p, Call& c) { c.result = Dispatch(&p.RequireApp()); })
          .Get(L"CustomDocumentProperties", [](P& p, Call& c) { c.result = Dispatch(MakeDocumentProperties(p, false).get()); })
          .Get(L"BuiltinDocumentProperties", [](P& p, Call& c) { c.result = Dispatch(MakeDocumentProperties(p, true).get()); })
          .Done();
  return info;
}

void SetProjectVersion(std::wstring version) {
  // Takes the same lock as the Version getter.
  std::lock_guard lock(gVersionMu);
  InstalledVersion() = std::move(version);
}

ComPtr<Application> NewProjectApplication() { return ComPtr<Application>(Make<ProjectApplication>().get()); }

}  // namespace office
