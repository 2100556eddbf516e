// The cells of one list row, and the map from data columns to list columns.
#pragma once

#include <map>
#include <string>

// The cells of one row of a table, by data column index and by column name. One record per row;
// the list item owns it through its item data.
class CColumnMap {
 public:
  explicit CColumnMap(long rowIndex = 0) : m_rowIndex(rowIndex) {}
  virtual ~CColumnMap() = default;

  // The row of the column values this record was built from.
  long GetRowIndex() const { return m_rowIndex; }

  // Stores the text under the index and maps the name to the index (a later column of the same
  // name takes the name over; both cells stay stored by index).
  void AddCell(int dataColumn, const std::wstring& columnName, const std::wstring& text);
  // The text of the named column; empty when the row has no such column.
  std::wstring GetCell(const std::wstring& columnName) const;
  // The text stored under the index; empty when none.
  std::wstring GetCellAt(int dataColumn) const;
  bool HasColumn(const std::wstring& columnName) const;
  // Replaces the text of an existing column; a name the row does not have is ignored.
  void SetCell(const std::wstring& columnName, const std::wstring& text);

  std::wstring GetCadInstanceName() const { return GetCell(L"ITEM.CAD_INSTANCE_NAME"); }
  std::wstring GetItemKey() const { return GetCell(L"ITEM.ITEM_KEY"); }
  std::wstring GetRevision() const { return GetCell(L"ITEM.REVISION"); }
  std::wstring GetAction() const { return GetCell(L"_ACTION"); }

 private:
  long m_rowIndex;
  std::map<std::wstring, int> m_columnByName;
  std::map<int, std::wstring> m_cellByColumn;
};

// Data column index to list column (sub-item) index; -1 marks a data column without a list column.
class CSubItemMap {
 public:
  void SetSubItem(int dataColumn, int listColumn) { m_map[dataColumn] = listColumn; }
  // The first data column, in ascending order, shown in that list column; -1 when none.
  int DataColumnOf(int listColumn) const;
  // The list column of a data column; -1 when it has none.
  int SubItemOf(int dataColumn) const;
  // A list column was deleted: its data columns lose their list column, later ones move left.
  void OnColumnDeleted(int listColumn);
  bool Empty() const { return m_map.empty(); }

 private:
  std::map<int, int> m_map;
};
