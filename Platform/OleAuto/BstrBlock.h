// Strings made by the thousand (the cells of a table that arrives from another process), made in
// one block of memory. Each is a BSTR like any other, with its length before it and its closing NUL,
// freed by SysFreeString on any thread, replaced by SysReAllocString(Len) or resized by
// SysResizeStringForWriting (which make it anew elsewhere); the block's memory goes back when its
// last string is freed, so a string kept from such a table keeps the block's memory until it is
// freed. A string's characters may be written in place like those of any other. In builds with
// address checks a string of a block that is freed is marked unreadable at once, so that a use after
// the free is caught while the rest of the block lives; a write past a string's end into the next
// one of its block is not caught (the strings lie side by side, with no gap between them).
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

// ---- String images ----------------------------------------------------------------------------
//
// Strings laid out as the strings of a block lie, so that a block is made of them by one copy and
// its strings compared with them by one comparison (a table that crosses between processes travels
// so). An image is records one after another, each
//   u32 place   where the record lies in a block made of the image: kImageStart plus where it
//               lies in the image
//   u32 bytes   the string's length in bytes, a multiple of sizeof(OLECHAR)
//   the characters, then one NUL OLECHAR
// in the machine's byte order: a record is the string's memory in the block, its header included.
namespace bstr_image {
// Where a block's first string lies (after the block's own head).
inline constexpr std::size_t kImageStart = 16;
// The bytes of a record besides its characters.
inline constexpr std::size_t kRecordBytes = 8 + sizeof(OLECHAR);
inline std::size_t RecordBytes(std::size_t length) { return kRecordBytes + length * sizeof(OLECHAR); }
}  // namespace bstr_image

// The strings of an image made in one block: the image is copied into it whole, and its records
// are checked and handed out in turn as strings, each a BSTR like those of a BstrBlock. Records
// not handed out go back with the object; the strings handed out count among the strings of the
// process (SysAllocatedCount) once it has gone.
class BstrImageBlock {
 public:
  // A copy of the `bytes` bytes of `image` (their records are checked only as they are taken). Not
  // Ready when there are none, more than a block's places can tell, or no memory.
  BstrImageBlock(const void* image, std::size_t bytes);
  // The strings of an image made where it lies, in a frame's memory that BstrFrameMemory lent
  // (`frame`, as lent), without a copy: the block's head is written into the bstr_image::kImageStart
  // bytes before the image, which must lie within the frame, be aligned for it and clear (never
  // used: the same image is not made in place twice). The strings then keep the frame's memory
  // until the last of them is freed. Not Ready when FitsInPlace says no.
  BstrImageBlock(std::uint8_t* frame, std::uint8_t* image, std::size_t bytes);
  static bool FitsInPlace(const std::uint8_t* frame, const std::uint8_t* image, std::size_t bytes);
  ~BstrImageBlock();
  BstrImageBlock(const BstrImageBlock&) = delete;
  BstrImageBlock& operator=(const BstrImageBlock&) = delete;

  bool Ready() const { return block_ != nullptr; }

  // The records, walked in turn by a cursor that is a value of the walker's own (so that it stays in
  // registers while the walk stores the strings it takes); Handed then tells the block how many
  // were taken.
  class Records {
   public:
    // The string of the next record, which must be of `length` characters, checked in the copy:
    // null when the record does not lie whole within the image, or its place, its length or its
    // closing NUL is not as the layout has it (or the block is not Ready). The records' places
    // follow from the lengths given, so that the checks of one record do not wait for those of the
    // one before. Inline: a table's cells take their strings by the thousand.
    BSTR Take(std::size_t length) {
      using namespace bstr_image;
      const std::size_t bytes = length * sizeof(OLECHAR);
      if (length > static_cast<std::size_t>(end_ - next_) / sizeof(OLECHAR) ||
          static_cast<std::size_t>(end_ - next_) - bytes < kRecordBytes)
        return nullptr;
      std::uint32_t header[2];
      __builtin_memcpy(header, next_, sizeof header);
      BSTR s = reinterpret_cast<BSTR>(next_ + 8);
      if (header[0] != static_cast<std::size_t>(next_ - block_) || header[1] != bytes || s[length] != L'\0')
        return nullptr;
      next_ += kRecordBytes + bytes;
      ++taken_;
      return s;
    }
    // Whether every record was taken.
    bool AtEnd() const { return next_ == end_; }

   private:
    friend class BstrImageBlock;
    char* block_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t taken_ = 0;
  };
  Records Begin() const {
    Records r;
    if (block_) {
      r.block_ = block_;
      r.next_ = block_ + bstr_image::kImageStart;
      r.end_ = r.next_ + bytes_;
    }
    return r;
  }
  // The strings the walk took are the caller's; every one of them must be told here before the
  // block object goes.
  void Handed(const Records& records) { taken_ = records.taken_; }

 private:
  char* block_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t taken_ = 0;
};

// Memory for a frame that came from another process, in which the strings of the images it
// carries can be made in place (BstrImageBlock): a block of strings whose head lies in the kLead
// bytes before the memory lent. Lend gives at least `bytes` bytes (their number in *capacity),
// aligned as malloc aligns, or null; Return gives them back (the block goes once the strings made in
// it are freed too).
class BstrFrameMemory {
 public:
  static constexpr std::size_t kLead = 16;
  static std::uint8_t* Lend(std::size_t bytes, std::size_t* capacity);
  static void Return(std::uint8_t* memory);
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

  // A string within the memory of the block whose strings are pending is one of them: it is
  // counted without a look at its header. Inline: a table's cells go by the thousand.
  void Free(BSTR s) {
    if (reinterpret_cast<std::uintptr_t>(s) - low_ < span_) {
      ++pending_;
      return;
    }
    FreeAny(s);
  }
  // Frees the strings stringAt(0) ... stringAt(count - 1) gives (null for none) as Free would, the
  // count of those of the pending block kept in a register meanwhile.
  template <class StringAt>
  void FreeEach(std::size_t count, StringAt stringAt) {
    std::uintptr_t low = low_, span = span_;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const BSTR s = stringAt(i);
      if (reinterpret_cast<std::uintptr_t>(s) - low < span) {
        ++counted;
        continue;
      }
      if (!s) continue;
      pending_ += counted;
      counted = 0;
      FreeAny(s);
      low = low_;
      span = span_;
    }
    pending_ += counted;
  }
  void Flush();

 private:
  void FreeAny(BSTR s);

  void* block_ = nullptr;
  // The block's memory, for the look above (none in builds with address checks, which mark each
  // string freed).
  std::uintptr_t low_ = 0;
  std::uintptr_t span_ = 0;
  std::size_t pending_ = 0;
};
