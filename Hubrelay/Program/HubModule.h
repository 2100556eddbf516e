// The hub program's module: the command line, the registration of the hub's classes, its class
// objects, and the monitor that ends an idle program.
//
// The program (main.cpp) calls RunHubProgram; started with "-Embedding" (as a client's creation
// starts it) it serves its class objects to the other processes of the user until it is idle. The
// registration also gives each class's LocalServer32 key the named value Library, the path of this
// library, whose DllGetClassObject hands out the same class objects in a caller's process when the
// test setting PLATFORM_COM_INPROC_LOCAL_SERVERS=1 asks for that.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "Platform/Com/Registrar.h"
#include "Platform/OleAuto/OleAuto.h"

namespace hubrelay {

// ---- Command line -----------------------------------------------------------------------------------
enum class HubCommand { RunServer, RegServer, UnregServer };

// The text after the first character of `text` that is one of `characters` (up to the end of
// `text`); nullopt when `text` holds none of them.
std::optional<std::wstring_view> FindOneOf(std::wstring_view text, std::wstring_view characters);

// The switch of a command line: the text after a '-' or '/' up to the end of the line, compared
// without regard to case with "UnregServer", then "RegServer"; when neither matches, the scan goes
// on after that character (FindOneOf). So a switch counts only as the last thing on the line.
HubCommand ParseHubCommandLine(std::wstring_view commandLine);

// ---- Registration -------------------------------------------------------------------------------------
// Writes (or removes) the keys of the application and of the four classes under HKEY_CLASSES_ROOT:
// ProgIDs, class ids with LocalServer32 = programPath (and Library = libraryPath), AppID, TypeLib.
// A registration that fails part-way puts those keys back as they were before it (a key it made is
// removed, one that was there gets back what it held) and returns the failure.
HRESULT RegisterHub(const std::wstring& programPath, const std::wstring& libraryPath);
HRESULT UnregisterHub(const std::wstring& programPath, const std::wstring& libraryPath);
// The path of this library (libHubrelay.so), for the Library value.
std::wstring HubLibraryPath();
// Runs one registration script; by default the registrar does. Tests give one that fails a given
// script, to see a registration fail part-way; an empty one puts the default back.
using RegistrationScriptRunner = ::RegistrationScriptRunner;
void SetRegistrationScriptRunner(RegistrationScriptRunner runner);

// ---- Class objects ------------------------------------------------------------------------------------
// The class objects of HubrelayApp (one login object per process), CallbackCP and PDM2Hubrelay
// (a new object per request). CLASS_E_CLASSNOTAVAILABLE for any other class (Addin2Xml has none).
HRESULT GetHubClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// Registers the three class objects of the running program (local server, multiple use) and
// revokes them again.
HRESULT RegisterHubClassObjects();
void RevokeHubClassObjects();
// Lets go of the process's login object (the program calls this after revoking).
void ReleaseLoginObject();

// ---- Module and idle shutdown -----------------------------------------------------------------------
class CExeModule {
 public:
  CExeModule();
  ~CExeModule();
  CExeModule(const CExeModule&) = delete;
  CExeModule& operator=(const CExeModule&) = delete;

  // Module locks (the platform's count); Unlock reaching zero marks activity and signals the
  // shutdown event. Both return the new count.
  LONG Lock();
  LONG Unlock();

  // Creates the shutdown event and the monitor thread, then sets the adapter-mode flag from
  // "Http63.txt" in programFolder (also when the event could not be made; never for a folder that is
  // not known, empty or relative: the current folder is not looked in). Whether the monitor runs.
  bool StartMonitor(const std::wstring& programFolder);
  // The monitor's procedure: waits for the count to drop to zero, then for a full 1000 ms without
  // activity while no lock is held, then posts the quit message to the main thread.
  void MonitorShutdown();
  // Waits for the monitor thread to end (it ends after posting the quit message); the exit code of
  // its procedure (MonitorProc): 0, or 259 when no monitor was started.
  DWORD JoinMonitor();

  void SetMainThreadId(DWORD id) { mainThreadId_ = id; }
  DWORD MainThreadId() const { return mainThreadId_; }
  bool Http63() const { return http63_; }
  // While suppressed, the count dropping to zero is not taken as activity (the class objects'
  // construction passes through zero).
  void SuppressIdle(bool suppress) { suppressIdle_ = suppress; }
  // The event maker; tests replace it to see the monitor fail to start.
  void SetEventFactory(std::function<HANDLE()> factory) { eventFactory_ = std::move(factory); }

  // Called when the count drops to zero.
  void OnIdle();

 private:
  std::function<HANDLE()> eventFactory_;
  HANDLE shutdownEvent_ = nullptr;
  std::atomic<bool> activity_{false};
  std::atomic<bool> suppressIdle_{false};
  std::atomic<bool> stop_{false};
  DWORD mainThreadId_ = 0;
  bool http63_ = false;
  std::thread monitor_;
  DWORD monitorExitCode_ = 259;  // a thread's exit code while it still runs (STILL_ACTIVE)
};

// The monitor thread's procedure: runs MonitorShutdown of the module it is given and returns 0.
DWORD MonitorProc(void* module);

// ---- The program --------------------------------------------------------------------------------------
// The whole program: the command line decides between registration (exit code = ExitStatusOf its
// HRESULT) and running as a server until idle (exit code 0). `commandLine` is the process's command line.
int RunHub(const std::wstring& commandLine, const std::wstring& programPath);
// main(): the command line made from argv (program path first, then each argument after a blank).
// Asked for its usage ("--help", "-h" or "/?" alone, IsHelpRequest), the program prints it on the
// standard output and ends with 0, registering and serving nothing.
int RunHubProgram(int argc, char** argv);

}  // namespace hubrelay
