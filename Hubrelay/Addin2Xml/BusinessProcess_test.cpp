// Business processes and the workflow editor of the request object against the stateful PDM test
// server over real HTTP: attaching a file's document and item and launching the process (one
// method of the joined request failing attaches nothing), the performer of the first step (a cyclic step map), the
// tasks of a user through a process's life, the objects and the workspace of a step, the task
// list, and the editor's wait ended by its close event, by WM_QUIT, and a nested call meanwhile.
#include <gtest/gtest.h>

#include <functional>

#include "Hubrelay/testsupport/CheckOutTestSupport.h"
#include "Hubrelay/testsupport/TraceCapture.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Outside/Registration.h"
#include "Shared/ClientWrappers.h"
#include "testing/pdmserver/ProcessHandlers.h"

namespace {
namespace business_process_test {

using namespace checkout_test;
using outside::Standin;
using pdmserver::process_handlers::StepSpec;

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

class ProcessTest : public CheckOutTest {
 protected:
  void SetUp() override {
    CheckOutTest::SetUp();
    CResourceMsg& table = CResourceMsg::Instance();
    table.AddMessage(40044, L"CAD Integration Open Workspace");
    table.AddMessage(40046, L"You must be connected in the Vix Client.");
  }

  void AddProcess(const std::string& eo, const std::vector<StepSpec>& steps,
                  const std::vector<std::pair<std::string, std::string>>& links, const std::string& status = "UNDEFINED",
                  const std::string& current = {}) {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::process_handlers::AddProcess(server_.GetStore(), eo, "R-" + eo, steps, links, status, current);
  }
  // BEGIN -> ids[0] -> ids[1] -> ... -> END
  static std::vector<std::pair<std::string, std::string>> Chain(const std::vector<std::string>& ids) {
    std::vector<std::pair<std::string, std::string>> links;
    std::string from = "step_BEGIN";
    for (const std::string& id : ids) {
      links.emplace_back(from, id);
      from = id;
    }
    links.emplace_back(from, "step_END");
    return links;
  }
  void AddMember(const std::string& group, const std::string& user) {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::process_handlers::AddGroupMember(server_.GetStore(), group, user);
  }
  std::string ProcessStatus(const std::string& eo) {
    auto process = Stored("EO", eo, "");
    return process ? process->status : "(none)";
  }
  std::string Current(const std::string& eo) {
    auto process = Stored("EO", eo, "");
    return process ? process->attributes["CURRENT_STEP"] : "(none)";
  }
  std::string Performer(const std::string& eo, const std::string& step) {
    auto s = Stored("EO_STEP", eo, step);
    return s ? s->attributes["USER_NAME"] : "(none)";
  }
  // The objects attached to a process, as "type key revision".
  std::vector<std::string> Attached(const std::string& eo) {
    std::lock_guard lock(server_.StoreMutex());
    std::vector<std::string> out;
    for (const pdmserver::Link* l : server_.GetStore().LinksFrom(eo, ""))
      if (l->type == "EO_ATTACHED") out.push_back(l->attributes.at("type") + " " + l->toKey + " " + l->toRevision);
    return out;
  }

  struct Task {
    std::wstring route, step, user;
    LONG status = -1, stepType = -1;
    VARIANT_BOOL ok = VARIANT_FALSE;
  };
  static Task CurrentTask(CAddin2Xml* addin, const std::wstring& eo) {
    Task t;
    BSTR route = nullptr, step = nullptr, user = nullptr;
    EXPECT_EQ(addin->GetCurrentTask(_bstr_t(eo.c_str()), &route, &t.status, &step, &t.stepType, &user, &t.ok), S_OK);
    t.route = route ? BstrToWstring(route) : L"(null)";
    t.step = step ? BstrToWstring(step) : L"(null)";
    t.user = user ? BstrToWstring(user) : L"(null)";
    SysFreeString(route);
    SysFreeString(step);
    SysFreeString(user);
    return t;
  }
};

// ---- attach and launch --------------------------------------------------------------------------------

TEST_F(ProcessTest, AttachingJoinsTheRequestsAndLaunchesOnlyWhenEveryMethodSucceeds) {
  PutDocument("bracket.prt", "D-1", "A", "RELEASED");
  PutItem("I-1", "D-1", "A");
  auto jsmith = Login(L"jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"bracket.prt");
  ASSERT_FALSE(header.empty());

  struct Case {
    const char* what;
    VARIANT_BOOL item, doc, launch;
    bool deniedItem;
    std::vector<std::string> methods;  // per request posted
    VARIANT_BOOL expected;
    std::vector<std::string> attached;
    const char* status;
  } cases[] = {
      {"the document alone, launched", 0, VARIANT_TRUE, VARIANT_TRUE, false,
       {"EO_DocAttachToBusinessProcess", "EO_Launch"}, VARIANT_TRUE, {"Document D-1 A"}, "IN PROGRESS"},
      {"both in one request, launched", VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE, false,
       {"EO_DocAttachToBusinessProcess+EO_ItemAttachToBusinessProcess", "EO_Launch"}, VARIANT_TRUE,
       {"Document D-1 A", "Item I-1 A"}, "IN PROGRESS"},
      {"the item refused: no launch", VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE, true,
       {"EO_DocAttachToBusinessProcess+EO_ItemAttachToBusinessProcess"}, VARIANT_FALSE, {}, "UNDEFINED"},
      {"the item alone, not launched", VARIANT_TRUE, 0, 0, false, {"EO_ItemAttachToBusinessProcess"}, VARIANT_TRUE,
       {"Item I-1 A"}, "UNDEFINED"},
      {"a flag of 1 is not true: nothing sent", 1, 1, VARIANT_TRUE, false, {}, VARIANT_FALSE, {}, "UNDEFINED"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string eo = "EO-" + std::to_string(++n);
    AddProcess(eo, {{"check", "User", "jsmith", ""}}, Chain({"check"}));
    Change("Item", "I-1", "A", [&](pdmserver::Object& item) {
      item.attributes["deniedUsers"] = c.deniedItem ? "jsmith" : "";
    });
    server_.ClearRequests();
    const size_t reported = Codes(jsmith.get()).size();

    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(jsmith->AttachToBusinessProcess(_bstr_t(L"bracket.prt"), _bstr_t(header.c_str()),
                                              _bstr_t(Utf8ToWide(eo).c_str()), c.item, c.doc, c.launch, &ok),
              S_OK);
    EXPECT_EQ(ok, c.expected);
    std::vector<std::string> posted;
    for (const pdmserver::ReceivedRequest& r : server_.Requests()) {
      std::string joined;
      for (const std::string& m : r.methodNames) joined += (joined.empty() ? "" : "+") + m;
      posted.push_back(joined);
    }
    EXPECT_EQ(posted, c.methods);
    EXPECT_EQ(Attached(eo), c.attached);
    EXPECT_EQ(ProcessStatus(eo), c.status);
    if (c.deniedItem) {
      ASSERT_EQ(Codes(jsmith.get()).size(), reported + 1);
      EXPECT_EQ(Codes(jsmith.get()).back(), 40048);
      EXPECT_TRUE(Contains(LastText(jsmith.get()), L"may not attach Item 'I-1'")) << WideToUtf8(LastText(jsmith.get()));
    } else {
      EXPECT_EQ(Codes(jsmith.get()).size(), reported) << "nothing reported";
    }
  }
}

TEST_F(ProcessTest, ALaunchTheServerRefusesIsAFailureWithoutAMessage) {
  PutDocument("bracket.prt", "D-1", "A", "RELEASED");
  auto jsmith = Login(L"jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"bracket.prt");
  // The first user step has nobody to perform it: the server does not launch.
  AddProcess("EO-1", {{"check", "User", "", ""}}, Chain({"check"}));
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(jsmith->AttachToBusinessProcess(_bstr_t(L"bracket.prt"), _bstr_t(header.c_str()), _bstr_t(L"EO-1"), 0,
                                            VARIANT_TRUE, VARIANT_TRUE, &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Attached("EO-1"), std::vector<std::string>{"Document D-1 A"});
  EXPECT_EQ(ProcessStatus("EO-1"), "UNDEFINED");
  EXPECT_TRUE(Codes(jsmith.get()).empty());

  // A header that is not one fails the member, which still answers S_OK.
  EXPECT_EQ(jsmith->AttachToBusinessProcess(_bstr_t(L"bracket.prt"), _bstr_t(L"<not a header"), _bstr_t(L"EO-1"), 0,
                                            VARIANT_TRUE, 0, &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(jsmith->AttachToBusinessProcess(nullptr, nullptr, nullptr, 0, 0, 0, nullptr), E_POINTER);
}

// ---- the first step ----------------------------------------------------------------------------------

TEST_F(ProcessTest, TheLoggedInUserBecomesThePerformerOfTheFirstUserOrGroupStep) {
  AddMember("reviewers", "jsmith");
  struct Case {
    const char* what;
    std::vector<StepSpec> steps;
    std::vector<std::string> chain;
    const char* status;
    VARIANT_BOOL expected;
    std::vector<std::string> methods;
    const char* performer;  // of step "first"
  } cases[] = {
      {"after a system step, a user step without a performer", {{"sys", "SYSTEM_CMD", "", ""}, {"first", "User", "", ""}},
       {"sys", "first"}, "UNDEFINED", VARIANT_TRUE,
       {"HalvoQueryEOMap", "EO_GetAttributes", "EO_GetStepAttrs", "EO_UpdateUserStep"}, "jsmith"},
      {"a user step of another user", {{"first", "User", "mbrown", ""}}, {"first"}, "UNDEFINED", VARIANT_TRUE,
       {"HalvoQueryEOMap", "EO_GetAttributes", "EO_GetStepAttrs", "EO_UpdateUserStep"}, "jsmith"},
      {"his own step: nothing sent", {{"first", "User", "jsmith", ""}}, {"first"}, "UNDEFINED", VARIANT_TRUE,
       {"HalvoQueryEOMap", "EO_GetAttributes", "EO_GetStepAttrs"}, "jsmith"},
      {"a group step of his group", {{"first", "Group", "", "reviewers"}}, {"first"}, "UNDEFINED", VARIANT_TRUE,
       {"HalvoQueryEOMap", "EO_GetAttributes", "EO_GetStepAttrs", "HalvoQuery_UserBelongToGroup"}, ""},
      {"a group step of another group", {{"first", "Group", "", "approvers"}}, {"first"}, "UNDEFINED", VARIANT_FALSE,
       {"HalvoQueryEOMap", "EO_GetAttributes", "EO_GetStepAttrs", "HalvoQuery_UserBelongToGroup"}, ""},
      {"a launched process changes nothing", {{"first", "User", "mbrown", ""}}, {"first"}, "IN PROGRESS",
       VARIANT_FALSE, {"HalvoQueryEOMap", "EO_GetAttributes"}, "mbrown"},
      {"no user or group step", {{"sys", "SYSTEM_CMD", "", ""}}, {"sys"}, "UNDEFINED", VARIANT_FALSE,
       {"HalvoQueryEOMap"}, "(none)"},
  };
  auto jsmith = Login(L"jsmith");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string eo = "EO-" + std::to_string(++n);
    AddProcess(eo, c.steps, Chain(c.chain), c.status, std::string(c.status) == "IN PROGRESS" ? "first" : "");
    server_.ClearRequests();
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(jsmith->SetUserForBusinessProcessFirstStep(_bstr_t(Utf8ToWide(eo).c_str()), _bstr_t(L"ignored"), &ok),
              S_OK);
    EXPECT_EQ(ok, c.expected);
    EXPECT_EQ(MethodsPosted(), c.methods);
    EXPECT_EQ(Performer(eo, "first"), c.performer);
  }
  EXPECT_TRUE(Codes(jsmith.get()).empty());
}

// A step map that stops short (no link from a step the walk reaches, or none from the start) is a
// reply the hub cannot read: the server error names the step, and the call answers false.
TEST_F(ProcessTest, AStepMapWithoutALinkFromAStepIsAServerError) {
  struct Case {
    const char* eo;
    std::vector<std::pair<std::string, std::string>> links;
    const wchar_t* step;
  } cases[] = {
      {"EO-DEAD", {{"step_BEGIN", "a"}}, L"a"},
      {"EO-NOSTART", {{"a", "late"}, {"late", "step_END"}}, L"step_BEGIN"},
  };
  auto jsmith = Login(L"jsmith");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eo);
    AddProcess(c.eo, {{"a", "SYSTEM_CMD", "", ""}, {"late", "User", "", ""}}, c.links);
    Script().Reset();
    Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
    server_.ClearRequests();
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(jsmith->SetUserForBusinessProcessFirstStep(_bstr_t(Utf8ToWide(c.eo).c_str()), nullptr, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(MethodsPosted(), std::vector<std::string>{"HalvoQueryEOMap"});
    EXPECT_EQ(Performer(c.eo, "late"), "");
    for (const std::wstring& f : Script().Failures()) ADD_FAILURE() << WideToUtf8(f);
    ASSERT_EQ(Script().Shown().size(), 1u);
    EXPECT_EQ(Script().Shown()[0].text,
              L"The reply of the server cannot be read: the step map of the reply has no link from step \"" +
                  std::wstring(c.step) + L"\".");
  }
}

TEST_F(ProcessTest, ACyclicStepMapEndsTheWalk) {
  // BEGIN -> a -> b -> a: two steps that are neither user nor group steps lead back to each other.
  AddProcess("EO-C", {{"a", "SYSTEM_CMD", "", ""}, {"b", "TRANSPORT", "", ""}, {"late", "User", "", ""}},
             {{"step_BEGIN", "a"}, {"a", "b"}, {"b", "a"}, {"late", "step_END"}});
  auto jsmith = Login(L"jsmith");
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(jsmith->SetUserForBusinessProcessFirstStep(_bstr_t(L"EO-C"), nullptr, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(MethodsPosted(), std::vector<std::string>{"HalvoQueryEOMap"});
  EXPECT_EQ(Performer("EO-C", "late"), "");
  EXPECT_TRUE(Shown().empty()) << "a cycle is no assertion";

  // The server's own walk stops there too: the launch is refused.
  PutDocument("bracket.prt", "D-1", "A", "RELEASED");
  const std::wstring header = CurrentHeader(jsmith.get(), L"bracket.prt");
  EXPECT_EQ(jsmith->AttachToBusinessProcess(_bstr_t(L"bracket.prt"), _bstr_t(header.c_str()), _bstr_t(L"EO-C"), 0,
                                            VARIANT_TRUE, VARIANT_TRUE, &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(ProcessStatus("EO-C"), "UNDEFINED");
}

// ---- tasks ------------------------------------------------------------------------------------------------

TEST_F(ProcessTest, TheTasksOfAProcessAreAssignedPickedUpPutBackAndApprovedInTurn) {
  PutDocument("bracket.prt", "D-1", "A", "RELEASED");
  AddMember("reviewers", "mbrown");
  AddProcess("EO-1", {{"check", "User", "", ""}, {"notify", "SYSTEM_CMD", "", ""}, {"review", "Group", "", "reviewers"}},
             Chain({"check", "notify", "review"}));
  auto jsmith = Login(L"jsmith");
  auto mbrown = Login(L"mbrown");
  const std::wstring header = CurrentHeader(jsmith.get(), L"bracket.prt");

  // Not launched yet: the status and route, no step.
  Task t = CurrentTask(jsmith.get(), L"EO-1");
  EXPECT_EQ(t.ok, VARIANT_TRUE);
  EXPECT_EQ(t.status, EO_STATUS_UNDEFINED);
  EXPECT_EQ(t.route, L"R-EO-1");
  EXPECT_EQ(t.step, L"(null)");
  EXPECT_EQ(t.stepType, EO_STEP_GUI_UNASSIGNED);

  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(jsmith->SetUserForBusinessProcessFirstStep(_bstr_t(L"EO-1"), nullptr, &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(jsmith->AttachToBusinessProcess(_bstr_t(L"bracket.prt"), _bstr_t(header.c_str()), _bstr_t(L"EO-1"), 0,
                                            VARIANT_TRUE, VARIANT_TRUE, &ok),
            S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);

  // His task.
  t = CurrentTask(jsmith.get(), L"EO-1");
  EXPECT_EQ(t.ok, VARIANT_TRUE);
  EXPECT_EQ(t.status, EO_STATUS_IN_PROGRESS);
  EXPECT_EQ(t.step, L"check");
  EXPECT_EQ(t.stepType, EO_STEP_GUI_USER);
  EXPECT_EQ(t.user, L"jsmith");

  // Another user may not approve it; the server's text is reported.
  user_ = L"mbrown";
  EXPECT_EQ(mbrown->ApproveTask(_bstr_t(L"EO-1"), _bstr_t(L"R-EO-1"), _bstr_t(L"check"), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Codes(mbrown.get()), std::vector<long>{40048});
  EXPECT_TRUE(Contains(LastText(mbrown.get()), L"does not perform step 'check'"));
  // He hands it to mbrown, who approves it: the system step runs, the group step waits.
  user_ = L"jsmith";
  EXPECT_EQ(jsmith->AssignTask(_bstr_t(L"EO-1"), _bstr_t(L"R-EO-1"), _bstr_t(L"check"), _bstr_t(L"mbrown"),
                               EO_STEP_GUI_USER, &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Performer("EO-1", "check"), "mbrown");
  user_ = L"mbrown";
  EXPECT_EQ(mbrown->ApproveTask(_bstr_t(L"EO-1"), _bstr_t(L"R-EO-1"), _bstr_t(L"check"), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Current("EO-1"), "review");

  // A group step nobody picked up: the group type, no user.
  t = CurrentTask(mbrown.get(), L"EO-1");
  EXPECT_EQ(t.step, L"review");
  EXPECT_EQ(t.stepType, EO_STEP_GUI_GROUP);
  EXPECT_EQ(t.user, L"(null)");

  // jsmith is no reviewer: his pick-up is refused and reported.
  user_ = L"jsmith";
  EXPECT_EQ(jsmith->AssignTask(_bstr_t(L"EO-1"), _bstr_t(L"R-EO-1"), _bstr_t(L"review"), nullptr, EO_STEP_GUI_GROUP,
                               &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Codes(jsmith.get()), std::vector<long>{40048});
  EXPECT_TRUE(Contains(LastText(jsmith.get()), L"not a member of group 'reviewers'"));

  // mbrown picks it up, puts it back, picks it up again and approves it: the process is done.
  user_ = L"mbrown";
  EXPECT_EQ(mbrown->AssignTask(_bstr_t(L"EO-1"), _bstr_t(L"R-EO-1"), _bstr_t(L"review"), nullptr, EO_STEP_GUI_GROUP,
                               &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(CurrentTask(mbrown.get(), L"EO-1").user, L"mbrown");
  EXPECT_EQ(mbrown->PutBackGroupTask(_bstr_t(L"EO-1"), _bstr_t(L"R-EO-1"), _bstr_t(L"review"), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Performer("EO-1", "review"), "");
  EXPECT_EQ(mbrown->PutBackGroupTask(_bstr_t(L"EO-1"), _bstr_t(L"R-EO-1"), _bstr_t(L"review"), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE) << "nothing to put back";
  EXPECT_EQ(mbrown->AssignTask(_bstr_t(L"EO-1"), _bstr_t(L"R-EO-1"), _bstr_t(L"review"), nullptr, EO_STEP_GUI_GROUP,
                               &ok),
            S_OK);
  EXPECT_EQ(mbrown->ApproveTask(_bstr_t(L"EO-1"), _bstr_t(L"R-EO-1"), _bstr_t(L"review"), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  t = CurrentTask(mbrown.get(), L"EO-1");
  EXPECT_EQ(t.ok, VARIANT_TRUE);
  EXPECT_EQ(t.status, EO_STATUS_COMPLETED);
  EXPECT_EQ(t.step, L"(null)");
}

TEST_F(ProcessTest, CurrentTaskEdgeCases) {
  AddProcess("EO-S", {{"run", "SYSTEM_CMD", "", ""}}, Chain({"run"}), "IN PROGRESS", "run");
  AddProcess("EO-R", {{"check", "User", "jsmith", ""}}, Chain({"check"}), "rejected");
  AddProcess("EO-X", {{"check", "User", "jsmith", ""}}, Chain({"check"}), "ON HOLD");
  auto jsmith = Login(L"jsmith");

  // A current system step: type 0, no user.
  Task t = CurrentTask(jsmith.get(), L"EO-S");
  EXPECT_EQ(t.ok, VARIANT_TRUE);
  EXPECT_EQ(t.step, L"run");
  EXPECT_EQ(t.stepType, EO_STEP_GUI_UNASSIGNED);
  EXPECT_EQ(t.user, L"(null)");

  // Status names are read without regard to case.
  t = CurrentTask(jsmith.get(), L"EO-R");
  EXPECT_EQ(t.ok, VARIANT_TRUE);
  EXPECT_EQ(t.status, EO_STATUS_REJECTED);

  // An unknown status name, and a process the server does not know (no row, so no status name),
  // are replies the hub cannot read: the server error says what is wrong, then false with the outs
  // set so far.
  const std::pair<const wchar_t*, const wchar_t*> unreadable[] = {
      {L"EO-X", L"the reply names an unknown process status \"ON HOLD\""},
      {L"EO-NONE", L"the reply gives no process status"},
  };
  for (const auto& [eo, why] : unreadable) {
    SCOPED_TRACE(WideToUtf8(eo));
    Script().Reset();
    Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
    t = CurrentTask(jsmith.get(), eo);
    EXPECT_EQ(t.ok, VARIANT_FALSE);
    EXPECT_EQ(t.status, EO_STATUS_UNKNOWN);
    EXPECT_EQ(t.route, L"(null)");
    for (const std::wstring& f : Script().Failures()) ADD_FAILURE() << WideToUtf8(f);
    ASSERT_EQ(Script().Shown().size(), 1u);
    EXPECT_EQ(Script().Shown()[0].text, std::wstring(L"The reply of the server cannot be read: ") + why + L".");
  }

  // The step map refused: false, with the status and route read before it and no step; nothing is
  // shown or kept.
  Script().Reset();
  server_.Fail("HalvoQueryEOMap", "E-TEST-DOWN", "The step map is not available.");
  t = CurrentTask(jsmith.get(), L"EO-S");
  EXPECT_EQ(t.ok, VARIANT_FALSE);
  EXPECT_EQ(t.status, EO_STATUS_IN_PROGRESS);
  EXPECT_EQ(t.route, L"R-EO-S");
  EXPECT_EQ(t.step, L"(null)");
  EXPECT_EQ(t.stepType, EO_STEP_GUI_UNASSIGNED);
  EXPECT_TRUE(Script().Shown().empty());
  EXPECT_TRUE(Codes(jsmith.get()).empty());
  server_.ClearScripts();

  BSTR route = nullptr;
  LONG status = 0;
  EXPECT_EQ(jsmith->GetCurrentTask(_bstr_t(L"EO-S"), &route, &status, nullptr, nullptr, nullptr, nullptr), E_POINTER);
}

TEST_F(ProcessTest, AssignTaskByStepType) {
  AddProcess("EO-1", {{"check", "User", "mbrown", ""}}, Chain({"check"}));
  auto jsmith = Login(L"jsmith");
  VARIANT_BOOL ok = VARIANT_TRUE;
  // An empty user is the logged-in one.
  EXPECT_EQ(jsmith->AssignTask(_bstr_t(L"EO-1"), _bstr_t(L"R-EO-1"), _bstr_t(L"check"), _bstr_t(L""),
                               EO_STEP_GUI_USER, &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Performer("EO-1", "check"), "jsmith");
  // Another step type sends nothing.
  server_.ClearRequests();
  EXPECT_EQ(jsmith->AssignTask(_bstr_t(L"EO-1"), _bstr_t(L"R-EO-1"), _bstr_t(L"check"), nullptr, 2, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_TRUE(MethodsPosted().empty());
  // A user step the server refuses (a wrong route) is not reported.
  EXPECT_EQ(jsmith->AssignTask(_bstr_t(L"EO-1"), _bstr_t(L"R-OTHER"), _bstr_t(L"check"), nullptr, EO_STEP_GUI_USER,
                               &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_TRUE(Codes(jsmith.get()).empty());
}

// ---- the objects and the workspace of a step -----------------------------------------------------------

TEST_F(ProcessTest, TheObjectsOfAStepAreReadByColumnName) {
  PutDocument("bracket.prt", "D-1", "A", "RELEASED");
  PutDocument("plate.prt", "D-2", "B", "UNDEFINED");
  PutItem("I-1", "D-1", "A");
  Change("Item", "I-1", "A", [](pdmserver::Object& item) { item.name.clear(); });
  PutItem("I-2", "D-1", "A");
  AddProcess("EO-1", {{"check", "User", "jsmith", ""}}, Chain({"check"}));
  AddProcess("EO-EMPTY", {{"check", "User", "jsmith", ""}}, Chain({"check"}));
  {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Store& store = server_.GetStore();
    const std::vector<std::vector<std::string>> attached = {
        {"Item", "I-1", "A"}, {"Item", "I-2", "A"}, {"Document", "D-1", "A"}, {"Document", "D-2", "B"}};
    for (const std::vector<std::string>& a : attached)
      store.AddLink({"EO_ATTACHED", "EO-1", "", a[1], a[2], {{"type", a[0]}}});
  }
  auto jsmith = Login(L"jsmith");

  // The first item has no name: its row lacks that attribute, which the second row adds.
  _variant_t values, header;
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(jsmith->QueryTaskRelatedObjects(_bstr_t(L"EO-1"), _bstr_t(L"R-EO-1"), _bstr_t(L"check"), VARIANT_TRUE,
                                            &values.GetVARIANT(), &header.GetVARIANT(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(header_test::Names(header),
            (std::vector<std::wstring>{L"ITEM.ITEM_KEY", L"ITEM.REVISION", L"ITEM.STATUS", L"ITEM.ITEM_NAME"}));
  EXPECT_EQ(header_test::Rows(values), (std::vector<std::vector<std::wstring>>{
                                           {L"I-1", L"A", L"RELEASED", L""}, {L"I-2", L"A", L"RELEASED", L"Item I-2"}}));

  EXPECT_EQ(jsmith->QueryTaskRelatedObjects(_bstr_t(L"EO-1"), _bstr_t(L"R-EO-1"), _bstr_t(L"check"), VARIANT_FALSE,
                                            &values.GetVARIANT(), &header.GetVARIANT(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(header_test::Names(header),
            (std::vector<std::wstring>{L"DOC.DOC_KEY", L"DOC.REVISION", L"DOC.DOC_NAME", L"DOC.STATUS"}));
  EXPECT_EQ(header_test::Rows(values),
            (std::vector<std::vector<std::wstring>>{{L"D-1", L"A", L"bracket.prt", L"RELEASED"},
                                                    {L"D-2", L"B", L"plate.prt", L"UNDEFINED"}}));

  // No rows: true, and the caller's VARIANTs stay as they were.
  _variant_t keptValues(L"kept"), keptHeader(7L);
  EXPECT_EQ(jsmith->QueryTaskRelatedObjects(_bstr_t(L"EO-EMPTY"), _bstr_t(L"R-EO-EMPTY"), _bstr_t(L"check"),
                                            VARIANT_TRUE, &keptValues.GetVARIANT(), &keptHeader.GetVARIANT(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(keptValues.vt, VT_BSTR);
  EXPECT_EQ(keptHeader.vt, VT_I4);

  // A step the server does not know: its text is reported.
  EXPECT_EQ(jsmith->QueryTaskRelatedObjects(_bstr_t(L"EO-1"), _bstr_t(L"R-EO-1"), _bstr_t(L"nowhere"), VARIANT_TRUE,
                                            &keptValues.GetVARIANT(), &keptHeader.GetVARIANT(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Codes(jsmith.get()), std::vector<long>{40048});
  EXPECT_TRUE(Contains(LastText(jsmith.get()), L"has no step 'nowhere'"));
}

TEST_F(ProcessTest, TheWorkspaceOfAStepGoesToTheClientApplication) {
  auto jsmith = Login(L"jsmith");
  outside::StandinClass& workspaces = Standin(L"vix.WorkspaceMgr");
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(jsmith->OpenWorkspaceStepAttachedItem(_bstr_t(L"EO-1"), _bstr_t(L"R-1"), _bstr_t(L"check"), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(workspaces.CallsOf(L"AddWorkspace").size(), 1u);
  EXPECT_EQ(BstrToWstring(workspaces.CallsOf(L"AddWorkspace")[0].args[0].bstrVal),
            IVixApplication::AttachedItemsWorkspaceText(L"EO-1", L"R-1", L"check"));

  // The preference that asks for the client's own session, which is not there.
  UseServerPreferences("<P><OPEN_WORKSPACE_VIX_CONNECTED>YES</OPEN_WORKSPACE_VIX_CONNECTED></P>");
  auto connectedOnly = Login(L"jsmith");
  workspaces.ClearCalls();
  EXPECT_EQ(connectedOnly->OpenWorkspaceStepAttachedItem(_bstr_t(L"EO-1"), _bstr_t(L"R-1"), _bstr_t(L"check"), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Codes(connectedOnly.get()), std::vector<long>{40046});
  EXPECT_TRUE(workspaces.CallsOf(L"AddWorkspace").empty());
  EXPECT_EQ(connectedOnly->OpenTaskList(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Codes(connectedOnly.get()), (std::vector<long>{40046, 40046}));
}

TEST_F(ProcessTest, TheTaskListOpensOnTopWhenTheApplicationHasNoneOfItsOwn) {
  outside::StandinClass& tasks = Standin(outside::kTaskListProgId);
  auto jsmith = Login(L"jsmith");
  VARIANT_BOOL ok = VARIANT_FALSE;

  // The client application shows its own.
  EXPECT_EQ(jsmith->OpenTaskList(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Standin(outside::kApplicationProgId).CallNames(), std::vector<std::wstring>{L"ShowTaskList"});
  EXPECT_EQ(tasks.CreatedCount(), 0);

  // Without one the component opens; its window is brought to the top (the list here only loads,
  // it does not show itself in front).
  Standin(outside::kApplicationProgId).Hide(L"ShowTaskList");
  tasks.On(L"Visible", [](outside::StandinCall&) { return S_OK; });
  EXPECT_EQ(jsmith->OpenTaskList(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(tasks.CallNames(), (std::vector<std::wstring>{L"Load", L"Refresh", L"Visible", L"HWnd"}));
  EXPECT_EQ(tasks.CallsOf(L"Visible").at(0).args.at(0).iVal, -1);
  const HWND window = tasks.CallsOf(L"HWnd").at(0).result.lVal;
  ASSERT_TRUE(IsWindow(window));
  EXPECT_EQ(GetForegroundWindow(), window);

  // A second call replaces the list and closes the first; the object's end closes the second.
  EXPECT_EQ(jsmith->OpenTaskList(&ok), S_OK);
  EXPECT_FALSE(IsWindow(window));
  const HWND second = tasks.CallsOf(L"HWnd").at(1).result.lVal;
  EXPECT_TRUE(IsWindow(second));
  addins_.clear();
  jsmith = nullptr;
  EXPECT_FALSE(IsWindow(second));
  EXPECT_EQ(tasks.CallsOf(L"CloseMe").size(), 2u);
}

TEST_F(ProcessTest, TheClientProgramsMembersReturnAtOnceWhenRefusedAndTraceNoLeaving) {
  auto jsmith = Login(L"jsmith");
  UseServerPreferences("<P><OPEN_WORKSPACE_VIX_CONNECTED>YES</OPEN_WORKSPACE_VIX_CONNECTED></P>");
  auto connectedOnly = Login(L"jsmith");
  tracetest::TraceCapture trace;
  ASSERT_TRUE(trace.IsOn());
  const auto frame = tracetest::MemberFrame;
  VARIANT_BOOL ok = VARIANT_TRUE;
  auto workspace = [&ok](CAddin2Xml* addin) {
    addin->OpenWorkspaceStepAttachedItem(_bstr_t(L"EO-1"), _bstr_t(L"R-1"), _bstr_t(L"check"), &ok);
  };
  struct Case {
    const char* what;
    std::function<void()> call;
    std::vector<std::string> lines;
    VARIANT_BOOL expected;
  };
  const Case cases[] = {
      {"the task list", [&] { jsmith->OpenTaskList(&ok); }, frame("OpenTaskList", true), VARIANT_TRUE},
      {"the task list without the client's session", [&] { connectedOnly->OpenTaskList(&ok); },
       frame("OpenTaskList", false), VARIANT_FALSE},
      {"the task list without the client application",
       [&] {
         ASSERT_EQ(outside::RevokeOutsideStandins(), S_OK);
         jsmith->OpenTaskList(&ok);
         ASSERT_EQ(outside::RegisterOutsideStandins(), S_OK);
       },
       frame("OpenTaskList", false), VARIANT_FALSE},
      {"a step's workspace", [&] { workspace(jsmith.get()); }, frame("OpenWorkspaceStepAttachedItem", true),
       VARIANT_TRUE},
      {"a step's workspace without the client's session", [&] { workspace(connectedOnly.get()); },
       frame("OpenWorkspaceStepAttachedItem", false), VARIANT_FALSE},
  };
  trace.Take();
  for (const Case& c : cases) {
    ok = 12;
    c.call();
    EXPECT_EQ(trace.Take("CAddin2Xml::Open"), c.lines) << c.what;
    EXPECT_EQ(ok, c.expected) << c.what;
  }
  EXPECT_EQ(Codes(connectedOnly.get()), (std::vector<long>{40046, 40046}));
}

// ---- the workflow editor ------------------------------------------------------------------------------

class EditorTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    AddProcess("EO-1", {{"check", "User", "jsmith", ""}}, Chain({"check"}), "IN PROGRESS", "check");
  }
  static VARIANT_BOOL Show(CAddin2Xml* addin, const wchar_t* eo = L"EO-1") {
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(addin->ShowWFEditor(_bstr_t(eo), _bstr_t(L"R-CALLER"), &ok), S_OK);
    return ok;
  }
  static long Closed() { return outside::kWfEditorClosedValue; }
  outside::StandinClass& editor_ = Standin(outside::kWfEditorProgId);
};

TEST_F(EditorTest, TheWaitEndsWhenTheEditorSaysItClosed) {
  auto jsmith = Login(L"jsmith");
  // Events that are not the close leave the wait running.
  outside::SetWorkflowEditorEventsOnShow(
      {{1, _variant_t(7L)}, {2, _variant_t(L"saved")}, {3, _variant_t(L"x")}, {1, _variant_t(Closed())}});
  EXPECT_EQ(Show(jsmith.get()), VARIANT_TRUE);
  ASSERT_EQ(editor_.CallsOf(L"IShowWFEditor").size(), 1u);
  // The process's own route and the status text "UNDEFINED", whatever the caller passed.
  const std::vector<_variant_t> args = editor_.CallsOf(L"IShowWFEditor")[0].args;
  EXPECT_EQ(BstrToWstring(args.at(0).bstrVal), L"");
  EXPECT_EQ(BstrToWstring(args.at(1).bstrVal), L"EO-1");
  EXPECT_EQ(BstrToWstring(args.at(2).bstrVal), L"R-EO-1");
  EXPECT_EQ(BstrToWstring(args.at(3).bstrVal), L"UNDEFINED");
  EXPECT_EQ(editor_.CallsOf(L"Init").at(0).args.at(1).iVal, 0);
  // The sink is gone: nothing listens any more, and the event is closed.
  EXPECT_EQ(outside::FireWorkflowEditorEvent(1, _variant_t(Closed())), 0);
  EXPECT_EQ(jsmith->GetWFEditorEvent(), nullptr);

  // An editor without an event source: no wait.
  editor_.On(L"objEvents", [](outside::StandinCall& call) {
    call.result = _variant_t(static_cast<IDispatch*>(nullptr));
    return S_OK;
  });
  outside::SetWorkflowEditorEventsOnShow({});
  EXPECT_EQ(Show(jsmith.get()), VARIANT_TRUE);

  // An editor that refuses to start: the process query's result stands.
  editor_.SetResult(L"Init", outside::Flag(false));
  EXPECT_EQ(Show(jsmith.get()), VARIANT_TRUE);
  server_.Fail("EO_GetAttributes", "E-TEST-DOWN", "The process table is not available.");
  EXPECT_EQ(Show(jsmith.get()), VARIANT_FALSE) << "the process query failed";
  EXPECT_EQ(editor_.CallsOf(L"IShowWFEditor").size(), 2u);
}

// The editor's other events (dispid 1 with another value, dispids 2 and 3) leave the wait running:
// once they have been delivered the close event is still unsignalled, and only the close ends it.
TEST_F(EditorTest, OnlyTheEditorsCloseEndsTheWait) {
  auto jsmith = Login(L"jsmith");
  outside::SetWorkflowEditorEventsOnShow(
      {{1, _variant_t(7L)}, {1, _variant_t(Closed() - 1)}, {2, _variant_t(L"saved")}, {3, _variant_t(L"x")}});
  const DWORD thread = GetCurrentThreadId();
  bool probed = false, signalled = true;
  // The probe runs behind the editor's events: it is posted once the wait is on, after the editor
  // was shown and had posted them.
  auto probe = [&] {
    probed = true;
    // No event any more: the wait is over already.
    HANDLE event = jsmith->GetWFEditorEvent();
    signalled = !event || WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    outside::FireWorkflowEditorEvent(1, _variant_t(Closed()));
  };
  std::function<void()> post = [&] {
    if (jsmith->GetWFEditorEvent()) PostThreadCall(thread, probe);
    else PostThreadCall(thread, post);
  };
  ASSERT_TRUE(PostThreadCall(thread, post));
  EXPECT_EQ(Show(jsmith.get()), VARIANT_TRUE);
  // A wait ended too early leaves the probe queued: it runs now, while what it uses is alive.
  MSG msg{};
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  EXPECT_TRUE(probed);
  EXPECT_FALSE(signalled) << "an event that is not the close ended nothing";
}

// The process query fails: the editor is still shown, with a null route, and the call succeeds
// once the wait completed.
TEST_F(EditorTest, AFailedProcessQueryStillShowsTheEditorWithoutARoute) {
  auto jsmith = Login(L"jsmith");
  server_.Fail("EO_GetAttributes", "E-TEST-DOWN", "The process table is not available.");
  outside::SetWorkflowEditorEventsOnShow({{1, _variant_t(Closed())}});
  EXPECT_EQ(Show(jsmith.get()), VARIANT_TRUE) << "the wait completed";
  ASSERT_EQ(editor_.CallsOf(L"IShowWFEditor").size(), 1u);
  const std::vector<_variant_t> args = editor_.CallsOf(L"IShowWFEditor")[0].args;
  EXPECT_EQ(args.at(1), _variant_t(L"EO-1"));
  EXPECT_EQ(args.at(2).vt, VT_BSTR);
  EXPECT_EQ(args.at(2).bstrVal, nullptr) << "no route";
  EXPECT_EQ(args.at(3), _variant_t(L"UNDEFINED"));
  EXPECT_TRUE(Codes(jsmith.get()).empty()) << "the failed query is not reported";
}

TEST_F(EditorTest, AQuitDuringTheWaitEndsItAsAFailureAndIsPostedAgain) {
  auto jsmith = Login(L"jsmith");
  // The quit arrives while the editor is open (queued behind nothing the editor sends).
  PostQuitMessage(42);
  EXPECT_EQ(Show(jsmith.get()), VARIANT_FALSE);
  MSG msg{};
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 42u);
  EXPECT_EQ(outside::FireWorkflowEditorEvent(1, _variant_t(Closed())), 0) << "the sink was disconnected";
  EXPECT_EQ(jsmith->GetWFEditorEvent(), nullptr);
}

TEST_F(EditorTest, ANestedCallDuringTheWaitIsRefusedAndTheEventIsPrivate) {
  auto jsmith = Login(L"jsmith");
  VARIANT_BOOL nested = VARIANT_TRUE;
  HRESULT nestedHr = E_FAIL;
  bool ran = false, waiting = false, named = true;
  // Runs while the first editor is open, before that editor's close arrives.
  ASSERT_TRUE(PostThreadCall(GetCurrentThreadId(), [&] {
    ran = true;
    waiting = jsmith->GetWFEditorEvent() != nullptr;
    named = OpenEvent(0, FALSE, L"HubrelayWFEditorCloseSW") != nullptr;
    nestedHr = jsmith->ShowWFEditor(_bstr_t(L"EO-1"), nullptr, &nested);
  }));
  outside::SetWorkflowEditorEventsOnShow({{1, _variant_t(Closed())}});
  EXPECT_EQ(Show(jsmith.get()), VARIANT_TRUE);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(waiting);
  EXPECT_FALSE(named) << "nobody else can open the close event";
  EXPECT_EQ(nestedHr, S_OK);
  EXPECT_EQ(nested, VARIANT_FALSE);
  EXPECT_EQ(editor_.CallsOf(L"IShowWFEditor").size(), 1u) << "the nested call showed no editor";

  // The wait is over: the next call shows the editor again.
  outside::SetWorkflowEditorEventsOnShow({{1, _variant_t(Closed())}});
  EXPECT_EQ(Show(jsmith.get()), VARIANT_TRUE);
  EXPECT_EQ(editor_.CallsOf(L"IShowWFEditor").size(), 2u);
}

TEST_F(EditorTest, TheMembersTraceTheirEntryAndExitAsTheFrameSays) {
  auto jsmith = Login(L"jsmith");
  tracetest::TraceCapture trace;
  ASSERT_TRUE(trace.IsOn());
  const std::string current = "CAddin2Xml::GetCurrentTask: ";
  const std::string editor = "CAddin2Xml::ShowWFEditor: ";
  struct Case {
    const char* what;
    std::function<void()> call;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"the current task", [&] { CurrentTask(jsmith.get(), L"EO-1"); }, {current + "Entering", current + "Leaving"}},
      {"a null out-pointer: no Leaving",
       [&] {
         BSTR route = nullptr;
         LONG status = 0;
         jsmith->GetCurrentTask(_bstr_t(L"EO-1"), &route, &status, nullptr, nullptr, nullptr, nullptr);
       },
       {current + "Entering"}},
      {"the editor, through the current task",
       [&] {
         outside::SetWorkflowEditorEventsOnShow({{1, _variant_t(Closed())}});
         Show(jsmith.get());
       },
       {editor + "Entering", current + "Entering", current + "Leaving", editor + "Leaving"}},
      {"the editor with a null out-pointer", [&] { jsmith->ShowWFEditor(_bstr_t(L"EO-1"), nullptr, nullptr); },
       {editor + "Entering"}},
      {"the launch writes none",
       [&] {
         VARIANT_BOOL ok = VARIANT_FALSE;
         jsmith->LaunchBusinessProcess(_bstr_t(L"EO-1"), &ok);
       },
       {}},
  };
  trace.Take();
  for (const Case& c : cases) {
    c.call();
    EXPECT_EQ(trace.Take("CAddin2Xml::"), c.lines) << c.what;
  }
}

TEST_F(EditorTest, TheChecksOfProcessesAndTheEditorNameTheRequestObjectAsTheirSource) {
  auto jsmith = Login(L"jsmith");
  AddProcess("EO-2", {{"check", "User", "", ""}}, Chain({"check"}));
  tracetest::TraceCapture trace;
  ASSERT_TRUE(trace.IsOn());
  struct Case {
    const char* what;
    std::function<void()> call;
    std::vector<std::string> conditions;
  };
  const Case cases[] = {
      {"status and step-type names", [&] { CurrentTask(jsmith.get(), L"EO-1"); }, {"bFound"}},
      {"the walk of the step map",
       [&] {
         VARIANT_BOOL ok = VARIANT_FALSE;
         jsmith->SetUserForBusinessProcessFirstStep(_bstr_t(L"EO-2"), nullptr, &ok);
       },
       {"spNode != NULL", "bFound"}},
      {"the editor's close event",
       [&] {
         outside::SetWorkflowEditorEventsOnShow({{1, _variant_t(Closed())}});
         Show(jsmith.get());
       },
       {"m_eventWFEditor", "bReset", "bSet", "bClose"}},
  };
  trace.Take();
  for (const Case& c : cases) {
    c.call();
    const std::vector<std::string> lines = trace.Take("\t(");
    for (const std::string& condition : c.conditions) {
      const std::string head = "\t(" + condition + ") is true, File:";
      int seen = 0;
      for (const std::string& line : lines) {
        if (line.rfind(head, 0) != 0) continue;
        ++seen;
        EXPECT_EQ(line.substr(head.size(), line.find(", line:") - head.size()), "Addin2Xml") << c.what << ": " << line;
      }
      EXPECT_GT(seen, 0) << c.what << ": " << condition;
    }
  }
}

}  // namespace business_process_test
}  // namespace
