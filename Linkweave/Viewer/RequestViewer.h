// The request viewer: a diagnostic window of the dependency generator. When the marker file
// "C:/Linkweave_Debug.txt" exists, a new generator opens a plain top-level window titled
// "IDependencyGen1 XML Data" over the top-left quarter of the desktop, and every read of its XML
// shows the request there, re-indented, in a multi-line edit control.
//
// The windows are platform windows (Platform/Com/Apartment.h) made with their class, styles,
// geometry and parent, which the system reports as for any window; the values they were made with
// can also be read back with DescribeViewerWindow. The windows belong to the thread that made them
// and outlive the generator: they go when a person closes the viewer (WM_CLOSE) or when they are
// destroyed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/OleAuto/Types.h"

namespace request_viewer {

inline constexpr wchar_t kMarkerFile[] = L"C:/Linkweave_Debug.txt";
inline constexpr wchar_t kTitle[] = L"IDependencyGen1 XML Data";
inline constexpr wchar_t kViewerClass[] = L"BUTTON";
inline constexpr wchar_t kEditClass[] = L"EDIT";

// Window styles, with the platform's values.
inline constexpr DWORD kStyleChild = 0x40000000;
inline constexpr DWORD kStyleVisible = 0x10000000;
inline constexpr DWORD kStyleClipChildren = 0x02000000;
inline constexpr DWORD kStyleCaption = 0x00C00000;
inline constexpr DWORD kStyleVScroll = 0x00200000;
inline constexpr DWORD kStyleHScroll = 0x00100000;
inline constexpr DWORD kStyleSysMenu = 0x00080000;
inline constexpr DWORD kStyleThickFrame = 0x00040000;
inline constexpr DWORD kStyleMinimizeBox = 0x00020000;
inline constexpr DWORD kEditStyleMultiLine = 0x0004;

// A rectangle by its edges, in pixels.
struct Edges {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const Edges&) const = default;
};

// A window of the viewer as it was created.
struct WindowData {
  std::wstring className;
  DWORD exStyle = 0;
  DWORD style = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  HWND parent = 0;  // 0: the desktop
};

// The class, styles, geometry and parent of a viewer window or its edit control; nothing for any
// other handle or a destroyed window. The text is the platform window's caption.
std::optional<WindowData> DescribeViewerWindow(HWND hwnd);

// The normal-position rectangle of the desktop window, which the viewer takes its placement from.
// 1280 by 1024 pixels at the origin unless a display has said otherwise.
Edges DesktopNormalRect();
void SetDesktopNormalRect(Edges edges);

// The request text as the viewer shows it: re-indented, two blanks per level, lines separated by CR LF;
// a text that does not parse as XML is shown as it is.
std::wstring IndentForViewer(std::wstring_view requestText);

// Whether the marker file exists now.
bool ViewerRequested();

}  // namespace request_viewer

// Creates the viewer window (class "BUTTON", the title as its text, caption, system menu, sizing
// frame, minimise box, clipping its children; the desktop as parent) at the given edges when
// `viewerWindow` does not name a window, and stores its handle there (0 when it could not be made);
// in every case shows it, updates it and gives it the keyboard focus.
void OpenRequestViewer(const std::wstring& title, int left, int top, int right, int bottom, HWND& viewerWindow);

// Puts the re-indented request into the viewer's edit control: sets the text of the control that
// `editControl` names, or creates the control (class "EDIT", child, visible, both scroll bars,
// multi-line) over the viewer's client area and stores its handle. Without a viewer window nothing
// is made and `editControl` is left 0. Returns the edit control's handle.
HWND ShowRequestInViewer(HWND viewerWindow, const std::wstring& requestText, HWND& editControl);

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
