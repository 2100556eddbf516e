// The in-memory store of the stateful PDM test server: objects (documents, items, datasets, files)
// with their keys, revisions, status, owner and lock, and the links between them. Not thread-safe:
// the server holds its store mutex while a handler runs.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace pdmserver {

// The text with its ASCII letters in upper case (names are compared without regard to case).
std::string UpperAscii(std::string_view text);

struct Object {
  std::string type;      // "Document", "Item", "Dataset", "File", ...
  std::string key;
  std::string revision;
  std::string name;
  std::string status;
  std::string owner;
  std::string lockedBy;  // empty: not locked
  std::string remotePath;  // files: where the bytes lie in the file store
  std::map<std::string, std::string> attributes;
};

struct Link {
  std::string type;
  std::string fromKey, fromRevision;
  std::string toKey, toRevision;
  std::map<std::string, std::string> attributes;
};

class Store {
 public:
  // Adds the object or replaces the one with the same type, key and revision; returns it.
  Object& Put(Object object);
  Object* Find(std::string_view type, std::string_view key, std::string_view revision);
  std::vector<Object*> FindAll(std::string_view type, std::string_view key);
  bool Remove(std::string_view type, std::string_view key, std::string_view revision);
  std::vector<const Object*> Objects() const;
  // The objects of that type whose name is `name` compared without regard to (ASCII) case, in the
  // order of Objects(). Found through an index of the names, not by a search of the store.
  std::vector<Object*> NamedAnyCase(std::string_view type, std::string_view name);
  // Gives a stored object another name. A stored object is renamed only through here, so that
  // NamedAnyCase finds it by its new name.
  void Rename(Object& object, std::string name);

  void AddLink(Link link);
  std::vector<const Link*> LinksFrom(std::string_view key, std::string_view revision) const;
  std::vector<const Link*> LinksTo(std::string_view key, std::string_view revision) const;
  const std::vector<Link>& Links() const { return links_; }
  // The link of that type between the two revisions, or null.
  Link* FindLink(std::string_view type, std::string_view fromKey, std::string_view fromRevision,
                 std::string_view toKey, std::string_view toRevision);
  // Removes the links the predicate picks; how many went.
  std::size_t RemoveLinks(const std::function<bool(const Link&)>& pick);

  // A fresh key: prefix followed by a running number ("DOC000001").
  std::string NewKey(std::string_view prefix);
  // A fresh number for names of the server's own (directories, ...).
  unsigned long NextNumber() { return ++counter_; }

  // The site that keeps the files of the datasets registered from now on: another server, by host
  // and port. None: this server.
  struct Site {
    std::string host;
    int port = 0;
  };
  void SetFileSite(std::optional<Site> site) { fileSite_ = std::move(site); }
  const std::optional<Site>& FileSite() const { return fileSite_; }

 private:
  using Id = std::tuple<std::string, std::string, std::string>;
  std::map<Id, Object> objects_;
  // Upper-cased name to the objects of that name; kept by Put, Rename and Remove.
  std::map<std::string, std::set<Id>, std::less<>> byName_;
  void Unindex(const Id& id, const std::string& name);
  std::vector<Link> links_;
  unsigned long counter_ = 0;
  std::optional<Site> fileSite_;
};

}  // namespace pdmserver
