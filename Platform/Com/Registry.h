// The registry: keys and values under three predefined roots, with the platform's entry points.
//
// Each root is kept in one UTF-8 text file in the registry folder (PLATFORM_REGISTRY_DIR, else
// $XDG_CONFIG_HOME/pdmsuite/registry, else ~/.config/pdmsuite/registry), with a journal beside it of
// the changes made since the file was written. Every change is made under an advisory lock on the
// root's lock file: what other processes changed is read in, and the change is appended to the
// journal as one record, flushed to the disk before the call returns; so its cost does not grow
// with the registry. From time to time the journal is folded into the file, which is then written
// whole as a durable replace (Platform/Win/Replace.h). A reader never sees half a change, a crash or
// a power cut never loses an acknowledged one nor leaves a torn file, and two writers (threads or
// processes) never lose each other's changes. Reads pick up changes made by other processes at
// once. Key and value names are case-insensitive and keep the letter case they were created with.
// Registry.cpp describes the files.
#pragma once

#include <string>
#include <vector>

#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Types.h"

struct RegistryKeyHandle;
using HKEY = RegistryKeyHandle*;
using REGSAM = DWORD;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000});
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
// A list of texts: each text followed by a NUL, and one more NUL after the last.
constexpr DWORD REG_MULTI_SZ = 7;

// Access rights are accepted and not enforced.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Results beyond those of HResult.h.
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_CANTREAD = 1012;          // the root's file cannot be read
constexpr DWORD ERROR_CANTWRITE = 1013;         // the root's file cannot be written; nothing changed
constexpr DWORD ERROR_REGISTRY_CORRUPT = 1015;  // the root's file is malformed; it is left untouched
constexpr DWORD ERROR_KEY_DELETED = 1018;       // the open key has been deleted meanwhile

// `subKey` may name several levels ("CLSID\{...}\InprocServer32"); null or empty means the key
// itself. Names must not contain control characters.
LONG RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM sam,
                    void* security, HKEY* result, DWORD* disposition);
LONG RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, HKEY* result);
LONG RegCloseKey(HKEY key);
// String data is wchar_t text; its size in bytes counts the terminating NUL (one is added when
// missing). A null or empty name is the key's default value.
LONG RegSetValueEx(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD cbData);
// With data null, *cbData receives the size needed; a buffer too small gives ERROR_MORE_DATA and the
// size needed.
LONG RegQueryValueEx(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* cbData);
LONG RegDeleteValue(HKEY key, LPCWSTR valueName);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise).
LONG RegDeleteKey(HKEY key, LPCWSTR subKey);
// Deletes the key and everything under it; with subKey null, empties the key itself.
LONG RegDeleteTree(HKEY key, LPCWSTR subKey);
// Subkeys come in name order (case-insensitive), values in the order they were created.
// *cchName counts characters without the NUL on return, with it on input.
LONG RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, DWORD* cchName, DWORD* reserved, LPWSTR keyClass,
                  DWORD* cchClass, void* lastWriteTime);
LONG RegEnumValue(HKEY key, DWORD index, LPWSTR name, DWORD* cchName, DWORD* reserved, DWORD* type, BYTE* data,
                  DWORD* cbData);

// ---- Conveniences ------------------------------------------------------------------------------
// A string value (REG_SZ or REG_EXPAND_SZ, unexpanded) of key\subKey; ERROR_INVALID_DATA for a value of
// another type.
LONG RegGetString(HKEY key, const std::wstring& subKey, const std::wstring& valueName, std::wstring* out);
LONG RegGetDword(HKEY key, const std::wstring& subKey, const std::wstring& valueName, DWORD* out);
// Create key\subKey as needed and set the value.
LONG RegSetString(HKEY key, const std::wstring& subKey, const std::wstring& valueName, const std::wstring& value,
                  DWORD type = REG_SZ);
LONG RegSetDword(HKEY key, const std::wstring& subKey, const std::wstring& valueName, DWORD value);
// A REG_MULTI_SZ value as its list of texts (ERROR_INVALID_DATA for another type), and the writer
// that stores a list so (an empty list is the two NULs alone; a text must not hold a NUL).
LONG RegGetMultiString(HKEY key, const std::wstring& subKey, const std::wstring& valueName,
                       std::vector<std::wstring>* out);
LONG RegSetMultiString(HKEY key, const std::wstring& subKey, const std::wstring& valueName,
                       const std::vector<std::wstring>& texts);
bool RegKeyExists(HKEY key, const std::wstring& subKey);

// The registry folder. Setting it (tests do) drops what was read from the former one.
void SetRegistryFolder(const std::string& path);
std::string GetRegistryFolder();
// Why the calling thread's last registry call that failed on the registry's files failed (the file
// or folder and the system's reason), for messages; ERROR_CANTREAD, ERROR_CANTWRITE and
// ERROR_REGISTRY_CORRUPT come with one.
std::string GetLastRegistryFileError();
// Forgets everything read from the files, as if the process had started anew.
void RegistryDropCache();
