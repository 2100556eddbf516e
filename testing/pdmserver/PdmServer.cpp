#include "testing/pdmserver/PdmServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Replace.h"

namespace pdmserver {
namespace {

constexpr const char* kRequestPath = "/VIXServer/vix";
constexpr const char* kFileTransferPath = "/FileTransfer/file_transfer";
constexpr const char* kXmlType = "text/xml; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr std::size_t kChunk = 256 * 1024;

// The reply text without a leading XML declaration, to nest it in a Response.
std::string_view WithoutDeclaration(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  if (text.substr(0, 5) == "<?xml") {
    size_t end = text.find("?>");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return text;
}

std::string ResultCodeOf(std::string_view reply) {
  pugi::xml_document doc;
  if (!doc.load_buffer(reply.data(), reply.size())) return {};
  return doc.select_node("//MethodResponse/ResultCode").node().text().get();
}

void Refuse(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, kTextType);
}

// Why a socket cannot listen on host:port ("address already in use"), or "" when one can now.
std::string WhyNotListening(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int failure = getaddrinfo(host.c_str(), service.c_str(), &hints, &found)) return gai_strerror(failure);
  int error = 0;
  for (addrinfo* at = found; at; at = at->ai_next) {
    int sock = socket(at->ai_family, at->ai_socktype, at->ai_protocol);
    if (sock < 0) {
      error = errno;
      continue;
    }
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    error = bind(sock, at->ai_addr, at->ai_addrlen) == 0 && listen(sock, 1) == 0 ? 0 : errno;
    close(sock);
    if (error == 0) break;
  }
  freeaddrinfo(found);
  if (error == 0) return {};
  std::string reason = std::strerror(error);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

std::filesystem::path MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pdmserver-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("Cannot create a temporary data folder");
  return buf.data();
}

// ---- The HTTP layer's limits ------------------------------------------------------------------
// The library reads requests through a Stream and serves each connection as a task of its queue.
// Here a connection is read through a Stream of our own, which holds a request's head, and an XML
// request's body, to a deadline counted from the request's first byte (a peer that trickles its
// bytes is cut there, whatever the time between two of them), and an upload's body to a minimum
// pace over each span of time; and the queue gives each connection a thread of its own, so that no
// peer waits for a slow one.

constexpr std::size_t kMaxHeadBytes = std::size_t{1} << 20;  // a request line and its header fields
constexpr int kPollSliceMs = 250;       // how often a waiting connection looks whether the server stops
constexpr int kDrainMs = 1000;          // reading what a refused peer still sends, before closing

using Clock = std::chrono::steady_clock;

// What a request's body is, as its head tells.
enum class BodyKind { Other, Xml, Upload };

BodyKind KindOf(const httplib::Request& req) {
  if (req.method == "POST" && req.path == kRequestPath) return BodyKind::Xml;
  if (req.method == "PUT" && req.path == kFileTransferPath) return BodyKind::Upload;
  return BodyKind::Other;
}

// The least an upload's body must bring: minBytes over each span from its first read (none when
// either is 0).
struct Pace {
  std::uintmax_t minBytes = 0;
  int spanMs = 0;
};

class Connection : public httplib::Stream {
 public:
  Connection(int sock, int readTimeoutMs, int writeTimeoutMs, int timeLimitMs, Pace pace,
             std::function<bool()> stopping)
      : sock_(sock),
        readTimeoutMs_(readTimeoutMs),
        writeTimeoutMs_(writeTimeoutMs),
        timeLimitMs_(timeLimitMs),
        pace_(pace),
        stopping_(std::move(stopping)),
        buffer_(64 * 1024) {}

  // Waits up to `ms` for the first byte of the next request; false when none comes, the peer closed
  // or the server stops.
  bool WaitForRequest(int ms) {
    deadline_.reset();  // the last request's, where its body was never read
    pacing_ = false;
    inHead_ = false;
    if (pos_ < end_) return true;
    if (!Wait(POLLIN, Clock::now() + std::chrono::milliseconds(ms))) return false;
    return Fill() > 0;
  }
  // The request's first byte is there: its head is read from now on, to the deadline.
  void StartRequest() {
    deadline_ = Clock::now() + std::chrono::milliseconds(timeLimitMs_);
    inHead_ = true;
    headBytes_ = 0;
  }
  // The head is read; the deadline goes on for the body of an XML request only, the pace holds
  // for an upload's body from its first read (BodyRead ends both).
  void HeadRead(BodyKind kind) {
    inHead_ = false;
    if (kind != BodyKind::Xml) BodyRead();
    if (kind == BodyKind::Upload && pace_.minBytes > 0 && pace_.spanMs > 0) {
      pacing_ = true;
      spanEnd_.reset();
      spanBytes_ = 0;
    }
  }
  void BodyRead() {
    deadline_.reset();
    pacing_ = false;
  }
  void CloseAfterReply() { closeAfterReply_ = true; }
  bool MustClose() const { return closeAfterReply_ || expired_; }

  // Ends the connection. After a refused request the peer may still be sending: what it sends is
  // read for a moment before closing, so that it reads the refusal instead of a reset.
  void Close() {
    if (closeAfterReply_ && !expired_) {
      ::shutdown(sock_, SHUT_WR);
      const auto until = Clock::now() + std::chrono::milliseconds(kDrainMs);
      while (Wait(POLLIN, until) && ::recv(sock_, buffer_.data(), buffer_.size(), 0) > 0) {
      }
    }
    ::shutdown(sock_, SHUT_RDWR);
    ::close(sock_);
  }

  bool is_readable() const override { return pos_ < end_ || Wait(POLLIN, ReadUntil()); }
  bool is_writable() const override {
    return !expired_ && Wait(POLLOUT, Clock::now() + std::chrono::milliseconds(writeTimeoutMs_));
  }
  ssize_t read(char* ptr, size_t size) override {
    if (expired_) return -1;
    while (pos_ == end_) {
      if (!KeepsPace()) return -1;
      if (Wait(POLLIN, ReadUntil())) {
        const ssize_t got = Fill();
        if (got <= 0) return got;
        break;
      }
      // The wait ended: the read time-out, the deadline or the server stopping end the read; the
      // end of a span of the pace is judged on the next turn.
      if (!pacing_ || expired_ || stopping_() || !spanEnd_ || Clock::now() < *spanEnd_) return -1;
    }
    const std::size_t n = std::min(size, end_ - pos_);
    if (inHead_ && (headBytes_ += n) > kMaxHeadBytes) return -1;
    if (pacing_) spanBytes_ += n;
    std::memcpy(ptr, buffer_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (expired_ || !Wait(POLLOUT, Clock::now() + std::chrono::milliseconds(writeTimeoutMs_))) return -1;
    ssize_t sent;
    do sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
  int socket() const override { return sock_; }

 private:
  // Until when a read waits: the read time-out, cut by the request's deadline and the end of the
  // pace's span.
  Clock::time_point ReadUntil() const {
    auto until = Clock::now() + std::chrono::milliseconds(readTimeoutMs_);
    if (deadline_) until = std::min(until, *deadline_);
    if (pacing_ && spanEnd_) until = std::min(until, *spanEnd_);
    return until;
  }
  // Whether an upload's body keeps its pace: a span starts at its first read, and one that has
  // ended must have brought its bytes, else the connection expires. False once it has expired.
  bool KeepsPace() {
    if (!pacing_) return true;
    const auto now = Clock::now();
    if (spanEnd_ && now >= *spanEnd_) {
      const std::uintmax_t owed = pace_.minBytes * static_cast<std::uintmax_t>(pace_.spanMs) / 1000;
      if (spanBytes_ < owed) {
        expired_ = true;
        return false;
      }
      spanEnd_.reset();
      spanBytes_ = 0;
    }
    if (!spanEnd_) spanEnd_ = now + std::chrono::milliseconds(pace_.spanMs);
    return true;
  }
  // Waits until the socket is ready for `events`; false at `until`, on an error or when the server
  // stops. A wait cut by the request's deadline expires the request.
  bool Wait(short events, Clock::time_point until) const {
    for (;;) {
      if (stopping_()) return false;
      const auto now = Clock::now();
      if (now >= until) {
        if (deadline_ && now >= *deadline_) expired_ = true;
        return false;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
      pollfd p{sock_, events, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kPollSliceMs)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }
  ssize_t Fill() {
    ssize_t got;
    do got = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
    while (got < 0 && errno == EINTR);
    pos_ = 0;
    end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    return got;
  }
  void Address(bool remote, std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = 0;
    if ((remote ? ::getpeername : ::getsockname)(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
      ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
      port = ntohs(in->sin6_port);
    }
    ip = text;
  }

  int sock_;
  int readTimeoutMs_, writeTimeoutMs_, timeLimitMs_;
  Pace pace_;
  std::function<bool()> stopping_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  std::optional<Clock::time_point> deadline_;
  bool inHead_ = false;
  std::size_t headBytes_ = 0;
  bool pacing_ = false;                       // an upload's body is read
  std::optional<Clock::time_point> spanEnd_;  // the end of the pace's span, from the body's first read
  std::uintmax_t spanBytes_ = 0;              // bytes read in that span
  mutable bool expired_ = false;  // the deadline passed: the connection is closed without a reply
  bool closeAfterReply_ = false;
};

// The connection the calling thread serves (the routes reach it through this).
thread_local Connection* tConnection = nullptr;

void CloseAfterReply() {
  if (tConnection) tConnection->CloseAfterReply();
}

// A queue that runs each connection at once: a pool that grows by a thread whenever every thread is
// busy (up to its bound; past that, connections wait for a thread). Its threads live as long as the
// server, as those of the library's pool did (ThreadsCpuMs reads their clocks).
class GrowingPool : public httplib::TaskQueue {
 public:
  explicit GrowingPool(std::size_t maxThreads) : maxThreads_(maxThreads) {}
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && threads_.size() < maxThreads_) threads_.emplace_back([this] { Work(); });
    ready_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();  // no enqueue comes meanwhile: the accepting loop has ended
  }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (jobs_.empty()) return;  // stopping
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const std::size_t maxThreads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The library's server, each connection served through a Connection.
class LimitedServer : public httplib::Server {
 public:
  LimitedServer(int timeLimitMs, Pace uploadPace, std::size_t threads)
      : timeLimitMs_(timeLimitMs), uploadPace_(uploadPace) {
    new_task_queue = [threads] { return new GrowingPool(threads); };
  }

  // The library listens with a backlog of 5: a burst of connections would wait in the peers' SYN
  // retries, for seconds. Listening again on the bound socket widens it.
  void WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

 private:
  bool Stopping() const { return svr_sock_ == INVALID_SOCKET; }

  bool process_and_close_socket(socket_t sock) override {
    const auto ms = [](time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); };
    Connection connection(sock, ms(read_timeout_sec_, read_timeout_usec_), ms(write_timeout_sec_, write_timeout_usec_),
                          timeLimitMs_, uploadPace_, [this] { return Stopping(); });
    tConnection = &connection;
    bool served = false;
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
      if (!connection.WaitForRequest(ms(keep_alive_timeout_sec_, 0))) break;
      connection.StartRequest();
      bool closed = false;
      served = process_request(connection, left == 1, closed, [&connection](httplib::Request& req) {
        connection.HeadRead(KindOf(req));
      });
      if (!served || closed || connection.MustClose()) break;
    }
    tConnection = nullptr;
    connection.Close();
    return served;
  }

  int timeLimitMs_;
  Pace uploadPace_;
};

// The body length a request announces; nullopt for a chunked body or none announced.
std::optional<std::uintmax_t> AnnouncedLength(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding") || !req.has_header("Content-Length")) return std::nullopt;
  const std::string value = req.get_header_value("Content-Length");
  std::uintmax_t length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::numeric_limits<std::uintmax_t>::max();
    const std::uintmax_t digit = static_cast<std::uintmax_t>(c - '0');
    if (length > (std::numeric_limits<std::uintmax_t>::max() - digit) / 10) return std::numeric_limits<std::uintmax_t>::max();
    length = length * 10 + digit;
  }
  return length;
}

bool IsXmlRequest(const httplib::Request& req) { return KindOf(req) == BodyKind::Xml; }

std::string TooLargeText(std::uintmax_t bound) {
  return "The request's body passes the " + std::to_string(bound) + " bytes this server takes";
}

std::string BusyUploadsText(std::size_t bound) {
  return "The server reads " + std::to_string(bound) + " uploads at once; try again later";
}

std::string BusyBodiesText(std::uintmax_t bound) {
  return "The server holds " + std::to_string(bound) + " bytes of requests at once; try again later";
}

}  // namespace

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string MethodResponse(std::string_view resultCode, std::string_view resultXml,
                           std::string_view messageId, std::string_view messageDesc) {
  std::string s = "<MethodResponse><ResultCode>" + XmlEscape(resultCode) + "</ResultCode>";
  if (!messageId.empty() || !messageDesc.empty())
    s += "<Messages><Message ID=\"" + XmlEscape(messageId) + "\" Desc=\"" + XmlEscape(messageDesc) +
         "\"/></Messages>";
  if (!resultXml.empty()) s += "<UvoResult>" + std::string(resultXml) + "</UvoResult>";
  s += "</MethodResponse>";
  return s;
}

std::string OkReply(std::string_view resultXml) { return MethodResponse("Ok", resultXml); }

std::string FailedReply(std::string_view messageId, std::string_view messageDesc) {
  return MethodResponse("Failed", {}, messageId, messageDesc);
}

std::optional<std::filesystem::path> ResolveRemotePath(const std::filesystem::path& dataDir,
                                                       std::string_view remotePath) {
  std::string p(remotePath);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.empty() || p.front() == '/' || p.find('\0') != std::string::npos) return std::nullopt;
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') return std::nullopt;
  std::filesystem::path out = dataDir;
  bool any = false;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out /= part;
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

PdmServer::PdmServer(Options options) : options_(std::move(options)) {
  if (options_.mode == Mode::Stateful) RegisterBasicHandlers(*this);
}

PdmServer::~PdmServer() { Stop(); }

std::string PdmServer::BaseUrl() const { return "http://" + options_.host + ":" + std::to_string(port_); }

void PdmServer::Start() {
  if (http_) throw std::logic_error("The PDM test server is already started");
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  if (options_.dataDir.empty()) {
    dataDir_ = MakeTempDir();
    ownsDataDir_ = true;
  } else {
    dataDir_ = options_.dataDir;
    std::filesystem::create_directories(dataDir_);
  }
  const Pace uploadPace{options_.uploadMinBytesPerSecond, options_.uploadPaceSpanMs};
  http_ = std::make_unique<LimitedServer>(options_.requestTimeLimitMs, uploadPace,
                                          std::max<std::size_t>(options_.servingThreads, 1));
  // SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which would let a second
  // server share a busy port silently instead of failing.
  http_->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // An answer goes out as it is written: its head and its body are written apart, and a body held
  // back until the head is acknowledged would wait for the client's delayed acknowledgement (some
  // 40 ms) on every request of a kept connection after its first.
  http_->set_tcp_nodelay(true);
  InstallRoutes();
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port(options_.host);
  } else {
    port_ = http_->bind_to_port(options_.host, options_.port) ? options_.port : -1;
  }
  if (port_ > 0) static_cast<LimitedServer&>(*http_).WidenBacklog();
  if (port_ <= 0) {
    http_.reset();
    const std::string reason = WhyNotListening(options_.host, options_.port);
    throw std::runtime_error("Cannot listen on " + options_.host + ":" + std::to_string(options_.port) +
                             (reason.empty() ? std::string() : ": " + reason));
  }
  thread_ = std::thread([this] {
    NoteServingThread();  // the accepting thread
    http_->listen_after_bind();
  });
  // Stop() only works on a running server: wait until the accept loop is up.
  while (!http_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PdmServer::Stop() {
  {
    // The serving threads are forgotten before they end: their clocks are read under this lock
    // (ThreadsCpuMs), and once stopping none is noted again.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    servingThreads_.clear();
  }
  stopSignal_.notify_all();
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
  http_.reset();  // its threads end with it
  if (ownsDataDir_) {
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
    ownsDataDir_ = false;
  }
}

void PdmServer::Answer(std::string_view method, std::string replyText) {
  std::lock_guard lock(mutex_);
  Script& s = scripts_[std::string(method)];
  s.reply = std::move(replyText);
  s.httpStatus = 0;
  s.close = false;
}

void PdmServer::AnswerHttpError(std::string_view method, int status, std::string body) {
  std::lock_guard lock(mutex_);
  Script& s = scripts_[std::string(method)];
  s.reply = std::move(body);
  s.httpStatus = status;
  s.close = false;
}

void PdmServer::AnswerResult(std::string_view method, std::string_view resultXml) {
  Answer(method, OkReply(resultXml));
}

void PdmServer::Fail(std::string_view method, std::string_view messageId, std::string_view messageDesc) {
  Answer(method, FailedReply(messageId, messageDesc));
}

void PdmServer::CloseConnection(std::string_view method) {
  std::lock_guard lock(mutex_);
  Script& s = scripts_[std::string(method)];
  s.reply.reset();
  s.httpStatus = 0;
  s.close = true;
}

void PdmServer::Delay(std::string_view method, int milliseconds) {
  std::lock_guard lock(mutex_);
  scripts_[std::string(method)].delayMs = milliseconds;
}

void PdmServer::ClearScripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

void PdmServer::CutDownloadsAfter(std::optional<std::uintmax_t> bytes) {
  std::lock_guard lock(mutex_);
  cutDownloadsAfter_ = bytes;
}

void PdmServer::CutUploadsAfter(std::optional<std::uintmax_t> bytes) {
  std::lock_guard lock(mutex_);
  cutUploadsAfter_ = bytes;
}

void PdmServer::ServeMissingFilesFrom(DownloadFallback fallback) {
  std::lock_guard lock(mutex_);
  downloadFallback_ = std::move(fallback);
}

void PdmServer::DelayFileTransfers(int milliseconds) {
  std::lock_guard lock(mutex_);
  fileTransferDelayMs_ = milliseconds;
}

void PdmServer::DripFileTransfers(std::size_t bytes, int intervalMs) {
  std::lock_guard lock(mutex_);
  dripBytes_ = bytes;
  dripIntervalMs_ = intervalMs;
}

void PdmServer::SendRepliesChunked(bool chunked) {
  std::lock_guard lock(mutex_);
  chunkedReplies_ = chunked;
}

void PdmServer::Handle(std::string_view method, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[std::string(method)] = std::move(handler);
}

void PdmServer::NoteServingThread() {
  std::lock_guard lock(mutex_);
  if (!stopping_) servingThreads_.insert(pthread_self());
}

double PdmServer::ThreadsCpuMs() const {
  // Under the lock: Stop() forgets the threads under it before it lets them end.
  std::lock_guard lock(mutex_);
  double ms = 0;
  for (pthread_t t : servingThreads_) {
    clockid_t clock;
    timespec used{};
    if (pthread_getcpuclockid(t, &clock) == 0 && clock_gettime(clock, &used) == 0)
      ms += static_cast<double>(used.tv_sec) * 1e3 + static_cast<double>(used.tv_nsec) / 1e6;
  }
  return ms;
}

std::vector<ReceivedRequest> PdmServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void PdmServer::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  firstKeptBody_ = 0;
  keptBodyBytes_ = 0;
}

void PdmServer::Record(ReceivedRequest r, std::uintmax_t unkeptBodyBytes) {
  std::lock_guard lock(mutex_);
  keptBodyBytes_ += r.body.size();
  requests_.push_back(std::move(r));
  // The oldest bodies go first, until those kept fit the bound (with a body past the bound, none
  // fits).
  if (unkeptBodyBytes > options_.keptBodyBytes) keptBodyBytes_ += unkeptBodyBytes;
  while (keptBodyBytes_ > options_.keptBodyBytes && firstKeptBody_ < requests_.size()) {
    std::string& body = requests_[firstKeptBody_++].body;
    keptBodyBytes_ -= body.size();
    std::string().swap(body);
  }
  if (unkeptBodyBytes > options_.keptBodyBytes) keptBodyBytes_ = 0;
}

void PdmServer::Wait(int ms) {
  if (ms <= 0) return;
  std::unique_lock lock(mutex_);
  stopSignal_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

bool PdmServer::WaitToDrip(int ms) {
  Wait(ms);
  std::lock_guard lock(mutex_);
  return !stopping_;
}

void PdmServer::SendReply(httplib::Response& res, std::string text) {
  bool chunked = false;
  {
    std::lock_guard lock(mutex_);
    chunked = chunkedReplies_;
  }
  if (!chunked) {
    res.set_content(text, kXmlType);
    return;
  }
  auto body = std::make_shared<std::string>(std::move(text));
  res.set_chunked_content_provider(kXmlType, [body](size_t offset, httplib::DataSink& sink) {
    if (offset >= body->size()) {
      sink.done();
      return true;
    }
    return sink.write(body->data() + offset, std::min<size_t>(kChunk, body->size() - offset));
  });
}

Handler PdmServer::HandlerOf(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = handlers_.find(name);
  return it == handlers_.end() ? Handler() : it->second;
}

std::string PdmServer::AnswerMethod(const std::string& name, const Handler& handler, const pugi::xml_node& method,
                                    const pugi::xml_node& request) {
  StoreTurn turn(*this);
  Context context{store_, dataDir_, options_.host, port_, request};
  try {
    return handler(method, context);
  } catch (const std::exception& e) {
    return FailedReply("E-TEST-HANDLER_ERROR", "The handler of '" + name + "' failed: " + e.what());
  }
}

PdmServer::StoreTurn::StoreTurn(PdmServer& server) : store_(server.store_) {
  if (server.storeTouchedOutside_.exchange(false)) store_.Reindex();
}

PdmServer::StoreTurn::~StoreTurn() { store_.Settle(); }

PdmServer::HeldBody::~HeldBody() {
  std::lock_guard lock(server_.mutex_);
  server_.heldXmlBytes_ -= bytes_;
}

bool PdmServer::HeldBody::Take(std::uintmax_t bytes) {
  std::lock_guard lock(server_.mutex_);
  if (bytes > server_.options_.maxHeldXmlBytes - server_.heldXmlBytes_) return false;
  server_.heldXmlBytes_ += bytes;
  bytes_ += bytes;
  return true;
}

PdmServer::UploadSlot::UploadSlot(PdmServer& server) : server_(server) {
  std::lock_guard lock(server_.mutex_);
  if (server_.uploads_ >= server_.UploadBound()) return;
  ++server_.uploads_;
  taken_ = true;
}

PdmServer::UploadSlot::~UploadSlot() {
  if (!taken_) return;
  std::lock_guard lock(server_.mutex_);
  --server_.uploads_;
}

std::size_t PdmServer::UploadBound() const {
  // Below the threads, so that uploads never hold every one.
  const std::size_t threads = std::max<std::size_t>(options_.servingThreads, 1);
  return std::min(options_.maxUploads, threads - 1);
}

bool PdmServer::ReadXmlRequest(const httplib::Request& req, const httplib::ContentReader& reader,
                               httplib::Response& res, std::string& body, HeldBody& held) {
  const std::uintmax_t bound = options_.maxRequestBytes;
  const std::optional<std::uintmax_t> announced = AnnouncedLength(req);
  bool tooLarge = announced && *announced > bound;
  // A body announced is held whole before it is read; a chunked one as it arrives.
  bool busy = !tooLarge && announced && !held.Take(*announced);
  bool whole = false;
  if (!tooLarge && !busy) {
    if (announced) body.reserve(static_cast<std::size_t>(*announced));
    whole = reader([&](const char* data, size_t n) {
      if (n > bound - body.size()) {
        tooLarge = true;  // a chunked body, refused as soon as it passes the bound
        return false;
      }
      if (!announced && !held.Take(n)) {
        busy = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
  }
  if (tConnection) tConnection->BodyRead();
  if (whole && !tooLarge && !busy) return true;
  // The rest of the body is not read: the connection ends after the reply.
  CloseAfterReply();
  Record({"POST", req.path, {}, {}, body.size(), {}});
  std::string().swap(body);
  if (tooLarge) Refuse(res, 413, TooLargeText(bound));
  else if (busy) Refuse(res, 503, BusyBodiesText(options_.maxHeldXmlBytes));
  else Refuse(res, 400, "The request's body did not arrive whole");
  return false;
}

void PdmServer::InstallRoutes() {
  // Only the routes below are served; anything else is refused before a body is read, and the
  // connection ends after the reply (a body it carries is not read).
  http_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    const bool transfer = req.path == kFileTransferPath;
    const bool known = IsXmlRequest(req) || (transfer && (req.method == "GET" || req.method == "HEAD" || req.method == "PUT"));
    if (known && req.get_header_value("Content-Type").rfind("multipart/form-data", 0) != 0)
      return httplib::Server::HandlerResponse::Unhandled;
    CloseAfterReply();
    Refuse(res, known ? 415 : 404, known ? "Multipart bodies are not taken" : "Nothing is served at " + req.method + " " + req.path);
    return httplib::Server::HandlerResponse::Handled;
  });
  // A client that waits for leave to send a body too large, or one the server has no room for now,
  // is refused before it sends it.
  http_->set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::optional<std::uintmax_t> announced = AnnouncedLength(req);
    int status = 100;
    std::string text;
    if (KindOf(req) == BodyKind::Upload) {
      std::lock_guard lock(mutex_);
      if (uploads_ >= UploadBound()) status = 503, text = BusyUploadsText(UploadBound());
    } else if (IsXmlRequest(req) && announced && *announced > options_.maxRequestBytes) {
      status = 413, text = TooLargeText(options_.maxRequestBytes);
    } else if (IsXmlRequest(req) && announced) {
      std::lock_guard lock(mutex_);
      if (*announced > options_.maxHeldXmlBytes - heldXmlBytes_)
        status = 503, text = BusyBodiesText(options_.maxHeldXmlBytes);
    }
    if (status == 100) return 100;
    CloseAfterReply();
    Record({req.method, req.path, KindOf(req) == BodyKind::Upload ? req.get_param_value("path") : "", {}, 0, {}});
    Refuse(res, status, text);
    return status;
  });

  http_->Post(kRequestPath, [this](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
    NoteServingThread();
    HeldBody held(*this);
    std::string text;
    if (!ReadXmlRequest(req, reader, res, text, held)) return;
    // The body is parsed in place unless the request log is to keep it (one larger than the log's
    // bound is dropped at once): the bytes are held once.
    const std::uintmax_t size = text.size();
    const bool logged = size <= options_.keptBodyBytes;
    pugi::xml_document doc;
    pugi::xml_parse_result parsed =
        logged ? doc.load_buffer(text.data(), text.size()) : doc.load_buffer_inplace(text.data(), text.size());
    ReceivedRequest record{"POST", req.path, {}, {}, size, {}};
    if (logged) record.body = std::move(text);
    pugi::xml_node request = doc.child("Request");
    std::vector<pugi::xml_node> methods;
    for (pugi::xml_node m : request.children("Method")) {
      methods.push_back(m);
      record.methodNames.push_back(m.child("Name").text().get());
    }
    const std::vector<std::string> methodNames = record.methodNames;
    Record(std::move(record), logged ? 0 : size);
    if (!parsed) {
      res.set_content(FailedReply("E-TEST-BAD_REQUEST", std::string("The request is not well-formed XML: ") +
                                                            parsed.description() + " at byte " +
                                                            std::to_string(parsed.offset)),
                      kXmlType);
      return;
    }
    if (methods.empty()) {
      res.set_content(FailedReply("E-TEST-BAD_REQUEST", "The request has no <Request>/<Method> element"), kXmlType);
      return;
    }

    // Scripts of the methods of this request.
    int delayMs = 0;
    bool close = false;
    int httpStatus = 0;
    std::string httpErrorBody;
    std::vector<std::optional<std::string>> scripted;
    {
      std::lock_guard lock(mutex_);
      for (const std::string& name : methodNames) {
        auto it = scripts_.find(name);
        if (it == scripts_.end()) it = scripts_.find(kAnyMethod);
        if (it == scripts_.end()) {
          scripted.emplace_back();
          continue;
        }
        delayMs = std::max(delayMs, it->second.delayMs);
        close = close || it->second.close;
        if (it->second.httpStatus != 0 && httpStatus == 0) {
          httpStatus = it->second.httpStatus;
          httpErrorBody = it->second.reply.value_or(std::string());
        }
        scripted.push_back(it->second.reply);
      }
    }
    Wait(delayMs);
    if (close) {
      // Announces a body and sends none: the client sees the connection close under it.
      res.set_content_provider(1, kXmlType, [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (httpStatus != 0) {
      res.status = httpStatus;
      res.set_content(httpErrorBody, "text/plain");
      return;
    }

    // The request's methods are answered with the store held throughout: their changes are kept
    // together, or taken back together when the reply is not a success (a scripted answer counts
    // as the method's).
    std::vector<std::string> answers;
    bool allOk = true;
    {
      // The store is taken when the first handler runs (a request answered without one leaves it
      // free).
      std::unique_lock storeLock(storeMutex_, std::defer_lock);
      std::optional<Store::Transaction> changes;
      for (size_t i = 0; i < methods.size(); ++i) {
        if (scripted[i]) {
          answers.push_back(*scripted[i]);
        } else if (Handler handler = HandlerOf(methodNames[i]); !handler) {
          answers.push_back(FailedReply("E-TEST-UNKNOWN_METHOD", "The PDM test server does not answer the method '" +
                                                                     methodNames[i] + "'"));
        } else {
          if (!changes) {
            storeLock.lock();
            changes.emplace(store_);
          }
          answers.push_back(AnswerMethod(methodNames[i], handler, methods[i], request));
        }
        const std::string code = ResultCodeOf(answers.back());
        allOk = allOk && (code == "Ok" || code == "Warning");
      }
      if (allOk && changes) changes->Commit();
    }
    if (answers.size() == 1) {
      SendReply(res, answers.front());
      return;
    }
    std::string body;
    for (const std::string& a : answers) body += WithoutDeclaration(a);
    SendReply(res, "<Response><ResultCode>" + std::string(allOk ? "Ok" : "Failed") + "</ResultCode>" + body +
                       "</Response>");
  });

  http_->Get(kFileTransferPath, [this](const httplib::Request& req, httplib::Response& res) {
    NoteServingThread();
    std::string remote = req.get_param_value("path");
    Record({"GET", req.path, remote, {}, 0, {}});
    std::optional<std::uintmax_t> cut;
    int delayMs = 0;
    std::size_t drip = 0;
    int dripMs = 0;
    DownloadFallback fallback;
    {
      std::lock_guard lock(mutex_);
      cut = cutDownloadsAfter_;
      delayMs = fileTransferDelayMs_;
      drip = dripBytes_;
      dripMs = dripIntervalMs_;
      fallback = downloadFallback_;
    }
    Wait(delayMs);
    auto file = ResolveRemotePath(dataDir_, remote);
    if (!file) return Refuse(res, 400, "Refused remote path '" + remote + "'");
    std::error_code ec;
    std::string missing;
    if (!std::filesystem::is_regular_file(*file, ec) && fallback) {
      std::string other;
      {
        std::lock_guard lock(storeMutex_);
        StoreTurn turn(*this);
        other = fallback(remote, store_, missing);
      }
      if (auto stands = other.empty() ? std::nullopt : ResolveRemotePath(dataDir_, other)) file = stands;
    }
    if (!std::filesystem::is_regular_file(*file, ec))
      return Refuse(res, 404, missing.empty() ? "No file '" + remote + "' in the file store" : missing);
    auto size = std::filesystem::file_size(*file, ec);
    auto in = std::make_shared<std::ifstream>(*file, std::ios::binary);
    if (ec || !*in) return Refuse(res, 500, "Cannot read '" + remote + "' from the file store");
    auto buffer = std::make_shared<std::vector<char>>(kChunk);
    res.set_content_provider(
        size, "application/octet-stream",
        [this, in, buffer, cut, drip, dripMs](size_t offset, size_t length, httplib::DataSink& sink) {
          if (cut && offset >= *cut) return false;  // cut the connection here
          size_t n = std::min(length, buffer->size());
          if (cut) n = std::min<std::uintmax_t>(n, *cut - offset);
          if (drip > 0) {
            if (offset > 0 && !WaitToDrip(dripMs)) return false;
            n = std::min(n, drip);
          }
          in->read(buffer->data(), static_cast<std::streamsize>(n));
          std::streamsize got = in->gcount();
          if (got <= 0) return false;
          return sink.write(buffer->data(), static_cast<size_t>(got));
        });
  });

  http_->Put(kFileTransferPath, [this](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
    NoteServingThread();
    std::string remote = req.get_param_value("path");
    // Past the uploads read at once, an upload is refused before its body is read, and the connection
    // ends after the answer.
    UploadSlot slot(*this);
    if (!slot) {
      CloseAfterReply();
      Record({"PUT", req.path, remote, {}, 0, {}});
      return Refuse(res, 503, BusyUploadsText(UploadBound()));
    }
    auto file = ResolveRemotePath(dataDir_, remote);
    std::uintmax_t received = 0;
    if (!file) {
      reader([&](const char*, size_t n) {
        received += n;
        return true;
      });
      Record({"PUT", req.path, remote, {}, received, {}});
      return Refuse(res, 400, "Refused remote path '" + remote + "'");
    }
    int delayMs = 0;
    std::size_t drip = 0;
    int dripMs = 0;
    std::optional<std::uintmax_t> cut;
    {
      std::lock_guard lock(mutex_);
      delayMs = fileTransferDelayMs_;
      drip = dripBytes_;
      dripMs = dripIntervalMs_;
      cut = cutUploadsAfter_;
    }
    Wait(delayMs);
    if (cut) {
      // Reads the body up to the cut, stores nothing and closes the connection without an answer.
      reader([&](const char*, size_t n) {
        received += n;
        return received < *cut;
      });
      Record({"PUT", req.path, remote, {}, received, {}});
      res.set_content_provider(1, kTextType, [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    std::error_code ec;
    std::filesystem::create_directories(file->parent_path(), ec);
    // The body goes to a durable replace of the stored file: a scratch file of a fresh name (never
    // one that is already stored), put in place only when it is complete.
    ReplaceOptions options;
    options.newFileMode = 0644;  // a stored file is readable as any other, not private like a scratch file
    FileReplacement out;
    bool ok = out.Begin(Utf8ToWide(file->string()), options);
    // Without a file to write, the body is still read, so that the client gets the answer.
    // The body arrives in small pieces: they reach the disk in large writes.
    std::string pending;
    constexpr std::size_t kWriteBytes = std::size_t{1} << 20;
    const bool complete = reader([&](const char* data, size_t n) {
      received += n;
      if (ok) {
        pending.append(data, n);
        if (pending.size() >= kWriteBytes) {
          ok = out.Write(pending);
          pending.clear();
        }
      }
      return true;
    });
    if (ok && !pending.empty()) ok = out.Write(pending);
    ok = ok && complete;
    Record({"PUT", req.path, remote, {}, received, {}});
    if (!ok || !out.Commit()) return Refuse(res, 500, "Cannot store '" + remote + "' in the file store");
    if (drip > 0) {
      auto answer = std::make_shared<std::string>("Stored");
      answer->resize(kDripAnswerBytes, ' ');
      res.set_content_provider(answer->size(), kTextType,
                               [this, answer, drip, dripMs](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset > 0 && !WaitToDrip(dripMs)) return false;
                                 return sink.write(answer->data() + offset, std::min({length, drip, answer->size() - offset}));
                               });
      return;
    }
    res.set_content("Stored", kTextType);
  });
}

void PutKnownFiles(PdmServer& server, std::initializer_list<const char*> names) {
  std::lock_guard lock(server.StoreMutex());
  for (const char* name : names) {
    Object file;
    file.type = "File";
    file.key = std::string("F-") + name;
    file.revision = "A";
    file.name = name;
    file.attributes = {{"FILE_ID", file.key}, {"FILE_NAME", name}, {"VERSION", "A"}};
    server.GetStore().Put(file);
  }
}

}  // namespace pdmserver
