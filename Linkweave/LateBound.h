// Late-bound wrappers of the objects the generator library calls by name.
#pragma once

#include "Platform/OleAuto/OleAuto.h"
#include "Shared/DispatchDriver.h"

// The outside value converter "vixConvert.IclsConvert".
class IClsConvert : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  // "ConvertCalculate"(value, code 1, code 2, [in, out] text). The Boolean answer when the result
  // is VT_BOOL, else false; false without a call when the member is unknown. A failed call raises.
  VARIANT_BOOL ConvertCalculate(const _bstr_t& value, const _bstr_t& code1, const _bstr_t& code2, BSTR* text);
};

// The hub's request service IAddin2Xml, reached by name.
class IAddin2XmlDisp : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  // "SelectiveCheckOut"(files, headers, [out] files, [out] headers, [out] linked items, [out] linked
  // items' headers): the two inputs travel as copies, the four outputs by reference into the
  // caller's VARIANTs. *pbSuccessful receives the Boolean answer when the result is VT_BOOL and is
  // left as it was otherwise. Returns the call's HRESULT; when the member is unknown nothing is
  // called and the status of the last call is returned (a failure code before any call). A failed
  // call raises.
  HRESULT SelectiveCheckOut(const VARIANT& varFilesNamesList, const VARIANT& varPdmDocHeaders,
                            VARIANT* pvarFilesNamesList, VARIANT* pvarPdmDocHeaders, VARIANT* pvarLinkedItems,
                            VARIANT* pvarLinkedItemsHeader, VARIANT_BOOL* pbSuccessful);
};

// The hub's log-in object "Hubrelay.HubrelayApp", reached by name. Both members answer as
// SelectiveCheckOut does when the member is unknown or the call fails.
class IHubrelayAppDisp : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  // "IsConnected"(vendor id): *pbConnectedOut receives the Boolean answer when the result is VT_BOOL.
  HRESULT IsConnected(const _bstr_t& bstrVendorId, VARIANT_BOOL* pbConnectedOut);
  // "Login"(vendor id, calling application, its version, server host, password, change flag, silent
  // flag, [in, out] connection tag, [in, out] user name, [in, out] project id, [out] user role). The
  // flags travel as VT_I2; the texts by reference are written straight into the caller's variables.
  // *ppUvoInterfaceOut receives the returned object (its reference moves to the caller) when the
  // result is VT_DISPATCH and is left as it was otherwise.
  HRESULT Login(const _bstr_t& bstrVendorId, const _bstr_t& bstrCallingApp, const _bstr_t& bstrCallingAppVersion,
                const _bstr_t& bstrServerHost, const _bstr_t& bstrPassword, VARIANT_BOOL bChange,
                VARIANT_BOOL bSilent, BSTR* pbstrConnectionTagInOut, BSTR* pbstrUserNameInOut,
                BSTR* pbstrProjectIdInOut, LONG* pnUserRole, IDispatch** ppUvoInterfaceOut);
};
