/*
 * Runs the converter once. Main splits the quoted command line, checks the pieces and passes the
 * two paths to ClsTemplate, and every error travels as a RunError to ReportCriticalError's box and
 * log line. The exit status comes from two flags that Main resets on each call: errorReported_,
 * set whenever a problem is shown, and mappingWritten_, set by the conversion after its save.
 */
#include "Tools/Templatron/ModStart.h"

#include <cstdio>
#include <exception>
#include <new>

#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Tools/Templatron/ClsTemplate.h"
#include "Tools/VixOfficeLog/ClsLog.h"

namespace templatron {

void Raise(long number, std::wstring description) { throw RunError{number, std::move(description)}; }

void RaiseFailure(long hr, std::wstring description) {
  // Fallbacks in order: the given text, the system message for the code with trailing line breaks
  // cut, then "Automation error".
  if (description.empty()) description = SystemMessageText(static_cast<HRESULT>(hr));
  while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r')) description.pop_back();
  if (description.empty()) description = L"Automation error";
  Raise(hr, std::move(description));
}

ModStart::ModStart() : log_(std::make_unique<ClsLog>()) {}
ModStart::~ModStart() = default;

std::wstring ModStart::GetFileName(std::wstring_view path) {
  // Both separators count: C:\Templates\Letter.dot and /home/u/Letter.dot both give "Letter.dot".
  std::size_t cut = path.find_last_of(L"\\/");
  return std::wstring(cut == std::wstring_view::npos ? path : path.substr(cut + 1));
}

std::wstring ModStart::GetExtension(std::wstring_view fileName) {
  std::size_t dot = fileName.rfind(L'.');
  // Case is kept, so "a.b.OFT" gives "OFT", which Main's lowercase check does not match.
  return std::wstring(dot == std::wstring_view::npos ? fileName : fileName.substr(dot + 1));
}

std::vector<std::wstring> ModStart::SplitAtQuotes(std::wstring_view command) {
  std::vector<std::wstring> pieces;
  if (command.empty()) return pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t quote = command.find(L'"', start);
    // Example: two quoted paths separated by a blank give "", the first path, " ", the second
    // path, "", so the paths sit at 1 and 3; a line without quotes gives one piece.
    pieces.emplace_back(command.substr(start, quote == std::wstring_view::npos ? std::wstring_view::npos : quote - start));
    if (quote == std::wstring_view::npos) return pieces;
    start = quote + 1;
  }
}

void ModStart::ShowBox(const std::wstring& text, unsigned type) {
  // Boxes have no owner. One that cannot be shown (no one to answer it, or no user interface to show
  // it in) goes to the standard error instead, so that the user still learns what happened.
  int answer = 0;
  try {
    answer = MessageBox(0, text, kTitle, type);
  } catch (const std::exception&) {
  }
  // A result of 0, returned or left after an exception, means no box was shown.
  if (answer == 0) {
    std::wstring lines = text;
    // Each CR of a CRLF pair is erased, and the search resumes at the kept LF.
    for (std::size_t at = lines.find(L"\r\n"); at != std::wstring::npos; at = lines.find(L"\r\n", at)) lines.erase(at, 1);
    std::fprintf(stderr, "%s: %s\n", WideToUtf8(kTitle).c_str(), WideToUtf8(lines).c_str());
  }
}

void ModStart::ReportCriticalError(const RunError& error, std::wstring_view procedure) {
  // The converter never changes the mouse pointer, so it is at its default already.
  errorReported_ = true;
  ShowBox(std::wstring(L"A critical error occurred in: ") + kTitle + L"." + std::wstring(procedure) +
              L"\r\n\r\nError Number #:" + std::to_wstring(error.number) + L"\r\n\r\nError Description:" +
              error.description,
          MB_OK | MB_ICONHAND);
  log_->WriteToLogErr(std::wstring(procedure) + L" - " + error.description);
}

int ModStart::Main(const std::wstring& command) {
  errorReported_ = false;
  mappingWritten_ = false;
  try {
    auto reader = std::make_unique<ClsTemplate>(*this);
    // The log file lies beside the program.
    std::wstring program = GetProgramFilePath();
    ClsLog::SetLogFolder(program.substr(0, program.find_last_of(L"\\/")) + L"\\");
    log_->WriteToLogIn(L"modStart:Main");
    log_->WriteToLogCallSub(L"Arguments = " + command);

    std::vector<std::wstring> pieces = SplitAtQuotes(command);
    if (pieces.size() < 2) {
      ShowBox(L"Wrong Arguments <" + command + L"> was given to the " + kTitle + L".", MB_OK | MB_ICONHAND);
      errorReported_ = true;
    } else {
      // Only a lowercase "oft" is refused here; "Memo.OFT" reaches Start and fails when its path
      // is bound.
      if (GetExtension(GetFileName(pieces[1])) == L"oft") {
        ShowBox(L"Outlook template is not supported", MB_OK);
        // This skips the log-out line and the final check, so an Outlook template exits with 1.
        return 1;  // the program ends at once
      }
      // One quoted path gives three pieces, so this raises 9, reported by the catch below under
      // modStart:Main.
      if (pieces.size() < 4) Raise(9, L"Subscript out of range");
      log_->WriteToLogCallSub(L"Argument 1 = " + pieces[1]);
      log_->WriteToLogCallSub(L"Argument 2 = " + pieces[3]);
      reader->Start(pieces[1], pieces[3]);
    }
    reader.reset();
    log_->WriteToLogOut(L"modStart:Main");
  } catch (const RunError& e) {
    ReportCriticalError(e, L"modStart:Main");
  } catch (const std::bad_alloc&) {
    ReportCriticalError(RunError{7, L"Out of memory"}, L"modStart:Main");
  }
  return mappingWritten_ && !errorReported_ ? 0 : 1;
}

std::wstring CommandFromArguments(int argc, const char* const* argv) {
  std::wstring command;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command += L' ';
    // Example: /t/a b.dot and /t/out.xml give "/t/a b.dot" "/t/out.xml" in quotes, which
    // SplitAtQuotes cuts back into the same two paths.
    command += L'"' + Utf8ToWide(argv[i]) + L'"';
  }
  return command;
}

}  // namespace templatron
