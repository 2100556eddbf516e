/*
 * Tests how the XML document loads files and text, reports parse errors, saves files and enforces
 * its node budget, through the public Document calls and through the check and parse functions of
 * the detail namespace. Many tests run their body through OnEveryCheckPath, which selects each
 * reader path that CheckPaths lists and restores the fastest afterwards. The randomized tests
 * compare every path with the "bytewise" path, which reads each tag by itself. Wide-text tests
 * compare ParseWideText, at several conversion steps, with ParseText of the same text converted to
 * UTF-8, and use WideTextRechecks to see whether a second whole check ran. Tests that change
 * process-wide state restore it when they finish: the check path, the node budget variable and the
 * drive-folder mapping.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>
#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"
#include "Platform/Xml/Dom.h"
#include "Platform/Xml/Internal.h"

namespace Xml {
namespace {
namespace load_test {

namespace fs = std::filesystem;

// Runs `check` once on every path of the well-formedness checks that this processor can run (each
// must give the same results), and leaves the fastest in use.
template <class Check>
void OnEveryCheckPath(Check check) {
  // CheckPaths lists the runnable paths fastest first, so each pass selects a path and runs the
  // same check under it; a path UseCheckPath refuses stops the loop through the assertion, which
  // returns from this function only.
  for (const std::string_view path : detail::CheckPaths()) {
    // The trace is attached to every failure reported while `check` runs, so a disagreement names
    // the path that gave it.
    SCOPED_TRACE("checks on the " + std::string(path) + " path");
    ASSERT_TRUE(detail::UseCheckPath(path));
    check();
  }
  // Selecting the first listed path again leaves the default, fastest reader in use for the tests
  // that follow.
  detail::UseCheckPath(detail::CheckPaths().front());
}

// Test files are looked up in the folder named by SUITE_TEST_DATA, or in "testdata" relative to
// the working directory when the variable is unset; an empty name yields the folder itself.
std::wstring TestData(const std::wstring& name) {
  const char* dir = std::getenv("SUITE_TEST_DATA");
  return (fs::path(dir ? dir : "testdata") / name).wstring();
}

// ---- Encodings ----------------------------------------------------------------------------------------

struct EncodingCase {
  // Used as the instantiation's name suffix and by PrintTo, so it has to be a valid, unique
  // test-name identifier.
  const char* name;
  const wchar_t* file;
  const wchar_t* nameAttribute;  // the root's Name attribute
  const wchar_t* text;  // the root's text
};
// googletest finds PrintTo by argument-dependent lookup, so failures print the case's name rather
// than the raw bytes of the struct.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class EncodingTable : public ::testing::TestWithParam<EncodingCase> {};

// Every file, whatever its byte order mark or declared encoding, must decode to the same wide
// strings, and a successful load leaves errorCode at 0.
TEST_P(EncodingTable, FileIsDecodedByItsMarkOrDeclaration) {
  const EncodingCase& c = GetParam();
  Document doc;
  ASSERT_TRUE(doc.load(TestData(c.file))) << doc.parseError().reason;
  EXPECT_EQ(doc.parseError().errorCode, 0);
  Node root = doc.documentElement();
  EXPECT_EQ(root.getAttribute(L"Name"), c.nameAttribute);
  EXPECT_EQ(root.text(), c.text);
}

// The name generator turns each case's name into the test's suffix. The windows-1252 case expects
// characters that ISO-8859-1 cannot hold, so that file only passes when its declared code page is
// honoured rather than read as Latin-1.
INSTANTIATE_TEST_SUITE_P(
    Files, EncodingTable,
    ::testing::Values(EncodingCase{"Utf8Bom", L"utf8-bom.xml", L"Grüße", L"Café ÿ"},
                      EncodingCase{"Utf8Plain", L"utf8-plain.xml", L"Grüße", L"Café ÿ"},
                      EncodingCase{"Utf16LeBom", L"utf16le-bom.xml", L"Grüße", L"Café ÿ"},
                      EncodingCase{"Utf16BeBom", L"utf16be-bom.xml", L"Grüße", L"Café ÿ"},
                      EncodingCase{"Latin1", L"latin1.xml", L"Grüße", L"Café ÿ"},
                      EncodingCase{"Windows1252", L"cp1252.xml", L"Grüße", L"Café € „quoted“"}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected declaration has no encoding pseudo-attribute, because xml() gives the display
// markup, and each of the two top-level lines ends in CRLF.
TEST(LoadFile, DeclarationOfALoadedFileLosesItsEncodingInXml) {
  Document doc;
  ASSERT_TRUE(doc.load(TestData(L"latin1.xml")));
  EXPECT_EQ(doc.xml(), L"<?xml version=\"1.0\"?>\r\n<Root Name=\"Grüße\">Café ÿ</Root>\r\n");
}

// The drive letter T is mapped to the test data folder, so a Windows-style path with a backslash
// must resolve to the same file; the mapping is removed at the end by passing nullopt.
TEST(LoadFile, WindowsStylePathIsMapped) {
  const char* dir = std::getenv("SUITE_TEST_DATA");
  ASSERT_NE(dir, nullptr);
  SetDriveFolder(L'T', fs::path(dir).wstring());
  Document doc;
  EXPECT_TRUE(doc.load(L"T:\\utf8-plain.xml")) << doc.parseError().reason;
  EXPECT_EQ(doc.documentElement().nodeName(), L"Root");
  SetDriveFolder(L'T', std::nullopt);
}

// A document is loaded first so that the failed load has old content to discard.
TEST(LoadFile, MissingFileFailsWithoutPlace) {
  Document doc = Document();
  ASSERT_TRUE(doc.loadXML(L"<old/>"));
  EXPECT_FALSE(doc.load(TestData(L"no-such-file.xml")));
  const ParseError e = doc.parseError();
  EXPECT_EQ(e.errorCode, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(e.reason.find(L"no-such-file.xml"), std::wstring::npos);
  EXPECT_EQ(e.line, 0);
  EXPECT_FALSE(doc.documentElement());  // the old content is gone, as after any failed load
}

// An empty name gives the data folder; opening a folder as a file is refused with access denied,
// not with not found.
TEST(LoadFile, FolderIsNotAFile) {
  Document doc;
  EXPECT_FALSE(doc.load(TestData(L"")));
  EXPECT_EQ(doc.parseError().errorCode, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
}

// A byte sequence that breaks the file's encoding is reported as an encoding error rather than a
// parse error, and it still gets a line and column.
TEST(LoadFile, BytesThatBreakTheEncodingFailWithTheirPlace) {
  Document doc;
  EXPECT_FALSE(doc.load(TestData(L"bad-utf8.xml")));
  EXPECT_EQ(doc.parseError().errorCode, XML_E_ENCODING);
  EXPECT_EQ(doc.parseError().line, 2);
  EXPECT_EQ(doc.parseError().linepos, 7);
}

// The reason quotes the unknown encoding name that the file's declaration gives.
TEST(LoadFile, UnknownEncodingIsRefused) {
  Document doc;
  EXPECT_FALSE(doc.load(TestData(L"unknown-encoding.xml")));
  EXPECT_EQ(doc.parseError().errorCode, XML_E_ENCODING);
  EXPECT_NE(doc.parseError().reason.find(L"ebcdic-xyz"), std::wstring::npos);
}

// ---- Parse errors ---------------------------------------------------------------------------------------

struct ErrorCase {
  const char* name;
  const wchar_t* text;
  // Compared whole with EXPECT_EQ, so any change to a message's wording fails the table.
  const wchar_t* reason;  // the reason, exactly
  // Line and linepos are 1-based; a tab or a character outside ASCII counts as a single column.
  long line;
  long linepos;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ParseErrorTable : public ::testing::TestWithParam<ErrorCase> {};

// Each case runs on every check path. Every refusal in this table must carry XML_E_PARSE, leave no
// document element and make xml() empty.
TEST_P(ParseErrorTable, ReasonLineAndColumn) {
  const ErrorCase& c = GetParam();
  OnEveryCheckPath([&] {
    Document doc;
    EXPECT_FALSE(doc.loadXML(c.text));
    const ParseError e = doc.parseError();
    EXPECT_EQ(e.errorCode, XML_E_PARSE);
    EXPECT_EQ(e.reason, c.reason);
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.linepos, c.linepos);
    EXPECT_FALSE(doc.documentElement());
    EXPECT_EQ(doc.xml(), L"");
  });
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseErrorTable,
    ::testing::Values(
        ErrorCase{"Empty", L"", L"XML document must have a top level element.", 1, 1},
        ErrorCase{"NotXml", L"the post failed, no reply", L"Invalid at the top level of the document.", 1, 1},
        ErrorCase{"EndTagMismatch", L"<a>\n  <b>\n  </c></a>", L"End tag 'c' does not match the start tag 'b'.", 3, 3},
        ErrorCase{"Unclosed", L"<a>\r\n<b>", L"The following tags were not closed: a, b.", 2, 4},
        ErrorCase{"TwoRoots", L"<a/>\n<b/>", L"Only one top level element is allowed.", 2, 1},
        ErrorCase{"TextAfterRoot", L"<a/>junk", L"Invalid at the top level of the document.", 1, 5},
        ErrorCase{"DuplicateAttribute", L"<a>\n\t<é x='1' x='2'/></a>", L"Duplicate attribute 'x'.", 2, 2},
        ErrorCase{"UndefinedEntity", L"<a>caf&eacute;</a>", L"Reference to undefined entity 'eacute'.", 1, 7},
        ErrorCase{"BareAmpersand", L"<a>fish & chips</a>", L"A '&' must start an entity or character reference.", 1, 9},
        ErrorCase{"BadName", L"<a>\n<1b/></a>", L"A name was started with an invalid character.", 2, 2},
        ErrorCase{"LateDeclaration", L"<a/><?xml version='1.0'?>", L"The XML declaration must be at the start of the document.", 1, 5},
        ErrorCase{"LessThanInAttribute", L"<a x=\"1<2\"/>", L"The character '<' cannot be used in an attribute value.", 1, 8},
        ErrorCase{"CDataEndInText", L"<a>x]]></a>", L"The literal string ']]>' is not allowed in element content.", 1, 5},
        ErrorCase{"ControlCharacter", L"<a>\n\x01</a>", L"An invalid character was found in text content.", 2, 1},
        ErrorCase{"DoubleDashInComment", L"<a><!-- a -- b --></a>", L"A comment must not contain '--'.", 1, 11},
        ErrorCase{"ReferenceToNul", L"<a>&#0;</a>", L"Invalid character reference.", 1, 4},
        ErrorCase{"EarliestProblemWins", L"<a>&bad;<b></a>", L"Reference to undefined entity 'bad'.", 1, 4},
        ErrorCase{"UpperCaseDeclaration", L"<?XML version='1.0'?><a/>",
                  L"The processing instruction target 'XML' is reserved.", 1, 3},
        ErrorCase{"DeclarationWithoutVersion", L"<?xml encoding='UTF-8'?><a/>",
                  L"The XML declaration must give the version first.", 1, 7},
        ErrorCase{"VersionAfterEncoding", L"<?xml encoding='UTF-8' version='1.0'?><a/>",
                  L"The XML declaration must give the version first.", 1, 7},
        ErrorCase{"StandaloneInCapitals", L"<?xml version='1.0' standalone='YES'?><a/>",
                  L"The standalone value must be 'yes' or 'no'.", 1, 33},
        ErrorCase{"DeclarationAfterWhiteSpace", L" <?xml version='1.0'?><a/>",
                  L"The XML declaration must be at the start of the document.", 1, 2},
        ErrorCase{"NameStartingWithCombiningMark", L"<a>\n<\u0300b/></a>",
                  L"A name was started with an invalid character.", 2, 2},
        ErrorCase{"ReferenceToSurrogate", L"<a>&#xD800;</a>", L"Invalid character reference.", 1, 4},
        ErrorCase{"MalformedElementDeclaration", L"<!DOCTYPE a [<!ELEMENT a (b|c,d)>]><a/>",
                  L"A content model cannot mix '|' and ',' in one group.", 1, 30},
        ErrorCase{"ParameterReferenceInsideDeclaration", L"<!DOCTYPE a [<!ENTITY % p 'x'><!ENTITY e '%p;'>]><a/>",
                  L"A parameter-entity reference cannot be used inside a markup declaration in the internal subset.", 1,
                  43},
        ErrorCase{"GarbageInInternalSubset", L"<!DOCTYPE a [\n junk ]><a/>",
                  L"The document type declaration holds something that is not a markup declaration.", 2, 2},
        ErrorCase{"UnbalancedEntity", L"<!DOCTYPE a [<!ENTITY e '<b>'>]><a>&e;</a>",
                  L"In the text of entity 'e': The element 'b' is not closed in the entity's text.", 1, 36},
        ErrorCase{"LessThanFromEntityInAttribute", L"<!DOCTYPE a [<!ENTITY e '&#60;'>]><a x='&e;'/>",
                  L"In the text of entity 'e': The character '<' cannot be used in an attribute value.", 1, 41},
        ErrorCase{"EntityReferringToItself",
                  L"<!DOCTYPE a [<!ENTITY e '&f;'><!ENTITY f 'x&e;'>]><a>&e;</a>",
                  L"In the text of entity 'f': The entity 'e' refers to itself.", 1, 54},
        ErrorCase{"ExternalEntity", L"<!DOCTYPE a [<!ENTITY e SYSTEM 'file:///etc/passwd'>]>\n<a>&e;</a>",
                  L"The document refers to the external entity 'e'; external entities are not read.", 2, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Start tags of many attributes, as table-query replies write them, are read many bytes at a time;
// a fault in the middle of one is found and placed as in a short tag.
#define ROW_START L"<r><row FILE.FILE_KEY=\"F0000001\" FILE.NAME=\"part-000001.prt\" FILE.REVISION=\"A\" "
// ROW_START runs 79 characters, so the middle text starts at column 80. In "LessThanInValue",
// "FILE.VERSION" takes columns 80 to 91, '=' is 92, the quote is 93, '1' is 94 and '<' is 95. A
// duplicate is charged to the '<' of "<row", which is column 4.
#define ROW_END L" FILE.OWNER=\"jdoe\" FILE.STATUS=\"Released\" FILE.AREA_KEY=\"A001\" FILE.SIZE=\"1037\"/></r>"
// These cases make the reader cross long start tags in wide steps, and each must report the same
// reason and column that a byte-by-byte reading reports.
INSTANTIATE_TEST_SUITE_P(
    LongStartTags, ParseErrorTable,
    ::testing::Values(
        ErrorCase{"DuplicateFarApart", ROW_START L"FILE.VERSION=\"1\" FILE.NAME=\"x\"" ROW_END,
                  L"Duplicate attribute 'FILE.NAME'.", 1, 4},
        ErrorCase{"DuplicateOfALongName", ROW_START L"FILE.ORIGINATING_APPLICATION_NAME=\"SolidCAD\" "
                  L"FILE.ORIGINATING_APPLICATION_NAME=\"SolidCAD\"" ROW_END,
                  L"Duplicate attribute 'FILE.ORIGINATING_APPLICATION_NAME'.", 1, 4},
        ErrorCase{"LessThanInValue", ROW_START L"FILE.VERSION=\"1<2\"" ROW_END,
                  L"The character '<' cannot be used in an attribute value.", 1, 95},
        ErrorCase{"NoSpaceBetweenAttributes", ROW_START L"FILE.VERSION=\"1\"FILE.KIND=\"part\"" ROW_END,
                  L"White space is required between attributes.", 1, 96},
        ErrorCase{"NonCharacterInValue", ROW_START L"FILE.VERSION=\"1\uFFFE\"" ROW_END,
                  L"An invalid character was found in an attribute value.", 1, 95},
        ErrorCase{"ControlInValue", ROW_START L"FILE.VERSION=\"\x01\"" ROW_END,
                  L"An invalid character was found in an attribute value.", 1, 94},
        ErrorCase{"BareAmpersandInValue", ROW_START L"FILE.VERSION=\"1 & 2\"" ROW_END,
                  L"A '&' must start an entity or character reference.", 1, 96},
        ErrorCase{"NameStartingWithDigit", ROW_START L"1FILE.VERSION=\"1\"" ROW_END,
                  L"A name was started with an invalid character.", 1, 80},
        ErrorCase{"ValueNotQuoted", ROW_START L"FILE.VERSION=1" ROW_END, L"An attribute value must be quoted.", 1, 93},
        // The row before has the same number of names, and the same first and last bytes.
        ErrorCase{"DuplicateAfterARowOfAlmostTheSameNames",
                  L"<r><row attribute_name_AAAA_middle_end=\"1\" attribute_name_BBBB_middle_end=\"2\"/>"
                  L"<row attribute_name_AAAA_middle_end=\"1\" attribute_name_AAAA_middle_end=\"2\"/></r>",
                  L"Duplicate attribute 'attribute_name_AAAA_middle_end'.", 1, 80},
        ErrorCase{"ValueNotClosed", ROW_START L"FILE.VERSION=\"1\" FILE.OWNER=\"jdoe\" FILE.STATUS=\"Released\" "
                  L"FILE.AREA_KEY=\"A001\" FILE.SIZE=\"1037/>",
                  L"The attribute value was not closed.", 1, 169}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows after a first one of the same names are checked whole; a fault in a later row's values is
// still found, and placed as in the first row.
#define GOOD_ROW L"<r><row FILE.FILE_KEY=\"F0000001\" FILE.NAME=\"part-000001.prt\" FILE.REVISION=\"A\" FILE.VERSION=\"1\"/>"
#define NEXT_ROW L"<row FILE.FILE_KEY=\"F0000002\" FILE.NAME=\"part-000002.prt\" FILE.REVISION=\"B\" FILE.VERSION=\""
#define LAST_ROW L"\"/><row FILE.FILE_KEY=\"F0000003\" FILE.NAME=\"part-000003.prt\" FILE.REVISION=\"C\" FILE.VERSION=\"3\"/></r>"
// GOOD_ROW ends at column 97, so the second row's '<' is at column 98 and its FILE.VERSION value
// starts at 188. In "ValueNotClosedInALaterRow", the NAME value runs on to the quote at column
// 169, and the 'B' at 170 follows it with no white space.
INSTANTIATE_TEST_SUITE_P(
    RowsOfOneOutline, ParseErrorTable,
    ::testing::Values(
        ErrorCase{"LessThanInALaterRow", GOOD_ROW NEXT_ROW L"1<2" LAST_ROW,
                  L"The character '<' cannot be used in an attribute value.", 1, 189},
        ErrorCase{"ControlInALaterRow", GOOD_ROW NEXT_ROW L"\x01" LAST_ROW,
                  L"An invalid character was found in an attribute value.", 1, 188},
        ErrorCase{"NonCharacterInALaterRow", GOOD_ROW NEXT_ROW L"1\uFFFF" LAST_ROW,
                  L"An invalid character was found in an attribute value.", 1, 189},
        ErrorCase{"BareAmpersandInALaterRow", GOOD_ROW NEXT_ROW L"1 & 2" LAST_ROW,
                  L"A '&' must start an entity or character reference.", 1, 190},
        ErrorCase{"LessThanFarInALongValue",
                  GOOD_ROW NEXT_ROW L"vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv<"
                      LAST_ROW,
                  L"The character '<' cannot be used in an attribute value.", 1, 288},
        ErrorCase{"ValueNotClosedInALaterRow",
                  GOOD_ROW L"<row FILE.FILE_KEY=\"F0000002\" FILE.NAME=\"part-000002.prt FILE.REVISION=\"B\" FILE.VERSION=\"2" LAST_ROW,
                  L"White space is required between attributes.", 1, 170},
        ErrorCase{"DuplicateInALaterRowOfTheSameLength",
                  GOOD_ROW L"<row FILE.FILE_KEY=\"F0000002\" FILE.NAME=\"part-000002.prt\" FILE.REVISION=\"B\" FILE.FILE_KEY=\"2" LAST_ROW,
                  L"Duplicate attribute 'FILE.FILE_KEY'.", 1, 98},
        ErrorCase{"NameStartingWithDigitInALaterRow",
                  GOOD_ROW L"<row FILE.FILE_KEY=\"F0000002\" FILE.NAME=\"part-000002.prt\" FILE.REVISION=\"B\" 1ILE.VERSION=\"2" LAST_ROW,
                  L"A name was started with an invalid character.", 1, 174}),
    [](const auto& info) { return std::string(info.param.name); });

// Many rows of the same names, values of every length (some crossing the reader's windows), read
// back as written.
TEST(LoadText, RowsOfOneOutlineReadBack) {
  // Two hundred rows share their attribute names, and the second value's length runs from 0 to
  // 149, so values of many lengths meet the reader's window edges. Two tabs separate the last
  // attribute, and its value starts with a character outside ASCII.
  OnEveryCheckPath([&] {
    std::wstring text = L"<r>";
    for (int i = 0; i < 200; ++i) {
      text += L"<row a=\"" + std::to_wstring(i) + L"\" name_of_the_second_attribute=\"" + std::wstring(i % 150, L'x') +
              L"\"\t\tc=\"\u00E9" + std::to_wstring(i) + L"\"/>";
    }
    text += L"</r>";
    Document doc;
    ASSERT_TRUE(doc.loadXML(text)) << doc.parseError().reason;
    int i = 0;
    // The loop advances the row and the counter together, so `i` ends as the number of rows read,
    // which must be 200.
    for (Node row = doc.documentElement().firstChild(); row; row = row.nextSibling(), ++i) {
      EXPECT_EQ(row.getAttribute(L"a"), std::to_wstring(i));
      EXPECT_EQ(row.getAttribute(L"name_of_the_second_attribute"), std::wstring(i % 150, L'x'));
      EXPECT_EQ(row.getAttribute(L"c"), L"\u00E9" + std::to_wstring(i));
    }
    EXPECT_EQ(i, 200);
  });
}

// Rows that repeat one another are compared whole, many bytes at a time. A row that differs from the
// rows before it (a fault, or another shape) is read as the first row of a document would be: it
// is refused with the same reason at the same place within the row, or loads as well.
struct RowCase {
  const char* name;
  // The text includes whatever follows the row up to the next one, so faults just after the tag
  // are covered as well.
  const wchar_t* row;       // the row that differs, with the text after it
  // Null for a refused row; otherwise the value that loading must give back, after normalisation
  // and reference replacement.
  const wchar_t* value;     // its FILE.VERSION when it loads; null when it is refused
};
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class RepeatedRowTable : public ::testing::TestWithParam<RowCase> {};

// All rows share one set of names. Only the values change: the key, the part number, a revision
// letter from i % 26, and i % 70 'v's for the version. Each row ends in a newline and two spaces,
// so every row starts at column 3 of its own line.
std::wstring PlainRow(int i) {
  return L"<row FILE.FILE_KEY=\"F" + std::to_wstring(1000000 + i) + L"\" FILE.NAME=\"part-" + std::to_wstring(i) +
         L".prt\" FILE.REVISION=\"" + std::wstring(1, static_cast<wchar_t>(L'A' + i % 26)) + L"\" FILE.VERSION=\"" +
         std::wstring(static_cast<std::size_t>(i % 70), L'v') + L"\"/>\n  ";
}

// The differing row is placed first, second, third, in the middle, second to last and last. Each
// placement must give the same verdict, and when refused, the same reason at the same place
// measured from the row's start.
TEST_P(RepeatedRowTable, DifferingRowIsReadAsAFirstRow) {
  OnEveryCheckPath([&] {
    const RowCase& c = GetParam();
    constexpr int kRows = 60;
    // The first placement's fault: its reason, and its line and column counted from the row's start.
    std::optional<std::tuple<std::wstring, long, long>> first;
    for (const int at : {0, 1, 2, 30, kRows - 2, kRows - 1}) {
      SCOPED_TRACE("the row at " + std::to_string(at));
      std::wstring text = L"<r>\n  ";
      long rowLine = 0, rowColumn = 0;
      for (int i = 0; i < kRows; ++i) {
        if (i == at) {
          // rowLine is the 1-based line the row starts on. Because the text always ends in "\n  ",
          // size minus the index of the last newline is 3, the row's 1-based start column.
          rowLine = 1 + static_cast<long>(std::count(text.begin(), text.end(), L'\n'));
          rowColumn = static_cast<long>(text.size() - text.rfind(L'\n'));
          text += c.row;
        } else {
          text += PlainRow(i);
        }
      }
      text += L"</r>";
      Document doc;
      const bool loaded = doc.loadXML(text);
      if (c.value) {
        ASSERT_TRUE(loaded) << std::string(doc.parseError().reason.begin(), doc.parseError().reason.end());
        const NodeList rows = doc.selectNodes(L"/r/*");
        ASSERT_EQ(rows.length(), kRows);
        EXPECT_EQ(rows.item(at).getAttribute(L"FILE.VERSION"), c.value);
        // The row after the differing one, or the one before it when it is last, must still read
        // back its own i % 70 'v's.
        const int other = at + 1 < kRows ? at + 1 : at - 1;
        EXPECT_EQ(rows.item(other).getAttribute(L"FILE.VERSION"), std::wstring(static_cast<std::size_t>(other % 70), L'v'));
        continue;
      }
      ASSERT_FALSE(loaded);
      const ParseError e = doc.parseError();
      const long line = e.line - rowLine;
      // On the row's own line the column is measured from the row's start, so 0 means the row's
      // '<'; on later lines linepos is kept as it is.
      const long column = line == 0 ? e.linepos - rowColumn : e.linepos;
      if (!first) {
        // A fault charged to a place before the differing row would give a negative line; the
        // first placement only fixes what the later ones must match.
        ASSERT_GE(line, 0);
        first.emplace(e.reason, line, column);
      } else {
        EXPECT_EQ(std::make_tuple(e.reason, line, column), *first);
      }
    }
  });
}

// The loading cases check that quotes, '>' and "]]>" inside values, tabs normalised to spaces,
// references, single-quoted values and characters sharing a lead byte with refused ones are read
// as in a first row. "CommentAfter" also checks that a quote inside a following comment does not
// start a value.
INSTANTIATE_TEST_SUITE_P(
    Rows, RepeatedRowTable,
    ::testing::Values(
        RowCase{"LessThanInValue", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"p.prt\" FILE.REVISION=\"A\" FILE.VERSION=\"1<2\"/>\n  ", nullptr},
        RowCase{"BareAmpersand", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"p & q\" FILE.REVISION=\"A\" FILE.VERSION=\"1\"/>\n  ", nullptr},
        RowCase{"ControlInValue", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"p\x02q\" FILE.REVISION=\"A\" FILE.VERSION=\"1\"/>\n  ", nullptr},
        RowCase{"NonCharacterInValue", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"p\uFFFEq\" FILE.REVISION=\"A\" FILE.VERSION=\"1\"/>\n  ", nullptr},
        RowCase{"DuplicateName", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"p.prt\" FILE.REVISION=\"A\" FILE.NAME=\"1\"/>\n  ", nullptr},
        RowCase{"NoSpaceBetweenAttributes", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"p.prt\"FILE.REVISION=\"A\" FILE.VERSION=\"1\"/>\n  ", nullptr},
        RowCase{"QuoteBeforeEquals", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME\"=\"p.prt\" FILE.REVISION=\"A\" FILE.VERSION=\"1\"/>\n  ", nullptr},
        RowCase{"ValueNotClosed", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"p.prt FILE.REVISION=\"A\" FILE.VERSION=\"1\"/>\n  ", nullptr},
        RowCase{"CDataEndInTextAfter", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"p.prt\" FILE.REVISION=\"A\" FILE.VERSION=\"1\"/>]]>  ", nullptr},
        RowCase{"ControlInTextAfter", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"p.prt\" FILE.REVISION=\"A\" FILE.VERSION=\"1\"/>\n\x01 ", nullptr},
        RowCase{"RowNotEnded", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"p.prt\" FILE.REVISION=\"A\" FILE.VERSION=\"1\"\n  ", nullptr},
        RowCase{"EndTagOfNoStartTag", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"p.prt\" FILE.REVISION=\"A\" FILE.VERSION=\"1\"/></x>\n  ", nullptr},
        RowCase{"GreaterThanAndCDataEndInValue", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"a]]>b\" FILE.REVISION=\"A\" FILE.VERSION=\"x>y\"/>\n  ", L"x>y"},
        RowCase{"ApostropheAndTabInValue", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"O'Brien\" FILE.REVISION=\"A\" FILE.VERSION=\"a\tb\"/>\n  ", L"a b"},
        RowCase{"ReferenceInValue", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"p.prt\" FILE.REVISION=\"A\" FILE.VERSION=\"a&amp;&#x42;\"/>\n  ", L"a&B"},
        RowCase{"SingleQuotedValue", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME='say \"hi\"' FILE.REVISION=\"A\" FILE.VERSION='\"'/>\n  ", L"\""},
        RowCase{"OtherCharacterOfLeadByteEF", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"p.prt\" FILE.REVISION=\"A\" FILE.VERSION=\"\uFEFF\uFFFD\"/>\n  ", L"\uFEFF\uFFFD"},
        RowCase{"OtherNames", L"<row FILE.FILE_KEY=\"F1\" FILE.OTHER=\"p.prt\" FILE.REVISION=\"A\" FILE.VERSION=\"2\"/>\n  ", L"2"},
        RowCase{"OtherTextAfter", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"p.prt\" FILE.REVISION=\"A\" FILE.VERSION=\"3\"/>\n\t\"quoted\" text \n  ", L"3"},
        RowCase{"NotEmpty", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"p.prt\" FILE.REVISION=\"A\" FILE.VERSION=\"4\"></row>\n  ", L"4"},
        RowCase{"CommentAfter", L"<row FILE.FILE_KEY=\"F1\" FILE.NAME=\"p.prt\" FILE.REVISION=\"A\" FILE.VERSION=\"5\"/><!-- \" -->\n  ", L"5"}),
    [](const auto& info) { return std::string(info.param.name); });

// Replies with random changes (faults among them): every path of the checks gives what reading
// each tag by itself gives: the same verdict, reason and place, and the same expanded text.
struct CheckResult {
  bool ok = false;
  std::size_t offset = 0;
  std::wstring reason;
  bool expands = false;
  std::string expanded;
  // The defaulted comparison covers all five fields, so the paths must agree on the expanded text
  // as well as on the verdict and place.
  bool operator==(const CheckResult&) const = default;
};

// EXPECT_TRUE, not ASSERT_TRUE, because googletest's fatal assertions only compile in functions
// that return void.
CheckResult CheckOn(std::string_view path, const std::string& text) {
  EXPECT_TRUE(detail::UseCheckPath(path));
  CheckResult r;
  r.ok = detail::CheckWellFormed(text, r.expanded, r.expands, r.offset, r.reason);
  return r;
}

// The fixed seed makes every run mutate the same texts in the same way, so a failure can be
// reproduced.
TEST(LoadText, EveryCheckPathAgreesOnChangedReplies) {
  std::mt19937 random(20261215);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // The base reply has a declaration, an internal entity, 60 rows with random-length NAME and SIZE
  // values and a two-byte UTF-8 character in OWNER, and a group that refers to the entity after
  // every 25th row.
  std::string base = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"x\">]>\n<r>\n  ";
  for (int i = 0; i < 60; ++i) {
    base += "<z:row FILE.FILE_KEY=\"F" + std::to_string(1000000 + i) + "\" FILE.NAME=\"" + std::string(below(70), 'n') +
            "\" FILE.REVISION=\"" + std::string(1, static_cast<char>('A' + i % 26)) + "\" FILE.SIZE=\"" +
            std::string(below(20), '7') + "\" FILE.OWNER=\"\xC3\xA9t\xC3\xA9\"/>\n  ";
    if (i % 25 == 24) base += "<group n=\"" + std::to_string(i) + "\">text &e; more</group>\n  ";
  }
  base += "</r>\n";
  const std::string_view bytes[] = {"\"", "'", "<", ">", "&", "=", "/", " ", "\t", "\n", "\r", "!", "?", ";", "]",
                                    "a", "1", ".", "\x01", "\xEF", "\xEF\xBF\xBE", "&e;", "&#1;", "&#x41;", "/>", "\"\""};
  const std::vector<std::string_view> paths = detail::CheckPaths();
  int refused = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string text = base;
    // Each round makes one to three changes. A change overwrites piece.size() characters at a
    // random place, inserts a piece, erases one to three characters, or copies a run of up to 80
    // characters from elsewhere, which can repeat an attribute or a tag.
    for (std::size_t changes = 1 + below(3); changes > 0; --changes) {
      const std::size_t at = below(text.size());
      const std::string_view piece = bytes[below(std::size(bytes))];
      switch (below(4)) {
        case 0: text.replace(at, piece.size(), piece); break;
        case 1: text.insert(at, piece); break;
        case 2: text.erase(at, 1 + below(3)); break;
        default: {
          const std::size_t from = below(text.size());
          text.insert(at, text.substr(from, 1 + below(80)));
        }
      }
    }
    // The bytewise path is the reference; it runs again under each listed path, itself included,
    // so each round compares every path with it.
    const CheckResult reference = CheckOn("bytewise", text);
    refused += reference.ok ? 0 : 1;
    for (const std::string_view path : paths) {
      const CheckResult r = CheckOn(path, text);
      EXPECT_EQ(r, reference) << "round " << round << " on the " << path << " path: "
                              << (r.ok ? "loaded" : std::string(r.reason.begin(), r.reason.end())) << " at "
                              << r.offset << ", reading each tag by itself: "
                              << (reference.ok ? "loaded" : std::string(reference.reason.begin(), reference.reason.end()))
                              << " at " << reference.offset << "\n"
                              << text;
      // After the first disagreement the round stops comparing further paths, and the loop below
      // stops all rounds, so the output keeps one failing text.
      if (r != reference) break;
    }
    if (HasFailure()) break;
  }
  // The early break can leave any path selected, so the default path is restored before the counts
  // are checked.
  detail::UseCheckPath(paths.front());
  // The changes are faults as often as not.
  EXPECT_GT(refused, 300);
  EXPECT_LT(refused, 1400);
}

// Wide text is converted while it is checked, a step ahead of the reading, and the units that
// repeat a checked one are converted and compared in one pass. Replies of ASCII with random changes
// (faults among them, and characters that are not ASCII, at any place before or after the parts
// converted so far) load as their UTF-8 text does when it is checked whole by reading each tag by
// itself: the same verdict, reason and place, and the same tree, on every path and with steps of
// every size.
struct WideResult {
  bool ok = false;
  ParseError error;
  std::string tree;
  // Only the error's code, reason, line and column and the saved tree take part; other members of
  // ParseError are not compared.
  bool operator==(const WideResult& o) const {
    return ok == o.ok && error.errorCode == o.error.errorCode && error.reason == o.error.reason &&
           error.line == o.error.line && error.linepos == o.error.linepos && tree == o.tree;
  }
};

// Raw format with no declaration writes the tree with no indentation, so two trees compare byte
// for byte; an empty document gives an empty string.
std::string TreeText(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

TEST(LoadText, WideTextCheckedWhileConvertedAgreesWithItsUtf8) {
  std::mt19937 random(20261216);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // The 150 rows are ASCII only, with a group holding a comment after every 50th row. Characters
  // outside ASCII enter only through the changes, at random places before or after the text
  // converted so far.
  std::wstring base = L"<?xml version=\"1.0\"?>\n<r>\n  ";
  for (int i = 0; i < 150; ++i) {
    base += L"<z:row FILE.FILE_KEY=\"F" + std::to_wstring(1000000 + i) + L"\" FILE.NAME=\"" +
            std::wstring(below(70), L'n') + L"\" FILE.REVISION=\"" + std::wstring(1, static_cast<wchar_t>(L'A' + i % 26)) + L"\" FILE.SIZE=\"" +
            std::wstring(below(20), L'7') + L"\"/>\n  ";
    if (i % 50 == 49) base += L"<group n=\"" + std::to_wstring(i) + L"\">text &amp; more<!-- note --></group>\n  ";
  }
  base += L"</r>\n";
  // More bytes than the buffer of one byte a character has to spare.
  const std::wstring longRun(3000, L'\u4E2D');
  const std::wstring_view pieces[] = {L"\"", L"'", L"<", L">", L"&", L"=", L"/", L" ", L"\t", L"\n", L"\r", L"!", L"?",
                                      L";", L"]", L"a", L"1", L".", L"\x01", L"\u00E9", L"\uFFFE", L"\U0001F600",
                                      L"&#1;", L"&#x41;", L"/>", L"\"\"", L"<!DOCTYPE r>", L"<!-- long comment -->",
                                      longRun};
  const std::vector<std::string_view> paths = detail::CheckPaths();
  int refused = 0, notAscii = 0;
  for (int round = 0; round < 400; ++round) {
    std::wstring text = base;
    // Zero to two changes, so some rounds load the base text unchanged. The fourth kind of change
    // inserts a run of 200 to 3,199 'x's, which moves constructs across the conversion's step.
    for (std::size_t changes = below(3); changes > 0; --changes) {
      const std::size_t at = below(text.size());
      const std::wstring_view piece = pieces[below(std::size(pieces))];
      switch (below(4)) {
        case 0: text.replace(at, piece.size(), piece); break;
        case 1: text.insert(at, piece); break;
        case 2: text.erase(at, 1 + below(3)); break;
        default: text.insert(at, std::wstring(200 + below(3000), L'x'));
      }
    }
    // Rounds whose text has a character at 0x80 or above are counted; at least 21 are required, so
    // the conversion of text outside ASCII is really exercised.
    notAscii += std::any_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0x80; }) ? 1 : 0;
    WideResult reference;
    {
      ASSERT_TRUE(detail::UseCheckPath("bytewise"));
      pugi::xml_document doc;
      // The reference is the bytewise check of the whole UTF-8 text, which is what the wide load
      // must agree with.
      reference.ok = detail::ParseText(detail::ParseBuffer::Copy(detail::Utf8(text)), doc, reference.error);
      reference.tree = TreeText(doc);
    }
    refused += reference.ok ? 0 : 1;
    for (const std::string_view path : paths) {
      ASSERT_TRUE(detail::UseCheckPath(path));
      // Steps of 1, 64, 500 and kConversionStep (16,384) place the end of the converted text at
      // many different points in the constructs.
      for (const std::size_t step : {std::size_t(1), std::size_t(64), std::size_t(500), detail::kConversionStep}) {
        WideResult r;
        pugi::xml_document doc;
        r.ok = detail::ParseWideText(text, doc, r.error, step);
        r.tree = TreeText(doc);
        EXPECT_EQ(r, reference) << "round " << round << " on the " << path << " path, a step of " << step << ": "
                                << (r.ok ? "loaded" : detail::Utf8(r.error.reason)) << " at " << r.error.line << ":"
                                << r.error.linepos << ", the UTF-8 text: "
                                << (reference.ok ? "loaded" : detail::Utf8(reference.error.reason)) << " at "
                                << reference.error.line << ":" << reference.error.linepos << "\n"
                                << detail::Utf8(text);
        if (HasFailure()) break;
      }
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  detail::UseCheckPath(paths.front());
  // Of 400 rounds, between 81 and 319 must be refused, so both verdicts are compared at every
  // step.
  EXPECT_GT(refused, 80);
  EXPECT_LT(refused, 320);
  EXPECT_GT(notAscii, 20);
}

// A construct longer than the text converted ahead of the checks (a tag with a long attribute, a
// long name, a comment, a CDATA section, a processing instruction, a reference, text) is read with
// more of the text converted: the wide text loads once, never checked a second time, and gives what
// its UTF-8 text gives, well-formed or not, with steps of every size (the load's own included).
struct LongConstructCase {
  const char* name;
  std::wstring text;
  bool loads;
  // A prefix of the expected reason, tested with rfind at 0; null for cases that load.
  const wchar_t* reason;  // the start of the reason of the refusal
};

// A document whose references, met before its first character that is not ASCII, count 13,330
// bytes each (an entity's text and what its references count); it is `chars` characters long and
// its 60 last characters take two bytes each.
std::wstring ExpandingBeforeNonAscii(std::size_t chars, int references) {
  // Entity d expands to 10 c, 100 b, 1,000 a and 10,000 'x's. Counting each entity's own text
  // gives 30 + 300 + 3,000 + 10,000 = 13,330 bytes per reference to d.
  std::wstring text =
      L"<!DOCTYPE r [<!ENTITY a \"xxxxxxxxxx\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      L"<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]><r>";
  for (int i = 0; i < references; ++i) text += L"&d;";
  // The tail is 71 characters; its 60 two-byte characters make the UTF-8 text 60 bytes longer than
  // `chars`, so 390 characters are 450 bytes: three references (39,990) exceed 39,000 but stay
  // within 45,000, and four (53,320) exceed both.
  const std::wstring tail = L"<t>" + std::wstring(60, L'\u00E9') + L"</t></r>";
  // `chars` must leave room for the prologue, the references and the tail, because the count of
  // padding 'y's is an unsigned difference.
  text += std::wstring(chars - text.size() - tail.size(), L'y');
  return text + tail;
}

std::vector<LongConstructCase> LongConstructCases() {
  // Longer than the load's own window (at most twice its step).
  const std::wstring x(2 * detail::kConversionStep + 1000, L'x');
  // One 'n' and then 33,768 'a's, so the name itself is longer than the window.
  const std::wstring name = L"n" + std::wstring(x.size(), L'a');
  // Each case puts the long run inside a different construct, either well formed or broken just
  // after the run, so the reader has to convert further to reach the construct's end.
  return {
      // Three references (39,990 bytes): more than 100 times the 390 characters, within 100 times
      // the 450 bytes of its UTF-8 text, which is what the limit counts; then four, beyond that too.
      {"references within the limit of the text's bytes", ExpandingBeforeNonAscii(390, 3), true, nullptr},
      {"references beyond it", ExpandingBeforeNonAscii(390, 4), false,
       L"The document's entity references expand to more than"},
      {"attribute", L"<r><row a=\"1\" long=\"" + x + L"\" b='2'/></r>", true, nullptr},
      {"single-quoted attribute with references", L"<r><row long='&amp;" + x + L"&#x41;&lt;'/></r>", true, nullptr},
      {"element name", L"<r><" + name + L" a=\"1\">t</" + name + L"></r>", true, nullptr},
      {"comment", L"<r><!--" + x + L"--></r>", true, nullptr},
      {"comment before the document element", L"<!--" + x + L"--><r/>", true, nullptr},
      {"CDATA section", L"<r><![CDATA[" + x + L"]]]></r>", true, nullptr},
      {"processing instruction", L"<r><?pi " + x + L"?></r>", true, nullptr},
      {"processing instruction before the document element", L"<?pi " + x + L"?><r/>", true, nullptr},
      {"declaration", L"<?xml version=\"1.0\" encoding=\"e" + x + L"\"?><r/>", true, nullptr},
      {"character reference", L"<r>&#" + std::wstring(x.size(), L'0') + L"65;</r>", true, nullptr},
      {"text", L"<r>" + x + L"<a/>" + x + L"</r>", true, nullptr},
      {"a character that is not ASCII far on", L"<r><!--" + x + L"\u00E9--><a b=\"\u4E2D\"/></r>", true, nullptr},
      {"attribute not closed", L"<r><row long=\"" + x, false, L"The attribute value was not closed."},
      {"'<' at the end of a value", L"<r><row long=\"" + x + L"<\"/></r>", false, L"The character '<' cannot"},
      {"attribute twice", L"<r><row a=\"" + x + L"\" a=\"2\"/></r>", false, L"Duplicate attribute 'a'."},
      {"start tag not closed", L"<r><row a=\"" + x + L"\"", false, L"The text ends inside a start tag."},
      {"end tag that does not match", L"<r><" + name + L"></" + name + L"b></r>", false, L"End tag 'n"},
      {"end tag without a start tag", L"<r/></" + name + L">", false, L"End tag 'n"},
      {"'--' in a comment", L"<r><!--" + x + L"-- --></r>", false, L"A comment must not contain '--'."},
      {"comment not closed", L"<r><!--" + x + L"</r>", false, L"The comment was not closed."},
      {"CDATA section not closed", L"<r><![CDATA[" + x + L"]]</r>", false, L"The CDATA section was not closed."},
      {"processing instruction not closed", L"<r><?pi " + x + L"</r>", false,
       L"The processing instruction was not closed."},
      {"reserved target", L"<r><?" + std::wstring(L"xml") + L"\n" + x + L"?></r>", false,
       L"The XML declaration must be at the start"},
      {"character reference not closed", L"<r>&#" + std::wstring(x.size(), L'0') + L"65</r>", false,
       L"Invalid character reference."},
      {"']]>' after long text", L"<r>" + x + L"]]>" + L"</r>", false, L"The literal string ']]>'"},
      {"a control character far on", L"<r>" + x + L"\x01</r>", false, L"An invalid character"},
  };
}

// For each case the reference is first checked against the case's expected verdict and reason. The
// wide load at each step must then equal the reference and must not raise the recheck count, which
// means the text was checked once.
TEST(LoadText, ConstructsLongerThanTheTextConvertedAheadLoadOnce) {
  OnEveryCheckPath([&] {
    for (const LongConstructCase& c : LongConstructCases()) {
      SCOPED_TRACE(c.name);
      WideResult reference;
      {
        pugi::xml_document doc;
        reference.ok = detail::ParseText(detail::ParseBuffer::Copy(detail::Utf8(c.text)), doc, reference.error);
        reference.tree = TreeText(doc);
      }
      ASSERT_EQ(reference.ok, c.loads) << detail::Utf8(reference.error.reason);
      if (!c.loads) {
        // rfind with a start of 0 only matches at position 0, so this checks that the reason
        // starts with the expected text.
        EXPECT_EQ(reference.error.reason.rfind(c.reason, 0), 0u) << detail::Utf8(reference.error.reason);
      }
      for (const std::size_t step : {std::size_t(1), std::size_t(64), detail::kConversionStep}) {
        // The count is read before each load, so the check below looks at that single load alone.
        const std::uint64_t rechecks = detail::WideTextRechecks();
        WideResult r;
        pugi::xml_document doc;
        r.ok = detail::ParseWideText(c.text, doc, r.error, step);
        r.tree = TreeText(doc);
        EXPECT_EQ(r, reference) << "a step of " << step << ": "
                                << (r.ok ? "loaded" : detail::Utf8(r.error.reason)) << " at " << r.error.line << ":"
                                << r.error.linepos;
        EXPECT_EQ(detail::WideTextRechecks(), rechecks) << "a step of " << step;
      }
    }
  });
}

// "]]>" in text is refused wherever the end of the text converted ahead falls in it.
TEST(LoadText, CdataEndInTextIsRefusedAcrossTheConversionsEnd) {
  // The steps 1, 3, 64 and 16,384 are tried. "<r>" takes three columns, so a "]]>" after k 'x's
  // starts at column k + 4: with k = 0, column 4.
  for (const std::size_t step : {std::size_t(1), std::size_t(3), std::size_t(64), detail::kConversionStep}) {
    // The reading reaches the end of the text converted at every place up to twice the step.
    const std::size_t last = std::min<std::size_t>(2 * step + 8, 2 * detail::kConversionStep + 8);
    // For small steps every k from 0 up to twice the step plus 7 is tried. For the large step only
    // the 48 values from 2 × 16,384 − 40 to 2 × 16,384 + 7, around the window's end, are tried, to
    // keep the loop short.
    for (std::size_t k = step > 64 ? 2 * step - 40 : 0; k < last; ++k) {
      const std::wstring text = L"<r>" + std::wstring(k, L'x') + L"]]>" + std::wstring(100, L'y') + L"</r>";
      pugi::xml_document doc;
      ParseError error;
      ASSERT_FALSE(detail::ParseWideText(text, doc, error, step)) << "a step of " << step << ", ']]>' at " << k;
      EXPECT_EQ(error.reason, L"The literal string ']]>' is not allowed in element content.");
      EXPECT_EQ(error.linepos, static_cast<long>(k + 4));
    }
  }
  // The load's own step.
  Document doc;
  // Through Document::loadXML, "]]>" starts just short of twice the default step, near the edge of
  // its window; only the refusal is checked.
  EXPECT_FALSE(doc.loadXML(L"<r>" + std::wstring(2 * detail::kConversionStep - 5, L'x') + L"]]></r>"));
}

// Text whose characters that are not ASCII take more room than the buffer has is checked a second
// time, whole, and loads as its UTF-8 text does.
TEST(LoadText, WideTextBeyondTheBufferIsCheckedAgainWhole) {
  // Five thousand CJK characters take 15,000 UTF-8 bytes, more than the one-byte-per-character
  // buffer holds, so the check comes back unfinished and the whole text is checked again exactly
  // once.
  const std::wstring text = L"<r a=\"" + std::wstring(64, L'x') + L"\">" + std::wstring(5000, L'\u4E2D') + L"</r>";
  const std::uint64_t rechecks = detail::WideTextRechecks();
  Document doc;
  ASSERT_TRUE(doc.loadXML(text)) << doc.parseError().reason;
  EXPECT_EQ(detail::WideTextRechecks(), rechecks + 1);
  EXPECT_EQ(doc.documentElement().text(), std::wstring(5000, L'\u4E2D'));
}

// Every form an attribute can take, in one long start tag: each value reads back as it should.
TEST(LoadText, LongStartTagOfMixedAttributes) {
  // The tag mixes a single-quoted value holding double quotes, a tab and CRLF in a value, a
  // reference, a name and a value outside ASCII, spaces around '=', a long value, a newline and a
  // tab between attributes, and an empty value.
  OnEveryCheckPath([&] {
    const std::wstring longValue(100, L'v');
    Document doc;
    ASSERT_TRUE(doc.loadXML(L"<r><row FILE.FILE_KEY=\"F0000001\" single='say \"hi\"' tab=\"a\tb\r\nc\" amp=\"x&amp;y\" "
                            L"n\u00E9e=\"\u00E9t\u00E9\" spaced = \"s\" long=\"" + longValue + L"\" "
                            L"FILE.ORIGINATING_APP=\"SolidCAD\"\n\tlast=\"z\" empty=\"\"/></r>"))
        << doc.parseError().reason;
    const Node row = doc.documentElement().firstChild();
    // Ten attributes are expected, so no attribute was lost or merged while the long tag was
    // crossed.
    EXPECT_EQ(row.attributes().length(), 10);
    EXPECT_EQ(row.getAttribute(L"FILE.FILE_KEY"), L"F0000001");
    EXPECT_EQ(row.getAttribute(L"single"), L"say \"hi\"");
    // The tab becomes a space and CRLF becomes a single space, because line ends are normalised to
    // one newline before attribute values are normalised.
    EXPECT_EQ(row.getAttribute(L"tab"), L"a b c");
    EXPECT_EQ(row.getAttribute(L"amp"), L"x&y");
    EXPECT_EQ(row.getAttribute(L"n\u00E9e"), L"\u00E9t\u00E9");
    EXPECT_EQ(row.getAttribute(L"spaced"), L"s");
    EXPECT_EQ(row.getAttribute(L"long"), longValue);
    EXPECT_EQ(row.getAttribute(L"FILE.ORIGINATING_APP"), L"SolidCAD");
    EXPECT_EQ(row.getAttribute(L"last"), L"z");
    EXPECT_EQ(row.getAttribute(L"empty"), L"");
  });
}

// The builder lambda returns `levels` start tags followed by as many end tags.
TEST(LoadText, NestingIsLimited) {
  auto nested = [](int levels) {
    std::wstring s;
    for (int i = 0; i < levels; ++i) s += L"<a>";
    for (int i = 0; i < levels; ++i) s += L"</a>";
    return s;
  };
  Document doc;
  // Exactly 4,096 levels of nesting still load.
  EXPECT_TRUE(doc.loadXML(nested(4096))) << doc.parseError().reason;
  // "//a[not(a)]" selects the innermost element, so XPath is run through the whole depth.
  Node inner = doc.selectSingleNode(L"//a[not(a)]");
  ASSERT_TRUE(inner);
  // Cloning and then removing a subtree nearly 4,096 levels deep are only required to finish;
  // their result is replaced by the next load.
  doc.documentElement().appendChild(doc.documentElement().firstChild().cloneNode(true));
  doc.documentElement().removeChild(doc.documentElement().firstChild());
  EXPECT_FALSE(doc.loadXML(nested(4097)));
  EXPECT_EQ(doc.parseError().reason, L"Elements are nested more than 4096 levels deep.");
  // Each "<a>" takes three columns, so the 4,097th start tag begins at column 4,096 × 3 + 1 =
  // 12,289, where the refusal is placed.
  EXPECT_EQ(doc.parseError().linepos, 4096 * 3 + 1);
}

TEST(LoadText, LeadingByteOrderMarkIsSkipped) {
  Document doc;
  // A leading U+FEFF in wide text is skipped rather than refused as text before the root, and
  // xml() gives no trace of it.
  EXPECT_TRUE(doc.loadXML(L"\xFEFF<a/>")) << doc.parseError().reason;
  EXPECT_EQ(doc.xml(), L"<a/>\r\n");
}

TEST(LoadText, FailedLoadNullsOldHandlesAndSuccessReplacesContent) {
  Document doc;
  ASSERT_TRUE(doc.loadXML(L"<old><child/></old>"));
  Node child = doc.documentElement().firstChild();
  // A copy of Document shares the document's state, so the alias sees whatever a later load
  // installs.
  Document alias = doc;
  EXPECT_FALSE(doc.loadXML(L"<broken>"));
  // The failed load discards the old tree, and the handle of the old child becomes null.
  EXPECT_FALSE(child);
  EXPECT_TRUE(doc.loadXML(L"<new/>"));
  // A successful load clears the error left by the failed one.
  EXPECT_EQ(doc.parseError().errorCode, 0);
  EXPECT_EQ(doc.parseError().reason, L"");
  EXPECT_EQ(alias.documentElement().nodeName(), L"new");  // every handle of the document sees it
}

// Entities declared in the internal subset are replaced where they are referred to: in text (with
// any markup they hold) and in attribute values, where white space becomes spaces.
TEST(LoadText, InternalEntitiesAreExpanded) {
  Document doc;
  // Character references in an entity's literal are replaced when it is declared. The tab and CR
  // that 'q' then holds become spaces in an attribute, which gives a quote, two spaces and x;
  // 'part' holds an element whose attribute refers to another entity.
  ASSERT_TRUE(doc.loadXML(L"<!DOCTYPE r [\n"
                          L"  <!ENTITY name 'Gr\u00FC\u00DFe'>\n"
                          L"  <!ENTITY part \"<b k='&name;'>&name; &amp; co</b>\">\n"
                          L"  <!ENTITY q '\"&#9;&#13;x'>\n"
                          L"  <!ENTITY cr 'a&#38;#13;b&#13;c'>\n"
                          L"]>\n"
                          L"<r a='&q;' b=\"&q;\">&part;<c>&cr;</c></r>"))
      << doc.parseError().reason;
  const Node r = doc.documentElement();
  // The value is the same whether the reference sits in single or double quotes, since the quotes
  // in the entity's text do not end the value.
  EXPECT_EQ(r.getAttribute(L"a"), L"\"  x");
  EXPECT_EQ(r.getAttribute(L"b"), L"\"  x");
  EXPECT_EQ(r.selectSingleNode(L"b/@k").text(), L"Gr\u00FC\u00DFe");
  EXPECT_EQ(r.selectSingleNode(L"b").text(), L"Gr\u00FC\u00DFe & co");
  // A carriage return written as a reference stays one; "&#38;#13;" in the value is a reference
  // again when the text is read.
  EXPECT_EQ(r.selectSingleNode(L"c").text(), L"a\rb\rc");
}

TEST(LoadText, AttributeValuesAreNormalised) {
  Document doc;
  // Literal tab, CRLF and LF in a value become single spaces, while the same characters written as
  // character references are kept as they are.
  ASSERT_TRUE(doc.loadXML(L"<a x='1\t2\r\n3\n4' y='1&#9;2&#10;3&#13;4'/>"));
  EXPECT_EQ(doc.documentElement().getAttribute(L"x"), L"1 2 3 4");
  EXPECT_EQ(doc.documentElement().getAttribute(L"y"), L"1\t2\n3\r4");
}

// Nested entities that would expand beyond 10 MiB, or beyond 100 times the document's size, are
// refused before anything is expanded.
TEST(LoadText, EntityExpansionIsBounded) {
  // Ten levels of ten references each: lol9 would expand to 10⁹ copies of "lol", so the document
  // is refused from the sizes alone.
  std::wstring laughs = L"<!DOCTYPE lolz [\n<!ENTITY lol0 'lol'>\n";
  for (int i = 1; i < 10; ++i)
    laughs += L"<!ENTITY lol" + std::to_wstring(i) + L" '" + [&] {
      std::wstring ten;
      for (int k = 0; k < 10; ++k) ten += L"&lol" + std::to_wstring(i - 1) + L";";
      return ten;
    }() + L"'>\n";
  laughs += L"]>\n<lolz>&lol9;</lolz>";
  Document doc;
  EXPECT_FALSE(doc.loadXML(laughs));
  EXPECT_EQ(doc.parseError().line, 13);
  EXPECT_NE(doc.parseError().reason.find(L"expand to more than"), std::wstring::npos) << doc.parseError().reason;

  // 100 times the document's size is the limit for a small document: each "&f;" brings 1,030
  // characters.
  auto repeated = [](int references) {
    // The prologue is 176 characters and each reference 3 more. With 10 references the text is 210
    // characters and may expand to 21,000, which covers 10 × 1,030 = 10,300. With 40 it is 300
    // characters, a limit of 30,000 that 41,200 exceeds.
    std::wstring text = L"<!DOCTYPE a [<!ENTITY e '" + std::wstring(100, L'x') +
                        L"'><!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'>]><a>";
    for (int i = 0; i < references; ++i) text += L"&f;";
    return text + L"</a>";
  };
  EXPECT_TRUE(doc.loadXML(repeated(10))) << doc.parseError().reason;
  // Ten references to f give 10 × 10 × 100 = 10,000 'x's of text.
  EXPECT_EQ(doc.documentElement().text().size(), 10000u);
  EXPECT_FALSE(doc.loadXML(repeated(40)));
  EXPECT_NE(doc.parseError().reason.find(L"expand to more than"), std::wstring::npos) << doc.parseError().reason;
}

TEST(LoadText, EntitiesAndCharacterReferencesAreDecoded) {
  Document doc;
  // Decimal and hexadecimal character references and the five predefined entities are all
  // replaced, in a value and in text alike.
  ASSERT_TRUE(doc.loadXML(L"<a v='&#65;&#x42;&quot;'>&lt;&amp;&gt;&apos;&#x20AC;</a>"));
  EXPECT_EQ(doc.documentElement().getAttribute(L"v"), L"AB\"");
  EXPECT_EQ(doc.documentElement().text(), L"<&>'€");
}

// ---- Saving ----------------------------------------------------------------------------------------------

class SaveTest : public ::testing::Test {
 protected:
  // Each test gets its own folder named by the process ID and the test's name, so parallel runs do
  // not share files. It is removed first in case a crashed run left it behind.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("xml-save-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // The folder and everything a test wrote in it are removed after each test.
  void TearDown() override { fs::remove_all(dir_); }
  // Binary mode keeps the CRLF line ends that the tests compare.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

// The file was loaded from Latin-1, but the save writes UTF-8 and names that encoding in the
// declaration, which the display markup leaves out.
TEST_F(SaveTest, WritesUtf8AndReadsBackTheSame) {
  Document doc;
  ASSERT_TRUE(doc.load(TestData(L"latin1.xml")));
  const fs::path target = dir_ / "out.xml";
  EXPECT_EQ(doc.save(target.wstring()), S_OK);
  EXPECT_EQ(Read(target), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Root Name=\"Grüße\">Café ÿ</Root>\r\n");
  Document again;
  ASSERT_TRUE(again.load(target.wstring()));
  EXPECT_EQ(again.xml(), doc.xml());
  // A single entry in the folder means the save left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temporary left
}

// A folder standing at the target's path makes the final rename fail.
TEST_F(SaveTest, FailedSaveLeavesTheOldFileAndNoTemporary) {
  Document doc;
  ASSERT_TRUE(doc.loadXML(L"<r/>"));
  // A folder in the way of the target: the rename fails.
  const fs::path blocked = dir_ / "blocked.xml";
  fs::create_directories(blocked / "inside");
  EXPECT_NE(doc.save(blocked.wstring()), S_OK);
  // The failed save must leave the folder and its content as they were, and its single-entry check
  // means no temporary file remains.
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  // A missing folder.
  EXPECT_NE(doc.save((dir_ / "missing" / "x.xml").wstring()), S_OK);
  // Saving into a folder that does not exist fails without creating that folder.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// Saving goes through the layer's file rules: a read-only file, or one the layer holds open, is
// not replaced, and it keeps its content.
TEST_F(SaveTest, RefusesToReplaceAReadOnlyOrOpenFile) {
  Document doc;
  ASSERT_TRUE(doc.loadXML(L"<new/>"));
  const fs::path target = dir_ / "locked.xml";
  { std::ofstream(target) << "<old/>"; }
  // The read-only attribute set through the platform layer must make the save return
  // E_ACCESSDENIED and keep the old bytes.
  ASSERT_TRUE(SetFileAttributes(target.wstring(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(doc.save(target.wstring()), E_ACCESSDENIED);
  EXPECT_EQ(Read(target), "<old/>");
  ASSERT_TRUE(SetFileAttributes(target.wstring(), FILE_ATTRIBUTE_NORMAL));
  {
    File open;
    // Held open for reading with only read sharing, the file cannot be replaced: the save returns
    // the sharing-violation HRESULT. Once the handle closes at the end of the block, the same save
    // succeeds.
    ASSERT_TRUE(open.Open(target.wstring(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_EQ(doc.save(target.wstring()), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(Read(target), "<old/>");
  }
  EXPECT_EQ(doc.save(target.wstring()), S_OK);
  EXPECT_EQ(Read(target), "<new/>\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The old content is longer than the new, so reading back exactly "<new/>" and CRLF shows that the
// file was replaced whole, with no old tail left.
TEST_F(SaveTest, ReplacesAnExistingFile) {
  const fs::path target = dir_ / "doc.xml";
  { std::ofstream(target) << "old content that is longer than the new one"; }
  Document doc;
  ASSERT_TRUE(doc.loadXML(L"<new/>"));
  EXPECT_EQ(doc.save(target.wstring()), S_OK);
  EXPECT_EQ(Read(target), "<new/>\r\n");
}

// ---- The budget of nodes ---------------------------------------------------------------------------

// Sets the budget of nodes for the test's time.
class NodeBudget {
 public:
  // Writes the budget into the environment, overwriting any value already there.
  explicit NodeBudget(long nodes) { Set(nodes); }
  // Removing the variable restores the default of 2,000,000 nodes for the tests that follow.
  ~NodeBudget() { unsetenv(detail::kMaxNodesSetting); }
  // Set can change the budget between two loads within one test, and the loads below depend on the
  // new value taking effect at once.
  void Set(long nodes) { setenv(detail::kMaxNodesSetting, std::to_string(nodes).c_str(), 1); }
};

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Documents of a few hundred nodes, each counted as its tree has them: elements, attributes,
// comments, processing instructions and CDATA sections (texts are not counted).
struct BudgetCase {
  const char* what;
  std::string text;
  long nodes;
};

// Each case's node count is worked out by hand: elements, attributes, comments, processing
// instructions and CDATA sections count one each, while text does not.
std::vector<BudgetCase> BudgetCases() {
  std::string attributes;
  // 300 attributes on the root give 300 + 1 = 301 nodes.
  for (int i = 0; i < 300; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  std::string rows;
  // Each row is one element and ten attributes, 11 nodes; the root and its two namespace
  // declarations add 3, which gives 3 + 100 × 11.
  for (int i = 0; i < 100; ++i) {
    rows += "<z:row";
    for (char c = 'A'; c <= 'J'; ++c) rows += std::string(" ") + c + "=\"" + std::to_string(i * 7 % 13) + "\"";
    rows += "/>\n";
  }
  // Rows with nothing between them, every seventh of another shape (an attribute more), so that the
  // runs of repeated rows end and start again; and rows whose names are too long to compare the
  // row as a whole.
  std::string mixed;
  long mixedNodes = 3;
  for (int i = 0; i < 200; ++i) {
    mixed += "<z:row";
    for (char c = 'A'; c <= 'J'; ++c) mixed += std::string(" ") + c + "=\"" + std::to_string(i * 7 % 13) + "\"";
    mixedNodes += 11;
    // Rows where i % 7 == 3 carry an eleventh attribute, one node more, which breaks the run of
    // identical rows: rows 3, 10, 17, and so on.
    if (i % 7 == 3) {
      mixed += " K=\"k\"";
      ++mixedNodes;
    }
    mixed += "/>";
  }
  // Names of 71 characters; each row is one element and two attributes, 3 nodes, so 100 rows and
  // the 3 of the root give 303.
  const std::string longName(70, 'n');
  std::string longRows;
  for (int i = 0; i < 100; ++i)
    longRows += "<z:row " + longName + "a=\"" + std::to_string(i) + "\" " + longName + "b=\"" + std::to_string(i % 3) +
                "\"/>";
  // In the entity cases each reference counts the nodes its text makes: e makes three elements,
  // giving 100 × 3 + 1 = 301. In the nested case e makes an element and an attribute and f three
  // copies of e, giving 50 × 6 + 1 = 301.
  return {
      {"empty elements", "<r>" + Repeat("<a/>", 300) + "</r>", 301},
      {"elements with text between them", "<r>" + Repeat("<a/>x", 300) + "</r>", 301},
      {"attributes of one element", "<r" + attributes + "/>", 301},
      {"table rows", "<rs:data xmlns:rs=\"u\" xmlns:z=\"v\">\n" + rows + "</rs:data>", 3 + 100 * 11},
      {"table rows of two shapes", "<rs:data xmlns:rs=\"u\" xmlns:z=\"v\">" + mixed + "</rs:data>", mixedNodes},
      {"table rows of long names", "<rs:data xmlns:rs=\"u\" xmlns:z=\"v\">" + longRows + "</rs:data>", 3 + 100 * 3},
      {"elements of one outline", "<r>" + Repeat("<row a=\"1\" b=\"22\">x</row>", 100) + "</r>", 301},
      {"comments and processing instructions", "<!--c--><r>" + Repeat("<!--c--><?p?>", 150) + "</r>", 302},
      {"CDATA sections", "<r>" + Repeat("<![CDATA[x]]>", 300) + "</r>", 301},
      {"entity references", "<!DOCTYPE r [<!ENTITY e \"<a/><a/><a/>\">]><r>" + Repeat("&e;", 100) + "</r>", 301},
      {"nested entity references",
       "<!DOCTYPE r [<!ENTITY e \"<a b='1'/>\"><!ENTITY f \"&e;&e;&e;\">]><r>" + Repeat("&f;", 50) + "</r>", 301},
  };
}

// A document of the budget's size loads, whichever way it is given; one node more is refused before
// its tree is built, with the error naming the setting.
TEST(NodeBudgetTest, ADocumentPastTheBudgetIsRefusedAndOneWithinItLoads) {
  // Every case runs on every check path and through both the wide and the UTF-8 entry point. A
  // budget equal to the count must load, and one less must be refused with XML_E_TOOMANYNODES, a
  // reason naming the setting and no document element.
  for (const BudgetCase& c : BudgetCases()) {
    SCOPED_TRACE(c.what);
    OnEveryCheckPath([&] {
      NodeBudget budget(c.nodes);
      // how 0 loads the wide conversion with loadXML; how 1 passes the bytes to loadUtf8.
      auto load = [&](int how, Document& doc) {
        return how == 0 ? doc.loadXML(detail::Wide(c.text)) : doc.loadUtf8(c.text);
      };
      for (int how = 0; how < 2; ++how) {
        SCOPED_TRACE(how == 0 ? "wide text" : "UTF-8 bytes");
        budget.Set(c.nodes);
        Document doc;
        ASSERT_TRUE(load(how, doc)) << detail::Utf8(doc.parseError().reason);
        // The same Document is reused, so the refusal must also discard the tree the previous load
        // built.
        budget.Set(c.nodes - 1);
        EXPECT_FALSE(load(how, doc));
        EXPECT_EQ(doc.parseError().errorCode, XML_E_TOOMANYNODES);
        EXPECT_NE(doc.parseError().reason.find(L"PLATFORM_XML_MAX_NODES"), std::wstring::npos)
            << detail::Utf8(doc.parseError().reason);
        EXPECT_FALSE(doc.documentElement());
      }
    });
  }
}

// The file's root, 10 elements and 10 attributes make 21 nodes, so a budget of 20 refuses it and
// 21 loads it.
TEST(NodeBudgetTest, AFilePastTheBudgetIsRefused) {
  const fs::path file = fs::temp_directory_path() / ("node-budget-" + std::to_string(getpid()) + ".xml");
  { std::ofstream(file) << "<r>" << Repeat("<a b=\"1\"/>", 10) << "</r>"; }
  NodeBudget budget(20);
  Document doc;
  EXPECT_FALSE(doc.load(file.wstring()));
  EXPECT_EQ(doc.parseError().errorCode, XML_E_TOOMANYNODES);
  budget.Set(21);
  EXPECT_TRUE(doc.load(file.wstring()));
  fs::remove(file);
}

// Bytes that are not UTF-8 throughout load as their wide conversion does (U+FFFD for each).
TEST(LoadUtf8Test, ReadsBytesAsTheirWideConversion) {
  // The bytes start with a UTF-8 byte order mark and hold bytes that begin no valid UTF-8
  // sequence, in the attribute and in the text, each of which must become U+FFFD.
  const std::string bytes = "\xEF\xBB\xBF<r a=\"\xC3\xA9\xFF\">x\xC0\xAF\xE2\x82\xAC</r>";
  Document fromBytes, fromWide;
  ASSERT_TRUE(fromBytes.loadUtf8(bytes));
  // Utf8ToWide gives the wide conversion that loadUtf8 must match, so the two xml() strings must
  // be equal.
  ASSERT_TRUE(fromWide.loadXML(Utf8ToWide(bytes)));
  EXPECT_EQ(fromBytes.xml(), fromWide.xml());
  EXPECT_EQ(*fromBytes.documentElement().getAttribute(L"a"), L"\u00E9\uFFFD");
  Document bad;
  // Bytes that are valid UTF-8 but not well-formed XML, such as an unclosed root, are refused with
  // XML_E_PARSE rather than an encoding error.
  EXPECT_FALSE(bad.loadUtf8("<r>"));
  EXPECT_EQ(bad.parseError().errorCode, XML_E_PARSE);
}

}  // namespace
}  // namespace load_test
}  // namespace Xml
