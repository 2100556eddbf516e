// The CAD instances under one parent file of the dependency model, in the order they were added.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// One CAD instance under a parent file: the child's position, its configuration as the caller gave
// it (possibly empty) and its CAD unique id. A child appears once per instance.
struct CChildEntry {
  long position = 0;
  std::wstring configName;
  std::wstring cadUniqueId;
};

// The instances of one parent in the order they were added; the same child may be there several
// times, with the same or with different ids. An instance is taken away by its child position and
// CAD unique id: of the instances that match, the one added first goes, the others keep their
// places. Adding and taking away cost the same whatever the list holds: the instances of each
// (child, id) are chained in the order they were added, and the chains stand in one hash table
// (open addressing) that holds no copy of the keys: a chain's key is that of its first instance. A
// removed instance leaves a gap that walks step over; the gaps are closed once they outnumber the
// instances, so that a walk stays linear in the instances.
class CChildList {
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // One place of the list: an instance, or a gap (hash 0) where one was taken away.
  struct Slot {
    CChildEntry entry;
    size_t next = kNone;  // the next place of the same (child, id)
    size_t hash = 0;      // of its (child, id), never 0 for an instance
  };

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = CChildEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const CChildEntry*;
    using reference = const CChildEntry&;

    const_iterator() = default;
    reference operator*() const { return at_->entry; }
    pointer operator->() const { return &at_->entry; }
    const_iterator& operator++() {
      ++at_;
      SkipGaps();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }
    bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

   private:
    friend class CChildList;
    const_iterator(const Slot* at, const Slot* end) : at_(at), end_(end) { SkipGaps(); }
    void SkipGaps() {
      while (at_ != end_ && at_->hash == 0) ++at_;
    }
    const Slot* at_ = nullptr;
    const Slot* end_ = nullptr;
  };
  using iterator = const_iterator;
  using value_type = CChildEntry;

  CChildList() = default;

  // Adds an instance at the end. A failure (memory) leaves the list as it was.
  void push_back(CChildEntry entry);
  // Takes away the first instance of the child with that CAD unique id (exact comparison); false
  // when there is none, and the list is unchanged.
  bool RemoveFirst(long position, std::wstring_view cadUniqueId) noexcept;

  const_iterator begin() const { return const_iterator(slots_.data(), slots_.data() + slots_.size()); }
  const_iterator end() const { return const_iterator(slots_.data() + slots_.size(), slots_.data() + slots_.size()); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() noexcept;

 private:
  // The chain of one (child, id): its first and last places. Hash 0 marks an empty bucket.
  struct Bucket {
    size_t hash = 0;
    size_t head = kNone;
    size_t tail = kNone;
  };

  static size_t HashOf(long position, std::wstring_view cadUniqueId) noexcept;
  // The bucket of the (child, id), or kNone.
  size_t Find(long position, std::wstring_view cadUniqueId, size_t hash) const noexcept;
  // The empty bucket where a chain of that hash goes (the table has room).
  size_t FreeBucket(size_t hash) const noexcept;
  // A table of `capacity` buckets (a power of two) with the chains of this one.
  void Rehash(size_t capacity);
  // Empties the bucket, moving back the buckets after it that could have stood in its place, so
  // that no mark of a removed chain is left.
  void EraseBucket(size_t hole) noexcept;
  // Moves the instances over the gaps, in their order, and chains them anew.
  void CloseGaps() noexcept;

  std::vector<Slot> slots_;
  std::vector<Bucket> buckets_;  // a power of two of them, or none; at most half are used
  size_t chains_ = 0;            // buckets in use
  size_t size_ = 0;              // instances
  size_t gaps_ = 0;              // removed instances still in `slots_`
};
