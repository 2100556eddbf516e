/*
 * Implements the DOM over pugixml trees: each Node handle holds the shared document state, a node
 * struct and an optional attribute struct. A handle registers itself at once on the state's
 * waiting list, and before any change that must find handles, FileWaiting moves the waiting
 * handles into per-struct lists kept in a tree index and a loose index. Tree changes then move
 * handles to copies, null them, or swap them onto a new tree, so a handle either still names its
 * node or becomes null. Created and removed nodes live as fragments under the loose root until
 * CollectLoose sweeps those no handle reaches. Most changes bump a generation counter that
 * invalidates NamedNodeMap caches, and each load replaces the whole tree and records its parse
 * error.
 */
#include "Platform/Xml/Dom.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "Platform/OleAuto/Bstr.h"
#include "Platform/OleAuto/Locale.h"
#include "Platform/OleAuto/SafeArray.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"
#include "Platform/Xml/Internal.h"
#include "Platform/Xml/Names.h"

namespace Xml {

using detail::Access;
using detail::DocState;
using detail::Utf8;
using detail::Wide;

namespace {

// Only the four characters XML counts as white space; a no-break space or other Unicode space is
// kept as text.
bool IsXmlSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Takes its argument by value and cuts white space from both ends, so L"\n  a b \t" gives L"a b".
// An all-blank string gives an empty result because b meets e.
std::wstring Trimmed(std::wstring s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsXmlSpace(s[b])) ++b;
  while (e > b && IsXmlSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Wrap raw structs in pugixml's handle types; a null pointer gives an empty handle that tests
// false.
pugi::xml_node NodeOf(pugi::xml_node_struct* p) { return pugi::xml_node(p); }
pugi::xml_attribute AttrOf(pugi::xml_attribute_struct* p) { return pugi::xml_attribute(p); }

// True when n is the ancestor itself or lies anywhere below it, found by walking parents up to the
// root. insertBefore uses it to refuse placing a node under itself or under one of its own
// descendants.
bool IsWithin(pugi::xml_node n, pugi::xml_node ancestor) {
  for (; n; n = n.parent()) {
    if (n == ancestor) return true;
  }
  return false;
}

}  // namespace

// ---- Handle bookkeeping ---------------------------------------------------------------------------
namespace detail {

namespace {

// Where a handle is filed: under its attribute, or else under its node.
const void* KeyOf(pugi::xml_node_struct* node, pugi::xml_attribute_struct* attr) {
  // Attribute handles are filed under the attribute struct, not the element's, so handles on
  // different attributes of one element keep separate lists.
  return attr ? static_cast<const void*>(attr) : static_cast<const void*>(node);
}

// Calls `visit` for every node of the subtree of `top` (itself included), in document order.
template <class Visit>
void EachInSubtree(pugi::xml_node top, Visit visit) {
  // Preorder walk without recursion: go down to the first child, else climb until a next sibling
  // exists. Reaching top again ends it, so the siblings of top are never visited; a childless top
  // is visited alone.
  for (pugi::xml_node n = top; n;) {
    visit(n);
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != top && !n.next_sibling()) n = n.parent();
    if (!n || n == top) break;
    n = n.next_sibling();
  }
}

}  // namespace

// Only kTree and kLoose are passed here; any other value would land in the loose index.
HandleIndex& Access::IndexOf(DocState& s, Node::Filed which) {
  return which == Node::Filed::kTree ? s.treeHandles : s.looseHandles;
}

Node::Filed Access::StoreOf(const DocState& s, pugi::xml_node n) {
  return s.InTree(n) ? Node::Filed::kTree : Node::Filed::kLoose;
}

// Linking is O(1): the handle goes to the front of the waiting list and no index lookup is done
// until a change needs it. A handle with no document or no node is left unfiled.
void Access::Link(Node& h) {
  h.prev_ = nullptr;
  h.next_ = nullptr;
  h.filed_ = Node::Filed::kNone;
  if (!h.doc_ || !h.node_) return;
  DocState& s = *h.doc_;
  h.next_ = s.waiting;
  if (h.next_) h.next_->prev_ = &h;
  s.waiting = &h;
  h.filed_ = Node::Filed::kWaiting;
}

// Removes the handle from whichever list it sits in, so destroying or reassigning a handle costs
// O(1).
void Access::Unlink(Node& h) {
  switch (h.filed_) {
    case Node::Filed::kNone: return;
    case Node::Filed::kWaiting:
      if (h.prev_) {
        h.prev_->next_ = h.next_;
      } else {
        h.doc_->waiting = h.next_;
      }
      break;
    case Node::Filed::kTree:
    case Node::Filed::kLoose:
      if (h.prev_) {
        h.prev_->next_ = h.next_;
      } else {
        // The first handle of its node: the index names the next one, or forgets the node.
        HandleIndex& index = IndexOf(*h.doc_, h.filed_);
        const auto at = index.find(KeyOf(h.node_, h.attr_));
        if (h.next_)
          at->second = h.next_;
        else
          index.erase(at);
      }
      break;
  }
  // The neighbour after h is given h's old predecessor in each case, which may be null when h was
  // the head.
  if (h.next_) h.next_->prev_ = h.prev_;
  h.prev_ = h.next_ = nullptr;
  h.filed_ = Node::Filed::kNone;
}

// Empties the waiting list and files each handle under its key in the store its node lies in now,
// pushed in front of any handles already there. Filing at this point rather than at creation means
// the store is judged after any moves made since.
void Access::FileWaiting(DocState& s) {
  Node* h = s.waiting;
  s.waiting = nullptr;
  while (h) {
    Node* const next = h->next_;
    ++s.handleVisits;
    const Node::Filed store = StoreOf(s, pugi::xml_node(h->node_));
    HandleIndex& index = IndexOf(s, store);
    const auto [at, made] = index.try_emplace(KeyOf(h->node_, h->attr_), h);
    h->prev_ = nullptr;
    // When try_emplace made the entry it already holds h and h is alone; otherwise h goes in front
    // of the old head and the entry is repointed to h.
    h->next_ = made ? nullptr : at->second;
    if (h->next_) h->next_->prev_ = h;
    at->second = h;
    h->filed_ = store;
    h = next;
  }
}

template <class Each>
void Access::MoveHandles(DocState& s, Node::Filed from, const void* key, Node::Filed into, const void* to,
                         Each each) {
  // Takes the whole list filed under key out of source, lets `each` repoint every handle, then
  // either nulls them (into kNone) or splices the list in front of the handles already filed under
  // `to`. Nothing happens when no handle is filed under key.
  HandleIndex& source = IndexOf(s, from);
  const auto at = source.find(key);
  if (at == source.end()) return;
  Node* first = at->second;
  source.erase(at);
  Node* last = nullptr;
  for (Node* h = first; h;) {
    Node* const next = h->next_;
    ++s.handleVisits;
    each(*h);
    h->filed_ = into;
    if (into == Node::Filed::kNone) {
      h->node_ = nullptr;
      h->attr_ = nullptr;
      h->prev_ = h->next_ = nullptr;
    }
    last = h;
    h = next;
  }
  // Nulled handles have no list left, so there is nothing to splice.
  if (into == Node::Filed::kNone) return;
  // Joins the handles already filed there, if any.
  HandleIndex& target = IndexOf(s, into);
  const auto [there, made] = target.try_emplace(to, first);
  // The list keeps its own order; its last handle is linked before the old head, and the entry
  // then names the first moved handle.
  if (!made) {
    last->next_ = there->second;
    there->second->prev_ = last;
    there->second = first;
  }
}

// Called after a subtree was copied from one store into the other: the two subtrees are walked in
// step, pairing nodes by position and attributes by order. Every handle on an original struct is
// moved to the struct at the same place in the copy. This relies on the copy having the same
// shape.
void Access::Retarget(DocState& s, pugi::xml_node from, pugi::xml_node to) {
  ++s.generation;
  FileWaiting(s);
  const Node::Filed source = StoreOf(s, from);
  const Node::Filed target = StoreOf(s, to);
  // No handle is filed in the source store, so none can need moving.
  if (IndexOf(s, source).empty()) return;
  // The two subtrees side by side: the copy has the same shape.
  std::vector<std::pair<pugi::xml_node, pugi::xml_node>> todo{{from, to}};
  while (!todo.empty()) {
    const auto [a, b] = todo.back();
    todo.pop_back();
    pugi::xml_node_struct* const node = b.internal_object();
    MoveHandles(s, source, a.internal_object(), target, node, [&](Node& h) { h.node_ = node; });
    for (pugi::xml_attribute x = a.first_attribute(), y = b.first_attribute(); x && y;
         x = x.next_attribute(), y = y.next_attribute()) {
      pugi::xml_attribute_struct* const attr = y.internal_object();
      MoveHandles(s, source, x.internal_object(), target, attr, [&](Node& h) {
        h.node_ = node;
        h.attr_ = attr;
      });
    }
    for (pugi::xml_node x = a.first_child(), y = b.first_child(); x && y; x = x.next_sibling(), y = y.next_sibling())
      todo.emplace_back(x, y);
  }
}

// Nulls every handle on a node or attribute of top's subtree; callers run it before removing the
// subtree, so no handle is left on a freed struct.
void Access::Forget(DocState& s, pugi::xml_node top) {
  ++s.generation;
  FileWaiting(s);
  const Node::Filed store = StoreOf(s, top);
  if (IndexOf(s, store).empty()) return;
  const auto none = [](Node&) {};
  EachInSubtree(top, [&](pugi::xml_node n) {
    MoveHandles(s, store, n.internal_object(), Node::Filed::kNone, nullptr, none);
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
      MoveHandles(s, store, a.internal_object(), Node::Filed::kNone, nullptr, none);
  });
}

void Access::ForgetAttribute(DocState& s, pugi::xml_node owner, pugi::xml_attribute a) {
  ++s.generation;
  FileWaiting(s);
  // The attribute's handles are filed in the store of its owner element, which is why the owner is
  // passed.
  MoveHandles(s, StoreOf(s, owner), a.internal_object(), Node::Filed::kNone, nullptr, [](Node&) {});
}

void Access::MoveAttribute(DocState& s, pugi::xml_node fromOwner, pugi::xml_attribute from, pugi::xml_node owner,
                           pugi::xml_attribute to) {
  ++s.generation;
  FileWaiting(s);
  pugi::xml_node_struct* const node = owner.internal_object();
  pugi::xml_attribute_struct* const attr = to.internal_object();
  // The handles of the old attribute now name the new owner and attribute, filed in the new
  // owner's store.
  MoveHandles(s, StoreOf(s, fromOwner), from.internal_object(), StoreOf(s, owner), attr, [&](Node& h) {
    h.node_ = node;
    h.attr_ = attr;
  });
}

// A fragment right under the loose root survives when at least one handle lies on it or below it;
// the others are removed with their subtrees.
void Access::CollectLoose(DocState& s) {
  // Amortised: a sweep runs once the loose store may have doubled since the last one, and only
  // after at least as many nodes were made as the last sweep found nodes outside the tree with
  // handles, so that looking at those handles costs each node made a constant.
  if (++s.looseMade < s.looseSweepAt) return;
  FileWaiting(s);
  std::unordered_set<pugi::xml_node_struct*> reached;
  const pugi::xml_node looseRoot = s.loose;
  for (const auto& [key, first] : s.looseHandles) {
    ++s.handleVisits;
    pugi::xml_node n(first->node_);
    while (n && n.parent() != looseRoot) n = n.parent();
    if (n) reached.insert(n.internal_object());
  }
  size_t kept = 0;
  for (pugi::xml_node c = s.loose.first_child(); c;) {
    const pugi::xml_node next = c.next_sibling();
    if (reached.count(c.internal_object()))
      ++kept;
    else
      s.loose.remove_child(c);
    c = next;
  }
  s.looseMade = 0;
  // For example, a sweep that keeps 100 fragments while 300 handles are filed in the loose index
  // sets the next sweep after max(64, 200, 300) = 300 created nodes.
  s.looseSweepAt = std::max<size_t>({64, 2 * kept, s.looseHandles.size()});
  // Removed fragments may be looked up through cached state, so the generation moves on.
  ++s.generation;
}

// Within one store a pugixml move keeps the structs, so every handle stays valid with no work.
// Across stores the subtree is copied, its handles are moved onto the copy, and the original is
// removed. Inserting a node before itself is a no-op.
pugi::xml_node Access::Place(DocState& s, pugi::xml_node child, pugi::xml_node parent, pugi::xml_node before) {
  ++s.generation;
  const bool sameStore = (s.IsLoose(child) && s.IsLoose(parent)) || (s.InTree(child) && s.InTree(parent));
  if (sameStore) {
    if (before == child) return child;
    return before ? parent.insert_move_before(child, before) : parent.append_move(child);
  }
  // A failed copy returns the empty node and leaves the original and its handles where they were.
  const pugi::xml_node copy = before ? parent.insert_copy_before(child, before) : parent.append_copy(child);
  if (!copy) return copy;
  Retarget(s, child, copy);
  // Runs after Retarget, so the removed original has no handles left on it.
  child.parent().remove_child(child);
  return copy;
}

// A new tree replaces the old one: handles on the document node move to the new root, every other
// tree handle becomes null, and the cached text span is cleared.
void Access::InstallTree(DocState& s, std::unique_ptr<pugi::xml_document> tree) {
  ++s.generation;
  FileWaiting(s);
  // Every handle of the old tree becomes null, but those of the document itself, which name the
  // new one.
  Node* documentHandles = nullptr;
  // Document handles are taken out first so the clearing loop below does not null them.
  if (const auto at = s.treeHandles.find(s.tree->internal_object()); at != s.treeHandles.end()) {
    documentHandles = at->second;
    s.treeHandles.erase(at);
  }
  for (auto& [key, first] : s.treeHandles) {
    for (Node* h = first; h;) {
      Node* const next = h->next_;
      ++s.handleVisits;
      h->node_ = nullptr;
      h->attr_ = nullptr;
      h->prev_ = h->next_ = nullptr;
      h->filed_ = Node::Filed::kNone;
      h = next;
    }
  }
  s.treeHandles.clear();
  if (documentHandles) {
    pugi::xml_node_struct* const newRoot = tree->internal_object();
    s.treeHandles.emplace(newRoot, documentHandles);
    // Each document handle is repointed to the new root; its place in the list is unchanged.
    for (Node* h = documentHandles; h; h = h->next_) h->node_ = newRoot;
  }
  s.tree = std::move(tree);
  // The span belonged to the old tree's buffer; LoadText sets it again only after a successful
  // parse.
  s.text = {};
}

}  // namespace detail

// Every constructor links the handle, so each handle with a node is on exactly one list.
Node::Node(std::shared_ptr<detail::DocState> doc, pugi::xml_node_struct* node, pugi::xml_attribute_struct* attr)
    : doc_(std::move(doc)), node_(node), attr_(attr) {
  link();
}

Node::Node(const Node& other) : doc_(other.doc_), node_(other.node_), attr_(other.attr_) { link(); }

// The new handle gets its own list entry, then the source is unlinked and emptied and tests null
// afterwards.
Node::Node(Node&& other) noexcept : doc_(other.doc_), node_(other.node_), attr_(other.attr_) {
  link();
  other.unlink();
  other.doc_.reset();
  other.node_ = nullptr;
  other.attr_ = nullptr;
}

Node& Node::operator=(const Node& other) {
  if (this == &other) return *this;
  unlink();
  doc_ = other.doc_;
  node_ = other.node_;
  attr_ = other.attr_;
  link();
  return *this;
}

Node& Node::operator=(Node&& other) noexcept {
  if (this == &other) return *this;
  *this = static_cast<const Node&>(other);
  other.unlink();
  other.doc_.reset();
  other.node_ = nullptr;
  other.attr_ = nullptr;
  return *this;
}

Node::~Node() { unlink(); }

void Node::link() { Access::Link(*this); }

void Node::unlink() { Access::Unlink(*this); }

// ---- Reading ------------------------------------------------------------------------------------

DOMNodeType Node::nodeType() const {
  // An attribute handle also carries its element in node_, so attr_ is tested first. The XML
  // declaration is reported as a processing instruction.
  if (!node_) return NODE_INVALID;
  if (attr_) return NODE_ATTRIBUTE;
  switch (NodeOf(node_).type()) {
    case pugi::node_document: return NODE_DOCUMENT;
    case pugi::node_element: return NODE_ELEMENT;
    case pugi::node_pcdata: return NODE_TEXT;
    case pugi::node_cdata: return NODE_CDATA_SECTION;
    case pugi::node_comment: return NODE_COMMENT;
    case pugi::node_pi:
    case pugi::node_declaration: return NODE_PROCESSING_INSTRUCTION;
    case pugi::node_doctype: return NODE_DOCUMENT_TYPE;
    default: return NODE_INVALID;
  }
}

std::wstring Node::nodeName() const {
  if (!node_) return {};
  if (attr_) return Wide(AttrOf(attr_).name());
  const pugi::xml_node n = NodeOf(node_);
  switch (n.type()) {
    case pugi::node_document: return L"#document";
    case pugi::node_element:
    case pugi::node_pi: return Wide(n.name());
    case pugi::node_pcdata: return L"#text";
    case pugi::node_cdata: return L"#cdata-section";
    case pugi::node_comment: return L"#comment";
    // The declaration's name is reported as "xml" although pugixml keeps no name for it.
    case pugi::node_declaration: return L"xml";
    case pugi::node_doctype: {
      const std::string_view v = n.value();
      // The name is the doctype value up to the first blank or '[': a value root SYSTEM "x.dtd"
      // gives L"root".
      return Wide(v.substr(0, v.find_first_of(" \t\r\n[")));
    }
    default: return {};
  }
}

std::wstring Node::text() const {
  if (!node_) return {};
  if (attr_) return Wide(AttrOf(attr_).value());
  const pugi::xml_node n = NodeOf(node_);
  switch (n.type()) {
    case pugi::node_document:
    // Joins text and CDATA nodes of all descendants in document order, skipping comments and
    // processing instructions. The result is trimmed once at the end, not per piece.
    case pugi::node_element: {
      std::string all;
      for (pugi::xml_node d = n.first_child(); d;) {
        if (d.type() == pugi::node_pcdata || d.type() == pugi::node_cdata) all += d.value();
        if (d.first_child()) {
          d = d.first_child();
          continue;
        }
        while (d && d != n && !d.next_sibling()) d = d.parent();
        if (!d || d == n) break;
        d = d.next_sibling();
      }
      return Trimmed(Wide(all));
    }
    case pugi::node_pcdata: return Trimmed(Wide(n.value()));
    case pugi::node_declaration: {
      std::string data = detail::NodeMarkup(n, {}, detail::Markup::kDisplay);
      // "<?xml" ... "?>": the pseudo-attributes only
      data = data.substr(5, data.size() - 7);
      if (!data.empty() && data[0] == ' ') data.erase(0, 1);
      return Wide(data);
    }
    default: return Wide(n.value());
  }
}

std::wstring Node::xml() const {
  if (!node_) return {};
  return Wide(detail::NodeMarkup(NodeOf(node_), AttrOf(attr_), detail::Markup::kDisplay));
}

namespace {

// Only an attribute named exactly "dt:dt" whose value is exactly "bin.base64" marks the element.
bool IsBase64Typed(pugi::xml_node element) {
  return element.type() == pugi::node_element && std::string_view(element.attribute("dt:dt").value()) == "bin.base64";
}

// Whether XML can carry every character of the value (no NUL, no other control character, no
// U+FFFE/U+FFFF, no lone surrogate), so that the markup written can be read again as it was.
bool Carries(std::wstring_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](wchar_t c) { return detail::IsXmlCharValue(static_cast<unsigned long>(c)); });
}

// Text that a node of the type can hold: characters XML carries, and for a comment, CDATA section
// or processing instruction nothing that would end it early.
bool FitsNode(pugi::xml_node_type type, std::wstring_view data) {
  if (!Carries(data)) return false;
  switch (type) {
    case pugi::node_comment:
      // A comment may not hold "--" anywhere or end in '-', since its closing "-->" would then
      // read as "--->". So "a-" is refused.
      return data.find(L"--") == std::wstring_view::npos && (data.empty() || data.back() != L'-');
    case pugi::node_cdata: return data.find(L"]]>") == std::wstring_view::npos;
    case pugi::node_pi: return data.find(L"?>") == std::wstring_view::npos;
    default: return true;
  }
}

}  // namespace

// A base64-typed element yields its decoded bytes as a one-dimensional byte SAFEARRAY. When the
// text does not decode or the array cannot be made, the value falls back to the node's text, as it
// does for every other node.
_variant_t Node::nodeTypedValue() const {
  _variant_t result;
  if (!node_) return result;
  const pugi::xml_node n = NodeOf(node_);
  if (!attr_ && IsBase64Typed(n)) {
    std::string bytes;
    if (detail::Base64Decode(n.text().get(), bytes)) {
      SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
      if (psa) {
        void* data = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(psa, &data))) {
          // A zero-length array has no room to copy into, so empty bytes skip the copy.
          if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), static_cast<char*>(data));
          SafeArrayUnaccessData(psa);
          return _variant_t(psa, VT_UI1, false);
        }
        SafeArrayDestroy(psa);
      }
    }
  }
  return _variant_t(text());
}

HRESULT Node::put_nodeTypedValue(const VARIANT& value) {
  if (!node_) return E_POINTER;
  VARIANT scratch;
  const VARIANT* v = VariantDeref(&value, &scratch);
  // A byte array is accepted only by an element typed as base64; it is stored as base64 text
  // through put_text.
  if (v->vt == (VT_ARRAY | VT_UI1)) {
    if (attr_ || !IsBase64Typed(NodeOf(node_))) return DISP_E_TYPEMISMATCH;
    SAFEARRAY* psa = v->parray;
    std::string bytes;
    if (psa) {
      LONG lower = 0;
      LONG upper = -1;
      if (FAILED(SafeArrayGetLBound(psa, 1, &lower)) || FAILED(SafeArrayGetUBound(psa, 1, &upper)))
        return E_INVALIDARG;
      void* data = nullptr;
      if (FAILED(SafeArrayAccessData(psa, &data))) return E_INVALIDARG;
      // Bounds of 0 and -1 give a count of 0, so an empty array stores empty text, which leaves
      // the element without children.
      const long long count = static_cast<long long>(upper) - lower + 1;  // in 64 bits: no overflow
      if (count > 0) bytes.assign(static_cast<const char*>(data), static_cast<size_t>(count));
      SafeArrayUnaccessData(psa);
    }
    return put_text(Wide(detail::Base64Encode(bytes)));
  }
  if (v->vt == VT_BSTR) return put_text(BstrToWstring(v->bstrVal));
  VARIANT asText;
  VariantInit(&asText);
  // The invariant locale makes a number's text independent of the user's settings, so 1.5 is
  // written as "1.5".
  const HRESULT hr = VariantChangeTypeEx(&asText, v, LOCALE_INVARIANT, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  const std::wstring textValue = BstrToWstring(asText.bstrVal);
  VariantClear(&asText);
  return put_text(textValue);
}

// Refuses text XML cannot carry before touching the node. For an element, all children are
// replaced by one text node; other node types that hold data get the new value. The document,
// doctype and declaration are refused.
HRESULT Node::put_text(std::wstring_view value) {
  if (!node_) return E_POINTER;
  if (!Carries(value)) return XML_E_BADVALUE;
  if (attr_) return AttrOf(attr_).set_value(Utf8(value).c_str()) ? S_OK : E_OUTOFMEMORY;
  pugi::xml_node n = NodeOf(node_);
  switch (n.type()) {
    case pugi::node_element: {
      while (pugi::xml_node c = n.first_child()) {
        // Handles in the removed child's subtree are nulled before pugixml frees it.
        Access::Forget(*doc_, c);
        n.remove_child(c);
      }
      // An empty value leaves the element with no children at all, not an empty text node.
      if (value.empty()) return S_OK;
      return n.append_child(pugi::node_pcdata).set_value(Utf8(value).c_str()) ? S_OK : E_OUTOFMEMORY;
    }
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi:
      if (!FitsNode(n.type(), value)) return XML_E_BADVALUE;
      return n.set_value(Utf8(value).c_str()) ? S_OK : E_OUTOFMEMORY;
    default:
      return XML_E_HIERARCHY;
  }
}

// ---- Attributes ---------------------------------------------------------------------------------

std::optional<std::wstring> Node::getAttribute(std::wstring_view name) const {
  // nullopt tells a missing attribute apart from an empty one; attribute handles and non-elements
  // have none.
  if (!node_ || attr_) return std::nullopt;
  const pugi::xml_attribute a = NodeOf(node_).attribute(Utf8(name).c_str());
  if (!a) return std::nullopt;
  return Wide(a.value());
}

HRESULT Node::setAttribute(std::wstring_view name, std::wstring_view value) {
  if (!node_) return E_POINTER;
  pugi::xml_node n = NodeOf(node_);
  if (attr_ || n.type() != pugi::node_element) return XML_E_HIERARCHY;
  if (!IsValidName(name)) return XML_E_BADNAME;
  if (!Carries(value)) return XML_E_BADVALUE;
  const std::string key = Utf8(name);
  pugi::xml_attribute a = n.attribute(key.c_str());
  if (!a) {
    a = n.append_attribute(key.c_str());
    // Only adding an attribute changes the attribute list, so only then is the generation moved on
    // for NamedNodeMap caches.
    ++doc_->generation;
  }
  return a && a.set_value(Utf8(value).c_str()) ? S_OK : E_OUTOFMEMORY;
}

HRESULT Node::removeAttribute(std::wstring_view name) {
  if (!node_) return E_POINTER;
  pugi::xml_node n = NodeOf(node_);
  if (attr_ || n.type() != pugi::node_element) return XML_E_HIERARCHY;
  const pugi::xml_attribute a = n.attribute(Utf8(name).c_str());
  // S_FALSE when there is no such attribute; nothing changes then.
  if (!a) return S_FALSE;
  // Handles on the attribute are nulled before pugixml frees it.
  Access::ForgetAttribute(*doc_, n, a);
  n.remove_attribute(a);
  return S_OK;
}

Node Node::getAttributeNode(std::wstring_view name) const {
  if (!node_ || attr_) return {};
  const pugi::xml_node n = NodeOf(node_);
  const pugi::xml_attribute a = n.attribute(Utf8(name).c_str());
  return a ? Access::MakeAttribute(doc_, n, a) : Node();
}

// Attaches a free attribute of this document, replacing any attribute of the same name. Its name
// and value are copied onto a new attribute, the handles of the free attribute are moved there,
// and the holder is dropped. The handle passed in therefore names the new attribute as well.
Node Node::setAttributeNode(const Node& attribute) {
  if (!node_ || attr_ || !attribute.attr_) return {};
  pugi::xml_node n = NodeOf(node_);
  if (n.type() != pugi::node_element) return {};
  if (attribute.doc_ != doc_) return {};
  if (attribute.node_ == node_) return attribute;  // already this element's
  const pugi::xml_node holder = NodeOf(attribute.node_);
  // Only a free attribute (made by createAttribute or cloned) can be attached; one of another
  // element cannot. A free attribute sits alone on an unnamed holder element of the loose store.
  if (!doc_->IsLoose(holder) || holder.parent() != doc_->loose || *holder.name() != 0) return {};
  const pugi::xml_attribute source = AttrOf(attribute.attr_);
  pugi::xml_attribute target = n.attribute(source.name());
  if (target) {
    Access::ForgetAttribute(*doc_, n, target);
    n.remove_attribute(target);
  }
  target = n.append_attribute(source.name());
  if (!target || !target.set_value(source.value())) return {};
  Access::MoveAttribute(*doc_, holder, source, n, target);
  // A selection from the free attribute ("..") may have handed out its holder: that handle
  // becomes null with it.
  Access::Forget(*doc_, holder);
  doc_->loose.remove_child(holder);
  return Access::MakeAttribute(doc_, n, target);
}

NamedNodeMap Node::attributes() const {
  if (!node_ || attr_ || NodeOf(node_).type() != pugi::node_element) return NamedNodeMap();
  return NamedNodeMap(*this);
}

// Returns whether the cached length and cursor still apply; on a generation change it clears them
// and records the new generation.
bool NamedNodeMap::CacheValid() const {
  const unsigned long long now = Access::State(element_)->generation;
  if (generation_ == now) return true;
  generation_ = now;
  length_ = -1;
  cursorIndex_ = -1;
  cursor_ = nullptr;
  return false;
}

long NamedNodeMap::length() const {
  if (!element_) return 0;
  CacheValid();
  if (length_ < 0) {
    long count = 0;
    for (pugi::xml_attribute a = pugi::xml_node(Access::NodeStruct(element_)).first_attribute(); a;
         a = a.next_attribute())
      ++count;
    length_ = count;
  }
  return length_;
}

// Sequential reads item(0), item(1), ... cost one step each. After item(3), item(5) steps twice
// from the cursor, while item(2) starts again from the first attribute.
Node NamedNodeMap::item(long index) const {
  if (!element_ || index < 0) return {};
  const pugi::xml_node n(Access::NodeStruct(element_));
  // From the remembered place when the index lies at or after it, else from the start.
  pugi::xml_attribute a;
  long at = 0;
  if (CacheValid() && cursor_ && cursorIndex_ <= index) {
    a = pugi::xml_attribute(cursor_);
    at = cursorIndex_;
  } else {
    a = n.first_attribute();
  }
  // An index past the last attribute ends with a null attribute and a null handle, leaving the
  // cursor as it was.
  for (; a && at < index; ++at) a = a.next_attribute();
  if (!a) return {};
  cursor_ = a.internal_object();
  cursorIndex_ = index;
  return Access::MakeAttribute(Access::State(element_), n, a);
}

AttributeCursor Node::attributeCursor() const {
  if (!node_ || attr_) return {};
  const pugi::xml_node n = NodeOf(node_);
  if (n.type() != pugi::node_element) return {};
  return AttributeCursor(n.first_attribute().internal_object(), doc_->text);
}

namespace {

// An attribute and its struct, without a call into pugixml each way (an attribute is its one pointer).
static_assert(sizeof(pugi::xml_attribute) == sizeof(pugi::xml_attribute_struct*) &&
              std::is_trivially_copyable_v<pugi::xml_attribute>);
static_assert(sizeof(pugi::xml_node) == sizeof(pugi::xml_node_struct*) && std::is_trivially_copyable_v<pugi::xml_node>);
pugi::xml_attribute_struct* StructOf(pugi::xml_attribute a) { return std::bit_cast<pugi::xml_attribute_struct*>(a); }
pugi::xml_attribute AttributeOf(pugi::xml_attribute_struct* a) { return std::bit_cast<pugi::xml_attribute>(a); }

}  // namespace

// Stays null once the last attribute is passed.
void AttributeCursor::next() {
  if (attr_) attr_ = StructOf(AttributeOf(attr_).next_attribute());
}

std::string_view AttributeCursor::name() const { return attr_ ? AttributeOf(attr_).name() : ""; }

// Compares without measuring either name, stopping at the first difference or at the NUL of the
// stored name. Stored "ab" against "abc" fails at i = 2, where '\0' differs from 'c'.
bool AttributeCursor::nameIs(std::string_view name) const {
  if (!attr_) return false;
  // Read no further than the end of either name.
  const char* own = AttributeOf(attr_).name();
  std::size_t i = 0;
  for (; i < name.size(); ++i)
    if (own[i] != name[i] || own[i] == '\0') return false;
  return own[i] == '\0';
}

std::string_view AttributeCursor::value() const { return attr_ ? AttributeOf(attr_).value() : ""; }

// Fills up to max entries from the current attribute onward and leaves the cursor on the first one
// not read, or null when all were read. The third field is the distance from name to value inside
// the text buffer, or 0.
std::size_t AttributeCursor::read(AttributeText* out, std::size_t max) {
  if (!attr_ || max == 0) return 0;
  // A name and value of the text the tree was built in lie within it, the name before the value
  // (with its NUL byte, '=' and the quote between them): the bytes from the name up to the value
  // may be read. A name or value set since lies elsewhere, and then nothing is said of the room.
  const auto low = reinterpret_cast<std::uintptr_t>(text_.data());
  const std::size_t span = text_.size();
  // The attributes are stepped through by an iterator, whose step is one load in pugixml (where
  // next_attribute makes a new attribute through a further call).
  pugi::xml_attribute_iterator step(AttributeOf(attr_), pugi::xml_node());
  const pugi::xml_attribute* const a = &*step;  // the iterator's own attribute, which each step changes
  std::size_t n = 0;
  for (; n < max && StructOf(*a); ++n, ++step) {
    const char* const name = a->name();
    const char* const value = a->value();
    // Offsets are unsigned, so a pointer below the buffer wraps to a huge number and fails the
    // checks below. With the name at offset 10 and the value at 13, the distance is 3.
    const std::uintptr_t namePlace = reinterpret_cast<std::uintptr_t>(name) - low;
    const std::uintptr_t valuePlace = reinterpret_cast<std::uintptr_t>(value) - low;
    out[n] = AttributeText{name, std::string_view(value),
                           namePlace < valuePlace && valuePlace < span ? valuePlace - namePlace : 0};
  }
  // The iterator's attribute now names the first attribute not read.
  attr_ = StructOf(*a);
  return n;
}

Node NamedNodeMap::getNamedItem(std::wstring_view name) const { return element_.getAttributeNode(name); }

// ---- Navigation ---------------------------------------------------------------------------------

namespace {

// The parent as the tree shows it: nodes right under the loose store have none.
pugi::xml_node VisibleParent(const DocState& s, pugi::xml_node n) {
  // A node right under the loose root is the top of a fragment, and the loose root is never shown
  // as its parent.
  const pugi::xml_node p = n.parent();
  return p == s.loose ? pugi::xml_node() : p;
}

}  // namespace

// A snapshot: later changes to the children are not reflected in the list. Attribute handles give
// an empty list.
NodeList Node::childNodes() const {
  std::vector<Node> items;
  if (node_ && !attr_) {
    for (pugi::xml_node c = NodeOf(node_).first_child(); c; c = c.next_sibling()) items.push_back(Access::Make(doc_, c));
  }
  return NodeList(std::move(items));
}

Node Node::firstChild() const {
  if (!node_ || attr_) return {};
  const pugi::xml_node c = NodeOf(node_).first_child();
  return c ? Access::Make(doc_, c) : Node();
}

Node Node::lastChild() const {
  if (!node_ || attr_) return {};
  const pugi::xml_node c = NodeOf(node_).last_child();
  return c ? Access::Make(doc_, c) : Node();
}

Node Node::nextSibling() const {
  // Tops of fragments are siblings only inside the loose store, so they report none.
  if (!node_ || attr_ || !VisibleParent(*doc_, NodeOf(node_))) return {};
  const pugi::xml_node c = NodeOf(node_).next_sibling();
  return c ? Access::Make(doc_, c) : Node();
}

Node Node::previousSibling() const {
  if (!node_ || attr_ || !VisibleParent(*doc_, NodeOf(node_))) return {};
  const pugi::xml_node c = NodeOf(node_).previous_sibling();
  return c ? Access::Make(doc_, c) : Node();
}

Node Node::parentNode() const {
  if (!node_ || attr_) return {};
  const pugi::xml_node p = VisibleParent(*doc_, NodeOf(node_));
  return p ? Access::Make(doc_, p) : Node();
}

Document Node::ownerDocument() const {
  // A document handle, and a null one, have no owner document; any other node gives a Document on
  // the same shared state.
  if (!node_ || nodeType() == NODE_DOCUMENT) return Document::Null();
  return Document(doc_);
}

// ---- Tree changes -------------------------------------------------------------------------------

Node Node::insertBefore(const Node& newChild, const Node& refChild) {
  // Both nodes must be non-attribute nodes of this document, and refChild, when given, must be a
  // child of this node; a null refChild appends.
  if (!node_ || attr_ || !newChild.node_ || newChild.attr_) return {};
  if (newChild.doc_ != doc_ || (refChild.node_ && refChild.doc_ != doc_)) return {};
  pugi::xml_node parent = NodeOf(node_);
  pugi::xml_node child = NodeOf(newChild.node_);
  pugi::xml_node before = refChild.node_ ? NodeOf(refChild.node_) : pugi::xml_node();
  if (refChild.attr_ || (before && before.parent() != parent)) return {};
  if (parent.type() != pugi::node_element && parent.type() != pugi::node_document) return {};
  // Refuses a document as the child, and refuses the parent itself or any node above it, which
  // would make a cycle.
  if (child.type() == pugi::node_document || IsWithin(parent, child)) return {};
  if (parent.type() == pugi::node_document) {
    // One document element; no text at the top level.
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) return {};
    if (child.type() == pugi::node_element) {
      for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && c != child) return {};
    }
  } else if (child.type() == pugi::node_declaration || child.type() == pugi::node_doctype) {
    return {};
  }
  const pugi::xml_node placed = Access::Place(*doc_, child, parent, before);
  return placed ? Access::Make(doc_, placed) : Node();
}

Node Node::appendChild(const Node& newChild) { return insertBefore(newChild, Node()); }

// The child is moved into the loose store, so its handles stay live and it can be inserted again.
Node Node::removeChild(const Node& child) {
  if (!node_ || attr_ || !child.node_ || child.attr_ || child.doc_ != doc_) return {};
  pugi::xml_node c = NodeOf(child.node_);
  if (c.parent() != NodeOf(node_)) return {};
  // Sweeps before the move, while the child is still in the tree, so the fragment it becomes is
  // not judged by this sweep.
  Access::CollectLoose(*doc_);
  const pugi::xml_node placed = Access::Place(*doc_, c, doc_->loose, {});
  return placed ? Access::Make(doc_, placed) : Node();
}

// Attribute clones sit on a fresh holder element, as createAttribute makes them. A document clone
// is a separate state that shares nothing with this one. A shallow element clone keeps name, value
// and attributes but no children.
Node Node::cloneNode(bool deep) const {
  if (!node_) return {};
  Access::CollectLoose(*doc_);
  if (attr_) {
    const pugi::xml_attribute a = AttrOf(attr_);
    pugi::xml_node holder = doc_->loose.append_child(pugi::node_element);
    pugi::xml_attribute copy = holder.append_attribute(a.name());
    copy.set_value(a.value());
    return Access::MakeAttribute(doc_, holder, copy);
  }
  const pugi::xml_node n = NodeOf(node_);
  if (n.type() == pugi::node_document) {
    // With deep false the new document stays empty.
    auto state = std::make_shared<DocState>();
    if (deep) {
      for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) state->tree->append_copy(c);
    }
    return Document(state);
  }
  if (deep) return Access::Make(doc_, doc_->loose.append_copy(n));
  pugi::xml_node copy = doc_->loose.append_child(n.type());
  copy.set_name(n.name());
  copy.set_value(n.value());
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
    copy.append_attribute(a.name()).set_value(a.value());
  return Access::Make(doc_, copy);
}

// ---- Selection ----------------------------------------------------------------------------------

namespace {

// The node of an XPath result as a handle; the declaration is not a node of the tree here.
Node HandleOf(const std::shared_ptr<DocState>& doc, const pugi::xpath_node& x) {
  // Attribute results carry their element as the parent, which becomes the handle's node.
  if (x.attribute()) return Access::MakeAttribute(doc, x.parent(), x.attribute());
  if (x.node().type() == pugi::node_declaration) return {};
  return Access::Make(doc, x.node());
}

// A node outside the tree belongs to the fragment of its topmost ancestor; the loose store's root
// and the other fragments there are out of a selection's sight.
pugi::xml_node FragmentOf(const DocState& s, pugi::xml_node n) {
  // Returns the top of the fragment that holds n, or null for nodes of the tree and for the loose
  // root.
  if (!s.IsLoose(n) || n == s.loose) return {};
  while (n.parent() != s.loose) n = n.parent();
  return n;
}

}  // namespace

// Both selections compile the expression first: a syntax error, or an expression that yields no
// node set ("count(x)"), is XML_E_XPATH and never an exception. `take` is given each node of the
// result in document order, and says whether it kept it.
template <class Take>
HRESULT Node::selectEach(std::wstring_view xpath, Take take) const {
  if (!node_) return E_POINTER;
  try {
    const pugi::xpath_query query(Utf8(xpath).c_str());
    if (query.return_type() != pugi::xpath_type_node_set) return XML_E_XPATH;
    const pugi::xpath_node context =
        attr_ ? pugi::xpath_node(AttrOf(attr_), NodeOf(node_)) : pugi::xpath_node(NodeOf(node_));
    pugi::xpath_node_set found = query.evaluate_node_set(context);
    // Sorted into document order before filtering, so `take` sees nodes in that order.
    found.sort();
    const pugi::xml_node fragment = FragmentOf(*doc_, NodeOf(node_));
    bool any = false;
    const std::size_t count = found.size();
    for (const pugi::xpath_node& x : found) {
      // The node, null for an attribute.
      const pugi::xml_node n = x.node();
      const bool isNode = std::bit_cast<pugi::xml_node_struct*>(n) != nullptr;
      // Context inside a fragment: results from other fragments are dropped; an attribute is
      // judged by its element.
      if (fragment && FragmentOf(*doc_, isNode ? n : x.parent()) != fragment) continue;
      // The declaration is not a node of the tree here.
      if (isNode && n.type() == pugi::node_declaration) continue;
      if (take(x, n, count)) any = true;
    }
    // S_FALSE when no node was kept, including when every match was filtered out.
    return any ? S_OK : S_FALSE;
  } catch (const pugi::xpath_exception&) {
    return XML_E_XPATH;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Node::selectNodes(std::wstring_view xpath, NodeList& result) const {
  result = NodeList();
  std::vector<Node> items;
  // The list is handed over only on S_OK; S_FALSE or an error leaves result empty.
  const HRESULT hr = selectEach(xpath, [&](const pugi::xpath_node& x, pugi::xml_node, std::size_t count) {
    if (items.empty()) items.reserve(count);
    Node n = HandleOf(doc_, x);
    if (!n) return false;
    items.push_back(std::move(n));
    return true;
  });
  if (hr == S_OK) result = NodeList(std::move(items));
  return hr;
}

HRESULT Node::selectAttributeCursors(std::wstring_view xpath, std::vector<AttributeCursor>& result) const {
  result.clear();
  const HRESULT hr = selectEach(xpath, [&](const pugi::xpath_node&, pugi::xml_node n, std::size_t count) {
    if (result.empty()) result.reserve(count);
    // Non-element results give an empty cursor, so the vector still has one entry per kept node.
    result.push_back(n.type() == pugi::node_element ? AttributeCursor(StructOf(n.first_attribute()), doc_->text)
                                                    : AttributeCursor());
    return true;
  });
  if (hr != S_OK) result.clear();
  return hr;
}

HRESULT Node::selectSingleNode(std::wstring_view xpath, Node& result) const {
  result = Node();
  if (!node_) return E_POINTER;
  try {
    const pugi::xpath_query query(Utf8(xpath).c_str());
    if (query.return_type() != pugi::xpath_type_node_set) return XML_E_XPATH;
    const pugi::xpath_node context =
        attr_ ? pugi::xpath_node(AttrOf(attr_), NodeOf(node_)) : pugi::xpath_node(NodeOf(node_));
    // Fast path: asks pugixml for one node instead of building the whole set.
    const pugi::xpath_node first = query.evaluate_node(context);
    // Inside a fragment the first match may belong to another fragment, and a declaration first
    // would hide the next match; the full filtered selection handles both.
    if (FragmentOf(*doc_, NodeOf(node_)) || (first && first.node().type() == pugi::node_declaration)) {
      // Outside the tree, or the declaration came first: the full selection decides.
      NodeList all;
      const HRESULT hr = selectNodes(xpath, all);
      result = all.item(0);
      return hr;
    }
    result = HandleOf(doc_, first);
    return result ? S_OK : S_FALSE;
  } catch (const pugi::xpath_exception&) {
    return XML_E_XPATH;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

Node Node::selectSingleNode(std::wstring_view xpath) const {
  Node found;
  selectSingleNode(xpath, found);
  return found;
}

NodeList Node::selectNodes(std::wstring_view xpath) const {
  NodeList found;
  selectNodes(xpath, found);
  return found;
}

Node NodeList::item(long index) const {
  // Out-of-range indexes, negative ones included, give a null handle.
  if (index < 0 || index >= length()) return {};
  return nodes_[static_cast<size_t>(index)];
}

// ---- Document -----------------------------------------------------------------------------------

Document::Document() : Document(std::make_shared<DocState>()) {}

// A null state gives a null handle.
Document::Document(std::shared_ptr<detail::DocState> state)
    : Node(state, state ? state->tree->internal_object() : nullptr) {}

namespace {

// Builds a new tree with `parse` (a tree and an error to fill; true when the text loaded) and
// installs it in the document, with the error.
template <class Parse>
bool LoadText(DocState& s, Parse parse) {
  // The new tree is installed even when parsing fails, so a failed load leaves an empty document
  // and nulls the old handles. The text span is kept only on success, with the error either way.
  auto tree = std::make_unique<pugi::xml_document>();
  ParseError error;
  std::string_view builtIn;
  const bool ok = parse(*tree, error, &builtIn);
  Access::InstallTree(s, std::move(tree));
  s.text = ok ? builtIn : std::string_view();
  s.error = error;
  return ok;
}

}  // namespace

bool Document::loadXML(std::wstring_view text) {
  if (!doc_) return false;
  // A leading U+FEFF byte order mark is not part of the document text.
  if (!text.empty() && text.front() == L'\xFEFF') text.remove_prefix(1);
  // The text is converted straight into the buffer the tree is built in, while it is checked.
  return LoadText(*doc_, [&](pugi::xml_document& tree, ParseError& error, std::string_view* builtIn) {
    return detail::ParseWideText(text, tree, error, detail::kConversionStep, builtIn);
  });
}

bool Document::loadUtf8(std::string_view utf8) {
  if (!doc_) return false;
  // The three-byte UTF-8 byte order mark is removed before parsing.
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  return LoadText(*doc_, [&](pugi::xml_document& tree, ParseError& error, std::string_view* builtIn) {
    return detail::ParseText(detail::Utf8ParseBuffer(utf8), tree, error, builtIn);
  });
}

bool Document::load(const std::wstring& path) {
  if (!doc_) return false;
  const std::wstring native = ResolvePath(path);
  std::string bytes;
  ParseError error;
  bool ok = false;
  if (native.empty()) {
    error = ParseError{HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"The path '" + path + L"' is not valid.", 0, 0};
  } else {
    std::error_code ec;
    std::ifstream in;
    // Checked first so a folder is never opened; the error code is ignored, and a failing check
    // counts as not a folder.
    if (!std::filesystem::is_directory(Utf8(native), ec)) in.open(Utf8(native), std::ios::binary);
    if (std::filesystem::is_directory(Utf8(native), ec)) {
      error = ParseError{HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), L"'" + path + L"' is a folder, not a file.", 0, 0};
    } else if (!in) {
      error = ParseError{HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                         L"The system cannot locate the object specified: '" + path + L"'.", 0, 0};
    } else {
      std::ostringstream content;
      content << in.rdbuf();
      if (in.bad()) {
        error = ParseError{HRESULT_FROM_WIN32(ERROR_INVALID_DATA), L"The file '" + path + L"' could not be read.", 0, 0};
      } else {
        bytes = std::move(content).str();
        ok = true;
      }
    }
  }
  std::string utf8;
  // The bytes are turned into UTF-8 only when reading succeeded.
  if (ok) ok = detail::DecodeFileBytes(bytes, utf8, error);
  // A failure before parsing still installs an empty tree and records the error, as a failed parse
  // does.
  if (!ok) {
    Access::InstallTree(*doc_, std::make_unique<pugi::xml_document>());
    doc_->error = error;
    return false;
  }
  return LoadText(*doc_, [&](pugi::xml_document& tree, ParseError& parseError, std::string_view* builtIn) {
    return detail::ParseText(detail::ParseBuffer::Copy(utf8), tree, parseError, builtIn);
  });
}

ParseError Document::parseError() const { return doc_ ? doc_->error : ParseError{}; }

Node Document::documentElement() const {
  if (!doc_) return {};
  const pugi::xml_node e = doc_->tree->document_element();
  return e ? Access::Make(doc_, e) : Node();
}

// New elements start as fragments of the loose store; an invalid name gives a null handle and
// creates nothing.
Node Document::createElement(std::wstring_view name) {
  if (!doc_ || !IsValidName(name)) return {};
  Access::CollectLoose(*doc_);
  return Access::Make(doc_, doc_->loose.append_child(Utf8(name).c_str()));
}

namespace {

Node CreateData(const std::shared_ptr<DocState>& s, pugi::xml_node_type type, std::wstring_view data) {
  // Data a node of this type cannot hold gives a null handle and creates nothing.
  if (!s || !FitsNode(type, data)) return {};
  Access::CollectLoose(*s);
  pugi::xml_node n = s->loose.append_child(type);
  n.set_value(Utf8(data).c_str());
  return Access::Make(s, n);
}

// Pseudo-attributes of a declaration's data: name="value" or name='value', blank-separated.
bool ParsePseudoAttributes(std::wstring_view data, std::vector<std::pair<std::wstring, std::wstring>>& out) {
  // Reads name="value" pairs in order: version="1.0" encoding='UTF-8' gives two pairs. Blank or
  // empty data gives none and succeeds; a missing '=', quote or closing quote fails.
  size_t i = 0;
  auto skip = [&] {
    while (i < data.size() && IsXmlSpace(data[i])) ++i;
  };
  skip();
  while (i < data.size()) {
    const size_t start = i;
    while (i < data.size() && IsNameChar(data[i])) ++i;
    const std::wstring name(data.substr(start, i - start));
    if (!IsValidName(name)) return false;
    skip();
    if (i >= data.size() || data[i] != L'=') return false;
    ++i;
    skip();
    if (i >= data.size() || (data[i] != L'"' && data[i] != L'\'')) return false;
    const wchar_t quote = data[i++];
    const size_t close = data.find(quote, i);
    if (close == std::wstring_view::npos) return false;
    out.emplace_back(name, std::wstring(data.substr(i, close - i)));
    i = close + 1;
    skip();
  }
  return true;
}

}  // namespace

Node Document::createTextNode(std::wstring_view data) { return CreateData(doc_, pugi::node_pcdata, data); }
Node Document::createCDATASection(std::wstring_view data) { return CreateData(doc_, pugi::node_cdata, data); }
Node Document::createComment(std::wstring_view data) { return CreateData(doc_, pugi::node_comment, data); }

Node Document::createAttribute(std::wstring_view name) {
  if (!doc_ || !IsValidName(name)) return {};
  Access::CollectLoose(*doc_);
  pugi::xml_node holder = doc_->loose.append_child(pugi::node_element);
  const pugi::xml_attribute a = holder.append_attribute(Utf8(name).c_str());
  return Access::MakeAttribute(doc_, holder, a);
}

Node Document::createProcessingInstruction(std::wstring_view target, std::wstring_view data) {
  if (!doc_ || !IsValidName(target) || !FitsNode(pugi::node_pi, data)) return {};
  // A target of exactly "xml" makes a declaration whose pseudo-attributes are stored as attributes
  // of the node.
  const bool isDeclaration = target == L"xml";
  std::vector<std::pair<std::wstring, std::wstring>> pseudo;
  if (isDeclaration && !ParsePseudoAttributes(data, pseudo)) return {};
  // Setting 0x20 lowercases ASCII letters, so "XML" and "XmL" are refused.
  if (!isDeclaration && (target.size() == 3 && (target[0] | 0x20) == L'x' && (target[1] | 0x20) == L'm' &&
                         (target[2] | 0x20) == L'l'))
    return {};  // "XML" in any other letter case is reserved
  Access::CollectLoose(*doc_);
  pugi::xml_node n = doc_->loose.append_child(isDeclaration ? pugi::node_declaration : pugi::node_pi);
  if (isDeclaration) {
    for (const auto& [name, value] : pseudo) n.append_attribute(Utf8(name).c_str()).set_value(Utf8(value).c_str());
  } else {
    n.set_name(Utf8(target).c_str());
    n.set_value(Utf8(data).c_str());
  }
  return Access::Make(doc_, n);
}

HRESULT Document::save(const std::wstring& path) const {
  if (!doc_) return E_POINTER;
  // The whole tree is written in the save form of markup, not the display form used by xml().
  const std::string content = detail::NodeMarkup(*doc_->tree, {}, detail::Markup::kSave);
  // Through the layer's file rules (read-only and open files are not replaced), as a durable
  // replace, so a failed save leaves the old file.
  if (WriteFileBytes(path, content, /*atomic=*/true)) return S_OK;
  const DWORD error = GetLastError();
  // A failure that set no error code is reported as E_FAIL.
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

}  // namespace Xml
