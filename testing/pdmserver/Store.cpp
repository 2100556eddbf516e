#include "testing/pdmserver/Store.h"

#include <cctype>
#include <cstdio>

namespace pdmserver {

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

void Store::Unindex(const Id& id, const std::string& name) {
  auto named = byName_.find(UpperAscii(name));
  if (named == byName_.end()) return;
  named->second.erase(id);
  if (named->second.empty()) byName_.erase(named);
}

Object& Store::Put(Object object) {
  Id id{object.type, object.key, object.revision};
  auto [it, added] = objects_.try_emplace(id);
  if (!added) Unindex(id, it->second.name);
  it->second = std::move(object);
  byName_[UpperAscii(it->second.name)].insert(id);
  return it->second;
}

void Store::Rename(Object& object, std::string name) {
  const Id id{object.type, object.key, object.revision};
  auto it = objects_.find(id);
  if (it == objects_.end() || &it->second != &object) {  // not stored here: nothing to index
    object.name = std::move(name);
    return;
  }
  Unindex(id, object.name);
  object.name = std::move(name);
  byName_[UpperAscii(object.name)].insert(id);
}

std::vector<Object*> Store::NamedAnyCase(std::string_view type, std::string_view name) {
  std::vector<Object*> out;
  const std::string wanted = UpperAscii(name);
  auto named = byName_.find(wanted);
  if (named == byName_.end()) return out;
  for (auto it = named->second.lower_bound(Id{std::string(type), {}, {}});
       it != named->second.end() && std::get<0>(*it) == type; ++it) {
    auto object = objects_.find(*it);
    // An entry left behind by a name changed past Rename does not count.
    if (object != objects_.end() && UpperAscii(object->second.name) == wanted) out.push_back(&object->second);
  }
  return out;
}

Object* Store::Find(std::string_view type, std::string_view key, std::string_view revision) {
  auto it = objects_.find(Id{std::string(type), std::string(key), std::string(revision)});
  return it == objects_.end() ? nullptr : &it->second;
}

std::vector<Object*> Store::FindAll(std::string_view type, std::string_view key) {
  std::vector<Object*> out;
  for (auto& [id, object] : objects_)
    if (object.type == type && object.key == key) out.push_back(&object);
  return out;
}

bool Store::Remove(std::string_view type, std::string_view key, std::string_view revision) {
  auto it = objects_.find(Id{std::string(type), std::string(key), std::string(revision)});
  if (it == objects_.end()) return false;
  Unindex(it->first, it->second.name);
  objects_.erase(it);
  return true;
}

std::vector<const Object*> Store::Objects() const {
  std::vector<const Object*> out;
  for (const auto& [id, object] : objects_) out.push_back(&object);
  return out;
}

void Store::AddLink(Link link) { links_.push_back(std::move(link)); }

std::vector<const Link*> Store::LinksFrom(std::string_view key, std::string_view revision) const {
  std::vector<const Link*> out;
  for (const auto& l : links_)
    if (l.fromKey == key && l.fromRevision == revision) out.push_back(&l);
  return out;
}

std::vector<const Link*> Store::LinksTo(std::string_view key, std::string_view revision) const {
  std::vector<const Link*> out;
  for (const auto& l : links_)
    if (l.toKey == key && l.toRevision == revision) out.push_back(&l);
  return out;
}

Link* Store::FindLink(std::string_view type, std::string_view fromKey, std::string_view fromRevision,
                      std::string_view toKey, std::string_view toRevision) {
  for (Link& l : links_)
    if (l.type == type && l.fromKey == fromKey && l.fromRevision == fromRevision && l.toKey == toKey &&
        l.toRevision == toRevision)
      return &l;
  return nullptr;
}

std::size_t Store::RemoveLinks(const std::function<bool(const Link&)>& pick) {
  const std::size_t before = links_.size();
  std::erase_if(links_, pick);
  return before - links_.size();
}

std::string Store::NewKey(std::string_view prefix) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%06lu", NextNumber());
  return std::string(prefix) + digits;
}

}  // namespace pdmserver
