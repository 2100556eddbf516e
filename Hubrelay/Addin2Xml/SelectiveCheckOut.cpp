// The selective check-out: the files of a list (or of the structure below one header, as the
// server's check-out report lists them) offer their file, document, items and reasons as
// candidates in the client's selective check-out list; the user chooses what to check out and
// whether each gets a major or a minor revision; one "SelectiveCheckOut" request checks the chosen
// documents and items out, and the headers of the files concerned are synchronised again and
// handed back.
#include <optional>
#include <set>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/MemberSupport.h"
#include "Hubrelay/Addin2Xml/RequestDom.h"
#include "Hubrelay/Addin2Xml/Source.h"
#include "Hubrelay/PdmDocHeader/HeaderCache.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Keelbase/DpOleVariant.h"
#include "Shared/ClientWrappers.h"

namespace hubrelay {

namespace {

// Rows of the candidate table. Each candidate carries seven fields: row 0 is the type (FILE, DOC,
// ITEM or WHY) and row 6 is the major flag text, which is empty for WHY.
constexpr long kFieldCount = 7;

// One column of the list's selection: the candidate's position and whether it goes major.
struct Choice {
  // Zero-based column of the candidate table that was chosen. ReadSelection checks that it lies in
  // [0, candidateCount).
  long position = 0;
  // True only when the cell in row 1 converts to exactly 1. An unreadable cell, 0 or 2 all mean
  // minor.
  bool major = false;
};

// The selection the list answered: a table of VARIANTs, one column per chosen candidate, row 0 its
// position and row 1 its choice (the number 1 is major, anything else minor). Nothing when it has
// another form or names a candidate that was not offered.
std::optional<std::vector<Choice>> ReadSelection(const VARIANT& selection, long candidateCount) {
  // A selection passed by reference is unwrapped one level, so a VT_BYREF|VT_VARIANT pointing at
  // the table reads the same as the table itself.
  const VARIANT* value = &selection;
  if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
  // Anything but a two-dimensional VARIANT array is rejected rather than read as no choice. This
  // includes an empty selection and a null array.
  if (value->vt != (VT_ARRAY | VT_VARIANT) || !value->parray || SafeArrayGetDim(value->parray) != 2) return std::nullopt;
  // Dimension 1 is read as the columns (one per choice) and dimension 2 as the rows. The bounds
  // start as an empty range, so a bound query that writes nothing yields no columns.
  LONG firstColumn = 0, lastColumn = -1, firstRow = 0, lastRow = -1;
  SafeArrayGetLBound(value->parray, 1, &firstColumn);
  SafeArrayGetUBound(value->parray, 1, &lastColumn);
  SafeArrayGetLBound(value->parray, 2, &firstRow);
  SafeArrayGetUBound(value->parray, 2, &lastRow);
  std::vector<Choice> choices;
  // Counted in 64 bits from the lower bounds: the bounds may lie anywhere, up to the largest index.
  const long long columns = static_cast<long long>(lastColumn) - firstColumn + 1;
  // No columns is a valid, empty selection, not a failure, and the callers then build no request.
  // Example: bounds 5..4 give 4 - 5 + 1 = 0 columns.
  if (columns <= 0) return choices;
  // At least two rows are needed, one for the position and one for the choice. Row bounds 0..0
  // give a span of 0 and reject the selection.
  if (static_cast<long long>(lastRow) - firstRow < 1) return std::nullopt;
  // Reads one cell and converts it to a 32-bit integer, so strings such as "3" and any numeric
  // VARIANT are accepted. A missing cell or a failed conversion returns false.
  auto number = [&](LONG column, LONG row, LONG* out) {
    LONG index[2] = {column, row};
    _variant_t cell;
    if (FAILED(SafeArrayGetElement(value->parray, index, &cell.GetVARIANT()))) return false;
    _variant_t converted;
    if (FAILED(VariantChangeType(&converted.GetVARIANT(), &cell.GetVARIANT(), 0, VT_I4))) return false;
    *out = converted.lVal;
    return true;
  };
  // k counts from 0 in 64 bits and each column index is rebuilt from the lower bound. A table
  // whose columns start at a negative or very large index is therefore still walked cell by cell.
  for (long long k = 0; k < columns; ++k) {
    const LONG column = static_cast<LONG>(firstColumn + k);
    LONG position = -1, choice = 0;
    // One unreadable or out-of-range position rejects the whole selection, even when the other
    // columns are good. Example: with 2 candidates, a column naming 7 makes the result nothing.
    if (!number(column, firstRow, &position) || position < 0 || position >= candidateCount) {
      LogMessage("\tThe selective check-out list chose a row that was not offered");
      return std::nullopt;
    }
    // Duplicate positions are not filtered here. Each column becomes its own Choice, in column
    // order.
    bool major = number(column, firstRow + 1, &choice) && choice == 1;
    choices.push_back({position, major});
  }
  return choices;
}

// The candidates of one file: FILE, DOC, one ITEM per linked item, and (in the tree) one WHY per
// additional-attribute row.
void AddCandidates(CHeaderInfo& record, long file, const std::wstring& major, bool withReasons,
                   std::vector<SelectiveCandidate>* out) {
  // The FILE candidate carries only the dataset name and the major flag text. The file number ties
  // every candidate back to an entry of the caller's SelectiveFiles map.
  out->push_back({{L"FILE", record.GetDatasetName(), L"", L"", L"", L"", major}, file});
  out->push_back({{L"DOC", record.GetDocKey(), record.GetDocRevision(), record.GetDocName(), record.GetDocStatus(),
                   L"", major},
                  file});
  // _bstr_t with false attaches the returned BSTR without copying it, so the BSTR is freed when
  // text goes out of scope.
  auto cell = [](CDpOleVariant2Dim& table, long row, long column) {
    _bstr_t text(table.GetString(row, column, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
    return std::wstring(text.str());
  };
  // Linked items are used only when they come as an array. Any other form, as when the record was
  // not asked for linked items, gives no ITEM candidates.
  _variant_t items = record.GetLinkedItems();
  if (items.vt & VT_ARRAY) {
    CDpOleVariant2Dim table(&items.GetVARIANT());
    // Each row of the linked-item table becomes one ITEM: key from column 2, revision from 3, name
    // from 6, status from 4, and column 0 as the sixth field.
    for (long r = 0; r < table.GetNumElements(true); ++r)
      out->push_back({{L"ITEM", cell(table, r, 2), cell(table, r, 3), cell(table, r, 6), cell(table, r, 4),
                       cell(table, r, 0), major},
                      file});
  }
  // The list path passes false, so WHY candidates appear only for the tree.
  if (!withReasons) return;
  _variant_t reasons = record.GetAdditionalAttributes();
  if (reasons.vt & VT_ARRAY) {
    CDpOleVariant2Dim table(&reasons.GetVARIANT());
    // Each additional-attribute row gives a WHY candidate from its columns 0 and 1. Its major
    // field stays empty, since WHY never becomes a record.
    for (long r = 0; r < table.GetNumElements(true); ++r)
      out->push_back({{L"WHY", cell(table, r, 0), cell(table, r, 1), L"", L"", L"", L""}, file});
  }
}

// The candidate table handed to the list: 7 rows, one column per candidate.
_variant_t CandidateTable(const std::vector<SelectiveCandidate>& candidates) {
  // Only called with a non-empty vector, because RunSelectiveCheckOut returns earlier when there
  // are no candidates.
  const long columns = static_cast<long>(candidates.size());
  // Cells are laid out row by row: field r of candidate c sits at r * columns + c. Example: with 4
  // candidates, the key (row 1) of candidate 3 is at 1 * 4 + 3 = 7.
  std::vector<std::wstring> cells(static_cast<std::size_t>(kFieldCount * columns));
  for (long c = 0; c < columns; ++c)
    for (long r = 0; r < kFieldCount; ++r) cells[r * columns + c] = candidates[c].fields[r];
  _variant_t table;
  // The wrapper is given the row-major cells as 7 rows and one column per candidate, all as BSTRs.
  CDpOleVariant2Dim(&table.GetVARIANT(), cells.data(), kFieldCount, columns, VT_BSTR);
  return table;
}

}  // namespace

// Rebuilds the request from the same candidate table that was handed to the list, so each chosen
// position indexes the column the user saw. chosen receives every chosen position, FILE and WHY
// included, in selection order. It is left empty whenever an empty string comes back for a bad
// table, a bad or empty selection, or a COM error.
std::wstring CAddin2Xml::BuildSelectiveCheckOutRequest(const VARIANT& candidates, const VARIANT& selection,
                                                       std::vector<long>* chosen) {
  chosen->clear();
  try {
    CDpOleVariant2Dim table(const_cast<VARIANT*>(&candidates));
    // Rows 0 to 2 (type, key, revision) are read below, so a table with fewer than 3 rows builds
    // nothing.
    if (table.GetNumElements(true) < 3) return L"";
    // The column count bounds the positions, so a selection naming a column beyond the table is
    // rejected.
    std::optional<std::vector<Choice>> choices = ReadSelection(selection, table.GetNumElements(false));
    if (!choices || choices->empty()) return L"";
    bool anyMajor = false, anyMinor = false;
    // Marks which of the two kinds occur; the ternary picks which flag to set.
    for (const Choice& c : *choices) (c.major ? anyMajor : anyMinor) = true;

    CRequestDocument document;
    CRequestElement request(document, L"Request");
    std::optional<CRequestElement> majorMethod, minorMethod, majorRecords, minorRecords;
    // One Method is created per kind present, the major one first. A selection of only minor
    // choices gives a single Method whose MAJOR is FALSE.
    if (anyMajor) {
      majorMethod = request.AddChild(L"Method");
      majorMethod->AddChildWithText(L"Name", L"SelectiveCheckOut");
      majorRecords = majorMethod->AddChild(L"Records");
    }
    if (anyMinor) {
      minorMethod = request.AddChild(L"Method");
      minorMethod->AddChildWithText(L"Name", L"SelectiveCheckOut");
      minorRecords = minorMethod->AddChild(L"Records");
    }
    auto cell = [&table](long row, long column) {
      _bstr_t text(table.GetString(row, column, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
      return std::wstring(text.str());
    };
    for (const Choice& c : *choices) {
      chosen->push_back(c.position);
      const std::wstring type = cell(0, c.position);
      if (type.empty() || (type[0] != L'D' && type[0] != L'I')) continue;  // FILE and WHY give no record
      // The optional for the choice's kind is always set at this point, because the earlier step
      // created a Method for every kind that occurs.
      CRequestElement record = (c.major ? majorRecords : minorRecords)->AddChild(L"Record");
      record.SetAttribute(L"KEY", cell(1, c.position));
      record.SetAttribute(L"REVISION", cell(2, c.position));
      record.SetAttribute(L"OBJECT_TYPE", type[0] == L'D' ? L"Document" : L"Item");
    }
    // Parameters follow the records in each Method. LOCK is True for both, and MAJOR is TRUE only
    // in the Method created for major choices.
    for (auto* method : {&majorMethod, &minorMethod}) {
      if (!*method) continue;
      CRequestElement params = (*method)->AddChild(L"PARAMS");
      CRequestElement lock = params.AddChild(L"PARAM");
      lock.SetAttribute(L"id", L"LOCK");
      lock.SetAttribute(L"value", L"True");
      CRequestElement major = params.AddChild(L"PARAM");
      major.SetAttribute(L"id", L"MAJOR");
      major.SetAttribute(L"value", method == &majorMethod ? L"TRUE" : L"FALSE");
    }
    return document.Xml();
  } catch (const _com_error& e) {
    LogMessage("\tThe selective check-out request could not be built: 0x%08X", static_cast<unsigned>(e.Error()));
    chosen->clear();
    return L"";
  }
}

// Shows the list, posts one request and resynchronises the chosen files. *completed becomes true
// only when the request succeeded and every file concerned resynchronised. *pbSuccessful is
// cleared on a cancel, a bad selection, a refusal or a failed sync, and is otherwise left as the
// caller set it.
HRESULT CAddin2Xml::RunSelectiveCheckOut(const std::vector<SelectiveCandidate>& candidates,
                                         const SelectiveFiles& files, VARIANT* pvarFilesNamesList,
                                         VARIANT* pvarPdmDocHeaders, VARIANT* pvarLinkedItems,
                                         VARIANT* pvarLinkedItemsHeader, VARIANT* pvarAdditionalAttributes,
                                         VARIANT_BOOL* pbSuccessful, bool* completed) {
  *completed = false;
  // With no candidates nothing is shown, the list object is not even created, and *pbSuccessful is
  // untouched.
  if (candidates.empty()) return S_OK;
  _variant_t table = CandidateTable(candidates);
  HRESULT hr = S_OK;
  // When the list object cannot be created, its failure HRESULT is returned and *pbSuccessful
  // keeps the caller's value.
  ComPtr<IDispatch> object = CreateByProgId(L"vixcadselchkout.clschkout", &hr);
  if (!object) return hr;
  ISelectiveCheckOutListDlg list(object.get());
  list.arrObjects(table);
  VARIANT_BOOL shown = VARIANT_FALSE;
  _variant_t selection;
  {
    // The owner object is scoped to showing the list and reading its selection. It is gone before
    // anything is posted.
    DialogOwner owner(ownerWindow_, 14469);
    hr = list.Show(&shown);
    // The selection is asked for only after Show returned S_OK and reported the list as shown.
    if (hr == S_OK && shown == VARIANT_TRUE) selection = list.selectedRows();
  }
  // A cancelled list (S_OK, not shown) returns S_OK, and a failing Show returns its own HRESULT.
  // Both clear *pbSuccessful.
  if (hr != S_OK || shown != VARIANT_TRUE) {
    *pbSuccessful = VARIANT_FALSE;
    return hr;
  }
  // Checked against the candidate count, so a row that was not offered stops the call before
  // anything is posted.
  std::optional<std::vector<Choice>> choices = ReadSelection(selection, static_cast<long>(candidates.size()));
  if (!choices) {
    *pbSuccessful = VARIANT_FALSE;
    return S_OK;
  }
  std::vector<long> chosen;
  // The VARIANT table is passed rather than the candidates, so the request sees exactly what the
  // list was given.
  std::wstring request = BuildSelectiveCheckOutRequest(table, selection, &chosen);
  // An empty selection, or a request that could not be built, posts nothing and leaves
  // *pbSuccessful as it was.
  if (request.empty() || chosen.empty()) return S_OK;

  bool anyMajor = false, anyMinor = false;
  for (const Choice& c : *choices) (c.major ? anyMajor : anyMinor) = true;
  CServerResponseParser parser(Post(request));
  // A request of two methods is answered method by method: every one must succeed.
  bool ok = anyMajor && anyMinor ? parser.AllMethodsOk() : parser.Ok();
  // A refused request returns S_OK with *pbSuccessful false, before any file is resynchronised.
  if (!ok) {
    LogMessage("\tThe selective check-out was refused: %s", WideToUtf8(BoundText(parser.GetLastMessage())).c_str());
    *pbSuccessful = VARIANT_FALSE;
    return S_OK;
  }

  // The files concerned are synchronised again, each once, in the order first met.
  std::set<long> seen;
  // Holds the records of the files that resynchronised, in the order of their first choice. They
  // feed the output lists below.
  std::vector<HeaderRecord> records;
  bool allSynchronised = true;
  for (long position : chosen) {
    const long file = candidates[position].file;
    // A file whose number was already met is skipped, so choosing both a file's FILE and its DOC
    // syncs it once. Example: positions 3, 1, 0, 2 over file a (0, 1) and file b (2, 3) sync b,
    // then a.
    if (!seen.insert(file).second) continue;
    auto it = files.find(file);
    // A file number absent from files is skipped without a log entry.
    if (it == files.end()) continue;
    // A fresh header record is built from the stored name and header text. Linked items are loaded
    // only when the caller gave a place for them.
    HeaderRecord record = GetHeaderInfo(it->second.first, it->second.second);
    if (pvarLinkedItems) record->SetWithLinkedItems(true);
    record->SetSuppressHeaderList(true);
    long result = 1, messageId = 0;
    // result starts at 1, so a sync that writes nothing counts as a failure.
    record->SyncWithDatabase(PDM_SYNC_TYPE_UPDATE, &result, &messageId);
    // A successful sync that reports message 40006 is redone through SyncWithDatabaseLatest, and
    // that result decides.
    if (result == 0 && messageId == 40006)
      record->SyncWithDatabaseLatest(PDM_SYNC_TYPE_UPDATE, &result, &messageId, false);
    // A failed sync is logged, leaves its file out of the outputs and marks the call as not
    // completed. The other files still go on.
    if (result != 0) {
      // Checked out on the server, but without a header to hand back.
      log_->Entry(L"#### SelectiveCheckOut: " + it->second.first + L" was checked out, but its header could not be "
                  L"synchronised.\n");
      allSynchronised = false;
      continue;
    }
    records.push_back(std::move(record));
  }
  // Outputs are written only when at least one file resynchronised. Each output that was given
  // gets one element per record, all in the same order.
  if (!records.empty()) {
    std::vector<std::wstring> names, headers, formats;
    std::vector<_variant_t> items;
    for (HeaderRecord& record : records) {
      names.push_back(record->GetDatasetName());
      headers.push_back(record->GetPdmDocHeader(false));
      formats.push_back(record->GetAppFormatType());
      items.push_back(record->GetLinkedItems());
    }
    if (pvarFilesNamesList) PutStringList(pvarFilesNamesList, names);
    if (pvarPdmDocHeaders) PutStringList(pvarPdmDocHeaders, headers);
    if (pvarLinkedItems) PutVariantList(pvarLinkedItems, items);
    // The additional-attributes output receives each file's application format type.
    if (pvarAdditionalAttributes) PutStringList(pvarAdditionalAttributes, formats);
    // The linked-items header is taken from the first record only.
    if (pvarLinkedItemsHeader) PutValue(pvarLinkedItemsHeader, records.front()->GetLinkedItemsHeader());
  }
  // When every sync succeeded, *pbSuccessful keeps its value and the caller learns of completion
  // through *completed.
  if (!allSynchronised) *pbSuccessful = VARIANT_FALSE;
  *completed = allSynchronised;
  return S_OK;
}

// Wraps RunSelectiveCheckOut for the tree. Any exception becomes the CaughtStatus result with a
// false flag. A completed run overrides the false flag the tree set before calling.
HRESULT CAddin2Xml::PerformSelectiveCheckOut(const std::vector<SelectiveCandidate>& candidates,
                                             const SelectiveFiles& files, VARIANT* pvarFilesNamesList,
                                             VARIANT* pvarPdmDocHeaders, VARIANT* pvarLinkedItems,
                                             VARIANT* pvarLinkedItemsHeader, VARIANT* pvarAdditionalAttributes,
                                             VARIANT_BOOL* pbSuccessful) {
  LogMessage("CAddin2Xml::PerformSelectiveCheckOut: Entering");
  HRESULT status = S_OK;
  try {
    bool completed = false;
    status = RunSelectiveCheckOut(candidates, files, pvarFilesNamesList, pvarPdmDocHeaders, pvarLinkedItems,
                                  pvarLinkedItemsHeader, pvarAdditionalAttributes, pbSuccessful, &completed);
    // A completed check-out answers true, for the tree as for the list.
    if (completed) *pbSuccessful = VARIANT_TRUE;
  } catch (...) {
    status = CaughtStatus();
    *pbSuccessful = VARIANT_FALSE;
  }
  LogMessage("CAddin2Xml::PerformSelectiveCheckOut: Leaving");
  return status;
}

// The older member: the same as SelectiveCheckOut1, but with no additional-attributes output.
HRESULT CAddin2Xml::SelectiveCheckOut(VARIANT varFilesNamesList, VARIANT varPdmDocHeaders, VARIANT* pvarFilesNamesList,
                                      VARIANT* pvarPdmDocHeaders, VARIANT* pvarLinkedItems,
                                      VARIANT* pvarLinkedItemsHeader, VARIANT_BOOL* pbSuccessful) {
  return SelectiveCheckOut1(varFilesNamesList, varPdmDocHeaders, pvarFilesNamesList, pvarPdmDocHeaders,
                            pvarLinkedItems, pvarLinkedItemsHeader, nullptr, pbSuccessful);
}

// Syncs each listed file, offers its candidates (without WHY rows) and runs the check-out.
// *pbSuccessful starts true, so it stays true on a completed run and also when the list object
// cannot be created.
HRESULT CAddin2Xml::SelectiveCheckOut1(VARIANT varFilesNamesList, VARIANT varPdmDocHeaders,
                                       VARIANT* pvarFilesNamesList, VARIANT* pvarPdmDocHeaders,
                                       VARIANT* pvarLinkedItems, VARIANT* pvarLinkedItemsHeader,
                                       VARIANT* pvarAdditionalAttributes, VARIANT_BOOL* pbSuccessful) {
  LogMessage("CAddin2Xml::SelectiveCheckOut1: Entering");
  // Only the success flag is required; any other output may be null and is then not filled.
  if (!pbSuccessful) return E_POINTER;
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::SelectiveCheckOut1\n");
  log.List(&varFilesNamesList);
  log.List(&varPdmDocHeaders);
  *pbSuccessful = VARIANT_TRUE;
  // Outputs are cleared before any check, so every early return leaves them empty.
  ClearOutputs({pvarFilesNamesList, pvarPdmDocHeaders, pvarLinkedItems, pvarLinkedItemsHeader, pvarAdditionalAttributes});
  // A missing list yields false with S_OK and no server traffic.
  if (IsEmptyArgument(varFilesNamesList) || IsEmptyArgument(varPdmDocHeaders)) {
    *pbSuccessful = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT status = S_OK;
  try {
    const int count = CDpOleVariant(&varFilesNamesList).GetNumElements();
    // The two lists must have the same element count.
    HubAssert(count == CDpOleVariant(&varPdmDocHeaders).GetNumElements(), "inputCount == headers.GetNumElements()",
              kAddin2XmlSource, __LINE__);
    // Every candidate on this path carries the same major flag, taken from selectiveMajorChange_.
    const std::wstring major = selectiveMajorChange_ == VARIANT_TRUE ? L"TRUE" : L"FALSE";
    std::vector<SelectiveCandidate> candidates;
    SelectiveFiles files;
    for (int i = 0; i < count; ++i) {
      const std::wstring name = ListText(varFilesNamesList, i);
      const std::wstring header = ListText(varPdmDocHeaders, i);
      // One empty name ends the whole call with false before any list is shown, even when earlier
      // files offered candidates.
      if (name.empty()) {
        *pbSuccessful = VARIANT_FALSE;
        return S_OK;
      }
      // Files are keyed by their zero-based place in the list. The same number is stored in each
      // of the file's candidates, so RunSelectiveCheckOut can find the file again.
      files[i] = {name, header};
      HeaderRecord record = GetHeaderInfo(name, header);
      if (pvarLinkedItems) record->SetWithLinkedItems(true);
      long result = 1, messageId = 0;
      record->SyncWithDatabase(PDM_SYNC_TYPE_UPDATE, &result, &messageId);
      // A file that fails to sync or has no header offers nothing, though its entry stays in
      // files, unused.
      if (result != 0 || record->HasNoHeader()) continue;  // the file offers nothing
      AddCandidates(*record, i, major, false, &candidates);
    }
    if (candidates.empty()) {
      // Nothing could be offered, so nothing was checked out.
      *pbSuccessful = VARIANT_FALSE;
    } else {
      // completed is not needed here, because a completed run leaves the true flag set at the
      // start.
      bool completed = false;
      status = RunSelectiveCheckOut(candidates, files, pvarFilesNamesList, pvarPdmDocHeaders, pvarLinkedItems,
                                    pvarLinkedItemsHeader, pvarAdditionalAttributes, pbSuccessful, &completed);
    }
  } catch (...) {
    status = CaughtStatus();
    *pbSuccessful = VARIANT_FALSE;
  }
  // The outputs and the flag are logged on every path past the argument checks, including after an
  // exception.
  LogSelectiveOutputs(pvarFilesNamesList, pvarPdmDocHeaders, pvarLinkedItems, pvarLinkedItemsHeader,
                      pvarAdditionalAttributes, pbSuccessful);
  LogMessage("CAddin2Xml::SelectiveCheckOut1: Leaving");
  return status;
}

HRESULT CAddin2Xml::SelectiveCheckOutTree(VARIANT_BOOL bMajorChange, BSTR bstrPdmDocHeader,
                                          VARIANT* pvarFilesNamesList, VARIANT* pvarPdmDocHeaders,
                                          VARIANT* pvarLinkedItems, VARIANT* pvarLinkedItemsHeader,
                                          VARIANT_BOOL* pbSuccessful) {
  return SelectiveCheckOutTree1(bMajorChange, bstrPdmDocHeader, pvarFilesNamesList, pvarPdmDocHeaders,
                                pvarLinkedItems, pvarLinkedItemsHeader, nullptr, pbSuccessful);
}

// Builds candidates from the server's check-out report under one header and hands them to
// PerformSelectiveCheckOut. All candidates carry bMajorChange's flag. The latest-released check
// comes first and can end the call before any report is asked for.
HRESULT CAddin2Xml::SelectiveCheckOutTree1(VARIANT_BOOL bMajorChange, BSTR bstrPdmDocHeader,
                                           VARIANT* pvarFilesNamesList, VARIANT* pvarPdmDocHeaders,
                                           VARIANT* pvarLinkedItems, VARIANT* pvarLinkedItemsHeader,
                                           VARIANT* pvarAdditionalAttributes, VARIANT_BOOL* pbSuccessful) {
  LogMessage("CAddin2Xml::SelectiveCheckOutTree1: Entering");
  if (!pbSuccessful) return E_POINTER;
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::SelectiveCheckOutTree1\n");
  log.Entry(std::to_wstring(static_cast<int>(bMajorChange)) + L"\n");
  log.Text(bstrPdmDocHeader);
  *pbSuccessful = VARIANT_TRUE;
  ClearOutputs({pvarFilesNamesList, pvarPdmDocHeaders, pvarLinkedItems, pvarLinkedItemsHeader, pvarAdditionalAttributes});
  const std::wstring major = bMajorChange == VARIANT_TRUE ? L"TRUE" : L"FALSE";
  HRESULT status = S_OK;
  try {
    // The root's dataset and document fields come from the caller's header text.
    HeaderFields root = ReadHeaderFields(BstrToWstring(bstrPdmDocHeader));
    std::wstring latest;
    bool go = false;
    // The tree goes on only when this check sets go; otherwise *pbSuccessful stays as the check
    // left it.
    status = PermissingForCheckOutForLatestReleased(root.datasetKey, root.docKey, root.docRevision, &latest, &go,
                                                    pbSuccessful);
    // From here the flag is false unless PerformSelectiveCheckOut reports a completed run.
    if (go) {
      *pbSuccessful = VARIANT_FALSE;
      // Fields: the root dataset's key and revision, today's date.
      std::wstring request = FillRequest(L"FILE_CheckOutReport.xml",
                                         {TemplateField::Text(root.datasetKey), TemplateField::Text(root.datasetRevision),
                                          TemplateField::Text(GetHeaderServices().today())});
      ServerReply reply = Post(request);
      // An empty reply ends the call here, with the flag false.
      if (!reply.empty()) {
        CServerResponseParser parser(std::move(reply));
        if (!parser.Ok()) CheckServerResponse(parser, __FILE__, __LINE__);
        // Each FILE element of the report becomes one header record, in report order.
        Xml::NodeList nodes = parser.GetDocument().selectNodes(L"//MethodResponse/UvoResult/FILE");
        std::vector<SelectiveCandidate> candidates;
        SelectiveFiles files;
        // The loop stops as soon as status leaves S_OK.
        for (long i = 0; i < nodes.length() && status == S_OK; ++i) {
          // Linked items are read only when the caller gave a place for them; without it no ITEM
          // candidates appear.
          CHeaderInfo record(poster_.get(), connectionInfo_, vendorId_, nodes.item(i), pvarLinkedItems != nullptr);
          if (record.GetCancelCode() == 1) {
            status = S_FALSE;  // the user cancelled the choice of a main item
            break;
          }
          // Only released documents can be checked out.
          if (record.HasNoHeader() || record.GetDocStatusKind() != 1) continue;
          // Files are keyed by the report's node index, so skipped nodes leave gaps in the
          // numbers; the candidates carry the same index.
          files[i] = {record.GetDatasetName(), record.GetHeaderText()};
          AddCandidates(record, i, major, true, &candidates);
        }
        // Called even with no candidates: RunSelectiveCheckOut then returns at once, the list is
        // never created, and the flag stays false.
        if (status == S_OK)
          status = PerformSelectiveCheckOut(candidates, files, pvarFilesNamesList, pvarPdmDocHeaders, pvarLinkedItems,
                                            pvarLinkedItemsHeader, pvarAdditionalAttributes, pbSuccessful);
        else
          *pbSuccessful = VARIANT_FALSE;
      }
    }
  } catch (...) {
    status = CaughtStatus();
    *pbSuccessful = VARIANT_FALSE;
  }
  LogSelectiveOutputs(pvarFilesNamesList, pvarPdmDocHeaders, pvarLinkedItems, pvarLinkedItemsHeader,
                      pvarAdditionalAttributes, pbSuccessful);
  LogMessage("CAddin2Xml::SelectiveCheckOutTree1: Leaving");
  return status;
}

}  // namespace hubrelay
