#include "testing/pdmserver/Store.h"

#include <gtest/gtest.h>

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

}  // namespace store_test
}  // namespace
}  // namespace pdmserver
