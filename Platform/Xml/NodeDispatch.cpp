/*
 * Wraps DOM nodes and node lists of Dom.h in COM objects whose late-bound calls go through the
 * dispatch tables of NodeDispatch.h. NodeAsDispatch makes a NodeObject for a non-null node. Each
 * of its getters turns the Node result into a BSTR, a LONG or another object through PutText,
 * PutNode and PutList, so walking to a parent, child or sibling makes a new object at each step.
 * The private INodeAccess interface lets NodeOfDispatch take the Node back out of an object made
 * here, and out of no other.
 */
#include "Platform/Xml/NodeDispatch.h"

#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/OleAuto/Bstr.h"

namespace Xml {

namespace {

// How the layer finds the node behind its own objects.
struct INodeAccess : IUnknown {
  // A private identity: of the objects made here, only NodeObject answers QueryInterface for it,
  // which is how NodeOfDispatch tells its own objects from foreign ones.
  static constexpr IID kIid = MakeGuid("{8E4B2C07-1D3F-4A65-B0C9-6F7A2D9E1B34}");
  virtual const Node& TheNode() const = 0;

 protected:
  // Protected so that objects are released, never deleted, through this interface.
  ~INodeAccess() = default;
};

HRESULT PutText(BSTR* out, const std::wstring& text) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return S_OK;
}

// A null node gives a null object and still S_OK, so a missing parent, child, sibling or list item
// reads as a null dispatch rather than an error.
HRESULT PutNode(IDispatch** out, const Node& node) {
  if (!out) return E_POINTER;
  *out = NodeAsDispatch(node).Detach();
  return S_OK;
}

// A null BSTR counts as the empty string, and SysStringLen keeps any embedded nulls.
std::wstring TextOf(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

class NodeListObject : public ComObject<DispatchImpl<IXMLDOMNodeList>> {
 public:
  explicit NodeListObject(NodeList list) : list_(std::move(list)) {}
  HRESULT get_item(LONG index, IDispatch** node) override { return PutNode(node, list_.item(index)); }
  HRESULT get_length(LONG* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<LONG>(list_.length());
    return S_OK;
  }

 private:
  NodeList list_;
};

HRESULT PutList(IDispatch** out, NodeList list) {
  if (!out) return E_POINTER;
  ComPtr<NodeListObject> object = CreateInstance<NodeListObject>(std::move(list));
  // QueryInterface adds the caller's reference, and the local ComPtr drops its own on return.
  return object->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(out));
}

class NodeObject : public ComObject<DispatchImpl<IXMLDOMNode>, INodeAccess> {
 public:
  explicit NodeObject(Node node) : node_(std::move(node)) {}

  HRESULT get_nodeName(BSTR* name) override { return PutText(name, node_.nodeName()); }
  HRESULT get_nodeType(LONG* type) override {
    if (!type) return E_POINTER;
    *type = static_cast<LONG>(node_.nodeType());
    return S_OK;
  }
  HRESULT get_parentNode(IDispatch** node) override { return PutNode(node, node_.parentNode()); }
  HRESULT get_childNodes(IDispatch** list) override { return PutList(list, node_.childNodes()); }
  HRESULT get_firstChild(IDispatch** node) override { return PutNode(node, node_.firstChild()); }
  HRESULT get_nextSibling(IDispatch** node) override { return PutNode(node, node_.nextSibling()); }
  HRESULT get_text(BSTR* text) override { return PutText(text, node_.text()); }
  HRESULT get_xml(BSTR* xml) override { return PutText(xml, node_.xml()); }
  HRESULT selectNodes(BSTR xpath, IDispatch** list) override {
    // Cleared first so that a failed search leaves no stale pointer for the caller.
    if (list) *list = nullptr;
    NodeList found;
    HRESULT hr = node_.selectNodes(TextOf(xpath), found);
    if (FAILED(hr)) return hr;
    // With a null list pointer the search still runs, and PutList then reports E_POINTER.
    return PutList(list, std::move(found));
  }
  HRESULT selectSingleNode(BSTR xpath, IDispatch** node) override {
    if (node) *node = nullptr;
    Node found;
    HRESULT hr = node_.selectSingleNode(TextOf(xpath), found);
    if (FAILED(hr)) return hr;
    return PutNode(node, found);
  }
  HRESULT getAttribute(BSTR name, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    std::optional<std::wstring> text = node_.getAttribute(TextOf(name));
    // A missing attribute gives VT_NULL with S_FALSE rather than an error, which is what the
    // test's "none" lookup expects.
    if (!text) {
      value->vt = VT_NULL;
      return S_FALSE;
    }
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
    return S_OK;
  }

  const Node& TheNode() const override { return node_; }

 private:
  Node node_;
};

}  // namespace

ComPtr<IDispatch> NodeAsDispatch(const Node& node) {
  if (!node) return nullptr;
  ComPtr<NodeObject> object = CreateInstance<NodeObject>(node);
  ComPtr<IDispatch> out;
  // If QueryInterface fails, out stays null and the caller sees the same result as for a null
  // node.
  object->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(out.put()));
  return out;
}

Node NodeOfDispatch(IUnknown* object) {
  if (!object) return Node();
  ComPtr<INodeAccess> access;
  // NodeListObject and foreign objects fail this query and give a null node.
  if (FAILED(object->QueryInterface(IidOf<INodeAccess>(), reinterpret_cast<void**>(access.put())))) return Node();
  return access->TheNode();
}

}  // namespace Xml
