// Peers that speak the frames of Wire.h over a socket of their own, for the tests of what a server
// does with a peer that misbehaves: connections to a server's endpoint, frames written by hand (also
// through a segment of the peer's own), peers that stop inside a large frame, peers that take a
// large reply slowly, and peers that call a server's class object as fast as it takes the calls and
// never read a reply.
#pragma once

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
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

// Hello naming no features, or the ones given.
inline std::vector<std::uint8_t> Hello(std::uint32_t features = 0) {
  std::vector<std::uint8_t> p(features ? 10 : 6);
  std::memcpy(p.data(), &wire::kMagic, 4);
  std::memcpy(p.data() + 4, &wire::kVersion, 2);
  if (features) std::memcpy(p.data() + 6, &features, 4);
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

// Sends all the bytes (blocking); false when the connection broke first.
inline bool SendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size != 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Whether the other end has closed the connection (what it sent meanwhile is read and dropped).
inline bool Ended(int fd) {
  std::uint8_t buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }
}

// Takes the class object of the server at `fd` (Hello first); its id, or 0.
inline std::uint64_t TakeClassObject(int fd, const CLSID& clsid) {
  std::vector<std::uint8_t> bytes = Hello();
  const std::vector<std::uint8_t> get = MethodCall(1, 0, GUID_NULL, wire::method::kGetClassObject, GuidToString(clsid));
  bytes.insert(bytes.end(), get.begin(), get.end());
  if (!SendAll(fd, bytes.data(), bytes.size())) return 0;
  std::vector<std::uint8_t> reply;
  do {
    reply = ReadFrame(fd, std::chrono::seconds(30));
  } while (!reply.empty() && reply[4] != static_cast<std::uint8_t>(wire::Kind::Reply));
  const auto [hr, factory] = MethodReply(reply);
  return SUCCEEDED(hr) ? factory : 0;
}

// Whether the peer has read all that was sent on `fd` within the time (nothing of it waits in the
// socket any more).
inline bool TakenWithin(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int waiting = 0;
    if (::ioctl(fd, SIOCOUTQ, &waiting) != 0) return false;
    if (waiting == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Sends a frame of `frameBytes` bytes through a segment of the peer's own (the connection's Hello
// named wire::kFeatureShared): a memfd of that room sealed to its size, in which only `head` is
// written (the frame's first bytes, its header included), the rest left unwritten (the pages are
// never taken), then the Segment frame with the descriptor and the Shared frame that announces it.
inline bool SendThroughSegment(int fd, const std::vector<std::uint8_t>& head, std::size_t frameBytes) {
  const int segment = ::memfd_create("rawpeer-segment", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (segment < 0) return false;
  bool ok = ::ftruncate(segment, static_cast<off_t>(wire::kSegmentHeader + frameBytes)) == 0 &&
            ::pwrite(segment, head.data(), head.size(), wire::kSegmentHeader) == static_cast<ssize_t>(head.size()) &&
            ::fcntl(segment, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
  if (ok) {
    std::vector<std::uint8_t> hand(wire::kFrameHeader, 0);  // no payload
    hand[4] = static_cast<std::uint8_t>(wire::Kind::Segment);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io{hand.data(), hand.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
    ok = ::sendmsg(fd, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(hand.size());
  }
  ::close(segment);
  if (!ok) return false;
  std::vector<std::uint8_t> announce(12);
  const std::uint64_t sequence = 1;
  const auto size = static_cast<std::uint32_t>(frameBytes);
  std::memcpy(announce.data(), &sequence, 8);
  std::memcpy(announce.data() + 8, &size, 4);
  const std::vector<std::uint8_t> shared = Frame(wire::Kind::Shared, announce);
  return SendAll(fd, shared.data(), shared.size());
}

// The first bytes of a call to the process itself (object 0) of `method` whose one argument is a
// string that claims `chars` characters, none of them written; *frameBytes: the whole frame's size.
inline std::vector<std::uint8_t> LongNameCallHead(std::uint64_t callId, std::uint32_t method, std::uint32_t chars,
                                                  std::size_t* frameBytes) {
  wire::Writer w;
  w.BeginFrame(wire::Kind::Call);
  w.U64(callId);
  w.U64(0);
  w.U8(static_cast<std::uint8_t>(wire::Op::Method));
  w.Guid(GUID_NULL);
  w.U32(method);
  w.U32(1);
  w.U16(VT_BSTR);
  w.U32(chars);
  std::vector<std::uint8_t> head = Finished(w);
  *frameBytes = head.size() + std::size_t{chars} * 4;
  const auto payload = static_cast<std::uint32_t>(*frameBytes - wire::kFrameHeader);
  std::memcpy(head.data(), &payload, 4);
  return head;
}

// The HRESULT of a reply (E_UNEXPECTED for no reply).
inline HRESULT ReplyStatus(const std::vector<std::uint8_t>& reply) {
  HRESULT hr = E_UNEXPECTED;
  if (reply.size() >= wire::kReplyResults + 4) std::memcpy(&hr, reply.data() + wire::kReplyResults, 4);
  return hr;
}

// The first frame of the kind to come within the time (others read and dropped); empty when none.
inline std::vector<std::uint8_t> ReadFrameOf(int fd, wire::Kind kind, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    std::vector<std::uint8_t> frame = ReadFrame(fd, left);
    if (frame.empty() || frame[4] == static_cast<std::uint8_t>(kind)) return frame;
  }
}

// Peers that each begin a large call to a server and stop inside it: each greets the server and
// sends the first `sent` bytes of a Call frame of `payload` bytes, then nothing more.
class StalledFrames {
 public:
  // False when a peer could not connect or send its bytes (the server ended its connection).
  bool Start(const std::string& endpoint, int count, std::uint32_t payload, std::size_t sent) {
    std::vector<std::uint8_t> bytes = Hello();
    const std::size_t at = bytes.size();
    bytes.resize(at + sent, 0);
    std::memcpy(bytes.data() + at, &payload, 4);
    bytes[at + 4] = static_cast<std::uint8_t>(wire::Kind::Call);
    for (int i = 0; i < count; ++i) {
      const int fd = Connect(endpoint);
      if (fd < 0) return false;
      fds_.push_back(fd);
      if (!SendAll(fd, bytes.data(), bytes.size())) return false;
    }
    return true;
  }
  ~StalledFrames() {
    for (int fd : fds_) ::close(fd);
  }
  // Whether the server has read all that was sent within the time.
  bool TakenWithin(std::chrono::milliseconds limit) {
    for (int fd : fds_)
      if (!rawpeer::TakenWithin(fd, limit)) return false;
    return true;
  }
  // How many of the connections the server has not ended.
  int Open() {
    int open = 0;
    for (std::size_t i = 0; i < fds_.size(); ++i) {
      if (i >= ended_.size()) ended_.push_back(false);
      if (!ended_[i]) ended_[i] = Ended(fds_[i]);
      open += ended_[i] ? 0 : 1;
    }
    return open;
  }
  // Whether the server ended every connection within the time.
  bool AllEndedWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Open() != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  std::vector<int> fds_;
  std::vector<bool> ended_;
};

// Peers that each take the class object of a server, create an object through it, call a member
// that answers a long text (Invoke of `dispid` on `iid` with the one argument given, the result
// wanted: an echo of a long text, or a member that makes one out of a number) and then read the
// reply slowly, `step` bytes at a time every `every`, until the server ends the connection or `Stop`.
class SlowReaders {
 public:
  bool Start(const CLSID& clsid, const IID& iid, DISPID dispid, int count, const VARIANT& argument, std::size_t step,
             std::chrono::milliseconds every) {
    const std::string endpoint = EndpointOf(clsid);
    if (endpoint.empty()) return Failed("no server of the class is listed");
    wire::Writer w;
    w.BeginFrame(wire::Kind::Call);
    w.U64(3);
    std::size_t objectAt = w.Size();
    w.U64(0);  // the object, filled in per peer
    w.U8(static_cast<std::uint8_t>(wire::Op::Invoke));
    w.Guid(iid);
    w.I32(dispid);
    w.U16(DISPATCH_METHOD);
    w.U32(0);
    w.U8(1);
    w.U32(1);
    w.U8(static_cast<std::uint8_t>(wire::ArgMode::Value));
    w.Variant(argument);
    w.U32(0);
    std::vector<std::uint8_t> echo = Finished(w);
    for (int i = 0; i < count; ++i) {
      const std::string peer = "peer " + std::to_string(i) + " of " + endpoint + ": ";
      const int fd = Connect(endpoint);
      if (fd < 0) return Failed(peer + "cannot connect: " + std::strerror(errno));
      peers_.push_back(std::make_unique<Peer>());
      peers_.back()->fd = fd;
      const std::uint64_t factory = TakeClassObject(fd, clsid);
      if (factory == 0) return Failed(peer + "got no class object");
      const std::vector<std::uint8_t> create =
          MethodCall(2, factory, IClassFactory::kIid, wire::method::kCreateInstance, GuidToString(iid));
      if (!SendAll(fd, create.data(), create.size())) return Failed(peer + "the creation could not be sent");
      const auto [hr, object] = MethodReply(ReadFrame(fd, std::chrono::seconds(30)));
      if (FAILED(hr) || object == 0) return Failed(peer + "the creation failed: " + HexText(hr));
      std::memcpy(echo.data() + objectAt, &object, 8);
      const auto sending = std::chrono::steady_clock::now();
      if (!SendAll(fd, echo.data(), echo.size()))
        return Failed(peer + "the server ended the connection after " +
                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - sending)
                                         .count()) +
                      " ms, while the call was being sent");
    }
    for (auto& peer : peers_)
      peer->reader = std::thread([this, p = peer.get(), step, every] {
        std::vector<std::uint8_t> buffer(step);
        while (!stop_) {
          pollfd watch{p->fd, POLLIN, 0};
          if (::poll(&watch, 1, 50) <= 0) continue;
          const ssize_t n = ::recv(p->fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            p->ended = true;
            return;
          }
          if (n > 0) p->read += static_cast<std::size_t>(n);
          std::this_thread::sleep_for(every);
        }
      });
    return true;
  }
  ~SlowReaders() { Stop(); }
  // Why Start failed.
  const std::string& Failure() const { return failure_; }
  void Stop() {
    stop_ = true;
    for (auto& peer : peers_) {
      if (peer->reader.joinable()) peer->reader.join();
      ::close(peer->fd);
    }
    peers_.clear();
  }
  // Whether the server ended every connection within the time; *most: the most bytes a peer read.
  bool AllEndedWithin(std::chrono::milliseconds limit, std::size_t* most) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      bool all = true;
      *most = 0;
      for (auto& peer : peers_) {
        all = all && peer->ended;
        *most = std::max(*most, peer->read.load());
      }
      if (all) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  struct Peer {
    int fd = -1;
    std::thread reader;
    std::atomic<std::size_t> read{0};
    std::atomic<bool> ended{false};
  };
  bool Failed(std::string why) {
    failure_ = std::move(why);
    return false;
  }
  static std::string HexText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
  }
  std::vector<std::unique_ptr<Peer>> peers_;
  std::atomic<bool> stop_{false};
  std::string failure_;
};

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
      const std::uint64_t factory = TakeClassObject(fd, clsid);
      if (factory == 0) return false;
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
