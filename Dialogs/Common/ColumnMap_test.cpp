// Row records and the map from data columns to list columns.
#include "Dialogs/Common/ColumnMap.h"

#include <gtest/gtest.h>

namespace {
namespace column_map_test {

TEST(ColumnMapTest, CellsAreFoundByNameAndByIndex) {
  // The row index given to the constructor is stored apart from the cells, which use data indexes
  // 0 to 3.
  CColumnMap row(4);
  row.AddCell(0, L"ITEM.ITEM_KEY", L"I-1");
  row.AddCell(1, L"ITEM.REVISION", L"B");
  row.AddCell(2, L"_ACTION", L"Update");
  row.AddCell(3, L"ITEM.CAD_INSTANCE_NAME", L"bolt:1");
  EXPECT_EQ(row.GetRowIndex(), 4);
  EXPECT_EQ(row.GetItemKey(), L"I-1");
  EXPECT_EQ(row.GetRevision(), L"B");
  EXPECT_EQ(row.GetAction(), L"Update");
  EXPECT_EQ(row.GetCadInstanceName(), L"bolt:1");
  EXPECT_EQ(row.GetCellAt(1), L"B");
  // Index 9 was never added, so GetCellAt gives an empty string rather than failing.
  EXPECT_EQ(row.GetCellAt(9), L"");
  EXPECT_EQ(row.GetCell(L"item.item_key"), L"") << "names compare exactly";
  EXPECT_FALSE(row.HasColumn(L"ITEM.STATUS"));
  EXPECT_TRUE(row.HasColumn(L"_ACTION"));
}

TEST(ColumnMapTest, ADuplicateNameMapsToTheLaterColumnAndBothCellsStay) {
  CColumnMap row;
  // The two cells sit under distinct indexes 0 and 1, so the second AddCell only moves the name
  // over to index 1.
  row.AddCell(0, L"DOC.DOC_KEY", L"first");
  row.AddCell(1, L"DOC.DOC_KEY", L"second");
  EXPECT_EQ(row.GetCell(L"DOC.DOC_KEY"), L"second");
  EXPECT_EQ(row.GetCellAt(0), L"first");
  EXPECT_EQ(row.GetCellAt(1), L"second");
}

TEST(ColumnMapTest, SetCellReplacesOnlyAnExistingColumn) {
  CColumnMap row;
  row.AddCell(0, L"DOC.STATUS", L"RELEASED");
  row.SetCell(L"DOC.STATUS", L"UNDER_CHANGE");
  // DOC.OWNER was never added, so this call changes nothing and the row keeps its single column.
  row.SetCell(L"DOC.OWNER", L"kim");
  EXPECT_EQ(row.GetCell(L"DOC.STATUS"), L"UNDER_CHANGE");
  EXPECT_FALSE(row.HasColumn(L"DOC.OWNER"));
  EXPECT_EQ(row.GetCell(L"DOC.OWNER"), L"");
}

TEST(SubItemMapTest, DeletingAListColumnUnmapsItsDataAndShiftsLaterColumns) {
  CSubItemMap map;
  // Identity mapping: data column i is shown in list column i, for i from 0 to 3.
  for (int i = 0; i < 4; ++i) map.SetSubItem(i, i);
  map.OnColumnDeleted(1);
  EXPECT_EQ(map.SubItemOf(0), 0);
  EXPECT_EQ(map.SubItemOf(1), -1);
  EXPECT_EQ(map.SubItemOf(2), 1);
  EXPECT_EQ(map.SubItemOf(3), 2);
  // After the shift, list column 1 holds data column 2 and list column 3 no longer exists.
  EXPECT_EQ(map.DataColumnOf(1), 2);
  EXPECT_EQ(map.DataColumnOf(2), 3);
  EXPECT_EQ(map.DataColumnOf(3), -1);
  EXPECT_EQ(map.DataColumnOf(-1), -1) << "an unmapped data column is not shown in list column -1";
}

TEST(SubItemMapTest, TheReverseLookupTakesTheFirstDataColumn) {
  CSubItemMap map;
  // Data column 5 is set first, but map order puts 2 before 5, so the reverse lookup gives 2.
  map.SetSubItem(5, 0);
  map.SetSubItem(2, 0);
  EXPECT_EQ(map.DataColumnOf(0), 2);
}

}  // namespace column_map_test
}  // namespace
