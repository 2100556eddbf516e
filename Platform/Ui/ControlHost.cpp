/*
 * Gives the "AtlAxWin" window class a COM host that creates a control from a name, keeps it, and
 * gives it a child window when the control answers IHostedControl. The window's procedure creates
 * an AxHost on WM_CREATE and stores it under kHostObject. The window caption can name a first
 * control. Size, focus and destroy messages are then passed on to the host. The free functions
 * find the host through that stored object, so they only work on windows of this class.
 */
#include "Platform/Ui/ControlHost.h"

#include <memory>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"

namespace {

constexpr const wchar_t* kHostObject = L"ui.AxHost";

class AxHost : public ComObject<IAxWinHostWindow> {
 public:
  HRESULT CreateControl(LPCOLESTR name, HWND hwnd, IStream* stream) override {
    return CreateControlEx(name, hwnd, stream, nullptr, GUID_NULL, nullptr);
  }

  HRESULT CreateControlEx(LPCOLESTR name, HWND hwnd, IStream*, IUnknown** control, REFIID adviseIid,
                          IUnknown* adviseSink) override {
    if (control) *control = nullptr;
    if (!name || !*name) return E_INVALIDARG;
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(name, &clsid);
    // A name that does not resolve fails here, before AttachControl, so the control held so far
    // stays.
    if (FAILED(hr)) return CO_E_CLASSSTRING;
    ComPtr<IUnknown> created;
    // The class is created before the old control is let go, so a failed creation also keeps the
    // old one.
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IidOf<IUnknown>(),
                          reinterpret_cast<void**>(created.put()));
    if (FAILED(hr)) return hr;
    hr = AttachControl(created.get(), hwnd);
    if (FAILED(hr)) return hr;
    if (adviseSink && adviseIid != GUID_NULL) {
      DWORD cookie = 0;
      // The Advise result and cookie are discarded; the caller is not told whether advising
      // worked.
      Advise(created.get(), adviseSink, adviseIid, &cookie);
    }
    if (control) *control = created.Detach();
    return S_OK;
  }

  HRESULT AttachControl(IUnknown* control, HWND hwnd) override {
    if (!control) return E_INVALIDARG;
    // A zero window keeps the one from an earlier call, so a reattached control still gets a
    // window.
    if (hwnd != 0) hwnd_ = hwnd;
    // The old control leaves the host and its window is destroyed before the new one is stored.
    Release_();
    control_ = ComPtr<IUnknown>(control);
    // A failed query leaves hosted_ null, and the control is kept windowless.
    control->QueryInterface(IidOf<IHostedControl>(), reinterpret_cast<void**>(hosted_.put()));
    if (hosted_ && hwnd_ != 0) {
      RECT client{};
      GetClientRect(hwnd_, &client);
      HWND window = 0;
      // The control's window covers the whole client area of the hosting window, given in client
      // coordinates.
      if (SUCCEEDED(hosted_->CreateInHost(hwnd_, &client, &window))) controlWindow_ = window;
    }
    return S_OK;
  }

  HRESULT QueryControl(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!control_) return E_NOINTERFACE;
    return control_->QueryInterface(riid, ppv);
  }

  // The hosting window's messages.
  void OnSize(int width, int height) {
    if (!hosted_) return;
    RECT rect{0, 0, width, height};
    hosted_->SetHostRect(&rect);
  }
  void OnDestroy() { Release_(); }

  IUnknown* Control() const { return control_.get(); }
  // A control window destroyed by other means reads as 0 instead of a stale handle.
  HWND ControlWindow() const { return controlWindow_ != 0 && IsWindow(controlWindow_) ? controlWindow_ : 0; }

 private:
  // LeaveHost comes before the references are dropped, so the control can still destroy its
  // window.
  void Release_() {
    if (hosted_) hosted_->LeaveHost();
    hosted_ = nullptr;
    control_ = nullptr;
    controlWindow_ = 0;
  }

  HWND hwnd_ = 0;
  ComPtr<IUnknown> control_;
  ComPtr<IHostedControl> hosted_;
  HWND controlWindow_ = 0;
};

// The window keeps its host through a reference-counted holder.
struct HostHolder {
  ComPtr<AxHost> host;
};

AxHost* HostOf(HWND hwnd) {
  // Null for a window with no stored host, which is how non-hosting windows are told apart.
  auto holder = GetWindowObjectAs<HostHolder>(hwnd, kHostObject);
  return holder ? holder->host.get() : nullptr;
}

LRESULT AxWinProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      auto holder = std::make_shared<HostHolder>();
      holder->host = CreateInstance<AxHost>();
      SetWindowObject(hwnd, kHostObject, holder);
      // As the platform's hosting window: a window text names the control to create; a text that
      // names no class leaves the window empty.
      const std::wstring name = GetWindowCaption(hwnd);
      if (!name.empty()) holder->host->CreateControl(name.c_str(), hwnd, nullptr);
      return 0;
    }
    case WM_SIZE:
      // The new client width and height are packed in lParam's low and high words.
      if (AxHost* host = HostOf(hwnd)) host->OnSize(LoWord(lParam), HiWord(lParam));
      return 0;
    case WM_SETFOCUS:
      if (AxHost* host = HostOf(hwnd))
        if (HWND window = host->ControlWindow()) SetFocus(window);
      return 0;
    case WM_DESTROY:
      if (AxHost* host = HostOf(hwnd)) host->OnDestroy();
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

struct AxWinClass {
  // The static object registers the class during program start-up, before any call to
  // AtlAxWinInit.
  AxWinClass() { RegisterWindowClass(kAxWinClassName, &AxWinProc); }
} g_axWinClass;

}  // namespace

BOOL AtlAxWinInit() {
  RegisterWindowClass(kAxWinClassName, &AxWinProc);
  return TRUE;
}

HRESULT AtlAxGetHost(HWND hwnd, IUnknown** host) {
  if (!host) return E_POINTER;
  *host = nullptr;
  AxHost* h = HostOf(hwnd);
  if (!h) return E_FAIL;
  return h->QueryInterface(IidOf<IUnknown>(), reinterpret_cast<void**>(host));
}

HRESULT AtlAxGetControl(HWND hwnd, IUnknown** control) {
  if (!control) return E_POINTER;
  *control = nullptr;
  AxHost* h = HostOf(hwnd);
  if (!h) return E_FAIL;
  // S_FALSE with a null out-pointer tells "a host with no control" apart from E_FAIL.
  if (!h->Control()) return S_FALSE;
  return h->Control()->QueryInterface(IidOf<IUnknown>(), reinterpret_cast<void**>(control));
}

namespace ui {

HWND HostedControlWindow(HWND hostWindow) {
  AxHost* h = HostOf(hostWindow);
  return h ? h->ControlWindow() : 0;
}

}  // namespace ui
