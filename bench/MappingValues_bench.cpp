// IAddin2Xml::GetMappingValues of a document whose vault history has N rows (N = 1,000, 10,000 and
// 100,000), against the PDM test server on loopback: one request for the history group, whose two
// CAD fields each join the values of every row ("a,b,c,..."). The time per row is printed with its
// ratio against the 1,000-row run: flat means that a row costs the same however long the history is.
//
//   bench_mapping_values [--benchmark_...]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/PdmDocHeader/PdmDocHeaderRef.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/HttpAdapter.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Path.h"
#include "Shared/MappingRules.h"
#include "testing/pdmserver/PdmServer.h"
#include "bench/HubServices.h"
#include "bench/Measures.h"
#include "bench/WorkFolder.h"

namespace {

namespace fs = std::filesystem;

// The rules of the benchmark: two CAD fields fed by the document's vault history.
constexpr const char* kRules = R"(<CONFIG><MAPPING_RULES>
<R TEMPLATE="BENCH_HIST" CAD_FLD_ID="CheckedBy" PDM_OBJECT_ID="DOC_VAULT_HISTORY" PDM_FLD_ID="DOC_VAULT_HISTORY.CHECKED_BY" DIRECTION="toCAD"/>
<R TEMPLATE="BENCH_HIST" CAD_FLD_ID="RevisionTo" PDM_OBJECT_ID="DOC_VAULT_HISTORY" PDM_FLD_ID="DOC_VAULT_HISTORY.REVISION_TO" DIRECTION="toCAD"/>
</MAPPING_RULES></CONFIG>)";

// The history reply's rows: a user and a revision each.
std::string HistoryRows(long rows) {
  std::string data;
  data.reserve(static_cast<std::size_t>(rows) * 90);
  char row[160];
  for (long r = 0; r < rows; ++r) {
    const int n = std::snprintf(
        row, sizeof row, "<z:row DOC_VAULT_HISTORY.CHECKED_BY=\"user%04ld\" DOC_VAULT_HISTORY.REVISION_TO=\"R%06ld\"/>",
        r % 1000, r);
    data.append(row, static_cast<std::size_t>(n));
  }
  return "<xml xmlns:s=\"uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882\" xmlns:rs=\"urn:schemas-microsoft-com:rowset\" "
         "xmlns:z=\"#RowsetSchema\"><rs:data>" + data + "</rs:data></xml>";
}

struct Setup {
  fs::path top;
  pdmserver::PdmServer server;
  std::shared_ptr<ui::HeadlessBackend> backend = std::make_shared<ui::HeadlessBackend>();
  std::unique_ptr<ui::ScopedBackend> scope;
  DWORD cookie = 0;
  ComPtr<hubrelay::CAddin2Xml> addin;
  std::wstring header;
  long answering = -1;

  Setup() {
    top = bench::MakeWorkFolder("bench-mapping");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    scope = std::make_unique<ui::ScopedBackend>(backend);
    SetRegistryFolder((top / "registry").string());
    // The rule set of the process is read once, from the first place it is looked for.
    SetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME"), std::wstring_view(Utf8ToWide(top.string() + "/")));
    const fs::path rules = WideToUtf8(ResolvePath(CMappingRules::CandidatePaths().front()));
    fs::create_directories(rules.parent_path());
    std::ofstream(rules) << kRules;
    if (CMappingRules::Instance().FilePath().empty()) std::abort();
    SetEnvironmentVariable(std::wstring_view(L"VIX_CLIENT_HOME"), std::nullopt);
    // The header comes from the dependency generator beside this program.
    bench::RegisterGeneratorBesideProgram();
    hubrelay::CPdmDocHeaderRef ref;
    ref.SetDocId(L"D-1");
    ref.SetDocRevision(L"A");
    header = ref.GetPdmDocHeader();
    server.Start();
    cookie = bench::RegisterHttpAdapter();
    addin = CreateInstance<hubrelay::CAddin2Xml>();
    addin->InitSession(L"SolidCAD", L"2024", L"<Session><User>bench</User></Session>", L"SW",
                       Utf8ToWide(server.Host()), std::to_wstring(server.Port()));
  }
  ~Setup() {
    addin = nullptr;
    CoRevokeClassObject(cookie);
    scope.reset();
    server.Stop();
    CoUninitialize();
    std::error_code ec;
    fs::remove_all(top, ec);
  }
  void Answer(long rows) {
    if (answering == rows) return;
    server.AnswerResult("MAP_ATTRIBUTES_DOC_VAULT_HISTORY", HistoryRows(rows));
    answering = rows;
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// The length of the joined text of the first CAD field: every row's value and its comma.
std::size_t JoinedLength(_variant_t& table) {
  if (table.vt != (VT_ARRAY | VT_VARIANT)) return 0;
  CDpOleVariant2Dim view(&table.GetVARIANT());
  _bstr_t text(view.GetString(0, 1, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
  return text.length();
}

void BM_GetMappingValues(benchmark::State& state) {
  Setup& s = TheSetup();
  const long rows = state.range(0);
  s.Answer(rows);
  const _bstr_t file(L"C:\\work\\part.prt"), header(s.header.c_str()), app(L"Bench"), name(L"Hist");
  const _variant_t none;
  for (auto _ : state) {
    _variant_t main, dv;
    VARIANT_BOOL ok = VARIANT_FALSE;
    s.addin->GetMappingValues(file, header, none, app, name, MAP_TO_CAD, none, &main.GetVARIANT(), &dv.GetVARIANT(),
                              &ok);
    // "CheckedBy": "userNNNN" per row and the commas between them.
    if (ok != VARIANT_TRUE || JoinedLength(main) != static_cast<std::size_t>(rows) * 9 - 1) {
      state.SkipWithError("the values did not come back joined");
      break;
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_GetMappingValues)->ArgName("rows")->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  bench::MedianPerUnitReporter reporter("rows", "row");
  return bench::RunReported(argc, argv, reporter, [&] { reporter.PrintRatios(); });
}
