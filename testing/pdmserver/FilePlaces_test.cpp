// Which bytes a dataset revision answers over HTTP through a whole journey: registered, uploaded,
// checked in, checked out and registered again with or without a complete transfer, on this
// server and on a site of another server.
#include "testing/pdmserver/FilePlaces.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "testing/pdmserver/PdmServer.h"

namespace pdmserver {
namespace {
namespace file_places_test {

std::string Attr(const std::string& id, const std::string& value) {
  return "<ATTR id=\"" + id + "\" value=\"" + value + "\"/>";
}

std::unique_ptr<PdmServer> StatefulServer() {
  Options options;
  options.mode = Mode::Stateful;
  auto server = std::make_unique<PdmServer>(options);
  server->Start();
  return server;
}

class FilePlacesTest : public ::testing::Test {
 protected:
  struct Registered {
    std::string dataset, doc, fullPath;
  };

  pugi::xml_document Post(const std::string& method) {
    httplib::Client client("127.0.0.1", server_->Port());
    auto reply = client.Post("/VIXServer/vix", "<Request><Session><User>ann</User></Session>" + method + "</Request>",
                             "text/xml");
    pugi::xml_document document;
    EXPECT_TRUE(reply);
    if (reply) document.load_string(reply->body.c_str());
    return document;
  }
  static std::string Text(const pugi::xml_document& d, const char* path) {
    return d.select_node(path).node().text().as_string();
  }
  static std::string At(const pugi::xml_document& d, const char* path) {
    return d.select_node(path).attribute().value();
  }
  static void ExpectOk(const pugi::xml_document& d) {
    EXPECT_EQ(Text(d, "//ResultCode"), "Ok") << At(d, "//Message/@Desc");
  }

  // Registers the file "part.prt" ("Create": a new document; "Update": the dataset revision given).
  Registered Register(const std::string& action, const std::string& dataset = {}, const std::string& revision = {},
                      const std::string& doc = {}, const std::string& docRevision = {}) {
    auto reply = Post(
        "<Method><Name>RegisterHalvo</Name><WX_FILE><DATASET id=\"FILE\"><ATTRS>" + Attr("FILE.FILE_ID", dataset) +
        Attr("FILE.FILE_NAME", "part.prt") + Attr("FILE.VERSION", revision) + "</ATTRS><PARAMS>" +
        Attr("_ACTION", action) + "</PARAMS></DATASET><DOC id=\"DOC\"><ATTRS>" + Attr("DOC.DOC_KEY", doc) +
        Attr("DOC.REVISION", docRevision) + "</ATTRS><PARAMS>" + Attr("_ACTION", action) +
        "</PARAMS></DOC></WX_FILE></Method>");
    ExpectOk(reply);
    return {Text(reply, "//FILE/DATASET/DSET_KEY"), Text(reply, "//FILE/DOC/DOC_KEY"), At(reply, "//FILE/@FullPath")};
  }
  static std::string FileRow(const std::string& dataset, const std::string& revision) {
    return "<IN_OBJECT id=\"FILE\"><ATTRS>" + Attr("FILE.FILE_ID", dataset) + Attr("FILE.VERSION", revision) +
           Attr("FILE.FILE_NAME", "part.prt") + "</ATTRS></IN_OBJECT>";
  }
  // The session road's transfer: a folder, the upload into it, the file update.
  bool Transfer(const std::string& dataset, const std::string& revision, const std::string& bytes) {
    auto folder = Post("<Method><Name>CreateDirectory</Name></Method>");
    const std::string dir = Text(folder, "//Directory");
    if (!Put(*server_, dir + "/part.prt", bytes)) return false;
    auto update = Post("<Method><Name>HalvoFileUpdate</Name><PARAMS><PARAMS id=\"Directory\" value=\"" + dir +
                       "\"/></PARAMS>" + FileRow(dataset, revision) + "</Method>");
    ExpectOk(update);
    return true;
  }
  void CheckIn(const std::string& doc, const std::string& revision) {
    ExpectOk(Post("<Method><Name>HalvoCheckIn</Name><IN_OBJECT id=\"DOC\"><ATTRS>" + Attr("DOC.DOC_KEY", doc) +
                  Attr("DOC.REVISION", revision) +
                  "</ATTRS></IN_OBJECT><PARAMS><PARAM id=\"UnlockFiles\" value=\"True\"/></PARAMS></Method>"));
  }
  void CheckOut(const std::string& doc, const std::string& revision) {
    ExpectOk(Post("<Method><Name>HalvoCheckOut</Name><IN_OBJECT id=\"DOC\"><ATTRS>" + Attr("DOC.DOC_KEY", doc) +
                  Attr("DOC.REVISION", revision) +
                  "</ATTRS></IN_OBJECT><PARAMS><PARAM id=\"LOCK\" value=\"True\"/><PARAM id=\"MAJOR\" "
                  "value=\"True\"/></PARAMS></Method>"));
  }
  // Server, port and path of GetFileLocation.
  struct Place {
    std::string server;
    int port = 0;
    std::string path;
  };
  Place Location(const std::string& dataset, const std::string& revision) {
    auto reply = Post("<Method><Name>GetFileLocation</Name>" + FileRow(dataset, revision) + "</Method>");
    ExpectOk(reply);
    return {Text(reply, "//UvoResult/Server"), std::atoi(Text(reply, "//UvoResult/Port").c_str()),
            Text(reply, "//UvoResult/FullPath")};
  }

  static bool Put(PdmServer& at, const std::string& path, const std::string& bytes) {
    httplib::Client client("127.0.0.1", at.Port());
    auto res = client.Put("/FileTransfer/file_transfer?path=" + path, bytes, "application/octet-stream");
    return res && res->status == 200;
  }
  // The status and body of a download from the server and port.
  static std::pair<int, std::string> Get(int port, const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/FileTransfer/file_transfer?path=" + path);
    if (!res) return {0, {}};
    return {res->status, res->body};
  }
  // The bytes an open of the dataset revision answers (downloaded from the site its FILE names).
  std::pair<int, std::string> Opened(const std::string& dataset, const std::string& revision) {
    auto reply = Post("<Method><Name>FILE_Open</Name><Object Type=\"FILE\" Key=\"" + dataset + "\" Revision=\"" +
                      revision + "\"/><ForEdit>True</ForEdit></Method>");
    ExpectOk(reply);
    EXPECT_EQ(At(reply, "//FILE/@VERSION"), revision);
    return Get(std::atoi(At(reply, "//FILE/@Port").c_str()), At(reply, "//FILE/@FullPath"));
  }
  // A document released with the bytes "released" on this server: its dataset, revision 1.
  Registered Released() {
    Registered r = Register("Create");
    EXPECT_TRUE(Transfer(r.dataset, "1", "released"));
    CheckIn(r.doc, "A");
    return r;
  }

  std::unique_ptr<PdmServer> server_ = StatefulServer();
};

TEST_F(FilePlacesTest, ACheckedOutRevisionAnswersTheBytesItCameFromUntilNewOnesAreComplete) {
  Registered r = Released();
  CheckOut(r.doc, "A");
  // Registered again without a transfer: the place answered is the new revision's own.
  Registered again = Register("Update", r.dataset, "2", r.doc, "B");
  EXPECT_EQ(again.fullPath, "vault/" + r.dataset + "/2/part.prt");
  EXPECT_EQ(Opened(r.dataset, "2"), std::make_pair(200, std::string("released")));
  // A check-in cut mid-upload registers nothing.
  server_->CutUploadsAfter(3);
  EXPECT_FALSE(Transfer(r.dataset, "2", "changed bytes"));
  server_->CutUploadsAfter(std::nullopt);
  EXPECT_EQ(Opened(r.dataset, "2"), std::make_pair(200, std::string("released")));
  // A complete transfer makes the new bytes the new revision's, and only its.
  EXPECT_TRUE(Transfer(r.dataset, "2", "changed"));
  EXPECT_EQ(Opened(r.dataset, "2"), std::make_pair(200, std::string("changed")));
  EXPECT_EQ(Opened(r.dataset, "1"), std::make_pair(200, std::string("released")));
}

TEST_F(FilePlacesTest, TheLocationOfARevisionServesItsDownloadAndItsUploadLeavesOtherRevisionsAlone) {
  Registered r = Released();
  CheckOut(r.doc, "A");
  Place released = Location(r.dataset, "1"), next = Location(r.dataset, "2");
  EXPECT_EQ(next.port, server_->Port());
  EXPECT_EQ(next.path, "vault/" + r.dataset + "/2/part.prt");
  EXPECT_NE(released.path, next.path);
  EXPECT_EQ(Get(next.port, next.path), std::make_pair(200, std::string("released")));
  ASSERT_TRUE(Put(*server_, next.path, "uploaded"));
  ExpectOk(Post("<Method><Name>SetUpToDateFile</Name>" + FileRow(r.dataset, "2") +
                "<PARAMS><PARAMS id=\"UNLOCK\" value=\"No\"/></PARAMS></Method>"));
  EXPECT_EQ(Opened(r.dataset, "2"), std::make_pair(200, std::string("uploaded")));
  EXPECT_EQ(Opened(r.dataset, "1"), std::make_pair(200, std::string("released")));
  EXPECT_EQ(Get(released.port, released.path), std::make_pair(200, std::string("released")));
}

TEST_F(FilePlacesTest, ARevisionThatNeverHadBytesIsListedAndItsDownloadSaysSo) {
  Registered r = Register("Create");
  auto [status, text] = Opened(r.dataset, "1");
  EXPECT_EQ(status, 404);
  EXPECT_NE(text.find(r.dataset), std::string::npos) << text;
  EXPECT_NE(text.find("part.prt"), std::string::npos) << text;
  EXPECT_NE(text.find("revision '1'"), std::string::npos) << text;
  EXPECT_NE(text.find("no file yet"), std::string::npos) << text;
  EXPECT_EQ(Get(server_->Port(), Location(r.dataset, "1").path).first, 404);
}

// The open's own folder says the same of a file it listed without bytes, whichever separator the
// path is written with; once the bytes are there, a new open's folder holds them.
TEST_F(FilePlacesTest, AnOpensFolderSaysAFileItListedHasNoFileYet) {
  Registered r = Register("Create");
  Registered other = Register("Create");  // another dataset of the same name, with bytes
  ASSERT_TRUE(Transfer(other.dataset, "1", "other's"));
  auto open = [&] {
    auto reply = Post("<Method><Name>FILE_Open</Name><Object Type=\"FILE\" Key=\"" + r.dataset +
                      "\" Revision=\"1\"/><ForEdit>True</ForEdit></Method>");
    ExpectOk(reply);
    return Text(reply, "//Directory");
  };
  const std::string folder = open();
  ASSERT_EQ(folder.rfind("open/", 0), 0u) << folder;
  const std::string expected = "Dataset 'part.prt' (" + r.dataset + ") revision '1' has no file yet";
  for (const std::string& path : {folder + "/part.prt", folder + "\\part.prt", folder + "/PART.PRT"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Get(server_->Port(), path), std::make_pair(404, expected));
  }
  ASSERT_TRUE(Transfer(r.dataset, "1", "uploaded"));
  EXPECT_EQ(Get(server_->Port(), open() + "/part.prt"), std::make_pair(200, std::string("uploaded")));
  EXPECT_EQ(Get(server_->Port(), folder + "/part.prt").first, 404) << "an earlier open's folder serves no bytes";
}

// The files lie on a site of another server: the session's server answers where they are.
class FilePlacesOnASiteTest : public FilePlacesTest {
 protected:
  FilePlacesOnASiteTest() {
    std::lock_guard lock(server_->StoreMutex());
    server_->GetStore().SetFileSite(Store::Site{site_->Host(), site_->Port()});
  }
  // Released with the bytes "released" uploaded to the site.
  Registered ReleasedOnSite() {
    Registered r = Register("Create");
    Place place = Location(r.dataset, "1");
    EXPECT_EQ(place.port, site_->Port());
    EXPECT_EQ(place.path, r.fullPath);
    EXPECT_TRUE(Put(*site_, place.path, "released"));
    ExpectOk(Post("<Method><Name>SetUpToDateFile</Name>" + FileRow(r.dataset, "1") +
                  "<PARAMS><PARAMS id=\"UNLOCK\" value=\"Yes\"/></PARAMS></Method>"));
    CheckIn(r.doc, "A");
    return r;
  }
  std::unique_ptr<PdmServer> site_ = StatefulServer();
};

TEST_F(FilePlacesOnASiteTest, ACheckedOutRevisionHasAPlaceOfItsOwnThereHoldingTheBytesItCameFrom) {
  Registered r = ReleasedOnSite();
  CheckOut(r.doc, "A");
  Registered again = Register("Update", r.dataset, "2", r.doc, "B");
  EXPECT_EQ(again.fullPath, "vault/" + r.dataset + "/2/part.prt");
  EXPECT_EQ(Opened(r.dataset, "2"), std::make_pair(200, std::string("released")));
  // An upload cut on its way changes nothing.
  site_->CutUploadsAfter(3);
  EXPECT_FALSE(Put(*site_, again.fullPath, "changed bytes"));
  site_->CutUploadsAfter(std::nullopt);
  EXPECT_EQ(Opened(r.dataset, "2"), std::make_pair(200, std::string("released")));
  // The upload to the new revision's location leaves the released revision's bytes as they were.
  Place next = Location(r.dataset, "2");
  EXPECT_EQ(next.port, site_->Port());
  EXPECT_EQ(next.path, again.fullPath);
  EXPECT_EQ(Get(next.port, next.path), std::make_pair(200, std::string("released")));
  ASSERT_TRUE(Put(*site_, next.path, "changed"));
  ExpectOk(Post("<Method><Name>SetUpToDateFile</Name>" + FileRow(r.dataset, "2") +
                "<PARAMS><PARAMS id=\"UNLOCK\" value=\"Yes\"/></PARAMS></Method>"));
  EXPECT_EQ(Opened(r.dataset, "2"), std::make_pair(200, std::string("changed")));
  EXPECT_EQ(Opened(r.dataset, "1"), std::make_pair(200, std::string("released")));
  Place released = Location(r.dataset, "1");
  EXPECT_EQ(Get(released.port, released.path), std::make_pair(200, std::string("released")));
}

// The check-out copies the old revision's bytes on the site for the new one. A site that does not
// answer, or refuses the copy, fails the check-out with a text naming it, and the store stays as it
// was; a site without bytes of the old revision gives the new one none either.
TEST_F(FilePlacesOnASiteTest, ACheckOutTheSiteCannotCopyForFailsNamingTheSiteAndChangesNothing) {
  const std::string siteName = "127.0.0.1:" + std::to_string(site_->Port());
  struct Case {
    const char* what;
    std::function<void()> before, after;
  } cases[] = {
      {"the site does not answer", [&] { site_->DelayFileTransfers(60000); }, [&] { site_->DelayFileTransfers(0); }},
      {"the site cuts the upload", [&] { site_->CutUploadsAfter(0); }, [&] { site_->CutUploadsAfter(std::nullopt); }},
      {"the site is down", [&] { site_->Stop(); }, [] {}},  // last: the site stays down
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Registered r = ReleasedOnSite();
    c.before();
    auto reply = Post("<Method><Name>HalvoCheckOut</Name><IN_OBJECT id=\"DOC\"><ATTRS>" + Attr("DOC.DOC_KEY", r.doc) +
                      Attr("DOC.REVISION", "A") +
                      "</ATTRS></IN_OBJECT><PARAMS><PARAM id=\"LOCK\" value=\"True\"/><PARAM id=\"MAJOR\" "
                      "value=\"True\"/></PARAMS></Method>");
    c.after();
    EXPECT_EQ(Text(reply, "//ResultCode"), "Failed");
    EXPECT_EQ(At(reply, "//Message/@ID"), "E-TEST-SITE");
    EXPECT_NE(At(reply, "//Message/@Desc").find(siteName), std::string::npos) << At(reply, "//Message/@Desc");
    std::lock_guard lock(server_->StoreMutex());
    Store& store = server_->GetStore();
    EXPECT_EQ(store.Find("Document", r.doc, "A")->status, "RELEASED");
    EXPECT_EQ(store.FindAll("Document", r.doc).size(), 1u);
    EXPECT_EQ(store.FindAll("Dataset", r.dataset).size(), 1u);
  }
}

TEST_F(FilePlacesOnASiteTest, ARevisionWithoutBytesOnTheSiteIsCheckedOutWithoutBytes) {
  Registered r = Register("Create");
  CheckIn(r.doc, "A");
  CheckOut(r.doc, "A");
  auto [status, text] = Opened(r.dataset, "2");
  EXPECT_EQ(status, 404) << text;
  std::lock_guard lock(server_->StoreMutex());
  EXPECT_EQ(server_->GetStore().Find("Document", r.doc, "B")->status, "UNDEFINED");
}

}  // namespace file_places_test
}  // namespace
}  // namespace pdmserver
