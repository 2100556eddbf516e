/*
 * Implements the PdmTabs control: a tab strip filling the control, one page window per tab
 * definition read from a file beside the library, and the calls that feed the selected page.
 * WM_CREATE loads the definitions into m_tabs, inserts one tab for each, creates the pages as
 * children of the strip and hands them to CTabPageManager, which shows the selected tab's pages
 * and lays them out below the tabs. Tab index, m_tabs index and page index are the same number.
 * Selecting a tab, or setting pre-request data, fires PreRefreshTab with a request built from
 * m_pre. Refresh feeds the selected tab's control through its interface, or by member name through
 * ICtlSimpleLinks.
 */
#include "Controls/Pagestrip/PdmTabs.h"

#include "Controls/Common/ControlServer.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Ui/CommonControls.h"
#include "Platform/Ui/ControlHost.h"
#include "Platform/Ui/MessageBox.h"

namespace {

constexpr const wchar_t* kSource = L"Pagestrip.PdmTabs";
constexpr DWORD kTabStripStyle = 0x56004008;  // WS_CHILD WS_VISIBLE WS_CLIPSIBLINGS WS_CLIPCHILDREN TCS_TOOLTIPS TCS_FLATBUTTONS
constexpr DWORD kActiveXPageStyle = 0x56300000;  // WS_CHILD WS_VISIBLE WS_CLIPSIBLINGS WS_CLIPCHILDREN WS_HSCROLL WS_VSCROLL
constexpr DWORD kPlainPageStyle = 0x56300004;    // the same and the class-specific bit 0x0004

std::wstring Text(BSTR b) { return BstrToWstring(b); }

// The definition file sits beside this library, found through the address of this function.
std::wstring DefaultDefinitionPath() {
  return controls::ModuleFolderOf(reinterpret_cast<const void*>(&DefaultDefinitionPath)) + kTabsDefinitionFile;
}

}  // namespace

// ---- ICtlSimpleLinks ------------------------------------------------------------------------------

void ICtlSimpleLinks::Init(IDispatch* section) { CallMethod(L"Init", Args(section), nullptr); }

void ICtlSimpleLinks::put_ParentType(const std::wstring& type) { PutProperty(L"ParentType", DispArg(type)); }

// Keys and values go as two-element lists built by CDpOleVariant: the field names here, and the
// matching id and revision in put_ParentValues.
void ICtlSimpleLinks::put_ParentKeys(const std::wstring (&keys)[2]) {
  _variant_t list;
  CDpOleVariant(&list.GetVARIANT(), keys, 2);
  PutProperty(L"ParentKeys", DispArg(list));
}

void ICtlSimpleLinks::put_ParentValues(const std::wstring (&values)[2]) {
  _variant_t list;
  CDpOleVariant(&list.GetVARIANT(), values, 2);
  PutProperty(L"ParentValues", DispArg(list));
}

void ICtlSimpleLinks::Refresh(SHORT restore) {
  _variant_t ignored;
  // The result is taken and dropped; the control's success flag is not read.
  CallMethod(L"Refresh", Args(restore), &ignored);
}

void ICtlSimpleLinks::CloseMe() { CallMethod(L"CloseMe", {}, nullptr); }

// ---- CTabPageManager ------------------------------------------------------------------------------

CTabPageManager::~CTabPageManager() { Clear(); }

int CTabPageManager::AddPage(HWND page, int index) {
  const int count = static_cast<int>(SendMessage(m_tabStrip, TCM_GETITEMCOUNT, 0, 0));
  // Refused when the tab does not exist or already has pages, so each index gets its list only
  // once.
  if (index < 0 || index >= count || m_lists.count(index)) return 0;
  auto list = std::make_unique<std::vector<std::unique_ptr<PageHolder>>>();
  list->push_back(std::make_unique<PageHolder>(PageHolder{page}));
  m_lists[index] = std::move(list);
  // Hidden until SelectPage shows its tab.
  ShowWindow(page, SW_HIDE);
  return 1;
}

void CTabPageManager::SelectPage(int index) {
  // Pages of the shown tab are hidden first. An index without pages, such as -1 for no selection,
  // leaves none visible but still becomes the shown one.
  auto shown = m_lists.find(m_shown);
  if (shown != m_lists.end())
    for (const auto& page : *shown->second) ShowWindow(page->hwnd, SW_HIDE);
  auto next = m_lists.find(index);
  if (next != m_lists.end())
    for (const auto& page : *next->second) ShowWindow(page->hwnd, SW_SHOW);
  m_shown = index;
}

// A copy of the handles; empty for an index without pages.
std::vector<HWND> CTabPageManager::Pages(int index) const {
  std::vector<HWND> out;
  auto it = m_lists.find(index);
  if (it != m_lists.end())
    for (const auto& page : *it->second) out.push_back(page->hwnd);
  return out;
}

void CTabPageManager::LayoutPages() const {
  const int count = static_cast<int>(SendMessage(m_tabStrip, TCM_GETITEMCOUNT, 0, 0));
  for (int index = 0; index < count; ++index) {
    auto it = m_lists.find(index);
    if (it == m_lists.end()) continue;
    for (const auto& page : *it->second) {
      const int b = GetSystemMetrics(SM_CYBORDER);
      RECT r{};
      GetWindowRect(m_tabStrip, &r);
      RECT t{};
      SendMessage(m_tabStrip, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&t));
      // Every page gets the same rect below the first tab item, in the strip's coordinates because
      // pages are its children. Example: b = 1, a 400 x 300 strip and an item rect from y 2 to y
      // 22 give top 26 and a page at x 3 that is 388 wide and 265 high; pages are moved without a
      // repaint.
      const int top = t.bottom + 2 * t.top;
      MoveWindow(page->hwnd, 3 * b, top, (r.right - r.left) - 12 * b, (r.bottom - r.top) - 9 * b - top, FALSE);
    }
  }
}

void CTabPageManager::Clear() { m_lists.clear(); }

// ---- CPdmTabs -------------------------------------------------------------------------------------

CPdmTabs::CPdmTabs() : m_definitionPath(DefaultDefinitionPath()) {
  AddConnectionPoint(DIID__IPdmTabsEvents);
  // Both variants start empty, so VariantCopy in the setters and VariantClear in the destructor
  // work on a valid state.
  VariantInit(&m_header);
  VariantInit(&m_values);
}

CPdmTabs::~CPdmTabs() {
  // Destroying the control window also destroys the tab strip, whose WM_DESTROY closes the named
  // pages while m_tabs still holds them.
  DestroyControlWindow();
  VariantClear(&m_header);
  VariantClear(&m_values);
}

// Accepted and ignored.
HRESULT CPdmTabs::SetConnectionInfo(BSTR, BSTR, BSTR) { return S_OK; }

HRESULT CPdmTabs::SetPreRequestData(BSTR bstrFileID, BSTR bstrFileRev, BSTR bstrDocID, BSTR bstrDocRev,
                                    BSTR bstrItemID, BSTR bstrItemRev, BSTR bstrSelectedObjectType) {
  m_pre = TabPreRequestData{Text(bstrFileID), Text(bstrFileRev), Text(bstrDocID),          Text(bstrDocRev),
                            Text(bstrItemID), Text(bstrItemRev), Text(bstrSelectedObjectType)};
  // TCM_GETCURSEL gives -1 when nothing is selected; the event fires only for a selected tab of an
  // existing strip.
  const int selected = m_tabStrip != 0 ? static_cast<int>(SendMessage(m_tabStrip, TCM_GETCURSEL, 0, 0)) : -1;
  if (selected < 0) return S_OK;
  FirePreRefreshTab(selected);
  return S_OK;
}

std::wstring CPdmTabs::BuildTabRequest(int index) const {
  // Out-of-range indexes give an empty request, which FirePreRefreshTab still sends.
  if (index < 0 || index >= static_cast<int>(m_tabs.size())) return std::wstring();
  return ::BuildTabRequest(*m_tabs[static_cast<std::size_t>(index)], m_pre);
}

void CPdmTabs::FirePreRefreshTab(int index) {
  const std::wstring request = BuildTabRequest(index);
  VARIANT args[2];
  args[0].vt = VT_I4;
  args[0].lVal = index;
  args[1].vt = VT_BSTR;
  args[1].bstrVal = SysAllocStringLen(request.data(), static_cast<UINT>(request.size()));
  FireEvent(DIID__IPdmTabsEvents, DISPID_PDMTABS_PREREFRESHTAB, std::span<const VARIANT>(args, 2));
  // Only the BSTR needs freeing; the VT_I4 holds nothing.
  VariantClear(&args[1]);
}

HRESULT CPdmTabs::Refresh() {
  const int selected = m_tabStrip != 0 ? static_cast<int>(SendMessage(m_tabStrip, TCM_GETCURSEL, 0, 0)) : -1;
  HRESULT result = S_OK;
  // Only a selected tab in range whose page control was created is refreshed; otherwise the call
  // just redraws.
  if (!m_tabs.empty() && selected >= 0 && selected < static_cast<int>(m_tabs.size()) &&
      m_tabs[static_cast<std::size_t>(selected)]->control) {
    CTabDefinition& tab = *m_tabs[static_cast<std::size_t>(selected)];
    try {
      ComPtr<IPdmList> list;
      ComPtr<IPdmPicture> picture;
      // A list control is tried first, whatever its section: it takes header, values and a
      // refresh, stopping at the first failure.
      if (SUCCEEDED(tab.control->QueryInterface(IidOf<IPdmList>(), reinterpret_cast<void**>(list.put())))) {
        HRESULT hr = list->put_ColumnHeader(m_header);
        if (SUCCEEDED(hr)) hr = list->put_ColumnValues(m_values);
        if (SUCCEEDED(hr)) hr = list->Refresh();
        if (FAILED(hr)) _com_issue_error(hr);
      } else if (!tab.section) {
        if (SUCCEEDED(tab.control->QueryInterface(IidOf<IPdmPicture>(), reinterpret_cast<void**>(picture.put())))) {
          ComPtr<IDispatch> preview;
          if (m_preview) m_preview->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(preview.put()));
          HRESULT hr = picture->put_PreviewPicture(preview.get());
          if (FAILED(hr)) _com_issue_error(hr);
        }
      } else {
        RefreshByName(tab);
      }
    } catch (const _com_error& e) {
      // Failures raised as _com_error by the list, the picture or RefreshByName become error info
      // and the returned HRESULT; the control is redrawn either way.
      result = FailWithError(e, L"The page's control failed to refresh.", kSource, IPdmTabs::kIid);
    }
  }
  if (m_hWnd != 0) InvalidateRect(m_hWnd, nullptr, TRUE);
  return result;
}

void CPdmTabs::RefreshByName(CTabDefinition& tab) {
  ComPtr<IDispatch> disp;
  tab.control->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(disp.put()));
  ICtlSimpleLinks links;
  links.Bind(disp.get());
  links.Init(tab.section.get());

  long kind = tab.parentKind;
  // A tab without a fixed parent kind takes it from the selected object type "FILE", "DOC" or
  // "ITEM"; any other type leaves it undecided.
  if (kind == TAB_PARENT_NONE) {
    const std::wstring& type = m_pre.selectedObjectType;
    kind = -1;  // undecided
    if (type == L"FILE") kind = TAB_PARENT_FILE;
    if (type == L"DOC") kind = TAB_PARENT_DOC;
    if (type == L"ITEM") kind = TAB_PARENT_ITEM;
  }
  struct Parent {
    std::wstring* id;
    std::wstring* rev;
    const wchar_t* message;
    const wchar_t* type;
    const wchar_t* keyField;
    const wchar_t* revField;
  };
  Parent parent{};
  switch (kind) {
    case TAB_PARENT_FILE:
      parent = {&m_pre.fileId, &m_pre.fileRev, L"No File Parent Values", L"FILE", L"FILE.FILE_ID", L"FILE.VERSION"};
      break;
    case TAB_PARENT_DOC:
      parent = {&m_pre.docId, &m_pre.docRev, L"No Doc Parent Values", L"DOC", L"DOC.DOC_KEY", L"DOC.REVISION"};
      break;
    case TAB_PARENT_ITEM:
      parent = {&m_pre.itemId, &m_pre.itemRev, L"No Item Parent Values", L"ITEM", L"ITEM.ITEM_KEY", L"ITEM.REVISION"};
      break;
    default:
      break;
  }
  // When the kind is undecided, the user is told and no parent is set, yet the control is still
  // refreshed.
  if (parent.id == nullptr) {
    MessageBox(0, L"No object selected", kPdmTabsMessageCaption, MB_OK);
  } else {
    // Only an empty id is tested; an empty revision passes unchanged.
    if (parent.id->empty()) {
      // parent points into m_pre, so clearing here also clears the stored revision for later
      // refreshes; the empty values are still passed on.
      parent.id->clear();
      parent.rev->clear();
      MessageBox(0, parent.message, kPdmTabsMessageCaption, MB_OK);
    }
    links.put_ParentType(parent.type);
    links.put_ParentKeys({parent.keyField, parent.revField});
    // Example: type "DOC" with docId "D1" and docRev "B" sets ParentType "DOC", keys DOC.DOC_KEY
    // and DOC.REVISION, and values D1 and B.
    links.put_ParentValues({*parent.id, *parent.rev});
  }
  links.Refresh(0);
}

HRESULT CPdmTabs::put_Header(VARIANT newVal) {
  // VariantCopy clears the old header before copying; Refresh hands the header to list controls.
  HRESULT hr = VariantCopy(&m_header, &newVal);
  if (FAILED(hr)) return FailWithError(hr, L"The header could not be copied.", kSource, IPdmTabs::kIid);
  return S_OK;
}

HRESULT CPdmTabs::put_Values(VARIANT newVal) {
  HRESULT hr = VariantCopy(&m_values, &newVal);
  if (FAILED(hr)) return FailWithError(hr, L"The values could not be copied.", kSource, IPdmTabs::kIid);
  return S_OK;
}

HRESULT CPdmTabs::put_PreviewPicture(IDispatch* newVal) {
  // Dropped first; an object without IPictureDisp leaves no preview and still succeeds.
  m_preview = nullptr;
  if (newVal) {
    HRESULT hr = newVal->QueryInterface(IidOf<IPictureDisp>(), reinterpret_cast<void**>(m_preview.put()));
    if (FAILED(hr) && hr != E_NOINTERFACE)
      return FailWithError(hr, L"The preview picture could not be taken.", kSource, IPdmTabs::kIid);
  }
  return S_OK;
}

// ---- Windows --------------------------------------------------------------------------------------

LRESULT CPdmTabs::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      RECT rect{};
      GetClientRect(hwnd, &rect);
      INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_TAB_CLASSES};
      // The tab classes are registered before the strip is created.
      InitCommonControlsEx(&init);

      FONTDESC desc{sizeof(FONTDESC), const_cast<LPOLESTR>(L"MS Sans Serif"), CY{80000}, 300, ANSI_CHARSET,
                    FALSE, FALSE, FALSE};
      m_font = nullptr;
      // Kept as a member, so the font object, and the handle taken from it below, live as long as
      // the control.
      OleCreateFontIndirect(&desc, IidOf<IFontDisp>(), reinterpret_cast<void**>(m_font.put()));

      m_tabStrip = CreateWindowEx(WS_EX_CLIENTEDGE, WC_TABCONTROLW, L"", kTabStripStyle, rect.left, rect.top,
                                  rect.right - rect.left, rect.bottom - rect.top, hwnd, kPdmTabsStripId, nullptr,
                                  nullptr);
      // Subclassed so that strip resizes lay out the pages again and the strip's destruction
      // closes them.
      m_tabStripProc = SubclassWindow(m_tabStrip, [this](HWND h, UINT m, WPARAM w, LPARAM l) {
        return TabStripProc(h, m, w, l);
      });
      m_pages.Attach(m_tabStrip);
      ComPtr<IFont> font;
      if (m_font && SUCCEEDED(m_font->QueryInterface(IidOf<IFont>(), reinterpret_cast<void**>(font.put())))) {
        HFONT handle = nullptr;
        font->get_hFont(&handle);
        SendMessage(m_tabStrip, WM_SETFONT, reinterpret_cast<WPARAM>(handle), TRUE);
      }
      // Registers the control-hosting window class before CreatePages makes ActiveX pages.
      AtlAxWinInit();
      // A file that does not load, or whose definitions lack a required child, gives no tabs.
      if (!LoadTabDefinitions(m_definitionPath, &m_tabs)) m_tabs.clear();
      for (std::size_t i = 0; i < m_tabs.size(); ++i) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<LPWSTR>(m_tabs[i]->label.c_str());
        // Inserted in order, so tab i stands for m_tabs[i].
        SendMessage(m_tabStrip, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
      }
      CreatePages();
      // The first tab's pages are shown, then laid out once all pages exist.
      m_pages.SelectPage(0);
      m_pages.LayoutPages();
      return 0;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // Notifications from any other child are swallowed with 0.
      if (!header || header->idFrom != static_cast<UINT_PTR>(kPdmTabsStripId)) return 0;
      if (header->code == TCN_SELCHANGING) return 0;  // the change is allowed
      if (header->code == TCN_SELCHANGE) {
        const int index = static_cast<int>(SendMessage(m_tabStrip, TCM_GETCURSEL, 0, 0));
        m_pages.SelectPage(index);
        FirePreRefreshTab(index);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
      }
      return DefWindowProc(hwnd, msg, wParam, lParam);
    }
    case WM_SETFOCUS:
      // Focus goes to the strip only while it is still on the control window.
      if (m_tabStrip != 0 && GetFocus() == hwnd) SetFocus(m_tabStrip);
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

void CPdmTabs::CreatePages() {
  for (std::size_t i = 0; i < m_tabs.size(); ++i) {
    CTabDefinition& tab = *m_tabs[i];
    HWND page = 0;
    if (tab.isActiveX) {
      // The page hosts an ActiveX control by the definition's id; it starts at 0 x 0 until
      // LayoutPages sizes it.
      page = CreateWindowEx(0, kAxWinClassName, kTabPageHostTitle, kActiveXPageStyle, 0, 0, 0, 0, m_tabStrip, 0,
                            nullptr, nullptr);
      ComPtr<IUnknown> hostUnknown;
      ComPtr<IAxWinHostWindow> host;
      if (page != 0 && SUCCEEDED(AtlAxGetHost(page, hostUnknown.put())) &&
          SUCCEEDED(hostUnknown->QueryInterface(IidOf<IAxWinHostWindow>(), reinterpret_cast<void**>(host.put())))) {
        ComPtr<IUnknown> control;
        // tab.control is set only on success while the host page is kept either way, so Refresh
        // skips a tab whose control failed.
        if (SUCCEEDED(host->CreateControlEx(tab.controlId.c_str(), page, nullptr, control.put(), IID_NULL, nullptr)))
          tab.control = control;
      }
    } else {
      // A plain page is a window of the class named by controlId, titled with the label.
      page = CreateWindowEx(0, tab.controlId.c_str(), tab.label.c_str(), kPlainPageStyle, 0, 0, 0, 0, m_tabStrip, 0,
                            nullptr, nullptr);
    }
    // A tab whose page could not be created has no pages, so selecting it shows nothing.
    if (page != 0) m_pages.AddPage(page, static_cast<int>(i));
  }
}

LRESULT CPdmTabs::TabStripProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SIZE: {
      // The strip handles the size first, so the item rect that LayoutPages reads is current.
      const LRESULT result = CallWindowProc(m_tabStripProc, hwnd, msg, wParam, lParam);
      m_pages.LayoutPages();
      return result;
    }
    case WM_SETTINGCHANGE:
      // A change of the system's settings only redraws the control; the strip keeps its font.
      if (m_hWnd != 0) InvalidateRect(m_hWnd, nullptr, TRUE);
      return CallWindowProc(m_tabStripProc, hwnd, msg, wParam, lParam);
    case WM_DESTROY:
      // Pages are closed while the strip and its children still exist, before the original
      // procedure runs.
      OnTabStripDestroyed();
      return CallWindowProc(m_tabStripProc, hwnd, msg, wParam, lParam);
    default:
      return CallWindowProc(m_tabStripProc, hwnd, msg, wParam, lParam);
  }
}

void CPdmTabs::OnTabStripDestroyed() {
  for (const auto& tab : m_tabs) {
    // Only pages driven by name through a section get CloseMe.
    if (!tab->section || !tab->control) continue;
    ComPtr<IDispatch> disp;
    tab->control->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(disp.put()));
    try {
      ICtlSimpleLinks links;
      links.Bind(disp.get());
      links.CloseMe();
    } catch (const _com_error&) {
      // A page that fails to close is let go all the same.
    }
  }
  m_pages.Clear();
  m_tabs.clear();
  // Zeroing the strip makes Refresh, SetPreRequestData and OnSetObjectRects skip it from now on.
  m_tabStrip = 0;
}

void CPdmTabs::OnSetObjectRects(int width, int height) {
  // Resizing the strip sends it WM_SIZE, which lays out the pages again.
  if (m_tabStrip != 0) SetWindowPos(m_tabStrip, 0, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}
