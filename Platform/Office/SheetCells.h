// The cells of a sheet as the Excel stand-in reads them (their values, by row and column), kept in
// a compact store instead of a tree: a table of 16-byte entries and one block of their texts. Two
// readers fill it: the delimited-text reader (a text file opened in Excel) and the sheet-data
// reader (the cells of a worksheet part, read as its bytes stream by).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace office {

// A sheet's size.
inline constexpr long kSheetRows = 1048576;
inline constexpr long kSheetColumns = 16384;

// What a cell's "t" attribute says it holds.
enum class CellKind : std::uint8_t {
  Plain,          // no "t", "n" or one the stand-in does not know: a number, or the value's text
  SharedString,   // "s": its value is the index of a shared string
  InlineString,   // "inlineStr": its text is the string item's
  FormulaString,  // "str"
  Boolean,        // "b"
  Error,          // "e"
};

class SheetCells {
 public:
  struct Cell {
    std::uint32_t row;
    std::uint16_t column;
    CellKind kind;
    bool hasValue;  // a "v" element (an inline string: its string item)
    std::uint32_t text;  // where its text starts in the block
    std::uint32_t size;
  };

  // Adds a cell; false (nothing added) when the texts of the cells would pass 4 GiB, more than
  // any bound of a workbook lets through.
  bool Add(long row, long column, CellKind kind, bool hasValue, std::string_view text);
  // Sorts the cells by their place once all are added; of several at one place, the first added is
  // the one found.
  void Done();
  // The cell at that place (from 1), or null.
  const Cell* Find(long row, long column) const;
  std::string_view Text(const Cell& cell) const { return std::string_view(text_).substr(cell.text, cell.size); }
  std::size_t Count() const { return cells_.size(); }
  const std::vector<Cell>& Cells() const { return cells_; }

 private:
  std::vector<Cell> cells_;
  std::string text_;
};

// The most cells the sheets of one workbook hold in all (PLATFORM_OFFICE_MAX_CELLS), and the
// setting's name; every field of a delimited text counts, an empty one too.
std::uint64_t MaxCells();
const char* MaxCellsSetting();
// The largest delimited text Excel opens, in bytes (PLATFORM_OFFICE_MAX_TEXT_MB), and the setting's
// name.
std::uint64_t MaxTextBytes();
const char* MaxTextSetting();

// What a cell's "t" attribute value says it holds.
CellKind KindOf(std::string_view t);

// The places of a sheet's cells as its rows and cells give them: a row without its place ("r")
// follows the one before it, a cell without its place the one before it in its row; a cell whose
// place is none ("B7": the column's letters, then the row's digits), or is off the sheet, is
// nobody's.
class CellPlaces {
 public:
  // A row begins; `r` is its "r" attribute's value (empty when it has none).
  void Row(std::string_view r);
  // A cell of the row; false when it is nobody's.
  bool Cell(std::string_view r, long* row, long* column);

 private:
  long row_ = 0;
  long column_ = 0;
};

// The stretch of a worksheet part's bytes that is its sheet data's content (between the tags of
// the first "sheetData" element of the root, in the spreadsheet namespace).
struct SheetDataSpan {
  bool found = false;  // false: the part has no such element, or the reader cannot read the part
  std::size_t begin = 0;
  std::size_t end = 0;
};
// Reads the cells of a worksheet part's sheet data, as its bytes stream by, into `cells`, and
// answers where the content stands. A part in an encoding other than UTF-8 (UTF-16, or another
// that its declaration names), or without such an element, is not read (found false, no cells):
// its cells are read from its tree then. Malformed sheet data, or more cells than `maxCells`, is
// refused as corrupt (OFFICE_E_CORRUPT), the error naming `file`, the part and, for the cells,
// the setting. Nesting takes no stack: the open elements are kept in a list.
SheetDataSpan ReadSheetData(std::string_view bytes, const std::wstring& file, const std::string& part,
                            std::uint64_t maxCells, SheetCells& cells);

// A delimited text's cells: a row per line (lines end at CR, LF or CR LF), a text cell per
// tab-separated field, an empty field taking none; a UTF-8 byte order mark is passed over, a byte
// that is no UTF-8 and a character XML cannot carry read as U+FFFD. A text of more lines than a
// sheet's rows, of a line with more fields than its columns, or of more fields in all than
// `maxCells` is refused as corrupt (OFFICE_E_CORRUPT), the error naming `file` (and the setting).
void ReadDelimitedText(std::string_view text, const std::wstring& file, std::uint64_t maxCells, SheetCells& cells);
// The sheet data of such cells, as the rows and inline-string cells of a worksheet part, appended.
void AppendInlineStringRows(const SheetCells& cells, std::string& out);

}  // namespace office
