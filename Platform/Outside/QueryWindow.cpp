// The query window stand-in and its dependent objects.
#include "Platform/Outside/QueryWindow.h"

#include <mutex>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Enum.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/Standin.h"

namespace outside {

namespace {

const std::vector<std::wstring> kDefaultSearchObjects = {L"DOC", L"ITEM", L"FILE", L"FOLDER", L"EO"};
const std::vector<std::wstring> kDefaultMenuEntries = {L"OpenInCollectionSpace", L"OpenInStructureSpace",
                                                       L"Properties"};

std::mutex gPicksMu;
std::vector<QueryPick>& PicksOnShow() {
  static auto* picks = new std::vector<QueryPick>;
  return *picks;
}

// A command collection whose entries have these keys.
ComPtr<StandinObject> MakeMenuCommands(const std::vector<std::wstring>& keys) {
  ComPtr<StandinObject> menu = CreateStandin(L"vixquery.MenuCommands");
  menu->SetProperty(L"EntryKeys", MakeList(keys));
  return menu;
}

ComPtr<StandinObject> ElementOf(StandinObject& list, const std::wstring& key) {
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

_variant_t AsDispatch(const ComPtr<StandinObject>& o) {
  return _variant_t(static_cast<IDispatch*>(o.get()));
}

}  // namespace

HRESULT PassQueryResults(IDispatch* target, const QueryPick& pick) {
  if (!target) return E_POINTER;
  return DispatchInvoke(target, L"PassQueryResults", DISPATCH_METHOD,
                        {_variant_t(pick.action), _variant_t(pick.objectType), _variant_t(pick.id),
                         _variant_t(pick.revision), _variant_t(pick.status)},
                        nullptr);
}

HRESULT QueryWindowPick(const QueryPick& pick) {
  ComPtr<StandinObject> window = Standin(kQueryManagerProgId).LastInstance();
  if (!window) return E_UNEXPECTED;
  _variant_t app = window->Property(L"AddinApplication");
  if (app.vt != VT_DISPATCH || !app.pdispVal) return E_UNEXPECTED;
  return PassQueryResults(app.pdispVal, pick);
}

void SetQueryPicksOnShow(std::vector<QueryPick> picks) {
  std::lock_guard lock(gPicksMu);
  PicksOnShow() = std::move(picks);
}

void detail::ResetQueryWindowState() { SetQueryPicksOnShow({}); }

void detail::DefineQueryWindow() {
  const VARTYPE S = VT_BSTR;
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
      });
  manager.Behave(L"Init", [](StandinCall& call) { call.result = Flag(true); return S_OK; });
  manager.Behave(L"Unload", [](StandinCall& call) { call.result = Flag(true); return S_OK; });
  manager.Behave(L"HWnd", [](StandinCall& call) {
    call.result = _variant_t(static_cast<long>(0x2000 + call.self.Instance()));
    return S_OK;
  });
  manager.Behave(L"CriteriaConstructor", [](StandinCall& call) {
    call.result = AsDispatch(call.self.Child(L"CriteriaConstructor", [&] {
      ComPtr<StandinObject> criteria = CreateStandin(L"vixquery.CriteriaConstructor");
      criteria->SetProperty(L"EntryKeys",
                            MakeList(call.self.Class().List(L"SearchObjects", kDefaultSearchObjects)));
      return criteria;
    }));
    return S_OK;
  });
  manager.Behave(L"QueryResults", [](StandinCall& call) {
    call.result = AsDispatch(call.self.Child(L"QueryResults", [&] {
      ComPtr<StandinObject> results = CreateStandin(L"vixquery.QueryResults");
      results->SetProperty(L"EntryKeys", MakeList(call.self.Class().List(L"MenuEntries", kDefaultMenuEntries)));
      return results;
    }));
    return S_OK;
  });
  manager.Behave(L"Visible", [](StandinCall& call) {
    _variant_t shown = call.Arg(0);
    if (shown.vt != VT_I2 || shown.iVal == 0) return S_OK;
    std::vector<QueryPick> picks;
    {
      std::lock_guard lock(gPicksMu);
      picks = PicksOnShow();
    }
    _variant_t app = call.self.Property(L"AddinApplication");
    if (picks.empty() || app.vt != VT_DISPATCH || !app.pdispVal) return S_OK;
    ComPtr<IDispatch> target(app.pdispVal);
    auto run = [target, picks] {
      for (const QueryPick& pick : picks) PassQueryResults(target.get(), pick);
    };
    // Posted, so that the picks come while the suite waits for the window; run at once when the
    // thread has no message queue.
    if (!PostThreadCall(GetCurrentThreadId(), run)) run();
    return S_OK;
  });

  StandinClass& results = detail::Define(L"vixquery.QueryResults",
                                         {
                                             {L"SelectedValueByKey", MemberKind::IndexedRead, {S}, VT_BSTR},
                                             {L"MenuCommands", MemberKind::Read, {}, VT_DISPATCH},
                                         });
  results.Behave(L"MenuCommands", [](StandinCall& call) {
    call.result = AsDispatch(call.self.Child(L"MenuCommands", [&] { return MakeMenuCommands(KeysOf(call.self)); }));
    return S_OK;
  });

  StandinClass& menu = detail::Define(L"vixquery.MenuCommands",
                                      {
                                          {L"Items", MemberKind::Read, {}, VT_DISPATCH},
                                          {L"ExternalCommands", MemberKind::Read, {}, VT_DISPATCH},
                                      });
  menu.Behave(L"Items", [](StandinCall& call) {
    call.result = AsDispatch(call.self.Child(L"Items", [&] {
      ComPtr<StandinObject> items = CreateStandin(L"vixquery.ListElements");
      items->SetProperty(L"EntryKeys", call.self.Property(L"EntryKeys"));
      return items;
    }));
    return S_OK;
  });
  menu.Behave(L"ExternalCommands", [](StandinCall& call) {
    call.result = AsDispatch(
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
    call.result = _variant_t(static_cast<short>(KeysOf(call.self).size()));
    return S_OK;
  });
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
    bool known = !wanted.empty() && std::find(keys.begin(), keys.end(), wanted) != keys.end();
    call.result = known ? AsDispatch(ElementOf(call.self, wanted)) : _variant_t(static_cast<IDispatch*>(nullptr));
    return S_OK;
  });
  elements.Behave(L"NewEnum", [](StandinCall& call) {
    std::vector<_variant_t> items;
    for (const std::wstring& key : KeysOf(call.self)) items.push_back(AsDispatch(ElementOf(call.self, key)));
    IUnknown* unk = nullptr;
    HRESULT hr = NewEnumVariant(std::move(items), &unk, call.self.Identity());
    if (FAILED(hr)) return hr;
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
    HRESULT hr = NewEnumVariant({}, &unk, call.self.Identity());
    if (FAILED(hr)) return hr;
    call.result = _variant_t(unk, false);
    return S_OK;
  });

  StandinClass& external = detail::Define(L"vixquery.ExternalCommands",
                                          {
                                              {L"Add", MemberKind::Method, {S, S, S, VT_I2, VT_I2, S}, VT_BOOL},
                                          });
  external.Behave(L"Add", [](StandinCall& call) { call.result = Flag(true); return S_OK; });

  StandinClass& criteria = detail::Define(L"vixquery.CriteriaConstructor",
                                          {
                                              {L"ActiveVersion", MemberKind::Write, {VT_I2}, VT_EMPTY},
                                              {L"EditedStatment", MemberKind::Read, {}, VT_DISPATCH},
                                              {L"SearchObjects", MemberKind::Read, {}, VT_DISPATCH},
                                          });
  criteria.Behave(L"EditedStatment", [](StandinCall& call) {
    call.result = AsDispatch(
        call.self.Child(L"EditedStatment", [] { return CreateStandin(L"vixquery.EditedStatment"); }));
    return S_OK;
  });
  criteria.Behave(L"SearchObjects", [](StandinCall& call) {
    call.result = AsDispatch(call.self.Child(L"SearchObjects", [&] { return MakeMenuCommands(KeysOf(call.self)); }));
    return S_OK;
  });

  detail::Define(L"vixquery.EditedStatment",
                 {
                     {L"SelectSearchObject", MemberKind::Method, {S, VT_VARIANT}, VT_EMPTY},
                 });
}

}  // namespace outside
