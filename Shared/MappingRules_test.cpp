/*
 * Tests CMappingRules, which loads a rules XML file into per-template rule tables, filters rules
 * by direction, converts between rule lists and two-dimensional VARIANT tables, merges values into
 * value maps, splits bracketed field ids and searches fixed locations for the rules file. Fixture
 * tests each build their own CMappingRules from the test-data file and read results back through
 * Column. The search tests redirect the client-home variable, the application-data folder and
 * drive C to temporary folders. They also script the error box that the constructor shows when no
 * file is found, and check afterwards that every scripted step was used.
 */
#include "Shared/MappingRules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/testsupport/TestFolder.h"
#include "Shared/Folders.h"

namespace {
namespace mapping_rules_test {

// Uses SUITE_TEST_DATA when it is set and the relative folder "testdata" otherwise, always joined
// with a forward slash: with the variable unset, "MappingRules.xml" gives
// "testdata/MappingRules.xml".
std::wstring TestData(const std::wstring& name) {
  const char* folder = std::getenv("SUITE_TEST_DATA");
  return Utf8ToWide(folder ? folder : "testdata") + L"/" + name;
}

// The PDM_FLD_ID (column 5) and CAD_FLD_ID (column 1) of each row of a rule table.
std::vector<std::wstring> Column(VARIANT& table, long column) {
  // Reads any one column, not just the two named above; GetNumElements(true) is the row count, and
  // the false given to _bstr_t makes it attach to the returned BSTR instead of copying it, so each
  // cell is freed once.
  CDpOleVariant2Dim view(&table);
  std::vector<std::wstring> values;
  for (long r = 0; r < view.GetNumElements(true); ++r) {
    _bstr_t cell(view.GetString(r, column, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
    values.push_back(cell.str());
  }
  return values;
}

class MappingRulesTest : public ::testing::Test {
 protected:
  // Built anew for every test, so no test sees rules or state left by another.
  CMappingRules rules_{TestData(L"MappingRules.xml")};
};

TEST_F(MappingRulesTest, EachDirectionAcceptsItsOwnTexts) {
  // One row per direction value, saying whether it accepts "toPDM", "toCAD", "Both" and the empty
  // text.
  struct Case {
    int direction;
    bool toPDM, toCAD, both, empty;
  };
  // Only MAP_ANY_OPTION accepts the empty text; 6 and -1 lie outside the known values and accept
  // nothing at all.
  const Case cases[] = {
      {MAP_TO_PDM, true, false, true, false},          {MAP_TO_PDM_ONLY, true, false, false, false},
      {MAP_TO_CAD, false, true, true, false},          {MAP_TO_CAD_ONLY, false, true, false, false},
      {MAP_TO_BOTH_DIRECTION, false, false, true, false}, {MAP_ANY_OPTION, true, true, true, true},
      {6, false, false, false, false},                 {-1, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    EXPECT_EQ(CMappingRules::MatchesDirection(c.direction, L"toPDM"), c.toPDM);
    EXPECT_EQ(CMappingRules::MatchesDirection(c.direction, L"toCAD"), c.toCAD);
    EXPECT_EQ(CMappingRules::MatchesDirection(c.direction, L"Both"), c.both);
    EXPECT_EQ(CMappingRules::MatchesDirection(c.direction, L""), c.empty);
    // Lower-case "both" passes only for MAP_ANY_OPTION, which accepts every text.
    EXPECT_EQ(CMappingRules::MatchesDirection(c.direction, L"both"), c.direction == MAP_ANY_OPTION)
        << "texts are compared case-sensitively";

    // The DOC rule written "Both" is in the plain table exactly for the directions that accept "Both".
    _variant_t plain, specific;
    // Starting ok at 0 proves that GetMappingRules sets it to VARIANT_TRUE itself.
    VARIANT_BOOL ok = 0;
    rules_.GetMappingRules(L"DEFAULT", c.direction, &plain, &specific, &ok);
    EXPECT_EQ(ok, VARIANT_TRUE);
    std::vector<std::wstring> fields = Column(plain, 5);
    EXPECT_EQ(std::find(fields.begin(), fields.end(), L"DOC.DOC_NAME") != fields.end(), c.both);
    // The configuration-specific table follows the same rule: it has its one row only when the
    // direction accepts "Both".
    EXPECT_EQ(Column(specific, 5).size(), c.both ? 1u : 0u);
  }
}

TEST_F(MappingRulesTest, RulesComeOutByKeyThenInFileOrderWithConfigurationSpecificRulesApart) {
  _variant_t plain, specific;
  VARIANT_BOOL ok = 0;
  // MAP_ANY_OPTION lets every DEFAULT rule through: four plain rows and one configuration-specific
  // row.
  rules_.GetMappingRules(L"DEFAULT", MAP_ANY_OPTION, &plain, &specific, &ok);
  const std::vector<std::wstring> plainFields = {L"DOC.DOC_NAME", L"DOC.AUTHOR", L"ITEM.ITEM_NAME", L"ITEM.REVISION"};
  EXPECT_EQ(Column(plain, 5), plainFields) << "DOC before ITEM, each group in file order";
  EXPECT_EQ(Column(specific, 1), std::vector<std::wstring>{L"CONFIGURATIONSPECIFIC.Desc"});

  // Every column in its place; a column the rule lacks is an empty cell.
  CDpOleVariant2Dim view(&plain);
  // GetNumElements(false) is the column count: thirteen, one per entry of Columns().
  EXPECT_EQ(view.GetNumElements(false), 13);
  const std::vector<std::wstring> full = {L"Document", L"Title", L"string", L"80", L"ITEM", L"ITEM.ITEM_NAME",
                                          L"string", L"40", L"toPDM", L"Document", L"Title", L"Item", L"Name"};
  // Row 2 is ITEM.ITEM_NAME, the first ITEM rule after the two DOC rules; the column name labels
  // each failing cell.
  for (long c = 0; c < 13; ++c) {
    _bstr_t cell(view.GetString(2, c, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
    EXPECT_EQ(cell.str(), full[c]) << CMappingRules::Columns()[c];
  }
  // Row 0 (DOC.DOC_NAME) has no value for the last column, index 12, so that cell reads as an
  // empty text.
  _bstr_t missing(view.GetString(0, 12, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
  EXPECT_EQ(missing.str(), L"");

  // Directional: only the rule written "toCAD" and the "Both" rules.
  rules_.GetMappingRules(L"DEFAULT", MAP_TO_CAD, &plain, &specific, &ok);
  // Under MAP_TO_CAD, DOC.AUTHOR and ITEM.ITEM_NAME (written "toPDM", as row 2 above shows) drop
  // out, and the relative order of the rest is kept.
  EXPECT_EQ(Column(plain, 5), (std::vector<std::wstring>{L"DOC.DOC_NAME", L"ITEM.REVISION"}));
}

TEST_F(MappingRulesTest, TemplatesAreFoundByTheirPlainNameOnly) {
  // "DEFAULT.xml" in the file joined "DEFAULT"; rules without a template are ignored.
  ASSERT_EQ(rules_.Templates().count(L"DEFAULT"), 1u);
  // The template written "DEFAULT.xml" is stored only under "DEFAULT", and rules with an empty
  // template make no entry.
  EXPECT_EQ(rules_.Templates().count(L"DEFAULT.xml"), 0u);
  EXPECT_EQ(rules_.Templates().count(L""), 0u);
  EXPECT_EQ(rules_.Templates().size(), 3u) << "DEFAULT, OTHER and lower";

  // "default" and "LOWER" differ from the stored DEFAULT and lower only in case, so template
  // lookup is case-sensitive; an unknown name still succeeds.
  for (const wchar_t* name : {L"UNKNOWN", L"default", L"LOWER"}) {
    _variant_t plain, specific;
    VARIANT_BOOL ok = 0;
    rules_.GetMappingRules(name, MAP_ANY_OPTION, &plain, &specific, &ok);
    EXPECT_EQ(ok, VARIANT_TRUE) << WideToUtf8(name);
    // Even with no rules the out-parameter is a BSTR safe array with zero rows, so callers can
    // always read it as a table.
    EXPECT_EQ(plain.vt, VT_ARRAY | VT_BSTR) << "an empty table, not an empty VARIANT";
    EXPECT_EQ(Column(plain, 5).size(), 0u) << WideToUtf8(name);
    EXPECT_EQ(Column(specific, 5).size(), 0u);
  }
}

TEST_F(MappingRulesTest, HistoryRulesAreKeyedWithTheirBracketedObject) {
  MappingRuleMap collected;
  // Under MAP_TO_CAD the OTHER template holds one history rule, keyed by its object plus the
  // bracketed part of its field id.
  rules_.CollectTemplateRules(L"OTHER", MAP_TO_CAD, collected);
  ASSERT_EQ(collected.size(), 1u);
  EXPECT_EQ(collected.begin()->first, L"EO_HISTORY[EO.EO_ID]");
  const MappingRule& rule = collected.begin()->second.at(0);
  // at throws std::out_of_range for a missing attribute, which fails the test instead of reading
  // an empty text.
  EXPECT_EQ(rule.at(L"EXTRA"), L"kept") << "every attribute of the rule is kept";
  EXPECT_EQ(rule.at(L"TEMPLATE"), L"OTHER");
  collected.clear();
  // The same template gives nothing under MAP_TO_PDM, so this rule's direction excludes toPDM.
  rules_.CollectTemplateRules(L"OTHER", MAP_TO_PDM, collected);
  EXPECT_TRUE(collected.empty());
}

TEST_F(MappingRulesTest, CallerTablesAreReadRowByRowWithoutDuplicates) {
  MappingRuleMap fromFile;
  rules_.CollectTemplateRules(L"DEFAULT", MAP_ANY_OPTION, fromFile);
  MappingRuleList all;
  // Flattens DEFAULT's rules, key after key, into one list so that RulesToVariant can turn them
  // into a caller-style table.
  for (const auto& entry : fromFile) all.insert(all.end(), entry.second.begin(), entry.second.end());
  _variant_t table;
  CMappingRules::RulesToVariant(all, &table);

  MappingRuleMap collected;
  CMappingRules::CollectVariantRules(table, L"CALLER", MAP_TO_PDM, collected);
  // Collecting the same table twice into the same map must not add any rule a second time.
  CMappingRules::CollectVariantRules(table, L"CALLER", MAP_TO_PDM, collected);
  ASSERT_EQ(collected.count(L"DOC"), 1u);
  ASSERT_EQ(collected.count(L"ITEM"), 1u);
  EXPECT_EQ(collected[L"DOC"].size(), 2u) << "DOC.DOC_NAME and DOC.DESCRIPTION (both \"Both\"), once each";
  EXPECT_EQ(collected[L"ITEM"].size(), 1u);
  const MappingRule& item = collected[L"ITEM"][0];
  EXPECT_EQ(item.at(L"PDM_FLD_ID"), L"ITEM.ITEM_NAME");
  EXPECT_EQ(item.at(L"TEMPLATE"), L"CALLER");
  // A rule read from a table holds one entry per column, empty ones included, plus TEMPLATE set to
  // the name passed in.
  EXPECT_EQ(item.size(), 14u) << "thirteen columns and the template";

  MappingRuleMap none;
  // An empty VARIANT adds nothing and does not throw.
  CMappingRules::CollectVariantRules(_variant_t(), L"CALLER", MAP_ANY_OPTION, none);
  EXPECT_TRUE(none.empty());
}

// Duplicates are told apart from every rule the key already holds, whether it came before in the
// same table or was in the map before the call; each rule keeps the place of its first row.
TEST(MappingRuleTablesTest, RepeatedRowsOfALargeTableAreKeptOnceInTheirFirstPlace) {
  const std::vector<std::wstring>& columns = CMappingRules::Columns();
  // Each row fills only CAD_FLD_ID, PDM_FLD_ID and DIRECTION; every other column stays empty, so
  // rows differ only by key and n.
  auto rule = [&](const std::wstring& key, int n) {
    std::vector<std::wstring> row(columns.size());
    row[1] = L"CAD_" + std::to_wstring(n);                     // CAD_FLD_ID
    row[5] = key + L".FIELD_" + std::to_wstring(n);            // PDM_FLD_ID
    row[8] = L"Both";                                          // DIRECTION
    return row;
  };
  // 3,000 distinct DOC rules, every one written three times, and ITEM rules among them.
  std::vector<std::wstring> cells;
  long rows = 0;
  for (int pass = 0; pass < 3; ++pass) {
    for (int n = 0; n < 3000; ++n) {
      // Every tenth n (0, 10, …, 2990) is an ITEM rule: 300 ITEM and 2,700 DOC rules, each written
      // three times, 9,000 rows in all.
      for (const std::wstring& cell : rule(n % 10 == 0 ? L"ITEM" : L"DOC", n)) cells.push_back(cell);
      ++rows;
    }
  }
  _variant_t table;
  // Cells are laid out row after row in the flat vector, rows × thirteen BSTRs.
  CDpOleVariant2Dim(&table.GetVARIANT(), cells.data(), rows, static_cast<long>(columns.size()), VT_BSTR);

  MappingRuleMap collected;
  // A rule the map holds before the call (as the file's rules are) is not added again.
  MappingRule earlier;
  // earlier equals DOC rule 7 exactly as the table would give it, TEMPLATE included, so row 7
  // counts as its duplicate.
  for (std::size_t c = 0; c < columns.size(); ++c) earlier[columns[c]] = rule(L"DOC", 7)[c];
  earlier[L"TEMPLATE"] = L"CALLER";
  collected[L"DOC"].push_back(earlier);

  CMappingRules::CollectVariantRules(table, L"CALLER", MAP_TO_PDM, collected);
  ASSERT_EQ(collected.size(), 2u);
  const MappingRuleList& docs = collected[L"DOC"];
  const MappingRuleList& items = collected[L"ITEM"];
  // 2,700 DOC rules: the one held before plus the 2,699 other distinct DOC rows, none of them
  // repeated.
  ASSERT_EQ(docs.size(), 2700u);
  ASSERT_EQ(items.size(), 300u);
  EXPECT_EQ(docs[0].at(L"CAD_FLD_ID"), L"CAD_7") << "the rule held before the call stays first";
  // Index 1 holds CAD_1 because n = 0 is an ITEM rule.
  EXPECT_EQ(docs[1].at(L"CAD_FLD_ID"), L"CAD_1");
  EXPECT_EQ(docs[2].at(L"CAD_FLD_ID"), L"CAD_2");
  // Indices 1 to 6 hold CAD_1 to CAD_6; row 7 is skipped as a duplicate of earlier, so index 7
  // holds CAD_8.
  EXPECT_EQ(docs[7].at(L"CAD_FLD_ID"), L"CAD_8") << "CAD_7 is not added a second time";
  EXPECT_EQ(docs.back().at(L"CAD_FLD_ID"), L"CAD_2999");
  // items[0] is FIELD_0, so the next ITEM rule, n = 10, sits at index 1.
  EXPECT_EQ(items[1].at(L"PDM_FLD_ID"), L"ITEM.FIELD_10");
  EXPECT_EQ(items.back().at(L"PDM_FLD_ID"), L"ITEM.FIELD_2990");
}

// A caller's rule table may start at any index, up to the largest: exactly its rows and columns are
// read, whatever the lower bounds.
TEST(MappingRuleTablesTest, CallerTablesWithAnyBoundsAreReadByTheirCells) {
  const std::vector<std::wstring>& columns = CMappingRules::Columns();
  // Every cell has its own text ("a3", "b7"…), so a cell read from the wrong place shows up as a
  // wrong value.
  std::vector<std::vector<std::wstring>> rows(2, std::vector<std::wstring>(columns.size()));
  for (std::size_t c = 0; c < columns.size(); ++c) {
    rows[0][c] = L"a" + std::to_wstring(c);
    rows[1][c] = L"b" + std::to_wstring(c);
  }
  rows[0][5] = L"DOC.NAME";  // PDM_FLD_ID
  rows[1][5] = L"ITEM.NAME";
  rows[0][8] = rows[1][8] = L"Both";  // DIRECTION
  const std::vector<LONG> rowBounds = testarrays::LowerBoundsFor(rows.size());
  const std::vector<LONG> columnBounds = testarrays::LowerBoundsFor(columns.size());
  // Index i pairs one row lower bound with one column lower bound to build one table.
  for (std::size_t i = 0; i < rowBounds.size(); ++i) {
    SCOPED_TRACE(std::to_string(rowBounds[i]) + ", " + std::to_string(columnBounds[i]));
    _variant_t table = testarrays::MakeTable(rowBounds[i], columnBounds[i], rows);
    MappingRuleMap collected;
    CMappingRules::CollectVariantRules(table, L"CALLER", MAP_ANY_OPTION, collected);
    ASSERT_EQ(collected.size(), 2u);
    ASSERT_EQ(collected[L"DOC"].size(), 1u);
    ASSERT_EQ(collected[L"ITEM"].size(), 1u);
    const MappingRule& doc = collected[L"DOC"][0];
    // Every column was read, and TEMPLATE was added once on top.
    EXPECT_EQ(doc.size(), columns.size() + 1);
    EXPECT_EQ(doc.at(columns[0]), L"a0");
    // The last column checks that reading reaches the upper column bound and not just the first
    // few.
    EXPECT_EQ(doc.at(columns.back()), L"a" + std::to_wstring(columns.size() - 1));
    EXPECT_EQ(collected[L"ITEM"][0].at(columns[1]), L"b1");
  }
}

TEST(MappingRuleValuesTest, AppendedValuesAreJoinedWithACommaAndFirstValuesKeepTheirType) {
  MappingValueMap values;
  CMappingRules::AppendValue(values, L"DOC.AUTHOR", _variant_t(L"smith"));
  CMappingRules::AppendValue(values, L"DOC.AUTHOR", _variant_t(L"jones"));
  // Once a name holds a value, each later one is joined on as text with a comma: "smith" then
  // "jones" gives "smith,jones".
  EXPECT_EQ(_bstr_t(values[L"DOC.AUTHOR"]).str(), L"smith,jones");
  CMappingRules::AppendValue(values, L"ITEM.QTY", _variant_t(5));
  // A single value keeps its own type: the integer 5 stays VT_I4 until a second value arrives.
  EXPECT_EQ(values[L"ITEM.QTY"].vt, VT_I4);
  CMappingRules::AppendValue(values, L"ITEM.QTY", _variant_t(L"x"));
  // The second value turns the integer into text: 5 then "x" gives "5,x".
  EXPECT_EQ(_bstr_t(values[L"ITEM.QTY"]).str(), L"5,x");
}

TEST(MappingRuleValuesTest, AValueGivenByReferenceIsKeptByItsOwnValue) {
  // The map outlives the caller's storage: it keeps the value referred to, not the reference.
  MappingValueMap values;
  {
    // byRef points at a local that changes to 9 and then goes out of scope; the map still holds 5
    // as a plain VT_I4.
    LONG quantity = 5;
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_BYREF | VT_I4;
    byRef.plVal = &quantity;
    CMappingRules::AppendValue(values, L"ITEM.QTY", byRef);
    quantity = 9;
  }
  ASSERT_EQ(values[L"ITEM.QTY"].vt, VT_I4);
  EXPECT_EQ(values[L"ITEM.QTY"].lVal, 5);
}

// The joiner gives every map what AppendValue gives it for the same values in the same order: the
// first value of a name as it came, with its type, and the texts of several joined by commas.
TEST(MappingRuleValuesTest, JoinedValuesAreThoseAppendValueLeaves) {
  // A VT_DATE value, so the joiner must turn a date into text the same way AppendValue does.
  auto date = [] {
    _variant_t v;
    v.vt = VT_DATE;
    v.date = 38138.5;  // 31 May 2004, noon
    return v;
  };
  LONG quantity = 7;
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_I4;
  byRef.plVal = &quantity;
  struct Step {
    int map;  // 0 or 1: two maps, so that one name in two maps stays apart
    const wchar_t* name;
    _variant_t value;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"one value keeps its type", {{0, L"A", _variant_t(5)}}},
      {"texts are joined in order",
       {{0, L"A", _variant_t(L"x")}, {0, L"A", _variant_t(L"y")}, {0, L"A", _variant_t(L"z")}}},
      {"a number, a double and a date become texts",
       {{0, L"A", _variant_t(5)}, {0, L"A", _variant_t(1.5)}, {0, L"A", date()}, {0, L"A", _variant_t(L"")}}},
      {"empty texts still take their commas", {{0, L"A", _variant_t(L"")}, {0, L"A", _variant_t(L"")}}},
      {"a value by reference", {{0, L"A", _variant_t(byRef)}, {0, L"A", _variant_t(byRef)}}},
      {"names and maps apart",
       {{0, L"A", _variant_t(L"a1")}, {1, L"A", _variant_t(L"b1")}, {0, L"B", _variant_t(3)},
        {0, L"A", _variant_t(L"a2")}, {1, L"A", _variant_t(L"b2")}, {1, L"A", _variant_t(L"b3")},
        {0, L"B", _variant_t(L"c")}}},
  };
  // Renders a map as name=type:text; entries, checked in key order, so both the stored type and
  // the text must agree.
  auto text = [](const MappingValueMap& values) {
    std::wstring out;
    for (const auto& [name, value] : values)
      out += name + L"=" + std::to_wstring(value.vt) + L":" + _bstr_t(value).str() + L";";
    return out;
  };
  for (const Case& c : cases) {
    MappingValueMap appended[2], joined[2];
    // One joiner serves both maps, and the joined maps are compared only after Finish.
    CMappingValueJoin join;
    for (const Step& step : c.steps) {
      CMappingRules::AppendValue(appended[step.map], step.name, step.value);
      join.Append(joined[step.map], step.name, step.value);
    }
    join.Finish();
    for (int m = 0; m < 2; ++m) EXPECT_EQ(text(joined[m]), text(appended[m])) << c.what << ", map " << m;
  }
}

// A value without a text form fails the append, and the name keeps what it had, as with AppendValue.
TEST(MappingRuleValuesTest, AJoinedValueWithoutATextIsRefusedAndTheNameKeepsItsText) {
  // A safe array of two texts: a value with no text form.
  _variant_t list = testarrays::MakeList(0, {L"p", L"q"});
  for (int before : {1, 2}) {
    MappingValueMap appended, joined;
    CMappingValueJoin join;
    for (int i = 0; i < before; ++i) {
      CMappingRules::AppendValue(appended, L"A", _variant_t(L"v"));
      join.Append(joined, L"A", _variant_t(L"v"));
    }
    EXPECT_THROW(CMappingRules::AppendValue(appended, L"A", list), _com_error);
    // Both routes refuse the list with a _com_error.
    EXPECT_THROW(join.Append(joined, L"A", list), _com_error);
    // The refused value leaves nothing behind: "w" joins onto what the name already held, so one
    // "v" gives "v,w" and two give "v,v,w".
    join.Append(joined, L"A", _variant_t(L"w"));
    CMappingRules::AppendValue(appended, L"A", _variant_t(L"w"));
    join.Finish();
    EXPECT_EQ(_bstr_t(joined[L"A"]).str(), _bstr_t(appended[L"A"]).str()) << before << " value(s) before";
    EXPECT_EQ(_bstr_t(joined[L"A"]).str(), before == 1 ? L"v,w" : L"v,v,w");
  }
}

TEST(MappingRuleValuesTest, BracketedFieldIdsNameTheirObjectAndField) {
  struct Case {
    const wchar_t* id;
    const wchar_t* part;
    const wchar_t* object;
    const wchar_t* field;
  };
  // The returned part runs from the first '[' to the end, ']' included when present; the object is
  // the text before '.', the field the text after it without ']'; with no '.' the field is left
  // alone, and with no '[' both are.
  const Case cases[] = {
      {L"EO_HISTORY.CHANGE_DATE[EO.EO_ID]", L"[EO.EO_ID]", L"EO", L"EO_ID"},
      {L"DOC.DOC_NAME", L"", L"untouched", L"untouched"},
      {L"X[EO]", L"[EO]", L"EO", L"untouched"},
      {L"X[EO.EO_ID", L"[EO.EO_ID", L"EO", L"EO_ID"},
      {L"X[", L"[", L"", L"untouched"},
  };
  for (const Case& c : cases) {
    std::wstring object = L"untouched", field = L"untouched";
    EXPECT_EQ(CMappingRules::SplitBracketField(c.id, &object, &field), c.part) << WideToUtf8(c.id);
    EXPECT_EQ(object, c.object) << WideToUtf8(c.id);
    EXPECT_EQ(field, c.field) << WideToUtf8(c.id);
  }
  // Ids far longer than a few hundred characters split whole.
  const std::wstring longObject(700, L'O'), longField(900, L'F');
  std::wstring object, field;
  EXPECT_EQ(CMappingRules::SplitBracketField(L"H.D[" + longObject + L"." + longField + L"]", &object, &field),
            L"[" + longObject + L"." + longField + L"]");
  EXPECT_EQ(object, longObject);
  EXPECT_EQ(field, longField);
}

TEST(MappingRuleValuesTest, WordsAndPrefixesAreRecognisedExactly) {
  // Names are matched exactly and case-sensitively; "Date", the empty text and "datetime" all fall
  // back to FIELD_TYPE_STRING.
  const std::pair<const wchar_t*, tagFIELDS_TYPES> words[] = {
      {L"string", FIELD_TYPE_STRING}, {L"date", FIELD_TYPE_DATE}, {L"long", FIELD_TYPE_LONG},
      {L"double", FIELD_TYPE_DOUBLE}, {L"time", FIELD_TYPE_TIME}, {L"Date", FIELD_TYPE_STRING},
      {L"", FIELD_TYPE_STRING},       {L"datetime", FIELD_TYPE_STRING},
  };
  for (const auto& [word, type] : words) EXPECT_EQ(CMappingRules::FieldTypeFromName(word), type) << WideToUtf8(word);
  EXPECT_TRUE(CMappingRules::IsConfigurationSpecific(L"CONFIGURATIONSPECIFIC.Mass"));
  // The configuration-specific prefix is checked case-sensitively as well.
  EXPECT_FALSE(CMappingRules::IsConfigurationSpecific(L"configurationspecific.Mass"));
  EXPECT_TRUE(CMappingRules::IsEoHistoryField(L"EO_HISTORY.X"));
  // "EO_HISTOR" is accepted and "EO_HIST" is not; these two lines pin that exact boundary.
  EXPECT_TRUE(CMappingRules::IsEoHistoryField(L"EO_HISTOR"));
  EXPECT_FALSE(CMappingRules::IsEoHistoryField(L"EO_HIST"));
  EXPECT_TRUE(CMappingRules::IsDocVaultHistoryField(L"DOC_VAULT_HISTORY.X"));
  // The vault-history check accepts ITEM_VAULT_HISTORY as well as DOC_VAULT_HISTORY, but not
  // DOC_VAULT.
  EXPECT_TRUE(CMappingRules::IsDocVaultHistoryField(L"ITEM_VAULT_HISTORY.X"));
  EXPECT_FALSE(CMappingRules::IsDocVaultHistoryField(L"DOC_VAULT.X"));
}

TEST(MappingRuleValuesTest, NodeValuesComeFromAttributesOrChildElements) {
  Xml::Document doc;
  ASSERT_TRUE(doc.loadXML(L"<RULE A='1' B='two'><C>three</C><!-- note --><D/><C>again</C></RULE>"));
  // The "stale" entry proves that values is cleared before loading rather than merged into.
  std::map<std::wstring, std::wstring> values = {{L"stale", L"x"}};
  // false reads attributes only; true reads child elements instead, skipping the comment, giving
  // the empty element D an empty text and keeping the last text of the repeated C.
  LoadNodeValues(doc.documentElement(), values, false);
  EXPECT_EQ(values, (std::map<std::wstring, std::wstring>{{L"A", L"1"}, {L"B", L"two"}}));
  LoadNodeValues(doc.documentElement(), values, true);
  EXPECT_EQ(values, (std::map<std::wstring, std::wstring>{{L"C", L"again"}, {L"D", L""}}));
  // A null node is refused with a _com_error.
  EXPECT_THROW(LoadNodeValues(Xml::Node(), values, true), _com_error);
}

// ---- Where the file is found ---------------------------------------------------------------------

class MappingRulesSearchTest : public ui::HeadlessTest {
 protected:
  // Points the client home (with a trailing slash), the application-data folder and drive C at
  // temporary folders, so every fixed location the search uses lies in them.
  void SetUp() override {
    HeadlessTest::SetUp();
    SetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME"), std::wstring_view(clientHome_.Wide() + L"/"));
    SetSpecialFolder(CSIDL_APPDATA, appData_.Wide());
    SetDriveFolder(L'C', driveC_.Wide());
  }
  void TearDown() override {
    // nullopt undoes each redirection, so later tests see the real settings again.
    SetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME"), std::nullopt);
    SetSpecialFolder(CSIDL_APPDATA, std::nullopt);
    SetDriveFolder(L'C', std::nullopt);
    HeadlessTest::TearDown();
  }
  // A rules file whose one template is named after its location.
  static void Write(const std::wstring& path, const std::string& templateName) {
    // ResolvePath maps the candidate path onto the real file system; the parent folders are made
    // first because ofstream does not create folders.
    const std::string native = WideToUtf8(ResolvePath(path));
    std::filesystem::create_directories(std::filesystem::path(native).parent_path());
    std::ofstream(native) << "<MAPPING_RULES><R TEMPLATE='" << templateName
                          << "' PDM_FLD_ID='DOC.X' DIRECTION='Both'/></MAPPING_RULES>";
  }
  // Constructed before SetUp runs, so their paths are ready to be redirected to.
  TestFolder clientHome_, appData_, driveC_;
};

TEST_F(MappingRulesSearchTest, TheFourLocationsAreSearchedInOrder) {
  const std::vector<std::wstring> paths = CMappingRules::CandidatePaths();
  ASSERT_EQ(paths.size(), 4u);
  // The trailing slash of the client home is kept, so this path mixes both separators.
  EXPECT_EQ(paths[0], clientHome_.Wide() + L"/Config\\download\\MappingRules.xml");
  EXPECT_EQ(paths[1], appData_.Wide() + L"\\OXAPLM\\Config\\download\\MappingRules.xml");
  EXPECT_EQ(paths[2], GetParentFolder(GetModuleFolder()).str() + L"Config\\download\\MappingRules.xml");
  EXPECT_EQ(paths[3], L"C:\\clients\\6_3\\release\\config\\download\\MappingRules.xml");
  // The third location depends on where the test binary lives; a rules file there would be found
  // before the ones written below.
  ASSERT_FALSE(PathFileExists(paths[2])) << "the build folder must not hold a rules file";

  // Nothing anywhere: the box, and an empty rule set.
  Script().Then(ui::Step::Answer(
      ui::Expect::Box(L"Wrenlox Mapping Error", L"ERROR: Failed to find mapping rule file"), IDOK));
  {
    // The constructor shows the scripted box once, answered with IDOK, and leaves no templates and
    // an empty FilePath.
    CMappingRules none;
    EXPECT_TRUE(none.Templates().empty());
    EXPECT_EQ(none.FilePath(), L"");
    const ui::ShownRecord* box = Script().Last(ui::ShownKind::MessageBox);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->type, MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
  }
  // Each location found once the ones before it are missing; the first one present wins.
  Write(paths[3], "FIXED");
  EXPECT_EQ(CMappingRules().Templates().begin()->first, L"FIXED");
  Write(paths[1], "APPDATA");
  EXPECT_EQ(CMappingRules().Templates().begin()->first, L"APPDATA");
  Write(paths[0], "CLIENT");
  CMappingRules first;
  EXPECT_EQ(first.Templates().begin()->first, L"CLIENT");
  EXPECT_EQ(first.FilePath(), paths[0]);
  // Every scripted step was used and none failed: only the one box was shown.
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(Script().PendingSteps(), 0u);
}

// Without a client home (or with a relative one) that location is left out: a rules file planted
// in the current folder is never read.
TEST_F(MappingRulesSearchTest, TheCurrentFolderIsNeverLookedIn) {
  // Two planted files: one under the current folder itself and one under the relative "client"
  // home tried below.
  TestFolder current;
  std::filesystem::create_directories(current.Native("Config/download"));
  std::filesystem::create_directories(current.Native("client/Config/download"));
  for (const char* at : {"Config/download/MappingRules.xml", "client/Config/download/MappingRules.xml"})
    std::ofstream(current.Native(at)) << "<MAPPING_RULES><R TEMPLATE='PLANTED' PDM_FLD_ID='DOC.X'/></MAPPING_RULES>";
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(current.Native());
  // Unset, empty and relative "client\\" homes each leave out the client-home location, leaving
  // three absolute paths.
  for (const std::optional<std::wstring>& home : {std::optional<std::wstring>(), std::optional<std::wstring>(L""),
                                                  std::optional<std::wstring>(L"client\\")}) {
    SCOPED_TRACE(home ? WideToUtf8(*home) : "(unset)");
    SetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME"),
                           home ? std::optional<std::wstring_view>(*home) : std::nullopt);
    const std::vector<std::wstring> paths = CMappingRules::CandidatePaths();
    ASSERT_EQ(paths.size(), 3u);
    for (const std::wstring& path : paths) EXPECT_FALSE(PathIsRelative(path)) << WideToUtf8(path);
    // Each construction in the loop shows the box once, so one answer is scripted per pass.
    Script().Then(ui::Step::Answer(
        ui::Expect::Box(L"Wrenlox Mapping Error", L"ERROR: Failed to find mapping rule file"), IDOK));
    CMappingRules rules;
    EXPECT_TRUE(rules.Templates().empty());
    EXPECT_EQ(rules.FilePath(), L"");
  }
  std::filesystem::current_path(saved);
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(Script().PendingSteps(), 0u);
}

TEST_F(MappingRulesSearchTest, AMalformedFileGivesAnEmptySetWithoutABox) {
  const std::string native = WideToUtf8(ResolvePath(CMappingRules::CandidatePaths()[0]));
  std::filesystem::create_directories(std::filesystem::path(native).parent_path());
  // A truncated XML file: unlike a missing one, it yields an empty rule set and no box at all.
  std::ofstream(native) << "<MAPPING_RULES><R TEMPLATE='X'";
  CMappingRules rules;
  EXPECT_TRUE(rules.Templates().empty());
  EXPECT_TRUE(Script().Shown().empty());
}

}  // namespace mapping_rules_test
}  // namespace
