/*
 * Tests the server's file transfer handling over HTTP against a stateful server that each test
 * starts and seeds with two locked datasets. Each test builds XML requests with the helpers and
 * posts them to the VIX endpoint, or puts and gets bytes through the file transfer path. It then
 * reads the store under its mutex to check what was recorded. A file update that names a file
 * needs that file uploaded first into a folder handed out by Folder.
 */
#include "testing/pdmserver/TransferHandlers.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

namespace pdmserver {
namespace {
namespace transfer_handlers_test {

class TransferHandlersTest : public ::testing::Test {
 protected:
  // Seeds S-ann held by ann and S-bob held by bob at revision "1", e.g. remotePath
  // "vault/S-ann/1/ann.prt". The store is filled after Start, so it is locked like any other
  // access.
  TransferHandlersTest() {
    Options options;
    options.mode = Mode::Stateful;
    server_ = std::make_unique<PdmServer>(options);
    server_->Start();
    std::lock_guard lock(server_->StoreMutex());
    for (const char* user : {"ann", "bob"}) {
      Object dataset;
      dataset.type = "Dataset";
      dataset.key = std::string("S-") + user;
      dataset.revision = "1";
      dataset.name = std::string(user) + ".prt";
      dataset.lockedBy = user;
      dataset.remotePath = "vault/" + dataset.key + "/1/" + dataset.name;
      server_->GetStore().Put(dataset);
    }
  }
  // Wraps the method name and body into one Request with a Session for the user, ann by default.
  // With no reply the expectation fails and an empty document is returned, so later lookups read
  // empty values.
  pugi::xml_document Post(const std::string& method, const std::string& body, const std::string& user = "ann") {
    httplib::Client client("127.0.0.1", server_->Port());
    auto reply = client.Post("/VIXServer/vix",
                             "<Request><Session><User>" + user + "</User></Session><Method><Name>" + method +
                                 "</Name>" + body + "</Method></Request>",
                             "text/xml");
    pugi::xml_document document;
    EXPECT_TRUE(reply);
    if (reply) document.load_string(reply->body.c_str());
    return document;
  }
  // One FILE row at version 1; an empty name leaves FILE_NAME blank, as the GetFileLocation
  // request below sends it.
  static std::string File(const std::string& key, const std::string& name) {
    return "<IN_OBJECT id=\"FILE\"><ATTRS><ATTR id=\"FILE.FILE_ID\" value=\"" + key +
           "\"/><ATTR id=\"FILE.VERSION\" value=\"1\"/><ATTR id=\"FILE.FILE_NAME\" value=\"" + name +
           "\"/></ATTRS></IN_OBJECT>";
  }
  static std::string Param(const std::string& id, const std::string& value) {
    return "<PARAMS><PARAMS id=\"" + id + "\" value=\"" + value + "\"/></PARAMS>";
  }
  // The first Message's ID, or "" when the reply carries no message.
  static std::string Id(const pugi::xml_document& reply) {
    return reply.select_node("//Message/@ID").attribute().value();
  }
  // Asks the server to register a new transfer folder and returns the Directory it names, for
  // Upload to put files into.
  std::string Folder() {
    return Post("CreateDirectory", "<Action>Register</Action>").select_node("//Directory").node().text().get();
  }
  void Upload(const std::string& remote, const std::string& bytes) {
    httplib::Client client("127.0.0.1", server_->Port());
    auto res = client.Put("/FileTransfer/file_transfer?path=" + remote, bytes, "application/octet-stream");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
  }
  // A missing object comes back default-built, so an empty key means nothing is stored under that
  // type and key.
  Object Stored(const std::string& type, const std::string& key) {
    std::lock_guard lock(server_->StoreMutex());
    Object* o = server_->GetStore().Find(type, key, "1");
    return o ? *o : Object{};
  }
  std::unique_ptr<PdmServer> server_;
};

TEST_F(TransferHandlersTest, FilesAreRegisteredOnlyWhenAllOfThemMayBe) {
  const std::string dir = Folder();
  Upload(dir + "/ann.prt", "ann's");
  struct Case {
    const char* what;
    std::string user, files, dir, id;
  } cases[] = {
      {"a dataset that does not exist", "ann", File("S-ann", "ann.prt") + File("S-none", "x.prt"), dir,
       "E-TEST-NO_OBJECT"},
      {"a dataset another user holds", "ann", File("S-ann", "ann.prt") + File("S-bob", "bob.prt"), dir,
       "E-TEST-LOCKED"},
      {"a file that was not uploaded", "bob", File("S-bob", "bob.prt"), dir, "E-TEST-FILE_MISSING"},
      {"a folder outside the transfer folders", "ann", File("S-ann", "ann.prt"), "vault/S-ann", "E-TEST-BAD_REQUEST"},
      {"no file at all", "ann", "", dir, "E-TEST-BAD_REQUEST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The Directory parameter gets a trailing backslash. Rows are mixed so that one acceptable
    // file sits beside one refused file, showing the whole request is rejected.
    EXPECT_EQ(Id(Post("HalvoFileUpdateAndUnlock", Param("Directory", c.dir + "\\") + c.files, c.user)), c.id);
    // Checked after every case, so a refusal that partly applied would show up at once.
    EXPECT_EQ(Stored("File", "S-ann").key, "");  // nothing recorded
    EXPECT_EQ(Stored("Dataset", "S-ann").lockedBy, "ann");
  }
  // The first case without its bad row is accepted, recording the uploaded path and releasing the
  // lock.
  auto ok = Post("HalvoFileUpdateAndUnlock", Param("Directory", dir + "\\") + File("S-ann", "ann.prt"));
  EXPECT_STREQ(ok.select_node("//ResultCode").node().text().get(), "Ok");
  EXPECT_EQ(Stored("File", "S-ann").remotePath, dir + "/ann.prt");
  EXPECT_EQ(Stored("Dataset", "S-ann").remotePath, dir + "/ann.prt");
  EXPECT_EQ(Stored("Dataset", "S-ann").lockedBy, "");
}

TEST_F(TransferHandlersTest, ADatasetOnAnotherSiteIsLocatedThereAndRecordedWhenUpToDate) {
  {
    std::lock_guard lock(server_->StoreMutex());
    Object* dataset = server_->GetStore().Find("Dataset", "S-ann", "1");
    // Points the dataset at another site; GetFileLocation is expected to answer with these three
    // fields.
    dataset->attributes = {
        {"FILE.Server", "files.example"}, {"FILE.Port", "8081"}, {"FILE.FullPath", "vault/x/ann.prt"}};
  }
  auto where = Post("GetFileLocation", File("S-ann", ""));
  EXPECT_STREQ(where.select_node("//UvoResult/Server").node().text().get(), "files.example");
  EXPECT_STREQ(where.select_node("//UvoResult/Port").node().text().get(), "8081");
  EXPECT_STREQ(where.select_node("//UvoResult/FullPath").node().text().get(), "vault/x/ann.prt");

  // bob's dataset is refused for ann even with UNLOCK "Yes".
  EXPECT_EQ(Id(Post("SetUpToDateFile", File("S-bob", "bob.prt") + Param("UNLOCK", "Yes"))), "E-TEST-LOCKED");
  auto ok = Post("SetUpToDateFile", File("S-ann", "ann.prt") + Param("UNLOCK", "No"));
  EXPECT_STREQ(ok.select_node("//ResultCode").node().text().get(), "Ok");
  EXPECT_EQ(Stored("File", "S-ann").remotePath, "vault/x/ann.prt");
  EXPECT_EQ(Stored("Dataset", "S-ann").lockedBy, "ann");  // UNLOCK "No"
}

TEST_F(TransferHandlersTest, ATransferFolderServesARegisteredFileByItsName) {
  const std::string dir = Folder();
  Upload(dir + "/ann.prt", "registered bytes");
  // Registers the upload so that other transfer folders can serve it by file name.
  Post("HalvoFileUpdate", Param("Directory", dir) + File("S-ann", "ann.prt"));
  httplib::Client client("127.0.0.1", server_->Port());
  const std::string other = Folder();
  // A different folder and upper-case name still get the registered bytes, so the name match is
  // expected to ignore case.
  auto res = client.Get("/FileTransfer/file_transfer?path=" + other + "/ANN.PRT");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "registered bytes");
  auto none = client.Get("/FileTransfer/file_transfer?path=" + other + "/nobody.prt");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  // A path outside the transfer folders gets 404 even though a vault path exists in the store.
  auto outside = client.Get("/FileTransfer/file_transfer?path=vault/ann.prt");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status, 404);
}

TEST_F(TransferHandlersTest, AnUploadCutMidBodyStoresNothing) {
  // Cuts each upload after 1000 bytes, well short of the 64 KiB body below.
  server_->CutUploadsAfter(1000);
  httplib::Client client("127.0.0.1", server_->Port());
  auto res =
      client.Put("/FileTransfer/file_transfer?path=up/x.bin", std::string(64 * 1024, 'x'), "application/octet-stream");
  // Either the connection fails or the server answers with a non-200 status; both count as a cut
  // upload.
  EXPECT_TRUE(!res || res->status != 200);
  EXPECT_FALSE(std::filesystem::exists(server_->DataDir() / "up" / "x.bin"));
  // nullopt lifts the cut so the same path can then be uploaded whole.
  server_->CutUploadsAfter(std::nullopt);
  Upload("up/x.bin", "whole");
  EXPECT_TRUE(std::filesystem::exists(server_->DataDir() / "up" / "x.bin"));
}

}  // namespace
}  // namespace transfer_handlers_test
}  // namespace pdmserver
