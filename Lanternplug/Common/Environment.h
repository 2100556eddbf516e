// The add-in core's environment: the folder keys of the product's per-user profile
// (modEnvironment), the path and file functions, working folders and registry reader (mGlobals)
// and the help launch (modWinHelp32). Built into the add-in library and into the Office host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Wrappers.h"

namespace ui {
class Dialog;
}

namespace modEnvironment {

// The error myDir raises: the first application error number plus 1000.
constexpr HRESULT kFolderError = static_cast<HRESULT>(0x800403E8);

// The folder of a key (RELEASE_DIR, APP_DATA_ROOT_DIR, CACHE_DIR, CONFIG_DIR, DOWNLOAD_DIR,
// ADDINS_DIR, SETTINGS_DIR, REPORTS_DIR, CONNECTIONS_DIR, TEMP_DIR, HELP_DIR, APP_PATH,
// VIX_OFFICE_APP_DIR, VIX_OFFICE_TEMP_DIR, VIX_OFFICE_WORK_DIR, VIX_OFFICE_LOG_DIR,
// VIX_OFFICE_HELP_DIR; letter case counts), always ending with a backslash ("\" alone for an
// unknown key). Raises _com_error kFolderError "could not find application data folder:" and the
// path so far when the library's own folder cannot be told.
std::wstring myDir(std::wstring_view key);
inline std::wstring GetDirectory(std::wstring_view key) { return myDir(key); }
// The product's per-user profile folder (OXAPLM under the application data), with a trailing
// backslash, computed once: copied from the all-users profile when only that exists, else the
// client's installation folder (VIX_CLIENT_HOME), "\" when there is none. Empty, and computed again
// next time, after a failed profile copy.
std::wstring GetAppDataRoot();
// The path of an existing folder as the file system spells it, or empty.
std::wstring GetFolderPath(std::wstring_view path);
// A special folder with a trailing backslash, or empty.
std::wstring GetSpecialFolder(int csidl);
// The application-data folder with the logged-on user's path component made "All Users".
std::wstring GetAllUsersAppData();
std::wstring GetLogonUserName();

}  // namespace modEnvironment

namespace mGlobals {

std::wstring GetFileExtension(std::wstring_view path);
// doc, dot, xls, xlt, ppt, pps, pot, msg (any case), and mpp in the Project build.
bool IsOfficeFile(std::wstring_view path);
std::wstring GetFolder(std::wstring_view path);
inline std::wstring GetFileFolder(std::wstring_view path) { return GetFolder(path); }
std::wstring GetFileName(std::wstring_view path);
// Raises _com_error (E_INVALIDARG) for a path without ".".
std::wstring RemoveExtension(std::wstring_view path);
bool IsReadOnly(std::wstring_view path);
// Deletes the files of the Office temporary folder through the application's file search; any
// failure ends it quietly.
void DeleteTemporaryFiles(IDispatch* application);
void OpenFileInAssosiate(std::wstring_view path);
// True when the header's //PdmDocHeader//DOC//STATUS is "RELEASED".
bool IsReleased(std::wstring_view header);
// Every control of the form gets the resource font (FONT1, FONT_SMALL_SIZE, FONT_CHARSET); a value
// that is missing or does not fit leaves that part of the font as it was.
void SetFormFont(ui::Dialog& form);
// The Office temporary, work and log folders (each made when missing; a missing parent raises).
void CreateOfficeFolders();
const std::wstring& strTempDir();
const std::wstring& strWorkDir();
const std::wstring& strLogDir();
// A registry value as a variant: text (without its final NUL, not expanded), bytes (VT_ARRAY |
// VT_UI1), a number (VT_I4), or a multi-string's text (inner NULs kept, the two final ones cut);
// the default (empty when none) for a missing key or value or another type.
_variant_t GetRegistryValue(HKEY root, const std::wstring& subKey, const std::wstring& name,
                            const std::optional<_variant_t>& fallback = std::nullopt);
bool FileExists(std::wstring_view path);
std::wstring GetParentFolderName(std::wstring_view path);

}  // namespace mGlobals

namespace modWinHelp32 {

// The Office help, through "Guidepost.PdmHelp" with the tag "OFFICE_HELP".
void ShowHelp();

}  // namespace modWinHelp32

// The running library: which module this code is in, and the tests' hooks.
namespace officecore {

// The file of the module holding the add-in core (the add-in library, or the host program).
std::wstring LibraryPath();
// The module's folder without its trailing separator.
std::wstring LibraryFolder();
// The module's base name without "lib" and extension ("Lanternplug" for libLanternplug.so).
std::wstring LibraryBaseName();
// The add-in library's Project build: its base name, in upper case, is LANTERNPLUG.
bool IsProjectBuild();
// The default title of the core's message boxes: "VixOffice" in the host, "VixOfficeAddin" else.
std::wstring DefaultTitle();
// Tests: another module path, and forgetting the cached profile root and working folders.
void SetLibraryPathForTesting(std::optional<std::wstring> path);
void ResetForTesting();

}  // namespace officecore
