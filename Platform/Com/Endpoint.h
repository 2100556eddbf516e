// Where the processes of a user find each other: a folder only the user can open, holding each
// listening process's socket and the entries that say which process serves what.
//
// The folder is PLATFORM_COM_DIR when set, else one folder per registry folder (the layer's
// machine) below $XDG_RUNTIME_DIR/pdmsuite-com, or /tmp/pdmsuite-com-<uid> without it. Every
// folder made here has mode 0700; a folder that is not the user's own, or that others could open,
// is refused. In it:
//   <pid>.sock        the socket of a process that serves other processes (its endpoint)
//   class-{clsid}     the endpoint of the process whose class object of the class other processes use
//   class-{clsid}.lock  held while a process starts the class's server
//   rot-{clsid}       the endpoint of the process that registered a running object of the class
//   rot-name-<hash>   the same for a running object registered under a display name
//   <program>.log     what the servers started from here write (their output and errors)
// An entry is a line with the endpoint's path, written whole (a temporary file renamed over it).
// The socket and the entries of a process that was killed are removed by the next process that
// finds them (Endpoint.cpp says how a process is known to be gone).
// Every connection checks the user id of its peer (SO_PEERCRED) and refuses another user's.
#pragma once

#include <memory>
#include <string>

#include "Platform/Com/Channel.h"
#include "Platform/OleAuto/ComPtr.h"

namespace remote {

// The folder (made when `create` and missing). E_ACCESSDENIED, with the reason in *why, when it is
// not private to the user.
HRESULT RuntimeFolder(bool create, std::string* folder, std::wstring* why);

// This process's endpoint, listening from the first call on.
HRESULT LocalEndpoint(std::string* socketPath, std::wstring* why);

// A connection to the process at an endpoint, kept and reused while it is open. E_ACCESSDENIED when
// the process belongs to another user, kNotRunning when nothing listens there.
constexpr HRESULT kNotRunning = HRESULT_FROM_WIN32(1225);  // ERROR_CONNECTION_REFUSED
HRESULT Connect(const std::string& socketPath, std::shared_ptr<Channel>* channel);

// Removes this process's endpoint and every entry naming it, as its end would (a process that must
// end at once, not through its usual end, calls it first). Safe from any thread.
void RemoveOwnEndpoint();

// ---- Entries ------------------------------------------------------------------------------------
// Writes the entry naming this process's endpoint. With `onlyIfFree`, an entry of another process
// that still listens is kept (S_FALSE).
HRESULT PublishEntry(const std::string& name, bool onlyIfFree, std::wstring* why);
// Removes the entry when it names this process.
void WithdrawEntry(const std::string& name);
// The endpoint an entry names; false when there is none. `own`: it is this process's.
bool ReadEntry(const std::string& name, std::string* socketPath, bool* own);

// The object that the process at the other end hands out by one of its own methods
// (wire::method::kGetClassObject with a class id, kGetActiveObject with a running object's key).
HRESULT CallProcess(Channel& channel, std::uint32_t method, const std::wstring& key, ComPtr<IUnknown>& object);

// ---- What the other files of the room serve to other processes ------------------------------------
// ClassRegistry.cpp: the class object registered for other processes, and the thread that
// registered it. CLASS_E_CLASSNOTAVAILABLE when there is none.
HRESULT ClassObjectForPeer(REFCLSID clsid, ComPtr<IUnknown>& object, DWORD* thread);
// Rot.cpp: the running object of a key ("{clsid}", or "name:" and a display name), and the thread
// that registered it. MK_E_UNAVAILABLE when there is none.
HRESULT ActiveObjectForPeer(const std::wstring& key, ComPtr<IUnknown>& object, DWORD* thread);

// LocalServer.cpp: the class object of a class another process serves: the running server's, or,
// when none runs and `program` is given, that of the program started with "-Embedding", waited for
// at most PLATFORM_COM_SERVER_TIMEOUT_MS (30 s). REGDB_E_CLASSNOTREG when none runs and there is no
// program; CO_E_SERVER_EXEC_FAILURE (the reason in *why) when the program does not start, ends or
// does not register the class in time.
HRESULT LocalServerClassObject(REFCLSID clsid, const std::string* program, REFIID riid, void** ppv,
                               std::wstring* why);

}  // namespace remote
