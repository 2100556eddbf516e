/*
 * Implements the late-bound dispatch machinery that every object here shares. ClassInfo keeps a
 * table of members indexed by upper-cased name and by dispatch id. Object answers GetIDsOfNames
 * and Invoke from that table: Invoke puts the DISPPARAMS into natural order in a Call and runs the
 * chosen handler. It then turns any thrown Error, _com_error or std::exception into Automation
 * error information. Call lets a handler read arguments with coercion and write back through
 * by-reference arguments. PickIndex and ReturnEnum serve collection members that index by number
 * or name and hand out enumerators.
 */
#include "Platform/Office/Object.h"

#include <exception>
#include <new>

#include "Platform/Com/Enum.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/Locale.h"
#include "Platform/OleAuto/Strings.h"

namespace office {

// Both forms only throw; Invoke catches the Error and reports its code and text to the caller.
void Fail(HRESULT hr, std::wstring text) { throw Error{hr, std::move(text)}; }
void Fail(std::wstring text) { throw Error{E_FAIL, std::move(text)}; }

// ---- Call ----------------------------------------------------------------------------------------

namespace {

// Automation marks a left-out optional argument as VT_ERROR with DISP_E_PARAMNOTFOUND. A null
// pointer is a gap that Invoke left while placing named arguments.
bool IsMissing(const VARIANT* v) {
  if (!v) return true;
  const VARIANT& r = ReferencedVariant(*v);
  return r.vt == VT_ERROR && r.scode == DISP_E_PARAMNOTFOUND;
}

// Follows one by-reference level into scratch, then converts with default flags. A null
// dereference and a failed conversion both fail as a type mismatch.
_variant_t Coerced(const VARIANT& v, VARTYPE vt) {
  _variant_t out;
  VARIANT scratch;
  VariantInit(&scratch);
  const VARIANT* src = VariantDeref(&v, &scratch);
  if (!src) Fail(DISP_E_TYPEMISMATCH, L"Type mismatch.");
  if (FAILED(VariantChangeType(&out, src, 0, vt))) Fail(DISP_E_TYPEMISMATCH, L"Type mismatch.");
  return out;
}

}  // namespace

// An index past the argument count counts as missing, so the fallback forms also answer for
// arguments that were never passed.
bool Call::Has(std::size_t i) const { return i < args_.size() && !IsMissing(args_[i]); }

const VARIANT& Call::Arg(std::size_t i) const {
  if (!Has(i)) Fail(DISP_E_PARAMNOTFOUND, L"Argument not optional.");
  return ReferencedVariant(*args_[i]);
}

// Returns an empty variant when the dereference yields nothing, instead of failing.
_variant_t Call::Value(std::size_t i) const {
  VARIANT scratch;
  VariantInit(&scratch);
  const VARIANT* v = VariantDeref(&Arg(i), &scratch);
  return v ? _variant_t(*v) : _variant_t();
}

std::wstring Call::Text(std::size_t i) const {
  _variant_t v = Coerced(Arg(i), VT_BSTR);
  return BstrToWstring(v.bstrVal);
}
// The fallback is used only when the argument is missing; a given argument that does not convert
// still fails.
std::wstring Call::Text(std::size_t i, std::wstring_view fallback) const {
  return Has(i) ? Text(i) : std::wstring(fallback);
}
LONG Call::Long(std::size_t i) const { return Coerced(Arg(i), VT_I4).lVal; }
LONG Call::Long(std::size_t i, LONG fallback) const { return Has(i) ? Long(i) : fallback; }
double Call::Double(std::size_t i) const { return Coerced(Arg(i), VT_R8).dblVal; }
double Call::Double(std::size_t i, double fallback) const { return Has(i) ? Double(i) : fallback; }
bool Call::Bool(std::size_t i) const { return Coerced(Arg(i), VT_BOOL).boolVal != VARIANT_FALSE; }
bool Call::Bool(std::size_t i, bool fallback) const { return Has(i) ? Bool(i) : fallback; }

// Checks run in order: missing, empty or null gives null, then a dispatch pointer is used as
// given. Next an IUnknown is asked for IDispatch, and a null IUnknown counts as Nothing. Anything
// else, including an IUnknown without IDispatch, fails.
ComPtr<IDispatch> Call::Object(std::size_t i) const {
  if (!Has(i)) return nullptr;
  VARIANT scratch;
  VariantInit(&scratch);
  const VARIANT* v = VariantDeref(&Arg(i), &scratch);
  if (!v || v->vt == VT_EMPTY || v->vt == VT_NULL) return nullptr;
  if (v->vt == VT_DISPATCH) return ComPtr<IDispatch>(v->pdispVal);
  if (v->vt == VT_UNKNOWN && v->punkVal) {
    ComPtr<IDispatch> d;
    if (SUCCEEDED(v->punkVal->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(d.put())))) return d;
  }
  if (v->vt == VT_UNKNOWN && !v->punkVal) return nullptr;
  Fail(DISP_E_TYPEMISMATCH, L"Type mismatch: an object was expected.");
}

// A slot out of range or missing is ignored.
void Call::SetOut(std::size_t i, const _variant_t& value) {
  if (i >= args_.size() || !args_[i]) return;
  VARIANT& target = ReferencedVariant(*args_[i]);
  if (!(target.vt & VT_BYREF)) {
    // A VARIANT passed by reference to the caller's VARIANT: replace it whole.
    if (&target != args_[i]) {
      VariantClear(&target);
      VariantCopy(&target, &value);
    }
    return;
  }
  const VARTYPE base = target.vt & ~VT_BYREF;
  _variant_t converted;
  if (base == VT_VARIANT) return;  // ReferencedVariant has followed it already
  // Conversion happens before any write, so a value that does not convert leaves the caller's
  // storage untouched.
  if (FAILED(VariantChangeType(&converted, &value, 0, base))) Fail(DISP_E_TYPEMISMATCH, L"Type mismatch.");
  switch (base) {
    case VT_BSTR:
      // A fresh copy is allocated because converted frees its own string when it goes out of
      // scope.
      SysFreeString(*target.pbstrVal);
      *target.pbstrVal = converted.bstrVal ? SysAllocString(BstrToWstring(converted.bstrVal)) : nullptr;
      break;
    case VT_BOOL: *target.pboolVal = converted.boolVal; break;
    case VT_I2: *target.piVal = converted.iVal; break;
    case VT_I4: *target.plVal = converted.lVal; break;
    case VT_R8: *target.pdblVal = converted.dblVal; break;
    case VT_DATE: *target.pdate = converted.date; break;
    case VT_DISPATCH:
      // The old object is released and the new one AddRef'd, since converted drops its own
      // reference at scope end.
      if (*target.ppdispVal) (*target.ppdispVal)->Release();
      *target.ppdispVal = converted.pdispVal;
      if (converted.pdispVal) converted.pdispVal->AddRef();
      break;
    // Any other by-reference type fails even though the conversion succeeded, and the target stays
    // unchanged.
    default: Fail(DISP_E_TYPEMISMATCH, L"Type mismatch.");
  }
}

// ---- ClassInfo -------------------------------------------------------------------------------------

const Member* ClassInfo::ByName(std::wstring_view name) const {
  // Member names are short and ASCII: those are upper-cased in place, without a heap block (every
  // call by name comes here); any other name takes the full rule.
  wchar_t buffer[64];
  // Names longer than the buffer, or holding any character at or above 0x80, fall back to ToUpper.
  // For example, "name" becomes "NAME" in the buffer.
  bool ascii = name.size() <= std::size(buffer);
  for (std::size_t i = 0; ascii && i < name.size(); ++i) {
    const wchar_t c = name[i];
    if (c >= 0x80) ascii = false;
    else buffer[i] = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
  }
  // byName_ uses std::less<>, so the buffer view is looked up without building a std::wstring.
  auto it = ascii ? byName_.find(std::wstring_view(buffer, name.size())) : byName_.find(ToUpper(name));
  return it == byName_.end() ? nullptr : &members_[it->second];
}

const Member* ClassInfo::ById(DISPID id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : &members_[it->second];
}

// An existing name returns its member and ignores `id`, so the first declaration's id stays.
// members_ is a deque, so the returned reference survives later push_backs.
Member& ClassInfo::Slot(const wchar_t* name, DISPID id) {
  std::wstring key = ToUpper(name);
  auto it = byName_.find(key);
  if (it != byName_.end()) return members_[it->second];
  if (id == DISPID_UNKNOWN) {
    while (byId_.count(nextId_)) ++nextId_;
    id = nextId_++;
  }
  members_.push_back(Member{name, id, {}, {}, {}, {}});
  byName_[key] = members_.size() - 1;
  byId_[id] = members_.size() - 1;
  return members_.back();
}

// ---- Object ------------------------------------------------------------------------------------------

HRESULT Object::QueryInterface(REFIID riid, void** ppv) {
  // The native id hands out the Object pointer itself, which Native reads back as Object*.
  // QueryMore must AddRef on success, because the AddRef below is skipped for it.
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IUnknown::kIid || riid == IDispatch::kIid) {
    *ppv = static_cast<IDispatch*>(this);
  } else if (riid == kNativeObjectIid) {
    *ppv = this;
  } else {
    return QueryMore(riid, ppv);
  }
  AddRef();
  return S_OK;
}

ULONG Object::Release() {
  // acq_rel makes every earlier write by other threads visible before the final reference deletes
  // the object.
  ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

// No type information is offered, so clients must bind through GetIDsOfNames.
HRESULT Object::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

HRESULT Object::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo) *ppTInfo = nullptr;
  return E_NOTIMPL;
}

// names[0] is the member; each later name is a parameter mapped to its zero-based position, which
// Invoke takes as a named-argument id. With params {"Index","Name"}, "name" maps to 1. Unknown
// names get DISPID_UNKNOWN and make the result DISP_E_UNKNOWNNAME, but the other ids are still
// filled.
HRESULT Object::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  if (count == 0) return S_OK;
  const Member* m = names[0] ? Info().ByName(names[0]) : nullptr;
  HRESULT hr = S_OK;
  ids[0] = m ? m->id : DISPID_UNKNOWN;
  if (!m) hr = DISP_E_UNKNOWNNAME;
  for (UINT k = 1; k < count; ++k) {
    ids[k] = DISPID_UNKNOWN;
    if (m && names[k]) {
      for (std::size_t p = 0; p < m->params.size(); ++p)
        if (EqualsNoCase(m->params[p], names[k])) ids[k] = static_cast<DISPID>(p);
    }
    if (ids[k] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

void Object::CheckAlive() const {
  if (detached_) Fail(OFFICE_E_DELETED, L"The object has been deleted.");
}

namespace {

HRESULT Report(HRESULT hr, const std::wstring& text, const std::wstring& source, EXCEPINFO* ei) {
  // A success code is turned into E_FAIL so a reported failure never reads as success.
  if (SUCCEEDED(hr)) hr = E_FAIL;
  if (ei) {
    ClearExcepInfo(ei);
    ei->scode = hr;
    ei->bstrSource = SysAllocString(source);
    ei->bstrDescription = SysAllocString(text);
    // With an EXCEPINFO the description travels there, so the thread's error object is cleared to
    // avoid a stale one.
    SetErrorInfo(0, nullptr);
    return DISP_E_EXCEPTION;
  }
  return FailWithError(hr, text, source);
}

}  // namespace

// Handler choice: a put flag takes only the put handler. DISPATCH_METHOD prefers the method
// handler. Otherwise a get or method flag takes the get handler, so a property without a method
// handler still answers a method-style call.
HRESULT Object::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO* ei,
                       UINT* argErr) {
  const Member* m = Info().ById(id);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const MemberFn* fn = nullptr;
  bool isGet = false;
  if (put) {
    if (m->put) fn = &m->put;
  } else if ((flags & DISPATCH_METHOD) && m->method) {
    fn = &m->method;
  } else if ((flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) && m->get) {
    fn = &m->get;
    isGet = true;
  }
  if (!fn) return DISP_E_MEMBERNOTFOUND;

  // rgvarg holds arguments in reverse order with named ones first. With cArgs 3 and cNamedArgs 1,
  // rgvarg[0] is named, and rgvarg[2] and rgvarg[1] become args[0] and args[1].
  const UINT total = dp ? dp->cArgs : 0;
  const UINT named = dp ? dp->cNamedArgs : 0;
  if (named > total || (total && !dp->rgvarg) || (named && !dp->rgdispidNamedArgs)) return E_INVALIDARG;
  const UINT positional = total - named;
  std::vector<VARIANT*> args;
  for (UINT k = 0; k < positional; ++k) args.push_back(&dp->rgvarg[total - 1 - k]);
  VARIANT* putValue = nullptr;
  for (UINT k = 0; k < named; ++k) {
    DISPID which = dp->rgdispidNamedArgs[k];
    if (which == DISPID_PROPERTYPUT && put) {
      putValue = &dp->rgvarg[k];
      continue;
    }
    // A named id must index a declared parameter. A member with no parameters rejects every named
    // argument except the put value.
    if (which < 0 || static_cast<std::size_t>(which) >= std::max<std::size_t>(m->params.size(), 1) ||
        m->params.empty()) {
      if (argErr) *argErr = k;
      return DISP_E_PARAMNOTFOUND;
    }
    // Gaps left by resizing are null and read as missing arguments.
    if (args.size() <= static_cast<std::size_t>(which)) args.resize(static_cast<std::size_t>(which) + 1, nullptr);
    args[static_cast<std::size_t>(which)] = &dp->rgvarg[k];
  }
  if (put) {
    // Without a DISPID_PROPERTYPUT named argument, the last positional argument is taken as the
    // value, and the value always goes last.
    if (!putValue && !args.empty()) {
      putValue = args.back();
      args.pop_back();
    }
    if (!putValue) return DISP_E_PARAMNOTFOUND;
    args.push_back(putValue);
  }
  // A read without parameters of its own hands its arguments to the default member of its result.
  std::vector<VARIANT*> passOn;
  if (isGet && m->params.empty() && !args.empty()) passOn.swap(args);

  Call call(flags, std::move(args));
  try {
    // Inside the try, so a detached object reports OFFICE_E_DELETED like any other failure.
    CheckAlive();
    (*fn)(*this, call);
  } catch (const Error& e) {
    return Report(e.hr, e.text, ErrorSource(), ei);
  } catch (const _com_error& e) {
    _bstr_t description = e.Description();
    std::wstring text = description.length() ? description.str() : e.ErrorMessage();
    return Report(e.Error(), text, ErrorSource(), ei);
  } catch (const std::exception& e) {
    return Report(E_FAIL, Utf8ToWide(e.what()), ErrorSource(), ei);
  }
  if (!passOn.empty()) {
    // Only an object result can take the extra arguments. They are reversed back into DISPPARAMS
    // order as bitwise VARIANT copies, so nothing is released twice.
    if (call.result.vt != VT_DISPATCH || !call.result.pdispVal) return DISP_E_BADPARAMCOUNT;
    std::vector<VARIANT> reversed;
    for (auto it = passOn.rbegin(); it != passOn.rend(); ++it) reversed.push_back(**it);
    DISPPARAMS inner{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    ComPtr<IDispatch> target(call.result.pdispVal);
    return target->Invoke(DISPID_VALUE, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET | DISPATCH_METHOD,
                          &inner, result, ei, argErr);
  }
  // Ownership of the result's contents moves to the caller's VARIANT.
  if (result) {
    VariantInit(result);
    *result = call.result.Detach();
  }
  return S_OK;
}

// Adds the connection-point container to the interfaces Object answers.
HRESULT EventSource::QueryMore(REFIID riid, void** ppv) {
  if (riid == IConnectionPointContainer::kIid) {
    *ppv = static_cast<IConnectionPointContainer*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// ---- Helpers -------------------------------------------------------------------------------------------

std::size_t PickIndex(const VARIANT& index, std::size_t count, const std::function<std::wstring(std::size_t)>& nameOf,
                      const wchar_t* what) {
  // Walks every item and returns the first whose name matches without regard to case.
  return PickIndex(
      index, count,
      [&](const std::wstring& name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < count; ++i)
          if (EqualsNoCase(nameOf(i), name)) return i;
        return std::nullopt;
      },
      what);
}

std::size_t PickIndex(const VARIANT& index, std::size_t count, const NameLookup& findName, const wchar_t* what) {
  VARIANT scratch;
  VariantInit(&scratch);
  const VARIANT* v = VariantDeref(&index, &scratch);
  if (v && v->vt == VT_BSTR) {
    std::wstring name = BstrToWstring(v->bstrVal);
    // A position that findName reports at or beyond `count` counts as not found.
    if (std::optional<std::size_t> found = findName(name); found && *found < count) return *found;
    Fail(DISP_E_BADINDEX, std::wstring(L"The requested member of the collection does not exist: ") + what + L" \"" +
                              name + L"\".");
  }
  _variant_t number;
  if (!v || FAILED(VariantChangeType(&number, v, 0, VT_I4))) Fail(DISP_E_TYPEMISMATCH, L"Type mismatch.");
  // Numbers count from 1: index 3 with count 5 returns 2, while 0 or 6 fails with DISP_E_BADINDEX.
  if (number.lVal < 1 || static_cast<std::size_t>(number.lVal) > count)
    Fail(DISP_E_BADINDEX, std::wstring(L"The requested member of the collection does not exist: ") + what + L" " +
                              std::to_wstring(number.lVal) + L".");
  return static_cast<std::size_t>(number.lVal - 1);
}

void ReturnEnum(Call& call, std::vector<_variant_t> items, IUnknown* owner) {
  IUnknown* unk = nullptr;
  // The enumerator is handed `owner`, and its IUnknown becomes the result.
  if (FAILED(NewEnumVariant(std::move(items), &unk, owner))) Fail(E_OUTOFMEMORY, L"Out of memory.");
  call.result.Clear();
  call.result.vt = VT_UNKNOWN;
  call.result.punkVal = unk;
}

namespace {

// The items of an enumerator, made as it hands them out.
struct LazyItems {
  std::function<_variant_t(std::size_t)> itemAt;
  std::size_t count;

  std::size_t Count() const { return count; }
  // Errors raised by itemAt, and out-of-memory, become HRESULTs for the enumerator's Next.
  HRESULT CopyAt(std::size_t pos, VARIANT* dest) const {
    VariantInit(dest);
    try {
      *dest = itemAt(pos).Detach();
    } catch (const Error& e) {
      return e.hr;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  static void Destroy(VARIANT* item) { VariantClear(item); }
};
using LazyEnum = PositionEnum<IEnumVARIANT, VARIANT, LazyItems>;

}  // namespace

void ReturnEnum(Call& call, std::size_t count, std::function<_variant_t(std::size_t)> itemAt, IUnknown* owner) {
  // The items are shared and const, so every clone of the enumerator uses the same itemAt and
  // count.
  auto items = std::make_shared<const LazyItems>(LazyItems{std::move(itemAt), count});
  ComPtr<LazyEnum> e = CreateInstance<LazyEnum>(std::move(items), ComPtr<IUnknown>(owner));
  if (!e) Fail(E_OUTOFMEMORY, L"Out of memory.");
  IUnknown* unk = nullptr;
  // The QueryInterface reference goes into the result; `e` drops its own reference at scope end.
  if (FAILED(e->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(&unk)))) Fail(E_OUTOFMEMORY, L"Out of memory.");
  call.result.Clear();
  call.result.vt = VT_UNKNOWN;
  call.result.punkVal = unk;
}

}  // namespace office
