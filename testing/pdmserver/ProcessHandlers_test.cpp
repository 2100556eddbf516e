// The test server's business processes over HTTP: the launch walk past the steps the server runs
// itself, a cycle in the step map, and refused requests that change nothing.
#include "testing/pdmserver/ProcessHandlers.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace pdmserver {
namespace {
namespace process_handlers_test {

using process_handlers::AddProcess;

// Each test gets its own stateful server, started before the store is filled. The store holds
// document D-1 at revision A and two processes, EO-1 on route R-1 and EO-C on route R-C. Each
// process is given as its steps (id, kind, performer) and its links as from-to pairs.
class ProcessHandlersTest : public ::testing::Test {
 protected:
  ProcessHandlersTest() {
    Options options;
    options.mode = Mode::Stateful;
    server_ = std::make_unique<PdmServer>(options);
    server_->Start();
    // The store is filled under StoreMutex because the server is already running. The guard is
    // released when the constructor returns.
    std::lock_guard lock(server_->StoreMutex());
    Store& store = server_->GetStore();
    store.Put({"Document", "D-1", "A", "d1.prt", "RELEASED", "", "", "", {}});
    // BEGIN -> mail (system) -> check (user) -> END
    AddProcess(store, "EO-1", "R-1", {{"mail", "SYSTEM_CMD", "", ""}, {"check", "User", "ann", ""}},
               {{"step_BEGIN", "mail"}, {"mail", "check"}, {"check", "step_END"}});
    // BEGIN -> a -> b -> a
    AddProcess(store, "EO-C", "R-C", {{"a", "SYSTEM_CMD", "", ""}, {"b", "TOOL", "", ""}},
               {{"step_BEGIN", "a"}, {"a", "b"}, {"b", "a"}});
  }
  // Sends one request as `user` carrying the given Method elements. A missing reply is recorded as
  // a test failure and yields an empty document, on which Code and Message read empty strings.
  pugi::xml_document Post(const std::string& user, const std::string& methods) {
    httplib::Client client("127.0.0.1", server_->Port());
    auto reply = client.Post("/VIXServer/vix",
                             "<Request><Session><User>" + user + "</User></Session>" + methods + "</Request>", "text/xml");
    pugi::xml_document document;
    EXPECT_TRUE(reply);
    if (reply) document.load_string(reply->body.c_str());
    return document;
  }
  // The revision is fixed at A, the revision D-1 was put with, so attaching D-1 succeeds while D-9
  // is not found.
  static std::string Attach(const std::string& eo, const std::string& key) {
    return "<Method><Name>EO_DocAttachToBusinessProcess</Name><IN_OBJECT id=\"EO\"><ATTRS><ATTR id=\"EO.EO_ID\" value=\"" +
           eo + "\"/></ATTRS></IN_OBJECT><IN_OBJECT id=\"DOC\"><ATTRS><ATTR id=\"DOC.DOC_KEY\" value=\"" + key +
           "\"/><ATTR id=\"DOC.REVISION\" value=\"A\"/></ATTRS></IN_OBJECT><LINK id=\"EO_ATTACHED_DOC\"><ATTRS>"
           "<ATTR id=\"EO_ATTACHED_DOC.EO_ID\" value=\"" + eo + "\"/><ATTR id=\"EO_ATTACHED_DOC.DOC_KEY\" value=\"" + key +
           "\"/><ATTR id=\"EO_ATTACHED_DOC.REVISION\" value=\"A\"/></ATTRS></LINK><PARAMS><PARAM id=\"EO_ID\" value=\"" +
           eo + "\"/></PARAMS></Method>";
  }
  // Names the process only by its EO id, and serves both the launch and the map query.
  static std::string OnProcess(const char* name, const std::string& eo) {
    return std::string("<Method><Name>") + name +
           "</Name><IN_OBJECT id=\"EO\"><ATTRS><ATTR id=\"EO.EO_ID\" value=\"" + eo + "\"/></ATTRS></IN_OBJECT></Method>";
  }
  // A step is named by EO, route and step id. A route other than the one the process was added
  // with (R-9 against R-1) is refused as a missing object.
  static std::string OnStep(const char* name, const std::string& eo, const std::string& route, const std::string& step) {
    return std::string("<Method><Name>") + name +
           "</Name><IN_OBJECT id=\"EO_ROUTE_USER_STEP\"><ATTRS><ATTR id=\"EO_ROUTE_USER_STEP.EO_ID\" value=\"" + eo +
           "\"/><ATTR id=\"EO_ROUTE_USER_STEP.ROUTE_ID\" value=\"" + route +
           "\"/><ATTR id=\"EO_ROUTE_USER_STEP.STEP_ID\" value=\"" + step + "\"/></ATTRS></IN_OBJECT></Method>";
  }
  static std::string Code(const pugi::xml_document& d) { return d.select_node("//MethodResponse/ResultCode").node().text().get(); }
  // The ID of the first Message, or an empty string when the reply has none.
  static std::string Message(const pugi::xml_document& d) {
    return d.select_node("//MethodResponse/Messages/Message/@ID").attribute().value();
  }
  // Returns a copy made under the lock, so a status read afterwards does not change with later
  // requests. The EO must exist in the store.
  Object Process(const std::string& eo) {
    std::lock_guard lock(server_->StoreMutex());
    return *server_->GetStore().Find("EO", eo, "");
  }
  std::unique_ptr<PdmServer> server_;
};

TEST_F(ProcessHandlersTest, TheLaunchPassesTheServersOwnStepsAndTheApprovalEndsTheProcess) {
  // Launching with nothing attached is refused; the attach that follows makes the later launch
  // possible.
  EXPECT_EQ(Message(Post("ann", OnProcess("EO_Launch", "EO-1"))), "E-TEST-NOTHING_ATTACHED");
  EXPECT_EQ(Code(Post("ann", Attach("EO-1", "D-1"))), "Ok");
  EXPECT_EQ(Message(Post("ann", Attach("EO-1", "D-9"))), "E-TEST-NO_OBJECT");
  // The launch runs the system step mail itself and stops at check, the first user step, as the
  // next two checks confirm.
  EXPECT_EQ(Code(Post("ann", OnProcess("EO_Launch", "EO-1"))), "Ok");
  EXPECT_EQ(Process("EO-1").status, "IN PROGRESS");
  EXPECT_EQ(Process("EO-1").attributes.at("CURRENT_STEP"), "check");

  pugi::xml_document map = Post("ann", OnProcess("HalvoQueryEOMap", "EO-1"));
  EXPECT_STREQ(map.select_node("//EOMap/Steps/Step[@CURRENT_STEP='TRUE']/@STEP_ID").attribute().value(), "check");
  // Three links, the three pairs EO-1 was added with.
  EXPECT_EQ(map.select_nodes("//EOMap/Links/Link").size(), 3u);

  // Attaching to a launched process, launching twice, approving as someone else: refused.
  EXPECT_EQ(Message(Post("ann", Attach("EO-1", "D-1"))), "E-TEST-EO_STATUS");
  EXPECT_EQ(Message(Post("ann", OnProcess("EO_Launch", "EO-1"))), "E-TEST-EO_STATUS");
  EXPECT_EQ(Message(Post("bob", OnStep("EO_ApproveStep", "EO-1", "R-1", "check"))), "E-TEST-NOT_PERFORMER");
  // R-9 names no route of EO-1.
  EXPECT_EQ(Message(Post("ann", OnStep("EO_ApproveStep", "EO-1", "R-9", "check"))), "E-TEST-NO_OBJECT");
  // None of the refused requests moved the process.
  EXPECT_EQ(Process("EO-1").attributes.at("CURRENT_STEP"), "check");

  // ann performs check, and its only link leads to step_END, so the approval completes the process
  // and clears CURRENT_STEP.
  EXPECT_EQ(Code(Post("ann", OnStep("EO_ApproveStep", "EO-1", "R-1", "check"))), "Ok");
  EXPECT_EQ(Process("EO-1").status, "COMPLETED");
  EXPECT_EQ(Process("EO-1").attributes.at("CURRENT_STEP"), "");
}

// a and b lead to each other, so the walk from BEGIN never reaches an end. The launch fails with
// E-TEST-CYCLE and leaves the status UNDEFINED with no current step.
TEST_F(ProcessHandlersTest, ACycleInTheStepMapRefusesTheLaunchAndChangesNothing) {
  // ASSERT, because without the attachment the launch would be refused as NOTHING_ATTACHED and the
  // cycle would go untested.
  ASSERT_EQ(Code(Post("ann", Attach("EO-C", "D-1"))), "Ok");
  pugi::xml_document reply = Post("ann", OnProcess("EO_Launch", "EO-C"));
  EXPECT_EQ(Message(reply), "E-TEST-CYCLE");
  EXPECT_EQ(Process("EO-C").status, "UNDEFINED");
  EXPECT_EQ(Process("EO-C").attributes.at("CURRENT_STEP"), "");
}

}  // namespace
}  // namespace process_handlers_test
}  // namespace pdmserver
