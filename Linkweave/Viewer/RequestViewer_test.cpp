// The request viewer: opened only when the marker file exists, placed over the top-left quarter of
// the desktop, showing the request re-indented in its edit control, and gone once closed.
#include "Linkweave/Viewer/RequestViewer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "Linkweave/Dependency/DependencyGen1.h"
#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Win/Env.h"

using linkweave_test::PrintTo;
using namespace request_viewer;

namespace {
namespace request_viewer_test {

const wchar_t kRequest[] =
    L"<Request><Method><Name>RegisterHalvo</Name><WX_FILE><DOC id=\"DOC\"><ATTRS/></DOC></WX_FILE></Method>"
    L"</Request>\r\n";
// The request with one nesting level per two blanks and lines joined by CRLF; the request's
// trailing CRLF does not reappear after the last closing tag.
const wchar_t kShown[] =
    L"<Request>\r\n"
    L"  <Method>\r\n"
    L"    <Name>RegisterHalvo</Name>\r\n"
    L"    <WX_FILE>\r\n"
    L"      <DOC id=\"DOC\">\r\n"
    L"        <ATTRS/>\r\n"
    L"      </DOC>\r\n"
    L"    </WX_FILE>\r\n"
    L"  </Method>\r\n"
    L"</Request>";

// Drive C: of the test is a folder of its own, with or without the marker file.
class RequestViewerTest : public linkweave_test::LinkweaveTest {
 protected:
  void SetUp() override {
    LinkweaveTest::SetUp();
    // Pointing drive C at the test's own folder lets SetMarker's file and the viewer's fixed
    // marker path name the same file, so tests never touch the real drive.
    driveC_.emplace(L"PLATFORM_DRIVE_C", drive_.wpath());
    // The desktop rectangle is process-wide state that outlives each test, so every test starts
    // from the default and TearDown puts it back after a test has changed it.
    SetDesktopNormalRect({0, 0, 1280, 1024});
  }
  void TearDown() override {
    // Deleting a CRequestViewer leaves its windows on screen, so every window recorded by Open or
    // by a test is destroyed here.
    for (HWND hwnd : made_) DestroyWindow(hwnd);
    SetDesktopNormalRect({0, 0, 1280, 1024});
    driveC_.reset();
    LinkweaveTest::TearDown();
  }

  void SetMarker(bool present) {
    std::filesystem::path marker = std::filesystem::path(drive_.path()) / "Linkweave_Debug.txt";
    if (present) {
      std::ofstream(marker) << "debug\n";
    } else {
      std::filesystem::remove(marker);
    }
  }

  std::unique_ptr<CRequestViewer> Open() {
    std::unique_ptr<CRequestViewer> viewer(CRequestViewer::OpenIfRequested());
    // Only a viewer that was really opened has a window to clean up; without the marker Open
    // returns null and nothing is recorded.
    if (viewer && viewer->Window()) made_.push_back(viewer->Window());
    return viewer;
  }

  linkweave_test::TempFolder drive_{"viewer-drive-c"};
  std::optional<ScopedVariable> driveC_;
  std::vector<HWND> made_;
};

TEST_F(RequestViewerTest, WithoutTheMarkerNothingIsOpenedOrShown) {
  EXPECT_FALSE(ViewerRequested());
  EXPECT_EQ(Open(), nullptr);
  CRequestViewer::ShowIfRequested(nullptr, kRequest);  // nothing to show into, nothing fails
}

TEST_F(RequestViewerTest, OpensAPlainWindowOverTheTopLeftQuarterOfTheDesktop) {
  SetMarker(true);
  std::unique_ptr<CRequestViewer> viewer = Open();
  ASSERT_NE(viewer, nullptr);
  HWND hwnd = viewer->Window();
  ASSERT_TRUE(IsWindow(hwnd));
  // The edit control is made only by the first shown request, so a freshly opened viewer has none.
  EXPECT_EQ(viewer->EditControl(), 0);
  EXPECT_EQ(GetWindowCaption(hwnd), L"IDependencyGen1 XML Data");
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  EXPECT_EQ(GetFocus(), hwnd);
  std::optional<WindowData> data = DescribeViewerWindow(hwnd);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->className, L"BUTTON");
  EXPECT_EQ(data->exStyle, 0u);
  EXPECT_EQ(data->style, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_CLIPCHILDREN);
  EXPECT_EQ(data->parent, 0);
  // The width and height are the right and bottom edges minus the left and top ones: 640 - 0 and
  // 512 - 0.
  EXPECT_EQ((std::vector<int>{data->x, data->y, data->width, data->height}), (std::vector<int>{0, 0, 640, 512}));

  // Each coordinate is halved towards zero.
  SetDesktopNormalRect({-7, 5, 1001, 767});
  std::unique_ptr<CRequestViewer> second = Open();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->Window(), hwnd);
  data = DescribeViewerWindow(second->Window());
  ASSERT_TRUE(data);
  // The edges -7, 5, 1001, 767 halve to -3, 2, 500, 383, so width is 500 - (-3) = 503 and height
  // is 383 - 2 = 381.
  EXPECT_EQ((std::vector<int>{data->x, data->y, data->width, data->height}), (std::vector<int>{-3, 2, 503, 381}));
  // Opening a second viewer makes a separate window and leaves the first one standing.
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(GetFocus(), second->Window());

  // Opening over a window that is still there makes no new one and gives it the focus again.
  HWND again = hwnd;
  // Passing a handle that still names a window reuses it: the given edges and title are ignored.
  OpenRequestViewer(kTitle, 0, 0, 640, 512, again);
  EXPECT_EQ(again, hwnd);
  EXPECT_EQ(GetFocus(), hwnd);
  EXPECT_EQ(GetForegroundWindow(), hwnd);
}

TEST_F(RequestViewerTest, ShowsTheRequestReindentedInOneEditControl) {
  SetMarker(true);
  std::unique_ptr<CRequestViewer> viewer = Open();
  ASSERT_NE(viewer, nullptr);
  CRequestViewer::ShowIfRequested(viewer.get(), kRequest);
  HWND edit = viewer->EditControl();
  ASSERT_TRUE(IsWindow(edit));
  EXPECT_EQ(GetWindowCaption(edit), kShown);
  EXPECT_EQ(GetParent(edit), viewer->Window());
  EXPECT_EQ(GetForegroundWindow(), viewer->Window());
  std::optional<WindowData> data = DescribeViewerWindow(edit);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->className, L"EDIT");
  EXPECT_EQ(data->style, WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE);
  EXPECT_EQ(data->parent, viewer->Window());
  // The viewer's client area: inside the one-pixel border that its caption gives it.
  EXPECT_EQ((std::vector<int>{data->x, data->y, data->width, data->height}), (std::vector<int>{0, 0, 638, 510}));

  // A later read replaces the text of the same control. The viewer does not follow resizing: the
  // control keeps the size it was made with.
  ASSERT_TRUE(MoveWindow(viewer->Window(), 0, 0, 900, 700, TRUE));
  // The window has just been made larger, yet the same control is refilled without being resized.
  CRequestViewer::ShowIfRequested(viewer.get(), L"<Request><Method/></Request>");
  EXPECT_EQ(viewer->EditControl(), edit);
  data = DescribeViewerWindow(edit);
  ASSERT_TRUE(data);
  EXPECT_EQ((std::vector<int>{data->x, data->y, data->width, data->height}), (std::vector<int>{0, 0, 638, 510}));
  EXPECT_EQ(GetWindowCaption(edit), L"<Request>\r\n  <Method/>\r\n</Request>");

  // With the marker gone the text stays as it was.
  SetMarker(false);
  // The marker is checked again on each show, so removing it stops updates to a viewer that is
  // already open.
  CRequestViewer::ShowIfRequested(viewer.get(), kRequest);
  EXPECT_EQ(GetWindowCaption(edit), L"<Request>\r\n  <Method/>\r\n</Request>");
}

TEST_F(RequestViewerTest, TheWindowsOutliveTheViewerObjectUntilClosed) {
  SetMarker(true);
  std::unique_ptr<CRequestViewer> viewer = Open();
  ASSERT_NE(viewer, nullptr);
  CRequestViewer::ShowIfRequested(viewer.get(), kRequest);
  HWND window = viewer->Window();
  HWND edit = viewer->EditControl();
  // Only the object is deleted; the window and edit handles it held stay valid.
  viewer.reset();
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(IsWindow(edit));

  // A person closing the viewer takes the edit control with it.
  SendMessage(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_FALSE(DescribeViewerWindow(window));
  EXPECT_FALSE(DescribeViewerWindow(edit));
}

TEST_F(RequestViewerTest, AfterTheViewerIsClosedNothingIsShown) {
  SetMarker(true);
  std::unique_ptr<CRequestViewer> viewer = Open();
  ASSERT_NE(viewer, nullptr);
  CRequestViewer::ShowIfRequested(viewer.get(), kRequest);
  SendMessage(viewer->Window(), WM_CLOSE, 0, 0);
  CRequestViewer::ShowIfRequested(viewer.get(), kRequest);
  // Once the viewer window is gone a show makes no control, and the stored edit handle is left at
  // 0.
  EXPECT_EQ(viewer->EditControl(), 0);

  // The lower-level operations: opening again with a stale handle makes a new window.
  HWND stale = viewer->Window();
  HWND window = stale;
  // The stale handle no longer names a window, so a new one is made at these edges.
  OpenRequestViewer(L"Title", 10, 20, 110, 220, window);
  made_.push_back(window);
  EXPECT_NE(window, stale);
  EXPECT_TRUE(IsWindow(window));
  HWND same = window;
  OpenRequestViewer(L"Other", 0, 0, 1, 1, same);
  EXPECT_EQ(same, window);
  // The second open reused the window, so its caption is still the first title.
  EXPECT_EQ(GetWindowCaption(window), L"Title");
  HWND edit = 0;
  // Without a viewer window nothing is made, 0 is returned and the edit handle stays 0.
  EXPECT_EQ(ShowRequestInViewer(0, kRequest, edit), 0);
  EXPECT_EQ(ShowRequestInViewer(window, kRequest, edit), edit);
  ASSERT_NE(edit, 0);
  std::optional<WindowData> data = DescribeViewerWindow(edit);
  ASSERT_TRUE(data);
  // The window spans 110 - 10 = 100 by 220 - 20 = 200, so its client area is 98 by 198 inside the
  // one-pixel border.
  EXPECT_EQ((std::vector<int>{data->x, data->y, data->width, data->height}), (std::vector<int>{0, 0, 98, 198}));
}

// What the system itself tells of the two windows: their classes, styles, places and parent, as of
// any window, and the edit control lying on the viewer's client area.
TEST_F(RequestViewerTest, TheSystemReportsTheWindowsAsMade) {
  SetMarker(true);
  std::unique_ptr<CRequestViewer> viewer = Open();
  ASSERT_NE(viewer, nullptr);
  CRequestViewer::ShowIfRequested(viewer.get(), kRequest);
  const HWND window = viewer->Window();
  const HWND edit = viewer->EditControl();
  ASSERT_TRUE(IsWindow(edit));
  // The edit control's screen rectangle is expected to match the client area, so the client size
  // and its screen origin are read here.
  RECT client{};
  ASSERT_TRUE(GetClientRect(window, &client));
  POINT clientOrigin{0, 0};
  ASSERT_TRUE(ClientToScreen(window, &clientOrigin));
  struct Case {
    const char* what;
    HWND hwnd;
    std::wstring className;
    LONG style;
    LONG exStyle;
    HWND parent;
    RECT rect;
    std::wstring text;
  };
  // The viewer's style as read back includes WS_VISIBLE, which the creation style lacks, because
  // the window has been shown since it was made.
  const Case cases[] = {
      {"viewer", window, L"BUTTON",
       static_cast<LONG>(WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_CLIPCHILDREN |
                         WS_VISIBLE),
       0, 0, RECT{0, 0, 640, 512}, kTitle},
      {"edit control", edit, L"EDIT",
       static_cast<LONG>(WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE), 0, window,
       RECT{clientOrigin.x, clientOrigin.y, clientOrigin.x + client.right, clientOrigin.y + client.bottom}, kShown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wchar_t name[32] = {};
    // A 32-character buffer holds either class name; GetClassName cuts longer names to fit.
    GetClassName(c.hwnd, name, 32);
    EXPECT_EQ(std::wstring(name), c.className);
    EXPECT_EQ(GetWindowLong(c.hwnd, GWL_STYLE), c.style);
    EXPECT_EQ(GetWindowLong(c.hwnd, GWL_EXSTYLE), c.exStyle);
    EXPECT_EQ(GetParent(c.hwnd), c.parent);
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(c.hwnd, &rect));
    EXPECT_EQ((std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}),
              (std::vector<LONG>{c.rect.left, c.rect.top, c.rect.right, c.rect.bottom}));
    EXPECT_EQ(GetWindowCaption(c.hwnd), c.text);
  }
  EXPECT_TRUE(IsChild(window, edit));
  EXPECT_TRUE(IsWindowVisible(edit));
}

// The edit controls made inside a viewer window (handles are never reused, so those made after the
// window follow its handle).
std::vector<HWND> EditControlsOf(HWND viewer) {
  std::vector<HWND> found;
  for (HWND h = viewer + 1; h < viewer + 64; ++h) {
    std::optional<WindowData> data = DescribeViewerWindow(h);
    if (data && data->parent == viewer && data->className == L"EDIT") found.push_back(h);
  }
  return found;
}

TEST_F(RequestViewerTest, EachGeneratorOpensItsOwnViewerAndShowsEveryRequestRead) {
  SetMarker(true);
  ComPtr<CDependencyGen1> first = CreateInstance<CDependencyGen1>();
  ASSERT_TRUE(first);
  // Creating a generator while the marker exists opens its viewer and brings it to the foreground,
  // which is how the test finds the new window.
  HWND firstWindow = GetForegroundWindow();
  ASSERT_TRUE(IsWindow(firstWindow));
  made_.push_back(firstWindow);
  EXPECT_EQ(GetWindowCaption(firstWindow), L"IDependencyGen1 XML Data");
  ComPtr<CDependencyGen1> second = CreateInstance<CDependencyGen1>();
  HWND secondWindow = GetForegroundWindow();
  ASSERT_NE(secondWindow, firstWindow);
  made_.push_back(secondWindow);
  EXPECT_TRUE(IsWindow(firstWindow));

  // Two reads: one edit control, holding the request of the latest read.
  first->Initialise(nullptr, 0, 0, 0, 0, 0, 0, 0, _bstr_t(L"joe"), _bstr_t(L"Cad"));
  // The first read is of an empty generator and the second follows AddFile; both must land in the
  // one edit control, which then holds only the latest request.
  for (int read = 0; read < 2; ++read) {
    if (read == 1) {
      ASSERT_EQ(first->AddFile(_bstr_t(L"C:\\W\\A.prt"), _bstr_t(L"PRT"), _bstr_t(L"Part"), nullptr, nullptr,
                               _variant_t(), _variant_t(), VARIANT_FALSE, nullptr, nullptr),
                S_OK);
    }
    BSTR xml = nullptr;
    ASSERT_EQ(first->get_XML(&xml), S_OK);
    std::wstring text = BstrToWstring(xml);
    SysFreeString(xml);
    std::vector<HWND> edits = EditControlsOf(firstWindow);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(GetWindowCaption(edits[0]), IndentForViewer(text));
    // A child element on a new line with two blanks proves the text was re-indented, not copied as
    // read.
    EXPECT_NE(GetWindowCaption(edits[0]).find(L"\r\n  <Method>"), std::wstring::npos);
  }
  // Only the first generator was read, so the second viewer never got an edit control.
  EXPECT_TRUE(EditControlsOf(secondWindow).empty());

  // The windows stay after the generators are gone.
  first = nullptr;
  second = nullptr;
  EXPECT_TRUE(IsWindow(firstWindow));
  EXPECT_TRUE(IsWindow(secondWindow));
}

TEST_F(RequestViewerTest, AGeneratorMadeWithoutTheMarkerShowsNothingLater) {
  // Without the marker this generator opens no viewer, and no viewer is made later because only
  // creation opens one.
  ComPtr<CDependencyGen1> gen = CreateInstance<CDependencyGen1>();
  ASSERT_TRUE(gen);
  HWND foreground = GetForegroundWindow();
  SetMarker(true);
  BSTR xml = nullptr;
  EXPECT_EQ(gen->get_XML(&xml), S_OK);
  SysFreeString(xml);
  // Reading XML with the marker now present neither opens a window nor changes the foreground.
  EXPECT_EQ(GetForegroundWindow(), foreground);
  // There may be no foreground window at all, in which case there is nothing to inspect.
  if (foreground) {
    EXPECT_TRUE(EditControlsOf(foreground).empty());
  }
}

TEST(RequestViewerText, IndentationUsesTwoBlanksPerLevel) {
  struct Case {
    const char* what;
    std::wstring request;
    std::wstring shown;
  };
  // Text that is not well formed, such as an unclosed element, is returned unchanged rather than
  // partly indented.
  const std::vector<Case> cases = {
      {"nested elements, one level each", kRequest, kShown},
      {"attributes and text stay as they are", L"<a x=\"1 &amp; 2\"><b>t &lt; u</b></a>",
       L"<a x=\"1 &amp; 2\">\r\n  <b>t &lt; u</b>\r\n</a>"},
      {"text that is not XML is shown unchanged", L"<a><b></a>", L"<a><b></a>"},
      {"an empty text stays empty", L"", L""},
  };
  // The case name is printed with a failure so it shows which input went wrong.
  for (const Case& c : cases) EXPECT_EQ(IndentForViewer(c.request), c.shown) << c.what;
}

}  // namespace request_viewer_test
}  // namespace
