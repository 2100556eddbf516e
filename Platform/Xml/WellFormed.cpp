// The well-formedness of a document, checked in one pass over its UTF-8 text before pugixml builds
// the tree (pugixml itself lets much through: names, the declaration's grammar, the internal
// subset, references). A document given as wide characters is converted to UTF-8 by the same pass,
// a step ahead of where it reads. What is checked, by the XML 1.0 recommendation (fifth edition):
//
// - the XML declaration's grammar (version first, then encoding, then standalone; only at the very
//   start), processing instructions (no target "xml" in any letter case elsewhere), comments, CDATA
//   sections, characters XML cannot carry, and names by the fifth edition's name characters;
// - the document type declaration and its internal subset: element, attribute-list, entity and
//   notation declarations, comments, processing instructions, and parameter-entity references
//   between declarations (an internal parameter entity's text is read as declarations; none may
//   stand inside a declaration of the internal subset);
// - the element tree: one document element, matching end tags, no attribute twice, attribute
//   values without '<', "]]>" outside CDATA sections, character references to characters XML
//   allows, and references to entities that are declared.
//
// Entities: a reference to an internal general entity declared in the internal subset is replaced
// by its text, checked as content (it must be balanced) or as an attribute value (no '<'), and the
// document is given to pugixml with the references replaced. Each entity's text is checked once;
// a document whose references would expand to more than 10 MiB, or more than 100 times its own
// size, is refused before anything is expanded, and so is an entity that refers to itself. External
// entities and the external subset are never read: a reference to an external entity is refused.
//
// Attribute defaults and the normalisation of tokenised attribute types are not applied (the
// values stay as the document writes them).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Platform/OleAuto/AsciiRuns.h"
#include "Platform/OleAuto/Processor.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Xml/Internal.h"
#include "Platform/Xml/Names.h"

namespace Xml::detail {
namespace {

// ---- Characters -------------------------------------------------------------------------------------

enum CharClass : std::uint8_t {
  kSpace = 1,       // white space (S)
  kNameStart = 2,   // ASCII characters that may start a name
  kNameChar = 4,    // ASCII name characters
  kTextStop = 8,    // ends a run of character data: markup, references, "]]>", CR, characters to check
  kValueStop = 16,  // ends a run of an attribute value: quotes, '<', '&', characters to check
  kPubid = 32,      // characters of a public identifier
};

struct Classes {
  std::uint8_t of[256] = {};
  constexpr Classes() {
    constexpr const char* pubidMarks = "-'()+,./:=?;!*#@$_%";
    for (int c = 0; c < 256; ++c) {
      std::uint8_t k = 0;
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      const bool digit = c >= '0' && c <= '9';
      const bool control = c < 0x20 && c != '\t' && c != '\n' && c != '\r';
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') k |= kSpace;
      if (letter || c == '_' || c == ':') k |= kNameStart | kNameChar;
      if (digit || c == '-' || c == '.') k |= kNameChar;
      if (c == '<' || c == '&' || c == ']' || c == '\r' || control || c == 0xEF) k |= kTextStop;
      if (c == '<' || c == '&' || c == '"' || c == '\'' || control || c == 0xEF) k |= kValueStop;
      bool mark = false;
      for (const char* m = pubidMarks; *m; ++m) mark = mark || c == *m;
      if (c == ' ' || c == '\r' || c == '\n' || letter || digit || mark) k |= kPubid;
      of[c] = k;
    }
  }
};
constexpr Classes kClasses;

inline std::uint8_t ClassOf(char c) { return kClasses.of[static_cast<unsigned char>(c)]; }
inline bool IsSpace(char c) { return (ClassOf(c) & kSpace) != 0; }

constexpr std::uint32_t kBadChar = 0xFFFFFFFF;

// The character at p (the text is UTF-8) and its length in bytes; kBadChar for a broken sequence.
inline int Decode(const char* p, const char* end, std::uint32_t& cp) {
  const auto b = static_cast<unsigned char>(*p);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || end - p < n) {
    cp = kBadChar;
    return 1;
  }
  cp = b & (0x7F >> n);
  for (int k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(p[k]);
    if ((d & 0xC0) != 0x80) {
      cp = kBadChar;
      return 1;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  return n;
}

// ---- Runs of characters ---------------------------------------------------------------------------
//
// The long stretches of a document (names, attribute values, character data) are crossed sixteen
// bytes at a time where the processor has SSE2: each block is classified with a few comparisons
// and the first byte that needs a closer look is found from the block's bit mask. Elsewhere, and
// for the last bytes of a text, the byte table does the same one byte at a time.

#if defined(__SSE2__)
inline __m128i Load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Splat(char c) { return _mm_set1_epi8(c); }
// Bytes below 0x20 other than the listed white space (tab and line feed always; carriage return
// when `crAllowed`).
inline __m128i Controls(__m128i v, bool crAllowed) {
  const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, Splat(0x1F)), v);
  __m128i allowed = _mm_or_si128(_mm_cmpeq_epi8(v, Splat('\t')), _mm_cmpeq_epi8(v, Splat('\n')));
  if (crAllowed) allowed = _mm_or_si128(allowed, _mm_cmpeq_epi8(v, Splat('\r')));
  return _mm_andnot_si128(allowed, low);
}
inline unsigned Mask(__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
#endif

// The first byte at or after p that is not an ASCII name character, or end.
inline const char* SkipAsciiName(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i v = Load16(p);
    const __m128i lower = _mm_or_si128(v, Splat(0x20));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, Splat('a' - 1)), _mm_cmplt_epi8(lower, Splat('z' + 1)));
    const __m128i digitOrColon = _mm_and_si128(_mm_cmpgt_epi8(v, Splat('0' - 1)), _mm_cmplt_epi8(v, Splat(':' + 1)));
    const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, Splat('-')), _mm_cmpeq_epi8(v, Splat('.'))),
                                       _mm_cmpeq_epi8(v, Splat('_')));
    const unsigned stops = ~Mask(_mm_or_si128(_mm_or_si128(letter, digitOrColon), marks)) & 0xFFFF;
    if (stops) return p + __builtin_ctz(stops);
    p += 16;
  }
#endif
  while (p < end && (ClassOf(*p) & kNameChar)) ++p;
  return p;
}

// The first byte at or after p that ends a run of character data (kTextStop), or end.
inline const char* SkipText(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i v = Load16(p);
    const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, Splat('<')), _mm_cmpeq_epi8(v, Splat('&'))),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, Splat(']')), _mm_cmpeq_epi8(v, Splat('\xEF'))));
    const unsigned stops = Mask(_mm_or_si128(marks, Controls(v, false)));
    if (stops) return p + __builtin_ctz(stops);
    p += 16;
  }
#endif
  while (p < end && !(ClassOf(*p) & kTextStop)) ++p;
  return p;
}

// The first byte at or after p that ends a run of an attribute value quoted with `quote`: the
// quote, '<', '&', or a byte to check (kValueStop without the other quote), or end.
inline const char* SkipValue(const char* p, const char* end, char quote) {
#if defined(__SSE2__)
  const __m128i q = Splat(quote);
  while (end - p >= 16) {
    const __m128i v = Load16(p);
    const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, q), _mm_cmpeq_epi8(v, Splat('<'))),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, Splat('&')), _mm_cmpeq_epi8(v, Splat('\xEF'))));
    const unsigned stops = Mask(_mm_or_si128(marks, Controls(v, true)));
    if (stops) return p + __builtin_ctz(stops);
    p += 16;
  }
#endif
  const char other = quote == '"' ? '\'' : '"';
  while (p < end && (!(ClassOf(*p) & kValueStop) || *p == other)) ++p;
  return p;
}

// The end of the name (the name token when `token`) that starts at p, or null when none starts
// there.
const char* ScanNameSlow(const char* p, const char* end, bool token) {
  if (p >= end) return nullptr;
  std::uint32_t cp;
  if (const std::uint8_t k = ClassOf(*p); k & (token ? kNameChar : kNameStart)) {
    ++p;
  } else {
    const int n = Decode(p, end, cp);
    if (cp < 0x80 || !(token ? IsNameChar(static_cast<wchar_t>(cp)) : IsNameStartChar(static_cast<wchar_t>(cp))))
      return nullptr;
    p += n;
  }
  while (true) {
    p = SkipAsciiName(p, end);
    if (p >= end || static_cast<unsigned char>(*p) < 0x80) return p;
    const int n = Decode(p, end, cp);
    if (!IsNameChar(static_cast<wchar_t>(cp))) return p;
    p += n;
  }
}

// The same, with names of ASCII characters read inline.
inline const char* ScanName(const char* p, const char* end, bool token = false) {
  if (p < end && (ClassOf(*p) & (token ? kNameChar : kNameStart))) {
    const char* q = SkipAsciiName(p + 1, end);
    if (q >= end || static_cast<unsigned char>(*q) < 0x80) return q;
  }
  return ScanNameSlow(p, end, token);
}

// Whether the n bytes at a and at b are the same (short runs compared a word at a time).
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  std::uint64_t x, y;
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  std::memcpy(&x, a + n - 8, 8);
  std::memcpy(&y, b + n - 8, 8);
  return x == y;
}

// U+FFFE or U+FFFF at p (whose first byte is 0xEF).
inline bool IsNonCharacter(const char* p, const char* end) {
  return end - p >= 3 && static_cast<unsigned char>(p[1]) == 0xBF && (static_cast<unsigned char>(p[2]) & 0xFE) == 0xBE;
}

// Whether the characters of [p, end) are all characters XML can carry.
const char* FindBadChar(const char* p, const char* end) {
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return p;
    if (c == 0xEF && IsNonCharacter(p, end)) return p;
  }
  return nullptr;
}

void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool StartsWith(const char* p, const char* end, std::string_view s) {
  return static_cast<size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

std::wstring Quoted(std::string_view name) { return L"'" + Wide(name) + L"'"; }

// ---- Entities ---------------------------------------------------------------------------------------

constexpr int kMaxDepth = 4096;          // elements nested; removing a subtree takes stack in proportion
constexpr int kMaxEntityNesting = 256;   // entity references inside entity texts
constexpr int kMaxGroupNesting = 256;    // brackets of a content model
constexpr std::uint64_t kMaxExpansion = 10u << 20;
constexpr std::uint64_t kExpansionFactor = 100;

enum class Use : std::uint8_t { kContent, kAttribute };

struct Entity;

// A place in a text where the expanded document differs from the text: a reference to replace, or
// (in an entity's text) a carriage return that must stay one.
struct Site {
  std::size_t offset;  // of the '&', or of the CR
  std::size_t length;  // of the reference; 1 for a CR
  const Entity* entity;  // null for a CR
  Use use;
};

enum class Checked : std::uint8_t { kNo, kRunning, kYes };

struct Entity {
  std::string name;
  std::string text;       // replacement text (internal entities)
  bool external = false;
  bool unparsed = false;  // NDATA
  bool parameter = false;
  // Content use: checked once; the sites of its text, the deepest nesting of elements it makes, and
  // the size of its full expansion. Attribute use: checked once, with its expanded size.
  Checked content = Checked::kNo;
  std::vector<Site> sites;
  int depth = 0;
  std::uint64_t nodes = 0;  // the nodes its content makes (elements, attributes, ...)
  std::uint64_t contentSize = 0;
  Checked attribute = Checked::kNo;
  std::uint64_t attributeSize = 0;
  Checked declarations = Checked::kNo;  // parameter entities read between declarations
};

std::uint64_t Saturated(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t cap = std::uint64_t(1) << 62;
  return a >= cap || b >= cap || a + b >= cap ? cap : a + b;
}

// ---- The checker ------------------------------------------------------------------------------------

struct OpenElement {
  const char* name;
  std::size_t length;
};

// An attribute's name, with its first and last eight bytes as words (the whole name when it is
// shorter), so that names are compared and hashed without going back to their bytes.
struct AttributeName {
  // Built in place: a temporary copied into the list is written in parts and read whole, which
  // stalls the copy.
  AttributeName(const char* n, std::size_t l, std::uint64_t h, std::uint64_t t) : name(n), length(l), head(h), tail(t) {}
  // The words of the name at n (`end`: the end of the text that holds it).
  static void Words(const char* n, std::size_t l, const char* end, std::uint64_t& h, std::uint64_t& t) {
    h = t = 0;
    if (l >= 8) {
      std::memcpy(&h, n, 8);
      std::memcpy(&t, n + l - 8, 8);
    } else if (end - n >= 8 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
      std::memcpy(&h, n, 8);
      h &= (std::uint64_t(1) << (8 * l)) - 1;
    } else {
      for (std::size_t i = 0; i < l; ++i) h |= std::uint64_t(static_cast<unsigned char>(n[i])) << (8 * i);
    }
  }
  bool operator==(const AttributeName& o) const {
    return length == o.length && head == o.head && tail == o.tail &&
           (length <= 16 || std::memcmp(name + 8, o.name + 8, length - 16) == 0);
  }
  std::uint64_t Hash() const {
    std::uint64_t h = (length + 1) * 0x9E3779B97F4A7C15ull;
    h = (h ^ head) * 0xFF51AFD7ED558CCDull;
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 32);
  }
  const char* name;
  std::size_t length;
  std::uint64_t head;
  std::uint64_t tail;
};

// ---- Plain attributes -------------------------------------------------------------------------------
//
// Most start tags hold only attributes of the form ` name="value"`: white space, an ASCII name
// directly followed by '=', and a double-quoted value without references, '<', or bytes to check.
// Where the processor has AVX2 these are read sixty-four bytes at a time: the window's bytes are
// classified once into bit masks, and each attribute in it is found from the masks (its quotes,
// the white space before its name) and checked with masks of its ranges, so that the attributes of
// a window do not wait for one another. The first attribute that is not plain, and the end of the
// tag, are left to the byte-wise reading, which starts where this one stopped.
using PlainReader = const char* (*)(const char* x, const char* end, std::vector<AttributeName>& out);

const char* ReadNoPlainAttributes(const char* x, const char*, std::vector<AttributeName>&) { return x; }

#if defined(__x86_64__) && defined(__GNUC__)
#define XML_HAVE_AVX2_READER 1

struct WindowMasks {
  std::uint64_t space;     // white space
  std::uint64_t nonName;   // bytes other than ASCII name characters
  std::uint64_t quote;     // '"'
  std::uint64_t valueBad;  // '<', '&', 0xEF, and controls other than tab, LF and CR
};

__attribute__((target("avx2"))) inline __m256i Eq32(__m256i v, char c) {
  return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}

__attribute__((target("avx2"))) inline void Classify32(const char* p, std::uint32_t& space, std::uint32_t& nonName,
                                                      std::uint32_t& quote, std::uint32_t& valueBad) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i tnr = _mm256_or_si256(_mm256_or_si256(Eq32(v, '\t'), Eq32(v, '\n')), Eq32(v, '\r'));
  const __m256i lower = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
  const __m256i letter = _mm256_and_si256(_mm256_cmpgt_epi8(lower, _mm256_set1_epi8('a' - 1)),
                                          _mm256_cmpgt_epi8(_mm256_set1_epi8('z' + 1), lower));
  const __m256i digitOrColon = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('0' - 1)),
                                                _mm256_cmpgt_epi8(_mm256_set1_epi8(':' + 1), v));
  const __m256i name = _mm256_or_si256(_mm256_or_si256(letter, digitOrColon),
                                       _mm256_or_si256(_mm256_or_si256(Eq32(v, '-'), Eq32(v, '.')), Eq32(v, '_')));
  const __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v);
  const __m256i bad = _mm256_or_si256(_mm256_or_si256(Eq32(v, '<'), Eq32(v, '&')),
                                      _mm256_or_si256(Eq32(v, '\xEF'), _mm256_andnot_si256(tnr, low)));
  space = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(tnr, Eq32(v, ' '))));
  nonName = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(name));
  quote = static_cast<std::uint32_t>(_mm256_movemask_epi8(Eq32(v, '"')));
  valueBad = static_cast<std::uint32_t>(_mm256_movemask_epi8(bad));
}

inline std::uint64_t LowBits(unsigned n) { return n >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1; }

// Reads the plain attributes of the window at x, one after another from its start. Returns how
// many bytes were read (up to the end of the last value); `stop` is set where an attribute that is
// not plain, or the end of the tag, was found.
__attribute__((always_inline)) inline unsigned ReadWindow(const char* x, const char* end, const WindowMasks& m, std::vector<AttributeName>& out,
                           bool& stop) {
  unsigned from = 0;  // x + from: after the last value read
  while (from < 64) {
    const std::uint64_t rest = m.quote & ~LowBits(from);
    const std::uint64_t afterOpen = rest & (rest - 1);
    if (afterOpen == 0) break;
    const auto open = static_cast<unsigned>(__builtin_ctzll(rest));
    const auto close = static_cast<unsigned>(__builtin_ctzll(afterOpen));
    const std::uint64_t nonSpace = ~m.space & ~LowBits(from);
    const auto nameStart = static_cast<unsigned>(nonSpace ? __builtin_ctzll(nonSpace) : 64);
    // White space, an ASCII name up to '=' and the opening quote, a value without bytes to check.
    const bool plain = nameStart > from && nameStart + 1 < open && x[open - 1] == '=' &&
                       (ClassOf(x[nameStart]) & kNameStart) &&
                       ((m.nonName >> nameStart) & LowBits(open - 1 - nameStart)) == 0 &&
                       ((m.valueBad >> (open + 1)) & LowBits(close - open - 1)) == 0;
    if (!plain) {
      stop = true;
      return from;
    }
    const std::size_t length = open - 1 - nameStart;
    std::uint64_t head, tail;
    AttributeName::Words(x + nameStart, length, end, head, tail);
    out.emplace_back(x + nameStart, length, head, tail);
    from = close + 1;
  }
  stop = from == 0;
  return from;
}

__attribute__((target("avx2,bmi"))) const char* ReadPlainAttributesAvx2(const char* x, const char* end,
                                                                       std::vector<AttributeName>& out) {
  bool stop = false;
  while (!stop && end - x >= 64) {
    std::uint32_t s0, n0, q0, b0, s1, n1, q1, b1;
    Classify32(x, s0, n0, q0, b0);
    Classify32(x + 32, s1, n1, q1, b1);
    WindowMasks m;
    m.space = s0 | (std::uint64_t(s1) << 32);
    m.nonName = n0 | (std::uint64_t(n1) << 32);
    m.quote = q0 | (std::uint64_t(q1) << 32);
    m.valueBad = b0 | (std::uint64_t(b1) << 32);
    x += ReadWindow(x, end, m, out, stop);
  }
  return x;
}

__attribute__((target("avx512bw,bmi"))) inline std::uint64_t Eq64(__m512i v, char c) {
  return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c));
}

// Bytes in [lo, lo + span] (as unsigned values).
__attribute__((target("avx512bw,bmi"))) inline std::uint64_t Range64(__m512i v, char lo, char span) {
  return _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(lo)), _mm512_set1_epi8(span));
}

__attribute__((target("avx512bw,bmi"))) const char* ReadPlainAttributesAvx512(const char* x, const char* end,
                                                                             std::vector<AttributeName>& out) {
  bool stop = false;
  while (!stop && end - x >= 64) {
    __builtin_prefetch(x + 1024);
    const __m512i v = _mm512_loadu_si512(x);
    const std::uint64_t tnr = Eq64(v, '\t') | Eq64(v, '\n') | Eq64(v, '\r');
    const __m512i lower = _mm512_or_si512(v, _mm512_set1_epi8(0x20));
    const std::uint64_t name = Range64(lower, 'a', 'z' - 'a') | Range64(v, '0', ':' - '0') | Range64(v, '-', 1) |
                               Eq64(v, '_');
    const std::uint64_t control = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x20)) & ~tnr;
    WindowMasks m;
    m.space = tnr | Eq64(v, ' ');
    m.nonName = ~name;
    m.quote = Eq64(v, '"');
    m.valueBad = Eq64(v, '<') | Eq64(v, '&') | Eq64(v, '\xEF') | control;
    x += ReadWindow(x, end, m, out, stop);
  }
  return x;
}
#endif


// ---- Runs of plain attributes compared whole --------------------------------------------------------
//
// Where the processor has AVX-512 (with its byte compression), a start tag's run of plain
// attributes is read sixty-four bytes a step without looking at the attributes one by one: the
// quotes of a window give, by a running parity, which bytes lie inside values; the values are
// checked for bytes to check and the bytes outside them for the form "S+ Name=" before each value,
// all with the window's bit masks. The bytes outside the values (the white space, the names and
// the '=') are gathered into the run's outline. A tag whose outline equals that of the last tag
// found without an attribute twice has the same names in the same order, so it has none twice
// either: its names need no list. Anything else (a tag that does not end after the run, a form
// the masks do not accept, the last bytes of the text) is left to the reading above, from the
// start of the tag.

// The outline of a run: its bytes (with room for a window's store beyond them) and their number.
struct Outline {
  std::vector<char> bytes;
  std::size_t length = 0;
};

// Reads the run of plain attributes at x (just after the element's name). Returns the place after
// the run's last closing quote, with the run's outline in `out` and whether it equals `last`; null
// when there is no run or the masks cannot tell (then the caller reads the tag byte by byte).
using PlainRunReader = const char* (*)(const char* x, const char* end, Outline& out, const Outline& last,
                                       bool& same);

#if defined(XML_HAVE_AVX2_READER)
#define XML_HAVE_RUN_READER 1
#define XML_RUN_TARGET __attribute__((target("avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt,pclmul")))

__attribute__((target("pclmul"))) inline std::uint64_t Parity(std::uint64_t quotes) {
  const __m128i all = _mm_set1_epi8(static_cast<char>(0xFF));
  return static_cast<std::uint64_t>(
      _mm_cvtsi128_si64(_mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(quotes)), all, 0)));
}

// Classes of the ASCII bytes for the run reader, looked up sixty-four at a time.
enum RunClass : std::uint8_t {
  kRunSpace = 1,
  kRunNameStart = 2,
  kRunName = 4,
  kRunQuote = 8,
  kRunEqual = 16,
  kRunBad = 32,  // '<', '&', controls other than tab, LF and CR
};

struct RunClasses {
  alignas(64) std::uint8_t of[128] = {};
  constexpr RunClasses() {
    for (int c = 0; c < 128; ++c) {
      std::uint8_t k = 0;
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') k |= kRunSpace;
      if (letter || c == '_' || c == ':') k |= kRunNameStart | kRunName;
      if ((c >= '0' && c <= '9') || c == '-' || c == '.') k |= kRunName;
      if (c == '"') k |= kRunQuote;
      if (c == '=') k |= kRunEqual;
      if (c == '<' || c == '&' || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) k |= kRunBad;
      of[c] = k;
    }
  }
};
constexpr RunClasses kRunClasses;

XML_RUN_TARGET const char* ReadPlainRunAvx512(const char* x, const char* end, Outline& out, const Outline& last,
                                              bool& same) {
  std::size_t length = 0;
  if (out.bytes.size() < 256) out.bytes.resize(256);
  const __m512i tableLow = _mm512_load_si512(kRunClasses.of);
  const __m512i tableHigh = _mm512_load_si512(kRunClasses.of + 64);
  std::uint64_t inValue = 0, prevSpace = 0, prevName = 0, prevEqual = 0, prevClose = 0;
  const char* cleanEnd = nullptr;  // after the last closing quote of the windows before this one
  std::size_t cleanLength = 0;     // the outline's length there
  bool differs = false;
  // Appends the window's bytes of `taken` to the outline and compares them with the last one's.
  auto append = [&](__m512i v, std::uint64_t taken) XML_RUN_TARGET {
    const __m512i packed = _mm512_maskz_compress_epi8(taken, v);
    _mm512_storeu_si512(out.bytes.data() + length, packed);
    const auto n = static_cast<unsigned>(__builtin_popcountll(taken));
    if (length + 64 <= last.bytes.size()) {
      const __m512i other = _mm512_loadu_si512(last.bytes.data() + length);
      differs |= (_mm512_cmpneq_epi8_mask(packed, other) & LowBits(n)) != 0;
    } else {
      differs = true;
    }
    length += n;
  };
  const char* p = x;
  while (end - p >= 64) {
    const __m512i v = _mm512_loadu_si512(p);
    // Bytes from 0x80 up have no class here (the lookup reads only the low seven bits).
    const __m512i k = _mm512_maskz_permutex2var_epi8(~_mm512_movepi8_mask(v), tableLow, v, tableHigh);
    const std::uint64_t space = _mm512_test_epi8_mask(k, _mm512_set1_epi8(kRunSpace));
    const std::uint64_t nameStart = _mm512_test_epi8_mask(k, _mm512_set1_epi8(kRunNameStart));
    const std::uint64_t name = _mm512_test_epi8_mask(k, _mm512_set1_epi8(kRunName));
    const std::uint64_t quote = _mm512_test_epi8_mask(k, _mm512_set1_epi8(kRunQuote));
    const std::uint64_t equal = _mm512_test_epi8_mask(k, _mm512_set1_epi8(kRunEqual));
    const std::uint64_t bad = _mm512_test_epi8_mask(k, _mm512_set1_epi8(kRunBad)) | Eq64(v, '\xEF');
    const std::uint64_t inside = Parity(quote) ^ (0 - inValue);  // opening quotes and value bytes
    const std::uint64_t open = quote & inside, close = quote & ~inside;
    const std::uint64_t outside = ~inside & ~quote;
    const std::uint64_t so = space & outside, no = name & outside, eo = equal & outside;
    const std::uint64_t stops = outside & ~(space | name | equal);
    const std::uint64_t range = stops ? LowBits(static_cast<unsigned>(__builtin_ctzll(stops))) : ~std::uint64_t(0);
    // Values without bytes to check; '=' right before each opening quote and nowhere else; white
    // space (or the run's end) after each closing quote; names that start with a name-start
    // character after white space and end right at the '='.
    const std::uint64_t nameBefore = (no << 1) | prevName;
    const std::uint64_t faults = (inside & ~quote & bad) | (((eo << 1) | prevEqual) ^ open) |
                                 (((close << 1) | prevClose) & ~so) | (no & ((so << 1) | prevSpace) & ~nameStart) |
                                 (nameBefore & so) | (eo & ~nameBefore);
    if (faults & range) return nullptr;
    if (stops) {
      const std::uint64_t closes = close & range;
      if (!closes) {
        // The run ended in an earlier window: its outline ends at its last closing quote (and is
        // not compared: such a run does not end its tag).
        out.length = cleanLength;
        same = false;
        return cleanEnd;
      }
      const unsigned at = 63u - static_cast<unsigned>(__builtin_clzll(closes));
      append(v, outside & LowBits(at));
      out.length = length;
      same = !differs && length == last.length;
      return p + at + 1;
    }
    if (close) {
      const unsigned at = 63u - static_cast<unsigned>(__builtin_clzll(close));
      cleanEnd = p + at + 1;
      cleanLength = length + static_cast<std::size_t>(__builtin_popcountll(outside & LowBits(at)));
    }
    append(v, outside);
    if (out.bytes.size() < length + 64) out.bytes.resize(2 * (length + 64));
    inValue = inside >> 63;
    prevSpace = so >> 63;
    prevName = no >> 63;
    prevEqual = eo >> 63;
    prevClose = close >> 63;
    p += 64;
  }
  return nullptr;
}
#endif


// ---- Repeated units ---------------------------------------------------------------------------------
//
// A reply's rows repeat one shape: an empty-element tag whose attribute values alone change, and
// the same white space after it. A unit is such a tag with the text after it, up to the next '<'.
// Once a unit is checked in full, and its every double quote delimits one of its attribute values
// (all of them double-quoted and without references; its text without quotes, references or
// anything else to look at), any later unit is as well-formed as it is when the bytes outside its
// values, quotes included, are the same bytes, and its values hold none of '<', '&', a control
// other than tab, LF and CR, or a byte 0xEF (kept for the closer look).
//
// The bytes outside the values fall into pieces: the unit's head, up to its first value's opening
// quote, and after each value the bytes from its closing quote to the next value's opening quote
// (the last piece runs on through the next unit's head). The units that follow a checked one are
// read sixty-four bytes a step: the quotes' running parity gives the values' bytes, which are
// checked for bytes to look at with the step's bit masks, and at each closing quote the next piece
// is compared whole with the checked unit's. Where the text comes as wide characters still to be
// converted (see Conversion), each step first converts the text two steps ahead, so that the
// conversion's reads of memory and the comparisons overlap. A step that finds a fault, or a
// character that is not ASCII to convert, ends the reading: the units before the last unit start
// found in an earlier step are repetitions, and the rest is left to the reading above. A unit with
// a piece longer than sixty-four bytes, or with more than sixty-four values, is compared value by
// value instead (Checker::RepeatedUnits).

// The checked unit's pieces, each zero padded to sixty-four bytes, with the bits of its length.
struct UnitPieces {
  struct alignas(64) Bytes {
    char of[64];
  };
  static constexpr std::size_t kMaxPieces = 64;
  std::vector<Bytes> bytes;
  std::vector<std::uint64_t> masks;
  std::size_t count = 0;     // values in a unit
  std::size_t head = 0;      // bytes of the unit's head, its first opening quote included
  std::size_t lessThan = 0;  // where the next unit's '<' is in the last piece
  bool usable = false;       // every piece and the head fit in sixty-four bytes
  const char* headBytes = nullptr;

  // From the bytes outside the values of one unit (`kept`, `length` of them).
  void Build(const char* kept, std::size_t length) {
    std::vector<std::size_t> quotes;
    for (std::size_t i = 0; i < length; ++i)
      if (kept[i] == '"') quotes.push_back(i);
    count = quotes.size() / 2;
    usable = count >= 1 && count <= kMaxPieces && quotes[0] + 1 <= 64;
    if (!usable) return;
    head = quotes[0] + 1;
    headBytes = kept;
    bytes.assign(count, Bytes{});
    masks.assign(count, 0);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t from = quotes[2 * k + 1];
      const std::size_t to = k + 1 < count ? quotes[2 * k + 2] : length + quotes[0];
      const std::size_t n = to - from + 1;
      if (n > 64) {
        usable = false;
        return;
      }
      for (std::size_t i = 0; i < n; ++i) bytes[k].of[i] = kept[(from + i) % length];
      masks[k] = n == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1;
      if (k + 1 == count) lessThan = length - from;
    }
  }
};

// The wide text a document is converted from while it is checked (null when the text is all
// there): the text at `base` + i comes from wide[i]; `ready` is the end of the text converted.
struct Conversion {
  const wchar_t* wide;
  char* base;
  const char* ready;
};

// The start of the first unit of [x, end) that is not a repetition of the checked unit: x when the
// first one is not. `units` is set to the number of units crossed.
using RepeatReader = const char* (*)(const char* x, const char* end, const UnitPieces& pieces, Conversion* conversion,
                                     std::size_t& units);

// Prefix parity of the quotes: bit i is set when an odd number of quotes is at or below i.
inline std::uint64_t ParityPortable(std::uint64_t q) {
  q ^= q << 1;
  q ^= q << 2;
  q ^= q << 4;
  q ^= q << 8;
  q ^= q << 16;
  q ^= q << 32;
  return q;
}

// The loop shared by the readers: Step(p) converts (when converting) the block two steps ahead and
// gives the quotes and the bytes to look at of the block at p; Same(c, k) compares piece k at c
// (false when it differs). The units crossed are counted as their last values close.
template <class Reader>
inline const char* ReadUnits(Reader& r, const char* x, const char* end, const UnitPieces& u, Conversion* conversion,
                             std::size_t& units) {
  constexpr std::ptrdiff_t kStep = 64, kAhead = 2;
  units = 0;
  if (end - x < kStep * (kAhead + 2)) return x;
  // A copy the compiler keeps in registers: the text's bytes written by the conversion might
  // otherwise be taken for it.
  Conversion c = conversion ? *conversion : Conversion{nullptr, nullptr, nullptr};
  const char* lastStart = x;
  bool ready = true;
  if (conversion) {
    for (std::ptrdiff_t j = 0; ready && j < kAhead; ++j) ready = r.Convert(x + j * kStep, c);
  }
  if (ready && std::memcmp(x, u.headBytes, u.head) == 0) {
    const char* wrap = nullptr;
    std::size_t k = 0, wraps = 0;
    const std::size_t last = u.count - 1;
    std::uint64_t inValue = 0;
    for (const char* p = x; end - p >= kStep * (kAhead + 1); p += kStep) {
      if (conversion && !r.Convert(p + kAhead * kStep, c)) break;
      std::uint64_t quote, bad;
      r.Classify(p, quote, bad);
      const std::uint64_t inside = r.Parity(quote) ^ (0 - inValue);  // opening quotes and value bytes
      std::uint64_t closes = quote & ~inside;
      bool fault = (bad & inside & ~quote) != 0;
      while (closes) {
        const char* at = p + __builtin_ctzll(closes);
        closes &= closes - 1;
        fault |= !r.Same(at, k);
        wrap = k == last ? at : wrap;
        wraps += k == last;
        k = k == last ? 0 : k + 1;
      }
      if (fault) break;
      if (wrap) {
        lastStart = wrap + u.lessThan;
        units = wraps;
      }
      inValue = inside >> 63;
    }
  }
  if (conversion) conversion->ready = c.ready;
  return lastStart;
}

#if defined(XML_HAVE_AVX2_READER)
#define XML_AVX2_TARGET __attribute__((target("avx2,bmi,popcnt,pclmul")))

// Converts the sixty-four wide characters at `at` in place into bytes (with the string
// conversions' steps); false when one is not ASCII.
XML_AVX2_TARGET inline bool Convert64(const char* at, Conversion& c) {
  const std::size_t i = static_cast<std::size_t>(at - c.base);
  __m256i v0, v1;
  if (!(ascii::Narrow32(c.wide + i, v0) & ascii::Narrow32(c.wide + i + 32, v1))) return false;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.base + i), v0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.base + i + 32), v1);
  if (at + 64 > c.ready) c.ready = at + 64;
  return true;
}

#endif

#if defined(XML_HAVE_RUN_READER)
struct UnitsAvx512 {
  const UnitPieces::Bytes* bytes;
  const std::uint64_t* masks;
  __m512i tableLow, tableHigh;

  XML_RUN_TARGET static bool Convert(const char* at, Conversion& c) { return Convert64(at, c); }
  XML_RUN_TARGET void Classify(const char* p, std::uint64_t& quote, std::uint64_t& bad) const {
    const __m512i v = _mm512_loadu_si512(p);
    const __m512i k = _mm512_maskz_permutex2var_epi8(~_mm512_movepi8_mask(v), tableLow, v, tableHigh);
    quote = Eq64(v, '"');
    bad = _mm512_test_epi8_mask(k, _mm512_set1_epi8(kRunBad)) | Eq64(v, '\xEF');
  }
  XML_RUN_TARGET static std::uint64_t Parity(std::uint64_t q) { return ::Xml::detail::Parity(q); }
  XML_RUN_TARGET bool Same(const char* c, std::size_t k) const {
    const __m512i want = _mm512_load_si512(bytes[k].of);
    return _mm512_mask_cmpneq_epi8_mask(masks[k], _mm512_loadu_si512(c), want) == 0;
  }
};

XML_RUN_TARGET __attribute__((flatten)) const char* ReadRepeatedUnitsAvx512(const char* x, const char* end,
                                                                             const UnitPieces& u,
                                                                             Conversion* conversion,
                                                                             std::size_t& units) {
  UnitsAvx512 r{u.bytes.data(), u.masks.data(), _mm512_load_si512(kRunClasses.of),
                _mm512_load_si512(kRunClasses.of + 64)};
  return ReadUnits(r, x, end, u, conversion, units);
}
#endif

#if defined(XML_HAVE_AVX2_READER)

// Bytes an attribute value may not hold here, looked up by their two halves: '<', '&', 0xEF, and
// controls other than tab, LF and CR. Each high half that has such bytes has a bit; each low half
// gives the high halves it makes such a byte with.
struct BadByteHalves {
  alignas(32) std::uint8_t low[32] = {};
  alignas(32) std::uint8_t high[32] = {};
  constexpr BadByteHalves() {
    for (int l = 0; l < 16; ++l) {
      std::uint8_t k = 2;                            // 0x10-0x1F
      if (l != 0x9 && l != 0xA && l != 0xD) k |= 1;  // 0x00-0x1F
      if (l == 0x6) k |= 4;                          // '&'
      if (l == 0xC) k |= 8;                          // '<'
      if (l == 0xF) k |= 16;                         // 0xEF
      low[l] = low[l + 16] = k;
    }
    const int highs[5] = {0x0, 0x1, 0x2, 0x3, 0xE};
    for (int i = 0; i < 5; ++i) high[highs[i]] = high[highs[i] + 16] = static_cast<std::uint8_t>(1 << i);
  }
};
constexpr BadByteHalves kBadByteHalves;

XML_AVX2_TARGET inline std::uint32_t Bits32(__m256i m) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(m)); }

XML_AVX2_TARGET inline std::uint32_t Bad32(__m256i v, __m256i low, __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i l = _mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble));
  const __m256i h = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  return ~Bits32(_mm256_cmpeq_epi8(_mm256_and_si256(l, h), _mm256_setzero_si256()));
}

template <bool kLong>  // pieces of up to sixty-four bytes, else of up to thirty-two
struct UnitsAvx2 {
  const UnitPieces::Bytes* bytes;
  const std::uint64_t* masks;
  __m256i low, high;

  XML_AVX2_TARGET static bool Convert(const char* at, Conversion& c) { return Convert64(at, c); }
  XML_AVX2_TARGET void Classify(const char* p, std::uint64_t& quote, std::uint64_t& bad) const {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    quote = Bits32(Eq32(v0, '"')) | (std::uint64_t(Bits32(Eq32(v1, '"'))) << 32);
    bad = Bad32(v0, low, high) | (std::uint64_t(Bad32(v1, low, high)) << 32);
  }
  XML_AVX2_TARGET static std::uint64_t Parity(std::uint64_t q) { return ::Xml::detail::Parity(q); }
  XML_AVX2_TARGET bool Same(const char* c, std::size_t k) const {
    const auto* want = reinterpret_cast<const __m256i*>(bytes[k].of);
    std::uint64_t same = Bits32(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)),
                                                  _mm256_load_si256(want)));
    if (kLong)
      same |= std::uint64_t(Bits32(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 32)),
                                                     _mm256_load_si256(want + 1))))
              << 32;
    return (masks[k] & ~same) == 0;
  }
};

XML_AVX2_TARGET __attribute__((flatten)) const char* ReadRepeatedUnitsAvx2(const char* x, const char* end,
                                                                           const UnitPieces& u,
                                                                           Conversion* conversion,
                                                                           std::size_t& units) {
  const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(kBadByteHalves.low));
  const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(kBadByteHalves.high));
  bool shortPieces = true;
  for (const std::uint64_t m : u.masks) shortPieces = shortPieces && (m >> 32) == 0;
  if (shortPieces) {
    UnitsAvx2<false> r{u.bytes.data(), u.masks.data(), low, high};
    return ReadUnits(r, x, end, u, conversion, units);
  }
  UnitsAvx2<true> r{u.bytes.data(), u.masks.data(), low, high};
  return ReadUnits(r, x, end, u, conversion, units);
}
#endif

#if defined(__SSE2__)
// The portable reader: sixteen bytes at a time with SSE2, which every x86-64 processor has. While
// the text is converted it is ASCII, which takes fewer comparisons to classify.
template <int kChunks, bool kAscii>  // pieces of up to sixteen bytes a chunk
struct UnitsSse2 {
  const UnitPieces::Bytes* bytes;
  const std::uint64_t* masks;

  static bool Convert(const char* at, Conversion& c) {
    const std::size_t i = static_cast<std::size_t>(at - c.base);
    for (int j = 0; j < 4; ++j)
      if (!ascii::Narrow16(c.wide + i + 16 * j, c.base + i + 16 * j)) return false;
    if (at + 64 > c.ready) c.ready = at + 64;
    return true;
  }
  static void Classify(const char* p, std::uint64_t& quote, std::uint64_t& bad) {
    quote = bad = 0;
    for (int j = 0; j < 4; ++j) {
      const __m128i v = Load16(p + 16 * j);
      __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(v, Splat('<')), _mm_cmpeq_epi8(v, Splat('&')));
      if (kAscii) {
        // Signed, the bytes below 0x20 are the controls.
        const __m128i tnr = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, Splat('\t')), _mm_cmpeq_epi8(v, Splat('\n'))),
                                         _mm_cmpeq_epi8(v, Splat('\r')));
        marks = _mm_or_si128(marks, _mm_andnot_si128(tnr, _mm_cmplt_epi8(v, Splat(0x20))));
      } else {
        marks = _mm_or_si128(_mm_or_si128(marks, _mm_cmpeq_epi8(v, Splat('\xEF'))), Controls(v, true));
      }
      quote |= std::uint64_t(Mask(_mm_cmpeq_epi8(v, Splat('"')))) << (16 * j);
      bad |= std::uint64_t(Mask(marks)) << (16 * j);
    }
  }
  static std::uint64_t Parity(std::uint64_t q) { return ParityPortable(q); }
  bool Same(const char* c, std::size_t k) const {
    std::uint64_t same = 0;
    for (int j = 0; j < kChunks; ++j)
      same |= std::uint64_t(Mask(_mm_cmpeq_epi8(Load16(c + 16 * j), Load16(bytes[k].of + 16 * j)))) << (16 * j);
    return (masks[k] & ~same) == 0;
  }
};

template <int kChunks>
__attribute__((flatten)) const char* ReadUnitsSse2(const char* x, const char* end, const UnitPieces& u,
                                                   Conversion* conversion, std::size_t& units) {
  if (conversion) {
    UnitsSse2<kChunks, true> r{u.bytes.data(), u.masks.data()};
    return ReadUnits(r, x, end, u, conversion, units);
  }
  UnitsSse2<kChunks, false> r{u.bytes.data(), u.masks.data()};
  return ReadUnits(r, x, end, u, conversion, units);
}

const char* ReadRepeatedUnitsSse2(const char* x, const char* end, const UnitPieces& u, Conversion* conversion,
                                  std::size_t& units) {
  std::uint64_t any = 0;
  for (const std::uint64_t m : u.masks) any |= m;
  if ((any >> 16) == 0) return ReadUnitsSse2<1>(x, end, u, conversion, units);
  if ((any >> 32) == 0) return ReadUnitsSse2<2>(x, end, u, conversion, units);
  if ((any >> 48) == 0) return ReadUnitsSse2<3>(x, end, u, conversion, units);
  return ReadUnitsSse2<4>(x, end, u, conversion, units);
}
#endif

// ---- Paths ------------------------------------------------------------------------------------------
//
// The readers above in the sets a processor can run, fastest first. The fastest this processor can
// run is used; tests and benchmarks may pick another (UseCheckPath). "bytewise" reads every tag by
// itself, without the comparison of units.
struct CheckPath {
  std::string_view name;
  PlainReader plain;
  PlainRunReader run;    // null: each tag's attributes are listed
  RepeatReader repeat;   // null: units are compared piece by piece
  bool units;            // whether units are compared at all
  bool (*runs)();        // whether this processor can run the path
};

bool Always() { return true; }
#if defined(XML_HAVE_AVX2_READER)
bool HasAvx512() {
  const ProcessorFeatures& p = ThisProcessor();
  return p.avx512bw && p.avx512vbmi && p.avx512vbmi2 && p.bmi && p.bmi2 && p.popcnt && p.pclmul;
}
bool HasAvx2Reader() {
  const ProcessorFeatures& p = ThisProcessor();
  return p.avx2 && p.bmi && p.popcnt && p.pclmul;
}
#endif

const CheckPath kCheckPaths[] = {
#if defined(XML_HAVE_AVX2_READER)
    {"avx512", ReadPlainAttributesAvx512, ReadPlainRunAvx512, ReadRepeatedUnitsAvx512, true, HasAvx512},
    {"avx2", ReadPlainAttributesAvx2, nullptr, ReadRepeatedUnitsAvx2, true, HasAvx2Reader},
#endif
#if defined(__SSE2__)
    {"scalar", ReadNoPlainAttributes, nullptr, ReadRepeatedUnitsSse2, true, Always},
#else
    {"scalar", ReadNoPlainAttributes, nullptr, nullptr, true, Always},
#endif
    {"bytewise", ReadNoPlainAttributes, nullptr, nullptr, false, Always},
};

const CheckPath* FastestCheckPath() {
  for (const CheckPath& path : kCheckPaths)
    if (path.runs()) return &path;
  return nullptr;
}

std::atomic<const CheckPath*>& CheckPathInUseRef() {
  static std::atomic<const CheckPath*> path{FastestCheckPath()};
  return path;
}

// ---- Constructs read whole --------------------------------------------------------------------------

// The kinds of construct whose reading may run on beyond the text converted so far.
enum class Construct : std::uint8_t {
  kTag,        // a start or end tag, or the XML declaration: up to its first '>' outside quotes
  kComment,    // up to "-->"
  kCData,      // up to "]]>"
  kPi,         // a processing instruction: up to "?>"
  kReference,  // up to ';'
};

// Before the next construct is chosen by its first bytes, at least this many are converted (or
// the text is all there): enough for the longest opening, "<![CDATA[", and for "]]>".
constexpr std::ptrdiff_t kLookahead = 16;

// The end of the construct that starts at `at`, or null when it does not end before `end`. A
// construct's reader reads nothing beyond it. (The quotes a tag's reader reads as values are those
// outside quotes here: at a quote that opens no value it stops.)
const char* ConstructEnd(Construct kind, const char* at, const char* end) {
  auto find = [&](std::ptrdiff_t skip, std::string_view close) -> const char* {
    if (end - at < skip) return nullptr;
    const std::string_view text(at + skip, static_cast<std::size_t>(end - at - skip));
    const std::size_t found = text.find(close);
    return found == std::string_view::npos ? nullptr : text.data() + found + close.size();
  };
  switch (kind) {
    case Construct::kTag: {
      char quote = 0;
      for (const char* p = at + 1; p < end; ++p) {
        const char c = *p;
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          return p + 1;
        }
      }
      return nullptr;
    }
    case Construct::kComment: return find(4, "-->");
    case Construct::kCData: return find(9, "]]>");
    case Construct::kPi: return find(2, "?>");
    case Construct::kReference: return find(1, ";");
  }
  return nullptr;
}

class Checker {
 public:
  // `wide`: the text comes from these wide characters, converted into `out` (the text's bytes, one
  // a character while they are ASCII; `capacity` bytes of room) as far as the checks read, at least
  // `step` bytes ahead of them; null when the text is all there.
  Checker(std::string_view text, const CheckPath* path, const wchar_t* wide = nullptr, char* out = nullptr,
          std::size_t capacity = 0, std::size_t step = 0)
      : begin_(text.data()),
        end_(text.data() + text.size()),
        ready_(wide ? text.data() : end_),
        wide_(wide),
        out_(out),
        capacity_(capacity),
        step_(std::max<std::size_t>(step, 1)),
        path_(path),
        maxNodes_(static_cast<std::uint64_t>(MaxNodes())) {
    SetLimit();
  }

  bool Run();
  // Whether the verdict of Run is final: false when the conversion met characters that are not
  // ASCII and the buffer had no room for the rest of the text converted; then the text is
  // converted whole and checked again. A fault found before the text is all converted is final:
  // every construct is read with all of its text converted (see Whole).
  bool Final() const { return !stopped_; }
  // The bytes converted; once the text is all there, its size.
  std::size_t Converted() const { return static_cast<std::size_t>(ready_ - begin_); }

  std::size_t ErrorOffset() const { return errorOffset_; }
  const std::wstring& ErrorReason() const { return errorReason_; }
  bool Expands() const { return !sites_.empty(); }
  std::string Expanded() const;
  // Whether the check stopped at the budget of nodes (MaxNodes), not at a fault of form.
  bool PastBudget() const { return pastBudget_; }

 private:
  // The failure at p: a place in the document, or inside an entity's text (then the reference in
  // the document that led there, with the entity named).
  bool Fail(const char* p, std::wstring reason) {
    if (failed_) return false;
    failed_ = true;
    faultInEntity_ = !(p >= begin_ && p <= end_);
    if (!faultInEntity_) {
      errorOffset_ = static_cast<std::size_t>(p - begin_);
      errorReason_ = std::move(reason);
    } else {
      errorOffset_ = anchor_;
      errorReason_ = L"In the text of entity " + Quoted(entityStack_.empty() ? std::string() : entityStack_.back()->name) +
                     L": " + reason;
    }
    return false;
  }
  bool Unexpected(const char* p, const char* end, const wchar_t* inWhat) {
    if (p >= end) return Fail(p, std::wstring(L"The text ends inside ") + inWhat + L".");
    return Fail(p, std::wstring(L"Unexpected character in ") + inWhat + L".");
  }

  // Whether a reader's `end` is a place in the document before its end: the end of the text
  // converted so far (or an earlier one), with more to come.
  bool Windowed(const char* end) const { return end >= begin_ && end < end_; }
  // Converts more of the document: at least twice as far beyond `from` as now, and a step more
  // (`from` at most the end converted); `end` becomes the new end of the text converted. False
  // when the conversion stopped.
  bool Grow(const char* from, const char*& end) {
    const auto have = static_cast<std::size_t>(ready_ - from);
    if (!Advance(static_cast<std::size_t>(from - begin_) + 2 * have + step_)) return false;
    end = ready_;
    return true;
  }
  // Reads one construct of the document at p with read(p, end). A construct that runs on beyond
  // the text converted so far may fail for want of its text: then the text is converted up to the
  // construct's end (ConstructEnd: its reader reads no further), or whole, and the construct is
  // read again, with what the first reading noted of references undone. A fault in a construct
  // whose end was converted is the construct's own.
  template <class Read>
  bool Whole(Construct kind, const char*& p, const char*& end, Read read) {
    const char* at = p;
    const std::size_t sites = sites_.size();
    const std::uint64_t expansion = expansion_;
    if (read(p, end)) return true;
    if (!Windowed(end) || faultInEntity_ || ConstructEnd(kind, at, end)) return false;
    do {
      if (!Grow(at, end)) return false;
    } while (Windowed(end) && !ConstructEnd(kind, at, end));
    failed_ = false;
    sites_.resize(sites);
    expansion_ = expansion;
    p = at;
    return read(p, end);
  }

  // Makes sure the text is converted at least `step_` bytes beyond p (or to its end).
  bool Ahead(const char* p) {
    if (ready_ == end_ || static_cast<std::size_t>(ready_ - p) >= step_) return true;
    return Advance(static_cast<std::size_t>(p - begin_) + 2 * step_);
  }
  // Converts the text up to offset `upTo` (or its end). At a character that is not ASCII the rest
  // of the text is converted whole, in place when the buffer has room for it; when it has not, the
  // check stops (false).
  bool Advance(std::size_t upTo) {
    const std::size_t total = static_cast<std::size_t>(end_ - begin_);
    upTo = std::min(upTo, total);
    const std::size_t from = Converted();
    if (upTo <= from) return true;
    const std::size_t n = NarrowAsciiPrefix(std::wstring_view(wide_ + from, upTo - from), out_ + from);
    ready_ += n;
    if (from + n == upTo) return true;
    const std::size_t at = from + n;
    const std::wstring_view rest(wide_ + at, total - at);
    const std::size_t length = WideUtf8Length(rest);
    if (length > capacity_ - at) {
      stopped_ = true;
      failed_ = true;
      return false;
    }
    WideToUtf8(rest, out_ + at);
    end_ = begin_ + at + length;
    ready_ = end_;
    wide_ = nullptr;
    SetLimit();
    return true;
  }

  // Entity references expand to at most 10 MiB, and at most 100 times the text's size.
  void SetLimit() {
    const std::uint64_t bySize = Saturated(0, static_cast<std::uint64_t>(end_ - begin_) * kExpansionFactor);
    limit_ = std::min<std::uint64_t>(kMaxExpansion, std::max<std::uint64_t>(bySize, 1));
  }

  static const char* SkipSpace(const char* p, const char* end) {
    while (p < end && IsSpace(*p)) ++p;
    return p;
  }
  // Requires white space at p; the place after it.
  bool RequireSpace(const char*& p, const char* end, const wchar_t* what) {
    if (p >= end || !IsSpace(*p)) {
      if (p >= end) return Fail(p, std::wstring(L"The text ends inside ") + what + L".");
      return Fail(p, std::wstring(L"White space is required here in ") + what + L".");
    }
    p = SkipSpace(p, end);
    return true;
  }
  bool RequireName(const char*& p, const char* end, const char*& nameEnd) {
    nameEnd = ScanName(p, end);
    if (!nameEnd) {
      if (p >= end) return Fail(p, L"The text ends where a name was expected.");
      return Fail(p, L"A name was started with an invalid character.");
    }
    return true;
  }
  // Counts `n` nodes the tree will make (at `at`): past the budget the document is refused before
  // any of its tree is built.
  bool CountNodes(const char* at, std::uint64_t n) {
    nodes_ = Saturated(nodes_, n);
    if (nodes_ <= maxNodes_) return true;
    Fail(at, L"The document holds more than " + std::to_wstring(maxNodes_) +
                 L" elements and attributes, the most " + Wide(kMaxNodesSetting) + L" allows.");
    pastBudget_ = true;
    return false;
  }
  bool CheckChars(const char* from, const char* to, const wchar_t* where) {
    if (const char* bad = FindBadChar(from, to))
      return Fail(bad, std::wstring(L"An invalid character was found in ") + where + L".");
    return true;
  }

  bool Declaration(const char*& p, const char* end);
  bool ProcessingInstruction(const char*& p, const char* end);
  bool Comment(const char*& p, const char* end);
  bool CData(const char*& p, const char* end);
  bool EndTag(const char*& p, const char* end, const std::vector<OpenElement>& open, std::size_t base);
  bool DocumentType(const char*& p);
  bool Declarations(const char*& p, const char* end, bool internalSubset);
  bool ElementDeclaration(const char*& p, const char* end);
  bool ContentParticle(const char*& p, const char* end, int nesting);
  bool AttributeListDeclaration(const char*& p, const char* end);
  bool EntityDeclaration(const char*& p, const char* end, bool internalSubset);
  bool NotationDeclaration(const char*& p, const char* end);
  bool ExternalId(const char*& p, const char* end, bool systemOptional, bool& found);
  bool Literal(const char*& p, const char* end, bool pubid, const wchar_t* what);
  bool EntityValue(const char*& p, const char* end, bool internalSubset, std::string& text);
  bool ParameterReference(const char*& p, const char* end);

  bool Content(const char*& p, const char* end, Entity* self, std::vector<Site>* sites, int& depth);
  bool StartTag(const char*& p, const char* end, std::vector<Site>* sites, bool& empty, const char*& nameEnd);
  bool AttributeValue(const char*& p, const char* end, std::vector<Site>* sites, bool inDeclaration);
  bool DuplicateAttributes(const char* tag);
  const char* RepeatedUnits(const char* p, const char* end, std::size_t& units);
  bool Reference(const char*& p, const char* end, Use use, std::vector<Site>* sites, bool inDeclaration,
                 const Entity** referenced = nullptr);
  bool CharacterReference(const char*& p, const char* end, std::uint32_t* value);
  bool CheckContentUse(Entity& e, const char* at);
  bool CheckAttributeUse(Entity& e, const char* at);
  bool EnterEntity(Entity& e, const char* at);
  void LeaveEntity() { entityStack_.pop_back(); }

  void ExpandContent(const Entity& e, std::string& out) const;
  void ExpandAttribute(const Entity& e, std::string& out) const;

  bool InDocument(const char* p) const { return p >= begin_ && p <= end_; }

  const char* begin_;
  const char* end_;
  const char* ready_;       // the end of the text converted so far
  const wchar_t* wide_;     // the text's wide characters while they are converted
  char* out_;
  std::size_t capacity_;
  std::size_t step_;
  bool stopped_ = false;    // at a character that is not ASCII
  const CheckPath* path_;
  bool failed_ = false;
  bool faultInEntity_ = false;  // the fault lies in an entity's text
  std::size_t errorOffset_ = 0;
  std::wstring errorReason_;

  bool standalone_ = false;
  bool externalSubset_ = false;
  bool unreadParameterEntity_ = false;  // declarations after it are not processed
  bool parameterReferences_ = false;     // the internal subset refers to a parameter entity
  std::unordered_map<std::string, std::unique_ptr<Entity>> general_;
  std::unordered_map<std::string, std::unique_ptr<Entity>> parameter_;

  std::vector<OpenElement> open_;
  std::vector<AttributeName> attributes_;
  std::vector<AttributeName> checkedAttributes_;  // the last list found without a name twice
  // The outline of a tag's run of plain attributes (see ReadPlainRunAvx512), and that of the last
  // tag whose run ended it and had no name twice.
  Outline outline_;
  Outline checkedOutline_;  // empty (no bytes) until a tag is checked
  std::vector<std::uint32_t> slots_;
  // Repeated units (see ReadUnits): whether the last start tag read in full had only
  // double-quoted values without references; a tag read in full whose text is not yet read (its
  // start and end); the last unit checked in full that others may repeat (its start, its end, and
  // how many of its first bytes come before any value); the bytes outside its values and their
  // pieces, once a unit is compared with it; and where the last comparison stopped.
  bool tagPlain_ = false;
  const char* pendingStart_ = nullptr;
  const char* pendingTagEnd_ = nullptr;
  const char* unitStart_ = nullptr;
  const char* unitEnd_ = nullptr;
  std::size_t unitLead_ = 0;
  const char* repeatOf_ = nullptr;  // the unit whose bytes `repeat_` holds
  std::vector<char> repeat_;
  std::size_t repeatLength_ = 0;
  std::vector<std::size_t> pieceEnds_;  // in repeat_: after each opening quote, and the unit's end
  UnitPieces pieces_;
  const char* repeatStop_ = nullptr;
  std::vector<const Entity*> entityStack_;
  std::size_t anchor_ = 0;  // the document's reference that leads into the entity being read
  std::vector<Site> sites_;  // references to replace in the document
  std::uint64_t expansion_ = 0;
  std::uint64_t limit_ = 0;
  // The nodes counted so far (elements, attributes, comments, processing instructions and CDATA
  // sections, those of entity references included), their budget, and the attributes of the last
  // start tag read; a unit that repeats is one element and this many attributes.
  std::uint64_t nodes_ = 0;
  std::uint64_t maxNodes_;
  bool pastBudget_ = false;
  std::size_t tagAttributes_ = 0;
  std::size_t checkedOutlineAttributes_ = 0;  // of the tag whose outline is checkedOutline_
  std::uint64_t unitNodes_ = 0;                // of the unit whose bytes repeat_ holds
};

// ---- Document ---------------------------------------------------------------------------------------

bool Checker::Run() {
  const char* p = begin_;
  if (!Ahead(p)) return false;
  const char* end = ready_;
  while (end - p < kLookahead && Windowed(end))
    if (!Grow(p, end)) return false;
  if (StartsWith(p, end, "<?xml") && (end - p == 5 || IsSpace(p[5]) || p[5] == '?')) {
    if (!Whole(Construct::kTag, p, end, [&](const char*& q, const char* e) { return Declaration(q, e); }))
      return false;
  }
  bool doctype = false;
  bool root = false;
  while (true) {
    if (!Ahead(p)) return false;
    end = ready_;
    p = SkipSpace(p, end);
    if (end - p < kLookahead && Windowed(end)) {
      if (!Grow(p, end)) return false;
      continue;
    }
    if (p >= end) break;
    if (*p != '<') {
      if (FindBadChar(p, p + 1)) return Fail(p, L"An invalid character was found in text content.");
      return Fail(p, L"Invalid at the top level of the document.");
    }
    if (StartsWith(p, end, "<?")) {
      const char* at = p;
      if (!Whole(Construct::kPi, p, end,
                 [&](const char*& q, const char* e) { return ProcessingInstruction(q, e); }) ||
          !CountNodes(at, 1))
        return false;
    } else if (StartsWith(p, end, "<!--")) {
      const char* at = p;
      if (!Whole(Construct::kComment, p, end, [&](const char*& q, const char* e) { return Comment(q, e); }) ||
          !CountNodes(at, 1))
        return false;
    } else if (StartsWith(p, end, "<!DOCTYPE")) {
      if (doctype || root)
        return Fail(p, root ? L"The document type declaration must come before the document element."
                            : L"A document can have only one document type declaration.");
      doctype = true;
      // The document type declaration is read with the whole text converted.
      if (!Advance(static_cast<std::size_t>(end_ - begin_)) || !DocumentType(p)) return false;
    } else if (StartsWith(p, end, "<![CDATA[")) {
      return Fail(p, L"Invalid at the top level of the document.");
    } else if (StartsWith(p, end, "<!")) {
      return Fail(p, L"Invalid at the top level of the document.");
    } else if (StartsWith(p, end, "</")) {
      // The message names the tag: read with its whole name converted.
      return Whole(Construct::kTag, p, end, [&](const char*& q, const char* e) {
        const char* nameEnd = ScanName(q + 2, e);
        return Fail(q, L"End tag " + Quoted(std::string_view(q + 2, nameEnd ? nameEnd - q - 2 : 0)) +
                           L" has no start tag.");
      });
    } else {
      if (root) {
        if (ScanName(p + 1, end)) return Fail(p, L"Only one top level element is allowed.");
        return Fail(p + 1, L"A name was started with an invalid character.");
      }
      root = true;
      int depth = 0;
      if (!Content(p, end, nullptr, nullptr, depth)) return false;
    }
  }
  if (!root) return Fail(end, L"XML document must have a top level element.");
  return true;
}

bool Checker::Declaration(const char*& p, const char* end) {
  const wchar_t* what = L"the XML declaration";
  p += 5;
  // Pseudo-attributes in their order: version (required), encoding, standalone.
  int next = 0;
  while (true) {
    const char* beforeSpace = p;
    p = SkipSpace(p, end);
    if (StartsWith(p, end, "?>")) {
      if (next == 0) return Fail(p, L"The XML declaration must give the version.");
      p += 2;
      return true;
    }
    if (p >= end) return Unexpected(p, end, what);
    if (p == beforeSpace) return Fail(p, L"White space is required here in the XML declaration.");
    const char* nameEnd = ScanName(p, end);
    if (!nameEnd) return Unexpected(p, end, what);
    const std::string_view name(p, static_cast<size_t>(nameEnd - p));
    const int which = name == "version" ? 1 : name == "encoding" ? 2 : name == "standalone" ? 3 : 0;
    if (which == 0) return Fail(p, L"The XML declaration cannot hold " + Quoted(name) + L".");
    if (next == 0 && which != 1) return Fail(p, L"The XML declaration must give the version first.");
    if (which <= next) return Fail(p, L"The XML declaration holds " + Quoted(name) + L" out of its place (version, encoding, standalone).");
    next = which;
    p = SkipSpace(nameEnd, end);
    if (p >= end || *p != '=') return Unexpected(p, end, what);
    p = SkipSpace(p + 1, end);
    if (p >= end || (*p != '"' && *p != '\'')) return Unexpected(p, end, what);
    const char quote = *p++;
    const char* close = static_cast<const char*>(std::memchr(p, quote, static_cast<size_t>(end - p)));
    if (!close) return Unexpected(end, end, what);
    const std::string_view value(p, static_cast<size_t>(close - p));
    bool ok = false;
    if (which == 1) {
      ok = value.size() > 2 && value.substr(0, 2) == "1." &&
           std::all_of(value.begin() + 2, value.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!ok) return Fail(p, L"The version " + Quoted(value) + L" is not an XML 1.x version.");
    } else if (which == 2) {
      auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
      ok = !value.empty() && letter(value[0]) && std::all_of(value.begin() + 1, value.end(), [&](char c) {
             return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
           });
      if (!ok) return Fail(p, L"The encoding name " + Quoted(value) + L" is not well formed.");
    } else {
      ok = value == "yes" || value == "no";
      if (!ok) return Fail(p, L"The standalone value must be 'yes' or 'no'.");
      standalone_ = value == "yes";
    }
    p = close + 1;
  }
}

bool Checker::ProcessingInstruction(const char*& p, const char* end) {
  const char* start = p;
  p += 2;
  const char* nameEnd;
  if (!RequireName(p, end, nameEnd)) return false;
  const std::string_view target(p, static_cast<size_t>(nameEnd - p));
  if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l') {
    if (target == "xml") return Fail(start, L"The XML declaration must be at the start of the document.");
    return Fail(p, L"The processing instruction target " + Quoted(target) + L" is reserved.");
  }
  p = nameEnd;
  if (StartsWith(p, end, "?>")) {
    p += 2;
    return true;
  }
  if (p < end && !IsSpace(*p)) return Fail(p, L"White space is required after a processing instruction's target.");
  const char* close = p;
  while (true) {
    close = static_cast<const char*>(std::memchr(close, '?', static_cast<size_t>(end - close)));
    if (!close || close + 1 >= end) return Fail(start, L"The processing instruction was not closed.");
    if (close[1] == '>') break;
    ++close;
  }
  if (!CheckChars(p, close, L"a processing instruction")) return false;
  p = close + 2;
  return true;
}

bool Checker::Comment(const char*& p, const char* end) {
  const char* start = p;
  p += 4;
  const char* dashes = p;
  while (true) {
    dashes = static_cast<const char*>(std::memchr(dashes, '-', static_cast<size_t>(end - dashes)));
    if (!dashes || dashes + 1 >= end) return Fail(start, L"The comment was not closed.");
    if (dashes[1] == '-') break;
    ++dashes;
  }
  if (dashes + 2 >= end || dashes[2] != '>') return Fail(dashes, L"A comment must not contain '--'.");
  if (!CheckChars(p, dashes, L"a comment")) return false;
  p = dashes + 3;
  return true;
}

bool Checker::CData(const char*& p, const char* end) {
  const char* lt = p;
  const char* from = p + 9;
  const char* close = from;
  while (true) {
    close = static_cast<const char*>(std::memchr(close, ']', static_cast<size_t>(end - close)));
    if (!close || end - close < 3) return Fail(lt, L"The CDATA section was not closed.");
    if (close[1] == ']' && close[2] == '>') break;
    ++close;
  }
  if (!CheckChars(from, close, L"a CDATA section")) return false;
  p = close + 3;
  return true;
}

// The end tag at p ("</"), which must close the innermost of the elements open above `base`.
bool Checker::EndTag(const char*& p, const char* end, const std::vector<OpenElement>& open, std::size_t base) {
  const char* lt = p;
  p += 2;
  const char* nameEnd = ScanName(p, end);
  if (!nameEnd) return Fail(p, L"A name was started with an invalid character.");
  const std::string_view name(p, static_cast<size_t>(nameEnd - p));
  if (open.size() == base) return Fail(lt, L"End tag " + Quoted(name) + L" has no start tag in the entity's text.");
  const OpenElement& top = open.back();
  if (name.size() != top.length || std::memcmp(name.data(), top.name, top.length) != 0)
    return Fail(lt, L"End tag " + Quoted(name) + L" does not match the start tag " +
                        Quoted(std::string_view(top.name, top.length)) + L".");
  p = SkipSpace(nameEnd, end);
  if (p >= end || *p != '>') return Unexpected(p, end, L"an end tag");
  ++p;
  return true;
}

// ---- Document type ----------------------------------------------------------------------------------

bool Checker::DocumentType(const char*& p) {
  const char* end = ready_;
  const wchar_t* what = L"the document type declaration";
  p += 9;
  if (!RequireSpace(p, end, what)) return false;
  const char* nameEnd;
  if (!RequireName(p, end, nameEnd)) return false;
  p = nameEnd;
  const char* afterName = p;
  p = SkipSpace(p, end);
  if (p > afterName && p < end && *p != '[' && *p != '>') {
    bool found = false;
    if (!ExternalId(p, end, false, found)) return false;
    if (!found) return Unexpected(p, end, what);
    externalSubset_ = true;
    p = SkipSpace(p, end);
  }
  if (p < end && *p == '[') {
    ++p;
    if (!Declarations(p, end, true)) return false;
    // Declarations stops at the closing bracket.
    ++p;
    p = SkipSpace(p, end);
  }
  if (p >= end || *p != '>') return Unexpected(p, end, what);
  ++p;
  return true;
}

// Markup declarations, comments, processing instructions, white space and parameter-entity
// references, up to the "]" that closes the internal subset (internalSubset) or the end of a
// parameter entity's text.
bool Checker::Declarations(const char*& p, const char* end, bool internalSubset) {
  while (true) {
    p = SkipSpace(p, end);
    if (p >= end) {
      if (internalSubset) return Fail(p, L"The internal subset of the document type declaration was not closed.");
      return true;
    }
    const char c = *p;
    if (c == ']' && internalSubset) return true;
    if (c == '%') {
      if (!ParameterReference(p, end)) return false;
    } else if (StartsWith(p, end, "<!ELEMENT")) {
      if (!ElementDeclaration(p, end)) return false;
    } else if (StartsWith(p, end, "<!ATTLIST")) {
      if (!AttributeListDeclaration(p, end)) return false;
    } else if (StartsWith(p, end, "<!ENTITY")) {
      if (!EntityDeclaration(p, end, internalSubset)) return false;
    } else if (StartsWith(p, end, "<!NOTATION")) {
      if (!NotationDeclaration(p, end)) return false;
    } else if (StartsWith(p, end, "<!--")) {
      if (!Comment(p, end)) return false;
    } else if (StartsWith(p, end, "<?")) {
      if (!ProcessingInstruction(p, end)) return false;
    } else if (StartsWith(p, end, "<![")) {
      return Fail(p, L"Conditional sections are allowed only in the external subset.");
    } else {
      return Fail(p, L"The document type declaration holds something that is not a markup declaration.");
    }
  }
}

bool Checker::ParameterReference(const char*& p, const char* end) {
  const char* at = p;
  ++p;
  const char* nameEnd = ScanName(p, end);
  if (!nameEnd || nameEnd >= end || *nameEnd != ';')
    return Fail(at, L"A '%' in the document type declaration must start a parameter-entity reference.");
  const std::string name(p, nameEnd);
  p = nameEnd + 1;
  parameterReferences_ = true;
  auto found = parameter_.find(name);
  if (found == parameter_.end()) {
    // Declared, perhaps, in a part that is not read: what follows is not processed.
    unreadParameterEntity_ = true;
    return true;
  }
  Entity& e = *found->second;
  if (e.external) return Fail(at, L"The document refers to the external parameter entity " + Quoted(name) +
                                      L"; external entities are not read.");
  if (e.declarations == Checked::kRunning) return Fail(at, L"The parameter entity " + Quoted(name) + L" refers to itself.");
  if (!EnterEntity(e, at)) return false;
  e.declarations = Checked::kRunning;
  const char* q = e.text.data();
  const bool ok = Declarations(q, e.text.data() + e.text.size(), false);
  e.declarations = Checked::kYes;
  LeaveEntity();
  return ok;
}

bool Checker::ExternalId(const char*& p, const char* end, bool systemOptional, bool& found) {
  found = false;
  if (StartsWith(p, end, "SYSTEM")) {
    found = true;
    p += 6;
    if (!RequireSpace(p, end, L"an external identifier")) return false;
    return Literal(p, end, false, L"the system identifier");
  }
  if (StartsWith(p, end, "PUBLIC")) {
    found = true;
    p += 6;
    if (!RequireSpace(p, end, L"an external identifier")) return false;
    if (!Literal(p, end, true, L"the public identifier")) return false;
    const char* afterPublic = p;
    p = SkipSpace(p, end);
    if (systemOptional && (p >= end || (*p != '"' && *p != '\''))) {
      p = afterPublic;
      return true;
    }
    if (p == afterPublic) return Fail(p, L"White space is required between the public and the system identifier.");
    return Literal(p, end, false, L"the system identifier");
  }
  return true;
}

bool Checker::Literal(const char*& p, const char* end, bool pubid, const wchar_t* what) {
  if (p >= end || (*p != '"' && *p != '\'')) return Fail(p, std::wstring(L"A quoted literal was expected for ") + what + L".");
  const char quote = *p++;
  const char* close = static_cast<const char*>(std::memchr(p, quote, static_cast<size_t>(end - p)));
  if (!close) return Fail(p - 1, std::wstring(L"The literal of ") + what + L" was not closed.");
  if (pubid) {
    for (const char* q = p; q < close; ++q)
      if (!(ClassOf(*q) & kPubid)) return Fail(q, L"A public identifier cannot hold this character.");
  } else if (!CheckChars(p, close, what)) {
    return false;
  }
  p = close + 1;
  return true;
}

bool Checker::ElementDeclaration(const char*& p, const char* end) {
  const wchar_t* what = L"an element declaration";
  p += 9;
  if (!RequireSpace(p, end, what)) return false;
  const char* nameEnd;
  if (!RequireName(p, end, nameEnd)) return false;
  p = nameEnd;
  if (!RequireSpace(p, end, what)) return false;
  if (StartsWith(p, end, "EMPTY")) {
    p += 5;
  } else if (StartsWith(p, end, "ANY")) {
    p += 3;
  } else if (p < end && *p == '(') {
    const char* q = SkipSpace(p + 1, end);
    if (StartsWith(q, end, "#PCDATA")) {
      // Mixed content: (#PCDATA) or (#PCDATA | a | b)*
      q += 7;
      bool names = false;
      while (true) {
        q = SkipSpace(q, end);
        if (q < end && *q == ')') {
          ++q;
          if (q < end && *q == '*') {
            ++q;
          } else if (names) {
            return Fail(q, L"Mixed content that names elements must end with ')*'.");
          }
          break;
        }
        if (q >= end || *q != '|') return Unexpected(q, end, what);
        q = SkipSpace(q + 1, end);
        if (!RequireName(q, end, nameEnd)) return false;
        q = nameEnd;
        names = true;
      }
      p = q;
    } else if (!ContentParticle(p, end, 0)) {
      return false;
    }
  } else {
    return Fail(p, L"An element declaration must give EMPTY, ANY or a content model.");
  }
  if (p < end && (ClassOf(*p) & kNameChar)) return Unexpected(p, end, what);
  p = SkipSpace(p, end);
  if (p >= end || *p != '>') return Unexpected(p, end, what);
  ++p;
  return true;
}

// A name or a bracketed choice or sequence, with its optional '?', '*' or '+'.
bool Checker::ContentParticle(const char*& p, const char* end, int nesting) {
  const wchar_t* what = L"a content model";
  if (p < end && *p == '(') {
    if (nesting >= kMaxGroupNesting) return Fail(p, L"The content model is nested too deeply.");
    ++p;
    char separator = 0;
    while (true) {
      p = SkipSpace(p, end);
      if (!ContentParticle(p, end, nesting + 1)) return false;
      p = SkipSpace(p, end);
      if (p >= end) return Unexpected(p, end, what);
      if (*p == ')') {
        ++p;
        break;
      }
      if (*p != '|' && *p != ',') return Unexpected(p, end, what);
      if (separator && *p != separator) return Fail(p, L"A content model cannot mix '|' and ',' in one group.");
      separator = *p++;
    }
  } else {
    const char* nameEnd;
    if (!RequireName(p, end, nameEnd)) return false;
    p = nameEnd;
  }
  if (p < end && (*p == '?' || *p == '*' || *p == '+')) ++p;
  return true;
}

bool Checker::AttributeListDeclaration(const char*& p, const char* end) {
  const wchar_t* what = L"an attribute-list declaration";
  p += 9;
  if (!RequireSpace(p, end, what)) return false;
  const char* nameEnd;
  if (!RequireName(p, end, nameEnd)) return false;
  p = nameEnd;
  while (true) {
    const char* beforeSpace = p;
    p = SkipSpace(p, end);
    if (p < end && *p == '>') {
      ++p;
      return true;
    }
    if (p >= end) return Unexpected(p, end, what);
    if (p == beforeSpace) return Fail(p, L"White space is required here in an attribute-list declaration.");
    if (!RequireName(p, end, nameEnd)) return false;
    p = nameEnd;
    if (!RequireSpace(p, end, what)) return false;
    // The type.
    static constexpr std::string_view kTypes[] = {"CDATA", "IDREFS", "IDREF", "ID", "ENTITIES", "ENTITY", "NMTOKENS", "NMTOKEN"};
    bool typed = false;
    for (std::string_view type : kTypes) {
      if (StartsWith(p, end, type)) {
        p += type.size();
        typed = true;
        break;
      }
    }
    if (!typed) {
      const bool notation = StartsWith(p, end, "NOTATION");
      if (notation) {
        p += 8;
        if (!RequireSpace(p, end, what)) return false;
      }
      if (p >= end || *p != '(') return Fail(p, L"An attribute type must be CDATA, a tokenised type or an enumeration.");
      ++p;
      while (true) {
        p = SkipSpace(p, end);
        nameEnd = ScanName(p, end, !notation);
        if (!nameEnd) return Fail(p, notation ? L"A notation name was expected." : L"A name token was expected.");
        p = SkipSpace(nameEnd, end);
        if (p < end && *p == ')') {
          ++p;
          break;
        }
        if (p >= end || *p != '|') return Unexpected(p, end, what);
        ++p;
      }
    }
    if (!RequireSpace(p, end, what)) return false;
    // The default.
    if (StartsWith(p, end, "#REQUIRED")) {
      p += 9;
    } else if (StartsWith(p, end, "#IMPLIED")) {
      p += 8;
    } else {
      if (StartsWith(p, end, "#FIXED")) {
        p += 6;
        if (!RequireSpace(p, end, what)) return false;
      }
      if (!AttributeValue(p, end, nullptr, true)) return false;
    }
  }
}

bool Checker::EntityValue(const char*& p, const char* end, bool internalSubset, std::string& text) {
  if (p >= end || (*p != '"' && *p != '\'')) return Fail(p, L"A quoted entity value was expected.");
  const char quote = *p++;
  while (true) {
    const char* run = p;
    while (p < end && *p != quote && *p != '&' && *p != '%' && *p != '\r') ++p;
    if (!CheckChars(run, p, L"an entity value")) return false;
    text.append(run, p);
    if (p >= end) return Fail(p, L"The entity value was not closed.");
    const char c = *p;
    if (c == quote) {
      ++p;
      return true;
    }
    if (c == '\r') {
      // Line ends are read as a line feed, as everywhere in the document.
      text += '\n';
      ++p;
      if (p < end && *p == '\n') ++p;
    } else if (c == '%') {
      if (internalSubset) {
        return Fail(p, L"A parameter-entity reference cannot be used inside a markup declaration in the internal subset.");
      }
      const char* at = p;
      const char* nameEnd = ScanName(p + 1, end);
      if (!nameEnd || nameEnd >= end || *nameEnd != ';') return Fail(at, L"A '%' in an entity value must start a parameter-entity reference.");
      auto found = parameter_.find(std::string(p + 1, nameEnd));
      if (found == parameter_.end()) return Fail(at, L"Reference to undefined parameter entity " + Quoted(std::string_view(p + 1, static_cast<size_t>(nameEnd - p - 1))) + L".");
      if (found->second->external) return Fail(at, L"The document refers to the external parameter entity " + Quoted(found->second->name) + L"; external entities are not read.");
      text += found->second->text;
      p = nameEnd + 1;
    } else {
      // '&': a character reference is replaced now; an entity reference stays as it is.
      const char* at = p;
      if (p + 1 < end && p[1] == '#') {
        std::uint32_t value = 0;
        if (!CharacterReference(p, end, &value)) return false;
        AppendUtf8(text, value);
      } else {
        const char* nameEnd = ScanName(p + 1, end);
        if (!nameEnd || nameEnd >= end || *nameEnd != ';') return Fail(at, L"A '&' must start an entity or character reference.");
        p = nameEnd + 1;
        text.append(at, p);
      }
    }
  }
}

bool Checker::EntityDeclaration(const char*& p, const char* end, bool internalSubset) {
  const wchar_t* what = L"an entity declaration";
  p += 8;
  if (!RequireSpace(p, end, what)) return false;
  bool isParameter = false;
  if (p < end && *p == '%') {
    isParameter = true;
    ++p;
    if (!RequireSpace(p, end, what)) return false;
  }
  const char* nameEnd;
  if (!RequireName(p, end, nameEnd)) return false;
  auto entity = std::make_unique<Entity>();
  entity->name.assign(p, nameEnd);
  entity->parameter = isParameter;
  p = nameEnd;
  if (!RequireSpace(p, end, what)) return false;
  if (p < end && (*p == '"' || *p == '\'')) {
    if (!EntityValue(p, end, internalSubset, entity->text)) return false;
  } else {
    bool found = false;
    if (!ExternalId(p, end, false, found)) return false;
    if (!found) return Fail(p, L"An entity declaration must give a quoted value or an external identifier.");
    entity->external = true;
    const char* afterId = p;
    p = SkipSpace(p, end);
    if (StartsWith(p, end, "NDATA")) {
      if (isParameter) return Fail(p, L"A parameter entity cannot be unparsed (NDATA).");
      if (p == afterId) return Fail(p, L"White space is required before NDATA.");
      p += 5;
      if (!RequireSpace(p, end, what)) return false;
      if (!RequireName(p, end, nameEnd)) return false;
      p = nameEnd;
      entity->unparsed = true;
    }
  }
  p = SkipSpace(p, end);
  if (p >= end || *p != '>') return Unexpected(p, end, what);
  ++p;
  // The first declaration binds; after an unread parameter entity nothing more is declared.
  if (unreadParameterEntity_ && !standalone_) return true;
  auto& table = isParameter ? parameter_ : general_;
  const std::string& name = entity->name;
  if (!isParameter && (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot")) return true;
  if (table.find(name) == table.end()) table.emplace(name, std::move(entity));
  return true;
}

bool Checker::NotationDeclaration(const char*& p, const char* end) {
  const wchar_t* what = L"a notation declaration";
  p += 10;
  if (!RequireSpace(p, end, what)) return false;
  const char* nameEnd;
  if (!RequireName(p, end, nameEnd)) return false;
  p = nameEnd;
  if (!RequireSpace(p, end, what)) return false;
  bool found = false;
  if (!ExternalId(p, end, true, found)) return false;
  if (!found) return Fail(p, L"A notation declaration must give a SYSTEM or PUBLIC identifier.");
  p = SkipSpace(p, end);
  if (p >= end || *p != '>') return Unexpected(p, end, what);
  ++p;
  return true;
}

// ---- Content ----------------------------------------------------------------------------------------

// Reads content from p: the document element (self null: up to the end of its end tag) or the
// whole text of an entity (self set: it must be balanced). `depth` is the deepest nesting reached.
bool Checker::Content(const char*& p, const char* end, Entity* self, std::vector<Site>* sites, int& depth) {
  std::vector<OpenElement> local;
  std::vector<OpenElement>& open = self ? local : open_;
  const std::size_t base = open.size();
  const bool repeats = !self && path_->units;
  while (true) {
    if (!self) {
      // The document's text is converted ahead of the reading (when it is being converted).
      if (!Ahead(p)) return false;
      end = ready_;
    }
    p = SkipText(p, end);
    if (!self && end - p < kLookahead && Windowed(end)) {
      if (!Grow(p, end)) return false;
      continue;
    }
    if (repeats && pendingTagEnd_) {
      // The text after the tag ends its unit where the next tag starts.
      if (p < end && *p == '<' &&
          !std::memchr(pendingTagEnd_, '"', static_cast<std::size_t>(p - pendingTagEnd_))) {
        unitStart_ = pendingStart_;
        unitEnd_ = p;
        const void* quote = std::memchr(unitStart_, '"', static_cast<std::size_t>(unitEnd_ - unitStart_));
        unitLead_ = std::min<std::size_t>(16, static_cast<std::size_t>(
                                                   (quote ? static_cast<const char*>(quote) : unitEnd_) - unitStart_));
      }
      pendingTagEnd_ = nullptr;
    }
    if (p >= end) {
      if (open.size() > base) {
        if (self)
          return Fail(p, L"The element " + Quoted(std::string_view(open.back().name, open.back().length)) +
                             L" is not closed in the entity's text.");
        std::wstring names;
        for (const OpenElement& e : open) {
          if (!names.empty()) names += L", ";
          names += Wide(std::string_view(e.name, e.length));
        }
        return Fail(p, L"The following tags were not closed: " + names + L".");
      }
      return true;
    }
    const char c = *p;
    if (c == '<') {
      const char* lt = p;
      const char next = p + 1 < end ? p[1] : '\0';
      if (next == '/') {
        // Most end tags repeat the open element's name: compared directly, and scanned as a name
        // (for the messages) only when they do not.
        if (open.size() > base) {
          const OpenElement& top = open.back();
          const char* after = p + 2 + top.length;
          if (end - after > 0 && std::memcmp(p + 2, top.name, top.length) == 0 && *after == '>') {
            p = after + 1;
            open.pop_back();
            if (!self && open.empty()) return true;
            continue;
          }
        }
        if (!Whole(Construct::kTag, p, end,
                   [&](const char*& q, const char* e) { return EndTag(q, e, open, base); }))
          return false;
        open.pop_back();
        if (!self && open.empty()) return true;
      } else if (next == '!') {
        if (StartsWith(p, end, "<!--")) {
          if (!Whole(Construct::kComment, p, end, [&](const char*& q, const char* e) { return Comment(q, e); }) ||
              !CountNodes(lt, 1))
            return false;
        } else if (StartsWith(p, end, "<![CDATA[")) {
          if (!Whole(Construct::kCData, p, end, [&](const char*& q, const char* e) { return CData(q, e); }) ||
              !CountNodes(lt, 1))
            return false;
        } else {
          return Fail(lt, L"Only comments and CDATA sections may start with '<!' inside an element.");
        }
      } else if (next == '?') {
        if (!Whole(Construct::kPi, p, end,
                   [&](const char*& q, const char* e) { return ProcessingInstruction(q, e); }) ||
            !CountNodes(lt, 1))
          return false;
      } else {
        if (repeats && unitStart_ && p != repeatStop_ && open.size() > base &&
            static_cast<int>(open.size()) + 1 <= kMaxDepth) {
          std::size_t units = 0;
          const char* q = RepeatedUnits(p, end, units);
          repeatStop_ = q;
          if (q != p) {
            depth = std::max(depth, static_cast<int>(open.size() - base) + 1);
            if (!CountNodes(p, static_cast<std::uint64_t>(units) * unitNodes_)) return false;
            p = q;
            continue;
          }
        }
        bool empty = false;
        const char* nameEnd = nullptr;
        if (!Whole(Construct::kTag, p, end,
                   [&](const char*& q, const char* e) { return StartTag(q, e, sites, empty, nameEnd); }) ||
            !CountNodes(lt, 1 + tagAttributes_))
          return false;
        if (repeats && tagPlain_ && empty && !open.empty()) {
          // A plain empty-element tag inside the document element may start a unit to repeat.
          pendingStart_ = lt;
          pendingTagEnd_ = p;
        }
        const int nesting = static_cast<int>(open.size() - base) + 1;
        if (nesting > depth) depth = nesting;
        if (!self && static_cast<int>(open.size()) + 1 > kMaxDepth)
          return Fail(lt, L"Elements are nested more than " + std::to_wstring(kMaxDepth) + L" levels deep.");
        if (!empty) {
          open.push_back(OpenElement{lt + 1, static_cast<std::size_t>(nameEnd - lt - 1)});
        } else if (!self && open.empty()) {
          return true;
        }
      }
    } else if (c == '&') {
      const Entity* referenced = nullptr;
      if (!Whole(Construct::kReference, p, end, [&](const char*& q, const char* e) {
            return Reference(q, e, Use::kContent, sites, false, &referenced);
          }))
        return false;
      if (referenced) {
        depth = std::max(depth, static_cast<int>(open.size() - base) + referenced->depth);
        if (!CountNodes(p, referenced->nodes)) return false;
      }
    } else if (c == ']') {
      if (StartsWith(p, end, "]]>")) return Fail(p, L"The literal string ']]>' is not allowed in element content.");
      ++p;
    } else if (c == '\r') {
      // In an entity's text a carriage return came from a character reference and stays one.
      if (self && sites) sites->push_back(Site{static_cast<size_t>(p - self->text.data()), 1, nullptr, Use::kContent});
      ++p;
    } else if (static_cast<unsigned char>(c) == 0xEF) {
      if (IsNonCharacter(p, end)) return Fail(p, L"An invalid character was found in text content.");
      ++p;
    } else {
      return Fail(p, L"An invalid character was found in text content.");
    }
  }
}

bool Checker::StartTag(const char*& p, const char* end, std::vector<Site>* sites, bool& empty,
                       const char*& elementNameEnd) {
  const char* lt = p;
  ++p;
  const char* nameEnd = ScanName(p, end);
  elementNameEnd = nameEnd;
  if (!nameEnd) {
    if (p >= end) return Fail(p, L"The text ends inside a start tag.");
    return Fail(p, L"A name was started with an invalid character.");
  }
  p = nameEnd;
  // A run of plain attributes that ends the tag and has the outline of the last tag checked needs
  // no list of names; any other tag is read below from its start.
  bool remember = false;
  if (path_->run) {
    bool same = false;
    if (const char* run = path_->run(p, end, outline_, checkedOutline_, same)) {
      const char* close = SkipSpace(run, end);
      if (close < end && (*close == '>' || (*close == '/' && close + 1 < end && close[1] == '>'))) {
        if (same) {
          empty = *close == '/';
          p = close + (empty ? 2 : 1);
          tagPlain_ = true;
          tagAttributes_ = checkedOutlineAttributes_;
          return true;
        }
        remember = true;
      }
    }
  }
  attributes_.clear();
  tagPlain_ = true;
  p = path_->plain(p, end, attributes_);
  while (true) {
    const char* beforeSpace = p;
    while (p < end && IsSpace(*p)) ++p;
    if (p >= end) return Fail(p, L"The text ends inside a start tag.");
    if (*p == '>') {
      ++p;
      empty = false;
      break;
    }
    if (*p == '/') {
      if (p + 1 < end && p[1] == '>') {
        p += 2;
        empty = true;
        break;
      }
      return Unexpected(p + 1, end, L"a start tag");
    }
    if (p == beforeSpace) return Fail(p, L"White space is required between attributes.");
    const char* name = p;
    nameEnd = ScanName(p, end);
    if (!nameEnd) return Fail(p, L"A name was started with an invalid character.");
    p = nameEnd;
    while (p < end && IsSpace(*p)) ++p;
    if (p >= end || *p != '=') {
      if (p >= end) return Fail(p, L"The text ends inside a start tag.");
      return Fail(p, L"An attribute name must be followed by '=' and a quoted value.");
    }
    ++p;
    while (p < end && IsSpace(*p)) ++p;
    // A value without references or characters to check is crossed here; any other is read by
    // AttributeValue.
    const char* close = p < end && (*p == '"' || *p == '\'') ? SkipValue(p + 1, end, *p) : end;
    if (close < end && *close == *p) {
      tagPlain_ = tagPlain_ && *p == '"';
      p = close + 1;
    } else {
      tagPlain_ = false;
      if (!AttributeValue(p, end, sites, false)) return false;
    }
    const auto length = static_cast<std::size_t>(nameEnd - name);
    std::uint64_t head, tail;
    AttributeName::Words(name, length, end, head, tail);
    attributes_.emplace_back(name, length, head, tail);
  }
  tagAttributes_ = attributes_.size();
  // Replies repeat one list of names from row to row: a list equal to the last one checked has no
  // name twice either.
  if (attributes_.size() >= 2 && attributes_ != checkedAttributes_) {
    if (!DuplicateAttributes(lt)) return false;
    attributes_.swap(checkedAttributes_);
  }
  if (remember) {
    std::swap(outline_, checkedOutline_);
    checkedOutlineAttributes_ = tagAttributes_;
  }
  return true;
}

// The start of the first unit at p that does not repeat the last unit checked in full; p when the
// first does not; `units` is set to the number of units crossed. The unit's bytes outside its
// values are gathered once, when a unit that starts as it does is first compared with it.
const char* Checker::RepeatedUnits(const char* p, const char* end, std::size_t& units) {
  units = 0;
  if (static_cast<std::size_t>(end - p) < unitLead_ || std::memcmp(p, unitStart_, unitLead_) != 0) return p;
  if (repeatOf_ != unitStart_) {
    repeat_.clear();
    pieceEnds_.clear();
    bool inValue = false;
    for (const char* q = unitStart_; q < unitEnd_; ++q) {
      if (*q == '"') inValue = !inValue;
      if (!inValue || *q == '"') repeat_.push_back(*q);
      if (inValue && *q == '"') pieceEnds_.push_back(repeat_.size());
    }
    repeatLength_ = repeat_.size();
    // One place a value: a unit makes one element with as many attributes.
    unitNodes_ = pieceEnds_.size() + 1;
    pieceEnds_.push_back(repeatLength_);
    pieces_.Build(repeat_.data(), repeatLength_);
    repeatOf_ = unitStart_;
  }
  if (path_->repeat && pieces_.usable) {
    if (!wide_) return path_->repeat(p, end_, pieces_, nullptr, units);
    Conversion conversion{wide_, out_, ready_};
    const char* q = path_->repeat(p, end_, pieces_, &conversion, units);
    ready_ = conversion.ready;
    return q;
  }
  const char* repeat = repeat_.data();
  // Piece by piece: the bytes up to each value's opening quote as the unit's, then the value up
  // to its closing quote (which starts the next piece) without a byte to check.
  const char* unit = p;
  while (true) {
    const char* q = unit;
    std::size_t from = 0;
    for (const std::size_t to : pieceEnds_) {
      const std::size_t length = to - from;
      if (static_cast<std::size_t>(end - q) < length || !SameBytes(q, repeat + from, length)) return unit;
      q += length;
      from = to;
      if (to == repeatLength_) break;
      q = SkipValue(q, end, '"');
      if (q >= end || *q != '"') return unit;
    }
    unit = q;
    ++units;
  }
}

// No attribute twice on one element: names are compared through a small hash table.
bool Checker::DuplicateAttributes(const char* tag) {
  const std::size_t n = attributes_.size();
  std::size_t size = 16;
  while (size < 2 * n) size *= 2;
  if (slots_.size() < size) slots_.resize(size);
  std::fill(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(size), 0);
  for (std::size_t i = 0; i < n; ++i) {
    const AttributeName& a = attributes_[i];
    const std::uint64_t hash = a.Hash();
    std::size_t slot = (hash ^ (hash >> 29)) & (size - 1);
    while (slots_[slot] != 0) {
      const AttributeName& b = attributes_[slots_[slot] - 1];
      if (b == a)
        return Fail(tag, L"Duplicate attribute " + Quoted(std::string_view(a.name, a.length)) + L".");
      slot = (slot + 1) & (size - 1);
    }
    slots_[slot] = static_cast<std::uint32_t>(i + 1);
  }
  return true;
}

bool Checker::AttributeValue(const char*& p, const char* end, std::vector<Site>* sites, bool inDeclaration) {
  if (p >= end || (*p != '"' && *p != '\'')) {
    if (p >= end) return Fail(p, L"The text ends where a quoted attribute value was expected.");
    return Fail(p, L"An attribute value must be quoted.");
  }
  const char* open = p;
  const char quote = *p++;
  while (true) {
    p = SkipValue(p, end, quote);
    if (p >= end) return Fail(open, L"The attribute value was not closed.");
    const char c = *p;
    if (c == quote) {
      ++p;
      return true;
    }
    if (c == '"' || c == '\'') {
      ++p;
    } else if (c == '<') {
      return Fail(p, L"The character '<' cannot be used in an attribute value.");
    } else if (c == '&') {
      if (!Reference(p, end, Use::kAttribute, sites, inDeclaration)) return false;
    } else if (static_cast<unsigned char>(c) == 0xEF) {
      if (IsNonCharacter(p, end)) return Fail(p, L"An invalid character was found in an attribute value.");
      ++p;
    } else {
      return Fail(p, L"An invalid character was found in an attribute value.");
    }
  }
}

bool Checker::CharacterReference(const char*& p, const char* end, std::uint32_t* value) {
  const char* at = p;
  p += 2;  // "&#"
  const bool hex = p < end && *p == 'x';
  if (hex) ++p;
  std::uint64_t v = 0;
  const char* digits = p;
  for (; p < end; ++p) {
    const char c = *p;
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      break;
    }
    v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    if (v > 0x10FFFF) v = 0x110000;
  }
  if (p == digits || p >= end || *p != ';' || !IsXmlCharValue(static_cast<unsigned long>(v))) {
    p = at;
    return Fail(at, L"Invalid character reference.");
  }
  ++p;
  if (value) *value = static_cast<std::uint32_t>(v);
  return true;
}

bool Checker::EnterEntity(Entity& e, const char* at) {
  if (entityStack_.empty()) anchor_ = InDocument(at) ? static_cast<std::size_t>(at - begin_) : anchor_;
  if (entityStack_.size() >= static_cast<std::size_t>(kMaxEntityNesting))
    return Fail(at, L"Entity references are nested more than " + std::to_wstring(kMaxEntityNesting) + L" levels deep.");
  entityStack_.push_back(&e);
  return true;
}

// A reference at p ('&'): a character reference, a predefined entity, or an internal entity that
// is checked for its use and, in the document or in an entity's text, noted for replacement.
bool Checker::Reference(const char*& p, const char* end, Use use, std::vector<Site>* sites, bool inDeclaration,
                        const Entity** referenced) {
  const char* at = p;
  if (p + 1 < end && p[1] == '#') return CharacterReference(p, end, nullptr);
  const char* nameEnd = ScanName(p + 1, end);
  if (!nameEnd) return Fail(at, L"A '&' must start an entity or character reference.");
  if (nameEnd >= end || *nameEnd != ';')
    return Fail(at, L"The entity reference " + Quoted(std::string_view(at, static_cast<size_t>(nameEnd - at))) +
                        L" must end with ';'.");
  const std::string_view name(p + 1, static_cast<size_t>(nameEnd - p - 1));
  p = nameEnd + 1;
  if (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot") return true;
  auto found = general_.find(std::string(name));
  if (found == general_.end()) {
    // With an external subset or a parameter-entity reference the entity may be declared where
    // the DOM does not read (and standalone="yes" is not said): then the reference is not an error
    // of form, and it stays in the text as it is written.
    if ((externalSubset_ || parameterReferences_) && !standalone_) return true;
    return Fail(at, L"Reference to undefined entity " + Quoted(name) + L".");
  }
  Entity& e = *found->second;
  if (e.unparsed) return Fail(at, L"Reference to the unparsed entity " + Quoted(name) + L".");
  if (e.external) {
    if (use == Use::kAttribute) return Fail(at, L"An attribute value cannot refer to the external entity " + Quoted(name) + L".");
    return Fail(at, L"The document refers to the external entity " + Quoted(name) + L"; external entities are not read.");
  }
  if (use == Use::kContent) {
    if (!CheckContentUse(e, at)) return false;
    if (InDocument(at)) {
      if (static_cast<int>(open_.size()) + e.depth > kMaxDepth)
        return Fail(at, L"Elements are nested more than " + std::to_wstring(kMaxDepth) + L" levels deep.");
      expansion_ = Saturated(expansion_, e.contentSize);
    }
  } else {
    if (!CheckAttributeUse(e, at)) return false;
    if (InDocument(at) && !inDeclaration) expansion_ = Saturated(expansion_, e.attributeSize);
  }
  if (referenced) *referenced = &e;
  if (expansion_ > limit_)
    return Fail(at, L"The document's entity references expand to more than " +
                        std::to_wstring(limit_) + L" bytes (at most 10 MiB, and at most 100 times the document's size).");
  if (inDeclaration) return true;
  const Site site{0, static_cast<size_t>(p - at), &e, use};
  if (InDocument(at)) {
    Site s = site;
    s.offset = static_cast<size_t>(at - begin_);
    sites_.push_back(s);
  } else if (sites && !entityStack_.empty()) {
    Site s = site;
    s.offset = static_cast<size_t>(at - entityStack_.back()->text.data());
    sites->push_back(s);
  }
  return true;
}

bool Checker::CheckContentUse(Entity& e, const char* at) {
  if (e.content == Checked::kYes) return true;
  if (e.content == Checked::kRunning) return Fail(at, L"The entity " + Quoted(e.name) + L" refers to itself.");
  if (!EnterEntity(e, at)) return false;
  e.content = Checked::kRunning;
  const char* q = e.text.data();
  int depth = 0;
  // The entity's nodes are counted by themselves: each reference to it adds them.
  const std::uint64_t counted = nodes_;
  nodes_ = 0;
  const bool ok = Content(q, e.text.data() + e.text.size(), &e, &e.sites, depth);
  e.nodes = nodes_;
  nodes_ = counted;
  if (ok) {
    e.depth = depth;
    std::uint64_t size = e.text.size();
    for (const Site& s : e.sites) {
      if (!s.entity) continue;
      size = Saturated(size, s.use == Use::kContent ? s.entity->contentSize : s.entity->attributeSize);
    }
    e.contentSize = size;
    e.content = Checked::kYes;
  } else {
    // As before the check: a construct read again checks it again.
    e.sites.clear();
    e.content = Checked::kNo;
  }
  LeaveEntity();
  return ok;
}

bool Checker::CheckAttributeUse(Entity& e, const char* at) {
  if (e.attribute == Checked::kYes) return true;
  if (e.attribute == Checked::kRunning) return Fail(at, L"The entity " + Quoted(e.name) + L" refers to itself.");
  if (!EnterEntity(e, at)) return false;
  e.attribute = Checked::kRunning;
  const char* p = e.text.data();
  const char* end = p + e.text.size();
  std::uint64_t size = e.text.size();
  bool ok = true;
  while (ok && p < end) {
    if (*p == '<') {
      ok = Fail(p, L"The character '<' cannot be used in an attribute value.");
    } else if (*p == '&') {
      const Entity* nested = nullptr;
      ok = Reference(p, end, Use::kAttribute, nullptr, false, &nested);
      if (ok && nested) size = Saturated(size, nested->attributeSize);
    } else {
      ++p;
    }
  }
  if (ok) {
    e.attributeSize = size;
    e.attribute = Checked::kYes;
  } else {
    e.attribute = Checked::kNo;
  }
  LeaveEntity();
  return ok;
}

// ---- Expansion --------------------------------------------------------------------------------------

void Checker::ExpandContent(const Entity& e, std::string& out) const {
  std::size_t from = 0;
  for (const Site& s : e.sites) {
    out.append(e.text, from, s.offset - from);
    if (!s.entity) {
      out += "&#13;";
    } else if (s.use == Use::kContent) {
      ExpandContent(*s.entity, out);
    } else {
      ExpandAttribute(*s.entity, out);
    }
    from = s.offset + s.length;
  }
  out.append(e.text, from, std::string::npos);
}

// An entity's text inside an attribute value: white space characters become spaces, quotes are
// written as references, and references to other entities are replaced.
void Checker::ExpandAttribute(const Entity& e, std::string& out) const {
  const std::string& t = e.text;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '\t' || c == '\n' || c == '\r') {
      out += ' ';
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '\'') {
      out += "&apos;";
    } else if (c == '&') {
      const std::size_t semi = t.find(';', i);
      const std::string_view name(t.data() + i + 1, semi - i - 1);
      auto found = t[i + 1] == '#' ? general_.end() : general_.find(std::string(name));
      if (found != general_.end()) {
        ExpandAttribute(*found->second, out);
      } else {
        out.append(t, i, semi - i + 1);
      }
      i = semi;
    } else {
      out += c;
    }
  }
}

std::string Checker::Expanded() const {
  std::string out;
  out.reserve(static_cast<std::size_t>(end_ - begin_) + static_cast<std::size_t>(expansion_));
  std::size_t from = 0;
  const std::string_view text(begin_, static_cast<size_t>(end_ - begin_));
  for (const Site& s : sites_) {
    out.append(text.substr(from, s.offset - from));
    if (s.use == Use::kContent) {
      ExpandContent(*s.entity, out);
    } else {
      ExpandAttribute(*s.entity, out);
    }
    from = s.offset + s.length;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::vector<std::string_view> CheckPaths() {
  std::vector<std::string_view> names;
  for (const CheckPath& path : kCheckPaths)
    if (path.runs()) names.push_back(path.name);
  return names;
}

std::string_view CheckPathInUse() { return CheckPathInUseRef().load(std::memory_order_relaxed)->name; }

bool UseCheckPath(std::string_view name) {
  for (const CheckPath& path : kCheckPaths) {
    if (path.name != name) continue;
    if (!path.runs()) return false;
    CheckPathInUseRef().store(&path, std::memory_order_relaxed);
    return true;
  }
  return false;
}

bool CheckWellFormed(std::string_view utf8, std::string& expanded, bool& expands, size_t& offset, std::wstring& reason,
                     bool* pastBudget) {
  const CheckPath* path = CheckPathInUseRef().load(std::memory_order_relaxed);
  expands = false;
  Checker checker(utf8, path);
  if (!checker.Run()) {
    offset = checker.ErrorOffset();
    reason = checker.ErrorReason();
    if (pastBudget) *pastBudget = checker.PastBudget();
    return false;
  }
  if (checker.Expands()) {
    expands = true;
    expanded = checker.Expanded();
  }
  return true;
}

CheckOutcome CheckWideWellFormed(std::wstring_view wide, char* utf8, std::size_t capacity, std::size_t step,
                                 std::size_t& converted, std::string& expanded, bool& expands, std::size_t& offset,
                                 std::wstring& reason, bool* pastBudget) {
  const CheckPath* path = CheckPathInUseRef().load(std::memory_order_relaxed);
  expands = false;
  Checker checker(std::string_view(utf8, wide.size()), path, wide.data(), utf8, capacity, step);
  const bool ok = checker.Run();
  converted = checker.Converted();
  if (!checker.Final()) return CheckOutcome::kUnfinished;
  if (!ok) {
    offset = checker.ErrorOffset();
    reason = checker.ErrorReason();
    if (pastBudget) *pastBudget = checker.PastBudget();
    return CheckOutcome::kNotWellFormed;
  }
  if (checker.Expands()) {
    expands = true;
    expanded = checker.Expanded();
  }
  return CheckOutcome::kWellFormed;
}

}  // namespace Xml::detail
