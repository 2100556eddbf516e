// The running object table: this process's entries, and those of the user's other processes.
#include "Platform/Com/Rot.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Endpoint.h"
#include "Platform/OleAuto/Strings.h"

namespace {

struct Entry {
  DWORD cookie;
  bool byName;
  CLSID clsid;
  std::wstring name;
  IUnknown* object;
  bool strong;   // the table holds a reference
  DWORD thread;  // where calls of other processes to the object run
};

// The key other processes ask by, and the name of its entry in the user's folder (Endpoint.h).
std::wstring KeyOf(const Entry& e) { return e.byName ? L"name:" + e.name : GuidToString(e.clsid); }
std::string EntryName(const Entry& e) {
  if (!e.byName) return "rot-" + WideToUtf8(GuidToString(e.clsid));
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a of the name in lower case
  for (unsigned char c : WideToUtf8(ToLower(e.name))) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return std::string("rot-name-") + text;
}

bool SameKey(const Entry& a, const Entry& b) {
  return a.byName == b.byName && (a.byName ? EqualsNoCase(a.name, b.name) : a.clsid == b.clsid);
}

struct RunningTable {
  std::mutex mu;
  std::vector<Entry> entries;
  DWORD nextCookie = 1;
};

RunningTable& RunningObjects() {
  static auto* state = new RunningTable;
  return *state;
}

HRESULT Add(Entry entry, IUnknown* object, DWORD flags, DWORD* cookie) {
  if (cookie) *cookie = 0;
  if (!object || !cookie) return E_INVALIDARG;
  entry.object = object;
  entry.strong = (flags & ACTIVEOBJECT_WEAK) == 0;
  entry.thread = GetCurrentThreadId();
  bool already = false;
  {
    std::lock_guard<std::mutex> lock(RunningObjects().mu);
    for (auto& e : RunningObjects().entries) already = already || SameKey(e, entry);
  }
  if (!already) {
    // The first of its key here: other processes of the user find it too, unless one of them
    // registered it first.
    std::wstring why;
    HRESULT hr = remote::PublishEntry(EntryName(entry), true, &why);
    if (FAILED(hr)) return hr;
    already = hr == S_FALSE;
  }
  if (entry.strong) object->AddRef();
  std::lock_guard<std::mutex> lock(RunningObjects().mu);
  entry.cookie = RunningObjects().nextCookie++;
  *cookie = entry.cookie;
  RunningObjects().entries.push_back(std::move(entry));
  return already ? MK_S_MONIKERALREADYREGISTERED : S_OK;
}

template <class Match>
HRESULT FindHere(Match match, IUnknown** object, DWORD* thread = nullptr) {
  std::lock_guard<std::mutex> lock(RunningObjects().mu);
  for (auto& e : RunningObjects().entries) {
    if (!match(e)) continue;
    // A weakly registered object whose last reference has just gone is being destroyed, and its
    // destructor is waiting for this lock to revoke it: taking a reference back from zero would
    // hand out a dying object, so it counts as not running. The stray count dies with the object.
    if (e.object->AddRef() == 1 && !e.strong) continue;
    *object = e.object;
    if (thread) *thread = e.thread;
    return S_OK;
  }
  return MK_E_UNAVAILABLE;
}

// This process's object, else the one another process of the user registered under the key.
template <class Match>
HRESULT Find(const Entry& key, Match match, IUnknown** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (FindHere(match, object) == S_OK) return S_OK;
  std::string endpoint;
  bool own = false;
  if (!remote::ReadEntry(EntryName(key), &endpoint, &own) || own) return MK_E_UNAVAILABLE;
  std::shared_ptr<remote::Channel> channel;
  if (FAILED(remote::Connect(endpoint, &channel))) return MK_E_UNAVAILABLE;
  ComPtr<IUnknown> found;
  if (FAILED(remote::CallProcess(*channel, wire::method::kGetActiveObject, KeyOf(key), found)))
    return MK_E_UNAVAILABLE;
  *object = found.Detach();
  return S_OK;
}

}  // namespace

HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD flags, DWORD* cookie) {
  return Add(Entry{0, false, clsid, L"", nullptr, false, 0}, object, flags, cookie);
}

HRESULT RegisterActiveObjectByName(IUnknown* object, const std::wstring& displayName, DWORD flags, DWORD* cookie) {
  if (displayName.empty()) {
    if (cookie) *cookie = 0;
    return E_INVALIDARG;
  }
  return Add(Entry{0, true, GUID_NULL, displayName, nullptr, false, 0}, object, flags, cookie);
}

HRESULT RevokeActiveObject(DWORD cookie, void* /*reserved*/) {
  IUnknown* release = nullptr;
  Entry gone{};
  bool last = true;
  {
    std::lock_guard<std::mutex> lock(RunningObjects().mu);
    auto& entries = RunningObjects().entries;
    auto it = entries.begin();
    while (it != entries.end() && it->cookie != cookie) ++it;
    if (it == entries.end() || cookie == 0) return E_INVALIDARG;
    if (it->strong) release = it->object;
    gone = *it;
    entries.erase(it);
    for (auto& e : entries) last = last && !SameKey(e, gone);
  }
  if (last) remote::WithdrawEntry(EntryName(gone));
  if (release) release->Release();
  return S_OK;
}

HRESULT GetActiveObject(REFCLSID clsid, void* /*reserved*/, IUnknown** object) {
  Entry key{0, false, clsid, L"", nullptr, false, 0};
  return Find(key, [&](const Entry& e) { return !e.byName && e.clsid == clsid; }, object);
}

HRESULT GetActiveObjectByName(const std::wstring& displayName, IUnknown** object) {
  Entry key{0, true, GUID_NULL, displayName, nullptr, false, 0};
  return Find(key, [&](const Entry& e) { return e.byName && EqualsNoCase(e.name, displayName); }, object);
}

HRESULT remote::ActiveObjectForPeer(const std::wstring& key, ComPtr<IUnknown>& object, DWORD* thread) {
  IUnknown* found = nullptr;
  HRESULT hr = MK_E_UNAVAILABLE;
  CLSID clsid{};
  if (key.rfind(L"name:", 0) == 0) {
    const std::wstring name = key.substr(5);
    hr = FindHere([&](const Entry& e) { return e.byName && EqualsNoCase(e.name, name); }, &found, thread);
  } else if (GuidFromString(key, &clsid)) {
    hr = FindHere([&](const Entry& e) { return !e.byName && e.clsid == clsid; }, &found, thread);
  }
  if (hr == S_OK) object.Attach(found);
  return hr;
}
