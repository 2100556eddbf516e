// The test server's revisions and the answers of its check-out requests over HTTP: new revisions
// in order, the rights a FILE element carries for the requesting user, and a refused request that
// changes nothing.
#include "testing/pdmserver/CheckOutHandlers.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace pdmserver {
namespace {
namespace check_out_handlers_test {

using header_handlers::NextRevision;
using header_handlers::RevisionLess;

// Each case checks NextRevision and then that RevisionLess puts the result strictly after its
// source, in both directions. A minor step adds or bumps a numeric suffix, and "A.9" to "A.10"
// shows the suffix counts as a number. A major step drops the suffix and carries letters: "Z"
// gives "AA", "AZ" gives "BA", and an empty revision gives "A".
TEST(TestServerRevisions, NextRevisionsAndTheirOrder) {
  struct Case {
    const char* from;
    bool major;
    const char* next;
  } cases[] = {{"A", false, "A.1"}, {"A.1", false, "A.2"}, {"A.9", false, "A.10"}, {"A", true, "B"},
               {"A.3", true, "B"},  {"Z", true, "AA"},     {"AZ", true, "BA"},    {"", true, "A"}};
  for (const Case& c : cases) {
    EXPECT_EQ(NextRevision(c.from, c.major), c.next) << c.from;
    EXPECT_TRUE(RevisionLess(c.from, c.next)) << c.from << " < " << c.next;
    EXPECT_FALSE(RevisionLess(c.next, c.from)) << c.next << " < " << c.from;
  }
  // A plain text comparison would put "10" before "9"; whole digit runs must compare by value.
  EXPECT_TRUE(RevisionLess("9", "10")) << "dataset revisions order as numbers";
}

// Each test gets its own stateful server on its own port. The server is seeded with two RELEASED
// documents at revision A, and each has a dataset revision "1" that names it through its doc and
// docRevision attributes.
class CheckOutHandlersTest : public ::testing::Test {
 protected:
  CheckOutHandlersTest() {
    Options options;
    options.mode = Mode::Stateful;
    server_ = std::make_unique<PdmServer>(options);
    server_->Start();
    // Start has run, so the request threads share the store; seeding is done under the store
    // mutex. The lock ends with the constructor, before any test posts.
    std::lock_guard lock(server_->StoreMutex());
    Store& store = server_->GetStore();
    for (const char* doc : {"D-1", "D-2"}) {
      store.Put({"Document", doc, "A", std::string(doc) + ".prt", "RELEASED", "", "", "", {}});
      store.Put({"Dataset", std::string("S-") + doc, "1", std::string(doc) + ".prt", "", "", "", "",
                 {{"doc", doc}, {"docRevision", "A"}}});
    }
    // Only D-2 denies ann. The selective check-out at the end depends on this: its request naming
    // D-2 must be refused.
    store.Find("Document", "D-2", "A")->attributes["deniedUsers"] = "ann";
  }
  // Wraps the method in a Request whose Session names the user, and parses the reply. With no
  // reply, the failure is recorded and an empty document is returned, so later lookups give ""
  // instead of crashing.
  pugi::xml_document Post(const std::string& user, const std::string& method) {
    httplib::Client client("127.0.0.1", server_->Port());
    auto reply = client.Post("/VIXServer/vix", "<Request><Session><User>" + user + "</User></Session>" + method + "</Request>",
                             "text/xml");
    pugi::xml_document document;
    EXPECT_TRUE(reply);
    if (reply) document.load_string(reply->body.c_str());
    return document;
  }
  // The path must end in an attribute step. When nothing matches, pugixml gives an empty attribute
  // whose value is "", so a missing attribute compares equal to "".
  static std::string At(const pugi::xml_document& d, const char* path) {
    return d.select_node(path).attribute().value();
  }
  std::unique_ptr<PdmServer> server_;
};

TEST_F(CheckOutHandlersTest, AFilesRightsFollowItsOwnerAndTheUser) {
  // The name is asked in upper case while the stored dataset name is "D-1.prt", so the header
  // lookup must ignore case.
  const std::string sync = "<Method><Name>SyncCadHeader</Name><FileName>D-1.PRT</FileName></Method>";
  EXPECT_EQ(At(Post("ann", sync), "//FILE/@AllowDocDatasetEdit"), "false") << "released";
  // A minor, locking check-out. By NextRevision it gives document revision A.1, with a new dataset
  // revision that ann holds.
  Post("ann",
       "<Method><Name>HalvoCheckOut</Name><IN_OBJECT id=\"DOC\"><ATTRS><ATTR id=\"DOC.DOC_KEY\" value=\"D-1\"/>"
       "<ATTR id=\"DOC.REVISION\" value=\"A\"/></ATTRS></IN_OBJECT><PARAMS><PARAM id=\"LOCK\" value=\"True\"/>"
       "<PARAM id=\"MAJOR\" value=\"False\"/></PARAMS></Method>");
  // Both answers now hold one FILE per document revision, so each assertion below picks the FILE
  // by DOC/@REVISION.
  pugi::xml_document ann = Post("ann", sync), bob = Post("bob", sync);
  // The old revision, under change, tells of the newer one: the owner may edit it, another may not.
  EXPECT_EQ(At(ann, "//FILE[DOC/@REVISION='A']/@LatestUndefinedExist"), "true");
  EXPECT_EQ(At(ann, "//FILE[DOC/@REVISION='A']/@LatestUndefinedEditable"), "true");
  EXPECT_EQ(At(bob, "//FILE[DOC/@REVISION='A']/@LatestUndefinedEditable"), "false");
  // The new revision is editable only for the user holding its dataset.
  EXPECT_EQ(At(ann, "//FILE[DOC/@REVISION='A.1']/@AllowDocDatasetEdit"), "true");
  EXPECT_EQ(At(bob, "//FILE[DOC/@REVISION='A.1']/@AllowDocDatasetEdit"), "false");
  EXPECT_EQ(At(ann, "//FILE[DOC/@REVISION='A.1']/DATASET/@LOCKED_BY"), "ann");
}

// A document field stored under both names, or under a name XML cannot carry, still gives a
// well-formed FILE element: each field once.
TEST_F(CheckOutHandlersTest, ADocumentFieldIsSentOnceAndOnlyUnderAnXmlName) {
  {
    std::lock_guard lock(server_->StoreMutex());
    auto& attributes = server_->GetStore().Find("Document", "D-1", "A")->attributes;
    // TITLE is stored under both the prefixed and the bare name; the expectation below shows the
    // bare value wins. SUBJECT is stored only prefixed and must come out bare. The last two names
    // cannot be XML attribute names, because of the space and the empty name, so they must be
    // dropped.
    attributes["DOC.TITLE"] = "registered";
    attributes["TITLE"] = "written back";
    attributes["DOC.SUBJECT"] = "only prefixed";
    attributes["DOC.Custom Title"] = "no name";
    attributes["DOC."] = "empty name";
  }
  httplib::Client client("127.0.0.1", server_->Port());
  auto reply = client.Post("/VIXServer/vix",
                           "<Request><Session><User>ann</User></Session><Method><Name>SyncCadHeader</Name>"
                           "<FileName>D-1.PRT</FileName></Method></Request>",
                           "text/xml");
  ASSERT_TRUE(reply);
  const std::string& body = reply->body;
  std::size_t titles = 0;
  // Counts raw matches in the text instead of parsing, so a duplicated attribute is caught
  // whatever a parser does with it. The leading space keeps longer names ending in TITLE from
  // matching, and searching again from at + 1 counts each match once.
  for (std::size_t at = body.find(" TITLE=\""); at != std::string::npos; at = body.find(" TITLE=\"", at + 1)) ++titles;
  EXPECT_EQ(titles, 1u) << body;
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(body.c_str())) << body;
  EXPECT_EQ(At(document, "//FILE/DOC/@TITLE"), "written back");
  EXPECT_EQ(At(document, "//FILE/DOC/@SUBJECT"), "only prefixed");
  // Searching the raw text shows the dropped values appear under no name at all.
  EXPECT_EQ(body.find("no name"), std::string::npos) << body;
  EXPECT_EQ(body.find("empty name"), std::string::npos) << body;
}

// A check-in of a document revision releases the structure below it that the user holds and that
// the check-in completes: the newest revisions of the datasets its datasets reach through structure
// links, each once, that the user's last registration created or updated.
TEST_F(CheckOutHandlersTest, ACheckInReleasesTheStructureBelowTheRootThatTheUserHolds) {
  {
    std::lock_guard lock(server_->StoreMutex());
    Store& store = server_->GetStore();
    // name, document status, owner of its dataset
    const struct {
      const char* key;
      const char* status;
      const char* owner;
    } docs[] = {{"R", "UNDEFINED", "ann"},  {"C", "UNDEFINED", "ann"},   {"G", "UNDEFINED", "ann"},
                {"B", "UNDEFINED", "bob"},  {"L", "RELEASED", "ann"},    {"X", "UNDEFINED", "ann"},
                {"N", "UNDEFINED", "ann"},  {"U", "UNDEFINED", "ann"}};
    for (const auto& d : docs) {
      store.Put({"Document", d.key, "B", "", d.status, "", "", "", {}});
      store.Put({"Document", d.key, "A", "", "UNDER_CHANGE", "", "", "", {}});
      store.Put({"Dataset", std::string("S-") + d.key, "2", std::string(d.key) + ".prt", "", d.owner, d.owner, "",
                 {{"doc", d.key}, {"docRevision", "B"}}});
      store.Put({"Item", std::string("I-") + d.key, "B", "", "UNDEFINED", "", "", "",
                 {{"doc", d.key}, {"docRevision", "B"}}});
    }
    // The root's file in neutral format, held by the user.
    store.Put({"Dataset", "S-R-pdf", "1", "R.pdf", "", "ann", "ann", "",
               {{"doc", "R"}, {"docRevision", "B"}, {"neutral", "true"}}});
    // An older revision of the child's dataset, named by nothing newer.
    store.Put({"Dataset", "S-C", "1", "C.prt", "", "ann", "ann", "", {{"doc", "C"}, {"docRevision", "A"}}});
    // Links run between dataset keys, with empty revisions and no attributes.
    auto link = [&](const char* type, const std::string& from, const std::string& to) {
      store.AddLink({type, from, "", to, "", {}});
    };
    link("DOC_TREE", "S-R", "S-C");
    link("LOGICAL_LINK", "S-C", "S-G");
    link("DOC_TREE", "S-G", "S-R");  // a cycle
    link("DOC_TREE", "S-C", "S-G");  // reached twice
    link("DOC_TREE", "S-R", "S-B");
    link("DOC_TREE", "S-R", "S-L");
    // X is reached from the root only through these three link types, and it stays held below, so
    // none of them carries the release.
    link("ITEM_TREE", "S-R", "S-X");
    link("PART_LIST", "S-R", "S-X");
    link("DOC_ITEM", "S-R", "S-X");
    link("NEUTRAL_LINK", "S-N", "S-R");  // towards the root, not below it
    link("DOC_TREE", "S-C", "S-U");      // held, but not registered: its edits are still to come
    // Records what ann's last registration created or updated, as pairs of dataset key and
    // revision. S-U and S-C revision "1" are left out.
    header_handlers::KeepLastRegistration(store, "ann",
                                          {{"S-R", "2"}, {"S-C", "2"}, {"S-G", "2"}, {"S-B", "2"}, {"S-L", "2"},
                                           {"S-X", "2"}, {"S-N", "2"}, {"S-R-pdf", "1"}});
  }
  // UnlockFiles True asks the check-in to release what it completes, not just the root.
  pugi::xml_document reply =
      Post("ann",
           "<Method><Name>HalvoCheckIn</Name><IN_OBJECT id=\"DOC\"><ATTRS><ATTR id=\"DOC.DOC_KEY\" value=\"R\"/>"
           "<ATTR id=\"DOC.REVISION\" value=\"B\"/></ATTRS></IN_OBJECT><PARAMS><PARAM id=\"UnlockFiles\" "
           "value=\"True\"/></PARAMS></Method>");
  EXPECT_EQ(std::string(reply.select_node("//ResultCode").node().text().get()), "Ok");
  std::lock_guard lock(server_->StoreMutex());
  Store& store = server_->GetStore();
  // key, status of revision B afterwards, status of revision A afterwards, holder of dataset
  // revision "2" ("" once released).
  const struct {
    const char* key;
    const char* status;
    const char* was;
    const char* owner;
  } expected[] = {{"R", "RELEASED", "SUPERSEDED", ""},      {"C", "RELEASED", "SUPERSEDED", ""},
                  {"G", "RELEASED", "SUPERSEDED", ""},      {"B", "UNDEFINED", "UNDER_CHANGE", "bob"},
                  {"L", "RELEASED", "UNDER_CHANGE", "ann"}, {"X", "UNDEFINED", "UNDER_CHANGE", "ann"},
                  {"N", "UNDEFINED", "UNDER_CHANGE", "ann"}, {"U", "UNDEFINED", "UNDER_CHANGE", "ann"}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.key);
    EXPECT_EQ(store.Find("Document", e.key, "B")->status, e.status);
    EXPECT_EQ(store.Find("Document", e.key, "A")->status, e.was);
    EXPECT_EQ(store.Find("Dataset", std::string("S-") + e.key, "2")->lockedBy, e.owner);
    // An item becomes RELEASED only with a document this check-in released. L was RELEASED already
    // but lies outside the released structure, so its item stays UNDEFINED.
    EXPECT_EQ(store.Find("Item", std::string("I-") + e.key, "B")->status,
              std::string(e.status) == "RELEASED" && std::string(e.key) != "L" ? "RELEASED" : "UNDEFINED");
  }
  // S-R-pdf is reached by no link, yet it is released: the root's own datasets that the
  // registration touched count as well.
  EXPECT_EQ(store.Find("Dataset", "S-R-pdf", "1")->lockedBy, "") << "the root's file in neutral format";
  EXPECT_EQ(store.Find("Dataset", "S-C", "1")->lockedBy, "ann") << "not the newest revision";
  // Exactly one vault history record for C at B, though C is reached again through the cycle back
  // to the root.
  EXPECT_EQ(store.FindAll("DOC_VAULT_HISTORY", "C@B").size(), 1u);
}

// A document under a business process is denied for editing exactly when its EO_ID is answered:
// the one stored with it, or a process not completed that it is attached to.
TEST_F(CheckOutHandlersTest, ADocumentUnderABusinessProcessAnswersItsProcessAndIsNotEditable) {
  // what: the trace label; storedEo: the DOC.EO_ID stored on the document; eo and editable: the
  // EO_ID and AllowDocDatasetEdit both answers must carry.
  struct Case {
    const char* what;
    const char* storedEo;
    const char* processStatus;  // "" for none attached
    const char* datasetRight;   // "" for none carried
    const char* eo;
    const char* editable;
  } cases[] = {
      {"under no process", "", "", "", "", "true"},
      {"attached to a process in progress", "", "IN PROGRESS", "", "EO-1", "false"},
      {"attached to a process not launched", "", "UNDEFINED", "", "EO-1", "false"},
      {"attached to a completed process", "", "COMPLETED", "", "", "true"},
      {"its EO_ID stored", "EO-9", "", "", "EO-9", "false"},
      {"a right carried by the dataset", "", "IN PROGRESS", "true", "EO-1", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(server_->StoreMutex());
      Store& store = server_->GetStore();
      store.Put({"Document", "D-E", "A", "e.prt", "UNDEFINED", "", "", "", {}});
      // `*c.storedEo` is false for "", so an empty column leaves the attribute unset.
      if (*c.storedEo) store.Find("Document", "D-E", "A")->attributes["DOC.EO_ID"] = c.storedEo;
      store.Put({"Dataset", "S-E", "1", "e.prt", "", "ann", "ann", "", {{"doc", "D-E"}, {"docRevision", "A"}}});
      // In the last case the dataset carries an edit right of "true", yet the answer must be
      // "false": the process decides over the carried right.
      if (*c.datasetRight) store.Find("Dataset", "S-E", "1")->attributes["FILE.AllowDocDatasetEdit"] = c.datasetRight;
      // D-E and EO-1 are reused across cases, so the previous case's attachment and process are
      // removed first. Otherwise a case expecting no process would still find EO-1.
      store.RemoveLinksTo("D-E", [](const Link&) { return true; });
      store.Remove("EO", "EO-1", "");
      if (*c.processStatus) {
        store.Put({"EO", "EO-1", "", "EO-1", c.processStatus, "", "", "", {}});
        store.AddLink({"EO_ATTACHED", "EO-1", "", "D-E", "A", {{"type", "Document"}}});
      }
    }
    // Both the header sync and an open for edit are asked, and they must give the same right and
    // EO_ID.
    pugi::xml_document sync = Post("ann", "<Method><Name>SyncCadHeader</Name><FileName>e.prt</FileName></Method>");
    EXPECT_EQ(At(sync, "//FILE/@AllowDocDatasetEdit"), c.editable);
    EXPECT_EQ(At(sync, "//FILE/DOC/@EO_ID"), c.eo);
    pugi::xml_document open =
        Post("ann", "<Method><Name>FILE_Open</Name><Object Type=\"FILE\" Key=\"S-E\" Revision=\"1\"/>"
                    "<ForEdit>True</ForEdit></Method>");
    EXPECT_EQ(At(open, "//FILE/@AllowDocDatasetEdit"), c.editable);
    EXPECT_EQ(At(open, "//FILE/DOC/@EO_ID"), c.eo);
  }
}

// The open answer of a checked-out revision lists the items the check-out linked to it, as the
// header requests do.
TEST_F(CheckOutHandlersTest, TheOpenOfACheckedOutRevisionListsItsItems) {
  {
    std::lock_guard lock(server_->StoreMutex());
    // The item names D-1 at A only through its doc and docRevision attributes; no link is made
    // here.
    server_->GetStore().Put({"Item", "I-1", "A", "bracket", "RELEASED", "", "", "", {{"doc", "D-1"}, {"docRevision", "A"}}});
  }
  Post("ann",
       "<Method><Name>HalvoCheckOut</Name><IN_OBJECT id=\"DOC\"><ATTRS><ATTR id=\"DOC.DOC_KEY\" value=\"D-1\"/>"
       "<ATTR id=\"DOC.REVISION\" value=\"A\"/></ATTRS></IN_OBJECT><PARAMS><PARAM id=\"LOCK\" value=\"True\"/>"
       "<PARAM id=\"MAJOR\" value=\"False\"/></PARAMS></Method>");
  // Revision "1" is the released dataset and "2" the one the check-out created. Both must list
  // I-1, the second through what the check-out linked.
  for (const char* revision : {"1", "2"}) {
    SCOPED_TRACE(revision);
    pugi::xml_document open = Post("ann", std::string("<Method><Name>FILE_Open</Name><Object Type=\"FILE\" "
                                                      "Key=\"S-D-1\" Revision=\"") +
                                              revision + "\"/><ForEdit>True</ForEdit></Method>");
    EXPECT_EQ(At(open, "//FILE/DOC/@REVISION"), revision == std::string("1") ? "A" : "A.1");
    EXPECT_EQ(At(open, "//FILE/ITEM/@ITEM_KEY"), "I-1");
    EXPECT_EQ(At(open, "//FILE/ITEM/@ITEM_NAME"), "bracket");
    // Exactly one ITEM, so the item is not listed both through its attributes and through a
    // check-out link.
    EXPECT_EQ(open.select_nodes("//FILE/ITEM").size(), 1u);
  }
}

// D-1 alone could be checked out by ann, but D-2 denies her. The whole request must fail without
// doing the part for D-1.
TEST_F(CheckOutHandlersTest, ARefusedSelectiveCheckOutChangesNothing) {
  pugi::xml_document reply = Post(
      "ann",
      "<Method><Name>SelectiveCheckOut</Name><Records><Record KEY=\"D-1\" REVISION=\"A\" OBJECT_TYPE=\"Document\"/>"
      "<Record KEY=\"D-2\" REVISION=\"A\" OBJECT_TYPE=\"Document\"/></Records><PARAMS><PARAM id=\"LOCK\" "
      "value=\"True\"/><PARAM id=\"MAJOR\" value=\"TRUE\"/></PARAMS></Method>");
  EXPECT_EQ(std::string(reply.select_node("//ResultCode").node().text().get()), "Failed");
  EXPECT_EQ(At(reply, "//Message/@ID"), "E-TEST-NO_PERMISSION");
  std::lock_guard lock(server_->StoreMutex());
  // One document revision of D-1 and an unchanged status show the first record's check-out left no
  // trace.
  EXPECT_EQ(server_->GetStore().FindAll("Document", "D-1").size(), 1u);
  EXPECT_EQ(server_->GetStore().Find("Document", "D-1", "A")->status, "RELEASED");
}

}  // namespace
}  // namespace check_out_handlers_test
}  // namespace pdmserver
