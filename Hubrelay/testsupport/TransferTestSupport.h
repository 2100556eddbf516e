// What the tests of the metadata update and the file transfer share: the header tests' fixture
// (apartment, scripted headless UI, HTTP adapter, the dependency generator registered) with the
// stateful PDM test server's handlers, request objects logged in as a user, a work folder mapped as
// drive C:, the dependency generator describing files as a CAD add-in does, and readers of what
// the server stored.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/testsupport/RequestTestSupport.h"
#include "Interfaces/Linkweave.h"
#include "testing/pdmserver/PdmServer.h"

namespace transfer_test {

namespace fs = std::filesystem;
using hubrelay::CAddin2Xml;

using addin_request_test::Header;
using addin_request_test::Items;
using addin_request_test::ReadHeader;

// A file of an assembly, as the CAD add-in describes it to the generator.
struct CadFile {
  CadFile(std::wstring path, std::wstring format, std::wstring header = {})
      : path(std::move(path)), format(std::move(format)), header(std::move(header)) {}
  std::wstring path;    // "C:\\work\\asm.asm"
  std::wstring format;  // "Assembly", "Part"
  std::wstring header;  // the header the file carries; none for a new file
};

class TransferTest : public addin_request_test::AddinRequestTest {
 protected:
  void SetUp() override {
    AddinRequestTest::SetUp();
    user_ = L"ann";
    pdmserver::RegisterBasicHandlers(server_);
    work_ = local_ / "work";
    fs::create_directories(work_);
    CResourceMsg& table = CResourceMsg::Instance();
    table.AddMessage(40055, L"Failed to upload File(%s)\nto the following location (Server=%s,Port=%s,Path=%s).\n%s");
    table.AddMessage(40059,
                     L"Failed to download to File(%s)\nfrom the following location (Server=%s,Port=%s,Path=%s).\n%s");
    serverPrefs_ = std::make_shared<hubrelay::CHubrelayPreferences>();
  }
  void TearDown() override {
    addins_.clear();
    hubrelay::SetHttp63AdapterMode(false);
    AddinRequestTest::TearDown();
  }

  // A request object logged in for `user_`'s session on `server` (the test's own by default).
  ComPtr<CAddin2Xml> Login(const std::wstring& vendor = L"SW", bool displayErrors = false,
                           pdmserver::PdmServer* server = nullptr) {
    return LoginAs(user_, vendor, displayErrors, server ? *server : server_);
  }

  // A file of the work folder with the given bytes; its path as the client names it.
  std::wstring WorkFile(const std::string& name, const std::string& bytes) {
    hubtest::WriteFile(work_ / name, bytes);
    return L"C:\\work\\" + Utf8ToWide(name);
  }

  // The registration request the dependency generator writes for the files (the first one the
  // root, each with the header it carries) with every later file a parent-child link of the root.
  std::wstring RegistrationRequest(const std::vector<CadFile>& files) {
    ComPtr<ILinkweaveCreator> creator;
    EXPECT_EQ(CoCreateInstance(CLSID_LinkweaveCreator, nullptr, CLSCTX_ALL, IID_ILinkweaveCreator,
                               reinterpret_cast<void**>(creator.put())),
              S_OK);
    if (!creator) return {};
    ComPtr<IDependencyGen1> gen;
    EXPECT_EQ(creator->NewDependency1(_bstr_t(files.front().path.c_str()), VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE,
                                      VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE,
                                      _bstr_t(user_.c_str()), _bstr_t(L"SolidCAD"), gen.put()),
              S_OK);
    if (!gen) return {};
    _variant_t none;
    for (const CadFile& f : files) {
      EXPECT_EQ(gen->AddFile(_bstr_t(f.path.c_str()), _bstr_t(L"CAD"), _bstr_t(f.format.c_str()), _bstr_t(L"1.0"),
                             _bstr_t(f.header.c_str()), none, none, VARIANT_TRUE, _bstr_t(L""), _bstr_t(L"")),
                S_OK)
          << WideToUtf8(f.path);
    }
    for (std::size_t i = 1; i < files.size(); ++i)
      EXPECT_EQ(gen->LinkDocs(_bstr_t(files[0].path.c_str()), _bstr_t(files[i].path.c_str()), 1, 1.0, 10), S_OK);
    _bstr_t xml;
    EXPECT_EQ(gen->get_XML(xml.GetAddress()), S_OK);
    return xml.str();
  }

  // ---- what the server holds (the rest: AddinRequestTest) ----
  // The bytes the file store of `server` holds for a dataset (through its File object).
  std::optional<std::string> StoredBytes(const std::wstring& datasetKey, const std::wstring& revision,
                                         pdmserver::PdmServer* bytesServer = nullptr) {
    auto file = Stored("File", WideToUtf8(datasetKey), WideToUtf8(revision));
    if (!file || file->remotePath.empty()) return std::nullopt;
    pdmserver::PdmServer& s = bytesServer ? *bytesServer : server_;
    auto path = pdmserver::ResolveRemotePath(s.DataDir(), file->remotePath);
    if (!path || !fs::exists(*path)) return std::nullopt;
    return hubtest::ReadFile(*path);
  }
  size_t Uploads(const pdmserver::PdmServer* server = nullptr) const {
    size_t n = 0;
    for (const pdmserver::ReceivedRequest& r : (server ? *server : server_).Requests()) n += r.httpMethod == "PUT";
    return n;
  }

  fs::path work_;
};

}  // namespace transfer_test
