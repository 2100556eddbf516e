// The CAD instances under one parent file of the dependency model, in the order they were added.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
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
// (child, id) are chained in the order they were added, the chain found by hashing. A removed
// instance leaves a gap that walks step over; the gaps are closed once they outnumber the
// instances, so that a walk stays linear in the instances.
class CChildList {
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // One place of the list: an instance, or a gap where one was taken away.
  struct Slot {
    CChildEntry entry;
    size_t next = kNone;  // the next place of the same (child, id)
    bool present = true;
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
      while (at_ != end_ && !at_->present) ++at_;
    }
    const Slot* at_ = nullptr;
    const Slot* end_ = nullptr;
  };
  using iterator = const_iterator;
  using value_type = CChildEntry;

  CChildList() = default;
  // The chains name places in the list: a copy would have to build them anew, and nothing copies.
  CChildList(const CChildList&) = delete;
  CChildList& operator=(const CChildList&) = delete;
  CChildList(CChildList&&) noexcept = default;
  CChildList& operator=(CChildList&&) noexcept = default;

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
  // Where the instances of one (child, id) stand, first and last; each names the next.
  struct Chain {
    size_t head = kNone;
    size_t tail = kNone;
  };
  struct Key {
    long position;
    std::wstring cadUniqueId;
  };
  struct KeyView {
    long position;
    std::wstring_view cadUniqueId;
  };
  static KeyView ViewOf(const Key& key) { return KeyView{key.position, key.cadUniqueId}; }
  static KeyView ViewOf(const KeyView& key) { return key; }
  struct KeyHash {
    using is_transparent = void;
    template <typename K>
    size_t operator()(const K& key) const noexcept {
      const KeyView view = ViewOf(key);
      return std::hash<std::wstring_view>()(view.cadUniqueId) ^
             (static_cast<size_t>(view.position) * 0x9E3779B97F4A7C15ull);
    }
  };
  struct KeyEqual {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
      const KeyView x = ViewOf(a), y = ViewOf(b);
      return x.position == y.position && x.cadUniqueId == y.cadUniqueId;
    }
  };

  // Appends the place to the chain of its (child, id).
  void AppendToChain(Chain& chain, size_t place) noexcept;
  // Moves the instances over the gaps, in their order, and chains them anew.
  void CloseGaps() noexcept;

  std::vector<Slot> slots_;
  std::unordered_map<Key, Chain, KeyHash, KeyEqual> chains_;
  size_t size_ = 0;  // instances
  size_t gaps_ = 0;  // removed instances still in `slots_`
};
