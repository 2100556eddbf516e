// One connection between two processes of the user, and the objects each side lends the other
// over it (frames: Wire.h).
//
// Either side calls the other: a call is sent from the calling thread, which then waits for the
// reply while dispatching its messages, as a single-threaded apartment does, so that a call from
// the peer (a callback) runs meanwhile. A thread of the connection reads the frames: a reply wakes
// its caller; a call from the peer is posted to the apartment of the object it is for (the thread
// that lent the object), or runs on a thread of its own when that thread has no message queue;
// calls to the process itself (object id 0) always run on a thread of their own.
//
// One thread at a time reads the socket. A caller that finds no one reading reads the frames itself
// while it waits, so that its reply wakes no other thread first; it routes every frame as the
// connection's thread would (a reply of another caller wakes that caller, a call is posted), and
// leaves the reading to the connection's thread as soon as a message waits in its own queue (a
// callback posted to it among them), then waits dispatching its messages as above. Likewise an
// apartment that lent objects over the connection reads the socket itself while it waits for
// messages, so that a call for its objects comes in without waking another thread first. While
// such a thread watches the socket, the connection's thread steps aside, so that a frame wakes only
// the thread that reads it; it takes the socket back once no one has watched it for a moment (a
// few milliseconds), or at once when a caller waits for its reply without reading. No reader waits
// inside a frame: the part of a frame that has come is kept with the connection, and the reader
// goes back to waiting for the socket and its messages until the rest comes, so that a peer that
// stops in the middle of a frame holds up neither the other connections of the thread nor its
// messages.
//
// A large frame (beyond 64 KiB), once both ends named the feature when they greeted each other, is
// written into a memory segment of the sending side (a memfd sealed to a fixed size, handed over
// once, and again when a larger one is needed) and only a short wake-up crosses the socket. The
// receiver reads the frame's header where it lies and counts the frame against what the process
// holds before it copies it out, and reads the copy (the sender could change the segment meanwhile);
// it marks it taken, a reply at once and a call once its reply is written (the server compares
// what the call passed in and out with the call as it lies in the segment); the sender writes the
// segment again only then, and sends its frames through the socket until then, so that neither
// side ever waits for the other.
//
// No thread waits for the peer to take what is sent: a frame the socket does not take at once waits,
// with what follows it, in the connection's queue, written by a thread of the connection as the
// socket takes it, small frames packed one behind another in blocks of the queue's own. A peer that
// takes nothing of it for PLATFORM_COM_SEND_TIMEOUT_MS, that has not taken a large frame (beyond
// kSmallFrame) whole within that time of its first byte, or whose queue would grow beyond the
// largest frame and a little more, is disconnected. Calls read from the peer and not yet begun are
// bounded likewise: past kMostWaitingCalls the socket is not read until the apartments have begun
// them. A large frame the peer sends must likewise come whole within PLATFORM_COM_SEND_TIMEOUT_MS of
// its first byte, else the connection ends.
//
// What all connections of the process hold for calls counts against PLATFORM_COM_MAX_HELD_MB, as
// what it costs (its memory and the entry that keeps it): frames queued, read and not yet served,
// being read or copied out of segments, and the work of a call being served (its decoded arguments
// and its reply). A large frame that would pass the bound ends its connection. The work of a small
// frame (at most kSmallFrame) is never refused by the bound: past it, it counts against a fixed
// reserve beyond it (kHeldReserve), so that ordinary calls are served whatever large frames hold; a
// small frame that would pass the reserve too ends its connection. Memory given back in large
// amounts goes back to the system.
//
// An object lent to the peer is held until the peer gives its references back (Release frames)
// or the connection ends; either way it is released in its own apartment. A frame that names an
// object of the peer (one the peer lent) holds this side's proxy of it until the frame is sent,
// so that the proxy's Release comes after it; and references given back after a reply that the
// caller has not read yet are taken back once it has: the reply finds the caller's own object
// under its id whatever the callee let go of after writing it. When the connection ends
// (the peer died, or a frame broke the format), calls waiting for replies fail with
// RPC_E_DISCONNECTED, and so does every later call through a proxy of the peer's objects.
#pragma once

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Platform/Com/Wire.h"
#include "Platform/OleAuto/ComPtr.h"

class QueueWatch;

namespace remote {

class Proxy;

// Frames of at most this many bytes (header included) are small: they, and the work of a call that
// came in one, are never refused by PLATFORM_COM_MAX_HELD_MB alone, and need no time limit.
constexpr std::size_t kSmallFrame = 1u << 20;
// The reserve beyond PLATFORM_COM_MAX_HELD_MB that small frames count against once the bound is spent.
constexpr std::size_t kHeldReserve = 64u << 20;

// Counts `bytes` more of what the process holds for calls; false, counting nothing, past the bound
// (for `small` work, past the bound and the reserve).
bool Hold(std::size_t bytes, bool small);
void LetGo(std::size_t bytes);
// What the process holds for calls now (for tests and benchmarks).
std::size_t Held();
// `bytes` of memory were just freed: once enough has been freed, the memory the allocator keeps
// unused goes back to the system.
void Freed(std::size_t bytes);

// The peer's segment as mapped on this side, unmapped once nothing reads it any more.
struct PeerSegment {
  PeerSegment(std::uint8_t* d, std::size_t n) : data(d), size(n) {}
  ~PeerSegment();
  PeerSegment(const PeerSegment&) = delete;
  PeerSegment& operator=(const PeerSegment&) = delete;
  std::uint8_t* const data;
  const std::size_t size;
};

// A call taken out of the peer's segment, whose bytes there are held as they came: the peer writes
// the segment again only once the hold is released (it stores the frame's sequence number in the
// segment). A peer that writes it all the same changes no more than the answer to its own call.
class SegmentHold {
 public:
  SegmentHold() = default;
  SegmentHold(std::shared_ptr<PeerSegment> segment, std::uint64_t sequence);
  SegmentHold(SegmentHold&& o) noexcept { *this = std::move(o); }
  SegmentHold& operator=(SegmentHold&& o) noexcept;
  ~SegmentHold() { Release(); }
  // The frame as it lies in the segment (of the size of the copy taken), while held; else null.
  const std::uint8_t* Frame() const { return segment_ ? segment_->data + wire::kSegmentHeader : nullptr; }
  void Release();

 private:
  std::shared_ptr<PeerSegment> segment_;
  std::uint64_t sequence_ = 0;
};

class Channel : public std::enable_shared_from_this<Channel>, public wire::Room {
 public:
  // A connection over the connected socket `fd` (the peer's user already checked), read by a
  // thread of its own. The side that connected says Hello first.
  static std::shared_ptr<Channel> Start(int fd, DWORD peerProcessId, bool connecting);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  DWORD PeerProcessId() const { return peerProcessId_; }
  bool IsOpen() const { return !closed_.load(); }
  // Whether both ends named the feature (wire::kFeature*) when they greeted each other.
  bool Shares(std::uint32_t feature) const {
    return (features_.load(std::memory_order_acquire) & feature) == feature;
  }
  // Ends the connection: waiting calls fail, the peer's references are released.
  void Close();

  // ---- Calls to the peer ------------------------------------------------------------------------
  // Begins a Call frame in `w`; returns its call id. A large frame is written straight into this
  // side's segment when it is free (wire::Room).
  std::uint64_t BeginCall(wire::Writer& w, std::uint64_t object, wire::Op op, const IID& iid);
  // Begins the Reply frame to a call in `w`, likewise.
  void BeginReply(wire::Writer& w, std::uint64_t callId);
  // Sends the call and waits for the reply, dispatching this thread's messages meanwhile.
  // `reply` receives the reply frame (its results start at wire::kReplyResults). RPC_E_DISCONNECTED
  // when the connection ends first, E_OUTOFMEMORY for a frame beyond the size limit. The caller
  // says with CallOver when it has read the reply.
  HRESULT Transact(wire::Writer& w, std::uint64_t callId, wire::Bytes* reply);
  // The caller of `callId` has read its reply (the objects it named are the caller's), or gave up
  // on it. A reply names the objects of this side that it gives back by their ids alone, and the
  // peer gives back its references to them once it has sent the reply (Marshaler): references
  // that come back after a reply and before its caller has read it are taken back only now.
  void CallOver(std::uint64_t callId);
  // Sends a frame and does not wait. False when it could not be sent.
  bool Send(wire::Writer& w);
  // Hands a frame that has been read back, so that the next frame reuses its memory.
  void Recycle(wire::Bytes&& frame);

  // ---- wire::Room: this side's segment, for one frame at a time that is written into it --------
  std::uint8_t* Lend(std::size_t size, std::size_t* capacity) override;
  void Return(std::uint8_t* memory) override;

  // ---- Objects ----------------------------------------------------------------------------------
  // Lends an object to the peer (one more reference the peer holds); the peer's calls to it run
  // on `thread`. Returns its id on this connection.
  std::uint64_t Export(IUnknown* object, DWORD thread);
  // An object this side lent, by id (null when the peer holds no reference to it).
  ComPtr<IUnknown> Exported(std::uint64_t id);
  // An interface of an object this side lent, asked once and kept with the loan.
  HRESULT ExportedInterface(std::uint64_t id, const IID& iid, ComPtr<IUnknown>& out);
  // The proxy of an object of the peer, taking over the reference the peer lent with it.
  // `dispatch`: the peer sent it as an IDispatch.
  ComPtr<IUnknown> Import(std::uint64_t id, bool dispatch);
  // A proxy's last reference went: it leaves the table and its references go back to the peer.
  void ProxyGone(std::uint64_t id, Proxy* proxy, std::uint32_t references);

  // The deadline `due` of a large frame being read has come (steady clock, ns): the connection ends
  // when that frame is still not whole.
  void LargeFrameDue(std::int64_t due);

 private:
  struct Pending;
  struct Incoming;
  struct Loan {
    ComPtr<IUnknown> object;  // the identity
    DWORD thread = 0;
    std::uint64_t references = 0;
    std::unordered_map<IID, ComPtr<IUnknown>> interfaces;
  };

  Channel(int fd, DWORD peerProcessId, bool connecting);
  enum class ReadResult { Frame, Nothing, Broken };
  // Sends this side's Hello, naming the features it understands.
  void SayHello();
  void ReadFrames();
  // Reads one whole frame, its header included, without waiting: what came before is taken first
  // (the beginning of a frame, or bytes that came in with the last one), then as much as has come.
  // Nothing, keeping what came, when the frame is not whole yet: a peer that stops inside a frame
  // holds up no thread, which goes back to waiting for the socket (and its messages). Broken at the
  // end of the stream, on an error or for a frame too large. Called by the thread that reads the
  // socket.
  ReadResult ReadFrame(wire::Bytes* frame);
  // Receives what has come, without waiting, keeping the descriptors that come with it (at most
  // kMostDescriptors waiting for their frames; more fail the read). As recv.
  ssize_t Receive(std::uint8_t* into, std::size_t room);
  // Maps the segment the peer handed over (taking the descriptor), in place of its last one; false
  // for a descriptor that is no segment of a fixed size within the limit.
  bool MapPeerSegment(int fd);
  // Whether what came beyond the last frame holds a whole frame (or a header beyond the limit).
  bool CarriesFrame() const;
  // Reads a frame and routes it (the peer's Hello first), then every whole frame that came in with
  // it, so that none is left where a thread that waits for the socket would not see it.
  ReadResult Pump(wire::Bytes& frame);
  // The caller of `pending` reads the frames itself until its reply is in, a message waits in its
  // queue (`queue` watches it), another thread reads the socket, or the connection ends. True when
  // the call is over (its reply in, or the connection ended): it is then no longer listed.
  bool ReadForReply(Pending& pending, QueueWatch& queue);
  // Takes a call off the list of those that wait for replies (mu_ held); no reply reaches it then.
  void Unlist(Pending& pending);
  // Reads a frame for a thread that waits for messages (QueueWatch.h): its apartment reads the calls
  // for its objects itself instead of being woken for them.
  int ReadWhenIdle();
  // `origin`: of a frame taken out of the peer's segment, a call's hold on it (its call takes it);
  // `charged`: the bytes it counts already against what the process holds (its call takes them).
  bool Route(wire::Kind kind, wire::Bytes& frame, SegmentHold* origin = nullptr, std::size_t* charged = nullptr);
  // Runs a call of the peer on `thread` as a posted message, or on a thread of its own when there
  // is no such apartment; serves it, and gives what it held back to its connection.
  static void RunOn(DWORD thread, std::unique_ptr<Incoming> call);
  static void Serve(std::unique_ptr<Incoming> call);
  void Recycle(wire::Bytes&& frame, std::unique_ptr<Incoming> served);
  // A thread other than the connection's begins or ends watching the socket, reading what comes
  // (a caller while it waits for its reply, an apartment while it waits for messages).
  void BeginWatch();
  void EndWatch();
  void EndWatchLocked();  // mu_ held
  // A caller waits for its reply without reading: the connection's thread reads now.
  void NeedReader();
  // The connection's thread waits while others watch the socket, and after the last of them stopped
  // for a grace period; at once when a caller waits without reading, or the connection ends.
  void StepAside(std::unique_lock<std::mutex>& lock);
  void TakeBack(std::uint64_t id, std::uint64_t count);
  // Sends bytes, the descriptor (when not -1) with the first of them: what the socket does not take
  // at once is queued behind what waits already (a copy, and a copy of the descriptor), and the
  // connection's writer takes it from there. False when the connection broke or the queue, or what
  // the process holds, would pass its bound (the caller then closes the connection). sendMu_ held.
  // `frame`: the size of the whole frame these bytes are of (a large one must be taken whole in time).
  bool SendBytes(const std::uint8_t* data, std::size_t size, int descriptor, std::size_t frame);
  // Writes what the socket takes now without waiting: the number of bytes, -1 on an error.
  ssize_t WriteNow(const std::uint8_t* data, std::size_t size, int descriptor);
  // The connection's writer: writes the queue as the socket takes it, and ends the connection when
  // the peer takes nothing for the time limit. Ends once the queue is empty.
  static void WriteQueued(std::shared_ptr<Channel> channel);
  // Lets go of what waits in the queue (sendMu_ held); the bytes of memory freed.
  std::size_t DropQueue();
  // A call of the peer begins (or is dropped): one fewer waits, and the socket is read again once
  // fewer than kMostWaitingCalls wait.
  void CallBegun();
  bool Paused() const { return waitingCalls_.load(std::memory_order_acquire) >= kMostWaitingCalls; }
  // Puts a large frame into this side's segment (a new one, handed over with it, when there is none
  // or it is too small) and sends the wake-up; NotNow when the peer has not yet taken the last
  // frame out of the segment or no segment can be made (the socket then takes the frame). sendMu_
  // held.
  enum class SharedSend { Sent, NotNow, Failed };
  SharedSend SendShared(const wire::Bytes& frame);
  // Sends the wake-up of the frame of that size just put into the segment (numbered
  // segmentSequence_), after the hand-over of the segment when `handOver` is its descriptor.
  bool SendWake(std::size_t frameSize, int handOver);
  static void ReleaseOn(DWORD thread, std::vector<ComPtr<IUnknown>> objects);

  static constexpr std::size_t kMostDescriptors = 2;
  static constexpr int kMostWaitingCalls = 256;
  // The most the queue holds: the largest frame the layer sends and room for small ones behind it.
  static constexpr std::size_t kMostQueued = wire::kFrameHeader + wire::kMaxFramePayload + (1u << 20);

  const int fd_;
  const DWORD peerProcessId_;
  const bool connecting_;
  std::atomic<bool> closed_{false};
  std::atomic<std::uint32_t> features_{0};  // those both ends named
  std::mutex sendMu_;  // one frame at a time; the socket is closed under it
  // This side's segment of large frames and the sequence number of the last one put in it (under
  // sendMu_).
  std::uint8_t* segment_ = nullptr;
  std::size_t segmentSize_ = 0;
  std::uint64_t segmentSequence_ = 0;
  bool segmentLent_ = false;  // a frame is being written into it
  // What waits for the socket to take it (under sendMu_), in blocks: bytes from `at` on, a
  // descriptor to go with the first of them (-1: none), and what the block costs as counted. Small
  // frames are packed into a block one behind another; a large frame has a block of its own, which
  // the peer must take whole within the time limit of its first byte going out (`started`).
  struct Outgoing {
    Outgoing() = default;
    Outgoing(Outgoing&& o) noexcept { *this = std::move(o); }
    Outgoing& operator=(Outgoing&& o) noexcept {
      std::swap(bytes, o.bytes);
      std::swap(size, o.size);
      std::swap(capacity, o.capacity);
      std::swap(at, o.at);
      std::swap(descriptor, o.descriptor);
      std::swap(cost, o.cost);
      std::swap(large, o.large);
      std::swap(started, o.started);
      std::swap(startedAt, o.startedAt);
      return *this;
    }
    ~Outgoing() { std::free(bytes); }
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0, capacity = 0, at = 0;
    int descriptor = -1;
    std::size_t cost = 0;
    bool large = false;
    bool started = false;
    std::chrono::steady_clock::time_point startedAt{};
  };
  std::deque<Outgoing> queue_;
  std::size_t queued_ = 0;  // what the queue's blocks cost
  bool writing_ = false;
  // When the large frame being read must be whole (steady clock, ns; 0: none is being read).
  std::atomic<std::int64_t> largeDue_{0};
  std::int64_t largeWatched_ = 0;  // the last deadline handed to the watch (by the reading thread)
  // Calls of the peer routed and not yet begun; bytes of frames in reading that the process bound
  // counts (owned by the thread that reads the socket).
  std::atomic<int> waitingCalls_{0};
  std::size_t readCharge_ = 0;
  std::mutex mu_;
  std::atomic<bool> greeted_{false};  // the peer's Hello is in (or this side connected)
  bool reading_ = false;     // a thread reads the socket
  std::condition_variable readDone_;  // reading_ went false
  // The threads that watch the socket besides the connection's, how often one stopped, and how the
  // connection's thread waits meanwhile (woken by wake_).
  enum class Idle { Polling, Timed, Deep };
  int watching_ = 0;
  std::uint64_t leaves_ = 0;
  Idle idleState_ = Idle::Polling;
  bool urgent_ = false;
  std::condition_variable wake_;
  std::atomic<std::uint64_t> nextCall_{1};
  std::uint64_t nextObject_ = 1;
  // The calls that wait for replies, each kept by its caller while it waits (as many as calls are
  // nested or made at once on the connection).
  std::vector<Pending*> pending_;
  std::unordered_map<std::uint64_t, Loan> loans_;
  std::unordered_map<IUnknown*, std::uint64_t> loanIds_;
  std::unordered_map<std::uint64_t, Proxy*> proxies_;
  // The calls of this side whose replies came and are not read yet (CallOver), and the references
  // the peer gave back meanwhile, by object: how many, and the last of those calls then; they are
  // taken back once no reply of a call up to that one waits to be read (at most one entry per
  // object lent).
  struct LateRelease {
    std::uint64_t count = 0;
    std::uint64_t after = 0;
  };
  std::vector<std::uint64_t> unread_;
  std::unordered_map<std::uint64_t, LateRelease> lateReleases_;
  std::vector<DWORD> readers_;  // the apartments that read the socket while they wait
  wire::Bytes spare_;  // a read frame's memory, for the next frame
  std::unique_ptr<Incoming> spareIncoming_;  // emptied, for the next call of the peer
  // Bytes read and not yet handed out as a frame (a frame's beginning, or what came in beyond the
  // last frame), owned by the thread that reads the socket; those before inAt_ were handed out.
  wire::Bytes in_;
  std::size_t inAt_ = 0;
  // Owned by the thread that reads the socket likewise: the peer's segment, the descriptors that
  // came and wait for their Segment frames, and whether the peer answered this side's Hello.
  std::shared_ptr<PeerSegment> peerSegment_;
  std::vector<int> received_;
  bool answered_ = false;
};

// How interface pointers cross one connection, for calls made or served on `thread`: an object of
// this side is lent (its calls run on `thread`), a proxy of the peer's object goes back as the
// peer's own; arriving objects become proxies, or this side's own objects again. A proxy written
// is held as long as the marshaler (or the one it is handed to), which outlives the sending of its
// frame: the peer finds its own object under the id the frame names, since the proxy's references
// go back only after the frame.
class Marshaler final : public wire::ObjectMarshaler {
 public:
  Marshaler(Channel& channel, DWORD thread) : channel_(channel), thread_(thread) {}
  void WriteObject(wire::Writer& w, IUnknown* object) override;
  bool ReadObject(wire::Reader& r, wire::ObjectTag tag, VARTYPE vt, IUnknown** object) override;
  // Whether any object was written or read through this marshaler.
  bool Crossed() const { return crossed_; }
  // Hands the proxies written through this marshaler over to `other`.
  void HandTo(Marshaler& other);

 private:
  Channel& channel_;
  DWORD thread_;
  bool crossed_ = false;
  std::vector<ComPtr<IUnknown>> named_;  // the proxies written
};

// Serves a call of the peer (Stub.cpp; `call` is its whole frame): `target` is the object it is
// for (null for the process itself, or for an object the peer no longer holds). Sends the reply; a
// malformed call ends the connection. `origin`: for a call taken out of the peer's segment (into
// frame memory), its hold there, released once the reply is written and before it is sent (or once
// the arguments are decoded, when nothing compares them with it).
// `held`: what the call's frame counts against what the process holds; the call lets the frame go,
// and sets it to 0, once its arguments are decoded and nothing refers to the frame any more.
void ServeCall(Channel& channel, wire::Bytes& call, ComPtr<IUnknown> target, SegmentHold& origin, std::size_t& held);

}  // namespace remote
