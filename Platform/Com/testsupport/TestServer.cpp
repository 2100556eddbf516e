// A tiny in-process server library for the creation tests: it serves ITestWidget objects and
// registers itself through a registration script.
#include <dlfcn.h>

#include <atomic>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Com/testsupport/TestWidget.h"
#include "Platform/OleAuto/Strings.h"

namespace {

// Counts the widgets made by this library, across every class object it hands out; each Widget
// takes the next value.
std::atomic<LONG> g_made{0};

class Widget : public ComObject<ITestWidget> {
 public:
  // Pre-increment makes the first widget's serial 1, the second's 2, and so on; serials are never
  // reused while the library stays loaded.
  Widget() : serial_(++g_made) {}
  HRESULT GetSerial(LONG* serial) override {
    if (!serial) return E_POINTER;
    *serial = serial_;
    return S_OK;
  }

 private:
  LONG serial_;
};

// Finds the file of the shared library that holds this code by asking dladdr about one of its own
// functions; answers an empty path if the address cannot be resolved.
std::wstring ModulePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return L"";
  return Utf8ToWide(info.dli_fname);
}

// The registration script; RunScript fills %MODULE% with the library's own path, so InprocServer32
// names wherever the library was loaded from.
const wchar_t kScript[] = LR"(
HKCR
{
    TestServer.Widget.1 = s 'Widget Class'
    {
        CLSID = s '{4A3F0C7E-9B21-4D8A-A6E5-71C2D0B83F44}'
    }
    TestServer.Widget = s 'Widget Class'
    {
        CLSID = s '{4A3F0C7E-9B21-4D8A-A6E5-71C2D0B83F44}'
        CurVer = s 'TestServer.Widget.1'
    }
    NoRemove CLSID
    {
        ForceRemove {4A3F0C7E-9B21-4D8A-A6E5-71C2D0B83F44} = s 'Widget Class'
        {
            ProgID = s 'TestServer.Widget.1'
            VersionIndependentProgID = s 'TestServer.Widget'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
}
)";

// The same script serves both directions; only the flag chooses between registering and
// unregistering it.
HRESULT RunScript(bool doRegister) {
  Registrar r;
  r.AddReplacement(L"MODULE", ModulePath());
  return doRegister ? r.Register(kScript) : r.Unregister(kScript);
}

}  // namespace

// Both class IDs are served by one Widget factory, made anew on each call; *ppv is cleared first,
// so every failure leaves it null.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_TestWidget && clsid != CLSID_TestLocalWidget) return CLASS_E_CLASSNOTAVAILABLE;
  auto factory = MakeClassFactory([](REFIID iid, void** out) { return CreateInstance<Widget>()->QueryInterface(iid, out); });
  return factory->QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() { return RunScript(true); }
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return RunScript(false); }
