// Pieces shared by the files of the XML room; not for use outside it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "Platform/Xml/Dom.h"

namespace Xml::detail {

// The handles of one store, by the node or attribute they name (an attribute's handles are filed
// under the attribute, not its element): the first handle of each; the others follow it through
// the handles' own links.
using HandleIndex = std::unordered_map<const void*, Node*>;

// What a document owns: its tree, a second store for the nodes that are outside the tree (made by
// the factories, taken out by removeChild, copied by cloneNode), and its live handles, so that
// handles follow their node when it moves from one store to the other. A handle just made or
// copied waits in `waiting` (constant time, so that the handles a walk makes and drops cost no
// more than that); the first change that needs to find handles files the waiting ones in the index
// of the store their node lives in. A change then visits only the handles of the nodes it moves or
// destroys, however many handles are out.
struct DocState {
  std::unique_ptr<pugi::xml_document> tree = std::make_unique<pugi::xml_document>();
  pugi::xml_document loose;
  Node* waiting = nullptr;
  HandleIndex treeHandles;
  HandleIndex looseHandles;
  ParseError error;
  // The text the tree was built in (empty for a tree built otherwise): the names and values that
  // point into it lie within it, so that a walk may read from a name up to its value.
  std::string_view text;
  size_t looseMade = 0;      // nodes put into the loose store since its last sweep
  size_t looseSweepAt = 64;
  // Counts changes of attribute lists and node places: what a NamedNodeMap remembers is valid
  // while this stays as it was.
  unsigned long long generation = 1;
  // How many handles the changes have visited (filed, moved, made null) in all: for tests.
  unsigned long long handleVisits = 0;

  // A node's store, in constant time (pugixml finds a node's document through its memory page).
  bool InTree(pugi::xml_node n) const { return n && n.root() == *tree; }
  bool IsLoose(pugi::xml_node n) const { return n && n.root() == loose; }
};

// The one friend of Node inside the room: makes handles and keeps them following their nodes.
struct Access {
  static Node Make(const std::shared_ptr<DocState>& doc, pugi::xml_node n) {
    return n ? Node(doc, n.internal_object()) : Node();
  }
  static Node MakeAttribute(const std::shared_ptr<DocState>& doc, pugi::xml_node owner, pugi::xml_attribute a) {
    return a ? Node(doc, owner.internal_object(), a.internal_object()) : Node();
  }
  static pugi::xml_node_struct* NodeStruct(const Node& n) { return n.node_; }
  static pugi::xml_attribute_struct* AttrStruct(const Node& n) { return n.attr_; }
  static const std::shared_ptr<DocState>& State(const Node& n) { return n.doc_; }

  // Handles that named a node of `from`'s subtree name the same place in `to`, a copy of it.
  static void Retarget(DocState& s, pugi::xml_node from, pugi::xml_node to);
  // Handles of a subtree about to be destroyed become null.
  static void Forget(DocState& s, pugi::xml_node top);
  static void ForgetAttribute(DocState& s, pugi::xml_node owner, pugi::xml_attribute a);
  // Handles of an attribute that moved to another element follow it.
  static void MoveAttribute(DocState& s, pugi::xml_node fromOwner, pugi::xml_attribute from, pugi::xml_node owner,
                            pugi::xml_attribute to);
  // Replaces the tree; handles of the old nodes become null, document handles name the new tree.
  static void InstallTree(DocState& s, std::unique_ptr<pugi::xml_document> tree);
  // Frees the nodes outside the tree that no handle can reach any more.
  static void CollectLoose(DocState& s);
  // Moves a node from one store to the other (or within one), under `parent` before `before`
  // (appended when null); handles follow. Returns the node at its new place, null when refused.
  static pugi::xml_node Place(DocState& s, pugi::xml_node child, pugi::xml_node parent, pugi::xml_node before);

  // The handle lists (Dom.cpp).
  static void Link(Node& h);
  static void Unlink(Node& h);

 private:
  static void FileWaiting(DocState& s);
  static HandleIndex& IndexOf(DocState& s, Node::Filed which);
  static Node::Filed StoreOf(const DocState& s, pugi::xml_node n);
  // The handles filed under `key` in `from` leave it; each is given to `each`, then filed under
  // `to` in `into` (made null when `into` is kNone).
  template <class Each>
  static void MoveHandles(DocState& s, Node::Filed from, const void* key, Node::Filed into, const void* to, Each each);
};

// Parse options: everything that the text holds is kept, except white-space-only text.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi |
                                   pugi::parse_declaration | pugi::parse_doctype | pugi::parse_fragment;

// Turns the bytes of a file into UTF-8: the encoding comes from the byte order mark, else from the
// declaration, else UTF-8. On failure `error` says why and the result is empty.
bool DecodeFileBytes(std::string_view bytes, std::string& utf8, ParseError& error);

// A text to parse, in memory of pugixml's allocator, so that the tree built in it can own it.
class ParseBuffer {
 public:
  ParseBuffer() = default;
  explicit ParseBuffer(std::size_t size);  // left for the caller to fill; null data when out of memory
  static ParseBuffer Copy(std::string_view text);
  ParseBuffer(ParseBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  ParseBuffer& operator=(ParseBuffer&& other) noexcept;
  ~ParseBuffer();

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return std::string_view(data_, size_); }
  // The text is the first n bytes (n at most its size).
  void Shrink(std::size_t n) { size_ = std::min(size_, n); }
  char* Release() {
    size_ = 0;
    return std::exchange(data_, nullptr);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The budget of the nodes a document may make: elements and attributes, and comments, processing
// instructions and CDATA sections, those that its entity references make included. The setting's
// positive whole number, else the default: a tree takes tens of bytes a node, so that a text of a
// few bytes a node would otherwise take many times its size.
inline constexpr const char* kMaxNodesSetting = "PLATFORM_XML_MAX_NODES";
inline constexpr long kDefaultMaxNodes = 2'000'000;
long MaxNodes();

// The bytes in a buffer to parse: a copy of them, each byte that starts no well-formed UTF-8
// sequence (overlong forms, surrogates and values beyond U+10FFFF included) written as U+FFFD.
ParseBuffer Utf8ParseBuffer(std::string_view bytes);

// Checks that UTF-8 text is a well-formed XML 1.0 document (WellFormed.cpp), of no more nodes than
// MaxNodes gives. On failure `offset` and `reason` say where and why, and *pastBudget (when given)
// whether the document was refused for its nodes. When the text refers to entities of its internal
// subset, `expands` is set and `expanded` is the text with those references replaced.
bool CheckWellFormed(std::string_view utf8, std::string& expanded, bool& expands, std::size_t& offset,
                     std::wstring& reason, bool* pastBudget = nullptr);

// The same for a document given as wide characters, converted into `utf8` (`capacity` bytes of
// room, at least one a character) while it is checked, so that the checks read the text while the
// conversion's reads of memory are under way: the checks convert the text at least `step` bytes
// ahead of where they read, and further where a construct (a tag, a comment, a CDATA section, a
// processing instruction, a reference) runs on beyond that. From the first character that is not
// ASCII on, the rest is converted whole, in place when it fits. With a verdict, `converted` is the
// size of the UTF-8 text converted (all of it unless a fault was found first). kUnfinished: the
// rest did not fit; the first `converted` characters are ASCII and converted, and the caller
// converts the rest and checks the whole text with CheckWellFormed.
enum class CheckOutcome { kWellFormed, kNotWellFormed, kUnfinished };
constexpr std::size_t kConversionStep = 16384;
CheckOutcome CheckWideWellFormed(std::wstring_view wide, char* utf8, std::size_t capacity, std::size_t step,
                                 std::size_t& converted, std::string& expanded, bool& expands, std::size_t& offset,
                                 std::wstring& reason, bool* pastBudget = nullptr);

// The sets of readers the checks can cross long runs of a document with ("avx512", "avx2",
// "scalar", and "bytewise", which reads every tag by itself): those this processor can run,
// fastest first. The fastest is used unless UseCheckPath picks another (for tests and benchmarks:
// every path gives the same results). UseCheckPath is false for a name unknown or not runnable here.
std::vector<std::string_view> CheckPaths();
std::string_view CheckPathInUse();
bool UseCheckPath(std::string_view name);

// Checks UTF-8 text and parses it into `doc` (the tree takes the buffer). On failure `error` holds
// the reason and the 1-based place, and `doc` is empty. *builtIn (when given) is the text the tree
// was built in, which its names and values point into while they are not changed (empty on failure).
bool ParseText(ParseBuffer utf8, pugi::xml_document& doc, ParseError& error, std::string_view* builtIn = nullptr);
// The same for wide text, converted to UTF-8 while it is checked (CheckWideWellFormed).
bool ParseWideText(std::wstring_view wide, pugi::xml_document& doc, ParseError& error,
                   std::size_t step = kConversionStep, std::string_view* builtIn = nullptr);
// How many wide texts ParseWideText has checked a second time, whole (kUnfinished), in this
// process: for tests.
std::uint64_t WideTextRechecks();

// The markup of a node (an attribute when `attr` is set). kSave writes a declaration with
// encoding="UTF-8" when it had an encoding, where the displayed text leaves the encoding out.
enum class Markup { kDisplay, kSave };
std::string NodeMarkup(pugi::xml_node node, pugi::xml_attribute attr, Markup mode);

// Escaping as the node's markup writes it.
void AppendEscapedText(std::string& out, std::string_view text);
void AppendEscapedAttribute(std::string& out, std::string_view value);

std::string Utf8(std::wstring_view wide);
std::wstring Wide(std::string_view utf8);

// Whether XML 1.0 can carry the code point, as text or as a character reference.
inline bool IsXmlCharValue(unsigned long u) {
  return u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD) ||
         (u >= 0x10000 && u <= 0x10FFFF);
}

// Base64 of the typed value "bin.base64". Decoding skips white space; false for anything else.
std::string Base64Encode(std::string_view bytes);
bool Base64Decode(std::string_view text, std::string& bytes);

}  // namespace Xml::detail
