/*
 * Tests the template loader and filler at three levels. The first is loading and error handling
 * against temporary or test-data folders. The second is a round trip through the fixture's test
 * server, checking that escaped values arrive intact. The third checks each installed template
 * against the kinds and count of fields its caller passes. Temporary folders are made with hubtest
 * helpers and removed afterwards, and the installed check reads the folder beside the built
 * program.
 */
#include "Hubrelay/RequestTemplates/RequestTemplates.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Hubrelay/Preferences/HubrelayPreferences.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Hubrelay/VixHttpPost/VixHttpPost.h"
#include "Hubrelay/testsupport/HubTestSupport.h"
#include "Platform/Xml/Dom.h"

namespace {
namespace request_templates_test {

using namespace hubrelay;
namespace fs = std::filesystem;

// Without the variable, the fallback "./" is relative, which Load refuses, so the tests that fill
// from test data need SUITE_TEST_DATA set.
std::wstring TestDataFolder() {
  const char* dir = std::getenv("SUITE_TEST_DATA");
  return dir ? Utf8ToWide(dir) + L"/" : std::wstring(L"./");
}

TEST(TemplateLoader, TemplatesAreReadFromTheXmlFolderAtEveryLoad) {
  fs::path dir = hubtest::MakeTempDir("hubrelay-templates");
  hubtest::WriteFile(dir / "xml" / "DoesObjectExist.xml",
                     "<Request><Method><Name>DoesObjectExist</Name><Obj Key=\"%s\"/></Method></Request>");
  // The constructor expects a trailing separator, so one is appended to the temporary path.
  CRequestTemplates templates(Utf8ToWide(dir.string()) + L"/");
  std::wstring first = templates.Load(L"DoesObjectExist.xml");
  EXPECT_NE(first.find(L"Key=\"%s\""), std::wstring::npos) << "placeholders in attributes survive the load";
  // The same object reloads after the file is rewritten, which proves that Load reads the disk
  // each time.
  hubtest::WriteFile(dir / "xml" / "DoesObjectExist.xml",
                     "<Request><Method><Name>DoesObjectExist</Name><Changed/></Method></Request>");
  EXPECT_NE(templates.Load(L"DoesObjectExist.xml").find(L"<Changed"), std::wstring::npos) << "nothing is cached";
  // A missing file yields "" rather than an exception.
  EXPECT_EQ(templates.Load(L"Missing.xml"), L"");
  fs::remove_all(dir);

  CRequestTemplates installed;
  EXPECT_EQ(installed.Folder(), GetProgramFolder());
}

// Without a known program folder, templates planted in the current folder are never read.
TEST(TemplateLoader, TheCurrentFolderIsNeverLookedIn) {
  fs::path dir = hubtest::MakeTempDir("hubrelay-templates-current");
  hubtest::WriteFile(dir / "xml" / "Login.xml", "<Request><Method><Name>Planted</Name></Method></Request>");
  hubtest::WriteFile(dir / "bin" / "xml" / "Login.xml", "<Request><Method><Name>Planted</Name></Method></Request>");
  // The loop below uses EXPECT rather than ASSERT, so a failure cannot return early and skip
  // restoring the working folder.
  const fs::path saved = fs::current_path();
  fs::current_path(dir);
  // All three folders are relative. A loader that resolved them would find the planted Login.xml
  // in "xml/" or "bin/xml/" under the new working folder.
  for (const wchar_t* folder : {L"", L"bin\\", L"./"}) {
    CRequestTemplates templates(folder);
    EXPECT_EQ(templates.Load(L"Login.xml"), L"") << WideToUtf8(folder);
    std::wstring request;
    EXPECT_EQ(templates.Fill(L"Login.xml", {}, &request), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }
  fs::current_path(saved);
  fs::remove_all(dir);
  // The default constructor and the preferences path must both be absolute, or the refusal above
  // would hit real installs.
  EXPECT_FALSE(PathIsRelative(CRequestTemplates().Folder()));
  EXPECT_FALSE(PathIsRelative(CHubrelayPreferences::DefaultPath()));
}

TEST(TemplateLoader, MissingEmptyAndMalformedTemplatesAreErrors) {
  CRequestTemplates templates(TestDataFolder());
  for (const wchar_t* name : {L"Missing.xml", L"Empty.xml", L"Broken.xml"}) {
    // The sentinel shows that a failed Fill leaves the request unwritten.
    std::wstring out = L"untouched";
    std::wstring error;
    EXPECT_EQ(templates.Fill(name, {}, &out, &error), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << WideToUtf8(name);
    EXPECT_EQ(out, L"untouched");
    EXPECT_NE(error.find(name), std::wstring::npos);
  }
  std::wstring out;
  std::wstring error;
  // EchoValue.xml takes three fields, so a single one is a count mismatch that the filler reports
  // as E_INVALIDARG, and Fill prefixes the template's name.
  EXPECT_EQ(templates.Fill(L"EchoValue.xml", {TemplateField::Text(L"only one")}, &out, &error), E_INVALIDARG);
  EXPECT_NE(error.find(L"EchoValue.xml"), std::wstring::npos);
}

// ---- Through the server ----------------------------------------------------------------------------------------

class TemplateRoundTrip : public hubtest::HubTest {};

TEST_F(TemplateRoundTrip, AValueWithMarkupCharactersReachesTheServerAndComesBackUnchanged) {
  RegisterAdapter();
  // The handler echoes each part it parsed, re-escaped, so the reply shows exactly what the server
  // read.
  server_.Handle("EchoValue", [](const pugi::xml_node& method, pdmserver::Context&) {
    std::string value = method.child("Value").text().get();
    std::string attr = method.child("Attr").attribute("Text").value();
    std::string op = method.child("Where").child("Cond").attribute("op").value();
    std::string percent = method.child("Percent").text().get();
    return pdmserver::OkReply("<Echo>" + pdmserver::XmlEscape(value) + "</Echo><EchoAttr Text=\"" +
                              pdmserver::XmlEscape(attr) + "\"/><Op>" + pdmserver::XmlEscape(op) + "</Op><Percent>" +
                              pdmserver::XmlEscape(percent) + "</Percent>");
  });
  // The value holds each XML-special character plus non-ASCII ones, to test escaping and encoding
  // together.
  const std::wstring value = L"a<b & \"c\" 'd' > e \u00e9\u20ac";
  CRequestTemplates templates(TestDataFolder());
  std::wstring request;
  std::wstring error;
  // Both Text fields carry the same value, so the element-text and attribute cases are checked
  // alike. The Raw field goes in unescaped and must arrive as a real Cond element.
  ASSERT_EQ(templates.Fill(L"EchoValue.xml",
                           {TemplateField::Text(value), TemplateField::Text(value),
                            TemplateField::Raw(L"<Cond op=\"eq\">ITEM.REVISION</Cond>")},
                           &request, &error),
            S_OK)
      << WideToUtf8(error);

  CVixHttpPost poster;
  ASSERT_EQ(poster.Init(Host(), PortText(), kRequestPath, kFileTransferPath), S_OK);
  std::wstring reply = poster.PostData(request, L"<Session><Ticket>t</Ticket></Session>");
  ASSERT_EQ(server_.Requests().size(), 1u);
  // Exactly one post carrying one method confirms that the filled template is a single well-formed
  // request.
  EXPECT_EQ(server_.Requests()[0].methodNames, (std::vector<std::string>{"EchoValue"}));

  CServerResponseParser parser(reply);
  ASSERT_TRUE(parser.Ok()) << WideToUtf8(reply);
  EXPECT_EQ(parser.GetNodeValue(L"//UvoResult/Echo"), value);
  EXPECT_EQ(parser.GetAttributeAt(L"//UvoResult/EchoAttr", L"Text"), value);
  EXPECT_EQ(parser.GetNodeValue(L"//UvoResult/Op"), L"eq");
  // No field fills Percent, so this checks that a literal percent sign in the template survives
  // filling.
  EXPECT_EQ(parser.GetNodeValue(L"//UvoResult/Percent"), L"100%");
  EXPECT_TRUE(Shown().empty());
}

// ---- The installed templates ---------------------------------------------------------------------------------

// Every template the build installs beside the hub: well-formed, named after its method, and taking
// the fields its caller gives, in kind ("s" a value, "r" a raw fragment) and order. A template
// edited away from the code that fills it fails here instead of at the server.
TEST(InstalledTemplates, EachNamesItsMethodAndTakesTheFieldsItsCallerGives) {
  // In fields, 's' is a text value and 'r' a raw fragment, in the order the caller passes them.
  struct Case {
    const char* file;
    const char* fields;
  };
  const Case cases[] = {
      {"ChangeOwnership.xml", "sssssss"},
      {"CreateRootItem.xml", "ssss"},
      {"DOC_AuthorizeToProject.xml", "sss"},
      {"DOC_CheckIn.xml", "sss"},
      {"DOC_CheckOut.xml", "ssss"},
      {"DOC_DeleteChildren.xml", "ss"},
      {"DOC_LatestReleased.xml", "ss"},
      {"DoesObjectExist.xml", "rsssr"},
      {"EO_ApproveStep.xml", "sss"},
      {"EO_DocAttachToBusinessProcess.xml", "sssssss"},
      {"EO_GetAttributes.xml", "s"},
      {"EO_GetStepAttachedDocs.xml", "sss"},
      {"EO_GetStepAttachedItems.xml", "sss"},
      {"EO_GetStepAttrs.xml", "sss"},
      {"EO_ItemAttachToBusinessProcess.xml", "sssssss"},
      {"EO_Launch.xml", "s"},
      {"EO_PutBackGroupStep.xml", "sss"},
      {"EO_StepPickUp.xml", "sss"},
      {"EO_UpdateUserStep.xml", "ssss"},
      {"FILE_CheckOutReport.xml", "sss"},
      {"FILE_Open.xml", "sssssssr"},
      {"FILE_OpenMultiSite.xml", "sssssssr"},
      {"FILE_OpenReport.xml", "sss"},
      {"FOLDER_AuthorizeToProject.xml", "sss"},
      {"FOLDER_DeleteChildren.xml", "ss"},
      {"GetAuthorizedUsers.xml", "s"},
      {"HalvoQueryEOMap.xml", "s"},
      {"HalvoQuery_UserBelongToGroup.xml", "ss"},
      {"ITEM_AuthorizeToProject.xml", "sss"},
      {"ITEM_CheckIn.xml", "sss"},
      {"ITEM_CheckOut.xml", "ssss"},
      {"ITEM_DeleteChildren.xml", "ss"},
      {"MAP_ATTRIBUTES_DOC.EO_HISTORY.xml", "rssss"},
      {"MAP_ATTRIBUTES_DOC.xml", "rss"},
      {"MAP_ATTRIBUTES_DOC_VAULT_HISTORY.xml", "rss"},
      {"MAP_ATTRIBUTES_FILE.xml", "rss"},
      {"MAP_ATTRIBUTES_ITEM.EO_HISTORY.xml", "rssss"},
      {"MAP_ATTRIBUTES_ITEM.xml", "rss"},
      {"MAP_ATTRIBUTES_ITEM_VAULT_HISTORY.xml", "rss"},
      {"MAP_ATTRIBUTES_PROJECT.xml", "rss"},
      {"QueryDesignVariants.xml", "ss"},
      {"ReadTitleBlock.xml", "rssss"},
      {"ReadTitleBlockIgnoreItem.xml", "rsssr"},
      {"SetMainItem.xml", "sss"},
      {"SyncCadHeader.xml", "ssr"},
      {"SyncCadHeaderLatest.xml", "ssr"},
  };
  // HUBRELAY_PROGRAM_PATH is the built program's file, and its parent is the folder whose "xml/"
  // subfolder is installed.
  const fs::path folder = fs::path(HUBRELAY_PROGRAM_PATH).parent_path();
  CRequestTemplates templates(Utf8ToWide(folder.string()) + L"/");
  std::size_t installed = 0;
  for (const auto& entry : fs::directory_iterator(folder / "xml"))
    if (entry.path().extension() == ".xml") ++installed;
  // The count catches an extra or missing file. A renamed file with the same count fails at Fill
  // below instead.
  EXPECT_EQ(installed, std::size(cases)) << "a template without its row here, or a row without its template";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<TemplateField> fields;
    for (const char* k = c.fields; *k; ++k)
      fields.push_back(*k == 'r' ? TemplateField::Raw(L"") : TemplateField::Text(L"v"));
    std::wstring request, error;
    ASSERT_EQ(templates.Fill(Utf8ToWide(c.file), std::span<const TemplateField>(fields), &request, &error), S_OK)
        << WideToUtf8(error);
    Xml::Document document;
    // The request is reparsed to prove that filling kept it well-formed.
    ASSERT_TRUE(document.loadXML(request));
    // stem drops only the last extension, so "MAP_ATTRIBUTES_DOC.EO_HISTORY.xml" must name the
    // method "MAP_ATTRIBUTES_DOC.EO_HISTORY".
    const std::string stem = fs::path(c.file).stem().string();
    EXPECT_EQ(document.selectSingleNode(L"/Request/Method/Name").text(), Utf8ToWide(stem));
  }
}

}  // namespace request_templates_test
}  // namespace
