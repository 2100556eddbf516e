// Reading registry files that a user could be sent, or that a program could write, measured by the
// heap they take and the time they cost: a file of 600 KB whose one key nests 300,000 levels (refused
// as damaged), a file whose key lies 512 levels deep (the deepest a key may be), a key of 20,000
// levels asked for through the calls (refused), beside the anchor, a file of the same 600 KB holding
// plain values under one key. Printed per input: the peak heap growth and the time, each as a ratio
// against the anchor. The registry folder is made in the benchmark's work folder under TMPDIR (else
// /tmp), removed however the benchmark ends.
//
// Beside them, the subkeys of one key read by index (RegEnumKeyEx from 0 on, as a program lists
// them) at 1,000, 10,000 and 100,000 subkeys: the time per subkey, as a ratio against 1,000.
//
//   bench_registry_read [--benchmark_...]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "bench/PeakMemory.h"
#include "bench/WorkFolder.h"

namespace {

namespace fs = std::filesystem;

enum Input { kPlainValues, kNested300000, kDeepest512, kAskedFor20000 };
const char* const kInputNames[] = {"anchor: 600 KB of plain values", "600 KB nesting 300,000 levels (refused)",
                                   "a key 512 levels deep", "a key of 20,000 levels asked for (refused)"};

struct Measured {
  double ms = 0;
  std::size_t peak = 0;
  LONG result = 0;
};
std::map<int, Measured>& Results() {
  static std::map<int, Measured> results;
  return results;
}

std::string Nested(int levels) {
  std::string text = "PDMSuite Registry 1\n[";
  for (int i = 0; i < levels; ++i) text += i ? "\\a" : "a";
  return text + "]\n\"v\"=sz:\"x\"\n";
}

std::string PlainValues(std::size_t bytes) {
  std::string text = "PDMSuite Registry 1\n[Software\\Bench]\n";
  for (int i = 0; text.size() < bytes; ++i) text += "\"Value" + std::to_string(i) + "\"=sz:\"some text of a setting\"\n";
  return text;
}

// A new registry folder, in use from now on, in the benchmark's work folder (removed however the
// benchmark ends); empty, with the benchmark skipped, when none can be made.
std::string UseNewRegistryFolder(benchmark::State& state) {
  static const fs::path work = bench::MakeWorkFolder("bench-registry-read");
  std::string folder = (work / "registry-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    state.SkipWithError("cannot make a registry folder");
    return {};
  }
  SetRegistryFolder(folder);
  return folder;
}

void BM_RegistryRead(benchmark::State& state) {
  const auto input = static_cast<Input>(state.range(0));
  const std::string folder = UseNewRegistryFolder(state);
  if (folder.empty()) return;
  const std::string file = folder + "/HKEY_CURRENT_USER.reg";
  const std::string text = input == kNested300000 ? Nested(300000)
                           : input == kDeepest512 ? Nested(512)
                           : input == kPlainValues ? PlainValues(600 * 1024)
                                                   : std::string("PDMSuite Registry 1\n");
  std::wstring deep;
  for (int i = 0; i < 20000; ++i) deep += i ? L"\\a" : L"a";
  std::size_t peak = 0;
  LONG result = ERROR_SUCCESS;
  double best = 1e300;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    RegistryDropCache();
    bench::ResetPeakHeap();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    std::wstring value;
    result = input == kAskedFor20000 ? RegSetString(HKEY_CURRENT_USER, deep, L"v", L"x")
                                     : RegGetString(HKEY_CURRENT_USER, L"Software\\Bench", L"Value0", &value);
    RegistryDropCache();
    state.PauseTiming();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    peak = std::max(peak, bench::PeakHeapGrowth());
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["result"] = static_cast<double>(result);
  state.SetLabel(kInputNames[input]);
  Results()[input] = Measured{best, peak, result};
  SetRegistryFolder("");
  std::error_code ec;
  fs::remove_all(folder, ec);
}

BENCHMARK(BM_RegistryRead)
    ->ArgName("input")
    ->DenseRange(kPlainValues, kAskedFor20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

std::map<int, double>& EnumerationResults() {  // subkeys -> best ns per subkey
  static std::map<int, double> results;
  return results;
}

void BM_RegistryEnumerate(benchmark::State& state) {
  const int subkeys = static_cast<int>(state.range(0));
  const std::string folder = UseNewRegistryFolder(state);
  if (folder.empty()) return;
  {
    std::ofstream out(folder + "/HKEY_CURRENT_USER.reg", std::ios::binary | std::ios::trunc);
    out << "PDMSuite Registry 1\n";
    for (int i = 0; i < subkeys; ++i) out << "[Software\\Bench\\Key" << i << "]\n\"v\"=sz:\"x\"\n";
  }
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, L"Software\\Bench", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    state.SkipWithError("cannot open the key");
    return;
  }
  double best = 1e300;
  int read = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    read = 0;
    for (DWORD index = 0;; ++index) {
      wchar_t name[64];
      DWORD cch = 64;
      if (RegEnumKeyEx(key, index, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      ++read;
    }
    best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  RegCloseKey(key);
  if (read != subkeys) state.SkipWithError("not every subkey was read");
  state.counters["ns_per_subkey"] = best / subkeys;
  EnumerationResults()[subkeys] = best / subkeys;
  SetRegistryFolder("");
  std::error_code ec;
  fs::remove_all(folder, ec);
}

BENCHMARK(BM_RegistryEnumerate)
    ->ArgName("subkeys")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto anchor = Results().find(kPlainValues);
  std::printf("\nRegistry reads (best of three; result: the call's error code)\n");
  for (const auto& [input, m] : Results()) {
    std::printf("  %-45s %9.2f ms %9.2f MiB  result %ld", kInputNames[input], m.ms,
                static_cast<double>(m.peak) / (1 << 20), static_cast<long>(m.result));
    if (anchor != Results().end() && anchor->second.ms > 0 && anchor->second.peak > 0)
      std::printf("  (time %.2fx, heap %.2fx the anchor)", m.ms / anchor->second.ms,
                  static_cast<double>(m.peak) / static_cast<double>(anchor->second.peak));
    std::printf("\n");
  }
  std::printf("Goal: every input read or refused within the memory rule (1 GiB), no crash.\n");
  const auto first = EnumerationResults().find(1000);
  std::printf("\nSubkeys read by index (best of three)\n");
  for (const auto& [subkeys, ns] : EnumerationResults()) {
    std::printf("  %7d subkeys %9.1f ns per subkey", subkeys, ns);
    if (first != EnumerationResults().end() && first->second > 0) std::printf("  (%.2fx 1,000)", ns / first->second);
    std::printf("\n");
  }
  std::printf("Goal: linear, the time per subkey about the same at every size.\n");
  return 0;
}
