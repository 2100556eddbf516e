// The PDM test server's time per request at 100, 1,000, 10,000 and 100,000 stored objects: the
// requests the hub sends while it checks files in, out and updates them (the header sync, the
// latest released revision, a check-out with its check-in, the registration of one file, the file
// query, the object query, the vault history, the file location, a check-out report and the open
// of one file, a title block), each over a spread of the stored files. The time is the processor
// time of the server's threads (reading, answering, sending) per request; the client is one
// connection for each request, made in this thread. Each run measures every kind at every size in
// turn; printed at the end: each kind's median time per request at every size with its ratio
// against 100 objects, and the mean of all kinds. The goal: the time per request at 10,000 objects
// within 1.5x of that at 100.
//
// The store holds files of four objects each (a document, its dataset, an item and a vault
// history row) in a tree of structure links, ten children per assembly. A kind that changes the
// store runs on a store filled afresh, so that each size is measured at its size.
//
//   bench_pdm_server_requests [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/Measures.h"
#include "testing/pdmserver/PdmServer.h"
#include "bench/WorkFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr long kObjectsPerFile = 4;
constexpr long kChildren = 10;
constexpr long kRequestsPerKind = 200;
constexpr long kRuns = 9;

std::string Number(const char* prefix, long i) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%06ld", prefix, i);
  return text;
}
std::string DocKey(long f) { return Number("D", f); }
std::string DatasetKey(long f) { return Number("S", f); }
std::string ItemKey(long f) { return Number("I", f); }
std::string FileName(long f) { return Number("part", f) + ".prt"; }

std::string Attr(const std::string& id, const std::string& value) {
  return "<ATTR id=\"" + id + "\" value=\"" + value + "\"/>";
}
std::string InObject(const std::string& id, const std::string& attrs) {
  return "<IN_OBJECT id=\"" + id + "\"><ATTRS>" + attrs + "</ATTRS></IN_OBJECT>";
}
std::string DocObject(long f, const std::string& revision = "A") {
  return InObject("DOC", Attr("DOC.DOC_KEY", DocKey(f)) + Attr("DOC.REVISION", revision));
}
std::string Request(const std::string& method) {
  return "<Request><Session><User>bench</User></Session>" + method + "</Request>";
}
std::string Method(const std::string& name, const std::string& body) {
  return "<Method><Name>" + name + "</Name>" + body + "</Method>";
}

// One kind of request: the requests it sends for file f, in order.
struct Kind {
  const char* name;
  bool changes;  // runs on a store filled afresh
  std::function<std::vector<std::string>(long f)> requests;
};

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"SyncCadHeader", false,
       [](long f) { return std::vector<std::string>{Request(Method("SyncCadHeader", "<FileName>" + FileName(f) + "</FileName>"))}; }},
      {"DOC_LatestReleased", false,
       [](long f) { return std::vector<std::string>{Request(Method("DOC_LatestReleased", DocObject(f)))}; }},
      {"HalvoCheckOut, HalvoCheckIn", true,
       [](long f) {
         const std::string params = "<PARAMS><PARAM id=\"LOCK\" value=\"True\"/><PARAM id=\"MAJOR\" value=\"False\"/>"
                                    "<PARAM id=\"UnlockFiles\" value=\"True\"/></PARAMS>";
         return std::vector<std::string>{Request(Method("HalvoCheckOut", DocObject(f) + params)),
                                         Request(Method("HalvoCheckIn", DocObject(f, "A.1") + params))};
       }},
      {"RegisterHalvo (one file updated)", true,
       [](long f) {
         const std::string file =
             "<WX_FILE><DATASET id=\"FILE\"><ATTRS>" + Attr("FILE.FILE_ID", DatasetKey(f)) +
             Attr("FILE.FILE_NAME", FileName(f)) + Attr("FILE.VERSION", "1") + "</ATTRS><PARAMS>" +
             Attr("_ACTION", "Update") + Attr("_CLIENT_PATH", "C:/work/") + Attr("_FILE_NO", "0") +
             "</PARAMS></DATASET><DOC id=\"DOC\"><ATTRS>" + Attr("DOC.DOC_KEY", DocKey(f)) +
             Attr("DOC.REVISION", "A") + Attr("DOC.TITLE", "updated") + "</ATTRS><PARAMS>" + Attr("_ACTION", "Update") +
             "</PARAMS></DOC><ITEM id=\"ITEM\"><ATTRS>" + Attr("ITEM.ITEM_KEY", ItemKey(f)) +
             Attr("ITEM.REVISION", "A") + "</ATTRS><PARAMS>" + Attr("_ACTION", "Update") + "</PARAMS></ITEM></WX_FILE>";
         return std::vector<std::string>{Request(Method("RegisterHalvo", file))};
       }},
      {"HalvoQuery (FILE_ID and VERSION)", false,
       [](long f) {
         auto condition = [](const std::string& relation, const std::string& field, const std::string& value) {
           return "<SimpleCondition><Relation>" + relation + "</Relation><Object>FILE</Object><Field>" + field +
                  "</Field><Condition>EQU</Condition><Value>" + value + "</Value></SimpleCondition>";
         };
         return std::vector<std::string>{Request(Method(
             "HalvoQuery", "<SelectFields><FILE.FILE_ID/><FILE.VERSION/><FILE.FILE_NAME/><FILE.LOCKED_BY/>"
                           "</SelectFields><QUERIED_OBJECTS_LINKS><Object title=\"FILE\"/></QUERIED_OBJECTS_LINKS>" +
                               condition("", "FILE.FILE_ID", DatasetKey(f)) + condition("AND", "FILE.VERSION", "1")))};
       }},
      {"DoesObjectExist (a document)", false,
       [](long f) {
         return std::vector<std::string>{Request(Method(
             "DoesObjectExist",
             "<SelectFields><TRG.DOC_KEY/><TRG.REVISION/></SelectFields><QUERIED_OBJECTS_LINKS><Object title=\"DOC\" "
             "alias=\"TRG\"/></QUERIED_OBJECTS_LINKS><SimpleCondition><Relation/><TableAlias>TRG</TableAlias><Field>"
             "DOC_KEY</Field><Condition>EQU</Condition><Value>" + DocKey(f) + "</Value></SimpleCondition>"))};
       }},
      {"MAP_ATTRIBUTES_DOC_VAULT_HISTORY", false,
       [](long f) {
         return std::vector<std::string>{Request(Method(
             "MAP_ATTRIBUTES_DOC_VAULT_HISTORY",
             "<SelectFields><DOC_VAULT_HISTORY.CHECKED_BY/><DOC_VAULT_HISTORY.CHECK_TYPE/></SelectFields>" +
                 DocObject(f)))};
       }},
      {"GetFileLocation", false,
       [](long f) {
         return std::vector<std::string>{Request(Method(
             "GetFileLocation", InObject("FILE", Attr("FILE.FILE_ID", DatasetKey(f)) + Attr("FILE.VERSION", "1"))))};
       }},
      {"FILE_CheckOutReport (a part)", false,
       [](long f) {
         return std::vector<std::string>{Request(Method(
             "FILE_CheckOutReport",
             InObject("DATASET", Attr("DATASET.DSET_KEY", DatasetKey(f)) + Attr("DATASET.REVISION", "1"))))};
       }},
      {"FILE_Open (a part)", false,
       [](long f) {
         return std::vector<std::string>{Request(Method(
             "FILE_Open", "<Object Type=\"FILE\" Key=\"" + DatasetKey(f) + "\" Revision=\"1\"/><ForEdit>False</ForEdit>"))};
       }},
      {"ReadTitleBlock (a document)", false,
       [](long f) {
         return std::vector<std::string>{Request(Method(
             "ReadTitleBlock",
             "<SelectFields><TRG.TITLE/><TRG.STATUS/></SelectFields><QUERIED_OBJECTS_LINKS><Object title=\"DOC\" "
             "alias=\"TRG\"/></QUERIED_OBJECTS_LINKS><SimpleCondition><Relation/><TableAlias>TRG</TableAlias><Field>"
             "DOC_KEY</Field><Condition>EQU</Condition><Value>" + DocKey(f) + "</Value></SimpleCondition>"
             "<SimpleCondition><Relation>AND</Relation><TableAlias>TRG</TableAlias><Field>REVISION</Field><Condition>"
             "EQU</Condition><Value>A</Value></SimpleCondition>"))};
       }},
  };
  return kinds;
}

// The parts (files without children) the requests are spread over: the last files of the tree.
long FirstPart(long files) { return files / kChildren + 1; }

struct Fixture {
  fs::path dir;
  std::unique_ptr<pdmserver::PdmServer> server;
  std::unique_ptr<httplib::Client> client;
  long filled = -1;

  Fixture() {
    ::setenv("PLATFORM_FSYNC", "0", 1);
    dir = bench::MakeWorkFolder("bench-pdm-server");
    pdmserver::Options options;
    options.mode = pdmserver::Mode::Stateful;
    options.dataDir = dir / "server";
    server = std::make_unique<pdmserver::PdmServer>(options);
    server->Start();
    client = std::make_unique<httplib::Client>(server->Host(), server->Port());
    // A connection for each request, as the hub's adapter makes them.
    client->set_keep_alive(false);
  }
  ~Fixture() {
    client.reset();
    server.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  std::string Post(const std::string& body) {
    auto reply = client->Post("/VIXServer/vix", body, "text/xml; charset=utf-8");
    if (!reply || reply->status != 200) std::abort();
    return reply->body;
  }

  // A store of `objects` objects: files of a released document, its dataset (owned by nobody), an
  // item and a check-in row; file f > 0 is a child of file (f - 1) / 10.
  void Fill(long objects) {
    const long files = objects / kObjectsPerFile;
    {
      std::lock_guard lock(server->StoreMutex());
      pdmserver::Store& store = server->GetStore();
      store = pdmserver::Store();
      for (long f = 0; f < files; ++f) {
        const std::string doc = DocKey(f), name = FileName(f);
        store.Put({"Document", doc, "A", name, "RELEASED", "", "", "", {{"DOC.DOC_NAME", name}, {"TITLE", "Part " + doc}}});
        store.Put({"Dataset", DatasetKey(f), "1", name, "", "", "", "vault/" + DatasetKey(f) + "/1/" + name,
                   {{"doc", doc}, {"docRevision", "A"}, {"FILE.FILE_NAME", name}, {"FILE.ORIGINATING_APP", "BENCH"}}});
        store.Put({"Item", ItemKey(f), "A", "Item " + doc, "RELEASED", "", "", "",
                   {{"doc", doc}, {"docRevision", "A"}, {"CAD_INSTANCE_NAME", name + "-1"}, {"ORIGINATING_ITEM", "Yes"}}});
        store.Put({"DOC_VAULT_HISTORY", doc + "@A", "1", "", "", "", "", "",
                   {{"of", doc}, {"ofRevision", "A"}, {"CHECK_TYPE", "Check In"}, {"CHECKED_BY", "bench"}}});
        if (f > 0) store.AddLink({"DOC_TREE", DatasetKey((f - 1) / kChildren), "", DatasetKey(f), "", {}});
      }
    }
    // The first request after the store was handed out rebuilds its indexes: not measured.
    Post(Request(Method("GetFileLocation", InObject("FILE", Attr("FILE.FILE_ID", DatasetKey(0)) + Attr("FILE.VERSION", "1")))));
    // The earlier store's memory went back to the allocator in small pieces; the first large
    // allocation of each of the server's threads would gather them all up. They are gathered here.
    ::malloc_trim(0);
    filled = objects;
  }

  // The server's processor milliseconds per request of one kind over the parts.
  double Run(const Kind& kind, long objects) {
    if (kind.changes || filled != objects) Fill(objects);
    const long files = objects / kObjectsPerFile, first = FirstPart(files), parts = files - first;
    const long count = std::min(kRequestsPerKind, parts);
    std::vector<std::string> requests;
    for (long i = 0; i < count; ++i)
      for (std::string& r : kind.requests(first + i * parts / count)) requests.push_back(std::move(r));
    const double before = server->ThreadsCpuMs();
    for (const std::string& r : requests) {
      const std::string reply = Post(r);
      if (reply.find("<ResultCode>Ok</ResultCode>") == std::string::npos) {
        std::fprintf(stderr, "%s failed: %s\n", kind.name, reply.substr(0, 400).c_str());
        std::abort();
      }
    }
    return (server->ThreadsCpuMs() - before) / static_cast<double>(requests.size());
  }
};

constexpr long kSizes[] = {100, 1000, 10000, 100000};

// A server for each size, filled on first use.
Fixture& FixtureOf(long objects) {
  static std::map<long, std::unique_ptr<Fixture>> fixtures;
  std::unique_ptr<Fixture>& fixture = fixtures[objects];
  if (!fixture) fixture = std::make_unique<Fixture>();
  return *fixture;
}

// The runs per request, by kind and size.
std::map<std::string, std::map<long, std::vector<double>>> g_runs;

// Each run measures every kind at every size in turn, so that a change in the machine's load
// meets all sizes alike.
void BM_ServerRequests(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    for (long objects : kSizes) {
      double total = 0;
      for (const Kind& kind : Kinds()) {
        const double ms = FixtureOf(objects).Run(kind, objects);
        g_runs[kind.name][objects].push_back(ms);
        total += ms;
      }
      g_runs["all kinds (mean)"][objects].push_back(total / static_cast<double>(Kinds().size()));
      seconds += total / 1e3;
    }
    state.SetIterationTime(seconds);
  }
}

BENCHMARK(BM_ServerRequests)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

void PrintSummary() {
  std::printf("\nServer processor time per request (median of %ld runs), ratio against 100 stored objects\n", kRuns);
  std::printf("%-36s", "request");
  for (long n : kSizes) std::printf(" %12ld", n);
  std::printf("   10,000/100\n");
  for (const auto& [name, sizes] : g_runs) {
    std::printf("%-36s", name.c_str());
    std::map<long, double> medians;
    for (const auto& [n, runs] : sizes) medians[n] = bench::Median(runs);
    for (const auto& [n, ms] : medians) std::printf(" %9.1f us", ms * 1e3);
    auto anchor = medians.find(100), at = medians.find(10000);
    if (anchor != medians.end() && at != medians.end() && anchor->second > 0)
      std::printf("   %.2fx", at->second / anchor->second);
    std::printf("\n");
  }
  std::printf("goal: the time per request at 10,000 objects within 1.5x of that at 100\n");
}

}  // namespace

int main(int argc, char** argv) {
  return bench::RunReported(argc, argv, PrintSummary);
}
