// Object and link defaults from "defaults.xml": template lists with the preferred one first, the
// name/value pairs of a template, single defaults, and what a missing or faulty file gives.
#include "Lanternplug/Core/Defaults.h"

#include "Lanternplug/Core/Late.h"
#include "Lanternplug/testsupport/CoreTest.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/SafeArray.h"
#include "Platform/Win/Path.h"

namespace {
namespace defaults_test {

using coretest::CoreTest;

// Item has three templates with the preferred one third, plus a comment among its ATTRs and a link
// that has both templates and its own ATTRS. Other object types cover a title with an apostrophe
// and quotes, a template without ID, and a type with no templates.
const char* kDefaults = R"(<?xml version="1.0"?>
<DEFAULTS>
  <!-- the object types -->
  <OBJECT_DEF TITLE="Item">
    <TEMPLATE ID="Plain" PREFERRED="0">
      <ATTRS><ATTR ATTR_NAME="ITEM.UNIT" DEFAULT_VALUE="pcs"/><ATTR ATTR_NAME="ITEM.MAKE" DEFAULT_VALUE="Make"/></ATTRS>
    </TEMPLATE>
    <!-- the usual one comes third -->
    <TEMPLATE ID="Bought" PREFERRED="0">
      <ATTRS><ATTR ATTR_NAME="ITEM.MAKE" DEFAULT_VALUE="Buy"/></ATTRS>
    </TEMPLATE>
    <TEMPLATE ID="Usual" PREFERRED="1">
      <ATTRS><ATTR ATTR_NAME="ITEM.UNIT" DEFAULT_VALUE="kg"/><!-- weight --><ATTR ATTR_NAME="ITEM.NOTE"/></ATTRS>
    </TEMPLATE>
    <LINKS>
      <LINK_DEF TITLE="Assembly">
        <TEMPLATE ID="Std" PREFERRED="1"><ATTRS><ATTR ATTR_NAME="QTY" DEFAULT_VALUE="2"/></ATTRS></TEMPLATE>
        <ATTRS><ATTR ATTR_NAME="QTY" DEFAULT_VALUE="1"/></ATTRS>
      </LINK_DEF>
    </LINKS>
  </OBJECT_DEF>
  <OBJECT_DEF TITLE="Bob's &quot;part&quot;">
    <TEMPLATE ID="It's" PREFERRED="1"><ATTRS><ATTR ATTR_NAME="A'B" DEFAULT_VALUE="quoted"/></ATTRS></TEMPLATE>
  </OBJECT_DEF>
  <OBJECT_DEF TITLE="Broken">
    <TEMPLATE PREFERRED="1"><ATTRS><ATTR ATTR_NAME="X"/></ATTRS></TEMPLATE>
  </OBJECT_DEF>
  <OBJECT_DEF TITLE="Empty"/>
</DEFAULTS>
)";

// A value that is not a list gives an empty vector. Otherwise items are read from the lower to the
// upper bound.
std::vector<std::wstring> ListOf(const _variant_t& v) {
  std::vector<std::wstring> out;
  long lo = 0, hi = -1;
  if (!officecore::late::ListBounds(v, &lo, &hi)) return out;
  for (long i = lo; i <= hi; ++i) out.push_back(officecore::late::ListItem(v, i));
  return out;
}

// (name, value) rows of a name/value result; "-" for an empty cell.
std::vector<std::pair<std::wstring, std::wstring>> PairsOf(const _variant_t& v) {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  // An empty result, which is not an array, gives no rows.
  if (!(v.vt & VT_ARRAY)) return out;
  // The first dimension has to have upper bound 1, so there are exactly the name and value
  // columns.
  EXPECT_EQ(officecore::late::TableUpper(v, 1), 1);
  auto cell = [&](long c, long r) {
    _variant_t x = officecore::late::TableCell(v, c, r);
    return x.vt == VT_EMPTY ? std::wstring(L"-") : officecore::late::Text(x);
  };
  for (long r = 0; r <= officecore::late::TableUpper(v, 2); ++r) out.emplace_back(cell(0, r), cell(1, r));
  return out;
}

class Defaults : public CoreTest {
 protected:
  // The file is written at the full path the wrapper will load. It has to be written before the
  // instance is made, because the constructor loads it.
  void Write(const char* text) {
    coretest::WriteText(WideToUtf8(GetFullPathName(officecore::clsDefultsWrapper::FilePath())), text);
  }
};

TEST_F(Defaults, TemplateListsPutThePreferredFirstAndSkipLinksAndComments) {
  Write(kDefaults);
  ComPtr<officecore::clsDefultsWrapper> d = CreateInstance<officecore::clsDefultsWrapper>();
  ASSERT_TRUE(d->Loaded());
  // Plain, Bought, Usual comes out as Usual, Bought, Plain, because the preferred id is swapped to
  // the front.
  EXPECT_EQ(ListOf(d->GetObjectDefTypeList(L"Item")), (std::vector<std::wstring>{L"Usual", L"Bought", L"Plain"}));
  EXPECT_EQ(ListOf(d->GetObjectDefTypeList(L"Bob's \"part\"")), std::vector<std::wstring>{L"It's"});
  EXPECT_EQ(d->GetObjectDefTypeList(L"Empty").vt, VT_EMPTY);
  EXPECT_EQ(d->GetObjectDefTypeList(L"Missing").vt, VT_EMPTY);
  // A title that holds quotes and an or-clause is matched as literal text and finds nothing.
  EXPECT_EQ(d->GetObjectDefTypeList(L"Item' or '1'='1").vt, VT_EMPTY);
  EXPECT_TRUE(Script().Shown().empty());
}

TEST_F(Defaults, NameValuePairsOfATemplateOrALink) {
  Write(kDefaults);
  ComPtr<officecore::clsDefultsWrapper> d = CreateInstance<officecore::clsDefultsWrapper>();
  using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
  EXPECT_EQ(PairsOf(d->GetObjectDefaultValues(L"Item", L"")),
            (Pairs{{L"ITEM.UNIT", L"kg"}, {L"-", L"-"}, {L"ITEM.NOTE", L"-"}}));
  EXPECT_EQ(PairsOf(d->GetObjectDefaultValues(L"Item", L"Plain")),
            (Pairs{{L"ITEM.UNIT", L"pcs"}, {L"ITEM.MAKE", L"Make"}}));
  EXPECT_EQ(PairsOf(d->GetObjectDefaultValues(L"Bob's \"part\"", L"It's")), (Pairs{{L"A'B", L"quoted"}}));
  EXPECT_EQ(d->GetObjectDefaultValues(L"Item", L"Nothing").vt, VT_EMPTY);
  // An empty id and "Std" both pick the link's one template, giving 2, not the 1 of the link's own
  // ATTRS.
  EXPECT_EQ(PairsOf(d->GetLinkDefaultValues(L"Item", L"Assembly", L"")), (Pairs{{L"QTY", L"2"}}));
  EXPECT_EQ(PairsOf(d->GetLinkDefaultValues(L"Item", L"Assembly", L"Std")), (Pairs{{L"QTY", L"2"}}));
  EXPECT_EQ(d->GetLinkDefaultValues(L"Item", L"Drawing", L"").vt, VT_EMPTY);
  // Single defaults: the object's first template, or the link's own list.
  EXPECT_EQ(d->GetAttributeDefaultValue(L"Item", L"ITEM.UNIT", L""), L"pcs");
  EXPECT_EQ(d->GetAttributeDefaultValue(L"Item", L"ITEM.MAKE", L""), L"Make");
  // With a link title, the link's own ATTRS is read.
  EXPECT_EQ(d->GetAttributeDefaultValue(L"Item", L"QTY", L"Assembly"), L"1");
  EXPECT_EQ(d->GetAttributeDefaultValue(L"Item", L"NONE", L""), L"");
  EXPECT_EQ(d->GetAttributeDefaultValue(L"Bob's \"part\"", L"A'B", L""), L"quoted");
  EXPECT_TRUE(Script().Shown().empty());
}

// Both lookups fail inside Guarded, and each shows one box answered with OK.
TEST_F(Defaults, AFaultyEntryShowsTheOperationsBoxAndGivesNothing) {
  Write(kDefaults);
  ComPtr<officecore::clsDefultsWrapper> d = CreateInstance<officecore::clsDefultsWrapper>();
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK)).Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  // The template without ID raises in Required.
  EXPECT_EQ(d->GetObjectDefTypeList(L"Broken").vt, VT_EMPTY);
  // ATTR X is found but has no DEFAULT_VALUE, so the second box names that attribute.
  EXPECT_EQ(d->GetAttributeDefaultValue(L"Broken", L"X", L""), L"");
  // No scripted answer went unmatched.
  EXPECT_TRUE(Script().Failures().empty());
  ASSERT_EQ(Script().Shown().size(), 2u);
  // The box text starts with the operation's label.
  EXPECT_EQ(Script().Shown()[0].text.rfind(L"Error in clsDefultsWrapper.GetObjectDefTypeList :", 0), 0u)
      << WideToUtf8(Script().Shown()[0].text);
  EXPECT_NE(Script().Shown()[0].text.find(L"ID"), std::wstring::npos);
  EXPECT_EQ(Script().Shown()[0].icon, ui::Icon::Kind::None);
  EXPECT_NE(Script().Shown()[1].text.find(L"DEFAULT_VALUE"), std::wstring::npos);
}

TEST_F(Defaults, AMissingFileGivesNothingWithoutABox) {
  std::error_code ignored;
  // The file is removed so the constructor fails to load it.
  coretest::fs::remove(WideToUtf8(GetFullPathName(officecore::clsDefultsWrapper::FilePath())), ignored);
  ComPtr<officecore::clsDefultsWrapper> d = CreateInstance<officecore::clsDefultsWrapper>();
  EXPECT_FALSE(d->Loaded());
  // The constructor raises nothing and leaves its text in the thread's error description.
  const std::wstring why = TakeErrorDescription();
  EXPECT_EQ(why.rfind(L" Can not load file :", 0), 0u) << WideToUtf8(why);
  EXPECT_NE(why.find(L"defaults.xml"), std::wstring::npos);
  EXPECT_EQ(d->GetObjectDefTypeList(L"Item").vt, VT_EMPTY);
  EXPECT_EQ(d->GetObjectDefaultValues(L"Item", L"").vt, VT_EMPTY);
  EXPECT_EQ(d->GetLinkDefaultValues(L"Item", L"Assembly", L"").vt, VT_EMPTY);
  EXPECT_EQ(d->GetAttributeDefaultValue(L"Item", L"ITEM.UNIT", L""), L"");
  // Lookups on an unloaded file return before Guarded, so no box appears.
  EXPECT_TRUE(Script().Shown().empty());
}

}  // namespace defaults_test
}  // namespace
