// Conversions between wide strings and byte encodings, and locale-independent case folding.
#include "Strings.h"

#include <cstdint>
#include <cstring>

#include "AsciiRuns.h"
#include "Processor.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalar(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Windows-1252 characters 0x80 to 0x9F; the five the code page leaves undefined map to themselves.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::uint32_t Upper(std::uint32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x131) return 'I';
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
    if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c & 1) ? c - 1 : c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) return (c & 1) ? c - 1 : c;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;
  return c;
}

std::uint32_t Lower(std::uint32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c & 1) ? c : c + 1;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) return (c & 1) ? c : c + 1;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

}  // namespace

namespace {

// The end of the run of ASCII bytes that starts at i (n when the text ends first).
std::size_t AsciiRunEnd(const unsigned char* p, std::size_t i, std::size_t n) {
  return i + ascii::Length(reinterpret_cast<const char*>(p) + i, n - i);
}

// Decodes the sequence that starts with the non-ASCII byte at i into *c (U+FFFD for an invalid
// one) and returns where the next character starts.
std::size_t DecodeSequence(const unsigned char* p, std::size_t i, std::size_t n, std::uint32_t* c) {
  const unsigned char b = p[i];
  int extra;
  std::uint32_t min;
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1; *c = b & 0x1F; min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2; *c = b & 0x0F; min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3; *c = b & 0x07; min = 0x10000;
  } else {
    *c = kReplacement;
    return i + 1;
  }
  std::size_t j = i + 1;
  int got = 0;
  while (got < extra && j < n && (p[j] & 0xC0) == 0x80) {
    *c = (*c << 6) | (p[j] & 0x3F);
    ++j;
    ++got;
  }
  // One replacement for a malformed prefix; the next character starts after the bytes consumed.
  if (got < extra || *c < min || !IsScalar(*c)) *c = kReplacement;
  return j;
}

// Decodes UTF-8, calling ascii(first, last) for each run of ASCII bytes and put(code point) for
// every other character; invalid sequences give U+FFFD. steps(p, n), where given, crosses the
// leading steps of thirty-two ASCII bytes of the n bytes at p (ascii is told of them) and says how
// many bytes it crossed: for texts that are mostly ASCII, where the processor has AVX2. It is tried
// at the start and after each run of ASCII long enough to have filled one, so that a text of other
// characters pays a comparison a character for it.
template <class Ascii, class Put, class Steps>
void DecodeUtf8(std::string_view utf8, Ascii ascii, Put put, Steps steps) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  bool tryStep = true;
  while (i < n) {
    if (tryStep) i += steps(p + i, n - i);
    const std::size_t runEnd = AsciiRunEnd(p, i, n);
    if (runEnd > i) ascii(p + i, p + runEnd);
    tryStep = runEnd - i >= 32;
    i = runEnd;
    if (i == n) break;
    std::uint32_t c;
    i = DecodeSequence(p, i, n, &c);
    put(c);
  }
}

template <class Ascii, class Put>
void DecodeUtf8(std::string_view utf8, Ascii ascii, Put put) {
  DecodeUtf8(utf8, ascii, put, [](const unsigned char*, std::size_t) { return std::size_t{0}; });
}

std::size_t Utf8SizeOf(std::uint32_t c) {
  if (!IsScalar(c)) c = kReplacement;
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

static_assert(sizeof(wchar_t) == 4, "wide characters are 32-bit code points");

// Widens ASCII bytes into wide characters.
wchar_t* WidenAscii(const unsigned char* first, const unsigned char* last, wchar_t* out) {
  const auto n = static_cast<std::size_t>(last - first);
  ascii::Widen(reinterpret_cast<const char*>(first), n, out);
  return out + n;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Thirty-two characters a step where the processor has AVX2; returns how many it wrote.
__attribute__((target("avx2"))) std::size_t NarrowAsciiAvx2(const wchar_t* first, const wchar_t* last, char* out) {
  const wchar_t* p = first;
  while (last - p >= 32) {
    __m256i bytes;
    if (!ascii::Narrow32(p, bytes)) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (p - first)), bytes);
    p += 32;
  }
  return static_cast<std::size_t>(p - first);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// How many of the n bytes at p lie in leading steps of thirty-two ASCII bytes, where the processor
// has AVX2: a long text (a whole reply) is measured a step at a time; the rest is read as before.
__attribute__((target("avx2"))) std::size_t AsciiStepsAvx2(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; n - i >= 32; i += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    if (_mm256_movemask_epi8(bytes) != 0) break;
  }
  return i;
}

// The same steps widened into `out` as they are read; how many bytes it took.
__attribute__((target("avx2"))) std::size_t WidenAsciiStepsAvx2(const unsigned char* p, std::size_t n,
                                                                wchar_t* out) {
  std::size_t i = 0;
  for (; n - i >= 32; i += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    if (_mm256_movemask_epi8(bytes) != 0) break;
    const __m128i low = _mm256_castsi256_si128(bytes), high = _mm256_extracti128_si256(bytes, 1);
    auto* to = reinterpret_cast<__m256i*>(out + i);
    _mm256_storeu_si256(to, _mm256_cvtepu8_epi32(low));
    _mm256_storeu_si256(to + 1, _mm256_cvtepu8_epi32(_mm_srli_si128(low, 8)));
    _mm256_storeu_si256(to + 2, _mm256_cvtepu8_epi32(high));
    _mm256_storeu_si256(to + 3, _mm256_cvtepu8_epi32(_mm_srli_si128(high, 8)));
  }
  return i;
}
#endif

// The end of the run of ASCII characters that starts at i, read sixteen (or four) at a time.
std::size_t WideAsciiRunEnd(const wchar_t* w, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  while (i + 16 <= n && ascii::Ascii16(w + i)) i += 16;
#endif
  while (i + 4 <= n) {
    const auto any = static_cast<std::uint32_t>(w[i]) | static_cast<std::uint32_t>(w[i + 1]) |
                     static_cast<std::uint32_t>(w[i + 2]) | static_cast<std::uint32_t>(w[i + 3]);
    if (any >= 0x80) break;
    i += 4;
  }
  while (i < n && static_cast<std::uint32_t>(w[i]) < 0x80) ++i;
  return i;
}

// Writes one non-ASCII character as UTF-8 and returns the end of what it wrote.
char* PutUtf8(std::uint32_t c, char* out) {
  if (!IsScalar(c)) c = kReplacement;
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

std::size_t Utf8WideLength(std::string_view utf8) {
  // ASCII runs are counted without decoding.
  std::size_t count = 0;
  auto ascii = [&](const unsigned char* first, const unsigned char* last) {
    count += static_cast<std::size_t>(last - first);
  };
  auto other = [&](std::uint32_t) { ++count; };
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = ThisProcessor().avx2;
  if (avx2) {
    DecodeUtf8(utf8, ascii, other, [&](const unsigned char* at, std::size_t left) {
      const std::size_t crossed = AsciiStepsAvx2(at, left);
      count += crossed;
      return crossed;
    });
    return count;
  }
#endif
  DecodeUtf8(utf8, ascii, other);
  return count;
}

void Utf8ToWide(std::string_view utf8, wchar_t* out) {
  // An ASCII run is widened without decoding.
  auto ascii = [&](const unsigned char* first, const unsigned char* last) { out = WidenAscii(first, last, out); };
  auto other = [&](std::uint32_t c) { *out++ = static_cast<wchar_t>(c); };
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = ThisProcessor().avx2;
  if (avx2) {
    DecodeUtf8(utf8, ascii, other, [&](const unsigned char* at, std::size_t left) {
      const std::size_t crossed = WidenAsciiStepsAvx2(at, left, out);
      out += crossed;
      return crossed;
    });
    return;
  }
#endif
  DecodeUtf8(utf8, ascii, other);
}

std::wstring Utf8ToWide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  DecodeUtf8(
      utf8, [&](const unsigned char* first, const unsigned char* last) { out.append(first, last); },
      [&](std::uint32_t c) { out.push_back(static_cast<wchar_t>(c)); });
  return out;
}

std::string WideToUtf8(std::wstring_view wide) {
  std::string out(WideUtf8Length(wide), '\0');
  WideToUtf8(wide, out.data());
  return out;
}

std::size_t WideUtf8Length(std::wstring_view wide) {
  const std::size_t n = wide.size();
  std::size_t length = 0;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t runEnd = WideAsciiRunEnd(wide.data(), i, n);
    length += runEnd - i;
    i = runEnd;
    if (i == n) break;
    length += Utf8SizeOf(static_cast<std::uint32_t>(wide[i]));
    ++i;
  }
  return length;
}

void WideToUtf8(std::wstring_view wide, char* out) {
  const std::size_t n = wide.size();
  std::size_t i = 0;
  while (i < n) {
    if (static_cast<std::uint32_t>(wide[i]) < 0x80) {
      const std::size_t run = NarrowAsciiPrefix(wide.substr(i), out);
      out += run;
      i += run;
      if (i == n) break;
    }
    out = PutUtf8(static_cast<std::uint32_t>(wide[i]), out);
    ++i;
  }
}

std::size_t NarrowAsciiPrefix(std::wstring_view wide, char* out) {
  const wchar_t* first = wide.data();
  const wchar_t* last = first + wide.size();
  const wchar_t* p = first;
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = ThisProcessor().avx2;
  if (avx2) p += NarrowAsciiAvx2(first, last, out);
#endif
#if defined(__SSE2__)
  while (last - p >= 16 && ascii::Narrow16(p, out + (p - first))) p += 16;
#endif
  for (; p != last && static_cast<std::uint32_t>(*p) < 0x80; ++p) out[p - first] = static_cast<char>(*p);
  return static_cast<std::size_t>(p - first);
}

std::wstring Utf16LeToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size() / 2);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t k) -> std::uint32_t { return p[2 * k] | (p[2 * k + 1] << 8); };
  for (std::size_t k = 0; k < units; ++k) {
    std::uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      std::uint32_t v = unit(k + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00)));
        ++k;
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>((u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u));
  }
  if (bytes.size() % 2) out.push_back(static_cast<wchar_t>(kReplacement));  // a dangling byte
  return out;
}

std::string WideToUtf16Le(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size() * 2);
  auto put = [&](std::uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (wchar_t w : wide) {
    auto c = static_cast<std::uint32_t>(w);
    if (!IsScalar(c)) c = kReplacement;
    if (c >= 0x10000) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

std::wstring Cp1252ToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    out.push_back(static_cast<wchar_t>(b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : b));
  }
  return out;
}

std::wstring Latin1ToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (char ch : bytes) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(ch)));
  return out;
}

std::string WideToCp1252(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t w : wide) {
    auto c = static_cast<std::uint32_t>(w);
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char mapped = '?';
    for (int i = 0; i < 32; ++i)
      if (kCp1252High[i] == c) {
        mapped = static_cast<char>(0x80 + i);
        break;
      }
    out.push_back(mapped);
  }
  return out;
}

int CompareNoCase(std::wstring_view a, std::wstring_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t x = Upper(static_cast<std::uint32_t>(a[i]));
    std::uint32_t y = Upper(static_cast<std::uint32_t>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

std::wstring ToUpper(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = static_cast<wchar_t>(Upper(static_cast<std::uint32_t>(c)));
  return out;
}

void AppendUpper(std::wstring& out, std::wstring_view s) {
  const size_t start = out.size();
  out.append(s);
  for (size_t i = start; i < out.size(); ++i) out[i] = static_cast<wchar_t>(Upper(static_cast<std::uint32_t>(out[i])));
}

std::wstring ToLower(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = static_cast<wchar_t>(Lower(static_cast<std::uint32_t>(c)));
  return out;
}

std::wstring EscapeField(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'\\': out += L"\\\\"; break;
      case L'\t': out += L"\\t"; break;
      case L'\r': out += L"\\r"; break;
      case L'\n': out += L"\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::wstring UnescapeField(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case L't': out += L'\t'; break;
      case L'r': out += L'\r'; break;
      case L'n': out += L'\n'; break;
      default: out += text[i];
    }
  }
  return out;
}

std::wstring BoundText(std::wstring_view text, std::size_t limit) {
  if (text.size() <= limit) return std::wstring(text);
  std::wstring out(text.substr(0, limit));
  out += L" [... " + std::to_wstring(text.size() - limit) + L" more characters]";
  return out;
}
