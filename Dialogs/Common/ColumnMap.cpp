/*
 * Holds one row's cells in two maps, text by data column index and index by column name, so a name
 * lookup goes from name to index to text. CSubItemMap separately pairs data columns with list
 * columns and renumbers them when a list column is deleted.
 */
#include "Dialogs/Common/ColumnMap.h"

void CColumnMap::AddCell(int dataColumn, const std::wstring& columnName, const std::wstring& text) {
  m_cellByColumn[dataColumn] = text;
  m_columnByName[columnName] = dataColumn;
}

std::wstring CColumnMap::GetCell(const std::wstring& columnName) const {
  auto name = m_columnByName.find(columnName);
  if (name == m_columnByName.end()) return {};
  return GetCellAt(name->second);
}

std::wstring CColumnMap::GetCellAt(int dataColumn) const {
  auto cell = m_cellByColumn.find(dataColumn);
  return cell == m_cellByColumn.end() ? std::wstring() : cell->second;
}

bool CColumnMap::HasColumn(const std::wstring& columnName) const { return m_columnByName.count(columnName) != 0; }

void CColumnMap::SetCell(const std::wstring& columnName, const std::wstring& text) {
  auto name = m_columnByName.find(columnName);
  if (name == m_columnByName.end()) return;
  m_cellByColumn[name->second] = text;
}

int CSubItemMap::DataColumnOf(int listColumn) const {
  // Negative input is refused first, so the -1 that marks unmapped data columns never matches.
  if (listColumn < 0) return -1;
  for (const auto& [data, list] : m_map)
    if (list == listColumn) return data;
  return -1;
}

int CSubItemMap::SubItemOf(int dataColumn) const {
  auto found = m_map.find(dataColumn);
  return found == m_map.end() ? -1 : found->second;
}

void CSubItemMap::OnColumnDeleted(int listColumn) {
  for (auto& [data, list] : m_map) {
    // Example: with 0→0, 1→1 and 2→2, deleting list column 1 gives 0→0, 1→-1 and 2→1; entries
    // already at -1 stay, since -1 is never above a valid index.
    if (list == listColumn) list = -1;
    else if (list > listColumn) --list;
  }
}
