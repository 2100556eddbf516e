#include "Linkweave/Dependency/ChildList.h"

#include <algorithm>
#include <functional>
#include <new>
#include <utility>

size_t CChildList::HashOf(long position, std::wstring_view cadUniqueId) noexcept {
  const size_t hash =
      std::hash<std::wstring_view>()(cadUniqueId) ^ (static_cast<size_t>(position) * 0x9E3779B97F4A7C15ull);
  return hash == 0 ? 1 : hash;  // 0 marks an empty bucket and a gap
}

size_t CChildList::Find(long position, std::wstring_view cadUniqueId, size_t hash) const noexcept {
  if (chains_ == 0) return kNone;
  const size_t mask = buckets_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Bucket& bucket = buckets_[i];
    if (bucket.hash == 0) return kNone;
    if (bucket.hash != hash) continue;
    // Every instance of a chain has its key: the first one's is compared.
    const CChildEntry& first = slots_[bucket.head].entry;
    if (first.position == position && first.cadUniqueId == cadUniqueId) return i;
  }
}

size_t CChildList::FreeBucket(size_t hash) const noexcept {
  const size_t mask = buckets_.size() - 1;
  size_t i = hash & mask;
  while (buckets_[i].hash != 0) i = (i + 1) & mask;
  return i;
}

void CChildList::Rehash(size_t capacity) {
  std::vector<Bucket> old(capacity);
  old.swap(buckets_);
  for (const Bucket& bucket : old)
    if (bucket.hash != 0) buckets_[FreeBucket(bucket.hash)] = bucket;
}

void CChildList::EraseBucket(size_t hole) noexcept {
  const size_t mask = buckets_.size() - 1;
  for (size_t i = (hole + 1) & mask; buckets_[i].hash != 0; i = (i + 1) & mask) {
    const size_t home = buckets_[i].hash & mask;
    // The bucket may move to the hole when its home lies cyclically outside (hole, i].
    const bool movable = hole <= i ? (home <= hole || home > i) : (home <= hole && home > i);
    if (movable) {
      buckets_[hole] = buckets_[i];
      hole = i;
    }
  }
  buckets_[hole] = Bucket{};
  --chains_;
}

void CChildList::push_back(CChildEntry entry) {
  // The memory is taken before anything changes: the room for one more place, then the room for
  // the chain of a (child, id) not yet in the list.
  const size_t hash = HashOf(entry.position, entry.cadUniqueId);
  if (slots_.size() == slots_.capacity()) slots_.reserve(std::max<size_t>(4, 2 * slots_.capacity()));
  size_t bucket = Find(entry.position, entry.cadUniqueId, hash);
  if (bucket == kNone && 2 * (chains_ + 1) > buckets_.size()) Rehash(std::max<size_t>(8, 2 * buckets_.size()));

  const size_t place = slots_.size();
  slots_.push_back(Slot{std::move(entry), kNone, hash});  // within the room: moves the texts only
  if (bucket == kNone) {
    buckets_[FreeBucket(hash)] = Bucket{hash, place, place};
    ++chains_;
  } else {
    slots_[buckets_[bucket].tail].next = place;
    buckets_[bucket].tail = place;
  }
  ++size_;
}

bool CChildList::RemoveFirst(long position, std::wstring_view cadUniqueId) noexcept {
  const size_t bucket = Find(position, cadUniqueId, HashOf(position, cadUniqueId));
  if (bucket == kNone) return false;
  Slot& slot = slots_[buckets_[bucket].head];
  buckets_[bucket].head = slot.next;
  if (slot.next == kNone) EraseBucket(bucket);
  // The gap gives its texts back at once.
  slot.entry = CChildEntry{};
  slot.next = kNone;
  slot.hash = 0;
  --size_;
  ++gaps_;
  if (gaps_ > size_) CloseGaps();
  return true;
}

void CChildList::CloseGaps() noexcept {
  if (size_ == 0) {
    clear();
    return;
  }
  // The chains are made anew as the instances move, in a table sized for the chains left when the
  // one held is far larger (and memory can be had for it).
  size_t capacity = 8;
  while (capacity < 2 * chains_) capacity *= 2;
  if (buckets_.size() > 4 * capacity) {
    try {
      std::vector<Bucket>(capacity).swap(buckets_);
    } catch (const std::bad_alloc&) {
      std::fill(buckets_.begin(), buckets_.end(), Bucket{});
    }
  } else {
    std::fill(buckets_.begin(), buckets_.end(), Bucket{});
  }
  chains_ = 0;
  size_t kept = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].hash == 0) continue;
    if (kept != i) slots_[kept] = std::move(slots_[i]);
    Slot& slot = slots_[kept];
    slot.next = kNone;
    // The chain of its (child, id) among those made so far (their places are final), else a new one.
    size_t bucket = Find(slot.entry.position, slot.entry.cadUniqueId, slot.hash);
    if (bucket == kNone) {
      buckets_[FreeBucket(slot.hash)] = Bucket{slot.hash, kept, kept};
      ++chains_;
    } else {
      slots_[buckets_[bucket].tail].next = kept;
      buckets_[bucket].tail = kept;
    }
    ++kept;
  }
  slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(kept), slots_.end());
  gaps_ = 0;
}

void CChildList::clear() noexcept {
  std::vector<Slot>().swap(slots_);
  std::vector<Bucket>().swap(buckets_);
  chains_ = 0;
  size_ = 0;
  gaps_ = 0;
}
