// What the benchmark programs measure with and sum up by: the thread's processor time, the
// median of a series of runs, the allocator's keeping of freed memory, and the run of a program's
// benchmarks through a reporter that sums them up at the end.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <climits>
#include <cstdio>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The processor time the calling thread has used, in milliseconds.
inline double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The processor time the whole process (every thread) has used, in milliseconds.
inline double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The median of the values: the middle one, or the mean of the two middle ones of an even count;
// 0 for none.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// From the first call on, the process keeps the memory it frees: no block goes back to the system,
// none is mapped for one allocation. New memory costs much on some machines (a virtual machine
// that backs each page when first written, the kernel clearing whole huge pages); runs made after
// this show the cost of the work itself.
inline void KeepFreedMemory() {
  static const bool kept = [] {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    return true;
  }();
  (void)kept;
}

// Prints `title` over each size's microseconds per `unit` (the sizes counted in `units`) with its
// ratio against the size 1,000, then the goal: the time per unit flat across the sizes.
inline void PrintPerUnitTimes(const char* title, const std::map<long, double>& perUnit, const char* units,
                              const char* unit) {
  std::printf("\n%s\n", title);
  const auto anchor = perUnit.find(1000);
  for (const auto& [n, us] : perUnit) {
    std::printf("  %6ld %s: %8.2f us per %s", n, units, us, unit);
    if (anchor != perUnit.end() && anchor->second > 0) std::printf(", ratio %.2f against 1,000", us / anchor->second);
    std::printf("\n");
  }
  std::printf("goal: the time per %s flat across the sizes\n", unit);
}

// Keeps the median time per unit of each benchmark's runs, by the size its counter `counter` holds
// (the units a run worked through, "rows" for instance), and prints each size's time per `unit`
// ("row") and its ratio against the run of 1,000. The benchmarks time in milliseconds.
class MedianPerUnitReporter : public benchmark::ConsoleReporter {
 public:
  MedianPerUnitReporter(std::string counter, std::string unit) : counter_(std::move(counter)), unit_(std::move(unit)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.aggregate_name != "median") continue;
      auto units = r.counters.find(counter_);
      if (units == r.counters.end() || units->second <= 0) continue;
      perUnit_[r.run_name.function_name][static_cast<long>(units->second.value)] =
          r.GetAdjustedRealTime() * 1e3 / units->second;  // microseconds: the unit is milliseconds
    }
  }

  void PrintRatios() const {
    for (const auto& [name, sizes] : perUnit_) {
      auto anchor = sizes.find(1000);
      if (anchor == sizes.end() || anchor->second <= 0) continue;
      std::printf("%s:\n", name.c_str());
      for (const auto& [n, us] : sizes) {
        std::printf("  %6ld %s: %.3f us per %s, ratio %.2f against 1,000 %s\n", n, counter_.c_str(), us, unit_.c_str(),
                    us / anchor->second, counter_.c_str());
      }
    }
  }

 private:
  std::string counter_, unit_;
  std::map<std::string, std::map<long, double>> perUnit_;
};

// Runs the benchmarks the command line names through `reporter`, then `summary` (what the reporter
// prints once all have run). An argument the library does not know ends the program with 1 before
// anything runs.
template <class Summary>
int RunReported(int argc, char** argv, benchmark::BenchmarkReporter& reporter, Summary summary) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  summary();
  benchmark::Shutdown();
  return 0;
}

// The same through the library's own reporter, the one the command line chooses.
template <class Summary>
int RunReported(int argc, char** argv, Summary summary) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  summary();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
