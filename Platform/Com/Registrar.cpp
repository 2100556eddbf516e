// Registration scripts: parsed whole, then applied to the registry.
#include "Platform/Com/Registrar.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <vector>

#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"

namespace {

// Thrown by the lexer and the parser with the text already prefixed by "line N: ". ParseScript
// catches it and turns it into ERROR_BAD_FORMAT, so no part of a script that fails to parse is
// ever applied.
struct ScriptError {
  std::wstring text;
};

struct Token {
  // kOpen, kClose and kEquals always carry their one character; kWord and kQuoted carry text after
  // %name% substitution, so the two differ only in how they may be written.
  enum Kind { kWord, kQuoted, kOpen, kClose, kEquals, kEnd } kind;
  std::wstring text;
  // The line where the token starts, counted from 1; a quoted text that spans lines still reports
  // its first line.
  int line;
};

class Lexer {
 public:
  Lexer(std::wstring_view s, const std::map<std::wstring, std::wstring>& replacements)
      : s_(s), replacements_(replacements) {}

  // Whitespace separates tokens and is otherwise dropped. At the end of the input it keeps
  // returning kEnd, which the parser's loops use to stop and to report a missing '}'.
  Token Next() {
    SkipSpace();
    if (i_ >= s_.size()) return {Token::kEnd, L"", line_};
    const wchar_t c = s_[i_];
    // '{' opens a block only when whitespace or the end of the input follows it; a '{' directly
    // followed by other text starts a word, so a name such as {ABC} is read as one word rather
    // than as a block.
    if (c == L'{' && (i_ + 1 >= s_.size() || std::iswspace(s_[i_ + 1]))) {
      ++i_;
      return {Token::kOpen, L"{", line_};
    }
    if (c == L'}') {
      ++i_;
      return {Token::kClose, L"}", line_};
    }
    if (c == L'=') {
      ++i_;
      return {Token::kEquals, L"=", line_};
    }
    // The line is captured before reading, because quoted text may contain newlines that advance
    // line_.
    const int line = line_;
    std::wstring raw;
    // Inside quotes a doubled quote stands for one quote, so 'it''s' gives it's; everything else,
    // newlines included, is kept as written.
    if (c == L'\'') {
      ++i_;
      for (;;) {
        if (i_ >= s_.size()) throw ScriptError{Where(line) + L"unterminated quoted text"};
        wchar_t q = s_[i_++];
        if (q == L'\n') ++line_;
        if (q == L'\'') {
          if (i_ < s_.size() && s_[i_] == L'\'') {
            raw += L'\'';
            ++i_;
            continue;
          }
          break;
        }
        raw += q;
      }
      // Substitution runs after unquoting, so a %name% inside quotes is replaced as well.
      return {Token::kQuoted, Substitute(raw, line), line};
    }
    while (i_ < s_.size() && !std::iswspace(s_[i_]) && s_[i_] != L'=') raw += s_[i_++];
    // A word runs until whitespace or '=', so "CLSID=s" splits into CLSID, '=' and s, while '}'
    // and '{' inside a word stay part of it.
    return {Token::kWord, Substitute(raw, line), line};
  }

  static std::wstring Where(int line) { return L"line " + std::to_wstring(line) + L": "; }

 private:
  void SkipSpace() {
    while (i_ < s_.size() && std::iswspace(s_[i_])) {
      if (s_[i_] == L'\n') ++line_;
      ++i_;
    }
  }

  // Every %name% is replaced by the value stored under the upper-cased name, so %module% and
  // %MODULE% match the same entry. "%%" gives a single '%'. An unknown name, or a '%' with no
  // closing partner, fails the whole script.
  std::wstring Substitute(const std::wstring& raw, int line) const {
    std::wstring out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != L'%') {
        out += raw[i];
        continue;
      }
      const std::size_t end = raw.find(L'%', i + 1);
      if (end == std::wstring::npos) throw ScriptError{Where(line) + L"'%' without its closing '%'"};
      const std::wstring name = raw.substr(i + 1, end - i - 1);
      // Two adjacent '%' characters produce an empty name; this is the escape for a literal
      // percent sign.
      if (name.empty()) {
        out += L'%';
      } else {
        // The map is looked up by ToUpper(name), so its keys must already be upper-cased;
        // AddReplacement and RegisterScripts both store them that way.
        auto it = replacements_.find(ToUpper(name));
        if (it == replacements_.end()) throw ScriptError{Where(line) + L"no replacement for %" + name + L"%"};
        out += it->second;
      }
      // Resuming after the closing '%' means the replaced text is never scanned again; a value
      // that itself contains '%' is copied as is.
      i = end;
    }
    return out;
  }

  // A view into the caller's script and a reference to its map; the lexer must not outlive either.
  // ParseScript keeps all three within one call.
  std::wstring_view s_;
  const std::map<std::wstring, std::wstring>& replacements_;
  std::size_t i_ = 0;
  int line_ = 1;
};

// One registry value as the script sets it: its type and the exact bytes passed to RegSetValueEx.
struct ScriptValue {
  std::wstring name;  // empty: the default value
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
};

// ForceRemove deletes the key's whole subtree before registering and on unregistering. NoRemove
// keeps the key on unregistering even when it is left empty.
enum class KeyFlag { kNone, kForceRemove, kNoRemove };

// One key of the script with its flag, its optional default value (written "name = type value"),
// its named values ("val name = type value") and its subkeys. name is always a single path
// component, because Name rejects backslashes.
struct ScriptKey {
  std::wstring name;
  KeyFlag flag = KeyFlag::kNone;
  bool hasDefault = false;
  ScriptValue defaultValue;
  std::vector<ScriptValue> values;
  std::vector<ScriptKey> children;
};

// One top-level block, for example "HKCR { ... }", with its keys relative to that root.
struct ScriptRoot {
  HKEY root;
  std::vector<ScriptKey> keys;
};

// Keywords and root names match regardless of case. Only unquoted words count, so a quoted 'val'
// or 'NoRemove' is read as an ordinary key name.
bool IsWord(const Token& t, const wchar_t* w) { return t.kind == Token::kWord && EqualsNoCase(t.text, w); }

class ScriptParser {
 public:
  // Reads the first token at once, so tok_ always holds the token not yet consumed.
  explicit ScriptParser(Lexer& lexer) : lexer_(lexer) { Advance(); }

  // A script is any number of "root { keys }" blocks; an empty script gives no roots and succeeds.
  std::vector<ScriptRoot> Parse() {
    std::vector<ScriptRoot> roots;
    while (tok_.kind != Token::kEnd) {
      ScriptRoot root{RootOf(tok_), {}};
      Advance();
      Expect(Token::kOpen, L"'{' after the root name");
      while (tok_.kind != Token::kClose) {
        if (tok_.kind == Token::kEnd) Fail(L"'}' expected");
        root.keys.push_back(ParseKey());
      }
      Advance();
      roots.push_back(std::move(root));
    }
    return roots;
  }

 private:
  void Advance() { tok_ = lexer_.Next(); }

  // Reports the line of the current token, which is usually the one after the construct that is
  // wrong.
  [[noreturn]] void Fail(const std::wstring& what) const { throw ScriptError{Lexer::Where(tok_.line) + what}; }

  void Expect(Token::Kind kind, const wchar_t* what) {
    if (tok_.kind != kind) Fail(std::wstring(what) + L" expected");
    Advance();
  }

  // Accepts HKCR, HKCU, HKLM and their long names in any case; any other token, including a quoted
  // one, fails.
  HKEY RootOf(const Token& t) const {
    if (t.kind == Token::kWord) {
      if (IsWord(t, L"HKCR") || IsWord(t, L"HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
      if (IsWord(t, L"HKCU") || IsWord(t, L"HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
      if (IsWord(t, L"HKLM") || IsWord(t, L"HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
    }
    Fail(L"a root (HKCR, HKCU or HKLM) expected, not '" + t.text + L"'");
  }

  // Used for both key names and value names. Neither may be empty, so a default value can only be
  // set with the "key = type value" form. Neither may contain a backslash, because each key level
  // must be a separate registry key.
  std::wstring Name(const wchar_t* what) {
    if (tok_.kind != Token::kWord && tok_.kind != Token::kQuoted) Fail(std::wstring(what) + L" expected");
    std::wstring name = tok_.text;
    if (name.empty() || name.find(L'\\') != std::wstring::npos)
      Fail(L"'" + name + L"' is not a key name (empty, or with a backslash)");
    Advance();
    return name;
  }

  // `<type> <value>` after '='.
  void TypedValue(ScriptValue* v) {
    // The type is one letter in either case: s gives REG_SZ, e gives REG_EXPAND_SZ, d gives
    // REG_DWORD and b gives REG_BINARY.
    if (tok_.kind != Token::kWord || tok_.text.size() != 1) Fail(L"a value type (s, e, d or b) expected");
    const wchar_t type = static_cast<wchar_t>(std::towlower(tok_.text[0]));
    Advance();
    if (tok_.kind != Token::kQuoted && tok_.kind != Token::kWord) Fail(L"a value expected");
    const std::wstring text = tok_.text;
    switch (type) {
      case L's':
      case L'e': {
        v->type = type == L's' ? REG_SZ : REG_EXPAND_SZ;
        // The string is stored with its terminating null: 'ab' takes (2 + 1) * sizeof(wchar_t)
        // bytes, and the last character stays zero.
        v->data.assign((text.size() + 1) * sizeof(wchar_t), 0);
        std::memcpy(v->data.data(), text.data(), text.size() * sizeof(wchar_t));
        break;
      }
      case L'd': {
        // A 0x or 0X prefix switches to hex only when digits follow it. "0x" alone is read as
        // decimal and fails at the 'x'. "0x1F" gives 31.
        const bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
        unsigned long long n = 0;
        std::size_t i = hex ? 2 : 0;
        if (i >= text.size()) Fail(L"'" + text + L"' is not a number");
        for (; i < text.size(); ++i) {
          const wchar_t c = text[i];
          int d = (c >= L'0' && c <= L'9') ? c - L'0'
                  : (hex && c >= L'a' && c <= L'f') ? c - L'a' + 10
                  : (hex && c >= L'A' && c <= L'F') ? c - L'A' + 10
                                                    : -1;
          if (d < 0) Fail(L"'" + text + L"' is not a number");
          n = n * (hex ? 16 : 10) + static_cast<unsigned>(d);
          // Checking after every digit keeps n within unsigned long long, since n is at most
          // 0xFFFFFFFF before it is multiplied by 16. For example, "4294967296" fails at its last
          // digit.
          if (n > 0xFFFFFFFFull) Fail(L"'" + text + L"' does not fit in a DWORD");
        }
        const DWORD dw = static_cast<DWORD>(n);
        v->type = REG_DWORD;
        v->data.resize(4);
        std::memcpy(v->data.data(), &dw, 4);
        break;
      }
      case L'b': {
        // Two hex digits per byte, either case: "0A1b" gives the bytes 0x0A and 0x1B. An empty
        // text gives a zero-length REG_BINARY value.
        if (text.size() % 2) Fail(L"'" + text + L"' is not a sequence of hex bytes");
        v->type = REG_BINARY;
        v->data.clear();
        for (std::size_t i = 0; i < text.size(); i += 2) {
          auto hexDigit = [&](wchar_t c) {
            if (c >= L'0' && c <= L'9') return c - L'0';
            if (c >= L'a' && c <= L'f') return c - L'a' + 10;
            if (c >= L'A' && c <= L'F') return c - L'A' + 10;
            Fail(L"'" + text + L"' is not a sequence of hex bytes");
          };
          v->data.push_back(static_cast<BYTE>(hexDigit(text[i]) * 16 + hexDigit(text[i + 1])));
        }
        break;
      }
      default: Fail(L"unknown value type '" + std::wstring(1, type) + L"'");
    }
    Advance();
  }

  // The grammar is [ForceRemove|NoRemove] name [= type value] [{ ... }]. Inside braces, each "val"
  // word starts a named value and anything else starts a nested key, parsed recursively.
  ScriptKey ParseKey() {
    ScriptKey key;
    if (IsWord(tok_, L"ForceRemove")) {
      key.flag = KeyFlag::kForceRemove;
      Advance();
    } else if (IsWord(tok_, L"NoRemove")) {
      key.flag = KeyFlag::kNoRemove;
      Advance();
    }
    key.name = Name(L"a key name");
    if (tok_.kind == Token::kEquals) {
      Advance();
      key.hasDefault = true;
      TypedValue(&key.defaultValue);
    }
    // A key without braces has no values or subkeys of its own, only its optional default value.
    if (tok_.kind != Token::kOpen) return key;
    Advance();
    while (tok_.kind != Token::kClose) {
      if (tok_.kind == Token::kEnd) Fail(L"'}' expected");
      if (IsWord(tok_, L"val")) {
        Advance();
        ScriptValue v;
        v.name = Name(L"a value name");
        Expect(Token::kEquals, L"'='");
        TypedValue(&v);
        key.values.push_back(std::move(v));
      } else {
        key.children.push_back(ParseKey());
      }
    }
    Advance();
    return key;
  }

  Lexer& lexer_;
  Token tok_{Token::kEnd, L"", 1};
};

// ---- Applying -----------------------------------------------------------------------------------

LONG SetScriptValue(HKEY key, const ScriptValue& v) {
  return RegSetValueEx(key, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
}

// Writes one script key and everything below it. The key is created, or opened when it already
// exists. Then come its default value, its named values and its subkeys, in script order, stopping
// at the first error. Whatever was written before that error stays.
LONG RegisterKey(HKEY parent, const ScriptKey& key) {
  // A missing key is not an error for ForceRemove; any other failure to delete stops the
  // registration before anything is created.
  if (key.flag == KeyFlag::kForceRemove) {
    LONG e = RegDeleteTree(parent, key.name.c_str());
    if (e != ERROR_SUCCESS && e != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return e;
  }
  HKEY h = nullptr;
  LONG e = RegCreateKeyEx(parent, key.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  if (e != ERROR_SUCCESS) return e;
  if (key.hasDefault) e = SetScriptValue(h, key.defaultValue);
  for (std::size_t i = 0; e == ERROR_SUCCESS && i < key.values.size(); ++i) e = SetScriptValue(h, key.values[i]);
  for (std::size_t i = 0; e == ERROR_SUCCESS && i < key.children.size(); ++i) e = RegisterKey(h, key.children[i]);
  // The handle is closed on every path once RegCreateKeyEx has succeeded.
  RegCloseKey(h);
  return e;
}

// Whether a key holds nothing but, at most, its default value.
bool HoldsNothingElse(HKEY h) {
  wchar_t name[2];
  DWORD cch = 2;
  // The two-character buffer is enough to tell whether any subkey exists: a subkey gives
  // ERROR_SUCCESS or ERROR_MORE_DATA, and either one means "not empty".
  const LONG sub = RegEnumKeyEx(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr);
  if (sub != static_cast<LONG>(ERROR_NO_MORE_ITEMS)) return false;
  // Only the default value may remain: a named value left there belongs to someone else.
  for (DWORD i = 0;; ++i) {
    wchar_t valueName[1024];
    DWORD cchValue = 1024;
    const LONG e = RegEnumValue(h, i, valueName, &cchValue, nullptr, nullptr, nullptr, nullptr);
    if (e == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) return true;
    // A value name longer than the buffer gives ERROR_MORE_DATA and so also counts as a value left
    // behind.
    if (e != ERROR_SUCCESS || cchValue != 0) return false;
  }
}

// Undoes one script key. Subkeys are handled first, then the named values the script sets are
// deleted. The key itself is deleted only when it is not NoRemove and nothing else remains. Keys
// and values already missing count as success.
LONG UnregisterKey(HKEY parent, const ScriptKey& key) {
  if (key.flag == KeyFlag::kForceRemove) {
    LONG e = RegDeleteTree(parent, key.name.c_str());
    return e == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? ERROR_SUCCESS : e;
  }
  HKEY h = nullptr;
  LONG e = RegOpenKeyEx(parent, key.name.c_str(), 0, KEY_ALL_ACCESS, &h);
  // A key that is not there has nothing of the script left to remove.
  if (e == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return ERROR_SUCCESS;
  if (e != ERROR_SUCCESS) return e;
  for (std::size_t i = 0; e == ERROR_SUCCESS && i < key.children.size(); ++i) e = UnregisterKey(h, key.children[i]);
  for (std::size_t i = 0; e == ERROR_SUCCESS && i < key.values.size(); ++i) {
    e = RegDeleteValue(h, key.values[i].name.c_str());
    if (e == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) e = ERROR_SUCCESS;
  }
  // The default value is not deleted on its own; it goes with the key when nothing else is left. A
  // key holding other values or subkeys stays, default value included.
  const bool remove = e == ERROR_SUCCESS && key.flag != KeyFlag::kNoRemove && HoldsNothingElse(h);
  RegCloseKey(h);
  if (remove) {
    e = RegDeleteTree(parent, key.name.c_str());
    if (e == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) e = ERROR_SUCCESS;
  }
  return e;
}

// ---- Parsing and applying whole scripts ---------------------------------------------------------

using ParsedScript = std::vector<ScriptRoot>;

// *parsed is left untouched on failure, and *error receives the line-prefixed message.
HRESULT ParseScript(std::wstring_view script, const std::map<std::wstring, std::wstring>& replacements,
                    ParsedScript* parsed, std::wstring* error) {
  try {
    Lexer lexer(script, replacements);
    *parsed = ScriptParser(lexer).Parse();
  } catch (const ScriptError& e) {
    *error = e.text;
    return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
  }
  return S_OK;
}

// Which registry file or folder failed and why, for a failure of the registry's files; empty for any
// other failure.
std::string FileErrorOf(LONG e) {
  // Only these three codes are considered failures of the registry's files; for them
  // GetLastRegistryFileError supplies the details.
  const bool files = e == static_cast<LONG>(ERROR_CANTREAD) || e == static_cast<LONG>(ERROR_CANTWRITE) ||
                     e == static_cast<LONG>(ERROR_REGISTRY_CORRUPT);
  return files ? GetLastRegistryFileError() : std::string();
}

// Registers or unregisters each top-level key in order and stops at the first failure. The error
// names that top-level key, not the nested key that failed.
HRESULT ApplyScript(const ParsedScript& roots, bool doRegister, std::wstring* error) {
  for (const ScriptRoot& root : roots) {
    for (const ScriptKey& key : root.keys) {
      const LONG e = doRegister ? RegisterKey(root.root, key) : UnregisterKey(root.root, key);
      if (e != ERROR_SUCCESS) {
        // A failure of the registry's files says which file or folder and why.
        const std::string files = FileErrorOf(e);
        *error = files.empty() ? L"registry error " + std::to_wstring(e) + L" at key '" + key.name + L"'"
                               : Utf8ToWide(files) + L" (at key '" + key.name + L"')";
        // The registry code travels as a Win32 HRESULT, so the caller can recover it.
        return HRESULT_FROM_WIN32(static_cast<DWORD>(e));
      }
    }
  }
  return S_OK;
}

// ---- Putting the registry back after a failed registration ------------------------------------------

constexpr LONG kNotFound = static_cast<LONG>(ERROR_FILE_NOT_FOUND);

// A value as read back from the registry, with its actual type, for exact comparison and
// rewriting.
struct SavedValue {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  // The defaulted comparison covers name, type and bytes.
  bool operator==(const SavedValue&) const = default;
};

// A key with everything below it, its values in the registry's order.
struct SavedKey {
  std::wstring name;
  std::vector<SavedValue> values;
  std::vector<SavedKey> children;
  // The defaulted comparison is order-sensitive: the same values or subkeys listed in a different
  // order compare unequal, and RestoreWhole then rewrites the key.
  bool operator==(const SavedKey&) const = default;
};

// Reads one value of an open key; ERROR_FILE_NOT_FOUND when it is not there.
LONG ReadValue(HKEY h, const std::wstring& name, SavedValue* value) {
  value->name = name;
  DWORD size = 0;
  // The first call only asks for the size. The loop then reads into a buffer of that size and
  // retries at the reported larger size while the value keeps growing.
  LONG e = RegQueryValueEx(h, name.c_str(), nullptr, &value->type, nullptr, &size);
  while (e == ERROR_SUCCESS) {
    value->data.resize(size);
    e = RegQueryValueEx(h, name.c_str(), nullptr, &value->type, value->data.data(), &size);
    if (e != static_cast<LONG>(ERROR_MORE_DATA)) break;
    e = ERROR_SUCCESS;  // it grew meanwhile: read it again at its new size
  }
  // Trims the buffer to the size actually returned, which may be smaller than the one allocated.
  if (e == ERROR_SUCCESS) value->data.resize(size);
  return e;
}

// Calls `visit` with each name `enumerate` lists at index 0, 1, ... in `text` (made larger when a
// name does not fit); a name removed meanwhile by another process (`visit` answering
// ERROR_FILE_NOT_FOUND) is passed over. ERROR_SUCCESS once the list has ended.
template <class Enumerate, class Visit>
LONG ForEachName(std::vector<wchar_t>& text, Enumerate enumerate, Visit visit) {
  LONG e = ERROR_SUCCESS;
  for (DWORD i = 0; e == ERROR_SUCCESS;) {
    DWORD cch = static_cast<DWORD>(text.size());
    e = enumerate(i, text.data(), &cch);
    // The same index is retried with a buffer twice as large: a 256-character buffer becomes 512,
    // and so on, until the name fits.
    if (e == static_cast<LONG>(ERROR_MORE_DATA)) {
      text.resize(text.size() * 2);
      e = ERROR_SUCCESS;
      continue;
    }
    if (e != ERROR_SUCCESS) break;
    // cch now holds the name's length without the terminating null, so the name is copied exactly.
    e = visit(std::wstring(text.data(), cch));
    if (e == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) e = ERROR_SUCCESS;
    ++i;
  }
  // ERROR_NO_MORE_ITEMS is the normal end of the list; any other enumeration or visit error is
  // returned as it is.
  return e == static_cast<LONG>(ERROR_NO_MORE_ITEMS) ? ERROR_SUCCESS : e;
}

// Reads the key `path` under `root` with everything below it; ERROR_FILE_NOT_FOUND when it is not
// there.
LONG SaveKey(HKEY root, const std::wstring& path, SavedKey* saved) {
  HKEY h = nullptr;
  LONG e = RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &h);
  if (e != ERROR_SUCCESS) return e;
  // Only the last component is kept, because WriteKey recreates the tree relative to a parent. For
  // "CLSID\X" the name is "X"; a path without a backslash is kept whole, since npos + 1 is 0.
  saved->name = path.substr(path.rfind(L'\\') + 1);
  std::vector<wchar_t> text(256);
  // A value or key another process removed between listing and reading is not there to keep; the
  // key itself still is.
  e = ForEachName(
      text,
      [&](DWORD i, wchar_t* name, DWORD* cch) {
        return RegEnumValue(h, i, name, cch, nullptr, nullptr, nullptr, nullptr);
      },
      [&](const std::wstring& name) {
        SavedValue value;
        const LONG read = ReadValue(h, name, &value);
        if (read == ERROR_SUCCESS) saved->values.push_back(std::move(value));
        return read;
      });
  // Subkeys are read recursively through handles relative to this key, and share the one name
  // buffer, which is safe because each name is copied before recursing.
  if (e == ERROR_SUCCESS)
    e = ForEachName(
        text,
        [&](DWORD i, wchar_t* name, DWORD* cch) {
          return RegEnumKeyEx(h, i, name, cch, nullptr, nullptr, nullptr, nullptr);
        },
        [&](const std::wstring& name) {
          SavedKey child;
          const LONG read = SaveKey(h, name, &child);
          if (read == ERROR_SUCCESS) saved->children.push_back(std::move(child));
          return read;
        });
  RegCloseKey(h);
  return e;
}

// Recreates a saved tree under parent, values first and then subkeys, stopping at the first error.
// Existing content is not removed, which is why RestoreWhole deletes the key first.
LONG WriteKey(HKEY parent, const SavedKey& saved) {
  HKEY h = nullptr;
  LONG e = RegCreateKeyEx(parent, saved.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  if (e != ERROR_SUCCESS) return e;
  for (std::size_t i = 0; e == ERROR_SUCCESS && i < saved.values.size(); ++i) {
    const SavedValue& v = saved.values[i];
    e = RegSetValueEx(h, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
  }
  for (std::size_t i = 0; e == ERROR_SUCCESS && i < saved.children.size(); ++i) e = WriteKey(h, saved.children[i]);
  RegCloseKey(h);
  return e;
}

// Stricter than HoldsNothingElse: even a default value counts, so a key is deleted only when it is
// completely empty.
bool HoldsNothing(HKEY h) {
  wchar_t name[2];
  DWORD cchKey = 2, cchValue = 2;
  return RegEnumKeyEx(h, 0, name, &cchKey, nullptr, nullptr, nullptr, nullptr) ==
             static_cast<LONG>(ERROR_NO_MORE_ITEMS) &&
         RegEnumValue(h, 0, name, &cchValue, nullptr, nullptr, nullptr, nullptr) ==
             static_cast<LONG>(ERROR_NO_MORE_ITEMS);
}

// What the keys a registration writes held before it ran. Every key of the scripts is noted once
// (found by its root and upper-cased path): whether it was there; for a ForceRemove key, everything
// below it, since the registration deletes it whole; for any other key, each value the scripts set
// in it, since those are all it changes there. Putting back compares each noted key with what it
// holds now and writes only what differs: a key the registration made is removed when nothing else is
// in it, a value it set gets its old content back or goes, a ForceRemove key gets its old subtree back.
// Reading and putting back cost a map look-up per key of the scripts, plus the subtrees of the
// ForceRemove keys, which the registration deletes anyway.
class RegistrationRecord {
 public:
  // Reads every key of the scripts; the first registry error (nothing is written then).
  LONG Take(const std::vector<ParsedScript>& scripts, std::wstring* error) {
    for (const ParsedScript& script : scripts) {
      for (const ScriptRoot& root : script) {
        for (const ScriptKey& key : root.keys) {
          // A non-zero LONG is an error. Stopping here leaves the record partial, and the caller
          // writes nothing in that case.
          if (LONG e = Note(root.root, std::wstring(), key, error)) return e;
        }
      }
    }
    return ERROR_SUCCESS;
  }

  // Puts every noted key back; the first error, or ERROR_SUCCESS.
  LONG Restore() const {
    // Deeper keys first, so that a key this run made is empty of its subkeys when its turn comes.
    std::vector<const Entry*> order;
    order.reserve(entries_.size());
    for (const Entry& entry : entries_) order.push_back(&entry);
    // Depth is the number of backslashes. The stable sort puts deeper keys first, for example
    // depth 2 before depth 1, and keeps entries of equal depth in the order they were noted.
    std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) { return a->depth > b->depth; });
    LONG first = ERROR_SUCCESS;
    for (const Entry* entry : order) {
      // Every entry is tried even after a failure, so as much as possible is put back; only the
      // first error is returned.
      const LONG e = entry->whole ? RestoreWhole(*entry) : RestoreValues(*entry);
      if (e != ERROR_SUCCESS && first == ERROR_SUCCESS) first = e;
    }
    return first;
  }

 private:
  // One value the scripts set: whether it existed and, if so, its old type and bytes; its name is
  // kept in original case.
  struct NotedValue {
    bool existed = false;
    SavedValue value;
  };
  struct Entry {
    HKEY root;
    std::wstring path;
    // The number of backslashes in path: 0 for a top-level key of a root.
    std::size_t depth;
    bool existed = false;
    bool whole = false;                       // a ForceRemove key: `tree` is all of it
    SavedKey tree;
    // Upper-cased keys make two scripts that set the same value with different case share one
    // note.
    std::map<std::wstring, NotedValue> values;  // by upper-case name; the empty name is the default
  };

  // Records the state of one script key and, unless it is ForceRemove, of its subkeys. It runs
  // before anything is written, so each note holds what was there before the registration.
  LONG Note(HKEY root, const std::wstring& parentPath, const ScriptKey& key, std::wstring* error) {
    const std::wstring path = parentPath.empty() ? key.name : parentPath + L'\\' + key.name;
    const auto rootId = reinterpret_cast<std::uintptr_t>(root);
    // A key mentioned by several scripts, or several times, gets one entry; try_emplace leaves the
    // existing index in place.
    auto [it, isNew] = index_.try_emplace(std::make_pair(rootId, ToUpper(path)), entries_.size());
    if (isNew) {
      Entry entry;
      entry.root = root;
      entry.path = path;
      // Backslashes only come from joining components, since Name rejects them in key names.
      entry.depth = static_cast<std::size_t>(std::count(path.begin(), path.end(), L'\\'));
      entries_.push_back(std::move(entry));
    }
    Entry& entry = entries_[it->second];
    // A key noted whole (here or by another script) holds everything below it already.
    if (entry.whole) return ERROR_SUCCESS;
    LONG e = ERROR_SUCCESS;
    // A ForceRemove key is recorded as its whole old subtree, replacing any values noted earlier
    // by scripts that did not delete it.
    if (key.flag == KeyFlag::kForceRemove) {
      entry.whole = true;
      entry.values.clear();
      e = SaveKey(root, path, &entry.tree);
      entry.existed = e == ERROR_SUCCESS;
    } else {
      HKEY h = nullptr;
      e = RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &h);
      entry.existed = e == ERROR_SUCCESS;
      // A missing key is recorded as not existing. h stays null, so NoteValue records its values
      // as absent without reading them.
      if (e == kNotFound) e = ERROR_SUCCESS;
      // Only the values the script sets are read; other values of the key are left alone by
      // registration and need no note.
      if (key.hasDefault && e == ERROR_SUCCESS) e = NoteValue(h, key.defaultValue.name, &entry);
      for (std::size_t i = 0; e == ERROR_SUCCESS && i < key.values.size(); ++i)
        e = NoteValue(h, key.values[i].name, &entry);
      if (h) RegCloseKey(h);
    }
    if (e == kNotFound) e = ERROR_SUCCESS;
    if (e != ERROR_SUCCESS) {
      const std::string files = FileErrorOf(e);
      *error = L"the keys the registration writes cannot be read: " +
               (files.empty() ? L"registry error " + std::to_wstring(e) + L" at key '" + path + L"'" : Utf8ToWide(files));
      return e;
    }
    // The saved tree already covers every subkey of a ForceRemove key, so its children are not
    // noted separately.
    if (key.flag == KeyFlag::kForceRemove) return ERROR_SUCCESS;
    for (const ScriptKey& child : key.children) {
      if (LONG c = Note(root, path, child, error)) return c;
    }
    return ERROR_SUCCESS;
  }

  // The first note of a value wins, so the value's state before the whole registration is what
  // gets kept.
  static LONG NoteValue(HKEY h, const std::wstring& name, Entry* entry) {
    auto [it, isNew] = entry->values.try_emplace(ToUpper(name));
    if (!isNew) return ERROR_SUCCESS;
    NotedValue& noted = it->second;
    noted.value.name = name;
    if (!h) return ERROR_SUCCESS;  // the key is not there, nor any value of it
    const LONG e = ReadValue(h, name, &noted.value);
    noted.existed = e == ERROR_SUCCESS;
    return e == kNotFound ? ERROR_SUCCESS : e;
  }

  // Compares the subtree as it is now with the saved one. It does nothing when they match, or when
  // the key neither existed nor exists. Otherwise it deletes what is there and, if the key
  // existed, writes the saved tree back.
  static LONG RestoreWhole(const Entry& entry) {
    SavedKey now;
    const LONG read = SaveKey(entry.root, entry.path, &now);
    if (read != ERROR_SUCCESS && read != kNotFound) return read;
    const bool there = read == ERROR_SUCCESS;
    if (!entry.existed && !there) return ERROR_SUCCESS;
    // An unchanged tree is left untouched, which avoids rewriting large subtrees the registration
    // never reached.
    if (entry.existed && there && now == entry.tree) return ERROR_SUCCESS;
    if (there) {
      const LONG e = RegDeleteTree(entry.root, entry.path.c_str());
      if (e != ERROR_SUCCESS && e != kNotFound) return e;
    }
    if (!entry.existed) return ERROR_SUCCESS;
    const std::size_t slash = entry.path.rfind(L'\\');
    HKEY parent = entry.root;
    LONG e = ERROR_SUCCESS;
    // The parent path is created in case it was removed as well; for a top-level key the root
    // itself is the parent and is not closed.
    if (slash != std::wstring::npos)
      e = RegCreateKeyEx(entry.root, entry.path.substr(0, slash).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                         &parent, nullptr);
    if (e == ERROR_SUCCESS) e = WriteKey(parent, entry.tree);
    if (parent != entry.root) RegCloseKey(parent);
    return e;
  }

  // Puts each noted value back: an old value is rewritten unless it is already identical, and a
  // value that did not exist is deleted. A key that did not exist is deleted once it is completely
  // empty.
  static LONG RestoreValues(const Entry& entry) {
    HKEY h = nullptr;
    LONG e = RegOpenKeyEx(entry.root, entry.path.c_str(), 0, KEY_ALL_ACCESS, &h);
    // A key that was there and is gone now was deleted with a ForceRemove key above it, whose own
    // entry (a shallower one, put back later) brings it back whole.
    if (e == kNotFound) return ERROR_SUCCESS;
    if (e != ERROR_SUCCESS) return e;
    LONG first = ERROR_SUCCESS;
    auto note = [&first](LONG r) {
      if (r != ERROR_SUCCESS && r != kNotFound && first == ERROR_SUCCESS) first = r;
    };
    // Errors are collected rather than returned, so one value that cannot be read or written does
    // not stop the others from being put back.
    for (const auto& [folded, noted] : entry.values) {
      SavedValue now;
      const LONG read = ReadValue(h, noted.value.name, &now);
      if (read != ERROR_SUCCESS && read != kNotFound) {
        note(read);
        continue;
      }
      const bool there = read == ERROR_SUCCESS;
      if (noted.existed) {
        if (there && now.type == noted.value.type && now.data == noted.value.data) continue;
        const SavedValue& v = noted.value;
        note(RegSetValueEx(h, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size())));
      } else if (there) {
        note(RegDeleteValue(h, noted.value.name.c_str()));
      }
    }
    // Because deeper entries come first, the subkeys this run created are already removed when
    // their parent's turn comes, so the parent can be empty here.
    const bool remove = !entry.existed && HoldsNothing(h);
    RegCloseKey(h);
    if (remove) note(RegDeleteKey(entry.root, entry.path.c_str()));
    return first;
  }

  std::vector<Entry> entries_;
  // Roots are told apart by their handle value, so the same path under HKCR and HKCU gives two
  // entries.
  std::map<std::pair<std::uintptr_t, std::wstring>, std::size_t> index_;  // by root and upper-case path
};

}  // namespace

// Names are stored upper-cased because the lexer looks them up that way; adding the same name
// again in any case replaces its value.
void Registrar::AddReplacement(const std::wstring& name, const std::wstring& value) {
  replacements_[ToUpper(name)] = value;
}

HRESULT Registrar::Register(std::wstring_view script) { return Run(script, true); }
HRESULT Registrar::Unregister(std::wstring_view script) { return Run(script, false); }

// Parses the whole script first, so a syntax error leaves the registry untouched. Application
// itself stops at the first failing key and puts nothing back.
HRESULT Registrar::Run(std::wstring_view script, bool doRegister) {
  error_.clear();
  ParsedScript roots;
  const HRESULT hr = ParseScript(script, replacements_, &roots, &error_);
  if (FAILED(hr)) return hr;
  return ApplyScript(roots, doRegister, &error_);
}

HRESULT RunRegistrationScript(std::wstring_view script, bool doRegister,
                              const std::map<std::wstring, std::wstring>& replacements, std::wstring* errorText) {
  Registrar r;
  for (auto& [name, value] : replacements) r.AddReplacement(name, value);
  const HRESULT hr = doRegister ? r.Register(script) : r.Unregister(script);
  // The error text is copied even on success, in which case Run has cleared it.
  if (errorText) *errorText = r.ErrorText();
  return hr;
}

// Registers several scripts as one unit. All are parsed, and the keys they touch are recorded,
// before any is applied. If one fails, the record is used to put the registry back as it was,
// including what earlier scripts wrote.
HRESULT RegisterScripts(const std::vector<std::wstring>& scripts,
                        const std::map<std::wstring, std::wstring>& replacements, std::wstring* errorText,
                        const RegistrationScriptRunner& runner) {
  std::wstring ignored;
  // Binding to a local string lets the code below write error text without checking for null.
  std::wstring& error = errorText ? *errorText : ignored;
  error.clear();
  std::map<std::wstring, std::wstring> upper;  // the form the lexer looks names up in
  for (const auto& [name, value] : replacements) upper[ToUpper(name)] = value;
  // One parse result per script. Any syntax error returns before the registry is read or written.
  std::vector<ParsedScript> parsed(scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const HRESULT hr = ParseScript(scripts[i], upper, &parsed[i], &error);
    if (FAILED(hr)) return hr;
  }
  RegistrationRecord before;
  if (const LONG e = before.Take(parsed, &error)) return HRESULT_FROM_WIN32(static_cast<DWORD>(e));
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    // A supplied runner receives the caller's original replacements and does its own parsing and
    // upper-casing; without one, the already-parsed script is applied directly.
    const HRESULT hr = runner ? runner(scripts[i], true, replacements, &error) : ApplyScript(parsed[i], true, &error);
    if (SUCCEEDED(hr)) continue;
    // The registration's own error is kept and the restore failure is appended to it; the returned
    // HRESULT is always the registration's.
    if (const LONG e = before.Restore())
      error += L"; the registry could not be put back as it was (registry error " + std::to_wstring(e) + L")";
    return hr;
  }
  return S_OK;
}

// Unregisters every script even after one fails, without putting anything back. The result and
// text are those of the first failure.
HRESULT UnregisterScripts(const std::vector<std::wstring>& scripts,
                          const std::map<std::wstring, std::wstring>& replacements, std::wstring* errorText,
                          const RegistrationScriptRunner& runner) {
  if (errorText) errorText->clear();
  HRESULT result = S_OK;
  for (const std::wstring& script : scripts) {
    std::wstring error;
    HRESULT hr = runner ? runner(script, false, replacements, &error)
                        : RunRegistrationScript(script, false, replacements, &error);
    if (FAILED(hr) && SUCCEEDED(result)) {
      result = hr;
      if (errorText) *errorText = error;
    }
  }
  return result;
}

// Builds a script for an in-process class. It registers the ProgID and, when given, the versioned
// ProgID with CurVer linking the two. The class key under CLSID is ForceRemove, so it is rebuilt
// whole on registration and removed whole on unregistration. CLSID itself is NoRemove and
// survives. %MODULE% must be supplied as a replacement.
std::wstring InprocClassScript(const GUID& clsid, std::wstring_view description, std::wstring_view progId,
                               std::wstring_view versionedProgId, const GUID* typeLib) {
  const std::wstring id = GuidToString(clsid), name(description), plain(progId), versioned(versionedProgId);
  std::wstring script = L"HKCR\n{\n";
  if (!versioned.empty()) {
    script += L"    " + versioned + L" = s '" + name + L"'\n    {\n        CLSID = s '" + id + L"'\n    }\n";
  }
  script += L"    " + plain + L" = s '" + name + L"'\n    {\n        CLSID = s '" + id + L"'\n";
  if (!versioned.empty()) script += L"        CurVer = s '" + versioned + L"'\n";
  script += L"    }\n    NoRemove CLSID\n    {\n        ForceRemove " + id + L" = s '" + name + L"'\n        {\n";
  script += L"            ProgID = s '" + (versioned.empty() ? plain : versioned) + L"'\n";
  if (!versioned.empty()) script += L"            VersionIndependentProgID = s '" + plain + L"'\n";
  // The module path comes from the MODULE replacement when the script is run, not when it is
  // built.
  script += L"            InprocServer32 = s '%MODULE%'\n            {\n                val ThreadingModel = s 'Apartment'\n";
  script += L"            }\n";
  if (typeLib) script += L"            TypeLib = s '" + GuidToString(*typeLib) + L"'\n";
  script += L"        }\n    }\n}\n";
  return script;
}

// The library's key is ForceRemove under a NoRemove TypeLib key. The version and "0" are quoted so
// that they are read as key names whatever their characters.
std::wstring TypeLibScript(const GUID& libId, std::wstring_view name, std::wstring_view version) {
  return L"HKCR\n{\n    NoRemove TypeLib\n    {\n        ForceRemove '" + GuidToString(libId) + L"'\n        {\n            '" +
         std::wstring(version) + L"' = s '" + std::wstring(name) +
         L"'\n            {\n                '0'\n                {\n                    win32 = s '%MODULE%'\n"
         L"                }\n            }\n        }\n    }\n}\n";
}

HRESULT RunLibraryScripts(std::vector<std::wstring> classScripts, const GUID& libId, std::wstring_view libName,
                          const std::wstring& modulePath, bool doRegister) {
  // Nothing is parsed or written without a module path to put in place of %MODULE%.
  if (modulePath.empty()) return E_FAIL;
  classScripts.push_back(TypeLibScript(libId, libName));
  const std::map<std::wstring, std::wstring> replacements = {{L"MODULE", modulePath}};
  return doRegister ? RegisterScripts(classScripts, replacements) : UnregisterScripts(classScripts, replacements);
}

// Turns an HRESULT into a process exit status. Since only the low 8 bits of a status reach a
// waiting parent, a failure whose low byte is zero would read as 0, meaning success, so it becomes
// 1 instead. Other values are passed through unchanged.
int ExitStatusOf(HRESULT hr) {
  if (FAILED(hr) && (static_cast<std::uint32_t>(hr) & 0xFF) == 0) return 1;
  return static_cast<int>(hr);
}
