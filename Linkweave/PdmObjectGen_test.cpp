// The object and link request generator: request texts for sequences of calls, classification with
// the outside value converter, and wrong arguments.
#include "Linkweave/PdmObjectGen.h"

#include <gtest/gtest.h>

#include <functional>

#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"

using linkweave_test::MakeTable;
using linkweave_test::PrintTo;

namespace {
namespace pdm_object_gen_test {

// Each test starts with a fresh generator; the helpers read back the request text and the thread's
// error object.
class PdmObjectGenTest : public linkweave_test::LinkweaveTest {
 protected:
  void SetUp() override {
    LinkweaveTest::SetUp();
    gen_ = CreateInstance<CPdmObjectGen>();
    // ASSERT stops the test here, so no later code uses a null generator.
    ASSERT_TRUE(gen_);
  }
  // Expects get_XML to succeed; passing false gives _bstr_t ownership of the returned BSTR so it
  // is freed.
  std::wstring Xml() {
    BSTR out = nullptr;
    EXPECT_EQ(gen_->get_XML(&out), S_OK);
    _bstr_t owned(out, false);
    return owned.str();
  }
  // A VT_EMPTY variant, which the generator treats as a table with no rows.
  static _variant_t Empty() { return _variant_t(); }
  static _bstr_t B(const wchar_t* s) { return _bstr_t(s); }
  // Wraps the expected Method text in the root. With no Methods the serializer writes
  // "<Request/>"; both forms end in "\r\n".
  static std::wstring Request(const std::wstring& methods) {
    return methods.empty() ? L"<Request/>\r\n" : L"<Request>" + methods + L"</Request>\r\n";
  }
  // The thread's error object: description and source.
  static std::pair<std::wstring, std::wstring> TakeError() {
    ComPtr<IErrorInfo> info;
    // With no error object, GetErrorInfo returns S_FALSE and both strings come back empty.
    // GetErrorInfo also clears the thread's error object, so each call takes the latest error.
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
    BSTR d = nullptr, s = nullptr;
    info->GetDescription(&d);
    info->GetSource(&s);
    // Passing false attaches to both returned BSTRs so they are freed here.
    _bstr_t description(d, false), source(s, false);
    return {description.str(), source.str()};
  }

  ComPtr<CPdmObjectGen> gen_;
};

// A new generator already holds the root. A null out-pointer returns E_FAIL rather than E_POINTER.
TEST_F(PdmObjectGenTest, NewGeneratorHoldsTheEmptyRequest) {
  EXPECT_EQ(Xml(), L"<Request/>\r\n");
  EXPECT_EQ(Xml(), L"<Request/>\r\n");  // reading changes nothing
  EXPECT_EQ(gen_->get_XML(nullptr), E_FAIL);
}

TEST_F(PdmObjectGenTest, RequestTextsForSequencesOfObjectAndLinkCalls) {
  using Call = std::function<HRESULT(IPdmObjectGen*)>;
  // The title tests escaping: the expected text has &amp;, &lt; and &quot;, while > and the
  // apostrophe stay literal.
  const _variant_t fields = MakeTable({{L"DOC.AUTHOR", L"jdoe"}, {L"DOC.TITLE", L"A & <B> \"q\" 'o'"}});
  const _variant_t linkFields = MakeTable({{L"CHILD_LINKS.QTY", L"2"}});
  // A table with no rows, which passes the width check and gives an IN_LINK without ATTRS.
  const _variant_t noRows = MakeTable({}, 2);
  struct Case {
    const char* name;
    std::vector<Call> calls;
    std::wstring methods;
  } cases[] = {
      {"document by key",
       {[](IPdmObjectGen* g) { return g->CreateObject(B(L"DOC"), B(L"D1"), B(L""), Empty()); }},
       L"<Method><Name>CreateObj</Name><IN_OBJECT id=\"DOC\"><ATTRS><ATTR id=\"DOC.DOC_KEY\" value=\"D1\"/></ATTRS>"
       L"</IN_OBJECT></Method>"},
      {"file key and version with fields",
       {[&](IPdmObjectGen* g) { return g->CreateObject(B(L"FILE"), B(L"F1"), B(L"3"), fields); }},
       L"<Method><Name>CreateObj</Name><IN_OBJECT id=\"FILE\"><ATTRS><ATTR id=\"FILE.FILE_ID\" value=\"F1\"/>"
       L"<ATTR id=\"FILE.VERSION\" value=\"3\"/><ATTR id=\"DOC.AUTHOR\" value=\"jdoe\"/>"
       L"<ATTR id=\"DOC.TITLE\" value=\"A &amp; &lt;B> &quot;q&quot; 'o'\"/></ATTRS></IN_OBJECT></Method>"},
      {"other spelling of FILE follows the general rule",
       {[](IPdmObjectGen* g) { return g->UpdateObject(B(L"File"), B(L"F1"), B(L"3"), Empty()); }},
       L"<Method><Name>UpdateObj</Name><IN_OBJECT id=\"File\"><ATTRS><ATTR id=\"File.File_KEY\" value=\"F1\"/>"
       L"<ATTR id=\"File.REVISION\" value=\"3\"/></ATTRS></IN_OBJECT></Method>"},
      {"no key, revision or fields",
       {[](IPdmObjectGen* g) { return g->UpdateObject(B(L"ITEM"), nullptr, B(L""), Empty()); }},
       L"<Method><Name>UpdateObj</Name><IN_OBJECT id=\"ITEM\"><ATTRS/></IN_OBJECT></Method>"},
      {"delete with and without all versions",
       {[](IPdmObjectGen* g) { return g->DeleteObject(B(L"ITEM"), B(L"I1"), B(L"A"), Empty(), VARIANT_TRUE); },
        [](IPdmObjectGen* g) { return g->DeleteObject(B(L"ITEM"), B(L"I1"), B(L"B"), Empty(), 1); },
        [](IPdmObjectGen* g) { return g->DeleteObject(B(L"ITEM"), B(L"I1"), B(L"C"), Empty(), VARIANT_FALSE); }},
       L"<Method><Name>DeleteObj</Name><IN_OBJECT id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.ITEM_KEY\" value=\"I1\"/>"
       L"<ATTR id=\"ITEM.REVISION\" value=\"A\"/></ATTRS></IN_OBJECT><PARAMS><PARAM id=\"DeleteAll\" value=\"Yes\"/>"
       L"</PARAMS></Method>"
       L"<Method><Name>DeleteObj</Name><IN_OBJECT id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.ITEM_KEY\" value=\"I1\"/>"
       L"<ATTR id=\"ITEM.REVISION\" value=\"B\"/></ATTRS></IN_OBJECT></Method>"
       L"<Method><Name>DeleteObj</Name><IN_OBJECT id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.ITEM_KEY\" value=\"I1\"/>"
       L"<ATTR id=\"ITEM.REVISION\" value=\"C\"/></ATTRS></IN_OBJECT></Method>"},
      {"links with and without link fields",
       {[&](IPdmObjectGen* g) {
          // Link fields give IN_LINK an ATTRS child, and the empty revision of ITEM gives no
          // REVISION attribute.
          return g->CreateLink(B(L"DOC_ITEM"), linkFields, B(L"DOC"), B(L"D1"), B(L"A"), Empty(), B(L"ITEM"),
                               B(L"I1"), B(L""), Empty());
        },
        [&](IPdmObjectGen* g) {
          // The zero-row table gives the same bare IN_LINK as the empty value on the next call.
          return g->UpdateLink(B(L"DOC_ITEM"), noRows, B(L"DOC"), B(L"D1"), B(L""), Empty(), B(L"ITEM"), B(L"I1"),
                               B(L""), Empty());
        },
        [](IPdmObjectGen* g) {
          // Shows an empty link table, the same as noRows for output.
          return g->DeleteLink(B(L"DOC_ITEM"), Empty(), B(L"DOC"), B(L"D1"), B(L""), Empty(), B(L"ITEM"), B(L"I1"),
                               B(L""), Empty());
        }},
       L"<Method><Name>CreateLink</Name><IN_OBJECT id=\"DOC\"><ATTRS><ATTR id=\"DOC.DOC_KEY\" value=\"D1\"/>"
       L"<ATTR id=\"DOC.REVISION\" value=\"A\"/></ATTRS></IN_OBJECT><IN_OBJECT id=\"ITEM\"><ATTRS>"
       L"<ATTR id=\"ITEM.ITEM_KEY\" value=\"I1\"/></ATTRS></IN_OBJECT><IN_LINK objID=\"DOC\" id=\"DOC_ITEM\"><ATTRS>"
       L"<ATTR id=\"CHILD_LINKS.QTY\" value=\"2\"/></ATTRS></IN_LINK></Method>"
       L"<Method><Name>UpdateLink</Name><IN_OBJECT id=\"DOC\"><ATTRS><ATTR id=\"DOC.DOC_KEY\" value=\"D1\"/></ATTRS>"
       L"</IN_OBJECT><IN_OBJECT id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.ITEM_KEY\" value=\"I1\"/></ATTRS></IN_OBJECT>"
       L"<IN_LINK objID=\"DOC\" id=\"DOC_ITEM\"/></Method>"
       L"<Method><Name>DeleteLink</Name><IN_OBJECT id=\"DOC\"><ATTRS><ATTR id=\"DOC.DOC_KEY\" value=\"D1\"/></ATTRS>"
       L"</IN_OBJECT><IN_OBJECT id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.ITEM_KEY\" value=\"I1\"/></ATTRS></IN_OBJECT>"
       L"<IN_LINK objID=\"DOC\" id=\"DOC_ITEM\"/></Method>"},
      {"mixed kinds in call order",
       {[](IPdmObjectGen* g) { return g->DeleteLink(B(L"L"), Empty(), B(L"A"), B(L""), B(L""), Empty(), B(L"B"),
                                                    B(L""), B(L""), Empty()); },
        [](IPdmObjectGen* g) { return g->CreateObject(B(L""), B(L"k"), B(L"r"), Empty()); }},
       L"<Method><Name>DeleteLink</Name><IN_OBJECT id=\"A\"><ATTRS/></IN_OBJECT><IN_OBJECT id=\"B\"><ATTRS/>"
       L"</IN_OBJECT><IN_LINK objID=\"A\" id=\"L\"/></Method>"
       L"<Method><Name>CreateObj</Name><IN_OBJECT id=\"\"><ATTRS><ATTR id=\"._KEY\" value=\"k\"/>"
       L"<ATTR id=\".REVISION\" value=\"r\"/></ATTRS></IN_OBJECT></Method>"},
  };
  // Each case gets a new generator, so Methods from earlier cases do not build up; assigning gen_
  // releases the previous one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gen_ = CreateInstance<CPdmObjectGen>();
    // Every call in a case must succeed; the request text then shows the calls in order.
    for (const Call& call : c.calls) EXPECT_EQ(call(gen_.get()), S_OK);
    EXPECT_EQ(Xml(), Request(c.methods));
  }
}

// A cell holding U+0007 makes the XML layer fail with XML_E_BADVALUE. The description comes from
// that error, and the Method built so far never reaches the request.
TEST_F(PdmObjectGenTest, AValueTheDocumentCannotCarryFailsTheCallWithoutAPartialMethod) {
  ASSERT_EQ(gen_->CreateObject(B(L"DOC"), B(L"D1"), B(L""), Empty()), S_OK);
  const std::wstring before = Xml();
  _variant_t fields = MakeTable({{L"DOC.TITLE", L"bell\x07"}});
  EXPECT_EQ(gen_->CreateObject(B(L"DOC"), B(L"D2"), B(L"A"), fields), Xml::XML_E_BADVALUE);
  auto [description, source] = TakeError();
  EXPECT_EQ(description, L"The value holds the character U+0007, which XML cannot carry.");
  EXPECT_EQ(source, L"Linkweave.PdmObjectGen");
  // The earlier successful Method is still there, unchanged, and nothing of the failed one is.
  EXPECT_EQ(Xml(), before);
}

TEST_F(PdmObjectGenTest, TablesOfVariantCellsAreReadAsText) {
  // A table of VT_VARIANT cells is read through GetString like a table of strings.
  _variant_t fields = MakeTable({{L"DOC.TITLE", L"t"}}, 2, VT_VARIANT);
  EXPECT_EQ(gen_->CreateObject(B(L"DOC"), B(L""), B(L""), fields), S_OK);
  EXPECT_EQ(Xml(), Request(L"<Method><Name>CreateObj</Name><IN_OBJECT id=\"DOC\"><ATTRS>"
                           L"<ATTR id=\"DOC.TITLE\" value=\"t\"/></ATTRS></IN_OBJECT></Method>"));
}

// The caller's tables may start at any index, up to the largest: exactly their cells are read,
// whatever the lower bounds.
TEST_F(PdmObjectGenTest, TablesWithAnyBoundsAreReadByTheirCells) {
  const std::vector<std::vector<std::wstring>> rows = {{L"DOC.TITLE", L"t"}, {L"DOC.AUTHOR", L"jdoe"}};
  // Tries each lower bound from the helper, using the same bound for both dimensions.
  for (LONG lower : testarrays::LowerBoundsFor(rows.size())) {
    SCOPED_TRACE(lower);
    gen_ = CreateInstance<CPdmObjectGen>();
    // ReadTable adds the lower bounds to its offsets, so the two rows come out in order whatever
    // the bounds.
    EXPECT_EQ(gen_->CreateObject(B(L"DOC"), B(L""), B(L""), testarrays::MakeTable(lower, lower, rows)), S_OK);
    EXPECT_EQ(Xml(), Request(L"<Method><Name>CreateObj</Name><IN_OBJECT id=\"DOC\"><ATTRS>"
                             L"<ATTR id=\"DOC.TITLE\" value=\"t\"/><ATTR id=\"DOC.AUTHOR\" value=\"jdoe\"/>"
                             L"</ATTRS></IN_OBJECT></Method>"));
  }
}

// Each wrong table must return E_INVALIDARG, name a table in its description, and leave the
// request as it was.
TEST_F(PdmObjectGenTest, WrongTablesFailAndLeaveNoMethod) {
  ASSERT_EQ(gen_->CreateObject(B(L"DOC"), B(L"D1"), B(L""), Empty()), S_OK);
  const std::wstring before = Xml();
  // A string is not an array, so it fails the rank check.
  _variant_t text(L"DOC.AUTHOR=jdoe");
  // One column with one row fails the two-column minimum.
  _variant_t oneColumn = MakeTable({{L"DOC.AUTHOR"}});
  VARIANT list;
  VariantInit(&list);
  std::wstring items[] = {L"a", L"b"};
  // Builds a one-dimensional array of two strings, which fails the rank check.
  CDpOleVariant(&list, items, 2);
  // Passing false attaches to list without copying, so the wrapper frees the array.
  _variant_t oneDimension(list, false);

  struct Case {
    const char* name;
    std::function<HRESULT()> call;
  } cases[] = {
      {"text", [&] { return gen_->CreateObject(B(L"DOC"), B(L"D2"), B(L""), text); }},
      {"one column", [&] { return gen_->UpdateObject(B(L"DOC"), B(L"D2"), B(L""), oneColumn); }},
      {"list", [&] { return gen_->DeleteObject(B(L"DOC"), B(L"D2"), B(L""), oneDimension, VARIANT_TRUE); }},
      {"second object of a link",
       [&] { return gen_->CreateLink(B(L"L"), Empty(), B(L"DOC"), B(L"D1"), B(L""), Empty(), B(L"ITEM"), B(L"I1"),
                                     B(L""), oneColumn); }},
      {"link fields",
       [&] { return gen_->UpdateLink(B(L"L"), text, B(L"DOC"), B(L"D1"), B(L""), Empty(), B(L"ITEM"), B(L"I1"),
                                     B(L""), Empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), E_INVALIDARG);
    auto [description, source] = TakeError();
    // Both messages in ReadTable contain "table", so a substring check covers rank and width
    // failures alike.
    EXPECT_NE(description.find(L"table"), std::wstring::npos) << WideToUtf8(description);
    EXPECT_EQ(source, L"Linkweave.PdmObjectGen");
    EXPECT_EQ(Xml(), before);
  }
}

TEST_F(PdmObjectGenTest, ClassificationsAreNumberedAndMarkTheRequest) {
  linkweave_test::ConverterRegistration converter;
  ASSERT_EQ(gen_->CreateObject(B(L"DOC"), B(L"D1"), B(L""), Empty()), S_OK);
  ASSERT_EQ(gen_->CreateObject(B(L"DOC"), B(L"D2"), B(L""), Empty()), S_OK);
  // Both rows have equal codes ("mm" and "mm", then two empty strings), so no conversion is tried.
  _variant_t same = MakeTable({{L"x", L"ATT_1", L"12", L"mm", L"mm"}, {L"x", L"ATT_2", L"a&b", L"", L""}});
  EXPECT_EQ(gen_->ClassifyItem(B(L"I1"), B(L"A"), B(L"CAT_1"), same), S_OK);
  // Empty values still produce a numbered Method, here MethodID 2, with no IN_CATEGORY.
  EXPECT_EQ(gen_->ClassifyItem(B(L"I2"), B(L""), B(L""), Empty()), S_OK);
  // The converter is created only when a row's codes differ, so none was created.
  EXPECT_EQ(linkweave_test::ClsConvertStandin::created, 0);  // equal codes need no converter
  // ContinueOnFailure is set on the root at the first classification, even though CreateObj
  // Methods came before it.
  EXPECT_EQ(Xml(),
            L"<Request ContinueOnFailure=\"Yes\">"
            L"<Method><Name>CreateObj</Name><IN_OBJECT id=\"DOC\"><ATTRS><ATTR id=\"DOC.DOC_KEY\" value=\"D1\"/>"
            L"</ATTRS></IN_OBJECT></Method>"
            L"<Method><Name>CreateObj</Name><IN_OBJECT id=\"DOC\"><ATTRS><ATTR id=\"DOC.DOC_KEY\" value=\"D2\"/>"
            L"</ATTRS></IN_OBJECT></Method>"
            L"<Method><Name>SetObjectClassification</Name><MethodID>1</MethodID><IN_OBJECT id=\"ITEM\"><ATTRS>"
            L"<ATTR id=\"ITEM.ITEM_KEY\" value=\"I1\"/><ATTR id=\"ITEM.REVISION\" value=\"A\"/></ATTRS></IN_OBJECT>"
            L"<IN_CATEGORY id=\"CAT_1\"><ATTRS><ATTR id=\"ATT_1\" value=\"12\"/><ATTR id=\"ATT_2\" value=\"a&amp;b\"/>"
            L"</ATTRS></IN_CATEGORY></Method>"
            L"<Method><Name>SetObjectClassification</Name><MethodID>2</MethodID><IN_OBJECT id=\"ITEM\"><ATTRS>"
            L"<ATTR id=\"ITEM.ITEM_KEY\" value=\"I2\"/></ATTRS></IN_OBJECT></Method>"
            L"</Request>\r\n");
}

TEST_F(PdmObjectGenTest, ClassificationValuesPassThroughTheConverterWhenTheCodesDiffer) {
  linkweave_test::ConverterRegistration converter;
  // LEN and KEEP have different codes, SAME has equal ones, and EMPTY compares "" with "in", which
  // also differ.
  _variant_t values = MakeTable({{L"", L"LEN", L"254", L"mm", L"in"},
                                 {L"", L"KEEP", L"7", L"refuse", L"x"},
                                 {L"", L"SAME", L"5", L"in", L"in"},
                                 {L"", L"EMPTY", L"3", L"", L"in"}});
  ASSERT_EQ(gen_->ClassifyItem(B(L"I1"), B(L"A"), B(L"CAT"), values), S_OK);
  EXPECT_NE(Xml().find(L"<IN_CATEGORY id=\"CAT\"><ATTRS><ATTR id=\"LEN\" value=\"10.00\"/>"
                       L"<ATTR id=\"KEEP\" value=\"7\"/><ATTR id=\"SAME\" value=\"5\"/>"
                       L"<ATTR id=\"EMPTY\" value=\"3\"/></ATTRS></IN_CATEGORY>"),
            std::wstring::npos)
      << WideToUtf8(Xml());
  EXPECT_EQ(linkweave_test::ClsConvertStandin::created, 1);  // one converter for the call
  EXPECT_EQ(linkweave_test::ClsConvertStandin::calls,
            (std::vector<std::wstring>{L"254|mm|in|254", L"7|refuse|x|7", L"3||in|3"}));
  ASSERT_EQ(gen_->ClassifyItem(B(L"I1"), B(L"A"), B(L"CAT"), values), S_OK);
  // A second call creates a second converter, since each ClassifyItem holds its own.
  EXPECT_EQ(linkweave_test::ClsConvertStandin::created, 2);  // each call makes its own
}

TEST_F(PdmObjectGenTest, WithoutConverterValuesStayUnconverted) {
  // No converter is registered here, so the ProgID does not resolve and the value stays as it was.
  _variant_t values = MakeTable({{L"", L"LEN", L"254", L"mm", L"in"}});
  ASSERT_EQ(gen_->ClassifyItem(B(L"I1"), B(L""), B(L"CAT"), values), S_OK);
  EXPECT_NE(Xml().find(L"<ATTR id=\"LEN\" value=\"254\"/>"), std::wstring::npos);
}

TEST_F(PdmObjectGenTest, ClassificationWithoutFiveColumnsKeepsItsMethodAndFails) {
  _variant_t four = MakeTable({{L"", L"LEN", L"254", L"mm"}});
  // Four columns fail the exact-five check, yet the Method with MethodID 1, and the
  // ContinueOnFailure mark, are committed before the error returns.
  EXPECT_EQ(gen_->ClassifyItem(B(L"I1"), B(L"A"), B(L"CAT"), four), E_INVALIDARG);
  EXPECT_EQ(TakeError().second, L"Linkweave.PdmObjectGen");
  EXPECT_EQ(Xml(), L"<Request ContinueOnFailure=\"Yes\"><Method><Name>SetObjectClassification</Name>"
                   L"<MethodID>1</MethodID><IN_OBJECT id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.ITEM_KEY\" value=\"I1\"/>"
                   L"<ATTR id=\"ITEM.REVISION\" value=\"A\"/></ATTRS></IN_OBJECT></Method></Request>\r\n");
}

TEST_F(PdmObjectGenTest, AFailingConverterFailsTheCallWithoutAPartialMethod) {
  linkweave_test::ConverterRegistration converter;
  _variant_t failing = MakeTable({{L"", L"LEN", L"254", L"fail", L"in"}});
  EXPECT_EQ(gen_->ClassifyItem(B(L"I1"), B(L"A"), B(L"CAT"), failing), E_UNEXPECTED);
  EXPECT_EQ(TakeError().second, L"Linkweave.PdmObjectGen");
  // Nothing was committed, so the root has no Methods and no ContinueOnFailure mark.
  EXPECT_EQ(Xml(), L"<Request/>\r\n");
  // The number it did not use goes to the next classification.
  EXPECT_EQ(gen_->ClassifyItem(B(L"I1"), B(L"A"), B(L""), Empty()), S_OK);
  // The counter did not advance on the failed call, so this Method is numbered 1.
  EXPECT_NE(Xml().find(L"<MethodID>1</MethodID>"), std::wstring::npos);
}

TEST_F(PdmObjectGenTest, CallableByNameThroughIDispatch) {
  // Obtains IDispatch from the same object, to call members by name.
  ComPtr<IDispatch> disp = ComPtr<IPdmObjectGen>(gen_.get()).As<IDispatch>();
  ASSERT_TRUE(disp);
  // The fourth argument is an empty variant for the field table, and the VT_BOOL VARIANT_TRUE asks
  // for DeleteAll.
  EXPECT_EQ(DispatchInvoke(disp.get(), L"DeleteObject", DISPATCH_METHOD,
                           {_variant_t(L"DOC"), _variant_t(L"D1"), _variant_t(L""), _variant_t(),
                            _variant_t(static_cast<short>(VARIANT_TRUE), VT_BOOL)},
                           nullptr),
            S_OK);
  _variant_t xml;
  // The XML member is read as a property get, giving the request text in a variant.
  EXPECT_EQ(DispatchInvoke(disp.get(), L"XML", DISPATCH_PROPERTYGET, {}, &xml), S_OK);
  EXPECT_EQ(_bstr_t(xml).str(),
            Request(L"<Method><Name>DeleteObj</Name><IN_OBJECT id=\"DOC\"><ATTRS>"
                    L"<ATTR id=\"DOC.DOC_KEY\" value=\"D1\"/></ATTRS></IN_OBJECT><PARAMS>"
                    L"<PARAM id=\"DeleteAll\" value=\"Yes\"/></PARAMS></Method>"));
}

}  // namespace pdm_object_gen_test
}  // namespace
