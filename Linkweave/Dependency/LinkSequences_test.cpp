// The links of the registration request after long mixed sequences of calls: files added (again),
// file links, CAD instances added and taken away, quantities and masks changed, items linked to
// files and child items linked to items. A plain model of the same calls (an ordered map of links,
// the items each file key names now) gives the links the request must end with; the generator's
// own tables (hashed keys, runs merged in key order, DOC_TREE pairs kept per first file, noted
// child positions) must write exactly those.
#include <gtest/gtest.h>

#include <cwchar>
#include <cwctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Linkweave/Dependency/DependencyGen1.h"
#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Xml/Dom.h"

namespace {
namespace link_sequences_test {

using linkweave_test::PrintTo;

// What the plain model keeps of a file node: the configurations of its items and its main one.
struct PlainFile {
  std::set<std::wstring> items;
  std::wstring main;
};

struct PlainLink {
  std::wstring first, second;
  long mask;
  double quantity;
  long findNumber;
  std::wstring parentConfig, childConfig;
};

// The names used hold only ASCII letters: their upper-casing and their order are those of the
// generator without a table of its own.
std::wstring PlainKey(const std::wstring& fullName) {
  const size_t slash = fullName.find_last_of(L"\\/");
  std::wstring key = slash == std::wstring::npos ? fullName : fullName.substr(slash + 1);
  for (wchar_t& c : key) c = static_cast<wchar_t>(std::towupper(c));
  return key;
}

std::wstring OrDefault(const std::wstring& config) { return config.empty() ? L"Default" : config; }

class PlainModel {
 public:
  void AddFile(const std::wstring& key, const std::wstring& itemConfig) {
    PlainFile file;
    if (!itemConfig.empty()) {
      file.items.insert(itemConfig);
      file.main = itemConfig;
    }
    files_.push_back(file);
    byKey_[key] = files_.size() - 1;  // a key added again names the new node
  }
  PlainFile* File(const std::wstring& key) {
    auto found = byKey_.find(key);
    return found == byKey_.end() ? nullptr : &files_[found->second];
  }
  std::map<std::wstring, PlainLink>& Links() { return links_; }
  size_t FileCount() const { return files_.size(); }

  // The link elements of the request, in the order of the link keys.
  std::wstring LinkElements() {
    std::wstring out;
    std::set<std::pair<std::wstring, std::wstring>> docTrees;
    for (const auto& [key, link] : links_) {
      wchar_t quantity[64], findNumber[32];
      std::swprintf(quantity, 64, L"%f", link.quantity);
      std::swprintf(findNumber, 32, link.findNumber == -1 ? L"%ld" : L"%04ld", link.findNumber);
      const std::wstring pair = L"file1=\"" + link.first + L"\" file2=\"" + link.second + L"\"/>";
      auto listLine = [&](const std::wstring& element, const std::wstring& second) {
        return L"<" + element + L" file1=\"" + link.first + L"\" " + second + L"=\"" + link.second +
               L"\" Quantity=\"" + quantity + L"\" FindNo=\"" + findNumber + L"\" ParentVariantName=\"" +
               link.parentConfig + L"\" ChildVariantName=\"" + link.childConfig + L"\"/>";
      };
      const long type = link.mask & 0xF;
      if (link.mask == 0x80) {
        out += listLine(L"PART_LIST", L"CHILD_ITEM");
      } else if (type == LINK_PARENT_CHILD && (link.mask & LINK_SUPPRESSED) == 0) {
        if (docTrees.insert({link.first, link.second}).second) out += L"<DOC_TREE " + pair;
        const PlainFile* child = File(link.second);
        if (child && child->items.count(link.childConfig)) out += listLine(L"ITEM_TREE", L"file2");
      } else if (type == LINK_PARENT_CHILD) {
        docTrees.insert({link.first, link.second});
        out += L"<DOC_TREE " + pair;
      } else if (type == LINK_DEPENDENCY) {
        out += L"<LOGICAL_LINK " + pair;
      } else if (type == LINK_NEUTRAL) {
        out += L"<NEUTRAL_LINK " + pair;
      }
    }
    return out;
  }

 private:
  std::vector<PlainFile> files_;
  std::map<std::wstring, size_t> byKey_;
  std::map<std::wstring, PlainLink> links_;
};

class LinkSequencesTest : public linkweave_test::LinkweaveTest {};

TEST_F(LinkSequencesTest, TheRequestWritesTheLinksOfThePlainModel) {
  // Few names, so that calls meet the same files and links often: two names of one key (another
  // folder, another case), a key that sorts before "#" (the link keys' separator), and a key
  // holding "#" whose links sort among those of the key before it ("P#Q.PRT" among "P").
  const std::vector<std::wstring> names = {L"a.prt", L"dir\\A.PRT", L"b.asm", L"a!.prt", L"p", L"p#q.prt"};
  const std::vector<std::wstring> configs = {L"", L"Default", L"Red", L"R#d"};
  // Parent-child (also optional, hidden, suppressed), dependency (also suppressed), neutral (also
  // optional).
  const std::vector<long> masks = {1, 17, 65, 33, 2, 34, 4, 20};
  for (unsigned seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    ComPtr<CDependencyGen1> gen = CreateInstance<CDependencyGen1>();
    PlainModel plain;
    std::wstring calls;  // what was called, for a failure's message
    // About half the names are files from the start; the others come later or never.
    const size_t firstFiles = names.size();
    const size_t count = firstFiles + pick(80);
    for (size_t step = 0; step < count; ++step) {
      if (step < firstFiles && pick(2) == 0) continue;
      const std::wstring name1 = step < firstFiles ? names[step] : names[pick(names.size())];
      const std::wstring name2 = names[pick(names.size())];
      const std::wstring parentConfig = configs[pick(configs.size())], childConfig = configs[pick(configs.size())];
      const long mask = masks[pick(masks.size())];
      const double quantity = 0.5 * static_cast<double>(1 + pick(6));
      const long findNumber = static_cast<long>(pick(30)) - 5;
      const std::wstring key1 = PlainKey(name1), key2 = PlainKey(name2);
      const std::wstring linkKey = key1 + L"#" + OrDefault(parentConfig) + L"#" + key2 + L"#" + OrDefault(childConfig);
      _bstr_t file1(name1.c_str()), file2(name2.c_str()), config1(parentConfig.c_str()),
          config2(childConfig.c_str()), instance(L"cad-1"), none(L"");
      auto& links = plain.Links();
      HRESULT hr = S_OK;
      bool succeeds = true;
      const size_t call = step < firstFiles ? 0 : pick(8);
      calls += std::to_wstring(call) + L": " + name1 + L" " + name2 + L" " + std::to_wstring(mask) + L" " +
               std::to_wstring(quantity) + L" '" + parentConfig + L"' '" + childConfig + L"'\n";
      switch (call) {
        case 0: {  // a file, with an item of the configuration or without one
          const VARIANT_BOOL addItem = pick(2) ? VARIANT_TRUE : VARIANT_FALSE;
          hr = gen->AddFile(file1, none, none, none, none, _variant_t(), _variant_t(), addItem, config1, none);
          plain.AddFile(key1, addItem == VARIANT_TRUE ? OrDefault(parentConfig) : L"");
          break;
        }
        case 1:    // a file link
        case 2: {  // a CAD instance
          const bool instanceLink = call == 2;
          hr = instanceLink ? gen->AddCadLink(file1, file2, mask, quantity, findNumber, config1, instance, config2, instance)
                            : gen->LinkDocsWithConfigurations(file1, file2, mask, quantity, findNumber, config1, config2);
          PlainFile* parent = plain.File(key1);
          PlainFile* child = plain.File(key2);
          succeeds = parent && child;
          if (!succeeds) break;
          // A neutral child takes its parent's document and loses its items.
          if ((mask & 0xF) == LINK_NEUTRAL) child->items.clear();
          auto stored = links.find(linkKey);
          if (instanceLink && stored != links.end()) {
            stored->second.quantity += quantity;
          } else {
            links[linkKey] = PlainLink{key1, key2, mask, quantity, findNumber, OrDefault(parentConfig),
                                       OrDefault(childConfig)};
          }
          break;
        }
        case 3: {  // one instance taken away: the link goes when less than one is left
          hr = gen->DelCadLink(file1, file2, mask, quantity, findNumber, config1, instance, config2, instance);
          succeeds = plain.File(key1) && plain.File(key2);
          if (!succeeds) break;
          auto stored = links.find(linkKey);
          if (stored == links.end()) break;
          const double left = stored->second.quantity - quantity;
          if (left >= 1.0 - 1e-9) {
            stored->second.quantity = left;
          } else {
            links.erase(stored);
          }
          break;
        }
        case 4: {
          hr = gen->UpdateQuantityWithConfigurations(file1, file2, quantity, config1, config2);
          if (auto stored = links.find(linkKey); stored != links.end()) stored->second.quantity = quantity;
          break;
        }
        case 5: {
          hr = gen->UpdateLinkMaskWithConfigurations(file1, file2, mask, config1, config2);
          if (auto stored = links.find(linkKey); stored != links.end()) stored->second.mask = mask;
          break;
        }
        case 6: {  // a child item under the item of a configuration (the main one when none is named)
          const std::wstring childItem = pick(2) ? L"it-1" : L"IT#2";
          _bstr_t item(childItem.c_str());
          hr = gen->LinkItem2Item(file1, config1, item, none, none, quantity, findNumber, VARIANT_TRUE);
          PlainFile* parent = plain.File(key1);
          const std::wstring config = parentConfig.empty() && parent ? parent->main : parentConfig;
          succeeds = parent && !config.empty() && parent->items.count(config) != 0;
          if (!succeeds) break;
          const std::wstring itemKey = PlainKey(childItem);
          links[key1 + L"#" + OrDefault(parentConfig) + L"#" + itemKey + L"#Default"] =
              PlainLink{key1, itemKey, 0x80, quantity, findNumber, OrDefault(parentConfig), L"Default"};
          break;
        }
        default: {  // the item of a configuration
          _bstr_t id(L"I-1"), revision(L"A");
          hr = gen->LinkItem2Doc(file1, id, revision, none, config1, VARIANT_TRUE);
          PlainFile* file = plain.File(key1);
          succeeds = file != nullptr;
          if (!succeeds) break;
          const bool main = file->items.empty() || file->main == OrDefault(parentConfig);
          file->items.insert(OrDefault(parentConfig));
          if (main) file->main = OrDefault(parentConfig);
          break;
        }
      }
      ASSERT_EQ(SUCCEEDED(hr), succeeds) << WideToUtf8(calls) << "HRESULT " << std::hex << hr;
    }

    BSTR text = nullptr;
    ASSERT_EQ(gen->get_XML(&text), S_OK);
    const std::wstring request = _bstr_t(text, false).str();
    const std::wstring tail = plain.LinkElements() + L"</Method></Request>\r\n";
    ASSERT_GE(request.size(), tail.size()) << WideToUtf8(calls);
    EXPECT_EQ(request.substr(request.size() - tail.size()), tail) << WideToUtf8(calls) << WideToUtf8(request);
    // One WX_FILE per node, the nodes of keys added again among them; the text reads back as XML
    // and a second read gives it again.
    size_t fileElements = 0;
    for (size_t at = request.find(L"<WX_FILE"); at != std::wstring::npos; at = request.find(L"<WX_FILE", at + 1))
      ++fileElements;
    EXPECT_EQ(fileElements, plain.FileCount());
    Xml::Document document;
    EXPECT_TRUE(document.loadXML(request));
    BSTR again = nullptr;
    ASSERT_EQ(gen->get_XML(&again), S_OK);
    EXPECT_EQ(_bstr_t(again, false).str(), request);
    if (HasFailure()) return;
  }
}

}  // namespace link_sequences_test
}  // namespace
