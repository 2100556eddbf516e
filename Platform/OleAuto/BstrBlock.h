// Strings made by the thousand (the cells of a table that arrives from another process), made in
// one block of memory. Each is a BSTR like any other, freed by SysFreeString on any thread; the
// block's memory goes back when its last string is freed, so a string kept from such a table keeps
// the block's memory until it is freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Bstr.h"

// SysStringLen, read in place (the length in bytes sits in the four bytes before the text), for
// loops over thousands of strings.
inline UINT BstrLengthOf(BSTR s) {
  return s ? reinterpret_cast<const std::uint32_t*>(s)[-1] / static_cast<UINT>(sizeof(OLECHAR)) : 0;
}

// Room for `count` strings of `chars` characters in all, made in one allocation and handed out in
// turn. Strings not handed out when the block object goes are given back.
class BstrBlock {
 public:
  BstrBlock(std::size_t count, std::size_t chars);
  ~BstrBlock();
  BstrBlock(const BstrBlock&) = delete;
  BstrBlock& operator=(const BstrBlock&) = delete;

  // False when there is no room (no strings asked for, or no memory): Take then gives null.
  bool Ready() const { return next_ != nullptr; }
  // The next string, of `length` characters for the caller to write (only the closing NUL is set).
  // Null once the room reserved, in strings or in characters, is spent. Inline: a table's cells
  // take their strings by the thousand.
  BSTR Take(UINT length) {
    const std::size_t need = kHeaderBytes + (std::size_t{length} + 1) * sizeof(OLECHAR);
    if (!next_ || taken_ == count_ || length > charsLeft_ || static_cast<std::size_t>(end_ - next_) < need)
      return nullptr;
    charsLeft_ -= length;
    // The header: the string's offset in the block, then its length in bytes.
    auto* h = reinterpret_cast<std::uint32_t*>(next_);
    h[0] = static_cast<std::uint32_t>(next_ - static_cast<char*>(block_));
    h[1] = static_cast<std::uint32_t>(length * sizeof(OLECHAR));
    BSTR s = reinterpret_cast<BSTR>(next_ + kHeaderBytes);
    s[length] = L'\0';
    next_ += need;
    ++taken_;
    return s;
  }

  // Bytes of the header before a string's characters (Bstr.cpp).
  static constexpr std::size_t kHeaderBytes = 8;

 private:
  void* block_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t count_ = 0;
  std::size_t taken_ = 0;
  std::size_t charsLeft_ = 0;
};

// Frees strings as SysFreeString would, one by one, but gives the strings of one block back
// together (the cells of a table freed in turn). What is pending goes back by Flush or the
// destructor.
class BstrFreer {
 public:
  BstrFreer() = default;
  ~BstrFreer() { Flush(); }
  BstrFreer(const BstrFreer&) = delete;
  BstrFreer& operator=(const BstrFreer&) = delete;

  void Free(BSTR s);
  void Flush();

 private:
  void* block_ = nullptr;
  std::size_t pending_ = 0;
};
