// Mail items as files: how the Outlook designer turns a mail item into a ".msg" file in the Office
// temporary folder and finds the two PDM mail folders and their items again, the user properties a
// PDM mail item carries, and the cleaning of a subject into a file name. Everything here is a late
// call on Outlook's objects and raises its failures (_com_error), except where said otherwise.
#pragma once

#include <string>

#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Types.h"
#include "Platform/OleAuto/Unknown.h"

namespace designers::mail {

// The user properties of a PDM mail item (text properties).
inline constexpr wchar_t kPdmDocHeader[] = L"PdmDocHeader";
inline constexpr wchar_t kPdmDataSetName[] = L"PdmDataSetName";
inline constexpr wchar_t kRWProperty[] = L"RWProperty";
// The mail folders under the mailbox root: items opened for work or check-out, and for viewing.
inline constexpr wchar_t kWorkFolder[] = L"Oxa PDM Work";
inline constexpr wchar_t kTempFolder[] = L"Oxa PDM Temp";
// Outlook's item class of a mail item.
inline constexpr long kMailClass = 43;

// The subject without any of * : \ / < > ? " | ' % & (nothing else changes); `subject` receives it too.
std::wstring GetValidSubject(std::wstring& subject);
// A subject is usable when its cleaned text is not blank; otherwise the box MSG_MESSAGE_NOSUBJECT.
bool IsValidSubject(const std::wstring& subject);
// The data-set name's time stamp of a moment (local time): " m-d-yy_hh-mm-ss".
std::wstring TimeStamp(DATE when);

// A user property's text, empty when the item has none of that name.
std::wstring GetUserText(IDispatch* item, const wchar_t* name);
// Sets a user property's text, adding it as a text property when missing; the item is not saved.
void SetUserText(IDispatch* item, const wchar_t* name, const std::wstring& value);
// Deletes a user property when present; the item is not saved.
void RemoveUserProperty(IDispatch* item, const wchar_t* name);

// Writes a mail item as a message file into `tempDir` (the Office temporary folder, ending in a
// backslash): at the first export the item is saved and gets its data-set name (the cleaned subject
// cut to 251 minus the folder's length, then the time stamp of its sending, or of `now` when unsent);
// the file is named after the item's current subject, cut alike, and replaces an earlier file of
// that name. The path, or empty when the current subject is blank (at any export) or the folder's
// path too long (a box said so).
std::wstring ExportMessage(IDispatch* item, const std::wstring& tempDir, DATE now);

// The folder of that name (any case) directly under the mailbox root, the parent of the default
// Inbox; null when there is none or it cannot be reached.
ComPtr<IDispatch> GetFolderByName(IDispatch* application, const std::wstring& name);
// The same, made when missing.
ComPtr<IDispatch> GetVixFolder(IDispatch* application, const std::wstring& name);
// The first mail item of the folder whose data-set name is `dataSetName` (an empty name matches no
// item); null when none. A member of the folder that is no mail item is passed over.
ComPtr<IDispatch> FindMailItemInFolder(IDispatch* folder, const std::wstring& dataSetName);

// "OutlookConfig.xml" in `appDir` asks for the body to be carried over a move
// (/SETTINGS/MAIL_BOX/LOCAL_FOLDERS is "1"); false for any other text, a missing element or file,
// or a file that cannot be read.
bool LocalFolders(const std::wstring& appDir);

}  // namespace designers::mail
