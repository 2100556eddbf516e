// Registration of the stand-ins by ProgID, and the program-start recorder.
#include "Platform/Outside/Registration.h"

#include <dlfcn.h>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/ClientComponents.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/ConnectionInfo.h"
#include "Platform/Outside/HyperLink.h"
#include "Platform/Outside/QueryWindow.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Outside/Store.h"

namespace outside {

namespace {

// Each entry ties a ProgID to its class id. Keys are written and class objects registered in this
// order, and ComponentOf returns the first entry whose class id matches.
constexpr OutsideComponent kComponents[] = {
    {kConnectProgId, MakeGuid("{67134A14-EEF7-4BD9-944B-535688C74739}")},
    {kQueryManagerProgId, MakeGuid("{697909CF-FB93-4CDA-A029-2FB27967A1F4}")},
    {kListFormProgId, MakeGuid("{EA1B4F17-D417-4A93-81C6-1CA4A21FB414}")},
    {kApplicationProgId, MakeGuid("{2B04618C-7355-4710-8676-C043B8CB76AB}")},
    {kAttributesProgId, MakeGuid("{36C93CEA-CB8F-4514-9262-4277470087FA}")},
    {kFileBrowserProgId, MakeGuid("{9B954FCB-888A-4352-B39E-3DE555312945}")},
    {kTaskListProgId, MakeGuid("{D5CE87B4-7DD5-4ABD-9CA0-B121DE365053}")},
    {kMappingToolProgId, MakeGuid("{A2FA8E76-E0F5-4C44-927E-A6248A5FC27F}")},
    {kManualCheckOutProgId, MakeGuid("{A425BB98-B76F-4704-ACB6-9727B7E5CB91}")},
    {kWfEditorProgId, MakeGuid("{A01A131C-EAD0-43A4-AE22-13C1808CAB81}")},
    {kSelectiveCheckOutProgId, MakeGuid("{5A6E8757-EB87-4C04-96FC-24724364CB3E}")},
    {kAboutProgId, MakeGuid("{F4A9520E-D27F-413E-8113-EB9054B4EDBD}")},
    {kHostServicesProgId, MakeGuid("{C3D1E0A2-5B7F-4E21-9A64-2F8B0D6E7A15}")},
    {kConnectionInfoProgId, kConnectionInfoClsid},
    {kHyperLinkProgId, MakeGuid("{6D0C2E40-8B7A-4F35-9E12-3A5B7C9D1F64}")},
    {kPropertyPanelProgId, MakeGuid("{8B3F1C62-4E0D-4A97-B5E2-71D9C0A4F356}")},
    {kStoreProgId, MakeGuid("{5D8C0A7E-3B41-4C2A-9F17-6E0B2D4C8A31}")},
};

// gRegMu guards gCookies and gRegistered and serializes every registry write and removal below.
// gCookies holds one cookie for each class object registered so far, in table order.
std::mutex gRegMu;
std::vector<DWORD> gCookies;
bool gRegistered = false;

// Builds one object for a ProgID, and every factory made by FactoryOf calls it for each creation
// request. ppv is cleared first so that every failure path leaves the caller with null.
HRESULT Create(const std::wstring& progId, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Two are no dispatch stand-ins: an object called through its own interface, and a control.
  if (progId == kConnectionInfoProgId) return CreateConnectionInfo(riid, ppv);
  if (progId == kHyperLinkProgId) return CreateHyperLink(riid, ppv);
  if (progId == kConnectProgId) {
    HRESULT hr = PrepareConnectState();
    if (FAILED(hr)) return hr;
  }
  ComPtr<StandinObject> object = CreateStandin(progId);
  if (!object) return E_OUTOFMEMORY;
  return object->QueryInterface(riid, ppv);
}

// The path of this shared library.
std::wstring ModulePath() {
  // dladdr on the address of this very function names the file that holds it. An empty result
  // makes RegisterOutsideStandinServers stop with E_UNEXPECTED.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
  return Utf8ToWide(info.dli_fname);
}

const OutsideComponent* ComponentOf(REFCLSID clsid) {
  for (const OutsideComponent& c : kComponents)
    if (c.clsid == clsid) return &c;
  return nullptr;
}

// The ProgID is copied into a wstring captured by value, so each factory carries its own name. A
// new factory is made on every call and none is cached.
ComPtr<IClassFactory> FactoryOf(const OutsideComponent& c) {
  std::wstring progId = c.progId;
  return MakeClassFactory([progId](REFIID riid, void** ppv) { return Create(progId, riid, ppv); });
}

// The ProgID's keys and the class id's ProgID key.
LONG WriteProgIdKeys(const OutsideComponent& c) {
  // Four default values are written, each only if the one before succeeded, and the first error is
  // returned: HKCR\<ProgID>, then HKCR\<ProgID>\CLSID naming the class id, then
  // HKCR\CLSID\{clsid}, then its ProgID subkey pointing back.
  std::wstring clsid = GuidToString(c.clsid);
  LONG err = RegSetString(HKEY_CLASSES_ROOT, c.progId, L"", c.progId);
  if (err == ERROR_SUCCESS) err = RegSetString(HKEY_CLASSES_ROOT, std::wstring(c.progId) + L"\\CLSID", L"", clsid);
  if (err == ERROR_SUCCESS) err = RegSetString(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid, L"", c.progId);
  if (err == ERROR_SUCCESS) err = RegSetString(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid + L"\\ProgID", L"", c.progId);
  return err;
}

// Whole trees are deleted, so an InprocServer32 subkey written by RegisterOutsideStandinServers
// goes together with the ProgID keys. Errors, such as keys that do not exist, are ignored.
void RemoveKeys(const OutsideComponent& c) {
  RegDeleteTree(HKEY_CLASSES_ROOT, c.progId);
  RegDeleteTree(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidToString(c.clsid)).c_str());
}

// The caller must hold gRegMu. Revokes every recorded cookie, then removes the keys of every
// component, including those never written, so it serves both a half-done registration and a full
// revoke.
void UndoLocked() {
  for (DWORD cookie : gCookies) CoRevokeClassObject(cookie);
  gCookies.clear();
  for (const OutsideComponent& c : kComponents) RemoveKeys(c);
  gRegistered = false;
}

}  // namespace

std::span<const OutsideComponent> OutsideComponents() { return kComponents; }

HRESULT RegisterOutsideStandins() {
  std::lock_guard lock(gRegMu);
  if (gRegistered) return S_OK;
  // Keys come first, then the class object. For example, a failure on the third component's class
  // object revokes the two cookies already held and removes the keys of all components before
  // returning.
  for (const OutsideComponent& c : kComponents) {
    LONG err = WriteProgIdKeys(c);
    if (err != ERROR_SUCCESS) {
      UndoLocked();
      return HRESULT_FROM_WIN32(static_cast<DWORD>(err));
    }
    ComPtr<IClassFactory> factory = FactoryOf(c);
    DWORD cookie = 0;
    // The COM runtime keeps its own reference to the registered factory until the cookie is
    // revoked, so the local ComPtr may drop its reference when the loop iteration ends.
    HRESULT hr = CoRegisterClassObject(c.clsid, factory.get(), CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                       REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr)) {
      UndoLocked();
      return hr;
    }
    gCookies.push_back(cookie);
  }
  gRegistered = true;
  return S_OK;
}

HRESULT RevokeOutsideStandins() {
  std::lock_guard lock(gRegMu);
  // Also harmless when nothing is registered: the cookie list is empty and absent keys are
  // skipped. The result is always S_OK.
  UndoLocked();
  return S_OK;
}

HRESULT GetStandinClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An unknown class id gives CLASS_E_CLASSNOTAVAILABLE. A known one gets a fresh factory, queried
  // for the wanted interface.
  const OutsideComponent* c = ComponentOf(clsid);
  if (!c) return CLASS_E_CLASSNOTAVAILABLE;
  ComPtr<IClassFactory> factory = FactoryOf(*c);
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(riid, ppv);
}

// Shares gRegMu with RegisterOutsideStandins so the key writes of both never interleave. It never
// touches gCookies or gRegistered.
HRESULT RegisterOutsideStandinServers(bool doRegister) {
  std::lock_guard lock(gRegMu);
  auto removeAll = [] {
    for (const OutsideComponent& c : kComponents) RemoveKeys(c);
  };
  if (!doRegister) {
    removeAll();
    return S_OK;
  }
  std::wstring module = ModulePath();
  if (module.empty()) return E_UNEXPECTED;
  for (const OutsideComponent& c : kComponents) {
    // For each component: the ProgID keys, then the InprocServer32 default value naming the
    // module, then ThreadingModel. The first error removes the keys of all components, including
    // those left by an earlier successful call.
    std::wstring server = L"CLSID\\" + GuidToString(c.clsid) + L"\\InprocServer32";
    LONG err = WriteProgIdKeys(c);
    if (err == ERROR_SUCCESS) err = RegSetString(HKEY_CLASSES_ROOT, server, L"", module);
    if (err == ERROR_SUCCESS) err = RegSetString(HKEY_CLASSES_ROOT, server, L"ThreadingModel", L"Apartment");
    if (err != ERROR_SUCCESS) {
      removeAll();
      return HRESULT_FROM_WIN32(static_cast<DWORD>(err));
    }
  }
  return S_OK;
}

ScopedOutsideStandins::ScopedOutsideStandins() {
  // Scripts, logs and module state are reset before registering so nothing from an earlier scope
  // reaches this one. The registration result is kept for Result().
  ResetStandins();
  hr_ = RegisterOutsideStandins();
}

ScopedOutsideStandins::~ScopedOutsideStandins() {
  // Withdraws the class objects and keys first, then clears scripts and logs so the next scope
  // starts from nothing.
  RevokeOutsideStandins();
  ResetStandins();
}

// ---- StartRecorder ----------------------------------------------------------------------------

StartRecorder::StartRecorder(DWORD error)
    : interceptor_([this, error](const StartRequest& request) {
        // Runs for each intercepted start, so appends are locked. mu_ and starts_ are declared
        // before interceptor_, so they are constructed before it and destroyed after it.
        std::lock_guard lock(mu_);
        starts_.push_back(request);
        StartResult result;
        result.error = error;
        // The made-up id counts starts: the first is 40001, the second 40002. With an error,
        // processId keeps its default.
        if (error == ERROR_SUCCESS) result.processId = 40000 + static_cast<DWORD>(starts_.size());
        return result;
      }) {}

// Returns a copy taken under the lock.
std::vector<StartRequest> StartRecorder::Starts() const {
  std::lock_guard lock(mu_);
  return starts_;
}

std::vector<StartRequest> StartRecorder::StartsOf(const std::wstring& programName) const {
  std::vector<StartRequest> out;
  // Filters a copy from Starts, so the lock is not held while comparing.
  for (StartRequest& r : Starts()) {
    std::wstring name = r.program;
    // One pair of surrounding quotes is stripped, then the folder part up to the last backslash or
    // slash. "\"C:\\Tools\\Vix.exe\"" becomes Vix.exe, which is then compared without regard to
    // case.
    if (!name.empty() && name.front() == L'"' && name.back() == L'"' && name.size() >= 2)
      name = name.substr(1, name.size() - 2);
    std::size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name = name.substr(slash + 1);
    if (EqualsNoCase(name, programName)) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace outside
