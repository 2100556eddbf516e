// Project as its add-in reaches it: by dispatch id. Plans are files of the format PlanFormat.md
// describes, read back here with pugixml.
#include "Platform/Office/User.h"
#include "Platform/Win/File.h"
#include "testdata/OfficeTest.h"

namespace {

using namespace officetest;

// A call by dispatch id, as the Project add-in makes it.
_variant_t ById(IDispatch* d, DISPID id, WORD flags, std::initializer_list<_variant_t> args = {}) {
  _variant_t result;
  DispatchFailure failure;
  EXPECT_EQ(DispatchInvoke(d, id, flags, args, &result, &failure), S_OK) << id << ": " << Narrow(failure.description);
  return result;
}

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
  Call(GetObj(plan, L"CustomDocumentProperties"), L"Add", {L"PdmDocHeader_1", false, 4L, L"<H/>"});
  Script().Then(ui::Step::PickFile(ui::Expect::Caption(L"Save As"), {Path(L"Plan")}));
  EXPECT_TRUE(Bool(ById(project_, 106, DISPATCH_METHOD)));  // FileSave: a new plan asks for its name
  std::wstring file = ResolvePath(Path(L"Plan.mpp"));

  struct Case {
    DISPID id;
    const char* what;
    _variant_t expected;
  };
  ComPtr<IDispatch> active = Obj(ById(project_, 5002, DISPATCH_PROPERTYGET));
  ComPtr<IDispatch> projects = Obj(ById(project_, 5000, DISPATCH_PROPERTYGET));
  const Case onApplication[] = {
      {5020, "version", _variant_t(L"10.0")},
  };
  for (const Case& c : onApplication) EXPECT_TRUE(ById(project_, c.id, DISPATCH_PROPERTYGET) == c.expected) << c.what;
  EXPECT_EQ(Long(ById(projects, 0xFFF5, DISPATCH_PROPERTYGET)), 1);
  std::wstring folder = file.substr(0, file.rfind(L'/'));
  const Case onPlan[] = {
      {0, "name", _variant_t(L"Plan.mpp")},
      {11, "folder", _variant_t(folder.c_str())},
      {42, "full path", _variant_t(file.c_str())},
      {50, "saved", _variant_t(true)},
      {5104, "read-only", _variant_t(false)},
  };
  for (const Case& c : onPlan) EXPECT_TRUE(ById(active, c.id, DISPATCH_PROPERTYGET) == c.expected) << c.what;
  ById(project_, 5050, DISPATCH_PROPERTYPUT, {L"Registering..."});
  EXPECT_EQ(Text(ById(project_, 5050, DISPATCH_PROPERTYGET)), L"Registering...");
  ComPtr<IDispatch> bars = Obj(ById(project_, 5041, DISPATCH_PROPERTYGET));
  EXPECT_GE(Long(Get(bars, L"Count")), 2);
  ById(active, 13, DISPATCH_METHOD);  // Activate

  // The active window is closed through 5001, 51 and 9.
  ComPtr<IDispatch> windows = Obj(ById(project_, 5001, DISPATCH_PROPERTYGET));
  EXPECT_EQ(Long(Get(windows, L"Count")), 1);
  EXPECT_EQ(Text(Get(GetObj(windows, L"Item", {1L}), L"Caption")), L"Plan.mpp");
  ComPtr<IDispatch> window = Obj(ById(windows, 51, DISPATCH_PROPERTYGET));
  ById(window, 9, DISPATCH_METHOD, {0L});
  EXPECT_EQ(Long(ById(projects, 0xFFF5, DISPATCH_PROPERTYGET)), 0);

  // 102 opens a plan; FileClose and WindowNewWindow by name.
  ById(project_, 102, DISPATCH_METHOD, {file.c_str()});
  EXPECT_EQ(Long(ById(projects, 0xFFF5, DISPATCH_PROPERTYGET)), 1);
  Call(project_, L"FileClose", {0L});
  Call(project_, L"WindowNewWindow", {file.c_str()});
  EXPECT_EQ(Text(ById(Obj(ById(project_, 5002, DISPATCH_PROPERTYGET)), 0, DISPATCH_PROPERTYGET)), L"Plan.mpp");
}

TEST_F(Project, PlansAreTheirOwnXmlFormatAndKeepWhatTheyDoNotModel) {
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
  Call(custom, L"Add", {L"PdmDocHeader_1", false, 4L, L"<PdmDocHeader>\r\n\u00e4</PdmDocHeader>"});
  EXPECT_FALSE(Bool(ById(plan, 50, DISPATCH_PROPERTYGET)));
  EXPECT_TRUE(Bool(ById(project_, 106, DISPATCH_METHOD)));

  auto xml = Parse(ReadBytes(Narrow(file)));
  pugi::xml_node root = xml->document_element();
  EXPECT_STREQ(root.name(), "ProjectPlan");
  EXPECT_STREQ(root.attribute("version").value(), "1");
  EXPECT_STREQ(root.child("Tasks").child("Task").attribute("name").value(), "Design");
  std::vector<std::string> customs;
  for (pugi::xml_node c : root.child("Properties").children("Custom"))
    customs.push_back(std::string(c.attribute("name").value()) + "=" + c.text().get());
  EXPECT_EQ(customs, (std::vector<std::string>{"MappingTemplate=Report", "PdmDocHeader_1=<PdmDocHeader>\r\n\xC3\xA4</PdmDocHeader>"}));
  EXPECT_NE(std::string(root.child("Properties").find_child_by_attribute("BuiltIn", "name", "Last save time").text().get()), "");
}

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
    EXPECT_NE(Try(project_, L"FileOpen", DISPATCH_METHOD, {Path(c.name).c_str()}, nullptr, &description), S_OK);
    EXPECT_NE(description.find(c.expected), std::wstring::npos) << Narrow(description);
  }
  EXPECT_EQ(Long(Get(GetObj(project_, L"Projects"), L"Count")), 0);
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
  ASSERT_EQ(CoCreateInstance(MakeGuid("{36D27C48-A1E8-11D3-BA55-00C04F72F325}"), nullptr, CLSCTX_SERVER, IDispatch::kIid,
                             reinterpret_cast<void**>(app.put())),
            S_OK);
  ComPtr<IDispatch> projects = Obj(ById(app, 5000, DISPATCH_PROPERTYGET));
  ComPtr<IDispatch> plan = Obj(ById(projects, 0xFFF6, DISPATCH_METHOD, {Missing(), templ.c_str()}));
  EXPECT_EQ(Text(ById(plan, 0, DISPATCH_PROPERTYGET)), L"Project1");
  EXPECT_FALSE(Bool(ById(plan, 50, DISPATCH_PROPERTYGET)));
  ComPtr<IDispatch> rate = GetObj(GetObj(plan, L"CustomDocumentProperties"), L"Item", {1L});
  EXPECT_EQ(Text(Get(rate, L"Name")), L"Rate");
  EXPECT_EQ(Long(Get(rate, L"Type")), 5);
  EXPECT_FALSE(Bool(Get(rate, L"LinkToContent")));
  EXPECT_EQ(Text(Get(GetObj(GetObj(plan, L"BuiltinDocumentProperties"), L"Item", {L"Title"}), L"Value")), L"Line");
  // Built-in properties carry the names Office reports, letter case included.
  ComPtr<IDispatch> builtIn = GetObj(plan, L"BuiltinDocumentProperties");
  std::vector<std::wstring> names;
  for (long i : {7L, 11L, 26L}) names.push_back(Text(Get(GetObj(builtIn, L"Item", {i}), L"Name")));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Last author", L"Creation date", L"Number of hidden Slides"}));
  Call(plan, L"Activate");
  Call(app, L"FileClose", {0L});
  std::string after;
  ASSERT_TRUE(ReadFileBytes(templ, &after));
  EXPECT_EQ(after, bytes);  // the template itself is untouched

  _variant_t none;
  EXPECT_NE(DispatchInvoke(projects, 0xFFF6, DISPATCH_METHOD, {Missing(), _variant_t(Path(L"absent.mpt").c_str())}, &none),
            S_OK);
  Call(app, L"Quit", {0L});
}

}  // namespace
