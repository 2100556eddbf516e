// The test server's "QueryCollectionWorkspace" over HTTP: one row per object it holds, in request
// order, with the selected fields in their order; "HalvoQuery" of the FILE table over the files it
// was given and the datasets registered.
#include "testing/pdmserver/QueryHandlers.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace pdmserver {
namespace {
namespace query_handlers_test {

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

TEST(HalvoQuery, TheFileTableHoldsTheRegisteredDatasetsUnderTheirOwnKeyAndRevision) {
  Options options;
  options.mode = Mode::Stateful;
  PdmServer server(options);
  server.Start();
  {
    std::lock_guard lock(server.StoreMutex());
    server.GetStore().Put({"File", "F-1", "A", "given.prt", "", "", "", "", {{"FILE_ID", "F-1"}, {"VERSION", "A"}}});
    // The registration's own attributes may name no identifier: the dataset's key holds.
    server.GetStore().Put({"Dataset", "DSET1", "1", "housing.asm", "", "", "", "",
                           {{"FILE.FILE_ID", ""}, {"FILE.FILE_NAME", "housing.asm"}, {"FILE.ORIGINATING_APP", "DEMO"}}});
    server.GetStore().Put({"Dataset", "DSET1", "2", "housing.asm", "", "", "", "", {}});
  }
  auto query = [&](const std::string& id, const std::string& version) {
    const std::string request =
        "<Request><Session/><Method><Name>HalvoQuery</Name><SelectFields><FILE.FILE_ID/><FILE.VERSION/>"
        "<FILE.FILE_NAME/><FILE.ORIGINATING_APP/></SelectFields><QUERIED_OBJECTS_LINKS><Object title=\"FILE\"/>"
        "</QUERIED_OBJECTS_LINKS><SimpleCondition><Relation/><Object>FILE</Object><Field>FILE.FILE_ID</Field>"
        "<Condition>EQU</Condition><Value>" + id + "</Value></SimpleCondition><SimpleCondition><Relation>AND"
        "</Relation></SimpleCondition><SimpleCondition><Relation/><Object>FILE</Object><Field>FILE.VERSION</Field>"
        "<Condition>EQU</Condition><Value>" + version + "</Value></SimpleCondition></Method></Request>";
    httplib::Client client("127.0.0.1", server.Port());
    auto reply = client.Post("/VIXServer/vix", request, "text/xml");
    std::vector<std::string> rows;
    if (!reply) return rows;
    pugi::xml_document document;
    if (!document.load_string(reply->body.c_str())) return rows;
    for (pugi::xpath_node row : document.select_nodes("//MethodResponse/UvoResult/xml/rs:data/z:row")) {
      std::string text;
      for (pugi::xml_attribute a : row.node().attributes()) text += std::string(a.name()) + "=" + a.value() + " ";
      rows.push_back(text);
    }
    return rows;
  };
  EXPECT_EQ(query("DSET1", "1"), (std::vector<std::string>{"FILE.FILE_ID=DSET1 FILE.VERSION=1 "
                                                           "FILE.FILE_NAME=housing.asm FILE.ORIGINATING_APP=DEMO "}));
  EXPECT_EQ(query("F-1", "A"), (std::vector<std::string>{"FILE.FILE_ID=F-1 FILE.VERSION=A FILE.FILE_NAME=given.prt "}));
  EXPECT_TRUE(query("DSET1", "3").empty());
}

}  // namespace
}  // namespace query_handlers_test
}  // namespace pdmserver
