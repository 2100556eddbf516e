/*
 * Implements the late-bound call path. DispArg values own the VARIANTs a call passes.
 * CComDispatchDriverCached resolves member names to dispatch ids through a per-object cache and
 * invokes them. The Accept* helpers turn returned VARIANTs into typed values. A wrapper member
 * resolves the name with GetIDOfName, and Invoke or GetPropertyIndexed packs its DispArgs
 * last-first as shallow VARIANT views; the HRESULT is stored in m_hrLastInvoke and optionally
 * raised. The held IDispatch reference and the cache are replaced together by Bind and assignment,
 * so ids never outlive the object that gave them.
 */
#include "Shared/DispatchDriver.h"

#include <cwchar>
#include <vector>

#include "Platform/Ui/MessageBox.h"

// ---- DispArg -------------------------------------------------------------------------------------

namespace {

// The explicit length keeps characters after an embedded null, and a zero length gives an empty
// BSTR rather than a null one. A null source leaves VT_BSTR with a null BSTR, which is how a null
// string argument reaches the callee.
void PutText(VARIANT& v, const wchar_t* s, std::size_t length) {
  v.vt = VT_BSTR;
  v.bstrVal = nullptr;
  if (!s) return;
  v.bstrVal = SysAllocStringLen(s, static_cast<UINT>(length));
  if (!v.bstrVal) {
    // The callee receives the allocation failure instead of a silently empty text.
    v.vt = VT_ERROR;
    v.scode = E_OUTOFMEMORY;
  }
}

}  // namespace

DispArg::DispArg(const wchar_t* s) {
  VariantInit(&v_);
  // wcslen runs only for a non-null pointer; a null pointer reaches PutText with length 0 and is
  // handled there.
  PutText(v_, s, s ? std::wcslen(s) : 0);
}

DispArg::DispArg(const std::wstring& s) {
  VariantInit(&v_);
  PutText(v_, s.c_str(), s.size());
}

DispArg::DispArg(const _bstr_t& s) {
  VariantInit(&v_);
  PutText(v_, s.GetBSTR(), s.length());
}

DispArg::DispArg(SHORT v) {
  VariantInit(&v_);
  v_.vt = VT_I2;
  v_.iVal = v;
}

DispArg::DispArg(LONG v) {
  VariantInit(&v_);
  v_.vt = VT_I4;
  v_.lVal = v;
}

DispArg::DispArg(IDispatch* p) {
  VariantInit(&v_);
  v_.vt = VT_DISPATCH;
  v_.pdispVal = p;
  // The added reference is released by VariantClear in the destructor, so the argument keeps the
  // object alive until the call has returned.
  if (p) p->AddRef();
}

DispArg::DispArg(const VARIANT& v) {
  VariantInit(&v_);
  // VariantCopy deep-copies strings and arrays and adds references to objects. On failure the
  // argument is reset and carries the failing HRESULT as VT_ERROR, so the callee sees the error
  // instead of a partial copy.
  HRESULT hr = VariantCopy(&v_, &v);
  if (FAILED(hr)) {
    VariantInit(&v_);
    v_.vt = VT_ERROR;
    v_.scode = hr;
  }
}

// The VARIANT is taken over bitwise and the source reset to VT_EMPTY, so only the new owner's
// destructor clears it and nothing is freed twice.
DispArg::DispArg(DispArg&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }

// For by-reference arguments VariantClear only drops the reference and leaves the pointed-to
// storage to the caller.
DispArg::~DispArg() { VariantClear(&v_); }

// The private default constructor starts the VARIANT as VT_EMPTY before the by-reference type is
// set. The callee writes through the pointer, so the caller's storage must stay alive until the
// call returns.
DispArg DispArg::Ref(BSTR* p) {
  DispArg a;
  a.v_.vt = VT_BYREF | VT_BSTR;
  a.v_.pbstrVal = p;
  return a;
}

DispArg DispArg::Ref(VARIANT* p) {
  DispArg a;
  a.v_.vt = VT_BYREF | VT_VARIANT;
  a.v_.pvarVal = p;
  return a;
}

DispArg DispArg::Ref(LONG* p) {
  DispArg a;
  a.v_.vt = VT_BYREF | VT_I4;
  a.v_.plVal = p;
  return a;
}

// ---- The driver ----------------------------------------------------------------------------------

bool CComDispatchDriverCached::ExactLess::operator()(const _bstr_t& a, const _bstr_t& b) const {
  // A null name sorts before every other, and equals only another null name.
  if (!a || !b) return !a && !!b;
  // Views with explicit lengths order by UTF-16 code unit and keep characters after an embedded
  // null. For example, L"Init" sorts before L"init" because 'I' is 0x49 and 'i' is 0x69, and
  // L"Ini" sorts before L"Init" as its prefix.
  std::wstring_view x(a.GetBSTR(), a.length()), y(b.GetBSTR(), b.length());
  return x < y;
}

CComDispatchDriverCached::CComDispatchDriverCached() = default;

CComDispatchDriverCached::CComDispatchDriverCached(IDispatch* p) : p_(p) {
  if (p_) p_->AddRef();
}

CComDispatchDriverCached::CComDispatchDriverCached(const CComDispatchDriverCached& other)
    : m_hrLastInvoke(other.m_hrLastInvoke), p_(other.p_), cache_(other.cache_) {
  if (p_) p_->AddRef();
}

CComDispatchDriverCached& CComDispatchDriverCached::operator=(const CComDispatchDriverCached& other) {
  if (this == &other) return *this;
  // The new reference is added before the old one is released, so assigning from a driver that
  // holds the same object never drops its count to zero in between.
  if (other.p_) other.p_->AddRef();
  if (p_) p_->Release();
  p_ = other.p_;
  // The cache goes with the object, since its ids were given by that object.
  cache_ = other.cache_;
  m_hrLastInvoke = other.m_hrLastInvoke;
  return *this;
}

CComDispatchDriverCached::~CComDispatchDriverCached() {
  cache_.clear();
  if (p_) p_->Release();
}

void CComDispatchDriverCached::Bind(IDispatch* p) {
  // Same add-before-release order as assignment, so rebinding the current object keeps it alive.
  // The cache is then emptied because its ids came from the former object.
  if (p) p->AddRef();
  if (p_) p_->Release();
  p_ = p;
  cache_.clear();
}

bool CComDispatchDriverCached::IsNameCached(const _bstr_t& name) const { return cache_.count(name) != 0; }

DISPID CComDispatchDriverCached::GetIDOfName(const wchar_t* name, bool showError) {
  _bstr_t key(name);
  // A non-null name that yields a null key means the BSTR allocation failed, which is raised
  // instead of being looked up as the null name. A null name stays a null key.
  if (name && !key) _com_issue_error(E_OUTOFMEMORY);
  auto found = cache_.find(key);
  if (found != cache_.end()) return found->second;

  DISPID id = -1;
  // Without a bound object the lookup fails the same way as an unknown name, including the box.
  if (p_) {
    LPOLESTR names[1] = {key.GetBSTR()};
    DISPID asked = -1;
    // Only S_OK counts as found. S_FALSE, other success codes and every failure leave id at -1 and
    // cache nothing, so the next call asks the object again and shows the box again.
    if (p_->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &asked) == S_OK) {
      id = asked;
      cache_.emplace(key, id);
    }
  }
  if (id == -1 && showError) {
    MessageBox(0, std::wstring(kFailedToFindMethod) + (name ? name : L""), kDispatchDriverErrorCaption,
               MB_ICONERROR | MB_OK);
  }
  return id;
}

HRESULT CComDispatchDriverCached::GetIndexedProperty(DISPID dispid, VARIANT* args, UINT count, VARIANT* result) {
  if (!p_) return E_POINTER;
  // No named argument is passed, so this call cannot serve as a property put. The args must
  // already be last-first, and they stay owned by the caller.
  DISPPARAMS params{args, nullptr, count, 0};
  return p_->Invoke(dispid, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &params, result, nullptr,
                    nullptr);
}

HRESULT CComDispatchDriverCached::Invoke(DISPID id, WORD flags, std::span<const DispArg> args, bool put,
                                         VARIANT* result) {
  if (!p_) return E_POINTER;
  // The callee takes the arguments last-first. The VARIANTs are shallow views of the DispArgs,
  // which own and clear them.
  std::vector<VARIANT> packed;
  packed.reserve(args.size());
  // For Args(a, b, c) the callee sees rgvarg[0]=c, rgvarg[1]=b, rgvarg[2]=a. The views in packed
  // are only valid while args lives.
  for (auto it = args.rbegin(); it != args.rend(); ++it) packed.push_back(it->Value());
  DISPID named = DISPID_PROPERTYPUT;
  // For a put, the single named argument DISPID_PROPERTYPUT marks rgvarg[0], the value, as the new
  // property value, as IDispatch requires for property puts. An empty list passes a null array.
  DISPPARAMS params{packed.empty() ? nullptr : packed.data(), put ? &named : nullptr,
                    static_cast<UINT>(packed.size()), put ? 1u : 0u};
  return p_->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}

bool CComDispatchDriverCached::CallMethod(const wchar_t* name, std::span<const DispArg> args, _variant_t* result,
                                          bool showError, bool raise) {
  // Clearing first means a caller never sees a stale value when the name cannot be resolved.
  if (result) result->Clear();
  DISPID id = GetIDOfName(name, showError);
  if (id == -1) return false;
  m_hrLastInvoke = Invoke(id, DISPATCH_METHOD, args, false, result);
  if (FAILED(m_hrLastInvoke) && raise) _com_issue_error(m_hrLastInvoke);
  // With raise off, true is returned even when the invocation failed; the outcome is read from
  // GetLastInvokeResult.
  return true;
}

bool CComDispatchDriverCached::GetProperty(const wchar_t* name, _variant_t* result, bool raise) {
  if (result) result->Clear();
  // Property lookups always report a missing name with the message box.
  DISPID id = GetIDOfName(name, true);
  if (id == -1) return false;
  m_hrLastInvoke = Invoke(id, DISPATCH_PROPERTYGET, {}, false, result);
  if (FAILED(m_hrLastInvoke) && raise) _com_issue_error(m_hrLastInvoke);
  return true;
}

bool CComDispatchDriverCached::GetPropertyIndexed(const wchar_t* name, std::span<const DispArg> args,
                                                  _variant_t* result, bool raise) {
  if (result) result->Clear();
  DISPID id = GetIDOfName(name, true);
  if (id == -1) return false;
  // Same last-first packing as Invoke, but sent through GetIndexedProperty, which passes no named
  // argument.
  std::vector<VARIANT> packed;
  packed.reserve(args.size());
  for (auto it = args.rbegin(); it != args.rend(); ++it) packed.push_back(it->Value());
  m_hrLastInvoke = GetIndexedProperty(id, packed.empty() ? nullptr : packed.data(),
                                      static_cast<UINT>(packed.size()), result);
  if (FAILED(m_hrLastInvoke) && raise) _com_issue_error(m_hrLastInvoke);
  return true;
}

bool CComDispatchDriverCached::PutProperty(const wchar_t* name, const DispArg& value, bool raise) {
  DISPID id = GetIDOfName(name, true);
  if (id == -1) return false;
  const VARTYPE vt = value.Value().vt;
  // VT_TYPEMASK strips the array and by-reference bits. VT_ARRAY|VT_BSTR gives base VT_BSTR but
  // still counts as by reference through the array bit, while a plain VT_BSTR or VT_I2 does not.
  const VARTYPE base = vt & VT_TYPEMASK;
  const bool byReference =
      base == VT_DISPATCH || base == VT_UNKNOWN || (vt & VT_ARRAY) != 0 || (vt & VT_BYREF) != 0;
  std::span<const DispArg> one(&value, 1);
  HRESULT hr = E_FAIL;
  if (byReference) hr = Invoke(id, DISPATCH_PROPERTYPUTREF, one, true, nullptr);
  // When PUTREF fails, the value is sent again by PUT. The stored status is that of the last
  // attempt, so a successful fallback leaves S_OK.
  if (!byReference || FAILED(hr)) hr = Invoke(id, DISPATCH_PROPERTYPUT, one, true, nullptr);
  m_hrLastInvoke = hr;
  if (FAILED(hr) && raise) _com_issue_error(hr);
  return true;
}

// ---- Accepting results ---------------------------------------------------------------------------

namespace {

// The value itself, read through one reference level; null for an array.
const VARIANT* Scalar(const VARIANT& v, VARIANT& scratch) {
  // The array bit is checked on the outer VARIANT and again on what it refers to. Neither an
  // array, a reference to an array nor a second reference level is read as a scalar.
  if (v.vt & VT_ARRAY) return nullptr;
  const VARIANT* d = VariantDeref(&v, &scratch);
  if (!d || (d->vt & (VT_ARRAY | VT_BYREF))) return nullptr;
  return d;
}

// Replaces a by-reference result by an owned copy of what it refers to.
void OwnValue(_variant_t& v) {
  if (!(v.vt & VT_BYREF)) return;
  _variant_t owned;
  // VariantCopyInd copies the referenced value, so the result no longer points into someone else's
  // storage. If the copy fails the result is emptied, and each Accept* then returns its empty
  // value.
  if (FAILED(VariantCopyInd(&owned, &v))) {
    v.Clear();
    return;
  }
  v = std::move(owned);
}

}  // namespace

VARIANT_BOOL CComDispatchDriverCached::AcceptFlag(const VARIANT& v) {
  VARIANT scratch;
  VariantInit(&scratch);
  const VARIANT* d = Scalar(v, scratch);
  // Only an exact VT_BOOL is accepted; a VT_I2 holding -1 still gives VARIANT_FALSE.
  return d && d->vt == VT_BOOL ? d->boolVal : VARIANT_FALSE;
}

SHORT CComDispatchDriverCached::AcceptShort(const VARIANT& v) {
  VARIANT scratch;
  VariantInit(&scratch);
  const VARIANT* d = Scalar(v, scratch);
  return d && d->vt == VT_I2 ? d->iVal : 0;
}

LONG CComDispatchDriverCached::AcceptLong(const VARIANT& v) {
  VARIANT scratch;
  VariantInit(&scratch);
  const VARIANT* d = Scalar(v, scratch);
  return d && d->vt == VT_I4 ? d->lVal : 0;
}

_bstr_t CComDispatchDriverCached::AcceptText(_variant_t& v) {
  OwnValue(v);
  if (v.vt != VT_BSTR) return _bstr_t();
  BSTR s = v.bstrVal;
  // Resetting v stops its destructor from freeing the string now owned by the returned _bstr_t,
  // which was attached without a copy.
  v.bstrVal = nullptr;
  v.vt = VT_EMPTY;
  return _bstr_t(s, false);
}

ComPtr<IDispatch> CComDispatchDriverCached::AcceptObject(_variant_t& v) {
  OwnValue(v);
  ComPtr<IDispatch> out;
  // A refused value is left untouched in v, so the caller can still try another Accept* on it.
  if (v.vt != VT_DISPATCH) return out;
  // The VARIANT's reference passes to out, so the object's count is unchanged.
  out.Attach(v.pdispVal);
  v.pdispVal = nullptr;
  v.vt = VT_EMPTY;
  return out;
}

ComPtr<IUnknown> CComDispatchDriverCached::AcceptUnknown(_variant_t& v) {
  OwnValue(v);
  ComPtr<IUnknown> out;
  if (v.vt != VT_UNKNOWN) return out;
  out.Attach(v.punkVal);
  v.punkVal = nullptr;
  v.vt = VT_EMPTY;
  return out;
}

_variant_t CComDispatchDriverCached::AcceptTable(_variant_t& v, std::initializer_list<VARTYPE> types,
                                                 bool requireArray) {
  OwnValue(v);
  const VARTYPE base = v.vt & VT_TYPEMASK;
  bool typeOk = false;
  // An empty types list accepts nothing.
  for (VARTYPE t : types) typeOk = typeOk || base == t;
  // Without requireArray a scalar of a listed type is accepted too, for example a plain VT_BSTR
  // with {VT_BSTR}.
  if (!typeOk || (requireArray && !(v.vt & VT_ARRAY))) return _variant_t();
  _variant_t out;
  // Attach moves the contents and leaves v VT_EMPTY, so the value is taken over rather than
  // copied.
  out.Attach(v);
  return out;
}
