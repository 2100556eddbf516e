/*
 * Maps Windows-style and native paths to this machine's files, and provides the text-only path
 * helpers. SplitRoot picks the native root: a drive's folder, the empty root for "/", or the
 * current folder. Components then resolves "." and ".." in the rest of the path. FullPath joins
 * the two by text alone, while winlayer::NativePath also looks each component up without regard to
 * case. Drive folders come from process-wide settings under g_driveMutex, with environment
 * variables as fallback. The splitting, joining and name helpers only read the text and never
 * touch the file system.
 */
#include "Platform/Win/Path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cwctype>
#include <map>
#include <mutex>
#include <vector>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Internal.h"

namespace {

// Guards both drive settings below; GetDriveFolder copies what it needs under it and reads
// environment variables only after releasing it.
std::mutex g_driveMutex;
// Keyed by upper-case letter, so 'd' and 'D' share one entry; values are stored as given and have
// trailing separators stripped when read.
std::map<wchar_t, std::wstring> g_driveFolders;
// nullopt means no SetDrivesFolder setting, so PLATFORM_DRIVES_DIR and then XDG_DATA_HOME are
// consulted.
std::optional<std::wstring> g_drivesFolder;

// ASCII letters only, independent of locale; "1:" or an accented letter never counts as a drive.
bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
// Only the two-character prefix is tested, so "C:" alone and "C:name" both qualify.
bool HasDrive(std::wstring_view p) { return p.size() >= 2 && p[1] == L':' && IsDriveLetter(p[0]); }

// Stops at one character, so "/" stays "/" and "///" becomes "/", while "/a//" becomes "/a".
std::wstring StripTrailingSeparators(std::wstring s) {
  while (s.size() > 1 && IsPathSeparator(s.back())) s.pop_back();
  return s;
}

std::wstring HomeFolder() {
  // An empty HOME is treated like an unset one.
  if (auto home = GetEnvironmentVariable(L"HOME"); home && !home->empty()) return *home;
  return L"/root";
}

// The separator a path already uses: its last one, "\" when it has none.
wchar_t SeparatorOf(std::wstring_view path) {
  // `i-- > 0` runs i from size-1 down to 0 without wrapping the unsigned index.
  for (size_t i = path.size(); i-- > 0;) {
    if (IsPathSeparator(path[i])) return path[i];
  }
  return L'\\';
}

// Splits the path into its root (a native folder, without trailing '/') and the components after
// it, by text. False for an unsupported path (last error set).
bool SplitRoot(std::wstring_view path, std::wstring* root, std::wstring_view* rest) {
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // The long-path prefix "\\?\" adds nothing here.
  if (path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\') {
    // "\\?\C:\x" continues as "C:\x"; the prefix alone fails like an empty path.
    path.remove_prefix(4);
    if (path.empty()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
  }
  if (HasDrive(path)) {
    // An empty folder comes only from a non-letter, but the check keeps any empty answer from
    // mapping the drive onto the current folder.
    std::wstring folder = GetDriveFolder(path[0]);
    if (folder.empty()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    *root = folder == L"/" ? L"" : folder;
    *rest = path.substr(2);
    // The root "/" becomes empty so that joining "/" and a component gives "/a", not "//a". The
    // rest after "C:" may start without a separator: "C:part" reads like "C:\part", because
    // Components skips leading separators.
    return true;
  }
  // Tested only after the "\\?\" prefix and drive checks, so "\\?\C:\x" never reaches this point.
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
    SetLastError(ERROR_BAD_NETPATH);
    return false;
  }
  // One leading separator of either kind makes a native absolute path: the root stays empty and
  // the whole text is split.
  if (IsPathSeparator(path[0])) {
    root->clear();
    *rest = path;
    return true;
  }
  // A current folder longer than this buffer makes getcwd fail, which is reported as path not
  // found.
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  *root = StripTrailingSeparators(Utf8ToWide(buf));
  // A current folder of "/" also yields the empty root, for the same reason as the drive root.
  if (*root == L"/") root->clear();
  *rest = path;
  return true;
}

// Components of `rest` with "." dropped and ".." applied (never above the root).
std::vector<std::wstring> Components(std::wstring_view rest) {
  std::vector<std::wstring> parts;
  size_t i = 0;
  // Each pass skips a run of separators and takes the following name, so doubled or mixed
  // separators yield no empty components.
  while (i < rest.size()) {
    while (i < rest.size() && IsPathSeparator(rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !IsPathSeparator(rest[j])) ++j;
    if (j > i) {
      std::wstring_view comp = rest.substr(i, j - i);
      if (comp == L"..") {
        // ".." at the top is dropped rather than kept: "a\..\..\..\b" gives ["b"], so results
        // never climb above the root.
        if (!parts.empty()) parts.pop_back();
      } else if (comp != L".") {
        parts.emplace_back(comp);
      }
    }
    i = j;
  }
  return parts;
}

// Text-only mapping: the root joined with "/" and each component. Fails only where SplitRoot
// fails, and the last error is then left as SplitRoot set it.
bool FullPath(std::wstring_view path, std::wstring* out, bool keepTrailing) {
  std::wstring root;
  std::wstring_view rest;
  if (!SplitRoot(path, &root, &rest)) return false;
  std::wstring result = root;
  for (const auto& c : Components(rest)) {
    result += L'/';
    result += c;
  }
  // No root and no components, as for "/" or a drive mapped to "/", gives "/".
  if (result.empty()) result = L"/";
  // A trailing separator of the input is kept: "C:\a\.\b\" gives ".../a/b/". The back() test keeps
  // "/" from becoming "//". path.back() is valid here because SplitRoot rejects an empty path.
  if (keepTrailing && result.back() != L'/' && IsPathSeparator(path.back())) result += L'/';
  *out = std::move(result);
  return true;
}

bool Exists(const std::string& native) {
  struct stat st;
  // lstat does not follow links, so a link whose target is missing still counts as existing.
  return lstat(native.c_str(), &st) == 0;
}

}  // namespace

// ---- Drives ------------------------------------------------------------------------------------

std::wstring GetDriveFolder(wchar_t letter) {
  // Non-letters give an empty string, which SplitRoot reports as path not found.
  if (!IsDriveLetter(letter)) return {};
  // The upper-case form keys the settings map and names the environment variable; the lower-case
  // form names the default subfolder.
  wchar_t upper = static_cast<wchar_t>(std::towupper(letter));
  wchar_t lower = static_cast<wchar_t>(std::towlower(letter));
  std::optional<std::wstring> drives;
  {
    std::lock_guard<std::mutex> lock(g_driveMutex);
    if (auto it = g_driveFolders.find(upper); it != g_driveFolders.end()) {
      // A per-letter setting wins over everything else and is returned without any environment
      // lookup.
      return StripTrailingSeparators(it->second);
    }
    // Copies the drives setting so the lock is not held during the environment reads below.
    drives = g_drivesFolder;
  }
  // For 'e' this reads PLATFORM_DRIVE_E; an empty value counts as unset.
  if (auto v = GetEnvironmentVariable(std::wstring(L"PLATFORM_DRIVE_") + upper); v && !v->empty()) {
    return StripTrailingSeparators(*v);
  }
  // A SetDrivesFolder value takes precedence over PLATFORM_DRIVES_DIR.
  if (!drives) {
    if (auto v = GetEnvironmentVariable(L"PLATFORM_DRIVES_DIR"); v && !v->empty()) drives = *v;
  }
  if (!drives) {
    auto data = GetEnvironmentVariable(L"XDG_DATA_HOME");
    // Example: with XDG_DATA_HOME unset and HOME "/h", the base is "/h/.local/share" and drive C
    // maps to "/h/.local/share/pdmsuite/drives/c".
    std::wstring base = data && !data->empty() ? *data : HomeFolder() + L"/.local/share";
    drives = StripTrailingSeparators(base) + L"/pdmsuite/drives";
  }
  // Example: drives "/t/all/" and letter 'E' give "/t/all/e".
  return StripTrailingSeparators(*drives) + L'/' + lower;
}

void SetDriveFolder(wchar_t letter, std::optional<std::wstring> folder) {
  // Non-letters are ignored silently.
  if (!IsDriveLetter(letter)) return;
  wchar_t upper = static_cast<wchar_t>(std::towupper(letter));
  std::lock_guard<std::mutex> lock(g_driveMutex);
  if (folder) {
    // A set value replaces any earlier one for that letter.
    g_driveFolders[upper] = *folder;
  } else {
    g_driveFolders.erase(upper);
  }
}

void SetDrivesFolder(std::optional<std::wstring> folder) {
  std::lock_guard<std::mutex> lock(g_driveMutex);
  g_drivesFolder = std::move(folder);
}

// ---- Mapping -----------------------------------------------------------------------------------

std::wstring GetFullPathName(std::wstring_view path) {
  // Keeps a trailing separator; empty only on failure, because FullPath yields at least "/".
  std::wstring out;
  if (!FullPath(path, &out, true)) return {};
  return out;
}

DWORD GetFullPathName(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring full = GetFullPathName(std::wstring_view(path));
  // The last error was already set by SplitRoot.
  if (full.empty()) return 0;
  // The buffer needs room for the terminator: a 20-character path with size 20 returns 21, and
  // nothing is written.
  if (!buffer || size <= full.size()) return static_cast<DWORD>(full.size() + 1);
  full.copy(buffer, full.size());
  buffer[full.size()] = L'\0';
  if (filePart) {
    // filePart becomes null when the full path ends with '/', as for "C:\a\".
    size_t slash = full.find_last_of(L'/');
    *filePart = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
  }
  // Success returns the length without the terminator, unlike the too-small answer above.
  return static_cast<DWORD>(full.size());
}

std::wstring ResolvePath(std::wstring_view path) {
  std::string native;
  // On failure the last error is left as SplitRoot set it.
  if (!winlayer::NativePath(path, &native)) return {};
  return winlayer::FromNative(native);
}

namespace winlayer {

// Native paths are UTF-8, so the wide form is a plain conversion.
std::wstring FromNative(const std::string& native) { return Utf8ToWide(native); }

bool NativePath(std::wstring_view path, std::string* native) {
  std::wstring root;
  std::wstring_view rest;
  if (!SplitRoot(path, &root, &rest)) return false;
  std::string result = WideToUtf8(root);
  std::vector<std::wstring> comps = Components(rest);
  // The exact spelling is tried first, so an existing path costs one lstat and no folder scans.
  std::string exact = result;
  for (const auto& c : comps) {
    exact += '/';
    exact += WideToUtf8(c);
  }
  if (exact.empty()) exact.push_back('/');  // the root itself
  // A root with no components is returned even when that folder does not exist.
  if (Exists(exact) || comps.empty()) {
    *native = exact;
    return true;
  }
  // Walk the components, matching each without regard to case where the exact name is missing.
  bool lost = false;  // once a folder is missing, the rest is kept as written
  // result grows from the root one component at a time, so each lookup scans the folder already
  // resolved.
  for (const auto& c : comps) {
    std::string comp = WideToUtf8(c);
    std::string candidate = result + "/" + comp;
    // An exact name that exists wins over entries differing only in case. After the first miss,
    // lookups stop because nothing below a missing folder can exist.
    if (!lost && !Exists(candidate)) {
      // An empty answer means no entry of that folder matches without regard to case.
      std::string match = FindEntryNoCase(result, comp);
      if (!match.empty()) {
        candidate = result + "/" + match;
      } else {
        // Example: in "C:\suite\bin\New Folder\x.TXT", Suite and Bin are matched, "New Folder" is
        // not found, and both it and "x.TXT" keep their spelling.
        lost = true;
      }
    }
    result = std::move(candidate);
  }
  *native = result;
  // Succeeds even when the tail is missing, so callers can create new files under the name they
  // gave.
  return true;
}

}  // namespace winlayer

// ---- Tests on the file system ------------------------------------------------------------------

namespace {

// stat() of the path as this layer maps it; false with the last error set when nothing is there.
bool StatMapped(std::wstring_view path, struct stat* st) {
  std::string native;
  if (!winlayer::NativePath(path, &native)) return false;
  // Unlike Exists, stat follows links, so a link with a missing target counts as absent here.
  if (stat(native.c_str(), st) != 0) {
    winlayer::FailErrno(errno, native);
    return false;
  }
  return true;
}

}  // namespace

bool PathFileExists(std::wstring_view path) {
  struct stat st;
  return StatMapped(path, &st);
}

bool PathIsDirectory(std::wstring_view path) {
  struct stat st;
  // True only for a folder; a link to a folder also counts, since stat follows it.
  return StatMapped(path, &st) && S_ISDIR(st.st_mode);
}

// A null pointer gives FALSE; an empty string fails in SplitRoot, which sets ERROR_PATH_NOT_FOUND.
BOOL PathFileExists(LPCWSTR path) { return path && PathFileExists(std::wstring_view(path)) ? TRUE : FALSE; }
BOOL PathIsDirectory(LPCWSTR path) { return path && PathIsDirectory(std::wstring_view(path)) ? TRUE : FALSE; }

// ---- Splitting and joining ---------------------------------------------------------------------

void _wsplitpath(std::wstring_view path, std::wstring* drive, std::wstring* dir, std::wstring* fname,
                 std::wstring* ext) {
  std::wstring_view d;
  // Any character before ':' is taken as the drive, unlike HasDrive: "1:x" gives drive "1:".
  if (path.size() >= 2 && path[1] == L':') {
    d = path.substr(0, 2);
    path.remove_prefix(2);
  }
  size_t lastSep = std::wstring_view::npos;
  for (size_t i = path.size(); i-- > 0;) {
    if (IsPathSeparator(path[i])) {
      lastSep = i;
      break;
    }
  }
  // The folder keeps its trailing separator, so joining it with the name rebuilds the text.
  std::wstring_view folder = lastSep == std::wstring_view::npos ? std::wstring_view() : path.substr(0, lastSep + 1);
  std::wstring_view name = lastSep == std::wstring_view::npos ? path : path.substr(lastSep + 1);
  // The dot is searched in the name only: "C:\a.b\name" has no extension, and ".profile" gives an
  // empty fname with ext ".profile".
  size_t dot = name.find_last_of(L'.');
  std::wstring_view base = dot == std::wstring_view::npos ? name : name.substr(0, dot);
  std::wstring_view extension = dot == std::wstring_view::npos ? std::wstring_view() : name.substr(dot);
  // Each part is assigned, even when empty, so stale contents never survive.
  if (drive) drive->assign(d);
  if (dir) dir->assign(folder);
  if (fname) fname->assign(base);
  if (ext) ext->assign(extension);
}

PathParts SplitPath(std::wstring_view path) {
  PathParts p;
  _wsplitpath(path, &p.drive, &p.dir, &p.fname, &p.ext);
  return p;
}

std::wstring _wmakepath(std::wstring_view drive, std::wstring_view dir, std::wstring_view fname,
                        std::wstring_view ext) {
  std::wstring out;
  // Only the drive's first character is used, so "D" and "D:" both give "D:".
  if (!drive.empty()) {
    out += drive[0];
    out += L':';
  }
  if (!dir.empty()) {
    out += dir;
    // "/home/u/cache" gets '/', and "rel" gets '\' because it has no separator yet.
    if (!IsPathSeparator(dir.back())) out += SeparatorOf(dir);
  }
  out += fname;
  if (!ext.empty()) {
    // "txt" and ".txt" both give ".txt".
    if (ext[0] != L'.') out += L'.';
    out += ext;
  }
  return out;
}

std::wstring MakePath(const PathParts& parts) { return _wmakepath(parts.drive, parts.dir, parts.fname, parts.ext); }

// ---- Text helpers ------------------------------------------------------------------------------

bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool PathIsRelative(std::wstring_view path) {
  // An empty path counts as relative.
  if (path.empty()) return true;
  if (IsPathSeparator(path[0])) return false;
  const wchar_t d = path[0];
  const bool letter = (d >= L'A' && d <= L'Z') || (d >= L'a' && d <= L'z');
  // "C:x" is not relative even without a separator, matching SplitRoot's reading of it as "C:\x".
  return !(letter && path.size() >= 2 && path[1] == L':');
}

std::wstring PathCombine(std::wstring_view path, std::wstring_view more) {
  // An empty `path` returns `more` unchanged, leading separators included.
  if (path.empty()) return std::wstring(more);
  std::wstring out(path);
  if (more.empty()) return out;
  // The separator is chosen from `path` before `more` is attached.
  wchar_t sep = SeparatorOf(path);
  while (!more.empty() && IsPathSeparator(more.front())) more.remove_prefix(1);
  // Leading separators of `more` were stripped, so exactly one separator joins the parts. A `more`
  // made only of separators just adds one: "/x" and "\" give "/x/".
  if (!IsPathSeparator(out.back())) out += sep;
  out += more;
  return out;
}

BOOL PathAppend(std::wstring& path, std::wstring_view more) {
  // Always TRUE, since PathCombine cannot fail.
  path = PathCombine(path, more);
  return TRUE;
}

std::wstring PathFindFileName(std::wstring_view path) {
  for (size_t i = path.size(); i-- > 0;) {
    // The colon of a drive prefix ends the folder part too, so "C:part.prt" gives "part.prt".
    if (IsPathSeparator(path[i]) || (i == 1 && path[i] == L':' && HasDrive(path))) {
      return std::wstring(path.substr(i + 1));
    }
  }
  return std::wstring(path);
}

std::wstring PathFindExtension(std::wstring_view path) {
  std::wstring name = PathFindFileName(path);
  // Searches only the name, so dots in folder names are ignored.
  size_t dot = name.find_last_of(L'.');
  return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

std::wstring PathFindBaseName(std::wstring_view path) {
  std::wstring name = PathFindFileName(path);
  size_t dot = name.find_last_of(L'.');
  // "archive.tar.gz" gives "archive.tar": only the last extension goes.
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

BOOL PathRemoveFileSpec(std::wstring& path) {
  size_t sep = std::wstring::npos;
  for (size_t i = path.size(); i-- > 0;) {
    if (IsPathSeparator(path[i])) {
      sep = i;
      break;
    }
  }
  if (sep == std::wstring::npos) {
    // "C:name" becomes "C:", and TRUE is returned.
    if (HasDrive(path) && path.size() > 2) {
      path.resize(2);
      return TRUE;
    }
    // "" and a bare "C:" have nothing to remove; a plain "name" is cleared entirely.
    if (path.empty() || HasDrive(path)) return FALSE;
    path.clear();
    return TRUE;
  }
  // A separator at index 0 ("/x") or right after "C:" ("C:\b.txt") is a root and is kept: "/x"
  // gives "/" and "C:\b.txt" gives "C:\".
  bool isRoot = sep == 0 || (sep == 2 && HasDrive(path));
  size_t keep = isRoot ? sep + 1 : sep;
  // "C:\" or "/" alone already ends at the kept root, so nothing changes and FALSE is returned.
  if (keep == path.size()) return FALSE;
  path.resize(keep);
  return TRUE;
}

void PathRemoveExtension(std::wstring& path) {
  std::wstring ext = PathFindExtension(path);
  // The extension is always a suffix of the path, so cutting its length removes just it; with no
  // extension nothing changes.
  path.resize(path.size() - ext.size());
}

void PathAddBackslash(std::wstring& path) {
  // An empty path stays empty; "C:\a" gets '\' and "/home/u" gets '/'.
  if (!path.empty() && !IsPathSeparator(path.back())) path += SeparatorOf(path);
}

bool IsPlainFileName(std::wstring_view name) {
  // ':' is rejected anywhere, which excludes drive prefixes and names like "part.prt:stream".
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring_view::npos;
}
