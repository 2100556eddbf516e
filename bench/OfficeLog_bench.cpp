// A call of the Office client log with logging off (VIX_OFFICE_LOG unset): reaching the process's
// log object and testing its flag, as every operation of the add-in does on entry and exit. The
// anchor is the flag test alone on an object already in hand; the ratio shows what reaching the
// log object adds. Run on one thread and on four at once (calls made together must not wait for
// one another).
//
//   bench_office_log [--benchmark_...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "Lanternplug/Common/Log.h"
#include "Platform/Win/Env.h"

namespace {

// The anchor: the flag of an object already in hand.
void BM_FlagTest(benchmark::State& state) {
  CVixOfficeLog& log = TheLog();
  CVixOfficeLog* held = &log;
  long lines = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(held);
    if (held->bLogFile()) ++lines;
  }
  benchmark::DoNotOptimize(lines);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlagTest)->Threads(1)->Threads(4)->UseRealTime();

// An entry line of an operation, as the callers write it.
void BM_LogCallOff(benchmark::State& state) {
  for (auto _ : state) TheLog().In(L"VixOfficeAddin:mConnections: ", L"Register");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogCallOff)->Threads(1)->Threads(4)->UseRealTime();

// Keeps each run's time per call by thread count to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations <= 0) continue;
      const std::string name = r.run_name.function_name;
      // The real time per iteration counts the iterations of all threads: one thread's call takes
      // that time the thread count over.
      const double ns = r.GetAdjustedRealTime() * (r.threads > 0 ? r.threads : 1);
      (name == "BM_FlagTest" ? anchor_ : calls_)[r.threads] = ns;
    }
  }
  void PrintRatios() const {
    for (const auto& [threads, ns] : calls_) {
      auto anchor = anchor_.find(threads);
      if (anchor == anchor_.end() || anchor->second <= 0) continue;
      std::printf("%d thread(s): a log call with logging off %.2f ns, the flag test alone %.2f ns, ratio %.1f\n", threads,
                  ns, anchor->second, ns / anchor->second);
    }
  }

 private:
  std::map<int, double> anchor_, calls_;  // ns per call on each thread, by thread count
};

}  // namespace

int main(int argc, char** argv) {
  SetEnvironmentVariable(L"VIX_OFFICE_LOG", std::nullopt);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
