// The Accordial library as an in-process server: its classes created through their ProgIDs and
// called by name.
#include <gtest/gtest.h>

#include "Dialogs/Accordial/AccordialDialogs.h"
#include "Dialogs/Common/DialogTestSupport.h"
#include "Interfaces/Dialogs.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Ui/MessageBox.h"

namespace {
namespace accordial_server_test {

using namespace dialogs_test;
using ui::Expect;
using ui::Step;

using AccordialServerTest = ui::HeadlessTest;

TEST_F(AccordialServerTest, EveryClassIsCreatedThroughBothProgIds) {
  ASSERT_EQ(RegisterServerLibrary(DIALOG_LIBRARY_PATH, true), S_OK);
  struct Class {
    const wchar_t* progId;
    const wchar_t* versioned;
    CLSID clsid;
    IID iid;
  };
  const Class classes[] = {
      {kProgIdTakeOwnershipList, kProgIdTakeOwnershipList1, CLSID_TakeOwnershipList, ITakeOwnershipList::kIid},
      {kProgIdSyncReport, kProgIdSyncReport1, CLSID_SyncReport, ISyncReport::kIid},
      {kProgIdSelectiveCheckOutList, kProgIdSelectiveCheckOutList1, CLSID_SelectiveCheckOutList,
       ISelectiveCheckOutList::kIid},
  };
  for (const Class& c : classes) {
    SCOPED_TRACE(ui::Utf8(c.progId));
    for (const wchar_t* progId : {c.progId, c.versioned}) {
      CLSID clsid{};
      ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
      EXPECT_EQ(clsid, c.clsid);
    }
    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_ALL, &object), S_OK) << ui::Utf8(GetLastActivationError());
    void* typed = nullptr;
    EXPECT_EQ(object->QueryInterface(c.iid, &typed), S_OK);
    if (typed) static_cast<IUnknown*>(typed)->Release();
    ComPtr<ISupportErrorInfo> errors;
    ASSERT_EQ(object->QueryInterface(&errors), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(c.iid), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IDispatch::kIid), S_FALSE);
  }
  ASSERT_EQ(RegisterServerLibrary(DIALOG_LIBRARY_PATH, false), S_OK);
  CLSID gone{};
  EXPECT_NE(CLSIDFromProgID(kProgIdSyncReport, &gone), S_OK);
}

TEST_F(AccordialServerTest, TheTakeOwnershipListAnswersByName) {
  ComPtr<IDispatch> disp;
  ASSERT_EQ(RegisterServerLibrary(DIALOG_LIBRARY_PATH, true), S_OK);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(kProgIdTakeOwnershipList, &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, &disp), S_OK);
  ASSERT_EQ(DispatchInvoke(disp.get(), L"ColumnHeader", DISPATCH_PROPERTYPUT, {Header({L"FILE.FILE_NAME"})}, nullptr),
            S_OK);
  ASSERT_EQ(DispatchInvoke(disp.get(), L"ColumnValues", DISPATCH_PROPERTYPUT,
                           {Table({{L"a.prt"}, {L"b.prt"}, {L"c.prt"}})}, nullptr),
            S_OK);
  const Expect dlg = Expect::Dialog(accordial::IDD_TAKE_OWNERSHIP_LIST);
  Script().Then(Step::CheckRows(dlg, accordial::IDC_LIST, {1, 2})).Then(Step::Press(dlg, IDOK));
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(DispatchInvoke(disp.get(), L"Show", DISPATCH_METHOD, {_variant_t(ByRef(&ok, VT_BOOL))}, nullptr), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  _variant_t rows;
  ASSERT_EQ(DispatchInvoke(disp.get(), L"SelectedRows", DISPATCH_PROPERTYGET, std::span<const VARIANT>(), &rows), S_OK);
  EXPECT_EQ(Longs(rows), (std::vector<LONG>{1, 2}));
  _variant_t again;
  DispatchInvoke(disp.get(), L"SelectedRows", DISPATCH_PROPERTYGET, std::span<const VARIANT>(), &again);
  EXPECT_EQ(again.vt, VT_EMPTY);
  disp = nullptr;
  RegisterServerLibrary(DIALOG_LIBRARY_PATH, false);
}

}  // namespace accordial_server_test
}  // namespace
