// The stand-in framework: classes of dispatch members, their objects, call logs and scripts.
#include "Platform/Outside/Standin.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "Platform/OleAuto/Strings.h"

namespace outside {

namespace {

// Every script map, property map and DISPID name list is keyed by the upper-cased name, so "Name",
// "NAME" and "name" find the same entry.
std::wstring Key(std::wstring_view name) { return ToUpper(name); }

bool IsReadKind(MemberKind kind) { return kind == MemberKind::Read || kind == MemberKind::IndexedRead; }

// The zero of a result type.
_variant_t ZeroOf(VARTYPE vt) {
  // Used when a call has no script, no behaviour and no stored property. The listed types get
  // false, 0, an empty string or a null object, any array type gets an empty two-dimensional table
  // of its element type, and everything else gets VT_EMPTY.
  switch (vt) {
    case VT_BOOL: return _variant_t(false);
    case VT_I2: return _variant_t(static_cast<short>(0));
    case VT_I4: return _variant_t(0L);
    case VT_BSTR: return _variant_t(L"");
    case VT_DISPATCH: return _variant_t(static_cast<IDispatch*>(nullptr));
    case VT_UNKNOWN: return _variant_t(static_cast<IUnknown*>(nullptr));
    default: break;
  }
  if (vt & VT_ARRAY) return MakeTable({}, static_cast<VARTYPE>(vt & VT_TYPEMASK));
  return _variant_t();
}

// Writes `value` through a by-reference argument of the caller.
void WriteThrough(VARIANT& arg, const _variant_t& value) {
  // Only by-reference arguments with a target pointer are written. By-value arguments are left as
  // they are.
  if (!(arg.vt & VT_BYREF) || !arg.byref) return;
  VARTYPE target = static_cast<VARTYPE>(arg.vt & ~VT_BYREF);
  // A VARIANT reference takes the value unconverted, replacing and clearing whatever it held.
  if (target == VT_VARIANT) {
    VariantClear(arg.pvarVal);
    VariantCopy(arg.pvarVal, &value);
    return;
  }
  _variant_t converted;
  // Other targets need a converted copy. If the conversion fails, or the target is none of the
  // types handled below, the caller's value stays unchanged.
  if (FAILED(VariantChangeType(&converted, &value, 0, target))) return;
  switch (target) {
    case VT_BSTR:
      // The caller's old string is freed before the new one is stored through the reference.
      SysFreeString(*arg.pbstrVal);
      *arg.pbstrVal = SysAllocString(std::wstring_view(BstrToWstring(converted.bstrVal)));
      break;
    case VT_I2: *arg.piVal = converted.iVal; break;
    case VT_BOOL: *arg.pboolVal = converted.boolVal; break;
    case VT_I4: *arg.plVal = converted.lVal; break;
    case VT_R8: case VT_DATE: *arg.pdblVal = converted.dblVal; break;
    default: break;
  }
}

// The copy of a value that the call log keeps: every object in it, also one held in a table, is
// replaced by its address (VT_UI8), so that the log holds no reference. Tables of VARIANTs are
// walked with a list of the tables still to look at, not by recursion.
bool IsObject(const VARIANT& v) { return (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal; }

// Packs a raw address as VT_UI8, which RecordedObject reads back. No reference is taken.
_variant_t AddressOf(const void* object) {
  _variant_t address;
  address.vt = VT_UI8;
  address.ullVal = reinterpret_cast<std::uintptr_t>(object);
  return address;
}

_variant_t LoggedCopy(const VARIANT& value) {
  _variant_t copy;
  // VariantCopyInd reads through a by-reference value and deep-copies arrays, so the log keeps the
  // value as it was at call time, and changing cells below leaves the caller's array untouched.
  if (FAILED(VariantCopyInd(&copy, &value))) return _variant_t();
  if (IsObject(copy)) return AddressOf(copy.punkVal);
  std::vector<SAFEARRAY*> pending;
  if ((copy.vt & VT_ARRAY) && copy.parray) pending.push_back(copy.parray);
  while (!pending.empty()) {
    SAFEARRAY* psa = pending.back();
    pending.pop_back();
    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(psa, &vt))) continue;
    if (vt != VT_VARIANT && vt != VT_DISPATCH && vt != VT_UNKNOWN) continue;
    // The cell count is the product of the dimension sizes, so 3 by 4 gives 12. An array with no
    // dimensions has no cells.
    std::size_t count = psa->cDims ? 1 : 0;
    for (USHORT d = 0; d < psa->cDims; ++d) count *= psa->rgsabound[d].cElements;
    for (std::size_t i = 0; i < count; ++i) {
      if (vt == VT_VARIANT) {
        VARIANT& cell = static_cast<VARIANT*>(psa->pvData)[i];
        if (IsObject(cell)) {
          const void* object = cell.punkVal;
          VariantClear(&cell);
          cell.vt = VT_UI8;
          cell.ullVal = reinterpret_cast<std::uintptr_t>(object);
        } else if ((cell.vt & VT_ARRAY) && !(cell.vt & VT_BYREF) && cell.parray) {
          // A nested array inside a VARIANT cell is queued and walked later. A by-reference array
          // is not followed.
          pending.push_back(cell.parray);
        }
      } else if (IUnknown*& object = static_cast<IUnknown**>(psa->pvData)[i]) {
        // Cells of an interface-typed array are released and set to null rather than replaced by
        // an address.
        object->Release();
        object = nullptr;
      }
    }
  }
  return copy;
}

struct Registry {
  std::mutex mu;
  std::vector<std::unique_ptr<StandinClass>> classes;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives as long as the process: objects may outlive main
  return *registry;
}

void EnsureDefined() {
  static std::once_flag once;
  // The four Define functions run once, on the first FindStandin or AllStandins call from any
  // thread. Define itself does not trigger this.
  std::call_once(once, [] {
    detail::DefineConnect();
    detail::DefineQueryWindow();
    detail::DefineClientComponents();
    detail::DefineStore();
  });
}

}  // namespace

// Gives back the address an object was logged as, for comparing with a live object's address. Any
// value not of type VT_UI8 gives null.
const void* RecordedObject(const VARIANT& logged) {
  return logged.vt == VT_UI8 ? reinterpret_cast<const void*>(static_cast<std::uintptr_t>(logged.ullVal)) : nullptr;
}

// ---- StandinCall ------------------------------------------------------------------------------

_variant_t StandinCall::Arg(std::size_t i) const {
  // An out-of-range index gives VT_EMPTY. By-reference arguments are read through their reference.
  _variant_t out;
  if (i < args.size()) VariantCopyInd(&out, &args[i]);
  return out;
}

std::wstring StandinCall::ArgText(std::size_t i) const {
  _variant_t v = Arg(i);
  // Only a string argument gives text. A number is not converted and gives an empty string.
  return v.vt == VT_BSTR ? BstrToWstring(v.bstrVal) : std::wstring();
}

// ---- StandinClass -----------------------------------------------------------------------------

struct StandinClass::Script {
  // The per-test script, with every map keyed by Key(member): plain results, results chosen by the
  // first argument's text, handlers, forced failures, values for by-reference arguments by
  // position, hidden members, named lists and named values. Reset replaces the whole struct.
  std::map<std::wstring, _variant_t> results;
  std::map<std::pair<std::wstring, std::wstring>, _variant_t> resultsFor;
  std::map<std::wstring, StandinHandler> handlers;
  std::map<std::wstring, HRESULT> failures;
  std::map<std::wstring, std::map<std::size_t, _variant_t>> outs;
  std::set<std::wstring> hidden;
  std::map<std::wstring, std::vector<std::wstring>> lists;
  std::map<std::wstring, _variant_t> values;
};

StandinClass::StandinClass(std::wstring name, std::vector<MemberDecl> members, std::vector<IID> outgoing)
    : name_(std::move(name)), members_(std::move(members)), outgoing_(std::move(outgoing)),
      script_(std::make_unique<Script>()) {}

// A name can be declared once per kind, for example as both Read and Write, and the kind picks
// which declaration is meant.
const MemberDecl* StandinClass::FindMember(std::wstring_view name, MemberKind kind) const {
  for (const MemberDecl& m : members_)
    if (m.kind == kind && EqualsNoCase(m.name, name)) return &m;
  return nullptr;
}

void StandinClass::SetResult(std::wstring_view member, const _variant_t& value) {
  std::lock_guard lock(mu_);
  script_->results[Key(member)] = value;
}
void StandinClass::SetResultFor(std::wstring_view member, std::wstring_view firstArg, const _variant_t& value) {
  std::lock_guard lock(mu_);
  // The first-argument text is stored exactly as given, so the match in Answer is case-sensitive,
  // unlike the member name.
  script_->resultsFor[{Key(member), std::wstring(firstArg)}] = value;
}
void StandinClass::On(std::wstring_view member, StandinHandler handler) {
  std::lock_guard lock(mu_);
  script_->handlers[Key(member)] = std::move(handler);
}
void StandinClass::Fail(std::wstring_view member, HRESULT hr) {
  std::lock_guard lock(mu_);
  script_->failures[Key(member)] = hr;
}
void StandinClass::SetOutArgument(std::wstring_view member, std::size_t index, const _variant_t& value) {
  std::lock_guard lock(mu_);
  script_->outs[Key(member)][index] = value;
}
void StandinClass::Hide(std::wstring_view member) {
  std::lock_guard lock(mu_);
  script_->hidden.insert(Key(member));
}
bool StandinClass::IsHidden(std::wstring_view member) const {
  std::lock_guard lock(mu_);
  return script_->hidden.count(Key(member)) != 0;
}
void StandinClass::SetList(std::wstring_view name, std::vector<std::wstring> items) {
  std::lock_guard lock(mu_);
  script_->lists[Key(name)] = std::move(items);
}
// Returns fallback when no list was set under this name.
std::vector<std::wstring> StandinClass::List(std::wstring_view name, std::vector<std::wstring> fallback) const {
  std::lock_guard lock(mu_);
  auto it = script_->lists.find(Key(name));
  return it == script_->lists.end() ? fallback : it->second;
}
void StandinClass::SetValue(std::wstring_view name, const _variant_t& value) {
  std::lock_guard lock(mu_);
  script_->values[Key(name)] = value;
}
_variant_t StandinClass::Value(std::wstring_view name, const _variant_t& fallback) const {
  std::lock_guard lock(mu_);
  auto it = script_->values.find(Key(name));
  return it == script_->values.end() ? fallback : it->second;
}

// Behaviour lives outside the script, so Reset keeps it. In Answer, scripted handlers and results
// take precedence over it.
void StandinClass::Behave(std::wstring_view member, StandinHandler handler) {
  std::lock_guard lock(mu_);
  behaviour_[Key(member)] = std::move(handler);
}

std::vector<StandinCallRecord> StandinClass::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
std::vector<StandinCallRecord> StandinClass::CallsOf(std::wstring_view member) const {
  std::vector<StandinCallRecord> out;
  // Filters a copy from Calls, so the lock is not held while comparing.
  for (StandinCallRecord& r : Calls())
    if (EqualsNoCase(r.member, member)) out.push_back(std::move(r));
  return out;
}
std::vector<std::wstring> StandinClass::CallNames() const {
  std::vector<std::wstring> out;
  for (const StandinCallRecord& r : Calls()) out.push_back(r.member);
  return out;
}
void StandinClass::ClearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

int StandinClass::CreatedCount() const {
  std::lock_guard lock(mu_);
  return created_;
}

// live_ holds raw pointers kept by Enroll and Withdraw. The newest one with a positive reference
// count is returned, which skips an object whose count has reached zero but that is not yet
// withdrawn.
ComPtr<StandinObject> StandinClass::LastInstance() const {
  std::lock_guard lock(mu_);
  for (auto it = live_.rbegin(); it != live_.rend(); ++it)
    if ((*it)->RefCount() > 0) return ComPtr<StandinObject>(*it);
  return nullptr;
}

// Clears the log, the script and the creation count. behaviour_ and live_ stay, so objects already
// alive keep working and new instances are numbered from 1 again.
void StandinClass::Reset() {
  std::lock_guard lock(mu_);
  calls_.clear();
  script_ = std::make_unique<Script>();
  created_ = 0;
}

// Instance numbers are 1-based: the first object after construction or Reset gets 1.
int StandinClass::Enroll(StandinObject* object) {
  std::lock_guard lock(mu_);
  live_.push_back(object);
  return ++created_;
}

void StandinClass::Withdraw(StandinObject* object) {
  std::lock_guard lock(mu_);
  live_.erase(std::remove(live_.begin(), live_.end(), object), live_.end());
}

void StandinClass::Record(StandinCallRecord record) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(record));
}

// ---- StandinObject ----------------------------------------------------------------------------

StandinObject::StandinObject(StandinClass& cls) : cls_(cls), instance_(cls.Enroll(this)) {
  // Each outgoing interface of the class gets a connection point, so Fire can reach sinks advised
  // on it.
  for (const IID& iid : cls_.Outgoing()) AddConnectionPoint(iid);
}

// Withdraws the object so LastInstance never returns a destroyed one.
StandinObject::~StandinObject() { cls_.Withdraw(this); }

void StandinObject::SetProperty(std::wstring_view name, const _variant_t& value) {
  std::lock_guard lock(mu_);
  properties_[Key(name)] = value;
}
_variant_t StandinObject::Property(std::wstring_view name) const {
  std::lock_guard lock(mu_);
  auto it = properties_.find(Key(name));
  return it == properties_.end() ? _variant_t() : it->second;
}
bool StandinObject::HasProperty(std::wstring_view name) const {
  std::lock_guard lock(mu_);
  return properties_.count(Key(name)) != 0;
}

ComPtr<StandinObject> StandinObject::Child(std::wstring_view name,
                                           const std::function<ComPtr<StandinObject>()>& make) {
  {
    std::lock_guard lock(mu_);
    auto it = children_.find(Key(name));
    // The fast path returns a child already made under this name.
    if (it != children_.end()) return it->second;
  }
  // make() runs without mu_ held, so it may itself create or look up other objects.
  ComPtr<StandinObject> made = make();
  std::lock_guard lock(mu_);
  // If another thread stored a child under the same name in the meantime, emplace keeps that one
  // and it is returned. The object just made is dropped.
  auto [it, inserted] = children_.emplace(Key(name), made);
  return it->second;
}

int StandinObject::Fire(const IID& iid, DISPID id, std::span<const VARIANT> args) {
  return FireEvent(iid, id, args);
}

// Reports no type information, so callers bind by name through GetIDsOfNames.
HRESULT StandinObject::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

HRESULT StandinObject::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo) *ppTInfo = nullptr;
  return E_NOTIMPL;
}

namespace {
// The member names of a class, in first-declared order; a name's DISPID is its position plus 1.
std::vector<std::wstring> NamesOf(const StandinClass& cls) {
  // For example, Name as Read, Name as Write and Open as Method give NAME = 1 and OPEN = 2. Hidden
  // members keep their slot, so the DISPIDs of the others never shift.
  std::vector<std::wstring> names;
  for (const MemberDecl& m : cls.Members()) {
    std::wstring k = Key(m.name);
    if (std::find(names.begin(), names.end(), k) == names.end()) names.push_back(k);
  }
  return names;
}
}  // namespace

HRESULT StandinObject::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (cNames == 0) return S_OK;
  if (!rgszNames || !rgDispId) return E_POINTER;
  // All ids are set to unknown first so no failure leaves stale ids. Only the first name, the
  // member, is resolved.
  for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
  if (!rgszNames[0]) return DISP_E_UNKNOWNNAME;
  std::wstring wanted = Key(rgszNames[0]);
  std::vector<std::wstring> names = NamesOf(cls_);
  auto it = std::find(names.begin(), names.end(), wanted);
  // A hidden member is reported as unknown, exactly like an absent one.
  if (it == names.end() || cls_.IsHidden(wanted)) return DISP_E_UNKNOWNNAME;
  rgDispId[0] = static_cast<DISPID>(it - names.begin()) + 1;
  return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;  // the members take no named arguments
}

HRESULT StandinObject::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* params,
                              VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // Runs before any argument check, so it also happens for calls rejected below.
  ApplyEnvironmentAnswers();
  if (!params) return E_INVALIDARG;
  if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
  std::vector<std::wstring> names = NamesOf(cls_);
  // The DISPID must be one that NamesOf hands out: 1 up to the number of distinct names.
  if (dispIdMember < 1 || dispIdMember > static_cast<DISPID>(names.size())) return DISP_E_MEMBERNOTFOUND;
  const std::wstring& name = names[dispIdMember - 1];
  if (cls_.IsHidden(name)) return DISP_E_MEMBERNOTFOUND;

  const MemberDecl* decl = nullptr;
  // A put looks only for a Write declaration. Otherwise a Method declaration is tried when
  // DISPATCH_METHOD is set, then Read and IndexedRead when DISPATCH_PROPERTYGET is set, so a pure
  // property get on a name declared only as Method finds nothing.
  bool put = wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
  if (put) {
    decl = cls_.FindMember(name, MemberKind::Write);
  } else {
    if (wFlags & DISPATCH_METHOD) decl = cls_.FindMember(name, MemberKind::Method);
    if (!decl && (wFlags & DISPATCH_PROPERTYGET)) {
      decl = cls_.FindMember(name, MemberKind::Read);
      if (!decl) decl = cls_.FindMember(name, MemberKind::IndexedRead);
    }
  }

  // The call as it came, for the log.
  StandinCallRecord record;
  record.instance = instance_;
  record.member = name;
  for (const MemberDecl& m : cls_.Members())
    if (Key(m.name) == name) {
      record.member = m.name;  // as the component declares it
      break;
    }
  record.flags = wFlags;
  // rgvarg holds the arguments last-first, and natural reverses it: for f(a, b), rgvarg is {b, a}
  // and natural is {a, b}. The entries are plain struct copies that own nothing, so by-reference
  // pointers still reach the caller's storage for WriteThrough.
  std::vector<VARIANT> natural(params->cArgs);
  for (UINT i = 0; i < params->cArgs; ++i) {
    natural[i] = params->rgvarg[params->cArgs - 1 - i];
    record.types.push_back(natural[i].vt);
    record.args.push_back(LoggedCopy(natural[i]));
  }
  // Every rejection is still logged, with its HRESULT, before returning.
  auto reject = [&](HRESULT hr) {
    record.hr = hr;
    cls_.Record(std::move(record));
    return hr;
  };

  if (!decl) return reject(DISP_E_MEMBERNOTFOUND);
  if (put) {
    // A put needs exactly one named argument, DISPID_PROPERTYPUT, which marks the new value.
    if (params->cNamedArgs != 1 || !params->rgdispidNamedArgs || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
      return reject(DISP_E_PARAMNOTFOUND);
    // Objects, arrays and references may be written by reference; plain values only by value.
    if ((wFlags & DISPATCH_PROPERTYPUTREF) && params->cArgs == 1) {
      VARTYPE vt = params->rgvarg[0].vt;
      // Objects, arrays and by-reference values count as referable. The declaration's first
      // argument must also accept an object or a VARIANT.
      bool referable = vt == VT_DISPATCH || vt == VT_UNKNOWN || (vt & (VT_ARRAY | VT_BYREF));
      if (!referable || decl->args.empty() ||
          (decl->args[0] != VT_VARIANT && decl->args[0] != VT_DISPATCH && decl->args[0] != VT_UNKNOWN))
        return reject(DISP_E_MEMBERNOTFOUND);
    }
  } else if (params->cNamedArgs != 0) {
    return reject(DISP_E_NONAMEDARGS);
  }
  // For a put, the count includes the new value, so a Write declaration lists it as its last
  // argument: a write with one index declares two arguments.
  if (params->cArgs != decl->args.size()) return reject(DISP_E_BADPARAMCOUNT);
  for (UINT i = 0; i < params->cArgs; ++i) {
    VARTYPE expected = decl->args[i];
    // Types must match exactly unless the declaration says VT_VARIANT. A VT_I2 passed for VT_I4,
    // or a string passed by reference for VT_BSTR, is rejected.
    if (expected == VT_VARIANT || natural[i].vt == expected) continue;
    // puArgErr counts in rgvarg order: with three arguments, a mismatch in the first gives 2.
    if (puArgErr) *puArgErr = params->cArgs - 1 - i;
    return reject(DISP_E_TYPEMISMATCH);
  }

  StandinCall call{*this, *decl, std::span<VARIANT>(natural), _variant_t()};
  HRESULT hr = Answer(*decl, call);
  record.hr = hr;
  // The result is logged only for a successful call, and in the same object-free form as the
  // arguments.
  if (SUCCEEDED(hr)) record.result = LoggedCopy(call.result);
  cls_.Record(std::move(record));
  if (FAILED(hr)) {
    // With an EXCEPINFO, the caller gets DISP_E_EXCEPTION with the real HRESULT in scode, the
    // class name as source, and the handler's error text or a default naming the member. Without
    // one, the HRESULT is returned directly.
    if (pExcepInfo) {
      *pExcepInfo = EXCEPINFO{};
      pExcepInfo->scode = hr;
      pExcepInfo->bstrSource = SysAllocString(std::wstring_view(cls_.Name()));
      pExcepInfo->bstrDescription = SysAllocString(
          std::wstring_view(call.error.empty() ? L"The component refused " + decl->name : call.error));
      return DISP_E_EXCEPTION;
    }
    return hr;
  }
  if (pVarResult) {
    // Detach hands the result, and its ownership, to the caller.
    VariantInit(pVarResult);
    *pVarResult = call.result.Detach();
  }
  return S_OK;
}

HRESULT StandinObject::Answer(const MemberDecl& decl, StandinCall& call) {
  std::wstring key = Key(decl.name);
  std::wstring firstArg = call.ArgText(0);
  StandinHandler handler, behaviour;
  std::optional<_variant_t> fixed;
  std::map<std::size_t, _variant_t> outs;
  {
    // Everything needed is copied under the class lock, and the lock is released before any
    // handler runs. A handler may then call SetResult, Calls or other locked class methods without
    // deadlocking on the non-recursive mutex.
    std::lock_guard lock(cls_.mu_);
    const StandinClass::Script& s = *cls_.script_;
    // A forced failure wins over everything. It returns before a write is stored and before any
    // out argument is written.
    if (auto f = s.failures.find(key); f != s.failures.end()) return f->second;
    if (auto h = s.handlers.find(key); h != s.handlers.end()) handler = h->second;
    // A result for the first argument is used only when there is at least one argument and its
    // text matches. Otherwise the member's plain result is tried.
    if (auto r = s.resultsFor.find({key, firstArg}); !call.args.empty() && r != s.resultsFor.end())
      fixed = r->second;
    else if (auto r2 = s.results.find(key); r2 != s.results.end())
      fixed = r2->second;
    if (auto o = s.outs.find(key); o != s.outs.end()) outs = o->second;
    if (auto b = cls_.behaviour_.find(key); b != cls_.behaviour_.end()) behaviour = b->second;
  }
  // A write stores its last argument, the new value, as a property of this object. A put of "x" to
  // Title makes a later read of Title return "x" when nothing else is scripted.
  if (decl.kind == MemberKind::Write && !call.args.empty()) SetProperty(decl.name, call.Arg(call.args.size() - 1));

  HRESULT hr = S_OK;
  // Precedence is: handler, then fixed result, then behaviour, then the stored property (reads
  // only), then the zero of the declared result type.
  if (handler) {
    hr = handler(call);
  } else if (fixed) {
    call.result = *fixed;
  } else if (behaviour) {
    hr = behaviour(call);
  } else if (IsReadKind(decl.kind) && HasProperty(decl.name)) {
    call.result = Property(decl.name);
  } else {
    call.result = ZeroOf(decl.result);
  }
  // Scripted out arguments are written only after success, by position in natural order. Positions
  // beyond the argument count are ignored.
  if (FAILED(hr)) return hr;
  for (auto& [index, value] : outs)
    if (index < call.args.size()) WriteThrough(call.args[index], value);
  return hr;
}

// ---- the list of classes ----------------------------------------------------------------------

StandinClass& detail::Define(std::wstring name, std::vector<MemberDecl> members, std::vector<IID> outgoing) {
  // Classes are appended. The returned reference stays valid because each class is allocated on
  // its own and never removed.
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  r.classes.push_back(std::make_unique<StandinClass>(std::move(name), std::move(members), std::move(outgoing)));
  return *r.classes.back();
}

// Returns the first class whose name matches without regard to case, or null when none does.
StandinClass* FindStandin(std::wstring_view name) {
  EnsureDefined();
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  for (auto& c : r.classes)
    if (EqualsNoCase(c->Name(), name)) return c.get();
  return nullptr;
}

StandinClass& Standin(std::wstring_view name) {
  // The process aborts, printing the name to stderr, when no class has that name.
  StandinClass* cls = FindStandin(name);
  if (!cls) {
    std::fprintf(stderr, "no stand-in class named '%s'\n", WideToUtf8(name).c_str());
    std::abort();
  }
  return *cls;
}

std::vector<StandinClass*> AllStandins() {
  EnsureDefined();
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  std::vector<StandinClass*> out;
  for (auto& c : r.classes) out.push_back(c.get());
  return out;
}

void ResetStandins() {
  // Resets the script, log and count of every class, then the modules' own shared state.
  for (StandinClass* c : AllStandins()) c->Reset();
  detail::ResetConnectState();
  detail::ResetQueryWindowState();
  detail::ResetClientComponentsState();
}

ComPtr<StandinObject> CreateStandin(std::wstring_view name) {
  StandinClass* cls = FindStandin(name);
  // Gives null for an unknown name.
  if (!cls) return nullptr;
  return CreateInstance<StandinObject>(*cls);
}

// ---- tables -----------------------------------------------------------------------------------

_variant_t MakeTable(const std::vector<std::vector<std::wstring>>& rows, VARTYPE elementVt) {
  // The table is as wide as its widest row. Dimension 1 counts columns and dimension 2 counts
  // rows, both from 0, so cell (c, r) sits at index {c, r}.
  std::size_t cols = 0;
  for (const auto& row : rows) cols = std::max(cols, row.size());
  SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(cols), 0}, {static_cast<ULONG>(rows.size()), 0}};
  SAFEARRAY* psa = SafeArrayCreate(elementVt, 2, bounds);
  // An allocation failure throws _com_error instead of returning.
  if (!psa) _com_issue_error(E_OUTOFMEMORY);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Rows shorter than the widest leave their trailing cells empty. {{"a","b"},{"c"}} gives a 2
    // by 2 table whose cell (1, 1) is empty.
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      LONG index[2] = {static_cast<LONG>(c), static_cast<LONG>(r)};
      if (elementVt == VT_BSTR) {
        // SafeArrayPutElement stores its own copy of the string, so the temporary is freed here.
        BSTR s = SysAllocString(std::wstring_view(rows[r][c]));
        SafeArrayPutElement(psa, index, s);
        SysFreeString(s);
      } else {
        // Any other element type is given each cell as a string VARIANT.
        _variant_t cell(rows[r][c].c_str());
        SafeArrayPutElement(psa, index, static_cast<VARIANT*>(&cell));
      }
    }
  }
  return _variant_t(psa, elementVt, false);
}

_variant_t MakeList(const std::vector<std::wstring>& items, VARTYPE elementVt) {
  // One dimension, indexed from 0, with one cell per item.
  SAFEARRAY* psa = SafeArrayCreateVector(elementVt, 0, static_cast<ULONG>(items.size()));
  if (!psa) _com_issue_error(E_OUTOFMEMORY);
  for (std::size_t i = 0; i < items.size(); ++i) {
    LONG index = static_cast<LONG>(i);
    if (elementVt == VT_BSTR) {
      BSTR s = SysAllocString(std::wstring_view(items[i]));
      SafeArrayPutElement(psa, &index, s);
      SysFreeString(s);
    } else {
      _variant_t cell(items[i].c_str());
      SafeArrayPutElement(psa, &index, static_cast<VARIANT*>(&cell));
    }
  }
  return _variant_t(psa, elementVt, false);
}

namespace {
SAFEARRAY* ArrayOf(const VARIANT& v) {
  // Accepts arrays held directly or by reference. Anything else gives null, which makes both
  // readers return an empty result.
  if (!(v.vt & VT_ARRAY)) return nullptr;
  if (v.vt & VT_BYREF) return v.pparray ? *v.pparray : nullptr;
  return v.parray;
}

std::wstring CellText(SAFEARRAY* psa, const LONG* index) {
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(psa, &vt);
  // Only string and VARIANT arrays yield text. VARIANT cells not holding a string are converted,
  // while empty cells, failed conversions and any other element type give an empty string.
  if (vt == VT_BSTR) {
    BSTR s = nullptr;
    if (FAILED(SafeArrayGetElement(psa, index, &s))) return {};
    std::wstring text = BstrToWstring(s);
    SysFreeString(s);
    return text;
  }
  if (vt == VT_VARIANT) {
    _variant_t cell;
    if (FAILED(SafeArrayGetElement(psa, index, static_cast<VARIANT*>(&cell)))) return {};
    if (cell.vt == VT_BSTR) return BstrToWstring(cell.bstrVal);
    _variant_t text;
    if (cell.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&text, &cell, 0, VT_BSTR)))
      return BstrToWstring(text.bstrVal);
  }
  return {};
}
}  // namespace

std::vector<std::vector<std::wstring>> ReadTable(const VARIANT& v) {
  std::vector<std::vector<std::wstring>> rows;
  SAFEARRAY* psa = ArrayOf(v);
  // Only two-dimensional arrays are read, with columns in dimension 1 and rows in dimension 2 as
  // MakeTable builds them. Lower bounds are honoured.
  if (!psa || SafeArrayGetDim(psa) != 2) return rows;
  LONG cLo = 0, cHi = -1, rLo = 0, rHi = -1;
  SafeArrayGetLBound(psa, 1, &cLo);
  SafeArrayGetUBound(psa, 1, &cHi);
  SafeArrayGetLBound(psa, 2, &rLo);
  SafeArrayGetUBound(psa, 2, &rHi);
  // Counted in 64 bits from the lower bounds: an upper bound at the largest index ends the walk.
  const long long rowCount = static_cast<long long>(rHi) - rLo + 1, columnCount = static_cast<long long>(cHi) - cLo + 1;
  // Rows bounded 1 to 3 give rowCount 3 and indexes 1, 2, 3. An empty dimension has an upper bound
  // one below the lower bound and gives no rows.
  for (long long r = 0; r < rowCount; ++r) {
    std::vector<std::wstring> row;
    for (long long c = 0; c < columnCount; ++c) {
      LONG index[2] = {static_cast<LONG>(cLo + c), static_cast<LONG>(rLo + r)};
      row.push_back(CellText(psa, index));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::wstring> ReadList(const VARIANT& v) {
  std::vector<std::wstring> items;
  SAFEARRAY* psa = ArrayOf(v);
  // Only one-dimensional arrays are read. Anything else gives an empty list.
  if (!psa || SafeArrayGetDim(psa) != 1) return items;
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(psa, 1, &lo);
  SafeArrayGetUBound(psa, 1, &hi);
  const long long count = static_cast<long long>(hi) - lo + 1;  // in 64 bits, from the lower bound
  // Bounds 5 to 7 give three items, read at indexes 5, 6 and 7.
  for (long long k = 0; k < count; ++k) {
    const LONG i = static_cast<LONG>(lo + k);
    items.push_back(CellText(psa, &i));
  }
  return items;
}

}  // namespace outside
