// The client's file store: IGetFiles fetches a file of the server's file store over the transfer
// path into the download folder; what it refuses, and what a missing file answers.
#include "Platform/Outside/Store.h"

#include <fstream>
#include <iterator>

#include "Platform/OleAuto/SafeArray.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/testsupport/StandinTestSupport.h"
#include "testing/pdmserver/PdmServer.h"

namespace outside::testing {
namespace {
namespace store_test {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened reads as empty.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A request of one row: column 2 the folder, column 4 the file name (VT_BSTR cells), as the
// mapping-template fetch makes it.
_variant_t Request(const std::wstring& folder, const std::wstring& name, VARTYPE cells = VT_BSTR) {
  // One row and columns 0 to 6 with lower bounds 0, so columns 2 and 4 exist and GetFiles' bounds
  // check passes.
  SAFEARRAYBOUND bounds[2] = {{1, 0}, {7, 0}};
  SAFEARRAY* a = SafeArrayCreate(cells, 2, bounds);
  // Columns 3 and 6 stay as SafeArrayCreate left them, a null BSTR or VT_EMPTY; GetFiles never
  // reads them.
  for (LONG column : {0, 1, 2, 4, 5}) {
    LONG at[2] = {0, column};
    const std::wstring text = column == 2 ? folder : column == 4 ? name : L"";
    if (cells == VT_BSTR) {
      BSTR b = SysAllocString(text.c_str());
      // SafeArrayPutElement stores its own copy of a BSTR, so the local one is freed right away.
      SafeArrayPutElement(a, at, b);
      SysFreeString(b);
    } else {
      _variant_t v(text.c_str());
      SafeArrayPutElement(a, at, static_cast<VARIANT*>(&v));
    }
  }
  // The element type decides which branch of the store's cell reader is used, bare BSTR or
  // VARIANT.
  return _variant_t(a, cells, false);
}

class Store : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    server_.Start();
    ConnectSettings s;
    s.sessionOpen = true;
    s.configDetails = {{L"ServerName", L"127.0.0.1"},
                       {L"PortNumber", std::to_wstring(server_.Port())},
                       {L"DownloadDir", download_.wpath()}};
    SetConnectState(s);
    fs::create_directories(server_.DataDir() / "Mapping" / "MS");
    std::ofstream(server_.DataDir() / "Mapping" / "MS" / "MS_Report.xml", std::ios::binary) << "<MAP>report</MAP>";
    store_ = Create(kStoreProgId);
    ASSERT_TRUE(store_);
  }
  // Releases the component first, then clears the connection settings that SetUp installed, so the
  // next test starts without this test's server or folder.
  void TearDown() override {
    store_ = nullptr;
    ForgetConnectState();
  }

  // IGetFiles with the request by value holding a reference to it, as the wrapper passes it.
  HRESULT GetFiles(_variant_t& request, _variant_t* answer, std::wstring* why = nullptr) {
    // byRef points at the request's own parray, so the request keeps ownership and byRef is never
    // cleared.
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_BYREF | request.vt;
    byRef.pparray = &request.parray;
    DispatchFailure failure;
    HRESULT hr = DispatchInvoke(store_.get(), L"IGetFiles", DISPATCH_METHOD, std::span<const VARIANT>(&byRef, 1), answer,
                                &failure);
    // The description is the error text that IGetFiles set.
    if (why) *why = failure.description;
    return hr;
  }

  pdmserver::PdmServer server_;
  TempFolder download_{"store-download"};
  ComPtr<IDispatch> store_;
};

TEST_F(Store, IGetFilesFetchesTheFileIntoTheDownloadFolderAndAnswersItsPath) {
  // Runs once with BSTR cells and once with VARIANT cells. The same target file is fetched both
  // times, which is why the server sees two requests.
  for (VARTYPE cells : {VARTYPE(VT_BSTR), VARTYPE(VT_VARIANT)}) {
    _variant_t request = Request(L"Mapping\\MS", L"MS_Report.xml", cells);
    _variant_t answer;
    ASSERT_EQ(GetFiles(request, &answer), S_OK);
    ASSERT_EQ(answer.vt, VT_ARRAY | VT_VARIANT);
    LONG at[2] = {0, 2};
    _variant_t path;
    ASSERT_EQ(SafeArrayGetElement(answer.parray, at, static_cast<VARIANT*>(&path)), S_OK);
    ASSERT_EQ(path.vt, VT_BSTR);
    // The download folder comes from DownloadDir, and the store folder's parts are added below it.
    const fs::path expected = fs::path(download_.path()) / "Mapping" / "MS" / "MS_Report.xml";
    EXPECT_EQ(WideToUtf8(BstrToWstring(path.bstrVal)), expected.string());
    EXPECT_EQ(ReadFile(expected), "<MAP>report</MAP>");
  }
  std::vector<pdmserver::ReceivedRequest> seen = server_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].httpMethod, "GET");
  EXPECT_EQ(seen[0].path, "/FileTransfer/file_transfer");
  EXPECT_EQ(seen[0].remotePath, "Mapping\\MS\\MS_Report.xml");
}

TEST_F(Store, AMissingFileGivesNoArray) {
  // The server's data folder has no MS_Nothing.xml, so the fetch does not find it. The call still
  // succeeds, but it leaves no array and no file.
  _variant_t request = Request(L"Mapping\\MS", L"MS_Nothing.xml");
  _variant_t answer;
  ASSERT_EQ(GetFiles(request, &answer), S_OK);
  EXPECT_EQ(answer.vt, VT_EMPTY);
  EXPECT_FALSE(fs::exists(fs::path(download_.path()) / "Mapping" / "MS" / "MS_Nothing.xml"));
}

TEST_F(Store, NamesThatLeaveTheFolderAreRefusedBeforeAnythingIsFetched) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* name;
  };
  // Each case trips one check. "..\secret.xml", "sub/MS_Report.xml" and "a\b.xml" hold separators,
  // "Mapping\..\.." and "x..xml" hold "..", and the last case has an empty name.
  for (const Case& c : {Case{L"Mapping\\MS", L"..\\secret.xml"}, Case{L"Mapping\\MS", L"sub/MS_Report.xml"},
                        Case{L"Mapping\\MS", L"a\\b.xml"}, Case{L"Mapping\\..\\..", L"MS_Report.xml"},
                        Case{L"Mapping\\MS", L"x..xml"}, Case{L"Mapping\\MS", L""}}) {
    SCOPED_TRACE(WideToUtf8(std::wstring(c.folder) + L" | " + c.name));
    _variant_t request = Request(c.folder, c.name);
    _variant_t answer;
    std::wstring why;
    EXPECT_EQ(GetFiles(request, &answer, &why), E_INVALIDARG);
    // Every refusal reason begins with "IGetFiles".
    EXPECT_NE(why.find(L"IGetFiles"), std::wstring::npos) << WideToUtf8(why);
    EXPECT_EQ(answer.vt, VT_EMPTY);
  }
  // No request reached the server, because rows are checked before any connection is made.
  EXPECT_TRUE(server_.Requests().empty());
  // Not a table at all.
  _variant_t text(L"Mapping\\MS\\MS_Report.xml");
  _variant_t answer;
  EXPECT_EQ(DispatchInvoke(store_.get(), L"IGetFiles", DISPATCH_METHOD, {text}, &answer), E_INVALIDARG);
}

TEST_F(Store, AStoppedServerFailsTheCallWithTheTransfersReason) {
  // With the server stopped, the fetch fails without a 404, so the call fails and its reason names
  // the file.
  server_.Stop();
  _variant_t request = Request(L"Mapping\\MS", L"MS_Report.xml");
  _variant_t answer;
  std::wstring why;
  EXPECT_EQ(GetFiles(request, &answer, &why), E_FAIL);
  EXPECT_NE(why.find(L"MS_Report.xml"), std::wstring::npos) << WideToUtf8(why);
}

TEST_F(Store, TheOtherMembersAnswerWhatATestScripts) {
  // GetDefaultsTemplate is declared with a by-reference string, so the argument points at name.
  // name is freed only after both calls.
  BSTR name = SysAllocString(L"defaults.xml");
  VARIANT arg;
  arg.vt = VT_BYREF | VT_BSTR;
  arg.pbstrVal = &name;
  // Scripts the answer that this member returns.
  Standin(kStoreProgId).SetResult(L"GetDefaultsTemplate", _variant_t(L"C:\\download\\defaults.xml"));
  _variant_t answer;
  ASSERT_EQ(DispatchInvoke(store_.get(), L"GetDefaultsTemplate", DISPATCH_METHOD, std::span<const VARIANT>(&arg, 1),
                           &answer),
            S_OK);
  EXPECT_EQ(BstrToWstring(answer.bstrVal), L"C:\\download\\defaults.xml");
  // A string where a reference belongs is refused, as the store's typed members refuse it.
  EXPECT_EQ(DispatchInvoke(store_.get(), L"GetUI_Def", DISPATCH_METHOD, {_variant_t(L"x")}, &answer),
            DISP_E_TYPEMISMATCH);
  SysFreeString(name);
  // The list repeats the store's member table; each name must resolve through GetIDsOfNames.
  for (const wchar_t* member :
       {L"IGetDirList", L"IGetDirListWithData", L"IGetQueryList", L"IGetTemplateList", L"IGetUserTemplateList",
        L"IGetWorkspacesList", L"IPutFiles", L"IGetFiles", L"IGetWorkSpaceFile", L"IGetQueryFile", L"IGetTemplateFile",
        L"IGetGeneralTemplateFile", L"IGetUserTemplateFile", L"IPutWorkSpaceFile", L"IPutQueryFile",
        L"IPutTemplateFile", L"LoadResFilePath", L"IGetModificationFile", L"IPutModificationFile", L"IDeleteFile",
        L"IDeleteWorkSpaceFile", L"IDeleteQueryFile", L"GetDefaultsTemplate", L"GetUI_Def", L"PutSettingFile",
        L"IGetCopyStructureFile", L"IPutCopyStructureFile", L"IGetFileFromServer", L"IPutFileOnServer"}) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(member)};
    EXPECT_EQ(store_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << WideToUtf8(member);
  }
}

}  // namespace
}  // namespace store_test
}  // namespace outside::testing
