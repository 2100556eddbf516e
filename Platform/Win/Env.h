// Environment variables, the temporary folder, special folders and the files of the running program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Types.h"
#include "Platform/Win/LastError.h"

// ---- Environment variables ---------------------------------------------------------------------
// Names are matched without regard to case when no variable has the exact name, as on Windows.
// Values are UTF-8 in the process environment. Access through these functions is serialised.

// The platform's form: the value into `buffer`; returns its length, or the size needed (terminator
// included) when the buffer is too small, or 0 with ERROR_ENVVAR_NOT_FOUND when it is not set.
DWORD GetEnvironmentVariable(LPCWSTR name, LPWSTR buffer, DWORD size);
// The value, or nothing when the variable is not set.
std::optional<std::wstring> GetEnvironmentVariable(std::wstring_view name);
// A setting of one program: the variable `name` followed by "_" and the running program's file name
// (upper case, every character but a letter or a digit as "_": "PLATFORM_UI_SCRIPT_MY_SERVER" for the
// program "my-server") when set, else `name` itself. A test that starts programs, or has them started
// (the local servers), gives each its own settings so: the environment reaches every program below.
std::optional<std::wstring> GetProgramSetting(std::wstring_view name);
// The suffix of the running program's own settings ("MY_SERVER").
std::wstring ProgramSettingSuffix();
// A null value removes the variable. Fails (ERROR_INVALID_PARAMETER) for an empty name or one with '='.
BOOL SetEnvironmentVariable(LPCWSTR name, LPCWSTR value);
bool SetEnvironmentVariable(std::wstring_view name, std::optional<std::wstring_view> value);

// Replaces each %NAME% by the variable's value; a name that is not set, and a lone '%', stay as
// written. The buffer form returns the size needed, terminator included (0 on a null source).
DWORD ExpandEnvironmentStrings(LPCWSTR source, LPWSTR buffer, DWORD size);
std::wstring ExpandEnvironmentStrings(std::wstring_view source);

// ---- The logged-on user ------------------------------------------------------------------------
// The user's logon name: the setting PLATFORM_USER_NAME when set, else the account name of the
// process's user, else the variable USER. The platform's form copies it with its NUL into
// `buffer` (*size characters) and sets *size to the characters written, NUL included; a buffer too
// small fails with ERROR_INSUFFICIENT_BUFFER and *size set to the size needed.
std::wstring GetUserName();
BOOL GetUserName(LPWSTR buffer, DWORD* size);

// ---- The temporary folder ----------------------------------------------------------------------
// The folder named by TMP, else TEMP, else /tmp, as a full native path (Windows-style values are
// mapped) ending with "/". The buffer form returns the length, or the size needed when too small.
DWORD GetTempPath(DWORD size, LPWSTR buffer);
std::wstring GetTempPath();

// ---- Special folders ---------------------------------------------------------------------------
constexpr int CSIDL_PERSONAL = 0x0005;        // the user's documents
constexpr int CSIDL_APPDATA = 0x001A;         // roaming application data
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;  // application data of all users
constexpr int CSIDL_PROGRAM_FILES = 0x0026;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// Where each folder lies, first found of: the folder given to SetSpecialFolder (tests); the
// environment variable; the default.
//   CSIDL_APPDATA         PLATFORM_APPDATA          $XDG_CONFIG_HOME/pdmsuite/AppData
//   CSIDL_LOCAL_APPDATA   PLATFORM_LOCAL_APPDATA    $XDG_DATA_HOME/pdmsuite/LocalAppData
//   CSIDL_PERSONAL        PLATFORM_DOCUMENTS        $XDG_DATA_HOME/pdmsuite/Documents
//   CSIDL_PROGRAM_FILES   PLATFORM_PROGRAM_FILES    $XDG_DATA_HOME/pdmsuite/Program Files
//   CSIDL_COMMON_APPDATA  PLATFORM_COMMON_APPDATA   $XDG_DATA_HOME/pdmsuite/ProgramData
// ($XDG_CONFIG_HOME defaults to ~/.config, $XDG_DATA_HOME to ~/.local/share.)
// The path is native and full, without a trailing separator; the folder is created on demand.
// Empty, with the last error set, for another CSIDL value or a folder that cannot be created.
std::wstring GetSpecialFolder(int csidl);
void SetSpecialFolder(int csidl, std::optional<std::wstring> folder);
// The platform's forms. `path` holds MAX_PATH characters; a longer path fails (E_FAIL /
// FALSE, ERROR_INSUFFICIENT_BUFFER) rather than being cut; an unknown CSIDL gives E_INVALIDARG. The folder is created whether or not
// CSIDL_FLAG_CREATE / `create` is given: these folders always exist on Windows.
HRESULT SHGetFolderPath(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path);
BOOL SHGetSpecialFolderPath(HWND owner, LPWSTR path, int csidl, BOOL create);

// ---- The running program and its libraries -----------------------------------------------------
using HMODULE = void*;
// The file of a module: a null module is the running program; another is a handle given by
// GetModuleHandleFromAddress. The platform's form copies at most `size` - 1 characters and a
// terminator, and returns the length copied (ERROR_INSUFFICIENT_BUFFER when cut), 0 on failure.
DWORD GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size);
std::wstring GetModuleFileName(HMODULE module);
// The module (program or shared library) that holds `address` (a function or object of it); null
// when none does.
HMODULE GetModuleHandleFromAddress(const void* address);
// Full native path of the running program, and of the module holding `address`; empty on failure.
std::wstring GetProgramFilePath();
std::wstring GetModuleFilePathOf(const void* address);
