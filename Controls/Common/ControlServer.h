// What every control library of subsystem 11 needs to be an in-process server of ActiveX controls:
// its registration script (ProgID, versioned ProgID, class id, the apartment threading model, the
// control entries "Control", "Insertable", "Programmable", the toolbox bitmap and "MiscStatus"
// 131473, the type library) and class objects for its classes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Win/Env.h"

namespace controls {

struct ControlClass {
  const wchar_t* progId;       // version-independent: "Rowpane.PdmList"
  const wchar_t* description;  // "PdmList Class"
  CLSID clsid;
  int toolboxBitmap;           // the resource number after the module path
  bool versionedInsertable;    // the versioned ProgID is marked "Insertable" too
  // The class's class object: GetControlClassObject<the class>.
  HRESULT (*getClassObject)(REFIID riid, void** ppv);
};

// The registration script of a library's controls ("%MODULE%" stands for the library's path).
std::wstring ControlServerScript(const std::vector<ControlClass>& classes, const GUID& libid);
// Registers (or unregisters) the classes and the type library `libName` with the library at
// `modulePath` (RunLibraryScripts: E_FAIL without a path).
HRESULT RunControlServerScript(const std::vector<ControlClass>& classes, const GUID& libid, std::wstring_view libName,
                               const std::wstring& modulePath, bool doRegister);

// The folder of the library that holds `address`, as the controls build the paths of the files
// beside them: the module's path cut after its last "\" or "/" (empty when it cannot be told).
std::wstring ModuleFolderOf(const void* address);


// A class object that makes a new T for each request.
template <class T>
HRESULT GetControlClassObject(REFIID riid, void** ppv) {
  auto factory = MakeClassFactory([](REFIID iid, void** out) -> HRESULT {
    HRESULT hr = S_OK;
    ComPtr<T> object = CreateInstanceHr<T>(&hr);
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    return object->QueryInterface(iid, out);
  });
  return factory->QueryInterface(riid, ppv);
}

}  // namespace controls

// The entry points a control library exports, over its classes and its type library (`libid`, named
// `libName`). `classes` names a function of the library's own that returns its classes: its address
// tells the library's file (an exported symbol may resolve to another library's of the same name).
#define CONTROL_LIBRARY_ENTRY_POINTS(classes, libid, libName)                                                     \
  extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {                                   \
    return ModuleLockCount() == 0 ? S_OK : S_FALSE;                                                               \
  }                                                                                                               \
  extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,        \
                                                                              void** ppv) {                       \
    return GetClassObjectOf(classes(), clsid, riid, ppv);                                                         \
  }                                                                                                               \
  extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                                 \
    return controls::RunControlServerScript(classes(), libid, libName,                                            \
                                            GetModuleFilePathOf(reinterpret_cast<const void*>(&classes)), true);  \
  }                                                                                                               \
  extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {                               \
    return controls::RunControlServerScript(classes(), libid, libName,                                            \
                                            GetModuleFilePathOf(reinterpret_cast<const void*>(&classes)), false); \
  }
