// The test server's "QueryCollectionWorkspace" over HTTP: one row per object it holds, in request
// order, with the selected fields in their order.
#include "testing/pdmserver/QueryHandlers.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace pdmserver {
namespace {

std::string InObject(const std::string& kind, const std::string& key, const std::string& revision) {
  return "<IN_OBJECT id=\"" + kind + "\"><ATTRS><ATTR id=\"" + kind + "." + kind + "_KEY\" value=\"" + key +
         "\"/><ATTR id=\"" + kind + ".REVISION\" value=\"" + revision + "\"/></ATTRS></IN_OBJECT>";
}

TEST(QueryCollectionWorkspace, AnswersOneRowPerHeldObjectWithTheSelectedFieldsInOrder) {
  Options options;
  options.mode = Mode::Stateful;
  PdmServer server(options);
  server.Start();
  {
    std::lock_guard lock(server.StoreMutex());
    server.GetStore().Put({"Item", "I-1", "A", "Bracket", "RELEASED", "", "", "", {}});
    // A stale key attribute does not hide the object's own key.
    server.GetStore().Put({"Item", "I-2", "B", "Pin & bolt", "WORKING", "", "", "", {{"ITEM_KEY", ""}}});
    server.GetStore().Put({"Document", "I-1", "A", "not an item", "X", "", "", "", {}});
  }
  const std::string request =
      "<Request><Session/><Method><Name>QueryCollectionWorkspace</Name><SelectFields><ITEM.ITEM_KEY/>"
      "<ITEM.REVISION/><ITEM.ITEM_NAME/><ITEM.STATUS/></SelectFields>" +
      InObject("ITEM", "I-2", "B") + InObject("ITEM", "I-9", "A") +
      "<IN_OBJECT id=\"ITEM\"><ATTRS/></IN_OBJECT>" + InObject("ITEM", "I-1", "A") + "</Method></Request>";
  httplib::Client client("127.0.0.1", server.Port());
  auto reply = client.Post("/VIXServer/vix", request, "text/xml");
  ASSERT_TRUE(reply);
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(reply->body.c_str()));
  EXPECT_STREQ(document.select_node("//MethodResponse/ResultCode").node().text().get(), "Ok");
  pugi::xpath_node_set rows = document.select_nodes("//MethodResponse/UvoResult/xml/rs:data/z:row");
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::string> first, second;
  for (pugi::xml_attribute a : rows[0].node().attributes()) first.push_back(std::string(a.name()) + "=" + a.value());
  for (pugi::xml_attribute a : rows[1].node().attributes()) second.push_back(std::string(a.name()) + "=" + a.value());
  EXPECT_EQ(first, (std::vector<std::string>{"ITEM.ITEM_KEY=I-2", "ITEM.REVISION=B", "ITEM.ITEM_NAME=Pin & bolt",
                                             "ITEM.STATUS=WORKING"}));
  EXPECT_EQ(second, (std::vector<std::string>{"ITEM.ITEM_KEY=I-1", "ITEM.REVISION=A", "ITEM.ITEM_NAME=Bracket",
                                              "ITEM.STATUS=RELEASED"}));
}

}  // namespace
}  // namespace pdmserver
