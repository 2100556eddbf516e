// End to end inside one process: the host over the real hub's classes and the PDM test server's
// store. An add-in registers a Word document that links an Excel workbook and a picture; the server
// stores the three files with their links, and the host hands back the local paths with their new
// headers.
#include "Lanternhost/HostOverHubTest.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/User.h"
#include "Platform/Office/testdata/OfficeTest.h"
#include "Platform/Win/File.h"

namespace {

class HostRegister : public hosttest::HostOverHub {
 protected:
  void SetUp() override {
    HostOverHub::SetUp();
    std::filesystem::create_directories(local_ / "docs");  // C:\docs
    ASSERT_EQ(office_->Result(), S_OK);
  }
};

TEST_F(HostRegister, AWordDocumentWithAWorkbookAndAPictureLandsOnTheServer) {
  using namespace officetest;
  const std::wstring doc = L"C:\\docs\\report.doc", book = L"C:\\docs\\sheet.xls", picture = L"C:\\docs\\logo.bmp";
  ASSERT_TRUE(WriteFileBytes(picture, "BMxx"));
  {
    CLSID clsid{};
    ComPtr<IDispatch> excel, word;
    ASSERT_EQ(CLSIDFromProgID(L"Excel.Application", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(excel.put())), S_OK);
    ComPtr<IDispatch> workbook = Obj(Call(GetObj(excel, L"Workbooks"), L"Add"));
    Call(workbook, L"SaveAs", {book.c_str()});
    Call(workbook, L"Close");
    ASSERT_EQ(CLSIDFromProgID(L"Word.Application", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(word.put())), S_OK);
    ComPtr<IDispatch> document = Obj(Call(GetObj(word, L"Documents"), L"Add"));
    ASSERT_EQ(office::user::InsertWordObject(document.get(), book, true, false), S_OK);
    ASSERT_EQ(office::user::InsertWordObject(document.get(), picture, true, true), S_OK);
    Call(document, L"SaveAs", {doc.c_str()});
    Call(document, L"Close");
  }

  ComPtr<_CMain> host;
  ASSERT_EQ(CoCreateInstance(CLSID_CMain, nullptr, CLSCTX_LOCAL_SERVER, host.put()), S_OK);
  BSTR tag = SysAllocString(L""), user = SysAllocString(L""), project = SysAllocString(L""), status = SysAllocString(L"");
  LONG role = 0;
  ASSERT_EQ(host->IConnect(_bstr_t(L"VIXHOST"), _bstr_t(L"MSOffice"), _bstr_t(L"11"), _bstr_t(L""), _bstr_t(L""),
                           _bstr_t(L"False"), &tag, &user, &project, &role, _bstr_t(EditFolder().c_str()),
                           _bstr_t(ViewFolder().c_str()), VARIANT_TRUE, &status, VARIANT_FALSE),
            S_OK);
  ASSERT_EQ(BstrToWstring(status), L"OK");
  const std::wstring userName = BstrToWstring(user);
  for (BSTR b : {tag, user, project}) SysFreeString(b);

  VARIANT files, headers;
  VariantInit(&files);
  VariantInit(&headers);
  BSTR response = nullptr, xml = nullptr;
  SysFreeString(status);
  status = SysAllocString(L"");
  VARIANT_BOOL result = VARIANT_FALSE;
  ASSERT_EQ(host->IRegisterLinkedFilesAndLinks(_bstr_t(doc.c_str()), 4, VARIANT_FALSE, VARIANT_FALSE, &files, &headers,
                                              &response, &xml, &status, _bstr_t(userName.c_str()), _variant_t(L""),
                                              _variant_t(L""), _variant_t(L""), &result),
            S_OK);
  EXPECT_EQ(result, VARIANT_TRUE);
  EXPECT_EQ(BstrToWstring(status), L"OK");
  std::vector<std::wstring> registered = opentest::ListOf(files);
  std::sort(registered.begin(), registered.end());
  EXPECT_EQ(registered, (std::vector<std::wstring>{picture, doc, book}));
  EXPECT_EQ(opentest::ListOf(headers).size(), 3u);
  EXPECT_NE(BstrToWstring(response).find(L"RegisterHalvo"), std::wstring::npos);
  EXPECT_EQ(Posts("RegisterHalvo").size(), 1u);

  {
    std::lock_guard lock(server_.StoreMutex());
    const pdmserver::Store& store = server_.GetStore();
    std::vector<std::string> datasets, links;
    for (const pdmserver::Object* o : store.Objects())
      if (o->type == "Dataset") datasets.push_back(o->name);
    std::sort(datasets.begin(), datasets.end());
    EXPECT_EQ(datasets, (std::vector<std::string>{"LOGO.BMP", "REPORT.DOC", "SHEET.XLS"}));
    for (const pdmserver::Link& l : store.Links()) links.push_back(l.type);
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, (std::vector<std::string>{"DOC_TREE", "NEUTRAL_LINK"}));
  }
  for (BSTR b : {response, xml, status}) SysFreeString(b);
  VariantClear(&files);
  VariantClear(&headers);
  EXPECT_EQ(host->IDisconnect(), S_OK);
}

}  // namespace
