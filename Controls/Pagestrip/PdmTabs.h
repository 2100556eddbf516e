// The tab control "Pagestrip.PdmTabs": a strip of tabs (a "SysTabControl32" window,
// control id 201) with one page per tab definition of "TabsDefinition.xml". A page is
// a hosting window ("AtlAxWin") holding the ActiveX control named by the definition, or a plain child
// window of the named window class. SetPreRequestData and a person's choice of a tab announce the
// selected tab's request (PreRefreshTab); the container answers with Header, Values and Refresh,
// which push the data, the preview picture or the parent object's keys into the selected page's
// control: a list through IPdmList, a picture through IPdmPicture, any other control by name.
//
// COM errors inside members (a failing copy, a page's late-bound call) come back as the member's
// failing HRESULT with error information; nothing is thrown through the interface.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Controls/Common/HostedWindow.h"
#include "Controls/Pagestrip/TabDefinition.h"
#include "Interfaces/Controls.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"
#include "Platform/Ui/OleFont.h"
#include "Platform/Ui/Picture.h"
#include "Shared/DispatchDriver.h"

inline constexpr int kPdmTabsStripId = 201;
inline constexpr const wchar_t* kPdmTabsMessageCaption = L"Error in input values";
inline constexpr const wchar_t* kTabPageHostTitle = L"Tab Page CAxWindow";

// The late-bound driver of a page's control: the members of a hosted tab page, by name.
class ICtlSimpleLinks : public CComDispatchDriverCached {
 public:
  void Init(IDispatch* section);
  void put_ParentType(const std::wstring& type);
  void put_ParentKeys(const std::wstring (&keys)[2]);
  void put_ParentValues(const std::wstring (&values)[2]);
  void Refresh(SHORT restore);
  void CloseMe();
};

// The pages of each tab and which tab's pages are shown.
class CTabPageManager {
 public:
  CTabPageManager() = default;
  virtual ~CTabPageManager();
  void Attach(HWND tabStrip) { m_tabStrip = tabStrip; }
  // Adds a page to a tab (hidden); 0 when the index is not below the item count or already holds a
  // list, else 1.
  virtual int AddPage(HWND page, int index);
  // Hides the pages of the shown tab and shows those of `index`.
  virtual void SelectPage(int index);
  virtual int Reserved() { return 0; }

  int ShownIndex() const { return m_shown; }
  std::vector<HWND> Pages(int index) const;
  // Moves every page of every tab to the layout rule (hidden pages too).
  void LayoutPages() const;
  void Clear();

 private:
  struct PageHolder {
    HWND hwnd = 0;
  };
  HWND m_tabStrip = 0;
  int m_shown = -1;
  std::map<int, std::unique_ptr<std::vector<std::unique_ptr<PageHolder>>>> m_lists;
};

class CPdmTabs : public ComObject<DispatchImpl<IPdmTabs>, SupportErrorInfoImpl<IPdmTabs>, ConnectionPointContainerImpl,
                                  controls::HostedWindowImpl<CPdmTabs>> {
 public:
  static constexpr const wchar_t* kWindowClass = L"ATL:PdmTabs";
  CPdmTabs();
  ~CPdmTabs() override;

  // ---- IPdmTabs ----
  HRESULT SetConnectionInfo(BSTR bstrVendorId, BSTR bstrCallingApp, BSTR bstrCallingAppVersion) override;
  HRESULT SetPreRequestData(BSTR bstrFileID, BSTR bstrFileRev, BSTR bstrDocID, BSTR bstrDocRev, BSTR bstrItemID,
                            BSTR bstrItemRev, BSTR bstrSelectedObjectType) override;
  HRESULT Refresh() override;
  HRESULT put_Header(VARIANT newVal) override;
  HRESULT put_Values(VARIANT newVal) override;
  HRESULT put_PreviewPicture(IDispatch* newVal) override;

  // ---- Windows ----
  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnSetObjectRects(int width, int height);

  // ---- What the control holds (for its container's tests) ----
  // Where the definitions are read (beside the library unless a test sets another file).
  void SetDefinitionPath(std::wstring path) { m_definitionPath = std::move(path); }
  const std::wstring& DefinitionPath() const { return m_definitionPath; }
  HWND TabStrip() const { return m_tabStrip; }
  const CTabPageManager& PageManager() const { return m_pages; }
  const std::vector<std::unique_ptr<CTabDefinition>>& Tabs() const { return m_tabs; }
  const TabPreRequestData& PreRequestData() const { return m_pre; }
  IFontDisp* Font() const { return m_font.get(); }
  IPictureDisp* Preview() const { return m_preview.get(); }
  // The selected tab's request, as BuildTabRequest makes it.
  std::wstring BuildTabRequest(int index) const;

 private:
  LRESULT TabStripProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void CreatePages();
  void FirePreRefreshTab(int index);
  void RefreshByName(CTabDefinition& tab);
  void OnTabStripDestroyed();

  HWND m_tabStrip = 0;
  WNDPROC m_tabStripProc;
  CTabPageManager m_pages;
  ComPtr<IFontDisp> m_font;
  ComPtr<IPictureDisp> m_preview;
  std::vector<std::unique_ptr<CTabDefinition>> m_tabs;
  TabPreRequestData m_pre;
  VARIANT m_header;
  VARIANT m_values;
  std::wstring m_definitionPath;
};
