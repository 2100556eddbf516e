// Peers that speak the frames of Wire.h over a socket of their own, for the tests of what a server
// does with a peer that misbehaves: connections to a server's endpoint, frames written by hand, and
// peers that call a server's class object as fast as it takes the calls and never read a reply.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Com/Endpoint.h"
#include "Platform/Com/Wire.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/OleAuto/Wrappers.h"

namespace rawpeer {

// A connection to the endpoint's socket, or -1.
inline int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The endpoint of the process that serves the class (empty when none is listed).
inline std::string EndpointOf(const CLSID& clsid) {
  std::string endpoint;
  bool own = false;
  if (!remote::ReadEntry("class-" + WideToUtf8(GuidToString(clsid)), &endpoint, &own)) endpoint.clear();
  return endpoint;
}

inline std::vector<std::uint8_t> Frame(wire::Kind kind, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> f(5);
  const std::uint32_t size = static_cast<std::uint32_t>(payload.size());
  std::memcpy(f.data(), &size, 4);
  f[4] = static_cast<std::uint8_t>(kind);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// Hello naming no features.
inline std::vector<std::uint8_t> Hello() {
  std::vector<std::uint8_t> p(6);
  std::memcpy(p.data(), &wire::kMagic, 4);
  std::memcpy(p.data() + 4, &wire::kVersion, 2);
  return Frame(wire::Kind::Hello, p);
}

inline std::vector<std::uint8_t> Finished(wire::Writer& w) {
  const wire::Bytes& frame = w.Finish();
  return std::vector<std::uint8_t>(frame.data(), frame.data() + frame.size());
}

// A call of a method of an interface without dispatch table (object 0: the process itself) with one
// string argument.
inline std::vector<std::uint8_t> MethodCall(std::uint64_t callId, std::uint64_t object, const IID& iid,
                                            std::uint32_t method, const std::wstring& argument) {
  wire::Writer w;
  w.BeginFrame(wire::Kind::Call);
  w.U64(callId);
  w.U64(object);
  w.U8(static_cast<std::uint8_t>(wire::Op::Method));
  w.Guid(iid);
  w.U32(method);
  w.U32(1);
  w.Variant(_variant_t(argument.c_str()));
  return Finished(w);
}

// A QueryInterface call to an object the peer lent.
inline std::vector<std::uint8_t> QueryCall(std::uint64_t callId, std::uint64_t object, const IID& iid) {
  wire::Writer w;
  w.BeginFrame(wire::Kind::Call);
  w.U64(callId);
  w.U64(object);
  w.U8(static_cast<std::uint8_t>(wire::Op::QueryInterface));
  w.Guid(iid);
  return Finished(w);
}

// The status of a reply to a method and the id of the object it sends first (0 when none).
inline std::pair<HRESULT, std::uint64_t> MethodReply(const std::vector<std::uint8_t>& frame) {
  if (frame.size() < wire::kReplyResults) return {E_UNEXPECTED, 0};
  wire::Reader r(frame.data() + wire::kReplyResults, frame.size() - wire::kReplyResults);
  std::int32_t hr = E_UNEXPECTED;
  std::uint8_t reached = 0, tag = 0;
  std::uint32_t n = 0;
  std::uint16_t vt = 0;
  std::uint64_t id = 0;
  if (!r.I32(&hr) || !r.U8(&reached) || !reached || !r.U32(&n) || n == 0) return {hr, 0};
  if (r.U16(&vt) && vt == VT_UNKNOWN && r.U8(&tag) && tag == static_cast<std::uint8_t>(wire::ObjectTag::Sender))
    r.U64(&id);
  return {hr, id};
}

// Reads one whole frame (header included) within the time; empty when none came whole.
inline std::vector<std::uint8_t> ReadFrame(int fd, std::chrono::milliseconds limit) {
  std::vector<std::uint8_t> frame;
  std::size_t need = wire::kFrameHeader;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (frame.size() < need && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, need - frame.size()), 0);
    if (n <= 0) return {};
    frame.insert(frame.end(), buffer, buffer + n);
    if (need == wire::kFrameHeader && frame.size() == need) {
      std::uint32_t size = 0;
      std::memcpy(&size, frame.data(), 4);
      need += size;
    }
  }
  if (frame.size() < need) frame.clear();
  return frame;
}

// Peers that each take the class object of a server and then call it (QueryInterface) as fast as
// the server reads, never reading what it answers: the server's replies fill the sockets, and a
// server whose thread waited for such a peer to read would serve no one else.
class Flood {
 public:
  // Connects `count` peers to the server of the class; false when one gets no class object.
  bool Start(const CLSID& clsid, int count) {
    const std::string endpoint = EndpointOf(clsid);
    if (endpoint.empty()) return false;
    for (int i = 0; i < count; ++i) {
      const int fd = Connect(endpoint);
      if (fd < 0) return false;
      peers_.push_back({fd});
      std::vector<std::uint8_t> bytes = Hello();
      const std::vector<std::uint8_t> get =
          MethodCall(1, 0, GUID_NULL, wire::method::kGetClassObject, GuidToString(clsid));
      bytes.insert(bytes.end(), get.begin(), get.end());
      if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return false;
      // Hello first when the server names features, then the reply.
      std::vector<std::uint8_t> reply;
      do {
        reply = ReadFrame(fd, std::chrono::seconds(10));
      } while (!reply.empty() && reply[4] != static_cast<std::uint8_t>(wire::Kind::Reply));
      const auto [hr, factory] = MethodReply(reply);
      if (FAILED(hr) || factory == 0) return false;
      // A run of calls to the class object, written again and again.
      if (calls_.empty())
        for (std::uint64_t id = 2; id < 2 + 2000; ++id) {
          const std::vector<std::uint8_t> call = QueryCall(id, factory, IUnknown::kIid);
          calls_.insert(calls_.end(), call.begin(), call.end());
        }
      peers_.back().factory = factory;
    }
    writer_ = std::thread([this] { Write(); });
    return true;
  }

  ~Flood() { Stop(); }

  // Whether the peers' writing came to a halt (the server stopped reading them, or ended them)
  // within the time, or they wrote `bytes` each.
  bool Halted(std::chrono::milliseconds limit, std::size_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t last = written_.load();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::size_t now = written_.load();
      if (now >= bytes * peers_.size() || ended_.load() == static_cast<int>(peers_.size())) return true;
      if (now != last) {
        last = now;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since > std::chrono::milliseconds(500)) {
        return true;
      }
    }
    return false;
  }

  // Whether the server ended every peer's connection within the time.
  bool AllEndedWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ended_.load() < static_cast<int>(peers_.size()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ended_.load() == static_cast<int>(peers_.size());
  }

  // Ends the peers' connections from this side (a server that waits for them then goes on).
  void ShutDown() {
    for (const Peer& p : peers_) ::shutdown(p.fd, SHUT_RDWR);
  }

  void Stop() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    for (const Peer& p : peers_) ::close(p.fd);
    peers_.clear();
  }

  std::size_t Written() const { return written_.load(); }

 private:
  struct Peer {
    int fd = -1;
    std::uint64_t factory = 0;
    std::size_t at = 0;  // within calls_
    bool ended = false;
  };

  void Write() {
    std::vector<pollfd> watch(peers_.size());
    while (!stop_) {
      for (std::size_t i = 0; i < peers_.size(); ++i)
        watch[i] = {peers_[i].ended ? -1 : peers_[i].fd, POLLOUT, 0};
      if (::poll(watch.data(), watch.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < peers_.size(); ++i) {
        Peer& p = peers_[i];
        if (p.ended || watch[i].revents == 0) continue;
        const bool hungUp = (watch[i].revents & (POLLHUP | POLLERR)) != 0;
        const ssize_t n =
            hungUp ? -1 : ::send(p.fd, calls_.data() + p.at, calls_.size() - p.at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (!hungUp && n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
          p.ended = true;
          ++ended_;
          continue;
        }
        written_ += static_cast<std::size_t>(n);
        p.at = (p.at + static_cast<std::size_t>(n)) % calls_.size();
      }
    }
  }

  std::vector<Peer> peers_;
  std::vector<std::uint8_t> calls_;
  std::thread writer_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> written_{0};
  std::atomic<int> ended_{0};
};

// What a server did while peers that never read flooded it.
struct FloodOutcome {
  bool started = false;        // every peer took the class object
  bool filled = false;         // the peers' writing came to a halt, or went far beyond the sockets' room
  HRESULT answer = E_UNEXPECTED;  // of the other client's call (until it came back)
  bool inTime = false;         // that call was answered within kCallLimit
  bool ended = false;          // the server ended every flooding connection within the time given
};

// kCallLimit: how long the other client's call may take while the peers flood the server: far less
// than a server that waited on each peer until it is disconnected would take, far more than serving
// the calls the server read takes. kFillLimit: how long the peers may write before their replies
// fill the sockets (the server reads as fast as it serves). Under the sanitizers, on a loaded
// machine, serving is many times slower.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::seconds kCallLimit{60};
inline constexpr std::chrono::seconds kFillLimit{120};
#else
inline constexpr std::chrono::seconds kCallLimit{10};
inline constexpr std::chrono::seconds kFillLimit{20};
#endif

// Floods the server of the class with `peers` peers that never read; once their replies fill the
// sockets, `call` (another client's call to the same server) must be answered, and the server must
// end the flooding connections within `endLimit`. Should the call wait, the flooding connections are
// ended from this side after kCallLimit, so that the test fails rather than hangs.
inline FloodOutcome ServeDuringFlood(const CLSID& clsid, int peers, const std::function<HRESULT()>& call,
                                     std::chrono::milliseconds endLimit) {
  FloodOutcome outcome;
  Flood flood;
  outcome.started = flood.Start(clsid, peers);
  if (!outcome.started) return outcome;
  // Beyond 64 MiB a peer has written far more calls than the sockets hold replies for.
  outcome.filled = flood.Halted(kFillLimit, std::size_t{64} << 20);
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false, tooLong = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, kCallLimit, [&] { return answered; })) {
      tooLong = true;
      flood.ShutDown();
    }
  });
  outcome.answer = call();
  {
    std::lock_guard<std::mutex> lock(mu);
    answered = true;
  }
  cv.notify_all();
  watchdog.join();
  outcome.inTime = !tooLong;
  outcome.ended = !tooLong && flood.AllEndedWithin(endLimit);
  return outcome;
}

}  // namespace rawpeer
