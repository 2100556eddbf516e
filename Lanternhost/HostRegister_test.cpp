// End to end inside one process: the host over the real hub's classes and the PDM test server's
// store. An add-in registers a Word document that links an Excel workbook and a picture; the server
// stores the three files with their links, and the host hands back the local paths with their new
// headers.
#include "Lanternhost/HostOverHubTest.h"

namespace {
namespace host_register_test {

class HostRegister : public hosttest::HostOverHub {
 protected:
  void SetUp() override {
    HostOverHub::SetUp();
    std::filesystem::create_directories(local_ / "docs");  // C:\docs
    ASSERT_EQ(office_->Result(), S_OK);
  }
};

TEST_F(HostRegister, AWordDocumentWithAWorkbookAndAPictureLandsOnTheServer) {
  const std::wstring doc = L"C:\\docs\\report.doc", book = L"C:\\docs\\sheet.xls", picture = L"C:\\docs\\logo.bmp";
  {
    hosttest::LinkingReport report;
    ASSERT_NO_FATAL_FAILURE(hosttest::SaveLinkingReport(doc, book, picture, true, &report));
    officetest::Call(report.document, L"Close");
  }

  ComPtr<_CMain> host;
  ASSERT_EQ(CoCreateInstance(CLSID_CMain, nullptr, CLSCTX_LOCAL_SERVER, host.put()), S_OK);
  const hosttest::Connection connection = Connect(host.get());
  ASSERT_EQ(connection.hr, S_OK);
  ASSERT_EQ(connection.status, L"OK");

  const hosttest::Registration r = hosttest::RegisterDocument(host.get(), doc, connection.user);
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.result, VARIANT_TRUE);
  EXPECT_EQ(r.status, L"OK");
  EXPECT_EQ(r.files, (std::vector<std::wstring>{picture, doc, book}));
  EXPECT_EQ(r.headers.size(), 3u);
  EXPECT_NE(r.response.find(L"RegisterHalvo"), std::wstring::npos);
  EXPECT_EQ(Posts("RegisterHalvo").size(), 1u);

  const hosttest::StoreListing stored = hosttest::ListStore(server_);
  EXPECT_EQ(stored.datasets, (std::vector<std::string>{"LOGO.BMP", "REPORT.DOC", "SHEET.XLS"}));
  EXPECT_EQ(stored.links, (std::vector<std::string>{"DOC_TREE", "NEUTRAL_LINK"}));
  EXPECT_EQ(host->IDisconnect(), S_OK);
}

}  // namespace host_register_test
}  // namespace
