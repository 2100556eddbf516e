// Documents whose markup nests tens of thousands of levels deep: Word, Excel, PowerPoint and
// Project open them, find what they model in document order, and save them again; nothing is
// walked, written or removed one call per level.
#include <string>
#include <vector>

#include "Platform/Office/User.h"
#include "Platform/Win/File.h"
#include "testsupport/DeepMarkup.h"
#include "testsupport/OfficeTest.h"

namespace {
namespace deep_markup_test {

using namespace officetest;

class DeepMarkup : public OfficeTest {
 protected:
  void SetUp() override {
    OfficeTest::SetUp();
    for (const wchar_t* name : {L"a.xls", L"b.xls", L"c.xls", L"photo.bmp"}) ASSERT_TRUE(WriteFileBytes(Path(name), "BMxx"));
  }
  std::string Saved(const std::wstring& file, const std::string& part) { return Unzip(Narrow(file), part); }
};

// The sources of a Word document's inline shapes, in their order.
std::vector<std::wstring> WordSources(IDispatch* doc) {
  std::vector<std::wstring> out;
  ComPtr<IDispatch> shapes = GetObj(doc, L"InlineShapes");
  for (long i = 1; i <= Long(Get(shapes, L"Count")); ++i)
    out.push_back(Text(Get(GetObj(GetObj(shapes, L"Item", {i}), L"LinkFormat"), L"SourceFullName")));
  return out;
}

// A body nesting `depth` levels around two linked objects, the first object's OLE element nested as
// deep again inside its object: Word finds both, and a third added after them, in document order;
// its fields are counted and updated, and the document saves and opens again as deep as it was.
TEST_F(DeepMarkup, WordReadsAndSavesADeepDocument) {
  ComPtr<IDispatch> word = Create(L"Word.Application");
  ComPtr<IDispatch> documents = GetObj(word, L"Documents");
  for (int depth : {20000, 50000}) {
    SCOPED_TRACE(depth);
    const std::wstring file = Path(L"deep" + std::to_wstring(depth) + L".docx");
    ComPtr<IDispatch> doc = Obj(Call(documents, L"Add"));
    ASSERT_EQ(office::user::InsertWordObject(doc, Path(L"a.xls"), true, false), S_OK);
    ASSERT_EQ(office::user::InsertWordObject(doc, Path(L"b.xls"), true, false), S_OK);
    ASSERT_EQ(office::user::InsertWordField(doc, L"FILENAME", office::user::WordStory::Body), S_OK);
    Call(doc, L"SaveAs", {file.c_str()});
    Call(doc, L"Close");
    RewritePart(file, "word/document.xml", [&](const std::string& xml) {
      return WrapAround(WrapInside(xml, "<w:body>", "<w:sectPr", "w:customXml", depth), "<o:OLEObject",
                        "</o:OLEObject>", "v:group", depth);
    });

    doc = Obj(Call(documents, L"Open", {file.c_str()}));
    EXPECT_EQ(WordSources(doc), (std::vector<std::wstring>{ResolvePath(Path(L"a.xls")), ResolvePath(Path(L"b.xls"))}));
    ComPtr<IDispatch> fields = GetObj(doc, L"Fields");
    EXPECT_EQ(Long(Get(fields, L"Count")), 1);
    Call(fields, L"Update");
    ASSERT_EQ(office::user::InsertWordObject(doc, Path(L"c.xls"), true, false), S_OK);
    const std::wstring again = Path(L"again" + std::to_wstring(depth) + L".docx");
    Call(doc, L"SaveAs", {again.c_str()});
    Call(doc, L"Close");

    const std::string saved = Saved(again, "word/document.xml");
    EXPECT_EQ(Occurrences(saved, "<w:customXml>"), static_cast<std::size_t>(depth));
    EXPECT_EQ(Occurrences(saved, "</v:group>"), static_cast<std::size_t>(depth));
    EXPECT_NE(saved.find(">deep" + std::to_string(depth) + ".docx<"), std::string::npos) << "the field was updated";
    doc = Obj(Call(documents, L"Open", {again.c_str()}));
    EXPECT_EQ(WordSources(doc), (std::vector<std::wstring>{ResolvePath(Path(L"a.xls")), ResolvePath(Path(L"b.xls")),
                                                           ResolvePath(Path(L"c.xls"))}));
    Call(doc, L"Close");
  }
}

// A sheet whose object list nests 20,000 levels around two objects: both are found, a third is
// added after them, and the workbook saves and opens again with the three in order.
TEST_F(DeepMarkup, ExcelReadsAndSavesADeepSheet) {
  constexpr int kDepth = 20000;
  ComPtr<IDispatch> books = GetObj(Create(L"Excel.Application"), L"Workbooks");
  const std::wstring file = Path(L"deep.xlsx");
  ComPtr<IDispatch> book = Obj(Call(books, L"Add"));
  ASSERT_EQ(office::user::InsertExcelObject(book, 1, Path(L"a.xls"), true), S_OK);
  ASSERT_EQ(office::user::InsertExcelObject(book, 1, Path(L"b.xls"), true), S_OK);
  Call(book, L"SaveAs", {file.c_str()});
  Call(book, L"Close");
  RewritePart(file, "xl/worksheets/sheet1.xml",
              [&](const std::string& xml) { return WrapInside(xml, "<oleObjects>", "</oleObjects>", "group", kDepth); });

  auto sources = [](IDispatch* workbook) {
    std::vector<std::wstring> out;
    ComPtr<IDispatch> shapes = GetObj(GetObj(GetObj(workbook, L"Worksheets"), L"Item", {1L}), L"Shapes");
    for (long i = 1; i <= Long(Get(shapes, L"Count")); ++i)
      out.push_back(Text(Get(GetObj(GetObj(GetObj(shapes, L"Item", {i}), L"OLEFormat"), L"Object"), L"SourceName")));
    return out;
  };
  auto source = [&](const wchar_t* name) { return L"Excel.Sheet.8|" + ResolvePath(Path(name)) + L"!"; };
  book = Obj(Call(books, L"Open", {file.c_str()}));
  EXPECT_EQ(sources(book), (std::vector<std::wstring>{source(L"a.xls"), source(L"b.xls")}));
  ASSERT_EQ(office::user::InsertExcelObject(book, 1, Path(L"c.xls"), true), S_OK);
  const std::wstring again = Path(L"again.xlsx");
  Call(book, L"SaveAs", {again.c_str()});
  Call(book, L"Close");
  EXPECT_EQ(Occurrences(Saved(again, "xl/worksheets/sheet1.xml"), "<group>"), static_cast<std::size_t>(kDepth));
  book = Obj(Call(books, L"Open", {again.c_str()}));
  EXPECT_EQ(sources(book), (std::vector<std::wstring>{source(L"a.xls"), source(L"b.xls"), source(L"c.xls")}));
  Call(book, L"Close");
}

// A picture whose properties nest 100,000 levels: PowerPoint reads its kind and name from deep
// inside, saves the slide with a picture added, and deletes the deep one.
TEST_F(DeepMarkup, PowerPointReadsSavesAndDeletesADeepShape) {
  constexpr int kDepth = 100000;
  ComPtr<IDispatch> presentations = GetObj(Create(L"PowerPoint.Application"), L"Presentations");
  const std::wstring file = Path(L"deep.pptx");
  ComPtr<IDispatch> pres = Obj(Call(presentations, L"Add"));
  ASSERT_EQ(office::user::InsertPowerPointPicture(pres, 1, Path(L"photo.bmp"), true), S_OK);
  Call(pres, L"SaveAs", {file.c_str()});
  Call(pres, L"Close");
  RewritePart(file, "ppt/slides/slide1.xml",
              [&](const std::string& xml) { return WrapInside(xml, "<p:nvPicPr>", "</p:nvPicPr>", "p:custDataLst", kDepth); });

  pres = Obj(Call(presentations, L"Open", {file.c_str(), 0L, 0L, 0L}));
  ComPtr<IDispatch> shapes = GetObj(GetObj(GetObj(pres, L"Slides"), L"Item", {1L}), L"Shapes");
  ASSERT_EQ(Long(Get(shapes, L"Count")), 1);
  ComPtr<IDispatch> deep = GetObj(shapes, L"Item", {1L});
  EXPECT_EQ(Long(Get(deep, L"Type")), 11);
  const std::wstring name = Text(Get(deep, L"Name"));
  EXPECT_FALSE(name.empty());
  ASSERT_EQ(office::user::InsertPowerPointPicture(pres, 1, Path(L"photo.bmp"), true), S_OK);
  const std::wstring again = Path(L"again.pptx");
  Call(pres, L"SaveAs", {again.c_str()});
  EXPECT_EQ(Occurrences(Saved(again, "ppt/slides/slide1.xml"), "<p:custDataLst>"), static_cast<std::size_t>(kDepth));
  Call(deep, L"Delete");
  EXPECT_EQ(Long(Get(shapes, L"Count")), 1);
  Call(pres, L"Save");
  Call(pres, L"Close");
  EXPECT_EQ(Occurrences(Saved(again, "ppt/slides/slide1.xml"), "<p:custDataLst>"), 0u);
  pres = Obj(Call(presentations, L"Open", {again.c_str(), 0L, 0L, 0L}));
  EXPECT_EQ(Long(Get(GetObj(GetObj(GetObj(pres, L"Slides"), L"Item", {1L}), L"Shapes"), L"Count")), 1);
  Call(pres, L"Close");
}

// A custom-properties part nesting 200,000 levels beside its property: the properties read, and a
// save that rewrites them writes both without the nesting.
TEST_F(DeepMarkup, CustomPropertiesBesideDeepMarkupAreRewrittenOnSave) {
  constexpr int kDepth = 200000;
  ComPtr<IDispatch> documents = GetObj(Create(L"Word.Application"), L"Documents");
  const std::wstring file = Path(L"props.docx");
  ComPtr<IDispatch> doc = Obj(Call(documents, L"Add"));
  Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {L"First", false, 4L, L"one"});
  Call(doc, L"SaveAs", {file.c_str()});
  Call(doc, L"Close");
  RewritePart(file, "docProps/custom.xml",
              [&](const std::string& xml) { return WrapInside(xml, "</property>", "</Properties>", "extra", kDepth); });

  doc = Obj(Call(documents, L"Open", {file.c_str()}));
  ComPtr<IDispatch> custom = GetObj(doc, L"CustomDocumentProperties");
  ASSERT_EQ(Long(Get(custom, L"Count")), 1);
  Call(custom, L"Add", {L"Second", false, 4L, L"two"});
  Call(doc, L"Save");
  Call(doc, L"Close");
  const std::string saved = Saved(file, "docProps/custom.xml");
  EXPECT_EQ(saved.find("<extra>"), std::string::npos);
  doc = Obj(Call(documents, L"Open", {file.c_str()}));
  custom = GetObj(doc, L"CustomDocumentProperties");
  ASSERT_EQ(Long(Get(custom, L"Count")), 2);
  EXPECT_EQ(Text(Get(GetObj(custom, L"Item", {L"Second"}), L"Value")), L"two");
  Call(doc, L"Close");
}

// A plan nesting 300,000 levels in its tasks, and as deep inside its properties: it opens, and its
// save writes the tasks back as they were and the properties anew.
TEST_F(DeepMarkup, AProjectPlanSavesItsDeepTasks) {
  constexpr int kDepth = 300000;
  ComPtr<IDispatch> project = Create(L"MSProject.Application");
  ComPtr<IDispatch> plan;
  ASSERT_EQ(office::user::NewDocument(project, plan.put()), S_OK);
  Call(GetObj(plan, L"CustomDocumentProperties"), L"Add", {L"Phase", false, 4L, L"Design"});
  const std::wstring file = ResolvePath(Path(L"deep.mpp"));
  Script().Then(ui::Step::PickFile(ui::Expect::Caption(L"Save As"), {file}));
  Call(project, L"FileSave");
  Call(project, L"FileClose", {0L});
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(file, &bytes));
  bytes = WrapInside(bytes, "</Custom>", "</Properties>", "Group", kDepth);
  const std::size_t end = bytes.find("</ProjectPlan>");
  ASSERT_NE(end, std::string::npos);
  bytes.insert(end, "<Tasks></Tasks>");
  bytes = WrapInside(bytes, "<Tasks>", "</Tasks>", "Task", kDepth);
  ASSERT_TRUE(WriteFileBytes(file, bytes));

  Call(project, L"FileOpen", {file.c_str()});
  Call(project, L"FileSave");
  Call(project, L"FileClose", {0L});
  std::string saved;
  ASSERT_TRUE(ReadFileBytes(file, &saved));
  EXPECT_EQ(Occurrences(saved, "<Task>") + Occurrences(saved, "<Task/>"), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(Occurrences(saved, "<Group>"), 0u);
  EXPECT_NE(saved.find("name=\"Phase\""), std::string::npos);
}

// Elements of another namespace named as those the applications look for ("object", "oleObject",
// "cNvPr"), nested 200,000 deep under a root that declares that namespace: each element's
// namespace is known where the walk stands, not found again by climbing to the root (which would
// take minutes at this depth). None of them is taken for what it is named like. (Such parts pack
// more tightly than the packages' bound on a part's ratio allows: the bound is lifted here.)
TEST_F(DeepMarkup, NamesOfAnotherNamespaceAtEveryLevelAreReadInOnePass) {
  constexpr int kDepth = 200000;
  setenv("PLATFORM_OFFICE_MAX_PART_RATIO", "100000", 1);
  struct Restore {
    ~Restore() { unsetenv("PLATFORM_OFFICE_MAX_PART_RATIO"); }
  } restore;
  auto declared = [](const std::string& xml, const std::string& root) {
    std::string out = xml;
    const std::size_t at = out.find(root);
    EXPECT_NE(at, std::string::npos) << root;
    if (at != std::string::npos) out.insert(at + root.size(), " xmlns:zz=\"urn:elsewhere\"");
    return out;
  };
  {
    SCOPED_TRACE("Word");
    ComPtr<IDispatch> documents = GetObj(Create(L"Word.Application"), L"Documents");
    const std::wstring file = Path(L"others.docx");
    ComPtr<IDispatch> doc = Obj(Call(documents, L"Add"));
    Call(doc, L"SaveAs", {file.c_str()});
    Call(doc, L"Close");
    RewritePart(file, "word/document.xml", [&](const std::string& xml) {
      return WrapInside(declared(xml, "<w:document"), "<w:body>", "<w:sectPr", "zz:object", kDepth);
    });
    doc = Obj(Call(documents, L"Open", {file.c_str()}));
    EXPECT_EQ(Long(Get(GetObj(doc, L"InlineShapes"), L"Count")), 0);
    EXPECT_EQ(Long(Get(GetObj(doc, L"Shapes"), L"Count")), 0);
    Call(doc, L"Close");
  }
  {
    SCOPED_TRACE("Excel");
    ComPtr<IDispatch> books = GetObj(Create(L"Excel.Application"), L"Workbooks");
    const std::wstring file = Path(L"others.xlsx");
    ComPtr<IDispatch> book = Obj(Call(books, L"Add"));
    ASSERT_EQ(office::user::InsertExcelObject(book, 1, Path(L"a.xls"), true), S_OK);
    Call(book, L"SaveAs", {file.c_str()});
    Call(book, L"Close");
    RewritePart(file, "xl/worksheets/sheet1.xml", [&](const std::string& xml) {
      return WrapInside(declared(xml, "<worksheet"), "<oleObjects>", "<oleObject ", "zz:oleObject", kDepth);
    });
    book = Obj(Call(books, L"Open", {file.c_str()}));
    EXPECT_EQ(Long(Get(GetObj(GetObj(GetObj(book, L"Worksheets"), L"Item", {1L}), L"Shapes"), L"Count")), 1);
    Call(book, L"Close");
  }
  {
    SCOPED_TRACE("PowerPoint");
    ComPtr<IDispatch> presentations = GetObj(Create(L"PowerPoint.Application"), L"Presentations");
    const std::wstring file = Path(L"others.pptx");
    ComPtr<IDispatch> pres = Obj(Call(presentations, L"Add"));
    ASSERT_EQ(office::user::InsertPowerPointPicture(pres, 1, Path(L"photo.bmp"), true), S_OK);
    Call(pres, L"SaveAs", {file.c_str()});
    Call(pres, L"Close");
    RewritePart(file, "ppt/slides/slide1.xml", [&](const std::string& xml) {
      return WrapInside(declared(xml, "<p:sld"), "<p:nvPicPr>", "</p:nvPicPr>", "zz:cNvPr", kDepth);
    });
    pres = Obj(Call(presentations, L"Open", {file.c_str(), 0L, 0L, 0L}));
    EXPECT_EQ(Long(Get(GetObj(GetObj(GetObj(pres, L"Slides"), L"Item", {1L}), L"Shapes"), L"Count")), 1);
    Call(pres, L"Close");
  }
}

}  // namespace deep_markup_test
}  // namespace
