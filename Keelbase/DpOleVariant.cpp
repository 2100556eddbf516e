#include "Keelbase/DpOleVariant.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

namespace {

const LocaleInfo& LocaleOf(tagLOCALE_TYPES type) {
  if (type == LOCALE_TYPE_ENGLISH_USA) {
    if (const LocaleInfo* loc = FindLocaleByName(L"English_USA.1252")) return *loc;
    if (const LocaleInfo* loc = FindLocale(LCID_EN_US)) return *loc;
  }
  return UserLocale();
}

// The array a VARIANT holds, directly or by reference; null when it holds none.
SAFEARRAY* ArrayOf(const VARIANT* v) {
  if (v == nullptr || (v->vt & VT_ARRAY) == 0) return nullptr;
  if ((v->vt & VT_BYREF) != 0) return v->pparray ? *v->pparray : nullptr;
  return v->parray;
}

// The element type of a string array (VT_BSTR or VT_VARIANT), or VT_EMPTY for any other array.
VARTYPE StringElementType(SAFEARRAY* psa) {
  VARTYPE vt = VT_EMPTY;
  if (psa == nullptr || FAILED(SafeArrayGetVartype(psa, &vt))) return VT_EMPTY;
  return (vt == VT_BSTR || vt == VT_VARIANT) ? vt : static_cast<VARTYPE>(VT_EMPTY);
}

// The lower bound and element count (upper - lower + 1, never negative) of a dimension; false when
// the array has no such dimension.
bool DimensionOf(SAFEARRAY* psa, UINT dim, LONG* lower, long long* count) {
  LONG lb = 0, ub = -1;
  if (psa == nullptr || FAILED(SafeArrayGetLBound(psa, dim, &lb)) || FAILED(SafeArrayGetUBound(psa, dim, &ub)))
    return false;
  *lower = lb;
  *count = std::max(0LL, static_cast<long long>(ub) - lb + 1);
  return true;
}

bool FitsIndex(long v) {
  return v >= std::numeric_limits<LONG>::min() && v <= std::numeric_limits<LONG>::max();
}

BSTR CopyBstr(BSTR s) { return s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr; }

std::wstring TextOf(BSTR s) { return BstrToWstring(s); }

// Takes a BSTR the caller owns and gives back its text, freeing it.
std::wstring TakeText(BSTR s) {
  std::wstring text = BstrToWstring(s);
  SysFreeString(s);
  return text;
}

std::wstring Printf2(const char* format, int a, int b, int c) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, format, a, b, c);
  return n > 0 ? std::wstring(buf, buf + n) : std::wstring();
}

// Reads an element as a VARIANT (a copy the caller clears) whatever the element type.
HRESULT GetCell(SAFEARRAY* psa, VARTYPE vt, const LONG* indices, VARIANT* out) {
  VariantInit(out);
  if (vt == VT_BSTR) {
    BSTR b = nullptr;
    HRESULT hr = SafeArrayGetElement(psa, indices, &b);
    if (FAILED(hr)) return hr;
    out->vt = VT_BSTR;
    out->bstrVal = b;
    return S_OK;
  }
  return SafeArrayGetElement(psa, indices, out);
}

// Stores a text into a string array element: the BSTR itself, or a VT_BSTR value in a VARIANT
// array (a null text stays a VT_BSTR value holding a null string).
void PutText(SAFEARRAY* psa, VARTYPE vt, const LONG* indices, BSTR value) {
  if (vt == VT_BSTR) {
    SafeArrayPutElement(psa, indices, value);
  } else if (vt == VT_VARIANT) {
    VARIANT cell;
    VariantInit(&cell);
    cell.vt = VT_BSTR;
    cell.bstrVal = value;  // the array stores its own copy
    SafeArrayPutElement(psa, indices, &cell);
  }
}

// What the dump of a VARIANT is: a text (the scalar forms, and an empty text for any type without
// one), no text at all (VT_VARIANT), or the text of the string array it holds.
enum class ScalarKind { Text, NoText, Array };

ScalarKind ScalarDump(const VARIANT& v, std::wstring& out) {
  auto valueText = [&]() {
    return TakeText(CDpOleVariant::VariantToString(v, FIELD_TYPE_DATETIME, LOCALE_TYPE_ENGLISH_USA));
  };
  switch (v.vt) {
    case VT_EMPTY: out = L"<varEmpty></varEmpty>"; return ScalarKind::Text;
    case VT_NULL: out = L"<varNull></varNull>"; return ScalarKind::Text;
    case VT_I2: out = L"<varSmallInt></varSmallInt>"; return ScalarKind::Text;
    case VT_I4: out = L"<varInteger></varInteger>"; return ScalarKind::Text;
    case VT_R8: out = L"<varDouble>" + valueText() + L"</varDouble>"; return ScalarKind::Text;
    case VT_CY: out = L"<varCurrency></varCurrency>"; return ScalarKind::Text;
    case VT_DATE: out = L"<varDate>" + valueText() + L"</varDate>"; return ScalarKind::Text;
    case VT_BSTR: out = L"<varString>" + TextOf(v.bstrVal) + L"</varString>"; return ScalarKind::Text;
    case VT_DISPATCH: out = L"<varDispatch></varDispatch>"; return ScalarKind::Text;
    case VT_ERROR: out = L"<varError></varError>"; return ScalarKind::Text;
    case VT_BOOL: out = L"<varBoolean></varBoolean>"; return ScalarKind::Text;
    case VT_VARIANT: return ScalarKind::NoText;
    case VT_UNKNOWN: out = L"<varUNKNOWN></varUNKNOWN>"; return ScalarKind::Text;
    case VT_DECIMAL: out = L"<varDECIMAL></varDECIMAL>"; return ScalarKind::Text;
    case VT_I1: out = L"<varI1></varI1>"; return ScalarKind::Text;
    case VT_UI1: out = L"<varUI1></varUI1>"; return ScalarKind::Text;
    case VT_UI2: out = L"<varUI2></varUI2>"; return ScalarKind::Text;
    case VT_UI4: out = L"<varUI4></varUI4>"; return ScalarKind::Text;
    case VT_INT: out = L"<varINT></varINT>"; return ScalarKind::Text;
    case VT_UINT: out = L"<varUINT></varUINT>"; return ScalarKind::Text;
    default: break;
  }
  const VARTYPE base = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
  if (base == (VT_ARRAY | VT_BSTR) || base == (VT_ARRAY | VT_VARIANT)) return ScalarKind::Array;
  out.clear();  // any other type (VT_R4 and VT_I8 among them) dumps as an empty text
  return ScalarKind::Text;
}

BSTR DumpResult(const std::optional<std::wstring>& text) {
  return text ? SysAllocString(std::wstring_view(*text)) : nullptr;
}

std::wstring ArrayHeader(long first, long second) {
  return L"<varArray><lwrBound>" + std::to_wstring(first) + L"</lwrBound><uprBound>" + std::to_wstring(second) +
         L"</uprBound>";
}

std::wstring Element(const std::wstring& text) { return L"<varString>" + text + L"</varString>"; }

// The text of one element of a one-dimensional VARIANT array in the dump.
std::wstring ElementDump(VARIANT& e) {
  if (e.vt == VT_EMPTY) return L"<varEmpty></varEmpty>";
  if (e.vt == VT_BSTR) return TextOf(e.bstrVal);
  if ((e.vt & VT_ARRAY) != 0) {
    SAFEARRAY* inner = ArrayOf(&e);
    if (inner != nullptr && SafeArrayGetDim(inner) == 1) return TakeText(CDpOleVariant(&e).Serialize());
    return TakeText(CDpOleVariant2Dim(&e).Serialize());
  }
  // Any other value is dumped by its text.
  VARIANT t;
  VariantInit(&t);
  std::wstring text;
  if (SUCCEEDED(VariantChangeTypeEx(&t, &e, LocaleOf(LOCALE_TYPE_ENGLISH_USA).lcid, 0, VT_BSTR)) && t.vt == VT_BSTR)
    text = TextOf(t.bstrVal);
  VariantClear(&t);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Conversions

// Both views share this one conversion, so the list renders a VT_I2 value as the table does. Texts
// are built without a length limit: a long string or a huge double is never cut.
BSTR CDpOleVariant::VariantToString(const VARIANT& value, tagFIELDS_TYPES fieldType, tagLOCALE_TYPES locale) {
  const LocaleInfo& loc = LocaleOf(locale);
  switch (value.vt) {
    case VT_I2:
    case VT_I4: {
      VARIANT t;
      VariantInit(&t);
      if (FAILED(VariantChangeTypeEx(&t, &value, loc.lcid, 0, VT_BSTR)) || t.vt != VT_BSTR) {
        VariantClear(&t);
        return nullptr;
      }
      return t.bstrVal;
    }
    case VT_R8:
      return SysAllocString(std::wstring_view(FormatFixed(value.dblVal, 6, loc)));
    case VT_DATE: {
      if (fieldType == FIELD_TYPE_DATE || fieldType == FIELD_TYPE_TIME || fieldType == FIELD_TYPE_DATETIME) {
        SYSTEMTIME st{};
        if (!VariantTimeToSystemTime(value.date, &st)) return nullptr;
        std::wstring date = Printf2("%02d/%02d/%04d", st.wMonth, st.wDay, st.wYear);
        std::wstring time = Printf2("%02d:%02d:%02d", st.wHour, st.wMinute, st.wSecond);
        if (fieldType == FIELD_TYPE_DATE) return SysAllocString(std::wstring_view(date));
        if (fieldType == FIELD_TYPE_TIME) return SysAllocString(std::wstring_view(time));
        return SysAllocString(std::wstring_view(date + L" " + time));
      }
      // Under a field type that is no date, a date prints as the locale writes it.
      VARIANT t;
      VariantInit(&t);
      if (FAILED(VariantChangeTypeEx(&t, &value, loc.lcid, 0, VT_BSTR)) || t.vt != VT_BSTR) {
        VariantClear(&t);
        return nullptr;
      }
      return t.bstrVal;
    }
    case VT_BSTR:
      return CopyBstr(value.bstrVal);
    default:
      return nullptr;
  }
}

_variant_t CDpOleVariant::StringToVariant(const VARIANT& value, tagFIELDS_TYPES fieldType, tagLOCALE_TYPES locale) {
  VARTYPE target = VT_EMPTY;
  switch (fieldType) {
    case FIELD_TYPE_STRING: return _variant_t(value);
    case FIELD_TYPE_DATE:
    case FIELD_TYPE_TIME:
    case FIELD_TYPE_DATETIME: target = VT_DATE; break;
    case FIELD_TYPE_LONG: target = VT_I4; break;
    case FIELD_TYPE_DOUBLE: target = VT_R8; break;
    default: return _variant_t();
  }
  _variant_t typed(value);
  HRESULT hr = VariantChangeTypeEx(&typed, &typed, LocaleOf(locale).lcid, 0, target);
  if (FAILED(hr)) _com_issue_error(hr);
  return typed;
}

// ---------------------------------------------------------------------------------------------
// CDpOleVariant

CDpOleVariant::CDpOleVariant(VARIANT* pVariant) : m_pVariant(pVariant) {}

CDpOleVariant::CDpOleVariant(VARIANT* pVariant, const std::wstring* strings, int count) : m_pVariant(pVariant) {
  if (pVariant == nullptr) return;
  VariantInit(pVariant);
  if (count < 0) count = 0;
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(count));
  if (psa == nullptr) return;
  if (strings != nullptr) {
    for (LONG i = 0; i < count; ++i) {
      BSTR b = SysAllocString(std::wstring_view(strings[i]));
      SafeArrayPutElement(psa, &i, b);
      SysFreeString(b);
    }
  }
  pVariant->vt = VT_ARRAY | VT_BSTR;
  pVariant->parray = psa;
}

CDpOleVariant::~CDpOleVariant() = default;

SAFEARRAY* CDpOleVariant::GetArrayPtr() const { return ArrayOf(m_pVariant); }

BSTR CDpOleVariant::GetString(int index) const {
  SAFEARRAY* psa = GetArrayPtr();
  const VARTYPE vt = StringElementType(psa);
  if (vt == VT_EMPTY || SafeArrayGetDim(psa) != 1) return nullptr;
  const LONG idx = index;
  VARIANT cell;
  if (FAILED(GetCell(psa, vt, &idx, &cell))) return nullptr;
  BSTR result = nullptr;
  if (cell.vt == VT_BSTR) {
    result = cell.bstrVal;
    cell.vt = VT_EMPTY;  // the text now belongs to the caller
  } else if (cell.vt == (VT_BYREF | VT_BSTR) && cell.pbstrVal != nullptr) {
    result = CopyBstr(*cell.pbstrVal);
  }
  VariantClear(&cell);
  return result;
}

void CDpOleVariant::SetString(int index, BSTR value) {
  SAFEARRAY* psa = GetArrayPtr();
  const VARTYPE vt = StringElementType(psa);
  if (vt == VT_EMPTY || SafeArrayGetDim(psa) != 1) return;
  const LONG idx = index;
  PutText(psa, vt, &idx, value);
}

int CDpOleVariant::GetNumElements() const {
  SAFEARRAY* psa = GetArrayPtr();
  LONG lb = 0;
  long long count = 0;
  if (!DimensionOf(psa, 1, &lb, &count)) return 0;
  return static_cast<int>(std::min<long long>(count, std::numeric_limits<int>::max()));
}

LONG CDpOleVariant::GetLowerBound() const {
  SAFEARRAY* psa = GetArrayPtr();
  LONG lb = 0;
  long long count = 0;
  if (!DimensionOf(psa, 1, &lb, &count)) return 0;
  return lb;
}

BSTR CDpOleVariant::Serialize() const {
  if (m_pVariant == nullptr) return nullptr;
  std::wstring text;
  switch (ScalarDump(*m_pVariant, text)) {
    case ScalarKind::Text: return SysAllocString(std::wstring_view(text));
    case ScalarKind::NoText: return nullptr;
    case ScalarKind::Array: break;
  }
  SAFEARRAY* psa = GetArrayPtr();
  const VARTYPE vt = StringElementType(psa);
  LONG lb = 0;
  long long count = 0;
  if (vt == VT_EMPTY || SafeArrayGetDim(psa) != 1 || !DimensionOf(psa, 1, &lb, &count)) return nullptr;

  // The header carries the lower bound and the upper bound plus 1. "<row>" is always written, so an
  // array without elements still dumps as "<row></row>" and its tags stay balanced.
  std::wstring out = ArrayHeader(lb, static_cast<long>(lb + count)) + L"<row>";
  for (long long k = 0; k < count; ++k) {
    const LONG i = static_cast<LONG>(lb + k);
    VARIANT e;
    std::wstring element;
    if (SUCCEEDED(GetCell(psa, vt, &i, &e))) element = vt == VT_BSTR ? TextOf(e.bstrVal) : ElementDump(e);
    VariantClear(&e);
    out += Element(element);
  }
  out += L"</row></varArray>";
  return DumpResult(out);
}

// ---------------------------------------------------------------------------------------------
// CDpOleVariant2Dim

namespace {

// The table of a view and its element type, or null when the VARIANT holds no two-dimensional
// string table.
SAFEARRAY* TableOf(VARIANT* v, VARTYPE* vt) {
  SAFEARRAY* psa = ArrayOf(v);
  *vt = StringElementType(psa);
  if (*vt == VT_EMPTY || SafeArrayGetDim(psa) != 2) return nullptr;
  return psa;
}

}  // namespace

CDpOleVariant2Dim::CDpOleVariant2Dim(VARIANT* pVariant) : m_pVariant(pVariant) {}

CDpOleVariant2Dim::CDpOleVariant2Dim(VARIANT* pVariant, const std::wstring* cells, long rows, long columns,
                                     VARTYPE elementType)
    : m_pVariant(pVariant) {
  if (pVariant == nullptr) return;
  VariantInit(pVariant);
  if (rows < 0 || columns < 0 || !FitsIndex(rows) || !FitsIndex(columns)) return;
  if (elementType != VT_BSTR && elementType != VT_VARIANT) return;
  SAFEARRAYBOUND bounds[2];
  bounds[0].cElements = static_cast<ULONG>(columns);  // dimension 1: the column
  bounds[0].lLbound = 0;
  bounds[1].cElements = static_cast<ULONG>(rows);  // dimension 2: the row
  bounds[1].lLbound = 0;
  SAFEARRAY* psa = SafeArrayCreate(elementType, 2, bounds);
  if (psa == nullptr) return;
  if (cells != nullptr) {
    for (long r = 0; r < rows; ++r) {
      for (long c = 0; c < columns; ++c) {
        const LONG indices[2] = {static_cast<LONG>(c), static_cast<LONG>(r)};
        BSTR b = SysAllocString(std::wstring_view(cells[r * columns + c]));
        PutText(psa, elementType, indices, b);
        SysFreeString(b);
      }
    }
  }
  pVariant->vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
  pVariant->parray = psa;
}

CDpOleVariant2Dim::~CDpOleVariant2Dim() = default;

SAFEARRAY* CDpOleVariant2Dim::GetArrayPtr() const { return ArrayOf(m_pVariant); }

BSTR CDpOleVariant2Dim::GetString(long row, long column, tagFIELDS_TYPES fieldType, tagLOCALE_TYPES locale) const {
  VARTYPE vt;
  SAFEARRAY* psa = TableOf(m_pVariant, &vt);
  if (psa == nullptr || !FitsIndex(row) || !FitsIndex(column)) return nullptr;
  const LONG indices[2] = {static_cast<LONG>(column), static_cast<LONG>(row)};
  VARIANT cell;
  if (FAILED(GetCell(psa, vt, indices, &cell))) return nullptr;
  BSTR result = nullptr;
  if (vt == VT_BSTR) {
    result = cell.bstrVal;
    cell.vt = VT_EMPTY;
  } else if (cell.vt == VT_EMPTY) {
    result = SysAllocString(std::wstring_view());
  } else {
    result = VariantToString(cell, fieldType, locale);
  }
  VariantClear(&cell);
  return result;
}

void CDpOleVariant2Dim::SetString(long row, long column, BSTR value) {
  VARTYPE vt;
  SAFEARRAY* psa = TableOf(m_pVariant, &vt);
  if (psa == nullptr || !FitsIndex(row) || !FitsIndex(column)) return;
  const LONG indices[2] = {static_cast<LONG>(column), static_cast<LONG>(row)};
  PutText(psa, vt, indices, value);
}

void CDpOleVariant2Dim::SetString(long row, long column, const VARIANT& value) {
  VARTYPE vt;
  SAFEARRAY* psa = TableOf(m_pVariant, &vt);
  if (psa == nullptr || !FitsIndex(row) || !FitsIndex(column)) return;
  const LONG indices[2] = {static_cast<LONG>(column), static_cast<LONG>(row)};
  if (vt == VT_VARIANT) {
    // The cell takes the value itself: a reference would point into storage the table outlives.
    VARIANT own;
    VariantInit(&own);
    if (SUCCEEDED(VariantCopyInd(&own, &value))) SafeArrayPutElement(psa, indices, &own);
    VariantClear(&own);
    return;
  }
  if (value.vt == VT_BSTR) {
    SafeArrayPutElement(psa, indices, value.bstrVal);
    return;
  }
  VARIANT text;
  VariantInit(&text);
  if (SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)) && text.vt == VT_BSTR)
    SafeArrayPutElement(psa, indices, text.bstrVal);
  VariantClear(&text);
}

long CDpOleVariant2Dim::GetNumElements(bool rows) const {
  VARTYPE vt;
  SAFEARRAY* psa = TableOf(m_pVariant, &vt);
  LONG lb = 0;
  long long count = 0;
  if (!DimensionOf(psa, rows ? 2 : 1, &lb, &count)) return 0;
  return static_cast<long>(count);
}

LONG CDpOleVariant2Dim::GetLowerBound(bool rows) const {
  VARTYPE vt;
  SAFEARRAY* psa = TableOf(m_pVariant, &vt);
  LONG lb = 0;
  long long count = 0;
  if (!DimensionOf(psa, rows ? 2 : 1, &lb, &count)) return 0;
  return lb;
}

BSTR CDpOleVariant2Dim::GetStringByType(long row, long column, tagFIELDS_TYPES fieldType, tagLOCALE_TYPES inLocale,
                                        tagLOCALE_TYPES outLocale) const {
  VARTYPE vt;
  SAFEARRAY* psa = TableOf(m_pVariant, &vt);
  if (psa == nullptr || !FitsIndex(row) || !FitsIndex(column)) return nullptr;
  const LONG indices[2] = {static_cast<LONG>(column), static_cast<LONG>(row)};
  _variant_t cell;
  if (FAILED(GetCell(psa, vt, indices, &cell))) return nullptr;

  // A date cell that is empty or begins with "F" (such as "FOREVER") is no date and stays a text.
  auto keepsText = [&]() {
    return fieldType == FIELD_TYPE_DATE &&
           (SysStringLen(cell.bstrVal) == 0 || cell.bstrVal[0] == L'F');
  };
  const bool locales_differ = (inLocale == LOCALE_TYPE_ENGLISH_USA) != (outLocale == LOCALE_TYPE_ENGLISH_USA);

  if (vt == VT_BSTR) {
    // The text is returned as stored; when it was written under another locale it must at least
    // read as the field type asks.
    if (locales_differ && fieldType != FIELD_TYPE_STRING && !keepsText()) StringToVariant(cell, fieldType, inLocale);
    return cell.Detach().bstrVal;
  }
  if (cell.vt == VT_EMPTY) return SysAllocString(std::wstring_view());
  if (cell.vt == VT_BSTR && fieldType != FIELD_TYPE_STRING) {
    if (keepsText()) return VariantToString(cell, fieldType, outLocale);
    return VariantToString(StringToVariant(cell, fieldType, inLocale), fieldType, outLocale);
  }
  return VariantToString(cell, fieldType, outLocale);
}

BSTR CDpOleVariant2Dim::Serialize() const {
  if (m_pVariant == nullptr) return nullptr;
  std::wstring text;
  switch (ScalarDump(*m_pVariant, text)) {
    case ScalarKind::Text: return SysAllocString(std::wstring_view(text));
    case ScalarKind::NoText: return nullptr;
    case ScalarKind::Array: break;
  }
  VARTYPE vt;
  SAFEARRAY* psa = TableOf(m_pVariant, &vt);
  LONG lb1 = 0, lb2 = 0;
  long long columns = 0, rows = 0;
  if (!DimensionOf(psa, 1, &lb1, &columns) || !DimensionOf(psa, 2, &lb2, &rows)) return nullptr;

  // The first number is the upper bound of the rows plus 1 and the second that of the columns (the
  // row and column counts of the suite's zero-based tables).
  std::wstring out = ArrayHeader(static_cast<long>(lb2 + rows), static_cast<long>(lb1 + columns));
  for (long long r = 0; r < rows; ++r) {
    out += L"<row>";
    for (long long c = 0; c < columns; ++c)
      out += Element(TakeText(GetString(static_cast<long>(lb2 + r), static_cast<long>(lb1 + c), FIELD_TYPE_DATETIME,
                                        LOCALE_TYPE_ENGLISH_USA)));
    out += L"</row>";
  }
  out += L"</varArray>";
  return DumpResult(out);
}
