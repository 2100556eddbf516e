// The tables of a table-query reply.
#include "Hubrelay/Addin2Xml/QueryReply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Hubrelay/testsupport/HubTestSupport.h"
#include "Platform/Win/testsupport/ScopedVariable.h"

namespace {
namespace query_reply_test {

using hubrelay::CServerResponseParser;
using hubtest::HubTest;

class QueryReplyTest : public HubTest {};

std::wstring Reply(const std::wstring& rows) {
  return L"<MethodResponse><ResultCode>Ok</ResultCode><UvoResult><xml><rs:data xmlns:rs='r' xmlns:z='z'>" + rows +
         L"</rs:data></xml></UvoResult></MethodResponse>";
}

// Every row brings a column of its own: the table grows to rows x rows, each value on the diagonal
// and a null cell everywhere else, in time linear in the table's size (the columns were once
// widened row by row, which took minutes for a reply of 50 KB).
TEST_F(QueryReplyTest, RowsThatEachAddAColumnFillATableOfNullsButForTheirOwnValue) {
  constexpr long kRows = 1000;
  std::wstring rows;
  for (long i = 0; i < kRows; ++i) rows += L"<z:row a" + std::to_wstring(i) + L"='v" + std::to_wstring(i) + L"'/>";
  CServerResponseParser parser(Reply(rows));
  _variant_t table, names;
  hubrelay::ReadQueryTable(parser, &table, &names);
  ASSERT_EQ(table.vt, VT_ARRAY | VT_BSTR);
  ASSERT_EQ(names.vt, VT_ARRAY | VT_BSTR);
  LONG columns = 0, height = 0;
  ASSERT_EQ(SafeArrayGetUBound(table.parray, 1, &columns), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(table.parray, 2, &height), S_OK);
  ASSERT_EQ(columns + 1, kRows);
  ASSERT_EQ(height + 1, kRows);
  const BSTR* cells = static_cast<const BSTR*>(table.parray->pvData);
  const BSTR* columnNames = static_cast<const BSTR*>(names.parray->pvData);
  for (long r = 0; r < kRows; r += 199) {
    EXPECT_EQ(std::wstring(columnNames[r]), L"a" + std::to_wstring(r));
    for (long c = 0; c < kRows; ++c) {
      const BSTR cell = cells[r * kRows + c];
      if (c == r) {
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(std::wstring(cell), L"v" + std::to_wstring(r));
      } else {
        EXPECT_EQ(cell, nullptr) << r << ", " << c;
      }
    }
  }
}

// Rows of more attributes than a walk reads at once: the first in one order, the second in the
// reverse order, the third with a column of its own at the end; every value lands in its column.
TEST_F(QueryReplyTest, RowsOfManyAttributesKeepEveryValueInItsColumn) {
  constexpr int kColumns = 70;
  std::wstring first = L"<z:row", reversed = L"<z:row", extra = L"<z:row";
  for (int c = 0; c < kColumns; ++c) {
    first += L" c" + std::to_wstring(c) + L"='a" + std::to_wstring(c) + L"'";
    reversed += L" c" + std::to_wstring(kColumns - 1 - c) + L"='b" + std::to_wstring(kColumns - 1 - c) + L"'";
    extra += L" c" + std::to_wstring(c) + L"='e" + std::to_wstring(c) + L"'";
  }
  CServerResponseParser parser(Reply(first + L"/>" + reversed + L"/>" + extra + L" last='z'/>"));
  _variant_t table, names;
  hubrelay::ReadQueryTable(parser, &table, &names);
  ASSERT_EQ(table.vt, VT_ARRAY | VT_BSTR);
  LONG columns = 0;
  ASSERT_EQ(SafeArrayGetUBound(table.parray, 1, &columns), S_OK);
  ASSERT_EQ(columns + 1, kColumns + 1);
  const BSTR* cells = static_cast<const BSTR*>(table.parray->pvData);
  const BSTR* columnNames = static_cast<const BSTR*>(names.parray->pvData);
  for (int c = 0; c < kColumns; ++c) {
    EXPECT_EQ(std::wstring(columnNames[c]), L"c" + std::to_wstring(c));
    for (int r = 0; r < 3; ++r) {
      const BSTR cell = cells[r * (kColumns + 1) + c];
      ASSERT_NE(cell, nullptr) << r << ", " << c;
      EXPECT_EQ(std::wstring(cell), std::wstring(1, L"abe"[r]) + std::to_wstring(c)) << r << ", " << c;
    }
  }
  EXPECT_EQ(std::wstring(columnNames[kColumns]), L"last");
  EXPECT_EQ(cells[kColumns], nullptr);
  EXPECT_EQ(std::wstring(cells[2 * (kColumns + 1) + kColumns]), L"z");
}

// A later row's new column, and a row without some columns, beside rows in the first row's order.
TEST_F(QueryReplyTest, ValuesArePlacedByTheirAttributesNames) {
  CServerResponseParser parser(Reply(L"<z:row A='1' B='2'/><z:row B='3' C='4'/><z:row/><z:row A='5' B='6' C='7'/>"));
  _variant_t table, names;
  hubrelay::ReadQueryTable(parser, &table, &names);
  ASSERT_EQ(table.vt, VT_ARRAY | VT_BSTR);
  const BSTR* cells = static_cast<const BSTR*>(table.parray->pvData);
  const wchar_t* expected[4][3] = {{L"1", L"2", nullptr}, {nullptr, L"3", L"4"}, {nullptr, nullptr, nullptr},
                                   {L"5", L"6", L"7"}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) {
      const BSTR cell = cells[r * 3 + c];
      if (!expected[r][c])
        EXPECT_EQ(cell, nullptr) << r << ", " << c;
      else
        EXPECT_EQ(std::wstring(cell ? cell : L"(null)"), expected[r][c]) << r << ", " << c;
    }
}

// Rows in the first row's order whose names differ from the columns' in one byte (the first, one
// in the middle, the last), or are a column's name cut short or made longer, get columns of their
// own; a name written with white space around its '=' is the column's.
TEST_F(QueryReplyTest, NamesThatDifferFromAColumnsByAByteAreColumnsOfTheirOwn) {
  CServerResponseParser parser(
      Reply(L"<z:row FILE.ORIGINATING_APP='1' FILE.KEY='2' A='3'/>"
            L"<z:row XILE.ORIGINATING_APP='4' FILE.KEX='5' B='6'/>"
            L"<z:row FILE.ORIGINATXNG_APP='7' FILE.KE='8' A='9'/>"
            L"<z:row FILE.ORIGINATING_APX='10' FILE.KEYS='11' A = '12'/>"));
  _variant_t table, names;
  hubrelay::ReadQueryTable(parser, &table, &names);
  ASSERT_EQ(table.vt, VT_ARRAY | VT_BSTR);
  const std::wstring expectedNames[] = {L"FILE.ORIGINATING_APP", L"FILE.KEY", L"A",
                                        L"XILE.ORIGINATING_APP", L"FILE.KEX", L"B",
                                        L"FILE.ORIGINATXNG_APP", L"FILE.KE", L"FILE.ORIGINATING_APX",
                                        L"FILE.KEYS"};
  constexpr LONG kColumns = static_cast<LONG>(std::size(expectedNames));
  LONG columns = 0, height = 0;
  ASSERT_EQ(SafeArrayGetUBound(table.parray, 1, &columns), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(table.parray, 2, &height), S_OK);
  ASSERT_EQ(columns + 1, kColumns);
  ASSERT_EQ(height, 3);
  const BSTR* columnNames = static_cast<const BSTR*>(names.parray->pvData);
  for (LONG c = 0; c < kColumns; ++c) EXPECT_EQ(std::wstring(columnNames[c]), expectedNames[c]) << c;
  // Each row's values by column (0: a null cell).
  const int expected[4][kColumns] = {{1, 2, 3, 0, 0, 0, 0, 0, 0, 0},
                                     {0, 0, 0, 4, 5, 6, 0, 0, 0, 0},
                                     {0, 0, 9, 0, 0, 0, 7, 8, 0, 0},
                                     {0, 0, 12, 0, 0, 0, 0, 0, 10, 11}};
  const BSTR* cells = static_cast<const BSTR*>(table.parray->pvData);
  for (int r = 0; r < 4; ++r)
    for (LONG c = 0; c < kColumns; ++c) {
      const BSTR cell = cells[r * kColumns + c];
      if (expected[r][c] == 0)
        EXPECT_EQ(cell, nullptr) << r << ", " << c;
      else
        EXPECT_EQ(std::wstring(cell ? cell : L"(null)"), std::to_wstring(expected[r][c])) << r << ", " << c;
    }
}

// Values of every length and script: an empty value is an empty string (not a null cell), text
// beyond ASCII keeps its characters, references are read as the characters they stand for; each
// cell is a string of its own that outlives the table's other cells.
TEST_F(QueryReplyTest, EachValueBecomesItsOwnStringWithItsCharacters) {
  const std::wstring longValue(300, L'x');
  CServerResponseParser parser(Reply(L"<z:row A='' B='caf\u00E9' C='\u4E2D\U0001F600' D='a&amp;b&#x4E2D;'/>"
                                     L"<z:row A='" + longValue + L"' B='plain' C='12345678abcdefgh' D='x'/>"));
  _variant_t table, names;
  hubrelay::ReadQueryTable(parser, &table, &names);
  ASSERT_EQ(table.vt, VT_ARRAY | VT_BSTR);
  LONG columns = 0, height = 0;
  ASSERT_EQ(SafeArrayGetUBound(table.parray, 1, &columns), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(table.parray, 2, &height), S_OK);
  ASSERT_EQ(columns, 3);
  ASSERT_EQ(height, 1);
  const std::wstring expected[2][4] = {{L"", L"caf\u00E9", L"\u4E2D\U0001F600", L"a&b\u4E2D"},
                                       {longValue, L"plain", L"12345678abcdefgh", L"x"}};
  const BSTR* cells = static_cast<const BSTR*>(table.parray->pvData);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) {
      const BSTR cell = cells[r * 4 + c];
      ASSERT_NE(cell, nullptr) << r << ", " << c;
      EXPECT_EQ(SysStringLen(cell), expected[r][c].size()) << r << ", " << c;
      EXPECT_EQ(std::wstring(cell, SysStringLen(cell)), expected[r][c]) << r << ", " << c;
    }
  // One cell taken out of the table stays whole after the table is freed.
  LONG at[2] = {2, 0};
  BSTR kept = nullptr;
  ASSERT_EQ(SafeArrayGetElement(table.parray, at, &kept), S_OK);
  BSTR moved = cells[1 * 4 + 0];
  static_cast<BSTR*>(table.parray->pvData)[1 * 4 + 0] = nullptr;
  table.Clear();
  EXPECT_EQ(std::wstring(kept), L"\u4E2D\U0001F600");
  EXPECT_EQ(std::wstring(moved), longValue);
  SysFreeString(kept);
  SysFreeString(moved);
}

// The cells of a table (rows x columns) are bounded by HUBRELAY_MAX_TABLE_CELLS: a reply whose
// table would hold more is refused in the "Server Error!" box, which says why, and E_FAIL, before
// the table takes its memory; a table of just as many cells as the bound is read. The first case
// is 12,000 rows that each bring a name of their own: unbounded, a table of 144 million cells
// (more than a GiB of null cells, and seconds of work).
TEST_F(QueryReplyTest, ATableOfMoreCellsThanTheBoundIsRefusedAsAServerError) {
  // Rows of `columns` attributes; with `ownNames` each row's names are its own, else the same in
  // every row.
  auto rowsOf = [](long rows, long columns, bool ownNames) {
    std::wstring text;
    for (long r = 0; r < rows; ++r) {
      text += L"<z:row";
      for (long c = 0; c < columns; ++c)
        text += L" a" + std::to_wstring(ownNames ? r * columns + c : c) + L"='v'";
      text += L"/>";
    }
    return text;
  };
  struct Case {
    const char* name;
    std::optional<const wchar_t*> setting;  // none: the default bound
    long rows, columns;
    bool ownNames;
    long tableColumns;  // 0: refused
  };
  const Case cases[] = {
      {"12,000 rows, each with its own name", std::nullopt, 12000, 1, true, 0},
      {"at the bound", L"12", 4, 3, false, 3},
      {"one column past the bound", L"12", 4, 4, false, 0},
      {"a later row's name passes the bound", L"12", 3, 4, true, 0},
      {"one column, more rows than the bound", L"12", 13, 1, false, 0},
      {"a value that cannot be used: the default", L"many", 100, 10, false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedVariable setting(L"HUBRELAY_MAX_TABLE_CELLS",
                         c.setting ? std::optional<std::wstring_view>(*c.setting) : std::nullopt);
    Script().Reset();
    Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
    CServerResponseParser parser(Reply(rowsOf(c.rows, c.columns, c.ownNames)));
    _variant_t table(L"kept"), names(L"kept");
    HRESULT hr = S_OK;
    try {
      hubrelay::ReadQueryTable(parser, &table, &names);
    } catch (const _com_error& e) {
      hr = e.Error();
    }
    if (c.tableColumns != 0) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_TRUE(Script().Shown().empty());
      ASSERT_EQ(table.vt, VT_ARRAY | VT_BSTR);
      LONG columns = 0, height = 0;
      ASSERT_EQ(SafeArrayGetUBound(table.parray, 1, &columns), S_OK);
      ASSERT_EQ(SafeArrayGetUBound(table.parray, 2, &height), S_OK);
      EXPECT_EQ(columns + 1, c.tableColumns);
      EXPECT_EQ(height + 1, c.rows);
      continue;
    }
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(table.vt, VT_EMPTY);
    EXPECT_EQ(names.vt, VT_EMPTY);
    ASSERT_EQ(Script().Shown().size(), 1u);
    const ui::ShownRecord& box = Script().Shown().front();
    EXPECT_EQ(box.caption, L"Server Error!");
    const std::wstring bound = c.setting ? L"12" : std::to_wstring(hubrelay::kDefaultMaxTableCells);
    EXPECT_NE(box.text.find(L"holds a table of more than " + bound + L" cells (" + std::to_wstring(c.rows) + L" rows"),
              std::wstring::npos)
        << WideToUtf8(box.text);
    EXPECT_NE(box.text.find(L"HUBRELAY_MAX_TABLE_CELLS"), std::wstring::npos) << WideToUtf8(box.text);
  }
}

}  // namespace query_reply_test
}  // namespace
