// Runs of ASCII characters, read and converted several at a time: the string conversions' own
// (Strings.cpp), kept inline here for the loops that convert text in pieces (the table reader's
// short values, the XML checks' blocks of sixty-four characters). NarrowAsciiPrefix in Strings.h
// is the conversion of a wide run as far as it goes, with the processor's widest steps (the ones
// Processor.h says this processor runs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ascii {

static_assert(sizeof(wchar_t) == 4, "a character is 32 bits");

inline std::uint64_t Load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
inline std::uint32_t Load4(const char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// How many of the n bytes at p, from the first, are ASCII: where a run of ASCII ends in a text
// being decoded. Read eight (or four) bytes at a time, the last piece overlapping the one before
// it, so that no byte outside the text is touched and short texts take no loop of single bytes.
inline std::size_t Length(const char* p, std::size_t n) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
      if (const std::uint64_t high = Load8(p + i) & kHigh) return i + static_cast<std::size_t>(__builtin_ctzll(high)) / 8;
    if (i == n) return n;
    // The bytes before i are ASCII: the first high bit of the last word is past them.
    if (const std::uint64_t high = Load8(p + n - 8) & kHigh)
      return n - 8 + static_cast<std::size_t>(__builtin_ctzll(high)) / 8;
    return n;
  }
  if (n >= 4) {
    if (const std::uint32_t high = Load4(p) & 0x80808080u) return static_cast<std::size_t>(__builtin_ctz(high)) / 8;
    if (const std::uint32_t high = Load4(p + n - 4) & 0x80808080u)
      return n - 4 + static_cast<std::size_t>(__builtin_ctz(high)) / 8;
    return n;
  }
#endif
  std::size_t i = 0;
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

// Whether the text is all ASCII (its characters are its bytes): for a whole value, which is
// mostly short and mostly ASCII, its words are gathered without a branch each.
inline bool IsAscii(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t high = 0;
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) high |= Load8(p + i);
    high |= Load8(p + n - 8);
  } else if (n >= 4) {
    high = Load4(p) | Load4(p + n - 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
  }
  return (high & 0x8080808080808080ull) == 0;
}

// Writes the n ASCII bytes at p as characters into `out` (room for n), sixteen, eight or four at
// a time, the last piece overlapping the one before it.
inline void Widen(const char* p, std::size_t n, wchar_t* out) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  if (n >= 16) {
    auto sixteen = [&](std::size_t at) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      const __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_unpacklo_epi16(low, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 4), _mm_unpackhi_epi16(low, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 8), _mm_unpacklo_epi16(high, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 12), _mm_unpackhi_epi16(high, zero));
    };
    std::size_t at = 0;
    for (; at + 16 <= n; at += 16) sixteen(at);
    if (at < n) sixteen(n - 16);
    return;
  }
  if (n >= 8) {
    auto eight = [&](std::size_t at) {
      const __m128i shorts = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + at)), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_unpacklo_epi16(shorts, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 4), _mm_unpackhi_epi16(shorts, zero));
    };
    if (n > 8) eight(0);
    eight(n - 8);
    return;
  }
  if (n >= 4) {
    auto four = [&](std::size_t at) {
      const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(Load4(p + at)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
    };
    four(0);
    four(n - 4);
    return;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(p[i]);
}

#if defined(__SSE2__)
// Whether the sixteen characters at w are all ASCII.
inline bool Ascii16(const wchar_t* w) {
  const auto* in = reinterpret_cast<const __m128i*>(w);
  const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(in), _mm_loadu_si128(in + 1)),
                                   _mm_or_si128(_mm_loadu_si128(in + 2), _mm_loadu_si128(in + 3)));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, _mm_set1_epi32(~0x7F)), _mm_setzero_si128())) == 0xFFFF;
}

// Sixteen characters at w as bytes into `out`; false, and nothing written, when one is not ASCII.
inline bool Narrow16(const wchar_t* w, char* out) {
  if (!Ascii16(w)) return false;
  const auto* in = reinterpret_cast<const __m128i*>(w);
  const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
  const __m128i c = _mm_loadu_si128(in + 2), d = _mm_loadu_si128(in + 3);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
  return true;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Thirty-two characters at w as bytes, in `out`, for processors with AVX2; false when one is not
// ASCII (then `out` is not the characters).
__attribute__((target("avx2"))) inline bool Narrow32(const wchar_t* w, __m256i& out) {
  const auto* in = reinterpret_cast<const __m256i*>(w);
  const __m256i a = _mm256_loadu_si256(in), b = _mm256_loadu_si256(in + 1);
  const __m256i c = _mm256_loadu_si256(in + 2), d = _mm256_loadu_si256(in + 3);
  const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
  // Packing works within 128-bit lanes: dword j of the result is in dword 4 (j % 2) + j / 2.
  const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  out = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  return _mm256_testz_si256(any, _mm256_set1_epi32(~0x7F)) != 0;
}
#endif

}  // namespace ascii
