// Objects in other processes, as the rest of the suite sees them.
//
// A class registered as a local server (LocalServer32) is created in its own program's process:
// CoCreateInstance finds the running server, or starts the program with "-Embedding" and waits for
// it to register its class objects (ClassRegistry.h). A class object registered for a local server
// (CoRegisterClassObject with CLSCTX_LOCAL_SERVER) and an object registered in the running object
// table (Rot.h) are reachable from every process of the user. The caller gets a proxy: calls go to
// the object's process as dispatch calls, driven by the interfaces' dispatch tables, and the calling
// thread serves calls coming back while it waits (Proxy.h, Channel.h). With
// PLATFORM_COM_INPROC_LOCAL_SERVERS=1 a local server that names a Library is activated in the
// caller's process instead (for tests that want it).
#pragma once

#include <string>

#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Unknown.h"

// The id of the process that serves an object: the other process of a proxy. E_INVALIDARG for an
// object of this process (or null).
HRESULT GetObjectServerProcessId(IUnknown* object, DWORD* processId);

// Whether an object is still connected to the process that serves it, answered from this side's
// state without a call: FALSE for a proxy whose connection to that process has closed (the process
// died, or the connection broke); TRUE for a proxy whose connection is open and for an object of
// this process. FALSE for null. A connection is seen closed once this side has read its end (a
// thread of the connection watches it), so a process that has just died may still answer TRUE for
// a moment; a call then fails with RPC_E_DISCONNECTED.
BOOL CoIsHandlerConnected(IUnknown* object);

// Whether a failed call to another process failed because that process is gone (its connection
// broke, it died, or its object is no longer there), not because it refused the call.
inline bool IsPeerGone(HRESULT hr) {
  constexpr HRESULT kServerDied = static_cast<HRESULT>(0x80010007u);        // RPC_E_SERVER_DIED
  constexpr HRESULT kServerDiedDne = static_cast<HRESULT>(0x80010012u);     // RPC_E_SERVER_DIED_DNE
  constexpr HRESULT kServerUnavailable = static_cast<HRESULT>(0x800706BAu);  // RPC_S_SERVER_UNAVAILABLE
  constexpr HRESULT kCallFailed = static_cast<HRESULT>(0x800706BEu);         // RPC_S_CALL_FAILED
  return hr == RPC_E_DISCONNECTED || hr == CO_E_OBJNOTCONNECTED || hr == kServerDied || hr == kServerDiedDne ||
         hr == kServerUnavailable || hr == kCallFailed;
}

// The folder of the user's endpoints and entries (Endpoint.h) for this process: `folder` in place
// of PLATFORM_COM_DIR and the default; empty gives them back. Programs this process starts as
// local servers get the folder in effect.
void SetComRuntimeFolder(const std::string& folder);

// ---- For tests and benchmarks ------------------------------------------------------------------
// This process's endpoint (its socket), listening from the first call on.
HRESULT GetComEndpoint(std::string* socketPath);
// The class object that the process listening at `socketPath` registered for other processes,
// through a connection to it, also when that process is this one (calls then cross a socket).
HRESULT CoGetClassObjectAt(const std::string& socketPath, REFCLSID clsid, REFIID riid, void** ppv);
