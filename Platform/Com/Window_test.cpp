#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/OleAuto/Strings.h"

namespace {

// The placement a window is in, summed up so that a table can name it.
std::string StateOf(HWND hwnd) {
  std::string s = IsWindowVisible(hwnd) ? "shown" : "hidden";
  if (IsIconic(hwnd)) s += " minimised";
  if (IsZoomed(hwnd)) s += " maximised";
  if (GetForegroundWindow() == hwnd) s += " foreground";
  return s;
}

struct ShowStep {
  int command;
  BOOL expectWasVisible;
  const char* expectState;
};

struct ShowCase {
  const char* what;
  std::vector<ShowStep> steps;
};

TEST(ShowingWindows, CommandsChangeVisibilityPlacementAndTheForeground) {
  const std::vector<ShowCase> cases = {
      {"a new window is hidden until shown", {{SW_SHOWNORMAL, FALSE, "shown foreground"}}},
      {"show keeps a maximised placement",
       {{SW_SHOWMAXIMIZED, FALSE, "shown maximised foreground"},
        {SW_HIDE, TRUE, "hidden maximised"},
        {SW_SHOW, FALSE, "shown maximised foreground"}}},
      {"a minimised window is shown but not forward",
       {{SW_SHOWMINIMIZED, FALSE, "shown minimised"}, {SW_SHOWNORMAL, TRUE, "shown foreground"}}},
      {"minimising the foreground window gives up the foreground",
       {{SW_SHOW, FALSE, "shown foreground"}, {SW_MINIMIZE, TRUE, "shown minimised"}}},
      {"restore brings back the placement from before minimising",
       {{SW_SHOWMAXIMIZED, FALSE, "shown maximised foreground"},
        {SW_SHOWMINIMIZED, TRUE, "shown minimised"},
        {SW_RESTORE, TRUE, "shown maximised foreground"},
        {SW_RESTORE, TRUE, "shown foreground"}}},
      {"hiding twice reports the second call found it hidden",
       {{SW_SHOW, FALSE, "shown foreground"}, {SW_HIDE, TRUE, "hidden"}, {SW_HIDE, FALSE, "hidden"}}},
      {"an unknown command changes nothing",
       {{SW_SHOWMINIMIZED, FALSE, "shown minimised"}, {77, FALSE, "shown minimised"}}},
  };
  for (const ShowCase& c : cases) {
    HWND hwnd = CreateWindowHandle(L"w", 0, nullptr);
    ASSERT_NE(hwnd, 0) << c.what;
    EXPECT_EQ(StateOf(hwnd), "hidden") << c.what;
    for (const ShowStep& step : c.steps) {
      EXPECT_EQ(ShowWindow(hwnd, step.command), step.expectWasVisible) << c.what << " / command " << step.command;
      EXPECT_EQ(StateOf(hwnd), step.expectState) << c.what << " / command " << step.command;
    }
    EXPECT_TRUE(DestroyWindow(hwnd));
  }
}

TEST(ShowingWindows, TheForegroundMovesBetweenWindowsAndEndsWithTheWindow) {
  HWND first = CreateWindowHandle(L"first", 0, nullptr);
  HWND second = CreateWindowHandle(L"second", 0, nullptr);
  ShowWindow(first, SW_SHOWNORMAL);
  ShowWindow(second, SW_SHOWNORMAL);
  EXPECT_EQ(GetForegroundWindow(), second);

  EXPECT_TRUE(SetForegroundWindow(first));
  EXPECT_EQ(GetForegroundWindow(), first);
  EXPECT_TRUE(BringWindowToTop(second));
  EXPECT_EQ(GetForegroundWindow(), second);

  // Bringing a hidden window forward does not show it.
  ShowWindow(first, SW_HIDE);
  EXPECT_TRUE(BringWindowToTop(first));
  EXPECT_EQ(GetForegroundWindow(), first);
  EXPECT_FALSE(IsWindowVisible(first));

  // Hiding a window that is not the foreground one leaves the foreground alone.
  EXPECT_TRUE(SetForegroundWindow(second));
  ShowWindow(first, SW_HIDE);
  EXPECT_EQ(GetForegroundWindow(), second);

  // A destroyed foreground window no longer counts.
  EXPECT_TRUE(DestroyWindow(second));
  EXPECT_EQ(GetForegroundWindow(), 0);
  EXPECT_TRUE(DestroyWindow(first));
}

TEST(ShowingWindows, UnknownAndDestroyedHandlesFailWithoutChangingAnything) {
  HWND kept = CreateWindowHandle(L"kept", 0, nullptr);
  ShowWindow(kept, SW_SHOWMAXIMIZED);
  HWND gone = CreateWindowHandle(L"gone", 0, nullptr);
  ASSERT_TRUE(DestroyWindow(gone));
  for (HWND bad : {HWND{0}, HWND{-5}, gone, HWND{0x7FFFFFF0}}) {
    EXPECT_FALSE(ShowWindow(bad, SW_SHOWNORMAL)) << bad;
    EXPECT_FALSE(ShowWindow(bad, SW_HIDE)) << bad;
    EXPECT_FALSE(IsWindowVisible(bad)) << bad;
    EXPECT_FALSE(IsIconic(bad)) << bad;
    EXPECT_FALSE(IsZoomed(bad)) << bad;
    EXPECT_FALSE(SetForegroundWindow(bad)) << bad;
    EXPECT_FALSE(BringWindowToTop(bad)) << bad;
    EXPECT_EQ(GetForegroundWindow(), kept) << bad;
  }
  EXPECT_EQ(StateOf(kept), "shown maximised foreground");
  // Destroying the window forgets its state with it.
  ASSERT_TRUE(DestroyWindow(kept));
  EXPECT_FALSE(IsWindowVisible(kept));
  EXPECT_FALSE(IsZoomed(kept));
}

TEST(FindingWindows, ByClassAndCaptionInCreationOrder) {
  // Class names unique to this test, so windows other tests left behind cannot answer.
  HWND hiddenWord = CreateWindowHandle(L"FindTestOpus", L"Report.doc - Microsoft Word", 0, nullptr);
  HWND excel = CreateWindowHandle(L"FindTestXL", L"Microsoft Excel - Book1", 0, nullptr);
  HWND word = CreateWindowHandle(L"FindTestOpus", L"Microsoft Word", 0, nullptr);
  HWND plain = CreateWindowHandle(L"plain window", 0, nullptr);
  ShowWindow(word, SW_SHOW);

  struct Case {
    const wchar_t* cls;
    const wchar_t* caption;
    HWND expected;
  };
  const Case cases[] = {
      {L"FindTestOpus", nullptr, hiddenWord},           // hidden windows count; the first made wins
      {L"findtestopus", nullptr, hiddenWord},           // class names ignore letter case
      {L"FindTestOpus", L"MICROSOFT WORD", word},       // and so do captions
      {nullptr, L"Microsoft Excel - Book1", excel},     // no class: any class
      {L"", L"plain window", plain},                    // an empty class too
      {L"FindTestOpus", L"Microsoft Excel - Book1", 0}, // both must match
      {L"FindTestNone", nullptr, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindWindow(c.cls, c.caption), c.expected)
        << (c.cls ? WideToUtf8(c.cls) : "(null)") << " / " << (c.caption ? WideToUtf8(c.caption) : "(null)");

  EXPECT_EQ(GetWindowClassName(excel), L"FindTestXL");
  EXPECT_EQ(GetWindowClassName(plain), L"");
  wchar_t buffer[8];
  EXPECT_EQ(GetClassName(excel, buffer, 8), 7);  // cut to the buffer, NUL included
  EXPECT_EQ(std::wstring(buffer), L"FindTes");
  EXPECT_EQ(GetWindowText(word, buffer, 8), 7);
  EXPECT_EQ(std::wstring(buffer), L"Microso");
  EXPECT_EQ(GetWindowTextLength(word), 14);
  EXPECT_EQ(GetWindowText(word, buffer, 0), 0);

  ASSERT_TRUE(DestroyWindow(hiddenWord));
  EXPECT_EQ(FindWindow(L"FindTestOpus", nullptr), word);
  EXPECT_EQ(GetWindowText(hiddenWord, buffer, 8), 0);
  EXPECT_EQ(std::wstring(buffer), L"");
  for (HWND h : {excel, word, plain}) DestroyWindow(h);
}

TEST(FindingWindows, EnumerationVisitsEveryWindowInOrderUntilStopped) {
  std::vector<HWND> made;
  for (int i = 0; i < 4; ++i) made.push_back(CreateWindowHandle(L"EnumTest", L"w" + std::to_wstring(i), 0, nullptr));
  std::vector<HWND> seen;
  EXPECT_TRUE(EnumWindows(
      [&](HWND h, LPARAM p) {
        EXPECT_EQ(p, 77);
        if (GetWindowClassName(h) == L"EnumTest") seen.push_back(h);
        return TRUE;
      },
      77));
  EXPECT_EQ(seen, made);

  // Answering FALSE stops the walk; a window destroyed during the walk is not visited.
  seen.clear();
  EXPECT_FALSE(EnumWindows(
      [&](HWND h, LPARAM) {
        if (GetWindowClassName(h) != L"EnumTest") return TRUE;
        seen.push_back(h);
        if (h == made[0]) DestroyWindow(made[1]);
        return h == made[2] ? FALSE : TRUE;
      },
      0));
  EXPECT_EQ(seen, (std::vector<HWND>{made[0], made[2]}));
  for (HWND h : made) DestroyWindow(h);
}

}  // namespace
