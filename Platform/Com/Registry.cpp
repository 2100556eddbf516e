// The registry, kept in one text file per root.
//
// File format (UTF-8):
//   PDMSuite Registry 1
//   [CLSID\{60B80CDB-0F5E-49D5-B006-D0CC341C2A09}]
//   @=sz:"HubrelayApp Class"
//   "AppID"=sz:"{ED0579FD-DF68-4C18-8DB6-19B757FCE265}"
//   "Flags"=dword:0000002a
//   "Blob"=hex:01,ff
//   "Other"=hex(7):00,00
// Every key has a section of its own ("[]" is the root itself); "@" is the default value; strings
// escape \\ \" \n \r \t and other control characters as \u{hex}. Lines starting with ';' are comments.
#include "Platform/Com/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Replace.h"

struct RegistryKeyHandle {
  int root;
  std::vector<std::wstring> path;
};

namespace {

constexpr int kRootCount = 3;
const char* const kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
const char kHeader[] = "PDMSuite Registry 1";

struct Value {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

std::wstring Fold(const std::wstring& s) { return ToUpper(s); }

struct Node {
  std::wstring name;
  std::map<std::wstring, Node> children;  // by folded name
  std::vector<Value> values;              // in the order created
  std::map<std::wstring, std::size_t> valueIndex;  // folded name -> position in values

  Value* FindValue(const std::wstring& n) {
    auto it = valueIndex.find(Fold(n));
    return it == valueIndex.end() ? nullptr : &values[it->second];
  }
  // Sets a value, replacing one of the same name; false when it was there unchanged.
  bool SetValue(Value v) {
    if (Value* existing = FindValue(v.name)) {
      if (existing->type == v.type && existing->data == v.data) return false;
      existing->type = v.type;
      existing->data = std::move(v.data);
      return true;
    }
    valueIndex[Fold(v.name)] = values.size();
    values.push_back(std::move(v));
    return true;
  }
  bool RemoveValue(const std::wstring& n) {
    auto it = valueIndex.find(Fold(n));
    if (it == valueIndex.end()) return false;
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(it->second));
    valueIndex.clear();
    for (std::size_t i = 0; i < values.size(); ++i) valueIndex[Fold(values[i].name)] = i;
    return true;
  }
  void ClearValues() {
    values.clear();
    valueIndex.clear();
  }
};

struct FileSignature {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtimeNs = 0;
  bool operator==(const FileSignature&) const = default;
};

FileSignature SignatureOf(const struct stat& st) {
  FileSignature s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return s;
}

struct RootCache {
  bool loaded = false;
  FileSignature signature;
  DWORD error = ERROR_SUCCESS;
  Node tree;
  // The file's text the tree was read from or written as (empty for a missing file, whose tree is
  // the empty one an empty text gives): a file found to hold the same text again is not parsed again.
  std::string text;
};

struct RegistryState {
  std::mutex mu;
  std::string folderOverride;
  std::string cacheFolder;
  RootCache roots[kRootCount];
  std::set<RegistryKeyHandle*> handles;
};

RegistryState& Hives() {
  static auto* state = new RegistryState;
  return *state;
}

// The user's home: HOME, else the home the user database gives (never the current folder, where
// anybody may have put a registry of their own).
std::string UserHome() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return "/root";
}

std::string CurrentFolder() {  // mutex held
  if (!Hives().folderOverride.empty()) return Hives().folderOverride;
  if (const char* dir = std::getenv("PLATFORM_REGISTRY_DIR"); dir && *dir) return dir;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/pdmsuite/registry";
  return UserHome() + "/.config/pdmsuite/registry";
}

void DropCache() {  // mutex held
  for (auto& r : Hives().roots) r = RootCache{};
}

std::string FilePath(const std::string& folder, int root) { return folder + "/" + kRootNames[root] + ".reg"; }
std::string LockPath(const std::string& folder, int root) { return folder + "/" + kRootNames[root] + ".lock"; }

// ---- Text form ------------------------------------------------------------------------------------

void AppendQuoted(std::string& out, const std::wstring& text) {
  out += '"';
  std::wstring plain;  // a run of characters written as they are
  auto flush = [&] {
    out += WideToUtf8(plain);
    plain.clear();
  };
  for (wchar_t c : text) {
    const char* escape = c == L'\\' ? "\\\\"
                         : c == L'"'  ? "\\\""
                         : c == L'\n' ? "\\n"
                         : c == L'\r' ? "\\r"
                         : c == L'\t' ? "\\t"
                                      : nullptr;
    if (escape) {
      flush();
      out += escape;
    } else if (c < 0x20 || c == 0x7F) {
      flush();
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      plain += c;
    }
  }
  flush();
  out += '"';
}

// The text a string value's data holds: one NUL at its end, none before it, and only characters
// that UTF-8 carries unchanged (a value holding others is written as its bytes, which read back as
// they were).
bool StringData(const std::vector<BYTE>& data, std::wstring* out) {
  if (data.size() % sizeof(wchar_t) != 0 || data.empty()) return false;
  std::wstring s(data.size() / sizeof(wchar_t), L'\0');
  std::memcpy(s.data(), data.data(), data.size());
  if (s.back() != L'\0') return false;
  s.pop_back();
  if (s.find(L'\0') != std::wstring::npos) return false;
  if (Utf8ToWide(WideToUtf8(s)) != s) return false;
  *out = std::move(s);
  return true;
}

std::vector<BYTE> StringBytes(const std::wstring& s) {
  std::vector<BYTE> data((s.size() + 1) * sizeof(wchar_t), 0);
  std::memcpy(data.data(), s.data(), s.size() * sizeof(wchar_t));
  return data;
}

void AppendValue(std::string& out, const Value& v) {
  if (v.name.empty())
    out += '@';
  else
    AppendQuoted(out, v.name);
  out += '=';
  std::wstring text;
  if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && StringData(v.data, &text)) {
    out += v.type == REG_SZ ? "sz:" : "expand:";
    AppendQuoted(out, text);
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    DWORD d;
    std::memcpy(&d, v.data.data(), 4);
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(d));
    out += buf;
  } else {
    char buf[32];
    if (v.type == REG_BINARY)
      out += "hex:";
    else {
      std::snprintf(buf, sizeof buf, "hex(%u):", static_cast<unsigned>(v.type));
      out += buf;
    }
    for (std::size_t i = 0; i < v.data.size(); ++i) {
      std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", v.data[i]);
      out += buf;
    }
  }
  out += '\n';
}

void AppendNode(std::string& out, const Node& node, const std::wstring& path, bool isRoot) {
  if (!isRoot || !node.values.empty()) {
    out += '[' + WideToUtf8(path) + "]\n";
    for (auto& v : node.values) AppendValue(out, v);
  }
  for (auto& [folded, child] : node.children)
    AppendNode(out, child, isRoot ? child.name : path + L'\\' + child.name, false);
}

std::string Serialize(const Node& tree, int root) {
  std::string out = std::string(kHeader) + "\n; " + kRootNames[root] + "\n";
  AppendNode(out, tree, L"", true);
  return out;
}

class Parser {
 public:
  explicit Parser(const std::string& line) : s_(line) {}
  bool AtEnd() const { return i_ >= s_.size(); }
  bool Eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool EatWord(const char* w) {
    const std::size_t n = std::strlen(w);
    if (s_.compare(i_, n, w) != 0) return false;
    i_ += n;
    return true;
  }
  bool Quoted(std::wstring* out) {
    if (!Eat('"')) return false;
    std::string raw;
    std::wstring result;
    auto flush = [&] {
      result += Utf8ToWide(raw);
      raw.clear();
    };
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') {
        flush();
        *out = std::move(result);
        return true;
      }
      if (c != '\\') {
        raw += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      flush();
      switch (e) {
        case '\\': result += L'\\'; break;
        case '"': result += L'"'; break;
        case 'n': result += L'\n'; break;
        case 'r': result += L'\r'; break;
        case 't': result += L'\t'; break;
        case 'u': {
          unsigned long v = 0;
          if (!Eat('{') || !Hex(&v, 8) || !Eat('}') || v > 0x10FFFF) return false;
          result += static_cast<wchar_t>(v);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool Hex(unsigned long* out, int maxDigits) {
    unsigned long v = 0;
    int digits = 0;
    while (i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_])) && digits < maxDigits) {
      char c = s_[i_++];
      v = v * 16 + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                          : (std::tolower(c) - 'a' + 10));
      ++digits;
    }
    *out = v;
    return digits > 0;
  }
  bool Decimal(unsigned long* out) {
    unsigned long v = 0;
    int digits = 0;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_])) && digits < 10) {
      v = v * 10 + static_cast<unsigned long>(s_[i_++] - '0');
      ++digits;
    }
    *out = v;
    return digits > 0 && v <= 0xFFFFFFFFul;
  }

 private:
  const std::string& s_;
  std::size_t i_ = 0;
};

bool ValidName(const std::wstring& name) {
  for (wchar_t c : name)
    if (c < 0x20 || c == 0x7F || c == L'\\') return false;
  return true;
}

Node* Descend(Node& root, const std::vector<std::wstring>& path, bool create, bool* created = nullptr) {
  Node* n = &root;
  for (auto& part : path) {
    auto folded = Fold(part);
    auto it = n->children.find(folded);
    if (it == n->children.end()) {
      if (!create) return nullptr;
      it = n->children.emplace(folded, Node{}).first;
      it->second.name = part;
      if (created) *created = true;
    }
    n = &it->second;
  }
  return n;
}

std::vector<std::wstring> SplitPath(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::wstring cur;
  for (wchar_t c : path) {
    if (c == L'\\') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

bool ParseValueLine(const std::string& line, Value* v) {
  Parser p(line);
  if (p.Eat('@')) {
    v->name.clear();
  } else if (!p.Quoted(&v->name) || v->name.empty()) {
    return false;
  }
  // A value name holds no control character (RegSetValueEx refuses one): a name that did could not
  // be asked for, a NUL inside it cutting it short.
  for (wchar_t c : v->name)
    if (c < 0x20 || c == 0x7F) return false;
  if (!p.Eat('=')) return false;
  std::wstring text;
  unsigned long n = 0;
  if (p.EatWord("sz:")) {
    if (!p.Quoted(&text)) return false;
    v->type = REG_SZ;
    v->data = StringBytes(text);
  } else if (p.EatWord("expand:")) {
    if (!p.Quoted(&text)) return false;
    v->type = REG_EXPAND_SZ;
    v->data = StringBytes(text);
  } else if (p.EatWord("dword:")) {
    if (!p.Hex(&n, 8)) return false;
    const DWORD d = static_cast<DWORD>(n);
    v->type = REG_DWORD;
    v->data.resize(4);
    std::memcpy(v->data.data(), &d, 4);
  } else {
    if (p.EatWord("hex:")) {
      v->type = REG_BINARY;
    } else if (p.EatWord("hex(")) {
      if (!p.Decimal(&n) || !p.Eat(')') || !p.Eat(':')) return false;
      v->type = static_cast<DWORD>(n);
    } else {
      return false;
    }
    v->data.clear();
    while (!p.AtEnd()) {
      if (!v->data.empty() && !p.Eat(',')) return false;
      if (!p.Hex(&n, 2)) return false;
      v->data.push_back(static_cast<BYTE>(n));
    }
  }
  return p.AtEnd();
}

// Parses a whole file; false for anything malformed (the file is then left alone).
bool Parse(const std::string& text, Node* tree) {
  *tree = Node{};
  if (text.empty()) return true;
  std::size_t pos = 0;
  bool first = true;
  Node* current = nullptr;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') return false;
      auto path = Utf8ToWide(line.substr(1, line.size() - 2));
      auto parts = SplitPath(path);
      for (auto& part : parts)
        if (!ValidName(part)) return false;
      current = Descend(*tree, parts, true);
      continue;
    }
    if (!current) return false;
    Value v;
    if (!ParseValueLine(line, &v)) return false;
    current->SetValue(std::move(v));
  }
  return !first;
}

// ---- Files --------------------------------------------------------------------------------------

bool ReadAll(int fd, std::string* out) {
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buf, static_cast<std::size_t>(n));
  }
}

// Reads the root's file into `cache`. Missing file: an empty tree.
// Why the calling thread's last call failed on the registry's files, for a person to read.
thread_local std::string t_fileFailure;

DWORD FileFailure(DWORD code, std::string text, int err = 0) {
  if (err != 0) text += std::string(": ") + std::strerror(err);
  t_fileFailure = std::move(text);
  return code;
}

DWORD LoadRoot(const std::string& folder, int root, RootCache* cache) {
  const std::string path = FilePath(folder, root);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err != ENOENT) return FileFailure(ERROR_CANTREAD, "cannot read the registry file '" + path + "'", err);
    *cache = RootCache{};
    cache->loaded = true;
    return ERROR_SUCCESS;
  }
  struct stat st;
  std::string text;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok) {
    text.reserve(static_cast<std::size_t>(st.st_size));
    ok = ReadAll(fd, &text);
  }
  const int readError = errno;
  ::close(fd);
  if (!ok) return FileFailure(ERROR_CANTREAD, "cannot read the registry file '" + path + "'", readError);
  if (cache->loaded && cache->error == ERROR_SUCCESS && cache->text == text) {
    cache->signature = SignatureOf(st);
    return ERROR_SUCCESS;
  }
  cache->loaded = true;
  cache->signature = SignatureOf(st);
  cache->error = Parse(text, &cache->tree) ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT;
  if (cache->error != ERROR_SUCCESS) {
    FileFailure(cache->error, "the registry file '" + path + "' is damaged");
    cache->tree = Node{};
    cache->text.clear();
  } else {
    cache->text = std::move(text);
  }
  return cache->error;
}

// Brings the cached tree of a root up to date with its file (mutex held).
DWORD Refresh(int root) {
  const std::string folder = CurrentFolder();
  if (folder != Hives().cacheFolder) {
    DropCache();
    Hives().cacheFolder = folder;
  }
  RootCache& cache = Hives().roots[root];
  struct stat st;
  FileSignature now;
  if (::stat(FilePath(folder, root).c_str(), &st) == 0) now = SignatureOf(st);
  if (cache.loaded && cache.signature == now) {
    if (cache.error != ERROR_SUCCESS)
      FileFailure(cache.error, "the registry file '" + FilePath(folder, root) + "' is damaged");
    return cache.error;
  }
  return LoadRoot(folder, root, &cache);
}

bool MakeFolders(const std::string& folder) {
  std::string cur;
  std::size_t pos = 0;
  while (pos <= folder.size()) {
    std::size_t next = folder.find('/', pos);
    if (next == std::string::npos) next = folder.size();
    cur = folder.substr(0, next);
    if (!cur.empty() && ::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) {
      const int err = errno;
      FileFailure(ERROR_CANTWRITE, "cannot make the registry folder '" + folder + "'", err);
      return false;
    }
    pos = next + 1;
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    const int err = errno;
    FileFailure(ERROR_CANTWRITE, "cannot make the registry folder '" + folder + "'", err);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    FileFailure(ERROR_CANTWRITE, "the registry folder '" + folder + "' is not a folder");
    return false;
  }
  return true;
}

// The root's file is replaced durably; a new one is private to the user.
bool WriteRootFile(const std::string& path, const std::string& text) {
  ReplaceOptions options;
  options.newFileMode = 0600;
  FileReplacement replacement;
  if (replacement.Begin(Utf8ToWide(path), options) && replacement.Write(text) && replacement.Commit()) return true;
  FileFailure(ERROR_CANTWRITE, "cannot write the registry file '" + path + "'", replacement.SystemError());
  return false;
}

class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = errno;
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  bool Held() const { return fd_ >= 0; }
  int Error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// ---- Operations -----------------------------------------------------------------------------------

int RootIndex(HKEY key) {
  const auto v = reinterpret_cast<std::uintptr_t>(key);
  if (v >= 0x80000000u && v < 0x80000000u + kRootCount) return static_cast<int>(v - 0x80000000u);
  return -1;
}

// Resolves a handle and a subkey to a root and a path (mutex held).
DWORD Resolve(HKEY key, LPCWSTR subKey, int* root, std::vector<std::wstring>* path) {
  const int r = RootIndex(key);
  if (r >= 0) {
    *root = r;
    path->clear();
  } else {
    if (!key || !Hives().handles.count(key)) return ERROR_INVALID_HANDLE;
    *root = key->root;
    *path = key->path;
  }
  if (subKey) {
    for (auto& part : SplitPath(subKey)) {
      if (!ValidName(part)) return ERROR_INVALID_PARAMETER;
      path->push_back(part);
    }
  }
  return ERROR_SUCCESS;
}

bool IsRootHandle(HKEY key) { return RootIndex(key) >= 0; }

// The key a handle stands for has to exist for any use of the handle.
DWORD CheckBase(HKEY key, Node& tree) {
  if (IsRootHandle(key)) return ERROR_SUCCESS;
  return Descend(tree, key->path, false) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

template <class F>
DWORD ReadOp(int root, F&& f) {  // mutex held
  if (DWORD e = Refresh(root)) return e;
  return f(Hives().roots[root].tree);
}

// Applies a change under the root's file lock to the tree just read from the file, and writes the
// result. `f(tree, changed)` returns the result; nothing is written unless it succeeds and changes.
template <class F>
DWORD WriteOp(int root, F&& f) {  // mutex held
  const std::string folder = CurrentFolder();
  if (folder != Hives().cacheFolder) {
    DropCache();
    Hives().cacheFolder = folder;
  }
  if (!MakeFolders(folder)) return ERROR_CANTWRITE;
  FileLock lock(LockPath(folder, root));
  if (!lock.Held()) return FileFailure(ERROR_CANTWRITE, "cannot lock the registry file '" + LockPath(folder, root) + "'", lock.Error());
  RootCache& cache = Hives().roots[root];
  // Always read again under the lock: another process may have written a moment ago.
  if (DWORD e = LoadRoot(folder, root, &cache)) return e;
  Node tree = cache.tree;
  bool changed = false;
  const DWORD result = f(tree, changed);
  if (result != ERROR_SUCCESS || !changed) return result;
  const std::string path = FilePath(folder, root);
  std::string text = Serialize(tree, root);
  if (!WriteRootFile(path, text)) return ERROR_CANTWRITE;
  cache.tree = std::move(tree);
  cache.text = std::move(text);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0)
    cache.signature = SignatureOf(st);
  else
    cache.loaded = false;
  return ERROR_SUCCESS;
}

HKEY NewHandle(int root, std::vector<std::wstring> path) {
  auto* h = new RegistryKeyHandle{root, std::move(path)};
  Hives().handles.insert(h);
  return h;
}

LONG Result(DWORD e) { return static_cast<LONG>(e); }

}  // namespace

LONG RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, void*, HKEY* result, DWORD* disposition) {
  if (!result) return Result(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  std::lock_guard<std::mutex> lock(Hives().mu);
  int root;
  std::vector<std::wstring> path;
  if (DWORD e = Resolve(key, subKey, &root, &path)) return Result(e);
  bool created = false;
  DWORD e = WriteOp(root, [&](Node& tree, bool& changed) -> DWORD {
    if (DWORD b = CheckBase(key, tree)) return b;
    Descend(tree, path, true, &created);
    changed = created;
    return ERROR_SUCCESS;
  });
  if (e) return Result(e);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(root, std::move(path));
  return ERROR_SUCCESS;
}

LONG RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD, REGSAM, HKEY* result) {
  if (!result) return Result(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  std::lock_guard<std::mutex> lock(Hives().mu);
  int root;
  std::vector<std::wstring> path;
  if (DWORD e = Resolve(key, subKey, &root, &path)) return Result(e);
  DWORD e = ReadOp(root, [&](Node& tree) -> DWORD {
    if (DWORD b = CheckBase(key, tree)) return b;
    return Descend(tree, path, false) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
  if (e) return Result(e);
  *result = NewHandle(root, std::move(path));
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (IsRootHandle(key)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(Hives().mu);
  if (!key || !Hives().handles.erase(key)) return Result(ERROR_INVALID_HANDLE);
  delete key;
  return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD cbData) {
  if (cbData && !data) return Result(ERROR_INVALID_PARAMETER);
  Value v;
  v.name = valueName ? valueName : L"";
  v.type = type;
  v.data.assign(data, data + cbData);
  for (wchar_t c : v.name)
    if (c < 0x20 || c == 0x7F) return Result(ERROR_INVALID_PARAMETER);
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    if (v.data.size() % sizeof(wchar_t) != 0) return Result(ERROR_INVALID_PARAMETER);
    // Text without its terminating NUL gets one, so that readers always find the end.
    wchar_t last = L'\0';
    if (!v.data.empty()) std::memcpy(&last, v.data.data() + v.data.size() - sizeof(wchar_t), sizeof(wchar_t));
    if (v.data.empty() || last != L'\0') v.data.insert(v.data.end(), sizeof(wchar_t), 0);
  } else if (type == REG_DWORD && cbData != 4) {
    return Result(ERROR_INVALID_PARAMETER);
  }
  std::lock_guard<std::mutex> lock(Hives().mu);
  int root;
  std::vector<std::wstring> path;
  if (DWORD e = Resolve(key, nullptr, &root, &path)) return Result(e);
  return Result(WriteOp(root, [&](Node& tree, bool& changed) -> DWORD {
    Node* n = Descend(tree, path, false);
    if (!n) return ERROR_KEY_DELETED;
    changed = n->SetValue(v);
    return ERROR_SUCCESS;
  }));
}

LONG RegQueryValueEx(HKEY key, LPCWSTR valueName, DWORD*, DWORD* type, BYTE* data, DWORD* cbData) {
  if (data && !cbData) return Result(ERROR_INVALID_PARAMETER);
  const std::wstring name = valueName ? valueName : L"";
  std::lock_guard<std::mutex> lock(Hives().mu);
  int root;
  std::vector<std::wstring> path;
  if (DWORD e = Resolve(key, nullptr, &root, &path)) return Result(e);
  return Result(ReadOp(root, [&](Node& tree) -> DWORD {
    Node* n = Descend(tree, path, false);
    if (!n) return ERROR_KEY_DELETED;
    Value* v = n->FindValue(name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v->type;
    const DWORD size = static_cast<DWORD>(v->data.size());
    if (!cbData) return ERROR_SUCCESS;
    if (data) {
      if (*cbData < size) {
        *cbData = size;
        return ERROR_MORE_DATA;
      }
      if (size) std::memcpy(data, v->data.data(), size);
    }
    *cbData = size;
    return ERROR_SUCCESS;
  }));
}

LONG RegDeleteValue(HKEY key, LPCWSTR valueName) {
  const std::wstring name = valueName ? valueName : L"";
  std::lock_guard<std::mutex> lock(Hives().mu);
  int root;
  std::vector<std::wstring> path;
  if (DWORD e = Resolve(key, nullptr, &root, &path)) return Result(e);
  return Result(WriteOp(root, [&](Node& tree, bool& changed) -> DWORD {
    Node* n = Descend(tree, path, false);
    if (!n) return ERROR_KEY_DELETED;
    if (!n->RemoveValue(name)) return ERROR_FILE_NOT_FOUND;
    changed = true;
    return ERROR_SUCCESS;
  }));
}

namespace {
LONG DeleteKeyImpl(HKEY key, LPCWSTR subKey, bool tree) {
  std::lock_guard<std::mutex> lock(Hives().mu);
  int root;
  std::vector<std::wstring> path;
  if (DWORD e = Resolve(key, subKey, &root, &path)) return Result(e);
  return Result(WriteOp(root, [&](Node& t, bool& changed) -> DWORD {
    if (DWORD b = CheckBase(key, t)) return b;
    Node* n = Descend(t, path, false);
    if (!n) return ERROR_FILE_NOT_FOUND;
    if (path.empty() || (tree && !subKey)) {
      if (!tree) return ERROR_ACCESS_DENIED;  // a root cannot be deleted
      // Emptying a key: its subkeys and values go, the key stays.
      changed = !n->children.empty() || !n->values.empty();
      n->children.clear();
      n->ClearValues();
      return ERROR_SUCCESS;
    }
    if (!tree && !n->children.empty()) return ERROR_ACCESS_DENIED;
    std::vector<std::wstring> parentPath(path.begin(), path.end() - 1);
    Node* parent = Descend(t, parentPath, false);
    parent->children.erase(Fold(path.back()));
    changed = true;
    return ERROR_SUCCESS;
  }));
}
}  // namespace

LONG RegDeleteKey(HKEY key, LPCWSTR subKey) {
  if (!subKey) return Result(ERROR_INVALID_PARAMETER);
  return DeleteKeyImpl(key, subKey, false);
}

LONG RegDeleteTree(HKEY key, LPCWSTR subKey) {
  if (subKey && !*subKey) subKey = nullptr;
  return DeleteKeyImpl(key, subKey, true);
}

namespace {
DWORD CopyName(const std::wstring& name, LPWSTR out, DWORD* cch) {
  if (!cch) return ERROR_INVALID_PARAMETER;
  const DWORD len = static_cast<DWORD>(name.size());
  if (!out || *cch < len + 1) {
    *cch = len;
    return ERROR_MORE_DATA;
  }
  std::wmemcpy(out, name.c_str(), len + 1);
  *cch = len;
  return ERROR_SUCCESS;
}
}  // namespace

LONG RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, DWORD* cchName, DWORD*, LPWSTR keyClass, DWORD* cchClass,
                  void*) {
  std::lock_guard<std::mutex> lock(Hives().mu);
  int root;
  std::vector<std::wstring> path;
  if (DWORD e = Resolve(key, nullptr, &root, &path)) return Result(e);
  return Result(ReadOp(root, [&](Node& tree) -> DWORD {
    Node* n = Descend(tree, path, false);
    if (!n) return ERROR_KEY_DELETED;
    if (index >= n->children.size()) return ERROR_NO_MORE_ITEMS;
    auto it = n->children.begin();
    std::advance(it, index);
    if (keyClass && cchClass && *cchClass) keyClass[0] = L'\0';
    if (cchClass) *cchClass = 0;
    return CopyName(it->second.name, name, cchName);
  }));
}

LONG RegEnumValue(HKEY key, DWORD index, LPWSTR name, DWORD* cchName, DWORD*, DWORD* type, BYTE* data,
                  DWORD* cbData) {
  if (data && !cbData) return Result(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(Hives().mu);
  int root;
  std::vector<std::wstring> path;
  if (DWORD e = Resolve(key, nullptr, &root, &path)) return Result(e);
  return Result(ReadOp(root, [&](Node& tree) -> DWORD {
    Node* n = Descend(tree, path, false);
    if (!n) return ERROR_KEY_DELETED;
    if (index >= n->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = n->values[index];
    if (DWORD e = CopyName(v.name, name, cchName)) return e;
    if (type) *type = v.type;
    if (cbData) {
      const DWORD size = static_cast<DWORD>(v.data.size());
      if (data && *cbData < size) {
        *cbData = size;
        return ERROR_MORE_DATA;
      }
      if (data && size) std::memcpy(data, v.data.data(), size);
      *cbData = size;
    }
    return ERROR_SUCCESS;
  }));
}

// ---- Conveniences -----------------------------------------------------------------------------------

namespace {
DWORD GetValue(HKEY key, const std::wstring& subKey, const std::wstring& valueName, Value* out) {
  std::lock_guard<std::mutex> lock(Hives().mu);
  int root;
  std::vector<std::wstring> path;
  if (DWORD e = Resolve(key, subKey.c_str(), &root, &path)) return e;
  return ReadOp(root, [&](Node& tree) -> DWORD {
    if (DWORD b = CheckBase(key, tree)) return b;
    Node* n = Descend(tree, path, false);
    if (!n) return ERROR_FILE_NOT_FOUND;
    Value* v = n->FindValue(valueName);
    if (!v) return ERROR_FILE_NOT_FOUND;
    *out = *v;
    return ERROR_SUCCESS;
  });
}

LONG SetValue(HKEY key, const std::wstring& subKey, const std::wstring& valueName, DWORD type,
              const std::vector<BYTE>& data) {
  HKEY h = nullptr;
  LONG e = RegCreateKeyEx(key, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
  if (e != ERROR_SUCCESS) return e;
  e = RegSetValueEx(h, valueName.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(h);
  return e;
}
}  // namespace

LONG RegGetString(HKEY key, const std::wstring& subKey, const std::wstring& valueName, std::wstring* out) {
  if (!out) return Result(ERROR_INVALID_PARAMETER);
  Value v;
  if (DWORD e = GetValue(key, subKey, valueName, &v)) return Result(e);
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return Result(ERROR_INVALID_DATA);
  std::wstring s(v.data.size() / sizeof(wchar_t), L'\0');
  if (!s.empty()) std::memcpy(s.data(), v.data.data(), s.size() * sizeof(wchar_t));
  if (auto nul = s.find(L'\0'); nul != std::wstring::npos) s.resize(nul);
  *out = std::move(s);
  return ERROR_SUCCESS;
}

LONG RegGetDword(HKEY key, const std::wstring& subKey, const std::wstring& valueName, DWORD* out) {
  if (!out) return Result(ERROR_INVALID_PARAMETER);
  Value v;
  if (DWORD e = GetValue(key, subKey, valueName, &v)) return Result(e);
  if (v.type != REG_DWORD || v.data.size() != 4) return Result(ERROR_INVALID_DATA);
  std::memcpy(out, v.data.data(), 4);
  return ERROR_SUCCESS;
}

LONG RegSetString(HKEY key, const std::wstring& subKey, const std::wstring& valueName, const std::wstring& value,
                  DWORD type) {
  if (type != REG_SZ && type != REG_EXPAND_SZ) return Result(ERROR_INVALID_PARAMETER);
  return SetValue(key, subKey, valueName, type, StringBytes(value));
}

LONG RegSetDword(HKEY key, const std::wstring& subKey, const std::wstring& valueName, DWORD value) {
  std::vector<BYTE> data(4);
  std::memcpy(data.data(), &value, 4);
  return SetValue(key, subKey, valueName, REG_DWORD, data);
}

LONG RegGetMultiString(HKEY key, const std::wstring& subKey, const std::wstring& valueName,
                       std::vector<std::wstring>* out) {
  if (!out) return Result(ERROR_INVALID_PARAMETER);
  Value v;
  if (DWORD e = GetValue(key, subKey, valueName, &v)) return Result(e);
  if (v.type != REG_MULTI_SZ || v.data.size() % sizeof(wchar_t) != 0) return Result(ERROR_INVALID_DATA);
  std::wstring all(v.data.size() / sizeof(wchar_t), L'\0');
  if (!all.empty()) std::memcpy(all.data(), v.data.data(), all.size() * sizeof(wchar_t));
  // The texts run up to the empty one that ends the list (or to the end of data that lacks it).
  std::vector<std::wstring> texts;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t nul = all.find(L'\0', start);
    if (nul == std::wstring::npos) nul = all.size();
    if (nul == start) break;
    texts.push_back(all.substr(start, nul - start));
    start = nul + 1;
  }
  *out = std::move(texts);
  return ERROR_SUCCESS;
}

LONG RegSetMultiString(HKEY key, const std::wstring& subKey, const std::wstring& valueName,
                       const std::vector<std::wstring>& texts) {
  std::wstring all;
  for (const std::wstring& t : texts) {
    if (t.empty() || t.find(L'\0') != std::wstring::npos) return Result(ERROR_INVALID_PARAMETER);
    all += t;
    all += L'\0';
  }
  all += L'\0';
  if (texts.empty()) all += L'\0';
  std::vector<BYTE> data(all.size() * sizeof(wchar_t));
  std::memcpy(data.data(), all.data(), data.size());
  return SetValue(key, subKey, valueName, REG_MULTI_SZ, data);
}

bool RegKeyExists(HKEY key, const std::wstring& subKey) {
  HKEY h = nullptr;
  if (RegOpenKeyEx(key, subKey.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

void SetRegistryFolder(const std::string& path) {
  std::lock_guard<std::mutex> lock(Hives().mu);
  Hives().folderOverride = path;
  DropCache();
  Hives().cacheFolder.clear();
}

std::string GetLastRegistryFileError() { return t_fileFailure; }

std::string GetRegistryFolder() {
  std::lock_guard<std::mutex> lock(Hives().mu);
  return CurrentFolder();
}

void RegistryDropCache() {
  std::lock_guard<std::mutex> lock(Hives().mu);
  DropCache();
}
