#include "Hubrelay/RequestTemplates/RequestTemplates.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Hubrelay/Preferences/HubrelayPreferences.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubTestSupport.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Hubrelay/VixHttpPost/VixHttpPost.h"
#include "Platform/Xml/Dom.h"

namespace {
namespace request_templates_test {

using namespace hubrelay;
namespace fs = std::filesystem;

std::wstring TestDataFolder() {
  const char* dir = std::getenv("SUITE_TEST_DATA");
  return dir ? Utf8ToWide(dir) + L"/" : std::wstring(L"./");
}

TEST(TemplateLoader, TemplatesAreReadFromTheXmlFolderAtEveryLoad) {
  fs::path dir = hubtest::MakeTempDir("hubrelay-templates");
  hubtest::WriteFile(dir / "xml" / "DoesObjectExist.xml",
                     "<Request><Method><Name>DoesObjectExist</Name><Obj Key=\"%s\"/></Method></Request>");
  CRequestTemplates templates(Utf8ToWide(dir.string()) + L"/");
  std::wstring first = templates.Load(L"DoesObjectExist.xml");
  EXPECT_NE(first.find(L"Key=\"%s\""), std::wstring::npos) << "placeholders in attributes survive the load";
  hubtest::WriteFile(dir / "xml" / "DoesObjectExist.xml",
                     "<Request><Method><Name>DoesObjectExist</Name><Changed/></Method></Request>");
  EXPECT_NE(templates.Load(L"DoesObjectExist.xml").find(L"<Changed"), std::wstring::npos) << "nothing is cached";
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
  const fs::path saved = fs::current_path();
  fs::current_path(dir);
  for (const wchar_t* folder : {L"", L"bin\\", L"./"}) {
    CRequestTemplates templates(folder);
    EXPECT_EQ(templates.Load(L"Login.xml"), L"") << WideToUtf8(folder);
    std::wstring request;
    EXPECT_EQ(templates.Fill(L"Login.xml", {}, &request), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }
  fs::current_path(saved);
  fs::remove_all(dir);
  EXPECT_FALSE(PathIsRelative(CRequestTemplates().Folder()));
  EXPECT_FALSE(PathIsRelative(CHubrelayPreferences::DefaultPath()));
}

TEST(TemplateLoader, MissingEmptyAndMalformedTemplatesAreErrors) {
  CRequestTemplates templates(TestDataFolder());
  for (const wchar_t* name : {L"Missing.xml", L"Empty.xml", L"Broken.xml"}) {
    std::wstring out = L"untouched";
    std::wstring error;
    EXPECT_EQ(templates.Fill(name, {}, &out, &error), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << WideToUtf8(name);
    EXPECT_EQ(out, L"untouched");
    EXPECT_NE(error.find(name), std::wstring::npos);
  }
  std::wstring out;
  std::wstring error;
  EXPECT_EQ(templates.Fill(L"EchoValue.xml", {TemplateField::Text(L"only one")}, &out, &error), E_INVALIDARG);
  EXPECT_NE(error.find(L"EchoValue.xml"), std::wstring::npos);
}

// ---- Through the server ----------------------------------------------------------------------------------------

class TemplateRoundTrip : public hubtest::HubTest {};

TEST_F(TemplateRoundTrip, AValueWithMarkupCharactersReachesTheServerAndComesBackUnchanged) {
  RegisterAdapter();
  server_.Handle("EchoValue", [](const pugi::xml_node& method, pdmserver::Context&) {
    std::string value = method.child("Value").text().get();
    std::string attr = method.child("Attr").attribute("Text").value();
    std::string op = method.child("Where").child("Cond").attribute("op").value();
    std::string percent = method.child("Percent").text().get();
    return pdmserver::OkReply("<Echo>" + pdmserver::XmlEscape(value) + "</Echo><EchoAttr Text=\"" +
                              pdmserver::XmlEscape(attr) + "\"/><Op>" + pdmserver::XmlEscape(op) + "</Op><Percent>" +
                              pdmserver::XmlEscape(percent) + "</Percent>");
  });
  const std::wstring value = L"a<b & \"c\" 'd' > e \u00e9\u20ac";
  CRequestTemplates templates(TestDataFolder());
  std::wstring request;
  std::wstring error;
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
  EXPECT_EQ(server_.Requests()[0].methodNames, (std::vector<std::string>{"EchoValue"}));

  CServerResponseParser parser(reply);
  ASSERT_TRUE(parser.Ok()) << WideToUtf8(reply);
  EXPECT_EQ(parser.GetNodeValue(L"//UvoResult/Echo"), value);
  EXPECT_EQ(parser.GetAttributeAt(L"//UvoResult/EchoAttr", L"Text"), value);
  EXPECT_EQ(parser.GetNodeValue(L"//UvoResult/Op"), L"eq");
  EXPECT_EQ(parser.GetNodeValue(L"//UvoResult/Percent"), L"100%");
  EXPECT_TRUE(Shown().empty());
}

}  // namespace request_templates_test
}  // namespace
