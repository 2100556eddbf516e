// PDM objects: whether an object exists ("DoesObjectExist"), its creation by key and revision
// through the object request generator, the root item of a managed file ("CreateRootItem"), and the
// creation, update, deletion and display of an object of any kind, either through the generator or
// in the outside attribute dialog, which talks to the server itself.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/MemberSupport.h"
#include "Hubrelay/Addin2Xml/ObjectSupport.h"
#include "Hubrelay/Addin2Xml/ObjectTables.h"
#include "Hubrelay/Addin2Xml/Source.h"
#include "Hubrelay/PdmDocHeader/PdmDocHeaderRef.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Keelbase/DpOleVariant.h"
#include "Shared/ClientWrappers.h"

namespace hubrelay {

namespace {

// ProgID of the attribute dialog that both CreateObject and ShowObjectDialog create.
constexpr const wchar_t* kAttributesDialog = L"vixAttrs.IclsAttributes";
// Prefix matched case-insensitively against the first message's Desc in CreatePdmObject; a match
// turns a failed creation into an existing object.
constexpr const wchar_t* kDuplicateKey = L"S-0402-TRANS-DUPLICATEDKEY";

// The key and revision fields the attribute dialog shows for a kind (empty for other kinds).
std::pair<const wchar_t*, const wchar_t*> DialogKeyFields(const std::wstring& kind) {
  if (kind == L"FILE") return {L"FILE.FILE_ID", L"FILE.VERSION"};
  if (kind == L"DOC") return {L"DOC.DOC_KEY", L"DOC.REVISION"};
  if (kind == L"ITEM") return {L"ITEM.ITEM_KEY", L"ITEM.REVISION"};
  if (kind == L"EO") return {L"EO.EO_ID", L"EO.ROUTE_ID"};
  if (kind == L"FOLDER") return {L"FOLDER.FOLDER_KEY", L"FOLDER.REVISION"};
  // An unknown kind yields empty field names, which CreateObject still puts in the grid's header
  // row.
  return {L"", L""};
}

// The index of a kind of the object table, asserted.
std::size_t KindIndex(const std::wstring& kind) {
  const std::size_t index = FindObjectKind(kind);
  // An index at or past kObjectKinds.size() means the kind is not in the table and trips the
  // assertion; the index is later used to read kObjectKeyFields.
  HubAssert(index < kObjectKinds.size(), "tableIndex < nSize", kAddin2XmlSource, __LINE__);
  return index;
}

// Cell (row, column) of a table, counted from its lower bounds, as text ("" outside it): a caller's
// table may start at any index.
std::wstring Cell(VARIANT& table, long row, long column) {
  CDpOleVariant2Dim view(&table);
  // Row counts along the first dimension and column along the second; only the upper side is
  // checked, so both must be zero or more.
  if (row >= view.GetNumElements(true) || column >= view.GetNumElements(false)) return L"";
  // The _bstr_t takes the returned BSTR without copying it (false) and frees it; an empty cell
  // yields an empty string.
  _bstr_t cell(view.GetString(view.GetLowerBound(true) + row, view.GetLowerBound(false) + column, FIELD_TYPE_STRING,
                              LOCALE_TYPE_CURRENT),
               false);
  return cell.length() ? std::wstring(cell.str()) : std::wstring();
}

// Ordinal comparison of two names by their UTF-16 code units.
bool Utf16Less(const std::wstring& a, const std::wstring& b) {
  auto unit = [](wchar_t c) {
    const auto code = static_cast<std::uint32_t>(c);
    // With a 32-bit wchar_t, a character above U+FFFF is compared by its high surrogate, so
    // U+10000 (D800) sorts above U+D7FF but below U+E000; a 16-bit unit is compared as it is.
    return code >= 0x10000 ? 0xD800 + ((code - 0x10000) >> 10) : code;
  };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const std::uint32_t ua = unit(a[i]), ub = unit(b[i]);
    // Two characters with the same high surrogate, e.g. U+10000 and U+10001, are ordered by their
    // full values.
    return ua != ub ? ua < ub : static_cast<std::uint32_t>(a[i]) < static_cast<std::uint32_t>(b[i]);
  }
  // When one name is a prefix of the other, the shorter sorts first.
  return a.size() < b.size();
}

// The dialog's data as a field table: the transpose of its table (one column per field).
void TransposeInto(VARIANT& data, VARIANT* out) {
  CDpOleVariant2Dim view(&data);
  const long rows = view.GetNumElements(true), columns = view.GetNumElements(false);
  std::vector<std::wstring> cells;
  cells.reserve(static_cast<std::size_t>(rows * columns));
  // Cells are gathered column by column, so output row c holds input column c: a table of 2 rows
  // and 3 columns becomes 3 rows and 2 columns.
  for (long c = 0; c < columns; ++c)
    for (long r = 0; r < rows; ++r) cells.push_back(Cell(data, r, c));
  PutTextTable(out, cells, columns, rows);
}

}  // namespace

void CAddin2Xml::ReplyNodeToFieldTable(CServerResponseParser& parser, const std::wstring& name, VARIANT* out) {
  // The result element is found by comparing names, so that no name a caller gave becomes part of
  // an XPath.
  Xml::Node result;
  // Only the direct element children of the first UvoResult are searched, and the first child
  // whose name matches exactly is taken.
  if (Xml::Node uvo = parser.GetDocument().selectSingleNode(L"//MethodResponse/UvoResult")) {
    for (const Xml::Node& child : uvo.childNodes()) {
      if (child.nodeType() == Xml::NODE_ELEMENT && child.nodeName() == name) {
        result = child;
        break;
      }
    }
  }
  // A reply without that element ends the call with E_POINTER and a description naming the
  // element.
  if (!result) RaiseWithDescription(E_POINTER, L"The reply holds no result element \"" + name + L"\".");
  std::map<std::wstring, std::wstring> fields;
  HRESULT hr = parser.GetAttributeMap(result, fields, true);
  // A failed attribute read is raised as a _com_error carrying its code.
  if (FAILED(hr)) _com_issue_error(hr);
  // out is cleared before anything is put into it, so a result element with no attributes leaves
  // it VT_EMPTY.
  VariantClear(out);
  if (fields.empty()) return;
  // The rows go in the order of the names' UTF-16 code units (a character beyond U+FFFF sorts by
  // its surrogates, below U+E000).
  std::vector<const std::pair<const std::wstring, std::wstring>*> rows;
  rows.reserve(fields.size());
  // Pointers into the map are sorted, so no name or value is copied until the table is built.
  for (const auto& field : fields) rows.push_back(&field);
  std::sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) { return Utf16Less(a->first, b->first); });
  std::vector<std::wstring> cells;
  cells.reserve(fields.size() * 2);
  for (const auto* row : rows) {
    cells.push_back(row->first);
    cells.push_back(row->second);
  }
  // One row per field and two columns, name then value: {A=1, B=2} gives the rows (A,1) and (B,2).
  PutTextTable(out, cells, static_cast<long>(fields.size()), 2);
}

// ---- existence ----------------------------------------------------------------------------------------

HRESULT CAddin2Xml::AskObjectExists(BSTR tableNameIn, BSTR objectIdIn, BSTR objectRevisionIn, BSTR* pbstrStatus,
                                    VARIANT_BOOL* pbExists) {
  *pbExists = VARIANT_FALSE;
  // The status stays null unless a row is found, so a missing object or a failed call leaves it
  // null.
  if (pbstrStatus) *pbstrStatus = nullptr;
  HRESULT result = S_OK;
  try {
    const std::wstring kind = BstrToWstring(tableNameIn);
    const std::size_t index = KindIndex(kind);
    const bool eo = kind == L"EO";
    // The status column is selected only when the caller asked for a status.
    std::wstring select = pbstrStatus ? L"<TRG.REVISION></TRG.REVISION><TRG.STATUS></TRG.STATUS>"
                                      : L"<TRG.REVISION></TRG.REVISION>";
    // An EO is selected by its id alone; any revision given for it is ignored.
    if (eo) select = L"<TRG.EO_ID></TRG.EO_ID>";
    std::wstring condition;
    const std::wstring revision = BstrToWstring(objectRevisionIn);
    if (!eo && !revision.empty()) {
      std::wstring escaped;
      // The revision is escaped before it goes into the raw condition; a character that cannot be
      // escaped rejects the call with E_INVALIDARG.
      if (!XmlEscapeValue(revision, &escaped))
        RaiseWithDescription(E_INVALIDARG, L"The revision holds a character a request cannot carry.");
      condition = L"<SimpleCondition><Relation>AND</Relation><TableAlias>TRG</TableAlias><Field>REVISION</Field>"
                  L"<Condition>EQU</Condition><Value>" + escaped + L"</Value></SimpleCondition>";
    }
    // Fields: the select fields, the table, its key field, the key, the revision condition.
    std::wstring request = FillRequest(
        L"DoesObjectExist.xml", {TemplateField::Raw(select), TemplateField::Text(kind),
                                 TemplateField::Text(kObjectKeyFields[index]),
                                 TemplateField::Text(BstrToWstring(objectIdIn)), TemplateField::Raw(condition)});
    CServerResponseParser parser(Post(request));
    CheckServerResponse(parser, __FILE__, __LINE__);
    // Existence depends only on whether the reply holds a z:row under the result's rs:data, not on
    // how many rows there are.
    Xml::Node row = parser.GetDocument().selectSingleNode(L"//MethodResponse//UvoResult//xml//rs:data//z:row");
    if (row) {
      *pbExists = VARIANT_TRUE;
      // A row without a STATUS attribute gives an empty status, not a null one.
      if (pbstrStatus) ReplaceBstr(pbstrStatus, row.getAttribute(L"STATUS").value_or(L""));
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbExists = VARIANT_FALSE;
    // A _com_error that carries a success code is reported as E_FAIL, so the caller always sees a
    // failure.
    result = FAILED(e.Error()) ? e.Error() : E_FAIL;
  } catch (...) {
    LogCaughtUnknown();
    *pbExists = VARIANT_FALSE;
    result = E_FAIL;
  }
  // The Leaving line is traced under the public name on every path after the pointer checks,
  // failures included.
  LogMessage("CAddin2Xml::DoesObjectExist: Leaving");
  return result;
}

// Both members trace the same Entering and Leaving lines; a null out-pointer ends the call after the
// Entering line.
HRESULT CAddin2Xml::DoesObjectExist(BSTR tableNameIn, BSTR objectIdIn, BSTR objectRevisionIn, VARIANT_BOOL* pbExists) {
  LogMessage("CAddin2Xml::DoesObjectExist: Entering");
  // Only pbExists is required here; no status is asked for.
  if (!pbExists) return E_POINTER;
  return AskObjectExists(tableNameIn, objectIdIn, objectRevisionIn, nullptr, pbExists);
}

HRESULT CAddin2Xml::tmpDoesObjectExist(BSTR tableNameIn, BSTR objectIdIn, BSTR objectRevisionIn, BSTR* pbstrStatus,
                                       VARIANT_BOOL* pbExists) {
  LogMessage("CAddin2Xml::DoesObjectExist: Entering");
  // The variant that returns a status needs both out-pointers.
  if (!pbstrStatus || !pbExists) return E_POINTER;
  return AskObjectExists(tableNameIn, objectIdIn, objectRevisionIn, pbstrStatus, pbExists);
}

// ---- creation by key and revision ------------------------------------------------------------------------

HRESULT CAddin2Xml::CreatePdmObject(BSTR tableNameIn, BSTR* pObjectIdIn, BSTR* pRevisionIdIn, VARIANT_BOOL* pbExists) {
  LogMessage("CAddin2Xml::CreatePdmObject: Entering");
  if (!pObjectIdIn || !pRevisionIdIn || !pbExists) return E_POINTER;
  *pbExists = VARIANT_FALSE;
  HRESULT result = S_OK;
  try {
    const std::wstring kind = BstrToWstring(tableNameIn);
    const std::size_t index = KindIndex(kind);
    HRESULT hr = S_OK;
    ComPtr<IPdmObjectGen> generator = CreateObjectGenerator(&hr);
    // Without a generator the call returns the code CreateObjectGenerator reported, skipping the
    // Leaving line, with pbExists false.
    if (!generator) return hr;
    // A dataset is created as the server's FILE object.
    const std::wstring sent = kind == L"DATASET" ? L"FILE" : kind;
    // The caller's key and revision go to the generator unchanged; on success both are replaced by
    // the values the reply holds.
    hr = generator->CreateObject(_bstr_t(sent.c_str()), *pObjectIdIn, *pRevisionIdIn, _variant_t());
    // A generator failure returns its code at once, with pbExists still false and the key and
    // revision untouched.
    if (FAILED(hr)) return hr;
    CServerResponseParser parser(Post(GeneratorRequest(generator.get())));
    if (parser.Ok()) {
      // The key and revision are read under the names the generator wrote them with: a FILE's are
      // FILE_ID and VERSION.
      const bool file = sent == L"FILE";
      const std::wstring at = L"//MethodResponse/UvoResult/" + sent + L"/" + sent;
      // For ITEM the key is read at //MethodResponse/UvoResult/ITEM/ITEM.<key field>; for DATASET,
      // sent as FILE, at //MethodResponse/UvoResult/FILE/FILE.FILE_ID.
      const std::wstring key = parser.GetNodeValue(at + (file ? L".FILE_ID" : L"." + std::wstring(kObjectKeyFields[index])));
      const std::wstring revision = parser.GetNodeValue(at + (file ? L".VERSION" : L".REVISION"));
      ReplaceBstr(pObjectIdIn, key);
      ReplaceBstr(pRevisionIdIn, revision);
    } else {
      std::wstring description;
      // Only the first message's Desc is examined; without one the description stays empty and the
      // response check decides.
      if (parser.HasNode(L"//MethodResponse/Messages/Message[1]/@Desc"))
        description = parser.GetNodeValue(L"//MethodResponse/Messages/Message[1]/@Desc");
      // An object of that key and revision is there already: it exists, and that is no error.
      if (StartsWithNoCase(description, kDuplicateKey)) {
        *pbExists = VARIANT_TRUE;
      } else {
        CheckServerResponse(parser, __FILE__, __LINE__);
      }
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    result = FAILED(e.Error()) ? e.Error() : E_FAIL;
  } catch (...) {
    LogCaughtUnknown();
    result = E_FAIL;
  }
  LogMessage("CAddin2Xml::CreatePdmObject: Leaving");
  return result;
}

HRESULT CAddin2Xml::CreateRootItem(BSTR* pPdmDocHeader, BSTR* pItemId, BSTR* pItemRevision, VARIANT_BOOL* pbExists) {
  LogMessage("CAddin2Xml::CreateRootItem: Entering");
  if (!pPdmDocHeader || !pItemId || !pItemRevision || !pbExists) return E_POINTER;
  *pbExists = VARIANT_FALSE;
  HRESULT result = S_OK;
  try {
    // What the link needs is checked before anything is created: the template and the document.
    const std::wstring linkTemplate = requestTemplates_.Load(L"CreateRootItem.xml");
    if (linkTemplate.empty())
      RaiseWithDescription(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"The request template CreateRootItem.xml is missing.");
    // The header is parsed once; the same object later takes the item's key, revision and status
    // and is written back to the caller.
    CPdmDocHeaderRef header(BstrToWstring(*pPdmDocHeader));
    const std::wstring docKey = header.GetDocId(), docRevision = header.GetDocRevision();
    if (docKey.empty()) RaiseWithDescription(E_INVALIDARG, L"The header names no document to link the item to.");

    // Creation goes through the public CreatePdmObject, which traces its own Entering and Leaving
    // lines and fills pItemId and pItemRevision.
    HRESULT hr = CreatePdmObject(_bstr_t(L"ITEM"), pItemId, pItemRevision, pbExists);
    // A failed creation has been reported; the document is not linked to an item that is not there.
    if (FAILED(hr)) _com_issue_error(hr);
    // An item that already exists is returned as it is: no link request is sent and the header is
    // left unchanged.
    if (*pbExists == VARIANT_FALSE) {
      const std::wstring itemKey = BstrToWstring(*pItemId), itemRevision = BstrToWstring(*pItemRevision);
      std::wstring request, error;
      // Fields: the document's key and revision, the item's key and revision.
      hr = FillTemplate(linkTemplate,
                        {TemplateField::Text(docKey), TemplateField::Text(docRevision), TemplateField::Text(itemKey),
                         TemplateField::Text(itemRevision)},
                        &request, &error);
      // A template that cannot be filled fails the call with the template's name before its error
      // text.
      if (FAILED(hr)) RaiseWithDescription(hr, L"CreateRootItem.xml: " + error);
      CheckServerResponseText(Post(request), __FILE__, __LINE__);
      header.SetItemId(itemKey);
      header.SetItemRevision(itemRevision);
      // A newly linked item starts with the status UNDEFINED in the header.
      header.SetItemStatus(L"UNDEFINED");
      ReplaceBstr(pPdmDocHeader, header.GetPdmDocHeader());
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    result = FAILED(e.Error()) ? e.Error() : E_FAIL;
  } catch (...) {
    LogCaughtUnknown();
    result = E_FAIL;
  }
  LogMessage("CAddin2Xml::CreateRootItem: Leaving");
  return result;
}

HRESULT CAddin2Xml::CreateObject(BSTR tableNameIn, BSTR* pObjectIdIn, BSTR* pRevisionIdIn) {
  LogMessage("CAddin2Xml::CreateObject: Entering");
  // log_ is dereferenced without a check, so the object log must exist before this member runs; a
  // closed log simply writes nothing.
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::CreateObject\n");
  log.Text(tableNameIn);
  // A null out-pointer is logged as NULL before the pointer check rejects the call.
  log.Text(pObjectIdIn ? *pObjectIdIn : nullptr);
  log.Text(pRevisionIdIn ? *pRevisionIdIn : nullptr);
  // A rejected call returns without the Output block or the Leaving line.
  if (!pObjectIdIn || !pRevisionIdIn) return E_POINTER;
  HRESULT result = S_OK;
  try {
    // The owner lives in an optional so that it can be released as soon as the modal dialog
    // returns; 14472 is the value kCaptions gives create mode.
    std::optional<DialogOwner> owner(std::in_place, ownerWindow_, 14472);
    ComPtr<IDispatch> object = CreateByProgId(kAttributesDialog, &result);
    // Without the dialog the call ends at once, with the key and revision as they came.
    if (!object) return result;
    const std::wstring kind = BstrToWstring(tableNameIn);
    const std::wstring key = BstrToWstring(*pObjectIdIn), revision = BstrToWstring(*pRevisionIdIn);
    // Both inputs are copied before the caller's strings are freed and nulled, so any failure from
    // here on leaves both outputs null.
    SysFreeString(*pObjectIdIn);
    SysFreeString(*pRevisionIdIn);
    *pObjectIdIn = nullptr;
    *pRevisionIdIn = nullptr;
    IClsAttributes dialog(object.get());
    // With neither a key nor a revision the dialog opens without preset data.
    if (!key.empty() || !revision.empty()) {
      // Row 0 the field names, row 1 the values, one column per value given (the key first).
      auto [keyField, revisionField] = DialogKeyFields(kind);
      std::vector<std::wstring> names, values;
      if (!key.empty()) names.push_back(keyField), values.push_back(key);
      if (!revision.empty()) names.push_back(revisionField), values.push_back(revision);
      std::vector<std::wstring> cells = names;
      cells.insert(cells.end(), values.begin(), values.end());
      _variant_t grid;
      // Key K1 and revision A for an ITEM give the cells {ITEM.ITEM_KEY, ITEM.REVISION, K1, A}:
      // two rows of two columns.
      PutTextTable(&grid.GetVARIANT(), cells, 2, static_cast<long>(names.size()));
      dialog.ArrGridData(grid);
    }
    const _variant_t none;
    // Mode 1 with UI_ENABLED_CREATE, the same pair ShowObjectDialog uses for creation.
    VARIANT_BOOL confirmed = dialog.ShowByObject(_bstr_t(kind.c_str()), 1, _bstr_t(L"UI_ENABLED_CREATE"), none, none,
                                                 -1, 0, 0, 0, 0, 0, nullptr, nullptr);
    owner.reset();
    if (confirmed == VARIANT_FALSE) {
      // A cancelled dialog returns S_FALSE, with both outputs null.
      result = S_FALSE;
    } else if (ComPtr<IDispatch> data = dialog.ObjData()) {
      _variant_t values = IClsAttributesData(data.get()).ObjectValues();
      // Only a SAFEARRAY of VARIANTs is read; values of any other type leave both outputs null.
      if (values.vt == (VT_ARRAY | VT_VARIANT)) {
        // The dialog's list may start at any index: the key and revision are its first two elements
        // (null when it holds fewer).
        CDpOleVariant list(&values.GetVARIANT());
        const long long first = list.GetLowerBound();
        const int count = list.GetNumElements();
        *pObjectIdIn = count > 0 ? list.GetString(static_cast<int>(first)) : nullptr;
        *pRevisionIdIn = count > 1 ? list.GetString(static_cast<int>(first + 1)) : nullptr;
      }
    }
    try {
      // An unload failure is logged and swallowed, so it never changes the result.
      dialog.UnloadDialog();
    } catch (...) {
      LogCaughtUnknown();
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    result = FAILED(e.Error()) ? e.Error() : E_FAIL;
  } catch (...) {
    LogCaughtUnknown();
    result = E_FAIL;
  }
  log.Entry(L"#### Output\n");
  log.Text(*pObjectIdIn);
  log.Text(*pRevisionIdIn);
  // The HRESULT is logged as a signed number, so E_FAIL appears as -2147467259.
  log.Entry(std::to_wstring(static_cast<long>(result)) + L"\n");
  LogMessage("CAddin2Xml::CreateObject: Leaving");
  return result;
}

// ---- create, update, delete and display -------------------------------------------------------------------

void CAddin2Xml::ShowObjectDialog(int mode, const std::wstring& logicalName, VARIANT& varFields, VARIANT* pvarOutFields,
                                  VARIANT_BOOL* pbSuccessful) {
  // mode indexes both arrays directly, so it must lie in 0..3; the callers pass 1 for create, 2
  // for update and 3 for display.
  static constexpr long kCaptions[] = {0, 14472, 14475, 14476};
  static constexpr const wchar_t* kModes[] = {L"", L"UI_ENABLED_CREATE", L"UI_ENABLED_UPDATE", L""};
  std::optional<DialogOwner> owner(std::in_place, ownerWindow_, kCaptions[mode]);
  ComPtr<IDispatch> object = CreateByProgId(kAttributesDialog);
  // Without the dialog the call returns with pbSuccessful as the caller set it, false.
  if (!object) return;
  IClsAttributes dialog(object.get());
  _variant_t names, values;
  if (!IsEmptyArgument(varFields)) {
    if (mode == 1) {
      // For creation the caller's table goes to the dialog's grid unchanged.
      dialog.ArrGridData(varFields);
    } else {
      // The first two rows: the key and the revision (cells beyond the table read as empty).
      PutStringList(&names.GetVARIANT(), {Cell(varFields, 0, 0), Cell(varFields, 1, 0)});
      PutStringList(&values.GetVARIANT(), {Cell(varFields, 0, 1), Cell(varFields, 1, 1)});
    }
  }
  VARIANT_BOOL confirmed = dialog.ShowByObject(_bstr_t(logicalName.c_str()), mode, _bstr_t(kModes[mode]), names,
                                               values, -1, 0, 0, 0, 0, 0, nullptr, nullptr);
  owner.reset();
  // The guard unloads the dialog on every return and exception from here on; an unload error is
  // logged and swallowed.
  struct Unload {
    IClsAttributes& dialog;
    CAddin2Xml& self;
    ~Unload() {
      try {
        dialog.UnloadDialog();
      } catch (...) {
        self.LogCaughtUnknown();
      }
    }
  } unload{dialog, *this};
  // Display goes on even when the dialog was not confirmed; create and update stop here with
  // pbSuccessful false.
  if (mode != 3 && confirmed == VARIANT_FALSE) return;
  ComPtr<IDispatch> dataObject = dialog.ObjData();
  if (!dataObject) return;
  IClsAttributesData data(dataObject.get());
  data.ObjectValues();
  _variant_t table = data.ObjectData();
  _variant_t output;
  if (!IsEmptyArgument(table)) {
    // A table with at least one row is transposed so that each field becomes a row; a table with
    // no rows is passed on as it is.
    if (CDpOleVariant2Dim(&table.GetVARIANT()).GetNumElements(true) > 0) {
      TransposeInto(table.GetVARIANT(), &output.GetVARIANT());
    } else {
      output = table;
    }
  } else if (mode != 3) {
    // The dialog sent the request itself: its reply says whether the server agreed.
    ComPtr<IDispatch> responseObject = data.LastActionResponse();
    _bstr_t reply = responseObject ? IClsResponse(responseObject.get()).StrResult() : _bstr_t();
    if (!reply.length()) {
      // Without a reply the call ends before pvarOutFields is written, so pbSuccessful stays
      // false.
      log_->Entry(L"ERROR: the attribute dialog has no reply of the server\n");
      return;
    }
    CServerResponseParser parser(std::wstring(reply.str()));
    if (!parser.Ok()) {
      // The server's last message is passed through BoundText and MaskSessionBlocks before it is
      // logged.
      log_->Entry(L"ERROR: the server refused the object: " + MaskSessionBlocks(BoundText(parser.GetLastMessage())) +
                  L"\n");
      return;
    }
    // The saved object's fields are read from the reply's result element that carries the logical
    // name.
    ReplyNodeToFieldTable(parser, logicalName, &output.GetVARIANT());
  }
  PutValue(pvarOutFields, output);
  *pbSuccessful = VARIANT_TRUE;
}

HRESULT CAddin2Xml::WriteObject(bool update, BSTR bstrObjectLogicName, VARIANT varFields, VARIANT_BOOL bShowDialog,
                                VARIANT* pvarOutFields, VARIANT_BOOL* pbSuccessful) {
  const char* name = update ? "ObjectUpdate" : "ObjectCreate";
  // Entering and Leaving are traced only for updates; a creation writes only to the object log.
  if (update) LogMessage("CAddin2Xml::%s: Entering", name);
  CObjectLog& log = *log_;
  log.Entry(std::wstring(L"#### IAddin2Xml::") + (update ? L"ObjectUpdate" : L"ObjectCreate") + L"\n");
  log.Text(bstrObjectLogicName);
  log.Table(&varFields);
  log.Bool(&bShowDialog);
  // The inputs are logged before the out-pointers are checked, and a rejected call writes no
  // Output block.
  if (!pvarOutFields || !pbSuccessful) return E_POINTER;
  *pbSuccessful = VARIANT_FALSE;
  try {
    const std::wstring logicalName = BstrToWstring(bstrObjectLogicName);
    // Only VARIANT_TRUE opens the dialog; any other value, nonzero ones included, takes the
    // generator path.
    if (bShowDialog == VARIANT_TRUE) {
      ShowObjectDialog(update ? 2 : 1, logicalName, varFields, pvarOutFields, pbSuccessful);
    } else {
      HRESULT hr = S_OK;
      ComPtr<IPdmObjectGen> generator = CreateObjectGenerator(&hr);
      // Without a generator, or when its call fails, the member returns S_OK with pbSuccessful
      // false and pvarOutFields untouched.
      if (generator) {
        // Every field of the request comes from the table.
        _variant_t fields(varFields);
        _bstr_t none(L"");
        hr = update ? generator->UpdateObject(bstrObjectLogicName, none, none, fields)
                    : generator->CreateObject(bstrObjectLogicName, none, none, fields);
        if (SUCCEEDED(hr)) {
          CServerResponseParser parser(Post(GeneratorRequest(generator.get())));
          CheckServerResponse(parser, __FILE__, __LINE__);
          _variant_t output;
          // The reply's result element is named after the logical name the caller gave, and its
          // attributes become the output table.
          ReplyNodeToFieldTable(parser, logicalName, &output.GetVARIANT());
          PutValue(pvarOutFields, output);
          *pbSuccessful = VARIANT_TRUE;
        }
      }
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSuccessful = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSuccessful = VARIANT_FALSE;
  }
  log.Entry(L"#### Output\n");
  // log.Table writes an empty or null output as NULL.
  log.Table(pvarOutFields);
  log.Bool(pbSuccessful);
  if (update) LogMessage("CAddin2Xml::%s: Leaving", name);
  // Failures never reach the caller as an HRESULT: they are logged, pbSuccessful is false, and
  // S_OK is returned.
  return S_OK;
}

HRESULT CAddin2Xml::ObjectCreate(BSTR bstrObjectLogicName, VARIANT varFields, VARIANT_BOOL bShowDialog,
                                 VARIANT* pvarOutFields, VARIANT_BOOL* pbSuccessful) {
  return WriteObject(false, bstrObjectLogicName, varFields, bShowDialog, pvarOutFields, pbSuccessful);
}

HRESULT CAddin2Xml::ObjectUpdate(BSTR bstrObjectLogicName, VARIANT varFields, VARIANT_BOOL bShowDialog,
                                 VARIANT* pvarOutFields, VARIANT_BOOL* pbSuccessful) {
  return WriteObject(true, bstrObjectLogicName, varFields, bShowDialog, pvarOutFields, pbSuccessful);
}

HRESULT CAddin2Xml::ObjectDisplay(BSTR bstrObjectLogicName, VARIANT varFields, VARIANT_BOOL bShowDialog,
                                  VARIANT* pvarOutFields, VARIANT_BOOL* pbSuccessful) {
  (void)bShowDialog;
  if (!pvarOutFields || !pbSuccessful) return E_POINTER;
  *pbSuccessful = VARIANT_FALSE;
  try {
    // Display always goes through the dialog, whatever bShowDialog says, and writes no object log.
    ShowObjectDialog(3, BstrToWstring(bstrObjectLogicName), varFields, pvarOutFields, pbSuccessful);
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSuccessful = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSuccessful = VARIANT_FALSE;
  }
  // As with create and update, failures show only in pbSuccessful.
  return S_OK;
}

HRESULT CAddin2Xml::ObjectDelete(BSTR bstrObjectLogicName, VARIANT varFields, VARIANT_BOOL bDeleteAllVersions,
                                 VARIANT_BOOL* pbSuccessful) {
  if (!pbSuccessful) return E_POINTER;
  *pbSuccessful = VARIANT_FALSE;
  // An empty logical name is no error: S_OK with pbSuccessful false, and no request is sent.
  if (BstrToWstring(bstrObjectLogicName).empty()) return S_OK;
  try {
    HRESULT hr = S_OK;
    ComPtr<IPdmObjectGen> generator = CreateObjectGenerator(&hr);
    if (generator) {
      _bstr_t none(L"");
      // bDeleteAllVersions goes to the generator unchanged; the key and revision come from the
      // fields table.
      hr = generator->DeleteObject(bstrObjectLogicName, none, none, _variant_t(varFields), bDeleteAllVersions);
      if (SUCCEEDED(hr)) {
        // Success means only that the reply passed the check; nothing of the reply is returned.
        CheckServerResponseText(Post(GeneratorRequest(generator.get())), __FILE__, __LINE__);
        *pbSuccessful = VARIANT_TRUE;
      }
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSuccessful = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSuccessful = VARIANT_FALSE;
  }
  return S_OK;
}

}  // namespace hubrelay
