#include "Platform/Com/Apartment.h"
#include "Platform/Com/QueueWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Waits of the tests are bounded, so that a fault fails instead of hanging.
constexpr DWORD kLongWait = 10000;

struct Apartment {
  Apartment() { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  ~Apartment() { CoUninitialize(); }
};

}  // namespace

TEST(MessageQueues, InitialisationModesAndTheQueueLifetime) {
  const DWORD self = GetCurrentThreadId();
  EXPECT_NE(self, 0u);
  EXPECT_FALSE(PostThreadMessage(self, WM_USER, 0, 0));  // no queue yet
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();  // balances the S_FALSE: the queue stays
  EXPECT_TRUE(PostThreadMessage(self, WM_USER, 0, 0));
  CoUninitialize();
  EXPECT_FALSE(PostThreadMessage(self, WM_USER, 0, 0));
  MSG msg{};
  EXPECT_FALSE(GetMessage(&msg, 0, 0, 0));  // no queue: returns at once
  EXPECT_EQ(msg.message, WM_NULL);

  std::promise<DWORD> other;
  std::thread t([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    other.set_value(GetCurrentThreadId());
    CoUninitialize();
  });
  EXPECT_NE(other.get_future().get(), self);
  t.join();
}

TEST(MessageQueues, GetMessageTakesPostedMessagesInOrderThenTheQuit) {
  Apartment apartment;
  const DWORD self = GetCurrentThreadId();
  ASSERT_TRUE(PostThreadMessage(self, WM_USER + 1, 1, 2));
  PostQuitMessage(7);
  ASSERT_TRUE(PostThreadMessage(self, WM_USER + 2, 3, 4));
  MSG msg{};
  // A filter picks a later message; the queue keeps the rest.
  ASSERT_TRUE(PeekMessage(&msg, 0, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 2);
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_EQ(msg.lParam, 2);
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, WM_USER + 2);
  EXPECT_FALSE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

TEST(MessageQueues, AnotherThreadsLoopReceivesPostedMessagesUntilQuit) {
  std::promise<DWORD> ready;
  std::vector<UINT> received;
  WPARAM exitCode = 0;
  std::thread loop([&] {
    Apartment apartment;
    ready.set_value(GetCurrentThreadId());
    MSG msg{};
    while (GetMessage(&msg, 0, 0, 0)) received.push_back(msg.message);
    exitCode = msg.wParam;
  });
  const DWORD id = ready.get_future().get();
  for (UINT m : {WM_USER + 1, WM_USER + 2, WM_APP}) ASSERT_TRUE(PostThreadMessage(id, m, 0, 0));
  ASSERT_TRUE(PostThreadMessage(id, WM_QUIT, 5, 0));
  loop.join();
  EXPECT_EQ(received, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_APP}));
  EXPECT_EQ(exitCode, 5u);
}

TEST(CallsBetweenApartments, ANestedCallIsServedWhileTheCallerWaits) {
  Apartment apartment;
  const DWORD mainId = GetCurrentThreadId();
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::promise<DWORD> ready;
  std::atomic<DWORD> waitResult{0xDEAD};
  std::thread a([&] {
    Apartment inner;
    ready.set_value(GetCurrentThreadId());
    waitResult = WaitDispatchingMessages(1, &release, kLongWait);
  });
  const DWORD aId = ready.get_future().get();

  DWORD ranOn = 0, nestedOn = 0;
  const HRESULT answer = MAKE_HRESULT(0, FACILITY_ITF, 0x42);
  const HRESULT hr = SendThreadCall(aId, [&] {
    ranOn = GetCurrentThreadId();
    // Back into the caller, which is itself waiting for this call.
    return SendThreadCall(mainId, [&] {
      nestedOn = GetCurrentThreadId();
      return answer;
    });
  });
  EXPECT_EQ(hr, answer);
  EXPECT_EQ(ranOn, aId);
  EXPECT_EQ(nestedOn, mainId);
  SetEvent(release);
  a.join();
  EXPECT_EQ(waitResult, WAIT_OBJECT_0);
  CloseHandle(release);

  // On the calling thread itself the call runs directly.
  EXPECT_EQ(SendThreadCall(mainId, [] { return S_FALSE; }), S_FALSE);
}

TEST(CallsBetweenApartments, ACallToAnApartmentThatEndsFailsInsteadOfHanging) {
  std::promise<DWORD> ready;
  std::atomic<DWORD> sawInput{0xDEAD};
  std::thread a([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ready.set_value(GetCurrentThreadId());
    // Notices the call arriving, does not run it, and ends its apartment.
    sawInput = MsgWaitForMultipleObjects(0, nullptr, FALSE, kLongWait, QS_ALLINPUT);
    CoUninitialize();
  });
  const DWORD aId = ready.get_future().get();
  bool ran = false;
  EXPECT_EQ(SendThreadCall(aId, [&] {
              ran = true;
              return S_OK;
            }),
            CO_E_OBJNOTCONNECTED);
  a.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(sawInput, WAIT_OBJECT_0);
  EXPECT_EQ(SendThreadCall(aId, [] { return S_OK; }), CO_E_OBJNOTCONNECTED);
  EXPECT_FALSE(PostThreadCall(aId, [] {}));
}

// A posted call given what to do should its apartment end first: exactly one of the two runs, each
// on its own occasion (entries of posted calls are reused from one call to the next meanwhile).
TEST(CallsBetweenApartments, APostedCallRunsOrIsAbandonedNeverBoth) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  const DWORD self = GetCurrentThreadId();
  int ran = 0, abandoned = 0;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(PostThreadCall(self, [&] { ++ran; }, [&] { ++abandoned; }));
  MSG msg{};
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(abandoned, 0);
  CoUninitialize();

  std::promise<DWORD> ready;
  std::promise<void> posted;
  std::thread a([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ready.set_value(GetCurrentThreadId());
    posted.get_future().wait();
    CoUninitialize();  // the calls posted to it never ran
  });
  const DWORD aId = ready.get_future().get();
  std::atomic<int> aRan{0}, aAbandoned{0};
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(PostThreadCall(aId, [&] { ++aRan; }, [&] { ++aAbandoned; }));
  posted.set_value();
  a.join();
  EXPECT_EQ(aRan, 0);
  EXPECT_EQ(aAbandoned, 2);
  bool either = false;
  EXPECT_FALSE(PostThreadCall(aId, [&] { either = true; }, [&] { either = true; }));
  EXPECT_FALSE(either);
}

// Apartments call each other at once in a ring, each call calling back into its caller while
// that caller itself waits in a call of its own, with posted calls, named events, windows and their
// timers coming and going on every thread meanwhile: every call runs on its apartment's thread and
// answers its own caller.
TEST(CallsBetweenApartments, ApartmentsCallingEachOtherAtOnceEachGetTheirOwnAnswers) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 60;
  std::vector<std::atomic<DWORD>> ids(kThreads);
  std::atomic<int> started{0}, finished{0}, wrong{0}, posted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Apartment apartment;
      const DWORD self = GetCurrentThreadId();
      ids[t] = self;
      ++started;
      while (started.load() < kThreads) std::this_thread::yield();
      const DWORD next = ids[(t + 1) % kThreads];
      int ticks = 0;
      HWND window = CreateWindowHandle(L"Ring " + std::to_wstring(t), 0, [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_TIMER) ++ticks;
        return 0;
      });
      SetTimer(window, 1, 1, nullptr);
      for (int i = 0; i < kRounds; ++i) {
        const HRESULT expected = MAKE_HRESULT(0, FACILITY_ITF, t * 1000 + i);
        const HRESULT hr = SendThreadCall(next, [&, i] {
          if (GetCurrentThreadId() != next) ++wrong;
          // Back into the caller, which waits for this very call.
          return SendThreadCall(self, [&, i] {
            if (GetCurrentThreadId() != self) ++wrong;
            return MAKE_HRESULT(0, FACILITY_ITF, t * 1000 + i);
          });
        });
        if (hr != expected) ++wrong;
        PostThreadCall(ids[(t + 2) % kThreads], [&] { ++posted; });
        HANDLE named = CreateEvent(nullptr, TRUE, FALSE, L"ApartmentRingEvent");
        SetEvent(named);
        CloseHandle(named);
        if (i % 10 == 0) {
          HWND extra = CreateWindowHandle(L"Extra", window, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
          SetTimer(extra, 7, 1, nullptr);
          DestroyWindow(extra);
        }
      }
      KillTimer(window, 1);
      DestroyWindow(window);
      // Serves the others' calls until every apartment is done with its own; the last one done
      // wakes the others.
      if (++finished == kThreads)
        for (const auto& id : ids) PostThreadCall(id, [] {});
      RunMessageLoopUntil([&] { return finished.load() == kThreads; });
      WaitDispatchingMessages(0, nullptr, 20);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(posted.load(), 0);
}

TEST(CallsBetweenApartments, DispatchingWaitsAndLoopsKeepTheQuitForTheOuterLoop) {
  Apartment apartment;
  const DWORD self = GetCurrentThreadId();
  int calls = 0;
  PostQuitMessage(3);
  ASSERT_TRUE(PostThreadCall(self, [&] { ++calls; }));
  EXPECT_EQ(WaitDispatchingMessages(0, nullptr, 30), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(calls, 1);
  MSG msg{};
  EXPECT_FALSE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.wParam, 3u);

  // A signalled handle ends the wait with its index.
  HANDLE first = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE second = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  HANDLE both[] = {first, second};
  EXPECT_EQ(WaitDispatchingMessages(2, both, kLongWait), WAIT_OBJECT_0 + 1);
  CloseHandle(first);
  CloseHandle(second);
  EXPECT_EQ(WaitDispatchingMessages(1, &first, 0), WAIT_FAILED);

  // The loop stops once the condition holds, leaving later messages queued.
  int n = 0;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(PostThreadCall(self, [&] { ++n; }));
  ASSERT_TRUE(PostThreadMessage(self, WM_USER, 0, 0));
  RunMessageLoopUntil([&] { return n == 3; });
  EXPECT_EQ(n, 3);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER);
  // A quit ends it and stays for the loop outside.
  PostQuitMessage(9);
  RunMessageLoopUntil([] { return false; });
  EXPECT_FALSE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.wParam, 9u);
}

namespace {

// An object with a window of its own, which it destroys when it is released.
struct WindowOwner {
  explicit WindowOwner(std::atomic<bool>* released) : released(released) {}
  ~WindowOwner() {
    DestroyWindow(hwnd);
    *released = true;
  }
  HWND hwnd = CreateWindowHandle(L"owned", 0, nullptr);
  std::atomic<bool>* released;
};

}  // namespace

// Whatever the layer was handed may hold the last reference to an object that destroys a window of
// its own when it is released; the layer lets go of it without blocking itself.
TEST(LettingGo, TheLastReferenceToAnObjectThatDestroysAWindowMayBeTheLayers) {
  using Owner = std::shared_ptr<WindowOwner>;
  struct Case {
    const char* holder;
    // On the apartment's thread: hands `owner` (the only reference) to the layer and answers what
    // then makes the layer let go of it.
    std::function<std::function<void()>(Owner)> handOver;
  };
  const std::function<void()> endApartment = [] { CoUninitialize(); };
  const Case cases[] = {
      {"a call still queued when the apartment ends",
       [&](Owner owner) {
         EXPECT_TRUE(PostThreadCall(GetCurrentThreadId(), [owner] {}));
         return endApartment;
       }},
      {"a source of the queue when the apartment ends",
       [&](Owner owner) {
         const int fd = ::eventfd(0, EFD_CLOEXEC);
         EXPECT_TRUE(AddQueueSource(GetCurrentThreadId(), fd, [owner] { return SourceState::Read; }));
         return std::function<void()>([fd] {
           CoUninitialize();
           ::close(fd);
         });
       }},
      {"a source that answers it is gone",
       [&](Owner owner) {
         const int fd = ::eventfd(1, EFD_CLOEXEC);
         const DWORD self = GetCurrentThreadId();
         EXPECT_TRUE(AddQueueSource(self, fd, [owner, self] {
           PostThreadMessage(self, WM_USER, 0, 0);
           return SourceState::Gone;
         }));
         return std::function<void()>([fd] {
           MSG msg{};
           EXPECT_TRUE(GetMessage(&msg, 0, 0, 0));
           ::close(fd);
         });
       }},
      {"a thread timer when the apartment ends",
       [&](Owner owner) {
         EXPECT_NE(SetTimer(0, 0, kLongWait, [owner](HWND, UINT, UINT_PTR, DWORD) {}), 0u);
         return endApartment;
       }},
      {"a timer killed",
       [&](Owner owner) {
         const UINT_PTR id = SetTimer(0, 0, kLongWait, [owner](HWND, UINT, UINT_PTR, DWORD) {});
         return std::function<void()>([id] { EXPECT_TRUE(KillTimer(0, id)); });
       }},
      {"a timer given another callback",
       [&](Owner owner) {
         const UINT_PTR id = SetTimer(0, 0, kLongWait, [owner](HWND, UINT, UINT_PTR, DWORD) {});
         return std::function<void()>([id] { EXPECT_EQ(SetTimer(0, id, kLongWait, nullptr), id); });
       }},
      {"the timer of a window destroyed",
       [&](Owner owner) {
         HWND w = CreateWindowHandle(L"timed", 0, nullptr);
         EXPECT_EQ(SetTimer(w, 1, kLongWait, [owner](HWND, UINT, UINT_PTR, DWORD) {}), 1u);
         return std::function<void()>([w] { EXPECT_TRUE(DestroyWindow(w)); });
       }},
      {"the procedure of a window that refuses to be made",
       [&](Owner owner) {
         return std::function<void()>([owner = std::move(owner)]() mutable {
           EXPECT_EQ(CreateWindowHandle(L"No", 0,
                                        [kept = std::move(owner)](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
                                          return m == WM_CREATE ? -1 : 0;
                                        }),
                     0);
         });
       }},
      {"an object kept with a window destroyed",
       [&](Owner owner) {
         HWND w = CreateWindowHandle(L"keeper", 0, nullptr);
         EXPECT_TRUE(SetWindowObject(w, L"kept", owner));
         return std::function<void()>([w] { EXPECT_TRUE(DestroyWindow(w)); });
       }},
      {"the thread's other event loop replaced",
       [&](Owner owner) {
         auto loop = std::make_shared<ForeignEventLoop>();
         loop->wake = [owner] {};
         EXPECT_TRUE(SetThreadForeignEventLoop(loop));
         return std::function<void()>([] { EXPECT_TRUE(SetThreadForeignEventLoop(nullptr)); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    std::atomic<bool> released{false};
    std::atomic<bool> windowGone{false};
    std::promise<void> done;
    std::thread t([&] {
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
      auto owner = std::make_shared<WindowOwner>(&released);
      const HWND hwnd = owner->hwnd;
      std::function<void()> letGo = c.handOver(std::move(owner));
      if (letGo) letGo();
      windowGone = !IsWindow(hwnd);
      CoUninitialize();  // when the case has not ended the apartment itself
      done.set_value();
    });
    if (done.get_future().wait_for(std::chrono::milliseconds(kLongWait)) != std::future_status::ready) {
      t.detach();  // blocked in the layer for good: nothing after this can run
      FAIL() << "letting go of " << c.holder << " never returned";
    }
    t.join();
    EXPECT_TRUE(released);
    EXPECT_TRUE(windowGone);
  }
}

TEST(Timers, ThreadAndWindowTimersArriveThroughTheQueue) {
  Apartment apartment;
  int fired = 0;
  const UINT_PTR id = SetTimer(0, 0, 5, [&](HWND hwnd, UINT msg, UINT_PTR, DWORD) {
    EXPECT_EQ(hwnd, 0);
    EXPECT_EQ(msg, WM_TIMER);
    ++fired;
  });
  ASSERT_NE(id, 0u);
  RunMessageLoopUntil([&] { return fired >= 3; });
  EXPECT_TRUE(KillTimer(0, id));
  EXPECT_FALSE(KillTimer(0, id));
  MSG msg{};
  EXPECT_FALSE(PeekMessage(&msg, 0, WM_TIMER, WM_TIMER, PM_REMOVE));

  // A thread timer without a callback is a WM_TIMER message carrying its id.
  const UINT_PTR plain = SetTimer(0, 0, 1, nullptr);
  ASSERT_NE(plain, 0u);
  EXPECT_NE(plain, id);
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.wParam, plain);
  EXPECT_TRUE(KillTimer(0, plain));

  // A window timer without a callback goes to the window procedure; it dies with the window.
  int ticks = 0;
  HWND hwnd = CreateWindowHandle(L"Timer", 0, [&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
    if (m == WM_TIMER && w == 42) ++ticks;
    return 0;
  });
  EXPECT_EQ(SetTimer(hwnd, 42, 5, nullptr), 42u);
  RunMessageLoopUntil([&] { return ticks >= 2; });
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_FALSE(KillTimer(hwnd, 42));
}

TEST(Timers, NoTimerWithoutAQueue) {
  EXPECT_EQ(SetTimer(0, 0, 5, nullptr), 0u);
  EXPECT_FALSE(KillTimer(0, 1));
}

TEST(Events, NamedEventsAreSharedWithinTheProcess) {
  const wchar_t* name = L"ExampleEditorClose42";
  HANDLE a = CreateEvent(nullptr, TRUE, FALSE, name);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastEventError(), 0u);
  HANDLE b = CreateEvent(nullptr, FALSE, TRUE, name);  // opens the first: its kind and state stay
  EXPECT_EQ(GetLastEventError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE c = OpenEvent(0, FALSE, name);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(OpenEvent(0, FALSE, L"exampleeditorclose42"), nullptr);  // names are exact

  EXPECT_EQ(WaitForSingleObject(a, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(SetEvent(b));
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);  // manual reset: stays signalled
  ASSERT_TRUE(ResetEvent(c));
  EXPECT_EQ(WaitForSingleObject(a, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // Another thread's wait ends when the event is set here.
  std::atomic<DWORD> result{0xDEAD};
  std::thread waiter([&] { result = WaitForSingleObject(c, kLongWait); });
  SetEvent(a);
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);

  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(b));
  HANDLE d = OpenEvent(0, FALSE, name);  // still open through c
  EXPECT_NE(d, nullptr);
  EXPECT_TRUE(CloseHandle(d));
  EXPECT_TRUE(CloseHandle(c));
  EXPECT_FALSE(CloseHandle(c));
  EXPECT_EQ(OpenEvent(0, FALSE, name), nullptr);
  HANDLE fresh = CreateEvent(nullptr, TRUE, FALSE, name);
  EXPECT_EQ(GetLastEventError(), 0u);
  EXPECT_EQ(WaitForSingleObject(fresh, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(fresh);
}

TEST(Events, AutoResetAndMultipleWaits) {
  HANDLE x = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  HANDLE y = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(x, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(x, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // the wait consumed it

  HANDLE both[] = {x, y};
  SetEvent(y);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  SetEvent(x);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(x, 0), WAIT_OBJECT_0);  // an unfinished wait-all consumes nothing
  SetEvent(x);
  SetEvent(y);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(nullptr));
  CloseHandle(x);
  CloseHandle(y);
  EXPECT_EQ(WaitForSingleObject(x, 0), WAIT_FAILED);
}

TEST(WindowHandles, ProceduresOwnersAndDestruction) {
  Apartment apartment;
  std::vector<std::string> log;
  auto proc = [&log](const char* name) {
    return [&log, name](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      if (msg == WM_CREATE) log.push_back(std::string("create ") + name);
      if (msg == WM_DESTROY) log.push_back(std::string("destroy ") + name);
      return msg == WM_USER ? static_cast<LRESULT>(w) + l : 0;
    };
  };
  HWND parent = CreateWindowHandle(L"Parent", 0, proc("parent"));
  HWND child = CreateWindowHandle(L"Child", parent, proc("child"));
  ASSERT_GT(parent, 0);
  ASSERT_GT(child, parent);
  EXPECT_EQ(GetWindowOwner(child), parent);
  EXPECT_EQ(GetWindowCaption(child), L"Child");
  EXPECT_TRUE(SetWindowCaption(child, L"Renamed"));
  EXPECT_EQ(GetWindowCaption(child), L"Renamed");
  EXPECT_EQ(GetWindowThreadId(parent), GetCurrentThreadId());
  EXPECT_EQ(SendMessage(parent, WM_USER, 2, 3), 5);

  ASSERT_TRUE(PostMessage(child, WM_USER, 1, 1));
  MSG msg{};
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.hwnd, child);
  EXPECT_EQ(DispatchMessage(&msg), 2);

  // Destroying the owner destroys the owned window first and drops their queued messages.
  ASSERT_TRUE(PostMessage(child, WM_USER, 1, 1));
  ASSERT_TRUE(DestroyWindow(parent));
  EXPECT_EQ(log, (std::vector<std::string>{"create parent", "create child", "destroy child", "destroy parent"}));
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_FALSE(DestroyWindow(parent));
  EXPECT_FALSE(PostMessage(child, WM_USER, 0, 0));
  EXPECT_EQ(SendMessage(child, WM_USER, 1, 1), 0);

  // A procedure can refuse its window; handles are never reused.
  EXPECT_EQ(CreateWindowHandle(L"No", 0, [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT { return m == WM_CREATE ? -1 : 0; }),
            0);
  EXPECT_GT(CreateWindowHandle(L"Later", 0, nullptr), child);
}

namespace {

// A toolkit's event loop as the apartment sees it: a queue of the toolkit's own events, run by
// `wait`, which sleeps until one comes, `wake` is called or the time-out passes.
struct FakeToolkit {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::function<void()>> events;
  bool woken = false;
  std::atomic<int> waits{0};
  std::atomic<int> wakes{0};
  std::vector<DWORD> timeouts;

  void Post(std::function<void()> event) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(std::move(event));
    cv.notify_all();
  }
  std::shared_ptr<ForeignEventLoop> Loop() {
    auto loop = std::make_shared<ForeignEventLoop>();
    loop->wait = [this](DWORD ms) {
      ++waits;
      std::vector<std::function<void()>> ready;
      {
        std::unique_lock<std::mutex> lock(mu);
        timeouts.push_back(ms);
        auto pending = [this] { return woken || !events.empty(); };
        if (ms == INFINITE) cv.wait(lock, pending);
        else cv.wait_for(lock, std::chrono::milliseconds(ms), pending);
        woken = false;
        ready.swap(events);
      }
      for (auto& e : ready) e();
      return !ready.empty();
    };
    loop->wake = [this] {
      ++wakes;
      std::lock_guard<std::mutex> lock(mu);
      woken = true;
      cv.notify_all();
    };
    return loop;
  }
};

}  // namespace

TEST(ForeignEventLoops, WaitsOfTheThreadRunTheToolkitsEventsAndWakeForMessagesTimersAndEvents) {
  Apartment apartment;
  FakeToolkit toolkit;
  EXPECT_FALSE(HasThreadForeignEventLoop());
  ASSERT_TRUE(SetThreadForeignEventLoop(toolkit.Loop()));
  EXPECT_TRUE(HasThreadForeignEventLoop());
  const DWORD self = GetCurrentThreadId();

  // A message posted from another thread wakes the toolkit's wait; GetMessage takes it.
  std::thread poster([self] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostThreadMessage(self, WM_USER + 7, 0, 0);
  });
  MSG msg{};
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, WM_USER + 7u);
  poster.join();
  EXPECT_GT(toolkit.waits.load(), 0);
  EXPECT_GT(toolkit.wakes.load(), 0);

  // A dispatching wait on an event runs the toolkit's events (a person's input) until the event is
  // set from another thread; the toolkit's event may itself post a message that the wait dispatches.
  HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  bool inputRan = false;
  bool posted = false;
  HWND w = CreateWindowHandle(L"target", 0, [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_USER + 8) posted = true;
    return 0;
  });
  toolkit.Post([&] {
    inputRan = true;
    PostMessage(w, WM_USER + 8, 0, 0);
  });
  std::thread setter([done] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetEvent(done);
  });
  EXPECT_EQ(WaitDispatchingMessages(1, &done, kLongWait), WAIT_OBJECT_0);
  setter.join();
  EXPECT_TRUE(inputRan);
  EXPECT_TRUE(posted);

  // A timer gives the toolkit's wait a time-out, so the timer fires on time.
  bool fired = false;
  UINT_PTR timer = SetTimer(0, 0, 30, [&](HWND, UINT, UINT_PTR, DWORD) { fired = true; });
  RunMessageLoopUntil([&] { return fired; });
  KillTimer(0, timer);
  EXPECT_TRUE(fired);
  {
    std::lock_guard<std::mutex> lock(toolkit.mu);
    EXPECT_TRUE(std::any_of(toolkit.timeouts.begin(), toolkit.timeouts.end(), [](DWORD ms) { return ms <= 30; }));
  }

  // A wait for input ends when the toolkit ran an event, as for a message.
  toolkit.Post([] {});
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, kLongWait, QS_ALLINPUT), WAIT_OBJECT_0);
  // A plain wait never runs the toolkit.
  toolkit.Post([] { ADD_FAILURE() << "a plain wait ran the toolkit"; });
  EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_OBJECT_0);
  {
    std::lock_guard<std::mutex> lock(toolkit.mu);
    toolkit.events.clear();
  }
  DestroyWindow(w);
  CloseHandle(done);
  ASSERT_TRUE(SetThreadForeignEventLoop(nullptr));
  EXPECT_FALSE(HasThreadForeignEventLoop());
}

// A watch of the queue: what waited as it began is pending at once; what another thread posts once
// it began wakes its descriptor and is then pending; a thread whose queue another event loop shares
// is not watched when the watch is asked to decline it.
TEST(QueueWatches, SeeWhatWaitedAndWakeForWhatComesAfter) {
  Apartment apartment;
  const DWORD self = GetCurrentThreadId();
  int dueMs = 0;
  {
    QueueWatch empty;
    ASSERT_GE(empty.Fd(), 0);
    EXPECT_FALSE(empty.Pending(&dueMs));
    EXPECT_EQ(dueMs, -1);
  }
  ASSERT_TRUE(PostThreadMessage(self, WM_USER + 1, 0, 0));
  {
    QueueWatch waited;
    EXPECT_TRUE(waited.Pending(&dueMs));
    EXPECT_TRUE(waited.Pending(&dueMs));
  }
  MSG msg{};
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  {
    QueueWatch later;
    EXPECT_FALSE(later.Pending(&dueMs));
    std::thread([self] { PostThreadMessage(self, WM_USER + 2, 0, 0); }).join();
    pollfd woken{later.Fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&woken, 1, static_cast<int>(kLongWait)), 1);
    EXPECT_TRUE(later.Pending(&dueMs));
  }
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 2u);
  {
    // A timer set before the watch gives its first answer a time-out.
    UINT_PTR timer = SetTimer(0, 0, 5000, nullptr);
    QueueWatch timed;
    EXPECT_FALSE(timed.Pending(&dueMs));
    EXPECT_GT(dueMs, 0);
    EXPECT_LE(dueMs, 5000);
    KillTimer(0, timer);
  }

  auto loop = std::make_shared<ForeignEventLoop>();
  loop->wait = [](DWORD) { return false; };
  loop->wake = [] {};
  ASSERT_TRUE(SetThreadForeignEventLoop(loop));
  {
    QueueWatch declined(QueueWatch::kUnlessShared);
    EXPECT_TRUE(declined.Shared());
    EXPECT_EQ(declined.Fd(), -1);
    QueueWatch kept;
    EXPECT_FALSE(kept.Shared());
    EXPECT_GE(kept.Fd(), 0);
  }
  ASSERT_TRUE(SetThreadForeignEventLoop(nullptr));
}
