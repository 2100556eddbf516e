/*
 * Tests a Win32-style window layer: showing and placement, the foreground window, finding and
 * enumerating top-level windows, and child windows with their geometry, messages, subclassing,
 * attached objects and focus. Each test makes windows with CreateWindowHandle, CreateWindowEx or
 * CreateWindowWithProc, drives them through the usual handle calls, and checks both return values
 * and later queries. Windows live in state shared by all tests, so each test destroys what it made
 * and filters by test-only class names where other windows could answer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/LastError.h"

namespace {

// The placement a window is in, summed up so that a table can name it.
std::string StateOf(HWND hwnd) {
  // Builds a space-separated summary in a fixed order, so a visible, maximised foreground window
  // gives "shown maximised foreground"; expected strings in the tables must list the words in this
  // same order.
  std::string s = IsWindowVisible(hwnd) ? "shown" : "hidden";
  if (IsIconic(hwnd)) s += " minimised";
  if (IsZoomed(hwnd)) s += " maximised";
  // The foreground is one global answer, so at most one window at a time gets this word.
  if (GetForegroundWindow() == hwnd) s += " foreground";
  return s;
}

// One ShowWindow call: command is the SW_ value, expectWasVisible is its return value, and
// expectState is what StateOf should report afterwards.
struct ShowStep {
  int command;
  BOOL expectWasVisible;
  const char* expectState;
};

// A labelled sequence of steps run on one fresh window; what is printed with each failure.
struct ShowCase {
  const char* what;
  std::vector<ShowStep> steps;
};

TEST(ShowingWindows, CommandsChangeVisibilityPlacementAndTheForeground) {
  // In "show keeps a maximised placement", SW_HIDE returns TRUE because the window was visible,
  // and the state stays "hidden maximised" because hiding keeps the zoomed flag; the following
  // SW_SHOW returns FALSE and brings the maximised placement back.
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
    // A fresh window for each case, so no earlier placement carries over; it must start hidden
    // before the first step.
    HWND hwnd = CreateWindowHandle(L"w", 0, nullptr);
    ASSERT_NE(hwnd, 0) << c.what;
    EXPECT_EQ(StateOf(hwnd), "hidden") << c.what;
    for (const ShowStep& step : c.steps) {
      // The return value is whether the window was visible before the call, except for an unknown
      // command, which returns FALSE even on a shown window, as the last case checks.
      EXPECT_EQ(ShowWindow(hwnd, step.command), step.expectWasVisible) << c.what << " / command " << step.command;
      EXPECT_EQ(StateOf(hwnd), step.expectState) << c.what << " / command " << step.command;
    }
    // Destroying the window here keeps it from holding the foreground into the next case.
    EXPECT_TRUE(DestroyWindow(hwnd));
  }
}

TEST(ShowingWindows, TheForegroundMovesBetweenWindowsAndEndsWithTheWindow) {
  HWND first = CreateWindowHandle(L"first", 0, nullptr);
  HWND second = CreateWindowHandle(L"second", 0, nullptr);
  ShowWindow(first, SW_SHOWNORMAL);
  ShowWindow(second, SW_SHOWNORMAL);
  // The window shown last takes the foreground.
  EXPECT_EQ(GetForegroundWindow(), second);

  EXPECT_TRUE(SetForegroundWindow(first));
  EXPECT_EQ(GetForegroundWindow(), first);
  EXPECT_TRUE(BringWindowToTop(second));
  EXPECT_EQ(GetForegroundWindow(), second);

  // Bringing a hidden window forward does not show it.
  ShowWindow(first, SW_HIDE);
  // BringWindowToTop moves the foreground as SetForegroundWindow does, even for a hidden window.
  EXPECT_TRUE(BringWindowToTop(first));
  EXPECT_EQ(GetForegroundWindow(), first);
  EXPECT_FALSE(IsWindowVisible(first));

  // Hiding a window that is not the foreground one leaves the foreground alone.
  EXPECT_TRUE(SetForegroundWindow(second));
  ShowWindow(first, SW_HIDE);
  EXPECT_EQ(GetForegroundWindow(), second);

  // A destroyed foreground window no longer counts.
  EXPECT_TRUE(DestroyWindow(second));
  // The foreground does not pass to the remaining, hidden, first window; it becomes 0.
  EXPECT_EQ(GetForegroundWindow(), 0);
  EXPECT_TRUE(DestroyWindow(first));
}

TEST(ShowingWindows, UnknownAndDestroyedHandlesFailWithoutChangingAnything) {
  HWND kept = CreateWindowHandle(L"kept", 0, nullptr);
  ShowWindow(kept, SW_SHOWMAXIMIZED);
  HWND gone = CreateWindowHandle(L"gone", 0, nullptr);
  ASSERT_TRUE(DestroyWindow(gone));
  // Zero, a negative value, a destroyed handle and an arbitrary large value must all fail every
  // call, and the foreground must stay on kept throughout.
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
  // None of the failed calls touched kept's placement.
  EXPECT_EQ(StateOf(kept), "shown maximised foreground");
  // Destroying the window forgets its state with it.
  ASSERT_TRUE(DestroyWindow(kept));
  // Queries on the stale handle answer FALSE instead of the old maximised state.
  EXPECT_FALSE(IsWindowVisible(kept));
  EXPECT_FALSE(IsZoomed(kept));
}

TEST(FindingWindows, ByClassAndCaptionInCreationOrder) {
  // Class names unique to this test, so windows other tests left behind cannot answer.
  HWND hiddenWord = CreateWindowHandle(L"FindTestOpus", L"Report.doc - Microsoft Word", 0, nullptr);
  HWND excel = CreateWindowHandle(L"FindTestXL", L"Microsoft Excel - Book1", 0, nullptr);
  HWND word = CreateWindowHandle(L"FindTestOpus", L"Microsoft Word", 0, nullptr);
  // The three-argument form sets only the caption; the class stays empty, which is why an empty
  // class in FindWindow finds it below.
  HWND plain = CreateWindowHandle(L"plain window", 0, nullptr);
  ShowWindow(word, SW_SHOW);

  struct Case {
    const wchar_t* cls;
    const wchar_t* caption;
    HWND expected;
  };
  // When several windows match, FindWindow returns the one made earliest.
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
  // "FindTestXL" has 10 characters, but only 7 fit before the terminator in 8 slots, so the copy
  // gives "FindTes" and returns the 7 copied.
  EXPECT_EQ(GetClassName(excel, buffer, 8), 7);  // cut to the buffer, NUL included
  EXPECT_EQ(std::wstring(buffer), L"FindTes");
  EXPECT_EQ(GetWindowText(word, buffer, 8), 7);
  EXPECT_EQ(std::wstring(buffer), L"Microso");
  // The length is the whole caption, 14 characters for "Microsoft Word", regardless of the
  // truncated copy above.
  EXPECT_EQ(GetWindowTextLength(word), 14);
  // A zero-sized buffer copies nothing and returns 0.
  EXPECT_EQ(GetWindowText(word, buffer, 0), 0);

  ASSERT_TRUE(DestroyWindow(hiddenWord));
  // With the first-made match gone, the next-made window of that class answers.
  EXPECT_EQ(FindWindow(L"FindTestOpus", nullptr), word);
  // A destroyed handle returns 0 and still writes an empty string, overwriting "Microso" left in
  // the buffer.
  EXPECT_EQ(GetWindowText(hiddenWord, buffer, 8), 0);
  EXPECT_EQ(std::wstring(buffer), L"");
  for (HWND h : {excel, word, plain}) DestroyWindow(h);
}

TEST(FindingWindows, EnumerationVisitsEveryWindowInOrderUntilStopped) {
  std::vector<HWND> made;
  // Windows from other tests can also be enumerated, so the callbacks below keep only this class.
  for (int i = 0; i < 4; ++i) made.push_back(CreateWindowHandle(L"EnumTest", L"w" + std::to_wstring(i), 0, nullptr));
  std::vector<HWND> seen;
  EXPECT_TRUE(EnumWindows(
      [&](HWND h, LPARAM p) {
        // The LPARAM given to EnumWindows reaches each callback unchanged.
        EXPECT_EQ(p, 77);
        if (GetWindowClassName(h) == L"EnumTest") seen.push_back(h);
        return TRUE;
      },
      77));
  // Equality with made shows that the walk follows creation order.
  EXPECT_EQ(seen, made);

  // Answering FALSE stops the walk; a window destroyed during the walk is not visited.
  seen.clear();
  // EnumWindows returns FALSE when the callback stopped the walk.
  EXPECT_FALSE(EnumWindows(
      [&](HWND h, LPARAM) {
        if (GetWindowClassName(h) != L"EnumTest") return TRUE;
        seen.push_back(h);
        if (h == made[0]) DestroyWindow(made[1]);
        return h == made[2] ? FALSE : TRUE;
      },
      0));
  // made[1] was destroyed while made[0] was being visited, so it is skipped; made[3] is never
  // reached because the walk stops at made[2].
  EXPECT_EQ(seen, (std::vector<HWND>{made[0], made[2]}));
  for (HWND h : made) DestroyWindow(h);
}

}  // namespace

// ---- Child windows ---------------------------------------------------------------------------------

namespace {

// A top-level window to put children in, shown, with a procedure that records what it hears.
struct Recorder {
  std::vector<std::string> heard;
  // The returned procedure captures this and name, so the Recorder must outlive every window using
  // it; size and move reports decode lParam's low and high words as width,height or x,y.
  WNDPROC Proc(const std::string& name) {
    return [this, name](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      if (msg == WM_CREATE) heard.push_back(name + " create");
      if (msg == WM_DESTROY) heard.push_back(name + " destroy");
      if (msg == WM_SIZE) heard.push_back(name + " size " + std::to_string(LoWord(l)) + "x" + std::to_string(HiWord(l)));
      if (msg == WM_MOVE) heard.push_back(name + " move " + std::to_string(LoWord(l)) + "," + std::to_string(HiWord(l)));
      return DefWindowProc(h, msg, w, l);
    };
  }
};

}  // namespace

TEST(ChildWindows, AClassMakesChildrenFoundByIdAndNotAmongTopLevelWindows) {
  HWND top = CreateWindowHandle(L"ChildTestTop", L"child test top", 0, nullptr);
  ASSERT_NE(top, 0);
  // For a child, the menu argument 7 becomes the control ID that GetDlgItem and GetDlgCtrlID use.
  HWND edit = CreateWindowEx(0, L"Edit", L"typed", WS_CHILD | WS_VISIBLE, 5, 6, 100, 20, top, 7, nullptr, nullptr);
  ASSERT_NE(edit, 0);
  EXPECT_EQ(GetDlgItem(top, 7), edit);
  EXPECT_EQ(GetDlgCtrlID(edit), 7);
  EXPECT_EQ(GetParent(edit), top);
  EXPECT_TRUE(IsChild(top, edit));
  EXPECT_EQ(GetWindowClassName(edit), L"Edit");
  EXPECT_EQ(GetWindowCaption(edit), L"typed");
  EXPECT_EQ(GetWindow(top, GW_CHILD), edit);
  // edit is the only child, so it has no next sibling.
  EXPECT_EQ(GetWindow(edit, GW_HWNDNEXT), 0);
  // FindWindow and EnumWindows look only at top-level windows; EnumChildWindows is the way to
  // reach children.
  EXPECT_EQ(FindWindow(L"Edit", nullptr), 0) << "a child is no top-level window";
  bool listed = false;
  EnumWindows([&](HWND h, LPARAM) { listed |= h == edit; return TRUE; }, 0);
  EXPECT_FALSE(listed);
  std::vector<HWND> below;
  EnumChildWindows(top, [&](HWND h, LPARAM) { below.push_back(h); return TRUE; }, 0);
  EXPECT_EQ(below, std::vector<HWND>{edit});

  // Clearing the error first makes sure the check sees the code set by the failing create, not a
  // stale one.
  SetLastError(0);
  EXPECT_EQ(CreateWindowEx(0, L"NoSuchClass", L"", WS_CHILD, 0, 0, 1, 1, top, 1, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  // "EDIT" is an accepted class name elsewhere in this document, so the failure here comes from
  // the missing parent alone.
  EXPECT_EQ(CreateWindowEx(0, L"EDIT", L"", WS_CHILD, 0, 0, 1, 1, 0, 1, nullptr, nullptr), 0)
      << "a child needs a parent";
  DestroyWindow(top);
  // Destroying the parent destroys its child too.
  EXPECT_FALSE(IsWindow(edit)) << "children go with their parent";
}

TEST(ChildWindows, GeometryIsInTheParentsClientAreaInsideItsFrame) {
  HWND top = CreateWindowWithProc(0, L"T", L"", WS_OVERLAPPED, 100, 50, 400, 300, 0, 0, nullptr);
  HWND framed = CreateWindowEx(WS_EX_CLIENTEDGE, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 10, 20, 200, 100, top, 1,
                               nullptr, nullptr);
  HWND inner = CreateWindowEx(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 3, 4, 50, 60, framed, 2, nullptr, nullptr);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(inner, &r));
  // top's client area starts at its window origin, 100,50; framed sits 10,20 into it, its client
  // edge adds 2 on each side, and inner sits 3,4 further, giving left 115 and top 76, then right
  // 165 and bottom 136 from the 50x60 size.
  EXPECT_EQ(r, (RECT{100 + 10 + 2 + 3, 50 + 20 + 2 + 4, 115 + 50, 76 + 60}));
  ASSERT_TRUE(GetClientRect(framed, &r));
  // The 2-pixel client edge on both sides turns 200x100 into 196x96.
  EXPECT_EQ(r, (RECT{0, 0, 196, 96}));
  POINT p{0, 0};
  // inner's client origin is 115,76 on screen; converting that into framed's client area gives
  // back inner's own position, 3,4.
  ClientToScreen(inner, &p);
  EXPECT_EQ(p.x, 115);
  ScreenToClient(framed, &p);
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 4);
  EXPECT_EQ(GetSystemMetrics(SM_CYBORDER), 1);
  EXPECT_EQ(GetWindowLong(framed, GWL_EXSTYLE), static_cast<LONG>(WS_EX_CLIENTEDGE));
  EXPECT_EQ(GetWindowLong(framed, GWL_ID), 1);
  DestroyWindow(top);
}

TEST(ChildWindows, CreationAndMovesSendTheClientSize) {
  Recorder r;
  HWND top = CreateWindowWithProc(0, L"T", L"", 0, 0, 0, 300, 200, 0, 0, r.Proc("top"));
  // A 40x30 child with a 2-pixel client edge reports a 36x26 client size on creation.
  HWND child = CreateWindowWithProc(WS_EX_CLIENTEDGE, L"C", L"", WS_CHILD, 0, 0, 40, 30, top, 3, r.Proc("child"));
  // The move is reported as the client origin in the parent's client area, 1+2,2+2 = 3,4, and the
  // size as 64-4 by 48-4 = 60x44.
  MoveWindow(child, 1, 2, 64, 48, TRUE);
  SetWindowPos(child, 0, 9, 9, 0, 0, SWP_NOSIZE | SWP_NOZORDER);  // a move alone: no WM_SIZE
  // Moving to the same place still sends WM_SIZE with the same 60x44.
  MoveWindow(child, 9, 9, 64, 48, TRUE);                           // the same place: no WM_MOVE
  MoveWindow(top, 30, 40, 300, 200, TRUE);
  // The parent hears WM_DESTROY before its child does.
  DestroyWindow(top);
  EXPECT_EQ(r.heard, (std::vector<std::string>{"top create", "top size 300x200", "child create", "child size 36x26",
                                               "child move 3,4", "child size 60x44", "child move 11,11",
                                               "child size 60x44", "top move 30,40", "top size 300x200",
                                               "top destroy", "child destroy"}));
}

TEST(ChildWindows, AChildIsShownInPlaceAndVisibleOnlyWithItsParent) {
  HWND top = CreateWindowHandle(L"top", 0, nullptr);
  HWND child = CreateWindowEx(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, top, 1, nullptr, nullptr);
  // The style keeps WS_VISIBLE while IsWindowVisible also needs every parent shown.
  EXPECT_TRUE(GetWindowLong(child, GWL_STYLE) & WS_VISIBLE);
  EXPECT_FALSE(IsWindowVisible(child)) << "its parent is hidden";
  ShowWindow(top, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_TRUE(ShowWindow(child, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(child));
  // It returns FALSE because the child was hidden; a child is shown but never maximised.
  EXPECT_FALSE(ShowWindow(child, SW_SHOWMAXIMIZED));
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_FALSE(IsZoomed(child));
  EXPECT_EQ(GetForegroundWindow(), top) << "a child never becomes the foreground window";
  DestroyWindow(top);
}

TEST(ChildWindows, SubclassingChainsProceduresAndObjectsGoWithTheWindow) {
  HWND top = CreateWindowHandle(L"top", 0, nullptr);
  HWND child = CreateWindowEx(0, L"EDIT", L"one", WS_CHILD, 0, 0, 1, 1, top, 1, nullptr, nullptr);
  std::vector<UINT> seen;
  WNDPROC old;
  // old is captured by reference and assigned by this same statement, so the procedure only reads
  // it when messages arrive; CallWindowProc passes each message on to the edit procedure, which
  // stores the text.
  old = SubclassWindow(child, [&](HWND h, UINT msg, WPARAM w, LPARAM l) {
    seen.push_back(msg);
    return CallWindowProc(old, h, msg, w, l);
  });
  ASSERT_TRUE(old);
  EXPECT_TRUE(SetWindowText(child, L"two"));
  EXPECT_EQ(GetWindowCaption(child), L"two") << "the replaced procedure still keeps the text";
  // GetWindowCaption sends nothing through the procedure, so only WM_SETTEXT was recorded.
  EXPECT_EQ(seen, std::vector<UINT>{WM_SETTEXT});

  auto kept = std::make_shared<int>(5);
  EXPECT_TRUE(SetWindowObject(child, L"test.kept", kept));
  EXPECT_EQ(GetWindowObjectAs<int>(child, L"test.kept"), kept);
  // Two owners: kept itself and the window; the copy returned by GetWindowObjectAs is already
  // gone.
  EXPECT_EQ(kept.use_count(), 2);
  DestroyWindow(top);
  EXPECT_EQ(kept.use_count(), 1) << "the window let go of its object";
}

TEST(ChildWindows, TheFocusMovesWithNotifications) {
  std::vector<std::string> focus;
  // name points at a string literal, which lives for the whole program, so capturing the pointer
  // is enough.
  auto proc = [&](const char* name) -> WNDPROC {
    return [&focus, name](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      if (msg == WM_SETFOCUS) focus.push_back(std::string(name) + " gets");
      if (msg == WM_KILLFOCUS) focus.push_back(std::string(name) + " loses");
      return DefWindowProc(h, msg, w, l);
    };
  };
  HWND top = CreateWindowHandle(L"top", 0, nullptr);
  HWND a = CreateWindowWithProc(0, L"A", L"", WS_CHILD, 0, 0, 1, 1, top, 1, proc("a"));
  HWND b = CreateWindowWithProc(0, L"B", L"", WS_CHILD, 0, 0, 1, 1, top, 2, proc("b"));
  SetFocus(a);
  // SetFocus returns the window that had the focus; the old window loses it before the new one
  // gets it.
  EXPECT_EQ(SetFocus(b), a);
  EXPECT_EQ(GetFocus(), b);
  DestroyWindow(top);
  // Destroying the parent clears the focus without sending b a WM_KILLFOCUS, as the recorded list
  // ends with "b gets".
  EXPECT_EQ(GetFocus(), 0);
  EXPECT_EQ(focus, (std::vector<std::string>{"a gets", "a loses", "b gets"}));
}
