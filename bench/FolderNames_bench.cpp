// Writing n new files into one folder through the file layer, each name missing when it is looked
// up (as downloads into a work folder do), at 1,000, 10,000 and 100,000 files: made by opening a
// new file, and put in place by the durable replace (which also looks for the leftovers of killed
// writers in the folder). The time per file is printed with its ratio against the 1,000-file run
// (the anchor): flat means linear in files. The folder is made under TMPDIR (else /tmp); the
// layer's disk flushes are off.
//
//   bench_folder_names [--benchmark_...]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Replace.h"
#include "bench/WorkFolder.h"

namespace {

namespace fs = std::filesystem;

// Each iteration makes a fresh folder and times `write` for the files Part0.prt, Part1.prt, ... in it
// (state.range(0) of them); making and removing the folder is not timed.
template <class Write>
void FilesInOneFolder(benchmark::State& state, const char* failure, Write write) {
  const int files = static_cast<int>(state.range(0));
  // The iterations' folders lie in the benchmark's work folder, removed however the benchmark ends.
  static const fs::path work = bench::MakeWorkFolder("bench-folder-names");
  for (auto _ : state) {
    state.PauseTiming();
    std::string folder = (fs::temp_directory_path() / "bench-folder-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
      state.SkipWithError("cannot make a folder");
      break;
    }
    const std::wstring base = Utf8ToWide(folder) + L"/Part";
    state.ResumeTiming();
    for (int i = 0; i < files; ++i) {
      if (!write(base + std::to_wstring(i) + L".prt")) {
        state.SkipWithError(failure);
        break;
      }
    }
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(folder, ec);
    state.ResumeTiming();
  }
  state.counters["files"] = files;
}

void BM_NewFilesInOneFolder(benchmark::State& state) {
  FilesInOneFolder(state, "a file could not be made", [](const std::wstring& path) {
    File f;
    return f.Open(path, GENERIC_WRITE, 0, CREATE_NEW);
  });
}

BENCHMARK(BM_NewFilesInOneFolder)->ArgName("files")->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ReplacedFilesInOneFolder(benchmark::State& state) {
  FilesInOneFolder(state, "a file could not be written",
                   [](const std::wstring& path) { return ReplaceFileDurably(path, "content of a part"); });
}

BENCHMARK(BM_ReplacedFilesInOneFolder)->ArgName("files")->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Keeps each run's time per file to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto files = r.counters.find("files");
      if (r.iterations > 0 && files != r.counters.end() && files->second > 0) {
        perFile_[r.run_name.function_name][static_cast<int>(files->second)] = r.GetAdjustedRealTime() / files->second;
      }
    }
  }
  void PrintRatios() const {
    for (const auto& [name, perFile] : perFile_) {
      auto anchor = perFile.find(1000);
      if (anchor == perFile.end() || anchor->second <= 0) continue;
      std::printf("%s\n", name.c_str());
      for (const auto& [files, ms] : perFile) {
        std::printf("%6d files: %.4f ms per file, ratio %.2f against 1,000 files\n", files, ms, ms / anchor->second);
      }
    }
  }

 private:
  std::map<std::string, std::map<int, double>> perFile_;
};

}  // namespace

int main(int argc, char** argv) {
  SetEnvironmentVariable(std::wstring_view(L"PLATFORM_FSYNC"), std::wstring_view(L"0"));
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
