// The request template filler shared by the hub, the tab control and the top-down generator.
// A template is a complete XML request with positional fields:
//   %s   a value: XML-escaped when filled, so it may hold any text
//   %r   a raw fragment built by the caller (a select list, a condition): pasted as given
//   %%   a percent sign
// A number or kind of values that does not match the fields, a lone or unknown "%" marker, a value
// XML cannot carry or a filled request that is not well-formed is an error, and nothing is made.
// There is no length limit.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "Platform/OleAuto/HResult.h"

// One value for a template field.
struct TemplateField {
  std::wstring value;
  bool raw = false;  // a raw fragment for a "%r" field

  static TemplateField Text(std::wstring v) { return TemplateField{std::move(v), false}; }
  static TemplateField Raw(std::wstring v) { return TemplateField{std::move(v), true}; }
};

// The text escaped for an element's content or an attribute value: & < > " ' and the line and tab
// characters as references. Characters XML cannot carry make it fail (false).
bool XmlEscapeValue(std::wstring_view value, std::wstring* escaped);

// Fills the fields of a template text in order. S_OK with the request; otherwise E_INVALIDARG (wrong
// number or kind of values, a lone or unknown "%" marker, a value XML cannot carry) or
// XML_E_PARSE (the filled request is not well-formed), with the reason in *error.
HRESULT FillTemplate(std::wstring_view templateText, std::span<const TemplateField> fields, std::wstring* request,
                     std::wstring* error = nullptr);
inline HRESULT FillTemplate(std::wstring_view templateText, std::initializer_list<TemplateField> fields,
                            std::wstring* request, std::wstring* error = nullptr) {
  return FillTemplate(templateText, std::span<const TemplateField>(fields.begin(), fields.size()), request, error);
}
