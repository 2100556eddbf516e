// The workspace control's Refresh of an assembly of 1,000, 10,000 and 100,000 files (a document and
// an item per file) against the stateful PDM test server, until both answers are written into the
// tree and the tree is redrawn, beside the same two requests posted with the synchronous HTTP adapter
// and their replies read by pugixml alone, in the same process. The ratios are printed at the end
// with the goal: within 3x.
//
//   bench_workspace [--benchmark_filter=...]     (e.g. --benchmark_filter=/10000$ for one size)
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <pugixml.hpp>

#include "Controls/Benchview/PdmWorkspace.h"
#include "Interfaces/LinkweaveTree.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/HttpAdapter.h"
#include "Platform/Outside/HttpAsyncAdapter.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Ui/ControlHost.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Win/Env.h"
#include "testing/pdmserver/PdmServer.h"
#include "bench/WorkFolder.h"

namespace fs = std::filesystem;

namespace {

// Each size gets both benchmarks registered in main, one iteration each, in this order.
constexpr long kSizes[] = {1000, 10000, 100000};

// What every size shares: the apartment, a registry with the libraries, the headless backend.
struct Machine {
  // The process's work folder; each Fixture makes a subfolder named by its file count below it, so
  // every size's files go when the folder is removed.
  fs::path dir;
  std::shared_ptr<ui::HeadlessBackend> backend = std::make_shared<ui::HeadlessBackend>();
  std::optional<ui::ScopedBackend> scope;

  // The apartment comes first, then the work folder, which also becomes TMPDIR before anything
  // writes temporary files; the registry folder is set before the libraries are registered, so
  // their registrations land in it.
  Machine() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    dir = bench::MakeWorkFolder("bench-workspace");
    fs::create_directories(dir / "registry");
    SetRegistryFolder((dir / "registry").string());
    SetEnvironmentVariable(L"PLATFORM_FSYNC", std::optional<std::wstring_view>(L"0"));
    // The Machine lives until the process exits, so the headless backend stays in place for every
    // size.
    scope.emplace(backend);
    outside::RegisterOutsideStandins();
    // dladdr gives the file of the loaded library that defines CreateHttpAsyncAdapter, so that
    // library is registered by the path it was actually loaded from.
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&CreateHttpAsyncAdapter), &info);
    RegisterServerLibrary(info.dli_fname, true);
    RegisterServerLibrary(LINKWEAVE_LIBRARY_PATH, true);
  }
};

// Built on the first fixture's demand, once per process, and destroyed at exit.
Machine& TheMachine() {
  static Machine machine;
  return machine;
}

// One assembly of `files` files: its server, its workspace and the two requests of its Refresh.
struct Fixture {
  long files;
  fs::path dir;
  std::unique_ptr<pdmserver::PdmServer> server;
  outside::ConnectSettings settings;
  ComPtr<CPdmWorkspace> workspace;
  HWND container = 0, page = 0;
  std::wstring items, documents;  // the two requests, with the connection block

  // Starts a stateful server, fills its store, points the connect state at its port, hosts the
  // workspace control in a window, and builds the data structure whose item and document tables
  // become the two requests.
  explicit Fixture(long count) : files(count) {
    dir = TheMachine().dir / std::to_string(files);
    fs::create_directories(dir / "module");
    pdmserver::Options options;
    options.mode = pdmserver::Mode::Stateful;
    server = std::make_unique<pdmserver::PdmServer>(options);
    server->Start();
    {
      // The store lock is held while all records are put: two per file, e.g. 20,000 for the 10,000
      // size.
      std::lock_guard lock(server->StoreMutex());
      for (long i = 0; i < files; ++i) {
        server->GetStore().Put({"Item", "I-" + std::to_string(i), "1", "Item " + std::to_string(i), "RELEASED", "", "",
                                "", {}});
        server->GetStore().Put({"Document", "D-" + std::to_string(i), "A", "Drawing " + std::to_string(i), "IN_WORK",
                                "", "", "", {}});
      }
    }
    settings.sessionOpen = true;
    settings.loggedIn = {L"QK"};
    settings.info = L"<Session><User>ann</User></Session>";
    // The port is read from the started server, so Start must run before the settings are filled.
    settings.configDetails = {{L"ServerName", L"127.0.0.1"}, {L"PortNumber", std::to_wstring(server->Port())}};
    outside::SetConnectState(settings);

    workspace = CreateInstance<CPdmWorkspace>();
    workspace->SetModuleFolder(Utf8ToWide((dir / "module").string()) + L"/");
    container = CreateWindowHandle(L"container", 0, nullptr);
    page = CreateWindowEx(0, kAxWinClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 800, 600, container, 0, nullptr,
                          nullptr);
    ComPtr<IUnknown> hostUnknown;
    AtlAxGetHost(page, hostUnknown.put());
    ComPtr<IAxWinHostWindow> host;
    hostUnknown->QueryInterface(IidOf<IAxWinHostWindow>(), reinterpret_cast<void**>(host.put()));
    host->AttachControl(static_cast<IPdmWorkspace*>(workspace.get()), page);

    ComPtr<IUnknown> treeControl;
    workspace->GetTreeCtrl(treeControl.put());
    ComPtr<IPdmTree> tree;
    treeControl->QueryInterface(IidOf<IPdmTree>(), reinterpret_cast<void**>(tree.put()));
    ComPtr<IDependencyGen1> data;
    tree->NewDataStructure(_bstr_t(L"ann"), _bstr_t(L"SW"), data.put());
    for (long i = 0; i < files; ++i) {
      ComPtr<IPdmDocHeader> header;
      CoCreateInstance(CLSID_pdmDocHeader, nullptr, CLSCTX_ALL, IidOf<IPdmDocHeader>(),
                       reinterpret_cast<void**>(header.put()));
      // For i = 7 this gives p7.sldprt with DS-7, D-7 rev A and I-7 rev 1, matching the records
      // put in the store above.
      const std::wstring n = std::to_wstring(i), name = L"p" + n + L".sldprt";
      header->put_DatasetId(_bstr_t((L"DS-" + n).c_str()));
      header->put_DatasetRevision(_bstr_t(L"1"));
      header->put_DatasetName(_bstr_t(name.c_str()));
      header->put_DocId(_bstr_t((L"D-" + n).c_str()));
      header->put_DocRevision(_bstr_t(L"A"));
      header->put_ItemId(_bstr_t((L"I-" + n).c_str()));
      header->put_ItemRevision(_bstr_t(L"1"));
      _bstr_t text;
      header->GetPdmDocHeader(text.GetAddress());
      _variant_t none;
      data->AddFile(_bstr_t((L"C:\\cad\\" + name).c_str()), _bstr_t(L"SLDPRT"), _bstr_t(L"Part"), _bstr_t(L"2003"),
                    text, none, none, VARIANT_TRUE, _bstr_t(L"Default"), _bstr_t());
    }
    _variant_t files, docs, itemTable;
    data->GetObjectsCollection(&files.GetVARIANT(), &docs.GetVARIANT(), &itemTable.GetVARIANT());
    const std::wstring block = L"<Session><User>ann</User></Session>";
    // Each request is the workspace query for one table with the session block inserted;
    // SynchronousPugixml posts these same strings, so both benchmarks send identical requests.
    items = CXmlBuilderUtils::InsertConnectionInfo(CWorkspaceQuery::BuildWorkspaceQuery(L"ITEM", itemTable), block);
    documents = CXmlBuilderUtils::InsertConnectionInfo(CWorkspaceQuery::BuildWorkspaceQuery(L"DOC", docs), block);
  }
};

// The fixtures live to the end of the run.
Fixture& TheFixture(long files) {
  // Keyed by file count; operator[] makes an empty slot on first use, which is filled once, so the
  // second benchmark of a size reuses its server and workspace.
  static std::map<long, std::unique_ptr<Fixture>> fixtures;
  std::unique_ptr<Fixture>& fixture = fixtures[files];
  if (!fixture) fixture = std::make_unique<Fixture>(files);
  // Reapplied on every call, because each size has its own server and port and the fixture built
  // last may be another size's.
  outside::SetConnectState(fixture->settings);
  return *fixture;
}

// Seconds of the last iteration per file count, read by main for the table.
std::map<long, double> g_refresh, g_anchor;

// Dispatches every pending message and sleeps 200 µs until done holds; done is tested first, so a
// condition already true returns at once.
void Pump(const std::function<bool()>& done) {
  while (!done()) {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void WorkspaceRefresh(benchmark::State& state) {
  Fixture& f = TheFixture(state.range(0));
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // Counted before Refresh so the wait is for exactly two new adapters and none held: with 5
    // made before, it waits for 7 with zero held.
    const int created = f.workspace->AdaptersCreated();
    f.workspace->Refresh();
    // Without the marker file every post has its own adapter, let go once its answer is handled.
    Pump([&] { return f.workspace->AdaptersCreated() == created + 2 && f.workspace->AdaptersHeld() == 0; });
    // The time includes the pump's sleeps, so it ends up to about 200 µs after the last answer.
    g_refresh[f.files] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
}

void SynchronousPugixml(benchmark::State& state) {
  Fixture& f = TheFixture(state.range(0));
  // One synchronous adapter serves both posts in every iteration.
  ComPtr<IWininetPost> adapter;
  CreateHttpAdapter(IidOf<IWininetPost>(), reinterpret_cast<void**>(adapter.put()));
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::size_t values = 0;
    for (const std::wstring* request : {&f.items, &f.documents}) {
      LONG status = 0;
      BSTR error = nullptr, reply = nullptr;
      adapter->post(_bstr_t(L"127.0.0.1"), f.server->Port(), _bstr_t(L"/VIXServer/vix"), _bstr_t(request->c_str()),
                    &status, &error, &reply);
      // The reply is converted to UTF-8 before both BSTRs are freed, since pugixml reads a narrow
      // buffer.
      const std::string text = WideToUtf8(BstrToWstring(reply));
      SysFreeString(error);
      SysFreeString(reply);
      pugi::xml_document doc;
      doc.load_buffer(text.data(), text.size());
      // Summing the lengths of every attribute value of every row makes the parse results be read,
      // and DoNotOptimize keeps the total alive.
      for (pugi::xpath_node row : doc.select_nodes("//MethodResponse/UvoResult/xml/rs:data/z:row"))
        for (pugi::xml_attribute a : row.node().attributes()) values += std::char_traits<char>::length(a.value());
    }
    benchmark::DoNotOptimize(values);
    g_anchor[f.files] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Both runs of one size before the next size, so that its fixture is made once.
  for (long files : kSizes) {
    benchmark::RegisterBenchmark("SynchronousPugixml", SynchronousPugixml)
        ->Arg(files)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("WorkspaceRefresh", WorkspaceRefresh)
        ->Arg(files)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  // Called after the registrations so a filter can choose among them.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-8s %14s %14s %8s  goal\n", "files", "refresh (ms)", "anchor (ms)", "ratio");
  // Only sizes that both benchmarks ran are printed; a filter that runs just one leaves the other
  // map without that size.
  for (const auto& [files, refresh] : g_refresh) {
    auto anchor = g_anchor.find(files);
    if (anchor == g_anchor.end()) continue;
    // Both in seconds, so the units cancel: 600 ms against 250 ms gives 2.4, printed "within 3x".
    const double ratio = refresh / anchor->second;
    std::printf("%-8ld %14.1f %14.1f %8.1f  %s\n", files, refresh * 1000, anchor->second * 1000, ratio,
                ratio <= 3 ? "within 3x" : "NOT within 3x");
  }
  return 0;
}
