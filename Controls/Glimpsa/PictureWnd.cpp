/*
 * Implements the picture window: loading pictures from files or file icons, subclassing a window,
 * and drawing on its chosen paint message. Every picture change invalidates the attached window
 * with erase, so the next paint or erase draws the new picture. With no window attached, the
 * picture is only stored.
 */
#include "Controls/Glimpsa/PictureWnd.h"

#include "Platform/Com/Stream.h"
#include "Platform/Win/File.h"

ComPtr<IPicture> LoadPictureFromFile(const std::wstring& path) {
  // An empty path fails before any file access.
  if (path.empty()) return nullptr;
  std::string bytes;
  if (!ReadFileBytes(path, &bytes)) return nullptr;
  ComPtr<IStream> stream;
  // Attach takes over the stream's reference without adding one.
  stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
  if (!stream) return nullptr;
  ComPtr<IPicture> picture;
  if (FAILED(OleLoadPicture(stream.get(), static_cast<LONG>(bytes.size()), FALSE, IidOf<IPicture>(),
                            reinterpret_cast<void**>(picture.put()))))
    return nullptr;
  return picture;
}

CPictureWnd::~CPictureWnd() { m_picture = nullptr; }

bool CPictureWnd::SubclassWindow(HWND hwnd) {
  // Only one window per object; m_replaced keeps the previous procedure, and every message is
  // passed on to it.
  if (m_hWnd != 0 || !IsWindow(hwnd)) return false;
  m_hWnd = hwnd;
  m_replaced = ::SubclassWindow(hwnd, [this](HWND h, UINT msg, WPARAM w, LPARAM l) {
    return ProcessWindowMessage(h, msg, w, l);
  });
  return true;
}

HRESULT CPictureWnd::SetPicture(IDispatch* picture) {
  // Dropped first, so a failed query leaves no picture.
  m_picture = nullptr;
  HRESULT hr = S_OK;
  if (picture) {
    hr = picture->QueryInterface(IidOf<IPicture>(), reinterpret_cast<void**>(m_picture.put()));
    // An object that is no picture is accepted as none.
    if (hr == E_NOINTERFACE) hr = S_OK;
  }
  if (m_hWnd != 0) InvalidateRect(m_hWnd, nullptr, TRUE);
  return hr;
}

int CPictureWnd::LoadPictureFile(const std::wstring& path) {
  m_picture = LoadPictureFromFile(path);
  if (m_hWnd != 0) InvalidateRect(m_hWnd, nullptr, TRUE);
  return m_picture ? 1 : 0;
}

void CPictureWnd::LoadFileIcon(const std::wstring& path) {
  m_picture = nullptr;
  SHFILEINFOW info{};
  if (SHGetFileInfoW(path.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info, SHGFI_ICON) && info.hIcon) {
    PICTDESC desc{sizeof(PICTDESC), static_cast<UINT>(PICTYPE_ICON), info.hIcon, nullptr};
    // With fOwn TRUE the picture object owns the icon, so the icon is destroyed here only when
    // creation fails.
    if (FAILED(OleCreatePictureIndirect(&desc, IidOf<IPicture>(), TRUE, reinterpret_cast<void**>(m_picture.put()))))
      DestroyIcon(info.hIcon);
  }
  if (m_hWnd != 0) InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CPictureWnd::Draw(HDC hdc, const RECT& rect) const {
  if (!m_picture) return;
  OLE_XSIZE_HIMETRIC width = 0;
  OLE_YSIZE_HIMETRIC height = 0;
  m_picture->get_Width(&width);
  m_picture->get_Height(&height);
  // The source starts at the bottom edge with a negative height, the usual way to render an OLE
  // picture upright since HIMETRIC y runs upward; the whole picture is stretched into rect.
  m_picture->Render(hdc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, 0, height, width,
                    -height, nullptr);
}

LRESULT CPictureWnd::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT && m_paintMessage == WM_PAINT && m_picture) {
    // The window paints itself first; the picture is drawn over what it painted.
    const LRESULT result = CallWindowProc(m_replaced, hwnd, msg, wParam, lParam);
    RECT client{};
    GetClientRect(hwnd, &client);
    HDC hdc = GetDC(hwnd);
    Draw(hdc, client);
    ReleaseDC(hwnd, hdc);
    return result;
  }
  if (msg == WM_ERASEBKGND && m_paintMessage == WM_ERASEBKGND && m_picture) {
    RECT client{};
    GetClientRect(hwnd, &client);
    HDC hdc = GetDC(hwnd);
    for (HWND child = GetWindow(hwnd, GW_CHILD); child != 0; child = GetWindow(child, GW_HWNDNEXT)) {
      // Hidden children are not excluded; each visible child's screen rect is turned into client
      // coordinates and clipped out.
      if (!(GetWindowLong(child, GWL_STYLE) & WS_VISIBLE)) continue;
      RECT r{};
      GetWindowRect(child, &r);
      POINT topLeft{r.left, r.top};
      POINT bottomRight{r.right, r.bottom};
      ScreenToClient(hwnd, &topLeft);
      ScreenToClient(hwnd, &bottomRight);
      ExcludeClipRect(hdc, topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
    }
    Draw(hdc, client);
    ReleaseDC(hwnd, hdc);
    // Nonzero tells the system the background has been erased.
    return 1;
  }
  if (msg == WM_DESTROY) {
    const LRESULT result = CallWindowProc(m_replaced, hwnd, msg, wParam, lParam);
    // Cleared after the original procedure, so later picture changes do not invalidate a dead
    // handle and SubclassWindow can attach again.
    m_hWnd = 0;
    return result;
  }
  return CallWindowProc(m_replaced, hwnd, msg, wParam, lParam);
}
