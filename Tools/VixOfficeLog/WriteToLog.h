// clsWriteToLog: the log writer. Each call opens the log file named by the caller, appends one line
// (the current indentation, a marker, the text; ANSI code page, CR LF) and closes it; entry lines
// indent the lines after them by three spaces, exit and error lines take that back, and an entry
// line that leaves the file at 1 MiB or more moves it to its backup copy (the path with its last
// three characters replaced by "bak"; a log whose name already ends in "bak" is not rolled over).
// Every failure is raised to the caller.
#pragma once

#include <string>

#include "Interfaces/VixOfficeLog.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"

class ClsWriteToLog : public ComObject<DispatchImpl<_clsWriteToLog>, SupportErrorInfoImpl<_clsWriteToLog>> {
 public:
  // The size at which an entry line rolls the file over.
  static constexpr unsigned long long kRollOverBytes = 1048576;

  HRESULT IWriteToLogIn(BSTR strFileFullPath, BSTR strTextIN) override;
  HRESULT IWriteToLogCallSub(BSTR strFileFullPath, BSTR strTextIN) override;
  HRESULT IWriteToLogOut(BSTR strFileFullPath, BSTR strTextIN) override;
  HRESULT IWriteToLogErr(BSTR strFileFullPath, BSTR strTextIN) override;
  HRESULT WriteToLog(BSTR strFileFullPath, BSTR strTextIN) override;

  const std::wstring& Indent() const { return strIndent_; }

 private:
  enum class Kind { In, CallSub, Out, Err, Plain };
  HRESULT Write(Kind kind, BSTR path, BSTR text);

  std::wstring strIndent_;
};
