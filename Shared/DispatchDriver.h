// The late-bound caller of outside objects: members are invoked by name through IDispatch, and each
// name is resolved once per driver object.
//
// Every wrapper class of an outside component derives from CComDispatchDriverCached and adds only
// its members. A member packs its arguments as DispArg values (natural order; the driver puts them
// last-first for Invoke), invokes, records the HRESULT as the last-invocation status, raises a
// failure as _com_error, and accepts a result only when its type is the expected one (see the
// Accept* helpers).
#pragma once

#include <array>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "Platform/OleAuto/OleAuto.h"

// One argument of a late-bound call, packed as the callee receives it. The VARIANT is owned and
// cleared when the argument ends, also when the call raises.
class DispArg {
 public:
  // Strings travel as VT_BSTR copies; a null string gives a VT_BSTR holding a null BSTR.
  DispArg(const wchar_t* s);
  DispArg(const std::wstring& s);
  DispArg(const _bstr_t& s);
  // 16-bit integers and flags (VARIANT_BOOL included) as VT_I2.
  DispArg(SHORT v);
  // 32-bit integers as VT_I4.
  DispArg(LONG v);
  // Objects as VT_DISPATCH with one added reference (null stays null).
  DispArg(IDispatch* p);
  // VARIANT arguments as deep copies.
  DispArg(const VARIANT& v);
  DispArg(const _variant_t& v) : DispArg(static_cast<const VARIANT&>(v)) {}
  DispArg(DispArg&& other) noexcept;
  ~DispArg();
  DispArg(const DispArg&) = delete;
  DispArg& operator=(const DispArg&) = delete;

  // Output arguments: by-reference VARIANTs that point at the caller's storage.
  static DispArg Ref(BSTR* p);
  static DispArg Ref(VARIANT* p);
  static DispArg Ref(LONG* p);

  const VARIANT& Value() const { return v_; }

 private:
  DispArg() { VariantInit(&v_); }
  VARIANT v_;
};

class CComDispatchDriverCached {
 public:
  // A driver without an object; its owner binds one later with Bind.
  CComDispatchDriverCached();
  // Holds one added reference to the object (none for null); the cache starts empty.
  explicit CComDispatchDriverCached(IDispatch* p);
  // A copy holds its own reference and a copy of the cache.
  CComDispatchDriverCached(const CComDispatchDriverCached& other);
  CComDispatchDriverCached& operator=(const CComDispatchDriverCached& other);
  // Empties the cache and releases the object.
  virtual ~CComDispatchDriverCached();

  // Binds the driver to another object (adding a reference, releasing the former one). The cache
  // is emptied, since ids belong to the object that gave them.
  void Bind(IDispatch* p);
  IDispatch* GetDispatch() const { return p_; }

  // The dispatch id of a member name, from the cache or asked once of the object. -1 when the
  // object does not know the name (nothing is cached then); with showError a message box says so.
  DISPID GetIDOfName(const wchar_t* name, bool showError);
  // Whether the cache holds the name (exact, case-sensitive comparison; two null names are equal).
  bool IsNameCached(const _bstr_t& name) const;
  // One property read with positional arguments (given last-first, as Invoke takes them) and no
  // named argument. The cache is not consulted.
  HRESULT GetIndexedProperty(DISPID dispid, VARIANT* args, UINT count, VARIANT* result);

  // The HRESULT of the last invocation through a wrapper member. Before any invocation it is
  // E_UNEXPECTED, so a status read then never looks like success.
  HRESULT GetLastInvokeResult() const { return m_hrLastInvoke; }

  // ---- Invocation protocol, for wrapper members ----------------------------------------------
  // Each returns false when the name cannot be resolved: nothing is invoked and the status is left
  // as it was. Otherwise the status is stored and, when `raise` is set, a failure is raised as
  // _com_error (no error object attached). `result` may be null where the member has none; it is
  // cleared first.
  bool CallMethod(const wchar_t* name, std::span<const DispArg> args, _variant_t* result, bool showError = true,
                  bool raise = true);
  bool GetProperty(const wchar_t* name, _variant_t* result, bool raise = true);
  bool GetPropertyIndexed(const wchar_t* name, std::span<const DispArg> args, _variant_t* result,
                          bool raise = true);
  // A property write: objects, arrays and references go by DISPATCH_PROPERTYPUTREF first and by
  // DISPATCH_PROPERTYPUT only when that fails; every other value by DISPATCH_PROPERTYPUT alone.
  bool PutProperty(const wchar_t* name, const DispArg& value, bool raise = true);

  // Packs arguments in natural order: CallMethod(L"Init", Args(a, b), &result).
  template <class... A>
  static std::array<DispArg, sizeof...(A)> Args(A&&... a) {
    return {DispArg(std::forward<A>(a))...};
  }

  // ---- Accepting results ---------------------------------------------------------------------
  // A by-reference result is read through its reference. Scalars are accepted only without the
  // array bit, so an array is never read as a number or a flag.
  static VARIANT_BOOL AcceptFlag(const VARIANT& v);           // VT_BOOL, else 0
  static SHORT AcceptShort(const VARIANT& v);                 // VT_I2, else 0
  static LONG AcceptLong(const VARIANT& v);                   // VT_I4, else 0
  static _bstr_t AcceptText(_variant_t& v);                   // VT_BSTR (taken over), else null
  static ComPtr<IDispatch> AcceptObject(_variant_t& v);       // VT_DISPATCH (reference taken over), else null
  static ComPtr<IUnknown> AcceptUnknown(_variant_t& v);       // VT_UNKNOWN (reference taken over), else null
  // A table: its base type must be one of `types`, and with requireArray the array bit must be set.
  // The value is taken over; anything else gives an empty VARIANT.
  static _variant_t AcceptTable(_variant_t& v, std::initializer_list<VARTYPE> types, bool requireArray);

 protected:
  HRESULT m_hrLastInvoke = E_UNEXPECTED;

 private:
  HRESULT Invoke(DISPID id, WORD flags, std::span<const DispArg> args, bool put, VARIANT* result);

  IDispatch* p_ = nullptr;
  // Ordered by code unit; `_bstr_t`'s own ordering is not used, since it treats null as empty.
  struct ExactLess {
    bool operator()(const _bstr_t& a, const _bstr_t& b) const;
  };
  std::map<_bstr_t, DISPID, ExactLess> cache_;
};

// Text shown when a member name cannot be resolved, and its caption.
inline constexpr const wchar_t* kFailedToFindMethod = L"Failed to find method ";
inline constexpr const wchar_t* kDispatchDriverErrorCaption = L"CComDispatchDriverCached Error";
