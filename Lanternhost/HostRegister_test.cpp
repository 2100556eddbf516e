// End to end inside one process: the host over the real hub's classes and the PDM test server's
// store. An add-in registers a Word document that links an Excel workbook and a picture; the server
// stores the three files with their links, and the host hands back the local paths with their new
// headers.
#include "Lanternhost/testsupport/HostOverHubTest.h"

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


// After the registration, the host's header and object queries reach the server's store: the new
// header names a document the server holds, a made-up key is not found, the registered file syncs
// and a file the server does not know is not in PDM, its header emptied.
TEST_F(HostRegister, QueriesAfterARegistrationAskTheServersStore) {
  // The login's session names the user, as the server's object queries require.
  outside::ConnectSettings settings;
  settings.dialog = outside::ConnectOutcome::Accept;
  settings.info = L"<Session><User>jdoe</User><Ticket>T-1</Ticket></Session>";
  settings.connectionDetails = {{L"USER_NAME", L"jdoe"}, {L"USER_TYPE", L"designer"}, {L"PROJECT_ID", L"P-7"}};
  settings.configDetails = {{L"ServerName", Host()}, {L"PortNumber", PortText()}};
  outside::SetConnectState(settings);
  const std::wstring doc = L"C:\\docs\\memo.doc", book = L"C:\\docs\\costs.xls", picture = L"C:\\docs\\stamp.bmp";
  {
    hosttest::LinkingReport report;
    ASSERT_NO_FATAL_FAILURE(hosttest::SaveLinkingReport(doc, book, picture, false, &report));
    officetest::Call(report.document, L"Close");
  }
  ComPtr<_CMain> host;
  ASSERT_EQ(CoCreateInstance(CLSID_CMain, nullptr, CLSCTX_LOCAL_SERVER, host.put()), S_OK);
  const hosttest::Connection connection = Connect(host.get());
  ASSERT_EQ(connection.status, L"OK");
  const hosttest::Registration r = hosttest::RegisterDocument(host.get(), doc, connection.user);
  ASSERT_EQ(r.status, L"OK");

  std::wstring header, id, revision;
  for (const std::wstring& h : r.headers) {
    BSTR i = nullptr, rev = nullptr, name = nullptr;
    EXPECT_EQ(host->GetDocKeyAndRevision(_bstr_t(h.c_str()), &i, &rev, &name), S_OK);
    if (ToUpper(BstrToWstring(name)) == L"MEMO.DOC") {
      header = h;
      id = BstrToWstring(i);
      revision = BstrToWstring(rev);
    }
    for (BSTR b : {i, rev, name}) SysFreeString(b);
  }
  ASSERT_NE(header, L"");
  ASSERT_NE(id, L"");

  VARIANT_BOOL exists = VARIANT_FALSE;
  EXPECT_EQ(host->DoesObjectExist(_bstr_t(L"DOC"), _bstr_t(id.c_str()), _bstr_t(revision.c_str()), &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_TRUE);
  EXPECT_EQ(host->DoesObjectExist(_bstr_t(L"DOC"), _bstr_t(L"NO-SUCH-DOC"), _bstr_t(L"A"), &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE);

  BSTR synced = SysAllocString(header.c_str()), status = nullptr;
  EXPECT_EQ(host->SyncHeaderInfo(&synced, _bstr_t(L"memo.doc"), 2, &status, nullptr), S_OK);
  EXPECT_EQ(BstrToWstring(status), L"OK");
  EXPECT_NE(BstrToWstring(synced), L"");
  SysFreeString(synced);
  SysFreeString(status);

  // A file the server does not know, carrying a header that names nothing on the server: the header
  // is emptied.
  const std::wstring unknown = L"<PdmDocHeader><EDITABLE>1</EDITABLE><DOC><DOC_KEY>NO-SUCH-DOC</DOC_KEY>"
                               L"<REVISION>A</REVISION><STATUS>UNDEFINED</STATUS></DOC><DATASET><DSET_KEY>NO-SUCH-SET"
                               L"</DSET_KEY><REVISION>1</REVISION><DSET_NAME>never registered.doc</DSET_NAME>"
                               L"</DATASET></PdmDocHeader>";
  synced = SysAllocString(unknown.c_str());
  status = nullptr;
  EXPECT_EQ(host->SyncHeaderInfo(&synced, _bstr_t(L"C:\\docs\\never registered.doc"), 2, &status, nullptr), S_OK);
  EXPECT_EQ(BstrToWstring(status), L"NOT_IN_PDM");
  EXPECT_EQ(BstrToWstring(synced), L"");
  SysFreeString(synced);
  SysFreeString(status);
  EXPECT_EQ(host->IDisconnect(), S_OK);
}

}  // namespace host_register_test
}  // namespace
