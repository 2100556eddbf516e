// End to end inside one process, driven by clicks on Project's PDM menu: the stand-in's Project
// loads the real Project designer, which reaches the host over the real hub's classes and the PDM
// test server's store. The header is read back from the saved plan files as their format is
// documented (Platform/Office/PlanFormat.md), with pugixml.
#include <pugixml.hpp>

#include "Lanternhost/CMain.h"
#include "Lanternhost/HostOverHubTest.h"
#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/ApplRegistration.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Designers/Registration.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/testdata/OfficeTest.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"
#include "Platform/Xml/Dom.h"

namespace {
namespace project_end_to_end_test {

namespace fs = std::filesystem;
using namespace officetest;

// The PDM header a plan file holds: the values of its custom properties whose names contain
// "PdmDocHeader", joined in the order the file lists them; "<no plan>" for a file that is no plan.
std::wstring PlanHeader(const fs::path& file) {
  pugi::xml_document doc;
  if (!doc.load_file(file.c_str())) return L"<no plan>";
  pugi::xml_node root = doc.document_element();
  if (std::string(root.name()) != "ProjectPlan" ||
      std::string(root.attribute("xmlns").value()) != "urn:pdmsuite:office:project-plan")
    return L"<no plan>";
  std::string header;
  for (pugi::xml_node p : root.child("Properties").children("Custom"))
    if (std::string(p.attribute("name").value()).find("PdmDocHeader") != std::string::npos) header += p.text().get();
  return Utf8ToWide(header);
}

class ProjectEndToEnd : public hosttest::HostOverHub {
 protected:
  void SetUp() override {
    HostOverHub::SetUp();
    ASSERT_EQ(office_->Result(), S_OK);
    DeclareAddin("VixOfficeAddin", "2000", "OFFICE");
    fs::create_directories(local_ / "docs");  // C:\docs
    TestFolder& m = hosttest::Machine();
    appDir_ = m.Native("AppData/OXAPLM/ZARoderi2000");
    fs::copy_file(OFFICE_RESOURCES_PATH, appDir_ / "OfficeResources.xml", fs::copy_options::overwrite_existing);
    hubtest::WriteFile(appDir_ / "VIXOfficeConfig.xml",
                       "<VIXOfficeConfig><PREFRENCES><CHK_MANUAL_ID>0</CHK_MANUAL_ID><PI_RENAME_FILE>0"
                       "</PI_RENAME_FILE></PREFRENCES></VIXOfficeConfig>");
    hubtest::WriteFile(m.Native("AppData/OXAPLM/Config/download/MappingRules.xml"), "<CONFIG><MAPPING_RULES/></CONFIG>");
    for (const wchar_t* v : {L"PLATFORM_APPDATA", L"APPDATA"})
      SetEnvironmentVariable(v, std::optional<std::wstring_view>(m.Wide(L"AppData")));
    // The add-in library and the host under their own names: plans are theirs.
    officecore::SetLibraryPathForTesting(m.Wide(L"bin/libLanternplug.so"));
    lanternhost::SetHostProgramNameForTesting(L"Lanternhost");
    officecore::ResetForTesting();
    mResources::ResetForTesting();
    ResetLogForTesting();
    ASSERT_EQ(designers::RegisterLibrary(Utf8ToWide(LANTERNPLUG_LIBRARY_PATH), true), S_OK);
    ASSERT_EQ(designers::RegisterClassObjects(cookies_), S_OK);
    lanternhost::SetHostClock({[this] { return now_; }, [this](DWORD ms) { now_ += ms / 1000.0; }});
    outside::ConnectSettings connect = outside::GetConnectState();
    connect.info = L"<Session><User>jdoe</User><Ticket>T-1</Ticket></Session>";
    for (auto& [name, value] : connect.connectionDetails)
      if (name == L"USER_TYPE") value = L"GENERAL ADMINISTRATOR";
    outside::SetConnectState(connect);
  }
  void TearDown() override {
    office_.reset();
    officecore::OfficeProcess& p = officecore::Process();
    p.mobjVixOffice = nullptr;
    p.projectDesigner = nullptr;
    p.pictures.clear();
    p.captions.clear();
    designers::RevokeClassObjects(cookies_);
    lanternhost::SetHostClock({});
    lanternhost::SetHostProgramNameForTesting(std::nullopt);
    ResetLogForTesting();
    mResources::ResetForTesting();
    officecore::ResetForTesting();
    officecore::SetLibraryPathForTesting(std::nullopt);
    for (const wchar_t* v : {L"PLATFORM_APPDATA", L"APPDATA"}) SetEnvironmentVariable(v, std::nullopt);
    std::error_code ec;
    fs::remove(fs::read_symlink("/proc/self/exe").parent_path() / "Hubrelay_Preferences_MO.ini", ec);
    HostOverHub::TearDown();
  }

  // The n-th entry of the PDM popup.
  static void Click(IDispatch* app, long n) {
    ComPtr<IDispatch> controls = GetObj(GetObj(GetObj(app, L"CommandBars"), L"ActiveMenuBar"), L"Controls");
    for (long i = 1, count = Long(Get(controls, L"Count")); i <= count; ++i) {
      ComPtr<IDispatch> c = GetObj(controls, L"Item", {i});
      if (Text(Get(c, L"Caption")) == L"Oxa PDM") {
        Call(GetObj(GetObj(c, L"Controls"), L"Item", {n}), L"Execute");
        return;
      }
    }
    ADD_FAILURE() << "no PDM popup";
  }
  static std::wstring Field(const std::wstring& header, const wchar_t* path) {
    Xml::Document doc;
    if (!doc.loadXML(header)) return L"<no header>";
    Xml::Node node = doc.selectSingleNode(path);
    return node ? node.text() : L"<none>";
  }
  fs::path ServerCopy(const std::wstring& key, const std::wstring& revision) {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Object* dataset = server_.GetStore().Find("Dataset", WideToUtf8(key), WideToUtf8(revision));
    if (!dataset) return {};
    std::optional<fs::path> bytes = pdmserver::ResolveRemotePath(server_.DataDir(), dataset->remotePath);
    return bytes ? *bytes : fs::path();
  }
  fs::path appDir_;
  std::vector<DWORD> cookies_;
  double now_ = 100.0;
};

TEST_F(ProjectEndToEnd, APlanIsRegisteredCheckedInAndCheckedOut) {
  ComPtr<IDispatch> project = office::StartApplication(office::AppKind::Project);
  ASSERT_TRUE(mApplRegistration::GetProjectDesigner());
  Click(project.get(), 1);  // Connect
  ASSERT_TRUE(mConnections::IsConnected());

  // A new plan, registered through Project's Save As.
  Call(GetObj(project, L"Projects"), L"Add");
  Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\plan.mpp"}));
  const std::size_t registrations = Posts("RegisterHalvo").size();
  Click(project.get(), 4);  // Register
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_EQ(Posts("RegisterHalvo").size(), registrations + 1);
  EXPECT_EQ(Text(Get(project, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE"));
  const fs::path saved = local_ / "docs" / "plan.mpp";
  const std::wstring registered = PlanHeader(saved);
  const std::wstring key = Field(registered, L"//DATASET/DSET_KEY");
  ASSERT_NE(key, L"<none>") << WideToUtf8(registered);
  EXPECT_EQ(Long(Get(GetObj(project, L"Projects"), L"Count")), 1);

  // Checked in: the plan closes, read-only, with the server's header; the server holds the same file.
  Click(project.get(), 7);  // Check in
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_EQ(Long(Get(GetObj(project, L"Projects"), L"Count")), 0);
  EXPECT_TRUE(IsReadOnly(saved));
  EXPECT_EQ(Text(Get(project, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
  const std::wstring checkedIn = PlanHeader(saved);
  EXPECT_EQ(Field(checkedIn, L"//DATASET/DSET_KEY"), key);
  EXPECT_EQ(Field(checkedIn, L"//EDITABLE"), L"0") << WideToUtf8(checkedIn);
  const fs::path copy = ServerCopy(key, Field(checkedIn, L"//DATASET/REVISION"));
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(PlanHeader(copy), checkedIn);

  // Opened again and checked out: the read-only plan closes, the checked-out one opens editable with
  // the lock in its header.
  Call(project, L"FileOpen", {L"C:\\docs\\plan.mpp"});
  PickFile(key, L"plan.mpp");
  Click(project.get(), 8);  // Check out
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_EQ(Text(Get(project, L"StatusBar")), mResources::Text(L"SBAR_CHECKOUT_DONE"));
  ASSERT_EQ(Long(Get(GetObj(project, L"Projects"), L"Count")), 1);
  ComPtr<IDispatch> edited = GetObj(project, L"ActiveProject");
  EXPECT_FALSE(Bool(Get(edited, L"ReadOnly")));
  const fs::path file = fs::path(WideToUtf8(ResolvePath(Text(Get(edited, L"FullName")))));
  EXPECT_NE(file, saved);
  const std::wstring locked = PlanHeader(file);
  EXPECT_EQ(Field(locked, L"//DATASET/DSET_KEY"), key);
  EXPECT_EQ(Field(locked, L"//EDITABLE"), L"1") << WideToUtf8(locked);
}

}  // namespace project_end_to_end_test
}  // namespace
