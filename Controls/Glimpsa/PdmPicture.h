// The picture controls of Glimpsa.
//
// "Glimpsa.PdmPicture": a contained static window over the whole control, through which a picture
// window draws the preview picture given by PreviewPicture, stretched to the control; without one
// it shows the default picture "BMP_ABOUT_0.bmp" from the library's folder (opened by its wide
// path). It also answers the members of a hosted tab page as stubs.
//
// "Glimpsa.PdmThumbnails": draws a frame and its caption until a picture is given; then a picture
// window over the control's own window draws the picture on WM_ERASEBKGND, around the visible child
// windows.
#pragma once

#include <string>

#include "Controls/Common/HostedWindow.h"
#include "Controls/Glimpsa/PictureWnd.h"
#include "Interfaces/Controls.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"

inline constexpr const wchar_t* kDefaultPictureName = L"BMP_ABOUT_0.bmp";

class CPdmPicture : public ComObject<DispatchImpl<IPdmPicture>, SupportErrorInfoImpl<IPdmPicture>,
                                     ConnectionPointContainerImpl, controls::HostedWindowImpl<CPdmPicture>> {
 public:
  static constexpr const wchar_t* kWindowClass = L"ATL:PdmPicture";
  CPdmPicture();
  ~CPdmPicture() override;

  // ---- IPdmPicture ----
  HRESULT put_PreviewPicture(IDispatch* newVal) override;
  HRESULT get_Params(IDispatch** pVal) override;
  HRESULT putref_Params(IDispatch* newVal) override;
  HRESULT get_ParentValues(VARIANT* pVal) override;
  HRESULT put_ParentValues(VARIANT newVal) override;
  HRESULT get_ParentKeys(VARIANT* pVal) override;
  HRESULT put_ParentKeys(VARIANT newVal) override;
  HRESULT get_cacheFilePrefix(BSTR* pVal) override;
  HRESULT put_cacheFilePrefix(BSTR newVal) override;
  HRESULT get_SelectedKeys(VARIANT* pVal) override;
  HRESULT get_SelectedValues(VARIANT* pVal) override;
  HRESULT get_ObjectType(BSTR* pVal) override;
  HRESULT CloseMe() override;
  HRESULT Refresh(VARIANT_BOOL bRestore, VARIANT_BOOL* pbSuccessful) override;
  HRESULT Init(IDispatch* XmlSection) override;
  HRESULT get_ParentType(BSTR* pVal) override;
  HRESULT put_ParentType(BSTR newVal) override;

  // ---- Windows ----
  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnSetObjectRects(int width, int height);
  // The contained static window, 0 while the control has no window.
  HWND ContainedWindow() const { return m_contained; }
  const CPictureWnd& PictureWindow() const { return m_picture; }

  // Where the default picture is looked for (the library's folder unless a test sets another).
  void SetDefaultPictureFolder(std::wstring folder) { m_defaultFolder = std::move(folder); }

 private:
  void ShowDefaultPicture();

  HWND m_contained = 0;
  WNDPROC m_staticProc;
  CPictureWnd m_picture;
  std::wstring m_defaultFolder;
};

class CPdmThumbnails : public ComObject<DispatchImpl<IPdmThumbnails>, SupportErrorInfoImpl<IPdmThumbnails>,
                                        ConnectionPointContainerImpl, controls::HostedWindowImpl<CPdmThumbnails>> {
 public:
  static constexpr const wchar_t* kWindowClass = L"ATL:PdmThumbnails";
  static constexpr const wchar_t* kCaption = L"ATL 3.0 : PdmThumbnails";
  CPdmThumbnails();
  ~CPdmThumbnails() override;

  HRESULT put_PreviewPicture(IDispatch* newVal) override;

  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnSetObjectRects(int, int) {}
  const CPictureWnd& PictureWindow() const { return m_picture; }

 private:
  CPictureWnd m_picture;
};
