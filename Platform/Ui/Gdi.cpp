/*
 * Keeps painting as data rather than pixels. Device contexts and fonts are numbers taken from one
 * counter and kept in process-wide maps under a single mutex. Each window's paint state (the
 * pending-paint and erase flags, the recorded drawings and a change count) hangs on the window as
 * a window object. InvalidateRect sets the flags and UpdateWindow sends WM_PAINT; BeginPaint
 * clears the flags and the record, takes a device context and sends WM_ERASEBKGND when erasing was
 * pending, and drawing calls append through that context until EndPaint releases it. The STATIC
 * window class gets a procedure here that paints through the same calls.
 */
#include "Platform/Ui/Gdi.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace {

constexpr const wchar_t* kPaintObject = L"ui.Paint";

struct PaintState {
  bool invalid = false;
  bool erase = false;
  std::vector<ui::Drawing> record;
  // Bumped on every added drawing, on every ClearDrawings, and when BeginPaint empties a non-empty
  // record; never reset.
  std::uint64_t changes = 0;
};

// What a context passes into each drawing made through it: its window, the exclusions so far, the
// text alignment, and the font captured when GetDC ran (a later WM_SETFONT does not change it).
struct DeviceContext {
  HWND hwnd = 0;
  std::vector<RECT> excluded;
  UINT textAlign = 0;
  ui::Font font;
};

struct GdiState {
  std::mutex mu;
  std::map<std::uintptr_t, DeviceContext> dcs;
  std::map<std::uintptr_t, LOGFONTW> fonts;
  // One counter serves both maps, so a handle is never in both, and ids are never reused.
  std::uintptr_t next = 0x100;
};

GdiState& G() {
  // Allocated once and never destroyed, so the maps stay usable during static destruction.
  static auto* state = new GdiState;
  return *state;
}

std::shared_ptr<PaintState> PaintOf(HWND hwnd, bool make) {
  auto state = GetWindowObjectAs<PaintState>(hwnd, kPaintObject);
  // Created only on request and only for a live window, so a window that is never invalidated or
  // drawn into has no state.
  if (!state && make && IsWindow(hwnd)) {
    state = std::make_shared<PaintState>();
    SetWindowObject(hwnd, kPaintObject, state);
  }
  return state;
}

// The system's static control: it fills its client area and writes its text when painted, and fills
// its background when asked to erase it.
// The font a static control was given (WM_SETFONT).
struct StaticFont {
  HFONT font = nullptr;
};
constexpr const wchar_t* kStaticFontObject = L"ui.StaticFont";

LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETFONT: {
      // A fresh object replaces the earlier one; a null font is kept too, and WM_GETFONT then
      // answers 0.
      auto kept = std::make_shared<StaticFont>();
      kept->font = reinterpret_cast<HFONT>(wParam);
      SetWindowObject(hwnd, kStaticFontObject, kept);
      // A nonzero lParam asks for a redraw, with erase, so the next painting sends WM_ERASEBKGND
      // first.
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_GETFONT: {
      auto kept = GetWindowObjectAs<StaticFont>(hwnd, kStaticFontObject);
      return kept ? reinterpret_cast<LRESULT>(kept->font) : 0;
    }
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, L"static background");
      // Nonzero tells BeginPaint the background is erased, so fErase comes out FALSE.
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC hdc = BeginPaint(hwnd, &ps);
      RECT client{};
      GetClientRect(hwnd, &client);
      FillRect(hdc, &client, L"static background");
      const std::wstring text = GetWindowCaption(hwnd);
      // Written at the client origin in the font GetDC took from this procedure's WM_GETFONT.
      if (!text.empty()) TextOut(hdc, 0, 0, text);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

struct StaticPainting {
  // Built at this file's static initialisation, so every STATIC window afterwards gets StaticProc.
  StaticPainting() { SetWindowClassProc(L"STATIC", &StaticProc); }
} g_staticPainting;

}  // namespace

namespace ui {

std::vector<Drawing> DrawingsOf(HWND hwnd) {
  auto state = PaintOf(hwnd, false);
  if (!state) return {};
  std::lock_guard<std::mutex> lock(G().mu);
  return state->record;
}

void ClearDrawings(HWND hwnd) {
  auto state = PaintOf(hwnd, false);
  if (!state) return;
  std::lock_guard<std::mutex> lock(G().mu);
  state->record.clear();
  ++state->changes;
}

std::uint64_t DrawingChanges(HWND hwnd) {
  auto state = PaintOf(hwnd, false);
  if (!state) return 0;
  std::lock_guard<std::mutex> lock(G().mu);
  return state->changes;
}

void RecordDrawing(HDC hdc, Drawing drawing) {
  HWND hwnd = 0;
  {
    std::lock_guard<std::mutex> lock(G().mu);
    auto it = G().dcs.find(reinterpret_cast<std::uintptr_t>(hdc));
    if (it == G().dcs.end()) return;
    hwnd = it->second.hwnd;
    // Every drawing takes the context's exclusions and alignment; only text takes its font, and
    // other kinds keep the font the caller set.
    drawing.excluded = it->second.excluded;
    drawing.textAlign = it->second.textAlign;
    if (drawing.what == L"text") drawing.font = it->second.font;
  }
  // PaintOf runs outside the lock; if the window died meanwhile it returns null and the drawing is
  // dropped.
  auto state = PaintOf(hwnd, true);
  if (!state) return;
  std::lock_guard<std::mutex> lock(G().mu);
  state->record.push_back(std::move(drawing));
  ++state->changes;
}

bool NeedsPaint(HWND hwnd) {
  auto state = PaintOf(hwnd, false);
  std::lock_guard<std::mutex> lock(G().mu);
  return state && state->invalid;
}

bool NeedsErase(HWND hwnd) {
  auto state = PaintOf(hwnd, false);
  std::lock_guard<std::mutex> lock(G().mu);
  return state && state->invalid && state->erase;
}

Font FontOfHandle(HFONT font) {
  LOGFONTW lf{};
  Font out;
  if (!GetFontDescription(font, &lf)) return out;
  out.face = lf.lfFaceName;
  out.height = lf.lfHeight;
  // Only a negative height converts: -16 gives 16*72/96 = 12 points, -13 gives 9.75, rounded to
  // 10; a positive or zero height keeps the default point size.
  out.pointSize = lf.lfHeight < 0 ? static_cast<int>(std::lround(-lf.lfHeight * 72.0 / 96.0)) : out.pointSize;
  out.weight = lf.lfWeight == 0 ? 400 : lf.lfWeight;
  out.italic = lf.lfItalic != 0;
  out.charset = lf.lfCharSet;
  return out;
}

bool IsFontHandle(HFONT font) {
  std::lock_guard<std::mutex> lock(G().mu);
  return G().fonts.count(reinterpret_cast<std::uintptr_t>(font)) != 0;
}

}  // namespace ui

HDC GetDC(HWND hwnd) {
  if (!IsWindow(hwnd)) return nullptr;
  // Asked for and looked up before locking: the window procedure may call back into these
  // functions, and FontOfHandle itself takes the same non-recursive mutex.
  const ui::Font font = ui::FontOfHandle(reinterpret_cast<HFONT>(SendMessage(hwnd, WM_GETFONT, 0, 0)));
  std::lock_guard<std::mutex> lock(G().mu);
  const std::uintptr_t id = G().next++;
  G().dcs[id] = DeviceContext{hwnd, {}, 0, font};
  return reinterpret_cast<HDC>(id);
}

int ReleaseDC(HWND, HDC hdc) {
  std::lock_guard<std::mutex> lock(G().mu);
  // The window argument is not checked; releasing the same handle twice gives 0 the second time.
  return G().dcs.erase(reinterpret_cast<std::uintptr_t>(hdc)) ? 1 : 0;
}

HWND WindowFromDC(HDC hdc) {
  std::lock_guard<std::mutex> lock(G().mu);
  auto it = G().dcs.find(reinterpret_cast<std::uintptr_t>(hdc));
  return it == G().dcs.end() ? 0 : it->second.hwnd;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  if (!paint) return nullptr;
  *paint = PAINTSTRUCT{};
  auto state = PaintOf(hwnd, true);
  if (!state) return nullptr;
  bool erase = false;
  {
    std::lock_guard<std::mutex> lock(G().mu);
    // Erase counts only with invalid; clearing both before the procedure draws lets an
    // InvalidateRect made during painting schedule another painting.
    erase = state->invalid && state->erase;
    state->invalid = false;
    state->erase = false;
    // A painting draws the whole client area anew: what an earlier one drew is gone from the window.
    if (!state->record.empty()) {
      state->record.clear();
      ++state->changes;
    }
  }
  paint->hdc = GetDC(hwnd);
  GetClientRect(hwnd, &paint->rcPaint);
  // The record was emptied first, so the erase fill becomes the first drawing of the new record.
  if (erase) paint->fErase = SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) ? FALSE : TRUE;
  return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  ReleaseDC(hwnd, paint->hdc);
  return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL erase) {
  auto state = PaintOf(hwnd, true);
  if (!state) return FALSE;
  std::lock_guard<std::mutex> lock(G().mu);
  state->invalid = true;
  // Erase is only ever set here, so one request with erase outlives later ones without it until
  // the window is painted or validated.
  if (erase) state->erase = true;
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT*) {
  auto state = PaintOf(hwnd, false);
  // A window without paint state has nothing to validate, so the result is only whether it exists.
  if (!state) return IsWindow(hwnd);
  std::lock_guard<std::mutex> lock(G().mu);
  state->invalid = false;
  state->erase = false;
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  if (!ui::NeedsPaint(hwnd)) return TRUE;
  SendMessage(hwnd, WM_PAINT, 0, 0);
  // Validating afterwards makes a procedure that never calls BeginPaint stop waiting too.
  ValidateRect(hwnd, nullptr);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, void*, UINT flags) {
  if (!IsWindow(hwnd)) return FALSE;
  if (flags & RDW_INVALIDATE) InvalidateRect(hwnd, rect, (flags & RDW_ERASE) ? TRUE : FALSE);
  // Each child gets the same flags, so every descendant is reached, and with RDW_UPDATENOW
  // children are painted before this window; the rectangle goes to this window only.
  if (flags & RDW_ALLCHILDREN) {
    for (HWND child = GetWindow(hwnd, GW_CHILD); child != 0; child = GetWindow(child, GW_HWNDNEXT))
      RedrawWindow(child, nullptr, nullptr, flags);
  }
  if (flags & RDW_UPDATENOW) UpdateWindow(hwnd);
  return TRUE;
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  std::lock_guard<std::mutex> lock(G().mu);
  auto it = G().dcs.find(reinterpret_cast<std::uintptr_t>(hdc));
  if (it == G().dcs.end()) return 0;
  it->second.excluded.push_back(RECT{left, top, right, bottom});
  // Nothing is clipped: the rectangle is copied into every later drawing made through this
  // context.
  return 2;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  if (!WindowFromDC(hdc)) return FALSE;
  ui::RecordDrawing(hdc, ui::Drawing{L"rectangle", RECT{left, top, right, bottom}, L"", {}, 0, nullptr, {}, {}, {}});
  return TRUE;
}

int FillRect(HDC hdc, const RECT* rect, const wchar_t* brush) {
  if (!rect || !WindowFromDC(hdc)) return 0;
  ui::RecordDrawing(hdc, ui::Drawing{L"fill", *rect, brush ? brush : L"", {}, 0, nullptr, {}, {}, {}});
  return 1;
}

UINT SetTextAlign(HDC hdc, UINT align) {
  std::lock_guard<std::mutex> lock(G().mu);
  auto it = G().dcs.find(reinterpret_cast<std::uintptr_t>(hdc));
  if (it == G().dcs.end()) return 0xFFFFFFFF;
  UINT old = it->second.textAlign;
  it->second.textAlign = align;
  return old;
}

BOOL TextOut(HDC hdc, int x, int y, const std::wstring& text) {
  if (!WindowFromDC(hdc)) return FALSE;
  // The reference point is kept as an empty rectangle at (x, y).
  ui::RecordDrawing(hdc, ui::Drawing{L"text", RECT{x, y, x, y}, text, {}, 0, nullptr, {}, {}, {}});
  return TRUE;
}

BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rect, std::wstring_view text) {
  if (!(options & ETO_CLIPPED) || !rect) return TextOut(hdc, x, y, std::wstring(text));
  ui::Font font;
  UINT align = 0;
  {
    std::lock_guard<std::mutex> lock(G().mu);
    auto it = G().dcs.find(reinterpret_cast<std::uintptr_t>(hdc));
    if (it == G().dcs.end()) return FALSE;
    font = it->second.font;
    align = it->second.textAlign;
  }
  // Letter height in pixels: the font height's magnitude, else its point size converted; height
  // -16 gives 16, so the narrowest character is 4.
  const int letter = font.height < 0 ? -font.height : font.height > 0 ? font.height : PointsToPixels(font.pointSize);
  const long narrowest = std::max(1, letter / 4);
  const long width = rect->right - rect->left;
  if (width <= 0 || rect->bottom <= rect->top) return TRUE;
  std::wstring_view shown;
  if ((align & TA_CENTER) == TA_CENTER) {
    // Centred on x: the middle of the text, as many characters as the rectangle's width may hold
    // (and one more for a character cut at each edge).
    const std::size_t most = static_cast<std::size_t>((width + narrowest - 1) / narrowest + 2);
    // Width 30 with narrowest 4 holds (30+3)/4 + 2 = 10 characters; a 25-character text shows
    // characters 7 through 16.
    shown = text.size() <= most ? text : text.substr((text.size() - most) / 2, most);
  } else {
    // From x to the rectangle's right edge: a character shows when it starts before that edge.
    const long room = static_cast<long>(rect->right) - x;
    if (room <= 0) return TRUE;
    // x 10 and right edge 40 leave room 30, so (30+3)/4 = 8 characters; substr keeps a shorter
    // text whole.
    shown = text.substr(0, static_cast<std::size_t>((room + narrowest - 1) / narrowest));
  }
  if (shown.empty()) return TRUE;
  // The rectangle goes last, into the clip field, so a backend can cut the text at it.
  ui::RecordDrawing(hdc, ui::Drawing{L"text", RECT{x, y, x, y}, std::wstring(shown), {}, 0, nullptr, {}, {}, *rect});
  return TRUE;
}

HFONT CreateFontIndirect(const LOGFONTW* font) {
  if (!font) return nullptr;
  std::lock_guard<std::mutex> lock(G().mu);
  const std::uintptr_t id = G().next++;
  LOGFONTW copy = *font;
  // Forces a terminator, so FontOfHandle reads a bounded face name even when the caller filled all
  // 32 characters.
  copy.lfFaceName[31] = L'\0';
  G().fonts[id] = copy;
  return reinterpret_cast<HFONT>(id);
}

BOOL GetFontDescription(HFONT font, LOGFONTW* out) {
  std::lock_guard<std::mutex> lock(G().mu);
  auto it = G().fonts.find(reinterpret_cast<std::uintptr_t>(font));
  if (it == G().fonts.end() || !out) return FALSE;
  *out = it->second;
  return TRUE;
}

BOOL DeleteObject(void* object) {
  std::lock_guard<std::mutex> lock(G().mu);
  // Only fonts are looked up, so a device-context handle gives FALSE and stays live.
  return G().fonts.erase(reinterpret_cast<std::uintptr_t>(object)) ? TRUE : FALSE;
}

// Rounds up and drops the sign: 9 points gives 12 pixels, and 10 points gives 13.33, hence 14.
int PointsToPixels(int points) { return static_cast<int>(std::ceil(std::abs(points) * 96.0 / 72.0)); }
