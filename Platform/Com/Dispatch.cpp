/*
 * Client-side helpers for late-bound calls: they resolve a name to a DISPID, invoke by id or name
 * with arguments given first to last, and build by-reference VARIANTs. The name overloads resolve
 * through GetIDsOfNames and then call the id overload. The initializer-list overloads copy their
 * _variant_t values shallowly into a VARIANT vector and call the span overloads. The id overload
 * reverses the arguments for Invoke and adds the DISPID_PROPERTYPUT named argument for puts. It
 * reports an exception's scode in place of DISP_E_EXCEPTION and maps Invoke's argument index back
 * to first-to-last order.
 */
#include "Platform/Com/Dispatch.h"

#include <cstring>
#include <vector>

#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/Locale.h"

DISPID DispatchIdOfName(IDispatch* disp, std::wstring_view name) {
  if (!disp) return DISPID_UNKNOWN;
  // The copy provides a null-terminated, writable buffer, which GetIDsOfNames needs and a
  // wstring_view does not guarantee.
  std::wstring text(name);
  LPOLESTR names[] = {text.data()};
  DISPID id = DISPID_UNKNOWN;
  if (disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id) != S_OK) return DISPID_UNKNOWN;
  return id;
}

HRESULT DispatchInvoke(IDispatch* disp, DISPID id, WORD flags, std::span<const VARIANT> args, VARIANT* result,
                       DispatchFailure* failure) {
  // The outputs are reset before anything else so that they are defined on every return, E_POINTER
  // included; `result` must therefore already hold a valid VARIANT.
  if (failure) *failure = DispatchFailure{};
  if (result) VariantClear(result);
  if (!disp) return E_POINTER;

  // Invoke wants the last argument first; the VARIANTs are shallow copies (the callee does not own
  // them, and references still point at the caller's storage).
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  // `params` points at this local, so it must stay alive until Invoke returns.
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
  if (put) {
    // A put needs at least its value. After the reversal the value is reversed[0], which is where
    // Invoke looks for the DISPID_PROPERTYPUT named argument.
    if (args.empty()) return DISP_E_BADPARAMCOUNT;
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }

  EXCEPINFO info;
  std::memset(&info, 0, sizeof(info));
  UINT argErr = 0;
  // A put passes no result VARIANT.
  HRESULT hr = disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, put ? nullptr : result, &info,
                            &argErr);
  if (SUCCEEDED(hr)) return hr;

  HRESULT reported = hr;
  if (hr == DISP_E_EXCEPTION) {
    if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
    // When the EXCEPINFO carries no failing scode, the caller still gets DISP_E_EXCEPTION.
    if (FAILED(info.scode)) reported = info.scode;
  }
  if (failure) {
    failure->invokeResult = hr;
    failure->description = BstrToWstring(info.bstrDescription);
    failure->source = BstrToWstring(info.bstrSource);
    // Invoke counts arguments from the end; the caller counts them from the start.
    if (argErr < reversed.size()) failure->argError = static_cast<UINT>(reversed.size() - 1 - argErr);
  }
  // The description and source were copied above, so the EXCEPINFO strings can be freed now.
  ClearExcepInfo(&info);
  return reported;
}

HRESULT DispatchInvoke(IDispatch* disp, std::wstring_view name, WORD flags, std::span<const VARIANT> args,
                       VARIANT* result, DispatchFailure* failure) {
  if (failure) *failure = DispatchFailure{};
  if (!disp) return E_POINTER;
  std::wstring text(name);
  LPOLESTR names[] = {text.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  // An S_OK answer that still yields DISPID_UNKNOWN is treated as an unknown name.
  if (hr != S_OK || id == DISPID_UNKNOWN) {
    // An object whose process is gone says so; anything else counts as an unknown name.
    if (hr != RPC_E_DISCONNECTED && hr != CO_E_OBJNOTCONNECTED) hr = DISP_E_UNKNOWNNAME;
    if (failure) {
      failure->invokeResult = hr;
      if (hr == DISP_E_UNKNOWNNAME) failure->description = L"Unknown name: " + std::wstring(name);
    }
    // The id overload is never reached on this path, so the result is cleared here to keep the
    // same contract.
    if (result) VariantClear(result);
    return hr;
  }
  return DispatchInvoke(disp, id, flags, args, result, failure);
}

HRESULT DispatchInvoke(IDispatch* disp, DISPID id, WORD flags, std::initializer_list<_variant_t> args,
                       VARIANT* result, DispatchFailure* failure) {
  // These are shallow copies; the _variant_t objects in the list keep ownership and live until the
  // caller's full expression ends.
  std::vector<VARIANT> plain(args.begin(), args.end());
  return DispatchInvoke(disp, id, flags, std::span<const VARIANT>(plain), result, failure);
}

HRESULT DispatchInvoke(IDispatch* disp, std::wstring_view name, WORD flags, std::initializer_list<_variant_t> args,
                       VARIANT* result, DispatchFailure* failure) {
  std::vector<VARIANT> plain(args.begin(), args.end());
  return DispatchInvoke(disp, name, flags, std::span<const VARIANT>(plain), result, failure);
}

namespace {
// The VARIANT only points at `p` and owns nothing; `p` must outlive every use of it.
VARIANT Ref(VARTYPE vt, void* p) {
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_BYREF | vt);
  v.byref = p;
  return v;
}
}  // namespace

VARIANT ByRef(BSTR* p) { return Ref(VT_BSTR, p); }
VARIANT ByRef(VARIANT* p) { return Ref(VT_VARIANT, p); }
VARIANT ByRef(LONG* p) { return Ref(VT_I4, p); }
// The caller picks the tag, for example VT_BOOL for a VARIANT_BOOL.
VARIANT ByRef(SHORT* p, VARTYPE vt) { return Ref(vt, p); }
VARIANT ByRef(double* p, VARTYPE vt) { return Ref(vt, p); }
VARIANT ByRef(IDispatch** p) { return Ref(VT_DISPATCH, p); }
