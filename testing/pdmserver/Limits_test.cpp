// What one peer may cost the PDM test server, tried over loopback with raw sockets: the size of an XML
// request, the time its head and body may take, slow peers beside a normal one, the request log's
// bound. No time is asserted: a request the server fails to answer meets the sockets' receive
// time-out, a generous bound that only a hang reaches.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/pdmserver/PdmServer.h"

namespace pdmserver {
namespace {
namespace limits_test {

constexpr int kHangSeconds = 20;  // a receive that waits this long finds a server that does not answer

// A connected socket to the server on loopback, whose receives give up after kHangSeconds.
class RawPeer {
 public:
  explicit RawPeer(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval hang{kHangSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &hang, sizeof hang);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawPeer() { ::close(fd_); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool Connected() const { return connected_; }
  // False when the server has closed the connection.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  // Whether the server has ended the connection (or answered): something to read, its end included.
  bool EndedByServer() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  // Everything the server sends until it closes the connection (or the receive gives up).
  std::string ReadToEnd() {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }
  // Sends `bytes` one at a time, `everyMs` apart, until all are sent or the server ends the
  // connection; the number sent.
  std::size_t Trickle(std::string_view bytes, int everyMs) {
    std::size_t sent = 0;
    for (; sent < bytes.size() && !EndedByServer(); ++sent) {
      if (!Send(bytes.substr(sent, 1))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    }
    return sent;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string XmlRequest() { return "<Request><Method><Name>Ping</Name></Method></Request>"; }

// The head of an XML request, with the body's framing fields; the server ends the connection after
// its reply.
std::string PostHead(std::string_view framing) {
  return "POST /VIXServer/vix HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nConnection: close\r\n" +
         std::string(framing) + "\r\n";
}

std::string Chunk(const std::string& bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}

std::string StatusOf(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

class ServerLimits : public ::testing::Test {
 protected:
  void Begin(Options options) {
    server = std::make_unique<PdmServer>(std::move(options));
    server->Start();
    server->AnswerResult("Ping", "<pong/>");
  }
  std::unique_ptr<PdmServer> server;
};

// An XML request whose body passes the bound is refused with 413 and the connection ends: announced
// by its length, it is refused before a byte of it is sent; chunked, as soon as it passes the bound
// (the rest is never sent). One of exactly the bound is answered.
TEST_F(ServerLimits, AnXmlRequestPastTheBoundIsRefusedWithoutReadingIt) {
  constexpr std::size_t kBound = 64 * 1024;
  Options options;
  options.maxRequestBytes = kBound;
  Begin(options);
  const std::string whole = XmlRequest() + std::string(kBound - XmlRequest().size(), ' ');
  const std::string past = std::to_string(kBound + 1);
  struct Case {
    const char* what;
    std::string sent;  // all the client sends; it then reads to the end of the connection
    const char* status;
  } cases[] = {
      {"announced past the bound", PostHead("Content-Length: " + past + "\r\n"), "HTTP/1.1 413 Payload Too Large"},
      {"announced far past any length", PostHead("Content-Length: 99999999999999999999999\r\n"),
       "HTTP/1.1 413 Payload Too Large"},
      {"waiting for leave to send past the bound", PostHead("Content-Length: " + past + "\r\nExpect: 100-continue\r\n"),
       "HTTP/1.1 413 Payload Too Large"},
      {"chunked past the bound", PostHead("Transfer-Encoding: chunked\r\n") + Chunk(whole) + Chunk("x"),
       "HTTP/1.1 413 Payload Too Large"},
      {"exactly the bound", PostHead("Content-Length: " + std::to_string(kBound) + "\r\n") + whole, "HTTP/1.1 200 OK"},
      {"chunked to exactly the bound", PostHead("Transfer-Encoding: chunked\r\n") + Chunk(whole) + "0\r\n\r\n",
       "HTTP/1.1 200 OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server->ClearRequests();
    RawPeer peer(server->Port());
    ASSERT_TRUE(peer.Connected());
    ASSERT_TRUE(peer.Send(c.sent));
    const std::string reply = peer.ReadToEnd();
    EXPECT_EQ(StatusOf(reply), c.status) << reply.substr(0, 300);
    const std::vector<ReceivedRequest> log = server->Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].httpMethod, "POST");
    if (std::string_view(c.status).find("200") != std::string_view::npos) {
      EXPECT_NE(reply.find("<pong/>"), std::string::npos);
      EXPECT_EQ(log[0].bodySize, kBound);
      EXPECT_EQ(log[0].methodNames, std::vector<std::string>{"Ping"});
    } else {
      EXPECT_NE(reply.find("The request's body passes the " + std::to_string(kBound) + " bytes"), std::string::npos);
      EXPECT_LE(log[0].bodySize, kBound);
    }
  }
}

// A file upload is not an XML request: it is taken whole past that bound.
TEST_F(ServerLimits, AnUploadIsNotBoundedByTheXmlRequestsBound) {
  Options options;
  options.maxRequestBytes = 1024;
  Begin(options);
  httplib::Client client("127.0.0.1", server->Port());
  const std::string content(1 << 20, 'u');
  auto put = client.Put("/FileTransfer/file_transfer?path=big.bin", content, "application/octet-stream");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200);
  EXPECT_EQ(std::filesystem::file_size(server->DataDir() / "big.bin"), content.size());
}

// A request's head, and an XML request's body, must arrive within the time limit from the request's
// first byte, however little time lies between two of its bytes: past it the connection is closed
// without a reply. An upload's body is not held to it.
TEST_F(ServerLimits, ARequestTricklingPastTheTimeLimitIsCutButAnUploadIsNot) {
  Options options;
  options.requestTimeLimitMs = 1000;
  Begin(options);
  constexpr int kEveryMs = 100;  // far below the time-out of a single read
  const std::string body = XmlRequest() + std::string(100, ' ');
  struct Case {
    const char* what;
    std::string atOnce;   // sent at once
    std::string trickle;  // then a byte every kEveryMs (100 bytes: ten times the limit)
    bool cut;
  } cases[] = {
      {"a head", "P", PostHead("Content-Length: 1\r\nX-Pad: " + std::string(100, 'a') + "\r\n").substr(1) + " ", true},
      {"an XML request's body", PostHead("Content-Length: " + std::to_string(body.size()) + "\r\n"), body, true},
      {"an upload's body",
       "PUT /FileTransfer/file_transfer?path=slow.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
       "Content-Length: 30\r\n\r\n",
       std::string(30, 's'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer peer(server->Port());
    ASSERT_TRUE(peer.Connected());
    ASSERT_TRUE(peer.Send(c.atOnce));
    const std::size_t sent = peer.Trickle(c.trickle, kEveryMs);
    const std::string reply = peer.ReadToEnd();
    if (c.cut) {
      EXPECT_LT(sent, c.trickle.size());
      EXPECT_EQ(reply, "");
    } else {
      EXPECT_EQ(sent, c.trickle.size());
      EXPECT_EQ(StatusOf(reply), "HTTP/1.1 200 OK");
      EXPECT_EQ(std::filesystem::file_size(server->DataDir() / "slow.bin"), 30u);
    }
  }
}

// Slow peers hold up no other: while 64 connections send their heads a byte every 2 seconds (within
// the time-out of a single read, far from the time limit), a request is answered.
TEST_F(ServerLimits, ANormalRequestIsAnsweredWhileManySlowPeersHangOn) {
  Begin(Options());
  const std::string head = PostHead("X-Pad: " + std::string(1000, 'a') + "\r\n");
  std::vector<std::unique_ptr<RawPeer>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawPeer>(server->Port()));
    ASSERT_TRUE(slow.back()->Connected());
    ASSERT_TRUE(slow.back()->Send(head.substr(0, 1)));
  }
  std::atomic<bool> done{false};
  std::thread trickling([&] {
    for (std::size_t at = 1; at < head.size() && !done; ++at) {
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (auto& peer : slow) peer->Send(head.substr(at, 1));
    }
  });
  // The slow peers have each sent a byte and their threads wait for the next.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  httplib::Client client("127.0.0.1", server->Port());
  client.set_read_timeout(kHangSeconds, 0);
  auto answered = client.Post("/VIXServer/vix", XmlRequest(), "text/xml");
  done = true;
  trickling.join();
  ASSERT_TRUE(answered) << httplib::to_string(answered.error());
  EXPECT_EQ(answered->status, 200);
  EXPECT_NE(answered->body.find("<pong/>"), std::string::npos);
  for (auto& peer : slow) EXPECT_FALSE(peer->EndedByServer());  // still held, not cut to make room
}

// Whether a regular file lies anywhere below the folder (a stored file, or the scratch file of one
// being stored); the first found.
std::string AnyFileBelow(const std::filesystem::path& folder) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) return it->path().string();
  return {};
}

std::string UploadHead(const std::string& path, std::size_t length, std::string_view more = {}) {
  return "PUT /FileTransfer/file_transfer?path=" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
         "Content-Length: " + std::to_string(length) + "\r\n" + std::string(more) + "\r\n";
}

// An upload must bring its bytes at a pace: one slower over a span (here 2,000 bytes a second over
// each 500 ms, 1,000 bytes a span), whether it trickles from the start, stops after a good start or
// slows down, is closed without an answer and leaves no file behind, not even a partial one. One that
// keeps the pace over many spans is stored; the time before its first byte does not count.
TEST_F(ServerLimits, AnUploadSlowerThanThePaceIsClosedAndLeavesNoFile) {
  Options options;
  options.uploadMinBytesPerSecond = 2000;
  options.uploadPaceSpanMs = 500;
  Begin(options);
  struct Case {
    const char* what;
    std::size_t atOnce;   // body bytes sent with the head
    std::size_t pieces;   // then pieces of `piece` bytes, `everyMs` apart
    std::size_t piece;
    int everyMs;
    bool stored;
  } cases[] = {
      {"a trickle from the start", 0, 200, 1, 20, false},
      {"a good start, then nothing", 4000, 0, 0, 0, false},
      {"a good start, then a trickle", 4000, 200, 10, 20, false},
      {"the pace kept over many spans", 0, 40, 250, 25, true},  // 10,000 bytes a second for a second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t length = c.atOnce + c.pieces * c.piece + 1;  // a byte more than is sent, unless stored
    const std::size_t total = c.stored ? length - 1 : length;
    RawPeer peer(server->Port());
    ASSERT_TRUE(peer.Connected());
    ASSERT_TRUE(peer.Send(UploadHead("paced/file.bin", total) + std::string(c.atOnce, 'a')));
    std::size_t sent = 0;
    for (; sent < c.pieces && !peer.EndedByServer(); ++sent) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.everyMs));
      if (!peer.Send(std::string(c.piece, 'p'))) break;
    }
    const std::string reply = peer.ReadToEnd();
    if (c.stored) {
      EXPECT_EQ(sent, c.pieces);
      EXPECT_EQ(StatusOf(reply), "HTTP/1.1 200 OK");
      EXPECT_EQ(std::filesystem::file_size(server->DataDir() / "paced" / "file.bin"), total);
      std::filesystem::remove(server->DataDir() / "paced" / "file.bin");
    } else {
      EXPECT_LT(sent, std::max<std::size_t>(c.pieces, 1)) << "cut before it ended";
      EXPECT_EQ(reply, "");
    }
    EXPECT_EQ(AnyFileBelow(server->DataDir()), "");
  }
}

// Uploads are read only so many at once, fewer than the threads: past the bound an upload is
// answered 503 before its body is read (one that waits for leave to send it too), so that while
// more uploads trickle than there are threads, a normal request is still served. A finished
// upload makes room for the next.
TEST_F(ServerLimits, UploadsPastTheBoundAreRefusedSoThatTheyNeverHoldEveryThread) {
  Options options;
  options.servingThreads = 16;
  options.maxUploads = 8;
  Begin(options);
  constexpr int kUploads = 20;
  std::vector<std::unique_ptr<RawPeer>> uploads;
  for (int i = 0; i < kUploads; ++i) {
    uploads.push_back(std::make_unique<RawPeer>(server->Port()));
    ASSERT_TRUE(uploads.back()->Connected());
    ASSERT_TRUE(uploads.back()->Send(UploadHead("up/" + std::to_string(i), 2) + "u"));
  }
  // The uploads past the bound are answered (and their connections end); the others wait for their
  // last byte.
  std::vector<RawPeer*> held, refused;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kHangSeconds);
  while (refused.size() < kUploads - 8u && std::chrono::steady_clock::now() < until) {
    refused.clear();
    for (auto& peer : uploads)
      if (peer->EndedByServer()) refused.push_back(peer.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(refused.size(), kUploads - 8u);
  for (RawPeer* peer : refused) {
    const std::string reply = peer->ReadToEnd();
    EXPECT_EQ(StatusOf(reply), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(reply.find("The server reads 8 uploads at once; try again later"), std::string::npos) << reply;
  }
  for (auto& peer : uploads)
    if (std::find(refused.begin(), refused.end(), peer.get()) == refused.end()) held.push_back(peer.get());
  ASSERT_EQ(held.size(), 8u);

  // One that waits for leave to send its body is refused without it.
  RawPeer waiting(server->Port());
  ASSERT_TRUE(waiting.Send(UploadHead("up/waiting", 1000, "Expect: 100-continue\r\n")));
  EXPECT_EQ(StatusOf(waiting.ReadToEnd()), "HTTP/1.1 503 Service Unavailable");

  httplib::Client client("127.0.0.1", server->Port());
  client.set_read_timeout(kHangSeconds, 0);
  auto answered = client.Post("/VIXServer/vix", XmlRequest(), "text/xml");
  ASSERT_TRUE(answered) << httplib::to_string(answered.error());
  EXPECT_EQ(answered->status, 200);
  EXPECT_NE(answered->body.find("<pong/>"), std::string::npos);

  // A held upload ends; the next one is taken.
  ASSERT_TRUE(held[0]->Send("u"));
  EXPECT_EQ(StatusOf(held[0]->ReadToEnd()), "HTTP/1.1 200 OK");
  httplib::Client uploader("127.0.0.1", server->Port());
  uploader.set_read_timeout(kHangSeconds, 0);
  auto put = uploader.Put("/FileTransfer/file_transfer?path=up/next", "next", "application/octet-stream");
  ASSERT_TRUE(put) << httplib::to_string(put.error());
  EXPECT_EQ(put->status, 200);
  EXPECT_EQ(std::filesystem::file_size(server->DataDir() / "up" / "next"), 4u);
  for (std::size_t i = 1; i < held.size(); ++i) EXPECT_FALSE(held[i]->EndedByServer()) << "the others still held";
  std::size_t refusedLogged = 0;
  for (const ReceivedRequest& r : server->Requests())
    if (r.httpMethod == "PUT" && r.bodySize == 0) ++refusedLogged;
  EXPECT_EQ(refusedLogged, kUploads - 8u + 1u) << "each refusal is logged, with no body read";
}

// The XML request bodies held at once are bounded in bytes: past the bound a request is answered 503,
// from its Content-Length before its body is read (also when it waits for leave to send it), a
// chunked one as it passes. Requests that fit beside those held are served, and a body's bytes are
// given back when its request ends.
TEST_F(ServerLimits, XmlBodiesPastTheBytesHeldAtOnceAreRefused) {
  constexpr std::size_t kHeld = 64 * 1024;
  Options options;
  options.maxHeldXmlBytes = kHeld;
  Begin(options);
  auto body = [](std::size_t size) { return XmlRequest() + std::string(size - XmlRequest().size(), ' '); };
  // A request of 40 KiB whose body is on its way holds its bytes.
  const std::string large = body(40 * 1024);
  RawPeer holding(server->Port());
  ASSERT_TRUE(holding.Send(PostHead("Content-Length: " + std::to_string(large.size()) + "\r\n") +
                           large.substr(0, 1000)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its head is read
  const std::string busy = "HTTP/1.1 503 Service Unavailable";
  struct Case {
    const char* what;
    std::string sent;
    const char* status;
  } cases[] = {
      {"announced past what is left", PostHead("Content-Length: " + std::to_string(30 * 1024) + "\r\n"), busy.c_str()},
      {"waiting for leave to send past what is left",
       PostHead("Content-Length: " + std::to_string(30 * 1024) + "\r\nExpect: 100-continue\r\n"), busy.c_str()},
      {"chunked past what is left",
       PostHead("Transfer-Encoding: chunked\r\n") + Chunk(body(20 * 1024)) + Chunk(std::string(10 * 1024, ' ')),
       busy.c_str()},
      {"beside what is held", PostHead("Content-Length: " + std::to_string(20 * 1024) + "\r\n") + body(20 * 1024),
       "HTTP/1.1 200 OK"},
      {"chunked beside what is held",
       PostHead("Transfer-Encoding: chunked\r\n") + Chunk(body(20 * 1024)) + "0\r\n\r\n", "HTTP/1.1 200 OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer peer(server->Port());
    ASSERT_TRUE(peer.Send(c.sent));
    const std::string reply = peer.ReadToEnd();
    EXPECT_EQ(StatusOf(reply), c.status) << reply.substr(0, 300);
    if (c.status == busy.c_str()) {
      EXPECT_NE(reply.find("The server holds " + std::to_string(kHeld) + " bytes of requests at once"),
                std::string::npos);
    }
  }
  // The held request ends; its bytes are free again.
  ASSERT_TRUE(holding.Send(large.substr(1000)));
  EXPECT_EQ(StatusOf(holding.ReadToEnd()), "HTTP/1.1 200 OK");
  RawPeer after(server->Port());
  ASSERT_TRUE(after.Send(PostHead("Content-Length: " + std::to_string(60 * 1024) + "\r\n") + body(60 * 1024)));
  EXPECT_EQ(StatusOf(after.ReadToEnd()), "HTTP/1.1 200 OK");
}

// The request log keeps every request's method names and size, and the XML bodies up to its bound,
// the oldest dropped first.
TEST_F(ServerLimits, TheRequestLogKeepsTheNewestBodiesWithinItsBound) {
  Options options;
  options.keptBodyBytes = 1000;
  Begin(options);
  httplib::Client client("127.0.0.1", server->Port());
  std::vector<std::string> bodies;
  for (int i = 0; i < 5; ++i) {
    bodies.push_back(XmlRequest() + std::string(300 - XmlRequest().size(), static_cast<char>('a' + i)));
    ASSERT_TRUE(client.Post("/VIXServer/vix", bodies.back(), "text/xml"));
  }
  std::vector<ReceivedRequest> log = server->Requests();
  ASSERT_EQ(log.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].methodNames, std::vector<std::string>{"Ping"});
    EXPECT_EQ(log[i].bodySize, 300u);
    EXPECT_EQ(log[i].body, i < 2 ? "" : bodies[i]);  // three of 300 bytes fit in 1000
  }
  // A body larger than the bound is not kept, nor any before it.
  const std::string large = XmlRequest() + std::string(1500, ' ');
  ASSERT_TRUE(client.Post("/VIXServer/vix", large, "text/xml"));
  log = server->Requests();
  ASSERT_EQ(log.size(), 6u);
  for (const ReceivedRequest& r : log) EXPECT_EQ(r.body, "");
  EXPECT_EQ(log[5].bodySize, large.size());
  EXPECT_EQ(log[5].methodNames, std::vector<std::string>{"Ping"});
  // Cleared, the log keeps bodies again.
  server->ClearRequests();
  ASSERT_TRUE(client.Post("/VIXServer/vix", bodies[0], "text/xml"));
  ASSERT_EQ(server->Requests().size(), 1u);
  EXPECT_EQ(server->Requests()[0].body, bodies[0]);
}

}  // namespace limits_test
}  // namespace
}  // namespace pdmserver
