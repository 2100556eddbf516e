// Views on the string arrays that cross every interface of the suite inside VARIANTs.
//
// A list is a one-dimensional array and a table a two-dimensional one, both zero-based, of VT_BSTR
// elements or of VT_VARIANT elements holding strings. In a table, dimension 1 is the column and
// dimension 2 the row: the cell of row r and column c sits at the index vector (c, r), so the column
// varies fastest in memory. A table travels with a one-dimensional column header whose element count
// is the table's column count.
//
// A view holds a pointer to the caller's VARIANT (holding the array directly, or by reference with
// VT_BYREF) and never frees or clears it; copies of a view refer to the same VARIANT. Every BSTR a
// member returns is new and belongs to the caller; every text or VARIANT a member is given is copied.
//
// An array that comes from a caller may have any lower bounds. Indices are the array's own: a
// reader of a caller's array walks k from 0 to GetNumElements() - 1 and reads the index
// GetLowerBound() + k (computed in 64 bits), never from 0 to the upper bound.
#pragma once

#include <string>

#include "Platform/OleAuto/OleAuto.h"

// What kind of value a cell holds, and so how it is typed and printed.
enum tagFIELDS_TYPES {
  FIELD_TYPE_STRING = 0,    // the text itself
  FIELD_TYPE_DATE = 1,      // VT_DATE, printed "%02d/%02d/%04d" (month, day, year)
  FIELD_TYPE_LONG = 2,      // VT_I4, printed in decimal digits
  FIELD_TYPE_DOUBLE = 3,    // VT_R8, printed "%f"
  FIELD_TYPE_TIME = 4,      // VT_DATE, printed "%02d:%02d:%02d" (hour, minute, second)
  FIELD_TYPE_DATETIME = 5,  // VT_DATE, printed "%02d/%02d/%04d %02d:%02d:%02d"
};

// Under which locale one conversion runs. The locale is always passed explicitly to the formatting
// and the coercions; the process-wide C locale is never switched.
enum tagLOCALE_TYPES {
  LOCALE_TYPE_ENGLISH_USA = 0,  // "English_USA.1252"
  LOCALE_TYPE_CURRENT = 1,      // the user's locale; any value but 0 means the same
};

// A one-dimensional array: a list of strings.
class CDpOleVariant {
 public:
  // Wraps the caller's VARIANT, which holds (or will hold) the array.
  explicit CDpOleVariant(VARIANT* pVariant);
  // Builds a new zero-based array of `count` VT_BSTR elements in the caller's VARIANT, which must be
  // empty (its previous value is not cleared): element i is a copy of strings[i], or a null BSTR
  // when `strings` is null. A negative count builds an empty array.
  CDpOleVariant(VARIANT* pVariant, const std::wstring* strings, int count);
  CDpOleVariant(const CDpOleVariant&) = default;
  CDpOleVariant& operator=(const CDpOleVariant&) = default;
  ~CDpOleVariant();

  // The array, read through the reference when VT_BYREF is set; null when the VARIANT holds none.
  SAFEARRAY* GetArrayPtr() const;
  // A new copy of the element's text (for a VT_VARIANT array, the string the element holds); null
  // for an index outside the array, an element that holds no string, or a VARIANT without a
  // one-dimensional string array.
  BSTR GetString(int index) const;
  // Stores a copy of the text in the element (for a VT_VARIANT array as a VT_BSTR value, also for a
  // null text). An index outside the array leaves everything untouched.
  void SetString(int index, BSTR value);
  // The number of elements, upper bound - lower bound + 1 (the upper bound plus 1 for the suite's
  // own zero-based arrays) of dimension 1; 0 without an array.
  int GetNumElements() const;
  // The lower bound of dimension 1; 0 without an array.
  LONG GetLowerBound() const;

  // The text of a value under a field type and a locale: a new BSTR, or null for a value type that
  // has no text form here.
  static BSTR VariantToString(const VARIANT& value, tagFIELDS_TYPES fieldType, tagLOCALE_TYPES locale);
  // The value typed for the field type under the locale; throws _com_error with the coercion's
  // HRESULT when it does not convert. A field type outside 0 to 5 gives an empty value.
  static _variant_t StringToVariant(const VARIANT& value, tagFIELDS_TYPES fieldType, tagLOCALE_TYPES locale);

  // The tagged text dump of the wrapped VARIANT (a new BSTR), or null.
  BSTR Serialize() const;

 private:
  VARIANT* m_pVariant;
};

// A two-dimensional array: a table of strings, addressed by row and then column.
class CDpOleVariant2Dim {
 public:
  explicit CDpOleVariant2Dim(VARIANT* pVariant);
  // Builds a new table of `rows` x `columns` cells with element type VT_BSTR or VT_VARIANT in the
  // caller's (empty) VARIANT. With `cells` given, cell (r, c) takes cells[r * columns + c], as a BSTR
  // or as a VT_BSTR value; without, BSTR cells stay null and VARIANT cells VT_EMPTY. Negative sizes or
  // another element type leave the VARIANT empty.
  CDpOleVariant2Dim(VARIANT* pVariant, const std::wstring* cells, long rows, long columns, VARTYPE elementType);
  CDpOleVariant2Dim(const CDpOleVariant2Dim&) = default;
  CDpOleVariant2Dim& operator=(const CDpOleVariant2Dim&) = default;
  ~CDpOleVariant2Dim();

  SAFEARRAY* GetArrayPtr() const;

  // Null when the VARIANT holds no two-dimensional string table or the cell is outside it. A VT_BSTR
  // table gives a copy of the cell as stored, whatever the field type and locale. A VT_VARIANT table
  // gives an empty text for a VT_EMPTY cell and otherwise VariantToString of the cell.
  BSTR GetString(long row, long column, tagFIELDS_TYPES fieldType, tagLOCALE_TYPES locale) const;
  // Stores a copy of the text (a VT_BSTR value in a VT_VARIANT table, also for a null text).
  // Does nothing without a two-dimensional table or outside it.
  void SetString(long row, long column, BSTR value);
  // A VT_BSTR table stores the value's text (the coercion to text for a value that is no string; a
  // value that does not coerce leaves the cell untouched); a VT_VARIANT table stores a copy of it (of
  // the value referred to, for a value given by reference).
  void SetString(long row, long column, const VARIANT& value);
  // With true the number of rows (dimension 2), with false the number of columns (dimension 1),
  // each upper bound - lower bound + 1 (the upper bound plus 1 for the suite's own zero-based
  // tables); 0 without a two-dimensional table.
  long GetNumElements(bool rows) const;
  // The lower bound of the rows (true) or of the columns (false); 0 without a two-dimensional table.
  LONG GetLowerBound(bool rows) const;

  // A cell written under `inLocale` printed for `outLocale`: texts of a VT_VARIANT table are typed
  // for the field type under the input locale and printed under the output one (a FIELD_TYPE_DATE
  // text that is empty or begins with "F" passes unchanged). A VT_BSTR table returns the cell as
  // stored, after checking, when the locales differ, that it converts to the field type. A text that
  // does not convert throws _com_error with the coercion's HRESULT.
  BSTR GetStringByType(long row, long column, tagFIELDS_TYPES fieldType, tagLOCALE_TYPES inLocale,
                       tagLOCALE_TYPES outLocale) const;

  static BSTR VariantToString(const VARIANT& value, tagFIELDS_TYPES fieldType, tagLOCALE_TYPES locale) {
    return CDpOleVariant::VariantToString(value, fieldType, locale);
  }
  static _variant_t StringToVariant(const VARIANT& value, tagFIELDS_TYPES fieldType, tagLOCALE_TYPES locale) {
    return CDpOleVariant::StringToVariant(value, fieldType, locale);
  }

  BSTR Serialize() const;

 private:
  VARIANT* m_pVariant;
};
