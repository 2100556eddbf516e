// A hub that is gone under a connected host: every member that calls it returns the lost connection
// (never a status that says the hub has shown the failure), the host lets go of the hub's objects and
// answers IIsConnected false, every attached add-in hears that the connection is down, and the next
// connect logs in through a new hub object.
#include <functional>

#include "Lanternhost/CHubrelay.h"
#include "Lanternhost/HostSupport.h"
#include "Lanternhost/testsupport/HostTest.h"

namespace {
namespace hub_gone_test {

using fakehub::Answer;
using hosttest::Header;
using hosttest::HostTest;
using hosttest::SinkLog;
using lanternhost::ClearError;

constexpr HRESULT kServerDied = static_cast<HRESULT>(0x80010007u);  // RPC_E_SERVER_DIED

// Each test starts from a fresh main host with two event sinks attached, each writing to its own
// log. Only the member cases call the hub.
class HubGone : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    host_ = NewMain();
    sink_ = Attach(host_.get(), &log_);
    otherSink_ = Attach(host_.get(), &otherLog_);  // another add-in attached to the same host
  }
  void TearDown() override {
    // The sinks are disconnected before the host is released, so no event reaches a log after the
    // test.
    sink_->Disconnect();
    sink_ = nullptr;
    otherSink_->Disconnect();
    otherSink_ = nullptr;
    host_ = nullptr;
    HostTest::TearDown();
  }
  void ConnectNow() {
    std::wstring status;
    // ASSERT inside a helper only returns from the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    ASSERT_EQ(Connect(host_.get(), &status), S_OK);
    ASSERT_EQ(status, L"OK");
  }
  bool Connected() {
    VARIANT_BOOL connected = VARIANT_FALSE;
    // EXPECT rather than ASSERT, because the helper returns a value. The answer counts as
    // connected for any value other than VARIANT_FALSE.
    EXPECT_EQ(host_->IIsConnected(_bstr_t(L"VIX"), &connected), S_OK);
    return connected != VARIANT_FALSE;
  }

  ComPtr<_CMain> host_;
  SinkLog log_, otherLog_;
  ComPtr<EventSink> sink_, otherSink_;
};

// What a member answered: its result and the status it handed back ("" for a member without one).
struct Answered {
  // Defaults to S_OK with an empty status, matching members that have no status argument.
  HRESULT hr = S_OK;
  std::wstring status;
};

struct MemberCase {
  const char* name;
  // Receives the raw host and builds its own arguments on every call, so the same case can be
  // called twice in a row.
  std::function<Answered(_CMain*)> call;
};

// Each member of the host that calls the hub, with arguments that take it to the hub.
std::vector<MemberCase> HubMembers() {
  // The status starts as a non-null "untouched" BSTR, so the member receives a real in/out string.
  // A member that leaves it alone hands back "untouched", not the shown-failure prefix.
  auto withStatus = [](const std::function<HRESULT(BSTR*)>& call) {
    BSTR status = SysAllocString(L"untouched");
    Answered a;
    a.hr = call(&status);
    a.status = BstrToWstring(status);
    SysFreeString(status);
    return a;
  };
  return {
      {"IOpen",
       [](_CMain* h) {
         // The out pointer starts null. Nothing is released afterwards, because the hub fails
         // before any object is handed back.
         IDispatch* caller = nullptr;
         return Answered{h->IOpen(&caller), L""};
       }},
      {"IOpenCheckedOut", [](_CMain* h) { return Answered{h->IOpenCheckedOut(_bstr_t(Header(L"0").c_str())), L""}; }},
      {"ICheckOut",
       [withStatus](_CMain* h) {
         _bstr_t header(Header(L"0").c_str());
         return withStatus([&](BSTR* s) { return h->ICheckOut(header.GetAddress(), s); });
       }},
      {"IGetTableFields",
       [withStatus](_CMain* h) {
         _variant_t fields;
         return withStatus([&](BSTR* s) { return h->IGetTableFields(_bstr_t(L"ITEM"), &fields, s); });
       }},
      {"IReadTitleBlockInfo with a header",
       [withStatus](_CMain* h) {
         _variant_t values;
         return withStatus([&](BSTR* s) {
           // Uses a full path with a header; the next case uses a bare name without one, so both
           // ways of reaching the hub are covered.
           return h->IReadTitleBlockInfo(_bstr_t(L"C:\\docs\\report.doc"), hosttest::List({L"DOC:KEY"}), &values,
                                         _bstr_t(Header(L"1").c_str()), s);
         });
       }},
      {"IReadTitleBlockInfo without a header",
       [withStatus](_CMain* h) {
         _variant_t values;
         return withStatus([&](BSTR* s) {
           return h->IReadTitleBlockInfo(_bstr_t(L"report.doc"), hosttest::List({L"DOC:KEY"}), &values, _bstr_t(L""),
                                         s);
         });
       }},
      {"ITransferFiles",
       [](_CMain* h) {
         _variant_t result;
         return Answered{
             h->ITransferFiles(_bstr_t(L"<reply/>"), _bstr_t(L""), VARIANT_FALSE, hosttest::List({}), &result), L""};
       }},
      {"DoesObjectExist",
       [](_CMain* h) {
         VARIANT_BOOL exists = VARIANT_FALSE;
         return Answered{h->DoesObjectExist(_bstr_t(L"DOC"), _bstr_t(L"D-1"), _bstr_t(L"A"), &exists), L""};
       }},
      {"SyncHeaderInfo",
       [withStatus](_CMain* h) {
         _bstr_t header(Header(L"1").c_str());
         _variant_t editable;
         return withStatus([&](BSTR* s) {
           return h->SyncHeaderInfo(header.GetAddress(), _bstr_t(L"report.doc"), 2, s, &editable);
         });
       }},
      {"IChangeOwner",
       [withStatus](_CMain* h) {
         _bstr_t header(Header(L"1").c_str());
         return withStatus(
             [&](BSTR* s) { return h->IChangeOwner(_bstr_t(L"report.doc"), header.GetAddress(), _bstr_t(L"bob"), s); });
       }},
      {"IOpenInWS",
       [withStatus](_CMain* h) {
         _bstr_t header(Header(L"1").c_str());
         return withStatus([&](BSTR* s) { return h->IOpenInWS(_bstr_t(L"report.doc"), header.GetAddress(), s); });
       }},
      {"ICreateLink",
       [](_CMain* h) {
         _bstr_t name(L"RELATED_FLDR"), type1(L"DOC"), key1(L"D-1"), rev1(L"A"), type2(L"FOLDER"), key2(L"F-1"),
             rev2(L"A");
         _variant_t linkFields, fields1, fields2, out;
         VARIANT_BOOL ok = VARIANT_FALSE;
         return Answered{h->ICreateLink(name.GetAddress(), &linkFields, type1.GetAddress(), key1.GetAddress(),
                                        rev1.GetAddress(), &fields1, type2.GetAddress(), key2.GetAddress(),
                                        rev2.GetAddress(), &fields2, &out, &ok),
                         L""};
       }},
      {"GetMapping",
       [](_CMain* h) {
         ILinkweaveCreator* creator = nullptr;
         _variant_t rules, values, valuesDV;
         const HRESULT hr = h->GetMapping(_variant_t(L"Letter"), _variant_t(L"C:\\docs\\report.doc"),
                                          _variant_t(Header(L"1").c_str()), MAP_TO_PDM, &creator, &rules, &values,
                                          &valuesDV, VARIANT_FALSE);
         // Releases the creator only if the member handed one out despite failing.
         if (creator) creator->Release();
         return Answered{hr, L""};
       }},
      {"ShowMapping",
       [](_CMain* h) {
         BSTR selected = nullptr;
         _variant_t rulesOut, rulesDVOut;
         VARIANT_BOOL ok = VARIANT_FALSE;
         const HRESULT hr = h->ShowMapping(_bstr_t(L"MS"), _bstr_t(L"Letter"), _variant_t(), _variant_t(), _variant_t(),
                                           &selected, &rulesOut, &rulesDVOut, &ok);
         // SysFreeString accepts null, so the string is freed whether or not it was filled.
         SysFreeString(selected);
         return Answered{hr, L""};
       }},
      {"UpdateVixObject",
       [](_CMain* h) {
         VARIANT_BOOL updated = VARIANT_FALSE;
         return Answered{h->UpdateVixObject(_variant_t(L"DOC"), _variant_t(Header(L"1").c_str()), &updated), L""};
       }},
      {"ISetWorkingPreferences",
       [](_CMain* h) {
         return Answered{
             h->ISetWorkingPreferences(VARIANT_FALSE, _bstr_t(L"C:\\Work\\Open"), _bstr_t(L"C:\\Work\\View")), L""};
       }},
  };
}

TEST_F(HubGone, EveryMemberThatCallsTheHubReturnsTheLostConnectionAndTheNextConnectMakesANewHub) {
  // Each pass connects again, so after n passes the fake hub must have made exactly n hub objects.
  // This shows that a lost hub is never reused.
  int hubs = 0;
  for (const MemberCase& c : HubMembers()) {
    // Both failure codes count as the hub being gone, and each is checked against every member.
    for (HRESULT gone : {RPC_E_DISCONNECTED, kServerDied}) {
      SCOPED_TRACE(std::string(c.name) + (gone == kServerDied ? ", the hub died" : ", the hub's connection broke"));
      ASSERT_NO_FATAL_FAILURE(ConnectNow());
      ++hubs;
      EXPECT_EQ(Hub().Created(), hubs);
      // Clears the logs and the call record after connecting, so the checks below see only what
      // the failing member caused.
      log_.states.clear();
      otherLog_.states.clear();
      Hub().ClearCalls();
      Hub().Script().otherwise = Answer::Fail(gone);
      // Every hub call fails with `gone`. DoesObjectExist is also put on the failing list with the
      // same result, so every member's first hub call meets the loss.
      Hub().Script().failing = {L"DoesObjectExist"};
      Hub().Script().failingResult = gone;

      const Answered a = c.call(host_.get());
      EXPECT_FALSE(Hub().Calls().empty()) << "the member did not reach the hub";
      EXPECT_EQ(a.hr, gone);
      // The error object the member left on the thread must describe the lost hub. Taking it also
      // clears it before the next pass.
      EXPECT_EQ(TakeErrorDescription(), lanternhost::kHubLost);
      EXPECT_FALSE(a.status.starts_with(lanternhost::kShownFailure)) << WideToUtf8(a.status);
      // Exactly one Disconnected state per sink: the loss is announced once to every attached
      // add-in, not only to the first one.
      EXPECT_EQ(log_.states, std::vector<LONG>{StateDisconnected});
      EXPECT_EQ(otherLog_.states, std::vector<LONG>{StateDisconnected});
      EXPECT_FALSE(Connected());

      // A second call does not reach the hub that is gone, and raises no second event.
      Hub().ClearCalls();
      // The result of the second call is not checked; only the absence of hub calls and of new
      // events matters. ClearError removes whatever error object it left.
      c.call(host_.get());
      ClearError();
      EXPECT_TRUE(Hub().Calls().empty());
      EXPECT_EQ(log_.states, std::vector<LONG>{StateDisconnected});
      // Restores a working script before the next pass connects.
      Hub().Script().otherwise = Answer::Ok();
      Hub().Script().failing.clear();
    }
  }
  // The next connect logs in through a hub object of its own.
  ASSERT_NO_FATAL_FAILURE(ConnectNow());
  // `hubs` counts the connects in the loop, so one more hub object proves the final connect did
  // not reuse an old one.
  EXPECT_EQ(Hub().Created(), hubs + 1);
  EXPECT_TRUE(Connected());
}

// A refusal of the hub is not a lost connection: the host stays connected and raises nothing.
TEST_F(HubGone, AFailureOfTheHubThatIsNotItsLossKeepsTheConnection) {
  ASSERT_NO_FATAL_FAILURE(ConnectNow());
  log_.states.clear();
  // Every hub call fails with E_FAIL, a refusal that is not a lost connection.
  Hub().Script().otherwise = Answer::Fail(E_FAIL);
  Hub().Script().failing = {L"DoesObjectExist"};
  for (const MemberCase& c : HubMembers()) {
    SCOPED_TRACE(c.name);
    const Answered a = c.call(host_.get());
    // Removes each member's error object, so it cannot leak into the next case.
    ClearError();
    EXPECT_NE(a.hr, RPC_E_DISCONNECTED);
    EXPECT_TRUE(Connected());
  }
  EXPECT_TRUE(log_.states.empty());
  // A single hub object over every case shows that no member dropped the hub and reconnected.
  EXPECT_EQ(Hub().Created(), 1);
}

// A login whose hub is gone fails as the lost connection; the connect after it makes a new hub.
TEST_F(HubGone, AConnectWhoseHubIsGoneFailsAndTheNextOneMakesANewHub) {
  ASSERT_NO_FATAL_FAILURE(ConnectNow());
  // The second connect happens while the host is connected, and its login reports the lost hub.
  Hub().Script().loginResult = RPC_E_DISCONNECTED;
  std::wstring status;
  EXPECT_EQ(Connect(host_.get(), &status), RPC_E_DISCONNECTED);
  EXPECT_EQ(TakeErrorDescription(), lanternhost::kHubLost);
  EXPECT_FALSE(Connected());
  // log_ was not cleared after the first connect, so its Connected state comes first, followed by
  // the Disconnected state raised by the failed login.
  EXPECT_EQ(log_.states, (std::vector<LONG>{StateConnected, StateDisconnected}));
  Hub().Script().loginResult = S_OK;
  ASSERT_NO_FATAL_FAILURE(ConnectNow());
  // The first connect made hub 1. The failed login dropped it, so the third connect must make hub
  // 2.
  EXPECT_EQ(Hub().Created(), 2);
  EXPECT_TRUE(Connected());
}

}  // namespace hub_gone_test
}  // namespace
