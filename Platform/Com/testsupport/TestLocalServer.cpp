// A local server for the tests of calls between processes.
//
// Started with "-Embedding" (as activation starts it), it registers the class object of TestRemote
// for other processes and serves until its last object goes (the local-server routine, ending as
// soon as its main thread finds no lock of the module left). COM_TEST_SERVER_MODE=exit makes it end
// at once with exit code 3, =silent makes it wait three seconds without registering anything, =stuck
// makes its main thread wait for ever in its first message once it serves. =end-at-creation makes
// it end at once, as a server that went away meanwhile (its endpoint removed, no reply given), when
// a peer makes a creation through its class object; with =end-once-at-creation and
// =end-once-at-query only the first server started in the folder of endpoints does so, once it has
// made one creation: at the next creation, or at the next QueryInterface of its class object. Each
// server that ends so leaves the file "ended-<pid>" in that folder. Started with "rot",
// it registers a TestRemote in the running object table under CLSID_TestRemote, writes "ready" and
// serves until its standard input ends. Started with "window <class> <caption>", it shows a
// top-level window of that class and caption, writes "ready", renames it to the next line it reads
// and ends when its standard input ends (or waits for a signal after the line "stay"). Started with
// "nest <levels>", it is a client instead: it creates a TestRemote (of the server that runs) and
// calls its CallBack with a sink that answers each event with another CallBack, until it has that
// many calls nested in the server; the last event then makes one call more, writes "holding
// <levels> 0x<that call's HRESULT>" and waits for a line before it returns; once the calls have
// unwound it writes "nested <levels> 0x<the first call's HRESULT>" and ends.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Endpoint.h"
#include "Platform/Com/Rot.h"
#include "Platform/Com/ServerProgram.h"
#include "Platform/Com/testsupport/RemoteTestObjects.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Process.h"

namespace {

// Ends the process as a server that went away between handing out its class object and the call
// now being served; with `once`, only in the first server started in the folder of endpoints.
void EndHere(bool once) {
  std::string folder;
  std::wstring why;
  if (FAILED(remote::RuntimeFolder(true, &folder, &why))) return;
  if (once) {
    const int first = ::open((folder + "/ended-once").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (first < 0) return;
    ::close(first);
  }
  const int mark = ::open((folder + "/ended-" + std::to_string(::getpid())).c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (mark >= 0) ::close(mark);
  remote::RemoveOwnEndpoint();
  ::_exit(0);
}

// The class object of TestRemote that ends the process (EndHere) at a creation or at a
// QueryInterface; `once`: only in the first server, once it has made a creation. Like the usual
// class object, it keeps no module lock.
class EndingFactory final : public IClassFactory {
 public:
  enum class At { Creation, Query };
  EndingFactory(At at, bool once) : at_(at), once_(once) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IUnknown::kIid && riid != IClassFactory::kIid) return E_NOINTERFACE;
    if (at_ == At::Query && riid == IClassFactory::kIid && made_ > 0) EndHere(once_);
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (at_ == At::Creation && (!once_ || made_ > 0)) EndHere(once_);
    const HRESULT hr = TestRemoteFactory()->CreateInstance(outer, riid, ppv);
    if (SUCCEEDED(hr)) ++made_;
    return hr;
  }
  HRESULT LockServer(BOOL lock) override { return TestRemoteFactory()->LockServer(lock); }

 private:
  ~EndingFactory() = default;
  static inline std::atomic<int> made_{0};  // creations of the process
  const At at_;
  const bool once_;
  std::atomic<ULONG> refs_{0};
};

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
  program.getClassObject = [mode](REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid != CLSID_TestRemote) return CLASS_E_CLASSNOTAVAILABLE;
    if (mode == "end-at-creation" || mode == "end-once-at-creation")
      return (new EndingFactory(EndingFactory::At::Creation, mode != "end-at-creation"))->QueryInterface(riid, ppv);
    if (mode == "end-once-at-query") return (new EndingFactory(EndingFactory::At::Query, true))->QueryInterface(riid, ppv);
    return TestRemoteFactory()->QueryInterface(riid, ppv);
  };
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
