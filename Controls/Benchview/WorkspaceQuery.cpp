// Refresh: the asynchronous "QueryCollectionWorkspace" requests and their answers.
#include "Controls/Benchview/PdmWorkspace.h"

#include <limits>

#include "Interfaces/LinkweaveTree.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/OleAuto/Strings.h"
#include "Shared/ClientWrappers.h"

namespace {

constexpr const wchar_t* kServerPath = L"/VIXServer/vix";
constexpr const wchar_t* kAdapterProgId = L"MorvHttpAdapter.WininetPostAsync";

// Yields an empty pointer when object is null or does not support T, since COM leaves the out
// pointer null on failure.
template <class T>
ComPtr<T> QueryAs(IUnknown* object) {
  ComPtr<T> out;
  if (object) object->QueryInterface(IidOf<T>(), reinterpret_cast<void**>(out.put()));
  return out;
}

_variant_t TextArg(const std::wstring& s) { return _variant_t(s.c_str()); }

// The false flag makes _bstr_t take ownership of the BSTR returned by GetString instead of copying
// it. A null or empty cell gives an empty string.
std::wstring CellText(CDpOleVariant2Dim& table, long row, long column) {
  _bstr_t cell(table.GetString(row, column, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
  return cell.length() ? std::wstring(static_cast<const wchar_t*>(cell)) : std::wstring();
}

// Non-string arguments are converted, e.g. a VT_I4 of 42 becomes "42". A value that cannot be
// converted gives an empty _bstr_t.
_bstr_t ArgText(const VARIANT& v) {
  if (v.vt == VT_BSTR) return _bstr_t(v.bstrVal);
  _variant_t copy;
  if (FAILED(VariantChangeType(&copy.GetVARIANT(), &v, 0, VT_BSTR))) return _bstr_t();
  return _bstr_t(copy.bstrVal);
}

}  // namespace

// ---- CWorkspaceQuery ------------------------------------------------------------------------------

std::wstring CWorkspaceQuery::BuildWorkspaceQuery(const std::wstring& kind, const VARIANT& table) {
  // An empty collection produces an empty request, which PostRequest treats as nothing to send.
  if (table.vt == VT_EMPTY) return std::wstring();
  try {
    // For kind "ITEM" this gives "ITEM.ITEM_KEY", "ITEM.REVISION", "ITEM.ITEM_NAME" and
    // "ITEM.STATUS".
    const std::wstring keyField = kind + L"." + kind + L"_KEY";
    const std::wstring revField = kind + L".REVISION";
    const std::wstring nameField = kind + L"." + kind + L"_NAME";
    const std::wstring statusField = kind + L".STATUS";

    Xml::Document doc;
    Xml::Node request = doc.createElement(L"Request");
    // _com_issue_error throws a _com_error, which the catch below turns into an empty request.
    if (!request || !doc.appendChild(request)) _com_issue_error(E_FAIL);
    request = doc.documentElement();
    Xml::Node method = CXmlBuilderUtils::AddElement(doc, request, L"Method");
    CXmlBuilderUtils::AddElementWithValue(doc, method, L"Name", TextArg(L"QueryCollectionWorkspace"));
    Xml::Node select = CXmlBuilderUtils::AddElement(doc, method, L"SelectFields");
    for (const std::wstring* field : {&keyField, &revField, &nameField, &statusField})
      CXmlBuilderUtils::AddElement(doc, select, field->c_str());

    // The table is copied so the 2-D reader works on a local variant rather than the caller's.
    _variant_t copy(table);
    CDpOleVariant2Dim rows(&copy.GetVARIANT());
    const long count = rows.GetNumElements(true);
    const _variant_t kindText = TextArg(kind);
    for (long r = 0; r < count; ++r) {
      const std::wstring key = CellText(rows, r, 0);
      const std::wstring revision = CellText(rows, r, 1);
      Xml::Node object = CXmlBuilderUtils::AddElement(doc, method, L"IN_OBJECT");
      CXmlBuilderUtils::AddAttributeWithValue(doc, object, L"id", kindText);
      Xml::Node attrs = CXmlBuilderUtils::AddElement(doc, object, L"ATTRS");
      // A row with an empty key or revision still gets its IN_OBJECT and an empty ATTRS, just no
      // ATTR children.
      if (key.empty() || revision.empty()) continue;
      Xml::Node keyAttr = CXmlBuilderUtils::AddElement(doc, attrs, L"ATTR");
      CXmlBuilderUtils::AddAttributeWithValue(doc, keyAttr, L"id", TextArg(keyField));
      CXmlBuilderUtils::AddAttributeWithValue(doc, keyAttr, L"value", TextArg(key));
      Xml::Node revAttr = CXmlBuilderUtils::AddElement(doc, attrs, L"ATTR");
      CXmlBuilderUtils::AddAttributeWithValue(doc, revAttr, L"id", TextArg(revField));
      CXmlBuilderUtils::AddAttributeWithValue(doc, revAttr, L"value", TextArg(revision));
    }
    return doc.xml();
  } catch (const _com_error&) {
    return std::wstring();
  }
}

// Does nothing when the adapter reports a failure, or when the parser rejects the reply. Otherwise
// it reads every row of the answer, stores each attribute value in the tree's data structure, and
// then refreshes the tree.
void CWorkspaceQuery::OnQueryReply(const VARIANT&, LONG failed, BSTR, BSTR reply) {
  if (failed != 0) return;
  try {
    CServerResponseParser parser(BstrToWstring(reply));
    if (!parser.Ok()) return;
    // The parser keeps its own document; the rows are read from one loaded here.
    Xml::Document doc;
    std::wstring text = BstrToWstring(reply);
    // A reply wrapped as "<![CDATA[...]]>" loses its first 9 and last 3 characters, e.g.
    // "<![CDATA[<a/>]]>" (16 chars) gives substr(9, 4) = "<a/>". A wrapped text shorter than 12
    // characters becomes empty.
    if (text.rfind(L"<![CDATA[", 0) == 0) text = text.size() >= 12 ? text.substr(9, text.size() - 12) : std::wstring();
    doc.loadXML(text);
    Xml::NodeList rows = doc.selectNodes(L"//MethodResponse/UvoResult/xml/rs:data/z:row");
    if (rows.length() == 0) return;
    // Column names come only from the first row; every later row is read by position against them.
    Xml::NamedNodeMap first = rows.item(0).attributes();
    const long columns = first.length();
    if (columns == 0) return;
    ComPtr<IPdmTree> tree = QueryAs<IPdmTree>(m_tree.get());
    if (!tree) return;
    ComPtr<IDependencyGen1> data;
    if (FAILED(tree->GetDataStructure(data.put())) || !data) return;

    std::vector<_bstr_t> names;
    names.reserve(static_cast<std::size_t>(columns));
    for (long c = 0; c < columns; ++c) names.emplace_back(first.item(c).nodeName().c_str());
    const std::wstring column0 = BstrToWstring(names[0].GetBSTR());
    // Picks the first argument of SetObjectAttribute from the first letter of column 0: 'F' gives
    // 0, 'D' gives 1, and anything else (including an empty name) gives 2.
    const long kind = !column0.empty() && column0[0] == L'F' ? 0 : !column0.empty() && column0[0] == L'D' ? 1 : 2;

    for (const Xml::Node& row : rows) {
      Xml::NamedNodeMap attributes = row.attributes();
      if (attributes.length() < columns) break;  // a short row ends the handling; what was stored stays
      // Column 0 is the key and column 1 the revision. With a single column the revision index
      // falls back to 0, and the next line then blanks it.
      _bstr_t key(attributes.item(0).text().c_str()), revision(attributes.item(1 < columns ? 1 : 0).text().c_str());
      if (columns < 2) revision = _bstr_t(L"");
      // Only columns from index 2 on are stored as attributes, each under the name that column has
      // in the first row.
      for (long c = 2; c < columns; ++c) {
        _bstr_t value(attributes.item(c).text().c_str());
        data->SetObjectAttribute(kind, key, revision, names[static_cast<std::size_t>(c)], value);
      }
    }
    RefreshTree();
  } catch (...) {
    // Nothing escapes into the adapter; values already stored stay.
  }
}

// Returns 1 when there is no tree or a non-COM exception is thrown, and the error code of a thrown
// _com_error. Otherwise it returns whatever the tree's Refresh returns.
LONG CWorkspaceQuery::RefreshTree() {
  try {
    ComPtr<IPdmTree> tree = QueryAs<IPdmTree>(m_tree.get());
    if (!tree) return 1;
    return tree->Refresh();
  } catch (const _com_error& e) {
    return e.Error();
  } catch (...) {
    return 1;
  }
}

// ---- CPdmWorkspace: Refresh and posting -----------------------------------------------------------

HRESULT CPdmWorkspace::Refresh() {
  // Returns S_OK on every path, so a caller never sees whether the tree, the data structure or the
  // collection read failed.
  if (!m_query) return S_OK;
  try {
    m_query->RefreshTree();
    if (!m_treeControl) return S_OK;
    ComPtr<IPdmTree> tree = QueryAs<IPdmTree>(m_treeControl.get());
    if (!tree) return S_OK;
    ComPtr<IDependencyGen1> data;
    if (FAILED(tree->GetDataStructure(data.put())) || !data) return S_OK;
    _variant_t files, documents, items;
    HRESULT hr = data->GetObjectsCollection(&files.GetVARIANT(), &documents.GetVARIANT(), &items.GetVARIANT());
    if (FAILED(hr)) return S_OK;
    // Posts two independent requests, ITEM first and then DOC; the files collection is fetched but
    // not queried. An empty collection yields an empty request, which PostRequest turns into a
    // panel clear.
    PostRequest(CWorkspaceQuery::BuildWorkspaceQuery(L"ITEM", items));
    PostRequest(CWorkspaceQuery::BuildWorkspaceQuery(L"DOC", documents));
  } catch (...) {
  }
  return S_OK;
}

HRESULT CPdmWorkspace::GetConnectionInfo(_bstr_t* server, _bstr_t* port, _bstr_t* connectionInfo) {
  *server = _bstr_t();
  *port = _bstr_t();
  *connectionInfo = _bstr_t();
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(L"vixconn2.IConnect", &clsid);
  if (FAILED(hr)) return hr;
  ComPtr<IDispatch> dispatch;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, dispatch.put());
  if (FAILED(hr)) return hr;
  IConnect connect(dispatch.get());
  // The empty name is tried only when "QK" answers VARIANT_FALSE; any other value goes straight to
  // the VARIANT_TRUE check.
  VARIANT_BOOL connected = connect.IsConnected(_bstr_t(L"QK"));
  if (connected == VARIANT_FALSE) connected = connect.IsConnected(_bstr_t(L""));
  // When not connected, S_OK returns with all three outputs empty. PostRequest then clears the
  // panel because the connection info is empty.
  if (connected != VARIANT_TRUE) return S_OK;
  *connectionInfo = connect.ConnectInfo(_bstr_t(L"QK"));
  PrintBuffer(L"Connection Info:", BstrToWstring(connectionInfo->GetBSTR()), 120);
  _variant_t details = connect.ConfigDetails();
  if (details.vt != VT_EMPTY) {
    CDpOleVariant2Dim rows(&details.GetVARIANT());
    // The component's table may start at any index: rows and columns count from its lower bounds.
    const long count = rows.GetNumElements(true);
    const long firstRow = rows.GetLowerBound(true), firstColumn = rows.GetLowerBound(false);
    for (long r = 0; r < count; ++r) {
      const std::wstring name = CellText(rows, firstRow + r, firstColumn);
      // Names must match exactly; a later row with the same name overwrites an earlier one.
      if (name == L"ServerName") *server = _bstr_t(CellText(rows, firstRow + r, firstColumn + 1).c_str());
      else if (name == L"PortNumber") *port = _bstr_t(CellText(rows, firstRow + r, firstColumn + 1).c_str());
    }
  }
  return S_OK;
}

void CPdmWorkspace::ClearPanel() {
  if (!PanelBound()) return;
  // Empty variants reset both the keys and the values before the panel redraws.
  m_panel.ParentKeys(_variant_t());
  m_panel.ParentValues(_variant_t());
  m_panel.Refresh();
}

LONG CPdmWorkspace::PostRequest(const std::wstring& request) {
  // A connection component that reports no "PortNumber" row leaves the port at 8080.
  LONG port = 8080;
  LONG status = 0;
  if (!request.empty()) {
    _bstr_t server, portText, info;
    // A call of the connection component that fails ends the refresh (Refresh catches it): nothing
    // is posted, to no half-known server, and the panel keeps what it shows.
    status = GetConnectionInfo(&server, &portText, &info);
    // The members are overwritten on each post, with empty strings when the component gave
    // nothing.
    m_serverName = BstrToWstring(server.GetBSTR());
    m_portText = BstrToWstring(portText.GetBSTR());
    m_connectionInfo = BstrToWstring(info.GetBSTR());
    if (!m_portText.empty()) {
      // Read as the runtime reads a 32-bit long: a number beyond it stands at the nearest end,
      // never wraps round to another port.
      const long value = std::wcstol(m_portText.c_str(), nullptr, 10);
      port = value > std::numeric_limits<LONG>::max()   ? std::numeric_limits<LONG>::max()
             : value < std::numeric_limits<LONG>::min() ? std::numeric_limits<LONG>::min()
                                                        : static_cast<LONG>(value);
    }
  }
  // Returns 0 for an empty request, or the connection lookup's result when no connection info was
  // obtained.
  if (m_connectionInfo.empty() || request.empty()) {
    ClearPanel();
    return status;
  }

  // In the 6.3 mode one adapter is created and then reused. In the older mode m_post63 is never
  // bound, so each post creates a new adapter, kept in m_olderAdapters until its reply removes it.
  if (!m_post63.GetDispatch()) {
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(kAdapterProgId, &clsid);
    ComPtr<IDispatch> adapter;
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, adapter.put());
    if (FAILED(hr)) return hr;
    ++m_adaptersCreated;
    if (m_http63) {
      m_post63.Bind(adapter.get());
      m_post63Sink = std::make_unique<CWorkspaceSink>(kPostEventsIid, nullptr);
      // Only event 1 carries a reply; events 2 to 4 are accepted and ignored.
      m_post63Sink->Sink().On(1, [this](std::span<VARIANT> args) {
        OnAdapterReply(args, nullptr);
        return S_OK;
      });
      for (DISPID id = 2; id <= 4; ++id) m_post63Sink->Sink().On(id, [](std::span<VARIANT>) { return S_OK; });
      m_post63Sink->Connect(adapter.get());
    } else {
      m_post.Bind(adapter.get());
      auto older = std::make_unique<OlderAdapter>();
      older->adapter = adapter;
      older->sink = std::make_unique<CWorkspaceSink>(kPostEventsIid, nullptr);
      // The raw pointer identifies this entry when its reply arrives. It stays valid because the
      // vector's unique_ptr owns the object until OnAdapterReply erases it.
      OlderAdapter* raw = older.get();
      older->sink->Sink().On(1, [this, raw](std::span<VARIANT> args) {
        OnAdapterReply(args, raw);
        return S_OK;
      });
      older->sink->Connect(adapter.get());
      m_olderAdapters.push_back(std::move(older));
    }
  }

  const std::wstring full = CXmlBuilderUtils::InsertConnectionInfo(request, m_connectionInfo);
  BSTR text = nullptr;
  _bstr_t server(m_serverName.c_str()), path(kServerPath), body(full.c_str());
  // The reply is not read from text here, which is freed at once; answers come back through the
  // sink's event 1.
  if (m_http63) m_post63.post(server, port, path, body, &m_requestSlot, &status, &text);
  else m_post.post(server, port, path, body, &m_requestSlot, &status, &text);
  SysFreeString(text);
  return status;
}

void CPdmWorkspace::OnAdapterReply(std::span<VARIANT> args, OlderAdapter* older) {
  // Expects args[0] to be passed through, args[1] to hold the failure flag, args[2] the failure
  // text and args[3] the reply. A flag that cannot be converted to VT_I4 counts as success.
  if (args.size() >= 4) {
    // Only a live tree hears answers: none while the window is destroyed.
    if (std::shared_ptr<CWorkspaceQuery> query = m_query) {
      _variant_t failedValue;
      LONG failed = 0;
      if (SUCCEEDED(VariantChangeType(&failedValue.GetVARIANT(), &args[1], 0, VT_I4))) failed = failedValue.lVal;
      _bstr_t failureText = ArgText(args[2]);
      _bstr_t reply = ArgText(args[3]);
      query->OnQueryReply(args[0], failed, failureText.GetBSTR(), reply.GetBSTR());
    }
  }
  if (!older) return;
  // An adapter of the older mode has done its one post: it goes, with its sink.
  for (auto it = m_olderAdapters.begin(); it != m_olderAdapters.end(); ++it) {
    if (it->get() != older) continue;
    // Unbinds m_post from this adapter before erase destroys the entry that owns it.
    if (m_post.GetDispatch() == older->adapter.get()) m_post.Bind(nullptr);
    // Erasing invalidates the iterator, so the loop stops here.
    m_olderAdapters.erase(it);
    break;
  }
}
