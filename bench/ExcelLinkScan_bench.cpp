// The Office host's Excel link scanner over a workbook of N linked objects (1,000, 10,000 and
// 32,766: with the workbook itself that is 32,767 files, the most the host's tables take), each
// linked to a plain file of its own: the workbook opened through its moniker (its objects and
// their external references read), the test for links, then every object's source read and its
// file and link listed. The workbook is closed again between runs with the clock paused, so that
// each run reads it anew. The time per linked object is printed with its ratio against the
// 1,000-object run: flat means that opening and scanning cost the same per object however many the
// workbook holds.
//
//   bench_excel_link_scan [--benchmark_...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Lanternhost/LinkScanners.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Remote.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/User.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"
#include "bench/Measures.h"
#include "bench/OfficeProcess.h"

namespace {

namespace fs = std::filesystem;

struct Machine {
  fs::path root;
  std::unique_ptr<office::ScopedOffice> office;
};

Machine& TheMachine() {
  static Machine m;
  return m;
}

bool SetUpMachine() {
  Machine& m = TheMachine();
  if (m.office) return true;
  m.root = bench::SetUpOfficeProcess("excel-link-scan-bench");
  m.office = std::make_unique<office::ScopedOffice>();
  return m.office->Result() == S_OK;
}

std::wstring LinkedFile(long n, long i) {
  return L"C:\\bench\\n" + std::to_wstring(n) + L"\\object" + std::to_wstring(i) + L".txt";
}
std::wstring WorkbookOf(long n) { return L"C:\\bench\\linked" + std::to_wstring(n) + L".xls"; }

ComPtr<IDispatch> Excel() {
  ComPtr<IDispatch> excel;
  if (FAILED(office::GetObject(L"", L"Excel.Application", excel.put()))) return nullptr;
  return excel;
}

// The workbook of N linked objects on its first sheet, made once per size.
bool MakeWorkbook(long n) {
  const std::wstring path = WorkbookOf(n);
  if (FileExists(path)) return true;
  EnsureDirectory(L"C:\\bench\\n" + std::to_wstring(n));
  for (long i = 0; i < n; ++i)
    if (!WriteFileBytes(LinkedFile(n, i), "plain")) return false;
  ComPtr<IDispatch> excel = Excel();
  _variant_t books, book;
  if (!excel || FAILED(DispatchInvoke(excel.get(), L"Workbooks", DISPATCH_PROPERTYGET, {}, &books)) ||
      FAILED(DispatchInvoke(books.pdispVal, L"Add", DISPATCH_METHOD, {}, &book)))
    return false;
  for (long i = 0; i < n; ++i)
    if (FAILED(office::user::InsertExcelObject(book.pdispVal, 1, LinkedFile(n, i), true))) return false;
  return SUCCEEDED(DispatchInvoke(book.pdispVal, L"SaveAs", DISPATCH_METHOD, {_variant_t(path.c_str())}, nullptr)) &&
         SUCCEEDED(DispatchInvoke(book.pdispVal, L"Close", DISPATCH_METHOD, {}, nullptr));
}

// Closes every workbook the scans left open, so that the next scan reads its workbook anew.
void CloseWorkbooks() {
  for (const ComPtr<IDispatch>& app : office::RunningApplications(office::AppKind::Excel)) {
    _variant_t books, count;
    if (FAILED(DispatchInvoke(app.get(), L"Workbooks", DISPATCH_PROPERTYGET, {}, &books)) ||
        FAILED(DispatchInvoke(books.pdispVal, L"Count", DISPATCH_PROPERTYGET, {}, &count)))
      continue;
    for (long i = count.lVal; i >= 1; --i) {
      _variant_t book;
      if (SUCCEEDED(DispatchInvoke(books.pdispVal, L"Item", DISPATCH_PROPERTYGET, {_variant_t(i)}, &book)))
        DispatchInvoke(book.pdispVal, L"Close", DISPATCH_METHOD, {_variant_t(false)}, nullptr);
    }
  }
}

// Microseconds per linked object of each size's median run.
std::map<long, double> g_perObject;

void BM_ExcelLinkScan(benchmark::State& state) {
  const long n = static_cast<long>(state.range(0));
  if (!SetUpMachine() || !MakeWorkbook(n)) {
    state.SkipWithError("the machine or the workbook could not be made");
    return;
  }
  const std::wstring path = WorkbookOf(n);
  std::vector<double> runs;
  for (auto _ : state) {
    state.PauseTiming();
    CloseWorkbooks();
    lanternhost::FileTable files;
    lanternhost::LinkTable links;
    std::vector<std::wstring> headers, templates;
    std::wstring status;
    const double start = bench::ThreadCpuMs();
    state.ResumeTiming();
    lanternhost::CExcel scanner;
    scanner.OpenFile(path, &status);
    files.AddIfNew(0, path);
    const bool linked = scanner.ChkIsLinkedFiles(path, &headers, &templates, &status);
    if (linked) scanner.AddLinkedFilesAndLinksToArrays(1, path, &files, &links, &status);
    state.PauseTiming();
    runs.push_back((bench::ThreadCpuMs() - start) * 1e3 / static_cast<double>(n));
    if (!linked || status != L"OK" || links.Count() != static_cast<std::size_t>(n)) {
      state.SkipWithError("the scan did not list every link");
      return;
    }
    state.ResumeTiming();
  }
  g_perObject[n] = bench::Median(runs);
  state.counters["cpu_us_per_object"] = g_perObject[n];
}

BENCHMARK(BM_ExcelLinkScan)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_ExcelLinkScan)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExcelLinkScan)->Arg(32766)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunReported(argc, argv, [] {
    bench::PrintPerUnitTimes("opening and scanning a workbook, processor time per linked object (median of the runs)",
                             g_perObject, "linked objects", "object");
    CloseWorkbooks();
    Machine& m = TheMachine();
    m.office.reset();
    std::error_code ec;
    fs::remove_all(m.root, ec);
  });
}
