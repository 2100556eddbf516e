/*
 * Builds the mapping DOM through four helpers. AddNode and AddNodeToXml create elements,
 * addAttrToNode sets attributes, and getNode finds an OBJ by its ID. getNode's answers are cached
 * in selections_ by expression, and each element creation or ID assignment first calls Touch, so a
 * stale answer is not returned. CreateDocument must come first. Each helper reports its own
 * RunError and returns an empty node, on which a following addAttrToNode reports error 91.
 */
#include "Tools/Templatron/ClsXml.h"

#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/Strings.h"
#include "Tools/Templatron/ModStart.h"
#include "Tools/VixOfficeLog/ClsLog.h"

namespace templatron {

namespace {

constexpr long kObjectNotSet = 91;
constexpr wchar_t kObjectNotSetText[] = L"Object variable or With block variable not set";

}  // namespace

Xml::Document& ClsXml::Doc() {
  if (!doc_) Raise(kObjectNotSet, kObjectNotSetText);
  return *doc_;
}

void ClsXml::Touch(const std::wstring& elementName, bool idAttribute) {
  // Example: with "//OBJS/OBJ[@ID='SUMMARY']" cached, making an OBJ or OBJS element, or setting an
  // ID on an OBJ, clears the whole cache, since the answer could change. Making an ATTR leaves it,
  // and so does an ID on OBJS, because the expression tests IDs only on OBJ.
  for (const auto& [expression, kept] : selections_) {
    if (kept.element == elementName || (!idAttribute && kept.parent == elementName)) {
      selections_.clear();
      return;
    }
  }
}

void ClsXml::CreateDocument() {
  if (!doc_) doc_.emplace();
}

void ClsXml::addObjs() {
  start_.Log().WriteToLogIn(L"clsXml:addObjs");
  // With no parent name AddNode returns an existing OBJS, so a second call reuses the root and
  // only replaces these attributes.
  Xml::Node objs = AddNode(L"OBJS", L"");
  addAttrToNode(objs, L"UI_LABEL", L"MS_Office");
  addAttrToNode(objs, L"UI_ICON", L"5");
  start_.Log().WriteToLogOut(L"clsXml:addObjs");
}

void ClsXml::AddObj(const std::wstring& strObject, const std::wstring& strTemplate) {
  ClsLog& log = start_.Log();
  log.WriteToLogIn(L"clsXml:AddObj");
  log.WriteToLogCallSub(L"strObject =" + strObject);
  log.WriteToLogCallSub(L"strTemplate =" + strTemplate);
  Xml::Node obj = AddNode(L"OBJ", L"OBJS");
  // AddAttr later searches for this upper-cased ID: "FileAttributes" becomes "FILEATTRIBUTES".
  addAttrToNode(obj, L"ID", ToUpper(strObject));
  addAttrToNode(obj, L"UI_LABEL", strObject);
  addAttrToNode(obj, L"UI_ICON", L"5");
  addAttrToNode(obj, L"integration", L"MS_Office");
  addAttrToNode(obj, L"template", strTemplate);
  log.WriteToLogOut(L"clsXml:AddObj");
}

void ClsXml::AddAttr(const std::wstring& strObject, const std::wstring& strAttribute, bool toCad,
                     const std::wstring& type) {
  ClsLog& log = start_.Log();
  log.WriteToLogIn(L"clsXml:AddAttr");
  log.WriteToLogCallSub(L"strObject =" + strObject);
  log.WriteToLogCallSub(L"strAttribute =" + strAttribute);
  const std::wstring group = ToUpper(strObject);
  // Only a group's first ATTR searches the document; later ones reuse the cached answer, since
  // ATTR elements and their IDs do not clear it.
  Xml::Node parent = getNode(L"OBJS", L"OBJ", group);
  Xml::Node attr = AddNodeToXml(parent, L"ATTR");
  // Example: group "Summary" and property "Title" give "SUMMARY.TITLE"; the label keeps the
  // property's own spelling.
  addAttrToNode(attr, L"ID", group + L"." + ToUpper(strAttribute));
  addAttrToNode(attr, L"UI_LABEL", strAttribute);
  addAttrToNode(attr, L"UI_ICON", L"5");
  addAttrToNode(attr, L"UI_TYPE", type);
  addAttrToNode(attr, L"UI_LENGTH", L"256");
  addAttrToNode(attr, L"TO_PDM", L"1");
  addAttrToNode(attr, L"TO_CAD", toCad ? L"1" : L"0");
  log.WriteToLogOut(L"clsXml:AddAttr");
}

void ClsXml::Save(const std::wstring& path) {
  HRESULT hr = Doc().save(path);
  if (FAILED(hr)) RaiseFailure(hr, TakeErrorDescription());
}

Xml::Node ClsXml::AddNode(const std::wstring& name, const std::wstring& parentName) {
  try {
    Xml::Document& doc = Doc();
    if (parentName.empty()) {
      if (Xml::Node found = doc.selectSingleNode(L"//" + name)) return found;
    }
    Xml::Node element = doc.createElement(name);
    if (!element) Raise(5, L"Invalid procedure call or argument");
    // The cache is cleared before the element joins the tree, so no later getNode returns an
    // answer older than it.
    Touch(name, false);
    // An empty parent name appends to the document itself; a parent name that matches nothing
    // leaves the element unattached.
    Xml::Node parent = parentName.empty() ? Xml::Node(doc) : doc.selectSingleNode(L"//" + parentName);
    if (parent && !parent.appendChild(element)) Raise(E_FAIL, L"The element " + name + L" cannot be added here.");
    return element;
  } catch (const RunError& e) {
    start_.ReportCriticalError(e, L"clsXml:AddNode");
    return {};
  }
}

Xml::Node ClsXml::AddNodeToXml(const Xml::Node& parent, const std::wstring& name) {
  try {
    Xml::Node element = Doc().createElement(name);
    if (!element) Raise(5, L"Invalid procedure call or argument");
    Touch(name, false);
    if (parent && !Xml::Node(parent).appendChild(element))
      Raise(E_FAIL, L"The element " + name + L" cannot be added here.");
    return element;
  } catch (const RunError& e) {
    start_.ReportCriticalError(e, L"clsXml:AddNodeToXml");
    return {};
  }
}

Xml::Node ClsXml::getNode(const std::wstring& parentName, const std::wstring& elementName, const std::wstring& id) {
  try {
    // Example: "OBJS", "OBJ" and "CUSTOM" give "//OBJS/OBJ[@ID='CUSTOM']". A miss is cached as an
    // empty node too, until Touch clears it.
    const std::wstring expression = L"//" + parentName + L"/" + elementName + L"[@ID='" + id + L"']";
    auto kept = selections_.find(expression);
    if (kept != selections_.end()) return kept->second.node;
    Xml::Node found;
    HRESULT hr = Doc().selectSingleNode(expression, found);
    if (FAILED(hr)) RaiseFailure(hr, L"The selection " + expression + L" is not valid.");
    selections_[expression] = Selection{parentName, elementName, found};
    return found;
  } catch (const RunError& e) {
    start_.ReportCriticalError(e, L"clsXml:getNode");
    return {};
  }
}

void ClsXml::addAttrToNode(const Xml::Node& element, const std::wstring& name, const std::wstring& value) {
  try {
    if (!element) Raise(kObjectNotSet, kObjectNotSetText);
    Xml::Document owner = element.ownerDocument();
    if (!owner) Raise(kObjectNotSet, kObjectNotSetText);
    Xml::Node attribute = owner.createAttribute(name);
    if (!attribute) Raise(5, L"Invalid procedure call or argument");
    if (HRESULT hr = attribute.put_text(value); FAILED(hr))
      RaiseFailure(hr, L"The value of " + name + L" holds a character XML cannot carry.");
    // Touch runs before the attribute is set, so cached answers are gone once the new ID is
    // visible.
    if (name == L"ID") Touch(element.nodeName(), true);
    if (!Xml::Node(element).setAttributeNode(attribute)) Raise(E_FAIL, L"The attribute " + name + L" cannot be set.");
  } catch (const RunError& e) {
    start_.ReportCriticalError(e, L"clsXml:addAttrToNode");
  }
}

}  // namespace templatron
