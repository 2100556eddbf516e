// Table fields and title blocks: the attribute names of a server table by attribute type, the
// title-block values of a file's document, item and dataset ("ReadTitleBlock",
// "ReadTitleBlockIgnoreItem"), the title block written back ("Register"), and the system fields no
// client may write.
#include <map>
#include <set>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/MemberSupport.h"
#include "Hubrelay/Addin2Xml/ObjectSupport.h"
#include "Hubrelay/Addin2Xml/ObjectTables.h"
#include "Hubrelay/Addin2Xml/RequestDom.h"
#include "Hubrelay/Addin2Xml/Source.h"
#include "Hubrelay/PdmDocHeader/HeaderInfo.h"
#include "Hubrelay/PdmDocHeader/PdmDocHeaderRef.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Shared/LocaleUtility.h"

namespace hubrelay {

namespace {

// The item condition of a title block read through the document when no preference names one.
constexpr const wchar_t* kItemClassCondition =
    L"<SimpleCondition><Relation>AND</Relation><TableAlias>TRG</TableAlias><Field>ITEM_CLASS</Field>"
    L"<Condition>EQU</Condition><Value>6</Value></SimpleCondition>";

// The key and revision of one object kind in a header.
struct KindKey {
  const wchar_t* kind;
  const wchar_t* keyField;
  std::wstring key, revision;
};

}  // namespace

// Builds a request with the method name and the table as its class, posts it, and keeps the
// ATTR_NAME of each reply row whose ATTR_TYPE bit is set in attrTypeIn. A mask of 0 matches no
// row, so the list comes back empty. A type that maps to bit 0 is skipped under any mask.
HRESULT CAddin2Xml::GetTableFields(BSTR tableNameIn, LONG attrTypeIn, VARIANT* pFieldNamesOut) {
  LogMessage("CAddin2Xml::GetTableFields: Entering");
  if (!pFieldNamesOut) return E_POINTER;
  HRESULT result = S_OK;
  try {
    CRequestDocument document;
    CRequestElement method = CRequestElement(document, L"Request").AddChild(L"Method");
    method.AddChildWithText(L"Name", L"GetTableFields");
    method.AddChildWithText(L"Class", BstrToWstring(tableNameIn));
    CServerResponseParser parser(Post(document.Xml()));
    // A refusal is the server's answer, not a fault of the hub: its text is shown and the call fails.
    if (!parser.Ok()) CheckServerResponse(parser, __FILE__, __LINE__);
    // Any error raised inside the try, such as a missing rs:data or a row without ATTR_TYPE or
    // ATTR_NAME, is turned into the returned status by CaughtStatus.
    Xml::Node data = parser.GetDocument().selectSingleNode(kReplyDataPath);
    if (!data) RaiseWithDescription(E_POINTER, L"The reply to GetTableFields holds no rs:data.");
    std::vector<std::wstring> names;
    for (const Xml::Node& row : data.childNodes()) {
      if (row.nodeType() != Xml::NODE_ELEMENT) continue;
      std::optional<std::wstring> type = row.getAttribute(L"ATTR_TYPE");
      if (!type) RaiseWithDescription(E_POINTER, L"A row of GetTableFields has no ATTR_TYPE.");
      const long bit = AttributeTypeBit(*type);
      if (bit == 0 || (attrTypeIn & bit) == 0) continue;
      std::optional<std::wstring> name = row.getAttribute(L"ATTR_NAME");
      if (!name) RaiseWithDescription(E_POINTER, L"A row of GetTableFields has no ATTR_NAME.");
      names.push_back(*name);
    }
    // The output is written only after every row has been read, so a call that fails leaves the
    // caller's VARIANT as it was.
    PutStringList(pFieldNamesOut, names);
  } catch (...) {
    result = CaughtStatus();
  }
  LogMessage("CAddin2Xml::GetTableFields: Leaving");
  return result;
}

// Groups the names by kind (DOC, ITEM, DATASET) and posts at most one read per kind. Each value is
// then put back at its name's index. Names of any other kind, or of a kind the header has no key
// for, keep an empty value.
HRESULT CAddin2Xml::ReadTitleBlockInfo(BSTR fileName, BSTR pdmDocHeader, VARIANT attributeNamesIn,
                                       VARIANT* pAttributeValuesOut) {
  LogMessage("CAddin2Xml::ReadTitleBlockInfo: Entering");
  if (!pAttributeValuesOut) return E_POINTER;
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::ReadTitleBlockInfo\n");
  log.Text(fileName);
  log.Text(pdmDocHeader);
  log.List(&attributeNamesIn);
  HRESULT result = S_OK;
  try {
    const std::vector<std::wstring> names = ReadStringList(attributeNamesIn);
    std::vector<AttributeText> parts;
    parts.reserve(names.size());
    for (const std::wstring& name : names) parts.push_back(SplitAttributeName(name));
    // Each value starts empty, so any name that is never read comes back as an empty string at its
    // own index.
    std::vector<std::wstring> values(names.size());

    // The process locale is put back when the call ends.
    CLocaleUtility locale;
    CPdmDocHeaderRef header(BstrToWstring(pdmDocHeader));
    const std::wstring docKey = header.GetDocId(), docRevision = header.GetDocRevision();
    KindKey kinds[] = {{L"DOC", L"DOC_KEY", docKey, docRevision},
                       {L"ITEM", L"ITEM_KEY", header.GetItemId(), header.GetItemRevision()},
                       {L"DATASET", L"DSET_KEY", header.GetDatasetId(), header.GetDatasetRevision()}};
    // When no condition is set in the preferences, the BSTR is null and the built-in ITEM_CLASS
    // condition is used instead.
    const bool ignoreItems = ServerPreferences().IgnoreItems(vendorId_);
    const _bstr_t& preferredCondition = ServerPreferences().GetReadItemTitleBlockCondition();
    const std::wstring itemCondition =
        preferredCondition.GetBSTR() ? std::wstring(preferredCondition.str()) : std::wstring(kItemClassCondition);

    // The names of each kind, in the order given.
    std::map<std::wstring, std::vector<std::size_t>> byKind;
    // Holds the indexes of each kind's names in their given order, for example DOC maps to {0, 1,
    // 4}. Both the select list and the filling of values walk these indexes.
    for (std::size_t i = 0; i < parts.size(); ++i) byKind[parts[i].object].push_back(i);

    for (const KindKey& kind : kinds) {
      const bool item = std::wstring_view(kind.kind) == L"ITEM";
      // An item without a key is read through the document's link, but only when items are
      // ignored. Any other kind without a key is skipped, and so sends nothing.
      const bool throughDocument = item && kind.key.empty();
      if (kind.key.empty() && !(item && ignoreItems)) continue;
      auto named = byKind.find(kind.kind);
      if (named == byKind.end()) continue;

      std::wstring select;
      std::set<std::wstring> seen;
      for (std::size_t i : named->second) {
        const std::wstring& field = parts[i].field;
        // The field goes into the select list as raw markup, so a field that is not a name is
        // refused before this kind's request is built.
        if (!IsFieldName(field))
          RaiseWithDescription(E_INVALIDARG, L"\"" + names[i] + L"\" does not name a field of the server.");
        // A field asked for twice is selected once. Both indexes are still filled from the same
        // row attribute.
        if (seen.insert(field).second) select += L"<TRG." + field + L"></TRG." + field + L">";
      }

      auto askThroughDocument = [&](const std::wstring& condition) {
        // Fields: the select fields, the object, the document's key and revision, the item condition.
        return FillRequest(L"ReadTitleBlockIgnoreItem.xml",
                           {TemplateField::Raw(select), TemplateField::Text(L"ITEM"), TemplateField::Text(docKey),
                            TemplateField::Text(docRevision), TemplateField::Raw(condition)});
      };
      // Fields: the select fields, the object, its key field, its key and revision.
      std::wstring request =
          throughDocument ? askThroughDocument(itemCondition)
                          : FillRequest(L"ReadTitleBlock.xml",
                                        {TemplateField::Raw(select), TemplateField::Text(kind.kind),
                                         TemplateField::Text(kind.keyField), TemplateField::Text(kind.key),
                                         TemplateField::Text(kind.revision)});
      // Held by a pointer so that a retry can replace this reply.
      auto parser = std::make_unique<CServerResponseParser>(Post(request));
      // A kind whose request fails is reported; its values stay empty and the others are read.
      auto reported = [this](CServerResponseParser& reply) {
        if (reply.Ok()) return false;
        try {
          CheckServerResponse(reply, __FILE__, __LINE__);
        } catch (const _com_error& e) {
          LogCaught(e);
        }
        return true;
      };
      if (reported(*parser)) continue;
      Xml::Node row = parser->GetDocument().selectSingleNode(kReplyFirstRowPath);
      // When no row matches and items are ignored, the item is asked for again through the
      // document with no condition, whether or not the header had an item key.
      if (!row && item && ignoreItems) {
        parser = std::make_unique<CServerResponseParser>(Post(askThroughDocument(L"")));
        if (reported(*parser)) continue;
        row = parser->GetDocument().selectSingleNode(kReplyFirstRowPath);
      }
      if (!row) continue;
      for (std::size_t i : named->second) {
        // A field the row lacks is null on the server: its value stays empty.
        std::wstring value = row.getAttribute(parts[i].field).value_or(L"");
        // Only the values of date attributes are reformatted for the user's locale. An empty value
        // is left empty.
        if (!value.empty() && IsDateAttribute(names[i])) value = locale.FormatUserDate(value.c_str());
        values[i] = std::move(value);
      }
    }
    PutStringList(pAttributeValuesOut, values);
  } catch (const _com_error& e) {
    LogCaught(e);
    result = e.Error();
  } catch (...) {
    LogCaughtUnknown();
    result = S_FALSE;
  }
  // The output is logged on every path, including failures where it was left untouched.
  log.Entry(L"#### Output\n");
  log.List(pAttributeValuesOut);
  LogMessage("CAddin2Xml::ReadTitleBlockInfo: Leaving");
  return result;
}

// Writes back only the user's own unreleased document: status UNDEFINED, the author is the current
// user, and EDITABLE is empty or "1". In any other case it returns S_OK without posting anything.
HRESULT CAddin2Xml::WriteTitleBlockInfo(BSTR fileName, BSTR pdmDocHeader, VARIANT attributeNamesValuesIn,
                                        BSTR titleBlockTypeIn, BSTR pageSizeIn, BSTR drawingScaleIn) {
  (void)fileName;
  LogMessage("CAddin2Xml::WriteTitleBlockInfo: Entering");
  HRESULT result = S_OK;
  try {
    CPdmDocHeaderRef header(BstrToWstring(pdmDocHeader));
    const std::wstring editable = header.GetFileEditable();
    const bool mine = header.GetDocStatus() == L"UNDEFINED" && header.GetDocAuthor() == GetHeaderServices().userName() &&
                      (editable.empty() || editable == L"1");
    if (mine) {
      CRequestDocument document;
      CRequestElement method = CRequestElement(document, L"Request").AddChild(L"Method");
      method.AddChildWithText(L"Name", L"Register");

      // The object elements by kind, each with the names of the children it holds.
      struct ObjectElement {
        // Names already placed under this element. They are seeded with _ACTION, the key field and
        // REVISION, so a caller's value for those is dropped; for example DOC:DOC_KEY=D-OTHER
        // never replaces the key.
        CRequestElement element;
        std::set<std::wstring> children;
      };
      std::map<std::wstring, ObjectElement> objects;
      // Creates a kind's element on its first use, with an Update action, the header's key and its
      // revision. Elements therefore appear in the request in the order their kinds are first
      // used.
      auto objectFor = [&](const std::wstring& kind) -> ObjectElement& {
        auto found = objects.find(kind);
        if (found != objects.end()) return found->second;
        // The kind is checked before anything is built from it.
        std::wstring keyField, key, revision;
        if (kind == L"DATASET") {
          keyField = L"DSET_KEY", key = header.GetDatasetId(), revision = header.GetDatasetRevision();
        } else if (kind == L"DOC") {
          keyField = L"DOC_KEY", key = header.GetDocId(), revision = header.GetDocRevision();
        } else if (kind == L"ITEM") {
          keyField = L"ITEM_KEY", key = header.GetItemId(), revision = header.GetItemRevision();
        } else {
          AssertFailed(kAddin2XmlSource, __LINE__, "false");
        }
        ObjectElement entry{method.AddChild(kind), {L"_ACTION", keyField, L"REVISION"}};
        entry.element.AddChildWithText(L"_ACTION", L"Update");
        entry.element.AddChildWithText(keyField, key);
        entry.element.AddChildWithText(L"REVISION", revision);
        return objects.emplace(kind, std::move(entry)).first->second;
      };
      // Counts only the fields added beyond the seeded ones. If it stays at zero, no Register
      // request is posted.
      int counted = 0;
      // The first value of a field wins.
      auto add = [&](const std::wstring& kind, const std::wstring& field, const std::wstring& value) {
        ObjectElement& object = objectFor(kind);
        if (!object.children.insert(field).second) return;
        object.element.AddChildWithText(field, value);
        ++counted;
      };
      const std::wstring scale = BstrToWstring(drawingScaleIn), pageSize = BstrToWstring(pageSizeIn),
                         titleType = BstrToWstring(titleBlockTypeIn);
      // The scale, page size and title type are added before the caller's list, so they win over
      // it. With a scale of 1:4 and DATASET:SCALE=1:5 in the list, SCALE is sent as 1:4.
      if (!scale.empty()) add(L"DATASET", L"SCALE", scale);
      if (!pageSize.empty()) add(L"DATASET", L"PAGE_SIZE", pageSize);
      if (!titleType.empty()) add(L"DATASET", L"TITLE_TYPE", titleType);
      for (const std::wstring& text : ReadStringList(attributeNamesValuesIn)) {
        // Splits each text into object, field and value. The tests show that a colon or an equal
        // sign inside the value is kept.
        AttributeText part = SplitAttributeNameValue(text);
        add(part.object, part.field, part.value);
      }
      // A refused Register raises here, and the catch turns it into the returned status.
      if (counted > 0) CheckServerResponseText(Post(document.Xml()), __FILE__, __LINE__);
    }
  } catch (...) {
    result = CaughtStatus();
  }
  LogMessage("CAddin2Xml::WriteTitleBlockInfo: Leaving");
  return result;
}

// Answers from the local list of system fields, without asking the server.
HRESULT CAddin2Xml::IsFieldReadOnly(BSTR bstrTable, BSTR bstrField, VARIANT_BOOL* pbReadOnly) {
  LogMessage("CAddin2Xml::IsFieldReadOnly: Entering");
  if (!pbReadOnly) return E_POINTER;
  *pbReadOnly = VARIANT_FALSE;
  HRESULT result = S_OK;
  try {
    bool knownTable = false;
    const bool readOnly = IsSystemField(BstrToWstring(bstrTable), BstrToWstring(bstrField), &knownTable);
    // A table that IsSystemField does not know fails this assertion, so the call answers a failure
    // with the output still false.
    HubAssert(knownTable, "bTableNameNotCorrect", kAddin2XmlSource, __LINE__);
    *pbReadOnly = readOnly ? VARIANT_TRUE : VARIANT_FALSE;
  } catch (...) {
    result = CaughtStatus();
  }
  LogMessage("CAddin2Xml::IsFieldReadOnly: Leaving");
  return result;
}

}  // namespace hubrelay
