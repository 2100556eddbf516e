/*
 * A scripted test double for the hub. It registers class factories for the hub application and its
 * callback object as local servers, and maps the hub's ProgID to its CLSID in HKEY_CLASSES_ROOT.
 * Login logs its arguments, applies the script's role, user name and result, and hands out a
 * FakeAddin2Xml request service. Each service member logs a line, records its arguments, then
 * answers from the script's Answer for that member (else `otherwise`). AdviseAddinCallback stores
 * the callback that FireOpen and FireOpenDV later call; FakeCallbackCP fires the event to every
 * sink and reports each result back through SetCallbackResult.
 */
#include "testing/fakehub/FakeHub.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"

namespace fakehub {

namespace {

std::wstring Text(BSTR b) { return BstrToWstring(b); }

// Copies the whole string by its length, so embedded nulls are kept; a null BSTR becomes an empty
// text, so a record never holds a null string.
_variant_t In(BSTR b) {
  _variant_t v;
  v.vt = VT_BSTR;
  v.bstrVal = b ? SysAllocStringLen(b, SysStringLen(b)) : SysAllocString(L"");
  return v;
}
// The arguments of a call, moved into their list (a request text is copied once, into its record).
template <class... T>
std::vector<_variant_t> Args(T&&... values) {
  // Reserves the pack's size, and the fold pushes in argument order, so element i is parameter i,
  // the same numbering Out::index uses; values are moved, where a braced list would copy them.
  std::vector<_variant_t> out;
  out.reserve(sizeof...(values));
  (out.push_back(std::forward<T>(values)), ...);
  return out;
}
_variant_t In(LONG l) { return _variant_t(l); }
// Stored as a C++ bool, so any nonzero VARIANT_BOOL, not only VARIANT_TRUE, is recorded as true.
_variant_t InBool(VARIANT_BOOL b) { return _variant_t(b != VARIANT_FALSE); }
_variant_t In(const VARIANT& v) {
  _variant_t copy;
  // VariantCopyInd follows a by-reference variant, so the record holds the value rather than a
  // pointer into the caller's storage.
  VariantCopyInd(&copy, &v);
  return copy;
}
// For an in/out text the record keeps the incoming value, before the answer overwrites it; a null
// pointer or null text is recorded as empty.
_variant_t In(BSTR* p) { return p && *p ? _variant_t(*p) : _variant_t(L""); }
_variant_t In(VARIANT* p) { return p ? In(*p) : _variant_t(); }
_variant_t In(IDispatch* d) { return _variant_t(d); }

// Texts longer than this stand in a call's line by their length.
constexpr UINT kLongText = 4096;

// Where an answer writes: a parameter's index and its storage.
struct Out {
  // The position in the call's argument list and the key in Answer::outputs, e.g. 2 for
  // GetCurrentPdmDocHeader's header; OutText and OutValue each fill exactly one storage pointer.
  int index;
  BSTR* text = nullptr;
  VARIANT* value = nullptr;
  LONG* number = nullptr;
};
Out OutText(int i, BSTR* p) { return {i, p, nullptr, nullptr}; }
Out OutValue(int i, VARIANT* p) { return {i, nullptr, p, nullptr}; }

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

// Keeps a raw pointer to the hub, which every call dereferences, so the hub has to outlive the
// service objects it hands out.
class FakeAddin2Xml : public Addin2XmlNotImplemented {
 public:
  explicit FakeAddin2Xml(FakeHub* hub) : hub_(hub) {}

  // The call is logged before the scripted failure is checked, so a failing call still shows; that
  // failure is returned even when `exists` is null.
  HRESULT DoesObjectExist(BSTR table, BSTR id, BSTR revision, VARIANT_BOOL* exists) override {
    hub_->Log(L"DoesObjectExist(" + Text(table) + L", " + Text(id) + L", " + Text(revision) + L")");
    if (hub_->Script().failing.count(L"DoesObjectExist")) return hub_->Script().failingResult;
    if (!exists) return E_POINTER;
    *exists = Find(Text(table), Text(id), Text(revision)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  HRESULT tmpDoesObjectExist(BSTR table, BSTR id, BSTR revision, BSTR* status, VARIANT_BOOL* exists) override {
    hub_->Log(L"tmpDoesObjectExist(" + Text(table) + L", " + Text(id) + L", " + Text(revision) + L")");
    if (hub_->Script().failing.count(L"tmpDoesObjectExist")) return hub_->Script().failingResult;
    if (!exists || !status) return E_POINTER;
    const Object* o = Find(Text(table), Text(id), Text(revision));
    *exists = o ? VARIANT_TRUE : VARIANT_FALSE;
    // The caller's old string is freed before the new one is written; a missing object gives an
    // empty status.
    SysFreeString(*status);
    *status = SysAllocString(o ? o->status.c_str() : L"");
    return S_OK;
  }

  HRESULT GetWorkingPreferencesByName(BSTR name, BSTR* value, VARIANT_BOOL* success) override {
    hub_->Log(L"GetWorkingPreferencesByName(" + Text(name) + L")");
    if (hub_->Script().failing.count(L"GetWorkingPreferencesByName")) return hub_->Script().failingResult;
    if (!value || !success) return E_POINTER;
    auto it = hub_->Script().preferences.find(Text(name));
    *success = it != hub_->Script().preferences.end() ? VARIANT_TRUE : VARIANT_FALSE;
    SysFreeString(*value);
    *value = it != hub_->Script().preferences.end() ? SysAllocString(it->second.c_str()) : nullptr;
    return S_OK;
  }


  // ---- The Office host's members ----
  HRESULT AdviseAddinCallback(IDispatch* callback) override {
    // The callback is stored before Reply runs, so FireOpen reaches it even when the script
    // answers this member with Fail.
    hub_->SetAdvised(callback);
    return Reply(L"AdviseAddinCallback", {In(callback)}, {}, nullptr);
  }
  HRESULT SetAddinPreferences(BSTR edit, BSTR view, VARIANT_BOOL active) override {
    return Reply(L"SetAddinPreferences", {In(edit), In(view), InBool(active)}, {}, nullptr);
  }
  HRESULT Query(VARIANT_BOOL modal) override { return Reply(L"Query", {InBool(modal)}, {}, nullptr); }
  HRESULT GetCurrentPdmDocHeader(BSTR file, BSTR info, BSTR* header) override {
    // The empty variant at index 2 stands for the out parameter, so the recorded arguments and the
    // answer's outputs share one numbering.
    return Reply(L"GetCurrentPdmDocHeader", {In(file), In(info), _variant_t()}, {OutText(2, header)}, nullptr);
  }
  HRESULT MarkCheckedOut(VARIANT_BOOL major, BSTR* header, VARIANT_BOOL* ok) override {
    // The header is in and out: its incoming text is recorded at index 1, and the answer's output
    // 1 replaces it.
    return Reply(L"MarkCheckedOut", {InBool(major), In(header), _variant_t()}, {OutText(1, header)}, ok);
  }
  HRESULT ReadTitleBlockInfo(BSTR file, BSTR header, VARIANT names, VARIANT* values) override {
    return Reply(L"ReadTitleBlockInfo", {In(file), In(header), In(names), _variant_t()}, {OutValue(3, values)},
                  nullptr);
  }
  HRESULT GetTableFields(BSTR table, LONG types, VARIANT* fields) override {
    return Reply(L"GetTableFields", {In(table), In(types), _variant_t()}, {OutValue(2, fields)}, nullptr);
  }
  HRESULT SyncPdmDocHeaders(LONG type, VARIANT names, VARIANT* headers, VARIANT_BOOL* ok) override {
    return Reply(L"SyncPdmDocHeaders", {In(type), In(names), In(headers), _variant_t()}, {OutValue(2, headers)}, ok);
  }
  HRESULT TransferFiles(BSTR response, BSTR roots, VARIANT_BOOL checkIn) override {
    return Reply(L"TransferFiles", {In(response), In(roots), InBool(checkIn)}, {}, nullptr);
  }
  HRESULT TransferFilesCompleteEdit(BSTR response, BSTR roots, VARIANT_BOOL checkIn,
                                    VARIANT_BOOL completeEdit) override {
    return Reply(L"TransferFilesCompleteEdit", {In(response), In(roots), InBool(checkIn), InBool(completeEdit)}, {},
                 nullptr);
  }
  HRESULT Open(BSTR table, BSTR id, BSTR revision, BSTR app, LONG action) override {
    return Reply(L"Open", {In(table), In(id), In(revision), In(app), In(action)}, {}, nullptr);
  }
  HRESULT GetWorkingPreferences(VARIANT* preferences, VARIANT_BOOL* ok) override {
    // The preferences come in and go out through index 0, so the record shows the caller's variant
    // and the answer overwrites it.
    return Reply(L"GetWorkingPreferences", {In(preferences), _variant_t()}, {OutValue(0, preferences)}, ok);
  }
  HRESULT SetWorkingPreferences(VARIANT preferences, VARIANT_BOOL* ok) override {
    return Reply(L"SetWorkingPreferences", {In(preferences), _variant_t()}, {}, ok);
  }
  HRESULT ChangeOwner(BSTR file, BSTR header, BSTR owner, BSTR* newHeader, VARIANT_BOOL* ok) override {
    return Reply(L"ChangeOwner", {In(file), In(header), In(owner), _variant_t(), _variant_t()},
                  {OutText(3, newHeader)}, ok);
  }
  HRESULT OpenWorkspace(BSTR file, BSTR header, VARIANT_BOOL* ok) override {
    return Reply(L"OpenWorkspace", {In(file), In(header), _variant_t()}, {}, ok);
  }
  HRESULT UpdateMetaDataCompleteEdit(BSTR xml, VARIANT_BOOL checkIn, VARIANT_BOOL completeEdit, BSTR* response,
                                     VARIANT* files, VARIANT* headers) override {
    // Unless the script keeps them, a request stands in the record by its length alone.
    _variant_t request = hub_->Script().keepRequestTexts
                             ? In(xml)
                             : _variant_t((L"<request of " + std::to_wstring(SysStringLen(xml)) + L" characters>").c_str());
    // Args moves the request into the list, so a long text is copied once; without
    // keepRequestTexts, a 5-character request is recorded as "<request of 5 characters>".
    return Reply(L"UpdateMetaDataCompleteEdit",
                  Args(std::move(request), InBool(checkIn), InBool(completeEdit), _variant_t(), _variant_t(), _variant_t()),
                  {OutText(3, response), OutValue(4, files), OutValue(5, headers)}, nullptr);
  }
  HRESULT ObjectUpdate(BSTR object, VARIANT fields, VARIANT_BOOL showDialog, VARIANT* outFields,
                       VARIANT_BOOL* ok) override {
    return Reply(L"ObjectUpdate", {In(object), In(fields), InBool(showDialog), _variant_t(), _variant_t()},
                  {OutValue(3, outFields)}, ok);
  }
  HRESULT CreateLink(BSTR link, VARIANT linkFields, BSTR type1, BSTR key1, BSTR rev1, VARIANT fields1, BSTR type2,
                     BSTR key2, BSTR rev2, VARIANT fields2, VARIANT* outFields, VARIANT_BOOL* ok) override {
    return Reply(L"CreateLink",
                  {In(link), In(linkFields), In(type1), In(key1), In(rev1), In(fields1), In(type2), In(key2), In(rev2),
                   In(fields2), _variant_t(), _variant_t()},
                  {OutValue(10, outFields)}, ok);
  }
  HRESULT GetMappingValues(BSTR fullName, BSTR header, VARIANT items, BSTR application, BSTR templateName,
                           LONG direction, VARIANT additional, VARIANT* values, VARIANT* valuesDV,
                           VARIANT_BOOL* ok) override {
    return Reply(L"GetMappingValues",
                  {In(fullName), In(header), In(items), In(application), In(templateName), In(direction),
                   In(additional), _variant_t(), _variant_t(), _variant_t()},
                  {OutValue(7, values), OutValue(8, valuesDV)}, ok);
  }
  HRESULT GetMappingRules(BSTR application, BSTR templateName, LONG direction, VARIANT* rules, VARIANT* rulesDV,
                          VARIANT_BOOL* ok) override {
    return Reply(L"GetMappingRules",
                  {In(application), In(templateName), In(direction), _variant_t(), _variant_t(), _variant_t()},
                  {OutValue(3, rules), OutValue(4, rulesDV)}, ok);
  }
  HRESULT ShowMapping(BSTR application, BSTR templateName, VARIANT additional, VARIANT rules, VARIANT rulesDV,
                      BSTR* selected, VARIANT* rulesOut, VARIANT* rulesDVOut, VARIANT_BOOL* ok) override {
    // The selected text is recorded as it came, at index 5, and the answer's output 5 writes over
    // it.
    return Reply(L"ShowMapping",
                  {In(application), In(templateName), In(additional), In(rules), In(rulesDV), In(selected),
                   _variant_t(), _variant_t(), _variant_t()},
                  {OutText(5, selected), OutValue(6, rulesOut), OutValue(7, rulesDVOut)}, ok);
  }

 private:
  // Records the call, runs the scripted hook, then answers: a failure, or the outputs and the flag.
  HRESULT Reply(const wchar_t* member, std::vector<_variant_t> args, std::initializer_list<Out> outs,
                 VARIANT_BOOL* flag) {
    // A request text can be megabytes long and the double must answer at once whatever its size:
    // the line names a long text by its length (the record keeps it whole).
    std::wstring line = std::wstring(member) + L"(";
    // Builds the log line "Member(a, b, ...)" from the same arguments the record keeps.
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i) line += L", ";
      // Texts are appended by length; one of 5000 characters shows as "<text of 5000 characters>",
      // and an empty one leaves its slot blank.
      if (args[i].vt == VT_BSTR) {
        const UINT length = SysStringLen(args[i].bstrVal);
        if (length > kLongText)
          line += L"<text of " + std::to_wstring(length) + L" characters>";
        else if (length)
          line.append(args[i].bstrVal, length);
        continue;
      }
      _variant_t text;
      // Non-text arguments go through VariantChangeType; those it cannot turn into text, such as
      // arrays, show as "<value>".
      if (FAILED(VariantChangeType(&text, &args[i], 0, VT_BSTR))) text = L"<value>";
      line += Text(text.bstrVal);
    }
    line += L")";
    hub_->Log(std::move(line));
    // The record takes the arguments whole after the line is logged, so Last can show a request
    // the line only names by length.
    hub_->Record({member, std::move(args)});
    auto it = hub_->Script().answers.find(member);
    // A member the script does not name falls back to `otherwise`.
    fakehub::Answer answer = it != hub_->Script().answers.end() ? it->second : hub_->Script().otherwise;
    // The hook runs after the call is recorded and before any output is written.
    if (answer.during) answer.during();
    // A failure writes neither outputs nor the flag and returns the scripted HRESULT with the
    // description "The hub's <member> failed".
    if (answer.outcome == fakehub::Answer::Outcome::Fail)
      return FailWithError(answer.hr, std::wstring(L"The hub's ") + member + L" failed", L"FakeHub");
    for (const Out& out : outs) {
      auto value = answer.outputs.find(out.index);
      // Only outputs the answer names are written; the others stay as the caller passed them.
      if (value == answer.outputs.end()) continue;
      if (out.text) {
        _variant_t text;
        // A text output is converted to a BSTR, and the caller's old string is freed before it is
        // replaced.
        VariantChangeType(&text, &value->second, 0, VT_BSTR);
        SysFreeString(*out.text);
        *out.text = SysAllocString(Text(text.bstrVal));
      } else if (out.value) {
        VariantClear(out.value);
        VariantCopy(out.value, &value->second);
      }
    }
    // The flag is true only for Outcome::Ok; any other outcome that is not Fail returns S_OK with
    // the flag false.
    if (flag) *flag = answer.outcome == fakehub::Answer::Outcome::Ok ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  // Returns the first match in script order; an empty revision matches any revision of the type
  // and id.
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
                VARIANT_BOOL change, VARIANT_BOOL silent, BSTR*, BSTR* userName, BSTR*, LONG* role,
                IAddin2Xml** service) override {
    // Logged first, so a scripted failure below still shows the login's arguments.
    hub_->LogLogin({Text(vendorId), Text(callingApp), Text(callingAppVersion), Text(serverHost), Text(password),
                    change, silent});
    if (!service) return E_POINTER;
    *service = nullptr;
    if (role) *role = 0;
    if (hub_->Script().duringLogin) hub_->Script().duringLogin();
    if (role) *role = hub_->Script().loginRole;
    // The user name is replaced only when the script names one.
    if (userName && hub_->Script().loginUserName) {
      SysFreeString(*userName);
      *userName = SysAllocString(*hub_->Script().loginUserName);
    }
    // A scripted failure still leaves the role and user name written above; noService then gives
    // S_OK with a null service.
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


// The hub's callback object: OpenFile and OpenFileDV fire Open and OpenDV to every sink, in advise
// order, and report what the sinks answered to the hub double.
class FakeCallbackCP : public ComObject<DispatchImpl<ICallbackCP>, ConnectionPointContainerImpl> {
 public:
  // The connection point is kept so Fire can reach the sinks advised on the event interface.
  explicit FakeCallbackCP(FakeHub* hub) : hub_(hub) { point_ = &AddConnectionPoint(DIID__ICallbackCPEvents); }

  HRESULT OpenFile(LONG action, VARIANT fileNames, VARIANT headers) override {
    // Dispatch id 1 is Open; OpenFileDV fires id 2, OpenDV.
    return Fire(1, {_variant_t(action), _variant_t(fileNames), _variant_t(headers)});
  }
  HRESULT OpenFileDV(LONG action, VARIANT fileNames, VARIANT headers, VARIANT items, VARIANT itemHeaders) override {
    return Fire(2, {_variant_t(action), _variant_t(fileNames), _variant_t(headers), _variant_t(items),
                    _variant_t(itemHeaders)});
  }
  HRESULT OpenFileDV1(LONG, VARIANT, VARIANT, VARIANT, VARIANT, VARIANT) override { return E_NOTIMPL; }
  HRESULT OpenFileDV2(LONG, VARIANT, VARIANT, VARIANT, VARIANT, VARIANT) override { return E_NOTIMPL; }

 private:
  HRESULT Fire(DISPID id, std::vector<_variant_t> args) {
    // Shallow struct copies that share the strings of `args`, which stays alive until every invoke
    // has returned.
    std::vector<VARIANT> plain(args.begin(), args.end());
    for (const ComPtr<IUnknown>& sink : point_->Sinks()) {
      ComPtr<IDispatch> disp;
      // A sink without IDispatch reports the QueryInterface failure in place of a result.
      HRESULT hr = sink->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(disp.put()));
      DispatchFailure failure;
      if (SUCCEEDED(hr)) hr = DispatchInvoke(disp.get(), id, DISPATCH_METHOD, plain, nullptr, &failure);
      // The description comes from the dispatch failure when it has one, else from the thread's
      // error info.
      std::wstring description = failure.description.empty() ? TakeErrorDescription() : failure.description;
      hub_->SetCallbackResult(hr, description);
    }
    // Always S_OK: what the sinks answered reaches the caller through the hub, not through this
    // result.
    return S_OK;
  }

  FakeHub* hub_;
  ConnectionPoint* point_ = nullptr;
};

}  // namespace

const CallRecord* FakeHub::Last(const std::wstring& member) const {
  // Searches from the newest record, so a member called twice gives its latest arguments; null
  // when it was never called.
  for (auto it = records_.rbegin(); it != records_.rend(); ++it)
    if (it->member == member) return &*it;
  return nullptr;
}

void FakeHub::Record(CallRecord r) { records_.push_back(std::move(r)); }

HRESULT FakeHub::FireOpen(LONG action, const VARIANT& fileNames, const VARIANT& pdmDocHeaders) {
  ComPtr<ICallbackCP> callback(advised_);
  // Firing needs a callback stored by AdviseAddinCallback; without one the result is E_UNEXPECTED.
  if (!callback) return E_UNEXPECTED;
  // Reset before firing, so the value returned is what this firing's sinks reported.
  callbackResult_ = S_OK;
  callbackError_.clear();
  callback->OpenFile(action, fileNames, pdmDocHeaders);
  return callbackResult_;
}

HRESULT FakeHub::FireOpenDV(LONG action, const VARIANT& fileNames, const VARIANT& pdmDocHeaders) {
  ComPtr<ICallbackCP> callback(advised_);
  if (!callback) return E_UNEXPECTED;
  callbackResult_ = S_OK;
  callbackError_.clear();
  // Items and item headers go out as empty variants.
  _variant_t none;
  callback->OpenFileDV(action, fileNames, pdmDocHeaders, none, none);
  return callbackResult_;
}

FakeHub::FakeHub() {
  // Maps the ProgID to the CLSID, so creating the hub by ProgID reaches the factory registered
  // below.
  RegSetString(HKEY_CLASSES_ROOT, std::wstring(kProgIdHubrelayApp) + L"\\CLSID", L"", GuidToString(CLSID_HubrelayApp));
  ComPtr<IClassFactory> factory = MakeClassFactory([this](REFIID iid, void** out) -> HRESULT {
    ComPtr<FakeHubrelayApp> app = CreateInstance<FakeHubrelayApp>(this);
    CountCreated();
    return app->QueryInterface(iid, out);
  });
  // Multiple-use, so one registration serves every client; the cookie is kept for the revoke in
  // the destructor.
  CoRegisterClassObject(CLSID_HubrelayApp, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
  ComPtr<IClassFactory> callbacks = MakeClassFactory([this](REFIID iid, void** out) -> HRESULT {
    ComPtr<FakeCallbackCP> made = CreateInstance<FakeCallbackCP>(this);
    CountCallback();
    return made->QueryInterface(iid, out);
  });
  CoRegisterClassObject(CLSID_CallbackCP, callbacks.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &callbackCookie_);
}

// Revokes both factories and deletes the ProgID key, so nothing created by its ProgID can reach
// this hub after it ends.
FakeHub::~FakeHub() {
  if (cookie_ != 0) CoRevokeClassObject(cookie_);
  if (callbackCookie_ != 0) CoRevokeClassObject(callbackCookie_);
  RegDeleteTree(HKEY_CLASSES_ROOT, kProgIdHubrelayApp);
}

}  // namespace fakehub
