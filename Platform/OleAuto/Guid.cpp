// GUID text forms and random GUIDs.
#include "Guid.h"

#include <mutex>
#include <random>

namespace {

// Upper-case digits, indexed by a 4-bit value from 0 to 15, so every text GuidToString writes is
// upper case.
constexpr wchar_t kHex[] = L"0123456789ABCDEF";

// Writes the lowest `digits` nibbles of v, most significant first, and ignores any higher bits: v
// = 0xAB with digits = 4 gives "00AB".
void PutHex(std::wstring& out, std::uint64_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
}

// Reads exactly `digits` characters starting at pos, in either letter case, without checking
// bounds, so callers must pass a range inside s; on a non-hex character it returns false and
// leaves *out untouched.
bool ReadHex(std::wstring_view s, std::size_t pos, int digits, std::uint64_t* out) {
  std::uint64_t v = 0;
  for (int i = 0; i < digits; ++i) {
    wchar_t c = s[pos + i];
    int d = (c >= L'0' && c <= L'9')   ? c - L'0'
            : (c >= L'a' && c <= L'f') ? c - L'a' + 10
            : (c >= L'A' && c <= L'F') ? c - L'A' + 10
                                       : -1;
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  *out = v;
  return true;
}

}  // namespace

std::wstring GuidToString(const GUID& g) {
  std::wstring s;
  // Two braces, four dashes and 32 digits make 38 characters.
  s.reserve(38);
  s.push_back(L'{');
  PutHex(s, g.Data1, 8);
  s.push_back(L'-');
  PutHex(s, g.Data2, 4);
  s.push_back(L'-');
  PutHex(s, g.Data3, 4);
  s.push_back(L'-');
  PutHex(s, g.Data4[0], 2);
  PutHex(s, g.Data4[1], 2);
  s.push_back(L'-');
  // Data4 is split over two groups: bytes 0 and 1 make the fourth group, and bytes 2 to 7 make the
  // twelve-digit last one.
  for (int i = 2; i < 8; ++i) PutHex(s, g.Data4[i], 2);
  s.push_back(L'}');
  return s;
}

bool GuidFromString(std::wstring_view text, GUID* out) {
  if (!out) return false;
  std::wstring_view s = text;
  // A 38-character text is cut down to its bare 36 characters, and any other length is refused;
  // this keeps the fixed indexes below inside the view.
  if (s.size() == 38) {
    if (s.front() != L'{' || s.back() != L'}') return false;
    s = s.substr(1, 36);
  } else if (s.size() != 36) {
    return false;
  }
  if (s[8] != L'-' || s[13] != L'-' || s[18] != L'-' || s[23] != L'-') return false;
  // The result is built in g and copied to *out only after every group has parsed, so a failed
  // parse leaves *out as it was.
  GUID g{};
  std::uint64_t v = 0;
  if (!ReadHex(s, 0, 8, &v)) return false;
  g.Data1 = static_cast<std::uint32_t>(v);
  if (!ReadHex(s, 9, 4, &v)) return false;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!ReadHex(s, 14, 4, &v)) return false;
  g.Data3 = static_cast<std::uint16_t>(v);
  for (int i = 0; i < 2; ++i) {
    if (!ReadHex(s, 19 + 2 * i, 2, &v)) return false;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  for (int i = 0; i < 6; ++i) {
    if (!ReadHex(s, 24 + 2 * i, 2, &v)) return false;
    g.Data4[2 + i] = static_cast<std::uint8_t>(v);
  }
  *out = g;
  return true;
}

// The text needs 39 characters including the NUL; a null or shorter buffer gets nothing and the
// call returns 0.
int StringFromGUID2(const GUID& g, LPOLESTR buffer, int cchMax) {
  std::wstring s = GuidToString(g);
  if (!buffer || cchMax < static_cast<int>(s.size()) + 1) return 0;
  std::copy(s.begin(), s.end(), buffer);
  buffer[s.size()] = L'\0';
  return static_cast<int>(s.size()) + 1;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out) {
  if (!out) return E_INVALIDARG;
  if (!text) {
    *out = GUID_NULL;
    return S_OK;
  }
  // Only the braced form is a class string.
  std::wstring_view s(text);
  // The length check refuses the bare 36-character form, which GuidFromString alone would accept.
  if (s.size() != 38 || !GuidFromString(s, out)) {
    *out = GUID_NULL;
    return CO_E_CLASSSTRING;
  }
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, IID* out) { return CLSIDFromString(text, out); }

HRESULT CoCreateGuid(GUID* out) {
  if (!out) return E_INVALIDARG;
  // The mutex and engine are shared by every call, and the engine is seeded once on the first
  // call; the lock serialises the two draws so concurrent callers never step the engine at the
  // same time.
  static std::mutex mutex;
  static std::mt19937_64 engine{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  std::uint64_t a, b;
  {
    std::lock_guard<std::mutex> lock(mutex);
    a = engine();
    b = engine();
  }
  GUID g{};
  g.Data1 = static_cast<std::uint32_t>(a >> 32);
  g.Data2 = static_cast<std::uint16_t>(a >> 16);
  // Bits 12 to 15 of a are replaced by 4: low bits 0xABCD give 0x4BCD.
  g.Data3 = static_cast<std::uint16_t>((a & 0x0FFF) | 0x4000);  // version 4
  // Data4[0] takes the lowest byte of b and Data4[7] the highest.
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(b >> (8 * i));
  // The top two bits become 10: a byte of 0xFF becomes 0xBF.
  g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  *out = g;
  return S_OK;
}
