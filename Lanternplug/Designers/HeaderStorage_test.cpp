// Where the designers keep a document's header: the lengths the pieces take, what a refused write
// leaves, foreign properties, and the saved files read back by unzip and pugixml alone and by the
// Office host's scanners.
#include <map>

#include "Lanternhost/LinkScanners.h"
#include "Lanternplug/Designers/HeaderStorage.h"
#include "Lanternplug/testsupport/DesignerTest.h"
#include "Platform/Office/User.h"

namespace {
namespace header_storage_test {

using namespace designertest;
using officetest::Narrow;

// A header with markup, line ends, a tab, quotes and non-ASCII text, `length` characters long.
std::wstring HeaderOf(std::size_t length) {
  const std::wstring seed =
      L"<PdmDocHeader><DOC><DOC_KEY>D-1</DOC_KEY></DOC>\r\n\t<DSET_NAME>Gr\u00fc\u00dfe \"&\" \u65e5\u672c</DSET_NAME>";
  std::wstring h;
  while (h.size() < length) h += seed;
  h.resize(length);
  return h;
}

class HeaderStorage : public DesignerTest {
 protected:
  // A designer as the core makes one when its application has none loaded.
  ComPtr<IDispatch> Fresh(const CLSID& clsid) {
    ComPtr<IDispatch> d;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::kIid, reinterpret_cast<void**>(d.put())),
              S_OK);
    return d;
  }
  // SetPdmDocHeader as the core calls it (the status by reference); the status.
  static std::wstring Store(IDispatch* designer, IDispatch* doc, const std::wstring& header) {
    BSTR status = SysAllocString(L"before");
    VARIANT args[3];
    args[0] = _variant_t(doc).Detach();
    args[1] = _variant_t(header.c_str()).Detach();
    VariantInit(&args[2]);
    args[2].vt = VT_BYREF | VT_BSTR;
    args[2].pbstrVal = &status;
    EXPECT_EQ(DispatchInvoke(designer, L"SetPdmDocHeader", DISPATCH_METHOD, std::span<const VARIANT>(args, 3), nullptr),
              S_OK);
    VariantClear(&args[0]);
    VariantClear(&args[1]);
    std::wstring out = BstrToWstring(status);
    SysFreeString(status);
    return out;
  }
  static std::wstring Read(IDispatch* designer, IDispatch* doc) {
    _variant_t v = Call(designer, L"GetPdmDocHeader", {_variant_t(doc)});
    return v.vt == VT_EMPTY ? L"" : Text(v);
  }
  // The custom properties' names and values, in the collection's order.
  static std::vector<std::pair<std::wstring, std::wstring>> Properties(IDispatch* doc) {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    ComPtr<IDispatch> props = GetObj(doc, L"CustomDocumentProperties");
    for (long i = 1, n = Long(Get(props.get(), L"Count")); i <= n; ++i) {
      ComPtr<IDispatch> p = GetObj(props.get(), L"Item", {i});
      out.emplace_back(Text(Get(p.get(), L"Name")), Text(Get(p.get(), L"Value")));
    }
    return out;
  }
  ComPtr<IDispatch> NewWorkbook() {
    ComPtr<IDispatch> excel;
    EXPECT_EQ(office::GetObject(L"", L"Excel.Application", excel.put()), S_OK);
    return Obj(Call(GetObj(excel.get(), L"Workbooks").get(), L"Add"));
  }
  // The header in a saved package's custom properties: every property whose name contains
  // "PdmDocHeader", in pid order (which must be the document's order).
  static std::wstring SavedPieces(const std::string& file) {
    auto props = officetest::UnzipXml(file, "docProps/custom.xml");
    std::wstring out;
    int lastPid = 0;
    for (pugi::xml_node p : props->document_element().children("property")) {
      const int pid = p.attribute("pid").as_int();
      EXPECT_GT(pid, lastPid);
      lastPid = pid;
      if (std::string(p.attribute("name").value()).find("PdmDocHeader") == std::string::npos) continue;
      EXPECT_TRUE(p.child("vt:lpwstr")) << p.attribute("name").value();
      out += Utf8ToWide(p.child("vt:lpwstr").text().get());
    }
    return out;
  }
  static std::wstring ScannedHeader(const std::wstring& path) {
    std::unique_ptr<lanternhost::LinkScanner> scanner = lanternhost::mUtils::CreateLinkScanner(path);
    if (!scanner) return L"(no scanner)";
    std::vector<std::wstring> headers, templates;
    std::wstring status;
    scanner->ChkIsLinkedFiles(path, &headers, &templates, &status);
    return headers.empty() ? L"(none)" : headers.front();
  }
};

TEST_F(HeaderStorage, PiecesOf255CharactersAsTheLengthAsks) {
  ComPtr<IDispatch> designer = Fresh(CLSID_dsrExcel);
  ComPtr<IDispatch> book = NewWorkbook();
  constexpr std::size_t kStorable = std::size_t(-1);
  struct Case {
    std::size_t length;
    const wchar_t* status;
    std::vector<std::size_t> pieces;  // the pieces' lengths after the write
    std::size_t unstorableAt = kStorable;  // where the header holds a character no document stores
  } cases[] = {
      {0, L"OK", {}},
      {255, L"OK", {255}},
      {256, L"OK", {255, 1}},
      {600, L"OK", {255, 255, 90}},
      {300, L"OK", {255, 45}},
      // The third piece is refused after two were written: the header before comes back whole.
      {700, L"", {255, 45}, 600},
      {32767, L"OK", std::vector<std::size_t>(128, 255)},
      {32768, L"", std::vector<std::size_t>(128, 255)},  // refused: the last header stays whole
      {0, L"OK", {}},  // an empty header takes every piece away
  };
  // 32,767 = 128 x 255 + 127.
  cases[6].pieces.push_back(127);
  cases[7].pieces.push_back(127);
  std::wstring stored;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::wstring header = HeaderOf(c.length);
    if (c.unstorableAt != kStorable) header[c.unstorableAt] = L'\x1';
    EXPECT_EQ(Store(designer.get(), book.get(), header), c.status);
    if (std::wstring(c.status) == L"OK") stored = header;
    std::vector<std::size_t> lengths;
    std::size_t n = 0;
    for (const auto& [name, value] : Properties(book.get())) {
      EXPECT_EQ(name, L"PdmDocHeader_" + std::to_wstring(++n));
      lengths.push_back(value.size());
    }
    EXPECT_EQ(lengths, c.pieces);
    EXPECT_EQ(Read(designer.get(), book.get()), stored);
  }
  // Removing deletes every piece.
  Call(designer.get(), L"RemovePdmDocHeader", {_variant_t(book.get())});
  EXPECT_TRUE(Properties(book.get()).empty());
  EXPECT_EQ(Read(designer.get(), book.get()), L"");
}

// The pieces designers of Excel, PowerPoint and Project, never loaded by their applications, work on
// the document given them; without a document they read empty text and write nothing.
TEST_F(HeaderStorage, EachPiecesDesignerWorksOnTheDocumentGivenIt) {
  const struct {
    const char* name;
    CLSID clsid;
    const wchar_t* progId;
  } designers[] = {
      {"Excel", CLSID_dsrExcel, L"Excel.Application"},
      {"PowerPoint", CLSID_dsrPowerPoint, L"PowerPoint.Application"},
      {"Project", CLSID_dsrProject, L"MSProject.Application"},
  };
  const std::wstring header = HeaderOf(300);
  for (const auto& d : designers) {
    SCOPED_TRACE(d.name);
    ComPtr<IDispatch> designer = Fresh(d.clsid);
    ComPtr<IDispatch> app;
    ASSERT_EQ(office::GetObject(L"", d.progId, app.put()), S_OK);
    ComPtr<IDispatch> doc;
    ASSERT_EQ(office::user::NewDocument(app.get(), doc.put()), S_OK);
    EXPECT_EQ(Read(designer.get(), doc.get()), L"");
    EXPECT_EQ(Store(designer.get(), doc.get(), header), L"OK");
    EXPECT_EQ(Read(designer.get(), doc.get()), header);
    EXPECT_EQ(Properties(doc.get()).size(), 2u);
    EXPECT_EQ(Read(designer.get(), nullptr), L"");
    EXPECT_EQ(Store(designer.get(), nullptr, header), L"");
    Call(designer.get(), L"RemovePdmDocHeader", {_variant_t(doc.get())});
    EXPECT_TRUE(Properties(doc.get()).empty());
  }
}

TEST_F(HeaderStorage, ForeignPropertiesThatContainTheNameAreJoinedAndReplaced) {
  ComPtr<IDispatch> designer = Fresh(CLSID_dsrExcel);
  ComPtr<IDispatch> book = NewWorkbook();
  ComPtr<IDispatch> props = GetObj(book.get(), L"CustomDocumentProperties");
  Call(props.get(), L"Add", {L"OldPdmDocHeaderNote", false, 4L, L"<old/>"});
  Call(props.get(), L"Add", {L"pdmdocheader_9", false, 4L, L"other case"});
  Call(props.get(), L"Add", {L"MappingTemplate", false, 4L, L"Report"});
  EXPECT_EQ(Read(designer.get(), book.get()), L"<old/>");
  EXPECT_EQ(Store(designer.get(), book.get(), L"<new/>"), L"OK");
  EXPECT_EQ((Properties(book.get())),
            (std::vector<std::pair<std::wstring, std::wstring>>{
                {L"pdmdocheader_9", L"other case"}, {L"MappingTemplate", L"Report"}, {L"PdmDocHeader_1", L"<new/>"}}));
  // Nothing is saved by the accessors.
  EXPECT_FALSE(Bool(Get(book.get(), L"Saved")));
  // Removal takes every property whose name holds the name, in those letters only.
  Call(props.get(), L"Add", {L"PdmDocHeaderBackup", false, 4L, L"<older/>"});
  Call(designer.get(), L"RemovePdmDocHeader", {_variant_t(book.get())});
  EXPECT_EQ((Properties(book.get())),
            (std::vector<std::pair<std::wstring, std::wstring>>{{L"pdmdocheader_9", L"other case"},
                                                                {L"MappingTemplate", L"Report"}}));
  EXPECT_EQ(Read(designer.get(), book.get()), L"");
}

// A piece the document refuses part-way leaves the old header whole, never the front of the new one.
TEST_F(HeaderStorage, APieceTheDocumentRefusesLeavesTheOldHeader) {
  ComPtr<IDispatch> designer = Fresh(CLSID_dsrExcel);
  const std::wstring old = HeaderOf(300);  // two pieces
  struct Case {
    const char* what;
    std::wstring header;
    const wchar_t* foreign;  // a property the document holds besides the header, or null
  } cases[] = {
      {"a character the document cannot store in the second piece", HeaderOf(255) + L"\x01" + HeaderOf(100), nullptr},
      {"a third piece whose name the document holds in other letters", HeaderOf(600), L"pdmdocheader_3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IDispatch> book = NewWorkbook();
    if (c.foreign)
      Call(GetObj(book.get(), L"CustomDocumentProperties").get(), L"Add", {c.foreign, false, 4L, L"kept"});
    ASSERT_EQ(Store(designer.get(), book.get(), old), L"OK");
    const auto before = Properties(book.get());
    EXPECT_EQ(Store(designer.get(), book.get(), c.header), L"");
    EXPECT_EQ(Properties(book.get()), before);
    EXPECT_EQ(Read(designer.get(), book.get()), old);
  }
}

TEST_F(HeaderStorage, AWorkbooksHeaderReadsBackFromTheSavedFile) {
  ComPtr<IDispatch> designer = Fresh(CLSID_dsrExcel);
  ComPtr<IDispatch> book = NewWorkbook();
  Call(GetObj(book.get(), L"CustomDocumentProperties").get(), L"Add", {L"FileName", false, 4L, L"book.xls"});
  const std::wstring header = HeaderOf(700);
  ASSERT_EQ(Store(designer.get(), book.get(), header), L"OK");
  const std::wstring path = WorkW("book.xls");
  fs::create_directories(Work(""));
  Call(book.get(), L"SaveAs", {path.c_str()});
  Call(book.get(), L"Close");
  EXPECT_EQ(SavedPieces(Narrow(path)), header);
  EXPECT_EQ(ScannedHeader(path), header);

  // A package whose pieces were put in by hand is read in the order it lists them.
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& name : officetest::ZipEntries(Narrow(path)))
    if (name != "docProps/custom.xml") entries.emplace_back(name, officetest::Unzip(Narrow(path), name));
  entries.emplace_back(
      "docProps/custom.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
      "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"2\" name=\"PdmDocHeader_1\"><vt:lpwstr>"
      "&lt;PdmDocHeader&gt;&lt;DOC_KEY&gt;H-1&lt;/DOC_KEY&gt;&#13;\n</vt:lpwstr></property>"
      "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"3\" name=\"PdmDocHeader_2\"><vt:lpwstr>"
      "\xE6\x97\xA5&lt;/PdmDocHeader&gt;</vt:lpwstr></property></Properties>");
  const std::string handMade = Work("hand.xls").string();
  ASSERT_TRUE(officetest::WriteZip(handMade, entries));
  ComPtr<IDispatch> excel;
  ASSERT_EQ(office::GetObject(L"", L"Excel.Application", excel.put()), S_OK);
  ComPtr<IDispatch> opened = Obj(Call(GetObj(excel.get(), L"Workbooks").get(), L"Open", {Utf8ToWide(handMade).c_str()}));
  EXPECT_EQ(Read(designer.get(), opened.get()), L"<PdmDocHeader><DOC_KEY>H-1</DOC_KEY>\r\n\u65e5</PdmDocHeader>");
}

// A workbook read from a file can hold what the document takes no more: a piece and another
// property whose names differ in letter case only, or a piece holding a character the document
// cannot store. A new header the document would refuse is then refused before anything is deleted:
// the old pieces, once deleted, could not all be added back, and the old header was lost.
TEST_F(HeaderStorage, AHeaderTheDocumentWouldRefuseLeavesTheOldPiecesOfAFile) {
  ComPtr<IDispatch> designer = Fresh(CLSID_dsrExcel);
  ComPtr<IDispatch> book = NewWorkbook();
  Call(GetObj(book.get(), L"CustomDocumentProperties").get(), L"Add", {L"FileName", false, 4L, L"book.xls"});
  const std::wstring frame = WorkW("frame.xls");
  fs::create_directories(Work(""));
  Call(book.get(), L"SaveAs", {frame.c_str()});
  Call(book.get(), L"Close");
  auto property = [](int pid, const char* name, const char* value) {
    return std::string("<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"") + std::to_string(pid) +
           "\" name=\"" + name + "\"><vt:lpwstr>" + value + "</vt:lpwstr></property>";
  };
  struct Case {
    const char* what;
    std::string properties;  // the custom properties of the file
    std::wstring old;        // the header they hold
    std::wstring header;     // the header stored
  } cases[] = {
      {"a piece's name held in other letters", property(2, "pdmdocheader_1", "kept") + property(3, "PdmDocHeader_1", "&lt;old/&gt;"),
       L"<old/>", L"<new/>"},
      {"an old piece the document cannot store, kept in the new header",
       property(2, "PdmDocHeader_1", "&lt;old&gt;&#14;") + property(3, "PdmDocHeader_2", "&lt;/old&gt;"),
       L"<old>\x0E</old>", L"<old>\x0E</old><new/>"},
  };
  ComPtr<IDispatch> excel;
  ASSERT_EQ(office::GetObject(L"", L"Excel.Application", excel.put()), S_OK);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& name : officetest::ZipEntries(Narrow(frame)))
      if (name != "docProps/custom.xml") entries.emplace_back(name, officetest::Unzip(Narrow(frame), name));
    entries.emplace_back("docProps/custom.xml",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                         "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
                         "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">" +
                             c.properties + "</Properties>");
    const std::string handMade = Work("hand" + std::to_string(++n) + ".xls").string();
    ASSERT_TRUE(officetest::WriteZip(handMade, entries));
    ComPtr<IDispatch> opened =
        Obj(Call(GetObj(excel.get(), L"Workbooks").get(), L"Open", {Utf8ToWide(handMade).c_str()}));
    ASSERT_EQ(Read(designer.get(), opened.get()), c.old);
    const auto before = Properties(opened.get());
    EXPECT_EQ(Store(designer.get(), opened.get(), c.header), L"");
    EXPECT_EQ(Properties(opened.get()), before);
    EXPECT_EQ(Read(designer.get(), opened.get()), c.old);
  }
}

TEST_F(HeaderStorage, AWordDocumentKeepsTheWholeHeaderInOneVariable) {
  ComPtr<IDispatch> designer = Fresh(CLSID_dsrWord);
  ComPtr<IDispatch> word;
  ASSERT_EQ(office::GetObject(L"", L"Word.Application", word.put()), S_OK);
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word.get(), L"Documents").get(), L"Add"));
  EXPECT_EQ(Call(designer.get(), L"GetPdmDocHeader", {_variant_t(doc.get())}).vt, VT_EMPTY);
  const std::wstring header = HeaderOf(40000);  // no length limit in a variable
  EXPECT_EQ(Store(designer.get(), doc.get(), L"<first/>"), L"OK");
  EXPECT_EQ(Store(designer.get(), doc.get(), header), L"OK");
  EXPECT_EQ(Long(Get(GetObj(doc.get(), L"Variables").get(), L"Count")), 1);
  const std::wstring path = WorkW("report.doc");
  fs::create_directories(Work(""));
  Call(doc.get(), L"SaveAs", {path.c_str()});
  Call(doc.get(), L"Close");
  auto settings = officetest::UnzipXml(Narrow(path), "word/settings.xml");
  std::map<std::string, std::string> vars;
  for (pugi::xml_node v : settings->document_element().child("w:docVars").children("w:docVar"))
    vars[v.attribute("w:name").value()] = v.attribute("w:val").value();
  EXPECT_EQ(vars.size(), 1u);
  EXPECT_EQ(Utf8ToWide(vars["PdmDocHeader"]), header);
  EXPECT_EQ(ScannedHeader(path), header);
  // Removal deletes the variable; a document without one reads as empty.
  ComPtr<IDispatch> reopened = Obj(Call(GetObj(word.get(), L"Documents").get(), L"Open", {path.c_str()}));
  EXPECT_EQ(Read(designer.get(), reopened.get()), header);
  Call(designer.get(), L"RemovePdmDocHeader", {_variant_t(reopened.get())});
  EXPECT_EQ(Long(Get(GetObj(reopened.get(), L"Variables").get(), L"Count")), 0);
  // Without a document the status stays empty and nothing raises.
  EXPECT_EQ(Store(designer.get(), nullptr, L"<x/>"), L"");
}

}  // namespace header_storage_test
}  // namespace
