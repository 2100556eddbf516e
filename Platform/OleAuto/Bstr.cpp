// BSTR allocation: a header with the byte length sits before the characters.
#include "Bstr.h"
#include "BstrBlock.h"
#include "LargeMemory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <malloc.h>

#include "Strings.h"

namespace {

struct Header {
  std::uint32_t reserved;    // 0, or for a string of a block its offset in the block (below)
  std::uint32_t byteLength;  // characters times sizeof(OLECHAR), without the NUL
};
static_assert(sizeof(Header) % alignof(OLECHAR) == 0);
static_assert(sizeof(Header) == BstrBlock::kHeaderBytes && offsetof(Header, byteLength) == 4);

// The longest string a block's 32-bit length can describe (with its header and NUL).
constexpr std::size_t kMaxChars = (std::numeric_limits<std::uint32_t>::max() - sizeof(Header)) / sizeof(OLECHAR) - 1;

Header* HeaderOf(BSTR s) { return reinterpret_cast<Header*>(reinterpret_cast<char*>(s) - sizeof(Header)); }

// ---- The count of live strings and the cache of freed ones ---------------------------------------
//
// Each thread counts the strings it makes and frees in a counter of its own, so that no string
// costs a locked instruction; the count of the process (read by tests) is the sum over the threads,
// and over the threads that ended.
//
// Each thread also keeps the blocks of short strings it frees, by size class, and makes its next
// strings of the class from them: a table that crosses between processes frees and makes thousands
// of strings of like sizes on every call, which the general allocator serves far more slowly. A
// block of a class is allocated at the class's full size, so that any block of the class fits any
// string of it. The cache holds at most kCacheBytes per thread and empties when the thread ends.
// Builds with the address sanitizer keep no cache, so that a string used after it was freed is
// caught.
#if defined(__SANITIZE_ADDRESS__)
#define BSTR_ADDRESS_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BSTR_ADDRESS_CHECKS 1
#endif
#endif
#ifdef BSTR_ADDRESS_CHECKS
constexpr bool kCaching = false;
#else
constexpr bool kCaching = true;
#endif

// A string of a block that is freed is marked unreadable in such builds, so that a use after the
// free is caught while the rest of the block lives.
#ifdef BSTR_ADDRESS_CHECKS
extern "C" void __asan_poison_memory_region(void const volatile* addr, std::size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, std::size_t size);
void Poison(void* p, std::size_t n) { __asan_poison_memory_region(p, n); }
void Unpoison(void* p, std::size_t n) { __asan_unpoison_memory_region(p, n); }
#else
void Poison(void*, std::size_t) {}
void Unpoison(void*, std::size_t) {}
#endif

constexpr std::size_t kClassBytes = 32;
constexpr std::size_t kClasses = 8;  // blocks of up to 256 bytes: strings of up to 61 characters
constexpr std::size_t kCacheBytes = 4u << 20;

struct FreeBlock {
  FreeBlock* next;
};

// Plain data, so that it can be used while the thread's other objects are destroyed.
struct ThreadCache {
  FreeBlock* heads[kClasses];
  std::size_t bytes;
  std::atomic<long> live;  // strings made on the thread minus strings freed on it
  bool counted;            // `live` is among the counters of the process
  bool ended;              // the thread is ending: counts go to the ended threads, blocks straight back
};
// Reached without the general lookup of thread-local storage (the cache is small enough for the
// space a library loaded later also gets).
thread_local ThreadCache t_cache __attribute__((tls_model("initial-exec"))){};

// The counters of the running threads, and the count the ended threads left. Never destroyed:
// threads may end during the process's exit.
struct Counters {
  std::mutex mu;
  std::vector<std::atomic<long>*> running;
  std::atomic<long> ended{0};
};
Counters& TheCounters() {
  static auto* counters = new Counters;
  return *counters;
}

// Hands the thread's count to the process and empties its cache when the thread ends.
struct ThreadCacheEnd {
  bool armed = false;
  ~ThreadCacheEnd() {
    {
      Counters& all = TheCounters();
      std::lock_guard<std::mutex> lock(all.mu);
      all.running.erase(std::remove(all.running.begin(), all.running.end(), &t_cache.live), all.running.end());
      all.ended.fetch_add(t_cache.live.load(std::memory_order_relaxed), std::memory_order_relaxed);
      t_cache.live.store(0, std::memory_order_relaxed);
      t_cache.counted = false;
      t_cache.ended = true;
    }
    for (FreeBlock*& head : t_cache.heads) {
      while (head) {
        FreeBlock* next = head->next;
        std::free(head);
        head = next;
      }
    }
    t_cache.bytes = 0;
  }
};
thread_local ThreadCacheEnd t_cacheEnd;

void Count(long delta) {
  ThreadCache& c = t_cache;
  if (!c.counted) {
    Counters& all = TheCounters();
    if (c.ended) {
      all.ended.fetch_add(delta, std::memory_order_relaxed);
      return;
    }
    t_cacheEnd.armed = true;  // made on first use: its end hands the count over
    std::lock_guard<std::mutex> lock(all.mu);
    all.running.push_back(&c.live);
    c.counted = true;
  }
  // Only this thread writes its counter; others read it.
  c.live.store(c.live.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

// The block size of a string of `length` characters.
std::size_t BlockBytes(std::size_t length) { return sizeof(Header) + (length + 1) * sizeof(OLECHAR); }

// The size class of a block, kClasses when it is not cached.
std::size_t ClassOf(std::size_t blockBytes) { return (blockBytes - 1) / kClassBytes; }

// ---- Long strings kept for the next ones ---------------------------------------------------------
//
// The memory of a long string (a request of hundreds of megabytes) is kept when the string is
// freed, for the next long string: memory new to the process costs a fault for each page when it
// is first written, which for such a string (and on a virtual machine above all) takes longer than
// writing it, and the allocator gives the memory of so large a block back to the system at once.
// (Pages offered back to the system while kept, MADV_FREE, cost more to write again than new
// ones on such a machine: they are kept as they are.) At most kLongSpares blocks of
// kLongSpareBytes in all; a kept block serves a string of at least a quarter of its size.
// A block is kept for the strings that follow soon (the work of one request): one left untaken for
// kLongSpareIdle goes back to the system, so that what a call took does not stay with the process
// once the call is over.
constexpr std::size_t kLongBytes = std::size_t(1) << 20;
constexpr std::size_t kLongSpares = 4;
constexpr std::size_t kLongSpareBytes = std::size_t(1) << 30;
constexpr auto kLongSpareIdle = std::chrono::seconds(3);

struct LongSpares {
  std::mutex mu;
  std::condition_variable kept;  // a block was kept: the releaser has something to watch
  void* blocks[kLongSpares] = {};
  std::size_t sizes[kLongSpares] = {};  // the usable bytes of each block
  std::chrono::steady_clock::time_point keptAt[kLongSpares] = {};
  std::size_t bytes = 0;
  bool releasing = false;  // the releaser's thread was started

  // Frees the blocks kept longer than kLongSpareIdle; the thread of its own that calls it waits while
  // nothing is kept.
  void ReleaseIdle() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      kept.wait(lock, [this] { return bytes != 0; });
      kept.wait_for(lock, kLongSpareIdle);
      const auto now = std::chrono::steady_clock::now();
      void* freed[kLongSpares] = {};
      std::size_t count = 0;
      for (std::size_t i = 0; i < kLongSpares; ++i) {
        if (blocks[i] && now - keptAt[i] >= kLongSpareIdle) {
          freed[count++] = blocks[i];
          bytes -= sizes[i];
          blocks[i] = nullptr;
          sizes[i] = 0;
        }
      }
      lock.unlock();
      for (std::size_t i = 0; i < count; ++i) std::free(freed[i]);
      lock.lock();
    }
  }
};
LongSpares& TheLongSpares() {
  static auto* spares = new LongSpares;  // never destroyed: strings may be freed during exit
  return *spares;
}

// A kept block of at least `bytes` usable bytes (and not four times as large), or null.
void* TakeLong(std::size_t bytes) {
  LongSpares& spares = TheLongSpares();
  std::lock_guard<std::mutex> lock(spares.mu);
  std::size_t best = kLongSpares;
  for (std::size_t i = 0; i < kLongSpares; ++i) {
    if (spares.blocks[i] && spares.sizes[i] >= bytes && spares.sizes[i] / 4 <= bytes &&
        (best == kLongSpares || spares.sizes[i] < spares.sizes[best]))
      best = i;
  }
  if (best == kLongSpares) return nullptr;
  void* block = spares.blocks[best];
  spares.bytes -= spares.sizes[best];
  spares.blocks[best] = nullptr;
  spares.sizes[best] = 0;
  return block;
}

// Keeps a long string's block for the next ones, or frees it. Smaller kept blocks make room for it
// (their places and their bytes): the longer a string, the more its new memory would cost.
void KeepLong(void* block) {
  const std::size_t size = malloc_usable_size(block);
  void* freed[kLongSpares + 1] = {};
  std::size_t count = 0;
  {
    LongSpares& spares = TheLongSpares();
    std::lock_guard<std::mutex> lock(spares.mu);
    // What the smaller blocks would give back, and whether a place would be free.
    std::size_t smaller = 0;
    bool place = false;
    for (std::size_t i = 0; i < kLongSpares; ++i) {
      if (!spares.blocks[i]) place = true;
      else if (spares.sizes[i] < size) smaller += spares.sizes[i], place = true;
    }
    if (!place || size > kLongSpareBytes || spares.bytes - smaller + size > kLongSpareBytes) {
      freed[count++] = block;
    } else {
      // The smallest go first, until the block fits and has a place.
      for (;;) {
        std::size_t empty = kLongSpares, smallest = kLongSpares;
        for (std::size_t i = 0; i < kLongSpares; ++i) {
          if (!spares.blocks[i]) empty = i;
          else if (spares.sizes[i] < size && (smallest == kLongSpares || spares.sizes[i] < spares.sizes[smallest]))
            smallest = i;
        }
        if (empty != kLongSpares && spares.bytes + size <= kLongSpareBytes) {
          spares.blocks[empty] = block;
          spares.sizes[empty] = size;
          spares.keptAt[empty] = std::chrono::steady_clock::now();
          spares.bytes += size;
          if (!spares.releasing) {
            // A string is freed in destructors too: a thread that cannot be started now is tried
            // again with the next kept block.
            try {
              std::thread([] { TheLongSpares().ReleaseIdle(); }).detach();
              spares.releasing = true;
            } catch (const std::system_error&) {
            }
          }
          spares.kept.notify_one();
          break;
        }
        freed[count++] = spares.blocks[smallest];
        spares.bytes -= spares.sizes[smallest];
        spares.blocks[smallest] = nullptr;
        spares.sizes[smallest] = 0;
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) std::free(freed[i]);
}

void* TakeBlock(std::size_t blockBytes) {
  const std::size_t c = ClassOf(blockBytes);
  if (!kCaching || c >= kClasses) return std::malloc(blockBytes);
  if (FreeBlock* block = t_cache.heads[c]) {
    t_cache.heads[c] = block->next;
    t_cache.bytes -= (c + 1) * kClassBytes;
    return block;
  }
  return std::malloc((c + 1) * kClassBytes);
}

void GiveBlock(void* block, std::size_t blockBytes) {
  const std::size_t c = ClassOf(blockBytes);
  if (kCaching && blockBytes >= kLongBytes) return KeepLong(block);
  if (!kCaching || c >= kClasses || t_cache.ended || t_cache.bytes + (c + 1) * kClassBytes > kCacheBytes) {
    std::free(block);
    return;
  }
  auto* b = static_cast<FreeBlock*>(block);
  b->next = t_cache.heads[c];
  t_cache.heads[c] = b;
  t_cache.bytes += (c + 1) * kClassBytes;
}

// A BSTR of `length` characters; the text is copied when given, zeroed when `zero`, else left for
// the caller to fill.
BSTR Allocate(LPCOLESTR text, std::size_t length, bool zero = true) {
  if (length > kMaxChars) return nullptr;
  const std::size_t bytes = BlockBytes(length);
  void* block = kCaching && bytes >= kLongBytes ? TakeLong(bytes) : nullptr;
  if (!block) {
    // Only new memory is advised: a kept block was when it was made, and has its pages.
    block = TakeBlock(bytes);
    if (!block) return nullptr;
    AdviseLargeBuffer(block, bytes);
  }
  auto* h = static_cast<Header*>(block);
  h->reserved = 0;
  h->byteLength = static_cast<std::uint32_t>(length * sizeof(OLECHAR));
  BSTR s = reinterpret_cast<BSTR>(h + 1);
  if (text && length)
    std::memcpy(s, text, length * sizeof(OLECHAR));
  else if (length && zero)
    std::memset(s, 0, length * sizeof(OLECHAR));
  s[length] = L'\0';
  Count(1);
  return s;
}

}  // namespace

BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  return Allocate(text, std::wcslen(text));
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) { return Allocate(text, length); }

BSTR SysAllocString(std::wstring_view text) {
  return Allocate(text.data(), text.size());
}

BSTR SysAllocStringFromUtf8(std::string_view utf8) {
  BSTR s = Allocate(nullptr, Utf8WideLength(utf8), false);
  if (s) Utf8ToWide(utf8, s);
  return s;
}

BSTR SysAllocStringForWriting(UINT length) { return Allocate(nullptr, length, false); }

namespace {

// ---- Strings made in one block --------------------------------------------------------------------
//
// A block starts with its head; its strings follow one after another, each with its header. A
// string of a block has the offset of its header from the block's start in `reserved` (0 for a
// string allocated by itself). The block counts its strings not yet freed, and one more while its
// maker hands them out; it is freed when the count reaches 0.
//
// A block may also lie inside another one, a frame's memory (BstrFrameMemory): its head is then
// written into the frame just before the image whose strings it hands out, `bytes` holds kInside,
// the head's distance from the frame's head and its own size, and it holds one count of the
// frame's block until its own count reaches 0.
struct BlockHead {
  std::atomic<std::size_t> refs;
  std::size_t bytes;
};

constexpr std::size_t kInside = std::size_t(1) << 63;
constexpr std::size_t kInsideSize = 0xFFFFFFFFu;  // the low 32 bits: the block's size
constexpr std::size_t kMostDistance = 0x7FFFFFFFu;  // bits 32 to 62: its distance from the frame's head

// The bytes of memory a block spans, its head included.
std::size_t SpanOf(const BlockHead* b) { return b->bytes & kInside ? b->bytes & kInsideSize : b->bytes; }

BlockHead* BlockOf(Header* h) {
  return h->reserved ? reinterpret_cast<BlockHead*>(reinterpret_cast<char*>(h) - h->reserved) : nullptr;
}

// Blocks whose strings are all freed, kept for the next blocks: a table that crosses between
// processes on every call would otherwise have its block's memory given back to the system and
// faulted in again each time. At most kSpareBlocks blocks of kSpareBytes in all.
constexpr std::size_t kSpareBlocks = 8;
constexpr std::size_t kSpareBytes = 64u << 20;

struct SpareBlocks {
  std::mutex mu;
  BlockHead* blocks[kSpareBlocks] = {};
  std::size_t bytes = 0;
};
SpareBlocks& Spares() {
  static auto* spares = new SpareBlocks;  // never destroyed: strings may be freed during exit
  return *spares;
}

// A kept block of at least `bytes` (and not far larger), or null.
BlockHead* TakeSpare(std::size_t bytes) {
  if (!kCaching) return nullptr;
  SpareBlocks& spares = Spares();
  std::lock_guard<std::mutex> lock(spares.mu);
  BlockHead** best = nullptr;
  for (BlockHead*& b : spares.blocks)
    if (b && b->bytes >= bytes && b->bytes / 4 <= bytes && (!best || b->bytes < (*best)->bytes)) best = &b;
  if (!best) return nullptr;
  BlockHead* found = *best;
  *best = nullptr;
  spares.bytes -= found->bytes;
  return found;
}

void ReleaseBlock(BlockHead* b, std::size_t n) {
  if (n == 0 || b->refs.fetch_sub(n, std::memory_order_acq_rel) != n) return;
  Unpoison(b, SpanOf(b));
  if (b->bytes & kInside) {  // a block inside a frame's: its count of that block goes
    const std::size_t distance = (b->bytes & ~kInside) >> 32;
    ReleaseBlock(reinterpret_cast<BlockHead*>(reinterpret_cast<char*>(b) - distance), 1);
    return;
  }
  if (kCaching) {
    SpareBlocks& spares = Spares();
    std::lock_guard<std::mutex> lock(spares.mu);
    BlockHead** slot = nullptr;
    for (BlockHead*& kept : spares.blocks) {
      if (!kept) {
        slot = &kept;
      } else if (!slot && kept->bytes < b->bytes) {
        slot = &kept;  // full: a smaller one makes room
      }
    }
    if (slot && spares.bytes - (*slot ? (*slot)->bytes : 0) + b->bytes <= kSpareBytes) {
      if (*slot) {
        spares.bytes -= (*slot)->bytes;
        std::free(*slot);
      }
      *slot = b;
      spares.bytes += b->bytes;
      return;
    }
  }
  std::free(b);
}

// Marks a string of a block freed (for the address checks).
void Retire(Header* h) { Poison(h, BlockBytes(h->byteLength / sizeof(OLECHAR))); }

// A block of at least `bytes` bytes (a kept one, or new memory), or null.
BlockHead* NewBlock(std::size_t bytes) {
  BlockHead* head = TakeSpare(bytes);
  if (!head) {
    void* memory = std::malloc(bytes);
    if (!memory) return nullptr;
    AdviseLargeBuffer(memory, bytes);
    head = new (memory) BlockHead;
    head->bytes = bytes;
  }
  return head;
}

// What the maker of a block of an image holds while it hands the strings out, whose number it does
// not know beforehand: far more than a block can hold, so that strings freed meanwhile never bring
// the count to 0; it gives back all but those it handed out.
constexpr std::size_t kMakersHold = std::size_t(1) << 62;

}  // namespace

static_assert(bstr_image::kImageStart == sizeof(BlockHead), "an image's first record follows the block's head");
static_assert(bstr_image::kRecordBytes == sizeof(Header) + sizeof(OLECHAR));

BstrBlock::BstrBlock(std::size_t count, std::size_t chars) {
  constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
  if (count == 0 || count > kLimit / 16 || chars > kLimit / sizeof(OLECHAR)) return;
  const std::size_t bytes = sizeof(BlockHead) + count * (sizeof(Header) + sizeof(OLECHAR)) + chars * sizeof(OLECHAR);
  if (bytes > kLimit) return;  // the offsets of its strings must fit their headers
  BlockHead* head = NewBlock(bytes);
  if (!head) return;
  head->refs.store(count + 1, std::memory_order_relaxed);
  void* block = head;
  block_ = block;
  next_ = static_cast<char*>(block) + sizeof(BlockHead);
  end_ = static_cast<char*>(block) + head->bytes;
  count_ = count;
  charsLeft_ = chars;
  Count(static_cast<long>(count));
}

BstrBlock::~BstrBlock() {
  if (!block_) return;
  const std::size_t left = count_ - taken_;
  Count(-static_cast<long>(left));
  ReleaseBlock(static_cast<BlockHead*>(block_), left + 1);
}

BstrImageBlock::BstrImageBlock(const void* image, std::size_t bytes) {
  // The places of its records must fit their headers.
  if (bytes == 0 || bytes > std::numeric_limits<std::uint32_t>::max() - sizeof(BlockHead)) return;
  BlockHead* head = NewBlock(sizeof(BlockHead) + bytes);
  if (!head) return;
  head->refs.store(kMakersHold, std::memory_order_relaxed);
  block_ = reinterpret_cast<char*>(head);
  bytes_ = bytes;
  std::memcpy(block_ + sizeof(BlockHead), image, bytes);
}

bool BstrImageBlock::FitsInPlace(const std::uint8_t* frame, const std::uint8_t* image, std::size_t bytes) {
  const auto* head = reinterpret_cast<const char*>(image) - sizeof(BlockHead);
  const auto* frameHead = reinterpret_cast<const char*>(frame) - BstrFrameMemory::kLead;
  if (bytes == 0 || bytes > kInsideSize - sizeof(BlockHead) || reinterpret_cast<std::uintptr_t>(head) % alignof(BlockHead) != 0 ||
      head < reinterpret_cast<const char*>(frame) ||
      static_cast<std::size_t>(head - frameHead) > kMostDistance)
    return false;
  // Room never used: the writer leaves it clear, and a block made there before would have written its head.
  static constexpr std::uint8_t kClear[sizeof(BlockHead)] = {};
  return std::memcmp(head, kClear, sizeof kClear) == 0;
}

BstrImageBlock::BstrImageBlock(std::uint8_t* frame, std::uint8_t* image, std::size_t bytes) {
  if (!FitsInPlace(frame, image, bytes)) return;
  auto* frameHead = reinterpret_cast<BlockHead*>(frame - BstrFrameMemory::kLead);
  char* at = reinterpret_cast<char*>(image) - sizeof(BlockHead);
  const auto distance = static_cast<std::size_t>(at - reinterpret_cast<char*>(frameHead));
  frameHead->refs.fetch_add(1, std::memory_order_relaxed);  // the frame's maker holds one already
  BlockHead* head = new (at) BlockHead;
  head->refs.store(kMakersHold, std::memory_order_relaxed);
  head->bytes = kInside | (distance << 32) | (sizeof(BlockHead) + bytes);
  block_ = at;
  bytes_ = bytes;
}

BstrImageBlock::~BstrImageBlock() {
  if (!block_) return;
  Count(static_cast<long>(taken_));
  ReleaseBlock(reinterpret_cast<BlockHead*>(block_), kMakersHold - taken_);
}

std::uint8_t* BstrFrameMemory::Lend(std::size_t bytes, std::size_t* capacity) {
  if (bytes > std::numeric_limits<std::size_t>::max() - kLead) return nullptr;
  BlockHead* head = NewBlock(kLead + bytes);
  if (!head) return nullptr;
  head->refs.store(1, std::memory_order_relaxed);
  *capacity = head->bytes - kLead;
  return reinterpret_cast<std::uint8_t*>(head) + kLead;
}

void BstrFrameMemory::Return(std::uint8_t* memory) {
  if (memory) ReleaseBlock(reinterpret_cast<BlockHead*>(memory - kLead), 1);
}

static_assert(BstrFrameMemory::kLead >= sizeof(BlockHead) && BstrFrameMemory::kLead % alignof(BlockHead) == 0);

void BstrFreer::FreeAny(BSTR s) {
  if (!s) return;
  Header* h = HeaderOf(s);
  BlockHead* b = BlockOf(h);
  if (!b) {
    SysFreeString(s);
    return;
  }
  Retire(h);
  if (b != block_) {
    Flush();
    block_ = b;
    if (kCaching) {  // builds with address checks mark each string: they look at every one
      low_ = reinterpret_cast<std::uintptr_t>(b);
      span_ = SpanOf(b);
    }
  }
  ++pending_;
}

void BstrFreer::Flush() {
  if (!block_) return;
  Count(-static_cast<long>(pending_));
  ReleaseBlock(static_cast<BlockHead*>(block_), pending_);
  block_ = nullptr;
  low_ = span_ = 0;
  pending_ = 0;
}

void SysFreeString(BSTR s) {
  if (!s) return;
  Count(-1);
  Header* h = HeaderOf(s);
  if (BlockHead* b = BlockOf(h)) {
    Retire(h);
    ReleaseBlock(b, 1);
    return;
  }
  GiveBlock(h, BlockBytes(h->byteLength / sizeof(OLECHAR)));
}

UINT SysStringLen(BSTR s) { return s ? HeaderOf(s)->byteLength / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR s) { return s ? HeaderOf(s)->byteLength : 0; }

BOOL SysReAllocString(BSTR* s, LPCOLESTR text) {
  if (!s) return FALSE;
  if (!text) {
    SysFreeString(*s);
    *s = nullptr;
    return TRUE;
  }
  return SysReAllocStringLen(s, text, static_cast<UINT>(std::wcslen(text)));
}

BOOL SysReAllocStringLen(BSTR* s, LPCOLESTR text, UINT length) {
  if (!s) return FALSE;
  // Allocate first: text may point into the old string.
  BSTR fresh = Allocate(text, length);
  if (!fresh) return FALSE;
  SysFreeString(*s);
  *s = fresh;
  return TRUE;
}

BOOL SysResizeStringForWriting(BSTR* s, UINT length) {
  if (!s) return FALSE;
  if (!*s) {
    *s = Allocate(nullptr, length, false);
    return *s ? TRUE : FALSE;
  }
  Header* h = HeaderOf(*s);
  const std::size_t oldLength = h->byteLength / sizeof(OLECHAR);
  if (length > kMaxChars) return FALSE;
  // A string of a block, or a short one (its block has its size class's room, which the cache
  // relies on), is made anew and copied.
  const std::size_t oldBytes = BlockBytes(oldLength), newBytes = BlockBytes(length);
  if (BlockOf(h) || ClassOf(oldBytes) < kClasses || ClassOf(newBytes) < kClasses) {
    BSTR fresh = Allocate(nullptr, length, false);
    if (!fresh) return FALSE;
    std::memcpy(fresh, *s, std::min<std::size_t>(oldLength, length) * sizeof(OLECHAR));
    SysFreeString(*s);
    *s = fresh;
    return TRUE;
  }
  // The block's room beyond its string serves without a new block; a block more than twice too
  // large gives its rest back.
  const std::size_t room = malloc_usable_size(h);
  if (newBytes > room || room / 2 > newBytes) {
    void* block = std::realloc(h, newBytes);
    if (!block) return FALSE;
    if (newBytes > oldBytes) AdviseLargeBuffer(block, newBytes);
    h = static_cast<Header*>(block);
  }
  h->byteLength = static_cast<std::uint32_t>(length * sizeof(OLECHAR));
  *s = reinterpret_cast<BSTR>(h + 1);
  (*s)[length] = L'\0';
  return TRUE;
}

long SysAllocatedCount() {
  Counters& all = TheCounters();
  std::lock_guard<std::mutex> lock(all.mu);
  long count = all.ended.load(std::memory_order_relaxed);
  for (const std::atomic<long>* live : all.running) count += live->load(std::memory_order_relaxed);
  return count;
}

std::size_t SysKeptLongStringBytes() {
  LongSpares& spares = TheLongSpares();
  std::lock_guard<std::mutex> lock(spares.mu);
  return spares.bytes;
}
