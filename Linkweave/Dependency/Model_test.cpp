#include "Linkweave/Dependency/Model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "Keelbase/FileName.h"
#include "Linkweave/DocHdr/DocHdr.h"
#include "Platform/OleAuto/Strings.h"
#include "Linkweave/testsupport/LinkweaveTestSupport.h"

namespace {

using linkweave_test::PrintTo;

TEST(FileKeyTest, NameAndClientPath) {
  struct Case {
    const wchar_t* fullName;
    const wchar_t* clientPath;
    const wchar_t* key;
  } cases[] = {
      {L"C:\\Work\\Asm\\Bracket.prt", L"C:/Work/Asm/", L"BRACKET.PRT"},
      {L"D:/other/place/bracket.PRT", L"D:/other/place/", L"BRACKET.PRT"},
      {L"bracket.prt", L"", L"BRACKET.PRT"},
      {L"\\\\noDrive\\Gear", L"//noDrive/", L"GEAR"},
      {L"C:\\a.b\\Shaft.v2.asm", L"C:/a.b/", L"SHAFT.V2.ASM"},
      // Letters beyond ASCII are upper-cased one by one, whatever the locale.
      {L"C:\\x\\\u00e4rger\u00e9.prt", L"C:/x/", L"\u00c4RGER\u00c9.PRT"},
  };
  for (const Case& c : cases) {
    std::wstring clientPath, key;
    CDepHelper::GetFilePathAndName(c.fullName, clientPath, key);
    EXPECT_EQ(clientPath, c.clientPath) << WideToUtf8(c.fullName);
    EXPECT_EQ(key, c.key) << WideToUtf8(c.fullName);
    EXPECT_EQ(CDepHelper::FileKeyOf(c.fullName), c.key);
  }
}

// The split is CFileName's: the name is read as a C string, up to its first null character.
TEST(FileKeyTest, SplitsAsTheFileNameClassDoes) {
  const std::wstring names[] = {
      L"C:part.prt", L"C:", L"C:\\", L"\\", L"/a/b/", L"a:b\\c", L"x", L"", L".prt", L"C:\\a\\.hidden",
      L"C:/mixed\\seps/File.Name.ext", std::wstring(L"C:\\a\\b.prt\0x\\y.asm", 17), std::wstring(L"\0C:\\b.prt", 9),
      L"\u00e9t\u00e9\\\u00e4rger.prt"};
  for (const std::wstring& name : names) {
    CFileName parts(name.c_str());
    std::wstring expectedPath = parts.GetDrive() + parts.GetDir();
    for (wchar_t& c : expectedPath)
      if (c == L'\\') c = L'/';
    std::wstring clientPath, key;
    CDepHelper::GetFilePathAndName(name, clientPath, key);
    EXPECT_EQ(clientPath, expectedPath) << WideToUtf8(name);
    EXPECT_EQ(key, ToUpper(parts.GetName() + parts.GetExt())) << WideToUtf8(name);
  }
}

TEST(ModelCodesTest, ActionsStatusesAndDocumentTypes) {
  EXPECT_EQ(GetActionType(L"Create"), 0);
  EXPECT_EQ(GetActionType(L"Update"), 1);
  EXPECT_EQ(GetActionType(L"Open"), 2);
  EXPECT_EQ(GetActionType(L"open"), 0);
  EXPECT_EQ(GetActionType(L""), 0);
  EXPECT_EQ(GetActionText(0), L"Create");
  EXPECT_EQ(GetActionText(1), L"Update");
  EXPECT_EQ(GetActionText(2), L"Open");
  EXPECT_EQ(GetActionText(3), L"");
  EXPECT_EQ(GetActionText(-1), L"");

  EXPECT_EQ(GetStatusCode(0, L"RELEASED"), 0);  // a new object has no status
  EXPECT_EQ(GetStatusCode(1, L"UNDEFINED"), 1);
  EXPECT_EQ(GetStatusCode(2, L"UNDER_CHANGE"), 2);
  EXPECT_EQ(GetStatusCode(2, L"RELEASED"), 3);
  EXPECT_EQ(GetStatusCode(2, L"Released"), 0);
  EXPECT_EQ(GetStatusCode(1, L""), 0);

  EXPECT_EQ(GetDocumentTypeCode(L"SolidDrawing"), 0);
  EXPECT_EQ(GetDocumentTypeCode(L"Part Assembly"), 2);  // assembly is tested before part
  EXPECT_EQ(GetDocumentTypeCode(L"Drawing of Assembly"), 0);
  EXPECT_EQ(GetDocumentTypeCode(L"SheetPart"), 1);
  EXPECT_EQ(GetDocumentTypeCode(L"part"), 3);
  EXPECT_EQ(GetDocumentTypeCode(L""), 3);
}

TEST(ModelCodesTest, LinkTypeNames) {
  struct Case {
    unsigned short mask;
    const wchar_t* name;
  } cases[] = {
      {0, L"parent-child"},
      {1, L"parent-child"},
      {2, L"logical"},
      {4, L"neutral"},
      {16 | 4, L"neutral-optional"},
      {16 | 1, L"parent-child"},
      {32 | 2, L"dependency-suppressed"},
      {32 | 1, L"parent-child-suppressed"},
      {32 | 4, L"neutral"},
      {48 | 1, L"parent-child-suppressed-optional"},
      {48 | 2, L"dependency-suppressed-optional"},
      {48 | 4, L"neutral-optional"},
      {64 | 4, L"neutral"},
      {64 | 32 | 2, L"dependency-suppressed"},
      {64 | 16 | 4, L"neutral-optional"},
      {0xFF00 | 2, L"logical"},  // bits above the low 16 and above hidden play no part
  };
  for (const Case& c : cases) EXPECT_EQ(GetLinkTypeName(c.mask), c.name) << c.mask;
  // Masks outside the table are named by their dependency and neutral bits alone (neutral first),
  // with their optional and suppressed bits: bit 3 and the bits above hidden add nothing.
  const Case outside[] = {
      {2 | 4, L"neutral"},
      {8, L"parent-child"},
      {8 | 1, L"parent-child"},
      {8 | 32, L"parent-child-suppressed"},
      {8 | 2, L"logical"},
      {8 | 2 | 48, L"dependency-suppressed-optional"},
      {8 | 4 | 16, L"neutral-optional"},
      {8 | 2 | 4, L"neutral"},
      {128 | 4, L"neutral"},
      {128 | 32 | 2, L"dependency-suppressed"},
  };
  for (const Case& c : outside) EXPECT_EQ(GetLinkTypeName(c.mask), c.name) << c.mask;
}

TEST(ModelCodesTest, LinkKeys) {
  EXPECT_EQ(MakeLinkKey(L"A.ASM", L"", L"B.PRT", L""), L"A.ASM#Default#B.PRT#Default");
  EXPECT_EQ(MakeLinkKey(L"A.ASM", L"Big", L"B.PRT", L"Small"), L"A.ASM#Big#B.PRT#Small");
  EXPECT_EQ(ConfigOrDefault(L""), L"Default");
  EXPECT_EQ(ConfigOrDefault(L"x"), L"x");
}

TEST(PdmObjectTest, AttributesAndParametersAreSeparateOrderedMaps) {
  CPdmObject object(L"DOC", L"DOC");
  object.Set(L"DOC.REVISION", L"A", false);
  object.Set(L"DOC.DOC_KEY", L"D1", false);
  object.Set(L"DOC.DOC", L"x", false);
  object.Set(L"_ACTION", L"Create", true);
  object.Set(L"DOC.REVISION", L"B", false);  // replaces
  EXPECT_EQ(object.Get(L"DOC.REVISION", false), L"B");
  EXPECT_EQ(object.Get(L"DOC.REVISION", true), L"");
  EXPECT_EQ(object.Get(L"_ACTION", true), L"Create");
  EXPECT_EQ(object.Get(L"doc.revision", false), L"");  // case counts
  EXPECT_TRUE(object.Has(L"_ACTION", true));
  EXPECT_FALSE(object.Has(L"_ACTION", false));

  std::vector<std::wstring> names;
  for (const auto& [name, value] : object.Attributes()) names.emplace_back(name);
  // A name that begins a longer one comes first.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"DOC.DOC", L"DOC.DOC_KEY", L"DOC.REVISION"}));

  object.Remove(L"DOC.DOC", false);
  object.Remove(L"absent", false);
  EXPECT_EQ(object.Attributes().size(), 2u);
  object.Clear();
  EXPECT_TRUE(object.Attributes().empty());
  EXPECT_TRUE(object.Parameters().empty());
  EXPECT_EQ(object.ElementName(), L"DOC");
}

// The flat list holds what an ordered map of the same calls holds, whatever the order of the calls,
// while values grow, move and are taken back, and when a value is given from the list itself; its
// memory from the heap or from a model's pool.
class NameValueListMemoryTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Memory, NameValueListMemoryTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Pool" : "Heap"; });

TEST_P(NameValueListMemoryTest, HoldsWhatAMapHolds) {
  CModelPool pool;
  NameValueList list(16, 2, GetParam() ? &pool : nullptr);
  std::map<std::wstring, std::wstring, Utf16Less> expected;
  unsigned seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  const std::wstring names[] = {L"ITEM.ITEM_KEY", L"ITEM.ITEM", L"A", L"", L"\uE000x", L"\U0001F600", L"FILE.FILE_NAME",
                                L"_ACTION", L"Z.LAST", L"DOC.DOC_KEY"};
  auto check = [&] {
    ASSERT_EQ(list.size(), expected.size());
    auto want = expected.begin();
    for (const auto& [name, value] : list) {
      EXPECT_EQ(name, want->first);
      EXPECT_EQ(value, want->second);
      ++want;
    }
    for (const std::wstring& name : names) {
      std::wstring_view value;
      const bool found = list.Lookup(name, value);
      ASSERT_EQ(found, expected.count(name) == 1) << WideToUtf8(name);
      if (found) {
        EXPECT_EQ(value, expected[name]);
      }
    }
  };
  for (int step = 0; step < 3000; ++step) {
    const std::wstring& name = names[next() % std::size(names)];
    const std::wstring value(next() % 40, static_cast<wchar_t>(L'a' + next() % 26));
    switch (next() % 6) {
      case 0:
      case 1:
        list.Set(name, value);
        expected[name] = value;
        break;
      case 2:
      case 3: {
        list.Append(name, value, L",");
        std::wstring& stored = expected[name];
        stored = stored.empty() ? value : stored + L"," + value;
        break;
      }
      case 4:
        EXPECT_EQ(list.Remove(name), expected.erase(name) == 1);
        break;
      default: {
        // A value taken from the list itself.
        std::wstring_view own;
        if (list.Lookup(name, own)) {
          const std::wstring copy(own);
          list.Append(name, own, L";");
          std::wstring& stored = expected[name];
          stored = stored.empty() ? copy : stored + L";" + copy;
          if (list.Lookup(name, own)) {
            const std::wstring half(own.substr(own.size() / 2));
            list.Set(names[0], own.substr(own.size() / 2));
            expected[names[0]] = half;
          }
        }
        break;
      }
    }
    check();
    if (HasFatalFailure()) return;
  }
  const NameValueList copy = list;
  EXPECT_EQ(copy, list);
  // Moved into a list of another pool (or of none) the values are copied; they stay whole.
  CModelPool otherPool;
  NameValueList moved(16, 2, &otherPool);
  NameValueList source = list;
  moved = std::move(source);
  EXPECT_EQ(moved, list);
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_NE(copy, list);
  list.Set(L"A", L"again");
  std::wstring_view value;
  ASSERT_TRUE(list.Lookup(L"A", value));
  EXPECT_EQ(value, L"again");
}

TEST(ModelPoolTest, BlocksAreReusedBySizeAndLargeOnesComeFromTheHeap) {
  CModelPool pool;
  void* small = pool.Allocate(40);
  void* other = pool.Allocate(40);
  EXPECT_NE(small, other);
  std::memset(small, 0xAB, 40);
  std::memset(other, 0xCD, 40);
  pool.Deallocate(small, 40);
  // A block of the same size class takes the one given back (in builds with address checks every
  // block is the heap's own).
  void* again = pool.Allocate(33);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(again, small);
#endif
  std::memset(again, 0xEF, 33);
  EXPECT_EQ(static_cast<unsigned char*>(other)[39], 0xCD);
  void* large = pool.Allocate(1 << 20);
  std::memset(large, 0, 1 << 20);
  pool.Deallocate(large, 1 << 20);
  pool.Deallocate(again, 33);
  pool.Deallocate(other, 40);
  // Released, the pool serves anew; blocks of every size fill many chunks.
  pool.Release();
  std::vector<std::pair<unsigned char*, size_t>> blocks;
  for (size_t i = 0; i < 4000; ++i) {
    const size_t bytes = 1 + (i * 37) % 4096;
    auto* block = static_cast<unsigned char*>(pool.Allocate(bytes));
    std::memset(block, static_cast<int>(i & 0xFF), bytes);
    blocks.emplace_back(block, bytes);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].first[0], i & 0xFF);
    EXPECT_EQ(blocks[i].first[blocks[i].second - 1], i & 0xFF);
  }
  // Given back like every block of a model (builds with address checks free each one here).
  for (const auto& [block, bytes] : blocks) pool.Deallocate(block, bytes);
}

// Blocks above a megabyte (the tables of a large model) lie in mapped memory, kept for later
// tables when given back: each is whole and apart from every other block, across pools, sizes and
// reuse.
TEST(ModelPoolTest, LargeBlocksAreWholeAndApartAcrossPools) {
  const size_t sizes[] = {(size_t(1) << 20) + 16, size_t(3) << 20, (size_t(8) << 20) - 8};
  for (int round = 0; round < 3; ++round) {
    CModelPool first, second;
    std::vector<std::pair<unsigned char*, size_t>> blocks;
    std::vector<std::pair<CModelPool*, unsigned char*>> smalls;
    for (size_t i = 0; i < 6; ++i) {
      CModelPool& pool = i % 2 ? second : first;
      const size_t bytes = sizes[i % 3];
      auto* block = static_cast<unsigned char*>(pool.Allocate(bytes));
      ASSERT_NE(block, nullptr);
      std::memset(block, static_cast<int>(i + 1), bytes);
      blocks.emplace_back(block, bytes);
      // Small blocks cut meanwhile do not fall into the large ones.
      auto* small = static_cast<unsigned char*>(pool.Allocate(64));
      std::memset(small, 0xEE, 64);
      smalls.emplace_back(&pool, small);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
      const auto& [block, bytes] = blocks[i];
      const unsigned char mark = static_cast<unsigned char>(i + 1);
      EXPECT_TRUE(std::all_of(block, block + bytes, [&](unsigned char b) { return b == mark; })) << "block " << i;
    }
    for (const auto& [pool, small] : smalls)
      EXPECT_TRUE(std::all_of(small, small + 64, [](unsigned char b) { return b == 0xEE; }));
    for (size_t i = 0; i < blocks.size(); ++i) (i % 2 ? second : first).Deallocate(blocks[i].first, blocks[i].second);
    for (const auto& [pool, small] : smalls) pool->Deallocate(small, 64);
  }
}

// Names many file nodes share are kept once by the model's pool; a node without a pool keeps its
// own, and a name set again replaces the one a node had.
TEST(ModelPoolTest, FileNodesShareTheNamesThePoolKeeps) {
  CModelPool pool;
  {
    CAssemblyFile a(&pool), b(&pool);
    EXPECT_EQ(a.MainConfiguration(), L"");
    EXPECT_EQ(a.OriginatingApplication(), L"");
    std::wstring config = L"Default";
    a.SetMainConfiguration(config);
    b.SetMainConfiguration(config);
    config = L"changed";  // the caller's text goes; the nodes keep theirs
    a.SetOriginatingApplication(L"CAD");
    b.SetOriginatingApplication(L"Other CAD");
    EXPECT_EQ(a.MainConfiguration(), L"Default");
    EXPECT_EQ(&a.MainConfiguration(), &b.MainConfiguration());
    EXPECT_EQ(a.OriginatingApplication(), L"CAD");
    EXPECT_EQ(b.OriginatingApplication(), L"Other CAD");
    EXPECT_TRUE(b.HasOriginatingApplication());
    b.SetMainConfiguration(L"Big");
    EXPECT_EQ(b.MainConfiguration(), L"Big");
    EXPECT_EQ(a.MainConfiguration(), L"Default");
    b.SetMainConfiguration(L"");
    EXPECT_EQ(b.MainConfiguration(), L"");
  }
  pool.Release();
  CAssemblyFile again(&pool);
  again.SetMainConfiguration(L"Default");
  EXPECT_EQ(again.MainConfiguration(), L"Default");

  CAssemblyFile alone;
  alone.SetMainConfiguration(L"Default");
  alone.SetOriginatingApplication(L"CAD");
  EXPECT_EQ(alone.MainConfiguration(), L"Default");
  EXPECT_EQ(alone.OriginatingApplication(), L"CAD");
  alone.SetMainConfiguration(alone.MainConfiguration() + L"2");
  EXPECT_EQ(alone.MainConfiguration(), L"Default2");
}

// A copy of an object of a model has its own memory: it outlives the model's pool, and it is
// another object for the indexes.
TEST(ModelPoolTest, CopiesOfPooledObjectsOutliveThePool) {
  std::unique_ptr<CPdmObject> copy;
  uint64_t serial = 0;
  {
    CModelPool pool;
    PoolPtr<CPdmObject> item = MakeInPool<CPdmObject>(&pool, L"ITEM", L"ITEM", &pool);
    item->Set(L"ITEM.ITEM_KEY", L"I-1", false);
    item->Set(L"_ACTION", L"Create", true);
    serial = item->Serial();
    copy = std::make_unique<CPdmObject>(*item);
    CPdmObject assigned(L"DOC", L"DOC", &pool);
    assigned = *copy;
    EXPECT_EQ(assigned.Attributes(), item->Attributes());
    EXPECT_NE(assigned.Serial(), serial);
  }
  EXPECT_NE(copy->Serial(), serial);
  EXPECT_EQ(copy->Get(L"ITEM.ITEM_KEY", false), L"I-1");
  EXPECT_EQ(copy->Get(L"_ACTION", true), L"Create");
}

// File keys and positions: what an unordered map holds, through growth, with the keys copied.
TEST(FilesOrderMapTest, HoldsWhatAHashMapHolds) {
  CModelPool pool;
  for (CModelPool* memory : {static_cast<CModelPool*>(nullptr), &pool}) {
    FilesOrderMap order(memory);
    std::unordered_map<std::wstring, long> expected;
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(order.find(L"A.PRT"), order.end());
    for (long i = 0; i < 5000; ++i) {
      std::wstring key = L"PART" + std::to_wstring(i * 7919 % 5003) + L".PRT";
      order[key] = i;
      expected[key] = i;
      key.assign(key.size(), L'x');  // the caller's text goes; the map has its own
    }
    order[L""] = 42;  // an empty key is a key like any other
    expected[L""] = 42;
    order[L"PART0.PRT"] = 7;  // given again: replaced
    expected[L"PART0.PRT"] = 7;
    ASSERT_EQ(order.size(), expected.size());
    for (const auto& [key, position] : expected) {
      auto found = order.find(key);
      ASSERT_NE(found, order.end()) << WideToUtf8(key);
      EXPECT_EQ(found->first, key);
      EXPECT_EQ(found->second, position);
    }
    EXPECT_EQ(order.count(L"PART5003.PRT"), 0u);
    EXPECT_EQ(order.count(L"part0.prt"), 0u);
    order.clear();
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(order.find(L"PART0.PRT"), order.end());
    order[L"B.ASM"] = 1;
    EXPECT_EQ(order.find(L"B.ASM")->second, 1);
  }
}

// A link map and the ordered map it must hold and walk like.
struct MirroredLinks {
  explicit MirroredLinks(CModelPool* memory) : links(memory) {}
  void Add(const std::wstring& key, double quantity) {
    links.insert_or_assign(key, std::make_unique<CFileLink>(key, key, 1, quantity, -1, L"", L""));
    expected[key] = quantity;
  }
  void Check(const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(links.size(), expected.size());
    auto want = expected.begin();
    for (const auto& [key, link] : links) {
      ASSERT_NE(want, expected.end());
      EXPECT_EQ(key, want->first);
      EXPECT_EQ(link->Quantity(), want->second);
      ++want;
    }
    EXPECT_EQ(want, expected.end());
  }
  FileLinkMap links;
  std::map<std::wstring, double, Utf16Less> expected;
};

// Links by key: what a map ordered by UTF-16 code units holds, walked in its order, whatever order
// the keys came in (runs, keys out of every run, keys given again, keys removed between walks).
TEST(FileLinkMapTest, HoldsAndWalksWhatAnOrderedMapHolds) {
  CModelPool pool;
  for (CModelPool* memory : {static_cast<CModelPool*>(nullptr), &pool}) {
    MirroredLinks mirror(memory);
    FileLinkMap& links = mirror.links;
    auto& expected = mirror.expected;
    auto add = [&](const std::wstring& key, double quantity) { mirror.Add(key, quantity); };
    auto check = [&](const char* when) { mirror.Check(when); };
    EXPECT_TRUE(links.empty());
    EXPECT_EQ(links.begin(), links.end());
    EXPECT_EQ(links.find(L"A"), links.end());
    check("empty");
    // Parents one after another, each with its children: a few runs.
    for (int s = 0; s < 30; ++s) {
      add(L"TOP.ASM#Default#SUB" + std::to_wstring(100 + s) + L".ASM#Default", s);
      for (int p = 0; p < 20; ++p)
        add(L"SUB" + std::to_wstring(100 + s) + L".ASM#Default#P" + std::to_wstring(100 + p) + L".PRT#Default", p);
    }
    // Keys in no order, characters past U+FFFF and of the private-use area, an empty key, and
    // keys given again (replaced where they stand).
    for (int i = 0; i < 500; ++i) add(L"X" + std::to_wstring(i * 7919 % 503), i);
    add(L"X\U0001F600", 1);
    add(L"X\uE000", 2);
    add(L"", 3);
    add(L"TOP.ASM#Default#SUB105.ASM#Default", 99);
    check("added");
    EXPECT_EQ(links.at(L"X\uE000")->Quantity(), 2);
    EXPECT_THROW(links.at(L"NONE"), std::out_of_range);
    // An iterator from find moves on in key order.
    auto found = links.find(L"SUB105.ASM#Default#P119.PRT#Default");
    ASSERT_NE(found, links.end());
    ++found;
    EXPECT_EQ(found->first, L"SUB106.ASM#Default#P100.PRT#Default");
    // emplace keeps a link held under the key.
    EXPECT_FALSE(links.emplace(L"X0", std::make_unique<CFileLink>(L"", L"", 1, 5.0, -1, L"", L"")).second);
    EXPECT_EQ(links.at(L"X0")->Quantity(), 0);
    // Removals between walks, then keys added again.
    for (int i = 0; i < 503; i += 3) {
      const std::wstring key = L"X" + std::to_wstring(i);
      auto at = links.find(key);
      if (expected.erase(key)) {
        ASSERT_NE(at, links.end());
        links.erase(at);
      } else {
        EXPECT_EQ(at, links.end());
      }
    }
    EXPECT_EQ(links.erase(L"X1"), 1u);
    expected.erase(L"X1");
    EXPECT_EQ(links.erase(L"X1"), 0u);
    check("removed");
    add(L"A", 1);
    add(L"X1", 2);
    add(L"ZZ", 3);
    check("added again");
    links.clear();
    expected.clear();
    check("cleared");
    add(L"B", 1);
    add(L"A", 2);
    check("after clearing");
  }
}

// Keys that come in descending or interleaved order would make a run each: far more runs than the
// order keeps. They walk as an ordered map, also when walked part way through the adding, and when
// some are removed and more are added after the walk.
TEST(FileLinkMapTest, KeysInNoRunsWalkAsAnOrderedMap) {
  const auto name = [](int i) {
    std::wstring digits = std::to_wstring(i);
    return L"P" + std::wstring(4 - digits.size(), L'0') + digits + L".ASM#Default#C.PRT#Default";
  };
  static constexpr int kKeys = 1000;
  struct Case {
    const char* name;
    std::function<int(int)> keyAt;  // the key given at each step
  } cases[] = {
      {"descending", [](int i) { return kKeys - 1 - i; }},
      {"interleaved", [](int i) { return i % 2 == 0 ? kKeys - 1 - i / 2 : i / 2; }},
      {"descending pairs", [](int i) { return kKeys - 2 - (i / 2) * 2 + i % 2; }},
  };
  CModelPool pool;
  for (const Case& c : cases) {
    for (CModelPool* memory : {static_cast<CModelPool*>(nullptr), &pool}) {
      SCOPED_TRACE(c.name);
      MirroredLinks mirror(memory);
      FileLinkMap& links = mirror.links;
      auto& expected = mirror.expected;
      auto add = [&](const std::wstring& key, double quantity) { mirror.Add(key, quantity); };
      auto check = [&](const char* when) { mirror.Check(when); };
      for (int i = 0; i < kKeys / 2; ++i) add(name(c.keyAt(i)), i);
      check("half added");
      for (int i = kKeys / 2; i < kKeys; ++i) add(name(c.keyAt(i)), i);
      check("all added");
      // An iterator from find moves on in key order.
      auto found = links.find(name(500));
      ASSERT_NE(found, links.end());
      ++found;
      EXPECT_EQ(found->first, name(501));
      for (int i = 0; i < kKeys; i += 5) {
        EXPECT_EQ(links.erase(name(i)), 1u);
        expected.erase(name(i));
      }
      for (int i = 100; i > 0; --i) add(L"A" + std::to_wstring(i), i);
      add(name(10), 7);
      check("removed and added again");
    }
  }
}

// File nodes by position: set out of order, walked in position order; a position set to null is
// held; a position never set is not.
TEST(AssemblyFileMapTest, HoldsNodesByPosition) {
  AssemblyFileMap files;
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(files.begin(), files.end());
  files[3] = std::make_unique<CAssemblyFile>();
  files[0] = std::make_unique<CAssemblyFile>();
  files[5] = nullptr;
  CAssemblyFile* third = files[3].get();
  EXPECT_EQ(files.size(), 3u);
  std::vector<long> walked;
  for (const auto& [position, file] : files) walked.push_back(position);
  EXPECT_EQ(walked, (std::vector<long>{0, 3, 5}));
  EXPECT_EQ(files.find(3)->second.get(), third);
  EXPECT_EQ(files.at(5), nullptr);
  for (long absent : {-1L, 1L, 4L, 6L, 1000L}) {
    EXPECT_EQ(files.find(absent), files.end()) << absent;
    EXPECT_EQ(files.count(absent), 0u) << absent;
    EXPECT_THROW(files.at(absent), std::out_of_range) << absent;
  }
  EXPECT_THROW(files[-1], std::out_of_range);
  files.clear();
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(files.find(0), files.end());
}

// The pairs of files with a DOC_TREE: each pair found once added, through growth; a pair is ordered.
TEST(DocTreePairsTest, FindsThePairsAdded) {
  CDocTreePairs pairs;
  std::vector<std::wstring> names;
  for (int i = 0; i < 3000; ++i) names.push_back(L"F" + std::to_wstring(i));
  EXPECT_FALSE(pairs.Contains(names[0], names[1]));
  for (int i = 0; i + 1 < 3000; i += 2) pairs.Add(names[i], names[i + 1]);
  pairs.Add(names[0], names[1]);  // given again
  for (int i = 0; i + 1 < 3000; ++i)
    EXPECT_EQ(pairs.Contains(names[i], names[i + 1]), i % 2 == 0) << i;
  EXPECT_FALSE(pairs.Contains(names[1], names[0]));
  EXPECT_FALSE(pairs.Contains(L"F0F", L"1"));  // the texts are not run together
  pairs.Clear();
  EXPECT_FALSE(pairs.Contains(names[0], names[1]));
  pairs.Add(L"A", L"B");
  EXPECT_TRUE(pairs.Contains(L"A", L"B"));
  EXPECT_FALSE(pairs.Contains(names[2], names[3]));
  for (int round = 0; round < 3; ++round) {
    pairs.Clear();
    pairs.Clear();
    EXPECT_FALSE(pairs.Contains(L"A", L"B"));
    pairs.Add(names[round], names[round + 1]);
    EXPECT_TRUE(pairs.Contains(names[round], names[round + 1]));
  }
}

// Values appended in turn to two growing values (each moving past the other) come out whole.
TEST(NameValueListTest, AppendedValuesGrowInPlace) {
  NameValueList list;
  std::wstring a, b;
  for (int i = 0; i < 20000; ++i) {
    list.Append(L"A", L"0123456789", L",");
    list.Append(L"B", L"x", L",");
    a += a.empty() ? L"0123456789" : L",0123456789";
    b += b.empty() ? L"x" : L",x";
  }
  std::wstring_view value;
  ASSERT_TRUE(list.Lookup(L"A", value));
  EXPECT_EQ(value, a);
  ASSERT_TRUE(list.Lookup(L"B", value));
  EXPECT_EQ(value, b);
}

TEST(PdmObjectTest, NamesSortByUtf16CodeUnits) {
  Utf16Less less;
  // U+FF21 (one code unit) sorts after U+1F600 (whose first code unit is a surrogate).
  EXPECT_TRUE(less(std::wstring(1, wchar_t(0x1F600)), std::wstring(1, wchar_t(0xFF21))));
  EXPECT_FALSE(less(std::wstring(1, wchar_t(0xFF21)), std::wstring(1, wchar_t(0x1F600))));
  EXPECT_TRUE(less(L"A", L"B"));
  EXPECT_TRUE(less(L"Z", L"a"));
  EXPECT_TRUE(less(L"AB", L"ABC"));
  EXPECT_FALSE(less(L"AB", L"AB"));
  Utf16PairLess pairLess;
  EXPECT_TRUE(pairLess({L"K", L"B"}, {L"K", L"C"}));
  EXPECT_TRUE(pairLess({L"K", L"Z"}, {L"L", L"A"}));
  EXPECT_FALSE(pairLess({L"K", L"B"}, {L"K", L"B"}));
}

TEST(AssemblyFileTest, ItemsActionsAndClear) {
  CAssemblyFile file;
  EXPECT_EQ(file.FileObject().ElementName(), L"DATASET");
  EXPECT_EQ(file.FileObject().Id(), L"FILE");
  EXPECT_EQ(file.DocObject().ElementName(), L"DOC");
  EXPECT_FALSE(file.HasOriginatingApplication());

  file.SetFileValue(L"_ACTION", L"Open", true);
  file.SetFileValue(L"FILE.FILE_NAME", L"A.PRT", false);
  EXPECT_EQ(file.GetFileAction(), L"Open");
  EXPECT_EQ(file.GetFileName(), L"A.PRT");
  EXPECT_FALSE(file.IsModified());
  file.SetFileValue(L"_ACTION", L"Update", true);
  EXPECT_TRUE(file.IsModified());

  CPdmObject& big = file.FindOrCreateItem(L"Big");
  big.Set(L"ITEM.ITEM_KEY", L"I1", false);
  EXPECT_EQ(&file.FindOrCreateItem(L"Big"), &big);
  file.FindOrCreateItem(L"Alpha");
  EXPECT_TRUE(file.HasItem(L"Big"));
  EXPECT_FALSE(file.HasItem(L"big"));
  EXPECT_EQ(file.ItemCount(), 2u);
  EXPECT_EQ(file.Items().begin()->first, L"Alpha");
  EXPECT_EQ(big.ElementName(), L"ITEM");
  EXPECT_EQ(big.Id(), L"ITEM");

  file.SetDocValue(L"DOC.DOC_KEY", L"D1", false);
  file.SetDocValue(L"_ACTION", L"Update", true);
  file.Clear();
  EXPECT_EQ(file.ItemCount(), 0u);
  EXPECT_TRUE(file.DocObject().Attributes().empty());
  EXPECT_TRUE(file.DocObject().Parameters().empty());
  EXPECT_EQ(file.GetFileName(), L"A.PRT");  // the FILE object stays
}

TEST(AssemblyFileTest, HeaderTextFromTheNode) {
  CAssemblyFile file;
  file.SetFileValue(L"FILE.FILE_ID", L"DS1", false);
  file.SetFileValue(L"FILE.VERSION", L"2", false);
  file.SetFileValue(L"FILE.FILE_NAME", L"A&B.PRT", false);
  file.SetDocValue(L"DOC.DOC_KEY", L"D1", false);
  file.SetDocValue(L"DOC.REVISION", L"A", false);
  CPdmObject& item = file.FindOrCreateItem(L"Main");
  item.Set(L"ITEM.ITEM_KEY", L"I1", false);
  item.Set(L"ITEM.REVISION", L"B", false);
  item.Set(L"ITEM.STATUS", L"RELEASED", false);

  // Without a main configuration no item values go in.
  CDocHdr noItem = CDocHdr::Parse(file.HeaderText());
  EXPECT_EQ(noItem.GetItemId(), L"");
  EXPECT_EQ(noItem.GetFileEditable(), L"0");

  file.SetMainConfiguration(L"Main");
  CDocHdr header = CDocHdr::Parse(file.HeaderText());
  EXPECT_EQ(header.GetDatasetId(), L"DS1");
  EXPECT_EQ(header.GetDatasetRevision(), L"2");
  EXPECT_EQ(header.GetDatasetName(), L"A&B.PRT");
  EXPECT_EQ(header.GetDocId(), L"D1");
  EXPECT_EQ(header.GetDocRevision(), L"A");
  EXPECT_EQ(header.GetDocStatus(), L"");
  EXPECT_EQ(header.GetItemId(), L"I1");
  EXPECT_EQ(header.GetItemRevision(), L"B");
  EXPECT_EQ(header.GetItemStatus(), L"RELEASED");
  EXPECT_EQ(header.GetFileEditable(), L"0");

  // A main configuration without an item of that name gives no item values.
  file.SetMainConfiguration(L"Other");
  EXPECT_EQ(CDocHdr::Parse(file.HeaderText()).GetItemId(), L"");
}

TEST(DependencyModelTest, FindsFilesByKeyAndClears) {
  CDependencyModel model;
  model.m_mapAssemblyFiles[0] = std::make_unique<CAssemblyFile>();
  model.m_mapFilesOrder[L"A.PRT"] = 0;
  EXPECT_EQ(model.FindFile(L"A.PRT"), model.m_mapAssemblyFiles[0].get());
  EXPECT_EQ(model.FindFile(L"a.prt"), nullptr);
  EXPECT_EQ(model.PositionOf(L"A.PRT"), 0);
  EXPECT_EQ(model.PositionOf(L"B.PRT"), -1);
  CPdmObject* fileObject = &model.m_mapAssemblyFiles[0]->FileObject();
  model.m_mapFileObjects[{L"DS1", L"1"}] = fileObject;
  model.m_mapFileLinks[L"k"] = std::make_unique<CFileLink>(L"A.PRT", L"A.PRT", 1, 1.0, -1, L"Default", L"Default");
  model.ClearModel();
  EXPECT_EQ(model.FindFile(L"A.PRT"), nullptr);
  EXPECT_TRUE(model.m_mapFileObjects.empty());
  EXPECT_TRUE(model.m_mapFileLinks.empty());
}

TEST(ContextualLinkTest, KeepsItsOwnCopyOfTheFields) {
  _variant_t fields = linkweave_test::MakeTable({{L"NAME", L"value"}});
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_VARIANT;
  byRef.pvarVal = &fields.GetVARIANT();
  auto link = std::make_unique<CContextualLink>(L"", L"D.PRT", L"I.PRT", 7, L"from", L"to", byRef, 1);
  fields.Clear();  // the caller's table goes away
  ASSERT_EQ(link->AdditionalFields().vt, VT_ARRAY | VT_BSTR);
  CDpOleVariant2Dim table(const_cast<VARIANT*>(&link->AdditionalFields()));
  EXPECT_EQ(_bstr_t(table.GetString(0, 1, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false).str(), L"value");
  EXPECT_EQ(link->DriverFile(), L"D.PRT");
  EXPECT_EQ(link->ImpactedFile(), L"I.PRT");
  EXPECT_EQ(link->Kind(), 1);
}

}  // namespace

namespace {

TEST(DependencyModelTest, ClearingAFileDropsTheIndexEntriesOfItsItems) {
  CDependencyModel model;
  model.m_mapAssemblyFiles[0] = std::make_unique<CAssemblyFile>();
  model.m_mapAssemblyFiles[1] = std::make_unique<CAssemblyFile>();
  CPdmObject& cleared = model.m_mapAssemblyFiles[0]->FindOrCreateItem(L"Default");
  CPdmObject& kept = model.m_mapAssemblyFiles[1]->FindOrCreateItem(L"Default");
  model.m_mapItemObjects[{L"I1", L"A"}] = &cleared;
  model.m_mapItemObjects[{L"I2", L"A"}] = &kept;
  model.m_mapDocObjects[{L"D1", L"A"}] = &model.m_mapAssemblyFiles[0]->DocObject();
  model.ClearFile(*model.m_mapAssemblyFiles[0]);
  EXPECT_EQ(model.m_mapAssemblyFiles[0]->ItemCount(), 0u);
  // The entries go when the indexes are next used, even when a new item took the deleted one's place.
  model.m_mapAssemblyFiles[0]->FindOrCreateItem(L"Default");
  model.ForgetRemovedObjects();
  EXPECT_EQ(model.m_mapItemObjects.count({L"I1", L"A"}), 0u);
  EXPECT_EQ(model.m_mapItemObjects.at({L"I2", L"A"}), &kept);
  // The DOC object lives on (emptied), so its entry still points at a live object.
  EXPECT_EQ(model.m_mapDocObjects.at({L"D1", L"A"}), &model.m_mapAssemblyFiles[0]->DocObject());
}

}  // namespace
