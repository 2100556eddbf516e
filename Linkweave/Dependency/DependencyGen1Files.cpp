// Files of the dependency model: AddFile describes a new file from its PDM document header (and its
// design-variant table), UpdateFile describes a file the model already holds once more. Both run
// the same steps (FillFile); UpdateFile runs them on the stored node.
#include <optional>
#include <vector>

#include "Keelbase/DpOleVariant.h"
#include "Keelbase/WideFormat.h"
#include "Linkweave/DocHdr/DocHdr.h"
#include "Linkweave/Dependency/DependencyGen1.h"
#include "Platform/OleAuto/Strings.h"

namespace {

constexpr const wchar_t kWrongFileName[] =
    L"FileName in bstrPdmDocHeader & bstrFullName for file '%s' don't match. db(%s) ";
constexpr const wchar_t kWrongFileNameOnUpdate[] = L"FileName in bstrPdmDocHeader & bstrFullName for file '%s' don't match.";
constexpr const wchar_t kFilesNotInModel[] = L"File %s doesn't exists in the dependency list.";

constexpr const wchar_t kAutoNumber[] = L"(**Auto-number**)";
constexpr long kMinDesignVariantColumns = 5;


// A design-variant table read into memory: one row per configuration, the column names beside.
struct DesignVariantTable {
  enum class Verdict { None, Accepted, Refused, Unnamed };
  Verdict verdict = Verdict::None;
  std::vector<std::wstring> names;               // name of each column
  std::vector<std::vector<std::wstring>> rows;   // [row][column], each cell as text
  long configColumn = -1;                        // the "ITEM.CAD_INSTANCE_NAME" column
};

// Reads the table and its column names. No table (VT_EMPTY): None. Fewer than five columns (a value
// that is no two-dimensional table of texts has none) or one of the three item columns missing:
// Refused. Fewer names than columns: Unnamed.
DesignVariantTable ReadDesignVariantTable(const VARIANT& attribs, const VARIANT& header) {
  DesignVariantTable table;
  VARIANT values = ReferencedVariant(attribs);  // the views only read: a shallow copy is enough
  if (values.vt == VT_EMPTY) return table;

  CDpOleVariant2Dim view(&values);
  const long rowCount = view.GetNumElements(true);
  const long columnCount = view.GetNumElements(false);
  if (columnCount < kMinDesignVariantColumns) {
    table.verdict = DesignVariantTable::Verdict::Refused;
    return table;
  }

  VARIANT headerValue = ReferencedVariant(header);
  CDpOleVariant names(&headerValue);
  const long nameCount = names.GetNumElements();
  const long firstName = names.GetLowerBound();  // a caller's arrays may start at any index
  long keyColumn = -1, revisionColumn = -1;
  for (long c = 0; c < columnCount && c < nameCount; ++c) {
    _bstr_t name(names.GetString(static_cast<int>(firstName + c)), false);
    table.names.push_back(name.str());
    if (table.configColumn < 0 && table.names.back() == L"ITEM.CAD_INSTANCE_NAME") table.configColumn = c;
    if (keyColumn < 0 && table.names.back() == L"ITEM.ITEM_KEY") keyColumn = c;
    if (revisionColumn < 0 && table.names.back() == L"ITEM.REVISION") revisionColumn = c;
  }
  if (table.configColumn < 0 || keyColumn < 0 || revisionColumn < 0) {
    table.verdict = DesignVariantTable::Verdict::Refused;
    return table;
  }
  // Every column must have its name: a value without one could not be stored anywhere.
  if (nameCount < columnCount) {
    table.verdict = DesignVariantTable::Verdict::Unnamed;
    return table;
  }

  const long firstRow = view.GetLowerBound(true), firstColumn = view.GetLowerBound(false);
  for (long r = 0; r < rowCount; ++r) {
    std::vector<std::wstring> row;
    for (long c = 0; c < columnCount; ++c) {
      _bstr_t cell(view.GetString(firstRow + r, firstColumn + c, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
      row.push_back(cell.str());
    }
    table.rows.push_back(std::move(row));
  }
  table.verdict = DesignVariantTable::Verdict::Accepted;
  return table;
}

// The file's action from its header: no header "Create"; otherwise "Update" only when the file is
// editable (or says nothing about it), its document is UNDEFINED and the user is its author.
std::wstring FileActionOf(bool headerPresent, const CDocHdr& header, const std::wstring& userName) {
  if (!headerPresent) return L"Create";
  const std::wstring editable = header.GetFileEditable();
  std::wstring action = editable == L"1" ? L"Update" : L"Open";
  if (action == L"Update" || editable.empty()) {
    // Names are compared exactly; a generator made without a user name has the empty one.
    action = (header.GetDocStatus() == L"UNDEFINED" && header.GetDocAuthor() == userName) ? L"Update" : L"Open";
  }
  return action;
}

}  // namespace

HRESULT CDependencyGen1::AddFile(BSTR bstrFullName, BSTR bstrFormat, BSTR bstrAppFormatType,
                                 BSTR bstrCallingAppVersion, BSTR bstrPdmDocHeader, VARIANT varDesignVariantAttribs,
                                 VARIANT varDesignVariantHeader, VARIANT_BOOL bAddItem, BSTR bstrConfigName,
                                 BSTR bstrOriginatingApplication) {
  // The column names are not traced: the table alone is.
  return Run(L"AddFile",
             [&] {
               return TraceArguments{TraceText(bstrFullName), TraceText(bstrFormat), TraceText(bstrAppFormatType),
                                     TraceText(bstrCallingAppVersion), TraceText(bstrPdmDocHeader),
                                     TraceTable(varDesignVariantAttribs), TraceNumber(bAddItem),
                                     TraceText(bstrConfigName), TraceText(bstrOriginatingApplication)};
             },
             [&]() -> HRESULT {
               return FillFile(false, bstrFullName, bstrFormat, bstrAppFormatType, bstrPdmDocHeader,
                               varDesignVariantAttribs, varDesignVariantHeader, bAddItem, bstrConfigName,
                               bstrOriginatingApplication);
             });
}

HRESULT CDependencyGen1::UpdateFile(BSTR bstrFullName, BSTR bstrFormat, BSTR bstrAppFormatType,
                                    BSTR bstrCallingAppVersion, BSTR bstrPdmDocHeader, VARIANT varDesignVariantAttribs,
                                    VARIANT varDesignVariantHeader, VARIANT_BOOL bAddItem, BSTR bstrConfigName,
                                    BSTR bstrOriginatingApplication) {
  return Run(L"UpdateFile",
             [&] {
               return TraceArguments{TraceText(bstrFullName), TraceText(bstrFormat), TraceText(bstrAppFormatType),
                                     TraceText(bstrCallingAppVersion), TraceText(bstrPdmDocHeader),
                                     TraceTable(varDesignVariantAttribs), TraceNumber(bAddItem),
                                     TraceText(bstrConfigName), TraceText(bstrOriginatingApplication)};
             },
             [&]() -> HRESULT {
               return FillFile(true, bstrFullName, bstrFormat, bstrAppFormatType, bstrPdmDocHeader,
                               varDesignVariantAttribs, varDesignVariantHeader, bAddItem, bstrConfigName,
                               bstrOriginatingApplication);
             });
}

HRESULT CDependencyGen1::FillFile(bool update, BSTR bstrFullName, BSTR bstrFormat, BSTR bstrAppFormatType,
                                  BSTR bstrPdmDocHeader, const VARIANT& varDesignVariantAttribs,
                                  const VARIANT& varDesignVariantHeader, VARIANT_BOOL bAddItem, BSTR bstrConfigName,
                                  BSTR bstrOriginatingApplication) {
  std::wstring clientPath, fileKey;
  CDepHelper::GetFilePathAndName(BstrText(bstrFullName), clientPath, fileKey);
  // A name without a file part names no file.
  if (fileKey.empty()) return E_INVALIDARG;
  // The key's slot lies anywhere in a table that grows with the model: it is fetched now, while the
  // node is filled, for the lookup or the insertion at the end.
  const size_t keyHash = KeySlotHash(fileKey);
  m_mapFilesOrder.Prefetch(keyHash);
  const DesignVariantTable table = ReadDesignVariantTable(varDesignVariantAttribs, varDesignVariantHeader);
  // A table with more columns than names is of the wrong width: its values could not be stored.
  if (table.verdict == DesignVariantTable::Verdict::Unnamed) return E_INVALIDARG;

  // UpdateFile refills the node the model holds for the key; it never makes one.
  CAssemblyFile* stored = nullptr;
  if (update) {
    stored = FindFile(fileKey, keyHash);
    if (!stored) RaiseGeneratorError(E_NO_PARENT_FILE, keelbase::FormatWide(kFilesNotInModel, {fileKey}));
  }

  const CDocHdr header(bstrPdmDocHeader);
  const bool headerPresent = SysStringLen(bstrPdmDocHeader) > 0;
  if (headerPresent) {
    std::wstring datasetName = ToUpper(header.GetDatasetName());
    if (datasetName != fileKey) {
      if (update) RaiseGeneratorError(E_WRONG_FILE_NAME, keelbase::FormatWide(kWrongFileNameOnUpdate, {fileKey}));
      RaiseGeneratorError(E_WRONG_FILE_NAME, keelbase::FormatWide(kWrongFileName, {fileKey, datasetName}));
    }
  }

  const std::wstring action = FileActionOf(headerPresent, header, m_userName);
  const long actionCode = GetActionType(action);

  // A new node is registered only at the end: a refused call leaves the model as it was.
  PoolPtr<CAssemblyFile> created;
  if (!update) created = NewFile();
  CAssemblyFile& file = update ? *stored : *created;
  const long position = static_cast<long>(m_mapAssemblyFiles.size());

  std::wstring originatingApp = BstrToWstring(bstrOriginatingApplication);
  if (originatingApp.empty()) originatingApp = m_originatingApplication;
  file.SetOriginatingApplication(originatingApp);

  const std::wstring format = BstrToWstring(bstrFormat);
  const std::wstring appFormatType = BstrToWstring(bstrAppFormatType);
  // A refill keeps the stored format and application format type when it names none.
  const bool setFormats = !update;

  // The dataset.
  file.SetFileValue(L"FILE.FILE_ID", header.GetDatasetId(), false);
  file.SetFileValue(L"FILE.VERSION", header.GetDatasetRevision(), false);
  file.SetFileValue(L"FILE.FILE_NAME", fileKey, false);
  file.SetFileValue(L"FILE.ORIGINATING_APP", originatingApp, false);
  if (setFormats || !format.empty()) file.SetFileValue(L"FILE.FORMAT", format, false);
  file.SetFileValue(L"FILE.OBJECT_TYPE", L"File", false);
  file.SetFileValue(L"_CLIENT_PATH", clientPath, true);
  file.SetFileValue(L"_ACTION", action, true);
  if (!update) file.SetFileValue(L"_FILE_NO", std::to_wstring(position), true);

  if (setFormats || !appFormatType.empty()) file.SetDocumentTypeCode(GetDocumentTypeCode(appFormatType));

  // The document.
  file.SetDocValue(L"DOC.DOC_KEY", header.GetDocId(), false);
  file.SetDocValue(L"DOC.REVISION", header.GetDocRevision(), false);
  file.SetDocValue(L"DOC.ORIGINATING_APP", originatingApp, false);
  if (setFormats || !appFormatType.empty()) file.SetDocValue(L"DOC.APP_FORMAT_TYPE", appFormatType, false);
  file.SetDocValue(L"DOC.OBJECT_TYPE", L"Document", false);
  if (actionCode == 0) {
    file.SetDocValue(L"DOC.DOC_NAME", fileKey, false);
  } else if (actionCode == 2) {
    file.SetDocValue(L"_DOC.STATUS", header.GetDocStatus(), true);
    // Who holds the file is written when it is first described.
    if (!update) file.SetFileValue(L"FILE.LOCKED_BY", header.GetDocAuthor(), false);
  }
  file.SetDocValue(L"_ACTION", action, true);
  const long statusCode = GetStatusCode(actionCode, header.GetDocStatus());
  file.SetStatusCode(statusCode);
  file.DocObject().SetStatusCode(statusCode);

  if (table.verdict == DesignVariantTable::Verdict::None) {
    // One item from the header, when one is asked for or the header names one.
    if (bAddItem == VARIANT_TRUE || !header.GetItemId().empty()) {
      const std::wstring config(ConfigOrDefault(BstrToWstring(bstrConfigName)));
      CPdmObject& item = file.FindOrCreateItem(config);
      item.Set(L"ITEM.ITEM_KEY", header.GetItemId(), false);
      item.Set(L"ITEM.REVISION", header.GetItemRevision(), false);
      item.Set(L"ITEM.CAD_INSTANCE_NAME", config, false);
      item.Set(L"ITEM.ORIGINATING_APP", originatingApp, false);
      item.Set(L"ITEM.ORIGINATING_ITEM", L"Yes", false);
      item.Set(L"ITEM.OBJECT_TYPE", L"Item", false);
      file.SetMainConfiguration(config);

      const long itemCode = ItemActionCode(header.GetItemStatus(), header.GetItemRevision(), actionCode, bAddItem);
      if (itemCode == 0) {
        item.Set(L"ITEM.ITEM_NAME", fileKey, false);
      } else if (itemCode == 2) {
        item.Set(L"_ITEM.STATUS", header.GetItemStatus(), true);
      }
      item.Set(L"_ACTION", GetActionText(itemCode), true);
      item.SetStatusCode(GetStatusCode(itemCode, header.GetItemStatus()));
    }
  } else {
    // A refused table adds no file; a refill keeps the file and document values given above and
    // leaves the items as they were.
    if (table.verdict == DesignVariantTable::Verdict::Refused) return S_FALSE;

    // One item per row (design variant), from the row's values; the header's item is not used.
    for (size_t r = 0; r < table.rows.size(); ++r) {
      const std::vector<std::wstring>& row = table.rows[r];
      const std::wstring& config = row[static_cast<size_t>(table.configColumn)];
      if (r == 0) file.SetMainConfiguration(config);
      CPdmObject& item = file.FindOrCreateItem(config);
      item.Set(L"ITEM.ORIGINATING_APP", originatingApp, false);
      item.Set(L"ITEM.ORIGINATING_ITEM", L"No", false);
      item.Set(L"ITEM.OBJECT_TYPE", L"Item", false);

      for (size_t c = 0; c < row.size(); ++c) {
        const std::wstring& name = table.names[c];
        if (!name.empty() && name[0] == L'_') {
          item.Set(name, row[c], true);
        } else if ((name == L"ITEM.ITEM_KEY" || name == L"ITEM.REVISION") && row[c] == kAutoNumber) {
          // The server numbers the item: no value is sent.
          item.Set(name, std::wstring(), false);
        } else {
          item.Set(name, row[c], false);
        }
      }

      const std::wstring status = item.Get(L"ITEM.STATUS", false);
      const std::wstring revision = item.Get(L"ITEM.REVISION", false);
      const std::wstring rowAction = item.Get(L"_ACTION", true);
      long startCode = actionCode;
      if (actionCode == 2) {
        startCode = 2;
      } else if (!rowAction.empty()) {
        startCode = GetActionType(rowAction);
      }
      const long itemCode = ItemActionCode(status, revision, startCode, VARIANT_FALSE);
      if (itemCode == 0) {
        item.Set(L"ITEM.ITEM_NAME", fileKey, false);
      } else if (itemCode == 2) {
        item.Set(L"_ITEM.STATUS", status, true);
      }
      item.Set(L"_ACTION", GetActionText(itemCode), true);
      item.Remove(L"ITEM.STATUS", false);
      item.SetStatusCode(GetStatusCode(itemCode, status));
    }
  }

  if (!update) {
    // A key added again names the new node from now on; the earlier node keeps its position.
    const size_t keysBefore = m_mapFilesOrder.size();
    long& placed = m_mapFilesOrder.Place(fileKey, keyHash);
    if (m_mapFilesOrder.size() == keysBefore) m_fileKeyAddedAgain = true;
    placed = position;
    m_mapAssemblyFiles[position] = std::move(created);
  }
  return S_OK;
}
