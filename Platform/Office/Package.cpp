#include "Platform/Office/Package.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>

#include "Platform/Office/Object.h"
#include "Platform/OleAuto/Setting.h"
#include "Platform/OleAuto/Strings.h"

namespace office {

namespace {

constexpr char kContentTypes[] = "[Content_Types].xml";
constexpr char kContentTypesNs[] = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr char kPackageRelsNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";

// The content types' root element, made with its namespace when the part has none.
pugi::xml_node TypesRoot(pugi::xml_document& doc) {
  pugi::xml_node types = doc.document_element();
  if (!types) {
    types = doc.append_child("Types");
    types.append_attribute("xmlns") = kContentTypesNs;
  }
  return types;
}
// No part of an Office document the stand-in reads comes near this; a larger one is refused
// before anything is allocated for it.
constexpr zip_uint64_t kMaxPartBytes = 512ull * 1024 * 1024;
constexpr zip_uint64_t kMiB = 1024ull * 1024;
// What a whole package may unpack to, and how many times its packed size a large part may unpack
// to (a part of at most kRatioFreeBytes unpacked may be packed as tightly as it likes): a small
// file made to unpack to gigabytes is refused from its central directory, before anything is
// unpacked.
constexpr char kMaxUnpackedSetting[] = "PLATFORM_OFFICE_MAX_UNPACKED_MB";
constexpr long kDefaultMaxUnpackedMb = 256;
// What the trees of the parts parsed may hold in all: a node of a tree takes 40 to 64 bytes
// however few bytes of the part made it, so the bytes alone do not bound what parsing costs.
constexpr char kMaxXmlNodesSetting[] = "PLATFORM_OFFICE_MAX_XML_NODES";
constexpr long kDefaultMaxXmlNodes = 8000000;
constexpr char kMaxRatioSetting[] = "PLATFORM_OFFICE_MAX_PART_RATIO";
constexpr long kDefaultMaxRatio = 200;
constexpr zip_uint64_t kRatioFreeBytes = 4 * kMiB;
zip_uint64_t MaxRatio() { return static_cast<zip_uint64_t>(setting::PositiveNumber(kMaxRatioSetting, kDefaultMaxRatio)); }
// Whether a part of `size` bytes packed into `packed` is packed more tightly than a reader allows.
bool PackedTooTightly(zip_uint64_t size, zip_uint64_t packed, zip_uint64_t maxRatio) {
  return size > kRatioFreeBytes && static_cast<unsigned __int128>(packed) * maxRatio < static_cast<unsigned __int128>(size);
}
// A part's bytes are read in pieces of at least this size, the buffer growing with what arrives.
constexpr zip_uint64_t kReadPiece = 64 * 1024;

[[noreturn]] void Corrupt(const std::wstring& file, const std::string& part, const std::wstring& reason) {
  std::wstring text = L"\"" + file + L"\" cannot be opened: ";
  if (!part.empty()) text += L"the part \"" + Utf8ToWide(part) + L"\" ";
  text += reason;
  Fail(OFFICE_E_CORRUPT, text);
}

std::wstring ParseReason(const pugi::xml_parse_result& r, std::string_view bytes) {
  long line = 1;
  for (std::ptrdiff_t i = 0; i < r.offset && static_cast<std::size_t>(i) < bytes.size(); ++i)
    if (bytes[static_cast<std::size_t>(i)] == '\n') ++line;
  return L"is malformed: " + Utf8ToWide(r.description()) + L" (line " + std::to_wstring(line) + L").";
}

void AppendEscaped(std::string& out, const char* s, bool attribute) {
  // The characters between two that need a reference go in as one piece.
  const char* run = s;
  for (; *s; ++s) {
    const char* reference = nullptr;
    switch (*s) {
      case '&': reference = "&amp;"; break;
      case '<': reference = "&lt;"; break;
      case '>': reference = "&gt;"; break;
      case '"': reference = attribute ? "&quot;" : nullptr; break;
      case '\r': reference = "&#13;"; break;
      case '\n': reference = attribute ? "&#10;" : nullptr; break;
      case '\t': reference = attribute ? "&#9;" : nullptr; break;
      default: break;
    }
    if (!reference) continue;
    out.append(run, static_cast<std::size_t>(s - run));
    out += reference;
    run = s + 1;
  }
  out.append(run, static_cast<std::size_t>(s - run));
}

void AppendAttributes(std::string& out, pugi::xml_node n) {
  for (pugi::xml_attribute a : n.attributes()) {
    out += ' ';
    out += a.name();
    out += "=\"";
    AppendEscaped(out, a.value(), true);
    out += '"';
  }
}

// A node as far as it stands before its children: the whole of a node without children, the start
// tag of an element with them.
void AppendStart(std::string& out, pugi::xml_node n) {
  switch (n.type()) {
    case pugi::node_declaration:
      out += "<?xml";
      AppendAttributes(out, n);
      out += "?>\r\n";
      break;
    case pugi::node_element:
      out += '<';
      out += n.name();
      AppendAttributes(out, n);
      out += n.first_child() ? ">" : "/>";
      break;
    case pugi::node_pcdata: AppendEscaped(out, n.value(), false); break;
    case pugi::node_cdata:
      out += "<![CDATA[";
      out += n.value();
      out += "]]>";
      break;
    case pugi::node_comment:
      out += "<!--";
      out += n.value();
      out += "-->";
      break;
    case pugi::node_pi:
      out += "<?";
      out += n.name();
      if (*n.value()) {
        out += ' ';
        out += n.value();
      }
      out += "?>";
      break;
    case pugi::node_doctype:
      out += "<!DOCTYPE ";
      out += n.value();
      out += '>';
      break;
    default: break;
  }
}

// The nodes below `top` in document order, each element's end tag after its children; the walk
// keeps its place in the tree, not on the call stack. The content of `outside` (an empty element)
// is what `content` appends.
void AppendTree(std::string& out, pugi::xml_node top, pugi::xml_node outside = {},
                const std::function<void(std::string&)>* content = nullptr) {
  pugi::xml_node n = top.first_child();
  while (n) {
    if (outside && n == outside && content && *content) {
      out += '<';
      out += n.name();
      AppendAttributes(out, n);
      out += '>';
      (*content)(out);
      out += "</";
      out += n.name();
      out += '>';
    } else {
      AppendStart(out, n);
    }
    if (n != outside && n.type() == pugi::node_element && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != top && !n.next_sibling()) {
      n = n.parent();
      if (n == top) return;
      out += "</";
      out += n.name();
      out += '>';
    }
    if (n == top) return;
    n = n.next_sibling();
  }
}

constexpr unsigned kParse = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata |
                            pugi::parse_comments | pugi::parse_pi | pugi::parse_cdata;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Whether `name` ends with `lowerEnd` (lower case), ASCII letters compared without regard to case.
bool EndsWithNoCase(std::string_view name, std::string_view lowerEnd) {
  if (name.size() < lowerEnd.size()) return false;
  name.remove_prefix(name.size() - lowerEnd.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerEnd[i]) return false;
  }
  return true;
}
bool IsContentTypes(const std::string& name) {
  return name.size() == sizeof kContentTypes - 1 && EndsWithNoCase(name, "[content_types].xml");
}

// A relationships generation no package has had yet.
std::uint64_t NewGeneration() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

Package::Package() : relsGeneration_(NewGeneration()) {}

const std::vector<std::string>* Package::Spellings(const std::string& part) const {
  auto it = byLowerName_.find(Lower(part));
  return it == byLowerName_.end() || it->second.empty() ? nullptr : &it->second;
}

void Package::NameAdded(PartIt part) {
  const std::string& name = part->first;
  std::vector<std::string>& names = byLowerName_[Lower(name)];
  auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at != names.end() && *at == name) return;
  const bool front = at == names.begin();
  if (front && !names.empty()) parts_[names.front()].first = false;
  names.insert(at, name);
  part->second.first = front;
}

void Package::NameRemoved(const std::string& name) {
  auto it = byLowerName_.find(Lower(name));
  if (it == byLowerName_.end()) return;
  std::erase(it->second, name);
  if (it->second.empty()) {
    byLowerName_.erase(it);
    return;
  }
  if (auto next = parts_.find(it->second.front()); next != parts_.end()) next->second.first = true;
}

Package::PartIt Package::Find(const std::string& part) {
  // A part is named as it is stored, mostly: only another spelling goes through the index.
  PartIt it = parts_.find(part);
  if (it != parts_.end() && it->second.first) return it;
  const std::vector<std::string>* names = Spellings(part);
  return names ? parts_.find(names->front()) : parts_.end();
}

Package::PartIt Package::FindOrStore(const std::string& part) {
  PartIt it = Find(part);
  if (it != parts_.end()) return it;
  it = parts_.try_emplace(part).first;
  it->second.order = order_.size();
  order_.push_back(part);
  NameAdded(it);
  return it;
}

void Package::PartReplaced(const std::string& part) {
  if (!EndsWithNoCase(part, ".rels")) return;
  relIndex_.erase(Lower(part));
  relsGeneration_ = NewGeneration();
}

void AddDeclaration(pugi::xml_document& doc) {
  pugi::xml_node decl = doc.prepend_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  decl.append_attribute("standalone") = "yes";
}

std::string LocalName(pugi::xml_node node) {
  std::string name = node.name();
  std::size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

namespace walk_detail {

namespace {
// The prefix an attribute declares ("" for the default namespace), or false when it declares none.
bool DeclaredPrefix(pugi::xml_attribute a, std::string* prefix) {
  const char* name = a.name();
  if (std::strncmp(name, "xmlns", 5) != 0) return false;
  if (name[5] == '\0') {
    prefix->clear();
    return true;
  }
  if (name[5] != ':') return false;
  prefix->assign(name + 6);
  return true;
}
}  // namespace

Scope::Scope(pugi::xml_node top) : current(top) {
  std::vector<pugi::xml_node> chain;
  for (pugi::xml_node n = top; n && n.type() == pugi::node_element; n = n.parent()) chain.push_back(n);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) Enter(*it);
}

void Scope::Enter(pugi::xml_node element) {
  std::string prefix;
  for (pugi::xml_attribute a : element.attributes())
    if (DeclaredPrefix(a, &prefix)) byPrefix_[prefix].push_back(a.value());
}

void Scope::Leave(pugi::xml_node element) {
  std::string prefix;
  for (pugi::xml_attribute a : element.attributes()) {
    if (!DeclaredPrefix(a, &prefix)) continue;
    auto found = byPrefix_.find(prefix);
    if (found != byPrefix_.end() && !found->second.empty()) found->second.pop_back();
  }
}

const std::string* Scope::Lookup(const std::string& prefix) const {
  auto found = byPrefix_.find(prefix);
  return found == byPrefix_.end() || found->second.empty() ? nullptr : &found->second.back();
}

Scope*& Active() {
  thread_local Scope* active = nullptr;
  return active;
}

}  // namespace walk_detail

std::string NamespaceOfPrefix(pugi::xml_node node, const std::string& prefix) {
  std::string attr = prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix;
  // Up to the declaring element, or to the element a walk stands on, whose declarations it keeps.
  const walk_detail::Scope* walk = walk_detail::Active();
  for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
    if (walk && n == walk->current) {
      const std::string* ns = walk->Lookup(prefix);
      return ns ? *ns : std::string();
    }
    pugi::xml_attribute a = n.attribute(attr.c_str());
    if (a) return a.value();
  }
  return {};
}

std::string NamespaceOf(pugi::xml_node node) {
  std::string name = node.name();
  std::size_t colon = name.find(':');
  return NamespaceOfPrefix(node, colon == std::string::npos ? std::string() : name.substr(0, colon));
}

pugi::xml_node ChildNs(pugi::xml_node parent, const char* ns, const char* local) {
  for (pugi::xml_node c : parent.children())
    if (c.type() == pugi::node_element && LocalName(c) == local && NamespaceOf(c) == ns) return c;
  return {};
}

std::string PrefixOf(pugi::xml_node root, const char* ns, const char* preferred) {
  for (pugi::xml_node n = root; n && n.type() == pugi::node_element; n = n.parent()) {
    for (pugi::xml_attribute a : n.attributes()) {
      if (std::strcmp(a.value(), ns) != 0) continue;
      const char* name = a.name();
      if (std::strcmp(name, "xmlns") == 0) return {};
      if (std::strncmp(name, "xmlns:", 6) == 0) return name + 6;
    }
  }
  // A prefix is declared, never the default namespace (which would move the root's own unprefixed
  // name into it): the preferred one, or "ns" when that is the default, numbered until it is free.
  const std::string base = *preferred ? preferred : "ns";
  std::string prefix = base;
  for (int n = 1; !NamespaceOfPrefix(root, prefix).empty(); ++n) prefix = base + std::to_string(n);
  root.append_attribute(("xmlns:" + prefix).c_str()) = ns;
  return prefix;
}

std::string Qualified(const std::string& prefix, const char* local) {
  return prefix.empty() ? std::string(local) : prefix + ":" + local;
}

pugi::xml_attribute AttributeNs(pugi::xml_node element, const char* ns, const char* local) {
  for (pugi::xml_attribute a : element.attributes()) {
    std::string name = a.name();
    std::size_t colon = name.find(':');
    if (colon == std::string::npos) continue;  // unprefixed attributes are in no namespace
    std::string prefix = name.substr(0, colon);
    if (prefix == "xmlns") continue;
    if (name.substr(colon + 1) == local && NamespaceOfPrefix(element, prefix) == ns) return a;
  }
  return {};
}

void RemoveChildren(pugi::xml_node parent) {
  if (!parent) return;
  // Down to a leaf, which goes; then its parent is the next to look under, until `parent` is bare.
  pugi::xml_node n = parent;
  for (;;) {
    while (pugi::xml_node last = n.last_child()) n = last;
    if (n == parent) return;
    pugi::xml_node up = n.parent();
    up.remove_child(n);
    n = up;
  }
}

void RemoveNode(pugi::xml_node node) {
  if (!node || !node.parent()) return;
  RemoveChildren(node);
  node.parent().remove_child(node);
}

std::string Package::Serialize(const pugi::xml_document& doc) {
  std::string out;
  AppendTree(out, doc);
  return out;
}

bool Package::Storable(const std::wstring& text) {
  for (wchar_t c : text) {
    unsigned long u = static_cast<unsigned long>(c);
    bool ok = u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD) ||
              (u >= 0x10000 && u <= 0x10FFFF);
    if (!ok) return false;
  }
  return true;
}

std::uint64_t Package::MaxUnpackedBytes() {
  const zip_uint64_t mb = static_cast<zip_uint64_t>(setting::PositiveNumber(kMaxUnpackedSetting, kDefaultMaxUnpackedMb));
  return mb > UINT64_MAX / kMiB ? UINT64_MAX / kMiB * kMiB : mb * kMiB;
}

const char* Package::MaxUnpackedSetting() { return kMaxUnpackedSetting; }

std::uint64_t Package::MaxXmlNodes() {
  return static_cast<std::uint64_t>(setting::PositiveNumber(kMaxXmlNodesSetting, kDefaultMaxXmlNodes));
}

const char* Package::MaxXmlNodesSetting() { return kMaxXmlNodesSetting; }

namespace {

// A part's text in UTF-16 or UTF-32 seen as one character per code unit: a unit of ASCII as
// itself, any other as a byte that is no markup. Counting nodes looks at markup characters only,
// all of them ASCII, so the count is the one of the same text in UTF-8.
class WideUnits {
 public:
  static constexpr std::size_t npos = std::string_view::npos;
  WideUnits(std::string_view bytes, std::size_t width, bool bigEndian)
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())), n_(bytes.size() / width), width_(width), big_(bigEndian) {}
  std::size_t size() const { return n_; }
  char operator[](std::size_t i) const {
    const unsigned char* u = p_ + i * width_;
    std::uint32_t c = 0;
    for (std::size_t k = 0; k < width_; ++k) c = c << 8 | u[big_ ? k : width_ - 1 - k];
    return c < 0x80 ? static_cast<char>(c) : '\x80';
  }
  std::size_t find(char c, std::size_t from) const {
    for (std::size_t i = from; i < n_; ++i)
      if ((*this)[i] == c) return i;
    return npos;
  }
  std::size_t find(std::string_view s, std::size_t from) const {
    for (std::size_t i = from; i + s.size() <= n_; ++i)
      if (compare(i, s.size(), s) == 0) return i;
    return npos;
  }
  int compare(std::size_t at, std::size_t count, std::string_view s) const {
    if (at > n_ || n_ - at < count || count != s.size()) return 1;
    for (std::size_t k = 0; k < count; ++k)
      if ((*this)[at + k] != s[k]) return 1;
    return 0;
  }

 private:
  const unsigned char* p_;
  std::size_t n_;
  std::size_t width_;
  bool big_;
};

template <typename Text>
std::uint64_t CountNodesOf(const Text& b) {
  constexpr std::size_t npos = std::string_view::npos;
  // Every run of text between two pieces of markup is one node at most, every start tag one, every
  // "=" outside a quoted value in a start tag one attribute at most; a comment, a CDATA section, a
  // processing instruction and a declaration one each. An end tag makes none.
  std::uint64_t nodes = 0;
  std::size_t i = 0;
  const std::size_t n = b.size();
  auto skipPast = [&](std::string_view end, std::size_t from) {
    const std::size_t at = b.find(end, from);
    return at == npos ? n : at + end.size();
  };
  while (i < n) {
    if (b[i] != '<') {
      ++nodes;
      const std::size_t next = b.find('<', i);
      i = next == npos ? n : next;
      continue;
    }
    if (b.compare(i, 4, "<!--") == 0) {
      ++nodes;
      i = skipPast("-->", i + 4);
    } else if (b.compare(i, 9, "<![CDATA[") == 0) {
      ++nodes;
      i = skipPast("]]>", i + 9);
    } else if (b.compare(i, 2, "<?") == 0) {
      ++nodes;
      i = skipPast("?>", i + 2);
    } else if (b.compare(i, 2, "<!") == 0 || b.compare(i, 2, "</") == 0) {
      // A document type counts once (what follows its first ">" is counted as if it were content,
      // which can only count more); an end tag makes no node.
      if (b[i + 1] == '!') ++nodes;
      i = skipPast(">", i + 2);
    } else {
      ++nodes;
      for (++i; i < n && b[i] != '>'; ++i) {
        if (b[i] == '=') ++nodes;
        if (b[i] == '"' || b[i] == '\'') {
          const std::size_t close = b.find(b[i], i + 1);
          if (close == npos) return nodes;
          i = close;
        }
      }
      if (i < n) ++i;
    }
  }
  return nodes;
}

}  // namespace

std::uint64_t Package::CountXmlNodes(std::string_view b) {
  // The text is read in the encoding the parser finds for it: a byte order mark, else the code
  // units of "<" (or "<?") at its start; anything else is read byte by byte (UTF-8, or an encoding
  // its declaration names that keeps ASCII as it is). A byte order mark makes no node.
  // A text of fewer than four bytes is read as UTF-8, as the parser reads it.
  auto starts = [&](std::string_view lead) { return b.size() >= 4 && b.substr(0, lead.size()) == lead; };
  using namespace std::string_view_literals;
  if (starts("\0\0\xFE\xFF"sv)) return CountNodesOf(WideUnits(b.substr(4), 4, true));
  if (starts("\xFF\xFE\0\0"sv)) return CountNodesOf(WideUnits(b.substr(4), 4, false));
  if (starts("\xFE\xFF"sv)) return CountNodesOf(WideUnits(b.substr(2), 2, true));
  if (starts("\xFF\xFE"sv)) return CountNodesOf(WideUnits(b.substr(2), 2, false));
  if (starts("\xEF\xBB\xBF"sv)) return CountNodesOf(b.substr(3));
  if (starts("\0\0\0<"sv)) return CountNodesOf(WideUnits(b, 4, true));
  if (starts("<\0\0\0"sv)) return CountNodesOf(WideUnits(b, 4, false));
  if (starts("\0<"sv)) return CountNodesOf(WideUnits(b, 2, true));
  if (starts("<\0"sv)) return CountNodesOf(WideUnits(b, 2, false));
  return CountNodesOf(b);
}

std::string Package::WrittenBytes(const Part& part, const std::string& name) const {
  if (!part.xml || !part.edited) return part.loaded ? part.bytes : Unpack(part, name);
  std::string out;
  std::function<void(std::string&)> cut;
  if (!part.outsideContent && part.cutEnd > part.cutBegin)
    cut = [&](std::string& to) {
      if (part.loaded) {
        to.append(part.bytes, part.cutBegin, part.cutEnd - part.cutBegin);
        return;
      }
      const std::string read = Unpack(part, name);
      to.append(read, part.cutBegin, part.cutEnd - part.cutBegin);
    };
  AppendTree(out, *part.xml, part.outside, part.outsideContent ? &part.outsideContent : &cut);
  return out;
}

void Package::SetContentOf(const std::string& part, pugi::xml_node element, std::function<void(std::string&)> content) {
  Part& p = Parsed(part)->second;
  RemoveChildren(element);
  p.outside = element;
  p.outsideContent = std::move(content);
}

void Package::CheckXmlDocument(std::string_view bytes, const std::wstring& lead) {
  if (bytes.size() > MaxUnpackedBytes())
    Fail(OFFICE_E_CORRUPT, lead + L" is larger than " + std::to_wstring(MaxUnpackedBytes() / kMiB) + L" MiB, the most " +
                               Utf8ToWide(kMaxUnpackedSetting) + L" allows.");
  if (CountXmlNodes(bytes) > MaxXmlNodes())
    Fail(OFFICE_E_CORRUPT, lead + L" holds more than " + std::to_wstring(MaxXmlNodes()) +
                               L" elements, attributes and texts, the most " + Utf8ToWide(kMaxXmlNodesSetting) + L" allows.");
}

void Package::TreeDropped(Part& part) {
  part.outside = pugi::xml_node();
  part.outsideContent = nullptr;
  part.cutBegin = part.cutEnd = 0;
  if (!part.xml) return;
  nodes_ -= std::min(nodes_, part.nodes);
  part.nodes = 0;
  part.xml.reset();
}

struct Package::Source {
  std::string bytes;
  zip_t* archive = nullptr;
  ~Source() {
    if (archive) zip_discard(archive);
  }
};

namespace {

// Reads entry `index` of the archive through, a piece at a time, handing each to `take`; false
// when it cannot be unpacked or holds other than `size` bytes.
bool ReadEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t size, const std::function<void(const char*, std::size_t)>& take) {
  zip_file_t* f = zip_fopen_index(archive, index, 0);
  if (!f) return false;
  std::string piece(static_cast<std::size_t>(std::min<zip_uint64_t>(std::max<zip_uint64_t>(size, 1), kReadPiece)), '\0');
  zip_uint64_t read = 0;
  bool ok = true;
  while (read < size) {
    const zip_int64_t got = zip_fread(f, piece.data(), std::min<zip_uint64_t>(size - read, piece.size()));
    if (got <= 0) {
      ok = false;
      break;
    }
    take(piece.data(), static_cast<std::size_t>(got));
    read += static_cast<zip_uint64_t>(got);
  }
  zip_fclose(f);
  return ok && read == size;
}

}  // namespace

std::string Package::Unpack(const Part& part, const std::string& name) const {
  // Every entry was read through when the file was opened, holding the size it claims: the buffer
  // is taken at that size once.
  std::string content;
  zip_stat_t st;
  zip_stat_init(&st);
  if (source_ && zip_stat_index(source_->archive, static_cast<zip_uint64_t>(part.entry), 0, &st) == 0)
    content.reserve(static_cast<std::size_t>(st.size));
  if (!source_ || !(st.valid & ZIP_STAT_SIZE) ||
      !ReadEntry(source_->archive, static_cast<zip_uint64_t>(part.entry), st.size,
                 [&](const char* data, std::size_t size) { content.append(data, size); }))
    Corrupt(file_, name, L"cannot be unpacked.");
  return content;
}

const std::string& Package::Content(PartIt it) {
  Part& p = it->second;
  if (!p.loaded) {
    p.bytes = Unpack(p, it->first);
    p.loaded = true;
  }
  return p.bytes;
}

Package Package::Read(const std::string& bytes, const std::wstring& file) {
  Package p;
  p.file_ = file;
  // The file's bytes are kept: the parts stay packed in them until one is read, and are copied
  // from them as they are when the package is written.
  auto kept = std::make_shared<Source>();
  kept->bytes = bytes;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(kept->bytes.data(), kept->bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    Corrupt(file, {}, L"it cannot be read.");
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive) {
    zip_source_free(source);
    zip_error_fini(&error);
    Corrupt(file, {}, L"it is not an Office Open XML package (no zip archive).");
  }
  zip_error_fini(&error);
  kept->archive = archive;
  p.source_ = kept;

  const zip_int64_t count = zip_get_num_entries(archive, 0);
  // Every entry as the central directory describes it, checked against the bounds before any is
  // unpacked.
  std::vector<zip_stat_t> entries;
  entries.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
  const zip_uint64_t maxTotal = MaxUnpackedBytes();
  const zip_uint64_t maxTotalMb = maxTotal / kMiB;
  const zip_uint64_t maxRatio = MaxRatio();
  zip_uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      Corrupt(file, {}, L"it holds an entry that cannot be read.");
    const std::string name = st.name;
    if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE) || st.size > kMaxPartBytes)
      Corrupt(file, name, L"is too large to be a part of a document.");
    total += st.size;
    if (total > maxTotal)
      Corrupt(file, {}, L"its parts unpack to more than " + std::to_wstring(maxTotalMb) + L" MiB in all, the most " +
                            Utf8ToWide(kMaxUnpackedSetting) + L" allows.");
    if (PackedTooTightly(st.size, st.comp_size, maxRatio))
      Corrupt(file, name,
              L"unpacks to " + std::to_wstring(st.comp_size ? st.size / st.comp_size : st.size) +
                  L" times its packed size; a part over " + std::to_wstring(kRatioFreeBytes / kMiB) +
                  L" MiB may unpack to at most " + std::to_wstring(maxRatio) + L" times its packed size (" +
                  Utf8ToWide(kMaxRatioSetting) + L").");
    entries.push_back(st);
  }

  for (zip_int64_t i = 0; i < count; ++i) {
    const zip_stat_t& st = entries[static_cast<std::size_t>(i)];
    std::string name = st.name;
    if (!name.empty() && name.back() == '/') continue;  // a folder entry
    // Each part is read through now, so that a damaged file fails at once; nothing of it is kept.
    if (!ReadEntry(archive, static_cast<zip_uint64_t>(i), st.size, [](const char*, std::size_t) {}))
      Corrupt(file, name, L"cannot be unpacked.");
    PartIt part = p.parts_.try_emplace(name).first;
    part->second.bytes.clear();
    part->second.entry = i;
    part->second.loaded = false;
    part->second.order = p.order_.size();
    p.order_.push_back(name);
    p.NameAdded(part);
  }
  if (!p.Has(kContentTypes)) Corrupt(file, kContentTypes, L"is missing.");
  // The parts every reader needs are checked now, so that a damaged file fails at once.
  p.Xml(kContentTypes);
  if (p.Has("_rels/.rels")) p.Xml("_rels/.rels");
  return p;
}

bool Package::Has(const std::string& part) const { return parts_.count(part) || Spellings(part); }

std::optional<std::string> Package::Bytes(const std::string& part) const {
  // The first stored spelling, as the parts are sorted.
  const std::vector<std::string>* names = Spellings(part);
  if (!names) return std::nullopt;
  return WrittenBytes(parts_.at(names->front()), names->front());
}

std::string Package::FreePart(const std::string& stem, const std::string& ext) {
  int& n = firstFree_[stem + '\n' + ext];
  if (n < 1) n = 1;
  for (;; ++n) {
    std::string name = stem + std::to_string(n) + ext;
    if (!Has(name)) return name;
  }
}

void Package::SetBytes(const std::string& part, std::string bytes, const std::string& contentType) {
  PartIt it = FindOrStore(part);
  PartReplaced(it->first);
  if (IsContentTypes(it->first)) overrides_ = OverrideIndex{};
  Part& p = it->second;
  TreeDropped(p);
  p.bytes = std::move(bytes);
  p.loaded = true;
  p.entry = -1;
  p.edited = false;
  if (!contentType.empty()) SetOverride(it->first, contentType);
}

Package::PartIt Package::Parsed(const std::string& part) {
  PartIt it = Find(part);
  if (it == parts_.end()) {
    it = FindOrStore(part);
    Part& fresh = it->second;
    fresh.xml = std::make_unique<pugi::xml_document>();
    fresh.edited = true;
    AddDeclaration(*fresh.xml);
    return it;
  }
  if (!it->second.xml) Parse(it, Content(it));
  return it;
}

void Package::Parse(PartIt it, std::string_view bytes) {
  Part& p = it->second;
  // Counted before the tree takes anything: a part that would pass the bound is refused.
  const std::uint64_t nodes = CountXmlNodes(bytes);
  const std::uint64_t most = MaxXmlNodes();
  if (nodes > most || nodes_ > most - nodes)
    Corrupt(file_, it->first,
            L"holds more than " + std::to_wstring(most) + L" elements, attributes and texts" +
                (nodes_ ? L" with the parts read before it" : L"") + L", the most " + Utf8ToWide(kMaxXmlNodesSetting) +
                L" allows.");
  auto doc = std::make_unique<pugi::xml_document>();
  pugi::xml_parse_result r = doc->load_buffer(bytes.data(), bytes.size(), kParse, pugi::encoding_auto);
  if (!r) Corrupt(file_, it->first, ParseReason(r, bytes));
  if (!doc->document_element()) Corrupt(file_, it->first, L"has no root element.");
  p.xml = std::move(doc);
  p.nodes = nodes;
  nodes_ += nodes;
  // The tree holds the part now; its bytes stay packed in the file's, read again when asked for.
  if (p.entry >= 0) {
    p.bytes = std::string();
    p.loaded = false;
  }
}

bool Package::HasTree(const std::string& part) {
  PartIt it = Find(part);
  return it != parts_.end() && it->second.xml;
}

const std::string* Package::Unpacked(const std::string& part) {
  PartIt it = Find(part);
  return it == parts_.end() ? nullptr : &Content(it);
}

pugi::xml_document& Package::XmlWithout(const std::string& part, std::size_t begin, std::size_t end,
                                        const std::function<pugi::xml_node(pugi::xml_document&)>& locate) {
  PartIt it = Find(part);
  if (it == parts_.end() || it->second.xml || begin >= end || end > Content(it).size()) return Xml(part);
  Part& p = it->second;
  std::string rest;
  rest.reserve(p.bytes.size() - (end - begin));
  rest.append(p.bytes, 0, begin);
  rest.append(p.bytes, end, std::string::npos);
  Parse(it, rest);
  rest = std::string();
  pugi::xml_node element = locate(*p.xml);
  if (!element || element.first_child()) {
    TreeDropped(p);
    return Xml(part);
  }
  p.outside = element;
  p.cutBegin = begin;
  p.cutEnd = end;
  return *p.xml;
}

pugi::xml_document& Package::Xml(const std::string& part) { return *Parsed(part)->second.xml; }

pugi::xml_document& Package::Edit(const std::string& part) {
  Part& p = Parsed(part)->second;
  p.edited = true;
  return *p.xml;
}

pugi::xml_node Package::ContentTypes(OverrideIndex** index, bool edit) {
  pugi::xml_document& doc = edit ? Edit(kContentTypes) : Xml(kContentTypes);
  pugi::xml_node types = TypesRoot(doc);
  if (overrides_.tree != &doc) {
    overrides_ = OverrideIndex{};
    overrides_.tree = &doc;
    for (pugi::xml_node o : types.children()) {
      if (std::strcmp(o.name(), "Override") == 0)
        overrides_.byName[Lower(o.attribute("PartName").value())].push_back(o);
      else if (std::strcmp(o.name(), "Default") == 0)
        overrides_.defaults.insert(Lower(o.attribute("Extension").value()));
    }
  }
  *index = &overrides_;
  return types;
}

void Package::Remove(const std::string& part) {
  PartIt it = Find(part);
  if (it == parts_.end()) return;
  // The part's place in order_ is left behind: the archive writes a name only at its part's place.
  const std::string name = it->first;
  PartReplaced(name);
  TreeDropped(it->second);
  parts_.erase(it);
  NameRemoved(name);
  if (IsContentTypes(name)) overrides_ = OverrideIndex{};
  // A number below the remembered free ones may be free again.
  firstFree_.clear();
  if (!Edit(kContentTypes).document_element()) return;
  OverrideIndex* index = nullptr;
  ContentTypes(&index);
  auto found = index->byName.find(Lower("/" + name));
  if (found == index->byName.end()) return;
  for (pugi::xml_node o : found->second) RemoveNode(o);
  index->byName.erase(found);
}

void Package::SetOverride(const std::string& part, const std::string& contentType) {
  OverrideIndex* index = nullptr;
  pugi::xml_node types = ContentTypes(&index);
  const std::string partName = "/" + part;
  std::vector<pugi::xml_node>& same = index->byName[Lower(partName)];
  if (!same.empty()) {
    same.front().attribute("ContentType").set_value(contentType.c_str());
    return;
  }
  pugi::xml_node o = types.append_child("Override");
  o.append_attribute("PartName") = partName.c_str();
  o.append_attribute("ContentType") = contentType.c_str();
  same.push_back(o);
}

void Package::SetDefault(const std::string& extension, const std::string& contentType) {
  // An extension with its default already (the case of every object added after the first of its
  // kind) is answered from the index, without a look at the part.
  const std::string lower = Lower(extension);
  if (overrides_.tree && overrides_.defaults.count(lower)) return;
  OverrideIndex* index = nullptr;
  pugi::xml_node types = ContentTypes(&index, false);
  if (!index->defaults.insert(lower).second) return;
  Edit(kContentTypes);
  // Defaults come before the overrides.
  pugi::xml_node first = types.child("Override");
  pugi::xml_node d = first ? types.insert_child_before("Default", first) : types.append_child("Default");
  d.append_attribute("Extension") = extension.c_str();
  d.append_attribute("ContentType") = contentType.c_str();
}

std::string Package::OverrideOf(const std::string& part) {
  OverrideIndex* index = nullptr;
  ContentTypes(&index, false);
  auto found = index->byName.find(Lower("/" + part));
  if (found == index->byName.end() || found->second.empty()) return {};
  return found->second.front().attribute("ContentType").value();
}

std::string Package::RelsPartOf(const std::string& source) {
  if (source.empty()) return "_rels/.rels";
  std::size_t slash = source.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : source.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
  return folder + "_rels/" + name + ".rels";
}

pugi::xml_node Package::RelsRoot(const std::string& source, bool edit) {
  return RelsRootOfPart(RelsPartOf(source), edit);
}

pugi::xml_node Package::RelsRootOfPart(const std::string& part, bool edit) {
  pugi::xml_document& doc = edit ? Edit(part) : Xml(part);
  pugi::xml_node root = doc.document_element();
  if (!root) {
    root = doc.append_child("Relationships");
    root.append_attribute("xmlns") = kPackageRelsNs;
  }
  return root;
}

std::vector<Relationship> Package::Rels(const std::string& source) {
  std::vector<Relationship> out;
  if (!Has(RelsPartOf(source))) return out;
  for (pugi::xml_node r : RelsRoot(source, false).children("Relationship")) {
    out.push_back(Relationship{r.attribute("Id").value(), r.attribute("Type").value(), r.attribute("Target").value(),
                               std::string(r.attribute("TargetMode").value()) == "External"});
  }
  return out;
}

Package::RelIndex& Package::IndexOf(const std::string& part, pugi::xml_node root) {
  RelIndex& index = relIndex_[Lower(part)];
  const void* tree = root.root().internal_object();
  if (index.tree != tree) {
    index = RelIndex{};
    index.tree = tree;
    for (pugi::xml_node r : root.children("Relationship")) index.byId.emplace(r.attribute("Id").value(), r);
  }
  return index;
}

pugi::xml_node Package::RelNode(const std::string& source, const std::string& id) {
  const std::string part = RelsPartOf(source);
  if (!Has(part)) return {};
  RelIndex& index = IndexOf(part, RelsRootOfPart(part, false));
  auto found = index.byId.find(id);
  return found == index.byId.end() ? pugi::xml_node() : found->second;
}

std::optional<Relationship> Package::Rel(const std::string& source, const std::string& id) {
  pugi::xml_node r = RelNode(source, id);
  if (!r) return std::nullopt;
  return Relationship{r.attribute("Id").value(), r.attribute("Type").value(), r.attribute("Target").value(),
                      std::string(r.attribute("TargetMode").value()) == "External"};
}

std::string Package::AddRel(const std::string& source, const std::string& type, const std::string& target,
                            bool external) {
  const std::string part = RelsPartOf(source);
  pugi::xml_node root = RelsRootOfPart(part, true);
  RelIndex& index = IndexOf(part, root);
  // The counter stays with the index: each number is looked at once however many are added.
  std::string id = "rId" + std::to_string(index.next);
  while (index.byId.count(id)) id = "rId" + std::to_string(++index.next);
  pugi::xml_node r = root.append_child("Relationship");
  r.append_attribute("Id") = id.c_str();
  r.append_attribute("Type") = type.c_str();
  r.append_attribute("Target") = target.c_str();
  if (external) r.append_attribute("TargetMode") = "External";
  index.byId.emplace(id, r);
  SetDefault("rels", "application/vnd.openxmlformats-package.relationships+xml");
  return id;
}

void Package::SetRelTarget(const std::string& source, const std::string& id, const std::string& target) {
  const std::string part = RelsPartOf(source);
  RelIndex& index = IndexOf(part, RelsRootOfPart(part, true));
  auto found = index.byId.find(id);
  if (found != index.byId.end()) found->second.attribute("Target").set_value(target.c_str());
}

void Package::RemoveRel(const std::string& source, const std::string& id) {
  const std::string part = RelsPartOf(source);
  RelIndex& index = IndexOf(part, RelsRootOfPart(part, true));
  auto found = index.byId.find(id);
  if (found == index.byId.end()) return;
  RemoveNode(found->second);
  index.byId.erase(found);
  relsGeneration_ = NewGeneration();
  if (id.size() > 3 && id.compare(0, 3, "rId") == 0 && id.find_first_not_of("0123456789", 3) == std::string::npos &&
      id.size() < 12)
    index.next = std::min(index.next, std::stoi(id.substr(3)));
}

std::string Package::Resolve(const std::string& source, const std::string& target) {
  std::string path;
  if (!target.empty() && target.front() == '/') {
    path = target.substr(1);
  } else {
    std::size_t slash = source.rfind('/');
    path = (slash == std::string::npos ? std::string() : source.substr(0, slash + 1)) + target;
  }
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string seg = path.substr(start, end - start);
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

bool Package::PartName(const std::string& name) {
  if (name.empty()) return false;
  // UTF-8 without control characters, as every entry name of an archive reads: anything else names
  // no part that can be written.
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || c < 0x20 || i + length > name.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

std::optional<std::string> Package::PartOfType(const std::string& type) {
  for (const Relationship& r : Rels("")) {
    if (r.type != type || r.external) continue;
    std::string part = Resolve("", r.target);
    if (PartName(part)) return part;
  }
  return std::nullopt;
}

namespace {

// An archive written entry by entry to a sink, as it goes: each entry's local header and data, then
// the central directory (with the records of the 64-bit format where the entries or offsets pass
// the plain one's fields).
class ArchiveWriter {
 public:
  explicit ArchiveWriter(const std::function<bool(std::string_view)>& sink) : sink_(sink) {
    const std::time_t now = std::time(nullptr);
    DosTime(now, &time_, &date_);
    deflating_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~ArchiveWriter() {
    if (deflating_) deflateEnd(&z_);
  }
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;
  struct Entry {
    std::string name;
    std::uint16_t method = 8;
    std::uint32_t crc = 0;
    std::uint64_t packed = 0;
    std::uint64_t size = 0;
    std::uint16_t time = 0, date = 0;
    std::uint64_t offset = 0;
  };
  // A new entry of the bytes given, deflated. A part that would pack more tightly than a reader
  // of the package allows (PLATFORM_OFFICE_MAX_PART_RATIO) is packed less tightly, so that what is
  // written opens again: by its characters' codes alone (never more than eight times smaller), or
  // stored as it is when even that is too tight for the setting.
  bool Add(const std::string& name, std::string_view bytes) {
    Entry e;
    e.name = name;
    e.size = bytes.size();
    e.crc = static_cast<std::uint32_t>(crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    e.time = time_;
    e.date = date_;
    std::string packed;
    if (!Deflate(bytes, Z_DEFAULT_STRATEGY, &packed)) return false;
    const zip_uint64_t maxRatio = MaxRatio();
    if (PackedTooTightly(e.size, packed.size(), maxRatio) && !Deflate(bytes, Z_HUFFMAN_ONLY, &packed)) return false;
    if (PackedTooTightly(e.size, packed.size(), maxRatio)) {
      e.method = 0;
      e.packed = e.size;
      packed = std::string();
      return Header(e) && Put(bytes);
    }
    e.packed = packed.size();
    return Header(e) && Put(packed);
  }
  // An entry copied as it is packed in `archive` (its index `index`), its data never unpacked.
  bool Copy(zip_t* archive, zip_uint64_t index, const std::string& name) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0) return false;
    const zip_uint64_t need = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
    if ((st.valid & need) != need) return false;
    Entry e;
    e.name = name;
    e.method = static_cast<std::uint16_t>(st.comp_method);
    e.crc = st.crc;
    e.size = st.size;
    e.packed = st.comp_size;
    if (st.valid & ZIP_STAT_MTIME) DosTime(st.mtime, &e.time, &e.date);
    else e.time = time_, e.date = date_;
    zip_file_t* f = zip_fopen_index(archive, index, ZIP_FL_COMPRESSED);
    if (!f) return false;
    bool ok = Header(e);
    std::string piece(static_cast<std::size_t>(kReadPiece), '\0');
    for (zip_uint64_t copied = 0; ok && copied < e.packed;) {
      const zip_int64_t got = zip_fread(f, piece.data(), std::min<zip_uint64_t>(e.packed - copied, piece.size()));
      if (got <= 0) ok = false;
      else ok = Put(std::string_view(piece.data(), static_cast<std::size_t>(got))), copied += static_cast<zip_uint64_t>(got);
    }
    zip_fclose(f);
    return ok;
  }
  bool Finish() {
    const std::uint64_t directory = offset_;
    for (const Entry& e : entries_) {
      const bool far = e.offset >= 0xFFFFFFFFull;
      std::string h;
      Put32(h, 0x02014b50);
      Put16(h, far ? 45 : 20);
      Put16(h, far ? 45 : 20);
      Put16(h, Flags(e.name));
      Put16(h, e.method);
      Put16(h, e.time);
      Put16(h, e.date);
      Put32(h, e.crc);
      Put32(h, static_cast<std::uint32_t>(e.packed));
      Put32(h, static_cast<std::uint32_t>(e.size));
      Put16(h, static_cast<std::uint16_t>(e.name.size()));
      Put16(h, far ? 12 : 0);
      Put16(h, 0);
      Put16(h, 0);
      Put16(h, 0);
      Put32(h, 0);
      Put32(h, far ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.offset));
      h += e.name;
      if (far) {
        Put16(h, 1);
        Put16(h, 8);
        Put64(h, e.offset);
      }
      if (!Put(h)) return false;
    }
    const std::uint64_t size = offset_ - directory;
    const std::uint64_t count = entries_.size();
    const bool wide = count >= 0xFFFF || directory >= 0xFFFFFFFFull || size >= 0xFFFFFFFFull;
    std::string end;
    if (wide) {
      const std::uint64_t record = offset_;
      Put32(end, 0x06064b50);
      Put64(end, 44);
      Put16(end, 45);
      Put16(end, 45);
      Put32(end, 0);
      Put32(end, 0);
      Put64(end, count);
      Put64(end, count);
      Put64(end, size);
      Put64(end, directory);
      Put32(end, 0x07064b50);
      Put32(end, 0);
      Put64(end, record);
      Put32(end, 1);
    }
    Put32(end, 0x06054b50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, wide ? 0xFFFF : static_cast<std::uint16_t>(count));
    Put16(end, wide ? 0xFFFF : static_cast<std::uint16_t>(count));
    Put32(end, wide ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
    Put32(end, wide ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory));
    Put16(end, 0);
    return Put(end);
  }

 private:
  // `bytes` deflated with the strategy given into `packed`; one deflate stream serves every entry,
  // reset for each.
  bool Deflate(std::string_view bytes, int strategy, std::string* packed) {
    if (!deflating_ || deflateReset(&z_) != Z_OK || deflateParams(&z_, Z_DEFAULT_COMPRESSION, strategy) != Z_OK) return false;
    packed->assign(static_cast<std::size_t>(deflateBound(&z_, static_cast<uLong>(bytes.size()))), '\0');
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    z_.next_out = reinterpret_cast<Bytef*>(packed->data());
    z_.avail_out = static_cast<uInt>(packed->size());
    const int done = deflate(&z_, Z_FINISH);
    packed->resize(z_.total_out);
    return done == Z_STREAM_END;
  }
  static void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  }
  static void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
  }
  static void Put64(std::string& out, std::uint64_t v) {
    Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
  }
  // A name beyond ASCII is marked as UTF-8.
  static std::uint16_t Flags(const std::string& name) {
    for (char c : name)
      if (static_cast<unsigned char>(c) >= 0x80) return 1u << 11;
    return 0;
  }
  static void DosTime(std::time_t t, std::uint16_t* time, std::uint16_t* date) {
    std::tm tm{};
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) tm = std::tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};
    *time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    *date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  }
  bool Header(Entry& e) {
    // No part comes near 4 GiB (a part is at most 512 MiB unpacked, and packs to about as much).
    if (e.size >= 0xFFFFFFFFull || e.packed >= 0xFFFFFFFFull || e.name.size() > 0xFFFF) return false;
    e.offset = offset_;
    std::string h;
    Put32(h, 0x04034b50);
    Put16(h, 20);
    Put16(h, Flags(e.name));
    Put16(h, e.method);
    Put16(h, e.time);
    Put16(h, e.date);
    Put32(h, e.crc);
    Put32(h, static_cast<std::uint32_t>(e.packed));
    Put32(h, static_cast<std::uint32_t>(e.size));
    Put16(h, static_cast<std::uint16_t>(e.name.size()));
    Put16(h, 0);
    h += e.name;
    entries_.push_back(e);
    return Put(h);
  }
  bool Put(std::string_view bytes) {
    offset_ += bytes.size();
    return sink_(bytes);
  }

  const std::function<bool(std::string_view)>& sink_;
  z_stream z_{};
  bool deflating_ = false;
  std::uint64_t offset_ = 0;
  std::uint16_t time_ = 0, date_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace

std::string CollectWritten(const std::function<bool(const std::function<bool(std::string_view)>&)>& write) {
  std::string out;
  write([&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

std::string Package::Write() {
  return CollectWritten([this](const std::function<bool(std::string_view)>& sink) { return WriteTo(sink); });
}

bool Package::WriteTo(const std::function<bool(std::string_view)>& sink) {
  std::vector<std::string> names;
  if (parts_.count(kContentTypes)) names.push_back(kContentTypes);
  // A name stands at its part's place; a place left by a removed or replaced part is skipped.
  for (std::size_t i = 0; i < order_.size(); ++i) {
    const std::string& n = order_[i];
    auto it = parts_.find(n);
    if (n != kContentTypes && it != parts_.end() && it->second.order == i) names.push_back(n);
  }
  // One part at a time: a part as it was read is copied as it is packed in the file's bytes; a
  // changed or new one is made, packed and written before the next.
  ArchiveWriter archive(sink);
  for (const std::string& n : names) {
    const Part& p = parts_.at(n);
    const bool ok = p.entry >= 0 && !(p.xml && p.edited) && source_
                        ? archive.Copy(source_->archive, static_cast<zip_uint64_t>(p.entry), n)
                        : archive.Add(n, WrittenBytes(p, n));
    if (!ok) return false;
  }
  return archive.Finish();
}

}  // namespace office
