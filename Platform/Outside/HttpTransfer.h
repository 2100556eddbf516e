// The HTTP transfer core of the outside HTTP adapter: posts request texts and moves files between
// the local disk and the PDM server over libcurl. Plain C++, no COM; the adapter class
// (HttpAdapter.h) puts its COM face on it.
//
// Wire format (the PDM test server in testing/pdmserver speaks the same):
//
//   Request post   POST <request path>, e.g. "/VIXServer/vix"
//                  body: the request text in UTF-8, Content-Type "text/xml; charset=utf-8".
//                  The reply body is the reply text (UTF-8).
//
//   Upload         PUT <file-transfer path>?path=<remote path>, e.g. "/FileTransfer/file_transfer"
//                  body: the file's bytes as they are (Content-Length set, streamed from disk).
//                  Answer 200 (or 201) when the server has stored the whole file.
//
//   Download       GET <file-transfer path>?path=<remote path>
//                  answer 200 with the file's bytes (Content-Length set), streamed to disk.
//
//   The remote path is UTF-8, percent-encoded in the query. It names a file relative to the
//   server's file store; both "/" and "\" separate its parts. The direction travels as the HTTP
//   method (PUT up, GET down). Any answer other than 2xx is a failure whose body is a short text
//   saying why. An answer whose status line is not of the form "HTTP/1.1 200 OK" ("HTTP/" and the
//   version's digits, a blank, three digits) is a failure too (kHttpTransferFailed): the HTTP
//   library would read it leniently, an error answer as a success.
//
// Every call answers a status (0 on success) and, on failure, an error text that says what happened.
// A download is a durable replace (Platform/Win/Replace.h): written to a temporary file beside its
// target, flushed to the disk and renamed into place only when it is complete; a failed or
// interrupted download removes the temporary and leaves any existing file under the target name
// untouched. Leave to overwrite covers a read-only local file as well: it is kept, read-only, until
// the download is complete, and then gives way to the new file, which is writable (whoever wants it
// read-only marks it so afterwards); a failed download leaves it read-only, as it was.
//
// Time-outs: the connect time-out bounds establishing the connection; the transfer time-out bounds
// a whole request post, and for file transfers the time during which no data moves (a large file
// may take longer than the time-out as long as it keeps moving). A file transfer must also keep a
// minimum speed: over each span of the transfer time-out at least the minimum bytes per second
// times that span must move, or the transfer fails (a server that drips a byte now and then cannot
// hold the call forever) and a download leaves no partial file. Defaults come from the environment
// variables PLATFORM_HTTP_CONNECT_TIMEOUT_MS, PLATFORM_HTTP_TIMEOUT_MS and
// PLATFORM_HTTP_LOW_SPEED_BPS.
//
// Reply size: a reply read into memory (the reply to a post, the answer to an upload) larger than
// PLATFORM_HTTP_MAX_REPLY_MB mebibytes fails the call; the transfer is stopped as soon as the limit
// is passed (before any of the body is read when the reply announces its length).
//
// Batches of files: the file transfers (uploads and downloads) that one HttpTransfer makes one after
// another are a batch that shares one libcurl handle and, while the server keeps it open, its
// connection. Each file starts from the handle's defaults, every option set again for it (headers,
// the file read or written, the callbacks and their data, the time-outs), so nothing of one file
// (nor of a failed transfer) reaches the next; a transfer that did not end in a well-formed HTTP
// answer (cut, timed out, stopped by a local failure) closes the handle and its connections, and
// the next file starts a new one. A request post ends the batch: the kept connection is closed, so
// that it does not hold a worker of the server while the client waits for the post's reply or
// idles. Two transfers at once through one HttpTransfer (from two threads) do not share: the second
// uses a handle of its own. A copy of an HttpTransfer copies its settings and starts its own batch.
//
// Server names: only a host name (letters, digits, '-' and '_' in dot-separated labels), an IPv4
// address or an IPv6 address (bare or in brackets) is put into a URL; anything else is refused, so
// that a name cannot carry a port, a path or a query of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace outside {

// Statuses. Failures of the server's own answer carry the HTTP status code (e.g. 404, 500).
constexpr std::int32_t kHttpOk = 0;
constexpr std::int32_t kHttpFileExists = static_cast<std::int32_t>(0x80040408);    // local file kept
constexpr std::int32_t kHttpConnectFailed = static_cast<std::int32_t>(0x80040401); // refused, no host
constexpr std::int32_t kHttpTimedOut = static_cast<std::int32_t>(0x80040402);
constexpr std::int32_t kHttpTransferFailed = static_cast<std::int32_t>(0x80040403); // cut, bad reply
constexpr std::int32_t kHttpLocalFileError = static_cast<std::int32_t>(0x80040404); // read/write
constexpr std::int32_t kHttpBadArgument = static_cast<std::int32_t>(0x80040405);
constexpr std::int32_t kHttpCancelled = static_cast<std::int32_t>(0x80040406);  // the caller stopped it

constexpr long kDefaultConnectTimeoutMs = 15000;
constexpr long kDefaultTimeoutMs = 120000;
constexpr long kDefaultMaxReplyMb = 64;
constexpr long kDefaultLowSpeedBps = 1024;

struct HttpOutcome {
  std::int32_t status = kHttpOk;
  std::string error;  // empty on success
  bool ok() const { return status == kHttpOk; }
};

// The download overwrite answers that allow replacing an existing local file: 5 (yes), 6 (yes to
// all) and 7 (overwrite all, remembered). Every other answer keeps the file.
constexpr bool AnswerAllowsOverwrite(long answer) { return answer == 5 || answer == 6 || answer == 7; }

namespace detail {

// The libcurl handle of a batch of file transfers (see "Batches of files" above), lent to one
// transfer at a time.
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(const FileHandle&) {}  // a copy starts a batch of its own
  FileHandle& operator=(const FileHandle&) { return *this; }
  ~FileHandle();

  // The kept handle, made when there is none; null when another transfer holds it (or libcurl
  // cannot make one): the caller then uses a handle of its own.
  void* Take();
  // Gives the handle taken back: kept, back at its defaults, when `keep`, else closed with its
  // connections.
  void Give(void* handle, bool keep);
  // Closes the kept handle and its connections (once given back, when a transfer holds it).
  void Close();
  void NoteConnections(long opened) { connections_ += opened; }
  long ConnectionsOpened() const { return connections_.load(); }

 private:
  std::mutex mutex_;
  void* handle_ = nullptr;  // CURL*
  bool lent_ = false;
  bool closeWhenGiven_ = false;
  std::atomic<long> connections_{0};
};

}  // namespace detail

class HttpTransfer {
 public:
  // Time-outs from PLATFORM_HTTP_CONNECT_TIMEOUT_MS and PLATFORM_HTTP_TIMEOUT_MS (positive whole
  // milliseconds), the reply limit from PLATFORM_HTTP_MAX_REPLY_MB (positive whole mebibytes) and
  // the minimum speed from PLATFORM_HTTP_LOW_SPEED_BPS (positive whole bytes per second), else the
  // defaults above.
  HttpTransfer();

  void SetConnectTimeoutMs(long ms);  // values below 1 restore the default
  void SetTimeoutMs(long ms);
  void SetMaxReplyMb(long mb);
  void SetLowSpeedBps(long bytesPerSecond);
  long ConnectTimeoutMs() const { return connectTimeoutMs_; }
  long TimeoutMs() const { return timeoutMs_; }
  long MaxReplyMb() const { return maxReplyMb_; }
  long LowSpeedBps() const { return lowSpeedBps_; }

  // Whether the server name may go into a URL (see "Server names" above).
  static bool IsValidServerName(std::string_view server);
  // "http://server:port" + path; a server name that is an IPv6 literal is bracketed. Empty for a
  // server name that IsValidServerName refuses.
  static std::string MakeUrl(std::string_view server, long port, std::string_view path);

  // Posts the UTF-8 request text to url; reply receives the reply body (also on an HTTP failure,
  // where it is the server's explanation).
  HttpOutcome Post(const std::string& url, std::string_view request, std::string& reply) const;
  // The same, stopped (kHttpCancelled) soon after *cancel turns true, also while it waits for the
  // connection or the reply.
  HttpOutcome Post(const std::string& url, std::string_view request, std::string& reply,
                   const std::atomic<bool>* cancel) const;

  // Sends the local file to remotePath under the file-transfer url.
  HttpOutcome Upload(const std::string& url, std::string_view remotePath,
                     const std::filesystem::path& localFile) const;

  // Fetches remotePath into localFile. When localFile exists and overwrite is false nothing is
  // fetched and the status is kHttpFileExists; with overwrite, a read-only localFile is replaced
  // too.
  HttpOutcome Download(const std::string& url, std::string_view remotePath,
                       const std::filesystem::path& localFile, bool overwrite) const;

  // Ends the current batch of file transfers: the kept handle and its connection are closed.
  void EndFileBatch() const { files_.Close(); }
  // How many connections the file transfers of this HttpTransfer have opened (a batch's files that
  // shared one connection count once).
  long FileConnectionsOpened() const { return files_.ConnectionsOpened(); }

 private:
  long connectTimeoutMs_;
  long timeoutMs_;
  long maxReplyMb_;
  long lowSpeedBps_;
  mutable detail::FileHandle files_;
};

}  // namespace outside
