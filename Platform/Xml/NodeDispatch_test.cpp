/*
 * Loads a small document, wraps its CONFIG element with NodeAsDispatch and drives it only through
 * DispatchInvoke by member name, as a late-bound caller would. It checks the property getters,
 * getAttribute for present and missing attributes, and XPath searches relative to the node. It
 * also checks that the object reflects later changes made through the document, and the null cases
 * of both conversion functions.
 */
#include <gtest/gtest.h>

#include "Platform/Com/Dispatch.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Xml/NodeDispatch.h"

namespace {
namespace node_dispatch_test {

TEST(NodeDispatch, ANodeIsReadAndSearchedByName) {
  Xml::Document document;
  ASSERT_TRUE(document.loadXML(L"<SPACE><VIX_TAB><CONFIG mode=\"list\"><COLUMN>A</COLUMN><COLUMN>B</COLUMN>"
                               L"</CONFIG></VIX_TAB></SPACE>"));
  ComPtr<IDispatch> config = Xml::NodeAsDispatch(document.selectSingleNode(L"//CONFIG"));
  ASSERT_TRUE(config);
  _variant_t name, text, xml, attribute, missing;
  EXPECT_EQ(DispatchInvoke(config.get(), L"nodeName", DISPATCH_PROPERTYGET, {}, &name.GetVARIANT()), S_OK);
  EXPECT_EQ(BstrToWstring(name.bstrVal), L"CONFIG");
  DispatchInvoke(config.get(), L"text", DISPATCH_PROPERTYGET, {}, &text.GetVARIANT());
  // text joins the text of all descendants, so the two COLUMN values give "AB".
  EXPECT_EQ(BstrToWstring(text.bstrVal), L"AB");
  DispatchInvoke(config.get(), L"xml", DISPATCH_PROPERTYGET, {}, &xml.GetVARIANT());
  // xml gives the element's own markup, with no declaration and no enclosing document.
  EXPECT_EQ(BstrToWstring(xml.bstrVal), L"<CONFIG mode=\"list\"><COLUMN>A</COLUMN><COLUMN>B</COLUMN></CONFIG>");
  DispatchInvoke(config.get(), L"getAttribute", DISPATCH_METHOD, {_variant_t(L"mode")}, &attribute.GetVARIANT());
  EXPECT_EQ(BstrToWstring(attribute.bstrVal), L"list");
  DispatchInvoke(config.get(), L"getAttribute", DISPATCH_METHOD, {_variant_t(L"none")}, &missing.GetVARIANT());
  EXPECT_EQ(missing.vt, VT_NULL);

  _variant_t second, list, length;
  // The XPath is relative to CONFIG: [2] picks the second COLUMN child, whose text is B.
  ASSERT_EQ(DispatchInvoke(config.get(), L"selectSingleNode", DISPATCH_METHOD, {_variant_t(L"COLUMN[2]")},
                           &second.GetVARIANT()),
            S_OK);
  ASSERT_EQ(second.vt, VT_DISPATCH);
  EXPECT_EQ(Xml::NodeOfDispatch(second.pdispVal).text(), L"B");
  DispatchInvoke(config.get(), L"selectNodes", DISPATCH_METHOD, {_variant_t(L"COLUMN")}, &list.GetVARIANT());
  DispatchInvoke(list.pdispVal, L"length", DISPATCH_PROPERTYGET, {}, &length.GetVARIANT());
  EXPECT_EQ(length.lVal, 2);
  _variant_t none;
  DispatchInvoke(config.get(), L"selectSingleNode", DISPATCH_METHOD, {_variant_t(L"ROW")}, &none.GetVARIANT());
  // No match is still a VT_DISPATCH, holding a null pointer, not VT_EMPTY.
  EXPECT_EQ(none.vt, VT_DISPATCH);
  EXPECT_EQ(none.pdispVal, nullptr);

  // The object is the node itself: a change through the document shows through it.
  document.selectSingleNode(L"//CONFIG").setAttribute(L"mode", L"grid");
  DispatchInvoke(config.get(), L"getAttribute", DISPATCH_METHOD, {_variant_t(L"mode")}, &attribute.GetVARIANT());
  EXPECT_EQ(BstrToWstring(attribute.bstrVal), L"grid");
  // A null node gives a null object rather than an object around nothing.
  EXPECT_FALSE(Xml::NodeAsDispatch(Xml::Node()));
  // The list object has no node behind it, so NodeOfDispatch gives a null node.
  EXPECT_FALSE(Xml::NodeOfDispatch(list.pdispVal));
}

}  // namespace node_dispatch_test
}  // namespace
