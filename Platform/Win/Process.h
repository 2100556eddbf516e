// Starting programs and opening documents, never through a shell: the program gets its argument
// vector as it stands (posix_spawn). A process-wide start interceptor lets tests receive every start
// instead of running anything.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/OleAuto/Types.h"
#include "Platform/Win/LastError.h"

using INT_PTR = std::intptr_t;

DWORD GetCurrentProcessId();

// ---- Starting programs -------------------------------------------------------------------------
struct StartRequest {
  std::wstring program;                 // as the caller gave it: a program, or a document to open
  std::vector<std::wstring> arguments;  // the arguments after the program name
  std::wstring workingFolder;           // empty: the caller's current folder
  std::wstring verb;                    // the shell verb ("open") for ShellExecute; empty otherwise
  bool document = false;                // a document to open with its associated program
};

struct StartResult {
  // ERROR_SUCCESS, or why nothing was started: ERROR_FILE_NOT_FOUND (no such program or document),
  // ERROR_PATH_NOT_FOUND (its folder is missing), ERROR_DIRECTORY (the working folder is missing),
  // ERROR_ACCESS_DENIED (not executable, or a folder), ERROR_BAD_EXE_FORMAT (not a program this
  // machine runs), ERROR_NO_ASSOCIATION (no program opens the document), or another code.
  DWORD error = ERROR_SUCCESS;
  DWORD processId = 0;
  std::optional<DWORD> exitCode;  // when the start waited and the program ended
  bool timedOut = false;          // the wait ended before the program did
  bool Started() const { return error == ERROR_SUCCESS; }
};

struct StartOptions {
  std::wstring workingFolder;             // empty: the caller's current folder
  bool wait = false;                      // wait for the program to end and report its exit code
  std::optional<DWORD> waitTimeoutMs;     // with `wait`: give up waiting after this long
};

// Starts `program` (a path in any form Path.h accepts; a bare name is searched in PATH) with
// `arguments` (argv[1] onwards). The program's own argv[0] is its native path. Every failure sets
// the last error to the result's code. A program that is not waited for is reaped in the
// background when it ends.
StartResult StartProgram(std::wstring_view program, const std::vector<std::wstring>& arguments,
                         const StartOptions& options = {});

// Opens a document with its associated program: `xdg-open` when it is on PATH, else
// ERROR_NO_ASSOCIATION. A missing document gives ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND.
StartResult OpenDocument(std::wstring_view document, const std::wstring& workingFolder = {});

// The interceptor receives every start of StartProgram, OpenDocument and ShellExecute (the
// request as the caller made it) and answers in place of starting anything. One per process;
// returns the one it replaces. An empty function removes it.
using StartInterceptor = std::function<StartResult(const StartRequest&)>;
StartInterceptor SetStartInterceptor(StartInterceptor interceptor);

// Installs an interceptor for its lifetime and puts the previous one back afterwards.
class ScopedStartInterceptor {
 public:
  explicit ScopedStartInterceptor(StartInterceptor interceptor);
  ~ScopedStartInterceptor();
  ScopedStartInterceptor(const ScopedStartInterceptor&) = delete;
  ScopedStartInterceptor& operator=(const ScopedStartInterceptor&) = delete;

 private:
  StartInterceptor previous_;
};

// ---- Programs that run inside this process -----------------------------------------------------
// A stand-in program (the simulated Office applications are such) is a function that runs in the
// process that starts it. Starting its name calls the function with the request instead of
// spawning anything: the name is compared without regard to case, and only the file-name part of a
// path counts ("C:\Program Files\Office\WINWORD.EXE" starts "WINWORD.EXE"). The answer carries
// this process's id. An installed interceptor still receives the start first.
using InProcessProgram = std::function<StartResult(const StartRequest&)>;
// Registers (or replaces) a program; an empty function removes it.
void RegisterInProcessProgram(const std::wstring& name, InProcessProgram program);
bool IsInProcessProgram(std::wstring_view program);

// ---- File associations -------------------------------------------------------------------------
// Which program opens the documents of an extension (".doc", letter case ignored), as the layer's
// components register it; OpenDocument and ShellExecute start that program with the document as
// its one argument before they fall back to the desktop's opener. An empty program removes it.
void SetFileAssociation(const std::wstring& extension, const std::wstring& program);
std::wstring GetFileAssociation(std::wstring_view extension);  // empty when there is none
// The platform's FindExecutable: the program associated with `file` (taken in `directory` when
// relative) copied into `result` (MAX_PATH characters). Greater than 32 on success; SE_ERR_FNF when
// the file does not exist, SE_ERR_NOASSOC when no program is associated with its extension.
INT_PTR FindExecutable(LPCWSTR file, LPCWSTR directory, LPWSTR result);

// Splits a command line's arguments as Windows programs do: blanks separate; double quotes group
// (and "" inside quotes is one quote); 2n backslashes before a quote give n and the quote counts,
// 2n+1 give n and a literal quote; other backslashes are plain characters.
std::vector<std::wstring> CommandLineToArgs(std::wstring_view commandLine);

// The command line a program was started with, as a local server reads it: the program's full path
// (argv[0] when that is not known) and the arguments, one blank apart.
std::wstring ProgramCommandLine(int argc, char** argv);

// Whether a program's arguments ask for its usage text: exactly one argument, and that one
// "--help", "-h" or "/?" in any letter case.
bool IsHelpRequest(int argc, const char* const* argv);

// ---- The shell's form --------------------------------------------------------------------------
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;

// The shell's answers: greater than 32 for success, else one of these.
constexpr INT_PTR SE_ERR_OTHER = 0;  // the start failed for another reason (see GetLastError)
constexpr INT_PTR SE_ERR_FNF = 2;
constexpr INT_PTR SE_ERR_PNF = 3;
constexpr INT_PTR SE_ERR_ACCESSDENIED = 5;
constexpr INT_PTR SE_ERR_OOM = 8;
constexpr INT_PTR SE_ERR_BADFORMAT = 11;
constexpr INT_PTR SE_ERR_NOASSOC = 31;
constexpr INT_PTR SE_SUCCESS = 42;  // what a successful start answers

// `file` may be enclosed in double quotes. `verb` null, empty or "open" (any case): a program (a file ending in ".exe", ".com", ".bat" or
// ".cmd", or an executable file) is started with `parameters` split by CommandLineToArgs; anything
// else is opened as a document. Other verbs answer SE_ERR_NOASSOC (after the interceptor, which
// sees every request). `directory` is the working folder; `show` is accepted and ignored.
INT_PTR ShellExecute(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int show);
inline INT_PTR ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                             int show) {
  return ShellExecute(owner, verb, file, parameters, directory, show);
}
// The shell's answer for a start result's error code.
INT_PTR ShellAnswerFor(DWORD error);
