// The folders configuration is read from. Every folder returned ends with a path separator, so
// names can be appended directly; a folder that cannot be found is an empty text. Paths of any
// length are supported, also beyond 260 characters.
#pragma once

#include "Platform/OleAuto/OleAuto.h"

// A shell special folder (CSIDL_APPDATA, ...) followed by "\", or empty when the system has none.
_bstr_t GetSpecialFolderPath(int csidl);
// The folder of the running program's file (not of a library), up to and including its last "\"
// or "/". Worked out once and kept for the life of the process.
_bstr_t GetModuleFolder();
// The parent of a folder path that ends with a separator ("C:\Suite\bin\" gives "C:\Suite\"), with
// its trailing separator; empty when there is no parent ("C:\" gives ""). "/" counts like "\".
_bstr_t GetParentFolder(const _bstr_t& folder);
