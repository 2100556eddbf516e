/*
 * Implements the asynchronous HTTP adapter. post and PostData check a target, number the request
 * and append it to a queue shared with one worker thread, which starts on the first accepted post;
 * then they answer at once. The worker takes jobs in order and runs each through a copy of the
 * transfer settings. It hands each outcome to the creating thread as a posted call, where Deliver
 * fires PostCompleted. Everything both threads touch lives in the shared State, so a completion
 * that outlives the adapter still finds its mutex and flags, sees the cleared owner and does
 * nothing.
 */
#include "Platform/Outside/HttpAsyncAdapter.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Com/Apartment.h"
#include "Platform/OleAuto/Bstr.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/HttpTransfer.h"

namespace {

// The number after each name is its dispatch id. The InOut indices count parameters from zero, so
// for post they mark requestId, status and errorText, and for PostData they mark status, requestId
// and errorText.
constexpr DispMember kWininetPostAsyncMembers[] = {
    DispMethod<&IWininetPostAsyncAdapter::post>(L"post", 1).InOut(4).InOut(5).InOut(6),
    DispMethod<&IWininetPostAsyncAdapter::Init>(L"Init", 2),
    DispMethod<&IWininetPostAsyncAdapter::PostData>(L"PostData", 3).InOut(1).InOut(2).InOut(3),
};
constexpr DispatchTable kWininetPostAsyncTable(IWininetPostAsyncAdapter::kIid, kWininetPostAsyncMembers);

// Bool(1) makes the second argument travel as VARIANT_BOOL. Only PostCompleted is fired; the other
// three are declared so that sinks binding every name find them.
constexpr DispMember kWininetPostAsyncEventsMembers[] = {
    DispEvent<void(LONG, VARIANT_BOOL, BSTR, BSTR)>(L"PostCompleted", kPostCompletedEvent)
        .Bool(1)
        .Names(L"nRequestId", L"bFailed", L"bstrErrorText", L"bstrReply"),
    DispEvent<void(LONG, VARIANT_BOOL, BSTR)>(L"UploadCompleted", 2).Bool(1).Names(L"nRequestId", L"bFailed",
                                                                                    L"bstrErrorText"),
    DispEvent<void(LONG, VARIANT_BOOL, BSTR)>(L"DownloadCompleted", 3).Bool(1).Names(L"nRequestId", L"bFailed",
                                                                                      L"bstrErrorText"),
    DispEvent<void(LONG, LONG)>(L"Progress", 4).Names(L"nRequestId", L"nPercent"),
};
constexpr DispatchTable kWininetPostAsyncEventsTable(DIID_WininetPostAsyncEvents, kWininetPostAsyncEventsMembers);

// Checks run in the order shown and the first failure fills *refusal, so an empty name is reported
// as missing rather than as invalid. A port of 0 or 70000 fails the range check, while 1 through
// 65535 pass.
bool ValidTarget(const std::wstring& server, LONG port, outside::HttpOutcome* refusal) {
  if (server.empty()) {
    *refusal = {outside::kHttpBadArgument, "No server name given"};
    return false;
  }
  if (!outside::HttpTransfer::IsValidServerName(WideToUtf8(server))) {
    *refusal = {outside::kHttpBadArgument, "The server name is not a host name, an IPv4 address or a bracketed IPv6 address"};
    return false;
  }
  if (port <= 0 || port > 65535) {
    *refusal = {outside::kHttpBadArgument, "Invalid port " + std::to_string(port)};
    return false;
  }
  return true;
}

}  // namespace

const DispatchTable& DispatchTableFor(IWininetPostAsyncAdapter*) { return kWininetPostAsyncTable; }
const DispatchTable& WininetPostAsyncEventsTable() { return kWininetPostAsyncEventsTable; }

// What the adapter shares with its worker thread and with the completions on their way to the
// creating thread. The owner pointer is cleared when the adapter goes; a completion that finds it
// cleared is dropped.
struct HttpAsyncAdapter::State {
  struct Job {
    LONG id;
    std::string url;
    std::string request;
  };

  std::mutex mu;
  std::condition_variable wake;
  std::deque<Job> jobs;
  std::atomic<bool> cancel{false};
  HttpAsyncAdapter* owner = nullptr;
  DWORD creatorThread = 0;
  LONG nextId = 0;
  outside::HttpTransfer transfer;
  std::thread worker;

  void Run(const std::shared_ptr<State>& self);
  static void Deliver(const std::shared_ptr<State>& self, LONG id, const outside::HttpOutcome& outcome,
                      const std::string& reply);
};

// Under the lock the worker only waits, takes the next job and copies the settings; the transfer
// itself runs unlocked, so new posts and timeout changes never wait for it. Post receives &cancel
// and may stop early when the destructor raises it, hence the second check, which drops that
// outcome.
void HttpAsyncAdapter::State::Run(const std::shared_ptr<State>& self) {
  for (;;) {
    Job job;
    outside::HttpTransfer settings;
    {
      std::unique_lock lock(mu);
      wake.wait(lock, [&] { return cancel.load() || !jobs.empty(); });
      if (cancel.load()) return;
      job = std::move(jobs.front());
      jobs.pop_front();
      // A per-job copy means a timeout set now applies to the next job taken, not to one already
      // running.
      settings = transfer;
    }
    std::string reply;
    outside::HttpOutcome outcome = settings.Post(job.url, job.request, reply, &cancel);
    if (cancel.load()) return;
    // The completion travels as a call on the creating thread; it holds the state, not the adapter.
    std::shared_ptr<State> keep = self;
    PostThreadCall(creatorThread, [keep, id = job.id, outcome = std::move(outcome), reply = std::move(reply)] {
      Deliver(keep, id, outcome, reply);
    });
  }
}

// Runs on the creating thread. It returns without firing once the owner is cleared or cancel is
// set. Otherwise it holds a reference to the adapter so that a sink releasing it during the event
// cannot destroy it mid-call. The two strings are freed right after firing, so a sink must copy
// them.
void HttpAsyncAdapter::State::Deliver(const std::shared_ptr<State>& self, LONG id, const outside::HttpOutcome& outcome,
                                      const std::string& reply) {
  ComPtr<HttpAsyncAdapter> adapter;
  {
    std::lock_guard lock(self->mu);
    if (!self->owner || self->cancel.load()) return;
    adapter = ComPtr<HttpAsyncAdapter>(self->owner);  // one reference while the sinks run
  }
  VARIANT args[4];
  args[0].vt = VT_I4;
  args[0].lVal = id;
  args[1].vt = VT_BOOL;
  args[1].boolVal = outcome.ok() ? VARIANT_FALSE : VARIANT_TRUE;
  args[2].vt = VT_BSTR;
  args[2].bstrVal = SysAllocString(Utf8ToWide(outcome.error));
  args[3].vt = VT_BSTR;
  args[3].bstrVal = SysAllocStringFromUtf8(reply);
  adapter->FireEvent(DIID_WininetPostAsyncEvents, kPostCompletedEvent, std::span<const VARIANT>(args, 4));
  VariantClear(&args[2]);
  VariantClear(&args[3]);
}

// Completions go to whichever thread runs this constructor, and that thread must dispatch messages
// to receive them.
HttpAsyncAdapter::HttpAsyncAdapter() : state_(std::make_shared<State>()) {
  AddConnectionPoint(DIID_WininetPostAsyncEvents);
  state_->owner = this;
  state_->creatorThread = GetCurrentThreadId();
}

// Clearing owner and raising cancel under the lock, before waking and joining the worker, makes a
// completion still in the message queue drop itself and stops the worker whether it is waiting or
// mid-transfer.
HttpAsyncAdapter::~HttpAsyncAdapter() {
  {
    std::lock_guard lock(state_->mu);
    state_->owner = nullptr;
    state_->cancel = true;
    state_->jobs.clear();
  }
  state_->wake.notify_all();
  if (state_->worker.joinable()) state_->worker.join();
}

void HttpAsyncAdapter::SetTimeoutMs(long ms) {
  std::lock_guard lock(state_->mu);
  state_->transfer.SetTimeoutMs(ms);
}

void HttpAsyncAdapter::SetConnectTimeoutMs(long ms) {
  std::lock_guard lock(state_->mu);
  state_->transfer.SetConnectTimeoutMs(ms);
}

// Serves both post and PostData. *result is always set to an empty string and the old *errorText
// is freed first, on either path. A null request becomes an empty body. Ids come from ++nextId
// under the lock, so they run 1, 2, ... per adapter.
HRESULT HttpAsyncAdapter::Queue(const std::wstring& server, LONG port, const std::wstring& path, BSTR request,
                                LONG* requestId, LONG* status, BSTR* errorText, BSTR* result) {
  *result = SysAllocString(std::wstring_view());
  SysFreeString(*errorText);
  *errorText = nullptr;
  outside::HttpOutcome refusal;
  if (ValidTarget(server, port, &refusal)) {
    State::Job job;
    job.url = outside::HttpTransfer::MakeUrl(WideToUtf8(server), port, WideToUtf8(path));
    job.request = WideToUtf8(std::wstring_view(request ? request : L"", SysStringLen(request)));
    {
      std::lock_guard lock(state_->mu);
      job.id = ++state_->nextId;
      *requestId = job.id;
      state_->jobs.push_back(std::move(job));
      // The thread gets a weak pointer and takes a strong one inside, so Run can copy it into each
      // completion.
      if (!state_->worker.joinable()) {
        State* raw = state_.get();
        std::shared_ptr<State> self = state_;
        raw->worker = std::thread([raw, weak = std::weak_ptr<State>(self)] {
          std::shared_ptr<State> strong = weak.lock();
          if (strong) raw->Run(strong);
        });
      }
    }
    state_->wake.notify_one();
    *status = outside::kHttpOk;
    return S_OK;
  }
  *requestId = -1;
  *status = refusal.status;
  *errorText = SysAllocString(Utf8ToWide(refusal.error));
  return S_OK;
}

HRESULT HttpAsyncAdapter::post(BSTR server, LONG port, BSTR path, BSTR request, LONG* requestId, LONG* status,
                               BSTR* errorText, BSTR* result) {
  if (!requestId || !status || !errorText || !result) return E_POINTER;
  return Queue(BstrToWstring(server), port, BstrToWstring(path), request, requestId, status, errorText, result);
}

// Stores the target without checking it; Queue checks it again on every PostData. The fourth
// argument is ignored.
HRESULT HttpAsyncAdapter::Init(BSTR server, LONG port, BSTR path, BSTR) {
  server_ = BstrToWstring(server);
  port_ = port;
  path_ = BstrToWstring(path);
  initialised_ = true;
  return S_OK;
}

HRESULT HttpAsyncAdapter::PostData(BSTR request, LONG* status, LONG* requestId, BSTR* errorText, BSTR* result) {
  if (!requestId || !status || !errorText || !result) return E_POINTER;
  if (!initialised_) {
    *result = SysAllocString(std::wstring_view());
    SysFreeString(*errorText);
    *errorText = SysAllocString(std::wstring_view(L"The HTTP adapter was not initialised (Init was not called)"));
    *requestId = -1;
    *status = outside::kHttpBadArgument;
    return S_OK;
  }
  return Queue(server_, port_, path_, request, requestId, status, errorText, result);
}

HRESULT CreateHttpAsyncAdapter(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<HttpAsyncAdapter> adapter = CreateInstance<HttpAsyncAdapter>();
  if (!adapter) return E_OUTOFMEMORY;
  return adapter->QueryInterface(riid, ppv);
}
