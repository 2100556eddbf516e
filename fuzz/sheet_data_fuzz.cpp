// The Excel stand-in's sheet-data reader: the input is a worksheet part, whose cells are read as its
// bytes stream by. A part reads or is refused as corrupt, the refusal naming the file and the part;
// read, the stretch it leaves out of the tree is the content of the sheet data element (the part
// without it still holds that element), and where the whole part is well-formed the cells are those
// a reader of its tree finds: the same places, kinds and texts.
#include <pugixml.hpp>

#include <string>
#include <string_view>

#include "Platform/Office/Object.h"
#include "Platform/Office/Package.h"
#include "Platform/Office/SheetCells.h"
#include "Platform/OleAuto/Strings.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr char kX[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr unsigned kParse = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata |
                            pugi::parse_comments | pugi::parse_pi | pugi::parse_cdata;

bool Is(pugi::xml_node n, const char* local) {
  return n.type() == pugi::node_element && office::LocalName(n) == local && office::NamespaceOf(n) == kX;
}

// The text of a string item: its "t" children's and the first "t" of each of its runs.
std::string ItemText(pugi::xml_node item) {
  std::string text;
  for (pugi::xml_node c : item.children()) {
    if (c.type() != pugi::node_element) continue;
    const std::string local = office::LocalName(c);
    if (local == "t") text += c.text().get();
    if (local == "r") text += office::ChildNs(c, kX, "t").text().get();
  }
  return text;
}

// The cells a reader of the part's tree finds.
void TreeCells(pugi::xml_node root, office::SheetCells& cells) {
  office::CellPlaces places;
  for (pugi::xml_node r : office::ChildNs(root, kX, "sheetData").children()) {
    if (!Is(r, "row")) continue;
    places.Row(r.attribute("r").value());
    for (pugi::xml_node c : r.children()) {
      if (!Is(c, "c")) continue;
      long row = 0, column = 0;
      if (!places.Cell(c.attribute("r").value(), &row, &column)) continue;
      const office::CellKind kind = office::KindOf(c.attribute("t").value());
      pugi::xml_node v = office::ChildNs(c, kX, "v");
      if (kind == office::CellKind::InlineString)
        cells.Add(row, column, kind, true, ItemText(office::ChildNs(c, kX, "is")));
      else
        cells.Add(row, column, kind, static_cast<bool>(v), v.text().get());
    }
  }
  cells.Done();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::Bytes(data, size);
  office::SheetCells cells;
  office::SheetDataSpan span;
  try {
    span = office::ReadSheetData(bytes, L"input.xlsx", "xl/worksheets/sheet1.xml", 100000, cells);
  } catch (const office::Error& e) {
    fuzz::Check(e.hr == office::OFFICE_E_CORRUPT, "a part is refused as corrupt", e.text);
    fuzz::Check(e.text.find(L"\"input.xlsx\"") != std::wstring::npos &&
                    (e.text.find(L"\"xl/worksheets/sheet1.xml\"") != std::wstring::npos ||
                     e.text.find(L"PLATFORM_OFFICE_MAX_CELLS") != std::wstring::npos),
                "a refusal names the file and the part or the setting", e.text);
    return 0;
  }
  if (!span.found) {
    fuzz::Check(cells.Count() == 0, "a part not read has no cells");
    return 0;
  }
  fuzz::Check(span.begin <= span.end && span.end <= bytes.size(), "the stretch lies in the part");
  if (span.end > span.begin) {
    fuzz::Check(bytes[span.begin - 1] == '>' && bytes.substr(span.end, 2) == "</", "the stretch lies between two tags");
    std::string rest(bytes.substr(0, span.begin));
    rest.append(bytes.substr(span.end));
    pugi::xml_document without;
    if (without.load_buffer(rest.data(), rest.size(), kParse)) {
      pugi::xml_node element = office::ChildNs(without.document_element(), kX, "sheetData");
      fuzz::Check(element && !element.first_child(), "the part without the stretch holds its sheet data, empty");
    }
  }
  pugi::xml_document whole;
  if (!whole.load_buffer(bytes.data(), bytes.size(), kParse)) return 0;
  office::SheetCells fromTree;
  TreeCells(whole.document_element(), fromTree);
  fuzz::Check(fromTree.Count() == cells.Count(), "the cells are those of the tree",
              std::to_wstring(cells.Count()) + L" read, " + std::to_wstring(fromTree.Count()) + L" in the tree");
  for (std::size_t i = 0; i < cells.Count(); ++i) {
    const office::SheetCells::Cell& a = cells.Cells()[i];
    const office::SheetCells::Cell& b = fromTree.Cells()[i];
    fuzz::Check(a.row == b.row && a.column == b.column && a.kind == b.kind && a.hasValue == b.hasValue &&
                    cells.Text(a) == fromTree.Text(b),
                "a cell is the tree's", Utf8ToWide(cells.Text(a)) + L" | " + Utf8ToWide(fromTree.Text(b)));
  }
  return 0;
}
