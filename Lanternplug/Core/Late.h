// Late-bound calls of the add-in core on objects it knows only by their member names (the Office
// applications' objects, the designers): each raises a failure as _com_error carrying the callee's
// description, as a late-bound call raises it.
#pragma once

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "Platform/Com/Dispatch.h"
#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/OleAuto/Wrappers.h"

namespace officecore::late {

// Throws _com_error(hr) with an error object holding `description` (when not empty).
[[noreturn]] void Raise(HRESULT hr, std::wstring_view description);
// Throws when `hr` failed, with the thread's error description (or `failure`'s).
void Check(HRESULT hr, const DispatchFailure* failure = nullptr);
// A caught failure's own text, else the system's text of its code; the thread's error object is
// cleared (the failure is handled).
std::wstring FailureText(const _com_error& e);
// A failure's code as the user and the log read it when nothing describes it: "error 0x80010108"
// (eight hexadecimal digits).
std::wstring CodeText(HRESULT hr);

_variant_t Get(IDispatch* object, std::wstring_view name, std::initializer_list<_variant_t> args = {});
void Put(IDispatch* object, std::wstring_view name, const _variant_t& value);
_variant_t Call(IDispatch* object, std::wstring_view name, std::initializer_list<_variant_t> args = {});
// With arguments the caller made (by-reference ones among them).
_variant_t CallArgs(IDispatch* object, std::wstring_view name, std::span<const VARIANT> args);

// The object a value holds (null for Nothing or a value that holds none); raises for a null object
// when `required`.
ComPtr<IDispatch> Object(const VARIANT& value);
ComPtr<IDispatch> GetObject(IDispatch* object, std::wstring_view name, std::initializer_list<_variant_t> args = {});
std::wstring Text(const VARIANT& value);
long Long(const VARIANT& value);
bool Bool(const VARIANT& value);

// A one-dimensional list in a VARIANT (by reference or not; of VARIANTs or BSTRs): its bounds
// (false for a value that is no list) and an element as text (raises outside the bounds).
bool ListBounds(const VARIANT& list, long* lower, long* upper);
std::wstring ListItem(const VARIANT& list, long index);
// A two-dimensional table's lower and upper bounds of a dimension (1 or 2), and a cell (raises
// outside).
long TableLower(const VARIANT& table, unsigned dimension);
long TableUpper(const VARIANT& table, unsigned dimension);
_variant_t TableCell(const VARIANT& table, long first, long second);

// A left-out optional argument.
_variant_t Missing();

// A flag as the short an automation Boolean takes (-1 or 0).
inline _variant_t ShortBool(bool flag) { return _variant_t(static_cast<short>(flag ? -1 : 0)); }

// Runs a step of a sequence whose failures are skipped: a failure's error object is cleared. True
// when the step ran through.
bool Step(const std::function<void()>& step);

// An object's identity (its IUnknown), null for no object or one that answers none.
ComPtr<IUnknown> Identity(IDispatch* object);
// Whether two references reach one object, whatever interfaces they hold; never for no object.
bool SameObject(IDispatch* a, IDispatch* b);

// "True" or "False".
inline const wchar_t* BoolText(bool b) { return b ? L"True" : L"False"; }

// A text in/out parameter of a host call: the text goes in, the host's answer comes back into it
// when the parameter goes out of scope.
class InOut {
 public:
  explicit InOut(std::wstring& text) : text_(text), b_(SysAllocString(text.c_str())) {}
  ~InOut() {
    text_ = BstrToWstring(b_);
    SysFreeString(b_);
  }
  InOut(const InOut&) = delete;
  InOut& operator=(const InOut&) = delete;
  BSTR* operator&() { return &b_; }

 private:
  std::wstring& text_;
  BSTR b_;
};

}  // namespace officecore::late
