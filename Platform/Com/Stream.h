// Streams of bytes as the platform's IStream, for the calls that take one (loading a picture). The
// layer offers the memory stream only; the interface is the platform's, cut to what a memory stream
// answers (Stat reports the size alone).
#pragma once

#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Unknown.h"

constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);

struct STATSTG {
  ULONGLONG cbSize;
};

struct ISequentialStream : IUnknown {
  static constexpr IID kIid = MakeGuid("{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
  // Reads up to `cb` bytes; *read says how many (fewer at the end: S_FALSE then, as the platform).
  virtual HRESULT Read(void* pv, ULONG cb, ULONG* read) = 0;
  virtual HRESULT Write(const void* pv, ULONG cb, ULONG* written) = 0;

 protected:
  ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
  static constexpr IID kIid = MakeGuid("{0000000C-0000-0000-C000-000000000046}");
  using BaseInterface = ISequentialStream;
  virtual HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) = 0;
  virtual HRESULT SetSize(ULONGLONG size) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;

 protected:
  ~IStream() = default;
};

// A stream over a copy of `size` bytes (none for a null pointer), read and written in memory and
// freed with the stream. Null when the memory cannot be had.
IStream* SHCreateMemStream(const BYTE* data, UINT size);
