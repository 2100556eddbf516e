// Journeys of a user in Word, end to end over the host and hub programs and the stateful PDM test
// server: the files on disk are read back as the package holds them, the store as the server keeps it.
#include <pugixml.hpp>

#include "Lanternplug/testsupport/OverProgramsTest.h"
#include "Platform/Office/User.h"
#include "Platform/Office/testsupport/OfficeTest.h"
#include "Platform/Win/Path.h"

namespace {
namespace office_journeys_test {

using endtoendtest::Field;
namespace fs = std::filesystem;

class OfficeJourneys : public overprogramstest::OverPrograms {
 protected:
  // A document of the template "Report" maps its custom properties Title and Customer to the
  // document's TITLE and CUSTOMER, both ways.
  std::string MappingRules() const override {
    return "<CONFIG><MAPPING_RULES>"
           "<R TEMPLATE=\"MS_REPORT\" CAD_FLD_ID=\"Title\" PDM_OBJECT_ID=\"DOC\" PDM_FLD_ID=\"DOC.TITLE\" "
           "DIRECTION=\"Both\" CAD_OBJECT_UI_LABEL=\"CUSTOM\" CAD_FLD_UI_LABEL=\"Title\"/>"
           "<R TEMPLATE=\"MS_REPORT\" CAD_FLD_ID=\"Customer\" PDM_OBJECT_ID=\"DOC\" PDM_FLD_ID=\"DOC.CUSTOMER\" "
           "DIRECTION=\"Both\" CAD_OBJECT_UI_LABEL=\"CUSTOM\" CAD_FLD_UI_LABEL=\"Customer\"/>"
           "</MAPPING_RULES></CONFIG>";
  }
  // The PDM objects definition the generator types mapped values with.
  void BeforeHub() override {
    designertest::WriteText(
        fs::path(designertest::Machine().Native(run_ + "/AppData/OXAPLM/Config/download/ui_def.xml")),
        "<UI_DEF><OBJS><OBJ ID=\"DOC\"><ATTRS><ATTR ID=\"DOC.TITLE\" UI_T=\"string\"/>"
        "<ATTR ID=\"DOC.CUSTOMER\" UI_T=\"string\"/></ATTRS></OBJ></OBJS></UI_DEF>");
  }

  fs::path Local(const std::string& name) const { return root_ / "c" / "docs" / name; }
  static bool ReadOnly(const fs::path& p) {
    return (fs::status(p).permissions() & fs::perms::owner_write) == fs::perms::none;
  }

  // A custom property of a saved package, read with unzip and pugixml ("<none>" when absent).
  static std::wstring SavedProperty(const fs::path& file, const char* name) {
    auto props = officetest::UnzipXml(file.string(), "docProps/custom.xml");
    if (!props) return L"<no properties>";
    for (pugi::xml_node p : props->document_element().children("property"))
      if (std::string(p.attribute("name").value()) == name) return Utf8ToWide(p.child("vt:lpwstr").text().get());
    return L"<none>";
  }
  // An attribute of the server's document a header names, under either of its names.
  std::string StoredAttribute(const std::wstring& header, const std::string& field) {
    std::lock_guard lock(server_->StoreMutex());
    const pdmserver::Object* document = server_->GetStore().Find(
        "Document", WideToUtf8(Field(header, L"//DOC/DOC_KEY")), WideToUtf8(Field(header, L"//DOC/REVISION")));
    if (!document) return "<no document>";
    for (const std::string& name : {field, "DOC." + field})
      if (auto found = document->attributes.find(name); found != document->attributes.end()) return found->second;
    return "<none>";
  }
  // The header of a saved Word package (its document variable) and of a saved workbook (the pieces
  // of its custom properties), read with unzip and pugixml.
  static std::wstring SavedWordHeader(const fs::path& file) {
    auto settings = officetest::UnzipXml(file.string(), "word/settings.xml");
    if (!settings) return L"<no settings>";
    for (pugi::xml_node v : settings->document_element().child("w:docVars").children("w:docVar"))
      if (std::string(v.attribute("w:name").value()) == "PdmDocHeader") return Utf8ToWide(v.attribute("w:val").value());
    return L"<none>";
  }
  static std::wstring SavedBookHeader(const fs::path& file) {
    auto props = officetest::UnzipXml(file.string(), "docProps/custom.xml");
    if (!props) return L"<no properties>";
    std::wstring out;
    for (pugi::xml_node p : props->document_element().children("property"))
      if (std::string(p.attribute("name").value()).find("PdmDocHeader") != std::string::npos)
        out += Utf8ToWide(p.child("vt:lpwstr").text().get());
    return out;
  }
  // The status of the server's document a header names.
  std::string StoredStatus(const std::wstring& header) {
    std::lock_guard lock(server_->StoreMutex());
    const pdmserver::Object* document = server_->GetStore().Find(
        "Document", WideToUtf8(Field(header, L"//DOC/DOC_KEY")), WideToUtf8(Field(header, L"//DOC/REVISION")));
    return document ? document->status : "<no document>";
  }
  // A workbook saved as `book` and a new Word document linking it, left open; the workbook closed.
  static ComPtr<IDispatch> DocumentLinking(IDispatch* word, const std::wstring& book) {
    using namespace officetest;
    ComPtr<IDispatch> excel;
    EXPECT_EQ(office::GetObject(L"", L"Excel.Application", excel.put()), S_OK);
    ComPtr<IDispatch> workbook = Obj(Call(GetObj(excel, L"Workbooks"), L"Add"));
    Call(workbook, L"SaveAs", {book.c_str()});
    Call(workbook, L"Close");
    ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
    EXPECT_EQ(office::user::InsertWordObject(doc.get(), book, true, false), S_OK);
    return doc;
  }

  // Where the server keeps the bytes of a data set ("" when it has none).
  fs::path ServerCopy(const std::wstring& key, const std::wstring& revision) {
    std::lock_guard lock(server_->StoreMutex());
    const pdmserver::Object* dataset = server_->GetStore().Find("Dataset", WideToUtf8(key), WideToUtf8(revision));
    if (!dataset) return {};
    std::optional<fs::path> bytes = pdmserver::ResolveRemotePath(server_->DataDir(), dataset->remotePath);
    return bytes && fs::exists(*bytes) ? *bytes : fs::path();
  }

  static void AddProperty(IDispatch* doc, const wchar_t* name, const wchar_t* value) {
    using namespace officetest;
    Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {name, false, 4L, value});
  }
};

// A new document of the template "Report" whose Title the user filled in: the first Register sends
// it, and the document keeps it on disk.
TEST_F(OfficeJourneys, AFirstRegistrationSendsTheMappedPropertiesAndKeepsThem) {
  using namespace officetest;
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  AddProperty(doc.get(), L"MappingTemplate", L"Report");
  AddProperty(doc.get(), L"Title", L"Alpha");
  Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\report.doc"}));
  Click(word.get(), false, 4);  // Register
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE")) << Asked();
  const std::wstring header = Header(doc.get());
  EXPECT_EQ(StoredAttribute(header, "TITLE"), "Alpha") << WideToUtf8(header);
  doc = nullptr;
  EXPECT_EQ(SavedProperty(Local("report.doc"), "Title"), L"Alpha");
  EXPECT_EQ(Script().Shown().size(), 1u);  // the Save As picker only: nothing asked
}

// A document made from the user's template Report.dot, which fills its Customer: the first Register
// sends the value, and the document keeps it on disk.
TEST_F(OfficeJourneys, ADocumentMadeFromATemplateSendsItsMappedPropertyOnItsFirstRegistration) {
  using namespace officetest;
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  {
    ComPtr<IDispatch> model = Obj(Call(GetObj(word, L"Documents"), L"Add"));
    AddProperty(model.get(), L"Customer", L"ACME");
    Call(model, L"SaveAs", {L"C:\\docs\\Report.dot"});
    Call(model, L"Close");
  }
  ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add", {L"C:\\docs\\Report.dot"}));
  Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\offer.doc"}));
  Click(word.get(), false, 4);  // Register
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE")) << Asked();
  const std::wstring header = Header(doc.get());
  EXPECT_EQ(StoredAttribute(header, "CUSTOMER"), "ACME") << WideToUtf8(header);
  doc = nullptr;
  EXPECT_EQ(SavedProperty(Local("offer.doc"), "MappingTemplate"), L"Report");
  EXPECT_EQ(SavedProperty(Local("offer.doc"), "Customer"), L"ACME");
}

// A check-in of a Word document linking a workbook releases both, on the server and in the headers
// the closed files carry: the registration the check-in completes sent both files.
TEST_F(OfficeJourneys, ACheckInOfADocumentLinkingAWorkbookReleasesBoth) {
  using namespace officetest;
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
  ComPtr<IDispatch> doc = DocumentLinking(word.get(), L"C:\\docs\\budget.xls");
  Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\report.doc"}));
  Click(word.get(), false, 7);  // Check in
  doc = nullptr;
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_CHECKIN_DONE"));
  const std::wstring report = SavedWordHeader(Local("report.doc")), budget = SavedBookHeader(Local("budget.xls"));
  for (const std::wstring& header : {report, budget}) {
    SCOPED_TRACE(WideToUtf8(header));
    EXPECT_EQ(Field(header, L"//DOC/STATUS"), L"RELEASED");
    EXPECT_EQ(StoredStatus(header), "RELEASED");
  }
}

// A check-in the server refuses: the hub shows the refusal; the documents, closed, carry the
// registration's headers as the server holds them, not released and editable by the user who still
// holds them, and stay writable.
TEST_F(OfficeJourneys, ACheckInTheServerRefusesLeavesNoReleasedHeaderOnDisk) {
  using namespace officetest;
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
  ComPtr<IDispatch> doc = DocumentLinking(word.get(), L"C:\\docs\\budget.xls");
  server_->Fail("HalvoCheckIn", "E-TEST-REFUSED", "The check-in is refused");
  std::ofstream(questions_, std::ios::app) << "enter\n";  // the hub's box of the refusal
  Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\report.doc"}));
  Click(word.get(), false, 7);  // Check in
  doc = nullptr;
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
  EXPECT_NE(Asked().find("\tanswer "), std::string::npos) << Asked();
  EXPECT_EQ(Long(Get(GetObj(word, L"Documents"), L"Count")), 0);  // closed as the check-in closes it
  const std::wstring report = SavedWordHeader(Local("report.doc")), budget = SavedBookHeader(Local("budget.xls"));
  for (const std::wstring& header : {report, budget}) {
    SCOPED_TRACE(WideToUtf8(header));
    EXPECT_EQ(Field(header, L"//DOC/STATUS"), L"UNDEFINED");
    EXPECT_EQ(Field(header, L"//EDITABLE"), L"1");  // the user still holds the data set
    EXPECT_EQ(StoredStatus(header), "UNDEFINED");
  }
  EXPECT_FALSE(ReadOnly(Local("report.doc")));
  EXPECT_FALSE(ReadOnly(Local("budget.xls")));
}

// A checked-in document, read-only with its linked workbook, flagged as a new file and saved under a
// new name: Register registers it, writes every header (the workbook's too, though read-only) and
// uploads the new document.
TEST_F(OfficeJourneys, ACheckedInDocumentFlaggedAsNewIsRegisteredUnderItsNewName) {
  using namespace officetest;
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
  ComPtr<IDispatch> doc = DocumentLinking(word.get(), L"C:\\docs\\budget.xls");
  Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\report.doc"}));
  Click(word.get(), false, 7);  // Check in
  doc = nullptr;
  ASSERT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_CHECKIN_DONE")) << Asked();
  ASSERT_TRUE(ReadOnly(Local("budget.xls")));
  const std::wstring first = SavedWordHeader(Local("report.doc"));

  doc = Obj(Call(GetObj(word, L"Documents"), L"Open", {L"C:\\docs\\report.doc"}));
  ASSERT_TRUE(doc);
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDYES));
  Click(word.get(), false, 20);  // Flag as new file
  Call(doc, L"SaveAs", {L"C:\\docs\\report2.doc"});
  const std::size_t shown = Script().Shown().size();
  Click(word.get(), false, 4);  // Register
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE")) << Asked();
  for (std::size_t i = shown; i < Script().Shown().size(); ++i) ADD_FAILURE() << WideToUtf8(Script().Shown()[i].text);
  const std::wstring second = Header(doc.get());
  EXPECT_NE(Field(second, L"//DOC/DOC_KEY"), Field(first, L"//DOC/DOC_KEY")) << WideToUtf8(second);
  doc = nullptr;
  EXPECT_EQ(SavedWordHeader(Local("report2.doc")), second);
  const std::wstring budget = SavedBookHeader(Local("budget.xls"));
  EXPECT_NE(Field(budget, L"//DATASET/DSET_KEY"), L"<none>") << WideToUtf8(budget);
  EXPECT_TRUE(ReadOnly(Local("budget.xls")));
  // The new document's bytes are on the server.
  const fs::path copy = ServerCopy(Field(second, L"//DATASET/DSET_KEY"), Field(second, L"//DATASET/REVISION"));
  ASSERT_FALSE(copy.empty()) << WideToUtf8(second);
  EXPECT_EQ(SavedWordHeader(copy), second);
}

// A Register or Check in that stops on a failure of the host or of the add-in tells the user once,
// naming the file; the status bar goes back to Ready.
TEST_F(OfficeJourneys, AFailureOfTheHostOrTheAddinIsShownOnceNamingTheFile) {
  using namespace officetest;
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
  auto boxesSince = [&](std::size_t from) {
    std::vector<std::wstring> texts;
    for (std::size_t i = from; i < Script().Shown().size(); ++i)
      if (Script().Shown()[i].kind == ui::ShownKind::MessageBox) texts.push_back(Script().Shown()[i].text);
    return texts;
  };
  auto documents = [&] {
    std::lock_guard lock(server_->StoreMutex());
    std::size_t n = 0;
    for (const pdmserver::Object* o : server_->GetStore().Objects()) n += o->type == "Document";
    return n;
  };

  {
    SCOPED_TRACE("check in, the linked workbook deleted: nothing is posted");
    ComPtr<IDispatch> doc = DocumentLinking(word.get(), L"C:\\docs\\gone.xls");
    Call(doc, L"SaveAs", {L"C:\\docs\\keeps.doc"});
    fs::remove(Local("gone.xls"));
    const std::size_t shown = Script().Shown().size(), stored = documents();
    Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    Click(word.get(), false, 7);  // Check in
    EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
    const std::vector<std::wstring> boxes = boxesSince(shown);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(L"gone.xls"), std::wstring::npos) << WideToUtf8(boxes[0]);
    EXPECT_EQ(documents(), stored);
    Call(doc, L"Close", {false});
  }
  {
    SCOPED_TRACE("register, the linked workbook open read-only in the user's Excel: its header is not written");
    ComPtr<IDispatch> doc = DocumentLinking(word.get(), L"C:\\docs\\viewed.xls");
    Call(doc, L"SaveAs", {L"C:\\docs\\waits.doc"});
    ComPtr<IDispatch> excel;
    ASSERT_EQ(office::GetObject(L"", L"Excel.Application", excel.put()), S_OK);
    ComPtr<IDispatch> book =
        Obj(Call(GetObj(excel, L"Workbooks"), L"Open", {L"C:\\docs\\viewed.xls", _variant_t(), true}));
    ASSERT_TRUE(Bool(Get(book, L"ReadOnly")));
    const std::size_t shown = Script().Shown().size();
    Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    Click(word.get(), false, 4);  // Register
    EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
    const std::vector<std::wstring> boxes = boxesSince(shown);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(L"viewed.xls"), std::wstring::npos) << WideToUtf8(boxes[0]);
    EXPECT_EQ(officetest::Unzip(Local("viewed.xls").string(), "docProps/custom.xml").find("PdmDocHeader"),
              std::string::npos);
    Call(book, L"Close", {false});
    Call(doc, L"Close", {false});
  }
  {
    SCOPED_TRACE("register, the document's folder gone: nothing is posted");
    fs::create_directories(Local("moved"));
    ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
    Call(doc, L"SaveAs", {L"C:\\docs\\moved\\memo.doc"});
    Call(GetObj(doc, L"Variables"), L"Add", {L"Note", L"changed"});
    fs::remove_all(Local("moved"));
    const std::size_t shown = Script().Shown().size(), stored = documents();
    Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    Click(word.get(), false, 4);  // Register
    EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
    const std::vector<std::wstring> boxes = boxesSince(shown);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(L"memo.doc"), std::wstring::npos) << WideToUtf8(boxes[0]);
    EXPECT_EQ(documents(), stored);
    Call(doc, L"Close", {false});
  }
  {
    SCOPED_TRACE("register, the server refuses: the hub has shown it, the add-in shows nothing more");
    ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
    Call(doc, L"SaveAs", {L"C:\\docs\\refused.doc"});
    server_->Fail("RegisterHalvo", "E-TEST-REFUSED", "The registration is refused");
    std::ofstream(questions_, std::ios::app) << "enter\n";  // the hub's box of the refusal
    const std::size_t shown = Script().Shown().size();
    Click(word.get(), false, 4);  // Register
    server_->ClearScripts();
    EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
    EXPECT_NE(Asked().find("\tanswer "), std::string::npos) << Asked();
    EXPECT_TRUE(boxesSince(shown).empty());
    Call(doc, L"Close", {false});
  }
}

}  // namespace office_journeys_test
}  // namespace
