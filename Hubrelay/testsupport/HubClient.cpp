// A client of the hub in a process of its own, for the tests that need a second client: it creates
// "Hubrelay.HubrelayApp" (the hub starts when none runs), logs the add-in "TestCAD" 1.0 in, writes
// "hub <process id>" and holds its objects, serving calls, until its standard input ends.
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "Interfaces/Hubrelay.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Remote.h"
#include "Platform/OleAuto/Wrappers.h"

int main() {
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
