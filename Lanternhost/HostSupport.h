// Small helpers of the host's members: out texts, the thread's error object, list elements.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// Whether a failed call to another process failed because that process is gone (its connection
// broke, it died, or its object is no longer there), not because it refused the call.
inline bool IsPeerGone(HRESULT hr) {
  constexpr HRESULT kServerDied = static_cast<HRESULT>(0x80010007u);        // RPC_E_SERVER_DIED
  constexpr HRESULT kServerDiedDne = static_cast<HRESULT>(0x80010012u);     // RPC_E_SERVER_DIED_DNE
  constexpr HRESULT kServerUnavailable = static_cast<HRESULT>(0x800706BAu);  // RPC_S_SERVER_UNAVAILABLE
  constexpr HRESULT kCallFailed = static_cast<HRESULT>(0x800706BEu);         // RPC_S_CALL_FAILED
  return hr == RPC_E_DISCONNECTED || hr == CO_E_OBJNOTCONNECTED || hr == kServerDied || hr == kServerDiedDne ||
         hr == kServerUnavailable || hr == kCallFailed;
}

// The text of a list's first element (the element at its lower bound), following a reference;
// kSubscriptOutOfRange-style failure (0x800A0009) when the value holds no list or the list is empty.
HRESULT FirstText(const VARIANT& list, std::wstring* text);

// Every element of a list as text, in index order (a value that is no list gives none).
HRESULT ListTexts(const VARIANT& list, std::vector<std::wstring>* texts);

}  // namespace lanternhost
