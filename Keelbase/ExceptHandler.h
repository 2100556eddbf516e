// The process-wide error handler: turns a caught exception into a readable message box and, when
// logging is on, into lines of a log that the user can view or save.
//
// A caller catches an exception at the top of a handler and passes it, with its own source file,
// line and build time stamp, to HandleError of the instance that Instance returns:
//
//   catch (CException* e) { CExceptHandler::Instance()->HandleError(e, L"" __FILE__, __LINE__, L"" __TIMESTAMP__); }
//
// The handler takes no lock: its callers use it from one thread.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "Keelbase/Exceptions.h"
#include "Keelbase/WideFormat.h"
#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Wrappers.h"

namespace ui {
class ListBox;
}

// The library's strings.
constexpr UINT IDS_FILE_LINE = 3000;             // "\t FILE: %s"
constexpr UINT IDS_NO_SAFEARRAY = 3500;          // "Unable to create safearray."
constexpr UINT IDS_BAD_CONDITIONS_ARRAY = 3501;  // "Incorrectly dimensioned array in conditions variant argument."
constexpr UINT IDS_MFC_EXCEPTION = 3502;         // "MFC Exception(%s) thrown:"
constexpr UINT IDS_BAD_WHEREUSED_ARRAY = 3503;   // "Incorrectly dimensioned array in where-used variant argument."
constexpr UINT IDS_NO_REGISTRY_KEY = 3504;       // "\"Unable to open registry key %s\""

// The log dialog.
constexpr int IDD_ERROR_LOG = 129;
constexpr int IDC_ERROR_LIST = 1000;

class CExceptHandler {
 public:
  // The instance, made on the first call. Structured exceptions have no equivalent on this
  // platform, so no translator is installed for them.
  static CExceptHandler* Instance();
  // Destroys the instance with its log; a later Instance makes a new one.
  static void Delete();

  void EnableLog(bool enable) { m_bLogEnabled = enable; }
  // The caption and message-box style of the error messages (a null caption is empty); the second
  // text is kept only.
  void Customize(const wchar_t* caption, const wchar_t* text, int style);

  // Formats one line printf-style (see WideFormat.h), puts a blank for every carriage return and line
  // feed, keeps at most 1,023 characters and appends it to the log. Never fails outward: a format
  // that cannot be filled appends "\t\t\t <<Unable to process error message info.>>" instead.
  template <class... Args>
  void Log(const wchar_t* format, const Args&... args) {
    LogLine(format, {keelbase::FormatArg(args)...});
  }

  // One per kind of failure: builds the message, logs the failure when logging is on, shows the
  // message. `file`, `line` and `time` are the caller's source position and build time stamp;
  // `prefix` and `suffix` (either may be null) frame the message.
  // A framework exception; deleted (Delete) once handled.
  void HandleError(CException* e, const wchar_t* file, int line, const wchar_t* time, const wchar_t* prefix = nullptr,
                   const wchar_t* suffix = nullptr);
  void HandleError(const CSEHexception& e, const wchar_t* file, int line, const wchar_t* time,
                   const wchar_t* prefix = nullptr, const wchar_t* suffix = nullptr);
  void HandleError(const _com_error& e, const wchar_t* file, int line, const wchar_t* time,
                   const wchar_t* prefix = nullptr, const wchar_t* suffix = nullptr);
  // Shown by the exception's own DisplayError.
  void HandleError(CPdmException& e, const wchar_t* file, int line, const wchar_t* time);
  // An exception of no known kind.
  void HandleError(const wchar_t* file, int line, const wchar_t* time);
  // An HRESULT: shows the system's text of the Win32 error it stands for.
  void HandleError(HRESULT hr, const wchar_t* file, int line, const wchar_t* time);

  // A system-modal box without owner, captioned "ERROR:" while no caption was set, with the
  // exclamation icon while no positive style was set.
  void DisplayMessage(const std::wstring& text);
  // The log dialog with every line, when lines were logged since the latest failure began;
  // otherwise a box "No Exceptions Logged(!)".
  void ShowError();
  // Fills the list box with the log lines in order, or the line "No Exceptions Logged(!)".
  void LogDisplay(ui::ListBox& listBox) const;
  // Writes the log to the debug output (standard error), in debug builds only.
  void LogDisplay() const;
  // Writes each line followed by "\n" (UTF-8), or "No Exceptions Logged(!)" for an empty log; the file
  // is replaced only once it is complete. False when the file cannot be written.
  bool LogSaveToFile(const wchar_t* path);

 private:
  CExceptHandler() = default;
  ~CExceptHandler() = default;
  CExceptHandler(const CExceptHandler&) = delete;
  CExceptHandler& operator=(const CExceptHandler&) = delete;

  void LogLine(const wchar_t* format, std::initializer_list<keelbase::FormatArg> args);

  class Failure;
  friend class Failure;

  static CExceptHandler* m_pInstance;

  bool m_bLogEnabled = false;
  std::optional<size_t> m_mark;  // the number of log lines when the latest failure began to be logged
  std::wstring m_strCaption;
  std::wstring m_strText;
  int m_nStyle = 0;
  std::vector<std::wstring> m_log;
};

// Static helpers of the library.
class CResUtil {
 public:
  // Debug aid: the title, then the text in pieces of at most `width` characters (1 to 80; any other
  // width means 80), one a line, to the debug output; debug builds only.
  static void PrintBuffer(const wchar_t* title, const wchar_t* text, int width);
  // The library's string `id`; empty when it has none.
  static std::wstring LoadStringW(UINT id);
  // `n` as an error HRESULT of the interface facility (n | 0x80040000).
  static HRESULT MakeErrHresult(int n) { return static_cast<HRESULT>(static_cast<std::uint32_t>(n) | 0x80040000u); }
};

// Makes the library's strings available to the calling module. The strings are built into the
// library, so there is nothing left to chain; kept for callers that make the call at start-up.
void InitKeelbaseDLL();
