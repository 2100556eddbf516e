// The local-server routine: the command line, when a module finds its server idle, and what the
// routine does around serving a program's class objects.
#include "Platform/Com/ServerProgram.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/testsupport/LocalServerProcesses.h"
#include "Platform/Com/testsupport/RemoteTestObjects.h"
#include "Platform/Com/testsupport/TempRegistry.h"
#include "Platform/OleAuto/Strings.h"

namespace {
namespace server_program_test {

using namespace std::chrono_literals;

// ---- Command line -----------------------------------------------------------------------------------

TEST(ServerCommandLine, OnlyASwitchThatEndsTheLineCounts) {
  struct Case {
    const wchar_t* line;
    ServerCommand command;
  } cases[] = {
      {L"C:\\Programs\\Server.exe /RegServer", ServerCommand::RegServer},
      {L"/opt/app/Server -regserver", ServerCommand::RegServer},
      {L"/opt/app/Server /UNREGSERVER", ServerCommand::UnregServer},
      {L"/opt/Server -RegServer", ServerCommand::RegServer},
      {L"/opt/Server /unregserver", ServerCommand::UnregServer},
      {L"Server -UnRegServer", ServerCommand::UnregServer},
      {L"Server /RegServer now", ServerCommand::RunServer},
      {L"/opt/Server -RegServer x", ServerCommand::RunServer},
      {L"Server /RegServer ", ServerCommand::RunServer},
      {L"Server /UnregServer /RegServer", ServerCommand::RegServer},
      {L"Server -RegServer -UnregServer", ServerCommand::UnregServer},
      {L"Server -Embedding", ServerCommand::RunServer},
      {L"/opt/Server -Embedding", ServerCommand::RunServer},
      {L"Server RegServer", ServerCommand::RunServer},
      {L"Server", ServerCommand::RunServer},
      {L"", ServerCommand::RunServer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.line));
    EXPECT_EQ(ParseServerCommandLine(c.line), c.command);
  }
}

TEST(ServerCommandLine, FindOneOfGivesTheTextAfterTheFirstOfTheCharacters) {
  struct Case {
    const wchar_t* text;
    std::optional<std::wstring_view> rest;
  } cases[] = {
      {L"Server /RegServer", L"RegServer"},
      {L"Server -Embedding /x", L"Embedding /x"},
      {L"/opt/Server", L"opt/Server"},
      {L"Server -", L""},
      {L"Server RegServer", std::nullopt},
      {L"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.text));
    EXPECT_EQ(FindOneOf(c.text, L"-/"), c.rest);
  }
}

// ---- Idle shutdown ----------------------------------------------------------------------------------

// Runs the thread's messages until WM_QUIT arrives or the time is up; whether it arrived.
bool QuitArrivesWithin(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    MSG msg{};
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return true;
      DispatchMessage(&msg);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
  }
}

// A count of the program's own (objects it counts itself, not the module's locks) and the call the
// module leaves to be made when it drops to zero.
struct OwnCount {
  std::atomic<LONG> value{1};
  std::mutex mutex;
  std::function<void()> onZero;

  IdleRule Rule(std::chrono::milliseconds delay) {
    return IdleRule{delay, [this] { return value.load(); },
                    [this](std::function<void()> call) {
                      std::lock_guard<std::mutex> lock(mutex);
                      onZero = std::move(call);
                    }};
  }
  bool Watched() {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<bool>(onZero);
  }
  // The count drops to zero on another thread, as a client's release does.
  void DropToZero() {
    value = 0;
    std::thread([this] {
      std::function<void()> call;
      {
        std::lock_guard<std::mutex> lock(mutex);
        call = onZero;
      }
      if (call) call();
    }).join();
  }
};

class ServerIdle : public ::testing::Test {
 protected:
  void SetUp() override { initialised_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) >= 0; }
  void TearDown() override {
    if (initialised_) CoUninitialize();
  }
  bool initialised_ = false;
};

// Without a delay the main thread looks at the count when it gets to the call: a count that went up
// again meanwhile (a creation it served first) keeps the server running.
TEST_F(ServerIdle, WithoutADelayTheMainThreadEndsTheServerOnlyWhenItStillFindsTheCountAtZero) {
  OwnCount count;
  ServerModule module(count.Rule(0ms));
  EXPECT_TRUE(module.StartMonitor(L""));
  ASSERT_TRUE(count.Watched());

  count.DropToZero();
  count.value = 1;
  EXPECT_FALSE(QuitArrivesWithin(300ms));

  // While the server starts, the count passing through zero ends nothing.
  module.SuppressIdle(true);
  count.DropToZero();
  module.SuppressIdle(false);
  EXPECT_FALSE(QuitArrivesWithin(300ms));

  count.DropToZero();
  EXPECT_TRUE(QuitArrivesWithin(5s));
  // No monitor thread ran; once stopped, the module no longer hears the count.
  EXPECT_EQ(module.JoinMonitor(), 259u);
  module.StopMonitor();
  EXPECT_FALSE(count.Watched());
}

// With a delay the monitor ends the server once the count has stayed at zero that long, whatever
// it counts; stopped while it waits, it posts nothing.
TEST_F(ServerIdle, WithADelayTheMonitorEndsTheServerOnceItsOwnCountStaysAtZero) {
  {
    OwnCount count;
    ServerModule module(count.Rule(300ms));
    ASSERT_TRUE(module.StartMonitor(L""));
    count.DropToZero();
    EXPECT_FALSE(QuitArrivesWithin(200ms));
    EXPECT_TRUE(QuitArrivesWithin(5s));
    EXPECT_EQ(module.JoinMonitor(), 0u);
    EXPECT_FALSE(count.Watched());
  }
  OwnCount count;
  ServerModule module(count.Rule(300ms));
  ASSERT_TRUE(module.StartMonitor(L""));
  count.DropToZero();
  module.StopMonitor();
  EXPECT_FALSE(count.Watched());
  EXPECT_FALSE(QuitArrivesWithin(600ms));
}

// With a delay the main thread has the last word: a creation it served after the monitor had found
// the count at zero (a client that took the class object a moment before) keeps the server, whose
// end then waits for the count to drop to zero again.
TEST_F(ServerIdle, WithADelayACreationServedAfterTheMonitorsLookKeepsTheServer) {
  OwnCount count;
  ServerModule module(count.Rule(50ms));
  ASSERT_TRUE(module.StartMonitor(L""));
  count.DropToZero();
  // The monitor finds the count at zero while the main thread runs no message...
  std::this_thread::sleep_for(500ms);
  // ... and the main thread serves a creation before it gets to the monitor's call.
  count.value = 1;
  EXPECT_FALSE(QuitArrivesWithin(500ms));
  EXPECT_TRUE(count.Watched());
  count.DropToZero();
  EXPECT_TRUE(QuitArrivesWithin(5s));
  EXPECT_EQ(module.JoinMonitor(), 0u);
  EXPECT_FALSE(count.Watched());
}

// ---- Serving ------------------------------------------------------------------------------------------

constexpr CLSID kSecondClass = MakeGuid("{3F0C7B52-8E41-4D2A-9A6B-15C8E0D4F7A9}");
constexpr CLSID kClassWithoutObject = MakeGuid("{A81E4C07-5B2D-4F93-8C6E-0D7B3A9F2E14}");

HRESULT TestRemoteClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (clsid != CLSID_TestRemote && clsid != kSecondClass) return CLASS_E_CLASSNOTAVAILABLE;
  return TestRemoteFactory()->QueryInterface(riid, ppv);
}

// Whether this process offers a class object of the class to the user's other processes.
bool Offered(REFCLSID clsid) {
  ComPtr<IClassFactory> factory;
  return SUCCEEDED(CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, IClassFactory::kIid,
                                    reinterpret_cast<void**>(factory.put())));
}

class ServerRun : public ServerIdle {
 protected:
  TempRegistry registry_;  // with a folder of endpoints of its own
};

TEST_F(ServerRun, ItServesTheClassObjectsUntilIdleAndRevokesThemBeforeItsEnd) {
  OwnCount count;
  ServerModule module(count.Rule(0ms));
  std::vector<std::string> steps;
  LocalServerProgram program;
  program.name = "Server";
  program.classObjects = {CLSID_TestRemote, kSecondClass};
  program.getClassObject = TestRemoteClassObject;
  program.start = [&] {
    steps.push_back(Offered(CLSID_TestRemote) ? "start: offered" : "start");
    // Served from the message loop: both classes are offered; the last object then goes.
    PostThreadCall(GetCurrentThreadId(), [&] {
      steps.push_back(Offered(CLSID_TestRemote) && Offered(kSecondClass) ? "served" : "served: not offered");
      count.DropToZero();
    });
    return S_OK;
  };
  program.end = [&] {
    steps.push_back(Offered(CLSID_TestRemote) || Offered(kSecondClass) ? "end: still offered" : "end");
  };
  program.trace = [&](const std::string& line) { steps.push_back("trace: " + line); };
  EXPECT_EQ(RunLocalServer(L"/opt/Server -Embedding", L"/opt/Server", program, module), 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"start", "served", "end"}));
  EXPECT_FALSE(count.Watched());
}

// A creation the main thread serves after it found the count at zero, before it gets to the quit
// that followed (it was posted while the main thread looked): the object's client holds it, and the
// server serves on until the count drops to zero again; with a delay as without.
TEST_F(ServerRun, AnObjectMadeBetweenTheIdleLookAndTheQuitKeepsTheServerServing) {
  for (const auto delay : {0ms, 50ms}) {
    SCOPED_TRACE("delay " + std::to_string(delay.count()) + " ms");
    OwnCount count;
    const DWORD mainThread = GetCurrentThreadId();
    std::vector<std::string> steps;
    bool madeOnce = false;
    IdleRule rule = count.Rule(delay);
    // The main thread's look finds the count at zero while a creation is on its way.
    rule.count = [&] {
      const LONG value = count.value.load();
      if (value == 0 && GetCurrentThreadId() == mainThread && !madeOnce) {
        madeOnce = true;
        PostThreadCall(mainThread, [&] {
          steps.push_back("made");
          count.value = 1;
          PostThreadCall(mainThread, [&] {
            steps.push_back("released");
            count.DropToZero();
          });
        });
      }
      return value;
    };
    ServerModule module(rule);
    LocalServerProgram program;
    program.name = "Server";
    program.classObjects = {CLSID_TestRemote};
    program.getClassObject = TestRemoteClassObject;
    program.start = [&] {
      PostThreadCall(mainThread, [&] { count.DropToZero(); });
      return S_OK;
    };
    program.end = [&] { steps.push_back("end"); };
    EXPECT_EQ(RunLocalServer(L"/opt/Server -Embedding", L"/opt/Server", program, module), 0);
    EXPECT_EQ(steps, (std::vector<std::string>{"made", "released", "end"}));
  }
}

// Two looks at the count queued on the main thread, each finding it at zero, then a creation: the
// server serves on for the creation's client (the second look posts no second quit, which would end
// it after the first one was found to be followed by the creation).
TEST_F(ServerRun, TwoIdleLooksBeforeACreationEndTheServerOnlyOnceItsObjectWent) {
  OwnCount count;
  ServerModule module(count.Rule(0ms));
  const DWORD mainThread = GetCurrentThreadId();
  std::vector<std::string> steps;
  LocalServerProgram program;
  program.name = "Server";
  program.classObjects = {CLSID_TestRemote};
  program.getClassObject = TestRemoteClassObject;
  program.start = [&] {
    PostThreadCall(mainThread, [&] {
      count.DropToZero();  // a look is posted
      count.DropToZero();  // and another
      PostThreadCall(mainThread, [&] {
        steps.push_back("made");
        count.value = 1;
        PostThreadCall(mainThread, [&] {
          steps.push_back("released");
          count.DropToZero();
        });
      });
    });
    return S_OK;
  };
  program.end = [&] { steps.push_back("end"); };
  EXPECT_EQ(RunLocalServer(L"/opt/Server -Embedding", L"/opt/Server", program, module), 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"made", "released", "end"}));
}

// SIGINT or SIGTERM while serving: the loop ends, the class objects are revoked, the end runs, the
// program ends with 128 + the signal's number, and the process's own handling of the signal is as
// it was before.
TEST_F(ServerRun, AStopSignalEndsTheServingAsItsIdleEndDoesWithTheSignalsStatus) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(signal, nullptr, &before), 0);
    OwnCount count;
    count.value = 1;  // a client holds an object: only the signal ends the serving
    ServerModule module(count.Rule(0ms));
    std::vector<std::string> steps;
    LocalServerProgram program;
    program.name = "Server";
    program.classObjects = {CLSID_TestRemote};
    program.getClassObject = TestRemoteClassObject;
    program.exitPause = 60s;  // not waited for after a signal
    program.start = [&] {
      PostThreadCall(GetCurrentThreadId(), [&, signal] {
        steps.push_back(Offered(CLSID_TestRemote) ? "served" : "served: not offered");
        ::raise(signal);
      });
      return S_OK;
    };
    program.end = [&] { steps.push_back(Offered(CLSID_TestRemote) ? "end: still offered" : "end"); };
    EXPECT_EQ(RunLocalServer(L"/opt/Server -Embedding", L"/opt/Server", program, module), 128 + signal);
    EXPECT_EQ(steps, (std::vector<std::string>{"served", "end"}));
    struct sigaction after {};
    ASSERT_EQ(::sigaction(signal, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

// A server whose main thread does not get back to its loop (a call that waits for ever) still ends
// on the signal, a few seconds later, leaving nothing in the folder of endpoints; also when the
// client that started it held the signal back.
TEST_F(ServerRun, AServerStuckInACallStillEndsOnAStopSignalAndLeavesNoFiles) {
  const std::string com = registry_.dir() + "/com";
  ::setenv("COM_TEST_SERVER_MODE", "stuck", 1);
  sigset_t held, before;
  sigemptyset(&held);
  sigaddset(&held, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &held, &before), 0);
  const pid_t server = localservertest::StartServerByHand(COM_TEST_LOCAL_SERVER_PATH, com, registry_.dir(),
                                                          CLSID_TestRemote);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::unsetenv("COM_TEST_SERVER_MODE");
  ASSERT_GT(server, 0);
  ASSERT_FALSE(localservertest::FilesOfProcess(com, server).empty());
  ASSERT_EQ(::kill(server, SIGTERM), 0);
  const std::optional<int> status = localservertest::ExitStatusWithin(server, 20s);
  if (!status) {
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
  }
  ASSERT_TRUE(status.has_value()) << "the server still runs";
  EXPECT_TRUE(WIFEXITED(*status));
  if (WIFEXITED(*status)) {
    EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGTERM);
  }
  EXPECT_EQ(localservertest::FilesOfProcess(com, server), std::vector<std::string>{});
  EXPECT_NE(localservertest::ServerOutput(com, "PlatformComTestLocalServer").find("stopped by signal 15"),
            std::string::npos);
}

// A start that fails, or a class object that cannot be registered after another was: nothing is
// left offered, the end still runs, and the program fails with a line that says why.
TEST_F(ServerRun, AServerWhoseClassObjectsCannotAllBeRegisteredOffersNoneAndFails) {
  struct Case {
    const char* what;
    HRESULT start;
    std::vector<CLSID> classes;
    HRESULT failure;
  } cases[] = {
      {"the start fails", E_ACCESSDENIED, {CLSID_TestRemote}, E_ACCESSDENIED},
      {"the second class has no class object", S_OK, {CLSID_TestRemote, kClassWithoutObject},
       CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnCount count;
    ServerModule module(count.Rule(0ms));
    std::vector<std::string> steps;
    int classObjectsAsked = 0;
    LocalServerProgram program;
    program.name = "Server";
    program.classObjects = c.classes;
    program.getClassObject = [&](REFCLSID clsid, REFIID riid, void** ppv) {
      ++classObjectsAsked;
      return TestRemoteClassObject(clsid, riid, ppv);
    };
    program.start = [&] { return c.start; };
    program.end = [&] { steps.push_back(Offered(CLSID_TestRemote) ? "end: still offered" : "end"); };
    program.trace = [&](const std::string& line) { steps.push_back(line); };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunLocalServer(L"/opt/Server", L"/opt/Server", program, module), 1);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // The line names the failure's code (after the activation's reason, where one is known).
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(c.failure));
    EXPECT_EQ(errors.rfind("Server: the class objects could not be registered: ", 0), 0u) << errors;
    EXPECT_NE(errors.find(code), std::string::npos) << errors;
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), '\n');
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
    EXPECT_EQ(steps, (std::vector<std::string>{errors.substr(0, errors.size() - 1), "end"}));
    EXPECT_EQ(classObjectsAsked, SUCCEEDED(c.start) ? static_cast<int>(c.classes.size()) : 0);
    EXPECT_FALSE(count.Watched());
  }
}

// A registration switch registers (or unregisters) and serves nothing: no start, no class object,
// no watching of the count.
TEST_F(ServerRun, ARegistrationSwitchWritesTheScriptsAndServesNothing) {
  OwnCount count;
  ServerModule module(count.Rule(0ms));
  bool served = false;
  LocalServerProgram program;
  program.name = "Server";
  program.scripts = {LR"(HKCR
{
    NoRemove CLSID
    {
        ForceRemove '%CLASS%' = s 'Server'
        {
            LocalServer32 = s '%MODULE%'
            {
                val Library = s '%LIBRARY%'
            }
        }
    }
})"};
  program.replacements = {{L"CLASS", GuidToString(kSecondClass)}};
  program.libraryPath = L"/opt/app/libServer.so";
  program.classObjects = {kSecondClass};
  program.getClassObject = [&](REFCLSID, REFIID, void**) {
    served = true;
    return E_FAIL;
  };
  program.start = [&] {
    served = true;
    return S_OK;
  };
  const std::wstring key = L"CLSID\\" + GuidToString(kSecondClass) + L"\\LocalServer32";
  EXPECT_EQ(RunLocalServer(L"/opt/app/Server /RegServer", L"/opt/app/Server", program, module), 0);
  std::wstring value;
  EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, key, L"", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, L"/opt/app/Server");
  EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, key, L"Library", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, L"/opt/app/libServer.so");
  EXPECT_EQ(RunLocalServer(L"/opt/app/Server -unregserver", L"/opt/app/Server", program, module), 0);
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(kSecondClass)));
  EXPECT_FALSE(served);
  EXPECT_FALSE(count.Watched());
}

}  // namespace server_program_test
}  // namespace
