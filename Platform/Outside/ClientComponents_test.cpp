// The client components answer every member the suite calls, by name, with the argument types and
// results it relies on; the user's choices come from the test's script.
#include "Platform/Outside/ClientComponents.h"

#include "Platform/Com/Apartment.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Outside/testsupport/StandinTestSupport.h"

namespace outside::testing {
namespace {
namespace client_components_test {

// Short names for the dispatch flags each expected call carries; PUT is DISPATCH_PROPERTYPUT only,
// so tests that need a reference write spell out DISPATCH_PROPERTYPUTREF.
constexpr WORD M = DISPATCH_METHOD;
constexpr WORD GET = DISPATCH_PROPERTYGET;
constexpr WORD PUT = DISPATCH_PROPERTYPUT;

// Adds nothing to StandinTest; it groups the tests that use its helpers Create, Standin, RunCalls
// and DispatchInvoke.
class ClientComponents : public StandinTest {};

TEST_F(ClientComponents, ListFormAnswersItsMembers) {
  ComPtr<IDispatch> form = Create(kListFormProgId);
  ASSERT_TRUE(form);
  // Each entry gives the member name, the dispatch flags, the arguments, the VARTYPE the result
  // must have and the value it must equal; where the value is left empty, as for the unscripted
  // ArrSelected here, only the type is given.
  RunCalls(form.get(), kListFormProgId,
           {
               {L"Init", M, {Str(L"a"), Str(L"b")}, VT_EMPTY, {}},
               {L"Caption", PUT, {Str(L"Change owner")}, VT_EMPTY, {}},
               {L"Show", M, {Str(L"x"), Str(L"y"), Str(L"z")}, VT_BOOL, Flag(true)},
               {L"ArrSelected", GET, {}, VT_ARRAY | VT_VARIANT, {}},
           });
}

TEST_F(ClientComponents, ListFormGivesTheRowsTheUserChoseOrACancel) {
  StandinClass& cls = Standin(kListFormProgId);
  // The script is set on the class before Create, and the instance made afterwards answers
  // ArrSelected with these two rows, one per chosen user, two columns each.
  cls.SetResult(L"ArrSelected", MakeTable({{L"jdoe", L"John"}, {L"asmith", L"Ann"}}));
  ComPtr<IDispatch> form = Create(kListFormProgId);
  _variant_t rows;
  ASSERT_EQ(DispatchInvoke(form.get(), L"ArrSelected", GET, {}, &rows), S_OK);
  EXPECT_EQ(ReadTable(rows), (std::vector<std::vector<std::wstring>>{{L"jdoe", L"John"}, {L"asmith", L"Ann"}}));

  // This script comes after the form was created, yet the next Show returns false, so scripted
  // results are read when the call is made, not when the instance is made.
  cls.SetResult(L"Show", Flag(false));
  _variant_t shown;
  ASSERT_EQ(DispatchInvoke(form.get(), L"Show", M, {Str(L""), Str(L""), Str(L"")}, &shown), S_OK);
  // Compared as whole VARIANTs, so both the VT_BOOL type and the false value must match.
  EXPECT_TRUE(shown == Flag(false));
}

TEST_F(ClientComponents, ApplicationHandsOutItsWorkspaceManager) {
  ComPtr<IDispatch> app = Create(kApplicationProgId);
  ASSERT_TRUE(app);
  RunCalls(app.get(), kApplicationProgId,
           {
               {L"HWnd", GET, {}, VT_I4, {}},
               {L"ShowTaskList", M, {}, VT_EMPTY, {}},
               {L"WorkspacesMgr", GET, {}, VT_DISPATCH, {}},
           });
  _variant_t mgr;
  // Read a second time because RunCalls above only checked that the result is a VT_DISPATCH; this
  // read keeps the object.
  ASSERT_EQ(DispatchInvoke(app.get(), L"WorkspacesMgr", GET, {}, &mgr), S_OK);
  ASSERT_EQ(mgr.vt, VT_DISPATCH);
  ASSERT_NE(mgr.pdispVal, nullptr);
  // The workspace manager has no ProgId constant of its own; it is reached only through the
  // application and checked under the name "vix.WorkspaceMgr".
  RunCalls(mgr.pdispVal, L"vix.WorkspaceMgr", {{L"AddWorkspace", M, {Str(L"<VIX_WORKSPACE_INFO/>")}, VT_EMPTY, {}}});
  _variant_t handle;
  ASSERT_EQ(DispatchInvoke(app.get(), L"HWnd", GET, {}, &handle), S_OK);
  // The application hands out a nonzero window handle without any Load call, unlike the task list
  // below.
  EXPECT_NE(handle.lVal, 0);
}

TEST_F(ClientComponents, ApplicationWithoutTaskListDoesNotKnowTheName) {
  // Hide takes the name away from the class, so GetIDsOfNames gives DISPID_UNKNOWN for it while
  // other names such as HWnd stay known.
  Standin(kApplicationProgId).Hide(L"ShowTaskList");
  ComPtr<IDispatch> app = Create(kApplicationProgId);
  EXPECT_EQ(DispatchIdOfName(app.get(), L"ShowTaskList"), DISPID_UNKNOWN);
  EXPECT_NE(DispatchIdOfName(app.get(), L"HWnd"), DISPID_UNKNOWN);
}

TEST_F(ClientComponents, AttributeDialogAndItsData) {
  StandinClass& data = Standin(L"vixAttrs.AttributesData");
  // Scripted on the data class: the header says ObjectData stays empty in create mode, but the
  // expectation below gets this table, so a scripted result takes the place of what the dialog
  // would work out.
  data.SetResult(L"ObjectData", MakeTable({{L"DOC.DOC_KEY", L"D1"}}));
  // Without this script StrResult would be "" here, since no PDM server is named for the create
  // below.
  Standin(L"vixAttrs.Response").SetResult(L"StrResult", Str(L"<Reply/>"));
  ComPtr<IDispatch> dialog = Create(kAttributesProgId);
  ASSERT_TRUE(dialog);
  // Row 0 holds the "OBJECT.FIELD" names and row 1 the values, so the dialog reads it in the
  // names-then-values orientation: DOC.DOC_KEY = D1, DOC.REVISION = A.
  _variant_t grid = MakeTable({{L"DOC.DOC_KEY", L"DOC.REVISION"}, {L"D1", L"A"}}, VT_BSTR);
  // ShowByObject takes thirteen arguments: object DOC, mode 1 (create) with its text, empty names
  // and values (so the grid above is used), six VT_I2 flags and two null dispatch pointers.
  RunCalls(dialog.get(), kAttributesProgId,
           {
               {L"ArrGridData", PUT, {grid}, VT_EMPTY, {}},
               {L"ShowByObject", M,
                {Str(L"DOC"), I4(1), Str(L"UI_ENABLED_CREATE"), _variant_t(), _variant_t(), I2(-1), I2(0), I2(0),
                 I2(0), I2(0), I2(0), NullDispatch(), NullDispatch()},
                VT_BOOL, Flag(true)},
               {L"ObjData", GET, {}, VT_DISPATCH, {}},
               {L"UnloadDialog", M, {}, VT_EMPTY, {}},
           });
  _variant_t obj;
  // ObjData is read again to keep the data object, which the header says is the same object for
  // every read.
  ASSERT_EQ(DispatchInvoke(dialog.get(), L"ObjData", GET, {}, &obj), S_OK);
  ASSERT_TRUE(obj.pdispVal);
  RunCalls(obj.pdispVal, L"vixAttrs.AttributesData",
           {
               {L"ObjectValues", GET, {}, VT_ARRAY | VT_VARIANT, {}},
               {L"ObjectData", GET, {}, VT_ARRAY | VT_VARIANT, MakeTable({{L"DOC.DOC_KEY", L"D1"}})},
               {L"LastActionResponse", GET, {}, VT_DISPATCH, {}},
           });
  _variant_t response;
  ASSERT_EQ(DispatchInvoke(obj.pdispVal, L"LastActionResponse", GET, {}, &response), S_OK);
  ASSERT_TRUE(response.pdispVal);
  // The reply is the scripted "<Reply/>" rather than the "" an unreachable server would give.
  RunCalls(response.pdispVal, L"vixAttrs.Response", {{L"StrResult", GET, {}, VT_BSTR, Str(L"<Reply/>")}});
  // What the suite wrote is kept with its call.
  EXPECT_EQ(ReadTable(Standin(kAttributesProgId).CallsOf(L"ArrGridData").at(0).args.at(0)),
            (std::vector<std::vector<std::wstring>>{{L"DOC.DOC_KEY", L"DOC.REVISION"}, {L"D1", L"A"}}));
}

TEST_F(ClientComponents, AttributeGridMayBeWrittenByReference) {
  ComPtr<IDispatch> dialog = Create(kAttributesProgId);
  _variant_t grid = MakeTable({{L"FILE.FILE_ID"}, {L"F1"}});
  // A table written with DISPATCH_PROPERTYPUTREF is taken just as a plain put would take it.
  EXPECT_EQ(DispatchInvoke(dialog.get(), L"ArrGridData", DISPATCH_PROPERTYPUTREF, {grid}, nullptr), S_OK);
  // A plain text goes by value only.
  EXPECT_EQ(DispatchInvoke(dialog.get(), L"ArrGridData", DISPATCH_PROPERTYPUTREF, {Str(L"x")}, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // The same text goes through with a plain put, so the refusal above depends on the pairing of
  // put kind and value type, not on the member.
  EXPECT_EQ(DispatchInvoke(dialog.get(), L"ArrGridData", PUT, {Str(L"x")}, nullptr), S_OK);
}

TEST_F(ClientComponents, FileBrowserGivesTheScriptedSelection) {
  StandinClass& cls = Standin(kFileBrowserProgId);
  // SetResultFor keys the answer by the argument, so only FILE.ORIGINATING_APP gives "ACAD";
  // another name, such as FILE.OTHER below, gets an empty string.
  cls.SetResultFor(L"GetAttributeValue", L"FILE.ORIGINATING_APP", Str(L"ACAD"));
  cls.SetResult(L"GetSelectedFileName", Str(L"part.dwg"));
  cls.SetResult(L"GetSelectedFileKeys", MakeTable({{L"FILE.FILE_ID", L"FILE.VERSION"}}));
  ComPtr<IDispatch> browser = Create(kFileBrowserProgId);
  ASSERT_TRUE(browser);
  RunCalls(browser.get(), kFileBrowserProgId,
           {
               {L"AddLinksCriteria", M,
                {Str(L"FILE"), Str(L"<PARAMS><PARAM id='filter' value='OnlyRegular'/></PARAMS>"), Str(L"DocFiles")},
                VT_BOOL, Flag(true)},
               {L"ShowWithoutLogic", M, {_variant_t(), _variant_t(), Str(L""), Str(L""), Str(L"")}, VT_BOOL, Flag(true)},
               {L"GetSelectedFileKeys", M, {}, VT_ARRAY | VT_VARIANT, MakeTable({{L"FILE.FILE_ID", L"FILE.VERSION"}})},
               {L"GetSelectedFileValues", M, {}, VT_ARRAY | VT_VARIANT, {}},
               {L"GetAttributeValue", M, {Str(L"FILE.ORIGINATING_APP")}, VT_BSTR, Str(L"ACAD")},
               {L"GetAttributeValue", M, {Str(L"FILE.OTHER")}, VT_BSTR, Str(L"")},
               {L"GetSelectedFileName", M, {}, VT_BSTR, Str(L"part.dwg")},
           });
}

TEST_F(ClientComponents, TaskListAnswersItsMembers) {
  ComPtr<IDispatch> tasks = Create(kTaskListProgId);
  ASSERT_TRUE(tasks);
  RunCalls(tasks.get(), kTaskListProgId,
           {
               {L"Load", M, {}, VT_EMPTY, {}},
               {L"Refresh", M, {}, VT_EMPTY, {}},
               {L"Visible", M, {I2(-1)}, VT_EMPTY, {}},
               {L"HWnd", GET, {}, VT_I4, {}},
               {L"CloseMe", M, {}, VT_EMPTY, {}},
           });
  // CallNames logs every call in order, property reads such as HWnd included, so exactly these
  // five names show up.
  EXPECT_EQ(Standin(kTaskListProgId).CallNames(),
            (std::vector<std::wstring>{L"Load", L"Refresh", L"Visible", L"HWnd", L"CloseMe"}));
  // Visible is a method of the task list, not a property.
  EXPECT_EQ(DispatchInvoke(tasks.get(), L"Visible", PUT, {I2(-1)}, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST_F(ClientComponents, TaskListWindowIsMadeByLoadShownByVisibleAndDestroyedByCloseMe) {
  ComPtr<IDispatch> tasks = Create(kTaskListProgId);
  _variant_t window;
  ASSERT_EQ(DispatchInvoke(tasks.get(), L"HWnd", GET, {}, &window), S_OK);
  // HWnd is 0 until Load has made the window.
  EXPECT_EQ(window.lVal, 0) << "no window before Load";
  ASSERT_EQ(DispatchInvoke(tasks.get(), L"Load", M, {}, nullptr), S_OK);
  ASSERT_EQ(DispatchInvoke(tasks.get(), L"HWnd", GET, {}, &window), S_OK);
  ASSERT_EQ(window.vt, VT_I4);
  const HWND hwnd = window.lVal;
  ASSERT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(GetWindowCaption(hwnd), L"Task List");
  // Load leaves the window hidden; only Visible(-1) shows it, -1 being VARIANT_TRUE in a VT_I2 and
  // 0 false.
  EXPECT_FALSE(IsWindowVisible(hwnd));
  ASSERT_EQ(DispatchInvoke(tasks.get(), L"Visible", M, {I2(-1)}, nullptr), S_OK);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  ASSERT_EQ(DispatchInvoke(tasks.get(), L"Visible", M, {I2(0)}, nullptr), S_OK);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  ASSERT_EQ(DispatchInvoke(tasks.get(), L"CloseMe", M, {}, nullptr), S_OK);
  // CloseMe destroys the window, and the next HWnd read gives 0 again instead of the dead handle.
  EXPECT_FALSE(IsWindow(hwnd));
  ASSERT_EQ(DispatchInvoke(tasks.get(), L"HWnd", GET, {}, &window), S_OK);
  EXPECT_EQ(window.lVal, 0);
}

TEST_F(ClientComponents, MappingToolWritesItsChoicesThroughTheReferences) {
  StandinClass& cls = Standin(kMappingToolProgId);
  // Positions count from 0 in the caller's order: for showClassifyMapping, 5 is the category
  // reference and 6 the rules reference; 2 and 4 name the last argument of the other two calls.
  cls.SetOutArgument(L"showClassifyMapping", 5, Str(L"Fasteners"));
  cls.SetOutArgument(L"showClassifyMapping", 6, MakeTable({{L"RULE", L"R1"}}));
  cls.SetOutArgument(L"showAssociateMappingRules", 2, Str(L"assoc"));
  cls.SetOutArgument(L"showMapFileSpecificRules", 4, MakeTable({{L"A", L"B"}}));
  ComPtr<IDispatch> tool = Create(kMappingToolProgId);
  ASSERT_TRUE(tool);

  BSTR category = SysAllocString(L"before");
  _variant_t rules;
  BSTR assoc = nullptr;
  _variant_t fileRules;
  RunCalls(tool.get(), kMappingToolProgId,
           {
               {L"showMapFileSpecificRules", M, {Str(L"a"), Str(L"b"), Str(L"c"), _variant_t(), ByRef(&fileRules)},
                VT_BOOL, Flag(true)},
               {L"showAssociateMappingRules", M, {Str(L"a"), _variant_t(), ByRef(&assoc)}, VT_BOOL, Flag(true)},
               {L"showDisplayMappingRules", M, {Str(L"a"), Str(L"b"), _variant_t()}, VT_BOOL, Flag(true)},
               {L"showClassifyMapping", M,
                {Str(L"a"), Str(L"b"), Str(L"c"), Str(L"d"), _variant_t(), ByRef(&category), ByRef(&rules)}, VT_BOOL,
                Flag(true)},
           });
  EXPECT_EQ(BstrToWstring(category), L"Fasteners");
  EXPECT_EQ(ReadTable(rules), (std::vector<std::vector<std::wstring>>{{L"RULE", L"R1"}}));
  EXPECT_EQ(BstrToWstring(assoc), L"assoc");
  EXPECT_EQ(ReadTable(fileRules), (std::vector<std::vector<std::wstring>>{{L"A", L"B"}}));
  // The log keeps what came in through the reference, not what went out.
  EXPECT_EQ(BstrToWstring(Standin(kMappingToolProgId).CallsOf(L"showClassifyMapping").at(0).args.at(5).bstrVal),
            L"before");
  // The strings the references now hold belong to the test and are freed here.
  SysFreeString(category);
  SysFreeString(assoc);
}

TEST_F(ClientComponents, MappingToolRefusesAValueWhereAReferenceBelongs) {
  ComPtr<IDispatch> tool = Create(kMappingToolProgId);
  _variant_t result;
  // A plain string where the by-reference third argument belongs gives DISP_E_TYPEMISMATCH rather
  // than success, since there is nowhere to write the result.
  EXPECT_EQ(DispatchInvoke(tool.get(), L"showAssociateMappingRules", M, {Str(L"a"), _variant_t(), Str(L"x")}, &result),
            DISP_E_TYPEMISMATCH);
}

TEST_F(ClientComponents, ManualCheckOutAnswersTheUsersChoice) {
  ComPtr<IDispatch> dlg = Create(kManualCheckOutProgId);
  ASSERT_TRUE(dlg);
  // Eight arguments: object, field names list, values list, state text, two VT_I2 flags and two
  // strings.
  std::vector<_variant_t> args = {Str(L"DOC"), MakeList({L"DOC.DOC_KEY", L"DOC.REVISION"}), MakeList({L"D1", L"A"}),
                                  Str(L"locked"), I2(0), I2(-1), Str(L""), Str(L"")};
  RunCalls(dlg.get(), kManualCheckOutProgId, {{L"ShowManualCheckOut", M, args, VT_BOOL, Flag(true)}});
  // Scripted after the first call, so one instance gives true and then false.
  Standin(kManualCheckOutProgId).SetResult(L"ShowManualCheckOut", Flag(false));
  RunCalls(dlg.get(), kManualCheckOutProgId, {{L"ShowManualCheckOut", M, args, VT_BOOL, Flag(false)}});
  // Calls() logs the calls to every member in order; entry 0 is the first ShowManualCheckOut, and
  // its argument 1 is the names list as it was passed.
  EXPECT_EQ(ReadList(Standin(kManualCheckOutProgId).Calls().at(0).args.at(1)),
            (std::vector<std::wstring>{L"DOC.DOC_KEY", L"DOC.REVISION"}));
}

TEST_F(ClientComponents, SelectiveCheckOutTakesEveryOfferUnlessScripted) {
  ComPtr<IDispatch> dlg = Create(kSelectiveCheckOutProgId);
  ASSERT_TRUE(dlg);
  // Seven rows (the fields), one column per object offered; row 6 is CHECK_OUT_MAJOR.
  _variant_t offered = MakeTable({{L"FILE", L"DOC", L"ITEM"},
                                  {L"a.prt", L"D-1", L"I-1"},
                                  {L"", L"A", L"A"},
                                  {L"", L"Bracket", L"Bracket"},
                                  {L"", L"RELEASED", L"RELEASED"},
                                  {L"", L"", L"inst-1"},
                                  {L"TRUE", L"TRUE", L"FALSE"}},
                                 VT_BSTR);
  RunCalls(dlg.get(), kSelectiveCheckOutProgId,
           {
               {L"arrObjects", DISPATCH_PROPERTYPUTREF, {offered}, VT_EMPTY, {}},  // an array goes by reference first
               {L"Show", M, {}, VT_BOOL, Flag(true)},
           });
  _variant_t every;
  ASSERT_EQ(DispatchInvoke(dlg.get(), L"selectedRows", GET, {}, &every), S_OK);
  ASSERT_EQ(every.vt, VT_ARRAY | VT_VARIANT);
  ASSERT_EQ(SafeArrayGetDim(every.parray), 2u);
  // Starting at -1 makes a failed bound query fail the checks below instead of passing by chance.
  LONG columns = -1, rows = -1;
  // Dimension 1 runs over the columns and dimension 2 over the rows: three objects give upper
  // bound 2, the two rows (position, choice) upper bound 1.
  SafeArrayGetUBound(every.parray, 1, &columns);
  SafeArrayGetUBound(every.parray, 2, &rows);
  ASSERT_EQ(columns, 2);
  ASSERT_EQ(rows, 1);
  for (LONG c = 0; c <= columns; ++c) {
    _variant_t position, choice;
    LONG at[2] = {c, 0}, next[2] = {c, 1};
    SafeArrayGetElement(every.parray, at, &position.GetVARIANT());
    SafeArrayGetElement(every.parray, next, &choice.GetVARIANT());
    EXPECT_EQ(position.vt, VT_I4);
    EXPECT_EQ(position.lVal, c);
    // Row 6 of the offer is TRUE, TRUE, FALSE, so columns 0 and 1 get 1 and column 2 gets 0.
    EXPECT_EQ(choice.lVal, c < 2 ? 1 : 0) << "column " << c;
  }

  // A scripted selectedRows replaces the table worked out from arrObjects.
  Standin(kSelectiveCheckOutProgId).SetResult(L"selectedRows", MakeTable({{L"1"}, {L"0"}}));
  _variant_t chosen;
  ASSERT_EQ(DispatchInvoke(dlg.get(), L"selectedRows", GET, {}, &chosen), S_OK);
  EXPECT_EQ(ReadTable(chosen), (std::vector<std::vector<std::wstring>>{{L"1"}, {L"0"}}));
}

TEST_F(ClientComponents, AboutBoxShowsItsText) {
  ComPtr<IDispatch> about = Create(kAboutProgId);
  ASSERT_TRUE(about);
  RunCalls(about.get(), kAboutProgId, {{L"ShowAbout", M, {Str(L"Version 1")}, VT_EMPTY, {}}});
}

// ---- the workflow editor and its events ----

class WorkflowEditor : public StandinTest {
 protected:
  // Connects a sink on the editor's event source and counts what arrives.
  ComPtr<EventSink> Listen(IDispatch* editor) {
    // Listen reads objEvents, connects a sink for kWfEditorEventsIid to it and records event 1 as
    // a long and event 2 as a string; an argument count other than one is recorded as -1 or "?",
    // so a malformed event fails the comparison instead of reading past the arguments.
    _variant_t source;
    EXPECT_EQ(DispatchInvoke(editor, L"objEvents", GET, {}, &source), S_OK);
    EXPECT_EQ(source.vt, VT_DISPATCH);
    ComPtr<EventSink> sink = CreateInstance<EventSink>(kWfEditorEventsIid);
    sink->On(1, [this](std::span<VARIANT> args) { longs.push_back(args.size() == 1 ? args[0].lVal : -1); });
    sink->On(2, [this](std::span<VARIANT> args) { texts.push_back(args.size() == 1 ? BstrToWstring(args[0].bstrVal) : L"?"); });
    EXPECT_EQ(sink->Connect(source.pdispVal), S_OK);
    return sink;
  }
  // Filled in arrival order by the sink's handlers.
  std::vector<long> longs;
  std::vector<std::wstring> texts;
};

TEST_F(WorkflowEditor, AnswersItsMembers) {
  ComPtr<IDispatch> editor = Create(kWfEditorProgId);
  ASSERT_TRUE(editor);
  RunCalls(editor.get(), kWfEditorProgId,
           {
               {L"Init", M, {Str(L"DESIGNER"), I2(0)}, VT_BOOL, Flag(true)},
               {L"IShowWFEditor", M, {Str(L""), Str(L"EO1"), Str(L"R1"), Str(L"UNDEFINED")}, VT_EMPTY, {}},
               {L"objEvents", GET, {}, VT_DISPATCH, {}},
           });
}

TEST_F(WorkflowEditor, EventReachesAnAdvisedSink) {
  ComPtr<IDispatch> editor = Create(kWfEditorProgId);
  ComPtr<EventSink> sink = Listen(editor.get());
  // The result is the number of sinks called: 1 while one is connected.
  EXPECT_EQ(FireWorkflowEditorEvent(1, _variant_t(static_cast<long>(kWfEditorClosedValue))), 1);
  EXPECT_EQ(FireWorkflowEditorEvent(2, Str(L"saved")), 1);
  EXPECT_EQ(longs, std::vector<long>{kWfEditorClosedValue});
  EXPECT_EQ(texts, std::vector<std::wstring>{L"saved"});
  EXPECT_EQ(sink->Disconnect(), S_OK);
  // After Disconnect the editor still exists but has no sinks, so 0 is returned; -1 is kept for no
  // editor at all.
  EXPECT_EQ(FireWorkflowEditorEvent(1, _variant_t(5L)), 0);
}

TEST_F(WorkflowEditor, ScriptedCloseArrivesWhileTheCallerPumpsMessages) {
  // Entering a single-threaded apartment gives this thread a message queue, so the scripted events
  // are posted instead of fired at once.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  // Set before Create and applied to every editor: a long 7 first, then the closed value 999.
  SetWorkflowEditorEventsOnShow({{1, _variant_t(7L)}, {1, _variant_t(static_cast<long>(kWfEditorClosedValue))}});
  ComPtr<IDispatch> editor = Create(kWfEditorProgId);
  ComPtr<EventSink> sink = Listen(editor.get());
  ASSERT_EQ(DispatchInvoke(editor.get(), L"IShowWFEditor", M, {Str(L""), Str(L"EO1"), Str(L"R1"), Str(L"UNDEFINED")},
                           nullptr),
            S_OK);
  EXPECT_TRUE(longs.empty()) << "events come from the message queue, after the call returned";
  // A marker posted behind the events: when it has run, everything before it has.
  bool drained = false;
  ASSERT_TRUE(PostThreadCall(GetCurrentThreadId(), [&] { drained = true; }));
  // Pumps messages until the marker has run; it was posted after the events, so by then both
  // events have arrived in order.
  RunMessageLoopUntil([&] { return drained; });
  EXPECT_EQ(longs, (std::vector<long>{7, kWfEditorClosedValue}));
  sink->Disconnect();
  // Balances the CoInitializeEx at the start of the test.
  CoUninitialize();
}

TEST(WorkflowEditorNone, FiringWithoutAnEditorSaysSo) {
  // A plain test without the fixture; after ResetStandins no editor was created last, so firing
  // returns -1.
  ResetStandins();
  EXPECT_EQ(FireWorkflowEditorEvent(1, _variant_t(1L)), -1);
}

// ---- the property panel ----

TEST_F(ClientComponents, PropertyPanelAnswersItsMembersAndFiresThroughItsEventSource) {
  ComPtr<IDispatch> panel = Create(kPropertyPanelProgId);
  ASSERT_TRUE(panel);
  RunCalls(panel.get(), kPropertyPanelProgId,
           {
               {L"cacheFilePrefix", PUT, {Str(L"")}, VT_EMPTY, {}},
               {L"Load", M, {I2(0)}, VT_EMPTY, {}},
               {L"ParentType", PUT, {Str(L"DOC")}, VT_EMPTY, {}},
               {L"ParentType", GET, {}, VT_BSTR, Str(L"DOC")},
               {L"ListIndex", GET, {}, VT_I2, I2(0)},
               {L"SelectPageFromList", M, {I2(2)}, VT_EMPTY, {}},
               {L"RefreshConnection", M, {}, VT_EMPTY, {}},
               {L"Refresh", M, {}, VT_EMPTY, {}},
               {L"CloseMe", M, {}, VT_EMPTY, {}},
           });
  // The page the test sets is the active control.
  ComPtr<IDispatch> page = Create(kAboutProgId);
  // LastInstance is the panel created above; the about box serves only as some IDispatch to hand
  // out as the active page.
  Standin(kPropertyPanelProgId).LastInstance()->SetProperty(L"ActiveControl", _variant_t(page.get()));
  _variant_t active;
  ASSERT_EQ(DispatchInvoke(panel.get(), L"ActiveControl", GET, {}, &active), S_OK);
  ASSERT_EQ(active.vt, VT_DISPATCH);
  // The same pointer comes back, not a copy or a wrapper.
  EXPECT_EQ(active.pdispVal, page.get());

  _variant_t source;
  ASSERT_EQ(DispatchInvoke(panel.get(), L"objEvents", GET, {}, &source), S_OK);
  ASSERT_EQ(source.vt, VT_DISPATCH);
  std::vector<std::wstring> commands;
  ComPtr<EventSink> sink = CreateInstance<EventSink>(kPropertyPanelEventsIid);
  // Only event 3 has a handler, and it reads its first argument as the command string.
  sink->On(3, [&](std::span<VARIANT> args) { commands.push_back(BstrToWstring(args[0].bstrVal)); });
  ASSERT_EQ(sink->Connect(source.pdispVal), S_OK);
  // One sink is connected, so one is called; the command reaches the handler unchanged.
  EXPECT_EQ(FirePropertyPanelEvent(3, Str(L"EditFileInIntegrationWX")), 1);
  EXPECT_EQ(commands, std::vector<std::wstring>{L"EditFileInIntegrationWX"});
  sink->Disconnect();
}

}  // namespace
}  // namespace client_components_test
}  // namespace outside::testing
