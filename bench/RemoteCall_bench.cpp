// The round trip of a call to an object in another apartment through a proxy, over this process's
// own endpoint (a real Unix-domain socket and the frames of Wire.h), beside a bare ping-pong of
// the same bytes over a socket pair in the same run:
//  - a call that passes a table of 10, 1,000 or 10,000 rows x 10 string cells as an in-out parameter
//    which the object leaves as it is, beside the bare ping-pong of the table there and back (the
//    frames of the request and of a reply that carries the table again); the goal for the 1,000-row
//    table: within 2x. The table goes through the connection's shared segment (beyond 64 KiB) and
//    comes back as "unchanged" (Wire.h);
//  - the same 1,000-row table passed in and copied back as the result, for comparison (the table
//    then crosses both ways);
//  - an empty call, beside a ping-pong of its frames (the goal: within 1.5x);
//  - the passes a 1,000-row table call makes over the table, each timed alone, and what a call that
//    overlapped none of them would take beside the bare ping-pong.
//
//   bench_remote_call [--benchmark_...]   (nine interleaved runs of each, medians compared, unless
//                                          --benchmark_repetitions is given)
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Remote.h"
#include "Platform/Com/Wire.h"
#include "Platform/OleAuto/OleAuto.h"
#include "bench/Measures.h"
#include "bench/WorkFolder.h"

// The interface has external linkage, as every interface of the suite does: a compiler that sees all
// classes of a hierarchy with internal linkage may call their members directly, past a proxy's
// vtable.
constexpr CLSID CLSID_BenchEcho = MakeGuid("{3B0E5C71-8A24-4F6D-9E13-5C7B2A90D461}");
constexpr IID IID_IBenchEcho = MakeGuid("{3B0E5C72-8A24-4F6D-9E13-5C7B2A90D461}");

struct IBenchEcho : IDispatch {
  static constexpr IID kIid = IID_IBenchEcho;
  virtual HRESULT Echo(VARIANT value, VARIANT* copy) = 0;
  virtual HRESULT Nothing() = 0;
  virtual HRESULT Pass(VARIANT* table) = 0;

 protected:
  ~IBenchEcho() = default;
};

constexpr DispMember kBenchEchoMembers[] = {
    DispMethod<&IBenchEcho::Echo>(L"Echo", 1),
    DispMethod<&IBenchEcho::Nothing>(L"Nothing", 2),
    DispMethod<&IBenchEcho::Pass>(L"Pass", 3).InOut(0),
};
constexpr DispatchTable kBenchEchoTable(IID_IBenchEcho, kBenchEchoMembers);
inline const DispatchTable& DispatchTableFor(IBenchEcho*) { return kBenchEchoTable; }
const bool kBenchEchoKnown = RegisterDispatchInterface(kBenchEchoTable);

class BenchEcho : public ComObject<DispatchImpl<IBenchEcho>> {
 public:
  HRESULT Echo(VARIANT value, VARIANT* copy) override { return VariantCopy(copy, &value); }
  HRESULT Nothing() override { return S_OK; }
  HRESULT Pass(VARIANT*) override { return S_OK; }
};

namespace {

namespace fs = std::filesystem;

// The table: dimension 1 the columns, dimension 2 the rows, as tables cross the suite's interfaces.
VARIANT MakeTable(LONG rows, LONG columns) {
  SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(columns), 0}, {static_cast<ULONG>(rows), 0}};
  SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, bounds);
  auto* cells = static_cast<VARIANT*>(psa->pvData);
  for (LONG r = 0; r < rows; ++r) {
    for (LONG c = 0; c < columns; ++c) {
      VARIANT& cell = cells[r * columns + c];
      cell.vt = VT_BSTR;
      cell.bstrVal = SysAllocString(std::wstring_view(L"ITEM-" + std::to_wstring(r) + L"." + std::to_wstring(c)));
    }
  }
  VARIANT v;
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = psa;
  return v;
}

// The sizes of an Invoke's request and reply frames for one VARIANT argument and result (or, for
// `inOut`, the argument by reference and its value after the call).
std::pair<std::size_t, std::size_t> FrameSizes(const VARIANT* value, bool inOut = false) {
  wire::Writer request;
  request.BeginFrame(wire::Kind::Call);
  request.U64(1);
  request.U64(1);
  request.U8(static_cast<std::uint8_t>(wire::Op::Invoke));
  request.Guid(IID_IBenchEcho);
  request.I32(1);
  request.U16(DISPATCH_METHOD);
  request.U32(0);
  request.U8(1);
  request.U32(value ? 1 : 0);
  if (value) {
    request.U8(inOut ? 1 : 0);
    if (inOut) request.U16(VT_VARIANT);
    request.Variant(*value);
  }
  request.U32(0);
  wire::Writer reply;
  reply.BeginFrame(wire::Kind::Reply);
  reply.U64(1);
  reply.I32(S_OK);
  reply.U8(1);
  reply.U32(0);
  VARIANT empty;
  VariantInit(&empty);
  if (inOut) {
    reply.U32(1);
    reply.Variant(*value);
  } else {
    reply.Variant(value ? *value : empty);
    reply.U32(0);
  }
  reply.U8(0);
  reply.U8(0);
  return {request.Size(), reply.Size()};
}

// A server apartment of this process, its class object reached through the process's endpoint.
struct Setup {
  fs::path folder;
  std::thread server;
  DWORD serverThread = 0;
  ComPtr<IBenchEcho> echo;
  std::map<LONG, VARIANT> tables;  // by rows

  VARIANT& Table(LONG rows) {
    auto it = tables.find(rows);
    if (it == tables.end()) it = tables.emplace(rows, MakeTable(rows, 10)).first;
    return it->second;
  }

  Setup() {
    folder = bench::MakeWorkFolder("bench-remote");
    SetRegistryFolder((folder / "registry").string());
    SetComRuntimeFolder((folder / "com").string());
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    server = std::thread([this, ready] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      serverThread = GetCurrentThreadId();
      DWORD cookie = 0;
      auto factory = MakeClassFactory([](REFIID riid, void** ppv) {
        return CreateInstance<BenchEcho>()->QueryInterface(riid, ppv);
      });
      if (FAILED(CoRegisterClassObject(CLSID_BenchEcho, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
        std::abort();
      SetEvent(ready);
      MSG msg{};
      while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
      CoRevokeClassObject(cookie);
      CoUninitialize();
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    std::string endpoint;
    ComPtr<IClassFactory> factory;
    if (FAILED(GetComEndpoint(&endpoint)) ||
        FAILED(CoGetClassObjectAt(endpoint, CLSID_BenchEcho, IClassFactory::kIid, reinterpret_cast<void**>(factory.put()))) ||
        FAILED(factory->CreateInstance(nullptr, IID_IBenchEcho, reinterpret_cast<void**>(echo.put()))))
      std::abort();
  }
  ~Setup() {
    for (auto& [rows, table] : tables) VariantClear(&table);
    echo = nullptr;
    PostThreadMessage(serverThread, WM_QUIT, 0, 0);
    server.join();
    SetComRuntimeFolder("");
    SetRegistryFolder("");
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

Setup& TheSetup() {
  static Setup* setup = new Setup;
  return *setup;
}

// The CPU time of every thread of the process, in microseconds: the two sides of a round trip run
// on threads of their own, so that this, not the calling thread's time, is the work one costs.
double ProcessMicroseconds() { return bench::ProcessCpuMs() * 1e3; }

// Runs the loop and reports the process's CPU time per round trip as the counter "cpu_us".
template <class F>
void Measure(benchmark::State& state, F roundTrip) {
  const double start = ProcessMicroseconds();
  for (auto _ : state) roundTrip();
  state.counters["cpu_us"] = (ProcessMicroseconds() - start) / static_cast<double>(state.iterations());
}

void BM_ProxyTableRoundTrip(benchmark::State& state) {
  Setup& s = TheSetup();
  VARIANT& table = s.Table(static_cast<LONG>(state.range(0)));
  Measure(state, [&] {
    if (FAILED(s.echo->Pass(&table))) state.SkipWithError("the call failed");
  });
  const auto [request, reply] = FrameSizes(&table, true);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (request + reply)));
}

void BM_ProxyTableEcho(benchmark::State& state) {
  Setup& s = TheSetup();
  const VARIANT& table = s.Table(1000);
  Measure(state, [&] {
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(s.echo->Echo(table, &copy))) state.SkipWithError("the call failed");
    VariantClear(&copy);
  });
  const auto [request, reply] = FrameSizes(&table);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (request + reply)));
}

void BM_ProxyEmptyCall(benchmark::State& state) {
  Setup& s = TheSetup();
  Measure(state, [&] {
    if (FAILED(s.echo->Nothing())) state.SkipWithError("the call failed");
  });
}

// The passes a call makes over the 1,000-row table, timed one by one on this thread (what the two
// sides do, in the order they do it): the caller writes the request (straight into its segment);
// the server copies it out into frame memory, reads it into a table of its own (the strings made
// where they lie in the copy), compares what it would write back with the request as it lies in the
// segment (and answers "unchanged"), and frees its table once the reply has gone. Their sum
// beside the bare exchange is about what a call costs when none of them overlaps another (counters
// in microseconds per pass). An estimate, not a bound: here both sides' data share one core's
// cache, where a call's two sides on two cores have one each, and the copy out of the segment
// brings the frame from the other core's.
void BM_TablePasses(benchmark::State& state) {
  Setup& s = TheSetup();
  const VARIANT& table = s.Table(1000);
  using Clock = std::chrono::steady_clock;
  double encode = 0, take = 0, decode = 0, compare = 0, release = 0;
  auto us = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); };
  wire::Bytes request;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    wire::Writer w;
    w.BeginFrame(wire::Kind::Call);
    w.WriteImages(true);  // as a connection whose ends both write images
    if (!w.Variant(table)) state.SkipWithError("the table could not be written");
    const wire::Bytes& segment = w.Finish();
    const auto t1 = Clock::now();
    request.LendFrom(&wire::FrameMemory());
    request.clear();
    request.append(segment.data(), segment.size());
    const auto t2 = Clock::now();
    VARIANT served;
    VariantInit(&served);
    wire::Reader in(request.data() + wire::kFrameHeader, request.size() - wire::kFrameHeader);
    in.ReadImages(true);
    in.MakeStringsInPlace(request.data(), request.data() + wire::kFrameHeader);
    if (!in.Variant(&served)) state.SkipWithError("the request could not be read");
    const auto t3 = Clock::now();
    if (!wire::Matches(served, request.data() + wire::kFrameHeader, request.size() - wire::kFrameHeader, true,
                       segment.data() + wire::kFrameHeader))
      state.SkipWithError("the table was not found unchanged");
    const auto t4 = Clock::now();
    request.GiveBack();  // the frame's memory: the server's strings keep it until they are freed
    VariantClear(&served);
    const auto t5 = Clock::now();
    encode += us(t0, t1);
    take += us(t1, t2);
    decode += us(t2, t3);
    compare += us(t3, t4);
    release += us(t4, t5);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["write_us"] = encode / n;
  state.counters["take_us"] = take / n;
  state.counters["serve_read_us"] = decode / n;
  state.counters["serve_compare_us"] = compare / n;
  state.counters["serve_free_us"] = release / n;
}

// Sends `request` bytes to an echoing thread that answers with `reply` bytes, over a socket pair.
// The pair keeps the system's socket buffers: with the larger ones a connection asks for, the
// sender writes a frame whole before the reader copies it out, and the exchange of the table is
// slower (134-200 us against 93-132 us), so the default is the stricter measure.
void PingPong(benchmark::State& state, std::size_t request, std::size_t reply) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  std::thread peer([fd = pair[1], request, reply] {
    std::vector<char> in(request), out(reply, 'r');
    for (;;) {
      std::size_t got = 0;
      while (got < request) {
        const ssize_t n = ::read(fd, in.data() + got, request - got);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
      }
      for (std::size_t sent = 0; sent < reply;) {
        const ssize_t n = ::write(fd, out.data() + sent, reply - sent);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    }
  });
  std::vector<char> out(request, 'q'), in(reply);
  Measure(state, [&] {
    for (std::size_t sent = 0; sent < request;) sent += static_cast<std::size_t>(::write(pair[0], out.data() + sent, request - sent));
    for (std::size_t got = 0; got < reply;) got += static_cast<std::size_t>(::read(pair[0], in.data() + got, reply - got));
  });
  ::close(pair[0]);
  peer.join();
  ::close(pair[1]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (request + reply)));
}

// The table's request frame there and a reply that carries the table back, as a call that sends
// the table back would exchange them.
void BM_BareTablePingPong(benchmark::State& state) {
  const auto [request, reply] = FrameSizes(&TheSetup().Table(static_cast<LONG>(state.range(0))), true);
  PingPong(state, request, reply);
}

void BM_BareEmptyPingPong(benchmark::State& state) {
  const auto [request, reply] = FrameSizes(nullptr);
  PingPong(state, request, reply);
}

BENCHMARK(BM_ProxyTableRoundTrip)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareTablePingPong)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ProxyTableEcho)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ProxyEmptyCall)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareEmptyPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TablePasses)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps each run's time per round trip (elapsed, and CPU of all threads) to print the ratios at
// the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // With repetitions, the median of each benchmark's runs stands for it.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      auto cpu = r.counters.find("cpu_us");
      times_[r.run_name.str()] = {r.GetAdjustedRealTime(), cpu == r.counters.end() ? 0 : cpu->second.value};
      if (r.run_name.function_name == "BM_TablePasses")
        for (const auto& [name, counter] : r.counters) passes_[name] = counter.value;
    }
  }
  void PrintRatios() const {
    auto ratio = [&](const char* what, const char* proxy, const char* bare, double goal) {
      auto p = times_.find(proxy), b = times_.find(bare);
      if (p == times_.end() || b == times_.end() || b->second.first <= 0 || b->second.second <= 0) return;
      const double q = p->second.first / b->second.first;
      const double cpu = p->second.second / b->second.second;
      std::printf("%-46s proxy %8.1f us (CPU %8.1f us), bare socket %8.1f us (CPU %8.1f us): ratio %.2f (CPU %.2f)", what,
                  p->second.first, p->second.second, b->second.first, b->second.second, q, cpu);
      if (goal > 0) std::printf(" goal %.1f or less: %s", goal, q <= goal ? "met" : "NOT MET");
      std::printf("\n");
    };
    ratio("a 10 x 10 string table there and back", "BM_ProxyTableRoundTrip/10/real_time",
          "BM_BareTablePingPong/10/real_time", 0);
    ratio("a 1,000 x 10 string table there and back", "BM_ProxyTableRoundTrip/1000/real_time",
          "BM_BareTablePingPong/1000/real_time", 2.0);
    ratio("a 10,000 x 10 string table there and back", "BM_ProxyTableRoundTrip/10000/real_time",
          "BM_BareTablePingPong/10000/real_time", 0);
    ratio("the 1,000-row table in, a copy of it back", "BM_ProxyTableEcho/real_time",
          "BM_BareTablePingPong/1000/real_time", 0);
    ratio("an empty call", "BM_ProxyEmptyCall/real_time", "BM_BareEmptyPingPong/real_time", 1.5);
    if (passes_.empty()) return;
    double sum = 0;
    std::printf("the 1,000-row table's passes (us):");
    for (const char* name : {"write_us", "take_us", "serve_read_us", "serve_compare_us", "serve_free_us"}) {
      std::printf(" %s %.1f", name, passes_[name]);
      sum += passes_[name];
    }
    // The server frees its table after its reply has gone, while the caller takes the reply.
    const double path = sum - passes_["serve_free_us"];
    std::printf("\n  sum %.1f us, %.1f before the server's free", sum, path);
    auto bare = times_.find("BM_BareTablePingPong/1000/real_time");
    if (bare != times_.end() && bare->second.first > 0)
      std::printf(": a call that overlapped none of them would take about %.2fx the bare exchange plus its wake-ups",
                  path / bare->second.first);
    std::printf("\n");
  }

 private:
  std::map<std::string, std::pair<double, double>> times_;
  mutable std::map<std::string, double> passes_;
};

}  // namespace

int main(int argc, char** argv) {
  // The machine's load moves single runs by a third or more: unless told otherwise, each benchmark
  // runs nine times, the runs of all of them interleaved, and the medians are compared.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=9", interleaving = "--benchmark_enable_random_interleaving=true",
              aggregates = "--benchmark_report_aggregates_only=true";
  bool told = false;
  for (int i = 1; i < argc; ++i) told = told || std::string(argv[i]).starts_with("--benchmark_repetitions");
  if (!told) {
    args.insert(args.begin() + 1, {repetitions.data(), interleaving.data(), aggregates.data()});
    argc = static_cast<int>(args.size());
  }
  args.push_back(nullptr);
  argv = args.data();
  RatioReporter reporter;
  return bench::RunReported(argc, argv, reporter, [&] { reporter.PrintRatios(); });
}
