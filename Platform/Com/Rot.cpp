// The running object table.
#include "Platform/Com/Rot.h"

#include <mutex>
#include <vector>

#include "Platform/OleAuto/Strings.h"

namespace {

struct Entry {
  DWORD cookie;
  bool byName;
  CLSID clsid;
  std::wstring name;
  IUnknown* object;
  bool strong;  // the table holds a reference
};

struct State {
  std::mutex mu;
  std::vector<Entry> entries;
  DWORD nextCookie = 1;
};

State& S() {
  static auto* state = new State;
  return *state;
}

HRESULT Add(Entry entry, IUnknown* object, DWORD flags, DWORD* cookie) {
  if (cookie) *cookie = 0;
  if (!object || !cookie) return E_INVALIDARG;
  entry.object = object;
  entry.strong = (flags & ACTIVEOBJECT_WEAK) == 0;
  if (entry.strong) object->AddRef();
  std::lock_guard<std::mutex> lock(S().mu);
  bool already = false;
  for (auto& e : S().entries) {
    if (e.byName != entry.byName) continue;
    if (entry.byName ? EqualsNoCase(e.name, entry.name) : e.clsid == entry.clsid) already = true;
  }
  entry.cookie = S().nextCookie++;
  *cookie = entry.cookie;
  S().entries.push_back(std::move(entry));
  return already ? MK_S_MONIKERALREADYREGISTERED : S_OK;
}

template <class Match>
HRESULT Find(Match match, IUnknown** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  std::lock_guard<std::mutex> lock(S().mu);
  for (auto& e : S().entries) {
    if (!match(e)) continue;
    // A weakly registered object whose last reference has just gone is being destroyed, and its
    // destructor is waiting for this lock to revoke it: taking a reference back from zero would
    // hand out a dying object, so it counts as not running. The stray count dies with the object.
    if (e.object->AddRef() == 1 && !e.strong) continue;
    *object = e.object;
    return S_OK;
  }
  return MK_E_UNAVAILABLE;
}

}  // namespace

HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD flags, DWORD* cookie) {
  return Add(Entry{0, false, clsid, L"", nullptr, false}, object, flags, cookie);
}

HRESULT RegisterActiveObjectByName(IUnknown* object, const std::wstring& displayName, DWORD flags, DWORD* cookie) {
  if (displayName.empty()) {
    if (cookie) *cookie = 0;
    return E_INVALIDARG;
  }
  return Add(Entry{0, true, GUID_NULL, displayName, nullptr, false}, object, flags, cookie);
}

HRESULT RevokeActiveObject(DWORD cookie, void* /*reserved*/) {
  IUnknown* release = nullptr;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto& entries = S().entries;
    auto it = entries.begin();
    while (it != entries.end() && it->cookie != cookie) ++it;
    if (it == entries.end() || cookie == 0) return E_INVALIDARG;
    if (it->strong) release = it->object;
    entries.erase(it);
  }
  if (release) release->Release();
  return S_OK;
}

HRESULT GetActiveObject(REFCLSID clsid, void* /*reserved*/, IUnknown** object) {
  return Find([&](const Entry& e) { return !e.byName && e.clsid == clsid; }, object);
}

HRESULT GetActiveObjectByName(const std::wstring& displayName, IUnknown** object) {
  return Find([&](const Entry& e) { return e.byName && EqualsNoCase(e.name, displayName); }, object);
}
