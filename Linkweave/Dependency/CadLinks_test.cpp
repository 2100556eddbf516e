// CAD instances: how AddCadLink counts instances into one file link and records each in the
// parent's child list, how DelCadLink takes them away again, neutral children, and the errors for
// files the model does not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Linkweave/Dependency/DependencyGen1.h"
#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/Win/Env.h"

using linkweave_test::PrintTo;
using linkweave_test::TempFolder;

namespace {
namespace cad_links_test {

// Wraps a wide string as the _bstr_t the generator's methods take. The trace test passes nullptr
// through it and expects the trace to print NULL, so a null pointer reaches the method as a null
// BSTR, not an empty one.
_bstr_t B(const wchar_t* s) { return _bstr_t(s); }

// The HRESULTs the generator is expected to return. The trace writes the code in signed decimal:
// 0x80040002 is 2147745794, and 2147745794 - 4294967296 gives -2147221502, the number in the trace
// test.
constexpr HRESULT kNoParentFile = static_cast<HRESULT>(0x80040002);
constexpr HRESULT kNoChildFile = static_cast<HRESULT>(0x80040003);
constexpr HRESULT kNotEditable = static_cast<HRESULT>(0x80040013);

// Copies of the thread's IErrorInfo fields, kept so the checks can run after the error object has
// been released.
struct ErrorSeen {
  std::wstring description;
  std::wstring source;
  GUID iid{};
};

// The thread's error object, taken (and so cleared).
ErrorSeen TakeError() {
  ErrorSeen seen;
  ComPtr<IErrorInfo> info;
  // When the thread holds no error object, GetErrorInfo does not return S_OK or gives a null
  // pointer. The caller then gets empty texts and a zero GUID, so a missing error shows up as a
  // failed comparison rather than a crash.
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return seen;
  BSTR d = nullptr, s = nullptr;
  info->GetDescription(&d);
  info->GetSource(&s);
  info->GetGUID(&seen.iid);
  // _bstr_t(d, false) attaches the BSTR returned by GetDescription without copying it, so the
  // temporary frees it and no SysFreeString is needed here.
  seen.description = _bstr_t(d, false).str();
  seen.source = _bstr_t(s, false).str();
  return seen;
}

// Each test gets a new generator holding three file nodes written straight into its maps. This
// skips AddFile, so each test controls every file's key, action and position.
class CadLinksTest : public linkweave_test::LinkweaveTest {
 protected:
  void SetUp() override {
    LinkweaveTest::SetUp();
    // An ASSERT inside SetUp ends the test before the body runs, so the body never sees a null
    // gen_.
    gen_ = CreateInstance<CDependencyGen1>();
    ASSERT_TRUE(gen_);
    // Positions come only from the order of the AddNode calls. Children() texts, Node() and
    // m_mapFileChildren keys all use these numbers.
    AddNode(L"ASM.ASM", L"Update");   // position 0
    AddNode(L"BOLT.PRT", L"Create");  // position 1
    AddNode(L"NUT.PRT", L"Update");   // position 2
  }

  // A file node as AddFile leaves it: FILE name and action, DOC key and revision, one item.
  void AddNode(const std::wstring& key, const std::wstring& action) {
    auto node = std::make_unique<CAssemblyFile>();
    node->SetFileValue(L"FILE.FILE_NAME", key, false);
    node->SetFileValue(L"_ACTION", action, true);
    // The "D-" prefix gives every node a different document key. The neutral tests use it to tell
    // whether a child's document values came from the parent.
    node->SetDocValue(L"DOC.DOC_KEY", L"D-" + key, false);
    node->SetDocValue(L"DOC.REVISION", L"B", false);
    node->SetDocValue(L"_ACTION", action, true);
    // A single "Default" item makes ItemCount 1 at the start. A neutral child is expected to drop
    // to 0, and any other child to stay at 1.
    node->FindOrCreateItem(L"Default").Set(L"ITEM.ITEM_KEY", L"I-" + key, false);
    node->SetMainConfiguration(L"Default");
    // The new position is the current size of m_mapAssemblyFiles. Positions therefore stay dense
    // from 0 only while that map is never partly emptied, and they start again at 0 after a clear,
    // as the neutral tests rely on.
    const long position = static_cast<long>(gen_->m_mapAssemblyFiles.size());
    gen_->m_mapAssemblyFiles[position] = std::move(node);
    gen_->m_mapFilesOrder[key] = position;
  }

  // Fixes the parent id argument to "P-ID" and passes every other argument through. A nullptr
  // configuration becomes a null BSTR.
  HRESULT Add(const wchar_t* parent, const wchar_t* child, long mask, double quantity, long findNo,
              const wchar_t* parentConfig, const wchar_t* childConfig, const wchar_t* childId) {
    return gen_->AddCadLink(B(parent), B(child), mask, quantity, findNo, B(parentConfig), B(L"P-ID"),
                            B(childConfig), B(childId));
  }
  // Fixes the mask to 1 and the find number to 7. No removal expectation in this file varies these
  // two, so what gets removed is decided by the other arguments.
  HRESULT Del(const wchar_t* parent, const wchar_t* child, double quantity, const wchar_t* parentConfig,
              const wchar_t* childConfig, const wchar_t* childId) {
    return gen_->DelCadLink(B(parent), B(child), 1, quantity, 7, B(parentConfig), B(L"P-ID"), B(childConfig),
                            B(childId));
  }

  // Link keys read "PARENT#parentConfig#CHILD#childConfig", with upper-case file keys and Default
  // in place of an empty or null configuration. Returns null when no such link exists.
  const CFileLink* Link(const std::wstring& key) const {
    auto found = gen_->m_mapFileLinks.find(key);
    return found == gen_->m_mapFileLinks.end() ? nullptr : found->second.get();
  }
  // The child list of a parent position as "position/config/id" texts.
  std::vector<std::wstring> Children(long parent) const {
    std::vector<std::wstring> texts;
    auto found = gen_->m_mapFileChildren.find(parent);
    if (found == gen_->m_mapFileChildren.end()) return texts;
    for (const CChildEntry& entry : found->second)
      texts.push_back(std::to_wstring(entry.position) + L"/" + entry.configName + L"/" + entry.cadUniqueId);
    return texts;
  }
  // at() throws for an unknown position, so a wrong position fails the test instead of reading
  // past the map.
  CAssemblyFile& Node(long position) { return *gen_->m_mapAssemblyFiles.at(position); }

  ComPtr<CDependencyGen1> gen_;
};

// The key used for both configurations whether the caller passed "", "Default" or a null pointer.
const wchar_t kBoltLink[] = L"ASM.ASM#Default#BOLT.PRT#Default";

// The quantities 1 + 1.5 + 1 add up to the 3.5 checked below. The mask and find number come from
// the first call only, so LINK_SUPPRESSED on the second call does not show in the link.
TEST_F(CadLinksTest, InstancesOfOneChildAddUpInOneLinkAndOneEntryEach) {
  // Full names in folders and lower case find the files by their keys.
  ASSERT_EQ(Add(L"C:\\work\\asm.asm", L"D:/lib/bolt.prt", LINK_PARENT_CHILD, 1, 10, L"", L"", L"bolt-1"), S_OK);
  ASSERT_EQ(Add(L"asm.asm", L"bolt.prt", LINK_PARENT_CHILD | LINK_SUPPRESSED, 1.5, 20, L"Default", L"Default",
                L"bolt-2"),
            S_OK);
  ASSERT_EQ(Add(L"asm.asm", L"bolt.prt", LINK_PARENT_CHILD, 1, 30, nullptr, nullptr, L"bolt-3"), S_OK);

  // All three calls land in one link because the parent configurations "", "Default" and null all
  // name Default.
  ASSERT_EQ(gen_->m_mapFileLinks.size(), 1u);
  const CFileLink* link = Link(kBoltLink);
  ASSERT_NE(link, nullptr);
  EXPECT_DOUBLE_EQ(link->Quantity(), 3.5);
  // The first instance decides everything but the quantity.
  EXPECT_EQ(link->Mask(), LINK_PARENT_CHILD);
  EXPECT_EQ(link->FindNumber(), 10);
  EXPECT_EQ(link->FirstFile(), L"ASM.ASM");
  EXPECT_EQ(link->SecondFile(), L"BOLT.PRT");
  EXPECT_EQ(link->ParentConfig(), L"Default");
  EXPECT_EQ(link->ChildConfig(), L"Default");
  // Each instance is an entry of its own, its configuration as the caller gave it.
  EXPECT_EQ(Children(0), (std::vector<std::wstring>{L"1//bolt-1", L"1/Default/bolt-2", L"1//bolt-3"}));
  // Entries are recorded only under the parent's position. The bolt at position 1 gets no list
  // from being a child.
  EXPECT_TRUE(Children(1).empty());
}

// A link is keyed by both files and both configurations. M8 and M10 therefore make two bolt links,
// the nut makes a third with quantity 2, and bolt-to-nut makes a fourth whose entry sits under the
// bolt's position 1.
TEST_F(CadLinksTest, ConfigurationsAndChildrenMakeLinksOfTheirOwn) {
  ASSERT_EQ(Add(L"asm.asm", L"bolt.prt", LINK_PARENT_CHILD, 1, 1, L"Long", L"M8", L"b1"), S_OK);
  ASSERT_EQ(Add(L"asm.asm", L"bolt.prt", LINK_PARENT_CHILD, 1, 2, L"Long", L"M10", L"b2"), S_OK);
  ASSERT_EQ(Add(L"asm.asm", L"nut.prt", LINK_PARENT_CHILD, 2, 3, L"Long", L"", L"n1"), S_OK);
  // A find number of -1 is accepted.
  ASSERT_EQ(Add(L"bolt.prt", L"nut.prt", LINK_DEPENDENCY, 1, -1, L"", L"", L"n2"), S_OK);

  ASSERT_NE(Link(L"ASM.ASM#Long#BOLT.PRT#M8"), nullptr);
  ASSERT_NE(Link(L"ASM.ASM#Long#BOLT.PRT#M10"), nullptr);
  ASSERT_NE(Link(L"ASM.ASM#Long#NUT.PRT#Default"), nullptr);
  ASSERT_NE(Link(L"BOLT.PRT#Default#NUT.PRT#Default"), nullptr);
  EXPECT_EQ(gen_->m_mapFileLinks.size(), 4u);
  EXPECT_DOUBLE_EQ(Link(L"ASM.ASM#Long#NUT.PRT#Default")->Quantity(), 2);
  EXPECT_EQ(Link(L"BOLT.PRT#Default#NUT.PRT#Default")->Mask(), LINK_DEPENDENCY);
  // The child entry keeps the child configuration exactly as passed: "" stays empty here, even
  // though the link key for that same instance reads Default.
  EXPECT_EQ(Children(0), (std::vector<std::wstring>{L"1/M8/b1", L"1/M10/b2", L"2//n1"}));
  EXPECT_EQ(Children(1), (std::vector<std::wstring>{L"2//n2"}));
}

// Each case starts from three instances of the bolt (ids b1, b2, b3, quantity 1 each, so the link's
// quantity is 3) and one nut (id b1 as well), then runs the removals.
TEST_F(CadLinksTest, AMaskTheRequestHasNoElementForIsRefusedBeforeAnythingChanges) {
  // No type, two types, bit 3, flags alone; a neutral one among them would have cleared the child.
  for (long mask : {0L, 3L, 5L, 6L, 8L, 12L, 96L}) {
    SCOPED_TRACE(mask);
    // Each refused mask is checked against every map after the call. This shows the check runs
    // before any link, child entry or neutral clearing of the bolt's node.
    EXPECT_EQ(Add(L"asm.asm", L"bolt.prt", mask, 1, 10, L"", L"", L"bolt-1"), E_INVALIDARG);
    EXPECT_TRUE(gen_->m_mapFileLinks.empty());
    EXPECT_TRUE(Children(0).empty());
    EXPECT_TRUE(Node(1).HasItem(L"Default"));
    EXPECT_EQ(Node(1).GetDocValue(L"DOC.DOC_KEY", false), L"D-BOLT.PRT");
  }
  // Flags on a type are fine.
  ASSERT_EQ(Add(L"asm.asm", L"bolt.prt", LINK_PARENT_CHILD | LINK_OPTIONAL | LINK_HIDDEN, 1, 10, L"", L"", L"b"),
            S_OK);
  EXPECT_EQ(Children(0), (std::vector<std::wstring>{L"1//b"}));
}

// Worked cases starting from quantity 3. "fewer than one" gives 3 - 2.5 = 0.5, below one, so the
// link goes and b1 still leaves the list. A child configuration of M8 names a link that does not
// exist, so the quantity stays 3, yet b3 is removed because entries are matched on child position
// and id only.
TEST_F(CadLinksTest, RemovingInstances) {
  struct Removal {
    double quantity;
    const wchar_t* childConfig;
    const wchar_t* child;
    const wchar_t* id;
  };
  struct Case {
    const char* name;
    std::vector<Removal> removals;
    double linkLeft;  // 0: the bolt's link is gone
    std::vector<std::wstring> children;
  } cases[] = {
      {"one instance", {{1, L"", L"bolt.prt", L"b2"}}, 2, {L"1//b1", L"1//b3", L"2//b1"}},
      {"the first match only, by child position",
       {{1, L"", L"bolt.prt", L"b1"}},
       2,
       {L"1//b2", L"1//b3", L"2//b1"}},
      {"down to one instance", {{1, L"", L"bolt.prt", L"b1"}, {1, L"", L"bolt.prt", L"b2"}}, 1, {L"1//b3", L"2//b1"}},
      {"fewer than one instance left removes the link", {{2.5, L"", L"bolt.prt", L"b1"}}, 0,
       {L"1//b2", L"1//b3", L"2//b1"}},
      {"an unknown instance id still lowers the quantity", {{1, L"", L"bolt.prt", L"b9"}}, 2,
       {L"1//b1", L"1//b2", L"1//b3", L"2//b1"}},
      {"instance ids compare with case", {{1, L"", L"bolt.prt", L"B1"}}, 2, {L"1//b1", L"1//b2", L"1//b3", L"2//b1"}},
      {"a link that does not exist: the instance still goes", {{1, L"M8", L"bolt.prt", L"b3"}}, 3,
       {L"1//b1", L"1//b2", L"2//b1"}},
      {"the configuration name Default is the empty one", {{1, L"Default", L"bolt.prt", L"b3"}}, 2,
       {L"1//b1", L"1//b2", L"2//b1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the links and child lists are cleared. The three file nodes stay, so positions 0 to 2
    // keep their meaning in every case.
    gen_->m_mapFileLinks.clear();
    gen_->m_mapFileChildren.clear();
    for (const wchar_t* id : {L"b1", L"b2", L"b3"})
      ASSERT_EQ(Add(L"asm.asm", L"bolt.prt", LINK_PARENT_CHILD, 1, 5, L"", L"", id), S_OK);
    // The nut shares the id b1 with the first bolt instance. "2//b1" survives every case, which
    // shows that a removal must match child position and id together.
    ASSERT_EQ(Add(L"asm.asm", L"nut.prt", LINK_PARENT_CHILD, 1, 6, L"", L"", L"b1"), S_OK);
    for (const Removal& r : c.removals) EXPECT_EQ(Del(L"asm.asm", r.child, r.quantity, L"", r.childConfig, r.id), S_OK);
    const CFileLink* bolt = Link(kBoltLink);
    // A linkLeft of 0 stands for "no link": no case expects a quantity of exactly 0 on a link that
    // remains.
    if (c.linkLeft == 0) {
      EXPECT_EQ(bolt, nullptr);
    } else {
      ASSERT_NE(bolt, nullptr);
      EXPECT_DOUBLE_EQ(bolt->Quantity(), c.linkLeft);
    }
    // Removals of the bolt never touch the nut's link, whose quantity is 1 in every case.
    EXPECT_NE(Link(L"ASM.ASM#Default#NUT.PRT#Default"), nullptr);
    EXPECT_EQ(Children(0), c.children);
  }
}

// Each removal takes one entry matched on child position and id. The child configuration is not
// compared, so in the second case the M10 removal takes the earlier M8 entry. An instance added
// again goes to the end of the list, not back to its old place.
TEST_F(CadLinksTest, WhichInstanceGoesAndWhereAnInstanceAddedAgainStands) {
  // An AddCadLink (child, child configuration, id) or a DelCadLink of quantity 1 (child, id).
  struct Step {
    bool add;
    const wchar_t* child;
    const wchar_t* config;
    const wchar_t* id;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::wstring> children;
  } cases[] = {
      {"one child twice with different ids: the named instance goes",
       {{true, L"bolt.prt", L"", L"b1"}, {true, L"bolt.prt", L"", L"b2"}, {false, L"bolt.prt", L"", L"b2"}},
       {L"1//b1"}},
      {"one child twice with the same id: the first added goes",
       {{true, L"bolt.prt", L"M8", L"b1"}, {true, L"nut.prt", L"", L"n1"}, {true, L"bolt.prt", L"M10", L"b1"},
        {false, L"bolt.prt", L"M10", L"b1"}},
       {L"2//n1", L"1/M10/b1"}},
      {"the same id under two children: only the named child's instance goes",
       {{true, L"nut.prt", L"", L"x"}, {true, L"bolt.prt", L"", L"x"}, {false, L"bolt.prt", L"", L"x"}},
       {L"2//x"}},
      {"removed, then added again: the instance stands last",
       {{true, L"bolt.prt", L"", L"b1"}, {true, L"nut.prt", L"", L"n1"}, {false, L"bolt.prt", L"", L"b1"},
        {true, L"bolt.prt", L"", L"b1"}},
       {L"2//n1", L"1//b1"}},
      {"an unknown id, and a known id under another child, leave the list alone",
       {{true, L"bolt.prt", L"", L"b1"}, {true, L"nut.prt", L"", L"n1"}, {false, L"bolt.prt", L"", L"zz"},
        {false, L"bolt.prt", L"", L"n1"}},
       {L"1//b1", L"2//n1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gen_->m_mapFileLinks.clear();
    gen_->m_mapFileChildren.clear();
    for (const Step& s : c.steps) {
      if (s.add) {
        ASSERT_EQ(Add(L"asm.asm", s.child, LINK_PARENT_CHILD, 1, 5, L"", s.config, s.id), S_OK);
      } else {
        // Every removal has quantity 1. The link quantities are not checked here, only the child
        // list.
        ASSERT_EQ(Del(L"asm.asm", s.child, 1, L"", s.config, s.id), S_OK);
      }
    }
    EXPECT_EQ(Children(0), c.children);
  }
}

// The expected vector is a plain model of the list. The remove lambda erases the first equal
// (position, id) from the front, and a miss leaves the model unchanged, as the list under test is
// required to do.
TEST_F(CadLinksTest, ManyInstancesAddedAndRemovedLeaveTheListAPlainListWouldLeave) {
  // Instances of two children under the top file with a few ids, removed by id in an order that
  // mixes the front, the middle and the end, so that removed places are closed up several times.
  std::vector<std::pair<long, std::wstring>> expected;  // (child, id), searched from the front
  auto add = [&](const wchar_t* child, long position, const std::wstring& id) {
    ASSERT_EQ(Add(L"asm.asm", child, LINK_PARENT_CHILD, 1, 5, L"", L"", id.c_str()), S_OK);
    expected.emplace_back(position, id);
  };
  auto remove = [&](const wchar_t* child, long position, const std::wstring& id) {
    ASSERT_EQ(Del(L"asm.asm", child, 1, L"", L"", id.c_str()), S_OK);
    // std::find searches from the front, the same first-match rule the removals in
    // RemovingInstances show.
    auto found = std::find(expected.begin(), expected.end(), std::pair<long, std::wstring>(position, id));
    if (found != expected.end()) expected.erase(found);
  };
  for (int i = 0; i < 300; ++i) {
    // Every third step (i % 3 == 0) adds a nut at position 2, and the other steps add a bolt. Ids
    // cycle through id0..id6 by i % 7, e.g. i = 0 adds nut id0 and i = 1 adds bolt id1.
    add(i % 3 == 0 ? L"nut.prt" : L"bolt.prt", i % 3 == 0 ? 2 : 1, L"id" + std::to_wstring(i % 7));
    // 75 bolt removals during the adds. The id comes from (i * 5) % 7, so i = 3 gives id1 (15 % 7)
    // and removes the bolt id1 added at i = 1.
    if (i % 4 == 3) remove(L"bolt.prt", 1, L"id" + std::to_wstring((i * 5) % 7));
    // 33 nut removals, several of which miss. i = 8 asks for nut id1, but nuts only get ids i % 7
    // for multiples of 3, and the first nut id1 is added at i = 15.
    if (i % 9 == 8) remove(L"nut.prt", 2, L"id" + std::to_wstring(i % 7));
  }
  // 250 more removals alternate bolt on even i and nut on odd i. Many of them miss once the list
  // has thinned, and a miss must change nothing.
  for (int i = 0; i < 250; ++i) remove(i % 2 ? L"nut.prt" : L"bolt.prt", i % 2 ? 2 : 1, L"id" + std::to_wstring(i % 7));
  std::vector<std::wstring> texts;
  // Every add passed an empty child configuration, which accounts for the "//" in each text.
  for (const auto& [position, id] : expected) texts.push_back(std::to_wstring(position) + L"//" + id);
  EXPECT_EQ(Children(0), texts);
}

TEST_F(CadLinksTest, RemovingFractionsKeepsTheLinkWhileOneInstanceIsLeft) {
  // The removal uses the id "none", which matches no entry, so only the quantity changes.
  ASSERT_EQ(Add(L"asm.asm", L"bolt.prt", LINK_PARENT_CHILD, 1.4, 5, L"", L"", L"b1"), S_OK);
  ASSERT_EQ(Del(L"asm.asm", L"bolt.prt", 0.4, L"", L"", L"none"), S_OK);
  // 1.4 less 0.4 misses 1 in binary arithmetic only by rounding: one instance is left.
  ASSERT_NE(Link(kBoltLink), nullptr);
  EXPECT_NEAR(Link(kBoltLink)->Quantity(), 1.0, 1e-12);
  // About 1 - 0.1 = 0.9 is left, which is under one instance, so the link goes.
  ASSERT_EQ(Del(L"asm.asm", L"bolt.prt", 0.1, L"", L"", L"none"), S_OK);
  EXPECT_EQ(Link(kBoltLink), nullptr);  // 0.9

  // A link removed this way can be created again; the new link starts from this call's quantity of
  // 1.4.
  ASSERT_EQ(Add(L"asm.asm", L"bolt.prt", LINK_PARENT_CHILD, 1.4, 5, L"", L"", L"b1"), S_OK);
  ASSERT_EQ(Del(L"asm.asm", L"bolt.prt", 0.5, L"", L"", L"none"), S_OK);
  EXPECT_EQ(Link(kBoltLink), nullptr);  // 0.9
}

// Removing the last instance drops both the link and the parent's child list. A later add then
// builds a new link that takes this call's mask, quantity and find number rather than the old
// link's.
TEST_F(CadLinksTest, RemovingTheLastInstanceEmptiesTheParentAndALaterAddStartsAfresh) {
  ASSERT_EQ(Add(L"asm.asm", L"bolt.prt", LINK_PARENT_CHILD, 1, 5, L"", L"", L"b1"), S_OK);
  ASSERT_EQ(Del(L"asm.asm", L"bolt.prt", 1, L"", L"", L"b1"), S_OK);
  EXPECT_TRUE(gen_->m_mapFileLinks.empty());
  EXPECT_TRUE(Children(0).empty());
  // Removing again changes nothing and is no error.
  EXPECT_EQ(Del(L"asm.asm", L"bolt.prt", 1, L"", L"", L"b1"), S_OK);
  EXPECT_TRUE(gen_->m_mapFileLinks.empty());

  ASSERT_EQ(Add(L"asm.asm", L"bolt.prt", LINK_PARENT_CHILD | LINK_SUPPRESSED, 2, 9, L"", L"", L"b2"), S_OK);
  const CFileLink* link = Link(kBoltLink);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Mask(), LINK_PARENT_CHILD | LINK_SUPPRESSED);
  EXPECT_DOUBLE_EQ(link->Quantity(), 2);
  EXPECT_EQ(link->FindNumber(), 9);
  EXPECT_EQ(Children(0), (std::vector<std::wstring>{L"1//b2"}));
}

// The description names the file as the caller passed it, keeping its folders and case. When
// neither file is held, the parent is the one reported.
TEST_F(CadLinksTest, FilesTheModelDoesNotHoldAreRefusedNamedAsPassed) {
  struct Case {
    const char* name;
    bool remove;
    const wchar_t* parent;
    const wchar_t* child;
    HRESULT expected;
    std::wstring description;
  } cases[] = {
      {"add, parent", false, L"C:\\work\\Other.asm", L"bolt.prt", kNoParentFile,
       L"File C:\\work\\Other.asm doesn't exists in the dependency list."},
      {"add, child", false, L"asm.asm", L"/lib/washer.prt", kNoChildFile,
       L"File /lib/washer.prt doesn't exists in the dependency list."},
      {"add, both: the parent first", false, L"x.asm", L"y.prt", kNoParentFile,
       L"File x.asm doesn't exists in the dependency list."},
      {"remove, parent", true, L"x.asm", L"bolt.prt", kNoParentFile, L"File x.asm doesn't exists in the dependency list."},
      {"remove, child", true, L"asm.asm", L"y.prt", kNoChildFile, L"File y.prt doesn't exists in the dependency list."},
  };
  // One instance is set up before the loop, so each refused call can be checked against a model
  // that already holds one link and one entry.
  ASSERT_EQ(Add(L"asm.asm", L"bolt.prt", LINK_PARENT_CHILD, 1, 5, L"", L"", L"b1"), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HRESULT hr = c.remove ? Del(c.parent, c.child, 1, L"", L"", L"b1")
                          : Add(c.parent, c.child, LINK_PARENT_CHILD, 1, 5, L"", L"", L"b1");
    EXPECT_EQ(hr, c.expected);
    // TakeError also clears the thread's error object, so a later case cannot read an error left
    // by an earlier one.
    ErrorSeen error = TakeError();
    EXPECT_EQ(error.description, c.description);
    EXPECT_EQ(error.source, L"Linkweave.DependencyGen1");
    // After each refusal m_mapFilesOrder still holds three files: naming an unknown file does not
    // create it.
    EXPECT_TRUE(error.iid == IID_IDependencyGen1);
    // Nothing changed, and no file was added to the model by being named.
    EXPECT_EQ(gen_->m_mapFilesOrder.size(), 3u);
    EXPECT_EQ(gen_->m_mapFileLinks.size(), 1u);
    EXPECT_DOUBLE_EQ(Link(kBoltLink)->Quantity(), 1);
    EXPECT_EQ(Children(0), (std::vector<std::wstring>{L"1//b1"}));
  }
}

// A neutral child loses its items, document attributes and parameters. It gets the parent's
// document key and revision as _DOC_KEY and _DOC_REVISION file values, and the parent's action
// (Update) replaces its own (Create). A dependency or parent-child child keeps everything.
TEST_F(CadLinksTest, NeutralChildTakesTheParentsDocument) {
  struct Case {
    const char* name;
    long mask;
    bool neutral;
  } cases[] = {
      {"neutral", LINK_NEUTRAL, true},
      {"neutral and optional", LINK_NEUTRAL | LINK_OPTIONAL, true},
      {"neutral, suppressed and hidden", LINK_NEUTRAL | LINK_SUPPRESSED | LINK_HIDDEN, true},
      {"dependency", LINK_DEPENDENCY, false},
      {"parent-child", LINK_PARENT_CHILD, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All four maps are cleared so that AddNode gives the positions 0 and 1 again in every case.
    gen_->m_mapAssemblyFiles.clear();
    gen_->m_mapFilesOrder.clear();
    gen_->m_mapFileLinks.clear();
    gen_->m_mapFileChildren.clear();
    AddNode(L"ASM.ASM", L"Update");
    AddNode(L"ASM.STP", L"Create");
    ASSERT_EQ(Add(L"asm.asm", L"asm.stp", c.mask, 1, -1, L"", L"", L"s1"), S_OK);
    CAssemblyFile& child = Node(1);
    if (c.neutral) {
      EXPECT_EQ(child.ItemCount(), 0u);
      EXPECT_TRUE(child.DocObject().Attributes().empty());
      EXPECT_TRUE(child.DocObject().Parameters().empty());
      EXPECT_EQ(child.GetFileValue(L"_DOC_KEY", true), L"D-ASM.ASM");
      EXPECT_EQ(child.GetFileValue(L"_DOC_REVISION", true), L"B");
      EXPECT_EQ(child.GetFileAction(), L"Update");
    } else {
      EXPECT_EQ(child.ItemCount(), 1u);
      EXPECT_EQ(child.GetDocValue(L"DOC.DOC_KEY", false), L"D-ASM.STP");
      EXPECT_FALSE(child.FileObject().Has(L"_DOC_KEY", true));
      EXPECT_EQ(child.GetFileAction(), L"Create");
    }
    EXPECT_EQ(Node(0).GetDocValue(L"DOC.DOC_KEY", false), L"D-ASM.ASM");  // the parent keeps its own
    ASSERT_NE(Link(L"ASM.ASM#Default#ASM.STP#Default"), nullptr);
    // The link keeps the full mask as passed, flags included, for neutral links as for the others.
    EXPECT_EQ(Link(L"ASM.ASM#Default#ASM.STP#Default")->Mask(), c.mask);
  }
}

// A parent whose action is "Open" refuses a neutral child with kNotEditable. Unlike the
// missing-file errors, the message names the parent by its upper-case key, not as passed.
TEST_F(CadLinksTest, NeutralChildOfAnOpenedParentIsRefusedAndKeepsItsValues) {
  AddNode(L"OPENED.ASM", L"Open");  // position 3
  AddNode(L"OPENED.STP", L"Create");  // position 4
  EXPECT_EQ(Add(L"opened.asm", L"opened.stp", LINK_NEUTRAL | LINK_OPTIONAL, 1, -1, L"", L"", L"s1"), kNotEditable);
  ErrorSeen error = TakeError();
  EXPECT_EQ(error.description, L"FileName 'OPENED.ASM' is not editable.");
  EXPECT_TRUE(error.iid == IID_IDependencyGen1);
  CAssemblyFile& child = Node(4);
  EXPECT_EQ(child.ItemCount(), 1u);
  EXPECT_EQ(child.GetDocValue(L"DOC.DOC_KEY", false), L"D-OPENED.STP");
  EXPECT_FALSE(child.FileObject().Has(L"_DOC_KEY", true));
  EXPECT_EQ(child.GetFileAction(), L"Create");
  // The refusal happens before anything is recorded: there is no link and no child list.
  EXPECT_TRUE(gen_->m_mapFileLinks.empty());
  EXPECT_TRUE(gen_->m_mapFileChildren.empty());
  // Under an opened parent only the neutral link is refused.
  EXPECT_EQ(Add(L"opened.asm", L"opened.stp", LINK_PARENT_CHILD, 1, -1, L"", L"", L"s1"), S_OK);
}

// m_mapItemObjects maps key pairs to item objects held by the file nodes. The neutral add destroys
// the child's item, and the index is checked only after ForgetRemovedObjects has run.
TEST_F(CadLinksTest, NeutralChildForgetsTheIndexedItemsItLoses) {
  // The model's item index points at the items of both files, as the queries leave it.
  CPdmObject* parentItem = Node(0).FindItem(L"Default");
  CPdmObject* childItem = Node(1).FindItem(L"Default");
  ASSERT_TRUE(parentItem && childItem);
  gen_->m_mapItemObjects[{L"I-ASM.ASM", L"A"}] = parentItem;
  gen_->m_mapItemObjects[{L"I-BOLT.PRT", L"A"}] = childItem;
  ASSERT_EQ(Add(L"asm.asm", L"bolt.prt", LINK_NEUTRAL, 1, -1, L"", L"", L"s1"), S_OK);
  EXPECT_EQ(Node(1).ItemCount(), 0u);
  gen_->ForgetRemovedObjects();
  ASSERT_EQ(gen_->m_mapItemObjects.size(), 1u);
  // Only the entry pointing at the parent's item is left.
  EXPECT_EQ(gen_->m_mapItemObjects.begin()->second, parentItem);
}

// A file may be its own child. The single entry is recorded under position 0 and names position 0.
TEST_F(CadLinksTest, NeutralLinkOfAFileToItselfKeepsTheDocumentItHad) {
  // The parent's document values are taken before the child (the same node) is cleared.
  ASSERT_EQ(Add(L"asm.asm", L"asm.asm", LINK_NEUTRAL, 1, -1, L"", L"", L"self"), S_OK);
  CAssemblyFile& node = Node(0);
  EXPECT_EQ(node.GetFileValue(L"_DOC_KEY", true), L"D-ASM.ASM");
  EXPECT_EQ(node.GetFileValue(L"_DOC_REVISION", true), L"B");
  EXPECT_EQ(node.GetFileAction(), L"Update");
  EXPECT_TRUE(node.DocObject().Attributes().empty());
  EXPECT_EQ(Children(0), (std::vector<std::wstring>{L"0//self"}));
}

TEST_F(CadLinksTest, CallableByNameThroughIDispatch) {
  // Reaches the generator through its IDependencyGen1 pointer, then asks for IDispatch.
  ComPtr<IDispatch> disp = ComPtr<IDependencyGen1>(gen_.get()).As<IDispatch>();
  ASSERT_TRUE(disp);
  auto call = [&](const wchar_t* method, const wchar_t* child, const wchar_t* id, DispatchFailure* failure) {
    // The arguments in declared order: parent, child, mask 1, quantity 1.0, find number 4, parent
    // configuration Long, parent id, child configuration M8, instance id.
    return DispatchInvoke(disp.get(), method, DISPATCH_METHOD,
                          {_variant_t(L"asm.asm"), _variant_t(child), _variant_t(1L), _variant_t(1.0), _variant_t(4L),
                           _variant_t(L"Long"), _variant_t(L"P-ID"), _variant_t(L"M8"), _variant_t(id)},
                          nullptr, failure);
  };
  EXPECT_EQ(call(L"AddCadLink", L"bolt.prt", L"b1", nullptr), S_OK);
  EXPECT_EQ(call(L"AddCadLink", L"bolt.prt", L"b2", nullptr), S_OK);
  ASSERT_NE(Link(L"ASM.ASM#Long#BOLT.PRT#M8"), nullptr);
  EXPECT_DOUBLE_EQ(Link(L"ASM.ASM#Long#BOLT.PRT#M8")->Quantity(), 2);
  EXPECT_EQ(Link(L"ASM.ASM#Long#BOLT.PRT#M8")->FindNumber(), 4);
  // The same argument list removes one instance: the quantity falls from 2 to 1 and only b2 stays
  // in the list.
  EXPECT_EQ(call(L"DelCadLink", L"bolt.prt", L"b1", nullptr), S_OK);
  EXPECT_DOUBLE_EQ(Link(L"ASM.ASM#Long#BOLT.PRT#M8")->Quantity(), 1);
  EXPECT_EQ(Children(0), (std::vector<std::wstring>{L"1/M8/b2"}));

  // A failure reaches a late-bound caller with its code and description.
  DispatchFailure failure;
  // Through IDispatch the failure code comes back as the return value, and the description arrives
  // in the DispatchFailure.
  EXPECT_EQ(call(L"AddCadLink", L"none.prt", L"b1", &failure), kNoChildFile);
  EXPECT_EQ(failure.description, L"File none.prt doesn't exists in the dependency list.");
}

// Described the way a CAD add-in does it: files through AddFile, instances through AddCadLink.
TEST_F(CadLinksTest, TheRequestCarriesTheCountedInstances) {
  ComPtr<CDependencyGen1> gen = CreateInstance<CDependencyGen1>();
  // This generator is set up through Initialise and AddFile, so its request text is built from
  // real file nodes, unlike the fixture's hand-made ones.
  gen->Initialise(B(L"top.asm"), VARIANT_TRUE, 0, 0, 0, 0, 0, 0, B(L"jdoe"), B(L"CadApp"));
  const _variant_t none;
  for (const auto& [name, type] : {std::pair{L"C:\\w\\top.asm", L"Assembly"}, std::pair{L"C:\\w\\bolt.prt", L"Part"}}) {
    ASSERT_EQ(gen->AddFile(B(name), B(L"fmt"), B(type), B(L"1"), B(L""), none, none, VARIANT_TRUE, B(L""), B(L"")),
              S_OK);
  }
  auto request = [&]() {
    BSTR text = nullptr;
    EXPECT_EQ(gen->get_XML(&text), S_OK);
    return _bstr_t(text, false).str();
  };
  // In the request the quantity is written with six decimals and the find number is padded to four
  // digits, e.g. 10 becomes "0010".
  const std::wstring links =
      L"<DOC_TREE file1=\"TOP.ASM\" file2=\"BOLT.PRT\"/><ITEM_TREE file1=\"TOP.ASM\" file2=\"BOLT.PRT\" "
      L"Quantity=\"2.000000\" FindNo=\"0010\" ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>";
  for (const wchar_t* id : {L"b1", L"b2"}) {
    ASSERT_EQ(gen->AddCadLink(B(L"top.asm"), B(L"bolt.prt"), LINK_PARENT_CHILD, 1, 10, B(L""), B(L"t"), B(L""), B(id)),
              S_OK);
  }
  // Appending "</Method>" requires the link elements to end the method element. A failure prints
  // the whole request.
  EXPECT_NE(request().find(links + L"</Method>"), std::wstring::npos) << request();
  EXPECT_EQ(gen->DelCadLink(B(L"top.asm"), B(L"bolt.prt"), 1, 1, 10, B(L""), B(L"t"), B(L""), B(L"b1")), S_OK);
  EXPECT_NE(request().find(L"Quantity=\"1.000000\""), std::wstring::npos);
  EXPECT_EQ(gen->DelCadLink(B(L"top.asm"), B(L"bolt.prt"), 1, 1, 10, B(L""), B(L"t"), B(L""), B(L"b2")), S_OK);
  // Once the second instance goes the link goes too, and with it every DOC_TREE element.
  EXPECT_EQ(request().find(L"DOC_TREE"), std::wstring::npos);
  // operator[] would create an empty list if none existed, so this passes whether the parent's
  // list was dropped or just emptied.
  EXPECT_TRUE(gen->m_mapFileChildren[0].empty());
}

// The request after instances came and went is the one of the links that are left, as LinkDocs
// would have described them with the quantities counted.
TEST_F(CadLinksTest, TheRequestAfterAddsAndRemovalsIsThatOfTheLinksLeft) {
  const _variant_t none;
  auto describe = [&](CDependencyGen1& gen) {
    gen.Initialise(B(L"top.asm"), VARIANT_TRUE, 0, 0, 0, 0, 0, 0, B(L"jdoe"), B(L"CadApp"));
    for (const auto& [name, type] : {std::pair{L"C:\\w\\top.asm", L"Assembly"}, std::pair{L"C:\\w\\bolt.prt", L"Part"},
                                     std::pair{L"C:\\w\\nut.prt", L"Part"}}) {
      ASSERT_EQ(gen.AddFile(B(name), B(L"fmt"), B(type), B(L"1"), B(L""), none, none, VARIANT_TRUE, B(L""), B(L"")),
                S_OK);
    }
  };
  auto request = [](CDependencyGen1& gen) {
    BSTR text = nullptr;
    EXPECT_EQ(gen.get_XML(&text), S_OK);
    return _bstr_t(text, false).str();
  };
  ComPtr<CDependencyGen1> counted = CreateInstance<CDependencyGen1>();
  describe(*counted);
  auto add = [&](const wchar_t* child, long mask, long findNo, const wchar_t* id) {
    ASSERT_EQ(counted->AddCadLink(B(L"top.asm"), B(child), mask, 1, findNo, B(L""), B(L"t"), B(L""), B(id)), S_OK);
  };
  auto remove = [&](const wchar_t* child, const wchar_t* id) {
    ASSERT_EQ(counted->DelCadLink(B(L"top.asm"), B(child), 1, 1, 0, B(L""), B(L"t"), B(L""), B(id)), S_OK);
  };
  add(L"bolt.prt", LINK_PARENT_CHILD, 10, L"b1");
  add(L"nut.prt", LINK_PARENT_CHILD, 20, L"n1");
  add(L"bolt.prt", LINK_PARENT_CHILD | LINK_SUPPRESSED, 11, L"b2");
  add(L"bolt.prt", LINK_PARENT_CHILD, 12, L"b3");
  remove(L"bolt.prt", L"b1");
  remove(L"nut.prt", L"n1");  // the nut's link goes
  add(L"nut.prt", LINK_DEPENDENCY, 30, L"n2");  // and comes back with this call's mask and number
  remove(L"bolt.prt", L"unknown");  // the quantity still falls
  add(L"bolt.prt", LINK_PARENT_CHILD, 13, L"b4");

  ComPtr<CDependencyGen1> linked = CreateInstance<CDependencyGen1>();
  describe(*linked);
  ASSERT_EQ(linked->LinkDocs(B(L"top.asm"), B(L"bolt.prt"), LINK_PARENT_CHILD, 2, 10), S_OK);
  ASSERT_EQ(linked->LinkDocs(B(L"top.asm"), B(L"nut.prt"), LINK_DEPENDENCY, 1, 30), S_OK);

  const std::wstring text = request(*counted);
  EXPECT_EQ(text, request(*linked));
  EXPECT_NE(text.find(L"<ITEM_TREE file1=\"TOP.ASM\" file2=\"BOLT.PRT\" Quantity=\"2.000000\" FindNo=\"0010\""),
            std::wstring::npos)
      << text;
  // A dependency link is written as LOGICAL_LINK, with no quantity.
  EXPECT_NE(text.find(L"<LOGICAL_LINK file1=\"TOP.ASM\" file2=\"NUT.PRT\"/>"), std::wstring::npos) << text;
  // Children() reads gen_, the fixture's own generator, which this test never changes.
  EXPECT_EQ(Children(0), std::vector<std::wstring>{});  // the fixture's own generator is untouched
  std::vector<std::wstring> instances;
  for (const CChildEntry& entry : counted->m_mapFileChildren[0]) instances.push_back(entry.cadUniqueId);
  // b1 and n1 were removed and "unknown" matched nothing, so the four instances left stay in the
  // order they were added.
  EXPECT_EQ(instances, (std::vector<std::wstring>{L"b2", L"b3", L"n2", L"b4"}));
}

using linkweave_test::TmpVariable;

TEST_F(CadLinksTest, TraceNamesTheMethodAndEveryArgumentInOrder) {
  TempFolder tmp("linkweave-cadlinks");
  std::filesystem::create_directory(tmp.path() + "/Wrenlox");
  // The trace file is expected in the Wrenlox folder made above, and the first file found there is
  // the one read.
  TmpVariable env(tmp.wpath());
  {
    ComPtr<CDependencyGen1> traced = CreateInstance<CDependencyGen1>();
    ASSERT_TRUE(traced->Trace().IsOpen());
    EXPECT_EQ(traced->AddCadLink(B(L"a.asm"), B(L"b.prt"), 33, 2.5, -1, nullptr, B(L"P1"), B(L"M8"), B(L"C1")),
              kNoParentFile);
    EXPECT_EQ(traced->DelCadLink(B(L"a.asm"), B(L"b.prt"), 1, 1, 3, B(L"Long"), B(L"P1"), nullptr, B(L"C1")),
              kNoParentFile);
  }  // the generator goes and closes its file
  std::ifstream in(std::filesystem::path(tmp.path()) / "Wrenlox" /
                   std::filesystem::directory_iterator(tmp.path() + "/Wrenlox")->path().filename());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "#### IDependencyGen1::AddCadLink\na.asm\nb.prt\n33\n2.5\n-1\nNULL\nP1\nM8\nC1\n"
            "ERROR: catch (_com_error& err)\n-2147221502 - File a.asm doesn't exists in the dependency list.\n"
            "#### IDependencyGen1::DelCadLink\na.asm\nb.prt\n1\n1\n3\nLong\nP1\nNULL\nC1\n"
            "ERROR: catch (_com_error& err)\n-2147221502 - File a.asm doesn't exists in the dependency list.\n");
}

}  // namespace cad_links_test
}  // namespace
