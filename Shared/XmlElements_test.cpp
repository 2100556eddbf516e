/*
 * Checks the element and attribute builders: the values they attach, the HRESULTs they raise for
 * null nodes and bad names, and that a refused value leaves the document unchanged.
 */
#include "Shared/XmlElements.h"

#include <gtest/gtest.h>

namespace {
namespace xml_elements_test {

TEST(XmlElementsTest, ElementsAndAttributesAreAttachedWithTheirValues) {
  Xml::Document doc;
  ASSERT_TRUE(doc.loadXML(L"<Request/>"));
  Xml::Node root = doc.documentElement();
  Xml::Node method = AddElement(doc, root, L"Method");
  AddElementWithValue(doc, method, L"Name", _variant_t(L"GetTable"));
  Xml::Node count = AddElementWithValue(doc, method, L"Count", _variant_t(42));
  // Markup characters in an attribute value come back unchanged through text().
  Xml::Node id = AddAttributeWithValue(doc, count, L"id", _variant_t(L"a<&>\""));
  AddAttribute(doc, count, L"empty");
  EXPECT_EQ(id.text(), L"a<&>\"");
  EXPECT_EQ(doc.selectSingleNode(L"/Request/Method/Name").text(), L"GetTable");
  EXPECT_EQ(doc.selectSingleNode(L"/Request/Method/Count").text(), L"42");
  // An attribute added without a value reads back as an empty string.
  EXPECT_EQ(*count.getAttribute(L"empty"), L"");
  // Setting an attribute of the same name again replaces it.
  AddAttributeWithValue(doc, count, L"id", _variant_t(L"second"));
  EXPECT_EQ(*count.getAttribute(L"id"), L"second");
  Xml::Document reread;
  // Serializing and parsing again proves the built document is well-formed and keeps the replaced
  // attribute.
  ASSERT_TRUE(reread.loadXML(doc.xml())) << "the result is well-formed";
  EXPECT_EQ(*reread.selectSingleNode(L"//Count").getAttribute(L"id"), L"second");
}

TEST(XmlElementsTest, NullNodesAndBadNamesRaise) {
  Xml::Document doc;
  ASSERT_TRUE(doc.loadXML(L"<Request/>"));
  // Runs the call and gives the HRESULT of the _com_error it throws, or S_OK when nothing is
  // thrown.
  auto codeOf = [](auto&& run) {
    try {
      run();
    } catch (const _com_error& e) {
      return e.Error();
    }
    return S_OK;
  };
  EXPECT_EQ(codeOf([&] { AddElement(doc, Xml::Node(), L"X"); }), E_POINTER);
  EXPECT_EQ(codeOf([&] { AddAttribute(doc, Xml::Node(), L"x"); }), E_POINTER);
  // A name may not start with a digit, so "1bad" is refused before any node is created.
  EXPECT_EQ(codeOf([&] { AddElement(doc, doc.documentElement(), L"1bad"); }), Xml::XML_E_BADNAME);
  EXPECT_EQ(codeOf([&] { AddAttribute(doc, doc.documentElement(), _bstr_t()); }), Xml::XML_E_BADNAME);
  EXPECT_EQ(doc.documentElement().childNodes().length(), 0) << "nothing is left half-built";
}

TEST(XmlElementsTest, AValueWithoutTextFormLeavesNothingBehind) {
  Xml::Document doc;
  ASSERT_TRUE(doc.loadXML(L"<Request id='old'/>"));
  Xml::Node root = doc.documentElement();
  // A VARIANT holding a SAFEARRAY of two BSTRs; the test expects put_nodeTypedValue to refuse it.
  const _variant_t list(SafeArrayCreateVector(VT_BSTR, 0, 2), VT_BSTR, false);
  auto codeOf = [](auto&& run) {
    try {
      run();
    } catch (const _com_error& e) {
      return e.Error();
    }
    return S_OK;
  };
  EXPECT_TRUE(FAILED(codeOf([&] { AddElementWithValue(doc, root, L"Keys", list); })));
  // The element was refused before AttachElement ran, so the root still has no children.
  EXPECT_EQ(root.childNodes().length(), 0) << "no empty element is left in the request";
  EXPECT_TRUE(FAILED(codeOf([&] { AddAttributeWithValue(doc, root, L"id", list); })));
  EXPECT_EQ(*root.getAttribute(L"id"), L"old") << "the attribute keeps the value it had";
}

}  // namespace xml_elements_test
}  // namespace
