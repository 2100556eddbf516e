#include "Hubrelay/Addin2Xml/QueryReply.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Hubrelay/Utils/HubUtils.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/OleAuto/AsciiRuns.h"
#include "Platform/OleAuto/BstrBlock.h"

namespace hubrelay {

namespace {

constexpr const char* kQueryReplySource = "QueryReply";

}  // namespace

void ReadQueryTable(const CServerResponseParser& parser, VARIANT* table, VARIANT* columnNames) {
  VariantClear(table);
  VariantClear(columnNames);
  // The rows are read through cursors over their attributes: no handle is made per row.
  std::vector<Xml::AttributeCursor> rows;
  parser.GetDocument().selectAttributeCursors(kReplyRowsPath, rows);
  if (rows.empty()) return;
  // The table will hold rows x columns cells: a column more than the bound allows for this many
  // rows ends the walk before any cell is made.
  const long bound = MaxTableCells();
  const std::size_t maxColumns = static_cast<std::size_t>(bound) / rows.size();

  // The walk of the rows: the columns, by the attributes' names as the document holds them, and
  // each value with its column. A row whose attributes come in the columns' order finds each by
  // one comparison of its name (a word at a time, see AttributeText::nameIs); any other by the
  // index of names. A new column costs nothing for the rows before it.
  struct Value {
    const char* text;  // the document's UTF-8 text
    std::uint32_t length;
    std::uint32_t column;
  };
  std::vector<std::string_view> columns;  // each the document's name, ended by its NUL byte
  std::unordered_map<std::string_view, std::size_t> index;
  // The values, row after row, written in place into room that grows by half again when full.
  std::unique_ptr<Value[]> values;
  std::size_t valueCount = 0, valueRoom = 0;
  auto growValues = [&](std::size_t room) {
    std::unique_ptr<Value[]> grown(new Value[room]);
    if (valueCount) std::memcpy(grown.get(), values.get(), valueCount * sizeof(Value));
    values = std::move(grown);
    valueRoom = room;
  };
  std::vector<std::size_t> rowEnds;
  rowEnds.reserve(rows.size());
  std::size_t units = 0;  // the values' UTF-8 bytes: no fewer than their characters
  Xml::AttributeText read[32];
  const std::string_view* columnData = nullptr;  // the columns' data and size, kept in registers
  std::size_t columnCount = 0;
  for (Xml::AttributeCursor cursor : rows) {
    std::size_t position = 0;
    while (cursor) {
      const std::size_t n = cursor.read(read, std::size(read));
      if (valueRoom - valueCount < n) growValues(std::max(valueCount + n, valueRoom + valueRoom / 2));
      Value* at = values.get() + valueCount;
      for (std::size_t i = 0; i < n; ++i, ++position) {
        std::size_t column = position;
        if (position >= columnCount || !read[i].nameIs(columnData[position])) {
          const std::string_view name = read[i].name;
          if (auto found = index.find(name); found != index.end()) {
            column = found->second;
          } else {
            if (columns.size() >= maxColumns)
              RaiseTableTooLarge(rows.size(), columns.size() + 1, bound, kQueryReplySource, __LINE__);
            if (columns.size() >= UINT32_MAX) _com_issue_error(E_OUTOFMEMORY);
            column = columns.size();
            columns.push_back(name);
            index.emplace(name, column);
            columnData = columns.data();
            columnCount = columns.size();
          }
        }
        const std::string_view value = read[i].value;
        if (value.size() > UINT32_MAX) _com_issue_error(E_OUTOFMEMORY);
        at[i] = Value{value.data(), static_cast<std::uint32_t>(value.size()), static_cast<std::uint32_t>(column)};
        units += value.size();
      }
      valueCount += n;
    }
    rowEnds.push_back(valueCount);
    // Rows mostly carry the first row's columns: room for as many values in each (within a bound,
    // a hint only).
    if (rowEnds.size() == 1) {
      const std::size_t hint = std::min<std::size_t>(valueCount * rows.size(), 1u << 22);
      if (hint > valueRoom) growValues(hint);
    }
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
    BstrBlock block(valueCount, units);
    BSTR* out = static_cast<BSTR*>(data);
    std::size_t k = 0;
    for (const std::size_t rowEnd : rowEnds) {
      for (; k < rowEnd; ++k) {
        const std::string_view value(values[k].text, values[k].length);
        // Most values are ASCII: their characters are their bytes.
        const bool isAscii = ascii::IsAscii(value);
        const auto length = static_cast<UINT>(isAscii ? value.size() : Utf8WideLength(value));
        BSTR cell = block.Take(length);
        if (!cell) cell = SysAllocStringForWriting(length);
        if (!cell) {
          SafeArrayUnaccessData(array);
          SafeArrayDestroy(array);
          _com_issue_error(E_OUTOFMEMORY);
        }
        if (isAscii) {
          ascii::Widen(value.data(), value.size(), cell);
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
