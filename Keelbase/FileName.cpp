/*
 * Splits paths into their four parts with the C runtime's _wsplitpath and joins them back with
 * _wmakepath, so the parts always follow that split. Exists opens the file instead of only looking
 * at its name. MakeFilePath builds a path with BuildFilePath and then tests it with Exists.
 * DeleteFileW tries a plain delete first and clears the read-only attribute only when forced.
 */
#include "Keelbase/FileName.h"

#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"

namespace {

// A null pointer becomes an empty view, so the splitter gets an empty path instead of a null one.
std::wstring_view ViewOf(const wchar_t* s) { return s ? std::wstring_view(s) : std::wstring_view(); }

std::wstring BuildFilePath(const wchar_t* fullPath, const wchar_t* folderPath) {
  std::wstring name, ext;
  _wsplitpath(ViewOf(fullPath), nullptr, nullptr, &name, &ext);
  std::wstring drive, dir, lastName, lastExt;
  _wsplitpath(ViewOf(folderPath), &drive, &dir, &lastName, &lastExt);
  // The folder path's last component is a folder too.
  dir += lastName + lastExt;
  return _wmakepath(drive, dir, name, ext);
}

}  // namespace

void CFileName::Init() {
  m_drive.clear();
  m_dir.clear();
  m_name.clear();
  m_ext.clear();
}

void CFileName::Set(const wchar_t* path) {
  // Parts are emptied first, so a null path, or a path without drive or folder, leaves nothing of
  // an earlier path behind.
  Init();
  if (path == nullptr) return;
  _wsplitpath(path, &m_drive, &m_dir, &m_name, &m_ext);
}

bool CFileName::Exists() const { return Exists(_wmakepath(m_drive, m_dir, m_name, m_ext).c_str()); }

bool CFileName::Exists(const wchar_t* path) {
  if (path == nullptr || *path == L'\0') return false;
  if (PathIsDirectory(std::wstring_view(path))) return false;
  File file;
  // Read and write sharing let the open succeed while others have the file open; only a holder
  // that denies read sharing makes it fail.
  if (!file.Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING)) return false;
  file.Close();
  return true;
}

bool CFileName::MakeFilePath(std::wstring& result, const wchar_t* fullPath, const wchar_t* folderPath) {
  result = BuildFilePath(fullPath, folderPath);
  return Exists(result.c_str());
}

bool CFileName::MakeFilePath(wchar_t* result, std::size_t resultSize, const wchar_t* fullPath,
                             const wchar_t* folderPath) {
  if (result == nullptr || resultSize == 0) return false;
  const std::wstring built = BuildFilePath(fullPath, folderPath);
  // One more character is needed for the terminator: a 10-character path needs a resultSize of 11.
  if (built.size() + 1 > resultSize) {
    result[0] = L'\0';
    return false;
  }
  // copy writes no terminator, so the next line adds it.
  built.copy(result, built.size());
  result[built.size()] = L'\0';
  return Exists(result);
}

bool CFileName::DeleteFileW(const wchar_t* path, bool force) {
  if (path == nullptr || *path == L'\0') return false;
  if (::DeleteFile(path)) return true;
  if (!force) return false;
  // The attributes read here are written back unchanged if the second delete still fails.
  const DWORD attributes = GetFileAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;  // something else keeps the file
  if (!SetFileAttributes(path, attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
  if (::DeleteFile(path)) return true;
  SetFileAttributes(path, attributes);  // the file stays as it was
  return false;
}
