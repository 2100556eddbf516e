#include "Platform/Ui/RequestViewer.h"

#include <map>
#include <mutex>

#include "Platform/Ui/Gdi.h"
#include "Platform/Xml/XmlWriter.h"

namespace ui {
namespace {

struct State {
  std::mutex mu;
  std::map<HWND, WindowData> windows;
  bool refuse = false;
};

State& S() {
  static State state;
  return state;
}

// The procedure of both windows: closing the viewer destroys it (and its edit control with it), and
// a destroyed window is forgotten; the window's text is handled as for any window.
LRESULT ViewerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    std::lock_guard<std::mutex> lock(S().mu);
    return S().refuse ? -1 : 0;
  }
  if (msg == WM_CLOSE) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    std::lock_guard<std::mutex> lock(S().mu);
    S().windows.erase(hwnd);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// The window is made with its class, styles, place and parent, so that the system reports them
// (class name, styles, window and client rectangles, parent) as it does for any other window.
HWND CreateViewerWindow(const std::wstring& text, const WindowData& data) {
  HWND hwnd = CreateWindowWithProc(data.exStyle, data.className, text, data.style, data.x, data.y, data.width,
                                   data.height, data.parent, 0, &ViewerProc);
  if (hwnd) {
    std::lock_guard<std::mutex> lock(S().mu);
    S().windows[hwnd] = data;
  }
  return hwnd;
}

}  // namespace

std::optional<WindowData> DescribeViewerWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(hwnd);
  if (it == S().windows.end()) return std::nullopt;
  return it->second;
}

std::wstring IndentForViewer(std::wstring_view requestText) {
  std::optional<std::wstring> indented = Xml::PrettyPrint(requestText);
  if (!indented) return std::wstring(requestText);
  std::wstring shown;
  shown.reserve(indented->size());
  for (wchar_t c : *indented) {
    if (c == L'\t') shown.append(L"  ");
    else shown.push_back(c);
  }
  return shown;
}

void OpenRequestViewer(const std::wstring& title, int left, int top, int right, int bottom, DWORD style,
                       HWND& viewerWindow) {
  if (!IsWindow(viewerWindow)) {
    WindowData data;
    data.className = kViewerClass;
    data.exStyle = 0;
    data.style = style;
    data.x = left;
    data.y = top;
    data.width = right - left;
    data.height = bottom - top;
    data.parent = 0;
    viewerWindow = CreateViewerWindow(title, data);
  }
  if (!viewerWindow) return;
  ShowWindow(viewerWindow, SW_SHOW);
  UpdateWindow(viewerWindow);
  // The keyboard focus goes to the viewer; a top-level window that takes it comes to the front.
  SetForegroundWindow(viewerWindow);
  SetFocus(viewerWindow);
}

HWND ShowTextInViewer(HWND viewerWindow, const std::wstring& shownText, DWORD editStyle, HWND& editControl) {
  if (editControl && IsWindow(editControl)) {
    SetWindowText(editControl, shownText.c_str());
    return editControl;
  }
  editControl = 0;
  RECT client{};
  if (!viewerWindow || !DescribeViewerWindow(viewerWindow) || !GetClientRect(viewerWindow, &client)) return 0;
  // The control covers the viewer's client area as it is now; it is not resized later. A child
  // window shows with its parent and does not take the foreground from anyone.
  WindowData data;
  data.className = kViewerEditClass;
  data.exStyle = 0;
  data.style = editStyle;
  data.x = client.left;
  data.y = client.top;
  data.width = client.right - client.left;
  data.height = client.bottom - client.top;
  data.parent = viewerWindow;
  editControl = CreateViewerWindow(shownText, data);
  return editControl;
}

HWND ShowRequestInViewer(HWND viewerWindow, const std::wstring& requestText, DWORD editStyle, HWND& editControl) {
  return ShowTextInViewer(viewerWindow, IndentForViewer(requestText), editStyle, editControl);
}

void RefuseViewerWindows(bool refuse) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().refuse = refuse;
}

}  // namespace ui
