#include "Platform/Office/SheetCells.h"

#include <algorithm>
#include <limits>

#include "Platform/Office/Object.h"
#include "Platform/OleAuto/Setting.h"
#include "Platform/OleAuto/Strings.h"

namespace office {

namespace {

constexpr char kMaxCellsSetting[] = "PLATFORM_OFFICE_MAX_CELLS";
constexpr long kDefaultMaxCells = 4000000;
constexpr char kMaxTextSetting[] = "PLATFORM_OFFICE_MAX_TEXT_MB";
constexpr long kDefaultMaxTextMb = 64;

std::uint64_t Place(long row, long column) {
  return static_cast<std::uint64_t>(row) * (kSheetColumns + 1) + static_cast<std::uint64_t>(column);
}
std::uint64_t Place(const SheetCells::Cell& c) { return Place(c.row, c.column); }

[[noreturn]] void Refused(const std::wstring& file, const std::wstring& reason) {
  Fail(OFFICE_E_CORRUPT, L"\"" + file + L"\" cannot be opened: " + reason);
}

// "A", ..., "Z", "AA", ... for a column from 1.
void AppendColumnName(std::string& out, long column) {
  char name[8];
  int at = 8;
  for (; column > 0 && at > 0; column = (column - 1) / 26) name[--at] = static_cast<char>('A' + (column - 1) % 26);
  out.append(name + at, static_cast<std::size_t>(8 - at));
}

// A field's text as a cell's: UTF-8, with U+FFFD for a byte that is none and for a character XML
// cannot carry.
std::string_view CellText(std::string_view field, std::string& converted) {
  bool plain = true;
  for (char c : field) plain = plain && static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80;
  if (plain) return field;
  std::wstring wide = Utf8ToWide(field);
  for (wchar_t& c : wide) {
    const auto u = static_cast<std::uint32_t>(c);
    const bool storable = u == 0x9 || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD) || (u >= 0x10000 && u <= 0x10FFFF);
    if (!storable) c = 0xFFFD;
  }
  converted = WideToUtf8(wide);
  return converted;
}

}  // namespace

bool SheetCells::Add(long row, long column, CellKind kind, bool hasValue, std::string_view text) {
  constexpr std::size_t kMost = std::numeric_limits<std::uint32_t>::max();
  if (text.size() > kMost || text_.size() > kMost - text.size()) return false;
  cells_.push_back(Cell{static_cast<std::uint32_t>(row), static_cast<std::uint16_t>(column), kind, hasValue,
                        static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(text.size())});
  text_.append(text);
  return true;
}

void SheetCells::Done() {
  // Cells stand in order in almost every file: the sort is skipped then.
  if (!std::is_sorted(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) { return Place(a) < Place(b); }))
    std::stable_sort(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) { return Place(a) < Place(b); });
  cells_.shrink_to_fit();
  text_.shrink_to_fit();
}

const SheetCells::Cell* SheetCells::Find(long row, long column) const {
  const std::uint64_t place = Place(row, column);
  auto found = std::lower_bound(cells_.begin(), cells_.end(), place, [](const Cell& c, std::uint64_t p) { return Place(c) < p; });
  return found != cells_.end() && Place(*found) == place ? &*found : nullptr;
}

std::uint64_t MaxCells() { return static_cast<std::uint64_t>(setting::PositiveNumber(kMaxCellsSetting, kDefaultMaxCells)); }
const char* MaxCellsSetting() { return kMaxCellsSetting; }

std::uint64_t MaxTextBytes() {
  const auto mb = static_cast<std::uint64_t>(setting::PositiveNumber(kMaxTextSetting, kDefaultMaxTextMb));
  constexpr std::uint64_t kMiB = 1024 * 1024;
  return mb > std::numeric_limits<std::uint64_t>::max() / kMiB ? std::numeric_limits<std::uint64_t>::max() : mb * kMiB;
}
const char* MaxTextSetting() { return kMaxTextSetting; }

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
