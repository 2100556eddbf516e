// The request viewer routines: the windows are made with the caller's caption, place and styles,
// the text goes in as given or re-indented, and a window the system refuses leaves the handles 0.
#include "Platform/Ui/RequestViewer.h"

#include <gtest/gtest.h>

#include <vector>

#include "Platform/Ui/testsupport/UiTestFixture.h"

namespace {
namespace request_viewer_test {

class ViewerTest : public ui::HeadlessTest {
 protected:
  void TearDown() override {
    ui::RefuseViewerWindows(false);
    for (HWND hwnd : made_) DestroyWindow(hwnd);
    ui::HeadlessTest::TearDown();
  }
  std::vector<HWND> made_;
};

TEST_F(ViewerTest, TheWindowsCarryTheCallersStylesAndTheTextAsGivenOrReindented) {
  HWND window = 0;
  ui::OpenRequestViewer(L"Requests", 10, 20, 210, 120, WS_CAPTION | WS_SYSMENU, window);
  ASSERT_TRUE(IsWindow(window));
  made_.push_back(window);
  EXPECT_EQ(GetWindowCaption(window), L"Requests");
  EXPECT_EQ(GetWindowLong(window, GWL_STYLE), static_cast<LONG>(WS_CAPTION | WS_SYSMENU | WS_VISIBLE));
  EXPECT_EQ(GetFocus(), window);
  EXPECT_EQ(GetForegroundWindow(), window);

  HWND edit = 0;
  const DWORD editStyle = WS_CHILD | WS_VISIBLE | ES_MULTILINE;
  EXPECT_EQ(ui::ShowTextInViewer(window, L"<a><b/></a>", editStyle, edit), edit);
  ASSERT_TRUE(IsWindow(edit));
  EXPECT_EQ(GetParent(edit), window);
  EXPECT_EQ(GetWindowLong(edit, GWL_STYLE), static_cast<LONG>(editStyle));
  EXPECT_EQ(GetWindowCaption(edit), L"<a><b/></a>") << "the text goes in as it is";

  HWND same = edit;
  EXPECT_EQ(ui::ShowRequestInViewer(window, L"<a><b/></a>", editStyle, same), edit);
  EXPECT_EQ(same, edit);
  EXPECT_EQ(GetWindowCaption(edit), L"<a>\r\n  <b/>\r\n</a>");
}

TEST_F(ViewerTest, AWindowTheSystemRefusesLeavesTheHandlesZeroAndNothingFocused) {
  HWND before = 0;
  ui::OpenRequestViewer(L"Before", 0, 0, 100, 100, WS_CAPTION, before);
  ASSERT_TRUE(IsWindow(before));
  made_.push_back(before);

  ui::RefuseViewerWindows(true);
  HWND window = 0;
  ui::OpenRequestViewer(L"Refused", 0, 0, 100, 100, WS_CAPTION, window);
  EXPECT_EQ(window, 0);
  EXPECT_EQ(GetFocus(), before);
  HWND edit = 0;
  EXPECT_EQ(ui::ShowTextInViewer(before, L"text", WS_CHILD | WS_VISIBLE, edit), 0);
  EXPECT_EQ(edit, 0);
  EXPECT_EQ(GetWindow(before, GW_CHILD), 0);

  ui::RefuseViewerWindows(false);
  EXPECT_NE(ui::ShowTextInViewer(before, L"text", WS_CHILD | WS_VISIBLE, edit), 0);
  EXPECT_EQ(GetWindowCaption(edit), L"text");
}

}  // namespace request_viewer_test
}  // namespace
