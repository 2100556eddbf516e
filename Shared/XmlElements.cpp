#include "Shared/XmlElements.h"

#include "Platform/Xml/Names.h"

namespace {

std::wstring_view NameOf(const _bstr_t& name) {
  return name.GetBSTR() ? std::wstring_view(name.GetBSTR(), name.length()) : std::wstring_view();
}

void Check(HRESULT hr) {
  if (FAILED(hr)) _com_issue_error(hr);
}

}  // namespace

Xml::Node AddElement(Xml::Document& document, const Xml::Node& parent, const _bstr_t& name) {
  if (!document || !parent) _com_issue_error(E_POINTER);
  if (!Xml::IsValidName(NameOf(name))) _com_issue_error(Xml::XML_E_BADNAME);
  Xml::Node element = document.createElement(NameOf(name));
  if (!element) _com_issue_error(E_POINTER);
  Xml::Node appended = Xml::Node(parent).appendChild(element);
  if (!appended) _com_issue_error(Xml::XML_E_HIERARCHY);
  return element;
}

Xml::Node AddElementWithValue(Xml::Document& document, const Xml::Node& parent, const _bstr_t& name,
                              const VARIANT& value) {
  Xml::Node element = AddElement(document, parent, name);
  Check(element.put_nodeTypedValue(value));
  return element;
}

Xml::Node AddAttribute(Xml::Document& document, const Xml::Node& element, const _bstr_t& name) {
  if (!document || !element) _com_issue_error(E_POINTER);
  if (!Xml::IsValidName(NameOf(name))) _com_issue_error(Xml::XML_E_BADNAME);
  Xml::Node attribute = document.createAttribute(NameOf(name));
  if (!attribute) _com_issue_error(E_POINTER);
  Xml::Node attached = Xml::Node(element).setAttributeNode(attribute);
  if (!attached) _com_issue_error(Xml::XML_E_HIERARCHY);
  return attached;
}

Xml::Node AddAttributeWithValue(Xml::Document& document, const Xml::Node& element, const _bstr_t& name,
                                const VARIANT& value) {
  Xml::Node attribute = AddAttribute(document, element, name);
  Check(attribute.put_nodeTypedValue(value));
  return attribute;
}
