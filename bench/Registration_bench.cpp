// The registration request of an assembly of N files (1,000, 10,000 and 100,000): one top assembly,
// sub-assemblies of up to 100 parts each, a parent-child link for every part and sub-assembly. A
// client run (a generator from the creator, AddFile for every file, LinkDocs for every link, the
// XML text read, the generator and the text released) is set beside pugixml building and
// serialising the same document, byte for byte, in the same process. The goal: the client run
// within 3 times the anchor at every N, and its time per file flat from 1,000 to 100,000 files.
// Each run also reports the milliseconds of its steps (AddFile, LinkDocs, XML, the release), the
// request's characters per file and the page faults per thousand files (memory new to the process:
// on a virtual machine each costs far more than the writing), and the end of the output the time
// per file at each N against the smallest N's, for both sides.
// Between LinkDocs and XML the quantity and mask of every link are updated with the clock paused:
// the anchor has no such step, so they are timed apart, their time per file printed at the end.
//
// Both sides run twice: first with memory as the allocator handles it, then with the process
// keeping the memory it frees. On a machine where memory new to the process is dear (a virtual
// machine that backs each page when it is first written) the first set mostly measures that: the
// request is a BSTR of 4-byte characters, four times the bytes of pugixml's UTF-8 text.
//
//   bench_registration [--benchmark_...]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Interfaces/Linkweave.h"
#include "Linkweave/LinkweaveCreator.h"
#include "bench/GeneratorEnvironment.h"
#include "bench/Measures.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"

namespace {

namespace fs = std::filesystem;

constexpr long kPartsPerSubAssembly = 100;
constexpr const char* kApplication = "BenchCAD";
// The quantity of every link after the updates, and as the request writes it.
constexpr double kUpdatedQuantity = 2.0;
constexpr const char* kUpdatedQuantityText = "2.000000";

// One file of the assembly as the client names it, and its values in the request.
struct BenchFile {
  std::string key;         // upper-cased name
  std::string clientPath;  // "C:/work/..." with a closing "/"
  std::string format;
  std::string appFormatType;
  _bstr_t fullName;
  _bstr_t formatText;
  _bstr_t appFormatTypeText;
};

// One parent-child link.
struct BenchLink {
  size_t parent;
  size_t child;
  long findNumber;
};

// The assembly of N files with everything the client passes prepared beforehand, and the links in
// the order of their keys (the order of the request).
struct Assembly {
  std::vector<BenchFile> files;
  std::vector<BenchLink> links;
  std::vector<size_t> linkOrder;
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

Assembly MakeAssembly(long n) {
  Assembly a;
  const long subAssemblies = (n - 1 + kPartsPerSubAssembly) / (kPartsPerSubAssembly + 1);
  auto add = [&](const std::string& folder, const std::string& name, bool assembly) {
    BenchFile f;
    f.key = Upper(name);
    f.clientPath = "C:/work/" + folder + "/";
    f.format = assembly ? "ASM" : "PRT";
    f.appFormatType = assembly ? "Assembly" : "Part";
    f.fullName = _bstr_t(Utf8ToWide("C:\\work\\" + folder + "\\" + name).c_str());
    f.formatText = _bstr_t(Utf8ToWide(f.format).c_str());
    f.appFormatTypeText = _bstr_t(Utf8ToWide(f.appFormatType).c_str());
    a.files.push_back(std::move(f));
    return a.files.size() - 1;
  };
  char name[64];
  const size_t top = add("top", "Top.asm", true);
  long parts = n - 1 - subAssemblies;
  for (long s = 0; s < subAssemblies; ++s) {
    std::snprintf(name, sizeof name, "Sub%05ld.asm", s);
    const size_t sub = add("sub", name, true);
    a.links.push_back({top, sub, s + 1});
    for (long p = 0; p < kPartsPerSubAssembly && parts > 0; ++p, --parts) {
      std::snprintf(name, sizeof name, "Part%05ld_%03ld.prt", s, p);
      const size_t part = add("parts", name, false);
      a.links.push_back({sub, part, p + 1});
    }
  }
  a.linkOrder.resize(a.links.size());
  for (size_t i = 0; i < a.links.size(); ++i) a.linkOrder[i] = i;
  auto key = [&](size_t i) {
    return a.files[a.links[i].parent].key + "#Default#" + a.files[a.links[i].child].key + "#Default";
  };
  std::sort(a.linkOrder.begin(), a.linkOrder.end(), [&](size_t x, size_t y) { return key(x) < key(y); });
  return a;
}


const Assembly& AssemblyOf(long n) {
  static std::map<long, Assembly> made;
  auto found = made.find(n);
  if (found == made.end()) found = made.emplace(n, MakeAssembly(n)).first;
  return found->second;
}

// ---- The client run ---------------------------------------------------------------------------

// Seconds spent in each step of the client run, summed over the runs.
struct Steps {
  double create = 0, addFile = 0, linkDocs = 0, updates = 0, xml = 0, release = 0;
};

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point& mark) {
  const Clock::time_point now = Clock::now();
  const double seconds = std::chrono::duration<double>(now - mark).count();
  mark = now;
  return seconds;
}

// The request text, or null after a failure.
_bstr_t Register(const Assembly& a, Steps& steps, benchmark::State* state) {
  Clock::time_point mark = Clock::now();
  ComPtr<CLinkweaveCreator> creator = CreateInstance<CLinkweaveCreator>();
  ComPtr<IDependencyGen1> gen;
  _bstr_t top(L"top.asm"), user(L"bench"), app(Utf8ToWide(kApplication).c_str()), none(L""), version(L"1");
  if (creator->NewDependency1(top, VARIANT_FALSE, 0, 0, 0, 0, 0, 0, user, app, &gen) != S_OK) return {};
  steps.create += Since(mark);
  VARIANT empty;
  VariantInit(&empty);
  for (const BenchFile& f : a.files) {
    if (gen->AddFile(f.fullName, f.formatText, f.appFormatTypeText, version, none, empty, empty, VARIANT_TRUE, none,
                     none) != S_OK)
      return {};
  }
  steps.addFile += Since(mark);
  for (const BenchLink& l : a.links) {
    if (gen->LinkDocs(a.files[l.parent].fullName, a.files[l.child].fullName, LINK_PARENT_CHILD, 1.0,
                      l.findNumber) != S_OK)
      return {};
  }
  steps.linkDocs += Since(mark);
  if (state) state->PauseTiming();
  // Every link counted twice as often, its mask given again.
  for (const BenchLink& l : a.links) {
    const _bstr_t& parent = a.files[l.parent].fullName;
    const _bstr_t& child = a.files[l.child].fullName;
    if (gen->UpdateQuantity(parent, child, kUpdatedQuantity) != S_OK ||
        gen->UpdateLinkMask(parent, child, LINK_PARENT_CHILD) != S_OK)
      return {};
  }
  steps.updates += Since(mark);
  if (state) state->ResumeTiming();
  BSTR text = nullptr;
  if (gen->get_XML(&text) != S_OK || !text) return {};
  steps.xml += Since(mark);
  gen = nullptr;
  creator = nullptr;
  _bstr_t owned(text, false);
  steps.release += Since(mark);
  return owned;
}

// ---- The anchor: pugixml builds and serialises the same document ----------------------------------

struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

void Attr(pugi::xml_node parent, const char* id, const std::string& value) {
  pugi::xml_node attr = parent.append_child("ATTR");
  attr.append_attribute("id").set_value(id);
  attr.append_attribute("value").set_value(value.c_str());
}

[[gnu::noinline]] std::string BuildWithPugixml(const Assembly& a) {
  pugi::xml_document doc;
  pugi::xml_node method = doc.append_child("Request").append_child("Method");
  method.append_child("Name").text().set("RegisterHalvo");
  char number[32];
  for (size_t i = 0; i < a.files.size(); ++i) {
    const BenchFile& f = a.files[i];
    pugi::xml_node wx = method.append_child("WX_FILE");
    pugi::xml_node dataset = wx.append_child("DATASET");
    dataset.append_attribute("id").set_value("FILE");
    pugi::xml_node attrs = dataset.append_child("ATTRS");
    Attr(attrs, "FILE.FILE_ID", "");
    Attr(attrs, "FILE.FILE_NAME", f.key);
    Attr(attrs, "FILE.FORMAT", f.format);
    Attr(attrs, "FILE.OBJECT_TYPE", "File");
    Attr(attrs, "FILE.ORIGINATING_APP", kApplication);
    Attr(attrs, "FILE.VERSION", "");
    pugi::xml_node params = dataset.append_child("PARAMS");
    Attr(params, "_ACTION", "Create");
    Attr(params, "_CLIENT_PATH", f.clientPath);
    std::snprintf(number, sizeof number, "%zu", i);
    Attr(params, "_FILE_NO", number);

    pugi::xml_node document = wx.append_child("DOC");
    document.append_attribute("id").set_value("DOC");
    attrs = document.append_child("ATTRS");
    Attr(attrs, "DOC.APP_FORMAT_TYPE", f.appFormatType);
    Attr(attrs, "DOC.DOC_KEY", "");
    Attr(attrs, "DOC.DOC_NAME", f.key);
    Attr(attrs, "DOC.OBJECT_TYPE", "Document");
    Attr(attrs, "DOC.ORIGINATING_APP", kApplication);
    Attr(attrs, "DOC.REVISION", "");
    params = document.append_child("PARAMS");
    Attr(params, "_ACTION", "Create");

    pugi::xml_node item = wx.append_child("ITEM");
    item.append_attribute("id").set_value("ITEM");
    attrs = item.append_child("ATTRS");
    Attr(attrs, "ITEM.CAD_INSTANCE_NAME", "Default");
    Attr(attrs, "ITEM.ITEM_KEY", "");
    Attr(attrs, "ITEM.ITEM_NAME", f.key);
    Attr(attrs, "ITEM.OBJECT_TYPE", "Item");
    Attr(attrs, "ITEM.ORIGINATING_APP", kApplication);
    Attr(attrs, "ITEM.ORIGINATING_ITEM", "Yes");
    Attr(attrs, "ITEM.REVISION", "");
    params = item.append_child("PARAMS");
    Attr(params, "_ACTION", "Create");
  }
  for (size_t index : a.linkOrder) {
    const BenchLink& l = a.links[index];
    const std::string& parent = a.files[l.parent].key;
    const std::string& child = a.files[l.child].key;
    pugi::xml_node tree = method.append_child("DOC_TREE");
    tree.append_attribute("file1").set_value(parent.c_str());
    tree.append_attribute("file2").set_value(child.c_str());
    pugi::xml_node items = method.append_child("ITEM_TREE");
    items.append_attribute("file1").set_value(parent.c_str());
    items.append_attribute("file2").set_value(child.c_str());
    items.append_attribute("Quantity").set_value(kUpdatedQuantityText);
    std::snprintf(number, sizeof number, "%04ld", l.findNumber);
    items.append_attribute("FindNo").set_value(number);
    items.append_attribute("ParentVariantName").set_value("Default");
    items.append_attribute("ChildVariantName").set_value("Default");
  }
  StringWriter writer;
  doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  writer.text += "\r\n";
  return std::move(writer.text);
}

// ---- Benchmarks --------------------------------------------------------------------------------

// The registration the loop measures, and only that: kept out of line so that bench/instructions.sh
// counts its instructions without the check run before the loop.
[[gnu::noinline]] _bstr_t RegisterMeasured(const Assembly& a, Steps& steps, benchmark::State* state) {
  return Register(a, steps, state);
}

// The page faults of the process so far that needed no reading (memory new to the process).
long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void BM_Registration(benchmark::State& state) {
  UseGeneratorEnvironment("bench-registration");
  const Assembly& a = AssemblyOf(state.range(0));
  // Both sides write the same bytes.
  static std::map<long, bool> checked;
  if (!checked[state.range(0)]) {
    Steps ignored;
    const _bstr_t text = Register(a, ignored, nullptr);
    if (!text) {
      state.SkipWithError("the registration failed");
      return;
    }
    if (WideToUtf8(text.str()) != BuildWithPugixml(a)) {
      state.SkipWithError("the request differs from the anchor's document");
      return;
    }
    checked[state.range(0)] = true;
  }
  Steps steps;
  double characters = 0;
  const long faultsBefore = MinorFaults();
  for (auto _ : state) {
    _bstr_t text = RegisterMeasured(a, steps, &state);
    characters = text.length();
    benchmark::DoNotOptimize(text.GetBSTR());
  }
  const double faults = static_cast<double>(MinorFaults() - faultsBefore);
  state.counters["files"] = static_cast<double>(a.files.size());
  // The request's characters, and the pages the process touched for the first time, per file.
  state.counters["chars_per_file"] = characters / static_cast<double>(a.files.size());
  state.counters["faults_per_1k_files"] =
      faults / static_cast<double>(state.iterations()) / static_cast<double>(a.files.size()) * 1e3;
  // Milliseconds per run of each step (the text is freed outside them).
  const double runs = static_cast<double>(state.iterations());
  state.counters["AddFile_ms"] = steps.addFile / runs * 1e3;
  state.counters["LinkDocs_ms"] = steps.linkDocs / runs * 1e3;
  state.counters["updates_ms"] = steps.updates / runs * 1e3;
  state.counters["XML_ms"] = steps.xml / runs * 1e3;
  state.counters["release_ms"] = (steps.release + steps.create) / runs * 1e3;
}

void BM_PugixmlAnchor(benchmark::State& state) {
  const Assembly& a = AssemblyOf(state.range(0));
  for (auto _ : state) {
    std::string text = BuildWithPugixml(a);
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["files"] = static_cast<double>(a.files.size());
}

using bench::KeepFreedMemory;

void BM_RegistrationKeptMemory(benchmark::State& state) {
  KeepFreedMemory();
  BM_Registration(state);
}

void BM_PugixmlAnchorKeptMemory(benchmark::State& state) {
  KeepFreedMemory();
  BM_PugixmlAnchor(state);
}

constexpr long kSizes[] = {1000, 10000, 100000};

// Each size's two sides run one after the other, so that the load of the machine at the time
// weighs on both alike.
void RegisterBenchmarks() {
  const std::pair<const char*, void (*)(benchmark::State&)> sets[][2] = {
      {{"Registration", BM_Registration}, {"Pugixml", BM_PugixmlAnchor}},
      {{"Registration_KeptMemory", BM_RegistrationKeptMemory}, {"Pugixml_KeptMemory", BM_PugixmlAnchorKeptMemory}},
  };
  for (const auto& set : sets) {
    for (long n : kSizes) {
      for (const auto& [name, function] : set) {
        benchmark::RegisterBenchmark(name, function)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(5)
            ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
            ->ReportAggregatesOnly(true);
      }
    }
  }
}

// Keeps each size's median time of both sides to print the ratios at the end, and the fastest run's:
// on a machine shared with other work the fastest run is the one least slowed by it.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.aggregate_name != "median" && r.aggregate_name != "min") continue;
      const std::string name = r.run_name.function_name;
      Sizes& sizes = name.find("KeptMemory") != std::string::npos ? kept_ : default_;
      Times& times = r.aggregate_name == "min" ? sizes.fastest : sizes.median;
      const long n = std::stol(r.run_name.args);
      const double seconds = r.GetAdjustedRealTime() / 1e3;  // the unit is milliseconds
      (name.rfind("Registration", 0) == 0 ? times.registration : times.anchor)[n] = seconds;
      if (r.aggregate_name != "median") continue;
      auto files = r.counters.find("files");
      if (files != r.counters.end()) sizes.files[n] = files->second.value;
      auto updates = r.counters.find("updates_ms");
      if (updates != r.counters.end()) sizes.updates[n] = updates->second.value / 1e3;
    }
  }
  void PrintRatios() const {
    Print("memory as the allocator handles it", default_);
    Print("freed memory kept by the process", kept_);
  }

 private:
  // Seconds of each side by size.
  struct Times {
    std::map<long, double> registration;
    std::map<long, double> anchor;
  };
  struct Sizes {
    Times median;
    Times fastest;  // the fastest run of each side
    std::map<long, double> files;
    std::map<long, double> updates;  // seconds of the updates, outside the registration's time
  };
  // One size measured on both sides, per file and against the smallest size.
  struct Line {
    long n;
    double files, seconds, anchorSeconds, perFile, perFileGrowth, anchorPerFile, anchorPerFileGrowth;
  };

  template <typename Show>
  static void EachSize(const Times& times, const std::map<long, double>& files, Show show) {
    double first = 0, anchorFirst = 0;
    for (const auto& [n, seconds] : times.registration) {
      auto anchor = times.anchor.find(n);
      auto count = files.find(n);
      if (anchor == times.anchor.end() || anchor->second <= 0 || count == files.end()) continue;
      const double perFile = seconds / count->second * 1e6;
      const double anchorPerFile = anchor->second / count->second * 1e6;
      if (first == 0) first = perFile;
      if (anchorFirst == 0) anchorFirst = anchorPerFile;
      show(Line{n, count->second, seconds, anchor->second, perFile, perFile / first, anchorPerFile,
                 anchorPerFile / anchorFirst});
    }
  }

  static void Print(const char* title, const Sizes& sizes) {
    if (sizes.median.registration.empty()) return;
    std::printf("Registration against pugixml, %s:\n", title);
    double updatesFirst = 0;
    EachSize(sizes.median, sizes.files, [&](const Line& l) {
      const double ratio = l.seconds / l.anchorSeconds;
      std::printf("  N = %6ld: registration %9.2f ms, pugixml %8.2f ms, ratio %5.2f (goal 3 or less) %s; "
                  "per file %.2f us (%.2fx the smallest N's), pugixml %.2f us (%.2fx)\n",
                  l.n, l.seconds * 1e3, l.anchorSeconds * 1e3, ratio, ratio <= 3 ? "met" : "NOT MET", l.perFile,
                  l.perFileGrowth, l.anchorPerFile, l.anchorPerFileGrowth);
      auto updates = sizes.updates.find(l.n);
      if (updates == sizes.updates.end()) return;
      const double updatesPerFile = updates->second / l.files * 1e6;
      if (updatesFirst == 0) updatesFirst = updatesPerFile;
      std::printf("            quantity and mask updates (not in the time above): per file %.2f us (%.2fx)\n",
                  updatesPerFile, updatesPerFile / updatesFirst);
    });
    EachSize(sizes.fastest, sizes.files, [](const Line& l) {
      std::printf("  fastest runs, N = %6ld: ratio %5.2f; per file %.2f us (%.2fx), pugixml %.2f us (%.2fx)\n", l.n,
                  l.seconds / l.anchorSeconds, l.perFile, l.perFileGrowth, l.anchorPerFile, l.anchorPerFileGrowth);
    });
  }

  Sizes default_;
  Sizes kept_;
};

}  // namespace

int main(int argc, char** argv) {
  RegisterBenchmarks();
  RatioReporter reporter;
  return bench::RunReported(argc, argv, reporter, [&] { reporter.PrintRatios(); });
}
