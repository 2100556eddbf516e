/*
 * Implements Windows-style environment, user name, temporary folder, special folder and module
 * path functions on top of POSIX calls. All reads and writes of the process environment done here
 * hold one mutex. A name matches its exact entry first, then any entry that equals it without
 * regard to case. The pointer-and-buffer forms check their arguments, call the wstring forms and
 * copy the result out with the Win32 size rules. A special folder comes from a test override map,
 * else a PLATFORM_ variable, else an XDG-based default, and it is created on every lookup. Module
 * paths come from /proc/self/exe and dladdr.
 */
#include "Platform/Win/Env.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Internal.h"
#include "Platform/Win/Path.h"

extern char** environ;

namespace {

// The mutex is built on first use, so callers during static initialisation still get a constructed
// one.
std::mutex& EnvMutex() {
  static std::mutex m;
  return m;
}

// The name of the environment entry that `name` refers to: the exact one, else the first that
// equals it without regard to case. Called under the lock.
std::optional<std::string> FindName(const std::string& name) {
  // Fast path: an entry with the exact spelling wins over any other spelling.
  if (std::getenv(name.c_str())) return name;
  std::wstring wanted = Utf8ToWide(name);
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // An entry with no '=' has no name to compare, so it is skipped.
    if (!eq) continue;
    std::string entry(*e, static_cast<size_t>(eq - *e));
    // Both sides are compared in wide form, and the spelling found in the environment is returned,
    // so that callers can pass it to getenv and unsetenv.
    if (EqualsNoCase(Utf8ToWide(entry), wanted)) return entry;
  }
  return std::nullopt;
}

// A '=' would split the "name=value" entry, and a NUL would cut the name short in the C calls.
bool ValidName(std::wstring_view name) { return !name.empty() && name.find(L'=') == std::wstring_view::npos && name.find(L'\0') == std::wstring_view::npos; }

// `size` counts characters including the terminator. On success the length without the terminator
// is returned, and on failure the length plus one. For "second" (6 characters), size 3 gives 7 and
// size 16 gives 6. A size equal to the length is too small, because it leaves no room for the NUL.
DWORD CopyOut(const std::wstring& value, LPWSTR buffer, DWORD size) {
  if (!buffer || size <= value.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<DWORD>(value.size() + 1);
  }
  value.copy(buffer, value.size());
  buffer[value.size()] = L'\0';
  return static_cast<DWORD>(value.size());
}

}  // namespace

// ---- Environment variables ---------------------------------------------------------------------

std::wstring ProgramSettingSuffix() {
  // Computed once per process. For example, "/usr/bin/my-server" becomes "MY_SERVER". Only ASCII
  // letters are upper-cased, and every other character that is not a letter or digit, non-ASCII
  // included, becomes '_'.
  static const std::wstring suffix = [] {
    std::wstring program = GetProgramFilePath();
    if (std::size_t slash = program.rfind(L'/'); slash != std::wstring::npos) program.erase(0, slash + 1);
    for (wchar_t& c : program) {
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
      else if (!((c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'))) c = L'_';
    }
    return program;
  }();
  return suffix;
}

std::optional<std::wstring> GetProgramSetting(std::wstring_view name) {
  const std::wstring suffix = ProgramSettingSuffix();
  // An empty suffix means the program path could not be read, and then only the plain name is
  // looked up.
  if (!suffix.empty())
    if (std::optional<std::wstring> own = GetEnvironmentVariable(std::wstring(name) + L"_" + suffix)) return own;
  return GetEnvironmentVariable(name);
}

std::optional<std::wstring> GetEnvironmentVariable(std::wstring_view name) {
  if (!ValidName(name)) {
    // A malformed name is reported as not found, the same as a missing variable.
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(EnvMutex());
  // The lock is held across FindName and getenv, so another thread cannot remove the entry between
  // finding it and reading it.
  auto found = FindName(WideToUtf8(name));
  if (!found) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return std::nullopt;
  }
  return Utf8ToWide(std::getenv(found->c_str()));
}

DWORD GetEnvironmentVariable(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto value = GetEnvironmentVariable(std::wstring_view(name));
  // The last error was already set by the view form.
  if (!value) return 0;
  return CopyOut(*value, buffer, size);
}

bool SetEnvironmentVariable(std::wstring_view name, std::optional<std::wstring_view> value) {
  // setenv takes C strings, so a value with an embedded NUL could not be stored whole.
  if (!ValidName(name) || (value && value->find(L'\0') != std::wstring_view::npos)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string n = WideToUtf8(name);
  std::lock_guard<std::mutex> lock(EnvMutex());
  // Other spellings of the same name go, so that one variable remains, as on Windows.
  while (auto existing = FindName(n)) {
    if (unsetenv(existing->c_str()) != 0) break;
  }
  // A null value only removes the variable.
  if (value && setenv(n.c_str(), WideToUtf8(*value).c_str(), 1) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

BOOL SetEnvironmentVariable(LPCWSTR name, LPCWSTR value) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return SetEnvironmentVariable(std::wstring_view(name),
                                value ? std::optional<std::wstring_view>(value) : std::nullopt)
             ? TRUE
             : FALSE;
}

// Scans once from left to right. For "%WIN_UNSET%WIN_A%", the unset name is copied as
// "%WIN_UNSET", and its closing '%' then opens "%WIN_A%", which becomes "alpha".
std::wstring ExpandEnvironmentStrings(std::wstring_view source) {
  std::wstring out;
  size_t i = 0;
  while (i < source.size()) {
    wchar_t c = source[i];
    if (c != L'%') {
      out += c;
      ++i;
      continue;
    }
    size_t close = source.find(L'%', i + 1);
    // A '%' with no closing partner is copied as it stands, together with the rest of the text.
    if (close == std::wstring_view::npos) {
      out.append(source.substr(i));
      break;
    }
    std::wstring_view name = source.substr(i + 1, close - i - 1);
    std::optional<std::wstring> value;
    // An empty name ("%%") is not looked up. The first '%' is kept and scanning resumes at the
    // second, which has no partner, so "%%" stays as written.
    if (!name.empty()) value = GetEnvironmentVariable(name);
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      // Not a variable: the '%' and the name stay, and the closing '%' may open the next one.
      out += L'%';
      out.append(name);
      i = close;
    }
  }
  return out;
}

DWORD ExpandEnvironmentStrings(LPCWSTR source, LPWSTR buffer, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring value = ExpandEnvironmentStrings(std::wstring_view(source));
  DWORD needed = static_cast<DWORD>(value.size() + 1);
  // When the buffer is too small, nothing is copied and the size needed is still returned. A null
  // buffer or a size of 0 is a pure size query and sets no error.
  if (buffer && size >= needed) {
    value.copy(buffer, value.size());
    buffer[value.size()] = L'\0';
  } else if (buffer && size > 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
  }
  return needed;
}

std::vector<std::string> winlayer::SnapshotEnvironment() {
  std::lock_guard<std::mutex> lock(EnvMutex());
  std::vector<std::string> out;
  // Copying under the lock gives one consistent snapshot, even while other threads set variables.
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

// ---- The logged-on user ------------------------------------------------------------------------

std::wstring GetUserName() {
  // An empty PLATFORM_USER_NAME is ignored, the same as an unset one.
  if (auto setting = GetEnvironmentVariable(L"PLATFORM_USER_NAME"); setting && !setting->empty()) return *setting;
  std::string name;
  // sysconf returns -1 when it has no limit, and then a 16384-byte buffer is used.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  // The effective user is looked up, so a process running setuid reports the account it acts as.
  if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    name = found->pw_name;
  if (name.empty()) {
    // USER is read only when the account database gave no name.
    if (auto user = GetEnvironmentVariable(L"USER")) return *user;
  }
  return Utf8ToWide(name);
}

BOOL GetUserName(LPWSTR buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::wstring name = GetUserName();
  // *size counts the NUL, so a buffer exactly as long as the name is too small. For a 9-character
  // name, *size becomes 10.
  if (!buffer || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  name.copy(buffer, name.size());
  buffer[name.size()] = L'\0';
  *size = static_cast<DWORD>(name.size() + 1);
  // Success clears the last error explicitly, so callers do not see a stale error.
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ---- The temporary folder ----------------------------------------------------------------------

std::wstring GetTempPath() {
  std::wstring folder;
  // TMP comes before TEMP. A value whose full path cannot be formed falls through to the next
  // variable, and then to /tmp.
  for (const wchar_t* name : {L"TMP", L"TEMP"}) {
    if (auto v = GetEnvironmentVariable(name); v && !v->empty()) {
      folder = GetFullPathName(*v);
      if (!folder.empty()) break;
    }
  }
  if (folder.empty()) folder = L"/tmp";
  // `folder` is never empty at this point, so back() always has a character to read.
  if (folder.back() != L'/') folder += L'/';
  return folder;
}

DWORD GetTempPath(DWORD size, LPWSTR buffer) { return CopyOut(GetTempPath(), buffer, size); }

// ---- Special folders ---------------------------------------------------------------------------

namespace {

// Test overrides, keyed by the CSIDL with CSIDL_FLAG_CREATE removed.
std::mutex g_folderMutex;
std::map<int, std::wstring> g_folders;

// The XDG variable is used when it is set and non-empty. Otherwise HOME plus the fallback is used,
// with "/root" when HOME is missing or empty.
std::wstring HomeBased(const wchar_t* xdgName, const wchar_t* fallback) {
  if (auto v = GetEnvironmentVariable(xdgName); v && !v->empty()) return *v;
  auto home = GetEnvironmentVariable(L"HOME");
  return (home && !home->empty() ? *home : std::wstring(L"/root")) + fallback;
}

std::wstring SpecialFolderSetting(int csidl) {
  {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    if (auto it = g_folders.find(csidl); it != g_folders.end()) return it->second;
  }
  const wchar_t* var = nullptr;
  const wchar_t* leaf = nullptr;
  bool config = false;
  switch (csidl) {
    case CSIDL_APPDATA: var = L"PLATFORM_APPDATA"; leaf = L"AppData"; config = true; break;
    case CSIDL_LOCAL_APPDATA: var = L"PLATFORM_LOCAL_APPDATA"; leaf = L"LocalAppData"; break;
    case CSIDL_PERSONAL: var = L"PLATFORM_DOCUMENTS"; leaf = L"Documents"; break;
    case CSIDL_PROGRAM_FILES: var = L"PLATFORM_PROGRAM_FILES"; leaf = L"Program Files"; break;
    case CSIDL_COMMON_APPDATA: var = L"PLATFORM_COMMON_APPDATA"; leaf = L"ProgramData"; break;
    // An unknown CSIDL gives an empty setting, which GetSpecialFolder reports as
    // ERROR_INVALID_PARAMETER.
    default: return {};
  }
  if (auto v = GetEnvironmentVariable(var); v && !v->empty()) return *v;
  // Only roaming application data goes under the config home. Every other folder goes under the
  // data home.
  std::wstring base = config ? HomeBased(L"XDG_CONFIG_HOME", L"/.config") : HomeBased(L"XDG_DATA_HOME", L"/.local/share");
  return PathCombine(base, std::wstring(L"pdmsuite/") + leaf);
}

}  // namespace

std::wstring GetSpecialFolder(int csidl) {
  // The create flag is removed because the folder is created in every case.
  std::wstring setting = SpecialFolderSetting(csidl & ~CSIDL_FLAG_CREATE);
  if (setting.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  // Windows-style settings are mapped here: "set\by\test" under a test folder comes back with '/'
  // separators.
  std::wstring full = GetFullPathName(setting);
  if (full.empty()) return {};
  while (full.size() > 1 && full.back() == L'/') full.pop_back();
  // A folder that cannot be created gives an empty result, with the last error left by
  // EnsureDirectory.
  if (!EnsureDirectory(full)) return {};
  return ResolvePath(full);
}

void SetSpecialFolder(int csidl, std::optional<std::wstring> folder) {
  std::lock_guard<std::mutex> lock(g_folderMutex);
  if (folder) {
    g_folders[csidl & ~CSIDL_FLAG_CREATE] = *folder;
  } else {
    g_folders.erase(csidl & ~CSIDL_FLAG_CREATE);
  }
}

HRESULT SHGetFolderPath(HWND, int csidl, HANDLE, DWORD, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  // The output is cleared first, so every failure leaves an empty string in `path`.
  path[0] = L'\0';
  std::wstring folder = GetSpecialFolder(csidl);
  // ERROR_INVALID_PARAMETER comes from an unknown CSIDL and becomes E_INVALIDARG. Any other
  // failure becomes E_FAIL.
  if (folder.empty()) return GetLastError() == ERROR_INVALID_PARAMETER ? E_INVALIDARG : E_FAIL;
  // MAX_PATH includes the terminator, so a path of exactly MAX_PATH characters does not fit.
  if (folder.size() >= MAX_PATH) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return E_FAIL;
  }
  folder.copy(path, folder.size());
  path[folder.size()] = L'\0';
  return S_OK;
}

BOOL SHGetSpecialFolderPath(HWND owner, LPWSTR path, int csidl, BOOL) {
  return SUCCEEDED(SHGetFolderPath(owner, csidl, nullptr, SHGFP_TYPE_CURRENT, path)) ? TRUE : FALSE;
}

// ---- The running program and its libraries -----------------------------------------------------

std::wstring GetProgramFilePath() {
  char buf[4096];
  // readlink does not add a NUL, so the length returned decides how much of `buf` is used.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) {
    winlayer::FailErrno(errno);
    return {};
  }
  return Utf8ToWide(std::string_view(buf, static_cast<size_t>(n)));
}

HMODULE GetModuleHandleFromAddress(const void* address) {
  Dl_info info{};
  // The load base of the module stands as its handle. GetModuleFileName later passes that base
  // back to dladdr, which resolves it to the same module.
  if (!address || dladdr(address, &info) == 0 || !info.dli_fbase) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return info.dli_fbase;
}

std::wstring GetModuleFilePathOf(const void* address) {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  // The program itself may be reported without a name, or by the bare name it was started with.
  if (!info.dli_fname || !std::strchr(info.dli_fname, '/')) return GetProgramFilePath();
  // The program itself may be reported by the name it was started with: take the real path.
  char* real = realpath(info.dli_fname, nullptr);
  if (!real) {
    winlayer::FailErrno(errno);
    return {};
  }
  std::wstring path = Utf8ToWide(real);
  std::free(real);
  return path;
}

std::wstring GetModuleFileName(HMODULE module) {
  // A null handle means the running program, read from /proc/self/exe.
  return module ? GetModuleFilePathOf(module) : GetProgramFilePath();
}

DWORD GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size) {
  std::wstring path = GetModuleFileName(module);
  if (path.empty()) return 0;
  // A size of 0 cannot even hold the terminator.
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Truncation copies size - 1 characters and a NUL, and returns `size`. With a 4-character
  // buffer, 3 characters are copied and 4 is returned.
  if (path.size() >= size) {
    path.copy(buffer, size - 1);
    buffer[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  path.copy(buffer, path.size());
  buffer[path.size()] = L'\0';
  return static_cast<DWORD>(path.size());
}
