// Painting as a record: device contexts of windows, fonts by handle, and the drawing a window's
// painting did, kept as data (nothing is rasterised). A backend that shows windows replays the
// record; tests read it. A window is painted when something asks for it: InvalidateRect marks it,
// UpdateWindow (or RedrawWindow with RDW_UPDATENOW) sends WM_PAINT, and BeginPaint sends
// WM_ERASEBKGND first when the background was to be erased.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/Ui/Controls.h"

struct HDC__;
using HDC = HDC__*;
struct HFONT__;
using HFONT = HFONT__*;
struct HICON__;
using HICON = HICON__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;

namespace ui {

struct PictureImage;

// One thing a painting did, in the window's client coordinates.
struct Drawing {
  std::wstring what;            // "fill", "rectangle", "text", "picture stretched into rect", ...
  RECT rect{};                  // where (for "text": the reference point in left and top)
  std::wstring detail;          // the text drawn, or what was drawn (a picture's description)
  std::vector<RECT> excluded;   // parts of the window the device context left out (ExcludeClipRect)
  UINT textAlign = 0;           // the text alignment in force (SetTextAlign)
  // A picture's drawing: the picture (for a backend that shows it) and the part of it drawn, in its
  // pixels from the top-left corner (a part whose top lies below its bottom is drawn upside down).
  std::shared_ptr<const PictureImage> image;
  RECT source{};
  // A text's font: the one its window had when the device context was taken (WM_GETFONT; the
  // dialog font when the window has none).
  Font font;
  // A text written clipped (ExtTextOut with ETO_CLIPPED): the rectangle nothing of it shows beyond;
  // empty for any other drawing.
  RECT clip{};
};

// The drawings made in a window since its last painting began (BeginPaint: a painting draws the
// whole client area anew), or since it was created or the record was cleared, in order.
std::vector<Drawing> DrawingsOf(HWND hwnd);
void ClearDrawings(HWND hwnd);
// How often the window's record changed (a drawing added, the record cleared): a backend that shows
// the window draws it again when this moved.
std::uint64_t DrawingChanges(HWND hwnd);
// Adds a drawing through a device context (the picture and font rooms draw with it). Nothing for
// an unknown or released context.
void RecordDrawing(HDC hdc, Drawing drawing);

// Whether the window waits to be painted, and whether its background is to be erased first.
bool NeedsPaint(HWND hwnd);
bool NeedsErase(HWND hwnd);

// The font a handle stands for (the dialog default for an unknown handle).
Font FontOfHandle(HFONT font);
// Whether the handle is a live font.
bool IsFontHandle(HFONT font);

}  // namespace ui

// ---- Device contexts -----------------------------------------------------------------------------
// A device context of a window's client area, writing texts in the window's font (the handle its
// WM_GETFONT answers, else the dialog font); released with ReleaseDC. Null for an unknown window.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
HWND WindowFromDC(HDC hdc);

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;  // TRUE when the background still needs erasing (WM_ERASEBKGND answered 0)
  RECT rcPaint;
};
// Starts the painting of WM_PAINT: the window stops waiting to be painted, and WM_ERASEBKGND is sent
// first when its background was to be erased.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);

// Marks the window for painting (the rectangle is not kept: the whole client area is); `erase`
// asks for the background to be erased first.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// Sends WM_PAINT when the window waits to be painted (a window whose procedure does not paint is
// taken as painted afterwards).
BOOL UpdateWindow(HWND hwnd);
constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_ALLCHILDREN = 0x0080;
constexpr UINT RDW_UPDATENOW = 0x0100;
constexpr UINT RDW_ERASENOW = 0x0200;
constexpr UINT RDW_FRAME = 0x0400;
// Invalidates (RDW_INVALIDATE, with RDW_ERASE the background too) and paints at once
// (RDW_UPDATENOW); RDW_ALLCHILDREN does the same for every child window below.
BOOL RedrawWindow(HWND hwnd, const RECT* rect, void* region, UINT flags);

// ---- Drawing -------------------------------------------------------------------------------------
int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);  // 2 (a simple region), 0 on error
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
int FillRect(HDC hdc, const RECT* rect, const wchar_t* brush = L"window");
constexpr UINT TA_LEFT = 0;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_BASELINE = 24;
UINT SetTextAlign(HDC hdc, UINT align);  // the former alignment
BOOL TextOut(HDC hdc, int x, int y, const std::wstring& text);
// Writes a text as TextOut does; with ETO_CLIPPED only within `rect`: the drawing keeps the
// rectangle, and of the text only the characters that may show in it, taking no character of the
// font as narrower than a quarter of its letters' height (at least a pixel), so that a drawing
// holds no more than its rectangle shows however long the text. Nothing is drawn when no
// character may show.
constexpr UINT ETO_CLIPPED = 0x0004;
BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rect, std::wstring_view text);

// ---- Fonts ---------------------------------------------------------------------------------------
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
struct LOGFONTW {
  LONG lfHeight;  // negative: the character height in pixels; positive: the cell height
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  wchar_t lfFaceName[32];
};
// A font handle for the description; freed with DeleteObject.
HFONT CreateFontIndirect(const LOGFONTW* font);
BOOL GetFontDescription(HFONT font, LOGFONTW* out);
BOOL DeleteObject(void* object);  // a font handle; FALSE for anything else
// The pixel height of a character of `points` points on the layer's 96-dpi screen.
int PointsToPixels(int points);
