// What every dialog library needs to be an in-process server: its own file path, its registration
// script (ProgID, versioned ProgID, class id, in-process server with the class's threading model or
// none, type library) and class objects for its classes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Registrar.h"

// The path of the shared library that holds `address`; empty when it cannot be told.
std::wstring ModulePathOf(const void* address);

// One coclass of a library, as its registration script writes it.
struct ServerClass {
  const wchar_t* progId;         // version-independent: "Accordial.SyncReport"
  const wchar_t* description;    // "SyncReport Class"
  CLSID clsid;
  // The class's class object: GetClassObjectFor<the class>.
  HRESULT (*getClassObject)(REFIID riid, void** ppv);
  // The ThreadingModel value of its in-process server ("Apartment"); null: the class is registered
  // without one and lives in the process's main single-threaded apartment.
  const wchar_t* threadingModel = nullptr;
};

// The registration script of a library's classes ("%MODULE%" stands for the library's path).
std::wstring ServerScript(const std::vector<ServerClass>& classes, const GUID& libid);
// Registers (or unregisters) the script with the library at `modulePath`, and the type library
// `libid` named `typeLibName` that the classes name, in that library (RunLibraryScripts).
HRESULT RunServerScript(const std::vector<ServerClass>& classes, const GUID& libid, std::wstring_view typeLibName,
                        const std::wstring& modulePath, bool doRegister);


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

// The entry points a dialog library exports, over its classes and its type library. `classes` names
// a function of the library's own that returns its classes: its address tells the library's file (an
// exported symbol may resolve to another library's of the same name).
#define DIALOG_LIBRARY_ENTRY_POINTS(classes, libid, typeLibName)                                                 \
  extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,       \
                                                                              void** ppv) {                      \
    return GetClassObjectOf(classes(), clsid, riid, ppv);                                                        \
  }                                                                                                              \
  extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                                \
    return RunServerScript(classes(), libid, typeLibName, ModulePathOf(reinterpret_cast<const void*>(&classes)), \
                           true);                                                                                \
  }                                                                                                              \
  extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {                              \
    return RunServerScript(classes(), libid, typeLibName, ModulePathOf(reinterpret_cast<const void*>(&classes)), \
                           false);                                                                               \
  }
