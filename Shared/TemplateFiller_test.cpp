/*
 * Checks FillTemplate on one good template and on a table of bad ones. Each bad case must return
 * its HRESULT, leave the output string as it was, and put a reason containing the expected words
 * into the error text.
 */
#include "Shared/TemplateFiller.h"

#include <gtest/gtest.h>

#include <vector>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Xml/Dom.h"

namespace {
namespace template_filler_test {

using Fields = std::vector<TemplateField>;

// One template covers every marker: a quote escaped inside an attribute, & < > ' escaped in
// content, a raw fragment pasted unchanged, and "%%" giving a single percent sign.
TEST(TemplateFiller, FieldsAreFilledInOrderValuesEscapedRawFragmentsAsGiven) {
  std::wstring out;
  ASSERT_EQ(FillTemplate(L"<R a=\"%s\"><V>%s</V><W>%r</W><P>5%%</P></R>",
                         {TemplateField::Text(L"x\"y"), TemplateField::Text(L"<&>'"),
                          TemplateField::Raw(L"<C op='eq'>1</C>")},
                         &out),
            S_OK);
  EXPECT_EQ(out, L"<R a=\"x&quot;y\"><V>&lt;&amp;&gt;&apos;</V><W><C op='eq'>1</C></W><P>5%</P></R>");
}

TEST(TemplateFiller, MismatchesAndBadTextsAreErrorsAndNothingIsProduced) {
  struct Case {
    const char* name;
    std::wstring templ;
    Fields fields;
    HRESULT hr;
    const wchar_t* reason;
  } cases[] = {
      {"too few values", L"<R>%s%s</R>", {TemplateField::Text(L"a")}, E_INVALIDARG, L"more fields"},
      {"too many values", L"<R>%s</R>", {TemplateField::Text(L"a"), TemplateField::Text(L"b")}, E_INVALIDARG,
       L"1 fields but 2 values"},
      {"raw for a value", L"<R>%s</R>", {TemplateField::Raw(L"<x/>")}, E_INVALIDARG, L"takes a value"},
      {"value for a raw field", L"<R>%r</R>", {TemplateField::Text(L"x")}, E_INVALIDARG, L"takes a raw fragment"},
      {"unknown marker", L"<R>%d</R>", {TemplateField::Text(L"1")}, E_INVALIDARG, L"unknown field marker"},
      {"lone percent at the end", L"<R/>%", {}, E_INVALIDARG, L"lone"},
      {"a character XML cannot carry", L"<R>%s</R>", {TemplateField::Text(std::wstring(L"a\x01"))}, E_INVALIDARG,
       L"cannot carry"},
      {"a raw fragment that breaks the request", L"<R>%r</R>", {TemplateField::Raw(L"<open>")}, Xml::XML_E_PARSE,
       L"not well-formed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a known text, to prove that a failed fill writes nothing to the output.
    std::wstring out = L"untouched";
    std::wstring error;
    // Passes the case's vector as a span to the main overload.
    EXPECT_EQ(FillTemplate(c.templ, std::span<const TemplateField>(c.fields), &out, &error), c.hr);
    EXPECT_EQ(out, L"untouched");
    EXPECT_NE(error.find(c.reason), std::wstring::npos) << WideToUtf8(error);
  }
}

}  // namespace template_filler_test
}  // namespace
