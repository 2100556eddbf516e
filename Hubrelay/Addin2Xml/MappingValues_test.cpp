// The mapping rules and values against the stateful PDM test server over real HTTP: the values of a
// file's document, item, file and project under the add-in's field names, typed by their rules
// whatever the user's locale; the design-variant table; the size of a local file the server has not
// seen (also beyond 2 GiB); a failed reply; and the rules handed out.
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "Hubrelay/Utils/HubUtils.h"
#include "Hubrelay/testsupport/MappingTestSupport.h"
#include "Hubrelay/testsupport/ObjectTestSupport.h"
#include "Platform/OleAuto/Locale.h"
#include "Shared/LocaleUtility.h"

namespace {
namespace mapping_values_test {

using namespace object_test;
using mapping_test::ValueMap;
using mapping_test::ValueRows;

class MappingValuesTest : public ObjectTest {
 protected:
  void SetUp() override {
    ObjectTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(mapping_test::LoadTestRules());
  }
  void TearDown() override {
    ResetUserLocaleFromEnvironment();
    ObjectTest::TearDown();
  }

  // A part whose document, item and project carry values; the header of its file.
  std::wstring PutPart(CAddin2Xml* addin) {
    PutDocument("bracket.prt", "D-M", "A", "UNDEFINED", "jsmith",
                {{"DESCRIPTION", "Bracket, steel"}, {"AUTHOR", "jsmith"}, {"SHEETS", "3"},
                 {"CREATE_DATE", "05/31/2004"}, {"TITLE", "Bracket title"}, {"PROJECT_ID", "P-1"}});
    PutItem("I-M", "D-M", "A", "UNDEFINED");
    Change("Item", "I-M", "A", [](pdmserver::Object& o) { o.attributes["WEIGHT"] = "1.5"; });
    PutObject({"Project", "P-1", "A", "Project One", "", "", "", "", {{"PROJECT_NAME", "Project One"}}});
    return CurrentHeader(addin, L"bracket.prt");
  }

  struct Values {
    HRESULT hr = E_UNEXPECTED;
    VARIANT_BOOL ok = 12;
    _variant_t main, dv;
  };
  Values Get(CAddin2Xml* addin, const std::wstring& file, const std::wstring& header, const wchar_t* templateName,
             const _variant_t& variants = _variant_t(), const _variant_t& additional = _variant_t(),
             LONG direction = MAP_TO_CAD) {
    Values v;
    v.hr = addin->GetMappingValues(_bstr_t(file.c_str()), _bstr_t(header.c_str()), variants, _bstr_t(L"SolidCad"),
                                   _bstr_t(templateName), direction, additional, &v.main.GetVARIANT(),
                                   &v.dv.GetVARIANT(), &v.ok);
    return v;
  }
  // A local file of the given size (sparse).
  std::wstring LocalFile(const std::string& name, std::uintmax_t size) {
    const std::filesystem::path path = local_ / name;
    { std::ofstream(path) << ""; }
    std::filesystem::resize_file(path, size);
    return Utf8ToWide(path.string());
  }
};

TEST_F(MappingValuesTest, TheFieldsOfEachObjectComeTypedUnderTheAddinsNames) {
  auto jsmith = Login(L"jsmith");
  const std::wstring header = PutPart(jsmith.get());
  ASSERT_TRUE(Contains(header, L"I-M")) << WideToUtf8(header);
  const std::wstring local = LocalFile("bracket.prt", 1234);
  server_.ClearRequests();

  Values v = Get(jsmith.get(), local, header, L"part");  // the key is upper-cased: SOLIDCAD_PART
  EXPECT_EQ(v.hr, S_OK);
  EXPECT_EQ(v.ok, VARIANT_TRUE) << WideToUtf8(LastText(jsmith.get()));
  const std::wstring today = CLocaleUtility().FormatUserDate(hubrelay::GetDateText().c_str());
  EXPECT_EQ(ValueMap(v.main), (std::map<std::wstring, std::wstring>{
                                  {L"Approved", L""},  // a field the document lacks reads as the empty text
                                  {L"Created", CLocaleUtility().FormatUserDate(L"05/31/2004")},
                                  {L"Description", L"Bracket, steel"},
                                  {L"FileName", L"bracket.prt"},
                                  {L"ItemName", L"Item I-M"},
                                  {L"Joined", L"jsmith,bracket.prt"},  // two PDM fields feed one CAD field
                                  {L"Modified", hubrelay::GetDateText()},  // not on the server yet: today
                                  {L"Project", L"Project One"},
                                  {L"Sheets", L"I4:3"},
                                  {L"Size", L"I4:1234"},  // not on the server yet: the local file's size
                                  {L"Status", L"UNDEFINED"},
                                  {L"Summary", L"Bracket, steel"},  // one PDM field feeds two CAD fields
                                  {L"Title", L"bracket.prt"},
                                  {L"Weight", L"R8:1.5"}}))
      << "a group without a template (NOPE) gives nothing, a toPDM rule is not asked";
  EXPECT_FALSE(today.empty());
  EXPECT_EQ(v.dv.vt, VT_EMPTY) << "no design variant to repeat the configuration-specific title for";
  // One request per group, the groups in order of their keys.
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"MAP_ATTRIBUTES_DOC", "MAP_ATTRIBUTES_FILE",
                                                       "MAP_ATTRIBUTES_ITEM", "MAP_ATTRIBUTES_PROJECT"}));
  const std::string doc = BodiesOf("MAP_ATTRIBUTES_DOC").at(0);
  EXPECT_TRUE(Contains(doc, "<DOC.DESCRIPTION/>") && Contains(doc, "value=\"D-M\"")) << doc;
  EXPECT_EQ(doc.find("<DOC.DESCRIPTION/>"), doc.rfind("<DOC.DESCRIPTION/>")) << "a field is asked for once";
  EXPECT_TRUE(Contains(BodiesOf("MAP_ATTRIBUTES_FILE").at(0), "value=\"S-D-M\""));

  // Under a German user: numbers still read by the English rules, dates in the German format.
  SetUserLocale(LCID_DE_DE);
  Values german = Get(jsmith.get(), local, header, L"PART");
  const auto values = ValueMap(german.main);
  EXPECT_EQ(values.at(L"Weight"), L"R8:1.5");
  EXPECT_EQ(values.at(L"Created"), L"31.05.2004");

  // Several rows for a field are joined in row order: the history of the document.
  for (const char* note : {"first", "second", "third"})
    PutObject({"EO_HISTORY", std::string("EO-") + note, "A", "", "", "", "", "",
               {{"of", "D-M"}, {"ofRevision", "A"}, {"EO.EO_ID", "EO-1"}, {"CHANGE_NOTE", note}}});
  PutObject({"EO_HISTORY", "EO-other", "A", "", "", "", "", "", {{"of", "D-M"}, {"ofRevision", "A"}, {"CHANGE_NOTE", "x"}}});
  server_.ClearRequests();
  Values history = Get(jsmith.get(), local, header, L"Hist");
  EXPECT_EQ(ValueMap(history.main).at(L"Change"), L"first,second,third");
  const std::string eo = BodiesOf("MAP_ATTRIBUTES_DOC.EO_HISTORY").at(0);
  EXPECT_TRUE(Contains(eo, "value=\"EO\"") && Contains(eo, "value=\"EO_ID\"")) << eo;
  EXPECT_EQ(ValueMap(history.main).at(L"CheckedBy"), L"") << "no history and no check-in: the empty text";
}

// A document without an item: the item group has no key to ask for, so it sends nothing and its
// CAD fields are absent from the output, not empty.
TEST_F(MappingValuesTest, AnItemGroupWithoutAnItemGivesNothing) {
  auto jsmith = Login(L"jsmith");
  PutDocument("plate.prt", "D-N", "A", "UNDEFINED", "jsmith", {{"DESCRIPTION", "Plate"}});
  const std::wstring header = CurrentHeader(jsmith.get(), L"plate.prt");
  ASSERT_EQ(checkout_test::ReadHeader(header).docKey, L"D-N");
  server_.ClearRequests();
  Values v = Get(jsmith.get(), L"", header, L"PART");
  ASSERT_EQ(v.ok, VARIANT_TRUE) << WideToUtf8(LastText(jsmith.get()));
  const auto values = ValueMap(v.main);
  EXPECT_EQ(values.count(L"ItemName"), 0u);
  EXPECT_EQ(values.count(L"Weight"), 0u);
  EXPECT_EQ(values.at(L"Description"), L"Plate");
  EXPECT_TRUE(BodiesOf("MAP_ATTRIBUTES_ITEM").empty()) << ::testing::PrintToString(MethodsPosted());
}

TEST_F(MappingValuesTest, ACadFieldFedByTwoPdmFieldsJoinsTheirValuesRowByRow) {
  auto jsmith = Login(L"jsmith");
  const std::wstring header = PutPart(jsmith.get());
  for (const char* note : {"first", "second"})
    PutObject({"EO_HISTORY", std::string("EO-") + note, "A", "", "", "", "", "",
               {{"of", "D-M"}, {"ofRevision", "A"}, {"EO.EO_ID", "EO-1"}, {"CHANGE_NOTE", note},
                {"REASON", std::string("why ") + note}}});
  // The caller's rules: two fields of the document's history feed one CAD field.
  std::vector<std::wstring> cells;
  for (const wchar_t* field : {L"DOC.EO_HISTORY.CHANGE_NOTE", L"DOC.EO_HISTORY.REASON"}) {
    std::vector<std::wstring> rule(13);
    rule[1] = L"Notes";
    rule[4] = L"EO_HISTORY[EO.EO_ID]";
    rule[5] = field;
    rule[8] = L"toCAD";
    cells.insert(cells.end(), rule.begin(), rule.end());
  }
  _variant_t additional;
  CDpOleVariant2Dim(&additional.GetVARIANT(), cells.data(), 2, 13, VT_BSTR);
  server_.ClearRequests();
  Values v = Get(jsmith.get(), L"", header, L"NO_SUCH_TEMPLATE", _variant_t(), additional);
  ASSERT_EQ(v.ok, VARIANT_TRUE) << WideToUtf8(LastText(jsmith.get()));
  EXPECT_EQ(BodiesOf("MAP_ATTRIBUTES_DOC.EO_HISTORY").size(), 1u) << "one request for the group";
  // Each row in turn, its fields in ascending order.
  EXPECT_EQ(ValueMap(v.main), (std::map<std::wstring, std::wstring>{{L"Notes", L"first,why first,second,why second"}}));
}

TEST_F(MappingValuesTest, AFileOver2GiBKeepsItsWholeSize) {
  auto jsmith = Login(L"jsmith");
  const std::wstring header = PutPart(jsmith.get());
  const std::uintmax_t size = 3ull * 1024 * 1024 * 1024 + 5;
  Values v = Get(jsmith.get(), LocalFile("big.prt", size), header, L"PART");
  ASSERT_EQ(v.ok, VARIANT_TRUE);
  EXPECT_EQ(ValueMap(v.main).at(L"Size"), L"I8:" + std::to_wstring(size));
  // A file that does not exist leaves the size empty.
  Values missing = Get(jsmith.get(), Utf8ToWide((local_ / "none.prt").string()), header, L"PART");
  EXPECT_EQ(ValueMap(missing.main).at(L"Size"), L"I4:0");
}

TEST_F(MappingValuesTest, EachDesignVariantGetsTheValuesOfItsOwnItem) {
  auto jsmith = Login(L"jsmith");
  const std::wstring header = PutPart(jsmith.get());
  PutItem("I-V2", "D-M", "A", "UNDEFINED");
  Change("Item", "I-M", "A", [](pdmserver::Object& o) { o.attributes["DESCRIPTION"] = "first item"; });
  Change("Item", "I-V2", "A", [](pdmserver::Object& o) { o.attributes["DESCRIPTION"] = "second item"; });
  server_.ClearRequests();
  Values v = Get(jsmith.get(), L"", header, L"ASSY",
                 mapping_test::VariantTable({{L"Default", L"I-M", L"A"}, {L"Long", L"I-V2", L"A"}}));
  ASSERT_EQ(v.ok, VARIANT_TRUE) << WideToUtf8(LastText(jsmith.get()));
  // The plain field of the configuration-specific item group: the first variant's item only.
  EXPECT_EQ(ValueMap(v.main), (std::map<std::wstring, std::wstring>{{L"ItemDesc", L"first item"},
                                                                     {L"Title", L"bracket.prt"}}));
  // Per variant, ascending by name: its own values, then the document's configuration-specific one.
  EXPECT_EQ(ValueRows(v.dv), (std::vector<std::vector<std::wstring>>{
                                 {L"CONFIGURATIONSPECIFIC.PartNo", L"Item I-M", L"Default"},
                                 {L"CONFIGURATIONSPECIFIC.DocTitle", L"Bracket title", L"Default"},
                                 {L"CONFIGURATIONSPECIFIC.PartNo", L"Item I-V2", L"Long"},
                                 {L"CONFIGURATIONSPECIFIC.DocTitle", L"Bracket title", L"Long"}}));
  EXPECT_EQ(BodiesOf("MAP_ATTRIBUTES_ITEM").size(), 2u) << "one request per variant row";

  // Without a configuration-specific item group the document's value is repeated per variant name.
  Values part = Get(jsmith.get(), L"", header, L"PART",
                    mapping_test::VariantTable({{L"B", L"I-M", L"A"}, {L"A", L"I-M", L"A"}}));
  EXPECT_EQ(ValueRows(part.dv), (std::vector<std::vector<std::wstring>>{
                                    {L"CONFIGURATIONSPECIFIC.DocTitle", L"Bracket title", L"A"},
                                    {L"CONFIGURATIONSPECIFIC.DocTitle", L"Bracket title", L"B"}}));
  EXPECT_EQ(ValueMap(part.main).at(L"ItemName"), L"Item I-M") << "the item of the first variant row";

  // A variant whose item the server refuses gets nothing from that group; the call succeeds.
  server_.ClearRequests();
  Values unknown = Get(jsmith.get(), L"", header, L"ASSY",
                       mapping_test::VariantTable({{L"Default", L"I-M", L"A"}, {L"Gone", L"", L""}}));
  EXPECT_EQ(unknown.ok, VARIANT_TRUE);
  EXPECT_EQ(BodiesOf("MAP_ATTRIBUTES_ITEM").size(), 1u) << "a row without an item asks nothing";
  EXPECT_EQ(ValueRows(unknown.dv).size(), 3u);
}

// A configuration-specific item group asks per design-variant row: without rows (an empty
// argument) it asks nothing, not even for the header's item, and the call succeeds.
TEST_F(MappingValuesTest, AConfigurationSpecificItemGroupWithoutDesignVariantsAsksNothing) {
  auto jsmith = Login(L"jsmith");
  const std::wstring header = PutPart(jsmith.get());
  server_.ClearRequests();
  Values v = Get(jsmith.get(), L"", header, L"ASSY");
  ASSERT_EQ(v.ok, VARIANT_TRUE) << WideToUtf8(LastText(jsmith.get()));
  EXPECT_EQ(v.hr, S_OK);
  EXPECT_EQ(MethodsPosted(), std::vector<std::string>{"MAP_ATTRIBUTES_DOC"});
  EXPECT_EQ(ValueMap(v.main), (std::map<std::wstring, std::wstring>{{L"Title", L"bracket.prt"}}));
  EXPECT_EQ(v.dv.vt, VT_EMPTY) << "no variant to give the configuration-specific values to";
}

TEST_F(MappingValuesTest, AConfigurationSpecificItemGroupWithoutATemplateStillVisitsEachVariant) {
  auto jsmith = Login(L"jsmith");
  const std::wstring header = PutPart(jsmith.get());
  // The caller's rules: two configuration-specific document fields, and a configuration-specific
  // item group whose object has no request template.
  std::vector<std::wstring> cells;
  for (const auto& [cad, object, field] :
       {std::tuple{L"CONFIGURATIONSPECIFIC.A", L"DOC", L"DOC.TITLE"},
        std::tuple{L"CONFIGURATIONSPECIFIC.B", L"DOC", L"DOC.DOC_NAME"},
        std::tuple{L"CONFIGURATIONSPECIFIC.C", L"ITEMX", L"ITEMX.FIELD"}}) {
    std::vector<std::wstring> rule(13);
    rule[1] = cad;
    rule[4] = object;
    rule[5] = field;
    rule[8] = L"toCAD";
    cells.insert(cells.end(), rule.begin(), rule.end());
  }
  _variant_t additional;
  CDpOleVariant2Dim(&additional.GetVARIANT(), cells.data(), 3, 13, VT_BSTR);
  server_.ClearRequests();
  Values v = Get(jsmith.get(), L"", header, L"NO_SUCH_TEMPLATE",
                 mapping_test::VariantTable({{L"V2", L"I-M", L"A"}, {L"V1", L"I-M", L"A"}}), additional);
  ASSERT_EQ(v.ok, VARIANT_TRUE) << WideToUtf8(LastText(jsmith.get()));
  EXPECT_EQ(MethodsPosted(), std::vector<std::string>{"MAP_ATTRIBUTES_DOC"}) << "the item group asks nothing";
  // The item group visited each variant: per variant (ascending), the document's values.
  EXPECT_EQ(ValueRows(v.dv), (std::vector<std::vector<std::wstring>>{
                                 {L"CONFIGURATIONSPECIFIC.A", L"Bracket title", L"V1"},
                                 {L"CONFIGURATIONSPECIFIC.B", L"bracket.prt", L"V1"},
                                 {L"CONFIGURATIONSPECIFIC.A", L"Bracket title", L"V2"},
                                 {L"CONFIGURATIONSPECIFIC.B", L"bracket.prt", L"V2"}}));
  EXPECT_EQ(v.main.vt, VT_EMPTY);
}

TEST_F(MappingValuesTest, AFailedReplyIsReportedAndTheCallAnswersFalse) {
  auto jsmith = Login(L"jsmith");
  const std::wstring header = PutPart(jsmith.get());
  server_.Fail("MAP_ATTRIBUTES_ITEM", "E-TEST-DOWN", "The item table is offline");
  Values v = Get(jsmith.get(), L"", header, L"PART");
  EXPECT_EQ(v.hr, S_OK);
  EXPECT_EQ(v.ok, VARIANT_FALSE);
  EXPECT_EQ(v.main.vt, VT_EMPTY);
  EXPECT_EQ(Codes(jsmith.get()), std::vector<long>{40048});
  EXPECT_TRUE(Contains(LastText(jsmith.get()), L"The item table is offline"));

  // No rules for the key: both outputs empty, success.
  Values none = Get(jsmith.get(), L"", header, L"NO_SUCH_TEMPLATE");
  EXPECT_EQ(none.ok, VARIANT_TRUE);
  EXPECT_EQ(none.main.vt, VT_EMPTY);
  EXPECT_EQ(none.dv.vt, VT_EMPTY);

  // A rule the caller adds that names no field of the server is refused before anything is sent.
  std::vector<std::wstring> cells(13);
  cells[1] = L"Evil";
  cells[4] = L"DOC";
  cells[5] = L"DOC.X/><DOC.Y";
  cells[8] = L"toCAD";
  _variant_t additional;
  CDpOleVariant2Dim(&additional.GetVARIANT(), cells.data(), 1, 13, VT_BSTR);
  server_.ClearRequests();
  Values evil = Get(jsmith.get(), L"", header, L"NO_SUCH_TEMPLATE", _variant_t(), additional);
  EXPECT_EQ(evil.ok, VARIANT_FALSE);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(MappingValuesTest, TheRulesOfAKeyAreHandedOutAsTwoTables) {
  auto jsmith = Login(L"jsmith");
  _variant_t plain, specific;
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(jsmith->GetMappingRules(_bstr_t(L"solidcad"), _bstr_t(L"assy"), MAP_TO_CAD, &plain.GetVARIANT(),
                                    &specific.GetVARIANT(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  const auto plainRows = TableRows(plain), specificRows = TableRows(specific);
  ASSERT_EQ(plainRows.size(), 2u);
  ASSERT_EQ(specificRows.size(), 2u);
  EXPECT_EQ(plainRows[0].size(), 13u);
  for (const auto& row : specificRows) EXPECT_TRUE(row[1].starts_with(L"CONFIGURATIONSPECIFIC.")) << WideToUtf8(row[1]);

  ok = VARIANT_FALSE;
  EXPECT_EQ(jsmith->GetMappingRules(_bstr_t(L"Other"), _bstr_t(L"None"), MAP_ANY_OPTION, &plain.GetVARIANT(),
                                    &specific.GetVARIANT(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_TRUE(TableRows(plain).empty());
}

}  // namespace mapping_values_test
}  // namespace
