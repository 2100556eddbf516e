// The check-out list's answer as its stand-in hands it back, for the tests that choose in it.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "Platform/OleAuto/OleAuto.h"

namespace checkout_test {

// One column per chosen candidate: row 0 its position, row 1 the choice (0 minor, 1 major).
inline _variant_t Selection(const std::vector<std::pair<long, long>>& choices) {
  SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(choices.size()), 0}, {2, 0}};
  SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, bounds);
  for (std::size_t c = 0; c < choices.size(); ++c) {
    LONG at[2] = {static_cast<LONG>(c), 0}, next[2] = {static_cast<LONG>(c), 1};
    _variant_t position(choices[c].first), choice(choices[c].second);
    SafeArrayPutElement(psa, at, static_cast<VARIANT*>(&position));
    SafeArrayPutElement(psa, next, static_cast<VARIANT*>(&choice));
  }
  return _variant_t(psa, VT_VARIANT, false);
}

}  // namespace checkout_test
