#include "Linkweave/Dependency/Model.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "Interfaces/Linkweave.h"
#include "Linkweave/DocHdr/DocHdr.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Path.h"

namespace {

// The rank of a character in UTF-16 order: U+E000..U+FFFF come after every character beyond U+FFFF.
unsigned long Utf16Rank(wchar_t c) {
  unsigned long code = static_cast<unsigned long>(c);
  return (code >= 0xE000 && code <= 0xFFFF) ? code + 0x110000 : code;
}

}  // namespace

bool Utf16Less::operator()(std::wstring_view a, std::wstring_view b) const {
  // Equal characters decide nothing: the first that differs does, or else the lengths. Names share
  // long beginnings ("FILE.", "DOC."): they are passed over two characters at a time.
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  static_assert(sizeof(wchar_t) == 4);
  while (i + 2 <= n) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, sizeof x);
    std::memcpy(&y, b.data() + i, sizeof y);
    if (x != y) break;
    i += 2;
  }
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() < b.size();
  return Utf16Rank(a[i]) < Utf16Rank(b[i]);
}

bool Utf16PairLess::operator()(const std::pair<std::wstring, std::wstring>& a,
                               const std::pair<std::wstring, std::wstring>& b) const {
  Utf16Less less;
  if (less(a.first, b.first)) return true;
  if (less(b.first, a.first)) return false;
  return less(a.second, b.second);
}

// ---- Codes -------------------------------------------------------------------------------------

long GetActionType(std::wstring_view action) {
  if (action == L"Update") return 1;
  if (action == L"Open") return 2;
  return 0;
}

std::wstring GetActionText(long actionCode) {
  switch (actionCode) {
    case 0: return L"Create";
    case 1: return L"Update";
    case 2: return L"Open";
    default: return std::wstring();
  }
}

long GetStatusCode(long actionCode, std::wstring_view status) {
  if (actionCode == 0) return 0;
  if (status == L"UNDEFINED") return 1;
  if (status == L"UNDER_CHANGE") return 2;
  if (status == L"RELEASED") return 3;
  return 0;
}

long GetDocumentTypeCode(std::wstring_view appFormatType) {
  if (appFormatType.find(L"Drawing") != std::wstring_view::npos) return 0;
  if (appFormatType.find(L"Assembly") != std::wstring_view::npos) return 2;
  if (appFormatType.find(L"Part") != std::wstring_view::npos) return 1;
  return 3;
}

std::wstring GetLinkTypeName(unsigned short mask) {
  // Rows: none, optional, suppressed, optional and suppressed (hidden repeats them); columns:
  // neither dependency nor neutral, dependency, neutral.
  static const wchar_t* const kNames[4][3] = {
      {L"parent-child", L"logical", L"neutral"},
      {L"parent-child", L"logical", L"neutral-optional"},
      {L"parent-child-suppressed", L"dependency-suppressed", L"neutral"},
      {L"parent-child-suppressed-optional", L"dependency-suppressed-optional", L"neutral-optional"},
  };
  unsigned column = (mask >> 1) & 7;
  unsigned row = (mask >> 4) & 15;
  // Masks outside the table (dependency and neutral together, bit 3, bits above hidden) are read
  // by their dependency and neutral bits alone, neutral first, and by their optional and
  // suppressed bits.
  if (column > 2) column = (column & 2) ? 2 : (column & 1);
  row &= 3;
  return kNames[row][column];
}

LinkElement LinkElementOf(long mask) {
  if (mask == kItemLinkMask) return LinkElement::PartList;
  switch (mask & 0xF) {
    case LINK_PARENT_CHILD:
      return (mask & LINK_SUPPRESSED) != 0 ? LinkElement::SuppressedParentChild : LinkElement::ParentChild;
    case LINK_DEPENDENCY: return LinkElement::Dependency;
    case LINK_NEUTRAL: return LinkElement::Neutral;
    default: return LinkElement::None;
  }
}

bool IsNeutralLinkMask(long mask) { return (mask & 0xF) == LINK_NEUTRAL; }

std::wstring_view ConfigOrDefault(std::wstring_view configName) {
  return configName.empty() ? std::wstring_view(L"Default") : configName;
}

std::wstring MakeLinkKey(std::wstring_view firstFileKey, std::wstring_view parentConfig,
                         std::wstring_view secondFileKey, std::wstring_view childConfig) {
  // Made in one block, without a text for an empty configuration's default.
  std::wstring key;
  key.reserve(firstFileKey.size() + ConfigOrDefault(parentConfig).size() + secondFileKey.size() +
              ConfigOrDefault(childConfig).size() + 3);
  AppendLinkKey(
      key, [&](std::wstring& k) { k.append(firstFileKey); }, parentConfig,
      [&](std::wstring& k) { k.append(secondFileKey); }, childConfig);
  return key;
}

// ---- Files -------------------------------------------------------------------------------------

namespace {

// Splits a full name as CFileName splits it (a C string: it ends at the first null character): the
// drive ("C:"), the folder up to the last separator, then the name with its extension. Returns the
// name up to its end; `folderEnd` is where the file's own name starts.
std::wstring_view SplitFullName(std::wstring_view fullName, size_t& folderEnd) {
  std::wstring_view path = fullName.substr(0, fullName.find(L'\0'));
  const size_t drive = path.size() >= 2 && path[1] == L':' ? 2 : 0;
  folderEnd = drive;  // the end of drive and folder, after the last separator
  for (size_t i = path.size(); i-- > drive;) {
    if (IsPathSeparator(path[i])) {
      folderEnd = i + 1;
      break;
    }
  }
  return path;
}

}  // namespace

void CDepHelper::GetFilePathAndName(std::wstring_view fullName, std::wstring& clientPath, std::wstring& fileKey) {
  size_t folderEnd = 0;
  const std::wstring_view path = SplitFullName(fullName, folderEnd);
  clientPath.assign(path.substr(0, folderEnd));
  for (wchar_t& c : clientPath)
    if (c == L'\\') c = L'/';
  fileKey = ToUpper(path.substr(folderEnd));
}

size_t CDepHelper::AppendFileKey(std::wstring& out, std::wstring_view fullName) {
  size_t folderEnd = 0;
  const std::wstring_view name = SplitFullName(fullName, folderEnd).substr(folderEnd);
  AppendUpper(out, name);
  return name.size();
}

std::wstring CDepHelper::FileKeyOf(std::wstring_view fullName) {
  // The key alone: the client path is not made.
  size_t folderEnd = 0;
  const std::wstring_view path = SplitFullName(fullName, folderEnd);
  return ToUpper(path.substr(folderEnd));
}

// ---- The model's pool ------------------------------------------------------------------------------

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define MODEL_POOL_ADDRESS_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MODEL_POOL_ADDRESS_CHECKS 1
#endif
#endif
#ifdef MODEL_POOL_ADDRESS_CHECKS
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif

// Chunks of models released, kept for the next models of the process: the allocator would give the
// memory of so many chunks freed at once back to the system, and a model built again would fault
// every page in anew (on a virtual machine above all, that costs more than building it). At most
// kSpareChunkBytes are kept.
constexpr size_t kSpareChunkBytes = size_t(512) << 20;

// Chunks are cut from regions of one huge page (2 MiB, aligned), which the system is asked to back
// by huge pages: a large model's blocks then take one translation entry per 2 MiB instead of one
// per 4 KiB, and walks over many files stop missing the processor's translation buffer. Blocks of
// the pool above kLargestSmallPages (the hash tables of files and links) are mapped the same way
// and, once given back, kept for the next tables (kSpareLargeBytes at most).
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kLargestSmallPages = size_t(1) << 20;
constexpr size_t kSpareLargeBytes = size_t(64) << 20;

struct LargeBlock {
  void* memory;
  size_t bytes;
};

struct SpareChunks {
  std::mutex mu;
  std::vector<void*> chunks;
  // The huge page chunks are being cut from.
  char* regionNext = nullptr;
  size_t regionLeft = 0;
  std::vector<LargeBlock> large;
  size_t largeBytes = 0;
};
SpareChunks& TheSpareChunks() {
  static auto* spares = new SpareChunks;  // never destroyed: models may be released during exit
  return *spares;
}

size_t HugePagesFor(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

#if defined(__linux__)
// `bytes` (whole huge pages) of new memory starting on a huge page's boundary, advised for huge
// pages (advice only: a system that refuses it keeps small pages).
void* MapHugePages(size_t bytes) {
  const size_t span = bytes + kHugePage;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t(kHugePage) - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  const std::uintptr_t end = aligned + bytes;
  if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
#if defined(MADV_HUGEPAGE)
  (void)madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}
void UnmapPages(void* memory, size_t bytes) { munmap(memory, bytes); }
#else
// Without the mapping calls every chunk and large block is a block of the heap of its own.
void* MapHugePages(size_t bytes) { return ::operator new(bytes); }
void UnmapPages(void* memory, size_t) { ::operator delete(memory); }
#endif

// A block of more than kLargestSmallPages bytes: one given back earlier of the same size, or new.
void* TakeLargeBlock(size_t bytes) {
  // A size so near the end of the address space that rounding it up to huge pages would wrap.
  if (bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
  const size_t mapped = HugePagesFor(bytes);
  {
    SpareChunks& spares = TheSpareChunks();
    std::lock_guard<std::mutex> lock(spares.mu);
    for (size_t i = spares.large.size(); i-- > 0;) {
      if (spares.large[i].bytes != mapped) continue;
      void* memory = spares.large[i].memory;
      spares.large.erase(spares.large.begin() + static_cast<std::ptrdiff_t>(i));
      spares.largeBytes -= mapped;
      return memory;
    }
  }
  return MapHugePages(mapped);
}

void GiveLargeBlock(void* memory, size_t bytes) {
  const size_t mapped = HugePagesFor(bytes);
  {
    SpareChunks& spares = TheSpareChunks();
    std::lock_guard<std::mutex> lock(spares.mu);
    if (spares.largeBytes + mapped <= kSpareLargeBytes) {
      try {
        spares.large.push_back(LargeBlock{memory, mapped});
        spares.largeBytes += mapped;
        return;
      } catch (...) {
        // without room in the list the block is unmapped
      }
    }
  }
  UnmapPages(memory, mapped);
}

}  // namespace

void* CModelPool::NewChunk() {
  static_assert(kHugePage % kChunkBytes == 0);
  SpareChunks& spares = TheSpareChunks();
  std::lock_guard<std::mutex> lock(spares.mu);
  if (!spares.chunks.empty()) {
    void* chunk = spares.chunks.back();
    spares.chunks.pop_back();
    return chunk;
  }
#if !defined(__linux__)
  return MapHugePages(kChunkBytes);
#else
  if (spares.regionLeft < kChunkBytes) {
    spares.regionNext = static_cast<char*>(MapHugePages(kHugePage));
    spares.regionLeft = kHugePage;
  }
  void* chunk = spares.regionNext;
  spares.regionNext += kChunkBytes;
  spares.regionLeft -= kChunkBytes;
  return chunk;
#endif
}

void* CModelPool::Allocate(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (!kPooling) return ::operator new(bytes);
  if (bytes > kLargest) return bytes > kLargestSmallPages ? TakeLargeBlock(bytes) : ::operator new(bytes);
  const size_t c = ClassOf(bytes);
  if (FreeBlock* block = free_[c]) {
    free_[c] = block->next;
    return block;
  }
  const size_t size = (c + 1) * kStep;
  if (left_ < size) {
    // The new chunk and the room for its entry are taken first: a failure leaves the pool as it
    // was. The list of chunks grows by doubling (room for one more each time would copy it once
    // per chunk, which grows with the square of the model).
    if (chunks_.size() == chunks_.capacity()) chunks_.reserve(std::max<size_t>(64, 2 * chunks_.size()));
    void* chunk = NewChunk();
    chunks_.push_back(chunk);
    // The rest of the old chunk goes to the lists of its size (at least one step: chunks and
    // blocks are whole steps).
    if (left_ >= kStep) {
      auto* rest = reinterpret_cast<FreeBlock*>(next_);
      const size_t restClass = ClassOf(left_);
      rest->next = free_[restClass];
      free_[restClass] = rest;
    }
    next_ = static_cast<char*>(chunk);
    left_ = kChunkBytes;
  }
  void* block = next_;
  next_ += size;
  left_ -= size;
  return block;
}

void CModelPool::Deallocate(void* block, size_t bytes) {
  if (!block) return;
  if (bytes == 0) bytes = 1;
  if (!kPooling) {
    ::operator delete(block);
    return;
  }
  if (bytes > kLargest) {
    if (bytes > kLargestSmallPages) {
      GiveLargeBlock(block, bytes);
    } else {
      ::operator delete(block);
    }
    return;
  }
  if (releasing_) return;
  auto* freed = static_cast<FreeBlock*>(block);
  const size_t c = ClassOf(bytes);
  freed->next = free_[c];
  free_[c] = freed;
}

const std::wstring& CModelPool::Intern(std::wstring_view text) {
  auto found = interned_.find(text);
  if (found != interned_.end()) return *found->second;
  auto kept = std::make_unique<std::wstring>(text);
  const std::wstring& result = *kept;
  interned_.emplace(std::wstring_view(result), std::move(kept));
  return result;
}

void CModelPool::Release() {
  size_t kept = 0;
  if (!chunks_.empty()) {
    SpareChunks& spares = TheSpareChunks();
    std::lock_guard<std::mutex> lock(spares.mu);
    const size_t room = kSpareChunkBytes / kChunkBytes;
    if (spares.chunks.size() < room) {
      kept = std::min(room - spares.chunks.size(), chunks_.size());
      try {
        spares.chunks.insert(spares.chunks.end(), chunks_.end() - static_cast<std::ptrdiff_t>(kept), chunks_.end());
      } catch (...) {
        kept = 0;  // without room in the list the chunks are given back
      }
    }
  }
  // A chunk beyond the spares' room goes back to the system (its part of the huge page with it).
  for (size_t i = 0; i + kept < chunks_.size(); ++i) UnmapPages(chunks_[i], kChunkBytes);
  chunks_.clear();
  chunks_.shrink_to_fit();
  interned_.clear();
  for (FreeBlock*& head : free_) head = nullptr;
  next_ = nullptr;
  left_ = 0;
  releasing_ = false;
}

// ---- Name-value lists ----------------------------------------------------------------------------

namespace {

// The store is indexed by 32-bit numbers.
void RequireStoreRoom(size_t size) {
  if (size > UINT32_MAX) _com_issue_error(E_OUTOFMEMORY);
}

// Room left behind is taken back only past this many characters.
constexpr size_t kSmallestCompaction = 1024;

}  // namespace

NameValueList::NameValueList(const NameValueList& other)
    : firstRoom_(other.firstRoom_), firstEntries_(other.firstEntries_) {
  CopyFrom(other);
}

NameValueList& NameValueList::operator=(const NameValueList& other) {
  if (this == &other) return *this;
  return AssignCopyOf(other);
}

NameValueList& NameValueList::AssignCopyOf(const NameValueList& other) {
  // The copy is made first, in this list's memory: a failure leaves this list as it was.
  NameValueList copy(firstRoom_, firstEntries_, pool_);
  copy.CopyFrom(other);
  FreeMemory();
  SwapBlocks(copy);
  return *this;
}

NameValueList::NameValueList(NameValueList&& other) noexcept
    : pool_(other.pool_), firstRoom_(other.firstRoom_), firstEntries_(other.firstEntries_) {
  SwapBlocks(other);
}

NameValueList& NameValueList::operator=(NameValueList&& other) {
  if (this == &other) return *this;
  // The memory stays with the pool it came from: from another pool the values are copied.
  if (pool_ != other.pool_) return AssignCopyOf(other);
  FreeMemory();
  SwapBlocks(other);
  return *this;
}

void NameValueList::SwapBlocks(NameValueList& other) noexcept {
  std::swap(entries_, other.entries_);
  std::swap(store_, other.store_);
  std::swap(entryCount_, other.entryCount_);
  std::swap(entryRoom_, other.entryRoom_);
  std::swap(storeSize_, other.storeSize_);
  std::swap(storeRoom_, other.storeRoom_);
  std::swap(unused_, other.unused_);
}

NameValueList::~NameValueList() { FreeMemory(); }

void NameValueList::FreeMemory() {
  Give(entries_, entryRoom_ * sizeof(Entry));
  Give(store_, storeRoom_ * sizeof(wchar_t));
  entries_ = nullptr;
  store_ = nullptr;
  entryCount_ = entryRoom_ = 0;
  storeSize_ = storeRoom_ = unused_ = 0;
}

void NameValueList::CopyFrom(const NameValueList& other) {
  // Only what the entries use is copied: the copy has no room left behind.
  FreeMemory();
  if (other.entryCount_ == 0) return;
  size_t characters = 0;
  for (uint32_t i = 0; i < other.entryCount_; ++i)
    characters += other.entries_[i].nameLength + static_cast<size_t>(other.entries_[i].valueLength);
  entries_ = static_cast<Entry*>(Take(other.entryCount_ * sizeof(Entry)));
  entryRoom_ = other.entryCount_;
  if (characters > 0) {
    try {
      store_ = static_cast<wchar_t*>(Take(characters * sizeof(wchar_t)));
    } catch (...) {
      FreeMemory();
      throw;
    }
    storeRoom_ = characters;
  }
  for (uint32_t i = 0; i < other.entryCount_; ++i) {
    const Entry& from = other.entries_[i];
    Entry& e = entries_[i];
    e.name = static_cast<uint32_t>(storeSize_);
    e.nameLength = from.nameLength;
    if (from.nameLength) std::char_traits<wchar_t>::copy(store_ + storeSize_, other.store_ + from.name, from.nameLength);
    storeSize_ += from.nameLength;
    e.value = static_cast<uint32_t>(storeSize_);
    e.valueLength = from.valueLength;
    e.valueRoom = from.valueLength;
    if (from.valueLength)
      std::char_traits<wchar_t>::copy(store_ + storeSize_, other.store_ + from.value, from.valueLength);
    storeSize_ += from.valueLength;
  }
  entryCount_ = other.entryCount_;
}

bool NameValueList::InStore(std::wstring_view text) const {
  if (text.empty() || storeSize_ == 0) return false;
  std::less<const wchar_t*> before;
  return !before(text.data(), store_) && before(text.data(), store_ + storeSize_);
}

void NameValueList::clear() {
  // The blocks stay for the next values.
  entryCount_ = 0;
  storeSize_ = 0;
  unused_ = 0;
}

size_t NameValueList::LowerBound(std::wstring_view name) const {
  Utf16Less less;
  size_t low = 0, high = entryCount_;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (less(NameOf(entries_[middle]), name)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

const NameValueList::Entry* NameValueList::Find(std::wstring_view name) const {
  const size_t at = LowerBound(name);
  if (at == entryCount_ || NameOf(entries_[at]) != name) return nullptr;
  return &entries_[at];
}

bool NameValueList::Lookup(std::wstring_view name, std::wstring_view& value) const {
  const Entry* e = Find(name);
  if (!e) return false;
  value = std::wstring_view(store_ + e->value, e->valueLength);
  return true;
}

void NameValueList::ResizeStore(size_t size) {
  RequireStoreRoom(size);
  if (size > storeRoom_) {
    // Twice the room at least, so that a store filled in many small pieces moves only as many
    // times as the logarithm of its length.
    const size_t room = std::max({size, 2 * storeRoom_, static_cast<size_t>(firstRoom_)});
    auto* grown = static_cast<wchar_t*>(Take(room * sizeof(wchar_t)));
    if (storeSize_) std::char_traits<wchar_t>::copy(grown, store_, storeSize_);
    Give(store_, storeRoom_ * sizeof(wchar_t));
    store_ = grown;
    storeRoom_ = room;
  }
  storeSize_ = size;
}

uint32_t NameValueList::Store(std::wstring_view text, size_t room) {
  const size_t start = storeSize_;
  ResizeStore(start + std::max(room, text.size()));
  if (!text.empty()) std::char_traits<wchar_t>::copy(store_ + start, text.data(), text.size());
  return static_cast<uint32_t>(start);
}

void NameValueList::Reserve(Entry& e, size_t length, size_t keep) {
  if (length <= e.valueRoom) return;
  if (static_cast<size_t>(e.value) + e.valueRoom == storeSize_) {
    // The value ends the store: it grows where it stands.
    const size_t room = std::max(length, 2 * static_cast<size_t>(e.valueRoom));
    ResizeStore(static_cast<size_t>(e.value) + room);
    e.valueRoom = static_cast<uint32_t>(room);
    return;
  }
  // It moves to the end, with as much room again as it needs, so that a value that keeps growing
  // moves a number of times that grows only with the logarithm of its length.
  const size_t room = keep == 0 ? length : std::max(length, 2 * keep);
  const size_t start = storeSize_;
  ResizeStore(start + room);
  std::char_traits<wchar_t>::copy(store_ + start, store_ + e.value, keep);
  unused_ += e.valueRoom;
  e.value = static_cast<uint32_t>(start);
  e.valueRoom = static_cast<uint32_t>(room);
}

void NameValueList::CompactIfWasteful() {
  if (unused_ < kSmallestCompaction || unused_ * 2 < storeSize_) return;
  const size_t size = storeSize_ - unused_;
  auto* compact = static_cast<wchar_t*>(Take(size * sizeof(wchar_t)));
  size_t at = 0;
  for (uint32_t i = 0; i < entryCount_; ++i) {
    Entry& e = entries_[i];
    std::char_traits<wchar_t>::copy(compact + at, store_ + e.name, e.nameLength);
    e.name = static_cast<uint32_t>(at);
    at += e.nameLength;
    std::char_traits<wchar_t>::copy(compact + at, store_ + e.value, e.valueLength);
    e.value = static_cast<uint32_t>(at);
    e.valueRoom = e.valueLength;
    at += e.valueLength;
  }
  Give(store_, storeRoom_ * sizeof(wchar_t));
  store_ = compact;
  storeRoom_ = size;
  storeSize_ = at;
  unused_ = 0;
}

void NameValueList::Set(std::wstring_view name, std::wstring_view value) {
  // A text taken from this list would move with the store: it is copied first.
  if (InStore(name) || InStore(value)) {
    const std::wstring nameCopy(name), valueCopy(value);
    Set(nameCopy, valueCopy);
    return;
  }
  const size_t at = LowerBound(name);
  if (at < entryCount_ && NameOf(entries_[at]) == name) {
    Entry& e = entries_[at];
    if (value.size() > e.valueRoom) {
      // Too long for where it stands: it is stored anew at the end.
      const uint32_t start = Store(value, value.size());
      unused_ += e.valueRoom;
      e.value = start;
      e.valueRoom = static_cast<uint32_t>(value.size());
    } else if (!value.empty()) {
      std::char_traits<wchar_t>::copy(store_ + e.value, value.data(), value.size());
    }
    e.valueLength = static_cast<uint32_t>(value.size());
    CompactIfWasteful();
    return;
  }
  // Room for the entry first, so that a failure leaves the store as it was.
  if (entryCount_ == entryRoom_) {
    const uint32_t room = std::max<uint32_t>(entryRoom_ == 0 ? firstEntries_ : 2 * entryRoom_, 1);
    auto* grown = static_cast<Entry*>(Take(room * sizeof(Entry)));
    if (entryCount_) std::memcpy(grown, entries_, entryCount_ * sizeof(Entry));
    Give(entries_, entryRoom_ * sizeof(Entry));
    entries_ = grown;
    entryRoom_ = room;
  }
  if (storeRoom_ == 0) {
    // The first value makes room for the usual values of the list at once.
    const size_t room = std::max(static_cast<size_t>(firstRoom_), name.size() + value.size());
    RequireStoreRoom(room);
    store_ = static_cast<wchar_t*>(Take(room * sizeof(wchar_t)));
    storeRoom_ = room;
  }
  Entry e{};
  e.name = Store(name, name.size());
  e.nameLength = static_cast<uint32_t>(name.size());
  e.value = Store(value, value.size());
  e.valueLength = static_cast<uint32_t>(value.size());
  e.valueRoom = e.valueLength;
  std::memmove(entries_ + at + 1, entries_ + at, (entryCount_ - at) * sizeof(Entry));
  entries_[at] = e;
  ++entryCount_;
}

void NameValueList::Append(std::wstring_view name, std::wstring_view value, std::wstring_view separator) {
  std::wstring_view stored;
  if (!Lookup(name, stored) || stored.empty()) {
    Set(name, value);
    return;
  }
  if (InStore(value) || InStore(separator)) {
    const std::wstring valueCopy(value), separatorCopy(separator);
    Append(name, valueCopy, separatorCopy);
    return;
  }
  Entry& e = entries_[LowerBound(name)];
  const size_t length = static_cast<size_t>(e.valueLength) + separator.size() + value.size();
  RequireStoreRoom(length);
  Reserve(e, length, e.valueLength);
  wchar_t* out = store_ + e.value + e.valueLength;
  std::char_traits<wchar_t>::copy(out, separator.data(), separator.size());
  std::char_traits<wchar_t>::copy(out + separator.size(), value.data(), value.size());
  e.valueLength = static_cast<uint32_t>(length);
  CompactIfWasteful();
}

bool NameValueList::Remove(std::wstring_view name) {
  const size_t at = LowerBound(name);
  if (at == entryCount_ || NameOf(entries_[at]) != name) return false;
  unused_ += entries_[at].nameLength + static_cast<size_t>(entries_[at].valueRoom);
  std::memmove(entries_ + at, entries_ + at + 1, (entryCount_ - at - 1) * sizeof(Entry));
  --entryCount_;
  if (entryCount_ == 0) {
    storeSize_ = 0;
    unused_ = 0;
    return true;
  }
  CompactIfWasteful();
  return true;
}

bool NameValueList::operator==(const NameValueList& other) const {
  if (entryCount_ != other.entryCount_) return false;
  for (size_t i = 0; i < entryCount_; ++i) {
    if (At(i) != other.At(i)) return false;
  }
  return true;
}

// ---- PDM objects ---------------------------------------------------------------------------------

void CPdmObject::Set(std::wstring_view name, std::wstring_view value, bool parameter) {
  Map(parameter).Set(name, value);
}

void CPdmObject::Append(std::wstring_view name, std::wstring_view value, std::wstring_view separator,
                        bool parameter) {
  Map(parameter).Append(name, value, separator);
}

std::wstring CPdmObject::Get(std::wstring_view name, bool parameter) const {
  std::wstring_view value;
  return Map(parameter).Lookup(name, value) ? std::wstring(value) : std::wstring();
}

bool CPdmObject::Has(std::wstring_view name, bool parameter) const {
  std::wstring_view value;
  return Map(parameter).Lookup(name, value);
}

void CPdmObject::Remove(std::wstring_view name, bool parameter) { Map(parameter).Remove(name); }

namespace {
std::atomic<uint64_t> g_releasedObjects{0};
std::atomic<uint64_t> g_objectSerials{0};
}  // namespace

uint64_t CPdmObject::NewSerial() { return g_objectSerials.fetch_add(1, std::memory_order_relaxed) + 1; }

CPdmObject::CPdmObject(const CPdmObject& other)
    : serial_(NewSerial()),
      statusCode_(other.statusCode_),
      elementName_(other.elementName_),
      id_(other.id_),
      attributes_(other.attributes_),
      parameters_(other.parameters_) {}

CPdmObject& CPdmObject::operator=(const CPdmObject& other) {
  if (this == &other) return *this;
  // Both copies are made before either list changes.
  NameValueList attributes(other.attributes_), parameters(other.parameters_);
  attributes_ = std::move(attributes);
  parameters_ = std::move(parameters);
  statusCode_ = other.statusCode_;
  elementName_ = other.elementName_;
  id_ = other.id_;
  return *this;
}

CPdmObject::CPdmObject(CPdmObject&& other) noexcept
    : serial_(NewSerial()),
      statusCode_(other.statusCode_),
      elementName_(other.elementName_),
      id_(other.id_),
      attributes_(std::move(other.attributes_)),
      parameters_(std::move(other.parameters_)) {}

CPdmObject& CPdmObject::operator=(CPdmObject&& other) {
  if (this == &other) return *this;
  attributes_ = std::move(other.attributes_);
  parameters_ = std::move(other.parameters_);
  statusCode_ = other.statusCode_;
  elementName_ = other.elementName_;
  id_ = other.id_;
  return *this;
}

CPdmObject::~CPdmObject() { g_releasedObjects.fetch_add(1, std::memory_order_relaxed); }

uint64_t CPdmObject::ReleasedCount() { return g_releasedObjects.load(std::memory_order_relaxed); }

void CPdmObject::Clear() {
  attributes_.clear();
  parameters_.clear();
}

const std::wstring& CAssemblyFile::NoText() {
  static const std::wstring* none = new std::wstring;  // never destroyed: nodes may outlive statics
  return *none;
}

CPdmObject& CAssemblyFile::FindOrCreateItem(const std::wstring& configName) {
  auto found = items_.find(configName);
  if (found != items_.end()) return *found->second;
  CModelPool* pool = items_.get_allocator().Pool();
  PoolPtr<CPdmObject> item = MakeInPool<CPdmObject>(pool, L"ITEM", L"ITEM", pool);
  CPdmObject& result = *item;
  items_.emplace(configName, std::move(item));
  return result;
}

CPdmObject* CAssemblyFile::FindItem(const std::wstring& configName) const {
  auto found = items_.find(configName);
  return found == items_.end() ? nullptr : found->second.get();
}

void CAssemblyFile::Clear() {
  items_.clear();
  doc_.Clear();
}

std::wstring CAssemblyFile::HeaderText() const {
  CDocHdr header;
  auto copy = [](const CPdmObject& object, const wchar_t* name, auto setter, CDocHdr& target) {
    std::wstring value = object.Get(name, false);
    if (!value.empty()) (target.*setter)(std::move(value));
  };
  copy(file_, L"FILE.FILE_ID", &CDocHdr::SetDatasetId, header);
  copy(file_, L"FILE.VERSION", &CDocHdr::SetDatasetRevision, header);
  copy(file_, L"FILE.FILE_NAME", &CDocHdr::SetDatasetName, header);
  copy(doc_, L"DOC.DOC_KEY", &CDocHdr::SetDocId, header);
  copy(doc_, L"DOC.REVISION", &CDocHdr::SetDocRevision, header);
  copy(doc_, L"DOC.STATUS", &CDocHdr::SetDocStatus, header);
  if (!mainConfiguration_->empty()) {
    if (const CPdmObject* item = FindItem(*mainConfiguration_)) {
      copy(*item, L"ITEM.ITEM_KEY", &CDocHdr::SetItemId, header);
      copy(*item, L"ITEM.REVISION", &CDocHdr::SetItemRevision, header);
      copy(*item, L"ITEM.STATUS", &CDocHdr::SetItemStatus, header);
    }
  }
  header.SetFileEditable(L"0");
  return header.Write();
}

// ---- Links -------------------------------------------------------------------------------------

CFileLink::CFileLink(std::wstring_view firstFile, std::wstring_view secondFile, long mask, double quantity,
                     long findNumber, std::wstring_view parentConfig, std::wstring_view childConfig, CModelPool* pool,
                     long secondPosition)
    : pool_(pool), mask_(mask), quantity_(quantity), findNumber_(findNumber), secondPosition_(secondPosition) {
  const std::wstring_view texts[4] = {firstFile, secondFile, parentConfig, childConfig};
  for (size_t i = 0; i < 4; ++i) starts_[i + 1] = starts_[i] + texts[i].size();
  if (starts_[4] == 0) return;
  texts_ = CPoolAllocator<wchar_t>(pool_).allocate(starts_[4]);
  for (size_t i = 0; i < 4; ++i) std::char_traits<wchar_t>::copy(texts_ + starts_[i], texts[i].data(), texts[i].size());
}

CFileLink::~CFileLink() {
  if (texts_) CPoolAllocator<wchar_t>(pool_).deallocate(texts_, starts_[4]);
}

CContextualLink::CContextualLink(std::wstring contextFile, std::wstring driverFile, std::wstring impactedFile,
                                 long linkType, std::wstring fromElement, std::wstring toElement,
                                 const VARIANT& additionalFields, long kind)
    : contextFile_(std::move(contextFile)),
      driverFile_(std::move(driverFile)),
      impactedFile_(std::move(impactedFile)),
      linkType_(linkType),
      fromElement_(std::move(fromElement)),
      toElement_(std::move(toElement)),
      kind_(kind) {
  VariantInit(&additionalFields_);
  // A by-reference value is copied by its value: the caller's variable does not outlive the call.
  HRESULT hr = VariantCopyInd(&additionalFields_, &additionalFields);
  if (FAILED(hr)) _com_issue_error(hr);
}

CContextualLink::~CContextualLink() { VariantClear(&additionalFields_); }

// ---- File positions by key ------------------------------------------------------------------------

size_t KeySlotHash(std::wstring_view key) {
  const size_t hash = std::hash<std::wstring_view>()(key);
  return hash == 0 ? 1 : hash;  // 0 marks an empty slot
}

// Doubles an open-addressed table of slots taken from the pool (16 at first); each taken slot is
// moved to the empty slot `place` finds for it in the new table. At most half the slots are taken,
// so that a probe ends soon.
template <typename Slot, typename Place>
void GrowSlots(CModelPool* pool, Slot*& slots, size_t& capacity, Place place) {
  const size_t grown = capacity == 0 ? 16 : 2 * capacity;
  CPoolAllocator<Slot> allocator(pool);
  Slot* fresh = allocator.allocate(grown);
  for (size_t i = 0; i < grown; ++i) new (&fresh[i]) Slot{};
  Slot* old = slots;
  const size_t oldCapacity = capacity;
  slots = fresh;
  capacity = grown;
  for (size_t i = 0; i < oldCapacity; ++i)
    if (old[i].hash != 0) *place(old[i]) = old[i];
  if (old) allocator.deallocate(old, oldCapacity);
}

FilesOrderMap::Slot* FilesOrderMap::Probe(std::wstring_view key, size_t hash) const {
  const size_t mask = capacity_ - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.hash == 0 || (slot.hash == hash && slot.entry.first == key)) return &slot;
  }
}

FilesOrderMap::const_iterator FilesOrderMap::find(std::wstring_view key) const {
  if (size_ == 0) return nullptr;
  return find(key, KeySlotHash(key));
}

FilesOrderMap::const_iterator FilesOrderMap::find(std::wstring_view key, size_t hash) const {
  if (size_ == 0) return nullptr;
  const Slot* slot = Probe(key, hash);
  return slot->hash == 0 ? nullptr : &slot->entry;
}

void FilesOrderMap::Grow() {
  GrowSlots(pool_, slots_, capacity_, [this](const Slot& slot) { return Probe(slot.entry.first, slot.hash); });
}

long& FilesOrderMap::Place(std::wstring_view key, size_t hash) {
  if (capacity_ == 0 || 2 * (size_ + 1) > capacity_) Grow();
  Slot* slot = Probe(key, hash);
  if (slot->hash != 0) return slot->entry.second;
  // The key's own copy.
  const wchar_t* characters = StoreKey(key);
  slot->entry = value_type{std::wstring_view(characters, key.size()), 0};
  slot->hash = hash;
  ++size_;
  return slot->entry.second;
}

const wchar_t* FilesOrderMap::StoreKey(std::wstring_view key) {
  if (key.empty()) return nullptr;
  if (key.size() > keyRoom_) {
    // A new block; the rest of the one before stays unused.
    const size_t room = std::max(kKeyBlockCharacters, key.size());
    const size_t bytes = sizeof(KeyBlock) + room * sizeof(wchar_t);
    auto* block = reinterpret_cast<KeyBlock*>(CPoolAllocator<char>(pool_).allocate(bytes));
    block->previous = keys_;
    block->characters = room;
    keys_ = block;
    nextKey_ = reinterpret_cast<wchar_t*>(block + 1);
    keyRoom_ = room;
  }
  wchar_t* characters = nextKey_;
  std::char_traits<wchar_t>::copy(characters, key.data(), key.size());
  nextKey_ += key.size();
  keyRoom_ -= key.size();
  return characters;
}

void FilesOrderMap::clear() {
  while (keys_) {
    KeyBlock* previous = keys_->previous;
    CPoolAllocator<char>(pool_).deallocate(reinterpret_cast<char*>(keys_),
                                           sizeof(KeyBlock) + keys_->characters * sizeof(wchar_t));
    keys_ = previous;
  }
  nextKey_ = nullptr;
  keyRoom_ = 0;
  if (slots_) CPoolAllocator<Slot>(pool_).deallocate(slots_, capacity_);
  slots_ = nullptr;
  capacity_ = 0;
  size_ = 0;
}

// ---- File nodes by position -------------------------------------------------------------------------

PoolPtr<CAssemblyFile>& AssemblyFileMap::operator[](long position) {
  if (position < 0) throw std::out_of_range("a file's position is at least 0");
  const size_t index = static_cast<size_t>(position);
  if (index >= slots_.size()) slots_.resize(index + 1);
  std::optional<value_type>& slot = slots_[index];
  if (!slot) {
    slot.emplace(position, nullptr);
    ++size_;
  }
  return slot->second;
}

PoolPtr<CAssemblyFile>& AssemblyFileMap::at(long position) {
  const size_t index = IndexOf(position);
  if (index == slots_.size()) throw std::out_of_range("no file at that position");
  return slots_[index]->second;
}

const PoolPtr<CAssemblyFile>& AssemblyFileMap::at(long position) const {
  const size_t index = IndexOf(position);
  if (index == slots_.size()) throw std::out_of_range("no file at that position");
  return slots_[index]->second;
}

void AssemblyFileMap::clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  size_ = 0;
}

// ---- Links by key ------------------------------------------------------------------------------------

FileLinkMap::Slot* FileLinkMap::Probe(std::wstring_view key, size_t hash) const {
  const size_t mask = capacity_ - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.hash == 0 || (slot.hash == hash && slot.entry->value.first == key)) return &slot;
  }
}

FileLinkMap::value_type* FileLinkMap::FindEntry(std::wstring_view key) const {
  if (size_ == 0) return nullptr;
  return FindEntry(key, KeySlotHash(key));
}

FileLinkMap::value_type* FileLinkMap::FindEntry(std::wstring_view key, size_t hash) const {
  if (size_ == 0) return nullptr;
  const Slot* slot = Probe(key, hash);
  return slot->hash == 0 ? nullptr : &slot->entry->value;
}

PoolPtr<CFileLink>& FileLinkMap::at(std::wstring_view key) {
  value_type* value = FindEntry(key);
  if (!value) throw std::out_of_range("no link of that key");
  return value->second;
}

const PoolPtr<CFileLink>& FileLinkMap::at(std::wstring_view key) const {
  const value_type* value = FindEntry(key);
  if (!value) throw std::out_of_range("no link of that key");
  return value->second;
}

void FileLinkMap::Grow() {
  GrowSlots(pool_, slots_, capacity_,
            [this](const Slot& slot) { return Probe(slot.entry->value.first, slot.hash); });
}

std::pair<FileLinkMap::iterator, bool> FileLinkMap::Insert(std::wstring_view key, size_t hash) {
  if (size_ != 0) {
    Slot* slot = Probe(key, hash);
    if (slot->hash != 0) return {iterator(this, &slot->entry->value, SIZE_MAX), false};
  }
  // Every allocation is made before the map changes: a failure leaves it as it was.
  if (capacity_ == 0 || 2 * (size_ + 1) > capacity_) Grow();
  CPoolAllocator<char> allocator(pool_);
  const size_t bytes = sizeof(Entry) + key.size() * sizeof(wchar_t);
  char* block = allocator.allocate(bytes);
  auto* characters = reinterpret_cast<wchar_t*>(block + sizeof(Entry));
  if (!key.empty()) std::char_traits<wchar_t>::copy(characters, key.data(), key.size());
  Entry* entry = new (block) Entry{value_type{std::wstring_view(characters, key.size()), nullptr}};
  try {
    Order(entry);
  } catch (...) {
    DeleteEntry(entry);
    throw;
  }
  *Probe(key, hash) = Slot{hash, entry};
  ++size_;
  return {iterator(this, &entry->value, SIZE_MAX), true};
}

void FileLinkMap::Order(Entry* entry) {
  if (!ordered_) return;
  const Utf16Less less;
  const std::wstring_view key = entry->value.first;
  // The first run whose last key sorts after the new one; the run before it takes the key.
  const auto after = std::lower_bound(runsByLast_.begin(), runsByLast_.end(), key, [&](size_t run, std::wstring_view k) {
    return less(runs_[run].back()->value.first, k);
  });
  if (after != runsByLast_.begin()) {
    // Its last key stays below the next run's: the runs stay in the order of their last keys.
    runs_[*(after - 1)].push_back(entry);
    return;
  }
  // A key below every run's last starts a run of its own, first by its last key. Keys that come in
  // no order would make a run each, each new one moving the whole list of runs: past a few runs
  // they are dropped, and the next walk sorts the table once.
  if (runs_.size() >= kMostRuns) {
    runs_.clear();
    runsByLast_.clear();
    ordered_ = false;
    return;
  }
  if (runsByLast_.size() == runsByLast_.capacity()) runsByLast_.reserve(std::max<size_t>(8, 2 * runsByLast_.size()));
  if (runs_.size() == runs_.capacity()) runs_.reserve(std::max<size_t>(8, 2 * runs_.size()));
  std::vector<Entry*> run;
  run.push_back(entry);
  runs_.push_back(std::move(run));
  runsByLast_.insert(runsByLast_.begin(), runs_.size() - 1);
}

std::pair<FileLinkMap::iterator, bool> FileLinkMap::emplace(std::wstring_view key, PoolPtr<CFileLink> link) {
  std::pair<iterator, bool> result = Insert(key, KeySlotHash(key));
  if (result.second) result.first->second = std::move(link);
  return result;
}

std::pair<FileLinkMap::iterator, bool> FileLinkMap::insert_or_assign(std::wstring_view key, PoolPtr<CFileLink> link) {
  return insert_or_assign(key, KeySlotHash(key), std::move(link));
}

std::pair<FileLinkMap::iterator, bool> FileLinkMap::insert_or_assign(std::wstring_view key, size_t hash,
                                                                     PoolPtr<CFileLink> link) {
  std::pair<iterator, bool> result = Insert(key, hash);
  result.first->second = std::move(link);
  return result;
}

void FileLinkMap::DeleteEntry(Entry* entry) {
  const size_t bytes = sizeof(Entry) + entry->value.first.size() * sizeof(wchar_t);
  entry->~Entry();
  CPoolAllocator<char>(pool_).deallocate(reinterpret_cast<char*>(entry), bytes);
}

size_t FileLinkMap::erase(std::wstring_view key) {
  if (size_ == 0) return 0;
  Slot* slot = Probe(key, KeySlotHash(key));
  if (slot->hash == 0) return 0;
  Entry* entry = slot->entry;
  // The slots after it that could have stood in its place move back (no marks of removed keys are
  // left, so that probes stay short).
  const size_t mask = capacity_ - 1;
  size_t hole = static_cast<size_t>(slot - slots_);
  for (size_t i = (hole + 1) & mask; slots_[i].hash != 0; i = (i + 1) & mask) {
    const size_t home = slots_[i].hash & mask;
    // The slot may move to the hole when its home lies cyclically outside (hole, i].
    const bool movable = hole <= i ? (home <= hole || home > i) : (home <= hole && home > i);
    if (movable) {
      slots_[hole] = slots_[i];
      hole = i;
    }
  }
  slots_[hole] = Slot{0, nullptr};
  --size_;
  // The order is made anew from the table at the next walk.
  runs_.clear();
  runsByLast_.clear();
  ordered_ = false;
  DeleteEntry(entry);
  return 1;
}

void FileLinkMap::erase(const_iterator position) {
  if (position.value_) erase(position.value_->first);
}

const std::vector<FileLinkMap::Entry*>& FileLinkMap::SortOrder() const {
  const auto less = [](const Entry* a, const Entry* b) { return Utf16Less()(a->value.first, b->value.first); };
  if (!ordered_) {
    std::vector<Entry*> all;
    all.reserve(size_);
    for (size_t i = 0; i < capacity_; ++i)
      if (slots_[i].hash != 0) all.push_back(slots_[i].entry);
    std::sort(all.begin(), all.end(), less);
    runs_.clear();
    runsByLast_.clear();
    if (!all.empty()) {
      runs_.push_back(std::move(all));
      runsByLast_.assign(1, 0);
    }
    ordered_ = true;
  }
  static const std::vector<Entry*> kNone;
  if (runs_.empty()) return kNone;  // no run is ever empty
  // The runs are merged two by two, neighbours in the list, until one is left.
  while (runs_.size() > 1) {
    std::vector<std::vector<Entry*>> merged;
    merged.reserve((runs_.size() + 1) / 2);
    for (size_t i = 0; i < runs_.size(); i += 2) {
      if (i + 1 == runs_.size()) {
        merged.push_back(std::move(runs_[i]));
        break;
      }
      std::vector<Entry*> both;
      both.reserve(runs_[i].size() + runs_[i + 1].size());
      std::merge(runs_[i].begin(), runs_[i].end(), runs_[i + 1].begin(), runs_[i + 1].end(), std::back_inserter(both),
                 less);
      merged.push_back(std::move(both));
    }
    runs_ = std::move(merged);
    runsByLast_.assign(1, 0);
  }
  return runs_.front();
}

FileLinkMap::value_type* FileLinkMap::First() const {
  const std::vector<Entry*>& order = SortOrder();
  return order.empty() ? nullptr : &order.front()->value;
}

FileLinkMap::value_type* FileLinkMap::Next(const value_type* value, size_t& index) const {
  if (!value) return nullptr;
  const std::vector<Entry*>& order = SortOrder();
  if (index >= order.size() || &order[index]->value != value) {
    // The place of a key found by find(), or of one whose order was made anew since.
    auto at = std::lower_bound(order.begin(), order.end(), value->first, [](const Entry* e, std::wstring_view key) {
      return Utf16Less()(e->value.first, key);
    });
    if (at == order.end() || &(*at)->value != value) {
      index = SIZE_MAX;
      return nullptr;
    }
    index = static_cast<size_t>(at - order.begin());
  }
  ++index;
  if (index >= order.size()) {
    index = SIZE_MAX;
    return nullptr;
  }
  return &order[index]->value;
}

void FileLinkMap::clear() {
  if (ordered_) {
    // The runs hold every entry, mostly in the order they were made (and lie in memory): walked so
    // rather than in the table's order of hashes, each entry is not a read from far away.
    for (const std::vector<Entry*>& run : runs_)
      for (Entry* entry : run) DeleteEntry(entry);
  } else {
    for (size_t i = 0; i < capacity_; ++i)
      if (slots_[i].hash != 0) DeleteEntry(slots_[i].entry);
  }
  if (slots_) CPoolAllocator<Slot>(pool_).deallocate(slots_, capacity_);
  slots_ = nullptr;
  capacity_ = 0;
  size_ = 0;
  runs_.clear();
  runs_.shrink_to_fit();
  runsByLast_.clear();
  runsByLast_.shrink_to_fit();
  ordered_ = true;
}

// ---- The model ---------------------------------------------------------------------------------

CAssemblyFile* CDependencyModel::FindFile(std::wstring_view fileKey) const { return FileAt(PositionOf(fileKey)); }

CAssemblyFile* CDependencyModel::FindFile(std::wstring_view fileKey, size_t hash) const {
  return FileAt(PositionOf(fileKey, hash));
}

long CDependencyModel::PositionOf(std::wstring_view fileKey) const {
  auto position = m_mapFilesOrder.find(fileKey);
  return position == m_mapFilesOrder.end() ? -1 : position->second;
}

long CDependencyModel::PositionOf(std::wstring_view fileKey, size_t hash) const {
  auto position = m_mapFilesOrder.find(fileKey, hash);
  return position == m_mapFilesOrder.end() ? -1 : position->second;
}

void CDependencyModel::ClearFile(CAssemblyFile& file) {
  // The items' entries go at the indexes' next use: the items are released here, so the indexes
  // are rid of them then, and an item made later at the same address has another serial.
  file.Clear();
}

void CDependencyModel::ForgetRemovedObjects() {
  const uint64_t released = CPdmObject::ReleasedCount();
  if (released == m_releasesSeen) return;
  // Every object the file nodes hold now, by kind.
  std::unordered_set<const CPdmObject*> files, docs, items;
  for (const auto& [position, file] : m_mapAssemblyFiles) {
    if (!file) continue;
    files.insert(&file->FileObject());
    docs.insert(&file->DocObject());
    for (const auto& [config, item] : file->Items())
      if (item) items.insert(item.get());
  }
  auto prune = [](ObjectIndex& index, const std::unordered_set<const CPdmObject*>& objects) {
    for (auto entry = index.begin(); entry != index.end();) {
      const CPdmObject* object = entry->second.Object();
      // A held object is read only after it is known to be held.
      if (object != nullptr && objects.count(object) != 0 && object->Serial() == entry->second.Serial()) {
        ++entry;
      } else {
        entry = index.erase(entry);
      }
    }
  };
  prune(m_mapFileObjects, files);
  prune(m_mapDocObjects, docs);
  prune(m_mapItemObjects, items);
  m_releasesSeen = released;
}

CDependencyModel::CDependencyModel()
    : m_mapFilesOrder(&m_pool), m_mapFileLinks(&m_pool) {}

CDependencyModel::~CDependencyModel() { ClearModel(); }

void CDependencyModel::ClearModel() {
  // The nodes' blocks are not kept one by one: the pool lets them all go at the end.
  m_pool.BeginRelease();
  // The indexes point into the file nodes: they go first.
  m_mapFileObjects.clear();
  m_mapDocObjects.clear();
  m_mapItemObjects.clear();
  m_mapFileChildren.clear();
  m_vecContextualLinks.clear();
  m_mapFileLinks.clear();
  m_mapFilesOrder.clear();
  m_mapAssemblyFiles.clear();
  m_fileKeyAddedAgain = false;
  m_pool.Release();
}
