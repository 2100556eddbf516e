// The in-memory store of the stateful PDM test server: objects (documents, items, datasets, files)
// with their keys, revisions, status, owner and lock, and the links between them. Not thread-safe:
// the server holds its store mutex while a handler runs.
//
// Every lookup goes through an index, none walks the store:
//   objects  by type, key and revision (the store's order: type, then key, then revision text), by
//            key whatever their type, by name without regard to case, by status, owner and lock
//            holder, by the value of an attribute, and by the revision an attribute pair of theirs
//            names (Reference);
//   links    by the key of either end, in the order they were made.
//
// Stored objects are changed in place, through the pointers the store hands out. The store keeps
// a copy of each object it handed out as the indexes know it; a lookup first brings the indexes up
// to date with the objects handed out since the last lookup, and Settle() with every object handed
// out since the last Settle() (the server calls it after each handler). An object's type, key and
// revision are its place in the store and never change in place; nor do a link's type and ends.
#pragma once

#include <cstdint>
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

struct Object;
// Stores a field of a document or an item (table "DOC" or "ITEM") under its bare name ("TITLE"),
// whether the request named it so or with the table's prefix ("DOC.TITLE"), dropping the other
// spelling: a field is stored once whichever request wrote it, and a read finds the value written
// last.
void SetField(Object& object, std::string_view table, std::string_view name, std::string value);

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

// The attribute pairs by which an object names the revision of another (its key, its revision):
enum class Reference {
  Document,   // "doc", "docRevision": the document of a dataset or an item
  HistoryOf,  // "of", "ofRevision": the document or item of a history row
  VariantOf,  // "variantOf", "variantOfRevision": the document revision an item is a variant of
};

// The fields of an object besides its attributes that the store indexes by value.
enum class Field { Name, Status, Owner, LockedBy };

class Store {
 public:
  Store() = default;
  Store(const Store& other);
  Store& operator=(const Store& other);
  Store(Store&&) = default;
  Store& operator=(Store&&) = default;

  // The order of the store: by type, then key, then revision (as texts).
  struct StoreOrder {
    bool operator()(const Object* a, const Object* b) const;
  };

  // ---- objects -----------------------------------------------------------------------------------
  // Adds the object or replaces the one with the same type, key and revision; returns it.
  Object& Put(Object object);
  Object* Find(std::string_view type, std::string_view key, std::string_view revision);
  const Object* Find(std::string_view type, std::string_view key, std::string_view revision) const;
  // The revisions of a key, in the order of their revision texts.
  std::vector<Object*> FindAll(std::string_view type, std::string_view key);
  bool Remove(std::string_view type, std::string_view key, std::string_view revision);
  // Every object, in store order (a walk of the whole store: for looking on, not for handlers).
  std::vector<const Object*> Objects() const;
  // The objects of a type, in store order.
  std::vector<const Object*> OfType(std::string_view type) const;
  // The types the store holds objects of, in store order.
  std::vector<std::string> Types() const;
  // The objects of that key, of every type, in store order.
  std::vector<const Object*> WithKey(std::string_view key) const;
  // The objects of that type whose name is `name` compared without regard to (ASCII) case, in
  // store order.
  std::vector<Object*> NamedAnyCase(std::string_view type, std::string_view name);
  // Gives a stored object another name (the same as setting its name through a pointer the store
  // handed out).
  void Rename(Object& object, std::string name);
  // The objects whose attribute `name` is `value`, of every type, in store order. An empty value
  // finds nothing: an attribute that is empty is not told from one that is missing.
  std::vector<const Object*> WithAttribute(std::string_view name, std::string_view value);
  // The objects whose field is `value`, of every type, in store order; an empty value finds
  // nothing. Names are compared without regard to (ASCII) case.
  std::vector<const Object*> WithField(Field field, std::string_view value);
  // The objects of that type whose attribute pair names the revision (a missing attribute counts
  // as empty), in store order.
  std::vector<Object*> Naming(Reference reference, std::string_view type, std::string_view key,
                              std::string_view revision);

  // Brings the indexes up to date with every change made through the pointers handed out so far;
  // the store forgets those pointers. Called after each batch of changes (a request).
  void Settle();
  // Rebuilds the indexes from the objects as they are now: for changes made through pointers the
  // store may have forgotten.
  void Reindex();

  // ---- links -------------------------------------------------------------------------------------
  void AddLink(Link link);
  // The links from (to) the revision of a key, in the order they were made.
  std::vector<const Link*> LinksFrom(std::string_view key, std::string_view revision) const;
  std::vector<const Link*> LinksTo(std::string_view key, std::string_view revision) const;
  // The links from any revision of a key (an empty revision too), in the order they were made.
  std::vector<const Link*> LinksFromKey(std::string_view key) const;
  // Every link, in the order they were made (a copy made when the links changed since the last
  // call: for looking on, not for handlers).
  const std::vector<Link>& Links() const;
  // The link of that type between the two revisions, or null. Only its attributes may be changed
  // through it.
  Link* FindLink(std::string_view type, std::string_view fromKey, std::string_view fromRevision,
                 std::string_view toKey, std::string_view toRevision);
  // Removes the links the predicate picks; how many went. RemoveLinks walks every link;
  // RemoveLinksFrom and RemoveLinksTo only those from (to) any revision of the key.
  std::size_t RemoveLinks(const std::function<bool(const Link&)>& pick);
  std::size_t RemoveLinksFrom(std::string_view key, const std::function<bool(const Link&)>& pick);
  std::size_t RemoveLinksTo(std::string_view key, const std::function<bool(const Link&)>& pick);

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

  // The changes made to a store from its start on are kept, or taken back as a whole: objects and
  // links put, changed (through pointers handed out meanwhile), renamed and removed, and the
  // running number. Transactions nest: one opened while another is open takes back only its own
  // changes, and those it keeps are the enclosing one's to keep or take back. They end in the
  // reverse order of their start.
  class Transaction {
   public:
    explicit Transaction(Store& store);
    ~Transaction();  // takes the changes back unless they were committed
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

   private:
    Store& store_;
    std::size_t depth_;  // how many transactions are open with this one
    bool done_ = false;
  };

 private:
  using Id = std::tuple<std::string, std::string, std::string>;
  // An object's id as references to its own strings: for looking up without copying them.
  using IdView = std::tuple<const std::string&, const std::string&, const std::string&>;
  using Ordered = std::set<Object*, StoreOrder>;
  using Index = std::map<std::string, Ordered, std::less<>>;
  using ReferenceKey = std::tuple<int, std::string, std::string, std::string>;  // reference, type, key, revision

  // An object handed out: itself as the indexes know it, and whether it was handed out since the
  // last lookup.
  struct HandedOut {
    Object indexed;
    bool recent = true;
  };

  static Id IdOf(const Object& o) { return {o.type, o.key, o.revision}; }
  static IdView IdViewOf(const Object& o) { return {o.type, o.key, o.revision}; }
  // Adds (drops) the object to (from) the indexes of what may change in place, as `as` shows it.
  void IndexChanging(Object* o, const Object& as);
  void UnindexChanging(Object* o, const Object& as);
  // The object as the indexes know it.
  const Object& Indexed(Object* o) const;
  // Notes an object handed out: its copy as indexed, and (in a transaction) as it was before.
  Object* HandOut(Object* o);
  void SettleOne(Object* o, HandedOut& h);
  // Brings the indexes up to date with the objects handed out since the last lookup.
  void SettleRecent();
  void KeepForUndo(IdView id);
  void KeepLinkForUndo(std::uint64_t number);
  void DropLink(std::map<std::uint64_t, Link>::iterator it);
  void IndexLink(std::uint64_t number, const Link& link);
  bool InTransaction() const { return !levels_.empty(); }
  void Rollback();
  // Ends the innermost transaction keeping its changes: the enclosing one takes over what they
  // replaced.
  void CommitLevel();
  void CopyFrom(const Store& other);

  std::map<Id, Object> objects_;
  Index byKey_;
  // Of what may change in place:
  Index byName_;  // upper-cased
  Index byStatus_, byOwner_, byLock_;
  std::map<std::string, Index, std::less<>> byAttribute_;  // name, then value
  std::map<ReferenceKey, Ordered> byReference_;
  std::map<Object*, HandedOut> handedOut_;
  std::vector<Object*> recent_;

  std::map<std::uint64_t, Link> links_;  // by number: the order they were made
  std::uint64_t nextLink_ = 0;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> linksFrom_, linksTo_;  // by key
  mutable std::vector<Link> linksShown_;
  mutable bool linksShownStale_ = false;

  unsigned long counter_ = 0;
  std::optional<Site> fileSite_;

  // An open transaction: each object (link) as it was before it first changed within it; nullopt:
  // none.
  struct Level {
    std::map<Id, std::optional<Object>, std::less<>> undo;
    std::map<std::uint64_t, std::optional<Link>> linkUndo;
    std::uint64_t nextLinkBefore = 0;
    unsigned long counterBefore = 0;
  };
  // The open transactions, the innermost last.
  std::vector<Level> levels_;
};

}  // namespace pdmserver
