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
