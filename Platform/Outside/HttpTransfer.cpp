#include "HttpTransfer.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/OleAuto/Strings.h"
#include "Platform/OleAuto/Setting.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Replace.h"

namespace outside {
namespace {

constexpr std::size_t kMaxErrorBody = 1024;  // bytes of a failing answer kept for the error text

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr unsigned long long kMebibyte = 1024ULL * 1024ULL;

// A mistyped value is named on the standard error and the default is used.
long PositiveFromEnv(const char* name, long fallback) { return setting::PositiveNumber(name, fallback); }

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

std::string ErrnoText(int err) { return std::strerror(err); }

// The last status line of an answer (after any interim ones): its reason phrase ("HTTP/1.1 404 Not
// Found" gives "Not Found"), and whether it has the form "HTTP/" digit ["." digit], a blank and three
// digits. The HTTP library reads a line of another form leniently (a "HTTP/x 400" or a "http/1.1 400"
// as a 200), so such a line is no answer of the server's that a call can succeed on.
struct StatusLine {
  std::string reason;
  std::string text;  // the line, for messages
  bool wellFormed = true;
  // Whether the next line starts a block of the head: the first line, and every line after one
  // that starts with a CR or an LF (which the HTTP library takes for the empty line). Only such a
  // line is a status line; a header line starting "HTTP/" is none.
  bool blockStart = true;
};

bool IsWellFormedStatusLine(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return false;
  auto digit = [&](std::size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
  std::size_t i = 5;  // after "HTTP/"
  if (!digit(i)) return false;
  ++i;
  if (i < line.size() && line[i] == '.') {
    if (!digit(i + 1)) return false;
    i += 2;
  }
  if (i >= line.size() || line[i] != ' ') return false;
  if (!digit(i + 1) || !digit(i + 2) || !digit(i + 3)) return false;
  return i + 4 == line.size() || line[i + 4] == ' ';
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  size_t n = size * count;
  std::string_view line(data, n);
  auto* status = static_cast<StatusLine*>(user);
  const bool blockStart = status->blockStart;
  status->blockStart = !line.empty() && (line[0] == '\r' || line[0] == '\n');
  // The HTTP library takes a block's first line starting "HTTP/" in any letter case for a status
  // line (a block of trailers after the body has none).
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  bool statusLine = blockStart && line.size() >= 5;
  for (std::size_t i = 0; statusLine && i < 5; ++i) statusLine = lower(line[i]) == "http/"[i];
  if (statusLine) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    status->reason.clear();
    status->text.assign(line.substr(0, 200));
    status->wellFormed = IsWellFormedStatusLine(line);
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 != std::string_view::npos) {
      std::string_view r = line.substr(sp2 + 1);
      while (!r.empty() && r.back() == ' ') r.remove_suffix(1);
      status->reason.assign(r);
    }
  }
  return n;
}

// Fails a file transfer when no byte has moved for the transfer time-out, or when fewer bytes than
// the minimum speed asks for have moved over a span of the time-out.
struct ProgressWatch {
  using Clock = std::chrono::steady_clock;
  long timeoutMs = 0;
  long lowSpeedBps = 0;
  curl_off_t lastBytes = -1;
  Clock::time_point lastMove = Clock::now();
  Clock::time_point spanStart = Clock::now();
  curl_off_t spanBytes = 0;
  bool expired = false;   // no byte moved for the time-out
  bool tooSlow = false;   // too few bytes moved over a span
  curl_off_t slowBytes = 0;
  long long slowMs = 0;
};

long long MillisecondsBetween(ProgressWatch::Clock::time_point from, ProgressWatch::Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  (void)dltotal;
  (void)ultotal;
  auto* w = static_cast<ProgressWatch*>(user);
  auto now = ProgressWatch::Clock::now();
  curl_off_t bytes = dlnow + ulnow;
  if (bytes != w->lastBytes) {
    w->lastBytes = bytes;
    w->lastMove = now;
  } else if (MillisecondsBetween(w->lastMove, now) >= w->timeoutMs) {
    w->expired = true;
    return 1;  // aborts the transfer
  }
  const long long spanMs = MillisecondsBetween(w->spanStart, now);
  if (w->lowSpeedBps > 0 && spanMs >= w->timeoutMs) {
    const curl_off_t moved = bytes - w->spanBytes;
    if (moved == 0) {
      // Nothing moved over a whole span: that is the time-out, whichever check sees it first.
      w->expired = true;
      return 1;
    }
    if (static_cast<long double>(moved) * 1000 < static_cast<long double>(w->lowSpeedBps) * spanMs) {
      w->tooSlow = true;
      w->slowBytes = moved;
      w->slowMs = spanMs;
      return 1;
    }
    w->spanStart = now;
    w->spanBytes = bytes;
  }
  return 0;
}

// Stops a request post once its caller's flag is set.
int OnCancelCheck(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// Collects a reply body in memory up to a limit; passing the limit stops the transfer.
// The room for a body whose length the reply announces is made with its first bytes (a large
// reply is then not moved from block to block as it grows, each new block written for the first
// time).
struct ReplySink {
  std::string* body = nullptr;
  unsigned long long limit = 0;
  bool tooLarge = false;
  CURL* curl = nullptr;
  bool sized = false;  // the room for the announced length was made
};

size_t AppendReply(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<ReplySink*>(user);
  const size_t n = size * count;
  if (sink->body->size() + n > sink->limit) {
    sink->tooLarge = true;
    return 0;  // aborts the transfer
  }
  if (!sink->sized) {
    sink->sized = true;
    curl_off_t announced = -1;
    if (sink->curl && curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<unsigned long long>(announced) <= sink->limit)
      sink->body->reserve(sink->body->size() + static_cast<size_t>(announced));
  }
  sink->body->append(data, n);
  return n;
}

// Loopback never goes through a proxy; other hosts follow the usual proxy environment.
std::string NoProxyList() {
  std::string list = "127.0.0.1,localhost,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      list += ',';
      list += v;
      break;
    }
  }
  return list;
}

// The URL without its query, for messages.
std::string Where(const std::string& url) { return url.substr(0, url.find('?')); }

class Call {
 public:
  // The call on `handle` (at libcurl's defaults), which it owns until Release; on a handle of its
  // own without one.
  Call(const std::string& url, long connectTimeoutMs, CURL* handle = nullptr)
      : curl_(handle ? handle : curl_easy_init()), url_(url) {
    errbuf_[0] = '\0';
    if (!curl_) return;
    CURL* c = curl_.get();
    noProxy_ = NoProxyList();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy_.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &status_);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    connectTimeoutMs_ = connectTimeoutMs;
  }

  CURL* get() const { return curl_.get(); }
  bool valid() const { return curl_ != nullptr; }
  // Hands the handle over; the call is not used after this.
  CURL* Release() { return curl_.release(); }
  // Whether the call ran to a well-formed HTTP answer (whatever its status code): only then is its
  // handle's connection in a state to carry another transfer.
  bool Answered() const { return answered_; }
  // The connections the call opened (0 when it went over a kept one).
  long ConnectionsOpened() const { return connections_; }

  void SetHeaders(std::initializer_list<const char*> headers) {
    curl_slist* list = nullptr;
    for (const char* h : headers) list = curl_slist_append(list, h);
    headers_.reset(list);
    curl_easy_setopt(curl_.get(), CURLOPT_HTTPHEADER, list);
  }

  // File transfers: no byte moving for the time-out, or too few over a span of it, fails them.
  void WatchProgress(long timeoutMs, long lowSpeedBps) {
    watch_.timeoutMs = timeoutMs;
    watch_.lowSpeedBps = lowSpeedBps;
    curl_easy_setopt(curl_.get(), CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl_.get(), CURLOPT_XFERINFODATA, &watch_);
    curl_easy_setopt(curl_.get(), CURLOPT_NOPROGRESS, 0L);
  }

  // A request post that its caller may stop.
  void WatchCancel(const std::atomic<bool>* cancel) {
    cancel_ = cancel;
    curl_easy_setopt(curl_.get(), CURLOPT_XFERINFOFUNCTION, &OnCancelCheck);
    curl_easy_setopt(curl_.get(), CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
    curl_easy_setopt(curl_.get(), CURLOPT_NOPROGRESS, 0L);
  }

  // The reply body goes into `body`, at most `maxReplyMb` mebibytes of it.
  void CollectReply(std::string& body, long maxReplyMb) {
    reply_.body = &body;
    reply_.curl = curl_.get();
    reply_.sized = false;
    reply_.limit = static_cast<unsigned long long>(maxReplyMb) * kMebibyte;
    maxReplyMb_ = maxReplyMb;
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, &AppendReply);
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &reply_);
    // A reply that announces a larger length is refused before its body is read.
    curl_easy_setopt(curl_.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(reply_.limit));
  }

  long HttpCode() const {
    long code = 0;
    curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // Runs the call. A transport failure gives its outcome; an HTTP answer other than 2xx gives its
  // status code and the text of body (the server's explanation).
  HttpOutcome Perform(long timeoutMs, const std::string& body) {
    CURLcode rc = curl_easy_perform(curl_.get());
    curl_easy_getinfo(curl_.get(), CURLINFO_NUM_CONNECTS, &connections_);
    answered_ = rc == CURLE_OK && status_.wellFormed;
    if (rc != CURLE_OK) return Transport(rc, timeoutMs);
    if (!status_.wellFormed)
      return {kHttpTransferFailed, "The server at " + Where(url_) + " answered with a status line that is not HTTP: " +
                                       status_.text};
    long code = HttpCode();
    if (code >= 200 && code < 300) return {};
    std::string text = "The server at " + Where(url_) + " answered HTTP " + std::to_string(code);
    if (!status_.reason.empty()) text += " " + status_.reason;
    std::string detail = body.substr(0, kMaxErrorBody);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == ' '))
      detail.pop_back();
    if (!detail.empty()) text += ": " + detail;
    return {code > 0 ? static_cast<std::int32_t>(code) : kHttpTransferFailed, text};
  }

  // A failure reported by a callback of ours takes precedence over curl's own description.
  std::string localError;

 private:
  HttpOutcome Transport(CURLcode rc, long timeoutMs) {
    std::string where = Where(url_);
    std::string detail = errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(rc));
    if (!localError.empty()) return {kHttpLocalFileError, localError};
    if (reply_.tooLarge || (rc == CURLE_FILESIZE_EXCEEDED && reply_.body != nullptr))
      return {kHttpTransferFailed, "The reply of the server at " + where + " is larger than " +
                                       std::to_string(maxReplyMb_) +
                                       " MiB, the most PLATFORM_HTTP_MAX_REPLY_MB allows; the transfer was stopped"};
    switch (rc) {
      case CURLE_COULDNT_CONNECT: {
        long osErr = 0;
        curl_easy_getinfo(curl_.get(), CURLINFO_OS_ERRNO, &osErr);
        std::string why = osErr == ECONNREFUSED ? "connection refused"
                          : osErr != 0         ? ErrnoText(static_cast<int>(osErr))
                                               : "could not connect";
        return {kHttpConnectFailed, "Cannot connect to " + where + ": " + why + " (" + detail + ")"};
      }
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return {kHttpConnectFailed, "Cannot connect to " + where + ": unknown host (" + detail + ")"};
      case CURLE_OPERATION_TIMEDOUT: {
        double connectTime = 0;
        curl_easy_getinfo(curl_.get(), CURLINFO_CONNECT_TIME, &connectTime);
        if (connectTime <= 0)
          return {kHttpTimedOut, "Timed out after " + std::to_string(connectTimeoutMs_) +
                                     " ms connecting to " + where + " (" + detail + ")"};
        return {kHttpTimedOut, "Timed out after " + std::to_string(timeoutMs) +
                                   " ms waiting for the server at " + where + " (" + detail + ")"};
      }
      case CURLE_ABORTED_BY_CALLBACK:
        if (cancel_ && cancel_->load()) return {kHttpCancelled, "The request to " + where + " was cancelled"};
        if (watch_.expired)
          return {kHttpTimedOut, "Timed out: no data moved for " + std::to_string(timeoutMs) +
                                     " ms while transferring with " + where};
        if (watch_.tooSlow)
          return {kHttpTimedOut, "The transfer with " + where + " was too slow: " + std::to_string(watch_.slowBytes) +
                                     " bytes moved in " + std::to_string(watch_.slowMs) + " ms, less than the " +
                                     std::to_string(watch_.lowSpeedBps) +
                                     " bytes per second that PLATFORM_HTTP_LOW_SPEED_BPS asks for"};
        break;
      case CURLE_PARTIAL_FILE:
      case CURLE_GOT_NOTHING:
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
        return {kHttpTransferFailed,
                "The connection to " + where + " was closed before the transfer completed (" + detail + ")"};
      default:
        break;
    }
    return {kHttpTransferFailed, "The transfer with " + where + " failed (" + detail + ")"};
  }

  CurlPtr curl_;
  std::string url_;
  std::string noProxy_;
  StatusLine status_;
  SlistPtr headers_;
  ProgressWatch watch_;
  ReplySink reply_;
  const std::atomic<bool>* cancel_ = nullptr;
  long maxReplyMb_ = 0;
  long connectTimeoutMs_ = 0;
  bool answered_ = false;
  long connections_ = 0;
  char errbuf_[CURL_ERROR_SIZE];
};

// A file transfer's call: on the batch's handle when no other transfer holds it, else on one of its
// own. The handle goes back to the batch when the call ends.
class FileCall {
 public:
  FileCall(detail::FileHandle& files, const std::string& url, long connectTimeoutMs)
      : files_(files), lent_(static_cast<CURL*>(files.Take())), call_(url, connectTimeoutMs, lent_) {}
  ~FileCall() {
    files_.NoteConnections(call_.ConnectionsOpened());
    if (lent_) files_.Give(call_.Release(), call_.Answered());
  }
  FileCall(const FileCall&) = delete;
  FileCall& operator=(const FileCall&) = delete;
  Call& call() { return call_; }

 private:
  detail::FileHandle& files_;
  CURL* lent_;
  Call call_;
};

std::string WithRemotePath(const std::string& url, std::string_view remotePath, CURL* c) {
  char* escaped = curl_easy_escape(c, remotePath.data(), static_cast<int>(remotePath.size()));
  std::string out = url + (url.find('?') == std::string::npos ? "?path=" : "&path=") + (escaped ? escaped : "");
  curl_free(escaped);
  return out;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct UploadSource {
  std::FILE* file = nullptr;
  std::string* error = nullptr;
  std::string name;
};

// Goes back in the file: libcurl sends the body again when a kept connection turns out closed.
int SeekInFile(void* user, curl_off_t offset, int origin) {
  auto* src = static_cast<UploadSource*>(user);
  return fseeko(src->file, static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

size_t ReadFromFile(char* buffer, size_t size, size_t count, void* user) {
  auto* src = static_cast<UploadSource*>(user);
  size_t n = std::fread(buffer, 1, size * count, src->file);
  if (n == 0 && std::ferror(src->file)) {
    *src->error = "Cannot read the local file '" + src->name + "': " + ErrnoText(errno);
    return CURL_READFUNC_ABORT;
  }
  return n;
}

struct DownloadSink {
  CURL* curl = nullptr;
  FileReplacement* file = nullptr;
  std::string* error = nullptr;
  std::string name;
  std::string failureBody;  // body of an answer other than 2xx, not written to the file
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<DownloadSink*>(user);
  size_t n = size * count;
  long code = 0;
  curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code >= 300) {
    if (sink->failureBody.size() < kMaxErrorBody)
      sink->failureBody.append(data, std::min(n, kMaxErrorBody - sink->failureBody.size()));
    return n;
  }
  if (!sink->file->Write(std::string_view(data, n))) {
    *sink->error = "Cannot write the local file '" + sink->name + "': " + ErrnoText(sink->file->SystemError());
    return 0;  // aborts the transfer
  }
  return n;
}

}  // namespace

namespace detail {

FileHandle::~FileHandle() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

void* FileHandle::Take() {
  std::lock_guard lock(mutex_);
  if (lent_) return nullptr;
  if (!handle_) handle_ = curl_easy_init();
  if (!handle_) return nullptr;
  lent_ = true;
  return handle_;
}

void FileHandle::Give(void* handle, bool keep) {
  CURL* closed = nullptr;
  {
    std::lock_guard lock(mutex_);
    lent_ = false;
    if (keep && !closeWhenGiven_) {
      // Back at its defaults: no option of the last transfer (its headers, its file, its callbacks
      // and their data) stays set. The connections and the name look-ups stay.
      curl_easy_reset(static_cast<CURL*>(handle));
    } else {
      closed = static_cast<CURL*>(handle);
      handle_ = nullptr;
    }
    closeWhenGiven_ = false;
  }
  if (closed) curl_easy_cleanup(closed);
}

void FileHandle::Close() {
  CURL* closed = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (lent_) {
      closeWhenGiven_ = true;
    } else {
      closed = static_cast<CURL*>(handle_);
      handle_ = nullptr;
    }
  }
  if (closed) curl_easy_cleanup(closed);
}

}  // namespace detail

HttpTransfer::HttpTransfer()
    : connectTimeoutMs_(PositiveFromEnv("PLATFORM_HTTP_CONNECT_TIMEOUT_MS", kDefaultConnectTimeoutMs)),
      timeoutMs_(PositiveFromEnv("PLATFORM_HTTP_TIMEOUT_MS", kDefaultTimeoutMs)),
      maxReplyMb_(PositiveFromEnv("PLATFORM_HTTP_MAX_REPLY_MB", kDefaultMaxReplyMb)),
      lowSpeedBps_(PositiveFromEnv("PLATFORM_HTTP_LOW_SPEED_BPS", kDefaultLowSpeedBps)) {
  GlobalInit();
}

void HttpTransfer::SetConnectTimeoutMs(long ms) { connectTimeoutMs_ = ms > 0 ? ms : kDefaultConnectTimeoutMs; }
void HttpTransfer::SetTimeoutMs(long ms) { timeoutMs_ = ms > 0 ? ms : kDefaultTimeoutMs; }
void HttpTransfer::SetMaxReplyMb(long mb) { maxReplyMb_ = mb > 0 ? mb : kDefaultMaxReplyMb; }
void HttpTransfer::SetLowSpeedBps(long bytesPerSecond) {
  lowSpeedBps_ = bytesPerSecond > 0 ? bytesPerSecond : kDefaultLowSpeedBps;
}

namespace {

bool IsIpv6Literal(std::string_view text) {
  if (text.empty() || text.size() > 45) return false;
  std::string copy(text);
  in6_addr address{};
  return inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

// Dot-separated labels of letters, digits, '-' and '_', none empty, none longer than 63 and none
// starting or ending with '-'; 253 characters at most. A dotted IPv4 address is such a name too.
bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

bool HttpTransfer::IsValidServerName(std::string_view server) {
  if (server.size() >= 2 && server.front() == '[' && server.back() == ']')
    return IsIpv6Literal(server.substr(1, server.size() - 2));
  return IsIpv6Literal(server) || IsHostName(server);
}

std::string HttpTransfer::MakeUrl(std::string_view server, long port, std::string_view path) {
  if (!IsValidServerName(server)) return {};
  std::string url = "http://";
  bool ipv6 = server.find(':') != std::string_view::npos && server.front() != '[';
  if (ipv6) url += '[';
  url += server;
  if (ipv6) url += ']';
  url += ':' + std::to_string(port);
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  return url;
}

HttpOutcome HttpTransfer::Post(const std::string& url, std::string_view request, std::string& reply) const {
  return Post(url, request, reply, nullptr);
}

HttpOutcome HttpTransfer::Post(const std::string& url, std::string_view request, std::string& reply,
                               const std::atomic<bool>* cancel) const {
  EndFileBatch();
  reply.clear();
  Call call(url, connectTimeoutMs_);
  if (!call.valid()) return {kHttpTransferFailed, "Cannot start an HTTP call (libcurl could not make a handle)"};
  CURL* c = call.get();
  call.SetHeaders({"Content-Type: text/xml; charset=utf-8", "Expect:"});
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
  call.CollectReply(reply, maxReplyMb_);
  if (cancel) {
    if (cancel->load()) return {kHttpCancelled, "The request to " + Where(url) + " was cancelled"};
    call.WatchCancel(cancel);
  }
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs_);
  return call.Perform(timeoutMs_, reply);
}

HttpOutcome HttpTransfer::Upload(const std::string& url, std::string_view remotePath,
                                 const std::filesystem::path& localFile) const {
  if (remotePath.empty()) return {kHttpBadArgument, "No remote path given for the upload of '" + localFile.string() + "'"};
  std::string name = localFile.string();
  FilePtr file(std::fopen(name.c_str(), "rb"));
  if (!file) return {kHttpLocalFileError, "Cannot open the local file '" + name + "': " + ErrnoText(errno)};
  struct stat st {};
  if (fstat(fileno(file.get()), &st) != 0)
    return {kHttpLocalFileError, "Cannot read the local file '" + name + "': " + ErrnoText(errno)};
  if (!S_ISREG(st.st_mode)) return {kHttpLocalFileError, "The local path '" + name + "' is not a file"};

  FileCall fileCall(files_, url, connectTimeoutMs_);
  Call& call = fileCall.call();
  if (!call.valid()) return {kHttpTransferFailed, "Cannot start an HTTP call (libcurl could not make a handle)"};
  CURL* c = call.get();
  std::string fullUrl = WithRemotePath(url, remotePath, c);
  curl_easy_setopt(c, CURLOPT_URL, fullUrl.c_str());
  call.SetHeaders({"Content-Type: application/octet-stream", "Expect:"});
  UploadSource source{file.get(), &call.localError, name};
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadFromFile);
  curl_easy_setopt(c, CURLOPT_READDATA, &source);
  curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &SeekInFile);
  curl_easy_setopt(c, CURLOPT_SEEKDATA, &source);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
  curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
  std::string answer;
  call.CollectReply(answer, maxReplyMb_);
  call.WatchProgress(timeoutMs_, lowSpeedBps_);
  return call.Perform(timeoutMs_, answer);
}

HttpOutcome HttpTransfer::Download(const std::string& url, std::string_view remotePath,
                                   const std::filesystem::path& localFile, bool overwrite) const {
  std::string name = localFile.string();
  if (remotePath.empty()) return {kHttpBadArgument, "No remote path given for the download to '" + name + "'"};
  if (localFile.empty() || !localFile.has_filename())
    return {kHttpBadArgument, "The local path '" + name + "' does not name a file"};
  std::error_code ec;
  auto status = std::filesystem::status(localFile, ec);
  if (std::filesystem::exists(status)) {
    if (std::filesystem::is_directory(status))
      return {kHttpLocalFileError, "The local path '" + name + "' is a folder"};
    if (!overwrite) return {kHttpFileExists, "The local file '" + name + "' already exists and was not overwritten"};
  }

  // The file is a durable replace: a temporary file in the target's folder, put in place only
  // when the whole body has arrived. Leave to overwrite covers a read-only local copy too (a view
  // made it so): it stays as it is, read-only, until the new file takes its place.
  ReplaceOptions options;
  options.newFileMode = 0644;
  options.failIfExists = !overwrite;
  options.replaceReadOnly = overwrite;
  FileReplacement temp;
  if (!temp.Begin(Utf8ToWide(name), options)) {
    if (GetLastError() == ERROR_FILE_EXISTS)
      return {kHttpFileExists, "The local file '" + name + "' already exists and was not overwritten"};
    return {kHttpLocalFileError, "Cannot create a file in the folder of '" + name + "': " + ErrnoText(temp.SystemError())};
  }

  FileCall fileCall(files_, url, connectTimeoutMs_);
  Call& call = fileCall.call();
  if (!call.valid()) return {kHttpTransferFailed, "Cannot start an HTTP call (libcurl could not make a handle)"};
  CURL* c = call.get();
  std::string fullUrl = WithRemotePath(url, remotePath, c);
  curl_easy_setopt(c, CURLOPT_URL, fullUrl.c_str());
  DownloadSink sink{c, &temp, &call.localError, name, {}};
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteToFile);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
  call.WatchProgress(timeoutMs_, lowSpeedBps_);
  HttpOutcome outcome = call.Perform(timeoutMs_, sink.failureBody);
  if (!outcome.ok()) return outcome;  // the temporary goes with `temp`

  if (!temp.Commit()) {
    // Without leave to overwrite, a file that appeared under the target name meanwhile is kept.
    if (GetLastError() == ERROR_FILE_EXISTS)
      return {kHttpFileExists, "The local file '" + name + "' already exists and was not overwritten"};
    return {kHttpLocalFileError,
            "Cannot put the downloaded file in place as '" + name + "': " + ErrnoText(temp.SystemError())};
  }
  return {};
}

}  // namespace outside
