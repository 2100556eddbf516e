// A top-down run over an item structure of 1,000, 10,000 and 100,000 components (a root, one
// assembly per 100 parts, no files on the server yet) through the CAD stand-in, beside building the
// same tree in memory from the TopDownFiles reply with pugixml alone (the post over loopback, the
// parse and a map from parent to children), in the same process. The ratios are printed at the end
// with the goal: the run within 10x of the tree at each size, so that a step that grows faster than
// the structure shows.
//
//   bench_topdown [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <httplib.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/HttpAdapter.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Treesmith/GenerateTree.h"
#include "testing/cadstandin/CadStandin.h"
#include "testing/pdmserver/LoggedIn.h"
#include "testing/pdmserver/PdmServer.h"
#include "bench/WorkFolder.h"

namespace fs = std::filesystem;

namespace {

struct Fixture {
  fs::path dir;
  std::unique_ptr<pdmserver::PdmServer> server;
  std::optional<cadstandin::CadStandin> cad;
  std::shared_ptr<ui::HeadlessBackend> backend = std::make_shared<ui::HeadlessBackend>();
  std::optional<ui::ScopedBackend> scope;
  // The component count now in the server's store. Zero means nothing has been loaded yet, and
  // Load skips its rebuild when asked for this same count again.
  long loaded = 0;
  std::string properties;
  // The properties file's bytes from before the fixture overwrote it. When this is empty, no file
  // existed, so the destructor removes the file instead of restoring it.
  std::optional<std::string> earlierProperties;

  Fixture() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    dir = bench::MakeWorkFolder("bench-topdown");
    fs::create_directories(dir / "registry");
    fs::create_directories(dir / "tmp");
    // The registry folder is set before any registration below, so each registration goes under
    // the work folder.
    SetRegistryFolder((dir / "registry").string());
    SetEnvironmentVariable(L"TMP", std::optional<std::wstring_view>(Utf8ToWide((dir / "tmp").string())));
    SetEnvironmentVariable(L"PLATFORM_FSYNC", std::optional<std::wstring_view>(L"0"));
    // The generator reads its properties beside its library: what was there comes back at the end.
    properties = WideToUtf8(treesmith::LibraryFolder()) + "TopDown.properties";
    if (std::string bytes; ReadFileBytes(Utf8ToWide(properties), &bytes)) earlierProperties = std::move(bytes);
    // "SW" is the first argument Generator passes to Init. Without this entry the generator would
    // have nothing to map it to, so a failed write stops the program.
    if (!WriteFileBytes(Utf8ToWide(properties), "SW=CadStandin.IntegrationApi\r\n")) std::abort();
    outside::RegisterOutsideStandins();
    Dl_info info{};
    // dladdr finds the loaded library that holds CreateHttpAdapter, so that library's own file
    // path can be registered.
    dladdr(reinterpret_cast<void*>(&CreateHttpAdapter), &info);
    RegisterServerLibrary(info.dli_fname, true);
    RegisterServerLibrary(LINKWEAVE_LIBRARY_PATH, true);
    pdmserver::Options options;
    options.mode = pdmserver::Mode::Stateful;
    server = std::make_unique<pdmserver::PdmServer>(options);
    server->Start();
    pdmserver::LogInTo(server->Port(), L"QK");
    cad.emplace();
    scope.emplace(backend);
  }

  ~Fixture() {
    if (earlierProperties) {
      WriteFileBytes(Utf8ToWide(properties), *earlierProperties);
    } else {
      std::error_code ignored;
      fs::remove(properties, ignored);
    }
  }

  // The structure of `components` parts below assemblies of 100 below the root "R".
  void Load(long components) {
    // PugixmlTree and Generator use the same three sizes in turn, so a repeated size does not
    // rebuild the store.
    if (loaded == components) return;
    // The lock is held while the store is replaced, so the server's thread never reads a
    // half-built structure.
    std::lock_guard lock(server->StoreMutex());
    pdmserver::Store& store = server->GetStore();
    store = pdmserver::Store();
    auto item = [&](const std::string& key) {
      pdmserver::Object o;
      o.type = "Item";
      o.key = key;
      o.revision = "A";
      o.status = "UNDEFINED";
      o.attributes = {{"CAD_FILE", "Yes"}};
      store.Put(o);
    };
    item("R");
    // For components = 250, a runs over 0, 1 and 2, making assemblies A0, A1 and A2. A2 holds P200
    // to P249, so the store has 1 + 3 + 250 = 254 items.
    for (long a = 0; a * 100 < components; ++a) {
      const std::string assembly = "A" + std::to_string(a);
      item(assembly);
      store.AddLink({"PART_LIST", "R", "A", assembly, "A", {{"CHILD_LINKS.QUANTITY", "1"}}});
      // The std::min caps the last assembly at the requested count.
      for (long p = a * 100; p < std::min(components, (a + 1) * 100); ++p) {
        const std::string part = "P" + std::to_string(p);
        item(part);
        store.AddLink({"PART_LIST", assembly, "A", part, "A", {{"CHILD_LINKS.QUANTITY", "2"}}});
      }
    }
    loaded = components;
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

// Seconds of the latest iteration, keyed by "run" or "tree" and the size. main reads these after
// the benchmarks finish.
std::map<std::pair<std::string, long>, double> g_seconds;

void Generator(benchmark::State& state) {
  Fixture& f = TheFixture();
  const long n = state.range(0);
  f.Load(n);
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove_all(f.dir / "work", ignored);
    fs::create_directories(f.dir / "work");
    f.cad->GetScript().workingFolder = Utf8ToWide((f.dir / "work").string()) + L"/";
    f.cad->ClearCalls();
    // The report box is answered with IDNO ahead of time, so the run never waits on the user
    // interface.
    f.backend->Then(ui::Step::Answer(ui::Expect::Box(treesmith::kReportCaption), IDNO));
    state.ResumeTiming();
    // An own clock is kept so main can compare this time with the tree's time. Creating the
    // generator object counts as part of the run.
    auto start = std::chrono::steady_clock::now();
    ComPtr<treesmith::CGenerateTree> tree = CreateInstance<treesmith::CGenerateTree>();
    VARIANT_BOOL ok = VARIANT_FALSE;
    tree->Init(_bstr_t(L"SW"), _bstr_t(L"R"), _bstr_t(L"A"), _bstr_t(L""), -1, &ok);
    tree->Create(&ok);
    // The time is stored before ok is checked, so a failed run still appears in the table.
    g_seconds[{"run", n}] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ok != VARIANT_TRUE) state.SkipWithError("the run failed");
  }
}

void PugixmlTree(benchmark::State& state) {
  Fixture& f = TheFixture();
  const long n = state.range(0);
  f.Load(n);
  const std::string request =
      "<Request><Session><User>ann</User></Session><Method><Name>TopDownFiles</Name><IN_OBJECT id=\"ITEM\"><ATTRS>"
      "<ATTR id=\"ITEM.ITEM_KEY\" value=\"R\"/><ATTR id=\"ITEM.REVISION\" value=\"A\"/></ATTRS></IN_OBJECT>"
      "<PARAMS><PARAM id=\"Levels\" value=\"-1\"/></PARAMS></Method></Request>";
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // A fresh client each iteration puts the connection setup inside the measured time.
    httplib::Client client("127.0.0.1", f.server->Port());
    auto reply = client.Post("/VIXServer/vix", request, "text/xml");
    pugi::xml_document doc;
    doc.load_buffer(reply->body.data(), reply->body.size());
    std::map<std::pair<std::string, std::string>, std::vector<std::map<std::string, std::string>>> tree;
    // Each ITEM becomes a map of its child elements' names to their texts. It is then filed under
    // its parent's key and revision.
    for (pugi::xpath_node item : doc.select_nodes("//MethodResponse/UvoResult/ITEM")) {
      std::map<std::string, std::string> row;
      for (pugi::xml_node field : item.node().children()) row[field.name()] = field.text().as_string();
      tree[{row["PARENT_KEY"], row["PARENT_REVISION"]}].push_back(std::move(row));
    }
    benchmark::DoNotOptimize(tree);
    g_seconds[{"tree", n}] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
}

}  // namespace

// Registration order is run order, so the store is rebuilt at each size change: 1,000, 10,000,
// 100,000, then the same again for Generator.
BENCHMARK(PugixmlTree)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Generator)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-12s %12s %12s %8s  goal\n", "components", "run (ms)", "tree (ms)", "ratio");
  for (long n : {1000L, 10000L, 100000L}) {
    auto run = g_seconds.find({"run", n}), tree = g_seconds.find({"tree", n});
    // A size left out by --benchmark_filter has no pair of times and is skipped.
    if (run == g_seconds.end() || tree == g_seconds.end()) continue;
    // For example, a run of 800 ms beside a tree of 100 ms gives 8.0, which is within 10x.
    const double ratio = run->second / tree->second;
    std::printf("%-12ld %12.1f %12.1f %8.1f  %s\n", n, run->second * 1000, tree->second * 1000, ratio,
                ratio <= 10 ? "within 10x" : "NOT within 10x");
  }
  return 0;
}
