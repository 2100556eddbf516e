/*
 * Starts programs and opens documents through a Windows-style interface on a POSIX system.
 * StartProgram and OpenDocument first offer the request to an optional interceptor. Otherwise a
 * program registered to run in-process is called, or the executable is found by path or on PATH
 * and launched with posix_spawn. Documents go to the program registered for their extension, or
 * else to xdg-open. ShellExecute sorts its target into file URL, web URL, document or program, and
 * turns the resulting error into an SE_ERR answer. The interceptor is guarded by one mutex, and
 * the in-process programs and file associations by another. Each result also sets the last error.
 */
#include "Platform/Win/Process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Clock.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Internal.h"
#include "Platform/Win/Path.h"

using namespace winlayer;

// The POSIX process id is returned as a DWORD.
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

namespace {

std::mutex g_interceptorMutex;
// An empty function means no interceptor, and Intercept then returns nothing.
StartInterceptor g_interceptor;

// In-process programs and file associations, by upper-case name and extension.
std::mutex g_programsMutex;
// Keys come from ProgramKey, so "C:\tools\Viewer.exe", "\"viewer.exe\"" and "VIEWER.EXE" all share
// one entry.
std::map<std::wstring, InProcessProgram> g_programs;
// Keys come from ExtensionKey, so "prt" and ".PRT" share one entry.
std::map<std::wstring, std::wstring> g_associations;

std::wstring ProgramKey(std::wstring_view program) {
  std::wstring name(program);
  // Surrounding double quotes are removed before the name is taken, so a quoted path gives the
  // same key.
  if (name.size() >= 2 && name.front() == L'"' && name.back() == L'"') name = name.substr(1, name.size() - 2);
  return ToUpper(PathFindFileName(name));
}

InProcessProgram FindInProcess(std::wstring_view program) {
  std::lock_guard<std::mutex> lock(g_programsMutex);
  auto it = g_programs.find(ProgramKey(program));
  // A copy is returned, so the call happens outside the lock; an empty function means not
  // registered.
  return it == g_programs.end() ? InProcessProgram() : it->second;
}

std::wstring ExtensionKey(std::wstring_view extension) {
  std::wstring ext(extension);
  // A missing dot is added: "prt" becomes ".PRT".
  if (!ext.empty() && ext.front() != L'.') ext.insert(ext.begin(), L'.');
  return ToUpper(ext);
}

// The interceptor's answer, or nothing when none is installed.
std::optional<StartResult> Intercept(const StartRequest& request) {
  // The interceptor is copied under the lock and called without it, so it may itself call
  // SetStartInterceptor without deadlock.
  StartInterceptor interceptor;
  {
    std::lock_guard<std::mutex> lock(g_interceptorMutex);
    interceptor = g_interceptor;
  }
  if (!interceptor) return std::nullopt;
  StartResult result = interceptor(request);
  // The last error reflects the interceptor's answer, success included.
  SetLastError(result.error);
  return result;
}

StartResult Failure(DWORD error) {
  StartResult r;
  r.error = error;
  SetLastError(error);
  return r;
}

bool HasSeparatorOrDrive(std::wstring_view p) {
  // Any character before ':' counts here, so "1:x" is treated as a path rather than a bare name.
  if (p.size() >= 2 && p[1] == L':') return true;
  for (wchar_t c : p) {
    if (IsPathSeparator(c)) return true;
  }
  return false;
}

// The native path of the program to run, or the reason there is none.
DWORD FindProgram(std::wstring_view program, std::string* native) {
  if (program.empty()) return ERROR_FILE_NOT_FOUND;
  if (!HasSeparatorOrDrive(program)) {
    // A bare name: each folder of PATH in turn.
    auto path = GetEnvironmentVariable(L"PATH");
    // An unset PATH falls back to a default list; a PATH set to an empty string yields no folders,
    // and so ERROR_FILE_NOT_FOUND.
    std::wstring dirs = path ? *path : L"/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // `<=` makes the last entry, after the final ':', get its turn too.
    while (start <= dirs.size()) {
      size_t end = dirs.find(L':', start);
      if (end == std::wstring::npos) end = dirs.size();
      std::wstring dir = dirs.substr(start, end - start);
      start = end + 1;
      // Empty entries, from "::" or a leading or trailing ':', are skipped.
      if (dir.empty()) continue;
      std::string candidate;
      // NativePath makes the lookup of the name case-insensitive within each folder.
      if (!NativePath(PathCombine(dir, program), &candidate)) continue;
      struct stat st;
      // Only a regular file with at least one execute bit is accepted, and the first folder
      // holding one wins.
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) {
        *native = candidate;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  }
  // The last error from SplitRoot becomes the reason.
  if (!NativePath(program, native)) return GetLastError();
  struct stat st;
  if (stat(native->c_str(), &st) != 0) return ErrorFromErrno(errno, *native);
  // A folder or a file without execute bits is refused as access denied.
  if (S_ISDIR(st.st_mode) || !(st.st_mode & 0111)) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

void ReapInBackground(pid_t pid) {
  // A detached thread waits for the child so it does not stay a zombie, retrying waitpid when a
  // signal interrupts it.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

DWORD ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  // A child killed by signal 9 reports 137; an other status gives 0.
  if (WIFSIGNALED(status)) return static_cast<DWORD>(128 + WTERMSIG(status));
  return 0;
}

StartResult Spawn(const std::string& native, const std::vector<std::string>& args, const StartOptions& options) {
  std::string folder;
  if (!options.workingFolder.empty()) {
    // The working folder is checked before anything is spawned, and any failure there is reported
    // as ERROR_DIRECTORY.
    if (!NativePath(options.workingFolder, &folder)) return Failure(ERROR_DIRECTORY);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Failure(ERROR_DIRECTORY);
  }
  std::vector<std::string> argStore;
  argStore.reserve(args.size() + 1);
  // argv[0] is the native program path, followed by the caller's arguments.
  argStore.push_back(native);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into argStore, which must live until posix_spawn returns.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child gets an explicit snapshot of this layer's environment.
  std::vector<std::string> envStore = SnapshotEnvironment();
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // This glibc extension makes the child change folder before the program starts; the parent's
  // current folder is untouched.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, native.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number directly instead of setting errno; ENOENT goes to
  // MissingError.
  if (rc != 0) return Failure(rc == ENOENT ? MissingError(native) : ErrorFromErrno(rc, native));

  StartResult result;
  result.processId = static_cast<DWORD>(pid);
  // Without waiting, exitCode is left at its default and the child is reaped in the background.
  if (!options.wait) {
    ReapInBackground(pid);
    SetLastError(ERROR_SUCCESS);
    return result;
  }
  int status = 0;
  // With no timeout, this blocks until the child ends, retrying only after EINTR.
  if (!options.waitTimeoutMs) {
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return Failure(ERROR_GEN_FAILURE);
    }
    result.exitCode = ExitCodeOf(status);
  } else {
    // With a timeout, WNOHANG is polled every 2 ms until the child ends or the deadline passes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*options.waitTimeoutMs);
    for (;;) {
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        result.exitCode = ExitCodeOf(status);
        break;
      }
      if (done < 0 && errno != EINTR) return Failure(ERROR_GEN_FAILURE);
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timedOut = true;
        // On timeout the child keeps running; it is handed to the reaper thread and timedOut is
        // set.
        ReapInBackground(pid);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  SetLastError(ERROR_SUCCESS);
  return result;
}

StartResult StartDirect(std::wstring_view program, const std::vector<std::wstring>& arguments,
                        const StartOptions& options) {
  // A program registered to run in-process wins over any file of the same name.
  if (InProcessProgram run = FindInProcess(program)) {
    StartRequest request{std::wstring(program), arguments, options.workingFolder, L"", false};
    StartResult result = run(request);
    // A started in-process program that left processId at 0 gets the current process's id.
    if (result.Started() && result.processId == 0) result.processId = GetCurrentProcessId();
    SetLastError(result.error);
    return result;
  }
  std::string native;
  DWORD err = FindProgram(program, &native);
  // Nothing is spawned unless an executable was found.
  if (err != ERROR_SUCCESS) return Failure(err);
  std::vector<std::string> args;
  for (const auto& a : arguments) args.push_back(WideToUtf8(a));
  return Spawn(native, args, options);
}

StartResult OpenDirect(std::wstring_view document, const std::wstring& workingFolder) {
  std::string native;
  // The document must exist; its native path comes from the case-insensitive lookup.
  if (!NativePath(document, &native)) return Failure(GetLastError());
  struct stat st;
  if (stat(native.c_str(), &st) != 0) return Failure(ErrorFromErrno(errno, native));
  // The association is looked up by the document's extension as written, and the program gets the
  // document text, not the native path.
  std::wstring associated = GetFileAssociation(PathFindExtension(document));
  if (!associated.empty()) {
    StartOptions options;
    options.workingFolder = workingFolder;
    // The associated program goes through StartDirect, so it may be in-process or found on PATH,
    // but the interceptor is not consulted again.
    return StartDirect(associated, {std::wstring(document)}, options);
  }
  std::string opener;
  // With no association and no xdg-open, the answer is ERROR_NO_ASSOCIATION.
  if (FindProgram(L"xdg-open", &opener) != ERROR_SUCCESS) return Failure(ERROR_NO_ASSOCIATION);
  StartOptions options;
  options.workingFolder = workingFolder;
  return Spawn(opener, {native}, options);
}

// The local path a "file:" URL names ("file:///dir/a%20b.htm", "file://localhost/dir/x.htm"), its
// escapes decoded as UTF-8 bytes. False for other URLs, another host, a bad escape or a NUL.
bool FileUrlPath(std::wstring_view url, std::wstring* path) {
  constexpr std::wstring_view kScheme = L"file://";
  if (url.size() < kScheme.size() || !EqualsNoCase(url.substr(0, kScheme.size()), kScheme)) return false;
  std::wstring_view rest = url.substr(kScheme.size());
  if (rest.size() >= 9 && EqualsNoCase(rest.substr(0, 9), L"localhost")) rest.remove_prefix(9);
  if (rest.empty() || rest.front() != L'/') return false;
  std::string bytes;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    wchar_t c = rest[i];
    if (c != L'%') {
      // Non-ASCII characters must arrive escaped.
      if (c >= 0x80) return false;  // a URL carries other characters escaped
      bytes += static_cast<char>(c);
      continue;
    }
    auto hex = [](wchar_t h) -> int {
      if (h >= L'0' && h <= L'9') return h - L'0';
      if (h >= L'a' && h <= L'f') return h - L'a' + 10;
      if (h >= L'A' && h <= L'F') return h - L'A' + 10;
      return -1;
    };
    // A '%' needs two characters after it, so "a%2" at the end fails.
    if (i + 2 >= rest.size()) return false;
    int hi = hex(rest[i + 1]), lo = hex(rest[i + 2]);
    // "%00" is refused, so the path cannot hold a NUL.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
    bytes += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  *path = Utf8ToWide(bytes);
  return true;
}

// A web address ("http://", "https://"), handed to the desktop's opener as it stands.
bool IsWebUrl(std::wstring_view url) {
  for (std::wstring_view scheme : {std::wstring_view(L"http://"), std::wstring_view(L"https://")}) {
    if (url.size() > scheme.size() && EqualsNoCase(url.substr(0, scheme.size()), scheme)) return true;
  }
  return false;
}

bool EndsWithNoCase(std::wstring_view s, std::wstring_view suffix) {
  return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

bool LooksLikeProgram(std::wstring_view file) {
  // The checks run from cheapest to dearest: registered names first, then Windows executable
  // extensions, then the file system.
  if (FindInProcess(file)) return true;
  for (const wchar_t* ext : {L".exe", L".com", L".bat", L".cmd"}) {
    if (EndsWithNoCase(file, ext)) return true;
  }
  std::string native;
  // A bare name counts as a program when an executable of that name lies in a PATH folder.
  if (!HasSeparatorOrDrive(file)) return FindProgram(file, &native) == ERROR_SUCCESS;
  if (!NativePath(file, &native)) return false;
  struct stat st;
  // A path counts as a program only when it names an existing regular file with an execute bit.
  return stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

}  // namespace

StartInterceptor SetStartInterceptor(StartInterceptor interceptor) {
  std::lock_guard<std::mutex> lock(g_interceptorMutex);
  // The old interceptor is returned so the caller can restore it later.
  StartInterceptor previous = std::move(g_interceptor);
  g_interceptor = std::move(interceptor);
  return previous;
}

// The given interceptor is installed for this object's lifetime, and the one before it comes back
// in the destructor, which nests correctly.
ScopedStartInterceptor::ScopedStartInterceptor(StartInterceptor interceptor)
    : previous_(SetStartInterceptor(std::move(interceptor))) {}

ScopedStartInterceptor::~ScopedStartInterceptor() { SetStartInterceptor(std::move(previous_)); }

StartResult StartProgram(std::wstring_view program, const std::vector<std::wstring>& arguments,
                         const StartOptions& options) {
  // The interceptor sees an empty verb and document=false, marking a program start.
  StartRequest request{std::wstring(program), arguments, options.workingFolder, L"", false};
  // An interceptor answer ends the request, and nothing is started here.
  if (auto answer = Intercept(request)) return *answer;
  return StartDirect(program, arguments, options);
}

StartResult OpenDocument(std::wstring_view document, const std::wstring& workingFolder) {
  // Document requests carry the verb "open" and no arguments.
  StartRequest request{std::wstring(document), {}, workingFolder, L"open", true};
  if (auto answer = Intercept(request)) return *answer;
  return OpenDirect(document, workingFolder);
}

void RegisterInProcessProgram(const std::wstring& name, InProcessProgram program) {
  std::lock_guard<std::mutex> lock(g_programsMutex);
  // An empty function removes the registration instead of storing it.
  if (program)
    g_programs[ProgramKey(name)] = std::move(program);
  else
    g_programs.erase(ProgramKey(name));
}

bool IsInProcessProgram(std::wstring_view program) { return static_cast<bool>(FindInProcess(program)); }

void SetFileAssociation(const std::wstring& extension, const std::wstring& program) {
  std::lock_guard<std::mutex> lock(g_programsMutex);
  // An empty program removes the association.
  if (program.empty())
    g_associations.erase(ExtensionKey(extension));
  else
    g_associations[ExtensionKey(extension)] = program;
}

std::wstring GetFileAssociation(std::wstring_view extension) {
  // An empty extension has no association, so the answer comes without taking the lock.
  if (extension.empty()) return {};
  std::lock_guard<std::mutex> lock(g_programsMutex);
  auto it = g_associations.find(ExtensionKey(extension));
  return it == g_associations.end() ? std::wstring() : it->second;
}

INT_PTR FindExecutable(LPCWSTR file, LPCWSTR directory, LPWSTR result) {
  // The result buffer is cleared first, so it holds an empty string on every failure.
  if (result) result[0] = L'\0';
  if (!file || !*file) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return SE_ERR_FNF;
  }
  std::wstring path = file;
  // The directory applies only to a bare name; paths and drive forms are used as they are.
  if (directory && *directory && !HasSeparatorOrDrive(path)) path = PathCombine(directory, path);
  // A folder is refused just like a missing file.
  if (!PathFileExists(path.c_str()) || PathIsDirectory(path.c_str())) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return SE_ERR_FNF;
  }
  std::wstring program = GetFileAssociation(PathFindExtension(path));
  if (program.empty()) {
    SetLastError(ERROR_NO_ASSOCIATION);
    return SE_ERR_NOASSOC;
  }
  // The result is taken as MAX_PATH characters, so the program plus its terminator must fit in
  // 260.
  if (program.size() >= MAX_PATH) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return SE_ERR_OTHER;
  }
  if (result) std::copy(program.c_str(), program.c_str() + program.size() + 1, result);
  SetLastError(ERROR_SUCCESS);
  return SE_SUCCESS;
}

// Splits a command line by the Windows rules. An even number of backslashes before '"' gives half
// as many backslashes, and the quote then toggles quoting. An odd number gives half as many plus a
// literal quote. Backslashes elsewhere are kept. Example: a\\"b c" gives the single argument a\b
// c.
std::vector<std::wstring> CommandLineToArgs(std::wstring_view line) {
  std::vector<std::wstring> args;
  size_t i = 0;
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    // Trailing blanks produce no empty argument, while a quoted "" does produce one.
    if (i >= line.size()) break;
    std::wstring arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(line[i]))) {
      if (line[i] == L'\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == L'\\') {
          ++n;
          ++i;
        }
        // The quote after an even run is not consumed here, so the next pass toggles quoting with
        // it.
        if (i < line.size() && line[i] == L'"') {
          arg.append(n / 2, L'\\');
          if (n % 2 == 1) {
            arg += L'"';
            ++i;
          }
        } else {
          arg.append(n, L'\\');
        }
      } else if (line[i] == L'"') {
        // Inside quotes, a doubled "" stands for one literal quote and quoting goes on.
        if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          arg += L'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

INT_PTR ShellAnswerFor(DWORD error) {
  // ERROR_DIRECTORY, the answer for a bad working folder, maps to path not found; any code not
  // listed gives SE_ERR_OTHER.
  switch (error) {
    case ERROR_SUCCESS: return SE_SUCCESS;
    case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY: return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED: return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY: return SE_ERR_OOM;
    case ERROR_BAD_FORMAT:
    case ERROR_BAD_EXE_FORMAT: return SE_ERR_BADFORMAT;
    case ERROR_NO_ASSOCIATION: return SE_ERR_NOASSOC;
    default: return SE_ERR_OTHER;
  }
}

bool IsHelpRequest(int argc, const char* const* argv) {
  // Exactly one argument counts, compared case-insensitively: "/?", "-H" and "--HELP" all match.
  if (argc != 2 || argv == nullptr || argv[1] == nullptr) return false;
  std::string argument = argv[1];
  for (char& c : argument) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return argument == "--help" || argument == "-h" || argument == "/?";
}

std::wstring ProgramCommandLine(int argc, char** argv) {
  std::wstring programPath = GetProgramFilePath();
  // The program's file path is preferred, and argv[0] is used only when that path is empty.
  std::wstring commandLine = programPath.empty() && argc > 0 ? Utf8ToWide(argv[0]) : programPath;
  // Arguments are joined with single blanks, as written.
  for (int i = 1; i < argc; ++i) commandLine += L" " + Utf8ToWide(argv[i]);
  return commandLine;
}

INT_PTR ShellExecute(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int) {
  if (!file || !*file) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return SE_ERR_FNF;
  }
  // A null verb is treated as empty, and empty stands for "open".
  std::wstring v = verb ? verb : L"";
  StartRequest request;
  request.program = file;
  // A file name given in double quotes, as command lines write names with blanks.
  if (request.program.size() >= 2 && request.program.front() == L'"' && request.program.back() == L'"') {
    request.program = request.program.substr(1, request.program.size() - 2);
  }
  // Parameters are split by the Windows rules of CommandLineToArgs.
  request.arguments = parameters ? CommandLineToArgs(parameters) : std::vector<std::wstring>{};
  request.workingFolder = directory ? directory : L"";
  request.verb = v.empty() ? L"open" : v;
  // The program or document decision is made before the interceptor runs, so it sees the same
  // classification.
  request.document = !LooksLikeProgram(request.program);
  // Intercept already set the last error; only the answer code is converted.
  if (auto answer = Intercept(request)) return ShellAnswerFor(answer->error);
  // Without an interceptor, only "open" is carried out, in any case.
  if (!EqualsNoCase(request.verb, L"open")) {
    SetLastError(ERROR_NO_ASSOCIATION);
    return SE_ERR_NOASSOC;
  }
  StartResult result;
  std::wstring urlPath;
  // Targets are tried in order: file URL, web URL, document, program. A file URL opens the local
  // path it names.
  if (FileUrlPath(request.program, &urlPath)) {
    result = OpenDirect(urlPath, request.workingFolder);
  } else if (IsWebUrl(request.program)) {
    std::string opener;
    if (FindProgram(L"xdg-open", &opener) != ERROR_SUCCESS) {
      result = Failure(ERROR_NO_ASSOCIATION);
    } else {
      StartOptions options;
      options.workingFolder = request.workingFolder;
      // A web address goes to xdg-open unchanged.
      result = Spawn(opener, {WideToUtf8(request.program)}, options);
    }
  } else if (request.document) {
    // Documents ignore the parameters.
    result = OpenDirect(request.program, request.workingFolder);
  } else {
    StartOptions options;
    options.workingFolder = request.workingFolder;
    // Only program starts receive the parsed parameters.
    result = StartDirect(request.program, request.arguments, options);
  }
  SetLastError(result.error);
  return ShellAnswerFor(result.error);
}
