// Writing n registry values one change at a time into a new registry (1,000, 3,000, 10,000, 30,000
// and 100,000 values), each change appended to the root's journal and the journal folded into the
// root's file from time to time, with the layer's disk flushes off; and 1,000 values with the flushes
// on (each change then waits for the disk). Printed: the time per value at each size, its ratio
// against 1,000 values (the anchor; flat means that the cost of a change does not grow with the
// registry), and the ratio of flushes on to off at 1,000. Medians of three runs. The registry folder
// is made under TMPDIR (else /tmp): point TMPDIR at the disk to measure.
//
//   bench_registry_write [--benchmark_...]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "Platform/Com/Registry.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Replace.h"
#include "bench/Measures.h"
#include "bench/WorkFolder.h"

namespace {

namespace fs = std::filesystem;

void BM_RegistryValues(benchmark::State& state) {
  const bool flushes = state.range(0) != 0;
  const int values = static_cast<int>(state.range(1));
  SetEnvironmentVariable(std::wstring_view(L"PLATFORM_FSYNC"), std::wstring_view(flushes ? L"1" : L"0"));
  if (DiskFlushesEnabled() != flushes) state.SkipWithError("the setting did not take");
  // The iterations' folders lie in the benchmark's work folder, removed however the benchmark ends.
  static const std::filesystem::path work = bench::MakeWorkFolder("bench-registry");
  for (auto _ : state) {
    state.PauseTiming();
    std::string folder = (fs::temp_directory_path() / "bench-registry-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
      state.SkipWithError("cannot make a registry folder");
      break;
    }
    SetRegistryFolder(folder);
    state.ResumeTiming();
    for (int i = 0; i < values; ++i) {
      std::wstring name = L"Value" + std::to_wstring(i);
      if (RegSetString(HKEY_CURRENT_USER, L"Software\\Bench", name.c_str(), L"some text of a setting") !=
          ERROR_SUCCESS) {
        state.SkipWithError("a value could not be written");
        break;
      }
    }
    state.PauseTiming();
    SetRegistryFolder("");
    std::error_code ec;
    fs::remove_all(folder, ec);
    state.ResumeTiming();
  }
  state.counters["values"] = values;
}

BENCHMARK(BM_RegistryValues)
    ->ArgNames({"flushes", "values"})
    ->Args({0, 1000})
    ->Args({0, 3000})
    ->Args({0, 10000})
    ->Args({0, 30000})
    ->Args({0, 100000})
    ->Args({1, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Keeps the median time per value of each run to print the growth and the cost of the flushes.
class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.aggregate_name != "median") continue;
      auto values = r.counters.find("values");
      if (values == r.counters.end() || values->second <= 0) continue;
      const bool flushes = r.run_name.args.rfind("flushes:1", 0) == 0;
      perValue_[flushes][static_cast<long>(values->second.value)] = r.GetAdjustedRealTime() * 1e3 / values->second;
    }
  }
  void PrintSummary() const {
    for (const auto& [flushes, sizes] : perValue_) {
      auto anchor = sizes.find(1000);
      std::printf("\nregistry values written one change at a time, flushes %s (median of 3 runs)\n", flushes ? "on" : "off");
      for (const auto& [n, us] : sizes) {
        std::printf("  %6ld values: %8.2f us per value", n, us);
        if (anchor != sizes.end() && anchor->second > 0) std::printf(", ratio %.2f against 1,000", us / anchor->second);
        std::printf("\n");
      }
    }
    auto off = perValue_.find(false), on = perValue_.find(true);
    if (off != perValue_.end() && on != perValue_.end() && off->second.count(1000) && on->second.count(1000) &&
        off->second.at(1000) > 0)
      std::printf("1,000 values: flushes on %.2f us per value, off %.2f: ratio %.1f\n", on->second.at(1000),
                  off->second.at(1000), on->second.at(1000) / off->second.at(1000));
    std::printf("goal: the time per value at 10,000 within 1.5 times that at 1,000\n");
  }

 private:
  std::map<bool, std::map<long, double>> perValue_;
};

}  // namespace

int main(int argc, char** argv) {
  GrowthReporter reporter;
  return bench::RunReported(argc, argv, reporter, [&] { reporter.PrintSummary(); });
}
