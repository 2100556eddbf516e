// Apartments, message queues, window handles, timers and events of this process.
//
// All state sits behind one mutex. A thread blocked in GetMessage or in a dispatching wait sleeps on
// its queue's condition variable; posting to the queue, a timer falling due and an event it waits
// for being set wake it. Window procedures, posted calls and timer callbacks always run with the
// mutex released, so they may use every function of this file. For the same reason whatever a
// caller handed over (a call, a callback, a window's procedure or objects) is let go of with the
// mutex released: it may hold the last reference to an object whose release destroys a window.
#include "Platform/Com/Apartment.h"
#include "Platform/Com/OtherWindows.h"
#include "Platform/Com/QueueWatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/LastError.h"

namespace {

using Clock = std::chrono::steady_clock;

// The message that carries a posted call; lParam is the call's id. Taken from the range of
// messages that programs register by name, so that no window message collides with it.
constexpr UINT kCallMessage = 0xC0DE;
// lParam of a WM_TIMER made for a timer that has a callback.
constexpr LPARAM kTimerHasCallback = 1;

struct Queue;

// A thread blocked on an event: its condition variable, and its queue when that queue has another
// event loop to wake as well.
struct Waiter {
  std::condition_variable* cv = nullptr;
  Queue* queue = nullptr;
};

struct Event {
  bool manualReset = false;
  bool signalled = false;
  std::wstring name;
  std::vector<Waiter> waiters;
};

struct Timer {
  HWND hwnd = 0;
  UINT_PTR id = 0;
  UINT elapseMs = 0;
  TIMERPROC proc;
  Clock::time_point due;
};

// A descriptor GetMessage waits on beside the queue (AddQueueSource).
struct QueueSource {
  std::uint64_t id = 0;
  int fd = -1;
  std::function<SourceState()> readable;
  std::function<void(bool)> watch;
};

struct Queue {
  DWORD threadId = 0;
  std::condition_variable cv;
  std::deque<MSG> posted;
  bool quitPending = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  UINT_PTR nextThreadTimerId = 1;
  // While a QueueWatch of the thread lives, or GetMessage waits on the sources: made readable by
  // every Notify.
  int wakeFd = -1;
  bool woken = false;  // the eventfd may hold a count (it is drained before a wait only then)
  // Raised under the mutex; a watch that ends lowers it without (a Notify that still sees it only
  // wakes the eventfd once more).
  std::atomic<int> watches{0};
  // The sources as GetMessage waits on them: a list that is replaced, never changed, so that a wait
  // takes it without copying it.
  std::shared_ptr<const std::vector<QueueSource>> sources;
  ~Queue() {
    if (wakeFd >= 0) ::close(wakeFd);
  }
  // The other event loop of the thread (a windowed toolkit's), when one shares it.
  std::shared_ptr<ForeignEventLoop> foreign;
};

struct Window {
  std::wstring caption;
  std::wstring className;
  HWND owner = 0;
  std::shared_ptr<WNDPROC> proc;
  DWORD threadId = 0;
  bool destroying = false;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;     // the placement; kept while minimised, for SW_RESTORE
  // Child windows (WS_CHILD): the parent, the control id and the styles. Geometry is in the
  // parent's client coordinates for a child, in screen coordinates for a top-level window.
  HWND parent = 0;
  int id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // The objects kept with the window (SetWindowObject), let go once it is destroyed.
  std::map<std::wstring, std::shared_ptr<void>> objects;
};

// A registered window class: its procedure, which every window of the class starts with.
struct WindowClass {
  std::wstring name;
  std::shared_ptr<WNDPROC> proc;
};

struct PendingCall {
  DWORD threadId = 0;
  std::function<void()> run;
  std::function<void()> abandon;  // runs instead when the target apartment ends first
};

struct State {
  std::mutex mu;
  // Entries of `calls` kept from calls that ran, for the next calls posted.
  std::vector<std::unordered_map<std::uint64_t, PendingCall>::node_type> spareCalls;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
  std::unordered_map<HWND, Window> windows;
  HWND nextHwnd = 1;
  HWND foreground = 0;
  HWND focus = 0;
  std::vector<WindowClass> classes;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Event>> handles;
  std::uintptr_t nextHandle = 0x1000;
  std::unordered_map<std::wstring, std::weak_ptr<Event>> namedEvents;
  std::unordered_map<std::uint64_t, PendingCall> calls;
  std::uint64_t nextCall = 1;
};

// How many entries of posted calls are kept for reuse.
constexpr std::size_t kSpareCalls = 16;

// Never destroyed: threads may still end (and tear down their apartment) during process exit.
State& S() {
  static auto* state = new State;
  return *state;
}

const Clock::time_point kProcessStart = Clock::now();

DWORD TickNow() {
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - kProcessStart).count());
}

void DestroyQueueOfThread(DWORD threadId);

struct ThreadApartment {
  int initCount = 0;
  DWORD model = 0;
  ~ThreadApartment() {
    if (initCount > 0) DestroyQueueOfThread(GetCurrentThreadId());
  }
};

thread_local ThreadApartment t_apartment;
thread_local DWORD t_lastEventError = 0;

std::shared_ptr<Queue> QueueOf(DWORD threadId) {  // mutex held
  auto it = S().queues.find(threadId);
  return it == S().queues.end() ? nullptr : it->second;
}

// Takes the timers that match out of the queue (mutex held), for the caller to let go of their
// callbacks once the mutex is released.
template <typename Match>
std::vector<Timer> TakeTimers(Queue& q, Match match) {
  std::vector<Timer> taken;
  for (auto it = q.timers.begin(); it != q.timers.end();) {
    if (match(*it)) {
      taken.push_back(std::move(*it));
      it = q.timers.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void Notify(Queue& q) {
  q.cv.notify_all();
  // The thread itself does not wait now: it sees the queue before it waits next.
  if (q.watches.load(std::memory_order_relaxed) > 0 && q.threadId != GetCurrentThreadId()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(q.wakeFd, &one, sizeof one);  // a full counter is awake already
    q.woken = true;
  }
  if (q.foreign && q.foreign->wake) q.foreign->wake();
}

// Sleeps (mutex held through `lock`) until `cv` is notified or `wake` passes; on a thread whose queue
// has another event loop, that loop's wait runs instead, with the mutex released. True when the
// other loop ran events of its own.
bool Sleep(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Queue* q, Clock::time_point wake) {
  if (q != nullptr && q->foreign && q->foreign->wait && &cv == &q->cv) {
    std::shared_ptr<ForeignEventLoop> loop = q->foreign;
    DWORD ms = INFINITE;
    if (wake != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
      ms = static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
    }
    lock.unlock();
    bool ran = false;
    try {
      ran = loop->wait(ms);
    } catch (...) {
      lock.lock();
      throw;
    }
    lock.lock();
    return ran;
  }
  if (wake == Clock::time_point::max())
    cv.wait(lock);
  else
    cv.wait_until(lock, wake);
  return false;
}

// The queue and the calls still pending for the thread are taken out under the lock and let go
// of after it: what they hold (a call's captures, a source's or a timer's callback) may be the last
// reference to an object whose release destroys a window or posts to a queue, which takes the lock.
void DestroyQueueOfThread(DWORD threadId) {
  std::shared_ptr<Queue> queue;
  std::shared_ptr<const std::vector<QueueSource>> sources;
  std::vector<Timer> timers;
  std::shared_ptr<ForeignEventLoop> foreign;
  std::vector<PendingCall> pending;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (auto it = S().queues.find(threadId); it != S().queues.end()) {
      queue = std::move(it->second);
      S().queues.erase(it);
      // A wait of the thread may still hold the queue: what it carries goes now all the same.
      sources = std::move(queue->sources);
      timers = std::move(queue->timers);
      foreign = std::move(queue->foreign);
    }
    for (auto it = S().calls.begin(); it != S().calls.end();) {
      if (it->second.threadId == threadId) {
        pending.push_back(std::move(it->second));
        it = S().calls.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (PendingCall& call : pending) {
    call.run = nullptr;
    if (call.abandon) call.abandon();
  }
  pending.clear();
}

// ---- Taking messages ----------------------------------------------------------------------------

bool MatchesFilter(const MSG& m, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (hwnd == -1 && m.hwnd != 0) return false;
  if (hwnd != 0 && hwnd != -1 && m.hwnd != hwnd) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return m.message >= filterMin && m.message <= filterMax;
}

// Takes the next message that matches, in the order posted messages, WM_QUIT, due timers. When
// none is ready, *nextDue says when the earliest matching timer falls due (max when none).
bool TakeMessage(Queue& q, MSG* out, HWND hwnd, UINT filterMin, UINT filterMax, bool remove,
                 Clock::time_point* nextDue) {
  *nextDue = Clock::time_point::max();
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!MatchesFilter(*it, hwnd, filterMin, filterMax)) continue;
    *out = *it;
    if (remove) {
      if (it == q.posted.begin())
        q.posted.pop_front();
      else
        q.posted.erase(it);
    }
    return true;
  }
  if (q.quitPending) {
    *out = MSG{0, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, TickNow()};
    if (remove) q.quitPending = false;
    return true;
  }
  if (q.timers.empty()) return false;
  const auto now = Clock::now();
  Timer* ready = nullptr;
  for (auto& t : q.timers) {
    MSG probe{t.hwnd, WM_TIMER, t.id, 0, 0};
    if (!MatchesFilter(probe, hwnd, filterMin, filterMax)) continue;
    if (t.due <= now) {
      if (!ready || t.due < ready->due) ready = &t;
    } else {
      *nextDue = std::min(*nextDue, t.due);
    }
  }
  if (!ready) return false;
  *out = MSG{ready->hwnd, WM_TIMER, ready->id, ready->proc ? kTimerHasCallback : 0, TickNow()};
  if (remove) ready->due = now + std::chrono::milliseconds(ready->elapseMs);
  return true;
}

bool HasMessage(Queue& q, Clock::time_point* nextDue) {
  MSG ignored;
  return TakeMessage(q, &ignored, 0, 0, 0, false, nextDue);
}

// ---- Events ---------------------------------------------------------------------------------------

std::shared_ptr<Event> EventOf(HANDLE h) {  // mutex held
  auto it = S().handles.find(reinterpret_cast<std::uintptr_t>(h));
  return it == S().handles.end() ? nullptr : it->second;
}

HANDLE NewHandle(const std::shared_ptr<Event>& e) {  // mutex held
  const std::uintptr_t id = S().nextHandle;
  S().nextHandle += 4;
  S().handles[id] = e;
  return reinterpret_cast<HANDLE>(id);
}

// Index of the event that ends the wait, consuming auto-reset signals; -1 when none does yet.
int TakeSignal(const std::vector<std::shared_ptr<Event>>& events, bool waitAll) {
  if (waitAll) {
    for (auto& e : events)
      if (!e->signalled) return -1;
    for (auto& e : events)
      if (!e->manualReset) e->signalled = false;
    return 0;
  }
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i]->signalled) {
      if (!events[i]->manualReset) events[i]->signalled = false;
      return static_cast<int>(i);
    }
  }
  return -1;
}

constexpr int kTimedOut = -1;
constexpr int kMessageWaiting = -2;

// Blocks (mutex held through `lock`) until one of the events ends the wait, a message is waiting
// in `q` (when given), or the deadline passes. With `inputEnds`, the thread's other event loop
// having run events of its own (a person's input to a window) also ends it, as a message.
int BlockUntil(std::unique_lock<std::mutex>& lock, const std::vector<std::shared_ptr<Event>>& events,
               bool waitAll, Clock::time_point deadline, Queue* q, std::condition_variable& cv,
               bool inputEnds = false) {
  // One registration per wait (waits nest while another event loop runs its events), each
  // removed by the wait that made it.
  for (auto& e : events) e->waiters.push_back(Waiter{&cv, &cv == (q ? &q->cv : nullptr) ? q : nullptr});
  int result = kTimedOut;
  for (;;) {
    const int index = TakeSignal(events, waitAll);
    if (index >= 0) {
      result = index;
      break;
    }
    Clock::time_point wake = deadline;
    if (q) {
      Clock::time_point nextDue;
      if (HasMessage(*q, &nextDue)) {
        result = kMessageWaiting;
        break;
      }
      wake = std::min(wake, nextDue);
    }
    if (Clock::now() >= deadline) break;
    if (Sleep(lock, cv, q, wake) && inputEnds) {
      result = kMessageWaiting;
      break;
    }
  }
  for (auto& e : events) {
    auto mine = std::find_if(e->waiters.begin(), e->waiters.end(), [&cv](const Waiter& w) { return w.cv == &cv; });
    if (mine != e->waiters.end()) e->waiters.erase(mine);
  }
  return result;
}

Clock::time_point DeadlineAfter(DWORD timeoutMs) {
  if (timeoutMs == INFINITE) return Clock::time_point::max();
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

bool ResolveHandles(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<Event>>* out) {
  if (count > 64 || (count > 0 && !handles)) return false;
  for (DWORD i = 0; i < count; ++i) {
    auto e = EventOf(handles[i]);
    if (!e) return false;
    out->push_back(std::move(e));
  }
  return true;
}

// ---- Windows --------------------------------------------------------------------------------------

// Tells the user's other processes what this process's top-level windows are now.
void PublishTopLevelWindows() {
  otherwindows::Publish([] {
    std::vector<otherwindows::Shown> shown;
    std::lock_guard<std::mutex> lock(S().mu);
    for (const auto& [h, w] : S().windows) {
      if (w.destroying || (w.style & WS_CHILD)) continue;
      shown.push_back({h, 0, w.threadId, w.visible, w.minimized, w.maximized, w.className, w.caption});
    }
    std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.hwnd < b.hwnd; });
    return shown;
  });
}

bool IsTopLevel(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  return it != S().windows.end() && !(it->second.style & WS_CHILD);
}

std::shared_ptr<WNDPROC> ProcOf(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? nullptr : it->second.proc;
}

}  // namespace

// ---- Apartments -----------------------------------------------------------------------------------

DWORD GetCurrentThreadId() {
  static std::atomic<DWORD> next{1};
  thread_local const DWORD id = next.fetch_add(1);
  return id;
}

HRESULT CoInitializeEx(void* /*reserved*/, DWORD coinit) {
  const DWORD model = coinit & COINIT_APARTMENTTHREADED;
  ThreadApartment& apt = t_apartment;
  if (apt.initCount > 0) {
    if (apt.model != model) return RPC_E_CHANGED_MODE;
    ++apt.initCount;
    return S_FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto q = std::make_shared<Queue>();
    q->threadId = GetCurrentThreadId();
    S().queues[q->threadId] = std::move(q);
  }
  apt.initCount = 1;
  apt.model = model;
  return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  ThreadApartment& apt = t_apartment;
  if (apt.initCount <= 0) return;
  if (--apt.initCount == 0) DestroyQueueOfThread(GetCurrentThreadId());
}

bool SetThreadForeignEventLoop(std::shared_ptr<ForeignEventLoop> loop) {
  std::shared_ptr<ForeignEventLoop> previous;  // let go of outside the lock
  std::lock_guard<std::mutex> lock(S().mu);
  auto q = QueueOf(GetCurrentThreadId());
  if (!q) return false;
  previous = std::move(q->foreign);
  q->foreign = std::move(loop);
  return true;
}

bool HasThreadForeignEventLoop() {
  std::lock_guard<std::mutex> lock(S().mu);
  auto q = QueueOf(GetCurrentThreadId());
  return q && q->foreign;
}

// ---- Messages -------------------------------------------------------------------------------------

BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto q = QueueOf(threadId);
  if (!q) return FALSE;
  q->posted.push_back(MSG{0, msg, wParam, lParam, TickNow()});
  Notify(*q);
  return TRUE;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == 0) return PostThreadMessage(GetCurrentThreadId(), msg, wParam, lParam);
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = S().windows.find(hwnd);
  if (w == S().windows.end()) return FALSE;
  auto q = QueueOf(w->second.threadId);
  if (!q) return FALSE;
  q->posted.push_back(MSG{hwnd, msg, wParam, lParam, TickNow()});
  Notify(*q);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto q = QueueOf(GetCurrentThreadId());
  if (!q) return;
  q->quitPending = true;
  q->quitCode = exitCode;
  Notify(*q);
}

namespace {

// Waits until a message is posted, the next timer falls due, or a source of the queue becomes
// readable (whose callback then runs, the mutex released). False, having waited for nothing, when
// the eventfd cannot be had or a source is busy (the caller then waits on the queue alone).
bool WaitOnSources(std::unique_lock<std::mutex>& lock, Queue& q, Clock::time_point nextDue) {
  if (q.wakeFd < 0) q.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (q.wakeFd < 0) return false;
  if (q.woken) {
    std::uint64_t drained = 0;
    [[maybe_unused]] ssize_t n = ::read(q.wakeFd, &drained, sizeof drained);
    q.woken = false;
  }
  q.watches.fetch_add(1, std::memory_order_relaxed);
  std::shared_ptr<const std::vector<QueueSource>> held = q.sources;
  lock.unlock();
  const std::vector<QueueSource>& sources = *held;
  // The descriptors: the queue's, then the sources' (on the stack unless there are many).
  constexpr std::size_t kOnStack = 8;
  pollfd few[kOnStack];
  std::vector<pollfd> many;
  pollfd* fds = few;
  const std::size_t count = sources.size() + 1;
  if (count > kOnStack) {
    many.resize(count);
    fds = many.data();
  }
  fds[0] = {q.wakeFd, POLLIN, 0};
  for (std::size_t i = 0; i < sources.size(); ++i) fds[i + 1] = {sources[i].fd, POLLIN, 0};
  int timeout = -1;
  if (nextDue != Clock::time_point::max())
    timeout = static_cast<int>(std::clamp<long long>(
        std::chrono::ceil<std::chrono::milliseconds>(nextDue - Clock::now()).count(), 0, 1 << 30));
  for (const QueueSource& source : sources)
    if (source.watch) source.watch(true);
  const int ready = ::poll(fds, count, timeout);
  std::vector<std::uint64_t> gone;
  bool busy = false;
  for (std::size_t i = 1; ready > 0 && i < count; ++i) {
    if (!fds[i].revents) continue;
    const SourceState state = sources[i - 1].readable();
    if (state == SourceState::Gone) gone.push_back(sources[i - 1].id);
    if (state == SourceState::Busy) busy = true;
  }
  for (const QueueSource& source : sources)
    if (source.watch) source.watch(false);
  held.reset();  // the last reference, when the list was replaced meanwhile: let go of unlocked
  lock.lock();
  q.watches.fetch_sub(1, std::memory_order_relaxed);
  if (!gone.empty() && q.sources) {
    auto kept = std::make_shared<std::vector<QueueSource>>();
    for (const QueueSource& source : *q.sources)
      if (std::find(gone.begin(), gone.end(), source.id) == gone.end()) kept->push_back(source);
    std::shared_ptr<const std::vector<QueueSource>> dropped = std::move(q.sources);
    q.sources = std::move(kept);
    lock.unlock();
    dropped.reset();
    lock.lock();
  }
  return !busy;
}

}  // namespace

bool AddQueueSource(DWORD threadId, int fd, std::function<SourceState()> readable, std::function<void(bool)> watch) {
  static std::atomic<std::uint64_t> nextId{1};
  auto sources = std::make_shared<std::vector<QueueSource>>();
  std::shared_ptr<const std::vector<QueueSource>> replaced;  // let go of outside the lock
  std::lock_guard<std::mutex> lock(S().mu);
  auto q = QueueOf(threadId);
  if (!q) return false;
  if (q->sources) *sources = *q->sources;
  sources->push_back(QueueSource{nextId.fetch_add(1), fd, std::move(readable), std::move(watch)});
  replaced = std::move(q->sources);
  q->sources = std::move(sources);
  Notify(*q);  // a thread already waiting takes the source in
  return true;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) return FALSE;
  std::unique_lock<std::mutex> lock(S().mu);
  auto q = QueueOf(GetCurrentThreadId());
  if (!q) {
    *msg = MSG{0, WM_NULL, 0, 0, TickNow()};
    return FALSE;
  }
  bool queueOnly = false;  // a source was busy: this wait is for the queue alone
  for (;;) {
    Clock::time_point nextDue;
    if (TakeMessage(*q, msg, hwnd, filterMin, filterMax, true, &nextDue)) break;
    if (!queueOnly && q->sources && !q->sources->empty() && !q->foreign) {
      queueOnly = !WaitOnSources(lock, *q, nextDue);
      continue;
    }
    // A thread shared with another event loop waits in that loop (the connection's reading thread
    // then hands calls on through the queue).
    Sleep(lock, q->cv, q.get(), nextDue);
    queueOnly = false;
  }
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) return FALSE;
  std::lock_guard<std::mutex> lock(S().mu);
  auto q = QueueOf(GetCurrentThreadId());
  if (!q) return FALSE;
  Clock::time_point nextDue;
  return TakeMessage(*q, msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, &nextDue) ? TRUE
                                                                                                   : FALSE;
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == kCallMessage && msg->hwnd == 0) {
    PendingCall call;  // let go of outside the lock, as its captures may take it
    {
      std::lock_guard<std::mutex> lock(S().mu);
      auto it = S().calls.find(static_cast<std::uint64_t>(msg->lParam));
      if (it == S().calls.end()) return 0;
      auto entry = S().calls.extract(it);
      call.threadId = entry.mapped().threadId;
      call.run.swap(entry.mapped().run);
      call.abandon.swap(entry.mapped().abandon);
      if (S().spareCalls.size() < kSpareCalls) S().spareCalls.push_back(std::move(entry));
    }
    if (call.run) call.run();
    return 0;
  }
  if (msg->message == WM_TIMER && msg->lParam == kTimerHasCallback) {
    TIMERPROC proc;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      auto q = QueueOf(GetCurrentThreadId());
      if (!q) return 0;
      for (auto& t : q->timers)
        if (t.hwnd == msg->hwnd && t.id == msg->wParam) proc = t.proc;
    }
    if (proc) proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (msg->hwnd == 0) return 0;
  auto proc = ProcOf(msg->hwnd);
  if (!proc || !*proc) return 0;
  return (*proc)(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

namespace {
bool PostCall(DWORD threadId, std::function<void()> run, std::function<void()> abandon) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto q = QueueOf(threadId);
  if (!q) return false;
  const std::uint64_t id = S().nextCall++;
  if (S().spareCalls.empty()) {
    S().calls[id] = PendingCall{threadId, std::move(run), std::move(abandon)};
  } else {
    auto entry = std::move(S().spareCalls.back());
    S().spareCalls.pop_back();
    entry.key() = id;
    entry.mapped().threadId = threadId;
    entry.mapped().run.swap(run);
    entry.mapped().abandon.swap(abandon);
    S().calls.insert(std::move(entry));
  }
  q->posted.push_back(MSG{0, kCallMessage, 0, static_cast<LPARAM>(id), TickNow()});
  Notify(*q);
  return true;
}
}  // namespace

bool PostThreadCall(DWORD threadId, std::function<void()> call) {
  return PostCall(threadId, std::move(call), nullptr);
}

bool PostThreadCall(DWORD threadId, std::function<void()> call, std::function<void()> abandon) {
  return PostCall(threadId, std::move(call), std::move(abandon));
}

HRESULT SendThreadCall(DWORD threadId, const std::function<HRESULT()>& call) {
  if (threadId == GetCurrentThreadId()) return call();
  struct Reply {
    HRESULT hr = E_UNEXPECTED;
    HANDLE done = nullptr;
  };
  auto reply = std::make_shared<Reply>();
  reply->done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (!reply->done) return E_OUTOFMEMORY;
  auto run = [reply, call]() {
    try {
      reply->hr = call();
    } catch (...) {
      reply->hr = E_UNEXPECTED;
    }
    SetEvent(reply->done);
  };
  // The target apartment ended before running the call: the object is gone.
  auto abandon = [reply]() {
    reply->hr = CO_E_OBJNOTCONNECTED;
    SetEvent(reply->done);
  };
  if (!PostCall(threadId, std::move(run), std::move(abandon))) {
    CloseHandle(reply->done);
    return CO_E_OBJNOTCONNECTED;
  }
  bool haveQueue;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    haveQueue = QueueOf(GetCurrentThreadId()) != nullptr;
  }
  if (haveQueue)
    WaitDispatchingMessages(1, &reply->done, INFINITE);
  else
    WaitForSingleObject(reply->done, INFINITE);
  CloseHandle(reply->done);
  return reply->hr;
}

// ---- Windows --------------------------------------------------------------------------------------

HWND CreateWindowHandle(const std::wstring& caption, HWND owner, WNDPROC proc) {
  return CreateWindowHandle(std::wstring(), caption, owner, std::move(proc));
}

HWND CreateWindowHandle(const std::wstring& className, const std::wstring& caption, HWND owner, WNDPROC proc) {
  HWND hwnd;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    hwnd = S().nextHwnd++;
    Window w;
    w.caption = caption;
    w.className = className;
    w.owner = owner;
    w.proc = std::make_shared<WNDPROC>(std::move(proc));
    w.threadId = GetCurrentThreadId();
    S().windows[hwnd] = std::move(w);
  }
  if (SendMessage(hwnd, WM_CREATE, 0, 0) == -1) {
    Window gone;  // let go of outside the lock
    std::lock_guard<std::mutex> lock(S().mu);
    if (auto it = S().windows.find(hwnd); it != S().windows.end()) {
      gone = std::move(it->second);
      S().windows.erase(it);
    }
    return 0;
  }
  PublishTopLevelWindows();
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  std::vector<HWND> owned;
  bool topLevel = false;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto it = S().windows.find(hwnd);
    if (it == S().windows.end() || it->second.destroying) return FALSE;
    it->second.destroying = true;
    topLevel = !(it->second.style & WS_CHILD);
    for (auto& [h, w] : S().windows)
      if (w.owner == hwnd && w.parent == 0) owned.push_back(h);
  }
  std::sort(owned.begin(), owned.end());
  for (HWND h : owned) DestroyWindow(h);
  // The window hears WM_DESTROY first, while its children still exist; then they go, in creation
  // order, each hearing its own.
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    for (auto& [h, w] : S().windows)
      if (w.parent == hwnd) children.push_back(h);
  }
  std::sort(children.begin(), children.end());
  for (HWND h : children) DestroyWindow(h);
  std::map<std::wstring, std::shared_ptr<void>> objects;  // let go of outside the lock
  std::shared_ptr<WNDPROC> proc;
  std::vector<Timer> timers;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto it = S().windows.find(hwnd);
    if (it == S().windows.end()) return TRUE;
    if (auto q = QueueOf(it->second.threadId)) {
      timers = TakeTimers(*q, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
      std::erase_if(q->posted, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
    }
    objects = std::move(it->second.objects);
    proc = std::move(it->second.proc);
    if (S().focus == hwnd) S().focus = 0;
    S().windows.erase(it);
  }
  if (topLevel) PublishTopLevelWindows();
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  otherwindows::Shown other;
  if (otherwindows::IsOtherHandle(hwnd)) return otherwindows::Lookup(hwnd, &other) ? TRUE : FALSE;
  std::lock_guard<std::mutex> lock(S().mu);
  return S().windows.count(hwnd) ? TRUE : FALSE;
}

HWND GetWindowOwner(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? 0 : it->second.owner;
}

std::wstring GetWindowCaption(HWND hwnd) {
  otherwindows::Shown other;
  if (otherwindows::IsOtherHandle(hwnd)) return otherwindows::Lookup(hwnd, &other) ? other.caption : std::wstring();
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? std::wstring() : it->second.caption;
}

BOOL SetWindowCaption(HWND hwnd, const std::wstring& caption) {
  bool topLevel = false;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto it = S().windows.find(hwnd);
    if (it == S().windows.end()) return FALSE;
    it->second.caption = caption;
    topLevel = !(it->second.style & WS_CHILD);
  }
  if (topLevel) PublishTopLevelWindows();
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto proc = ProcOf(hwnd);
  if (!proc || !*proc) return 0;
  return (*proc)(hwnd, msg, wParam, lParam);
}

DWORD GetWindowThreadId(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? 0 : it->second.threadId;
}

// ---- Finding windows ------------------------------------------------------------------------------

namespace {

// The live top-level windows in creation order (handles grow and are never reused).
std::vector<HWND> LiveWindows() {
  std::vector<HWND> out;
  std::lock_guard<std::mutex> lock(S().mu);
  for (const auto& [h, w] : S().windows)
    if (!w.destroying && !(w.style & WS_CHILD)) out.push_back(h);
  std::sort(out.begin(), out.end());
  return out;
}

int CopyText(const std::wstring& text, LPWSTR buffer, int maxCount) {
  if (!buffer || maxCount <= 0) return 0;
  int n = static_cast<int>(std::min<std::size_t>(text.size(), static_cast<std::size_t>(maxCount - 1)));
  std::copy_n(text.data(), n, buffer);
  buffer[n] = L'\0';
  return n;
}

}  // namespace

HWND FindWindow(LPCWSTR className, LPCWSTR windowName) {
  auto matches = [&](const std::wstring& windowClass, const std::wstring& caption) {
    return (!className || !*className || EqualsNoCase(windowClass, className)) &&
           (!windowName || EqualsNoCase(caption, windowName));
  };
  for (HWND h : LiveWindows()) {
    std::lock_guard<std::mutex> lock(S().mu);
    auto it = S().windows.find(h);
    if (it == S().windows.end()) continue;
    if (matches(it->second.className, it->second.caption)) return h;
  }
  for (const otherwindows::Shown& w : otherwindows::Others())
    if (matches(w.className, w.caption)) return w.hwnd;
  return 0;
}

BOOL EnumWindows(const WNDENUMPROC& proc, LPARAM lParam) {
  if (!proc) return FALSE;
  for (HWND h : LiveWindows()) {
    if (!IsWindow(h)) continue;
    if (!proc(h, lParam)) return FALSE;
  }
  for (const otherwindows::Shown& w : otherwindows::Others())
    if (!proc(w.hwnd, lParam)) return FALSE;
  return TRUE;
}

BOOL EnumThreadWindows(DWORD threadId, const WNDENUMPROC& proc, LPARAM lParam) {
  if (!proc) return FALSE;
  for (HWND h : LiveWindows()) {
    if (!IsWindow(h) || GetWindowThreadId(h) != threadId) continue;
    if (!proc(h, lParam)) return FALSE;
  }
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  otherwindows::Shown other;
  DWORD process = 0, thread = 0;
  if (otherwindows::IsOtherHandle(hwnd)) {
    if (otherwindows::Lookup(hwnd, &other)) {
      process = other.processId;
      thread = other.threadId;
    }
  } else {
    std::lock_guard<std::mutex> lock(S().mu);
    auto it = S().windows.find(hwnd);
    if (it != S().windows.end()) {
      process = GetCurrentProcessId();
      thread = it->second.threadId;
    }
  }
  if (processId) *processId = process;
  return thread;
}

std::wstring GetWindowClassName(HWND hwnd) {
  otherwindows::Shown other;
  if (otherwindows::IsOtherHandle(hwnd)) return otherwindows::Lookup(hwnd, &other) ? other.className : std::wstring();
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? std::wstring() : it->second.className;
}

int GetWindowText(HWND hwnd, LPWSTR buffer, int maxCount) {
  if (!IsWindow(hwnd)) {
    if (buffer && maxCount > 0) buffer[0] = L'\0';
    return 0;
  }
  return CopyText(GetWindowCaption(hwnd), buffer, maxCount);
}

int GetWindowTextLength(HWND hwnd) { return static_cast<int>(GetWindowCaption(hwnd).size()); }

int GetClassName(HWND hwnd, LPWSTR buffer, int maxCount) {
  if (!IsWindow(hwnd)) {
    if (buffer && maxCount > 0) buffer[0] = L'\0';
    return 0;
  }
  return CopyText(GetWindowClassName(hwnd), buffer, maxCount);
}

// ---- Showing and the foreground window ------------------------------------------------------------

namespace {

BOOL ShowWindowHere(HWND hwnd, int nCmdShow) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  if (it == S().windows.end()) return FALSE;
  Window& w = it->second;
  const BOOL wasVisible = w.visible ? TRUE : FALSE;
  if (w.style & WS_CHILD) {
    // A child window is shown or hidden in place; it never becomes the foreground window.
    switch (nCmdShow) {
      case SW_HIDE:
        w.visible = false;
        return wasVisible;
      case SW_SHOWNORMAL: case SW_SHOWMINIMIZED: case SW_MINIMIZE: case SW_SHOWMAXIMIZED: case SW_SHOW:
      case SW_RESTORE:
        w.visible = true;
        return wasVisible;
      default:
        return FALSE;
    }
  }
  switch (nCmdShow) {
    case SW_HIDE:
      w.visible = false;
      if (S().foreground == hwnd) S().foreground = 0;
      return wasVisible;
    case SW_SHOWNORMAL:
      w.minimized = false;
      w.maximized = false;
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
      w.visible = true;
      w.minimized = true;
      if (S().foreground == hwnd) S().foreground = 0;
      return wasVisible;
    case SW_SHOWMAXIMIZED:
      w.minimized = false;
      w.maximized = true;
      break;
    case SW_SHOW:
      break;
    case SW_RESTORE:
      if (w.minimized) w.minimized = false;
      else w.maximized = false;
      break;
    default:
      return FALSE;
  }
  w.visible = true;
  S().foreground = hwnd;
  return wasVisible;
}

}  // namespace

BOOL ShowWindow(HWND hwnd, int nCmdShow) {
  const BOOL wasVisible = ShowWindowHere(hwnd, nCmdShow);
  if (IsTopLevel(hwnd)) PublishTopLevelWindows();
  return wasVisible;
}

namespace {

template <typename F>
BOOL ReadWindow(HWND hwnd, F read) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  return it != S().windows.end() && read(it->second) ? TRUE : FALSE;
}

BOOL MakeForeground(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (!S().windows.count(hwnd)) return FALSE;
  S().foreground = hwnd;
  return TRUE;
}

}  // namespace

BOOL IsWindowVisible(HWND hwnd) {
  otherwindows::Shown other;
  if (otherwindows::IsOtherHandle(hwnd)) return otherwindows::Lookup(hwnd, &other) && other.visible ? TRUE : FALSE;
  std::lock_guard<std::mutex> lock(S().mu);
  if (!S().windows.count(hwnd)) return FALSE;
  // Visible when the window and every parent above it are.
  for (HWND h = hwnd; h != 0;) {
    auto it = S().windows.find(h);
    if (it == S().windows.end() || !it->second.visible) return FALSE;
    h = (it->second.style & WS_CHILD) ? it->second.parent : 0;
  }
  return TRUE;
}
BOOL IsIconic(HWND hwnd) {
  otherwindows::Shown other;
  if (otherwindows::IsOtherHandle(hwnd)) return otherwindows::Lookup(hwnd, &other) && other.minimized ? TRUE : FALSE;
  return ReadWindow(hwnd, [](const Window& w) { return w.minimized; });
}
BOOL IsZoomed(HWND hwnd) {
  otherwindows::Shown other;
  if (otherwindows::IsOtherHandle(hwnd))
    return otherwindows::Lookup(hwnd, &other) && other.maximized && !other.minimized ? TRUE : FALSE;
  return ReadWindow(hwnd, [](const Window& w) { return w.maximized && !w.minimized; });
}
BOOL SetForegroundWindow(HWND hwnd) { return MakeForeground(hwnd); }
BOOL BringWindowToTop(HWND hwnd) { return MakeForeground(hwnd); }

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> lock(S().mu);
  // Handles are never reused, so a destroyed foreground window simply no longer counts.
  return S().windows.count(S().foreground) ? S().foreground : 0;
}

// ---- Timers ---------------------------------------------------------------------------------------

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  TIMERPROC previous;  // let go of outside the lock
  std::lock_guard<std::mutex> lock(S().mu);
  DWORD threadId = GetCurrentThreadId();
  if (hwnd != 0) {
    auto w = S().windows.find(hwnd);
    if (w == S().windows.end()) return 0;
    threadId = w->second.threadId;
  }
  auto q = QueueOf(threadId);
  if (!q) return 0;
  elapseMs = std::max<UINT>(elapseMs, 1);
  const auto due = Clock::now() + std::chrono::milliseconds(elapseMs);
  Timer* existing = nullptr;
  if (hwnd != 0 || id != 0) {
    for (auto& t : q->timers)
      if (t.hwnd == hwnd && t.id == id) existing = &t;
  }
  if (!existing && hwnd == 0) {
    // A thread timer gets an id of its own, unique on the thread.
    do {
      id = q->nextThreadTimerId++;
    } while (std::any_of(q->timers.begin(), q->timers.end(),
                         [id](const Timer& t) { return t.hwnd == 0 && t.id == id; }));
  }
  if (existing) {
    existing->elapseMs = elapseMs;
    previous = std::move(existing->proc);
    existing->proc = std::move(proc);
    existing->due = due;
  } else {
    q->timers.push_back(Timer{hwnd, id, elapseMs, std::move(proc), due});
  }
  Notify(*q);
  return id != 0 ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::vector<Timer> removed;  // let go of outside the lock
  std::lock_guard<std::mutex> lock(S().mu);
  DWORD threadId = GetCurrentThreadId();
  if (hwnd != 0) {
    auto w = S().windows.find(hwnd);
    if (w == S().windows.end()) return FALSE;
    threadId = w->second.threadId;
  }
  auto q = QueueOf(threadId);
  if (!q) return FALSE;
  removed = TakeTimers(*q, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  return removed.empty() ? FALSE : TRUE;
}

// ---- Events and waits -----------------------------------------------------------------------------

HANDLE CreateEvent(void* /*security*/, BOOL manualReset, BOOL initialState, const wchar_t* name) {
  std::lock_guard<std::mutex> lock(S().mu);
  t_lastEventError = 0;
  const std::wstring key = name ? std::wstring(name) : std::wstring();
  if (!key.empty()) {
    auto it = S().namedEvents.find(key);
    if (it != S().namedEvents.end()) {
      if (auto e = it->second.lock()) {
        t_lastEventError = ERROR_ALREADY_EXISTS;
        return NewHandle(e);
      }
    }
  }
  auto e = std::make_shared<Event>();
  e->manualReset = manualReset != FALSE;
  e->signalled = initialState != FALSE;
  e->name = key;
  if (!key.empty()) S().namedEvents[key] = e;
  return NewHandle(e);
}

HANDLE OpenEvent(DWORD /*access*/, BOOL /*inherit*/, const wchar_t* name) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (!name || !*name) return nullptr;
  auto it = S().namedEvents.find(name);
  if (it == S().namedEvents.end()) return nullptr;
  auto e = it->second.lock();
  return e ? NewHandle(e) : nullptr;
}

BOOL SetEvent(HANDLE h) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto e = EventOf(h);
  if (!e) return FALSE;
  e->signalled = true;
  for (const Waiter& w : e->waiters) {
    w.cv->notify_all();
    if (w.queue != nullptr && w.queue->foreign && w.queue->foreign->wake) w.queue->foreign->wake();
  }
  return TRUE;
}

BOOL ResetEvent(HANDLE h) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto e = EventOf(h);
  if (!e) return FALSE;
  e->signalled = false;
  return TRUE;
}

BOOL CloseHandle(HANDLE h) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().handles.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == S().handles.end()) return FALSE;
  auto e = std::move(it->second);
  S().handles.erase(it);
  if (!e->name.empty() && e.use_count() == 1) {
    // The last handle of a named event: the name is free again.
    auto n = S().namedEvents.find(e->name);
    if (n != S().namedEvents.end() && n->second.lock() == e) S().namedEvents.erase(n);
  }
  return TRUE;
}

DWORD GetLastEventError() { return t_lastEventError; }

DWORD WaitForSingleObject(HANDLE h, DWORD timeoutMs) { return WaitForMultipleObjects(1, &h, FALSE, timeoutMs); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs) {
  return MsgWaitForMultipleObjects(count, handles, waitAll, timeoutMs, 0);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs,
                                DWORD wakeMask) {
  std::unique_lock<std::mutex> lock(S().mu);
  std::vector<std::shared_ptr<Event>> events;
  if (!ResolveHandles(count, handles, &events)) return WAIT_FAILED;
  std::shared_ptr<Queue> q = wakeMask ? QueueOf(GetCurrentThreadId()) : nullptr;
  if (count == 0 && !q && timeoutMs == INFINITE) return WAIT_FAILED;  // would never end
  std::condition_variable localCv;
  const int r = BlockUntil(lock, events, waitAll != FALSE, DeadlineAfter(timeoutMs), q.get(), q ? q->cv : localCv,
                           /*inputEnds=*/true);
  if (r == kTimedOut) return WAIT_TIMEOUT;
  if (r == kMessageWaiting) return WAIT_OBJECT_0 + count;
  return WAIT_OBJECT_0 + static_cast<DWORD>(r);
}

DWORD WaitDispatchingMessages(DWORD count, const HANDLE* handles, DWORD timeoutMs) {
  const auto deadline = DeadlineAfter(timeoutMs);
  bool quitSeen = false;
  int quitCode = 0;
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    MSG msg{};
    bool haveMessage = false;
    {
      std::unique_lock<std::mutex> lock(S().mu);
      std::vector<std::shared_ptr<Event>> events;
      if (!ResolveHandles(count, handles, &events)) {
        result = WAIT_FAILED;
        break;
      }
      auto q = QueueOf(GetCurrentThreadId());
      if (!q && count == 0 && timeoutMs == INFINITE) {
        result = WAIT_FAILED;
        break;
      }
      std::condition_variable localCv;
      const int r = BlockUntil(lock, events, false, deadline, q.get(), q ? q->cv : localCv);
      if (r == kTimedOut) {
        result = WAIT_TIMEOUT;
        break;
      }
      if (r >= 0) {
        result = WAIT_OBJECT_0 + static_cast<DWORD>(r);
        break;
      }
      Clock::time_point nextDue;
      haveMessage = TakeMessage(*q, &msg, 0, 0, 0, true, &nextDue);
    }
    if (!haveMessage) continue;
    if (msg.message == WM_QUIT) {
      // Kept for the loop outside the wait; the wait itself goes on.
      quitSeen = true;
      quitCode = static_cast<int>(msg.wParam);
      continue;
    }
    DispatchMessage(&msg);
  }
  if (quitSeen) PostQuitMessage(quitCode);
  return result;
}

QueueWatch::QueueWatch(Mode mode) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto q = QueueOf(GetCurrentThreadId());
  if (!q) return;
  if (mode == kUnlessShared && q->foreign) {
    shared_ = true;
    return;
  }
  if (q->wakeFd < 0) q->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (q->wakeFd < 0) return;
  if (q->woken) {
    std::uint64_t drained = 0;
    [[maybe_unused]] ssize_t n = ::read(q->wakeFd, &drained, sizeof drained);
    q->woken = false;
  }
  ++q->watches;
  fd_ = q->wakeFd;
  queue_ = q;
  // What the queue holds as the watch begins: whatever comes later wakes the eventfd.
  Clock::time_point nextDue;
  firstPending_ = HasMessage(*q, &nextDue);
  firstDue_ = nextDue == Clock::time_point::max() ? -1 : nextDue.time_since_epoch().count();
}

QueueWatch::~QueueWatch() {
  if (!queue_) return;
  static_cast<Queue*>(queue_.get())->watches.fetch_sub(1, std::memory_order_relaxed);
}

bool QueueWatch::Pending(int* dueMs) const {
  *dueMs = -1;
  if (!queue_) return false;
  Clock::time_point nextDue = Clock::time_point::max();
  if (asked_) {
    std::lock_guard<std::mutex> lock(S().mu);
    if (HasMessage(*static_cast<Queue*>(queue_.get()), &nextDue)) return true;
  } else {
    // The first time, what the watch found as it began (a message posted since wakes the eventfd).
    asked_ = true;
    if (firstPending_) return true;
    if (firstDue_ >= 0) nextDue = Clock::time_point(Clock::duration(firstDue_));
  }
  if (nextDue != Clock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextDue - Clock::now()).count();
    *dueMs = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
  }
  return false;
}

void RunMessageLoopUntil(const std::function<bool()>& done) {
  for (;;) {
    if (done && done()) return;
    MSG msg{};
    if (!GetMessage(&msg, 0, 0, 0)) {
      if (msg.message == WM_QUIT) PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    DispatchMessage(&msg);
  }
}

// ---- Window classes and child windows -------------------------------------------------------------

namespace {

LRESULT PlainClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// The system's classes that need nothing beyond the default handling here.
void RegisterSystemClasses() {  // mutex held
  if (!S().classes.empty()) return;
  for (const wchar_t* name : {L"BUTTON", L"EDIT", L"STATIC", L"LISTBOX", L"COMBOBOX", L"SCROLLBAR"})
    S().classes.push_back(WindowClass{name, std::make_shared<WNDPROC>(&PlainClassProc)});
}

std::shared_ptr<WNDPROC> ClassProc(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(S().mu);
  RegisterSystemClasses();
  for (const WindowClass& c : S().classes)
    if (EqualsNoCase(c.name, name)) return c.proc;
  return nullptr;
}

// The width of the frame a window's styles give it on each side (its client area lies inside).
int FrameOf(const Window& w) {
  int frame = 0;
  if (w.exStyle & WS_EX_CLIENTEDGE) frame += 2;
  if (w.style & WS_BORDER) frame += 1;
  return frame;
}

// The screen position of a window's client origin (mutex held).
POINT ClientOriginOf(HWND hwnd) {
  POINT p{0, 0};
  for (HWND h = hwnd; h != 0;) {
    auto it = S().windows.find(h);
    if (it == S().windows.end()) break;
    const int frame = FrameOf(it->second);
    p.x += it->second.x + frame;
    p.y += it->second.y + frame;
    h = (it->second.style & WS_CHILD) ? it->second.parent : 0;
  }
  return p;
}

std::vector<HWND> ChildrenOf(HWND parent) {  // mutex held; creation order
  std::vector<HWND> out;
  for (const auto& [h, w] : S().windows)
    if (w.parent == parent && (w.style & WS_CHILD) && !w.destroying) out.push_back(h);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

BOOL RegisterWindowClass(const std::wstring& className, WNDPROC proc) {
  std::lock_guard<std::mutex> lock(S().mu);
  RegisterSystemClasses();
  if (className.empty() || !proc) return FALSE;
  for (const WindowClass& c : S().classes)
    if (EqualsNoCase(c.name, className)) return FALSE;
  S().classes.push_back(WindowClass{className, std::make_shared<WNDPROC>(std::move(proc))});
  return TRUE;
}

BOOL IsWindowClassRegistered(const std::wstring& className) { return ClassProc(className) ? TRUE : FALSE; }

BOOL SetWindowClassProc(const std::wstring& className, WNDPROC proc) {
  std::lock_guard<std::mutex> lock(S().mu);
  RegisterSystemClasses();
  if (!proc) return FALSE;
  for (WindowClass& c : S().classes) {
    if (!EqualsNoCase(c.name, className)) continue;
    c.proc = std::make_shared<WNDPROC>(std::move(proc));
    return TRUE;
  }
  return FALSE;
}

HWND CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, int id, HINSTANCE instance, void* param) {
  std::shared_ptr<WNDPROC> proc = className ? ClassProc(className) : nullptr;
  if (!proc) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return 0;
  }
  return CreateWindowWithProc(exStyle, className, windowName ? windowName : L"", style, x, y, width, height, parent,
                              id, *proc, instance, param);
}

HWND CreateWindowWithProc(DWORD exStyle, const std::wstring& className, const std::wstring& windowName, DWORD style,
                          int x, int y, int width, int height, HWND parent, int id, WNDPROC proc, HINSTANCE instance,
                          void* param) {
  const bool child = (style & WS_CHILD) != 0;
  HWND hwnd;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (child && (parent == 0 || !S().windows.count(parent))) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    hwnd = S().nextHwnd++;
    Window w;
    w.caption = windowName;
    w.className = className;
    w.owner = child ? 0 : parent;
    w.parent = child ? parent : 0;
    w.proc = std::make_shared<WNDPROC>(std::move(proc));
    w.threadId = GetCurrentThreadId();
    w.visible = (style & WS_VISIBLE) != 0;
    w.id = child ? id : 0;
    w.style = style & ~WS_VISIBLE;
    w.exStyle = exStyle;
    w.x = x;
    w.y = y;
    w.width = std::max(0, width);
    w.height = std::max(0, height);
    S().windows[hwnd] = std::move(w);
  }
  CREATESTRUCTW cs{param, instance, id, parent, height, width, y, x, static_cast<LONG>(style),
                   windowName.c_str(), className.c_str(), exStyle};
  if (SendMessage(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    Window gone;  // let go of outside the lock
    {
      std::lock_guard<std::mutex> lock(S().mu);
      auto it = S().windows.find(hwnd);
      if (it != S().windows.end()) {
        gone = std::move(it->second);
        S().windows.erase(it);
      }
    }
    return 0;
  }
  if (!IsWindow(hwnd)) return 0;
  RECT client{};
  GetClientRect(hwnd, &client);
  SendMessage(hwnd, WM_SIZE, 0, MakeLParam(client.right, client.bottom));
  if (!child) PublishTopLevelWindows();
  return hwnd;
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETTEXT:
      return SetWindowCaption(hwnd, lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"");
    case WM_GETTEXT:
      return GetWindowText(hwnd, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
      return GetWindowTextLength(hwnd);
    default:
      return 0;
  }
}

WNDPROC SubclassWindow(HWND hwnd, WNDPROC proc) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  if (it == S().windows.end() || !proc) return nullptr;
  WNDPROC old = it->second.proc ? *it->second.proc : WNDPROC();
  it->second.proc = std::make_shared<WNDPROC>(std::move(proc));
  return old;
}

LRESULT CallWindowProc(const WNDPROC& proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
}

BOOL SetWindowText(HWND hwnd, LPCWSTR text) {
  return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L"")) ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  if (it == S().windows.end()) return 0;
  return (it->second.style & WS_CHILD) ? it->second.parent : it->second.owner;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  for (;;) {
    auto it = S().windows.find(hwnd);
    if (it == S().windows.end() || !(it->second.style & WS_CHILD)) return FALSE;
    if (it->second.parent == parent) return TRUE;
    hwnd = it->second.parent;
  }
}

HWND GetDlgItem(HWND parent, int id) {
  std::lock_guard<std::mutex> lock(S().mu);
  for (HWND h : ChildrenOf(parent))
    if (S().windows[h].id == id) return h;
  return 0;
}

int GetDlgCtrlID(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? 0 : it->second.id;
}

HWND GetWindow(HWND hwnd, UINT relation) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  if (it == S().windows.end()) return 0;
  switch (relation) {
    case GW_CHILD: {
      std::vector<HWND> children = ChildrenOf(hwnd);
      return children.empty() ? 0 : children.front();
    }
    case GW_OWNER:
      return (it->second.style & WS_CHILD) ? 0 : it->second.owner;
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
      if (!(it->second.style & WS_CHILD)) return 0;
      std::vector<HWND> siblings = ChildrenOf(it->second.parent);
      auto at = std::find(siblings.begin(), siblings.end(), hwnd);
      if (at == siblings.end()) return 0;
      if (relation == GW_HWNDNEXT) return at + 1 == siblings.end() ? 0 : *(at + 1);
      return at == siblings.begin() ? 0 : *(at - 1);
    }
    default:
      return 0;
  }
}

BOOL EnumChildWindows(HWND parent, const WNDENUMPROC& proc, LPARAM lParam) {
  if (!proc) return FALSE;
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    children = ChildrenOf(parent);
  }
  for (HWND h : children) {
    if (!IsWindow(h)) continue;
    if (!proc(h, lParam)) return FALSE;
    if (!EnumChildWindows(h, proc, lParam)) return FALSE;
  }
  return TRUE;
}

LONG GetWindowLong(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  if (it == S().windows.end()) return 0;
  const Window& w = it->second;
  switch (index) {
    case GWL_STYLE:
      return static_cast<LONG>(w.style | (w.visible ? WS_VISIBLE : 0));
    case GWL_EXSTYLE:
      return static_cast<LONG>(w.exStyle);
    case GWL_ID:
      return w.id;
    default:
      return 0;
  }
}

LONG SetWindowLong(HWND hwnd, int index, LONG value) {
  bool publish = false;
  // The new show state is told once the lock is let go.
  struct Told {
    bool& publish;
    ~Told() {
      if (publish) PublishTopLevelWindows();
    }
  } told{publish};
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  if (it == S().windows.end()) return 0;
  Window& w = it->second;
  LONG old = 0;
  switch (index) {
    case GWL_STYLE:
      old = static_cast<LONG>(w.style | (w.visible ? WS_VISIBLE : 0));
      // WS_CHILD belongs to the window's creation and stays as it was made.
      w.style = (static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_CHILD)) | (w.style & WS_CHILD);
      w.visible = (static_cast<DWORD>(value) & WS_VISIBLE) != 0;
      if (!(w.style & WS_CHILD)) publish = true;
      return old;
    case GWL_EXSTYLE:
      old = static_cast<LONG>(w.exStyle);
      w.exStyle = static_cast<DWORD>(value);
      return old;
    case GWL_ID:
      old = w.id;
      w.id = value;
      return old;
    default:
      return 0;
  }
}

BOOL SetWindowPos(HWND hwnd, HWND /*insertAfter*/, int x, int y, int width, int height, UINT flags) {
  bool sized = false;
  bool shown = false;
  bool moved = false;
  int newWidth = 0;
  int newHeight = 0;
  POINT client{0, 0};
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto it = S().windows.find(hwnd);
    if (it == S().windows.end()) return FALSE;
    Window& w = it->second;
    if (!(flags & SWP_NOMOVE) && (w.x != x || w.y != y)) {
      w.x = x;
      w.y = y;
      moved = true;
    }
    if (!(flags & SWP_NOSIZE)) {
      w.width = std::max(0, width);
      w.height = std::max(0, height);
      sized = true;
    }
    if (flags & SWP_SHOWWINDOW) w.visible = true;
    if (flags & SWP_HIDEWINDOW) w.visible = false;
    shown = (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) && !(w.style & WS_CHILD);
    const int frame = FrameOf(w);
    newWidth = std::max(0, w.width - 2 * frame);
    newHeight = std::max(0, w.height - 2 * frame);
    // WM_MOVE tells where the client area now begins: in the parent's client area for a child, on
    // the screen otherwise.
    client = POINT{w.x + frame, w.y + frame};
  }
  if (shown) PublishTopLevelWindows();
  if (moved) SendMessage(hwnd, WM_MOVE, 0, MakeLParam(client.x, client.y));
  if (sized) SendMessage(hwnd, WM_SIZE, 0, MakeLParam(newWidth, newHeight));
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL /*repaint*/) {
  return SetWindowPos(hwnd, 0, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  if (it == S().windows.end()) return FALSE;
  const Window& w = it->second;
  POINT origin{w.x, w.y};
  if ((w.style & WS_CHILD) && w.parent != 0) {
    POINT p = ClientOriginOf(w.parent);
    origin.x += p.x;
    origin.y += p.y;
  }
  *rect = RECT{origin.x, origin.y, origin.x + w.width, origin.y + w.height};
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  if (it == S().windows.end()) return FALSE;
  const int frame = FrameOf(it->second);
  *rect = RECT{0, 0, std::max(0, it->second.width - 2 * frame), std::max(0, it->second.height - 2 * frame)};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  if (!point) return FALSE;
  std::lock_guard<std::mutex> lock(S().mu);
  if (!S().windows.count(hwnd)) return FALSE;
  POINT p = ClientOriginOf(hwnd);
  point->x += p.x;
  point->y += p.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  if (!point) return FALSE;
  std::lock_guard<std::mutex> lock(S().mu);
  if (!S().windows.count(hwnd)) return FALSE;
  POINT p = ClientOriginOf(hwnd);
  point->x -= p.x;
  point->y -= p.y;
  return TRUE;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return 1920;
    case SM_CYSCREEN: return 1080;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXEDGE: case SM_CYEDGE: return 2;
    case SM_CXICON: case SM_CYICON: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    default: return 0;
  }
}

HWND SetFocus(HWND hwnd) {
  HWND previous;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (hwnd != 0 && !S().windows.count(hwnd)) return 0;
    previous = S().windows.count(S().focus) ? S().focus : 0;
    if (previous == hwnd) return previous;
    S().focus = hwnd;
  }
  if (previous != 0) SendMessage(previous, WM_KILLFOCUS, static_cast<WPARAM>(hwnd), 0);
  if (hwnd != 0) SendMessage(hwnd, WM_SETFOCUS, static_cast<WPARAM>(previous), 0);
  return previous;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().windows.count(S().focus) ? S().focus : 0;
}

BOOL SetWindowObject(HWND hwnd, const std::wstring& name, std::shared_ptr<void> object) {
  std::shared_ptr<void> previous;  // let go of outside the lock
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  if (it == S().windows.end()) return FALSE;
  auto& slot = it->second.objects[name];
  previous = std::move(slot);
  if (object)
    slot = std::move(object);
  else
    it->second.objects.erase(name);
  return TRUE;
}

std::shared_ptr<void> GetWindowObject(HWND hwnd, const std::wstring& name) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  if (it == S().windows.end()) return nullptr;
  auto o = it->second.objects.find(name);
  return o == it->second.objects.end() ? nullptr : o->second;
}
