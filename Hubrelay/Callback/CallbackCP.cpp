/*
 * Each ICallbackCP member traces its frame and passes its own DISPID (1 to 4) and arguments to
 * Fire. Fire builds one argument list, led by the action, and fires it on the connection point
 * that the constructor registered. Fire returns S_FALSE, before copying anything, when no sink is
 * advised, and S_OK once it has fired, whatever the sinks answered.
 */
#include "Hubrelay/Callback/CallbackCP.h"

#include <vector>

#include "Hubrelay/Utils/HubUtils.h"

namespace hubrelay {

// Fire dereferences point_ without a check, so it has to be set here, before any member can run.
CcallbackCP::CcallbackCP() { point_ = &AddConnectionPoint(DIID__ICallbackCPEvents); }

HRESULT CcallbackCP::Fire(DISPID id, LONG actionIn, std::initializer_list<const VARIANT*> variants,
                          bool withResult) {
  if (point_->ConnectionCount() == 0) return S_FALSE;
  // Copies of the arguments, natural order; a copy that fails travels as an error value.
  std::vector<_variant_t> args;
  args.reserve(variants.size() + 1);
  // The action leads, so a sink reads it as argument 0 with the VARIANTs after it as given:
  // OpenFile sends action, fileNames, pdmDocHeaders.
  args.emplace_back(actionIn);
  for (const VARIANT* v : variants) {
    _variant_t copy;
    HRESULT hr = VariantCopy(&copy, v);
    if (FAILED(hr)) {
      copy.Clear();
      copy.vt = VT_ERROR;
      copy.scode = hr;
    }
    args.push_back(std::move(copy));
  }
  // These are shallow slices of the _variant_t values, and args still owns every BSTR or array. So
  // args has to outlive the Fire call, and plain must not be cleared.
  std::vector<VARIANT> plain(args.begin(), args.end());
  point_->Fire(id, std::span<const VARIANT>(plain), withResult);
  return S_OK;
}

HRESULT CcallbackCP::OpenFile(LONG actionIn, VARIANT fileNames, VARIANT pdmDocHeaders) {
  TraceFrame frame("CcallbackCP::OpenFile");
  return Fire(1, actionIn, {&fileNames, &pdmDocHeaders}, false);
}

HRESULT CcallbackCP::OpenFileDV(LONG actionIn, VARIANT fileNames, VARIANT pdmDocHeaders, VARIANT varLinkedItems,
                                VARIANT varLinkedItemsHeader) {
  TraceFrame frame("CcallbackCP::OpenFileDV");
  return Fire(2, actionIn, {&fileNames, &pdmDocHeaders, &varLinkedItems, &varLinkedItemsHeader}, false);
}

HRESULT CcallbackCP::OpenFileDV1(LONG actionIn, VARIANT fileNames, VARIANT pdmDocHeaders, VARIANT varLinkedItems,
                                 VARIANT varLinkedItemsHeader, VARIANT varFilesParentChildLinks) {
  TraceFrame frame("CcallbackCP::OpenFileDV1");
  return Fire(3, actionIn,
              {&fileNames, &pdmDocHeaders, &varLinkedItems, &varLinkedItemsHeader, &varFilesParentChildLinks}, true);
}

HRESULT CcallbackCP::OpenFileDV2(LONG actionIn, VARIANT fileNames, VARIANT pdmDocHeaders, VARIANT varLinkedItems,
                                 VARIANT varLinkedItemsHeader, VARIANT varAdditionalAttributes) {
  TraceFrame frame("CcallbackCP::OpenFileDV2");
  return Fire(4, actionIn,
              {&fileNames, &pdmDocHeaders, &varLinkedItems, &varLinkedItemsHeader, &varAdditionalAttributes}, true);
}

}  // namespace hubrelay
