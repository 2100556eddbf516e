// Classes and their creation: class objects registered at run time, servers found in the registry,
// ProgIDs, and the class-factory helpers.
//
// Creation looks first for a class object registered in this process for the class id and a
// matching context, then in the registry under HKCR\CLSID\{clsid}:
//   InprocServer32  default value: the path of a shared library exporting
//                   extern "C" HRESULT DllGetClassObject(REFCLSID, REFIID, void**);
//                   loaded once per process and never unloaded. Named value ThreadingModel.
//   LocalServer32   default value: the program's path. A local server's class object comes from
//                   the process of the user that registered it for other processes (below); when
//                   none did, the program is started with "-Embedding" and waited for (Remote.h).
//                   The caller gets a proxy. With PLATFORM_COM_INPROC_LOCAL_SERVERS=1 the class is
//                   activated in the caller's process instead, through the named value Library (a
//                   shared library of the program's classes that exports DllGetClassObject).
// A REG_EXPAND_SZ path has its %VARIABLES% expanded from the environment. A class object that
// another process of the user registered for a local server is found also without a registry key.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Unknown.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// How a class object registered at run time may be used.
constexpr DWORD REGCLS_SINGLEUSE = 0;      // one activation, then hidden
constexpr DWORD REGCLS_MULTIPLEUSE = 1;    // any number; a local-server registration also serves in-process
constexpr DWORD REGCLS_MULTI_SEPARATE = 2; // any number, only for the contexts registered
constexpr DWORD REGCLS_SUSPENDED = 4;      // hidden until CoResumeClassObjects

struct IClassFactory : IUnknown {
  static constexpr IID kIid = MakeGuid("{00000001-0000-0000-C000-000000000046}");
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  // TRUE takes a module lock (Module.h), FALSE gives it back.
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The signature of the entry points a server library exports.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllRegisterServerFn = HRESULT (*)();

// Registration of class objects in this process. The registration holds a reference until revoked.
// With CLSCTX_LOCAL_SERVER the class object is also for the other processes of the user (their calls
// run on the registering thread); that fails (E_ACCESSDENIED, GetLastActivationError says why) when
// the folder where processes meet is not private to the user.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD clsctx, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);  // E_INVALIDARG for an unknown cookie
HRESULT CoResumeClassObjects();

// REGDB_E_CLASSNOTREG when neither this process nor the registry knows the class for the context;
// an outer unknown gives CLASS_E_NOAGGREGATION (no class of this layer aggregates).
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* serverInfo, REFIID riid, void** ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv);
template <class T>
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, T** pp) {
  return CoCreateInstance(clsid, outer, clsctx, IidOf<T>(), reinterpret_cast<void**>(pp));
}
// Why the calling thread's last activation failed beyond its HRESULT (a library that would not
// load, and the loader's reason); empty after a success.
std::wstring GetLastActivationError();
// The same as a line for a person (UTF-8): the reason when one is known, then the HRESULT in hex.
std::string DescribeActivationFailure(HRESULT hr);

// A ProgID's class id: the CLSID subkey of HKCR\<progid>, following CurVer first when the ProgID
// names its current version. Text in braces is taken as the class id itself. CO_E_CLASSSTRING for
// an unknown ProgID or malformed braces.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
// The ProgID default value of HKCR\CLSID\{clsid}\ProgID, allocated with CoTaskMemAlloc;
// REGDB_E_CLASSNOTREG when there is none.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);
void* CoTaskMemAlloc(std::size_t bytes);
void CoTaskMemFree(void* p);

// Class factories. Neither holds a module lock of its own, so that a registered class object does
// not keep a server alive; LockServer does.
using ClassCreator = std::function<HRESULT(REFIID riid, void** ppv)>;
// A new object for each request.
ComPtr<IClassFactory> MakeClassFactory(ClassCreator create);
// Always the same object: `create` runs once, on the first request, and the factory keeps the
// object until the factory itself goes.
ComPtr<IClassFactory> MakeSingletonClassFactory(ClassCreator create);
// Always the given object.
ComPtr<IClassFactory> MakeSingletonClassFactory(IUnknown* instance);

// Registers or unregisters an in-process server library as the registration tool does: loads it
// and calls its exported DllRegisterServer or DllUnregisterServer.
HRESULT RegisterServerLibrary(const std::string& path, bool doRegister);
