// The add-in's mapping of N properties into a Word document (1,000, 10,000 and 32,767: a mapping
// row is found by a 16-bit index, so no mapping holds more rows): a template's N custom
// properties added to the document (AddCustomProperties, as AddMappingProperties adds them), then N
// mapped values written into them through N rules (WriteMappedValues, the last step
// of SyncMappingProperties), the rows in the reverse order of the rules. Each run starts from a new
// document, made with the clock paused. The processor time per property is printed with its ratio
// against the 1,000-property run: flat means that adding and filling a property cost the same
// however many the template names.
//
//   bench_mapping_properties [--benchmark_...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Lanternplug/Core/Connections.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Remote.h"
#include "Platform/Office/Office.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Win/Env.h"
#include "bench/Measures.h"
#include "bench/WorkFolder.h"

namespace {

namespace fs = std::filesystem;

struct Machine {
  fs::path root;
  std::unique_ptr<office::ScopedOffice> office;
  ComPtr<IDispatch> documents;
};

Machine& TheMachine() {
  static Machine m;
  return m;
}

bool SetUpMachine() {
  Machine& m = TheMachine();
  if (m.documents) return true;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  m.root = bench::MakeWorkFolder("mapping-properties-bench");
  fs::create_directories(m.root / "registry");
  SetRegistryFolder((m.root / "registry").string());
  SetComRuntimeFolder((m.root / "com").string());
  m.office = std::make_unique<office::ScopedOffice>();
  if (m.office->Result() != S_OK) return false;
  ComPtr<IDispatch> word;
  _variant_t documents;
  if (FAILED(office::GetObject(L"", L"Word.Application", word.put())) ||
      FAILED(DispatchInvoke(word.get(), L"Documents", DISPATCH_PROPERTYGET, {}, &documents)) ||
      documents.vt != VT_DISPATCH)
    return false;
  m.documents = ComPtr<IDispatch>(documents.pdispVal);
  return true;
}

// What the template and the host's answer hold for N properties, made once per size.
struct Mapping {
  std::vector<std::wstring> names;
  _variant_t rules, values;
  explicit Mapping(long n) {
    std::vector<std::vector<std::wstring>> ruleRows, valueRows;
    for (long i = 0; i < n; ++i) {
      names.push_back(L"Property" + std::to_wstring(i));
      std::vector<std::wstring> rule(11);
      rule[1] = L"ITEM.ATTRIBUTE" + std::to_wstring(i);
      rule[9] = L"CUSTOM";
      rule[10] = names.back();
      ruleRows.push_back(std::move(rule));
    }
    for (long i = n - 1; i >= 0; --i) valueRows.push_back({L"ITEM.ATTRIBUTE" + std::to_wstring(i), L"value " + std::to_wstring(i)});
    // Tables of texts, first index the column, second the row.
    rules = testarrays::MakeTable(0, 0, ruleRows, VT_VARIANT);
    values = testarrays::MakeTable(0, 0, valueRows, VT_VARIANT);
  }
};

std::map<long, double> g_perProperty;  // microseconds, the median run of each size

void BM_MappingProperties(benchmark::State& state) {
  const long n = static_cast<long>(state.range(0));
  if (!SetUpMachine()) {
    state.SkipWithError("the machine could not be made");
    return;
  }
  const Mapping mapping(n);
  std::vector<double> runs;
  for (auto _ : state) {
    state.PauseTiming();
    _variant_t doc;
    if (FAILED(DispatchInvoke(TheMachine().documents.get(), L"Add", DISPATCH_METHOD, {}, &doc))) {
      state.SkipWithError("no document");
      return;
    }
    const double start = bench::ThreadCpuMs();
    state.ResumeTiming();
    mConnections::AddCustomProperties(doc.pdispVal, mapping.names);
    mConnections::WriteMappedValues(doc.pdispVal, mapping.rules, mapping.values);
    state.PauseTiming();
    runs.push_back((bench::ThreadCpuMs() - start) * 1e3 / static_cast<double>(n));
    // The last property holds its value.
    _variant_t properties, last, value;
    DispatchInvoke(doc.pdispVal, L"CustomDocumentProperties", DISPATCH_PROPERTYGET, {}, &properties);
    DispatchInvoke(properties.pdispVal, L"Item", DISPATCH_PROPERTYGET, {_variant_t(n)}, &last);
    if (last.vt != VT_DISPATCH || FAILED(DispatchInvoke(last.pdispVal, L"Value", DISPATCH_PROPERTYGET, {}, &value)) ||
        value.vt != VT_BSTR || BstrToWstring(value.bstrVal) != L"value " + std::to_wstring(n - 1)) {
      state.SkipWithError("the last property was not written");
      return;
    }
    DispatchInvoke(doc.pdispVal, L"Close", DISPATCH_METHOD, {_variant_t(false)}, nullptr);
    state.ResumeTiming();
  }
  g_perProperty[n] = bench::Median(runs);
  state.counters["cpu_us_per_property"] = g_perProperty[n];
}

BENCHMARK(BM_MappingProperties)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_MappingProperties)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MappingProperties)->Arg(32767)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunReported(argc, argv, [] {
    bench::PrintPerUnitTimes("adding and filling a template's properties, processor time per property (median of the runs)",
                             g_perProperty, "properties", "property");
    Machine& m = TheMachine();
    m.documents = nullptr;
    m.office.reset();
    std::error_code ec;
    fs::remove_all(m.root, ec);
  });
}
