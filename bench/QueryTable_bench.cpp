// Table-query replies ("HalvoQuery", rows of 10 attributes) read into the tables of QueryTable,
// beside pugixml doing the same work in the same process: its parse of the same bytes, the XPath
// selection of the rows and a walk of every attribute value into a string.
//
//   parser level: from the reply's bytes as the transport received them to the two tables (the
//                 adapter's conversion into the reply text, the reply parser, the table reader);
//   over HTTP:    IAddin2Xml::QueryTable against the PDM test server on loopback, beside the same
//                 post made with the transport core and pugixml's work on the bytes it brings back.
//
// Sizes 1,000, 10,000 and 100,000 rows (the largest reply is about 20 MB). The hub and pugixml run
// turn about, a run of each per iteration, so that a change of the machine's load meets both.
// Each run's time (up to the results in hand; freeing them is the caller's) and the peak of the
// heap during the run, results included, are kept (and the thread's page faults, the first touches
// of memory new to the process, shown as counters); each benchmark shows its ratios as counters,
// and at the end the medians, the ratios to pugixml (of the medians, and the median of the pairs'
// own ratios) are printed per size with the goals (time within 1.5x, peak heap within 2.5x), in
// elapsed time and in the calling thread's processor time, which a machine busy with other work
// disturbs less (over HTTP it leaves out the server's thread on both sides).
//
// The peaks are those of a process that runs one level only: the hub keeps the memory of a long
// string it frees for the next (the reply of one level would serve the other's, unseen by the
// count of the heap).
//
//   bench_query_table [--default_memory] [--benchmark_filter=Parser|Http]
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/QueryReply.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/HttpAdapter.h"
#include "Platform/Outside/HttpTransfer.h"
#include "Platform/Ui/Headless.h"
#include "bench/HubServices.h"
#include "bench/Measures.h"
#include "bench/PeakMemory.h"
#include "testing/pdmserver/PdmServer.h"
#include "bench/WorkFolder.h"

namespace {

constexpr const char* kRowsXPath = "//MethodResponse/UvoResult/xml/rs:data/z:row";

// A reply of `rows` rows with ten attributes each (about 200 bytes a row).
std::string MakeReply(long rows) {
  std::string data;
  data.reserve(static_cast<size_t>(rows) * 210);
  char row[512];
  for (long r = 0; r < rows; ++r) {
    const int n = std::snprintf(
        row, sizeof row,
        "<z:row FILE.FILE_KEY=\"F%07ld\" FILE.NAME=\"part-%06ld.prt\" FILE.REVISION=\"%c\" FILE.VERSION=\"%ld\" "
        "FILE.OWNER=\"jdoe\" FILE.STATUS=\"Released\" FILE.AREA_KEY=\"A%03ld\" FILE.SIZE=\"%ld\" "
        "FILE.CREATED=\"2024-05-%02ldT10:%02ld:00\" FILE.ORIGINATING_APP=\"SolidCAD\"/>",
        r, r, static_cast<char>('A' + r % 26), r % 9 + 1, r % 200, 1000 + r * 37 % 900000, r % 28 + 1, r % 60);
    data.append(row, static_cast<size_t>(n));
  }
  return pdmserver::OkReply(
      "<xml xmlns:s=\"uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882\" xmlns:rs=\"urn:schemas-microsoft-com:rowset\" "
      "xmlns:z=\"#RowsetSchema\"><rs:data>" + data + "</rs:data></xml>");
}

const std::string& Reply(long rows) {
  static std::map<long, std::string> replies;
  auto it = replies.find(rows);
  if (it == replies.end()) it = replies.emplace(rows, MakeReply(rows)).first;
  return it->second;
}

// A run's result, freed after the run's time is taken (as a client frees what it was handed).
struct Result {
  std::vector<std::string> cells;
  VARIANT table{}, names{};
  BSTR reply = nullptr;
  Result() {
    VariantInit(&table);
    VariantInit(&names);
  }
  ~Result() {
    VariantClear(&table);
    VariantClear(&names);
    SysFreeString(reply);
  }
  size_t Cells() const {
    if (table.vt == VT_EMPTY) return cells.size();
    return table.parray->rgsabound[0].cElements * table.parray->rgsabound[1].cElements;
  }
};

// What pugixml does for the same result: parse, select the rows, every attribute value into a string.
void PugixmlTable(std::string_view bytes, Result& out) {
  pugi::xml_document doc;
  if (!doc.load_buffer(bytes.data(), bytes.size())) std::abort();
  pugi::xpath_node_set rows = doc.select_nodes(kRowsXPath);
  for (const pugi::xpath_node& row : rows)
    for (pugi::xml_attribute a = row.node().first_attribute(); a; a = a.next_attribute())
      out.cells.emplace_back(a.value());
}

// What the hub does with the same bytes: the adapter's reply text, the reply parser, the tables;
// the reply text is what QueryTable hands back.
void HubTable(std::string_view bytes, Result& out) {
  out.reply = SysAllocStringFromUtf8(bytes);
  hubrelay::CServerResponseParser parser(std::wstring_view(out.reply, SysStringLen(out.reply)),
                                         hubrelay::CServerResponseParser::kBorrowed);
  if (!parser.Ok()) std::abort();
  hubrelay::ReadQueryTable(parser, &out.table, &out.names);
}

// One side's runs at one size: each run's elapsed and processor time, and the peak of the heap.
struct Side {
  std::vector<double> ms;
  std::vector<double> cpuMs;   // the calling thread's processor time
  std::vector<double> faults;  // the calling thread's page faults (first touches of memory)
  size_t peakBytes = 0;
};

// Both sides at one size, run turn about (see Pairs).
struct Measured {
  Side hub, pugi;
};

using bench::ThreadCpuMs;
double ThreadFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_minflt + u.ru_majflt);
}
std::map<std::string, Measured>& Results() {
  static std::map<std::string, Measured> results;
  return results;
}

// One run of one side: its time up to the result in hand (kept when `timed`), the heap's peak, the
// result freed after.
template <class Fn>
bool RunOnce(Side& side, bool timed, long rows, Fn& fn) {
  bench::ResetPeakHeap();
  size_t cells = 0;
  {
    Result result;
    const auto start = std::chrono::steady_clock::now();
    const double faultsStart = ThreadFaults();
    const double cpuStart = ThreadCpuMs();
    fn(result);
    const double cpuEnd = ThreadCpuMs();
    const double faultsEnd = ThreadFaults();
    const auto end = std::chrono::steady_clock::now();
    if (timed) {
      side.ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      side.cpuMs.push_back(cpuEnd - cpuStart);
      side.faults.push_back(faultsEnd - faultsStart);
    }
    cells = result.Cells();
  }
  side.peakBytes = std::max(side.peakBytes, bench::PeakHeapGrowth());
  return cells == static_cast<size_t>(rows) * 10;
}

using bench::Median;

// Runs the hub and pugixml turn about, one of each per iteration, the side going first changing
// from one iteration to the next: a change of the machine's load then falls on both sides alike
// instead of on whichever block of runs it meets. One pair before the iterations warms both sides
// (the reply in cache, the heap grown to its size); its times are not kept, but its peaks are: a
// run may keep memory for the next (the hub's long strings), and the first run is what a process
// that never ran it needs.
template <class HubFn, class PugiFn>
void Pairs(benchmark::State& state, const std::string& key, HubFn hub, PugiFn pugi) {
  const long rows = state.range(0);
  Measured& m = Results()[key];
  m = Measured{};
  if (!RunOnce(m.pugi, false, rows, pugi) || !RunOnce(m.hub, false, rows, hub)) {
    state.SkipWithError("wrong number of cells");
    return;
  }
  bool hubFirst = false;
  for (auto _ : state) {
    bool ok = true;
    if (hubFirst) {
      ok = RunOnce(m.hub, true, rows, hub) && RunOnce(m.pugi, true, rows, pugi);
    } else {
      ok = RunOnce(m.pugi, true, rows, pugi) && RunOnce(m.hub, true, rows, hub);
    }
    hubFirst = !hubFirst;
    if (!ok) {
      state.SkipWithError("wrong number of cells");
      return;
    }
  }
  const double hubMs = Median(m.hub.ms), pugiMs = Median(m.pugi.ms);
  state.counters["hub_ms"] = hubMs;
  state.counters["pugi_ms"] = pugiMs;
  state.counters["time_x"] = hubMs / pugiMs;
  state.counters["cpu_x"] = Median(m.hub.cpuMs) / Median(m.pugi.cpuMs);
  state.counters["peak_x"] = static_cast<double>(m.hub.peakBytes) / static_cast<double>(m.pugi.peakBytes);
  state.counters["hub_faults"] = Median(m.hub.faults);
  state.counters["pugi_faults"] = Median(m.pugi.faults);
  state.counters["hub_MiB"] = static_cast<double>(m.hub.peakBytes) / (1 << 20);
}

std::string Key(const char* what, long rows) { return std::string(what) + "/" + std::to_string(rows); }

void BM_Parser(benchmark::State& state) {
  const std::string& reply = Reply(state.range(0));
  Pairs(
      state, Key("parser", state.range(0)), [&](Result& out) { HubTable(reply, out); },
      [&](Result& out) { PugixmlTable(reply, out); });
}

// ---- over HTTP -----------------------------------------------------------------------------------

struct HttpSetup {
  // The server's data folder lies in the benchmark's work folder, removed however the benchmark ends.
  std::filesystem::path work = bench::MakeWorkFolder("bench-query-table");
  pdmserver::PdmServer server;
  std::shared_ptr<ui::HeadlessBackend> backend = std::make_shared<ui::HeadlessBackend>();
  std::unique_ptr<ui::ScopedBackend> scope;
  DWORD cookie = 0;
  ComPtr<hubrelay::CAddin2Xml> addin;
  long answering = -1;

  HttpSetup() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    scope = std::make_unique<ui::ScopedBackend>(backend);
    server.Start();
    cookie = bench::RegisterHttpAdapter();
    addin = CreateInstance<hubrelay::CAddin2Xml>();
    addin->InitSession(L"SolidCAD", L"2024", L"<Session>T-1</Session>", L"SW", Utf8ToWide(server.Host()),
                       std::to_wstring(server.Port()));
  }
  void Answer(long rows) {
    if (answering == rows) return;
    server.Answer("HalvoQuery", Reply(rows));
    answering = rows;
  }
};

HttpSetup& Http() {
  static HttpSetup setup;
  return setup;
}

// IAddin2Xml::QueryTable beside the same post made with the transport core and pugixml's work on
// the bytes it brings back.
void BM_Http(benchmark::State& state) {
  HttpSetup& h = Http();
  h.Answer(state.range(0));
  outside::HttpTransfer transfer;
  const std::string url = outside::HttpTransfer::MakeUrl(h.server.Host(), h.server.Port(), "/VIXServer/vix");
  const std::string request =
      "<Request><Session>T-1</Session><Method><Name>HalvoQuery</Name><QUERIED_OBJECTS_LINKS><Object title=\"FILE\"/>"
      "</QUERIED_OBJECTS_LINKS></Method></Request>";
  Pairs(
      state, Key("http", state.range(0)),
      [&](Result& out) {
        VARIANT none;
        VariantInit(&none);
        VARIANT_BOOL ok = VARIANT_FALSE;
        h.addin->QueryTable(_bstr_t(L"FILE"), none, none, none, none, &out.table, &out.names, &out.reply, &ok);
        if (ok != VARIANT_TRUE) std::abort();
      },
      [&](Result& out) {
        std::string body;
        if (!transfer.Post(url, request, body).ok()) std::abort();
        PugixmlTable(body, out);
      });
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);
}
BENCHMARK(BM_Parser)->Apply(Sizes);
BENCHMARK(BM_Http)->Apply(Sizes);

// The goals against pugixml doing the same work: time, and the peak of the heap.
constexpr double kTimeGoal = 1.5, kMemoryGoal = 2.5;

// The ratio of the medians, and the median of each pair's own ratio (the two runs of a pair meet
// nearly the same load).
void PrintRatios(bool cpu) {
  std::printf("\n%s\n%-8s %8s | %9s %9s %6s %6s | %8s %8s %6s\n",
              cpu ? "processor time of the calling thread:" : "elapsed time:", "level", "rows", "hub ms", "pugi ms",
              "time", "pairs", "hub MiB", "pugi MiB", "memory");
  for (const char* level : {"parser", "http"}) {
    for (long rows : {1000L, 10000L, 100000L}) {
      auto found = Results().find(Key(level, rows));
      if (found == Results().end()) continue;
      const Measured& m = found->second;
      const std::vector<double>& hub = cpu ? m.hub.cpuMs : m.hub.ms;
      const std::vector<double>& pugi = cpu ? m.pugi.cpuMs : m.pugi.ms;
      if (hub.empty() || hub.size() != pugi.size()) continue;
      std::vector<double> pairs;
      for (size_t i = 0; i < hub.size(); ++i) pairs.push_back(hub[i] / pugi[i]);
      const double th = Median(hub), tp = Median(pugi);
      const double mh = static_cast<double>(m.hub.peakBytes) / (1 << 20);
      const double mp = static_cast<double>(m.pugi.peakBytes) / (1 << 20);
      const double rt = th / tp, rp = Median(pairs), rm = mh / mp;
      std::printf("%-8s %8ld | %9.2f %9.2f %5.2fx %5.2fx | %8.1f %8.1f %5.2fx  %s\n", level, rows, th, tp, rt, rp, mh,
                  mp, rm, rt <= kTimeGoal && rm <= kMemoryGoal ? "goals met" : "GOAL NOT MET (1.5x time, 2.5x memory)");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Freed memory stays with the process: on a virtual machine the first touch of a page costs more
  // than the parse itself, and it would be paid again in every run of whichever side frees last.
  // --default_memory leaves the allocator as a process has it (large blocks mapped when asked for
  // and given back when freed).
  bool keep = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--default_memory") == 0) {
      keep = false;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  if (keep) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  std::printf("memory: %s\n", keep ? "freed memory kept by the process" : "the allocator's defaults");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios(false);
  PrintRatios(true);
  benchmark::Shutdown();
  return 0;
}
