// A DOM node offered as an object: IXMLDOMNode (an IDispatch) over a node of Dom.h, for the calls
// that hand a piece of a document to another component (a hosted control's Init, the property
// panel's configuration). The object holds its node (and so its document) alive; it is the node
// itself, not a copy, so changes through either side show on the other.
//
// Late-bound members, as the platform's DOM names them: nodeName, nodeType, text, xml, parentNode,
// firstChild, nextSibling, childNodes (an IXMLDOMNodeList: length, item), getAttribute (null for a
// missing attribute), selectSingleNode and selectNodes (XPath 1.0, as Node's).
#pragma once

#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Unknown.h"
#include "Platform/Xml/Dom.h"

namespace Xml {

struct IXMLDOMNode : IDispatch {
  static constexpr IID kIid = MakeGuid("{2933BF80-7B36-11D2-B20E-00C04F983E60}");
  virtual HRESULT get_nodeName(BSTR* name) = 0;
  virtual HRESULT get_nodeType(LONG* type) = 0;
  virtual HRESULT get_parentNode(IDispatch** node) = 0;
  virtual HRESULT get_childNodes(IDispatch** list) = 0;
  virtual HRESULT get_firstChild(IDispatch** node) = 0;
  virtual HRESULT get_nextSibling(IDispatch** node) = 0;
  virtual HRESULT get_text(BSTR* text) = 0;
  virtual HRESULT get_xml(BSTR* xml) = 0;
  virtual HRESULT selectNodes(BSTR xpath, IDispatch** list) = 0;
  virtual HRESULT selectSingleNode(BSTR xpath, IDispatch** node) = 0;
  virtual HRESULT getAttribute(BSTR name, VARIANT* value) = 0;

 protected:
  ~IXMLDOMNode() = default;
};

struct IXMLDOMNodeList : IDispatch {
  static constexpr IID kIid = MakeGuid("{2933BF82-7B36-11D2-B20E-00C04F983E60}");
  virtual HRESULT get_item(LONG index, IDispatch** node) = 0;  // null outside the list
  virtual HRESULT get_length(LONG* length) = 0;

 protected:
  ~IXMLDOMNodeList() = default;
};

inline constexpr DispMember kXmlDomNodeMembers[] = {
    DispPropGet<&IXMLDOMNode::get_nodeName>(L"nodeName", 2),
    DispPropGet<&IXMLDOMNode::get_nodeType>(L"nodeType", 4),
    DispPropGet<&IXMLDOMNode::get_parentNode>(L"parentNode", 6),
    DispPropGet<&IXMLDOMNode::get_childNodes>(L"childNodes", 7),
    DispPropGet<&IXMLDOMNode::get_firstChild>(L"firstChild", 8),
    DispPropGet<&IXMLDOMNode::get_nextSibling>(L"nextSibling", 11),
    DispPropGet<&IXMLDOMNode::get_text>(L"text", 24),
    DispPropGet<&IXMLDOMNode::get_xml>(L"xml", 27),
    DispMethod<&IXMLDOMNode::selectNodes>(L"selectNodes", 29),
    DispMethod<&IXMLDOMNode::selectSingleNode>(L"selectSingleNode", 30),
    DispMethod<&IXMLDOMNode::getAttribute>(L"getAttribute", 80),
};
inline constexpr DispatchTable kXmlDomNodeTable(IXMLDOMNode::kIid, kXmlDomNodeMembers);
inline const DispatchTable& DispatchTableFor(IXMLDOMNode*) { return kXmlDomNodeTable; }

inline constexpr DispMember kXmlDomNodeListMembers[] = {
    DispPropGet<&IXMLDOMNodeList::get_item>(L"item", 0),
    DispPropGet<&IXMLDOMNodeList::get_length>(L"length", 74),
};
inline constexpr DispatchTable kXmlDomNodeListTable(IXMLDOMNodeList::kIid, kXmlDomNodeListMembers);
inline const DispatchTable& DispatchTableFor(IXMLDOMNodeList*) { return kXmlDomNodeListTable; }

// The node as an object (one reference for the caller); null for a null node.
ComPtr<IDispatch> NodeAsDispatch(const Node& node);
// The node behind an object that NodeAsDispatch made; a null node for any other object (or null).
Node NodeOfDispatch(IUnknown* object);

}  // namespace Xml
