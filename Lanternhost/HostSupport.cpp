/*
 * Reads the elements of a one-dimensional SAFEARRAY held in a VARIANT, either directly or by
 * reference, as text. FirstText takes the element at the lower bound, and ListTexts takes every
 * element. Both find the array through ListOf and convert each cell through ElementText.
 */
#include "Lanternhost/HostSupport.h"

#include "Platform/Com/ErrorSupport.h"

namespace lanternhost {

namespace {

SAFEARRAY* ListOf(const VARIANT& v) {
  if (!(v.vt & VT_ARRAY)) return nullptr;
  // A by-reference array whose reference pointer is null counts as no list.
  SAFEARRAY* psa = (v.vt & VT_BYREF) ? (v.pparray ? *v.pparray : nullptr) : v.parray;
  return psa && SafeArrayGetDim(psa) == 1 ? psa : nullptr;
}

HRESULT ElementText(SAFEARRAY* psa, VARTYPE vt, LONG index, std::wstring* text) {
  if (vt == VT_BSTR) {
    BSTR s = nullptr;
    HRESULT hr = SafeArrayGetElement(psa, &index, &s);
    if (SUCCEEDED(hr)) *text = BstrToWstring(s);
    // SysFreeString does nothing on null, so the string is released whether or not the read
    // succeeded.
    SysFreeString(s);
    return hr;
  }
  VARIANT cell;
  VariantInit(&cell);
  HRESULT hr = SafeArrayGetElement(psa, &index, &cell);
  if (SUCCEEDED(hr)) {
    // An empty cell reads as empty text, without a conversion.
    if (cell.vt == VT_EMPTY) {
      text->clear();
    } else {
      hr = VariantChangeType(&cell, &cell, 0, VT_BSTR);
      if (SUCCEEDED(hr)) *text = BstrToWstring(cell.bstrVal);
    }
  }
  VariantClear(&cell);
  return hr;
}

}  // namespace

HRESULT FirstText(const VARIANT& list, std::wstring* text) {
  SAFEARRAY* psa = ListOf(list);
  LONG lower = 0, upper = -1;
  if (psa) {
    SafeArrayGetLBound(psa, 1, &lower);
    SafeArrayGetUBound(psa, 1, &upper);
  }
  if (!psa || upper < lower) return FailWithError(static_cast<HRESULT>(0x800A0009), L"Subscript out of range", L"VixOffice");
  return ElementText(psa, list.vt & VT_TYPEMASK, lower, text);
}

HRESULT ListTexts(const VARIANT& list, std::vector<std::wstring>* texts) {
  texts->clear();
  SAFEARRAY* psa = ListOf(list);
  if (!psa) return S_OK;
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(psa, 1, &lower);
  SafeArrayGetUBound(psa, 1, &upper);
  // The counter is 64-bit, so an upper bound at LONG's maximum cannot wrap it and loop forever.
  for (long long i = lower; i <= upper; ++i) {
    std::wstring text;
    HRESULT hr = ElementText(psa, list.vt & VT_TYPEMASK, static_cast<LONG>(i), &text);
    if (FAILED(hr)) return hr;
    texts->push_back(std::move(text));
  }
  return S_OK;
}

}  // namespace lanternhost
