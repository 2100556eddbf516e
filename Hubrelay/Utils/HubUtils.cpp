#include "Hubrelay/Utils/HubUtils.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Gdi.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Clock.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/LogFile.h"
#include "Platform/Win/Process.h"

namespace hubrelay {

namespace {

struct TraceState {
  bool on = false;
  LogFile file;
};

TraceState& Trace() {
  static TraceState state;
  return state;
}

constexpr std::size_t kTraceLineBytes = 16384;

}  // namespace

// ---- Trace ---------------------------------------------------------------------------------------

std::string TracePathFor(std::string_view tmp) {
  if (tmp.empty()) return {};  // never the root of the file system
  std::string path(tmp);
  char last = path.back();
  if (last == '\\' || last == '/') return path + "Hubrelay.log";
  return path + "/Hubrelay.log";
}

void InitTrace() {
  TraceState& t = Trace();
  if (t.on) return;
  std::optional<std::wstring> flag = GetEnvironmentVariable(L"VIX_HUBRELAY_TRACE");
  if (!flag || *flag != L"ON") return;
  std::optional<std::wstring> tmp = GetEnvironmentVariable(L"TMP");
  if (!tmp) return;
  if (TracePathFor(WideToUtf8(*tmp)).empty()) return;
  // Windows-style values ("C:\Temp\") are mapped as every path of the platform. The temporary
  // folder is shared with other users: the trace is never written through a link or into a file
  // of someone else's (see LogFile).
  LogFile file = LogFile::OpenEmptied(*tmp, L"Hubrelay.log");
  if (!file.IsOpen()) return;
  t.file = std::move(file);
  t.on = true;
}

void CloseTrace() {
  TraceState& t = Trace();
  t.on = false;
  t.file.Close();
}

bool IsTraceOn() { return Trace().on; }

void LogMessage(const char* format, ...) {
  TraceState& t = Trace();
  if (!t.on || !t.file.IsOpen() || format == nullptr) return;
  std::vector<char> buffer(kTraceLineBytes);
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  if (n < 0) return;
  std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size() - 1);
  buffer[length] = '\n';
  t.file.Write(std::string_view(buffer.data(), length + 1));
}

// ---- Secrets and bounds -----------------------------------------------------------------------------

std::wstring MaskSessionBlocks(std::wstring_view text) {
  static constexpr std::wstring_view kRequest = L"<Request>";
  static constexpr std::wstring_view kMethod = L"<Method>";
  static constexpr std::wstring_view kHidden = L"<!-- session block hidden -->";
  std::wstring out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = text.find(kRequest, pos);
    if (start == std::wstring_view::npos) break;
    std::size_t blockStart = start + kRequest.size();
    std::size_t method = text.find(kMethod, blockStart);
    out.append(text.substr(pos, blockStart - pos));
    if (method == std::wstring_view::npos) {
      // No method follows: everything after "<Request>" may be a session block.
      if (blockStart < text.size()) out.append(kHidden);
      pos = text.size();
      break;
    }
    if (method > blockStart) out.append(kHidden);
    pos = method;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// ---- Assertion ---------------------------------------------------------------------------------------

std::string FileNameFromPath(std::string_view path) {
  std::size_t cut = path.rfind('\\');
  if (cut == std::string_view::npos) cut = path.rfind('/');
  if (cut == std::string_view::npos) return std::string(path);
  return std::string(path.substr(cut + 1));
}

std::wstring AssertionText(std::string_view source, int line, std::string_view expression) {
  return L"( " + Utf8ToWide(expression) + L"), " + Utf8ToWide(FileNameFromPath(source)) + L"," +
         std::to_wstring(line);
}

void AssertFailed(const char* source, int line, const char* expression) {
  std::wstring text = BoundText(AssertionText(source ? source : "", line, expression ? expression : ""));
  LogMessage("Assertion failed: %s", WideToUtf8(text).c_str());
  MessageBox(GetOwnerWindow(), text, L"Assertion Failed!", MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
  _com_issue_error(E_FAIL);
}

void TraceCheckHeld(const char* expression, const char* source, int line) {
  LogMessage("\t(%s) is true, File:%s, line:%d", expression ? expression : "",
             FileNameFromPath(source ? source : "").c_str(), line);
}

void HubAssert(bool condition, const char* expression, const char* source, int line) {
  if (!condition) AssertFailed(source, line, expression);
  TraceCheckHeld(expression, source, line);
}

// ---- Reporting errors ---------------------------------------------------------------------------------

HRESULT ReportErrorToCaller(IDispatch* caller, long code, const std::wstring& text, const std::wstring& source,
                            CErrorReporter* reporter) {
  if (caller != nullptr) {
    DISPID id = DispatchIdOfName(caller, L"SetError");
    if (id == DISPID_UNKNOWN) return S_OK;
    return DispatchInvoke(caller, id, DISPATCH_METHOD,
                          {_variant_t(static_cast<int>(code)), _variant_t(text), _variant_t(source)}, nullptr);
  }
  if (code != kErrorInvokingCadApplication && code != kErrorUserCancelled && reporter != nullptr) {
    reporter->ReportError(40002, 0x10, code);
  }
  return S_FALSE;
}

// ---- Owner windows -----------------------------------------------------------------------------------

HWND GetOwnerWindow() { return 0; }

void CreateOwnerWindow(long messageId, HWND& window) {
  std::wstring caption = GetResourceText(messageId);
  if (window == 0 || !IsWindow(window)) {
    // A top-level "BUTTON" window with caption, system menu and sizing border, at 0,0 without size:
    // it gives the box or dialog that follows an owner the task bar shows under that caption.
    constexpr DWORD kOwnerStyle = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
    window = CreateWindowWithProc(0, L"BUTTON", caption, kOwnerStyle, 0, 0, 0, 0, 0, 0, &DefWindowProc);
  }
  if (window == 0) return;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  SetFocus(window);
}

void DestroyOwnerWindow(HWND& window) {
  if (window != 0 && IsWindow(window)) DestroyWindow(window);
  window = 0;
}

// ---- Folders -------------------------------------------------------------------------------------------

std::wstring GetShellFolderPath(int csidl) {
  std::wstring path = GetSpecialFolder(csidl);
  if (path.empty()) return {};
  if (!IsPathSeparator(path.back())) path += L'/';
  return path;
}

std::wstring GetProgramFolder() {
  static const std::wstring folder = [] {
    std::wstring path = GetProgramFilePath();
    std::size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
  }();
  return folder;
}

// ---- Messages --------------------------------------------------------------------------------------------

// ---- Files ---------------------------------------------------------------------------------------------

std::wstring FindNextMatchingFile(HANDLE& search, WIN32_FIND_DATA& data, const std::wstring& folder,
                                  const std::wstring& pattern, bool nameOnly, std::wstring* fileName) {
  if (fileName) fileName->clear();
  if (search == nullptr) {
    std::wstring wildcard = folder + pattern;
    search = FindFirstFile(wildcard.c_str(), &data);
  }
  if (search == INVALID_HANDLE_VALUE) return {};
  // `data` holds the entry the search stands on.
  while (data.dwFileAttributes == FILE_ATTRIBUTE_DIRECTORY) {
    if (!FindNextFile(search, &data)) {
      FindClose(search);
      search = INVALID_HANDLE_VALUE;
      return {};
    }
  }
  std::wstring name = data.cFileName;
  if (fileName) *fileName = name;
  if (!FindNextFile(search, &data)) {
    FindClose(search);
    search = INVALID_HANDLE_VALUE;
  }
  return nameOnly ? name : folder + name;
}

// ---- Dates and times -----------------------------------------------------------------------------------

// Every date the hub takes from the clock has "20" before the year's last two digits (no date
// before 2000 occurs); the header check and every request with today's date read it so.
std::wstring DateTextOf(const SYSTEMTIME& t) {
  wchar_t buffer[16];
  std::swprintf(buffer, 16, L"%02u/%02u/20%02u", unsigned(t.wMonth), unsigned(t.wDay), unsigned(t.wYear % 100));
  return buffer;
}

std::wstring TimeTextOf(const SYSTEMTIME& t) {
  wchar_t buffer[16];
  std::swprintf(buffer, 16, L"%02u:%02u", unsigned(t.wHour), unsigned(t.wMinute));
  return buffer;
}

std::wstring GetDateText() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return DateTextOf(t);
}

std::wstring GetTimeText() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return TimeTextOf(t);
}

bool ContainsName(const std::set<std::wstring>& names, const std::wstring& name) { return names.count(name) != 0; }

HRESULT ReadPickedKeyAndRevision(VARIANT* selectedValues, const char* caller, std::wstring* key,
                                 std::wstring* revision) {
  key->clear();
  revision->clear();
  CDpOleVariant list(selectedValues);
  const int count = list.GetNumElements();
  if (count <= 0) return S_FALSE;
  if (count < 2) {
    LogMessage("%s: the picked file's values hold no revision", caller);
    return DISP_E_BADINDEX;
  }
  // The component's list may start at any index; with two elements the second index is in range.
  const LONG first = list.GetLowerBound();
  BSTR k = list.GetString(static_cast<int>(first));
  BSTR r = list.GetString(static_cast<int>(first + 1));
  *key = BstrToWstring(k);
  *revision = BstrToWstring(r);
  SysFreeString(k);
  SysFreeString(r);
  return S_OK;
}

}  // namespace hubrelay
