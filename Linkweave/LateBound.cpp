#include "Linkweave/LateBound.h"

#include <array>

VARIANT_BOOL IClsConvert::ConvertCalculate(const _bstr_t& value, const _bstr_t& code1, const _bstr_t& code2,
                                           BSTR* text) {
  std::array<DispArg, 4> args{DispArg(value), DispArg(code1), DispArg(code2), DispArg::Ref(text)};
  _variant_t result;
  return CallMethod(L"ConvertCalculate", args, &result) ? AcceptFlag(result) : VARIANT_FALSE;
}
