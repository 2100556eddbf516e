// Requests built as a DOM instead of from a template: a document holding one request, and holders
// of its elements. Names that are no XML names, and texts XML cannot carry, raise _com_error
// (XML_E_BADNAME, XML_E_BADVALUE) instead of producing a request the server cannot read. A request
// has no length limit: keys and values of any length are sent whole.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Xml/Dom.h"

namespace hubrelay {

class CRequestDocument {
 public:
  CRequestDocument();
  Xml::Document GetDocument() const { return document_; }
  // The request text (the document's XML).
  std::wstring Xml() const { return document_.xml(); }

 private:
  Xml::Document document_;
};

class CRequestElement {
 public:
  // Creates the element <name> and appends it to the document as its root.
  CRequestElement(CRequestDocument& document, std::wstring_view name);

  // Creates <name> under this element and returns its holder.
  CRequestElement AddChild(std::wstring_view name);
  // AddChild followed by SetText on the new element.
  CRequestElement AddChildWithText(std::wstring_view name, std::wstring_view text);
  // Sets the element's text (E_POINTER without an element).
  void SetText(std::wstring_view text);
  void SetAttribute(std::wstring_view name, std::wstring_view value);
  // Whether the XPath selects a node under this element.
  bool HasNode(std::wstring_view xpath) const;

  Xml::Node Element() const { return element_; }

 private:
  CRequestElement(CRequestDocument& document, Xml::Node element) : document_(&document), element_(element) {}

  CRequestDocument* document_;
  Xml::Node element_;
};

}  // namespace hubrelay
