// A connection between two processes: frames, replies, lent objects and proxies.
#include "Platform/Com/Channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Proxy.h"
#include "Platform/Com/QueueWatch.h"

namespace remote {

namespace {

constexpr int kSocketRoom = 4 << 20;

// The room a frame's first read offers: the whole of a small frame (and what follows it) comes in
// with its header.
constexpr std::size_t kFirstRead = 64u << 10;
// A frame grows with what arrives, so that a size claimed in a header allocates nothing by itself.
constexpr std::size_t kGrowth = 1u << 20;
// How long the connection's thread leaves the socket to the threads that watch it after the last of
// them stopped, unless a caller waits for a reply without reading.
constexpr auto kGrace = std::chrono::milliseconds(2);

// Runs a call on `thread` as a posted message, or on a thread of its own when there is no such
// apartment.
void RunOn(DWORD thread, std::function<void()> call) {
  if (thread != 0 && PostThreadCall(thread, call)) return;
  std::thread(std::move(call)).detach();
}

}  // namespace

struct Channel::Pending {
  HANDLE done = nullptr;
  bool arrived = false;
  wire::Bytes reply;
};

Channel::Channel(int fd, DWORD peerProcessId) : fd_(fd), peerProcessId_(peerProcessId) {}

Channel::~Channel() = default;

std::shared_ptr<Channel> Channel::Start(int fd, DWORD peerProcessId, bool connecting) {
  // Room for a large frame in the socket, so that its sender writes it whole and its reader takes
  // it in few reads, rather than the two taking turns at the default's size. As much as the system
  // grants; the default stays when it grants nothing more.
  const int room = kSocketRoom;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  std::shared_ptr<Channel> channel(new Channel(fd, peerProcessId));
  if (connecting) {
    wire::Writer hello;
    hello.BeginFrame(wire::Kind::Hello);
    hello.U32(wire::kMagic);
    hello.U16(wire::kVersion);
    channel->Send(hello);
  }
  channel->greeted_ = connecting;  // the side that was connected to waits for Hello first
  std::thread([channel] { channel->ReadFrames(); }).detach();
  return channel;
}

Channel::ReadResult Channel::ReadFrame(wire::Bytes* frame) {
  // The frame is made in the buffer that holds what came before (the beginning of a frame whose
  // rest had not come, or bytes that came in with the last frame), or in the caller's when nothing
  // did.
  frame->clear();
  if (in_.size() != 0) {
    frame->swap(in_);
    in_.clear();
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
    }
    if (frame->size() >= need) break;
    const std::size_t at = frame->size();
    if (at == frame->capacity()) frame->reserve(std::min(need, at + std::max(at, kGrowth)));
    // Never waits: a peer that stops inside a frame holds up no thread. What came is kept for the
    // next read, which the socket's readiness brings.
    const ssize_t n = ::recv(fd_, frame->data() + at, frame->capacity() - at, MSG_DONTWAIT);
    if (n == 0) return ReadResult::Broken;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (at != 0) in_.swap(*frame);
        return ReadResult::Nothing;
      }
      return ReadResult::Broken;
    }
    frame->resize(at + static_cast<std::size_t>(n));
  }
  if (frame->size() > need) {
    in_.append(frame->data() + need, frame->size() - need);
    frame->resize(need);
  }
  return ReadResult::Frame;
}

bool Channel::CarriesFrame() const {
  if (in_.size() < wire::kFrameHeader) return false;
  std::uint32_t size = 0;
  std::memcpy(&size, in_.data(), 4);
  return size > wire::kMaxFramePayload || in_.size() - wire::kFrameHeader >= size;
}

Channel::ReadResult Channel::Pump(wire::Bytes& frame) {
  ReadResult result = ReadFrame(&frame);
  while (result == ReadResult::Frame) {
    bool greeted;
    {
      std::lock_guard<std::mutex> lock(mu_);
      greeted = greeted_;
    }
    const auto kind = static_cast<wire::Kind>(frame.data()[4]);
    bool ok;
    if (!greeted) {
      wire::Reader r(frame.data() + wire::kFrameHeader, frame.size() - wire::kFrameHeader);
      std::uint32_t magic = 0;
      std::uint16_t version = 0;
      ok = kind == wire::Kind::Hello && r.U32(&magic) && r.U16(&version) && magic == wire::kMagic &&
           version == wire::kVersion && r.AtEnd();
      if (ok) {
        std::lock_guard<std::mutex> lock(mu_);
        greeted_ = true;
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
  for (;;) {
    if (closed_ || urgent_ || !greeted_) break;
    if (watching_ == 0 && Clock::now() - lastLeave_ >= kGrace) break;
    if (watching_ > 0 && leaves_ == seen && idleState_ == Idle::Timed) {
      // The watch has not changed hands for a while: sleep until it ends.
      idleState_ = Idle::Deep;
      wake_.wait(lock);
      continue;
    }
    seen = leaves_;
    idleState_ = Idle::Timed;
    wake_.wait_until(lock, (watching_ == 0 ? lastLeave_ : Clock::now()) + kGrace);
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
  --watching_;
  ++leaves_;
  lastLeave_ = Clock::now();
  if (watching_ != 0 || idleState_ == Idle::Polling) return;
  // Replies that callers wait for without reading come through this thread at once; otherwise it
  // takes the socket over once no one has watched it for a while.
  bool awaited = false;
  for (const auto& [id, p] : pending_) awaited = awaited || !p->arrived;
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
      if (frame.capacity() > spare_.capacity()) frame.swap(spare_);
    }
    readDone_.notify_all();
    if (!ok) break;
  }
  Close();
  // A caller may still be reading: the socket is closed once it has let go (the connection is
  // shut down, so it does not read for long).
  {
    std::unique_lock<std::mutex> lock(mu_);
    readDone_.wait(lock, [this] { return !reading_; });
  }
  std::lock_guard<std::mutex> lock(sendMu_);
  ::close(fd_);
}

bool Channel::ReadForReply(Pending& pending) {
  QueueWatch queue;
  wire::Bytes frame;
  bool read = false;
  BeginWatch();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (pending.arrived || closed_ || reading_ || !greeted_) break;
      reading_ = true;
      if (frame.capacity() < spare_.capacity()) frame.swap(spare_);
    }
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
      if (ready > 0 && !message) {
        const ReadResult result = Pump(frame);
        ok = result != ReadResult::Broken;
        read = read || result == ReadResult::Frame;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      reading_ = false;
    }
    readDone_.notify_all();
    if (!ok) {
      Close();
      break;
    }
    if (message) break;  // the queue is served
    // Otherwise a timer fell due (seen as a message next time round) or the wait was interrupted.
  }
  EndWatch();
  std::lock_guard<std::mutex> lock(mu_);
  if (frame.capacity() > spare_.capacity()) frame.swap(spare_);
  return read;
}

int Channel::ReadWhenIdle() {
  wire::Bytes frame;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return static_cast<int>(SourceState::Gone);
    if (reading_ || !greeted_) return static_cast<int>(SourceState::Busy);
    reading_ = true;
    frame.swap(spare_);
  }
  // Another thread may have read what woke the wait: the read then finds nothing.
  const bool ok = Pump(frame) != ReadResult::Broken;
  {
    std::lock_guard<std::mutex> lock(mu_);
    reading_ = false;
    if (frame.capacity() > spare_.capacity()) frame.swap(spare_);
  }
  readDone_.notify_all();
  if (!ok) {
    Close();
    return static_cast<int>(SourceState::Gone);
  }
  return static_cast<int>(SourceState::Read);
}

bool Channel::Route(wire::Kind kind, wire::Bytes& frame) {
  wire::Reader r(frame.data() + wire::kFrameHeader, frame.size() - wire::kFrameHeader);
  switch (kind) {
    case wire::Kind::Reply: {
      std::uint64_t callId = 0;
      if (!r.U64(&callId)) return false;
      std::shared_ptr<Pending> pending;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = pending_.find(callId);
        if (it == pending_.end()) return true;  // a caller that is gone
        pending = it->second;
        pending->reply.swap(frame);
        pending->arrived = true;
      }
      SetEvent(pending->done);
      return true;
    }
    case wire::Kind::Call: {
      std::uint64_t callId = 0, object = 0;
      if (!r.U64(&callId) || !r.U64(&object)) return false;
      ComPtr<IUnknown> target;
      DWORD thread = 0;
      if (object != 0) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = loans_.find(object);
        if (it != loans_.end()) {
          target = it->second.object;
          thread = it->second.thread;
        }
      }
      auto call = std::make_shared<wire::Bytes>();
      call->swap(frame);
      std::shared_ptr<Channel> self = shared_from_this();
      RunOn(thread, [self, call, target]() mutable {
        ServeCall(*self, *call, std::move(target));
        self->Recycle(std::move(*call));
      });
      return true;
    }
    case wire::Kind::Release: {
      std::uint64_t object = 0;
      std::uint32_t count = 0;
      if (!r.U64(&object) || !r.U32(&count) || !r.AtEnd()) return false;
      TakeBack(object, count);
      return true;
    }
    default:
      return false;
  }
}

void Channel::Close() {
  std::unordered_map<std::uint64_t, std::shared_ptr<Pending>> pending;
  std::unordered_map<std::uint64_t, Loan> loans;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_.exchange(true)) return;
    wake_.notify_all();
    pending.swap(pending_);
    loans.swap(loans_);
    loanIds_.clear();
  }
  ::shutdown(fd_, SHUT_RDWR);
  for (auto& [id, p] : pending) SetEvent(p->done);
  // What the peer held goes, each object in its own apartment.
  std::unordered_map<DWORD, std::vector<ComPtr<IUnknown>>> byThread;
  for (auto& [id, loan] : loans) {
    auto& list = byThread[loan.thread];
    for (auto& [iid, itf] : loan.interfaces) list.push_back(std::move(itf));
    list.push_back(std::move(loan.object));
  }
  for (auto& [thread, objects] : byThread) ReleaseOn(thread, std::move(objects));
}

void Channel::ReleaseOn(DWORD thread, std::vector<ComPtr<IUnknown>> objects) {
  auto held = std::make_shared<std::vector<ComPtr<IUnknown>>>(std::move(objects));
  if (thread != 0 && PostThreadCall(thread, [held] { held->clear(); })) return;
  held->clear();
}

// ---- Calls ---------------------------------------------------------------------------------------

std::uint64_t Channel::BeginCall(wire::Writer& w, std::uint64_t object, wire::Op op, const IID& iid) {
  std::uint64_t callId;
  {
    std::lock_guard<std::mutex> lock(mu_);
    callId = nextCall_++;
  }
  w.BeginFrame(wire::Kind::Call);
  w.U64(callId);
  w.U64(object);
  w.U8(static_cast<std::uint8_t>(op));
  w.Guid(iid);
  return callId;
}

HRESULT Channel::Transact(wire::Writer& w, std::uint64_t callId, wire::Bytes* reply) {
  if (w.Size() - wire::kFrameHeader > wire::kMaxFramePayload) return E_OUTOFMEMORY;
  auto pending = std::make_shared<Pending>();
  pending->done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (!pending->done) return E_OUTOFMEMORY;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) {
      CloseHandle(pending->done);
      return RPC_E_DISCONNECTED;
    }
    pending_[callId] = pending;
  }
  if (!Send(w)) Close();
  // A thread that shares its queue with another event loop (a window toolkit's) keeps that loop
  // running while it waits: the reply then comes through the connection's reading thread.
  if (!HasThreadForeignEventLoop())
    ReadForReply(*pending);
  else
    NeedReader();
  WaitDispatchingMessages(1, &pending->done, INFINITE);
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.erase(callId);
  }
  CloseHandle(pending->done);
  if (!pending->arrived) return RPC_E_DISCONNECTED;
  *reply = std::move(pending->reply);
  return S_OK;
}

void Channel::Recycle(wire::Bytes&& frame) {
  std::lock_guard<std::mutex> lock(mu_);
  if (frame.capacity() > spare_.capacity()) spare_.swap(frame);
}

bool Channel::Send(wire::Writer& w) {
  if (w.Size() - wire::kFrameHeader > wire::kMaxFramePayload) return false;
  const wire::Bytes& frame = w.Finish();
  std::lock_guard<std::mutex> lock(sendMu_);
  if (closed_) return false;
  std::size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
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

void Channel::TakeBack(std::uint64_t id, std::uint32_t count) {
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
    return;
  }
  w.U8(static_cast<std::uint8_t>(wire::ObjectTag::Sender));
  w.U64(channel_.Export(object, thread_));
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
