// The attribute-type table: the codes read from "ui_def.xml", where the file is looked for, what a
// missing or malformed file gives, and the one table of the process.
#include "Linkweave/AttributeTypes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Path.h"

using linkweave_test::PrintTo;
using linkweave_test::TempFolder;

namespace {
namespace attribute_types_test {

std::wstring FixtureClientHome() {
  const char* data = std::getenv("SUITE_TEST_DATA");
  return Utf8ToWide(std::string(data ? data : "") + "/ui_def/");
}

// Writes a file (creating its folders) at a path given in the platform's form.
void WriteFile(const std::wstring& path, const std::string& content) {
  const std::filesystem::path native(WideToUtf8(ResolvePath(path)));
  std::filesystem::create_directories(native.parent_path());
  std::ofstream(native, std::ios::binary) << content;
}

// Each test: its own client home and application-data folder, no table of the process before or
// after it.
class AttributeTypesTest : public linkweave_test::LinkweaveTest {
 protected:
  AttributeTypesTest() : clientHome_("lw-client-home"), appData_("lw-appdata") {}
  void SetUp() override {
    LinkweaveTest::SetUp();
    savedHome_ = GetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME"));
    SetClientHome(clientHome_.wpath() + L"/");
    SetSpecialFolder(CSIDL_APPDATA, appData_.wpath());
    CMappingPdmObjects::ResetInstance();
  }
  void TearDown() override {
    CMappingPdmObjects::ResetInstance();
    SetSpecialFolder(CSIDL_APPDATA, std::nullopt);
    SetClientHome(savedHome_);
    LinkweaveTest::TearDown();
  }
  static void SetClientHome(const std::optional<std::wstring>& value) {
    SetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME"),
                           value ? std::optional<std::wstring_view>(*value) : std::nullopt);
  }
  void ExpectMissingFileBox() {
    Ui().Then(ui::Step::Answer(
        ui::Expect::Box(L"Wrenlox Mapping Error", L"ERROR: Failed to find pdm objects definition file"), IDOK));
  }
  std::size_t BoxesShown() {
    std::size_t count = 0;
    for (const ui::ShownRecord& record : Ui().Shown()) count += record.kind == ui::ShownKind::MessageBox;
    return count;
  }

  TempFolder clientHome_, appData_;
  std::optional<std::wstring> savedHome_;
};

// ---- Codes read from the file ---------------------------------------------------------------------

TEST_F(AttributeTypesTest, CodesComeFromTheTypeWordsOfTheAttrElements) {
  SetClientHome(FixtureClientHome());
  CMappingPdmObjects types;
  struct Case {
    const wchar_t* id;
    int code;
  };
  const Case cases[] = {
      {L"DOC.DOC_NAME", FIELD_TYPE_STRING},
      {L"DOC.CREATED", FIELD_TYPE_DATE},
      {L"DOC.PAGES", FIELD_TYPE_LONG},  // also declared as a date under a later OBJ: the first wins
      {L"DOC.WEIGHT", FIELD_TYPE_DOUBLE},
      {L"DOC.SAVED_AT", FIELD_TYPE_TIME},
      {L"DOC.FALLBACK", FIELD_TYPE_DATE},      // UI_T empty: UI_TYPE
      {L"DOC.ONLY_UI_TYPE", FIELD_TYPE_LONG},  // UI_T absent: UI_TYPE
      {L"DOC.BOTH", FIELD_TYPE_LONG},          // UI_T wins over UI_TYPE
      {L"DOC.CAPITAL", FIELD_TYPE_STRING},     // words are compared with their case
      {L"DOC.PADDED", FIELD_TYPE_STRING},      // and without trimming
      {L"DOC.UNTYPED", FIELD_TYPE_STRING},
      {L"DOC.ODD", FIELD_TYPE_STRING},
      {L"DOC.AS_CHILD", FIELD_TYPE_STRING},  // a child element is no type word
      {L"ITEM.LENGTH", FIELD_TYPE_DOUBLE},
      {L"ITEM.RELEASED_ON", FIELD_TYPE_DATE},
      {L"FILE.SIZE", FIELD_TYPE_LONG},
      {L"FILE.SECOND_BLOCK", FIELD_TYPE_DATE},  // a second OBJS block is on the path too
      {L"FILE.MISPLACED", FIELD_TYPE_STRING},   // ATTR outside ATTRS
      {L"OTHER.DATE", FIELD_TYPE_STRING},       // ATTR outside OBJS
      {L"doc.created", FIELD_TYPE_STRING},      // IDs are compared with their case
      {L"DOC.CREATED ", FIELD_TYPE_STRING},
      {L"", FIELD_TYPE_STRING},  // the ATTRs without ID or with an empty one added nothing
      {L"NOT.KNOWN", FIELD_TYPE_STRING},
  };
  for (const Case& c : cases) EXPECT_EQ(types.GetAttributeType(c.id), c.code) << WideToUtf8(c.id);
  EXPECT_EQ(BoxesShown(), 0u);
}

TEST_F(AttributeTypesTest, AFileThatIsNotXmlGivesAnEmptyTableWithoutMessage) {
  WriteFile(clientHome_.wpath() + L"/Config\\download\\ui_def.xml",
            "<UI_DEF><OBJS><OBJ><ATTRS><ATTR ID='DOC.CREATED' UI_T='date'/></ATTRS></OBJ></OBJS>");
  // A readable but broken file ends the search: the next location is not tried.
  WriteFile(appData_.wpath() + L"\\OXAPLM\\Config\\download\\ui_def.xml",
            "<UI_DEF><OBJS><OBJ><ATTRS><ATTR ID='DOC.CREATED' UI_T='date'/></ATTRS></OBJ></OBJS></UI_DEF>");
  CMappingPdmObjects types;
  EXPECT_EQ(types.GetAttributeType(L"DOC.CREATED"), FIELD_TYPE_STRING);
  EXPECT_EQ(BoxesShown(), 0u);
}

// ---- Where the file is looked for -----------------------------------------------------------------

TEST_F(AttributeTypesTest, TheThreeLocationsAreSearchedInOrder) {
  const std::vector<std::wstring> paths = CMappingPdmObjects::CandidatePaths();
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], clientHome_.wpath() + L"/Config\\download\\ui_def.xml");
  EXPECT_EQ(paths[1], appData_.wpath() + L"\\OXAPLM\\Config\\download\\ui_def.xml");
  EXPECT_TRUE(paths[2].ends_with(L"Config\\download\\ui_def.xml"));  // beside the program's folder
  ASSERT_FALSE(PathFileExists(paths[2])) << "the build folder must not hold a definition file";

  // Nothing anywhere: the box, and a table that answers 0 for everything.
  ExpectMissingFileBox();
  {
    CMappingPdmObjects none;
    EXPECT_EQ(none.GetAttributeType(L"DOC.CREATED"), FIELD_TYPE_STRING);
    const ui::ShownRecord* box = Ui().Last(ui::ShownKind::MessageBox);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->type, MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
    EXPECT_EQ(box->owner, HWND{0});
  }
  // The application-data copy when the client home has none; the client home's once it has one.
  WriteFile(paths[1], "<UI_DEF><OBJS><OBJ><ATTRS><ATTR ID='X' UI_T='long'/></ATTRS></OBJ></OBJS></UI_DEF>");
  EXPECT_EQ(CMappingPdmObjects().GetAttributeType(L"X"), FIELD_TYPE_LONG);
  WriteFile(paths[0], "<UI_DEF><OBJS><OBJ><ATTRS><ATTR ID='X' UI_T='date'/></ATTRS></OBJ></OBJS></UI_DEF>");
  EXPECT_EQ(CMappingPdmObjects().GetAttributeType(L"X"), FIELD_TYPE_DATE);
  EXPECT_EQ(BoxesShown(), 1u);
}

TEST_F(AttributeTypesTest, ClientHomeWithoutTrailingSeparatorRunsIntoConfigAndIsNotFound) {
  // The folder's last name runs straight into "Config\download": "<home>Config\download\...".
  WriteFile(clientHome_.wpath() + L"/Config\\download\\ui_def.xml",
            "<UI_DEF><OBJS><OBJ><ATTRS><ATTR ID='X' UI_T='date'/></ATTRS></OBJ></OBJS></UI_DEF>");
  WriteFile(appData_.wpath() + L"\\OXAPLM\\Config\\download\\ui_def.xml",
            "<UI_DEF><OBJS><OBJ><ATTRS><ATTR ID='X' UI_T='time'/></ATTRS></OBJ></OBJS></UI_DEF>");
  SetClientHome(clientHome_.wpath());
  EXPECT_EQ(CMappingPdmObjects::CandidatePaths()[0], clientHome_.wpath() + L"Config\\download\\ui_def.xml");
  EXPECT_EQ(CMappingPdmObjects().GetAttributeType(L"X"), FIELD_TYPE_TIME);
}

// A location whose folder is not known is left out: "ui_def.xml" (and its folders) planted in the
// current folder is never read, and the missing-file box follows as for any missing file.
TEST_F(AttributeTypesTest, TheCurrentFolderIsNeverLookedIn) {
  TempFolder current("lw-current");
  const std::string planted = "<UI_DEF><OBJS><OBJ><ATTRS><ATTR ID='X' UI_T='double'/></ATTRS></OBJ></OBJS></UI_DEF>";
  for (const wchar_t* below : {L"/ui_def.xml", L"/Config/download/ui_def.xml", L"/OXAPLM/Config/download/ui_def.xml",
                               L"/client/Config/download/ui_def.xml"})
    WriteFile(current.wpath() + below, planted);
  // A folder that cannot be made (under a plain file) is no folder at all.
  WriteFile(appData_.wpath() + L"/plain", "not a folder");
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(current.path());
  struct Case {
    const char* what;
    std::optional<std::wstring> clientHome;
  };
  const Case cases[] = {{"unset client home", std::nullopt}, {"empty client home", L""},
                        {"relative client home", L"client\\"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetClientHome(c.clientHome);
    SetSpecialFolder(CSIDL_APPDATA, appData_.wpath() + L"/plain/AppData");
    const std::vector<std::wstring> paths = CMappingPdmObjects::CandidatePaths();
    ASSERT_EQ(paths.size(), 1u) << "only the parent of the program's folder is known";
    EXPECT_FALSE(PathIsRelative(paths[0]));
    ExpectMissingFileBox();
    EXPECT_EQ(CMappingPdmObjects().GetAttributeType(L"X"), FIELD_TYPE_STRING);
  }
  std::filesystem::current_path(saved);
  EXPECT_EQ(BoxesShown(), 3u);
}

// ---- The table of the process ---------------------------------------------------------------------

TEST_F(AttributeTypesTest, TheProcessTableIsLoadedOnceAndKept) {
  const std::wstring path = clientHome_.wpath() + L"/Config\\download\\ui_def.xml";
  WriteFile(path, "<UI_DEF><OBJS><OBJ><ATTRS><ATTR ID='X' UI_T='date'/></ATTRS></OBJ></OBJS></UI_DEF>");
  CMappingPdmObjects* first = CMappingPdmObjects::Instance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetAttributeType(L"X"), FIELD_TYPE_DATE);

  // A file changed or removed later is not seen again within the process.
  WriteFile(path, "<UI_DEF><OBJS><OBJ><ATTRS><ATTR ID='X' UI_T='long'/></ATTRS></OBJ></OBJS></UI_DEF>");
  EXPECT_EQ(CMappingPdmObjects::Instance(), first);
  EXPECT_EQ(CMappingPdmObjects::Instance()->GetAttributeType(L"X"), FIELD_TYPE_DATE);
  std::filesystem::remove(WideToUtf8(ResolvePath(path)));
  EXPECT_EQ(CMappingPdmObjects::Instance()->GetAttributeType(L"X"), FIELD_TYPE_DATE);
  EXPECT_EQ(BoxesShown(), 0u);
}

TEST_F(AttributeTypesTest, ThreadsAskingAtTheSameMomentShareOneTable) {
  SetClientHome(FixtureClientHome());
  constexpr int kThreads = 8;
  std::vector<CMappingPdmObjects*> tables(kThreads, nullptr);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      tables[i] = CMappingPdmObjects::Instance();
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(tables[0], nullptr);
  for (CMappingPdmObjects* table : tables) EXPECT_EQ(table, tables[0]);
  EXPECT_EQ(CMappingPdmObjects::Instance(), tables[0]);
  EXPECT_EQ(tables[0]->GetAttributeType(L"DOC.CREATED"), FIELD_TYPE_DATE);
}

// A call that arrives on the same thread while the missing-file box is up gets the table already
// kept, and shows no box of its own: one box in all.
TEST_F(AttributeTypesTest, ACallMadeWhileTheMissingFileBoxIsUpGetsTheTableThatIsKept) {
  const ui::Expect box =
      ui::Expect::Box(L"Wrenlox Mapping Error", L"ERROR: Failed to find pdm objects definition file");
  CMappingPdmObjects* inner = nullptr;
  Ui().Then(ui::Step::Run(box, [&](ui::Modal&) { inner = CMappingPdmObjects::Instance(); }))
      .Then(ui::Step::Answer(box, IDOK));
  CMappingPdmObjects* outer = CMappingPdmObjects::Instance();
  EXPECT_TRUE(Ui().Failures().empty());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(outer, inner);
  EXPECT_EQ(CMappingPdmObjects::Instance(), inner);
  EXPECT_EQ(BoxesShown(), 1u);
}

// Another thread that asks while the box is up is not held until the user answers it: it gets the
// kept table at once.
TEST_F(AttributeTypesTest, AnotherThreadAskingWhileTheMissingFileBoxIsUpIsNotHeld) {
  const ui::Expect box =
      ui::Expect::Box(L"Wrenlox Mapping Error", L"ERROR: Failed to find pdm objects definition file");
  CMappingPdmObjects* other = nullptr;
  bool answered = false;
  Ui().Then(ui::Step::Run(box, [&](ui::Modal&) {
        auto done = std::make_shared<std::promise<CMappingPdmObjects*>>();
        std::future<CMappingPdmObjects*> table = done->get_future();
        std::thread asker([done] { done->set_value(CMappingPdmObjects::Instance()); });
        // A thread held by the box's owner would wait forever: it is left behind and the case fails.
        if (table.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
          asker.detach();
          return;
        }
        asker.join();
        other = table.get();
        answered = true;
      }))
      .Then(ui::Step::Answer(box, IDOK));
  CMappingPdmObjects* first = CMappingPdmObjects::Instance();
  ASSERT_TRUE(answered) << "the other thread was held while the box was up";
  EXPECT_EQ(other, first);
  EXPECT_EQ(BoxesShown(), 1u);
}

TEST_F(AttributeTypesTest, WithoutAFileTheMessageIsShownOncePerProcess) {
  ExpectMissingFileBox();
  CMappingPdmObjects* first = CMappingPdmObjects::Instance();
  CMappingPdmObjects* second = CMappingPdmObjects::Instance();  // no second box (none is scripted)
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->GetAttributeType(L"DOC.CREATED"), FIELD_TYPE_STRING);
  EXPECT_EQ(BoxesShown(), 1u);
  EXPECT_TRUE(Ui().Failures().empty());
}

// The table is kept before the box goes up and may already be in other hands: a box that cannot be
// shown (no scripted answer) passes its error on, the table stays, and no box is tried again.
TEST_F(AttributeTypesTest, AMissingFileBoxThatCannotBeShownPassesItsErrorOnAndTheTableStays) {
  EXPECT_ANY_THROW(CMappingPdmObjects::Instance());
  const std::size_t boxes = Ui().Shown().size();
  SetClientHome(FixtureClientHome());
  CMappingPdmObjects* table = CMappingPdmObjects::Instance();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetAttributeType(L"DOC.CREATED"), FIELD_TYPE_STRING) << "the kept table, not a new one";
  EXPECT_EQ(Ui().Shown().size(), boxes);
}

}  // namespace attribute_types_test
}  // namespace
