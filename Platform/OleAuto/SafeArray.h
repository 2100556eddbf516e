// SAFEARRAY: arrays of any number of dimensions, each with its own lower bound. Elements are laid
// out with the leftmost index varying fastest. Dimensions are numbered from 1 in the API; in the
// structure, rgsabound[0] describes the last (rightmost) dimension, as on the platform.
#pragma once

#include "Types.h"
#include "HResult.h"

struct IUnknown;
struct IDispatch;

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_EMBEDDED = 0x0004;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  VARTYPE vt;                 // element type (the platform keeps it beside the descriptor)
  SAFEARRAYBOUND* rgsabound;  // cDims entries, rgsabound[0] = last dimension
};
using LPSAFEARRAY = SAFEARRAY*;

// Element types: VT_BSTR, VT_VARIANT, VT_I4, VT_UI1, and the other scalars (VT_I1, VT_I2, VT_UI2,
// VT_UI4, VT_INT, VT_UINT, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BOOL, VT_ERROR, VT_DECIMAL,
// VT_UNKNOWN, VT_DISPATCH). rgsabound is given in the API order: rgsabound[0] is dimension 1.
// Null for another element type, no dimension, a size beyond 4 GiB, or a dimension whose upper
// bound (lower bound + count - 1) is no LONG: every index and both bounds of an array are LONGs, so
// the element count of a dimension is always upper bound - lower bound + 1.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);  // DISP_E_ARRAYISLOCKED while locked; frees BSTRs, clears VARIANTs, releases objects
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);  // deep copy
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);  // DISP_E_BADINDEX for a bad dimension
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
// rgIndices[0] is the index in dimension 1. Get copies out (a new BSTR, a VariantCopy, an AddRef);
// Put copies in. DISP_E_BADINDEX outside the bounds.
// As on the platform, Put takes a BSTR, IUnknown* or IDispatch* element by value (pv is the pointer
// itself, null allowed) and every other type by address; Get always writes to *pv. Get treats a
// VARIANT at pv as uninitialised (it is overwritten, not cleared); Put replaces and frees the old
// element.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData);
HRESULT SafeArrayLock(SAFEARRAY* psa);  // E_UNEXPECTED when already locked 65,535 times
HRESULT SafeArrayUnlock(SAFEARRAY* psa);  // E_UNEXPECTED when not locked
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
// Changes the element count and lower bound of the last dimension, keeping the elements that stay
// and initialising the new ones; DISP_E_ARRAYISLOCKED while locked. The last dimension varies
// slowest, so its rows are whole blocks at the end of the data: shrinking frees the dropped rows,
// growing appends empty ones (null texts, VT_EMPTY variants, zeros). E_INVALIDARG for bounds whose
// upper bound is no LONG.
HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew);
