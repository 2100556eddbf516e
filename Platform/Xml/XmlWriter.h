// Writing XML as text: an escaping writer for building request texts, and an indenting
// pretty-printer for showing them to people.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Xml {

// Builds markup from calls: startElement, then any attributes, then content (text, child
// elements, raw fragments), then endElement. Element and attribute names must be valid XML
// names; text escapes "&", "<" and ">" (and CR, which a parser would otherwise drop); attribute
// values are double-quoted and escape "&", "<", '"', tab, LF and CR. An element is always written
// with a start and an end tag, also when it is empty ("<Name></Name>").
//
// A misuse (an invalid name, an attribute after content, an end with nothing open, a character
// that XML cannot carry) stops the writer: ok() turns false, error() says why, and later calls
// write nothing more. The text so far stays readable through str().
class XmlWriter {
 public:
  XmlWriter& startElement(std::wstring_view name);
  XmlWriter& attribute(std::wstring_view name, std::wstring_view value);
  XmlWriter& text(std::wstring_view value);
  XmlWriter& endElement();
  // startElement, text, endElement.
  XmlWriter& element(std::wstring_view name, std::wstring_view value);
  // A fragment written exactly as given, for markup that the caller has built already (a
  // session block, a stored header). Nothing is checked or escaped.
  XmlWriter& raw(std::wstring_view fragment);

  bool ok() const { return error_.empty(); }
  const std::wstring& error() const { return error_; }
  // Elements opened and not yet ended.
  size_t depth() const { return open_.size(); }
  // The text written so far (a start tag still open for attributes is shown closed).
  std::wstring str() const;

 private:
  void closeStartTag();
  bool fail(std::wstring why);

  std::wstring out_;
  std::vector<std::wstring> open_;
  bool startTagOpen_ = false;
  std::wstring error_;
};

// A value escaped for element text or for an attribute value in either quote: "&", "<", ">", '"' and
// "'" as entities, tab, LF and CR as character references, so that the value reads back unchanged.
// False, with *escaped untouched, when the value holds a character XML cannot carry.
bool EscapeValue(std::wstring_view value, std::wstring* escaped);

// The markup re-indented for reading: no declaration, one node per line, each level indented by
// one tab, lines ended by CR LF. An element holding only text stays on one line; an element with
// mixed content is written as it stands. Nothing when the text is not well-formed XML.
std::optional<std::wstring> PrettyPrint(std::wstring_view xmlText);

}  // namespace Xml
