// Apartments, message queues, window handles, timers and events of this process.
//
// All state sits behind one mutex. A thread blocked in GetMessage or in a dispatching wait sleeps on
// its queue's condition variable; posting to the queue, a timer falling due and an event it waits
// for being set wake it. Window procedures, posted calls and timer callbacks always run with the
// mutex released, so they may use every function of this file.
#include "Platform/Com/Apartment.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Platform/OleAuto/Strings.h"

namespace {

using Clock = std::chrono::steady_clock;

// The message that carries a posted call; lParam is the call's id. Taken from the range of
// messages that programs register by name, so that no window message collides with it.
constexpr UINT kCallMessage = 0xC0DE;
// lParam of a WM_TIMER made for a timer that has a callback.
constexpr LPARAM kTimerHasCallback = 1;

struct Event {
  bool manualReset = false;
  bool signalled = false;
  std::wstring name;
  std::vector<std::condition_variable*> waiters;
};

struct Timer {
  HWND hwnd = 0;
  UINT_PTR id = 0;
  UINT elapseMs = 0;
  TIMERPROC proc;
  Clock::time_point due;
};

struct Queue {
  DWORD threadId = 0;
  std::condition_variable cv;
  std::deque<MSG> posted;
  bool quitPending = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  UINT_PTR nextThreadTimerId = 1;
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
};

struct PendingCall {
  DWORD threadId = 0;
  std::function<void()> run;
  std::function<void()> abandon;  // runs instead when the target apartment ends first
};

struct State {
  std::mutex mu;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
  std::unordered_map<HWND, Window> windows;
  HWND nextHwnd = 1;
  HWND foreground = 0;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Event>> handles;
  std::uintptr_t nextHandle = 0x1000;
  std::unordered_map<std::wstring, std::weak_ptr<Event>> namedEvents;
  std::unordered_map<std::uint64_t, PendingCall> calls;
  std::uint64_t nextCall = 1;
};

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

void Notify(Queue& q) { q.cv.notify_all(); }

void DestroyQueueOfThread(DWORD threadId) {
  std::vector<std::function<void()>> abandoned;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    S().queues.erase(threadId);
    for (auto it = S().calls.begin(); it != S().calls.end();) {
      if (it->second.threadId == threadId) {
        if (it->second.abandon) abandoned.push_back(std::move(it->second.abandon));
        it = S().calls.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& abandon : abandoned) abandon();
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
    if (remove) q.posted.erase(it);
    return true;
  }
  if (q.quitPending) {
    *out = MSG{0, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, TickNow()};
    if (remove) q.quitPending = false;
    return true;
  }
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
// in `q` (when given), or the deadline passes.
int BlockUntil(std::unique_lock<std::mutex>& lock, const std::vector<std::shared_ptr<Event>>& events,
               bool waitAll, Clock::time_point deadline, Queue* q, std::condition_variable& cv) {
  for (auto& e : events)
    if (std::find(e->waiters.begin(), e->waiters.end(), &cv) == e->waiters.end()) e->waiters.push_back(&cv);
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
    if (wake == Clock::time_point::max())
      cv.wait(lock);
    else
      cv.wait_until(lock, wake);
  }
  for (auto& e : events) std::erase(e->waiters, &cv);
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

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) return FALSE;
  std::unique_lock<std::mutex> lock(S().mu);
  auto q = QueueOf(GetCurrentThreadId());
  if (!q) {
    *msg = MSG{0, WM_NULL, 0, 0, TickNow()};
    return FALSE;
  }
  for (;;) {
    Clock::time_point nextDue;
    if (TakeMessage(*q, msg, hwnd, filterMin, filterMax, true, &nextDue)) break;
    if (nextDue == Clock::time_point::max())
      q->cv.wait(lock);
    else
      q->cv.wait_until(lock, nextDue);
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
    std::function<void()> run;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      auto it = S().calls.find(static_cast<std::uint64_t>(msg->lParam));
      if (it == S().calls.end()) return 0;
      run = std::move(it->second.run);
      S().calls.erase(it);
    }
    if (run) run();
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
  S().calls[id] = PendingCall{threadId, std::move(run), std::move(abandon)};
  q->posted.push_back(MSG{0, kCallMessage, 0, static_cast<LPARAM>(id), TickNow()});
  Notify(*q);
  return true;
}
}  // namespace

bool PostThreadCall(DWORD threadId, std::function<void()> call) {
  return PostCall(threadId, std::move(call), nullptr);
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
    S().windows[hwnd] =
        Window{caption, className, owner, std::make_shared<WNDPROC>(std::move(proc)), GetCurrentThreadId(), false};
  }
  if (SendMessage(hwnd, WM_CREATE, 0, 0) == -1) {
    std::lock_guard<std::mutex> lock(S().mu);
    S().windows.erase(hwnd);
    return 0;
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto it = S().windows.find(hwnd);
    if (it == S().windows.end() || it->second.destroying) return FALSE;
    it->second.destroying = true;
    for (auto& [h, w] : S().windows)
      if (w.owner == hwnd) owned.push_back(h);
  }
  for (HWND h : owned) DestroyWindow(h);
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  if (it == S().windows.end()) return TRUE;
  if (auto q = QueueOf(it->second.threadId)) {
    std::erase_if(q->timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
    std::erase_if(q->posted, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
  }
  S().windows.erase(it);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().windows.count(hwnd) ? TRUE : FALSE;
}

HWND GetWindowOwner(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? 0 : it->second.owner;
}

std::wstring GetWindowCaption(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? std::wstring() : it->second.caption;
}

BOOL SetWindowCaption(HWND hwnd, const std::wstring& caption) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  if (it == S().windows.end()) return FALSE;
  it->second.caption = caption;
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

// The live windows in creation order (handles grow and are never reused).
std::vector<HWND> LiveWindows() {
  std::vector<HWND> out;
  std::lock_guard<std::mutex> lock(S().mu);
  for (const auto& [h, w] : S().windows)
    if (!w.destroying) out.push_back(h);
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
  for (HWND h : LiveWindows()) {
    std::lock_guard<std::mutex> lock(S().mu);
    auto it = S().windows.find(h);
    if (it == S().windows.end()) continue;
    if (className && *className && !EqualsNoCase(it->second.className, className)) continue;
    if (windowName && !EqualsNoCase(it->second.caption, windowName)) continue;
    return h;
  }
  return 0;
}

BOOL EnumWindows(const WNDENUMPROC& proc, LPARAM lParam) {
  if (!proc) return FALSE;
  for (HWND h : LiveWindows()) {
    if (!IsWindow(h)) continue;
    if (!proc(h, lParam)) return FALSE;
  }
  return TRUE;
}

std::wstring GetWindowClassName(HWND hwnd) {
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

BOOL ShowWindow(HWND hwnd, int nCmdShow) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  if (it == S().windows.end()) return FALSE;
  Window& w = it->second;
  const BOOL wasVisible = w.visible ? TRUE : FALSE;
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
  return ReadWindow(hwnd, [](const Window& w) { return w.visible; });
}
BOOL IsIconic(HWND hwnd) {
  return ReadWindow(hwnd, [](const Window& w) { return w.minimized; });
}
BOOL IsZoomed(HWND hwnd) {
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
    existing->proc = std::move(proc);
    existing->due = due;
  } else {
    q->timers.push_back(Timer{hwnd, id, elapseMs, std::move(proc), due});
  }
  Notify(*q);
  return id != 0 ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard<std::mutex> lock(S().mu);
  DWORD threadId = GetCurrentThreadId();
  if (hwnd != 0) {
    auto w = S().windows.find(hwnd);
    if (w == S().windows.end()) return FALSE;
    threadId = w->second.threadId;
  }
  auto q = QueueOf(threadId);
  if (!q) return FALSE;
  const auto removed = std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  return removed ? TRUE : FALSE;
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
  for (auto* cv : e->waiters) cv->notify_all();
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
  const int r = BlockUntil(lock, events, waitAll != FALSE, DeadlineAfter(timeoutMs), q.get(), q ? q->cv : localCv);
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
