/*
 * Tests XPath selection on the Dom.h Document. A table of expressions is run from the document
 * element of a sample reply. Other tests select from nodes and attributes and check how invalid
 * expressions fail. Attribute cursors are checked against selectNodes, node for node. XPathLiteral
 * is checked by quoting awkward values and matching each one in a real query.
 */
#include "Platform/Xml/XPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Xml/Dom.h"

namespace Xml {
namespace {
namespace x_path_test {

// Two MethodResponse elements: the first holds two prefixed rows with dotted attribute names, and
// the second failed with two Messages. The table's counts and texts depend on this layout.
const wchar_t kReply[] =
    L"<Response><ResultCode>Ok</ResultCode>"
    L"<MethodResponse><ResultCode>Ok</ResultCode><UvoResult><xml>"
    L"<rs:data><z:row ITEM_KEY='I-1' FILE.FILE_NAME='a.prt'/><z:row ITEM_KEY='I-2' FILE.FILE_NAME='b.prt'/></rs:data>"
    L"</xml></UvoResult></MethodResponse>"
    L"<MethodResponse><ResultCode>Failed</ResultCode><Messages>"
    L"<Message ID='E-1' Desc='first'/><Message ID='E-2' Desc='second'/></Messages></MethodResponse>"
    L"</Response>";

// EXPECT_TRUE reports the parser's reason without stopping, so a failed load still returns the
// document and later checks fail too.
Document Reply() {
  Document doc;
  EXPECT_TRUE(doc.loadXML(kReply)) << doc.parseError().reason;
  return doc;
}

// ---- Selection --------------------------------------------------------------------------------------------

struct SelectCase {
  const char* name;
  const wchar_t* xpath;
  long count;          // nodes selected from the document element
  const wchar_t* first;  // text of the first one
};
// Makes gtest print a parameter by its case name only.
void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class SelectTable : public ::testing::TestWithParam<SelectCase> {};

// What a cursor reads ("name=value;" each), "-" for a null cursor.
std::string Read(AttributeCursor cursor) {
  if (!cursor) return "-";
  std::string text;
  AttributeText read[4];
  while (cursor) {
    // Attributes come at most four per call, and n counts the entries filled. The loop ends only
    // once the cursor converts to false.
    const std::size_t n = cursor.read(read, std::size(read));
    for (std::size_t i = 0; i < n; ++i) text += std::string(read[i].name) + "=" + std::string(read[i].value) + ";";
  }
  return text;
}

// The selection as cursors: one for each node of selectNodes, in its order, with its result.
void ExpectCursorsAsNodes(const Node& context, const std::wstring& xpath) {
  NodeList nodes;
  const HRESULT nodesResult = context.selectNodes(xpath, nodes);
  std::vector<AttributeCursor> cursors{AttributeCursor()};  // emptied by the selection
  // The cursor form must give the same HRESULT as selectNodes and clear the placeholder cursor.
  EXPECT_EQ(context.selectAttributeCursors(xpath, cursors), nodesResult);
  ASSERT_EQ(cursors.size(), static_cast<std::size_t>(nodes.length()));
  // The index is streamed so that a mismatch names its position.
  for (long i = 0; i < nodes.length(); ++i) EXPECT_EQ(Read(cursors[i]), Read(nodes.item(i).attributeCursor())) << i;
}

TEST_P(SelectTable, FromTheDocumentElement) {
  const SelectCase& c = GetParam();
  Document doc = Reply();
  Node response = doc.documentElement();
  NodeList all = response.selectNodes(c.xpath);
  EXPECT_EQ(all.length(), c.count);
  Node first = response.selectSingleNode(c.xpath);
  // In zero-count cases first is null, and the expected text is the empty string.
  EXPECT_EQ(static_cast<bool>(first), c.count > 0);
  EXPECT_EQ(first.text(), c.first);
  if (c.count > 0) {
    // The single selection must be the same node as the first item of the full list.
    EXPECT_TRUE(first == all.item(0));
  }
  ExpectCursorsAsNodes(response, c.xpath);
}

// The lambda turns each case name into the test name. Relative counts 1 because ResultCode matches
// only Response's own child, not the two nested ones. Position 0 and the unprefixed //data and
// //row all select nothing.
INSTANTIATE_TEST_SUITE_P(
    Expressions, SelectTable,
    ::testing::Values(
        SelectCase{"AnyDepth", L"//MethodResponse/ResultCode", 2, L"Ok"},
        SelectCase{"Relative", L"ResultCode", 1, L"Ok"},
        SelectCase{"PrefixedNames", L"MethodResponse/UvoResult/xml/rs:data/z:row", 2, L""},
        SelectCase{"DottedAttribute", L"//MethodResponse/UvoResult/xml/rs:data/z:row/@FILE.FILE_NAME", 2, L"a.prt"},
        SelectCase{"Predicate", L"//z:row[@ITEM_KEY='I-2']/@FILE.FILE_NAME", 1, L"b.prt"},
        SelectCase{"FirstPosition", L"//Messages/Message[1]/@ID", 1, L"E-1"},
        SelectCase{"SecondPosition", L"//Messages/Message[2]/@Desc", 1, L"second"},
        SelectCase{"PositionZero", L"//Messages/Message[0]/@ID", 0, L""},  // positions count from 1
        SelectCase{"LocalNameOnly", L"//data", 0, L""},                     // prefixed names match only as written
        SelectCase{"PredicateOnChild", L"MethodResponse[ResultCode='Failed']/Messages/Message/@ID", 2, L"E-1"},
        SelectCase{"UnprefixedRow", L"//row", 0, L""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Selection, RelativeToAnyNodeAndFromAttributes) {
  Document doc = Reply();
  NodeList methods = doc.selectNodes(L"//Response/MethodResponse");
  ASSERT_EQ(methods.length(), 2);
  EXPECT_EQ(methods.item(1).selectSingleNode(L"ResultCode").text(), L"Failed");
  EXPECT_EQ(methods.item(1).selectSingleNode(L"Messages/Message/@ID").text(), L"E-1");
  EXPECT_FALSE(methods.item(0).selectSingleNode(L"Messages"));
  Node id = methods.item(1).selectSingleNode(L"Messages/Message/@ID");
  EXPECT_EQ(id.nodeType(), NODE_ATTRIBUTE);
  // From an attribute, .. reaches its owner element, so @Desc is that of the first Message.
  EXPECT_EQ(id.selectSingleNode(L"../@Desc").text(), L"first");
  EXPECT_EQ(id.selectSingleNode(L"ancestor::MethodResponse").selectSingleNode(L"ResultCode").text(), L"Failed");
  // Selected nodes are live nodes of the document.
  Node code = doc.selectSingleNode(L"/Response/ResultCode");
  // Changing the selected node changes the document itself.
  code.put_text(L"Warning");
  EXPECT_EQ(doc.documentElement().firstChild().text(), L"Warning");
  // Results come in document order.
  NodeList ids = doc.selectNodes(L"//Message[2]/@ID | //Message[1]/@ID");
  ASSERT_EQ(ids.length(), 2);
  EXPECT_EQ(ids.item(0).text(), L"E-1");
}

TEST(Selection, TheDeclarationIsNoNodeOfTheXPathModel) {
  Document doc;
  ASSERT_TRUE(doc.loadXML(L"<?xml version='1.0'?><?app x?><r/>"));
  // Only the processing instruction and r count; the declaration does not.
  EXPECT_EQ(doc.selectNodes(L"/node()").length(), 2);
  EXPECT_EQ(doc.selectSingleNode(L"/node()").nodeName(), L"app");
  EXPECT_EQ(doc.childNodes().length(), 3);  // the DOM shows it as a processing instruction
}

TEST(Selection, InvalidExpressionsFailCleanly) {
  Document doc = Reply();
  for (const wchar_t* bad : {L"//[", L"Message[", L"", L"count(//Message)", L"@", L"//Message[@ID='x]"}) {
    Node one;
    // The string's length is streamed so that a failing case can be told apart, for example 0 for
    // the empty expression.
    EXPECT_EQ(doc.selectSingleNode(bad, one), XML_E_XPATH) << std::wstring(bad).size();
    EXPECT_FALSE(one);
    NodeList many;
    EXPECT_EQ(doc.selectNodes(bad, many), XML_E_XPATH);
    EXPECT_EQ(many.length(), 0);
    // The forms that return their result give a null node or an empty list instead of an error.
    EXPECT_FALSE(doc.selectSingleNode(bad));
    EXPECT_EQ(doc.selectNodes(bad).length(), 0);
  }
  Node none;
  // A valid expression that matches nothing gives S_FALSE, not an error.
  EXPECT_EQ(doc.selectSingleNode(L"//Nothing", none), S_FALSE);
  Node some;
  EXPECT_EQ(doc.selectSingleNode(L"//Message", some), S_OK);
}

TEST(Selection, CursorsFollowTheNodesSelected) {
  Document doc = Reply();
  std::vector<AttributeCursor> rows;
  ASSERT_EQ(doc.selectAttributeCursors(L"//rs:data/z:row", rows), S_OK);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Read(rows[0]), "ITEM_KEY=I-1;FILE.FILE_NAME=a.prt;");
  EXPECT_EQ(Read(rows[1]), "ITEM_KEY=I-2;FILE.FILE_NAME=b.prt;");
  // Attributes, text, the declaration, nothing and invalid expressions: as selectNodes gives them.
  Document declared;
  ASSERT_TRUE(declared.loadXML(L"<?xml version='1.0'?><?app x?><r a='1'>t<e/></r>"));
  for (const wchar_t* xpath : {L"/node()", L"//node()", L"//@*", L"//e | //@a", L"//none"})
    ExpectCursorsAsNodes(declared, xpath);
  for (const wchar_t* bad : {L"//[", L"count(//e)"}) {
    // One cursor is put in first to check that a failure leaves the vector empty.
    rows.assign(1, AttributeCursor());
    EXPECT_EQ(declared.selectAttributeCursors(bad, rows), XML_E_XPATH);
    EXPECT_TRUE(rows.empty());
  }
  // A subtree outside the tree selects within itself only.
  Node loose = doc.documentElement().cloneNode(true);
  ExpectCursorsAsNodes(loose, L"//z:row");
  ExpectCursorsAsNodes(loose.firstChild(), L"//z:row/@ITEM_KEY");
  // A null context node is compared the same way.
  ExpectCursorsAsNodes(Node(), L"//z:row");
}

// ---- Literals --------------------------------------------------------------------------------------------

TEST(XPathLiteral, QuotesEachKindOfValue) {
  EXPECT_EQ(XPathLiteral(L"plain"), L"'plain'");
  EXPECT_EQ(XPathLiteral(L""), L"''");
  EXPECT_EQ(XPathLiteral(L"it's"), L"\"it's\"");
  EXPECT_EQ(XPathLiteral(L"say \"hi\""), L"'say \"hi\"'");
  EXPECT_EQ(XPathLiteral(L"a'b\"c"), L"concat('a', \"'\", 'b\"c')");
  EXPECT_EQ(XPathLiteral(L"'\"'"), L"concat(\"'\", '\"', \"'\")");
}

// Each pass builds one FILE per value, keyed both by attribute and by child text. Each literal
// must then match exactly one FILE both ways, so brackets, quotes and & inside a value cannot
// change the expression.
TEST(XPathLiteral, EveryValueMatchesItselfInAQuery) {
  const std::wstring values[] = {L"plain", L"", L"it's", L"say \"hi\"", L"a'b\"c", L"'\"'", L"''\"\"",
                                 L"O'Neil's \"part\"", L"x]y[@z='1'", L"a & b < c"};
  for (const std::wstring& value : values) {
    Document doc;
    Node root = doc.createElement(L"FILES");
    doc.appendChild(root);
    for (const std::wstring& other : values) {
      Node file = doc.createElement(L"FILE");
      root.appendChild(file);
      file.setAttribute(L"name", other);
      Node name = doc.createElement(L"FileName");
      name.put_text(other);
      file.appendChild(name);
    }
    const std::wstring literal = XPathLiteral(value);
    NodeList byAttribute = root.selectNodes(L"FILE[@name = " + literal + L"]");
    ASSERT_EQ(byAttribute.length(), 1) << literal;
    EXPECT_EQ(byAttribute.item(0).getAttribute(L"name"), value);
    NodeList byChild = root.selectNodes(L"FILE[FileName = " + literal + L"]");
    ASSERT_EQ(byChild.length(), 1) << literal;
  }
}

}  // namespace
}  // namespace x_path_test
}  // namespace Xml
