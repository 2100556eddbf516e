// A connection between two processes: frames, replies, lent objects and proxies.
#include "Platform/Com/Channel.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Proxy.h"
#include "Platform/Com/QueueWatch.h"
#include "Platform/OleAuto/Setting.h"

namespace remote {

namespace {

constexpr int kSocketRoom = 4 << 20;

// The room a frame's first read offers: the whole of a small frame (and what follows it) comes in
// with its header.
constexpr std::size_t kFirstRead = 64u << 10;
// A frame grows with what arrives, so that a size claimed in a header allocates nothing by itself.
constexpr std::size_t kGrowth = 1u << 20;
// The smallest segment of large frames made (its pages are taken as they are written).
constexpr std::size_t kFirstSegment = 1u << 20;
// How long the connection's thread leaves the socket to the threads that watch it after the last of
// them stopped, unless a caller waits for a reply without reading.
constexpr auto kGrace = std::chrono::milliseconds(2);
// The largest buffer a connection keeps for its next frame; a larger one is freed once read.
constexpr std::size_t kMostSpare = 4u << 20;

// What all connections of the process hold for calls: frames queued for their peers, read and not
// yet served, being read (beyond a first read's room) or copied out of a peer's segment, and the
// work of the calls being served.
std::atomic<std::size_t> g_heldBytes{0};

std::size_t MostHeld() {
  static const std::size_t most =
      static_cast<std::size_t>(std::min(setting::PositiveNumber("PLATFORM_COM_MAX_HELD_MB", 512), 1L << 24)) << 20;
  return most;
}

// How long frames may wait for a peer that takes none of them, and how long a large frame may take
// to cross whole.
std::chrono::milliseconds SendTimeout() {
  static const long ms = setting::PositiveNumber("PLATFORM_COM_SEND_TIMEOUT_MS", 30000);
  return std::chrono::milliseconds(ms);
}

// What a call of the peer costs beyond its frame's memory while it waits and runs: its holder, the
// message that posts it, the allocator's own bytes.
constexpr std::size_t kCallEntry = sizeof(void*) * 32;
// What a block of the queue costs beyond its bytes: its entry in the queue and the allocator's own.
constexpr std::size_t kBlockEntry = 64;
// The room of a block that small frames are packed into.
constexpr std::size_t kBlock = 64u << 10;
// How much memory is freed before what the allocator keeps unused goes back to the system.
constexpr std::size_t kTrimAfter = 32u << 20;

std::int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The deadlines of large frames being read: a thread of the process ends the connection whose frame
// is not whole at its deadline (the reader itself never waits inside a frame).
class Deadlines {
 public:
  static Deadlines& Get() {
    static auto* deadlines = new Deadlines;  // never destroyed: its thread runs to the process's end
    return *deadlines;
  }
  void Add(std::weak_ptr<Channel> channel, std::int64_t due) {
    std::lock_guard<std::mutex> lock(mu_);
    const bool first = due_.empty() || due < due_.begin()->first;
    due_.emplace(due, std::move(channel));
    if (!running_) {
      // Called where nothing may throw: a thread that cannot be started now is tried again next time.
      try {
        std::thread([this] { Run(); }).detach();
        running_ = true;
      } catch (const std::system_error&) {
      }
    }
    if (first) cv_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (due_.empty()) {
        cv_.wait(lock);
        continue;
      }
      const std::int64_t next = due_.begin()->first;
      const std::int64_t now = SteadyNow();
      if (next > now) {
        cv_.wait_for(lock, std::chrono::nanoseconds(next - now));
        continue;
      }
      std::weak_ptr<Channel> weak = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      lock.unlock();
      if (std::shared_ptr<Channel> channel = weak.lock()) channel->LargeFrameDue(next);
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::int64_t, std::weak_ptr<Channel>> due_;
  bool running_ = false;
};

}  // namespace

bool Hold(std::size_t bytes, bool small) {
  if (bytes == 0) return true;
  const std::size_t most = MostHeld() + (small ? kHeldReserve : 0);
  if (g_heldBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes > most) {
    g_heldBytes.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void LetGo(std::size_t bytes) {
  if (bytes != 0) g_heldBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

std::size_t Held() { return g_heldBytes.load(std::memory_order_relaxed); }

void Freed(std::size_t bytes) {
  // A thread of its own gives the memory back, at most once a second, so that no thread that serves
  // calls waits for it and frequent large frees cost little.
  struct Trimmer {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t since = 0;
    bool running = false;
    void Run() {
      std::unique_lock<std::mutex> lock(mu);
      for (;;) {
        cv.wait(lock, [this] { return since >= kTrimAfter; });
        since = 0;
        lock.unlock();
        ::malloc_trim(0);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        lock.lock();
      }
    }
  };
  static auto* trimmer = new Trimmer;  // never destroyed: its thread runs to the process's end
  if (bytes == 0) return;
  std::lock_guard<std::mutex> lock(trimmer->mu);
  const bool due = trimmer->since < kTrimAfter && trimmer->since + bytes >= kTrimAfter;
  trimmer->since += bytes;
  if (!due) return;
  if (!trimmer->running) {
    // Freed from destructors too: a thread that cannot be started now is tried again next time.
    try {
      std::thread([] { trimmer->Run(); }).detach();
      trimmer->running = true;
    } catch (const std::system_error&) {
    }
  }
  trimmer->cv.notify_one();
}

namespace {

// Keeps the larger of two buffers as the connection's spare (up to kMostSpare); `frame` is left
// with the other, or with nothing when it outgrew what is kept.
void KeepSpare(wire::Bytes& frame, wire::Bytes& spare) {
  if (frame.capacity() > kMostSpare) {
    const std::size_t freed = frame.capacity();
    wire::Bytes().swap(frame);
    Freed(freed);
  } else if (frame.capacity() > spare.capacity()) {
    frame.swap(spare);
  }
}

}  // namespace

// A call of the peer on its way to the thread that serves it: its frame, the object it is for (null
// for the process itself, or for an object no longer lent), and the connection, held until the
// reply has gone.
struct Channel::Incoming {
  std::shared_ptr<Channel> channel;
  wire::Bytes frame;
  ComPtr<IUnknown> target;
  SegmentHold origin;  // of a call taken out of the peer's segment
  std::size_t held = 0;  // the bytes its frame counts against the process's bound
};

void Channel::CallBegun() {
  // The reader waits for the count to drop below the bound only when it reached it.
  if (waitingCalls_.fetch_sub(1, std::memory_order_acq_rel) != kMostWaitingCalls) return;
  std::lock_guard<std::mutex> lock(mu_);
  urgent_ = true;  // the connection's thread reads again, even while an apartment watches
  wake_.notify_all();
}

void Channel::Serve(std::unique_ptr<Incoming> call) {
  call->channel->CallBegun();
  ServeCall(*call->channel, call->frame, std::move(call->target), call->origin, call->held);
  call->origin.Release();
  LetGo(std::exchange(call->held, 0));
  std::shared_ptr<Channel> channel = std::move(call->channel);
  wire::Bytes& frame = call->frame;
  channel->Recycle(std::move(frame), std::move(call));
}

void Channel::RunOn(DWORD thread, std::unique_ptr<Incoming> call) {
  // Posted as the pointer alone (kept in the message without memory of its own); freed by the call
  // or, when the apartment ends before it runs, instead of it.
  Incoming* posted = call.get();
  if (thread != 0 && PostThreadCall(
                         thread, [posted] { Serve(std::unique_ptr<Incoming>(posted)); },
                         [posted] {
                           posted->channel->CallBegun();
                           LetGo(posted->held);
                           delete posted;
                         })) {
    call.release();
    return;
  }
  std::thread([posted = call.release()] { Serve(std::unique_ptr<Incoming>(posted)); }).detach();
}

struct Channel::Pending {
  std::uint64_t id = 0;
  HANDLE done = nullptr;
  bool arrived = false;
  bool listed = false;  // in pending_
  wire::Bytes reply;
};

Channel::Channel(int fd, DWORD peerProcessId, bool connecting)
    : fd_(fd), peerProcessId_(peerProcessId), connecting_(connecting) {}

Channel::~Channel() {
  if (segment_) ::munmap(segment_, segmentSize_);
  for (int fd : received_) ::close(fd);
  std::size_t freed = DropQueue();
  LetGo(readCharge_);
  freed += in_.capacity() + spare_.capacity();
  wire::Bytes().swap(in_);
  wire::Bytes().swap(spare_);
  Freed(freed);
}

PeerSegment::~PeerSegment() { ::munmap(data, size); }

SegmentHold::SegmentHold(std::shared_ptr<PeerSegment> segment, std::uint64_t sequence)
    : segment_(std::move(segment)), sequence_(sequence) {}

SegmentHold& SegmentHold::operator=(SegmentHold&& o) noexcept {
  if (this != &o) {
    Release();
    segment_ = std::move(o.segment_);
    sequence_ = o.sequence_;
  }
  return *this;
}

void SegmentHold::Release() {
  if (!segment_) return;
  std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(segment_->data))
      .store(sequence_, std::memory_order_release);
  segment_.reset();
}

void Channel::SayHello() {
  wire::Writer hello;
  hello.BeginFrame(wire::Kind::Hello);
  hello.U32(wire::kMagic);
  hello.U16(wire::kVersion);
  hello.U32(wire::kFeatures);
  Send(hello);
}

std::shared_ptr<Channel> Channel::Start(int fd, DWORD peerProcessId, bool connecting) {
  // Room for a large frame in the socket, so that its sender writes it whole and its reader takes
  // it in few reads, rather than the two taking turns at the default's size. As much as the system
  // grants; the default stays when it grants nothing more.
  const int room = kSocketRoom;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  std::shared_ptr<Channel> channel(new Channel(fd, peerProcessId, connecting));
  if (connecting) channel->SayHello();
  channel->greeted_ = connecting;  // the side that was connected to waits for Hello first
  std::thread([channel] { channel->ReadFrames(); }).detach();
  return channel;
}

Channel::ReadResult Channel::ReadFrame(wire::Bytes* frame) {
  frame->clear();
  // A whole frame among the bytes that came before is copied out alone; the rest stays where it is,
  // read from its place by the next frames, so that many small frames that came in one read cost
  // no more than their own bytes.
  const std::size_t held = in_.size() - inAt_;
  if (held >= wire::kFrameHeader) {
    std::uint32_t size = 0;
    std::memcpy(&size, in_.data() + inAt_, 4);
    if (size > wire::kMaxFramePayload) return ReadResult::Broken;
    const std::size_t whole = wire::kFrameHeader + std::size_t{size};
    if (held >= whole) {
      frame->append(in_.data() + inAt_, whole);
      inAt_ += whole;
      if (inAt_ == in_.size()) {
        in_.clear();
        inAt_ = 0;
      }
      largeDue_.store(0, std::memory_order_release);
      return ReadResult::Frame;
    }
  }
  // The beginning of a frame whose rest has not come: the frame is made on from it. Held from the
  // start of its buffer (a frame that stopped before), the buffer becomes the frame, so that a large
  // frame that comes slowly is not copied again each time; otherwise (what was left after other
  // frames) only its bytes are copied.
  if (held != 0) {
    if (inAt_ == 0)
      frame->swap(in_);
    else
      frame->append(in_.data() + inAt_, held);
    in_.clear();
    inAt_ = 0;
  }
  frame->reserve(kFirstRead);
  std::size_t need = wire::kFrameHeader;
  bool sized = false;
  for (;;) {
    if (!sized && frame->size() >= wire::kFrameHeader) {
      std::uint32_t size = 0;
      std::memcpy(&size, frame->data(), 4);
      if (size > wire::kMaxFramePayload) return ReadResult::Broken;
      need = wire::kFrameHeader + std::size_t{size};
      sized = true;
      // A large frame must come whole within the time limit of its first byte (watched once the
      // reader goes back to waiting without it).
      if (need > kSmallFrame && frame->size() < need && largeDue_.load(std::memory_order_acquire) == 0)
        largeDue_.store(SteadyNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(SendTimeout()).count(),
                        std::memory_order_release);
    }
    if (frame->size() >= need) break;
    const std::size_t at = frame->size();
    if (at == frame->capacity()) {
      // A frame that grows beyond a first read's room counts against what the process holds while
      // it is read.
      const std::size_t grown = std::min(need, at + std::max(at, kGrowth));
      if (grown > kFirstRead && grown > readCharge_) {
        if (!Hold(grown - readCharge_, need <= kSmallFrame)) return ReadResult::Broken;
        readCharge_ = grown;
      }
      frame->reserve(grown);
    }
    // Never waits: a peer that stops inside a frame holds up no thread. What came is kept for the
    // next read, which the socket's readiness brings. Beyond the frame, no more is read than a first
    // read's room: the frames that come with it are routed before the socket is read again, even
    // past the bound of calls that wait.
    const std::size_t room = std::min(frame->capacity() - at, std::max(need - at, kFirstRead));
    const ssize_t n = Receive(frame->data() + at, room);
    if (n == 0) return ReadResult::Broken;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (at != 0) in_.swap(*frame);
        const std::int64_t due = largeDue_.load(std::memory_order_acquire);
        if (due != 0 && due != largeWatched_) {
          largeWatched_ = due;
          Deadlines::Get().Add(weak_from_this(), due);
        }
        return ReadResult::Nothing;
      }
      return ReadResult::Broken;
    }
    frame->resize(at + static_cast<std::size_t>(n));
  }
  // The whole frame is counted, if at all, as the call it is once routed.
  LetGo(std::exchange(readCharge_, 0));
  largeDue_.store(0, std::memory_order_release);
  // What came in beyond the frame is kept for the frames that follow (nothing else is held now).
  if (frame->size() > need) {
    in_.append(frame->data() + need, frame->size() - need);
    frame->resize(need);
  }
  return ReadResult::Frame;
}

ssize_t Channel::Receive(std::uint8_t* into, std::size_t room) {
  // Descriptors come with the frames that hand over a segment; a few may wait for their frame, and
  // more, or more than fit, break the connection.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostDescriptors)];
  iovec io{into, room};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (n < 0) return n;
  bool refused = (message.msg_flags & MSG_CTRUNC) != 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (received_.size() < kMostDescriptors) {
        received_.push_back(fd);
      } else {
        ::close(fd);
        refused = true;
      }
    }
  }
  if (refused) {
    errno = EPROTO;
    return -1;
  }
  return n;
}

bool Channel::CarriesFrame() const {
  const std::size_t held = in_.size() - inAt_;
  if (held < wire::kFrameHeader) return false;
  std::uint32_t size = 0;
  std::memcpy(&size, in_.data() + inAt_, 4);
  return size > wire::kMaxFramePayload || held - wire::kFrameHeader >= size;
}

Channel::ReadResult Channel::Pump(wire::Bytes& frame) {
  ReadResult result = ReadFrame(&frame);
  while (result == ReadResult::Frame) {
    const bool greeted = greeted_.load(std::memory_order_acquire);
    const auto kind = static_cast<wire::Kind>(frame.data()[4]);
    bool ok;
    if (!greeted) {
      std::uint32_t features = 0;
      ok = kind == wire::Kind::Hello &&
           wire::ReadHello(frame.data() + wire::kFrameHeader, frame.size() - wire::kFrameHeader, &features);
      if (ok && features != 0) {
        // A peer that names features hears this side's before anything else, and the ones both
        // named are used from then on.
        SayHello();
        features_.store(features & wire::kFeatures, std::memory_order_release);
      }
      if (ok) {
        std::lock_guard<std::mutex> lock(mu_);
        greeted_.store(true, std::memory_order_release);
      }
    } else {
      ok = Route(kind, frame);
    }
    if (!ok) return ReadResult::Broken;
    // Frames that came in with this one are routed before the socket is let go: nothing shows them
    // to a thread that waits for the socket.
    if (!CarriesFrame()) return ReadResult::Frame;
    result = ReadFrame(&frame);
  }
  return result;
}

void Channel::StepAside(std::unique_lock<std::mutex>& lock) {
  std::uint64_t seen = leaves_;
  bool waited = false;
  for (;;) {
    if (closed_ || urgent_ || !greeted_) break;
    // No one watched the socket through a whole grace period: it is this thread's again.
    if (watching_ == 0 && waited && leaves_ == seen) break;
    if (watching_ > 0 && leaves_ == seen && idleState_ == Idle::Timed) {
      // The watch has not changed hands for a while: sleep until it ends.
      idleState_ = Idle::Deep;
      wake_.wait(lock);
      continue;
    }
    seen = leaves_;
    waited = true;
    idleState_ = Idle::Timed;
    wake_.wait_for(lock, kGrace);
  }
  idleState_ = Idle::Polling;
  urgent_ = false;
}

void Channel::BeginWatch() {
  std::lock_guard<std::mutex> lock(mu_);
  ++watching_;
}

void Channel::EndWatch() {
  std::lock_guard<std::mutex> lock(mu_);
  EndWatchLocked();
}

void Channel::EndWatchLocked() {
  --watching_;
  ++leaves_;
  if (watching_ != 0 || idleState_ == Idle::Polling) return;
  // Replies that callers wait for without reading come through this thread at once; otherwise it
  // takes the socket over once no one has watched it for a while.
  bool awaited = false;
  for (const Pending* p : pending_) awaited = awaited || !p->arrived;
  if (awaited) urgent_ = true;
  if (awaited || idleState_ == Idle::Deep) wake_.notify_one();
}

void Channel::NeedReader() {
  std::lock_guard<std::mutex> lock(mu_);
  if (watching_ != 0 || idleState_ == Idle::Polling) return;
  urgent_ = true;
  wake_.notify_one();
}

void Channel::ReadFrames() {
  wire::Bytes frame;
  for (;;) {
    // While another thread watches the socket (a caller for its reply, an apartment for calls to
    // its objects), this thread steps aside, so that a frame wakes only the thread it is for.
    {
      std::unique_lock<std::mutex> lock(mu_);
      // Past the bound of calls that wait, the socket is not read until the apartments begin them.
      wake_.wait(lock, [this] { return closed_ || !Paused(); });
      if (watching_ > 0 || urgent_) StepAside(lock);
      if (closed_) break;
    }
    // Waits for bytes without reading them, then reads the frame unless a caller reads the socket
    // (it then routes what arrives, and this thread waits until it is done).
    pollfd watch{fd_, POLLIN, 0};
    const int ready = ::poll(&watch, 1, -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (watching_ > 0 && greeted_) continue;  // the watcher reads it
      if (reading_) {
        readDone_.wait(lock, [this] { return !reading_; });
        continue;
      }
      if (Paused()) continue;
      reading_ = true;
      if (frame.capacity() < spare_.capacity()) frame.swap(spare_);
    }
    // A caller may have read what woke the poll before this thread took the socket: the read then
    // finds nothing. The frame is routed before the socket is let go: a caller that takes it next
    // must find its reply in, if this was it.
    const bool ok = Pump(frame) != ReadResult::Broken;
    {
      std::lock_guard<std::mutex> lock(mu_);
      reading_ = false;
      KeepSpare(frame, spare_);
    }
    readDone_.notify_all();
    if (!ok) break;
  }
  Close();
  // A caller may still be reading: the socket is closed once it has let go (the connection is
  // shut down, so it does not read for long), and once the thread that closed the connection has
  // shut the socket down (both under mu_).
  {
    std::unique_lock<std::mutex> lock(mu_);
    readDone_.wait(lock, [this] { return !reading_; });
  }
  std::lock_guard<std::mutex> lock(sendMu_);
  ::close(fd_);
}

bool Channel::ReadForReply(Pending& pending, QueueWatch& queue) {
  wire::Bytes frame;
  std::unique_lock<std::mutex> lock(mu_);
  ++watching_;  // as BeginWatch
  for (;;) {
    if (pending.arrived || closed_ || reading_ || !greeted_ || Paused()) break;
    reading_ = true;
    if (frame.capacity() < spare_.capacity()) frame.swap(spare_);
    lock.unlock();
    // Reads a frame when one comes before a message, and routes it before the socket is let go
    // (another caller that takes the socket next must find its reply in, if this was it).
    int dueMs = -1;
    bool message = false, ok = true;
    if (queue.Pending(&dueMs)) {
      message = true;
    } else {
      pollfd watch[2] = {{fd_, POLLIN, 0}, {queue.Fd(), POLLIN, 0}};
      const int ready = ::poll(watch, queue.Fd() >= 0 ? 2 : 1, dueMs);
      if (ready < 0 && errno != EINTR) ok = false;
      message = ready > 0 && watch[1].revents != 0;
      if (ready > 0 && !message) ok = Pump(frame) != ReadResult::Broken;
    }
    lock.lock();
    reading_ = false;
    readDone_.notify_all();
    if (!ok) {
      lock.unlock();
      Close();
      lock.lock();
      break;
    }
    if (message) break;  // the queue is served
    // Otherwise a timer fell due (seen as a message next time round) or the wait was interrupted.
  }
  KeepSpare(frame, spare_);
  EndWatchLocked();
  if (!pending.arrived && !closed_) return false;
  Unlist(pending);
  return true;
}

int Channel::ReadWhenIdle() {
  wire::Bytes frame;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return static_cast<int>(SourceState::Gone);
    if (reading_ || !greeted_ || Paused()) return static_cast<int>(SourceState::Busy);
    reading_ = true;
    frame.swap(spare_);
  }
  // Another thread may have read what woke the wait: the read then finds nothing.
  const bool ok = Pump(frame) != ReadResult::Broken;
  {
    std::lock_guard<std::mutex> lock(mu_);
    reading_ = false;
    KeepSpare(frame, spare_);
  }
  readDone_.notify_all();
  if (!ok) {
    Close();
    return static_cast<int>(SourceState::Gone);
  }
  return static_cast<int>(SourceState::Read);
}

bool Channel::Route(wire::Kind kind, wire::Bytes& frame, SegmentHold* origin, std::size_t* charged) {
  wire::Reader r(frame.data() + wire::kFrameHeader, frame.size() - wire::kFrameHeader);
  switch (kind) {
    case wire::Kind::Reply: {
      std::uint64_t callId = 0;
      if (!r.U64(&callId)) return false;
      HANDLE done = nullptr;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = std::find_if(pending_.begin(), pending_.end(), [callId](const Pending* p) { return p->id == callId; });
        if (it == pending_.end()) return true;  // a caller that is gone
        Pending& pending = **it;
        pending.reply.swap(frame);
        if (!pending.arrived) unread_.push_back(callId);
        pending.arrived = true;
        done = pending.done;  // none while the caller reads for itself
      }
      if (done) SetEvent(done);
      return true;
    }
    case wire::Kind::Call: {
      std::uint64_t callId = 0, object = 0;
      if (!r.U64(&callId) || !r.U64(&object)) return false;
      std::unique_ptr<Incoming> call;
      DWORD thread = 0;
      {
        std::lock_guard<std::mutex> lock(mu_);
        call = std::move(spareIncoming_);
        if (!call) call = std::make_unique<Incoming>();
        if (object != 0) {
          auto it = loans_.find(object);
          if (it != loans_.end()) {
            call->target = it->second.object;
            thread = it->second.thread;
          }
        }
      }
      // The call's frame counts against what the process holds until it is served (one taken out
      // of a segment counts already); past the bound the connection ends.
      call->held = charged ? std::exchange(*charged, 0) : 0;
      if (call->held == 0) {
        const std::size_t cost = frame.capacity() + kCallEntry;
        if (!Hold(cost, frame.size() <= kSmallFrame)) return false;
        call->held = cost;
      }
      call->channel = shared_from_this();
      call->frame.swap(frame);
      if (origin) call->origin = std::move(*origin);
      waitingCalls_.fetch_add(1, std::memory_order_acq_rel);
      RunOn(thread, std::move(call));
      return true;
    }
    case wire::Kind::Release: {
      std::uint64_t object = 0;
      std::uint32_t count = 0;
      if (!r.U64(&object) || !r.U32(&count) || !r.AtEnd()) return false;
      {
        // A reply that came before and is not read yet may name the object: the references wait
        // until it is read (CallOver).
        std::lock_guard<std::mutex> lock(mu_);
        if (!unread_.empty()) {
          if (loans_.find(object) == loans_.end()) return true;  // nothing lent under that id
          LateRelease& late = lateReleases_[object];
          late.count += count;
          late.after = std::max(late.after, *std::max_element(unread_.begin(), unread_.end()));
          return true;
        }
      }
      TakeBack(object, count);
      return true;
    }
    case wire::Kind::Hello: {
      // The answer of the side this one connected to, once.
      std::uint32_t features = 0;
      if (!connecting_ || answered_ ||
          !wire::ReadHello(frame.data() + wire::kFrameHeader, frame.size() - wire::kFrameHeader, &features))
        return false;
      answered_ = true;
      features_.store(features & wire::kFeatures, std::memory_order_release);
      return true;
    }
    case wire::Kind::Segment: {
      if (!Shares(wire::kFeatureShared) || !r.AtEnd() || received_.empty()) return false;
      const int fd = received_.front();
      received_.erase(received_.begin());
      return MapPeerSegment(fd);
    }
    case wire::Kind::Shared: {
      // The frame is copied out of the segment (which its sender may write meanwhile) into frame
      // memory and read from the copy. A reply frees the segment for the sender's next frame at
      // once; a call holds it until its reply is written, so that the server compares what it
      // would send back with the bytes as they came (the copy's strings may be made in place).
      // Its header is read in the segment first, and its bytes count against what the process holds
      // before they are copied (a call's until it is served); past the bound the connection ends.
      struct Admission final : wire::SharedAdmission {
        std::size_t held = 0;
        bool Admit(const wire::SharedHeader& header) override {
          const std::size_t cost = std::size_t{header.bytes} + kCallEntry;
          if (!Hold(cost, header.bytes <= kSmallFrame)) return false;
          held = cost;
          return true;
        }
        ~Admission() { LetGo(held); }
      } admission;
      std::uint64_t sequence = 0;
      wire::Bytes taken;
      taken.LendFrom(&wire::FrameMemory());
      if (!Shares(wire::kFeatureShared) || !peerSegment_ ||
          !wire::TakeShared(frame.data() + wire::kFrameHeader, frame.size() - wire::kFrameHeader, peerSegment_->data,
                            peerSegment_->size, &taken, &sequence, &admission))
        return false;
      SegmentHold hold(peerSegment_, sequence);
      const auto takenKind = static_cast<wire::Kind>(taken.data()[4]);
      if (takenKind != wire::Kind::Call) hold.Release();
      return Route(takenKind, taken, &hold, &admission.held);  // what is left of `taken` goes back with it
    }
    default:
      return false;
  }
}

bool Channel::MapPeerSegment(int fd) {
  struct stat st {};
  const int seals = ::fcntl(fd, F_GET_SEALS);
  constexpr int kFixedSize = F_SEAL_SHRINK | F_SEAL_GROW;
  // A segment whose size could change could end under a reader's feet; one beyond the frame-size
  // limit is refused before it is mapped.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && seals >= 0 && (seals & kFixedSize) == kFixedSize &&
            st.st_size >= static_cast<off_t>(wire::kSegmentHeader + wire::kFrameHeader) &&
            static_cast<std::uint64_t>(st.st_size) <= wire::kMaxSegment;
  void* mapped = MAP_FAILED;
  if (ok) mapped = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return false;
  // A call still held in the last one keeps it mapped until its reply is written.
  peerSegment_ = std::make_shared<PeerSegment>(static_cast<std::uint8_t*>(mapped), static_cast<std::size_t>(st.st_size));
  return true;
}

void Channel::Close() {
  std::vector<HANDLE> waiting;
  std::unordered_map<std::uint64_t, Loan> loans;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_.exchange(true)) return;
    wake_.notify_all();
    for (Pending* p : pending_) {
      if (p->done) waiting.push_back(p->done);
      p->listed = false;
    }
    pending_.clear();  // a reply that comes now is nobody's
    lateReleases_.clear();
    loans.swap(loans_);
    loanIds_.clear();
    // Under the lock that the connection's thread takes before it closes the socket: once the
    // socket is closed its number may be another connection's at once.
    ::shutdown(fd_, SHUT_RDWR);
  }
  for (HANDLE done : waiting) SetEvent(done);
  // What the peer held goes, each object in its own apartment.
  std::unordered_map<DWORD, std::vector<ComPtr<IUnknown>>> byThread;
  for (auto& [id, loan] : loans) {
    auto& list = byThread[loan.thread];
    for (auto& [iid, itf] : loan.interfaces) list.push_back(std::move(itf));
    list.push_back(std::move(loan.object));
  }
  for (auto& [thread, objects] : byThread) ReleaseOn(thread, std::move(objects));
}

void Channel::LargeFrameDue(std::int64_t due) {
  if (largeDue_.load(std::memory_order_acquire) == due) Close();
}

void Channel::ReleaseOn(DWORD thread, std::vector<ComPtr<IUnknown>> objects) {
  auto held = std::make_shared<std::vector<ComPtr<IUnknown>>>(std::move(objects));
  if (thread != 0 && PostThreadCall(thread, [held] { held->clear(); })) return;
  held->clear();
}

// ---- Calls ---------------------------------------------------------------------------------------

std::uint64_t Channel::BeginCall(wire::Writer& w, std::uint64_t object, wire::Op op, const IID& iid) {
  const std::uint64_t callId = nextCall_.fetch_add(1, std::memory_order_relaxed);
  w.BeginFrame(wire::Kind::Call);
  w.LendFrom(this);
  w.WriteImages(Shares(wire::kFeatureImages));
  w.U64(callId);
  w.U64(object);
  w.U8(static_cast<std::uint8_t>(op));
  w.Guid(iid);
  return callId;
}

void Channel::BeginReply(wire::Writer& w, std::uint64_t callId) {
  w.BeginFrame(wire::Kind::Reply);
  w.LendFrom(this);
  w.WriteImages(Shares(wire::kFeatureImages));
  w.U64(callId);
}

std::uint8_t* Channel::Lend(std::size_t size, std::size_t* capacity) {
  if (!Shares(wire::kFeatureShared) || size > wire::kSharedUpTo) return nullptr;
  std::lock_guard<std::mutex> lock(sendMu_);
  // Only a segment the peer has handed back (it took the last frame out) is written into.
  if (closed_ || !segment_ || segmentLent_ || segmentSize_ - wire::kSegmentHeader < size ||
      std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(segment_)).load(std::memory_order_acquire) !=
          segmentSequence_)
    return nullptr;
  segmentLent_ = true;
  *capacity = segmentSize_ - wire::kSegmentHeader;
  return segment_ + wire::kSegmentHeader;
}

void Channel::Return(std::uint8_t*) {
  std::lock_guard<std::mutex> lock(sendMu_);
  segmentLent_ = false;
}

void Channel::Unlist(Pending& pending) {
  if (!pending.listed) return;
  auto it = std::find(pending_.begin(), pending_.end(), &pending);
  if (it != pending_.end()) {
    *it = pending_.back();
    pending_.pop_back();
  }
  pending.listed = false;
  pending.done = nullptr;  // no one sets it from now on
}

HRESULT Channel::Transact(wire::Writer& w, std::uint64_t callId, wire::Bytes* reply) {
  if (w.Size() - wire::kFrameHeader > wire::kMaxFramePayload) return E_OUTOFMEMORY;
  // The call waits in this frame; it is listed only until this returns, however it returns.
  Pending pending;
  pending.id = callId;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return RPC_E_DISCONNECTED;
    pending_.push_back(&pending);
    pending.listed = true;
  }
  struct Listed {
    Channel& channel;
    Pending& pending;
    bool unlisted = false;  // by this thread already
    ~Listed() {
      if (unlisted) return;
      std::lock_guard<std::mutex> lock(channel.mu_);
      channel.Unlist(pending);
    }
  };
  HANDLE done = nullptr;
  {
    Listed listed{*this, pending};
    if (!Send(w)) Close();
    // A thread that shares its queue with another event loop (a window toolkit's) keeps that loop
    // running while it waits: the reply then comes through the connection's reading thread.
    bool over = false;
    {
      QueueWatch queue(QueueWatch::kUnlessShared);
      if (!queue.Shared())
        over = listed.unlisted = ReadForReply(pending, queue);
      else
        NeedReader();
    }
    // A reply that is not in yet is waited for on an event (made only then), set by the thread that
    // routes it, dispatching this thread's messages meanwhile.
    if (!over) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        over = pending.arrived || closed_;
      }
      if (!over) {
        done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        if (!done) Close();
        {
          std::lock_guard<std::mutex> lock(mu_);
          pending.done = done;
          over = pending.arrived || closed_;
        }
        if (!over) WaitDispatchingMessages(1, &done, INFINITE);
      }
    }
  }
  // Unlisted (under mu_): nothing writes the call's reply any more.
  if (done) CloseHandle(done);
  if (!pending.arrived) return RPC_E_DISCONNECTED;
  *reply = std::move(pending.reply);
  return S_OK;
}

void Channel::Recycle(wire::Bytes&& frame) { Recycle(std::move(frame), nullptr); }

void Channel::Recycle(wire::Bytes&& frame, std::unique_ptr<Incoming> served) {
  // Frame memory goes back (the strings made in it keep it while they live); of the buffers, one
  // is kept, the larger; the other is freed once the lock is let go of.
  frame.GiveBack();
  wire::Bytes smaller;
  std::lock_guard<std::mutex> lock(mu_);
  KeepSpare(frame, spare_);
  smaller.swap(frame);
  // An empty holder, for the next call that comes in.
  if (served && !spareIncoming_) spareIncoming_ = std::move(served);
}

bool Channel::Send(wire::Writer& w) {
  if (w.Size() - wire::kFrameHeader > wire::kMaxFramePayload) return false;
  const wire::Bytes& frame = w.Finish();
  bool sent, inSegment = false;
  {
    std::lock_guard<std::mutex> lock(sendMu_);
    if (closed_) return false;
    if (!segmentLent_ || frame.data() != segment_ + wire::kSegmentHeader) {
      SharedSend result = SharedSend::NotNow;
      if (frame.size() > wire::kSharedFrom && frame.size() <= wire::kSharedUpTo && Shares(wire::kFeatureShared))
        result = SendShared(frame);
      sent = result == SharedSend::NotNow ? SendBytes(frame.data(), frame.size(), -1, frame.size())
                                          : result == SharedSend::Sent;
    } else {
      // Written in the segment: only the wake-up crosses the socket.
      inSegment = true;
      ++segmentSequence_;
      sent = SendWake(frame.size(), -1);
    }
  }
  // The segment is free for the next frame once the peer has taken this one out.
  if (inSegment) w.GiveBack();
  // A socket that failed, or a peer whose frames would pass the queue's bound: the connection ends.
  if (!sent) Close();
  return sent;
}

ssize_t Channel::WriteNow(const std::uint8_t* data, std::size_t size, int descriptor) {
  std::size_t sent = 0;
  if (descriptor >= 0) {
    // The descriptor goes with the first bytes.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io{const_cast<std::uint8_t*>(data), size};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &descriptor, sizeof descriptor);
    ssize_t n;
    do {
      n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    if (n == 0) return 0;
    sent = static_cast<std::size_t>(n);
  }
  while (sent < size) {
    const ssize_t n = ::send(fd_, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return -1;
    }
    sent += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(sent);
}

bool Channel::SendBytes(const std::uint8_t* data, std::size_t size, int descriptor, std::size_t frame) {
  const bool large = frame > kSmallFrame;
  bool started = false;
  if (queue_.empty()) {
    const ssize_t n = WriteNow(data, size, descriptor);
    if (n < 0) return false;
    const auto sent = static_cast<std::size_t>(n);
    if (sent == size) return true;
    if (sent != 0) {
      descriptor = -1;  // it went with the first bytes
      started = true;
    }
    data += sent;
    size -= sent;
  }
  // The rest waits behind what waits already, within the queue's bound and the process's: a small
  // frame in the last block when it has room (and no descriptor to go with it), else in a block of
  // its own, counted as what the block costs.
  if (!large && descriptor < 0 && !queue_.empty()) {
    Outgoing& last = queue_.back();
    if (!last.large && last.capacity - last.size >= size) {
      std::memcpy(last.bytes + last.size, data, size);
      last.size += size;
      return true;
    }
  }
  const std::size_t capacity = large ? size : std::max(size, kBlock);
  const std::size_t cost = capacity + kBlockEntry;
  if (queued_ + cost > kMostQueued || !Hold(cost, !large)) return false;
  Outgoing out;
  out.bytes = static_cast<std::uint8_t*>(std::malloc(capacity));
  if (!out.bytes || (descriptor >= 0 && (out.descriptor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0)) < 0)) {
    LetGo(cost);
    return false;
  }
  std::memcpy(out.bytes, data, size);
  out.size = size;
  out.capacity = capacity;
  out.cost = cost;
  out.large = large;
  out.started = started;
  if (started) out.startedAt = std::chrono::steady_clock::now();
  queue_.push_back(std::move(out));
  queued_ += cost;
  if (!writing_) {
    writing_ = true;
    std::thread(WriteQueued, shared_from_this()).detach();
  }
  return true;
}

void Channel::WriteQueued(std::shared_ptr<Channel> channel) {
  Channel& c = *channel;
  const auto limit = SendTimeout();
  auto taken = std::chrono::steady_clock::now();  // when the peer last took something
  for (;;) {
    bool broken = false, done = false;
    std::size_t freed = 0;
    // When the large frame in front must have been taken whole (none: max).
    auto due = std::chrono::steady_clock::time_point::max();
    {
      std::lock_guard<std::mutex> lock(c.sendMu_);
      while (!c.closed_ && !c.queue_.empty()) {
        Outgoing& out = c.queue_.front();
        const ssize_t n = c.WriteNow(out.bytes + out.at, out.size - out.at, out.descriptor);
        if (n < 0) {
          broken = true;
          break;
        }
        if (n == 0) break;
        taken = std::chrono::steady_clock::now();
        if (out.large && !out.started) {
          out.started = true;
          out.startedAt = taken;
        }
        if (out.descriptor >= 0) {
          ::close(out.descriptor);
          out.descriptor = -1;
        }
        out.at += static_cast<std::size_t>(n);
        if (out.at == out.size) {
          c.queued_ -= out.cost;
          LetGo(out.cost);
          freed += out.capacity;
          c.queue_.pop_front();
        }
      }
      if (!c.queue_.empty() && c.queue_.front().large && c.queue_.front().started)
        due = c.queue_.front().startedAt + limit;
      if (c.queue_.empty() && !broken) {
        done = true;
      } else if (c.closed_) {
        freed += c.DropQueue();
        done = true;
      }
      if (done) c.writing_ = false;
    }
    Freed(freed);
    if (done) return;  // a thread that queues more starts another writer
    // A peer that takes nothing for the time limit while frames wait for it, or that has not taken a
    // large frame whole within the time limit of its first byte, is let go.
    const auto now = std::chrono::steady_clock::now();
    const auto waited = now - taken;
    if (broken || waited >= limit || now >= due) {
      c.Close();
      {
        std::lock_guard<std::mutex> lock(c.sendMu_);
        freed = c.DropQueue();
        c.writing_ = false;
      }
      Freed(freed);
      return;
    }
    pollfd watch{c.fd_, POLLOUT, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min(limit - waited, due - now)).count();
    ::poll(&watch, 1, static_cast<int>(std::clamp<long long>(left, 1, 1 << 30)));
  }
}

std::size_t Channel::DropQueue() {
  std::size_t freed = 0;
  for (Outgoing& out : queue_) {
    if (out.descriptor >= 0) ::close(out.descriptor);
    freed += out.capacity;
  }
  queue_.clear();
  LetGo(std::exchange(queued_, 0));
  return freed;
}

Channel::SharedSend Channel::SendShared(const wire::Bytes& frame) {
  // The segment is written again only once the peer has taken the last frame out of it.
  if (segmentLent_ ||
      (segment_ &&
       std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(segment_)).load(std::memory_order_acquire) !=
           segmentSequence_))
    return SharedSend::NotNow;
  int handOver = -1;
  if (!segment_ || segmentSize_ - wire::kSegmentHeader < frame.size()) {
    // A new segment, with room to grow into, sealed so that its size stays what the peer maps.
    const std::size_t size =
        std::min(wire::kMaxSegment, wire::kSegmentHeader + std::max(frame.size() * 2, kFirstSegment));
    const int fd = ::memfd_create("pdm-com-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return SharedSend::NotNow;
    void* mapped = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
      mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
      ::close(fd);
      return SharedSend::NotNow;
    }
    if (segment_) ::munmap(segment_, segmentSize_);
    segment_ = static_cast<std::uint8_t*>(mapped);
    segmentSize_ = size;
    segmentSequence_ = 0;
    handOver = fd;
  }
  std::memcpy(segment_ + wire::kSegmentHeader, frame.data(), frame.size());
  ++segmentSequence_;
  const bool sent = SendWake(frame.size(), handOver);
  if (handOver >= 0) ::close(handOver);
  return sent ? SharedSend::Sent : SharedSend::Failed;
}

bool Channel::SendWake(std::size_t frameSize, int handOver) {
  // The segment's frame when it is new, then the Shared frame.
  std::uint8_t wake[2 * wire::kFrameHeader + 12] = {};
  std::size_t at = 0;
  if (handOver >= 0) {
    wake[4] = static_cast<std::uint8_t>(wire::Kind::Segment);
    at = wire::kFrameHeader;
  }
  const std::uint32_t payload = 12, size = static_cast<std::uint32_t>(frameSize);
  std::memcpy(wake + at, &payload, 4);
  wake[at + 4] = static_cast<std::uint8_t>(wire::Kind::Shared);
  std::memcpy(wake + at + 5, &segmentSequence_, 8);
  std::memcpy(wake + at + 13, &size, 4);
  return SendBytes(wake, at + wire::kFrameHeader + payload, handOver, at + wire::kFrameHeader + payload);
}

// ---- Objects -------------------------------------------------------------------------------------

std::uint64_t Channel::Export(IUnknown* object, DWORD thread) {
  ComPtr<IUnknown> identity;
  if (FAILED(object->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(identity.put()))) || !identity)
    identity = object;
  std::uint64_t id;
  bool newReader = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return 0;
    auto known = loanIds_.find(identity.get());
    if (known != loanIds_.end()) {
      ++loans_[known->second].references;
      return known->second;
    }
    id = nextObject_++;
    Loan& loan = loans_[id];
    loan.thread = thread;
    loan.references = 1;
    loanIds_[identity.get()] = id;
    loan.object = std::move(identity);
    if (thread != 0 && std::find(readers_.begin(), readers_.end(), thread) == readers_.end()) {
      readers_.push_back(thread);
      newReader = true;
    }
  }
  // The apartment the object's calls run on reads them from the socket itself while it waits.
  if (newReader) {
    std::weak_ptr<Channel> weak = weak_from_this();
    AddQueueSource(
        thread, fd_,
        [weak] {
          std::shared_ptr<Channel> channel = weak.lock();
          return channel ? static_cast<SourceState>(channel->ReadWhenIdle()) : SourceState::Gone;
        },
        [weak](bool watching) {
          if (std::shared_ptr<Channel> channel = weak.lock()) watching ? channel->BeginWatch() : channel->EndWatch();
        });
  }
  return id;
}

ComPtr<IUnknown> Channel::Exported(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = loans_.find(id);
  return it == loans_.end() ? nullptr : it->second.object;
}

HRESULT Channel::ExportedInterface(std::uint64_t id, const IID& iid, ComPtr<IUnknown>& out) {
  ComPtr<IUnknown> object;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = loans_.find(id);
    if (it == loans_.end()) return CO_E_OBJNOTCONNECTED;
    auto known = it->second.interfaces.find(iid);
    if (known != it->second.interfaces.end()) {
      out = known->second;
      return S_OK;
    }
    object = it->second.object;
  }
  ComPtr<IUnknown> itf;
  HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(itf.put()));
  if (FAILED(hr) || !itf) return FAILED(hr) ? hr : E_NOINTERFACE;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = loans_.find(id);
    if (it != loans_.end()) it->second.interfaces.emplace(iid, itf);
  }
  out = std::move(itf);
  return S_OK;
}

void Channel::CallOver(std::uint64_t callId) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> due;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find(unread_.begin(), unread_.end(), callId);
    if (it == unread_.end()) return;
    *it = unread_.back();
    unread_.pop_back();
    if (lateReleases_.empty()) return;
    const std::uint64_t first = unread_.empty() ? UINT64_MAX : *std::min_element(unread_.begin(), unread_.end());
    for (auto late = lateReleases_.begin(); late != lateReleases_.end();) {
      if (late->second.after < first) {
        due.emplace_back(late->first, late->second.count);
        late = lateReleases_.erase(late);
      } else {
        ++late;
      }
    }
  }
  for (auto [id, count] : due) TakeBack(id, count);
}

void Channel::TakeBack(std::uint64_t id, std::uint64_t count) {
  Loan gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = loans_.find(id);
    if (it == loans_.end()) return;
    if (it->second.references > count) {
      it->second.references -= count;
      return;
    }
    gone = std::move(it->second);
    loans_.erase(it);
    loanIds_.erase(gone.object.get());
  }
  std::vector<ComPtr<IUnknown>> objects;
  for (auto& [iid, itf] : gone.interfaces) objects.push_back(std::move(itf));
  objects.push_back(std::move(gone.object));
  ReleaseOn(gone.thread, std::move(objects));
}

ComPtr<IUnknown> Channel::Import(std::uint64_t id, bool dispatch) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = proxies_.find(id);
  if (it != proxies_.end() && it->second->TryAddRef()) {
    it->second->AddLent(dispatch);
    ComPtr<IUnknown> existing;
    existing.Attach(it->second->Identity());  // the reference TryAddRef took
    return existing;
  }
  Proxy* proxy = Proxy::Create(shared_from_this(), id, dispatch);
  proxies_[id] = proxy;
  ComPtr<IUnknown> made;
  made.Attach(proxy->Identity());
  return made;
}

void Channel::ProxyGone(std::uint64_t id, Proxy* proxy, std::uint32_t references) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = proxies_.find(id);
    if (it != proxies_.end() && it->second == proxy) proxies_.erase(it);
  }
  if (references == 0 || closed_) return;
  wire::Writer w;
  w.BeginFrame(wire::Kind::Release);
  w.U64(id);
  w.U32(references);
  Send(w);
}

// ---- Marshaler -----------------------------------------------------------------------------------

void Marshaler::WriteObject(wire::Writer& w, IUnknown* object) {
  crossed_ = true;
  ComPtr<IUnknown> hold;
  if (Proxy* proxy = ProxyOf(object, hold); proxy && &proxy->GetChannel() == &channel_) {
    w.U8(static_cast<std::uint8_t>(wire::ObjectTag::Receiver));
    w.U64(proxy->Id());
    named_.push_back(std::move(hold));
    return;
  }
  w.U8(static_cast<std::uint8_t>(wire::ObjectTag::Sender));
  w.U64(channel_.Export(object, thread_));
}

void Marshaler::HandTo(Marshaler& other) {
  for (ComPtr<IUnknown>& proxy : named_) other.named_.push_back(std::move(proxy));
  named_.clear();
}

bool Marshaler::ReadObject(wire::Reader& r, wire::ObjectTag tag, VARTYPE vt, IUnknown** object) {
  crossed_ = true;
  std::uint64_t id = 0;
  if (!r.U64(&id) || id == 0) return false;
  ComPtr<IUnknown> found;
  if (tag == wire::ObjectTag::Sender) {
    found = channel_.Import(id, vt == VT_DISPATCH);
    // A proxy's identity is also its IDispatch.
    *object = found.Detach();
    return *object != nullptr;
  }
  found = channel_.Exported(id);
  if (!found) return false;
  if (vt == VT_DISPATCH) {
    IDispatch* dispatch = nullptr;
    if (FAILED(found->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(&dispatch))) || !dispatch) return false;
    *object = dispatch;
    return true;
  }
  *object = found.Detach();
  return true;
}

}  // namespace remote
