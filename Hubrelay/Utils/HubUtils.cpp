#include "Hubrelay/Utils/HubUtils.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Gdi.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Clock.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/LogFile.h"
#include "Platform/Win/Process.h"

namespace hubrelay {

namespace {

struct TraceState {
  bool on = false;
  LogFile file;
};

TraceState& Trace() {
  static TraceState state;
  return state;
}

constexpr std::size_t kTraceLineBytes = 16384;

}  // namespace

// ---- Trace ---------------------------------------------------------------------------------------

std::string TracePathFor(std::string_view tmp) {
  if (tmp.empty()) return {};  // never the root of the file system
  std::string path(tmp);
  char last = path.back();
  if (last == '\\' || last == '/') return path + "Hubrelay.log";
  return path + "/Hubrelay.log";
}

void InitTrace() {
  TraceState& t = Trace();
  if (t.on) return;
  std::optional<std::wstring> flag = GetEnvironmentVariable(L"VIX_HUBRELAY_TRACE");
  if (!flag || *flag != L"ON") return;
  std::optional<std::wstring> tmp = GetEnvironmentVariable(L"TMP");
  if (!tmp) return;
  if (TracePathFor(WideToUtf8(*tmp)).empty()) return;
  // Windows-style values ("C:\Temp\") are mapped as every path of the platform. The temporary
  // folder is shared with other users: the trace is never written through a link or into a file
  // of someone else's (see LogFile).
  LogFile file = LogFile::OpenEmptied(*tmp, L"Hubrelay.log");
  if (!file.IsOpen()) return;
  t.file = std::move(file);
  t.on = true;
}

void CloseTrace() {
  TraceState& t = Trace();
  t.on = false;
  t.file.Close();
}

bool IsTraceOn() { return Trace().on; }

void LogMessage(const char* format, ...) {
  TraceState& t = Trace();
  if (!t.on || !t.file.IsOpen() || format == nullptr) return;
  std::vector<char> buffer(kTraceLineBytes);
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  if (n < 0) return;
  std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size() - 1);
  buffer[length] = '\n';
  t.file.Write(std::string_view(buffer.data(), length + 1));
}

// ---- Secrets and bounds -----------------------------------------------------------------------------

namespace {

constexpr std::wstring_view kSessionBlockHidden = L"<!-- session block hidden -->";
constexpr std::wstring_view kValueHidden = L"<!-- value hidden -->";
// A password or ticket value is hidden wherever it stands from this many characters on (a shorter
// one only inside a session block, which is hidden whole), and so is a prefix of this length or
// longer of a value or a session block that ends a text cut short.
constexpr std::size_t kShortestHidden = 4;
// The session blocks kept beside those of the logins, the oldest forgotten first.
constexpr std::size_t kSecretsKept = 32;

bool IsAsciiLetterOrDigit(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c; }

int HexDigit(wchar_t c) {
  c = AsciiLower(c);
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

// A character reference whose '&' stands just before `i`: the character it stands for and the
// position after its ';'. Named ("lt", "gt", "amp", "quot", "apos") in any letter case, decimal
// ("#60") or hexadecimal ("#x3C", "#X3c"), with any number of leading zeros. The reference is read
// once, character by character: a long run of digits costs its length only.
struct CharacterReference {
  wchar_t character;
  std::size_t end;
};
std::optional<CharacterReference> ReadReferenceAfterAmpersand(std::wstring_view text, std::size_t i) {
  if (i < text.size() && text[i] == L'#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == L'x' || text[i] == L'X');
    if (hex) ++i;
    const std::size_t digits = i;
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
      const int digit = HexDigit(text[i]);
      if (digit < 0 || (!hex && digit > 9)) break;
      // Past the last character the value only has to stay past it.
      value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit), 0x110000);
    }
    if (i == digits || i >= text.size() || text[i] != L';' || value == 0 || value >= 0x110000) return std::nullopt;
    return CharacterReference{static_cast<wchar_t>(value), i + 1};
  }
  static constexpr struct {
    std::wstring_view name;
    wchar_t character;
  } kNamed[] = {{L"lt", L'<'}, {L"gt", L'>'}, {L"amp", L'&'}, {L"quot", L'"'}, {L"apos", L'\''}};
  std::size_t nameEnd = i;
  while (nameEnd < text.size() && nameEnd - i < 5 && IsAsciiLetterOrDigit(text[nameEnd])) ++nameEnd;
  if (nameEnd >= text.size() || text[nameEnd] != L';') return std::nullopt;
  for (const auto& named : kNamed) {
    if (named.name.size() != nameEnd - i) continue;
    bool same = true;
    for (std::size_t k = 0; k < named.name.size() && same; ++k) same = AsciiLower(text[i + k]) == named.name[k];
    if (same) return CharacterReference{named.character, nameEnd + 1};
  }
  return std::nullopt;
}

// ---- Readings of a text -----
// A text may quote what the hub sent as it stands, XML-escaped once or more, URL-encoded or
// JSON-escaped. Each reading decodes one of these forms; each of its characters knows where its
// form began in the text and whether it was decoded, so that what is found in a reading is hidden
// where it stands in the text. A reading keeps the place of its decoded characters only.
class Reading {
 public:
  // The text as it stands (viewed, not copied).
  explicit Reading(std::wstring_view text) : view_(text) {}
  Reading(Reading&& other) noexcept
      : own_(std::move(other.own_)), owns_(other.owns_), view_(owns_ ? std::wstring_view(own_) : other.view_),
        marks_(std::move(other.marks_)) {}
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  std::wstring_view chars() const { return view_; }
  // Where the form of character k began in the text; for k the reading's size, the text's end.
  std::size_t From(std::size_t k) const {
    const Mark* m = MarkAtOrBefore(k);
    if (!m) return k;
    return m->k == k ? m->from : m->end + (k - m->k - 1);
  }
  bool Decoded(std::size_t k) const {
    const Mark* m = MarkAtOrBefore(k);
    return m && m->k == k;
  }

  // Decodes `in` with `step`, which reads one character at `i` of in.chars() and gives it with the
  // position after its form, or nothing when none starts there (the character then stands as it
  // is); the same reading, without a copy, when nothing decodes.
  template <class Step>
  static Reading Decode(const Reading& in, Step step) {
    const std::wstring_view t = in.chars();
    std::size_t first = 0;
    while (first < t.size() && !step(t, first)) ++first;
    if (first == t.size()) return Same(in);
    Reading out(std::wstring_view{});
    out.owns_ = true;
    out.own_.reserve(t.size());
    out.own_.assign(t.substr(0, first));
    for (std::size_t k = 0; k < first; ++k)
      if (in.Decoded(k)) out.marks_.push_back(Mark{k, in.From(k), in.From(k + 1)});
    for (std::size_t i = first; i < t.size();) {
      const std::size_t k = out.own_.size();
      const std::optional<std::pair<wchar_t, std::size_t>> read = step(t, i);
      if (read) {
        out.own_.push_back(read->first);
        out.marks_.push_back(Mark{k, in.From(i), in.From(read->second)});
        i = read->second;
      } else {
        out.own_.push_back(t[i]);
        if (in.Decoded(i)) out.marks_.push_back(Mark{k, in.From(i), in.From(i + 1)});
        ++i;
      }
    }
    // What follows the last decoded character stands one for one up to the text's end.
    out.view_ = out.own_;
    return out;
  }

 private:
  // A decoded character: its place in the reading and its form's place in the text; between two
  // marks the characters stand one for one.
  struct Mark {
    std::size_t k, from, end;
  };
  // The same reading as `in`: its characters viewed where they are the text's, else copied.
  static Reading Same(const Reading& in) {
    Reading out(in.view_);
    if (in.owns_) {
      out.own_ = in.own_;
      out.owns_ = true;
      out.view_ = out.own_;
    }
    out.marks_ = in.marks_;
    return out;
  }
  const Mark* MarkAtOrBefore(std::size_t k) const {
    auto it = std::upper_bound(marks_.begin(), marks_.end(), k, [](std::size_t v, const Mark& m) { return v < m.k; });
    return it == marks_.begin() ? nullptr : &*(it - 1);
  }

  std::wstring own_;
  bool owns_ = false;  // the characters are own_ (decoded), not the text's
  std::wstring_view view_;
  std::vector<Mark> marks_;
};

// Character references, read again where one gives an '&' that starts another ("&amp;lt;" is '<').
std::optional<std::pair<wchar_t, std::size_t>> XmlStep(std::wstring_view t, std::size_t i) {
  if (t[i] != L'&') return std::nullopt;
  std::optional<CharacterReference> r = ReadReferenceAfterAmpersand(t, i + 1);
  if (!r) return std::nullopt;
  while (r->character == L'&') {
    const std::optional<CharacterReference> next = ReadReferenceAfterAmpersand(t, r->end);
    if (!next) break;
    r = next;
  }
  return std::make_pair(r->character, r->end);
}

// "%XX" bytes (a character of several bytes from its sequence), and '+' for a blank.
std::optional<std::pair<wchar_t, std::size_t>> UrlStep(std::wstring_view t, std::size_t i) {
  auto byteAt = [&](std::size_t k) -> int {
    if (k + 2 >= t.size() || t[k] != L'%') return -1;
    const int hi = HexDigit(t[k + 1]), lo = HexDigit(t[k + 2]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
  };
  if (t[i] == L'+') return std::make_pair(L' ', i + 1);
  const int lead = byteAt(i);
  if (lead < 0) return std::nullopt;
  if (lead < 0x80) return std::make_pair(static_cast<wchar_t>(lead), i + 3);
  const int extra = (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 0;
  std::uint32_t cp = static_cast<std::uint32_t>(lead & (0x3F >> extra));
  std::size_t k = i + 3;
  for (int n = 0; n < extra; ++n, k += 3) {
    const int b = byteAt(k);
    if (b < 0 || (b & 0xC0) != 0x80) return std::make_pair(L'\xFFFD', i + 3);
    cp = (cp << 6) | static_cast<std::uint32_t>(b & 0x3F);
  }
  if (extra == 0) return std::make_pair(L'\xFFFD', i + 3);
  return std::make_pair(static_cast<wchar_t>(cp), k);
}

// JSON's escapes: "\"", "\\", "\/", "\b", "\f", "\n", "\r", "\t" and "\uXXXX" (a pair of them for a
// character beyond the basic plane).
std::optional<std::pair<wchar_t, std::size_t>> JsonStep(std::wstring_view t, std::size_t i) {
  if (t[i] != L'\\' || i + 1 >= t.size()) return std::nullopt;
  switch (t[i + 1]) {
    case L'"': case L'\\': case L'/': return std::make_pair(t[i + 1], i + 2);
    case L'b': return std::make_pair(L'\b', i + 2);
    case L'f': return std::make_pair(L'\f', i + 2);
    case L'n': return std::make_pair(L'\n', i + 2);
    case L'r': return std::make_pair(L'\r', i + 2);
    case L't': return std::make_pair(L'\t', i + 2);
    case L'u': break;
    default: return std::nullopt;
  }
  auto unit = [&](std::size_t k) -> long {
    if (k + 6 > t.size() || t[k] != L'\\' || t[k + 1] != L'u') return -1;
    long v = 0;
    for (std::size_t d = k + 2; d < k + 6; ++d) {
      const int h = HexDigit(t[d]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  };
  const long first = unit(i);
  if (first < 0) return std::nullopt;
  if (first >= 0xD800 && first < 0xDC00) {
    const long second = unit(i + 6);
    if (second >= 0xDC00 && second < 0xE000)
      return std::make_pair(static_cast<wchar_t>(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00)), i + 12);
  }
  return std::make_pair(static_cast<wchar_t>(first), i + 6);
}

// Gives `consume` the readings of a text one after another: as it stands, with its references read
// (once or more), URL-decoded and then so read, JSON-unescaped and then so read. A reading that
// decodes nothing of the text is left out; at most two are held at once.
template <class Consume>
void EachReading(std::wstring_view text, Consume consume) {
  const Reading plain(text);
  consume(plain);
  if (text.find(L'&') != std::wstring_view::npos) {
    const Reading xml = Reading::Decode(plain, XmlStep);
    if (xml.chars().data() != text.data()) consume(xml);
  }
  if (text.find_first_of(L"%+") != std::wstring_view::npos) {
    const Reading url = Reading::Decode(plain, UrlStep);
    if (url.chars().data() != text.data()) consume(Reading::Decode(url, XmlStep));
  }
  if (text.find(L'\\') != std::wstring_view::npos) {
    const Reading json = Reading::Decode(plain, JsonStep);
    if (json.chars().data() != text.data()) consume(Reading::Decode(json, XmlStep));
  }
}

// ---- Session blocks by their place in a request -----
// A tag of a reading at `i` ('<'): blanks may follow the '<', a prefix may stand before the name,
// and attributes or blanks after it up to its '>' (no '<' among them). A '<' that stands as it is
// needs a '>' that does too (a '>' decoded after it is text).
struct Tag {
  std::size_t end;
  bool closing;
  bool empty;
  std::wstring_view local;
};
std::optional<Tag> ReadTag(const Reading& r, std::size_t i) {
  const std::wstring_view t = r.chars();
  std::size_t j = i + 1;
  while (j < t.size() && (t[j] == L' ' || t[j] == L'\t')) ++j;
  const bool closing = j < t.size() && t[j] == L'/';
  if (closing) ++j;
  const std::size_t nameStart = j;
  std::size_t localStart = j;
  while (j < t.size() && (IsAsciiLetterOrDigit(t[j]) || t[j] == L'_' || t[j] == L'-' || t[j] == L'.' || t[j] == L':')) {
    if (t[j] == L':') localStart = j + 1;
    ++j;
  }
  if (j == nameStart || j >= t.size()) return std::nullopt;
  const std::wstring_view local = t.substr(localStart, j - localStart);
  if (t[j] != L'>') {
    if (t[j] != L' ' && t[j] != L'\t' && t[j] != L'\r' && t[j] != L'\n' && t[j] != L'/') return std::nullopt;
    while (j < t.size() && t[j] != L'>' && t[j] != L'<') ++j;
    if (j >= t.size() || t[j] != L'>') return std::nullopt;
  }
  if (!r.Decoded(i) && r.Decoded(j)) return std::nullopt;
  return Tag{j + 1, closing, t[j - 1] == L'/', local};
}

// A span of a text to hide, and whether it is (in) a session block.
struct Span {
  std::size_t begin, end;
  bool block;
};

// The session blocks of the requests a reading quotes: whatever a request holds outside its
// methods ("<Request>" to its first "<Method>", and between a "</Method>" and the next method or
// the request's end, where more than blanks stand), up to the reading's end when the request does
// not end. The tags that end a block are written as the request's own ('<' decoded or not alike).
void FindSessionBlocks(const Reading& r, std::vector<Span>& spans) {
  const std::wstring_view t = r.chars();
  enum { kOutside, kInBlock, kInMethod } state = kOutside;
  bool decoded = false;     // the request's '<'
  std::size_t blockStart = 0;
  bool first = true;        // the block after "<Request>", hidden however little it holds
  auto hide = [&](std::size_t to) {
    if (to <= blockStart) return;
    const std::wstring_view held = t.substr(blockStart, to - blockStart);
    if (!first && held.find_first_not_of(L" \t\r\n") == std::wstring_view::npos) return;
    spans.push_back(Span{r.From(blockStart), r.From(to), true});
  };
  for (std::size_t i = t.find(L'<'); i != std::wstring_view::npos; i = t.find(L'<', i + 1)) {
    const std::optional<Tag> tag = ReadTag(r, i);
    if (!tag) continue;
    const bool request = tag->local == L"Request", method = tag->local == L"Method";
    if (!request && !method) continue;
    if (state == kOutside) {
      if (request && !tag->closing && !tag->empty) {
        state = kInBlock;
        decoded = r.Decoded(i);
        blockStart = tag->end;
        first = true;
      }
      continue;
    }
    if (r.Decoded(i) != decoded) continue;
    if (state == kInBlock) {
      if (method && !tag->closing && !tag->empty) {
        hide(i);
        state = kInMethod;
      } else if (request && tag->closing) {
        hide(i);
        state = kOutside;
      }
    } else if (method && tag->closing) {
      state = kInBlock;
      blockStart = tag->end;
      first = false;
    } else if (request && tag->closing) {
      state = kOutside;
    }
  }
  if (state == kInBlock) hide(t.size());
}

// ---- Secrets known by their text -----
struct Secret {
  std::wstring text;
  bool block;  // a session block (else a password or ticket value)
};

// Every place a reading holds `secret`, and a prefix of it of kShortestHidden characters or more
// that ends the reading (a text cut short); Knuth-Morris-Pratt, linear in the reading.
void FindSecret(const Reading& r, const Secret& secret, std::vector<Span>& spans) {
  const std::wstring_view what = secret.text, t = r.chars();
  if (what.size() < kShortestHidden) return;
  std::vector<std::size_t> fallback(what.size(), 0);
  for (std::size_t i = 1, k = 0; i < what.size(); ++i) {
    while (k > 0 && what[i] != what[k]) k = fallback[k - 1];
    if (what[i] == what[k]) ++k;
    fallback[i] = k;
  }
  std::size_t k = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    while (k > 0 && t[i] != what[k]) k = fallback[k - 1];
    if (t[i] == what[k]) ++k;
    if (k == what.size()) {
      spans.push_back(Span{r.From(i + 1 - what.size()), r.From(i + 1), secret.block});
      k = fallback[k - 1];
    }
  }
  if (k >= kShortestHidden) spans.push_back(Span{r.From(t.size() - k), r.From(t.size()), secret.block});
}

// The password and ticket values a session block carries: the text of its elements whose name
// holds "password" or "ticket" (any letter case), references read.
void AddValuesOf(std::wstring_view block, std::vector<Secret>& secrets) {
  for (std::size_t i = block.find(L'<'); i != std::wstring_view::npos; i = block.find(L'<', i + 1)) {
    const std::size_t close = block.find_first_of(L"<>", i + 1);
    if (close == std::wstring_view::npos || block[close] != L'>' || block[i + 1] == L'/') continue;
    std::wstring name;
    for (std::size_t k = i + 1; k < close && block[k] != L' '; ++k) name.push_back(AsciiLower(block[k]));
    if (name.find(L"password") == std::wstring::npos && name.find(L"ticket") == std::wstring::npos) continue;
    const std::size_t valueEnd = std::min(block.find(L'<', close + 1), block.size());
    const Reading value(block.substr(close + 1, valueEnd - close - 1));
    secrets.push_back(Secret{std::wstring(Reading::Decode(value, XmlStep).chars()), false});
  }
}

// The secrets of the logins this process has seen. The logins' own (the session block each login
// posts with, and every password and ticket value) are kept for the life of the process; the other
// session blocks in a list of kSecretsKept, the oldest forgotten first, which a login's secrets
// never leave.
struct KnownSecrets {
  std::mutex mutex;
  std::vector<Secret> lasting;
  std::deque<Secret> rolling;
  static bool Holds(const std::vector<Secret>& secrets, const Secret& secret) {
    return std::any_of(secrets.begin(), secrets.end(),
                       [&](const Secret& s) { return s.text == secret.text && s.block == secret.block; });
  }
  void Add(Secret secret, bool lasts) {
    if (secret.text.empty()) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (Holds(lasting, secret)) return;
    auto same = std::find_if(rolling.begin(), rolling.end(),
                             [&](const Secret& s) { return s.text == secret.text && s.block == secret.block; });
    if (lasts) {
      if (same != rolling.end()) rolling.erase(same);
      lasting.push_back(std::move(secret));
      return;
    }
    if (same != rolling.end()) return;
    rolling.push_back(std::move(secret));
    while (rolling.size() > kSecretsKept) rolling.pop_front();
  }
  std::vector<Secret> Copy() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Secret> all(lasting);
    all.insert(all.end(), rolling.begin(), rolling.end());
    return all;
  }
};
KnownSecrets& Known() {
  static KnownSecrets* known = new KnownSecrets;
  return *known;
}

// The text with every session block (by its place in a request it quotes, and every session block
// and value of `secrets`) hidden, in every reading of the text.
std::wstring MaskText(std::wstring_view text, const std::vector<Secret>& secrets) {
  if (text.find_first_of(L"<&%+\\") == std::wstring_view::npos && secrets.empty()) return std::wstring(text);
  std::vector<Span> spans;
  EachReading(text, [&](const Reading& r) {
    FindSessionBlocks(r, spans);
    for (const Secret& secret : secrets) FindSecret(r, secret, spans);
  });
  if (spans.empty()) return std::wstring(text);
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::wstring out;
  std::size_t pos = 0;
  for (std::size_t k = 0; k < spans.size();) {
    std::size_t begin = spans[k].begin, end = spans[k].end;
    bool block = spans[k].block;
    for (++k; k < spans.size() && spans[k].begin <= end; ++k) {
      end = std::max(end, spans[k].end);
      block = block || spans[k].block;
    }
    if (begin == end) continue;
    out.append(text.substr(pos, begin - pos));
    out.append(block ? kSessionBlockHidden : kValueHidden);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

// A session block's secrets: the block as it stands and with its references read (so that a
// text that quotes it escaped once or more, read so, holds it), and its values.
std::vector<Secret> SecretsOf(std::wstring_view sessionBlock) {
  std::vector<Secret> secrets;
  if (sessionBlock.empty()) return secrets;
  secrets.push_back(Secret{std::wstring(sessionBlock), true});
  const Reading block(sessionBlock);
  std::wstring read(Reading::Decode(block, XmlStep).chars());
  if (read != sessionBlock) secrets.push_back(Secret{std::move(read), true});
  AddValuesOf(sessionBlock, secrets);
  return secrets;
}

std::vector<Secret> SecretsWith(std::wstring_view sessionBlock) {
  std::vector<Secret> secrets = Known().Copy();
  for (Secret& s : SecretsOf(sessionBlock)) secrets.push_back(std::move(s));
  return secrets;
}

}  // namespace

void RememberSessionBlock(std::wstring_view sessionBlock) {
  // A block's password and ticket values are a login's and stay; the block itself may be forgotten.
  for (Secret& s : SecretsOf(sessionBlock)) {
    const bool lasts = !s.block;
    Known().Add(std::move(s), lasts);
  }
}

void RememberLoginBlock(std::wstring_view sessionBlock) {
  for (Secret& s : SecretsOf(sessionBlock)) Known().Add(std::move(s), true);
}

void RememberPassword(std::wstring_view password) { Known().Add(Secret{std::wstring(password), false}, true); }

std::wstring MaskSessionBlocks(std::wstring_view text) { return MaskText(text, Known().Copy()); }

std::wstring MaskQuotedSessionBlock(std::wstring_view text, std::wstring_view sessionBlock) {
  return MaskText(text, SecretsWith(sessionBlock));
}

std::wstring MaskServerText(std::wstring_view text, std::wstring_view sessionBlock) {
  return MaskQuotedSessionBlock(text, sessionBlock);
}

// ---- Assertion ---------------------------------------------------------------------------------------

std::string FileNameFromPath(std::string_view path) {
  std::size_t cut = path.rfind('\\');
  if (cut == std::string_view::npos) cut = path.rfind('/');
  if (cut == std::string_view::npos) return std::string(path);
  return std::string(path.substr(cut + 1));
}

std::wstring AssertionText(std::string_view source, int line, std::string_view expression) {
  return L"( " + Utf8ToWide(expression) + L"), " + Utf8ToWide(FileNameFromPath(source)) + L"," +
         std::to_wstring(line);
}

void AssertFailed(const char* source, int line, const char* expression) {
  std::wstring text = BoundText(AssertionText(source ? source : "", line, expression ? expression : ""));
  LogMessage("Assertion failed: %s", WideToUtf8(text).c_str());
  // The assertion ends its caller with its COM error whatever becomes of the box: a box that cannot
  // be shown (nobody there to answer it) does not turn the failure into another kind of exception.
  try {
    MessageBox(GetOwnerWindow(), text, L"Assertion Failed!", MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
  } catch (...) {
    LogMessage("\tThe assertion's box could not be shown");
  }
  _com_issue_error(E_FAIL);
}

void TraceCheckHeld(const char* expression, const char* source, int line) {
  LogMessage("\t(%s) is true, File:%s, line:%d", expression ? expression : "",
             FileNameFromPath(source ? source : "").c_str(), line);
}

void HubAssert(bool condition, const char* expression, const char* source, int line) {
  if (!condition) AssertFailed(source, line, expression);
  TraceCheckHeld(expression, source, line);
}

// ---- Reporting errors ---------------------------------------------------------------------------------

HRESULT ReportErrorToCaller(IDispatch* caller, long code, const std::wstring& text, const std::wstring& source,
                            CErrorReporter* reporter) {
  if (caller != nullptr) {
    DISPID id = DispatchIdOfName(caller, L"SetError");
    if (id == DISPID_UNKNOWN) return S_OK;
    return DispatchInvoke(caller, id, DISPATCH_METHOD,
                          {_variant_t(static_cast<int>(code)), _variant_t(text), _variant_t(source)}, nullptr);
  }
  if (code != kErrorInvokingCadApplication && code != kErrorUserCancelled && reporter != nullptr) {
    reporter->ReportError(40002, 0x10, code);
  }
  return S_FALSE;
}

// ---- Owner windows -----------------------------------------------------------------------------------

HWND GetOwnerWindow() { return 0; }

void CreateOwnerWindow(long messageId, HWND& window) {
  std::wstring caption = GetResourceText(messageId);
  if (window == 0 || !IsWindow(window)) {
    // A top-level "BUTTON" window with caption, system menu and sizing border, at 0,0 without size:
    // it gives the box or dialog that follows an owner the task bar shows under that caption.
    constexpr DWORD kOwnerStyle = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
    window = CreateWindowWithProc(0, L"BUTTON", caption, kOwnerStyle, 0, 0, 0, 0, 0, 0, &DefWindowProc);
  }
  if (window == 0) return;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  SetFocus(window);
}

void DestroyOwnerWindow(HWND& window) {
  if (window != 0 && IsWindow(window)) DestroyWindow(window);
  window = 0;
}

// ---- Folders -------------------------------------------------------------------------------------------

std::wstring GetShellFolderPath(int csidl) {
  std::wstring path = GetSpecialFolder(csidl);
  if (path.empty()) return {};
  if (!IsPathSeparator(path.back())) path += L'/';
  return path;
}

std::wstring GetProgramFolder() {
  static const std::wstring folder = [] {
    std::wstring path = GetProgramFilePath();
    std::size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
  }();
  return folder;
}

// ---- Messages --------------------------------------------------------------------------------------------

// ---- Names given from outside -----------------------------------------------------------------------

bool SameWithoutCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// ---- Files ---------------------------------------------------------------------------------------------

std::wstring FindNextMatchingFile(HANDLE& search, WIN32_FIND_DATA& data, const std::wstring& folder,
                                  const std::wstring& pattern, bool nameOnly, std::wstring* fileName) {
  if (fileName) fileName->clear();
  if (search == nullptr) {
    std::wstring wildcard = folder + pattern;
    search = FindFirstFile(wildcard.c_str(), &data);
  }
  if (search == INVALID_HANDLE_VALUE) return {};
  // `data` holds the entry the search stands on.
  while (data.dwFileAttributes == FILE_ATTRIBUTE_DIRECTORY) {
    if (!FindNextFile(search, &data)) {
      FindClose(search);
      search = INVALID_HANDLE_VALUE;
      return {};
    }
  }
  std::wstring name = data.cFileName;
  if (fileName) *fileName = name;
  if (!FindNextFile(search, &data)) {
    FindClose(search);
    search = INVALID_HANDLE_VALUE;
  }
  return nameOnly ? name : folder + name;
}

// ---- Dates and times -----------------------------------------------------------------------------------

// Every date the hub takes from the clock has "20" before the year's last two digits (no date
// before 2000 occurs); the header check and every request with today's date read it so.
std::wstring DateTextOf(const SYSTEMTIME& t) {
  wchar_t buffer[16];
  std::swprintf(buffer, 16, L"%02u/%02u/20%02u", unsigned(t.wMonth), unsigned(t.wDay), unsigned(t.wYear % 100));
  return buffer;
}

std::wstring TimeTextOf(const SYSTEMTIME& t) {
  wchar_t buffer[16];
  std::swprintf(buffer, 16, L"%02u:%02u", unsigned(t.wHour), unsigned(t.wMinute));
  return buffer;
}

std::wstring GetDateText() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return DateTextOf(t);
}

std::wstring GetTimeText() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return TimeTextOf(t);
}

bool ContainsName(const std::set<std::wstring>& names, const std::wstring& name) { return names.count(name) != 0; }

HRESULT ReadPickedKeyAndRevision(VARIANT* selectedValues, const char* caller, std::wstring* key,
                                 std::wstring* revision) {
  key->clear();
  revision->clear();
  CDpOleVariant list(selectedValues);
  const int count = list.GetNumElements();
  if (count <= 0) return S_FALSE;
  if (count < 2) {
    LogMessage("%s: the picked file's values hold no revision", caller);
    return DISP_E_BADINDEX;
  }
  // The component's list may start at any index; with two elements the second index is in range.
  const LONG first = list.GetLowerBound();
  BSTR k = list.GetString(static_cast<int>(first));
  BSTR r = list.GetString(static_cast<int>(first + 1));
  *key = BstrToWstring(k);
  *revision = BstrToWstring(r);
  SysFreeString(k);
  SysFreeString(r);
  return S_OK;
}

}  // namespace hubrelay
