// The table queries: "HalvoQuery" built as a DOM from a search object, linked objects, conditions,
// selected fields and query-control values, and the query of every FILE in the released areas.
#include <optional>
#include <unordered_map>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/MemberSupport.h"
#include "Hubrelay/Addin2Xml/ObjectSupport.h"
#include "Hubrelay/Addin2Xml/QueryReply.h"
#include "Hubrelay/Addin2Xml/RequestDom.h"
#include "Hubrelay/Addin2Xml/Source.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Keelbase/DpOleVariant.h"

namespace hubrelay {

namespace {

using QueryCell = std::optional<std::wstring>;
using QueryRow = std::vector<QueryCell>;

// A list argument: nothing when empty; E_INVALIDARG for a value that is no list of strings.
std::vector<std::wstring> ReadList(const VARIANT& value) {
  std::optional<std::vector<std::wstring>> items = ListTexts(value);
  if (!items) _com_issue_error(E_INVALIDARG);
  return std::move(*items);
}

// A table argument as rows of `columns` texts: nothing when empty; E_INVALIDARG for a value that is
// no table of strings or has fewer columns.
std::vector<std::vector<std::wstring>> ReadTable(const VARIANT& value, long columns) {
  std::vector<std::vector<std::wstring>> rows;
  if (IsEmptyArgument(value)) return rows;
  CDpOleVariant2Dim table(const_cast<VARIANT*>(&value));
  SAFEARRAY* array = table.GetArrayPtr();
  if (!array || SafeArrayGetDim(array) != 2 || table.GetNumElements(false) < columns) _com_issue_error(E_INVALIDARG);
  const long count = table.GetNumElements(true);
  const long firstRow = table.GetLowerBound(true), firstColumn = table.GetLowerBound(false);
  for (long r = 0; r < count; ++r) {
    std::vector<std::wstring>& row = rows.emplace_back();
    for (long c = 0; c < columns; ++c) {
      _bstr_t cell(table.GetString(firstRow + r, firstColumn + c, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
      row.push_back(cell.str());
    }
  }
  return rows;
}

// The query-control table: row 0 the names, row 1 the values, one column per control.
std::vector<std::pair<std::wstring, std::wstring>> ReadQueryControl(const VARIANT& value) {
  std::vector<std::pair<std::wstring, std::wstring>> controls;
  if (IsEmptyArgument(value)) return controls;
  CDpOleVariant2Dim table(const_cast<VARIANT*>(&value));
  SAFEARRAY* array = table.GetArrayPtr();
  if (!array || SafeArrayGetDim(array) != 2 || table.GetNumElements(true) < 2) _com_issue_error(E_INVALIDARG);
  const long count = table.GetNumElements(false);
  const long firstRow = table.GetLowerBound(true), firstColumn = table.GetLowerBound(false);
  for (long c = 0; c < count; ++c) {
    _bstr_t name(table.GetString(firstRow, firstColumn + c, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
    _bstr_t text(table.GetString(firstRow + 1, firstColumn + c, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
    controls.emplace_back(name.str(), text.str());
  }
  return controls;
}

std::wstring BuildQueryRequest(const std::wstring& searchObject, const std::vector<std::wstring>& links,
                               const std::vector<std::vector<std::wstring>>& criteria,
                               const std::vector<std::wstring>& fields,
                               const std::vector<std::pair<std::wstring, std::wstring>>& controls) {
  CRequestDocument document;
  CRequestElement request(document, L"Request");
  CRequestElement method = request.AddChild(L"Method");
  method.AddChildWithText(L"Name", L"HalvoQuery");
  if (!fields.empty()) {
    CRequestElement select = method.AddChild(L"SelectFields");
    for (const std::wstring& field : fields) select.AddChild(field);
  }
  CRequestElement queried = method.AddChild(L"QUERIED_OBJECTS_LINKS");
  queried.AddChild(L"Object").SetAttribute(L"title", searchObject);
  for (const std::wstring& link : links) queried.AddChild(L"Link").SetAttribute(L"title", link);
  for (const std::vector<std::wstring>& row : criteria) {
    CRequestElement condition = method.AddChild(L"SimpleCondition");
    condition.AddChildWithText(L"Relation", row[0]);
    if (!row[1].empty() && row[1][0] == L'\n') continue;
    bool own = row[1] == searchObject;
    condition.AddChildWithText(own ? L"Object" : L"Link", row[1]);
    condition.AddChildWithText(own ? L"Field" : L"LinkedObjField", row[2]);
    condition.AddChildWithText(L"Condition", row[3]);
    condition.AddChildWithText(L"Value", row[4]);
  }
  if (!controls.empty()) {
    CRequestElement control = method.AddChild(L"QueryControl");
    for (const auto& [name, text] : controls) control.AddChildWithText(name, text);
  }
  return document.Xml();
}

void PutTable(VARIANT* out, const std::vector<QueryRow>& rows, std::size_t columns) {
  VariantClear(out);
  if (rows.empty() || columns == 0) return;
  CDpOleVariant2Dim table(out, nullptr, static_cast<long>(rows.size()), static_cast<long>(columns), VT_BSTR);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < columns && c < rows[r].size(); ++c)
      if (rows[r][c]) {
        _bstr_t cell(rows[r][c]->c_str());
        table.SetString(static_cast<long>(r), static_cast<long>(c), cell.GetBSTR());
      }
}

void PutList(VARIANT* out, const std::vector<std::wstring>& items) {
  VariantClear(out);
  if (items.empty()) return;
  CDpOleVariant list(out, items.data(), static_cast<int>(items.size()));
}

// Reads a table given out by QueryTable back, with its null cells.
std::vector<QueryRow> TakeTable(VARIANT& value) {
  std::vector<QueryRow> rows;
  if (IsEmptyArgument(value)) return rows;
  CDpOleVariant2Dim table(&value);
  const long count = table.GetNumElements(true), columns = table.GetNumElements(false);
  const long firstRow = table.GetLowerBound(true), firstColumn = table.GetLowerBound(false);
  for (long r = 0; r < count; ++r) {
    QueryRow& row = rows.emplace_back();
    for (long c = 0; c < columns; ++c) {
      BSTR cell = table.GetString(firstRow + r, firstColumn + c, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT);
      row.push_back(cell ? QueryCell(BstrToWstring(cell)) : std::nullopt);
      if (cell) SysFreeString(cell);
    }
  }
  return rows;
}

std::vector<std::wstring> TakeList(VARIANT& value) { return ReadList(value); }

std::vector<std::wstring> Row3(const wchar_t* a) { return {a, L"", L"", L"", L""}; }

}  // namespace

HRESULT CAddin2Xml::QueryTable(BSTR bstrSearchObject, VARIANT varQUERIED_OBJECTS_LINKS, VARIANT varCriteria,
                               VARIANT varSelectedFields, VARIANT varQueryControl, VARIANT* pvarResultArray,
                               VARIANT* pvarResultColumnNames, BSTR* pbstrResult, VARIANT_BOOL* pbSuccessful) {
  LogMessage("CAddin2Xml::QueryTable: Entering");
  if (!pvarResultArray || !pvarResultColumnNames || !pbstrResult || !pbSuccessful) return S_FALSE;
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::QueryTable\n");
  log.Text(bstrSearchObject);
  log.List(&varQUERIED_OBJECTS_LINKS);
  log.Table(&varCriteria);
  log.List(&varSelectedFields);
  log.Table(&varQueryControl);
  *pbSuccessful = VARIANT_FALSE;
  VariantClear(pvarResultArray);
  VariantClear(pvarResultColumnNames);
  *pbstrResult = nullptr;
  try {
    std::wstring searchObject = BstrToWstring(bstrSearchObject);
    // A query needs the object it searches: without one there is nothing to compare conditions with.
    if (searchObject.empty()) _com_issue_error(E_INVALIDARG);
    std::wstring request =
        BuildQueryRequest(searchObject, ReadList(varQUERIED_OBJECTS_LINKS), ReadTable(varCriteria, 5),
                          ReadList(varSelectedFields), ReadQueryControl(varQueryControl));
    // The reply is read where the adapter put it and handed back as it is: it is converted once
    // and never copied.
    _bstr_t reply = PostAsBstr(request);
    CServerResponseParser parser(std::wstring_view(reply, reply.length()), CServerResponseParser::kBorrowed);
    if (!parser.Ok()) CheckServerResponse(parser, __FILE__, __LINE__);
    // A table the hub refuses to read fails the call: the reply is not handed back either.
    ReadQueryTable(parser, pvarResultArray, pvarResultColumnNames);
    *pbstrResult = reply.Detach();
    *pbSuccessful = VARIANT_TRUE;
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSuccessful = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSuccessful = VARIANT_FALSE;
  }
  log.Entry(L"#### Output\n");
  log.Table(pvarResultArray);
  log.List(pvarResultColumnNames);
  log.Text(*pbstrResult);
  log.Bool(pbSuccessful);
  LogMessage("CAddin2Xml::QueryTable: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::QueryForAllReleasedFiles(BSTR bstrORIGINATING_APP, VARIANT varSelectFields,
                                             VARIANT varAdditionalCriteriaForReleasedFiles, VARIANT* pvarQueryResult,
                                             VARIANT* pvarQueryResultHeader, VARIANT_BOOL* pbSuccessful) {
  LogMessage("CAddin2Xml::QueryForAllReleasedFiles: Entering");
  if (!pvarQueryResult || !pvarQueryResultHeader || !pbSuccessful) return S_FALSE;
  VariantClear(pvarQueryResult);
  VariantClear(pvarQueryResultHeader);
  *pbSuccessful = VARIANT_FALSE;
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::QueryForAllReleasedFiles\n");
  log.Text(bstrORIGINATING_APP);
  log.List(&varSelectFields);
  log.List(&varAdditionalCriteriaForReleasedFiles);
  try {
    // One query: its table and column names, or nothing when it failed.
    auto query = [this](const wchar_t* searchObject, const std::vector<std::vector<std::wstring>>& criteria,
                        const VARIANT& fields, std::vector<std::wstring>* names, std::vector<QueryRow>* rows) {
      std::vector<std::wstring> cells;
      for (const auto& row : criteria) cells.insert(cells.end(), row.begin(), row.end());
      _variant_t criteriaTable;
      CDpOleVariant2Dim(&criteriaTable.GetVARIANT(), cells.data(), static_cast<long>(criteria.size()), 5, VT_BSTR);
      VARIANT none, result, header;
      VariantInit(&none);
      VariantInit(&result);
      VariantInit(&header);
      BSTR reply = nullptr;
      VARIANT_BOOL ok = VARIANT_FALSE;
      HRESULT hr = QueryTable(_bstr_t(searchObject), none, criteriaTable, fields, none, &result, &header, &reply, &ok);
      if (reply) SysFreeString(reply);
      *rows = TakeTable(result);
      *names = TakeList(header);
      VariantClear(&result);
      VariantClear(&header);
      if (FAILED(hr)) _com_issue_error(hr);
      return ok == VARIANT_TRUE;
    };

    // The released areas.
    std::vector<std::wstring> areaFields{L"AREA.AREA_KEY", L"AREA.IS_REL_AREA"};
    _variant_t areaFieldList;
    CDpOleVariant(&areaFieldList.GetVARIANT(), areaFields.data(), static_cast<int>(areaFields.size()));
    std::vector<std::wstring> areaColumns;
    std::vector<QueryRow> areas;
    bool allOk = query(L"AREA",
                       {Row3(L"("), {L"", L"AREA", L"AREA.IS_REL_AREA", L"EQU", L"1"}, Row3(L")")},
                       areaFieldList, &areaColumns, &areas);

    // The area key is found by its column name, not by its place in the row.
    std::optional<std::size_t> keyColumn;
    for (std::size_t i = 0; i < areaColumns.size(); ++i)
      if (areaColumns[i] == L"AREA.AREA_KEY" || areaColumns[i] == L"AREA_KEY") keyColumn = i;
    if (allOk && !areas.empty() && !keyColumn) {
      log.Entry(L"ERROR: the areas came back without AREA.AREA_KEY\n");
      allOk = false;
    }

    std::vector<std::wstring> header;
    std::unordered_map<std::wstring, std::size_t> headerIndex;
    std::vector<QueryRow> gathered;
    std::wstring originatingApp = BstrToWstring(bstrORIGINATING_APP);
    for (const QueryRow& area : allOk ? areas : std::vector<QueryRow>{}) {
      const QueryCell& key = area[*keyColumn];
      if (!key || key->empty()) continue;
      std::vector<std::vector<std::wstring>> criteria{
          Row3(L"("), {L"", L"FILE", L"FILE.AREA_KEY", L"EQU", *key}, Row3(L")")};
      if (!originatingApp.empty()) {
        criteria.push_back(Row3(L"AND"));
        criteria.push_back(Row3(L"("));
        criteria.push_back({L"", L"FILE", L"FILE.ORIGINATING_APP", L"EQU", originatingApp});
        criteria.push_back(Row3(L")"));
      }
      std::vector<std::wstring> names;
      std::vector<QueryRow> rows;
      if (!query(L"FILE", criteria, varSelectFields, &names, &rows)) {
        allOk = false;  // the rows of the other areas are still gathered
        continue;
      }
      // Rows are merged by column name: the header is the first result's, a later result's own
      // columns are added at the end. A row gathered before a column was added stays as short as
      // it was: its missing cells are null in the result.
      std::vector<std::size_t> place;
      for (const std::wstring& name : names) {
        auto [at, added] = headerIndex.try_emplace(name, header.size());
        if (added) header.push_back(name);
        place.push_back(at->second);
      }
      // The gathered table holds every row gathered by every column seen: the rows of one area and
      // the columns of another make it grow as their product, so it is bounded as the table of one
      // reply is, before these rows join it.
      CheckTableCells(gathered.size() + rows.size(), header.size(), kAddin2XmlSource, __LINE__);
      for (const QueryRow& row : rows) {
        QueryRow& merged = gathered.emplace_back(header.size());
        for (std::size_t c = 0; c < row.size() && c < place.size(); ++c) merged[place[c]] = row[c];
      }
    }
    PutTable(pvarQueryResult, gathered, header.size());
    PutList(pvarQueryResultHeader, gathered.empty() ? std::vector<std::wstring>{} : header);
    *pbSuccessful = allOk ? VARIANT_TRUE : VARIANT_FALSE;
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSuccessful = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSuccessful = VARIANT_FALSE;
  }
  log.Entry(L"#### Output\n");
  log.Table(pvarQueryResult);
  log.List(pvarQueryResultHeader);
  log.Bool(pbSuccessful);
  LogMessage("CAddin2Xml::QueryForAllReleasedFiles: Leaving");
  return S_OK;
}

}  // namespace hubrelay
