// Zip archives written byte by byte for the package reader's tests: entries stored or deflated,
// whose headers may claim another unpacked size than the data holds, and deflated runs of zeros
// that unpack to hundreds of mebibytes from a few hundred kilobytes, made without holding them.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace officetest {

struct ZipEntry {
  std::string name;
  std::string data;        // the bytes as they stand in the archive (deflated when `deflated`)
  bool deflated = false;
  std::uint32_t crc = 0;   // of the unpacked bytes
  std::uint64_t size = 0;  // the unpacked size the headers claim
};

inline ZipEntry StoredEntry(std::string name, std::string bytes) {
  ZipEntry e;
  e.name = std::move(name);
  e.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  e.size = bytes.size();
  e.data = std::move(bytes);
  return e;
}

namespace zipbuilder_detail {

// Raw deflate (no zlib header, as zip entries hold it) of `total` bytes that `fill` writes a piece at a time.
template <class Fill>
std::string Deflate(std::uint64_t total, Fill fill, std::uint32_t* crc) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out;
  std::vector<unsigned char> in(1 << 20), buffer(1 << 16);
  std::uint64_t done = 0;
  *crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), total - done));
    fill(in.data(), done, piece);
    *crc = static_cast<std::uint32_t>(crc32(*crc, in.data(), static_cast<uInt>(piece)));
    done += piece;
    flush = done == total ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(piece);
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

inline void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace zipbuilder_detail

inline ZipEntry DeflatedEntry(std::string name, const std::string& bytes) {
  ZipEntry e;
  e.name = std::move(name);
  e.deflated = true;
  e.size = bytes.size();
  e.data = zipbuilder_detail::Deflate(
      bytes.size(), [&](unsigned char* to, std::uint64_t at, std::size_t n) { std::copy_n(bytes.data() + at, n, to); }, &e.crc);
  return e;
}

// `size` zero bytes, deflated (about a thousandth of their size).
inline ZipEntry DeflatedZeros(std::string name, std::uint64_t size) {
  ZipEntry e;
  e.name = std::move(name);
  e.deflated = true;
  e.size = size;
  e.data = zipbuilder_detail::Deflate(
      size, [](unsigned char* to, std::uint64_t, std::size_t n) { std::fill_n(to, n, 0); }, &e.crc);
  return e;
}

// The archive of the entries in their order (sizes below 4 GiB; no zip64 records).
inline std::string ZipArchive(const std::vector<ZipEntry>& entries) {
  using zipbuilder_detail::Put16;
  using zipbuilder_detail::Put32;
  std::string out, central;
  for (const ZipEntry& e : entries) {
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t method = e.deflated ? 8 : 0;
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, 0x0800);  // UTF-8 names
    Put16(out, method);
    Put16(out, 0);       // time
    Put16(out, 0x21);    // date: 1980-01-01
    Put32(out, e.crc);
    Put32(out, static_cast<std::uint32_t>(e.data.size()));
    Put32(out, static_cast<std::uint32_t>(e.size));
    Put16(out, static_cast<std::uint32_t>(e.name.size()));
    Put16(out, 0);
    out += e.name;
    out += e.data;

    Put32(central, 0x02014b50);
    Put16(central, 20);
    Put16(central, 20);
    Put16(central, 0x0800);
    Put16(central, method);
    Put16(central, 0);
    Put16(central, 0x21);
    Put32(central, e.crc);
    Put32(central, static_cast<std::uint32_t>(e.data.size()));
    Put32(central, static_cast<std::uint32_t>(e.size));
    Put16(central, static_cast<std::uint32_t>(e.name.size()));
    Put16(central, 0);  // extra
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0);  // external attributes
    Put32(central, offset);
    central += e.name;
  }
  const std::uint32_t centralAt = static_cast<std::uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  Put32(out, static_cast<std::uint32_t>(central.size()));
  Put32(out, centralAt);
  Put16(out, 0);
  return out;
}

}  // namespace officetest
