// The mapping tool's modes through its stand-in (the table the tool gets, what the member makes of
// its answer, a cancel) and the classification request against the stateful PDM test server.
#include <gtest/gtest.h>

#include <functional>

#include "Hubrelay/testsupport/ObjectTestSupport.h"
#include "Hubrelay/testsupport/TraceCapture.h"
#include "Platform/Outside/ClientComponents.h"
#include "Shared/ResourceMsg.h"

namespace {
namespace mapping_dialogs_test {

using namespace object_test;
using outside::Flag;
using outside::MakeTable;
using outside::ReadTable;
using outside::Standin;

// A rule of the thirteen columns with its CAD field name and PDM field.
std::vector<std::wstring> Rule(const std::wstring& cad, const std::wstring& pdm) {
  // The rule has the thirteen rule columns, most left empty; column 1 is the CAD_FLD_ID column,
  // and the member's split reads that row of the tool's answer to send a rule to the
  // configuration-specific table.
  std::vector<std::wstring> r(13);
  r[0] = L"Document";
  r[1] = cad;
  // The object part is the PDM field up to its first point ("ITEM.WEIGHT" gives "ITEM"); with no
  // point, find gives npos and substr keeps the whole text.
  r[4] = pdm.substr(0, pdm.find(L'.'));
  r[5] = pdm;
  r[8] = L"Both";
  return r;
}

// One rule per row with string cells, the shape the caller hands ShowMapping and
// ShowClassifyMapping.
_variant_t RuleTable(const std::vector<std::vector<std::wstring>>& rules) { return MakeTable(rules, VT_BSTR); }

// The table turned on its side, as the tool holds it: one row per column, one column per rule.
std::vector<std::vector<std::wstring>> Sideways(const std::vector<std::vector<std::wstring>>& rules) {
  // Every rule must have thirteen cells; {a_, b_, c_} gives thirteen rows of three cells, row 1
  // reading "Title", "Weight", "CONFIGURATIONSPECIFIC.PartNo".
  std::vector<std::vector<std::wstring>> rows(13, std::vector<std::wstring>(rules.size()));
  for (std::size_t r = 0; r < rules.size(); ++r)
    for (std::size_t c = 0; c < 13; ++c) rows[c][r] = rules[r][c];
  return rows;
}

class MappingDialogsTest : public ObjectTest {
 protected:
  void SetUp() override {
    ObjectTest::SetUp();
    // After a fatal failure in the base set-up there is no usable fixture, so the captions are not
    // registered.
    if (HasFatalFailure()) return;
    CResourceMsg& table = CResourceMsg::Instance();
    // The three message numbers are the caption constants the member passes to its dialog owner,
    // one per mode.
    table.AddMessage(14477, L"Associate Mapping Rules");
    table.AddMessage(14478, L"Display Mapping Rules");
    table.AddMessage(14479, L"Define File Specific Mapping");
  }
  // The recorded tool object registered under the mapping tool's ProgID: tests set its results and
  // out arguments and read back the arguments of each call.
  outside::StandinClass& Tool() { return Standin(outside::kMappingToolProgId); }

  // Every field starts at a value the member never writes (E_UNEXPECTED, 12, "untouched"), so a
  // test can tell which outputs were written and which were left alone.
  struct Shown {
    HRESULT hr = E_UNEXPECTED;
    VARIANT_BOOL ok = 12;
    Text selected{L"untouched"};
    _variant_t plain{L"untouched"}, specific{L"untouched"};
  };
  void Show(CAddin2Xml* addin, Shown& s, const wchar_t* templateName, const _variant_t& additional,
            const _variant_t& plain, const _variant_t& specific) {
    // The application is passed mixed-case so the tool's first argument shows the member's
    // upper-casing.
    s.hr = addin->ShowMapping(_bstr_t(L"SolidCad"), _bstr_t(templateName), additional, plain, specific,
                              s.selected.Out(), &s.plain.GetVARIANT(), &s.specific.GetVARIANT(), &s.ok);
  }

  // a_ and b_ are plain rules; c_ is configuration-specific only through its CAD field prefix.
  const std::vector<std::wstring> a_ = Rule(L"Title", L"DOC.DOC_NAME"), b_ = Rule(L"Weight", L"ITEM.WEIGHT"),
                                  c_ = Rule(L"CONFIGURATIONSPECIFIC.PartNo", L"ITEM.ITEM_NAME");
};

TEST_F(MappingDialogsTest, AssociatingHandsTheRulesOverAndReturnsTheChosenTemplate) {
  auto jsmith = Login(L"jsmith");
  Tool().SetOutArgument(L"showAssociateMappingRules", 2, _variant_t(L"Acad_Sheet"));
  Shown s;
  // An empty template name picks the associating mode.
  Show(jsmith.get(), s, L"", _variant_t(), RuleTable({a_, b_}), RuleTable({c_}));
  EXPECT_EQ(s.hr, S_OK);
  EXPECT_EQ(s.ok, VARIANT_TRUE);
  EXPECT_EQ(s.selected.Str(), L"Acad_Sheet") << "as the tool wrote it";
  // An accepted association clears both rule outputs.
  EXPECT_EQ(s.plain.vt, VT_EMPTY);
  EXPECT_EQ(s.specific.vt, VT_EMPTY);
  const auto calls = Tool().CallsOf(L"showAssociateMappingRules");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[0], _variant_t(L"SOLIDCAD"));
  // 13 rows and one column per rule: the plain ones, then the configuration-specific one.
  EXPECT_EQ(ReadTable(calls[0].args[1]), Sideways({a_, b_, c_}));

  // Cancelled: nothing chosen, no success.
  Tool().Reset();
  // Reset dropped the recorded calls, so the next call is index 0 again.
  Tool().SetOutArgument(L"showAssociateMappingRules", 2, _variant_t(L"Acad_Sheet"));
  Tool().SetResult(L"showAssociateMappingRules", Flag(false));
  Shown cancelled;
  // With no plain rules the offset of the configuration-specific rules is p.rows, which is 0.
  Show(jsmith.get(), cancelled, L"", _variant_t(), _variant_t(), RuleTable({c_}));
  EXPECT_EQ(cancelled.ok, VARIANT_FALSE);
  EXPECT_EQ(cancelled.selected.bstr, nullptr);
  // Only configuration-specific rules: they fill the table from column 0.
  EXPECT_EQ(ReadTable(Tool().CallsOf(L"showAssociateMappingRules").at(0).args[1]), Sideways({c_}));
  // No rules at all: the tool gets an empty VARIANT.
  Show(jsmith.get(), cancelled, L"", _variant_t(), _variant_t(), _variant_t());
  // Index 1, since the cancelled call above is index 0 after the reset; with no rows in either
  // table BuildToolTable returns before building a table.
  EXPECT_EQ(Tool().CallsOf(L"showAssociateMappingRules").at(1).args[1].vt, VT_EMPTY);
}

TEST_F(MappingDialogsTest, DisplayingAlwaysSucceedsAndChoosesNothing) {
  auto jsmith = Login(L"jsmith");
  // The tool answers false, yet the display mode sets success without looking at any answer.
  Tool().SetResult(L"showDisplayMappingRules", Flag(false));
  Shown s;
  Show(jsmith.get(), s, L"sheet", _variant_t(), RuleTable({a_}), _variant_t());
  EXPECT_EQ(s.ok, VARIANT_TRUE);
  EXPECT_EQ(s.selected.bstr, nullptr);
  EXPECT_EQ(s.plain.vt, VT_EMPTY);
  const auto calls = Tool().CallsOf(L"showDisplayMappingRules");
  ASSERT_EQ(calls.size(), 1u);
  // The template is upper-cased before it reaches the tool: "sheet" becomes "SHEET".
  EXPECT_EQ(calls[0].args[1], _variant_t(L"SHEET"));
}

TEST_F(MappingDialogsTest, FileSpecificRulesComeBackSplitByTheirCadField) {
  auto jsmith = Login(L"jsmith");
  // Out argument 4 is the edited table; c_ comes first, and the split keeps the order within each
  // kind, so plain gets a_, b_ and specific gets c_.
  Tool().SetOutArgument(L"showMapFileSpecificRules", 4, MakeTable(Sideways({c_, a_, b_}), VT_BSTR));
  Shown s;
  // A template and a non-empty additional text pick the file-specific mode.
  Show(jsmith.get(), s, L"sheet", _variant_t(L"EXTRA"), RuleTable({a_}), _variant_t());
  EXPECT_EQ(s.ok, VARIANT_TRUE);
  EXPECT_EQ(s.selected.Str(), L"SHEET") << "the template, upper-cased";
  EXPECT_EQ(ReadTable(s.plain), (std::vector<std::vector<std::wstring>>{a_, b_}));
  EXPECT_EQ(ReadTable(s.specific), (std::vector<std::vector<std::wstring>>{c_}));
  // The additional text reaches the tool as the caller's string, not upper-cased.
  EXPECT_EQ(Tool().CallsOf(L"showMapFileSpecificRules").at(0).args[2], _variant_t(L"EXTRA"));

  // Only configuration-specific rules come back: the plain table is empty.
  Tool().SetOutArgument(L"showMapFileSpecificRules", 4, MakeTable(Sideways({c_}), VT_BSTR));
  // The same Shown is reused: the split clears both outputs first, so a plain table from the first
  // call does not survive.
  Show(jsmith.get(), s, L"sheet", _variant_t(L"EXTRA"), RuleTable({a_}), _variant_t());
  EXPECT_EQ(s.plain.vt, VT_EMPTY);
  EXPECT_EQ(ReadTable(s.specific).size(), 1u);

  // Cancelled: no success, nothing chosen, the caller's tables untouched.
  Tool().SetResult(L"showMapFileSpecificRules", Flag(false));
  Shown cancelled;
  Show(jsmith.get(), cancelled, L"sheet", _variant_t(L"EXTRA"), RuleTable({a_}), _variant_t());
  EXPECT_EQ(cancelled.ok, VARIANT_FALSE);
  EXPECT_EQ(cancelled.selected.bstr, nullptr);
  // The file-specific mode clears nothing on cancel, so the initial "untouched" value is still
  // there.
  EXPECT_EQ(cancelled.plain, _variant_t(L"untouched"));

  // A tool that fails: no success, and still S_OK.
  Tool().Fail(L"showMapFileSpecificRules", E_FAIL);
  Shown failed;
  Show(jsmith.get(), failed, L"sheet", _variant_t(L"EXTRA"), RuleTable({a_}), _variant_t());
  EXPECT_EQ(failed.hr, S_OK);
  // The tool's failure is caught inside the member, which only turns the success flag false.
  EXPECT_EQ(failed.ok, VARIANT_FALSE);
}

TEST_F(MappingDialogsTest, TheClassificationGivesTheCategoryTheToolChose) {
  auto jsmith = Login(L"jsmith");
  // Indices 5 and 6 are the selected category and the edited table, the member's last two
  // arguments to showClassifyMapping.
  Tool().SetOutArgument(L"showClassifyMapping", 5, _variant_t(L"CAT-7"));
  Tool().SetOutArgument(L"showClassifyMapping", 6, MakeTable(Sideways({a_, c_}), VT_BSTR));
  auto classify = [&](Text& category, _variant_t& plain, _variant_t& specific) {
    VARIANT_BOOL ok = 12;
    EXPECT_EQ(jsmith->ShowClassifyMapping(_bstr_t(L"SolidCad"), _bstr_t(L"part"), _bstr_t(L"CAT-1"), _variant_t(),
                                          RuleTable({a_}), RuleTable({c_}), category.Out(), &plain.GetVARIANT(),
                                          &specific.GetVARIANT(), &ok),
              S_OK);
    return ok;
  };
  Text category;
  _variant_t plain, specific;
  EXPECT_EQ(classify(category, plain, specific), VARIANT_TRUE);
  EXPECT_EQ(category.Str(), L"CAT-7");
  EXPECT_EQ(ReadTable(plain), (std::vector<std::vector<std::wstring>>{a_}));
  EXPECT_EQ(ReadTable(specific), (std::vector<std::vector<std::wstring>>{c_}));
  const auto call = Tool().CallsOf(L"showClassifyMapping").at(0);
  // The template is upper-cased ("part" becomes "PART") but the category goes through as given.
  EXPECT_EQ(call.args[1], _variant_t(L"PART"));
  EXPECT_EQ(call.args[2], _variant_t(L"CAT-1"));
  // The tool gets the plain a_ in column 0 and the configuration-specific c_ in column 1.
  EXPECT_EQ(ReadTable(call.args[4]), Sideways({a_, c_}));

  // Cancelled: whatever the tool wrote, no category.
  Tool().SetResult(L"showClassifyMapping", Flag(false));
  // The out argument still writes "CAT-7", but on a false answer the member frees that string and
  // answers null.
  EXPECT_EQ(classify(category, plain, specific), VARIANT_FALSE);
  EXPECT_EQ(category.bstr, nullptr);
  // ShowClassifyMapping clears its tables on entry, so the table from the first call is gone.
  EXPECT_EQ(plain.vt, VT_EMPTY);
}

// The mapping tool cannot be made: both members return S_OK without success; nothing is chosen,
// ShowMapping leaves the caller's tables alone and ShowClassifyMapping answers empty ones.
TEST_F(MappingDialogsTest, WithoutTheToolNothingIsChosen) {
  auto jsmith = Login(L"jsmith");
  // With the registration gone the ProgID cannot be made and the members skip every step that uses
  // the tool.
  standins_.reset();  // no client components on this machine
  Shown s;
  Show(jsmith.get(), s, L"sheet", _variant_t(L"EXTRA"), RuleTable({a_}), _variant_t());
  Text category(L"untouched");
  _variant_t plain(L"untouched"), specific(L"untouched");
  VARIANT_BOOL ok = 12;
  const HRESULT classified =
      jsmith->ShowClassifyMapping(_bstr_t(L"SolidCad"), _bstr_t(L"part"), _bstr_t(L"CAT-1"), _variant_t(),
                                  RuleTable({a_}), _variant_t(), category.Out(), &plain.GetVARIANT(),
                                  &specific.GetVARIANT(), &ok);
  // The registration is restored right after the two calls, before any expectation can end the
  // test.
  standins_.emplace();
  EXPECT_EQ(s.hr, S_OK);
  EXPECT_EQ(s.ok, VARIANT_FALSE);
  EXPECT_EQ(s.selected.bstr, nullptr);
  EXPECT_EQ(s.plain, _variant_t(L"untouched"));
  EXPECT_EQ(s.specific, _variant_t(L"untouched"));
  EXPECT_EQ(classified, S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(category.bstr, nullptr);
  EXPECT_EQ(plain.vt, VT_EMPTY);
  EXPECT_EQ(specific.vt, VT_EMPTY);
  // No dialog box was shown for either member.
  EXPECT_TRUE(Script().Shown().empty());
}

TEST_F(MappingDialogsTest, ClassifyingTellsWhetherEveryMethodSucceeded) {
  auto jsmith = Login(L"jsmith");
  // The item I-M exists on the server; I-GONE used below does not.
  PutDocument("bracket.prt", "D-M", "A", "UNDEFINED", "jsmith");
  PutItem("I-M", "D-M", "A", "UNDEFINED");
  // One SetObjectClassification method setting category CAT-1 and MATERIAL "steel" on revision A
  // of the given item.
  auto method = [](const std::wstring& item) {
    return L"<Method><Name>SetObjectClassification</Name><IN_OBJECT id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.ITEM_KEY\" "
           L"value=\"" + item + L"\"/><ATTR id=\"ITEM.REVISION\" value=\"A\"/></ATTRS></IN_OBJECT><IN_CATEGORY "
           L"id=\"CAT-1\"><ATTRS><ATTR id=\"MATERIAL\" value=\"steel\"/></ATTRS></IN_CATEGORY></Method>";
  };
  auto classify = [&](const std::wstring& request, _variant_t& failures) {
    VARIANT_BOOL ok = 12;
    EXPECT_EQ(jsmith->ClassifyObjects(_bstr_t(request.c_str()), &failures.GetVARIANT(), &ok), S_OK);
    return ok;
  };
  _variant_t failures(L"untouched");
  EXPECT_EQ(classify(L"<Request>" + method(L"I-M") + L"</Request>", failures), VARIANT_TRUE);
  // The failure list is cleared on entry and never filled.
  EXPECT_EQ(failures.vt, VT_EMPTY);
  EXPECT_EQ(Attribute("Item", "I-M", "A", "CATEGORY_ID"), "CAT-1");
  EXPECT_EQ(Attribute("Item", "I-M", "A", "MATERIAL"), "steel");
  EXPECT_TRUE(Codes(jsmith.get()).empty());

  // The second of two methods fails: its message is reported, the answer is false.
  EXPECT_EQ(classify(L"<Request>" + method(L"I-M") + method(L"I-GONE") + L"</Request>", failures), VARIANT_FALSE);
  EXPECT_EQ(failures.vt, VT_EMPTY);
  // 40048 is the message number ClassifyObjects passes to ReportError when the reply is not Ok.
  EXPECT_EQ(Codes(jsmith.get()), std::vector<long>{40048});
  EXPECT_EQ(LastText(jsmith.get()), L"Server Action Error!\nE-TEST-NO_OBJECT\n");

  // A reply that is no XML fails the call.
  server_.Answer("SetObjectClassification", "this is not XML");
  // The scripted answer expects a "Server Error!" box and closes it with OK.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
  VARIANT_BOOL ok = 12;
  EXPECT_NE(jsmith->ClassifyObjects(_bstr_t((L"<Request>" + method(L"I-M") + L"</Request>").c_str()),
                                    &failures.GetVARIANT(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
}

TEST_F(MappingDialogsTest, TheToolsCreationIsTracedAsACheckOfTheRequestObject) {
  auto jsmith = Login(L"jsmith");
  tracetest::TraceCapture trace;
  ASSERT_TRUE(trace.IsOn());
  Shown s;
  Show(jsmith.get(), s, L"sheet", _variant_t(), RuleTable({a_}), _variant_t());
  // Each tool creation writes one such line whether or not it succeeded.
  const std::vector<std::string> lines = trace.Take("\t(SUCCEEDED(hr)) is true, File:");
  ASSERT_EQ(lines.size(), 1u);
  // The file part is kAddin2XmlSource, followed by a line number that is not pinned.
  EXPECT_EQ(lines[0].rfind("\t(SUCCEEDED(hr)) is true, File:Addin2Xml, line:", 0), 0u) << lines[0];
}

TEST_F(MappingDialogsTest, OnlyANormalExitTracesLeaving) {
  auto jsmith = Login(L"jsmith");
  tracetest::TraceCapture trace;
  ASSERT_TRUE(trace.IsOn());
  // Each member's trace frame, with and without the Leaving line.
  const auto frame = tracetest::MemberFrame;
  struct Case {
    std::function<void()> call;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {[&] {
         Shown s;
         Show(jsmith.get(), s, L"sheet", _variant_t(), RuleTable({a_}), _variant_t());
       },
       frame("ShowMapping", true)},
      {[&] {
         // Null outputs make the member return E_POINTER after its Entering line and before
         // Leaving.
         jsmith->ShowMapping(_bstr_t(L"SolidCad"), _bstr_t(L"sheet"), _variant_t(), _variant_t(), _variant_t(), nullptr,
                             nullptr, nullptr, nullptr);
       },
       frame("ShowMapping", false)},
      {[&] {
         Text category;
         _variant_t plain, specific;
         VARIANT_BOOL ok = 12;
         jsmith->ShowClassifyMapping(_bstr_t(L"SolidCad"), _bstr_t(L"part"), _bstr_t(L"CAT-1"), _variant_t(),
                                     _variant_t(), _variant_t(), category.Out(), &plain.GetVARIANT(),
                                     &specific.GetVARIANT(), &ok);
       },
       frame("ShowClassifyMapping", true)},
      {[&] {
         jsmith->ShowClassifyMapping(_bstr_t(L"SolidCad"), _bstr_t(L"part"), _bstr_t(L"CAT-1"), _variant_t(),
                                     _variant_t(), _variant_t(), nullptr, nullptr, nullptr, nullptr);
       },
       frame("ShowClassifyMapping", false)},
      {[&] {
         _variant_t failures;
         VARIANT_BOOL ok = 12;
         jsmith->ClassifyObjects(_bstr_t(L"<Request></Request>"), &failures.GetVARIANT(), &ok);
       },
       frame("ClassifyObjects", true)},
      {[&] { jsmith->ClassifyObjects(_bstr_t(L"<Request></Request>"), nullptr, nullptr); },
       frame("ClassifyObjects", false)},
  };
  // Drops the lines traced by the login, so each case sees only its own.
  trace.Take();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    cases[i].call();
    // Only the lines beginning with "CAddin2Xml::" are compared.
    EXPECT_EQ(trace.Take("CAddin2Xml::"), cases[i].lines) << "case " << i;
  }
}

}  // namespace mapping_dialogs_test
}  // namespace
