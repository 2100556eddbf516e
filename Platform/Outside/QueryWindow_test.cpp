// The query window: its members and dependent objects as the suite walks them, and the picks it
// reports back through PassQueryResults.
#include "Platform/Outside/QueryWindow.h"

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Enum.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Outside/testsupport/StandinTestSupport.h"

namespace outside::testing {
namespace {
namespace query_window_test {

constexpr WORD M = DISPATCH_METHOD;
constexpr WORD GET = DISPATCH_PROPERTYGET;
constexpr WORD PUT = DISPATCH_PROPERTYPUT;

// A client's query-result object as the window sees it: one member, PassQueryResults, that keeps
// exactly what arrived.
class ResultReceiver : public ComObject<IDispatch> {
 public:
  // One record per PassQueryResults call: the invoke flags, then each argument's type and text in
  // the order the caller wrote them.
  struct Received {
    WORD flags;
    std::vector<VARTYPE> types;
    std::vector<std::wstring> texts;  // natural order
  };
  std::vector<Received> received;
  // Runs inside Invoke after the call is recorded, so a test can query the window while the pick
  // is still being reported.
  std::function<void()> onReceive;  // runs while the pick is reported

  // Reports no type information, so a caller has to look the member up by name with GetIDsOfNames.
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Only a single name, PassQueryResults, resolves, always to dispid 7. Any other name, or a
  // lookup of several names at once, gets DISP_E_UNKNOWNNAME.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1 || std::wstring(names[0]) != L"PassQueryResults") return DISP_E_UNKNOWNNAME;
    ids[0] = 7;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    // The flags are recorded without being checked, so a test can assert that the window used
    // DISPATCH_METHOD.
    if (id != 7) return DISP_E_MEMBERNOTFOUND;
    Received r{flags, {}, {}};
    // rgvarg holds the arguments last first. Counting i down from cArgs-1 to 0 restores call
    // order: with five arguments, rgvarg[4], the action, is pushed first.
    for (UINT i = params->cArgs; i-- > 0;) {
      r.types.push_back(params->rgvarg[i].vt);
      // An argument that is not a BSTR is kept as "?", so a type mismatch shows in the texts as
      // well as in the types.
      r.texts.push_back(params->rgvarg[i].vt == VT_BSTR ? BstrToWstring(params->rgvarg[i].bstrVal) : L"?");
    }
    received.push_back(std::move(r));
    // The record is pushed before the callback, so `received` already holds this pick while it
    // runs.
    if (onReceive) onReceive();
    return S_OK;
  }
};

class QueryWindow : public StandinTest {
 protected:
  // Reads a property and expects S_OK, naming the member on failure. The plain VARIANT copies
  // share the contents of `args`, which keeps them alive until the call returns. The result is
  // returned even when the read failed, so callers must check it themselves.
  _variant_t Get(IDispatch* d, const wchar_t* member, std::vector<_variant_t> args = {}) {
    std::vector<VARIANT> plain(args.begin(), args.end());
    _variant_t out;
    EXPECT_EQ(DispatchInvoke(d, member, GET, std::span<const VARIANT>(plain), &out), S_OK) << WideToUtf8(member);
    return out;
  }
  // Sets the window up as the suite does, with `receiver` as its AddinApplication.
  ComPtr<IDispatch> OpenWindow(IDispatch* receiver) {
    // The window is set up with the same calls, in the same order, as the suite makes them.
    ComPtr<IDispatch> window = Create(kQueryManagerProgId);
    EXPECT_TRUE(window);
    // Returns null instead of stopping the test, so each caller decides with ASSERT whether it can
    // go on.
    if (!window) return nullptr;
    // All seven Init arguments are strings built from a null wide pointer.
    _variant_t nullText(static_cast<const wchar_t*>(nullptr));
    // The AddinApplication row is a put by reference; its value is the object that QueryWindowPick
    // calls PassQueryResults on.
    RunCalls(window.get(), kQueryManagerProgId,
             {
                 {L"Init", M, {nullText, nullText, nullText, nullText, nullText, nullText, nullText}, VT_BOOL, Flag(true)},
                 {L"Title", PUT, {Str(L"CAD Integration Query")}, VT_EMPTY, {}},
                 {L"SingleAction", PUT, {I2(0)}, VT_EMPTY, {}},
                 {L"AddinApplication", DISPATCH_PROPERTYPUTREF, {_variant_t(receiver)}, VT_EMPTY, {}},
                 {L"AllowMultiSelection", PUT, {I2(0)}, VT_EMPTY, {}},
             });
    return window;
  }

  // One receiver per test; every window opened in the test reports its picks to it.
  ComPtr<ResultReceiver> receiver_ = CreateInstance<ResultReceiver>();
};

TEST_F(QueryWindow, AnswersEveryMemberOfTheWindow) {
  ComPtr<IDispatch> window = OpenWindow(receiver_.get());
  ASSERT_TRUE(window);
  // Visible takes -1 as a 16-bit integer for true. Unload comes last so that the next read sees an
  // unloaded window.
  RunCalls(window.get(), kQueryManagerProgId,
           {
               {L"CriteriaConstructor", GET, {}, VT_DISPATCH, {}},
               {L"Show", M, {Str(L"QK")}, VT_EMPTY, {}},
               {L"QueryResults", GET, {}, VT_DISPATCH, {}},
               {L"Visible", PUT, {I2(-1)}, VT_EMPTY, {}},
               {L"SetFocus", M, {}, VT_EMPTY, {}},
               {L"HWnd", GET, {}, VT_I4, {}},
               {L"Unload", M, {}, VT_BOOL, Flag(true)},
           });
  // After Unload, HWnd still answers, but with 0.
  EXPECT_EQ(Get(window.get(), L"HWnd").lVal, 0) << "an unloaded window has no handle";
  // The same dependent object every time.
  _variant_t a = Get(window.get(), L"QueryResults"), b = Get(window.get(), L"QueryResults");
  // Equal pointers show that QueryResults hands back one object rather than a new one on each
  // read.
  EXPECT_EQ(a.pdispVal, b.pdispVal);
}

TEST_F(QueryWindow, SearchObjectsAreWalkedThroughTheirEnumerator) {
  // The list is set on the class before the window is created, so this window's search objects
  // come from it, in this order.
  Standin(kQueryManagerProgId).SetList(L"SearchObjects", {L"DOC", L"FOLDER", L"FILE"});
  ComPtr<IDispatch> window = OpenWindow(receiver_.get());
  _variant_t criteria = Get(window.get(), L"CriteriaConstructor");
  ASSERT_TRUE(criteria.pdispVal);
  RunCalls(criteria.pdispVal, L"vixquery.CriteriaConstructor",
           {
               {L"ActiveVersion", PUT, {I2(-1)}, VT_EMPTY, {}},
               {L"SearchObjects", GET, {}, VT_DISPATCH, {}},
               {L"EditedStatment", GET, {}, VT_DISPATCH, {}},
           });
  // The walk goes window, CriteriaConstructor, SearchObjects, Items, NewEnum, then IEnumVARIANT.
  _variant_t search = Get(criteria.pdispVal, L"SearchObjects");
  _variant_t items = Get(search.pdispVal, L"Items");
  _variant_t unk = Get(items.pdispVal, L"NewEnum");
  ASSERT_EQ(unk.vt, VT_UNKNOWN);
  ComPtr<IEnumVARIANT> walk;
  ASSERT_EQ(unk.punkVal->QueryInterface(walk.put()), S_OK);
  std::vector<std::wstring> keys;
  VARIANT entry;
  VariantInit(&entry);
  // Next answers S_FALSE after the last entry, which ends the loop; a null fetched count is
  // allowed because only one element is asked for.
  while (walk->Next(1, &entry, nullptr) == S_OK) {
    EXPECT_EQ(entry.vt, VT_DISPATCH);
    _variant_t key = Get(entry.pdispVal, L"Key");
    keys.push_back(BstrToWstring(key.bstrVal));
    // FOLDER is hidden with 0 and the others are shown with -1. Detach moves the value into a
    // plain VARIANT.
    std::vector<VARIANT> shown{_variant_t(static_cast<short>(keys.back() == L"FOLDER" ? 0 : -1)).Detach()};
    EXPECT_EQ(DispatchInvoke(entry.pdispVal, L"Visible", PUT, std::span<const VARIANT>(shown), nullptr), S_OK);
    // Releases the element's dispatch before the next Next overwrites `entry`.
    VariantClear(&entry);
  }
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"DOC", L"FOLDER", L"FILE"}));
  std::vector<std::wstring> visibility;
  // Records of every ListElement in call order, so the sequence -1, 0, -1 shows each element
  // received its own value.
  for (const StandinCallRecord& r : Standin(L"vixquery.ListElement").CallsOf(L"Visible"))
    visibility.push_back(std::to_wstring(r.args.at(0).iVal));
  EXPECT_EQ(visibility, (std::vector<std::wstring>{L"-1", L"0", L"-1"}));

  _variant_t statement = Get(criteria.pdispVal, L"EditedStatment");
  // The second argument of SelectSearchObject is a VARIANT holding false.
  RunCalls(statement.pdispVal, L"vixquery.EditedStatment",
           {{L"SelectSearchObject", M, {Str(L"DOC"), Flag(false)}, VT_EMPTY, {}}});
}

TEST_F(QueryWindow, ResultsMenuEntriesAndExternalCommands) {
  // Scripts an answer for one key only; the second row below shows that another key yields "".
  Standin(L"vixquery.QueryResults").SetResultFor(L"SelectedValueByKey", L"FILE.FILE_NAME", Str(L"gear.dwg"));
  ComPtr<IDispatch> window = OpenWindow(receiver_.get());
  _variant_t results = Get(window.get(), L"QueryResults");
  RunCalls(results.pdispVal, L"vixquery.QueryResults",
           {
               {L"SelectedValueByKey", GET, {Str(L"FILE.FILE_NAME")}, VT_BSTR, Str(L"gear.dwg")},
               {L"SelectedValueByKey", GET, {Str(L"FILE.ORIGINATING_APP")}, VT_BSTR, Str(L"")},
               {L"MenuCommands", GET, {}, VT_DISPATCH, {}},
           });
  _variant_t menu = Get(results.pdispVal, L"MenuCommands");
  _variant_t items = Get(menu.pdispVal, L"Items");
  RunCalls(items.pdispVal, L"vixquery.ListElements",
           {
               {L"Count", GET, {}, VT_I2, I2(3)},
               {L"Item", GET, {Str(L"OpenInCollectionSpace")}, VT_DISPATCH, {}},
               {L"Item", GET, {Str(L"OpenInStructureSpace")}, VT_DISPATCH, {}},
               {L"Item", GET, {Str(L"NoSuchEntry")}, VT_DISPATCH, NullDispatch()},
           });
  _variant_t byKey = Get(items.pdispVal, L"Item", {Str(L"OpenInStructureSpace")});
  // Item(2) is 1-based, so it names the second default entry, OpenInStructureSpace, and must
  // return the same element as the text key.
  _variant_t byNumber = Get(items.pdispVal, L"Item", {I4(2)});
  EXPECT_EQ(byKey.pdispVal, byNumber.pdispVal);
  RunCalls(byKey.pdispVal, L"vixquery.ListElement",
           {{L"Visible", PUT, {I2(-1)}, VT_EMPTY, {}}, {L"Key", GET, {}, VT_BSTR, Str(L"OpenInStructureSpace")}});

  _variant_t external = Get(menu.pdispVal, L"ExternalCommands");
  // Add takes three strings, two VT_I2 values and a final string, and answers true.
  RunCalls(external.pdispVal, L"vixquery.ExternalCommands",
           {{L"Add", M, {Str(L"ID_EXAMPLE_VIEW"), Str(L"View In Application"), Str(L"VIEW"), I2(-1), I2(-1), Str(L"")},
             VT_BOOL, Flag(true)}});
}

TEST_F(QueryWindow, TheWindowHasAHandleThatFollowsItsMembers) {
  ComPtr<IDispatch> window = OpenWindow(receiver_.get());
  // HWnd answers a VT_I4; its lVal is the platform handle.
  HWND hwnd = static_cast<HWND>(Get(window.get(), L"HWnd").lVal);
  ASSERT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(LastQueryWindowHandle(), hwnd);
  EXPECT_EQ(GetWindowCaption(hwnd), L"CAD Integration Query");
  // The window is created hidden and is shown only when Visible is written.
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(DispatchInvoke(window.get(), L"Visible", PUT, {I2(-1)}, nullptr), S_OK);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  // Another window takes the foreground first, so the check below proves that SetFocus brings the
  // query window back.
  HWND elsewhere = CreateWindowHandle(L"another", 0, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  SetForegroundWindow(elsewhere);
  EXPECT_EQ(DispatchInvoke(window.get(), L"SetFocus", M, {}, nullptr), S_OK);
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  DestroyWindow(elsewhere);
  EXPECT_EQ(DispatchInvoke(window.get(), L"Visible", PUT, {I2(0)}, nullptr), S_OK);
  EXPECT_FALSE(IsWindowVisible(hwnd));

  // Unloaded, the window is gone and makes no more picks.
  EXPECT_EQ(DispatchInvoke(window.get(), L"Unload", M, {}, nullptr), S_OK);
  EXPECT_FALSE(IsWindow(hwnd));
  // The receiver is still set, but an unloaded window refuses the pick.
  EXPECT_EQ(QueryWindowPick({L"OPEN", L"FILE", L"F1", L"1", L""}), E_UNEXPECTED);
  EXPECT_EQ(LastQueryWindowHandle(), 0);

  // The object's end takes its handle with it.
  ComPtr<IDispatch> other = OpenWindow(receiver_.get());
  HWND second = static_cast<HWND>(Get(other.get(), L"HWnd").lVal);
  ASSERT_TRUE(IsWindow(second));
  // Dropping the last reference destroys the window without any Unload call.
  other = nullptr;
  EXPECT_FALSE(IsWindow(second));
}

TEST_F(QueryWindow, APickSelectsItsRowWhileItIsReported) {
  ComPtr<IDispatch> window = OpenWindow(receiver_.get());
  _variant_t results = Get(window.get(), L"QueryResults");
  std::vector<std::wstring> seen;
  // SelectedValueByKey is read during PassQueryResults, while the pick's row is the selected one.
  receiver_->onReceive = [&] {
    for (const wchar_t* key : {L"FILE.FILE_NAME", L"FILE.ORIGINATING_APP", L"FILE.OTHER"})
      seen.push_back(BstrToWstring(Get(results.pdispVal, L"SelectedValueByKey", {Str(key)}).bstrVal));
  };
  QueryPick pick{L"OPEN", L"FILE", L"F1", L"1", L""};
  pick.selected = {{L"FILE.FILE_NAME", L"gear.prt"}, {L"FILE.ORIGINATING_APP", L"SOLID"}};
  ASSERT_EQ(QueryWindowPick(pick), S_OK);
  // FILE.OTHER is not in the row, so it reads "".
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"gear.prt", L"SOLID", L""}));
  // The next pick selects its own row.
  seen.clear();
  // A pick with no selected values replaces the earlier row rather than keeping it, so all three
  // keys read "".
  ASSERT_EQ(QueryWindowPick({L"UNLOAD", L"", L"", L"", L""}), S_OK);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"", L"", L""}));
}

TEST_F(QueryWindow, PickCallsPassQueryResultsOnTheAddinApplication) {
  ComPtr<IDispatch> window = OpenWindow(receiver_.get());
  ASSERT_EQ(QueryWindowPick({L"VIEW", L"FILE", L"F1", L"2", L"Released"}), S_OK);
  ASSERT_EQ(receiver_->received.size(), 1u);
  const ResultReceiver::Received& r = receiver_->received[0];
  EXPECT_EQ(r.flags, DISPATCH_METHOD);
  // Five BSTRs, in the order action, object type, id, revision, status.
  EXPECT_EQ(r.types, std::vector<VARTYPE>(5, VT_BSTR));
  EXPECT_EQ(r.texts, (std::vector<std::wstring>{L"VIEW", L"FILE", L"F1", L"2", L"Released"}));
}

TEST_F(QueryWindow, PickWithoutAWindowOrReceiverIsRefused) {
  // No window is alive yet in this test.
  EXPECT_EQ(QueryWindowPick({L"OPEN", L"DOC", L"D1", L"A", L""}), E_UNEXPECTED);
  ComPtr<IDispatch> bare = Create(kQueryManagerProgId);
  // A window with nothing written to its AddinApplication refuses the pick just as a missing
  // window does.
  EXPECT_EQ(QueryWindowPick({L"OPEN", L"DOC", L"D1", L"A", L""}), E_UNEXPECTED);
  EXPECT_EQ(PassQueryResults(nullptr, {}), E_POINTER);
  // An object without the member answers the name lookup's failure.
  ComPtr<StandinObject> other = CreateStandin(L"vixquery.EditedStatment");
  // The failure of the name lookup is passed on unchanged as the result.
  EXPECT_EQ(PassQueryResults(other.get(), {L"OPEN", L"DOC", L"D1", L"A", L""}), DISP_E_UNKNOWNNAME);
}

TEST_F(QueryWindow, ScriptedPicksArriveFromTheMessageQueueOnceShown) {
  // A single-threaded apartment gives this thread the message queue that the scripted picks are
  // posted to.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  SetQueryPicksOnShow({{L"OPEN", L"DOC", L"D1", L"A", L"WIP"}, {L"UNLOAD", L"", L"", L"", L""}});
  ComPtr<IDispatch> window = OpenWindow(receiver_.get());
  // Writing false does not count as the first showing; the picks wait for the first true.
  EXPECT_EQ(DispatchInvoke(window.get(), L"Visible", PUT, {I2(0)}, nullptr), S_OK);
  EXPECT_EQ(DispatchInvoke(window.get(), L"Visible", PUT, {I2(-1)}, nullptr), S_OK);
  // The write above returned before any pick was made, because the picks sit in the queue.
  EXPECT_TRUE(receiver_->received.empty()) << "the picks wait for the caller's message loop";
  bool drained = false;
  // This marker is posted after the picks, so by the time it runs the picks posted earlier have
  // been made.
  ASSERT_TRUE(PostThreadCall(GetCurrentThreadId(), [&] { drained = true; }));
  RunMessageLoopUntil([&] { return drained; });
  ASSERT_EQ(receiver_->received.size(), 2u);
  EXPECT_EQ(receiver_->received[0].texts, (std::vector<std::wstring>{L"OPEN", L"DOC", L"D1", L"A", L"WIP"}));
  EXPECT_EQ(receiver_->received[1].texts.at(0), L"UNLOAD");
  // Shown again, the window does not repeat them.
  EXPECT_EQ(DispatchInvoke(window.get(), L"Visible", PUT, {I2(-1)}, nullptr), S_OK);
  drained = false;
  ASSERT_TRUE(PostThreadCall(GetCurrentThreadId(), [&] { drained = true; }));
  RunMessageLoopUntil([&] { return drained; });
  EXPECT_EQ(receiver_->received.size(), 2u);
  // The window is released before the apartment ends.
  window = nullptr;
  CoUninitialize();
}

// The picks wait in the queue holding the window's object; an apartment that ends before running
// them lets go of the object, and with it of the window, and returns.
TEST_F(QueryWindow, AnApartmentEndingWithScriptedPicksStillQueuedEndsAndTakesTheWindow) {
  // The promise lets the main thread wait with a limit; a plain join would hang if CoUninitialize
  // blocked.
  std::promise<void> ended;
  HWND hwnd = 0;
  // The thread has its own apartment and never runs a message loop, so the picks posted to its
  // queue are never made.
  std::thread apartment([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    SetQueryPicksOnShow({{L"OPEN", L"DOC", L"D1", L"A", L"WIP"}, {L"UNLOAD", L"", L"", L"", L""}});
    ComPtr<IDispatch> window = OpenWindow(receiver_.get());
    if (window) {
      hwnd = static_cast<HWND>(Get(window.get(), L"HWnd").lVal);
      EXPECT_EQ(DispatchInvoke(window.get(), L"Visible", PUT, {I2(-1)}, nullptr), S_OK);
      window = nullptr;  // the queued picks hold the object now
    }
    // CoUninitialize has to give up the queued picks, and with them the last reference to the
    // window, and then return.
    CoUninitialize();
    ended.set_value();
  });
  if (ended.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Detaching lets the test fail instead of hanging on join.
    apartment.detach();  // blocked in the layer for good
    FAIL() << "the apartment never ended";
  }
  apartment.join();
  EXPECT_NE(hwnd, 0);
  // The handle was read while the window lived; it must be gone once the apartment ends.
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(receiver_->received.empty()) << "the picks are not made once the apartment has ended";
}

TEST_F(QueryWindow, ShowDialogFiresTheScriptedEventsThroughTheMessageQueue) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  const std::wstring selection = L"<ROOT_OBJECTS><VIX_PDM_OBJECT/></ROOT_OBJECTS>";
  // ShowDialog should fire dispid 2 with the selection text, then dispid 1 with 3.
  SetQueryEventsOnShowDialog({{2, _variant_t(selection.c_str())}, {1, _variant_t(3L)}});
  ComPtr<IDispatch> window = OpenWindow(receiver_.get());
  ASSERT_TRUE(window);
  _variant_t source = Get(window.get(), L"objEvents");
  ASSERT_EQ(source.vt, VT_DISPATCH);
  // A second read of objEvents must give the same source, or a sink connected to the first read
  // would hear nothing.
  EXPECT_EQ(Get(window.get(), L"objEvents").pdispVal, source.pdispVal) << "one events object per window";
  std::vector<long> longs;
  std::vector<std::wstring> texts;
  ComPtr<EventSink> sink = CreateInstance<EventSink>(kQueryEventsIid);
  // QueryAction carries a 32-bit integer; -1 records a call with the wrong argument count.
  sink->On(1, [&](std::span<VARIANT> args) { longs.push_back(args.size() == 1 ? args[0].lVal : -1); });
  sink->On(2, [&](std::span<VARIANT> args) { texts.push_back(args.size() == 1 ? BstrToWstring(args[0].bstrVal) : L"?"); });
  ASSERT_EQ(sink->Connect(source.pdispVal), S_OK);
  ASSERT_EQ(DispatchInvoke(window.get(), L"ShowDialog", M, {Str(L"SW")}, nullptr), S_OK);
  // ShowDialog returns before any event fires; the events reach the sink only when the loop below
  // drains the queue.
  EXPECT_TRUE(longs.empty() && texts.empty()) << "events come from the message queue, after the call returned";
  bool drained = false;
  ASSERT_TRUE(PostThreadCall(GetCurrentThreadId(), [&] { drained = true; }));
  RunMessageLoopUntil([&] { return drained; });
  EXPECT_EQ(texts, std::vector<std::wstring>{selection});
  EXPECT_EQ(longs, std::vector<long>{3});
  // A test can fire one event itself; a disconnected sink hears nothing.
  EXPECT_EQ(FireQueryWindowEvent(1, _variant_t(999L)), 1);
  EXPECT_EQ(longs, (std::vector<long>{3, 999}));
  EXPECT_EQ(sink->Disconnect(), S_OK);
  // After Disconnect no sink is advised, so the count is 0.
  EXPECT_EQ(FireQueryWindowEvent(1, _variant_t(3L)), 0);
  window.Release();
  CoUninitialize();
}

// The criteria of a status query, run without showing the window: the objects matching every
// statement come back as VIX_PDM_OBJECT text, and QueryAction arrives through the message queue.
TEST_F(QueryWindow, StartQueryFindsTheObjectsTheStatementsMatch) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  // Two revisions of ITEM I-1, a DOC with the same id that the ITEM search object excludes, and
  // I&2 to test escaping.
  SetQueryObjects({{L"", L"ITEM", L"I-1", L"A", L"UNDEFINED"},
                   {L"", L"ITEM", L"I-1", L"B", L"RELEASED"},
                   {L"", L"DOC", L"I-1", L"A", L"UNDEFINED"},
                   {L"", L"ITEM", L"I&2", L"A", L"UNDEFINED"}});
  struct Case {
    const wchar_t* key;
    const wchar_t* revision;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"I-1", L"A", QueryResultXml({L"", L"ITEM", L"I-1", L"A", L"UNDEFINED"})},
      {L"I-1", L"B", QueryResultXml({L"", L"ITEM", L"I-1", L"B", L"RELEASED"})},
      {L"I&2", L"A", L"<VIX_PDM_OBJECT><KEYS><KEY Value=\"I&amp;2\"/><REVISION Value=\"A\"/></KEYS><FIELDS>"
                     L"<ITEM.STATUS Value=\"UNDEFINED\"/></FIELDS></VIX_PDM_OBJECT>"},
      {L"I-9", L"A", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.key) + "/" + WideToUtf8(c.revision));
    // A fresh window for each case, so statements added in one case cannot narrow the next.
    ComPtr<IDispatch> window = Create(kQueryManagerProgId);
    ASSERT_TRUE(window);
    std::vector<long> actions;
    ComPtr<EventSink> sink = CreateInstance<EventSink>(kQueryEventsIid);
    sink->On(1, [&](std::span<VARIANT> args) { actions.push_back(args.size() == 1 ? args[0].lVal : -1); });
    // The sink connects before StartQuery, so it hears the queued QueryAction.
    ASSERT_EQ(sink->Connect(Get(window.get(), L"objEvents").pdispVal), S_OK);
    _variant_t criteria = Get(window.get(), L"CriteriaConstructor");
    _variant_t statement = Get(criteria.pdispVal, L"EditedStatment");
    _variant_t list = Get(criteria.pdispVal, L"Statements");
    ASSERT_EQ(DispatchInvoke(statement.pdispVal, L"SelectSearchObject", M, {Str(L"ITEM"), _variant_t(true)}, nullptr), S_OK);
    ASSERT_EQ(DispatchInvoke(statement.pdispVal, L"Scope", PUT, {Str(L"THIS_OBJECT")}, nullptr), S_OK);
    // ITEM_KEY ends in "_KEY", so it compares the id; ITEM.REVISION compares the revision. For
    // I-1/B, only the second object passes both statements.
    for (auto [field, value] : {std::pair{L"ITEM.ITEM_KEY", c.key}, std::pair{L"ITEM.REVISION", c.revision}}) {
      ASSERT_EQ(DispatchInvoke(statement.pdispVal, L"Field", PUT, {Str(field)}, nullptr), S_OK);
      ASSERT_EQ(DispatchInvoke(statement.pdispVal, L"Operator", PUT, {Str(L"IS")}, nullptr), S_OK);
      // The stored value and the shown text are the same; matching uses the shown text.
      ASSERT_EQ(DispatchInvoke(statement.pdispVal, L"SetValue", M, {Str(value), Str(value)}, nullptr), S_OK);
      // Add takes the edited statement as it stands, so the same statement object is rewritten for
      // the second field.
      ASSERT_EQ(DispatchInvoke(list.pdispVal, L"Add", M, {}, nullptr), S_OK);
    }
    _variant_t started;
    ASSERT_EQ(DispatchInvoke(window.get(), L"StartQuery", M, {}, &started), S_OK);
    EXPECT_TRUE(started == Flag(true));
    EXPECT_TRUE(actions.empty()) << "QueryAction comes from the message queue";
    // Pumps the queue until QueryAction arrives.
    RunMessageLoopUntil([&] { return !actions.empty(); });
    EXPECT_EQ(actions, std::vector<long>{kQueryActionSearched});
    _variant_t results = Get(window.get(), L"QueryResults");
    EXPECT_EQ(BstrToWstring(Get(results.pdispVal, L"ResultsXml").bstrVal), c.expected);
    // StartQuery runs the criteria without showing the window.
    EXPECT_TRUE(Get(window.get(), L"Visible") == Flag(false));
    sink->Disconnect();
  }
  CoUninitialize();
}

TEST_F(QueryWindow, VisibleReadsWhetherTheWindowIsShownAndOpenQueryWantsAFile) {
  ComPtr<IDispatch> window = Create(kQueryManagerProgId);
  ASSERT_TRUE(window);
  // A window made with Create alone, with no Init and no AddinApplication, still reads Visible, as
  // false until shown.
  EXPECT_TRUE(Get(window.get(), L"Visible") == Flag(false));
  ASSERT_EQ(DispatchInvoke(window.get(), L"Visible", PUT, {I2(-1)}, nullptr), S_OK);
  EXPECT_TRUE(Get(window.get(), L"Visible") == Flag(true));
  ASSERT_EQ(DispatchInvoke(window.get(), L"Visible", PUT, {I2(0)}, nullptr), S_OK);
  EXPECT_TRUE(Get(window.get(), L"Visible") == Flag(false));
  TempFolder folder("query-file");
  const std::wstring file = folder.wpath() + L"/saved.qry";
  _variant_t opened;
  ASSERT_EQ(DispatchInvoke(window.get(), L"OpenQuery", M, {Str(file.c_str())}, &opened), S_OK);
  // OpenQuery answers false while the file does not exist yet.
  EXPECT_TRUE(opened == Flag(false));
  // The file is written here; the second OpenQuery below then finds it and answers true.
  std::ofstream(WideToUtf8(file)) << "<QUERY/>";
  ASSERT_EQ(DispatchInvoke(window.get(), L"OpenQuery", M, {Str(file.c_str())}, &opened), S_OK);
  EXPECT_TRUE(opened == Flag(true));
}

}  // namespace
}  // namespace query_window_test
}  // namespace outside::testing
