// MapToPDM: attribute values typed by the attribute-type table and appended to a file's FILE and DOC
// objects and items; design-variant values onto the items of their configurations; the failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Linkweave/AttributeTypes.h"
#include "Linkweave/Dependency/DependencyGen1.h"
#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/OleAuto/Locale.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/testsupport/ScopedVariable.h"

using linkweave_test::MakeTable;
using linkweave_test::PrintTo;
using linkweave_test::TempFolder;

namespace {
namespace map_to_pdm_test {

// The HRESULT that MapToPDM returns when the file's key is not in m_mapFilesOrder. It is written
// out as a number so the tests compare against the value itself.
const HRESULT kNoParentFile = static_cast<HRESULT>(0x80040002u);

// An absent value is passed on as nullopt rather than as an empty text. That lets TearDown put
// back a variable that was not set before the test.
void SetVariable(const wchar_t* name, const std::optional<std::wstring>& value) {
  SetEnvironmentVariable(std::wstring_view(name), value ? std::optional<std::wstring_view>(*value) : std::nullopt);
}

// With SUITE_TEST_DATA unset the home becomes the bare "/ui_def/". The trailing slash is kept, as
// the client home is given as a folder.
std::wstring FixtureClientHome() {
  const char* data = std::getenv("SUITE_TEST_DATA");
  return Utf8ToWide(std::string(data ? data : "") + "/ui_def/");
}

// Every test: a generator with one file "C:\models\pump.asm" whose main configuration "Default" has
// an item; the attribute types of the fixture "ui_def.xml" (DOC.CREATED date, DOC.PAGES long,
// DOC.WEIGHT double, ITEM.COUNT long; anything else text).
class MapToPdmTest : public linkweave_test::LinkweaveTest {
 protected:
  MapToPdmTest() : appData_("lw-map-appdata") {}
  // Order matters: the variables are saved before they are changed, and the mapping singleton is
  // reset before the generator exists. The attribute types are then loaded afresh from the
  // fixture's definition file on the first row that needs them, not kept from an earlier test.
  void SetUp() override {
    LinkweaveTest::SetUp();
    savedHome_ = GetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME"));
    savedLocale_ = GetEnvironmentVariable(std::wstring_view(L"PLATFORM_USER_LOCALE"));
    SetVariable(L"VIX_CLIENT_HOME", FixtureClientHome());
    SetSpecialFolder(CSIDL_APPDATA, appData_.wpath());
    CMappingPdmObjects::ResetInstance();
    gen_ = CreateInstance<CDependencyGen1>();
    // file_ points into a node owned by gen_->m_mapAssemblyFiles, so it is only valid while gen_
    // lives and is not replaced.
    file_ = &AddNode(L"C:\\models\\pump.asm", L"Update", L"Default", {{L"Default", L"Create"}});
  }
  // gen_ is released first, which leaves file_ dangling until the next SetUp. The singleton is
  // reset so later tests do not inherit these types, and the user locale is read again because a
  // test may have changed PLATFORM_USER_LOCALE.
  void TearDown() override {
    gen_ = nullptr;
    CMappingPdmObjects::ResetInstance();
    SetSpecialFolder(CSIDL_APPDATA, std::nullopt);
    SetVariable(L"VIX_CLIENT_HOME", savedHome_);
    SetVariable(L"PLATFORM_USER_LOCALE", savedLocale_);
    ResetUserLocaleFromEnvironment();
    LinkweaveTest::TearDown();
  }

  // A file node put straight into the model: its action, main configuration and items (name, action).
  CAssemblyFile& AddNode(const std::wstring& fullName, const std::wstring& action, const std::wstring& mainConfig,
                         const std::vector<std::pair<std::wstring, std::wstring>>& items) {
    // The next position is the current count. This stays free only because nodes are added here
    // and never removed, so nodes get 0, 1, 2 in order.
    const long position = static_cast<long>(gen_->m_mapAssemblyFiles.size());
    auto node = std::make_unique<CAssemblyFile>();
    node->SetFileValue(L"_ACTION", action, true);
    node->SetMainConfiguration(mainConfig);
    // Each item gets its action the same way as the file. IsOpen and IsBeingCreated in MapToPDM
    // read exactly this _ACTION value.
    for (const auto& [config, itemAction] : items) node->FindOrCreateItem(config).Set(L"_ACTION", itemAction, true);
    CAssemblyFile& added = *node;
    gen_->m_mapAssemblyFiles[position] = std::move(node);
    // The key comes from the same FileKeyOf that MapToPDM uses. So any path with the same last
    // part, in any case, finds this node: "/elsewhere/VALVE.prt" finds "C:\models\valve.prt".
    gen_->m_mapFilesOrder[CDepHelper::FileKeyOf(fullName)] = position;
    // The reference was taken before the move and stays valid, because the unique_ptr still owns
    // the same object inside the map.
    return added;
  }

  // The call goes through the IDependencyGen1 interface, as a client's would. By default it names
  // the fixture's file.
  HRESULT Map(const _variant_t& values, const _variant_t& variantValues = _variant_t(),
              const wchar_t* fullName = L"C:\\models\\pump.asm") {
    _bstr_t name(fullName);
    IDependencyGen1* gen = gen_.get();
    return gen->MapToPDM(name.GetBSTR(), values, variantValues);
  }

  // A four-column table of (field, value, suffix) rows; column 0 is the caller's own.
  static _variant_t Rows(const std::vector<std::vector<std::wstring>>& rows, VARTYPE cellType = VT_BSTR) {
    // Column 0 is filled with "source" and never read. Columns 1 to 3 are field, value and suffix,
    // and a missing suffix becomes empty.
    std::vector<std::vector<std::wstring>> cells;
    for (const auto& row : rows) {
      cells.push_back({L"source", row.at(0), row.at(1), row.size() > 2 ? row[2] : L""});
    }
    // cellType VT_VARIANT builds a table of VARIANT cells, whose values GetStringByType converts
    // by the field's type. With VT_BSTR the cells are texts.
    return MakeTable(cells, 4, cellType);
  }
  // A five-column design-variant table of (field, value, suffix, configuration) rows.
  static _variant_t VariantRows(const std::vector<std::vector<std::wstring>>& rows) {
    std::vector<std::vector<std::wstring>> cells;
    // Every row must give all four entries, since row.at throws otherwise. Column 4 names the
    // configuration whose item MapVariantRows looks up.
    for (const auto& row : rows) cells.push_back({L"source", row.at(0), row.at(1), row.at(2), row.at(3)});
    return MakeTable(cells, 5);
  }

  // It dereferences without a check: the fixture's "Default" item always exists after SetUp.
  CPdmObject& MainItem() { return *file_->FindItem(L"Default"); }
  // Every attribute value of the file's objects, "FILE:", "DOC:" or "ITEM(<config>):" + name=value.
  std::vector<std::wstring> Snapshot() const {
    // The expected lists in the tests rely on the order in which Attributes() and Items() iterate.
    // Values set with the flag true, such as _ACTION, do not appear here, which the size checks
    // rely on.
    std::vector<std::wstring> all;
    for (const auto& [name, value] : file_->FileObject().Attributes()) all.push_back(L"FILE:" + std::wstring(name) + L"=" + std::wstring(value));
    for (const auto& [name, value] : file_->DocObject().Attributes()) all.push_back(L"DOC:" + std::wstring(name) + L"=" + std::wstring(value));
    for (const auto& [config, item] : file_->Items()) {
      for (const auto& [name, value] : item->Attributes()) all.push_back(L"ITEM(" + config + L"):" + std::wstring(name) + L"=" + std::wstring(value));
    }
    return all;
  }
  std::size_t BoxesShown() {
    std::size_t count = 0;
    // Only message boxes recorded by the test UI are counted; other kinds of shown records are
    // not.
    for (const ui::ShownRecord& record : Ui().Shown()) count += record.kind == ui::ShownKind::MessageBox;
    return count;
  }

  TempFolder appData_;
  std::optional<std::wstring> savedHome_, savedLocale_;
  ComPtr<CDependencyGen1> gen_;
  CAssemblyFile* file_ = nullptr;
};

// ---- The table of attribute values --------------------------------------------------------------

TEST_F(MapToPdmTest, ValuesAreTypedAndAppendedToTheObjectTheFieldNames) {
  struct Case {
    const char* what;
    std::wstring field;
    std::wstring itemAction;  // of the main item
    std::wstring stored;
    std::vector<std::vector<std::wstring>> rows;  // (value, suffix)
    std::wstring expected;
  };
  // Worked cases. For "first document name replaces", N1 replaces OLD while the first-name flag is
  // set and N2 is then appended, giving "N1,N2". An updated item appends, giving "OLD,N1,N2". A
  // long such as DOC.PAGES drops the suffix, because TypedValue adds it only to text. An empty
  // value still adds its separator, giving "T,".
  const Case cases[] = {
      {"file attribute appends", L"FILE.DESCRIPTION", L"Create", L"B", {{L"A"}}, L"B,A"},
      {"file attribute, two rows", L"FILE.DESCRIPTION", L"Create", L"", {{L"A"}, {L"C"}}, L"A,C"},
      {"document attribute appends", L"DOC.TITLE", L"Create", L"T", {{L"U"}}, L"T,U"},
      {"first document name replaces", L"DOC.DOC_NAME", L"Create", L"OLD", {{L"N1"}, {L"N2"}}, L"N1,N2"},
      {"item name of an updated item appends", L"ITEM.ITEM_NAME", L"Update", L"OLD", {{L"N1"}, {L"N2"}},
       L"OLD,N1,N2"},
      {"first item name of a new item replaces", L"ITEM.ITEM_NAME", L"Create", L"OLD", {{L"N1"}, {L"N2"}}, L"N1,N2"},
      {"an unknown action counts as new", L"ITEM.ITEM_NAME", L"Renew", L"OLD", {{L"N1"}}, L"N1"},
      {"other item attribute appends", L"ITEM.DESCRIPTION", L"Create", L"X", {{L"Y"}}, L"X,Y"},
      {"item being opened is left alone", L"ITEM.ITEM_NAME", L"Open", L"OLD", {{L"N1"}}, L"OLD"},
      {"suffix on a text value", L"DOC.TITLE", L"Create", L"", {{L"12", L"mm"}}, L"12mm"},
      {"suffix on a known text attribute", L"DOC.DOC_NAME", L"Create", L"", {{L"12", L"mm"}}, L"12mm"},
      {"no suffix on a long", L"DOC.PAGES", L"Create", L"", {{L"12", L"mm"}}, L"12"},
      {"no suffix on a long item attribute", L"ITEM.COUNT", L"Create", L"", {{L"12", L"mm"}}, L"12"},
      {"an empty value is still appended", L"DOC.TITLE", L"Create", L"T", {{L""}}, L"T,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clear is followed by setting _ACTION again, since the item's action decides whether it is
    // skipped, replaced or appended to.
    file_->FileObject().Clear();
    file_->DocObject().Clear();
    MainItem().Clear();
    MainItem().Set(L"_ACTION", c.itemAction, true);
    // The target object is chosen by the field's first letter, just as the switch in MapValueRows
    // chooses it.
    CPdmObject& target = c.field[0] == L'F' ? file_->FileObject() : c.field[0] == L'D' ? file_->DocObject() : MainItem();
    // An empty stored value means nothing is set beforehand, so the expected text holds only the
    // row values.
    if (!c.stored.empty()) target.Set(c.field, c.stored, false);
    std::vector<std::vector<std::wstring>> rows;
    for (const auto& row : c.rows) rows.push_back({c.field, row.at(0), row.size() > 1 ? row[1] : L""});

    ASSERT_EQ(Map(Rows(rows)), S_OK);
    EXPECT_EQ(target.Get(c.field, false), c.expected);
    // Exactly one attribute over all of the file's objects shows that no row wrote anywhere else.
    EXPECT_EQ(Snapshot().size(), 1u) << "only the named attribute changes";
  }
}

TEST_F(MapToPdmTest, RowsWhoseFieldChoosesNoObjectAreSkipped) {
  // Each row reaches TypedValue before its field is checked, so these rows must still convert as
  // text. None of them starts with an upper-case F, D or I: lower case, "EO", empty and a leading
  // space all fall through the switch.
  _variant_t table = Rows({{L"doc.doc_name", L"a"},   // lower case
                           {L"item.item_name", L"b"},
                           {L"EO.EO_ID", L"c"},       // no object of the file
                           {L"", L"d"},
                           {L" DOC.TITLE", L"e"}});
  EXPECT_EQ(Map(table), S_OK);
  // A VARIANT table with an empty field cell.
  _variant_t variantTable = Rows({{L"DOC.TITLE", L"f"}}, VT_VARIANT);
  // An empty VARIANT in the field column is a missing cell. CellText gives nullopt for it, and the
  // row is skipped.
  CDpOleVariant2Dim(&variantTable).SetString(0, 1, _variant_t());
  EXPECT_EQ(Map(variantTable), S_OK);
  EXPECT_EQ(Snapshot(), std::vector<std::wstring>{});
}

TEST_F(MapToPdmTest, ItemRowsNeedAnItemForTheMainConfiguration) {
  // The node's main configuration "Main" has no item, only "Other" does. FindItem returns null for
  // the main configuration, so the item row is dropped, while the DOC row still lands.
  CAssemblyFile& other = AddNode(L"C:\\models\\valve.prt", L"Create", L"Main", {{L"Other", L"Create"}});
  EXPECT_EQ(Map(Rows({{L"ITEM.ITEM_NAME", L"N"}, {L"DOC.TITLE", L"T"}}), _variant_t(), L"/elsewhere/VALVE.prt"), S_OK);
  EXPECT_FALSE(other.HasItem(L"Main")) << "no item is made";
  EXPECT_EQ(other.FindItem(L"Other")->Attributes().size(), 0u);
  EXPECT_EQ(other.GetDocValue(L"DOC.TITLE", false), L"T") << "the file is found by its upper-cased name";
}

// Both name flags start fresh in each call. So N3 replaces "N1,N2" and I2 replaces I1, whereas
// FILE.NOTE keeps appending across calls and ends as "A,A".
TEST_F(MapToPdmTest, ValuesAccumulateOverCallsButNamesAreReplacedOncePerCall) {
  file_->DocObject().Set(L"DOC.DOC_NAME", L"OLD", false);
  ASSERT_EQ(Map(Rows({{L"DOC.DOC_NAME", L"N1"}, {L"DOC.DOC_NAME", L"N2"}, {L"ITEM.ITEM_NAME", L"I1"},
                      {L"FILE.NOTE", L"A"}})),
            S_OK);
  ASSERT_EQ(Map(Rows({{L"DOC.DOC_NAME", L"N3"}, {L"ITEM.ITEM_NAME", L"I2"}, {L"FILE.NOTE", L"A"}})), S_OK);
  EXPECT_EQ(file_->GetDocValue(L"DOC.DOC_NAME", false), L"N3");
  EXPECT_EQ(MainItem().Get(L"ITEM.ITEM_NAME", false), L"I2");
  EXPECT_EQ(file_->GetFileValue(L"FILE.NOTE", false), L"A,A");
}

// This test uses a generator of its own, filled through Initialise and AddFile rather than
// AddNode. It checks that the name AddFile stored and its new item are replaced by the first names
// of the client's rows.
TEST_F(MapToPdmTest, NamesGivenByTheClientReplaceTheOnesAddFileMade) {
  ComPtr<CDependencyGen1> gen = CreateInstance<CDependencyGen1>();
  _bstr_t user(L"jdoe"), application(L"CAD"), empty(L"");
  gen->Initialise(empty.GetBSTR(), VARIANT_TRUE, 0, 0, 0, 0, 0, 0, user.GetBSTR(), application.GetBSTR());
  IDependencyGen1* api = gen.get();
  _bstr_t fullName(L"C:\\models\\gear.prt"), format(L"prt"), type(L"Part"), version(L"1"), config(L"Default");
  ASSERT_EQ(api->AddFile(fullName.GetBSTR(), format.GetBSTR(), type.GetBSTR(), version.GetBSTR(), empty.GetBSTR(),
                         _variant_t(), _variant_t(), VARIANT_TRUE, config.GetBSTR(), application.GetBSTR()),
            S_OK);
  CAssemblyFile* file = gen->FindFile(L"GEAR.PRT");
  ASSERT_NE(file, nullptr);
  // AddFile stores the upper-cased key as the document's name. This is the value that the client's
  // first DOC.DOC_NAME row must replace.
  ASSERT_EQ(file->GetDocValue(L"DOC.DOC_NAME", false), L"GEAR.PRT");
  ASSERT_NE(file->FindItem(L"Default"), nullptr);

  ASSERT_EQ(api->MapToPDM(fullName.GetBSTR(),
                          Rows({{L"DOC.DOC_NAME", L"Gear"}, {L"ITEM.ITEM_NAME", L"Gear item"}, {L"DOC.PAGES", L"3"}}),
                          _variant_t()),
            S_OK);
  EXPECT_EQ(file->GetDocValue(L"DOC.DOC_NAME", false), L"Gear");
  EXPECT_EQ(file->FindItem(L"Default")->Get(L"ITEM.ITEM_NAME", false), L"Gear item");
  EXPECT_EQ(file->GetDocValue(L"DOC.PAGES", false), L"3");
}

// ---- The table of design-variant values ---------------------------------------------------------

TEST_F(MapToPdmTest, DesignVariantValuesGoOntoTheItemsOfTheirConfigurations) {
  // V1 is new, V2 updated and V3 only opened. These three actions give the three outcomes for item
  // names: replaced once then appended, appended, and left alone.
  file_->FindOrCreateItem(L"V1").Set(L"_ACTION", L"Create", true);
  file_->FindOrCreateItem(L"V1").Set(L"ITEM.ITEM_NAME", L"OLD1", false);
  file_->FindOrCreateItem(L"V2").Set(L"_ACTION", L"Update", true);
  file_->FindOrCreateItem(L"V2").Set(L"ITEM.ITEM_NAME", L"OLD2", false);
  file_->FindOrCreateItem(L"V3").Set(L"_ACTION", L"Open", true);
  file_->FindOrCreateItem(L"V3").Set(L"ITEM.ITEM_NAME", L"OLD3", false);

  _variant_t dv = VariantRows({
      {L"ITEM.ITEM_NAME", L"N1", L"", L"V1"},   // first name of a new item: replaces
      {L"ITEM.ITEM_NAME", L"N2", L"", L"V1"},   // then appends
      {L"ITEM.ITEM_NAME", L"M", L"", L"V2"},    // updated item: appends
      {L"ITEM.ITEM_NAME", L"Z", L"", L"V3"},    // opened item: skipped
      {L"ITEM.DESCRIPTION", L"12", L"mm", L"V2"},
      {L"ITEM.COUNT", L"12", L"mm", L"V2"},     // long: no suffix
      {L"DOC.DOC_NAME", L"D", L"", L"V1"},      // only item fields are read here
      {L"FILE.NOTE", L"F", L"", L"V1"},
      {L"item.item_name", L"L", L"", L"V1"},
      {L"ITEM.ITEM_NAME", L"W", L"", L"NOSUCH"},  // no item of that configuration
      {L"ITEM.ITEM_NAME", L"W", L"", L""},
  });
  // The first table is VT_EMPTY, so only the design-variant rows are stored.
  ASSERT_EQ(Map(_variant_t(), dv), S_OK);
  EXPECT_EQ(Snapshot(), (std::vector<std::wstring>{
                            L"ITEM(V1):ITEM.ITEM_NAME=N1,N2",
                            L"ITEM(V2):ITEM.COUNT=12",
                            L"ITEM(V2):ITEM.DESCRIPTION=12mm",
                            L"ITEM(V2):ITEM.ITEM_NAME=OLD2,M",
                            L"ITEM(V3):ITEM.ITEM_NAME=OLD3",
                        }));
  // FindItem never creates an item, so rows naming an unknown or empty configuration add nothing.
  EXPECT_FALSE(file_->HasItem(L"NOSUCH"));
  EXPECT_FALSE(file_->HasItem(L""));

  // A later call replaces the new item's name again.
  ASSERT_EQ(Map(_variant_t(), VariantRows({{L"ITEM.ITEM_NAME", L"N3", L"", L"V1"}})), S_OK);
  EXPECT_EQ(file_->FindItem(L"V1")->Get(L"ITEM.ITEM_NAME", false), L"N3");
}

// The caller's tables may start at any index, up to the largest: exactly their rows and columns
// are read, whatever the lower bounds (the trace dumps them too).
TEST_F(MapToPdmTest, TablesWithAnyBoundsAreReadByTheirCells) {
  TempFolder tmp("lw-map-bounds");
  std::filesystem::create_directory(tmp.path() + "/Wrenlox");
  // The trace folder is taken from the temporary folder when the generator is created. So the
  // generator is made again while the variable is set, and its node must be added again.
  linkweave_test::TmpVariable env(tmp.wpath());
  gen_ = CreateInstance<CDependencyGen1>();  // traced
  file_ = &AddNode(L"C:\\models\\pump.asm", L"Update", L"Default", {{L"Default", L"Create"}});
  file_->FindOrCreateItem(L"V1").Set(L"_ACTION", L"Update", true);
  const std::vector<std::vector<std::wstring>> values = {{L"source", L"DOC.TITLE", L"T", L""},
                                                         {L"source", L"DOC.PAGES", L"12", L"mm"}};
  const std::vector<std::vector<std::wstring>> variants = {{L"source", L"ITEM.DESCRIPTION", L"12", L"mm", L"V1"}};
  // Index i combines the i-th lower bound of each of the four lists, and the loop runs over the
  // count of the row bounds.
  const std::vector<LONG> rowBounds = testarrays::LowerBoundsFor(values.size());
  const std::vector<LONG> fourColumns = testarrays::LowerBoundsFor(4);
  const std::vector<LONG> oneRow = testarrays::LowerBoundsFor(1);
  const std::vector<LONG> fiveColumns = testarrays::LowerBoundsFor(5);
  for (std::size_t i = 0; i < rowBounds.size(); ++i) {
    SCOPED_TRACE(i);
    file_->DocObject().Clear();
    file_->FindItem(L"V1")->Clear();
    file_->FindItem(L"V1")->Set(L"_ACTION", L"Update", true);
    ASSERT_EQ(Map(testarrays::MakeTable(rowBounds[i], fourColumns[i], values),
                  testarrays::MakeTable(oneRow[i], fiveColumns[i], variants, VT_VARIANT)),
              S_OK);
    // The same cells are read whatever the bounds. DOC.PAGES is a long, so it drops "mm", while
    // the variant description is text and keeps it.
    EXPECT_EQ(Snapshot(), (std::vector<std::wstring>{L"DOC:DOC.PAGES=12", L"DOC:DOC.TITLE=T",
                                                     L"ITEM(V1):ITEM.DESCRIPTION=12mm"}));
  }
}

TEST_F(MapToPdmTest, BothTablesInOneCall) {
  file_->FindOrCreateItem(L"V1").Set(L"_ACTION", L"Update", true);
  // The first table is written before the design-variant table, so the "Default" item gets "main"
  // and then "again", giving "main,again".
  ASSERT_EQ(Map(Rows({{L"DOC.TITLE", L"T"}, {L"ITEM.DESCRIPTION", L"main"}}),
                VariantRows({{L"ITEM.DESCRIPTION", L"variant", L"", L"V1"}, {L"ITEM.DESCRIPTION", L"again", L"", L"Default"}})),
            S_OK);
  EXPECT_EQ(Snapshot(), (std::vector<std::wstring>{L"DOC:DOC.TITLE=T", L"ITEM(Default):ITEM.DESCRIPTION=main,again",
                                                   L"ITEM(V1):ITEM.DESCRIPTION=variant"}));
}

// ---- What leaves the model untouched ------------------------------------------------------------

TEST_F(MapToPdmTest, AFileOnlyBeingOpenedIsLeftAloneWhateverTheTablesHold) {
  CAssemblyFile& opened = AddNode(L"C:\\models\\bolt.prt", L"Open", L"Default", {{L"Default", L"Create"}});
  // A file whose action is Open returns S_OK before the tables are checked. Even a three-column
  // table and a number are accepted, and nothing is stored.
  EXPECT_EQ(Map(Rows({{L"DOC.TITLE", L"T"}, {L"ITEM.ITEM_NAME", L"N"}}), _variant_t(), L"bolt.prt"), S_OK);
  EXPECT_EQ(Map(MakeTable({{L"a", L"b", L"c"}}), _variant_t(42L), L"bolt.prt"), S_OK);
  EXPECT_EQ(opened.DocObject().Attributes().size(), 0u);
  EXPECT_EQ(opened.FindItem(L"Default")->Attributes().size(), 0u);
}

TEST_F(MapToPdmTest, EmptyTablesChangeNothingAndLoadNoTypes) {
  // No definition file anywhere: loading the types would show a box (none is scripted).
  TempFolder nowhere("lw-no-client");
  SetVariable(L"VIX_CLIENT_HOME", nowhere.wpath() + L"/");
  EXPECT_EQ(Map(_variant_t(), _variant_t()), S_OK);
  // Zero-row tables of four and five columns pass the width checks and store nothing.
  EXPECT_EQ(Map(MakeTable({}, 4), MakeTable({}, 5)), S_OK);
  EXPECT_EQ(BoxesShown(), 0u);
  EXPECT_EQ(Snapshot(), std::vector<std::wstring>{});

  // With a row the types are needed: the box once, and every value is text.
  Ui().Then(ui::Step::Answer(
      ui::Expect::Box(L"Wrenlox Mapping Error", L"ERROR: Failed to find pdm objects definition file"), IDOK));
  // The first row loads the types, which fails: the box shows once, and every field is then text.
  // So "mm" is kept on DOC.PAGES, giving "12mm,3mm". The second call reuses the loaded instance
  // and shows no box.
  EXPECT_EQ(Map(Rows({{L"DOC.PAGES", L"12", L"mm"}})), S_OK);
  EXPECT_EQ(Map(Rows({{L"DOC.PAGES", L"3", L"mm"}})), S_OK);
  EXPECT_EQ(file_->GetDocValue(L"DOC.PAGES", false), L"12mm,3mm");
  EXPECT_EQ(BoxesShown(), 1u);
}

// ---- Failures ------------------------------------------------------------------------------------

TEST_F(MapToPdmTest, AFileNotInTheModelIsReportedByItsKey) {
  // The error information is cleared first, so GetErrorInfo below reads only what this call set.
  SetErrorInfo(0, nullptr);
  // The message names the key, the upper-cased last part of the path, not the path the caller
  // gave.
  EXPECT_EQ(Map(Rows({{L"DOC.TITLE", L"T"}}), _variant_t(), L"D:\\other\\Missing.Prt"), kNoParentFile);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  ASSERT_TRUE(info);
  BSTR description = nullptr;
  GUID iid{};
  info->GetDescription(&description);
  info->GetGUID(&iid);
  _bstr_t text(description, false);
  EXPECT_EQ(text.str(), L"File MISSING.PRT doesn't exists in the dependency list.");
  EXPECT_EQ(iid, IID_IDependencyGen1);

  _bstr_t null;
  // A null name produces the same not-found error, and nothing is stored.
  EXPECT_EQ(static_cast<IDependencyGen1*>(gen_.get())->MapToPDM(null.GetBSTR(), _variant_t(), _variant_t()), kNoParentFile);
  EXPECT_EQ(Snapshot(), std::vector<std::wstring>{});
}

TEST_F(MapToPdmTest, MalformedTablesAreRefusedBeforeAnythingIsStored) {
  VARIANT list;
  VariantInit(&list);
  const std::wstring cells[] = {L"a", L"b", L"c", L"d"};
  // This builds a one-dimensional array of four texts. Attaching it without a copy hands its
  // ownership to oneDimensional.
  CDpOleVariant(&list, cells, 4);
  _variant_t oneDimensional(list, false);

  _variant_t nullValue;
  // VT_NULL is neither VT_EMPTY nor an array, so IsWellFormedTable refuses it.
  nullValue.vt = VT_NULL;

  const _variant_t good = Rows({{L"DOC.TITLE", L"T"}});
  const _variant_t goodDv = VariantRows({{L"ITEM.DESCRIPTION", L"D", L"", L"Default"}});
  struct Case {
    const char* what;
    _variant_t values, variantValues;
  };
  // Three columns fails the four-column check even with no rows, since the width is checked before
  // any row. A text given as the variant table is refused together with the first table, before
  // either one stores anything.
  const Case cases[] = {
      {"three columns", MakeTable({{L"s", L"DOC.TITLE", L"T"}}), goodDv},
      {"five columns", MakeTable({{L"s", L"DOC.TITLE", L"T", L"", L"x"}}), goodDv},
      {"three columns, no rows", MakeTable({}, 3), goodDv},
      {"a number", _variant_t(4L), goodDv},
      {"a text", good, _variant_t(L"DOC.TITLE")},  // no table at all: refused before the first table
      {"a list", oneDimensional, goodDv},
      {"a null", good, nullValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Map(c.values, c.variantValues), E_INVALIDARG);
    EXPECT_EQ(Snapshot(), std::vector<std::wstring>{});
  }
}

TEST_F(MapToPdmTest, ADesignVariantTableOfTheWrongWidthFailsAfterTheFirstTableWasStored) {
  const struct {
    const char* what;
    _variant_t variantValues;
  } cases[] = {
      {"four columns", MakeTable({{L"s", L"ITEM.DESCRIPTION", L"D", L""}})},
      {"six columns", MakeTable({{L"s", L"ITEM.DESCRIPTION", L"D", L"", L"Default", L"x"}})},
      {"four columns, no rows", MakeTable({}, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    file_->DocObject().Clear();
    MainItem().Clear();
    MainItem().Set(L"_ACTION", L"Create", true);
    SetErrorInfo(0, nullptr);
    // The five-column check comes after MapValueRows. So the first table's two rows stay stored
    // even though the call fails.
    EXPECT_EQ(Map(Rows({{L"DOC.TITLE", L"T"}, {L"ITEM.DESCRIPTION", L"M"}}), c.variantValues), E_INVALIDARG);
    EXPECT_EQ(Snapshot(), (std::vector<std::wstring>{L"DOC:DOC.TITLE=T", L"ITEM(Default):ITEM.DESCRIPTION=M"}));
    ComPtr<IErrorInfo> info;
    // E_INVALIDARG is returned directly rather than raised as a generator error, so no error
    // information is set.
    EXPECT_NE(GetErrorInfo(0, info.put()), S_OK) << "E_INVALIDARG carries no error information";
  }
}

TEST_F(MapToPdmTest, AValueThatDoesNotConvertFailsTheCallAndKeepsTheRowsBeforeIt) {
  file_->DocObject().Set(L"DOC.TITLE", L"KEPT", false);
  // A table of VARIANTs: the text is typed as a date; the row after it is not reached.
  HRESULT hr = Map(Rows({{L"DOC.TITLE", L"A"}, {L"DOC.CREATED", L"not a date"}, {L"DOC.NOTE", L"late"}}, VT_VARIANT));
  EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Snapshot(), std::vector<std::wstring>{L"DOC:DOC.TITLE=KEPT,A"});
  // A table of texts: the text must read as the attribute's type.
  hr = Map(Rows({{L"DOC.TITLE", L"B"}, {L"DOC.PAGES", L"many"}, {L"DOC.NOTE", L"late"}}));
  EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Snapshot(), std::vector<std::wstring>{L"DOC:DOC.TITLE=KEPT,A,B"});
  // A design-variant value that does not convert: the first table's rows and the variant rows
  // before it stay.
  file_->FindOrCreateItem(L"V1").Set(L"_ACTION", L"Update", true);
  // The first table's "C" is stored, then V1's "d". The "x" given as a long for ITEM.COUNT stops
  // the call before the last row.
  hr = Map(Rows({{L"DOC.TITLE", L"C"}}), VariantRows({{L"ITEM.DESCRIPTION", L"d", L"", L"V1"},
                                                       {L"ITEM.COUNT", L"x", L"", L"Default"},
                                                       {L"ITEM.DESCRIPTION", L"late", L"", L"V1"}}));
  EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Snapshot(), (std::vector<std::wstring>{L"DOC:DOC.TITLE=KEPT,A,B,C", L"ITEM(V1):ITEM.DESCRIPTION=d"}));
}

TEST_F(MapToPdmTest, ASkippedDesignVariantRowIsNotTyped) {
  // Only item fields are read from the design-variant table: a document date that would not convert
  // is never looked at.
  EXPECT_EQ(Map(_variant_t(), VariantRows({{L"DOC.CREATED", L"not a date", L"", L"Default"},
                                           {L"ITEM.DESCRIPTION", L"D", L"", L"Default"}})),
            S_OK);
  EXPECT_EQ(Snapshot(), std::vector<std::wstring>{L"ITEM(Default):ITEM.DESCRIPTION=D"});
}

// ---- Values in the server's form whatever the user's locale --------------------------------------

TEST_F(MapToPdmTest, DatesAndRealsComeOutInTheServersFormUnderAGermanUserLocale) {
  // The locale comes from the environment and is read again here. TearDown reads it again after
  // putting the variable back.
  SetVariable(L"PLATFORM_USER_LOCALE", std::wstring(L"de-DE"));
  ResetUserLocaleFromEnvironment();
  ASSERT_EQ(UserLocale().name, L"de-DE");

  SYSTEMTIME st{};
  st.wYear = 2026;
  st.wMonth = 12;
  st.wDay = 31;
  DATE newYearsEve = 0;
  // The DATE is built from the SYSTEMTIME fields above and goes into a typed cell.
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &newYearsEve));

  // Typed cells and texts the user wrote in a table of VARIANTs.
  _variant_t typed = Rows({{L"DOC.CREATED", L""}, {L"DOC.WEIGHT", L""}, {L"DOC.PAGES", L""},
                           {L"ITEM.RELEASED_ON", L"31.12.2026"}, {L"ITEM.LENGTH", L"1.234,5"},
                           {L"DOC.TITLE", L"Entwurf", L" (de)"}},
                          VT_VARIANT);
  // Column 2 of the first three rows is overwritten with a DATE, a double and a long. Their values
  // come out in the server's form: month/day/year, a decimal point with six places, and plain
  // digits.
  CDpOleVariant2Dim view(&typed);
  view.SetString(0, 2, _variant_t(newYearsEve, VT_DATE));
  view.SetString(1, 2, _variant_t(12.5));
  view.SetString(2, 2, _variant_t(42L));
  ASSERT_EQ(Map(typed), S_OK);
  EXPECT_EQ(file_->GetDocValue(L"DOC.CREATED", false), L"12/31/2026");
  EXPECT_EQ(file_->GetDocValue(L"DOC.WEIGHT", false), L"12.500000");
  EXPECT_EQ(file_->GetDocValue(L"DOC.PAGES", false), L"42");
  EXPECT_EQ(MainItem().Get(L"ITEM.RELEASED_ON", false), L"12/31/2026");
  // "1.234,5", written in the German way, reads as 1234.5 and is passed on as "1234.500000".
  EXPECT_EQ(MainItem().Get(L"ITEM.LENGTH", false), L"1234.500000");
  // DOC.TITLE is text, so its suffix " (de)" is added to "Entwurf".
  EXPECT_EQ(file_->GetDocValue(L"DOC.TITLE", false), L"Entwurf (de)");

  // A table of texts passes the caller's text on unchanged once it reads as its type.
  file_->DocObject().Clear();
  // In a table of texts, values that read as their type under the German locale are passed on as
  // written, unconverted.
  ASSERT_EQ(Map(Rows({{L"DOC.CREATED", L"31.12.2026"}, {L"DOC.WEIGHT", L"12,5"}})), S_OK);
  EXPECT_EQ(file_->GetDocValue(L"DOC.CREATED", false), L"31.12.2026");
  EXPECT_EQ(file_->GetDocValue(L"DOC.WEIGHT", false), L"12,5");
}

// ---- Called by name --------------------------------------------------------------------------------

TEST_F(MapToPdmTest, CalledByNameWithTablesByValueAndByReference) {
  ComPtr<IDispatch> disp = gen_.As<IDispatch>();
  ASSERT_TRUE(disp);
  _variant_t values = Rows({{L"DOC.TITLE", L"T"}});
  _variant_t dv = VariantRows({{L"ITEM.DESCRIPTION", L"D", L"", L"Default"}});
  EXPECT_EQ(DispatchInvoke(disp.get(), L"MapToPDM", DISPATCH_METHOD,
                           {_variant_t(L"C:\\models\\pump.asm"), values, dv}, nullptr),
            S_OK);
  VARIANT args[3];
  _variant_t name(L"pump.asm");
  args[0] = name;
  // The second call gives the tables by reference, which TableArgument reads through. Its name
  // "pump.asm" has no folder but yields the same key, so both calls append, giving "T,T" and
  // "D,D".
  args[1] = ByRef(&values);
  args[2] = ByRef(&dv);
  EXPECT_EQ(DispatchInvoke(disp.get(), L"MapToPDM", DISPATCH_METHOD, std::span<const VARIANT>(args, 3), nullptr), S_OK);
  EXPECT_EQ(Snapshot(), (std::vector<std::wstring>{L"DOC:DOC.TITLE=T,T", L"ITEM(Default):ITEM.DESCRIPTION=D,D"}));

  DispatchFailure failure;
  EXPECT_EQ(DispatchInvoke(disp.get(), L"MapToPDM", DISPATCH_METHOD, {_variant_t(L"gone.prt"), values, dv}, nullptr,
                           &failure),
            kNoParentFile);
  // Through IDispatch the same description reaches the caller, again with the upper-cased key.
  EXPECT_EQ(failure.description, L"File GONE.PRT doesn't exists in the dependency list.");
}

// ---- Trace -----------------------------------------------------------------------------------------

TEST_F(MapToPdmTest, TheCallIsTracedWithItsFieldsAndValues) {
  TempFolder tmp("lw-map-trace");
  std::filesystem::create_directory(tmp.path() + "/Wrenlox");
  ComPtr<CDependencyGen1> traced;
  {
    // TMP is set only while the generator is created. The trace opened then stays open after the
    // variable is put back.
    ScopedVariable tmpVariable(L"TMP", tmp.wpath());
    traced = CreateInstance<CDependencyGen1>();
  }
  ASSERT_TRUE(traced->Trace().IsOpen());
  gen_ = traced;
  // A bare "pump.asm" gives the same key as the default full name that Map passes.
  file_ = &AddNode(L"pump.asm", L"Update", L"Default", {{L"Default", L"Create"}});

  // Three calls: one succeeds, one has a three-column table, and one has a four-column variant
  // table that fails after its first table was traced.
  ASSERT_EQ(Map(Rows({{L"DOC.PAGES", L"7", L"mm"}})), S_OK);
  EXPECT_EQ(Map(MakeTable({{L"s", L"DOC.TITLE", L"T"}})), E_INVALIDARG);
  EXPECT_EQ(Map(Rows({{L"DOC.TITLE", L"12", L"mm"}}), MakeTable({{L"s", L"ITEM.X", L"v", L""}})), E_INVALIDARG);
  std::ifstream in(traced->Trace().Path());
  std::stringstream text;
  text << in.rdbuf();
  const std::string trace = text.str();
  EXPECT_EQ(trace.find("#### IDependencyGen1::MapToPDM\nC:\\models\\pump.asm\n"), 0u) << trace;
  // The empty design-variant argument is traced as "NULL" just before the rows' field and value
  // lines. The value is 7 without "mm" because DOC.PAGES is a long.
  EXPECT_NE(trace.find("\nNULL\n#### PDM Field = DOC.PAGES\n####     value = 7\nEND CDependencyGen1::MapToPDM\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("####  Error E_INVALIDARG : max_column != 4\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("\n\n#### before CDpOleVariant2Dim varMapping(&varToPdmMappingValuesDV);\n"
                       "####  Error E_INVALIDARG : max_column != 5\n"),
            std::string::npos)
      << trace;
  // DOC.TITLE is text, so the traced value carries its suffix, written before the variant table's
  // width check fails.
  EXPECT_NE(trace.find("#### PDM Field = DOC.TITLE\n####     value = 12mm\n"), std::string::npos)
      << "the traced value carries its suffix\n" << trace;
}

}  // namespace map_to_pdm_test
}  // namespace
