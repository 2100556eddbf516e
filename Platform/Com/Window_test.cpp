#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Com/Apartment.h"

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

}  // namespace
