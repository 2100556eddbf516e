/*
 * Checks the two string-array views against the rules their header states, using gtest. The areas
 * covered are building and reading tables and lists, views of VARIANTs that hold something else,
 * value text by field type and locale, normalising a cell from one locale to another, the tagged
 * dump, and caller arrays with any lower bounds. Take turns every returned BSTR into an optional
 * text and frees it, so a test can tell null from empty. UserLocaleScope switches the user locale
 * for one test, and OneCellTable and VariantVector build the arrays a test needs. Views never free
 * what they wrap, so every test clears each VARIANT it built itself.
 */
#include "Keelbase/DpOleVariant.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/OleAuto/testsupport/TestArrays.h"

namespace {
namespace dp_ole_variant_test {

// A BSTR result as an optional text: nullopt for a null BSTR. Frees the BSTR.
std::optional<std::wstring> Take(BSTR s) {
  // A null BSTR maps to nullopt because the views give null and empty text in different cases: an
  // unset VT_BSTR cell reads as null, but a VT_EMPTY cell reads as empty text.
  if (s == nullptr) return std::nullopt;
  // The length comes from SysStringLen rather than the first zero, so the compared text is exactly
  // the BSTR's content.
  std::wstring text(s, SysStringLen(s));
  // Every BSTR a member returns belongs to the caller, so freeing it here keeps the string
  // allocation count balanced for the leak test.
  SysFreeString(s);
  return text;
}

// Builds an OLE DATE from calendar fields through a SYSTEMTIME whose other fields, such as the
// milliseconds, stay zero.
DATE MakeDate(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  st.wSecond = static_cast<WORD>(second);
  DATE d = 0;
  // EXPECT rather than ASSERT because this helper returns a value; on failure the date stays 0 and
  // the comparisons that use it fail.
  EXPECT_TRUE(SystemTimeToVariantTime(&st, &d));
  return d;
}

// The user's locale for one test.
class UserLocaleScope {
 public:
  // The previous user locale is read before switching, so the destructor can put it back.
  explicit UserLocaleScope(LCID lcid) : previous_(UserLocale().lcid) { SetUserLocale(lcid); }
  // Runs on every exit from the test, including a failed assertion or an escaping _com_error, so
  // no later test sees the changed locale.
  ~UserLocaleScope() { SetUserLocale(previous_); }

 private:
  LCID previous_;
};

// A one-row VT_VARIANT table holding one value, owned by the test.
struct OneCellTable {
  // The member `table` is value-initialised before this body runs, so the building constructor
  // gets the empty VARIANT it requires; the second statement then stores a copy of the value
  // through a fresh view.
  explicit OneCellTable(const VARIANT& value) {
    CDpOleVariant2Dim build(&table, nullptr, 1, 1, VT_VARIANT);
    CDpOleVariant2Dim(&table).SetString(0, 0, value);
  }
  // The struct owns the table: clearing it frees the array together with the copied cell value.
  ~OneCellTable() { VariantClear(&table); }
  // Zero-initialised, which is VT_EMPTY, the state the building constructor expects since it does
  // not clear a previous value.
  VARIANT table{};
};

// A VARIANT that owns a VT_VARIANT vector of the given values.
VARIANT VariantVector(const std::vector<_variant_t>& values) {
  // The returned VARIANT owns the new array, and the caller must VariantClear it.
  VARIANT v;
  VariantInit(&v);
  // A zero-based vector, so element i of `values` lands at index i.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i)
    SafeArrayPutElement(psa, &i, const_cast<_variant_t*>(&values[static_cast<size_t>(i)]));
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = psa;
  return v;
}

// ---- Building and reading tables -------------------------------------------------------------------

class TableTest : public ::testing::TestWithParam<VARTYPE> {};

// Three rows by two columns: cell (r, c) takes cells[r * 2 + c], so row 1 column 0 is cells[2] =
// "c" and row 2 column 1 is cells[5] = "f".
TEST_P(TableTest, ThreeByTwoTableKeepsColumnFirstOrderInMemory) {
  const std::wstring cells[] = {L"a", L"b", L"c", L"d", L"e", L"f"};
  // Left uninitialised: the building constructor sets the type and array itself and clears nothing
  // first.
  VARIANT v;
  CDpOleVariant2Dim table(&v, cells, 3, 2, GetParam());

  ASSERT_EQ(v.vt, VT_ARRAY | GetParam());
  ASSERT_EQ(SafeArrayGetDim(v.parray), 2u);
  // Starting at -1 makes a bound call that writes nothing show up as a mismatch instead of passing
  // by accident.
  LONG lb = -1, ub = -1;
  SafeArrayGetLBound(v.parray, 1, &lb);
  SafeArrayGetUBound(v.parray, 1, &ub);
  EXPECT_EQ(lb, 0);
  // Two columns, zero-based, give upper bound 1 on dimension 1.
  EXPECT_EQ(ub, 1) << "dimension 1 is the column";
  SafeArrayGetLBound(v.parray, 2, &lb);
  SafeArrayGetUBound(v.parray, 2, &ub);
  EXPECT_EQ(lb, 0);
  EXPECT_EQ(ub, 2) << "dimension 2 is the row";

  EXPECT_EQ(table.GetNumElements(true), 3);
  EXPECT_EQ(table.GetNumElements(false), 2);
  EXPECT_EQ(Take(table.GetString(1, 0, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), L"c");
  EXPECT_EQ(Take(table.GetString(2, 1, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), L"f");

  // In memory the column varies fastest: the cells lie a, b, c, d, e, f, and the cell at the index
  // vector (column 1, row 0) is b.
  void* data = nullptr;
  // Raw access shows the memory order directly: with the column fastest, flat position r * 2 + c
  // holds cell (r, c), which is exactly the order of `cells`.
  ASSERT_EQ(SafeArrayAccessData(v.parray, &data), S_OK);
  std::vector<std::wstring> order;
  for (int i = 0; i < 6; ++i) {
    // A VT_BSTR array stores bare BSTR pointers, while a VT_VARIANT array stores whole VARIANTs,
    // each expected to be a VT_BSTR value since all cells were given.
    if (GetParam() == VT_BSTR) {
      order.push_back(BstrToWstring(static_cast<BSTR*>(data)[i]));
    } else {
      const VARIANT& cell = static_cast<VARIANT*>(data)[i];
      ASSERT_EQ(cell.vt, VT_BSTR);
      order.push_back(BstrToWstring(cell.bstrVal));
    }
  }
  // The array must be unlocked again before SafeArrayGetElement and VariantClear, because an array
  // left locked cannot be destroyed.
  SafeArrayUnaccessData(v.parray);
  EXPECT_EQ(order, (std::vector<std::wstring>{L"a", L"b", L"c", L"d", L"e", L"f"}));
  // Index vector (1, 0) means column 1 and row 0, which is "b"; reading it as row first would give
  // row 1, column 0, which is "c".
  const LONG indices[2] = {1, 0};
  VARIANT cell;
  VariantInit(&cell);
  if (GetParam() == VT_BSTR) {
    BSTR b = nullptr;
    // SafeArrayGetElement hands out a new copy of the BSTR, which Take frees.
    SafeArrayGetElement(v.parray, indices, &b);
    EXPECT_EQ(Take(b), L"b");
  } else {
    // The VARIANT copy owns its string, hence the VariantClear just below.
    SafeArrayGetElement(v.parray, indices, &cell);
    EXPECT_EQ(BstrToWstring(cell.bstrVal), L"b");
    VariantClear(&cell);
  }
  // The view does not own the array, so the test frees it.
  VariantClear(&v);
}

TEST_P(TableTest, CellsWrittenOneByOneReadBackAndLeaveNothingBehind) {
  // The count taken here covers every string the views allocate while building, storing and
  // returning, so any leak or double free shows up after the block.
  const long before = SysAllocatedCount();
  {
    VARIANT v;
    CDpOleVariant2Dim table(&v, nullptr, 2, 3, GetParam());
    for (long r = 0; r < 2; ++r)
      for (long c = 0; c < 3; ++c) {
        // The _bstr_t keeps its own string: SetString stores a copy, and the _bstr_t frees its
        // string at the end of each loop pass.
        _bstr_t text(std::to_wstring(r) + L"," + std::to_wstring(c));
        table.SetString(r, c, text.GetBSTR());
      }
    for (long r = 0; r < 2; ++r)
      for (long c = 0; c < 3; ++c)
        EXPECT_EQ(Take(table.GetString(r, c, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)),
                  std::to_wstring(r) + L"," + std::to_wstring(c));
    // A copy of the view refers to the same VARIANT.
    CDpOleVariant2Dim copy = table;
    // The temporary _bstr_t lives until the end of the full expression, so its BSTR stays valid
    // for the whole call.
    copy.SetString(1, 2, _bstr_t(L"changed").GetBSTR());
    EXPECT_EQ(Take(table.GetString(1, 2, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), L"changed");
    // Cleared inside the block so the count after it includes freeing the array and its strings.
    VariantClear(&v);
  }
  EXPECT_EQ(SysAllocatedCount(), before) << "a view leaked or freed a string it did not own";
}

// The table is one row by two columns, so row 1, column 2 and row -1 all lie outside it.
TEST_P(TableTest, CellsOutsideTheTableAreNullAndUntouched) {
  const std::wstring cells[] = {L"a", L"b"};
  VARIANT v;
  CDpOleVariant2Dim table(&v, cells, 1, 2, GetParam());
  EXPECT_EQ(Take(table.GetString(1, 0, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), std::nullopt);
  EXPECT_EQ(Take(table.GetString(0, 2, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), std::nullopt);
  EXPECT_EQ(Take(table.GetString(-1, 0, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), std::nullopt);
  // Column 5 is outside the table, so this write must change neither of the two real cells.
  table.SetString(0, 5, _bstr_t(L"x").GetBSTR());
  EXPECT_EQ(Take(table.GetString(0, 0, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), L"a");
  EXPECT_EQ(Take(table.GetString(0, 1, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), L"b");
  VariantClear(&v);
}

// `ref` refers to the owner's SAFEARRAY pointer, with VT_BYREF added to the owner's own array
// type.
TEST_P(TableTest, TableHeldByReferenceReadsTheSame) {
  const std::wstring cells[] = {L"k1", L"v1", L"k2", L"v2"};
  VARIANT owner;
  // A temporary view builds the table in `owner` and is destroyed at once without freeing
  // anything.
  CDpOleVariant2Dim(&owner, cells, 2, 2, GetParam());
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = static_cast<VARTYPE>(VT_BYREF | owner.vt);
  ref.pparray = &owner.parray;
  CDpOleVariant2Dim table(&ref);
  // Reading through the reference yields the owner's own array, not a copy of it.
  EXPECT_EQ(table.GetArrayPtr(), owner.parray);
  EXPECT_EQ(table.GetNumElements(true), 2);
  EXPECT_EQ(Take(table.GetString(1, 1, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), L"v2");
  // A write through the reference lands in the owner's array, as the read through a view on
  // `owner` confirms.
  table.SetString(0, 0, _bstr_t(L"K").GetBSTR());
  EXPECT_EQ(Take(CDpOleVariant2Dim(&owner).GetString(0, 0, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), L"K");
  const auto dumped = Take(table.Serialize());
  ASSERT_TRUE(dumped.has_value());
  EXPECT_EQ(dumped, Take(CDpOleVariant2Dim(&owner).Serialize()));
  // Only `owner` is cleared, because `ref` merely points into it.
  VariantClear(&owner);
}

// The name generator gives the instances the suffixes Bstr and Variant instead of numbers.
INSTANTIATE_TEST_SUITE_P(ElementTypes, TableTest, ::testing::Values(VT_BSTR, VT_VARIANT),
                         [](const auto& info) { return info.param == VT_BSTR ? "Bstr" : "Variant"; });

TEST(Table, EmptyCellsReadAsNullForStringsAndEmptyForVariants) {
  VARIANT strings, variants;
  CDpOleVariant2Dim(&strings, nullptr, 1, 1, VT_BSTR);
  CDpOleVariant2Dim(&variants, nullptr, 1, 1, VT_VARIANT);
  // An unset VT_BSTR cell is a null BSTR and reads as null, while an unset VT_VARIANT cell is
  // VT_EMPTY and reads as empty text.
  EXPECT_EQ(Take(CDpOleVariant2Dim(&strings).GetString(0, 0, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), std::nullopt);
  EXPECT_EQ(Take(CDpOleVariant2Dim(&variants).GetString(0, 0, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), L"");
  // A null text stores a string value holding null, which reads back as null.
  CDpOleVariant2Dim(&variants).SetString(0, 0, _bstr_t(L"x").GetBSTR());
  CDpOleVariant2Dim(&variants).SetString(0, 0, static_cast<BSTR>(nullptr));
  // After the null write the cell is a VT_BSTR value holding null, so GetString copies null
  // instead of giving the empty text of a VT_EMPTY cell.
  EXPECT_EQ(Take(CDpOleVariant2Dim(&variants).GetString(0, 0, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), std::nullopt);
  VariantClear(&strings);
  VariantClear(&variants);
}

// The element a null text leaves in a VT_VARIANT array, for both views: a VT_BSTR value holding a
// null string, not an empty value; the list's dump then shows an empty string, not an empty value.
TEST(Table, NullTextInAVariantArrayIsAStringValue) {
  VARIANT table;
  CDpOleVariant2Dim(&table, nullptr, 1, 1, VT_VARIANT);
  CDpOleVariant2Dim(&table).SetString(0, 0, static_cast<BSTR>(nullptr));
  VARIANT list = VariantVector({_variant_t(L"x")});
  // Here the list's element type is VT_VARIANT, so the null text must also become a VT_BSTR value
  // rather than VT_EMPTY.
  CDpOleVariant(&list).SetString(0, nullptr);

  for (VARIANT* array : {&table, &list}) {
    // Both arrays share one index vector: SafeArrayGetElement reads one index per dimension, so
    // the one-dimensional list uses only the first.
    const LONG indices[2] = {0, 0};
    VARIANT cell;
    VariantInit(&cell);
    ASSERT_EQ(SafeArrayGetElement(array->parray, indices, &cell), S_OK);
    EXPECT_EQ(cell.vt, VT_BSTR);
    EXPECT_EQ(cell.bstrVal, nullptr);
    VariantClear(&cell);
  }
  // With one element uprBound is 1 (upper bound 0 plus 1), and the null string prints as an empty
  // varString.
  EXPECT_EQ(Take(CDpOleVariant(&list).Serialize()),
            L"<varArray><lwrBound>0</lwrBound><uprBound>1</uprBound><row><varString></varString></row></varArray>");
  VariantClear(&table);
  VariantClear(&list);
}

TEST(Table, ViewsOfSomethingElseGiveNullAndChangeNothing) {
  VARIANT list;
  const std::wstring items[] = {L"a", L"b"};
  CDpOleVariant(&list, items, 2);
  // A table view of a one-dimensional list finds no table of its shape.
  CDpOleVariant2Dim table(&list);
  EXPECT_EQ(Take(table.GetString(0, 0, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), std::nullopt);
  EXPECT_EQ(table.GetNumElements(true), 0);
  // The write must be ignored, leaving the list's first element as "a".
  table.SetString(0, 0, _bstr_t(L"x").GetBSTR());
  EXPECT_EQ(Take(CDpOleVariant(&list).GetString(0)), L"a");

  _variant_t number(42L);
  // A scalar VARIANT holds no array at all, so both views find nothing.
  EXPECT_EQ(CDpOleVariant2Dim(&number).GetArrayPtr(), nullptr);
  EXPECT_EQ(Take(CDpOleVariant2Dim(&number).GetString(0, 0, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), std::nullopt);
  EXPECT_EQ(Take(CDpOleVariant(&number).GetString(0)), std::nullopt);
  EXPECT_EQ(CDpOleVariant(&number).GetNumElements(), 0);

  // An array of numbers is no string table, whatever the VARIANT claims.
  VARIANT numbers;
  VariantInit(&numbers);
  // Two dimensions, each one element starting at 0, given as {count, lower bound}.
  SAFEARRAYBOUND bounds[2] = {{1, 0}, {1, 0}};
  numbers.parray = SafeArrayCreate(VT_I4, 2, bounds);
  // The VARIANT claims BSTR elements while the array holds VT_I4; the test expects the view to
  // trust the array's own element type and refuse it.
  numbers.vt = VT_ARRAY | VT_BSTR;
  EXPECT_EQ(Take(CDpOleVariant2Dim(&numbers).GetString(0, 0, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), std::nullopt);
  // The type is set back to match the array before clearing, so VariantClear destroys it as an
  // array of longs.
  numbers.vt = VT_ARRAY | VT_I4;
  VariantClear(&numbers);
  VariantClear(&list);
}

TEST(Table, NegativeSizesOrOtherElementTypesBuildNothing) {
  VARIANT v;
  // A negative row count builds nothing, and the constructor leaves the VARIANT VT_EMPTY; that is
  // why no clear follows.
  CDpOleVariant2Dim(&v, nullptr, -1, 2, VT_BSTR);
  EXPECT_EQ(v.vt, VT_EMPTY);
  // VT_I4 is neither of the two element types a table may have.
  CDpOleVariant2Dim(&v, nullptr, 1, 2, VT_I4);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

// One row of three BSTR cells next to one VARIANT cell, to compare how each table type stores a
// value.
TEST(Table, SetStringOfAValueStoresItsTextOrTheValue) {
  VARIANT strings, variants;
  CDpOleVariant2Dim(&strings, nullptr, 1, 3, VT_BSTR);
  CDpOleVariant2Dim(&variants, nullptr, 1, 1, VT_VARIANT);
  CDpOleVariant2Dim s(&strings), t(&variants);

  // A VT_BSTR table stores the value's text, so the long 42 is stored as "42".
  s.SetString(0, 0, _variant_t(42L));
  s.SetString(0, 1, _variant_t(L"text"));
  s.SetString(0, 2, _variant_t(L"kept"));
  VARIANT null;
  VariantInit(&null);
  null.vt = VT_NULL;
  s.SetString(0, 2, null);  // no text: the cell keeps what it had
  EXPECT_EQ(Take(s.GetString(0, 0, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), L"42");
  EXPECT_EQ(Take(s.GetString(0, 1, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), L"text");
  EXPECT_EQ(Take(s.GetString(0, 2, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), L"kept");

  // The VARIANT table keeps the VT_R8 itself; reading it as a double under English prints "%f",
  // which gives 2.500000.
  t.SetString(0, 0, _variant_t(2.5));
  EXPECT_EQ(Take(t.GetString(0, 0, FIELD_TYPE_DOUBLE, LOCALE_TYPE_ENGLISH_USA)), L"2.500000");
  VariantClear(&strings);
  VariantClear(&variants);
}

TEST(Table, ValueGivenByReferenceIsStoredByItsOwnValue) {
  // A cell keeps what the reference pointed at when it was stored, never the reference itself:
  // the caller's storage may be gone by the time the table is read.
  VARIANT variants;
  // One row by two columns, so each by-reference case gets its own cell.
  CDpOleVariant2Dim(&variants, nullptr, 1, 2, VT_VARIANT);
  CDpOleVariant2Dim t(&variants);
  {
    LONG number = 5;
    BSTR text = SysAllocString(L"kept");
    VARIANT byRefNumber, byRefText;
    VariantInit(&byRefNumber);
    VariantInit(&byRefText);
    byRefNumber.vt = VT_BYREF | VT_I4;
    byRefNumber.plVal = &number;
    byRefText.vt = VT_BYREF | VT_BSTR;
    byRefText.pbstrVal = &text;
    t.SetString(0, 0, byRefNumber);
    t.SetString(0, 1, byRefText);
    // Changing the number and freeing the text after storing must not show up in the table,
    // because the cells hold their own copies.
    number = 9;
    SysFreeString(text);
    text = nullptr;
  }
  // The stored VT_I4 5 prints in decimal digits under FIELD_TYPE_LONG.
  EXPECT_EQ(Take(t.GetString(0, 0, FIELD_TYPE_LONG, LOCALE_TYPE_ENGLISH_USA)), L"5");
  EXPECT_EQ(Take(t.GetString(0, 1, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA)), L"kept");
  VariantClear(&variants);
}

// ---- Lists -----------------------------------------------------------------------------------------

TEST(List, BuiltFromStringsReadsBackAndWrites) {
  // The empty middle item shows that an empty text is kept as empty, not turned into null.
  const std::wstring items[] = {L"first", L"", L"third"};
  VARIANT v;
  CDpOleVariant list(&v, items, 3);
  ASSERT_EQ(v.vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(list.GetNumElements(), 3);
  EXPECT_EQ(Take(list.GetString(0)), L"first");
  EXPECT_EQ(Take(list.GetString(1)), L"");
  // Index 3 is one past the last element and -1 lies below lower bound 0, so both give null.
  EXPECT_EQ(Take(list.GetString(3)), std::nullopt);
  EXPECT_EQ(Take(list.GetString(-1)), std::nullopt);
  list.SetString(2, _bstr_t(L"replaced").GetBSTR());
  EXPECT_EQ(Take(list.GetString(2)), L"replaced");
  VariantClear(&v);

  VARIANT empty;
  // A count of 0 still builds an array of type VT_ARRAY | VT_BSTR, just with no elements.
  CDpOleVariant none(&empty, nullptr, 0);
  ASSERT_EQ(empty.vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(none.GetNumElements(), 0);
  VariantClear(&empty);

  VARIANT nulls;
  // Without strings, each of the two elements is a null BSTR and reads back as null, not as empty
  // text.
  CDpOleVariant blank(&nulls, nullptr, 2);
  EXPECT_EQ(blank.GetNumElements(), 2);
  EXPECT_EQ(Take(blank.GetString(1)), std::nullopt);
  VariantClear(&nulls);
}

TEST(List, VariantElementsGiveTheirStrings) {
  // A list of VT_VARIANT elements holding a string, a long and an empty value.
  VARIANT v = VariantVector({_variant_t(L"x"), _variant_t(5L), _variant_t()});
  CDpOleVariant list(&v);
  EXPECT_EQ(list.GetNumElements(), 3);
  EXPECT_EQ(Take(list.GetString(0)), L"x");
  // A list returns only strings and coerces nothing, so the long element gives null, unlike a
  // VARIANT table cell.
  EXPECT_EQ(Take(list.GetString(1)), std::nullopt);
  // Writing over a VT_EMPTY element stores a VT_BSTR value, which then reads back.
  list.SetString(2, _bstr_t(L"z").GetBSTR());
  EXPECT_EQ(Take(list.GetString(2)), L"z");
  VariantClear(&v);
}

// ---- Text of values ----------------------------------------------------------------------------------

struct TextCase {
  const char* name;
  _variant_t value;
  tagFIELDS_TYPES field;
  tagLOCALE_TYPES locale;
  // nullopt: the value has no text form under this field type.
  std::optional<std::wstring> expected;
};
// Cases print as their names, so that test names stay the same from run to run.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class CellTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(CellTextTest, VariantCellPrintsByFieldTypeAndLocale) {
  // A German user locale, so the LOCALE_TYPE_CURRENT cases expect a decimal comma and dates with
  // the day first.
  UserLocaleScope german(LCID_DE_DE);  // the current locale writes a comma
  const TextCase& c = GetParam();
  // The same value goes through both paths: a one-cell table and the static conversion.
  OneCellTable t(c.value);
  EXPECT_EQ(Take(CDpOleVariant2Dim(&t.table).GetString(0, 0, c.field, c.locale)), c.expected);
  // The two paths differ only for VT_EMPTY: the table gives empty text for an empty cell, while
  // the static conversion has no text for it.
  EXPECT_EQ(Take(CDpOleVariant2Dim::VariantToString(c.value, c.field, c.locale)),
            c.value.vt == VT_EMPTY ? std::nullopt : c.expected);
}

// The time part 14:05:09 lets the time and date-time cases check every two-digit field.
const DATE kMay31 = MakeDate(2004, 5, 31, 14, 5, 9);

// Date fields print fixed digits whatever the locale; other fields print a date in the locale's
// own style; doubles take the locale's decimal sign; longs get no grouping; strings pass whatever
// the field; booleans and singles have no text.
INSTANTIATE_TEST_SUITE_P(
    Cells, CellTextTest,
    ::testing::Values(
        TextCase{"DateAsDate", _variant_t(kMay31, VT_DATE), FIELD_TYPE_DATE, LOCALE_TYPE_ENGLISH_USA, L"05/31/2004"},
        TextCase{"DateAsTime", _variant_t(kMay31, VT_DATE), FIELD_TYPE_TIME, LOCALE_TYPE_ENGLISH_USA, L"14:05:09"},
        TextCase{"DateAsDateTime", _variant_t(kMay31, VT_DATE), FIELD_TYPE_DATETIME, LOCALE_TYPE_ENGLISH_USA,
                 L"05/31/2004 14:05:09"},
        TextCase{"DateUnderStringFieldIsTheLocalesText", _variant_t(kMay31, VT_DATE), FIELD_TYPE_STRING,
                 LOCALE_TYPE_ENGLISH_USA, L"5/31/2004 2:05:09 PM"},
        TextCase{"DateUnderLongFieldIsTheLocalesText", _variant_t(kMay31, VT_DATE), FIELD_TYPE_LONG,
                 LOCALE_TYPE_CURRENT, L"31.05.2004 14:05:09"},
        TextCase{"DateDigitsIgnoreLocale", _variant_t(kMay31, VT_DATE), FIELD_TYPE_DATETIME, LOCALE_TYPE_CURRENT,
                 L"05/31/2004 14:05:09"},
        TextCase{"DoubleEnglish", _variant_t(1234.5), FIELD_TYPE_DOUBLE, LOCALE_TYPE_ENGLISH_USA, L"1234.500000"},
        TextCase{"DoubleCurrentGerman", _variant_t(1234.5), FIELD_TYPE_DOUBLE, LOCALE_TYPE_CURRENT, L"1234,500000"},
        TextCase{"DoubleUnderStringField", _variant_t(-0.25), FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA,
                 L"-0.250000"},
        TextCase{"Long", _variant_t(-42L), FIELD_TYPE_LONG, LOCALE_TYPE_ENGLISH_USA, L"-42"},
        TextCase{"LongCurrentGermanHasNoGrouping", _variant_t(1234567L), FIELD_TYPE_LONG, LOCALE_TYPE_CURRENT,
                 L"1234567"},
        TextCase{"Short", _variant_t(static_cast<short>(7)), FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT, L"7"},
        TextCase{"StringWhateverTheField", _variant_t(L"abc"), FIELD_TYPE_DATE, LOCALE_TYPE_ENGLISH_USA, L"abc"},
        TextCase{"EmptyCellIsEmptyText", _variant_t(), FIELD_TYPE_LONG, LOCALE_TYPE_ENGLISH_USA, L""},
        TextCase{"BooleanHasNoText", _variant_t(true), FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA, std::nullopt},
        TextCase{"SingleHasNoText", _variant_t(1.5f), FIELD_TYPE_DOUBLE, LOCALE_TYPE_ENGLISH_USA, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CellText, HugeDoubleIsPrintedWhole) {
  const std::wstring text = Take(CDpOleVariant::VariantToString(_variant_t(1e200), FIELD_TYPE_DOUBLE,
                                                                LOCALE_TYPE_ENGLISH_USA)).value_or(L"");
  char expected[512];
  // Compared with the C library's own "%f" output, so the check holds however long that text is;
  // 512 bytes is more than enough for it.
  std::snprintf(expected, sizeof expected, "%f", 1e200);  // 200 digits, the point and six decimals
  // Widening char by char works here because the "%f" output holds only digits and a point.
  EXPECT_EQ(text, std::wstring(expected, expected + std::strlen(expected))) << "no fixed buffer cuts it";
}

// A VT_BSTR table returns the cell as stored, so neither the field type nor the locale can change
// a cell.
TEST(CellText, StringTableIgnoresFieldTypeAndLocale) {
  const std::wstring cells[] = {L"1,5", L"FOREVER"};
  VARIANT v;
  CDpOleVariant2Dim table(&v, cells, 1, 2, VT_BSTR);
  for (tagFIELDS_TYPES field : {FIELD_TYPE_STRING, FIELD_TYPE_DATE, FIELD_TYPE_LONG, FIELD_TYPE_DOUBLE}) {
    EXPECT_EQ(Take(table.GetString(0, 0, field, LOCALE_TYPE_ENGLISH_USA)), L"1,5");
    EXPECT_EQ(Take(table.GetString(0, 1, field, LOCALE_TYPE_CURRENT)), L"FOREVER");
  }
  VariantClear(&v);
}

TEST(CellText, TextIsTypedUnderTheLocaleAsked) {
  UserLocaleScope german(LCID_DE_DE);
  // Under the German user locale, LOCALE_TYPE_CURRENT reads "1,5" as 1.5.
  _variant_t typed = CDpOleVariant::StringToVariant(_variant_t(L"1,5"), FIELD_TYPE_DOUBLE, LOCALE_TYPE_CURRENT);
  ASSERT_EQ(typed.vt, VT_R8);
  EXPECT_DOUBLE_EQ(typed.dblVal, 1.5);
  typed = CDpOleVariant::StringToVariant(_variant_t(L"05/31/2004"), FIELD_TYPE_DATE, LOCALE_TYPE_ENGLISH_USA);
  ASSERT_EQ(typed.vt, VT_DATE);
  // A text holding only a date types as that day at midnight.
  EXPECT_DOUBLE_EQ(typed.date, MakeDate(2004, 5, 31, 0, 0, 0));
  EXPECT_EQ(CDpOleVariant::StringToVariant(_variant_t(L"12"), FIELD_TYPE_LONG, LOCALE_TYPE_ENGLISH_USA).vt, VT_I4);
  // FIELD_TYPE_STRING keeps the text as a VT_BSTR, with no coercion.
  EXPECT_EQ(CDpOleVariant::StringToVariant(_variant_t(L"12"), FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA).vt, VT_BSTR);
  // A field type outside 0 to 5 gives an empty value and throws nothing.
  EXPECT_EQ(CDpOleVariant::StringToVariant(_variant_t(L"12"), static_cast<tagFIELDS_TYPES>(9), LOCALE_TYPE_ENGLISH_USA)
                .vt,
            VT_EMPTY);
  // "twelve" does not coerce to VT_I4, so the coercion's DISP_E_TYPEMISMATCH must arrive as a
  // _com_error.
  try {
    CDpOleVariant::StringToVariant(_variant_t(L"twelve"), FIELD_TYPE_LONG, LOCALE_TYPE_ENGLISH_USA);
    FAIL() << "a text that is no number must raise";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
  }
}

// ---- Cells written under one locale, printed for another -------------------------------------------------

struct ByTypeCase {
  const char* name;
  VARTYPE tableType;
  _variant_t cell;
  tagFIELDS_TYPES field;
  tagLOCALE_TYPES in;
  tagLOCALE_TYPES out;
  // The existing note covers nullopt; otherwise this is the exact text GetStringByType returns.
  std::optional<std::wstring> expected;  // nullopt: the coercion error is raised
};
// Cases print as their names, so that test names stay the same from run to run.
void PrintTo(const ByTypeCase& c, std::ostream* os) { *os << c.name; }

class ByTypeTest : public ::testing::TestWithParam<ByTypeCase> {};

TEST_P(ByTypeTest, CellIsNormalisedForTheFieldType) {
  UserLocaleScope german(LCID_DE_DE);
  const ByTypeCase& c = GetParam();
  VARIANT v;
  // The building constructor makes one cell of the case's element type; the VARIANT overload of
  // SetString then stores the case's cell in it.
  CDpOleVariant2Dim table(&v, nullptr, 1, 1, c.tableType);
  table.SetString(0, 0, c.cell);
  if (c.expected) {
    EXPECT_EQ(Take(table.GetStringByType(0, 0, c.field, c.in, c.out)), c.expected);
  } else {
    try {
      Take(table.GetStringByType(0, 0, c.field, c.in, c.out));
      // ADD_FAILURE rather than FAIL, so the test goes on and the VARIANT is still cleared below.
      ADD_FAILURE() << "expected the coercion error";
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
    }
  }
  VariantClear(&v);
}

// Short names keep each case on one row.
constexpr auto kEn = LOCALE_TYPE_ENGLISH_USA;
constexpr auto kCur = LOCALE_TYPE_CURRENT;

// For example, "31.05.2004" is typed as a date under the German current locale and printed as
// 05/31/2004, and "1,5" becomes 1.5, printed as 1.500000. A VT_BSTR table gives back "abc"
// unchecked when the locales match, but raises an error when they differ. Texts starting with "F"
// pass as dates.
INSTANTIATE_TEST_SUITE_P(
    Cells, ByTypeTest,
    ::testing::Values(
        ByTypeCase{"ForeverStaysText", VT_VARIANT, _variant_t(L"FOREVER"), FIELD_TYPE_DATE, kEn, kEn, L"FOREVER"},
        ByTypeCase{"EmptyDateStaysText", VT_VARIANT, _variant_t(L""), FIELD_TYPE_DATE, kCur, kEn, L""},
        ByTypeCase{"DateIsPrintedAgain", VT_VARIANT, _variant_t(L"5/31/2004"), FIELD_TYPE_DATE, kEn, kEn,
                   L"05/31/2004"},
        ByTypeCase{"GermanDateToEnglish", VT_VARIANT, _variant_t(L"31.05.2004"), FIELD_TYPE_DATE, kCur, kEn,
                   L"05/31/2004"},
        ByTypeCase{"GermanRealToEnglish", VT_VARIANT, _variant_t(L"1,5"), FIELD_TYPE_DOUBLE, kCur, kEn, L"1.500000"},
        ByTypeCase{"EnglishRealToGerman", VT_VARIANT, _variant_t(L"1.5"), FIELD_TYPE_DOUBLE, kEn, kCur, L"1,500000"},
        ByTypeCase{"Time", VT_VARIANT, _variant_t(L"14:05:09"), FIELD_TYPE_TIME, kEn, kEn, L"14:05:09"},
        ByTypeCase{"Long", VT_VARIANT, _variant_t(L"0042"), FIELD_TYPE_LONG, kEn, kEn, L"42"},
        ByTypeCase{"StringFieldUnchanged", VT_VARIANT, _variant_t(L"1,5"), FIELD_TYPE_STRING, kCur, kEn, L"1,5"},
        ByTypeCase{"TypedCellPrinted", VT_VARIANT, _variant_t(2.25), FIELD_TYPE_DOUBLE, kCur, kEn, L"2.250000"},
        ByTypeCase{"EmptyCell", VT_VARIANT, _variant_t(), FIELD_TYPE_DATE, kCur, kEn, L""},
        ByTypeCase{"NotANumberRaises", VT_VARIANT, _variant_t(L"abc"), FIELD_TYPE_LONG, kEn, kEn, std::nullopt},
        ByTypeCase{"NotADateRaises", VT_VARIANT, _variant_t(L"soon"), FIELD_TYPE_DATE, kCur, kEn, std::nullopt},
        ByTypeCase{"StringTableAsStored", VT_BSTR, _variant_t(L"31.05.2004"), FIELD_TYPE_DATE, kCur, kEn,
                   L"31.05.2004"},
        ByTypeCase{"StringTableSameLocaleUnchecked", VT_BSTR, _variant_t(L"abc"), FIELD_TYPE_LONG, kEn, kEn, L"abc"},
        ByTypeCase{"StringTableCheckedWhenLocalesDiffer", VT_BSTR, _variant_t(L"abc"), FIELD_TYPE_LONG, kCur, kEn,
                   std::nullopt},
        ByTypeCase{"StringTableForeverPasses", VT_BSTR, _variant_t(L"FOREVER"), FIELD_TYPE_DATE, kCur, kEn,
                   L"FOREVER"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CellText, ConversionsLeaveTheProcessLocaleAlone) {
  // A locale other than the start-up one, so that one put back by force would show.
  const std::string startup = std::setlocale(LC_ALL, nullptr);
  // Without a second locale installed, this test cannot tell a locale left alone from one put
  // back, so it skips.
  if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no second locale on this machine";
  // Restores the start-up locale on any exit, including a failed assertion.
  struct Restore {
    std::string name;
    ~Restore() { std::setlocale(LC_ALL, name.c_str()); }
  } restore{startup};
  // Recorded after the switch: this is the locale the conversions must leave as it is.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  VARIANT v;
  CDpOleVariant2Dim table(&v, nullptr, 1, 1, VT_VARIANT);
  table.SetString(0, 0, _variant_t(3.5));
  // Covers printing a double under an explicit locale.
  Take(table.GetString(0, 0, FIELD_TYPE_DOUBLE, LOCALE_TYPE_ENGLISH_USA));
  table.SetString(0, 0, _variant_t(L"1.5"));
  // Covers typing under one locale and printing under another.
  Take(table.GetStringByType(0, 0, FIELD_TYPE_DOUBLE, LOCALE_TYPE_ENGLISH_USA, LOCALE_TYPE_CURRENT));
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
  // Also when the coercion fails and raises its error.
  table.SetString(0, 0, _variant_t(L"not a number"));
  // The failing coercion path must leave the locale alone too, even though it leaves by an
  // exception.
  EXPECT_THROW(table.GetStringByType(0, 0, FIELD_TYPE_DOUBLE, LOCALE_TYPE_ENGLISH_USA, LOCALE_TYPE_CURRENT), _com_error);
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
  VariantClear(&v);
}

// ---- The tagged text dump -----------------------------------------------------------------------------

TEST(Dump, ListOfThreeStrings) {
  const std::wstring items[] = {L"a", L"b", L"c"};
  VARIANT v;
  CDpOleVariant list(&v, items, 3);
  // Three zero-based elements give uprBound 3 (upper bound 2 plus 1), and a list prints as a
  // single row.
  EXPECT_EQ(Take(list.Serialize()),
            L"<varArray><lwrBound>0</lwrBound><uprBound>3</uprBound><row><varString>a</varString><varString>b"
            L"</varString><varString>c</varString></row></varArray>");
  VariantClear(&v);
}

TEST(Dump, TableRunsRowByRowWithRowCountFirst) {
  const std::wstring cells[] = {L"a", L"b", L"c", L"d", L"e", L"f"};
  VARIANT v;
  // Two rows by three columns, so a, b, c form row 0 and d, e, f row 1.
  CDpOleVariant2Dim table(&v, cells, 2, 3, VT_BSTR);
  // For this zero-based table, lwrBound carries the row count 2 and uprBound the column count 3,
  // each upper bound plus 1.
  EXPECT_EQ(Take(table.Serialize()),
            L"<varArray><lwrBound>2</lwrBound><uprBound>3</uprBound>"
            L"<row><varString>a</varString><varString>b</varString><varString>c</varString></row>"
            L"<row><varString>d</varString><varString>e</varString><varString>f</varString></row></varArray>");
  VariantClear(&v);
}

TEST(Dump, VariantTableCellsPrintAsDateTimeInEnglish) {
  UserLocaleScope german(LCID_DE_DE);
  VARIANT v;
  // One row of four VARIANT cells; cell 2 is never set and stays VT_EMPTY.
  CDpOleVariant2Dim table(&v, nullptr, 1, 4, VT_VARIANT);
  table.SetString(0, 0, _variant_t(kMay31, VT_DATE));
  table.SetString(0, 1, _variant_t(0.5));
  table.SetString(0, 3, _variant_t(true));
  // Under the German user locale the date still prints as English date-time digits and the double
  // as "%f"; the empty cell and the boolean both print as empty varStrings.
  EXPECT_EQ(Take(table.Serialize()),
            L"<varArray><lwrBound>1</lwrBound><uprBound>4</uprBound><row><varString>05/31/2004 14:05:09</varString>"
            L"<varString>0.500000</varString><varString></varString><varString></varString></row></varArray>");
  VariantClear(&v);
}

TEST(Dump, NestedArraysAndOtherElementsOfAVariantList) {
  const std::wstring innerItems[] = {L"p", L"q"};
  VARIANT inner1;
  CDpOleVariant(&inner1, innerItems, 2);
  const std::wstring innerCells[] = {L"r", L"s"};
  VARIANT inner2;
  CDpOleVariant2Dim(&inner2, innerCells, 1, 2, VT_BSTR);
  // _variant_t copies each argument, so inner1 and inner2 still own their arrays and are cleared
  // separately.
  VARIANT outer = VariantVector({_variant_t(L"x"), _variant_t(), _variant_t(inner1), _variant_t(inner2),
                                 _variant_t(5L), _variant_t(2.5), _variant_t(static_cast<const wchar_t*>(nullptr))});
  // Inside a list, the empty value prints as a nested varEmpty, the list as 0/2, and the one-row
  // table as 1/2 (row count, column count). The long prints as 5, the double as 2.5 (not "%f" as
  // in a table cell), and the null string as empty.
  EXPECT_EQ(Take(CDpOleVariant(&outer).Serialize()),
            L"<varArray><lwrBound>0</lwrBound><uprBound>7</uprBound><row>"
            L"<varString>x</varString>"
            L"<varString><varEmpty></varEmpty></varString>"
            L"<varString><varArray><lwrBound>0</lwrBound><uprBound>2</uprBound><row><varString>p</varString>"
            L"<varString>q</varString></row></varArray></varString>"
            L"<varString><varArray><lwrBound>1</lwrBound><uprBound>2</uprBound><row><varString>r</varString>"
            L"<varString>s</varString></row></varArray></varString>"
            L"<varString>5</varString>"
            L"<varString>2.5</varString>"
            L"<varString></varString>"
            L"</row></varArray>");
  VariantClear(&outer);
  VariantClear(&inner1);
  VariantClear(&inner2);
}

TEST(Dump, EmptyListKeepsItsTagsBalanced) {
  VARIANT v;
  CDpOleVariant list(&v, nullptr, 0);
  // With no elements, both bounds print as 0, and an empty row keeps the tags balanced.
  EXPECT_EQ(Take(list.Serialize()), L"<varArray><lwrBound>0</lwrBound><uprBound>0</uprBound><row></row></varArray>");
  VariantClear(&v);
}

TEST(Dump, ArrayOfTheWrongShapeGivesNull) {
  const std::wstring cells[] = {L"a"};
  VARIANT table;
  CDpOleVariant2Dim(&table, cells, 1, 1, VT_BSTR);
  // The list view of a two-dimensional array, and below the table view of a one-dimensional one,
  // both give null.
  EXPECT_EQ(Take(CDpOleVariant(&table).Serialize()), std::nullopt);
  VARIANT list;
  CDpOleVariant(&list, cells, 1);
  EXPECT_EQ(Take(CDpOleVariant2Dim(&list).Serialize()), std::nullopt);
  VariantClear(&table);
  VariantClear(&list);
}

// ---- Arrays of callers: any lower bounds ---------------------------------------------------------------

// A caller's list or table may start at any index, up to the largest; the count is upper - lower +
// 1, the elements are read at lower + k, and the dump walks exactly the elements, whatever the bounds.
TEST(CallerBounds, ListsAreCountedAndDumpedFromTheirLowerBound) {
  const std::vector<std::wstring> items = {L"a", L"b"};
  for (VARTYPE vt : {VARTYPE(VT_BSTR), VARTYPE(VT_VARIANT)}) {
    // Every lower bound the test support offers for an array of this size, paired with each
    // element type.
    for (LONG lower : testarrays::LowerBoundsFor(items.size())) {
      SCOPED_TRACE(std::to_string(lower) + (vt == VT_BSTR ? " strings" : " variants"));
      _variant_t value = testarrays::MakeList(lower, items, vt);
      ASSERT_EQ(value.vt, VT_ARRAY | vt);
      CDpOleVariant list(&value);
      ASSERT_EQ(list.GetNumElements(), 2);
      ASSERT_EQ(list.GetLowerBound(), lower);
      // Elements are read at their own indices, lower + k, never from 0.
      for (int k = 0; k < 2; ++k) EXPECT_EQ(Take(list.GetString(static_cast<int>(lower + k))), items[k]);
      // uprBound is lower bound + count, which is the upper bound + 1. The sum is built in 64 bits
      // because a lower bound near the largest LONG would overflow 32 bits.
      EXPECT_EQ(Take(list.Serialize()), L"<varArray><lwrBound>" + std::to_wstring(lower) + L"</lwrBound><uprBound>" +
                                            std::to_wstring(static_cast<long long>(lower) + 2) +
                                            L"</uprBound><row><varString>a</varString><varString>b</varString>"
                                            L"</row></varArray>");
    }
  }
}

TEST(CallerBounds, TablesAreCountedAndDumpedFromTheirLowerBounds) {
  const std::vector<std::vector<std::wstring>> rows = {{L"a", L"b", L"c"}, {L"d", L"e", L"f"}};
  for (VARTYPE vt : {VARTYPE(VT_BSTR), VARTYPE(VT_VARIANT)}) {
    for (LONG rowLower : testarrays::LowerBoundsFor(rows.size())) {
      for (LONG columnLower : testarrays::LowerBoundsFor(rows[0].size())) {
        SCOPED_TRACE(std::to_string(rowLower) + ", " + std::to_string(columnLower));
        _variant_t value = testarrays::MakeTable(rowLower, columnLower, rows, vt);
        ASSERT_EQ(value.vt, VT_ARRAY | vt);
        CDpOleVariant2Dim table(&value);
        ASSERT_EQ(table.GetNumElements(true), 2);
        ASSERT_EQ(table.GetNumElements(false), 3);
        ASSERT_EQ(table.GetLowerBound(true), rowLower);
        ASSERT_EQ(table.GetLowerBound(false), columnLower);
        // Row lower + 1 and column lower + 2 address the last cell, "f", whatever the bounds.
        EXPECT_EQ(Take(table.GetString(rowLower + 1L, columnLower + 2L, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT)), L"f");
        // A table's dump gives each dimension's upper bound + 1: row lower + 2 and column lower +
        // 3, both built in 64 bits.
        EXPECT_EQ(Take(table.Serialize()),
                  L"<varArray><lwrBound>" + std::to_wstring(static_cast<long long>(rowLower) + 2) +
                      L"</lwrBound><uprBound>" + std::to_wstring(static_cast<long long>(columnLower) + 3) +
                      L"</uprBound><row><varString>a</varString><varString>b</varString><varString>c</varString>"
                      L"</row><row><varString>d</varString><varString>e</varString><varString>f</varString></row>"
                      L"</varArray>");
      }
    }
  }
  // Without an array of the shape, nothing to count.
  _variant_t list = testarrays::MakeList(5, {L"x"});
  // A one-dimensional list has no row dimension, so the count and the lower bound both fall back
  // to 0.
  EXPECT_EQ(CDpOleVariant2Dim(&list).GetNumElements(true), 0);
  EXPECT_EQ(CDpOleVariant2Dim(&list).GetLowerBound(true), 0);
  _variant_t number(5L);
  // A scalar holds no array, so its lower bound is 0.
  EXPECT_EQ(CDpOleVariant(&number).GetLowerBound(), 0);
}

struct ScalarCase {
  const char* name;
  _variant_t value;
  std::optional<std::wstring> expected;
};
// Cases print as their names, so that test names stay the same from run to run.
void PrintTo(const ScalarCase& c, std::ostream* os) { *os << c.name; }

class ScalarDumpTest : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(ScalarDumpTest, BothViewsDumpAScalarAlike) {
  // The copy shares the parameter's string and array pointers, so it must never be cleared here.
  VARIANT v = GetParam().value;  // a view of the test's value, not a copy
  EXPECT_EQ(Take(CDpOleVariant(&v).Serialize()), GetParam().expected);
  EXPECT_EQ(Take(CDpOleVariant2Dim(&v).Serialize()), GetParam().expected);
}

VARIANT Typed(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  // Zeroing the 8-byte payload gives VT_CY and VT_I8 a value of zero; VT_NULL ignores it.
  v.llVal = 0;
  return v;
}

// 600 characters, so the dump is shown to carry a long string whole.
const std::wstring kLongText(600, L'x');

// Most typed scalars dump as empty tags named after their type; doubles print "%f", dates as
// English date-time digits and strings as their text. Single and 64-bit values give empty text
// rather than null.
INSTANTIATE_TEST_SUITE_P(
    Scalars, ScalarDumpTest,
    ::testing::Values(ScalarCase{"Empty", _variant_t(), L"<varEmpty></varEmpty>"},
                      ScalarCase{"Null", _variant_t(Typed(VT_NULL)), L"<varNull></varNull>"},
                      ScalarCase{"Short", _variant_t(static_cast<short>(3)), L"<varSmallInt></varSmallInt>"},
                      ScalarCase{"Long", _variant_t(42L), L"<varInteger></varInteger>"},
                      ScalarCase{"Double", _variant_t(1.5), L"<varDouble>1.500000</varDouble>"},
                      ScalarCase{"Date", _variant_t(kMay31, VT_DATE), L"<varDate>05/31/2004 14:05:09</varDate>"},
                      ScalarCase{"String", _variant_t(L"hi"), L"<varString>hi</varString>"},
                      ScalarCase{"LongString", _variant_t(kLongText), L"<varString>" + kLongText + L"</varString>"},
                      ScalarCase{"Boolean", _variant_t(true), L"<varBoolean></varBoolean>"},
                      ScalarCase{"Error", _variant_t(5L, VT_ERROR), L"<varError></varError>"},
                      ScalarCase{"Currency", _variant_t(Typed(VT_CY)), L"<varCurrency></varCurrency>"},
                      ScalarCase{"Byte", _variant_t(static_cast<BYTE>(1)), L"<varUI1></varUI1>"},
                      ScalarCase{"Unsigned", _variant_t(5u), L"<varUINT></varUINT>"},
                      ScalarCase{"Single", _variant_t(1.5f), L""},
                      ScalarCase{"Int64", _variant_t(Typed(VT_I8)), L""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace dp_ole_variant_test
}  // namespace
