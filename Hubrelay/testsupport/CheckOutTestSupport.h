// What the tests of the check-out road share: the header tests' fixture (apartment, scripted
// headless UI, HTTP adapter, the dependency generator and the dialog libraries registered) with the
// take-ownership and report dialogs, the outside stand-ins, the stateful PDM test server's
// handlers, a three-level assembly in its store, request objects logged in as one user or another,
// and readers of headers, lists and the requests the server received.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dialogs/Accordial/AccordialDialogs.h"
#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/testsupport/CheckOutSelection.h"
#include "Hubrelay/testsupport/RequestTestSupport.h"
#include "Interfaces/Dialogs.h"
#include "Platform/Outside/ClientComponents.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Outside/Standin.h"
#include "testing/pdmserver/CheckOutHandlers.h"

namespace checkout_test {

namespace fs = std::filesystem;
using hubrelay::CAddin2Xml;

using addin_request_test::Header;
using addin_request_test::Items;
using addin_request_test::ReadHeader;

inline _variant_t List(const std::vector<std::wstring>& items) {
  _variant_t v;
  CDpOleVariant(&v.GetVARIANT(), items.data(), static_cast<int>(items.size()));
  return v;
}

class CheckOutTest : public addin_request_test::AddinRequestTest {
 protected:
  void SetUp() override {
    AddinRequestTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(RegisterLibraries({"libAccordial.so"}));
    standins_.emplace();
    ASSERT_EQ(standins_->Result(), S_OK);
    pdmserver::RegisterBasicHandlers(server_);
    // The templates the build put beside the program.
    services_.reset();
    hubrelay::HeaderServices services;
    services.userName = [this] { return user_; };
    services.projectId = [this] { return project_; };
    services.preferences = [this]() -> const hubrelay::CHubrelayPreferences& { return *preferences_; };
    services.today = [this] { return today_; };
    services_ = std::make_unique<hubrelay::ScopedHeaderServices>(std::move(services));
    serverPrefs_ = std::make_shared<hubrelay::CHubrelayPreferences>();
    SeedMessages();
  }
  void TearDown() override {
    addins_.clear();
    standins_.reset();
    AddinRequestTest::TearDown();
  }

  // plate.prt at a superseded revision A and a released revision B; returns the header of the old
  // one as a caller hands it in.
  std::wstring PutSupersededPlate() {
    PutDocument("plate.prt", "D-P", "A", "SUPERSEDED");
    PutDocument("plate.prt", "D-P", "B", "RELEASED");
    return L"<PdmDocHeader><EDITABLE>0</EDITABLE><DOC><DOC_KEY>D-P</DOC_KEY><REVISION>A</REVISION><STATUS>SUPERSEDED"
           L"</STATUS></DOC><DATASET><DSET_KEY>S-D-P</DSET_KEY><REVISION>1</REVISION><DSET_NAME>plate.prt</DSET_NAME>"
           L"</DATASET></PdmDocHeader>";
  }

  static void SeedMessages() {
    CResourceMsg& table = CResourceMsg::Instance();
    table.AddMessage(40005, L"Manual Check Out is not currently supported from the integration\nPlease perform the "
                            L"operation on Document ID(%s) revision(%s) from the Vix.");
    table.AddMessage(40006, L"You are about to Save/Check In the %s filename(%s)\nwhich matches Document ID(%s) "
                            L"revision(%s).\nA newer Undefined revision already exists, and this may cause changes "
                            L"to be UNDONE.\nDo you want to continue?");
    table.AddMessage(40030, L"You are about to Save/Check In the %s filename(%s)\nwhich matches Document ID(%s) "
                            L"revision(%s)\nand you are not authorized to edit this version.\nUse the newer "
                            L"Undefined revision to continue.");
    table.AddMessage(40031, L"Filename(%s) must exist in the Oxa PDM Database.");
    table.AddMessage(40033, L"Filename(%s) which matches Document ID(%s) revision(%s) is %s\nand cannot be Checked Out.");
    table.AddMessage(40042, L"There is another revision checked out for Document ID(%s).");
    table.AddMessage(40049, L"You are about to Save/Check In the %s filename(%s)\nwhich matches Document ID(%s) "
                            L"revision(%s).\nYou have not taken ownership of this revision,\nand you are not "
                            L"authorized to edit this version.");
    table.AddMessage(40060, L"You are about to Check Out filename(%s)\nwhich matches Document ID(%s) revision(%s).\n"
                            L"The latest released revision is revision(%s).\nDo you want to continue?");
    table.AddMessage(14474, L"Oxa PDM Integration - Cannot Perform Operation");
    table.AddMessage(40037, L"Select User");
  }

  // A request object logged in for the session of `user` (the server reads the user there).
  ComPtr<CAddin2Xml> Login(const std::wstring& user, bool displayErrors = false) {
    return LoginAs(user, L"SW", displayErrors, server_);
  }

  // ---- the store ----
  void PutDocument(const std::string& file, const std::string& doc, const std::string& revision,
                   const std::string& status, const std::string& owner = {},
                   std::map<std::string, std::string> docAttributes = {}) {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Store& store = server_.GetStore();
    pdmserver::Object document{"Document", doc, revision, file, status, "", "", "", std::move(docAttributes)};
    store.Put(document);
    const std::string datasetKey = "S-" + doc;
    std::string datasetRevision = pdmserver::checkout_handlers::NextDatasetRevision(store, datasetKey);
    store.Put({"Dataset", datasetKey, datasetRevision, file, "", owner, owner, "",
               {{"doc", doc}, {"docRevision", revision}, {"DOC_NAME", file}}});
  }
  void PutItem(const std::string& item, const std::string& doc, const std::string& docRevision,
               const std::string& status = "RELEASED") {
    std::lock_guard lock(server_.StoreMutex());
    server_.GetStore().Put({"Item", item, "A", "Item " + item, status, "", "", "",
                            {{"doc", doc}, {"docRevision", docRevision}, {"CAD_INSTANCE_NAME", item + "-1"},
                             {"ORIGINATING_ITEM", "Yes"}}});
  }
  void Link(const std::string& parentDoc, const std::string& childDoc) {
    std::lock_guard lock(server_.StoreMutex());
    server_.GetStore().AddLink({"DOC_TREE", "S-" + parentDoc, "", "S-" + childDoc, "", {}});
  }
  // A released three-level assembly: top.asm > sub.asm > part.prt, the part with one item.
  void PutAssembly() {
    PutDocument("top.asm", "D-TOP", "A", "RELEASED");
    PutDocument("sub.asm", "D-SUB", "A", "RELEASED");
    PutDocument("part.prt", "D-PART", "A", "RELEASED");
    PutItem("I-PART", "D-PART", "A");
    Link("D-TOP", "D-SUB");
    Link("D-SUB", "D-PART");
  }
  // Changes a stored object under the store's lock.
  template <class F>
  void Change(const std::string& type, const std::string& key, const std::string& revision, F change) {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Object* object = server_.GetStore().Find(type, key, revision);
    ASSERT_NE(object, nullptr) << type << " " << key << " " << revision;
    change(*object);
  }
  // A newer revision of a document, checked out on the server by `user` (nobody: "").
  void CheckOutOnServer(const std::string& doc, const std::string& revision, const std::string& user, bool lock) {
    std::lock_guard guard(server_.StoreMutex());
    std::string newRevision;
    auto refusal = pdmserver::checkout_handlers::CheckOut(server_.GetStore(), server_.DataDir(), "Document", doc,
                                                          revision, user, false, lock, &newRevision);
    ASSERT_FALSE(refusal.has_value()) << refusal->text;
  }
  std::string Status(const std::string& doc, const std::string& revision) {
    auto object = Stored("Document", doc, revision);
    return object ? object->status : "(none)";
  }
  std::string Owner(const std::string& doc, const std::string& datasetRevision) {
    auto object = Stored("Dataset", "S-" + doc, datasetRevision);
    return object ? object->lockedBy : "(none)";
  }
  size_t Revisions(const std::string& type, const std::string& key) {
    std::lock_guard lock(server_.StoreMutex());
    return server_.GetStore().FindAll(type, key).size();
  }

  // ---- requests ----
  // The current header of a file, as the server knows it for the request object's user.
  std::wstring CurrentHeader(CAddin2Xml* addin, const std::wstring& file, const std::wstring& header = L"") {
    _bstr_t out;
    EXPECT_EQ(addin->GetCurrentPdmDocHeader(_bstr_t(file.c_str()), _bstr_t(header.c_str()), out.GetAddress()), S_OK)
        << WideToUtf8(file);
    return out.length() ? std::wstring(out.str()) : std::wstring();
  }
  std::optional<outside::ScopedOutsideStandins> standins_;
  const ui::Expect box_ = ui::Expect::Dialog(hubrelay::IDD_MESSAGE_BOX);
};

}  // namespace checkout_test
