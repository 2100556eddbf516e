// Test fixture: the host over the real hub's classes in this process (the test setting for
// in-process local servers) and the PDM test server's store, with the Office stand-in running.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Hubrelay/Program/HubModule.h"
#include "Hubrelay/testsupport/OpenTestSupport.h"
#include "Lanternhost/testsupport/HostTest.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/User.h"
#include "Platform/Office/testsupport/OfficeTest.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Win/File.h"

namespace hosttest {

// What the host answered an add-in's connect.
struct Connection {
  HRESULT hr = E_UNEXPECTED;
  std::wstring status;  // "OK" when connected
  std::wstring user;    // the user's name
};

// An add-in's connect through the host, as vendor `vendor` with the working folders given.
inline Connection ConnectAddin(_CMain* host, const wchar_t* vendor, const std::wstring& openFolder,
                               const std::wstring& viewFolder, VARIANT_BOOL piRename = VARIANT_FALSE) {
  Connection c;
  BSTR tag = SysAllocString(L""), user = SysAllocString(L""), project = SysAllocString(L"");
  BSTR status = SysAllocString(L"");
  LONG role = 0;
  c.hr = host->IConnect(_bstr_t(vendor), _bstr_t(L"MSOffice"), _bstr_t(L"11"), _bstr_t(L""), _bstr_t(L""),
                        _bstr_t(L"False"), &tag, &user, &project, &role, _bstr_t(openFolder.c_str()),
                        _bstr_t(viewFolder.c_str()), VARIANT_TRUE, &status, piRename);
  c.status = BstrToWstring(status);
  c.user = BstrToWstring(user);
  for (BSTR b : {tag, user, project, status}) SysFreeString(b);
  return c;
}

// What the host answered the registration of a document and the files it links.
struct Registration {
  HRESULT hr = E_UNEXPECTED;
  VARIANT_BOOL result = VARIANT_FALSE;
  std::wstring status;                // "OK" when registered
  std::vector<std::wstring> files;    // the registered files' local paths, sorted
  std::vector<std::wstring> headers;  // their new headers, in the host's order
  std::wstring response;              // the server's reply
};

// Registers `document` through the host for `user`, without check-in.
inline Registration RegisterDocument(_CMain* host, const std::wstring& document, const std::wstring& user) {
  Registration r;
  VARIANT files, headers;
  VariantInit(&files);
  VariantInit(&headers);
  BSTR response = nullptr, xml = nullptr, status = SysAllocString(L"");
  r.hr = host->IRegisterLinkedFilesAndLinks(_bstr_t(document.c_str()), 4, VARIANT_FALSE, VARIANT_FALSE, &files,
                                            &headers, &response, &xml, &status, _bstr_t(user.c_str()),
                                            _variant_t(L""), _variant_t(L""), _variant_t(L""), &r.result);
  r.status = BstrToWstring(status);
  r.response = BstrToWstring(response);
  r.files = opentest::ListOf(files);
  std::sort(r.files.begin(), r.files.end());
  r.headers = opentest::ListOf(headers);
  for (BSTR b : {response, xml, status}) SysFreeString(b);
  VariantClear(&files);
  VariantClear(&headers);
  return r;
}

// What the server's store holds: its data sets' names and its links' types, each sorted.
struct StoreListing {
  std::vector<std::string> datasets, links;
};

inline StoreListing ListStore(pdmserver::PdmServer& server) {
  StoreListing listing;
  std::lock_guard lock(server.StoreMutex());
  const pdmserver::Store& store = server.GetStore();
  for (const pdmserver::Object* o : store.Objects())
    if (o->type == "Dataset") listing.datasets.push_back(o->name);
  for (const pdmserver::Link& l : store.Links()) listing.links.push_back(l.type);
  std::sort(listing.datasets.begin(), listing.datasets.end());
  std::sort(listing.links.begin(), listing.links.end());
  return listing;
}

// The user's report in Word, as the Office stand-in makes it: the picture file `picture` and a new
// workbook saved as `book`, then a new document that links both (Insert > Object, the workbook in
// line with the text, the picture in line or floating) saved as `document`. The document stays open.
struct LinkingReport {
  ComPtr<IDispatch> excel, workbook, word, document;
};

inline void SaveLinkingReport(const std::wstring& document, const std::wstring& book, const std::wstring& picture,
                              bool floatingPicture, LinkingReport* report) {
  using namespace officetest;
  ASSERT_TRUE(WriteFileBytes(picture, "BMxx"));
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(L"Excel.Application", &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(report->excel.put())),
            S_OK);
  report->workbook = Obj(Call(GetObj(report->excel, L"Workbooks"), L"Add"));
  Call(report->workbook, L"SaveAs", {book.c_str()});
  Call(report->workbook, L"Close");
  ASSERT_EQ(CLSIDFromProgID(L"Word.Application", &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(report->word.put())),
            S_OK);
  report->document = Obj(Call(GetObj(report->word, L"Documents"), L"Add"));
  ASSERT_EQ(office::user::InsertWordObject(report->document.get(), book, true, false), S_OK);
  ASSERT_EQ(office::user::InsertWordObject(report->document.get(), picture, true, floatingPicture), S_OK);
  Call(report->document, L"SaveAs", {document.c_str()});
}

class HostOverHub : public opentest::OpenTest {
 protected:
  void SetUp() override {
    OpenTest::SetUp();
    DeclareAddin("MSOffice", "11", "OFFICE");
    SetConnect(outside::ConnectOutcome::Accept);
    TestFolder& m = Machine();
    std::filesystem::create_directories(m.Native("AppData/OXAPLM/ZARoderi2000"));
    SetSpecialFolder(CSIDL_APPDATA, m.Wide(L"AppData"));
    SetEnvironmentVariable(L"PLATFORM_COM_INPROC_LOCAL_SERVERS", std::optional<std::wstring_view>(L"1"));
    ASSERT_EQ(hubrelay::RegisterHub(ProgramFolder() + L"Hubrelay", hubrelay::HubLibraryPath()), S_OK);
    ASSERT_EQ(lanternhost::RegisterHost(ProgramFolder() + L"Lanternhost", lanternhost::HostLibraryPath()), S_OK);
    office_ = std::make_unique<office::ScopedOffice>();
  }
  void TearDown() override {
    office_.reset();
    SetEnvironmentVariable(L"PLATFORM_COM_INPROC_LOCAL_SERVERS", std::nullopt);
    SetSpecialFolder(CSIDL_APPDATA, std::nullopt);
    hubrelay::ReleaseLoginObject();
    // The hub in this process keeps the vendor's working preferences beside the test program.
    std::error_code ec;
    std::filesystem::remove(std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                "Hubrelay_Preferences_VIXHOST.ini",
                            ec);
    OpenTest::TearDown();
  }

  // An add-in's connect through the host with the test's working folders.
  Connection Connect(_CMain* host) { return ConnectAddin(host, L"VIXHOST", EditFolder(), ViewFolder()); }

  // The file the user picks in the file browser: the data set's latest revision on the server.
  void PickFile(const std::wstring& datasetKey, const std::wstring& name) {
    outside::StandinClass& browser = outside::Standin(outside::kFileBrowserProgId);
    browser.On(L"GetSelectedFileValues", [this, datasetKey](outside::StandinCall& call) {
      std::wstring revision;
      {
        std::lock_guard lock(server_.StoreMutex());
        for (pdmserver::Object* o : server_.GetStore().FindAll("Dataset", WideToUtf8(datasetKey)))
          revision = Utf8ToWide(o->revision);
      }
      call.result = outside::MakeList({datasetKey, revision});
      return S_OK;
    });
    browser.SetResultFor(L"GetAttributeValue", L"FILE.ORIGINATING_APP", _variant_t(L"OFFICE"));
    browser.SetResult(L"GetSelectedFileName", _variant_t(name.c_str()));
  }

  std::unique_ptr<office::ScopedOffice> office_;
};

}  // namespace hosttest
