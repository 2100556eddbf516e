#include "Hubrelay/Addin2Xml/QueryReply.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Keelbase/DpOleVariant.h"

namespace hubrelay {

namespace {

// Cells gathered row by row while the columns may still grow; freed unless handed on.
struct Cells {
  std::vector<BSTR> cells;
  std::size_t width = 0;
  ~Cells() {
    for (BSTR b : cells) SysFreeString(b);
  }
  // A column more: the rows so far get a null cell at its place.
  void Widen(std::size_t rows) {
    std::vector<BSTR> wider(rows * (width + 1), nullptr);
    for (std::size_t r = 0; r < rows; ++r)
      std::copy_n(cells.begin() + static_cast<std::ptrdiff_t>(r * width), width,
                  wider.begin() + static_cast<std::ptrdiff_t>(r * (width + 1)));
    cells.swap(wider);
    ++width;
  }
};

}  // namespace

void ReadQueryTable(const CServerResponseParser& parser, VARIANT* table, VARIANT* columnNames) {
  VariantClear(table);
  VariantClear(columnNames);
  const Xml::NodeList rows = parser.GetDocument().selectNodes(L"//MethodResponse/UvoResult/xml/rs:data/z:row");
  if (rows.length() == 0) return;

  // The columns, by the attributes' names as the document holds them. A row whose attributes come
  // in the columns' order finds each by one comparison; any other by the index of names.
  std::vector<std::string_view> columns;
  std::unordered_map<std::string_view, std::size_t> index;
  Cells cells;
  std::size_t rowCount = 0;
  for (const Xml::Node& row : rows) {
    cells.cells.resize((rowCount + 1) * cells.width, nullptr);
    std::size_t position = 0;
    for (Xml::AttributeCursor a = row.attributeCursor(); a; a.next(), ++position) {
      const std::string_view name = a.name();
      std::size_t column;
      if (position < columns.size() && columns[position] == name) {
        column = position;
      } else if (auto found = index.find(name); found != index.end()) {
        column = found->second;
      } else {
        column = columns.size();
        columns.push_back(name);
        cells.Widen(rowCount + 1);
      }
      if (index.size() < columns.size()) index.emplace(columns.back(), columns.size() - 1);
      // Each value goes from the document's text straight into its cell's BSTR.
      BSTR value = SysAllocStringFromUtf8(a.value());
      if (!value) _com_issue_error(E_OUTOFMEMORY);
      cells.cells[rowCount * cells.width + column] = value;
    }
    ++rowCount;
  }
  if (columns.empty()) return;

  SAFEARRAYBOUND bounds[2];
  bounds[0].cElements = static_cast<ULONG>(columns.size());  // dimension 1: the column
  bounds[0].lLbound = 0;
  bounds[1].cElements = static_cast<ULONG>(rowCount);  // dimension 2: the row
  bounds[1].lLbound = 0;
  SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 2, bounds);
  if (!array) _com_issue_error(E_OUTOFMEMORY);
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) {
    SafeArrayDestroy(array);
    _com_issue_error(E_FAIL);
  }
  // The cells move into the array: cell (row, column) sits at row * columns + column.
  std::copy(cells.cells.begin(), cells.cells.end(), static_cast<BSTR*>(data));
  cells.cells.clear();
  SafeArrayUnaccessData(array);
  table->vt = VT_ARRAY | VT_BSTR;
  table->parray = array;

  std::vector<std::wstring> names;
  names.reserve(columns.size());
  for (std::string_view name : columns) names.push_back(Utf8ToWide(name));
  CDpOleVariant list(columnNames, names.data(), static_cast<int>(names.size()));
}

}  // namespace hubrelay
