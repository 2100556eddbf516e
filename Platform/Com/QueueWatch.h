// Waiting on a descriptor of one's own while keeping to the thread's queue (Apartment.h).
//
// For a thread that waits in poll() on a descriptor of its own (a connection's socket) instead of
// in its queue: while a watch lives, whatever is posted to the thread's queue (a message, a call, a
// quit, a timer set) also makes Fd() readable. Pending() says whether a message waits now, and when
// the queue's next timer falls due (*dueMs, -1 when none). On a thread without a queue Fd() is -1
// and nothing is ever pending.
#pragma once

#include <memory>

class QueueWatch {
 public:
  QueueWatch();
  ~QueueWatch();
  QueueWatch(const QueueWatch&) = delete;
  QueueWatch& operator=(const QueueWatch&) = delete;
  int Fd() const { return fd_; }
  bool Pending(int* dueMs) const;

 private:
  std::shared_ptr<void> queue_;
  int fd_ = -1;
};
