/*
 * Exercises XmlWriter and PrettyPrint. The writer tests cover the exact output of a built request
 * with its escaping, a round trip through the Document parser, and a parameterized table of misuse
 * calls that must stop the writer. Further tests check how str() shows a start tag still open for
 * attributes, and how pretty-printing handles well-formed and malformed input.
 */
#include "Platform/Xml/XmlWriter.h"

#include <gtest/gtest.h>

#include "Platform/Xml/Dom.h"

namespace Xml {
namespace {
namespace xml_writer_test {

TEST(XmlWriter, BuildsARequestWithEscapedTextAndAttributes) {
  XmlWriter w;
  // The raw fragment closes the pending "<Request" start tag first and is then appended exactly as
  // given.
  w.startElement(L"Request").raw(L"<Session id=\"7\"/>");
  // In an attribute value, '&', '<' and '"' become entities while '>' and "'" stay literal, as the
  // expected string below shows.
  w.startElement(L"Method").attribute(L"kind", L"a&b <c> \"q\" 'p'");
  // In element text, '>' becomes &gt; as well, but both quote characters stay literal.
  w.element(L"Name", L"Fish & Chips <Ltd> \"x\" 'y'");
  // An empty value still yields a start and end tag pair, "<Empty></Empty>", never "<Empty/>".
  w.element(L"Empty", L"");
  w.endElement().endElement();
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w.depth(), 0u);
  EXPECT_EQ(w.str(),
            L"<Request><Session id=\"7\"/><Method kind=\"a&amp;b &lt;c> &quot;q&quot; 'p'\">"
            L"<Name>Fish &amp; Chips &lt;Ltd&gt; \"x\" 'y'</Name><Empty></Empty></Method></Request>");
}

TEST(XmlWriter, WhatItWritesReadsBackUnchanged) {
  // The value carries CR LF, a tab, every entity character, a "]]>" run and non-ASCII characters,
  // so each escape and the CR that a parser would otherwise normalize must survive the trip.
  const std::wstring tricky = L"line1\r\nline2\ttab & <x> ]]> \"'\" € 日本";
  XmlWriter w;
  w.startElement(L"r").attribute(L"v", tricky).text(tricky).endElement();
  ASSERT_TRUE(w.ok());
  Document doc;
  ASSERT_TRUE(doc.loadXML(w.str())) << doc.parseError().reason;
  EXPECT_EQ(doc.documentElement().getAttribute(L"v"), tricky);
  // The content is a single plain text node: with '>' escaped, the "]]>" run is written as
  // "]]&gt;" and needs no CDATA section.
  EXPECT_EQ(doc.documentElement().firstChild().nodeName(), L"#text");
  // The element text keeps every character; only the DOM's text trims the ends.
  EXPECT_EQ(doc.documentElement().text(), tricky);
}

struct MisuseCase {
  const char* what;
  // Applied after startElement(L"ok"), so exactly one element is open when the misuse happens.
  void (*run)(XmlWriter&);
};
// Lets gtest print a case by its name in failure messages.
void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.what; }

class WriterMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(WriterMisuse, StopsTheWriterWithAReason) {
  XmlWriter w;
  w.startElement(L"ok");
  GetParam().run(w);
  EXPECT_FALSE(w.ok());
  EXPECT_FALSE(w.error().empty());
  // Nothing more is written once stopped.
  const std::wstring stopped = w.str();
  // These calls would be valid on a fresh writer, so any change to str() would show that a stopped
  // writer still writes.
  w.startElement(L"later").text(L"x").endElement();
  EXPECT_EQ(w.str(), stopped);
}

// Cases: a space in an element name, an attribute name starting with a digit, an attribute after
// text, a second end with only "ok" open, and a control character. The last lambda names each
// instance after its what field.
INSTANTIATE_TEST_SUITE_P(
    Calls, WriterMisuse,
    ::testing::Values(
        MisuseCase{"BadElementName", [](XmlWriter& w) { w.startElement(L"a b"); }},
        MisuseCase{"BadAttributeName", [](XmlWriter& w) { w.attribute(L"1a", L"v"); }},
        MisuseCase{"AttributeAfterContent", [](XmlWriter& w) { w.text(L"t").attribute(L"a", L"v"); }},
        MisuseCase{"EndWithNothingOpen", [](XmlWriter& w) { w.endElement().endElement(); }},
        MisuseCase{"ControlCharacter", [](XmlWriter& w) { w.text(std::wstring(L"a\x01")); }}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(XmlWriter, OpenStartTagShowsClosed) {
  XmlWriter w;
  w.startElement(L"a").attribute(L"k", L"v");
  // The pending start tag is shown closed with '>' although depth() still counts it as open.
  EXPECT_EQ(w.str(), L"<a k=\"v\">");
  EXPECT_EQ(w.depth(), 1u);
}

// ---- Pretty-printing --------------------------------------------------------------------------------------

TEST(PrettyPrint, IndentsElementsByTabsAndDropsTheDeclaration) {
  // The input has a declaration, a self-closing element, mixed content, a comment and a CDATA
  // section, to check which of these are kept as written.
  const auto out = PrettyPrint(
      L"<?xml version=\"1.0\"?><Request><Method><Name>Q &amp; A</Name><Empty/>"
      L"<Mixed>a<b>c</b></Mixed><!--c--><Data><![CDATA[<x>]]></Data></Method></Request>");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out,
            L"<Request>\r\n"
            L"\t<Method>\r\n"
            L"\t\t<Name>Q &amp; A</Name>\r\n"
            L"\t\t<Empty/>\r\n"
            L"\t\t<Mixed>a<b>c</b></Mixed>\r\n"
            L"\t\t<!--c-->\r\n"
            L"\t\t<Data><![CDATA[<x>]]></Data>\r\n"
            L"\t</Method>\r\n"
            L"</Request>");
}

TEST(PrettyPrint, AttributesWithAngleBracketsStayInTheStartTag) {
  // A single-quoted value holding '>' comes back double-quoted, and the '>' does not end the tag.
  const auto out = PrettyPrint(L"<a k='x>y'><b/></a>");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, L"<a k=\"x>y\">\r\n\t<b/>\r\n</a>");
}

TEST(PrettyPrint, NothingForTextThatIsNotXml) {
  // Plain text and a mismatched end tag both give no result.
  EXPECT_FALSE(PrettyPrint(L"the post failed, no reply").has_value());
  EXPECT_FALSE(PrettyPrint(L"<a><b></a>").has_value());
}

}  // namespace
}  // namespace xml_writer_test
}  // namespace Xml
