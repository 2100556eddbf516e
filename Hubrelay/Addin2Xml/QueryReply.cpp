#include "Hubrelay/Addin2Xml/QueryReply.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Keelbase/DpOleVariant.h"
#include "Platform/OleAuto/BstrBlock.h"

namespace hubrelay {

namespace {

// Whether the text is all ASCII (most values are: their characters are their bytes).
bool IsAscii(std::string_view text) {
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & 0x8080808080808080ull) == 0;
}

// Whether the NUL-ended name `own` is `name` (read no further than the end of either).
inline bool NameIs(const char* own, std::string_view name) {
  std::size_t i = 0;
  for (; i < name.size(); ++i)
    if (own[i] != name[i] || own[i] == '\0') return false;
  return own[i] == '\0';
}

}  // namespace

void ReadQueryTable(const CServerResponseParser& parser, VARIANT* table, VARIANT* columnNames) {
  VariantClear(table);
  VariantClear(columnNames);
  const Xml::NodeList rows = parser.GetDocument().selectNodes(L"//MethodResponse/UvoResult/xml/rs:data/z:row");
  if (rows.length() == 0) return;

  // The walk of the rows: the columns, by the attributes' names as the document holds them, and
  // each value with its column. A row whose attributes come in the columns' order finds each by
  // one comparison; any other by the index of names. A new column costs nothing for the rows
  // before it.
  struct Value {
    const char* text;  // the document's UTF-8 text
    std::uint32_t length;
    std::uint32_t column;
  };
  std::vector<std::string_view> columns;
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<Value> values;  // row after row
  std::vector<std::size_t> rowEnds;
  rowEnds.reserve(static_cast<std::size_t>(rows.length()));
  std::size_t units = 0;  // the values' UTF-8 bytes: no fewer than their characters
  Xml::AttributeText read[32];
  for (const Xml::Node& row : rows) {
    std::size_t position = 0;
    for (Xml::AttributeCursor cursor = row.attributeCursor(); cursor;) {
      const std::size_t n = cursor.read(read, std::size(read));
      for (std::size_t i = 0; i < n; ++i, ++position) {
        std::size_t column = position;
        if (position >= columns.size() || !NameIs(read[i].name, columns[position])) {
          const std::string_view name = read[i].name;
          if (auto found = index.find(name); found != index.end()) {
            column = found->second;
          } else {
            column = columns.size();
            columns.push_back(name);
          }
        }
        if (index.size() < columns.size()) index.emplace(columns.back(), columns.size() - 1);
        const std::string_view value = read[i].value;
        if (value.size() > UINT32_MAX || columns.size() > UINT32_MAX) _com_issue_error(E_OUTOFMEMORY);
        values.push_back(
            Value{value.data(), static_cast<std::uint32_t>(value.size()), static_cast<std::uint32_t>(column)});
        units += value.size();
      }
    }
    rowEnds.push_back(values.size());
    // Rows mostly carry the first row's columns: room for as many values in each (within a bound,
    // a hint only).
    if (rowEnds.size() == 1)
      values.reserve(std::min<std::size_t>(values.size() * static_cast<std::size_t>(rows.length()), 1u << 22));
  }
  if (columns.empty()) return;

  SAFEARRAYBOUND bounds[2];
  bounds[0].cElements = static_cast<ULONG>(columns.size());  // dimension 1: the column
  bounds[0].lLbound = 0;
  bounds[1].cElements = static_cast<ULONG>(rowEnds.size());  // dimension 2: the row
  bounds[1].lLbound = 0;
  SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 2, bounds);
  if (!array) _com_issue_error(E_OUTOFMEMORY);
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) {
    SafeArrayDestroy(array);
    _com_issue_error(E_FAIL);
  }

  // Each value goes from the document's text straight into its cell, cell (row, column) at
  // row * columns + column (the cells start null). The cells' strings are made in one block, each
  // freed like any other BSTR; a table too large for one block has its strings made one by one.
  {
    BstrBlock block(values.size(), units);
    BSTR* out = static_cast<BSTR*>(data);
    std::size_t k = 0;
    for (const std::size_t rowEnd : rowEnds) {
      for (; k < rowEnd; ++k) {
        const std::string_view value(values[k].text, values[k].length);
        const bool ascii = IsAscii(value);
        const auto length = static_cast<UINT>(ascii ? value.size() : Utf8WideLength(value));
        BSTR cell = block.Take(length);
        if (!cell) cell = SysAllocStringForWriting(length);
        if (!cell) {
          SafeArrayUnaccessData(array);
          SafeArrayDestroy(array);
          _com_issue_error(E_OUTOFMEMORY);
        }
        if (ascii) {
          for (std::size_t i = 0; i < value.size(); ++i) cell[i] = static_cast<unsigned char>(value[i]);
        } else {
          Utf8ToWide(value, cell);
        }
        out[values[k].column] = cell;
      }
      out += columns.size();
    }
  }
  SafeArrayUnaccessData(array);
  table->vt = VT_ARRAY | VT_BSTR;
  table->parray = array;

  std::vector<std::wstring> names;
  names.reserve(columns.size());
  for (std::string_view name : columns) names.push_back(Utf8ToWide(name));
  CDpOleVariant list(columnNames, names.data(), static_cast<int>(names.size()));
}

}  // namespace hubrelay
