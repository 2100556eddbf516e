// The installation's message table "Wrenlox_Resource.xml", as the build puts it beside the hub
// program: read through CResourceMsg, it gives the texts the hub and the dialog libraries show.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "Hubrelay/Program/HubModule.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/testsupport/TestFolder.h"
#include "Platform/Xml/Dom.h"
#include "Shared/ResourceMsg.h"

namespace {
namespace message_table_test {

namespace fs = std::filesystem;

// The table beside the hub program of the build.
std::wstring InstalledTable() {
  return Utf8ToWide((fs::path(HUBRELAY_PROGRAM_PATH).parent_path() / "Wrenlox_Resource.xml").string());
}

// The registry folder of one test, the previous one given back afterwards even when the test stops
// at a failed assertion.
class ScopedRegistryFolder {
 public:
  explicit ScopedRegistryFolder(const std::string& folder) : previous_(GetRegistryFolder()) {
    SetRegistryFolder(folder);
  }
  ~ScopedRegistryFolder() { SetRegistryFolder(previous_); }
  ScopedRegistryFolder(const ScopedRegistryFolder&) = delete;
  ScopedRegistryFolder& operator=(const ScopedRegistryFolder&) = delete;

 private:
  std::string previous_;
};

TEST(InstalledMessageTable, GivesTheTextsTheHubAndTheDialogsShow) {
  ASSERT_TRUE(fs::exists(WideToUtf8(InstalledTable()))) << "the build puts the table beside the hub program";
  CResourceMsg table(InstalledTable());
  struct Case {
    LONG id;
    const wchar_t* text;
  };
  const Case cases[] = {
      {40002, L"Server Error!"},
      {40048, L"Server Action Error! \n%s"},
      {40056, L"This file '%s' already exists in your local directory. \nDo you wish to overwrite its content?"},
      {40057, L"Oxa PDM Integration - Download Warning"},
      {14473, L"Wrenlox Message"},
      {14465, L"Connect to Oxa PDM"},
      {14474, L"Oxa PDM Integration - Cannot Perform Operation"},
      {40001, L"Revision Synchronization with Oxa PDM"},
      {40006, L"You are about to Save/Check In the %s filename(%s) \nwhich matches Document ID(%s) revision(%s). \n"
              L"A newer Undefined revision already exists, and this may cause changes to be UNDONE. \n"
              L"Do you want to continue?"},
      {40030, L"You are about to Save/Check In the %s filename(%s) \nwhich matches Document ID(%s) revision(%s) \n"
              L"and you are not authorized to edit this version. \nUse the newer Undefined revision to continue."},
      {40050, L"You are about to Save/Check In the filename(%s) \nwhich matches Document ID(%s) revision(%s). \n"
              L"The local copy does not match the copy previously \nChecked In to Oxa PDM. \n"
              L"Do you want to continue with this action? \n \nIf you select OK, the file previously Checked In \n"
              L"will be used in place of the local copy. \nCANCEL discontinues the action."},
      // The message box's labels and the dialogs' captions.
      {20000, L"Use Check Out Major"},
      {20006, L"No to All"},
      {10000, L"Oxa PDM - Take Ownership List"},
      {20100, L"Oxa PDM - Select Design Variants"},
      {20306, L"Manual or &Auto ID"},
      // The object identifier and design-variant dialogs' warnings and captions.
      {101, L"The Item ID that you have specified is already being used for another Item in Oxa PDM."},
      {103, L"The Item ID that you have specified doesn't exist in Oxa PDM."},
      {105, L"The Item ID that you have specified is RELEASED. You are not allowed to be link to the file."},
      {106, L"Oxa PDM Integration - Set Design Variants"},
      {107, L"Please enter an Item ID"},
      {108, L"Please enter a Document ID"},
      {109, L"The Document ID that you have specified is already being used for another Document in Oxa PDM."},
      {110, L"Oxa PDM CAD Integration"},
      {112, L"The Item ID that you have specified is under-change. Please select the undefined revision."},
      {20604, L"More than one item was found for Document [%s] Revision [%s]. \n"
              L"Please select one of the listed items to be used as its Originating Item."},
      {50001, L"Oxa PDM - File Already Exists"},
      // The open pipeline's errors under their codes, and in the string table's range. The file
      // keeps the trailing blank of 70001; an element's text, as the document gives it, drops it.
      {70001, L"Unsupported ORIGINATING_APP"},
      {70008, L"Action Canceled by User"},
      {4465, L"Unsupported ORIGINATING_APP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_TRUE(table.HasMessage(c.id));
    EXPECT_EQ(table.GetMessage(c.id).str(), c.text);
  }
  EXPECT_FALSE(table.HasMessage(0));
}

TEST(InstalledMessageTable, HasOneElementPerIdInOrder) {
  Xml::Document document;
  ASSERT_TRUE(document.load(InstalledTable()));
  CResourceMsg table(InstalledTable());
  std::set<LONG> ids;
  LONG previous = 0;
  std::size_t elements = 0;
  for (const Xml::Node& element : document.selectNodes(L"//RESOURCE/*")) {
    ++elements;
    const std::wstring name = element.nodeName();
    SCOPED_TRACE(WideToUtf8(name));
    // "m" and a decimal id without sign, blanks or leading zeros: the loader reads it unchanged.
    ASSERT_GE(name.size(), 2u);
    EXPECT_EQ(name[0], L'm');
    ASSERT_NE(name[1], L'0');
    ASSERT_EQ(name.find_first_not_of(L"0123456789", 1), std::wstring::npos);
    const LONG id = std::stol(name.substr(1));
    EXPECT_NE(id, 0);
    EXPECT_TRUE(ids.insert(id).second) << "an id appears twice";
    EXPECT_GT(id, previous) << "the elements are ordered by id";
    previous = id;
    EXPECT_TRUE(table.HasMessage(id));
    EXPECT_FALSE(element.text().empty());
  }
  EXPECT_EQ(document.selectNodes(L"//RESOURCE").length(), 1);
  EXPECT_GT(elements, 0u);
}

// The hub's registration points at the program: the table of the process is read from there.
TEST(InstalledMessageTable, IsFoundThroughTheHubsRegistration) {
  TestFolder registry;
  ScopedRegistryFolder registryFolder(registry.Native());
  ASSERT_EQ(hubrelay::RegisterHub(Utf8ToWide(HUBRELAY_PROGRAM_PATH), hubrelay::HubLibraryPath()), S_OK);
  CResourceMsg table;
  EXPECT_EQ(table.GetMessage(40057).str(), L"Oxa PDM Integration - Download Warning");
}

}  // namespace message_table_test
}  // namespace
