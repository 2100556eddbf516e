// What the header tests share: the hub's test fixture (apartment, scripted headless UI, HTTP adapter,
// PDM test server on loopback) plus a registry folder of their own in which the dependency
// generator and the two dialog libraries are registered, an initialised poster, the message texts
// the header family shows, and the record's services (user, project, preferences, today, the
// hub's request templates).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs/HubrelayAttrs/CadHeaderList.h"
#include "Dialogs/Mainpick/SelectMainItem.h"
#include "Hubrelay/PdmDocHeader/HeaderInfo.h"
#include "Hubrelay/Preferences/HubrelayPreferences.h"
#include "Hubrelay/Utils/MessageBoxDlg.h"
#include "Hubrelay/testsupport/HubTestSupport.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registry.h"
#include "Platform/Win/testsupport/TestFolder.h"

namespace header_test {

namespace fs = std::filesystem;

inline void PrintTo(const std::wstring& s, std::ostream* os) { *os << WideToUtf8(s); }

// The header record's folder, Hubrelay/PdmDocHeader (the one holding its testdata/).
inline fs::path HeaderFolder() { return SourcePathOf(__FILE__).parent_path().parent_path() / "PdmDocHeader"; }

inline std::string Fixture(const std::string& name) { return hubtest::ReadFile(HeaderFolder() / "testdata" / name); }

// The FILE elements of a reply text.
struct Reply {
  explicit Reply(const std::string& text) { loaded = doc.loadXML(Utf8ToWide(text)); }
  Xml::NodeList Files() const { return doc.selectNodes(L"//MethodResponse/UvoResult/FILE"); }
  Xml::Node File(long i = 0) const { return Files().item(i); }
  Xml::Document doc;
  bool loaded = false;
};

// The cells of a 2-D string table, row by row.
inline std::vector<std::vector<std::wstring>> Rows(const _variant_t& v) {
  std::vector<std::vector<std::wstring>> out;
  VARIANT copy = v;
  CDpOleVariant2Dim table(&copy);
  const long rows = table.GetNumElements(true), columns = table.GetNumElements(false);
  for (long r = 0; r < rows; ++r) {
    std::vector<std::wstring> row;
    for (long c = 0; c < columns; ++c) {
      BSTR cell = table.GetString(r, c, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA);
      row.push_back(BstrToWstring(cell));
      SysFreeString(cell);
    }
    out.push_back(row);
  }
  return out;
}

inline std::vector<std::wstring> Names(const _variant_t& v) {
  std::vector<std::wstring> out;
  if (!(v.vt & VT_ARRAY)) return out;
  LONG l = 0, u = -1;
  SafeArrayGetLBound(v.parray, 1, &l);
  SafeArrayGetUBound(v.parray, 1, &u);
  for (long long k = 0; k < static_cast<long long>(u) - l + 1; ++k) {  // any bounds, up to the largest
    const LONG i = static_cast<LONG>(l + k);
    BSTR cell = nullptr;
    SafeArrayGetElement(v.parray, &i, &cell);
    out.push_back(BstrToWstring(cell));
    SysFreeString(cell);
  }
  return out;
}

class HeaderTest : public hubtest::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    registry_ = hubtest::MakeTempDir("header-registry");
    ASSERT_FALSE(registry_.empty());
    SetRegistryFolder(registry_.string());
    ASSERT_NO_FATAL_FAILURE(RegisterLibraries({"libLinkweave.so", "libMainpick.so", "libHubrelayAttrs.so"}));
    RegisterAdapter();
    poster_ = std::make_unique<hubrelay::CVixHttpPost>();
    ASSERT_EQ(poster_->Init(Host(), PortText(), hubrelay::kRequestPath, hubrelay::kFileTransferPath), S_OK);
    SeedHeaderMessages();
    preferences_ = std::make_unique<hubrelay::CHubrelayPreferences>();
    hubrelay::HeaderServices services;
    services.userName = [this] { return user_; };
    services.projectId = [this] { return project_; };
    services.preferences = [this]() -> const hubrelay::CHubrelayPreferences& { return *preferences_; };
    services.today = [this] { return today_; };
    services.templateFolder = Utf8ToWide(HeaderFolder().parent_path().string()) + L"/";  // the hub's xml/
    services_ = std::make_unique<hubrelay::ScopedHeaderServices>(std::move(services));
  }

  void TearDown() override {
    services_.reset();
    poster_.reset();
    SetRegistryFolder("");
    std::error_code ec;
    if (!registry_.empty()) fs::remove_all(registry_, ec);
    HubTest::TearDown();
  }

  static void SeedHeaderMessages() {
    CResourceMsg& table = CResourceMsg::Instance();
    table.AddMessage(40001, L"Revision Synchronization with Oxa PDM");
    table.AddMessage(40050,
                     L"You are about to Save/Check In the filename(%s)\nwhich matches Document ID(%s) revision(%s).\n"
                     L"The local copy does not match the copy previously\nChecked In to Oxa PDM.\nDo you want to "
                     L"continue with this action?\n\nIf you select OK, the file previously Checked In\nwill be used "
                     L"in place of the local copy.\nCANCEL discontinues the action.");
    table.AddMessage(40051, L"Missing Document information Please check vault setup.");
    table.AddMessage(14468, L"Resolve Filename");
    table.AddMessage(50001, L"Oxa PDM - File Already Exists (%s)");
    table.AddMessage(50002, L"This File already exist in Oxa PDM. Please select:");
    table.AddMessage(50008, L"Document ID");
  }

  // Server preferences from an XML text.
  void UsePreferences(const std::string& xml) {
    fs::path file = local_ / "Hubrelay_Preferences.xml";
    hubtest::WriteFile(file, xml);
    preferences_ = std::make_unique<hubrelay::CHubrelayPreferences>(Utf8ToWide(file.string()));
  }

  // A record made from a header text, bound to this test's poster.
  std::unique_ptr<hubrelay::CHeaderInfo> FromHeader(const std::wstring& header, const std::wstring& vendor = L"PE") {
    return std::make_unique<hubrelay::CHeaderInfo>(poster_.get(), L"", vendor, header);
  }

  // The bodies of the posts of one method, in order.
  std::vector<std::string> Posts(const std::string& method) const {
    std::vector<std::string> out;
    for (const pdmserver::ReceivedRequest& r : server_.Requests()) {
      for (const std::string& m : r.methodNames) {
        if (m == method) out.push_back(r.body);
      }
    }
    return out;
  }

  // The modal runs of one dialog id.
  std::vector<const ui::ShownRecord*> Dialogs(int id) const {
    std::vector<const ui::ShownRecord*> out;
    for (const ui::ShownRecord& r : Shown()) {
      if (r.dialogId == id) out.push_back(&r);
    }
    return out;
  }

  fs::path registry_;
  std::unique_ptr<hubrelay::CVixHttpPost> poster_;
  std::unique_ptr<hubrelay::CHubrelayPreferences> preferences_;
  std::unique_ptr<hubrelay::ScopedHeaderServices> services_;
  std::wstring user_ = L"jsmith";
  std::wstring project_ = L"P1";
  std::wstring today_ = L"06/15/2026";
};

}  // namespace header_test
