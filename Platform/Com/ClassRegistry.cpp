// Class objects registered at run time, server libraries, ProgIDs and class factories.
#include "Platform/Com/ClassRegistry.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Endpoint.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Remote.h"
#include "Platform/OleAuto/Strings.h"

namespace {

// Loader failures, reported as the platform does.
constexpr HRESULT kModuleNotFound = HRESULT_FROM_WIN32(126);  // the library cannot be loaded
// Both codes are the loader's own Win32 errors carried as HRESULTs, 0x8007007E for a library that
// will not load and 0x8007007F for a missing export, so callers can tell the two failures apart.
constexpr HRESULT kProcNotFound = HRESULT_FROM_WIN32(127);    // it lacks the entry point

// One run-time registration. flags never keeps REGCLS_SUSPENDED, because that bit lives in
// suspended instead. used is set by every lookup that hands the object out, but it hides only a
// single-use registration. published records that an entry was published for other processes, so
// that revoking knows whether to withdraw it.
struct Registration {
  DWORD cookie;
  CLSID clsid;
  ComPtr<IUnknown> object;
  DWORD clsctx;
  DWORD flags;
  bool suspended;
  bool used;
  DWORD thread;    // where calls of other processes to the class object run
  bool published;  // other processes find it (a local server's)
};

// Process-wide state shared by registration, lookup and the library loader, all guarded by mu.
// Cookies start at 1 and only grow, so 0 never names a registration; CoRegisterClassObject leaves
// 0 behind when it fails.
struct ClassTable {
  std::mutex mu;
  std::vector<Registration> registrations;
  DWORD nextCookie = 1;
  std::map<std::string, void*> libraries;  // loaded once, never unloaded
};

// Allocated on first call and never destroyed, so no order of exit-time destructors can leave it
// gone while another thread still uses it.
ClassTable& Classes() {
  static auto* state = new ClassTable;
  return *state;
}

// The reason behind the calling thread's last failure. FindClassObject and RegisterServerLibrary
// clear it when they start, and the loader and remote calls fill it, so it describes only the
// latest activation.
thread_local std::wstring t_activationError;

// Example: REGCLS_MULTIPLEUSE (1) with CLSCTX_LOCAL_SERVER (4) gives 4|1 = 5, so a
// CLSCTX_INPROC_SERVER request (1) matches. With REGCLS_MULTI_SEPARATE (2) the context stays 4,
// and the same request does not match.
DWORD EffectiveContext(const Registration& r) {
  DWORD ctx = r.clsctx;
  // A multiple-use registration for a local server serves this process's own callers as well.
  if ((r.flags & REGCLS_MULTI_SEPARATE) == 0 && (r.flags & REGCLS_MULTIPLEUSE) != 0 && (ctx & CLSCTX_LOCAL_SERVER))
    ctx |= CLSCTX_INPROC_SERVER;
  return ctx;
}

// REGCLS_SINGLEUSE is 0, so single use means that neither multiple-use bit is set.
bool SingleUse(const Registration& r) { return (r.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0; }

// Returns the first matching registration in order of registration, skipping suspended ones and
// single-use ones already taken. The used mark is set under the same lock as the test, so two
// threads cannot both take one single-use object. *thread tells a peer call which thread the
// registration belongs to.
ComPtr<IUnknown> FindRegistered(REFCLSID clsid, DWORD clsctx, DWORD* thread = nullptr) {
  std::lock_guard<std::mutex> lock(Classes().mu);
  for (auto& r : Classes().registrations) {
    if (r.clsid != clsid || r.suspended || (SingleUse(r) && r.used)) continue;
    if ((EffectiveContext(r) & clsctx) == 0) continue;
    r.used = true;
    if (thread) *thread = r.thread;
    return r.object;
  }
  return nullptr;
}

// The same text names the entry when it is published and when it is withdrawn, so both must go
// through here.
std::string EntryOf(REFCLSID clsid) { return "class-" + WideToUtf8(GuidToString(clsid)); }

// Whether a local server's registration is in effect for other processes.
bool Offered(const Registration& r) { return (r.clsctx & CLSCTX_LOCAL_SERVER) && !r.suspended; }

// Withdraws a class's entry unless another registration of this process still offers it.
void WithdrawIfLast(REFCLSID clsid) {
  {
    // The lock covers only the scan; the withdrawal runs after it is let go. The revoked
    // registration is already erased, so only other registrations of the class keep the entry.
    std::lock_guard<std::mutex> lock(Classes().mu);
    for (const auto& r : Classes().registrations)
      if (r.clsid == clsid && r.published) return;
  }
  remote::WithdrawEntry(EntryOf(clsid));
}

// Whether local servers with a Library are activated in the caller's process (a test setting).
bool InprocLocalServers() {
  // Read on every activation, not cached, so setting or unsetting the variable takes effect at the
  // next creation.
  const char* setting = std::getenv("PLATFORM_COM_INPROC_LOCAL_SERVERS");
  return setting && std::strcmp(setting, "1") == 0;
}

// A library loaded once per process; its handle is kept for the process's life.
HRESULT LoadLibraryOnce(const std::string& path, void** handle) {
  // Lookup and load run under one lock, so two threads asking for the same path cannot both dlopen
  // it. The key is the path text as given, so two spellings of one file are cached under separate
  // keys.
  std::lock_guard<std::mutex> lock(Classes().mu);
  auto it = Classes().libraries.find(path);
  if (it != Classes().libraries.end()) {
    *handle = it->second;
    return S_OK;
  }
  // RTLD_NOW resolves all of the library's symbols now, so an unresolved dependency fails here and
  // not at a later call. RTLD_LOCAL keeps its symbols out of the global lookup for libraries
  // loaded later.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // dlerror may return null, hence the fallback text.
    const char* why = ::dlerror();
    t_activationError = L"cannot load \"" + Utf8ToWide(path) + L"\": " + Utf8ToWide(why ? why : "unknown reason");
    return kModuleNotFound;
  }
  Classes().libraries[path] = h;
  *handle = h;
  return S_OK;
}

// Loads the library, or reuses the cached handle, then looks up one export. Both failure paths
// leave their reason in t_activationError.
HRESULT LibraryEntry(const std::string& path, const char* name, void** entry) {
  void* h = nullptr;
  if (HRESULT hr = LoadLibraryOnce(path, &h); FAILED(hr)) return hr;
  void* fn = ::dlsym(h, name);
  if (!fn) {
    t_activationError = L"\"" + Utf8ToWide(path) + L"\" does not export " + Utf8ToWide(name);
    return kProcNotFound;
  }
  *entry = fn;
  return S_OK;
}

// Replaces %NAME% with the environment value. Example: with HOME=/home/u, "%HOME%/lib" becomes
// "/home/u/lib". An empty name ("%%"), a '%' with no closing mark and an unknown name all keep
// their '%' as written; scanning then goes on at the next character, so a closing '%' may open a
// new pair.
std::wstring ExpandEnvironment(const std::wstring& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t end = text[i] == L'%' ? text.find(L'%', i + 1) : std::wstring::npos;
    if (end == std::wstring::npos || end == i + 1) {
      out += text[i];
      continue;
    }
    const std::string name = WideToUtf8(text.substr(i + 1, end - i - 1));
    if (const char* value = std::getenv(name.c_str())) {
      out += Utf8ToWide(value);
      i = end;
    } else {
      out += text[i];  // unknown variables stay as written
    }
  }
  return out;
}

// A path held in the registry: key\valueName, expanded when it is REG_EXPAND_SZ. False when absent
// or empty.
bool ReadPath(const std::wstring& key, const std::wstring& valueName, std::string* path) {
  // HKCR is opened here only to learn the value's type; the data buffer is null. The text is read
  // separately by RegGetString.
  HKEY h = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  DWORD type = REG_NONE;
  std::wstring text;
  const LONG e = RegQueryValueEx(h, valueName.c_str(), nullptr, &type, nullptr, nullptr);
  RegCloseKey(h);
  // Either read failing counts as absent. A value that exists but is empty also returns false
  // below, so an empty default value is treated like no server.
  if (e != ERROR_SUCCESS || RegGetString(HKEY_CLASSES_ROOT, key, valueName, &text) != ERROR_SUCCESS) return false;
  if (type == REG_EXPAND_SZ) text = ExpandEnvironment(text);
  if (text.empty()) return false;
  *path = WideToUtf8(text);
  return true;
}

// Whether the library serves the class is its own DllGetClassObject's answer. A class it does not
// know fails with whatever code that export returns.
HRESULT ClassObjectFromLibrary(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv) {
  void* entry = nullptr;
  if (HRESULT hr = LibraryEntry(path, "DllGetClassObject", &entry); FAILED(hr)) return hr;
  return reinterpret_cast<DllGetClassObjectFn>(entry)(clsid, riid, ppv);
}

// ---- Class factories --------------------------------------------------------------------------

class FactoryBase : public IClassFactory {
 public:
  // Only IUnknown and IClassFactory are answered; both share this one pointer.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IUnknown::kIid || riid == IClassFactory::kIid) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // refs_ starts at 0. fetch_add returns the old count, hence the +1.
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    // left is the count after this release. At 0 the factory deletes itself, and no member may be
    // touched after that.
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  // No count is kept here; ModuleLock and ModuleUnlock keep it, so each TRUE needs a matching
  // FALSE.
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      ModuleLock();
    else
      ModuleUnlock();
    return S_OK;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return Create(riid, ppv);
  }

 protected:
  // Protected, so the factories are deleted only through Release.
  virtual ~FactoryBase() = default;
  virtual HRESULT Create(REFIID riid, void** ppv) = 0;

 private:
  std::atomic<ULONG> refs_{0};
};

class ClassFactory final : public FactoryBase {
 public:
  explicit ClassFactory(ClassCreator create) : create_(std::move(create)) {}

 protected:
  // An empty creator gives E_UNEXPECTED instead of calling an empty std::function.
  HRESULT Create(REFIID riid, void** ppv) override { return create_ ? create_(riid, ppv) : E_UNEXPECTED; }

 private:
  ClassCreator create_;
};

class SingletonFactory final : public FactoryBase {
 public:
  explicit SingletonFactory(ClassCreator create) : create_(std::move(create)) {}
  explicit SingletonFactory(IUnknown* instance) : instance_(instance) {}

 protected:
  // The first request creates the object under mu_; later requests reuse it. If create_ fails,
  // instance_ stays empty, and the next request tries again.
  HRESULT Create(REFIID riid, void** ppv) override {
    ComPtr<IUnknown> instance;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!instance_) {
        if (!create_) return E_UNEXPECTED;
        IUnknown* made = nullptr;
        const HRESULT hr = create_(IUnknown::kIid, reinterpret_cast<void**>(&made));
        if (FAILED(hr)) return hr;
        if (!made) return E_UNEXPECTED;
        // Attach adopts the reference that create_ returned, so the factory owns exactly that one.
        instance_.Attach(made);
      }
      // A local copy lets QueryInterface run after mu_ is released, and it keeps the object alive
      // even if the factory goes meanwhile.
      instance = instance_;
    }
    return instance->QueryInterface(riid, ppv);
  }

 private:
  std::mutex mu_;
  ClassCreator create_;
  ComPtr<IUnknown> instance_;
};

}  // namespace

// Rejects null arguments with E_INVALIDARG, having already written 0 to any cookie pointer it was
// given.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD clsctx, DWORD flags, DWORD* cookie) {
  if (cookie) *cookie = 0;
  if (!classObject || !cookie) return E_INVALIDARG;
  // REGCLS_SUSPENDED is split off into suspended, so EffectiveContext and SingleUse see only the
  // usage bits.
  Registration r{0, clsid, ComPtr<IUnknown>(classObject), clsctx, flags & ~REGCLS_SUSPENDED,
                 (flags & REGCLS_SUSPENDED) != 0, false, GetCurrentThreadId(), false};
  // Publishing happens before the registration is stored. A failed publish therefore leaves
  // nothing registered and returns its reason. A suspended registration is published later, by
  // CoResumeClassObjects.
  if (Offered(r)) {
    // A local server's class object is for every process of the user.
    std::wstring why;
    if (HRESULT hr = remote::PublishEntry(EntryOf(clsid), false, &why); FAILED(hr)) {
      t_activationError = why;
      return hr;
    }
    r.published = true;
  }
  std::lock_guard<std::mutex> lock(Classes().mu);
  // Cookie assignment and insertion share one lock, so cookies are unique even when threads
  // register at the same time.
  r.cookie = Classes().nextCookie++;
  Classes().registrations.push_back(std::move(r));
  *cookie = Classes().registrations.back().cookie;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  // The class object's last reference may run arbitrary code in Release. Moving it out lets that
  // happen after mu is unlocked, where code that calls back into this table cannot block on the
  // non-recursive mutex.
  ComPtr<IUnknown> released;  // released after the table's lock is let go
  CLSID clsid{};
  bool published = false;
  {
    std::lock_guard<std::mutex> lock(Classes().mu);
    auto& regs = Classes().registrations;
    auto it = regs.begin();
    while (it != regs.end() && it->cookie != cookie) ++it;
    if (it == regs.end()) return E_INVALIDARG;
    released = std::move(it->object);
    clsid = it->clsid;
    published = it->published;
    regs.erase(it);
  }
  // Withdraws only for a published registration, and only when no other registration of this class
  // still publishes it.
  if (published) WithdrawIfLast(clsid);
  return S_OK;
}

// Clears suspended on every registration. Only the ones that were suspended with
// CLSCTX_LOCAL_SERVER are collected for publishing, which runs after the lock is let go.
HRESULT CoResumeClassObjects() {
  std::vector<CLSID> offered;
  {
    std::lock_guard<std::mutex> lock(Classes().mu);
    for (auto& r : Classes().registrations) {
      if (r.suspended && (r.clsctx & CLSCTX_LOCAL_SERVER)) {
        offered.push_back(r.clsid);
        r.published = true;
      }
      r.suspended = false;
    }
  }
  HRESULT result = S_OK;
  for (const CLSID& clsid : offered) {
    std::wstring why;
    // Every entry is tried, but only the first failure's code and reason are kept. Example: if the
    // second of three fails, the third is still published and the second's HRESULT is returned.
    if (HRESULT hr = remote::PublishEntry(EntryOf(clsid), false, &why); FAILED(hr) && SUCCEEDED(result)) {
      t_activationError = why;
      result = hr;
    }
  }
  return result;
}

namespace {

// The class object as CoGetClassObject finds it; *ofServerProcess: it is the class object of a local
// server's process.
HRESULT FindClassObject(REFCLSID clsid, DWORD clsctx, REFIID riid, void** ppv, bool* ofServerProcess) {
  *ofServerProcess = false;
  // Cleared first, so after a success GetLastActivationError is empty. The order of search is:
  // this process's registrations, then InprocServer32, then the local server.
  t_activationError.clear();
  if (auto registered = FindRegistered(clsid, clsctx)) return registered->QueryInterface(riid, ppv);

  const std::wstring classKey = L"CLSID\\" + GuidToString(clsid);
  std::string path;
  if ((clsctx & CLSCTX_INPROC_SERVER) && ReadPath(classKey + L"\\InprocServer32", L"", &path))
    return ClassObjectFromLibrary(path, clsid, riid, ppv);
  // Without the local-server bit, only in-process sources count.
  if ((clsctx & CLSCTX_LOCAL_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  // A local server: its running process's class object, else its program started.
  std::string program;
  const bool registered = ReadPath(classKey + L"\\LocalServer32", L"", &program);
  // The Library value is consulted only with the test setting on and a LocalServer32 program
  // present. Without the setting, the program route below is taken even when a Library exists.
  if (registered && InprocLocalServers() && ReadPath(classKey + L"\\LocalServer32", L"Library", &path))
    return ClassObjectFromLibrary(path, clsid, riid, ppv);
  std::wstring why;
  // With no LocalServer32 key, program is null, so only a class object already published by
  // another process of the user can be found.
  HRESULT hr = remote::LocalServerClassObject(clsid, registered ? &program : nullptr, riid, ppv, &why);
  t_activationError = why;
  *ofServerProcess = SUCCEEDED(hr);
  return hr;
}

}  // namespace

// serverInfo is ignored. Activation never goes beyond this machine's user processes.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* /*serverInfo*/, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  bool ofServerProcess = false;
  return FindClassObject(clsid, clsctx, riid, ppv, &ofServerProcess);
}

// Only registrations whose effective context includes the local server answer peers. A single-use
// one is spent by this lookup just as by a local creation.
HRESULT remote::ClassObjectForPeer(REFCLSID clsid, ComPtr<IUnknown>& object, DWORD* thread) {
  object = FindRegistered(clsid, CLSCTX_LOCAL_SERVER, thread);
  return object ? S_OK : CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // A local server whose last object went just before may end between handing out its class object
  // and the creation: the creation then finds the connection gone, and is made again through the
  // class object of a server that serves on (started anew once the ending one is gone). A server that
  // ends at each creation fails it after a few.
  constexpr int kTries = 3;
  // Example with kTries 3: the first class object comes from a server that is ending, and
  // CreateInstance reports the peer gone. Tries 2 and 3 look the class up afresh; a third such
  // failure is returned.
  for (int tries = 1;; ++tries) {
    ComPtr<IClassFactory> factory;
    bool ofServerProcess = false;
    HRESULT hr = FindClassObject(clsid, clsctx, IClassFactory::kIid, reinterpret_cast<void**>(factory.put()),
                                 &ofServerProcess);
    // factory is released at the end of each pass, so a failed attempt never keeps the old
    // server's proxy.
    if (FAILED(hr)) return hr;
    // Guards against a QueryInterface that reports success without giving a pointer.
    if (!factory) return E_UNEXPECTED;
    hr = factory->CreateInstance(nullptr, riid, ppv);
    if (SUCCEEDED(hr)) return hr;
    *ppv = nullptr;
    // Only a peer-gone failure through another process's class object is retried. Other failures,
    // such as E_NOINTERFACE from the creator, return at once.
    if (!IsPeerGone(hr) || !ofServerProcess || tries == kTries) return hr;
    // Clears the error info the failed call left, so a later success does not carry stale details.
    SetErrorInfo(0, nullptr);
  }
}

std::wstring GetLastActivationError() { return t_activationError; }

std::string DescribeActivationFailure(HRESULT hr) {
  char code[16];
  // 16 bytes hold "0x", eight hex digits and the terminator. Example: HRESULT_FROM_WIN32(126)
  // prints as 0x8007007E, and with a reason the result is "<reason> (0x8007007E)".
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  if (t_activationError.empty()) return code;
  return WideToUtf8(t_activationError) + " (" + code + ")";
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  *clsid = GUID_NULL;
  std::wstring name = progId;
  // Text in braces is parsed as a class id and never looked up. A backslash is rejected because it
  // would reach into subkeys.
  if (!name.empty() && name[0] == L'{') return GuidFromString(name, clsid) ? S_OK : CO_E_CLASSSTRING;
  if (name.empty() || name.find(L'\\') != std::wstring::npos) return CO_E_CLASSSTRING;
  // A version-independent ProgID names its current version; a chain longer than a few links is a loop.
  for (int depth = 0; depth < 8; ++depth) {
    std::wstring curVer;
    if (RegGetString(HKEY_CLASSES_ROOT, name + L"\\CurVer", L"", &curVer) == ERROR_SUCCESS && !curVer.empty() &&
        !EqualsNoCase(curVer, name) && curVer.find(L'\\') == std::wstring::npos &&
        RegKeyExists(HKEY_CLASSES_ROOT, curVer)) {
      name = curVer;
      continue;
    }
    std::wstring text;
    if (RegGetString(HKEY_CLASSES_ROOT, name + L"\\CLSID", L"", &text) != ERROR_SUCCESS) return CO_E_CLASSSTRING;
    return GuidFromString(text, clsid) ? S_OK : CO_E_CLASSSTRING;
  }
  return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (!progId) return E_INVALIDARG;
  *progId = nullptr;
  std::wstring text;
  // An empty ProgID value is treated the same as a missing one.
  if (RegGetString(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(clsid) + L"\\ProgID", L"", &text) != ERROR_SUCCESS ||
      text.empty())
    return REGDB_E_CLASSNOTREG;
  // Copies the terminator too. The caller owns the result and frees it with CoTaskMemFree.
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!out) return E_OUTOFMEMORY;
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  *progId = out;
  return S_OK;
}

// A request for 0 bytes allocates 1, so a null return always means that no memory was available.
void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(void* p) { std::free(p); }

ComPtr<IClassFactory> MakeClassFactory(ClassCreator create) { return ComPtr<IClassFactory>(new ClassFactory(std::move(create))); }

ComPtr<IClassFactory> MakeSingletonClassFactory(ClassCreator create) {
  return ComPtr<IClassFactory>(new SingletonFactory(std::move(create)));
}

ComPtr<IClassFactory> MakeSingletonClassFactory(IUnknown* instance) {
  // A null instance gives a null factory, not one that would fail on every request.
  if (!instance) return nullptr;
  return ComPtr<IClassFactory>(new SingletonFactory(instance));
}

// The library stays loaded after the call, as does every library loaded here. Its export writes or
// removes the registry keys itself.
HRESULT RegisterServerLibrary(const std::string& path, bool doRegister) {
  t_activationError.clear();
  void* entry = nullptr;
  if (HRESULT hr = LibraryEntry(path, doRegister ? "DllRegisterServer" : "DllUnregisterServer", &entry); FAILED(hr))
    return hr;
  return reinterpret_cast<DllRegisterServerFn>(entry)();
}
