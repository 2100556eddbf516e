// An Office Open XML package: the zip archive of parts that a Word, Excel or PowerPoint file is,
// with its content types and relationships. The file's bytes are kept, its parts packed in them:
// each part is checked when the file is opened and unpacked only when it is read (and held
// unpacked until it is parsed); a part that the stand-in models is parsed (and then written back
// from its tree when changed), every other part is copied into the written archive as it was
// packed. The archive is written a part at a time, to a sink, never whole in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pugixml.hpp>

namespace office {

// Relationship types and content types the stand-in reads and writes.
namespace ooxml {
inline constexpr char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr char kOfficeDocument[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr char kCoreProperties[] =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
inline constexpr char kExtendedProperties[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";
inline constexpr char kCustomProperties[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties";
inline constexpr char kOleObject[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/oleObject";
inline constexpr char kImage[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
inline constexpr char kVideo[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/video";
inline constexpr char kAudio[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/audio";
inline constexpr char kPackage[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/package";
inline constexpr char kSettings[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings";
inline constexpr char kHeader[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header";
inline constexpr char kFooter[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer";
inline constexpr char kWorksheet[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr char kChartsheet[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet";
inline constexpr char kExternalLink[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/externalLink";
inline constexpr char kSlide[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";
inline constexpr char kSlideLayout[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideLayout";
}  // namespace ooxml

struct Relationship {
  std::string id;
  std::string type;
  std::string target;
  bool external = false;
};

// What a writer that hands its bytes to a sink a piece at a time writes, collected in one string.
std::string CollectWritten(const std::function<bool(const std::function<bool(std::string_view)>&)>& write);

class Package {
 public:
  Package();
  Package(Package&&) = default;
  Package& operator=(Package&&) = default;

  // The package in the bytes of `file` (named in errors). Fails (OFFICE_E_CORRUPT) for bytes that
  // are no zip archive, a missing "[Content_Types].xml", or a malformed content-types or
  // relationship part; the message names the file and the part. Before anything is unpacked, the
  // sizes the zip directory gives are checked: the parts may unpack to PLATFORM_OFFICE_MAX_UNPACKED_MB
  // in all, and a part over 4 MiB to PLATFORM_OFFICE_MAX_PART_RATIO times its packed size (the
  // refusal names the bound). Then every part is read through in pieces, nothing of it kept, so that
  // a part that cannot be unpacked, or holds other than its entry claims, fails at once and costs
  // no more than a piece.
  static Package Read(const std::string& bytes, const std::wstring& file);
  // The most the parts of a package may unpack to in all, in bytes (PLATFORM_OFFICE_MAX_UNPACKED_MB),
  // and the setting's name; what a document is made into from a file of another kind is held to it
  // too.
  static std::uint64_t MaxUnpackedBytes();
  static const char* MaxUnpackedSetting();
  // The most elements, attributes and texts the parts parsed into trees may hold in all
  // (PLATFORM_OFFICE_MAX_XML_NODES), and the setting's name. A part is counted before it is parsed:
  // one that would pass the bound with the parts parsed before it is refused (OFFICE_E_CORRUPT,
  // naming the file, the part and the setting) before its tree takes any memory.
  static std::uint64_t MaxXmlNodes();
  static const char* MaxXmlNodesSetting();
  // How many nodes (elements, attributes, texts, comments and the like) a parse of the bytes makes
  // at most, counted in one pass over them without parsing; a malformed text may count more. The
  // count is that of the same text in UTF-8 whatever encoding the parser finds it in (UTF-16 and
  // UTF-32 too, by their byte order mark or their first "<").
  static std::uint64_t CountXmlNodes(std::string_view bytes);
  // A document of XML read whole from its file (a Project plan, a message file) is held to the same
  // bounds: its size to PLATFORM_OFFICE_MAX_UNPACKED_MB and its tree's nodes to
  // PLATFORM_OFFICE_MAX_XML_NODES, checked before a tree takes anything. Fails (OFFICE_E_CORRUPT)
  // with `lead` (`"x.mpp" cannot be opened: the plan`) and the bound passed, naming its setting.
  static void CheckXmlDocument(std::string_view bytes, const std::wstring& lead);

  const std::wstring& File() const { return file_; }
  void SetFile(std::wstring file) { file_ = std::move(file); }

  // Part names compare without regard to case (ASCII letters), as zip entry names of a package do.
  // A name stored in more than one spelling stands for the first of them as the names sort: reading,
  // editing, replacing and removing by any spelling all take that entry; the others are written
  // back as they were read.
  bool Has(const std::string& part) const;
  // The bytes of a part (its current tree when it has been parsed); null when absent.
  std::optional<std::string> Bytes(const std::string& part) const;
  void SetBytes(const std::string& part, std::string bytes, const std::string& contentType = {});
  // The tree of a part, parsed on first use, for reading; a part that is absent starts as an empty
  // tree (with the declaration). A malformed part fails (OFFICE_E_CORRUPT) naming the file and
  // the part. A part read but not edited is written back with the bytes it was read with.
  pugi::xml_document& Xml(const std::string& part);
  // The same tree for changing: the part is written from it.
  pugi::xml_document& Edit(const std::string& part);
  void Remove(const std::string& part);
  // The content of one element of a part kept outside the part's tree (a sheet's cells, read into a
  // store of their own): `element`, of the part's tree, stands empty there, and where the part is
  // written from its tree, `content` appends what goes between the element's tags. It goes with the
  // tree.
  void SetContentOf(const std::string& part, pugi::xml_node element, std::function<void(std::string&)> content);
  // Whether the part has its tree parsed (or made).
  bool HasTree(const std::string& part);
  // The bytes of a part as read, for a reader of its own; null when absent.
  const std::string* Unpacked(const std::string& part);
  // The tree of a part parsed without the stretch [begin, end) of its bytes, which is the content of
  // the element that `locate` finds in the tree (where it then stands empty); the part, written
  // from its tree, has the stretch back in that element. A part already parsed, an empty stretch,
  // or an element not found gives the tree of the whole part.
  pugi::xml_document& XmlWithout(const std::string& part, std::size_t begin, std::size_t end,
                                 const std::function<pugi::xml_node(pugi::xml_document&)>& locate);
  // A part name not yet used: stem, the first free number from 1, extension
  // ("word/embeddings/oleObject3.bin"). The numbers found taken are remembered per stem, so adding
  // many parts of one stem does not try every number again each time.
  std::string FreePart(const std::string& stem, const std::string& ext);

  // Content types.
  void SetOverride(const std::string& part, const std::string& contentType);
  void SetDefault(const std::string& extension, const std::string& contentType);
  // The content type an Override gives a part; empty when none does.
  std::string OverrideOf(const std::string& part);

  // Relationships of a part ("" for the package's own).
  std::vector<Relationship> Rels(const std::string& source);
  std::optional<Relationship> Rel(const std::string& source, const std::string& id);
  // The element of one relationship of `source` in its relationships part (null when it does not
  // exist), for reading in place. It stays valid while RelsGeneration() stays the same.
  pugi::xml_node RelNode(const std::string& source, const std::string& id);
  // Changes whenever a relationship element may have been removed or a relationships part
  // replaced; a package made or read starts with a generation no other package has had.
  std::uint64_t RelsGeneration() const { return relsGeneration_; }
  // Adds one; returns its new id ("rId" and the next free number).
  std::string AddRel(const std::string& source, const std::string& type, const std::string& target, bool external);
  void SetRelTarget(const std::string& source, const std::string& id, const std::string& target);
  void RemoveRel(const std::string& source, const std::string& id);
  // The part a relationship of `source` points at: its target taken from the source's folder.
  static std::string Resolve(const std::string& source, const std::string& target);
  // The part that the package's first relationship of that type points at (passing over one whose
  // target can name no part).
  std::optional<std::string> PartOfType(const std::string& type);
  // Whether a name can be a part's: not empty, UTF-8 and free of control characters (as the
  // archive's entry names are).
  static bool PartName(const std::string& name);

  // The archive: parts in the order they were read, new ones after them, "[Content_Types].xml" first.
  // A part as it was read is copied as it is packed (never unpacked); a changed or new one is packed
  // anew.
  std::string Write();
  // The same, handed to `sink` a piece at a time as it is made, never whole in memory; false when the
  // sink refused a piece (or an entry could not be copied).
  bool WriteTo(const std::function<bool(std::string_view)>& sink);

  // The XML of a tree as the package writes it: no indentation added, a carriage return in text
  // and tabs and line ends in attribute values as character references, so that they read back.
  static std::string Serialize(const pugi::xml_document& doc);
  // Whether a text can be stored in a part (XML 1.0 has no place for most control characters).
  static bool Storable(const std::wstring& text);

 private:
  struct Part {
    std::string bytes;
    std::unique_ptr<pugi::xml_document> xml;  // when parsed
    bool edited = false;                      // written from `xml`
    bool first = true;                        // the first stored spelling of its name
    std::uint64_t nodes = 0;                  // what its tree was counted at when parsed
    pugi::xml_node outside;                   // the element whose content is kept outside the tree
    std::function<void(std::string&)> outsideContent;
    std::size_t cutBegin = 0;  // the stretch of `bytes` left out of the tree, written back in `outside`
    std::size_t cutEnd = 0;
    std::int64_t entry = -1;   // its entry in the file's archive while it holds what was read there
    bool loaded = true;        // `bytes` hold its content (else it is unpacked from `entry` when read)
    std::size_t order = 0;                    // its place in order_
  };
  using PartIt = std::unordered_map<std::string, Part>::iterator;
  // The stored part a name stands for (the first stored spelling); parts_.end() when none.
  PartIt Find(const std::string& part);
  // The stored part a name stands for, stored (empty, in the order) when there is none.
  PartIt FindOrStore(const std::string& part);
  // The stored part a name stands for with its tree parsed; a part that is absent is stored with a
  // new tree.
  PartIt Parsed(const std::string& part);
  // Parses `bytes` (the part's, or some of them) into the part's tree, counted against the bound.
  void Parse(PartIt it, std::string_view bytes);
  static std::string RelsPartOf(const std::string& source);
  pugi::xml_node RelsRoot(const std::string& source, bool edit);
  pugi::xml_node RelsRootOfPart(const std::string& part, bool edit);
  // The relationships of a rels part by id, kept beside its tree so that a lookup or an addition
  // does not walk the part (a document with many linked objects has as many relationships).
  struct RelIndex {
    const void* tree = nullptr;  // the tree it was built from
    std::unordered_map<std::string, pugi::xml_node> byId;
    int next = 1;  // no "rId" number below it is free
  };
  // The index of the relationships part `part` (named in any spelling), whose root element is
  // `root`: built once, then kept up to date by every addition and removal.
  RelIndex& IndexOf(const std::string& part, pugi::xml_node root);
  // A part was replaced or removed: when it is a relationships part, its index goes (its tree is
  // gone) and the relationships generation changes; any other part leaves every index as it is.
  void PartReplaced(const std::string& part);
  // By the lower-cased name of the relationships part.
  std::unordered_map<std::string, RelIndex> relIndex_;
  std::uint64_t relsGeneration_;

  // The stored names of a part in any spelling, sorted as the parts are: empty when none.
  const std::vector<std::string>* Spellings(const std::string& part) const;
  void NameAdded(PartIt part);
  void NameRemoved(const std::string& name);

  // The Override elements of the content types by their lower-cased part names, in document
  // order, and the lower-cased extensions of its Default elements, kept beside the tree so that
  // setting or removing one does not walk them all. Overrides are added and removed only through
  // SetOverride and Remove, defaults added only through SetDefault (a tree replaced as a whole
  // drops the index).
  struct OverrideIndex {
    const void* tree = nullptr;  // the tree it was built from
    std::unordered_map<std::string, std::vector<pugi::xml_node>> byName;
    std::unordered_set<std::string> defaults;
  };
  // The content types' root element (made when missing) with its index up to date; the part is
  // marked as edited unless `edit` is false.
  pugi::xml_node ContentTypes(OverrideIndex** index, bool edit = true);
  OverrideIndex overrides_;

  // The bytes a part is written with: from its tree when edited, else as read.
  std::string WrittenBytes(const Part& part, const std::string& name) const;
  // The content of a part read from the file's archive, unpacked (the part's bytes stay as they
  // are), and the same kept in the part's bytes until it is parsed.
  std::string Unpack(const Part& part, const std::string& name) const;
  const std::string& Content(PartIt it);
  // The file's bytes and its archive, where the parts not unpacked are read from and copied from.
  struct Source;
  std::shared_ptr<Source> source_;
  // A part's tree is dropped: what it was counted at is no longer held.
  void TreeDropped(Part& part);
  // The nodes of the trees parsed and still held, as counted before each was parsed.
  std::uint64_t nodes_ = 0;

  std::wstring file_;
  std::unordered_map<std::string, Part> parts_;
  std::vector<std::string> order_;
  // Every part name by its lower-cased form.
  std::unordered_map<std::string, std::vector<std::string>> byLowerName_;
  // Per stem and extension of FreePart: no number below it is free.
  std::unordered_map<std::string, int> firstFree_;
};

// A new tree with the XML declaration Office writes ("1.0", "UTF-8", standalone).
void AddDeclaration(pugi::xml_document& doc);

// Names in namespaces, as the parts use them under whatever prefixes they declare.
// The local part of a node's name ("docVar" of "w:docVar").
std::string LocalName(pugi::xml_node node);
// The namespace of a node's (or an attribute's, given its element) prefix, from the declarations
// in scope; empty for none.
std::string NamespaceOf(pugi::xml_node node);
std::string NamespaceOfPrefix(pugi::xml_node node, const std::string& prefix);
// The first child element in that namespace with that local name.
pugi::xml_node ChildNs(pugi::xml_node parent, const char* ns, const char* local);
// The prefix under which `root` (or an ancestor) declares `ns`; when none does, `preferred` is
// declared on `root` (or a free variant of it; "ns" for an empty one) and returned. Empty for the
// default namespace.
std::string PrefixOf(pugi::xml_node root, const char* ns, const char* preferred);
// A qualified name: "prefix:local", or "local" for an empty prefix.
std::string Qualified(const std::string& prefix, const char* local);
// The attribute with that namespace and local name, or a null attribute.
pugi::xml_attribute AttributeNs(pugi::xml_node element, const char* ns, const char* local);

// Trees read from files may nest as deeply as their bytes allow: the walks below keep their place
// in the tree itself (parent and sibling links), never on the call stack.
//
// What a walk does after visiting an element: go into its children, pass over them, or end.
enum class Walk { Into, Over, Stop };

namespace walk_detail {
// The namespace declarations in force at the element a walk stands on, kept up to date as the walk
// goes down and up, so that the namespace of an element at any depth is found without climbing to
// the element that declares it (a climb per element would make a deep walk quadratic).
class Scope {
 public:
  // The declarations in force at `top` (its own and its ancestors').
  explicit Scope(pugi::xml_node top);
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  void Enter(pugi::xml_node element);  // the element's own declarations come into force
  void Leave(pugi::xml_node element);  // and go again
  // The namespace a prefix ("" for the default) stands for at the current element; null for none.
  const std::string* Lookup(const std::string& prefix) const;
  pugi::xml_node current;  // the element the declarations in force are those of

 private:
  std::unordered_map<std::string, std::vector<std::string>> byPrefix_;  // innermost last
};
// The scope of the walk running on this thread (the innermost one), or null.
Scope*& Active();

// A walk's place: what it entered is left again however the walk ends (a visitor may throw).
class Place {
 public:
  Place(pugi::xml_node top, Scope& scope) : top_(top), scope_(scope), outer_(Active()), outerCurrent_(scope.current) {
    Active() = &scope_;
  }
  ~Place() {
    Unwind();
    scope_.current = outerCurrent_;
    Active() = outer_;
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  // Stands on `element`, a child of the element stood on (or of `top`).
  void Down(pugi::xml_node element) {
    scope_.Enter(element);
    scope_.current = at_ = element;
  }
  // Leaves the element stood on for its parent (nothing stood on once that is `top`).
  void Up() {
    scope_.Leave(at_);
    at_ = at_.parent();
    if (at_ == top_) at_ = pugi::xml_node();
    scope_.current = at_ ? at_ : top_;
  }
  void Unwind() {
    while (at_) Up();
  }

 private:
  pugi::xml_node top_;
  Scope& scope_;
  Scope* outer_;
  pugi::xml_node outerCurrent_;
  pugi::xml_node at_;  // the element stood on; null at `top`
};
}  // namespace walk_detail

// Visits the elements below `top` (not `top` itself) in document order: `visit(element)` answers
// a Walk. While an element is visited, the namespace helpers (NamespaceOf, ChildNs, AttributeNs,
// a nested walk from it) find the namespaces in force there without climbing the tree; a visitor
// must not add or remove namespace declarations.
template <class Visit>
void WalkElements(pugi::xml_node top, Visit&& visit) {
  if (!top) return;
  // A walk from the element an outer walk stands on goes on with the outer walk's declarations.
  walk_detail::Scope* outer = walk_detail::Active();
  std::optional<walk_detail::Scope> own;
  walk_detail::Scope& scope = outer && outer->current == top ? *outer : own.emplace(top);
  walk_detail::Place place(top, scope);
  pugi::xml_node n = top.first_child();
  while (n) {
    if (n.type() == pugi::node_element) {
      place.Down(n);
      const Walk next = visit(n);
      if (next == Walk::Stop) return;
      if (next == Walk::Into && n.first_child()) {
        n = n.first_child();
        continue;
      }
      place.Up();
    }
    // The next node: the next sibling of this one, or of the nearest ancestor below `top` with one.
    while (!n.next_sibling()) {
      n = n.parent();
      if (n == top) return;
      place.Up();
    }
    n = n.next_sibling();
  }
}
// Takes `node` (and all below it) out of its parent. pugixml frees a removed node's descendants by
// recursion, one call per level: they are taken off here leaf by leaf first.
void RemoveNode(pugi::xml_node node);
// Takes every child of `parent` out, in the same way.
void RemoveChildren(pugi::xml_node parent);

}  // namespace office
