#include "testing/pdmserver/Store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace pdmserver {
namespace {
namespace store_test {

Object Dataset(const std::string& key, const std::string& revision, const std::string& name) {
  Object o;
  o.type = "Dataset";
  o.key = key;
  o.revision = revision;
  o.name = name;
  return o;
}

std::vector<std::string> KeysNamed(Store& store, const std::string& type, const std::string& name) {
  std::vector<std::string> keys;
  for (const Object* o : store.NamedAnyCase(type, name)) keys.push_back(o->key + "/" + o->revision);
  return keys;
}

using Keys = std::vector<std::string>;

// The objects of a name are found whatever the case of the name asked or stored, all of them, in
// the store's order, and only of the type asked.
TEST(StoreTest, FindsEveryObjectOfANameWithoutRegardToCase) {
  Store store;
  store.Put(Dataset("D2", "1", "Logo.bmp"));
  store.Put(Dataset("D1", "2", "LOGO.BMP"));
  store.Put(Dataset("D1", "1", "logo.bmp"));
  store.Put(Dataset("D3", "1", "chart.bmp"));
  Object item = Dataset("I1", "A", "logo.bmp");
  item.type = "Item";
  store.Put(item);

  for (const char* asked : {"logo.bmp", "LOGO.BMP", "LoGo.BmP"})
    EXPECT_EQ(KeysNamed(store, "Dataset", asked), (Keys{"D1/1", "D1/2", "D2/1"})) << asked;
  EXPECT_EQ(KeysNamed(store, "Item", "Logo.Bmp"), (Keys{"I1/A"}));
  EXPECT_EQ(KeysNamed(store, "Dataset", "chart.bmp"), (Keys{"D3/1"}));
  EXPECT_TRUE(KeysNamed(store, "Dataset", "logo").empty());
  EXPECT_TRUE(KeysNamed(store, "Document", "logo.bmp").empty());
  EXPECT_EQ(store.NamedAnyCase("Dataset", "LOGO.BMP")[0], store.Find("Dataset", "D1", "1"));
}

// The index follows the store: removed objects are gone, an object put again under the same key
// and revision is found by its new name only, a renamed one likewise, and a copy of the store keeps
// its own index.
TEST(StoreTest, NamesFollowRemovalReplacementRenamingAndCopies) {
  Store store;
  store.Put(Dataset("D1", "1", "a.prt"));
  store.Put(Dataset("D2", "1", "A.PRT"));

  ASSERT_TRUE(store.Remove("Dataset", "D1", "1"));
  EXPECT_EQ(KeysNamed(store, "Dataset", "a.prt"), (Keys{"D2/1"}));
  store.Put(Dataset("D1", "1", "a.PRT"));  // registered again
  EXPECT_EQ(KeysNamed(store, "Dataset", "a.prt"), (Keys{"D1/1", "D2/1"}));

  store.Put(Dataset("D2", "1", "b.prt"));  // replaced under another name
  EXPECT_EQ(KeysNamed(store, "Dataset", "a.prt"), (Keys{"D1/1"}));
  EXPECT_EQ(KeysNamed(store, "Dataset", "B.PRT"), (Keys{"D2/1"}));

  Store copy = store;
  copy.Rename(*copy.Find("Dataset", "D1", "1"), "c.prt");
  EXPECT_EQ(KeysNamed(copy, "Dataset", "a.prt"), Keys{});
  EXPECT_EQ(KeysNamed(copy, "Dataset", "C.prt"), (Keys{"D1/1"}));
  EXPECT_EQ(KeysNamed(store, "Dataset", "a.prt"), (Keys{"D1/1"}));  // the original is untouched
  EXPECT_EQ(store.Find("Dataset", "D1", "1")->name, "a.PRT");

  // A name changed directly, past Rename, is not answered under the old name.
  store.Find("Dataset", "D1", "1")->name = "z.prt";
  EXPECT_EQ(KeysNamed(store, "Dataset", "a.prt"), Keys{});
  ASSERT_TRUE(store.Remove("Dataset", "D2", "1"));
  EXPECT_EQ(KeysNamed(store, "Dataset", "b.prt"), Keys{});

  // Renaming an object the store does not hold only names it.
  Object loose = Dataset("D9", "1", "x.prt");
  store.Rename(loose, "y.prt");
  EXPECT_EQ(loose.name, "y.prt");
  EXPECT_EQ(KeysNamed(store, "Dataset", "y.prt"), Keys{});
}

template <class Objects>
Keys IdsOf(const Objects& objects) {
  Keys ids;
  for (const auto* o : objects) ids.push_back(o->type + "/" + o->key + "/" + o->revision);
  return ids;
}

Object Made(const std::string& type, const std::string& key, const std::string& revision,
            std::map<std::string, std::string> attributes = {}) {
  Object o;
  o.type = type;
  o.key = key;
  o.revision = revision;
  o.attributes = std::move(attributes);
  return o;
}

// Every index answers in the store's order (type, key, revision), whatever the order the objects
// came in; a reference whose attributes are missing is the empty one.
TEST(StoreTest, LookupsAnswerInStoreOrder) {
  Store store;
  store.Put(Made("Item", "I2", "A", {{"doc", "D1"}, {"docRevision", "A"}, {"COLOR", "red"}}));
  store.Put(Made("Dataset", "S1", "2", {{"doc", "D1"}, {"docRevision", "A"}, {"COLOR", "red"}}));
  store.Put(Made("Item", "I1", "B", {{"doc", "D1"}, {"docRevision", "A"}}));
  store.Put(Made("Item", "I1", "A", {{"doc", "D1"}, {"docRevision", "B"}}));
  store.Put(Made("Dataset", "S1", "1", {{"doc", "D1"}, {"docRevision", "A"}, {"COLOR", "red"}}));
  store.Put(Made("Item", "I3", "A", {{"variantOf", "D1"}, {"variantOfRevision", "A"}}));
  store.Put(Made("Document", "S1", "A"));
  store.Put(Made("Item", "I4", "A", {{"doc", ""}}));

  EXPECT_EQ(IdsOf(store.Objects()), (Keys{"Dataset/S1/1", "Dataset/S1/2", "Document/S1/A", "Item/I1/A", "Item/I1/B",
                                          "Item/I2/A", "Item/I3/A", "Item/I4/A"}));
  EXPECT_EQ(store.Types(), (Keys{"Dataset", "Document", "Item"}));
  EXPECT_EQ(IdsOf(store.OfType("Dataset")), (Keys{"Dataset/S1/1", "Dataset/S1/2"}));
  EXPECT_TRUE(store.OfType("Data").empty());
  EXPECT_EQ(IdsOf(store.FindAll("Item", "I1")), (Keys{"Item/I1/A", "Item/I1/B"}));
  EXPECT_EQ(IdsOf(store.WithKey("S1")), (Keys{"Dataset/S1/1", "Dataset/S1/2", "Document/S1/A"}));
  EXPECT_EQ(IdsOf(store.WithAttribute("COLOR", "red")), (Keys{"Dataset/S1/1", "Dataset/S1/2", "Item/I2/A"}));
  EXPECT_TRUE(store.WithAttribute("COLOR", "").empty());
  EXPECT_EQ(IdsOf(store.Naming(Reference::Document, "Item", "D1", "A")), (Keys{"Item/I1/B", "Item/I2/A"}));
  EXPECT_EQ(IdsOf(store.Naming(Reference::Document, "Dataset", "D1", "A")), (Keys{"Dataset/S1/1", "Dataset/S1/2"}));
  EXPECT_EQ(IdsOf(store.Naming(Reference::VariantOf, "Item", "D1", "A")), (Keys{"Item/I3/A"}));
  // Missing and empty attributes alike.
  EXPECT_EQ(IdsOf(store.Naming(Reference::Document, "Item", "", "")), (Keys{"Item/I3/A", "Item/I4/A"}));
  EXPECT_EQ(IdsOf(store.Naming(Reference::HistoryOf, "Dataset", "", "")), (Keys{"Dataset/S1/1", "Dataset/S1/2"}));
}

// A change made through any object the store handed out is seen by the next lookup: the object is
// found by what it has now, and no longer by what it had.
TEST(StoreTest, LookupsFollowChangesMadeThroughObjectsTheStoreHandedOut) {
  using Lookup = std::function<Keys(Store&)>;
  auto byAttribute = [](const char* name, const char* value) -> Lookup {
    return [name, value](Store& s) { return IdsOf(s.WithAttribute(name, value)); };
  };
  auto byField = [](Field field, const char* value) -> Lookup {
    return [field, value](Store& s) { return IdsOf(s.WithField(field, value)); };
  };
  auto byDocument = [](const char* doc) -> Lookup {
    return [doc](Store& s) { return IdsOf(s.Naming(Reference::Document, "Item", doc, "A")); };
  };
  auto byName = [](const char* name) -> Lookup {
    return [name](Store& s) { return IdsOf(s.NamedAnyCase("Item", name)); };
  };
  struct Case {
    const char* what;
    std::function<void(Store&)> change;
    Lookup now, before;
  } cases[] = {
      {"an attribute set through Find", [](Store& s) { s.Find("Item", "I1", "A")->attributes["COLOR"] = "blue"; },
       byAttribute("COLOR", "blue"), byAttribute("COLOR", "red")},
      {"an attribute removed and another added through FindAll",
       [](Store& s) {
         Object* o = s.FindAll("Item", "I1")[0];
         o->attributes.erase("COLOR");
         o->attributes["SHADE"] = "red";
       },
       byAttribute("SHADE", "red"), byAttribute("COLOR", "red")},
      {"the status through NamedAnyCase", [](Store& s) { s.NamedAnyCase("Item", "BOLT")[0]->status = "RELEASED"; },
       byField(Field::Status, "RELEASED"), byField(Field::Status, "UNDEFINED")},
      {"the owner through Naming",
       [](Store& s) { s.Naming(Reference::Document, "Item", "D1", "A")[0]->owner = "bob"; },
       byField(Field::Owner, "bob"), byField(Field::Owner, "ann")},
      {"the lock through the object Put answers",
       [](Store& s) {
         Object& o = s.Put(Made("Item", "I1", "A", {{"COLOR", "red"}, {"doc", "D1"}, {"docRevision", "A"}}));
         o.name = "bolt";
         o.lockedBy = "bob";
       },
       byField(Field::LockedBy, "bob"), byField(Field::LockedBy, "ann")},
      {"the document an item belongs to",
       [](Store& s) { s.Find("Item", "I1", "A")->attributes["doc"] = "D2"; }, byDocument("D2"), byDocument("D1")},
      {"the name, set directly", [](Store& s) { s.Find("Item", "I1", "A")->name = "Nut"; }, byName("nut"),
       byName("bolt")},
      {"the name, through Rename", [](Store& s) { s.Rename(*s.Find("Item", "I1", "A"), "nut"); },
       byField(Field::Name, "NUT"), byField(Field::Name, "bolt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store store;
    Object item = Made("Item", "I1", "A", {{"COLOR", "red"}, {"doc", "D1"}, {"docRevision", "A"}});
    item.name = "Bolt";
    item.status = "UNDEFINED";
    item.owner = item.lockedBy = "ann";
    store.Put(item);
    store.Settle();
    c.change(store);
    EXPECT_EQ(c.now(store), (Keys{"Item/I1/A"}));
    EXPECT_EQ(c.before(store), Keys{});
    // Settled, the store answers the same.
    store.Settle();
    EXPECT_EQ(c.now(store), (Keys{"Item/I1/A"}));
    EXPECT_EQ(c.before(store), Keys{});
  }
}

// A change made through a pointer kept past Settle() is not seen until the indexes are rebuilt;
// Reindex() rebuilds them from the objects as they are.
TEST(StoreTest, ReindexSeesChangesMadeThroughPointersKeptPastSettle) {
  Store store;
  Object* kept = &store.Put(Made("Dataset", "S1", "1", {{"doc", "D1"}, {"docRevision", "A"}}));
  store.Settle();
  kept->attributes["doc"] = "D2";
  kept->status = "RELEASED";
  store.Reindex();
  EXPECT_EQ(IdsOf(store.Naming(Reference::Document, "Dataset", "D2", "A")), (Keys{"Dataset/S1/1"}));
  EXPECT_TRUE(store.Naming(Reference::Document, "Dataset", "D1", "A").empty());
  EXPECT_EQ(IdsOf(store.WithField(Field::Status, "RELEASED")), (Keys{"Dataset/S1/1"}));
}

// What the store holds, shown through every lookup, for comparing two states.
std::string Shown(Store& store) {
  std::string out;
  for (const Object* o : store.Objects()) {
    out += o->type + "/" + o->key + "/" + o->revision + " " + o->name + " " + o->status + " " + o->lockedBy + " {";
    for (const auto& [name, value] : o->attributes) out += name + "=" + value + " ";
    out += "}\n";
  }
  for (const Link& l : store.Links()) {
    out += l.type + " " + l.fromKey + "/" + l.fromRevision + " > " + l.toKey + "/" + l.toRevision + " {";
    for (const auto& [name, value] : l.attributes) out += name + "=" + value + " ";
    out += "}\n";
  }
  for (const char* name : {"a.prt", "b.prt", "c.prt"})
    for (const Object* o : store.NamedAnyCase("Dataset", name)) out += std::string("named ") + name + ": " + o->key + "\n";
  for (const char* doc : {"D1", "D2"})
    for (const Object* o : store.Naming(Reference::Document, "Dataset", doc, "A")) out += std::string(doc) + ": " + o->key + "\n";
  for (const Object* o : store.WithField(Field::LockedBy, "ann")) out += "locked: " + o->key + "\n";
  for (const Link* l : store.LinksFromKey("S1")) out += "from S1: " + l->toKey + "\n";
  for (const Link* l : store.LinksTo("S2", "")) out += "to S2: " + l->fromKey + "\n";
  return out;
}

// A transaction keeps its changes when committed; otherwise, however it ends (an exception too),
// the store is as before: objects, names, indexes, links and the running number.
TEST(StoreTest, ATransactionTakesItsChangesBackUnlessCommitted) {
  auto fill = [](Store& store) {
    Object a = Made("Dataset", "S1", "1", {{"doc", "D1"}, {"docRevision", "A"}});
    a.name = "a.prt";
    store.Put(a);
    Object b = Made("Dataset", "S2", "1", {{"doc", "D1"}, {"docRevision", "A"}});
    b.name = "b.prt";
    store.Put(b);
    store.AddLink({"DOC_TREE", "S1", "", "S2", "", {{"Quantity", "1"}}});
    store.AddLink({"LOGICAL_LINK", "S1", "", "S2", "", {}});
    store.NewKey("K");
    store.Settle();
  };
  auto change = [](Store& store) {
    store.Rename(*store.Find("Dataset", "S1", "1"), "c.prt");
    store.Find("Dataset", "S2", "1")->attributes["doc"] = "D2";
    store.NamedAnyCase("Dataset", "b.prt")[0]->lockedBy = "ann";
    Object fresh = Made("Dataset", "S3", "1", {{"doc", "D1"}, {"docRevision", "A"}});
    fresh.name = "a.prt";
    store.Put(fresh).lockedBy = "ann";
    store.Put(Made("Dataset", "S1", "1", {{"doc", "D2"}, {"docRevision", "A"}}));
    ASSERT_TRUE(store.Remove("Dataset", "S2", "1"));
    store.Put(Made("Dataset", "S2", "1"));
    store.FindLink("DOC_TREE", "S1", "", "S2", "")->attributes["Quantity"] = "5";
    store.RemoveLinksFrom("S1", [](const Link& l) { return l.type == "LOGICAL_LINK"; });
    store.AddLink({"DOC_TREE", "S3", "", "S2", "", {}});
    store.NewKey("K");
  };
  Store store;
  fill(store);
  const std::string before = Shown(store);
  {
    Store::Transaction transaction(store);
    change(store);
  }
  EXPECT_EQ(Shown(store), before);
  EXPECT_EQ(store.NewKey("K"), "K000002");

  try {
    Store::Transaction transaction(store);
    change(store);
    throw std::runtime_error("refused");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Shown(store), before);

  Store expected;
  fill(expected);
  expected.NewKey("K");
  change(expected);
  {
    Store::Transaction transaction(store);
    change(store);
    transaction.Commit();
  }
  EXPECT_EQ(Shown(store), Shown(expected));
}

// A transaction opened inside another takes back only its own changes; what it keeps, the
// enclosing one keeps or takes back with its own.
TEST(StoreTest, TransactionsNest) {
  auto put = [](Store& store, const char* key, const char* owner) {
    Object o = Made("Dataset", key, "1");
    o.name = std::string(key) + ".prt";
    store.Put(o).lockedBy = owner;
  };
  Store store;
  put(store, "S1", "");
  store.Settle();
  const std::string before = Shown(store);

  Store expected;
  put(expected, "S1", "ann");
  expected.NewKey("K");
  put(expected, "S3", "");
  expected.Settle();
  {
    Store::Transaction outer(store);
    store.Find("Dataset", "S1", "1")->lockedBy = "ann";
    store.NewKey("K");
    {
      Store::Transaction inner(store);
      store.Find("Dataset", "S1", "1")->lockedBy = "bob";
      put(store, "S2", "bob");
      store.AddLink({"DOC_TREE", "S1", "", "S2", "", {}});
      store.NewKey("K");
    }  // taken back
    {
      Store::Transaction inner(store);
      put(store, "S3", "");
      inner.Commit();
    }
    store.Settle();
    EXPECT_EQ(Shown(store), Shown(expected));
    EXPECT_EQ(store.WithField(Field::LockedBy, "bob").size(), 0u);
    EXPECT_EQ(store.NewKey("K"), "K000002");
  }  // the outer one is not committed: the inner one's kept changes go with its own
  EXPECT_EQ(Shown(store), before);
  EXPECT_EQ(store.WithField(Field::LockedBy, "ann").size(), 0u);
  EXPECT_EQ(store.NewKey("K"), "K000001");

  {
    Store::Transaction outer(store);
    {
      Store::Transaction inner(store);
      put(store, "S3", "");
      inner.Commit();
    }
    outer.Commit();
  }
  EXPECT_NE(store.Find("Dataset", "S3", "1"), nullptr);
}

// Links are found by the key of either end, in the order they were made, also after links in
// between went; removing by one end leaves the others.
TEST(StoreTest, LinksAreFoundByEitherEndInTheOrderTheyWereMade) {
  Store store;
  store.AddLink({"DOC_TREE", "P", "", "C2", "", {}});
  store.AddLink({"DOC_TREE", "P", "A", "C1", "", {}});
  store.AddLink({"LOGICAL_LINK", "Q", "", "C1", "", {}});
  store.AddLink({"DOC_TREE", "P", "", "C3", "B", {}});
  auto ends = [](const std::vector<const Link*>& links) {
    Keys out;
    for (const Link* l : links) out.push_back(l->fromKey + "/" + l->fromRevision + ">" + l->toKey + "/" + l->toRevision);
    return out;
  };
  EXPECT_EQ(ends(store.LinksFrom("P", "")), (Keys{"P/>C2/", "P/>C3/B"}));
  EXPECT_EQ(ends(store.LinksFrom("P", "A")), (Keys{"P/A>C1/"}));
  EXPECT_EQ(ends(store.LinksFromKey("P")), (Keys{"P/>C2/", "P/A>C1/", "P/>C3/B"}));
  EXPECT_EQ(ends(store.LinksTo("C1", "")), (Keys{"P/A>C1/", "Q/>C1/"}));
  EXPECT_EQ(ends(store.LinksTo("C3", "B")), (Keys{"P/>C3/B"}));
  ASSERT_NE(store.FindLink("DOC_TREE", "P", "", "C3", "B"), nullptr);
  EXPECT_EQ(store.FindLink("DOC_TREE", "P", "", "C3", ""), nullptr);

  EXPECT_EQ(store.RemoveLinksTo("C1", [](const Link& l) { return l.fromKey == "P"; }), 1u);
  EXPECT_EQ(ends(store.LinksFromKey("P")), (Keys{"P/>C2/", "P/>C3/B"}));
  EXPECT_EQ(ends(store.LinksTo("C1", "")), (Keys{"Q/>C1/"}));
  store.AddLink({"DOC_TREE", "P", "", "C1", "", {}});
  EXPECT_EQ(ends(store.LinksFrom("P", "")), (Keys{"P/>C2/", "P/>C3/B", "P/>C1/"}));
  EXPECT_EQ(store.RemoveLinksFrom("P", [](const Link& l) { return l.toKey != "C3"; }), 2u);
  EXPECT_EQ(store.RemoveLinks([](const Link& l) { return l.type == "LOGICAL_LINK"; }), 1u);
  ASSERT_EQ(store.Links().size(), 1u);
  EXPECT_EQ(store.Links()[0].toKey, "C3");
  EXPECT_TRUE(store.LinksTo("C1", "").empty());
}

}  // namespace store_test
}  // namespace
}  // namespace pdmserver
