// CVixOfficeLog: the trace log of the add-in library and of the Office host. When VIX_OFFICE_LOG is
// exactly "ON" at its creation, each line (the caller's text, a tab, " Date:", the short date,
// "; Time:", the short time) goes to the writer "VixOfficeLog.WriteToLog" with the log file
// "VIXOfficeLog.txt" in the Office log folder; nothing a writer does or fails to do reaches the
// caller. One object per process, made on first use.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

#include "Interfaces/VixOfficeLog.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

// A piece of a log line: anything read as a text view (a literal, a string, a view).
template <class T>
concept LogPiece = std::convertible_to<const T&, std::wstring_view>;

class CVixOfficeLog : public ComObject<DispatchImpl<_CVixOfficeLog>> {
 public:
  CVixOfficeLog();

  HRESULT get_bLogFile(VARIANT_BOOL* pVal) override;
  HRESULT put_bLogFile(VARIANT_BOOL newVal) override;
  HRESULT WriteToLogIn(BSTR strTextIn) override;
  HRESULT WriteToLogCallSub(BSTR strTextIn) override;
  HRESULT WriteToLogOut(BSTR strTextIn) override;
  HRESULT WriteToLogErr(BSTR strTextIn) override;

  // The same for C++ callers. The caller's text comes as its pieces (texts, strings, views), joined
  // in order only when logging is on: with logging off a call costs the flag test alone. A piece
  // that must itself be built (a name, a description) is built by the caller after bLogFile().
  bool bLogFile() const { return logging_; }
  template <LogPiece... Pieces>
  void In(const Pieces&... pieces) { Line(L"IWriteToLogIn", pieces...); }
  template <LogPiece... Pieces>
  void CallSub(const Pieces&... pieces) { Line(L"IWriteToLogCallSub", pieces...); }
  template <LogPiece... Pieces>
  void Out(const Pieces&... pieces) { Line(L"IWriteToLogOut", pieces...); }
  template <LogPiece... Pieces>
  void Err(const Pieces&... pieces) { Line(L"IWriteToLogErr", pieces...); }

  // The log file: the Office log folder (CreateOfficeFolders), else the folder of the key
  // VIX_OFFICE_LOG_DIR, followed by "VIXOfficeLog.txt".
  static std::wstring LogFilePath();

 protected:
  // The host's own interface id answers the same members.
  HRESULT QueryExtraInterface(REFIID riid, void** ppv) override;

 private:
  template <class... Pieces>
  void Line(const wchar_t* member, const Pieces&... pieces) {
    if (logging_) Write(member, {std::wstring_view(pieces)...});
  }
  void Write(const wchar_t* member, std::initializer_list<std::wstring_view> pieces);

  bool logging_ = false;
  ComPtr<IDispatch> writer_;
};

// The process's log object.
CVixOfficeLog& TheLog();
// Tests: the next TheLog() makes a new object (reading VIX_OFFICE_LOG again).
void ResetLogForTesting();
