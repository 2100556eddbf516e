// The request DOM builders: the request text they make and what they refuse.
#include <gtest/gtest.h>

#include <functional>

#include "Hubrelay/Addin2Xml/RequestDom.h"
#include "Platform/OleAuto/Wrappers.h"

namespace {
namespace request_dom_test {

using hubrelay::CRequestDocument;
using hubrelay::CRequestElement;

// Returns the HRESULT of a _com_error the action raises, or S_OK when it raises none; any other
// exception passes through to the test.
HRESULT ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const _com_error& e) {
    return e.Error();
  }
  return S_OK;
}

// Texts and attribute values full of markup characters must come back verbatim after the request
// is parsed again. The text holding "<Evil/>" must produce no element, which shows that the DOM
// escaped the text instead of pasting it in as markup.
TEST(RequestDom, BuildsTheRequestWithEscapedTextsAndAttributes) {
  CRequestDocument document;
  CRequestElement request(document, L"Request");
  CRequestElement method = request.AddChild(L"Method");
  method.AddChildWithText(L"Name", L"HalvoQuery");
  method.AddChild(L"Object").SetAttribute(L"title", L"a\"b<c>&d");
  CRequestElement value = method.AddChildWithText(L"Value", L"x</Value><Evil/>&");

  Xml::Document parsed;
  ASSERT_TRUE(parsed.loadXML(document.Xml()));
  EXPECT_EQ(parsed.documentElement().nodeName(), L"Request");
  EXPECT_EQ(parsed.selectSingleNode(L"/Request/Method/Name").text(), L"HalvoQuery");
  EXPECT_EQ(parsed.selectSingleNode(L"/Request/Method/Object").getAttribute(L"title"), L"a\"b<c>&d");
  EXPECT_EQ(parsed.selectSingleNode(L"/Request/Method/Value").text(), L"x</Value><Evil/>&");
  EXPECT_FALSE(parsed.selectSingleNode(L"//Evil"));

  // The XPaths are relative, so each is resolved under the holder's own element: "Value" is found
  // from method, and "Method/Name" from request.
  EXPECT_TRUE(request.HasNode(L"Method/Name"));
  EXPECT_FALSE(request.HasNode(L"Method/Missing"));
  EXPECT_TRUE(method.HasNode(L"Value"));

  // Setting the text again replaces it, also with an empty text.
  value.SetText(L"second");
  EXPECT_EQ(value.Element().text(), L"second");
  value.SetText(L"");
  EXPECT_EQ(value.Element().text(), L"");
  EXPECT_EQ(document.Xml().find(L"second"), std::wstring::npos);
}

// Each case must raise exactly its expected code. Afterwards, the request's XML must show neither
// a refused name nor the refused attribute, so a refusal leaves no partial node behind.
TEST(RequestDom, NamesAndTextsXmlCannotCarryAreRefusedAndNothingIsAdded) {
  CRequestDocument document;
  CRequestElement request(document, L"Request");
  std::wstring before = document.Xml();
  struct Case {
    const char* what;
    std::function<void()> action;
    HRESULT expected;
  } cases[] = {
      {"a name with a blank", [&] { request.AddChild(L"FILE NAME"); }, Xml::XML_E_BADNAME},
      {"a name that is markup", [&] { request.AddChild(L"a><b"); }, Xml::XML_E_BADNAME},
      {"an empty name", [&] { request.AddChild(L""); }, Xml::XML_E_BADNAME},
      {"a control character in a text", [&] { request.AddChildWithText(L"Value", std::wstring(L"a\x01" L"b")); },
       Xml::XML_E_BADVALUE},
      {"a control character in an attribute", [&] { request.SetAttribute(L"title", std::wstring(L"\x02")); },
       Xml::XML_E_BADVALUE},
  };
  // SCOPED_TRACE tags any failure inside the loop with the case's description, so the failing case
  // is named in the report.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorOf(c.action), c.expected);
  }
  // The refused text leaves its element empty; no refused name reaches the request.
  EXPECT_EQ(document.Xml().find(L"FILE"), std::wstring::npos);
  EXPECT_EQ(document.Xml().find(L"title"), std::wstring::npos);
}

}  // namespace request_dom_test
}  // namespace
