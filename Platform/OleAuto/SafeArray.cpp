// SAFEARRAY: descriptor and bounds in one block, the elements in another.
#include "SafeArray.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "BstrBlock.h"
#include "Variant.h"

namespace {

// Size of one element of the type, 0 for a type an array cannot hold.
ULONG ElementSize(VARTYPE vt) {
  // A zero result makes SafeArrayCreate refuse the type. VT_BSTR and the interface types store
  // pointers, so their size follows the platform's pointer width.
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: case VT_DISPATCH: return sizeof(IUnknown*);
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

// Every array stores its vt, hence FADF_HAVEVARTYPE always. At most one owning flag is added, for
// the four types whose elements hold something that must be released.
USHORT FeaturesOf(VARTYPE vt) {
  USHORT f = FADF_HAVEVARTYPE;
  if (vt == VT_BSTR) f |= FADF_BSTR;
  if (vt == VT_VARIANT) f |= FADF_VARIANT;
  if (vt == VT_UNKNOWN) f |= FADF_UNKNOWN;
  if (vt == VT_DISPATCH) f |= FADF_DISPATCH;
  return f;
}

// Product of every dimension's count: 0 when any dimension is empty, for example 3 x 0 x 5 gives
// 0.
std::size_t ElementCount(const SAFEARRAY* psa) {
  std::size_t n = 1;
  for (USHORT i = 0; i < psa->cDims; ++i) n *= psa->rgsabound[i].cElements;
  return n;
}

// Whether every index of the dimension, and its upper bound (lower bound - 1 when it is empty),
// is a LONG: an array whose last index lies beyond could not be addressed or measured.
bool FitsIndexRange(const SAFEARRAYBOUND& b) {
  // Done in long long, so the sum cannot overflow. For example, lLbound = LONG max with 1 element
  // gives upper = LONG max and passes, while 2 elements fail. lLbound = LONG min with 0 elements
  // gives LONG min - 1 and fails.
  const long long upper = static_cast<long long>(b.lLbound) + b.cElements - 1;
  return upper >= std::numeric_limits<LONG>::min() && upper <= std::numeric_limits<LONG>::max();
}

// Bounds of dimension `dim` (1-based, API order).
const SAFEARRAYBOUND& Bound(const SAFEARRAY* psa, UINT dim) { return psa->rgsabound[psa->cDims - dim]; }

// Releases what elements [first, first + count) own and zeroes them (unless their storage goes
// next: `zero` false).
// Whether a VARIANT of the type is copied as its bytes (it owns nothing).
bool IsPlainVt(VARTYPE vt) {
  // These types keep their whole value inside the VARIANT. Any other vt, including VT_BYREF and
  // VT_ARRAY combinations, returns false, so callers go through VariantClear or VariantCopy.
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_BOOL: case VT_I4:
    case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: case VT_I8: case VT_UI8: case VT_R8:
    case VT_CY: case VT_DATE: case VT_DECIMAL:
      return true;
    default:
      return false;
  }
}

// `first` and `count` are in elements. The plain numeric types own nothing, so they are at most
// zeroed.
void ClearElements(SAFEARRAY* psa, std::size_t first, std::size_t count, bool zero = true) {
  char* base = static_cast<char*>(psa->pvData) + first * psa->cbElements;
  BstrFreer strings;  // the strings of a table made in one block go back together
  switch (psa->vt) {
    case VT_BSTR:
      strings.FreeEach(count, [base](std::size_t k) { return reinterpret_cast<BSTR*>(base)[k]; });
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      // Each non-null interface pointer gives up the reference the array held.
      for (std::size_t k = 0; k < count; ++k)
        if (auto* u = reinterpret_cast<IUnknown**>(base)[k]) u->Release();
      break;
    case VT_VARIANT:
      // A value that owns nothing is left as it is (zeroed below when asked).
      strings.FreeEach(count, [base](std::size_t k) -> BSTR {
        VARIANT& v = reinterpret_cast<VARIANT*>(base)[k];
        if (v.vt == VT_BSTR) return v.bstrVal;
        if (!IsPlainVt(v.vt)) VariantClear(&v);
        return nullptr;
      });
      break;
    default:
      break;
  }
  // Completes the string release begun through FreeEach before the storage is zeroed.
  strings.Flush();
  // SafeArrayDestroy passes false because it frees the storage right after, so zeroing would be
  // wasted.
  if (zero) std::memset(base, 0, count * psa->cbElements);
}

// Arrays with at least this many strings have their copies made in one block.
constexpr std::size_t kBlockStrings = 16;

// Copies an array of strings, or of VARIANTs that hold strings or plain values, with the strings
// made in one block. False, with nothing copied, for other elements, few strings, or no memory.
bool CopyFlat(const SAFEARRAY* from, SAFEARRAY* to, std::size_t count) {
  // Interface arrays and plain types fall back to CopyElements, which copies them element by
  // element.
  if (from->vt != VT_BSTR && from->vt != VT_VARIANT) return false;
  const char* src = static_cast<const char*>(from->pvData);
  char* dst = static_cast<char*>(to->pvData);
  const ULONG size = from->cbElements;
  const bool variants = from->vt == VT_VARIANT;
  auto stringAt = [&](std::size_t k) -> BSTR {
    return variants ? reinterpret_cast<const VARIANT*>(src + k * size)->bstrVal
                    : *reinterpret_cast<const BSTR*>(src + k * size);
  };
  // First pass, writing nothing: it counts the non-null strings and their total length. A VARIANT
  // owning anything other than a string stops the flat copy here, so the caller can start over on
  // untouched storage.
  std::size_t strings = 0, chars = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (variants) {
      const VARTYPE vt = reinterpret_cast<const VARIANT*>(src + k * size)->vt;
      if (vt != VT_BSTR) {
        if (!IsPlainVt(vt)) return false;
        continue;
      }
    }
    if (BSTR s = stringAt(k)) {
      ++strings;
      chars += SysStringLen(s);
    }
  }
  // For example, 20 VARIANTs with 16 BSTRs and 4 VT_I4 values take the block path, while 15
  // strings fall back.
  if (strings < kBlockStrings) return false;
  BstrBlock block(strings, chars);
  // A failed block allocation also returns false; CopyElements then tries separate allocations.
  if (!block.Ready()) return false;
  // Second pass. VARIANTs are first copied as their bytes, which finishes plain values; a string's
  // pointer is then replaced by its copy. A null BSTR slot stays as the zeroed storage the caller
  // provided.
  for (std::size_t k = 0; k < count; ++k) {
    if (variants) {
      const auto* v = reinterpret_cast<const VARIANT*>(src + k * size);
      auto* d = reinterpret_cast<VARIANT*>(dst + k * size);
      *d = *v;
      if (v->vt != VT_BSTR || !v->bstrVal) continue;
    } else if (!stringAt(k)) {
      continue;
    }
    BSTR s = stringAt(k);
    const UINT n = SysStringLen(s);
    // A non-null empty string also takes its own piece (n = 0), so it stays non-null in the copy.
    BSTR c = block.Take(n);  // the room was measured above
    std::memcpy(c, s, std::size_t{n} * sizeof(OLECHAR));
    if (variants)
      reinterpret_cast<VARIANT*>(dst + k * size)->bstrVal = c;
    else
      *reinterpret_cast<BSTR*>(dst + k * size) = c;
  }
  return true;
}

// Copies element by element into zeroed storage of the same type; on failure what was copied is
// cleared again.
HRESULT CopyElements(const SAFEARRAY* from, SAFEARRAY* to, std::size_t count) {
  // A false CopyFlat has written nothing, so the element-wise copy below still starts on zeroed
  // storage.
  if (CopyFlat(from, to, count)) return S_OK;
  const char* src = static_cast<const char*>(from->pvData);
  char* dst = static_cast<char*>(to->pvData);
  const ULONG size = from->cbElements;
  switch (from->vt) {
    // Null strings stay null. When an allocation fails, the k copies already made are freed and
    // zeroed, leaving `to` as empty as it came in.
    case VT_BSTR:
      for (std::size_t k = 0; k < count; ++k) {
        BSTR s = *reinterpret_cast<const BSTR*>(src + k * size);
        if (!s) continue;
        BSTR c = SysAllocStringLen(s, SysStringLen(s));
        if (!c) {
          ClearElements(to, 0, k);
          return E_OUTOFMEMORY;
        }
        *reinterpret_cast<BSTR*>(dst + k * size) = c;
      }
      return S_OK;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      // Each copied pointer takes its own reference; this case cannot fail.
      for (std::size_t k = 0; k < count; ++k) {
        IUnknown* u = *reinterpret_cast<IUnknown* const*>(src + k * size);
        if (u) u->AddRef();
        *reinterpret_cast<IUnknown**>(dst + k * size) = u;
      }
      return S_OK;
    case VT_VARIANT:
      for (std::size_t k = 0; k < count; ++k) {
        auto* d = reinterpret_cast<VARIANT*>(dst + k * size);
        // VariantCopy is given an initialised destination. On failure, only the first k elements
        // hold copies that need clearing.
        VariantInit(d);
        HRESULT hr = VariantCopy(d, reinterpret_cast<const VARIANT*>(src + k * size));
        if (FAILED(hr)) {
          ClearElements(to, 0, k);
          return hr;
        }
      }
      return S_OK;
    default:
      // The plain types are copied as raw bytes; the count check skips the copy for an empty
      // array.
      if (count) std::memcpy(dst, src, count * size);
      return S_OK;
  }
}

SAFEARRAY* AllocateDescriptor(VARTYPE vt, UINT cDims) {
  // One zeroed block holds the descriptor followed by its bounds, so freeing the descriptor also
  // frees the bounds. It also starts with cLocks at 0 and pvData null.
  void* block = std::calloc(1, sizeof(SAFEARRAY) + cDims * sizeof(SAFEARRAYBOUND));
  if (!block) return nullptr;
  auto* psa = static_cast<SAFEARRAY*>(block);
  psa->cDims = static_cast<USHORT>(cDims);
  psa->fFeatures = FeaturesOf(vt);
  psa->cbElements = ElementSize(vt);
  psa->vt = vt;
  psa->rgsabound = reinterpret_cast<SAFEARRAYBOUND*>(static_cast<char*>(block) + sizeof(SAFEARRAY));
  return psa;
}

// Offset of an element, in elements; DISP_E_BADINDEX outside the bounds.
HRESULT OffsetOf(const SAFEARRAY* psa, const LONG* rgIndices, std::size_t* offset) {
  // rgIndices[0] is dimension 1, which varies fastest. For example, with dimension 1 as 3 elements
  // from 0 and dimension 2 as 4 elements from 1, the indices {2, 3} give 2 + (3 - 1) * 3 = 8. The
  // subtraction is done in long long, so an index near LONG min cannot overflow.
  if (!psa || !rgIndices) return E_INVALIDARG;
  std::size_t off = 0, stride = 1;
  for (UINT dim = 1; dim <= psa->cDims; ++dim) {
    const SAFEARRAYBOUND& b = Bound(psa, dim);
    const long long rel = static_cast<long long>(rgIndices[dim - 1]) - b.lLbound;
    if (rel < 0 || rel >= static_cast<long long>(b.cElements)) return DISP_E_BADINDEX;
    off += static_cast<std::size_t>(rel) * stride;
    stride *= b.cElements;
  }
  *offset = off;
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) {
  // cDims is stored as a USHORT, so larger counts are refused, and so are types ElementSize does
  // not know.
  if (cDims == 0 || cDims > 0xFFFF || !rgsabound || ElementSize(vt) == 0) return nullptr;
  // Refuse sizes that do not fit in memory arithmetic.
  unsigned long long count = 1;
  for (UINT i = 0; i < cDims; ++i) {
    if (!FitsIndexRange(rgsabound[i])) return nullptr;
    count *= rgsabound[i].cElements;
    // Checked after each factor, so the total byte size stays within a ULONG. An empty dimension
    // makes the count 0.
    if (count > (std::numeric_limits<ULONG>::max() / ElementSize(vt))) return nullptr;
  }
  SAFEARRAY* psa = AllocateDescriptor(vt, cDims);
  if (!psa) return nullptr;
  // Bounds are stored in reverse: the caller's first bound goes to the last slot, and Bound() maps
  // API dimensions back.
  for (UINT i = 0; i < cDims; ++i) psa->rgsabound[cDims - 1 - i] = rgsabound[i];
  // An empty array still gets one element's storage, so pvData is never null. calloc leaves
  // strings and interfaces null and VARIANTs as VT_EMPTY.
  psa->pvData = std::calloc(count ? count : 1, psa->cbElements);
  if (!psa->pvData) {
    // Freeing the descriptor also frees the bounds that share its block.
    std::free(psa);
    return nullptr;
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  // SAFEARRAYBOUND lists cElements before lLbound.
  SAFEARRAYBOUND b{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &b);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  // A locked array is refused with nothing freed, so data pointers handed out by
  // SafeArrayAccessData stay valid.
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  ClearElements(psa, 0, ElementCount(psa), false);
  std::free(psa->pvData);
  std::free(psa);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  // A null source is not an error: the result is S_OK with a null copy.
  if (!psa) return S_OK;
  // The copy's features are rebuilt from vt, and its lock count starts at 0 whatever the source's
  // is.
  SAFEARRAY* copy = AllocateDescriptor(psa->vt, psa->cDims);
  if (!copy) return E_OUTOFMEMORY;
  // Bounds are already in stored order, so they are copied as they are.
  std::memcpy(copy->rgsabound, psa->rgsabound, psa->cDims * sizeof(SAFEARRAYBOUND));
  const std::size_t count = ElementCount(psa);
  copy->pvData = std::calloc(count ? count : 1, copy->cbElements);
  if (!copy->pvData) {
    std::free(copy);
    return E_OUTOFMEMORY;
  }
  HRESULT hr = CopyElements(psa, copy, count);
  // A failed CopyElements has already released what it copied, so only the two raw blocks remain
  // to free.
  if (FAILED(hr)) {
    std::free(copy->pvData);
    std::free(copy);
    return hr;
  }
  *ppsaOut = copy;
  return S_OK;
}

// A null array reports 0.
UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  *pvt = psa->vt;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  // nDim is 1-based and in API order; 0 or a dimension beyond cDims is a bad index.
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = Bound(psa, nDim).lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = Bound(psa, nDim);
  *plUbound = static_cast<LONG>(static_cast<long long>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData) {
  if (!ppvData) return E_INVALIDARG;
  std::size_t off = 0;
  HRESULT hr = OffsetOf(psa, rgIndices, &off);
  if (FAILED(hr)) return hr;
  *ppvData = static_cast<char*>(psa->pvData) + off * psa->cbElements;
  return S_OK;
}

// The caller receives its own copy: a duplicated string, an added reference, or a deep-copied
// VARIANT. Whatever *pv held is overwritten without being released.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
  if (!pv) return E_INVALIDARG;
  void* p = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &p);
  if (FAILED(hr)) return hr;
  switch (psa->vt) {
    case VT_BSTR: {
      BSTR s = *static_cast<BSTR*>(p);
      BSTR c = nullptr;
      // A null element yields a null string. When the allocation fails, *pv is left untouched.
      if (s && !(c = SysAllocStringLen(s, SysStringLen(s)))) return E_OUTOFMEMORY;
      *static_cast<BSTR*>(pv) = c;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* u = *static_cast<IUnknown**>(p);
      if (u) u->AddRef();
      *static_cast<IUnknown**>(pv) = u;
      return S_OK;
    }
    case VT_VARIANT: {
      auto* out = static_cast<VARIANT*>(pv);
      VARIANT tmp;
      VariantInit(&tmp);
      // The copy goes to a temporary first, so *out is written only on success.
      hr = VariantCopy(&tmp, static_cast<VARIANT*>(p));
      if (FAILED(hr)) return hr;
      *out = tmp;
      return S_OK;
    }
    default:
      std::memcpy(pv, p, psa->cbElements);
      return S_OK;
  }
}

// For VT_BSTR and the interface types, pv is the value itself and may be null. For VARIANT and the
// plain types, pv points to the value, and null is refused.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
  void* p = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &p);
  if (FAILED(hr)) return hr;
  switch (psa->vt) {
    case VT_BSTR: {
      BSTR s = static_cast<BSTR>(pv);
      BSTR c = nullptr;
      // The copy is made before the old string is freed, so a failed allocation leaves the element
      // unchanged.
      if (s && !(c = SysAllocStringLen(s, SysStringLen(s)))) return E_OUTOFMEMORY;
      SysFreeString(*static_cast<BSTR*>(p));
      *static_cast<BSTR*>(p) = c;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      auto* u = static_cast<IUnknown*>(pv);
      // AddRef comes before Release, so storing the pointer the element already holds never drops
      // its count to zero.
      if (u) u->AddRef();
      IUnknown* old = *static_cast<IUnknown**>(p);
      *static_cast<IUnknown**>(p) = u;
      if (old) old->Release();
      return S_OK;
    }
    case VT_VARIANT: {
      if (!pv) return E_INVALIDARG;
      VARIANT tmp;
      VariantInit(&tmp);
      // Copying before clearing keeps the element intact on failure and also handles pv pointing
      // at this same element.
      hr = VariantCopy(&tmp, static_cast<const VARIANT*>(pv));
      if (FAILED(hr)) return hr;
      VariantClear(static_cast<VARIANT*>(p));
      *static_cast<VARIANT*>(p) = tmp;
      return S_OK;
    }
    default:
      if (!pv) return E_INVALIDARG;
      std::memcpy(p, pv, psa->cbElements);
      return S_OK;
  }
}

constexpr ULONG kMaxLocks = 0xFFFF;

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // The platform counts at most 65,535 locks: the next one fails.
  if (psa->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // Unlocking an unlocked array fails rather than wrapping the count.
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  // The lock keeps Destroy and Redim from freeing or moving the data while the caller uses the
  // pointer; it pairs with SafeArrayUnaccessData.
  HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew) {
  // Only the API's last dimension, stored at rgsabound[0], can change, and its new bounds must
  // pass the same index check as at creation.
  if (!psa || !psaboundNew || !FitsIndexRange(*psaboundNew)) return E_INVALIDARG;
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  // The last dimension varies slowest: its elements are whole blocks at the end of the data.
  const std::size_t oldCount = ElementCount(psa);
  // `block` is the number of elements per index of that dimension. An empty dimension cannot be
  // divided out, so the others are multiplied instead. For example, 3 x 4 gives oldCount 12 and
  // block 3, and 6 new elements give 18.
  const std::size_t block = psa->rgsabound[0].cElements ? oldCount / psa->rgsabound[0].cElements
                                                        : [&] {
                                                            std::size_t n = 1;
                                                            for (USHORT i = 1; i < psa->cDims; ++i)
                                                              n *= psa->rgsabound[i].cElements;
                                                            return n;
                                                          }();
  const unsigned long long newCount = static_cast<unsigned long long>(block) * psaboundNew->cElements;
  // The same byte-size limit as SafeArrayCreate.
  if (newCount > std::numeric_limits<ULONG>::max() / psa->cbElements) return E_OUTOFMEMORY;
  // A shrink first releases and zeroes what the dropped tail owns, since realloc discards it
  // without doing so.
  if (newCount < oldCount) ClearElements(psa, static_cast<std::size_t>(newCount), oldCount - newCount);
  if (newCount != oldCount) {
    // On failure, realloc leaves the old storage in place and the bounds are not changed.
    void* data = std::realloc(psa->pvData, (newCount ? newCount : 1) * psa->cbElements);
    if (!data) return E_OUTOFMEMORY;
    psa->pvData = data;
    // Growth zeroes the new tail, so new elements start as SafeArrayCreate's do.
    if (newCount > oldCount)
      std::memset(static_cast<char*>(data) + oldCount * psa->cbElements, 0, (newCount - oldCount) * psa->cbElements);
  }
  // The lower bound can change along with the count; the elements themselves do not move.
  psa->rgsabound[0] = *psaboundNew;
  return S_OK;
}
