// Small helpers of the host's members: out texts, the thread's error object, list elements.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Com/Remote.h"
#include "Platform/OleAuto/OleAuto.h"

namespace lanternhost {

// Replaces the text an in/out BSTR holds (nothing for a null pointer).
inline void SetText(BSTR* out, std::wstring_view text) {
  if (!out) return;
  SysFreeString(*out);
  *out = SysAllocString(text);
}

// A caught failure leaves no error object behind on the thread.
inline void ClearError() { SetErrorInfo(0, nullptr); }

// The text of a list's first element (the element at its lower bound), following a reference;
// kSubscriptOutOfRange-style failure (0x800A0009) when the value holds no list or the list is empty.
HRESULT FirstText(const VARIANT& list, std::wstring* text);

// Every element of a list as text, in index order (a value that is no list gives none).
HRESULT ListTexts(const VARIANT& list, std::vector<std::wstring>* texts);

}  // namespace lanternhost
