// A client of the hub in a process of its own, for the tests that need a second client: it creates
// "Hubrelay.HubrelayApp" (the hub starts when none runs), logs the add-in "TestCAD" 1.0 in, writes
// "hub <process id>" and holds its objects, serving calls, until its standard input ends.
// `hubrelay_test_client recurse` is an add-in with a plain bug first: its sink of the callback
// object's Open event opens the file again, so that each event brings the next call, up to 10,000
// levels or until a call fails; it writes "recursed <levels> 0x<first failure>" (its stack is large
// enough for those levels, so that only the hub's bound ends the chain). `hubrelay_test_client hold`
// does the same up to 64 levels; the 64th event opens once more, writes "holding 64 0x<that call's
// HRESULT>" and waits for a line on the standard input before it returns.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Interfaces/Hubrelay.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Remote.h"
#include "Platform/OleAuto/Wrappers.h"

namespace {

_variant_t OneText(const wchar_t* text) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 1);
  LONG at = 0;
  BSTR s = SysAllocString(text);
  SafeArrayPutElement(psa, &at, s);
  SysFreeString(s);
  VARIANT v;
  v.vt = VT_ARRAY | VT_BSTR;
  v.parray = psa;
  return _variant_t(v, false);
}

// Opens a file through the callback object whose Open sink opens it again.
void Recurse(IAddin2Xml* addin, int holdAt) {
  ComPtr<ICallbackCP> callback;
  HRESULT hr = CoCreateInstance(CLSID_CallbackCP, nullptr, CLSCTX_LOCAL_SERVER, callback.put());
  auto sink = CreateInstance<EventSink>(DIID__ICallbackCPEvents, &kCallbackCPEventsTable);
  int depth = 0, deepest = 0;
  HRESULT failed = S_OK;
  sink->On(L"Open", [&](std::span<VARIANT>) {
    const int level = ++depth;
    if (level > 10000 || failed != S_OK) return;
    deepest = std::max(deepest, level);
    const HRESULT again = callback->OpenFile(QUERY_VIEW, OneText(L"C:\\work\\a.prt"), OneText(L"<H1/>"));
    if (FAILED(again) && failed == S_OK) failed = again;
    if (level == holdAt) {
      std::printf("holding %d 0x%08X\n", level, static_cast<unsigned>(again));
      std::fflush(stdout);
      char c = 0;
      while (::read(0, &c, 1) > 0 && c != '\n') {
      }
      failed = failed == S_OK ? E_ABORT : failed;  // the chain ends here
    }
  });
  DWORD cookie = 0;
  if (SUCCEEDED(hr)) hr = Advise(callback.get(), sink.get(), DIID__ICallbackCPEvents, &cookie);
  if (SUCCEEDED(hr)) hr = addin->AdviseAddinCallback(callback.get());
  if (SUCCEEDED(hr)) hr = callback->OpenFile(QUERY_VIEW, OneText(L"C:\\work\\a.prt"), OneText(L"<H1/>"));
  if (SUCCEEDED(hr)) Unadvise(callback.get(), DIID__ICallbackCPEvents, cookie);
  std::printf("recursed %d 0x%08X 0x%08X\n", deepest, static_cast<unsigned>(failed), static_cast<unsigned>(hr));
  std::fflush(stdout);
}

int Run(bool recurse, int holdAt) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int code = 0;
  {
    ComPtr<IHubrelayApp> app;
    HRESULT hr = CoCreateInstance(CLSID_HubrelayApp, nullptr, CLSCTX_LOCAL_SERVER, app.put());
    ComPtr<IAddin2Xml> addin;
    _bstr_t tag(L""), user(L""), project(L"");
    LONG role = 0;
    if (SUCCEEDED(hr))
      hr = app->Login(_bstr_t(L"SW"), _bstr_t(L"TestCAD"), _bstr_t(L"1.0"), _bstr_t(L""), _bstr_t(L""), VARIANT_FALSE,
                      VARIANT_TRUE, tag.GetAddress(), user.GetAddress(), project.GetAddress(), &role, addin.put());
    DWORD hub = 0;
    if (SUCCEEDED(hr)) hr = GetObjectServerProcessId(app.get(), &hub);
    if (FAILED(hr)) {
      std::printf("error 0x%08X\n", static_cast<unsigned>(hr));
      code = 1;
    } else {
      std::printf("hub %u\n", static_cast<unsigned>(hub));
      std::fflush(stdout);
      if (recurse) Recurse(addin.get(), holdAt);
      const DWORD self = GetCurrentThreadId();
      std::thread([self] {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        PostThreadMessage(self, WM_QUIT, 0, 0);
      }).detach();
      MSG msg{};
      while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
    }
  }
  CoUninitialize();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  static const bool hold = argc > 1 && std::strcmp(argv[1], "hold") == 0;
  const bool recurse = hold || (argc > 1 && std::strcmp(argv[1], "recurse") == 0);
  if (!recurse) return Run(false, 0);
  // The chain of calls runs on a thread with a stack of 2 GiB (reserved, taken as it is used).
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{2} << 30);
  pthread_t thread;
  static int code = 1;
  if (pthread_create(&thread, &attr, [](void*) -> void* {
        code = Run(true, hold ? 64 : 0);
        return nullptr;
      }, nullptr) != 0)
    return 1;
  pthread_join(thread, nullptr);
  return code;
}
