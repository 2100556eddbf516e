#include <gtest/gtest.h>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Callback/CallbackCP.h"
#include "Hubrelay/Callback/PDM2Hubrelay.h"
#include "Hubrelay/testsupport/HubAppTestSupport.h"
#include "Hubrelay/testsupport/TraceCapture.h"
#include "Platform/Outside/QueryWindow.h"

namespace {
namespace callback_test {

using hubrelay::CcallbackCP;
using hubrelay::CPDM2Hubrelay;

// One event as a sink received it.
struct Received {
  DISPID id;
  LONG action;
  std::vector<std::wstring> texts;  // the VARIANT arguments after the action, as texts
};

class RecordingSink {
 public:
  explicit RecordingSink(std::vector<std::pair<int, Received>>* log, int name)
      : sink_(new EventSink(DIID__ICallbackCPEvents, &kCallbackCPEventsTable)), log_(log), name_(name) {
    for (DISPID id = 1; id <= 4; ++id) {
      // The handler captures this, so a RecordingSink must stay where it was built and must
      // outlive its connection.
      sink_->On(id, [this, id](std::span<VARIANT> args) {
        // args[0] is read as a LONG without checking vt, which relies on Fire always putting the
        // action first.
        Received r{id, args[0].lVal, {}};
        for (std::size_t i = 1; i < args.size(); ++i)
          r.texts.push_back(args[i].vt == VT_BSTR ? BstrToWstring(args[i].bstrVal) : L"<" + std::to_wstring(args[i].vt) + L">");
        log_->push_back({name_, r});
        // onEvent runs after the entry is logged, so a sink that unadvises itself there still has
        // this call recorded.
        if (onEvent) onEvent();
      });
    }
  }
  HRESULT Connect(IUnknown* source) { return sink_->Connect(source); }
  HRESULT Disconnect() { return sink_->Disconnect(); }
  std::function<void()> onEvent;

 private:
  ComPtr<EventSink> sink_;
  std::vector<std::pair<int, Received>>* log_;
  int name_;
};

class CallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // S_FALSE (the apartment was already initialized) also passes, and it needs the same
    // CoUninitialize.
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
    callback_ = CreateInstance<CcallbackCP>();
  }
  void TearDown() override {
    // The object is released before CoUninitialize so that its last Release runs inside the
    // apartment.
    callback_ = nullptr;
    CoUninitialize();
  }
  HRESULT OpenFile(LONG action, const wchar_t* file, const wchar_t* header) {
    return callback_->OpenFile(action, _variant_t(file), _variant_t(header));
  }
  IUnknown* Source() { return callback_->Identity(); }

  ComPtr<CcallbackCP> callback_;
  std::vector<std::pair<int, Received>> log_;
};

TEST_F(CallbackTest, WithoutASinkNobodyListens) {
  EXPECT_EQ(OpenFile(QUERY_OPEN, L"a.prt", L"<PdmDocHeader/>"), S_FALSE);
  EXPECT_EQ(callback_->OpenFileDV2(QUERY_VIEW, _variant_t(L"a"), _variant_t(L"h"), _variant_t(), _variant_t(),
                                   _variant_t()),
            S_FALSE);
}

// Each member writes its frame into the hub's trace, whether anybody listens or not.
TEST_F(CallbackTest, EachMemberTracesItsFrame) {
  tracetest::TraceCapture trace;
  RecordingSink sink(&log_, 1);
  // The same four calls run first with no sink and then with the sink advised. The frames must
  // appear both when Fire returns early and when it fires.
  for (bool listening : {false, true}) {
    SCOPED_TRACE(listening);
    if (listening) {
      ASSERT_EQ(sink.Connect(Source()), S_OK);
    }
    // Throws away whatever was traced earlier, including the Connect, so only the four members'
    // frames are compared below.
    trace.Take();
    const HRESULT expected = listening ? S_OK : S_FALSE;
    EXPECT_EQ(OpenFile(QUERY_OPEN, L"a.prt", L"<H/>"), expected);
    EXPECT_EQ(callback_->OpenFileDV(QUERY_OPEN, _variant_t(L"a"), _variant_t(L"h"), _variant_t(), _variant_t()), expected);
    EXPECT_EQ(callback_->OpenFileDV1(QUERY_OPEN, _variant_t(L"a"), _variant_t(L"h"), _variant_t(), _variant_t(),
                                     _variant_t()),
              expected);
    EXPECT_EQ(callback_->OpenFileDV2(QUERY_OPEN, _variant_t(L"a"), _variant_t(L"h"), _variant_t(), _variant_t(),
                                     _variant_t()),
              expected);
    std::vector<std::string> frames;
    for (const char* member : {"OpenFile", "OpenFileDV", "OpenFileDV1", "OpenFileDV2"}) {
      frames.push_back(std::string("CcallbackCP::") + member + ": Entering");
      frames.push_back(std::string("CcallbackCP::") + member + ": Leaving");
    }
    // Eight lines are expected: an Entering and a Leaving line for each member, in call order.
    EXPECT_EQ(trace.Take("CcallbackCP::"), frames);
  }
  EXPECT_EQ(sink.Disconnect(), S_OK);
}

TEST_F(CallbackTest, EachMemberFiresItsEventWithCopiesOfTheArguments) {
  RecordingSink sink(&log_, 1);
  ASSERT_EQ(sink.Connect(Source()), S_OK);
  EXPECT_EQ(OpenFile(QUERY_CHECKOUT, L"a.prt", L"<H1/>"), S_OK);
  EXPECT_EQ(callback_->OpenFileDV(QUERY_VIEW, _variant_t(L"b"), _variant_t(L"h"), _variant_t(L"items"),
                                  _variant_t(L"itemsHeader")),
            S_OK);
  EXPECT_EQ(callback_->OpenFileDV1(QUERY_OPEN, _variant_t(L"c"), _variant_t(L"h"), _variant_t(L"i"), _variant_t(L"ih"),
                                   _variant_t(L"links")),
            S_OK);
  EXPECT_EQ(callback_->OpenFileDV2(QUERY_CHECKOUT_MAJOR, _variant_t(L"d"), _variant_t(L"h"), _variant_t(L"i"),
                                   _variant_t(L"ih"), _variant_t(L"attrs")),
            S_OK);
  // One event per call. DISPIDs 1 to 4 match OpenFile to OpenFileDV2, and each argument list
  // arrives whole and in order.
  ASSERT_EQ(log_.size(), 4u);
  EXPECT_EQ(log_[0].second.id, 1);
  EXPECT_EQ(log_[0].second.action, QUERY_CHECKOUT);
  EXPECT_EQ(log_[0].second.texts, (std::vector<std::wstring>{L"a.prt", L"<H1/>"}));
  EXPECT_EQ(log_[1].second.id, 2);
  EXPECT_EQ(log_[1].second.texts, (std::vector<std::wstring>{L"b", L"h", L"items", L"itemsHeader"}));
  EXPECT_EQ(log_[2].second.id, 3);
  EXPECT_EQ(log_[2].second.texts.back(), L"links");
  EXPECT_EQ(log_[3].second.id, 4);
  EXPECT_EQ(log_[3].second.action, QUERY_CHECKOUT_MAJOR);
  EXPECT_EQ(log_[3].second.texts.back(), L"attrs");
  sink.Disconnect();
}

TEST_F(CallbackTest, TwoSinksHearTheSameEventInAdviseOrder) {
  RecordingSink first(&log_, 1), second(&log_, 2);
  ASSERT_EQ(first.Connect(Source()), S_OK);
  ASSERT_EQ(second.Connect(Source()), S_OK);
  EXPECT_EQ(OpenFile(QUERY_OPEN, L"a.prt", L"<H/>"), S_OK);
  // A single OpenFile reaches both sinks, and the shared log keeps the order in which they were
  // called.
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0].first, 1);
  EXPECT_EQ(log_[1].first, 2);
  EXPECT_EQ(log_[0].second.texts, log_[1].second.texts);

  // Once both have gone nobody listens.
  first.Disconnect();
  second.Disconnect();
  log_.clear();
  // With no connection left, Fire returns S_FALSE before building any arguments, so nothing is
  // logged.
  EXPECT_EQ(OpenFile(QUERY_OPEN, L"a.prt", L"<H/>"), S_FALSE);
  EXPECT_TRUE(log_.empty());
}

TEST_F(CallbackTest, ASinkThatUnadvisesItselfWhileCalledLeavesTheOthersCalled) {
  RecordingSink first(&log_, 1), second(&log_, 2);
  // The first sink unadvises from inside its own event while the point is still delivering that
  // event.
  first.onEvent = [&] { first.Disconnect(); };
  ASSERT_EQ(first.Connect(Source()), S_OK);
  ASSERT_EQ(second.Connect(Source()), S_OK);
  EXPECT_EQ(OpenFile(QUERY_OPEN, L"x", L"y"), S_OK);
  // Both sinks are still called for the event during which the first one left.
  ASSERT_EQ(log_.size(), 2u);
  log_.clear();
  EXPECT_EQ(OpenFile(QUERY_OPEN, L"x", L"y"), S_OK);
  // From the next call on, only the second sink hears the event.
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].first, 2);
  second.onEvent = [&] { second.Disconnect(); };
  // The return value is not checked here: the second sink is still advised during this call and
  // unadvises itself inside it.
  OpenFile(QUERY_OPEN, L"x", L"y");
  // By now both sinks have gone, so the call finds nobody listening.
  EXPECT_EQ(OpenFile(QUERY_OPEN, L"x", L"y"), S_FALSE);
}

TEST_F(CallbackTest, TheMembersAreReachableByName) {
  RecordingSink sink(&log_, 1);
  ASSERT_EQ(sink.Connect(Source()), S_OK);
  _variant_t result;
  // Goes through IDispatch by name, so the name OpenFile has to resolve to the member and the
  // action has to arrive as its first parameter.
  HRESULT hr = DispatchInvoke(static_cast<ICallbackCP*>(callback_.get()), L"OpenFile", DISPATCH_METHOD,
                              {_variant_t(QUERY_VIEW), _variant_t(L"f"), _variant_t(L"h")}, &result);
  EXPECT_EQ(hr, S_OK);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].second.action, QUERY_VIEW);
  sink.Disconnect();
}

// ---- Picks of the query window ----------------------------------------------------------------------

class RecordingOwner : public hubrelay::CAddin2Xml {
 public:
  bool IsOpenBlocked() override {
    calls.push_back(L"IsOpenBlocked");
    return blocked;
  }
  void GetSelectedFileInfo(std::wstring* originatingApp, std::wstring* fileName) override {
    calls.push_back(L"GetSelectedFileInfo");
    *originatingApp = L"SOLID";
    *fileName = L"part.sld";
  }
  void HideQueryWindow() override { calls.push_back(L"Hide"); }
  void ShowQueryWindow() override { calls.push_back(L"Show"); }
  void EndQuery() override { calls.push_back(L"EndQuery"); }
  HRESULT GetFileToOpen(const std::wstring& type, const std::wstring& id, const std::wstring& rev,
                        LONG action) override {
    calls.push_back(L"GetFileToOpen " + type + L" " + id + L" " + rev + L" " + std::to_wstring(action));
    return S_OK;
  }
  HRESULT OpenInternal(const std::wstring& type, const std::wstring& id, const std::wstring& rev,
                       const std::wstring& app, const std::wstring& file, LONG action) override {
    calls.push_back(L"OpenInternal " + type + L" " + id + L" " + rev + L" " + app + L" " + file + L" " +
                    std::to_wstring(action));
    // The call is recorded before the throw, so a test can see that the open was tried and what
    // followed it.
    if (failOpen) throw _com_error(E_FAIL);
    return S_OK;
  }

  std::vector<std::wstring> calls;
  bool blocked = false;
  bool failOpen = false;
};

class QueryPickTest : public hubapptest::HubAppTest {
 protected:
  void SetUp() override {
    HubAppTest::SetUp();
    owner_ = CreateInstance<RecordingOwner>();
    results_ = CreateInstance<CPDM2Hubrelay>();
    results_->SetOwner(owner_.get());
    owner_->SetQueryResultObject(results_.get());
    window_ = outside::CreateStandin(outside::kQueryManagerProgId);
    // Pointing the window's AddinApplication at the results object is what routes the window's
    // picks into CPDM2Hubrelay.
    window_->SetProperty(L"AddinApplication", _variant_t(static_cast<IDispatch*>(results_.get())));
  }
  void TearDown() override {
    window_ = nullptr;
    results_ = nullptr;
    owner_ = nullptr;
    HubAppTest::TearDown();
  }
  std::vector<std::wstring> Pick(const wchar_t* action, const wchar_t* type, const wchar_t* id) {
    owner_->calls.clear();
    // The calls are cleared first, so only what this one pick caused is returned.
    EXPECT_EQ(outside::QueryWindowPick({action, type, id, L"A", L"RELEASED"}), S_OK);
    return owner_->calls;
  }

  ComPtr<RecordingOwner> owner_;
  ComPtr<CPDM2Hubrelay> results_;
  ComPtr<outside::StandinObject> window_;
};

TEST_F(QueryPickTest, EachActionOpensThePickThroughItsOwner) {
  using V = std::vector<std::wstring>;
  struct Case {
    const wchar_t* action;
    const wchar_t* type;
    V calls;
  } cases[] = {
      {L"OPEN", L"FILE",
       V{L"IsOpenBlocked", L"GetSelectedFileInfo", L"Hide", L"OpenInternal FILE K-1 A SOLID part.sld 0", L"Show"}},
      {L"view", L"DOC", V{L"IsOpenBlocked", L"GetSelectedFileInfo", L"Hide", L"GetFileToOpen DOC K-1 A 1", L"Show"}},
      {L"Edit", L"ITEM", V{L"IsOpenBlocked", L"GetSelectedFileInfo", L"Hide", L"GetFileToOpen ITEM K-1 A 2", L"Show"}},
      {L"EDIT_MAJOR", L"FILE",
       V{L"IsOpenBlocked", L"GetSelectedFileInfo", L"Hide", L"OpenInternal FILE K-1 A SOLID part.sld 3", L"Show"}},
      // Object types are compared exactly: a lower-case type opens nothing.
      {L"OPEN", L"doc", V{L"IsOpenBlocked", L"GetSelectedFileInfo", L"Hide", L"Show"}},
      {L"UnLoad", L"FILE", V{L"EndQuery"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(std::wstring(c.action) + L" " + c.type));
    EXPECT_EQ(Pick(c.action, c.type, L"K-1"), c.calls);
  }
  // None of these picks brings up a message box.
  EXPECT_TRUE(Shown().empty());
}

TEST_F(QueryPickTest, ABlockedOpenRefusesThePickAndLeavesTheWindowAlone) {
  owner_->blocked = true;
  // A blocked open stops after the check, so the window is neither hidden nor shown again.
  EXPECT_EQ(Pick(L"OPEN", L"FILE", L"K-1"), std::vector<std::wstring>{L"IsOpenBlocked"});
}

TEST_F(QueryPickTest, AFailedOpenShowsTheWindowAgainAndTheWindowHearsSuccess) {
  owner_->failOpen = true;
  std::vector<std::wstring> calls = Pick(L"OPEN", L"FILE", L"K-1");
  ASSERT_FALSE(calls.empty());
  // Even when OpenInternal throws, the window is shown again as the last step.
  EXPECT_EQ(calls.back(), L"Show");
}

TEST_F(QueryPickTest, AnActionOutsideTheTableShowsTheAssertionAndStillAnswersSuccess) {
  // The scripted step answers the assertion box with OK, so the pick can finish and report S_OK.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Assertion Failed!"), IDOK));
  EXPECT_TRUE(Pick(L"PRINT", L"FILE", L"K-1").empty());
  ASSERT_EQ(Shown().size(), 1u);
  // The single box shown has to carry the checked text in its message.
  EXPECT_NE(Shown()[0].text.find(L"VixEventHandlerFactory,31"), std::wstring::npos);
}

TEST_F(QueryPickTest, TheCallbackAdvisedOnTheOwnerReachesTheQueryResults) {
  ComPtr<CcallbackCP> callback = CreateInstance<CcallbackCP>();
  // The DV form of advise marks the owner as holding a DV callback and passes the callback on to
  // its query results.
  EXPECT_EQ(owner_->AdviseAddinCallbackDV(static_cast<ICallbackCP*>(callback.get())), S_OK);
  EXPECT_TRUE(owner_->IsDVCallback());
  EXPECT_EQ(results_->GetCallback(), static_cast<ICallbackCP*>(callback.get()));
  // Advising the plain form afterwards replaces the callback and clears the DV mark.
  EXPECT_EQ(owner_->AdviseAddinCallback(static_cast<ICallbackCP*>(callback.get())), S_OK);
  EXPECT_FALSE(owner_->IsDVCallback());
  // An object that is no callback is refused.
  EXPECT_EQ(owner_->AdviseAddinCallback(static_cast<IDispatch*>(results_.get())), E_NOINTERFACE);
  // The owner going clears itself out of its query results.
  owner_ = nullptr;
  // Releasing the test's last reference to the owner has to clear both the owner and the callback
  // held by the results.
  EXPECT_EQ(results_->GetOwner(), nullptr);
  EXPECT_EQ(results_->GetCallback(), nullptr);
}

}  // namespace callback_test
}  // namespace
