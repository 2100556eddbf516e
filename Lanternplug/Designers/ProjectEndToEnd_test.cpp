// End to end inside one process, driven by clicks on Project's PDM menu: the stand-in's Project
// loads the real Project designer, which reaches the host over the real hub's classes and the PDM
// test server's store. The header is read back from the saved plan files as their format is
// documented (Platform/Office/PlanFormat.md), with pugixml.
#include <pugixml.hpp>

#include "Lanternhost/CMain.h"
#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/ApplRegistration.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/LinkToObject.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Designers/HeaderStorage.h"
#include "Lanternplug/Designers/Registration.h"
#include "Lanternplug/testsupport/EndToEndTest.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/testsupport/OfficeTest.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/QueryWindow.h"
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

using endtoendtest::Click;
using endtoendtest::Field;

class ProjectEndToEnd : public endtoendtest::OverHub {
 protected:
  // The add-in library and the host under their own names: plans are theirs.
  ProjectEndToEnd() { hostProgramName_ = L"Lanternhost"; }
  void ReleaseDesigners(officecore::OfficeProcess& p) override { p.projectDesigner = nullptr; }
};

TEST_F(ProjectEndToEnd, APlanIsRegisteredCheckedInAndCheckedOut) {
  ComPtr<IDispatch> project = office::StartApplication(office::AppKind::Project);
  ASSERT_TRUE(mApplRegistration::GetProjectDesigner());
  Click(project.get(), false, 1);  // Connect
  ASSERT_TRUE(mConnections::IsConnected());

  // A new plan, registered through Project's Save As.
  Call(GetObj(project, L"Projects"), L"Add");
  Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\plan.mpp"}));
  const std::size_t registrations = Posts("RegisterHalvo").size();
  Click(project.get(), false, 4);  // Register
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_EQ(Posts("RegisterHalvo").size(), registrations + 1);
  EXPECT_EQ(Text(Get(project, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE"));
  const fs::path saved = local_ / "docs" / "plan.mpp";
  const std::wstring registered = PlanHeader(saved);
  const std::wstring key = Field(registered, L"//DATASET/DSET_KEY");
  ASSERT_NE(key, L"<none>") << WideToUtf8(registered);
  EXPECT_EQ(Long(Get(GetObj(project, L"Projects"), L"Count")), 1);

  // Checked in: the plan closes, read-only, with the server's header; the server holds the same file.
  Click(project.get(), false, 7);  // Check in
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
  Click(project.get(), false, 8);  // Check out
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


// Link to item on a registered plan, with an item chosen in the query window: the plan is
// registered linked to the item, the status bar says the document is linked, and the server stores
// the item as the plan's document's.
TEST_F(ProjectEndToEnd, AnItemChosenInLinkToItemIsLinkedToThePlan) {
  fs::copy_file(fs::path(OFFICE_RESOURCES_PATH).parent_path() / "VIXOfficeConfig.xml", appDir_ / "VIXOfficeConfig.xml",
                fs::copy_options::overwrite_existing);
  {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Object item;
    item.type = "Item";
    item.key = "I-5";
    item.revision = "A";
    item.status = "UNDEFINED";
    server_.GetStore().Put(item);
  }
  const outside::QueryPick picked{L"", L"ITEM", L"I-5", L"A", L"UNDEFINED"};
  outside::SetQueryObjects({picked});
  outside::SetQueryEventsOnShowDialog({{2, _variant_t(outside::QueryResultXml(picked).c_str())}});
  ComPtr<IDispatch> project = office::StartApplication(office::AppKind::Project);
  Click(project.get(), false, 1);  // Connect
  ASSERT_TRUE(mConnections::IsConnected());
  Call(GetObj(project, L"Projects"), L"Add");
  Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\linked.mpp"}));
  Click(project.get(), false, 4);  // Register
  ASSERT_EQ(Text(Get(project, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE"));
  // The user holds the plan he registered: its header says so.
  ComPtr<IDispatch> plan = GetObj(project, L"ActiveProject");
  const std::wstring header = designers::GetPiecesHeader(plan.get());
  ASSERT_NE(header.find(L"<EDITABLE>1</EDITABLE>"), std::wstring::npos) << WideToUtf8(header);

  const ui::Expect form = ui::Expect::Dialog(officecore::kLinkToObjectDialogId, L"Link to Item");
  Script().Then(ui::Step::Press(form, officecore::kCmdQuery)).Then(ui::Step::Press(form, IDOK));
  Click(project.get(), false, 12);  // Link to item
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(Text(Get(project, L"StatusBar")), mResources::Text(L"SBAR_LINK_DONE"));
  EXPECT_EQ(Field(PlanHeader(local_ / "docs" / "linked.mpp"), L"//ITEM/ITEM_KEY"), L"I-5");
  std::lock_guard lock(server_.StoreMutex());
  pdmserver::Object* stored = server_.GetStore().Find("Item", "I-5", "A");
  ASSERT_TRUE(stored);
  EXPECT_EQ(Utf8ToWide(stored->attributes["doc"]), Field(header, L"//DOC/DOC_KEY"));
}

}  // namespace project_end_to_end_test
}  // namespace
