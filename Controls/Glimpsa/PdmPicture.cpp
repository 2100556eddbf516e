/*
 * Implements the two Glimpsa controls, each reaching WindowProc through HostedWindowImpl, whose
 * dispatcher records m_hWnd on WM_CREATE before the control sees the message. CPdmPicture builds a
 * Static child over its client area on WM_CREATE, stops that child's background erase, and routes
 * pictures into it through m_picture, a CPictureWnd that draws on WM_PAINT. A null picture falls
 * back to the bitmap found under m_defaultFolder. Its tab-page members only hand back empty
 * values. CPdmThumbnails hooks m_picture onto its own window with WM_ERASEBKGND as the paint
 * message, and paints a frame and caption itself while no picture is held.
 */
#include "Controls/Glimpsa/PdmPicture.h"

#include "Controls/Common/ControlServer.h"
#include "Platform/OleAuto/Bstr.h"

namespace {

constexpr const wchar_t* kSource = L"Glimpsa.PdmPicture";

// Gives the stub getters their empty answer, VT_EMPTY.
HRESULT EmptyVariant(VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  return S_OK;
}

// A null BSTR, which Automation reads as an empty string.
HRESULT NullText(BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return S_OK;
}

// The library's own folder: the address of a symbol of its own.
std::wstring LibraryFolder() { return controls::ModuleFolderOf(reinterpret_cast<const void*>(&EmptyVariant)); }

}  // namespace

// ---- PdmPicture -----------------------------------------------------------------------------------

CPdmPicture::CPdmPicture() : m_defaultFolder(LibraryFolder()) { AddConnectionPoint(DIID__IPdmPictureEvents); }

// The window procedures capture this, so the window is destroyed before the members they use.
CPdmPicture::~CPdmPicture() { DestroyControlWindow(); }

HRESULT CPdmPicture::put_PreviewPicture(IDispatch* newVal) {
  // The picture window is attached on the first picture after WM_CREATE made the contained window.
  // It subclasses on top of the erase-blocking procedure, so WM_PAINT reaches it first. When the
  // default file is missing, this first happens on the host's first call.
  if (m_picture.Hwnd() == 0 && m_contained != 0) {
    m_picture.SetPaintMessage(WM_PAINT);
    m_picture.SubclassWindow(m_contained);
  }
  // A non-null object with no IPicture still succeeds and leaves no picture; other query failures
  // become error info, with the old picture already dropped.
  if (newVal) {
    HRESULT hr = m_picture.SetPicture(newVal);
    if (FAILED(hr)) return FailWithError(hr, L"The preview picture could not be taken.", kSource, IPdmPicture::kIid);
  } else {
    // This cannot loop: ShowDefaultPicture calls back only with a non-null picture. Without the
    // file it does nothing, so the previous picture stays.
    ShowDefaultPicture();
  }
  if (m_hWnd != 0) InvalidateRect(m_hWnd, nullptr, TRUE);
  return S_OK;
}

void CPdmPicture::ShowDefaultPicture() {
  // Every failure on this path is passed over: without the file nothing changes.
  ComPtr<IPicture> picture = LoadPictureFromFile(m_defaultFolder + kDefaultPictureName);
  if (!picture) return;
  ComPtr<IDispatch> disp;
  // Passed as IDispatch because put_PreviewPicture takes that and queries IPicture from it again.
  if (FAILED(picture->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(disp.put()))) || !disp) return;
  put_PreviewPicture(disp.get());
}

HRESULT CPdmPicture::get_Params(IDispatch** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  return S_OK;
}
HRESULT CPdmPicture::putref_Params(IDispatch*) { return S_OK; }
HRESULT CPdmPicture::get_ParentValues(VARIANT* pVal) { return EmptyVariant(pVal); }
HRESULT CPdmPicture::put_ParentValues(VARIANT) { return S_OK; }
HRESULT CPdmPicture::get_ParentKeys(VARIANT* pVal) { return EmptyVariant(pVal); }
HRESULT CPdmPicture::put_ParentKeys(VARIANT) { return S_OK; }
HRESULT CPdmPicture::get_cacheFilePrefix(BSTR* pVal) { return NullText(pVal); }
HRESULT CPdmPicture::put_cacheFilePrefix(BSTR) { return S_OK; }
HRESULT CPdmPicture::get_SelectedKeys(VARIANT* pVal) { return EmptyVariant(pVal); }
HRESULT CPdmPicture::get_SelectedValues(VARIANT* pVal) { return EmptyVariant(pVal); }
HRESULT CPdmPicture::get_ObjectType(BSTR* pVal) { return NullText(pVal); }
HRESULT CPdmPicture::CloseMe() { return S_OK; }
// Failure is reported through pbSuccessful while the call itself succeeds; the restore flag is not
// read.
HRESULT CPdmPicture::Refresh(VARIANT_BOOL, VARIANT_BOOL* pbSuccessful) {
  if (pbSuccessful) *pbSuccessful = VARIANT_FALSE;
  return S_OK;
}
HRESULT CPdmPicture::Init(IDispatch*) { return S_OK; }
HRESULT CPdmPicture::get_ParentType(BSTR* pVal) { return NullText(pVal); }
HRESULT CPdmPicture::put_ParentType(BSTR) { return S_OK; }

LRESULT CPdmPicture::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    // The client rect is the size CreateInHost gave, so the static covers it from 0,0.
    case WM_CREATE: {
      RECT rect{};
      GetClientRect(hwnd, &rect);
      m_contained = CreateWindowEx(0, L"Static", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
                                   rect.right, rect.bottom, hwnd, 0, nullptr, nullptr);
      // The contained window's own message map: its background is never erased by the system.
      m_staticProc = SubclassWindow(m_contained, [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_ERASEBKGND) return 1;
        return CallWindowProc(m_staticProc, h, m, w, l);
      });
      // Shown only now, because put_PreviewPicture needs the contained window in order to attach
      // the picture window.
      ShowDefaultPicture();
      return 0;
    }
    case WM_SETFOCUS:
      // Only while focus is still on the control window, so a second SetFocus on the control hands
      // focus on again.
      if (m_contained != 0 && GetFocus() == hwnd) SetFocus(m_contained);
      return 0;
    case WM_DESTROY:
      // The child is destroyed with this window; clearing the handle makes OnSetObjectRects skip
      // it and stops put_PreviewPicture attaching to it.
      m_contained = 0;
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

void CPdmPicture::OnSetObjectRects(int width, int height) {
  // Called by SetHostRect after the control is moved, so the static keeps filling it: a host rect
  // of {0,0,320,90} gives a 320 x 90 static.
  if (m_contained != 0) SetWindowPos(m_contained, 0, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- PdmThumbnails --------------------------------------------------------------------------------

CPdmThumbnails::CPdmThumbnails() { AddConnectionPoint(DIID__IPdmThumbnailsEvents); }

CPdmThumbnails::~CPdmThumbnails() { DestroyControlWindow(); }

HRESULT CPdmThumbnails::put_PreviewPicture(IDispatch* newVal) {
  // A null object clears the picture; this control has no default picture.
  HRESULT hr = m_picture.SetPicture(newVal);
  if (FAILED(hr))
    return FailWithError(hr, L"The preview picture could not be taken.", L"Glimpsa.PdmThumbnails",
                         IPdmThumbnails::kIid);
  return S_OK;
}

LRESULT CPdmThumbnails::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Subtracting OCM__BASE gives back the original message number.
  if (msg >= OCM__BASE && msg < OCM__BASE + 0x1000)  // reflected notifications: the default handling
    return DefWindowProc(hwnd, msg - OCM__BASE, wParam, lParam);
  switch (msg) {
    case WM_CREATE:
      // The picture window sits over the control's own window and draws on WM_ERASEBKGND.
      m_picture.SetPaintMessage(WM_ERASEBKGND);
      m_picture.SubclassWindow(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      // BeginPaint sends WM_ERASEBKGND when erasing is pending, so a held picture has already been
      // drawn by this point.
      HDC hdc = BeginPaint(hwnd, &ps);
      // Its own drawing, until a picture comes: a frame over its bounds and its caption centred.
      if (!m_picture.Picture()) {
        RECT rc{};
        GetClientRect(hwnd, &rc);
        Rectangle(hdc, rc.left, rc.top, rc.right, rc.bottom);
        SetTextAlign(hdc, TA_CENTER | TA_BASELINE);
        // Centre of the client area: for 160 x 120, the caption's baseline point is (80, 60).
        TextOut(hdc, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2, kCaption);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}
