// A local server for the tests of calls between processes.
//
// Started with "-Embedding" (as activation starts it), it registers the class object of TestRemote
// for other processes and serves until its last object goes (the local-server routine, ending as
// soon as its main thread finds no lock of the module left). COM_TEST_SERVER_MODE=exit makes it end
// at once with exit code 3, =silent makes it wait three seconds without registering anything, =stuck
// makes its main thread wait for ever in its first message once it serves, =ending makes the first
// server of a test (the file COM_TEST_SERVER_MARKER names does not exist yet: it makes it) hand out
// its class object and end when asked to create, as a server ending on its own the moment a client
// took its class object does; the servers after it serve as usual. Started with "rot",
// it registers a TestRemote in the running object table under CLSID_TestRemote, writes "ready" and
// serves until its standard input ends. Started with "window <class> <caption>", it shows a
// top-level window of that class and caption, writes "ready", renames it to the next line it reads
// and ends when its standard input ends (or waits for a signal after the line "stay"). Started with
// "nest <levels>", it is a client instead: it creates a TestRemote (of the server that runs) and
// calls its CallBack with a sink that answers each event with another CallBack, until it has that
// many calls nested in the server; the last event then makes one call more, writes "holding
// <levels> 0x<that call's HRESULT>" and waits for a line before it returns; once the calls have
// unwound it writes "nested <levels> 0x<the first call's HRESULT>" and ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Rot.h"
#include "Platform/Com/ServerProgram.h"
#include "Platform/Com/testsupport/RemoteTestObjects.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Process.h"

namespace {

void Serve() {
  MSG msg{};
  while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
}

int Nest(int levels) {
  ComPtr<ITestRemote> remote;
  HRESULT hr = CoCreateInstance(CLSID_TestRemote, nullptr, CLSCTX_LOCAL_SERVER, remote.put());
  if (FAILED(hr)) {
    std::printf("error 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  auto sink = CreateInstance<EventSink>(DIID_TestRemoteEvents);
  int depth = 0;
  auto again = [&] {
    VARIANT answer;
    VariantInit(&answer);
    const HRESULT result = remote->CallBack(sink.get(), _variant_t(L"again"), &answer);
    VariantClear(&answer);
    return result;
  };
  sink->On(1, [&](std::span<VARIANT>) {
    if (++depth < levels) {
      again();
      return;
    }
    std::printf("holding %d 0x%08X\n", depth, static_cast<unsigned>(again()));
    std::fflush(stdout);
    char c = 0;
    while (::read(0, &c, 1) > 0 && c != '\n') {
    }
  });
  VARIANT answer;
  VariantInit(&answer);
  hr = remote->CallBack(sink.get(), _variant_t(L"ping"), &answer);
  VariantClear(&answer);
  std::printf("nested %d 0x%08X\n", depth, static_cast<unsigned>(hr));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* modeSetting = std::getenv("COM_TEST_SERVER_MODE");
  const std::string mode = modeSetting ? modeSetting : "";
  if (mode == "exit") return 3;
  if (mode == "silent") {
    ::sleep(3);
    return 0;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const DWORD mainThread = GetCurrentThreadId();
  if (argc > 3 && std::strcmp(argv[1], "window") == 0) {
    const std::wstring className = Utf8ToWide(argv[2]);
    HWND window = CreateWindowHandle(className, Utf8ToWide(argv[3]), 0, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    char c;
    while (::read(0, &c, 1) > 0) {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line == "stay") {
        for (;;) ::pause();
      }
      SetWindowCaption(window, Utf8ToWide(line));
      std::printf("renamed\n");
      std::fflush(stdout);
      line.clear();
    }
    DestroyWindow(window);
    return 0;
  }
  if (argc > 2 && std::strcmp(argv[1], "nest") == 0) {
    const int code = Nest(std::atoi(argv[2]));
    CoUninitialize();
    return code;
  }
  if (argc > 1 && std::strcmp(argv[1], "rot") == 0) {
    DWORD cookie = 0;
    if (FAILED(RegisterActiveObject(CreateInstance<TestRemote>()->Identity(), CLSID_TestRemote, ACTIVEOBJECT_STRONG,
                                    &cookie)))
      return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    std::thread([mainThread] {
      char c;
      while (::read(0, &c, 1) > 0) {
      }
      PostThreadMessage(mainThread, WM_QUIT, 0, 0);
    }).detach();
    Serve();
    RevokeActiveObject(cookie, nullptr);
    CoUninitialize();
    return 0;
  }
  LocalServerProgram program;
  program.name = "PlatformComTestLocalServer";
  program.classObjects = {CLSID_TestRemote};
  program.getClassObject = [](REFCLSID clsid, REFIID riid, void** ppv) {
    return clsid == CLSID_TestRemote ? TestRemoteFactory()->QueryInterface(riid, ppv) : CLASS_E_CLASSNOTAVAILABLE;
  };
  const char* marker = std::getenv("COM_TEST_SERVER_MARKER");
  if (mode == "ending" && marker && ::access(marker, F_OK) != 0) {
    if (FILE* made = std::fopen(marker, "w")) std::fclose(made);
    program.getClassObject = [](REFCLSID clsid, REFIID riid, void** ppv) {
      if (clsid != CLSID_TestRemote) return CLASS_E_CLASSNOTAVAILABLE;
      return MakeClassFactory([](REFIID, void**) -> HRESULT { std::_Exit(0); })->QueryInterface(riid, ppv);
    };
  }
  if (mode == "stuck") {
    program.start = [] {
      PostThreadCall(GetCurrentThreadId(), [] {
        for (;;) ::pause();
      });
      return S_OK;
    };
  }
  ServerModule module;
  const int exitCode = RunLocalServer(ProgramCommandLine(argc, argv), GetProgramFilePath(), program, module);
  CoUninitialize();
  return exitCode;
}
