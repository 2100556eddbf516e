// Counts heap bytes by standing in front of the C library's allocator: every malloc, calloc, realloc,
// aligned allocation and free of the process (the shared libraries' and the C++ runtime's too) goes
// through these, which pass the call on to glibc's own functions and count the usable size.
#include "bench/PeakMemory.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
// glibc's own allocator functions, which the wrappers below call; calling malloc here instead
// would loop back into the wrapper.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

// Process-wide counts of usable heap bytes: in use now, the highest seen since the last reset, and
// what was in use at that reset.
std::atomic<std::size_t> g_inUse{0};
std::atomic<std::size_t> g_peak{0};
std::atomic<std::size_t> g_base{0};

// The watched threads' share: what they allocated less what they freed.
thread_local bool t_watched = false;
// Signed because a watched thread may free blocks that it allocated before it was watched, or that
// another thread allocated, so this count can fall below zero.
std::atomic<long long> g_threadInUse{0};
std::atomic<long long> g_threadPeak{0};
std::atomic<long long> g_threadBase{0};

// Raises peak to now unless it is already at least now; a failed exchange reloads seen with the
// current peak, so a racing larger value ends the loop.
void RaiseTo(std::atomic<long long>& peak, long long now) {
  long long seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void Add(void* p) {
  if (!p) return;
  // Counts the usable size, not the size asked for, so that Remove subtracts exactly what Add
  // added for the same block.
  const std::size_t size = malloc_usable_size(p);
  const std::size_t now = g_inUse.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  if (t_watched) {
    const long long mine = g_threadInUse.fetch_add(static_cast<long long>(size), std::memory_order_relaxed) +
                           static_cast<long long>(size);
    RaiseTo(g_threadPeak, mine);
  }
}

void Remove(void* p) {
  if (!p) return;
  const std::size_t size = malloc_usable_size(p);
  g_inUse.fetch_sub(size, std::memory_order_relaxed);
  if (t_watched) g_threadInUse.fetch_sub(static_cast<long long>(size), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  Add(p);
  return p;
}

void* calloc(size_t count, size_t size) {
  void* p = __libc_calloc(count, size);
  Add(p);
  return p;
}

void* realloc(void* old, size_t size) {
  // Read before the call, because realloc may move or free the old block.
  const std::size_t before = old ? malloc_usable_size(old) : 0;
  void* p = __libc_realloc(old, size);
  // A null result with size 0 means the old block was freed; any other null result leaves the old
  // block in place and its count unchanged.
  if (p || size == 0) {
    g_inUse.fetch_sub(before, std::memory_order_relaxed);
    if (t_watched) g_threadInUse.fetch_sub(static_cast<long long>(before), std::memory_order_relaxed);
  }
  if (p) Add(p);
  return p;
}

void free(void* p) {
  Remove(p);
  __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  Add(p);
  return p;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

void* valloc(size_t size) { return memalign(4096, size); }
// Rounds up to whole pages: 5000 bytes become 8192.
void* pvalloc(size_t size) { return memalign(4096, (size + 4095) / 4096 * 4096); }

// On failure *out is left untouched and ENOMEM is returned.
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

namespace bench {

// Setting the peak down to the current use makes the next PeakHeapGrowth report only what is
// allocated from here on.
void ResetPeakHeap() {
  const std::size_t now = g_inUse.load(std::memory_order_relaxed);
  g_base.store(now, std::memory_order_relaxed);
  g_peak.store(now, std::memory_order_relaxed);
}

std::size_t PeakHeapGrowth() {
  const std::size_t peak = g_peak.load(std::memory_order_relaxed);
  const std::size_t base = g_base.load(std::memory_order_relaxed);
  // Gives 0 when nothing has been added since the reset.
  return peak > base ? peak - base : 0;
}

void WatchThisThread() { t_watched = true; }

void ResetThreadPeakHeap() {
  const long long now = g_threadInUse.load(std::memory_order_relaxed);
  g_threadBase.store(now, std::memory_order_relaxed);
  g_threadPeak.store(now, std::memory_order_relaxed);
}

std::size_t ThreadPeakHeapGrowth() {
  const long long peak = g_threadPeak.load(std::memory_order_relaxed);
  const long long base = g_threadBase.load(std::memory_order_relaxed);
  return peak > base ? static_cast<std::size_t>(peak - base) : 0;
}

std::size_t HeapInUse() { return g_inUse.load(std::memory_order_relaxed); }

}  // namespace bench
