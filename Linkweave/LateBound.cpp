/*
 * Calls members of outside automation objects by name through CComDispatchDriverCached, packing
 * each argument list into DispArg values. Plain values go in as inputs, and DispArg::Ref marks
 * outputs that the callee writes straight back into the caller's variables. Each wrapper makes one
 * CallMethod call and reads its _variant_t result only when the result has the expected type. The
 * wrappers that return an HRESULT return m_hrLastInvoke, the status of the last call.
 */
#include "Linkweave/LateBound.h"

#include <array>

VARIANT_BOOL IClsConvert::ConvertCalculate(const _bstr_t& value, const _bstr_t& code1, const _bstr_t& code2,
                                           BSTR* text) {
  // The text travels by reference, so the callee can replace *text.
  std::array<DispArg, 4> args{DispArg(value), DispArg(code1), DispArg(code2), DispArg::Ref(text)};
  _variant_t result;
  // When CallMethod reports false, VARIANT_FALSE comes back without result being read.
  if (!CallMethod(L"ConvertCalculate", args, &result)) return VARIANT_FALSE;
  // Only a Boolean result is an answer; any other type (a flag by reference included) is false.
  return result.vt == VT_BOOL ? result.boolVal : VARIANT_FALSE;
}

HRESULT IAddin2XmlDisp::SelectiveCheckOut(const VARIANT& varFilesNamesList, const VARIANT& varPdmDocHeaders,
                                          VARIANT* pvarFilesNamesList, VARIANT* pvarPdmDocHeaders,
                                          VARIANT* pvarLinkedItems, VARIANT* pvarLinkedItemsHeader,
                                          VARIANT_BOOL* pbSuccessful) {
  std::array<DispArg, 6> args{DispArg(varFilesNamesList), DispArg(varPdmDocHeaders),
                              DispArg::Ref(pvarFilesNamesList), DispArg::Ref(pvarPdmDocHeaders),
                              DispArg::Ref(pvarLinkedItems),    DispArg::Ref(pvarLinkedItemsHeader)};
  _variant_t result;
  if (!CallMethod(L"SelectiveCheckOut", args, &result)) return m_hrLastInvoke;
  // *pbSuccessful is left untouched unless the result is VT_BOOL, so callers should preset it.
  if (pbSuccessful && result.vt == VT_BOOL) *pbSuccessful = result.boolVal;
  return m_hrLastInvoke;
}

HRESULT IHubrelayAppDisp::IsConnected(const _bstr_t& bstrVendorId, VARIANT_BOOL* pbConnectedOut) {
  std::array<DispArg, 1> args{DispArg(bstrVendorId)};
  _variant_t result;
  if (!CallMethod(L"IsConnected", args, &result)) return m_hrLastInvoke;
  if (pbConnectedOut && result.vt == VT_BOOL) *pbConnectedOut = result.boolVal;
  return m_hrLastInvoke;
}

HRESULT IHubrelayAppDisp::Login(const _bstr_t& bstrVendorId, const _bstr_t& bstrCallingApp,
                                const _bstr_t& bstrCallingAppVersion, const _bstr_t& bstrServerHost,
                                const _bstr_t& bstrPassword, VARIANT_BOOL bChange, VARIANT_BOOL bSilent,
                                BSTR* pbstrConnectionTagInOut, BSTR* pbstrUserNameInOut, BSTR* pbstrProjectIdInOut,
                                LONG* pnUserRole, IDispatch** ppUvoInterfaceOut) {
  // The role goes as a hand-built VT_BYREF|VT_I4 variant that points at the caller's LONG, so the
  // callee writes straight into *pnUserRole; a null pnUserRole gives a null reference.
  VARIANT role;
  VariantInit(&role);
  role.vt = VT_BYREF | VT_I4;
  role.plVal = pnUserRole;
  std::array<DispArg, 11> args{DispArg(bstrVendorId),
                               DispArg(bstrCallingApp),
                               DispArg(bstrCallingAppVersion),
                               DispArg(bstrServerHost),
                               DispArg(bstrPassword),
                               DispArg(static_cast<SHORT>(bChange)),
                               DispArg(static_cast<SHORT>(bSilent)),
                               DispArg::Ref(pbstrConnectionTagInOut),
                               DispArg::Ref(pbstrUserNameInOut),
                               DispArg::Ref(pbstrProjectIdInOut),
                               DispArg(role)};
  _variant_t result;
  if (!CallMethod(L"Login", args, &result)) return m_hrLastInvoke;
  // If the result is not a dispatch pointer, or ppUvoInterfaceOut is null, the object stays in
  // result and is released on return.
  if (ppUvoInterfaceOut && result.vt == VT_DISPATCH) {
    // The reference moves to the caller: the result is emptied without a release.
    *ppUvoInterfaceOut = result.pdispVal;
    result.vt = VT_EMPTY;
    result.pdispVal = nullptr;
  }
  return m_hrLastInvoke;
}
