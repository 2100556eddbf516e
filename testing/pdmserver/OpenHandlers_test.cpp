// The stateful server's answer to the open requests, over HTTP: what it refuses, which files it
// lists (each file once however the links run; the revision another user is given while a document
// is in work: WorkInProgress_test.cpp) and where it puts them.
#include "testing/pdmserver/OpenHandlers.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <string>
#include <vector>

namespace pdmserver {
namespace {
namespace open_handlers_test {

// Each test gets its own stateful server, so the datasets and links one test puts into the store
// are not seen by another.
class OpenHandlersTest : public ::testing::Test {
 protected:
  OpenHandlersTest() {
    Options options;
    options.mode = Mode::Stateful;
    server_ = std::make_unique<PdmServer>(options);
    server_->Start();
  }

  // Puts one dataset revision, locked by "ann" (the user every Open sends), and writes its bytes
  // as "name revision" to vault/key-revision, so a copy can be checked by its text: "sub.asm 2".
  void Dataset(const std::string& key, const std::string& revision, const std::string& name,
               std::map<std::string, std::string> attributes = {}) {
    // The store is shared with the running server's request handling, so every change is made
    // under its mutex.
    std::lock_guard lock(server_->StoreMutex());
    Object dataset;
    dataset.type = "Dataset";
    dataset.key = key;
    dataset.revision = revision;
    dataset.name = name;
    dataset.lockedBy = "ann";
    dataset.remotePath = "vault/" + key + "-" + revision;
    dataset.attributes = std::move(attributes);
    server_->GetStore().Put(dataset);
    std::filesystem::create_directories(server_->DataDir() / "vault");
    std::ofstream(server_->DataDir() / dataset.remotePath) << name << " " << revision;
  }
  // The link names keys only, with empty revisions: the open follows DOC_TREE links by key and
  // picks the child's listed revision itself.
  void Link(const std::string& from, const std::string& to) {
    std::lock_guard lock(server_->StoreMutex());
    server_->GetStore().AddLink({"DOC_TREE", from, "", to, "", {}});
  }

  // The request always carries user "ann" and ForEdit True; extra goes after ForEdit inside
  // Method.
  pugi::xml_document Open(const std::string& object, const std::string& extra = {},
                          const std::string& method = "FILE_Open") {
    httplib::Client client("127.0.0.1", server_->Port());
    std::string body = "<Request><Session><User>ann</User></Session><Method><Name>" + method + "</Name>" + object +
                       "<ForEdit>True</ForEdit>" + extra + "</Method></Request>";
    auto reply = client.Post("/VIXServer/vix", body, "text/xml");
    pugi::xml_document document;
    // EXPECT rather than ASSERT: with no reply the empty document is returned and Code then gives
    // "", which fails the caller's check.
    EXPECT_TRUE(reply);
    if (reply) document.load_string(reply->body.c_str());
    return document;
  }
  // Dataset names of the FILE elements in reply order, which is the open's depth-first order.
  static std::vector<std::string> Names(const pugi::xml_document& reply) {
    std::vector<std::string> names;
    for (auto file : reply.select_nodes("//UvoResult/FILE"))
      names.push_back(file.node().child("DATASET").attribute("DSET_NAME").as_string());
    return names;
  }
  static std::string Code(const pugi::xml_document& reply) {
    return reply.select_node("//MethodResponse/ResultCode").node().text().as_string();
  }

  std::unique_ptr<PdmServer> server_;
};

// Three refusals: a type other than FILE, an unknown key, and an unknown revision of a known key.
TEST_F(OpenHandlersTest, OnlyFilesOfTheStoreAreOpened) {
  Dataset("S-1", "1", "a.prt");
  EXPECT_EQ(Code(Open("<Object Type=\"DOC\" Key=\"S-1\" Revision=\"1\"/>")), "Failed");
  EXPECT_EQ(Code(Open("<Object Type=\"FILE\" Key=\"S-9\" Revision=\"1\"/>")), "Failed");
  EXPECT_EQ(Code(Open("<Object Type=\"FILE\" Key=\"S-1\" Revision=\"2\"/>")), "Failed");
}

// The user holds every dataset of the tree: each is listed at its newest revision.
TEST_F(OpenHandlersTest, TheTreeIsListedOnceDepthFirstWithItsNewestRevisionsToTheUserHoldingEveryDataset) {
  Dataset("S-1", "1", "top.asm");
  Dataset("S-2", "1", "sub.asm");
  Dataset("S-2", "2", "sub.asm");
  Dataset("S-3", "1", "leaf.prt");
  Link("S-1", "S-2");
  Link("S-2", "S-3");
  Link("S-1", "S-3");
  // S-1 is already visited when S-3 links back, so it is not listed again.
  Link("S-3", "S-1");  // a cycle ends where it began
  pugi::xml_document reply = Open("<Object Type=\"FILE\" Key=\"S-1\" Revision=\"\"/>",
                                  "<REPORT_PARENT_CHILD_LINKS>true</REPORT_PARENT_CHILD_LINKS>");
  ASSERT_EQ(Code(reply), "Ok");
  // S-2 comes from S-1's first link and S-3 from S-2's; the later links S-1 to S-3 and S-3 to S-1
  // add no file.
  EXPECT_EQ(Names(reply), (std::vector<std::string>{"top.asm", "sub.asm", "leaf.prt"}));
  EXPECT_EQ(reply.select_node("//FILE[2]/DATASET").node().attribute("REVISION").as_string(), std::string("2"));
  // Four, not two: a DOC_PS is written for every link followed, before Visit finds its child
  // already listed.
  EXPECT_EQ(reply.select_nodes("//UvoResult/DOC_PS").size(), 4u);
  // Each file is copied under its name into the open's folder, and the FILE says where.
  std::string directory = reply.select_node("//UvoResult/Directory").node().text().as_string();
  ASSERT_FALSE(directory.empty());
  std::ifstream copy(server_->DataDir() / directory / "sub.asm");
  std::string text;
  std::getline(copy, text);
  EXPECT_EQ(text, "sub.asm 2");
  // The copy's path is relative to the data directory: the open's folder, then the dataset name.
  EXPECT_EQ(reply.select_node("//FILE[2]").node().attribute("FullPath").as_string(), directory + "/sub.asm");
  EXPECT_EQ(reply.select_node("//FILE[2]").node().attribute("Port").as_int(), server_->Port());
  // The user holds the files and opens them for editing.
  EXPECT_EQ(reply.select_node("//FILE[1]").node().attribute("AllowDocDatasetEdit").as_string(), std::string("true"));
  // Without the request, no links.
  EXPECT_EQ(Open("<Object Type=\"FILE\" Key=\"S-1\" Revision=\"1\"/>").select_nodes("//UvoResult/DOC_PS").size(), 0u);
}

// S-2 names its own site, so its Server, Port and FullPath are answered unchanged, and its own
// AllowDocDatasetEdit "false" wins over the "true" that ForEdit and the lock by ann would give.
TEST_F(OpenHandlersTest, AFileOfAnotherSiteAndANameThatIsNoFileNameAreAnsweredAsTheyAre) {
  Dataset("S-1", "1", "top.asm");
  Dataset("S-2", "1", "far.prt",
          {{"FILE.Server", "10.0.0.9"}, {"FILE.Port", "9000"}, {"FILE.FullPath", "site/far.prt"},
           {"FILE.AllowDocDatasetEdit", "false"}});
  Dataset("S-3", "1", "../escape");
  Link("S-1", "S-2");
  Link("S-1", "S-3");
  pugi::xml_document reply = Open("<Object Type=\"FILE\" Key=\"S-1\" Revision=\"1\"/>", {}, "FILE_OpenMultiSite");
  ASSERT_EQ(Code(reply), "Ok");
  pugi::xml_node far = reply.select_node("//FILE[2]").node();
  EXPECT_EQ(std::string(far.attribute("Server").as_string()), "10.0.0.9");
  EXPECT_EQ(std::string(far.attribute("Port").as_string()), "9000");
  EXPECT_EQ(std::string(far.attribute("FullPath").as_string()), "site/far.prt");
  EXPECT_EQ(std::string(far.attribute("AllowDocDatasetEdit").as_string()), "false");
  EXPECT_EQ(Names(reply).at(2), "../escape");
  // "../escape" is not a plain file name, so nothing is staged and FullPath falls back to the
  // source path in the vault.
  EXPECT_EQ(std::string(reply.select_node("//FILE[3]").node().attribute("FullPath").as_string()), "vault/S-3-1");
  // The name is not used as a path: no file appears outside the open's folder.
  EXPECT_FALSE(std::filesystem::exists(server_->DataDir() / "escape"));
}

}  // namespace
}  // namespace open_handlers_test
}  // namespace pdmserver
