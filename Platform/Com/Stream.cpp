/*
 * A memory-backed IStream: SHCreateMemStream copies the caller's bytes into a MemoryStream and
 * hands out its IStream. Read, Write and Seek share one position into a growable byte vector.
 * Writes past the end grow the vector, seeks may go beyond the end, and reads there find nothing.
 */
#include "Platform/Com/Stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "Platform/Com/Object.h"

namespace {

class MemoryStream : public ComObject<IStream> {
 public:
  MemoryStream(const BYTE* data, UINT size) : bytes_(data, data + (data ? size : 0)) {}

  HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
    if (!pv && cb > 0) return E_POINTER;
    // A position past the end, left by a seek, finds nothing available. Example: 10 bytes,
    // position 8, cb 4 gives n = 2, the position becomes 10, and the result is S_FALSE.
    const std::size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const std::size_t n = std::min<std::size_t>(cb, available);
    if (n > 0) std::memcpy(pv, bytes_.data() + position_, n);
    position_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return n == cb ? S_OK : S_FALSE;
  }
  HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
    if (!pv && cb > 0) return E_POINTER;
    try {
      // A write beyond the end grows the vector, and any gap left by a seek past the end is filled
      // with zero bytes.
      if (position_ + cb > bytes_.size()) bytes_.resize(position_ + cb);
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    if (cb > 0) std::memcpy(bytes_.data() + position_, pv, cb);
    position_ += cb;
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) override {
    LONGLONG base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position_); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(bytes_.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    // A negative target is refused and the position stays where it was.
    if (base + move < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<std::size_t>(base + move);
    if (newPosition) *newPosition = position_;
    return S_OK;
  }
  HRESULT SetSize(ULONGLONG size) override {
    try {
      // The position is not touched: after a shrink it may lie beyond the end, where a read gets
      // nothing.
      bytes_.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return E_POINTER;
    stat->cbSize = bytes_.size();
    return S_OK;
  }

 private:
  std::vector<BYTE> bytes_;
  std::size_t position_ = 0;
};

}  // namespace

IStream* SHCreateMemStream(const BYTE* data, UINT size) {
  try {
    ComPtr<MemoryStream> stream = CreateInstance<MemoryStream>(data, size);
    IStream* out = nullptr;
    stream->QueryInterface(IidOf<IStream>(), reinterpret_cast<void**>(&out));
    return out;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
