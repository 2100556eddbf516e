// Control hosting: the control-hosting window class "AtlAxWin" and its host, which creates a control
// by ProgID or class id and gives it a window inside the hosting window.
//
// The layer's controls have no in-place activation: a control that wants a window answers
// IHostedControl, a small interface of our own through which the host gives it its window (a child
// of the hosting window over the host's client area) and its rectangle, and takes the window back.
// A control without it is still created and kept (it is called through its interfaces only; it has
// no window). The host holds the control until the hosting window is destroyed or another control
// replaces it.
#pragma once

#include <string>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Stream.h"
#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Unknown.h"

// What a control offers its host. In-process only (window handles and rectangles do not cross).
struct IHostedControl : IUnknown {
  static constexpr IID kIid = MakeGuid("{3C1D6A52-5F0B-4E7A-9C1E-8D2B4F6A7E10}");
  // Creates the control's window as a child of `parent` over `rect` (the parent's client
  // coordinates) and returns it in *window. E_UNEXPECTED when the control has a window already.
  virtual HRESULT CreateInHost(HWND parent, const RECT* rect, HWND* window) = 0;
  // The host gives the control a new rectangle; the control's window and its contents follow.
  virtual HRESULT SetHostRect(const RECT* rect) = 0;
  // The host lets go: the control destroys its window (S_FALSE when it had none).
  virtual HRESULT LeaveHost() = 0;

 protected:
  ~IHostedControl() = default;
};

// A control's state kept in a stream (the platform's IPersistStreamInit, cut to what the layer
// serves): a container that makes a control anew tells it so before it uses it, and the control takes
// its default state.
struct IPersistStreamInit : IUnknown {
  static constexpr IID kIid = MakeGuid("{7FD52380-4E07-101B-AE2D-08002B2EC713}");
  virtual HRESULT InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

// The host of a hosting window (the platform's IAxWinHostWindow, cut to what the layer serves).
struct IAxWinHostWindow : IUnknown {
  static constexpr IID kIid = MakeGuid("{B6EA2050-048A-11D1-82B9-00C04FB9942E}");
  // Creates the control named by `name` (a ProgID, versioned or not, or a class id in braces) in
  // `hwnd` (the hosting window), replacing a control it held. CO_E_CLASSSTRING for a name that is no
  // class (URLs and HTML are not hosted), or the creation's failure.
  virtual HRESULT CreateControl(LPCOLESTR name, HWND hwnd, IStream* stream) = 0;
  // The same, giving the control's IUnknown (one reference for the caller) and advising `adviseSink`
  // on the control's outgoing interface `adviseIid` when one is given.
  virtual HRESULT CreateControlEx(LPCOLESTR name, HWND hwnd, IStream* stream, IUnknown** control,
                                  REFIID adviseIid, IUnknown* adviseSink) = 0;
  // Hosts a control made elsewhere.
  virtual HRESULT AttachControl(IUnknown* control, HWND hwnd) = 0;
  // Asks the hosted control for an interface; E_NOINTERFACE when there is no control.
  virtual HRESULT QueryControl(REFIID riid, void** ppv) = 0;

 protected:
  ~IAxWinHostWindow() = default;
};

// The class name of the hosting window.
inline constexpr const wchar_t* kAxWinClassName = L"AtlAxWin";
// Registers the hosting window class (also done when the library loads); TRUE.
BOOL AtlAxWinInit();
// The host of a hosting window, and the control it holds (S_FALSE and null when it holds none);
// E_FAIL for a window that is no hosting window.
HRESULT AtlAxGetHost(HWND hwnd, IUnknown** host);
HRESULT AtlAxGetControl(HWND hwnd, IUnknown** control);

namespace ui {

// The window of the control that a hosting window holds (0 when none, or no window).
HWND HostedControlWindow(HWND hostWindow);

}  // namespace ui
