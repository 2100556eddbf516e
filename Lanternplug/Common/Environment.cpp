/*
 * Works out where the product keeps its files and adds path, file, registry, XML-status, font and
 * help helpers. The files are the per-user profile root, the folders named by string keys beneath
 * it or beside the running module, and the Office temporary, work and log folders. One lazily
 * built State, guarded by its mutex, caches the profile root, a test override for the module path,
 * and the three Office folders that CreateOfficeFolders records for strTempDir, strWorkDir and
 * strLogDir. GetAppDataRoot feeds myDir, which CreateOfficeFolders and DeleteTemporaryFiles call
 * in turn. Late-bound COM calls go through FileSystem and Invoke, and Raise turns a failure into a
 * _com_error carrying a description.
 */
#include "Lanternplug/Common/Environment.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Dialog.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/Process.h"
#include "Platform/Xml/Dom.h"

namespace {

// Folder name of the per-user profile, looked for directly under the application-data folder and,
// as the copy source, under the all-users profile.
constexpr wchar_t kProfileFolder[] = L"OXAPLM";
// Sub-folder of the profile root that holds the Office Temp, Work and Log folders; only its
// children are created in this file, never the folder itself.
constexpr wchar_t kOfficeFolder[] = L"ZARoderi2000";

// Shared by every function below; each write takes mu, and the cached values last until
// ResetForTesting or SetLibraryPathForTesting changes them.
struct State {
  std::mutex mu;
  std::optional<std::wstring> root;  // the cached profile root
  // When engaged, it replaces the module lookup in LibraryPath, even as an empty string, which
  // then makes LibraryFolder empty and myDir raise.
  std::optional<std::wstring> libraryPath;
  // Empty until CreateOfficeFolders stores the resolved folders, each ending with a backslash as
  // myDir returns it.
  std::wstring tempDir, workDir, logDir;
};

// A function-local static, so the state is built on first use, and the language makes that
// initialisation thread-safe.
State& S() {
  static State state;
  return state;
}

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

// Only a backslash counts as already terminated, so an empty path becomes "\" (what myDir gives
// for an unknown key), and a path ending in "/" still gets "\" added.
std::wstring WithBackslash(std::wstring path) {
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path;
}

// Keeps at least one character, so "\" survives; e.g. "C:\p\ZARoderi2000\Temp\" becomes
// "C:\p\ZARoderi2000\Temp" for CreateDirectory.
std::wstring TrimSeparators(std::wstring path) {
  while (path.size() > 1 && IsSep(path.back())) path.pop_back();
  return path;
}

// Attaches the description and the source "modEnvironment" through an error-info object; if that
// object cannot be made, the error is thrown without info. The true argument makes the _com_error
// take its own reference, which balances the release done by the ComPtr.
[[noreturn]] void Raise(HRESULT hr, const std::wstring& description) {
  ComPtr<ICreateErrorInfo> create;
  ComPtr<IErrorInfo> info;
  if (SUCCEEDED(CreateErrorInfo(create.put()))) {
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    create->SetSource(const_cast<LPOLESTR>(L"modEnvironment"));
    create->QueryInterface(IErrorInfo::kIid, reinterpret_cast<void**>(info.put()));
  }
  throw _com_error(hr, info.get(), true);
}

// "Scripting.FileSystemObject", or null when it cannot be created.
ComPtr<IDispatch> FileSystem() {
  CLSID clsid{};
  ComPtr<IDispatch> fso;
  // An unknown ProgID and a failed creation both give null, and each caller decides whether to
  // report it: GetFolderPath shows a box, while FileExists and GetParentFolderName stay quiet.
  if (FAILED(CLSIDFromProgID(L"Scripting.FileSystemObject", &clsid))) return nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(fso.put())))) return nullptr;
  return fso;
}

// Every late-bound call in this file goes through here. A null object yields E_POINTER without a
// call, so callers can chain steps on hr alone. On failure the thread's error info is cleared, so
// a later GetErrorInfo cannot pick up a stale description. Callers check hr before trusting
// result.vt.
_variant_t Invoke(IDispatch* d, const wchar_t* name, WORD flags, std::initializer_list<_variant_t> args, HRESULT* hr) {
  _variant_t result;
  *hr = d ? DispatchInvoke(d, name, flags, args, &result) : E_POINTER;
  if (FAILED(*hr)) SetErrorInfo(0, nullptr);
  return result;
}

}  // namespace

// ---- officecore ------------------------------------------------------------------------------------

namespace officecore {

// The lock covers only the override check; the module lookup runs unlocked. The address of
// LibraryPath itself selects the module this code is linked into, so the add-in library and the
// host each report their own file.
std::wstring LibraryPath() {
  {
    std::lock_guard lock(S().mu);
    if (S().libraryPath) return *S().libraryPath;
  }
  return GetModuleFilePathOf(reinterpret_cast<const void*>(&LibraryPath));
}

std::wstring LibraryFolder() {
  std::wstring folder = LibraryPath();
  // An empty module path is returned as is, which myDir treats as "folder unknown".
  if (folder.empty()) return {};
  PathRemoveFileSpec(folder);
  return folder;
}

std::wstring LibraryBaseName() {
  std::wstring name = PathFindBaseName(LibraryPath());
  // rfind from position 0 is a case-sensitive prefix test: "libLanternplug" loses "lib", "LIBx"
  // keeps it.
  if (name.rfind(L"lib", 0) == 0) name = name.substr(3);
  return name;
}

// Upper-casing makes the test ignore case: "LANTERNPLUG.dll" and "libLanternplug.so" give true,
// "libOtherPlug.so" gives false.
bool IsProjectBuild() { return ToUpper(LibraryBaseName()) == L"LANTERNPLUG"; }

std::wstring DefaultTitle() { return ToUpper(LibraryBaseName()) == L"LANTERNHOST" ? L"VixOffice" : L"VixOfficeAddin"; }

void SetLibraryPathForTesting(std::optional<std::wstring> path) {
  std::lock_guard lock(S().mu);
  S().libraryPath = std::move(path);
}

// Leaves the library-path override alone; only the cached root and Office folders are forgotten,
// so the next GetAppDataRoot computes again.
void ResetForTesting() {
  std::lock_guard lock(S().mu);
  S().root.reset();
  S().tempDir.clear();
  S().workDir.clear();
  S().logDir.clear();
}

}  // namespace officecore

// ---- modEnvironment ----------------------------------------------------------------------------------

namespace modEnvironment {

std::wstring GetSpecialFolder(int csidl) {
  wchar_t path[MAX_PATH];
  // With the last argument FALSE a missing folder is not created; failure gives empty.
  if (!SHGetSpecialFolderPath(0, path, csidl, FALSE)) return {};
  std::wstring folder = path;
  std::size_t nul = folder.find(L'\0');
  if (nul != std::wstring::npos) folder.resize(nul);
  return folder.empty() ? std::wstring() : folder + L"\\";
}

std::wstring GetLogonUserName() {
  wchar_t buffer[100];
  DWORD size = 100;
  // size counts the terminator; a name that does not fit the 100 characters makes GetUserName fail
  // and gives empty.
  if (!GetUserName(buffer, &size)) return {};
  return std::wstring(buffer);
}

std::wstring GetAllUsersAppData() {
  // Both sides are lowered, so the match ignores case, and the result stays lower case except for
  // the inserted "All Users".
  std::wstring folder = ToLower(GetSpecialFolder(CSIDL_APPDATA));
  std::wstring user = ToLower(GetLogonUserName());
  if (user.empty()) return folder;
  // The user's name only as a whole path component; a component that is the name with a suffix
  // (a domain-qualified profile folder, "name.domain") is cut back to the name.
  std::size_t start = 0;
  // Walks the components split at "\" or "/". start == size covers a final empty component, and
  // start = end + 1 then passes the size and ends the loop.
  while (start <= folder.size()) {
    std::size_t end = start;
    while (end < folder.size() && !IsSep(folder[end])) ++end;
    std::wstring component = folder.substr(start, end - start);
    if (component == user || (component.rfind(user + L".", 0) == 0)) {
      // The first matching component is replaced, e.g. "c:/users/user.corp/appdata\" with user
      // "user" gives "c:/users/All Users/appdata\"; "userx" and "myuser" never match, because a
      // suffix must start with a dot.
      return folder.substr(0, start) + L"All Users" + folder.substr(end);
    }
    start = end + 1;
  }
  return folder;
}

std::wstring GetFolderPath(std::wstring_view path) {
  // Reading the Path of the folder object gives the spelling stored on disk, so "client home"
  // comes back as "Client Home"; a missing folder makes GetFolder fail and gives empty.
  ComPtr<IDispatch> fso = FileSystem();
  // Only a missing runtime is reported, with a stop icon brought to the foreground; every other
  // failure is silent.
  if (!fso) {
    MessageBox(0,
               L"Unable to invoke Microsoft Scripting Runtime (sccrun.dll).\r\nThe component may be missing or unregistered.",
               L"VIX (modEnvironment)", MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
    return {};
  }
  HRESULT hr;
  // The temporary wstring lives to the end of the statement, and _variant_t copies it into a BSTR.
  _variant_t folder = Invoke(fso, L"GetFolder", DISPATCH_METHOD, {_variant_t(std::wstring(path).c_str())}, &hr);
  if (FAILED(hr) || folder.vt != VT_DISPATCH) return {};
  _variant_t p = Invoke(folder.pdispVal, L"Path", DISPATCH_PROPERTYGET, {}, &hr);
  return SUCCEEDED(hr) && p.vt == VT_BSTR ? BstrToWstring(p.bstrVal) : std::wstring();
}

// The cache check and the store run under separate lock scopes, so locating or copying the profile
// happens without holding mu.
std::wstring GetAppDataRoot() {
  {
    std::lock_guard lock(S().mu);
    if (S().root) return *S().root;
  }
  std::wstring a;
  // APPDATA wins when set and non-empty; the special-folder fallback ends with a backslash, which
  // leaves the name below empty and selects "\Application Data\".
  if (auto env = GetEnvironmentVariable(L"APPDATA"); env && !env->empty()) a = *env;
  else a = GetSpecialFolder(CSIDL_APPDATA);
  // The application-data folder's own name, framed by backslashes.
  std::wstring last = a;
  std::size_t sep = last.find_last_of(L"\\/");
  if (sep != std::wstring::npos) last = last.substr(sep + 1);
  while (!last.empty() && iswspace(last.front())) last.erase(last.begin());
  while (!last.empty() && iswspace(last.back())) last.pop_back();
  std::wstring n = last.empty() ? std::wstring(L"\\Application Data\\") : L"\\" + last + L"\\";

  std::wstring r = a + L"\\" + kProfileFolder;
  std::wstring root;
  // Cleared only after a failed profile copy, so that case returns empty and is tried again on the
  // next call.
  bool cache = true;
  if (FolderExists(r)) {
    root = r + L"\\";
  } else {
    std::wstring s;
    if (auto env = GetEnvironmentVariable(L"ALLUSERSPROFILE"); env && !env->empty()) {
      s = *env;
    } else {
      s = GetAllUsersAppData();
      // GetAllUsersAppData already names the application-data folder itself, so only one separator
      // goes between it and kProfileFolder.
      n = L"\\";
    }
    std::wstring common = s + n + kProfileFolder;
    if (FolderExists(common)) {
      // The all-users profile becomes the user's own copy.
      HRESULT hr = E_FAIL;
      if (ComPtr<IDispatch> fso = FileSystem())
        Invoke(fso, L"CopyFolder", DISPATCH_METHOD, {_variant_t(common.c_str()), _variant_t(r.c_str()), _variant_t(true)}, &hr);
      if (SUCCEEDED(hr)) {
        root = r + L"\\";
      } else {
        MessageBox(0, L"Unable to create user profile copy", officecore::DefaultTitle(), MB_OK);
        cache = false;
      }
    } else {
      std::wstring home;
      // GetFolderPath corrects the spelling and gives empty for a missing folder, so an unset
      // variable and a missing folder both yield a root of "\" alone.
      if (auto env = GetEnvironmentVariable(L"VIX_CLIENT_HOME")) home = GetFolderPath(*env);
      root = home + L"\\";
    }
  }
  if (cache) {
    std::lock_guard lock(S().mu);
    S().root = root;
  }
  return root;
}

std::wstring myDir(std::wstring_view key) {
  std::wstring path;
  // Captures path by reference, so the error text shows the path computed so far: empty for
  // RELEASE_DIR and HELP_DIR, which skip GetAppDataRoot, and the root for other keys.
  auto library = [&]() {
    std::wstring folder = officecore::LibraryFolder();
    if (folder.empty()) Raise(kFolderError, L"could not find application data folder:" + path);
    return folder;
  };
  const bool release = key == L"RELEASE_DIR" || key == L"HELP_DIR";
  std::wstring root = release ? std::wstring() : GetAppDataRoot();
  path = release ? library() + L"\\" : root;
  // A root of "" (failed copy) or "\" (no profile, no client home) counts as none. Then only the
  // VIX_OFFICE folders move beside the module, e.g. to "<module folder>\Temp\", while CACHE_DIR
  // gives "\cache\".
  const bool shortRoot = root.size() < 2;
  auto office = [&](const wchar_t* sub) {
    if (shortRoot) return library() + (sub ? std::wstring(L"\\") + sub : std::wstring());
    // The root ends with a backslash here, so kOfficeFolder joins it directly.
    return root + kOfficeFolder + (sub ? std::wstring(L"\\") + sub : std::wstring());
  };
  // These keep the initial path, the root or for RELEASE_DIR the module folder; APP_PATH has
  // already computed the root above but replaces it.
  if (key == L"RELEASE_DIR" || key == L"APP_DATA_ROOT_DIR" || key == L"APP_PATH") {
    if (key == L"APP_PATH") path = library() + L"\\";
  } else if (key == L"CACHE_DIR") {
    path = root + L"cache";
  } else if (key == L"CONFIG_DIR") {
    path = root + L"config";
  } else if (key == L"DOWNLOAD_DIR") {
    path = root + L"config\\download";
  } else if (key == L"ADDINS_DIR") {
    path = root + L"config\\addins";
  } else if (key == L"SETTINGS_DIR") {
    path = root + L"config\\settings";
  } else if (key == L"REPORTS_DIR") {
    path = root + L"config\\reports";
  } else if (key == L"CONNECTIONS_DIR") {
    path = root + L"connections";
  } else if (key == L"TEMP_DIR") {
    path = root + L"temp";
  } else if (key == L"HELP_DIR") {
    path = library() + L"\\help";
  } else if (key == L"VIX_OFFICE_APP_DIR") {
    path = office(nullptr);
  } else if (key == L"VIX_OFFICE_TEMP_DIR") {
    path = office(L"Temp");
  } else if (key == L"VIX_OFFICE_WORK_DIR") {
    path = office(L"Work");
  } else if (key == L"VIX_OFFICE_LOG_DIR") {
    path = office(L"Log");
  } else if (key == L"VIX_OFFICE_HELP_DIR") {
    path = library() + L"\\Help";
  } else {
    // An unknown key, or one in other letter case, ends as "\" after WithBackslash.
    path.clear();
  }
  return WithBackslash(path);
}

}  // namespace modEnvironment

// ---- mGlobals ------------------------------------------------------------------------------------------

namespace mGlobals {

std::wstring GetFileExtension(std::wstring_view path) {
  // Takes everything after the last '.' anywhere in the string; without one the whole path comes
  // back, e.g. "README" gives "README".
  std::size_t dot = path.rfind(L'.');
  return std::wstring(dot == std::wstring_view::npos ? path : path.substr(dot + 1));
}

bool IsOfficeFile(std::wstring_view path) {
  std::wstring ext = ToLower(GetFileExtension(path));
  for (const wchar_t* known : {L"doc", L"dot", L"xls", L"xlt", L"ppt", L"pps", L"pot", L"msg"})
    if (ext == known) return true;
  return ext == L"mpp" && officecore::IsProjectBuild();
}

std::wstring GetFolder(std::wstring_view path) {
  // The layer hands out native paths ("/"), the user types Windows ones ("\\"): either separates.
  std::size_t sep = path.find_last_of(L"\\/");
  // Keeps the separator: "C:\Docs\Report.DOC" gives "C:\Docs\"; with no separator the result is
  // empty.
  return sep == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, sep + 1));
}

std::wstring GetFileName(std::wstring_view path) {
  std::size_t sep = path.find_last_of(L"\\/");
  return std::wstring(sep == std::wstring_view::npos ? path : path.substr(sep + 1));
}

std::wstring RemoveExtension(std::wstring_view path) {
  std::size_t dot = path.rfind(L'.');
  // Throws instead of returning the path unchanged; "C:\a.b\c.doc" is cut at the last dot to
  // "C:\a.b\c".
  if (dot == std::wstring_view::npos) _com_issue_error(E_INVALIDARG);
  return std::wstring(path.substr(0, dot));
}

bool IsReadOnly(std::wstring_view path) {
  DWORD attributes = GetFileAttributes(path);
  // A missing file reports INVALID_FILE_ATTRIBUTES and so counts as not read-only.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

void DeleteTemporaryFiles(IDispatch* application) {
  try {
    // The folder is resolved first, so myDir and GetAppDataRoot run even for a null application; a
    // _com_error they raise is swallowed by the catch below.
    std::wstring folder = modEnvironment::myDir(L"VIX_OFFICE_TEMP_DIR");
    if (!FolderExists(folder) || !application) return;
    HRESULT hr;
    _variant_t search = Invoke(application, L"FileSearch", DISPATCH_PROPERTYGET, {}, &hr);
    if (FAILED(hr) || search.vt != VT_DISPATCH) return;
    IDispatch* s = search.pdispVal;
    // Each step runs only if the one before succeeded: a fresh search, the folder, no sub-folders,
    // then every file name.
    Invoke(s, L"NewSearch", DISPATCH_METHOD, {}, &hr);
    if (SUCCEEDED(hr)) Invoke(s, L"LookIn", DISPATCH_PROPERTYPUT, {_variant_t(folder.c_str())}, &hr);
    if (SUCCEEDED(hr)) Invoke(s, L"SearchSubFolders", DISPATCH_PROPERTYPUT, {_variant_t(false)}, &hr);
    if (SUCCEEDED(hr)) Invoke(s, L"FileName", DISPATCH_PROPERTYPUT, {_variant_t(L"*.*")}, &hr);
    // Sorted by file name (1), ascending (1).
    if (SUCCEEDED(hr)) Invoke(s, L"Execute", DISPATCH_METHOD, {_variant_t(1L), _variant_t(1L)}, &hr);
    if (FAILED(hr)) return;
    _variant_t found = Invoke(s, L"FoundFiles", DISPATCH_PROPERTYGET, {}, &hr);
    if (FAILED(hr) || found.vt != VT_DISPATCH) return;
    _variant_t count = Invoke(found.pdispVal, L"Count", DISPATCH_PROPERTYGET, {}, &hr);
    // Count is converted in place, so any numeric variant type serves; FoundFiles is indexed from
    // 1.
    if (FAILED(hr) || FAILED(VariantChangeType(&count, &count, 0, VT_I4))) return;
    for (long i = 1; i <= count.lVal; ++i) {
      _variant_t file = Invoke(found.pdispVal, L"Item", DISPATCH_PROPERTYGET, {_variant_t(i)}, &hr);
      if (FAILED(hr) || file.vt != VT_BSTR) return;
      std::wstring path = BstrToWstring(file.bstrVal);
      // Clearing the attributes first lets read-only files be deleted; the first file that fails
      // stops the loop and leaves the rest in place.
      if (!SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL) || !DeleteFile(path)) return;
    }
  } catch (const _com_error&) {
  }
}

void OpenFileInAssosiate(std::wstring_view path) {
  CVixOfficeLog& log = TheLog();
  log.In(L"VixOfficeAddin:VixOffice: OpenFileInAssosiate");
  // Verb "Open", with no parameters and no working folder; the ShellExecute result is not checked.
  ShellExecute(0, L"Open", std::wstring(path).c_str(), L"", L"", SW_SHOWNORMAL);
  log.Out(L"VixOfficeAddin:VixOffice: OpenFileInAssosiate");
}

bool IsReleased(std::wstring_view header) {
  Xml::Document doc;
  // Empty or malformed text fails to load and counts as not released.
  if (!doc.loadXML(header)) return false;
  // "//" at each step allows elements between PdmDocHeader, DOC and STATUS; the text must be
  // exactly "RELEASED".
  Xml::Node status = doc.selectSingleNode(L"//PdmDocHeader//DOC//STATUS");
  return status && status.text() == L"RELEASED";
}

void SetFormFont(ui::Dialog& form) {
  const std::wstring& face = mResources::Text(L"FONT1");
  const std::wstring& size = mResources::Text(L"FONT_SMALL_SIZE");
  const std::wstring& charset = mResources::Text(L"FONT_CHARSET");
  // The whole text must be a number within [low, high]: "9" passes, "9pt" fails on used != size,
  // and "" throws in stol and is caught.
  auto number = [](const std::wstring& text, long low, long high) -> std::optional<long> {
    try {
      std::size_t used = 0;
      long v = std::stol(text, &used);
      if (used != text.size() || v < low || v > high) return std::nullopt;
      return v;
    } catch (...) {
      return std::nullopt;
    }
  };
  for (const auto& control : form.Controls()) {
    // Starts from the control's own font or else the form's, so only the parts with valid
    // resources change; every control is still given a font of its own.
    ui::Font font = control->OwnFont().value_or(form.GetFont());
    if (!face.empty()) font.face = face;
    if (auto points = number(size, 1, 1638)) font.pointSize = static_cast<int>(*points);
    if (auto set = number(charset, 0, 255)) font.charset = static_cast<int>(*set);
    control->SetFont(font);
  }
}

void CreateOfficeFolders() {
  // All three folders are resolved before anything is created, so an error from myDir leaves
  // nothing made.
  std::wstring temp = modEnvironment::myDir(L"VIX_OFFICE_TEMP_DIR");
  std::wstring work = modEnvironment::myDir(L"VIX_OFFICE_WORK_DIR");
  std::wstring logs = modEnvironment::myDir(L"VIX_OFFICE_LOG_DIR");
  {
    // Stored before creation, so the getters report the folders even when making one of them then
    // raises.
    std::lock_guard lock(S().mu);
    S().tempDir = temp;
    S().workDir = work;
    S().logDir = logs;
  }
  // Existing folders are skipped, so a repeated call does nothing. CreateDirectory makes one level
  // only, so a missing ZARoderi2000 parent raises with the system's message.
  for (const std::wstring& folder : {temp, work, logs}) {
    if (FolderExists(folder)) continue;
    std::wstring bare = TrimSeparators(folder);
    if (!CreateDirectory(bare)) {
      DWORD err = GetLastError();
      Raise(HRESULT_FROM_WIN32(err), L"The folder \"" + bare + L"\" cannot be made: " + SystemMessageTextWin32(err));
    }
  }
}

// References into the shared state: empty before CreateOfficeFolders, and changed when it runs
// again or ResetForTesting clears them.
const std::wstring& strTempDir() { return S().tempDir; }
const std::wstring& strWorkDir() { return S().workDir; }
const std::wstring& strLogDir() { return S().logDir; }

_variant_t GetRegistryValue(HKEY root, const std::wstring& subKey, const std::wstring& name,
                            const std::optional<_variant_t>& fallback) {
  // Returned on every failure; without a fallback it is an empty variant.
  _variant_t none = fallback.value_or(_variant_t());
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return none;
  // Closes the key on every return path below.
  struct Closer {
    HKEY k;
    ~Closer() { RegCloseKey(k); }
  } closer{key};
  // Reads into 1024 bytes first. ERROR_MORE_DATA puts the needed size in size, so the buffer grows
  // to it and the value is read again.
  std::vector<BYTE> data(1024);
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(data.size());
  LONG err = RegQueryValueEx(key, name.c_str(), nullptr, &type, data.data(), &size);
  if (err == ERROR_MORE_DATA) {
    data.resize(size);
    err = RegQueryValueEx(key, name.c_str(), nullptr, &type, data.data(), &size);
  }
  if (err != ERROR_SUCCESS) return none;
  // Trimmed to the bytes actually read, which every type branch relies on.
  data.resize(size);
  // Reinterprets the bytes as wide characters (an odd last byte is dropped) and strips at most cut
  // trailing NULs, so the multi-string "a\0bc\0\0" becomes "a\0bc".
  auto text = [&](std::size_t cut) {
    std::wstring t(data.size() / sizeof(wchar_t), L'\0');
    if (!t.empty()) std::memcpy(t.data(), data.data(), t.size() * sizeof(wchar_t));
    for (std::size_t i = 0; i < cut && !t.empty() && t.back() == L'\0'; ++i) t.pop_back();
    return _variant_t(t);
  };
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return text(1);
    case REG_MULTI_SZ:
      return text(2);
    case REG_BINARY: {
      // The lower bound is 0, so 3 bytes give an upper bound of 2.
      SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(data.size()));
      if (!bytes) return none;
      void* raw = nullptr;
      if (SUCCEEDED(SafeArrayAccessData(bytes, &raw))) {
        if (!data.empty()) std::memcpy(raw, data.data(), data.size());
        SafeArrayUnaccessData(bytes);
      }
      return _variant_t(bytes, VT_UI1, false);
    }
    case REG_DWORD: {
      // Only exactly 4 bytes are accepted; the value is read as signed, so 0xFFFFFFFF becomes -1.
      if (data.size() != 4) return none;
      DWORD v = 0;
      std::memcpy(&v, data.data(), 4);
      return _variant_t(static_cast<long>(static_cast<LONG>(v)));
    }
    // Any other type, such as an 8-byte value, gives the fallback.
    default: return none;
  }
}

bool FileExists(std::wstring_view path) {
  ComPtr<IDispatch> fso = FileSystem();
  // Unlike GetFolderPath, a missing runtime shows no box here and simply gives false.
  if (!fso) return false;
  HRESULT hr;
  _variant_t v = Invoke(fso, L"FileExists", DISPATCH_METHOD, {_variant_t(std::wstring(path).c_str())}, &hr);
  return SUCCEEDED(hr) && v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE;
}

std::wstring GetParentFolderName(std::wstring_view path) {
  ComPtr<IDispatch> fso = FileSystem();
  if (!fso) return {};
  HRESULT hr;
  _variant_t v = Invoke(fso, L"GetParentFolderName", DISPATCH_METHOD, {_variant_t(std::wstring(path).c_str())}, &hr);
  // e.g. "C:\a\b" gives "C:\a"; the result is empty when the runtime is missing or the call fails.
  return SUCCEEDED(hr) && v.vt == VT_BSTR ? BstrToWstring(v.bstrVal) : std::wstring();
}

}  // namespace mGlobals

// ---- modWinHelp32 -----------------------------------------------------------------------------------------

namespace modWinHelp32 {

void ShowHelp() {
  CLSID clsid{};
  ComPtr<IDispatch> help;
  HRESULT hr = CLSIDFromProgID(L"Guidepost.PdmHelp", &clsid);
  // The ProgID lookup and the creation share hr, so a failure in either ends quietly.
  if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(help.put()));
  if (FAILED(hr)) return;  // the creation raised: nothing is shown
  // A successful creation that still yields a null object gets a message box.
  if (!help) {
    MessageBox(0, L"Error in CreateObject(\"Guidepost.PdmHelp\")", officecore::DefaultTitle(), MB_OK);
    return;
  }
  _variant_t result;
  // Passes the tag and the module folder, with a trailing backslash.
  hr = DispatchInvoke(help, L"Run", DISPATCH_METHOD,
                      {_variant_t(L"OFFICE_HELP"), _variant_t((officecore::LibraryFolder() + L"\\").c_str())}, &result);
  if (FAILED(hr)) {
    SetErrorInfo(0, nullptr);
    return;
  }
  _variant_t number;
  // Only a result that converts to a nonzero integer is reported; an empty result, a non-numeric
  // one or zero shows nothing.
  if (result.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&number, &result, 0, VT_I4)) && number.lVal != 0)
    MessageBox(0, L"IPdmHelp::Run return with error", officecore::DefaultTitle(), MB_OK);
}

}  // namespace modWinHelp32
