/*
 * Implements table-driven IDispatch: a process-wide registry of tables by interface id, member
 * lookups by id, kind and name, a consistency check, GetIDsOfNames and Invoke. Call maps a
 * DISPPARAMS onto the member's declared parameters. Positional arguments are read from the end of
 * rgvarg and named ones by parameter index. Optional parameters get defaults or the missing
 * marker, and inputs are coerced to declared types in a fixed slot array before the member's thunk
 * runs. After a successful call every out value is converted to its caller's type before any is
 * stored, so one bad conversion writes nothing; the retval slot then moves into the result.
 * CoerceEventArguments applies the same coercion to event arguments given first to last.
 */
#include "Platform/Com/DispatchTable.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/Bstr.h"
#include "Platform/OleAuto/Locale.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/OleAuto/Wrappers.h"

// Returns an owned VARIANT that the caller must clear. For example, 5 becomes VT_I4 while
// 5000000000 becomes VT_I8; a null text gives an empty BSTR; None gives the missing marker.
VARIANT DispDefault::ToVariant() const {
  VARIANT v;
  VariantInit(&v);
  switch (kind) {
    case Integer:
      if (integer >= INT32_MIN && integer <= INT32_MAX) {
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(integer);
      } else {
        v.vt = VT_I8;
        v.llVal = integer;
      }
      break;
    case Real:
      v.vt = VT_R8;
      v.dblVal = real;
      break;
    case Boolean:
      v.vt = VT_BOOL;
      v.boolVal = integer ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case Text:
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocString(std::wstring_view(text ? text : L""));
      break;
    case None:
      v.vt = VT_ERROR;
      v.scode = DISP_E_PARAMNOTFOUND;
      break;
  }
  return v;
}

// ---- tables by interface id ---------------------------------------------------------------------

namespace {

struct KnownInterfaces {
  std::mutex mu;
  std::unordered_map<IID, const DispatchTable*> tables;
};

KnownInterfaces& Known() {
  // The registry is never destroyed, so it stays usable by code that runs during static
  // destruction.
  static auto* known = new KnownInterfaces;
  return *known;
}

}  // namespace

bool RegisterDispatchInterface(const DispatchTable& table) {
  std::lock_guard<std::mutex> lock(Known().mu);
  // emplace keeps the first table registered for an IID and ignores later ones, yet still returns
  // true. Only the pointer is stored, so the table must outlive every lookup.
  Known().tables.emplace(table.Iid(), &table);
  return true;
}

const DispatchTable* FindDispatchInterface(const IID& iid) {
  std::lock_guard<std::mutex> lock(Known().mu);
  auto it = Known().tables.find(iid);
  return it == Known().tables.end() ? nullptr : it->second;
}

// ---- lookups --------------------------------------------------------------------------------

const DispMember* DispatchTable::Find(DISPID id, DispKind kind) const {
  // A linear scan; with duplicates the first match wins.
  for (const DispMember& m : Members())
    if (m.id == id && m.kind == kind) return &m;
  return nullptr;
}

// Precedence is PUTREF, then PUT, then METHOD, then PROPERTYGET. With
// DISPATCH_METHOD|DISPATCH_PROPERTYGET, a method declared under the id is chosen over a getter.
const DispMember* DispatchTable::FindForInvoke(DISPID id, WORD flags) const {
  const DispMember* m = nullptr;
  if ((flags & DISPATCH_PROPERTYPUTREF) && (m = Find(id, DispKind::PropertyPutRef))) return m;
  if ((flags & DISPATCH_PROPERTYPUT) && (m = Find(id, DispKind::PropertyPut))) return m;
  // A requested put never falls back to a method or getter with the same id.
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return nullptr;
  if ((flags & DISPATCH_METHOD) && (m = Find(id, DispKind::Method))) return m;
  if ((flags & DISPATCH_PROPERTYGET) && (m = Find(id, DispKind::PropertyGet))) return m;
  return nullptr;
}

const DispMember* DispatchTable::FindAny(DISPID id) const {
  if (const DispMember* m = Find(id, DispKind::Method)) return m;
  if (const DispMember* m = Find(id, DispKind::PropertyGet)) return m;
  if (const DispMember* m = Find(id, DispKind::PropertyPut)) return m;
  return Find(id, DispKind::PropertyPutRef);
}

const DispMember* DispatchTable::FindByName(std::wstring_view name) const {
  for (const DispMember& m : Members())
    if (m.name && EqualsNoCase(m.name, name)) return &m;
  return nullptr;
}

DISPID DispatchTable::IdOfName(std::wstring_view name) const {
  const DispMember* m = FindByName(name);
  return m ? m->id : DISPID_UNKNOWN;
}

// Returns an empty string when the table is consistent, otherwise a message naming the first
// problem found.
std::wstring DispatchTable::Validate() const {
  auto members = Members();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const DispMember& a = members[i];
    if (!a.name || !*a.name) return L"a member without a name (id " + std::to_wstring(a.id) + L")";
    // Only parameters before the last one are checked, so a retval may appear only in last
    // position.
    for (int p = 0; p + 1 < a.paramCount; ++p)
      if (a.params[p].IsRetval()) return std::wstring(a.name) + L": the result is not the last parameter";
    for (std::size_t j = i + 1; j < members.size(); ++j) {
      const DispMember& b = members[j];
      if (!b.name) continue;
      bool sameName = EqualsNoCase(a.name, b.name);
      // A getter and a setter may share one name and one id; only the same id with the same kind
      // is a duplicate.
      if (a.id == b.id && a.kind == b.kind) return std::wstring(a.name) + L": declared twice with the same kind";
      if (sameName && a.id != b.id) return std::wstring(a.name) + L": one name with two ids";
      if (!sameName && a.id == b.id)
        return std::wstring(a.name) + L" and " + b.name + L": one id for two names";
    }
  }
  return {};
}

HRESULT DispatchTable::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) const {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // Zero names succeed without touching `ids`.
  if (count == 0) return S_OK;
  if (!names || !ids) return E_INVALIDARG;
  // Every id starts as DISPID_UNKNOWN, so any name left unresolved reads that way.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const DispMember* member = names[0] ? FindByName(names[0]) : nullptr;
  if (!member) return DISP_E_UNKNOWNNAME;
  ids[0] = member->id;
  HRESULT hr = S_OK;
  // Names after the first are parameter names, answered with their parameter index. For example, a
  // member with parameters (Count, Name) asked for {"M", "name"} gives {id, 1}.
  for (UINT i = 1; i < count; ++i) {
    bool found = false;
    // Parameter names are looked up among every kind declared under the member's id.
    for (const DispMember& m : Members()) {
      if (m.id != member->id || !names[i]) continue;
      for (int p = 0; p < m.paramCount && !found; ++p) {
        if (m.params[p].name && EqualsNoCase(m.params[p].name, names[i])) {
          ids[i] = p;
          found = true;
        }
      }
      if (found) break;
    }
    // One unknown parameter name fails the whole call, but the names that matched keep their ids.
    if (!found) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// ---- invocation -----------------------------------------------------------------------------

namespace {

bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// Follows VT_BYREF | VT_VARIANT wrappers to the value they hold (a bounded walk: a malformed chain
// cannot loop).
const VARIANT* Unwrap(const VARIANT* v) {
  // At most 8 levels are followed; a longer chain stops at the eighth wrapper.
  for (int depth = 0; depth < 8 && v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal; ++depth) v = v->pvarVal;
  return v;
}

// Coerces an argument into an owned value of type `vt`. An exact type, or a VT_VARIANT parameter,
// is copied with references dereferenced; anything else goes through VariantChangeTypeEx. For
// example, BSTR "12" becomes VT_I4 12, while "twelve" fails. Overflow is kept apart from every
// other failure, which becomes DISP_E_TYPEMISMATCH.
HRESULT CoerceIn(const VARIANT* src, VARTYPE vt, VARIANT* dest, LCID lcid) {
  src = Unwrap(src);
  if ((src->vt & VT_BYREF) && !src->byref) return DISP_E_TYPEMISMATCH;
  if (vt == VT_VARIANT || static_cast<VARTYPE>(src->vt & ~VT_BYREF) == vt) {
    HRESULT hr = VariantCopyInd(dest, src);
    return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
  }
  HRESULT hr = VariantChangeTypeEx(dest, src, lcid, 0, vt);
  if (SUCCEEDED(hr)) return S_OK;
  // `dest` is reset so that its owner's cleanup sees an empty VARIANT after a failure.
  VariantInit(dest);
  return hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
}

void ZeroSlot(VARIANT* slot, VARTYPE vt) {
  std::memset(slot, 0, sizeof(*slot));
  // An out-only parameter starts as a zero value of its declared type, which the thunk writes
  // into; a VARIANT parameter starts empty.
  slot->vt = vt == VT_VARIANT ? static_cast<VARTYPE>(VT_EMPTY) : vt;
}

// Byte widths for the scalar copy in StoreThrough; 0 marks a type that is not a plain scalar.
std::size_t ScalarSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: case VT_HRESULT: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: return 8;
    default: return 0;
  }
}

bool CanStoreThrough(VARTYPE base) {
  return base == VT_VARIANT || base == VT_BSTR || base == VT_DISPATCH || base == VT_UNKNOWN ||
         base == VT_DECIMAL || (base & VT_ARRAY) || ScalarSize(base) != 0;
}

// The by-reference VARIANT an out value is written through: a VT_BYREF|VT_VARIANT that wraps
// another reference is followed to it.
VARIANT* WriteTarget(VARIANT* arg) {
  // The walk continues only while the inner VARIANT is itself a non-null reference. A
  // VT_BYREF|VT_VARIANT over a plain value is itself the target, and the value replaces that
  // VARIANT.
  for (int depth = 0; depth < 8 && arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal &&
                      (arg->pvarVal->vt & VT_BYREF) && arg->pvarVal->byref;
       ++depth)
    arg = arg->pvarVal;
  return arg;
}

// Stores `value` (already of the target's type, owned) through the reference, freeing what the
// reference held before. `value` is left empty.
void StoreThrough(VARIANT* target, VARIANT& value) {
  VARTYPE base = static_cast<VARTYPE>(target->vt & ~VT_BYREF);
  if (base == VT_VARIANT) {
    VariantClear(target->pvarVal);
    *target->pvarVal = value;
  } else if (base & VT_ARRAY) {
    if (*target->pparray) SafeArrayDestroy(*target->pparray);
    *target->pparray = value.parray;
  } else if (base == VT_BSTR) {
    SysFreeString(*target->pbstrVal);
    *target->pbstrVal = value.bstrVal;
  } else if (base == VT_DISPATCH) {
    if (*target->ppdispVal) (*target->ppdispVal)->Release();
    *target->ppdispVal = value.pdispVal;
  } else if (base == VT_UNKNOWN) {
    if (*target->ppunkVal) (*target->ppunkVal)->Release();
    *target->ppunkVal = value.punkVal;
  } else if (base == VT_DECIMAL) {
    *target->pdecVal = value.decVal;
  } else {
    // Every scalar member of the VARIANT union starts at the same offset, so copying from llVal
    // with the type's width works for each scalar type.
    std::memcpy(target->byref, &value.llVal, ScalarSize(base));
  }
  // Ownership has moved to the caller's storage, so `value` must only be reset here, never
  // cleared.
  VariantInit(&value);
}

class Slots {
 public:
  // `n` must not exceed kMaxDispParams.
  explicit Slots(int n) : n_(n) {
    for (int i = 0; i < n_; ++i) VariantInit(&v_[i]);
  }
  ~Slots() {
    for (int i = 0; i < n_; ++i) {
      // `byref` shares storage with the handle members, so a zero there means a null handle, and
      // such a slot is reset rather than cleared.
      bool nullHandle = ((v_[i].vt & VT_ARRAY) || v_[i].vt == VT_DISPATCH || v_[i].vt == VT_UNKNOWN ||
                         v_[i].vt == VT_BSTR) && !v_[i].byref;
      if (nullHandle)
        VariantInit(&v_[i]);
      else
        VariantClear(&v_[i]);
    }
  }
  VARIANT& operator[](int i) { return v_[i]; }
  VARIANT* data() { return v_; }

 private:
  int n_;
  VARIANT v_[kMaxDispParams];
};

// Keeps exceptions from leaving Invoke by turning them into HRESULTs. A _com_error's error object
// becomes the thread's error object, and its code is used when it is a failure, otherwise E_FAIL.
// bad_alloc becomes E_OUTOFMEMORY. Other std::exceptions become E_FAIL with their message, and
// anything else becomes E_UNEXPECTED.
HRESULT CallThunk(const DispMember& member, IDispatch* self, VARIANT* slots) {
  try {
    return member.thunk(self, slots);
  } catch (const _com_error& e) {
    if (IErrorInfo* info = e.ErrorInfo()) {
      SetErrorInfo(0, info);
      // ErrorInfo hands out its own reference, so it is released after SetErrorInfo.
      info->Release();
    }
    return FAILED(e.Error()) ? e.Error() : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    return FailWithError(E_FAIL, Utf8ToWide(e.what()), member.name ? member.name : L"");
  } catch (...) {
    return FailWithError(E_UNEXPECTED, L"Unexpected exception", member.name ? member.name : L"");
  }
}

}  // namespace

HRESULT DispatchTable::Invoke(IDispatch* self, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                              VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) const {
  // Only Invoke checks the IID. InvokeTaking passes take=true, which lets Call move arguments out
  // of the caller's DISPPARAMS instead of copying them.
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return Call(self, id, lcid, flags, params, pVarResult, pExcepInfo, puArgErr, false);
}

HRESULT DispatchTable::InvokeTaking(IDispatch* self, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                                    VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) const {
  return Call(self, id, lcid, flags, params, pVarResult, pExcepInfo, puArgErr, true);
}

HRESULT DispatchTable::Call(IDispatch* self, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                            VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr, bool take) const {
  DISPPARAMS empty{nullptr, nullptr, 0, 0};
  // A null DISPPARAMS is treated as a call with no arguments.
  if (!params) params = &empty;
  if (params->cNamedArgs > params->cArgs) return E_INVALIDARG;
  if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
  if (params->cNamedArgs > 0 && !params->rgdispidNamedArgs) return E_INVALIDARG;
  // An LCID of 0 falls back to the user default for the coercions below.
  if (lcid == 0) lcid = LOCALE_USER_DEFAULT;

  const DispMember* member = FindForInvoke(id, flags);
  if (!member || !member->thunk) return DISP_E_MEMBERNOTFOUND;
  const DispMember& m = *member;
  auto argError = [&](UINT index, HRESULT hr) {
    if (puArgErr) *puArgErr = index;
    return hr;
  };

  // Each index is negative when the member has no such parameter.
  const int retval = m.RetvalIndex();
  const int putValue = m.PutValueIndex();
  const UINT cArgs = params->cArgs;
  const UINT cNamed = params->cNamedArgs;
  const UINT cPositional = cArgs - cNamed;

  // Which argument (index into rgvarg) feeds each parameter; -1 when the caller left it out.
  int source[kMaxDispParams];
  for (int& s : source) s = -1;
  UINT positional = 0;
  // Positional arguments fill parameters left to right, skipping the retval and put-value
  // parameters, and are read from the end of rgvarg. For example, with cArgs=3, cNamed=1 and
  // parameters (a, b), a gets rgvarg[2] and b gets rgvarg[1]; the named arguments occupy
  // rgvarg[0..cNamed-1].
  for (int p = 0; p < m.paramCount && positional < cPositional; ++p) {
    if (p == retval || p == putValue) continue;
    source[p] = static_cast<int>(cArgs - 1 - positional);
    ++positional;
  }
  // More positional arguments than parameters that can take them.
  if (positional < cPositional) return DISP_E_BADPARAMCOUNT;
  bool namedParameters = false;
  for (UINT j = 0; j < cNamed; ++j) {
    DISPID named = params->rgdispidNamedArgs[j];
    int target = -1;
    if (named == DISPID_PROPERTYPUT) {
      target = putValue;
    } else if (named >= 0 && named < m.paramCount && named != retval && named != putValue) {
      target = named;
      namedParameters = true;
    }
    // The call is refused when a named id has no matching parameter, or when it names a parameter
    // already filled by position or by an earlier name.
    if (target < 0 || source[target] >= 0) return argError(j, DISP_E_PARAMNOTFOUND);
    source[target] = static_cast<int>(j);
  }

  // Arguments the caller left out: defaults, "missing" markers, or an error.
  for (int p = 0; p < m.paramCount; ++p) {
    if (p == retval) continue;
    bool absent = source[p] < 0;
    bool markedMissing = !absent && IsMissing(params->rgvarg[source[p]]);
    if ((absent || markedMissing) && !m.params[p].IsOptional()) {
      // A required parameter that is absent is a count error, unless it is the put value or named
      // parameters were used; those cases give DISP_E_PARAMNOTOPTIONAL.
      if (absent && p != putValue && !namedParameters) return DISP_E_BADPARAMCOUNT;
      if (markedMissing) return argError(static_cast<UINT>(source[p]), DISP_E_PARAMNOTOPTIONAL);
      return DISP_E_PARAMNOTOPTIONAL;
    }
  }

  // Bind every parameter to its slot, coercing [in] values to the declared types.
  Slots slots(m.paramCount);
  // In-out VARIANTs a taking caller handed over: they go back where they came from unless the call
  // succeeds and stores its results.
  struct Taken {
    Slots& slots;
    std::vector<std::pair<int, VARIANT*>> refs;
    bool kept = false;
    ~Taken() {
      if (kept) return;
      for (auto& [p, target] : refs) {
        *target = slots[p];
        VariantInit(&slots[p]);
      }
    }
  } taken{slots, {}};
  for (int p = 0; p < m.paramCount; ++p) {
    const DispParam& param = m.params[p];
    VARIANT& slot = slots[p];
    VARIANT* arg = source[p] >= 0 ? &params->rgvarg[source[p]] : nullptr;
    bool missing = !arg || IsMissing(*arg);
    // An out parameter needs a non-null reference to write through.
    if (arg && !missing && param.IsOut() && !(arg->vt & VT_BYREF && arg->byref))
      return argError(static_cast<UINT>(source[p]), DISP_E_TYPEMISMATCH);
    if (arg && !missing && param.IsOut()) {
      VARIANT* target = WriteTarget(arg);
      if (!CanStoreThrough(static_cast<VARTYPE>(target->vt & ~VT_BYREF)))
        return argError(static_cast<UINT>(source[p]), DISP_E_TYPEMISMATCH);
    }
    if (!param.IsIn()) {
      ZeroSlot(&slot, param.vt);
      continue;
    }
    if (missing) {
      if (param.def.kind == DispDefault::None) {
        // An optional VARIANT receives the "missing" marker.
        slot.vt = VT_ERROR;
        slot.scode = DISP_E_PARAMNOTFOUND;
        continue;
      }
      VARIANT def = param.def.ToVariant();
      HRESULT hr = CoerceIn(&def, param.vt, &slot, lcid);
      VariantClear(&def);
      if (FAILED(hr)) return DISP_E_TYPEMISMATCH;  // a default that does not fit its parameter
      continue;
    }
    // A taking caller's by-value argument of matching type is moved into the slot and the caller's
    // VARIANT is emptied, avoiding a copy.
    if (take && !(arg->vt & VT_BYREF) && (param.vt == VT_VARIANT || arg->vt == param.vt)) {
      slot = *arg;
      VariantInit(arg);
      continue;
    }
    // An in-out VARIANT that refers to a plain value is moved in as well, and recorded so that
    // Taken can return it if the call does not complete.
    if (take && param.IsOut() && param.vt == VT_VARIANT && arg->vt == (VT_BYREF | VT_VARIANT) &&
        !(arg->pvarVal->vt & VT_BYREF)) {
      slot = *arg->pvarVal;
      VariantInit(arg->pvarVal);
      taken.refs.emplace_back(p, arg->pvarVal);
      continue;
    }
    HRESULT hr = CoerceIn(arg, param.vt, &slot, lcid);
    if (FAILED(hr)) return argError(static_cast<UINT>(source[p]), hr);
  }

  // The call. Only an error object set by this member is reported.
  SetErrorInfo(0, nullptr);
  HRESULT hr = CallThunk(m, self, slots.data());
  if (FAILED(hr)) {
    ComPtr<IErrorInfo> error;
    // GetErrorInfo takes the error object off the thread, so without an EXCEPINFO it is set back
    // for the caller to fetch. No out values are stored on a failed call.
    if (GetErrorInfo(0, error.put()) == S_OK && error) {
      if (pExcepInfo) {
        FillExcepInfo(pExcepInfo, error.get(), hr);
        return DISP_E_EXCEPTION;
      }
      SetErrorInfo(0, error.get());
    }
    return hr;
  }

  // Out values: first converted to the caller's types (so that nothing is written when one does
  // not fit), then stored through the caller's references.
  VARIANT converted[kMaxDispParams];
  for (int p = 0; p < m.paramCount; ++p) VariantInit(&converted[p]);
  auto clearConverted = [&] {
    for (int p = 0; p < m.paramCount; ++p) VariantClear(&converted[p]);
  };
  for (int p = 0; p < m.paramCount; ++p) {
    if (p == retval || !m.params[p].IsOut() || source[p] < 0 || IsMissing(params->rgvarg[source[p]])) continue;
    VARIANT* target = WriteTarget(&params->rgvarg[source[p]]);
    VARTYPE base = static_cast<VARTYPE>(target->vt & ~VT_BYREF);
    // Same type, or a VARIANT target, moves the value without conversion.
    if (base == VT_VARIANT || slots[p].vt == base) {
      converted[p] = slots[p];
      VariantInit(&slots[p]);
    } else if (FAILED(VariantChangeTypeEx(&converted[p], &slots[p], lcid, 0, base))) {
      VariantInit(&converted[p]);
      // Taken values may already have moved into `converted`. They are put back into their slots
      // so that Taken's destructor returns them, and only the rest are freed.
      for (auto& [q, target] : taken.refs) {  // handed back as they are now
        slots[q] = converted[q];
        VariantInit(&converted[q]);
      }
      clearConverted();
      return argError(static_cast<UINT>(source[p]), DISP_E_TYPEMISMATCH);
    }
  }
  // From here on, every out value is known to fit, so the stores below cannot fail halfway.
  taken.kept = true;
  for (int p = 0; p < m.paramCount; ++p) {
    if (p == retval || !m.params[p].IsOut() || source[p] < 0 || IsMissing(params->rgvarg[source[p]])) continue;
    StoreThrough(WriteTarget(&params->rgvarg[source[p]]), converted[p]);
  }

  if (pVarResult) {
    // The result is initialized, not cleared; whatever it held before is overwritten.
    VariantInit(pVarResult);
    if (retval >= 0) {
      *pVarResult = slots[retval];
      VariantInit(&slots[retval]);
    }
  }
  // The thunk's own code is returned, so success codes such as S_FALSE reach the caller.
  return hr;
}

// On success the caller owns `out` and must clear it. Arguments are given first to last, and their
// count must equal the member's argument count. A reference is passed through as it is, since the
// sink writes through it; every other argument is coerced to its declared type. On failure,
// `argIndex` receives the index of the offending argument.
HRESULT CoerceEventArguments(const DispMember& member, std::span<const VARIANT> args, std::span<VARIANT> out,
                             UINT* argIndex) {
  // A short `out` span is also reported as a count error.
  if (static_cast<int>(args.size()) != member.ArgumentCount() || out.size() < args.size()) return DISP_E_BADPARAMCOUNT;
  for (std::size_t i = 0; i < args.size(); ++i) {
    VariantInit(&out[i]);
    if (member.params[i].IsOut() && !((args[i].vt & VT_BYREF) && args[i].byref)) {
      // The sink writes through this argument: it must be a reference to the caller's storage.
      for (std::size_t k = 0; k < i; ++k) VariantClear(&out[k]);
      if (argIndex) *argIndex = static_cast<UINT>(i);
      return DISP_E_TYPEMISMATCH;
    }
    if (args[i].vt & VT_BYREF) {
      out[i] = args[i];  // a reference the sink writes through: passed as it is
      continue;
    }
    HRESULT hr = CoerceIn(&args[i], member.params[i].vt, &out[i], LOCALE_USER_DEFAULT);
    if (FAILED(hr)) {
      // Only the entries already filled are cleared; out[i] itself was left empty by CoerceIn.
      for (std::size_t k = 0; k < i; ++k) VariantClear(&out[k]);  // a reference is only forgotten
      if (argIndex) *argIndex = static_cast<UINT>(i);
      return DISP_E_TYPEMISMATCH;
    }
  }
  return S_OK;
}
