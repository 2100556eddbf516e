// The Excel stand-in's delimited-text reader: the input is a text file opened in Excel, read
// straight into the cells of a sheet. A text reads or is refused as corrupt, the refusal naming
// the file; read, each cell stands at a place of the sheet with a text XML can carry, the cells are
// those of the text's non-empty fields, and written as a sheet's rows they read back (by pugixml)
// to the same cells.
#include <pugixml.hpp>

#include <string>
#include <string_view>

#include "Platform/Office/Object.h"
#include "Platform/Office/SheetCells.h"
#include "Platform/OleAuto/Strings.h"
#include "fuzz/FuzzSupport.h"

namespace {

// The text of a cell written as an inline string, read from the tree.
std::string InlineText(pugi::xml_node c) { return c.child("is").child("t").text().get(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Bytes(data, size);
  office::SheetCells cells;
  try {
    office::ReadDelimitedText(text, L"input.txt", 20000, cells);
  } catch (const office::Error& e) {
    fuzz::Check(e.hr == office::OFFICE_E_CORRUPT, "a text is refused as corrupt", e.text);
    fuzz::Check(e.text.find(L"\"input.txt\"") != std::wstring::npos, "a refusal names the file", e.text);
    return 0;
  }
  std::size_t fields = 0;
  for (std::size_t i = 0, start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0; i <= text.size(); ++i) {
    const bool ends = i == text.size() || text[i] == '\t' || text[i] == '\r' || text[i] == '\n';
    if (!ends) continue;
    if (i > start) ++fields;
    start = i + 1;
  }
  fuzz::Check(cells.Count() == fields, "every non-empty field is a cell");
  long lastRow = 0, lastColumn = 0;
  for (const office::SheetCells::Cell& c : cells.Cells()) {
    fuzz::Check(c.row >= 1 && c.row <= office::kSheetRows && c.column >= 1 && c.column <= office::kSheetColumns,
                "a cell stands on the sheet");
    fuzz::Check(c.row > lastRow || (c.row == lastRow && c.column > lastColumn), "the cells stand in order, once each");
    lastRow = c.row;
    lastColumn = c.column;
    fuzz::Check(c.kind == office::CellKind::InlineString && c.size > 0, "a field is a text cell");
    const std::wstring wide = Utf8ToWide(cells.Text(c));
    for (wchar_t ch : wide) {
      const auto u = static_cast<std::uint32_t>(ch);
      fuzz::Check(u == 0x9 || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD) || (u >= 0x10000 && u <= 0x10FFFF),
                  "a cell's text is one XML can carry", wide);
    }
    fuzz::Check(WideToUtf8(wide) == cells.Text(c), "a cell's text is UTF-8", wide);
  }

  std::string sheet = "<sheetData>";
  office::AppendInlineStringRows(cells, sheet);
  sheet += "</sheetData>";
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(sheet.data(), sheet.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  fuzz::Check(static_cast<bool>(parsed), "the rows written are well-formed", Utf8ToWide(parsed.description()));
  std::size_t i = 0;
  for (pugi::xml_node row : doc.child("sheetData").children("row")) {
    for (pugi::xml_node c : row.children("c")) {
      fuzz::Check(i < cells.Count(), "no more cells are written than were read");
      const office::SheetCells::Cell& cell = cells.Cells()[i++];
      fuzz::Check(row.attribute("r").as_llong() == cell.row, "a cell is written in its row");
      fuzz::Check(InlineText(c) == cells.Text(cell), "a cell's text reads back", Utf8ToWide(InlineText(c)));
    }
  }
  fuzz::Check(i == cells.Count(), "every cell is written");
  return 0;
}
