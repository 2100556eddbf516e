// GUIDs: class ids, interface ids, type library ids.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "HResult.h"

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
  friend constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    return false;
  }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr IID IID_NULL = GUID_NULL;

namespace guid_detail {
constexpr int HexDigit(char c) {
  return (c >= '0' && c <= '9') ? c - '0'
         : (c >= 'a' && c <= 'f') ? c - 'a' + 10
         : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                  : -1;
}
constexpr std::uint64_t Hex(const char* s, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) {
    int d = HexDigit(s[i]);
    if (d < 0) throw "bad hex digit in GUID literal";  // a compile-time error in constant evaluation
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}
}  // namespace guid_detail

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional) at compile time, for declaring
// class and interface ids: constexpr CLSID CLSID_X = MakeGuid("{...}");
constexpr GUID MakeGuid(const char* text) {
  const char* s = text[0] == '{' ? text + 1 : text;
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "malformed GUID literal";
  GUID g{};
  g.Data1 = static_cast<std::uint32_t>(guid_detail::Hex(s, 8));
  g.Data2 = static_cast<std::uint16_t>(guid_detail::Hex(s + 9, 4));
  g.Data3 = static_cast<std::uint16_t>(guid_detail::Hex(s + 14, 4));
  g.Data4[0] = static_cast<std::uint8_t>(guid_detail::Hex(s + 19, 2));
  g.Data4[1] = static_cast<std::uint8_t>(guid_detail::Hex(s + 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<std::uint8_t>(guid_detail::Hex(s + 24 + 2 * i, 2));
  return g;
}

// "{8-4-4-4-12}" with upper-case hex digits, as StringFromGUID2 writes it.
std::wstring GuidToString(const GUID& g);
// Accepts the braced form and the bare form, any letter case. False on anything else.
bool GuidFromString(std::wstring_view text, GUID* out);

// The platform's entry points of the same meaning.
int StringFromGUID2(const GUID& g, LPOLESTR buffer, int cchMax);  // characters written with NUL, 0 if too small
// CO_E_CLASSSTRING when malformed or without braces (*out becomes GUID_NULL); a null text gives
// GUID_NULL. ProgIDs are resolved by the Com room, not here.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out);
HRESULT IIDFromString(LPCOLESTR text, IID* out);
HRESULT CoCreateGuid(GUID* out);                                   // a random (version 4) GUID

template <>
struct std::hash<GUID> {
  std::size_t operator()(const GUID& g) const noexcept {
    std::uint64_t a, b;
    static_assert(sizeof(GUID) == 16);
    std::memcpy(&a, &g, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
    return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};

// Every interface declares its id as `static constexpr IID kIid`; IidOf<T>() stands for __uuidof(T).
template <class T>
constexpr const IID& IidOf() {
  return T::kIid;
}
