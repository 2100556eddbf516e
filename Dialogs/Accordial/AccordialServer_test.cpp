// The Accordial library as an in-process server: its classes created through their ProgIDs and
// called by name.
#include <gtest/gtest.h>

#include "Dialogs/Accordial/AccordialDialogs.h"
#include "Dialogs/testsupport/DialogTestSupport.h"
#include "Interfaces/Dialogs.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Ui/MessageBox.h"

namespace {
namespace accordial_server_test {

using namespace dialogs_test;
using ui::Expect;
using ui::Step;

using AccordialServerTest = ui::HeadlessTest;

// For each of the three classes, both ProgIDs must resolve to the same CLSID and the object must
// answer its own interface. It must report error info for that interface but not for IDispatch.
// After unregistering, a ProgID no longer resolves.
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
    // The plain ProgID and its versioned form, such as kProgIdSyncReport and kProgIdSyncReport1,
    // must both lead to c.clsid.
    for (const wchar_t* progId : {c.progId, c.versioned}) {
      CLSID clsid{};
      ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
      EXPECT_EQ(clsid, c.clsid);
    }
    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_ALL, &object), S_OK) << ui::Utf8(GetLastActivationError());
    void* typed = nullptr;
    EXPECT_EQ(object->QueryInterface(c.iid, &typed), S_OK);
    // A successful QueryInterface adds a reference, so releasing it here keeps the object's count
    // balanced.
    if (typed) static_cast<IUnknown*>(typed)->Release();
    ComPtr<ISupportErrorInfo> errors;
    ASSERT_EQ(object->QueryInterface(&errors), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(c.iid), S_OK);
    // S_FALSE is not an error here: the object says that IDispatch itself carries no error info.
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IDispatch::kIid), S_FALSE);
  }
  // The lookup below then proves that the ProgIDs left with the library.
  ASSERT_EQ(RegisterServerLibrary(DIALOG_LIBRARY_PATH, false), S_OK);
  CLSID gone{};
  EXPECT_NE(CLSIDFromProgID(kProgIdSyncReport, &gone), S_OK);
}

// The rows are set through property puts and read back through a property get, all by name as a
// script client would. The first read hands the rows over, and the second finds them gone.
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
  // The script checks rows 1 and 2 of the open dialog and then presses OK, so Show must answer
  // true.
  Script().Then(Step::CheckRows(dlg, accordial::IDC_LIST, {1, 2})).Then(Step::Press(dlg, IDOK));
  VARIANT_BOOL ok = VARIANT_FALSE;
  // ok is passed by reference, so Show writes its answer straight into this local.
  ASSERT_EQ(DispatchInvoke(disp.get(), L"Show", DISPATCH_METHOD, {_variant_t(ByRef(&ok, VT_BOOL))}, nullptr), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  _variant_t rows;
  ASSERT_EQ(DispatchInvoke(disp.get(), L"SelectedRows", DISPATCH_PROPERTYGET, std::span<const VARIANT>(), &rows), S_OK);
  EXPECT_EQ(Longs(rows), (std::vector<LONG>{1, 2}));
  _variant_t again;
  // Its result is not asserted: only the empty variant left behind matters.
  DispatchInvoke(disp.get(), L"SelectedRows", DISPATCH_PROPERTYGET, std::span<const VARIANT>(), &again);
  EXPECT_EQ(again.vt, VT_EMPTY);
  // Drops the test's reference so the object is released before its library is unregistered.
  disp = nullptr;
  RegisterServerLibrary(DIALOG_LIBRARY_PATH, false);
}

// The object of a ProgID, asked for its dispatch interface.
ComPtr<IDispatch> CreateByName(const wchar_t* progId) {
  // Stays empty when the ProgID does not resolve. The CoCreateInstance result is ignored, so
  // callers check the pointer instead.
  ComPtr<IDispatch> disp;
  CLSID clsid{};
  if (CLSIDFromProgID(progId, &clsid) != S_OK) return disp;
  CoCreateInstance(clsid, nullptr, CLSCTX_ALL, &disp);
  return disp;
}

// The report driven by name: Show1 with the action refused can only be left with Cancel; with the
// action allowed OK answers true; Show afterwards keeps the template's texts. Arrays count from 1.
TEST_F(AccordialServerTest, TheSyncReportAnswersByNameWithArraysFromOne) {
  ASSERT_EQ(RegisterServerLibrary(DIALOG_LIBRARY_PATH, true), S_OK);
  ComPtr<IDispatch> disp = CreateByName(kProgIdSyncReport);
  ASSERT_TRUE(disp);
  const std::vector<std::wstring> names = {L"FILE.FILE_NAME", L"LBL_IMPACTED_EDITABLE"};
  // MakeList with 1 gives the header array a lower bound of 1.
  ASSERT_EQ(DispatchInvoke(disp.get(), L"ColumnHeader", DISPATCH_PROPERTYPUT, {testarrays::MakeList(1, names)}, nullptr),
            S_OK);
  // Both dimensions of the table start at 1: two rows, two columns.
  ASSERT_EQ(DispatchInvoke(disp.get(), L"ColumnValues", DISPATCH_PROPERTYPUT,
                           {testarrays::MakeTable(1, 1, {{L"a.prt", L"Yes"}, {L"b.prt", L"No"}})}, nullptr),
            S_OK);
  const Expect dlg = Expect::Dialog(accordial::IDD_SYNC_REPORT);
  struct Case {
    const char* what;
    const wchar_t* member;
    bool enableAction;
    int button;
    VARIANT_BOOL expected;
    const wchar_t* caption;
  };
  // Show1 has its own caption and ties OK's enabled state to its flag. When the action is refused,
  // OK is disabled, so that case closes with Cancel and expects false.
  const Case cases[] = {
      {"Show1, action refused", L"Show1", false, IDCANCEL, VARIANT_FALSE,
       L"Oxa PDM-Catia V5 Integration: Check-In Un-editable Linked Files"},
      {"Show1, action allowed", L"Show1", true, IDOK, VARIANT_TRUE,
       L"Oxa PDM-Catia V5 Integration: Check-In Un-editable Linked Files"},
      {"Show", L"Show", true, IDOK, VARIANT_TRUE, L"Oxa PDM - Not editable file list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's steps and records, so index 0 below is this case's dialog.
    Script().Reset();
    Script().Then(Step::Press(dlg, c.button));
    // Starts as the opposite of the expected answer, so a Show that never writes ok fails the
    // check.
    VARIANT_BOOL ok = c.expected == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE;
    std::vector<_variant_t> args;
    // Show1 takes the enable flag before the out parameter; Show takes only the out parameter.
    if (std::wstring(c.member) == L"Show1") args.emplace_back(c.enableAction);
    args.emplace_back(ByRef(&ok, VT_BOOL));
    std::vector<VARIANT> raw(args.begin(), args.end());
    ASSERT_EQ(DispatchInvoke(disp.get(), c.member, DISPATCH_METHOD, std::span<const VARIANT>(raw), nullptr), S_OK);
    EXPECT_TRUE(Script().Failures().empty());
    EXPECT_EQ(ok, c.expected);
    const ui::ShownRecord& shown = Script().Shown().at(0);
    EXPECT_EQ(shown.caption, c.caption);
    EXPECT_EQ(shown.Control(IDOK)->enabled, c.enableAction);
    // Every row and column is read from the 1-based arrays, with nothing lost at either end.
    EXPECT_EQ(RowTexts(*shown.List(accordial::IDC_LIST)),
              (std::vector<std::vector<std::wstring>>{{L"a.prt", L"Yes"}, {L"b.prt", L"No"}}));
    // Captions come from the header names: FILE.FILE_NAME becomes File Name, and
    // LBL_IMPACTED_EDITABLE becomes Being Modified.
    EXPECT_EQ(Captions(*shown.List(accordial::IDC_LIST)), (std::vector<std::wstring>{L"File Name", L"Being Modified"}));
  }
  disp = nullptr;
  RegisterServerLibrary(DIALOG_LIBRARY_PATH, false);
}

// The check-out list driven by name: rows and flags after OK, each handed over once; a Cancel keeps
// what an earlier OK left. Arrays count from 1; the indexes handed back count from 0.
TEST_F(AccordialServerTest, TheSelectiveCheckOutListAnswersByNameWithArraysFromOne) {
  // Row 0 is a FILE and cannot be checked; rows 1 to 3 can. Only an exact TRUE in CHECK_OUT_MAJOR
  // sets a flag.
  ASSERT_EQ(RegisterServerLibrary(DIALOG_LIBRARY_PATH, true), S_OK);
  ComPtr<IDispatch> disp = CreateByName(kProgIdSelectiveCheckOutList);
  ASSERT_TRUE(disp);
  const std::vector<std::wstring> names = {L"OBJECT_TYPE", L"OBJECT_ID", L"STATUS", L"CHECK_OUT_MAJOR"};
  ASSERT_EQ(DispatchInvoke(disp.get(), L"ColumnHeader", DISPATCH_PROPERTYPUT,
                           {testarrays::MakeList(1, names, VT_VARIANT)}, nullptr),
            S_OK);
  ASSERT_EQ(DispatchInvoke(disp.get(), L"ColumnValues", DISPATCH_PROPERTYPUT,
                           {testarrays::MakeTable(1, 1,
                                                  {{L"FILE", L"top.asm", L"", L"TRUE"},
                                                   {L"DOC", L"D-1", L"RELEASED", L"TRUE"},
                                                   {L"ITEM", L"I-1", L"RELEASED", L"true"},
                                                   {L"ITEM", L"I-2", L"", L"TRUE"}},
                                                  VT_VARIANT)},
                           nullptr),
            S_OK);
  const Expect dlg = Expect::Dialog(accordial::IDD_SELECTIVE_CHECK_OUT);
  auto show = [&]() {
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(DispatchInvoke(disp.get(), L"Show", DISPATCH_METHOD, {_variant_t(ByRef(&ok, VT_BOOL))}, nullptr), S_OK);
    return ok;
  };
  auto take = [&](const wchar_t* member) {
    _variant_t out;
    EXPECT_EQ(DispatchInvoke(disp.get(), member, DISPATCH_PROPERTYGET, std::span<const VARIANT>(), &out), S_OK);
    return out;
  };

  // All four rows are clicked, then OK: row 0 refuses its check, which leaves rows 1, 2 and 3.
  Script().Then(Step::CheckRows(dlg, accordial::IDC_LIST, {0, 1, 2, 3})).Then(Step::Press(dlg, IDOK));
  EXPECT_EQ(show(), VARIANT_TRUE);
  EXPECT_TRUE(Script().Failures().empty());
  // A second Show is closed with Cancel; the rows from the first Show's OK must survive it.
  Script().Then(Step::Press(dlg, IDCANCEL));
  EXPECT_EQ(show(), VARIANT_FALSE);
  _variant_t rows = take(L"SelectedRows");
  _variant_t flags = take(L"SelectedRowsFlags");
  EXPECT_EQ(Longs(rows), (std::vector<LONG>{1, 2, 3}));
  LONG lower = -1;
  ASSERT_TRUE(rows.vt & VT_ARRAY);
  SafeArrayGetLBound(rows.parray, 1, &lower);
  // The returned array starts at 0 even though the input arrays started at 1.
  EXPECT_EQ(lower, 0);
  // Row 1 has TRUE, row 2 a lowercase true and row 3 TRUE. The match is case-sensitive, so the
  // flags are true, false, true.
  EXPECT_EQ(Bools(flags), (std::vector<bool>{true, false, true}));
  // Each result is handed over once: a second read gives an empty variant, not an empty array.
  EXPECT_EQ(take(L"SelectedRows").vt, VT_EMPTY);
  EXPECT_EQ(take(L"SelectedRowsFlags").vt, VT_EMPTY);

  // OK with nothing checked: true, and both results empty.
  Script().Then(Step::Press(dlg, IDOK));
  EXPECT_EQ(show(), VARIANT_TRUE);
  EXPECT_EQ(take(L"SelectedRows").vt, VT_EMPTY);
  EXPECT_EQ(take(L"SelectedRowsFlags").vt, VT_EMPTY);
  disp = nullptr;
  RegisterServerLibrary(DIALOG_LIBRARY_PATH, false);
}

}  // namespace accordial_server_test
}  // namespace
