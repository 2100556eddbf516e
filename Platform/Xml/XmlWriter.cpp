/*
 * Builds XML text through chained calls that append to one buffer. The first failure is recorded,
 * and every later call returns without writing. A start tag is left open so that attributes can
 * follow; the next child, text, raw fragment or end closes it with '>'. A stack of open names lets
 * endElement write the matching end tag. Alongside this, PrettyPrint re-parses text and indents
 * element-only content with tabs and CRLF, and EscapeValue escapes a value for either quote.
 */
#include "Platform/Xml/XmlWriter.h"

#include "Platform/Xml/Internal.h"
#include "Platform/Xml/Names.h"

namespace Xml {
namespace {

// Gives the code as at least four uppercase hex digits after U+. For example, 0x1F becomes 1F and
// is padded to U+001F.
std::wstring Hex(wchar_t c) {
  static const wchar_t digits[] = L"0123456789ABCDEF";
  std::wstring h;
  auto u = static_cast<unsigned long>(c);
  do {
    h.insert(h.begin(), digits[u & 0xF]);
    u >>= 4;
  } while (u);
  while (h.size() < 4) h.insert(h.begin(), L'0');
  return L"U+" + h;
}

// The value escaped for an attribute (`inAttribute`) or for text. A character XML cannot carry
// leaves `escaped` unfinished and comes back in *bad.
bool Escape(std::wstring_view value, bool inAttribute, std::wstring& escaped, wchar_t* bad) {
  for (wchar_t c : value) {
    // A character XML cannot carry stops escaping at once, and the caller reports that character.
    if (!detail::IsXmlCharValue(static_cast<unsigned long>(c))) {
      *bad = c;
      return false;
    }
    switch (c) {
      case L'&': escaped += L"&amp;"; break;
      case L'<': escaped += L"&lt;"; break;
      // Attribute values are written in double quotes, so there '"' is escaped and '>' is left as
      // it is. Tab and newline become references in attributes because parsers normalize them to
      // spaces there. A carriage return is always a reference, so that line-end handling cannot
      // turn it into a newline.
      case L'>': escaped += inAttribute ? L">" : L"&gt;"; break;
      case L'"': escaped += inAttribute ? L"&quot;" : L"\""; break;
      case L'\t': escaped += inAttribute ? L"&#9;" : L"\t"; break;
      case L'\n': escaped += inAttribute ? L"&#10;" : L"\n"; break;
      case L'\r': escaped += L"&#13;"; break;
      default: escaped += c;
    }
  }
  return true;
}

}  // namespace

bool XmlWriter::fail(std::wstring why) {
  // Only the first failure is kept, since later calls report follow-on problems.
  if (error_.empty()) error_ = std::move(why);
  return false;
}

void XmlWriter::closeStartTag() {
  if (startTagOpen_) {
    out_ += L'>';
    startTagOpen_ = false;
  }
}

XmlWriter& XmlWriter::startElement(std::wstring_view name) {
  // After a failure every builder call returns at once, so a chain needs checking only at its end.
  if (!ok()) return *this;
  if (!IsValidName(name)) {
    fail(L"'" + std::wstring(name) + L"' is not a valid element name.");
    return *this;
  }
  // A child ends the parent's start tag before its own '<'.
  closeStartTag();
  out_ += L'<';
  out_ += name;
  open_.emplace_back(name);
  startTagOpen_ = true;
  return *this;
}

XmlWriter& XmlWriter::attribute(std::wstring_view name, std::wstring_view value) {
  if (!ok()) return *this;
  // Attributes are accepted only while the element's start tag is still open.
  if (!startTagOpen_) {
    fail(L"The attribute '" + std::wstring(name) + L"' comes after the element's content.");
    return *this;
  }
  if (!IsValidName(name)) {
    fail(L"'" + std::wstring(name) + L"' is not a valid attribute name.");
    return *this;
  }
  // The value is escaped into a local string, so a bad character leaves out_ unchanged.
  std::wstring escaped;
  wchar_t bad = 0;
  if (!Escape(value, true, escaped, &bad)) {
    fail(L"The character " + Hex(bad) + L" cannot be written in XML.");
    return *this;
  }
  out_ += L' ';
  out_ += name;
  out_ += L"=\"";
  out_ += escaped;
  out_ += L'"';
  return *this;
}

XmlWriter& XmlWriter::text(std::wstring_view value) {
  if (!ok()) return *this;
  std::wstring escaped;
  wchar_t bad = 0;
  if (!Escape(value, false, escaped, &bad)) {
    fail(L"The character " + Hex(bad) + L" cannot be written in XML.");
    return *this;
  }
  // Even empty text closes the start tag. Start tags are never self-closed, so an empty element
  // ends up as <a></a>.
  closeStartTag();
  out_ += escaped;
  return *this;
}

XmlWriter& XmlWriter::endElement() {
  if (!ok()) return *this;
  if (open_.empty()) {
    fail(L"An element was ended that was not started.");
    return *this;
  }
  closeStartTag();
  out_ += L"</";
  out_ += open_.back();
  out_ += L'>';
  open_.pop_back();
  return *this;
}

XmlWriter& XmlWriter::element(std::wstring_view name, std::wstring_view value) {
  return startElement(name).text(value).endElement();
}

XmlWriter& XmlWriter::raw(std::wstring_view fragment) {
  if (!ok()) return *this;
  closeStartTag();
  // The fragment is appended as given, with no escaping and no name check.
  out_ += fragment;
  return *this;
}

// A pending start tag is closed only in the returned copy, so attributes can still follow.
// Elements still open are not ended.
std::wstring XmlWriter::str() const { return startTagOpen_ ? out_ + L'>' : out_; }

// ---- Pretty-printing ----------------------------------------------------------------------------

namespace {

constexpr int kMaxIndentDepth = 256;  // deeper levels are written as they stand

void PrettyNode(std::string& out, pugi::xml_node n, int depth) {
  out.append(static_cast<size_t>(depth), '\t');
  // Non-elements, empty elements and elements at the depth limit are written whole, with no inner
  // indentation.
  if (n.type() != pugi::node_element || !n.first_child() || depth >= kMaxIndentDepth) {
    out += detail::NodeMarkup(n, {}, detail::Markup::kDisplay);
    return;
  }
  bool hasText = false;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) hasText = true;
  }
  if (hasText) {
    // Text only, or mixed content: re-indenting would change the text.
    out += detail::NodeMarkup(n, {}, detail::Markup::kDisplay);
    return;
  }
  std::string start = detail::NodeMarkup(n, {}, detail::Markup::kDisplay);
  // The start tag is the markup up to the first '>' outside attribute values.
  size_t end = 0;
  char quote = 0;
  for (; end < start.size(); ++end) {
    const char c = start[end];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  // end + 1 keeps the '>' of the start tag. The children are then written one per line, one tab
  // deeper.
  out.append(start, 0, end + 1);
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    out += "\r\n";
    PrettyNode(out, c, depth + 1);
  }
  out += "\r\n";
  // The end tag goes back to this element's own depth.
  out.append(static_cast<size_t>(depth), '\t');
  out += "</";
  out += n.name();
  out += '>';
}

}  // namespace

std::optional<std::wstring> PrettyPrint(std::wstring_view xmlText) {
  pugi::xml_document doc;
  ParseError error;
  // Text that does not parse gives nullopt.
  if (!detail::ParseText(detail::ParseBuffer::Copy(detail::Utf8(xmlText)), doc, error)) return std::nullopt;
  std::string out;
  for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
    // The declaration is dropped, and other top-level nodes are separated by CRLF.
    if (c.type() == pugi::node_declaration) continue;
    if (!out.empty()) out += "\r\n";
    PrettyNode(out, c, 0);
  }
  return detail::Wide(out);
}

bool EscapeValue(std::wstring_view value, std::wstring* escaped) {
  std::wstring out;
  // The extra eighth leaves room for some escapes without reallocating.
  out.reserve(value.size() + value.size() / 8);
  for (wchar_t c : value) {
    // Returns false at the first character XML cannot carry, leaving *escaped untouched.
    if (!detail::IsXmlCharValue(static_cast<unsigned long>(c))) return false;
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      case L'\'': out += L"&apos;"; break;
      case L'\t': out += L"&#9;"; break;
      case L'\n': out += L"&#10;"; break;
      case L'\r': out += L"&#13;"; break;
      default: out += c;
    }
  }
  *escaped = std::move(out);
  return true;
}

}  // namespace Xml
