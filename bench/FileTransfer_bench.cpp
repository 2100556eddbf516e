// IAddin2Xml::TransferFiles against the PDM test server on loopback, beside libcurl called directly
// in the same process uploading the same files to the same server (one easy handle, a PUT of each
// file as the file-transfer path takes it).
//
//   many small files: 1,000 files of 64 KiB (goal: within 2x of libcurl)
//   one large file:   one file of 512 MiB (goal: within 1.25x of libcurl)
//
// The files are registered once through the metadata update ("RegisterHalvo"); each run of
// TransferFiles then asks for a transfer folder, uploads every file into it and registers them in
// one request. The sizes are fixed: they stand for a transfer, not for the user's data. Disk
// flushes of the server's durable writes are off (PLATFORM_FSYNC=0): the transfer is measured, not
// the disk. The medians and their ratios are printed at the end.
//
//   bench_file_transfer [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/HttpAdapter.h"
#include "Platform/Ui/Headless.h"
#include "bench/HubServices.h"
#include "bench/Measures.h"
#include "testing/pdmserver/PdmServer.h"
#include "bench/WorkFolder.h"

namespace {

namespace fs = std::filesystem;

struct Shape {
  const char* name;
  int files;
  std::size_t bytes;
};
constexpr Shape kSmall{"1000 x 64 KiB", 1000, 64 * 1024};
constexpr Shape kLarge{"1 x 512 MiB", 1, std::size_t{512} << 20};

void WriteRandom(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block((1 << 20) / 8);
  std::uint64_t x = 0x2545F4914F6CDD1Dull ^ bytes ^ std::hash<std::string>()(path.string());
  for (std::size_t done = 0; done < bytes;) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    const std::size_t n = std::min<std::size_t>(bytes - done, 1 << 20);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

// One shape's files, registered on the server through the request object.
struct Files {
  fs::path folder;
  std::vector<fs::path> paths;
  _bstr_t reply;  // the update reply TransferFiles takes
};

struct Setup {
  fs::path top;
  std::unique_ptr<pdmserver::PdmServer> server;
  std::shared_ptr<ui::HeadlessBackend> backend = std::make_shared<ui::HeadlessBackend>();
  std::unique_ptr<ui::ScopedBackend> scope;
  DWORD cookie = 0;
  ComPtr<hubrelay::CAddin2Xml> addin;
  std::map<std::string, Files> files;
  std::string fileUrl;

  Setup() {
    ::setenv("PLATFORM_FSYNC", "0", 1);
    top = bench::MakeWorkFolder("bench-transfer");
    pdmserver::Options options;
    options.mode = pdmserver::Mode::Stateful;
    options.dataDir = top / "server";
    server = std::make_unique<pdmserver::PdmServer>(options);
    server->Start();
    fileUrl = "http://" + server->Host() + ":" + std::to_string(server->Port()) + "/FileTransfer/file_transfer";

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    scope = std::make_unique<ui::ScopedBackend>(backend);
    SetRegistryFolder((top / "registry").string());
    // The header objects of the update come from the dependency generator beside this program.
    bench::RegisterGeneratorBesideProgram();
    cookie = bench::RegisterHttpAdapter();
    addin = CreateInstance<hubrelay::CAddin2Xml>();
    addin->InitSession(L"SolidCAD", L"2024", L"<Session><User>bench</User></Session>", L"SW",
                       Utf8ToWide(server->Host()), std::to_wstring(server->Port()));
    addin->SetDisplayError(VARIANT_TRUE);
  }
  ~Setup() {
    addin = nullptr;
    CoRevokeClassObject(cookie);
    scope.reset();
    server.reset();
    CoUninitialize();
    std::error_code ec;
    fs::remove_all(top, ec);
  }

  const Files& Of(const Shape& shape) {
    auto it = files.find(shape.name);
    if (it != files.end()) return it->second;
    Files f;
    f.folder = top / ("files-" + std::to_string(shape.files));
    fs::create_directories(f.folder);
    std::string wxFiles;
    for (int i = 0; i < shape.files; ++i) {
      const std::string name = "part-" + std::to_string(i) + ".prt";
      f.paths.push_back(f.folder / name);
      WriteRandom(f.paths.back(), shape.bytes);
      const std::string attr = "<ATTR id=\"";
      wxFiles += "<WX_FILE><DATASET id=\"FILE\"><ATTRS>" + attr + "FILE.FILE_ID\" value=\"\"/>" + attr +
                 "FILE.FILE_NAME\" value=\"" + name + "\"/>" + attr + "FILE.VERSION\" value=\"\"/></ATTRS><PARAMS>" +
                 attr + "_ACTION\" value=\"Create\"/>" + attr + "_CLIENT_PATH\" value=\"" + f.folder.string() +
                 "/\"/>" + attr + "_FILE_NO\" value=\"" + std::to_string(i) + "\"/></PARAMS></DATASET></WX_FILE>";
    }
    const std::wstring request =
        Utf8ToWide("<Request><Method><Name>RegisterHalvo</Name>" + wxFiles + "</Method></Request>");
    _variant_t names, headers;
    if (addin->UpdateMetaDataCompleteEdit(_bstr_t(request.c_str()), VARIANT_FALSE, VARIANT_FALSE, f.reply.GetAddress(),
                                          &names.GetVARIANT(), &headers.GetVARIANT()) != S_OK)
      std::abort();
    return files.emplace(shape.name, std::move(f)).first->second;
  }

  // The transfer folders of earlier runs go, so that the disk does not fill up.
  void ClearServerFiles() {
    std::error_code ec;
    for (const char* folder : {"transfer", "curl"}) fs::remove_all(server->DataDir() / folder, ec);
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

std::map<std::string, std::vector<double>>& Times() {
  static std::map<std::string, std::vector<double>> times;
  return times;
}

template <class Fn>
void Measure(benchmark::State& state, const Shape& shape, const char* side, Fn run) {
  Setup& s = TheSetup();
  const Files& files = s.Of(shape);
  std::vector<double>& times = Times()[std::string(side) + "/" + shape.name];
  // One run that is not measured: each side starts its measured runs from the state its own run
  // leaves (the server's files of a run just removed), not from whatever the other side left.
  s.ClearServerFiles();
  ::sync();
  if (!run(s, files)) state.SkipWithError("the transfer failed");
  for (auto _ : state) {
    state.PauseTiming();
    s.ClearServerFiles();
    // Every run starts with no dirty pages of an earlier one (or of the files' making) waiting to
    // be written back: neither side pays for the other's writes.
    ::sync();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!run(s, files)) state.SkipWithError("the transfer failed");
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * shape.files * shape.bytes));
}

bool HubTransfer(Setup& s, const Files& files) {
  return s.addin->TransferFiles(files.reply, _bstr_t(L""), VARIANT_FALSE) == S_OK;
}

size_t ReadFile(char* buffer, size_t size, size_t count, void* file) {
  return std::fread(buffer, size, count, static_cast<std::FILE*>(file));
}
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

bool CurlTransfer(Setup& s, const Files& files) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadFile);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
  // A kept connection waits for the server's delayed acknowledgement after every file (about 40 ms
  // on loopback): each file gets a connection of its own, which is libcurl's fastest way here.
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  bool ok = true;
  for (std::size_t i = 0; ok && i < files.paths.size(); ++i) {
    std::FILE* in = std::fopen(files.paths[i].c_str(), "rb");
    if (!in) return false;
    const std::string url = s.fileUrl + "?path=curl/" + files.paths[i].filename().string();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_READDATA, in);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(fs::file_size(files.paths[i])));
    long code = 0;
    ok = curl_easy_perform(curl) == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK &&
         code == 200;
    std::fclose(in);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return ok;
}

void BM_TransferFilesSmall(benchmark::State& state) { Measure(state, kSmall, "hub", HubTransfer); }
void BM_LibcurlSmall(benchmark::State& state) { Measure(state, kSmall, "libcurl", CurlTransfer); }
void BM_TransferFilesLarge(benchmark::State& state) { Measure(state, kLarge, "hub", HubTransfer); }
void BM_LibcurlLarge(benchmark::State& state) { Measure(state, kLarge, "libcurl", CurlTransfer); }

BENCHMARK(BM_TransferFilesSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LibcurlSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TransferFilesLarge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LibcurlLarge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

using bench::Median;

void PrintRatios() {
  std::printf("\n%-14s %12s %12s %7s\n", "files", "hub ms", "libcurl ms", "ratio");
  for (const auto& [shape, goal] : {std::pair<Shape, double>{kSmall, 2.0}, {kLarge, 1.25}}) {
    auto hub = Times().find(std::string("hub/") + shape.name);
    auto curl = Times().find(std::string("libcurl/") + shape.name);
    if (hub == Times().end() || curl == Times().end()) continue;
    const double th = Median(hub->second), tc = Median(curl->second);
    const double ratio = tc > 0 ? th / tc : 0;
    std::printf("%-14s %12.1f %12.1f %6.2fx  %s (goal %.2fx)\n", shape.name, th, tc, ratio,
                ratio <= goal ? "met" : "NOT MET", goal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  benchmark::Shutdown();
  return 0;
}
