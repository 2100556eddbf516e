// The workspace's late-bound wrappers of the components it does not host directly, its request
// builder and its reduced reply parser.
//
//   IWininetPostAsync63  "MorvHttpAdapter.WininetPostAsync" in the "Http63.txt" mode: post(...)
//   IWininetPostAsync    the same adapter otherwise: Init(server, port, path, file-transfer path),
//                        then PostData(request, &second, &first, &text)
//   ICtlTabsControl      the hosted property panel "vixgenproperty.ctlgenproperty"
//   IHubrelayAppDisp     the hub "Hubrelay.HubrelayApp": VIXInvokeAction
// Each member follows the driver's protocol (Shared/DispatchDriver.h): an unknown member name shows
// the driver's box and gives an empty result; a failed invocation raises _com_error (ListIndex and
// VIXInvokeAction never raise); a result of another type than expected gives the empty result.
#pragma once

#include <string>

#include "Platform/Xml/Dom.h"
#include "Shared/DispatchDriver.h"

// Request building on a DOM document; no state of its own.
class CXmlBuilderUtils {
 public:
  virtual ~CXmlBuilderUtils() = default;
  // A new element of that name appended as the parent's last child.
  static Xml::Node AddElement(Xml::Document& doc, Xml::Node& parent, const wchar_t* name);
  // The same with the element's typed value set to `value`.
  static Xml::Node AddElementWithValue(Xml::Document& doc, Xml::Node& parent, const wchar_t* name,
                                       const VARIANT& value);
  // A new attribute of that name set on the element.
  static Xml::Node AddAttribute(Xml::Document& doc, Xml::Node& element, const wchar_t* name);
  static Xml::Node AddAttributeWithValue(Xml::Document& doc, Xml::Node& element, const wchar_t* name,
                                         const VARIANT& value);
  // "<Request>" + the connection-information block + the request from its first "<Method>" up to
  // and including its first "</Request>" (to its end when it has none). Raises E_INVALIDARG for a
  // request without "<Method>".
  static std::wstring InsertConnectionInfo(const std::wstring& request, const std::wstring& connectionInfo);
};

class IWininetPostAsync63 : public CComDispatchDriverCached, public CXmlBuilderUtils {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  _bstr_t post(const _bstr_t& server, LONG port, const _bstr_t& path, const _bstr_t& request, LONG* first,
               LONG* second, BSTR* text);
};

class IWininetPostAsync : public CComDispatchDriverCached, public CXmlBuilderUtils {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  // "Init" with the constant file-transfer path, then "PostData" (the two longs change places).
  _bstr_t post(const _bstr_t& server, LONG port, const _bstr_t& path, const _bstr_t& request, LONG* first,
               LONG* second, BSTR* text);
};

class ICtlTabsControl : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  void clsConfiguration(IDispatch* configuration);
  void ParentType(const _bstr_t& type);
  _bstr_t ParentType();
  void ParentKeys(const VARIANT& keys);
  void ParentKeys(const std::wstring* keys, int count);
  _variant_t ParentKeys();  // kept only with base type VT_BSTR
  void ParentValues(const VARIANT& values);
  void ParentValues(const std::wstring* values, int count);
  _variant_t ParentValues();  // kept only with base type VT_BSTR
  void Refresh();
  void cacheFilePrefix(const _bstr_t& prefix);
  void Load(SHORT value);
  void CloseMe();
  ComPtr<IDispatch> objEvents();
  ComPtr<IDispatch> ActiveControl();
  _bstr_t SelectedObject();
  void SelectPageFromList(SHORT index);
  _bstr_t QueryObjectType();
  SHORT ListIndex();  // never raises: 0 on a failure or a result that is no VT_I2
  void RefreshConnection();
  _variant_t SelectedValues();  // kept only with base type VT_VARIANT
  _variant_t SelectedKeys();
};

class IHubrelayAppDisp : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  // The invocation's HRESULT (its result value is ignored); DISP_E_UNKNOWNNAME when the hub object
  // does not know the member (nothing is called then).
  HRESULT VIXInvokeAction(const _bstr_t& objectName, const _bstr_t& objectKey, const _bstr_t& objectRevision,
                          const _bstr_t& originatingApp, LONG action, IDispatch* callingApp);
};

// The reply parser, reduced to the result code and the first message.
class CServerResponseParser {
 public:
  // A reply wrapped in "<![CDATA[" ... "]]>" is unwrapped first. A reply that does not parse is
  // noticed by Ok.
  explicit CServerResponseParser(const std::wstring& reply);
  virtual ~CServerResponseParser() = default;
  // Whether "//MethodResponse/ResultCode" is "Ok" ("Warning" counts as "Ok"); otherwise keeps the
  // first message's ID. Raises E_POINTER when the reply has no such node.
  bool Ok();
  _bstr_t GetLastMessage() const { return m_lastMessage; }

 private:
  Xml::Document m_doc;
  Xml::Node m_query;
  _bstr_t m_reply;
  _bstr_t m_lastMessage;
};

// Cuts the text into pieces of the width (at most 80 characters) for a debugger trace; the pieces
// go nowhere, so tracing changes nothing.
void PrintBuffer(const wchar_t* caption, const std::wstring& text, int width);
