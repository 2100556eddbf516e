/*
 * Drives the adapter through IDispatch against a local PDM test server, from a single-threaded
 * apartment. An event sink records each PostCompleted together with the thread it arrived on.
 * Completions come only through the creating thread's message queue, so each test pumps the loop
 * until it has recorded the ones it expects. The cases cover numbering and order, the Init and
 * PostData layout, refused targets, failed transfers, cancelling on release, completions dropped
 * after release, and several apartments at once.
 */
#include "Platform/Outside/HttpAsyncAdapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/OleAuto/Strings.h"
#include "testing/pdmserver/PdmServer.h"

namespace {
namespace http_async_adapter_test {

// flagType keeps the VARTYPE of the failed argument, so a test can check that it arrived as
// VT_BOOL; thread is where the sink ran.
struct Completion {
  LONG id = 0;
  VARTYPE flagType = VT_EMPTY;
  bool failed = false;
  std::wstring error;
  std::wstring reply;
  DWORD thread = 0;
};

// Runs the thread's message loop until `done` holds or the time is up.
template <class F>
bool PumpUntil(F done, int ms = 10000) {
  // The predicate is tested before the deadline, so a condition that already holds returns true
  // without pumping. Each round drains every waiting message and then sleeps 2 ms.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void PumpFor(int ms) {
  // A predicate that never holds makes this pump for the whole ms.
  PumpUntil([] { return false; }, ms);
}

struct PostResult {
  HRESULT hr = E_FAIL;
  LONG id = 0;
  LONG status = 0;
  std::wstring error;
  bool errorIsNull = false;
  _variant_t result;
};

PostResult CallPost(IDispatch* adapter, const std::wstring& server, LONG port, const std::string& request) {
  PostResult r;
  // id, status and error start as 77, 12345 and a non-empty string, so the checks show that the
  // adapter overwrote each one; errorIsNull records that a queued post left null in place of the
  // old text.
  r.id = 77;
  r.status = 12345;
  BSTR error = SysAllocString(L"stale");
  std::vector<VARIANT> args;
  _variant_t s(server.c_str()), p(port), path(L"/VIXServer/vix"), req(Utf8ToWide(request).c_str());
  args = {s, p, path, req, ByRef(&r.id), ByRef(&r.status), ByRef(&error)};
  r.hr = DispatchInvoke(adapter, L"post", DISPATCH_METHOD, std::span<const VARIANT>(args), &r.result);
  r.errorIsNull = error == nullptr;
  r.error = BstrToWstring(error);
  SysFreeString(error);
  return r;
}

const std::string kRequest = "<Request><Method><Name>Ping</Name></Method></Request>";

class HttpAsyncAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The apartment is single-threaded, so this thread creates the adapter and must pump to
    // receive its completions.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    server.Start();
    ASSERT_EQ(CreateHttpAsyncAdapter(IDispatch::kIid, reinterpret_cast<void**>(adapter.put())), S_OK);
    sink = CreateInstance<EventSink>(DIID_WininetPostAsyncEvents, &WininetPostAsyncEventsTable());
    sink->On(kPostCompletedEvent, [this](std::span<VARIANT> args) {
      Completion c;
      c.id = args[0].lVal;
      c.flagType = args[1].vt;
      c.failed = args[1].boolVal != VARIANT_FALSE;
      c.error = BstrToWstring(args[2].bstrVal);
      c.reply = BstrToWstring(args[3].bstrVal);
      c.thread = GetCurrentThreadId();
      completions.push_back(c);
    });
    // Advised by hand: the connection holds the sink, not the sink the adapter.
    ASSERT_EQ(Advise(adapter.get(), sink.get(), DIID_WininetPostAsyncEvents, &cookie), S_OK);
  }
  void TearDown() override {
    // Unadvise runs while both objects still live. The adapter is released before the server
    // stops, so its destructor cancels any transfer still talking to the server.
    if (adapter) Unadvise(adapter.get(), DIID_WininetPostAsyncEvents, cookie);
    sink = nullptr;
    adapter = nullptr;
    server.Stop();
    CoUninitialize();
  }

  pdmserver::PdmServer server;
  ComPtr<IDispatch> adapter;
  ComPtr<EventSink> sink;
  DWORD cookie = 0;
  std::vector<Completion> completions;
};

TEST_F(HttpAsyncAdapterTest, APostReturnsAtOnceAndCompletesOnTheCreatingThreadsLoop) {
  server.AnswerResult("Ping", "<Pong/>");
  // The delay keeps the first request busy so that the second waits in the queue. Both calls still
  // return ids 1 and 2 immediately.
  server.Delay("Ping", 200);
  PostResult first = CallPost(adapter.get(), L"127.0.0.1", server.Port(), kRequest);
  PostResult second = CallPost(adapter.get(), L"127.0.0.1", server.Port(), kRequest);
  ASSERT_EQ(first.hr, S_OK);
  EXPECT_EQ(first.status, 0);
  EXPECT_TRUE(first.errorIsNull);
  EXPECT_EQ(first.result.vt, VT_BSTR);
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(second.id, 2);
  EXPECT_TRUE(completions.empty()) << "nothing arrives before the loop runs";

  ASSERT_TRUE(PumpUntil([&] { return completions.size() == 2; }));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(completions[i].id, static_cast<LONG>(i + 1));
    EXPECT_EQ(completions[i].flagType, VT_BOOL);
    EXPECT_FALSE(completions[i].failed);
    EXPECT_EQ(completions[i].error, L"");
    EXPECT_NE(completions[i].reply.find(L"<Pong/>"), std::wstring::npos);
    EXPECT_EQ(completions[i].thread, GetCurrentThreadId());
  }
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[0].body, kRequest);
}

// PostData takes status before requestId, the reverse of post, so the ByRef arguments come as
// status, then id; the server, port and path come from Init.
TEST_F(HttpAsyncAdapterTest, InitThenPostDataUsesTheStoredTargetAndSwapsTheLongs) {
  server.AnswerResult("Ping", "<Pong/>");
  _variant_t s(L"127.0.0.1"), p(static_cast<LONG>(server.Port())), path(L"/VIXServer/vix"),
      transfer(L"/FileTransfer/file_transfer");
  VARIANT init[] = {s, p, path, transfer};
  ASSERT_EQ(DispatchInvoke(adapter.get(), L"Init", DISPATCH_METHOD, std::span<const VARIANT>(init, 4), nullptr), S_OK);
  LONG status = 9, id = 9;
  BSTR error = nullptr;
  _variant_t req(Utf8ToWide(kRequest).c_str());
  VARIANT args[] = {req, ByRef(&status), ByRef(&id), ByRef(&error)};
  _variant_t result;
  ASSERT_EQ(DispatchInvoke(adapter.get(), L"PostData", DISPATCH_METHOD, std::span<const VARIANT>(args, 4), &result),
            S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(id, 1);
  ASSERT_TRUE(PumpUntil([&] { return completions.size() == 1; }));
  EXPECT_FALSE(completions[0].failed);
  EXPECT_EQ(completions[0].id, 1);
}

TEST_F(HttpAsyncAdapterTest, RefusedTargetsAnswerAtOnceWithoutACompletion) {
  struct Case {
    std::wstring server;
    LONG port;
  } cases[] = {{L"", 80}, {L"host:99/x", 80}, {L"127.0.0.1", 0}, {L"127.0.0.1", 70000}};
  for (const Case& c : cases) {
    PostResult r = CallPost(adapter.get(), c.server, c.port, kRequest);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.id, -1);
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(r.error.empty());
  }
  // PostData before Init.
  LONG status = 0, id = 0;
  BSTR error = nullptr;
  _variant_t req(L"x");
  VARIANT args[] = {req, ByRef(&status), ByRef(&id), ByRef(&error)};
  ASSERT_EQ(DispatchInvoke(adapter.get(), L"PostData", DISPATCH_METHOD, std::span<const VARIANT>(args, 4), nullptr),
            S_OK);
  EXPECT_NE(status, 0);
  EXPECT_EQ(id, -1);
  EXPECT_NE(BstrToWstring(error).find(L"Init"), std::wstring::npos);
  SysFreeString(error);
  // Stray completions get 100 ms to arrive; refused posts queue nothing, so none should.
  PumpFor(100);
  EXPECT_TRUE(completions.empty());
}

// A cut connection has to fail with some error text. The HTTP 500 case then checks that the status
// number appears in the text and that the body comes back as the reply.
TEST_F(HttpAsyncAdapterTest, ACutConnectionAndAnHttpErrorCompleteAsFailures) {
  server.CloseConnection("Ping");
  CallPost(adapter.get(), L"127.0.0.1", server.Port(), kRequest);
  ASSERT_TRUE(PumpUntil([&] { return completions.size() == 1; }));
  EXPECT_TRUE(completions[0].failed);
  EXPECT_FALSE(completions[0].error.empty());

  server.AnswerHttpError("Ping", 500, "broken");
  CallPost(adapter.get(), L"127.0.0.1", server.Port(), kRequest);
  ASSERT_TRUE(PumpUntil([&] { return completions.size() == 2; }));
  EXPECT_TRUE(completions[1].failed);
  EXPECT_NE(completions[1].error.find(L"500"), std::wstring::npos);
  EXPECT_EQ(completions[1].reply, L"broken");
}

TEST_F(HttpAsyncAdapterTest, ReleasingTheAdapterCancelsWhatIsInFlightAndNothingComesAfter) {
  server.AnswerResult("Ping", "<Pong/>");
  // With a 3000 ms delay the first request is in flight and the second queued when the server has
  // seen one request. Releasing then must cancel both, and 300 ms of pumping shows that neither
  // completes.
  server.Delay("Ping", 3000);
  PostResult r = CallPost(adapter.get(), L"127.0.0.1", server.Port(), kRequest);
  ASSERT_EQ(r.status, 0);
  CallPost(adapter.get(), L"127.0.0.1", server.Port(), kRequest);
  ASSERT_TRUE(PumpUntil([&] { return server.Requests().size() == 1; }));
  adapter = nullptr;
  PumpFor(300);
  EXPECT_TRUE(completions.empty());
}

TEST_F(HttpAsyncAdapterTest, ACompletionAlreadyQueuedIsDroppedWhenTheAdapterGoesFirst) {
  server.AnswerResult("Ping", "<Pong/>");
  CallPost(adapter.get(), L"127.0.0.1", server.Port(), kRequest);
  // The reply arrives while the loop does not run, so its completion waits in the queue.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waiting and sleeping without pumping lets the worker post its completion while the loop is
  // idle. The release before PumpFor then checks that Deliver drops that completion.
  while (server.Requests().empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  adapter = nullptr;
  PumpFor(200);
  EXPECT_TRUE(completions.empty());
}

// Adapters of several apartments post to one server at once, each completion reaching its own
// apartment; every other adapter is let go while its posts are still on their way.
TEST_F(HttpAsyncAdapterTest, AdaptersOfSeveralApartmentsPostAtOnceAndEachHearsOnlyItsOwn) {
  server.AnswerResult("Ping", "<Pong/>");
  server.Delay("Ping", 20);
  constexpr int kApartments = 4;
  constexpr int kPosts = 6;
  std::vector<std::string> failures(kApartments);
  std::vector<std::thread> threads;
  for (int a = 0; a < kApartments; ++a) {
    // Each thread is its own apartment with its own adapter and sink, so heard and elsewhere are
    // touched on that thread only. Even-numbered apartments wait for all six completions and flag
    // any that failed or ran elsewhere. Odd-numbered ones pump for 15 ms and release with posts
    // still queued or in flight.
    threads.emplace_back([&, a] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      {
        ComPtr<IDispatch> own;
        CreateHttpAsyncAdapter(IDispatch::kIid, reinterpret_cast<void**>(own.put()));
        auto ownSink = CreateInstance<EventSink>(DIID_WininetPostAsyncEvents, &WininetPostAsyncEventsTable());
        std::vector<LONG> heard;
        bool elsewhere = false;
        const DWORD self = GetCurrentThreadId();
        ownSink->On(kPostCompletedEvent, [&](std::span<VARIANT> args) {
          heard.push_back(args[0].lVal);
          elsewhere = elsewhere || GetCurrentThreadId() != self || args[1].boolVal != VARIANT_FALSE;
        });
        DWORD ownCookie = 0;
        Advise(own.get(), ownSink.get(), DIID_WininetPostAsyncEvents, &ownCookie);
        for (int i = 0; i < kPosts; ++i) CallPost(own.get(), L"127.0.0.1", server.Port(), kRequest);
        if (a % 2 == 0) {
          if (!PumpUntil([&] { return heard.size() == kPosts; })) failures[a] = "not every completion came";
          if (elsewhere) failures[a] = "a completion failed or came on another thread";
        } else {
          PumpFor(15);
        }
        Unadvise(own.get(), DIID_WininetPostAsyncEvents, ownCookie);
        own = nullptr;
        ownSink = nullptr;
      }
      CoUninitialize();
    });
  }
  // Each slot of failures is written by one thread only and read only after every join.
  for (std::thread& t : threads) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
}

}  // namespace http_async_adapter_test
}  // namespace
