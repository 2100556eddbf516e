// The registry, kept in one text file per root.
//
// File format (UTF-8):
//   PDMSuite Registry 1
//   [CLSID\{8BF1B2AF-0E77-405A-B9C7-7B00A255C191}]
//   @=sz:"Widget Class"
//   "AppID"=sz:"{F8CFCF98-B1A3-4CA1-BCF4-DD1F686DB727}"
//   "Flags"=dword:0000002a
//   "Blob"=hex:01,ff
//   "Other"=hex(7):00,00
// Every key has a section of its own ("[]" is the root itself); "@" is the default value; strings
// escape \\ \" \n \r \t and other control characters as \u{hex}. Lines starting with ';' are comments.
// The file's generation, a random number that names this writing of it, is the comment
// "; generation <16 hex digits>" (a file without one, as earlier files are, has generation 0).
//
// The journal ("<root>.journal" beside "<root>.reg"): the changes made since the file was written,
// in order. A change is appended to it as one record and flushed to the disk (unless PLATFORM_FSYNC=0)
// before it is acknowledged; a reader reads the file, then applies the journal's records. Once the
// journal has grown to the file's size (at least kFoldAtLeast), the next change folds it into the file:
// the whole tree is written as the file, with a new generation, through the durable replace, and the
// journal is removed. A change is written by a fold directly when the file has generation 0 (a first
// change, or a file written before journals), or when its record would exceed kMaxRecordBytes.
//
// Binary, little-endian. The journal starts with a header of 32 bytes:
//   "PDMJRNL1"   8 bytes
//   base         u64  the generation of the file the journal's records apply to
//   id           u64  a random number that names this journal
//   reserved     u32  0
//   checksum     u32  CRC-32 of the 28 bytes before it
// A journal whose base is not the file's generation is a leftover (a fold that a crash interrupted
// between writing the file and removing the journal): it is passed over, and the next change puts
// a new journal in its place. Then come the records, each:
//   length       u32  of the payload, at most kMaxRecordBytes
//   checksum     u32  CRC-32 of the payload
//   payload      kind u8, the key's path (count u32, at most kMaxPathParts, and each name as a text),
//                then for kind 2 (set a value) the value's name (a text), type u32 and data (length
//                u32 and the bytes), for kind 3 (delete a value) the value's name. Kinds: 1 create the
//                key, 2 set a value (its key made as needed), 3 delete a value, 4 delete the key and
//                everything under it, 5 empty the key. A text is its length u32 and its UTF-8 bytes.
// A record cut short or whose checksum fails, with no whole record whose checksum holds anywhere
// after it, ends the journal: a write that a crash interrupted, never acknowledged (it is the last
// record, at most one record long). The next change cuts it off before it appends. Such a record
// followed by a sound one is damage in the middle of the journal, which would lose acknowledged
// changes: like a damaged header, or a whole record that does not decode, it makes the root unusable
// (ERROR_REGISTRY_CORRUPT), its files left as they are (nothing folds or cuts them), like a malformed
// file. Every length is checked against what remains before anything is
// allocated for it.
//
// A reader's cache notes the file it read (device, inode, size, modification time) and the journal
// (device, inode, id, and where its last whole record ends): a call that finds both as they were
// reads nothing; a journal that grew is read from where the cache left it; anything else reads the
// file and the journal again. A reader checks after reading the journal that the file is still the
// one it read (a fold of another process replaces the file before it removes the journal), and reads
// again when it is not.
#include "Platform/Com/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Replace.h"

struct RegistryKeyHandle {
  int root;
  std::vector<std::wstring> path;
};

namespace {

constexpr int kRootCount = 3;
const char* const kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
const char kHeader[] = "PDMSuite Registry 1";
// The deepest a key may lie: a deeper one is refused by the calls (ERROR_INVALID_PARAMETER) and makes
// a file or journal that holds one damaged.
constexpr std::uint32_t kMaxPathParts = 512;

struct Value {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

std::wstring Fold(const std::wstring& s) { return ToUpper(s); }

// Every change to a tree of keys counts here (mutex held), so that what was remembered of a tree's
// shape before it (a child cursor) is known to be out of date.
std::uint64_t& TreeEdits() {
  static std::uint64_t edits = 1;
  return edits;
}

struct Node;

// Where the last enumeration of a key's children by index stood: the next index is a step away
// rather than a walk from the first child. Valid while no tree changed since; a node that is moved
// starts without one.
struct ChildCursor {
  std::uint64_t edits = 0;  // TreeEdits() when set; 0: none
  std::size_t index = 0;
  std::map<std::wstring, Node>::iterator at;

  ChildCursor() = default;
  ChildCursor(ChildCursor&&) noexcept {}
  ChildCursor& operator=(ChildCursor&&) noexcept {
    edits = 0;
    return *this;
  }
};

// A key. A tree is taken apart without recursion, a level at a time, however deep it is (a key of
// another process's file or journal is at most kMaxPathParts deep, but a subtree is let go of with
// every delete).
struct Node {
  std::wstring name;
  std::map<std::wstring, Node> children;  // by folded name
  std::vector<Value> values;              // in the order created
  std::map<std::wstring, std::size_t> valueIndex;  // folded name -> position in values
  ChildCursor cursor;

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  Node(Node&& other) noexcept = default;
  Node& operator=(Node&& other) noexcept {
    if (this != &other) {
      Node old(std::move(*this));  // let go of by its own destructor, below
      name = std::move(other.name);
      children = std::move(other.children);
      values = std::move(other.values);
      valueIndex = std::move(other.valueIndex);
      cursor = ChildCursor{};
    }
    return *this;
  }
  ~Node() {
    if (children.empty()) return;
    std::vector<Node> pending;
    auto takeChildren = [&pending](Node& n) {
      while (!n.children.empty()) pending.push_back(std::move(n.children.extract(n.children.begin()).mapped()));
    };
    takeChildren(*this);
    while (!pending.empty()) {
      Node last = std::move(pending.back());
      pending.pop_back();
      takeChildren(last);
    }  // `last` goes without children
  }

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

// The journal as a cache last saw it.
struct JournalState {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  bool applies = false;  // its header is sound and names the file's generation
  std::uint64_t id = 0;
  off_t end = 0;  // where its last whole record ends (its size, when it does not apply)
};

struct RootCache {
  bool loaded = false;
  FileSignature signature;  // of the root's file
  std::uint64_t generation = 0;
  DWORD error = ERROR_SUCCESS;
  std::string failure;  // the text of the error, for GetLastRegistryFileError
  Node tree;            // the file with the journal's records applied
  JournalState journal;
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
std::string JournalPath(const std::string& folder, int root) { return folder + "/" + kRootNames[root] + ".journal"; }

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

// Writes the tree in depth-first order without recursion. A key gets a section of its own when it
// has values or no subkeys: a reader makes the keys on a section's path, so a key that only leads to
// others needs none (and a deep key costs one line, not one per level).
void AppendTree(std::string& out, const Node& tree) {
  if (!tree.values.empty()) {
    out += "[]\n";
    for (auto& v : tree.values) AppendValue(out, v);
  }
  struct Level {
    std::map<std::wstring, Node>::const_iterator next, end;
    std::size_t pathLength;  // of `path` up to this level's keys
  };
  std::string path;  // UTF-8, the key being written
  std::vector<Level> stack{{tree.children.begin(), tree.children.end(), 0}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.end) {
      stack.pop_back();
      continue;
    }
    const Node& key = (level.next++)->second;
    path.resize(level.pathLength);
    if (level.pathLength) path += '\\';
    path += WideToUtf8(key.name);
    if (!key.values.empty() || key.children.empty()) {
      out += '[' + path + "]\n";
      for (auto& v : key.values) AppendValue(out, v);
    }
    if (!key.children.empty()) stack.push_back({key.children.begin(), key.children.end(), path.size()});
  }
}

constexpr char kGenerationComment[] = "; generation ";

std::string Serialize(const Node& tree, int root, std::uint64_t generation) {
  char line[64];
  std::snprintf(line, sizeof line, "%s%016llx\n", kGenerationComment, static_cast<unsigned long long>(generation));
  std::string out = std::string(kHeader) + "\n; " + kRootNames[root] + "\n" + line;
  AppendTree(out, tree);
  return out;
}

// The generation a comment line names; 0 when it names none.
std::uint64_t GenerationOf(const std::string& line) {
  const std::size_t prefix = sizeof kGenerationComment - 1;
  if (line.size() != prefix + 16 || line.compare(0, prefix, kGenerationComment) != 0) return 0;
  std::uint64_t g = 0;
  for (std::size_t i = prefix; i < line.size(); ++i) {
    const char c = line[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return 0;
    g = g * 16 + static_cast<std::uint64_t>(digit);
  }
  return g;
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

// The child at `index` (below the number of children) in name order, walked to from the nearest of
// the first child, the last and where the key's last enumeration stood: enumerating every child, from
// the first or from the last, costs a step a child.
std::map<std::wstring, Node>::iterator ChildAt(Node& n, std::size_t index) {
  const std::size_t last = n.children.size() - 1;
  auto it = n.children.begin();
  std::size_t at = 0;
  std::size_t steps = index;
  if (last - index < steps) {
    it = std::prev(n.children.end());
    at = last;
    steps = last - index;
  }
  ChildCursor& cursor = n.cursor;
  if (cursor.edits == TreeEdits()) {
    const std::size_t fromCursor = cursor.index > index ? cursor.index - index : index - cursor.index;
    if (fromCursor < steps) {
      it = cursor.at;
      at = cursor.index;
    }
  }
  for (; at < index; ++at) ++it;
  for (; at > index; --at) --it;
  cursor.edits = TreeEdits();
  cursor.index = index;
  cursor.at = it;
  return it;
}

// The names of a key's path; it stops once it has more than kMaxPathParts (too deep for a key).
std::vector<std::wstring> SplitPath(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::wstring cur;
  for (wchar_t c : path) {
    if (c == L'\\') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      if (parts.size() > kMaxPathParts) return parts;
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

// Parses a whole file, and its generation into *generation; false for anything malformed (the file
// is then left alone).
bool Parse(const std::string& text, Node* tree, std::uint64_t* generation) {
  *tree = Node{};
  *generation = 0;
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
    if (line.empty()) continue;
    if (line[0] == ';') {
      if (*generation == 0 && !current) *generation = GenerationOf(line);
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') return false;
      auto path = Utf8ToWide(line.substr(1, line.size() - 2));
      auto parts = SplitPath(path);
      if (parts.size() > kMaxPathParts) return false;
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

// A fresh number for a generation or a journal's id: random, never 0, never `other`.
std::uint64_t RandomNumber(std::uint64_t other) {
  static std::atomic<std::uint64_t> counter{0};
  for (;;) {
    std::uint64_t n = 0;
    if (::getrandom(&n, sizeof n, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof n)) {
      timespec t{};
      ::clock_gettime(CLOCK_REALTIME, &t);
      n = (static_cast<std::uint64_t>(t.tv_sec) * 1000000007ull) ^ static_cast<std::uint64_t>(t.tv_nsec) ^
          (static_cast<std::uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    }
    if (n != 0 && n != other) return n;
  }
}

// The registry folder is the user's own and nobody else may write to it, or else another user could
// put keys of theirs (class registrations among them) in the user's registry. A folder that is not
// there yet is made by the first change, private to the user.
DWORD CheckFolder(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_SUCCESS;  // said by whoever uses it
  if (st.st_uid != ::geteuid())
    return FileFailure(ERROR_ACCESS_DENIED, "the registry folder '" + folder + "' belongs to another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return FileFailure(ERROR_ACCESS_DENIED, "the registry folder '" + folder + "' can be written by other users");
  return ERROR_SUCCESS;
}

// A root's file or journal must be the user's own.
DWORD CheckOwner(const struct stat& st, const char* what, const std::string& path) {
  if (st.st_uid == ::geteuid()) return ERROR_SUCCESS;
  return FileFailure(ERROR_ACCESS_DENIED, std::string("the registry ") + what + " '" + path + "' belongs to another user");
}

// ---- The journal --------------------------------------------------------------------------------

constexpr char kJournalMagic[8] = {'P', 'D', 'M', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t kJournalHeaderBytes = 32;
constexpr std::size_t kRecordHeaderBytes = 8;
constexpr std::uint32_t kMaxRecordBytes = 1u << 20;
constexpr off_t kFoldAtLeast = 64 * 1024;
constexpr int kLoadAttempts = 16;

enum class ChangeKind : std::uint8_t { kCreateKey = 1, kSetValue = 2, kDeleteValue = 3, kDeleteKey = 4, kClearKey = 5 };

// One change of a root, as the journal records it and as it is applied to a tree.
struct Change {
  ChangeKind kind = ChangeKind::kCreateKey;
  std::vector<std::wstring> path;
  Value value;  // kSetValue: the value; kDeleteValue: its name
};

std::uint32_t Crc32(std::string_view bytes) {
  static const auto table = [] {
    std::vector<std::uint32_t> t(256);
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t GetU32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
std::uint64_t GetU64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
void PutText(std::string& out, const std::wstring& text) {
  const std::string utf8 = WideToUtf8(text);
  PutU32(out, static_cast<std::uint32_t>(utf8.size()));
  out += utf8;
}

struct JournalHeader {
  std::uint64_t base = 0;
  std::uint64_t id = 0;
};

std::string EncodeHeader(const JournalHeader& h) {
  std::string out(kJournalMagic, sizeof kJournalMagic);
  PutU64(out, h.base);
  PutU64(out, h.id);
  PutU32(out, 0);
  PutU32(out, Crc32(out));
  return out;
}

bool DecodeHeader(std::string_view bytes, JournalHeader* h) {
  if (bytes.size() != kJournalHeaderBytes || bytes.compare(0, sizeof kJournalMagic, std::string_view(kJournalMagic, sizeof kJournalMagic)) != 0)
    return false;
  if (GetU32(bytes.data() + 28) != Crc32(bytes.substr(0, 28)) || GetU32(bytes.data() + 24) != 0) return false;
  h->base = GetU64(bytes.data() + 8);
  h->id = GetU64(bytes.data() + 16);
  return true;
}

// The record of a change (its length, checksum and payload); false when the change is too large or
// too deep for the journal.
bool EncodeRecord(const Change& c, std::string* record) {
  if (c.path.size() > kMaxPathParts) return false;
  std::string payload;
  payload += static_cast<char>(c.kind);
  PutU32(payload, static_cast<std::uint32_t>(c.path.size()));
  for (const std::wstring& part : c.path) PutText(payload, part);
  if (c.kind == ChangeKind::kSetValue || c.kind == ChangeKind::kDeleteValue) PutText(payload, c.value.name);
  if (c.kind == ChangeKind::kSetValue) {
    if (c.value.data.size() > kMaxRecordBytes) return false;
    PutU32(payload, c.value.type);
    PutU32(payload, static_cast<std::uint32_t>(c.value.data.size()));
    payload.append(reinterpret_cast<const char*>(c.value.data.data()), c.value.data.size());
  }
  if (payload.size() > kMaxRecordBytes) return false;
  record->clear();
  PutU32(*record, static_cast<std::uint32_t>(payload.size()));
  PutU32(*record, Crc32(payload));
  *record += payload;
  return true;
}

// Reads a payload; every length is checked against what remains before anything is taken for it.
class PayloadReader {
 public:
  explicit PayloadReader(std::string_view bytes) : bytes_(bytes) {}
  bool AtEnd() const { return at_ == bytes_.size(); }
  bool Byte(std::uint8_t* v) {
    if (bytes_.size() - at_ < 1) return false;
    *v = static_cast<std::uint8_t>(bytes_[at_++]);
    return true;
  }
  bool U32(std::uint32_t* v) {
    if (bytes_.size() - at_ < 4) return false;
    *v = GetU32(bytes_.data() + at_);
    at_ += 4;
    return true;
  }
  bool Bytes(std::string_view* v) {
    std::uint32_t n = 0;
    if (!U32(&n) || n > bytes_.size() - at_) return false;
    *v = bytes_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool Text(std::wstring* v) {
    std::string_view utf8;
    if (!Bytes(&utf8)) return false;
    *v = Utf8ToWide(std::string(utf8));
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// A change from a record's payload; false when it does not decode to a change the registry could
// have made (a name no key or value may have, an unknown kind, bytes left over).
bool DecodeChange(std::string_view payload, Change* c) {
  PayloadReader r(payload);
  std::uint8_t kind = 0;
  std::uint32_t parts = 0;
  if (!r.Byte(&kind) || kind < 1 || kind > 5 || !r.U32(&parts) || parts > kMaxPathParts) return false;
  c->kind = static_cast<ChangeKind>(kind);
  c->path.clear();
  c->value = Value{};
  for (std::uint32_t i = 0; i < parts; ++i) {
    std::wstring part;
    if (!r.Text(&part) || part.empty() || !ValidName(part)) return false;
    c->path.push_back(std::move(part));
  }
  if (c->kind == ChangeKind::kSetValue || c->kind == ChangeKind::kDeleteValue) {
    if (!r.Text(&c->value.name)) return false;
    for (wchar_t ch : c->value.name)
      if (ch < 0x20 || ch == 0x7F) return false;
  }
  if (c->kind == ChangeKind::kSetValue) {
    std::string_view data;
    if (!r.U32(&c->value.type) || !r.Bytes(&data)) return false;
    c->value.data.assign(reinterpret_cast<const BYTE*>(data.data()), reinterpret_cast<const BYTE*>(data.data()) + data.size());
  }
  return r.AtEnd();
}

void ApplyChange(Node& tree, const Change& c) {
  ++TreeEdits();
  switch (c.kind) {
    case ChangeKind::kCreateKey:
      Descend(tree, c.path, true);
      break;
    case ChangeKind::kSetValue:
      Descend(tree, c.path, true)->SetValue(c.value);
      break;
    case ChangeKind::kDeleteValue:
      if (Node* n = Descend(tree, c.path, false)) n->RemoveValue(c.value.name);
      break;
    case ChangeKind::kDeleteKey:
      if (!c.path.empty()) {
        const std::vector<std::wstring> parentPath(c.path.begin(), c.path.end() - 1);
        if (Node* parent = Descend(tree, parentPath, false)) parent->children.erase(Fold(c.path.back()));
        break;
      }
      [[fallthrough]];  // the root is never deleted, only emptied
    case ChangeKind::kClearKey:
      if (Node* n = Descend(tree, c.path, false)) {
        n->children.clear();
        n->ClearValues();
      }
      break;
  }
}

// Reads a journal from an offset on, a window of it at a time (at most one record and a block).
class JournalReader {
 public:
  JournalReader(int fd, off_t at, off_t size) : fd_(fd), at_(at), size_(size) {}
  off_t At() const { return at_; }
  // Makes the next `n` bytes readable at *data; false when the journal ends first (*error: the errno
  // of a read that failed, else 0).
  bool Next(std::size_t n, const char** data, int* error) {
    *error = 0;
    if (static_cast<off_t>(n) > size_ - at_) return false;
    if (at_ < bufferStart_ || at_ + static_cast<off_t>(n) > bufferStart_ + static_cast<off_t>(buffer_.size())) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<off_t>(size_ - at_, static_cast<off_t>(std::max<std::size_t>(n, 256 * 1024))));
      buffer_.resize(want);
      std::size_t got = 0;
      while (got < want) {
        const ssize_t r = ::pread(fd_, buffer_.data() + got, want - got, at_ + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          *error = errno;
          buffer_.clear();
          return false;
        }
        if (r == 0) break;  // cut shorter since it was looked at
        got += static_cast<std::size_t>(r);
      }
      buffer_.resize(got);
      bufferStart_ = at_;
      if (got < n) return false;
    }
    *data = buffer_.data() + (at_ - bufferStart_);
    return true;
  }
  void Skip(std::size_t n) { at_ += static_cast<off_t>(n); }

 private:
  int fd_;
  off_t at_;
  off_t size_;
  std::string buffer_;
  off_t bufferStart_ = 0;
};

// The most checksum work spent looking for a sound record after a bad one (see TornTail).
constexpr std::size_t kTailSearchBytes = 64u << 20;

// Whether the bytes of the journal from `at` (where a record cut short, or one whose length or
// checksum fails, starts) up to `size` are the torn tail a crash leaves: at most one record long, and
// holding no whole record whose checksum holds, at any offset. False when they are damage; *error:
// the errno of a read that failed, else 0. Each offset costs a look at its head, and a checksum only
// where the head could start a record; a tail whose candidates cost more than kTailSearchBytes to
// check is taken for damage.
bool TornTail(int fd, off_t at, off_t size, int* error) {
  *error = 0;
  if (size - at > static_cast<off_t>(kRecordHeaderBytes + kMaxRecordBytes)) return false;
  std::string tail(static_cast<std::size_t>(size - at), '\0');
  std::size_t got = 0;
  while (got < tail.size()) {
    const ssize_t r = ::pread(fd, tail.data() + got, tail.size() - got, at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *error = errno;
      return true;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  tail.resize(got);
  std::size_t spent = 0;
  for (std::size_t p = 1; p + kRecordHeaderBytes < tail.size(); ++p) {
    const std::uint32_t length = GetU32(tail.data() + p);
    const std::size_t payloadAt = p + kRecordHeaderBytes;
    if (length < 5 || length > tail.size() - payloadAt) continue;  // a kind and a count at least
    const auto kind = static_cast<std::uint8_t>(tail[payloadAt]);
    if (kind < 1 || kind > 5 || GetU32(tail.data() + payloadAt + 1) > kMaxPathParts) continue;
    if ((spent += length) > kTailSearchBytes) return false;
    if (Crc32(std::string_view(tail).substr(payloadAt, length)) == GetU32(tail.data() + p + 4)) return false;
  }
  return true;
}

// Applies the whole records of the journal open as `fd` from `from` up to `size` to `tree`; *end:
// where the last whole record ends. ERROR_REGISTRY_CORRUPT for a whole record that does not decode
// and for a bad record that is not the torn tail, ERROR_CANTREAD (the errno in *error) when reading
// fails.
DWORD ApplyRecords(int fd, off_t from, off_t size, Node& tree, off_t* end, int* error) {
  JournalReader reader(fd, from, size);
  *end = from;
  *error = 0;
  Change change;
  for (;;) {
    const char* head = nullptr;
    if (!reader.Next(kRecordHeaderBytes, &head, error)) break;
    const std::uint32_t length = GetU32(head), checksum = GetU32(head + 4);
    if (length > kMaxRecordBytes || length == 0) break;
    reader.Skip(kRecordHeaderBytes);
    const char* payload = nullptr;
    if (!reader.Next(length, &payload, error)) break;
    const std::string_view bytes(payload, length);
    if (Crc32(bytes) != checksum) break;
    if (!DecodeChange(bytes, &change)) return ERROR_REGISTRY_CORRUPT;
    ApplyChange(tree, change);
    reader.Skip(length);
    *end = reader.At();
  }
  if (*error) return ERROR_CANTREAD;
  if (*end < size && !TornTail(fd, *end, size, error)) return ERROR_REGISTRY_CORRUPT;
  return *error ? ERROR_CANTREAD : ERROR_SUCCESS;
}

// Reads the journal beside a root's file into `next` (whose file has been read), applying its
// records when it belongs to that file.
DWORD LoadJournal(const std::string& path, RootCache* next) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ERROR_SUCCESS;
    return FileFailure(ERROR_CANTREAD, "cannot read the registry journal '" + path + "'", errno);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return FileFailure(ERROR_CANTREAD, "cannot read the registry journal '" + path + "'", err);
  }
  if (DWORD e = CheckOwner(st, "journal", path)) {
    ::close(fd);
    return e;
  }
  JournalState& j = next->journal;
  j.exists = true;
  j.dev = st.st_dev;
  j.ino = st.st_ino;
  j.end = st.st_size;
  // An empty journal holds nothing (one a power cut emptied while the flushes were off): passed over.
  if (st.st_size == 0) {
    ::close(fd);
    return ERROR_SUCCESS;
  }
  char head[kJournalHeaderBytes];
  ssize_t got = 0;
  if (st.st_size >= static_cast<off_t>(kJournalHeaderBytes)) {
    do got = ::pread(fd, head, sizeof head, 0);
    while (got < 0 && errno == EINTR);
  }
  JournalHeader header;
  if (got != static_cast<ssize_t>(sizeof head) || !DecodeHeader(std::string_view(head, sizeof head), &header)) {
    ::close(fd);
    if (got < 0) return FileFailure(ERROR_CANTREAD, "cannot read the registry journal '" + path + "'", errno);
    return FileFailure(ERROR_REGISTRY_CORRUPT, "the registry journal '" + path + "' is damaged");
  }
  if (next->generation == 0 || header.base != next->generation) {
    ::close(fd);  // a leftover of a fold: its records are in the file already
    return ERROR_SUCCESS;
  }
  j.applies = true;
  j.id = header.id;
  int err = 0;
  const DWORD e = ApplyRecords(fd, kJournalHeaderBytes, st.st_size, next->tree, &j.end, &err);
  ::close(fd);
  if (e == ERROR_CANTREAD) return FileFailure(e, "cannot read the registry journal '" + path + "'", err);
  if (e == ERROR_REGISTRY_CORRUPT) {
    j.end = st.st_size;
    return FileFailure(e, "the registry journal '" + path + "' is damaged");
  }
  return ERROR_SUCCESS;
}

// Reads a root's file and its journal into `cache`. Missing file: an empty tree.
DWORD LoadRoot(const std::string& folder, int root, RootCache* cache) {
  const std::string path = FilePath(folder, root);
  if (DWORD e = CheckFolder(folder)) return e;
  for (int attempt = 1;; ++attempt) {
    RootCache next;
    next.loaded = true;
    struct stat st {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    if (fd < 0) {
      const int err = errno;
      if (err != ENOENT) return FileFailure(ERROR_CANTREAD, "cannot read the registry file '" + path + "'", err);
    } else {
      bool ok = ::fstat(fd, &st) == 0;
      if (ok) {
        if (DWORD e = CheckOwner(st, "file", path)) {
          ::close(fd);
          return e;
        }
        text.reserve(static_cast<std::size_t>(st.st_size));
        ok = ReadAll(fd, &text);
      }
      const int readError = errno;
      ::close(fd);
      if (!ok) return FileFailure(ERROR_CANTREAD, "cannot read the registry file '" + path + "'", readError);
      next.signature = SignatureOf(st);
    }
    if (!Parse(text, &next.tree, &next.generation)) {
      next.error = FileFailure(ERROR_REGISTRY_CORRUPT, "the registry file '" + path + "' is damaged");
      next.tree = Node{};
      struct stat js;  // noted, so that the damaged file is not read again while nothing changes
      if (::stat(JournalPath(folder, root).c_str(), &js) == 0)
        next.journal = JournalState{true, js.st_dev, js.st_ino, false, 0, js.st_size};
    } else {
      next.error = LoadJournal(JournalPath(folder, root), &next);
      if (next.error == ERROR_CANTREAD || next.error == ERROR_ACCESS_DENIED) return next.error;
    }
    // The file still the one read? A fold replaces it before it removes the journal read beside it.
    struct stat now {};
    const bool there = ::stat(path.c_str(), &now) == 0;
    const bool same = fd < 0 ? !there : there && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    if (!same && attempt < kLoadAttempts) continue;
    if (next.error != ERROR_SUCCESS) {
      next.failure = t_fileFailure;
      next.tree = Node{};
    }
    *cache = std::move(next);
    return cache->error;
  }
}

// Brings the cached tree of a root up to date with its file and journal (mutex held).
DWORD Refresh(int root) {
  const std::string folder = CurrentFolder();
  if (folder != Hives().cacheFolder) {
    DropCache();
    Hives().cacheFolder = folder;
  }
  RootCache& cache = Hives().roots[root];
  const std::string path = FilePath(folder, root);
  struct stat st;
  FileSignature now;
  if (::stat(path.c_str(), &st) == 0) now = SignatureOf(st);
  if (!cache.loaded || !(cache.signature == now)) return LoadRoot(folder, root, &cache);
  const std::string journalPath = JournalPath(folder, root);
  struct stat js;
  const bool journal = ::stat(journalPath.c_str(), &js) == 0;
  JournalState& j = cache.journal;
  if (journal != j.exists || (journal && (js.st_dev != j.dev || js.st_ino != j.ino))) return LoadRoot(folder, root, &cache);
  if (!journal || js.st_size == j.end) {
    if (cache.error != ERROR_SUCCESS) t_fileFailure = cache.failure;
    return cache.error;
  }
  if (js.st_size < j.end || !j.applies || cache.error != ERROR_SUCCESS) return LoadRoot(folder, root, &cache);
  // The journal grew: its new records, if it is still the journal read before.
  const int fd = ::open(journalPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LoadRoot(folder, root, &cache);
  struct stat fs;
  char head[kJournalHeaderBytes];
  JournalHeader header;
  ssize_t got = -1;
  if (::fstat(fd, &fs) == 0 && fs.st_dev == j.dev && fs.st_ino == j.ino) got = ::pread(fd, head, sizeof head, 0);
  if (got != static_cast<ssize_t>(sizeof head) || !DecodeHeader(std::string_view(head, sizeof head), &header) ||
      header.id != j.id || header.base != cache.generation) {
    ::close(fd);
    return LoadRoot(folder, root, &cache);
  }
  int err = 0;
  const DWORD e = ApplyRecords(fd, j.end, fs.st_size, cache.tree, &j.end, &err);
  ::close(fd);
  if (e != ERROR_SUCCESS) return LoadRoot(folder, root, &cache);
  // A fold of another process since the file was looked at: everything again.
  if (::stat(path.c_str(), &st) != 0 || !(SignatureOf(st) == cache.signature)) return LoadRoot(folder, root, &cache);
  return ERROR_SUCCESS;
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
  return path->size() > kMaxPathParts ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

bool IsRootHandle(HKEY key) { return RootIndex(key) >= 0; }

// The key at `path` of a tree that is only looked at; null when there is none.
const Node* Find(const Node& tree, const std::vector<std::wstring>& path) {
  return Descend(const_cast<Node&>(tree), path, false);
}

// The key a handle stands for has to exist for any use of the handle.
DWORD CheckBase(HKEY key, const Node& tree) {
  if (IsRootHandle(key)) return ERROR_SUCCESS;
  return Find(tree, key->path) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

template <class F>
DWORD ReadOp(int root, F&& f) {  // mutex held
  if (DWORD e = Refresh(root)) return e;
  return f(Hives().roots[root].tree);
}

// Writes the root's tree as its file with a new generation, `change` applied first when given, and
// removes the journal, whose records the file now holds (mutex and root's lock held). On failure the
// file and the journal are as they were.
DWORD FoldRoot(const std::string& folder, int root, RootCache& cache, const Change* change) {
  if (change) ApplyChange(cache.tree, *change);
  const std::uint64_t generation = RandomNumber(cache.generation);
  const std::string path = FilePath(folder, root);
  if (!WriteRootFile(path, Serialize(cache.tree, root, generation))) {
    if (change) cache.loaded = false;  // the change is not in the files: read them again next time
    return ERROR_CANTWRITE;
  }
  // A journal left here by a crash names the former generation and is passed over.
  ::unlink(JournalPath(folder, root).c_str());
  cache.generation = generation;
  cache.journal = JournalState{};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0)
    cache.signature = SignatureOf(st);
  else
    cache.loaded = false;
  return ERROR_SUCCESS;
}

// Appends a change's record to the root's journal, flushed before it returns, or puts a new journal
// in place with it (mutex and root's lock held).
DWORD AppendRecord(const std::string& folder, int root, RootCache& cache, const std::string& record) {
  const std::string path = JournalPath(folder, root);
  JournalState& j = cache.journal;
  if (j.applies) {
    int err = 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      err = errno;
    } else {
      struct stat st;
      if (::fstat(fd, &st) != 0) {
        err = errno;
      } else if (st.st_dev != j.dev || st.st_ino != j.ino) {
        err = ESTALE;  // put there by no writer of the registry: read everything again
        cache.loaded = false;
      } else if (st.st_size > j.end && ::ftruncate(fd, j.end) != 0) {
        err = errno;  // a record a crash cut short goes before the next is appended
      } else {
        AppendDurably(fd, record, &err);
      }
      ::close(fd);
    }
    if (err != 0) return FileFailure(ERROR_CANTWRITE, "cannot write the registry journal '" + path + "'", err);
    j.end += static_cast<off_t>(record.size());
    return ERROR_SUCCESS;
  }
  // None yet, or a leftover of an earlier file: a new journal, put in place whole.
  const JournalHeader header{cache.generation, RandomNumber(j.id)};
  ReplaceOptions options;
  options.newFileMode = 0600;
  FileReplacement replacement;
  if (!(replacement.Begin(Utf8ToWide(path), options) && replacement.Write(EncodeHeader(header) + record) &&
        replacement.Commit()))
    return FileFailure(ERROR_CANTWRITE, "cannot write the registry journal '" + path + "'", replacement.SystemError());
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    cache.loaded = false;
    return ERROR_SUCCESS;
  }
  j = JournalState{true, st.st_dev, st.st_ino, true, header.id, static_cast<off_t>(kJournalHeaderBytes + record.size())};
  return ERROR_SUCCESS;
}

// Folds the journal into the file once it has grown to the file's size; a fold that fails leaves
// the journal to the next change, and says nothing (mutex and root's lock held).
void FoldWhenDue(const std::string& folder, int root, RootCache& cache) {
  if (!cache.loaded || cache.journal.end < std::max<off_t>(kFoldAtLeast, cache.signature.size)) return;
  const std::string failure = t_fileFailure;
  const DWORD lastError = GetLastError();
  FoldRoot(folder, root, cache, nullptr);
  t_fileFailure = failure;
  SetLastError(lastError);
}

// Makes a change under the root's file lock. `f(tree, &change)` looks at the root's tree as the files
// hold it now and returns the result, with the change to make (none when nothing changes); the
// change is then recorded in the journal (or written by a fold) and applied to the cached tree.
template <class F>
DWORD WriteOp(int root, F&& f) {  // mutex held
  const std::string folder = CurrentFolder();
  if (folder != Hives().cacheFolder) {
    DropCache();
    Hives().cacheFolder = folder;
  }
  if (!MakeFolders(folder)) return ERROR_CANTWRITE;
  if (DWORD e = CheckFolder(folder)) return e;
  FileLock lock(LockPath(folder, root));
  if (!lock.Held()) return FileFailure(ERROR_CANTWRITE, "cannot lock the registry file '" + LockPath(folder, root) + "'", lock.Error());
  // Under the lock: what other processes wrote a moment ago is read in first.
  if (DWORD e = Refresh(root)) return e;
  RootCache& cache = Hives().roots[root];
  std::optional<Change> change;
  const DWORD result = f(static_cast<const Node&>(cache.tree), &change);
  if (result != ERROR_SUCCESS || !change) return result;
  std::string record;
  if (cache.generation == 0 || !EncodeRecord(*change, &record)) return FoldRoot(folder, root, cache, &*change);
  if (DWORD e = AppendRecord(folder, root, cache, record)) return e;
  ApplyChange(cache.tree, *change);
  FoldWhenDue(folder, root, cache);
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
  DWORD e = WriteOp(root, [&](const Node& tree, std::optional<Change>* change) -> DWORD {
    if (DWORD b = CheckBase(key, tree)) return b;
    created = !Find(tree, path);
    if (created) *change = Change{ChangeKind::kCreateKey, path, {}};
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
  return Result(WriteOp(root, [&](const Node& tree, std::optional<Change>* change) -> DWORD {
    const Node* n = Find(tree, path);
    if (!n) return ERROR_KEY_DELETED;
    const Value* existing = const_cast<Node*>(n)->FindValue(v.name);
    if (!existing || existing->type != v.type || existing->data != v.data)
      *change = Change{ChangeKind::kSetValue, path, std::move(v)};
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
  return Result(WriteOp(root, [&](const Node& tree, std::optional<Change>* change) -> DWORD {
    const Node* n = Find(tree, path);
    if (!n) return ERROR_KEY_DELETED;
    if (!const_cast<Node*>(n)->FindValue(name)) return ERROR_FILE_NOT_FOUND;
    *change = Change{ChangeKind::kDeleteValue, path, Value{name, REG_NONE, {}}};
    return ERROR_SUCCESS;
  }));
}

namespace {
LONG DeleteKeyImpl(HKEY key, LPCWSTR subKey, bool tree) {
  std::lock_guard<std::mutex> lock(Hives().mu);
  int root;
  std::vector<std::wstring> path;
  if (DWORD e = Resolve(key, subKey, &root, &path)) return Result(e);
  return Result(WriteOp(root, [&](const Node& t, std::optional<Change>* change) -> DWORD {
    if (DWORD b = CheckBase(key, t)) return b;
    const Node* n = Find(t, path);
    if (!n) return ERROR_FILE_NOT_FOUND;
    if (path.empty() || (tree && !subKey)) {
      if (!tree) return ERROR_ACCESS_DENIED;  // a root cannot be deleted
      // Emptying a key: its subkeys and values go, the key stays.
      if (!n->children.empty() || !n->values.empty()) *change = Change{ChangeKind::kClearKey, path, {}};
      return ERROR_SUCCESS;
    }
    if (!tree && !n->children.empty()) return ERROR_ACCESS_DENIED;
    *change = Change{ChangeKind::kDeleteKey, path, {}};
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
    auto it = ChildAt(*n, index);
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
