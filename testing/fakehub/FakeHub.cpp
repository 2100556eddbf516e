#include "testing/fakehub/FakeHub.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"

namespace fakehub {

namespace {

std::wstring Text(BSTR b) { return BstrToWstring(b); }

// Every member of the request service answers E_NOTIMPL here; the fake below overrides the ones
// the script answers.
class Addin2XmlNotImplemented : public ComObject<DispatchImpl<IAddin2Xml>> {
 public:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define FAKEHUB_NOT_IMPLEMENTED(kind, name, dispName, id, params, mods) \
  HRESULT name params override { return E_NOTIMPL; }
  HUBRELAY_ADDIN2XML_MEMBERS(FAKEHUB_NOT_IMPLEMENTED)
#undef FAKEHUB_NOT_IMPLEMENTED
#pragma GCC diagnostic pop
};

class FakeAddin2Xml : public Addin2XmlNotImplemented {
 public:
  explicit FakeAddin2Xml(FakeHub* hub) : hub_(hub) {}

  HRESULT DoesObjectExist(BSTR table, BSTR id, BSTR revision, VARIANT_BOOL* exists) override {
    hub_->Log(L"DoesObjectExist(" + Text(table) + L", " + Text(id) + L", " + Text(revision) + L")");
    if (hub_->Script().failing.count(L"DoesObjectExist")) return E_FAIL;
    if (!exists) return E_POINTER;
    *exists = Find(Text(table), Text(id), Text(revision)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  HRESULT tmpDoesObjectExist(BSTR table, BSTR id, BSTR revision, BSTR* status, VARIANT_BOOL* exists) override {
    hub_->Log(L"tmpDoesObjectExist(" + Text(table) + L", " + Text(id) + L", " + Text(revision) + L")");
    if (hub_->Script().failing.count(L"tmpDoesObjectExist")) return E_FAIL;
    if (!exists || !status) return E_POINTER;
    const Object* o = Find(Text(table), Text(id), Text(revision));
    *exists = o ? VARIANT_TRUE : VARIANT_FALSE;
    SysFreeString(*status);
    *status = SysAllocString(o ? o->status.c_str() : L"");
    return S_OK;
  }

  HRESULT GetWorkingPreferencesByName(BSTR name, BSTR* value, VARIANT_BOOL* success) override {
    hub_->Log(L"GetWorkingPreferencesByName(" + Text(name) + L")");
    if (hub_->Script().failing.count(L"GetWorkingPreferencesByName")) return E_FAIL;
    if (!value || !success) return E_POINTER;
    auto it = hub_->Script().preferences.find(Text(name));
    *success = it != hub_->Script().preferences.end() ? VARIANT_TRUE : VARIANT_FALSE;
    SysFreeString(*value);
    *value = it != hub_->Script().preferences.end() ? SysAllocString(it->second.c_str()) : nullptr;
    return S_OK;
  }

 private:
  const Object* Find(const std::wstring& type, const std::wstring& id, const std::wstring& revision) const {
    for (const Object& o : hub_->Script().objects)
      if (o.type == type && o.id == id && (revision.empty() || o.revision == revision)) return &o;
    return nullptr;
  }
  FakeHub* hub_;
};

class FakeHubrelayApp : public ComObject<DispatchImpl<IHubrelayApp>> {
 public:
  explicit FakeHubrelayApp(FakeHub* hub) : hub_(hub) {}

  HRESULT Login(BSTR vendorId, BSTR callingApp, BSTR callingAppVersion, BSTR serverHost, BSTR password,
                VARIANT_BOOL change, VARIANT_BOOL silent, BSTR*, BSTR*, BSTR*, LONG* role,
                IAddin2Xml** service) override {
    hub_->LogLogin({Text(vendorId), Text(callingApp), Text(callingAppVersion), Text(serverHost), Text(password),
                    change, silent});
    if (!service) return E_POINTER;
    *service = nullptr;
    if (role) *role = 0;
    if (FAILED(hub_->Script().loginResult)) return hub_->Script().loginResult;
    if (hub_->Script().noService) return S_OK;
    ComPtr<FakeAddin2Xml> made = CreateInstance<FakeAddin2Xml>(hub_);
    *service = made.Detach();
    return S_OK;
  }
  HRESULT IsConnected(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT InvokeVIX() override { return E_NOTIMPL; }
  HRESULT VIXInvokeAction(BSTR, BSTR, BSTR, BSTR, LONG, IDispatch*) override { return E_NOTIMPL; }
  HRESULT AboutDialog(BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT Test() override { return E_NOTIMPL; }

 private:
  FakeHub* hub_;
};

}  // namespace

FakeHub::FakeHub() {
  RegSetString(HKEY_CLASSES_ROOT, std::wstring(kProgIdHubrelayApp) + L"\\CLSID", L"", GuidToString(CLSID_HubrelayApp));
  ComPtr<IClassFactory> factory = MakeClassFactory([this](REFIID iid, void** out) -> HRESULT {
    ComPtr<FakeHubrelayApp> app = CreateInstance<FakeHubrelayApp>(this);
    CountCreated();
    return app->QueryInterface(iid, out);
  });
  CoRegisterClassObject(CLSID_HubrelayApp, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}

FakeHub::~FakeHub() {
  if (cookie_ != 0) CoRevokeClassObject(cookie_);
  RegDeleteTree(HKEY_CLASSES_ROOT, kProgIdHubrelayApp);
}

}  // namespace fakehub
