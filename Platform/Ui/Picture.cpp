/*
 * Provides OLE pictures and a table of icon handles. Icons carry only a name and size:
 * SHGetFileInfoW registers a record under a fresh id and returns that id as the HICON,
 * IconOfHandle looks it up, and DestroyIcon removes it. OleLoadPicture decodes an uncompressed or
 * bit-field bitmap from a stream into ARGB pixels, and OleCreatePictureIndirect wraps a registered
 * icon; both produce a Picture, whose Render records a drawing for the device context instead of
 * painting. PictureImageOf reads a Picture's image back through a private interface.
 */
#include "Platform/Ui/Picture.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"

namespace {

// ---- Icons ---------------------------------------------------------------------------------------

struct IconRecord {
  std::wstring name;
  int width = 0;
  int height = 0;
};

// Ids start at 0x10000 and each NewIcon takes the next, so an id is never reused after
// DestroyIcon; mu guards both the map and the counter.
struct IconTable {
  std::mutex mu;
  std::map<std::uintptr_t, IconRecord> icons;
  std::uintptr_t next = 0x10000;
};

IconTable& Icons() {
  static auto* table = new IconTable;
  return *table;
}

HICON NewIcon(IconRecord record) {
  std::lock_guard<std::mutex> lock(Icons().mu);
  const std::uintptr_t id = Icons().next++;
  Icons().icons[id] = std::move(record);
  return reinterpret_cast<HICON>(id);
}

// ---- Pictures ------------------------------------------------------------------------------------

constexpr DISPID DISPID_PICT_HANDLE = 0;
constexpr DISPID DISPID_PICT_TYPE = 3;
constexpr DISPID DISPID_PICT_WIDTH = 4;
constexpr DISPID DISPID_PICT_HEIGHT = 5;

}  // namespace

inline constexpr DispMember kPictureDispMembers[] = {
    DispPropGet<&IPictureDisp::get_Handle>(L"Handle", DISPID_PICT_HANDLE),
    DispPropGet<&IPictureDisp::get_Type>(L"Type", DISPID_PICT_TYPE),
    DispPropGet<&IPictureDisp::get_Width>(L"Width", DISPID_PICT_WIDTH),
    DispPropGet<&IPictureDisp::get_Height>(L"Height", DISPID_PICT_HEIGHT),
};
inline constexpr DispatchTable kPictureDispTable(IPictureDisp::kIid, kPictureDispMembers);
inline const DispatchTable& DispatchTableFor(IPictureDisp*) { return kPictureDispTable; }

namespace {

// How the layer's own pictures hand their image to its readers.
struct IPictureImageAccess : IUnknown {
  static constexpr IID kIid = MakeGuid("{5B0E8C31-7E4D-4C49-9B52-3E2A6C1F0A77}");
  // Picture implements this, so PictureImageOf can read the decoded image of any picture made
  // here.
  virtual const ui::PictureImage& Image() const = 0;

 protected:
  ~IPictureImageAccess() = default;
};

class Picture : public ComObject<IPicture, DispatchImpl<IPictureDisp>, IPictureImageAccess> {
 public:
  Picture(ui::PictureImage image, HICON icon, bool ownsIcon)
      : image_(std::make_shared<const ui::PictureImage>(std::move(image))), icon_(icon), ownsIcon_(ownsIcon) {
    // An icon picture reports the icon handle as its own; other pictures take distinct values
    // counting up from 0x4000, atomically so concurrent creations never share one.
    static std::atomic<OLE_HANDLE> next{0x4000};
    handle_ = icon ? static_cast<OLE_HANDLE>(reinterpret_cast<std::uintptr_t>(icon)) : next.fetch_add(1);
  }
  ~Picture() override {
    // Only a picture given ownership destroys the icon, which removes its table entry.
    if (ownsIcon_ && icon_) DestroyIcon(icon_);
  }

  HRESULT get_Handle(OLE_HANDLE* handle) override {
    if (!handle) return E_POINTER;
    *handle = handle_;
    return S_OK;
  }
  HRESULT get_Type(SHORT* type) override {
    if (!type) return E_POINTER;
    *type = image_->type;
    return S_OK;
  }
  HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override {
    if (!width) return E_POINTER;
    *width = ui::PixelsToHimetric(image_->width);
    return S_OK;
  }
  HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override {
    if (!height) return E_POINTER;
    *height = ui::PixelsToHimetric(image_->height);
    return S_OK;
  }
  HRESULT Render(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                 OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, const RECT*) override {
    if (!WindowFromDC(hdc)) return E_INVALIDARG;
    const LONG w = ui::PixelsToHimetric(image_->width);
    const LONG h = ui::PixelsToHimetric(image_->height);
    // The source is in himetric with y counting up from the bottom, so the whole picture is (0, h)
    // by (w, -h); for a 32-pixel icon w = h = 847, and the source below works out to (0, 0, 32,
    // 32).
    const bool whole = xSrc == 0 && ySrc == h && cxSrc == w && cySrc == -h;
    ui::Drawing drawing;
    drawing.what = whole ? L"picture stretched into rect" : L"picture part stretched into rect";
    drawing.rect = RECT{x, y, x + cx, y + cy};
    drawing.detail = image_->description;
    drawing.image = image_;
    // The part drawn, in the picture's pixels from its top-left corner (the source counts upwards).
    drawing.source = RECT{ui::HimetricToPixels(xSrc), ui::HimetricToPixels(h - ySrc), ui::HimetricToPixels(xSrc + cxSrc),
                          ui::HimetricToPixels(h - ySrc - cySrc)};
    if (!whole) {
      drawing.detail += L" from (" + std::to_wstring(xSrc) + L", " + std::to_wstring(ySrc) + L") by (" +
                        std::to_wstring(cxSrc) + L", " + std::to_wstring(cySrc) + L")";
    }
    ui::RecordDrawing(hdc, std::move(drawing));
    return S_OK;
  }

  const ui::PictureImage& Image() const override { return *image_; }

 private:
  std::shared_ptr<const ui::PictureImage> image_;  // shared with the drawings that show it
  HICON icon_;
  bool ownsIcon_;
  OLE_HANDLE handle_ = 0;
};

// ---- Bitmap files --------------------------------------------------------------------------------

std::uint32_t U16(const std::string& b, std::size_t at) {
  // Little-endian with no bounds check: bytes 0x34 then 0x12 give 0x1234, so DecodeBitmap checks
  // the length before each read.
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8);
}
std::uint32_t U32(const std::string& b, std::size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

// The value of a channel under a bit mask, scaled to 8 bits.
std::uint32_t Channel(std::uint32_t pixel, std::uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  // The mask shifted down gives the channel's largest value, and the value is scaled to 0..255
  // with rounding: for mask 0x7C00, max is 31 and a value of 16 gives (16 * 255 + 15) / 31 = 132.
  const std::uint32_t max = mask >> shift;
  const std::uint32_t value = (pixel & mask) >> shift;
  return max == 0 ? 0 : (value * 255 + max / 2) / max;
}

}  // namespace

namespace ui {

// Assumes 96 pixels and 2540 himetric units per inch, rounding to nearest: 32 pixels give 846.67,
// so 847, and 847 himetric gives back 32.
int PixelsToHimetric(int pixels) { return static_cast<int>(std::lround(pixels * 2540.0 / 96.0)); }
int HimetricToPixels(int himetric) { return static_cast<int>(std::lround(himetric * 96.0 / 2540.0)); }

bool DecodeBitmap(const std::string& b, PictureImage* image) {
  // The 26 bytes cover the file header and a 12-byte core header; offset 10 holds where the pixels
  // start and offset 14 the header size.
  if (!image || b.size() < 26 || b[0] != 'B' || b[1] != 'M') return false;
  const std::uint32_t offBits = U32(b, 10);
  const std::uint32_t headerSize = U32(b, 14);
  std::int64_t width = 0, height = 0;
  std::uint32_t bpp = 0, compression = 0, colours = 0;
  std::size_t paletteAt = 14 + headerSize;
  std::size_t paletteEntry = 4;
  // A 12-byte core header has 16-bit sizes and 3-byte palette entries; a header of 40 bytes or
  // more has signed 32-bit sizes, compression, colour count and 4-byte entries.
  if (headerSize == 12) {
    width = U16(b, 18);
    height = static_cast<std::int16_t>(U16(b, 20));
    bpp = U16(b, 24);
    paletteEntry = 3;
  } else if (headerSize >= 40 && b.size() >= 14 + 40) {
    width = static_cast<std::int32_t>(U32(b, 18));
    height = static_cast<std::int32_t>(U32(b, 22));
    bpp = U16(b, 28);
    compression = U32(b, 30);
    colours = U32(b, 46);
  } else {
    return false;
  }
  // A negative height marks rows stored top to bottom; otherwise the last stored row is the top
  // one.
  const bool topDown = height < 0;
  if (topDown) height = -height;
  // Each side is at most 32768 and the area at most 64 << 20 = 67,108,864 pixels, which bounds the
  // output allocation.
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768 || width * height > (64 << 20)) return false;
  std::uint32_t masks[3] = {0, 0, 0};
  if (compression == 3) {  // BI_BITFIELDS: the masks follow a 40-byte header (or stand inside a longer one)
    if (bpp != 16 && bpp != 32) return false;
    if (b.size() < 14 + 40 + 12) return false;
    masks[0] = U32(b, 54);
    masks[1] = U32(b, 58);
    masks[2] = U32(b, 62);
    // Only a 40-byte header moves the palette back by the 12 mask bytes.
    if (headerSize == 40) paletteAt += 12;
  } else if (compression != 0) {
    return false;  // run-length and embedded JPEG or PNG are not read
  }
  // Uncompressed 16 and 32 bits use fixed masks: 5 bits per channel for 16, and 8 bits each of
  // red, green and blue for 32 with the top byte unused.
  if (compression == 0 && bpp == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }
  if (compression == 0 && bpp == 32) {
    masks[0] = 0x00FF0000;
    masks[1] = 0x0000FF00;
    masks[2] = 0x000000FF;
  }
  std::vector<std::uint32_t> palette;
  if (bpp == 1 || bpp == 4 || bpp == 8) {
    // A colour count of 0 means the full 2^bpp, so 4 bpp gives 16 entries; each entry is stored
    // blue, green, red and becomes an opaque ARGB value.
    std::size_t count = colours != 0 ? colours : (std::size_t{1} << bpp);
    if (count > 256) return false;
    if (paletteAt + count * paletteEntry > b.size()) return false;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = paletteAt + i * paletteEntry;
      palette.push_back(0xFF000000u | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2])) << 16) |
                        (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8) |
                        static_cast<std::uint8_t>(b[at]));
    }
  } else if (bpp != 16 && bpp != 24 && bpp != 32) {
    return false;
  }
  // Rows are padded to whole 4-byte words: 5 pixels at 24 bpp are 120 bits, so (120 + 31) / 32 = 4
  // words, 16 bytes.
  const std::size_t stride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
  // Every row must lie in the data after offBits; comparing with the size minus offBits avoids
  // adding to an offset already past the end.
  if (offBits > b.size() || stride * static_cast<std::size_t>(height) > b.size() - offBits) return false;
  PictureImage out;
  out.type = PICTYPE_BITMAP;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.resize(static_cast<std::size_t>(width * height));
  for (std::int64_t row = 0; row < height; ++row) {
    const std::size_t line = offBits + stride * static_cast<std::size_t>(topDown ? row : height - 1 - row);
    for (std::int64_t col = 0; col < width; ++col) {
      std::uint32_t argb = 0;
      if (bpp <= 8) {
        const std::size_t bit = static_cast<std::size_t>(col) * bpp;
        const auto byte = static_cast<std::uint8_t>(b[line + bit / 8]);
        // Pixels smaller than a byte are packed from its high bits: at 4 bpp column 0 shifts by 4
        // and column 1, at bit 4, by 0, giving the high then the low nibble.
        const std::uint32_t index = (byte >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // An index past the palette fails the whole decode.
        if (index >= palette.size()) return false;
        argb = palette[index];
      } else if (bpp == 24) {
        const std::size_t at = line + static_cast<std::size_t>(col) * 3;
        argb = 0xFF000000u | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2])) << 16) |
               (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8) |
               static_cast<std::uint8_t>(b[at]);
      } else {
        const std::size_t at = line + static_cast<std::size_t>(col) * (bpp / 8);
        const std::uint32_t pixel = bpp == 16 ? U16(b, at) : U32(b, at);
        argb = 0xFF000000u | (Channel(pixel, masks[0]) << 16) | (Channel(pixel, masks[1]) << 8) |
               Channel(pixel, masks[2]);
      }
      out.pixels[static_cast<std::size_t>(row * width + col)] = argb;
    }
  }
  out.description = L"bitmap " + std::to_wstring(out.width) + L" x " + std::to_wstring(out.height);
  *image = std::move(out);
  return true;
}

// False for a null argument or any object without IPictureImageAccess; on success the image is
// copied out.
bool PictureImageOf(IUnknown* picture, PictureImage* image) {
  if (!picture || !image) return false;
  ComPtr<IPictureImageAccess> access;
  if (FAILED(picture->QueryInterface(IidOf<IPictureImageAccess>(), reinterpret_cast<void**>(access.put()))))
    return false;
  *image = access->Image();
  return true;
}

// Each out pointer may be null; false for a handle not in the table, including a destroyed one.
bool IconOfHandle(HICON icon, std::wstring* name, int* width, int* height) {
  std::lock_guard<std::mutex> lock(Icons().mu);
  auto it = Icons().icons.find(reinterpret_cast<std::uintptr_t>(icon));
  if (it == Icons().icons.end()) return false;
  if (name) *name = it->second.name;
  if (width) *width = it->second.width;
  if (height) *height = it->second.height;
  return true;
}

}  // namespace ui

HRESULT OleLoadPicture(IStream* stream, LONG size, BOOL, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!stream) return E_POINTER;
  std::string bytes;
  char chunk[65536];
  // With a positive size, reads exactly that many bytes or stops at a short read; otherwise reads
  // 64 KiB chunks until a read returns less than asked.
  for (;;) {
    ULONG want = sizeof chunk;
    if (size > 0) {
      const std::size_t left = static_cast<std::size_t>(size) - bytes.size();
      if (left == 0) break;
      want = static_cast<ULONG>(std::min<std::size_t>(left, sizeof chunk));
    }
    ULONG read = 0;
    HRESULT hr = stream->Read(chunk, want, &read);
    if (FAILED(hr)) return hr;
    bytes.append(chunk, read);
    if (read < want) break;
  }
  ui::PictureImage image;
  // Any stream DecodeBitmap does not accept gives CTL_E_INVALIDPICTURE.
  if (!ui::DecodeBitmap(bytes, &image)) return CTL_E_INVALIDPICTURE;
  // No icon, so the picture takes a handle from the counter and owns nothing to destroy.
  ComPtr<Picture> picture = CreateInstance<Picture>(std::move(image), nullptr, false);
  return picture->QueryInterface(riid, ppv);
}

HRESULT OleCreatePictureIndirect(const PICTDESC* desc, REFIID riid, BOOL own, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!desc) return E_INVALIDARG;
  // Only icons are made, and the handle must be one the icon table knows, such as one from
  // SHGetFileInfoW.
  if (desc->picType != static_cast<UINT>(PICTYPE_ICON)) return E_NOTIMPL;
  std::wstring name;
  int width = 0, height = 0;
  if (!ui::IconOfHandle(desc->hicon, &name, &width, &height)) return E_INVALIDARG;
  ui::PictureImage image;
  image.type = PICTYPE_ICON;
  image.width = width;
  image.height = height;
  image.description = L"icon " + std::to_wstring(width) + L" x " + std::to_wstring(height) + L" (" + name + L")";
  // own hands the icon to the picture, which destroys it when the picture is destroyed.
  ComPtr<Picture> picture = CreateInstance<Picture>(std::move(image), desc->hicon, own != FALSE);
  return picture->QueryInterface(riid, ppv);
}

BOOL DestroyIcon(HICON icon) {
  std::lock_guard<std::mutex> lock(Icons().mu);
  return Icons().icons.erase(reinterpret_cast<std::uintptr_t>(icon)) ? TRUE : FALSE;
}

std::uintptr_t SHGetFileInfoW(LPCWSTR path, DWORD, SHFILEINFOW* info, UINT, UINT flags) {
  if (!path) return 0;
  // Without SHGFI_USEFILEATTRIBUTES the path must exist; with it, no file is checked.
  if (!(flags & SHGFI_USEFILEATTRIBUTES) && !PathFileExists(std::wstring_view(path))) return 0;
  if (info) *info = SHFILEINFOW{};
  // Each icon request needs info and registers a new 16 or 32 pixel square icon that stays in the
  // table until DestroyIcon.
  if (flags & SHGFI_ICON) {
    if (!info) return 0;
    const int size = (flags & SHGFI_SMALLICON) ? 16 : 32;
    info->hIcon = NewIcon(IconRecord{L"generic file", size, size});
  }
  return 1;
}
