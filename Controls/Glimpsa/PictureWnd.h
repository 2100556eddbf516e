// The picture window CPictureWnd: it subclasses an existing window, holds an OLE
// picture and draws it stretched over the window's client area on the window's paint message:
// WM_PAINT (after the window's own painting, so that the picture stays on top of it) or
// WM_ERASEBKGND (around the window's visible child windows). It can load a picture from a bitmap
// file and make a picture of a file's icon.
#pragma once

#include <string>

#include "Platform/OleAuto/ComPtr.h"
#include "Platform/Ui/Gdi.h"
#include "Platform/Ui/Picture.h"

// Loads a picture from a file as LoadPictureFile does: the whole file, read into memory, through a
// memory stream and OleLoadPicture. Null when the file cannot be read or decoded.
ComPtr<IPicture> LoadPictureFromFile(const std::wstring& path);

class CPictureWnd {
 public:
  CPictureWnd() = default;
  virtual ~CPictureWnd();
  CPictureWnd(const CPictureWnd&) = delete;
  CPictureWnd& operator=(const CPictureWnd&) = delete;

  // Subclasses the window (once); false when the window does not exist or one is attached already.
  bool SubclassWindow(HWND hwnd);
  HWND Hwnd() const { return m_hWnd; }
  // The message on which the picture is drawn: WM_PAINT (the default) or WM_ERASEBKGND.
  void SetPaintMessage(UINT msg) { m_paintMessage = msg; }
  bool IsPaintMessage(UINT msg) const { return msg == m_paintMessage; }

  // Takes the object's IPicture (none for a null object or one that is no picture) and has the
  // window repainted, its background erased. A failure of the query other than E_NOINTERFACE is
  // returned (the picture is gone then too).
  virtual HRESULT SetPicture(IDispatch* picture);
  // Loads the picture from a bitmap file (by its wide path); 1 when a picture was loaded, else 0.
  virtual int LoadPictureFile(const std::wstring& path);
  // Makes the picture of the file's icon (the shell's generic file icon).
  virtual void LoadFileIcon(const std::wstring& path);

  IPicture* Picture() const { return m_picture.get(); }

  // Draws the whole picture stretched into the rectangle.
  void Draw(HDC hdc, const RECT& rect) const;

 protected:
  virtual LRESULT ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  HWND m_hWnd = 0;
  WNDPROC m_replaced;
  ComPtr<IPicture> m_picture;
  UINT m_paintMessage = WM_PAINT;
};
