// An assembly of N files (one top assembly, sub-assemblies of up to 100 parts, 1 KiB each) checked
// in, checked out and updated through the hub's request object against the stateful PDM test
// server on loopback, at 1,000 and 10,000 files (or the sizes "--files=" names):
//
//   check in    UpdateCompleteEdit of the dependency generator's request (registration, upload of
//               every file, check-in of the top, which releases the structure below it);
//   check out   GetCurrentPdmDocHeader and MarkCheckedOut of every file;
//   update      UpdateCompleteEdit of the checked-out files (registered again, uploaded, the top
//               checked in with the structure below it).
//
// Each step is timed by processor time: the server's threads (PdmServer::ThreadsCpuMs) and the rest
// of the process, the hub (its calls run in this thread, with the HTTP adapter's). Printed at the
// end: the hub's and the server's milliseconds per file of each step at every N, with the growth
// against the 1,000-file run. The server's time per file should stay flat: its store is indexed.
// Then the hub's peak of heap per file in each step: what the calling thread allocated and did not
// free at its highest (the request object's work and the HTTP adapter's; the server's threads are
// not counted). The generator's building of the requests is not timed. Disk flushes are off (PLATFORM_FSYNC=0).
//
//   bench_hub_check_in_out [--files=1000,10000] [--benchmark_...]
//
// 10,000 files take a minute and a half or more; "--files=1000" runs the smaller size alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/PdmDocHeader/HeaderInfo.h"
#include "Hubrelay/Preferences/HubrelayPreferences.h"
#include "Interfaces/Linkweave.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/HttpAdapter.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Win/Path.h"
#include "Platform/Xml/Dom.h"
#include "bench/HubServices.h"
#include "bench/Measures.h"
#include "bench/PeakMemory.h"
#include "testing/pdmserver/PdmServer.h"
#include "bench/WorkFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr long kPartsPerSubAssembly = 100;
constexpr std::size_t kFileBytes = 1024;

// The sizes to run: those an argument "--files=N,M,..." names (taken out of the arguments), else
// 1,000 and 10,000.
std::vector<long> TakeSizes(int* argc, char** argv) {
  std::string named = "1000,10000";
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--files=", 0) == 0) named = arg.substr(8);
    else argv[kept++] = argv[i];
  }
  *argc = kept;
  std::vector<long> sizes;
  std::stringstream list(named);
  for (std::string item; std::getline(list, item, ',');)
    if (long n = std::strtol(item.c_str(), nullptr, 10); n > 1) sizes.push_back(n);
  return sizes;
}

// One file of the assembly: its path as the client names it, and its parent (-1 for the top).
struct CadFile {
  std::wstring path;
  const wchar_t* format;
  long parent;
};

std::vector<CadFile> Assembly(long n) {
  std::vector<CadFile> files{{L"C:\\work\\top.asm", L"Assembly", -1}};
  const long subAssemblies = (n - 1 + kPartsPerSubAssembly) / (kPartsPerSubAssembly + 1);
  long parts = n - 1 - subAssemblies;
  wchar_t name[64];
  for (long s = 0; s < subAssemblies; ++s) {
    std::swprintf(name, 64, L"C:\\work\\sub%05ld.asm", s);
    const long sub = static_cast<long>(files.size());
    files.push_back({name, L"Assembly", 0});
    for (long p = 0; p < kPartsPerSubAssembly && parts > 0; ++p, --parts) {
      std::swprintf(name, 64, L"C:\\work\\part%05ld_%03ld.prt", s, p);
      files.push_back({name, L"Part", sub});
    }
  }
  return files;
}

std::vector<std::wstring> ListOf(const _variant_t& v) {
  std::vector<std::wstring> out;
  if (!(v.vt & VT_ARRAY)) return out;
  VARIANT copy = v;
  CDpOleVariant list(&copy);
  for (int i = 0; i < list.GetNumElements(); ++i) {
    _bstr_t item(list.GetString(i), false);
    out.push_back(item.length() ? std::wstring(item) : std::wstring());
  }
  return out;
}

// Processor milliseconds of a step: the hub's and the server's.
struct Cost {
  double hub = 0, server = 0;
  double peakBytes = 0;  // the hub's peak of heap during the step (its thread's allocations)
};

struct Setup {
  fs::path top;
  std::shared_ptr<ui::HeadlessBackend> backend = std::make_shared<ui::HeadlessBackend>();
  std::unique_ptr<ui::ScopedBackend> scope;
  std::unique_ptr<hubrelay::ScopedHeaderServices> services;
  std::unique_ptr<hubrelay::CHubrelayPreferences> preferences;
  DWORD cookie = 0;

  Setup() {
    ::setenv("PLATFORM_FSYNC", "0", 1);
    top = bench::MakeWorkFolder("bench-check-in-out");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    scope = std::make_unique<ui::ScopedBackend>(backend);
    SetRegistryFolder((top / "registry").string());
    // The requests come from the dependency generator beside this program.
    bench::RegisterGeneratorBesideProgram();
    cookie = bench::RegisterHttpAdapter(CLSCTX_INPROC_SERVER);
    preferences = std::make_unique<hubrelay::CHubrelayPreferences>();
    hubrelay::HeaderServices s;
    s.userName = [] { return std::wstring(L"bench"); };
    s.projectId = [] { return std::wstring(); };
    s.preferences = [this]() -> const hubrelay::CHubrelayPreferences& { return *preferences; };
    s.today = [] { return std::wstring(L"01/02/2025"); };
    services = std::make_unique<hubrelay::ScopedHeaderServices>(std::move(s));
  }
  ~Setup() {
    services.reset();
    CoRevokeClassObject(cookie);
    scope.reset();
    SetDriveFolder(L'C', std::nullopt);
    CoUninitialize();
    std::error_code ec;
    fs::remove_all(top, ec);
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// One run at N files: a server, a work folder and a request object of their own.
class Run {
 public:
  explicit Run(long n) : files_(Assembly(n)) {
    Setup& setup = TheSetup();
    dir_ = setup.top / ("run-" + std::to_string(n));
    fs::create_directories(dir_ / "c" / "work");
    SetDriveFolder(L'C', Utf8ToWide((dir_ / "c").string()));
    const std::string bytes(kFileBytes, 'x');
    for (const CadFile& f : files_) {
      const std::wstring name = f.path.substr(f.path.rfind(L'\\') + 1);
      std::ofstream(dir_ / "c" / "work" / WideToUtf8(name), std::ios::binary) << bytes;
    }
    pdmserver::Options options;
    options.mode = pdmserver::Mode::Stateful;
    options.dataDir = dir_ / "server";
    server_ = std::make_unique<pdmserver::PdmServer>(options);
    server_->Start();
    addin_ = CreateInstance<hubrelay::CAddin2Xml>();
    addin_->InitSession(L"SolidCAD", L"2024", L"<Session><User>bench</User></Session>", L"SW",
                        Utf8ToWide(server_->Host()), std::to_wstring(server_->Port()));
    addin_->SetServerPreferences(std::make_shared<hubrelay::CHubrelayPreferences>());
    addin_->SetDisplayError(VARIANT_TRUE);  // errors are kept, not shown
  }
  ~Run() {
    addin_ = nullptr;
    server_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Times a step; an error ends the program with the hub's last error.
  template <class Step>
  Cost Measure(const char* what, Step step) {
    const double process = bench::ProcessCpuMs(), server = server_->ThreadsCpuMs();
    bench::ResetThreadPeakHeap();
    const bool ok = step();
    const double serverMs = server_->ThreadsCpuMs() - server;
    Cost cost{bench::ProcessCpuMs() - process - serverMs, serverMs,
              static_cast<double>(bench::ThreadPeakHeapGrowth())};
    if (!ok) {
      const std::vector<std::wstring> texts = addin_->GetErrorTexts();
      std::fprintf(stderr, "%s failed: %s\n", what, texts.empty() ? "" : WideToUtf8(texts.back()).c_str());
      std::exit(1);
    }
    return cost;
  }

  // The registration request of the files, the headers given (none: new files).
  std::wstring Request(const std::vector<std::wstring>& headers) const {
    ComPtr<ILinkweaveCreator> creator;
    if (CoCreateInstance(CLSID_LinkweaveCreator, nullptr, CLSCTX_ALL, IID_ILinkweaveCreator,
                         reinterpret_cast<void**>(creator.put())) != S_OK)
      std::abort();
    ComPtr<IDependencyGen1> gen;
    if (creator->NewDependency1(_bstr_t(files_.front().path.c_str()), VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE,
                                VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, _bstr_t(L"bench"),
                                _bstr_t(L"SolidCAD"), gen.put()) != S_OK)
      std::abort();
    _variant_t none;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const std::wstring header = headers.empty() ? std::wstring() : headers[i];
      if (gen->AddFile(_bstr_t(files_[i].path.c_str()), _bstr_t(L"CAD"), _bstr_t(files_[i].format), _bstr_t(L"1.0"),
                       _bstr_t(header.c_str()), none, none, VARIANT_TRUE, _bstr_t(L""), _bstr_t(L"")) != S_OK)
        std::abort();
    }
    long findNumber = 0;
    for (const CadFile& f : files_) {
      if (f.parent < 0) continue;
      if (gen->LinkDocs(_bstr_t(files_[f.parent].path.c_str()), _bstr_t(f.path.c_str()), LINK_PARENT_CHILD, 1.0,
                        ++findNumber) != S_OK)
        std::abort();
    }
    _bstr_t xml;
    if (gen->get_XML(xml.GetAddress()) != S_OK) std::abort();
    return xml.str();
  }

  // Registers, uploads and checks in the files (UpdateCompleteEdit: the top's check-in releases
  // every document below it); the headers the registration answered, by file.
  std::vector<std::wstring> CheckIn(const std::wstring& request, Cost* update) {
    _variant_t names, headers;
    *update = Measure("UpdateCompleteEdit", [&] {
      return addin_->UpdateCompleteEdit(_bstr_t(request.c_str()), VARIANT_TRUE, VARIANT_FALSE, &names.GetVARIANT(),
                                        &headers.GetVARIANT()) == S_OK;
    });
    std::vector<std::wstring> texts = ListOf(headers);
    if (texts.size() != files_.size()) {
      std::fprintf(stderr, "UpdateCompleteEdit answered %zu headers for %zu files\n", texts.size(), files_.size());
      std::exit(1);
    }
    std::lock_guard lock(server_->StoreMutex());
    for (const pdmserver::Object* o : server_->GetStore().WithField(pdmserver::Field::Status, "UNDEFINED")) {
      if (o->type != "Document") continue;
      std::fprintf(stderr, "UpdateCompleteEdit left document %s revision %s checked out\n", o->key.c_str(),
                   o->revision.c_str());
      std::exit(1);
    }
    return texts;
  }

  // The current header and the check-out of every file; the headers checked out, by file.
  std::vector<std::wstring> CheckOut(Cost* current, Cost* checkOut) {
    std::vector<std::wstring> headers(files_.size());
    *current = Measure("GetCurrentPdmDocHeader", [&] {
      for (std::size_t i = 0; i < files_.size(); ++i) {
        const std::wstring name = files_[i].path.substr(files_[i].path.rfind(L'\\') + 1);
        _bstr_t header;
        if (addin_->GetCurrentPdmDocHeader(_bstr_t(name.c_str()), _bstr_t(L""), header.GetAddress()) != S_OK ||
            !header.length())
          return false;
        headers[i] = header.str();
      }
      return true;
    });
    *checkOut = Measure("MarkCheckedOut", [&] {
      for (std::wstring& text : headers) {
        BSTR header = SysAllocString(text.c_str());
        VARIANT_BOOL ok = VARIANT_FALSE;
        const HRESULT hr = addin_->MarkCheckedOut(VARIANT_FALSE, &header, &ok);
        text = BstrToWstring(header);
        SysFreeString(header);
        if (hr != S_OK || ok != VARIANT_TRUE) return false;
      }
      return true;
    });
    return headers;
  }

  long Files() const { return static_cast<long>(files_.size()); }

 private:
  std::vector<CadFile> files_;
  fs::path dir_;
  std::unique_ptr<pdmserver::PdmServer> server_;
  ComPtr<hubrelay::CAddin2Xml> addin_;
};

// The costs per file of each step, by step and size.
std::map<std::string, std::map<long, Cost>> g_perFile;

void Note(const char* step, long n, Cost cost) {
  g_perFile[step][n] = {cost.hub / static_cast<double>(n), cost.server / static_cast<double>(n),
                        cost.peakBytes / static_cast<double>(n)};
}

void BM_CheckInOutUpdate(benchmark::State& state) {
  const long n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    Run run(n);
    const std::wstring request = run.Request({});
    state.ResumeTiming();
    Cost registration, current, checkOut, update;
    run.CheckIn(request, &registration);
    std::vector<std::wstring> checkedOut = run.CheckOut(&current, &checkOut);
    state.PauseTiming();
    const std::wstring again = run.Request(checkedOut);
    state.ResumeTiming();
    run.CheckIn(again, &update);
    Note("1 check in: UpdateCompleteEdit", n, registration);
    Note("2 check out: GetCurrentPdmDocHeader", n, current);
    Note("2 check out: MarkCheckedOut", n, checkOut);
    Note("3 update: UpdateCompleteEdit", n, update);
  }
  state.counters["files"] = static_cast<double>(n);
}

void PrintSummary() {
  std::printf("\nProcessor milliseconds per file, hub / server, and their growth against 1,000 files\n");
  std::map<long, Cost> totals;
  for (const auto& [step, sizes] : g_perFile) {
    std::printf("%-38s", step.c_str());
    const auto anchor = sizes.find(1000);
    for (const auto& [n, cost] : sizes) {
      totals[n].hub += cost.hub;
      totals[n].server += cost.server;
      std::printf("  %6ld: %7.3f / %7.3f", n, cost.hub, cost.server);
      if (anchor != sizes.end() && n != 1000 && anchor->second.hub > 0 && anchor->second.server > 0)
        std::printf(" (%.2fx / %.2fx)", cost.hub / anchor->second.hub, cost.server / anchor->second.server);
    }
    std::printf("\n");
  }
  std::printf("%-38s", "all steps");
  const auto anchor = totals.find(1000);
  for (const auto& [n, cost] : totals) {
    std::printf("  %6ld: %7.3f / %7.3f", n, cost.hub, cost.server);
    if (anchor != totals.end() && n != 1000) std::printf(" (%.2fx / %.2fx)", cost.hub / anchor->second.hub, cost.server / anchor->second.server);
  }
  std::printf("\nthe server's time per file is to stay flat (its store is indexed); the hub's is the hub's own\n");
  // The hub's memory: the peak of what its thread (the request object's calls and the HTTP adapter)
  // held during each step, per file; the server's threads in the same process are not counted.
  std::printf("\nThe hub's peak of heap per file (KiB) in each step\n");
  for (const auto& [step, sizes] : g_perFile) {
    std::printf("%-38s", step.c_str());
    for (const auto& [n, cost] : sizes) std::printf("  %6ld: %8.2f", n, cost.peakBytes / 1024.0);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<long> sizes = TakeSizes(&argc, argv);
  bench::WatchThisThread();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (long n : sizes)
    benchmark::RegisterBenchmark("BM_CheckInOutUpdate", BM_CheckInOutUpdate)
        ->Arg(n)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary();
  benchmark::Shutdown();
  return 0;
}
