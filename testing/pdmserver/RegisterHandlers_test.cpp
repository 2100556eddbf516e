/*
 * Drives the RegisterHalvo method of a stateful PdmServer over HTTP and checks both the XML reply
 * and the server's store. Small string builders compose WX_FILE descriptions out of DATASET, DOC
 * and ITEM objects, and the tests append link elements to them. The fixture wraps each body in a
 * Request from user ann, posts it to the loopback port and parses the answer. Count and the direct
 * store reads take StoreMutex first. Every test starts from a fresh server, and several chain
 * requests, passing keys read from one reply into the next.
 */
#include "testing/pdmserver/RegisterHandlers.h"

#include "testing/pdmserver/HeaderHandlers.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

namespace pdmserver {
namespace {
namespace register_handlers_test {

// Concatenates one self-closing ATTR element per pair, in the order given. Ids and values are
// inserted without escaping, so they must not hold quotes or angle brackets. Example: {{"_ACTION",
// "Create"}} gives <ATTR id="_ACTION" value="Create"/>.
std::string Attrs(std::initializer_list<std::pair<const char*, const char*>> values) {
  std::string out;
  for (const auto& [id, value] : values) out += std::string("<ATTR id=\"") + id + "\" value=\"" + value + "\"/>";
  return out;
}

// Builds an element with the given tag and id attribute, its ATTRS list first and its PARAMS list
// second.
std::string Object(const char* element, const char* id, const std::string& attrs, const std::string& params) {
  return std::string("<") + element + " id=\"" + id + "\"><ATTRS>" + attrs + "</ATTRS><PARAMS>" + params +
         "</PARAMS></" + element + ">";
}

// A WX_FILE of a file with its document and one item, all with the same action.
std::string CreatedFile(const char* name, const char* fileNo) {
  // The empty FILE_ID, DOC_KEY and ITEM_KEY leave the keys to the server. The reply carries
  // _FILE_NO back in its DATASET, and the first test selects a file by it.
  return "<WX_FILE>" +
         Object("DATASET", "FILE", Attrs({{"FILE.FILE_ID", ""}, {"FILE.FILE_NAME", name}, {"FILE.VERSION", ""}}),
                Attrs({{"_ACTION", "Create"}, {"_CLIENT_PATH", "C:/work/"}, {"_FILE_NO", fileNo}})) +
         Object("DOC", "DOC", Attrs({{"DOC.DOC_KEY", ""}, {"DOC.DOC_NAME", name}, {"DOC.REVISION", ""}}),
                Attrs({{"_ACTION", "Create"}})) +
         Object("ITEM", "ITEM", Attrs({{"ITEM.ITEM_KEY", ""}, {"ITEM.ITEM_NAME", name}, {"ITEM.REVISION", ""}}),
                Attrs({{"_ACTION", "Create"}})) +
         "</WX_FILE>";
}

// A WX_FILE of a file registered before (dataset revision 1, document revision A), by its keys.
std::string KnownFile(const char* name, const std::string& dset, const std::string& doc, const char* fileAction,
                      const char* docAction, const char* fileNo = "0") {
  // Sends no ITEM and no _CLIENT_PATH. fileNo defaults to "0", so a request naming two known files
  // passes distinct numbers, as LinksRegisteredAgainAreStoredOnce does with 0 and 1.
  return "<WX_FILE>" +
         Object("DATASET", "FILE",
                Attrs({{"FILE.FILE_ID", dset.c_str()}, {"FILE.FILE_NAME", name}, {"FILE.VERSION", "1"}}),
                Attrs({{"_ACTION", fileAction}, {"_FILE_NO", fileNo}})) +
         Object("DOC", "DOC", Attrs({{"DOC.DOC_KEY", doc.c_str()}, {"DOC.REVISION", "A"}}),
                Attrs({{"_ACTION", docAction}})) +
         "</WX_FILE>";
}

class RegisterHalvoTest : public ::testing::Test {
 protected:
  // Each test gets its own server in Stateful mode, started here, so store counts begin at zero.
  RegisterHalvoTest() {
    Options options;
    options.mode = Mode::Stateful;
    server_ = std::make_unique<PdmServer>(options);
    server_->Start();
  }
  // When the HTTP call fails, the expectation records a failure and an empty document is returned,
  // so every later Text lookup yields an empty string.
  pugi::xml_document Post(const std::string& methodBody) {
    httplib::Client client("127.0.0.1", server_->Port());
    std::string body = "<Request><Session><User>ann</User></Session><Method><Name>RegisterHalvo</Name>" + methodBody +
                       "</Method></Request>";
    auto reply = client.Post("/VIXServer/vix", body, "text/xml");
    pugi::xml_document document;
    EXPECT_TRUE(reply);
    if (reply) document.load_string(reply->body.c_str());
    return document;
  }
  // Returns the text of the first node the XPath selects. A path that matches nothing gives an
  // empty node, whose text reads as an empty string.
  static std::string Text(const pugi::xml_document& document, const char* path) {
    return document.select_node(path).node().text().as_string();
  }
  // Holds StoreMutex so the server's handlers cannot change the store while it is walked. The bool
  // comparison adds 0 or 1 per object.
  size_t Count(const char* type) {
    std::lock_guard lock(server_->StoreMutex());
    size_t n = 0;
    for (const auto* object : server_->GetStore().Objects()) n += object->type == type;
    return n;
  }
  std::unique_ptr<PdmServer> server_;
};

TEST_F(RegisterHalvoTest, CreatesFilesDocumentsItemsAndLinksAndAnswersOneFileEach) {
  auto reply = Post(CreatedFile("ASM.ASM", "0") + CreatedFile("PART.PRT", "1") +
                    "<DOC_TREE file1=\"ASM.ASM\" file2=\"PART.PRT\"/>"
                    "<ITEM_TREE file1=\"ASM.ASM\" file2=\"PART.PRT\" Quantity=\"2.000000\" FindNo=\"0010\" "
                    "ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>");
  // The request holds two new files, a DOC_TREE between their documents and an ITEM_TREE with BOM
  // attributes between their items.
  ASSERT_EQ(Text(reply, "//ResultCode"), "Ok");
  auto files = reply.select_nodes("//MethodResponse/UvoResult/FILE");
  ASSERT_EQ(files.size(), 2u);
  // This line selects the file by its _FILE_NO, while the following lines select by position in
  // the reply.
  EXPECT_EQ(Text(reply, "//UvoResult/FILE/DATASET[_FILE_NO = '0']/DSET_NAME"), "ASM.ASM");
  EXPECT_EQ(Text(reply, "//UvoResult/FILE[2]/DATASET/DSET_NAME"), "PART.PRT");
  // A newly created dataset is answered as locked by the session's user.
  EXPECT_EQ(Text(reply, "//UvoResult/FILE[1]/DATASET/LOCKED_BY"), "ann");
  EXPECT_EQ(Text(reply, "//UvoResult/FILE[1]/DATASET/_ACTION"), "Create");
  EXPECT_EQ(Text(reply, "//UvoResult/FILE[1]/DATASET/_CLIENT_PATH"), "C:/work/");
  EXPECT_EQ(Text(reply, "//UvoResult/FILE[1]/DATASET/REVISION"), "1");
  EXPECT_EQ(Text(reply, "//UvoResult/FILE[1]/DOC/STATUS"), "UNDEFINED");
  EXPECT_EQ(Text(reply, "//UvoResult/FILE[1]/DOC/REVISION"), "A");
  EXPECT_FALSE(Text(reply, "//UvoResult/FILE[1]/DOC/DOC_KEY").empty());
  EXPECT_NE(Text(reply, "//UvoResult/FILE[1]/ITEM/ITEM_KEY"), Text(reply, "//UvoResult/FILE[2]/ITEM/ITEM_KEY"));
  // The reply repeats the request, so the method name can be read from it.
  EXPECT_EQ(Text(reply, "//Request/Method/Name"), "RegisterHalvo");
  std::string dsetKey = Text(reply, "//UvoResult/FILE[1]/DATASET/DSET_KEY");
  EXPECT_EQ(std::string(files[0].node().attribute("FullPath").as_string()), "vault/" + dsetKey + "/1/ASM.ASM");
  EXPECT_EQ(files[0].node().attribute("Port").as_int(), server_->Port());

  // Each WX_FILE adds one dataset, one document and one item.
  EXPECT_EQ(Count("Dataset"), 2u);
  EXPECT_EQ(Count("Document"), 2u);
  EXPECT_EQ(Count("Item"), 2u);
  std::lock_guard lock(server_->StoreMutex());
  // Links() lists links by their number, so the DOC_TREE, added first, comes before the ITEM_TREE,
  // which keeps its Quantity attribute.
  ASSERT_EQ(server_->GetStore().Links().size(), 2u);
  EXPECT_EQ(server_->GetStore().Links()[1].type, "ITEM_TREE");
  EXPECT_EQ(server_->GetStore().Links()[1].attributes.at("Quantity"), "2.000000");
}

TEST_F(RegisterHalvoTest, UpdatesAndOpensExistingObjectsOnly) {
  auto created = Post(CreatedFile("PART.PRT", "0"));
  std::string dset = Text(created, "//DATASET/DSET_KEY");
  std::string doc = Text(created, "//DOC/DOC_KEY");
  // The second request names the keys answered by the first: it updates the dataset and opens the
  // document instead of creating new ones.
  auto update = Post(KnownFile("PART.PRT", dset, doc, "Update", "Open"));
  ASSERT_EQ(Text(update, "//ResultCode"), "Ok");
  EXPECT_EQ(Text(update, "//DATASET/DSET_KEY"), dset);
  EXPECT_EQ(Text(update, "//DOC/DOC_KEY"), doc);
  // The counts stay at one each, which shows that no new object was made.
  EXPECT_EQ(Count("Dataset"), 1u);
  EXPECT_EQ(Count("Document"), 1u);
}

// A registration states a file's links again: they replace the stored ones between the same two
// files (with the attributes given last), and a link the request names twice is stored once.
TEST_F(RegisterHalvoTest, LinksRegisteredAgainAreStoredOnce) {
  const std::string links =
      "<DOC_TREE file1=\"ASM.ASM\" file2=\"PART.PRT\"/>"
      "<ITEM_TREE file1=\"ASM.ASM\" file2=\"PART.PRT\" Quantity=\"2.000000\"/>";
  auto created = Post(CreatedFile("ASM.ASM", "0") + CreatedFile("PART.PRT", "1") + links);
  ASSERT_EQ(Text(created, "//ResultCode"), "Ok");
  // Reads a file's keys from the first reply through a predicate on DSET_NAME, so the order of the
  // FILE elements does not matter.
  auto updated = [&](const char* name, const char* fileNo) {
    const std::string path = std::string("//UvoResult/FILE[DATASET/DSET_NAME = '") + name + "']";
    return KnownFile(name, Text(created, (path + "/DATASET/DSET_KEY").c_str()),
                     Text(created, (path + "/DOC/DOC_KEY").c_str()), "Update", "Open", fileNo);
  };
  // The DOC_TREE appears twice here, and the ITEM_TREE carries a new Quantity.
  auto again = Post(updated("ASM.ASM", "0") + updated("PART.PRT", "1") +
                    "<DOC_TREE file1=\"ASM.ASM\" file2=\"PART.PRT\"/>"
                    "<DOC_TREE file1=\"ASM.ASM\" file2=\"PART.PRT\"/>"
                    "<ITEM_TREE file1=\"ASM.ASM\" file2=\"PART.PRT\" Quantity=\"3.000000\"/>");
  ASSERT_EQ(Text(again, "//ResultCode"), "Ok");
  std::lock_guard lock(server_->StoreMutex());
  const auto& stored = server_->GetStore().Links();
  // Still two links: the repeated DOC_TREE is stored once, and the ITEM_TREE replaces the old one
  // instead of joining it.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].type, "DOC_TREE");
  EXPECT_EQ(stored[1].type, "ITEM_TREE");
  EXPECT_EQ(stored[1].attributes.at("Quantity"), "3.000000");
}

// "Open" leaves the dataset's lock as it is and answers it: whoever holds the file, the session's
// user, nobody or another user.
TEST_F(RegisterHalvoTest, OpenAnswersTheLockTheDatasetHasAndKeepsIt) {
  // The three passes set the lock to the session's user, to nobody (empty) and to another user.
  for (const char* locker : {"ann", "", "bob"}) {
    SCOPED_TRACE(std::string("locked by '") + locker + "'");
    auto created = Post(CreatedFile("PART.PRT", "0"));
    const std::string dset = Text(created, "//DATASET/DSET_KEY"), doc = Text(created, "//DOC/DOC_KEY");
    ASSERT_EQ(Text(created, "//DATASET/LOCKED_BY"), "ann");
    {
      // The lock is changed directly in the store under StoreMutex. Find hands the object out, so
      // the store's lock index catches up with the change at its next settle.
      std::lock_guard lock(server_->StoreMutex());
      pdmserver::Object* dataset = server_->GetStore().Find("Dataset", dset, "1");
      ASSERT_TRUE(dataset);
      dataset->lockedBy = locker;
    }
    auto opened = Post(KnownFile("PART.PRT", dset, doc, "Open", "Open"));
    ASSERT_EQ(Text(opened, "//ResultCode"), "Ok");
    EXPECT_EQ(Text(opened, "//DATASET/_ACTION"), "Open");
    // Open answers the lock exactly as it was set, and the check after it shows the store kept it.
    EXPECT_EQ(Text(opened, "//DATASET/LOCKED_BY"), locker);
    std::lock_guard lock(server_->StoreMutex());
    pdmserver::Object* dataset = server_->GetStore().Find("Dataset", dset, "1");
    ASSERT_TRUE(dataset);
    EXPECT_EQ(dataset->lockedBy, locker);
  }
}

// A file in neutral format, as a picture linked into a document arrives: only its DATASET, with the
// action and the document of the file it was made from, and no dataset key of its own.
std::string NeutralFile(const char* name, const char* action, const std::string& docKey, const std::string& docRev) {
  // _FILE_NO is always "1" here, so the picture stands second after a file built with "0".
  return "<WX_FILE>" +
         Object("DATASET", "FILE", Attrs({{"FILE.FILE_ID", ""}, {"FILE.FILE_NAME", name}, {"FILE.VERSION", ""}}),
                Attrs({{"_ACTION", action},
                       {"_CLIENT_PATH", "C:/work/"},
                       {"_DOC_KEY", docKey.c_str()},
                       {"_DOC_REVISION", docRev.c_str()},
                       {"_FILE_NO", "1"}})) +
         "</WX_FILE>";
}

TEST_F(RegisterHalvoTest, AFileInNeutralFormatWithoutKeyIsTheDatasetOfItsNameUnderItsDocument) {
  // Registered the first time with the document it was made from: it takes that new document.
  auto created = Post(CreatedFile("REPORT.DOC", "0") + NeutralFile("LOGO.BMP", "Create", "", "") +
                      "<NEUTRAL_LINK file1=\"REPORT.DOC\" file2=\"LOGO.BMP\"/>");
  ASSERT_EQ(Text(created, "//ResultCode"), "Ok");
  // FILE[1] is REPORT.DOC and FILE[2] is the picture, in the order the request sent them.
  const std::string doc = Text(created, "//UvoResult/FILE[1]/DOC/DOC_KEY");
  const std::string report = Text(created, "//UvoResult/FILE[1]/DATASET/DSET_KEY");
  const std::string logo = Text(created, "//UvoResult/FILE[2]/DATASET/DSET_KEY");
  EXPECT_EQ(Text(created, "//UvoResult/FILE[2]/DATASET/DSET_NAME"), "LOGO.BMP");
  // The picture answers the same document key as REPORT.DOC.
  EXPECT_EQ(Text(created, "//UvoResult/FILE[2]/DOC/DOC_KEY"), doc);
  ASSERT_FALSE(logo.empty());

  struct Case {
    const char* what;
    const char* name;
    const char* action;
    bool sameDataset;  // the picture registered before
    size_t datasets;   // in the store afterwards
  } cases[] = {
      {"updated again", "LOGO.BMP", "Update", true, 2},
      {"name in another case, only opened", "logo.bmp", "Open", true, 2},
      {"a picture linked since", "CHART.BMP", "Update", false, 3},
  };
  // Each pass updates REPORT.DOC and sends a picture under that document at revision A. A name
  // equal to LOGO.BMP in any letter case finds the existing dataset, while CHART.BMP adds a third
  // one. Counts therefore accumulate across passes: 2, 2, then 3.
  for (const Case& c : cases) {
    auto again = Post(KnownFile("REPORT.DOC", report, doc, "Update", "Update") + NeutralFile(c.name, c.action, doc, "A") +
                      "<NEUTRAL_LINK file1=\"REPORT.DOC\" file2=\"" + c.name + "\"/>");
    // On failure, the description of the reply's Message is printed with the case.
    ASSERT_EQ(Text(again, "//ResultCode"), "Ok") << c.what << ": " << Text(again, "//Message/@Desc");
    EXPECT_EQ(Text(again, "//UvoResult/FILE[2]/DATASET/DSET_KEY") == logo, c.sameDataset) << c.what;
    EXPECT_EQ(Text(again, "//UvoResult/FILE[2]/DATASET/_ACTION"), c.action) << c.what;
    // Every pass answers LOCKED_BY ann, including the one that only opens.
    EXPECT_EQ(Text(again, "//UvoResult/FILE[2]/DATASET/LOCKED_BY"), "ann") << c.what;
    EXPECT_EQ(Count("Dataset"), c.datasets) << c.what;
    EXPECT_EQ(Count("Document"), 1u) << c.what;
  }
  // The document's own file stays its dataset for the header requests.
  std::lock_guard lock(server_->StoreMutex());
  // DatasetOf must still find REPORT.DOC's dataset under the document, not one of the pictures
  // linked into it.
  const pdmserver::Object* own = header_handlers::DatasetOf(server_->GetStore(), doc, "A");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->key, report);
}

// Several pictures under one document, and a picture of the same name under another document: each
// is found under its own document by its name, and one removed from the store is created again.
TEST_F(RegisterHalvoTest, FilesInNeutralFormatAreFoundUnderTheirOwnDocumentAfterRemoval) {
  auto first = Post(CreatedFile("REPORT.DOC", "0") + NeutralFile("LOGO.BMP", "Create", "", "") +
                    NeutralFile("CHART.BMP", "Create", "", "") +
                    "<NEUTRAL_LINK file1=\"REPORT.DOC\" file2=\"LOGO.BMP\"/>"
                    "<NEUTRAL_LINK file1=\"REPORT.DOC\" file2=\"CHART.BMP\"/>");
  ASSERT_EQ(Text(first, "//ResultCode"), "Ok") << Text(first, "//Message/@Desc");
  // The second document's picture differs from LOGO.BMP only in letter case, yet it must get a
  // dataset of its own.
  auto second = Post(CreatedFile("MEMO.DOC", "0") + NeutralFile("logo.bmp", "Create", "", "") +
                     "<NEUTRAL_LINK file1=\"MEMO.DOC\" file2=\"logo.bmp\"/>");
  ASSERT_EQ(Text(second, "//ResultCode"), "Ok") << Text(second, "//Message/@Desc");
  const std::string report = Text(first, "//UvoResult/FILE[1]/DOC/DOC_KEY");
  const std::string memo = Text(second, "//UvoResult/FILE[1]/DOC/DOC_KEY");
  auto datasetOf = [](const pugi::xml_document& reply, const std::string& name) {
    return Text(reply, ("//UvoResult/FILE[DATASET/DSET_NAME = '" + name + "']/DATASET/DSET_KEY").c_str());
  };
  const std::string reportLogo = datasetOf(first, "LOGO.BMP"), chart = datasetOf(first, "CHART.BMP");
  const std::string memoLogo = datasetOf(second, "logo.bmp");
  // Five datasets: the two documents' own files and the three pictures.
  ASSERT_EQ(Count("Dataset"), 5u);

  // The members are references to strings declared above, which outlive the loop.
  struct Case {
    const char* name;
    const std::string& doc;
    const std::string& dataset;
  } cases[] = {{"Logo.Bmp", report, reportLogo}, {"chart.bmp", report, chart}, {"LOGO.BMP", memo, memoLogo}};
  for (const Case& c : cases) {
    // Only a DATASET with the document key is sent. The name is given in yet another letter case,
    // and it must still resolve within that document alone.
    auto opened = Post(NeutralFile(c.name, "Open", c.doc, "A"));
    ASSERT_EQ(Text(opened, "//ResultCode"), "Ok") << c.name << ": " << Text(opened, "//Message/@Desc");
    EXPECT_EQ(Text(opened, "//DATASET/DSET_KEY"), c.dataset) << c.name;
  }

  {
    std::lock_guard lock(server_->StoreMutex());
    // Removes the picture's dataset directly, revision 1, leaving its document and links
    // untouched.
    ASSERT_TRUE(server_->GetStore().Remove("Dataset", reportLogo, "1"));
  }
  // Opening the removed picture fails, while Update creates it again with a fresh key that differs
  // from both earlier pictures.
  auto gone = Post(NeutralFile("LOGO.BMP", "Open", report, "A"));
  EXPECT_EQ(Text(gone, "//ResultCode"), "Failed");
  auto again = Post(NeutralFile("LOGO.BMP", "Update", report, "A"));
  ASSERT_EQ(Text(again, "//ResultCode"), "Ok") << Text(again, "//Message/@Desc");
  const std::string created = Text(again, "//DATASET/DSET_KEY");
  EXPECT_NE(created, reportLogo);
  EXPECT_NE(created, memoLogo);
  auto reopened = Post(NeutralFile("logo.BMP", "Open", report, "A"));
  ASSERT_EQ(Text(reopened, "//ResultCode"), "Ok");
  EXPECT_EQ(Text(reopened, "//DATASET/DSET_KEY"), created);
  // Still five: one dataset removed and one created.
  EXPECT_EQ(Count("Dataset"), 5u);
}

// Each request pairs a valid new file with one bad part. The whole request fails with message ID
// E-TEST-REGISTER, and even A.PRT is not stored.
TEST_F(RegisterHalvoTest, ARequestNamingMissingObjectsOrFilesChangesNothing) {
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"missing dataset to update",
       CreatedFile("A.PRT", "0") + "<WX_FILE>" +
           Object("DATASET", "FILE", Attrs({{"FILE.FILE_ID", "DSET999"}, {"FILE.FILE_NAME", "B.PRT"}}),
                  Attrs({{"_ACTION", "Update"}})) +
           "</WX_FILE>"},
      {"file in neutral format only opened, of a name its document does not have",
       CreatedFile("A.PRT", "0") + NeutralFile("GHOST.BMP", "Open", "", "") +
           "<NEUTRAL_LINK file1=\"A.PRT\" file2=\"GHOST.BMP\"/>"},
      {"link to a file not described",
       CreatedFile("A.PRT", "0") + "<LOGICAL_LINK file1=\"A.PRT\" file2=\"GHOST.PRT\"/>"},
  };
  for (const Case& c : cases) {
    auto reply = Post(c.body);
    EXPECT_EQ(Text(reply, "//ResultCode"), "Failed") << c.what;
    // A missing attribute reads as an empty value, so the comparison fails instead of crashing.
    EXPECT_EQ(std::string(reply.select_node("//Message/@ID").attribute().value()), "E-TEST-REGISTER") << c.what;
    // The counts stay at zero after every case, so no case leaves objects behind for the next.
    EXPECT_EQ(Count("Dataset"), 0u) << c.what;
    EXPECT_EQ(Count("Document"), 0u) << c.what;
  }
}

// A document's field is stored once, whichever request wrote it: the header answers the value
// written last, by a registration or by an object update.
TEST_F(RegisterHalvoTest, ADocumentFieldAnswersTheValueWrittenLast) {
  // With an empty doc, this builds a Create of t.prt. Otherwise it builds an Update naming dataset
  // DSET000002 at version 1 and the document at revision A. The title is always sent with its DOC.
  // table prefix.
  auto registered = [](const std::string& doc, const char* action, const char* title) {
    return "<WX_FILE>" +
           Object("DATASET", "FILE",
                  Attrs({{"FILE.FILE_ID", doc.empty() ? "" : "DSET000002"}, {"FILE.FILE_NAME", "t.prt"},
                         {"FILE.VERSION", doc.empty() ? "" : "1"}}),
                  Attrs({{"_ACTION", action}})) +
           Object("DOC", "DOC",
                  Attrs({{"DOC.DOC_KEY", doc.c_str()}, {"DOC.REVISION", doc.empty() ? "" : "A"}, {"DOC.TITLE", title}}),
                  Attrs({{"_ACTION", action}})) +
           "</WX_FILE>";
  };
  // Unlike Post, this takes the whole method, name included, so it can call SyncCadHeader and
  // UpdateObj.
  auto post = [this](const std::string& method) {
    httplib::Client client("127.0.0.1", server_->Port());
    auto reply = client.Post("/VIXServer/vix",
                             "<Request><Session><User>ann</User></Session><Method>" + method + "</Method></Request>",
                             "text/xml");
    pugi::xml_document document;
    EXPECT_TRUE(reply);
    if (reply) document.load_string(reply->body.c_str());
    return document;
  };
  // Reads the TITLE attribute of the DOC in the SyncCadHeader reply for t.prt.
  auto title = [&] {
    return std::string(post("<Name>SyncCadHeader</Name><FileName>t.prt</FileName>")
                           .select_node("//FILE/DOC/@TITLE")
                           .attribute()
                           .value());
  };
  auto created = Post(registered("", "Create", "registered"));
  const std::string doc = Text(created, "//FILE/DOC/DOC_KEY");
  // The fresh server answers DSET000002 for this first dataset, which the builder above relies on
  // for the later update.
  ASSERT_EQ(Text(created, "//FILE/DATASET/DSET_KEY"), "DSET000002");
  EXPECT_EQ(title(), "registered");
  // UpdateObj writes the title through the DOC object, the second of the three writers.
  auto updated = post("<Name>UpdateObj</Name><IN_OBJECT id=\"DOC\"><ATTRS>" +
                      Attrs({{"DOC.DOC_KEY", doc.c_str()}, {"DOC.REVISION", "A"}, {"DOC.TITLE", "updated"}}) +
                      "</ATTRS></IN_OBJECT>");
  EXPECT_EQ(Text(updated, "//ResultCode"), "Ok");
  EXPECT_EQ(title(), "updated");
  EXPECT_EQ(Text(Post(registered(doc, "Update", "registered again")), "//ResultCode"), "Ok");
  EXPECT_EQ(title(), "registered again");
  std::lock_guard lock(server_->StoreMutex());
  const auto& attributes = server_->GetStore().Find("Document", doc, "A")->attributes;
  // The field is stored only under the bare name TITLE, with the DOC. prefix dropped, as SetField
  // in the store does.
  EXPECT_EQ(attributes.count("DOC.TITLE"), 0u);
  EXPECT_EQ(attributes.at("TITLE"), "registered again");
}

}  // namespace
}  // namespace register_handlers_test
}  // namespace pdmserver
