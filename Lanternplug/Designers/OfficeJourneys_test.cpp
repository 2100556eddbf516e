// Journeys of a user in Word, end to end over the host and hub programs and the stateful PDM test
// server: the files on disk are read back as the package holds them, the store as the server keeps it.
#include <pugixml.hpp>

#include "Lanternplug/testsupport/OverProgramsTest.h"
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
    const pdmserver::Object* document = server_->GetStore().Find("Document", WideToUtf8(Field(header, L"//DOC/DOC_KEY")),
                                                                 WideToUtf8(Field(header, L"//DOC/REVISION")));
    if (!document) return "<no document>";
    for (const std::string& name : {field, "DOC." + field})
      if (auto found = document->attributes.find(name); found != document->attributes.end()) return found->second;
    return "<none>";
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

}  // namespace office_journeys_test
}  // namespace
