// The request viewer: a diagnostic window of the dependency generator. When the marker file
// "C:/Linkweave_Debug.txt" exists, a new generator opens a plain top-level window titled
// "IDependencyGen1 XML Data" over the top-left quarter of the desktop, and every read of its XML
// shows the request there, re-indented, in a multi-line edit control. The window keeps the look of
// its class and does not follow resizing: the edit control keeps the size it was made with.
//
// The windows are the platform's request viewer (Platform/Ui/RequestViewer.h) with the generator's
// caption, place and styles. They belong to the thread that made them and outlive the generator:
// they go when a person closes the viewer (WM_CLOSE) or when they are destroyed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Com/Apartment.h"
#include "Platform/OleAuto/Types.h"
#include "Platform/Ui/RequestViewer.h"

namespace request_viewer {

inline constexpr wchar_t kMarkerFile[] = L"C:/Linkweave_Debug.txt";
inline constexpr wchar_t kTitle[] = L"IDependencyGen1 XML Data";
inline constexpr const wchar_t* kViewerClass = ui::kViewerClass;
inline constexpr const wchar_t* kEditClass = ui::kViewerEditClass;

// The generator's viewer window: caption, system menu, sizing frame, minimise box, clipping its
// children; its edit control: child, visible, both scroll bars, multi-line.
inline constexpr DWORD kViewerStyle = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
inline constexpr DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE;

using ui::DescribeViewerWindow;
using ui::IndentForViewer;
using ui::WindowData;

// A rectangle by its edges, in pixels.
struct Edges {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const Edges&) const = default;
};

// The normal-position rectangle of the desktop window, which the viewer takes its placement from.
// 1280 by 1024 pixels at the origin unless a display has said otherwise.
Edges DesktopNormalRect();
void SetDesktopNormalRect(Edges edges);

// Whether the marker file exists now.
bool ViewerRequested();

// The platform's viewer routines with the generator's styles: OpenRequestViewer makes the window
// at the given edges when `viewerWindow` does not name one, and in every case shows, updates and
// focuses it; ShowRequestInViewer puts the re-indented request into the edit control, made once
// over the viewer's client area (without a viewer window nothing is made and `editControl` stays 0).
inline void OpenRequestViewer(const std::wstring& title, int left, int top, int right, int bottom,
                              HWND& viewerWindow) {
  ui::OpenRequestViewer(title, left, top, right, bottom, kViewerStyle, viewerWindow);
}
inline HWND ShowRequestInViewer(HWND viewerWindow, const std::wstring& requestText, HWND& editControl) {
  return ui::ShowRequestInViewer(viewerWindow, requestText, kEditStyle, editControl);
}

}  // namespace request_viewer

// The viewer of one dependency generator: the handles of its window and edit control. Deleting it
// leaves the windows on screen.
class CRequestViewer {
 public:
  // A new viewer with its window open over the top-left quarter of the desktop when the marker file
  // exists; null otherwise. The caller owns the object.
  static CRequestViewer* OpenIfRequested();
  // Shows the request when the viewer exists and the marker file exists now; nothing otherwise.
  static void ShowIfRequested(CRequestViewer* viewer, std::wstring_view requestText);

  HWND Window() const { return window_; }
  HWND EditControl() const { return edit_; }

 private:
  HWND window_ = 0;
  HWND edit_ = 0;
};
