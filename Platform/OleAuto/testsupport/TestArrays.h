// Test helper: string lists and tables with any lower bounds, as a caller may hand them in, and the
// lower bounds that every reader of a caller's array is tried with.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "Platform/OleAuto/OleAuto.h"

namespace testarrays {

// Lower bounds a reader must take as they come, for an array of `count` elements: zero-based, small
// ones on either side of 0, one far from 0 (a reader that counts from 0 walks 30 million missing
// elements), the one that puts the last element on the largest index, and the smallest index.
inline std::vector<LONG> LowerBoundsFor(std::size_t count) {
  constexpr LONG kMax = std::numeric_limits<LONG>::max();
  const long long last = static_cast<long long>(kMax) - static_cast<long long>(count) + 1;
  return {0, 7, -3, 30000000, static_cast<LONG>(count == 0 ? kMax : last), std::numeric_limits<LONG>::min()};
}

inline void PutText(SAFEARRAY* psa, VARTYPE vt, const LONG* index, const std::wstring& text) {
  _bstr_t value(text.c_str());
  if (vt == VT_BSTR) {
    SafeArrayPutElement(psa, index, value.GetBSTR());
  } else {
    _variant_t cell(value);
    SafeArrayPutElement(psa, index, static_cast<VARIANT*>(&cell));
  }
}

// A list (one dimension from `lower`) of the texts, as VT_BSTR elements or as VT_VARIANT elements
// holding VT_BSTR values.
inline _variant_t MakeList(LONG lower, const std::vector<std::wstring>& items, VARTYPE vt = VT_BSTR) {
  SAFEARRAY* psa = SafeArrayCreateVector(vt, lower, static_cast<ULONG>(items.size()));
  if (!psa) return _variant_t();
  for (std::size_t k = 0; k < items.size(); ++k) {
    const LONG index = static_cast<LONG>(lower + static_cast<long long>(k));
    PutText(psa, vt, &index, items[k]);
  }
  return _variant_t(psa, vt, false);
}

// A table of rows[r][c]: dimension 1 the column from `columnLower`, dimension 2 the row from
// `rowLower`. Every row has as many cells as the first.
inline _variant_t MakeTable(LONG rowLower, LONG columnLower, const std::vector<std::vector<std::wstring>>& rows,
                            VARTYPE vt = VT_BSTR) {
  const std::size_t columns = rows.empty() ? 0 : rows.front().size();
  SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(columns), columnLower}, {static_cast<ULONG>(rows.size()), rowLower}};
  SAFEARRAY* psa = SafeArrayCreate(vt, 2, bounds);
  if (!psa) return _variant_t();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const LONG index[2] = {static_cast<LONG>(columnLower + static_cast<long long>(c)),
                             static_cast<LONG>(rowLower + static_cast<long long>(r))};
      PutText(psa, vt, index, rows[r][c]);
    }
  }
  return _variant_t(psa, vt, false);
}

}  // namespace testarrays
