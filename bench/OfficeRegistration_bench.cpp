// Registering a Word document with N linked OLE objects (1,000, 10,000 and 32,766: with the
// document itself that is 32,767 files, the most one registration takes), each linked to a plain
// file of its own, through the Office host's CMain with
// the hub double answering at once: the walk over the links, the header sync, the request built by
// the generator and handed to the hub. The anchor, in the same process: the generator building the
// same request by name (NewDependency1, AddFile for every file, LinkDocs for every link, XML). The
// goal: the host within 2 times the anchor, and its time per linked object flat across the sizes.
// Both are measured in elapsed time and in the process's processor time (everything runs on this
// thread), which holds steadier on a machine busy with other work; the page faults taken per object
// are counted beside them (fresh memory touched for the first time). The hub double keeps no copy
// of the request it is handed: that copy would be the double's work, not the host's.
//
// The table also gives the anchor's own time per object against its time at 1,000: where both grow
// alike, the growth is the machine's (caches and memory that a larger model outgrows), not work
// the host adds per object.
//
//   bench_office_registration [--kept-memory] [--benchmark_...]
//   bench_office_registration --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//     (the sizes taking turns; the table gives the medians)
// --kept-memory: the process keeps the memory it frees for the whole run. A request of 32,766
// objects is larger than any block the allocator keeps by itself, so each run gets it as memory new
// to the process, which the kernel clears first; with the memory kept, the runs show the work alone.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Interfaces/Lanternhost.h"
#include "Interfaces/Linkweave.h"
#include "Lanternhost/CMain.h"
#include "Lanternhost/HostModule.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Remote.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/User.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"
#include "bench/Measures.h"
#include "bench/OfficeProcess.h"
#include "testing/fakehub/FakeHub.h"

namespace {

namespace fs = std::filesystem;

struct Machine {
  fs::path root;
  std::unique_ptr<office::ScopedOffice> office;
  std::unique_ptr<fakehub::FakeHub> hub;
  ComPtr<_CMain> host;
};

Machine& TheMachine() {
  static Machine m;
  return m;
}

bool SetUpMachine() {
  Machine& m = TheMachine();
  if (m.host) return true;
  m.root = bench::SetUpOfficeProcess("office-registration-bench");
  fs::create_directories(m.root / "AppData" / "OXAPLM" / "ZARoderi2000");
  const std::wstring appData = Utf8ToWide((m.root / "AppData").string());
  SetEnvironmentVariable(L"PLATFORM_APPDATA", std::optional<std::wstring_view>(appData));
  SetEnvironmentVariable(L"PLATFORM_COM_INPROC_LOCAL_SERVERS", std::optional<std::wstring_view>(L"1"));
  SetSpecialFolder(CSIDL_APPDATA, appData);
  if (FAILED(RegisterServerLibrary(LINKWEAVE_LIBRARY_PATH, true))) return false;
  if (FAILED(lanternhost::RegisterHost(Utf8ToWide(LANTERNHOST_PROGRAM_PATH), lanternhost::HostLibraryPath())))
    return false;
  m.office = std::make_unique<office::ScopedOffice>();
  m.hub = std::make_unique<fakehub::FakeHub>();
  m.hub->Script().keepRequestTexts = false;
  if (FAILED(CoCreateInstance(CLSID_CMain, nullptr, CLSCTX_LOCAL_SERVER, m.host.put()))) return false;
  BSTR tag = SysAllocString(L"T"), user = SysAllocString(L"jdoe"), project = SysAllocString(L"P");
  BSTR status = SysAllocString(L"");
  LONG role = 0;
  m.host->IConnect(_bstr_t(L"VIX"), _bstr_t(L"MSOffice"), _bstr_t(L"11"), _bstr_t(L"h"), _bstr_t(L""),
                   _bstr_t(L"False"), &tag, &user, &project, &role, _bstr_t(L"C:\\open"), _bstr_t(L"C:\\view"),
                   VARIANT_TRUE, &status, VARIANT_FALSE);
  const bool ok = BstrToWstring(status) == L"OK";
  for (BSTR b : {tag, user, project, status}) SysFreeString(b);
  return ok;
}

std::wstring LinkedFile(long n, long i) {
  return L"C:\\bench\\n" + std::to_wstring(n) + L"\\object" + std::to_wstring(i) + L".txt";
}
std::wstring DocumentOf(long n) { return L"C:\\bench\\linked" + std::to_wstring(n) + L".doc"; }

// The document of N linked objects, made once per size.
bool MakeDocument(long n) {
  const std::wstring path = DocumentOf(n);
  if (FileExists(path)) return true;
  EnsureDirectory(L"C:\\bench\\n" + std::to_wstring(n));
  for (long i = 0; i < n; ++i)
    if (!WriteFileBytes(LinkedFile(n, i), "plain")) return false;
  CLSID clsid{};
  ComPtr<IDispatch> word, documents;
  _variant_t docs, doc;
  if (FAILED(CLSIDFromProgID(L"Word.Application", &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(word.put()))) ||
      FAILED(DispatchInvoke(word.get(), L"Documents", DISPATCH_PROPERTYGET, {}, &docs)) ||
      FAILED(DispatchInvoke(docs.pdispVal, L"Add", DISPATCH_METHOD, {}, &doc)))
    return false;
  for (long i = 0; i < n; ++i)
    if (FAILED(office::user::InsertWordObject(doc.pdispVal, LinkedFile(n, i), true, false))) return false;
  return SUCCEEDED(DispatchInvoke(doc.pdispVal, L"SaveAs", DISPATCH_METHOD, {_variant_t(path.c_str())}, nullptr)) &&
         SUCCEEDED(DispatchInvoke(doc.pdispVal, L"Close", DISPATCH_METHOD, {}, nullptr));
}

// Nanoseconds per linked object, elapsed and of processor time, and page faults per object.
struct PerObject {
  double wall = 0, cpu = 0, faults = 0;
};
// Every run of a size (--benchmark_repetitions repeats them; with
// --benchmark_enable_random_interleaving the sizes take turns, so that a change of the machine's
// load falls on all of them); the table shows the median of each column.
std::map<long, std::vector<PerObject>> g_host, g_anchor;

using bench::Median;

PerObject MedianOf(const std::vector<PerObject>& runs) {
  std::vector<double> wall, cpu, faults;
  for (const PerObject& run : runs) {
    wall.push_back(run.wall);
    cpu.push_back(run.cpu);
    faults.push_back(run.faults);
  }
  return PerObject{Median(wall), Median(cpu), Median(faults)};
}

double CpuNow() { return bench::ProcessCpuMs() * 1e6; }  // nanoseconds

double FaultsNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

// Times `body` in elapsed and processor time and counts its page faults, adding to the totals.
template <typename Body>
void Timed(PerObject* total, Body&& body) {
  const double faultsStart = FaultsNow();
  const double cpuStart = CpuNow();
  const auto start = std::chrono::steady_clock::now();
  body();
  total->wall += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  total->cpu += CpuNow() - cpuStart;
  total->faults += FaultsNow() - faultsStart;
}

void Record(std::map<long, std::vector<PerObject>>* into, benchmark::State& state, long n, const PerObject& total) {
  const double runs = static_cast<double>(state.iterations()) * static_cast<double>(n);
  (*into)[n].push_back(PerObject{total.wall / runs, total.cpu / runs, total.faults / runs});
  state.counters["us_per_object"] = total.wall / runs / 1000.0;
  state.counters["cpu_us_per_object"] = total.cpu / runs / 1000.0;
  state.counters["faults_per_object"] = total.faults / runs;
}

// One registration of the document of `n` linked objects through the host; its status.
std::wstring RegisterOnce(Machine& m, long n) {
  VARIANT files, headers;
  VariantInit(&files);
  VariantInit(&headers);
  BSTR response = nullptr, xml = nullptr, result = SysAllocString(L"");
  VARIANT_BOOL done = VARIANT_FALSE;
  m.host->IRegisterLinkedFilesAndLinks(_bstr_t(DocumentOf(n).c_str()), 4, VARIANT_FALSE, VARIANT_FALSE, &files,
                                       &headers, &response, &xml, &result, _bstr_t(L"jdoe"), _variant_t(L""),
                                       _variant_t(L""), _variant_t(L""), &done);
  std::wstring status = BstrToWstring(result);
  for (BSTR b : {response, xml, result}) SysFreeString(b);
  VariantClear(&files);
  VariantClear(&headers);
  return status;
}

// The registration the loop measures, and only that: kept out of line so that bench/instructions.sh
// counts its instructions, and called from nowhere else (the warm-up, where Word opens the
// document, calls RegisterOnce itself).
[[gnu::noinline]] std::wstring RegisterThroughHost(Machine& m, long n) { return RegisterOnce(m, n); }

void BM_HostRegistration(benchmark::State& state) {
  const long n = static_cast<long>(state.range(0));
  if (!SetUpMachine() || !MakeDocument(n)) {
    state.SkipWithError("the machine or the document could not be made");
    return;
  }
  Machine& m = TheMachine();
  std::wstring status = RegisterOnce(m, n);  // Word opens the document once; later runs find it open
  m.hub->ClearRecords();
  if (status != L"OK") {
    state.SkipWithError(("the registration answered " + WideToUtf8(status)).c_str());
    return;
  }
  PerObject total;
  for (auto _ : state) {
    Timed(&total, [&] { status = RegisterThroughHost(m, n); });
    state.PauseTiming();
    m.hub->ClearRecords();
    state.ResumeTiming();
  }
  Record(&g_host, state, n, total);
}

HRESULT ByName(IDispatch* object, const wchar_t* name, WORD flags, std::initializer_list<_variant_t> args,
               VARIANT* result = nullptr) {
  return DispatchInvoke(object, name, flags, args, result);
}

// The anchor's request for `parent` and its `n` linked files, built by name; out of line so that
// bench/instructions.sh can count its instructions.
[[gnu::noinline]] void GeneratorRequestByName(IDispatch* creator, const std::wstring& parent, long n) {
  _variant_t generator, xml;
  ByName(creator, L"NewDependency1", DISPATCH_METHOD,
         {_variant_t(L"Register.xml"), _variant_t(false), _variant_t(false), _variant_t(false), _variant_t(false),
          _variant_t(false), _variant_t(false), _variant_t(false), _variant_t(L"jdoe"), _variant_t(L"MSOffice")},
         &generator);
  IDispatch* gen = generator.pdispVal;
  _variant_t none;
  ByName(gen, L"AddFile", DISPATCH_METHOD,
         {_variant_t(parent.c_str()), _variant_t(L"MS Word"), _variant_t(L"MS Word"), _variant_t(L"2000"),
          _variant_t(L""), none, none, _variant_t(false), _variant_t(L""), _variant_t(L"MSWord")});
  for (long i = 0; i < n; ++i)
    ByName(gen, L"AddFile", DISPATCH_METHOD,
           {_variant_t(LinkedFile(n, i).c_str()), _variant_t(L"TEXT"), _variant_t(L"<NO VALUE>"),
            _variant_t(L"2000"), _variant_t(L""), none, none, _variant_t(false), _variant_t(L""),
            _variant_t(L"<NO VALUE>")});
  for (long i = 0; i < n; ++i)
    ByName(gen, L"LinkDocs", DISPATCH_METHOD,
           {_variant_t(parent.c_str()), _variant_t(LinkedFile(n, i).c_str()), _variant_t(4L), _variant_t(-1.0),
            _variant_t(-1L)});
  ByName(gen, L"XML", DISPATCH_PROPERTYGET, {}, &xml);
  benchmark::DoNotOptimize(xml.bstrVal);
}

void BM_GeneratorByName(benchmark::State& state) {
  const long n = static_cast<long>(state.range(0));
  if (!SetUpMachine()) {
    state.SkipWithError("the machine could not be made");
    return;
  }
  CLSID clsid{};
  ComPtr<IDispatch> creator;
  if (FAILED(CLSIDFromProgID(L"Linkweave.LinkweaveCreator", &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::kIid,
                              reinterpret_cast<void**>(creator.put())))) {
    state.SkipWithError("no generator");
    return;
  }
  const std::wstring parent = DocumentOf(n);
  PerObject total;
  for (auto _ : state) {
    Timed(&total, [&] { GeneratorRequestByName(creator.get(), parent, n); });
  }
  Record(&g_anchor, state, n, total);
}

// The smaller sizes run more often, so that each size is measured over about the same time.
BENCHMARK(BM_GeneratorByName)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_GeneratorByName)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_GeneratorByName)->Arg(32766)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HostRegistration)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_HostRegistration)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_HostRegistration)->Arg(32766)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const bool keptMemory = std::find(argv + 1, argv + argc, std::string_view("--kept-memory")) != argv + argc;
  if (keptMemory) {
    bench::KeepFreedMemory();
    argc = static_cast<int>(std::remove(argv + 1, argv + argc, std::string_view("--kept-memory")) - argv);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%s\n", keptMemory ? "freed memory kept by the process" : "memory as the allocator handles it");
  std::printf("per linked object (us)      host            generator        host / generator"
              "  host / host at 1,000   generator / at 1,000   page faults per object\n");
  std::printf("linked objects         elapsed   cpu     elapsed   cpu      elapsed  cpu        elapsed  cpu"
              "        elapsed  cpu          host  generator\n");
  std::map<long, PerObject> hosts, anchors;
  std::size_t repetitions = 0;
  for (const auto& [n, runs] : g_host) {
    hosts[n] = MedianOf(runs);
    repetitions = std::max(repetitions, runs.size());
  }
  for (const auto& [n, runs] : g_anchor) anchors[n] = MedianOf(runs);
  // A size's time against the same side's at 1,000 (0 where that was not measured).
  auto growth = [](const std::map<long, PerObject>& side, const PerObject& at) {
    auto first = side.find(1000);
    const bool known = first != side.end() && first->second.wall > 0 && first->second.cpu > 0;
    return std::pair{known ? at.wall / first->second.wall : 0.0, known ? at.cpu / first->second.cpu : 0.0};
  };
  for (const auto& [n, host] : hosts) {
    auto anchor = anchors.find(n);
    if (anchor == anchors.end() || anchor->second.wall <= 0 || anchor->second.cpu <= 0) continue;
    const auto [hostWall, hostCpu] = growth(hosts, host);
    const auto [anchorWall, anchorCpu] = growth(anchors, anchor->second);
    std::printf("%14ld  %10.2f %7.2f  %9.2f %7.2f  %7.2f %6.2f     %7.2f %6.2f        %7.2f %6.2f     %8.2f %9.2f\n",
                n, host.wall / 1000.0, host.cpu / 1000.0, anchor->second.wall / 1000.0, anchor->second.cpu / 1000.0,
                host.wall / anchor->second.wall, host.cpu / anchor->second.cpu, hostWall, hostCpu, anchorWall,
                anchorCpu, host.faults, anchor->second.faults);
  }
  std::printf("(medians of %zu runs of each size)\n", repetitions);
  std::printf("goal: host / generator within 2; the host's time per object flat across the sizes\n");
  Machine& m = TheMachine();
  m.host = nullptr;
  m.hub.reset();
  m.office.reset();
  std::error_code ec;
  fs::remove_all(m.root, ec);
  benchmark::Shutdown();
  return 0;
}
