#include "Platform/Com/ServerProgram.h"

#include <cstdio>
#include <utility>

#include "Platform/Com/ClassRegistry.h"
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
    PostThreadCall(mainThreadId_, [count = rule_.count, mainThread = mainThreadId_] {
      if (count() == 0) PostThreadMessage(mainThread, WM_QUIT, 0, 0);
    });
    return;
  }
  activity_ = true;
  if (shutdownEvent_) SetEvent(shutdownEvent_);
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
    if (!activity_ && rule_.count() == 0) break;
  }
  rule_.onCountZero({});
  PostThreadMessage(mainThreadId_, WM_QUIT, 0, 0);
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

int ServeClassObjects(const std::wstring& programPath, const LocalServerProgram& program, ServerModule& module) {
  std::wstring folder = programPath;
  PathRemoveFileSpec(folder);
  PathAddBackslash(folder);
  module.StartMonitor(folder);
  // The program's start and its class objects may pass the count through zero: that ends nothing.
  module.SuppressIdle(true);
  std::vector<DWORD> cookies;
  HRESULT hr = program.start ? program.start() : S_OK;
  if (SUCCEEDED(hr)) hr = RegisterServerClassObjects(program, cookies);
  module.SuppressIdle(false);
  if (SUCCEEDED(hr)) {
    MSG msg{};
    while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
  }
  module.StopMonitor();
  for (DWORD cookie : cookies) CoRevokeClassObject(cookie);
  int exitCode = 0;
  if (SUCCEEDED(hr)) {
    if (program.exitPause.count() > 0) Sleep(static_cast<DWORD>(program.exitPause.count()));
  } else {
    // Nobody can reach a server whose classes are not there: the program says so, and why, and fails.
    const std::string line = program.name + ": the class objects could not be registered: " + DescribeActivationFailure(hr);
    if (program.trace) program.trace(line);
    std::fprintf(stderr, "%s\n", line.c_str());
    exitCode = 1;
  }
  if (program.end) program.end();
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
