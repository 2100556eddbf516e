/*
 * Builds element and attribute nodes in three steps. A New helper checks the document, the parent
 * and the name, then creates the node. The WithValue forms set the typed value next. An Attach
 * helper links the node in last. Every failure is raised as a _com_error through _com_issue_error.
 * Because the node is linked only after creation and value setting have succeeded, a failure in
 * those steps leaves the parent as it was.
 */
#include "Shared/XmlElements.h"

#include "Platform/Xml/Names.h"

namespace {

// A null BSTR becomes an empty view, which IsValidName rejects, so a null name raises
// XML_E_BADNAME. The view uses length(), not a terminating null.
std::wstring_view NameOf(const _bstr_t& name) {
  return name.GetBSTR() ? std::wstring_view(name.GetBSTR(), name.length()) : std::wstring_view();
}

void Check(HRESULT hr) {
  if (FAILED(hr)) _com_issue_error(hr);
}

}  // namespace

namespace {

// A new element, not yet attached.
Xml::Node NewElement(Xml::Document& document, const Xml::Node& parent, const _bstr_t& name) {
  // The parent is checked here, although it plays no part in creating the node, so that a null
  // parent fails before any node exists.
  if (!document || !parent) _com_issue_error(E_POINTER);
  if (!Xml::IsValidName(NameOf(name))) _com_issue_error(Xml::XML_E_BADNAME);
  Xml::Node element = document.createElement(NameOf(name));
  if (!element) _com_issue_error(E_POINTER);
  return element;
}

// A null result from appendChild raises XML_E_HIERARCHY. On success the element passed in is
// returned, not appendChild's result.
Xml::Node AttachElement(const Xml::Node& parent, const Xml::Node& element) {
  Xml::Node appended = Xml::Node(parent).appendChild(element);
  if (!appended) _com_issue_error(Xml::XML_E_HIERARCHY);
  return element;
}

// A new attribute, not yet attached.
Xml::Node NewAttribute(Xml::Document& document, const Xml::Node& element, const _bstr_t& name) {
  if (!document || !element) _com_issue_error(E_POINTER);
  if (!Xml::IsValidName(NameOf(name))) _com_issue_error(Xml::XML_E_BADNAME);
  Xml::Node attribute = document.createAttribute(NameOf(name));
  if (!attribute) _com_issue_error(E_POINTER);
  return attribute;
}

// Unlike AttachElement, this returns the node that setAttributeNode gives back; a null one raises
// XML_E_HIERARCHY.
Xml::Node AttachAttribute(const Xml::Node& element, const Xml::Node& attribute) {
  Xml::Node attached = Xml::Node(element).setAttributeNode(attribute);
  if (!attached) _com_issue_error(Xml::XML_E_HIERARCHY);
  return attached;
}

}  // namespace

Xml::Node AddElement(Xml::Document& document, const Xml::Node& parent, const _bstr_t& name) {
  return AttachElement(parent, NewElement(document, parent, name));
}

// The value is set before the node is attached, so that a value without a text form leaves the
// document as it was.
Xml::Node AddElementWithValue(Xml::Document& document, const Xml::Node& parent, const _bstr_t& name,
                              const VARIANT& value) {
  Xml::Node element = NewElement(document, parent, name);
  Check(element.put_nodeTypedValue(value));
  return AttachElement(parent, element);
}

Xml::Node AddAttribute(Xml::Document& document, const Xml::Node& element, const _bstr_t& name) {
  return AttachAttribute(element, NewAttribute(document, element, name));
}

Xml::Node AddAttributeWithValue(Xml::Document& document, const Xml::Node& element, const _bstr_t& name,
                                const VARIANT& value) {
  // Same order as for elements: if the value is refused, the attribute is never set, and an
  // existing attribute of that name keeps its value.
  Xml::Node attribute = NewAttribute(document, element, name);
  Check(attribute.put_nodeTypedValue(value));
  return AttachAttribute(element, attribute);
}
