// CVixOfficeLog: the trace log of the add-in library and of the Office host. When VIX_OFFICE_LOG is
// exactly "ON" at its creation, each line (the caller's text, a tab, " Date:", the short date,
// "; Time:", the short time) goes to the writer "VixOfficeLog.WriteToLog" with the log file
// "VIXOfficeLog.txt" in the Office log folder; nothing a writer does or fails to do reaches the
// caller. One object per process, made on first use.
#pragma once

#include <string>
#include <string_view>

#include "Interfaces/VixOfficeLog.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

class CVixOfficeLog : public ComObject<DispatchImpl<_CVixOfficeLog>> {
 public:
  CVixOfficeLog();

  HRESULT get_bLogFile(VARIANT_BOOL* pVal) override;
  HRESULT put_bLogFile(VARIANT_BOOL newVal) override;
  HRESULT WriteToLogIn(BSTR strTextIn) override;
  HRESULT WriteToLogCallSub(BSTR strTextIn) override;
  HRESULT WriteToLogOut(BSTR strTextIn) override;
  HRESULT WriteToLogErr(BSTR strTextIn) override;

  // The same for C++ callers.
  bool bLogFile() const { return logging_; }
  void In(std::wstring_view text) { Write(L"IWriteToLogIn", text); }
  void CallSub(std::wstring_view text) { Write(L"IWriteToLogCallSub", text); }
  void Out(std::wstring_view text) { Write(L"IWriteToLogOut", text); }
  void Err(std::wstring_view text) { Write(L"IWriteToLogErr", text); }

  // The log file: the Office log folder (CreateOfficeFolders), else the folder of the key
  // VIX_OFFICE_LOG_DIR, followed by "VIXOfficeLog.txt".
  static std::wstring LogFilePath();

 protected:
  // The host's own interface id answers the same members.
  HRESULT QueryExtraInterface(REFIID riid, void** ppv) override;

 private:
  void Write(const wchar_t* member, std::wstring_view text);

  bool logging_ = false;
  ComPtr<IDispatch> writer_;
};

// The process's log object.
CVixOfficeLog& TheLog();
// Tests: the next TheLog() makes a new object (reading VIX_OFFICE_LOG again).
void ResetLogForTesting();
