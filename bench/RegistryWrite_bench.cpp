// Writing 1,000 registry values, each a change of the user's root and so a durable replace of its
// file, with the layer's disk flushes on and off (PLATFORM_FSYNC). The run without flushes is the
// anchor; both times and their ratio are printed. The registry folder is made under TMPDIR (else
// /tmp): point TMPDIR at the disk to measure.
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

namespace {

namespace fs = std::filesystem;

constexpr int kValues = 1000;

void BM_RegistryValues(benchmark::State& state) {
  const bool flushes = state.range(0) != 0;
  if (flushes) {
    SetEnvironmentVariable(std::wstring_view(L"PLATFORM_FSYNC"), std::wstring_view(L"1"));
  } else {
    SetEnvironmentVariable(std::wstring_view(L"PLATFORM_FSYNC"), std::wstring_view(L"0"));
  }
  if (DiskFlushesEnabled() != flushes) state.SkipWithError("the setting did not take");
  for (auto _ : state) {
    state.PauseTiming();
    std::string folder = (fs::temp_directory_path() / "bench-registry-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
      state.SkipWithError("cannot make a registry folder");
      break;
    }
    SetRegistryFolder(folder);
    state.ResumeTiming();
    for (int i = 0; i < kValues; ++i) {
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
  state.counters["values"] = kValues;
}

BENCHMARK(BM_RegistryValues)->ArgName("flushes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Keeps each run's time to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.iterations > 0) ms_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }
  void PrintRatio() const {
    auto off = ms_.find("BM_RegistryValues/flushes:0/iterations:3/real_time");
    auto on = ms_.find("BM_RegistryValues/flushes:1/iterations:3/real_time");
    if (off == ms_.end() || on == ms_.end() || off->second <= 0) return;
    std::printf("%d registry values: flushes on %.1f ms, off %.1f ms (anchor): ratio %.1f\n", kValues, on->second,
                off->second, on->second / off->second);
  }

 private:
  std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return bench::RunReported(argc, argv, reporter, [&] { reporter.PrintRatio(); });
}
