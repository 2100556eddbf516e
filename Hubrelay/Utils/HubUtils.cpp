#include "Hubrelay/Utils/HubUtils.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwctype>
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

bool IsAsciiLetterOrDigit(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c; }

// A character reference at `pos` (where the text has '&'): the character it stands for and the
// position after its ';'. Named ("&lt;", "&gt;", "&amp;", "&quot;", "&apos;") in any letter case,
// decimal ("&#60;") or hexadecimal ("&#x3C;", "&#X3c;"), with any number of leading zeros. The
// reference is read once, character by character: a long run of digits costs its length only.
struct CharacterReference {
  wchar_t character;
  std::size_t end;
};
std::optional<CharacterReference> ReadReference(std::wstring_view text, std::size_t pos) {
  std::size_t i = pos + 1;
  if (i < text.size() && text[i] == L'#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == L'x' || text[i] == L'X');
    if (hex) ++i;
    const std::size_t digits = i;
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
      const wchar_t c = AsciiLower(text[i]);
      std::uint32_t digit;
      if (c >= L'0' && c <= L'9') digit = static_cast<std::uint32_t>(c - L'0');
      else if (hex && c >= L'a' && c <= L'f') digit = static_cast<std::uint32_t>(c - L'a' + 10);
      else break;
      // Past the last character the value only has to stay past it.
      value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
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

// The tag "<name>" at `pos`, as written in markup or quoted XML-escaped: its '<' as it stands or as
// a character reference, then the name, then its '>' (after an escaped '<' the '>' may stand as it
// is, since escaping leaves it alone). The position after the tag, and whether its '<' was escaped.
struct MarkupTag {
  std::size_t end;
  bool escaped;
};
std::optional<MarkupTag> MatchTag(std::wstring_view text, std::size_t pos, std::wstring_view name) {
  std::size_t i = pos;
  bool escaped = false;
  if (text[i] == L'<') {
    ++i;
  } else {
    const std::optional<CharacterReference> open = text[i] == L'&' ? ReadReference(text, i) : std::nullopt;
    if (!open || open->character != L'<') return std::nullopt;
    i = open->end;
    escaped = true;
  }
  if (text.substr(i, name.size()) != name) return std::nullopt;
  i += name.size();
  if (i < text.size() && text[i] == L'>') return MarkupTag{i + 1, escaped};
  if (!escaped || i >= text.size() || text[i] != L'&') return std::nullopt;
  const std::optional<CharacterReference> close = ReadReference(text, i);
  if (!close || close->character != L'>') return std::nullopt;
  return MarkupTag{close->end, escaped};
}

// Where a tag may begin: its '<', or the '&' of a reference to it.
constexpr const wchar_t* kTagStarts = L"<&";

// The spans [begin, end) of every occurrence of `what` in `text` (Knuth-Morris-Pratt: linear in the
// text), each given as the positions `at` maps its first character and its end to.
template <typename Span>
void FindEveryOccurrence(std::wstring_view text, std::wstring_view what, const std::vector<std::size_t>* at,
                         Span&& span) {
  if (what.empty() || text.size() < what.size()) return;
  std::vector<std::size_t> fallback(what.size(), 0);
  for (std::size_t i = 1, k = 0; i < what.size(); ++i) {
    while (k > 0 && what[i] != what[k]) k = fallback[k - 1];
    if (what[i] == what[k]) ++k;
    fallback[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != what[k]) k = fallback[k - 1];
    if (text[i] == what[k]) ++k;
    if (k == what.size()) {
      const std::size_t begin = i + 1 - what.size(), end = i + 1;
      span(at ? (*at)[begin] : begin, at ? (*at)[end] : end);
      k = fallback[k - 1];
    }
  }
}

}  // namespace

std::wstring MaskSessionBlocks(std::wstring_view text) {
  // A request quoted XML-escaped ends its session block at the first method quoted so too: a
  // "<Method>" written escaped inside a login that stands as it is (a password of that text) is its
  // data, not its end, and the other way round.
  std::wstring out;
  std::size_t pos = 0;  // what comes before is in `out`
  std::size_t at = text.find_first_of(kTagStarts);
  while (at != std::wstring_view::npos) {
    const std::optional<MarkupTag> request = MatchTag(text, at, L"Request");
    if (!request) {
      at = text.find_first_of(kTagStarts, at + 1);
      continue;
    }
    const std::size_t blockStart = request->end;
    out.append(text.substr(pos, blockStart - pos));
    std::size_t method = text.find_first_of(kTagStarts, blockStart);
    while (method != std::wstring_view::npos) {
      const std::optional<MarkupTag> tag = MatchTag(text, method, L"Method");
      if (tag && tag->escaped == request->escaped) break;
      method = text.find_first_of(kTagStarts, method + 1);
    }
    if (method == std::wstring_view::npos) {
      // No method follows: everything after "<Request>" may be a session block.
      if (blockStart < text.size()) out.append(kSessionBlockHidden);
      return out;
    }
    if (method > blockStart) out.append(kSessionBlockHidden);
    pos = method;
    at = method;
  }
  out.append(text.substr(pos));
  return out;
}

std::wstring MaskQuotedSessionBlock(std::wstring_view text, std::wstring_view sessionBlock) {
  if (sessionBlock.empty()) return std::wstring(text);
  // The spans to hide: where the block stands as it is, and where the text read with its
  // character references turned into their characters holds it (each character of that reading
  // knows where it began in the text).
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  auto hide = [&](std::size_t begin, std::size_t end) { spans.emplace_back(begin, end); };
  FindEveryOccurrence(text, sessionBlock, nullptr, hide);
  std::wstring read;
  std::vector<std::size_t> from;
  read.reserve(text.size());
  from.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    from.push_back(i);
    const std::optional<CharacterReference> reference = text[i] == L'&' ? ReadReference(text, i) : std::nullopt;
    read.push_back(reference ? reference->character : text[i]);
    i = reference ? reference->end : i + 1;
  }
  from.push_back(text.size());
  if (read.size() != text.size())
    FindEveryOccurrence(read, sessionBlock, &from, hide);
  if (spans.empty()) return std::wstring(text);
  std::sort(spans.begin(), spans.end());
  std::wstring out;
  std::size_t pos = 0;
  for (std::size_t k = 0; k < spans.size();) {
    std::size_t begin = spans[k].first, end = spans[k].second;
    for (++k; k < spans.size() && spans[k].first <= end; ++k) end = std::max(end, spans[k].second);
    out.append(text.substr(pos, begin - pos));
    out.append(kSessionBlockHidden);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

std::wstring MaskServerText(std::wstring_view text, std::wstring_view sessionBlock) {
  return MaskSessionBlocks(MaskQuotedSessionBlock(text, sessionBlock));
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
