// For tests: the bytes of a registry root's journal written by hand (Registry.cpp describes the
// format), to put in front of the registry what a crash, a damaged disk or a hostile file leaves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace journal_bytes {

inline std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

inline void U32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void U64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void Text(std::string& out, std::string_view utf8) {
  U32(out, static_cast<std::uint32_t>(utf8.size()));
  out += utf8;
}

// A journal's header naming the file generation `base`.
inline std::string Header(std::uint64_t base, std::uint64_t id = 0x1D) {
  std::string out = "PDMJRNL1";
  U64(out, base);
  U64(out, id);
  U32(out, 0);
  U32(out, Crc32(out));
  return out;
}

// A record around `payload`: its length and checksum first.
inline std::string Record(std::string_view payload) {
  std::string out;
  U32(out, static_cast<std::uint32_t>(payload.size()));
  U32(out, Crc32(payload));
  out += payload;
  return out;
}

// The payload that sets a REG_SZ value: kind 2, the key's path, the name, type 1 and the text as
// the registry keeps it (four bytes a character, and a NUL after it).
inline std::string SetText(const std::vector<std::string>& path, std::string_view name, std::string_view ascii) {
  std::string out(1, '\x02');
  U32(out, static_cast<std::uint32_t>(path.size()));
  for (const std::string& part : path) Text(out, part);
  Text(out, name);
  U32(out, 1);
  std::string data;
  for (char c : ascii) U32(data, static_cast<unsigned char>(c));
  U32(data, 0);
  Text(out, data);
  return out;
}

// The generation a registry file names in its "; generation" line; 0 when none.
inline std::uint64_t GenerationOf(const std::string& file) {
  const std::string mark = "\n; generation ";
  const std::size_t at = file.find(mark);
  if (at == std::string::npos) return 0;
  return std::stoull(file.substr(at + mark.size(), 16), nullptr, 16);
}

}  // namespace journal_bytes
