// The current header of one file (synchronised with the server, with the items its document is
// linked to), the check-out marking (a plain check-out, or the selective one when the server's
// preferences ask for it), whether the user may save the file, and the design variants of its item.
#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/MemberSupport.h"
#include "Hubrelay/Addin2Xml/Source.h"
#include "Hubrelay/PdmDocHeader/HeaderCache.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Keelbase/DpOleVariant.h"

namespace hubrelay {

// Each short public member forwards to its widest WithConfigurations1 form and passes null for the
// outputs it lacks, so all the logic sits in the widest forms. Header reads build a HeaderRecord
// through GetHeaderInfo, sync it with the database, and copy its fields into outputs the caller
// owns. The check-out either calls Checkout directly or passes one-element name and header lists
// to SelectiveCheckOut1, with selectiveMajorChange_ as the state that call reads. Members with a
// try block turn any exception into an HRESULT through CaughtStatus.
HRESULT CAddin2Xml::GetCurrentPdmDocHeader(BSTR bstrFileName, BSTR bstrHeaderInfo, BSTR* pPdmDocHeader) {
  return GetCurrentPdmDocHeaderWithConfigurations1(bstrFileName, bstrHeaderInfo, nullptr, nullptr, nullptr,
                                                   pPdmDocHeader);
}

HRESULT CAddin2Xml::GetCurrentPdmDocHeaderWithConfigurations(BSTR bstrFileName, BSTR bstrHeaderInfo,
                                                             VARIANT* pvarLinkedItems, VARIANT* pvarLinkedItemsHeader,
                                                             BSTR* pPdmDocHeader) {
  return GetCurrentPdmDocHeaderWithConfigurations1(bstrFileName, bstrHeaderInfo, pvarLinkedItems,
                                                   pvarLinkedItemsHeader, nullptr, pPdmDocHeader);
}

HRESULT CAddin2Xml::GetCurrentPdmDocHeaderWithConfigurations1(BSTR bstrFileName, BSTR bstrHeaderInfo,
                                                              VARIANT* pvarLinkedItems,
                                                              VARIANT* pvarLinkedItemsHeader,
                                                              VARIANT* pvarAdditionalAttributes,
                                                              BSTR* pPdmDocHeader) {
  LogMessage("CAddin2Xml::GetCurrentPdmDocHeaderWithConfigurations1: Entering");
  // Only the header output is required; each other output pointer may be null, and a null one is
  // simply skipped.
  if (!pPdmDocHeader) return E_POINTER;
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::GetCurrentPdmDocHeaderWithConfigurations1\n");
  log.Text(bstrFileName);
  log.Text(bstrHeaderInfo);
  *pPdmDocHeader = nullptr;
  HRESULT result = S_OK;
  try {
    const std::wstring path = BstrToWstring(bstrFileName);
    // Only a bare file name is accepted, so both separator characters are checked.
    HubAssert(path.rfind(L'\\') == std::wstring::npos, "strFilePath.rfind('\\\\') == std::wstring::npos", kAddin2XmlSource,
              __LINE__);
    HubAssert(path.rfind(L'/') == std::wstring::npos, "strFilePath.rfind('/') == std::wstring::npos", kAddin2XmlSource,
              __LINE__);
    HeaderRecord record = GetHeaderInfo(path, BstrToWstring(bstrHeaderInfo));
    // Linked items are gathered only when the caller passed somewhere to put them.
    record->SetWithLinkedItems(pvarLinkedItems != nullptr);
    record->SetSuppressHeaderList(true);
    record->SetOfficeMode(false);
    // syncResult starts at 1, not 0, so success needs the sync to write 0.
    long syncResult = 1, messageId = 0;
    record->SyncWithDatabase(PDM_SYNC_TYPE_UPDATE, &syncResult, &messageId);
    // A success that comes with message 40006 is retried through SyncWithDatabaseLatest, and the
    // retry's results replace the first ones.
    if (syncResult == 0 && messageId == 40006)
      record->SyncWithDatabaseLatest(PDM_SYNC_TYPE_UPDATE, &syncResult, &messageId, true);
    if (syncResult != 0) {
      // No header comes back, and the call says so: a null header is never handed out as success.
      // A sync the server refused tells the user the server's text, once (the check-out that
      // refreshes its header through this member included); a cancelled one tells nothing.
      std::wstring serverText;
      if (syncResult == 1 && record->LastSyncRefused(&serverText)) ReportError(40002, 16, 40048, {serverText});
      // A result of 2 maps to E_ABORT and any other nonzero result maps to E_FAIL; for example, 3
      // gives E_FAIL.
      result = syncResult == 2 ? E_ABORT : E_FAIL;
    } else {
      if (pvarLinkedItems) {
        PutValue(pvarLinkedItems, record->GetLinkedItems());
        // The linked-items header is written only together with the linked items, so a header
        // pointer given without a linked-items pointer stays untouched.
        if (pvarLinkedItemsHeader) PutValue(pvarLinkedItemsHeader, record->GetLinkedItemsHeader());
      }
      // The additional attributes are a one-element list that holds the app format type.
      if (pvarAdditionalAttributes) PutStringList(pvarAdditionalAttributes, {record->GetAppFormatType()});
      *pPdmDocHeader = SysAllocString(std::wstring_view(record->GetPdmDocHeader(false)));
    }
  } catch (...) {
    // The header output was nulled before the try, so on an exception it stays null.
    result = CaughtStatus();
  }
  log.Entry(L"#### Output\n");
  // Output logging runs on every path, after a failure too, and shows whatever the outputs hold at
  // that point.
  log.Table(pvarLinkedItems);
  log.List(pvarLinkedItemsHeader);
  log.List(pvarAdditionalAttributes);
  log.Text(*pPdmDocHeader);
  LogMessage("CAddin2Xml::GetCurrentPdmDocHeaderWithConfigurations1: Leaving");
  return result;
}

HRESULT CAddin2Xml::MarkCheckedOut(VARIANT_BOOL bMajorChange, BSTR* pPdmDocHeader, VARIANT_BOOL* pbSuccessful) {
  return MarkCheckedOutWithConfigurations1(bMajorChange, pPdmDocHeader, nullptr, nullptr, nullptr, pbSuccessful);
}

HRESULT CAddin2Xml::MarkCheckedOutWithConfigurations(VARIANT_BOOL bMajorChange, BSTR* pPdmDocHeader,
                                                     VARIANT* pvarLinkedItems, VARIANT* pvarLinkedItemsHeader,
                                                     VARIANT_BOOL* pbSuccessful) {
  return MarkCheckedOutWithConfigurations1(bMajorChange, pPdmDocHeader, pvarLinkedItems, pvarLinkedItemsHeader,
                                           nullptr, pbSuccessful);
}

HRESULT CAddin2Xml::MarkCheckedOutWithConfigurations1(VARIANT_BOOL bMajorChange, BSTR* pPdmDocHeader,
                                                      VARIANT* pvarLinkedItems, VARIANT* pvarLinkedItemsHeader,
                                                      VARIANT* pvarAdditionalAttributes, VARIANT_BOOL* pbSuccessful) {
  LogMessage("CAddin2Xml::MarkCheckedOutWithConfigurations1: Entering");
  // *pPdmDocHeader is both input and output: the current header comes in, and the checked-out
  // header replaces it on success.
  if (!pPdmDocHeader || !pbSuccessful) return E_POINTER;
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::MarkCheckedOutWithConfigurations1\n");
  log.Entry(std::to_wstring(static_cast<int>(bMajorChange)) + L"\n");
  log.Text(*pPdmDocHeader);
  *pbSuccessful = VARIANT_FALSE;
  HRESULT result = S_OK;
  try {
    // The preference is read on each call for this object's vendorId_.
    if (!ServerPreferences().IsSelectiveCheckOut(vendorId_)) {
      Checkout(pPdmDocHeader, bMajorChange, pvarLinkedItems, pvarLinkedItemsHeader, pvarAdditionalAttributes,
               pbSuccessful);
    } else {
      // The flag is the selective check-out's to read, for the length of its call only.
      struct KeepMajor {
        VARIANT_BOOL& flag;
        // The destructor resets the flag on every exit from this branch, exceptions included.
        ~KeepMajor() { flag = VARIANT_FALSE; }
      } keep{selectiveMajorChange_};
      // The flag is set only after keep exists, so the reset is sure to follow.
      selectiveMajorChange_ = bMajorChange;
      const std::wstring header = BstrToWstring(*pPdmDocHeader);
      HeaderFields fields = ReadHeaderFields(header);
      std::wstring latest;
      bool go = false;
      // When the permission check leaves go false, its result and its pbSuccessful value are what
      // the caller gets.
      result = PermissingForCheckOutForLatestReleased(fields.datasetName, fields.docKey, fields.docRevision, &latest,
                                                      &go, pbSuccessful);
      if (go) {
        *pbSuccessful = VARIANT_FALSE;
        _variant_t names, headers, outNames, outHeaders, outItems;
        PutStringList(&names.GetVARIANT(), {fields.datasetName});
        PutStringList(&headers.GetVARIANT(), {header});
        result = SelectiveCheckOut1(names, headers, &outNames.GetVARIANT(), &outHeaders.GetVARIANT(),
                                    &outItems.GetVARIANT(), pvarLinkedItemsHeader, pvarAdditionalAttributes,
                                    pbSuccessful);
        // The flag is cleared as soon as the check-out returns; the KeepMajor destructor clears it
        // again at scope exit.
        selectiveMajorChange_ = VARIANT_FALSE;
        // Element 0 is taken only when the check-out returned one; an empty list fails the call with
        // the header as it came and the linked items not written.
        if (result == S_OK && *pbSuccessful == VARIANT_TRUE &&
            CDpOleVariant(&outHeaders.GetVARIANT()).GetNumElements() > 0) {
          std::wstring newHeader = ListText(outHeaders.GetVARIANT(), 0);
          if (pvarLinkedItems) {
            VariantClear(pvarLinkedItems);
            LONG zero = 0;
            // Element 0 of the returned item array is copied into the caller's variant after its
            // old content is cleared.
            result = SafeArrayGetElement(outItems.parray, &zero, pvarLinkedItems);
          }
          // The caller's incoming header is freed before the new one takes its place.
          SysFreeString(*pPdmDocHeader);
          *pPdmDocHeader = SysAllocString(std::wstring_view(newHeader));
          *pbSuccessful = VARIANT_TRUE;
        } else {
          *pbSuccessful = VARIANT_FALSE;
        }
      }
    }
  } catch (...) {
    result = CaughtStatus();
    *pbSuccessful = VARIANT_FALSE;
  }
  // Outputs are logged on every path, whether the call succeeded, failed or threw.
  LogHeaderOutputs(*pPdmDocHeader, pvarLinkedItems, pvarLinkedItemsHeader, pvarAdditionalAttributes, pbSuccessful);
  LogMessage("CAddin2Xml::MarkCheckedOutWithConfigurations1: Leaving");
  return result;
}

HRESULT CAddin2Xml::IsFileReadOnly(BSTR bstrFileName, BSTR bstrHeaderInfo, VARIANT_BOOL* pbReadOnly) {
  if (!pbReadOnly) return E_POINTER;
  *pbReadOnly = VARIANT_FALSE;
  try {
    HeaderRecord record = GetHeaderInfo(BstrToWstring(bstrFileName), BstrToWstring(bstrHeaderInfo));
    long syncResult = 1, messageId = 0;
    record->SyncWithDatabase(PDM_SYNC_TYPE_READ_ONLY, &syncResult, &messageId);
    // Read-only is reported only when the sync succeeds and editing the dataset is refused; a
    // failed sync leaves the file reported as editable.
    if (syncResult == 0 && !record->IsDocDatasetEditAllowed()) *pbReadOnly = VARIANT_TRUE;
  } catch (...) {
    *pbReadOnly = VARIANT_FALSE;
    // On an exception the file is reported as editable and the caught status is returned.
    return CaughtStatus();
  }
  return S_OK;
}

HRESULT CAddin2Xml::GetDesignVariantItems(BSTR bstrFileName, BSTR bstrHeaderInfo, VARIANT* pvarOutColumnNames,
                                          VARIANT* pvarOutDesignVariants) {
  try {
    HubAssert(pvarOutColumnNames != nullptr, "pvarOutColumnNames != NULL", kAddin2XmlSource, __LINE__);
    HubAssert(pvarOutDesignVariants != nullptr, "pvarOutDesignVariants != NULL", kAddin2XmlSource, __LINE__);
    // The output variants are only written at the end, after the whole table is built.
    HeaderRecord record = GetHeaderInfo(BstrToWstring(bstrFileName), BstrToWstring(bstrHeaderInfo));
    // Fields: the document's key and revision.
    std::wstring request = FillRequest(L"QueryDesignVariants.xml",
                                       {TemplateField::Text(record->GetDocKey()),
                                        TemplateField::Text(record->GetDocRevision())});
    CServerResponseParser parser(Post(request));
    // A reply that is not ok, or one without rows, returns S_OK and leaves both outputs as they
    // came.
    if (!parser.Ok()) return S_OK;
    Xml::NodeList rows = parser.GetDocument().selectNodes(kReplyRowsPath);
    if (rows.length() == 0) return S_OK;
    // The columns are the first row's attributes; every row's attributes are taken by position.
    Xml::NamedNodeMap first = rows.item(0).attributes();
    const long columns = first.length();
    // One wide first row over many rows would make a table of their product: it is refused before
    // its memory is taken, the outputs left as they came.
    CheckTableCells(static_cast<std::size_t>(rows.length()), static_cast<std::size_t>(columns), kAddin2XmlSource,
                    __LINE__);
    std::vector<std::wstring> names;
    // Column names are the attribute names of the first row, in their order.
    for (long i = 0; i < columns; ++i) names.push_back(first.item(i).nodeName());
    _variant_t table;
    // The table has one row per reply row and one column per first-row attribute, with every cell
    // a BSTR.
    CDpOleVariant2Dim cells(&table.GetVARIANT(), nullptr, rows.length(), columns, VT_BSTR);
    for (long r = 0; r < rows.length(); ++r) {
      Xml::NamedNodeMap attributes = rows.item(r).attributes();
      // A row with fewer attributes leaves its trailing cells unset, and extra attributes are
      // dropped; for example, with a three-attribute first row, a two-attribute row leaves column
      // 2 empty.
      for (long c = 0; c < columns && c < attributes.length(); ++c)
        cells.SetString(r, c, _bstr_t(attributes.item(c).text().c_str()));
    }
    PutStringList(pvarOutColumnNames, names);
    // The old content is cleared before the table is detached into it, and the caller then owns
    // the array.
    VariantClear(pvarOutDesignVariants);
    *pvarOutDesignVariants = table.Detach();
  } catch (...) {
    return CaughtStatus();
  }
  return S_OK;
}

}  // namespace hubrelay
