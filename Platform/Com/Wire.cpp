// Frames and values of calls between processes.
#include "Platform/Com/Wire.h"

#include <cstring>
#include <limits>

#include "Platform/OleAuto/Bstr.h"
#include "Platform/OleAuto/SafeArray.h"

namespace wire {

namespace {

constexpr std::uint32_t kNullBstr = 0xFFFFFFFFu;

// Bytes of a scalar type, 0 for the others.
std::size_t ScalarBytes(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    default: return 0;
  }
}

bool IsObject(VARTYPE vt) { return vt == VT_UNKNOWN || vt == VT_DISPATCH; }

// Element types a SAFEARRAY holds.
bool IsElementType(VARTYPE vt) {
  return ScalarBytes(vt) != 0 || vt == VT_BSTR || vt == VT_VARIANT || vt == VT_DECIMAL || IsObject(vt);
}

// The fewest bytes a value of an element type takes on the wire.
std::size_t MinimumBytes(VARTYPE vt) {
  if (std::size_t n = ScalarBytes(vt)) return n;
  switch (vt) {
    case VT_DECIMAL: return 16;
    case VT_BSTR: return 4;
    case VT_VARIANT: return 2;
    default: return 1;  // objects: the tag
  }
}

}  // namespace

bool CanCross(VARTYPE vt) {
  if (vt & VT_BYREF) return false;
  if (vt & VT_ARRAY) return IsElementType(static_cast<VARTYPE>(vt & ~VT_ARRAY));
  return vt == VT_EMPTY || vt == VT_NULL || vt == VT_VARIANT || IsElementType(vt);
}

// ---- Writer ------------------------------------------------------------------------------------

namespace {
// The buffer of the thread's last writer (kept up to this size).
constexpr std::size_t kKeptBuffer = 64u << 20;
thread_local Bytes t_spare;
}  // namespace

Writer::Writer(ObjectMarshaler* objects) : buf_(std::move(t_spare)), objects_(objects) {
  t_spare = Bytes();
  buf_.clear();
}

Writer::~Writer() {
  if (buf_.capacity() > t_spare.capacity() && buf_.capacity() <= kKeptBuffer) t_spare.swap(buf_);
}

void Writer::BeginFrame(Kind kind) {
  if (buf_.capacity() < 4096) buf_.reserve(4096);
  buf_.clear();
  const std::uint8_t header[kFrameHeader] = {0, 0, 0, 0, static_cast<std::uint8_t>(kind)};
  buf_.insert(buf_.end(), header, header + kFrameHeader);
}

const Bytes& Writer::Finish() {
  const std::uint32_t size = static_cast<std::uint32_t>(buf_.size() - kFrameHeader);
  std::memcpy(buf_.data(), &size, 4);
  return buf_;
}

void Writer::Raw(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  buf_.insert(buf_.end(), p, p + size);
}

void Writer::Bstr(BSTR s) {
  if (!s) {
    U32(kNullBstr);
    return;
  }
  const std::uint32_t n = SysStringLen(s);
  static_assert(sizeof(OLECHAR) == 4, "characters travel as 32-bit code units");
  const std::size_t at = buf_.size();
  buf_.resize(at + 4 + std::size_t{n} * 4);
  std::memcpy(buf_.data() + at, &n, 4);
  if (n) std::memcpy(buf_.data() + at + 4, s, std::size_t{n} * 4);
}

bool Writer::Variant(const VARIANT& v) {
  if (v.vt == VT_BSTR) {  // the common case of table cells
    U16(VT_BSTR);
    Bstr(v.bstrVal);
    return true;
  }
  if (depth_ >= kMaxNesting) return false;
  ++depth_;
  bool ok;
  if (v.vt == (VT_BYREF | VT_VARIANT)) {
    ok = v.pvarVal && Variant(*v.pvarVal);
  } else if (v.vt & VT_BYREF) {
    const VARTYPE base = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
    ok = v.byref && CanCross(base);
    if (ok) {
      U16(base);
      ok = Value(base, v.byref);
    }
  } else {
    // An array is sent as the type of its elements, whatever the VARIANT claims.
    const VARTYPE vt = (v.vt & VT_ARRAY) && v.parray ? static_cast<VARTYPE>(VT_ARRAY | v.parray->vt) : v.vt;
    ok = CanCross(vt) && vt != VT_VARIANT;
    if (ok) {
      U16(vt);
      ok = Value(vt, &v.llVal);
    }
  }
  --depth_;
  return ok;
}

bool Writer::Value(VARTYPE vt, const void* at) {
  if (vt & VT_ARRAY) return Array(static_cast<VARTYPE>(vt & ~VT_ARRAY), *static_cast<SAFEARRAY* const*>(at));
  if (std::size_t n = ScalarBytes(vt)) {
    Raw(at, n);
    return true;
  }
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      return true;
    case VT_BSTR:
      Bstr(*static_cast<const BSTR*>(at));
      return true;
    case VT_DECIMAL: {
      const auto* d = static_cast<const DECIMAL*>(at);
      U16(d->wReserved);
      U8(d->scale);
      U8(d->sign);
      U32(d->Hi32);
      U64(d->Lo64);
      return true;
    }
    case VT_VARIANT:
      return Variant(*static_cast<const VARIANT*>(at));
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* object = *static_cast<IUnknown* const*>(at);
      if (!object) {
        U8(static_cast<std::uint8_t>(ObjectTag::Null));
        return true;
      }
      if (!objects_) return false;
      objects_->WriteObject(*this, object);
      return true;
    }
    default:
      return false;
  }
}

bool Writer::Array(VARTYPE elementVt, const SAFEARRAY* psa) {
  if (!psa) {
    U16(0);
    return true;
  }
  if (!IsElementType(elementVt) || psa->vt != elementVt || psa->cDims == 0 || psa->cDims > kMaxDimensions)
    return false;
  U16(psa->cDims);
  std::size_t count = 1;
  for (int d = psa->cDims - 1; d >= 0; --d) {  // rgsabound[0] is the last dimension
    U32(psa->rgsabound[d].cElements);
    I32(psa->rgsabound[d].lLbound);
    count *= psa->rgsabound[d].cElements;
  }
  if (count == 0) return true;
  const auto* data = static_cast<const std::uint8_t*>(psa->pvData);
  if (std::size_t n = ScalarBytes(elementVt)) {
    Raw(data, count * n);
    return true;
  }
  if (depth_ >= kMaxNesting) return false;
  ++depth_;
  bool ok = true;
  for (std::size_t i = 0; i < count && ok; ++i) ok = Value(elementVt, data + i * psa->cbElements);
  --depth_;
  return ok;
}

// ---- Reader ------------------------------------------------------------------------------------

bool Reader::Raw(void* out, std::size_t size) {
  if (Left() < size) return false;
  std::memcpy(out, p_, size);
  p_ += size;
  return true;
}

bool Reader::Bstr(BSTR* s) {
  *s = nullptr;
  std::uint32_t n = 0;
  if (!U32(&n)) return false;
  if (n == kNullBstr) return true;
  if (n > Left() / 4) return false;
  BSTR made = SysAllocStringLen(nullptr, n);
  if (!made) return false;
  std::memcpy(made, p_, std::size_t{n} * 4);  // as bytes: the frame keeps no alignment
  p_ += std::size_t{n} * 4;
  *s = made;
  return true;
}

bool Reader::Variant(VARIANT* out) {
  VariantInit(out);
  if (depth_ >= kMaxNesting) return false;
  std::uint16_t vt = 0;
  if (!U16(&vt)) return false;
  if (vt == VT_BSTR) {  // the common case of table cells
    BSTR s = nullptr;
    if (!Bstr(&s)) return false;
    out->vt = VT_BSTR;
    out->bstrVal = s;
    return true;
  }
  if (!CanCross(vt) || vt == VT_VARIANT) return false;
  ++depth_;
  VARIANT v;
  std::memset(static_cast<void*>(&v), 0, sizeof v);
  const bool ok = Value(vt, &v.llVal);
  --depth_;
  if (!ok) return false;
  v.vt = vt;
  *out = v;
  return true;
}

bool Reader::Value(VARTYPE vt, void* at) {
  if (vt & VT_ARRAY) return Array(static_cast<VARTYPE>(vt & ~VT_ARRAY), static_cast<SAFEARRAY**>(at));
  if (std::size_t n = ScalarBytes(vt)) return Raw(at, n);
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      return true;
    case VT_BSTR:
      return Bstr(static_cast<BSTR*>(at));
    case VT_DECIMAL: {
      auto* d = static_cast<DECIMAL*>(at);
      return U16(&d->wReserved) && U8(&d->scale) && U8(&d->sign) && U32(&d->Hi32) && U64(&d->Lo64);
    }
    case VT_VARIANT:
      return Variant(static_cast<VARIANT*>(at));
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      std::uint8_t tag = 0;
      if (!U8(&tag)) return false;
      if (tag == static_cast<std::uint8_t>(ObjectTag::Null)) return true;
      if (tag != static_cast<std::uint8_t>(ObjectTag::Sender) && tag != static_cast<std::uint8_t>(ObjectTag::Receiver))
        return false;
      if (!objects_) return false;
      return objects_->ReadObject(*this, static_cast<ObjectTag>(tag), vt, static_cast<IUnknown**>(at));
    }
    default:
      return false;
  }
}

bool Reader::Array(VARTYPE elementVt, SAFEARRAY** out) {
  *out = nullptr;
  std::uint16_t dims = 0;
  if (!IsElementType(elementVt) || !U16(&dims)) return false;
  if (dims == 0) return true;
  if (dims > kMaxDimensions) return false;
  SAFEARRAYBOUND bounds[kMaxDimensions];
  // The count is checked once every bound is read: a dimension of no elements, wherever it stands,
  // makes an array of no elements whatever the others say.
  std::uint64_t count = 1;
  bool empty = false, tooLarge = false;
  for (std::uint16_t d = 0; d < dims; ++d) {
    std::int32_t lower = 0;
    if (!U32(&bounds[d].cElements) || !I32(&lower)) return false;
    bounds[d].lLbound = lower;
    if (bounds[d].cElements == 0) empty = true;
    if (empty || tooLarge) continue;
    count *= bounds[d].cElements;  // at most the frame's size times 2^32: no overflow
    if (count > Left()) tooLarge = true;  // every element takes at least one byte
  }
  if (empty) count = 0;
  else if (tooLarge) return false;
  if (count * MinimumBytes(elementVt) > Left()) return false;
  SAFEARRAY* psa = SafeArrayCreate(elementVt, dims, bounds);
  if (!psa) return false;
  auto* data = static_cast<std::uint8_t*>(psa->pvData);
  bool ok = true;
  if (std::size_t n = ScalarBytes(elementVt)) {
    ok = Raw(data, static_cast<std::size_t>(count) * n);
  } else if (depth_ >= kMaxNesting) {
    ok = false;
  } else {
    ++depth_;
    for (std::uint64_t i = 0; i < count && ok; ++i) ok = Value(elementVt, data + i * psa->cbElements);
    --depth_;
  }
  if (!ok) {
    SafeArrayDestroy(psa);
    return false;
  }
  *out = psa;
  return true;
}

}  // namespace wire
