// mConnections' document commands: register (and check in), register a single file, check out,
// open the checked-out document, link to an item, change owner, the manual identifier of a new
// document and the PI file name. Each runs the host's operations through the proxy and writes the
// headers that come back into the documents.
//
// Status texts: "OK" is success; "CANCEL_FROM_ADD_MANUAL_ID" when the user cancelled the manual
// identifier dialog; "NOT_EDITABLE" when ChangeOner refused the change (the user was told);
// "Error: " and the failure's text when the host failed on its own, when a header was not written,
// or when the upload or check-in after a registration failed (the files then stay writable);
// "Failed: " and the text when the hub failed and has shown why; anything else is the host's own
// failure text. Register shows the host's own failures and a header not written (the hub shows its
// own, and those of the upload). A failing host call raises (_com_error) to the designer's command handler, except in
// LinkToObject, which shows it.
#pragma once

#include <string>
#include <vector>

#include "Platform/OleAuto/Types.h"
#include "Platform/OleAuto/Unknown.h"

namespace mConnections {

// The status of a command that the user cancelled in the manual identifier dialog.
inline constexpr wchar_t kCancelled[] = L"CANCEL_FROM_ADD_MANUAL_ID";
// The status of a change of owner that the document's state and the user's role do not allow.
inline constexpr wchar_t kNotEditable[] = L"NOT_EDITABLE";

// Levels of linked files a registration asks for.
constexpr SHORT kRegisterLevels = 4;

// The designers pass (false, false) to register, (false, true) to register and unlock, and
// (true, true) to check in. objDoc is the document; the Outlook and Excel designers pass
// themselves, the others null.
void Register(const std::wstring& strFileFullPath, const std::wstring& strPdmDocHeader, bool bCheckIn,
              bool bCompleteEdit, std::wstring& strReturn, IDispatch* objDoc, IDispatch* objOutlookDsr,
              IDispatch* objExcelDsr);
// The headers of a check-in's registration (`reply`, the hub's update reply) without the released
// marking the hub gave them: a header whose document or item says RELEASED, where the reply gives
// another status, takes that status back, and its document is editable again when the reply's data
// set is locked by `user` (exact names). Headers are found in the reply by their data set key; the
// others stay as they are. Returns whether a header changed.
bool WithoutReleasedMarking(const std::wstring& reply, const std::wstring& user, std::vector<std::wstring>& headers);
// Tells the user, once, that a registration stopped on a failure of the host or of the add-in, with
// its reason (which names the file); used by Register and by the commands that call it.
void ShowRegisterFailure(const std::wstring& reason);
// The first registration of a document that is linked to an item for the first time, then Register.
void RegisterSingleFile(const std::wstring& strFileFullPath, const std::wstring& strPdmDocHeader,
                        std::wstring& strReturn, IDispatch* objDoc, IDispatch* objOutlookDsr, IDispatch* objExcelDsr);
void CheckOut(const std::wstring& strFileName, std::wstring& strPdmDocHeader, std::wstring& strReturn);
void OpenCheckedOut(const std::wstring& strPdmDocHeader);
// The Get-version command: the host shows its open dialog for the calling designer.
void OpenFile(IDispatch* objCallingClass);
// Opens the document in the user's workspace; the host's status comes back in strReturn.
void OpenInWS(const std::wstring& strFileName, std::wstring& strPdmDocHeader, std::wstring& strReturn);
// The header brought up to date by the host (the editable flag is not kept).
void SyncHeaderInfo(std::wstring& strPdmDocHeader, const std::wstring& strFileName, SHORT intSyncType,
                    std::wstring& strReturn);
// The header with the item the user chose; bEditMode as the link dialog set it (VARIANT_TRUE only
// when the item's element was appended). Never raises: a failure is shown. Built with the link
// dialog (clsLinkToObject).
void LinkToObject(const std::wstring& strFileFullPath, std::wstring& strPdmDocHeader, SHORT& bEditMode);
void ChangeOner(const std::wstring& strFileName, std::wstring& strPdmDocHeader, std::wstring& strReturn);
// With the manual identifier preference on, asks the user; both empty otherwise.
void GetManualId(std::wstring& strDocID, std::wstring& strDocRev, std::wstring& strReturn);
// The name a file gets when the rename preference is on: the header's data-set key, "_", its
// revision, "_" and the name (empty when key and revision are both missing and the name is empty).
std::wstring GetPI_FileName(const std::wstring& strPdmDocHeader, const std::wstring& strDataSetName);
// The about form, modally.
void About();

}  // namespace mConnections
