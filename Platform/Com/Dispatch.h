// IDispatch from a dispatch table, and late-bound calls from the client side.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/Wrappers.h"

// The IDispatch half of a dual interface, driven by the interface's table (DispatchTableOf<Itf>).
// Mix into ComObject:  class Greeter : public ComObject<DispatchImpl<IGreeter>> { ...members... };
template <class Itf>
class DispatchImpl : public Itf {
  static_assert(std::is_base_of_v<IDispatch, Itf>, "DispatchImpl needs an interface derived from IDispatch");

 public:
  using Interface = Itf;

  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
    return DispatchTableOf<Itf>().GetIDsOfNames(riid, rgszNames, cNames, rgDispId);
  }
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    IDispatch* self = static_cast<IDispatch*>(static_cast<Itf*>(this));
    return DispatchTableOf<Itf>().Invoke(self, dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult,
                                         pExcepInfo, puArgErr);
  }
};

// ---- Client side ----------------------------------------------------------------------------

// What a failed call reports beside its HRESULT.
struct DispatchFailure {
  HRESULT invokeResult = S_OK;  // what IDispatch::Invoke itself returned (DISP_E_EXCEPTION, ...)
  std::wstring description;     // from the EXCEPINFO, when the object filled one
  std::wstring source;
  UINT argError = 0;            // argument index (natural order) for DISP_E_TYPEMISMATCH and kin
};

// Calls a member by DISPID: `args` in natural order (first argument first); they are put in
// reverse order for Invoke and are not consumed (by-reference VARIANTs receive out values). A put
// (DISPATCH_PROPERTYPUT or DISPATCH_PROPERTYPUTREF) sends its last argument as the named argument
// DISPID_PROPERTYPUT. `result` may be null; when given it is cleared first. The LCID is
// LOCALE_USER_DEFAULT. The returned code is the member's own failure when the object raised an
// exception (EXCEPINFO scode), else what Invoke returned; `failure`, when given, receives the
// details and the description.
HRESULT DispatchInvoke(IDispatch* disp, DISPID id, WORD flags, std::span<const VARIANT> args, VARIANT* result,
                       DispatchFailure* failure = nullptr);
// The same after resolving the name with GetIDsOfNames (DISP_E_UNKNOWNNAME when unknown).
HRESULT DispatchInvoke(IDispatch* disp, std::wstring_view name, WORD flags, std::span<const VARIANT> args,
                       VARIANT* result, DispatchFailure* failure = nullptr);
HRESULT DispatchInvoke(IDispatch* disp, DISPID id, WORD flags, std::initializer_list<_variant_t> args,
                       VARIANT* result, DispatchFailure* failure = nullptr);
HRESULT DispatchInvoke(IDispatch* disp, std::wstring_view name, WORD flags, std::initializer_list<_variant_t> args,
                       VARIANT* result, DispatchFailure* failure = nullptr);

// The id of a name through GetIDsOfNames; DISPID_UNKNOWN when the object does not know it.
DISPID DispatchIdOfName(IDispatch* disp, std::wstring_view name);

// By-reference arguments for out and in-out parameters: the VARIANT points at the caller's storage.
VARIANT ByRef(BSTR* p);
VARIANT ByRef(VARIANT* p);
VARIANT ByRef(LONG* p);
VARIANT ByRef(SHORT* p, VARTYPE vt = VT_I2);  // VT_BOOL for a VARIANT_BOOL
VARIANT ByRef(double* p, VARTYPE vt = VT_R8); // VT_DATE for a DATE
VARIANT ByRef(IDispatch** p);
