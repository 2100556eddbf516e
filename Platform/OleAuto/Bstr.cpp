// BSTR allocation: a header with the byte length sits before the characters.
#include "Bstr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Strings.h"

namespace {

std::atomic<long> g_allocated{0};

struct Header {
  std::uint32_t reserved;
  std::uint32_t byteLength;  // characters times sizeof(OLECHAR), without the NUL
};
static_assert(sizeof(Header) % alignof(OLECHAR) == 0);

Header* HeaderOf(BSTR s) { return reinterpret_cast<Header*>(reinterpret_cast<char*>(s) - sizeof(Header)); }

// A BSTR of `length` characters; the text is copied when given, zeroed when `zero`, else left for
// the caller to fill.
BSTR Allocate(LPCOLESTR text, std::size_t length, bool zero = true) {
  constexpr std::size_t kMaxChars = (std::numeric_limits<std::uint32_t>::max() - sizeof(Header)) / sizeof(OLECHAR) - 1;
  if (length > kMaxChars) return nullptr;
  void* block = std::malloc(sizeof(Header) + (length + 1) * sizeof(OLECHAR));
  if (!block) return nullptr;
  auto* h = static_cast<Header*>(block);
  h->reserved = 0;
  h->byteLength = static_cast<std::uint32_t>(length * sizeof(OLECHAR));
  BSTR s = reinterpret_cast<BSTR>(h + 1);
  if (text && length)
    std::memcpy(s, text, length * sizeof(OLECHAR));
  else if (length && zero)
    std::memset(s, 0, length * sizeof(OLECHAR));
  s[length] = L'\0';
  g_allocated.fetch_add(1, std::memory_order_relaxed);
  return s;
}

}  // namespace

BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  return Allocate(text, std::wcslen(text));
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) { return Allocate(text, length); }

BSTR SysAllocString(std::wstring_view text) {
  return Allocate(text.data(), text.size());
}

BSTR SysAllocStringFromUtf8(std::string_view utf8) {
  BSTR s = Allocate(nullptr, Utf8WideLength(utf8), false);
  if (s) Utf8ToWide(utf8, s);
  return s;
}

BSTR SysAllocStringForWriting(UINT length) { return Allocate(nullptr, length, false); }

void SysFreeString(BSTR s) {
  if (!s) return;
  g_allocated.fetch_sub(1, std::memory_order_relaxed);
  std::free(HeaderOf(s));
}

UINT SysStringLen(BSTR s) { return s ? HeaderOf(s)->byteLength / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR s) { return s ? HeaderOf(s)->byteLength : 0; }

BOOL SysReAllocString(BSTR* s, LPCOLESTR text) {
  if (!s) return FALSE;
  if (!text) {
    SysFreeString(*s);
    *s = nullptr;
    return TRUE;
  }
  return SysReAllocStringLen(s, text, static_cast<UINT>(std::wcslen(text)));
}

BOOL SysReAllocStringLen(BSTR* s, LPCOLESTR text, UINT length) {
  if (!s) return FALSE;
  // Allocate first: text may point into the old string.
  BSTR fresh = Allocate(text, length);
  if (!fresh) return FALSE;
  SysFreeString(*s);
  *s = fresh;
  return TRUE;
}

long SysAllocatedCount() { return g_allocated.load(std::memory_order_relaxed); }
