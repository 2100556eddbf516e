#include "Hubrelay/Addin2Xml/QueryReply.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Keelbase/DpOleVariant.h"

namespace hubrelay {

void ReadQueryTable(const CServerResponseParser& parser, VARIANT* table, VARIANT* columnNames) {
  VariantClear(table);
  VariantClear(columnNames);
  const Xml::NodeList rows = parser.GetDocument().selectNodes(L"//MethodResponse/UvoResult/xml/rs:data/z:row");
  if (rows.length() == 0) return;

  // The columns, by the attributes' names as the document holds them. A row whose attributes come
  // in the columns' order finds each by one comparison; any other by the index of names.
  std::vector<std::string_view> columns;
  std::unordered_map<std::string_view, std::size_t> index;
  auto columnOf = [&](std::string_view name, std::size_t position) -> std::size_t {
    if (position < columns.size() && columns[position] == name) return position;
    auto found = index.find(name);
    if (found != index.end()) return found->second;
    index.emplace(name, columns.size());
    columns.push_back(name);
    return columns.size() - 1;
  };
  for (const Xml::Node& row : rows) {
    std::size_t position = 0;
    for (Xml::AttributeCursor a = row.attributeCursor(); a; a.next(), ++position) columnOf(a.name(), position);
  }
  if (columns.empty()) return;

  SAFEARRAYBOUND bounds[2];
  bounds[0].cElements = static_cast<ULONG>(columns.size());  // dimension 1: the column
  bounds[0].lLbound = 0;
  bounds[1].cElements = static_cast<ULONG>(rows.length());  // dimension 2: the row
  bounds[1].lLbound = 0;
  SAFEARRAY* cells = SafeArrayCreate(VT_BSTR, 2, bounds);
  if (!cells) _com_issue_error(E_OUTOFMEMORY);
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(cells, &data))) {
    SafeArrayDestroy(cells);
    _com_issue_error(E_FAIL);
  }
  // Each value goes from the document's text straight into its cell's BSTR.
  BSTR* cell = static_cast<BSTR*>(data);
  bool outOfMemory = false;
  std::size_t r = 0;
  for (const Xml::Node& row : rows) {
    BSTR* rowCells = cell + r * columns.size();
    std::size_t position = 0;
    for (Xml::AttributeCursor a = row.attributeCursor(); a; a.next(), ++position) {
      BSTR value = SysAllocStringFromUtf8(a.value());
      outOfMemory = outOfMemory || !value;
      rowCells[columnOf(a.name(), position)] = value;
    }
    ++r;
  }
  SafeArrayUnaccessData(cells);
  if (outOfMemory) {
    SafeArrayDestroy(cells);
    _com_issue_error(E_OUTOFMEMORY);
  }
  table->vt = VT_ARRAY | VT_BSTR;
  table->parray = cells;

  std::vector<std::wstring> names;
  names.reserve(columns.size());
  for (std::string_view name : columns) names.push_back(Utf8ToWide(name));
  CDpOleVariant list(columnNames, names.data(), static_cast<int>(names.size()));
}

}  // namespace hubrelay
