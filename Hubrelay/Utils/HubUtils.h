// Process-wide services of the hub: the trace file, the assertion, the report of an error to the
// application that asked for an action, owner windows of boxes and dialogs, folder lookups,
// message-table formatting, a file-pattern iterator and date and time texts.
//
// Everything runs on the hub's main thread.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "Platform/OleAuto/OleAuto.h"
#include "Keelbase/WideFormat.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"

namespace hubrelay {

// ---- Trace ---------------------------------------------------------------------------------------
// Tracing is on when VIX_HUBRELAY_TRACE is exactly "ON" and TMP names a folder: the trace goes to
// "Hubrelay.log" in that folder. Without TMP (or with an empty TMP) tracing stays off, so that the
// trace is never written to the root of the file system. The folder is shared with other users: a
// link under the trace's name, or a file of another user's, leaves tracing off (the file is opened
// as LogFile::OpenEmptied opens it, mode 0600). Calling InitTrace again while tracing is on does
// nothing.
void InitTrace();
// Closes the trace file; tracing is off until the next InitTrace.
void CloseTrace();
bool IsTraceOn();
// The path InitTrace would use for a TMP value, or "" when that value gives no trace.
std::string TracePathFor(std::string_view tmpValue);
// One trace line (printf rules, narrow); a line longer than 16383 bytes is cut there.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A member's frame in the trace: "<member>: Entering" when made, "<member>: Leaving" when it goes
// (the member named as "Class::Method").
class TraceFrame {
 public:
  explicit TraceFrame(const char* member) : member_(member) { LogMessage("%s: Entering", member_); }
  ~TraceFrame() { LogMessage("%s: Leaving", member_); }
  TraceFrame(const TraceFrame&) = delete;
  TraceFrame& operator=(const TraceFrame&) = delete;

 private:
  const char* member_;
};

// ---- Secrets and bounds -----------------------------------------------------------------------------
// A server's (or any outside) text that a trace line, an assertion text or the poster's error box (a
// whole reply) copies is cut with BoundText (Platform/OleAuto/Strings.h). A server's message
// description filled into a message-table text (40048) is shown whole.
// The login's secrets in a text the hub shows or logs are hidden: a session block is replaced by
// "<!-- session block hidden -->", a password or ticket value by "<!-- value hidden -->". The text is
// read as it stands, with its character references read (XML-escaped once or more: named, decimal
// or hexadecimal, any letter case, any leading zeros), URL-decoded and JSON-unescaped (each then
// with its references read), and what one of these readings shows is hidden where it stands:
//   - the session block of every request the text quotes: whatever the request holds outside its
//     methods (from "<Request>" to the first "<Method>", and between a "</Method>" and the next
//     method or "</Request>" where more than blanks stand); "<Request>" may carry attributes,
//     blanks or a prefix; a request that does not end (a text cut short) is hidden to its end; the
//     tags that end a block are written as the request's own (a "<Method>" escaped inside a login
//     that stands as it is is its data);
//   - the session block of every login of the process (RememberLoginBlock) and the last 32 other
//     session blocks it has posted with (RememberSessionBlock), and the values of their elements
//     named for a password or a ticket; every password given to a login (RememberPassword). The
//     logins' blocks, passwords and tickets are kept for the life of the process, however many
//     other blocks follow. A value is hidden from 4 characters on (a shorter one only inside a
//     session block); a prefix of 4 characters or more of a value or a session block that ends the
//     text is hidden too (the text was cut short).
// In time n log n in the text at most, for the secrets kept.
std::wstring MaskSessionBlocks(std::wstring_view text);
// The same, with `sessionBlock` (and its values) among the secrets.
std::wstring MaskQuotedSessionBlock(std::wstring_view text, std::wstring_view sessionBlock);
// A server's text as the user and the trace may see it: MaskQuotedSessionBlock.
std::wstring MaskServerText(std::wstring_view text, std::wstring_view sessionBlock);
// Keeps a session block, a login's session block, and a login's password, among the secrets
// hidden from every text.
void RememberSessionBlock(std::wstring_view sessionBlock);
void RememberLoginBlock(std::wstring_view sessionBlock);
void RememberPassword(std::wstring_view password);

// ---- Assertion ---------------------------------------------------------------------------------------
// The file-name part of a path: after the last '\', else after the last '/', else all of it.
std::string FileNameFromPath(std::string_view path);
// The assertion's text: "( " + expression + "), " + file name of the source + "," + line.
std::wstring AssertionText(std::string_view source, int line, std::string_view expression);
// Shows the "Assertion Failed!" box and raises _com_error(E_FAIL), also when the box cannot be
// shown. Never returns.
[[noreturn]] void AssertFailed(const char* source, int line, const char* expression);
// The trace line of a check that holds: "\t(expr) is true, File:source, line:N".
void TraceCheckHeld(const char* expression, const char* source, int line);
// Holds: TraceCheckHeld. Fails: AssertFailed.
void HubAssert(bool condition, const char* expression, const char* source, int line);

}  // namespace hubrelay

// The hub's assertion: the source's base name and the line are given by each caller.
#define HUBRELAY_ASSERT(expr, source, line) ::hubrelay::HubAssert(static_cast<bool>(expr), #expr, source, line)

namespace hubrelay {

// ---- Reporting errors ---------------------------------------------------------------------------------
// What reports an error to the user for an add-in request object: a message-table text shown under
// a message-table caption with a box type.
class CErrorReporter {
 public:
  virtual ~CErrorReporter() = default;
  virtual void ReportError(long captionId, UINT boxType, long messageId) = 0;
};

// Information for the caller ("Invoking CAD application ") and the user's own cancel: never shown.
constexpr long kErrorInvokingCadApplication = 70005;
constexpr long kErrorUserCancelled = 70008;

// With a caller: invokes its "SetError"(code, text, source) when it has one and returns that call's
// HRESULT (S_OK and nothing done when it has none). Without a caller: unless the code is 70005 or
// 70008, the reporter (when given) shows message `code` under caption 40002; returns S_FALSE.
HRESULT ReportErrorToCaller(IDispatch* caller, long code, const std::wstring& text, const std::wstring& source,
                            CErrorReporter* reporter);

// ---- Owner windows -----------------------------------------------------------------------------------
// The owner of message boxes: none here (0), so that boxes are owned by nothing in particular.
HWND GetOwnerWindow();
// Makes (when `window` does not hold one) and shows the captioned owner window titled with the
// message-table text of `messageId`; `window` receives it.
void CreateOwnerWindow(long messageId, HWND& window);
// Destroys the window when it is one and clears the member.
void DestroyOwnerWindow(HWND& window);

// Owner window for one box or dialog, destroyed with the object.
class ScopedOwnerWindow {
 public:
  explicit ScopedOwnerWindow(long messageId) { CreateOwnerWindow(messageId, hwnd_); }
  ~ScopedOwnerWindow() { DestroyOwnerWindow(hwnd_); }
  ScopedOwnerWindow(const ScopedOwnerWindow&) = delete;
  ScopedOwnerWindow& operator=(const ScopedOwnerWindow&) = delete;
  HWND Hwnd() const { return hwnd_; }

 private:
  HWND hwnd_ = 0;
};

// ---- Folders -------------------------------------------------------------------------------------------
// The special folder's path ending in a separator, or "" when it is not available.
std::wstring GetShellFolderPath(int csidl);
// The folder of the running program's file, up to and including its last separator; computed once.
std::wstring GetProgramFolder();

// ---- Messages --------------------------------------------------------------------------------------------
// The message-table text of an id ("" when the table lacks it).
std::wstring GetResourceText(long id);
// The message-table text of an id filled with the arguments (at most six) by the checked message
// formatter: a text that names more or other arguments than given never reads past them. The text
// has no length limit: a long argument comes through whole.
std::wstring FormatResourceMessage(long id, std::initializer_list<keelbase::FormatArg> args = {});

// ---- Names given from outside -----------------------------------------------------------------------
// An ASCII letter a to z as its capital; every other character as it stands, whatever the process's
// locale (a hub that shows windows takes the user's).
inline wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// Whether a name that a caller or the server gives (a pick's action, a user's role, a process status
// or step type) is one of the hub's names, letter case aside: ASCII letters are folded alone, in any
// locale (a dotless i is no I, a long s no S, as for the platform's EqualsNoCase in the C locale).
bool SameWithoutCase(std::wstring_view a, std::wstring_view b);

// ---- Files ---------------------------------------------------------------------------------------------
// The next file of folder + pattern that is not a folder: its name (nameOnly) or folder + name, and
// its name in *fileName; "" when none is left. An empty (null) handle starts the search; when the
// search is done the handle holds INVALID_HANDLE_VALUE, after which every call answers "" until
// the caller empties the handle again. The caller closes an unfinished search with FindClose.
std::wstring FindNextMatchingFile(HANDLE& search, WIN32_FIND_DATA& data, const std::wstring& folder,
                                  const std::wstring& pattern, bool nameOnly, std::wstring* fileName);

// ---- Dates and times -----------------------------------------------------------------------------------
std::wstring GetDateText();  // MM/DD/20YY
std::wstring GetTimeText();  // HH:MM
// The same for a given time (the forms above use the current local time).
std::wstring DateTextOf(const SYSTEMTIME& t);
std::wstring TimeTextOf(const SYSTEMTIME& t);

// Whether the set holds the name (exact comparison).
bool ContainsName(const std::set<std::wstring>& names, const std::wstring& name);

// ---- Picked files --------------------------------------------------------------------------------------
// The key and revision of the file the user picked in the outside file browser, read from the list of
// its selected values (`GetSelectedFileValues`): its first and second element, counted from the list's
// own lower bound. Both outs are emptied first.
//   S_OK             both read (elements past the second are not looked at);
//   S_FALSE          the list is empty or no list: nothing was picked;
//   DISP_E_BADINDEX  the list has one element and so no revision; `caller` (the member's name) heads
//                    the trace line that tells it.
HRESULT ReadPickedKeyAndRevision(VARIANT* selectedValues, const char* caller, std::wstring* key,
                                 std::wstring* revision);

}  // namespace hubrelay
