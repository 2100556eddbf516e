#include "Linkweave/Dependency/ChildList.h"

#include <algorithm>
#include <utility>

void CChildList::AppendToChain(Chain& chain, size_t place) noexcept {
  if (chain.tail == kNone) {
    chain.head = place;
  } else {
    slots_[chain.tail].next = place;
  }
  chain.tail = place;
}

void CChildList::push_back(CChildEntry entry) {
  // The memory is taken before anything changes: the room for one more place, then the chain of a
  // (child, id) not yet in the list.
  if (slots_.size() == slots_.capacity()) slots_.reserve(std::max<size_t>(4, 2 * slots_.capacity()));
  auto chain = chains_.find(KeyView{entry.position, entry.cadUniqueId});
  if (chain == chains_.end()) chain = chains_.emplace(Key{entry.position, entry.cadUniqueId}, Chain{}).first;
  const size_t place = slots_.size();
  slots_.push_back(Slot{std::move(entry), kNone, true});  // within the room: moves the texts only
  AppendToChain(chain->second, place);
  ++size_;
}

bool CChildList::RemoveFirst(long position, std::wstring_view cadUniqueId) noexcept {
  auto chain = chains_.find(KeyView{position, cadUniqueId});
  if (chain == chains_.end()) return false;
  Slot& slot = slots_[chain->second.head];
  chain->second.head = slot.next;
  if (chain->second.head == kNone) chains_.erase(chain);
  // The gap gives its texts back at once.
  slot.entry = CChildEntry{};
  slot.next = kNone;
  slot.present = false;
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
  for (auto& [key, chain] : chains_) chain = Chain{};
  size_t kept = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].present) continue;
    if (kept != i) slots_[kept] = std::move(slots_[i]);
    Slot& slot = slots_[kept];
    slot.next = kNone;
    // Every instance's (child, id) has its chain: found without a failure.
    AppendToChain(chains_.find(KeyView{slot.entry.position, slot.entry.cadUniqueId})->second, kept);
    ++kept;
  }
  slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(kept), slots_.end());
  gaps_ = 0;
}

void CChildList::clear() noexcept {
  std::vector<Slot>().swap(slots_);
  chains_.clear();
  size_ = 0;
  gaps_ = 0;
}
