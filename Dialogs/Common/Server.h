// What every dialog library needs to be an in-process server: its own file path, its registration
// script (ProgID, versioned ProgID, class id, in-process server without a threading model, type
// library) and class objects for its classes.
#pragma once

#include <string>
#include <vector>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"

// The path of the shared library that holds `address`; empty when it cannot be told.
std::wstring ModulePathOf(const void* address);

// One coclass of a library, as its registration script writes it.
struct ServerClass {
  const wchar_t* progId;         // version-independent: "Accordial.SyncReport"
  const wchar_t* description;    // "SyncReport Class"
  CLSID clsid;
};

// The registration script of a library's classes ("%MODULE%" stands for the library's path).
std::wstring ServerScript(const std::vector<ServerClass>& classes, const GUID& libid);
// Registers (or unregisters) the script with the library at `modulePath`.
HRESULT RunServerScript(const std::vector<ServerClass>& classes, const GUID& libid, const std::wstring& modulePath,
                        bool doRegister);

// A class object that makes a new T for each request.
template <class T>
HRESULT GetClassObjectFor(REFIID riid, void** ppv) {
  auto factory = MakeClassFactory([](REFIID iid, void** out) -> HRESULT {
    HRESULT hr = S_OK;
    ComPtr<T> object = CreateInstanceHr<T>(&hr);
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    return object->QueryInterface(iid, out);
  });
  return factory->QueryInterface(riid, ppv);
}
