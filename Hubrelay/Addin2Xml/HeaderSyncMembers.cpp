// The header synchronisation members: the headers of a list of files (an assembly's root and its
// children) brought in line with the server before an update, check-in or check-out, with the
// warnings and refusals of the header family, the offer to take ownership of undefined documents
// nobody owns and the synchronisation report; and the one file that the user saves or starts to
// modify while it is read-only, which may be checked out on the way.
#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/MemberSupport.h"
#include "Hubrelay/Addin2Xml/Source.h"
#include "Hubrelay/PdmDocHeader/HeaderCache.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Interfaces/Dialogs.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/Com.h"
#include "Platform/Ui/MessageBox.h"
#include "Shared/LocaleUtility.h"

namespace hubrelay {

namespace {

// The message number every box of these members is given as its caption; the tests check the
// caption text shown with it.
constexpr long kCaption = 40001;  // "Revision Synchronization with Oxa PDM"

// The sync types that run the edit-denied checks, the ownership offer and the report: plain and
// parent update, plain and parent check-in. The read-only and check-out types never reach those
// steps.
bool IsUpdateOrCheckIn(LONG type) {
  return type == PDM_SYNC_TYPE_UPDATE || type == PDM_SYNC_TYPE_PARENT_UPDATE || type == PDM_SYNC_TYPE_CHECKIN ||
         type == PDM_SYNC_TYPE_PARENT_CHECKIN;
}

// The effective dates of a record in the user's short date format ("FOREVER" stays as it is).
std::wstring UserDate(const std::wstring& text) {
  // An empty date is handed back as it is, without going through the locale formatter.
  if (text.empty()) return text;
  CLocaleUtility locale;
  // The formatter turns the record's text into the user's short date; under the tests' format
  // "01/15/2019" comes back as "1/15/2019".
  return locale.FormatUserDate(text.c_str());
}

// Makes an Accordial dialog by its ProgID.
template <class Interface>
ComPtr<Interface> CreateDialog(const wchar_t* progId, HRESULT* status) {
  // The ProgID is resolved to a class first; a ProgID that is not registered fails here and
  // nothing is created.
  CLSID clsid{};
  ComPtr<Interface> dialog;
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, Interface::kIid, reinterpret_cast<void**>(dialog.put()));
  // A success with no pointer is turned into E_NOINTERFACE, so callers may test the returned
  // pointer alone and still get a failing status.
  if (SUCCEEDED(hr) && !dialog) hr = E_NOINTERFACE;
  // The status is written on every path; a caller that finds no dialog keeps it as the member's
  // result.
  if (FAILED(hr)) LogMessage("\t%s cannot be created: 0x%08X", WideToUtf8(progId).c_str(), static_cast<unsigned>(hr));
  *status = hr;
  return dialog;
}

// The rows are laid out one after another in one vector, and a two-dimensional BSTR table of
// rows.size() by columns is built from it. Every caller builds each row with exactly `columns`
// cells; two files with three columns give six cells.
_variant_t StringTable(const std::vector<std::vector<std::wstring>>& rows, long columns) {
  std::vector<std::wstring> cells;
  for (const auto& row : rows) cells.insert(cells.end(), row.begin(), row.end());
  _variant_t table;
  CDpOleVariant2Dim(&table.GetVARIANT(), cells.data(), static_cast<long>(rows.size()), columns, VT_BSTR);
  return table;
}

// A one-dimensional BSTR list, used here for the column headings of the two dialogs.
_variant_t StringList(const std::vector<std::wstring>& items) {
  _variant_t list;
  CDpOleVariant(&list.GetVARIANT(), items.data(), static_cast<int>(items.size()));
  return list;
}

// The rows a dialog hands back as VT_ARRAY | VT_I4; nothing for any other value.
std::vector<LONG> SelectedRowNumbers(const VARIANT& rows) {
  std::vector<LONG> out;
  // Any other shape of answer, such as an empty variant, selects no row, so nothing is taken for
  // ownership.
  if (rows.vt != (VT_ARRAY | VT_I4) || !rows.parray || SafeArrayGetDim(rows.parray) != 1) return out;
  // Should the upper bound not be read, it stays -1 below a lower bound of 0 and the count is 0.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(rows.parray, 1, &lower);
  SafeArrayGetUBound(rows.parray, 1, &upper);
  // Counted in 64 bits from the lower bound: an upper bound at the largest index ends the walk.
  const long long count = static_cast<long long>(upper) - lower + 1;
  // Bounds 5 to 7 give a count of 3 and read indices 5, 6 and 7.
  for (long long k = 0; k < count; ++k) {
    const LONG i = static_cast<LONG>(lower + k);
    LONG row = 0;
    // An element that cannot be read is skipped on its own; the other rows still count.
    if (SUCCEEDED(SafeArrayGetElement(rows.parray, &i, &row))) out.push_back(row);
  }
  return out;
}

}  // namespace

// Makes a fresh header record for one file from the header text the caller passed, and decides
// whether that text belongs to the file at all.
HeaderRecord CAddin2Xml::GetHeaderInfo(const std::wstring& fileName, const std::wstring& header) {
  CHeaderCache& cache = CHeaderCache::Instance();
  const CUpperBstrKey key(fileName);
  // The cache holds no record (nothing ever stores one), so a record is made every time.
  if (CHeaderInfo* held = cache.Find(key.Value())) held->SetPdmDocHeader(header);
  // The record is owned by the returned HeaderRecord, whose release object is given the key of
  // this file name.
  HeaderRecord record(new CHeaderInfo(poster_.get(), connectionInfo_, vendorId_, header), HeaderRecordRelease{key.Value()});
  // The vendor id "MO" switches the record to office mode.
  if (vendorId_ == L"MO") record->SetOfficeMode(true);
  // With no header text, or a header naming no dataset, the file name itself becomes the dataset
  // name, so the check below passes.
  if (header.empty() || record->GetDatasetName().empty()) record->SetDatasetName(key.Value());
  // Both sides are compared in upper case: a header naming "Part.prt" fits the file "part.prt",
  // while a header copied from "known.prt" and passed for "new.prt" is dropped, as the tests of
  // unknown files show.
  if (UpperCase(record->GetDatasetName()) != key.Value()) {
    // The header belongs to another file (a copy under a new name): it is not this file's.
    record->SetPdmDocHeader(L"");
    record->SetDatasetName(key.Value());
  }
  return record;
}

// Forwards to the full member without linked items, linked-items header or format list, so those
// outputs are neither cleared nor filled.
HRESULT CAddin2Xml::SyncPdmDocHeaders(LONG SyncType, VARIANT varFilesNamesList, VARIANT* pvarPdmDocHeaders,
                                      VARIANT_BOOL* pbSuccessful) {
  return SyncPdmDocHeadersWithConfigurations1(SyncType, varFilesNamesList, pvarPdmDocHeaders, nullptr, nullptr,
                                              nullptr, pbSuccessful);
}

// Forwards to the full member without the format list.
HRESULT CAddin2Xml::SyncPdmDocHeadersWithConfigurations(LONG SyncType, VARIANT varFilesNamesList,
                                                        VARIANT* pvarPdmDocHeaders, VARIANT* pvarLinkedItems,
                                                        VARIANT* pvarLinkedItemsHeader, VARIANT_BOOL* pbSuccessful) {
  return SyncPdmDocHeadersWithConfigurations1(SyncType, varFilesNamesList, pvarPdmDocHeaders, pvarLinkedItems,
                                              pvarLinkedItemsHeader, nullptr, pbSuccessful);
}

HRESULT CAddin2Xml::SyncPdmDocHeadersWithConfigurations1(LONG SyncType, VARIANT varFilesNamesList,
                                                         VARIANT* pvarPdmDocHeaders, VARIANT* pvarLinkedItems,
                                                         VARIANT* pvarLinkedItemsHeader,
                                                         VARIANT* pvarAdditionalAttributes,
                                                         VARIANT_BOOL* pbSuccessful) {
  LogMessage("CAddin2Xml::SyncPdmDocHeadersWithConfigurations1: Entering");
  // The header list and the flag are required; the three other outputs may be null and are then
  // skipped throughout.
  if (!pvarPdmDocHeaders || !pbSuccessful) return E_POINTER;
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::SyncPdmDocHeadersWithConfigurations1\n");
  log.Entry(std::to_wstring(SyncType) + L"\n");
  log.List(&varFilesNamesList);
  log.List(pvarPdmDocHeaders);
  // An empty text is logged as "NULL", so an empty name or header still shows as its own entry.
  auto logText = [&log](const std::wstring& text) { log.Entry(text.empty() ? std::wstring(L"NULL\n") : text + L"\n"); };

  // The optional outputs are emptied first, so a call that throws partway hands them back
  // VT_EMPTY, as the test of a failure partway expects.
  ClearOutputs({pvarLinkedItems, pvarLinkedItemsHeader, pvarAdditionalAttributes});
  *pbSuccessful = VARIANT_TRUE;
  HRESULT result = S_OK;
  // The formats and linked items of the files, one element per file of the list: when a file's
  // turn stops the sync, the files that passed have theirs and the others hold empty elements.
  // They are handed back once.
  std::vector<std::wstring> appFormats;
  std::vector<_variant_t> linkedItems;
  bool listsMade = false;
  // The lists are handed back at most once and only after they were sized for the list; the catch
  // path never calls this, so a throw leaves them empty.
  auto putLists = [&] {
    if (!listsMade) return;
    listsMade = false;
    if (pvarAdditionalAttributes) PutStringList(pvarAdditionalAttributes, appFormats);
    if (pvarLinkedItems) PutVariantList(pvarLinkedItems, linkedItems);
  };
  try {
    // The caller's own array is wrapped, so each SetString below replaces an element of the list
    // the caller passed.
    CDpOleVariant headers(pvarPdmDocHeaders);
    // The caller's lists may start at any index: positions count from their lower bounds.
    const long long firstHeader = headers.GetLowerBound();
    // The file list sets the count; the header list must hold the same number of elements.
    const int count = CDpOleVariant(&varFilesNamesList).GetNumElements();
    HubAssert(count == headers.GetNumElements(), "inputCount == headers.GetNumElements()", kAddin2XmlSource, __LINE__);
    appFormats.resize(count);
    linkedItems.resize(count);
    listsMade = true;
    // Read once, and given to ChangeOwner for each document taken.
    const std::wstring user = GetHeaderServices().userName();

    // Candidates are pushed in list order, so the first holds index 0 exactly when the root is
    // one.
    std::vector<int> takeOwnership;  // files offered for ownership, in list order
    std::vector<char> reported(count, 0);  // files of the synchronisation report
    // The names are kept for the rows of the two dialogs after each file's record has been
    // released.
    std::vector<std::wstring> names(count);
    // A file's turn stops the whole sync: the member answers at once, without the ownership step,
    // the report and the output log.
    auto stop = [&](const wchar_t* why) {
      *pbSuccessful = VARIANT_FALSE;
      log.Entry(why);
      // Hands back the formats and items of the files that passed; the stops after the loop find
      // the lists already handed back, and this does nothing there.
      putLists();
    };

    // Index 0 is the root; it is checked more strictly than the children in the update and
    // check-in branch.
    for (int i = 0; i < count; ++i) {
      const std::wstring name = ListText(varFilesNamesList, i);
      names[i] = name;
      const std::wstring header = ListText(*pvarPdmDocHeaders, i);
      log.Entry(L"#### Start Sync for \n");
      logText(name);
      logText(header);
      // Files before the empty name keep their new headers and the files after it keep the headers
      // as passed, as the test with "kept too" shows.
      if (name.empty()) {
        stop(L"#### File Name is empty, stopping sync process. \n");
        return S_OK;
      }

      HeaderRecord record;
      // The file has no record (a header text the generator cannot load, or no generator): its sync
      // fails, and so does the member. A header text the record refuses (E_INVALIDARG) is written
      // first, ahead of the file's name and header.
      auto logMissingRecord = [&](bool refusedHeader) {
        log.Entry(L"#### catch(wchar_t *header) during GetFileHeaderWrapper for. \n");
        if (refusedHeader) logText(header);
        logText(name);
        logText(header);
        log.Entry(L"#### END catch.\n");
      };
      // Both handlers log and rethrow, so the outer catch gives the member the failure's status,
      // for example E_INVALIDARG for "<NotAHeader/>".
      try {
        record = GetHeaderInfo(name, header);
      } catch (const _com_error& e) {
        logMissingRecord(e.Error() == E_INVALIDARG);
        throw;
      } catch (...) {
        logMissingRecord(false);
        throw;
      }
      // Linked items are asked of the server only when the caller wants them back.
      if (pvarLinkedItems) record->SetWithLinkedItems(true);
      // The result starts at 1, so a sync that writes nothing counts as failed. A 0 result passes,
      // and 2 stops without the 40036 box.
      long syncResult = 1, messageId = 0;
      record->SyncWithDatabase(SyncType, &syncResult, &messageId);

      // Both read-only types skip the warning and go straight to the result check below.
      if (syncResult == 0 && messageId != 0 && SyncType != PDM_SYNC_TYPE_READ_ONLY &&
          SyncType != PDM_SYNC_TYPE_READ_ONLY_NO_MESSAGE) {
        std::wstring thru = record->GetDateEffThru();
        // Only 40006 is a question answered with IDOK; any other id is shown and stops. The end
        // date keeps "FOREVER" as text, and other dates go through the user's format.
        int answer = ReportError(kCaption, messageId == 40006 ? 0x21 : 0x10, messageId,
                                 {record->GetDocStatus(), name, record->GetDocKey(), record->GetDocRevision(),
                                  UserDate(record->GetDateEffFrom()), thru == L"FOREVER" ? thru : UserDate(thru)});
        if (messageId == 40006 && answer == IDOK) {
          // After OK the record is synced again against the latest revision; its new result goes
          // through the check below, so a failure there still stops.
          record->SyncWithDatabaseLatest(SyncType, &syncResult, &messageId, false);
        } else {
          stop(L"#### Document is not effective, User Canceled the operation. \n");
          return S_OK;
        }
      }
      // A warning declined or refused has already returned, so only a failed first or latest sync
      // arrives here.
      if (syncResult != 0) {
        if (syncResult != 2) ReportError(kCaption, 0x10, 40036, {name});
        stop(L"#### Sync Failed or Canceled. \n");
        return S_OK;
      }

      // In the tests, undefined documents take the kind-0 paths, released ones kind 1 and
      // documents under change kind 2.
      const int kind = record->GetDocStatusKind();
      const bool noHeader = record->HasNoHeader();
      const bool editable = record->IsDocDatasetEditAllowed();
      // Only the plain read-only type refuses an unknown file (40031); the no-message type lets it
      // pass with an empty header, as the tests show.
      if (SyncType == PDM_SYNC_TYPE_READ_ONLY && noHeader) {
        ReportError(kCaption, 0x10, 40031, {name});
        stop(L"#### Sync Failed : Filename must exist in the database. \n");
        return S_OK;
      }
      if (IsUpdateOrCheckIn(SyncType)) {
        long denied = 0;
        // Any edit-denied id refuses the root on both update and check-in; a released root gives
        // 40012 in the tests.
        if (i == 0) {
          denied = record->GetEditDeniedMessageId();
        } else if (SyncType == PDM_SYNC_TYPE_CHECKIN || SyncType == PDM_SYNC_TYPE_PARENT_CHECKIN) {
          if (kind == 0 && !editable) {
            denied = record->GetEditDeniedMessageId();
          } else if (kind == 2) {
            int answer = ReportError(kCaption, 0x24, 40030,
                                     {record->GetDocStatus(), name, record->GetDocKey(), record->GetDocRevision()});
            if (answer != IDYES) denied = 40030;
          }
        }
        if (denied != 0) {
          // For 40024 to 40026 the fifth text is the record's EO id; for any other id it is the
          // dataset's locker.
          bool businessProcess = denied == 40024 || denied == 40025 || denied == 40026;
          ReportError(kCaption, 0x10, denied,
                      {record->GetDocStatus(), name, record->GetDocKey(), record->GetDocRevision(),
                       businessProcess ? record->GetEoId() : record->GetDatasetLockedBy(), record->GetEoId()});
          stop(L"#### Sync Error : during update or check-in sync. \n");
          return S_OK;
        }
      } else if (SyncType == PDM_SYNC_TYPE_CHECKOUT) {
        long denied = 0;
        // At check-out only released documents pass. An unknown file gives 40032, an undefined one
        // the user may not edit 40034, and any other kind 40033, such as an undefined document the
        // user owns and may edit.
        if (noHeader) denied = 40032;
        else if (kind != 1) denied = (kind == 0 && !editable) ? 40034 : 40033;
        if (denied != 0) {
          ReportError(kCaption, 0x10, denied, {name, record->GetDocKey(), record->GetDocRevision(), record->GetDocStatus()});
          stop(L"#### Sync Error : during SYNC_TYPE_CHECKOUT. \n");
          return S_OK;
        }
      }

      // The file passed.
      std::wstring newHeader = record->GetPdmDocHeader(false);
      if (pvarLinkedItems) {
        // The linked-items header is taken from the root alone; every file adds its own items
        // element.
        if (i == 0 && pvarLinkedItemsHeader) PutValue(pvarLinkedItemsHeader, record->GetLinkedItemsHeader());
        linkedItems[i] = record->GetLinkedItems();
      }
      // Only undefined documents with a header, at update or check-in, can be offered or reported.
      if (IsUpdateOrCheckIn(SyncType) && !noHeader && kind == 0) {
        // A candidate is also marked for the report; taking it below clears that mark. A document
        // locked by another user is only reported.
        if (record->GetDatasetLockedBy().empty() && editable) {
          // An undefined document nobody owns: offered for ownership, and not editable until taken.
          record->SetDocDatasetEditAllowed(false);
          newHeader = record->GetPdmDocHeader(true);
          takeOwnership.push_back(i);
          reported[i] = 1;
        } else if (!editable) {
          reported[i] = 1;
        }
      }
      appFormats[i] = record->GetAppFormatType();
      // The record is released before the next file's record is made.
      record.reset();
      // The new header goes back at the caller's own index: with a lower bound of 5 the second
      // file's header is written at 6.
      headers.SetString(static_cast<int>(firstHeader + i), _bstr_t(newHeader.c_str()));
    }
    // The formats and items are handed back as soon as every file has passed, ahead of both
    // dialogs.
    putLists();

    // Taking ownership of the undefined documents nobody owns.
    bool rootPending = false;
    if (!takeOwnership.empty()) {
      rootPending = takeOwnership.front() == 0;
      HRESULT hr = S_OK;
      ComPtr<ITakeOwnershipList> list = CreateDialog<ITakeOwnershipList>(kProgIdTakeOwnershipList, &hr);
      // Without the dialog the member keeps its creation error as the result and goes on. A root
      // candidate is still refused below, and child candidates stay in the report.
      if (!list) {
        result = hr;
      } else {
        std::vector<std::vector<std::wstring>> rows;
        for (int i : takeOwnership) {
          // The rows are read from the headers just written back, so they show the synced key and
          // revision.
          HeaderFields fields = ReadHeaderFields(ListText(*pvarPdmDocHeaders, i));
          rows.push_back({names[i], fields.docKey, fields.docRevision});
        }
        list->put_ColumnHeader(StringList({L"FILE.FILE_NAME", L"DOC.DOC_KEY", L"DOC.REVISION"}));
        list->put_ColumnValues(StringTable(rows, 3));
        VARIANT_BOOL confirmed = VARIANT_FALSE;
        hr = list->Show(&confirmed);
        // A failing Show throws into the outer catch, which ends the member with that status.
        if (FAILED(hr)) _com_issue_error(hr);
        if (confirmed == VARIANT_TRUE) {
          _variant_t selected;
          list->get_SelectedRows(&selected.GetVARIANT());
          // Row numbers count in the candidate list, not in the file list: with candidates at
          // files 0 and 2, row 1 is file 2. Rows out of range are ignored.
          for (LONG row : SelectedRowNumbers(selected)) {
            if (row < 0 || row >= static_cast<LONG>(takeOwnership.size())) continue;
            const int i = takeOwnership[row];
            _bstr_t owned;
            VARIANT_BOOL changed = VARIANT_FALSE;
            HRESULT owner = ChangeOwner(_bstr_t(names[i].c_str()), _bstr_t(ListText(*pvarPdmDocHeaders, i).c_str()),
                                        _bstr_t(user.c_str()), owned.GetAddress(), &changed);
            // An owner change that fails or changes nothing leaves the file's header as it was and
            // the file in the report.
            if (owner != S_OK || changed != VARIANT_TRUE) continue;
            headers.SetString(static_cast<int>(firstHeader + i), owned);
            reported[i] = 0;
            // The root taken lifts its pending refusal.
            if (i == 0) rootPending = false;
          }
        } else {
          *pbSuccessful = VARIANT_FALSE;
        }
      }
    }

    // A root candidate not taken, whether unselected, cancelled or without a dialog, is refused
    // with 40049 and the member returns at once, skipping the report and the output log.
    if (rootPending) {
      HeaderFields root = ReadHeaderFields(ListText(*pvarPdmDocHeaders, 0));
      ReportError(kCaption, 0x10, 40049, {root.docStatus, names[0], root.docKey, root.docRevision});
      stop(L"#### Sync Error : After Take ownership root file is not editable. \n");
      return S_OK;
    }

    // The report of the undefined documents the user may not edit.
    std::vector<int> report;
    for (int i = 0; i < count; ++i)
      if (reported[i]) report.push_back(i);
    // The report needs both the setting and at least one flagged file; the tests switch it off by
    // passing 2 to put_ShowSyncronizationReport.
    if (showSyncReport_ && !report.empty()) {
      HRESULT hr = S_OK;
      ComPtr<ISyncReport> dialog = CreateDialog<ISyncReport>(kProgIdSyncReport, &hr);
      if (!dialog) {
        result = hr;
      } else {
        std::vector<std::vector<std::wstring>> rows;
        for (int i : report) {
          HeaderFields fields = ReadHeaderFields(ListText(*pvarPdmDocHeaders, i));
          // The fourth column is the header's author, shown under the FILE.LOCKED_BY heading; a
          // document nobody owns shows an empty cell.
          rows.push_back({names[i], fields.docKey, fields.docRevision, fields.docAuthor});
        }
        dialog->put_ColumnHeader(StringList({L"FILE.FILE_NAME", L"DOC.DOC_KEY", L"DOC.REVISION", L"FILE.LOCKED_BY"}));
        dialog->put_ColumnValues(StringTable(rows, 4));
        VARIANT_BOOL accepted = VARIANT_FALSE;
        hr = dialog->Show(&accepted);
        if (FAILED(hr)) _com_issue_error(hr);
        // Any answer other than acceptance fails the sync; the headers already written stay.
        if (accepted != VARIANT_TRUE) *pbSuccessful = VARIANT_FALSE;
      }
    }
  } catch (...) {
    // A throw before the loop ends leaves the optional lists empty, since they were never handed
    // back.
    result = CaughtStatus();
    *pbSuccessful = VARIANT_FALSE;
  }
  // Only the paths that do not stop reach the output log; each stop returns before it.
  log.Entry(L"#### Output\n");
  log.List(pvarPdmDocHeaders);
  log.List(pvarLinkedItems);
  log.List(pvarLinkedItemsHeader);
  log.List(pvarAdditionalAttributes);
  log.Bool(pbSuccessful);
  LogMessage("CAddin2Xml::SyncPdmDocHeadersWithConfigurations1: Leaving");
  return result;
}

// Forwards to the full member without linked items, linked-items header or format.
HRESULT CAddin2Xml::SyncHeaderROModified(VARIANT_BOOL bSave, BSTR bstrFileName, BSTR* pPdmDocHeader,
                                         VARIANT_BOOL* pbSuccessful) {
  return SyncHeaderROModifiedWithConfigurations1(bSave, bstrFileName, pPdmDocHeader, nullptr, nullptr, nullptr,
                                                 pbSuccessful);
}

// Forwards to the full member without the format list.
HRESULT CAddin2Xml::SyncHeaderROModifiedWithConfigurations(VARIANT_BOOL bSave, BSTR bstrFileName,
                                                           BSTR* pPdmDocHeader, VARIANT* pvarLinkedItems,
                                                           VARIANT* pvarLinkedItemsHeader,
                                                           VARIANT_BOOL* pbSuccessful) {
  return SyncHeaderROModifiedWithConfigurations1(bSave, bstrFileName, pPdmDocHeader, pvarLinkedItems,
                                                 pvarLinkedItemsHeader, nullptr, pbSuccessful);
}

HRESULT CAddin2Xml::SyncHeaderROModifiedWithConfigurations1(VARIANT_BOOL bSave, BSTR bstrFileName,
                                                            BSTR* pPdmDocHeader, VARIANT* pvarLinkedItems,
                                                            VARIANT* pvarLinkedItemsHeader,
                                                            VARIANT* pvarAdditionalAttributes,
                                                            VARIANT_BOOL* pbSuccessful) {
  LogMessage("CAddin2Xml::SyncHeaderROModifiedWithConfigurations1: Entering");
  // Both pointers are required; the flag is written only after this check.
  if (!pPdmDocHeader || !pbSuccessful) return E_POINTER;
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::SyncHeaderROModifiedWithConfigurations1\n");
  log.Entry(std::to_wstring(static_cast<int>(bSave)) + L"\n");
  log.Text(bstrFileName);
  log.Text(*pPdmDocHeader);

  ClearOutputs({pvarLinkedItems, pvarLinkedItemsHeader, pvarAdditionalAttributes});
  *pbSuccessful = VARIANT_FALSE;
  HRESULT result = S_OK;
  // Saving or starting to modify picks the message of each pair, for example 40007 when saving
  // against 40008 when modifying.
  const bool save = bSave == VARIANT_TRUE;
  try {
    const std::wstring fileName = BstrToWstring(bstrFileName);
    // A header text the record refuses throws here, before any request reaches the server, as the
    // test with no requests shows.
    HeaderRecord record = GetHeaderInfo(fileName, BstrToWstring(*pPdmDocHeader));
    if (pvarLinkedItems) record->SetWithLinkedItems(true);
    long syncResult = 1, messageId = 0;
    // A single file is always synced as an update, whatever the caller is about to do.
    record->SyncWithDatabase(PDM_SYNC_TYPE_UPDATE, &syncResult, &messageId);

    // The outputs of a file that may be saved: its header, items and format.
    auto succeed = [&](const std::wstring& header) {
      if (pvarLinkedItems) {
        PutValue(pvarLinkedItems, record->GetLinkedItems());
        if (pvarLinkedItemsHeader) PutValue(pvarLinkedItemsHeader, record->GetLinkedItemsHeader());
      }
      if (pvarAdditionalAttributes) PutStringList(pvarAdditionalAttributes, {record->GetAppFormatType()});
      SysFreeString(*pPdmDocHeader);
      *pPdmDocHeader = SysAllocString(std::wstring_view(header));
      *pbSuccessful = VARIANT_TRUE;
    };
    // Read once after the first sync; the boxes after a sync against the latest revision still
    // show these values.
    const std::wstring status = record->GetDocStatus(), name = record->GetDatasetName();
    const std::wstring key = record->GetDocKey(), revision = record->GetDocRevision();

    if (syncResult != 0) {
      if (syncResult != 2) ReportError(kCaption, 0x10, 40036, {name});
    } else if (messageId == 40009) {
      ReportError(kCaption, 0x10, save ? 40010 : 40011, {status, name, key, revision});
    } else if (messageId == 40006) {
      // The owner is asked; Yes syncs against the latest revision. Success hands back that header
      // (revision "A.1" in the tests), a result of 1 shows 40036, and any other result fails
      // without a box.
      if (ReportError(kCaption, 0x24, save ? 40007 : 40008, {status, name, key, revision}) == IDYES) {
        record->SyncWithDatabaseLatest(PDM_SYNC_TYPE_UPDATE, &syncResult, &messageId, false);
        if (syncResult == 0) succeed(record->GetPdmDocHeader(false));
        else if (syncResult == 1) ReportError(kCaption, 0x10, 40036, {name});
      }
    } else if (messageId != 0) {
      // Not effective (40058): refused without a message of its own.
    } else if (record->HasNoHeader()) {
      // An unknown file passes at once when it is only modified; saving it asks 40035 first and
      // passes only on OK.
      if (!save || ReportError(kCaption, 0x21, 40035, {fileName}) == IDOK) succeed(record->GetPdmDocHeader(false));
    } else if (record->GetDocStatusKind() == 1) {
      // Released: the user may check the file out to go on.
      checkOutMajorChosen_ = VARIANT_FALSE;
      if (ReportError(kCaption, 0x2024, save ? 40013 : 40014, {status, name, key, revision}) == IDYES) {
        const std::wstring header = record->GetPdmDocHeader(false);
        // The server preference for this vendor decides between the selective check-out over
        // one-file lists and marking the header checked out directly.
        if (ServerPreferences().IsSelectiveCheckOut(vendorId_)) {
          _variant_t names, headers, outNames, outHeaders, outItems;
          PutStringList(&names.GetVARIANT(), {name});
          PutStringList(&headers.GetVARIANT(), {header});
          VARIANT_BOOL checkedOut = VARIANT_FALSE;
          HRESULT hr = SelectiveCheckOut1(names, headers, &outNames.GetVARIANT(), &outHeaders.GetVARIANT(),
                                          pvarLinkedItems ? &outItems.GetVARIANT() : nullptr, pvarLinkedItemsHeader,
                                          pvarAdditionalAttributes, &checkedOut);
          // Element 0 is read only when there is one.
          if (hr == S_OK && checkedOut == VARIANT_TRUE && CDpOleVariant(&outHeaders.GetVARIANT()).GetNumElements() > 0) {
            std::wstring newHeader = ListText(outHeaders.GetVARIANT(), 0);
            if (pvarLinkedItems) {
              _variant_t first;
              LONG zero = 0;
              // Only the first element of the items list is handed back, matching the single file.
              SafeArrayGetElement(outItems.parray, &zero, &first.GetVARIANT());
              PutValue(pvarLinkedItems, first);
            }
            SysFreeString(*pPdmDocHeader);
            *pPdmDocHeader = SysAllocString(std::wstring_view(newHeader));
            *pbSuccessful = VARIANT_TRUE;
          }
        } else {
          // A copy goes to the check-out, which may replace it. On success the caller takes it
          // over and the pointer is nulled, so the free that follows releases only a copy not
          // handed on.
          BSTR checkedOutHeader = SysAllocString(std::wstring_view(header));
          VARIANT_BOOL checkedOut = VARIANT_FALSE;
          HRESULT hr = MarkCheckedOutWithConfigurations1(checkOutMajorChosen_, &checkedOutHeader, pvarLinkedItems,
                                                         pvarLinkedItemsHeader, pvarAdditionalAttributes, &checkedOut);
          if (hr == S_OK && checkedOut == VARIANT_TRUE) {
            SysFreeString(*pPdmDocHeader);
            *pPdmDocHeader = checkedOutHeader;
            checkedOutHeader = nullptr;
            *pbSuccessful = VARIANT_TRUE;
          }
          SysFreeString(checkedOutHeader);
        }
      }
      // Cleared again so the choice does not carry into a later call.
      checkOutMajorChosen_ = VARIANT_FALSE;
    } else if (record->GetDocStatusKind() == 0) {
      // 0 means the user may edit; any other id is refused with a message.
      long denied = record->GetEditDeniedMessageId();
      if (denied != 0) {
        long shown = 0;
        // The ids with a save and a modify variant are mapped to them: another user's undefined
        // document, saved, gives 40022 in the tests. Other ids are shown as they are.
        switch (denied) {
          case 40015: shown = save ? 40016 : 40017; break;
          case 40018: shown = save ? 40019 : 40020; break;
          case 40021: shown = save ? 40022 : 40023; break;
          case 40024: shown = save ? 40025 : 40026; break;
          case 40027: shown = save ? 40028 : 40029; break;
          default: shown = denied; break;
        }
        bool businessProcess = denied == 40024;
        ReportError(kCaption, 0x10, shown,
                    {status, name, key, revision, businessProcess ? record->GetEoId() : record->GetDatasetLockedBy()});
      } else {
        // A document nobody owns passes, but its header says it may not be edited until taken, as
        // the tests expect ("0").
        if (record->GetDatasetLockedBy().empty()) {
          record->SetDocDatasetEditAllowed(false);
          succeed(record->GetPdmDocHeader(true));
        } else {
          succeed(record->GetPdmDocHeader(false));
        }
      }
    }
    // Under change (kind 2): refused without a message.
  } catch (...) {
    // Any failure ends the member with its status and the flag false, also a header text the
    // dependency generator refuses (E_INVALIDARG), as the list sync ends for such a file.
    result = CaughtStatus();
    *pbSuccessful = VARIANT_FALSE;
  }
  // Logged on every path, including failures, with the header as it ends up.
  LogHeaderOutputs(*pPdmDocHeader, pvarLinkedItems, pvarLinkedItemsHeader, pvarAdditionalAttributes, pbSuccessful);
  LogMessage("CAddin2Xml::SyncHeaderROModifiedWithConfigurations1: Leaving");
  return result;
}

}  // namespace hubrelay
