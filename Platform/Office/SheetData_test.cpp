// A worksheet's cells are read as its bytes stream by into a store of their own, not into a tree:
// the values Excel answers, the sheet written back as the file holds it (formulas, types, styles,
// shared strings), the bound on the cells of a workbook, and malformed sheet data refused.
#include <string>
#include <vector>

#include "Platform/Office/Object.h"
#include "Platform/Office/User.h"
#include "Platform/Win/File.h"
#include "testsupport/OfficeTest.h"
#include "testsupport/ZipBuilder.h"

namespace {
namespace sheet_data_test {

using namespace officetest;

constexpr char kX[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char kSheetPart[] = "xl/worksheets/sheet1.xml";

// A workbook of one worksheet ("Data") with the sheet part given, and two shared strings: "first"
// and the runs "rich " and "text".
std::string Workbook(const std::string& sheet) {
  const std::string types =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>";
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"xl/workbook.xml\"/></Relationships>";
  const std::string book = std::string("<workbook xmlns=\"") + kX +
                           "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                           "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string bookRels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
      "Target=\"sharedStrings.xml\"/></Relationships>";
  const std::string strings = std::string("<sst xmlns=\"") + kX +
                              "\"><si><t>first</t></si><si><r><t>rich </t></r><r><rPr/><t>text</t></r></si></sst>";
  return ZipArchive({StoredEntry("[Content_Types].xml", types), StoredEntry("_rels/.rels", rels),
                     StoredEntry("xl/workbook.xml", book), StoredEntry("xl/_rels/workbook.xml.rels", bookRels),
                     StoredEntry("xl/sharedStrings.xml", strings), StoredEntry(kSheetPart, sheet)});
}

// A sheet part: its sheet data's content between the root's first children and its last ones; "@"
// in the markup stands for the prefix of the spreadsheet namespace (none: the default namespace).
std::string Sheet(const std::string& content, const std::string& prefix = {}) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                    "<@worksheet xmlns@=\"" + std::string(kX) +
                    "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                    "<@dimension ref=\"A1:F4\"/><@sheetData>" + content +
                    "</@sheetData><@pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
                    "footer=\"0.3\"/></@worksheet>";
  const std::string declared = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  const std::string tag = prefix.empty() ? "" : prefix + ":";
  for (std::size_t at = xml.find("xmlns@"); at != std::string::npos; at = xml.find("xmlns@", at)) xml.replace(at, 6, declared);
  for (std::size_t at = xml.find('@'); at != std::string::npos; at = xml.find('@', at)) xml.replace(at, 1, tag);
  return xml;
}

// Cells of every kind: the values of rows 1, 2 and 4, a row and cells without their places, a
// cell off the sheet, a formula, a style, a comment and a CDATA section.
const char kCells[] =
    "<@row r=\"1\" spans=\"1:6\"><@c r=\"A1\"><@v>2.5</@v></@c><@c r=\"B1\" t=\"s\"><@v>1</@v></@c>"
    "<@c r=\"C1\" t=\"inlineStr\"><@is><@t>in</@t><@r><@t>line</@t></@r><@rPh><@t>reading</@t></@rPh></@is></@c>"
    "<@c r=\"D1\" t=\"str\"><@f>CONCATENATE(\"a\",\"&amp;\")</@f><@v>a&amp;</@v></@c>"
    "<@c r=\"E1\" t=\"b\"><@v>1</@v></@c><@c r=\"F1\" t=\"e\"><@v>#DIV/0!</@v></@c></@row>\r\n"
    "<@row><@c><@v>7</@v></@c><@c s=\"3\"/><@c t=\"s\"><@v>0</@v></@c></@row>"
    "<!-- a comment --><@row r=\"4\"><@c r=\"B4\"><@v><![CDATA[text]]></@v></@c><@c r=\"ZZZZ4\"><@v>9</@v></@c>"
    "<@c r=\"C4\"><@v>line&#10;two</@v></@c></@row>";

class SheetData : public OfficeTest {
 protected:
  void SetUp() override {
    OfficeTest::SetUp();
    excel_ = Create(L"Excel.Application");
    ASSERT_TRUE(WriteFileBytes(Path(L"Drawing.bin"), "x"));
  }
  ComPtr<IDispatch> Books() { return GetObj(excel_, L"Workbooks"); }
  static _variant_t Value(IDispatch* book, long row, long column) {
    return Get(GetObj(GetObj(GetObj(book, L"Worksheets"), L"Item", {1L}), L"Cells", {row, column}), L"Value");
  }
  // The cells of kCells as Value answers them, as text ("-" for empty, "#n" for an error).
  static std::vector<std::wstring> Values(IDispatch* book) {
    std::vector<std::wstring> out;
    const std::pair<long, long> places[] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 1},
                                            {2, 2}, {2, 3}, {4, 2}, {4, 3}, {4, 4}, {3, 1}};
    for (const auto& [row, column] : places) {
      const _variant_t v = Value(book, row, column);
      out.push_back(v.vt == VT_EMPTY ? L"-" : v.vt == VT_ERROR ? L"#" + std::to_wstring(v.scode & 0xFFFF) : Text(v));
    }
    return out;
  }
  ComPtr<IDispatch> excel_;
};

// The sheet's text from the end of its sheet data's start tag to its end tag.
std::string SheetDataContent(const std::string& sheet, const std::string& prefix) {
  const std::string open = "<" + prefix + "sheetData>", close = "</" + prefix + "sheetData>";
  const std::size_t begin = sheet.find(open), end = sheet.find(close);
  if (begin == std::string::npos || end == std::string::npos) return "(no sheet data)";
  return sheet.substr(begin + open.size(), end - begin - open.size());
}

// The values of every kind read from the sheet as it streams, in the default namespace and under a
// prefix; saved unchanged, the sheet is written with the bytes it was read with; with an object
// inserted (the sheet's tree changed), its sheet data is written back as the file held it.
TEST_F(SheetData, CellsAreReadAsTheSheetStreamsAndWrittenBackAsTheFileHoldsThem) {
  const std::vector<std::wstring> expected = {L"2.5",  L"rich text", L"inline", L"a&",  L"-1",   L"#2007", L"7",
                                              L"-",    L"first",     L"text",   L"line\ntwo", L"-", L"-"};
  for (const std::string prefix : {"", "x"}) {
    SCOPED_TRACE("prefix " + prefix);
    const std::string tag = prefix.empty() ? "" : prefix + ":";
    const std::string sheet = Sheet(kCells, prefix);
    const std::wstring file = Path(L"Cells.xlsx");
    ASSERT_TRUE(WriteFileBytes(file, Workbook(sheet)));
    ComPtr<IDispatch> book = Obj(Call(Books(), L"Open", {file.c_str()}));
    EXPECT_EQ(Values(book), expected);
    const std::wstring unchanged = Path(L"Unchanged.xlsx");
    Call(book, L"SaveAs", {unchanged.c_str()});
    EXPECT_EQ(Unzip(Narrow(unchanged), kSheetPart), sheet);

    ASSERT_EQ(office::user::InsertExcelObject(book, 1, Path(L"Drawing.bin"), false), S_OK);
    const std::wstring changed = Path(L"Changed.xlsx");
    Call(book, L"SaveAs", {changed.c_str()});
    Call(book, L"Close");
    const std::string written = Unzip(Narrow(changed), kSheetPart);
    EXPECT_EQ(SheetDataContent(written, tag), SheetDataContent(sheet, tag));
    EXPECT_NE(written.find("<" + tag + "pageMargins "), std::string::npos) << written;
    EXPECT_NE(written.find("<" + tag + "oleObject "), std::string::npos) << written;
    book = Obj(Call(Books(), L"Open", {changed.c_str()}));
    EXPECT_EQ(Values(book), expected);
    EXPECT_EQ(Long(Get(GetObj(GetObj(GetObj(book, L"Worksheets"), L"Item", {1L}), L"Shapes"), L"Count")), 1);
    Call(book, L"Close");
  }
}

// The cells are no tree's nodes: a sheet of more cells than the node bound allows opens. They are
// held to the cells a workbook may hold: one over it is refused as corrupt, naming the file and the
// setting, and nothing is opened.
TEST_F(SheetData, TheCellsAreHeldToTheirOwnBoundNotToTheNodesOfATree) {
  std::string rows;
  for (int r = 1; r <= 300; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    for (const char* column : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"})
      rows += std::string("<c r=\"") + column + std::to_string(r) + "\"><v>" + std::to_string(r) + "</v></c>";
    rows += "</row>";
  }
  const std::wstring file = Path(L"Many.xlsx");
  ASSERT_TRUE(WriteFileBytes(file, Workbook(Sheet(rows))));
  ScopedSetting nodes("PLATFORM_OFFICE_MAX_XML_NODES", "1000");
  {
    ComPtr<IDispatch> book = Obj(Call(Books(), L"Open", {file.c_str()}));
    EXPECT_EQ(Long(Value(book, 300, 10)), 300);
    Call(book, L"Close");
  }
  ScopedSetting cells("PLATFORM_OFFICE_MAX_CELLS", "2999");
  std::wstring description;
  EXPECT_EQ(Try(Books(), L"Open", DISPATCH_METHOD, {file.c_str()}, nullptr, &description), office::OFFICE_E_CORRUPT);
  EXPECT_NE(description.find(ResolvePath(file)), std::wstring::npos) << Narrow(description);
  EXPECT_NE(description.find(L"more than 2999 cells, the most PLATFORM_OFFICE_MAX_CELLS allows"), std::wstring::npos)
      << Narrow(description);
  EXPECT_EQ(Long(Get(Books(), L"Count")), 0);
}

// Malformed sheet data is refused as corrupt, naming the file and the part; a sheet in another
// encoding than UTF-8 is read from its tree, with the same values.
TEST_F(SheetData, MalformedSheetDataIsRefusedAndOtherEncodingsAreRead) {
  struct Case {
    const char* what;
    std::string sheet;
    const wchar_t* said;  // null: opens, its A1 `a1`
    const wchar_t* a1 = L"caf\u00e9";
  };
  const std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet xmlns=\"" + std::string(kX) +
      "\"><sheetData><row><c t=\"inlineStr\"><is><t>caf\xE9</t></is></c></row></sheetData></worksheet>";
  const Case cases[] = {
      {"an end tag that does not match", Sheet("<row><c><v>1</v></row>"), L"an end tag does not match its start tag"},
      {"sheet data never closed", Sheet("<row>").substr(0, Sheet("<row>").find("</sheetData>")), L"is malformed"},
      {"a value not quoted", Sheet("<row><c r=A1><v>1</v></c></row>"), L"an attribute's value is not quoted"},
      {"a CDATA section not closed", Sheet("<row><c><v><![CDATA[1</v></c></row>"), L"a CDATA section is not closed"},
      {"a declared encoding", latin1, nullptr},
      // "xmlns:" with no prefix declares nothing: the sheet data is in no namespace, and no cell's.
      {"an empty prefix declared", "<worksheet xmlns:=\"" + std::string(kX) +
                                       "\"><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>",
       nullptr, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring file = Path(L"Malformed.xlsx");
    ASSERT_TRUE(WriteFileBytes(file, Workbook(c.sheet)));
    if (!c.said) {
      ComPtr<IDispatch> book = Obj(Call(Books(), L"Open", {file.c_str()}));
      const _variant_t a1 = Value(book, 1, 1);
      EXPECT_EQ(a1.vt == VT_EMPTY ? L"" : Text(a1), c.a1);
      Call(book, L"Close");
      continue;
    }
    std::wstring description;
    EXPECT_EQ(Try(Books(), L"Open", DISPATCH_METHOD, {file.c_str()}, nullptr, &description), office::OFFICE_E_CORRUPT);
    EXPECT_NE(description.find(L"\"" + ResolvePath(file) + L"\" cannot be opened: the part \"xl/worksheets/sheet1.xml\""),
              std::wstring::npos)
        << Narrow(description);
    EXPECT_NE(description.find(c.said), std::wstring::npos) << Narrow(description);
    EXPECT_EQ(Long(Get(Books(), L"Count")), 0);
  }
}

}  // namespace sheet_data_test
}  // namespace
