// The hub's memory for one reply of the server, from the post to the parser's tree, for ordinary
// and hostile replies at the bounds of what the hub reads (PLATFORM_HTTP_MAX_REPLY_MB for the bytes,
// PLATFORM_XML_MAX_NODES for the elements and attributes), beside pugixml parsing the same bytes.
//
// Each input is posted through the hub's poster to a server on loopback that answers it from
// bytes made before the measure (so that the heap counts the hub's side alone) and read as the
// hub's members read replies:
//
//   read:     the reply's bytes into the reply parser (every member that reads its reply);
//   text out: the same, with the reply's text handed back as a BSTR (ProcessXmlCmd);
//   table:    the reply as a BSTR, parsed where it lies and read into the query's tables (QueryTable);
//   check-in: the reply as a wide text, a BSTR copy of it handed back, the text parsed where it lies
//             (UpdateMetaDataCompleteEdit as it stands).
//
// A reply past a bound is refused (the member fails as a server error); its peak is what the hub
// took before refusing it. Each measure runs in a process of its own. The peak of the heap (every allocation of the process counted by
// PeakMemory.cpp) is printed per input and reading, with the ratio to pugixml's parse of the same
// bytes (load_buffer, its copy of the text and its tree), and checked against the memory rule: no
// reply takes 1 GiB, and the 100,000-row table query stays under 512 MiB.
//
//   bench_reply_memory
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "Hubrelay/Addin2Xml/QueryReply.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/VixHttpPost/VixHttpPost.h"
#include "Platform/Com/Apartment.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Headless.h"
#include "bench/HubServices.h"
#include "bench/PeakMemory.h"

namespace {

constexpr std::size_t kMiB = 1 << 20;

// A server on loopback that answers every post with the current reply's bytes, sent from where they
// lie, and closes the connection.
class ReplyServer {
 public:
  ReplyServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0)
      std::abort();
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ReplyServer() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  int Port() const { return port_; }
  void Answer(const std::string* reply) { reply_ = reply; }

 private:
  void Serve() {
    char buffer[65536];
    while (!stop_) {
      const int c = accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      // The request's head and the body its length announces are read and dropped.
      std::size_t headEnd = std::string::npos, want = 0, got = 0;
      std::string head;
      while (true) {
        const ssize_t n = recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (headEnd == std::string::npos) {
          head.append(buffer, static_cast<std::size_t>(n));
          headEnd = head.find("\r\n\r\n");
          if (headEnd == std::string::npos) continue;
          const std::size_t at = head.find("Content-Length:");
          if (at != std::string::npos) want = std::strtoull(head.c_str() + at + 15, nullptr, 10);
          got = head.size() - headEnd - 4;
        } else {
          got += static_cast<std::size_t>(n);
        }
        if (got >= want) break;
      }
      const std::string& body = *reply_;
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n"
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      bool ok = send(c, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size());
      for (std::size_t sent = 0; ok && sent < body.size();) {
        const ssize_t n = send(c, body.data() + sent, body.size() - sent, MSG_NOSIGNAL);
        ok = n > 0;
        if (ok) sent += static_cast<std::size_t>(n);
      }
      shutdown(c, SHUT_WR);
      while (recv(c, buffer, sizeof buffer, 0) > 0) {
      }
      close(c);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<const std::string*> reply_{nullptr};
};

std::string OkReply(const std::string& result) {
  return "<MethodResponse><ResultCode>Ok</ResultCode><UvoResult>" + result + "</UvoResult></MethodResponse>";
}

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The replies measured, made once.
struct Input {
  const char* name;
  std::string reply;
};

const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> list;
    // The ordinary large reply: a table query of 100,000 rows of ten attributes (about 20 MB).
    std::string rows;
    rows.reserve(100000 * 210);
    char row[512];
    for (long r = 0; r < 100000; ++r) {
      const int n = std::snprintf(
          row, sizeof row,
          "<z:row FILE.FILE_KEY=\"F%07ld\" FILE.NAME=\"part-%06ld.prt\" FILE.REVISION=\"%c\" FILE.VERSION=\"%ld\" "
          "FILE.OWNER=\"jdoe\" FILE.STATUS=\"Released\" FILE.AREA_KEY=\"A%03ld\" FILE.SIZE=\"%ld\" "
          "FILE.CREATED=\"2024-05-%02ldT10:%02ld:00\" FILE.ORIGINATING_APP=\"SolidCAD\"/>",
          r, r, static_cast<char>('A' + r % 26), r % 9 + 1, r % 200, 1000 + r * 37 % 900000, r % 28 + 1, r % 60);
      rows.append(row, static_cast<std::size_t>(n));
    }
    list.push_back({"table query, 100,000 rows",
                    OkReply("<xml xmlns:rs=\"urn:schemas-microsoft-com:rowset\" xmlns:z=\"#RowsetSchema\"><rs:data>" +
                            rows + "</rs:data></xml>")});
    const std::size_t bound = outside::kDefaultMaxReplyMb * kMiB;
    const std::size_t frame = OkReply("").size();
    // Past the budget of nodes: empty elements filling the byte bound.
    list.push_back({"empty elements, the byte bound", OkReply(Repeat("<a/>", (bound - frame) / 4))});
    // Within both bounds, the most tree a node takes: an element and a text after it.
    list.push_back({"elements and texts, the node budget", OkReply(Repeat("<a/>x", 2'000'000 - 8))});
    // Within both bounds: rows of ten attributes.
    list.push_back({"attributes, the node budget",
                    OkReply(Repeat("<r a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\" i=\"\" j=\"\"/>",
                                   (2'000'000 - 8) / 11))});
    // Within both bounds: one text as long as the byte bound allows.
    list.push_back({"one text, the byte bound", OkReply(std::string(bound - frame, 'x'))});
    // Within both bounds: entity references that expand to about 7 MB of elements.
    list.push_back({"entities, expanding to 7 MB",
                    "<!DOCTYPE MethodResponse [<!ENTITY e \"" + Repeat("<a/>", 60) + "\">]>" +
                        OkReply(Repeat("&e;", 30000))});
    return list;
  }();
  return inputs;
}

ReplyServer& TheServer() {
  static ReplyServer server;
  return server;
}

// The hub's side of a measure: its apartment, the headless user interface, the adapter's class and
// a poster aimed at the server.
struct Hub {
  std::shared_ptr<ui::HeadlessBackend> backend = std::make_shared<ui::HeadlessBackend>();
  std::unique_ptr<ui::ScopedBackend> scope;
  DWORD cookie = 0;
  std::unique_ptr<hubrelay::CVixHttpPost> poster;
  explicit Hub(int port) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    scope = std::make_unique<ui::ScopedBackend>(backend);
    cookie = bench::RegisterHttpAdapter();
    poster = std::make_unique<hubrelay::CVixHttpPost>();
    if (FAILED(poster->Init(L"127.0.0.1", std::to_wstring(port), hubrelay::kRequestPath, hubrelay::kFileTransferPath)))
      std::abort();
  }
};

const std::wstring kRequest = L"<Request><Method><Name>Find</Name></Method></Request>";
const std::wstring kSession = L"<Session>T-1</Session>";

// The readings, each from the post to the reply read; true when the reply was read (not refused).
using Reading = std::function<bool(Hub&)>;

const std::vector<std::pair<const char*, Reading>>& Readings() {
  static const std::vector<std::pair<const char*, Reading>> readings = {
      {"read",
       [](Hub& h) {
         hubrelay::CServerResponseParser parser(h.poster->PostReply(kRequest, kSession));
         return parser.Ok();
       }},
      {"text out",
       [](Hub& h) {
         hubrelay::ServerReply reply = h.poster->PostReply(kRequest, kSession);
         _bstr_t handedOut(reply.TextAsBstr(), false);
         hubrelay::CServerResponseParser parser(std::move(reply));
         return parser.Ok();
       }},
      {"table",
       [](Hub& h) {
         _bstr_t reply = h.poster->PostDataAsBstr(kRequest, kSession);
         hubrelay::CServerResponseParser parser(std::wstring_view(reply, reply.length()),
                                                hubrelay::CServerResponseParser::kBorrowed);
         if (!parser.Ok()) return false;
         _variant_t table, names;
         hubrelay::ReadQueryTable(parser, &table.GetVARIANT(), &names.GetVARIANT());
         return true;
       }},
      {"check-in",
       [](Hub& h) {
         const std::wstring reply = h.poster->PostReply(kRequest, kSession);
         _bstr_t handedOut(SysAllocString(std::wstring_view(reply)), false);
         hubrelay::CServerResponseParser parser(std::wstring_view(reply), hubrelay::CServerResponseParser::kBorrowed);
         return parser.Ok();
       }},
  };
  return readings;
}

struct Peak {
  std::size_t bytes = 0;
  bool read = false;
};
std::map<std::pair<std::size_t, std::string>, Peak>& Peaks() {
  static std::map<std::pair<std::size_t, std::string>, Peak> peaks;
  return peaks;
}

// Runs `measure` in a process of its own, forked from this one, and gives its peak: a process keeps
// the memory of long strings it frees for the next ones, which would hide the peak of every
// measure after the first. The server stays in this process and answers the child.
template <class Measure>
Peak InChild(Measure measure) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    close(fds[0]);
    Peak peak;
    peak.read = measure();
    peak.bytes = bench::PeakHeapGrowth();
    const ssize_t written = write(fds[1], &peak, sizeof peak);
    _exit(written == sizeof peak ? 0 : 1);
  }
  close(fds[1]);
  Peak peak;
  const bool got = read(fds[0], &peak, sizeof peak) == sizeof peak;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!got) std::abort();
  return peak;
}

void BM_Reply(benchmark::State& state, std::size_t input, std::size_t reading) {
  ReplyServer& server = TheServer();
  const Input& in = Inputs()[input];
  server.Answer(&in.reply);
  const auto& [name, read] = Readings()[reading];
  Peak peak;
  for (auto _ : state) {
    peak = InChild([&, read = read] {
      Hub hub(server.Port());
      bench::ResetPeakHeap();
      try {
        return read(hub);
      } catch (const _com_error&) {
        return false;  // refused as a server error
      }
    });
  }
  Peaks()[{input, name}] = peak;
  state.counters["peak_MiB"] = static_cast<double>(peak.bytes) / kMiB;
  state.counters["reply_MiB"] = static_cast<double>(in.reply.size()) / kMiB;
}

void BM_Pugixml(benchmark::State& state, std::size_t input) {
  const Input& in = Inputs()[input];
  Peak peak;
  for (auto _ : state) {
    peak = InChild([&] {
      bench::ResetPeakHeap();
      pugi::xml_document doc;
      return static_cast<bool>(doc.load_buffer(in.reply.data(), in.reply.size()));
    });
  }
  Peaks()[{input, "pugixml"}] = peak;
  state.counters["peak_MiB"] = static_cast<double>(peak.bytes) / kMiB;
}

void PrintPeaks() {
  std::printf("\npeak of the heap per reply (MiB), and its ratio to pugixml's parse of the same bytes\n");
  std::printf("%-38s %8s %9s", "reply", "MiB", "pugixml");
  for (const auto& [name, read] : Readings()) std::printf(" | %-19s", name);
  std::printf("\n");
  bool met = true;
  for (std::size_t i = 0; i < Inputs().size(); ++i) {
    const Input& in = Inputs()[i];
    const Peak anchor = Peaks()[{i, "pugixml"}];
    const double anchorMiB = static_cast<double>(anchor.bytes) / kMiB;
    std::printf("%-38s %8.1f %9.1f", in.name, static_cast<double>(in.reply.size()) / kMiB, anchorMiB);
    for (const auto& [name, read] : Readings()) {
      const Peak p = Peaks()[{i, name}];
      const double mib = static_cast<double>(p.bytes) / kMiB;
      std::printf(" | %7.1f %7.2fx %s", mib, anchorMiB > 0 ? mib / anchorMiB : 0.0, p.read ? "  " : "r ");
      // The rule: under 1 GiB for any reply; the ordinary table query under 512 MiB.
      if (mib >= (i == 0 ? 512.0 : 1024.0)) met = false;
    }
    std::printf("\n");
  }
  std::printf("(r: refused as a server error)  %s\n",
              met ? "goals met: every reply under 1 GiB, the 100,000-row query under 512 MiB"
                  : "GOAL NOT MET (1 GiB a reply, 512 MiB the 100,000-row query)");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (std::size_t i = 0; i < Inputs().size(); ++i) {
    const std::string name = Inputs()[i].name;
    benchmark::RegisterBenchmark(("pugixml/" + name).c_str(), BM_Pugixml, i)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    for (std::size_t r = 0; r < Readings().size(); ++r)
      benchmark::RegisterBenchmark((std::string(Readings()[r].first) + "/" + name).c_str(), BM_Reply, i, r)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  PrintPeaks();
  benchmark::Shutdown();
  return 0;
}
