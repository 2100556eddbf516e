#include "Platform/Xml/Dom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "Platform/OleAuto/Bstr.h"
#include "Platform/OleAuto/SafeArray.h"
#include "Platform/Xml/Internal.h"

namespace Xml {
namespace {

// The nodes kept outside the tree, as the document holds them.
size_t LooseCount(const Node& anyNode) {
  const auto& state = detail::Access::State(anyNode);
  size_t count = 0;
  for (pugi::xml_node c = state->loose.first_child(); c; c = c.next_sibling()) ++count;
  return count;
}

bool IsLooseTop(const Node& node) {
  const auto& state = detail::Access::State(node);
  for (pugi::xml_node c = state->loose.first_child(); c; c = c.next_sibling())
    if (c.internal_object() == detail::Access::NodeStruct(node)) return true;
  return false;
}

Document Loaded(const std::wstring& text) {
  Document doc;
  EXPECT_TRUE(doc.loadXML(text)) << doc.parseError().reason;
  return doc;
}

// ---- Markup and text of loaded documents ----------------------------------------------------------

struct MarkupCase {
  const char* name;
  const wchar_t* input;
  const wchar_t* documentXml;  // the document's xml
  const wchar_t* rootText;     // the document element's text
};
void PrintTo(const MarkupCase& c, std::ostream* os) { *os << c.name; }

class MarkupTable : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(MarkupTable, DocumentXmlAndRootTextAreExact) {
  const MarkupCase& c = GetParam();
  Document doc = Loaded(c.input);
  EXPECT_EQ(doc.xml(), c.documentXml);
  EXPECT_EQ(doc.documentElement().text(), c.rootText);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, MarkupTable,
    ::testing::Values(
        MarkupCase{"EmptyElement", L"<a/>", L"<a/>\r\n", L""},
        MarkupCase{"EmptyPair", L"<a></a>", L"<a/>\r\n", L""},
        MarkupCase{"AttributeQuotes", L"<a x='1' y='say \"hi\"'/>", L"<a x=\"1\" y=\"say &quot;hi&quot;\"/>\r\n", L""},
        MarkupCase{"Ampersands", L"<a t=\"a&amp;b &lt; c &gt; d\">x &amp; y &lt; z &gt; w</a>",
                   L"<a t=\"a&amp;b &lt; c > d\">x &amp; y &lt; z &gt; w</a>\r\n", L"x & y < z > w"},
        MarkupCase{"Apostrophes", L"<a q='it&apos;s'>it's \"so\"</a>", L"<a q=\"it's\">it's \"so\"</a>\r\n", L"it's \"so\""},
        MarkupCase{"CData", L"<a><![CDATA[<b>&amp;]]></a>", L"<a><![CDATA[<b>&amp;]]></a>\r\n", L"<b>&amp;"},
        MarkupCase{"MixedContent", L"<a>one <b>two</b> three<![CDATA[ four]]></a>",
                   L"<a>one <b>two</b> three<![CDATA[ four]]></a>\r\n", L"one two three four"},
        MarkupCase{"DeclarationWithEncoding", L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", L"<?xml version=\"1.0\"?>\r\n<a/>\r\n", L""},
        MarkupCase{"DeclarationStandalone", L"<?xml version=\"1.0\" standalone=\"yes\"?>\n<a>x</a>",
                   L"<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<a>x</a>\r\n", L"x"},
        MarkupCase{"WhitespaceOnlyText", L"<a>\n  <b> x </b>\n  <c/>\n</a>", L"<a><b> x </b><c/></a>\r\n", L"x"},
        MarkupCase{"PaddedText", L"<a>  padded  text\t</a>", L"<a>  padded  text\t</a>\r\n", L"padded  text"},
        MarkupCase{"CommentAndInstruction", L"<!--note--><?app do?>\n<a><!--in-->x</a>", L"<!--note-->\r\n<?app do?>\r\n<a><!--in-->x</a>\r\n", L"x"},
        MarkupCase{"NonAscii", L"<Grüße Wert='€'>日本</Grüße>", L"<Grüße Wert=\"€\">日本</Grüße>\r\n", L"日本"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlOfNodes, NodeXmlHasNoTrailingLineBreakAndAttributesShowAsPairs) {
  Document doc = Loaded(L"<?xml version=\"1.0\"?><r><e k='a&amp;&quot;'>t</e></r>");
  Node e = doc.documentElement().firstChild();
  EXPECT_EQ(e.xml(), L"<e k=\"a&amp;&quot;\">t</e>");
  EXPECT_EQ(e.getAttributeNode(L"k").xml(), L"k=\"a&amp;&quot;\"");
  EXPECT_EQ(e.firstChild().xml(), L"t");
  EXPECT_EQ(doc.firstChild().xml(), L"<?xml version=\"1.0\"?>");
  EXPECT_EQ(doc.firstChild().nodeName(), L"xml");
  EXPECT_EQ(doc.firstChild().nodeType(), NODE_PROCESSING_INSTRUCTION);
}

TEST(XmlOfNodes, NodeNamesAndTypes) {
  Document doc = Loaded(L"<r a='1'>t<![CDATA[c]]><!--m--><?p d?><e/></r>");
  Node r = doc.documentElement();
  EXPECT_EQ(doc.nodeName(), L"#document");
  EXPECT_EQ(doc.nodeType(), NODE_DOCUMENT);
  NodeList kids = r.childNodes();
  ASSERT_EQ(kids.length(), 5);
  const wchar_t* names[] = {L"#text", L"#cdata-section", L"#comment", L"p", L"e"};
  const DOMNodeType types[] = {NODE_TEXT, NODE_CDATA_SECTION, NODE_COMMENT, NODE_PROCESSING_INSTRUCTION, NODE_ELEMENT};
  for (long i = 0; i < kids.length(); ++i) {
    EXPECT_EQ(kids.item(i).nodeName(), names[i]);
    EXPECT_EQ(kids.item(i).nodeType(), types[i]);
  }
  EXPECT_FALSE(kids.item(5));
  EXPECT_FALSE(kids.item(-1));
  EXPECT_EQ(r.getAttributeNode(L"a").nodeType(), NODE_ATTRIBUTE);
  EXPECT_EQ(kids.item(2).text(), L"m");
}

// ---- Navigation ---------------------------------------------------------------------------------------

TEST(Navigation, SiblingsParentsAndOwner) {
  Document doc = Loaded(L"<r><a/><b/><c/></r>");
  Node r = doc.documentElement();
  Node a = r.firstChild();
  Node c = r.lastChild();
  EXPECT_EQ(a.nodeName(), L"a");
  EXPECT_EQ(c.nodeName(), L"c");
  EXPECT_EQ(a.nextSibling().nodeName(), L"b");
  EXPECT_EQ(c.previousSibling().nodeName(), L"b");
  EXPECT_FALSE(c.nextSibling());
  EXPECT_FALSE(a.previousSibling());
  EXPECT_TRUE(a.parentNode() == r);
  EXPECT_TRUE(r.parentNode() == doc);
  EXPECT_FALSE(doc.parentNode());
  EXPECT_TRUE(a.ownerDocument() == doc);
  EXPECT_FALSE(doc.ownerDocument());
  EXPECT_FALSE(r.getAttributeNode(L"none"));
}

TEST(Navigation, NodesKeepTheirDocumentAlive) {
  Node a;
  {
    Document doc = Loaded(L"<r><a>kept</a></r>");
    a = doc.documentElement().firstChild();
  }
  EXPECT_EQ(a.text(), L"kept");
  EXPECT_EQ(a.ownerDocument().documentElement().nodeName(), L"r");
}

TEST(Navigation, NullNodesAnswerEmptily) {
  Node none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.xml(), L"");
  EXPECT_EQ(none.text(), L"");
  EXPECT_FALSE(none.firstChild());
  EXPECT_EQ(none.childNodes().length(), 0);
  EXPECT_FALSE(none.selectSingleNode(L"x"));
  EXPECT_EQ(none.put_text(L"x"), E_POINTER);
  EXPECT_EQ(none.setAttribute(L"a", L"b"), E_POINTER);
  EXPECT_FALSE(none.appendChild(Node()));
}

// ---- Attributes -----------------------------------------------------------------------------------------

TEST(Attributes, GetSetRemove) {
  Document doc = Loaded(L"<r a='1' b=''/>");
  Node r = doc.documentElement();
  EXPECT_EQ(r.getAttribute(L"a"), L"1");
  EXPECT_EQ(r.getAttribute(L"b"), L"");  // present and empty
  EXPECT_FALSE(r.getAttribute(L"c").has_value());
  EXPECT_EQ(r.setAttribute(L"a", L"2"), S_OK);
  EXPECT_EQ(r.setAttribute(L"c", L"x<\"&"), S_OK);
  EXPECT_EQ(r.xml(), L"<r a=\"2\" b=\"\" c=\"x&lt;&quot;&amp;\"/>");
  EXPECT_EQ(r.removeAttribute(L"b"), S_OK);
  EXPECT_EQ(r.removeAttribute(L"b"), S_FALSE);
  EXPECT_EQ(r.xml(), L"<r a=\"2\" c=\"x&lt;&quot;&amp;\"/>");
  EXPECT_EQ(r.setAttribute(L"bad name", L"v"), XML_E_BADNAME);
  EXPECT_EQ(r.firstChild().setAttribute(L"a", L"v"), E_POINTER);
}

TEST(Attributes, LineEndsAndTabsReadBackUnchanged) {
  Document doc = Loaded(L"<r/>");
  Node r = doc.documentElement();
  const std::wstring value = L"a\tb\nc\r\nd\re";
  ASSERT_EQ(r.setAttribute(L"v", value), S_OK);
  r.put_text(L"x\r\ny\rz\n");
  EXPECT_EQ(r.xml(), L"<r v=\"a&#9;b&#10;c&#13;&#10;d&#13;e\">x&#13;\ny&#13;z\n</r>");
  Document again = Loaded(doc.xml());
  EXPECT_EQ(again.documentElement().getAttribute(L"v"), value);
  EXPECT_EQ(again.documentElement().text(), L"x\r\ny\rz");  // text drops its trailing line end
}

TEST(Attributes, CollectionByNameAndIndexIsLive) {
  Document doc = Loaded(L"<r FILE.FILE_NAME='n.prt' z:k='v'/>");
  Node r = doc.documentElement();
  NamedNodeMap attrs = r.attributes();
  ASSERT_EQ(attrs.length(), 2);
  EXPECT_EQ(attrs.item(0).nodeName(), L"FILE.FILE_NAME");
  EXPECT_EQ(attrs.item(1).text(), L"v");
  EXPECT_FALSE(attrs.item(2));
  EXPECT_EQ(attrs.getNamedItem(L"z:k").text(), L"v");
  EXPECT_FALSE(attrs.getNamedItem(L"k"));
  r.setAttribute(L"new", L"1");
  EXPECT_EQ(attrs.length(), 3);
}

TEST(Attributes, RemovedAttributeLeavesItsHandleNull) {
  Document doc = Loaded(L"<r a='1'/>");
  Node a = doc.documentElement().getAttributeNode(L"a");
  ASSERT_TRUE(a);
  doc.documentElement().removeAttribute(L"a");
  EXPECT_FALSE(a);
  EXPECT_EQ(a.text(), L"");
}

TEST(Attributes, CreatedAttributeIsAttachedAndFollowed) {
  Document doc = Loaded(L"<r x='old'/>");
  Node r = doc.documentElement();
  Node attr = doc.createAttribute(L"x");
  ASSERT_TRUE(attr);
  EXPECT_FALSE(attr.parentNode());
  attr.put_text(L"first");
  Node attached = r.setAttributeNode(attr);
  ASSERT_TRUE(attached);
  EXPECT_TRUE(attached == attr);
  attr.put_text(L"second");  // the same attribute, now on the element
  EXPECT_EQ(r.xml(), L"<r x=\"second\"/>");
  EXPECT_FALSE(doc.createAttribute(L"1x"));
  // An attribute of one element cannot be attached to another, also when that element is a copy
  // outside the tree; a cloned attribute can.
  Node other = doc.createElement(L"o");
  EXPECT_FALSE(other.setAttributeNode(r.getAttributeNode(L"x")));
  Node copy = r.cloneNode(true);
  EXPECT_FALSE(other.setAttributeNode(copy.getAttributeNode(L"x")));
  EXPECT_EQ(copy.xml(), L"<r x=\"second\"/>");
  Node clonedAttr = r.getAttributeNode(L"x").cloneNode(false);
  EXPECT_TRUE(other.setAttributeNode(clonedAttr));
  EXPECT_EQ(other.xml(), L"<o x=\"second\"/>");
  EXPECT_EQ(other.selectNodes(L"//*").length(), 1);  // free attributes leave no trace in selections
}

// ---- Text ---------------------------------------------------------------------------------------------

TEST(Text, PutTextReplacesChildrenByOneTextNode) {
  Document doc = Loaded(L"<r><a>x</a><b/>tail</r>");
  Node r = doc.documentElement();
  Node a = r.firstChild();
  EXPECT_EQ(r.put_text(L"new & <text>"), S_OK);
  EXPECT_EQ(r.xml(), L"<r>new &amp; &lt;text&gt;</r>");
  EXPECT_EQ(r.childNodes().length(), 1);
  EXPECT_FALSE(a);  // the old child is gone
  EXPECT_EQ(r.put_text(L""), S_OK);
  EXPECT_EQ(r.xml(), L"<r/>");
  EXPECT_NE(doc.put_text(L"x"), S_OK);
}

TEST(Text, PutTextOnDataNodesRefusesTextThatWouldEndThem) {
  Document doc = Loaded(L"<r><![CDATA[c]]><!--m--></r>");
  Node cdata = doc.documentElement().firstChild();
  Node comment = cdata.nextSibling();
  EXPECT_EQ(cdata.put_text(L"a]]>b"), XML_E_BADVALUE);
  EXPECT_EQ(comment.put_text(L"a--b"), XML_E_BADVALUE);
  EXPECT_EQ(cdata.put_text(L"<ok>"), S_OK);
  EXPECT_EQ(doc.documentElement().xml(), L"<r><![CDATA[<ok>]]><!--m--></r>");
  EXPECT_FALSE(doc.createCDATASection(L"]]>"));
  EXPECT_FALSE(doc.createComment(L"x-"));
}

// A value XML cannot carry (a control character, a NUL, a lone surrogate) is refused whole, so
// that what the document writes can always be read again and nothing is cut or replaced silently.
TEST(Text, ValuesXmlCannotCarryAreRefusedAndChangeNothing) {
  Document doc = Loaded(L"<r a=\"1\"><t>x</t><![CDATA[c]]></r>");
  Node r = doc.documentElement();
  Node t = r.firstChild();
  Node cdata = t.nextSibling();
  const std::wstring bad[] = {std::wstring(L"x\x01y"), std::wstring(L"x\0y", 3), std::wstring(L"x\xFFFEy"),
                              std::wstring(1, static_cast<wchar_t>(0xD800))};
  for (const std::wstring& value : bad) {
    EXPECT_EQ(r.setAttribute(L"a", value), XML_E_BADVALUE);
    EXPECT_EQ(r.setAttribute(L"new", value), XML_E_BADVALUE);
    EXPECT_EQ(t.put_text(value), XML_E_BADVALUE);
    EXPECT_EQ(t.firstChild().put_text(value), XML_E_BADVALUE);
    EXPECT_EQ(cdata.put_text(value), XML_E_BADVALUE);
    EXPECT_EQ(r.getAttributeNode(L"a").put_text(value), XML_E_BADVALUE);
    EXPECT_FALSE(doc.createTextNode(value));
    EXPECT_FALSE(doc.createCDATASection(value));
    EXPECT_FALSE(doc.createComment(value));
  }
  EXPECT_EQ(r.xml(), L"<r a=\"1\"><t>x</t><![CDATA[c]]></r>");
  // Tabs, line ends and characters beyond the basic plane are fine.
  EXPECT_EQ(t.put_text(L"a\tb\nc \U0001F600"), S_OK);
  Document again = Loaded(doc.xml());
  EXPECT_EQ(again.documentElement().firstChild().text(), L"a\tb\nc \U0001F600");
}

// ---- Building and changing trees ----------------------------------------------------------------------------

TEST(Building, CreatedNodesFollowTheirHandlesIntoTheTree) {
  Document doc;
  Node request = doc.createElement(L"Request");
  ASSERT_TRUE(request);
  EXPECT_FALSE(request.parentNode());
  EXPECT_TRUE(doc.appendChild(request));
  Node method = doc.createElement(L"Method");
  request.appendChild(method);  // handle made before appending, used after
  Node name = doc.createElement(L"Name");
  name.put_text(L"Query");
  method.appendChild(name);
  method.setAttribute(L"id", L"1");
  method.appendChild(doc.createCDATASection(L"<raw>"));
  method.appendChild(doc.createTextNode(L"a&b"));
  EXPECT_EQ(doc.xml(), L"<Request><Method id=\"1\"><Name>Query</Name><![CDATA[<raw>]]>a&amp;b</Method></Request>\r\n");
  EXPECT_TRUE(name.parentNode() == method);
  EXPECT_TRUE(doc.documentElement() == request);
}

TEST(Building, SubtreeBuiltOutsideTheTreeMovesWhole) {
  Document doc = Loaded(L"<r/>");
  Node outer = doc.createElement(L"outer");
  Node inner = doc.createElement(L"inner");
  outer.appendChild(inner);
  inner.setAttribute(L"k", L"v");
  Node attr = inner.getAttributeNode(L"k");
  doc.documentElement().appendChild(outer);
  inner.put_text(L"t");  // every handle of the moved subtree still works
  attr.put_text(L"w");
  EXPECT_EQ(doc.xml(), L"<r><outer><inner k=\"w\">t</inner></outer></r>\r\n");
  EXPECT_TRUE(inner.parentNode().parentNode() == doc.documentElement());
}

TEST(Building, InsertBeforeAndMovesWithinTheTree) {
  Document doc = Loaded(L"<r><a/><b/></r>");
  Node r = doc.documentElement();
  Node a = r.firstChild();
  Node b = r.lastChild();
  EXPECT_TRUE(r.insertBefore(doc.createElement(L"first"), a));
  EXPECT_EQ(r.xml(), L"<r><first/><a/><b/></r>");
  EXPECT_TRUE(r.insertBefore(b, a));  // moving an attached node
  EXPECT_EQ(r.xml(), L"<r><first/><b/><a/></r>");
  EXPECT_TRUE(a.appendChild(b));
  EXPECT_EQ(r.xml(), L"<r><first/><a><b/></a></r>");
  EXPECT_TRUE(b.parentNode() == a);
}

TEST(Building, RemovedChildStaysUsableAndCanBeAppendedAgain) {
  Document doc = Loaded(L"<r><a k='1'><x/></a><b/></r>");
  Node r = doc.documentElement();
  Node a = r.firstChild();
  Node x = a.firstChild();
  Node removed = r.removeChild(a);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed == a);
  EXPECT_FALSE(a.parentNode());
  EXPECT_EQ(r.xml(), L"<r><b/></r>");
  EXPECT_EQ(a.xml(), L"<a k=\"1\"><x/></a>");
  EXPECT_FALSE(doc.selectSingleNode(L"//x"));
  r.lastChild().appendChild(a);
  x.setAttribute(L"y", L"2");
  EXPECT_EQ(r.xml(), L"<r><b><a k=\"1\"><x y=\"2\"/></a></b></r>");
  EXPECT_FALSE(r.removeChild(x));  // not a child of r
}

TEST(Building, ForbiddenChangesFailCleanly) {
  Document doc = Loaded(L"<r><a><b/></a></r>");
  Node r = doc.documentElement();
  Node a = r.firstChild();
  Node b = a.firstChild();
  EXPECT_FALSE(b.appendChild(a));                        // a node inside itself
  EXPECT_FALSE(a.appendChild(a));
  EXPECT_FALSE(doc.appendChild(doc.createElement(L"second")));  // a second document element
  EXPECT_FALSE(doc.appendChild(doc.createTextNode(L"top")));    // text at the top level
  Document other = Loaded(L"<o/>");
  EXPECT_FALSE(r.appendChild(other.documentElement()));  // a node of another document
  EXPECT_FALSE(r.insertBefore(doc.createElement(L"n"), b));  // reference node not a child
  EXPECT_FALSE(r.appendChild(r.getAttributeNode(L"none")));
  EXPECT_EQ(doc.xml(), L"<r><a><b/></a></r>\r\n");
  EXPECT_EQ(other.xml(), L"<o/>\r\n");
}

TEST(Building, CreateElementRefusesNamesThatAreNotXmlNames) {
  Document doc;
  for (const wchar_t* bad : {L"", L"1abc", L"a b", L"<a>", L"-x", L".x", L"a/b", L"a&b", L"\"q\""}) {
    EXPECT_FALSE(doc.createElement(bad)) << "'" << std::wstring(bad).size() << "'";
  }
  for (const wchar_t* good : {L"a", L"rs:data", L"FILE.FILE_NAME", L"_x-1", L"Grüße", L"z:row"}) {
    Node e = doc.createElement(good);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.nodeName(), good);
  }
  EXPECT_FALSE(doc.createProcessingInstruction(L"1pi", L"x"));
  EXPECT_FALSE(doc.createProcessingInstruction(L"XmL", L"x"));
}

TEST(Building, DeclarationMadeAsProcessingInstruction) {
  Document doc;
  Node decl = doc.createProcessingInstruction(L"xml", L"version=\"1.0\" encoding=\"UTF-8\"");
  ASSERT_TRUE(decl);
  doc.appendChild(decl);
  doc.appendChild(doc.createElement(L"r"));
  doc.appendChild(doc.createProcessingInstruction(L"app", L"go"));
  EXPECT_EQ(doc.xml(), L"<?xml version=\"1.0\"?>\r\n<r/>\r\n<?app go?>\r\n");
  EXPECT_FALSE(doc.createProcessingInstruction(L"xml", L"version=1.0"));
  EXPECT_FALSE(doc.documentElement().appendChild(doc.createProcessingInstruction(L"xml", L"version='1.0'")));
}

TEST(Building, CloneNodeDeepAndShallow) {
  Document doc = Loaded(L"<r><a k='v'><b>t</b></a></r>");
  Node a = doc.documentElement().firstChild();
  Node deep = a.cloneNode(true);
  Node shallow = a.cloneNode(false);
  EXPECT_EQ(deep.xml(), L"<a k=\"v\"><b>t</b></a>");
  EXPECT_EQ(shallow.xml(), L"<a k=\"v\"/>");
  EXPECT_FALSE(deep.parentNode());
  deep.firstChild().put_text(L"changed");
  EXPECT_EQ(a.xml(), L"<a k=\"v\"><b>t</b></a>");  // the original is untouched
  doc.documentElement().appendChild(deep);
  EXPECT_EQ(doc.documentElement().xml(), L"<r><a k=\"v\"><b>t</b></a><a k=\"v\"><b>changed</b></a></r>");
  Node copy = doc.cloneNode(true);
  EXPECT_EQ(copy.xml(), doc.xml());
  copy.firstChild().put_text(L"x");
  EXPECT_NE(copy.xml(), doc.xml());
}

TEST(Building, SweepingDroppedLooseNodesKeepsEveryHeldOne) {
  // Nodes made and dropped outside the tree are swept away from time to time; a node still held,
  // or held only through a descendant, must survive every sweep whole.
  Document doc = Loaded(L"<r/>");
  Node kept = doc.createElement(L"kept");
  Node inner;
  {
    Node parent = doc.createElement(L"parent");
    inner = parent.appendChild(doc.createElement(L"inner"));
  }
  for (int i = 0; i < 2000; ++i) {
    Node e = doc.createElement(L"tmp");
    e.appendChild(doc.createTextNode(L"x"));
  }
  EXPECT_LT(LooseCount(doc), 200u);  // dropped nodes did not pile up
  EXPECT_TRUE(IsLooseTop(kept));
  EXPECT_TRUE(IsLooseTop(inner.parentNode()));  // reached through its child only
  kept.put_text(L"still here");
  doc.documentElement().appendChild(kept);
  doc.documentElement().appendChild(inner.parentNode());
  EXPECT_EQ(doc.xml(), L"<r><kept>still here</kept><parent><inner/></parent></r>\r\n");
}

// ---- Handles following their nodes ---------------------------------------------------------------------

// How many handles the document's changes have visited so far.
unsigned long long HandleVisits(const Node& anyNode) { return detail::Access::State(anyNode)->handleVisits; }

// Handles to every kind of place in a subtree (the top, a deep element, a text, an attribute, a
// second handle to the same node) follow it out of the tree and back in, and stay equal to the
// handles the tree hands out at their new place.
TEST(Handles, FollowASubtreeOutOfTheTreeAndBackIn) {
  Document doc = Loaded(L"<r><a k='1'><b><c>t</c></b></a><z/></r>");
  Node r = doc.documentElement();
  Node a = r.firstChild();
  Node c = a.selectSingleNode(L"b/c");
  Node text = c.firstChild();
  Node k = a.getAttributeNode(L"k");
  Node secondC = c;
  Node z = r.lastChild();

  ASSERT_TRUE(r.removeChild(a));
  EXPECT_FALSE(a.parentNode());
  EXPECT_TRUE(c == a.selectSingleNode(L"b/c"));
  EXPECT_TRUE(secondC == c);
  EXPECT_TRUE(k == a.getAttributeNode(L"k"));
  EXPECT_EQ(text.text(), L"t");
  EXPECT_TRUE(z.parentNode() == r);  // a handle outside the moved subtree is untouched

  ASSERT_TRUE(z.appendChild(a));
  EXPECT_TRUE(a.parentNode() == z);
  EXPECT_TRUE(c == doc.selectSingleNode(L"/r/z/a/b/c"));
  EXPECT_TRUE(secondC == c);
  EXPECT_TRUE(k == doc.selectSingleNode(L"/r/z/a/@k"));
  EXPECT_TRUE(text.parentNode() == c);
  EXPECT_EQ(k.put_text(L"2"), S_OK);
  EXPECT_EQ(text.put_text(L"u"), S_OK);
  EXPECT_EQ(r.xml(), L"<r><z><a k=\"2\"><b><c>u</c></b></a></z></r>");
}

// Handles to a destroyed subtree become null, attribute handles included; handles beside it and
// the handles made after it stay.
TEST(Handles, DestroyedSubtreeLeavesItsHandlesNullAndTheRestAlone) {
  Document doc = Loaded(L"<r><a><b k='1'><c/></b></a><d k='2'/></r>");
  Node r = doc.documentElement();
  Node a = r.firstChild();
  Node b = a.firstChild();
  Node bk = b.getAttributeNode(L"k");
  Node c = b.firstChild();
  Node d = r.lastChild();
  Node dk = d.getAttributeNode(L"k");
  ASSERT_EQ(a.put_text(L"gone"), S_OK);
  for (const Node* n : {&b, &bk, &c}) EXPECT_FALSE(*n);
  EXPECT_TRUE(a);
  EXPECT_EQ(a.text(), L"gone");
  EXPECT_EQ(dk.text(), L"2");
  EXPECT_TRUE(d.previousSibling() == a);
  // A null handle copied stays null, and copying it takes nothing from the live ones.
  Node copy = c;
  EXPECT_FALSE(copy);
  ASSERT_EQ(r.put_text(L""), S_OK);
  EXPECT_FALSE(a);
  EXPECT_FALSE(dk);
  EXPECT_EQ(doc.xml(), L"<r/>\r\n");
}

// A new text replaces the whole tree: handles of the old tree become null, the document's handles
// name the new tree, and nodes outside the tree are kept and can join it.
TEST(Handles, LoadingANewTextKeepsTheDocumentAndTheNodesOutsideTheTree) {
  Document doc = Loaded(L"<r a='1'><x/></r>");
  Node sameDoc = doc;
  Node x = doc.documentElement().firstChild();
  Node attr = doc.documentElement().getAttributeNode(L"a");
  Node made = doc.createElement(L"made");
  made.setAttribute(L"m", L"1");
  Node madeAttr = made.getAttributeNode(L"m");
  ASSERT_TRUE(doc.loadXML(L"<s/>"));
  EXPECT_FALSE(x);
  EXPECT_FALSE(attr);
  EXPECT_TRUE(sameDoc == doc);
  EXPECT_EQ(sameDoc.xml(), L"<s/>\r\n");
  ASSERT_TRUE(doc.documentElement().appendChild(made));
  EXPECT_TRUE(madeAttr == doc.selectSingleNode(L"/s/made/@m"));
  EXPECT_FALSE(doc.loadXML(L"<broken"));
  EXPECT_FALSE(made);
  EXPECT_FALSE(madeAttr);
  EXPECT_TRUE(sameDoc == doc);
}

// The holder a free attribute sits on can be reached by a selection from the attribute; when the
// attribute is attached, that handle becomes null rather than naming freed memory.
TEST(Handles, HolderOfAnAttachedAttributeIsNull) {
  Document doc = Loaded(L"<r/>");
  Node attr = doc.createAttribute(L"a");
  Node holder = attr.selectSingleNode(L"..");
  ASSERT_TRUE(holder);
  ASSERT_TRUE(doc.documentElement().setAttributeNode(attr));
  EXPECT_FALSE(holder);
  EXPECT_EQ(holder.nodeName(), L"");
  EXPECT_TRUE(attr == doc.documentElement().getAttributeNode(L"a"));
}

// Handles to one node are made, copied, moved and dropped in every order, between changes that
// make the document look for them; those left always follow the node.
TEST(Handles, CopiesMovesAndDropsInAnyOrderKeepTheRestFollowing) {
  struct Case {
    const char* name;
    std::vector<int> dropOrder;  // indices of the five handles dropped before the move
  };
  const Case cases[] = {
      {"none", {}},         {"first made", {0}},        {"last made", {4}},
      {"middle", {2}},      {"all but one", {4, 0, 2, 1}}, {"all", {3, 1, 4, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = Loaded(L"<r><keep/></r>");
    Node e = doc.createElement(L"e");
    std::vector<Node> handles;
    handles.reserve(5);
    handles.push_back(e);
    handles.push_back(e);
    e.setAttribute(L"k", L"v");  // a change in between
    handles.push_back(std::move(Node(e)));
    Node assigned;
    assigned = e;
    handles.push_back(assigned);
    doc.documentElement().appendChild(doc.createElement(L"other"));  // files every handle
    handles.push_back(e);
    for (int i : c.dropOrder) handles[static_cast<size_t>(i)] = Node();
    Node moved(std::move(e));
    EXPECT_FALSE(e);
    ASSERT_TRUE(doc.documentElement().appendChild(moved));
    for (size_t i = 0; i < handles.size(); ++i) {
      const bool dropped = std::find(c.dropOrder.begin(), c.dropOrder.end(), static_cast<int>(i)) != c.dropOrder.end();
      if (dropped) {
        EXPECT_FALSE(handles[i]) << i;
      } else {
        EXPECT_TRUE(handles[i] == doc.documentElement().lastChild()) << i;
      }
    }
    EXPECT_TRUE(moved == doc.documentElement().lastChild());
    ASSERT_EQ(doc.documentElement().put_text(L""), S_OK);
    for (const Node& h : handles) EXPECT_FALSE(h);
    EXPECT_FALSE(moved);
  }
}

// The generator's way of building: a handle kept for every element put into the tree. Each
// insertion and each text replacement visits the handles of the nodes it moves or destroys and
// those made since the last change, not every handle out; and every kept handle still names its
// element after thousands of changes.
TEST(Handles, ManyHandlesOutCostAnInsertionNothing) {
  Document doc = Loaded(L"<r/>");
  Node root = doc.documentElement();
  std::vector<Node> kept;
  std::vector<Node> keptText;
  constexpr int kCount = 3000;
  kept.reserve(kCount);
  keptText.reserve(kCount);
  unsigned long long before = 0;
  for (int i = 0; i < kCount; ++i) {
    if (i == kCount / 2) before = HandleVisits(doc);
    Node e = doc.createElement(L"e");
    e.setAttribute(L"n", std::to_wstring(i));
    e.put_text(L"old");
    e.put_text(std::to_wstring(i));  // replaces a text child
    ASSERT_TRUE(root.appendChild(e));
    keptText.push_back(e.firstChild());
    kept.push_back(std::move(e));
    ASSERT_EQ(kept.front().put_text(L"first " + std::to_wstring(i)), S_OK);  // an element of the tree
  }
  const unsigned long long perInsertion = (HandleVisits(doc) - before) / (kCount - kCount / 2);
  EXPECT_LE(perInsertion, 10u) << "changes visit handles they do not concern";
  EXPECT_FALSE(keptText.front());  // replaced
  EXPECT_EQ(kept.front().text(), L"first " + std::to_wstring(kCount - 1));
  for (int i = 7; i < kCount; i += 7) {
    EXPECT_EQ(kept[static_cast<size_t>(i)].getAttribute(L"n"), std::to_wstring(i));
    EXPECT_TRUE(kept[static_cast<size_t>(i)].parentNode() == root);
    EXPECT_TRUE(keptText[static_cast<size_t>(i)].parentNode() == kept[static_cast<size_t>(i)]);
  }
  EXPECT_TRUE(kept.back() == root.lastChild());
  // Taking the whole tree out and putting it back keeps them all.
  Node out = doc.removeChild(root);
  ASSERT_TRUE(out);
  ASSERT_TRUE(doc.appendChild(out));
  for (int i = 0; i < kCount; i += 7) EXPECT_TRUE(kept[static_cast<size_t>(i)] == doc.selectSingleNode(
      L"/r/e[@n='" + std::to_wstring(i) + L"']"));
}

// ---- Typed values -------------------------------------------------------------------------------------------

TEST(TypedValue, UntypedNodesGiveAndTakeText) {
  Document doc = Loaded(L"<r><v> 42 </v></r>");
  Node v = doc.documentElement().firstChild();
  _variant_t value = v.nodeTypedValue();
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(BstrToWstring(value.bstrVal), L"42");

  EXPECT_EQ(v.put_nodeTypedValue(_variant_t(17L)), S_OK);
  EXPECT_EQ(v.xml(), L"<v>17</v>");
  EXPECT_EQ(v.put_nodeTypedValue(_variant_t(2.5)), S_OK);
  EXPECT_EQ(v.text(), L"2.5");
  EXPECT_EQ(v.put_nodeTypedValue(_variant_t(L"a<b")), S_OK);
  EXPECT_EQ(v.xml(), L"<v>a&lt;b</v>");
  Node attr = doc.createAttribute(L"n");
  EXPECT_EQ(attr.put_nodeTypedValue(_variant_t(5L)), S_OK);
  EXPECT_EQ(attr.xml(), L"n=\"5\"");
}

TEST(TypedValue, Base64ElementsCarryBytes) {
  Document doc = Loaded(L"<r xmlns:dt='urn:schemas-microsoft-com:datatypes'><b dt:dt='bin.base64'>AAH/Zg==</b></r>");
  Node b = doc.documentElement().firstChild();
  _variant_t value = b.nodeTypedValue();
  ASSERT_EQ(value.vt, VT_ARRAY | VT_UI1);
  LONG lower = 1, upper = 0;
  SafeArrayGetLBound(value.parray, 1, &lower);
  SafeArrayGetUBound(value.parray, 1, &upper);
  ASSERT_EQ(upper - lower + 1, 4);
  unsigned char* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(value.parray, reinterpret_cast<void**>(&data)), S_OK);
  EXPECT_EQ(data[0], 0x00);
  EXPECT_EQ(data[1], 0x01);
  EXPECT_EQ(data[2], 0xFF);
  EXPECT_EQ(data[3], 0x66);
  SafeArrayUnaccessData(value.parray);

  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 5);
  ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
  const unsigned char bytes[] = {'h', 'e', 'l', 'l', 'o'};
  std::copy(std::begin(bytes), std::end(bytes), data);
  SafeArrayUnaccessData(psa);
  _variant_t hello(psa, VT_UI1, false);
  EXPECT_EQ(b.put_nodeTypedValue(hello), S_OK);
  EXPECT_EQ(b.text(), L"aGVsbG8=");
  // The caller's bytes may start at any index, up to the largest: exactly they are taken.
  for (LONG lower : {LONG{7}, LONG{-3}, std::numeric_limits<LONG>::max() - 4, std::numeric_limits<LONG>::min()}) {
    SCOPED_TRACE(lower);
    SAFEARRAY* moved = SafeArrayCreateVector(VT_UI1, lower, 5);
    ASSERT_NE(moved, nullptr);
    ASSERT_EQ(SafeArrayAccessData(moved, reinterpret_cast<void**>(&data)), S_OK);
    std::copy(std::begin(bytes), std::end(bytes), data);
    SafeArrayUnaccessData(moved);
    b.put_text(L"");
    EXPECT_EQ(b.put_nodeTypedValue(_variant_t(moved, VT_UI1, false)), S_OK);
    EXPECT_EQ(b.text(), L"aGVsbG8=");
  }
  // Bytes do not go into an untyped node.
  EXPECT_EQ(doc.documentElement().put_nodeTypedValue(hello), DISP_E_TYPEMISMATCH);
  // Text that is not base64 reads as text.
  b.put_text(L"not base64!");
  EXPECT_EQ(b.nodeTypedValue().vt, VT_BSTR);
}

}  // namespace
}  // namespace Xml

namespace Xml {
namespace {

// A cursor reads an element's attributes in batches of any size, each batch from where the last
// one stopped, names and values as the document holds them.
TEST(AttributeCursorRead, BatchesFollowOneAnother) {
  Document doc = Loaded(L"<r><e a='1' bb='' c='x&amp;y' d='\u00E9' e='5'/><f/></r>");
  AttributeCursor cursor = doc.documentElement().firstChild().attributeCursor();
  AttributeText read[2];
  std::string seen;
  std::size_t batches = 0;
  while (cursor) {
    const std::size_t n = cursor.read(read, 2);
    ASSERT_GT(n, 0u);
    ++batches;
    for (std::size_t i = 0; i < n; ++i) seen += std::string(read[i].name) + "=" + std::string(read[i].value) + ";";
  }
  EXPECT_EQ(seen, "a=1;bb=;c=x&y;d=\xC3\xA9;e=5;");
  EXPECT_EQ(batches, 3u);
  EXPECT_EQ(cursor.read(read, 2), 0u);
  AttributeCursor none = doc.documentElement().lastChild().attributeCursor();
  EXPECT_FALSE(none);
  EXPECT_EQ(none.read(read, 2), 0u);
}

// A name read by a cursor is compared whole, wherever it differs: names shorter than a word, of a
// word and of more, differing in their first, middle or last byte, one the other's start, and a
// name written with white space around its '='. Names and values of the loaded text are compared
// a word at a time within the text; after values are set anew (no longer in the text) and
// attributes added, the same comparisons hold byte by byte.
TEST(AttributeCursorRead, NamesCompareWhole) {
  Document doc = Loaded(
      L"<r><e a='1' abcdefg='2' abcdefgh='' abcdefghi='4' abcdefghijklmnopq='5' b = '6'/><f z='0'/></r>");
  Node e = doc.documentElement().firstChild();
  struct Case {
    std::size_t attribute;
    const char* candidate;
    bool same;
  };
  const Case cases[] = {
      {0, "a", true},
      {0, "", false},
      {0, "ab", false},
      {0, "b", false},
      {1, "abcdefg", true},
      {1, "abcdef", false},
      {1, "abcdefgh", false},
      {1, "Abcdefg", false},
      {1, "abcdefG", false},
      {2, "abcdefgh", true},
      {2, "abcdefg", false},
      {2, "abcdefghi", false},
      {2, "Xbcdefgh", false},
      {2, "abcdefgX", false},
      {3, "abcdefghi", true},
      {3, "abcdefgh", false},
      {3, "aXcdefghi", false},
      {3, "abcdefghX", false},
      {4, "abcdefghijklmnopq", true},
      {4, "abcdefghijklmnop", false},
      {4, "abcdefghijklmnopqr", false},
      {4, "Xbcdefghijklmnopq", false},
      {4, "abcdefgXijklmnopq", false},
      {4, "abcdefghXjklmnopq", false},
      {4, "abcdefghijklmnopX", false},
      {5, "b", true},
      {5, "b ", false},
      {5, "a", false},
  };
  auto check = [&](const char* when, bool inText) {
    SCOPED_TRACE(when);
    AttributeText read[8];
    AttributeCursor cursor = e.attributeCursor();
    const std::size_t n = cursor.read(read, std::size(read));
    ASSERT_GE(n, 6u);
    // In the text, the room reaches past the name's NUL byte.
    if (inText) {
      for (std::size_t i = 0; i < 6; ++i) EXPECT_GT(read[i].nameRoom, std::strlen(read[i].name)) << read[i].name;
    }
    for (const Case& c : cases)
      EXPECT_EQ(read[c.attribute].nameIs(c.candidate), c.same) << read[c.attribute].name << " / " << c.candidate;
  };
  check("as loaded", true);
  // Values set anew lie outside the text, and so does an added attribute.
  for (const wchar_t* name : {L"a", L"abcdefg", L"abcdefgh", L"abcdefghi", L"abcdefghijklmnopq", L"b"})
    ASSERT_EQ(e.setAttribute(name, std::wstring(40, L'v')), S_OK);
  ASSERT_EQ(e.setAttribute(L"added", L"w"), S_OK);
  AttributeText after[8];
  AttributeCursor cursor = e.attributeCursor();
  ASSERT_EQ(cursor.read(after, std::size(after)), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(after[i].nameRoom, 0u) << after[i].name;
  EXPECT_TRUE(after[6].nameIs("added"));
  EXPECT_FALSE(after[6].nameIs("adde"));
  check("values set anew", false);
  // A document loaded again is read from its new text.
  ASSERT_TRUE(doc.loadXML(L"<r><e abcdefghi='x'/></r>"));
  AttributeText again[1];
  AttributeCursor reloaded = doc.documentElement().firstChild().attributeCursor();
  ASSERT_EQ(reloaded.read(again, 1), 1u);
  EXPECT_GT(again[0].nameRoom, 9u);
  EXPECT_TRUE(again[0].nameIs("abcdefghi"));
  EXPECT_FALSE(again[0].nameIs("abcdefghj"));
  EXPECT_EQ(again[0].value, "x");
}

}  // namespace
}  // namespace Xml
