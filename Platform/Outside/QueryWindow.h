// "vixquery.iQueryManager": the client's query window, as a stand-in, with its dependent objects.
//
//   vixquery.iQueryManager       Init(7 strings) -> flag (true), Title / SingleAction /
//                                AddinApplication / AllowMultiSelection / Visible writes,
//                                Visible read (VT_BOOL: whether the window is shown),
//                                CriteriaConstructor read, Show(string), QueryResults read,
//                                SetFocus(), HWnd read (VT_I4), Unload() -> flag (true),
//                                ShowDialog(string), objEvents read: the window's events object,
//                                a source on kQueryEventsIid (dispid 1, QueryAction: a 32-bit
//                                integer, 3 or 999 when the window closed, kQueryActionSearched
//                                after StartQuery; 2, DialogCompleted: a string, the selection),
//                                StartQuery() -> flag (true): runs the criteria without showing the
//                                window (see "Queries" below), OpenQuery(file) -> flag (whether the
//                                saved query file exists)
//   vixquery.QueryResults        SelectedValueByKey(key) indexed read -> string: the value of the
//                                current pick's row (QueryPick::selected), "" for a key the row
//                                lacks (SetResultFor scripts a fixed answer), MenuCommands read,
//                                ResultsXml read -> string: the objects the last StartQuery found,
//                                one VIX_PDM_OBJECT element each (QueryResultXml), "" before
//   vixquery.MenuCommands        Items read, ExternalCommands read (the results menu, and the search
//                                objects of the criteria builder)
//   vixquery.ListElements        Count read (VT_I2), Item(key) indexed read (a text key, or a 1-based
//                                number; null for an unknown key), NewEnum read (VT_UNKNOWN)
//   vixquery.ListElement         Visible write, Key read, NewEnum read
//   vixquery.ExternalCommands    Add(3 strings, 2 x VT_I2, string) -> flag (true)
//   vixquery.CriteriaConstructor ActiveVersion write, EditedStatment read, SearchObjects read,
//                                Statements read (the criteria's statement list)
//   vixquery.EditedStatment      SelectSearchObject(object type, VARIANT), Scope write (string,
//                                "THIS_OBJECT"), Field write (string, "ITEM.STATUS"), Operator
//                                write (string, "IS"), SetValue(stored value, shown text)
//   vixquery.Statements          Add() -> flag (true): adds the edited statement, as it stands, to
//                                the criteria
//
// Queries. StartQuery looks, among the objects SetQueryObjects gave, for those of the search object
// last selected that every added statement matches: a field ending "_KEY" or "_ID" compares the
// object's id, ".REVISION" or ".VERSION" its revision, ".STATUS" its status with the statement's
// shown text; other fields match anything. Then it raises QueryAction (kQueryActionSearched) through
// the message queue, as the window does when its search is done.
//
// The entries are lists of the "vixquery.iQueryManager" class: "SearchObjects" (default DOC, ITEM,
// FILE, FOLDER, EO) and "MenuEntries" (default OpenInCollectionSpace, OpenInStructureSpace,
// Properties); set them with Standin(kQueryManagerProgId).SetList(...).
//
// Every query window has a window handle of the platform (HWnd answers it): its caption is the
// Title written, Visible shows and hides it, SetFocus brings it to the front, Unload destroys it
// (and so does the object's end). A test can minimise it (ShowWindow) to see the suite restore it.
//
// The window reports the user's actions by calling PassQueryResults on the object written to its
// AddinApplication. A test makes the user act with QueryWindowPick, or scripts picks that the window
// makes on its own the first time it is made visible (posted to the thread's message queue, so that
// they arrive while the suite waits for a modal query; showing the window again does not repeat
// them). Before it reports a pick, the window makes the pick's row the selected one of its
// QueryResults, as the user's click does.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/Unknown.h"
#include "Platform/OleAuto/Wrappers.h"

namespace outside {

inline constexpr wchar_t kQueryManagerProgId[] = L"vixquery.iQueryManager";
// The outgoing interface of the query window's events object.
inline constexpr IID kQueryEventsIid = MakeGuid("{559DCEFB-1A5C-4A05-8078-C8DE5410333C}");

struct QueryPick {
  std::wstring action;      // "OPEN", "VIEW", "EDIT", "EDIT_MAJOR", "UNLOAD"
  std::wstring objectType;  // "FILE", "DOC", "ITEM"
  std::wstring id;
  std::wstring revision;
  std::wstring status;
  // The selected row's field values ("FILE.FILE_NAME", "FILE.ORIGINATING_APP", ...) while the pick
  // is reported.
  std::vector<std::pair<std::wstring, std::wstring>> selected = {};
};

// Calls PassQueryResults(action, object type, id, revision, status) by name on `target`, as the
// query window does: five VT_BSTR arguments, DISPATCH_METHOD. The invocation's HRESULT.
HRESULT PassQueryResults(IDispatch* target, const QueryPick& pick);
// The query window created last makes the pick: its row becomes the selected one, then
// PassQueryResults on its AddinApplication. E_UNEXPECTED when there is no window, it was unloaded,
// or nothing was written to its AddinApplication.
HRESULT QueryWindowPick(const QueryPick& pick);
// Picks every query window makes, in order, the first time its Visible is set to true.
void SetQueryPicksOnShow(std::vector<QueryPick> picks);
// The window handle of the query window created last that is still alive (0 when there is none or
// it was unloaded).
HWND LastQueryWindowHandle();

// The code StartQuery raises QueryAction with.
inline constexpr long kQueryActionSearched = 2;
// The objects every query window can find with StartQuery (their type, id, revision and status).
void SetQueryObjects(std::vector<QueryPick> objects);
// One found object as the query window hands it over: <VIX_PDM_OBJECT><KEYS><KEY Value="id"/>
// <REVISION Value="revision"/></KEYS><FIELDS><TYPE.STATUS Value="status"/></FIELDS></VIX_PDM_OBJECT>,
// values escaped.
std::wstring QueryResultXml(const QueryPick& object);

// Events every query window fires, in order, after its ShowDialog (posted to the thread's message
// queue, so that they arrive while the caller's modal loop runs; each ShowDialog fires them again).
void SetQueryEventsOnShowDialog(std::vector<std::pair<DISPID, _variant_t>> events);
// Fires one event of the query window created last to the sinks advised on its events object; how
// many sinks were called (-1 when there is no window).
int FireQueryWindowEvent(DISPID id, const _variant_t& argument);

}  // namespace outside
