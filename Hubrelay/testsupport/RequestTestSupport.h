// What the tests of the request object's server roads share (check-out, metadata update, file
// transfer): the header tests' fixture with request objects logged in for a user's session on a
// PDM test server, the server preferences they are given, and readers of header texts, lists, what
// the server stored and the methods it was posted.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/testsupport/HeaderTestSupport.h"
#include "testing/pdmserver/PdmServer.h"

namespace addin_request_test {

namespace fs = std::filesystem;
using hubrelay::CAddin2Xml;

// The fields of a header text ("" for a field it does not have).
struct Header {
  std::wstring editable, docKey, docRevision, docStatus, author, itemKey, itemStatus, datasetKey, datasetRevision,
      datasetName;
};
inline Header ReadHeader(const std::wstring& text) {
  Header h;
  Xml::Document doc;
  if (text.empty() || !doc.loadXML(text)) return h;
  auto at = [&doc](const wchar_t* path) {
    Xml::Node node = doc.selectSingleNode(path);
    return node ? node.text() : std::wstring();
  };
  h.editable = at(L"//EDITABLE");
  h.docKey = at(L"//DOC/DOC_KEY");
  h.docRevision = at(L"//DOC/REVISION");
  h.docStatus = at(L"//DOC/STATUS");
  h.author = at(L"//DOC/AUTHOR");
  h.itemKey = at(L"//ITEM/ITEM_KEY");
  h.itemStatus = at(L"//ITEM/STATUS");
  h.datasetKey = at(L"//DATASET/DSET_KEY");
  h.datasetRevision = at(L"//DATASET/REVISION");
  h.datasetName = at(L"//DATASET/DSET_NAME");
  return h;
}

inline std::vector<std::wstring> Items(const VARIANT& v) { return header_test::Names(_variant_t(v)); }

class AddinRequestTest : public header_test::HeaderTest {
 protected:
  // A request object logged in for `user`'s session on `server` (the server reads the user there),
  // kept until the test ends. Its errors are kept, not shown, unless asked. The session block is
  // "<Session><User>user</User></Session>" unless another is given.
  ComPtr<CAddin2Xml> LoginAs(const std::wstring& user, const std::wstring& vendor, bool displayErrors,
                             pdmserver::PdmServer& server, const std::wstring& sessionBlock = L"") {
    ComPtr<CAddin2Xml> addin = CreateInstance<CAddin2Xml>();
    EXPECT_TRUE(addin);
    addin->InitSession(L"SolidCAD", L"2024",
                       sessionBlock.empty() ? L"<Session><User>" + user + L"</User></Session>" : sessionBlock, vendor,
                       Utf8ToWide(server.Host()), std::to_wstring(server.Port()));
    addin->SetProgramFolder(Utf8ToWide(local_.string()) + L"/");
    addin->SetServerPreferences(serverPrefs_);
    if (!displayErrors) addin->SetDisplayError(VARIANT_TRUE);
    addins_.push_back(addin);
    return addin;
  }
  // The server's preferences of the request objects made after this call.
  void UseServerPreferences(const std::string& xml) {
    fs::path file = local_ / "server-preferences.xml";
    hubtest::WriteFile(file, xml);
    serverPrefs_ = std::make_shared<hubrelay::CHubrelayPreferences>(Utf8ToWide(file.string()));
  }

  // ---- what the server holds and heard (the test's own server unless another is named) ----
  std::optional<pdmserver::Object> Stored(const std::string& type, const std::string& key, const std::string& revision,
                                          pdmserver::PdmServer* server = nullptr) {
    pdmserver::PdmServer& s = server ? *server : server_;
    std::lock_guard lock(s.StoreMutex());
    pdmserver::Object* object = s.GetStore().Find(type, key, revision);
    return object ? std::optional<pdmserver::Object>(*object) : std::nullopt;
  }
  std::vector<std::string> MethodsPosted(const pdmserver::PdmServer* server = nullptr) const {
    std::vector<std::string> out;
    for (const pdmserver::ReceivedRequest& r : (server ? *server : server_).Requests())
      for (const std::string& m : r.methodNames) out.push_back(m);
    return out;
  }
  static std::vector<long> Codes(CAddin2Xml* addin) { return addin->GetErrorCodes(); }
  static std::wstring LastText(CAddin2Xml* addin) {
    return addin->GetErrorTexts().empty() ? std::wstring() : addin->GetErrorTexts().back();
  }

  std::shared_ptr<hubrelay::CHubrelayPreferences> serverPrefs_;
  std::vector<ComPtr<CAddin2Xml>> addins_;
};

}  // namespace addin_request_test
