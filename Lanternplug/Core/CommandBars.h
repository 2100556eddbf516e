// mCommandBars: the PDM popup menu and toolbar of an Office application (and of an Outlook
// inspector window), their captions and button pictures from "OfficeResources.xml", and the
// switching of their entries visible and enabled from masks of "0" and "1" characters.
// mAuthorize: the enable masks for a user role and the connection state.
#pragma once

#include <string>

#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Unknown.h"
#include "Platform/Ui/Clipboard.h"

namespace mCommandBars {

// The captions (section MENU_TOOLBAR) and pictures (section BMPS, each file name following the
// library folder) of the current process; a failing entry is skipped.
void InitResourcesForMenuToolbar();
void UnInitResourcesForMenuToolbar();
// A loaded caption ("MENU_VIX_NAME") or picture ("CONNECT_BMP"); empty or null when not loaded.
const std::wstring& Caption(const std::wstring& key);
const ui::Picture* Picture(const std::wstring& key);

// Every operation skips its failures; the menu and toolbar ones report "OK" all the same, the
// button ones "Error" when no button was made. A button's face goes through the clipboard, whose
// content is put back afterwards.
void CbarAddMenu(IDispatch* objApplication, const std::wstring& strCaption, ComPtr<IDispatch>& objMenu,
                 std::wstring& strReturn);
ComPtr<IDispatch> CbarAddMenuButton(IDispatch* objParent, const std::wstring& ignored, const std::wstring& strCaption,
                                    const ui::Picture* objPicture, bool bBeginGroup, std::wstring& strReturn);
void CbarAddToolBar(IDispatch* objApplication, const std::wstring& strName, ComPtr<IDispatch>& objToolbar,
                    std::wstring& strReturn);
ComPtr<IDispatch> CbarAddToolBarButton(IDispatch* objParent, const std::wstring& ignored,
                                       const std::wstring& strCaption, const ui::Picture* objPicture, bool bBeginGroup,
                                       std::wstring& strReturn);
void CbarAddInspectorToolBar(IDispatch* objInspector, const std::wstring& strName, ComPtr<IDispatch>& objToolbar,
                             std::wstring& strReturn);
void ResetMenuToolbars(IDispatch* objApplication, const std::wstring& strMenuVisible,
                       const std::wstring& strMenuEnabled, const std::wstring& strToolbarVisible,
                       const std::wstring& strToolbarEnabled);
void ResetToolbarsOL(IDispatch* objInspector, const std::wstring& strMenuVisible, const std::wstring& strMenuEnabled,
                     const std::wstring& strToolbarVisible, const std::wstring& strToolbarEnabled);

}  // namespace mCommandBars

namespace mAuthorize {

// The menu and the toolbar enable mask for a role (its number "0" to "8" or its name, exactly) in
// the state "CONNECTED" or "DISCONNECTED"; empty for another role or state.
std::wstring getCbarState(const std::wstring& strRole, const std::wstring& strState);
std::wstring getTbarState(const std::wstring& strRole, const std::wstring& strState);

}  // namespace mAuthorize
