/*
 * Tests the process-start layer: first command-line splitting and help detection, then a fixture
 * that maps drive C to a temporary folder, so Windows-style paths reach the shell scripts written
 * there. The tests drive StartProgram, OpenDocument and ShellExecute either into real spawns or
 * through the process-wide interceptor, in-process programs and file associations. That state is
 * global, so several tests remove their registrations before they end. PATH is pointed at an empty
 * folder or at one holding a fake xdg-open, which decides whether a desktop opener exists. A
 * fork-based test checks HasProcessEnded on a child whose first thread has exited while another
 * still runs.
 */
#include "Platform/Win/Process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/ProcessEnd.h"
#include "Platform/Win/testsupport/TestFolder.h"

namespace fs = std::filesystem;

namespace {

// Traced cases: in a\\\"b the three backslashes before the quote are 2n+1 with n=1, giving one
// backslash and a literal quote. In "C:\dir\\" the two backslashes give one, and the quote closes
// the group. A backslash not before a quote stays as it is. Quotes in mid-token join the text
// around them (a"b c"d gives ab cd). "" gives one empty argument, while an empty line gives none.
TEST(CommandLine, SplitsAsWindowsProgramsDo) {
  using V = std::vector<std::wstring>;
  struct Case {
    const wchar_t* line;
    V expected;
  } cases[] = {
      {L"SolidWorks", V{L"SolidWorks"}},
      {L"  a   b\tc  ", V{L"a", L"b", L"c"}},
      {L"\"C:\\Program Files\\x.xls\" two", V{L"C:\\Program Files\\x.xls", L"two"}},
      {L"a\"b c\"d", V{L"ab cd"}},
      {L"\"\"", V{L""}},
      {L"C:\\dir\\ end", V{L"C:\\dir\\", L"end"}},
      {L"\"C:\\dir\\\\\" end", V{L"C:\\dir\\", L"end"}},
      {L"a\\\\\\\"b", V{L"a\\\"b"}},
      {L"\"say \"\"hi\"\"\"", V{L"say \"hi\""}},
      {L"", V{}},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(CommandLineToArgs(tc.line), tc.expected) << tc.line;
  }
}

// Only a whole argument that stands alone counts, compared without letter case. Near misses such
// as -help, --h, /h, padding blanks or a second argument are refused.
TEST(CommandLine, OnlyAHelpSwitchAloneAsksForTheUsage) {
  struct Case {
    std::vector<const char*> arguments;  // after the program's name
    bool help;
  } cases[] = {
      {{"--help"}, true},     {{"-h"}, true},          {{"/?"}, true},        {{"--HELP"}, true},
      {{"-H"}, true},         {{"--Help"}, true},      {{}, false},           {{"--help", "x"}, false},
      {{"x", "--help"}, false}, {{"-help"}, false},    {{"--h"}, false},      {{"/h"}, false},
      {{"/?x"}, false},       {{" --help"}, false},    {{"--help "}, false},  {{""}, false},
      {{"/RegServer"}, false},
  };
  for (const Case& c : cases) {
    // argv[0] is a fixed program path, so only the arguments after it decide the answer.
    std::vector<const char*> argv = {"/opt/suite/Program"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::string line;
    // Brackets around each argument make blanks visible in a failure message, e.g. [ --help].
    for (const char* a : c.arguments) line += std::string("[") + a + "]";
    EXPECT_EQ(IsHelpRequest(static_cast<int>(argv.size()), argv.data()), c.help) << line;
  }
}

// SetDriveFolder makes C: resolve into the temporary folder, so C:\Suite\bin\x.exe reaches
// tmp/Suite/bin/x.exe. TearDown drops the mapping again.
class Starting : public ::testing::Test {
 protected:
  void SetUp() override { SetDriveFolder(L'C', tmp.Wide()); }
  void TearDown() override { SetDriveFolder(L'C', std::nullopt); }
  // Writes a /bin/sh script and then sets its mode. Passing 0644 gives a file the start cannot
  // execute.
  void Script(const std::string& rel, const std::string& body, mode_t mode = 0755) {
    fs::create_directories(fs::path(tmp.Native(rel)).parent_path());
    std::ofstream(tmp.Native(rel)) << "#!/bin/sh\n" << body << "\n";
    chmod(tmp.Native(rel).c_str(), mode);
  }
  TestFolder tmp;
};

TEST_F(Starting, FailuresAreToldApart) {
  fs::create_directories(tmp.Native("Suite/bin"));
  // Without the execute bit, StartProgram refuses with ERROR_ACCESS_DENIED. ShellExecute instead
  // takes the file as a document and, with no opener, answers SE_ERR_NOASSOC.
  Script("Suite/bin/plain.txt", "exit 0", 0644);
  Script("Suite/bin/noshebang.exe", "", 0755);
  // The script call first gave the file mode 0755. Truncating keeps that mode but replaces the
  // content with bytes that begin like an ELF header yet are no program, hence
  // ERROR_BAD_EXE_FORMAT.
  std::ofstream(tmp.Native("Suite/bin/noshebang.exe"), std::ios::trunc) << "\x7f" "ELF garbage";
  struct Case {
    const wchar_t* program;
    DWORD error;
    INT_PTR shellAnswer;
  } cases[] = {
      {L"C:\\Suite\\bin\\RunCAD.exe", ERROR_FILE_NOT_FOUND, SE_ERR_FNF},
      {L"C:\\Suite\\missing\\RunCAD.exe", ERROR_PATH_NOT_FOUND, SE_ERR_PNF},
      // Not programs: the shell's form opens them as documents, and no opener is on PATH.
      {L"C:\\Suite\\bin\\plain.txt", ERROR_ACCESS_DENIED, SE_ERR_NOASSOC},
      {L"C:\\Suite\\bin", ERROR_ACCESS_DENIED, SE_ERR_NOASSOC},
      {L"C:\\Suite\\bin\\noshebang.exe", ERROR_BAD_EXE_FORMAT, SE_ERR_BADFORMAT},
  };
  SetEnvironmentVariable(L"PATH", tmp.Wide(L"empty"));  // no document opener on PATH
  for (const auto& tc : cases) {
    StartResult r = StartProgram(tc.program, {});
    EXPECT_EQ(r.error, tc.error) << tc.program;
    EXPECT_FALSE(r.Started()) << tc.program;
    // Every failed start sets the last error to the result's code.
    EXPECT_EQ(GetLastError(), tc.error) << tc.program;
    EXPECT_EQ(ShellExecute(0, L"open", tc.program, nullptr, nullptr, SW_SHOWNORMAL), tc.shellAnswer) << tc.program;
  }
  // After the loop, the last error comes from ShellExecute on the last case, so the shell's form
  // also leaves the underlying start's code.
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  // A bare name is searched in PATH, which here holds only an empty folder.
  EXPECT_EQ(StartProgram(L"no-such-program-anywhere", {}).error, ERROR_FILE_NOT_FOUND);
}

TEST_F(Starting, ArgumentsArriveUnchangedAndTheExitCodeIsReported) {
  // Writes each received argument followed by | into $OUT and exits with 7, so both argument
  // passing and the exit code are observable.
  Script("Suite/bin/Echo.exe", "printf '%s|' \"$@\" > \"$OUT\"\nexit 7");
  SetEnvironmentVariable(L"OUT", tmp.Wide(L"out.txt"));
  StartOptions wait;
  wait.wait = true;
  // The path differs from the script's name in letter case and still resolves. The arguments hold
  // a blank, a quote, $HOME, * and é, and none of them is expanded because no shell is involved.
  StartResult r = StartProgram(L"C:\\suite\\BIN\\echo.EXE", {L"a b", L"c\"d", L"$HOME", L"*", L"\u00E9"}, wait);
  ASSERT_TRUE(r.Started());
  EXPECT_GT(r.processId, 0u);
  EXPECT_EQ(r.exitCode, 7u);
  EXPECT_FALSE(r.timedOut);
  // é arrives as its UTF-8 bytes C3 A9.
  EXPECT_EQ(Slurp(tmp.Native("out.txt")), "a b|c\"d|$HOME|*|\xC3\xA9|");

  // The shell's form splits its parameter text first.
  EXPECT_GT(ShellExecute(0, nullptr, L"C:\\Suite\\bin\\Echo.exe", L"\"one two\" three", nullptr, SW_SHOWNORMAL), 32);
}

TEST_F(Starting, WorkingFolderIsUsedOrRefused) {
  Script("Suite/bin/Where.exe", "pwd > \"$OUT\"");
  fs::create_directories(tmp.Native("Work Dir"));
  SetEnvironmentVariable(L"OUT", tmp.Wide(L"where.txt"));
  StartOptions options;
  options.wait = true;
  // The lowercase "work dir" resolves to the folder created as "Work Dir". pwd then prints its
  // native path.
  options.workingFolder = L"C:\\work dir";
  StartResult r = StartProgram(L"C:\\Suite\\bin\\Where.exe", {}, options);
  ASSERT_TRUE(r.Started());
  EXPECT_EQ(Slurp(tmp.Native("where.txt")), tmp.Native("Work Dir") + "\n");
  // A missing working folder refuses the start with ERROR_DIRECTORY.
  options.workingFolder = L"C:\\nowhere";
  EXPECT_EQ(StartProgram(L"C:\\Suite\\bin\\Where.exe", {}, options).error, ERROR_DIRECTORY);
}

TEST_F(Starting, TheInterceptorAnswersInsteadOfStarting) {
  std::vector<StartRequest> seen;
  ScopedStartInterceptor hook([&](const StartRequest& r) {
    seen.push_back(r);
    StartResult answer;
    // Answers ERROR_FILE_NOT_FOUND only for programs whose name contains "Missing"; every other
    // request succeeds without anything running.
    if (r.program.find(L"Missing") != std::wstring::npos) answer.error = ERROR_FILE_NOT_FOUND;
    return answer;
  });
  // The verb is kept in the case the caller used, and the parameter text becomes one argument.
  EXPECT_GT(ShellExecute(0, L"Open", L"C:\\Suite\\bin\\RunCAD.exe", L"SolidWorks", nullptr, SW_SHOWNORMAL), 32);
  // The interceptor's error is mapped to the shell's answer and also set as the last error.
  EXPECT_EQ(ShellExecuteW(0, L"Open", L"C:\\Missing\\Vix.exe", nullptr, nullptr, SW_SHOWNORMAL), SE_ERR_FNF);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The aggregate fills StartOptions in order: working folder, no wait, no timeout. StartProgram's
  // request carries an empty verb.
  EXPECT_TRUE(StartProgram(L"/opt/tool", {L"x", L"y"}, {L"C:\\work", false, std::nullopt}).Started());
  // The interceptor answers before any existence check, so a nonexistent document still counts as
  // started. The request is marked as a document with verb "open".
  EXPECT_TRUE(OpenDocument(L"C:\\reports\\TopDown.xls").Started());
  // The surrounding quotes are stripped from the file, and the parameters are split as
  // CommandLineToArgs does.
  EXPECT_GT(ShellExecute(0, L"open", L"\"C:\\Tools\\Vix.exe\"", L"\"one two\" three", L"C:\\w", SW_SHOW), 32);

  // Exactly one request is recorded per call, in call order.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].program, L"C:\\Suite\\bin\\RunCAD.exe");
  EXPECT_EQ(seen[0].arguments, std::vector<std::wstring>{L"SolidWorks"});
  EXPECT_EQ(seen[0].verb, L"Open");
  EXPECT_FALSE(seen[0].document);
  EXPECT_TRUE(seen[1].arguments.empty());
  EXPECT_EQ(seen[2].program, L"/opt/tool");
  EXPECT_EQ(seen[2].arguments, (std::vector<std::wstring>{L"x", L"y"}));
  EXPECT_EQ(seen[2].workingFolder, L"C:\\work");
  EXPECT_TRUE(seen[2].verb.empty());
  EXPECT_EQ(seen[3].program, L"C:\\reports\\TopDown.xls");
  EXPECT_TRUE(seen[3].document);
  EXPECT_EQ(seen[3].verb, L"open");
  EXPECT_EQ(seen[4].program, L"C:\\Tools\\Vix.exe");
  EXPECT_EQ(seen[4].arguments, (std::vector<std::wstring>{L"one two", L"three"}));
  EXPECT_EQ(seen[4].workingFolder, L"C:\\w");
}

TEST_F(Starting, InterceptorsNestAndCanBeRemoved) {
  int outer = 0, inner = 0;
  {
    ScopedStartInterceptor a([&](const StartRequest&) { ++outer; return StartResult{}; });
    {
      // Installing b replaces a, and b's destructor puts a back, so each counter is hit once.
      ScopedStartInterceptor b([&](const StartRequest&) { ++inner; return StartResult{}; });
      StartProgram(L"C:\\x.exe", {});
    }
    StartProgram(L"C:\\x.exe", {});
  }
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 1);
  // With both interceptors gone the start is real, and C:\x.exe does not exist in the temporary
  // folder.
  EXPECT_EQ(StartProgram(L"C:\\x.exe", {}).error, ERROR_FILE_NOT_FOUND);  // none left: a real start
}

TEST_F(Starting, DocumentsWithoutAnOpenerFailCleanly) {
  SetEnvironmentVariable(L"PATH", tmp.Wide(L"empty"));
  ASSERT_TRUE(WriteTextFile(L"C:\\report.xls", L"x"));
  // The file was written as report.xls and is found under REPORT.xls. It exists but has no opener,
  // so the answer is ERROR_NO_ASSOCIATION.
  EXPECT_EQ(OpenDocument(L"C:\\REPORT.xls").error, ERROR_NO_ASSOCIATION);
  EXPECT_EQ(OpenDocument(L"C:\\absent.xls").error, ERROR_FILE_NOT_FOUND);
  // A missing folder gives SE_ERR_PNF rather than SE_ERR_FNF.
  EXPECT_EQ(ShellExecute(0, L"open", L"C:\\absent\\r.xls", nullptr, nullptr, SW_SHOWNORMAL), SE_ERR_PNF);
  // Any verb other than open answers SE_ERR_NOASSOC even for an existing file.
  EXPECT_EQ(ShellExecute(0, L"print", L"C:\\report.xls", nullptr, nullptr, SW_SHOWNORMAL), SE_ERR_NOASSOC);
  // With an opener on PATH, it receives the document's native path.
  Script("bin/xdg-open", "printf '%s' \"$1\" > \"$OUT\"");
  SetEnvironmentVariable(L"PATH", tmp.Wide(L"bin"));
  SetEnvironmentVariable(L"OUT", tmp.Wide(L"opened.txt"));
  // Only the start is checked. OpenDocument does not wait, so the opener's output file is not read
  // here.
  StartResult r = OpenDocument(L"C:\\Report.XLS");
  ASSERT_TRUE(r.Started());
}

TEST_F(Starting, InProcessProgramsRunInsteadOfASpawn) {
  std::vector<StartRequest> runs;
  // Registered under a differently cased name than the ones started below.
  RegisterInProcessProgram(L"WinWord.exe", [&](const StartRequest& r) {
    runs.push_back(r);
    StartResult answer;
    if (!r.arguments.empty() && r.arguments[0] == L"refuse") answer.error = ERROR_ACCESS_DENIED;
    return answer;
  });
  // Quotes and folders are dropped and the file-name part is compared without case.
  EXPECT_TRUE(IsInProcessProgram(L"\"C:\\Program Files\\Office\\WINWORD.EXE\""));
  EXPECT_FALSE(IsInProcessProgram(L"EXCEL.EXE"));

  StartResult r = StartProgram(L"C:\\Program Files\\Office\\winword.exe", {L"/n"});
  ASSERT_TRUE(r.Started());
  // An in-process program answers with this process's id.
  EXPECT_EQ(r.processId, GetCurrentProcessId());
  // The function's error becomes both the result's error and the last error.
  EXPECT_EQ(StartProgram(L"WINWORD.EXE", {L"refuse"}).error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The quoted parameter arrives as the single argument a b.doc (runs[2]).
  EXPECT_GT(ShellExecute(0, nullptr, L"WINWORD.EXE", L"\"a b.doc\"", nullptr, SW_SHOWNORMAL), 32);

  // An interceptor still sees the start first and answers for it.
  {
    // The interceptor answers first, so the registered function is not called and runs stays at
    // three.
    ScopedStartInterceptor hook([](const StartRequest&) { return StartResult{}; });
    EXPECT_TRUE(StartProgram(L"WINWORD.EXE", {L"hooked"}).Started());
  }
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].program, L"C:\\Program Files\\Office\\winword.exe");
  EXPECT_EQ(runs[0].arguments, std::vector<std::wstring>{L"/n"});
  EXPECT_EQ(runs[2].arguments, std::vector<std::wstring>{L"a b.doc"});

  RegisterInProcessProgram(L"WINWORD.EXE", nullptr);
  EXPECT_FALSE(IsInProcessProgram(L"WINWORD.EXE"));
  // Once the registration is removed, the name goes to a real spawn and is not found.
  EXPECT_EQ(StartProgram(L"WINWORD.EXE", {}).error, ERROR_FILE_NOT_FOUND);
}

TEST_F(Starting, AssociationsOpenDocumentsAndAnswerFindExecutable) {
  std::vector<StartRequest> runs;
  RegisterInProcessProgram(L"EXCEL.EXE", [&](const StartRequest& r) {
    runs.push_back(r);
    return StartResult{};
  });
  // The extension is accepted with or without its dot and in any case. Lookup is also
  // case-insensitive.
  SetFileAssociation(L"xls", L"EXCEL.EXE");
  SetFileAssociation(L".XLT", L"EXCEL.EXE");
  ASSERT_TRUE(WriteTextFile(L"C:\\Book.XLS", L"x"));
  ASSERT_TRUE(WriteTextFile(L"C:\\notes.txt", L"x"));
  EXPECT_EQ(GetFileAssociation(L".Xls"), L"EXCEL.EXE");
  EXPECT_EQ(GetFileAssociation(L".txt"), L"");

  struct Case {
    const wchar_t* file;
    const wchar_t* directory;
    INT_PTR answer;
    const wchar_t* program;
  } cases[] = {
      {L"C:\\book.xls", nullptr, SE_SUCCESS, L"EXCEL.EXE"},
      {L"Book.XLS", L"C:\\", SE_SUCCESS, L"EXCEL.EXE"},  // a relative name in the folder given
      {L"C:\\absent.xls", nullptr, SE_ERR_FNF, L""},
      {L"C:\\notes.txt", nullptr, SE_ERR_NOASSOC, L""},
      {L"", nullptr, SE_ERR_FNF, L""},
  };
  for (const Case& c : cases) {
    // The buffer is pre-filled, so the cases show that a failure empties it and that the "stale"
    // text never survives.
    wchar_t result[MAX_PATH] = L"stale";
    EXPECT_EQ(FindExecutable(c.file, c.directory, result), c.answer) << c.file;
    EXPECT_EQ(std::wstring(result), c.program) << c.file;
  }

  // The associated program receives the document path as the caller gave it, as its one argument.
  EXPECT_TRUE(OpenDocument(L"C:\\Book.xls").Started());
  EXPECT_GT(ShellExecute(0, L"open", L"C:\\Book.xls", nullptr, nullptr, SW_SHOWNORMAL), 32);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].arguments, std::vector<std::wstring>{L"C:\\Book.xls"});
  // An association does not hide a missing document.
  EXPECT_EQ(OpenDocument(L"C:\\absent.xls").error, ERROR_FILE_NOT_FOUND);

  SetFileAssociation(L".xls", L"");
  SetFileAssociation(L".xlt", L"");
  RegisterInProcessProgram(L"EXCEL.EXE", nullptr);
  wchar_t result[MAX_PATH];
  // After the association is removed, an existing file answers SE_ERR_NOASSOC.
  EXPECT_EQ(FindExecutable(L"C:\\Book.xls", nullptr, result), SE_ERR_NOASSOC);
}

// GetCurrentProcessId reports the POSIX pid.
TEST(ProcessIds, AreThisProcess) { EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid())); }

// A process has ended once none of its threads runs: a zombie its parent has not reaped, or gone. A
// process whose first thread ended while another still runs has not (it still holds its files), nor
// a process of another user.
TEST(ProcessEnds, OnlyOnceNoThreadOfItRuns) {
  EXPECT_FALSE(HasProcessEnded(::getpid()));
  // As non-root, kill on pid 1 fails with EPERM, which counts as running. As root its stat state
  // is not Z, so it also runs.
  EXPECT_FALSE(HasProcessEnded(1)) << "the first process of the machine (another user's, unless root)";
  // Zero and negative ids are answered before kill is called, since kill would address a process
  // group.
  EXPECT_TRUE(HasProcessEnded(0));
  EXPECT_TRUE(HasProcessEnded(-1));

  int release[2];
  // The child's extra thread blocks reading this pipe and ends the whole process when it sees
  // end-of-file.
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(release[1]);
    // The first thread ends; the other waits until the pipe is closed, then ends the process.
    static int fd = release[0];
    pthread_t other;
    // _exit ends every thread of the child, but only after the parent closes its write end.
    if (pthread_create(&other, nullptr, [](void*) -> void* {
          char c;
          while (::read(fd, &c, 1) > 0) {
          }
          ::_exit(0);
        }, nullptr) != 0)
      ::_exit(1);
    ::syscall(SYS_exit, 0);  // this thread alone, nothing unwound
  }
  ::close(release[0]);
  // Reads the state letter two characters after the last ')', because the command name inside the
  // parentheses may itself contain ')' or blanks.
  const auto zombieLeader = [child] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
  };
  // Polls for up to about five seconds until the first thread shows as a zombie.
  for (int i = 0; i < 5000 && !zombieLeader(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(zombieLeader()) << "the child's first thread did not end";
  // The first thread is a zombie while the other runs, so the task folder still lists two threads
  // and the process has not ended.
  EXPECT_FALSE(HasProcessEnded(child));
  ::close(release[1]);
  bool ended = false;
  // Closing the write end gives the thread end-of-file, and it exits the process. The unreaped
  // zombie then counts as ended.
  for (int i = 0; i < 5000 && !(ended = HasProcessEnded(child)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ended) << "a zombie whose threads have all ended";
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // After waitpid reaps it, kill fails with ESRCH, and the process still counts as ended.
  EXPECT_TRUE(HasProcessEnded(child));
}

}  // namespace

TEST_F(Starting, UrlsOpenTheirFileOrGoToTheDesktopOpener) {
  std::vector<StartRequest> runs;
  RegisterInProcessProgram(L"BROWSER.EXE", [&](const StartRequest& r) {
    runs.push_back(r);
    return StartResult{};
  });
  SetFileAssociation(L".htm", L"BROWSER.EXE");
  fs::create_directories(tmp.Native("Help pages"));
  std::ofstream(tmp.Native("Help pages/index \xC3\xA9.htm")) << "<html/>";
  std::string native = tmp.Native("Help pages/index \xC3\xA9.htm");
  std::string escaped;
  // Percent-encodes every byte except '/', letters, digits and '.'. A blank becomes %20 and é
  // becomes %C3%A9.
  for (unsigned char c : native) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    escaped += (c == '/' || std::isalnum(c) || c == '.') ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  struct Case {
    std::wstring url;
    INT_PTR answer;  // > 32 when opened
  } cases[] = {
      {L"file://" + Utf8ToWide(escaped), 33},
      {L"FILE://localhost" + Utf8ToWide(escaped), 33},
      {L"file://otherhost" + Utf8ToWide(escaped), SE_ERR_PNF},
      {L"file://" + Utf8ToWide(escaped) + L"%", SE_ERR_PNF},       // a cut escape
      {L"file://" + Utf8ToWide(escaped) + L"%00", SE_ERR_PNF},     // a NUL
      {L"file://" + Utf8ToWide(tmp.Native("absent.htm")), SE_ERR_FNF},
  };
  for (const Case& c : cases) {
    runs.clear();
    INT_PTR answer = ShellExecute(0, L"open", c.url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (c.answer > 32) {
      EXPECT_GT(answer, 32) << WideToUtf8(c.url);
      ASSERT_EQ(runs.size(), 1u) << WideToUtf8(c.url);
      // The .htm association's program receives the decoded native path.
      EXPECT_EQ(runs[0].arguments, std::vector<std::wstring>{Utf8ToWide(native)});
    } else {
      EXPECT_LE(answer, 32) << WideToUtf8(c.url);
      EXPECT_TRUE(runs.empty()) << WideToUtf8(c.url);
    }
  }
  SetFileAssociation(L".htm", L"");
  RegisterInProcessProgram(L"BROWSER.EXE", nullptr);

  // A web address goes to the desktop's opener as it stands; without one it has no association.
  SetEnvironmentVariable(L"PATH", tmp.Wide(L"empty"));
  // A web address has no file to check, so without an opener on PATH it has no association.
  EXPECT_EQ(ShellExecute(0, L"open", L"https://example.invalid/help?a=1", nullptr, nullptr, SW_SHOWNORMAL),
            SE_ERR_NOASSOC);
  Script("bin/xdg-open", "printf '%s' \"$1\" > \"$OUT\"");
  SetEnvironmentVariable(L"PATH", tmp.Wide(L"bin"));
  SetEnvironmentVariable(L"OUT", tmp.Wide(L"opened.txt"));
  ASSERT_GT(ShellExecute(0, L"open", L"https://example.invalid/help?a=1", nullptr, nullptr, SW_SHOWNORMAL), 32);
  std::string opened;
  // The opener runs without being waited for, so its output is polled for up to about five
  // seconds.
  for (int i = 0; i < 500 && opened.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(tmp.Native("opened.txt"));
    std::getline(in, opened);
  }
  EXPECT_EQ(opened, "https://example.invalid/help?a=1");
}
