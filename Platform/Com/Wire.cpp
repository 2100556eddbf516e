// Frames and values of calls between processes.
#include "Platform/Com/Wire.h"

#include <cstring>
#include <limits>

#include "Platform/OleAuto/Bstr.h"
#include "Platform/OleAuto/BstrBlock.h"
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

// Bytes an element of the type takes in a SAFEARRAY's storage.
std::size_t ElementBytes(VARTYPE vt) {
  if (std::size_t n = ScalarBytes(vt)) return n;
  switch (vt) {
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return sizeof(void*);  // BSTR, objects
  }
}

// Copies the characters of a string (`bytes` a multiple of 4). A table's cells are mostly short:
// those are copied in place by moves of fixed size that overlap, all within the string, rather than
// through a call.
inline void CopyChars(void* to, const void* from, std::size_t bytes) {
  auto* d = static_cast<std::uint8_t*>(to);
  const auto* s = static_cast<const std::uint8_t*>(from);
  if (bytes > 64) {
    std::memcpy(d, s, bytes);
  } else if (bytes >= 32) {
    std::memcpy(d, s, 16);
    std::memcpy(d + 16, s + 16, 16);
    std::memcpy(d + bytes - 32, s + bytes - 32, 16);
    std::memcpy(d + bytes - 16, s + bytes - 16, 16);
  } else if (bytes >= 16) {
    std::memcpy(d, s, 16);
    std::memcpy(d + bytes - 16, s + bytes - 16, 16);
  } else if (bytes >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + bytes - 8, s + bytes - 8, 8);
  } else if (bytes >= 4) {
    std::memcpy(d, s, 4);
  }
}

// Whether the characters of two strings are the same (`bytes` a multiple of 4), short ones by
// loads of fixed size that overlap, as CopyChars copies them.
inline bool SameChars(const void* a, const void* b, std::size_t bytes) {
  const auto* x = static_cast<const std::uint8_t*>(a);
  const auto* y = static_cast<const std::uint8_t*>(b);
  auto differ8 = [&](std::size_t at) {
    std::uint64_t u, v;
    std::memcpy(&u, x + at, 8);
    std::memcpy(&v, y + at, 8);
    return u ^ v;
  };
  if (bytes > 64) return std::memcmp(x, y, bytes) == 0;
  if (bytes >= 32)
    return (differ8(0) | differ8(8) | differ8(16) | differ8(24) | differ8(bytes - 32) | differ8(bytes - 24) |
            differ8(bytes - 16) | differ8(bytes - 8)) == 0;
  if (bytes >= 16) return (differ8(0) | differ8(8) | differ8(bytes - 16) | differ8(bytes - 8)) == 0;
  if (bytes >= 8) return (differ8(0) | differ8(bytes - 8)) == 0;
  if (bytes >= 4) {
    std::uint32_t u, v;
    std::memcpy(&u, x, 4);
    std::memcpy(&v, y, 4);
    return u == v;
  }
  return true;
}

// Bytes of a BSTR on the wire.
std::size_t BstrBytes(BSTR s) { return 4 + (s ? std::size_t{BstrLengthOf(s)} * 4 : 0); }

std::uint8_t* PutBstr(std::uint8_t* p, BSTR s) {
  if (!s) {
    std::memcpy(p, &kNullBstr, 4);
    return p + 4;
  }
  const std::uint32_t n = BstrLengthOf(s);
  std::memcpy(p, &n, 4);
  CopyChars(p + 4, s, std::size_t{n} * 4);
  return p + 4 + std::size_t{n} * 4;
}

// Passes over `count` elements of an array of strings (`variants`: of VARIANTs that hold strings,
// scalars or nothing) starting at `p`: the end of the last, or null when an element is of another
// kind or the bytes end first. *strings and *chars receive the number of strings that are not null
// and of their characters.
const std::uint8_t* ScanFlat(const std::uint8_t* p, const std::uint8_t* end, bool variants, std::size_t count,
                             std::size_t* strings, std::size_t* chars) {
  std::size_t made = 0, total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (variants) {
      if (end - p < 2) return nullptr;
      std::uint16_t vt = 0;
      std::memcpy(&vt, p, 2);
      p += 2;
      if (vt != VT_BSTR) {
        if (vt == VT_EMPTY || vt == VT_NULL) continue;
        const std::size_t n = ScalarBytes(vt);
        if (n == 0 || static_cast<std::size_t>(end - p) < n) return nullptr;
        p += n;
        continue;
      }
    }
    if (end - p < 4) return nullptr;
    std::uint32_t n = 0;
    std::memcpy(&n, p, 4);
    p += 4;
    if (n == kNullBstr) continue;
    if (n > static_cast<std::size_t>(end - p) / 4) return nullptr;
    p += std::size_t{n} * 4;
    ++made;
    total += n;
  }
  *strings = made;
  *chars = total;
  return p;
}

// An image's record (BstrBlock.h): its place and its length in bytes.
struct Record {
  std::uint32_t place;
  std::uint32_t bytes;
};

inline Record RecordAt(const std::uint8_t* p) {
  Record r;
  std::memcpy(&r, p, sizeof r);
  return r;
}

// Whether the record at `record` (of an image that starts at `image` and ends at `imageEnd`) lies
// whole within the image, at the place its header gives, with a length of whole characters and a
// closing NUL.
inline bool SoundRecord(const std::uint8_t* record, const std::uint8_t* image, const std::uint8_t* imageEnd, Record r) {
  using bstr_image::kRecordBytes;
  if (static_cast<std::size_t>(imageEnd - record) < kRecordBytes) return false;
  if (r.place != bstr_image::kImageStart + static_cast<std::size_t>(record - image) || r.bytes % sizeof(OLECHAR) != 0 ||
      r.bytes > static_cast<std::size_t>(imageEnd - record) - kRecordBytes)
    return false;
  std::uint32_t nul = 1;
  std::memcpy(&nul, record + 8 + r.bytes, 4);
  return nul == 0;
}

// The parts of the elements of an array that come as an image: `count` codes, the image, the
// scalars after it; false when the bytes from `p` to `end` cannot hold the codes and the image.
struct ImageParts {
  const std::uint8_t* codes;
  const std::uint8_t* gap;  // the gap before the image
  const std::uint8_t* image;
  const std::uint8_t* imageEnd;  // where the scalars start
};

bool ImagePartsAt(const std::uint8_t* p, const std::uint8_t* end, std::size_t count, ImageParts* parts) {
  const std::size_t left = static_cast<std::size_t>(end - p);
  if (left / 4 < count || left - count * 4 < 5) return false;
  std::uint32_t size = 0;
  std::memcpy(&size, p + count * 4, 4);
  const std::uint8_t gap = p[count * 4 + 4];
  if (gap < kImageGap || gap >= kImageGap + kImageAlign || left - count * 4 - 5 < gap) return false;
  const std::uint8_t* image = p + count * 4 + 5 + gap;
  if (size > static_cast<std::size_t>(end - image)) return false;
  *parts = ImageParts{p, image - gap, image, image + size};
  return true;
}

inline std::uint32_t CodeAt(const ImageParts& parts, std::size_t i) {
  std::uint32_t code = 0;
  std::memcpy(&code, parts.codes + i * 4, 4);
  return code;
}

// The gap the writer leaves before an image when the gap starts `at` bytes into its frame: room for
// a block's head, and the image aligned from the frame's start.
inline std::size_t ImageGap(std::size_t at) {
  return kImageGap + (kImageAlign - (at + kImageGap) % kImageAlign) % kImageAlign;
}

// The bytes of the characters of a string's code.
inline std::size_t CodedBytes(std::uint32_t code) { return std::size_t{code & ~kImageString} * sizeof(OLECHAR); }

// Passes over the elements of an image (`variants`: of an array of VARIANTs) starting at `p`: the
// end of its scalars, or null when it breaks the layout or the bytes end first.
const std::uint8_t* ScanImage(const std::uint8_t* p, const std::uint8_t* end, bool variants, std::size_t count) {
  ImageParts parts;
  if (!ImagePartsAt(p, end, count, &parts)) return nullptr;
  const std::uint8_t* record = parts.image;
  const std::uint8_t* scalars = parts.imageEnd;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t code = CodeAt(parts, i);
    if (code & kImageString) {
      const Record r = static_cast<std::size_t>(parts.imageEnd - record) >= 8 ? RecordAt(record) : Record{};
      if (r.bytes != CodedBytes(code) || !SoundRecord(record, parts.image, parts.imageEnd, r)) return nullptr;
      record += bstr_image::kRecordBytes + r.bytes;
      continue;
    }
    if (code == kNullString) continue;
    if (!variants) return nullptr;
    if (code == VT_EMPTY || code == VT_NULL) continue;
    const std::size_t n = code > 0xFFFF ? 0 : ScalarBytes(static_cast<VARTYPE>(code));
    if (n == 0 || static_cast<std::size_t>(end - scalars) < n) return nullptr;
    scalars += n;
  }
  return record == parts.imageEnd ? scalars : nullptr;
}

}  // namespace

bool CanCross(VARTYPE vt) {
  if (vt & VT_BYREF) return false;
  if (vt & VT_ARRAY) return IsElementType(static_cast<VARTYPE>(vt & ~VT_ARRAY));
  return vt == VT_EMPTY || vt == VT_NULL || vt == VT_VARIANT || IsElementType(vt);
}

// ---- Writer ------------------------------------------------------------------------------------

namespace {
// The buffer of the thread's last writer (kept up to this size: a larger one goes back when its frame
// is done with; a large frame is written in the connection's segment anyway, where it can be).
constexpr std::size_t kKeptBuffer = 4u << 20;
thread_local Bytes t_spare;
}  // namespace

Writer::Writer(ObjectMarshaler* objects) : buf_(std::move(t_spare)), objects_(objects) {
  t_spare = Bytes();
  buf_.clear();
}

Writer::~Writer() {
  buf_.GiveBack();
  buf_.LendFrom(nullptr);
  if (buf_.capacity() > t_spare.capacity() && buf_.capacity() <= kKeptBuffer) t_spare.swap(buf_);
}

void Writer::BeginFrame(Kind kind) {
  if (buf_.capacity() < 4096) buf_.reserve(4096);
  buf_.clear();
  const std::uint8_t header[kFrameHeader] = {0, 0, 0, 0, static_cast<std::uint8_t>(kind)};
  buf_.append(header, kFrameHeader);
}

const Bytes& Writer::Finish() {
  const std::uint32_t size = static_cast<std::uint32_t>(buf_.size() - kFrameHeader);
  std::memcpy(buf_.data(), &size, 4);
  return buf_;
}

void Writer::Bstr(BSTR s) {
  if (!s) {
    U32(kNullBstr);
    return;
  }
  const std::uint32_t n = BstrLengthOf(s);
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
  const std::size_t dimsAt = buf_.size();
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
  if (images_ && count >= kImageFrom && ImageElements(elementVt, data, count, psa->cbElements)) {
    const auto marked = static_cast<std::uint16_t>(psa->cDims | kImageForm);
    std::memcpy(buf_.data() + dimsAt, &marked, 2);
    return true;
  }
  if (FlatElements(elementVt, data, count, psa->cbElements)) return true;
  if (depth_ >= kMaxNesting) return false;
  ++depth_;
  bool ok = true;
  for (std::size_t i = 0; i < count && ok; ++i) ok = Value(elementVt, data + i * psa->cbElements);
  --depth_;
  return ok;
}

bool Writer::FlatElements(VARTYPE elementVt, const std::uint8_t* data, std::size_t count, std::size_t stride) {
  if (elementVt != VT_BSTR && elementVt != VT_VARIANT) return false;
  static_assert(sizeof(OLECHAR) == 4, "characters travel as 32-bit code units");
  const bool variants = elementVt == VT_VARIANT;
  const std::size_t start = buf_.size();
  // Written in one pass into the buffer's room, which grows when an element would not fit.
  std::uint8_t* p = buf_.data() + start;
  std::uint8_t* limit = buf_.data() + buf_.capacity();
  // The strings of a table lie where each was made: the one a few cells on is asked for early,
  // so that its memory is in by the time it is written.
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* at = data + i * stride;
    if (i + kAhead < count) {
      const std::uint8_t* ahead = at + kAhead * stride;
      __builtin_prefetch(variants ? reinterpret_cast<const VARIANT*>(ahead)->bstrVal
                                  : *reinterpret_cast<BSTR const*>(ahead));
    }
    BSTR s;
    std::size_t scalar = 0;
    VARTYPE vt = VT_BSTR;
    if (variants) {
      const VARIANT& v = *reinterpret_cast<const VARIANT*>(at);
      vt = v.vt;
      s = v.bstrVal;
      if (vt != VT_BSTR && vt != VT_EMPTY && vt != VT_NULL && (scalar = ScalarBytes(vt)) == 0) {
        buf_.resize(start);  // an element of another kind: the caller writes them one by one
        return false;
      }
    } else {
      s = *reinterpret_cast<const BSTR*>(at);
    }
    const std::size_t need = (variants ? 2 : 0) + (vt == VT_BSTR ? BstrBytes(s) : scalar);
    if (static_cast<std::size_t>(limit - p) < need) {
      const std::size_t used = static_cast<std::size_t>(p - buf_.data());
      buf_.resize(used);
      buf_.reserve(std::max(buf_.capacity() * 2, used + need));
      p = buf_.data() + used;
      limit = buf_.data() + buf_.capacity();
    }
    if (variants) {
      std::memcpy(p, &vt, 2);
      p += 2;
      if (vt != VT_BSTR) {
        std::memcpy(p, &reinterpret_cast<const VARIANT*>(at)->llVal, scalar);
        p += scalar;
        continue;
      }
    }
    p = PutBstr(p, s);
  }
  buf_.resize(static_cast<std::size_t>(p - buf_.data()));
  return true;
}

bool Writer::ImageElements(VARTYPE elementVt, const std::uint8_t* data, std::size_t count, std::size_t stride) {
  if (elementVt != VT_BSTR && elementVt != VT_VARIANT) return false;
  static_assert(sizeof(OLECHAR) == 4, "characters travel as 32-bit code units");
  const bool variants = elementVt == VT_VARIANT;
  // The codes, the image's size and the gap first, then the image, written in one pass into the
  // buffer's room (which grows when a record would not fit), then the scalars. The gap is left
  // clear, and the image starts aligned from the frame's start (the buffer's).
  const std::size_t start = buf_.size();
  const std::size_t gapAt = start + count * 4 + 5;
  const std::size_t gap = ImageGap(gapAt);
  const std::size_t imageAt = gapAt + gap;
  buf_.resize(imageAt);
  std::uint8_t* base = buf_.data();
  base[gapAt - 1] = static_cast<std::uint8_t>(gap);
  std::memset(base + gapAt, 0, gap);
  std::uint8_t* p = base + imageAt;
  std::uint8_t* limit = base + buf_.capacity();
  bool scalars = false;
  constexpr std::size_t kAhead = 8;  // as FlatElements asks for the strings a few cells on
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* at = data + i * stride;
    if (i + kAhead < count) {
      const std::uint8_t* ahead = at + kAhead * stride;
      __builtin_prefetch(variants ? reinterpret_cast<const VARIANT*>(ahead)->bstrVal
                                  : *reinterpret_cast<BSTR const*>(ahead));
    }
    BSTR s = nullptr;
    std::uint32_t code = kImageString;
    if (variants) {
      const VARIANT& v = *reinterpret_cast<const VARIANT*>(at);
      if (v.vt == VT_BSTR) {
        s = v.bstrVal;
      } else {
        code = v.vt;
        if (code != VT_EMPTY && code != VT_NULL) {
          if (ScalarBytes(code) == 0) {
            buf_.resize(start);  // an element of another kind: not an image
            return false;
          }
          scalars = true;
        }
      }
    } else {
      s = *reinterpret_cast<const BSTR*>(at);
    }
    if (code == kImageString && !s) code = kNullString;
    if (!s) {
      std::memcpy(base + start + i * 4, &code, 4);
      continue;
    }
    // The record is the string's memory as a block holds it: its place, then its length and
    // characters as they stand before and at `s`, then the NUL.
    const UINT length = BstrLengthOf(s);
    code |= length;
    std::memcpy(base + start + i * 4, &code, 4);
    const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
    const std::size_t need = bstr_image::kRecordBytes + bytes;
    if (static_cast<std::size_t>(limit - p) < need) {
      const std::size_t used = static_cast<std::size_t>(p - base);
      buf_.resize(used);
      buf_.reserve(std::max(buf_.capacity() * 2, used + need));
      base = buf_.data();
      p = base + used;
      limit = base + buf_.capacity();
    }
    const auto place = static_cast<std::uint32_t>(bstr_image::kImageStart + static_cast<std::size_t>(p - base - imageAt));
    std::memcpy(p, &place, 4);
    CopyChars(p + 4, reinterpret_cast<const std::uint8_t*>(s) - 4, 4 + bytes);
    std::memset(p + 8 + bytes, 0, sizeof(OLECHAR));
    p += need;
  }
  const auto size = static_cast<std::uint32_t>(p - base - imageAt);
  std::memcpy(base + gapAt - 5, &size, 4);
  buf_.resize(static_cast<std::size_t>(p - base));
  if (scalars) {
    for (std::size_t i = 0; i < count; ++i) {
      const VARIANT& v = *reinterpret_cast<const VARIANT*>(data + i * stride);
      if (v.vt != VT_BSTR) Raw(&v.llVal, ScalarBytes(v.vt));  // 0 bytes for VT_EMPTY and VT_NULL
    }
  }
  return true;
}

// ---- Reader ------------------------------------------------------------------------------------

bool Reader::Advance(std::size_t size) {
  if (Left() < size) return false;
  p_ += size;
  return true;
}

bool Reader::Bstr(BSTR* s) {
  *s = nullptr;
  std::uint32_t n = 0;
  if (!U32(&n)) return false;
  if (n == kNullBstr) return true;
  if (n > Left() / 4) return false;
  BSTR made = SysAllocStringForWriting(n);
  if (!made) return false;
  std::memcpy(made, p_, std::size_t{n} * 4);  // as bytes: the frame keeps no alignment
  p_ += std::size_t{n} * 4;
  *s = made;
  return true;
}

bool Reader::Variant(VARIANT* out) {
  VariantInit(out);
  std::uint16_t vt = 0;
  if (depth_ >= kMaxNesting || !U16(&vt)) return false;
  return VariantOfType(vt, out);
}

bool Reader::VariantOfType(std::uint16_t vt, VARIANT* out) {
  if (depth_ >= kMaxNesting) return false;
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

bool Reader::ArrayHeader(VARTYPE elementVt, std::uint16_t* dims, SAFEARRAYBOUND* bounds, std::uint64_t* count,
                         bool* image) {
  *count = 0;
  *image = false;
  if (!IsElementType(elementVt) || !U16(dims)) return false;
  if (*dims & kImageForm) {
    if (!images_ || (elementVt != VT_BSTR && elementVt != VT_VARIANT)) return false;
    *dims = static_cast<std::uint16_t>(*dims & ~kImageForm);
    *image = true;
    if (*dims == 0) return false;  // a null array has no elements to lay out
  }
  if (*dims == 0) return true;
  if (*dims > kMaxDimensions) return false;
  // The count is checked once every bound is read: a dimension of no elements, wherever it stands,
  // makes an array of no elements whatever the others say.
  std::uint64_t n = 1;
  bool empty = false, tooLarge = false;
  for (std::uint16_t d = 0; d < *dims; ++d) {
    std::int32_t lower = 0;
    if (!U32(&bounds[d].cElements) || !I32(&lower)) return false;
    bounds[d].lLbound = lower;
    // Every index and both bounds of a dimension are LONGs.
    const std::int64_t upper = std::int64_t{lower} + bounds[d].cElements - 1;
    if (bounds[d].cElements != 0 &&
        (upper > std::numeric_limits<std::int32_t>::max() || upper < std::numeric_limits<std::int32_t>::min()))
      return false;
    if (bounds[d].cElements == 0) empty = true;
    if (empty || tooLarge) continue;
    n *= bounds[d].cElements;  // at most the frame's size times 2^32: no overflow
    if (n > Left()) tooLarge = true;  // every element takes at least one byte
  }
  if (empty) n = 0;
  else if (tooLarge) return false;
  if (*image && n == 0) return false;  // an image is written only of elements
  // An element of an image takes its code at least.
  if (n * (*image ? 4 : MinimumBytes(elementVt)) > Left()) return false;
  if (n * ElementBytes(elementVt) > std::numeric_limits<std::uint32_t>::max()) return false;  // beyond an array's size
  *count = n;
  return true;
}

namespace {
// Frees the strings of the first `count` elements a failed read made (strings, or VARIANTs that hold
// strings or scalars) and leaves each element empty, so that nothing of the read is kept.
void ForgetReadElements(bool variants, std::uint8_t* data, std::size_t count, std::size_t stride) {
  BstrFreer freer;
  for (std::size_t k = 0; k < count; ++k) {
    std::uint8_t* at = data + k * stride;
    if (variants) {
      auto* v = reinterpret_cast<VARIANT*>(at);
      if (v->vt == VT_BSTR) freer.Free(v->bstrVal);
      std::memset(static_cast<void*>(v), 0, sizeof *v);
    } else {
      freer.Free(*reinterpret_cast<BSTR*>(at));
      *reinterpret_cast<BSTR*>(at) = nullptr;
    }
  }
}
}  // namespace

bool Reader::ReadFlat(VARTYPE elementVt, std::uint8_t* data, std::size_t count, std::size_t stride) {
  if (elementVt != VT_BSTR && elementVt != VT_VARIANT) return false;
  const bool variants = elementVt == VT_VARIANT;
  // Checked and made in one pass. The strings are made in blocks: the first has room for a guess
  // of their characters, a later one for those left at the length seen so far (and never for more
  // than the frame's bytes could hold).
  constexpr std::size_t kGuessedLength = 16;
  constexpr std::size_t kMostBlocks = 8;
  BstrBlock* blocks[kMostBlocks] = {};
  alignas(BstrBlock) unsigned char room[kMostBlocks][sizeof(BstrBlock)];
  std::size_t made = 0, strings = 0, chars = 0;
  const std::uint8_t* p = p_;
  std::size_t i = 0;
  bool ok = true;
  for (; i < count; ++i) {
    std::uint8_t* at = data + i * stride;
    BSTR* slot = reinterpret_cast<BSTR*>(at);
    if (variants) {
      auto* v = reinterpret_cast<VARIANT*>(at);
      std::uint16_t vt = 0;
      if (end_ - p < 2) break;
      std::memcpy(&vt, p, 2);
      if (vt != VT_BSTR) {
        if (vt == VT_EMPTY || vt == VT_NULL) {
          v->vt = vt;
          p += 2;
          continue;
        }
        const std::size_t n = ScalarBytes(vt);
        if (n == 0 || static_cast<std::size_t>(end_ - p) - 2 < n) break;
        v->vt = vt;
        std::memcpy(&v->llVal, p + 2, n);
        p += 2 + n;
        continue;
      }
      p += 2;
      v->vt = VT_BSTR;
      slot = &v->bstrVal;
    }
    std::uint32_t n = 0;
    if (end_ - p < 4) break;
    std::memcpy(&n, p, 4);
    p += 4;
    if (n == kNullBstr) continue;  // the storage is zeroed: a null string
    const std::size_t left = static_cast<std::size_t>(end_ - p) / 4;
    if (n > left) break;
    BSTR s = made ? blocks[made - 1]->Take(n) : nullptr;
    if (!s) {
      if (made == kMostBlocks) break;
      const std::size_t length = strings ? (chars + strings - 1) / strings + 1 : kGuessedLength;
      const std::size_t wanted = std::max<std::size_t>(n, (count - i) * length + length);
      blocks[made] = new (room[made]) BstrBlock(count - i, std::min(wanted, left));
      ++made;
      s = blocks[made - 1]->Take(n);
      if (!s) break;
    }
    CopyChars(s, p, std::size_t{n} * 4);
    p += std::size_t{n} * 4;
    *slot = s;
    ++strings;
    chars += n;
  }
  if (i < count) {
    // An element of another kind, bytes that end first, or no memory: nothing is kept.
    ok = false;
    ForgetReadElements(variants, data, i, stride);
    if (variants) std::memset(static_cast<void*>(data + i * stride), 0, sizeof(VARIANT));
  } else {
    p_ = p;
  }
  for (std::size_t b = 0; b < made; ++b) blocks[b]->~BstrBlock();
  return ok;
}

bool Reader::ReadImage(bool variants, std::uint8_t* data, std::size_t count, std::size_t stride) {
  // The codes and the image's size are checked against the bytes left before the image is copied
  // into a block; its records are then checked there, in memory of this side's own.
  ImageParts parts;
  if (!ImagePartsAt(p_, end_, count, &parts)) return false;
  const std::size_t size = static_cast<std::size_t>(parts.imageEnd - parts.image);
  // In a frame's memory, an image that makes up half of what is read or more has its strings made
  // where it lies (the frame is this side's own copy already); a smaller one is copied out, so that
  // a few strings kept do not keep a large frame.
  std::uint8_t* inPlace = frame_ && size >= static_cast<std::size_t>(end_ - begin_) / 2
                              ? writable_ + (parts.image - begin_)
                              : nullptr;
  if (inPlace && !BstrImageBlock::FitsInPlace(frame_, inPlace, size)) inPlace = nullptr;
  BstrImageBlock block = inPlace ? BstrImageBlock(frame_, inPlace, size) : BstrImageBlock(parts.image, size);
  if (size && !block.Ready()) return false;
  BstrImageBlock::Records strings = block.Begin();
  const std::uint8_t* scalars = parts.imageEnd;
  std::size_t i = 0;
  for (; i < count; ++i) {
    const std::uint32_t code = CodeAt(parts, i);
    std::uint8_t* at = data + i * stride;
    if ((code & kImageString) || code == kNullString) {
      BSTR s = nullptr;
      if ((code & kImageString) && !(s = strings.Take(code & ~kImageString))) break;
      if (variants) {
        auto* v = reinterpret_cast<VARIANT*>(at);
        v->vt = VT_BSTR;
        v->bstrVal = s;
      } else {
        *reinterpret_cast<BSTR*>(at) = s;
      }
      continue;
    }
    if (!variants) break;
    auto* v = reinterpret_cast<VARIANT*>(at);
    if (code == VT_EMPTY || code == VT_NULL) {
      v->vt = static_cast<VARTYPE>(code);
      continue;
    }
    const std::size_t n = code > 0xFFFF ? 0 : ScalarBytes(static_cast<VARTYPE>(code));
    if (n == 0 || static_cast<std::size_t>(end_ - scalars) < n) break;
    v->vt = static_cast<VARTYPE>(code);
    std::memcpy(&v->llVal, scalars, n);
    scalars += n;
  }
  block.Handed(strings);
  if (i == count && strings.AtEnd()) {
    p_ = scalars;
    return true;
  }
  // A code of another kind, a broken record, a record too many or too few, or bytes that end
  // first: nothing is kept (the element that failed holds nothing yet).
  ForgetReadElements(variants, data, i, stride);
  return false;
}

bool Reader::RefillImage(bool variants, std::uint8_t* data, std::size_t count, std::size_t stride) {
  // Each element is read over what it holds, as RefillStrings reads them: a string over one of the
  // same length is copied in place. The layout was checked when the image was passed over; the
  // bounds are kept all the same.
  ImageParts parts;
  if (!ImagePartsAt(p_, end_, count, &parts)) return false;
  const std::uint8_t* record = parts.image;
  const std::uint8_t* scalars = parts.imageEnd;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t code = CodeAt(parts, i);
    const bool string = (code & kImageString) != 0;
    std::uint8_t* at = data + i * stride;
    BSTR* slot = reinterpret_cast<BSTR*>(at);
    if (variants) {
      auto* v = reinterpret_cast<VARIANT*>(at);
      if (string || code == kNullString) {
        if (v->vt != VT_BSTR) {
          VariantClear(v);
          v->vt = VT_BSTR;
          v->bstrVal = nullptr;
        }
        slot = &v->bstrVal;
      } else {
        const std::size_t n = code > 0xFFFF ? 0 : ScalarBytes(static_cast<VARTYPE>(code));
        if ((n == 0 && code != VT_EMPTY && code != VT_NULL) || static_cast<std::size_t>(end_ - scalars) < n)
          return false;
        VariantClear(v);
        v->vt = static_cast<VARTYPE>(code);
        std::memcpy(&v->llVal, scalars, n);
        scalars += n;
        continue;
      }
    } else if (!string && code != kNullString) {
      return false;
    }
    if (code == kNullString) {
      SysFreeString(*slot);
      *slot = nullptr;
      continue;
    }
    const Record r = static_cast<std::size_t>(parts.imageEnd - record) >= 8 ? RecordAt(record) : Record{};
    if (r.bytes != CodedBytes(code) || !SoundRecord(record, parts.image, parts.imageEnd, r)) return false;
    const UINT n = r.bytes / sizeof(OLECHAR);
    if (!*slot || BstrLengthOf(*slot) != n) {
      BSTR made = SysAllocStringForWriting(n);
      if (!made) return false;
      SysFreeString(*slot);
      *slot = made;
    }
    CopyChars(*slot, record + 8, r.bytes);
    record += bstr_image::kRecordBytes + r.bytes;
  }
  p_ = scalars;
  return true;
}

template <bool kVariants>
bool Reader::RefillStrings(std::uint8_t* data, std::size_t count, std::size_t stride) {
  // A string over one of the same length is copied in place; anything else is read as Refill*
  // reads it. The position is kept in locals: the characters written could otherwise be taken to
  // change it, and it would be read back from memory for every cell.
  constexpr std::size_t prefix = kVariants ? 6 : 4;
  const std::uint8_t* p = p_;
  const std::uint8_t* const end = end_;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* at = data + i * stride;
    BSTR* s = reinterpret_cast<BSTR*>(at);
    const std::size_t left = static_cast<std::size_t>(end - p);
    if constexpr (kVariants) {
      auto* v = reinterpret_cast<VARIANT*>(at);
      std::uint16_t vt = VT_EMPTY;
      if (left >= 2) std::memcpy(&vt, p, 2);
      s = vt == VT_BSTR && v->vt == VT_BSTR ? &v->bstrVal : nullptr;
    }
    std::uint32_t n = kNullBstr;
    if (s && *s && left >= prefix) std::memcpy(&n, p + prefix - 4, 4);
    if (n != kNullBstr && n == BstrLengthOf(*s) && n <= (left - prefix) / 4) {
      CopyChars(*s, p + prefix, std::size_t{n} * 4);
      p += prefix + std::size_t{n} * 4;
      continue;
    }
    p_ = p;
    const bool ok = kVariants ? RefillCell(reinterpret_cast<VARIANT*>(at)) : RefillBstr(s);
    if (!ok) return false;
    p = p_;
  }
  p_ = p;
  return true;
}

bool Reader::Elements(VARTYPE elementVt, SAFEARRAY* psa, std::uint64_t count, bool refill, bool image) {
  auto* data = static_cast<std::uint8_t*>(psa->pvData);
  if (image) {
    const bool variants = elementVt == VT_VARIANT;
    return refill ? RefillImage(variants, data, static_cast<std::size_t>(count), psa->cbElements)
                  : ReadImage(variants, data, static_cast<std::size_t>(count), psa->cbElements);
  }
  if (std::size_t n = ScalarBytes(elementVt)) return Raw(data, static_cast<std::size_t>(count) * n);
  if (!refill && ReadFlat(elementVt, data, static_cast<std::size_t>(count), psa->cbElements)) return true;
  if (depth_ >= kMaxNesting) return false;
  if (refill && (elementVt == VT_BSTR || elementVt == VT_VARIANT)) {
    ++depth_;
    const bool ok = elementVt == VT_VARIANT ? RefillStrings<true>(data, static_cast<std::size_t>(count), psa->cbElements)
                                            : RefillStrings<false>(data, static_cast<std::size_t>(count), psa->cbElements);
    --depth_;
    return ok;
  }
  ++depth_;
  bool ok = true;
  for (std::uint64_t i = 0; i < count && ok; ++i) {
    void* at = data + i * psa->cbElements;
    if (!refill) {
      ok = elementVt == VT_VARIANT ? Variant(static_cast<VARIANT*>(at)) : Value(elementVt, at);
    } else {  // a decimal or an object: the old one goes first
      if (elementVt != VT_DECIMAL) {
        IUnknown*& object = *static_cast<IUnknown**>(at);
        if (object) object->Release();
        object = nullptr;
      }
      ok = Value(elementVt, at);
    }
  }
  --depth_;
  return ok;
}

bool Reader::Array(VARTYPE elementVt, SAFEARRAY** out) {
  *out = nullptr;
  std::uint16_t dims = 0;
  SAFEARRAYBOUND bounds[kMaxDimensions];
  std::uint64_t count = 0;
  bool image = false;
  if (!ArrayHeader(elementVt, &dims, bounds, &count, &image)) return false;
  if (dims == 0) return true;
  SAFEARRAY* psa = SafeArrayCreate(elementVt, dims, bounds);
  if (!psa) return false;
  if (!Elements(elementVt, psa, count, false, image)) {
    SafeArrayDestroy(psa);
    return false;
  }
  *out = psa;
  return true;
}

// ---- Reading over what a reference holds ---------------------------------------------------------

bool Reader::RefillBstr(BSTR* s) {
  std::uint32_t n = 0;
  if (!U32(&n)) return false;
  if (n == kNullBstr) {
    SysFreeString(*s);
    *s = nullptr;
    return true;
  }
  if (n > Left() / 4) return false;
  if (!*s || BstrLengthOf(*s) != n) {
    BSTR made = SysAllocStringForWriting(n);
    if (!made) return false;
    SysFreeString(*s);
    *s = made;
  }
  std::memcpy(*s, p_, std::size_t{n} * 4);
  p_ += std::size_t{n} * 4;
  return true;
}

bool Reader::RefillArray(VARTYPE elementVt, SAFEARRAY** psa) {
  std::uint16_t dims = 0;
  SAFEARRAYBOUND bounds[kMaxDimensions];
  std::uint64_t count = 0;
  bool image = false;
  if (!ArrayHeader(elementVt, &dims, bounds, &count, &image)) return false;
  SAFEARRAY* old = *psa;
  bool same = dims != 0 && old && old->vt == elementVt && old->cDims == dims && old->pvData;
  for (std::uint16_t d = 0; same && d < dims; ++d) {
    const SAFEARRAYBOUND& b = old->rgsabound[dims - 1 - d];  // rgsabound[0] is the last dimension
    same = b.cElements == bounds[d].cElements && b.lLbound == bounds[d].lLbound;
  }
  if (same) return Elements(elementVt, old, count, true, image);
  SAFEARRAY* made = nullptr;
  if (dims != 0) {
    made = SafeArrayCreate(elementVt, dims, bounds);
    if (!made) return false;
    if (!Elements(elementVt, made, count, false, image)) {
      SafeArrayDestroy(made);
      return false;
    }
  }
  if (old) SafeArrayDestroy(old);
  *psa = made;
  return true;
}

bool Reader::RefillCell(VARIANT* v) {
  // The level the array's cells are read at counts only for those that nest further, as it does
  // when they are read into zeroed storage.
  std::uint16_t vt = 0;
  if (Left() < 2) return false;
  std::memcpy(&vt, p_, 2);
  const std::size_t n = ScalarBytes(vt);
  if (vt != VT_BSTR && vt != VT_EMPTY && vt != VT_NULL && n == 0) return RefillVariant(v);
  p_ += 2;
  if (vt == VT_BSTR) {
    if (v->vt == VT_BSTR) return RefillBstr(&v->bstrVal);
    BSTR s = nullptr;
    if (!Bstr(&s)) return false;
    VariantClear(v);
    v->vt = VT_BSTR;
    v->bstrVal = s;
    return true;
  }
  if (Left() < n) return false;
  VariantClear(v);
  v->llVal = 0;
  std::memcpy(&v->llVal, p_, n);
  v->vt = vt;
  p_ += n;
  return true;
}

bool Reader::RefillVariant(VARIANT* v) {
  std::uint16_t vt = 0;
  if (depth_ >= kMaxNesting || !U16(&vt)) return false;
  if (vt == VT_BSTR && v->vt == VT_BSTR) return RefillBstr(&v->bstrVal);
  if ((vt & VT_ARRAY) && v->vt == vt && v->parray && CanCross(vt)) {
    ++depth_;
    const bool ok = RefillArray(static_cast<VARTYPE>(vt & ~VT_ARRAY), &v->parray);
    --depth_;
    return ok;
  }
  VariantClear(v);
  return VariantOfType(vt, v);
}

bool Reader::RefillReference(VARTYPE vt, void* at) {
  std::uint16_t sent = 0;
  if (!U16(&sent)) return false;
  if (sent == VT_EMPTY) {
    if (vt == VT_BSTR) {
      SysFreeString(*static_cast<BSTR*>(at));
      *static_cast<BSTR*>(at) = nullptr;
    } else if (vt & VT_ARRAY) {
      SAFEARRAY*& psa = *static_cast<SAFEARRAY**>(at);
      if (psa) SafeArrayDestroy(psa);
      psa = nullptr;
    }
    return true;
  }
  if (sent == vt && vt == VT_BSTR) return RefillBstr(static_cast<BSTR*>(at));
  if (sent == vt && (vt & VT_ARRAY) && CanCross(vt)) {
    ++depth_;
    const bool ok = RefillArray(static_cast<VARTYPE>(vt & ~VT_ARRAY), static_cast<SAFEARRAY**>(at));
    --depth_;
    return ok;
  }
  VARIANT dropped;
  VariantInit(&dropped);
  const bool ok = VariantOfType(sent, &dropped);
  VariantClear(&dropped);
  return ok;
}

// ---- Passing over values -------------------------------------------------------------------------

bool Reader::SkipBstr() {
  std::uint32_t n = 0;
  if (!U32(&n)) return false;
  if (n == kNullBstr) return true;
  if (n > Left() / 4) return false;
  p_ += std::size_t{n} * 4;
  return true;
}

bool Reader::SkipVariant() {
  std::uint16_t vt = 0;
  if (depth_ >= kMaxNesting || !U16(&vt)) return false;
  if (vt == VT_BSTR) return SkipBstr();
  if (!CanCross(vt) || vt == VT_VARIANT) return false;
  ++depth_;
  const bool ok = Skip(vt);
  --depth_;
  return ok;
}

bool Reader::Skip(VARTYPE vt) {
  if (vt & VT_ARRAY) {
    const auto elementVt = static_cast<VARTYPE>(vt & ~VT_ARRAY);
    std::uint16_t dims = 0;
    SAFEARRAYBOUND bounds[kMaxDimensions];
    std::uint64_t count = 0;
    bool image = false;
    if (!ArrayHeader(elementVt, &dims, bounds, &count, &image)) return false;
    if (image) {
      const std::uint8_t* end = ScanImage(p_, end_, elementVt == VT_VARIANT, static_cast<std::size_t>(count));
      if (!end) return false;
      p_ = end;
      return true;
    }
    if (std::size_t n = ScalarBytes(elementVt)) return Advance(static_cast<std::size_t>(count) * n);
    if (count == 0) return true;
    std::size_t strings = 0, chars = 0;
    if (elementVt == VT_BSTR || elementVt == VT_VARIANT) {
      if (const std::uint8_t* end = ScanFlat(p_, end_, elementVt == VT_VARIANT, static_cast<std::size_t>(count),
                                             &strings, &chars)) {
        p_ = end;
        return true;
      }
    }
    if (depth_ >= kMaxNesting) return false;
    ++depth_;
    bool ok = true;
    for (std::uint64_t i = 0; i < count && ok; ++i) ok = elementVt == VT_VARIANT ? SkipVariant() : Skip(elementVt);
    --depth_;
    return ok;
  }
  if (std::size_t n = ScalarBytes(vt)) return Advance(n);
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      return true;
    case VT_BSTR:
      return SkipBstr();
    case VT_DECIMAL:
      return Advance(16);
    case VT_VARIANT:
      return SkipVariant();
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      std::uint8_t tag = 0;
      if (!U8(&tag)) return false;
      if (tag == static_cast<std::uint8_t>(ObjectTag::Null)) return true;
      if (tag != static_cast<std::uint8_t>(ObjectTag::Sender) && tag != static_cast<std::uint8_t>(ObjectTag::Receiver))
        return false;
      std::uint64_t id = 0;
      return objects_ && U64(&id) && id != 0;
    }
    default:
      return false;
  }
}

// ---- Comparing a value with the bytes it was sent as ---------------------------------------------

namespace {

// Walks a value as Writer::Variant writes it, comparing each piece with the bytes instead of
// writing it. The first type may be given apart from the bytes (that of a reference sent as its
// value alone).
class Matcher {
 public:
  Matcher(const std::uint8_t* data, std::size_t size, const std::uint16_t* firstType, bool images,
          const std::uint8_t* original, std::size_t at)
      : p_(data), end_(data + size), begin_(data), original_(original), at_(at), firstType_(firstType),
        images_(images) {}

  bool AtEnd() const { return p_ == end_; }

  bool Variant(const VARIANT& v) {
    if (v.vt == VT_BSTR) return Type(VT_BSTR) && Bstr(v.bstrVal);
    if (depth_ >= kMaxNesting) return false;
    ++depth_;
    bool ok;
    if (v.vt == (VT_BYREF | VT_VARIANT)) {
      ok = v.pvarVal && Variant(*v.pvarVal);
    } else if (v.vt & VT_BYREF) {
      const VARTYPE base = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
      ok = v.byref && CanCross(base) && Type(base) && Value(base, v.byref);
    } else {
      const VARTYPE vt = (v.vt & VT_ARRAY) && v.parray ? static_cast<VARTYPE>(VT_ARRAY | v.parray->vt) : v.vt;
      ok = CanCross(vt) && vt != VT_VARIANT && Type(vt) && Value(vt, &v.llVal);
    }
    --depth_;
    return ok;
  }

 private:
  bool Raw(const void* data, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, data, n) != 0) return false;
    p_ += n;
    return true;
  }
  template <class T>
  bool Number(T v) {
    return Raw(&v, sizeof v);
  }
  bool Type(std::uint16_t vt) {
    if (firstType_) {
      const bool same = *firstType_ == vt;
      firstType_ = nullptr;
      return same;
    }
    return Number(vt);
  }
  bool Bstr(BSTR s) {
    if (!s) return Number(kNullBstr);
    const std::uint32_t n = BstrLengthOf(s);
    return Number(n) && Raw(s, std::size_t{n} * 4);
  }

  bool Value(VARTYPE vt, const void* at) {
    if (vt & VT_ARRAY) return Array(static_cast<VARTYPE>(vt & ~VT_ARRAY), *static_cast<SAFEARRAY* const*>(at));
    if (std::size_t n = ScalarBytes(vt)) return Raw(at, n);
    switch (vt) {
      case VT_EMPTY:
      case VT_NULL:
        return true;
      case VT_BSTR:
        return Bstr(*static_cast<const BSTR*>(at));
      case VT_DECIMAL: {
        const auto* d = static_cast<const DECIMAL*>(at);
        return Number(static_cast<std::uint16_t>(d->wReserved)) && Number(static_cast<std::uint8_t>(d->scale)) &&
               Number(static_cast<std::uint8_t>(d->sign)) && Number(static_cast<std::uint32_t>(d->Hi32)) &&
               Number(static_cast<std::uint64_t>(d->Lo64));
      }
      case VT_VARIANT:
        return Variant(*static_cast<const VARIANT*>(at));
      case VT_UNKNOWN:
      case VT_DISPATCH:
        // Only a null object is compared: writing an object lends it.
        return *static_cast<IUnknown* const*>(at) == nullptr && Number(static_cast<std::uint8_t>(ObjectTag::Null));
      default:
        return false;
    }
  }

  bool Array(VARTYPE elementVt, const SAFEARRAY* psa) {
    if (!psa) return Number(std::uint16_t{0});
    if (!IsElementType(elementVt) || psa->vt != elementVt || psa->cDims == 0 || psa->cDims > kMaxDimensions)
      return false;
    std::size_t count = 1;
    for (int d = psa->cDims - 1; d >= 0; --d) count *= psa->rgsabound[d].cElements;
    // Where it writes images, Writer::Array tries one for strings, and VARIANTs that hold strings,
    // scalars or nothing, of kImageFrom elements or more; it writes such elements one after another
    // only where an element of another kind stops it. The bytes' mark tells which to compare.
    const bool strings = elementVt == VT_BSTR || elementVt == VT_VARIANT;
    const bool tried = images_ && strings && count >= kImageFrom;
    std::uint16_t dims = 0;
    if (end_ - p_ >= 2) std::memcpy(&dims, p_, 2);
    const bool image = tried && dims == (psa->cDims | kImageForm);
    if (!Number(static_cast<std::uint16_t>(psa->cDims | (image ? kImageForm : 0)))) return false;
    for (int d = psa->cDims - 1; d >= 0; --d) {
      if (!Number(static_cast<std::uint32_t>(psa->rgsabound[d].cElements)) ||
          !Number(static_cast<std::int32_t>(psa->rgsabound[d].lLbound)))
        return false;
    }
    if (count == 0) return true;
    const auto* data = static_cast<const std::uint8_t*>(psa->pvData);
    if (std::size_t n = ScalarBytes(elementVt)) return Raw(data, count * n);
    if (image) return ImageElements(elementVt == VT_VARIANT, data, count, psa->cbElements);
    // Writer::Array writes strings, and VARIANTs that hold strings, scalars or nothing, in one pass
    // without counting a level; other elements one by one a level deeper. An element of such an
    // array is written alike either way: the first that differs decides, unless an element of
    // another kind shows that the array goes the other way.
    if (strings) {
      const Flatness flat = FlatElements(elementVt, data, count, psa->cbElements);
      if (flat != Flatness::Other) return !tried && flat == Flatness::Same;
    }
    if (depth_ >= kMaxNesting) return false;
    ++depth_;
    bool ok = true;
    for (std::size_t i = 0; i < count && ok; ++i) ok = Value(elementVt, data + i * psa->cbElements);
    --depth_;
    return ok;
  }

  // The elements of an array of strings or VARIANTs compared as Writer::FlatElements writes them, in
  // a loop that keeps its position in locals: Same, Differs, or Other for an array with an element
  // of another kind (Writer::Array then writes them one by one).
  enum class Flatness { Same, Differs, Other };
  Flatness FlatElements(VARTYPE elementVt, const std::uint8_t* data, std::size_t count, std::size_t stride) {
    const bool variants = elementVt == VT_VARIANT;
    const std::uint8_t* p = p_;
    const std::uint8_t* const end = end_;
    std::size_t i = 0;
    for (; i < count; ++i) {
      const std::uint8_t* at = data + i * stride;
      BSTR s;
      if (variants) {
        const VARIANT& v = *reinterpret_cast<const VARIANT*>(at);
        if (v.vt != VT_BSTR && v.vt != VT_EMPTY && v.vt != VT_NULL && ScalarBytes(v.vt) == 0) return Flatness::Other;
        std::uint16_t vt = 0;
        if (end - p < 2) break;
        std::memcpy(&vt, p, 2);
        if (vt != v.vt) break;
        p += 2;
        if (vt != VT_BSTR) {
          const std::size_t n = ScalarBytes(vt);  // 0 for VT_EMPTY and VT_NULL
          if (static_cast<std::size_t>(end - p) < n || (n && std::memcmp(p, &v.llVal, n) != 0)) break;
          p += n;
          continue;
        }
        s = v.bstrVal;
      } else {
        s = *reinterpret_cast<const BSTR*>(at);
      }
      if (end - p < 4) break;
      std::uint32_t n = 0;
      std::memcpy(&n, p, 4);
      p += 4;
      if (!s) {
        if (n != kNullBstr) break;
        continue;
      }
      if (n != BstrLengthOf(s)) break;
      const std::size_t bytes = std::size_t{n} * 4;
      if (static_cast<std::size_t>(end - p) < bytes || !SameChars(p, s, bytes)) break;
      p += bytes;
    }
    if (i == count) {
      p_ = p;
      return Flatness::Same;
    }
    // A difference: the array's kind is still to be told by the elements left.
    if (variants)
      for (; i < count; ++i) {
        const VARTYPE vt = reinterpret_cast<const VARIANT*>(data + i * stride)->vt;
        if (vt != VT_BSTR && vt != VT_EMPTY && vt != VT_NULL && ScalarBytes(vt) == 0) return Flatness::Other;
      }
    return Flatness::Differs;
  }

  // The elements of an array written as an image. Where the strings lie one after another as the
  // image lays them (a table read from an image and left so, its characters perhaps written in
  // place), the image is compared with their memory in one comparison, headers and closing NULs
  // with it; else, or where that comparison fails, string by string against their records.
  // The image's records are compared as they came: in the original where there is one (strings
  // made in place in the bytes read are those records themselves).
  bool ImageElements(bool variants, const std::uint8_t* data, std::size_t count, std::size_t stride) {
    ImageParts parts;
    if (!ImagePartsAt(p_, end_, count, &parts)) return false;
    const std::uint8_t* image = original_ ? original_ + (parts.image - begin_) : parts.image;
    // The gap as the writer leaves it where the bytes lie in their frame, clear (a block made in
    // place has its head in the copy's).
    const auto gap = static_cast<std::size_t>(parts.image - parts.gap);
    if (gap != ImageGap(at_ + static_cast<std::size_t>(parts.gap - begin_))) return false;
    for (const std::uint8_t* g = image - gap; g < image; ++g)
      if (*g != 0) return false;
    const std::uint8_t* scalarsEnd = nullptr;
    const Together together = Contiguous(variants, data, count, stride, parts, image, &scalarsEnd);
    if (together == Together::Differs) return false;
    if (together == Together::Unsure && !OneByOne(variants, data, count, stride, parts, image)) return false;
    p_ = scalarsEnd;
    return true;
  }

  // A string of the array's elements, null for a null string or an element of another kind.
  static BSTR StringAt(bool variants, const std::uint8_t* at) {
    if (!variants) return *reinterpret_cast<const BSTR*>(at);
    const auto* v = reinterpret_cast<const VARIANT*>(at);
    return v->vt == VT_BSTR ? v->bstrVal : nullptr;
  }

  // The code an element is written with; false for an element of another kind.
  static bool CodeOf(bool variants, const std::uint8_t* at, std::uint32_t* code) {
    const BSTR s = StringAt(variants, at);
    if (s) {
      *code = kImageString | BstrLengthOf(s);
      return true;
    }
    if (!variants || reinterpret_cast<const VARIANT*>(at)->vt == VT_BSTR) {
      *code = kNullString;
      return true;
    }
    const VARTYPE vt = reinterpret_cast<const VARIANT*>(at)->vt;
    *code = vt;
    return vt == VT_EMPTY || vt == VT_NULL || ScalarBytes(vt) != 0;
  }

  // Compares the codes and scalars, and follows the strings from one to the next by their own
  // lengths (their places come from the cells, so that no read waits for the one before); where
  // each lies right after the one before, their memory is one stretch, compared with the image
  // whole. Same or Differs where that tells; Unsure where the strings lie elsewhere or the stretch
  // differs (a difference may be only where the strings lie). *scalarsEnd: where the scalars
  // end, unless Differs.
  enum class Together { Same, Differs, Unsure };
  Together Contiguous(bool variants, const std::uint8_t* data, std::size_t count, std::size_t stride,
                      const ImageParts& parts, const std::uint8_t* image, const std::uint8_t** scalarsEnd) const {
    const std::uint8_t* scalars = parts.imageEnd;
    std::uintptr_t first = 0, next = 0;  // the first string's memory, and where the next must lie
    bool together = true;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* at = data + i * stride;
      std::uint32_t code = 0;
      if (!CodeOf(variants, at, &code) || code != CodeAt(parts, i)) return Together::Differs;
      if (code & kImageString) {
        const auto memory = reinterpret_cast<std::uintptr_t>(StringAt(variants, at)) - 8;
        if (!first) first = memory;
        else together = together && memory == next;
        next = memory + bstr_image::kRecordBytes + CodedBytes(code);
      } else if (variants && code != VT_EMPTY && code != VT_NULL && code != kNullString) {
        const std::size_t n = ScalarBytes(static_cast<VARTYPE>(code));
        const auto* v = reinterpret_cast<const VARIANT*>(at);
        if (static_cast<std::size_t>(end_ - scalars) < n || std::memcmp(scalars, &v->llVal, n) != 0)
          return Together::Differs;
        scalars += n;
      }
    }
    *scalarsEnd = scalars;
    const std::size_t size = static_cast<std::size_t>(parts.imageEnd - parts.image);
    if (!first) return size == 0 ? Together::Same : Together::Differs;
    // The first record's place as the writer gives it: the places of the others, in the memory of
    // one block, follow from it.
    std::uint32_t place = 0;
    if (size >= 4) std::memcpy(&place, image, 4);
    if (!together || next - first != size || place != bstr_image::kImageStart) return Together::Unsure;
    return std::memcmp(reinterpret_cast<const void*>(first), image, size) == 0 ? Together::Same : Together::Unsure;
  }

  // The strings against their records one by one (the codes and scalars already compared): each
  // record as the writer lays it, of the string's length and characters.
  bool OneByOne(bool variants, const std::uint8_t* data, std::size_t count, std::size_t stride,
                const ImageParts& parts, const std::uint8_t* image) const {
    const std::uint8_t* const imageEnd = image + (parts.imageEnd - parts.image);
    const std::uint8_t* record = image;
    for (std::size_t i = 0; i < count; ++i) {
      const BSTR s = StringAt(variants, data + i * stride);
      if (!s) continue;
      if (static_cast<std::size_t>(imageEnd - record) < 8) return false;
      const Record r = RecordAt(record);
      if (r.bytes != std::size_t{BstrLengthOf(s)} * sizeof(OLECHAR) || !SoundRecord(record, image, imageEnd, r) ||
          !SameChars(record + 8, s, r.bytes))
        return false;
      record += bstr_image::kRecordBytes + r.bytes;
    }
    return record == imageEnd;
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  const std::uint8_t* begin_;
  const std::uint8_t* original_;  // null: none (the bytes read are as they came)
  std::size_t at_;                // where begin_ lies in its frame
  const std::uint16_t* firstType_;
  bool images_;
  int depth_ = 0;
};

}  // namespace

bool Matches(const VARIANT& v, const std::uint8_t* bytes, std::size_t size, bool images, const std::uint8_t* original,
             std::size_t at) {
  Matcher m(bytes, size, nullptr, images, original, at);
  return m.Variant(v) && m.AtEnd();
}

bool MatchesReference(VARTYPE vt, const VARIANT& v, const std::uint8_t* bytes, std::size_t size, bool images,
                      const std::uint8_t* original, std::size_t at) {
  Matcher m(bytes, size, &vt, images, original, at);
  return m.Variant(v) && m.AtEnd();
}

// ---- Frames of the connection itself ---------------------------------------------------------------

bool ReadHello(const std::uint8_t* payload, std::size_t size, std::uint32_t* features) {
  Reader r(payload, size);
  std::uint32_t magic = 0;
  std::uint16_t version = 0;
  *features = 0;
  if (!r.U32(&magic) || !r.U16(&version) || magic != kMagic || version != kVersion) return false;
  if (r.AtEnd()) return true;
  return r.U32(features) && r.AtEnd();
}

namespace {
class FrameBlocks final : public Room {
 public:
  std::uint8_t* Lend(std::size_t size, std::size_t* capacity) override { return BstrFrameMemory::Lend(size, capacity); }
  void Return(std::uint8_t* memory) override { BstrFrameMemory::Return(memory); }
};
}  // namespace

Room& FrameMemory() {
  static auto* blocks = new FrameBlocks;  // never destroyed: a frame may go back during exit
  return *blocks;
}

namespace {

// The header of a frame of `bytes` bytes at `at` (in a segment, or a copy of it): false unless it is a
// Call or a Reply of that size whose own header decodes.
bool ReadSharedHeader(const std::uint8_t* at, std::uint32_t bytes, SharedHeader* header) {
  std::uint8_t head[kFrameHeader + 8 + 8 + 1];
  const std::size_t seen = std::min<std::size_t>(sizeof head, bytes);
  std::memcpy(head, at, seen);  // once: the peer may write the segment meanwhile
  std::uint32_t claimed = 0;
  std::memcpy(&claimed, head, 4);
  header->kind = static_cast<Kind>(head[4]);
  header->bytes = bytes;
  header->object = 0;
  if (claimed != bytes - kFrameHeader) return false;
  Reader r(head + kFrameHeader, seen - kFrameHeader);
  if (header->kind == Kind::Reply) return r.U64(&header->callId);
  std::uint8_t op = 0;
  // A Call: its id, its object, its operation and the interface (whose bytes are any).
  return header->kind == Kind::Call && r.U64(&header->callId) && r.U64(&header->object) && r.U8(&op) &&
         op >= static_cast<std::uint8_t>(Op::QueryInterface) && op <= static_cast<std::uint8_t>(Op::Method) &&
         bytes >= kFrameHeader + 8 + 8 + 1 + sizeof(GUID);
}

}  // namespace

bool TakeShared(const std::uint8_t* payload, std::size_t size, const std::uint8_t* segment, std::size_t segmentSize,
                Bytes* frame, std::uint64_t* sequence, SharedAdmission* admission) {
  Reader r(payload, size);
  std::uint32_t bytes = 0;
  if (!r.U64(sequence) || !r.U32(&bytes) || !r.AtEnd()) return false;
  if (segmentSize < kSegmentHeader || bytes < kFrameHeader || bytes > segmentSize - kSegmentHeader) return false;
  // The header is read where the frame lies: a frame it does not announce whole, or that is refused,
  // costs no copy.
  SharedHeader header;
  if (!ReadSharedHeader(segment + kSegmentHeader, bytes, &header)) return false;
  if (admission && !admission->Admit(header)) return false;
  frame->clear();
  frame->resize(bytes);
  std::memcpy(frame->data(), segment + kSegmentHeader, bytes);
  // The copy is this side's own: what it says is checked there.
  SharedHeader copied;
  return ReadSharedHeader(frame->data(), bytes, &copied) && copied.kind == header.kind;
}

}  // namespace wire
