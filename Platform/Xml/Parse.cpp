// Reading documents: bytes to UTF-8 by their encoding, then parsing with the checks of
// well-formedness that pugixml leaves to its caller.
#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_set>
#include <vector>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Xml/Internal.h"

namespace Xml::detail {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// 1-based line and column (in characters) of a byte offset in UTF-8 text. CR LF, CR and LF each
// end a line.
void PlaceOf(std::string_view text, size_t offset, long& line, long& column) {
  offset = std::min(offset, text.size());
  line = 1;
  column = 1;
  for (size_t i = 0; i < offset; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || (c == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n'))) {
      ++line;
      column = 1;
    } else if (c == '\r') {
      // the LF that follows ends the line
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
}

void Fail(ParseError& error, HRESULT code, std::wstring reason, std::string_view text, size_t offset) {
  error.errorCode = code;
  error.reason = std::move(reason);
  PlaceOf(text, offset, error.line, error.linepos);
}

// Offset of the first byte that is not well-formed UTF-8 (overlong forms, surrogates and values
// beyond U+10FFFF included), or npos.
size_t InvalidUtf8At(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned long cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return i;
    }
    if (i + len > s.size()) return i;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return i;
    i += len;
  }
  return std::string_view::npos;
}

bool TakeUtf8(std::string_view body, std::string& utf8, ParseError& error) {
  const size_t bad = InvalidUtf8At(body);
  if (bad != std::string_view::npos) {
    Fail(error, XML_E_ENCODING, L"An invalid character was found in text content.", body, bad);
    return false;
  }
  utf8.assign(body);
  return true;
}

bool TakeUtf16(std::string_view body, bool bigEndian, std::string& utf8, ParseError& error) {
  if (body.size() % 2 != 0) {
    error = ParseError{XML_E_ENCODING, L"The UTF-16 text ends in the middle of a character.", 0, 0};
    return false;
  }
  std::string le(body);
  if (bigEndian) {
    for (size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
  }
  utf8 = WideToUtf8(Utf16LeToWide(le));
  return true;
}

// The encoding named in an ASCII-compatible declaration, lower-cased; empty when none.
std::string DeclaredEncoding(std::string_view bytes) {
  if (!StartsWith(bytes, "<?xml")) return {};
  const size_t end = bytes.find("?>");
  if (end == std::string_view::npos) return {};
  const std::string_view decl = bytes.substr(0, end);
  size_t pos = decl.find("encoding");
  if (pos == std::string_view::npos) return {};
  pos += 8;
  auto skipSpace = [&] {
    while (pos < decl.size() && std::isspace(static_cast<unsigned char>(decl[pos]))) ++pos;
  };
  skipSpace();
  if (pos >= decl.size() || decl[pos] != '=') return {};
  ++pos;
  skipSpace();
  if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) return {};
  const char quote = decl[pos++];
  const size_t close = decl.find(quote, pos);
  if (close == std::string_view::npos) return {};
  std::string name(decl.substr(pos, close - pos));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The names of the elements still open at `offset`, outermost first, found by a light scan of the
// markup (the parser has already checked it up to there).
std::vector<std::string> OpenElementsAt(std::string_view text, size_t offset) {
  std::vector<std::string> open;
  size_t i = 0;
  auto readName = [&](size_t from) {
    size_t j = from;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])) && text[j] != '>' &&
           text[j] != '/')
      ++j;
    return std::string(text.substr(from, j - from));
  };
  while (i < offset && i < text.size()) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    size_t skipTo = std::string_view::npos;
    if (StartsWith(rest, "<!--")) {
      skipTo = text.find("-->", i + 4);
      if (skipTo != std::string_view::npos) skipTo += 3;
    } else if (StartsWith(rest, "<![CDATA[")) {
      skipTo = text.find("]]>", i + 9);
      if (skipTo != std::string_view::npos) skipTo += 3;
    } else if (StartsWith(rest, "<?")) {
      skipTo = text.find("?>", i + 2);
      if (skipTo != std::string_view::npos) skipTo += 2;
    } else if (StartsWith(rest, "<!")) {
      skipTo = text.find('>', i + 2);
      if (skipTo != std::string_view::npos) skipTo += 1;
    } else if (StartsWith(rest, "</")) {
      if (!open.empty()) open.pop_back();
      skipTo = text.find('>', i + 2);
      if (skipTo != std::string_view::npos) skipTo += 1;
    } else {
      std::string name = readName(i + 1);
      size_t j = i + 1;
      char quote = 0;
      while (j < text.size()) {
        const char c = text[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
        ++j;
      }
      if (j >= text.size()) {
        open.push_back(std::move(name));
        break;
      }
      if (text[j - 1] != '/') open.push_back(std::move(name));
      skipTo = j + 1;
    }
    if (skipTo == std::string_view::npos) break;
    i = skipTo;
  }
  return open;
}

std::wstring Joined(const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& name : names) {
    if (!all.empty()) all += ", ";
    all += name;
  }
  return Wide(all);
}

std::wstring ReasonOf(const pugi::xml_parse_result& r, std::string_view text) {
  switch (r.status) {
    case pugi::status_out_of_memory:
      return L"Not enough memory to load the document.";
    case pugi::status_unrecognized_tag:
      return L"A name was started with an invalid character.";
    case pugi::status_bad_pi:
      return L"The processing instruction or declaration is not well formed.";
    case pugi::status_bad_comment:
      return L"The comment is not well formed.";
    case pugi::status_bad_cdata:
      return L"The CDATA section was not closed.";
    case pugi::status_bad_doctype:
      return L"The document type declaration is not well formed.";
    case pugi::status_bad_pcdata:
      return L"The text content is not well formed.";
    case pugi::status_bad_start_element:
      return L"The start tag is not well formed.";
    case pugi::status_bad_attribute:
      return L"An attribute is not well formed.";
    case pugi::status_bad_end_element:
      return L"The end tag is not well formed.";
    case pugi::status_end_element_mismatch: {
      const size_t at = static_cast<size_t>(r.offset);
      if (at >= 2 && at <= text.size() && text.substr(at - 2, 2) == "</") {
        size_t j = at;
        while (j < text.size() && text[j] != '>' && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        const std::string endName(text.substr(at, j - at));
        const auto open = OpenElementsAt(text, at - 2);
        if (!open.empty())
          return L"End tag '" + Wide(endName) + L"' does not match the start tag '" + Wide(open.back()) + L"'.";
        return L"End tag '" + Wide(endName) + L"' has no start tag.";
      }
      return L"The following tags were not closed: " + Joined(OpenElementsAt(text, text.size())) + L".";
    }
    default:
      return Wide(r.description());
  }
}

// A problem found by the lexical scan, at a byte offset of the text.
struct Finding {
  size_t offset = std::string_view::npos;
  std::wstring reason;
  explicit operator bool() const { return offset != std::string_view::npos; }
};

// What pugixml lets pass and a conforming reader refuses: characters that XML cannot carry, a '&'
// that starts no predefined entity or valid character reference, '<' in an attribute value, "]]>"
// in text, "--" inside a comment. The scan stops at anything unterminated (the parser reports it),
// and at a document type with an internal subset (it may declare entities of its own).
Finding ScanLexical(std::string_view text) {
  auto at = [&](size_t offset, std::wstring reason) { return Finding{offset, std::move(reason)}; };
  auto checkChars = [&](size_t from, size_t to) -> Finding {
    for (size_t k = from; k < to; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[k]);
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
        return at(k, L"An invalid character was found in text content.");
      // U+FFFE and U+FFFF
      if (c == 0xEF && k + 2 < text.size() && static_cast<unsigned char>(text[k + 1]) == 0xBF &&
          (static_cast<unsigned char>(text[k + 2]) & 0xFE) == 0xBE)
        return at(k, L"An invalid character was found in text content.");
    }
    return {};
  };
  auto checkReference = [&](size_t k) -> Finding {
    const std::string_view rest = text.substr(k);
    const size_t semi = rest.find(';');
    const std::string_view ref = semi == std::string_view::npos ? std::string_view() : rest.substr(1, semi - 1);
    if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos") return {};
    if (ref.size() >= 2 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      const bool wellFormed = !digits.empty() && digits.size() <= 8 &&
                              std::all_of(digits.begin(), digits.end(), [hex](char c) {
                                return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                           : std::isdigit(static_cast<unsigned char>(c)) != 0;
                              });
      if (wellFormed && IsXmlCharValue(std::stoul(std::string(digits), nullptr, hex ? 16 : 10))) return {};
      return at(k, L"Invalid character reference.");
    }
    const bool isName = !ref.empty() && std::none_of(ref.begin(), ref.end(), [](char c) {
      return std::isspace(static_cast<unsigned char>(c)) || c == '<' || c == '&' || c == '"' || c == '\'' || c == '>';
    });
    if (isName) return at(k, L"Reference to undefined entity '" + Wide(ref) + L"'.");
    return at(k, L"A '&' must start an entity or character reference.");
  };

  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const std::string_view rest = text.substr(i);
    if (c == '<') {
      if (StartsWith(rest, "<!--")) {
        const size_t close = text.find("-->", i + 4);
        if (close == std::string_view::npos) return {};
        const size_t dashes = text.find("--", i + 4);
        if (dashes < close) return at(dashes, L"A comment must not contain '--'.");
        if (Finding f = checkChars(i + 4, close)) return f;
        i = close + 3;
      } else if (StartsWith(rest, "<![CDATA[")) {
        const size_t close = text.find("]]>", i + 9);
        if (close == std::string_view::npos) return {};
        if (Finding f = checkChars(i + 9, close)) return f;
        i = close + 3;
      } else if (StartsWith(rest, "<?")) {
        const size_t close = text.find("?>", i + 2);
        if (close == std::string_view::npos) return {};
        if (Finding f = checkChars(i + 2, close)) return f;
        i = close + 2;
      } else if (StartsWith(rest, "<!")) {
        const size_t close = text.find('>', i + 2);
        const size_t subset = text.find('[', i + 2);
        if (close == std::string_view::npos || subset < close) return {};
        i = close + 1;
      } else {
        // A tag: attribute values are checked; the rest is the parser's.
        size_t j = i + 1;
        char quote = 0;
        for (; j < text.size(); ++j) {
          const char d = text[j];
          if (quote) {
            if (d == quote) {
              quote = 0;
            } else if (d == '<') {
              return at(j, L"The character '<' cannot be used in an attribute value.");
            } else if (d == '&') {
              if (Finding f = checkReference(j)) return f;
            } else if (Finding f = checkChars(j, j + 1)) {
              return f;
            }
          } else if (d == '"' || d == '\'') {
            quote = d;
          } else if (d == '>') {
            break;
          } else if (d == '<') {
            return {};  // a broken tag: the parser says where
          }
        }
        if (j >= text.size()) return {};
        i = j + 1;
      }
      continue;
    }
    if (c == '&') {
      if (Finding f = checkReference(i)) return f;
    } else if (c == ']' && StartsWith(rest, "]]>")) {
      return at(i, L"The literal string ']]>' is not allowed in element content.");
    } else if (Finding f = checkChars(i, i + 1)) {
      return f;
    }
    ++i;
  }
  return {};
}

// Deeper trees are refused: removing a subtree takes stack in proportion to its depth.
constexpr int kMaxDepth = 4096;

// Offset of a node's start in the parsed text (its "<" for markup).
size_t StartOf(pugi::xml_node n) {
  const ptrdiff_t at = n.offset_debug();
  if (at < 0) return 0;
  ptrdiff_t lead = 0;
  switch (n.type()) {
    case pugi::node_element: lead = 1; break;             // "<" name
    case pugi::node_pi:
    case pugi::node_declaration: lead = 2; break;         // "<?" name
    case pugi::node_cdata: lead = 9; break;               // "<![CDATA[" value
    default: break;
  }
  return static_cast<size_t>(at >= lead ? at - lead : 0);
}

bool CheckStructure(const pugi::xml_document& doc, std::string_view text, ParseError& error, size_t& offset) {
  pugi::xml_node root;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    switch (n.type()) {
      case pugi::node_element:
        if (root) {
          offset = StartOf(n);
        Fail(error, XML_E_PARSE, L"Only one top level element is allowed.", text, offset);
          return false;
        }
        root = n;
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata:
        offset = StartOf(n);
        Fail(error, XML_E_PARSE, L"Invalid at the top level of the document.", text, offset);
        return false;
      case pugi::node_declaration:
        if (n != doc.first_child()) {
          offset = StartOf(n);
        Fail(error, XML_E_PARSE, L"The XML declaration must be at the start of the document.", text, offset);
          return false;
        }
        break;
      default:
        break;
    }
  }
  if (!root) {
    offset = text.size();
        Fail(error, XML_E_PARSE, L"XML document must have a top level element.", text, offset);
    return false;
  }
  // Walk the tree: no attribute twice on an element, and no deeper nesting than the limit.
  std::unordered_set<std::string_view> names;
  int depth = 0;
  for (pugi::xml_node n = root; n;) {
    if (n.type() == pugi::node_element) {
      names.clear();
      for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        if (!names.insert(a.name()).second) {
          offset = StartOf(n);
          Fail(error, XML_E_PARSE, L"Duplicate attribute '" + Wide(a.name()) + L"'.", text, offset);
          return false;
        }
      }
    }
    if (n.first_child()) {
      n = n.first_child();
      if (++depth >= kMaxDepth) {
        offset = StartOf(n);
        Fail(error, XML_E_PARSE,
             L"Elements are nested more than " + std::to_wstring(kMaxDepth) + L" levels deep.", text, offset);
        return false;
      }
      continue;
    }
    while (n && n != root && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (!n || n == root) break;
    n = n.next_sibling();
  }
  return true;
}

}  // namespace

std::string Utf8(std::wstring_view wide) { return WideToUtf8(wide); }
std::wstring Wide(std::string_view utf8) { return Utf8ToWide(utf8); }

bool DecodeFileBytes(std::string_view bytes, std::string& utf8, ParseError& error) {
  utf8.clear();
  if (StartsWith(bytes, "\xEF\xBB\xBF")) return TakeUtf8(bytes.substr(3), utf8, error);
  if (StartsWith(bytes, "\xFF\xFE")) return TakeUtf16(bytes.substr(2), false, utf8, error);
  if (StartsWith(bytes, "\xFE\xFF")) return TakeUtf16(bytes.substr(2), true, utf8, error);
  if (StartsWith(bytes, std::string_view("<\0?\0", 4))) return TakeUtf16(bytes, false, utf8, error);
  if (StartsWith(bytes, std::string_view("\0<\0?", 4))) return TakeUtf16(bytes, true, utf8, error);
  const std::string enc = DeclaredEncoding(bytes);
  if (enc.empty() || enc == "utf-8" || enc == "utf8" || enc == "us-ascii" || enc == "ascii")
    return TakeUtf8(bytes, utf8, error);
  if (enc == "iso-8859-1" || enc == "latin1" || enc == "iso_8859-1" || enc == "l1") {
    utf8 = WideToUtf8(Latin1ToWide(bytes));
    return true;
  }
  if (enc == "windows-1252" || enc == "cp1252") {
    utf8 = WideToUtf8(Cp1252ToWide(bytes));
    return true;
  }
  error = ParseError{XML_E_ENCODING, L"System does not support the specified encoding '" + Wide(enc) + L"'.", 1, 1};
  return false;
}

bool ParseText(std::string_view utf8, pugi::xml_document& doc, ParseError& error) {
  doc.reset();
  error = ParseError{};
  // The first problem in the text wins, whichever check finds it.
  Finding found = ScanLexical(utf8);
  const pugi::xml_parse_result r = doc.load_buffer(utf8.data(), utf8.size(), kParseOptions, pugi::encoding_utf8);
  if (!r) {
    size_t at = static_cast<size_t>(std::max<ptrdiff_t>(r.offset, 0));
    // A mismatched end tag is placed at its "</", elements left open at the end of the text.
    if (r.status == pugi::status_end_element_mismatch)
      at = at >= 2 && at <= utf8.size() && utf8.substr(at - 2, 2) == "</" ? at - 2 : utf8.size();
    if (!found || at < found.offset) found = Finding{at, ReasonOf(r, utf8)};
  } else {
    ParseError structural;
    size_t at = 0;
    if (!CheckStructure(doc, utf8, structural, at) && (!found || at < found.offset))
      found = Finding{at, structural.reason};
  }
  if (found) {
    Fail(error, XML_E_PARSE, found.reason, utf8, found.offset);
    doc.reset();
    return false;
  }
  return true;
}

}  // namespace Xml::detail
