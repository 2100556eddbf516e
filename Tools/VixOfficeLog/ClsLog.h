// clsLog: the mapping converter's log class. It keeps a writer of its own when the environment
// variable VIX_OFFICE_LOG is exactly "ON" at its creation, and then hands each message, with the
// date (short date) and time (long time) appended, to the writer member of the same name; failures
// are dropped. The log file is "VIXOfficeLog.txt" in the log folder, which the converter sets to
// its own program folder before the first line.
#pragma once

#include <string>
#include <string_view>

#include "Platform/OleAuto/ComPtr.h"

class ClsWriteToLog;

class ClsLog {
 public:
  ClsLog();
  ~ClsLog();
  ClsLog(const ClsLog&) = delete;
  ClsLog& operator=(const ClsLog&) = delete;

  bool bLogFile() const { return logging_; }
  void WriteToLogIn(std::wstring_view text);
  void WriteToLogCallSub(std::wstring_view text);
  void WriteToLogOut(std::wstring_view text);
  void WriteToLogErr(std::wstring_view text);

  // The folder the log file lies in (with its trailing separator), read by every write.
  static void SetLogFolder(std::wstring folder);
  static std::wstring LogFolder();

 private:
  enum class Kind { In, CallSub, Out, Err };
  void Write(Kind kind, std::wstring_view text);

  bool logging_ = false;
  ComPtr<ClsWriteToLog> writer_;
};

// The text both log classes give the writer: the message, a tab, " Date:", the date, "; Time:"
// and the time, in the user's short date and the given time form.
enum class LogTimeForm { Short, Long };
std::wstring LogLineText(std::wstring_view message, LogTimeForm time);
