/*
 * ClsLog writes lines to a log file through a ClsWriteToLog writer, and only when VIX_OFFICE_LOG
 * was exactly "ON" when the object was built. The log folder is shared by the whole process behind
 * a mutex. Each Write joins the folder and file name into a path, stamps the text with the current
 * date and time, and passes both to one of four writer calls chosen by Kind.
 */
#include "Tools/VixOfficeLog/ClsLog.h"

#include <mutex>

#include "Platform/OleAuto/Locale.h"
#include "Platform/OleAuto/Now.h"
#include "Platform/Win/Env.h"
#include "Tools/VixOfficeLog/WriteToLog.h"

namespace {

std::mutex gFolderMu;
// The folder is joined to the file name with no separator, so "C:\Logs\" gives
// "C:\Logs\VIXOfficeLog.txt".
std::wstring& Folder() {
  static std::wstring folder;
  return folder;
}

}  // namespace

// The text is followed by a tab and then the date and time, in the user's locale.
std::wstring LogLineText(std::wstring_view message, LogTimeForm time) {
  DATE now = GetCurrentVariantTime();
  const LocaleInfo& loc = UserLocale();
  return std::wstring(message) + L"\t Date:" + FormatShortDate(now, loc) + L"; Time:" +
         (time == LogTimeForm::Long ? FormatLongTime(now, loc) : FormatShortTime(now, loc));
}

ClsLog::ClsLog() {
  // Only exactly "ON" switches logging on, for the life of the object.
  std::optional<std::wstring> setting = GetEnvironmentVariable(L"VIX_OFFICE_LOG");
  if (!setting || *setting != L"ON") return;
  writer_ = CreateInstance<ClsWriteToLog>();
  // If the writer can't be created, logging_ stays false and every Write returns at once.
  logging_ = writer_ != nullptr;
}

ClsLog::~ClsLog() = default;

void ClsLog::SetLogFolder(std::wstring folder) {
  std::lock_guard lock(gFolderMu);
  Folder() = std::move(folder);
}

// A copy is returned, so the lock is not held while the path is built.
std::wstring ClsLog::LogFolder() {
  std::lock_guard lock(gFolderMu);
  return Folder();
}

void ClsLog::Write(Kind kind, std::wstring_view text) {
  if (!logging_) return;
  _bstr_t path(LogFolder() + L"VIXOfficeLog.txt");
  _bstr_t line(LogLineText(text, LogTimeForm::Long));
  HRESULT hr = S_OK;
  switch (kind) {
    case Kind::In: hr = writer_->IWriteToLogIn(path, line); break;
    case Kind::CallSub: hr = writer_->IWriteToLogCallSub(path, line); break;
    case Kind::Out: hr = writer_->IWriteToLogOut(path, line); break;
    case Kind::Err: hr = writer_->IWriteToLogErr(path, line); break;
  }
  // Clears the thread's COM error information after a failed write.
  if (FAILED(hr)) SetErrorInfo(0, nullptr);  // the line is lost; the converter goes on
}

void ClsLog::WriteToLogIn(std::wstring_view text) { Write(Kind::In, text); }
void ClsLog::WriteToLogCallSub(std::wstring_view text) { Write(Kind::CallSub, text); }
void ClsLog::WriteToLogOut(std::wstring_view text) { Write(Kind::Out, text); }
void ClsLog::WriteToLogErr(std::wstring_view text) { Write(Kind::Err, text); }
