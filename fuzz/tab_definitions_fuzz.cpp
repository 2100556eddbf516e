// The tab control's definition file ("TabsDefinition.xml", from the installation or a user's
// folder): the input is read as the file. A file that loads holds one definition per child of a
// TABS element, each with the texts of its own LABEL, CONTROL_ID, IS_ACTIVEX and PARENT; a file
// that does not load gives no tabs and says why. Each tab's request for a key and revision full of
// markup is empty or well-formed, and holds them, escaped, where the template's fields are.
#include <string>
#include <vector>

#include "Controls/Pagestrip/TabDefinition.h"
#include "Platform/Xml/Dom.h"
#include "Shared/TemplateFiller.h"
#include "fuzz/FuzzSupport.h"

namespace {

long KindOf(const std::wstring& parent) {
  if (parent.empty()) return TAB_PARENT_NONE;
  if (parent == L"DOC") return TAB_PARENT_DOC;
  if (parent == L"ITEM") return TAB_PARENT_ITEM;
  return TAB_PARENT_FILE;
}

// Every occurrence of `from` in the text replaced by `to`.
std::wstring Replaced(std::wstring text, const std::wstring& from, const std::wstring& to) {
  std::wstring out;
  std::size_t at = 0;
  for (std::size_t next; (next = text.find(from, at)) != std::wstring::npos; at = next + from.size())
    out.append(text, at, next - at).append(to);
  return out.append(text, at, std::wstring::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring path = fuzz::WriteFile("TabsDefinition.xml", fuzz::Bytes(data, size));
  std::vector<std::unique_ptr<CTabDefinition>> tabs;
  std::wstring error;
  const bool loaded = LoadTabDefinitions(path, &tabs, &error);

  // What the file holds, read on its own.
  Xml::Document doc;
  bool complete = doc.load(path);
  std::vector<Xml::Node> definitions;
  if (complete) {
    for (const Xml::Node& node : doc.selectNodes(L"//TABS/*")) {
      for (const wchar_t* required : {L"LABEL", L"CONTROL_ID", L"IS_ACTIVEX", L"PARENT"})
        if (!node.selectSingleNode(required)) complete = false;
      definitions.push_back(node);
    }
  }
  fuzz::Check(loaded == complete, "a file loads when it is XML and every definition has its required children",
              error);
  if (!loaded) {
    fuzz::Check(tabs.empty(), "a file that does not load gives no tabs");
    fuzz::Check(!error.empty(), "a file that does not load says why");
    return 0;
  }
  fuzz::Check(tabs.size() == definitions.size(), "one tab per child of a TABS element");

  const std::wstring key = L"K<&>\"'1 ]]> %s", revision = L"R\t\n&amp;";
  TabPreRequestData request{key, revision, key, revision, key, revision, L"DOC"};
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const CTabDefinition& tab = *tabs[i];
    const Xml::Node& node = definitions[i];
    fuzz::Check(tab.label == node.selectSingleNode(L"LABEL").text(), "a tab's label is its LABEL", tab.label);
    fuzz::Check(tab.controlId == node.selectSingleNode(L"CONTROL_ID").text(), "a tab's control is its CONTROL_ID");
    fuzz::Check(tab.isActiveX == (node.selectSingleNode(L"IS_ACTIVEX").text() == L"1"),
                "a tab is an ActiveX page when IS_ACTIVEX is 1");
    fuzz::Check(tab.parentKind == KindOf(node.selectSingleNode(L"PARENT").text()), "a tab's parent kind is its PARENT");
    fuzz::Check(tab.requestTemplate.empty() == !node.selectSingleNode(L"TEMPLATE/Request"),
                "a tab has a request template when it has TEMPLATE/Request");
    const std::wstring built = BuildTabRequest(tab, request);
    if (tab.parentKind == TAB_PARENT_NONE) fuzz::Check(built.empty(), "a tab without a parent makes no request");
    if (built.empty()) continue;
    Xml::Document filled;
    fuzz::Check(filled.loadXML(built), "a tab's request is well-formed", built);
    // The same request made with plain marker values: the key and revision, escaped, stand where
    // the markers stand, and nowhere else.
    const std::wstring keyMark = L"\u4E00KEY\u4E01", revisionMark = L"\u4E02REV\u4E03";
    if (tab.requestTemplate.find(L"\u4E00") != std::wstring::npos || tab.requestTemplate.find(L"\u4E02") != std::wstring::npos)
      continue;
    TabPreRequestData marks{keyMark, revisionMark, keyMark, revisionMark, keyMark, revisionMark, L"DOC"};
    const std::wstring marked = BuildTabRequest(tab, marks);
    std::wstring escapedKey, escapedRevision;
    fuzz::Check(XmlEscapeValue(key, &escapedKey) && XmlEscapeValue(revision, &escapedRevision), "the values escape");
    fuzz::Check(Replaced(Replaced(marked, keyMark, escapedKey), revisionMark, escapedRevision) == built,
                "a tab's request holds the key and the revision, escaped, in the template's fields", built);
  }
  return 0;
}
