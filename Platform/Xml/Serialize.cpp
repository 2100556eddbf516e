// The markup of nodes, as the `xml` property and `save` write it.
#include <string>
#include <vector>

#include "Platform/Xml/Internal.h"

namespace Xml::detail {
namespace {

// In display mode the encoding pseudo-attribute is dropped. Otherwise it is written as UTF-8
// whatever the document named, because the output is UTF-8 text.
void AppendDeclaration(std::string& out, pugi::xml_node decl, Markup mode) {
  out += "<?xml";
  for (pugi::xml_attribute a = decl.first_attribute(); a; a = a.next_attribute()) {
    const std::string_view name = a.name();
    if (name == "encoding") {
      if (mode == Markup::kDisplay) continue;
      out += " encoding=\"UTF-8\"";
      continue;
    }
    out += ' ';
    out += name;
    out += "=\"";
    AppendEscapedAttribute(out, a.value());
    out += '"';
  }
  out += "?>";
}

// The tag is left open so that the caller can end it with ">" or "/>".
void AppendStartTag(std::string& out, pugi::xml_node element) {
  out += '<';
  out += element.name();
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    out += ' ';
    out += a.name();
    out += "=\"";
    AppendEscapedAttribute(out, a.value());
    out += '"';
  }
}

// One node without its descendants' recursion on the C++ stack: deep trees are written with an
// explicit stack of the elements still open.
void AppendNode(std::string& out, pugi::xml_node top, Markup mode) {
  // Elements whose start tag is written but whose end tag is still owed, innermost last.
  std::vector<pugi::xml_node> open;
  pugi::xml_node n = top;
  while (n) {
    bool descend = false;
    switch (n.type()) {
      case pugi::node_element:
        AppendStartTag(out, n);
        // An element with no children is self-closed, so <a></a> is written back as <a/>.
        if (n.first_child()) {
          out += '>';
          descend = true;
        } else {
          out += "/>";
        }
        break;
      case pugi::node_pcdata:
        AppendEscapedText(out, n.value());
        break;
      case pugi::node_cdata:
        out += "<![CDATA[";
        // CDATA and comment content is written raw, with no escaping.
        out += n.value();
        out += "]]>";
        break;
      case pugi::node_comment:
        out += "<!--";
        out += n.value();
        out += "-->";
        break;
      case pugi::node_pi:
        out += "<?";
        out += n.name();
        // The space is written only when the instruction has content, giving <?name?> for an empty
        // one.
        if (*n.value()) {
          out += ' ';
          out += n.value();
        }
        out += "?>";
        break;
      case pugi::node_declaration:
        AppendDeclaration(out, n, mode);
        break;
      case pugi::node_doctype:
        out += "<!DOCTYPE ";
        out += n.value();
        out += '>';
        break;
      default:
        break;
    }
    if (descend) {
      open.push_back(n);
      n = n.first_child();
      continue;
    }
    // Leave the finished node: close the elements whose last child it was.
    while (true) {
      // Stopping at top keeps the walk out of top's siblings. For <a><b/></a>: "<a>" pushes a,
      // "<b/>" is written, b has no sibling, so a is popped and "</a>" is written, and then n
      // equals top.
      if (n == top) return;
      if (n.next_sibling()) {
        n = n.next_sibling();
        break;
      }
      n = open.back();
      open.pop_back();
      out += "</";
      out += n.name();
      out += '>';
    }
  }
}

}  // namespace

// Line ends and tabs are written so that a parser reads them back unchanged: a carriage return in
// text (a parser turns CR LF into LF) and a tab, line feed or carriage return in an attribute value
// (a parser turns them into spaces) are written as character references.
void AppendEscapedText(std::string& out, std::string_view text) {
  // Quotes pass unescaped in text, while '>' is escaped so that "]]>" can never appear in the
  // output.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

// The value is always written inside double quotes, so '"' is escaped and an apostrophe is not.
void AppendEscapedAttribute(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

// An attribute is written as name="value" alone. A document is written as its top-level children,
// each followed by CR LF.
std::string NodeMarkup(pugi::xml_node node, pugi::xml_attribute attr, Markup mode) {
  std::string out;
  if (attr) {
    out += attr.name();
    out += "=\"";
    AppendEscapedAttribute(out, attr.value());
    out += '"';
    return out;
  }
  if (node.type() == pugi::node_document) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      AppendNode(out, c, mode);
      out += "\r\n";
    }
    return out;
  }
  AppendNode(out, node, mode);
  return out;
}

namespace {
// The standard base64 alphabet, with '+' and '/' as its last two symbols.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Four characters for every three bytes, rounded up: 5 bytes reserve (7 / 3) * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  // A leftover byte gives two characters and "==", and two leftover bytes give three characters
  // and "=". For example, "M" (0x4D) becomes "TQ==".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Whitespace is skipped anywhere. A byte is emitted each time eight bits have gathered, so on
// failure bytes holds whatever was decoded before the bad symbol.
bool Base64Decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  unsigned acc = 0;
  int bits = 0;
  int padding = 0;
  size_t symbols = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    }
    if (padding) return false;  // data after the padding
    const char* p = nullptr;
    for (const char* k = kBase64; *k; ++k) {
      if (*k == c) {
        p = k;
        break;
      }
    }
    if (!p) return false;
    // Bits shifted out of acc are never read again, since each byte is taken from its low bits.
    acc = (acc << 6) | static_cast<unsigned>(p - kBase64);
    bits += 6;
    ++symbols;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // "=" counts toward the length: for "TQ==", T and Q give 12 bits and so one byte (0x4D), with
  // four symbols and two pads, which is accepted.
  return symbols % 4 == 0 && padding <= 2;
}

}  // namespace Xml::detail
