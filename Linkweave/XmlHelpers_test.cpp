// Request building helpers: the text writer's escaping, replace-all, the DOM functions and the
// finders over a dependency description.
#include "Linkweave/XmlHelpers.h"

#include <gtest/gtest.h>

#include "Linkweave/testsupport/LinkweaveTestSupport.h"

using linkweave_test::PrintTo;

namespace {
namespace xml_helpers_test {

// ReplaceAll resumes its search just past each occurrence it replaces, so "aaaa" with "aa" gives
// two separate matches and "aa", and "xx" with "x" as "xx" ends after two replacements instead of
// finding the inserted text again.
TEST(ReplaceAll, ReplacesEveryOccurrenceWithoutRescanningInsertedText) {
  struct Case {
    std::wstring text, search, replacement, expected;
  } cases[] = {
      {L"a&b&c", L"&", L"&amp;", L"a&amp;b&amp;c"},
      {L"&&", L"&", L"&amp;", L"&amp;&amp;"},
      {L"aaaa", L"aa", L"a", L"aa"},          // occurrences do not overlap
      {L"abc", L"x", L"y", L"abc"},
      {L"abc", L"", L"y", L"abc"},            // an empty search text changes nothing
      {L"", L"&", L"&amp;", L""},
      {L"xx", L"x", L"xx", L"xxxx"},          // the replacement holds the search text
  };
  for (const Case& c : cases) {
    std::wstring text = c.text;
    // Each case works on a fresh copy, because ReplaceAll changes its target in place.
    ReplaceAll(text, c.search, c.replacement);
    EXPECT_EQ(text, c.expected) << WideToUtf8(c.text);
  }
}

// ---- CMarkupWriter -----------------------------------------------------------------------------

// The markup writer writes what a DOM document built with the DOM functions serialises to.
TEST(CMarkupWriter, WritesWhatTheDomSerialises) {
  // The last value, 40004 characters before escaping, is longer than one block of 16384
  // characters. It is written both as an attribute and as text, so the Blocks copy crosses several
  // blocks and a Growing string must grow past its first 1024 characters.
  const std::wstring values[] = {
      L"plain", L"", L"a&b<c>d", L"\"quoted\" 'single'", L"tab\there", L"line\nbreak", L"cr\rlf\r\n",
      L"]]> & &amp;", L"\U0001F600 \u00E9 \uFFFD", std::wstring(40000, L'x') + L"&" + std::wstring(3, L'<'),
  };
  for (const std::wstring& value : values) {
    SCOPED_TRACE(WideToUtf8(value.substr(0, 40)));
    Xml::Document document;
    // The document itself is the parent here, so Root becomes the document's element and
    // document.xml() below starts with it.
    Xml::Node root = AppendElement(document, document, L"Root");
    Xml::Node empty = AppendElement(document, root, L"Empty");
    SetAttribute(document, empty, L"value", _variant_t(value));
    // A prefixed name passes CheckedAttribute's name test; the DOM side sets it with no check of
    // its own.
    SetAttribute(document, empty, L"rs:name", _variant_t(L"x"));
    AppendElementWithValue(document, root, L"Text", _variant_t(value));

    // One lambda serves every way of writing below. CountFirst runs it twice, and it writes the
    // same both times because it only reads the captured value.
    const auto write = [&value](CMarkupWriter& writer) {
      writer.StartElement(L"Root");
      writer.EndStartTag();
      writer.StartElement(L"Empty");
      writer.Attribute(L"value", value);
      writer.CheckedAttribute(L"rs:name", L"x");
      writer.EndEmptyElement();
      writer.StartElement(L"Text");
      // The DOM serialises an element whose value is empty in the short form, so the writer has to
      // choose EndEmptyElement here to match it.
      if (value.empty()) {
        writer.EndEmptyElement();  // an element without text has no content
      } else {
        writer.EndStartTag();
        writer.Text(value);
        writer.EndElement(L"Text");
      }
      writer.EndElement(L"Root");
      // The DOM text ends with a line break after the root element. Raw writes it as it stands,
      // where Text would turn the CR into "&#13;".
      writer.Raw(L"\r\n");
    };
    CMarkupWriter writer;
    write(writer);
    EXPECT_EQ(writer.Text(), document.xml());
    EXPECT_EQ(writer.Length(), writer.Text().size());
    // The false argument attaches the returned BSTR to the _bstr_t without copying it, so it is
    // freed once at the end of scope.
    _bstr_t taken(writer.CopyToBstr(), false);
    EXPECT_EQ(taken.str(), writer.Text());

    // Written into blocks and copied, counted first and written straight into the string, or
    // written into a string that grows from too little room, from none, or from too much.
    const std::pair<BstrWriting, size_t> ways[] = {{BstrWriting::Blocks, 0},
                                                   {BstrWriting::CountFirst, 0},
                                                   {BstrWriting::Growing, 0},
                                                   {BstrWriting::Growing, 7},
                                                   {BstrWriting::Growing, 1 << 20}};
    // With room 7 the first Grow still allocates 1024 characters, the largest of 7, twice 0 and
    // 1024. With 1 << 20, TakeGrown shrinks the string back to the written length, so all five
    // ways must give the same text.
    for (const auto& [how, room] : ways) {
      _bstr_t written(CMarkupWriter::WriteBstr(write, how, room), false);
      EXPECT_EQ(written.str(), writer.Text()) << static_cast<int>(how) << " " << room;
    }
    // Inside a Growing run, Text and Length read the growing string itself (CopyTo copies from
    // grown_), so they must already agree with the Blocks writer before the string is taken.
    _bstr_t(CMarkupWriter::WriteBstr(
                [&](CMarkupWriter& w) {
                  write(w);
                  EXPECT_EQ(w.Text(), writer.Text());
                  EXPECT_EQ(w.Length(), writer.Length());
                },
                BstrWriting::Growing, 3),
            false);
  }
}

// A refused value leaves no string behind; a second run that writes more than the first counted
// is refused, and its string is freed.
TEST(CMarkupWriter, AWriteThatFailsLeavesNoString) {
  // The count of live strings is compared at the end, so a string left behind by any failing run
  // below shows as a difference.
  const long before = SysAllocatedCount();
  // A NUL is not a character XML can carry, so Text raises through RequireXmlValue in every mode,
  // before any string is handed out.
  const auto refused = [](CMarkupWriter& writer) { writer.Text(std::wstring(1, L'\0')); };
  for (BstrWriting how : {BstrWriting::Blocks, BstrWriting::CountFirst, BstrWriting::Growing})
    EXPECT_THROW(CMarkupWriter::WriteBstr(refused, how), _com_error) << static_cast<int>(how);
  // Refused after a long text was written into the growing string.
  const auto refusedLate = [](CMarkupWriter& writer) {
    writer.Raw(std::wstring(100000, L'x'));
    writer.Text(std::wstring(1, L'\0'));
  };
  // By the time of the throw, the 100000 characters have grown the string well beyond its 10
  // characters of room. Only the writer's destructor frees it then, since TakeGrown is never
  // reached.
  EXPECT_THROW(CMarkupWriter::WriteBstr(refusedLate, BstrWriting::Growing, 10), _com_error);
  int runs = 0;
  // Each run writes one character more than the run before. The counting run sees 1 and the buffer
  // is sized for 1, so the second run's 2 characters reach PutLong in Buffer mode, which raises
  // E_UNEXPECTED, and WriteBstr frees the string before rethrowing.
  const auto growing = [&runs](CMarkupWriter& writer) { writer.Raw(std::wstring(static_cast<size_t>(++runs), L'x')); };
  EXPECT_THROW(CMarkupWriter::WriteBstr(growing, BstrWriting::CountFirst), _com_error);
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(CMarkupWriter, RefusesWhatTheDomRefuses) {
  struct Case {
    const char* what;
    std::wstring name;
    std::wstring value;
    HRESULT expected;
    std::wstring description;  // empty: none
  } cases[] = {
      {"a control character", L"a", std::wstring(L"x\x01y", 3), Xml::XML_E_BADVALUE,
       L"The value holds the character U+0001, which XML cannot carry."},
      {"U+FFFE", L"a", std::wstring(1, static_cast<wchar_t>(0xFFFE)), Xml::XML_E_BADVALUE,
       L"The value holds the character U+FFFE, which XML cannot carry."},
      {"a lone surrogate", L"a", std::wstring(1, static_cast<wchar_t>(0xDC00)), Xml::XML_E_BADVALUE,
       L"The value holds the character U+DC00, which XML cannot carry."},
      {"a name with a space", L"a b", L"x", Xml::XML_E_BADNAME, L""},
      {"an empty name", L"", L"x", Xml::XML_E_BADNAME, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMarkupWriter writer;
    // The attribute follows an open start tag, as it would in real use; the writer itself does not
    // check the order.
    writer.StartElement(L"E");
    try {
      writer.CheckedAttribute(c.name, c.value);
      ADD_FAILURE() << "not refused";
    } catch (const _com_error& error) {
      EXPECT_EQ(error.Error(), c.expected);
      _bstr_t description = error.Description();
      // Name errors are raised without error info, so a missing description is compared as an
      // empty text.
      EXPECT_EQ(!description ? std::wstring() : description.str(), c.description);
    }
  }
  // Element text is checked the same way.
  CMarkupWriter writer;
  EXPECT_THROW(writer.Text(std::wstring(1, L'\0')), _com_error);
}

// Unlike CMarkupWriter, this writer writes an empty value with both a start and an end tag, as the
// EDITABLE element in the expected text shows.
TEST(CXmlTextWriter, WritesNestedElementsWithStartAndEndTags) {
  CXmlTextWriter writer;
  writer.OpenElement(L"PdmDocHeader");
  writer.Element(L"EDITABLE", L"");
  writer.OpenElement(L"DOC");
  writer.Element(L"DOC_KEY", L"D-1");
  writer.CloseElement();
  EXPECT_EQ(writer.Depth(), 1u);
  writer.CloseElement();
  EXPECT_EQ(writer.Depth(), 0u);
  EXPECT_EQ(writer.Text(), L"<PdmDocHeader><EDITABLE></EDITABLE><DOC><DOC_KEY>D-1</DOC_KEY></DOC></PdmDocHeader>");
  writer.CloseElement();  // nothing open: nothing written
  EXPECT_EQ(writer.Text(), L"<PdmDocHeader><EDITABLE></EDITABLE><DOC><DOC_KEY>D-1</DOC_KEY></DOC></PdmDocHeader>");
}

TEST(CXmlTextWriter, EscapesMarkupSoThatTheValueReadsBack) {
  // The CR of "x\r\ny" is written as "&#13;", so the parser's line-end normalisation cannot fold
  // CR LF into LF. Quotes and apostrophes stay as they are in element content.
  const std::wstring values[] = {L"R&D", L"a<b>c", L"&amp;", L"x\r\ny", L"O'Brien \"q\"", L"plain"};
  for (const std::wstring& value : values) {
    CXmlTextWriter writer;
    writer.Element(L"V", value);
    Xml::Document doc;
    ASSERT_TRUE(doc.loadXML(writer.Text())) << WideToUtf8(writer.Text());
    EXPECT_EQ(doc.documentElement().text(), value);
  }
  CXmlTextWriter writer;
  writer.Element(L"V", L"a&b<c");
  EXPECT_EQ(writer.Text(), L"<V>a&amp;b&lt;c</V>");
}

class DomFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh document holding only Root, so every serialised result starts from
    // "<Root/>".
    root_ = doc_.appendChild(doc_.createElement(L"Root"));
    ASSERT_TRUE(root_);
  }
  Xml::Document doc_;
  Xml::Node root_;
};

TEST_F(DomFunctions, AppendAndSetAttributesBuildTheTree) {
  Xml::Node method = AppendElement(doc_, root_, L"Method");
  AppendElementWithValue(doc_, method, L"Name", _variant_t(L"CreateObj"));
  SetAttribute(doc_, method, L"id", _variant_t(L"first"));
  // setAttributeNode replaces an attribute of the same name, so only "second" remains.
  SetAttribute(doc_, method, L"id", _variant_t(L"second"));  // replaces, one attribute stays
  AppendElementWithValue(doc_, method, L"Count", _variant_t(42L));
  EXPECT_EQ(root_.xml(), L"<Root><Method id=\"second\"><Name>CreateObj</Name><Count>42</Count></Method></Root>");
}

TEST_F(DomFunctions, GetOrAppendChildReusesTheFirstChildOfThatName) {
  GetOrAppendChildWithValue(doc_, root_, L"A", _variant_t(L"1"));
  // The existing A is found and its value overwritten with "2"; nothing new is appended.
  GetOrAppendChildWithValue(doc_, root_, L"A", _variant_t(L"2"));
  GetOrAppendChildWithValue(doc_, root_, L"B", _variant_t(L"3"));
  EXPECT_EQ(root_.xml(), L"<Root><A>2</A><B>3</B></Root>");
}

TEST_F(DomFunctions, FailuresRaiseComErrors) {
  Xml::Node none;
  try {
    AppendElement(doc_, none, L"X");
    ADD_FAILURE() << "a null parent must raise";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
  try {
    AppendElement(doc_, root_, L"not a name");
    ADD_FAILURE() << "an invalid name must raise";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), Xml::XML_E_BADNAME);
  }
  // The null parent raises before anything is created, and the bad name raises at createElement,
  // so the tree stays empty.
  EXPECT_EQ(root_.xml(), L"<Root/>");
}

class Finders : public ::testing::Test {
 protected:
  void SetUp() override {
    // Four FILEs are not needed: three cover a file with DOC, one whose name holds an apostrophe,
    // and a neutral one without DOC. I2 sits directly under Method, so ItemExists needs its second
    // query to find it.
    ASSERT_TRUE(doc_.loadXML(
        L"<Method>"
        L"<FILE><FileName>asm.asm</FileName><DOC/><ITEM><ITEM_KEY>I1</ITEM_KEY><REVISION>A</REVISION></ITEM>"
        L"<DATASET><_CLIENT_PATH>c:\\w\\asm.asm</_CLIENT_PATH></DATASET></FILE>"
        L"<FILE><FileName>O'Brien.prt</FileName><DOC/></FILE>"
        L"<FILE><FileName>neutral.stp</FileName></FILE>"
        L"<ITEM><ITEM_KEY>I2</ITEM_KEY><REVISION>B</REVISION></ITEM>"
        L"<DOC_TREE file1=\"asm.asm\" file2=\"O'Brien.prt\"/>"
        L"</Method>"));
    context_ = doc_.documentElement();
  }
  Xml::Document doc_;
  Xml::Node context_;
};

TEST_F(Finders, FileCheckTellsDocumentMissingAndNeutralFiles) {
  struct Case {
    std::wstring name;
    int code;
    std::wstring message;
  } cases[] = {
      {L"asm.asm", kFileCheckOk, L""},
      {L"O'Brien.prt", kFileCheckOk, L""},
      {L"missing.prt", kFileCheckMissing, L"Child file shown.prt is not defined."},
      {L"neutral.stp", kFileCheckNeutral, L"Parent file shown.prt cannot be of neutral format."},
  };
  for (const Case& c : cases) {
    Xml::Node found;
    // The message starts stale to show that FileCheck clears it, and the message name differs from
    // the searched name to show which one the text uses.
    std::wstring message = L"stale";
    EXPECT_EQ(FileCheck(c.name, L"shown.prt", context_, found, message), c.code) << WideToUtf8(c.name);
    EXPECT_EQ(message, c.message);
    // A neutral file is still returned through found; only a missing one leaves it null.
    EXPECT_EQ(static_cast<bool>(found), c.code != kFileCheckMissing);
  }
}

TEST_F(Finders, ValuesWithQuotesAreFoundLikeAnyOther) {
  EXPECT_TRUE(FileLinkExists(doc_, L"asm.asm", L"O'Brien.prt"));
  // The DOC_TREE match is by attribute, so swapping file1 and file2 finds nothing.
  EXPECT_FALSE(FileLinkExists(doc_, L"O'Brien.prt", L"asm.asm"));
  EXPECT_TRUE(DatasetExists(context_, L"asm.asm", L"c:\\w\\asm.asm"));
  EXPECT_FALSE(DatasetExists(context_, L"asm.asm", L"c:\\other"));
  // DatasetExists also returns false on a failing query, so this case shows only that a value
  // holding both kinds of quote matches nothing.
  EXPECT_FALSE(DatasetExists(context_, L"it's \"quoted\"", L"x"));
}

TEST_F(Finders, ItemFinderLooksUnderFilesThenDirectlyUnderTheContext) {
  EXPECT_TRUE(ItemExists(context_, L"I1", L"A"));
  EXPECT_TRUE(ItemExists(context_, L"I2", L"B"));
  EXPECT_FALSE(ItemExists(context_, L"I1", L"B"));
  // FILE[1] has a DOC child; FILE[3] is the neutral file without one.
  EXPECT_FALSE(HasNoDocument(context_.selectSingleNode(L"FILE[1]")));
  EXPECT_TRUE(HasNoDocument(context_.selectSingleNode(L"FILE[3]")));
}

}  // namespace xml_helpers_test
}  // namespace
