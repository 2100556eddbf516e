// VARIANT: the self-describing value of OLE Automation, and its coercions.
#pragma once

#include "Bstr.h"
#include "HResult.h"
#include "SafeArray.h"
#include "Types.h"
#include "Unknown.h"

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_RECORD = 36,  // a user-defined type; no VARIANT of this layer holds one
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    CY* pcyVal;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    DECIMAL* pdecVal;
    CHAR* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
    DECIMAL decVal;  // VT_DECIMAL (kept inside the union here, not overlaying vt)
  };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

// Accessors in the platform's style.
#define V_VT(v) ((v)->vt)
#define V_ISBYREF(v) (((v)->vt & VT_BYREF) != 0)
#define V_ISARRAY(v) (((v)->vt & VT_ARRAY) != 0)
#define V_BSTR(v) ((v)->bstrVal)
#define V_BSTRREF(v) ((v)->pbstrVal)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_UI1(v) ((v)->bVal)
#define V_R8(v) ((v)->dblVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_DATE(v) ((v)->date)
#define V_ERROR(v) ((v)->scode)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_ARRAY(v) ((v)->parray)
#define V_ARRAYREF(v) ((v)->pparray)
#define V_VARIANTREF(v) ((v)->pvarVal)

void VariantInit(VARIANT* v);                      // VT_EMPTY
HRESULT VariantClear(VARIANT* v);                  // frees what the value owns; DISP_E_BADVARTYPE for an unknown type
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);     // deep: new BSTR, copied array, AddRef; by-ref values copied as references
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);  // as VariantCopy, following one VT_BYREF level

// The VARIANT a value stands for: a VT_BYREF | VT_VARIANT reference (as late-bound callers pass
// their own variables) is followed, also through a chain of them; a null reference, or a chain
// longer than 8, is given back as it stands.
const VARIANT& ReferencedVariant(const VARIANT& value);
VARIANT& ReferencedVariant(VARIANT& value);
// (dest may be src; E_INVALIDARG for a null reference). dest must hold a valid VARIANT: it is cleared.

// Coercion flags of VariantChangeType.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;   // VT_BOOL to text as "True"/"False" (else "-1"/"0")
constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
constexpr USHORT VARIANT_LOCALBOOL = 0x10;

// Coerces src to vt into dest (dest may be src). Without flags, as the platform does it:
//  - numbers among themselves, with DISP_E_OVERFLOW when the value does not fit (reals round half
//    to even into integers);
//  - every scalar to text under the locale (VT_DATE as the short date, the time, or both; reals with
//    up to 15 significant digits and the locale's decimal separator; VT_BOOL its number, "-1"/"0");
//  - text to scalars under the locale, DISP_E_TYPEMISMATCH for text that does not convert
//    ("True", "False", "#TRUE#", "#FALSE#" and numbers become VT_BOOL);
//  - VT_EMPTY to a zero, an empty text or VARIANT_FALSE; VT_NULL to anything but VT_NULL fails;
//    every scalar to VT_NULL;
//  - VT_DISPATCH to a scalar through its default member (DISPID_VALUE), unless VARIANT_NOVALUEPROP.
// By-reference sources are read through the reference; the result is never by reference.
// In detail, where the platform leaves room:
//  - a failed coercion leaves dest as it was; dest must hold a valid VARIANT (it is cleared);
//  - a VT_BOOL is the number it holds in every type it becomes (VARIANT_TRUE is -1; a 1 that C code
//    wrote stays 1, "1" as text); the unsigned types take its bits (VARIANT_TRUE is 255 as VT_UI1)
//    and VT_I1 its low byte (128 is -128, -129 is 127); VT_DECIMAL takes its sign only (-1 for any
//    negative number, 1 for any positive one);
//    any nonzero number becomes VARIANT_TRUE, never 1; VARIANT_ALPHABOOL writes "True"/"False"
//    for zero and nonzero, VARIANT_LOCALBOOL the locale's names ("Wahr");
//  - text to VT_BOOL: "True"/"False" in any case, the locale's names, "#TRUE#"/"#FALSE#", or a
//    number (nonzero is true);
//  - integers from reals, currency and decimals round half to even (2.5 -> 2, 3.5 -> 4), then
//    DISP_E_OVERFLOW outside the type; VT_R4 overflows beyond FLT_MAX; VT_DATE outside the years
//    100 to 9999 overflows;
//  - reals are written with up to 15 significant digits (VT_R4 7, an exact half rounding away from
//    zero: 654322.25 is "654322.3"), in full from 1E-11 up ("0.1", "0.000056789",
//    "0.00000000001"), with an exponent below that and from the 16th (VT_R4 8th) integer digit
//    on ("1.5E-12", "1E+20"); VT_CY and VT_DECIMAL with their digits, trailing zeros of the
//    fraction dropped ("1.5"); integers plainly, without group separators;
//  - a VT_R4 becomes a VT_DECIMAL through its seven digits (0.4 is 0.4, scale 1);
//  - a VT_DECIMAL with a scale beyond 28 or a sign byte other than 0 and DECIMAL_NEG converts to
//    nothing (E_INVALIDARG);
//  - text to numbers: blanks around, a leading sign, the locale's group separators (anywhere
//    between digits) and decimal separator, an exponent; anything else is DISP_E_TYPEMISMATCH;
//  - VT_EMPTY becomes 0, "" (an empty, non-null text), VARIANT_FALSE, or a null object;
//  - VT_NULL converts to VT_NULL only; to VT_EMPTY from anything but VT_NULL and VT_ERROR
//    succeeds; every scalar but VT_ERROR converts to VT_NULL (an object does not);
//  - VT_ERROR converts to nothing but itself, and nothing else converts to VT_ERROR;
//  - VT_DISPATCH <-> VT_UNKNOWN by QueryInterface (E_NOINTERFACE when the object has no
//    IDispatch); a scalar from an object reads DISPID_VALUE and passes on the call's failure; the
//    value of that value is not looked for (an object answering an object is a mismatch);
//  - arrays convert only to their own type (a deep copy);
//  - DISP_E_BADVARTYPE for a target that is by reference, VT_VARIANT, VT_RECORD, VT_VOID, VT_HRESULT
//    or unknown; but a VT_BOOL, VT_NULL or VT_ERROR (also by reference) asked for VT_VARIANT or
//    VT_RECORD is DISP_E_TYPEMISMATCH;
//  - an LCID the layer does not know is read as the user's locale.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT wFlags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, USHORT wFlags, VARTYPE vt);

// Convenience: the value read through one VT_BYREF level (a view, nothing copied); src itself when
// it is not by reference; the referenced VARIANT itself for VT_VARIANT | VT_BYREF; null when the
// reference is null. Nothing is owned by the view: never clear it.
const VARIANT* VariantDeref(const VARIANT* v, VARIANT* scratch);
