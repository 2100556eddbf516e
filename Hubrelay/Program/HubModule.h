// The hub program's module: the registration of the hub's classes, its class objects, and the
// monitor that ends an idle program, which the platform's local-server routine (ServerProgram.h)
// runs by the command line.
//
// The program (main.cpp) calls RunHubProgram; started with "-Embedding" (as a client's creation
// starts it) it serves its class objects to the other processes of the user until it is idle. The
// registration also gives each class's LocalServer32 key the named value Library, the path of this
// library, whose DllGetClassObject hands out the same class objects in a caller's process when the
// test setting PLATFORM_COM_INPROC_LOCAL_SERVERS=1 asks for that.
#pragma once

#include <string>

#include "Platform/Com/Registrar.h"
#include "Platform/Com/ServerProgram.h"
#include "Platform/OleAuto/OleAuto.h"

namespace hubrelay {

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
// Lets go of the process's login object (the program calls this after revoking).
void ReleaseLoginObject();

// ---- Module and idle shutdown -----------------------------------------------------------------------
// The hub's module: the platform's local-server module counting the module's locks, which ends the
// program once they have stayed at zero for a full 1000 ms, and the adapter-mode flag.
class CExeModule : public ServerModule {
 public:
  CExeModule();

  // Module locks (the platform's count); Unlock reaching zero marks activity and signals the
  // shutdown event. Both return the new count.
  LONG Lock();
  LONG Unlock();

  // Sets the adapter-mode flag from "Http63.txt" in programFolder (also when the monitor cannot run;
  // never for a folder that is not known, empty or relative: the current folder is not looked in),
  // then creates the shutdown event and the monitor thread (ServerModule::StartMonitor, whose
  // procedure is MonitorProc). Whether the monitor runs.
  bool StartMonitor(const std::wstring& programFolder) override;
  bool Http63() const { return http63_; }

 private:
  bool http63_ = false;
};

// ---- The program --------------------------------------------------------------------------------------
// The whole program: the command line decides between registration (exit code = ExitStatusOf its
// HRESULT) and running as a server until idle (exit code 0). `commandLine` is the process's command line.
int RunHub(const std::wstring& commandLine, const std::wstring& programPath);
// main(): the command line made from argv (program path first, then each argument after a blank).
// Asked for its usage ("--help", "-h" or "/?" alone, IsHelpRequest), the program prints it on the
// standard output and ends with 0, registering and serving nothing.
int RunHubProgram(int argc, char** argv);

}  // namespace hubrelay
