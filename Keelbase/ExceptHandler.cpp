/*
 * Reports failures of several kinds, including framework exceptions, structured exceptions, COM
 * errors, CPdmException, unidentified failures and HRESULTs, by building a message text, logging
 * detail lines and showing the text in a system-modal message box. Each HandleError overload
 * describes its failure inside Guarded, so an exception thrown while describing becomes one more
 * logged line instead of escaping. A Failure object writes lines into the process-wide handler's
 * m_log and, on its first line, sets m_mark to where that failure begins. ShowError uses the mark
 * to decide whether anything was logged. The whole log can then be shown in a dialog, sent to
 * debug output or saved as a UTF-8 file.
 */
#include "Keelbase/ExceptHandler.h"

#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Dialog.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"

namespace {

// Shown in place of the log wherever the log is empty, or, in ShowError, wherever no failure has
// been marked.
constexpr wchar_t kNothingLogged[] = L"No Exceptions Logged(!)";
// Stored in place of any log line whose formatting threw.
constexpr wchar_t kUnprocessable[] = L"\t\t\t <<Unable to process error message info.>>";
// Each log line is cut to this many characters after its line breaks become spaces, so a
// 1500-character line keeps its first 1023.
constexpr size_t kMaxLogLine = 1023;
// A framework exception's own message is cut to this length before type-specific detail is added
// to it.
constexpr size_t kMaxFrameworkMessage = 256;

#ifdef NDEBUG
// With NDEBUG defined, DebugOutput and CResUtil::PrintBuffer write nothing.
constexpr bool kDebugOutput = false;
#else
constexpr bool kDebugOutput = true;
#endif

// The debugger's output: standard error, in debug builds.
void DebugOutput(const std::wstring& text) {
  if (!kDebugOutput) return;
  // Sent as UTF-8 bytes and flushed at once, so the text reaches standard error even if the
  // process ends right after.
  std::string bytes = WideToUtf8(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

// Lets callers pass null for a prefix, suffix, caption or title; null reads as empty text.
std::wstring TextOrEmpty(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(); }

// Caption for the boxes CPdmException raises, taken from the running program's file path.
std::wstring ApplicationName() {
  std::wstring name = PathFindBaseName(GetProgramFilePath());
  return name;
}

// Built once on first call as a function-local static and shared by CPdmException(UINT) and
// CResUtil::LoadStringW. A missing id yields end(). Several texts hold %s, so they need arguments
// when formatted.
const std::map<UINT, std::wstring>& StringTable() {
  static const std::map<UINT, std::wstring> table = {
      {IDS_FILE_LINE, L"\t FILE: %s"},
      {IDS_NO_SAFEARRAY, L"Unable to create safearray."},
      {IDS_BAD_CONDITIONS_ARRAY, L"Incorrectly dimensioned array in conditions variant argument."},
      {IDS_MFC_EXCEPTION, L"MFC Exception(%s) thrown:"},
      {IDS_BAD_WHEREUSED_ARRAY, L"Incorrectly dimensioned array in where-used variant argument."},
      {IDS_NO_REGISTRY_KEY, L"\"Unable to open registry key %s\""},
  };
  return table;
}

// Any cause outside 0 to 14 gives the unrecognized text. GetErrorMessage and HandleError both use
// this, so the two show the same wording.
std::wstring FileCauseText(int cause) {
  switch (cause) {
    case 0: return L"None (No error occurred.)";
    case 1: return L"Generic (An unspecified error occurred.)";
    case 2: return L"FileNotFound (The file could not be located.)";
    case 3: return L"BadPath (All or part of the path is invalid.)";
    case 4: return L"TooManyOpenFiles (The permitted number of open files was exceeded.)";
    case 5: return L"AccessDenied (The file could not be accessed.)";
    case 6: return L"InvalidFile (There was an attempt to use an invalid file handle.)";
    case 7: return L"RemoveCurrentDir (The current working directory cannot be removed.)";
    case 8: return L"DirectoryFull (There are no more directory entries.)";
    case 9: return L"BadSeek (There was an error trying to set the file pointer.)";
    case 10: return L"HardIO (There was a hardware error.)";
    case 11: return L"SharingViolation (SHARE.EXE was not loaded, or a shared region was locked.)";
    case 12: return L"LockingViolation (There was an attempt to lock a region that was already locked.)";
    case 13: return L"DiskFull (The disk is full.)";
    case 14: return L"EndOfFile (The end of file was reached.)";
    default: return L"Unrecognized Cause (Unknown.)";
  }
}

// Any cause outside 0 to 7 gives the last text.
std::wstring ArchiveCauseText(int cause) {
  switch (cause) {
    case 0: return L"None (No error occurred).";
    case 1: return L"Generic (Unspecified error).";
    case 2: return L"ReadOnly (Tried to write into an archive opened for loading).";
    case 3: return L"EndOfFile (Reached end of file while reading an object).";
    case 4: return L"WriteOnly (Tried to read from an archive opened for storing).";
    case 5: return L"BadIndex (Invalid file format).";
    case 6: return L"BadClass (Tried to read an object into an object of the wrong type).";
    case 7: return L"BadSchema (Tried to read an object with a different version of the class).";
    default: return L"Uknown.";
  }
}

// The description line of a structured-exception code.
std::wstring StructuredCodeLine(std::uint32_t code) {
  // Shared by the last two entries.
  static const wchar_t kMemoryManagement[] =
      L"A very deep and not well documented Windows Memory Management error has occured.";
  struct Entry {
    std::uint32_t code;
    const wchar_t* name;
    const wchar_t* description;
  };
  // Searched linearly. No code appears twice, so the order of entries does not change the result.
  static const Entry kEntries[] = {
      {0xC0000005u, L"EXCEPTION_ACCESS_VIOLATION",
       L"The thread tried to read from or write to a virtual address for which it does not have the appropriate "
       L"access."},
      {0x80000003u, L"EXCEPTION_BREAKPOINT", L"A breakpoint was encountered."},
      {0x80000002u, L"EXCEPTION_DATATYPE_MISALIGNMENT",
       L"The thread tried to read or write data that is misaligned on hardware that does not provide alignment."},
      {0x80000004u, L"EXCEPTION_SINGLE_STEP",
       L"A trace trap or other single-instruction mechanism signaled that one instruction has been executed."},
      {0xC000008Cu, L"EXCEPTION_ARRAY_BOUNDS_EXCEEDED",
       L"The thread tried to access an array element that is out of bounds and the underlying hardware supports "
       L"bounds checking."},
      {0xC000008Du, L"EXCEPTION_FLT_DENORMAL_OPERAND",
       L"One of the operands in a floating-point operation is denormal."},
      {0xC000008Eu, L"EXCEPTION_FLT_DIVIDE_BY_ZERO",
       L"The thread tried to divide a floating-point value by a floating-point divisor of zero."},
      {0xC000008Fu, L"EXCEPTION_FLT_INEXACT_RESULT",
       L"The result of a floating-point operation cannot be represented exactly as a decimal fraction."},
      {0xC0000090u, L"EXCEPTION_FLT_INVALID_OPERATION",
       L"This exception represents any floating-point exception not included in this list."},
      {0xC0000091u, L"EXCEPTION_FLT_OVERFLOW",
       L"The exponent of a floating-point operation is greater than the magnitude allowed by the corresponding "
       L"type."},
      {0xC0000092u, L"EXCEPTION_FLT_STACK_CHECK",
       L"The stack overflowed or underflowed as the result of a floating-point operation."},
      {0xC0000093u, L"EXCEPTION_FLT_UNDERFLOW",
       L"The exponent of a floating-point operation is less than the magnitude allowed by the corresponding type."},
      {0xC0000094u, L"EXCEPTION_INT_DIVIDE_BY_ZERO",
       L"The thread tried to divide an integer value by an integer divisor of zero."},
      {0xC0000095u, L"EXCEPTION_INT_OVERFLOW",
       L"The result of an integer operation caused a carry out of the most significant bit of the result."},
      {0xC0000096u, L"EXCEPTION_PRIV_INSTRUCTION",
       L"The thread tried to execute an instruction whose operation is not allowed in the current machine mode."},
      {0xC0000025u, L"EXCEPTION_NONCONTINUABLE_EXCEPTION",
       L"The thread tried to continue execution after a noncontinuable exception occurred."},
      {0xC0000006u, L"EXCEPTION_IN_PAGE_ERROR",
       L"The thread tried to access a page that was not present, and the system was unable to load the page."},
      {0xC000001Du, L"EXCEPTION_ILLEGAL_INSTRUCTION", L"The thread tried to execute an invalid instruction."},
      {0xC00000FDu, L"EXCEPTION_STACK_OVERFLOW", L"The thread used up its stack."},
      {0xC0000026u, L"EXCEPTION_INVALID_DISPOSITION",
       L"An exception handler returned an invalid disposition to the exception dispatcher."},
      {0x80000001u, L"EXCEPTION_GUARD_PAGE", kMemoryManagement},
      {0xC0000008u, L"EXCEPTION_INVALID_HANDLE", kMemoryManagement},
  };
  // 0xC0000094, for example, yields "\t EXCEPTION_INT_DIVIDE_BY_ZERO:  The thread tried to divide
  // an integer value by an integer divisor of zero."
  for (const Entry& e : kEntries)
    if (e.code == code) return std::wstring(L"\t ") + e.name + L":  " + e.description;
  return L"\t Unknown Win32 Exception Code";
}

// The Win32 error whose system text stands for an HRESULT.
DWORD Win32ErrorOf(HRESULT hr) {
  // The returned number is passed to SystemMessageTextWin32 by HandleError(HRESULT). Two dispatch
  // codes share one number, and any HRESULT not listed gets the same number as E_UNEXPECTED.
  switch (hr) {
    case E_OUTOFMEMORY: return 8;
    case E_INVALIDARG: return 87;
    case E_HANDLE: return 6;
    case E_ACCESSDENIED: return 5;
    case E_POINTER: return 487;
    case E_ABORT: return 995;
    case E_FAIL: return 31;
    case E_UNEXPECTED: return 13;
    case DISP_E_BADINDEX: return 1413;
    case DISP_E_ARRAYISLOCKED: return 212;
    case DISP_E_OVERFLOW: return 534;
    case DISP_E_TYPEMISMATCH: return 1804;
    case DISP_E_BADVARTYPE: return 1804;
    case DISP_E_EXCEPTION: return 1064;
    default: return 13;
  }
}

// An exception raised while a failure was being described, by its kind.
enum class Nested { Framework, Structured, Other };

// Runs describe and returns nullopt when it finishes. Otherwise it returns the kind of exception
// it threw. A framework exception is caught by pointer and released through Delete here, because
// nothing else holds it. The catch-all must stay last, or it would take the other two kinds.
template <class F>
std::optional<Nested> Guarded(F&& describe) {
  try {
    describe();
    return std::nullopt;
  } catch (CException* e) {
    if (e != nullptr) e->Delete();
    return Nested::Framework;
  } catch (const CSEHexception&) {
    return Nested::Structured;
  } catch (...) {
    return Nested::Other;
  }
}

// Structured with "COM", for example, gives "Win32 Exception was generated during logging of COM
// Exception".
std::wstring NestedText(Nested kind, const wchar_t* failureName) {
  const wchar_t* format = kind == Nested::Framework    ? L"MFC Exception was generated during logging of %s Exception"
                          : kind == Nested::Structured ? L"Win32 Exception was generated during logging of %s Exception"
                                                       : L"Unidentified Exception was generated during logging of %s Exception";
  return keelbase::FormatWide(format, {failureName});
}

// Deletes a framework exception when its handling ends, however it ends.
struct DeleteWhenDone {
  CException* e;
  // Runs when HandleError leaves by any path, including an exception thrown by DisplayMessage, so
  // the exception handed to HandleError is released once at the end.
  ~DeleteWhenDone() {
    if (e != nullptr) e->Delete();
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Framework exceptions

bool CException::GetErrorMessage(std::wstring& message) const {
  // An empty message and false tell HandleError that the exception has no text of its own. The
  // message then becomes just the suffix.
  message.clear();
  return false;
}

void CException::Delete() {
  // Frees the object only when m_bAutoDelete is set; otherwise the owner keeps it. After the
  // delete, the object must not be touched.
  if (m_bAutoDelete) delete this;
}

bool CArchiveException::GetErrorMessage(std::wstring& message) const {
  message = ArchiveCauseText(m_cause);
  return true;
}

bool CFileException::GetErrorMessage(std::wstring& message) const {
  message = FileCauseText(m_cause);
  return true;
}

bool CDBException::GetErrorMessage(std::wstring& message) const {
  message = m_strError;
  return true;
}

bool COleException::GetErrorMessage(std::wstring& message) const {
  // The text comes from the system for the stored SCODE, as in HandleError.
  message = SystemMessageText(m_sc);
  return true;
}

bool COleDispatchException::GetErrorMessage(std::wstring& message) const {
  message = m_strDescription;
  return true;
}

// ---------------------------------------------------------------------------------------------
// CPdmException

CPdmException::CPdmException(const std::wstring& message) : m_strMessage(message) {}

// Looks up the id and formats its text with no arguments. An unknown id, or a FormatError from
// formatting, leaves m_strMessage unset and raises a warning box naming the id. Constructing can
// therefore block on the UI.
CPdmException::CPdmException(UINT messageId) : m_nMessageId(messageId) {
  const auto& table = StringTable();
  auto it = table.find(messageId);
  std::wstring problem;
  if (it == table.end()) {
    problem = keelbase::FormatWide(L"The message text %u is not available.", {messageId});
  } else {
    try {
      // A table text holding %s, such as IDS_FILE_LINE's, has nothing to fill it here, which is
      // the FormatError case.
      m_strMessage = keelbase::FormatWide(it->second.c_str(), {});
    } catch (const keelbase::FormatError&) {
      problem = keelbase::FormatWide(L"The message text %u cannot be shown without its arguments.", {messageId});
    }
  }
  if (!problem.empty()) MessageBox(0, problem, ApplicationName(), MB_OK | MB_ICONEXCLAMATION);
}

void CPdmException::DisplayError() {
  // System-modal, so the user must answer it before working in other windows.
  MessageBox(0, m_strMessage, ApplicationName(), MB_SYSTEMMODAL | MB_ICONWARNING);
}

// ---------------------------------------------------------------------------------------------
// CExceptHandler

CExceptHandler* CExceptHandler::m_pInstance = nullptr;

// The logging of one failure: the mark is set before its first line, and only when logging is on.
class CExceptHandler::Failure {
 public:
  // The file and time pointers are kept, not copied, so they must outlive this object; callers
  // pass them straight from HandleError.
  Failure(CExceptHandler& handler, const wchar_t* file, int line, const wchar_t* time)
      : handler_(handler), file_(file), line_(line), time_(time) {}

  template <class... Args>
  void Log(const wchar_t* format, const Args&... args) {
    // With logging off, nothing is written and the mark keeps its earlier value, so ShowError
    // still reflects the last failure logged while logging was on.
    if (!handler_.m_bLogEnabled) return;
    if (!begun_) {
      // The mark is the index of this failure's first line. With 5 lines already logged, the mark
      // becomes 5, and ShowError then sees a size of 6, which is greater than 5.
      handler_.m_mark = handler_.m_log.size();
      begun_ = true;
    }
    handler_.Log(format, args...);
  }
  // The caller's position: FILE, LINE and TIME lines.
  void Position() {
    Log(L"\t FILE: %s", file_);
    Log(L"\t LINE #%d", line_);
    Log(L"\t TIME: %s", time_);
  }

 private:
  CExceptHandler& handler_;
  const wchar_t* file_;
  int line_;
  const wchar_t* time_;
  // Makes sure the mark is set only by the first line, not moved by later ones.
  bool begun_ = false;
};

CExceptHandler* CExceptHandler::Instance() {
  // Created on first call and kept until Delete.
  if (m_pInstance == nullptr) m_pInstance = new CExceptHandler();
  return m_pInstance;
}

void CExceptHandler::Delete() {
  // Clearing the pointer makes the next Instance call build a fresh handler with an empty log.
  delete m_pInstance;
  m_pInstance = nullptr;
}

// Null arguments become empty text. DisplayMessage later swaps an empty caption or a style of zero
// or less for its defaults.
void CExceptHandler::Customize(const wchar_t* caption, const wchar_t* text, int style) {
  m_strCaption = TextOrEmpty(caption);
  m_strText = TextOrEmpty(text);
  m_nStyle = style;
}

void CExceptHandler::LogLine(const wchar_t* format, std::initializer_list<keelbase::FormatArg> args) {
  // The outer try drops the line if allocating or storing it throws, so logging never raises an
  // exception into a handler.
  try {
    std::wstring line;
    try {
      line = keelbase::FormatWide(format, std::span<const keelbase::FormatArg>(args.begin(), args.size()));
    } catch (...) {
      line = kUnprocessable;
    }
    // Keeps each entry on one line for the list box and for the file, where lines are joined with
    // "\n". "a\r\nb" becomes "a  b".
    for (wchar_t& c : line)
      if (c == L'\r' || c == L'\n') c = L' ';
    if (line.size() > kMaxLogLine) line.resize(kMaxLogLine);
    m_log.push_back(std::move(line));
  } catch (...) {
    // Out of memory: the line is lost, the caller goes on.
  }
}

void CExceptHandler::HandleError(CException* e, const wchar_t* file, int line, const wchar_t* time,
                                 const wchar_t* prefix, const wchar_t* suffix) {
  // Must be built first, so the exception is released even if a later step throws.
  DeleteWhenDone done{e};
  Failure failure(*this, file, line, time);
  std::wstring message = TextOrEmpty(prefix);
  std::optional<Nested> nested = Guarded([&] {
    std::wstring own;
    // With no exception or no message of its own, the message becomes the suffix alone. The prefix
    // is dropped and nothing is logged.
    if (e == nullptr || !e->GetErrorMessage(own)) {
      message = TextOrEmpty(suffix);
      return;
    }
    if (own.size() > kMaxFrameworkMessage) own.resize(kMaxFrameworkMessage);
    // The parentheses hold the exception's run-time class name, such as "CFileException".
    failure.Log(L"MFC Exception(%s) thrown:", e->GetRuntimeClassName());
    failure.Position();
    // The first type that matches decides the detail. Archive and file causes replace the own
    // text, a database error adds its error and origin on new lines, and an OLE error or dispatch
    // exception swaps in its system text or description. Any other type keeps its own message.
    if (auto* archive = dynamic_cast<CArchiveException*>(e)) {
      const std::wstring cause = ArchiveCauseText(archive->m_cause);
      own = L"\t Cause = " + cause;
      failure.Log(L"\t Cause = \t %s", cause);
    } else if (auto* db = dynamic_cast<CDBException*>(e)) {
      own += L"\n" + keelbase::FormatWide(L"\t STRERROR:\t %s", {db->m_strError}) + L"\n" +
             keelbase::FormatWide(L"\t ORIGIN:\t %s", {db->m_strStateNativeOrigin});
      failure.Log(L"\t RETCODE:\t %ld", db->m_nRetCode);
      failure.Log(L"\t STRERROR:\t %s", db->m_strError);
      failure.Log(L"\t ORIGIN:\t %s", db->m_strStateNativeOrigin);
    } else if (auto* fileError = dynamic_cast<CFileException*>(e)) {
      const std::wstring cause = FileCauseText(fileError->m_cause);
      own = L"\t Cause = " + cause;
      failure.Log(L"\t Cause = %s", cause);
    } else if (auto* ole = dynamic_cast<COleException*>(e)) {
      own = SystemMessageText(ole->m_sc);
      failure.Log(L"\t SCODE = \t %ld", ole->m_sc);
      failure.Log(L"\t Cause = \t %s", own);
    } else if (auto* dispatch = dynamic_cast<COleDispatchException*>(e)) {
      own = dispatch->m_strDescription;
      failure.Log(L"\t IDispatchErr:\t %ld", dispatch->m_wCode);
      failure.Log(L"\t Descrip.:\t %s", dispatch->m_strDescription);
      failure.Log(L"\t HlpFile:\t %s", dispatch->m_strHelpFile);
      failure.Log(L"\t HlpContext:\t %ld", dispatch->m_dwHelpContext);
      // The source is a text: the application that raised the error.
      failure.Log(L"\t Application:\t %s", dispatch->m_strSource);
    }
    // The message ends up as prefix, then the exception text, then suffix.
    message += own + TextOrEmpty(suffix);
  });
  // Only a newline is added to the shown text here. The nested description goes to the log alone.
  if (nested) {
    failure.Log(L"%s", NestedText(*nested, L"MFC"));
    message += L"\n";
  }
  DisplayMessage(message);
}

void CExceptHandler::HandleError(const CSEHexception& e, const wchar_t* file, int line, const wchar_t* time,
                                 const wchar_t* prefix, const wchar_t* suffix) {
  Failure failure(*this, file, line, time);
  std::wstring message = TextOrEmpty(prefix);
  std::optional<Nested> nested = Guarded([&] {
    // The same code supplies both the system text and the table line.
    const std::wstring system = SystemMessageTextWin32(e.getSeHNumber());
    const std::wstring description = StructuredCodeLine(e.getSeHNumber());
    // The shown text is the prefix, a title line, the system text, the table line, then the
    // suffix.
    message += L"Win32 Structured Exception thrown:\n" + system + L"\n" + description + TextOrEmpty(suffix);
    failure.Log(L"Win32 Structured Exception thrown:");
    failure.Position();
    failure.Log(L"\t Cause = %s", system);
    failure.Log(L"%s", description);
  });
  if (nested) {
    const std::wstring text = NestedText(*nested, L"Win32 structured");
    failure.Log(L"%s", text);
    message += L"\n" + text;
  }
  DisplayMessage(message);
}

void CExceptHandler::HandleError(const _com_error& e, const wchar_t* file, int line, const wchar_t* time,
                                 const wchar_t* prefix, const wchar_t* suffix) {
  static const wchar_t kTitle[] = L"_com_error Exception thrown for classes generated by #import";
  Failure failure(*this, file, line, time);
  std::wstring message = TextOrEmpty(prefix);
  std::optional<Nested> nested = Guarded([&] {
    // Meaning, source and description are read once and used both in the shown text and in the
    // log.
    const std::wstring meaning = e.ErrorMessage();
    const std::wstring source = e.Source().str();
    const std::wstring description = e.Description().str();
    message += std::wstring(L"\n") + kTitle + L"\n" + meaning + L"\n" + source + L"\n" + description +
               TextOrEmpty(suffix);
    failure.Log(L"%s", kTitle);
    failure.Position();
    // The trailing line breaks in these formats become spaces in LogLine.
    failure.Log(L"\tCode = %08lx\n", e.Error());
    failure.Log(L"\tCode meaning = %s\n", meaning);
    failure.Log(L"\tSource = %s\n", source);
    failure.Log(L"\tDescription = %s\n", description);
  });
  if (nested) {
    const std::wstring text = NestedText(*nested, L"COM");
    failure.Log(L"%s", text);
    message += L"\n" + text;
  }
  DisplayMessage(message);
}

// Shows the exception's own box through DisplayError. DisplayMessage runs only when describing
// fails, and then it shows the nested text alone.
void CExceptHandler::HandleError(CPdmException& e, const wchar_t* file, int line, const wchar_t* time) {
  Failure failure(*this, file, line, time);
  std::optional<Nested> nested = Guarded([&] {
    std::wstring message;
    e.GetMessageW(message);
    failure.Log(L"%s", message);
    failure.Position();
    e.DisplayError();
  });
  if (nested) {
    const std::wstring text = NestedText(*nested, L"CPdmException");
    failure.Log(L"%s", text);
    DisplayMessage(text);
  }
}

void CExceptHandler::HandleError(const wchar_t* file, int line, const wchar_t* time) {
  Failure failure(*this, file, line, time);
  std::wstring message;
  std::optional<Nested> nested = Guarded([&] {
    // Set before logging, so a nested failure can still keep it.
    message = L"Unidentified Exception thrown";
    failure.Log(L"%s", message);
    failure.Position();
  });
  if (nested) {
    const std::wstring text = NestedText(*nested, L"Unidentified");
    failure.Log(L"%s", text);
    // After a nested framework exception, the first text is kept with the nested line after it.
    // Any other kind replaces the message with a newline and the nested line.
    message = *nested == Nested::Framework ? message + L"\n" + text : L"\n" + text;
  }
  DisplayMessage(message);
}

void CExceptHandler::HandleError(HRESULT hr, const wchar_t* file, int line, const wchar_t* time) {
  Failure failure(*this, file, line, time);
  std::wstring message;
  std::optional<Nested> nested = Guarded([&] {
    // E_INVALIDARG, for example, maps to 87, and the system text for 87 becomes the message.
    message = SystemMessageTextWin32(Win32ErrorOf(hr));
    failure.Log(L"%s", message);
    failure.Position();
  });
  if (nested) {
    // An HRESULT is a COM failure.
    const std::wstring text = NestedText(*nested, L"COM");
    failure.Log(L"%s", text);
    // Same choice as for unidentified failures: only a nested framework exception keeps the first
    // text.
    message = *nested == Nested::Framework ? message + L"\n" + text : L"\n" + text;
  }
  DisplayMessage(message);
}

void CExceptHandler::DisplayMessage(const std::wstring& text) {
  // The defaults are stored into the members, so they stay for later boxes. Every box is
  // system-modal whatever style was set.
  if (m_strCaption.empty()) m_strCaption = L"ERROR:";
  if (m_nStyle <= 0) m_nStyle = static_cast<int>(MB_ICONEXCLAMATION);
  MessageBox(0, text, m_strCaption, static_cast<UINT>(m_nStyle) | MB_SYSTEMMODAL);
}

void CExceptHandler::ShowError() {
  // Nothing counts as logged when no failure has set the mark, or when the log is no longer than
  // the mark.
  if (!m_mark || m_log.size() <= *m_mark) {
    DisplayMessage(kNothingLogged);
    return;
  }
  ui::Dialog dialog(IDD_ERROR_LOG, L"Error ", ui::Rect{0, 0, 186, 209});
  // Sorted, so lines appear in alphabetical order rather than in the order they were logged.
  dialog.AddListBox(IDC_ERROR_LIST, ui::Rect{7, 7, 172, 172}).SetSorted(true);
  dialog.AddPushButton(IDOK, L"OK", ui::Rect{7, 188, 50, 14}, true);
  dialog.AddPushButton(IDCANCEL, L"Cancel", ui::Rect{129, 188, 50, 14});
  // The list is filled when the dialog initializes, before it is shown.
  dialog.onInit = [this](ui::Dialog& d) { LogDisplay(d.Get<ui::ListBox>(IDC_ERROR_LIST)); };
  // Blocks until the user closes the dialog.
  dialog.DoModal(0);
}

// Lists the whole log, not just the lines from the mark onward.
void CExceptHandler::LogDisplay(ui::ListBox& listBox) const {
  listBox.ResetContent();
  if (m_log.empty()) {
    listBox.AddString(kNothingLogged);
    return;
  }
  for (const std::wstring& line : m_log) listBox.AddString(line);
}

// Sends each line with a line ending to debug output; with NDEBUG defined, nothing appears.
void CExceptHandler::LogDisplay() const {
  if (m_log.empty()) {
    DebugOutput(std::wstring(kNothingLogged) + L"\r\n");
    return;
  }
  for (const std::wstring& line : m_log) DebugOutput(line + L"\r\n");
}

bool CExceptHandler::LogSaveToFile(const wchar_t* path) {
  // A null or empty path fails before any work is done.
  if (path == nullptr || *path == L'\0') return false;
  try {
    std::wstring text;
    if (m_log.empty()) {
      text = kNothingLogged;
    } else {
      // Each line ends with "\n". An empty log writes the placeholder text without one.
      for (const std::wstring& line : m_log) text += line + L"\n";
    }
    TextWriteOptions options;
    options.encoding = TextEncoding::Utf8;
    options.atomic = true;
    // Written as UTF-8 and marked atomic. Any exception thrown while building or writing the text
    // returns false.
    return WriteTextFile(path, text, options);
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// CResUtil

void CResUtil::PrintBuffer(const wchar_t* title, const wchar_t* text, int width) {
  if (!kDebugOutput) return;
  // Widths outside 1 to 80 become 80, so 0 or 120 both print 80 characters per row.
  if (width < 1 || width > 80) width = 80;
  DebugOutput(TextOrEmpty(title) + L"\n");
  const std::wstring all = TextOrEmpty(text);
  // Prints rows of width characters: 170 characters at width 80 print as 80, 80 and 10. An empty
  // text prints only the title.
  for (size_t at = 0; at < all.size(); at += static_cast<size_t>(width))
    DebugOutput(all.substr(at, static_cast<size_t>(width)) + L"\n");
}

std::wstring CResUtil::LoadStringW(UINT id) {
  const auto& table = StringTable();
  auto it = table.find(id);
  // Returns the raw table text, unformatted, or an empty string for an unknown id.
  return it == table.end() ? std::wstring() : it->second;
}

// Has an empty body; calling it does nothing.
void InitKeelbaseDLL() {}
