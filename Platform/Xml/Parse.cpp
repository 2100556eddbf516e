// Reading documents: bytes to UTF-8 by their encoding, then the checks of well-formedness that
// pugixml leaves to its caller (WellFormed.cpp), then pugixml's parse in the text itself.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "Platform/OleAuto/LargeMemory.h"
#include "Platform/OleAuto/Setting.h"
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
    // ASCII is crossed eight bytes a step.
    while (s.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= s.size()) break;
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
    error = ParseError{XML_E_ENCODING, L"The UTF-16 text ends in the middle of a character.", 1, 1};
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

// The reason pugixml gives, for a failure that the checks before it let through (none is known).
std::wstring ReasonOf(const pugi::xml_parse_result& r) {
  if (r.status == pugi::status_out_of_memory) return L"Not enough memory to load the document.";
  return Wide(r.description()) + L".";
}

}  // namespace

std::string Utf8(std::wstring_view wide) { return WideToUtf8(wide); }

long MaxNodes() { return setting::PositiveNumber(kMaxNodesSetting, kDefaultMaxNodes); }

ParseBuffer Utf8ParseBuffer(std::string_view bytes) {
  if (InvalidUtf8At(bytes) == std::string_view::npos) return ParseBuffer::Copy(bytes);
  // Bytes that are not UTF-8 throughout are read as their conversion into wide text reads them.
  const std::wstring wide = Utf8ToWide(bytes);
  ParseBuffer buffer(WideUtf8Length(wide));
  if (buffer.data()) WideToUtf8(wide, buffer.data());
  return buffer;
}
std::wstring Wide(std::string_view utf8) { return Utf8ToWide(utf8); }

bool DecodeFileBytes(std::string_view bytes, std::string& utf8, ParseError& error) {
  utf8.clear();
  // A byte order mark and the declaration's encoding must agree.
  auto agrees = [&](bool ok, bool utf16) {
    if (!ok) return false;
    const std::string declared = DeclaredEncoding(utf8);
    const bool fits = declared.empty() ||
                      (utf16 ? declared.rfind("utf-16", 0) == 0 || declared == "ucs-2" || declared == "iso-10646-ucs-2"
                             : declared == "utf-8" || declared == "utf8" || declared == "us-ascii" || declared == "ascii");
    if (fits) return true;
    error = ParseError{XML_E_ENCODING,
                       std::wstring(L"The document is encoded in ") + (utf16 ? L"UTF-16" : L"UTF-8") +
                           L" (its byte order mark says so), but its declaration names the encoding '" +
                           Wide(declared) + L"'.",
                       1, 1};
    utf8.clear();
    return false;
  };
  if (StartsWith(bytes, "\xEF\xBB\xBF")) return agrees(TakeUtf8(bytes.substr(3), utf8, error), false);
  if (StartsWith(bytes, "\xFF\xFE")) return agrees(TakeUtf16(bytes.substr(2), false, utf8, error), true);
  if (StartsWith(bytes, "\xFE\xFF")) return agrees(TakeUtf16(bytes.substr(2), true, utf8, error), true);
  if (StartsWith(bytes, std::string_view("<\0?\0", 4))) return agrees(TakeUtf16(bytes, false, utf8, error), true);
  if (StartsWith(bytes, std::string_view("\0<\0?", 4))) return agrees(TakeUtf16(bytes, true, utf8, error), true);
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

ParseBuffer::ParseBuffer(std::size_t size)
    : data_(static_cast<char*>(pugi::get_memory_allocation_function()(size ? size : 1))), size_(data_ ? size : 0) {
  AdviseLargeBuffer(data_, size_);
}

ParseBuffer ParseBuffer::Copy(std::string_view text) {
  ParseBuffer b(text.size());
  if (b.data_ && !text.empty()) std::memcpy(b.data_, text.data(), text.size());
  return b;
}

ParseBuffer::~ParseBuffer() {
  if (data_) pugi::get_memory_deallocation_function()(data_);
}

ParseBuffer& ParseBuffer::operator=(ParseBuffer&& other) noexcept {
  if (this != &other) {
    if (data_) pugi::get_memory_deallocation_function()(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

namespace {

// Has pugixml build the tree of checked text.
bool BuildTree(ParseBuffer text, const std::string& expanded, bool expands, pugi::xml_document& doc,
               ParseError& error, std::string_view* builtIn) {
  // The tree is built in the text itself (which it then owns): the text with its entity
  // references replaced when it has any.
  if (expands) text = ParseBuffer::Copy(expanded);
  if (!text.data()) {
    error = ParseError{E_OUTOFMEMORY, L"Not enough memory to load the document.", 0, 0};
    return false;
  }
  const std::size_t size = text.size();
  const std::string_view copyForErrors = expands ? std::string_view(expanded) : std::string_view();
  const std::string_view built = text.view();
  const pugi::xml_parse_result r =
      doc.load_buffer_inplace_own(text.Release(), size, kParseOptions, pugi::encoding_utf8);
  if (!r) {
    error.errorCode = r.status == pugi::status_out_of_memory ? E_OUTOFMEMORY : XML_E_PARSE;
    error.reason = ReasonOf(r);
    PlaceOf(copyForErrors, static_cast<std::size_t>(std::max<std::ptrdiff_t>(r.offset, 0)), error.line, error.linepos);
    doc.reset();
    return false;
  }
  if (builtIn) *builtIn = built;
  return true;
}

}  // namespace

bool ParseText(ParseBuffer text, pugi::xml_document& doc, ParseError& error, std::string_view* builtIn) {
  if (builtIn) *builtIn = {};
  doc.reset();
  error = ParseError{};
  if (!text.data()) {
    error = ParseError{E_OUTOFMEMORY, L"Not enough memory to load the document.", 0, 0};
    return false;
  }
  std::string expanded;
  bool expands = false;
  std::size_t offset = 0;
  std::wstring reason;
  bool pastBudget = false;
  if (!CheckWellFormed(text.view(), expanded, expands, offset, reason, &pastBudget)) {
    Fail(error, pastBudget ? XML_E_TOOMANYNODES : XML_E_PARSE, std::move(reason), text.view(), offset);
    return false;
  }
  return BuildTree(std::move(text), expanded, expands, doc, error, builtIn);
}

namespace {
std::atomic<std::uint64_t> wideTextRechecks{0};
}  // namespace

std::uint64_t WideTextRechecks() { return wideTextRechecks.load(std::memory_order_relaxed); }

bool ParseWideText(std::wstring_view wide, pugi::xml_document& doc, ParseError& error, std::size_t step,
                   std::string_view* builtIn) {
  if (builtIn) *builtIn = {};
  doc.reset();
  error = ParseError{};
  // The text is converted into a buffer of one byte a character, as replies (ASCII) need, with room
  // for some characters that take more.
  const std::size_t capacity = wide.size() + wide.size() / 8 + 64;
  ParseBuffer utf8(capacity);
  if (!utf8.data()) {
    error = ParseError{E_OUTOFMEMORY, L"Not enough memory to load the document.", 0, 0};
    return false;
  }
  std::string expanded;
  bool expands = false;
  std::size_t offset = 0, converted = 0;
  std::wstring reason;
  bool pastBudget = false;
  switch (CheckWideWellFormed(wide, utf8.data(), capacity, step, converted, expanded, expands, offset, reason,
                              &pastBudget)) {
    case CheckOutcome::kWellFormed:
      utf8.Shrink(converted);
      return BuildTree(std::move(utf8), expanded, expands, doc, error, builtIn);
    case CheckOutcome::kNotWellFormed:
      utf8.Shrink(converted);
      Fail(error, pastBudget ? XML_E_TOOMANYNODES : XML_E_PARSE, std::move(reason), utf8.view(), offset);
      return false;
    case CheckOutcome::kUnfinished:
      break;
  }
  wideTextRechecks.fetch_add(1, std::memory_order_relaxed);
  utf8.Shrink(wide.size());
  // The rest is converted, and the whole text checked again: a text that is not all ASCII goes to a
  // buffer of its length, from its first other character on.
  const std::size_t ascii = converted + NarrowAsciiPrefix(wide.substr(converted), utf8.data() + converted);
  if (ascii < wide.size()) {
    const std::wstring_view rest = wide.substr(ascii);
    ParseBuffer whole(ascii + WideUtf8Length(rest));
    if (whole.data()) {
      std::memcpy(whole.data(), utf8.data(), ascii);
      WideToUtf8(rest, whole.data() + ascii);
    }
    utf8 = std::move(whole);
  }
  return ParseText(std::move(utf8), doc, error, builtIn);
}

}  // namespace Xml::detail
