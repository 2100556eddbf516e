#include "testing/pdmserver/Store.h"

#include <cstdio>

namespace pdmserver {

Object& Store::Put(Object object) {
  Id id{object.type, object.key, object.revision};
  auto& slot = objects_[id];
  slot = std::move(object);
  return slot;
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
  return objects_.erase(Id{std::string(type), std::string(key), std::string(revision)}) > 0;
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
