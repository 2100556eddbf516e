// The test server's "QueryCollectionWorkspace" over HTTP: one row per object it holds, in request
// order, with the selected fields in their order; "HalvoQuery" of the FILE table over the files it
// was given and the datasets registered; the rows conditions pick ("HalvoQuery", "DoesObjectExist"),
// in store order, however the conditions are joined and whichever fields hold the values.
#include "testing/pdmserver/QueryHandlers.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace pdmserver {
namespace {
namespace query_handlers_test {

// Builds the IN_OBJECT form that QueryCollectionWorkspace reads: ATTR ids KIND.KIND_KEY and
// KIND.REVISION, for example ITEM.ITEM_KEY and ITEM.REVISION.
std::string InObject(const std::string& kind, const std::string& key, const std::string& revision) {
  return "<IN_OBJECT id=\"" + kind + "\"><ATTRS><ATTR id=\"" + kind + "." + kind + "_KEY\" value=\"" + key +
         "\"/><ATTR id=\"" + kind + ".REVISION\" value=\"" + revision + "\"/></ATTRS></IN_OBJECT>";
}

// Of the four IN_OBJECTs, I-9 is not in the store and the empty ATTRS give no key, so two rows
// come back, I-2 before I-1 as requested. The Document I-1 is never matched, because the kind ITEM
// maps only to type Item.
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
  // pugixml's XPath matches rs:data and z:row by their prefixed names.
  pugi::xpath_node_set rows = document.select_nodes("//MethodResponse/UvoResult/xml/rs:data/z:row");
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::string> first, second;
  // Attributes are read in document order, so the comparison also checks that the fields follow
  // the SelectFields order.
  for (pugi::xml_attribute a : rows[0].node().attributes()) first.push_back(std::string(a.name()) + "=" + a.value());
  for (pugi::xml_attribute a : rows[1].node().attributes()) second.push_back(std::string(a.name()) + "=" + a.value());
  // ITEM.ITEM_KEY comes from the object's key although its ITEM_KEY attribute is empty.
  // ITEM.ITEM_NAME is the name, since ITEM_NAME is the table's _NAME field. The & went out escaped
  // and is read back plain.
  EXPECT_EQ(first, (std::vector<std::string>{"ITEM.ITEM_KEY=I-2", "ITEM.REVISION=B", "ITEM.ITEM_NAME=Pin & bolt",
                                             "ITEM.STATUS=WORKING"}));
  EXPECT_EQ(second, (std::vector<std::string>{"ITEM.ITEM_KEY=I-1", "ITEM.REVISION=A", "ITEM.ITEM_NAME=Bracket",
                                              "ITEM.STATUS=RELEASED"}));
}

// The query is FILE_ID EQU id AND VERSION EQU version. The first EQU leads QueryCandidates to the
// key index, and each candidate is then judged on both conditions.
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
    // A second revision of the same key: the key index finds it too, and only the VERSION
    // condition drops it.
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
  // For a dataset, FILE.FILE_ID and FILE.VERSION are its key and revision, checked before any
  // attribute, so the empty FILE.FILE_ID attribute is ignored. FILE_NAME and ORIGINATING_APP come
  // from the FILE.-prefixed attributes. Each row text ends with a space.
  EXPECT_EQ(query("DSET1", "1"), (std::vector<std::string>{"FILE.FILE_ID=DSET1 FILE.VERSION=1 "
                                                           "FILE.FILE_NAME=housing.asm FILE.ORIGINATING_APP=DEMO "}));
  // F-1 has no dataset of its key and revision, so its File object is listed. FILE_NAME falls back
  // to its name, and ORIGINATING_APP, which it lacks, is left out of the row.
  EXPECT_EQ(query("F-1", "A"), (std::vector<std::string>{"FILE.FILE_ID=F-1 FILE.VERSION=A FILE.FILE_NAME=given.prt "}));
  // No revision 3: the key index finds both datasets and the VERSION condition drops them.
  EXPECT_TRUE(query("DSET1", "3").empty());
}

// Each row's attributes as "name=value" texts joined by spaces; "Failed <ID>" for a failure.
std::vector<std::string> RowsOf(PdmServer& server, const std::string& method) {
  httplib::Client client("127.0.0.1", server.Port());
  auto reply = client.Post("/VIXServer/vix", "<Request><Session><User>ann</User></Session>" + method + "</Request>",
                           "text/xml");
  std::vector<std::string> rows;
  pugi::xml_document document;
  if (!reply || !document.load_string(reply->body.c_str())) return {"no reply"};
  // Any ResultCode but Ok gives a single entry naming the first message's ID, for example "Failed
  // E-QUERY-CONDITION".
  if (std::string(document.select_node("//ResultCode").node().text().get()) != "Ok")
    return {std::string("Failed ") + document.select_node("//Message/@ID").attribute().value()};
  for (pugi::xpath_node row : document.select_nodes("//rs:data/z:row")) {
    std::string text;
    // Attributes are joined by single spaces with no trailing one, unlike the lambda in the
    // dataset test.
    for (pugi::xml_attribute a : row.node().attributes()) text += (text.empty() ? "" : " ") + std::string(a.name()) + "=" + a.value();
    rows.push_back(text);
  }
  return rows;
}

// With no field, the condition carries only its Relation, which the handler turns into a bare
// token such as (, ) or AND. With a field, the Object child makes it a condition token, always on
// FILE.
std::string Condition(const std::string& relation, const std::string& field = {}, const std::string& condition = {},
                      const std::string& value = {}) {
  std::string c = "<SimpleCondition><Relation>" + relation + "</Relation>";
  if (!field.empty())
    c += "<Object>FILE</Object><Field>" + field + "</Field><Condition>" + condition + "</Condition><Value>" + value +
         "</Value>";
  return c + "</SimpleCondition>";
}

using Rows = std::vector<std::string>;

// A file whose bytes the file update (or the note that they were uploaded) recorded is still one row,
// its dataset's, with its FILE_ID and VERSION; a registered file without bytes is listed, and a File
// object of a key of its own too.
TEST(HalvoQuery, AFileWithItsBytesRecordedIsListedOnce) {
  Options options;
  options.mode = Mode::Stateful;
  PdmServer server(options);
  server.Start();
  {
    std::lock_guard lock(server.StoreMutex());
    for (const char* key : {"S-1", "S-2", "S-3"})
      server.GetStore().Put({"Dataset", key, "1", std::string(key) + ".prt", "", "", "ann", "", {}});
    server.GetStore().Put({"File", "F-1", "A", "given.prt", "", "", "", "", {{"FILE_ID", "F-1"}, {"VERSION", "A"}}});
  }
  httplib::Client client("127.0.0.1", server.Port());
  auto post = [&](const std::string& method) {
    auto reply = client.Post("/VIXServer/vix", "<Request><Session><User>ann</User></Session>" + method + "</Request>",
                             "text/xml");
    return reply ? reply->body : std::string("no reply");
  };
  auto file = [](const std::string& key) {
    return "<IN_OBJECT id=\"FILE\"><ATTRS><ATTR id=\"FILE.FILE_ID\" value=\"" + key +
           "\"/><ATTR id=\"FILE.VERSION\" value=\"1\"/><ATTR id=\"FILE.FILE_NAME\" value=\"" + key +
           ".prt\"/></ATTRS></IN_OBJECT>";
  };
  // S-1 through the file update, S-2 through the note of an upload to its own place; S-3 never.
  pugi::xml_document folder;
  // CreateDirectory hands out the directory that S-1's bytes are put into before HalvoFileUpdate
  // names it.
  ASSERT_TRUE(folder.load_string(post("<Method><Name>CreateDirectory</Name></Method>").c_str()));
  const std::string dir = folder.select_node("//Directory").node().text().get();
  ASSERT_FALSE(dir.empty());
  auto put = client.Put("/FileTransfer/file_transfer?path=" + dir + "/S-1.prt", "bytes", "application/octet-stream");
  ASSERT_TRUE(put);
  ASSERT_EQ(put->status, 200);
  EXPECT_NE(post("<Method><Name>HalvoFileUpdate</Name><PARAMS><PARAMS id=\"Directory\" value=\"" + dir +
                 "\"/></PARAMS>" + file("S-1") + "</Method>")
                .find("<ResultCode>Ok</ResultCode>"),
            std::string::npos);
  EXPECT_NE(post("<Method><Name>SetUpToDateFile</Name><PARAMS><PARAMS id=\"UNLOCK\" value=\"No\"/></PARAMS>" +
                 file("S-2") + "</Method>")
                .find("<ResultCode>Ok</ResultCode>"),
            std::string::npos);
  {
    std::lock_guard lock(server.StoreMutex());
    // Both requests left a File object with the dataset's key and revision. AnswerHalvoQuery skips
    // a File when a Dataset of the same key and revision exists, which keeps each file to one row.
    ASSERT_TRUE(server.GetStore().Find("File", "S-1", "1")) << "the file update records where the bytes lie";
    ASSERT_TRUE(server.GetStore().Find("File", "S-2", "1"));
  }
  auto query = [&](const std::string& conditions) {
    return RowsOf(server, "<Method><Name>HalvoQuery</Name><SelectFields><FILE.FILE_ID/><FILE.VERSION/>"
                          "<FILE.FILE_NAME/></SelectFields><QUERIED_OBJECTS_LINKS><Object title=\"FILE\"/>"
                          "</QUERIED_OBJECTS_LINKS>" + conditions + "</Method>");
  };
  // F-1 has no dataset, so its File object is its row. Rows follow the order in which the store
  // hands the candidates out.
  const Rows all{"FILE.FILE_ID=S-1 FILE.VERSION=1 FILE.FILE_NAME=S-1.prt",
                 "FILE.FILE_ID=S-2 FILE.VERSION=1 FILE.FILE_NAME=S-2.prt",
                 "FILE.FILE_ID=S-3 FILE.VERSION=1 FILE.FILE_NAME=S-3.prt",
                 "FILE.FILE_ID=F-1 FILE.VERSION=A FILE.FILE_NAME=given.prt"};
  // With no conditions, the trial evaluation reports the condition ending too early, so every
  // object of type Dataset, File or FILE is a candidate. None is judged, because the token list is
  // empty.
  EXPECT_EQ(query(""), all) << "every file";
  // LIKE is not answered by an index. "%" has an empty head and an empty rest, so it matches any
  // text, even a missing field read as empty.
  EXPECT_EQ(query(Condition("", "FILE.FILE_ID", "LIKE", "%")), all) << "every file, each judged";
  // FoundBy adds the key index for FILE.FILE_ID, which returns both the dataset S-1 and the File
  // S-1. Sort and unique remove repeats, and the File is skipped as the dataset's record.
  EXPECT_EQ(query(Condition("", "FILE.FILE_ID", "EQU", "S-1")), Rows{all[0]})
      << "found through the key's index";
  // The indexes do not answer FILE.VERSION, so every FILE object is judged. The datasets' version
  // is their revision 1, while F-1's VERSION attribute is A.
  EXPECT_EQ(query(Condition("", "FILE.VERSION", "EQU", "1")), (Rows{all[0], all[1], all[2]})) << "by revision";
}

class ConditionsTest : public ::testing::Test {
 protected:
  // PdmServer is built in the initializer list, so its options come from a static helper.
  ConditionsTest() : server_(Stateful()) {
    server_.Start();
    std::lock_guard lock(server_.StoreMutex());
    Store& store = server_.GetStore();
    // The FILE table: the registered datasets (their key is FILE_ID), and objects of type "File"
    // or "FILE" whose fields are their attributes.
    store.Put({"Dataset", "DS1", "2", "b.prt", "RELEASED", "", "", "", {{"FILE.FILE_NAME", "b.prt"}}});
    store.Put({"Dataset", "DS1", "1", "a.prt", "UNDEFINED", "ann", "", "", {{"FILE.FILE_NAME", "a.prt"}}});
    // A File whose FILE_ID attribute is DS1. Conditions on FILE_ID find it beside the datasets,
    // with its own status RELEASED.
    store.Put({"File", "F1", "A", "c.prt", "RELEASED", "", "", "", {{"FILE_ID", "DS1"}, {"VERSION", "1"}}});
    // An attribute KEY holds the field KEY, not the object's own key.
    store.Put({"File", "F2", "A", "", "", "", "", "", {{"FILE_ID", "F2"}, {"KEY", "other"}}});
    store.Put({"File", "F3", "A", "", "", "", "", "", {{"FILE_ID", "F3"}, {"KEY", "F2"}}});
    store.Put({"FILE", "U1", "A", "a.prt", "RELEASED", "", "", "", {{"FILE_ID", "U1"}}});
    // An Item with FILE_ID DS1 and name a.prt is found by the indexes but never listed, because
    // Item is not a FILE type.
    store.Put({"Item", "DS1", "A", "a.prt", "RELEASED", "", "", "", {{"FILE_ID", "DS1"}}});
    // Changed through the pointer the store handed out: found by what it has now.
    store.Find("Dataset", "DS1", "1")->status = "IN WORK";
  }
  // Selects FILE_ID and STATUS. A row omits STATUS where the object's status is empty, as for F2
  // and F3.
  Rows Query(const std::string& conditions) {
    return RowsOf(server_, "<Method><Name>HalvoQuery</Name><SelectFields><FILE.FILE_ID/><FILE.STATUS/></SelectFields>"
                           "<QUERIED_OBJECTS_LINKS><Object title=\"FILE\"/></QUERIED_OBJECTS_LINKS>" + conditions +
                           "</Method>");
  }
  static Options Stateful() {
    Options options;
    options.mode = Mode::Stateful;
    return options;
  }
  PdmServer server_;
};

TEST_F(ConditionsTest, HalvoQueryPicksTheRowsOfItsConditionsInStoreOrder) {
  // The three DS1 rows of the first case are dataset revision 1 (IN WORK after the change in
  // place), dataset revision 2, and File F1 by its FILE_ID attribute. They differ only in status.
  const std::string ds1 = "FILE.FILE_ID=DS1 FILE.STATUS=", u1 = "FILE.FILE_ID=U1 FILE.STATUS=RELEASED";
  // For bracketed conditions side by side, And reads the next primary without an AND token, so (
  // STATUS=RELEASED ) ( FILE_NAME=b.prt ) keeps only dataset revision 2; F1's FILE_NAME falls back
  // to its name c.prt. FILE.KEY reads the attribute KEY before the object's key, so F3 (KEY F2)
  // matches and F2 (own key F2, KEY other) does not.
  struct Case {
    const char* what;
    std::string conditions;
    Rows rows;
  } cases[] = {
      {"a key held by datasets and by attributes", Condition("", "FILE.FILE_ID", "EQU", "DS1"),
       {ds1 + "IN WORK", ds1 + "RELEASED", ds1 + "RELEASED"}},
      {"two conditions joined by AND",
       Condition("", "FILE.FILE_ID", "EQU", "DS1") + Condition("AND", "FILE.STATUS", "EQU", "RELEASED"),
       {ds1 + "RELEASED", ds1 + "RELEASED"}},
      {"side by side, in brackets",
       Condition("(") + Condition("", "FILE.STATUS", "EQU", "RELEASED") + Condition(")") + Condition("(") +
           Condition("", "FILE.FILE_NAME", "EQU", "b.prt") + Condition(")"),
       {ds1 + "RELEASED"}},
      {"joined by OR", Condition("", "FILE.FILE_ID", "EQU", "U1") + Condition("OR", "FILE.STATUS", "EQU", "IN WORK"),
       {ds1 + "IN WORK", u1}},
      {"a status changed in place", Condition("", "FILE.STATUS", "EQU", "UNDEFINED"), {}},
      {"the field KEY from an attribute", Condition("", "FILE.KEY", "EQU", "F2"), {"FILE.FILE_ID=F3"}},
      {"a name", Condition("", "FILE.NAME", "EQU", "a.prt"), {ds1 + "IN WORK", u1}},
      {"the owner", Condition("", "FILE.OWNER", "EQU", "ann"), {ds1 + "IN WORK"}},
      {"a revision", Condition("", "FILE.VERSION", "EQU", "2"), {ds1 + "RELEASED"}},
      {"an empty value: the field missing", Condition("", "FILE.STATUS", "EQU", ""),
       {"FILE.FILE_ID=F2", "FILE.FILE_ID=F3"}},
      {"NEQ and LIKE", Condition("", "FILE.FILE_ID", "NEQ", "DS1") + Condition("AND", "FILE.FILE_ID", "LIKE", "F%"),
       {"FILE.FILE_ID=F2", "FILE.FILE_ID=F3"}},
      {"a value nothing holds", Condition("", "FILE.FILE_ID", "EQU", "NONE"), {}},
      {"a condition that cannot be judged fails although the other finds nothing",
       Condition("", "FILE.FILE_ID", "EQU", "NONE") + Condition("AND", "FILE.FILE_ID", "GT", "1"),
       {"Failed E-QUERY-CONDITION"}},
      {"brackets left open", Condition("(") + Condition("", "FILE.FILE_ID", "EQU", "NONE"),
       {"Failed E-QUERY-CONDITION"}},
  };
  // An empty value and FILE.VERSION bypass the indexes, so every FILE object is judged, and the
  // missing status of F2 and F3 reads as empty. With GT, the trial run on a blank object fails, so
  // candidates come from the full scan and the first evaluation returns the failure even though
  // EQU NONE finds nothing. And evaluates both sides, so the bad condition is reached. An unclosed
  // bracket ends in "missing )".
  for (const Case& c : cases) EXPECT_EQ(Query(c.conditions), c.rows) << c.what;
}

// The rows name fields without the TRG alias, though SelectFields and the conditions use it. Only
// Document objects are listed, never the Item D1 of the same key.
TEST_F(ConditionsTest, DoesObjectExistPicksTheRowsOfItsConditionsInStoreOrder) {
  {
    std::lock_guard lock(server_.StoreMutex());
    Store& store = server_.GetStore();
    // D1 A carries TITLE and D1 B carries DOC.TITLE, and the TITLE condition finds both.
    store.Put({"Document", "D1", "A", "a.prt", "RELEASED", "", "", "", {{"TITLE", "Bracket"}}});
    // DOC_NAME a.prt does not match A.PRT, so names are compared as written. bob in the seventh
    // field is what LOCKED_BY matches.
    store.Put({"Document", "D1", "B", "A.PRT", "UNDEFINED", "", "bob", "", {{"DOC.TITLE", "Bracket"}}});
    // Its STATUS attribute OBSOLETE is read before its status RELEASED, so the RELEASED condition
    // leaves it out.
    store.Put({"Document", "D2", "A", "b.prt", "RELEASED", "", "", "", {{"STATUS", "OBSOLETE"}}});
    store.Put({"Item", "D1", "A", "a.prt", "RELEASED", "", "", "", {{"TITLE", "Bracket"}}});
  }
  auto condition = [](const std::string& relation, const std::string& field, const std::string& op,
                      const std::string& value) {
    return "<SimpleCondition><Relation>" + relation + "</Relation><TableAlias>TRG</TableAlias><Field>" + field +
           "</Field><Condition>" + op + "</Condition><Value>" + value + "</Value></SimpleCondition>";
  };
  auto exist = [this](const std::string& conditions) {
    return RowsOf(server_, "<Method><Name>DoesObjectExist</Name><SelectFields><TRG.DOC_KEY/><TRG.REVISION/>"
                           "</SelectFields><QUERIED_OBJECTS_LINKS><Object title=\"DOC\" alias=\"TRG\"/>"
                           "</QUERIED_OBJECTS_LINKS>" + conditions + "</Method>");
  };
  const std::string d1a = "DOC_KEY=D1 REVISION=A", d1b = "DOC_KEY=D1 REVISION=B", d2a = "DOC_KEY=D2 REVISION=A";
  struct Case {
    const char* what;
    std::string conditions;
    Rows rows;
  } cases[] = {
      {"the key", condition("", "DOC_KEY", "EQU", "D1"), {d1a, d1b}},
      {"the key and the revision", condition("", "DOC_KEY", "EQU", "D1") + condition("AND", "REVISION", "EQU", "B"),
       {d1b}},
      {"the revision alone", condition("", "REVISION", "EQU", "A"), {d1a, d2a}},
      {"a field under its own and its table's name", condition("", "TITLE", "EQU", "Bracket"), {d1a, d1b}},
      {"the status, an attribute first", condition("", "STATUS", "EQU", "RELEASED"), {d1a}},
      {"the name, as written", condition("", "DOC_NAME", "EQU", "a.prt"), {d1a}},
      {"the lock", condition("", "LOCKED_BY", "EQU", "bob"), {d1b}},
      {"joined by OR", condition("", "DOC_KEY", "EQU", "D2") + condition("OR", "REVISION", "EQU", "B"), {d1b, d2a}},
      {"a condition that cannot be judged", condition("", "DOC_KEY", "EQU", "NONE") + condition("AND", "X", "GT", "1"),
       {"Failed E-QUERY-CONDITION"}},
  };
  // The unknown GT fails the whole request, as in HalvoQuery, although EQU NONE finds nothing.
  for (const Case& c : cases) EXPECT_EQ(exist(c.conditions), c.rows) << c.what;
}

}  // namespace
}  // namespace query_handlers_test
}  // namespace pdmserver
