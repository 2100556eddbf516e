// The stateful server's answers to the top-down generator, over HTTP: the structure below an item
// with its link fields and files, its depth, and the refusals.
#include "testing/pdmserver/TopDownHandlers.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

namespace pdmserver {
namespace {
namespace top_down_handlers_test {

// Builds a stateful server with three items R, S and P (revision A), where P is used twice, under
// S and straight under R, so the walk meets it twice; only P names document D, whose one dataset
// is DS.
class TopDownHandlersTest : public ::testing::Test {
 protected:
  TopDownHandlersTest() {
    Options options;
    options.mode = Mode::Stateful;
    server_ = std::make_unique<PdmServer>(options);
    server_->Start();
    // The store is filled under the server's store mutex, as the server is already started and may
    // answer requests.
    std::lock_guard lock(server_->StoreMutex());
    Store& store = server_->GetStore();
    for (const char* key : {"R", "S", "P"}) {
      Object item;
      item.type = "Item";
      item.key = key;
      item.revision = "A";
      item.status = "UNDEFINED";
      item.attributes = {{"CAD_FILE", "Yes"}};
      store.Put(item);
    }
    // Only P names its document through its "doc" and "docRevision" attributes, so only P
    // contributes a FILE row.
    store.Find("Item", "P", "A")->attributes["doc"] = "D";
    store.Find("Item", "P", "A")->attributes["docRevision"] = "A";
    // The R to S link is made before R to P, so R's children are listed in that order.
    store.AddLink({"PART_LIST", "R", "A", "S", "A", {{"CHILD_LINKS.QUANTITY", "1"}}});
    store.AddLink({"PART_LIST", "S", "A", "P", "A", {{"CHILD_LINKS.QUANTITY", "3"}, {"CHILD_LINKS.FIND_NO", "7"}}});
    store.AddLink({"PART_LIST", "R", "A", "P", "A", {{"CHILD_LINKS.QUANTITY", "2"}}});
    Object dataset;
    dataset.type = "Dataset";
    dataset.key = "DS";
    dataset.revision = "1";
    dataset.name = "p.prt";
    dataset.attributes = {{"doc", "D"}, {"docRevision", "A"}, {"ORIGINATING_APP", "SW"}};
    store.Put(dataset);
  }

  // Posts one method as the session user; an empty user sends no Session element, which the
  // handlers refuse. A failed HTTP reply yields an empty document, so Code then answers "".
  pugi::xml_document Post(const std::string& method, const std::string& user = "ann") {
    httplib::Client client("127.0.0.1", server_->Port());
    std::string session = user.empty() ? "" : "<Session><User>" + user + "</User></Session>";
    auto reply = client.Post("/VIXServer/vix", "<Request>" + session + "<Method>" + method + "</Method></Request>",
                             "text/xml");
    pugi::xml_document document;
    EXPECT_TRUE(reply);
    if (reply) document.load_string(reply->body.c_str());
    return document;
  }
  // A TopDownFiles request for revision A of the item, with the given Levels text and an empty
  // Date.
  static std::string Structure(const std::string& key, const std::string& levels) {
    return "<Name>TopDownFiles</Name><IN_OBJECT id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.ITEM_KEY\" value=\"" + key +
           "\"/><ATTR id=\"ITEM.REVISION\" value=\"A\"/></ATTRS></IN_OBJECT><PARAMS><PARAM id=\"Levels\" value=\"" +
           levels + "\"/><PARAM id=\"Date\" value=\"\"/></PARAMS>";
  }
  // Each ITEM row as "parent>key xquantity"; the root row has no link, so its quantity is empty,
  // as in "**ROOT**>R x".
  static std::vector<std::string> Rows(const pugi::xml_document& reply) {
    std::vector<std::string> rows;
    for (auto item : reply.select_nodes("//UvoResult/ITEM")) {
      pugi::xml_node n = item.node();
      rows.push_back(std::string(n.child("PARENT_KEY").text().as_string()) + ">" +
                     n.child("ITEM.ITEM_KEY").text().as_string() + " x" +
                     n.child("CHILD_LINKS.QUANTITY").text().as_string());
    }
    return rows;
  }
  static std::string Code(const pugi::xml_document& reply) {
    return reply.select_node("//MethodResponse/ResultCode").node().text().as_string();
  }

  std::unique_ptr<PdmServer> server_;
};

TEST_F(TopDownHandlersTest, TheStructureIsListedDepthFirstWithItsLinkFieldsAndFiles) {
  pugi::xml_document reply = Post(Structure("R", "-1"));
  ASSERT_EQ(Code(reply), "Ok");
  // P is met first under S, so its row there comes before the later R to P row; the second meeting
  // writes a row but does not expand P again.
  EXPECT_EQ(Rows(reply), (std::vector<std::string>{"**ROOT**>R x", "R>S x1", "S>P x3", "R>P x2"}));
  // The third row is S to P, the link that carries FIND_NO 7.
  EXPECT_EQ(std::string(reply.select_node("//ITEM[3]/CHILD_LINKS.FIND_NO").node().text().as_string()), "7");
  EXPECT_EQ(std::string(reply.select_node("//ITEM[1]/ITEM.CAD_FILE").node().text().as_string()), "Yes");
  // The part's file, once although the part is used twice.
  ASSERT_EQ(reply.select_nodes("//UvoResult/FILE").size(), 1u);
  EXPECT_EQ(std::string(reply.select_node("//FILE/FILE.FILE_ID").node().text().as_string()), "DS");
  EXPECT_EQ(std::string(reply.select_node("//FILE/FILE.ORIGINATING_APP").node().text().as_string()), "SW");
}

TEST_F(TopDownHandlersTest, LevelsLimitTheDepth) {
  // With Levels 1, Expand stops at depth 2, so the S to P row is left out.
  EXPECT_EQ(Rows(Post(Structure("R", "1"))), (std::vector<std::string>{"**ROOT**>R x", "R>S x1", "R>P x2"}));
  // Levels 0 is not above zero, so every level is listed, as with -1.
  EXPECT_EQ(Rows(Post(Structure("S", "0"))), (std::vector<std::string>{"**ROOT**>S x", "S>P x3"}));
}

TEST_F(TopDownHandlersTest, Refusals) {
  // Each refusal in turn: no session, an unknown root item, a Levels text that std::stoi cannot
  // read, and an open whose OBJECT is not FILE.
  EXPECT_EQ(Code(Post(Structure("R", "-1"), "")), "Failed");
  EXPECT_EQ(Code(Post(Structure("NONE", "-1"))), "Failed");
  EXPECT_EQ(Code(Post(Structure("R", "many"))), "Failed");
  EXPECT_EQ(Code(Post("<Name>MultiSiteOpen</Name><OBJECT>DOC</OBJECT><KEY>DS</KEY><REVISION>1</REVISION>")), "Failed");
}

TEST_F(TopDownHandlersTest, MultiSiteOpenAnswersTheDatasetWithItsApplication) {
  pugi::xml_document reply =
      Post("<Name>MultiSiteOpen</Name><OBJECT>FILE</OBJECT><KEY>DS</KEY><REVISION>1</REVISION><LEVELS>-1</LEVELS>");
  ASSERT_EQ(Code(reply), "Ok");
  pugi::xml_node file = reply.select_node("//UvoResult/FILE").node();
  EXPECT_EQ(std::string(file.child("DATASET").attribute("ORIGINATING_APP").as_string()), "SW");
  // The item is P because P's document D is the one DS names.
  EXPECT_EQ(std::string(file.child("ITEM").attribute("ITEM_KEY").as_string()), "P");
  // No file site is set in the store, so the file's site is this server's own port.
  EXPECT_EQ(file.attribute("Port").as_int(), server_->Port());
}

}  // namespace
}  // namespace top_down_handlers_test
}  // namespace pdmserver
