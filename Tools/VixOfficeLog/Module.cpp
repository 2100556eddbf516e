// The writer as an in-process server: "VixOfficeLog.WriteToLog", apartment-threaded.
#include <map>
#include <string>

#include "Interfaces/VixOfficeLog.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Win/Env.h"
#include "Tools/VixOfficeLog/WriteToLog.h"

// Keeps the exported entry points visible from the shared library even when other symbols are
// hidden by default.
#define VIXOFFICELOG_EXPORT __attribute__((visibility("default")))

namespace {

// Registering and unregistering both start from this one script, so they name the same class ID,
// class name and prog ID.
std::wstring Script() {
  return InprocClassScript(CLSID_clsWriteToLog, L"clsWriteToLog", kProgIdWriteToLog);
}

std::map<std::wstring, std::wstring> Replacements() {
  // Script lies in this library, so its address names the module file that replaces MODULE in the
  // script.
  return {{L"MODULE", GetModuleFilePathOf(reinterpret_cast<const void*>(&Script))}};
}

}  // namespace

// Returns S_OK only while the module lock count is zero.
extern "C" VIXOFFICELOG_EXPORT HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

extern "C" VIXOFFICELOG_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Only the writer's class is served; any other class ID fails before a factory is made.
  if (clsid != CLSID_clsWriteToLog) return CLASS_E_CLASSNOTAVAILABLE;
  ComPtr<IClassFactory> factory = MakeClassFactory([](REFIID iid, void** out) {
    // Each creation makes a new writer with its own indentation, so depth is never shared between
    // objects.
    ComPtr<ClsWriteToLog> writer = CreateInstance<ClsWriteToLog>();
    if (!writer) return E_OUTOFMEMORY;
    return writer->QueryInterface(iid, out);
  });
  return factory ? factory->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
}

// A registration that fails part-way is taken back whole.
extern "C" VIXOFFICELOG_EXPORT HRESULT DllRegisterServer() { return RegisterScripts({Script()}, Replacements()); }

// Runs the same script as registration with false, using the same MODULE replacement.
extern "C" VIXOFFICELOG_EXPORT HRESULT DllUnregisterServer() { return RunRegistrationScript(Script(), false, Replacements()); }
