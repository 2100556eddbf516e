/*
 * Checks a person's choice in the file and folder pickers and, when it is taken, stores it as full
 * paths. Relative names are joined to initialFolder using the folder's own separator style. Save
 * mode appends defaultExtension to names without one. Results are replaced only after every path
 * passes, so a refused choice leaves the earlier results and filterIndex as they were.
 */
#include "Platform/Ui/CommonDialogs.h"

namespace ui {

namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool IsAbsolute(const std::wstring& path) {
  if (path.empty()) return false;
  if (IsSeparator(path[0])) return true;
  // A drive colon in second place counts, so both "C:\x" and "C:x" are absolute.
  return path.size() >= 2 && path[1] == L':';  // a drive letter
}

// The folder's separator style: a backslash when the folder uses backslashes.
std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (IsSeparator(folder.back())) return folder + name;
  // "C:\docs" + "a.txt" gives "C:\docs\a.txt"; "/home" + "a.txt" gives "/home/a.txt".
  wchar_t sep = folder.find(L'\\') != std::wstring::npos ? L'\\' : L'/';
  return folder + sep + name;
}

bool HasExtension(const std::wstring& path) {
  std::size_t name = path.find_last_of(L"/\\");
  std::size_t dot = path.rfind(L'.');
  // The dot must come after the last separator and before the end, so "dir.v/file" and "file."
  // have none.
  return dot != std::wstring::npos && (name == std::wstring::npos || dot > name) &&
         dot + 1 < path.size();
}

}  // namespace

std::optional<std::wstring> FileDialog::Accept(const std::vector<std::wstring>& paths, int chosenFilter) {
  if (paths.empty()) return std::wstring(L"no file was chosen");
  if (paths.size() > 1 && (mode == Mode::Save || !allowMultiple))
    return std::wstring(L"the picker takes one file only");
  // A negative filter means none was chosen and skips this range check.
  if (chosenFilter >= 0 && chosenFilter >= static_cast<int>(filters.size()))
    return L"the picker has no filter " + std::to_wstring(chosenFilter);
  std::vector<std::wstring> chosen;
  for (const std::wstring& p : paths) {
    if (p.empty() || IsSeparator(p.back())) return L"'" + p + L"' is not a file name";
    std::wstring full = IsAbsolute(p) ? p : Join(initialFolder, p);
    if (mode == Mode::Save && !defaultExtension.empty() && !HasExtension(full))
      full += L"." + defaultExtension;
    chosen.push_back(std::move(full));
  }
  results = std::move(chosen);
  if (chosenFilter >= 0) filterIndex = chosenFilter;
  return std::nullopt;
}

std::optional<std::wstring> FolderDialog::Accept(const std::wstring& path) {
  if (path.empty()) return std::wstring(L"no folder was chosen");
  result = IsAbsolute(path) ? path : Join(initialFolder, path);
  return std::nullopt;
}

}  // namespace ui
