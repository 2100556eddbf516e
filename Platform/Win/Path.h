// Windows-style paths mapped to the files of this machine.
//
// Every function of this layer that takes a path accepts:
//   - Windows-style paths: "C:\Suite\bin\part.prt", "c:/suite/bin", backslashes and slashes mixed.
//     The drive letter maps to a folder named by a setting (see GetDriveFolder). "C:name" (no
//     separator after the colon) is read as "C:\name": there is no current folder per drive.
//   - native absolute paths ("/home/user/x.txt"); a leading "\" counts as "/".
//   - relative paths, taken from the process's current folder.
// A backslash is always a separator (Windows names cannot contain one). "." and ".." are resolved
// by text, as the platform does, and ".." never climbs above a drive's folder. Network paths
// ("\\server\share") are not supported and fail with ERROR_BAD_NETPATH.
//
// Lookups are case-insensitive as on Windows: when the exact native path does not exist, each
// component is matched against its folder's entries without regard to case; components that match
// nothing are kept as written (so a new file gets the name the caller gave it).
//
// Paths this layer returns are native absolute paths with "/" separators ("/home/u/AppData/").
// Every function of the layer accepts them again, with or without names appended with "\", and
// they can be handed as they stand (in UTF-8) to libraries that open files themselves.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/OleAuto/Types.h"
#include "Platform/Win/LastError.h"

constexpr DWORD MAX_PATH = 260;

// ---- Drives ------------------------------------------------------------------------------------
// The folder a drive letter maps to, first found of:
//   1. the folder given to SetDriveFolder for that letter (tests);
//   2. the environment variable PLATFORM_DRIVE_<LETTER> (PLATFORM_DRIVE_C);
//   3. the folder given to SetDrivesFolder, or the environment variable PLATFORM_DRIVES_DIR,
//      followed by "/<letter>" (lower case);
//   4. $XDG_DATA_HOME/pdmsuite/drives/<letter>, $XDG_DATA_HOME defaulting to ~/.local/share.
// The result is native, absolute and without a trailing separator; empty for a non-letter.
std::wstring GetDriveFolder(wchar_t letter);
// A null value removes the setting.
void SetDriveFolder(wchar_t letter, std::optional<std::wstring> folder);
void SetDrivesFolder(std::optional<std::wstring> folder);

// ---- Mapping -----------------------------------------------------------------------------------
// The native absolute form of a path, by text only (no lookup): drive mapped, separators made "/",
// "." and ".." resolved; a trailing separator is kept. Empty (and the last error set) for an empty
// or unsupported path.
std::wstring GetFullPathName(std::wstring_view path);
// The platform's form: the full path into a buffer of `size` characters; returns its length, or
// the size needed (terminator included) when the buffer is too small, or 0 on failure. *filePart
// (optional) points at the name after the last separator inside the buffer.
DWORD GetFullPathName(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart);
// The native path this layer opens for `path`: the full path with each component looked up
// case-insensitively. Empty (and the last error set) for an unsupported path.
std::wstring ResolvePath(std::wstring_view path);

// ---- Tests on the file system ------------------------------------------------------------------
BOOL PathFileExists(LPCWSTR path);      // a file or a folder
BOOL PathIsDirectory(LPCWSTR path);     // a folder
bool PathFileExists(std::wstring_view path);
bool PathIsDirectory(std::wstring_view path);

// ---- Splitting and joining, with no length limits ----------------------------------------------
// The C runtime's splitting: drive is "X:" when the path's second character is ':'; dir runs up to
// and including the last separator ("\" or "/"), so it keeps its leading and trailing separators;
// fname is the rest up to its last '.'; ext is that '.' and what follows. A null pointer skips a part.
void _wsplitpath(std::wstring_view path, std::wstring* drive, std::wstring* dir, std::wstring* fname,
                 std::wstring* ext);
struct PathParts {
  std::wstring drive, dir, fname, ext;
};
PathParts SplitPath(std::wstring_view path);
// The C runtime's joining: drive's first letter and ':', dir followed by a separator when it has
// none at its end (the kind of separator dir already uses, "\" when it has none), fname, and ext
// with a '.' put in front when it lacks one. Empty parts are left out.
std::wstring _wmakepath(std::wstring_view drive, std::wstring_view dir, std::wstring_view fname,
                        std::wstring_view ext);
std::wstring MakePath(const PathParts& parts);

// ---- Text helpers ------------------------------------------------------------------------------
bool IsPathSeparator(wchar_t c);  // '\\' or '/'
// Whether the path is taken from the process's current folder: true for an empty path and for one
// that starts with neither a separator nor a drive letter and ':'.
bool PathIsRelative(std::wstring_view path);
// `more` appended to `path` with exactly one separator between them (the kind `path` already uses,
// "\" when it has none). An empty `path` gives `more`; an empty `more` leaves `path` as it is.
std::wstring PathCombine(std::wstring_view path, std::wstring_view more);
BOOL PathAppend(std::wstring& path, std::wstring_view more);
// The name after the last separator (the whole text when it has none).
std::wstring PathFindFileName(std::wstring_view path);
// The extension of the name, with its '.', or empty.
std::wstring PathFindExtension(std::wstring_view path);
// The name without its extension.
std::wstring PathFindBaseName(std::wstring_view path);
// Cuts the name after the last separator, and that separator unless it is a root ("C:\", "/").
// Returns whether something was removed.
BOOL PathRemoveFileSpec(std::wstring& path);
// Removes the extension of the name, if any.
void PathRemoveExtension(std::wstring& path);
// Appends a separator (the kind the path already uses, "\" when it has none) unless the path is
// empty or already ends with one.
void PathAddBackslash(std::wstring& path);
// Whether a name from outside (a server's reply, a file list) may stand as a file name inside a
// folder without leading out of it: not empty, not "." or "..", no separator of either kind and no
// ':' at all (so no drive).
bool IsPlainFileName(std::wstring_view name);
