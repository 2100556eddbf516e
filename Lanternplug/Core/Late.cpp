/*
 * Calls members of automation objects by name and reads the variants they return. Every failure
 * becomes a thrown _com_error: the error information carries the best description available, and
 * the thread's own error information is left cleared. Get, Put and Call go through one Invoke,
 * which turns a null object or a failed dispatch into such an error. Text, Long, Bool and the list
 * and table readers accept a variant passed by reference to a variant, following it one level.
 * Step runs any of these and turns a thrown error into false.
 */
#include "Lanternplug/Core/Late.h"

#include <limits>

#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/Strings.h"

namespace officecore::late {

// With no description, the error carries only the code. Otherwise FailWithError records the
// description as the thread's error information, and GetErrorInfo takes it back (clearing the
// thread's) and hands it to the exception.
void Raise(HRESULT hr, std::wstring_view description) {
  if (description.empty()) _com_issue_error(hr);
  FailWithError(hr, description);
  IErrorInfo* info = nullptr;
  GetErrorInfo(0, &info);
  throw _com_error(hr, info);
}

void Check(HRESULT hr, const DispatchFailure* failure) {
  if (SUCCEEDED(hr)) return;
  // The description comes from the dispatch failure if it has one, otherwise from the thread's
  // pending error information; that is cleared before raising, so no stale information stays
  // behind.
  std::wstring description = failure ? failure->description : std::wstring();
  if (description.empty()) description = TakeErrorDescription();
  SetErrorInfo(0, nullptr);
  Raise(hr, description);
}

std::wstring FailureText(const _com_error& e) {
  // The exception's description is preferred, and the system text for its code is the fallback;
  // the thread's error information is cleared either way.
  std::wstring text = e.Description().length() ? std::wstring(static_cast<const wchar_t*>(e.Description())) : L"";
  SetErrorInfo(0, nullptr);
  return text.empty() ? e.ErrorMessage() : text;
}

std::wstring CodeText(HRESULT hr) {
  // "error 0x" plus eight hex digits and the terminator take 17 of the 24 characters.
  wchar_t code[24];
  swprintf(code, 24, L"error 0x%08X", static_cast<unsigned>(hr));
  return code;
}

// Only COM errors are caught and turned into false; any other exception passes through.
bool Step(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const _com_error&) {
    SetErrorInfo(0, nullptr);
    return false;
  }
}

// Asking for IUnknown gives the object's identity pointer; a null object gives a null pointer.
ComPtr<IUnknown> Identity(IDispatch* object) {
  ComPtr<IUnknown> unknown;
  if (object) object->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(unknown.put()));
  return unknown;
}

// Two null objects, or one, are never the same object.
bool SameObject(IDispatch* a, IDispatch* b) {
  if (!a || !b) return false;
  const ComPtr<IUnknown> identity = Identity(a);
  return identity && identity == Identity(b);
}

namespace {
_variant_t Invoke(IDispatch* object, std::wstring_view name, WORD flags, std::span<const VARIANT> args) {
  // A null object is raised as an error that names the member that was asked for.
  if (!object) Raise(E_POINTER, L"Object variable not set (" + std::wstring(name) + L")");
  _variant_t result;
  DispatchFailure failure;
  Check(DispatchInvoke(object, name, flags, args, &result, &failure), &failure);
  return result;
}
// Views the list's own storage (a _variant_t has the layout of a VARIANT), so the span is only
// valid during the call it is passed to.
std::span<const VARIANT> Span(std::initializer_list<_variant_t> args) {
  return std::span<const VARIANT>(static_cast<const VARIANT*>(args.begin()), args.size());
}
}  // namespace

_variant_t Get(IDispatch* object, std::wstring_view name, std::initializer_list<_variant_t> args) {
  // Both flags are set, so a member is found whether it is a property or a method.
  return Invoke(object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, Span(args));
}

void Put(IDispatch* object, std::wstring_view name, const _variant_t& value) {
  // A shallow copy for the argument list; value still owns what it holds.
  const VARIANT arg = value;
  Invoke(object, name, DISPATCH_PROPERTYPUT, std::span<const VARIANT>(&arg, 1));
}

_variant_t Call(IDispatch* object, std::wstring_view name, std::initializer_list<_variant_t> args) {
  return Invoke(object, name, DISPATCH_METHOD, Span(args));
}

_variant_t CallArgs(IDispatch* object, std::wstring_view name, std::span<const VARIANT> args) {
  return Invoke(object, name, DISPATCH_METHOD, args);
}

ComPtr<IDispatch> Object(const VARIANT& value) {
  // Accepts an object, a reference to an object, or an IUnknown asked for IDispatch. Anything
  // else, or a null, gives an empty pointer rather than an error.
  const VARIANT* v = value.vt == (VT_BYREF | VT_VARIANT) ? value.pvarVal : &value;
  ComPtr<IDispatch> out;
  if (v->vt == VT_DISPATCH && v->pdispVal) {
    out = ComPtr<IDispatch>(v->pdispVal);
  } else if (v->vt == (VT_BYREF | VT_DISPATCH) && v->ppdispVal && *v->ppdispVal) {
    out = ComPtr<IDispatch>(*v->ppdispVal);
  } else if (v->vt == VT_UNKNOWN && v->punkVal) {
    v->punkVal->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(out.put()));
  }
  return out;
}

ComPtr<IDispatch> GetObject(IDispatch* object, std::wstring_view name, std::initializer_list<_variant_t> args) {
  ComPtr<IDispatch> out = Object(Get(object, name, args));
  // Unlike Object, a value that is not an object raises here.
  if (!out) Raise(E_POINTER, L"Object variable not set (" + std::wstring(name) + L")");
  return out;
}

std::wstring Text(const VARIANT& value) {
  _variant_t copy;
  const VARIANT* v = value.vt == (VT_BYREF | VT_VARIANT) ? value.pvarVal : &value;
  if (v->vt == VT_EMPTY) return L"";
  // VARIANT_ALPHABOOL turns booleans into "True"/"False" rather than numbers. An empty value is
  // "", and a value that cannot become text raises.
  Check(VariantChangeType(&copy, v, VARIANT_ALPHABOOL, VT_BSTR));
  return BstrToWstring(copy.bstrVal);
}

long Long(const VARIANT& value) {
  _variant_t copy;
  const VARIANT* v = value.vt == (VT_BYREF | VT_VARIANT) ? value.pvarVal : &value;
  // Conversion failures, such as text that is not a number, raise.
  Check(VariantChangeType(&copy, v, 0, VT_I4));
  return copy.lVal;
}

bool Bool(const VARIANT& value) {
  _variant_t copy;
  const VARIANT* v = value.vt == (VT_BYREF | VT_VARIANT) ? value.pvarVal : &value;
  // An empty value and an error value (such as Missing()) read as false rather than raising.
  if (v->vt == VT_EMPTY || v->vt == VT_ERROR) return false;
  Check(VariantChangeType(&copy, v, 0, VT_BOOL));
  return copy.boolVal != VARIANT_FALSE;
}

namespace {
const VARIANT* Deref(const VARIANT& v) { return v.vt == (VT_BYREF | VT_VARIANT) ? v.pvarVal : &v; }
SAFEARRAY* ArrayOf(const VARIANT& value) {
  const VARIANT* v = Deref(value);
  if (!(v->vt & VT_ARRAY)) return nullptr;
  // A non-array gives null, and so does a reference to an array with a null pointer.
  return (v->vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
}
_variant_t Element(const VARIANT& value, LONG* at) {
  SAFEARRAY* a = ArrayOf(value);
  if (!a) Raise(DISP_E_TYPEMISMATCH, L"Type mismatch: not an array");
  const VARTYPE type = Deref(value)->vt & VT_TYPEMASK;
  _variant_t out;
  // Only arrays of variants or of strings are read. A string element is copied out by
  // SafeArrayGetElement, and out then owns the copy.
  if (type == VT_VARIANT) {
    Check(SafeArrayGetElement(a, at, static_cast<VARIANT*>(&out)));
  } else if (type == VT_BSTR) {
    BSTR b = nullptr;
    Check(SafeArrayGetElement(a, at, &b));
    out.vt = VT_BSTR;
    out.bstrVal = b;
  } else {
    Raise(DISP_E_TYPEMISMATCH, L"Type mismatch: an array of neither texts nor variants");
  }
  return out;
}
}  // namespace

// An error value with DISP_E_PARAMNOTFOUND is the usual marker for an optional argument that is
// left out.
_variant_t Missing() {
  _variant_t v;
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

bool ListBounds(const VARIANT& list, long* lower, long* upper) {
  SAFEARRAY* a = ArrayOf(list);
  // A non-array or an array of more than one dimension gives false, and lower and upper are left
  // untouched.
  if (!a || SafeArrayGetDim(a) != 1) return false;
  LONG lo = 0, hi = -1;
  if (FAILED(SafeArrayGetLBound(a, 1, &lo)) || FAILED(SafeArrayGetUBound(a, 1, &hi))) return false;
  *lower = lo;
  *upper = hi;
  return true;
}

std::wstring ListItem(const VARIANT& list, long index) {
  // The index is the array's own index, not an offset from its lower bound.
  LONG at = index;
  return Text(Element(list, &at));
}

long TableLower(const VARIANT& table, unsigned dimension) {
  SAFEARRAY* a = ArrayOf(table);
  // Dimensions count from 1, as the SAFEARRAY bound functions expect; asking for one past the
  // array's dimensions raises.
  if (!a || SafeArrayGetDim(a) < dimension) Raise(DISP_E_TYPEMISMATCH, L"Type mismatch: not a table");
  LONG lo = 0;
  Check(SafeArrayGetLBound(a, dimension, &lo));
  return lo;
}

long TableUpper(const VARIANT& table, unsigned dimension) {
  SAFEARRAY* a = ArrayOf(table);
  if (!a || SafeArrayGetDim(a) < dimension) Raise(DISP_E_TYPEMISMATCH, L"Type mismatch: not a table");
  LONG hi = -1;
  Check(SafeArrayGetUBound(a, dimension, &hi));
  return hi;
}

_variant_t TableCell(const VARIANT& table, long first, long second) {
  SAFEARRAY* a = ArrayOf(table);
  if (!a || SafeArrayGetDim(a) != 2) Raise(DISP_E_TYPEMISMATCH, L"Type mismatch: not a table");
  // An index past the range of an array's indexes names no cell (it must not wrap onto another).
  constexpr long kLowest = std::numeric_limits<LONG>::min(), kHighest = std::numeric_limits<LONG>::max();
  if (first < kLowest || first > kHighest || second < kLowest || second > kHighest)
    Raise(DISP_E_BADINDEX, L"Subscript out of range");
  // Both indexes are within LONG's range here, so the casts keep their values.
  LONG at[2] = {static_cast<LONG>(first), static_cast<LONG>(second)};
  return Element(table, at);
}

}  // namespace officecore::late
