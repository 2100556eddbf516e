// Waiting on a descriptor of one's own while keeping to the thread's queue (Apartment.h).
//
// For a thread that waits in poll() on a descriptor of its own (a connection's socket) instead of
// in its queue: while a watch lives, whatever is posted to the thread's queue (a message, a call, a
// quit, a timer set) also makes Fd() readable. Pending() says whether a message waits now, and when
// the queue's next timer falls due (*dueMs, -1 when none). On a thread without a queue Fd() is -1
// and nothing is ever pending.
#pragma once

#include <functional>
#include <memory>

#include "Platform/OleAuto/Types.h"

class QueueWatch {
 public:
  // With kUnlessShared, a thread whose queue another event loop shares (SetThreadForeignEventLoop)
  // is not watched, and Shared() says so: such a thread waits in that loop instead.
  enum Mode { kAlways, kUnlessShared };
  explicit QueueWatch(Mode mode = kAlways);
  ~QueueWatch();
  QueueWatch(const QueueWatch&) = delete;
  QueueWatch& operator=(const QueueWatch&) = delete;
  int Fd() const { return fd_; }
  bool Shared() const { return shared_; }
  bool Pending(int* dueMs) const;

 private:
  std::shared_ptr<void> queue_;
  int fd_ = -1;
  bool shared_ = false;
  // What the queue held as the watch began, answered by the first Pending: whether a message
  // waited, and when the next timer falls due (the clock's count, -1 for none).
  bool firstPending_ = false;
  long long firstDue_ = -1;
  mutable bool asked_ = false;
};

// What a source's callback found: it read (or there was nothing to read), the source is gone for
// good, or another thread reads the descriptor now.
enum class SourceState { Read, Gone, Busy };

// Has GetMessage of the thread, while it waits for a message, also wait for `fd` to become readable
// and then call `readable` on that thread (no lock held). A source that answers Gone is dropped; one
// that answers Busy is left out until the next wait begins. `watch`, when given, is called with
// true before each such wait and with false after it (and after `readable`). False when the thread
// has no queue.
bool AddQueueSource(DWORD threadId, int fd, std::function<SourceState()> readable,
                    std::function<void(bool)> watch = nullptr);
