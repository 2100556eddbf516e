// A document object model in the manner of the platform's XML DOM, over pugixml.
//
// Nodes are cheap handles: each keeps its document alive (shared ownership), and a default or
// failed node tests false. A handle stays valid while its node exists, also when the node moves:
// an element made with createElement and then appended, or a child taken out with removeChild,
// is still the same node through every handle to it. A node that is destroyed (the children
// replaced by put_text, a document reloaded) leaves its handles null.
//
// Strings are wide. A document and every handle of it are used by one thread at a time (copying
// a handle updates the document's lists of handles). Keeping handles costs no change of the tree
// more than constant time each: a change visits only the handles of the nodes it moves or destroys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Types.h"
#include "Platform/OleAuto/Variant.h"
#include "Platform/OleAuto/Wrappers.h"

namespace pugi {
struct xml_node_struct;
struct xml_attribute_struct;
}  // namespace pugi

namespace Xml {

namespace detail {
struct DocState;
struct Access;
}  // namespace detail

enum DOMNodeType {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_ENTITY_REFERENCE = 5,
  NODE_ENTITY = 6,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
  NODE_DOCUMENT_FRAGMENT = 11,
  NODE_NOTATION = 12,
};

// Failure codes of the DOM calls (beside the Win32 codes of file access).
constexpr HRESULT XML_E_PARSE = MAKE_HRESULT(1, FACILITY_ITF, 0xE501);        // text is not well-formed
constexpr HRESULT XML_E_ENCODING = MAKE_HRESULT(1, FACILITY_ITF, 0xE502);     // unknown or broken encoding
constexpr HRESULT XML_E_BADNAME = MAKE_HRESULT(1, FACILITY_ITF, 0xE503);      // not a valid XML name
constexpr HRESULT XML_E_XPATH = MAKE_HRESULT(1, FACILITY_ITF, 0xE504);        // selection expression invalid
constexpr HRESULT XML_E_HIERARCHY = MAKE_HRESULT(1, FACILITY_ITF, 0xE505);    // node cannot go there
constexpr HRESULT XML_E_WRONGDOCUMENT = MAKE_HRESULT(1, FACILITY_ITF, 0xE506); // node of another document
constexpr HRESULT XML_E_BADVALUE = MAKE_HRESULT(1, FACILITY_ITF, 0xE507);     // value does not fit the node
// The document makes more nodes (elements and attributes; comments, processing instructions and
// CDATA sections count as well) than the setting PLATFORM_XML_MAX_NODES allows, by default two
// million: it is refused before its tree is built, whatever loads it.
constexpr HRESULT XML_E_TOOMANYNODES = MAKE_HRESULT(1, FACILITY_ITF, 0xE508);

// Why the last load failed. errorCode is 0 after a successful load; line and linepos are 1-based
// (0 when the failure has no place in the text, such as a missing file).
struct ParseError {
  HRESULT errorCode = 0;
  std::wstring reason;
  long line = 0;
  long linepos = 0;
};

class Node;
class NodeList;
class NamedNodeMap;
class Document;

// An attribute as a walk reads it: its name (ended by a NUL byte) and its value, the document's
// own UTF-8 text.
struct AttributeText {
  const char* name;
  std::string_view value;
  // How many bytes from the name on lie within the document's text, its NUL byte among them: where
  // the tree was built in the text, the bytes up to the value (0 where the walk cannot tell, as for
  // a name or value set since). Lets nameIs compare without measuring the name first.
  std::size_t nameRoom;

  // Whether the name is `other` (a name: no NUL byte in it). Where the name lies in the text a word
  // at a time, else byte by byte up to the end of either.
  bool nameIs(std::string_view other) const {
    const std::size_t n = other.size();
    const char* const o = other.data();
    if (n < nameRoom) {
      if (name[n] != '\0') return false;
      if (n >= 8) {
        // Words of eight bytes, the last one ending with the last byte of the names.
        std::uint64_t differ = Word(name + n - 8) ^ Word(o + n - 8);
        for (std::size_t i = 0; i + 8 < n; i += 8) differ |= Word(name + i) ^ Word(o + i);
        return differ == 0;
      }
      for (std::size_t i = 0; i < n; ++i)
        if (name[i] != o[i]) return false;
      return true;
    }
    std::size_t i = 0;
    for (; i < n; ++i)
      if (name[i] != o[i] || name[i] == '\0') return false;
    return name[i] == '\0';
  }

 private:
  static std::uint64_t Word(const char* p) {
    std::uint64_t w;
    __builtin_memcpy(&w, p, sizeof w);
    return w;
  }
};

// The attributes of an element read in place, for walks over large documents: each step is
// constant time and makes no handle and no string; the name and value are the document's own
// UTF-8 text. Valid while the element keeps its attributes and the document is not loaded again.
class AttributeCursor {
 public:
  AttributeCursor() = default;
  explicit operator bool() const { return attr_ != nullptr; }
  void next();
  std::string_view name() const;
  std::string_view value() const;
  // Whether the name is `name`, without measuring the name first.
  bool nameIs(std::string_view name) const;
  // Reads the attributes from the cursor's place on into `out`, at most `max` of them, and moves
  // past them; the number read.
  std::size_t read(AttributeText* out, std::size_t max);

 private:
  friend class Node;
  AttributeCursor(pugi::xml_attribute_struct* attr, std::string_view text) : attr_(attr), text_(text) {}
  pugi::xml_attribute_struct* attr_ = nullptr;
  std::string_view text_;  // the text the tree was built in, when it was
};

class Node {
 public:
  Node() = default;
  Node(const Node& other);
  Node(Node&& other) noexcept;
  Node& operator=(const Node& other);
  Node& operator=(Node&& other) noexcept;
  ~Node();

  explicit operator bool() const { return node_ != nullptr; }
  // Same node (not same content).
  friend bool operator==(const Node& a, const Node& b) { return a.node_ == b.node_ && a.attr_ == b.attr_; }

  DOMNodeType nodeType() const;
  // The element or attribute name, the target of a processing instruction ("xml" for the
  // declaration), the document type's name, or "#text", "#cdata-section", "#comment", "#document".
  std::wstring nodeName() const;

  // For an element or the document: the concatenated text of every text and CDATA descendant,
  // surrounding white space trimmed. For a text node its trimmed value; for an attribute, a CDATA
  // section, a comment or a processing instruction its value as it stands.
  std::wstring text() const;
  // An element's children are replaced by one text node (none for an empty text); an attribute,
  // text, CDATA section, comment or processing instruction gets the value (XML_E_BADVALUE for a
  // value that would end the node early, such as "]]>" in a CDATA section). Fails for the document.
  // A value holding a character XML cannot carry (NUL, another control character, U+FFFE, U+FFFF,
  // a lone surrogate) is refused with XML_E_BADVALUE here, by setAttribute, and by the factories
  // (a null node), and nothing changes.
  HRESULT put_text(std::wstring_view value);

  // The markup of the node and its descendants. A document's text lists its top-level nodes, each
  // followed by CR LF; no declaration unless the document has one.
  std::wstring xml() const;

  // The text as a VT_BSTR, or for an element typed dt:dt="bin.base64" the decoded bytes as
  // VT_ARRAY | VT_UI1. A null node gives VT_EMPTY.
  _variant_t nodeTypedValue() const;
  // Sets the text from a value: bytes (VT_ARRAY | VT_UI1) are written in base64 on an element
  // typed "bin.base64"; anything else is converted to text in the invariant locale (so numbers
  // always have a '.' as the decimal separator).
  HRESULT put_nodeTypedValue(const VARIANT& value);

  // Attributes of an element. getAttribute has no value for a missing attribute.
  std::optional<std::wstring> getAttribute(std::wstring_view name) const;
  HRESULT setAttribute(std::wstring_view name, std::wstring_view value);
  HRESULT removeAttribute(std::wstring_view name);  // S_FALSE when there was none
  Node getAttributeNode(std::wstring_view name) const;
  // Attaches an attribute node made by createAttribute, replacing one of the same name; the handle
  // then names the attached attribute. Returns the attribute node, null on failure.
  Node setAttributeNode(const Node& attribute);
  NamedNodeMap attributes() const;
  // The first attribute of an element for a walk in place (a null cursor for anything else).
  AttributeCursor attributeCursor() const;

  NodeList childNodes() const;
  Node firstChild() const;
  Node lastChild() const;
  Node nextSibling() const;
  Node previousSibling() const;
  // Null for the document, attributes, and the topmost node of a subtree outside the tree.
  Node parentNode() const;
  Document ownerDocument() const;  // null for the document itself

  // Tree changes. Each returns the node concerned, or a null node when the change is not allowed
  // (a node of another document, a node put inside itself, a second document element, ...).
  Node appendChild(const Node& newChild);
  Node insertBefore(const Node& newChild, const Node& refChild);  // null refChild: append
  Node removeChild(const Node& child);  // the child, now outside the tree
  Node cloneNode(bool deep) const;      // a copy outside the tree

  // XPath 1.0 selection with this node as the context. Names match as written ("rs:data").
  // The plain forms give a null node or an empty list both for no match and for an invalid
  // expression; the HRESULT forms tell them apart: S_OK, S_FALSE for no match, XML_E_XPATH.
  Node selectSingleNode(std::wstring_view xpath) const;
  NodeList selectNodes(std::wstring_view xpath) const;
  HRESULT selectSingleNode(std::wstring_view xpath, Node& result) const;
  HRESULT selectNodes(std::wstring_view xpath, NodeList& result) const;
  // The selection as cursors over its nodes' attributes, for walks over large documents: one
  // cursor for each node that selectNodes lists, in the same order (a null one for a node that is
  // not an element), and no handle made. Valid while the document is not changed. S_OK, S_FALSE
  // for no match, XML_E_XPATH, as selectNodes.
  HRESULT selectAttributeCursors(std::wstring_view xpath, std::vector<AttributeCursor>& result) const;

 protected:
  friend struct detail::Access;
  friend struct detail::DocState;
  Node(std::shared_ptr<detail::DocState> doc, pugi::xml_node_struct* node,
       pugi::xml_attribute_struct* attr = nullptr);

  void link();
  void unlink();
  // The selection's nodes in document order, each given to `take` with its node (null for an
  // attribute) and the size of the whole selection; the result as selectNodes gives it.
  template <class Take>
  HRESULT selectEach(std::wstring_view xpath, Take take) const;

  // Which of its document's lists a handle is in: none (a null handle), the handles waiting to be
  // filed, or the handles of its node (or attribute) in the index of the tree or of the store of
  // nodes outside it.
  enum class Filed : unsigned char { kNone, kWaiting, kTree, kLoose };

  std::shared_ptr<detail::DocState> doc_;
  pugi::xml_node_struct* node_ = nullptr;       // the node, or the element that carries attr_
  pugi::xml_attribute_struct* attr_ = nullptr;  // set for an attribute node
  Node* prev_ = nullptr;                        // neighbours in the list `filed_` names
  Node* next_ = nullptr;
  Filed filed_ = Filed::kNone;
};

class NodeList {
 public:
  NodeList() = default;
  explicit NodeList(std::vector<Node> nodes) : nodes_(std::move(nodes)) {}
  long length() const { return static_cast<long>(nodes_.size()); }
  Node item(long index) const;  // null outside 0 .. length-1
  std::vector<Node>::const_iterator begin() const { return nodes_.begin(); }
  std::vector<Node>::const_iterator end() const { return nodes_.end(); }

 private:
  std::vector<Node> nodes_;
};

// The attributes of one element, live: changes of the element show at once. A walk by index
// (length, then item(0), item(1), ...) takes constant time per step: the map remembers where the
// last item was and how many there are, for as long as no attribute of the document changes.
class NamedNodeMap {
 public:
  NamedNodeMap() = default;
  explicit NamedNodeMap(Node element) : element_(std::move(element)) {}
  long length() const;
  Node item(long index) const;  // in document order; null outside 0 .. length-1
  Node getNamedItem(std::wstring_view name) const;

 private:
  bool CacheValid() const;

  Node element_;
  mutable unsigned long long generation_ = 0;  // of the document, when the cache was filled
  mutable long length_ = -1;
  mutable long cursorIndex_ = -1;
  mutable pugi::xml_attribute_struct* cursor_ = nullptr;
};

// A document is a node too. Copies of a Document handle name the same document.
class Document : public Node {
 public:
  // A new, empty document.
  Document();
  // A null document handle.
  static Document Null() { return Document(nullptr); }

  // Loads a file: encoding from its byte order mark or its declaration (UTF-8, UTF-16 LE or BE,
  // ISO-8859-1, windows-1252). A Windows-style path is mapped to the native one. On failure the
  // document is empty and parseError says why.
  bool load(const std::wstring& path);
  // Loads a text. On failure the document is empty and parseError says why.
  bool loadXML(std::wstring_view text);
  // Loads a text given as its UTF-8 bytes (a reply as the network brought it), with no wide copy
  // made of it. A byte that starts no well-formed UTF-8 sequence is read as U+FFFD, as a
  // conversion of the bytes into a wide text would read it.
  bool loadUtf8(std::string_view utf8);
  ParseError parseError() const;

  Node documentElement() const;

  // Factories; the new node belongs to this document, outside the tree. A name that is not a
  // valid XML name gives a null node.
  Node createElement(std::wstring_view name);
  Node createTextNode(std::wstring_view data);
  Node createCDATASection(std::wstring_view data);
  Node createComment(std::wstring_view data);
  Node createAttribute(std::wstring_view name);
  // Target "xml" makes the declaration (data such as: version="1.0" encoding="UTF-8").
  Node createProcessingInstruction(std::wstring_view target, std::wstring_view data);

  // Writes the document as UTF-8 as a durable replace (Platform/Win/Replace.h), so that a failed
  // save, a crash or a power cut leaves the old file as it was. A declaration names the encoding
  // "UTF-8".
  HRESULT save(const std::wstring& path) const;

 private:
  friend class Node;
  explicit Document(std::shared_ptr<detail::DocState> state);
};

}  // namespace Xml
