// The CAD instances of one parent: the order a walk sees after instances are added and taken away,
// which instance of several that match goes, and the same behaviour as a plain list searched from
// the front over long runs of both (through the closing of gaps).
#include "Linkweave/Dependency/ChildList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {
namespace child_list_test {

// The list as "position/config/id" texts, in walk order.
std::vector<std::wstring> Texts(const CChildList& list) {
  std::vector<std::wstring> out;
  for (const CChildEntry& entry : list)
    out.push_back(std::to_wstring(entry.position) + L"/" + entry.configName + L"/" + entry.cadUniqueId);
  return out;
}

// What the list must do, written the plain way: the first match from the front is erased.
struct PlainList {
  std::vector<CChildEntry> entries;
  void Add(const CChildEntry& entry) { entries.push_back(entry); }
  bool Remove(long position, const std::wstring& id) {
    auto found = std::find_if(entries.begin(), entries.end(), [&](const CChildEntry& e) {
      return e.position == position && e.cadUniqueId == id;
    });
    if (found == entries.end()) return false;
    entries.erase(found);
    return true;
  }
};

std::vector<std::wstring> Texts(const PlainList& list) {
  std::vector<std::wstring> out;
  for (const CChildEntry& entry : list.entries)
    out.push_back(std::to_wstring(entry.position) + L"/" + entry.configName + L"/" + entry.cadUniqueId);
  return out;
}

TEST(ChildList, RemovalTakesTheFirstMatchAndKeepsTheOrderOfTheRest) {
  // An operation: add (position, config, id), or remove (position, id) with the answer expected.
  struct Step {
    bool add;
    long position;
    const wchar_t* config;
    const wchar_t* id;
    bool removed = true;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::wstring> left;
  } cases[] = {
      {"the same child twice with different ids: the named one goes",
       {{true, 1, L"A", L"x"}, {true, 1, L"B", L"y"}, {false, 1, L"", L"y"}},
       {L"1/A/x"}},
      {"the same child twice with the same id: the first added goes",
       {{true, 1, L"A", L"x"}, {true, 2, L"", L"z"}, {true, 1, L"B", L"x"}, {false, 1, L"", L"x"}},
       {L"2//z", L"1/B/x"}},
      {"the same id under another child is another instance",
       {{true, 2, L"", L"x"}, {true, 1, L"", L"x"}, {false, 1, L"", L"x"}},
       {L"2//x"}},
      {"removed then added again: the instance goes to the end",
       {{true, 1, L"", L"x"}, {true, 2, L"", L"y"}, {false, 1, L"", L"x"}, {true, 1, L"C", L"x"}},
       {L"2//y", L"1/C/x"}},
      {"an unknown id changes nothing",
       {{true, 1, L"", L"x"}, {true, 2, L"", L"y"}, {false, 1, L"", L"y", false}, {false, 1, L"", L"X", false}},
       {L"1//x", L"2//y"}},
      {"ids compare exactly, the empty one included",
       {{true, 1, L"", L""}, {true, 1, L"", L"x"}, {false, 1, L"", L"", true}, {false, 1, L"", L"", false}},
       {L"1//x"}},
      {"three of one (child, id) go in the order they came",
       {{true, 1, L"a", L"x"}, {true, 1, L"b", L"x"}, {true, 1, L"c", L"x"}, {false, 1, L"", L"x"},
        {false, 1, L"", L"x"}},
       {L"1/c/x"}},
      {"everything removed, then one added", {{true, 1, L"", L"x"}, {false, 1, L"", L"x"}, {true, 3, L"", L"w"}},
       {L"3//w"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CChildList list;
    for (const Step& s : c.steps) {
      if (s.add) {
        list.push_back(CChildEntry{s.position, s.config, s.id});
      } else {
        EXPECT_EQ(list.RemoveFirst(s.position, s.id), s.removed);
      }
    }
    EXPECT_EQ(Texts(list), c.left);
    EXPECT_EQ(list.size(), c.left.size());
    EXPECT_EQ(list.empty(), c.left.empty());
  }
}

TEST(ChildList, LongRunsOfAddingAndRemovingBehaveAsAListSearchedFromTheFront) {
  // Few children and ids, so that most removals find several matches; phases that mostly add and
  // phases that mostly remove, so that gaps are closed many times with instances on both sides.
  std::mt19937 random(20261216);
  CChildList list;
  PlainList plain;
  for (int phase = 0; phase < 12; ++phase) {
    const int addPercent = phase % 2 == 0 ? 75 : 25;
    for (int step = 0; step < 400; ++step) {
      const long position = static_cast<long>(random() % 4);
      const std::wstring id = L"id" + std::to_wstring(random() % 6);
      if (static_cast<int>(random() % 100) < addPercent) {
        const CChildEntry entry{position, L"c" + std::to_wstring(step), id};
        list.push_back(entry);
        plain.Add(entry);
      } else {
        ASSERT_EQ(list.RemoveFirst(position, id), plain.Remove(position, id)) << "phase " << phase << " step " << step;
      }
      ASSERT_EQ(list.size(), plain.entries.size());
    }
    ASSERT_EQ(Texts(list), Texts(plain)) << "phase " << phase;
  }
  // Emptied one instance at a time, always the first of the list.
  while (!plain.entries.empty()) {
    const CChildEntry first = plain.entries.front();
    ASSERT_TRUE(list.RemoveFirst(first.position, first.cadUniqueId));
    plain.Remove(first.position, first.cadUniqueId);
    ASSERT_EQ(Texts(list), Texts(plain));
  }
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
}

TEST(ChildList, ClearForgetsEveryInstance) {
  CChildList list;
  list.push_back(CChildEntry{1, L"", L"x"});
  list.push_back(CChildEntry{1, L"", L"x"});
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(list.RemoveFirst(1, L"x"));
  list.push_back(CChildEntry{2, L"", L"x"});
  EXPECT_EQ(Texts(list), std::vector<std::wstring>{L"2//x"});
}

}  // namespace child_list_test
}  // namespace
