// The running object table: this process's entries, and those of the user's other processes.
#include "Platform/Com/Rot.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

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
  // FNV-1a of the name in upper case: the same folding this process files names by, so names that
  // are one key here are one entry for the user's other processes too.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : WideToUtf8(ToUpper(e.name))) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return std::string("rot-name-") + text;
}

// The key this process files an entry under: names compared without regard to letter case are one.
std::wstring FiledKey(bool byName, const CLSID& clsid, std::wstring_view name) {
  return byName ? L"name:" + ToUpper(name) : GuidToString(clsid);
}
std::wstring FiledKey(const Entry& e) { return FiledKey(e.byName, e.clsid, e.name); }

// Entries by cookie (cookies grow, so this is the order of registration), and each key's cookies,
// earliest first: a lookup, a registration and a revocation cost no walk over the other entries
// (every open document of the Office applications is one).
struct RunningTable {
  std::mutex mu;
  std::map<DWORD, Entry> entries;
  std::unordered_map<std::wstring, std::set<DWORD>> byKey;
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
  const std::wstring key = FiledKey(entry);
  bool already = false;
  {
    std::lock_guard<std::mutex> lock(RunningObjects().mu);
    auto it = RunningObjects().byKey.find(key);
    already = it != RunningObjects().byKey.end() && !it->second.empty();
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
  // Cookies are never 0 and never one still in use, also once the count has gone round.
  RunningTable& table = RunningObjects();
  do entry.cookie = table.nextCookie++;
  while (entry.cookie == 0 || table.entries.count(entry.cookie) != 0);
  *cookie = entry.cookie;
  RunningObjects().byKey[key].insert(entry.cookie);
  RunningObjects().entries.emplace(entry.cookie, std::move(entry));
  return already ? MK_S_MONIKERALREADYREGISTERED : S_OK;
}

// The earliest of this process's entries under `key` whose object still runs.
HRESULT FindHere(const std::wstring& key, IUnknown** object, DWORD* thread = nullptr) {
  std::lock_guard<std::mutex> lock(RunningObjects().mu);
  auto filed = RunningObjects().byKey.find(key);
  if (filed == RunningObjects().byKey.end()) return MK_E_UNAVAILABLE;
  for (DWORD cookie : filed->second) {
    Entry& e = RunningObjects().entries.at(cookie);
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
HRESULT Find(const Entry& key, IUnknown** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (FindHere(FiledKey(key), object) == S_OK) return S_OK;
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
    auto it = entries.find(cookie);
    if (it == entries.end() || cookie == 0) return E_INVALIDARG;
    if (it->second.strong) release = it->second.object;
    gone = std::move(it->second);
    entries.erase(it);
    auto filed = RunningObjects().byKey.find(FiledKey(gone));
    filed->second.erase(cookie);
    last = filed->second.empty();
    if (last) RunningObjects().byKey.erase(filed);
  }
  if (last) remote::WithdrawEntry(EntryName(gone));
  if (release) release->Release();
  return S_OK;
}

HRESULT GetActiveObject(REFCLSID clsid, void* /*reserved*/, IUnknown** object) {
  return Find(Entry{0, false, clsid, L"", nullptr, false, 0}, object);
}

HRESULT GetActiveObjectByName(const std::wstring& displayName, IUnknown** object) {
  return Find(Entry{0, true, GUID_NULL, displayName, nullptr, false, 0}, object);
}

HRESULT remote::ActiveObjectForPeer(const std::wstring& key, ComPtr<IUnknown>& object, DWORD* thread) {
  IUnknown* found = nullptr;
  HRESULT hr = MK_E_UNAVAILABLE;
  CLSID clsid{};
  if (key.rfind(L"name:", 0) == 0) {
    hr = FindHere(FiledKey(true, GUID_NULL, std::wstring_view(key).substr(5)), &found, thread);
  } else if (GuidFromString(key, &clsid)) {
    hr = FindHere(FiledKey(false, clsid, L""), &found, thread);
  }
  if (hr == S_OK) object.Attach(found);
  return hr;
}
