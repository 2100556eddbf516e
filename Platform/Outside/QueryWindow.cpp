// The query window stand-in and its dependent objects.
#include "Platform/Outside/QueryWindow.h"

#include <mutex>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Enum.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Win/Path.h"

namespace outside {

namespace {

// Defaults used when the class gives no list: search-object keys for a criteria builder and
// menu-entry keys for query results.
const std::vector<std::wstring> kDefaultSearchObjects = {L"DOC", L"ITEM", L"FILE", L"FOLDER", L"EO"};
const std::vector<std::wstring> kDefaultMenuEntries = {L"OpenInCollectionSpace", L"OpenInStructureSpace",
                                                       L"Properties"};

// Each mutex guards one of the three scripted lists below. Each list lives in a heap vector that
// is never freed, so it stays usable during static destruction.
std::mutex gPicksMu;
std::mutex gQueryEventsMu;
// Events that ShowDialog fires, in order, each with its one argument.
std::vector<std::pair<DISPID, _variant_t>>& EventsOnShowDialog() {
  static auto* events = new std::vector<std::pair<DISPID, _variant_t>>;
  return *events;
}

// One events source per window, kept as the child "objEvents", so the objEvents read, StartQuery,
// ShowDialog and FireQueryWindowEvent all fire from the same object.
ComPtr<StandinObject> QueryEventsOf(StandinObject& window) {
  return window.Child(L"objEvents", [] { return CreateStandin(L"vixquery.Events"); });
}
// Picks that the first showing of a window with an AddinApplication delivers.
std::vector<QueryPick>& PicksOnShow() {
  static auto* picks = new std::vector<QueryPick>;
  return *picks;
}
std::mutex gObjectsMu;
// The objects that StartQuery searches; it copies them under gObjectsMu before matching.
std::vector<QueryPick>& QueryObjects() {
  static auto* objects = new std::vector<QueryPick>;
  return *objects;
}

// Escapes the four characters that would break a double-quoted XML attribute value; for example
// "A&B" becomes "A&amp;B". Apostrophes pass through unchanged.
std::wstring Escaped(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool EndsWith(const std::wstring& text, const wchar_t* tail) {
  std::wstring_view t(tail);
  return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

// Whether an object matches one statement: (search object, scope, field, operator, value, shown).
bool Matches(const QueryPick& object, const std::vector<std::wstring>& statement) {
  // Rows with fewer than six columns match everything. The field is compared upper-cased. Fields
  // ending in _KEY or _ID compare the object id with the value (column 4), .REVISION or .VERSION
  // compare the revision with it, and .STATUS compares the status with the shown text (column 5).
  // Scope and operator are ignored, and any other field matches. E.g.
  // {"DOC","","doc_key","=","42",""} matches an object whose id is "42".
  if (statement.size() < 6) return true;
  const std::wstring field = ToUpper(statement[2]);
  if (EndsWith(field, L"_KEY") || EndsWith(field, L"_ID")) return object.id == statement[4];
  if (EndsWith(field, L".REVISION") || EndsWith(field, L".VERSION")) return object.revision == statement[4];
  if (EndsWith(field, L".STATUS")) return object.status == statement[5];
  return true;
}

// The statement list of a criteria builder (made on first use; it adds the builder's edited statement).
ComPtr<StandinObject> StatementsOf(StandinObject& criteria);
// One edited statement per builder, under the member's own spelling "EditedStatment".
ComPtr<StandinObject> EditedOf(StandinObject& criteria) {
  return criteria.Child(L"EditedStatment", [] { return CreateStandin(L"vixquery.EditedStatment"); });
}
ComPtr<StandinObject> StatementsOf(StandinObject& criteria) {
  return criteria.Child(L"Statements", [&] {
    ComPtr<StandinObject> list = CreateStandin(L"vixquery.Statements");
    // The list keeps a dispatch reference to the same edited statement under "Edited";
    // Statements.Add reads it from there to copy a row.
    list->SetProperty(L"Edited", _variant_t(static_cast<IDispatch*>(EditedOf(criteria).get())));
    return list;
  });
}

// A command collection whose entries have these keys.
ComPtr<StandinObject> MakeMenuCommands(const std::vector<std::wstring>& keys) {
  ComPtr<StandinObject> menu = CreateStandin(L"vixquery.MenuCommands");
  // The keys are kept as a list in EntryKeys, the property KeysOf reads back.
  menu->SetProperty(L"EntryKeys", MakeList(keys));
  return menu;
}

ComPtr<StandinObject> ElementOf(StandinObject& list, const std::wstring& key) {
  // One child per key, named with the "Element:" prefix, so repeated Item or NewEnum calls for a
  // key give the same element object.
  return list.Child(L"Element:" + key, [&] {
    ComPtr<StandinObject> e = CreateStandin(L"vixquery.ListElement");
    e->SetProperty(L"Key", _variant_t(key.c_str()));
    return e;
  });
}

std::vector<std::wstring> KeysOf(const StandinObject& o) {
  _variant_t keys = o.Property(L"EntryKeys");
  return ReadList(keys);
}

// Wraps the object as a VT_DISPATCH variant for a call's result.
_variant_t WindowDispatch(const ComPtr<StandinObject>& o) {
  return _variant_t(static_cast<IDispatch*>(o.get()));
}

// The window handle of a query window, destroyed when the holder goes (with the window object, or
// at Unload).
class WindowHolder : public ComObject<IUnknown> {
 public:
  // A window with an empty title whose procedure answers 0 to every message.
  WindowHolder() : hwnd_(CreateWindowHandle(L"", 0, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; })) {}
  ~WindowHolder() override { Destroy(); }
  HWND Handle() const { return hwnd_; }
  // Can be called repeatedly; after the first call hwnd_ is 0 and nothing more is destroyed.
  void Destroy() {
    if (hwnd_ != 0) DestroyWindow(hwnd_);
    hwnd_ = 0;
  }

 private:
  HWND hwnd_;
};

// The holder of a window object (made on first use), or null once the window was unloaded.
WindowHolder* HolderOf(StandinObject& window) {
  // After Unload no holder is returned or created again, so HWnd reads 0 and Title, SetFocus,
  // ShowDialog and Visible leave no window to act on.
  if (window.HasProperty(L"Unloaded")) return nullptr;
  _variant_t held = window.Property(L"WindowHolder");
  // With no holder stored yet, one is made; the window object's property then holds it, and the
  // returned pointer stays valid as long as that property does.
  if (held.vt != VT_UNKNOWN || !held.punkVal) {
    ComPtr<WindowHolder> made = CreateInstance<WindowHolder>();
    window.SetProperty(L"WindowHolder", _variant_t(static_cast<IUnknown*>(made.get())));
    return made.get();  // the property keeps it
  }
  // The stored holder is reused, so each window object has at most one window handle.
  return static_cast<WindowHolder*>(held.punkVal);
}

HWND HandleOf(StandinObject& window) {
  WindowHolder* holder = HolderOf(window);
  return holder ? holder->Handle() : 0;
}

ComPtr<StandinObject> ResultsOf(StandinObject& window) {
  // One results object per window; its entry keys come from the class's MenuEntries list or from
  // kDefaultMenuEntries.
  return window.Child(L"QueryResults", [&] {
    ComPtr<StandinObject> results = CreateStandin(L"vixquery.QueryResults");
    results->SetProperty(L"EntryKeys", MakeList(window.Class().List(L"MenuEntries", kDefaultMenuEntries)));
    return results;
  });
}

// The pick's row becomes the selected one, then the window reports the pick.
HRESULT MakePick(StandinObject& window, IDispatch* target, const QueryPick& pick) {
  // Each selected key/value pair becomes a two-column row for SelectedValueByKey; a pick with no
  // pairs clears Selection to an empty variant.
  std::vector<std::vector<std::wstring>> rows;
  for (const auto& [key, value] : pick.selected) rows.push_back({key, value});
  ResultsOf(window)->SetProperty(L"Selection", rows.empty() ? _variant_t() : MakeTable(rows));
  return PassQueryResults(target, pick);
}

}  // namespace

// Calls the target's PassQueryResults by name with five strings: action, object type, id, revision
// and status. The return value is discarded.
HRESULT PassQueryResults(IDispatch* target, const QueryPick& pick) {
  if (!target) return E_POINTER;
  return DispatchInvoke(target, L"PassQueryResults", DISPATCH_METHOD,
                        {_variant_t(pick.action), _variant_t(pick.objectType), _variant_t(pick.id),
                         _variant_t(pick.revision), _variant_t(pick.status)},
                        nullptr);
}

HRESULT QueryWindowPick(const QueryPick& pick) {
  // Always acts on the most recently created query manager; returns E_UNEXPECTED if none exists,
  // it was unloaded, or no AddinApplication dispatch was set.
  ComPtr<StandinObject> window = Standin(kQueryManagerProgId).LastInstance();
  if (!window || window->HasProperty(L"Unloaded")) return E_UNEXPECTED;
  _variant_t app = window->Property(L"AddinApplication");
  if (app.vt != VT_DISPATCH || !app.pdispVal) return E_UNEXPECTED;
  return MakePick(*window, app.pdispVal, pick);
}

// Replaces the whole list; an empty vector leaves nothing for StartQuery to find.
void SetQueryObjects(std::vector<QueryPick> objects) {
  std::lock_guard lock(gObjectsMu);
  QueryObjects() = std::move(objects);
}

std::wstring QueryResultXml(const QueryPick& object) {
  // For id "7", revision "A", type DOC and status "Released", this yields KEY Value="7" and
  // REVISION Value="A" under KEYS, and DOC.STATUS Value="Released" under FIELDS.
  return L"<VIX_PDM_OBJECT><KEYS><KEY Value=\"" + Escaped(object.id) + L"\"/><REVISION Value=\"" +
         Escaped(object.revision) + L"\"/></KEYS><FIELDS><" + object.objectType + L".STATUS Value=\"" +
         Escaped(object.status) + L"\"/></FIELDS></VIX_PDM_OBJECT>";
}

HWND LastQueryWindowHandle() {
  ComPtr<StandinObject> window = Standin(kQueryManagerProgId).LastInstance();
  // Through HandleOf, the first call on a window that has not been unloaded creates its window
  // handle.
  return window ? HandleOf(*window) : 0;
}

void SetQueryPicksOnShow(std::vector<QueryPick> picks) {
  std::lock_guard lock(gPicksMu);
  PicksOnShow() = std::move(picks);
}

void SetQueryEventsOnShowDialog(std::vector<std::pair<DISPID, _variant_t>> events) {
  std::lock_guard lock(gQueryEventsMu);
  EventsOnShowDialog() = std::move(events);
}

int FireQueryWindowEvent(DISPID id, const _variant_t& argument) {
  ComPtr<StandinObject> window = Standin(kQueryManagerProgId).LastInstance();
  // Returns -1 when no query manager exists; otherwise returns Fire's result, with the argument as
  // the one parameter.
  if (!window) return -1;
  VARIANT arg = argument;
  return QueryEventsOf(*window)->Fire(kQueryEventsIid, id, std::span<const VARIANT>(&arg, 1));
}

// Clears all three scripted lists, leaving no objects, picks or dialog events for a later window.
void detail::ResetQueryWindowState() {
  SetQueryObjects({});
  SetQueryPicksOnShow({});
  SetQueryEventsOnShowDialog({});
}

void detail::DefineQueryWindow() {
  const VARTYPE S = VT_BSTR;
  // Visible is declared twice, as a VT_I2 write and as a VT_BOOL read; a single Behave handler
  // serves both and checks call.member.kind.
  StandinClass& manager = detail::Define(
      kQueryManagerProgId,
      {
          {L"Init", MemberKind::Method, {S, S, S, S, S, S, S}, VT_BOOL},
          {L"Title", MemberKind::Write, {S}, VT_EMPTY},
          {L"SingleAction", MemberKind::Write, {VT_I2}, VT_EMPTY},
          {L"AddinApplication", MemberKind::Write, {VT_DISPATCH}, VT_EMPTY},
          {L"AllowMultiSelection", MemberKind::Write, {VT_I2}, VT_EMPTY},
          {L"CriteriaConstructor", MemberKind::Read, {}, VT_DISPATCH},
          {L"Show", MemberKind::Method, {S}, VT_EMPTY},
          {L"QueryResults", MemberKind::Read, {}, VT_DISPATCH},
          {L"Visible", MemberKind::Write, {VT_I2}, VT_EMPTY},
          {L"SetFocus", MemberKind::Method, {}, VT_EMPTY},
          {L"HWnd", MemberKind::Read, {}, VT_I4},
          {L"Unload", MemberKind::Method, {}, VT_BOOL},
          {L"ShowDialog", MemberKind::Method, {S}, VT_EMPTY},
          {L"objEvents", MemberKind::Read, {}, VT_DISPATCH},
          {L"Visible", MemberKind::Read, {}, VT_BOOL},
          {L"StartQuery", MemberKind::Method, {}, VT_BOOL},
          {L"OpenQuery", MemberKind::Method, {S}, VT_BOOL},
      });
  // Uses the same "CriteriaConstructor" child as the CriteriaConstructor read. It matches the
  // copied objects against the chosen search object and every statement row, stores the
  // concatenated XML in ResultsXml, then fires event 1 with kQueryActionSearched.
  manager.Behave(L"StartQuery", [](StandinCall& call) {
    ComPtr<StandinObject> criteria = call.self.Child(L"CriteriaConstructor", [&] {
      ComPtr<StandinObject> made = CreateStandin(L"vixquery.CriteriaConstructor");
      made->SetProperty(L"EntryKeys", MakeList(call.self.Class().List(L"SearchObjects", kDefaultSearchObjects)));
      return made;
    });
    const _variant_t searched = EditedOf(*criteria)->Property(L"SearchObject");
    // A search object that is not a BSTR becomes an empty type, which matches only objects with an
    // empty objectType.
    const std::wstring type = searched.vt == VT_BSTR ? BstrToWstring(searched.bstrVal) : std::wstring();
    const std::vector<std::vector<std::wstring>> statements = ReadTable(StatementsOf(*criteria)->Property(L"Criteria"));
    std::vector<QueryPick> objects;
    {
      std::lock_guard lock(gObjectsMu);
      // Copied so that the matching below runs without holding the lock.
      objects = QueryObjects();
    }
    std::wstring found;
    for (const QueryPick& object : objects) {
      if (object.objectType != type) continue;
      bool all = true;
      // An object must match every row; with no rows, every object of the chosen type is found.
      for (const std::vector<std::wstring>& statement : statements) all = all && Matches(object, statement);
      if (all) found += QueryResultXml(object);
    }
    // Set to an empty string when nothing matched, replacing any earlier result.
    ResultsOf(call.self)->SetProperty(L"ResultsXml", _variant_t(found.c_str()));
    ComPtr<StandinObject> source = QueryEventsOf(call.self);
    // The lambda holds its own reference to the events source, so the source outlives the posted
    // call.
    auto fire = [source] {
      VARIANT arg;
      arg.vt = VT_I4;
      arg.lVal = kQueryActionSearched;
      source->Fire(kQueryEventsIid, 1, std::span<const VARIANT>(&arg, 1));
    };
    // Posted, so that the event comes while the caller waits for it; at once without a queue.
    if (!PostThreadCall(GetCurrentThreadId(), fire)) fire();
    call.result = Flag(true);
    return S_OK;
  });
  manager.Behave(L"OpenQuery", [](StandinCall& call) {
    const std::wstring file = call.ArgText(0);
    // True only for a non-empty path that exists and is not a directory; the file itself is not
    // read.
    call.result = Flag(!file.empty() && PathFileExists(std::wstring_view(file)) && !PathIsDirectory(std::wstring_view(file)));
    return S_OK;
  });
  manager.Behave(L"objEvents", [](StandinCall& call) {
    call.result = WindowDispatch(QueryEventsOf(call.self));
    return S_OK;
  });
  manager.Behave(L"ShowDialog", [](StandinCall& call) {
    // The window is shown only while a handle can be had. Events are copied under the lock and
    // then fired in list order.
    if (HWND hwnd = HandleOf(call.self)) ShowWindow(hwnd, SW_SHOW);
    std::vector<std::pair<DISPID, _variant_t>> events;
    {
      std::lock_guard lock(gQueryEventsMu);
      events = EventsOnShowDialog();
    }
    // With no scripted events, nothing is posted or fired.
    if (events.empty()) return S_OK;
    ComPtr<StandinObject> source = QueryEventsOf(call.self);
    auto fire = [source, events] {
      for (const auto& [id, value] : events) {
        VARIANT arg = value;
        source->Fire(kQueryEventsIid, id, std::span<const VARIANT>(&arg, 1));
      }
    };
    // Posted, so that the events come while the caller's modal loop runs; at once when the thread
    // has no message queue.
    if (!PostThreadCall(GetCurrentThreadId(), fire)) fire();
    return S_OK;
  });
  // Always reports success and ignores its seven arguments.
  manager.Behave(L"Init", [](StandinCall& call) { call.result = Flag(true); return S_OK; });
  manager.Behave(L"Unload", [](StandinCall& call) {
    // Destroys the window but keeps the holder in its property; the Unloaded marker then makes
    // HolderOf return null for good.
    if (WindowHolder* holder = HolderOf(call.self)) holder->Destroy();
    call.self.SetProperty(L"Unloaded", Flag(true));
    call.result = Flag(true);
    return S_OK;
  });
  manager.Behave(L"HWnd", [](StandinCall& call) {
    // The handle is narrowed to long so that it fits the declared VT_I4 result.
    call.result = _variant_t(static_cast<long>(HandleOf(call.self)));
    return S_OK;
  });
  manager.Behave(L"Title", [](StandinCall& call) {
    if (HWND hwnd = HandleOf(call.self)) SetWindowCaption(hwnd, call.ArgText(0));
    return S_OK;
  });
  manager.Behave(L"SetFocus", [](StandinCall& call) {
    if (HWND hwnd = HandleOf(call.self)) SetForegroundWindow(hwnd);
    return S_OK;
  });
  // Builds the builder the same way StartQuery does, under the same child name, so either call
  // order yields a single builder.
  manager.Behave(L"CriteriaConstructor", [](StandinCall& call) {
    call.result = WindowDispatch(call.self.Child(L"CriteriaConstructor", [&] {
      ComPtr<StandinObject> criteria = CreateStandin(L"vixquery.CriteriaConstructor");
      criteria->SetProperty(L"EntryKeys",
                            MakeList(call.self.Class().List(L"SearchObjects", kDefaultSearchObjects)));
      return criteria;
    }));
    return S_OK;
  });
  manager.Behave(L"QueryResults", [](StandinCall& call) {
    call.result = WindowDispatch(ResultsOf(call.self));
    return S_OK;
  });
  manager.Behave(L"Visible", [](StandinCall& call) {
    // The read is true only when a window handle exists and the window is visible.
    if (call.member.kind == MemberKind::Read) {
      HWND hwnd = HandleOf(call.self);
      call.result = Flag(hwnd != 0 && IsWindowVisible(hwnd));
      return S_OK;
    }
    _variant_t shown = call.Arg(0);
    // Only a nonzero VT_I2 shows the window; any other type, such as VT_BOOL, hides it.
    bool show = shown.vt == VT_I2 && shown.iVal != 0;
    if (HWND hwnd = HandleOf(call.self)) ShowWindow(hwnd, show ? SW_SHOW : SW_HIDE);
    // The scripted picks come once, the first time the window is shown.
    if (!show || call.self.HasProperty(L"PicksMade")) return S_OK;
    std::vector<QueryPick> picks;
    {
      std::lock_guard lock(gPicksMu);
      picks = PicksOnShow();
    }
    _variant_t app = call.self.Property(L"AddinApplication");
    // With no picks or no AddinApplication, PicksMade stays unset, so a later showing can still
    // deliver them.
    if (picks.empty() || app.vt != VT_DISPATCH || !app.pdispVal) return S_OK;
    // Marked before running, so showing the window again never repeats the picks.
    call.self.SetProperty(L"PicksMade", Flag(true));
    ComPtr<IDispatch> target(app.pdispVal);
    ComPtr<StandinObject> window(&call.self);
    // The posted run captures the window, the target and its own copy of the picks; each MakePick
    // result is ignored.
    auto run = [window, target, picks] {
      for (const QueryPick& pick : picks) MakePick(*window, target.get(), pick);
    };
    // Posted, so that the picks come while the suite waits for the window; run at once when the
    // thread has no message queue.
    if (!PostThreadCall(GetCurrentThreadId(), run)) run();
    return S_OK;
  });

  // An events class with no members of its own, sourcing only kQueryEventsIid.
  detail::Define(L"vixquery.Events", {}, {kQueryEventsIid});

  StandinClass& results = detail::Define(L"vixquery.QueryResults",
                                         {
                                             {L"SelectedValueByKey", MemberKind::IndexedRead, {S}, VT_BSTR},
                                             {L"MenuCommands", MemberKind::Read, {}, VT_DISPATCH},
                                             {L"ResultsXml", MemberKind::Read, {}, VT_BSTR},
                                         });
  results.Behave(L"SelectedValueByKey", [](StandinCall& call) {
    _variant_t selection = call.self.Property(L"Selection");
    std::wstring wanted = call.ArgText(0);
    std::wstring value;
    // Only two-column rows count; if several rows share the key, the last one wins, and no match
    // gives an empty string.
    for (const std::vector<std::wstring>& row : ReadTable(selection))
      if (row.size() == 2 && row[0] == wanted) value = row[1];
    call.result = _variant_t(value.c_str());
    return S_OK;
  });
  results.Behave(L"MenuCommands", [](StandinCall& call) {
    // Made once from the results' keys; later changes to EntryKeys do not reach an existing
    // MenuCommands.
    call.result = WindowDispatch(call.self.Child(L"MenuCommands", [&] { return MakeMenuCommands(KeysOf(call.self)); }));
    return S_OK;
  });

  StandinClass& menu = detail::Define(L"vixquery.MenuCommands",
                                      {
                                          {L"Items", MemberKind::Read, {}, VT_DISPATCH},
                                          {L"ExternalCommands", MemberKind::Read, {}, VT_DISPATCH},
                                      });
  menu.Behave(L"Items", [](StandinCall& call) {
    call.result = WindowDispatch(call.self.Child(L"Items", [&] {
      ComPtr<StandinObject> items = CreateStandin(L"vixquery.ListElements");
      // The items share the menu's EntryKeys, so Count, Item and NewEnum all see the same keys.
      items->SetProperty(L"EntryKeys", call.self.Property(L"EntryKeys"));
      return items;
    }));
    return S_OK;
  });
  menu.Behave(L"ExternalCommands", [](StandinCall& call) {
    call.result = WindowDispatch(
        call.self.Child(L"ExternalCommands", [] { return CreateStandin(L"vixquery.ExternalCommands"); }));
    return S_OK;
  });

  StandinClass& elements = detail::Define(L"vixquery.ListElements",
                                          {
                                              {L"Count", MemberKind::Read, {}, VT_I2},
                                              {L"Item", MemberKind::IndexedRead, {VT_VARIANT}, VT_DISPATCH},
                                              {L"NewEnum", MemberKind::Read, {}, VT_UNKNOWN},
                                          });
  elements.Behave(L"Count", [](StandinCall& call) {
    // Returned as a short to match the declared VT_I2.
    call.result = _variant_t(static_cast<short>(KeysOf(call.self).size()));
    return S_OK;
  });
  // A string argument must be one of the keys. Any other value is converted to a 1-based index,
  // e.g. 2 selects keys[1]. Out-of-range, unconvertible or unknown keys give a null dispatch with
  // S_OK, not an error.
  elements.Behave(L"Item", [](StandinCall& call) {
    std::vector<std::wstring> keys = KeysOf(call.self);
    _variant_t key = call.Arg(0);
    std::wstring wanted;
    if (key.vt == VT_BSTR) {
      wanted = BstrToWstring(key.bstrVal);
    } else {
      _variant_t number;
      if (SUCCEEDED(VariantChangeType(&number, &key, 0, VT_I4)) && number.lVal >= 1 &&
          number.lVal <= static_cast<LONG>(keys.size()))
        wanted = keys[number.lVal - 1];
    }
    // An empty key is never found, even when the key list holds one.
    bool known = !wanted.empty() && std::find(keys.begin(), keys.end(), wanted) != keys.end();
    call.result = known ? WindowDispatch(ElementOf(call.self, wanted)) : _variant_t(static_cast<IDispatch*>(nullptr));
    return S_OK;
  });
  elements.Behave(L"NewEnum", [](StandinCall& call) {
    std::vector<_variant_t> items;
    // The enumerator yields the element objects in key order, the same objects Item returns.
    for (const std::wstring& key : KeysOf(call.self)) items.push_back(WindowDispatch(ElementOf(call.self, key)));
    IUnknown* unk = nullptr;
    HRESULT hr = NewEnumVariant(std::move(items), &unk, call.self.Identity());
    if (FAILED(hr)) return hr;
    // The variant takes over the enumerator's reference without adding another.
    call.result = _variant_t(unk, false);
    return S_OK;
  });

  StandinClass& element = detail::Define(L"vixquery.ListElement",
                                         {
                                             {L"Visible", MemberKind::Write, {VT_I2}, VT_EMPTY},
                                             {L"Key", MemberKind::Read, {}, VT_BSTR},
                                             {L"NewEnum", MemberKind::Read, {}, VT_UNKNOWN},
                                         });
  element.Behave(L"NewEnum", [](StandinCall& call) {
    IUnknown* unk = nullptr;
    // A single element's enumerator is always empty.
    HRESULT hr = NewEnumVariant({}, &unk, call.self.Identity());
    if (FAILED(hr)) return hr;
    call.result = _variant_t(unk, false);
    return S_OK;
  });

  StandinClass& external = detail::Define(L"vixquery.ExternalCommands",
                                          {
                                              {L"Add", MemberKind::Method, {S, S, S, VT_I2, VT_I2, S}, VT_BOOL},
                                          });
  // Always reports success and records nothing.
  external.Behave(L"Add", [](StandinCall& call) { call.result = Flag(true); return S_OK; });

  StandinClass& criteria = detail::Define(L"vixquery.CriteriaConstructor",
                                          {
                                              {L"ActiveVersion", MemberKind::Write, {VT_I2}, VT_EMPTY},
                                              {L"EditedStatment", MemberKind::Read, {}, VT_DISPATCH},
                                              {L"SearchObjects", MemberKind::Read, {}, VT_DISPATCH},
                                              {L"Statements", MemberKind::Read, {}, VT_DISPATCH},
                                          });
  criteria.Behave(L"EditedStatment", [](StandinCall& call) {
    call.result = WindowDispatch(EditedOf(call.self));
    return S_OK;
  });
  criteria.Behave(L"Statements", [](StandinCall& call) {
    call.result = WindowDispatch(StatementsOf(call.self));
    return S_OK;
  });
  criteria.Behave(L"SearchObjects", [](StandinCall& call) {
    // The builder's own search-object keys become the entry keys of the returned collection.
    call.result = WindowDispatch(call.self.Child(L"SearchObjects", [&] { return MakeMenuCommands(KeysOf(call.self)); }));
    return S_OK;
  });

  StandinClass& edited = detail::Define(L"vixquery.EditedStatment",
                                        {
                                            {L"SelectSearchObject", MemberKind::Method, {S, VT_VARIANT}, VT_EMPTY},
                                            {L"Scope", MemberKind::Write, {S}, VT_EMPTY},
                                            {L"Field", MemberKind::Write, {S}, VT_EMPTY},
                                            {L"Operator", MemberKind::Write, {S}, VT_EMPTY},
                                            {L"SetValue", MemberKind::Method, {S, S}, VT_EMPTY},
                                        });
  edited.Behave(L"SelectSearchObject", [](StandinCall& call) {
    // Only the first argument is kept, as the search object; the second is ignored.
    call.self.SetProperty(L"SearchObject", _variant_t(call.ArgText(0).c_str()));
    return S_OK;
  });
  edited.Behave(L"SetValue", [](StandinCall& call) {
    // Value and shown text become columns 4 and 5 of a statement row; Matches compares keys and
    // revisions with the first and status with the second.
    call.self.SetProperty(L"Value", _variant_t(call.ArgText(0).c_str()));
    call.self.SetProperty(L"ValueText", _variant_t(call.ArgText(1).c_str()));
    return S_OK;
  });

  StandinClass& statements = detail::Define(L"vixquery.Statements", {{L"Add", MemberKind::Method, {}, VT_BOOL}});
  // Appends a six-column row copied from the list's edited statement, with missing properties as
  // empty strings. Fails with E_UNEXPECTED if "Edited" was never set. The edited statement is not
  // cleared, so calling Add again appends the same row again.
  statements.Behave(L"Add", [](StandinCall& call) {
    _variant_t held = call.self.Property(L"Edited");
    if (held.vt != VT_DISPATCH || !held.pdispVal) return E_UNEXPECTED;
    // The list's own edited statement, made by this file.
    auto* statement = static_cast<StandinObject*>(held.pdispVal);
    auto text = [&](const wchar_t* name) {
      _variant_t v = statement->Property(name);
      return v.vt == VT_BSTR ? BstrToWstring(v.bstrVal) : std::wstring();
    };
    std::vector<std::vector<std::wstring>> rows = ReadTable(call.self.Property(L"Criteria"));
    rows.push_back({text(L"SearchObject"), text(L"Scope"), text(L"Field"), text(L"Operator"), text(L"Value"),
                    text(L"ValueText")});
    call.self.SetProperty(L"Criteria", MakeTable(rows));
    call.result = Flag(true);
    return S_OK;
  });
}

}  // namespace outside
