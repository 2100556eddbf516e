#include "Hubrelay/Addin2Xml/QueryReply.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Keelbase/DpOleVariant.h"

namespace hubrelay {

namespace {

// The values gathered row by row, each with its column, while the columns may still grow: a new
// column costs nothing for the rows read before it. Freed unless handed on.
struct Cells {
  std::vector<std::pair<std::size_t, BSTR>> values;  // (column, value), row after row
  std::vector<std::size_t> rowStarts;                // where each row's values begin
  ~Cells() {
    for (const auto& v : values) SysFreeString(v.second);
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
  for (const Xml::Node& row : rows) {
    cells.rowStarts.push_back(cells.values.size());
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
      }
      if (index.size() < columns.size()) index.emplace(columns.back(), columns.size() - 1);
      // Each value goes from the document's text straight into its cell's BSTR.
      cells.values.emplace_back(column, nullptr);
      cells.values.back().second = SysAllocStringFromUtf8(a.value());
      if (!cells.values.back().second) _com_issue_error(E_OUTOFMEMORY);
    }
  }
  const std::size_t rowCount = cells.rowStarts.size();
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
  // The values move into the array (whose cells start null): cell (row, column) sits at
  // row * columns + column.
  BSTR* out = static_cast<BSTR*>(data);
  for (std::size_t r = 0; r < rowCount; ++r) {
    const std::size_t end = r + 1 < rowCount ? cells.rowStarts[r + 1] : cells.values.size();
    for (std::size_t k = cells.rowStarts[r]; k < end; ++k)
      out[r * columns.size() + cells.values[k].first] = cells.values[k].second;
  }
  cells.values.clear();
  SafeArrayUnaccessData(array);
  table->vt = VT_ARRAY | VT_BSTR;
  table->parray = array;

  std::vector<std::wstring> names;
  names.reserve(columns.size());
  for (std::string_view name : columns) names.push_back(Utf8ToWide(name));
  CDpOleVariant list(columnNames, names.data(), static_cast<int>(names.size()));
}

}  // namespace hubrelay
