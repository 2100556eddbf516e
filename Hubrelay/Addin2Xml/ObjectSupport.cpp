/*
 * Shared helpers for the request members. One raises a COM error that carries a description.
 * Others read a caller's string list from a one-dimensional SAFEARRAY and write a row-by-row BSTR
 * table back. The object generator is created by ProgID and its XML read. The rest replace an
 * in-and-out BSTR and test a prefix without regard to ASCII case. ReadStringList builds on
 * ListTexts, and GeneratorRequest works on a generator that CreateObjectGenerator made.
 */
#include "Hubrelay/Addin2Xml/ObjectSupport.h"

#include "Hubrelay/Addin2Xml/MemberSupport.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/Com.h"
#include "Platform/Com/ErrorSupport.h"

namespace hubrelay {

void RaiseWithDescription(HRESULT hr, const std::wstring& description) {
  LogMessage("\t%s", WideToUtf8(BoundText(description)).c_str());
  // The error object is set first and then fetched with GetErrorInfo, so the raised _com_error
  // carries the description.
  FailWithError(hr, description, L"Hubrelay.Addin2Xml");
  IErrorInfo* info = nullptr;
  GetErrorInfo(0, &info);
  _com_raise_error(hr, info);
}

std::optional<std::vector<std::wstring>> ListTexts(const VARIANT& value) {
  std::vector<std::wstring> items;
  // An empty argument yields an empty list, not an empty optional, so an omitted list reads as no
  // items.
  if (IsEmptyArgument(value)) return items;
  CDpOleVariant list(const_cast<VARIANT*>(&value));
  SAFEARRAY* array = list.GetArrayPtr();
  // A value that is not an array, or an array with more than one dimension, yields no value.
  if (!array || SafeArrayGetDim(array) != 1) return std::nullopt;
  // A caller's list may start at any index: its elements are read from the lower bound on.
  const int count = list.GetNumElements();
  // Reading starts at the lower bound. With lower bound 1 and 3 elements, indexes 1, 2 and 3 are
  // read.
  const long long first = list.GetLowerBound();
  items.reserve(static_cast<std::size_t>(count));
  for (long long k = 0; k < count; ++k) {
    // The returned BSTR is attached without copying, so the wrapper frees it on each pass. A null
    // or empty BSTR becomes an empty string.
    _bstr_t item(list.GetString(static_cast<int>(first + k)), false);
    items.push_back(item.length() ? std::wstring(item.str()) : std::wstring());
  }
  return items;
}

std::vector<std::wstring> ReadStringList(const VARIANT& value) {
  std::optional<std::vector<std::wstring>> items = ListTexts(value);
  if (!items) RaiseWithDescription(E_INVALIDARG, L"A list of texts was expected.");
  return std::move(*items);
}

void PutTextTable(VARIANT* out, const std::vector<std::wstring>& cells, long rows, long columns) {
  if (!out) return;
  VariantClear(out);
  CDpOleVariant2Dim(out, cells.data(), rows, columns, VT_BSTR);
  // A variant that comes back without VT_ARRAY is treated as an allocation failure.
  if (!(out->vt & VT_ARRAY)) _com_issue_error(E_OUTOFMEMORY);
}

ComPtr<IPdmObjectGen> CreateObjectGenerator(HRESULT* status) {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(kProgIdPdmObjectGen, &clsid);
  ComPtr<IPdmObjectGen> generator;
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IPdmObjectGen::kIid, reinterpret_cast<void**>(generator.put()));
  // A success that still leaves a null pointer becomes E_NOINTERFACE, so callers can go by *status
  // alone.
  if (SUCCEEDED(hr) && !generator) hr = E_NOINTERFACE;
  *status = hr;
  if (FAILED(hr)) {
    LogMessage("\tLinkweave.PdmObjectGen cannot be created: 0x%08X", static_cast<unsigned>(hr));
    return nullptr;
  }
  return generator;
}

std::wstring GeneratorRequest(IPdmObjectGen* generator) {
  BSTR xml = nullptr;
  HRESULT hr = generator->get_XML(&xml);
  // The text is wrapped before hr is checked, so it is freed even when the read fails.
  _bstr_t owned(xml, false);
  if (FAILED(hr)) _com_issue_error(hr);
  return owned.length() ? std::wstring(owned.str()) : std::wstring();
}

void ReplaceBstr(BSTR* place, const std::wstring& text) {
  // The copy is made before the old string is freed. If allocation fails, *place is left as it
  // was.
  BSTR copy = SysAllocString(std::wstring_view(text));
  if (!copy) _com_issue_error(E_OUTOFMEMORY);
  SysFreeString(*place);
  *place = copy;
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  // An empty prefix matches any text.
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (AsciiUpper(text[i]) != AsciiUpper(prefix[i])) return false;
  return true;
}

}  // namespace hubrelay
