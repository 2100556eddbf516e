// The legacy generator's request for an assembly of N parts (N = 1,000, 3,000, 10,000 and 100,000):
// a top assembly and N parts described with AddFile, a Link from the top to every part (LinkDocs),
// an item linked to every part (LinkItem2Doc), an item link from the top's item to every part's
// item (LinkItem2Item) and one to an item that no file holds, then the request text read. Every
// call looks up files, links or items in the request, and puts elements into the request document
// while the generator keeps a handle to each FILE, ITEM and Link; the time per part is printed with
// its ratio against the 1,000-part run: flat means neither the look-ups nor the insertions cost
// more however large the request is (one run each).
//
//   bench_legacy_request [--benchmark_...]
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


// What the client passes, made beforehand.
struct Parts {
  _bstr_t top{L"C:\\work\\Top.sldasm"};
  std::vector<_bstr_t> names;
  std::vector<_bstr_t> itemIds;
  explicit Parts(long n) {
    for (long i = 0; i < n; ++i) {
      names.emplace_back(Utf8ToWide("C:\\work\\Part" + std::to_string(i) + ".sldprt").c_str());
      itemIds.emplace_back(Utf8ToWide("ITEM-" + std::to_string(i)).c_str());
    }
  }
};

// The whole client run; false after a failed call.
bool Describe(const Parts& parts) {
  ComPtr<CLinkweaveCreator> creator = CreateInstance<CLinkweaveCreator>();
  ComPtr<IDependencyGen> gen;
  _bstr_t user(L"bench"), app(L"BenchCAD"), none(L""), version(L"1"), format(L"SLDPRT"), type(L"Part");
  if (creator->NewDependency(_bstr_t(L"top.sldasm"), VARIANT_FALSE, 0, 0, 0, 0, 0, 0, user, app, gen.put()) != S_OK)
    return false;
  const _variant_t noAttributes;
  auto add = [&](const _bstr_t& name) {
    return gen->AddFile(name, format, type, version, none, noAttributes, VARIANT_TRUE, none, none) == S_OK;
  };
  if (!add(parts.top) || gen->LinkItem2Doc(parts.top, _bstr_t(L"TOP"), _bstr_t(L"A"), none, none, VARIANT_TRUE) != S_OK)
    return false;
  const _bstr_t revision(L"A"), description(L"Part");
  for (size_t i = 0; i < parts.names.size(); ++i) {
    if (!add(parts.names[i])) return false;
    if (gen->LinkDocs(parts.top, parts.names[i], LINK_PARENT_CHILD, 1.0, static_cast<long>(i + 1)) != S_OK)
      return false;
    if (gen->LinkItem2Doc(parts.names[i], parts.itemIds[i], revision, description, none, VARIANT_TRUE) != S_OK)
      return false;
    if (gen->LinkItem2Item(parts.top, none, parts.itemIds[i], revision, description, 1.0, 0, VARIANT_FALSE) != S_OK)
      return false;
  }
  if (gen->LinkItem2Item(parts.top, none, _bstr_t(L"LOOSE"), revision, description, 1.0, 0, VARIANT_FALSE) != S_OK)
    return false;
  BSTR text = nullptr;
  if (gen->get_XML(&text) != S_OK || !text) return false;
  SysFreeString(text);
  return true;
}

void BM_LegacyRequest(benchmark::State& state) {
  UseGeneratorEnvironment("bench-legacy-request");
  const Parts parts(state.range(0));
  for (auto _ : state) {
    if (!Describe(parts)) {
      state.SkipWithError("a call failed");
      break;
    }
  }
  state.counters["parts"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_LegacyRequest)->ArgName("parts")->Arg(1000)->Arg(3000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(1);

// Keeps each size's time per part to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto parts = r.counters.find("parts");
      if (parts == r.counters.end() || parts->second <= 0) continue;
      perPart_[static_cast<long>(parts->second.value)] = r.GetAdjustedRealTime() * 1e3 / parts->second;
    }
  }
  void PrintRatios() const {
    auto anchor = perPart_.find(1000);
    if (anchor == perPart_.end() || anchor->second <= 0) return;
    for (const auto& [n, us] : perPart_) {
      std::printf("%6ld parts: %.2f us per part, ratio %.2f against 1,000 parts\n", n, us, us / anchor->second);
    }
  }

 private:
  std::map<long, double> perPart_;  // microseconds
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return bench::RunReported(argc, argv, reporter, [&] { reporter.PrintRatios(); });
}
