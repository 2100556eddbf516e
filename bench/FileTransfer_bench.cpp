// IAddin2Xml::TransferFiles against the PDM test server on loopback, beside an anchor in the same
// process doing the same work with libcurl and pugixml: it reads the rows of the same update reply
// with pugixml, asks for a transfer folder ("CreateDirectory"), uploads every file into it (a PUT
// of each file as the file-transfer path takes it) and posts the same file-update request
// ("HalvoFileUpdate"), reading each reply with pugixml; one libcurl handle, reused, makes every
// call, on a kept connection.
//
//   many small files: 1,000 files of 4 KiB and 1,000 files of 64 KiB (goal: within 1.1x of the
//                     anchor)
//   one large file:   one file of 512 MiB (goal: within 1.25x of the anchor)
//
// The files are registered once through the metadata update ("RegisterHalvo"); each run of
// TransferFiles then asks for a transfer folder, uploads every file into it and registers them in
// one request. The sizes are fixed: they stand for a transfer, not for the user's data. Disk
// flushes of the server's durable writes are off (PLATFORM_FSYNC=0): the transfer is measured, not
// the disk. The two sides run in alternating rounds (five, or --rounds=N; the side that starts
// changes from round to round), so that a change of the machine's load falls on both; the medians
// of the rounds, their ratios and the load average at the start and at the end are printed at the
// end. On a machine shared with other work, run it pinned to a few processors:
//
//   taskset -c 5-7 bench_file_transfer [--rounds=N] [--benchmark_filter=...]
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
#include <set>
#include <string>
#include <vector>

#include <pugixml.hpp>
#include <stdlib.h>
#include <sys/stat.h>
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
constexpr Shape kSmall4{"1000 x 4 KiB", 1000, 4 * 1024};
constexpr Shape kSmall64{"1000 x 64 KiB", 1000, 64 * 1024};
constexpr Shape kLarge{"1 x 512 MiB", 1, std::size_t{512} << 20};
constexpr Shape kShapes[] = {kSmall4, kSmall64, kLarge};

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
  std::string replyText;  // the same in UTF-8, as the anchor reads it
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
    f.folder = top / ("files-" + std::to_string(shape.files) + "x" + std::to_string(shape.bytes));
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
    f.replyText = WideToUtf8(std::wstring_view(static_cast<const wchar_t*>(f.reply), f.reply.length()));
    return files.emplace(shape.name, std::move(f)).first->second;
  }

  // The transfer folders of earlier runs go, so that the disk does not fill up.
  void ClearServerFiles() {
    std::error_code ec;
    fs::remove_all(server->DataDir() / "transfer", ec);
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

using Run = bool (*)(Setup&, const Files&);

void Measure(benchmark::State& state, const Shape& shape, const char* side, Run run) {
  Setup& s = TheSetup();
  const Files& files = s.Of(shape);
  const std::string key = std::string(side) + "/" + shape.name;
  std::vector<double>& times = Times()[key];
  // The first run of each side and shape is not measured (the files' first reading, the server's
  // first folders and threads).
  static std::set<std::string> warmed;
  if (warmed.insert(key).second) {
    s.ClearServerFiles();
    ::sync();
    if (!run(s, files)) state.SkipWithError("the transfer failed");
  }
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

// ---- the anchor: libcurl and pugixml ----------------------------------------------------------------

struct AnchorRow {
  std::string key, revision, name, localPath;
};

// The rows of the update reply: each FILE's dataset that is not merely opened.
std::vector<AnchorRow> AnchorRows(const std::string& reply) {
  std::vector<AnchorRow> rows;
  pugi::xml_document doc;
  if (!doc.load_buffer(reply.data(), reply.size())) return rows;
  for (const pugi::xpath_node& file : doc.select_nodes("//MethodResponse/UvoResult/FILE")) {
    const pugi::xml_node dataset = file.node().child("DATASET");
    if (std::string_view(dataset.child_value("_ACTION")) == "Open") continue;
    AnchorRow row{dataset.child_value("DSET_KEY"), dataset.child_value("REVISION"), dataset.child_value("DSET_NAME"),
                  {}};
    row.localPath = std::string(dataset.child_value("_CLIENT_PATH")) + row.name;
    rows.push_back(std::move(row));
  }
  return rows;
}

size_t ReadFile(char* buffer, size_t size, size_t count, void* file) {
  return std::fread(buffer, size, count, static_cast<std::FILE*>(file));
}
size_t Collect(char* data, size_t size, size_t count, void* text) {
  static_cast<std::string*>(text)->append(data, size * count);
  return size * count;
}

struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

class Anchor {
 public:
  explicit Anchor(const Setup& s)
      : requestUrl_("http://" + s.server->Host() + ":" + std::to_string(s.server->Port()) + "/VIXServer/vix"),
        fileUrl_(s.fileUrl), curl_(curl_easy_init()) {
    xmlHeaders_ = curl_slist_append(curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8"), "Expect:");
    fileHeaders_ =
        curl_slist_append(curl_slist_append(nullptr, "Content-Type: application/octet-stream"), "Expect:");
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer_);
    curl_easy_setopt(curl_, CURLOPT_READFUNCTION, &ReadFile);
    curl_easy_setopt(curl_, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
  }
  ~Anchor() {
    curl_slist_free_all(xmlHeaders_);
    curl_slist_free_all(fileHeaders_);
    curl_easy_cleanup(curl_);
  }
  Anchor(const Anchor&) = delete;
  Anchor& operator=(const Anchor&) = delete;

  bool Run(const std::string& updateReply) {
    const std::vector<AnchorRow> rows = AnchorRows(updateReply);
    if (rows.empty()) return false;
    // The transfer folder.
    if (!Post("<Request>" + std::string(kSession) +
              "<Method><Name>CreateDirectory</Name><Action>Register</Action></Method></Request>"))
      return false;
    pugi::xml_document folderReply;
    if (!folderReply.load_buffer(answer_.data(), answer_.size())) return false;
    const std::string directory = folderReply.select_node("//Directory").node().child_value();
    if (directory.empty()) return false;
    // The files.
    curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, fileHeaders_);
    for (const AnchorRow& row : rows) {
      std::FILE* in = std::fopen(row.localPath.c_str(), "rb");
      if (!in) return false;
      struct stat st {};
      fstat(fileno(in), &st);
      char* escaped = curl_easy_escape(curl_, (directory + "\\" + row.name).c_str(), 0);
      const std::string url = fileUrl_ + "?path=" + escaped;
      curl_free(escaped);
      curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl_, CURLOPT_READDATA, in);
      curl_easy_setopt(curl_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
      const bool ok = Perform();
      std::fclose(in);
      if (!ok) return false;
    }
    // The same file-update request, built with pugixml, and its reply read.
    pugi::xml_document update;
    pugi::xml_node method = update.append_child("Request").append_child("Method");
    method.append_child("Name").text().set("HalvoFileUpdate");
    pugi::xml_node param = method.append_child("PARAMS").append_child("PARAMS");
    param.append_attribute("id").set_value("Directory");
    param.append_attribute("value").set_value((directory + "\\").c_str());
    for (const AnchorRow& row : rows) {
      pugi::xml_node attributes = method.append_child("IN_OBJECT");
      attributes.append_attribute("id").set_value("FILE");
      attributes = attributes.append_child("ATTRS");
      for (const auto& [id, value] : {std::pair<const char*, const std::string*>{"FILE.FILE_ID", &row.key},
                                      {"FILE.VERSION", &row.revision},
                                      {"FILE.FILE_NAME", &row.name}}) {
        pugi::xml_node attribute = attributes.append_child("ATTR");
        attribute.append_attribute("id").set_value(id);
        attribute.append_attribute("value").set_value(value->c_str());
      }
    }
    StringWriter text;
    update.document_element().print(text, "", pugi::format_raw);
    // The session block goes in after "<Request>", as the hub's poster puts it.
    if (!Post("<Request>" + std::string(kSession) + text.text.substr(9))) return false;
    pugi::xml_document updateReplyDoc;
    if (!updateReplyDoc.load_buffer(answer_.data(), answer_.size())) return false;
    return std::string_view(updateReplyDoc.select_node("//MethodResponse/ResultCode").node().child_value()) == "Ok";
  }

 private:
  static constexpr const char* kSession = "<Session><User>bench</User></Session>";

  bool Post(const std::string& request) {
    curl_easy_setopt(curl_, CURLOPT_URL, requestUrl_.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, xmlHeaders_);
    curl_easy_setopt(curl_, CURLOPT_POST, 1L);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, request.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
    return Perform();
  }
  bool Perform() {
    answer_.clear();
    long code = 0;
    return curl_easy_perform(curl_) == CURLE_OK && curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK &&
           code == 200;
  }

  std::string requestUrl_, fileUrl_;
  CURL* curl_;
  curl_slist* xmlHeaders_ = nullptr;
  curl_slist* fileHeaders_ = nullptr;
  std::string answer_;
};

bool AnchorTransfer(Setup& s, const Files& files) {
  Anchor anchor(s);
  return anchor.Run(files.replyText);
}

using bench::Median;

std::string LoadAverage() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

void PrintRatios(const std::string& loadAtStart) {
  std::printf("\n%-15s %12s %12s %7s\n", "files", "hub ms", "anchor ms", "ratio");
  for (const auto& [shape, goal] : {std::pair<Shape, double>{kSmall4, 1.1}, {kSmall64, 1.1}, {kLarge, 1.25}}) {
    auto hub = Times().find(std::string("hub/") + shape.name);
    auto anchor = Times().find(std::string("anchor/") + shape.name);
    if (hub == Times().end() || anchor == Times().end()) continue;
    const double th = Median(hub->second), ta = Median(anchor->second);
    const double ratio = ta > 0 ? th / ta : 0;
    std::printf("%-15s %12.1f %12.1f %6.2fx  %s (goal %.2fx; medians of %zu and %zu runs)\n", shape.name, th, ta, ratio,
                ratio <= goal ? "met" : "NOT MET", goal, hub->second.size(), anchor->second.size());
  }
  std::printf("load average (1, 5, 15 min) at the start: %s; at the end: %s\n", loadAtStart.c_str(),
              LoadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("--rounds=", 0) != 0) continue;
    rounds = std::max(1, std::atoi(argv[i] + 9));
    std::copy(argv + i + 1, argv + argc + 1, argv + i);
    --argc;
    --i;
  }
  // Round by round, each shape by both sides, the side that starts changing from round to round.
  for (int round = 0; round < rounds; ++round) {
    for (const Shape& shape : kShapes) {
      const std::string suffix = std::string("/") + shape.name;
      auto hub = [shape](benchmark::State& state) { Measure(state, shape, "hub", HubTransfer); };
      auto anchor = [shape](benchmark::State& state) { Measure(state, shape, "anchor", AnchorTransfer); };
      for (int side = 0; side < 2; ++side) {
        benchmark::internal::Benchmark* b =
            (side + round) % 2 == 0 ? benchmark::RegisterBenchmark(("BM_TransferFiles" + suffix).c_str(), hub)
                                    : benchmark::RegisterBenchmark(("BM_Anchor" + suffix).c_str(), anchor);
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string loadAtStart = LoadAverage();
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios(loadAtStart);
  benchmark::Shutdown();
  return 0;
}
