/*
 * Builds request XML as a DOM. CRequestDocument holds the document, and CRequestElement holds one
 * of its elements together with a pointer back to that document. The public constructor makes the
 * root element; AddChild and AddChildWithText then grow the tree downward, each new element made
 * by the document and appended under the holder's element. Holders keep a raw pointer, so the
 * document must outlive them. Failures from the DOM surface as _com_error carrying the DOM's
 * HRESULT.
 */
#include "Hubrelay/Addin2Xml/RequestDom.h"

#include "Hubrelay/Addin2Xml/Source.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Platform/OleAuto/Wrappers.h"

namespace hubrelay {

namespace {

// An empty node from createElement is raised as XML_E_BADNAME, so no caller ever gets a holder
// without an element.
Xml::Node MakeElement(CRequestDocument& document, std::wstring_view name) {
  Xml::Node element = document.GetDocument().createElement(name);
  if (!element) _com_issue_error(Xml::XML_E_BADNAME);
  return element;
}

// Any failing HRESULT is rethrown as _com_error with that same code; success codes pass silently.
void Check(HRESULT hr) {
  if (FAILED(hr)) _com_issue_error(hr);
}

}  // namespace

CRequestDocument::CRequestDocument() {
  HubAssert(static_cast<bool>(document_), "hRes == S_OK", kAddin2XmlSource, 90);
}

CRequestElement::CRequestElement(CRequestDocument& document, std::wstring_view name) : document_(&document) {
  element_ = MakeElement(document, name);
  HubAssert(static_cast<bool>(element_), "m_spElem != NULL", kAddin2XmlSource, 101);
  Xml::Document doc = document.GetDocument();
  Xml::Node appended = doc.appendChild(element_);
  HubAssert(static_cast<bool>(appended), "spElem != NULL", kAddin2XmlSource, 104);
}

// The child is made by the document and appended here; the private constructor then wraps that
// existing node without appending it a second time.
CRequestElement CRequestElement::AddChild(std::wstring_view name) {
  if (!element_) _com_issue_error(E_POINTER);
  Xml::Node child = MakeElement(*document_, name);
  HubAssert(static_cast<bool>(child), "spElem != NULL", kAddin2XmlSource, 112);
  Xml::Node appended = element_.appendChild(child);
  HubAssert(static_cast<bool>(appended), "spElem2 != NULL", kAddin2XmlSource, 114);
  return CRequestElement(*document_, child);
}

CRequestElement CRequestElement::AddChildWithText(std::wstring_view name, std::wstring_view text) {
  CRequestElement child = AddChild(name);
  child.SetText(text);
  return child;
}

void CRequestElement::SetText(std::wstring_view text) {
  if (!element_) _com_issue_error(E_POINTER);
  // An empty text empties the element: a text set before does not stay behind.
  Check(element_.put_text(text));
}

void CRequestElement::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (!element_) _com_issue_error(E_POINTER);
  Check(element_.setAttribute(name, value));
}

// Unlike the other members, a holder without an element answers false here instead of raising
// E_POINTER.
bool CRequestElement::HasNode(std::wstring_view xpath) const {
  return element_ && static_cast<bool>(element_.selectSingleNode(xpath));
}

}  // namespace hubrelay
