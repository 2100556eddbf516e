#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "Platform/Ui/Gdi.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"

namespace {
namespace gdi_test {

class GdiTest : public ui::HeadlessTest {};

// A window that records the paint messages it hears; it answers WM_ERASEBKGND with `erased`.
struct Painter {
  std::vector<std::string> heard;
  LRESULT erased = 1;
  BOOL lastErase = FALSE;
  HWND hwnd = 0;
  Painter() {
    hwnd = CreateWindowWithProc(0, L"Painter", L"", 0, 0, 0, 50, 40, 0, 0,
                                [this](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                                  if (msg == WM_ERASEBKGND) {
                                    heard.push_back("erase");
                                    return erased;
                                  }
                                  if (msg == WM_PAINT) {
                                    heard.push_back("paint");
                                    PAINTSTRUCT ps{};
                                    HDC hdc = BeginPaint(h, &ps);
                                    lastErase = ps.fErase;
                                    TextOut(hdc, 1, 2, L"hello");
                                    EndPaint(h, &ps);
                                    return 0;
                                  }
                                  return DefWindowProc(h, msg, w, l);
                                });
  }
  ~Painter() { DestroyWindow(hwnd); }
};

TEST_F(GdiTest, AWindowIsPaintedWhenAskedAndItsBackgroundErasedFirstWhenMarked) {
  Painter p;
  EXPECT_TRUE(UpdateWindow(p.hwnd));
  EXPECT_TRUE(p.heard.empty()) << "nothing waits to be painted";
  InvalidateRect(p.hwnd, nullptr, FALSE);
  UpdateWindow(p.hwnd);
  EXPECT_EQ(p.heard, std::vector<std::string>{"paint"});
  InvalidateRect(p.hwnd, nullptr, TRUE);
  EXPECT_TRUE(ui::NeedsErase(p.hwnd));
  p.erased = 0;
  UpdateWindow(p.hwnd);
  EXPECT_EQ(p.heard, (std::vector<std::string>{"paint", "paint", "erase"}));
  EXPECT_TRUE(p.lastErase) << "the background still needs erasing";
  EXPECT_FALSE(ui::NeedsPaint(p.hwnd));
  UpdateWindow(p.hwnd);
  EXPECT_EQ(p.heard.size(), 3u);
  // The record holds what the last painting drew: each painting draws the whole window anew, so the
  // record does not grow with repaints.
  for (int i = 0; i < 100; ++i) {
    InvalidateRect(p.hwnd, nullptr, FALSE);
    UpdateWindow(p.hwnd);
  }
  const std::vector<ui::Drawing> drawn = ui::DrawingsOf(p.hwnd);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].what, L"text");
  EXPECT_EQ(drawn[0].detail, L"hello");
  ui::ClearDrawings(p.hwnd);
  EXPECT_TRUE(ui::DrawingsOf(p.hwnd).empty());
}

TEST_F(GdiTest, RedrawingAllChildrenPaintsEachAndAReleasedContextDrawsNothing) {
  Painter parent;
  HWND child = CreateWindowEx(0, L"STATIC", L"label", WS_CHILD | WS_VISIBLE, 0, 0, 30, 10, parent.hwnd, 1, nullptr,
                              nullptr);
  RedrawWindow(parent.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  EXPECT_EQ(parent.heard, (std::vector<std::string>{"paint", "erase"}));
  std::vector<std::wstring> staticDrawing;
  for (const ui::Drawing& d : ui::DrawingsOf(child)) staticDrawing.push_back(d.what + L" " + d.detail);
  EXPECT_EQ(staticDrawing, (std::vector<std::wstring>{L"fill static background", L"fill static background",
                                                      L"text label"}))
      << "the static erases, then fills and writes its text";
  HDC hdc = GetDC(child);
  EXPECT_EQ(WindowFromDC(hdc), child);
  ReleaseDC(child, hdc);
  EXPECT_FALSE(TextOut(hdc, 0, 0, L"late"));
  EXPECT_EQ(GetDC(0), nullptr);
}

TEST_F(GdiTest, TextsAreWrittenInTheFontTheirWindowHasWhenItsContextIsTaken) {
  Painter p;
  InvalidateRect(p.hwnd, nullptr, FALSE);
  UpdateWindow(p.hwnd);
  // A window without a font of its own writes in the dialog font.
  ASSERT_EQ(ui::DrawingsOf(p.hwnd).size(), 1u);
  EXPECT_EQ(ui::DrawingsOf(p.hwnd)[0].font, ui::Font{});

  // A static control keeps the font it is given, and writes its text in it.
  LOGFONTW big{};
  big.lfHeight = -30;
  big.lfWeight = FW_BOLD;
  wcscpy(big.lfFaceName, L"DejaVu Serif");
  HFONT font = CreateFontIndirect(&big);
  HWND label = CreateWindowEx(0, L"STATIC", L"label", WS_CHILD | WS_VISIBLE, 0, 0, 30, 10, p.hwnd, 1, nullptr, nullptr);
  SendMessage(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessage(label, WM_GETFONT, 0, 0)), font);
  EXPECT_TRUE(ui::NeedsPaint(label)) << "a font given with the redraw flag repaints";
  UpdateWindow(label);
  const std::vector<ui::Drawing> drawn = ui::DrawingsOf(label);
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back().what, L"text");
  EXPECT_EQ(drawn.back().font.face, L"DejaVu Serif");
  EXPECT_EQ(drawn.back().font.height, -30);
  EXPECT_EQ(drawn.back().font.weight, FW_BOLD);
  EXPECT_EQ(drawn.front().font, ui::Font{}) << "only texts carry a font";
  // A context taken before the font was deleted keeps writing in it.
  HDC hdc = GetDC(label);
  DeleteObject(font);
  TextOut(hdc, 0, 0, L"later");
  ReleaseDC(label, hdc);
  EXPECT_EQ(ui::DrawingsOf(label).back().font.face, L"DejaVu Serif");
}

// A text written clipped keeps its rectangle and, of a long text, only the characters that may
// show in it (none is narrower than a pixel, nor than a quarter of the font's letters: 2 pixels
// for the dialog font), however long the text; a text written unclipped is kept whole.
TEST_F(GdiTest, AClippedTextKeepsOnlyWhatMayShowInItsRectangle) {
  HWND hwnd = CreateWindowWithProc(0, L"Cells", L"", 0, 0, 0, 300, 100, 0, 0,
                                   [](HWND h, UINT msg, WPARAM w, LPARAM l) { return DefWindowProc(h, msg, w, l); });
  const std::wstring longText(1000000, L'w');
  const RECT cell{40, 20, 136, 40};
  struct Case {
    const char* what;
    int x;
    UINT options;
    UINT align;
    const std::wstring text;
    std::size_t kept;  // characters kept; 0: nothing drawn
  };
  const Case cases[] = {
      {"a long text from the cell's left edge", 40, ETO_CLIPPED, TA_LEFT, longText, 48},
      {"a long text from within the cell", 100, ETO_CLIPPED, TA_LEFT, longText, 18},
      {"a long text begun left of the cell", 0, ETO_CLIPPED, TA_LEFT, longText, 68},
      {"a text right of the cell", 136, ETO_CLIPPED, TA_LEFT, longText, 0},
      {"a short text", 40, ETO_CLIPPED, TA_LEFT, L"short", 5},
      {"a long text centred in the cell", 88, ETO_CLIPPED, TA_CENTER, longText, 50},
      {"a text not clipped", 40, 0, TA_LEFT, std::wstring(5000, L'w'), 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::ClearDrawings(hwnd);
    HDC hdc = GetDC(hwnd);
    SetTextAlign(hdc, c.align);
    EXPECT_TRUE(ExtTextOut(hdc, c.x, 20, c.options, &cell, c.text));
    ReleaseDC(hwnd, hdc);
    const std::vector<ui::Drawing> drawn = ui::DrawingsOf(hwnd);
    if (c.kept == 0) {
      EXPECT_TRUE(drawn.empty());
      continue;
    }
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].detail, c.text.substr(0, c.kept));
    EXPECT_EQ(drawn[0].rect.left, c.x);
    if (c.options & ETO_CLIPPED) {
      EXPECT_EQ(drawn[0].clip.left, cell.left);
      EXPECT_EQ(drawn[0].clip.right, cell.right);
    } else {
      EXPECT_EQ(drawn[0].clip.right, drawn[0].clip.left) << "an unclipped text has no clipping rectangle";
    }
  }
  // A larger font keeps fewer characters in the same rectangle.
  LOGFONTW big{};
  big.lfHeight = -32;
  HFONT font = CreateFontIndirect(&big);
  HWND label = CreateWindowEx(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 300, 100, hwnd, 1, nullptr, nullptr);
  SendMessage(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  ui::ClearDrawings(label);
  HDC hdc = GetDC(label);
  ExtTextOut(hdc, 40, 20, ETO_CLIPPED, &cell, longText);
  ReleaseDC(label, hdc);
  ASSERT_EQ(ui::DrawingsOf(label).size(), 1u);
  EXPECT_EQ(ui::DrawingsOf(label)[0].detail.size(), 12u);
  DeleteObject(font);
  DestroyWindow(hwnd);
}

}  // namespace gdi_test
}  // namespace
