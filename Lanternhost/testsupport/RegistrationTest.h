// What the tests of the link scanners and of registration share: the host's test machine with the
// Office stand-in running in the process, a drive C: of the run's own, a headless backend for the
// host's message boxes, and documents made through the stand-in as a user makes them.
#pragma once

#include <regex>
#include <sstream>

#include "Lanternhost/LinkScanners.h"
#include "Lanternhost/testsupport/HostTest.h"
#include "Platform/Office/Excel.h"
#include "Platform/Office/User.h"
#include "Platform/Office/testsupport/OfficeTest.h"
#include "Platform/Win/File.h"

namespace hosttest {

// How a file is put into a document.
enum class Put {
  WordFloatingLink,      // Shapes, type 10
  WordFloatingEmbedded,  // Shapes, type 7
  WordInlineLink,        // InlineShapes, type 2
  WordInlineEmbedded,    // InlineShapes, type 1
  WordInlinePicture,     // InlineShapes, linked picture, type 4
  ExcelLink,             // on the first sheet, type 10
  ExcelEmbedded,         // on the first sheet, type 7
  ExcelChartLink,        // on a chart sheet added for it
  PptOleLink,            // type 10
  PptPictureLink,        // type 11
  PptMediaLink,          // type 16
  PptPictureEmbedded,    // type 13
};

class DocumentsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Machine() is shared by the whole test program, so this counter gives each case a fresh
    // folder: the second case in a run gets "drive2".
    static int run = 0;
    drive_ = "drive" + std::to_string(++run);
    std::filesystem::create_directories(Machine().Native(drive_ + "/docs/sub"));
    // The PDM objects definition the generator types mapped values with.
    std::filesystem::create_directories(Machine().Native("AppData/OXAPLM/Config/download"));
    std::ofstream(Machine().Native("AppData/OXAPLM/Config/download/ui_def.xml"))
        << "<UI_DEF><OBJS><OBJ ID=\"DOC\"><ATTRS><ATTR ID=\"DOC.MATERIAL\" UI_T=\"string\"/>"
           "<ATTR ID=\"DOC.TITLE\" UI_T=\"string\"/></ATTRS></OBJ></OBJS></UI_DEF>";
    // C: now resolves into this case's drive folder, so Doc(L"r.doc") lands in
    // <machine>/driveN/docs/r.doc.
    SetEnvironmentVariable(L"PLATFORM_DRIVE_C", std::optional<std::wstring_view>(Utf8ToWide(Machine().Native(drive_))));
    // The backend is kept as well as the scope, so that Script() can still reach it to set or read
    // the answers to message boxes.
    backend_ = std::make_shared<ui::HeadlessBackend>();
    scope_ = std::make_unique<ui::ScopedBackend>(backend_);
    office_ = std::make_unique<office::ScopedOffice>();
    ASSERT_EQ(office_->Result(), S_OK);
    // Each sleep the host asks for is added to slept_ and returns at once; e.g. two 500 ms waits
    // leave slept_ at 1000.
    lanternhost::SetHostClock({nullptr, [this](DWORD ms) { slept_ += ms; }});
  }
  // Teardown runs in the reverse order of SetUp. Office goes first, while COM is still
  // initialised; HostTest::TearDown uninitialises COM last.
  void TearDown() override {
    office_.reset();
    scope_.reset();
    SetEnvironmentVariable(L"PLATFORM_DRIVE_C", std::nullopt);
    HostTest::TearDown();
  }

  static std::wstring Doc(const std::wstring& name) { return L"C:\\docs\\" + name; }
  ui::HeadlessBackend& Script() { return *backend_; }

  // Each call starts a new application object. A failure is only recorded as a failed expectation,
  // so the pointer returned may be empty.
  ComPtr<IDispatch> App(const wchar_t* progId) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    ComPtr<IDispatch> app;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(app.put())), S_OK);
    return app;
  }

  void Plain(const std::wstring& path, const std::string& bytes = "plain") {
    ASSERT_TRUE(WriteFileBytes(path, bytes));
  }

  // Puts every (file, how) into the document.
  void PutAll(IDispatch* doc, const std::vector<std::pair<std::wstring, Put>>& parts) {
    using namespace officetest;
    for (const auto& [file, how] : parts) {
      // Cases that do not set hr, like PptOleLink, count as succeeded.
      HRESULT hr = S_OK;
      switch (how) {
        case Put::WordFloatingLink: hr = office::user::InsertWordObject(doc, file, true, true); break;
        case Put::WordFloatingEmbedded: hr = office::user::InsertWordObject(doc, file, false, true); break;
        case Put::WordInlineLink: hr = office::user::InsertWordObject(doc, file, true, false); break;
        case Put::WordInlineEmbedded: hr = office::user::InsertWordObject(doc, file, false, false); break;
        case Put::WordInlinePicture: hr = office::user::InsertWordPicture(doc, file, true, false); break;
        case Put::ExcelLink: hr = office::user::InsertExcelObject(doc, 1, file, true); break;
        case Put::ExcelEmbedded: hr = office::user::InsertExcelObject(doc, 1, file, false); break;
        // Chart sheets are numbered through charts_ (Chart1, Chart2, ...). The object goes onto
        // the sheet whose index equals the sheet count, and the count is read even when adding the
        // sheet failed.
        case Put::ExcelChartLink: {
          hr = office::user::AddExcelSheet(doc, L"Chart" + std::to_wstring(++charts_), true);
          long count = Long(Get(GetObj(doc, L"Sheets"), L"Count"));
          if (SUCCEEDED(hr)) hr = office::user::InsertExcelObject(doc, count, file, true);
          break;
        }
        case Put::PptOleLink:
          // The arguments follow PowerPoint's Shapes.AddOLEObject order: position and size, empty
          // class name, file, not as icon, no icon, and Link = -1 (true).
          Call(GetObj(GetObj(GetObj(doc, L"Slides"), L"Item", {1L}), L"Shapes"), L"AddOLEObject",
               {0.0, 0.0, 50.0, 50.0, L"", file.c_str(), false, L"", 0L, L"", -1L});
          break;
        case Put::PptPictureLink: hr = office::user::InsertPowerPointPicture(doc, 1, file, true); break;
        case Put::PptMediaLink: hr = office::user::InsertPowerPointMedia(doc, 1, file, true); break;
        case Put::PptPictureEmbedded: hr = office::user::InsertPowerPointPicture(doc, 1, file, false); break;
      }
      EXPECT_EQ(hr, S_OK) << WideToUtf8(file) << ": " << WideToUtf8(TakeErrorDescription());
    }
  }

  // A Word document with its header variable, its template property and its objects.
  void Word(const std::wstring& path, const std::wstring& header, const std::wstring& mapping,
            const std::vector<std::pair<std::wstring, Put>>& parts = {}) {
    using namespace officetest;
    ComPtr<IDispatch> doc = Obj(Call(GetObj(App(L"Word.Application"), L"Documents"), L"Add"));
    // Word keeps the header in one document variable, unlike Excel and PowerPoint, which split it
    // over custom properties. An empty header or mapping writes nothing.
    if (!header.empty()) Call(GetObj(doc, L"Variables"), L"Add", {L"PdmDocHeader", header.c_str()});
    if (!mapping.empty())
      Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {L"MappingTemplate", false, 4L, mapping.c_str()});
    PutAll(doc.get(), parts);
    // Closing after saving leaves nothing open, unlike the linking report in the hub fixture.
    Call(doc, L"SaveAs", {path.c_str()});
    Call(doc, L"Close");
  }

  // A header in custom properties of 255 characters each, as the add-ins write it.
  static void Pieces(IDispatch* doc, const std::wstring& header) {
    using namespace officetest;
    // A 600-character header makes PdmDocHeader_1 (characters 0–254), _2 (255–509) and _3 (the
    // last 90). An empty header makes none.
    for (std::size_t i = 0; i * 255 < header.size(); ++i)
      Call(GetObj(doc, L"CustomDocumentProperties"), L"Add",
           {(L"PdmDocHeader_" + std::to_wstring(i + 1)).c_str(), false, 4L, header.substr(i * 255, 255).c_str()});
  }

  void Excel(const std::wstring& path, const std::wstring& header, const std::vector<std::pair<std::wstring, Put>>& parts = {}) {
    using namespace officetest;
    ComPtr<IDispatch> book = Obj(Call(GetObj(App(L"Excel.Application"), L"Workbooks"), L"Add"));
    Pieces(book.get(), header);
    PutAll(book.get(), parts);
    Call(book, L"SaveAs", {path.c_str()});
    Call(book, L"Close");
  }

  void PowerPoint(const std::wstring& path, const std::wstring& header,
                  const std::vector<std::pair<std::wstring, Put>>& parts = {}) {
    using namespace officetest;
    ComPtr<IDispatch> pres = Obj(Call(GetObj(App(L"PowerPoint.Application"), L"Presentations"), L"Add"));
    // A slide is added first because every PowerPoint case in PutAll puts its part on slide 1.
    EXPECT_EQ(office::user::AddPowerPointSlide(pres.get()), S_OK);
    Pieces(pres.get(), header);
    PutAll(pres.get(), parts);
    Call(pres, L"SaveAs", {path.c_str()});
    Call(pres, L"Close");
  }

  // The plan is written as XML directly, without an application. Its header always goes whole into
  // PdmDocHeader_1, whatever its length.
  void Plan(const std::wstring& path, const std::wstring& header, const std::wstring& mapping) {
    pugi::xml_document escape;
    // Each value is saved as the only text node of a reset document, so pugixml escapes it. Raw
    // format with no declaration yields only that escaped text.
    auto text = [&](const std::wstring& s) {
      std::ostringstream out;
      escape.reset();
      escape.append_child(pugi::node_pcdata).set_value(WideToUtf8(s).c_str());
      escape.save(out, "", pugi::format_raw | pugi::format_no_declaration);
      return out.str();
    };
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProjectPlan xmlns=\"urn:pdmsuite:office:project-plan\" "
        "version=\"1\"><Properties><Custom name=\"MappingTemplate\" type=\"4\">" +
        text(mapping) + "</Custom><Custom name=\"PdmDocHeader_1\" type=\"4\">" + text(header) +
        "</Custom></Properties></ProjectPlan>";
    ASSERT_TRUE(WriteFileBytes(path, xml));
  }

  std::string drive_;
  std::shared_ptr<ui::HeadlessBackend> backend_;
  std::unique_ptr<ui::ScopedBackend> scope_;
  std::unique_ptr<office::ScopedOffice> office_;
  // Total milliseconds the host asked to sleep during the case.
  DWORD slept_ = 0;
  // Counts chart sheets added in this case, so that each one gets a distinct name.
  int charts_ = 0;
};

// The files (FILE.FILE_NAME) and links ("ELEMENT A>B") a registration request names, in order.
struct RequestParts {
  std::vector<std::wstring> files;
  std::vector<std::wstring> links;
};
// Both scans run over the raw text in document order. A link is any upper-case element whose first
// attributes are file1 then file2: <ELEMENT file1="a.doc" file2="b.xls" gives "ELEMENT
// a.doc>b.xls".
inline RequestParts PartsOf(const std::wstring& xml) {
  RequestParts parts;
  std::wregex file(LR"re(id="FILE\.FILE_NAME" value="([^"]*)")re");
  for (std::wsregex_iterator i(xml.begin(), xml.end(), file), end; i != end; ++i) parts.files.push_back((*i)[1]);
  std::wregex link(LR"re(<([A-Z_]+) file1="([^"]*)" file2="([^"]*)")re");
  for (std::wsregex_iterator i(xml.begin(), xml.end(), link), end; i != end; ++i)
    parts.links.push_back(std::wstring((*i)[1]) + L" " + std::wstring((*i)[2]) + L">" + std::wstring((*i)[3]));
  return parts;
}

}  // namespace hosttest
