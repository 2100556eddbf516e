// Filling a CCheckListCtrl from a table (a column header and a values table in VARIANTs), giving
// known columns their captions from the message table, and the result arrays the dialogs hand back.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Dialogs/Common/CheckListCtrl.h"
#include "Platform/OleAuto/OleAuto.h"

// The text of a message of the module's message table; empty when the table lacks it. Each library
// that carries this code reads its own table: the readers are not exported for another library of
// the process to bind to (nor this one to another's).
__attribute__((visibility("hidden"))) std::wstring MessageText(LONG id);
// The same, cut to 255 characters (a column caption's buffer).
__attribute__((visibility("hidden"))) std::wstring CaptionText(LONG id);

// The column names of a header VARIANT (empty for a missing header).
std::vector<std::wstring> ReadColumnNames(const VARIANT& header);

// One list column per header name, in order, each sized to its caption (step 1 of the fill).
void InsertHeaderColumns(CCheckListCtrl& list, const std::vector<std::wstring>& names);

// One row record per row of the values (step 2 of the fill): the cells of every column that the
// header names, each under its name; row 0 shows data column c in list column c. Columns of the
// values beyond the header are ignored. `addCells`, when given, adds cells of the dialog's own
// before the row is inserted.
void InsertTableRows(CCheckListCtrl& list, const std::vector<std::wstring>& names, const VARIANT& values,
                     const std::function<void(CColumnMap&)>& addCells = {});

// A known column name and the message that captions it.
struct ColumnCaption {
  const wchar_t* name;
  LONG messageId;
};
// Every list column whose caption is one of the known names gets the message's text.
void ReplaceHeaderCaptions(CCheckListCtrl& list, std::span<const ColumnCaption> captions);
void AutoSizeAllColumns(CCheckListCtrl& list);

// The indexes of the checked items, ascending.
std::vector<LONG> CheckedItems(const CCheckListCtrl& list);

// VT_ARRAY | VT_I4 (lower bound 0) of the values; VT_EMPTY for none. The caller owns the VARIANT.
VARIANT MakeIndexArray(const std::vector<LONG>& values);
// VT_ARRAY | VT_BOOL of the flags; VT_EMPTY for none.
VARIANT MakeBoolArray(const std::vector<bool>& flags);

// A copy of a VARIANT held by reference or directly; a failed copy raises its HRESULT.
_variant_t CopyTable(const VARIANT& value);

// A property put of a table: the member becomes a copy of the value; the copy's failure code.
HRESULT PutTableCopy(_variant_t& member, const VARIANT& value);
// A property get that hands the member over: *out takes it and the member is left empty.
HRESULT HandOver(_variant_t& member, VARIANT* out);
