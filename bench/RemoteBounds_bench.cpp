// What hostile peers cost a process that serves calls of other processes: the peak of its heap
// while a peer calls with a class name of 16 million characters put in a sparse segment of its own
// (about 60 bytes written), while a peer asks an object to echo a text of 8 million characters, and
// while three peers that never read flood it with small calls until it ends them; and what the heap
// still holds once they are gone. The peers run in a process of their own, so that the heap measured
// is the server's alone. PLATFORM_COM_MAX_HELD_MB is 128 here (the small frames' reserve of 64 MiB
// beyond it), so that the bound's share shows at a size that is quick to reach. What the heap still
// holds after a long text includes the blocks of long strings the string layer keeps for the next
// ones (BSTR), which are not the calls' own.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Channel.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Remote.h"
#include "Platform/Com/testsupport/RawPeer.h"
#include "Platform/Com/testsupport/RemoteTestObjects.h"
#include "bench/PeakMemory.h"
#include "bench/WorkFolder.h"

namespace {

namespace fs = std::filesystem;
constexpr double kMiB = 1024.0 * 1024.0;

// A TestRemote class object served by an apartment of this process, through its own endpoint.
struct Server {
  fs::path folder;
  std::thread thread;
  DWORD threadId = 0;
  std::string endpoint;

  Server() {
    folder = bench::MakeWorkFolder("bench-remote-bounds");
    SetRegistryFolder((folder / "registry").string());
    SetComRuntimeFolder((folder / "com").string());
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    thread = std::thread([this, ready] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      threadId = GetCurrentThreadId();
      DWORD cookie = 0;
      if (FAILED(CoRegisterClassObject(CLSID_TestRemote, TestRemoteFactory().get(), CLSCTX_LOCAL_SERVER,
                                       REGCLS_MULTIPLEUSE, &cookie)))
        std::abort();
      SetEvent(ready);
      MSG msg{};
      while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
      CoRevokeClassObject(cookie);
      CoUninitialize();
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    if (FAILED(GetComEndpoint(&endpoint))) std::abort();
  }
};

Server& TheServer() {
  static Server* server = new Server;
  return *server;
}

// Runs `peer` in a child process (its exit status: 0 when it did what it should) while the heap of
// this process is measured: its peak growth meanwhile, and what it still holds a moment after the
// child ended.
struct Measured {
  std::size_t peak = 0;
  std::size_t after = 0;
  bool ok = false;
};

Measured WhilePeer(const std::function<int()>& peer) {
  Measured m;
  const std::size_t before = bench::HeapInUse();
  bench::ResetPeakHeap();
  const pid_t child = ::fork();
  if (child == 0) ::_exit(peer());
  int status = 0;
  ::waitpid(child, &status, 0);
  // What the connections' ends let go of goes once their threads have seen them end.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  m.peak = bench::PeakHeapGrowth();
  const std::size_t now = bench::HeapInUse();
  m.after = now > before ? now - before : 0;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

void Report(benchmark::State& state, const Measured& m, double frameMiB) {
  state.counters["peak_MiB"] = static_cast<double>(m.peak) / kMiB;
  state.counters["after_MiB"] = static_cast<double>(m.after) / kMiB;
  if (frameMiB > 0) state.counters["frame_MiB"] = frameMiB;
  if (!m.ok) state.SkipWithError("the peer did not get the answer it should");
}

void BM_LongClassNameInSparseSegment(benchmark::State& state) {
  const std::string endpoint = TheServer().endpoint;
  constexpr std::uint32_t kChars = 16u << 20;
  std::size_t bytes = 0;
  const std::vector<std::uint8_t> head =
      rawpeer::LongNameCallHead(1, wire::method::kGetClassObject, kChars, &bytes);
  Measured m;
  for (auto _ : state) {
    m = WhilePeer([&] {
      const int fd = rawpeer::Connect(endpoint);
      const std::vector<std::uint8_t> hello = rawpeer::Hello(wire::kFeatureShared);
      if (fd < 0 || !rawpeer::SendAll(fd, hello.data(), hello.size()) ||
          rawpeer::ReadFrameOf(fd, wire::Kind::Hello, std::chrono::seconds(30)).empty() ||
          !rawpeer::SendThroughSegment(fd, head, bytes))
        return 1;
      const HRESULT hr = rawpeer::ReplyStatus(rawpeer::ReadFrameOf(fd, wire::Kind::Reply, std::chrono::seconds(60)));
      return hr == E_INVALIDARG ? 0 : 2;
    });
  }
  Report(state, m, static_cast<double>(bytes) / kMiB);
}

void BM_EchoOfALongText(benchmark::State& state) {
  TheServer();
  constexpr std::size_t kChars = 8u << 20;
  Measured m;
  for (auto _ : state) {
    m = WhilePeer([&] {
      // One reader that takes the reply as fast as it comes.
      rawpeer::SlowReaders reader;
      const std::wstring text(kChars, L'x');
      if (!reader.Start(CLSID_TestRemote, IID_ITestRemote, 1, 1, _variant_t(text.c_str()), 1u << 20,
                        std::chrono::milliseconds(0)))
        return 1;
      std::size_t most = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < deadline) {
        reader.AllEndedWithin(std::chrono::milliseconds(50), &most);
        if (most >= kChars * 4) return 0;
      }
      return 2;
    });
  }
  Report(state, m, static_cast<double>(kChars * 4) / kMiB);
}

void BM_SmallCallsOfPeersThatNeverRead(benchmark::State& state) {
  TheServer();
  Measured m;
  for (auto _ : state) {
    m = WhilePeer([] {
      rawpeer::Flood flood;
      if (!flood.Start(CLSID_TestRemote, 3)) return 1;
      return flood.AllEndedWithin(std::chrono::seconds(120)) ? 0 : 2;
    });
  }
  Report(state, m, 0);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("PLATFORM_COM_MAX_HELD_MB", "128", 1);
  ::setenv("PLATFORM_COM_SEND_TIMEOUT_MS", "5000", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  using Run = void (*)(benchmark::State&);
  const std::pair<const char*, Run> runs[] = {
      {"long class name in a sparse segment", BM_LongClassNameInSparseSegment},
      {"echo of 8 M characters", BM_EchoOfALongText},
      {"small calls of 3 peers that never read", BM_SmallCallsOfPeersThatNeverRead}};
  for (const auto& [name, run] : runs)
    benchmark::RegisterBenchmark(name, run)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nthe server's heap: its peak while the peers ran and what it still held after they were gone "
              "(MiB); the process bound is %.0f MiB and 64 MiB of reserve; the process now counts %.1f MiB held\n",
              128.0, static_cast<double>(remote::Held()) / kMiB);
  benchmark::Shutdown();
  return 0;
}
