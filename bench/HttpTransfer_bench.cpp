// Throughput of the HTTP adapter's file transfers against the curl command line, over loopback to
// the PDM test server, with a 512 MiB file (BENCH_HTTP_FILE_MIB overrides the size). The adapter
// should reach at least 80% of curl's throughput both ways, with flat memory (the peak resident
// size of this process, which also runs the server, is reported beside each adapter run).
//
//   bench_http_transfer [--benchmark_...]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Outside/HttpTransfer.h"
#include "testing/pdmserver/PdmServer.h"
#include "bench/Measures.h"
#include "bench/WorkFolder.h"

// Handed to posix_spawnp so that curl runs with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Shared state of all four benchmarks, built once by TheSetup: the running server, the work
// folder, the generated source file, its size in bytes and the transfer URL.
struct Setup {
  std::unique_ptr<pdmserver::PdmServer> server;
  fs::path folder;  // local files
  fs::path source;  // the file to upload
  std::uintmax_t size = 0;
  std::string fileUrl;

  ~Setup() {
    // The server is stopped before the folder is removed, because its data folder lies inside
    // `folder`.
    server.reset();
    std::error_code ec;
    if (!folder.empty()) fs::remove_all(folder, ec);
  }
};

Setup& TheSetup() {
  // Built on the first call only; the static owner destroys the Setup at process exit, which stops
  // the server and removes the files.
  static std::unique_ptr<Setup> setup = [] {
    auto owned = std::make_unique<Setup>();
    Setup& s = *owned;
    std::size_t mib = 512;
    // strtoul gives 0 for text that is not a number, which makes an empty source file.
    if (const char* v = std::getenv("BENCH_HTTP_FILE_MIB")) mib = std::strtoul(v, nullptr, 10);
    s.folder = bench::MakeWorkFolder("bench-http");
    s.source = s.folder / "source.bin";
    std::ofstream out(s.source, std::ios::binary);
    // One 1 MiB block: (1 << 20) / 8 = 131,072 words of 64 bits.
    std::vector<std::uint64_t> block((1 << 20) / 8);
    std::uint64_t x = 0x2545F4914F6CDD1Dull;
    for (std::size_t i = 0; i < mib; ++i) {
      for (auto& w : block) {
        // A 64-bit xorshift step (shifts 13, 7, 17) whose state carries across blocks, so
        // consecutive blocks differ.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        w = x;
      }
      out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
    out.close();
    // Read back from disk; Finish multiplies it by the iteration count.
    s.size = fs::file_size(s.source);
    pdmserver::Options options;
    options.dataDir = s.folder / "server";
    s.server = std::make_unique<pdmserver::PdmServer>(options);
    s.server->Start();
    // The download benchmarks fetch this copy by its name, "download.bin", in the server's data
    // folder.
    fs::copy_file(s.source, options.dataDir / "download.bin");
    s.fileUrl = outside::HttpTransfer::MakeUrl("127.0.0.1", s.server->Port(), "/FileTransfer/file_transfer");
    return owned;
  }();
  return *setup;
}

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux getrusage reports ru_maxrss in KiB, so dividing by 1024 gives MiB. It is the peak
  // over the whole process, so a later reading never falls below an earlier one.
  return usage.ru_maxrss / 1024.0;
}

// Takes the arguments by value so that data() yields the writable char* that argv needs. Returns
// true only when curl is spawned, exits normally and returns status 0.
bool RunCurl(std::vector<std::string> args) {
  args.insert(args.begin(), "curl");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Finish(benchmark::State& state, const Setup& s, double rssBefore, bool adapter) {
  // For example, 3 iterations of a 512 MiB file give 1,536 MiB processed, from which the library
  // derives bytes_per_second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
  // The growth is the rise in the process's peak since `rssBefore`, so it is 0 when the transfers
  // never exceed the earlier peak.
  if (adapter) state.counters["peak_rss_growth_MiB"] = PeakRssMiB() - rssBefore;
}

void BM_AdapterUpload(benchmark::State& state) {
  Setup& s = TheSetup();
  outside::HttpTransfer http;
  // Read before the loop, so the counter covers all of this adapter's transfers.
  double rss = PeakRssMiB();
  for (auto _ : state) {
    outside::HttpOutcome o = http.Upload(s.fileUrl, "up/adapter.bin", s.source);
    if (!o.ok()) state.SkipWithError(o.error.c_str());
  }
  Finish(state, s, rss, true);
}

void BM_CurlUpload(benchmark::State& state) {
  Setup& s = TheSetup();
  for (auto _ : state) {
    // -f turns HTTP errors into a nonzero exit, the empty "Expect:" header stops curl from sending
    // Expect: 100-continue, and -T streams the file as the request body.
    if (!RunCurl({"-sS", "-f", "-H", "Expect:", "-T", s.source.string(), s.fileUrl + "?path=up/curl.bin", "-o",
                  "/dev/null"}))
      state.SkipWithError("curl upload failed");
  }
  Finish(state, s, 0, false);
}

void BM_AdapterDownload(benchmark::State& state) {
  Setup& s = TheSetup();
  outside::HttpTransfer http;
  double rss = PeakRssMiB();
  for (auto _ : state) {
    outside::HttpOutcome o = http.Download(s.fileUrl, "download.bin", s.folder / "adapter.bin", true);
    if (!o.ok()) state.SkipWithError(o.error.c_str());
  }
  Finish(state, s, rss, true);
}

void BM_CurlDownload(benchmark::State& state) {
  Setup& s = TheSetup();
  for (auto _ : state) {
    if (!RunCurl({"-sS", "-f", "-o", (s.folder / "curl.bin").string(), s.fileUrl + "?path=download.bin"}))
      state.SkipWithError("curl download failed");
  }
  Finish(state, s, 0, false);
}

BENCHMARK(BM_AdapterUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AdapterDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Keeps each run's throughput to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      // Keyed by the full run name, which includes the "/iterations:3/real_time" suffix that the
      // registrations add.
      if (it != r.counters.end()) throughput_[r.benchmark_name()] = it->second.value;
    }
  }
  void PrintRatios() const {
    auto ratio = [&](const char* adapter, const char* curl) {
      auto a = throughput_.find(adapter), c = throughput_.find(curl);
      if (a == throughput_.end() || c == throughput_.end() || c->second <= 0) return;
      // For example, adapter 400 MiB/s against curl 450 MiB/s gives 0.89, which prints "met".
      double q = a->second / c->second;
      std::printf("%-9s adapter %.0f MiB/s, curl %.0f MiB/s: ratio %.2f (goal 0.80 or more) %s\n",
                  std::string(adapter).find("Upload") != std::string::npos ? "upload" : "download",
                  a->second / (1 << 20), c->second / (1 << 20), q, q >= 0.8 ? "met" : "NOT MET");
    };
    // These names must match the registrations exactly; if either run is missing, the line is
    // silently left out.
    ratio("BM_AdapterUpload/iterations:3/real_time", "BM_CurlUpload/iterations:3/real_time");
    ratio("BM_AdapterDownload/iterations:3/real_time", "BM_CurlDownload/iterations:3/real_time");
  }

 private:
  std::map<std::string, double> throughput_;
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return bench::RunReported(argc, argv, reporter, [&] { reporter.PrintRatios(); });
}
