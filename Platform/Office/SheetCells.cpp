/*
 * Turns a sheet's cell data, from spreadsheet XML or from tab-delimited text, into a compact
 * SheetCells store, and writes such cells back out as inline-string rows. Each Add appends a fixed
 * record holding an offset and length into one shared text buffer. Done sorts the records by row,
 * then column, and Find depends on that sort. ReadSheetData walks the part with the Markup
 * tokenizer and the Namespaces stack to the root's first sheetData child, numbers cells with
 * CellPlaces, and returns where that element's content lies. Both readers stop at cell and text
 * limits read from settings and call Done when they finish.
 */
#include "Platform/Office/SheetCells.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "Platform/Office/Object.h"
#include "Platform/OleAuto/Setting.h"
#include "Platform/OleAuto/Strings.h"

namespace office {

namespace {

// Names of the settings that setting::PositiveNumber reads, with the defaults used when a setting
// gives no positive number.
constexpr char kMaxCellsSetting[] = "PLATFORM_OFFICE_MAX_CELLS";
constexpr long kDefaultMaxCells = 4000000;
constexpr char kMaxTextSetting[] = "PLATFORM_OFFICE_MAX_TEXT_MB";
constexpr long kDefaultMaxTextMb = 64;

// A cell's sort key. Since a column never exceeds kSheetColumns, row r's keys all lie below row
// r+1's: (r+1)(K+1)+1 > r(K+1)+K. So ordering by key is ordering by row, then column.
std::uint64_t Place(long row, long column) {
  return static_cast<std::uint64_t>(row) * (kSheetColumns + 1) + static_cast<std::uint64_t>(column);
}
std::uint64_t Place(const SheetCells::Cell& c) { return Place(c.row, c.column); }

// Throws through Fail with OFFICE_E_CORRUPT, naming the file and the reason.
[[noreturn]] void Refused(const std::wstring& file, const std::wstring& reason) {
  Fail(OFFICE_E_CORRUPT, L"\"" + file + L"\" cannot be opened: " + reason);
}

// "A", ..., "Z", "AA", ... for a column from 1.
void AppendColumnName(std::string& out, long column) {
  // Letters are built right to left in bijective base 26, at most 8 of them. Column 28: (27 % 26)
  // gives 'B', then (27 / 26) = 1 gives 'A', so the name is "AB".
  char name[8];
  int at = 8;
  for (; column > 0 && at > 0; column = (column - 1) / 26) name[--at] = static_cast<char>('A' + (column - 1) % 26);
  out.append(name + at, static_cast<std::size_t>(8 - at));
}

// A field's text as a cell's: UTF-8, with U+FFFD for a byte that is none and for a character XML
// cannot carry.
std::string_view CellText(std::string_view field, std::string& converted) {
  // Printable ASCII is returned as it stands, with no copy. Any other byte, tab included, goes
  // through the conversion.
  bool plain = true;
  for (char c : field) plain = plain && static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80;
  if (plain) return field;
  std::wstring wide = Utf8ToWide(field);
  for (wchar_t& c : wide) {
    const auto u = static_cast<std::uint32_t>(c);
    // Only characters allowed in XML are kept; anything else, U+FFFE and U+FFFF among them,
    // becomes U+FFFD.
    const bool storable = u == 0x9 || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD) || (u >= 0x10000 && u <= 0x10FFFF);
    if (!storable) c = 0xFFFD;
  }
  // The view now points into `converted`, so it stays valid only until the next call reuses that
  // string.
  converted = WideToUtf8(wide);
  return converted;
}

}  // namespace

// Offsets and lengths are stored as 32 bits, so a text, or a total buffer, that would pass that
// range makes Add return false and adds nothing. Row and column are narrowed without a check, so
// callers keep them inside sheet limits.
bool SheetCells::Add(long row, long column, CellKind kind, bool hasValue, std::string_view text) {
  constexpr std::size_t kMost = std::numeric_limits<std::uint32_t>::max();
  if (text.size() > kMost || text_.size() > kMost - text.size()) return false;
  cells_.push_back(Cell{static_cast<std::uint32_t>(row), static_cast<std::uint16_t>(column), kind, hasValue,
                        static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(text.size())});
  text_.append(text);
  return true;
}

// Done must run before Find, or before rows are written out. The stable sort keeps cells that
// share a place in the order they were added, so Find returns the first of them.
void SheetCells::Done() {
  // Cells stand in order in almost every file: the sort is skipped then.
  if (!std::is_sorted(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) { return Place(a) < Place(b); }))
    std::stable_sort(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) { return Place(a) < Place(b); });
  // Both buffers are trimmed because no more cells are added after Done.
  cells_.shrink_to_fit();
  text_.shrink_to_fit();
}

const SheetCells::Cell* SheetCells::Find(long row, long column) const {
  const std::uint64_t place = Place(row, column);
  // A binary search by key over the sorted cells; a miss returns null.
  auto found = std::lower_bound(cells_.begin(), cells_.end(), place, [](const Cell& c, std::uint64_t p) { return Place(c) < p; });
  return found != cells_.end() && Place(*found) == place ? &*found : nullptr;
}

std::uint64_t MaxCells() { return static_cast<std::uint64_t>(setting::PositiveNumber(kMaxCellsSetting, kDefaultMaxCells)); }
const char* MaxCellsSetting() { return kMaxCellsSetting; }

// The setting counts whole MiB and the result is in bytes, saturating instead of overflowing. The
// default 64 gives 67108864.
std::uint64_t MaxTextBytes() {
  const auto mb = static_cast<std::uint64_t>(setting::PositiveNumber(kMaxTextSetting, kDefaultMaxTextMb));
  constexpr std::uint64_t kMiB = 1024 * 1024;
  return mb > std::numeric_limits<std::uint64_t>::max() / kMiB ? std::numeric_limits<std::uint64_t>::max() : mb * kMiB;
}
const char* MaxTextSetting() { return kMaxTextSetting; }

// Any other type, empty included, is Plain.
CellKind KindOf(std::string_view t) {
  return t == "inlineStr" ? CellKind::InlineString
         : t == "s"       ? CellKind::SharedString
         : t == "str"     ? CellKind::FormulaString
         : t == "b"       ? CellKind::Boolean
         : t == "e"       ? CellKind::Error
                          : CellKind::Plain;
}

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

// Leading white space and one sign are skipped. Digits stop being read once the value passes
// kSheetRows, so it cannot overflow; a value that large is capped at kSheetRows + 1, which Cell
// then rejects. Without a usable number the row is the previous one plus 1. So " 7" gives 7, while
// "", "0" and "-3" give row_ + 1.
void CellPlaces::Row(std::string_view r) {
  // Its number: the digits after any white space and a sign; none, or not above 0, is none.
  std::size_t i = 0;
  while (i < r.size() && IsSpace(r[i])) ++i;
  bool negative = false;
  if (i < r.size() && (r[i] == '+' || r[i] == '-')) negative = r[i++] == '-';
  long long given = 0;
  for (; i < r.size() && r[i] >= '0' && r[i] <= '9' && given <= kSheetRows; ++i) given = given * 10 + (r[i] - '0');
  row_ = given > 0 && !negative ? static_cast<long>(std::min<long long>(given, kSheetRows + 1)) : std::min(row_ + 1, kSheetRows + 1);
  // Cells without a reference in this row are counted from column 1.
  column_ = 0;
}

// The column advances before a reference is read, so a cell without one takes the next column.
// "B3" gives column 2 and row 3, and the next unreferenced cell takes column 3; the row counter
// itself stays as it was. Lower-case letters, trailing characters, or values out of range return
// false, and the caller drops the cell.
bool CellPlaces::Cell(std::string_view r, long* row, long* column) {
  ++column_;
  long place = row_;
  if (!r.empty()) {
    long long letters = 0, number = 0;
    std::size_t i = 0;
    for (; i < r.size() && r[i] >= 'A' && r[i] <= 'Z' && letters <= kSheetColumns; ++i) letters = letters * 26 + (r[i] - 'A' + 1);
    for (; i < r.size() && r[i] >= '0' && r[i] <= '9' && number <= kSheetRows; ++i) number = number * 10 + (r[i] - '0');
    if (i < r.size() || letters < 1 || letters > kSheetColumns || number < 1 || number > kSheetRows) return false;
    column_ = static_cast<long>(letters);
    place = static_cast<long>(number);
  }
  // Catches the capped row kSheetRows + 1 from Row, and a counted column run past the last one.
  if (place < 1 || place > kSheetRows || column_ < 1 || column_ > kSheetColumns) return false;
  *row = place;
  *column = column_;
  return true;
}

namespace {

// An element counts as a sheet element only when its prefix is bound to this exact URI.
constexpr std::string_view kSpreadsheetNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A character reference's code as the tree's parser writes it: one to four bytes by its size, the
// bits beyond what the bytes hold cut off (a reference to no character is written all the same).
void AppendUtf8(std::string& out, std::uint32_t u) {
  // Example: 0xE4 becomes C3 A4. The cast in the four-byte branch cuts the bits above the 21 that
  // four bytes hold.
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(static_cast<std::uint8_t>(0xF0 | (u >> 18)));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// Character data or an attribute's value as the text it stands for, read as the tree's parser reads
// it: the five named references and character references ("&#" decimal or "&#x" hexadecimal digits
// and ";", the code taken modulo 2^32) replaced, any other "&" kept as it stands; line ends (CR LF,
// CR) read as LF.
void AppendDecoded(std::string& out, std::string_view raw, bool references) {
  // With `references` false, as for CDATA, only line ends are rewritten.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      continue;
    }
    if (c != '&' || !references) {
      out += c;
      continue;
    }
    // "&#65;" and "&#x41;" both give "A". "&#;", "&#x;" or digits with no ';' keep the '&'
    // literally, and reading resumes after it.
    if (i + 1 < raw.size() && raw[i + 1] == '#') {
      std::size_t j = i + 2;
      const bool hex = j < raw.size() && raw[j] == 'x';
      if (hex) ++j;
      std::uint32_t u = 0;
      bool closed = false;
      if (j < raw.size() && raw[j] != ';') {
        for (; j < raw.size(); ++j) {
          const char d = raw[j];
          // OR-ing in 0x20 lower-cases a letter, so hexadecimal digits are read in either case.
          const auto lower = static_cast<unsigned char>(d | ' ');
          if (d >= '0' && d <= '9') u = u * (hex ? 16u : 10u) + static_cast<std::uint32_t>(d - '0');
          else if (hex && lower >= 'a' && lower <= 'f') u = u * 16u + static_cast<std::uint32_t>(lower - 'a' + 10);
          else {
            closed = d == ';';
            break;
          }
        }
      }
      if (!closed) {
        out += c;
        continue;
      }
      AppendUtf8(out, u);
      i = j;
      continue;
    }
    // The name runs from the '&' to the next ';'. Anything not among the five named references
    // keeps the '&'; a match jumps past the ';'.
    const std::size_t semi = raw.find(';', i + 1);
    const std::string_view name = semi == std::string_view::npos ? std::string_view() : raw.substr(i + 1, semi - i - 1);
    static const std::pair<std::string_view, char> kNamed[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    bool done = false;
    for (const auto& [n, ch] : kNamed)
      if (name == n) {
        out += ch;
        done = true;
      }
    if (!done) {
      out += c;
      continue;
    }
    i = semi;
  }
}

// Reads the markup of a part piece by piece: text, a start tag with its attributes, an end tag, or
// markup that carries nothing here (a comment, a processing instruction, a document type).
class Markup {
 public:
  // End means no input is left. Text and CData carry character data, Start and Empty are open and
  // self-closing tags, Close is an end tag, and Other is markup that is skipped.
  enum Kind { End, Text, CData, Start, Empty, Close, Other };
  Markup(std::string_view bytes, const std::wstring& file, const std::string& part) : b_(bytes), file_(file), part_(part) {}

  // Each call reads one piece from at_, records where it began for Begin and error lines, and
  // throws through Malformed on bad markup. Text runs to the next '<' or to the end.
  Kind Next() {
    if (at_ >= b_.size()) return End;
    begin_ = at_;
    if (b_[at_] != '<') {
      const std::size_t next = std::min(b_.find('<', at_), b_.size());
      text_ = b_.substr(at_, next - at_);
      at_ = next;
      return Text;
    }
    // The search for "-->" starts after "<!--", so "<!-->" does not close itself.
    if (Starts("<!--")) return SkipPast("-->", 4, L"a comment is not closed");
    if (Starts("<![CDATA[")) {
      const std::size_t end = b_.find("]]>", at_ + 9);
      if (end == std::string_view::npos) Malformed(L"a CDATA section is not closed");
      text_ = b_.substr(at_ + 9, end - at_ - 9);
      at_ = end + 3;
      return CData;
    }
    if (Starts("<?")) return SkipPast("?>", 2, L"a processing instruction is not closed");
    // Quoted strings are skipped whole, so a '[', ']' or '>' inside them does not count. A '>'
    // ends the document type only outside brackets.
    if (Starts("<!")) {
      // A document type: to its ">" outside its internal subset and quoted strings.
      int depth = 0;
      std::size_t i = at_ + 2;
      for (; i < b_.size(); ++i) {
        const char c = b_[i];
        if (c == '"' || c == '\'') {
          i = b_.find(c, i + 1);
          if (i == std::string_view::npos) break;
        } else if (c == '[') {
          ++depth;
        } else if (c == ']') {
          --depth;
        } else if (c == '>' && depth <= 0) {
          break;
        }
      }
      if (i >= b_.size()) Malformed(L"a document type is not closed");
      at_ = i + 1;
      return Other;
    }
    if (Starts("</")) {
      std::size_t i = at_ + 2;
      name_ = Name(&i);
      while (i < b_.size() && IsSpace(b_[i])) ++i;
      if (name_.empty() || i >= b_.size() || b_[i] != '>') Malformed(L"an end tag is malformed");
      at_ = i + 1;
      return Close;
    }
    // Attribute values are stored raw and decoded only when asked for. Duplicate names are all
    // kept.
    std::size_t i = at_ + 1;
    name_ = Name(&i);
    if (name_.empty()) Malformed(L"a tag has no name");
    attributes_.clear();
    for (;;) {
      const std::size_t before = i;
      while (i < b_.size() && IsSpace(b_[i])) ++i;
      if (i >= b_.size()) Malformed(L"a start tag is not closed");
      if (b_[i] == '>') {
        at_ = i + 1;
        return Start;
      }
      if (b_[i] == '/') {
        if (i + 1 >= b_.size() || b_[i + 1] != '>') Malformed(L"a start tag is malformed");
        at_ = i + 2;
        return Empty;
      }
      // No white space was found since the last name or value, as in `a="1"b="2"`.
      if (i == before) Malformed(L"attributes are not apart");
      const std::string_view name = Name(&i);
      if (name.empty()) Malformed(L"an attribute has no name");
      while (i < b_.size() && IsSpace(b_[i])) ++i;
      if (i >= b_.size() || b_[i] != '=') Malformed(L"an attribute has no value");
      ++i;
      while (i < b_.size() && IsSpace(b_[i])) ++i;
      if (i >= b_.size() || (b_[i] != '"' && b_[i] != '\'')) Malformed(L"an attribute's value is not quoted");
      const std::size_t close = b_.find(b_[i], i + 1);
      if (close == std::string_view::npos) Malformed(L"an attribute's value is not closed");
      attributes_.emplace_back(name, b_.substr(i + 1, close - i - 1));
      i = close + 1;
    }
  }

  std::string_view Name() const { return name_; }
  std::string_view TextOf() const { return text_; }
  const std::vector<std::pair<std::string_view, std::string_view>>& Attributes() const { return attributes_; }
  // The value of the first attribute of that name of the tag read, references replaced.
  std::string Attribute(std::string_view name) const {
    std::string out;
    for (const auto& [n, v] : attributes_)
      if (n == name) {
        AppendDecoded(out, v, true);
        break;
      }
    // A value ends at a NUL character (a reference "&#0;"), as the tree's values do.
    if (const std::size_t nul = out.find('\0'); nul != std::string::npos) out.resize(nul);
    return out;
  }
  std::size_t Begin() const { return begin_; }  // where the piece read starts
  std::size_t At() const { return at_; }         // where the next starts

  // The line is one plus the LFs before the piece's start. The call always throws.
  [[noreturn]] void Malformed(const wchar_t* what) const {
    long line = 1;
    for (std::size_t i = 0; i < begin_ && i < b_.size(); ++i)
      if (b_[i] == '\n') ++line;
    Fail(OFFICE_E_CORRUPT, L"\"" + file_ + L"\" cannot be opened: the part \"" + Utf8ToWide(part_) + L"\" is malformed: " +
                               what + L" (line " + std::to_wstring(line) + L").");
  }

 private:
  bool Starts(std::string_view s) const { return b_.compare(at_, s.size(), s) == 0; }
  Kind SkipPast(std::string_view end, std::size_t from, const wchar_t* unclosed) {
    const std::size_t found = b_.find(end, at_ + from);
    if (found == std::string_view::npos) Malformed(unclosed);
    at_ = found + end.size();
    return Other;
  }
  // May return an empty name, which callers treat as malformed.
  std::string_view Name(std::size_t* i) const {
    const std::size_t start = *i;
    while (*i < b_.size()) {
      const char c = b_[*i];
      if (IsSpace(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' || c == '\'') break;
      ++*i;
    }
    return b_.substr(start, *i - start);
  }

  // Names, text and attributes are views into b_. The file and part names are held by reference,
  // so the bytes and those strings must outlive the Markup.
  std::string_view b_;
  const std::wstring& file_;
  const std::string& part_;
  std::size_t at_ = 0;
  std::size_t begin_ = 0;
  std::string_view name_;
  std::string_view text_;
  std::vector<std::pair<std::string_view, std::string_view>> attributes_;
};

// The namespace declarations in force, by prefix ("" for the default), innermost last.
class Namespaces {
 public:
  // The count of declarations in force, used as the point to return to with Undo.
  std::size_t Mark() const { return order_.size(); }
  // The declarations of the tag just read come into force.
  void Declare(const Markup& m) {
    // Only "xmlns" and "xmlns:prefix" count; a bare "xmlns:" is skipped. Each one is pushed onto
    // its prefix's stack, so an inner declaration hides an outer one until it is undone.
    for (const auto& [name, value] : m.Attributes()) {
      std::string prefix;
      if (name == "xmlns") prefix.clear();
      else if (name.size() > 6 && name.substr(0, 6) == "xmlns:") prefix = std::string(name.substr(6));
      else continue;
      std::string uri;
      AppendDecoded(uri, value, true);
      byPrefix_[prefix].push_back(std::move(uri));
      order_.push_back(std::move(prefix));
    }
  }
  // Those made since `mark` go again.
  void Undo(std::size_t mark) {
    while (order_.size() > mark) {
      byPrefix_[order_.back()].pop_back();
      order_.pop_back();
    }
  }
  // Whether the element of that qualified name is in the spreadsheet namespace, named `local`.
  bool IsSheet(std::string_view qualified, std::string_view local) const {
    const std::size_t colon = qualified.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
    // The local name must match exactly. An unprefixed name looks up "", the default namespace,
    // and an undeclared prefix never matches. `xmlns=""` pushes an empty URI and so hides an outer
    // default.
    if (qualified.substr(colon == std::string_view::npos ? 0 : colon + 1) != local) return false;
    auto found = byPrefix_.find(std::string(prefix));
    return found != byPrefix_.end() && !found->second.empty() && found->second.back() == kSpreadsheetNs;
  }

 private:
  std::unordered_map<std::string, std::vector<std::string>> byPrefix_;
  std::vector<std::string> order_;
};

// Used where children of a string item are matched by local name alone, with no namespace check.
std::string_view LocalOf(std::string_view qualified) {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Whether the bytes are read as UTF-8: not UTF-16 (a byte order mark, or NUL bytes about the first
// "<"), and no declaration of another encoding.
bool ReadAsUtf8(std::string_view b) {
  // UTF-16 is recognised by either byte order mark or by a NUL in the first four bytes. A false
  // result makes ReadSheetData return an empty span.
  if (b.substr(0, 2) == "\xFE\xFF" || b.substr(0, 2) == "\xFF\xFE" || b.substr(0, 4).find('\0') != std::string_view::npos)
    return false;
  if (b.substr(0, 3) == "\xEF\xBB\xBF") b.remove_prefix(3);
  // With no declaration, or no encoding in it, the bytes are read as UTF-8. An encoding named
  // without a closed quoted value is not. 'UTF-8' lower-cases to "utf-8" and is read; "ISO-8859-1"
  // is not.
  if (b.substr(0, 5) != "<?xml") return true;
  const std::string_view declaration = b.substr(0, b.find("?>"));
  const std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return true;
  const std::size_t quote = declaration.find_first_of("\"'", at);
  if (quote == std::string_view::npos) return false;
  const std::size_t close = declaration.find(declaration[quote], quote + 1);
  if (close == std::string_view::npos) return false;
  std::string name(declaration.substr(quote + 1, close - quote - 1));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name == "utf-8" || name == "utf8";
}

}  // namespace

// Returns found, plus the offsets of sheetData's content: begin just after its start tag, end at
// the start of its end tag. Cells go into `cells`, and Done runs only when the sheet data closes.
// It returns early, with nothing found, if the bytes are not UTF-8, if there is no root start tag,
// or if the root has no sheetData child.
SheetDataSpan ReadSheetData(std::string_view bytes, const std::wstring& file, const std::string& part, std::uint64_t maxCells,
                            SheetCells& cells) {
  SheetDataSpan span;
  if (!ReadAsUtf8(bytes)) return span;
  Markup m(bytes, file, part);
  Namespaces ns;
  // To the root's start tag; a part without one is left to its tree's reader.
  Markup::Kind k;
  // Text, CData and skipped markup before the root are passed over. A self-closing root, or none
  // at all, leaves nothing to read.
  do {
    k = m.Next();
    if (k == Markup::End || k == Markup::Close || k == Markup::Empty) return span;
  } while (k != Markup::Start);
  // The root's declarations are never undone, so they hold for the whole part.
  ns.Declare(m);
  // The root's children, to the first sheet data; what lies deeper is passed over.
  std::size_t depth = 0;
  std::string_view sheetData;
  for (;;) {
    k = m.Next();
    if (k == Markup::End) return span;
    if (k == Markup::Close) {
      if (depth == 0) return span;
      --depth;
      continue;
    }
    if (k != Markup::Start && k != Markup::Empty) continue;
    if (depth > 0) {
      if (k == Markup::Start) ++depth;
      continue;
    }
    // A child's declarations may bind its own prefix, so they apply while it is checked and are
    // undone if it is not sheetData.
    const std::size_t mark = ns.Mark();
    ns.Declare(m);
    if (ns.IsSheet(m.Name(), "sheetData")) {
      sheetData = m.Name();
      span.found = true;
      if (k == Markup::Empty) return span;  // nothing to leave out of the tree
      // begin and end start equal, so the span is empty until the closing tag sets end.
      span.begin = span.end = m.At();
      break;
    }
    ns.Undo(mark);
    if (k == Markup::Start) ++depth;
  }

  // The sheet data: rows of cells, each cell's value ("v") or string item ("is": its "t" and the
  // "t" of its runs "r"), each text the first piece of character data of its element.
  enum class Role : std::uint8_t { Row, Cell, Value, Item, ItemText, Run, RunText, Other };
  // One entry for each element open inside the sheet data. name is matched against its end tag,
  // mark undoes its declarations, and textTaken lets only its first piece of character data count.
  struct Open {
    std::string_view name;
    std::size_t mark;
    Role role;
    bool textTaken = false;
    bool textSeen = false;  // a run's first "t" has been met
  };
  std::vector<Open> open;
  CellPlaces places;
  // Per-cell state, reset when each "c" starts.
  std::string ref, type, value, item;
  bool valueSeen = false, itemSeen = false;
  std::uint64_t added = 0;
  // Runs at a cell's end. A cell with no valid place is dropped and not counted. The count is
  // checked before Add, so maxCells + 1 cells throw. An inline string always has a value and uses
  // the item text; other cells have one only if a "v" was seen.
  auto cellEnds = [&] {
    long row = 0, column = 0;
    if (!places.Cell(ref, &row, &column)) return;
    if (++added > maxCells)
      Fail(OFFICE_E_CORRUPT, L"\"" + file + L"\" cannot be opened: its sheets hold more than " + std::to_wstring(maxCells) +
                                 L" cells, the most " + Utf8ToWide(kMaxCellsSetting) + L" allows.");
    const CellKind kind = KindOf(type);
    const bool inlineString = kind == CellKind::InlineString;
    if (!cells.Add(row, column, kind, inlineString || valueSeen, inlineString ? item : value))
      Fail(OFFICE_E_CORRUPT, L"\"" + file + L"\" cannot be opened: the part \"" + Utf8ToWide(part) + L"\" is too large.");
  };
  for (;;) {
    k = m.Next();
    switch (k) {
      // The input ended before the sheet data closed. Malformed throws, so no break is needed.
      case Markup::End: m.Malformed(L"the sheet data is not closed");
      case Markup::Other: break;
      case Markup::Text:
      case Markup::CData: {
        if (open.empty()) break;
        Open& o = open.back();
        // Only the first piece counts: "<v>1<!--x-->2</v>" gives "1". Text directly in the sheet
        // data or in a row is ignored.
        if (o.textTaken || (o.role != Role::Value && o.role != Role::ItemText && o.role != Role::RunText)) break;
        o.textTaken = true;
        // A text ends at a NUL character (a reference "&#0;"), as the tree's texts do.
        std::string text;
        AppendDecoded(text, m.TextOf(), k == Markup::Text);
        if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        (o.role == Role::Value ? value : item) += text;
        break;
      }
      case Markup::Start:
      case Markup::Empty: {
        const std::size_t mark = ns.Mark();
        ns.Declare(m);
        // A role is chosen only from the parent's role, and unknown elements get Other. So nothing
        // below an unknown element counts, and rows count only directly under the sheet data.
        const Role parent = open.empty() ? Role::Other : open.back().role;
        const std::string_view local = LocalOf(m.Name());
        Role role = Role::Other;
        if (open.empty()) {
          if (ns.IsSheet(m.Name(), "row")) {
            role = Role::Row;
            places.Row(m.Attribute("r"));
          }
        } else if (parent == Role::Row) {
          if (ns.IsSheet(m.Name(), "c")) {
            role = Role::Cell;
            ref = m.Attribute("r");
            type = m.Attribute("t");
            value.clear();
            item.clear();
            valueSeen = itemSeen = false;
          }
        } else if (parent == Role::Cell) {
          if (!valueSeen && ns.IsSheet(m.Name(), "v")) {
            role = Role::Value;
            valueSeen = true;
          } else if (!itemSeen && ns.IsSheet(m.Name(), "is")) {
            role = Role::Item;
            itemSeen = true;
          }
        } else if (parent == Role::Item) {
          // Every "t" directly in an item counts, matched by local name alone, as does each run.
          role = local == "t" ? Role::ItemText : local == "r" ? Role::Run : Role::Other;
        } else if (parent == Role::Run) {
          // Only a run's first "t" counts.
          if (!open.back().textSeen && ns.IsSheet(m.Name(), "t")) {
            role = Role::RunText;
            open.back().textSeen = true;
          }
        }
        // A self-closing cell ends at once, with empty text. A self-closing element's declarations
        // are undone at once, since it has no content.
        if (k == Markup::Empty) {
          if (role == Role::Cell) cellEnds();
          ns.Undo(mark);
        } else {
          open.push_back(Open{m.Name(), mark, role});
        }
        break;
      }
      case Markup::Close: {
        // With nothing open, the end tag must be sheetData's own. Its start becomes span.end, and
        // the cells are sorted.
        if (open.empty()) {
          if (m.Name() != sheetData) m.Malformed(L"an end tag does not match its start tag");
          span.end = m.Begin();
          cells.Done();
          return span;
        }
        // End tags are matched against start tags by their full qualified name, prefix included.
        if (m.Name() != open.back().name) m.Malformed(L"an end tag does not match its start tag");
        if (open.back().role == Role::Cell) cellEnds();
        ns.Undo(open.back().mark);
        open.pop_back();
        break;
      }
    }
  }
}

// Lines end at CR, LF or CR LF, and fields are split at tabs. An empty field takes a column and
// counts against maxCells but adds no cell. "a\t\tb" gives (1,1) "a" and (1,3) "b". A blank line
// still takes a row, while a final line end starts no new row.
void ReadDelimitedText(std::string_view text, const std::wstring& file, std::uint64_t maxCells, SheetCells& cells) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte order mark
  long row = 0;
  std::uint64_t fields = 0;
  std::string converted;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    if (++row > kSheetRows)
      Refused(file, L"its text has more than " + std::to_wstring(kSheetRows) + L" lines, the most rows a sheet has.");
    const std::string_view line = text.substr(at, end - at);
    long column = 0;
    std::size_t field = 0;
    for (;;) {
      std::size_t tab = line.find('\t', field);
      if (tab == std::string_view::npos) tab = line.size();
      if (++column > kSheetColumns)
        Refused(file, L"a line of its text has more than " + std::to_wstring(kSheetColumns) +
                          L" fields, the most columns a sheet has.");
      if (++fields > maxCells)
        Refused(file, L"its text has more than " + std::to_wstring(maxCells) + L" fields, the most " +
                          Utf8ToWide(kMaxCellsSetting) + L" allows.");
      // CellText's view is copied into the store before the next field reuses `converted`.
      if (tab > field && !cells.Add(row, column, CellKind::InlineString, true, CellText(line.substr(field, tab - field), converted)))
        Refused(file, L"its text is too large.");
      if (tab >= line.size()) break;
      field = tab + 1;
    }
    // CR LF ends one line.
    at = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
  }
  cells.Done();
}

// Cells must already be sorted by Done, so that cells of one row lie together. Row 3, column 2
// holding "a<b" becomes <c r="B3" t="inlineStr"><is><t xml:space="preserve">a&lt;b</t></is></c>.
void AppendInlineStringRows(const SheetCells& cells, std::string& out) {
  const std::vector<SheetCells::Cell>& all = cells.Cells();
  for (std::size_t i = 0; i < all.size();) {
    const std::uint32_t number = all[i].row;
    const std::string row = std::to_string(number);
    out += "<row r=\"";
    out += row;
    out += "\">";
    for (; i < all.size() && all[i].row == number; ++i) {
      out += "<c r=\"";
      AppendColumnName(out, all[i].column);
      out += row;
      out += "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
      const std::string_view text = cells.Text(all[i]);
      std::size_t run = 0;
      // Text between characters that need a reference is appended in one piece. Only '&', '<' and
      // '>' are replaced, because quotes need no reference in element text.
      for (std::size_t k = 0; k < text.size(); ++k) {
        const char* reference = text[k] == '&' ? "&amp;" : text[k] == '<' ? "&lt;" : text[k] == '>' ? "&gt;" : nullptr;
        if (!reference) continue;
        out.append(text.substr(run, k - run));
        out += reference;
        run = k + 1;
      }
      out.append(text.substr(run));
      out += "</t></is></c>";
    }
    out += "</row>";
  }
}

}  // namespace office
