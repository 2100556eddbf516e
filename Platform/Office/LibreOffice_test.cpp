// The packages the stand-in writes are ones another Office suite reads: LibreOffice, headless,
// converts a copy of each kind and keeps the custom property that carries the PDM header. Skipped
// where LibreOffice is not installed (Debian's libreoffice-writer-nogui, -calc-nogui, -impress-nogui).
#include "Platform/Office/User.h"
#include "testsupport/OfficeTest.h"

namespace {
namespace libre_office_test {

using namespace officetest;

// Adds nothing to OfficeTest; the test below runs in its setup.
class LibreOffice : public OfficeTest {};

TEST_F(LibreOffice, ConvertsEachKindOfPackageAndKeepsItsCustomProperties) {
  // An empty output from "command -v" means soffice is not on the PATH.
  if (Shell("command -v soffice").empty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  struct Kind {
    const wchar_t* progId;
    const wchar_t* collection;
    const char* extension;
  } kinds[] = {{L"Word.Application", L"Documents", "docx"},
               {L"Excel.Application", L"Workbooks", "xlsx"},
               {L"PowerPoint.Application", L"Presentations", "pptx"}};
  // A private profile given as a file URL, so the conversion does not use the user's own
  // LibreOffice profile.
  const std::string profile = "file://" + NativePath("libreoffice-profile");
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.extension);
    ComPtr<IDispatch> app = Create(k.progId);
    ComPtr<IDispatch> doc = Obj(Call(GetObj(app, k.collection), L"Add"));
    if (std::string(k.extension) == "pptx") {
      ASSERT_EQ(office::user::AddPowerPointSlide(doc), S_OK);
    }
    // Type 4 is Office's string property type; the value is the XML text that must survive the
    // conversion.
    Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {L"PdmDocHeader_1", false, 4L, L"<H ID=\"F-7\"/>"});
    const std::string name = std::string("copy.") + k.extension;
    Call(doc, L"SaveAs", {Path(Utf8ToWide(name)).c_str()});
    Call(doc, L"Close");
    Call(app, L"Quit");

    const std::string out = NativePath(std::string("converted-") + k.extension);
    // Converting to the same extension writes a file of the same name into the output folder,
    // which is where the next lines look for it.
    Shell("soffice -env:UserInstallation=" + Quote(profile) + " --headless --convert-to " + k.extension + " --outdir " +
          Quote(out) + " " + Quote(NativePath(name)) + " >/dev/null 2>&1");
    const std::string converted = out + "/" + name;
    ASSERT_TRUE(std::filesystem::exists(converted)) << "LibreOffice did not convert " << name;
    auto custom = UnzipXml(converted, "docProps/custom.xml");
    std::string value;
    // Each property element is matched by its name attribute; its value is the text of its first
    // child.
    for (pugi::xml_node p : custom->document_element().children())
      if (std::string(p.attribute("name").value()) == "PdmDocHeader_1") value = p.first_child().text().get();
    // The value stays empty, and this fails, when the property was dropped.
    EXPECT_EQ(value, "<H ID=\"F-7\"/>");
  }
}

}  // namespace libre_office_test
}  // namespace
