// A failed registration of a module of N classes (10, 40 and 160), registered over an earlier
// registration from another folder: every script runs and the last one fails after writing its keys,
// so the registrar reads what every key held, the run writes the new keys, and everything is put back.
// The anchor, in the same process: the same module registered without failure (alternating between
// the two folders, so that it writes as many keys). The goal: the failed run within 3 times the
// anchor at every N, the ratio flat across the sizes (reading and putting back cost a map look-up
// and the key's own values per key, nothing that grows with the registry). Disk flushes are off
// (PLATFORM_FSYNC=0): each registry change replaces its root's file, which both sides pay alike.
//
//   bench_registrar_restore [--benchmark_...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Platform/Com/Registrar.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/testsupport/TempRegistry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Replace.h"
#include "bench/Measures.h"

namespace {

std::vector<std::wstring> ModuleScripts(long classes) {
  const GUID lib = {0x0B1C2D3E, 0x1234, 0x4567, {0x89, 0xAB, 0xCD, 0xEF, 0x00, 0x00, 0x00, 0x00}};
  std::vector<std::wstring> scripts;
  for (long i = 0; i < classes; ++i) {
    GUID clsid = lib;
    clsid.Data2 = static_cast<unsigned short>(i + 1);
    const std::wstring progId = L"Bench.Class" + std::to_wstring(i);
    scripts.push_back(InprocClassScript(clsid, L"Bench Class", progId, progId + L".1", &lib));
  }
  scripts.push_back(TypeLibScript(lib, L"BENCHLib"));
  return scripts;
}

std::map<std::wstring, std::wstring> ModuleAt(const wchar_t* folder) {
  return {{L"MODULE", std::wstring(folder) + L"/libbench.so"}};
}

// A registry folder of its own, with the module registered from /old.
class BenchRegistry {
 public:
  explicit BenchRegistry(const std::vector<std::wstring>& scripts) {
    // The run measures the registrar, not the disk.
    SetEnvironmentVariable(std::wstring_view(L"PLATFORM_FSYNC"), std::wstring_view(L"0"));
    ok_ = !DiskFlushesEnabled() && !registry_.dir().empty() && RegisterScripts(scripts, ModuleAt(L"/old")) == S_OK;
  }
  bool ok() const { return ok_; }

 private:
  TempRegistry registry_;
  bool ok_ = false;
};

void BM_FailedRegistration(benchmark::State& state) {
  const std::vector<std::wstring> scripts = ModuleScripts(state.range(0));
  BenchRegistry registry(scripts);
  if (!registry.ok()) {
    state.SkipWithError("the module could not be registered (or disk flushes are on)");
    return;
  }
  const std::size_t last = scripts.size() - 1;
  for (auto _ : state) {
    std::size_t seen = 0;
    const HRESULT hr = RegisterScripts(scripts, ModuleAt(L"/new"), nullptr,
                                       [&](std::wstring_view script, bool doRegister,
                                           const std::map<std::wstring, std::wstring>& replacements, std::wstring* error) {
                                         const HRESULT ran = RunRegistrationScript(script, doRegister, replacements, error);
                                         return seen++ == last ? E_FAIL : ran;
                                       });
    if (hr != E_FAIL) {
      state.SkipWithError("the registration did not fail as arranged");
      break;
    }
  }
  std::wstring server;
  if (RegGetString(HKEY_CLASSES_ROOT, L"Bench.Class0.1\\CLSID", L"", &server) != ERROR_SUCCESS)
    state.SkipWithError("the earlier registration was not put back");
  state.counters["classes"] = static_cast<double>(state.range(0));
}

void BM_Registration(benchmark::State& state) {
  const std::vector<std::wstring> scripts = ModuleScripts(state.range(0));
  BenchRegistry registry(scripts);
  if (!registry.ok()) {
    state.SkipWithError("the module could not be registered (or disk flushes are on)");
    return;
  }
  bool toNew = true;
  for (auto _ : state) {
    if (RegisterScripts(scripts, ModuleAt(toNew ? L"/new" : L"/old")) != S_OK) {
      state.SkipWithError("the registration failed");
      break;
    }
    toNew = !toNew;
  }
  state.counters["classes"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_Registration)->ArgName("classes")->Arg(10)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FailedRegistration)->ArgName("classes")->Arg(10)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's time to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.iterations > 0 && !r.error_occurred) ms_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }
  void PrintRatios() const {
    for (int n : {10, 40, 160}) {
      const std::string suffix = "/classes:" + std::to_string(n) + "/real_time";
      auto anchor = ms_.find("BM_Registration" + suffix);
      auto failed = ms_.find("BM_FailedRegistration" + suffix);
      if (anchor == ms_.end() || failed == ms_.end() || anchor->second <= 0) continue;
      std::printf("%d classes: failed registration %.2f ms, registration %.2f ms (anchor): ratio %.2f\n", n,
                  failed->second, anchor->second, failed->second / anchor->second);
    }
  }

 private:
  std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return bench::RunReported(argc, argv, reporter, [&] { reporter.PrintRatios(); });
}
