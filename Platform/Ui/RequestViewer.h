// A request viewer: a plain top-level window whose multi-line edit control shows an XML request
// re-indented for reading. A program that offers one keeps the handles of the window and of its edit
// control, and chooses the caption, the place and the styles; these routines make the windows, show
// and focus the viewer, and put the text in.
//
// The windows are platform windows (Platform/Com/Apartment.h) made with their class, styles,
// geometry and parent, which the system reports as for any window; the values they were made with
// can also be read back with DescribeViewerWindow. The windows belong to the thread that made them:
// they go when a person closes the viewer (WM_CLOSE, which takes the edit control with it) or when
// they are destroyed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Com/Apartment.h"

namespace ui {

inline constexpr wchar_t kViewerClass[] = L"BUTTON";
inline constexpr wchar_t kViewerEditClass[] = L"EDIT";

// A window of a viewer as it was created.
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

// The request text as a viewer shows it: re-indented, two blanks per level, lines separated by
// CR LF; a text that does not parse as XML is shown as it is.
std::wstring IndentForViewer(std::wstring_view requestText);

// Creates the viewer window (class "BUTTON", the title as its text, extended style 0, the given
// styles, the desktop as parent) at the given edges when `viewerWindow` does not name a window, and
// stores its handle there (0 when it could not be made, and nothing more is done); then shows the
// window, updates it and gives it the keyboard focus, which brings it to the front.
void OpenRequestViewer(const std::wstring& title, int left, int top, int right, int bottom, DWORD style,
                       HWND& viewerWindow);

// Puts `shownText` as it is into the viewer's edit control: sets the text of the control that
// `editControl` names, or creates the control (class "EDIT", extended style 0, the given styles)
// over the viewer's client area as it is now and stores its handle. Without a viewer window nothing
// is made and `editControl` is left 0. Returns the edit control's handle.
HWND ShowTextInViewer(HWND viewerWindow, const std::wstring& shownText, DWORD editStyle, HWND& editControl);

// The same with the request re-indented first (IndentForViewer).
HWND ShowRequestInViewer(HWND viewerWindow, const std::wstring& requestText, DWORD editStyle, HWND& editControl);

// For tests: while set, every viewer window or edit control these routines try to make is refused
// at its creation, as the system refuses a window it cannot make.
void RefuseViewerWindows(bool refuse);

}  // namespace ui
