// A CAD add-in placing N component instances under one assembly (AddCadLink, N = 1,000, 10,000
// and 100,000, each instance with an id of its own, spread over ten part files) and then deleting
// every one of them again (DelCadLink), first in the order they were placed, then last placed
// first. Files are described beforehand with the clock paused. The time per instance (adding and
// removing together) is printed with its ratio against the 1,000-instance run: flat means that
// adding and removing an instance cost the same however many the assembly holds.
//
//   bench_cad_instances [--benchmark_...]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Interfaces/Linkweave.h"
#include "Linkweave/LinkweaveCreator.h"
#include "bench/GeneratorEnvironment.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "bench/Measures.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPartFiles = 10;


// What the client passes, made beforehand: the file names and an id per instance.
struct Instances {
  _bstr_t top{L"C:\\work\\Top.asm"};
  std::vector<_bstr_t> parts;
  std::vector<_bstr_t> ids;
  explicit Instances(long n) {
    for (int p = 0; p < kPartFiles; ++p)
      parts.emplace_back(Utf8ToWide("C:\\work\\Part" + std::to_string(p) + ".prt").c_str());
    for (long i = 0; i < n; ++i) ids.emplace_back(Utf8ToWide("CAD-" + std::to_string(i)).c_str());
  }
};

// A generator holding the assembly's files and no instance.
ComPtr<IDependencyGen1> NewModel(const Instances& instances) {
  ComPtr<CLinkweaveCreator> creator = CreateInstance<CLinkweaveCreator>();
  ComPtr<IDependencyGen1> gen;
  _bstr_t user(L"bench"), app(L"BenchCAD"), none(L""), version(L"1"), format(L"fmt");
  if (creator->NewDependency1(_bstr_t(L"top.asm"), VARIANT_FALSE, 0, 0, 0, 0, 0, 0, user, app, &gen) != S_OK) return {};
  VARIANT empty;
  VariantInit(&empty);
  if (gen->AddFile(instances.top, format, _bstr_t(L"Assembly"), version, none, empty, empty, VARIANT_TRUE, none,
                   none) != S_OK)
    return {};
  for (const _bstr_t& part : instances.parts) {
    if (gen->AddFile(part, format, _bstr_t(L"Part"), version, none, empty, empty, VARIANT_TRUE, none, none) != S_OK)
      return {};
  }
  return gen;
}

// Adds every instance, then removes every one, in the order placed or last placed first.
bool AddThenRemove(IDependencyGen1& gen, const Instances& instances, bool lastFirst) {
  const _bstr_t none(L""), parentId(L"TOP");
  const size_t n = instances.ids.size();
  for (size_t i = 0; i < n; ++i) {
    if (gen.AddCadLink(instances.top, instances.parts[i % kPartFiles], LINK_PARENT_CHILD, 1.0, 1, none, parentId, none,
                       instances.ids[i]) != S_OK)
      return false;
  }
  for (size_t k = 0; k < n; ++k) {
    const size_t i = lastFirst ? n - 1 - k : k;
    if (gen.DelCadLink(instances.top, instances.parts[i % kPartFiles], LINK_PARENT_CHILD, 1.0, 1, none, parentId,
                       none, instances.ids[i]) != S_OK)
      return false;
  }
  return true;
}

void Measure(benchmark::State& state, bool lastFirst) {
  UseGeneratorEnvironment("bench-cad-instances");
  const Instances instances(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    ComPtr<IDependencyGen1> gen = NewModel(instances);
    state.ResumeTiming();
    if (!gen || !AddThenRemove(*gen, instances, lastFirst)) {
      state.SkipWithError("a call failed");
      break;
    }
    state.PauseTiming();
    gen = nullptr;
    state.ResumeTiming();
  }
  state.counters["instances"] = static_cast<double>(state.range(0));
}

void BM_AddThenRemoveInOrder(benchmark::State& state) { Measure(state, false); }
void BM_AddThenRemoveLastFirst(benchmark::State& state) { Measure(state, true); }

BENCHMARK(BM_AddThenRemoveInOrder)->ArgName("instances")->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_AddThenRemoveLastFirst)->ArgName("instances")->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  bench::MedianPerUnitReporter reporter("instances", "instance");
  return bench::RunReported(argc, argv, reporter, [&] { reporter.PrintRatios(); });
}
