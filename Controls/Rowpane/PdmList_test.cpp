/*
 * Drives CPdmList through its COM members inside a headless UI fixture and checks the list view it
 * builds. The view is read back through ui::ListViewWindow as header texts, a grid of cell texts,
 * column widths and selection. Header and Table build the one- and two-dimensional arrays a caller
 * would pass. Show runs the order every table needs: header, then values, then Refresh. The cases
 * cover the list's styles, table shapes, arrays from scripts, locale formatting, buffer cutting,
 * failed writes, sizing and focus, and calls by name through IDispatch.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "Controls/Rowpane/PdmList.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/Locale.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"

namespace {
namespace pdm_list_test {

using Grid = std::vector<std::vector<std::wstring>>;

// An empty name list leaves the variant empty, which the control then shows as no columns; a
// non-empty one becomes a one-dimensional array of the names.
_variant_t Header(const std::vector<std::wstring>& names) {
  _variant_t v;
  if (!names.empty()) CDpOleVariant(&v.GetVARIANT(), names.data(), static_cast<int>(names.size()));
  return v;
}

// A table of VARIANT cells, row by row; a cell given as a VARIANT keeps its type.
_variant_t Table(const std::vector<std::vector<_variant_t>>& rows) {
  _variant_t v;
  // No rows gives an empty variant rather than an array with zero rows.
  if (rows.empty()) return v;
  // The first row fixes the column count, so every later row needs at least that many cells, and
  // any extra cells are ignored.
  const long columns = static_cast<long>(rows.front().size());
  CDpOleVariant2Dim table(&v.GetVARIANT(), nullptr, static_cast<long>(rows.size()), columns, VT_VARIANT);
  for (long r = 0; r < static_cast<long>(rows.size()); ++r)
    for (long c = 0; c < columns; ++c) table.SetString(r, c, rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
  return v;
}

class PdmListTest : public ui::HeadlessTest {
 protected:
  // Each test gets a fresh control created in a 400 by 200 host rectangle inside its own container
  // window, and view_ wraps the list view the control made; a failed assert here stops the test
  // before any case runs.
  void SetUp() override {
    ui::HeadlessTest::SetUp();
    top_ = CreateWindowHandle(L"container", 0, nullptr);
    list_ = CreateInstance<CPdmList>();
    RECT rect{0, 0, 400, 200};
    HWND window = 0;
    ASSERT_EQ(list_->CreateInHost(top_, &rect, &window), S_OK);
    view_ = ui::ListViewOf(list_->ListWindow());
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    // The control's reference is dropped before the container window it lives in is destroyed.
    list_ = nullptr;
    DestroyWindow(top_);
    ui::HeadlessTest::TearDown();
  }
  void Show(const _variant_t& header, const _variant_t& values) {
    // Every step must return S_OK, and Refresh comes last since it rebuilds the view from both
    // stored values.
    ASSERT_EQ(list_->put_ColumnHeader(header), S_OK);
    ASSERT_EQ(list_->put_ColumnValues(values), S_OK);
    ASSERT_EQ(list_->Refresh(), S_OK);
  }

  HWND top_ = 0;
  ComPtr<CPdmList> list_;
  ui::ListViewWindow* view_ = nullptr;
};

TEST_F(PdmListTest, TheListViewIsAFullRowReportWithoutSortHeaders) {
  EXPECT_EQ(GetDlgCtrlID(list_->ListWindow()), kPdmListViewId);
  // The whole window style is pinned as one value, together with the control id and the single
  // extended style.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLong(list_->ListWindow(), GWL_STYLE)), 0x56308001u);
  EXPECT_EQ(view_->ExtendedStyle(), LVS_EX_FULLROWSELECT);
  Show(Header({L"A"}), Table({{_variant_t(L"x")}, {_variant_t(L"y")}}));
  // Clicking the second row selects only item 1, and clicking the first header afterwards must
  // leave x above y.
  view_->UserClickCell(1, 0);
  EXPECT_EQ(view_->SelectedItems(), std::vector<int>{1});
  view_->UserClickHeader(0);
  EXPECT_EQ(view_->Grid(), (Grid{{L"x"}, {L"y"}})) << "a header click does not sort";
}

TEST_F(PdmListTest, TheGridFollowsTheShapesOfHeaderAndValues) {
  struct Case {
    const char* what;
    std::vector<std::wstring> header;
    std::vector<std::vector<_variant_t>> values;
    std::vector<std::wstring> columns;
    Grid grid;
  };
  const _variant_t a(L"a"), b(L"b"), c(L"c"), d(L"d"), e(L"e"), f(L"f");
  // With no header the one value row is still inserted with no cells, giving {{}}; with no values
  // there are no rows; names without cells read as empty text, and cells without names are
  // dropped.
  const std::vector<Case> cases = {
      {"three names, two rows of three", {L"ID", L"NAME", L"REV"}, {{a, b, c}, {d, e, f}}, {L"ID", L"NAME", L"REV"},
       {{L"a", L"b", L"c"}, {L"d", L"e", L"f"}}},
      {"no values: columns and no rows", {L"ID", L"NAME"}, {}, {L"ID", L"NAME"}, {}},
      {"no header: no columns", {}, {{a, b}}, {}, {{}}},
      {"more value columns than names: the extra cells have no column", {L"ID"}, {{a, b}}, {L"ID"}, {{L"a"}}},
      {"more names than value columns: the extra columns are empty", {L"ID", L"NAME", L"REV"}, {{a}},
       {L"ID", L"NAME", L"REV"}, {{L"a", L"", L""}}},
      {"a cell wider than its name", {L"ID", L"NAME"}, {{_variant_t(L"an identifier longer than its name"), b}},
       {L"ID", L"NAME"}, {{L"an identifier longer than its name", L"b"}}},
  };
  for (const Case& k : cases) {
    // Cases run one after another on the same control, so each Show must replace the previous
    // table completely.
    Show(Header(k.header), Table(k.values));
    EXPECT_EQ(view_->HeaderTexts(), k.columns) << k.what;
    EXPECT_EQ(view_->Grid(), k.grid) << k.what;
    // Each column holds its name and its widest cell; the last one reaches the list's right edge.
    const auto& columns = view_->Columns();
    int total = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // A column's expected width is the widest of its caption and its cells as ui::TextWidth
      // measures them, so in the long-identifier case the ID column takes the identifier's width.
      int widest = ui::TextWidth(columns[i].text, nullptr);
      for (const auto& row : k.grid) widest = std::max(widest, ui::TextWidth(row.at(i), nullptr));
      if (i + 1 < columns.size()) {
        EXPECT_EQ(columns[i].width, widest) << k.what << ": column " << i;
      } else {
        // Only a lower bound here, since the last column may be stretched to the right edge.
        EXPECT_GE(columns[i].width, widest) << k.what << ": the last column";
      }
      total += columns[i].width;
    }
    RECT client{};
    GetClientRect(list_->ListWindow(), &client);
    // With no columns there is nothing to fill the client area, so the sum is not checked.
    if (!columns.empty()) {
      EXPECT_GE(total, client.right - client.left) << k.what << ": the columns fill the list";
    }
  }
}

// What a script hands over: arrays counted from 1, and by mistake values of another shape (a single
// text, a list for the table, Null). The arrays show as from 0; a shape that is not the member's
// gives no columns or no rows, and the view is never left half built.
TEST_F(PdmListTest, ArraysFromOneShowAndOtherShapesShowNothing) {
  struct Case {
    const char* what;
    _variant_t header, values;
    std::vector<std::wstring> columns;
    Grid grid;
  };
  _variant_t null;
  // A VT_NULL variant, the way a script's Null arrives.
  null.GetVARIANT().vt = VT_NULL;
  // MakeList and MakeTable take the lower bounds first, so the first case counts every dimension
  // from 1; a text header gives no columns while its one value row still shows as an empty row,
  // and a one-dimensional table gives no rows under a kept header.
  const std::vector<Case> cases = {
      {"arrays counted from 1", testarrays::MakeList(1, {L"ID", L"NAME"}, VT_VARIANT),
       testarrays::MakeTable(1, 1, {{L"a", L"b"}, {L"c", L"d"}}, VT_VARIANT), {L"ID", L"NAME"},
       {{L"a", L"b"}, {L"c", L"d"}}},
      {"a text for the header", _variant_t(L"ID"), testarrays::MakeTable(0, 0, {{L"a"}}), {}, {{}}},
      {"a list for the table", Header({L"ID"}), testarrays::MakeList(0, {L"a", L"b"}), {L"ID"}, {}},
      {"Null for both", null, null, {}, {}},
  };
  for (const Case& k : cases) {
    // The OLD table shown first proves that a case showing nothing emptied the view rather than
    // leaving the earlier table in place.
    Show(Header({L"OLD"}), Table({{_variant_t(L"old")}}));
    Show(k.header, k.values);
    EXPECT_EQ(view_->HeaderTexts(), k.columns) << k.what;
    EXPECT_EQ(view_->Grid(), k.grid) << k.what;
  }
}

TEST_F(PdmListTest, RefreshingTwiceGivesTheSameViewAndStringTablesShowToo) {
  std::vector<std::wstring> cells = {L"1", L"one", L"2", L"two"};
  _variant_t strings;
  // A table typed VT_BSTR rather than VT_VARIANT, filled from the four texts as the rows {1, one}
  // and {2, two}.
  CDpOleVariant2Dim(&strings.GetVARIANT(), cells.data(), 2, 2, VT_BSTR);
  Show(Header({L"N", L"TEXT"}), strings);
  // A second Refresh with unchanged values must not add columns or rows, so the column count stays
  // 2.
  ASSERT_EQ(list_->Refresh(), S_OK);
  EXPECT_EQ(view_->Grid(), (Grid{{L"1", L"one"}, {L"2", L"two"}}));
  EXPECT_EQ(view_->ColumnCount(), 2);
}

TEST_F(PdmListTest, DatesAndNumbersAreShownUnderTheUsersLocale) {
  ::setenv("PLATFORM_USER_LOCALE", "de-DE", 1);
  ResetUserLocaleFromEnvironment();
  _variant_t date(45291.5, VT_DATE);  // 31 December 2023, noon
  _variant_t number(1234.5);
  Show(Header({L"DATE", L"SIZE"}), Table({{date, number}}));
  // The grid is read while de-DE is still in force, before the variable is cleared again.
  const Grid grid = view_->Grid();
  ::unsetenv("PLATFORM_USER_LOCALE");
  ResetUserLocaleFromEnvironment();
  ASSERT_EQ(grid.size(), 1u);
  // Under de-DE the date reads as day.month.year with a 24-hour time, and the number has a comma
  // for the decimal point and six decimals.
  EXPECT_EQ(grid[0][0], L"31.12.2023 12:00:00");
  EXPECT_EQ(grid[0][1], L"1234,500000");
}

TEST_F(PdmListTest, ACellLongerThanTheListsBufferIsCutToFit) {
  Show(Header({L"NOTE"}), Table({{_variant_t(L"a rather long note")}}));
  // A buffer of 7 characters holds 6 characters of text plus the terminator, so "a rather long
  // note" shows as "a rath".
  view_->SetTextBufferSize(7);
  EXPECT_EQ(view_->Grid(), (Grid{{L"a rath"}}));
  // A buffer of 1 holds only the terminator, which leaves an empty cell.
  view_->SetTextBufferSize(1);
  EXPECT_EQ(view_->Grid(), (Grid{{L""}}));
}

// A value that cannot be copied fails the write with its reason for the caller; the table shown
// before stays.
TEST_F(PdmListTest, AValueThatCannotBeCopiedFailsTheWriteAndTheTableStays) {
  Show(Header({L"K"}), Table({{_variant_t(L"v")}}));
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x0FFF;  // no type a VARIANT can hold
  const std::pair<const char*, std::function<HRESULT()>> writes[] = {
      {"ColumnHeader", [&] { return list_->put_ColumnHeader(bad); }},
      {"ColumnValues", [&] { return list_->put_ColumnValues(bad); }},
  };
  for (const auto& [member, write] : writes) {
    // Both members are tried in turn, and SCOPED_TRACE names the member in any failure message.
    SCOPED_TRACE(member);
    EXPECT_EQ(write(), DISP_E_BADVARTYPE);
    // A failed write must also leave a description for the caller.
    EXPECT_FALSE(TakeErrorDescription().empty());
  }
  // The earlier header and values survive both failed writes, so Refresh rebuilds the same
  // one-cell table.
  ASSERT_EQ(list_->Refresh(), S_OK);
  EXPECT_EQ(view_->Grid(), (Grid{{L"v"}}));
}

TEST_F(PdmListTest, TheListFollowsTheControlsRectangleAndTakesTheFocus) {
  RECT rect{0, 0, 300, 120};
  // The list view takes the host rectangle's full size, here 300 by 120.
  ASSERT_EQ(list_->SetHostRect(&rect), S_OK);
  RECT r{};
  GetWindowRect(list_->ListWindow(), &r);
  EXPECT_EQ(r.right - r.left, 300);
  EXPECT_EQ(r.bottom - r.top, 120);
  // Focus given to the control's own window is passed on to its list view.
  SetFocus(list_->ControlWindow());
  EXPECT_EQ(GetFocus(), list_->ListWindow());
  // Focus handed back to the control from its own list view goes on to the list view again.
  SetFocus(list_->ControlWindow());
  EXPECT_EQ(GetFocus(), list_->ListWindow());
}

TEST_F(PdmListTest, ByNameAsOtherContainersCallIt) {
  ComPtr<IDispatch> disp;
  ASSERT_EQ(list_->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(disp.put())), S_OK);
  // Each member is reached by its name through DispatchInvoke, in the same put, put, Refresh order
  // that Show uses.
  EXPECT_EQ(DispatchInvoke(disp.get(), L"ColumnHeader", DISPATCH_PROPERTYPUT, {Header({L"K"})}, nullptr), S_OK);
  EXPECT_EQ(DispatchInvoke(disp.get(), L"ColumnValues", DISPATCH_PROPERTYPUT, {Table({{_variant_t(L"v")}})}, nullptr),
            S_OK);
  EXPECT_EQ(DispatchInvoke(disp.get(), L"Refresh", DISPATCH_METHOD, {}, nullptr), S_OK);
  EXPECT_EQ(view_->Grid(), (Grid{{L"v"}}));
  EXPECT_EQ(DispatchInvoke(disp.get(), L"ColumnHeader", DISPATCH_PROPERTYGET, {}, nullptr), DISP_E_MEMBERNOTFOUND)
      << "neither property can be read back";
}

}  // namespace pdm_list_test
}  // namespace
