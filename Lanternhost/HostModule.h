// The Office host program's module: the registration of its classes ("VixOffice.CMain" and
// "VixOffice.CVixOfficeLog", each a local server whose LocalServer32 key also names this library as
// Library, for in-process activation under PLATFORM_COM_INPROC_LOCAL_SERVERS=1), its class objects
// (one process serves every client, a new CMain per creation) and the program, which ends when its
// last object is released. The platform's local-server routine (ServerProgram.h) runs them by the
// command line.
#pragma once

#include <string>

#include "Platform/OleAuto/OleAuto.h"

namespace lanternhost {

// Writes (or removes) the ProgIDs, class ids and type library keys of the host's two classes.
HRESULT RegisterHost(const std::wstring& programPath, const std::wstring& libraryPath);
HRESULT UnregisterHost(const std::wstring& programPath, const std::wstring& libraryPath);
// The path of this library (libLanternhost.so), for the Library value.
std::wstring HostLibraryPath();

// The class objects of CMain and of the host's CVixOfficeLog; CLASS_E_CLASSNOTAVAILABLE else.
HRESULT GetHostClassObject(REFCLSID clsid, REFIID riid, void** ppv);

// The whole program: registration (exit code = its HRESULT) or serving until the last object is
// released (exit code 0).
int RunHost(const std::wstring& commandLine, const std::wstring& programPath);
// main(): asked for its usage ("--help", "-h" or "/?" alone, IsHelpRequest), the program prints it
// on the standard output and ends with 0, registering and serving nothing; else RunHost.
int RunHostProgram(int argc, char** argv);

}  // namespace lanternhost
