/*
 * Keeps the test server's objects, identified by type, key and revision, and its numbered links,
 * together with secondary indexes and nested undo levels. Callers may change objects through the
 * pointers lookups return. HandOut records each such object with a copy of what the indexes last
 * saw, and SettleRecent or Settle later compares the two and re-indexes, so every indexed query
 * settles first. Links sit in a map ordered by number, with from-key and to-key indexes and a
 * cached vector view. A Transaction pushes an undo level, each change keeps the earlier state once
 * per level, and CommitLevel merges or Rollback restores.
 */
#include "testing/pdmserver/Store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace pdmserver {
namespace {

// Pairs of attribute names holding a referenced key and its revision. The position in kReferences
// is the int stored in ReferenceKey, and Naming casts its Reference to that position.
struct ReferenceAttributes {
  const char* key;
  const char* revision;
};
constexpr ReferenceAttributes kReferences[] = {
    {"doc", "docRevision"}, {"of", "ofRevision"}, {"variantOf", "variantOfRevision"}};

// A missing attribute reads as empty, so an object without a reference is still indexed under an
// empty key and revision.
std::string StoreAttributeOf(const Object& o, const char* name) {
  auto it = o.attributes.find(name);
  return it == o.attributes.end() ? std::string() : it->second;
}

// What the indexes of changing things read of an object.
bool SameIndexed(const Object& a, const Object& b) {
  // Every field the changing indexes read. When none differ, SettleOne skips the re-indexing.
  return a.name == b.name && a.status == b.status && a.owner == b.owner && a.lockedBy == b.lockedBy &&
         a.attributes == b.attributes;
}

// The find with a string_view relies on the map's comparator accepting it, so a string is only
// built when a new value bucket is needed.
template <class Map>
void AddTo(Map& index, std::string_view value, Object* o) {
  auto it = index.find(value);
  if (it == index.end()) it = index.emplace(std::string(value), typename Map::mapped_type{}).first;
  it->second.insert(o);
}

// A missing value is ignored. A bucket left empty is erased, so the indexes never hold empty sets.
template <class Map, class Key, class Entry>
void DropFrom(Map& index, const Key& value, const Entry& entry) {
  auto it = index.find(value);
  if (it == index.end()) return;
  it->second.erase(entry);
  if (it->second.empty()) index.erase(it);
}

}  // namespace

// Each byte is cast to unsigned char before std::toupper, which keeps bytes above 127 valid
// arguments. Example: "logo.Bmp" gives "LOGO.BMP".
std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// One field keeps one entry. Example: with table DOC, both "DOC.TITLE" and "TITLE" erase
// "DOC.TITLE" and set "TITLE". The change goes straight into attributes, so the attribute index
// only sees it once the object has been handed out and settled.
void SetField(Object& object, std::string_view table, std::string_view name, std::string value) {
  std::string prefix = std::string(table) + ".";
  std::string bare(name.substr(0, prefix.size()) == prefix ? name.substr(prefix.size()) : name);
  object.attributes.erase(prefix + bare);
  object.attributes[std::move(bare)] = std::move(value);
}

// Orders by type, then key, then revision.
bool Store::StoreOrder::operator()(const Object* a, const Object* b) const {
  if (int c = a->type.compare(b->type)) return c < 0;
  if (int c = a->key.compare(b->key)) return c < 0;
  return a->revision < b->revision;
}

// ---- copies ------------------------------------------------------------------------------------------

Store::Store(const Store& other) { CopyFrom(other); }

Store& Store::operator=(const Store& other) {
  if (this != &other) {
    *this = Store();
    CopyFrom(other);
  }
  return *this;
}

// Only data and counters are copied. Both kinds of index hold pointers or numbers into this
// store's own maps, so they are rebuilt. Undo levels and hand-out records are not taken over.
void Store::CopyFrom(const Store& other) {
  objects_ = other.objects_;
  links_ = other.links_;
  nextLink_ = other.nextLink_;
  counter_ = other.counter_;
  fileSite_ = other.fileSite_;
  for (const auto& [number, link] : links_) IndexLink(number, link);
  linksShownStale_ = true;
  Reindex();
}

// ---- indexes of objects ----------------------------------------------------------------------------------

void Store::IndexChanging(Object* o, const Object& as) {
  // as is either o itself or the snapshot taken when o was handed out. Names are indexed
  // upper-cased for any-case lookup, and empty values are skipped everywhere but byReference_,
  // which gets one entry per reference kind even when both attributes are empty.
  if (!as.name.empty()) AddTo(byName_, UpperAscii(as.name), o);
  if (!as.status.empty()) AddTo(byStatus_, as.status, o);
  if (!as.owner.empty()) AddTo(byOwner_, as.owner, o);
  if (!as.lockedBy.empty()) AddTo(byLock_, as.lockedBy, o);
  for (const auto& [name, value] : as.attributes) {
    if (value.empty()) continue;
    auto named = byAttribute_.find(name);
    if (named == byAttribute_.end()) named = byAttribute_.emplace(name, Index{}).first;
    AddTo(named->second, value, o);
  }
  for (int r = 0; r < static_cast<int>(std::size(kReferences)); ++r)
    byReference_[{r, as.type, StoreAttributeOf(as, kReferences[r].key), StoreAttributeOf(as, kReferences[r].revision)}]
        .insert(o);
}

// Must be given the same snapshot that was indexed, or entries under the old values would stay
// behind.
void Store::UnindexChanging(Object* o, const Object& as) {
  if (!as.name.empty()) DropFrom(byName_, UpperAscii(as.name), o);
  if (!as.status.empty()) DropFrom(byStatus_, as.status, o);
  if (!as.owner.empty()) DropFrom(byOwner_, as.owner, o);
  if (!as.lockedBy.empty()) DropFrom(byLock_, as.lockedBy, o);
  for (const auto& [name, value] : as.attributes) {
    if (value.empty()) continue;
    auto named = byAttribute_.find(name);
    if (named == byAttribute_.end()) continue;
    DropFrom(named->second, value, o);
    if (named->second.empty()) byAttribute_.erase(named);
  }
  for (int r = 0; r < static_cast<int>(std::size(kReferences)); ++r)
    DropFrom(byReference_,
             ReferenceKey{r, as.type, StoreAttributeOf(as, kReferences[r].key),
                          StoreAttributeOf(as, kReferences[r].revision)},
             o);
}

// What the indexes hold for o: the snapshot if o is handed out, otherwise the object as it stands.
const Object& Store::Indexed(Object* o) const {
  auto it = handedOut_.find(o);
  return it == handedOut_.end() ? *o : it->second.indexed;
}

Object* Store::HandOut(Object* o) {
  // In a transaction, the state before any change made through the returned pointer is kept for
  // undo first.
  if (InTransaction()) KeepForUndo(IdViewOf(*o));
  // The object is copied as indexed the first time only; later lookups just mark it recent.
  auto it = handedOut_.lower_bound(o);
  if (it == handedOut_.end() || it->first != o) {
    handedOut_.emplace_hint(it, o, HandedOut{*o, true});
    // recent_ lists an object once until the next SettleRecent clears its recent flag.
    recent_.push_back(o);
  } else if (!it->second.recent) {
    it->second.recent = true;
    recent_.push_back(o);
  }
  return o;
}

// Moves o in the indexes from the snapshot to its present state, and the present state becomes the
// new snapshot.
void Store::SettleOne(Object* o, HandedOut& h) {
  if (SameIndexed(h.indexed, *o)) return;
  UnindexChanging(o, h.indexed);
  IndexChanging(o, *o);
  h.indexed = *o;
}

// Settles only the objects marked recent. They stay in handedOut_ unmarked, so a later lookup
// marks them again.
void Store::SettleRecent() {
  for (Object* o : recent_) {
    // An object removed since (or another one put where it lay, not handed out) is not looked at.
    auto it = handedOut_.find(o);
    if (it == handedOut_.end() || !it->second.recent) continue;
    SettleOne(o, it->second);
    it->second.recent = false;
  }
  recent_.clear();
}

// After this, a change made through a pointer handed out earlier is no longer noticed by the
// indexes until the object is looked up again.
void Store::Settle() {
  for (auto& [o, h] : handedOut_) SettleOne(o, h);
  handedOut_.clear();
  recent_.clear();
}

// Rebuilds every object index from objects_ and forgets all hand-outs.
void Store::Reindex() {
  handedOut_.clear();
  recent_.clear();
  byKey_.clear();
  byName_.clear();
  byStatus_.clear();
  byOwner_.clear();
  byLock_.clear();
  byAttribute_.clear();
  byReference_.clear();
  for (auto& [id, object] : objects_) {
    AddTo(byKey_, object.key, &object);
    IndexChanging(&object, object);
  }
}

// ---- objects -------------------------------------------------------------------------------------------

Object& Store::Put(Object object) {
  // Keeping for undo comes before the slot is overwritten, so the earlier state, or its absence,
  // is recorded.
  Id id = IdOf(object);
  if (InTransaction()) KeepForUndo(id);
  auto [it, added] = objects_.try_emplace(std::move(id));
  Object* o = &it->second;
  // A replaced object is unindexed through its snapshot. byKey_ keeps its entry, because the key
  // is part of the id and cannot differ.
  if (!added) {
    UnindexChanging(o, Indexed(o));
    handedOut_.erase(o);
  }
  *o = std::move(object);
  if (added) AddTo(byKey_, o->key, o);
  IndexChanging(o, *o);
  // The returned reference is handed out, so changes made through it reach the indexes at the next
  // settle.
  return *HandOut(o);
}

// The result is handed out, since the caller may change it.
Object* Store::Find(std::string_view type, std::string_view key, std::string_view revision) {
  auto it = objects_.find(Id{std::string(type), std::string(key), std::string(revision)});
  return it == objects_.end() ? nullptr : HandOut(&it->second);
}

// Read-only lookup: nothing is handed out or kept for undo.
const Object* Store::Find(std::string_view type, std::string_view key, std::string_view revision) const {
  auto it = objects_.find(Id{std::string(type), std::string(key), std::string(revision)});
  return it == objects_.end() ? nullptr : &it->second;
}

// Starts at the id with an empty revision, the smallest for this type and key, and walks every
// revision in order.
std::vector<Object*> Store::FindAll(std::string_view type, std::string_view key) {
  std::vector<Object*> out;
  for (auto it = objects_.lower_bound(Id{std::string(type), std::string(key), {}});
       it != objects_.end() && std::get<0>(it->first) == type && std::get<1>(it->first) == key; ++it)
    out.push_back(HandOut(&it->second));
  return out;
}

// The undo copy is taken before erasure, and unindexing uses the snapshot, since o may have
// changed since it was indexed.
bool Store::Remove(std::string_view type, std::string_view key, std::string_view revision) {
  auto it = objects_.find(Id{std::string(type), std::string(key), std::string(revision)});
  if (it == objects_.end()) return false;
  if (InTransaction()) KeepForUndo(it->first);
  Object* o = &it->second;
  UnindexChanging(o, Indexed(o));
  handedOut_.erase(o);
  DropFrom(byKey_, o->key, o);
  objects_.erase(it);
  return true;
}

std::vector<const Object*> Store::Objects() const {
  std::vector<const Object*> out;
  out.reserve(objects_.size());
  for (const auto& [id, object] : objects_) out.push_back(&object);
  return out;
}

std::vector<const Object*> Store::OfType(std::string_view type) const {
  std::vector<const Object*> out;
  for (auto it = objects_.lower_bound(Id{std::string(type), {}, {}});
       it != objects_.end() && std::get<0>(it->first) == type; ++it)
    out.push_back(&it->second);
  return out;
}

std::vector<std::string> Store::Types() const {
  std::vector<std::string> types;
  auto it = objects_.begin();
  while (it != objects_.end()) {
    types.push_back(std::get<0>(it->first));
    // The first type after this one: the smallest text greater than every text it begins.
    it = objects_.lower_bound(Id{types.back() + '\0', {}, {}});
  }
  return types;
}

// byKey_ needs no settling, because keys never change after an object is put.
std::vector<const Object*> Store::WithKey(std::string_view key) const {
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

// Settles first so that renames through earlier pointers are found. Matches are filtered by type
// and handed out. Example: "logo.bmp" finds an object named "LOGO.BMP".
std::vector<Object*> Store::NamedAnyCase(std::string_view type, std::string_view name) {
  SettleRecent();
  std::vector<Object*> out;
  auto named = byName_.find(UpperAscii(name));
  if (named == byName_.end()) return out;
  for (Object* o : named->second)
    if (o->type == type) out.push_back(o);
  for (Object* o : out) HandOut(o);
  return out;
}

void Store::Rename(Object& object, std::string name) {
  auto it = objects_.find(IdOf(object));
  // The object is handed out only when it really lies in this store at its id. The snapshot is
  // taken before the new name, so the name index moves at the next settle.
  if (it != objects_.end() && &it->second == &object) HandOut(&object);
  object.name = std::move(name);
}

// Empty values are never indexed, so an empty value finds nothing. The results are const and are
// not handed out.
std::vector<const Object*> Store::WithAttribute(std::string_view name, std::string_view value) {
  SettleRecent();
  if (value.empty()) return {};
  auto named = byAttribute_.find(name);
  if (named == byAttribute_.end()) return {};
  auto valued = named->second.find(value);
  if (valued == named->second.end()) return {};
  return {valued->second.begin(), valued->second.end()};
}

std::vector<const Object*> Store::WithField(Field field, std::string_view value) {
  SettleRecent();
  if (value.empty()) return {};
  // Any field other than Name, Status or Owner reads the lock index.
  const Index& index = field == Field::Name     ? byName_
                       : field == Field::Status ? byStatus_
                       : field == Field::Owner  ? byOwner_
                                                : byLock_;
  auto it = index.find(field == Field::Name ? UpperAscii(value) : std::string(value));
  if (it == index.end()) return {};
  return {it->second.begin(), it->second.end()};
}

// Finds objects of the type whose reference pair equals key and revision. An empty key and
// revision finds those without that reference.
std::vector<Object*> Store::Naming(Reference reference, std::string_view type, std::string_view key,
                                   std::string_view revision) {
  SettleRecent();
  auto it = byReference_.find(
      ReferenceKey{static_cast<int>(reference), std::string(type), std::string(key), std::string(revision)});
  if (it == byReference_.end()) return {};
  std::vector<Object*> out(it->second.begin(), it->second.end());
  for (Object* o : out) HandOut(o);
  return out;
}

// ---- links ---------------------------------------------------------------------------------------------

void Store::IndexLink(std::uint64_t number, const Link& link) {
  linksFrom_[link.fromKey].insert(number);
  linksTo_[link.toKey].insert(number);
}

void Store::AddLink(Link link) {
  // Numbers only grow, except that a rollback resets nextLink_. Keeping before adding records the
  // link's absence, so a rollback erases it.
  const std::uint64_t number = nextLink_++;
  if (InTransaction()) KeepLinkForUndo(number);
  IndexLink(number, link);
  links_.emplace(number, std::move(link));
  linksShownStale_ = true;
}

// The iterator must point into links_. It is invalid once this returns.
void Store::DropLink(std::map<std::uint64_t, Link>::iterator it) {
  if (InTransaction()) KeepLinkForUndo(it->first);
  DropFrom(linksFrom_, it->second.fromKey, it->first);
  DropFrom(linksTo_, it->second.toKey, it->first);
  links_.erase(it);
  linksShownStale_ = true;
}

std::vector<const Link*> Store::LinksFrom(std::string_view key, std::string_view revision) const {
  std::vector<const Link*> out;
  for (const Link* l : LinksFromKey(key))
    if (l->fromRevision == revision) out.push_back(l);
  return out;
}

// The links come in order of their numbers, across all revisions of the key.
std::vector<const Link*> Store::LinksFromKey(std::string_view key) const {
  std::vector<const Link*> out;
  auto from = linksFrom_.find(key);
  if (from == linksFrom_.end()) return out;
  for (std::uint64_t number : from->second) out.push_back(&links_.at(number));
  return out;
}

std::vector<const Link*> Store::LinksTo(std::string_view key, std::string_view revision) const {
  std::vector<const Link*> out;
  auto to = linksTo_.find(key);
  if (to == linksTo_.end()) return out;
  for (std::uint64_t number : to->second) {
    const Link& l = links_.at(number);
    if (l.toRevision == revision) out.push_back(&l);
  }
  return out;
}

// The cache is rebuilt only after a change marked it stale. The reference returned is overwritten
// by a later call that follows such a change.
const std::vector<Link>& Store::Links() const {
  if (linksShownStale_) {
    linksShown_.clear();
    linksShown_.reserve(links_.size());
    for (const auto& [number, link] : links_) linksShown_.push_back(link);
    linksShownStale_ = false;
  }
  return linksShown_;
}

Link* Store::FindLink(std::string_view type, std::string_view fromKey, std::string_view fromRevision,
                      std::string_view toKey, std::string_view toRevision) {
  auto from = linksFrom_.find(fromKey);
  if (from == linksFrom_.end()) return nullptr;
  for (std::uint64_t number : from->second) {
    Link& l = links_.at(number);
    // Matches type, both revisions and the to-key. The from-key was matched by the index lookup.
    if (l.type == type && l.fromRevision == fromRevision && l.toKey == toKey && l.toRevision == toRevision) {
      if (InTransaction()) KeepLinkForUndo(number);
      // The link is also kept for undo, since the caller may change it through the pointer.
      linksShownStale_ = true;  // its attributes may change
      return &l;
    }
  }
  return nullptr;
}

std::size_t Store::RemoveLinks(const std::function<bool(const Link&)>& pick) {
  std::size_t removed = 0;
  for (auto it = links_.begin(); it != links_.end();) {
    // The next iterator is taken first because DropLink erases the current one.
    auto next = std::next(it);
    if (pick(it->second)) {
      DropLink(it);
      ++removed;
    }
    it = next;
  }
  return removed;
}

std::size_t Store::RemoveLinksFrom(std::string_view key, const std::function<bool(const Link&)>& pick) {
  auto from = linksFrom_.find(key);
  if (from == linksFrom_.end()) return 0;
  // The numbers are collected first because DropLink changes the set being iterated.
  std::vector<std::uint64_t> picked;
  for (std::uint64_t number : from->second)
    if (pick(links_.at(number))) picked.push_back(number);
  for (std::uint64_t number : picked) DropLink(links_.find(number));
  return picked.size();
}

std::size_t Store::RemoveLinksTo(std::string_view key, const std::function<bool(const Link&)>& pick) {
  auto to = linksTo_.find(key);
  if (to == linksTo_.end()) return 0;
  std::vector<std::uint64_t> picked;
  for (std::uint64_t number : to->second)
    if (pick(links_.at(number))) picked.push_back(number);
  for (std::uint64_t number : picked) DropLink(links_.find(number));
  return picked.size();
}

std::string Store::NewKey(std::string_view prefix) {
  char digits[32];
  // Zero-padded to at least six digits. Example: prefix DSET with number 2 gives DSET000002, the
  // key the registration test expects.
  std::snprintf(digits, sizeof digits, "%06lu", NextNumber());
  return std::string(prefix) + digits;
}

// ---- transactions ----------------------------------------------------------------------------------------

void Store::KeepForUndo(IdView view) {
  auto& undo = levels_.back().undo;
  // Kept already (the usual case for an object looked up again): nothing is copied.
  auto kept = undo.lower_bound(view);
  if (kept != undo.end() && !(view < kept->first)) return;
  Id id(view);
  auto it = objects_.find(id);
  undo.emplace_hint(kept, std::move(id), it == objects_.end() ? std::nullopt : std::optional<Object>(it->second));
}

// Like KeepForUndo, keeps a link's state before this level's first change to it, or nullopt if it
// did not exist.
void Store::KeepLinkForUndo(std::uint64_t number) {
  auto& linkUndo = levels_.back().linkUndo;
  if (linkUndo.count(number)) return;
  auto it = links_.find(number);
  linkUndo.emplace(number, it == links_.end() ? std::nullopt : std::optional<Link>(it->second));
}

// Committing the outermost level just discards its undo records.
void Store::CommitLevel() {
  Level inner = std::move(levels_.back());
  levels_.pop_back();
  if (levels_.empty()) return;
  // What the enclosing transaction had not kept yet was, when the inner one first kept it, as at
  // the enclosing one's start.
  Level& outer = levels_.back();
  // map::merge leaves behind the keys the outer level already holds, so the outer level's older
  // states win.
  outer.undo.merge(inner.undo);
  outer.linkUndo.merge(inner.linkUndo);
}

void Store::Rollback() {
  // The changes made through pointers handed out are settled first, so that they are taken back
  // from the indexes too.
  Settle();
  // Restores each recorded object: nullopt removes it, a recorded state replaces it or puts it
  // back, and the indexes follow each step.
  Level level = std::move(levels_.back());
  levels_.pop_back();
  for (auto& [id, before] : level.undo) {
    auto it = objects_.find(id);
    if (it != objects_.end()) {
      Object* o = &it->second;
      UnindexChanging(o, *o);
      if (!before) {
        DropFrom(byKey_, o->key, o);
        objects_.erase(it);
        continue;
      }
      *o = std::move(*before);
      IndexChanging(o, *o);
    } else if (before) {
      Object* o = &objects_.emplace(id, std::move(*before)).first->second;
      AddTo(byKey_, o->key, o);
      IndexChanging(o, *o);
    }
  }
  // A link changed or added in this level is dropped, and its recorded earlier state, if any, is
  // put back under the same number.
  for (auto& [number, before] : level.linkUndo) {
    auto it = links_.find(number);
    if (it != links_.end()) {
      DropFrom(linksFrom_, it->second.fromKey, number);
      DropFrom(linksTo_, it->second.toKey, number);
      links_.erase(it);
    }
    if (before) {
      IndexLink(number, *before);
      links_.emplace(number, std::move(*before));
    }
  }
  linksShownStale_ = true;
  // The counters go back too, so the numbers and keys given out inside the level are given out
  // again.
  nextLink_ = level.nextLinkBefore;
  counter_ = level.counterBefore;
}

// depth_ is the level count including this transaction's own level.
Store::Transaction::Transaction(Store& store) : store_(store), depth_(store.levels_.size() + 1) {
  Level level;
  level.nextLinkBefore = store_.nextLink_;
  level.counterBefore = store_.counter_;
  store_.levels_.push_back(std::move(level));
}

Store::Transaction::~Transaction() {
  // Rolls back only an uncommitted transaction whose level is still on top.
  if (!done_ && store_.levels_.size() == depth_) store_.Rollback();
}

void Store::Transaction::Commit() {
  if (done_) return;
  // An inner transaction still open would be merged wrongly, so this throws instead.
  if (store_.levels_.size() != depth_) throw std::logic_error("A store transaction ends before one it encloses");
  done_ = true;
  store_.CommitLevel();
}

}  // namespace pdmserver
