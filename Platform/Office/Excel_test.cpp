// Excel as the suite uses it: workbooks with OLE links on their sheets, link sources and ChangeLink,
// the user's AskToUpdateLinks, and the workbook events.
#include <set>

#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Office/Events.h"
#include "Platform/Office/Object.h"
#include "Platform/Office/Package.h"
#include "Platform/Office/User.h"
#include "Platform/Ui/Gdi.h"
#include "Platform/Win/File.h"
#include "testsupport/OfficeTest.h"
#include "testsupport/ZipBuilder.h"

namespace {
namespace excel_test {

using namespace officetest;

class Excel : public OfficeTest {
 protected:
  void SetUp() override {
    OfficeTest::SetUp();
    excel_ = Create(L"Excel.Application");
    ASSERT_TRUE(WriteFileBytes(Path(L"Report.doc"), "x"));
    ASSERT_TRUE(WriteFileBytes(Path(L"Drawing.bin"), "x"));
  }
  ComPtr<IDispatch> Books() { return GetObj(excel_, L"Workbooks"); }
  // A workbook with a linked document on its first sheet, an embedded file on it too, and a
  // linked document on a chart sheet.
  std::wstring MakeLinkedWorkbook(const wchar_t* name) {
    ComPtr<IDispatch> book = Obj(Call(Books(), L"Add"));
    EXPECT_EQ(office::user::InsertExcelObject(book, 1, Path(L"Report.doc"), true), S_OK);
    EXPECT_EQ(office::user::InsertExcelObject(book, 1, Path(L"Drawing.bin"), false), S_OK);
    EXPECT_EQ(office::user::AddExcelSheet(book, L"Chart1", true), S_OK);
    EXPECT_EQ(office::user::InsertExcelObject(book, 2, Path(L"Report.doc"), true), S_OK);
    std::wstring file = Path(name);
    Call(book, L"SaveAs", {file.c_str()});
    Call(book, L"Close");
    return file;
  }
  ComPtr<IDispatch> excel_;
};

TEST_F(Excel, LinkedObjectsOnSheetsTellTheirSourcesAndFormulas) {
  std::wstring file = MakeLinkedWorkbook(L"Linked.xls");
  ComPtr<IDispatch> book = Obj(Call(Books(), L"Open", {file.c_str(), false}));
  ComPtr<IDispatch> sheets = GetObj(book, L"Sheets");
  ASSERT_EQ(Long(Get(sheets, L"Count")), 2);
  EXPECT_EQ(Long(Get(GetObj(book, L"Worksheets"), L"Count")), 1);
  EXPECT_EQ(Text(Get(GetObj(sheets, L"Item", {2L}), L"Name")), L"Chart1");

  ComPtr<IDispatch> shapes = GetObj(GetObj(sheets, L"Item", {1L}), L"Shapes");
  ASSERT_EQ(Long(Get(shapes, L"Count")), 2);
  ComPtr<IDispatch> linked = GetObj(shapes, L"Item", {1L});
  EXPECT_EQ(Long(Get(linked, L"Type")), 10);
  ComPtr<IDispatch> ole = GetObj(GetObj(linked, L"OLEFormat"), L"Object");
  std::wstring path = ResolvePath(Path(L"Report.doc"));
  EXPECT_EQ(Text(Get(ole, L"SourceName")), L"Word.Document.8|" + path + L"!");
  EXPECT_EQ(Text(Get(ole, L"Formula")), L"=Word.Document.8|'" + path + L"'!''");
  ComPtr<IDispatch> embedded = GetObj(shapes, L"Item", {2L});
  EXPECT_EQ(Long(Get(embedded, L"Type")), 7);
  ComPtr<IDispatch> embeddedOle = GetObj(GetObj(embedded, L"OLEFormat"), L"Object");
  EXPECT_NE(Try(embeddedOle, L"SourceName", DISPATCH_PROPERTYGET, {}), S_OK);
  EXPECT_EQ(Text(Get(embeddedOle, L"Formula")), L"=EMBED(\"Package\",\"\")");
  ComPtr<IDispatch> chartShapes = GetObj(GetObj(sheets, L"Item", {L"Chart1"}), L"Shapes");
  EXPECT_EQ(Long(Get(GetObj(chartShapes, L"Item", {1L}), L"Type")), 10);

  // The file: the link is an external link part whose relationship names the document.
  std::string native = Narrow(file);
  auto rels = UnzipXml(native, "xl/externalLinks/_rels/externalLink1.xml.rels");
  pugi::xml_node rel = rels->document_element().child("Relationship");
  EXPECT_STREQ(rel.attribute("TargetMode").value(), "External");
  EXPECT_EQ(std::string(rel.attribute("Target").value()), "file:///" + Narrow(path).substr(1));
  auto sheet = UnzipXml(native, "xl/worksheets/sheet1.xml");
  EXPECT_STREQ(sheet->select_node("//oleObject[@link]").node().attribute("link").value(), "[1]!''");
}

TEST_F(Excel, ASheetListsItsOwnObjectsInTheOrderTheyCameBeforeAndAfterSaving) {
  // Objects inserted on the first sheet before and after one on a chart sheet.
  ComPtr<IDispatch> book = Obj(Call(Books(), L"Add"));
  ASSERT_EQ(office::user::InsertExcelObject(book, 1, Path(L"Report.doc"), true), S_OK);
  ASSERT_EQ(office::user::AddExcelSheet(book, L"Chart1", true), S_OK);
  ASSERT_EQ(office::user::InsertExcelObject(book, 2, Path(L"Report.doc"), true), S_OK);
  ASSERT_EQ(office::user::InsertExcelObject(book, 1, Path(L"Drawing.bin"), false), S_OK);
  // A file that cannot be read is no object, not even in the saved sheet.
  EXPECT_NE(office::user::InsertExcelObject(book, 1, Path(L"Missing.bin"), false), S_OK);
  ASSERT_EQ(office::user::AddExcelSheet(book, L"Sheet9", false), S_OK);

  const auto check = [&](const ComPtr<IDispatch>& workbook, const char* when) {
    SCOPED_TRACE(when);
    ComPtr<IDispatch> sheets = GetObj(workbook, L"Sheets");
    ComPtr<IDispatch> first = GetObj(GetObj(sheets, L"Item", {1L}), L"Shapes");
    ASSERT_EQ(Long(Get(first, L"Count")), 2);
    EXPECT_EQ(Long(Get(GetObj(first, L"Item", {1L}), L"Type")), 10);
    EXPECT_EQ(Long(Get(GetObj(first, L"Item", {2L}), L"Type")), 7);
    ComPtr<IDispatch> chart = GetObj(GetObj(sheets, L"Item", {L"Chart1"}), L"Shapes");
    ASSERT_EQ(Long(Get(chart, L"Count")), 1);
    EXPECT_EQ(Long(Get(GetObj(chart, L"Item", {1L}), L"Type")), 10);
    ComPtr<IDispatch> none = GetObj(GetObj(sheets, L"Item", {L"Sheet9"}), L"Shapes");
    EXPECT_EQ(Long(Get(none, L"Count")), 0);
    EXPECT_NE(Try(none, L"Item", DISPATCH_PROPERTYGET, {1L}), S_OK);
  };
  check(book, "inserted");
  std::wstring file = Path(L"Interleaved.xls");
  Call(book, L"SaveAs", {file.c_str()});
  Call(book, L"Close");
  check(Obj(Call(Books(), L"Open", {file.c_str(), false})), "read again");
}

// A workbook read from a file may keep its sheets deeper than the usual folder: an object embedded
// on such a sheet is named by a relationship that finds its part, and is there when the workbook
// opens again.
TEST_F(Excel, AnObjectEmbeddedOnASheetInADeeperFolderIsFoundAgain) {
  const std::wstring file = Path(L"Deeper.xlsx");
  const std::string sheet = "xl/worksheets/more/sheet1.xml";
  {
    ComPtr<IDispatch> book = Obj(Call(Books(), L"Add"));
    Call(book, L"SaveAs", {file.c_str()});
    Call(book, L"Close");
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(file, &bytes));
    office::Package package = office::Package::Read(bytes, file);
    const std::vector<office::Relationship> rels = package.Rels("xl/workbook.xml");
    ASSERT_EQ(rels.size(), 1u);
    package.SetBytes(sheet, *package.Bytes("xl/worksheets/sheet1.xml"),
                     "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
    package.Remove("xl/worksheets/sheet1.xml");
    package.SetRelTarget("xl/workbook.xml", rels[0].id, "worksheets/more/sheet1.xml");
    ASSERT_TRUE(WriteFileBytes(file, package.Write()));
  }
  ComPtr<IDispatch> book = Obj(Call(Books(), L"Open", {file.c_str(), false}));
  ASSERT_EQ(office::user::InsertExcelObject(book, 1, Path(L"Drawing.bin"), false), S_OK);
  Call(book, L"Save");
  Call(book, L"Close");

  auto rels = UnzipXml(Narrow(file), "xl/worksheets/more/_rels/sheet1.xml.rels");
  pugi::xml_node rel = rels->document_element().child("Relationship");
  const std::string part = office::Package::Resolve(sheet, rel.attribute("Target").value());
  EXPECT_EQ(Unzip(Narrow(file), part), "x") << part;
  book = Obj(Call(Books(), L"Open", {file.c_str(), false}));
  ComPtr<IDispatch> shapes = GetObj(GetObj(GetObj(book, L"Sheets"), L"Item", {1L}), L"Shapes");
  ASSERT_EQ(Long(Get(shapes, L"Count")), 1);
  EXPECT_EQ(Long(Get(GetObj(shapes, L"Item", {1L}), L"Type")), 7);
  Call(book, L"Close");
}

TEST_F(Excel, EachLinkedObjectNamesItsOwnFileThroughItsExternalReference) {
  // Links to different files on two sheets, an embedded object between them: each object's source
  // is the file of its own external reference, as inserted, as read again, and for an object
  // inserted into the workbook read again.
  for (const wchar_t* name : {L"a.doc", L"b.doc", L"c.doc", L"d.doc"}) ASSERT_TRUE(WriteFileBytes(Path(name), "x"));
  ComPtr<IDispatch> book = Obj(Call(Books(), L"Add"));
  ASSERT_EQ(office::user::InsertExcelObject(book, 1, Path(L"a.doc"), true), S_OK);
  ASSERT_EQ(office::user::InsertExcelObject(book, 1, Path(L"Drawing.bin"), false), S_OK);
  ASSERT_EQ(office::user::AddExcelSheet(book, L"Sheet2", false), S_OK);
  ASSERT_EQ(office::user::InsertExcelObject(book, 2, Path(L"b.doc"), true), S_OK);
  ASSERT_EQ(office::user::InsertExcelObject(book, 1, Path(L"c.doc"), true), S_OK);
  // The sources of each sheet's shapes in order ("-" for an embedded one).
  const auto sources = [&](const ComPtr<IDispatch>& workbook) {
    std::vector<std::wstring> out;
    ComPtr<IDispatch> sheets = GetObj(workbook, L"Sheets");
    for (long s = 1; s <= Long(Get(sheets, L"Count")); ++s) {
      ComPtr<IDispatch> shapes = GetObj(GetObj(sheets, L"Item", {s}), L"Shapes");
      for (long i = 1; i <= Long(Get(shapes, L"Count")); ++i) {
        ComPtr<IDispatch> shape = GetObj(shapes, L"Item", {i});
        if (Long(Get(shape, L"Type")) != 10) {
          out.push_back(L"-");
          continue;
        }
        const std::wstring source = Text(Get(GetObj(GetObj(shape, L"OLEFormat"), L"Object"), L"SourceName"));
        out.push_back(source.substr(source.find_last_of(L"\\/") + 1));
      }
    }
    return out;
  };
  EXPECT_EQ(sources(book), (std::vector<std::wstring>{L"a.doc!", L"-", L"c.doc!", L"b.doc!"}));
  const std::wstring file = Path(L"Many.xls");
  Call(book, L"SaveAs", {file.c_str()});
  Call(book, L"Close");
  book = Obj(Call(Books(), L"Open", {file.c_str(), false}));
  EXPECT_EQ(sources(book), (std::vector<std::wstring>{L"a.doc!", L"-", L"c.doc!", L"b.doc!"}));
  ASSERT_EQ(office::user::InsertExcelObject(book, 2, Path(L"d.doc"), true), S_OK);
  EXPECT_EQ(sources(book), (std::vector<std::wstring>{L"a.doc!", L"-", L"c.doc!", L"b.doc!", L"d.doc!"}));
  // The new object's link names the fourth reference.
  Call(book, L"Save");
  auto sheet = UnzipXml(Narrow(file), "xl/worksheets/sheet2.xml");
  std::vector<std::string> links;
  for (const pugi::xpath_node& n : sheet->select_nodes("//oleObject[@link]")) links.push_back(n.node().attribute("link").value());
  EXPECT_EQ(links, (std::vector<std::string>{"[2]!''", "[4]!''"}));
}

TEST_F(Excel, ChangeLinkRepointsEveryLinkToTheFileItNames) {
  std::wstring file = MakeLinkedWorkbook(L"Change.xls");
  ComPtr<IDispatch> book = Obj(Call(Books(), L"Open", {file.c_str(), false}));
  std::wstring path = ResolvePath(Path(L"Report.doc"));
  std::wstring moved = Path(L"new/Report.doc");
  // The link name as the designer builds it: the source up to its bar, then the quoted path.
  Call(book, L"ChangeLink", {(L"Word.Document.8|'" + path + L"'!'").c_str(), (L"Word.Document.8|'" + moved + L"'!'").c_str(), 2L});
  ComPtr<IDispatch> sheets = GetObj(book, L"Sheets");
  for (long s = 1; s <= 2; ++s) {
    ComPtr<IDispatch> ole = GetObj(GetObj(GetObj(GetObj(GetObj(sheets, L"Item", {s}), L"Shapes"), L"Item", {1L}), L"OLEFormat"), L"Object");
    EXPECT_EQ(Text(Get(ole, L"SourceName")), L"Word.Document.8|" + moved + L"!") << s;
  }
  std::wstring description;
  EXPECT_NE(Try(book, L"ChangeLink", DISPATCH_METHOD, {L"Word.Document.8|'C:\\nowhere.doc'!'", L"x|'y'!'", 2L}, nullptr,
                &description), S_OK);
  EXPECT_NE(description.find(L"C:\\nowhere.doc"), std::wstring::npos);
  EXPECT_NE(Try(book, L"ChangeLink", DISPATCH_METHOD, {path.c_str(), moved.c_str(), 1L}), S_OK);  // no Excel links here
  Call(book, L"Save");
  auto rels = UnzipXml(Narrow(file), "xl/externalLinks/_rels/externalLink2.xml.rels");
  EXPECT_EQ(std::string(rels->document_element().child("Relationship").attribute("Target").value()),
            "file:///" + Narrow(ResolvePath(moved)).substr(1));
}

TEST_F(Excel, AskToUpdateLinksIsTheUsersSettingAndDecidesTheQuestionOnOpening) {
  std::wstring file = MakeLinkedWorkbook(L"Ask.xls");
  EXPECT_TRUE(Bool(Get(excel_, L"AskToUpdateLinks")));  // Excel's default
  // A second Excel sees what the first one set: the setting is the user's, in the registry.
  ComPtr<IDispatch> other = Create(L"Excel.Application");
  Put(other, L"AskToUpdateLinks", false);
  EXPECT_FALSE(Bool(Get(excel_, L"AskToUpdateLinks")));
  DWORD stored = 7;
  EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, L"Software\\Microsoft\\Office\\Excel\\Options", L"AskToUpdateLinks", &stored),
            ERROR_SUCCESS);
  EXPECT_EQ(stored, 0u);
  Call(other, L"Quit");

  Put(excel_, L"Visible", true);
  ComPtr<IDispatch> book = Obj(Call(Books(), L"Open", {file.c_str()}));
  EXPECT_TRUE(Script().Shown().empty());  // switched off: no question
  Call(book, L"Close", {false});
  Put(excel_, L"AskToUpdateLinks", true);
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Microsoft Excel"), IDNO));
  book = Obj(Call(Books(), L"Open", {file.c_str()}));
  Call(book, L"Close", {false});
  book = Obj(Call(Books(), L"Open", {file.c_str(), false}));  // UpdateLinks given: no question
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_EQ(Script().Shown().size(), 1u);
}

TEST_F(Excel, WorkbookEventsAndACancelledClose) {
  ComPtr<EventSink> sink = CreateInstance<EventSink>(office::kExcelApplicationEventsIid, &office::kExcelApplicationEventsTable);
  std::vector<std::wstring> seen;
  bool keepOpen = true;
  sink->On(L"WorkbookOpen", [&](std::span<VARIANT> a) { seen.push_back(L"open " + Text(Get(a[0].pdispVal, L"Name"))); });
  sink->On(L"WindowActivate", [&](std::span<VARIANT> a) { seen.push_back(L"activate " + Text(Get(a[0].pdispVal, L"Name"))); });
  sink->On(L"WorkbookBeforeClose", [&](std::span<VARIANT> a) {
    seen.push_back(L"before close " + Text(Get(a[0].pdispVal, L"Name")));
    *a[1].pboolVal = keepOpen ? VARIANT_TRUE : VARIANT_FALSE;
  });
  ASSERT_EQ(sink->Connect(excel_), S_OK);
  ComPtr<IDispatch> made = Obj(Call(Books(), L"Add"));
  Call(made, L"SaveAs", {Path(L"Events.xls").c_str()});
  Call(made, L"Close");  // kept open by the handler
  EXPECT_EQ(Long(Get(Books(), L"Count")), 1);
  keepOpen = false;
  Call(made, L"Close");
  EXPECT_EQ(Long(Get(Books(), L"Count")), 0);
  Call(Books(), L"Open", {Path(L"Events.xls").c_str()});
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"activate Book1", L"before close Events.xls", L"before close Events.xls",
                                             L"activate Events.xls", L"open Events.xls"}));
  sink->Disconnect();
}

TEST_F(Excel, WindowsByNameStatusBarAndCalculation) {
  ComPtr<IDispatch> made = Obj(Call(Books(), L"Add"));
  Call(made, L"SaveAs", {Path(L"Win.xls").c_str()});
  Call(made, L"Close");
  ComPtr<IDispatch> doc;
  ASSERT_EQ(office::GetObject(Path(L"Win.xls").c_str(), nullptr, doc.put()), S_OK);  // opened hidden
  ComPtr<IDispatch> window = GetObj(excel_, L"Windows", {L"Win.xls"});
  EXPECT_FALSE(Bool(Get(window, L"Visible")));
  Put(window, L"Visible", true);
  EXPECT_TRUE(Bool(Get(GetObj(GetObj(excel_, L"Windows"), L"Item", {L"win.XLS"}), L"Visible")));
  EXPECT_EQ(Get(excel_, L"StatusBar").vt, VT_BOOL);  // Excel's own text
  Put(excel_, L"StatusBar", L"Checking in...");
  EXPECT_EQ(Text(Get(excel_, L"StatusBar")), L"Checking in...");
  Put(excel_, L"StatusBar", false);
  EXPECT_EQ(Get(excel_, L"StatusBar").vt, VT_BOOL);
  Call(excel_, L"CalculateFull");
  Put(excel_, L"WindowState", -4137L);
  EXPECT_EQ(Long(Get(excel_, L"WindowState")), -4137);
}

// A text file (no zip signature, no NUL byte) opens as Excel opens delimited text: one sheet named
// after the file, a row per line whatever ends it, a text cell per tab-separated field; the workbook
// is read-only and the file is never written back. Saved under another name, it is a package with
// the same cells.
TEST_F(Excel, ADelimitedTextFileOpensAsOneReadOnlySheetOfTextCells) {
  const std::wstring file = Path(L"Top Down[1].xls");
  const std::string text =
      "\xEF\xBB\xBFLoad TopDown Report\r\n\r\nAction\tFile Path\t\tQty\r\n"
      "Create Part\t/work/a&b<c>.prt\t\t2.5\nZahnrad \xC3\x98 \xE2\x82\xAC\rbad \xFF byte\x01\t  padded  \r\n";
  ASSERT_TRUE(WriteFileBytes(file, text));
  ComPtr<IDispatch> book = Obj(Call(Books(), L"Open", {file.c_str()}));
  EXPECT_TRUE(Bool(Get(book, L"ReadOnly")));
  ComPtr<IDispatch> sheets = GetObj(book, L"Worksheets");
  ASSERT_EQ(Long(Get(sheets, L"Count")), 1);
  ComPtr<IDispatch> sheet = GetObj(sheets, L"Item", {1L});
  EXPECT_EQ(Text(Get(sheet, L"Name")), L"Top Down1");
  const auto cells = [&](IDispatch* s) {
    std::vector<std::vector<std::wstring>> rows;
    for (long r = 1; r <= 7; ++r) {
      rows.emplace_back();
      for (long c = 1; c <= 5; ++c) {
        _variant_t v = Get(GetObj(s, L"Cells", {r, c}), L"Value");
        rows.back().push_back(v.vt == VT_EMPTY ? L"-" : Text(v));
      }
    }
    return rows;
  };
  const std::vector<std::vector<std::wstring>> expected = {
      {L"Load TopDown Report", L"-", L"-", L"-", L"-"},
      {L"-", L"-", L"-", L"-", L"-"},
      {L"Action", L"File Path", L"-", L"Qty", L"-"},
      {L"Create Part", L"/work/a&b<c>.prt", L"-", L"2.5", L"-"},
      {L"Zahnrad \u00d8 \u20ac", L"-", L"-", L"-", L"-"},
      {L"bad \ufffd byte\ufffd", L"  padded  ", L"-", L"-", L"-"},
      {L"-", L"-", L"-", L"-", L"-"},
  };
  EXPECT_EQ(cells(sheet), expected);
  // The cells by Item, as Cells(row, column) reaches them in a script.
  EXPECT_EQ(Text(Get(GetObj(GetObj(sheet, L"Cells"), L"Item", {3L, 2L}), L"Value")), L"File Path");
  EXPECT_EQ(Text(Get(GetObj(sheet, L"Cells", {1L, 1L}), L"Text")), L"Load TopDown Report");
  EXPECT_EQ(Try(sheet, L"Cells", DISPATCH_PROPERTYGET, {0L, 1L}), DISP_E_BADINDEX);

  // Nothing writes the text back; a copy under another name is a package.
  std::wstring description;
  EXPECT_EQ(Try(book, L"Save", DISPATCH_METHOD, {}, nullptr, &description), office::OFFICE_E_READ_ONLY);
  EXPECT_NE(description.find(L"read-only"), std::wstring::npos) << Narrow(description);
  EXPECT_EQ(Try(book, L"SaveAs", DISPATCH_METHOD, {file.c_str()}), office::OFFICE_E_READ_ONLY);
  const std::wstring copy = Path(L"copy.xlsx");
  Call(book, L"SaveAs", {copy.c_str()});
  Call(book, L"Close");
  std::string after;
  ASSERT_TRUE(ReadFileBytes(file, &after));
  EXPECT_EQ(after, text);
  book = Obj(Call(Books(), L"Open", {copy.c_str()}));
  EXPECT_FALSE(Bool(Get(book, L"ReadOnly")));
  EXPECT_EQ(cells(GetObj(GetObj(book, L"Worksheets"), L"Item", {1L})), expected);
  Call(book, L"Close");
}

// Excel's window shows the cells of the active workbook's first sheet as a read-only table (the
// column letters above, the row numbers beside), painted again when another workbook becomes the
// active one; without a workbook it shows none.
TEST_F(Excel, ItsWindowShowsTheCellsOfTheActiveWorkbook) {
  const std::wstring file = Path(L"TopDownReport.xls");
  ASSERT_TRUE(WriteFileBytes(file, "Load TopDown Report\r\n\r\nAction\tFile Path\r\nCreate Part\t/work/a.prt\r\n"));
  Put(excel_, L"Visible", true);
  const HWND main = FindWindow(L"XLMain", nullptr);
  ASSERT_NE(main, 0);
  // Where a text is shown: a heading whole, a cell's text as much of it as fits the cell (the
  // drawing clipped to the cell, never holding more characters than the cell has pixels).
  auto at = [&](const std::wstring& text) -> std::pair<LONG, LONG> {
    for (const ui::Drawing& d : ui::DrawingsOf(main)) {
      if (d.what != L"text" || d.detail.empty()) continue;
      const bool clipped = d.clip.right > d.clip.left;
      const bool fits = clipped && d.clip.left == d.rect.left && d.clip.top == d.rect.top &&
                        d.detail.size() <= static_cast<std::size_t>(d.clip.right - d.clip.left);
      if (clipped ? fits && text.starts_with(d.detail) : d.detail == text) return {d.rect.left, d.rect.top};
    }
    return {-1, -1};
  };
  ComPtr<IDispatch> book = Obj(Call(Books(), L"Open", {file.c_str()}));
  ASSERT_TRUE(book);
  const auto a = at(L"A"), b = at(L"B"), action = at(L"Action"), path = at(L"File Path"), part = at(L"/work/a.prt");
  ASSERT_NE(action.first, -1) << "the cells are not shown";
  EXPECT_EQ(action.first, a.first);  // under its column's letter
  EXPECT_EQ(path.first, b.first);
  EXPECT_EQ(path.second, action.second);  // on one row
  EXPECT_GT(part.second, action.second);  // the next row below
  EXPECT_EQ(at(L"3").second, action.second);  // beside its row's number
  EXPECT_NE(at(L"Load TopDown Report").first, -1);
  Call(book, L"Close");
  EXPECT_EQ(at(L"Action").first, -1);  // no workbook, no cells
}

// A workbook of 3.5 KB whose one shared string of 1 MB fills A1:J30, the window's screenful: each
// cell shows only what fits it, clipped to it, so that the painting holds no more than the visible
// cells do, however long the string.
TEST_F(Excel, ItsWindowShowsOfALongTextOnlyWhatFitsEachCell) {
  constexpr char kX[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string types =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>";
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
  std::string rows;
  for (int r = 1; r <= 30; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    for (char c = 'A'; c <= 'J'; ++c) rows += std::string("<c r=\"") + c + std::to_string(r) + "\" t=\"s\"><v>0</v></c>";
    rows += "</row>";
  }
  const std::string sheet = std::string("<worksheet xmlns=\"") + kX + "\"><sheetData>" + rows + "</sheetData></worksheet>";
  std::wstring longText = L"Start ";
  while (longText.size() < 1000000) longText += L"of a text far longer than any cell ";
  const std::string strings = std::string("<sst xmlns=\"") + kX + "\"><si><t>" + Narrow(longText) + "</t></si></sst>";
  const std::string bytes = ZipArchive({DeflatedEntry("[Content_Types].xml", types), DeflatedEntry("_rels/.rels", rels),
                                        DeflatedEntry("xl/workbook.xml", book), DeflatedEntry("xl/_rels/workbook.xml.rels", bookRels),
                                        DeflatedEntry("xl/worksheets/sheet1.xml", sheet),
                                        DeflatedEntry("xl/sharedStrings.xml", strings)});
  ASSERT_LT(bytes.size(), 16 * 1024u);
  const std::wstring file = Path(L"Long.xlsx");
  ASSERT_TRUE(WriteFileBytes(file, bytes));

  Put(excel_, L"Visible", true);
  const HWND main = FindWindow(L"XLMain", nullptr);
  ASSERT_NE(main, 0);
  ComPtr<IDispatch> opened = Obj(Call(Books(), L"Open", {file.c_str()}));
  ASSERT_TRUE(opened);
  EXPECT_EQ(Text(Get(GetObj(GetObj(GetObj(opened, L"Worksheets"), L"Item", {1L}), L"Cells", {30L, 10L}), L"Value")), longText);
  std::size_t cells = 0, characters = 0, room = 0;
  std::set<std::pair<LONG, LONG>> places;
  for (const ui::Drawing& d : ui::DrawingsOf(main)) {
    if (d.what != L"text" || !longText.starts_with(d.detail) || d.detail.size() < 6) continue;
    ++cells;
    characters += d.detail.size();
    places.insert({d.rect.left, d.rect.top});
    // Clipped to its own cell: from where it starts to at most the next column's start.
    EXPECT_EQ(d.clip.left, d.rect.left);
    EXPECT_EQ(d.clip.top, d.rect.top);
    EXPECT_GT(d.clip.right, d.clip.left);
    EXPECT_LE(d.clip.right - d.clip.left, 96);
    room += static_cast<std::size_t>(d.clip.right - d.clip.left);
  }
  EXPECT_EQ(cells, 300u);
  EXPECT_EQ(places.size(), 300u) << "each cell is shown in a place of its own";
  EXPECT_LE(characters, room) << "the painting holds more than the visible cells";
  Call(opened, L"Close");
}

// Any other file that is no package stays refused as corrupt; a text larger than a sheet, with
// more fields in all than the cells a workbook may hold, or larger than the bound of a text, is
// refused too, before its cells are read.
TEST_F(Excel, AFileThatIsNeitherPackageNorTextOrIsTooLargeIsRefused) {
  const auto Repeat = [](const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  ScopedSetting cells("PLATFORM_OFFICE_MAX_CELLS", "3000000");
  ScopedSetting size("PLATFORM_OFFICE_MAX_TEXT_MB", "4");
  struct Case {
    const char* what;
    std::string bytes;
    const wchar_t* said;
  };
  const Case cases[] = {
      {"a NUL byte", std::string("Action\tFile\0Path\r\n", 19), L"no zip archive"},
      {"a damaged zip archive", std::string("PK\x03\x04 this is no archive"), L"no zip archive"},
      {"more lines than a sheet has rows", Repeat("a\n", 1048577), L"more than 1048576 lines"},
      {"more fields than a sheet has columns", std::string(16384, '\t') + "a", L"more than 16384 fields"},
      {"more fields than a workbook's cells, empty ones too", Repeat(std::string(1000, '\t') + "\n", 3000),
       L"more than 3000000 fields, the most PLATFORM_OFFICE_MAX_CELLS allows"},
      {"a text over its bound", Repeat("a line without tabs ", 210000),
       L"its text is larger than 4 MiB, the most PLATFORM_OFFICE_MAX_TEXT_MB allows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring file = Path(L"refused.xls");
    ASSERT_TRUE(WriteFileBytes(file, c.bytes));
    std::wstring description;
    EXPECT_EQ(Try(Books(), L"Open", DISPATCH_METHOD, {file.c_str()}, nullptr, &description), office::OFFICE_E_CORRUPT);
    EXPECT_NE(description.find(L"\"" + ResolvePath(file) + L"\" cannot be opened"), std::wstring::npos) << Narrow(description);
    EXPECT_NE(description.find(c.said), std::wstring::npos) << Narrow(description);
    EXPECT_EQ(Long(Get(Books(), L"Count")), 0);
  }
}

}  // namespace excel_test
}  // namespace
