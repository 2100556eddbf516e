// The DOM's load of a large reply beside pugixml's own parse of the same text, in the same process:
// the 100,000-row table-query reply (about 20 MB, ten attributes a row). The DOM's load converts
// the wide text to UTF-8 while it checks that it is well-formed (the declaration, names,
// references, the internal subset, the tree) and then has pugixml build the tree in the converted
// text. The DOM is measured on every path of the checks that this processor can run (AVX-512,
// AVX2, scalar), or on the ones named, and with no checks at all ("none": the same load with the
// checks left out, put together here from the DOM's own pieces), in turns, so that a change in the
// machine's load falls on all of them alike. Printed at the end, from the medians:
// the DOM's ratio to pugixml, and what the checks add to the DOM's time on each path, the load
// with checks against the load without (goal: at most 10 %). The same is printed from the
// thread's processor time, which a machine busy with other work disturbs less. The checks alone,
// on the converted text, are measured too. The same loads are measured for the reply with one tag
// of 100,000 characters put first, longer than the text the checks convert ahead of their reading.
//
//   bench_xml_load [--check_path=avx512|avx2|scalar|bytewise]... [--rounds=N] [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Xml/Dom.h"
#include "Platform/Xml/Internal.h"
#include "bench/Measures.h"

namespace {

std::string MakeReply(long rows) {
  std::string data =
      "<MethodResponse><ResultCode>Ok</ResultCode><UvoResult><xml xmlns:s=\"uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882\" "
      "xmlns:rs=\"urn:schemas-microsoft-com:rowset\" xmlns:z=\"#RowsetSchema\"><rs:data>";
  char row[512];
  for (long r = 0; r < rows; ++r) {
    const int n = std::snprintf(
        row, sizeof row,
        "<z:row FILE.FILE_KEY=\"F%07ld\" FILE.NAME=\"part-%06ld.prt\" FILE.REVISION=\"%c\" FILE.VERSION=\"%ld\" "
        "FILE.OWNER=\"jdoe\" FILE.STATUS=\"Released\" FILE.AREA_KEY=\"A%03ld\" FILE.SIZE=\"%ld\" "
        "FILE.CREATED=\"2024-05-%02ldT10:%02ld:00\" FILE.ORIGINATING_APP=\"SolidCAD\"/>",
        r, r, static_cast<char>('A' + r % 26), r % 9 + 1, r % 200, 1000 + r * 37 % 900000, r % 28 + 1, r % 60);
    data.append(row, static_cast<size_t>(n));
  }
  return data + "</rs:data></xml></UvoResult></MethodResponse>";
}

const std::string& Utf8Reply() {
  static const std::string reply = MakeReply(100000);
  return reply;
}
const std::wstring& WideReply() {
  static const std::wstring reply = Utf8ToWide(Utf8Reply());
  return reply;
}
// The same reply with a row that has a value of 100,000 characters first: a tag longer than the
// text the checks convert ahead of their reading.
const std::wstring& WideReplyWithLongTag() {
  static const std::wstring reply = [] {
    std::wstring text = WideReply();
    const std::wstring data = L"<rs:data>";
    text.insert(text.find(data) + data.size(), L"<z:row FILE.DESCRIPTION=\"" + std::wstring(100000, L'd') + L"\"/>");
    return text;
  }();
  return reply;
}
const std::wstring& Wide(bool longTag) { return longTag ? WideReplyWithLongTag() : WideReply(); }
std::string Key(std::string key, bool longTag) { return longTag ? key + " long tag" : key; }

std::map<std::string, std::vector<double>>& Times() {
  static std::map<std::string, std::vector<double>> times;
  return times;
}

std::map<std::string, std::vector<double>>& CpuTimes() {
  static std::map<std::string, std::vector<double>> times;
  return times;
}

using bench::ThreadCpuMs;

template <class Fn>
void Measure(benchmark::State& state, const char* key, Fn fn) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuMs();
    if (!fn()) state.SkipWithError("the reply did not load");
    CpuTimes()[key].push_back(ThreadCpuMs() - cpuStart);
    Times()[key].push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Utf8Reply().size()));
}

void BM_PugixmlParse(benchmark::State& state) {
  const std::string& text = Utf8Reply();
  Measure(state, "pugixml", [&] {
    pugi::xml_document doc;
    return static_cast<bool>(doc.load_buffer(text.data(), text.size()));
  });
}

void BM_DomLoadXml(benchmark::State& state, const std::string& path, bool longTag) {
  Xml::detail::UseCheckPath(path);
  const std::wstring& text = Wide(longTag);
  Measure(state, Key("dom " + path, longTag).c_str(), [&] {
    Xml::Document doc;
    return doc.loadXML(text);
  });
}

// What loadXML does for the reply with the checks left out: the buffer of the same size, the
// conversion of the (ASCII) text into it, pugixml's build of the tree in it, and the tree
// installed in the document.
bool LoadWithoutChecks(Xml::Document& doc, std::wstring_view text) {
  using namespace Xml::detail;
  auto tree = std::make_unique<pugi::xml_document>();
  const std::size_t capacity = text.size() + text.size() / 8 + 64;
  ParseBuffer utf8(capacity);
  if (!utf8.data() || NarrowAsciiPrefix(text, utf8.data()) != text.size()) return false;
  utf8.Shrink(text.size());
  const bool ok = static_cast<bool>(
      tree->load_buffer_inplace_own(utf8.Release(), text.size(), kParseOptions, pugi::encoding_utf8));
  Access::InstallTree(*Access::State(doc), std::move(tree));
  return ok;
}

void BM_DomLoadWithoutChecks(benchmark::State& state, bool longTag) {
  const std::wstring& text = Wide(longTag);
  Measure(state, Key("dom none", longTag).c_str(), [&] {
    Xml::Document doc;
    return LoadWithoutChecks(doc, text);
  });
}

// The well-formedness pass alone, on the converted text.
void BM_DomChecks(benchmark::State& state, const std::string& path) {
  Xml::detail::UseCheckPath(path);
  const std::string& text = Utf8Reply();
  Measure(state, ("checks " + path).c_str(), [&] {
    std::string expanded;
    bool expands = false;
    std::size_t offset = 0;
    std::wstring reason;
    return Xml::detail::CheckWellFormed(text, expanded, expands, offset, reason);
  });
}


using bench::Median;

}  // namespace

int main(int argc, char** argv) {
  // Freed memory stays with the process, so that each run measures the work and not the first
  // touch of fresh pages.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::vector<std::string> paths;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("--check_path=", 0) == 0) {
      paths.emplace_back(arg.substr(13));
      if (!Xml::detail::UseCheckPath(paths.back())) {
        std::fprintf(stderr, "the checks have no path '%s' that this processor can run\n", paths.back().c_str());
        return 1;
      }
    } else if (arg.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else {
      continue;
    }
    std::copy(argv + i + 1, argv + argc + 1, argv + i);
    --argc;
    --i;
  }
  if (paths.empty())
    for (const std::string_view path : Xml::detail::CheckPaths())
      if (path != "bytewise") paths.emplace_back(path);
  for (int round = 0; round < rounds; ++round) {
    benchmark::RegisterBenchmark("BM_PugixmlParse", BM_PugixmlParse)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    for (const bool longTag : {false, true}) {
      benchmark::RegisterBenchmark(Key("BM_DomLoadXml/none", longTag).c_str(), BM_DomLoadWithoutChecks, longTag)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
      for (const std::string& path : paths) {
        benchmark::RegisterBenchmark(Key("BM_DomLoadXml/" + path, longTag).c_str(), BM_DomLoadXml, path, longTag)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
        if (!longTag)
          benchmark::RegisterBenchmark(("BM_DomChecks/" + path).c_str(), BM_DomChecks, path)
              ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  for (auto* times : {&Times(), &CpuTimes()}) {
    const double pugi = Median((*times)["pugixml"]);
    const double none = Median((*times)["dom none"]);
    std::printf("\n%s: %.1f MB reply: pugixml parse %.2f ms, DOM loadXML without checks %.2f ms\n",
                times == &Times() ? "elapsed time" : "processor time of the thread",
                static_cast<double>(Utf8Reply().size()) / 1e6, pugi, none);
    for (const std::string& path : paths) {
      const double dom = Median((*times)["dom " + path]), checks = Median((*times)["checks " + path]);
      if (pugi <= 0 || dom <= 0 || none <= 0) continue;
      std::printf("  %-8s DOM loadXML %.2f ms: ratio %.2fx to pugixml; the checks add %.2f ms, %.1f %% of the load "
                  "without them (goal at most 10 %%) %s; the checks alone on the converted text %.2f ms\n",
                  path.c_str(), dom, dom / pugi, dom - none, 100 * (dom - none) / none,
                  dom - none <= 0.10 * none ? "met" : "NOT MET", checks);
    }
    const double noneLong = Median((*times)[Key("dom none", true)]);
    std::printf("  the reply with a tag of 100,000 characters first: DOM loadXML without checks %.2f ms\n", noneLong);
    for (const std::string& path : paths) {
      const double dom = Median((*times)[Key("dom " + path, true)]);
      if (dom <= 0 || noneLong <= 0) continue;
      std::printf("  %-8s DOM loadXML %.2f ms: the checks add %.2f ms, %.1f %% of the load without them (goal at "
                  "most 10 %%) %s\n",
                  path.c_str(), dom, dom - noneLong, 100 * (dom - noneLong) / noneLong,
                  dom - noneLong <= 0.10 * noneLong ? "met" : "NOT MET");
    }
  }
  benchmark::Shutdown();
  return 0;
}
