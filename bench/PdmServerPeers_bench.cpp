// What many peers at once cost the PDM test server, run as the program `pdmserver` in a process of
// its own (a fresh one for each run) and reached over loopback:
//   - a normal request (a FILE query) answered while 520 uploads trickle a byte every 2 seconds: the
//     slowest of 20 such requests, beside the same requests to a server with no other peer (the
//     goal: within a second); and how many of the uploads the server refused at once (503);
//   - four XML posts of 250 MiB sent at once: the server's peak resident size (VmHWM), beside one
//     such post alone (the goal: under 1 GiB), with the answers' statuses. The bodies are one long
//     text, or elements of a registration's shape (an attribute row per 60 bytes).
//
//   bench_pdm_server_peers [--benchmark_filter=...]
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Measures.h"
#include "bench/WorkFolder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTricklingUploads = 520;
constexpr int kNormalRequests = 20;
constexpr std::size_t kLargePost = std::size_t{250} << 20;

// The program `pdmserver`, started with its defaults and ended with SIGTERM.
class ServerProcess {
 public:
  ServerProcess() {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv = {const_cast<char*>(PDMSERVER_PROGRAM), nullptr};
    if (posix_spawn(&pid_, PDMSERVER_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
      std::perror("cannot start " PDMSERVER_PROGRAM);
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const std::size_t colon = line.rfind(':');
    port_ = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
    if (port_ <= 0) {
      std::fprintf(stderr, "pdmserver did not say where it listens: '%s'\n", line.c_str());
      std::exit(1);
    }
  }
  ~ServerProcess() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  int Port() const { return port_; }
  // A figure of /proc/PID/status ("VmHWM", "VmRSS") in MiB.
  double MiB(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval hang{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &hang, sizeof hang);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// The status code of the answer on the socket (0 when none came).
int ReadStatus(int fd) {
  std::string got;
  char buffer[4096];
  for (ssize_t n; got.find("\r\n") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    got.append(buffer, static_cast<std::size_t>(n));
  return got.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(got.c_str() + 9) : 0;
}

std::string PostHead(std::size_t length) {
  return "POST /VIXServer/vix HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nConnection: close\r\n"
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// A normal request on a connection of its own: its time in milliseconds, or -1 when it was not
// answered with 200.
double NormalRequestMs(int port) {
  const std::string body =
      "<Request><Session><User>bench</User></Session><Method><Name>HalvoQuery</Name><SelectFields><FILE.FILE_ID/>"
      "</SelectFields><QUERIED_OBJECTS_LINKS><Object title=\"FILE\"/></QUERIED_OBJECTS_LINKS></Method></Request>";
  const auto start = Clock::now();
  const int fd = Connect(port);
  if (fd < 0) return -1;
  const std::string request = PostHead(body.size()) + body;
  const int status = SendAll(fd, request.data(), request.size()) ? ReadStatus(fd) : 0;
  ::close(fd);
  if (status != 200) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double slowestMs = 0, medianMs = 0;
  int refused = 0, unanswered = 0;
  double peakMiB = 0, startMiB = 0;
  std::map<int, int> statuses;
};
std::map<std::string, Figures> g_figures;

void SlowestNormalRequest(benchmark::State& state, int trickling) {
  Figures f;
  for (auto _ : state) {
    ServerProcess server;
    std::vector<int> uploads;
    for (int i = 0; i < trickling; ++i) {
      const int fd = Connect(server.Port());
      if (fd < 0) continue;
      const std::string head = "PUT /FileTransfer/file_transfer?path=slow/" + std::to_string(i) +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\nu";
      SendAll(fd, head.data(), head.size());
      uploads.push_back(fd);
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
      while (!done) {
        for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int fd : uploads) ::send(fd, "u", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    });
    std::this_thread::sleep_for(std::chrono::seconds(trickling > 0 ? 3 : 0));  // every head has arrived
    std::vector<double> times;
    for (int i = 0; i < kNormalRequests; ++i) {
      const double ms = NormalRequestMs(server.Port());
      if (ms < 0) ++f.unanswered;
      else times.push_back(ms);
    }
    done = true;
    trickle.join();
    for (int fd : uploads) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && ReadStatus(fd) == 503) ++f.refused;
      ::close(fd);
    }
    f.slowestMs = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    f.medianMs = bench::Median(times);
    state.SetIterationTime(f.slowestMs / 1000);
  }
  state.counters["slowest_ms"] = f.slowestMs;
  state.counters["refused_uploads"] = f.refused;
  g_figures[trickling > 0 ? "trickling" : "alone"] = f;
}

void BM_NormalRequestAlone(benchmark::State& state) { SlowestNormalRequest(state, 0); }
void BM_NormalRequestBesideTricklingUploads(benchmark::State& state) {
  SlowestNormalRequest(state, kTricklingUploads);
}

// A body of `size` bytes: one long text (shape 0), or rows of a registration's shape (shape 1).
std::string LargeBody(std::size_t size, int shape) {
  const std::string open = "<Request><Session><User>bench</User></Session><Method><Name>Bulk</Name><Rows>";
  const std::string close = "</Rows></Method></Request>";
  std::string body = open;
  body.reserve(size);
  if (shape == 0) {
    body.append(size - open.size() - close.size(), 'x');
  } else {
    const std::string row = "<ATTR id=\"FILE.FILE_NAME\" value=\"part000001.prt\"/>        \n";
    while (body.size() + row.size() + close.size() <= size) body += row;
    body.append(size - body.size() - close.size(), ' ');
  }
  return body + close;
}

void LargePosts(benchmark::State& state, int posts) {
  const int shape = static_cast<int>(state.range(0));
  const std::string body = LargeBody(kLargePost, shape);
  const std::string head = PostHead(body.size());
  Figures f;
  for (auto _ : state) {
    ServerProcess server;
    f.startMiB = server.MiB("VmRSS");
    std::vector<int> statuses(static_cast<std::size_t>(posts));
    std::vector<std::thread> senders;
    const auto start = Clock::now();
    for (int i = 0; i < posts; ++i) {
      senders.emplace_back([&, i] {
        const int fd = Connect(server.Port());
        if (fd < 0) return;
        // A refused post's connection ends under its body: the answer is read all the same.
        if (SendAll(fd, head.data(), head.size())) SendAll(fd, body.data(), body.size());
        statuses[static_cast<std::size_t>(i)] = ReadStatus(fd);
        ::close(fd);
      });
    }
    for (std::thread& t : senders) t.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    f.peakMiB = server.MiB("VmHWM");
    for (int s : statuses) ++f.statuses[s];
  }
  state.counters["server_peak_MiB"] = f.peakMiB;
  g_figures[std::string(posts == 1 ? "one" : "four") + (shape == 0 ? " text" : " rows")] = f;
}

void BM_OneLargePost(benchmark::State& state) { LargePosts(state, 1); }
void BM_FourLargePostsAtOnce(benchmark::State& state) { LargePosts(state, 4); }

BENCHMARK(BM_NormalRequestAlone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_NormalRequestBesideTricklingUploads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_OneLargePost)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FourLargePostsAtOnce)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void PrintSummary() {
  std::printf("\n");
  auto alone = g_figures.find("alone"), trickling = g_figures.find("trickling");
  if (trickling != g_figures.end()) {
    const Figures& t = trickling->second;
    std::printf("normal request beside %d trickling uploads: slowest %.1f ms, median %.1f ms, %d unanswered "
                "(goal: within 1000 ms) %s; uploads refused at once: %d\n",
                kTricklingUploads, t.slowestMs, t.medianMs, t.unanswered,
                t.unanswered == 0 && t.slowestMs < 1000 ? "met" : "NOT MET", t.refused);
    if (alone != g_figures.end() && alone->second.slowestMs > 0)
      std::printf("  alone: slowest %.1f ms, median %.1f ms; ratio of the slowest %.2f\n", alone->second.slowestMs,
                  alone->second.medianMs, t.slowestMs / alone->second.slowestMs);
  }
  for (const char* shape : {" text", " rows"}) {
    auto four = g_figures.find(std::string("four") + shape), one = g_figures.find(std::string("one") + shape);
    if (four == g_figures.end()) continue;
    std::string statuses;
    for (const auto& [status, count] : four->second.statuses)
      statuses += " " + std::to_string(count) + "x" + (status ? std::to_string(status) : "cut");
    std::printf("four 250 MiB posts (%s) at once: server peak resident %.0f MiB (started at %.0f MiB) "
                "(goal: under 1024 MiB) %s; answers:%s\n",
                shape + 1, four->second.peakMiB, four->second.startMiB, four->second.peakMiB < 1024 ? "met" : "NOT MET",
                statuses.c_str());
    if (one != g_figures.end() && one->second.peakMiB > 0)
      std::printf("  one alone: %.0f MiB; ratio %.2f\n", one->second.peakMiB, four->second.peakMiB / one->second.peakMiB);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::MakeWorkFolder("bench-pdm-server-peers");
  return bench::RunReported(argc, argv, [] { PrintSummary(); });
}
