#include "Platform/Com/ServerProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Endpoint.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Clock.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/Process.h"

// ---- Command line -----------------------------------------------------------------------------------

std::optional<std::wstring_view> FindOneOf(std::wstring_view text, std::wstring_view characters) {
  std::size_t pos = text.find_first_of(characters);
  if (pos == std::wstring_view::npos) return std::nullopt;
  return text.substr(pos + 1);
}

ServerCommand ParseServerCommandLine(std::wstring_view commandLine) {
  std::optional<std::wstring_view> rest = FindOneOf(commandLine, L"-/");
  while (rest) {
    if (EqualsNoCase(*rest, L"UnregServer")) return ServerCommand::UnregServer;
    if (EqualsNoCase(*rest, L"RegServer")) return ServerCommand::RegServer;
    rest = FindOneOf(*rest, L"-/");
  }
  return ServerCommand::RunServer;
}

// ---- The module -------------------------------------------------------------------------------------

ServerModule::ServerModule(IdleRule rule)
    : rule_(std::move(rule)),
      eventFactory_([] { return CreateEvent(nullptr, FALSE, FALSE, nullptr); }),
      mainThreadId_(GetCurrentThreadId()) {}

ServerModule::~ServerModule() {
  StopMonitor();
  if (shutdownEvent_) CloseHandle(std::exchange(shutdownEvent_, nullptr));
}

bool ServerModule::StartMonitor(const std::wstring& /*programFolder*/) {
  if (rule_.delay.count() > 0) {
    shutdownEvent_ = eventFactory_ ? eventFactory_() : nullptr;
    if (!shutdownEvent_) return false;
  }
  rule_.onCountZero([this] { OnIdle(); });
  if (shutdownEvent_) monitor_ = std::thread([this] { monitorExitCode_ = MonitorProc(this); });
  return true;
}

void ServerModule::OnIdle() {
  if (suppressIdle_) return;
  if (rule_.delay.count() == 0) {
    // The main thread looks when it gets to it: a creation it served meanwhile keeps the server.
    // One it serves after this look and before the quit does too (ServesOnAfterIdle).
    // Of several looks that find it at zero, the first posts the quit: a second quit, behind a
    // creation that kept the server, would end it under that creation's client.
    PostThreadCall(mainThreadId_, [count = rule_.count, mainThread = mainThreadId_, quit = idleQuit_] {
      if (count() != 0 || quit->exchange(true)) return;
      PostThreadMessage(mainThread, WM_QUIT, 0, 0);
    });
    return;
  }
  activity_ = true;
  if (shutdownEvent_) SetEvent(shutdownEvent_);
}

bool ServerModule::ServesOnAfterIdle() {
  if (!idleQuit_->exchange(false) || rule_.count() == 0) return false;
  if (shutdownEvent_) {
    // The monitor ended with its verdict: it watches again, for the count's next drop to zero (one
    // that came before it heeds the count again is taken as its first).
    if (monitor_.joinable()) monitor_.join();
    activity_ = false;
    rule_.onCountZero([this] { OnIdle(); });
    monitor_ = std::thread([this] { monitorExitCode_ = MonitorProc(this); });
    if (rule_.count() == 0) OnIdle();
  }
  return true;
}

void ServerModule::MonitorShutdown() {
  const DWORD delay = static_cast<DWORD>(rule_.delay.count());
  for (;;) {
    WaitForSingleObject(shutdownEvent_, INFINITE);
    if (stop_) return;
    DWORD wait = WAIT_OBJECT_0;
    do {
      activity_ = false;
      wait = WaitForSingleObject(shutdownEvent_, delay);
      if (stop_) return;
    } while (wait == WAIT_OBJECT_0);
    if (activity_ || rule_.count() != 0) continue;
    const Verdict verdict = MainThreadVerdict();
    if (verdict == Verdict::Stopped) return;
    if (verdict == Verdict::Idle) break;
    // A creation served since the count was read keeps the server: its end waits for the count to
    // drop to zero again.
  }
  rule_.onCountZero({});
}

ServerModule::Verdict ServerModule::MainThreadVerdict() {
  // The main thread serves the creations: it looks at the count again between two of them, and ends
  // the loop only when it still finds it at zero. A client that took a class object just before the
  // count was read here creates its object in a server that goes on.
  struct Answer {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<bool> idle;
    void Give(bool value) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!idle) idle = value;
      changed.notify_all();
    }
  };
  auto answer = std::make_shared<Answer>();
  const DWORD mainThread = mainThreadId_;
  const bool posted = PostThreadCall(
      mainThread,
      [answer, count = rule_.count, mainThread, quit = idleQuit_] {
        const bool idle = count() == 0;
        if (idle) {
          *quit = true;
          PostThreadMessage(mainThread, WM_QUIT, 0, 0);
        }
        answer->Give(idle);
      },
      [answer] { answer->Give(false); });  // the main thread's apartment ended: nothing to end
  if (!posted) {
    // A main thread without an apartment is told to end as it is.
    PostThreadMessage(mainThread, WM_QUIT, 0, 0);
    return Verdict::Idle;
  }
  std::unique_lock<std::mutex> lock(answer->mutex);
  while (!answer->idle) {
    if (stop_) return Verdict::Stopped;
    answer->changed.wait_for(lock, std::chrono::milliseconds(20));
  }
  return *answer->idle ? Verdict::Idle : Verdict::Busy;
}

DWORD ServerModule::JoinMonitor() {
  if (monitor_.joinable()) monitor_.join();
  return monitorExitCode_;
}

void ServerModule::StopMonitor() {
  rule_.onCountZero({});
  if (monitor_.joinable()) {
    stop_ = true;
    if (shutdownEvent_) SetEvent(shutdownEvent_);
    monitor_.join();
  }
}

DWORD MonitorProc(void* module) {
  static_cast<ServerModule*>(module)->MonitorShutdown();
  return 0;
}

// ---- The program ----------------------------------------------------------------------------------------

HRESULT RegisterLocalServer(const LocalServerProgram& program, bool doRegister, const std::wstring& programPath,
                            const std::wstring& libraryPath) {
  std::map<std::wstring, std::wstring> replacements = program.replacements;
  replacements[L"MODULE"] = programPath;
  replacements[L"LIBRARY"] = libraryPath;
  std::wstring error;
  const HRESULT hr = doRegister ? RegisterScripts(program.scripts, replacements, &error, program.scriptRunner)
                                : UnregisterScripts(program.scripts, replacements, &error, program.scriptRunner);
  // A program registering itself has no trace of its own yet: the failure goes to the standard error.
  if (FAILED(hr))
    std::fprintf(stderr, "%s %s failed: %s\n", program.name.c_str(), doRegister ? "registration" : "unregistration",
                 WideToUtf8(error).c_str());
  return hr;
}

namespace {

// Registers the program's class objects in order; when one fails, those before it are revoked.
HRESULT RegisterServerClassObjects(const LocalServerProgram& program, std::vector<DWORD>& cookies) {
  for (const CLSID& clsid : program.classObjects) {
    ComPtr<IUnknown> classObject;
    HRESULT hr = program.getClassObject ? program.getClassObject(clsid, IUnknown::kIid,
                                                                 reinterpret_cast<void**>(classObject.put()))
                                        : CLASS_E_CLASSNOTAVAILABLE;
    DWORD cookie = 0;
    if (SUCCEEDED(hr))
      hr = CoRegisterClassObject(clsid, classObject.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr)) return hr;
    cookies.push_back(cookie);
  }
  return S_OK;
}

// ---- Stop signals ---------------------------------------------------------------------------------
//
// SIGINT and SIGTERM end a serving program as its idle end does, only at once: its message loop is
// told to quit, so it takes no more calls, revokes its class objects (their entries go), lets go of
// its objects, removes its endpoint and whatever entries still name it, and ends with 128 + the
// signal's number. The handler only writes the signal's number into a pipe; a thread of the program
// reads it and posts the quit. A main thread that does not get back to its loop in time (a call that waits for
// something that never comes), or a second signal, ends the process from that thread: it removes
// the endpoint and the entries naming it, then ends with the same status.
constexpr int kStopGraceMs = 5000;

int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t n = ::write(g_stopPipe[1], &number, 1);
  errno = saved;
}

class StopSignals {
 public:
  StopSignals(DWORD mainThread, std::string programName) : programName_(std::move(programName)) {
    if (::pipe2(g_stopPipe, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previousInt_);
    ::sigaction(SIGTERM, &action, &previousTerm_);
    // A program started by a client that held the signals back would never see them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &stops, &previousMask_);
    watcher_ = std::thread([this, mainThread] { Watch(mainThread); });
  }
  ~StopSignals() {
    if (!watcher_.joinable()) return;
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    ::sigaction(SIGINT, &previousInt_, nullptr);
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    const unsigned char done = 0;
    [[maybe_unused]] ssize_t n = ::write(g_stopPipe[1], &done, 1);
    watcher_.join();
    ::close(g_stopPipe[0]);
    ::close(g_stopPipe[1]);
    g_stopPipe[0] = g_stopPipe[1] = -1;
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that stopped the program, or 0.
  int Signal() const { return signal_; }

 private:
  // The next byte of the pipe within `timeoutMs` (-1: without limit); -1 when none came.
  static int Next(int timeoutMs) {
    for (;;) {
      pollfd p{g_stopPipe[0], POLLIN, 0};
      const int ready = ::poll(&p, 1, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return -1;
      unsigned char number = 0;
      const ssize_t n = ::read(g_stopPipe[0], &number, 1);
      if (n < 0 && errno == EINTR) continue;
      return n == 1 ? number : -1;
    }
  }

  void Watch(DWORD mainThread) {
    int first = 0;
    while (first <= 0) {
      first = Next(-1);
      if (first == 0) return;  // the program ended without a signal
    }
    signal_ = first;
    PostThreadMessage(mainThread, WM_QUIT, 0, 0);
    if (Next(kStopGraceMs) == 0) return;  // the program ended in time
    std::fprintf(stderr, "%s: stopped by signal %d while a call was still running; ending now\n",
                 programName_.c_str(), first);
    std::fflush(stderr);
    remote::RemoveOwnEndpoint();
    ::_exit(128 + first);
  }

  const std::string programName_;
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
  sigset_t previousMask_{};
  std::atomic<int> signal_{0};
  std::thread watcher_;
};

int ServeClassObjects(const std::wstring& programPath, const LocalServerProgram& program, ServerModule& module) {
  std::wstring folder = programPath;
  PathRemoveFileSpec(folder);
  PathAddBackslash(folder);
  StopSignals stopSignals(module.MainThreadId(), program.name);
  module.StartMonitor(folder);
  // The program's start and its class objects may pass the count through zero: that ends nothing.
  module.SuppressIdle(true);
  std::vector<DWORD> cookies;
  HRESULT hr = program.start ? program.start() : S_OK;
  if (SUCCEEDED(hr)) hr = RegisterServerClassObjects(program, cookies);
  module.SuppressIdle(false);
  if (SUCCEEDED(hr)) {
    MSG msg{};
    do {
      while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
    } while (stopSignals.Signal() == 0 && module.ServesOnAfterIdle());
  }
  module.StopMonitor();
  for (DWORD cookie : cookies) CoRevokeClassObject(cookie);
  int exitCode = 0;
  if (SUCCEEDED(hr)) {
    // Stopped by a signal, the program ends at once.
    if (program.exitPause.count() > 0 && stopSignals.Signal() == 0)
      Sleep(static_cast<DWORD>(program.exitPause.count()));
  } else {
    // Nobody can reach a server whose classes are not there: the program says so, and why, and fails.
    const std::string line = program.name + ": the class objects could not be registered: " + DescribeActivationFailure(hr);
    if (program.trace) program.trace(line);
    std::fprintf(stderr, "%s\n", line.c_str());
    exitCode = 1;
  }
  if (program.end) program.end();
  // A program stopped by a signal leaves nothing in the folder of endpoints (running objects its
  // clients still hold included), and its status says by which signal.
  if (stopSignals.Signal() != 0) {
    remote::RemoveOwnEndpoint();
    exitCode = 128 + stopSignals.Signal();
  }
  return exitCode;
}

}  // namespace

int RunLocalServer(const std::wstring& commandLine, const std::wstring& programPath, const LocalServerProgram& program,
                   ServerModule& module) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  module.SetMainThreadId(GetCurrentThreadId());
  const ServerCommand command = ParseServerCommandLine(commandLine);
  int exitCode = 0;
  if (command != ServerCommand::RunServer) {
    exitCode = ExitStatusOf(
        RegisterLocalServer(program, command == ServerCommand::RegServer, programPath, program.libraryPath));
  } else {
    exitCode = ServeClassObjects(programPath, program, module);
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return exitCode;
}

int RunLocalServerProgram(int argc, char** argv, const LocalServerProgram& program, ServerModule& module) {
  // Asked for its usage, the program says it and starts nothing.
  if (IsHelpRequest(argc, argv)) {
    std::fputs(program.usage.c_str(), stdout);
    return 0;
  }
  return RunLocalServer(ProgramCommandLine(argc, argv), GetProgramFilePath(), program, module);
}
