// The dispatch tables of the dialog interfaces: sound declarations, and the ids and shapes the
// callers bind to by name.
#include "Interfaces/Dialogs.h"

#include <gtest/gtest.h>

namespace {
namespace dialog_interfaces_test {

TEST(DialogInterfacesTest, EveryTableIsSound) {
  for (const DispatchTable* table : {&kSelectMainItemTable, &kTakeOwnershipListTable, &kSyncReportTable,
                                     &kSelectiveCheckOutListTable, &kCadHeaderListTable}) {
    EXPECT_EQ(table->Validate(), L"");
  }
}

TEST(DialogInterfacesTest, MembersHaveTheirIdsAndOutParameters) {
  struct Case {
    const DispatchTable* table;
    const wchar_t* name;
    DISPID id;
    int arguments;
    VARTYPE result;
  };
  const Case cases[] = {
      {&kSelectMainItemTable, L"SelectedRow", 3, 0, VT_I4},
      {&kSelectMainItemTable, L"Show", 4, 3, VT_EMPTY},
      {&kTakeOwnershipListTable, L"SelectedRows", 3, 0, VT_VARIANT},
      {&kTakeOwnershipListTable, L"Show", 4, 1, VT_EMPTY},
      {&kSyncReportTable, L"Show", 3, 1, VT_EMPTY},
      {&kSyncReportTable, L"Show1", 4, 2, VT_EMPTY},
      {&kSelectiveCheckOutListTable, L"SelectedRowsFlags", 4, 0, VT_VARIANT},
      {&kSelectiveCheckOutListTable, L"Show", 5, 1, VT_EMPTY},
      {&kCadHeaderListTable, L"Show", 1, 5, VT_EMPTY},
      {&kCadHeaderListTable, L"Show1", 2, 6, VT_EMPTY},
      {&kCadHeaderListTable, L"EnableOption", 3, 1, VT_EMPTY},
  };
  for (const Case& c : cases) {
    const DispMember* member = c.table->FindByName(c.name);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->id, c.id);
    EXPECT_EQ(member->ArgumentCount(), c.arguments);
    EXPECT_EQ(member->ResultType(), c.result);
  }
  // The pressed button of the header list travels as a 4-byte integer out parameter.
  const DispMember* show1 = kCadHeaderListTable.FindByName(L"Show1");
  EXPECT_EQ(show1->params[4].vt, VT_I4);
  EXPECT_TRUE(show1->params[4].IsOut());
  EXPECT_EQ(kSyncReportTable.FindByName(L"Show1")->params[0].vt, VT_BOOL);
}

}  // namespace dialog_interfaces_test
}  // namespace
