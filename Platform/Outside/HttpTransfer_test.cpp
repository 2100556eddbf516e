#include "Platform/Outside/HttpTransfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/FileFaults.h"
#include "Platform/Win/testsupport/ScopedVariable.h"
#include "testing/pdmserver/PdmServer.h"

namespace outside {
namespace {
namespace http_transfer_test {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Names in a folder, to see that no temporary is left behind.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A port on which nothing listens: bound, never listening, so a connect is refused.
class DeadPort {
 public:
  DeadPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~DeadPort() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A server on loopback that answers one connection with the bytes given, whatever was asked, after
// reading the request's head, and then closes its side: for answers the PDM test server does not
// make, such as a status line that is not HTTP.
class RawAnswer {
 public:
  explicit RawAnswer(std::string answer) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 1);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(c, buf, sizeof buf, 0);
        if (got <= 0) break;
        head.append(buf, static_cast<std::size_t>(got));
      }
      send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      shutdown(c, SHUT_WR);
      while (recv(c, buf, sizeof buf, 0) > 0) {
      }
      close(c);
    });
  }
  ~RawAnswer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string Url(const char* path) const { return HttpTransfer::MakeUrl("127.0.0.1", port_, path); }

 private:
  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The HTTP library reads a status line that is not HTTP leniently ("HTTP/x 400" as a 200): such
// an answer fails the call, a download keeps the local file, and a well-formed one still succeeds.
TEST(HttpTransferStatusLine, AStatusLineThatIsNotHttpFailsTheCall) {
  struct Case {
    const char* answer;
    std::int32_t status;
  } cases[] = {
      // Read by the HTTP library as a 200.
      {"HTTP/x 400 Bad Request\r\nContent-Length: 2\r\n\r\nno", kHttpTransferFailed},
      {"HTTP/garbag1 .2100 OK\r\n\r\nbody", kHttpTransferFailed},
      {"hTTP/{.0 2\xF3" "0 OK\r\n\r\nbody", kHttpTransferFailed},
      {"http/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", kHttpTransferFailed},
      // A header line that looks like a status line does not stand for the one the answer has.
      {"HTTP/TP/1.1 404 Not Found\r\nHTTP/1.1 200 OK: yes\r\n\r\nbody", kHttpTransferFailed},
      {"HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nok", kHttpTransferFailed},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", kHttpOk},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 201\r\nContent-Length: 2\r\n\r\nok", kHttpOk},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nChecksum: 1\r\n\r\n", kHttpOk},
  };
  HttpTransfer http;
  http.SetTimeoutMs(5000);
  std::string pattern = (fs::temp_directory_path() / "httpstatus-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    {
      RawAnswer server(c.answer);
      std::string reply;
      HttpOutcome outcome = http.Post(server.Url("/VIXServer/vix"), "<Request/>", reply);
      EXPECT_EQ(outcome.status, c.status) << outcome.error;
      if (c.status == kHttpOk) EXPECT_EQ(reply, "ok");
      else EXPECT_FALSE(outcome.error.empty());
    }
    {
      RawAnswer server(c.answer);
      WriteFile(folder / "a.prt", "before");
      HttpOutcome outcome = http.Download(server.Url("/FileTransfer/file_transfer"), "a.prt", folder / "a.prt", true);
      EXPECT_EQ(outcome.status, c.status) << outcome.error;
      EXPECT_EQ(ReadFile(folder / "a.prt"), c.status == kHttpOk ? "ok" : "before");
      EXPECT_EQ(Listing(folder), std::vector<std::string>{"a.prt"});
      // The download's connection stays open for the files after it; this server, which serves
      // one connection, ends when the client closes it.
      http.EndFileBatch();
    }
  }
  fs::remove_all(folder);
}

class HttpTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Start();
    std::string pattern = (fs::temp_directory_path() / "httptransfer-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    local = pattern;
  }
  void TearDown() override {
    server.Stop();
    fs::remove_all(local);
  }
  std::string RequestUrl() const { return HttpTransfer::MakeUrl("127.0.0.1", server.Port(), "/VIXServer/vix"); }
  std::string FileUrl() const {
    return HttpTransfer::MakeUrl("127.0.0.1", server.Port(), "/FileTransfer/file_transfer");
  }

  pdmserver::PdmServer server;
  fs::path local;
  HttpTransfer http;
};

TEST_F(HttpTransferTest, PostSendsTheRequestAsItIsAndReturnsTheReply) {
  std::string reply = "<MethodResponse><ResultCode>Ok</ResultCode><UvoResult><Name>Überprüfung – 検査 😀</Name>"
                      "</UvoResult></MethodResponse>";
  server.Answer("Find", reply);
  std::string request = "<Request><S/><Method><Name>Find</Name><Text>Grüße – 検査 😀 &amp; \"x\"\r\n</Text>"
                        "</Method></Request>";
  std::string got;
  HttpOutcome outcome = http.Post(RequestUrl(), request, got);
  EXPECT_EQ(outcome.status, kHttpOk) << outcome.error;
  EXPECT_TRUE(outcome.error.empty());
  EXPECT_EQ(got, reply);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, request);
}

TEST_F(HttpTransferTest, TransportFailuresGiveAStatusAndAClearText) {
  DeadPort dead;
  server.Delay("Slow", 600000);  // ended by the server's Stop at tear-down
  server.CloseConnection("Cut");
  http.SetTimeoutMs(200);
  struct Case {
    std::string url, method;
    std::int32_t status;
    std::string textPart;
  } cases[] = {
      {HttpTransfer::MakeUrl("127.0.0.1", dead.port(), "/VIXServer/vix"), "Any", kHttpConnectFailed,
       "connection refused"},
      {RequestUrl(), "Slow", kHttpTimedOut, "Timed out after 200 ms"},
      {RequestUrl(), "Cut", kHttpTransferFailed, "closed"},
      {HttpTransfer::MakeUrl("127.0.0.1", server.Port(), "/Nowhere"), "Any", 404, "HTTP 404 Not Found"},
  };
  for (const auto& c : cases) {
    std::string reply;
    HttpOutcome outcome = http.Post(c.url, "<Request><Method><Name>" + c.method + "</Name></Method></Request>", reply);
    EXPECT_EQ(outcome.status, c.status) << c.method << ": " << outcome.error;
    EXPECT_NE(outcome.error.find(c.textPart), std::string::npos) << outcome.error;
  }
}

TEST(HttpTransferSettings, TimeOutsComeFromTheEnvironmentOrTheSetters) {
  struct Case {
    const char* value;
    long expected;
  } cases[] = {{"1234", 1234}, {"", kDefaultTimeoutMs}, {"abc", kDefaultTimeoutMs}, {"-5", kDefaultTimeoutMs},
               {"12x", kDefaultTimeoutMs}};
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    setenv("PLATFORM_HTTP_TIMEOUT_MS", c.value, 1);
    setenv("PLATFORM_HTTP_CONNECT_TIMEOUT_MS", c.value, 1);
    HttpTransfer http;
    EXPECT_EQ(http.TimeoutMs(), c.expected) << c.value;
    EXPECT_EQ(http.ConnectTimeoutMs(), c.value == std::string("1234") ? 1234 : kDefaultConnectTimeoutMs) << c.value;
  }
  // The first mistake in each setting is named, with the value used instead.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "PLATFORM_HTTP_CONNECT_TIMEOUT_MS is 'abc': it must be a positive whole number; 15000 is used\n"
            "PLATFORM_HTTP_TIMEOUT_MS is 'abc': it must be a positive whole number; 120000 is used\n");
  unsetenv("PLATFORM_HTTP_TIMEOUT_MS");
  unsetenv("PLATFORM_HTTP_CONNECT_TIMEOUT_MS");
  HttpTransfer http;
  http.SetTimeoutMs(50);
  http.SetConnectTimeoutMs(60);
  EXPECT_EQ(http.TimeoutMs(), 50);
  EXPECT_EQ(http.ConnectTimeoutMs(), 60);
  http.SetTimeoutMs(0);
  EXPECT_EQ(http.TimeoutMs(), kDefaultTimeoutMs);
}

TEST(HttpTransferSettings, UrlsJoinServerPortAndPath) {
  EXPECT_EQ(HttpTransfer::MakeUrl("pdm.example", 8080, "/VIXServer/vix"), "http://pdm.example:8080/VIXServer/vix");
  EXPECT_EQ(HttpTransfer::MakeUrl("pdm", 80, "FileTransfer/file_transfer"), "http://pdm:80/FileTransfer/file_transfer");
  EXPECT_EQ(HttpTransfer::MakeUrl("::1", 81, "/x"), "http://[::1]:81/x");
  EXPECT_EQ(HttpTransfer::MakeUrl("[::1]", 81, "/x"), "http://[::1]:81/x");
  EXPECT_EQ(HttpTransfer::MakeUrl("PDM_01.corp-net.example", 81, "/x"), "http://PDM_01.corp-net.example:81/x");
}

// A server name is a host name, an IPv4 address or an IPv6 address; anything that could bring its
// own port, path, query, user or fragment into the URL is refused.
TEST(HttpTransferSettings, HostileServerNamesAreRefused) {
  for (const char* name : {"127.0.0.1/evil?x=", "127.0.0.1:8080", "pdm.example:99/x", "user@pdm.example",
                           "pdm.example#frag", "pdm.example?q", "pdm example", "pdm.example\\x", "pdm\r\nHost: x",
                           "", ".", "pdm..example", "-pdm.example", "pdm-.example", "[::1]:80", "[::1", "::1]",
                           "[pdm.example]", "fe80::1%eth0", "::g", "h\xc3\xa9te.example", "%2e%2e",
                           "http://pdm.example"}) {
    EXPECT_FALSE(HttpTransfer::IsValidServerName(name)) << name;
    EXPECT_EQ(HttpTransfer::MakeUrl(name, 80, "/VIXServer/vix"), "") << name;
  }
  EXPECT_FALSE(HttpTransfer::IsValidServerName(std::string(254, 'a')));
  EXPECT_FALSE(HttpTransfer::IsValidServerName(std::string(64, 'a') + ".example"));
  EXPECT_FALSE(HttpTransfer::IsValidServerName(std::string_view("pdm\0.example", 12)));
  for (const char* name : {"pdm", "127.0.0.1", "pdm.example.com", "PDM_HOST-2", "::1", "[::1]", "2001:db8::8:800:200c:417a",
                           "[::ffff:127.0.0.1]"}) {
    EXPECT_TRUE(HttpTransfer::IsValidServerName(name)) << name;
  }
}

TEST(HttpTransferSettings, TheReplyLimitAndTheMinimumSpeedComeFromTheEnvironmentOrTheSetters) {
  struct Case {
    const char* value;
    long maxReplyMb, lowSpeedBps;
  } cases[] = {{"7", 7, 7}, {"", kDefaultMaxReplyMb, kDefaultLowSpeedBps}, {"0", kDefaultMaxReplyMb, kDefaultLowSpeedBps},
               {"-1", kDefaultMaxReplyMb, kDefaultLowSpeedBps}, {"9x", kDefaultMaxReplyMb, kDefaultLowSpeedBps}};
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    setenv("PLATFORM_HTTP_MAX_REPLY_MB", c.value, 1);
    setenv("PLATFORM_HTTP_LOW_SPEED_BPS", c.value, 1);
    HttpTransfer http;
    EXPECT_EQ(http.MaxReplyMb(), c.maxReplyMb) << c.value;
    EXPECT_EQ(http.LowSpeedBps(), c.lowSpeedBps) << c.value;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "PLATFORM_HTTP_MAX_REPLY_MB is '0': it must be a positive whole number; 64 is used\n"
            "PLATFORM_HTTP_LOW_SPEED_BPS is '0': it must be a positive whole number; 1024 is used\n");
  unsetenv("PLATFORM_HTTP_MAX_REPLY_MB");
  unsetenv("PLATFORM_HTTP_LOW_SPEED_BPS");
  HttpTransfer http;
  EXPECT_EQ(http.MaxReplyMb(), 64);
  EXPECT_EQ(http.LowSpeedBps(), 1024);
  http.SetMaxReplyMb(3);
  http.SetLowSpeedBps(5);
  EXPECT_EQ(http.MaxReplyMb(), 3);
  EXPECT_EQ(http.LowSpeedBps(), 5);
  http.SetMaxReplyMb(0);
  http.SetLowSpeedBps(-2);
  EXPECT_EQ(http.MaxReplyMb(), kDefaultMaxReplyMb);
  EXPECT_EQ(http.LowSpeedBps(), kDefaultLowSpeedBps);
}

// A reply as large as the limit is read; one byte more fails the call with a clear text, whether the
// reply announces its length or comes in chunks.
TEST_F(HttpTransferTest, AReplyOneByteOverTheLimitFailsTheCall) {
  setenv("PLATFORM_HTTP_MAX_REPLY_MB", "1", 1);
  HttpTransfer limited;
  unsetenv("PLATFORM_HTTP_MAX_REPLY_MB");
  const std::size_t limit = 1024 * 1024;
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with its length");
    server.SendRepliesChunked(chunked);
    for (std::size_t size : {limit, limit + 1}) {
      server.Answer("Big", std::string(size, 'x'));
      std::string reply;
      HttpOutcome outcome = limited.Post(RequestUrl(), "<Request><Method><Name>Big</Name></Method></Request>", reply);
      if (size == limit) {
        EXPECT_EQ(outcome.status, kHttpOk) << outcome.error;
        EXPECT_EQ(reply.size(), limit);
      } else {
        EXPECT_EQ(outcome.status, kHttpTransferFailed);
        EXPECT_NE(outcome.error.find("larger than 1 MiB"), std::string::npos) << outcome.error;
        EXPECT_NE(outcome.error.find("PLATFORM_HTTP_MAX_REPLY_MB"), std::string::npos) << outcome.error;
        EXPECT_LE(reply.size(), limit);
      }
    }
  }
}

// By default a reply is read up to the largest that the hub then parses within its memory: one that
// announces a larger length is refused before any of its body is read, the error naming the
// setting (this server announces 64 MiB and a byte, and sends none of it).
TEST(HttpTransferReplyBound, AReplyAnnouncedPastTheDefaultBoundIsRefusedBeforeItsBody) {
  unsetenv("PLATFORM_HTTP_MAX_REPLY_MB");
  HttpTransfer http;
  http.SetTimeoutMs(5000);
  RawAnswer server("HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n<MethodResponse>");
  std::string reply;
  const auto start = std::chrono::steady_clock::now();
  HttpOutcome outcome = http.Post(server.Url("/VIXServer/vix"), "<Request/>", reply);
  EXPECT_EQ(outcome.status, kHttpTransferFailed);
  EXPECT_NE(outcome.error.find("larger than 64 MiB, the most PLATFORM_HTTP_MAX_REPLY_MB allows"), std::string::npos)
      << outcome.error;
  EXPECT_TRUE(reply.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// A server that drips its bytes slower than the minimum speed cannot hold a transfer: it fails after
// a span of the time-out, and a download leaves no partial file. A slow transfer that keeps the
// minimum goes through.
TEST_F(HttpTransferTest, ADrippingServerFailsUploadsAndDownloadsBelowTheMinimumSpeed) {
  WriteFile(server.DataDir() / "drip.bin", std::string(6000, 'd'));
  WriteFile(local / "up.bin", "tiny");
  http.SetTimeoutMs(400);
  server.DripFileTransfers(2, 20);  // 100 bytes per second: the whole body would take a minute
  HttpOutcome down = http.Download(FileUrl(), "drip.bin", local / "down.bin", true);
  EXPECT_EQ(down.status, kHttpTimedOut) << down.error;
  EXPECT_NE(down.error.find("too slow"), std::string::npos) << down.error;
  EXPECT_NE(down.error.find("PLATFORM_HTTP_LOW_SPEED_BPS"), std::string::npos) << down.error;
  EXPECT_EQ(Listing(local), std::vector<std::string>{"up.bin"}) << "no partial file";

  HttpOutcome up = http.Upload(FileUrl(), "up.bin", local / "up.bin");
  EXPECT_EQ(up.status, kHttpTimedOut) << up.error;
  EXPECT_NE(up.error.find("too slow"), std::string::npos) << up.error;

  // 5,000 bytes per second over more than three spans keeps the default minimum of 1,024 (with room
  // for a slow machine).
  server.DripFileTransfers(100, 20);
  HttpOutcome steady = http.Download(FileUrl(), "drip.bin", local / "down.bin", true);
  EXPECT_EQ(steady.status, kHttpOk) << steady.error;
  EXPECT_EQ(ReadFile(local / "down.bin"), std::string(6000, 'd'));
  server.DripFileTransfers(0, 0);
}

TEST_F(HttpTransferTest, UploadStoresTheFileUnderTheRemotePath) {
  std::string bytes = "line one\r\nzwei – 二\n";
  bytes += std::string(1, '\0') + "end";
  WriteFile(local / "Übung.txt", bytes);
  HttpOutcome outcome = http.Upload(FileUrl(), "transfer\\000001\\Übung.txt", local / "Übung.txt");
  ASSERT_EQ(outcome.status, kHttpOk) << outcome.error;
  EXPECT_EQ(ReadFile(server.DataDir() / "transfer" / "000001" / "Übung.txt"), bytes);
}

TEST_F(HttpTransferTest, EmptyFilesTravelAsEmptyFiles) {
  WriteFile(local / "empty.txt", "");
  HttpOutcome up = http.Upload(FileUrl(), "e/empty.txt", local / "empty.txt");
  ASSERT_EQ(up.status, kHttpOk) << up.error;
  ASSERT_TRUE(fs::is_regular_file(server.DataDir() / "e" / "empty.txt"));
  EXPECT_EQ(fs::file_size(server.DataDir() / "e" / "empty.txt"), 0u);
  HttpOutcome down = http.Download(FileUrl(), "e/empty.txt", local / "back.txt", false);
  ASSERT_EQ(down.status, kHttpOk) << down.error;
  ASSERT_TRUE(fs::is_regular_file(local / "back.txt"));
  EXPECT_EQ(fs::file_size(local / "back.txt"), 0u);
}

TEST_F(HttpTransferTest, UploadFailuresSayWhy) {
  WriteFile(local / "a.txt", "a");
  struct Case {
    fs::path file;
    std::string remote;
    std::int32_t status;
    std::string textPart;
  } cases[] = {
      {local / "missing.txt", "x.txt", kHttpLocalFileError, "No such file"},
      {local, "x.txt", kHttpLocalFileError, "is not a file"},
      {local / "a.txt", "../x.txt", 400, "Refused remote path '../x.txt'"},
      {local / "a.txt", "", kHttpBadArgument, "No remote path"},
  };
  for (const auto& c : cases) {
    HttpOutcome outcome = http.Upload(FileUrl(), c.remote, c.file);
    EXPECT_EQ(outcome.status, c.status) << c.file << ": " << outcome.error;
    EXPECT_NE(outcome.error.find(c.textPart), std::string::npos) << outcome.error;
  }
  EXPECT_FALSE(fs::exists(server.DataDir().parent_path() / "x.txt"));
}

// The files of a batch go over one connection; a file that fails on the server's answer (a refused
// path, a missing file) leaves the next ones transferred whole over the same connection, each with
// its own method, path and body (nothing of the file before it: not its body, not its direction).
// A transfer cut by the server closes the connection, and the files after it share a new one. A
// request post ends the batch.
TEST_F(HttpTransferTest, AFileThatFailsLeavesTheNextFilesOfTheBatchWholeOverTheSameConnection) {
  std::string big(64 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  WriteFile(local / "a.bin", "alpha");
  WriteFile(local / "big.bin", big);
  WriteFile(local / "c.bin", "gamma");
  WriteFile(server.DataDir() / "stored" / "d.bin", "delta");
  struct Step {
    bool upload;
    std::string remote;
    fs::path file;
    std::int32_t status;
  };
  auto run = [&](const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      HttpOutcome outcome = step.upload ? http.Upload(FileUrl(), step.remote, step.file)
                                        : http.Download(FileUrl(), step.remote, step.file, true);
      EXPECT_EQ(outcome.status, step.status) << step.remote << ": " << outcome.error;
    }
  };

  // Five requests: what the server answers on one connection before it closes it.
  run({{true, "batch/a.bin", local / "a.bin", kHttpOk},
       {true, "../big.bin", local / "big.bin", 400},
       {false, "stored/none.bin", local / "none.bin", 404},
       {true, "batch/big.bin", local / "big.bin", kHttpOk},
       {false, "stored/d.bin", local / "d.bin", kHttpOk}});
  EXPECT_EQ(http.FileConnectionsOpened(), 1);
  EXPECT_EQ(ReadFile(server.DataDir() / "batch" / "a.bin"), "alpha");
  EXPECT_EQ(ReadFile(server.DataDir() / "batch" / "big.bin"), big);
  EXPECT_EQ(ReadFile(local / "d.bin"), "delta");
  EXPECT_FALSE(fs::exists(local / "none.bin"));
  std::vector<std::string> seen;
  for (const auto& r : server.Requests())
    seen.push_back(r.httpMethod + " " + r.remotePath + " " + std::to_string(r.bodySize));
  EXPECT_EQ(seen, (std::vector<std::string>{"PUT batch/a.bin 5", "PUT ../big.bin " + std::to_string(big.size()),
                                            "GET stored/none.bin 0", "PUT batch/big.bin " + std::to_string(big.size()),
                                            "GET stored/d.bin 0"}));

  // A cut upload: the files after it go over one new connection.
  http.EndFileBatch();
  server.CutUploadsAfter(1024);
  run({{true, "cut/big.bin", local / "big.bin", kHttpTransferFailed}});
  server.CutUploadsAfter(std::nullopt);
  const long afterCut = http.FileConnectionsOpened();
  run({{true, "cut/c.bin", local / "c.bin", kHttpOk},
       {false, "batch/big.bin", local / "big-back.bin", kHttpOk},
       {true, "cut/a.bin", local / "a.bin", kHttpOk}});
  EXPECT_EQ(http.FileConnectionsOpened(), afterCut + 1);
  EXPECT_EQ(ReadFile(server.DataDir() / "cut" / "c.bin"), "gamma");
  EXPECT_EQ(ReadFile(local / "big-back.bin"), big);
  EXPECT_EQ(ReadFile(server.DataDir() / "cut" / "a.bin"), "alpha");
  EXPECT_FALSE(fs::exists(server.DataDir() / "cut" / "big.bin"));

  // A request post ends the batch: the next file opens a connection of its own.
  std::string reply;
  ASSERT_EQ(http.Post(RequestUrl(), "<Request><Method><Name>Any</Name></Method></Request>", reply).status, kHttpOk);
  run({{true, "post/a.bin", local / "a.bin", kHttpOk}});
  EXPECT_EQ(http.FileConnectionsOpened(), afterCut + 2);
}

TEST_F(HttpTransferTest, DownloadWritesTheFileAndOverwritesOnlyWhenAllowed) {
  WriteFile(server.DataDir() / "files" / "new.bin", "new content");
  HttpOutcome first = http.Download(FileUrl(), "files/new.bin", local / "copy.bin", false);
  ASSERT_EQ(first.status, kHttpOk) << first.error;
  EXPECT_EQ(ReadFile(local / "copy.bin"), "new content");

  WriteFile(server.DataDir() / "files" / "new.bin", "newer content");
  server.ClearRequests();
  HttpOutcome kept = http.Download(FileUrl(), "files/new.bin", local / "copy.bin", false);
  EXPECT_EQ(kept.status, kHttpFileExists);
  EXPECT_NE(kept.error.find("already exists"), std::string::npos) << kept.error;
  EXPECT_EQ(ReadFile(local / "copy.bin"), "new content");
  EXPECT_TRUE(server.Requests().empty());  // nothing fetched for a file that is kept

  HttpOutcome replaced = http.Download(FileUrl(), "files/new.bin", local / "copy.bin", true);
  ASSERT_EQ(replaced.status, kHttpOk) << replaced.error;
  EXPECT_EQ(ReadFile(local / "copy.bin"), "newer content");
  EXPECT_EQ(Listing(local), std::vector<std::string>{"copy.bin"});
}

TEST_F(HttpTransferTest, OverwriteAnswersFiveSixAndSevenReplaceAnExistingFile) {
  WriteFile(server.DataDir() / "f.txt", "server");
  for (long answer : {0L, 1L, 2L, 3L, 4L, 5L, 6L, 7L, 8L}) {
    WriteFile(local / "f.txt", "local");
    bool overwrites = answer == 5 || answer == 6 || answer == 7;
    EXPECT_EQ(AnswerAllowsOverwrite(answer), overwrites) << answer;
    HttpOutcome outcome = http.Download(FileUrl(), "f.txt", local / "f.txt", AnswerAllowsOverwrite(answer));
    EXPECT_EQ(outcome.status, overwrites ? kHttpOk : kHttpFileExists) << answer;
    EXPECT_EQ(ReadFile(local / "f.txt"), overwrites ? "server" : "local") << answer;
  }
}

TEST_F(HttpTransferTest, FailedDownloadsLeaveNothingUnderTheTargetName) {
  std::string big(4 << 20, 'b');
  WriteFile(server.DataDir() / "big.bin", big);
  http.SetTimeoutMs(200);
  struct Case {
    std::string name;
    std::string remote;
    bool cut, stall;
    std::int32_t status;
    std::string textPart;
  } cases[] = {
      {"cut mid-body", "big.bin", true, false, kHttpTransferFailed, "closed before the transfer completed"},
      {"missing", "none.bin", false, false, 404, "No file 'none.bin'"},
      {"refused path", "../big.bin", false, false, 400, "Refused"},
      {"stalled", "big.bin", false, true, kHttpTimedOut, "no data moved for 200 ms"},
  };
  for (bool existing : {false, true}) {
    for (const auto& c : cases) {
      server.CutDownloadsAfter(c.cut ? std::optional<std::uintmax_t>(1 << 20) : std::nullopt);
      server.DelayFileTransfers(c.stall ? 600000 : 0);
      fs::remove(local / "target.bin");
      if (existing) WriteFile(local / "target.bin", "old");
      HttpOutcome outcome = http.Download(FileUrl(), c.remote, local / "target.bin", true);
      EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.error;
      EXPECT_NE(outcome.error.find(c.textPart), std::string::npos) << c.name << ": " << outcome.error;
      if (existing) {
        EXPECT_EQ(ReadFile(local / "target.bin"), "old") << c.name;
        EXPECT_EQ(Listing(local), std::vector<std::string>{"target.bin"}) << c.name;
      } else {
        EXPECT_TRUE(Listing(local).empty()) << c.name;
      }
    }
  }
}

// The local disk failing at each step of putting a download in place: the old file stays, byte for
// byte, and no temporary is left; a read-only old file stays read-only. With leave to overwrite, a
// read-only local file (a copy an earlier view made read-only) gives way to a writable new one;
// without it, it is kept.
TEST_F(HttpTransferTest, AFailingLocalDiskKeepsTheOldFileAndLeaveToOverwriteCoversAReadOnlyOne) {
  ScopedVariable fsync(L"PLATFORM_FSYNC", std::nullopt);
  WriteFile(server.DataDir() / "f.bin", "server content");
  const std::string old("old\0bytes", 9);
  const std::wstring wide = Utf8ToWide((local / "f.bin").string());
  struct Case {
    FileOperation op;
    std::string textPart;
  } cases[] = {
      {FileOperation::Write, "Cannot write the local file"},
      {FileOperation::Flush, "Cannot put the downloaded file in place as"},
      {FileOperation::Rename, "Cannot put the downloaded file in place as"},
      {FileOperation::FolderFlush, "Cannot put the downloaded file in place as"},
  };
  for (bool readOnly : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.textPart + (readOnly ? ", read-only copy" : ", writable copy"));
      if (fs::exists(local / "f.bin")) {
        ASSERT_TRUE(SetFileAttributes(wide, FILE_ATTRIBUTE_NORMAL));
      }
      WriteFile(local / "f.bin", old);
      if (readOnly) {
        ASSERT_TRUE(SetFileAttributes(wide, FILE_ATTRIBUTE_READONLY));
      }
      FailNextFileOperation(c.op, EIO);
      HttpOutcome outcome = http.Download(FileUrl(), "f.bin", local / "f.bin", true);
      ClearFileFaults();
      EXPECT_EQ(outcome.status, kHttpLocalFileError);
      EXPECT_NE(outcome.error.find(c.textPart + " '" + (local / "f.bin").string() + "': Input/output error"),
                std::string::npos)
          << outcome.error;
      EXPECT_EQ(ReadFile(local / "f.bin"), old);
      EXPECT_EQ(GetFileAttributes(wide), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
      EXPECT_EQ(Listing(local), std::vector<std::string>{"f.bin"});
    }
  }

  // A read-only copy: kept without leave, replaced by a writable file with it.
  HttpOutcome kept = http.Download(FileUrl(), "f.bin", local / "f.bin", false);
  EXPECT_EQ(kept.status, kHttpFileExists);
  EXPECT_EQ(ReadFile(local / "f.bin"), old);
  EXPECT_EQ(GetFileAttributes(wide), FILE_ATTRIBUTE_READONLY);
  HttpOutcome replaced = http.Download(FileUrl(), "f.bin", local / "f.bin", true);
  ASSERT_EQ(replaced.status, kHttpOk) << replaced.error;
  EXPECT_EQ(ReadFile(local / "f.bin"), "server content");
  EXPECT_EQ(GetFileAttributes(wide), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(Listing(local), std::vector<std::string>{"f.bin"});

  // A download the server fails, over a read-only copy: the copy is as it was.
  ASSERT_TRUE(SetFileAttributes(wide, FILE_ATTRIBUTE_READONLY));
  HttpOutcome missing = http.Download(FileUrl(), "none.bin", local / "f.bin", true);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(ReadFile(local / "f.bin"), "server content");
  EXPECT_EQ(GetFileAttributes(wide), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Listing(local), std::vector<std::string>{"f.bin"});
  ASSERT_TRUE(SetFileAttributes(wide, FILE_ATTRIBUTE_NORMAL));
}

TEST_F(HttpTransferTest, NamesAsLongAsTheFileSystemAllowsTravelBothWays) {
  std::string name(250, 'n');
  WriteFile(local / name, "long");
  HttpOutcome up = http.Upload(FileUrl(), "d/" + name, local / name);
  ASSERT_EQ(up.status, kHttpOk) << up.error;
  fs::create_directories(local / "back");
  HttpOutcome down = http.Download(FileUrl(), "d/" + name, local / "back" / name, false);
  ASSERT_EQ(down.status, kHttpOk) << down.error;
  EXPECT_EQ(ReadFile(local / "back" / name), "long");
  EXPECT_EQ(Listing(local / "back"), std::vector<std::string>{name});
}

TEST_F(HttpTransferTest, DownloadIntoAMissingFolderFailsClearly) {
  WriteFile(server.DataDir() / "f.txt", "x");
  HttpOutcome outcome = http.Download(FileUrl(), "f.txt", local / "no" / "such" / "f.txt", true);
  EXPECT_EQ(outcome.status, kHttpLocalFileError);
  EXPECT_NE(outcome.error.find("No such file or directory"), std::string::npos) << outcome.error;
  EXPECT_FALSE(fs::exists(local / "no"));
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Writes size bytes of a fixed pseudo-random sequence, a mebibyte at a time.
void MakeLargeFile(const fs::path& p, std::size_t size) {
  std::ofstream out(p, std::ios::binary);
  std::vector<std::uint64_t> block((1 << 20) / 8);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::size_t done = 0; done < size; done += 1 << 20) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
  }
}

bool SameFiles(const fs::path& a, const fs::path& b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream ia(a, std::ios::binary), ib(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (ia && ib) {
    ia.read(ba.data(), ba.size());
    ib.read(bb.data(), bb.size());
    if (ia.gcount() != ib.gcount() || !std::equal(ba.begin(), ba.begin() + ia.gcount(), bb.begin())) return false;
  }
  return true;
}

TEST_F(HttpTransferTest, LargeFilesTravelWholeAndStreamed) {
  constexpr std::size_t kSize = 64u << 20;
  MakeLargeFile(local / "large.bin", kSize);
  long before = PeakRssKiB();
  HttpOutcome up = http.Upload(FileUrl(), "big/large.bin", local / "large.bin");
  ASSERT_EQ(up.status, kHttpOk) << up.error;
  HttpOutcome down = http.Download(FileUrl(), "big/large.bin", local / "back.bin", false);
  ASSERT_EQ(down.status, kHttpOk) << down.error;
  long growthKiB = PeakRssKiB() - before;
  EXPECT_TRUE(SameFiles(local / "large.bin", server.DataDir() / "big" / "large.bin"));
  EXPECT_TRUE(SameFiles(local / "large.bin", local / "back.bin"));
#if !defined(__SANITIZE_ADDRESS__)
  // Client and server both stream: neither holds the file in memory.
  EXPECT_LT(growthKiB, 24 * 1024) << "peak memory grew by " << growthKiB << " KiB for a 64 MiB round trip";
#else
  (void)growthKiB;
#endif
}

}  // namespace
}  // namespace http_transfer_test
}  // namespace outside
