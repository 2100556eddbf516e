// The client components other than the connection component and the query window.
#include "Platform/Outside/ClientComponents.h"

#include <mutex>

#include "Platform/Com/Apartment.h"
#include "Platform/Outside/Standin.h"

namespace outside {

namespace {

// Guards the list of editor events to fire on show. The setter replaces it under this lock, and
// IShowWFEditor copies it under the lock and fires from the copy, so no event handler runs while
// the lock is held.
std::mutex gEventsMu;
// The list is allocated once, on first use, and never deleted.
std::vector<std::pair<DISPID, _variant_t>>& EventsOnShow() {
  static auto* events = new std::vector<std::pair<DISPID, _variant_t>>;
  return *events;
}

_variant_t ComponentDispatch(const ComPtr<StandinObject>& o) { return _variant_t(static_cast<IDispatch*>(o.get())); }

// A handler that ignores its arguments and answers Flag(flag). The components below use it where a
// dialog should count as confirmed, or a call as succeeded.
StandinHandler Answer(bool flag) {
  return [flag](StandinCall& call) {
    call.result = Flag(flag);
    return S_OK;
  };
}

// A read that answers a dependent object of class `childClass`, the same one every time.
StandinHandler ChildOf(const wchar_t* childClass) {
  // Only string literals are passed as childClass, so the captured pointer outlives every call.
  // The inner lambda's reference capture is only used while Child runs.
  return [childClass](StandinCall& call) {
    call.result = ComponentDispatch(call.self.Child(childClass, [&] { return CreateStandin(childClass); }));
    return S_OK;
  };
}

// Answers base plus the object's Instance() number. With base 0x3000, an instance whose Instance()
// is 2 answers 0x3002, so separate instances answer separate handles.
StandinHandler Handle(long base) {
  return [base](StandinCall& call) {
    call.result = _variant_t(base + call.self.Instance());
    return S_OK;
  };
}

// Uses the key "objEvents", which is also what the editor's objEvents read,
// FireWorkflowEditorEvent and IShowWFEditor use. All of them therefore reach the one events object
// per editor.
ComPtr<StandinObject> EventsOf(StandinObject& editor) {
  return editor.Child(L"objEvents", [] { return CreateStandin(L"vixwfeditor.Events"); });
}

// The selective check-out list's answer when the user takes every object offered as it is: one
// column per object of the offer (a table of 7 rows, one column per object), row 0 its position,
// row 1 its choice (1 major, when its CHECK_OUT_MAJOR, row 6, is "TRUE"; else 0).
_variant_t EveryOffer(const _variant_t& offered) {
  // The column count comes from the first row only, and an empty or unreadable offer gives count
  // 0, so the answer is a table with no columns.
  std::vector<std::vector<std::wstring>> rows = ReadTable(offered);
  const std::size_t count = rows.empty() ? 0 : rows.front().size();
  // Dimension 1 is the object (from 0) and dimension 2 has two rows (0 position, 1 choice). An
  // offer of 3 columns whose row 6 reads TRUE, FALSE, TRUE answers the columns (0,1), (1,0) and
  // (2,1).
  SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(count), 0}, {2, 0}};
  SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, bounds);
  if (!psa) return _variant_t();
  for (std::size_t c = 0; c < count; ++c) {
    // An offer with fewer than 7 rows, or a short row 6, gives choice 0 for the objects it lacks.
    bool major = rows.size() > 6 && c < rows[6].size() && rows[6][c] == L"TRUE";
    LONG position[2] = {static_cast<LONG>(c), 0}, choice[2] = {static_cast<LONG>(c), 1};
    _variant_t index(static_cast<long>(c)), flag(static_cast<long>(major ? 1 : 0));
    SafeArrayPutElement(psa, position, static_cast<VARIANT*>(&index));
    SafeArrayPutElement(psa, choice, static_cast<VARIANT*>(&flag));
  }
  // Passing false attaches the array without copying, so the returned variant owns psa.
  return _variant_t(psa, VT_VARIANT, false);
}

}  // namespace

// Fires on the most recently created editor and returns -1 when there is none; otherwise it
// returns whatever Fire returns.
int FireWorkflowEditorEvent(DISPID id, const _variant_t& argument) {
  ComPtr<StandinObject> editor = Standin(kWfEditorProgId).LastInstance();
  if (!editor) return -1;
  ComPtr<StandinObject> events = EventsOf(*editor);
  // A bitwise copy of the argument's VARIANT that owns nothing; argument keeps ownership, so arg
  // must not be cleared.
  VARIANT arg = argument;
  return events->Fire(kWfEditorEventsIid, id, std::span<const VARIANT>(&arg, 1));
}

int FirePropertyPanelEvent(DISPID id, const _variant_t& argument) {
  ComPtr<StandinObject> panel = Standin(kPropertyPanelProgId).LastInstance();
  if (!panel) return -1;
  // The key and class match the panel's objEvents read, so sinks connected through that read
  // receive this event.
  ComPtr<StandinObject> events =
      panel->Child(L"objEvents", [] { return CreateStandin(L"vixgenproperty.Events"); });
  VARIANT arg = argument;
  return events->Fire(kPropertyPanelEventsIid, id, std::span<const VARIANT>(&arg, 1));
}

// Replaces the whole list instead of appending; an empty vector stops IShowWFEditor from firing
// anything.
void SetWorkflowEditorEventsOnShow(std::vector<std::pair<DISPID, _variant_t>> events) {
  std::lock_guard lock(gEventsMu);
  EventsOnShow() = std::move(events);
}

// Clears the events-on-show list.
void detail::ResetClientComponentsState() { SetWorkflowEditorEventsOnShow({}); }

void detail::DefineClientComponents() {
  const VARTYPE S = VT_BSTR, V = VT_VARIANT, I2 = VT_I2, TABLE = VT_ARRAY | VT_VARIANT;

  StandinClass& list = detail::Define(kListFormProgId, {
                                                           {L"Init", MemberKind::Method, {S, S}, VT_EMPTY},
                                                           {L"Caption", MemberKind::Write, {S}, VT_EMPTY},
                                                           {L"Show", MemberKind::Method, {S, S, S}, VT_BOOL},
                                                           {L"ArrSelected", MemberKind::Read, {}, TABLE},
                                                       });
  list.Behave(L"Show", Answer(true));

  StandinClass& app = detail::Define(kApplicationProgId, {
                                                             {L"HWnd", MemberKind::Read, {}, VT_I4},
                                                             {L"WorkspacesMgr", MemberKind::Read, {}, VT_DISPATCH},
                                                             {L"ShowTaskList", MemberKind::Method, {}, VT_EMPTY},
                                                         });
  // HWnd answers from base 0x3000, using the Handle arithmetic above.
  app.Behave(L"HWnd", Handle(0x3000));
  // WorkspacesMgr answers the same vix.WorkspaceMgr child on every read; that class is defined on
  // the next line.
  app.Behave(L"WorkspacesMgr", ChildOf(L"vix.WorkspaceMgr"));
  detail::Define(L"vix.WorkspaceMgr", {{L"AddWorkspace", MemberKind::Method, {S}, VT_EMPTY}});

  // The attributes dialog is defined by its own function, among the other components.
  detail::DefineAttributesDialog();

  StandinClass& file = detail::Define(kFileBrowserProgId,
                                      {
                                          {L"AddLinksCriteria", MemberKind::Method, {S, S, S}, VT_BOOL},
                                          {L"ShowWithoutLogic", MemberKind::Method, {V, V, S, S, S}, VT_BOOL},
                                          {L"GetSelectedFileKeys", MemberKind::Method, {}, TABLE},
                                          {L"GetSelectedFileValues", MemberKind::Method, {}, TABLE},
                                          {L"GetAttributeValue", MemberKind::Method, {S}, S},
                                          {L"GetSelectedFileName", MemberKind::Method, {}, S},
                                      });
  file.Behave(L"AddLinksCriteria", Answer(true));
  file.Behave(L"ShowWithoutLogic", Answer(true));

  StandinClass& tasks = detail::Define(kTaskListProgId, {
                                                            {L"Load", MemberKind::Method, {}, VT_EMPTY},
                                                            {L"Refresh", MemberKind::Method, {}, VT_EMPTY},
                                                            {L"Visible", MemberKind::Method, {I2}, VT_EMPTY},
                                                            {L"HWnd", MemberKind::Read, {}, VT_I4},
                                                            {L"CloseMe", MemberKind::Method, {}, VT_EMPTY},
                                                        });
  // The list's window (in the window model) is made by Load, shown or hidden by Visible and
  // destroyed by CloseMe; HWnd answers it (0 before Load and after CloseMe).
  tasks.Behave(L"Load", [](StandinCall& call) {
    // Load makes a window only when HWnd is not a VT_I4 naming a live window, so a second Load
    // keeps the window already made.
    if (call.self.Property(L"HWnd").vt != VT_I4 || !IsWindow(call.self.Property(L"HWnd").lVal))
      call.self.SetProperty(L"HWnd", _variant_t(static_cast<long>(CreateWindowHandle(L"Task List", 0, nullptr))));
    return S_OK;
  });
  tasks.Behave(L"Visible", [](StandinCall& call) {
    _variant_t window = call.self.Property(L"HWnd");
    // The argument is declared I2, so it is read from iVal; any nonzero value shows the window.
    // Without a window from Load, the call does nothing.
    if (window.vt == VT_I4 && window.lVal != 0) ShowWindow(window.lVal, call.Arg(0).iVal != 0 ? SW_SHOW : SW_HIDE);
    return S_OK;
  });
  tasks.Behave(L"CloseMe", [](StandinCall& call) {
    _variant_t window = call.self.Property(L"HWnd");
    if (window.vt == VT_I4 && window.lVal != 0) DestroyWindow(window.lVal);
    // HWnd becomes 0 even when there was no window to destroy, so a later Load makes a new one.
    call.self.SetProperty(L"HWnd", _variant_t(0L));
    return S_OK;
  });

  StandinClass& mapping = detail::Define(
      kMappingToolProgId,
      {
          {L"showMapFileSpecificRules", MemberKind::Method, {S, S, S, V, VT_BYREF | VT_VARIANT}, VT_BOOL},
          {L"showAssociateMappingRules", MemberKind::Method, {S, V, VT_BYREF | VT_BSTR}, VT_BOOL},
          {L"showDisplayMappingRules", MemberKind::Method, {S, S, V}, VT_BOOL},
          {L"showClassifyMapping", MemberKind::Method, {S, S, S, S, V, VT_BYREF | VT_BSTR, VT_BYREF | VT_VARIANT},
           VT_BOOL},
      });
  // Each of the four mapping dialogs answers true; none of their by-reference arguments are
  // written here.
  for (const wchar_t* m : {L"showMapFileSpecificRules", L"showAssociateMappingRules", L"showDisplayMappingRules",
                           L"showClassifyMapping"})
    mapping.Behave(m, Answer(true));

  StandinClass& checkout = detail::Define(kManualCheckOutProgId,
                                          {
                                              {L"ShowManualCheckOut", MemberKind::Method, {S, V, V, S, I2, I2, S, S}, VT_BOOL},
                                          });
  checkout.Behave(L"ShowManualCheckOut", Answer(true));

  StandinClass& editor = detail::Define(kWfEditorProgId, {
                                                             {L"Init", MemberKind::Method, {S, I2}, VT_BOOL},
                                                             {L"IShowWFEditor", MemberKind::Method, {S, S, S, S}, VT_EMPTY},
                                                             {L"objEvents", MemberKind::Read, {}, VT_DISPATCH},
                                                         });
  editor.Behave(L"Init", Answer(true));
  editor.Behave(L"objEvents", [](StandinCall& call) {
    call.result = ComponentDispatch(EventsOf(call.self));
    return S_OK;
  });
  // Fires the configured (id, value) events on the editor's events object, each with one argument.
  editor.Behave(L"IShowWFEditor", [](StandinCall& call) {
    std::vector<std::pair<DISPID, _variant_t>> events;
    {
      std::lock_guard lock(gEventsMu);
      events = EventsOnShow();
    }
    // With no configured events, showing the editor fires nothing.
    if (events.empty()) return S_OK;
    ComPtr<StandinObject> source = EventsOf(call.self);
    // The lambda holds its own reference to the events object and its own copy of the list, so it
    // stays valid if it runs after this call has returned.
    auto fire = [source, events] {
      for (const auto& [id, value] : events) {
        VARIANT arg = value;
        source->Fire(kWfEditorEventsIid, id, std::span<const VARIANT>(&arg, 1));
      }
    };
    // Tries to queue the firing on the current thread. Only when that fails are the events fired
    // before IShowWFEditor returns.
    if (!PostThreadCall(GetCurrentThreadId(), fire)) fire();
    return S_OK;
  });
  // The events class has no members of its own; it is declared with the editor's events IID so
  // that sinks of that interface can connect.
  detail::Define(L"vixwfeditor.Events", {}, {kWfEditorEventsIid});

  StandinClass& selective = detail::Define(kSelectiveCheckOutProgId,
                                           {
                                               {L"arrObjects", MemberKind::Write, {V}, VT_EMPTY},
                                               {L"Show", MemberKind::Method, {}, VT_BOOL},
                                               {L"selectedRows", MemberKind::Read, {}, TABLE},
                                           });
  selective.Behave(L"Show", Answer(true));
  // The answer is rebuilt from arrObjects on each read, so writing a new offer changes what
  // selectedRows answers.
  selective.Behave(L"selectedRows", [](StandinCall& call) {
    call.result = EveryOffer(call.self.Property(L"arrObjects"));
    return S_OK;
  });

  StandinClass& panel = detail::Define(kPropertyPanelProgId, {
                                                                {L"clsConfiguration", MemberKind::Write, {VT_DISPATCH}, VT_EMPTY},
                                                                {L"ParentType", MemberKind::Write, {S}, VT_EMPTY},
                                                                {L"ParentType", MemberKind::Read, {}, S},
                                                                {L"ParentKeys", MemberKind::Write, {V}, VT_EMPTY},
                                                                {L"ParentKeys", MemberKind::Read, {}, V},
                                                                {L"ParentValues", MemberKind::Write, {V}, VT_EMPTY},
                                                                {L"ParentValues", MemberKind::Read, {}, V},
                                                                {L"Refresh", MemberKind::Method, {}, VT_EMPTY},
                                                                {L"cacheFilePrefix", MemberKind::Write, {S}, VT_EMPTY},
                                                                {L"Load", MemberKind::Method, {I2}, VT_EMPTY},
                                                                {L"CloseMe", MemberKind::Method, {}, VT_EMPTY},
                                                                {L"objEvents", MemberKind::Read, {}, VT_DISPATCH},
                                                                {L"ActiveControl", MemberKind::Read, {}, VT_DISPATCH},
                                                                {L"SelectedObject", MemberKind::Read, {}, S},
                                                                {L"SelectPageFromList", MemberKind::Method, {I2}, VT_EMPTY},
                                                                {L"QueryObjectType", MemberKind::Read, {}, S},
                                                                {L"ListIndex", MemberKind::Read, {}, I2},
                                                                {L"RefreshConnection", MemberKind::Method, {}, VT_EMPTY},
                                                                {L"SelectedValues", MemberKind::Read, {}, V},
                                                                {L"SelectedKeys", MemberKind::Read, {}, V},
                                                            });
  panel.Behave(L"objEvents", [](StandinCall& call) {
    // Uses the same "objEvents" key and class as FirePropertyPanelEvent, so both reach one events
    // object per panel.
    call.result = ComponentDispatch(call.self.Child(L"objEvents", [] { return CreateStandin(L"vixgenproperty.Events"); }));
    return S_OK;
  });
  detail::Define(L"vixgenproperty.Events", {}, {kPropertyPanelEventsIid});

  detail::Define(kAboutProgId, {{L"ShowAbout", MemberKind::Method, {S}, VT_EMPTY}});

  StandinClass& host = detail::Define(kHostServicesProgId, {
                                                               {L"HelpType", MemberKind::Method, {}, S},
                                                               {L"XmlHelpPath", MemberKind::Method, {S}, S},
                                                           });
  // host is captured by reference, so the StandinClass that Define returned must stay in place for
  // as long as these handlers can run.
  host.Behave(L"HelpType", [&host](StandinCall& call) {
    _variant_t type = host.Value(L"HelpType");
    // Answers the class value HelpType when it is a string, and an empty string when it is unset
    // or of another type.
    call.result = type.vt == VT_BSTR ? type : _variant_t(L"");
    return S_OK;
  });
  host.Behave(L"XmlHelpPath", [&host](StandinCall& call) {
    _variant_t base = host.Value(L"XmlHelpPath");
    std::wstring path;
    // Joins the class value XmlHelpPath with the argument only when that value is a non-empty
    // string. A base of "h/" and an argument of "x.xml" answer "h/x.xml"; an unset or empty base
    // answers an empty string for any argument.
    if (base.vt == VT_BSTR && base.bstrVal && SysStringLen(base.bstrVal)) path = std::wstring(base.bstrVal) + call.ArgText(0);
    call.result = _variant_t(path.c_str());
    return S_OK;
  });
}

}  // namespace outside
