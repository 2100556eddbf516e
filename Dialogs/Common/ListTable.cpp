/*
 * Helpers the dialogs share for filling a CCheckListCtrl: header names come from a one-dimensional
 * VARIANT and values from a two-dimensional one. InsertHeaderColumns must run before
 * InsertTableRows, so the list columns exist when row 0 maps data columns onto them. Captions can
 * then be swapped for message-table text. The remaining helpers build the VARIANT arrays and
 * copies that the dialogs' property gets and puts pass across COM.
 */
#include "Dialogs/Common/ListTable.h"

#include "Keelbase/DpOleVariant.h"
#include "Shared/ResourceMsg.h"

std::wstring MessageText(LONG id) { return CResourceMsg::Instance().GetMessage(id).str(); }

std::wstring CaptionText(LONG id) {
  std::wstring text = MessageText(id);
  // A message longer than 255 characters keeps only its first 255.
  if (text.size() > 255) text.resize(255);
  return text;
}

std::vector<std::wstring> ReadColumnNames(const VARIANT& header) {
  std::vector<std::wstring> names;
  CDpOleVariant view(const_cast<VARIANT*>(&header));
  // A caller's list may start at any index: its elements are read from the lower bound on.
  const long count = view.GetNumElements();
  const long first = view.GetLowerBound();
  // The _bstr_t is built with fCopy false, so it takes over the returned BSTR and frees it once
  // converted.
  for (long k = 0; k < count; ++k) names.push_back(_bstr_t(view.GetString(static_cast<int>(first + k)), false).str());
  return names;
}

void InsertHeaderColumns(CCheckListCtrl& list, const std::vector<std::wstring>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Width 20 is only a starting width; the column is sized to its header right after.
    int column = list.InsertColumn(static_cast<int>(i), names[i], 20);
    list.AutoSizeColumnUseHeader(column);
  }
}

void InsertTableRows(CCheckListCtrl& list, const std::vector<std::wstring>& names, const VARIANT& values,
                     const std::function<void(CColumnMap&)>& addCells) {
  CDpOleVariant2Dim table(const_cast<VARIANT*>(&values));
  // Dimension flag false counts columns and true counts rows; both loops run from 0 and add the
  // lower bounds only when reading.
  long columns = table.GetNumElements(false);
  long rows = table.GetNumElements(true);
  const long firstRow = table.GetLowerBound(true), firstColumn = table.GetLowerBound(false);
  // A header shorter than the table: the columns it does not name are left out.
  if (columns > static_cast<long>(names.size())) columns = static_cast<long>(names.size());
  for (long r = 0; r < rows; ++r) {
    // The record's row index is the zero-based position r, not the array's own index, so a table
    // whose rows start at 1 still numbers its records from 0.
    auto row = std::make_unique<CColumnMap>(r);
    for (long c = 0; c < columns; ++c) {
      _bstr_t text(table.GetString(firstRow + r, firstColumn + c, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
      row->AddCell(static_cast<int>(c), names[static_cast<std::size_t>(c)], text.str());
      // Mapping data column c to list column c once, on the first row, is enough because the map
      // is per column; a table with no rows maps nothing.
      if (r == 0) list.ShowDataColumn(static_cast<int>(c), static_cast<int>(c));
    }
    if (addCells) addCells(*row);
    // The list takes ownership of the record.
    list.InsertRow(std::move(row), static_cast<int>(r));
  }
}

void ReplaceHeaderCaptions(CCheckListCtrl& list, std::span<const ColumnCaption> captions) {
  for (int c = 0; c < list.GetColumnCount(); ++c) {
    std::wstring caption = list.GetColumnCaption(c);
    // The caption is cut to 255 characters before comparing, as a caption buffer holds; the first
    // known name that matches wins.
    if (caption.size() > 255) caption.resize(255);
    for (const ColumnCaption& known : captions) {
      if (caption == known.name) {
        list.SetColumnCaption(c, CaptionText(known.messageId));
        break;
      }
    }
  }
}

void AutoSizeAllColumns(CCheckListCtrl& list) {
  for (int c = 0; c < list.GetColumnCount(); ++c) list.AutoSizeColumnUseHeader(c);
}

std::vector<LONG> CheckedItems(const CCheckListCtrl& list) {
  std::vector<LONG> items;
  for (int i = 0; i < list.GetItemCount(); ++i)
    if (list.GetCheck(i)) items.push_back(i);
  return items;
}

VARIANT MakeIndexArray(const std::vector<LONG>& values) {
  VARIANT result;
  VariantInit(&result);
  // No values gives VT_EMPTY rather than a zero-length array. Example: {2, 5} gives an array whose
  // elements 0 and 1 hold 2 and 5.
  if (values.empty()) return result;
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(values.size()));
  if (array == nullptr) _com_issue_error(E_OUTOFMEMORY);
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
    LONG value = values[static_cast<std::size_t>(i)];
    SafeArrayPutElement(array, &i, &value);
  }
  result.vt = VT_ARRAY | VT_I4;
  result.parray = array;
  return result;
}

VARIANT MakeBoolArray(const std::vector<bool>& flags) {
  VARIANT result;
  VariantInit(&result);
  if (flags.empty()) return result;
  SAFEARRAY* array = SafeArrayCreateVector(VT_BOOL, 0, static_cast<ULONG>(flags.size()));
  if (array == nullptr) _com_issue_error(E_OUTOFMEMORY);
  for (LONG i = 0; i < static_cast<LONG>(flags.size()); ++i) {
    VARIANT_BOOL value = flags[static_cast<std::size_t>(i)] ? VARIANT_TRUE : VARIANT_FALSE;
    SafeArrayPutElement(array, &i, &value);
  }
  result.vt = VT_ARRAY | VT_BOOL;
  result.parray = array;
  return result;
}

_variant_t CopyTable(const VARIANT& value) {
  _variant_t copy;
  // VariantCopyInd follows a VT_BYREF value, so the copy holds the data itself rather than a
  // reference into the caller's VARIANT.
  HRESULT hr = VariantCopyInd(&copy, &value);
  if (FAILED(hr)) _com_issue_error(hr);
  return copy;
}

HRESULT PutTableCopy(_variant_t& member, const VARIANT& value) {
  try {
    // The member is assigned only after the copy has succeeded, so on failure it keeps its old
    // value.
    member = CopyTable(value);
    return S_OK;
  } catch (const _com_error& e) {
    return e.Error();
  }
}

HRESULT HandOver(_variant_t& member, VARIANT* out) {
  // A null out pointer leaves the member untouched.
  if (out == nullptr) return E_POINTER;
  *out = member.Detach();
  return S_OK;
}
