// OLE pictures: IPicture and IPictureDisp over decoded pixels or an icon, loaded from a stream by
// OleLoadPicture (Windows bitmap files only: "BM", 1, 4, 8, 16, 24 or 32 bits a pixel, uncompressed
// or with bit fields) or made from an icon by OleCreatePictureIndirect. A picture's size is in
// HIMETRIC (0.01 mm) at the layer's 96 dpi. Rendering records "picture stretched into rect" in the
// device context's window (Gdi.h); nothing is rasterised. The shell's file icons: every file gets
// the one generic file icon (file icons do not follow the file type).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Com/Stream.h"
#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Unknown.h"
#include "Platform/Ui/Gdi.h"

using OLE_HANDLE = UINT;
using OLE_XPOS_HIMETRIC = LONG;
using OLE_YPOS_HIMETRIC = LONG;
using OLE_XSIZE_HIMETRIC = LONG;
using OLE_YSIZE_HIMETRIC = LONG;

constexpr SHORT PICTYPE_UNINITIALIZED = -1;
constexpr SHORT PICTYPE_NONE = 0;
constexpr SHORT PICTYPE_BITMAP = 1;
constexpr SHORT PICTYPE_METAFILE = 2;
constexpr SHORT PICTYPE_ICON = 3;

// A stream that holds no picture the layer can read.
constexpr HRESULT CTL_E_INVALIDPICTURE = static_cast<HRESULT>(0x800A01E1u);

// The platform's IPicture, cut to the members the suite uses.
struct IPicture : IUnknown {
  static constexpr IID kIid = MakeGuid("{7BF80980-BF32-101A-8BBB-00AA00300CAB}");
  virtual HRESULT get_Handle(OLE_HANDLE* handle) = 0;
  virtual HRESULT get_Type(SHORT* type) = 0;
  virtual HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) = 0;
  virtual HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) = 0;
  // Draws the source part of the picture (HIMETRIC; a negative height counts upwards from ySrc)
  // into the destination rectangle (device pixels), stretched to it.
  virtual HRESULT Render(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                         OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, const RECT* wBounds) = 0;

 protected:
  ~IPicture() = default;
};

// The picture's late-bound face: the properties Handle (0), Type (3), Width (4) and Height (5).
struct IPictureDisp : IDispatch {
  static constexpr IID kIid = MakeGuid("{7BF80981-BF32-101A-8BBB-00AA00300CAB}");
  virtual HRESULT get_Handle(OLE_HANDLE* handle) = 0;
  virtual HRESULT get_Type(SHORT* type) = 0;
  virtual HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) = 0;
  virtual HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) = 0;

 protected:
  ~IPictureDisp() = default;
};

// Reads a picture from the stream: `size` bytes from its current position (0: to its end).
// CTL_E_INVALIDPICTURE when the bytes hold no bitmap the layer reads.
HRESULT OleLoadPicture(IStream* stream, LONG size, BOOL runMode, REFIID riid, void** ppv);

struct PICTDESC {
  UINT cbSizeofstruct;
  UINT picType;
  HICON hicon;      // PICTYPE_ICON
  HBITMAP hbitmap;  // PICTYPE_BITMAP (not made by this layer)
};
// An icon picture (PICTYPE_ICON); with `own` the picture destroys the icon when it goes. E_NOTIMPL
// for other kinds, E_INVALIDARG for an unknown icon.
HRESULT OleCreatePictureIndirect(const PICTDESC* desc, REFIID riid, BOOL own, void** ppv);

// ---- Icons and the shell's file icons ----------------------------------------------------------
BOOL DestroyIcon(HICON icon);
struct SHFILEINFOW {
  HICON hIcon;
  int iIcon;
  DWORD dwAttributes;
  wchar_t szDisplayName[260];
  wchar_t szTypeName[80];
};
constexpr UINT SHGFI_LARGEICON = 0x0000;
constexpr UINT SHGFI_SMALLICON = 0x0001;
constexpr UINT SHGFI_USEFILEATTRIBUTES = 0x0010;
constexpr UINT SHGFI_ICON = 0x0100;
// With SHGFI_ICON: a new handle of the generic file icon (32 x 32, 16 x 16 with SHGFI_SMALLICON) that
// the caller destroys. Without SHGFI_USEFILEATTRIBUTES the path must name an existing file or folder.
// Non-zero on success; 0 and no icon otherwise.
std::uintptr_t SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags);

namespace ui {

// What a picture holds, for tests and for a backend that shows it.
struct PictureImage {
  SHORT type = PICTYPE_NONE;
  int width = 0;   // pixels
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, top row first (bitmaps)
  std::wstring description;           // "bitmap 2 x 2", "icon 32 x 32 (generic file)"
};
// The image of a picture made by this layer (any of its interfaces); false for another object.
bool PictureImageOf(IUnknown* picture, PictureImage* image);

// Decodes a Windows bitmap file; false when the bytes are not one the layer reads.
bool DecodeBitmap(const std::string& bytes, PictureImage* image);

// The icon a handle stands for ("generic file", with its size); false for an unknown handle.
bool IconOfHandle(HICON icon, std::wstring* name, int* width, int* height);

int PixelsToHimetric(int pixels);
int HimetricToPixels(int himetric);

}  // namespace ui
