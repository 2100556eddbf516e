// Project as its add-in reaches it: by dispatch id. Plans are files of the format PlanFormat.md
// describes, read back here with pugixml.
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Office/Events.h"
#include "Platform/Office/Object.h"
#include "Platform/Office/User.h"
#include "Platform/Win/File.h"
#include "testsupport/OfficeTest.h"

namespace {
namespace office_project_test {

using namespace officetest;

// A call by dispatch id, as the Project add-in makes it.
_variant_t ById(IDispatch* d, DISPID id, WORD flags, std::initializer_list<_variant_t> args = {}) {
  // Stays empty when the call fails; the EXPECT below records the failure with the dispatch id and
  // the callee's description, and the test goes on with this empty value instead of stopping.
  _variant_t result;
  DispatchFailure failure;
  EXPECT_EQ(DispatchInvoke(d, id, flags, args, &result, &failure), S_OK) << id << ": " << Narrow(failure.description);
  return result;
}

// Every test gets its own application object, made after the base fixture's setup, and reaches it
// mostly by dispatch id as the add-in does.
class Project : public OfficeTest {
 protected:
  void SetUp() override {
    OfficeTest::SetUp();
    project_ = Create(L"MSProject.Application");
  }
  ComPtr<IDispatch> project_;
};

TEST_F(Project, TheDispatchIdsTheAddInBindsTo) {
  ComPtr<IDispatch> plan;
  ASSERT_EQ(office::user::NewDocument(project_, plan.put()), S_OK);
  // Adding a custom property marks the new plan changed, so the save by 106 below has content to
  // write.
  Call(GetObj(plan, L"CustomDocumentProperties"), L"Add", {L"PdmDocHeader_1", false, 4L, L"<H/>"});
  // Queued before the save because saving a plan with no name opens Save As; the picker answers
  // with Plan, and the file comes out as Plan.mpp, the plan's default extension added.
  Script().Then(ui::Step::PickFile(ui::Expect::Caption(L"Save As"), {Path(L"Plan")}));
  EXPECT_TRUE(Bool(ById(project_, 106, DISPATCH_METHOD)));  // FileSave: a new plan asks for its name
  // The cases below compare the folder and full path with what the application reports, so the
  // path is taken in that resolved form.
  std::wstring file = ResolvePath(Path(L"Plan.mpp"));

  struct Case {
    DISPID id;
    const char* what;
    _variant_t expected;
  };
  // 5002 gives the active plan and 5000 the projects collection; both are fetched once and reused
  // by the checks below.
  ComPtr<IDispatch> active = Obj(ById(project_, 5002, DISPATCH_PROPERTYGET));
  ComPtr<IDispatch> projects = Obj(ById(project_, 5000, DISPATCH_PROPERTYGET));
  const Case onApplication[] = {
      {5020, "version", _variant_t(L"10.0")},
  };
  // Compares whole variants, so the type (a string) must match as well as the text.
  for (const Case& c : onApplication) EXPECT_TRUE(ById(project_, c.id, DISPATCH_PROPERTYGET) == c.expected) << c.what;
  // 0xFFF5 on the projects collection reads its count: the one plan just saved.
  EXPECT_EQ(Long(ById(projects, 0xFFF5, DISPATCH_PROPERTYGET)), 1);
  // The folder is the full path up to its last '/', e.g. "C:/t/Plan.mpp" gives "C:/t".
  std::wstring folder = file.substr(0, file.rfind(L'/'));
  const Case onPlan[] = {
      {0, "name", _variant_t(L"Plan.mpp")},
      {11, "folder", _variant_t(folder.c_str())},
      {42, "full path", _variant_t(file.c_str())},
      {50, "saved", _variant_t(true)},
      {5104, "read-only", _variant_t(false)},
  };
  // After the save the plan carries the picked name and folder, reads as saved (50 true) and not
  // read-only (5104 false).
  for (const Case& c : onPlan) EXPECT_TRUE(ById(active, c.id, DISPATCH_PROPERTYGET) == c.expected) << c.what;
  // The add-in writes its progress text through 5050 and expects to read back exactly what it
  // wrote.
  ById(project_, 5050, DISPATCH_PROPERTYPUT, {L"Registering..."});
  EXPECT_EQ(Text(ById(project_, 5050, DISPATCH_PROPERTYGET)), L"Registering...");
  // 5041 gives the command bars, where the save test below looks up the Save control; at least two
  // bars are expected.
  ComPtr<IDispatch> bars = Obj(ById(project_, 5041, DISPATCH_PROPERTYGET));
  EXPECT_GE(Long(Get(bars, L"Count")), 2);
  // Activated by id 13 so that the active window reached through 5001 and 51 below is this plan's.
  ById(active, 13, DISPATCH_METHOD);  // Activate

  // The active window is closed through 5001, 51 and 9.
  ComPtr<IDispatch> windows = Obj(ById(project_, 5001, DISPATCH_PROPERTYGET));
  EXPECT_EQ(Long(Get(windows, L"Count")), 1);
  EXPECT_EQ(Text(Get(GetObj(windows, L"Item", {1L}), L"Caption")), L"Plan.mpp");
  ComPtr<IDispatch> window = Obj(ById(windows, 51, DISPATCH_PROPERTYGET));
  ById(window, 9, DISPATCH_METHOD, {0L});
  // Closing the plan's only window closes the plan, so the projects count drops to 0.
  EXPECT_EQ(Long(ById(projects, 0xFFF5, DISPATCH_PROPERTYGET)), 0);

  // 102 opens a plan; FileClose and WindowNewWindow by name.
  ById(project_, 102, DISPATCH_METHOD, {file.c_str()});
  // FileOpen by 102 with the saved path brings the count back to 1.
  EXPECT_EQ(Long(ById(projects, 0xFFF5, DISPATCH_PROPERTYGET)), 1);
  Call(project_, L"FileClose", {0L});
  // FileClose by name closes the plan again; WindowNewWindow with the path then brings it back as
  // the active plan, whose name (id 0) is read below.
  Call(project_, L"WindowNewWindow", {file.c_str()});
  EXPECT_EQ(Text(ById(Obj(ById(project_, 5002, DISPATCH_PROPERTYGET)), 0, DISPATCH_PROPERTYGET)), L"Plan.mpp");
}

// The reported version follows whatever is set, by id 5020 and by the name Version alike; "x"
// shows the text is passed through without being checked as a number.
TEST_F(Project, TheVersionIsThatOfTheInstalledProject) {
  for (const wchar_t* version : {L"9.0", L"11.0", L"x", L"10.0"}) {
    office::SetProjectVersion(version);
    EXPECT_EQ(Text(ById(project_, 5020, DISPATCH_PROPERTYGET)), version);
    EXPECT_EQ(Text(Get(project_, L"Version")), version);
  }
}

TEST_F(Project, PlansAreTheirOwnXmlFormatAndKeepWhatTheyDoNotModel) {
  // The plan is written by hand in the plan XML format, including a Tasks element that the
  // properties code does not read.
  std::wstring file = Path(L"Made.mpp");
  ASSERT_TRUE(WriteFileBytes(file,
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<ProjectPlan xmlns=\"urn:pdmsuite:office:project-plan\" version=\"1\">\n"
                             "  <Tasks><Task id=\"1\" name=\"Design\"/></Tasks>\n"
                             "  <Properties><BuiltIn name=\"Title\">Line</BuiltIn>"
                             "<Custom name=\"MappingTemplate\" type=\"4\">Report</Custom></Properties>\n"
                             "</ProjectPlan>\n"));
  ById(project_, 102, DISPATCH_METHOD, {file.c_str()});
  ComPtr<IDispatch> plan = Obj(ById(project_, 5002, DISPATCH_PROPERTYGET));
  ComPtr<IDispatch> custom = GetObj(plan, L"CustomDocumentProperties");
  EXPECT_EQ(Text(Get(GetObj(custom, L"Item", {L"MappingTemplate"}), L"Value")), L"Report");
  EXPECT_EQ(Text(Get(GetObj(GetObj(plan, L"BuiltinDocumentProperties"), L"Item", {L"Title"}), L"Value")), L"Line");
  // The value holds CR LF and a non-ASCII letter, so the check at the end shows both survive the
  // save as text, the letter as its UTF-8 bytes.
  Call(custom, L"Add", {L"PdmDocHeader_1", false, 4L, L"<PdmDocHeader>\r\n\u00e4</PdmDocHeader>"});
  // Adding the property alone turns 50 (saved) false.
  EXPECT_FALSE(Bool(ById(plan, 50, DISPATCH_PROPERTYGET)));
  EXPECT_TRUE(Bool(ById(project_, 106, DISPATCH_METHOD)));

  // The saved file is parsed with pugixml and checked element by element rather than compared as
  // bytes.
  auto xml = Parse(ReadBytes(Narrow(file)));
  pugi::xml_node root = xml->document_element();
  EXPECT_STREQ(root.name(), "ProjectPlan");
  EXPECT_STREQ(root.attribute("version").value(), "1");
  // The Task element, which nothing here edits, is written back with its attribute as read.
  EXPECT_STREQ(root.child("Tasks").child("Task").attribute("name").value(), "Design");
  std::vector<std::string> customs;
  // Collected in file order as name=text: the property read from the file comes before the one
  // added.
  for (pugi::xml_node c : root.child("Properties").children("Custom"))
    customs.push_back(std::string(c.attribute("name").value()) + "=" + c.text().get());
  EXPECT_EQ(customs, (std::vector<std::string>{"MappingTemplate=Report", "PdmDocHeader_1=<PdmDocHeader>\r\n\xC3\xA4</PdmDocHeader>"}));
  // A save sets the built-in "Last save time", so its BuiltIn element is present with non-empty
  // text.
  EXPECT_NE(std::string(root.child("Properties").find_child_by_attribute("BuiltIn", "name", "Last save time").text().get()), "");
}

// Three files are refused: text that is not XML, XML with another root, and a ProjectPlan of
// version 2; each description must say which.
TEST_F(Project, ForeignAndNewerFilesAreRefused) {
  struct Case {
    const wchar_t* name;
    const char* content;
    const wchar_t* expected;
  } cases[] = {
      {L"text.mpp", "plain text", L"no Project plan"},
      {L"other.mpp", "<Plan/>", L"no Project plan"},
      {L"newer.mpp", "<ProjectPlan xmlns=\"urn:pdmsuite:office:project-plan\" version=\"2\"/>", L"newer plan format"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileBytes(Path(c.name), c.content));
    std::wstring description;
    // Try returns the HRESULT instead of failing the test, and fills description from the error
    // the call raised.
    EXPECT_NE(Try(project_, L"FileOpen", DISPATCH_METHOD, {Path(c.name).c_str()}, nullptr, &description), S_OK);
    EXPECT_NE(description.find(c.expected), std::wstring::npos) << Narrow(description);
  }
  // No refused file is left open as a plan.
  EXPECT_EQ(Long(Get(GetObj(project_, L"Projects"), L"Count")), 0);
}

// A plan over the bounds of a package is refused as corrupt, naming the file and the setting, before
// its tree is made: a plan file by its size before it is read, a template (read whole) by its size,
// and either by the elements, attributes and texts its tree would hold.
TEST_F(Project, APlanOverTheBoundsIsRefused) {
  // Both bounds hold only while these objects live: 1000 nodes and 1 MiB.
  ScopedSetting nodes("PLATFORM_OFFICE_MAX_XML_NODES", "1000");
  ScopedSetting total("PLATFORM_OFFICE_MAX_UNPACKED_MB", "1");
  std::string many = "<ProjectPlan xmlns=\"urn:pdmsuite:office:project-plan\" version=\"1\"><Tasks>";
  // 1000 Task elements plus the root, Tasks and the root's attributes go over the bound of 1000
  // nodes.
  for (int i = 0; i < 1000; ++i) many += "<Task/>";
  many += "</Tasks></ProjectPlan>";
  // A 1 MiB comment makes the file larger than 1 MiB while its tree stays small, so only the size
  // bound can refuse it.
  const std::string large = "<ProjectPlan xmlns=\"urn:pdmsuite:office:project-plan\" version=\"1\"><!--" +
                            std::string(1024 * 1024, ' ') + "--></ProjectPlan>";
  struct Case {
    const char* name;
    const std::string& content;
    bool asTemplate;
    const wchar_t* said;
  };
  const Case cases[] = {
      {"a plan of many elements", many, false, L"more than 1000 elements, attributes and texts, the most PLATFORM_OFFICE_MAX_XML_NODES"},
      {"a template of many elements", many, true, L"more than 1000 elements, attributes and texts, the most PLATFORM_OFFICE_MAX_XML_NODES"},
      {"a large plan", large, false, L"larger than 1 MiB, the most PLATFORM_OFFICE_MAX_UNPACKED_MB allows"},
      {"a large template", large, true, L"larger than 1 MiB, the most PLATFORM_OFFICE_MAX_UNPACKED_MB allows"},
  };
  ComPtr<IDispatch> projects = GetObj(project_, L"Projects");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The .mpt file is loaded as a template through Projects.Add, the .mpp file through FileOpen,
    // so both paths meet both bounds.
    const std::wstring file = Path(c.asTemplate ? L"Bounded.mpt" : L"Bounded.mpp");
    ASSERT_TRUE(WriteFileBytes(file, c.content));
    std::wstring description;
    if (c.asTemplate)
      EXPECT_EQ(Try(projects, L"Add", DISPATCH_METHOD, {Missing(), file.c_str()}, nullptr, &description),
                office::OFFICE_E_CORRUPT);
    else
      EXPECT_EQ(Try(project_, L"FileOpen", DISPATCH_METHOD, {file.c_str()}, nullptr, &description), office::OFFICE_E_CORRUPT);
    // Both names start with "Bounded.mp", so this checks that the message names the file whichever
    // path read it.
    EXPECT_NE(description.find(L"Bounded.mp"), std::wstring::npos) << Narrow(description);
    EXPECT_NE(description.find(c.said), std::wstring::npos) << Narrow(description);
    // A refused file leaves no plan behind.
    EXPECT_EQ(Long(Get(projects, L"Count")), 0);
  }
}

TEST_F(Project, ProjectsAddMakesAnUntitledPlanFromATemplate) {
  std::wstring templ = Path(L"Line.mpt");
  const std::string bytes =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ProjectPlan xmlns=\"urn:pdmsuite:office:project-plan\" version=\"1\">\n"
      "  <Properties><BuiltIn name=\"Title\">Line</BuiltIn>"
      "<Custom name=\"Rate\" type=\"5\">2.5</Custom></Properties>\n"
      "  <Tasks><Task id=\"1\" name=\"Design\"/></Tasks>\n"
      "</ProjectPlan>\n";
  ASSERT_TRUE(WriteFileBytes(templ, bytes));
  // The application class by its class id, its projects by 5000, Add by 0xFFF6 with the first
  // argument left out and the template second.
  ComPtr<IDispatch> app;
  // Made by class id rather than through the fixture, then reached only by dispatch ids and names.
  ASSERT_EQ(CoCreateInstance(MakeGuid("{36D27C48-A1E8-11D3-BA55-00C04F72F325}"), nullptr, CLSCTX_SERVER, IDispatch::kIid,
                             reinterpret_cast<void**>(app.put())),
            S_OK);
  ComPtr<IDispatch> projects = Obj(ById(app, 5000, DISPATCH_PROPERTYGET));
  // 0xFFF6 on the projects collection is Add; Missing() fills the left-out first argument and the
  // template comes second.
  ComPtr<IDispatch> plan = Obj(ById(projects, 0xFFF6, DISPATCH_METHOD, {Missing(), templ.c_str()}));
  // The plan holds the template's content yet is untitled (Project1) and not saved (50 false).
  EXPECT_EQ(Text(ById(plan, 0, DISPATCH_PROPERTYGET)), L"Project1");
  EXPECT_FALSE(Bool(ById(plan, 50, DISPATCH_PROPERTYGET)));
  // Item 1 is the first custom property, read from the template with its type 5 and no link.
  ComPtr<IDispatch> rate = GetObj(GetObj(plan, L"CustomDocumentProperties"), L"Item", {1L});
  EXPECT_EQ(Text(Get(rate, L"Name")), L"Rate");
  EXPECT_EQ(Long(Get(rate, L"Type")), 5);
  EXPECT_FALSE(Bool(Get(rate, L"LinkToContent")));
  EXPECT_EQ(Text(Get(GetObj(GetObj(plan, L"BuiltinDocumentProperties"), L"Item", {L"Title"}), L"Value")), L"Line");
  // Built-in properties carry the names Office reports, letter case included.
  ComPtr<IDispatch> builtIn = GetObj(plan, L"BuiltinDocumentProperties");
  std::vector<std::wstring> names;
  // Built-in indices are 1-based: 7, 11 and 26 pick the 7th, 11th and 26th entries of kBuiltIns in
  // Properties.cpp, whose names are compared below.
  for (long i : {7L, 11L, 26L}) names.push_back(Text(Get(GetObj(builtIn, L"Item", {i}), L"Name")));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Last author", L"Creation date", L"Number of hidden Slides"}));
  Call(plan, L"Activate");
  // The plan made from the template is closed; the template file is then compared byte for byte
  // with what was written.
  Call(app, L"FileClose", {0L});
  std::string after;
  ASSERT_TRUE(ReadFileBytes(templ, &after));
  EXPECT_EQ(after, bytes);  // the template itself is untouched

  _variant_t none;
  // A template that does not exist fails the Add; DispatchInvoke is called directly so this
  // failure is the expected outcome rather than a test failure.
  EXPECT_NE(DispatchInvoke(projects, 0xFFF6, DISPATCH_METHOD, {Missing(), _variant_t(Path(L"absent.mpt").c_str())}, &none),
            S_OK);
  // Quits the second application object made by class id above.
  Call(app, L"Quit", {0L});
}


// The add-in advises a sink on Project's application event interface and handles none of its
// events: the advise is accepted, and undone.
TEST_F(Project, TheApplicationEventInterfaceTakesAnAdvise) {
  ComPtr<IConnectionPointContainer> container;
  // The application object must expose connection points, the way the add-in reaches its event
  // interface.
  ASSERT_EQ(project_->QueryInterface(IConnectionPointContainer::kIid, reinterpret_cast<void**>(container.put())), S_OK);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(office::kProjectApplicationEventsIid, point.put()), S_OK);
  ComPtr<EventSink> sink = CreateInstance<EventSink>(office::kProjectApplicationEventsIid);
  ASSERT_EQ(sink->Connect(project_), S_OK);
  // A cookie other than 0 shows the advise was accepted.
  EXPECT_NE(sink->Cookie(), 0u);
  ComPtr<IDispatch> plan;
  // A plan is made while the sink is connected; the sink handles no events, and the call must
  // still succeed.
  ASSERT_EQ(office::user::NewDocument(project_, plan.put()), S_OK);
  EXPECT_EQ(sink->Disconnect(), S_OK);
}

// The add-ins' save step, by dispatch id: a plan never saved goes through the Save command (id 3)
// and its picker; a changed plan is saved by 106; a read-only plan (5104 true, opened from a
// read-only file or asked for read-only) is not saved by 106, so the add-in skips its save.
TEST_F(Project, TheSaveStepByDispatchId) {
  // Existing.mpp is made once by saving a new plan and closing it; every case that is not New
  // reopens it.
  std::wstring existing = Path(L"Existing.mpp");
  {
    ComPtr<IDispatch> plan;
    ASSERT_EQ(office::user::NewDocument(project_, plan.put()), S_OK);
    Script().Then(ui::Step::PickFile(ui::Expect::Caption(L"Save As"), {existing}));
    EXPECT_TRUE(Bool(ById(project_, 106, DISPATCH_METHOD)));
    Call(project_, L"FileClose", {0L});
  }
  enum class Kind { New, Changed, ReadOnlyFile, OpenedReadOnly };
  struct Case {
    const char* what;
    Kind kind;
    bool pick;        // the picker's answer for a new plan
    bool viaControl;  // the Save command (id 3) rather than 106
    HRESULT saveResult;
    bool readOnly;    // 5104
    bool hasPath;     // 11 not empty afterwards
    bool saved;       // 50 afterwards
  } cases[] = {
      {"new, named through the Save command", Kind::New, true, true, S_OK, false, true, true},
      {"new, Save command cancelled", Kind::New, false, true, S_OK, false, false, false},
      {"saved before, then changed", Kind::Changed, false, false, S_OK, false, true, true},
      {"read-only file", Kind::ReadOnlyFile, false, false, office::OFFICE_E_READ_ONLY, true, true, false},
      {"opened read-only", Kind::OpenedReadOnly, false, false, office::OFFICE_E_READ_ONLY, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For a new plan the picker's answer, a name or a cancel, is queued before the save opens Save
    // As.
    if (c.kind == Kind::New) {
      ComPtr<IDispatch> plan;
      ASSERT_EQ(office::user::NewDocument(project_, plan.put()), S_OK);
      if (c.pick) {
        Script().Then(ui::Step::PickFile(ui::Expect::Caption(L"Save As"), {Path(L"Named.mpp")}));
      } else {
        Script().Then(ui::Step::Cancel(ui::Expect::Caption(L"Save As")));
      }
    } else {
      if (c.kind == Kind::ReadOnlyFile) {
        ASSERT_TRUE(SetFileAttributes(existing, FILE_ATTRIBUTE_READONLY));
      }
      if (c.kind == Kind::OpenedReadOnly) {
        // FileOpen by name with true as its second argument asks for read-only.
        Call(project_, L"FileOpen", {existing.c_str(), true});
      } else {
        ById(project_, 102, DISPATCH_METHOD, {existing.c_str()});
      }
    }
    ComPtr<IDispatch> active = Obj(ById(project_, 5002, DISPATCH_PROPERTYGET));
    if (c.kind != Kind::New) {
      // The names come from the enum's values, Changed_1 to Changed_3; only Changed_1 reaches the
      // file, since the read-only cases are not saved.
      std::wstring name = L"Changed_" + std::to_wstring(static_cast<int>(c.kind));
      Call(GetObj(active, L"CustomDocumentProperties"), L"Add", {name.c_str(), false, 4L, L"<H/>"});
      EXPECT_FALSE(Bool(ById(active, 50, DISPATCH_PROPERTYGET)));
    }
    EXPECT_EQ(Bool(ById(active, 5104, DISPATCH_PROPERTYGET)), c.readOnly);
    if (c.viaControl) {
      // FindControl with its first argument missing and 3 second gives the Save control; Execute
      // runs it, which for a new plan opens the picker scripted above.
      ComPtr<IDispatch> save = Obj(Call(Obj(ById(project_, 5041, DISPATCH_PROPERTYGET)), L"FindControl", {Missing(), 3L}));
      ASSERT_TRUE(save);
      Call(save, L"Execute");
    } else {
      _variant_t ignored;
      // 106 returns S_OK for a writable plan and OFFICE_E_READ_ONLY for either read-only case,
      // which the add-in takes as its cue to skip.
      EXPECT_EQ(DispatchInvoke(project_, 106, DISPATCH_METHOD, {}, &ignored), c.saveResult);
    }
    // A cancelled new plan still has no folder (11 empty); every other case ends with one.
    EXPECT_EQ(!Text(ById(active, 11, DISPATCH_PROPERTYGET)).empty(), c.hasPath);
    EXPECT_EQ(Bool(ById(active, 50, DISPATCH_PROPERTYGET)), c.saved);
    // The check-out's close step: 5001, 51, 9 without an argument; a plan not saved is not asked
    // about (the application is hidden) and closes.
    ById(Obj(ById(Obj(ById(project_, 5001, DISPATCH_PROPERTYGET)), 51, DISPATCH_PROPERTYGET)), 9, DISPATCH_METHOD);
    // After the close no plan remains, saved or not.
    EXPECT_EQ(Long(ById(Obj(ById(project_, 5000, DISPATCH_PROPERTYGET)), 0xFFF5, DISPATCH_PROPERTYGET)), 0);
    ASSERT_TRUE(SetFileAttributes(existing, 0));
  }
  // The changed plan's save reached its file.
  auto xml = Parse(ReadBytes(Narrow(existing)));
  // Changed_1 is the property added in the Kind::Changed case, whose value in the enum is 1.
  EXPECT_TRUE(xml->document_element().child("Properties").find_child_by_attribute("Custom", "name", "Changed_1"));
}

}  // namespace office_project_test
}  // namespace
