// The workspace's reply to "QueryCollectionWorkspace" (from the server): the input is the reply text
// as the adapter hands it over. When its result code is "Ok" (or "Warning"), each row of
// "//MethodResponse/UvoResult/xml/rs:data/z:row", up to the first row with fewer attributes than
// the first, gives the tree's data its values: the row's first attribute is the key, its second the
// revision, and each further one the value of the field the first row's attribute at that place
// names; the tree is then redrawn once. Nothing else is written, and nothing escapes.
#include <string>
#include <tuple>
#include <vector>

#include "Controls/Benchview/PdmWorkspace.h"
#include "Interfaces/LinkweaveTree.h"
#include "Linkweave/Dependency/DependencyGen1.h"
#include "Platform/Xml/Dom.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Stored = std::tuple<long, std::wstring, std::wstring, std::wstring, std::wstring>;

// The tree's data structure, keeping what it is given.
class RecordingData : public CDependencyGen1 {
 public:
  std::vector<Stored> stored;
  HRESULT SetObjectAttribute(long kind, BSTR key, BSTR revision, BSTR name, BSTR value) override {
    stored.emplace_back(kind, BstrToWstring(key), BstrToWstring(revision), BstrToWstring(name), BstrToWstring(value));
    return S_OK;
  }
};

class RecordingTree : public ComObject<DispatchImpl<IPdmTree>> {
 public:
  ComPtr<RecordingData> data = CreateInstance<RecordingData>();
  int refreshes = 0;
  HRESULT SetConnectionInfo(BSTR, BSTR, BSTR) override { return S_OK; }
  HRESULT NewDataStructure(BSTR, BSTR, IDependencyGen1**) override { return E_FAIL; }
  HRESULT GetDataStructure(IDependencyGen1** out) override {
    *out = data.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT Refresh() override {
    ++refreshes;
    return S_OK;
  }
  HRESULT RefreshSubTree(LONG) override { return S_OK; }
  HRESULT RefreshTreeNode(LONG) override { return S_OK; }
  HRESULT GetObjectInfo(LONG, BSTR*, BSTR*, BSTR*, BSTR*, BSTR*, BSTR*, BSTR*, VARIANT_BOOL*) override { return E_FAIL; }
  HRESULT SetWorkingDirectory(BSTR, BSTR) override { return S_OK; }
  HRESULT FindFileNode(BSTR, LONG*) override { return E_FAIL; }
  HRESULT SetCurrentRootDesignVariant(BSTR) override { return S_OK; }
  HRESULT GetObjectsCollection(VARIANT*, VARIANT*, VARIANT*) override { return E_FAIL; }
};

// What the reply must give the tree.
std::vector<Stored> Expected(std::wstring text, bool* redraw) {
  *redraw = false;
  if (text.rfind(L"<![CDATA[", 0) == 0) text = text.size() >= 12 ? text.substr(9, text.size() - 12) : std::wstring();
  Xml::Document doc;
  if (!doc.loadXML(text)) return {};
  const Xml::Node code = doc.selectSingleNode(L"//MethodResponse/ResultCode");
  if (!code || (code.text() != L"Ok" && code.text() != L"Warning")) return {};
  std::vector<Xml::Node> rows;
  for (const Xml::Node& row : doc.selectNodes(L"//MethodResponse/UvoResult/xml/rs:data/z:row")) rows.push_back(row);
  if (rows.empty()) return {};
  const Xml::NamedNodeMap first = rows.front().attributes();
  const long columns = first.length();
  if (columns == 0) return {};
  *redraw = true;
  const std::wstring kindName = first.item(0).nodeName();
  const long kind = kindName[0] == L'F' ? 0 : kindName[0] == L'D' ? 1 : 2;
  std::vector<Stored> out;
  for (const Xml::Node& row : rows) {
    const Xml::NamedNodeMap attributes = row.attributes();
    if (attributes.length() < columns) break;
    const std::wstring key = attributes.item(0).text();
    const std::wstring revision = columns < 2 ? std::wstring() : attributes.item(1).text();
    for (long c = 2; c < columns; ++c)
      out.emplace_back(kind, key, revision, first.item(c).nodeName(), attributes.item(c).text());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::AnswerEveryModal();
  const std::wstring text = fuzz::Text(data, size);
  ComPtr<RecordingTree> tree = CreateInstance<RecordingTree>();
  CWorkspaceQuery query(static_cast<IPdmTree*>(tree.get()));
  BSTR reply = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  query.OnQueryReply(_variant_t(), 0, nullptr, reply);
  SysFreeString(reply);

  bool redraw = false;
  const std::vector<Stored> expected = Expected(text, &redraw);
  fuzz::Check(tree->data->stored == expected, "the rows' values, and nothing else, go into the tree's data");
  fuzz::Check(tree->refreshes == (redraw ? 1 : 0), "the tree is redrawn once after a reply with rows");
  return 0;
}
