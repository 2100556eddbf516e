/*
 * Builds folder paths that end in a separator. The program's folder is worked out from its file
 * path and kept once it is non-empty, so an empty result is worked out again on the next call.
 */
#include "Shared/Folders.h"

#include <string>

#include "Platform/Win/Env.h"

_bstr_t GetSpecialFolderPath(int csidl) {
  std::wstring path = GetSpecialFolder(csidl);
  if (path.empty()) return _bstr_t(L"");
  if (path.back() != L'\\') path += L'\\';
  return _bstr_t(path);
}

_bstr_t GetModuleFolder() {
  static _bstr_t kept;
  if (kept.length() != 0) return kept;
  std::wstring path = GetModuleFileName(nullptr);
  std::size_t last = path.find_last_of(L"\\/");
  kept = _bstr_t(last == std::wstring::npos ? std::wstring() : path.substr(0, last + 1));
  return kept;
}

_bstr_t GetParentFolder(const _bstr_t& folder) {
  std::wstring path = folder.str();
  std::size_t last = path.find_last_of(L"\\/");
  if (last == std::wstring::npos) return _bstr_t(L"");
  // Cuts off the trailing separator first, so the next search finds the one before the last name:
  // "C:\Suite\bin\" becomes "C:\Suite\bin", then "C:\Suite\".
  path.resize(last);
  last = path.find_last_of(L"\\/");
  if (last == std::wstring::npos) return _bstr_t(L"");
  return _bstr_t(path.substr(0, last + 1));
}
