// The window side of a control of subsystem 11: the control answers IHostedControl (Platform/Ui/
// ControlHost.h), so that a hosting window gives it its window, a child of the host over the host's
// client area, and its rectangle. The control's class T provides
//   static constexpr const wchar_t* kWindowClass;           // the class name GetClassName reports
//   LRESULT WindowProc(HWND, UINT, WPARAM, LPARAM);          // its message map (WM_CREATE first)
//   void OnSetObjectRects(int width, int height);            // size its contained window
// and destroys its window in its destructor (DestroyControlWindow).
#pragma once

#include "Platform/Com/Apartment.h"
#include "Platform/Ui/ControlHost.h"

namespace controls {

template <class T>
class HostedWindowImpl : public IHostedControl {
 public:
  using Interface = IHostedControl;

  HRESULT CreateInHost(HWND parent, const RECT* rect, HWND* window) override {
    if (window) *window = 0;
    if (m_hWnd != 0) return E_UNEXPECTED;
    const RECT r = rect ? *rect : RECT{0, 0, 0, 0};
    HWND hwnd = CreateWindowWithProc(0, T::kWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                                     r.left, r.top, r.right - r.left, r.bottom - r.top, parent, 0,
                                     [this](HWND h, UINT msg, WPARAM w, LPARAM l) { return Dispatch(h, msg, w, l); });
    if (hwnd == 0) {
      m_hWnd = 0;
      return E_FAIL;
    }
    if (window) *window = hwnd;
    return S_OK;
  }
  HRESULT SetHostRect(const RECT* rect) override {
    if (!rect) return E_POINTER;
    if (m_hWnd == 0) return S_FALSE;
    MoveWindow(m_hWnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    static_cast<T*>(this)->OnSetObjectRects(rect->right - rect->left, rect->bottom - rect->top);
    return S_OK;
  }
  HRESULT LeaveHost() override { return DestroyControlWindow() ? S_OK : S_FALSE; }

  HWND ControlWindow() const { return m_hWnd; }

 protected:
  // Destroys the control's window; false when it had none.
  bool DestroyControlWindow() {
    if (m_hWnd == 0) return false;
    DestroyWindow(m_hWnd);
    m_hWnd = 0;
    return true;
  }

  HWND m_hWnd = 0;

 private:
  LRESULT Dispatch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) m_hWnd = hwnd;
    LRESULT result = static_cast<T*>(this)->WindowProc(hwnd, msg, wParam, lParam);
    if (msg == WM_DESTROY && m_hWnd == hwnd) m_hWnd = 0;
    return result;
  }
};

}  // namespace controls
