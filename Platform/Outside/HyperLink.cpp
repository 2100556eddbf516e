// The hyperlink label control.
#include "Platform/Outside/HyperLink.h"

#include <string>
#include <string_view>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Ui/ControlHost.h"
#include "Platform/Win/Process.h"

namespace outside {

namespace {

class HyperLink : public ComObject<DispatchImpl<IcgHyperLink>, IHostedControl> {
 public:
  // Destroys the child window only if this object still owns it; LeaveHost and the WM_DESTROY
  // branch of WindowProc both zero window_ first, so a window that is already gone is never
  // destroyed twice.
  ~HyperLink() override {
    if (window_ != 0) DestroyWindow(window_);
  }

  HRESULT get_Caption(BSTR* caption) override { return Put(caption_, caption); }
  HRESULT put_Caption(BSTR caption) override {
    // A null BSTR becomes an empty caption. Before hosting, only caption_ changes, and
    // CreateInHost later uses it as the window's initial text.
    caption_ = caption ? std::wstring(caption) : std::wstring();
    if (window_ != 0) SetWindowText(window_, caption_.c_str());
    return S_OK;
  }
  HRESULT get_Target(BSTR* target) override { return Put(target_, target); }
  HRESULT put_Target(BSTR target) override {
    // Only stored: WindowProc reads target_ at click time, so a new target applies to the next
    // click on an already hosted window.
    target_ = target ? std::wstring(target) : std::wstring();
    return S_OK;
  }

  // The output handle is cleared first, so a caller never sees a stale value on failure. A second
  // call while hosted fails with E_UNEXPECTED. A null rect gives a zero-sized window at 0,0.
  // Otherwise the size is right-left by bottom-top, e.g. {10,20,210,36} gives 200 by 16.
  HRESULT CreateInHost(HWND parent, const RECT* rect, HWND* window) override {
    if (window) *window = 0;
    if (window_ != 0) return E_UNEXPECTED;
    const RECT r = rect ? *rect : RECT{0, 0, 0, 0};
    // The window procedure captures this, so messages reach this object's WindowProc; the
    // destructor's DestroyWindow keeps the window from outliving the object.
    HWND hwnd = CreateWindowWithProc(0, kHyperLinkWindowClass, caption_, WS_CHILD | WS_VISIBLE, r.left, r.top,
                                     r.right - r.left, r.bottom - r.top, parent, 0,
                                     [this](HWND h, UINT msg, WPARAM w, LPARAM l) { return WindowProc(h, msg, w, l); });
    if (hwnd == 0) return E_FAIL;
    // window_ is set only after creation succeeded, so a failed attempt leaves the control
    // unhosted and a later call may retry.
    window_ = hwnd;
    if (window) *window = hwnd;
    return S_OK;
  }
  HRESULT SetHostRect(const RECT* rect) override {
    // A null rect is rejected with E_POINTER even when unhosted; an unhosted control answers
    // S_FALSE and moves nothing.
    if (!rect) return E_POINTER;
    if (window_ == 0) return S_FALSE;
    MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
  }
  HRESULT LeaveHost() override {
    if (window_ == 0) return S_FALSE;
    HWND w = window_;
    // Cleared before DestroyWindow, so the WM_DESTROY that arrives during destruction no longer
    // matches window_ and the destructor has nothing left to destroy.
    window_ = 0;
    DestroyWindow(w);
    return S_OK;
  }

 private:
  // Gives the caller a newly allocated BSTR to free; an empty string still yields an allocated
  // empty BSTR.
  static HRESULT Put(const std::wstring& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocString(std::wstring_view(text));
    return S_OK;
  }

  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_LBUTTONUP) {
      // The button release is consumed (returns 0) whether or not a target is set, so
      // DefWindowProc never sees it; the ShellExecute result is ignored.
      if (!target_.empty()) ShellExecute(hwnd, L"open", target_.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      return 0;
    }
    // Covers the window being destroyed from outside, e.g. with its parent, so window_ never keeps
    // a dead handle.
    if (msg == WM_DESTROY && hwnd == window_) window_ = 0;
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }

  std::wstring caption_;
  std::wstring target_;
  HWND window_ = 0;
};

}  // namespace

HRESULT CreateHyperLink(REFIID riid, void** ppv) {
  // *ppv is nulled before anything can fail; the QueryInterface result is returned as is, so an
  // unsupported riid yields its error and the ComPtr then releases the new object.
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<HyperLink> link = CreateInstance<HyperLink>();
  if (!link) return E_OUTOFMEMORY;
  return link->QueryInterface(riid, ppv);
}

}  // namespace outside
