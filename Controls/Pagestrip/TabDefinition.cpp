/*
 * Reads tab definitions from an XML file into records, and builds a tab's request string from its
 * template and the selected parent object's key and revision. LoadTabDefinitions collects records
 * in a local vector and moves them into the caller's vector only after every definition has passed
 * its checks. BuildTabRequest picks the key and revision pair by the tab's parentKind and passes
 * both to FillTemplate.
 */
#include "Controls/Pagestrip/TabDefinition.h"

#include "Platform/Xml/Dom.h"
#include "Platform/Xml/NodeDispatch.h"
#include "Shared/TemplateFiller.h"

bool LoadTabDefinitions(const std::wstring& path, std::vector<std::unique_ptr<CTabDefinition>>* tabs,
                        std::wstring* error) {
  if (!tabs) return false;
  // Clearing first means every later failure leaves the caller with no records.
  tabs->clear();
  Xml::Document document;
  if (!document.load(path)) {
    if (error) *error = L"the file does not load: " + document.parseError().reason;
    return false;
  }
  std::vector<std::unique_ptr<CTabDefinition>> loaded;
  for (const Xml::Node& node : document.selectNodes(L"//TABS/*")) {
    auto tab = std::make_unique<CTabDefinition>();
    const Xml::Node label = node.selectSingleNode(L"LABEL");
    const Xml::Node controlId = node.selectSingleNode(L"CONTROL_ID");
    const Xml::Node requestTemplate = node.selectSingleNode(L"TEMPLATE/Request");
    const Xml::Node section = node.selectSingleNode(L"VIX_TAB/*");
    const Xml::Node isActiveX = node.selectSingleNode(L"IS_ACTIVEX");
    const Xml::Node parent = node.selectSingleNode(L"PARENT");
    // The required children are checked in this order, and the first one missing is named. The
    // number is the definition's 1-based position, so a third definition without PARENT reports
    // "tab definition 3 has no PARENT".
    for (const auto& [required, name] : {std::pair{&label, L"LABEL"}, std::pair{&controlId, L"CONTROL_ID"},
                                         std::pair{&isActiveX, L"IS_ACTIVEX"}, std::pair{&parent, L"PARENT"}}) {
      if (!*required) {
        if (error) *error = L"tab definition " + std::to_wstring(loaded.size() + 1) + L" has no " + name;
        return false;
      }
    }
    tab->label = label.text();
    tab->controlId = controlId.text();
    // xml() keeps the Request element's own markup without the TEMPLATE wrapper.
    if (requestTemplate) tab->requestTemplate = requestTemplate.xml();
    tab->section = Xml::NodeAsDispatch(section);
    // Only the exact text "1" counts, so "true" gives false.
    tab->isActiveX = isActiveX.text() == L"1";
    // The comparison is case-sensitive, so "file" or "EO" falls through to FILE.
    const std::wstring kind = parent.text();
    if (kind.empty())
      tab->parentKind = TAB_PARENT_NONE;
    else if (kind == L"DOC")
      tab->parentKind = TAB_PARENT_DOC;
    else if (kind == L"ITEM")
      tab->parentKind = TAB_PARENT_ITEM;
    else
      tab->parentKind = TAB_PARENT_FILE;  // "FILE", and any other text
    loaded.push_back(std::move(tab));
  }
  *tabs = std::move(loaded);
  return true;
}

std::wstring BuildTabRequest(const CTabDefinition& tab, const TabPreRequestData& data) {
  const std::wstring* key = nullptr;
  const std::wstring* revision = nullptr;
  switch (tab.parentKind) {
    case TAB_PARENT_FILE: key = &data.fileId; revision = &data.fileRev; break;
    case TAB_PARENT_DOC: key = &data.docId; revision = &data.docRev; break;
    case TAB_PARENT_ITEM: key = &data.itemId; revision = &data.itemRev; break;
    default: return std::wstring();
  }
  // An empty key or revision yields an empty request before any filling is tried.
  if (key->empty() || revision->empty() || tab.requestTemplate.empty()) return std::wstring();
  std::wstring request;
  // The key fills the first field and the revision the second. Any filler failure gives an empty
  // request.
  if (FAILED(FillTemplate(tab.requestTemplate, {TemplateField::Text(*key), TemplateField::Text(*revision)}, &request)))
    return std::wstring();
  return request;
}
