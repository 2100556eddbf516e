/*
 * Keeps one clipboard for the whole process, a text and a picture held as separate optionals
 * behind one mutex, and loads pictures from files by looking at their first bytes. LoadPicture
 * reads the whole file and accepts it only when it starts like a BMP, PNG, GIF, JPEG or icon; it
 * takes a size from the header for BMP and PNG alone. The clipboard functions pass values in and
 * out by value under the lock, so a caller never holds a reference into the shared board.
 */
#include "Platform/Ui/Clipboard.h"

#include <cstdint>
#include <mutex>

#include "Platform/Win/File.h"

namespace ui {

namespace {

// Each format is an optional of its own, so a missing text is told apart from an empty one; mu
// guards both fields.
struct Board {
  std::mutex mu;
  std::optional<std::wstring> text;
  std::optional<Picture> picture;
};

// A function-local static, built on first use, so the clipboard exists whenever any clipboard
// function is first called.
Board& B() {
  static Board board;
  return board;
}

// Reads the four bytes at `at` as one unsigned value, lowest byte first; the caller must have
// checked that at + 3 lies inside b.
std::uint32_t LittleEndian32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint32_t BigEndian32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

bool StartsWith(const std::string& b, std::string_view magic) { return b.compare(0, magic.size(), magic) == 0; }

}  // namespace

std::optional<Picture> LoadPicture(std::wstring_view path) {
  Picture p;
  if (!ReadFileBytes(path, &p.bytes) || p.bytes.empty()) return std::nullopt;
  const std::string& b = p.bytes;
  if (StartsWith(b, "BM")) {
    // BITMAPFILEHEADER (14 bytes), then the info header: width at 18, height at 22 (negative when
    // the rows run top-down).
    if (b.size() >= 26) {
      p.width = static_cast<std::int32_t>(LittleEndian32(b, 18));
      p.height = static_cast<std::int32_t>(LittleEndian32(b, 22));
      // A negative height marks rows stored top-down; only the size is kept, so -2 becomes 2.
      if (p.height < 0) p.height = -p.height;
    }
  } else if (StartsWith(b, "\x89PNG\r\n\x1a\n")) {
    if (b.size() >= 24) {
      p.width = static_cast<int>(BigEndian32(b, 16));
      p.height = static_cast<int>(BigEndian32(b, 20));
    }
  } else if (!StartsWith(b, "GIF8") && !StartsWith(b, "\xFF\xD8\xFF") && !StartsWith(b, std::string_view("\0\0\1\0", 4))) {
    return std::nullopt;
  }
  p.source = std::wstring(path);
  return p;
}

namespace clipboard {

void Clear() {
  std::lock_guard lock(B().mu);
  B().text.reset();
  B().picture.reset();
}

void SetText(std::wstring text) {
  std::lock_guard lock(B().mu);
  B().text = std::move(text);
}

std::optional<std::wstring> GetText() {
  std::lock_guard lock(B().mu);
  return B().text;
}

void SetPicture(Picture picture) {
  std::lock_guard lock(B().mu);
  B().picture = std::move(picture);
}

std::optional<Picture> GetPicture() {
  std::lock_guard lock(B().mu);
  return B().picture;
}

}  // namespace clipboard

}  // namespace ui
