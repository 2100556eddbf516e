// The PDM test server: an HTTP server on loopback that speaks the server protocol, started in-process
// by tests (on a free port) or as the program `pdmserver`.
//
//   POST "/VIXServer/vix"                      a request text "<Request>...<Method><Name>X</Name>...
//                                              </Method>...</Request>"; the reply is a
//                                              MethodResponse (one method) or a Response holding one
//                                              MethodResponse per method (several methods).
//   PUT  "/FileTransfer/file_transfer?path=P"  stores the body as the file P of the file store.
//   GET  "/FileTransfer/file_transfer?path=P"  answers the file P of the file store.
// The wire format of both paths is the HTTP adapter's, described once in
// Platform/Outside/HttpTransfer.h; this server speaks exactly that.
//
// The file store is the data folder. A remote path is relative to it ("/" or "\" between parts); a
// path that is absolute, carries a drive letter or a ".." part is refused with 400.
//
// How a method is answered, in this order:
//   1. a script set by the test for that method name (or for kAnyMethod): a whole reply text, a
//      failure, or closing the connection, optionally after a delay;
//   2. a handler registered for that method name (the stateful mode registers a few basic ones);
//   3. otherwise a "Failed" reply saying that nobody answers that method.
//
// Several servers may run in one process, each with its own port, scripts, store and data folder
// (a second one plays another site).
//
// It is for tests on loopback only and asks for no authentication: any local user reaches it. What
// one peer costs it is bounded (see Options): an XML request (a POST to the request path) whose
// body passes a bound is refused with 413, from its Content-Length before it is read, a chunked one
// as soon as it passes; a request's head, and an XML request's body, must arrive within a time limit
// from the request's first byte, else the connection is closed; each connection is served on a
// thread of its own (up to 512 at once), so a slow or silent peer holds up no other. File uploads
// are streamed to disk, not bounded in size, but held to a pace: one whose body arrives slower than
// a minimum rate over a span of time is closed and its partial file removed. What all peers cost it
// at once is bounded too: the uploads read at once (fewer than the threads, so that uploads never
// hold every one), and the bytes of the XML request bodies held at once; past either bound a
// request is answered 503 (an upload before its body is read; an XML request from its
// Content-Length before it is read, a chunked one as it passes), and the connection ends after the
// answer. The request log keeps every request, but the bodies of the XML requests only up to a
// bound, the oldest dropped first.
#pragma once

#include <pthread.h>
#include <pugixml.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/pdmserver/Store.h"

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
}

namespace pdmserver {

enum class Mode { Scripted, Stateful };

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;                       // 0 picks a free port
  std::filesystem::path dataDir;      // empty: a fresh temporary folder, removed with the server
  Mode mode = Mode::Scripted;
  // Bytes of XML request bodies the request log keeps; older bodies are dropped first.
  std::uintmax_t keptBodyBytes = std::uintmax_t{64} << 20;
  // An XML request whose body passes this many bytes is refused with 413.
  std::uintmax_t maxRequestBytes = std::uintmax_t{256} << 20;
  // A request's head, and an XML request's body, must arrive within this time from the request's
  // first byte; else the connection is closed.
  int requestTimeLimitMs = 30000;
  // An upload's body must bring at least this many bytes a second over each span of
  // uploadPaceSpanMs from its first read; else the connection is closed without an answer and the
  // partial file removed. 0: no pace.
  std::uintmax_t uploadMinBytesPerSecond = 1024;
  int uploadPaceSpanMs = 30000;
  // Connections served at once, each on a thread of its own; more wait for a thread.
  std::size_t servingThreads = 512;
  // Uploads read at once (at most servingThreads - 1); past it an upload is answered 503.
  std::size_t maxUploads = 256;
  // Bytes of XML request bodies held at once; past it a request is answered 503 (a body larger than
  // this is never taken: keep it at least maxRequestBytes).
  std::uintmax_t maxHeldXmlBytes = std::uintmax_t{256} << 20;
};

// One HTTP request as it reached the server.
struct ReceivedRequest {
  std::string httpMethod;                // "POST", "PUT", "GET"
  std::string path;                      // "/VIXServer/vix", "/FileTransfer/file_transfer"
  std::string remotePath;                // file transfers: the "path" parameter
  std::string body;                      // posts: the body, byte for byte, while the log keeps it
                                         // (Options::keptBodyBytes; then empty); uploads are not kept
  std::uintmax_t bodySize = 0;           // bytes received in the body (uploads too)
  std::vector<std::string> methodNames;  // posts: the names of the request's methods, in order
};

// Reply texts in the shape the reply parser reads.
std::string MethodResponse(std::string_view resultCode, std::string_view resultXml,
                           std::string_view messageId = {}, std::string_view messageDesc = {});
std::string OkReply(std::string_view resultXml);                               // "Ok" + UvoResult
std::string FailedReply(std::string_view messageId, std::string_view messageDesc);
// Escapes text for an XML attribute value or element text.
std::string XmlEscape(std::string_view text);

// What a handler sees besides the method element.
struct Context {
  Store& store;
  const std::filesystem::path& dataDir;
  const std::string& host;
  int port;
  pugi::xml_node request;  // the whole <Request>, for the session block
};

// Answers one <Method> element with a MethodResponse text (see MethodResponse, OkReply, FailedReply).
using Handler = std::function<std::string(const pugi::xml_node& method, Context& context)>;

inline constexpr std::string_view kAnyMethod = "*";

class PdmServer {
 public:
  explicit PdmServer(Options options = {});
  ~PdmServer();  // stops the server
  PdmServer(const PdmServer&) = delete;
  PdmServer& operator=(const PdmServer&) = delete;

  // Binds and starts serving; throws std::runtime_error when the port cannot be bound.
  void Start();
  void Stop();

  int Port() const { return port_; }
  const std::string& Host() const { return options_.host; }
  std::string BaseUrl() const;  // "http://127.0.0.1:PORT"
  const std::filesystem::path& DataDir() const { return dataDir_; }
  Mode GetMode() const { return options_.mode; }

  // Scripts (each replaces the earlier one for that method; they stay until cleared).
  void Answer(std::string_view method, std::string replyText);           // whole reply, as given
  void AnswerResult(std::string_view method, std::string_view resultXml); // Ok reply around it
  void Fail(std::string_view method, std::string_view messageId, std::string_view messageDesc);
  void CloseConnection(std::string_view method);                          // no reply: cut
  // Refuses the request with an HTTP error status (500, 404, ...) and a plain-text body.
  void AnswerHttpError(std::string_view method, int status, std::string body);
  void Delay(std::string_view method, int milliseconds);                  // before answering
  void ClearScripts();
  // Replies to posts go out in chunks, without announcing their length (off: with Content-Length).
  void SendRepliesChunked(bool chunked);

  // File transfers: a download sends at most this many bytes of the file and then closes the
  // connection (the Content-Length still announces the whole file). nullopt: whole files.
  void CutDownloadsAfter(std::optional<std::uintmax_t> bytes);
  // An upload is read up to this many bytes of its body; then the connection is closed without an
  // answer and nothing is stored. nullopt: whole files.
  void CutUploadsAfter(std::optional<std::uintmax_t> bytes);
  void DelayFileTransfers(int milliseconds);
  // File transfers drip: a download sends its file `bytes` bytes at a time, and an upload, once
  // stored, is answered with a text of kDripAnswerBytes bytes sent the same way, `intervalMs`
  // between the steps. 0 bytes: whole bodies at once.
  void DripFileTransfers(std::size_t bytes, int intervalMs);
  static constexpr std::size_t kDripAnswerBytes = 1000;
  // A download of a file the file store lacks asks `fallback` (with the store locked) for the
  // remote path that stands for it; "" for none (404, with the text the fallback puts in `missing`
  // when it puts one).
  using DownloadFallback =
      std::function<std::string(const std::string& remotePath, Store& store, std::string& missing)>;
  void ServeMissingFilesFrom(DownloadFallback fallback);

  // Handlers (stateful answers).
  void Handle(std::string_view method, Handler handler);

  // The processor time the server's threads have used while it runs, in milliseconds: the thread
  // that accepts connections and every thread that has served a request (reading, answering,
  // sending). For benchmarks that tell the server's share of a run from its client's.
  double ThreadsCpuMs() const;

  // Every request received, in order (bodies as Options::keptBodyBytes bounds them).
  std::vector<ReceivedRequest> Requests() const;
  void ClearRequests();

  // The store's mutex as code outside a handler locks it. Unlocking notes the store as touched from
  // outside while the mutex is still held, so no request can take it in between: the next request
  // rebuilds the store's indexes first and sees what was changed through pointers kept from earlier.
  class OutsideStoreMutex {
   public:
    explicit OutsideStoreMutex(PdmServer& server) : server_(server) {}
    OutsideStoreMutex(const OutsideStoreMutex&) = delete;
    OutsideStoreMutex& operator=(const OutsideStoreMutex&) = delete;
    void lock() { server_.storeMutex_.lock(); }
    bool try_lock() { return server_.storeMutex_.try_lock(); }
    void unlock() {
      server_.storeTouchedOutside_ = true;
      server_.storeMutex_.unlock();
    }

   private:
    PdmServer& server_;
  };

  // The stateful store; lock StoreMutex() while touching it from outside a handler. The store
  // forgets the pointers it handed out after each request: after GetStore(), and after each lock of
  // StoreMutex() is released, the next request rebuilds its indexes first, so that changes made from
  // outside through pointers kept from earlier are seen.
  Store& GetStore() {
    storeTouchedOutside_ = true;
    return store_;
  }
  OutsideStoreMutex& StoreMutex() { return outsideStoreMutex_; }

 private:
  struct Script {
    std::optional<std::string> reply;  // whole reply text (the body of an HTTP error)
    int httpStatus = 0;                // non-zero: answer with this HTTP error status
    bool close = false;
    int delayMs = 0;
  };

  // The bytes of XML request bodies one request holds, counted against Options::maxHeldXmlBytes
  // until it ends.
  class HeldBody {
   public:
    explicit HeldBody(PdmServer& server) : server_(server) {}
    ~HeldBody();
    HeldBody(const HeldBody&) = delete;
    HeldBody& operator=(const HeldBody&) = delete;
    // Holds `bytes` more; false (and nothing more held) when that would pass the bound.
    bool Take(std::uintmax_t bytes);

   private:
    PdmServer& server_;
    std::uintmax_t bytes_ = 0;
  };
  // One of the uploads read at once (Options::maxUploads), while it lives.
  class UploadSlot {
   public:
    explicit UploadSlot(PdmServer& server);
    ~UploadSlot();
    UploadSlot(const UploadSlot&) = delete;
    UploadSlot& operator=(const UploadSlot&) = delete;
    explicit operator bool() const { return taken_; }

   private:
    PdmServer& server_;
    bool taken_ = false;
  };

  void InstallRoutes();
  // Reads the body of an XML request into `body`, held by `held`; false when it is refused (413,
  // past Options::maxRequestBytes; 503, past Options::maxHeldXmlBytes) or did not arrive whole,
  // with `res` set and the request logged.
  bool ReadXmlRequest(const httplib::Request& req, const httplib::ContentReader& reader, httplib::Response& res,
                      std::string& body, HeldBody& held);
  // The uploads read at once: the option, below the threads.
  std::size_t UploadBound() const;
  // Notes the calling thread as one of the server's (see ThreadsCpuMs).
  void NoteServingThread();
  // Logs a request; `unkeptBodyBytes`: the size of a body too large for the log, which drops the
  // bodies before it as keeping it would.
  void Record(ReceivedRequest r, std::uintmax_t unkeptBodyBytes = 0);
  // Waits up to ms; returns early when the server stops.
  void Wait(int ms);
  // Waits between two drips; false when the server stops meanwhile.
  bool WaitToDrip(int ms);
  // Sends a reply text, in one piece or in chunks as the scripts ask.
  void SendReply(httplib::Response& res, std::string text);
  Handler HandlerOf(const std::string& name);
  // Runs the handler of a method (the store held by the caller).
  std::string AnswerMethod(const std::string& name, const Handler& handler, const pugi::xml_node& method,
                           const pugi::xml_node& request);
  // The store's part of a request, with the store mutex held: its indexes rebuilt first when the
  // store was handed out meanwhile, and brought up to date with the request's changes after.
  class StoreTurn {
   public:
    explicit StoreTurn(PdmServer& server);
    ~StoreTurn();
    StoreTurn(const StoreTurn&) = delete;
    StoreTurn& operator=(const StoreTurn&) = delete;

   private:
    Store& store_;
  };

  Options options_;
  std::filesystem::path dataDir_;
  bool ownsDataDir_ = false;
  int port_ = 0;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;

  mutable std::mutex mutex_;  // scripts, handlers, requests, settings
  std::condition_variable stopSignal_;
  bool stopping_ = false;
  std::map<std::string, Script, std::less<>> scripts_;
  std::map<std::string, Handler, std::less<>> handlers_;
  std::vector<ReceivedRequest> requests_;
  std::size_t firstKeptBody_ = 0;     // requests_ before it hold no body
  std::uintmax_t keptBodyBytes_ = 0;  // bytes of the bodies requests_ holds
  std::set<pthread_t> servingThreads_;  // while it runs
  std::optional<std::uintmax_t> cutDownloadsAfter_;
  std::optional<std::uintmax_t> cutUploadsAfter_;
  DownloadFallback downloadFallback_;
  int fileTransferDelayMs_ = 0;
  bool chunkedReplies_ = false;
  std::size_t dripBytes_ = 0;
  int dripIntervalMs_ = 0;
  std::size_t uploads_ = 0;           // uploads being read
  std::uintmax_t heldXmlBytes_ = 0;   // bytes of XML request bodies held

  std::mutex storeMutex_;  // held while a handler runs
  Store store_;
  std::atomic<bool> storeTouchedOutside_{false};
  OutsideStoreMutex outsideStoreMutex_{*this};
};

// Registers the handlers of the stateful mode: the file transfer (TransferHandlers.h), and those of
// HeaderHandlers.h, QueryHandlers.h, RegisterHandlers.h, CheckOutHandlers.h, OpenHandlers.h,
// ObjectHandlers.h, PartListHandlers.h, TitleBlockHandlers.h, ProcessHandlers.h and TopDownHandlers.h.
void RegisterBasicHandlers(PdmServer& server);

// Puts into the server's store a File of revision "A" for each name, keyed "F-<name>" (its FILE_ID,
// FILE_NAME and VERSION attributes set): files the server knows of before anyone registered them.
void PutKnownFiles(PdmServer& server, std::initializer_list<const char*> names);

// Maps a remote path to a file below dataDir; nullopt when it is empty, absolute, has a drive
// letter or a ".." part.
std::optional<std::filesystem::path> ResolveRemotePath(const std::filesystem::path& dataDir,
                                                       std::string_view remotePath);

}  // namespace pdmserver
