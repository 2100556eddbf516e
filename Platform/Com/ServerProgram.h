// The program of a local server: its command line (a request for its usage, registration,
// unregistration), the registration of its classes, and serving its class objects to the user's
// other processes until it is idle.
//
// A program describes itself in a LocalServerProgram and owns a ServerModule, which decides when the
// running server is idle; its main() is RunLocalServerProgram. Started with "-Embedding" (as a
// client's creation starts it), or with no switch, it serves until idle; with "RegServer" or
// "UnregServer" it writes or removes its registration and ends with the status of that.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Registrar.h"

// ---- Command line -----------------------------------------------------------------------------------
enum class ServerCommand { RunServer, RegServer, UnregServer };

// The text after the first character of `text` that is one of `characters` (up to the end of
// `text`); nullopt when `text` holds none of them.
std::optional<std::wstring_view> FindOneOf(std::wstring_view text, std::wstring_view characters);

// The switch of a command line: the text after a '-' or '/' up to the end of the line, compared
// without regard to case with "UnregServer", then "RegServer"; when neither matches, the scan goes
// on after that character (FindOneOf). So a switch counts only as the last thing on the line; any
// other line runs the server.
ServerCommand ParseServerCommandLine(std::wstring_view commandLine);

// ---- The module: when a server is idle --------------------------------------------------------------
// What keeps a running server alive and how long it must stay idle before it ends.
struct IdleRule {
  // How long the count must stay at zero. With none, the server ends as soon as its main thread finds
  // the count still at zero after it dropped there.
  std::chrono::milliseconds delay{0};
  // The count of what keeps the server running: by default the module's locks.
  std::function<LONG()> count = ModuleLockCount;
  // Sets the call made (on the releasing thread) each time the count drops to zero; an empty
  // function removes it. By default the module's idle callback.
  std::function<void(std::function<void()>)> onCountZero = SetModuleIdleCallback;
};

class ServerModule {
 public:
  explicit ServerModule(IdleRule rule = {});
  virtual ~ServerModule();
  ServerModule(const ServerModule&) = delete;
  ServerModule& operator=(const ServerModule&) = delete;

  // Starts watching the count; `programFolder` (ending in a separator) is the running program's
  // folder, for a module that reads a setting from there. With a delay it creates the shutdown event
  // and the monitor thread, and answers whether the monitor runs (not when the event could not be
  // made: nothing then ends the server). Without one, nothing runs beside the main thread: true.
  virtual bool StartMonitor(const std::wstring& programFolder);
  // The monitor's procedure: waits for the count to drop to zero, then for the delay to pass without
  // it dropping to zero again while the count is zero, then has the main thread look at the count
  // once more: the main thread posts itself the quit message when it still finds it at zero, else
  // (a creation it served meanwhile) the monitor waits for the count to drop to zero again.
  void MonitorShutdown();
  // Waits for the monitor thread to end (it ends after posting the quit message); the exit code of
  // its procedure (MonitorProc): 0, or 259 when no monitor was started.
  DWORD JoinMonitor();
  // Stops watching: the count dropping to zero is no longer heeded, and a monitor still waiting ends
  // without posting anything.
  void StopMonitor();

  void SetMainThreadId(DWORD id) { mainThreadId_ = id; }
  DWORD MainThreadId() const { return mainThreadId_; }
  // While suppressed, the count dropping to zero is not taken as activity (a server's start may pass
  // through zero).
  void SuppressIdle(bool suppress) { suppressIdle_ = suppress; }
  // The event maker; tests replace it to see the monitor fail to start.
  void SetEventFactory(std::function<HANDLE()> factory) { eventFactory_ = std::move(factory); }

  // Called when the count drops to zero.
  void OnIdle();
  // Whether the main thread's last quit came from finding the count at zero and the count is above
  // zero again: a call the main thread served before it got to the quit made an object, which its
  // client holds, and the server serves on (with a delay, the monitor watches again). Forgets that
  // quit.
  bool ServesOnAfterIdle();

 private:
  enum class Verdict { Idle, Busy, Stopped };
  // The main thread's look at the count (Idle: it has posted itself the quit message); Stopped when
  // the monitor was stopped meanwhile.
  Verdict MainThreadVerdict();

  const IdleRule rule_;
  std::shared_ptr<std::atomic<bool>> idleQuit_ = std::make_shared<std::atomic<bool>>(false);
  std::function<HANDLE()> eventFactory_;
  HANDLE shutdownEvent_ = nullptr;
  std::atomic<bool> activity_{false};
  std::atomic<bool> suppressIdle_{false};
  std::atomic<bool> stop_{false};
  DWORD mainThreadId_ = 0;
  std::thread monitor_;
  DWORD monitorExitCode_ = 259;  // a thread's exit code while it still runs (STILL_ACTIVE)
};

// The monitor thread's procedure: runs MonitorShutdown of the module it is given and returns 0.
DWORD MonitorProc(void* module);

// ---- The program ----------------------------------------------------------------------------------------
struct LocalServerProgram {
  // The program's name in its messages ("<name> registration failed: ...").
  std::string name;
  // Printed on the standard output when the program is asked for its usage.
  std::string usage;

  // The registration: these scripts, in order, with the replacements MODULE (the program's path),
  // LIBRARY (the library whose class objects the program serves) and these.
  std::vector<std::wstring> scripts;
  std::map<std::wstring, std::wstring> replacements;
  // Runs each script in place of the registrar when given (tests make a script fail with one).
  RegistrationScriptRunner scriptRunner;
  // The LIBRARY of a registration by the command line.
  std::wstring libraryPath;

  // Serving: the class objects registered for other processes (multiple use), in order, each from
  // getClassObject.
  std::vector<CLSID> classObjects;
  std::function<HRESULT(REFCLSID clsid, REFIID riid, void** ppv)> getClassObject;
  // Run before the class objects are registered (a failure is one of their registration) and after
  // they are revoked, whether or not the program served.
  std::function<HRESULT()> start;
  std::function<void()> end;
  // How long the program waits after revoking its class objects before it ends.
  std::chrono::milliseconds exitPause{0};
  // Also given the line that says why the class objects could not be registered.
  std::function<void(const std::string& line)> trace;
};

// Writes (or removes) the program's registration. A registration that fails part-way leaves the
// registry as it found it; an unregistration removes all it can. A failure is said on the standard
// error ("<name> registration failed: <why>", or "unregistration").
HRESULT RegisterLocalServer(const LocalServerProgram& program, bool doRegister, const std::wstring& programPath,
                            const std::wstring& libraryPath);

// The command line decides between registration (exit code: ExitStatusOf its HRESULT) and serving
// until the module finds the server idle (exit code 0; 1 when the class objects could not be
// registered, which the standard error says with the reason). `commandLine` is the process's.
int RunLocalServer(const std::wstring& commandLine, const std::wstring& programPath, const LocalServerProgram& program,
                   ServerModule& module);

// main(): asked for its usage ("--help", "-h" or "/?" alone, IsHelpRequest), the program prints it on
// the standard output and ends with 0, registering and serving nothing; else RunLocalServer with the
// command line made from argv and the program's own path.
int RunLocalServerProgram(int argc, char** argv, const LocalServerProgram& program, ServerModule& module);
