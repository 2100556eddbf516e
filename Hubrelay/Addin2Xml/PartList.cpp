// The part list of the item a header names: its children in the item's work-in-progress structure
// as of today ("HalvoPartList") and the item's own name ("HalvoQuery").
#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/MemberSupport.h"
#include "Hubrelay/Addin2Xml/ObjectSupport.h"
#include "Hubrelay/Addin2Xml/RequestDom.h"
#include "Hubrelay/Addin2Xml/Source.h"
#include "Hubrelay/PdmDocHeader/PdmDocHeaderRef.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Shared/TemplateFiller.h"

namespace hubrelay {

namespace {

// The fields of a part-list row the caller gets, in this order.
constexpr const wchar_t* kPartFields[] = {L"ITEM.ITEM_KEY", L"ITEM.REVISION", L"ITEM.ITEM_NAME",
                                          L"CHILD_LINKS.FIND_NO", L"CHILD_LINKS.QUANTITY"};

// The request is written as text: each select field as an opening and a closing tag.
std::wstring PartListRequest(const std::wstring& key, const std::wstring& revision, const std::wstring& today) {
  std::wstring request =
      L"<Request><Method><Name>HalvoPartList</Name><IN_OBJECT id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.ITEM_KEY\" value=\"" +
      EscapedValue(key) + L"\"/><ATTR id=\"ITEM.REVISION\" value=\"" + EscapedValue(revision) +
      L"\"/></ATTRS></IN_OBJECT><SelectFields>";
  for (const wchar_t* field : {L"ITEM.ITEM_KEY", L"ITEM.REVISION", L"ITEM.ITEM_NAME", L"CHILD_LINKS.FIND_NO",
                               L"CHILD_LINKS.QUANTITY", L"ITEM.STATUS", L"CHILD_LINKS.AS_REQUIRED",
                               L"CHILD_LINKS.DISPOSITION"})
    request += std::wstring(L"<") + field + L"></" + field + L">";
  request += L"</SelectFields><PARAMS><PARAM id=\"Mode\" value=\"WIP\"/><PARAM id=\"Date\" value=\"" +
             EscapedValue(today) + L"\"/></PARAMS></Method></Request>";
  return request;
}

std::wstring ItemNameRequest(const std::wstring& key, const std::wstring& revision) {
  CRequestDocument document;
  CRequestElement method = CRequestElement(document, L"Request").AddChild(L"Method");
  method.AddChildWithText(L"Name", L"HalvoQuery");
  CRequestElement control = method.AddChild(L"QueryControl");
  control.AddChildWithText(L"not_case_sensitive", L"0");
  control.AddChildWithText(L"active_version", L"0");
  control.AddChildWithText(L"max_rows", L"2000");
  CRequestElement select = method.AddChild(L"SelectFields");
  for (const wchar_t* field : {L"ITEM.ITEM_KEY", L"ITEM.REVISION", L"ITEM.ITEM_NAME"}) select.AddChildWithText(field, L"");
  method.AddChild(L"QUERIED_OBJECTS_LINKS").AddChild(L"Object").SetAttribute(L"title", L"ITEM");
  struct Condition {
    const wchar_t* relation;
    const wchar_t* field;
    const std::wstring& value;
  };
  for (const Condition& c : {Condition{L"", L"ITEM.ITEM_KEY", key}, Condition{L"AND", L"ITEM.REVISION", revision}}) {
    CRequestElement condition = method.AddChild(L"SimpleCondition");
    condition.AddChildWithText(L"Relation", c.relation);
    condition.AddChildWithText(L"Object", L"ITEM");
    condition.AddChildWithText(L"Field", c.field);
    condition.AddChildWithText(L"Condition", L"EQU");
    condition.AddChildWithText(L"Value", c.value);
  }
  return document.Xml();
}

}  // namespace

HRESULT CAddin2Xml::GetPartList(BSTR pdmDocHeader, BSTR* pRootItemDesc, VARIANT* pChildItems) {
  LogMessage("CAddin2Xml::GetPartList: Entering");
  if (!pChildItems) return E_POINTER;
  if (pRootItemDesc) *pRootItemDesc = nullptr;
  HRESULT result = S_OK;
  bool filling = false;  // the caller's list holds a new array not yet filled
  try {
    CPdmDocHeaderRef header(BstrToWstring(pdmDocHeader));
    const std::wstring key = header.GetItemId(), revision = header.GetItemRevision();
    CServerResponseParser parts(Post(PartListRequest(key, revision, GetDateText())));
    if (!parts.Ok()) CheckServerResponse(parts, __FILE__, __LINE__);
    Xml::NodeList rows = parts.GetDocument().selectNodes(kReplyRowsPath);
    // One element per row, stored in the caller's array as the rows are read.
    VariantClear(pChildItems);
    SAFEARRAY* children = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(rows.length()));
    if (!children) _com_issue_error(E_OUTOFMEMORY);
    pChildItems->vt = VT_ARRAY | VT_VARIANT;
    pChildItems->parray = children;
    filling = true;
    LONG index = 0;
    for (const Xml::Node& row : rows) {
      // A field that is null on the server is left out of its row: it reads as empty.
      std::vector<std::wstring> fields;
      for (const wchar_t* field : kPartFields) fields.push_back(row.getAttribute(field).value_or(L""));
      _variant_t child;
      PutStringList(&child.GetVARIANT(), fields);
      HRESULT hRes = SafeArrayPutElement(children, &index, &child.GetVARIANT());
      HUBRELAY_ASSERT(hRes == S_OK, kAddin2XmlSource, __LINE__);
      hRes = VariantClear(&child.GetVARIANT());
      HUBRELAY_ASSERT(hRes == S_OK, kAddin2XmlSource, __LINE__);
      ++index;
    }
    filling = false;

    if (pRootItemDesc) {
      CServerResponseParser name(Post(ItemNameRequest(key, revision)));
      if (!name.Ok()) CheckServerResponse(name, __FILE__, __LINE__);
      ReplaceBstr(pRootItemDesc,
                  SelectNodeText(name.GetDocument(), std::wstring(kReplyRowsPath) + L"/@ITEM.ITEM_NAME"));
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    result = FAILED(e.Error()) ? e.Error() : E_FAIL;
  } catch (...) {
    LogCaughtUnknown();
    result = E_FAIL;
  }
  // A list that failed while it was filled is not handed back half-filled.
  if (filling) VariantClear(pChildItems);
  LogMessage("CAddin2Xml::GetPartList: Leaving");
  return result;
}

}  // namespace hubrelay
