#include "Tools/VixOfficeLog/WriteToLog.h"

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/File.h"
#include "Platform/Win/LastError.h"

namespace {

constexpr wchar_t kStep[] = L"   ";

void DropStep(std::wstring& indent) { indent.erase(0, std::min<std::size_t>(3, indent.size())); }

HRESULT Failure(const std::wstring& path, const wchar_t* what) {
  DWORD err = GetLastError();
  if (err == ERROR_SUCCESS) err = ERROR_GEN_FAILURE;
  std::wstring reason = SystemMessageTextWin32(err);
  while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r')) reason.pop_back();
  return FailWithError(HRESULT_FROM_WIN32(err), std::wstring(what) + L" \"" + path + L"\": " + reason,
                       L"VixOfficeLog.WriteToLog", _clsWriteToLog::kIid);
}

}  // namespace

HRESULT ClsWriteToLog::Write(Kind kind, BSTR pathIn, BSTR textIn) {
  const std::wstring path = BstrToWstring(pathIn);
  const std::wstring text = BstrToWstring(textIn);
  // Append to the file, made when missing (its folder is not made): the line is placed at its end,
  // also while writers of other processes append to it.
  File file;
  if (!file.Open(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS))
    return Failure(path, L"The log file cannot be opened");
  if (kind == Kind::Out) DropStep(strIndent_);
  const wchar_t* marker = kind == Kind::In || kind == Kind::Plain ? L"+" : kind == Kind::Out ? L"-"
                          : kind == Kind::Err                           ? L"***"
                                                                        : L"";
  TextWriteOptions ansi;
  ansi.encoding = TextEncoding::Ansi;
  std::string line = EncodeText(strIndent_ + marker + text + L"\r\n", ansi, false);
  if (!file.WriteAll(line)) return Failure(path, L"The log file cannot be written");
  file.Close();
  if (kind == Kind::Err) DropStep(strIndent_);
  if (kind == Kind::In) {
    // An entry line that brings the file to 1 MiB or beyond is its last: the file becomes the
    // backup copy, replacing an older one, and the next line starts a new file.
    std::optional<ULONGLONG> size = GetFileSize64(path);
    if (!size) return Failure(path, L"The size of the log file cannot be read");
    // A log whose name already ends in "bak" is its own backup copy: deleting the older copy would
    // delete the log itself, so such a log is not rolled over.
    const bool ownBackup = path.size() >= 3 && EqualsNoCase(std::wstring_view(path).substr(path.size() - 3), L"bak");
    if (*size >= kRollOverBytes && !ownBackup) {
      std::wstring backup = path.substr(0, path.size() >= 3 ? path.size() - 3 : 0) + L"bak";
      // The move replaces the older backup copy in one step, so a move that fails keeps it; it is
      // flushed to the disk as a replace is: after a crash the backup copy is whole.
      if (!MoveFileEx(path, backup, MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Failure(path, L"The log file cannot be moved to its backup copy");
    }
  }
  if (kind == Kind::In || kind == Kind::Plain) strIndent_ += kStep;
  return S_OK;
}

HRESULT ClsWriteToLog::IWriteToLogIn(BSTR path, BSTR text) { return Write(Kind::In, path, text); }
HRESULT ClsWriteToLog::IWriteToLogCallSub(BSTR path, BSTR text) { return Write(Kind::CallSub, path, text); }
HRESULT ClsWriteToLog::IWriteToLogOut(BSTR path, BSTR text) { return Write(Kind::Out, path, text); }
HRESULT ClsWriteToLog::IWriteToLogErr(BSTR path, BSTR text) { return Write(Kind::Err, path, text); }
HRESULT ClsWriteToLog::WriteToLog(BSTR path, BSTR text) { return Write(Kind::Plain, path, text); }
