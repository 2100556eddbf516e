#include "testing/pdmserver/PdmServer.h"

#include <httplib.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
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
  http_ = std::make_unique<httplib::Server>();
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
}

void PdmServer::Record(ReceivedRequest r) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(r));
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

std::string PdmServer::AnswerMethod(const pugi::xml_node& method, const pugi::xml_node& request) {
  std::string name = method.child("Name").text().get();
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(name);
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler)
    return FailedReply("E-TEST-UNKNOWN_METHOD", "The PDM test server does not answer the method '" + name + "'");
  std::lock_guard lock(storeMutex_);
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

void PdmServer::InstallRoutes() {
  http_->Post(kRequestPath, [this](const httplib::Request& req, httplib::Response& res) {
    NoteServingThread();
    ReceivedRequest record{"POST", req.path, {}, req.body, req.body.size(), {}};
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_buffer(req.body.data(), req.body.size());
    pugi::xml_node request = doc.child("Request");
    std::vector<pugi::xml_node> methods;
    for (pugi::xml_node m : request.children("Method")) {
      methods.push_back(m);
      record.methodNames.push_back(m.child("Name").text().get());
    }
    Record(record);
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
      for (const std::string& name : record.methodNames) {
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

    std::vector<std::string> answers;
    for (size_t i = 0; i < methods.size(); ++i)
      answers.push_back(scripted[i] ? *scripted[i] : AnswerMethod(methods[i], request));
    if (answers.size() == 1) {
      SendReply(res, answers.front());
      return;
    }
    bool allOk = true;
    std::string body;
    for (const std::string& a : answers) {
      std::string code = ResultCodeOf(a);
      allOk = allOk && (code == "Ok" || code == "Warning");
      body += WithoutDeclaration(a);
    }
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
    if (!std::filesystem::is_regular_file(*file, ec) && fallback) {
      std::string other;
      {
        std::lock_guard lock(storeMutex_);
        StoreTurn turn(*this);
        other = fallback(remote, store_);
      }
      if (auto stands = other.empty() ? std::nullopt : ResolveRemotePath(dataDir_, other)) file = stands;
    }
    if (!std::filesystem::is_regular_file(*file, ec))
      return Refuse(res, 404, "No file '" + remote + "' in the file store");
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
