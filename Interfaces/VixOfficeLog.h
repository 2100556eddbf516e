// The trace log of the Office deliverables: the log class CVixOfficeLog that the add-in library
// and the Office host each carry (the same class under two class ids), and the log writer
// "VixOfficeLog.WriteToLog" that turns its calls into lines of a file.
#pragma once

#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/Unknown.h"

// ---- CVixOfficeLog ----------------------------------------------------------------------------

// In the add-in library.
inline constexpr CLSID CLSID_CVixOfficeLog = MakeGuid("{9CB47926-C3CB-4F14-AF99-A74D29F04125}");
inline constexpr const wchar_t* kProgIdCVixOfficeLog = L"VixOfficeAddin.CVixOfficeLog";
// In the Office host program, with its own dispatch interface id.
inline constexpr CLSID CLSID_CVixOfficeLogHost = MakeGuid("{AB7F4908-4ACC-4D3A-9C98-6C2D5D8369A0}");
inline constexpr IID IID_CVixOfficeLogHost = MakeGuid("{7E474B64-65C7-4879-89D4-9B9A0D3FC7A9}");
inline constexpr const wchar_t* kProgIdCVixOfficeLogHost = L"VixOffice.CVixOfficeLog";

struct _CVixOfficeLog : IDispatch {
  static constexpr IID kIid = MakeGuid("{32AB679F-73EB-470D-95DB-1E584F8B817C}");
  virtual HRESULT get_bLogFile(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_bLogFile(VARIANT_BOOL newVal) = 0;
  virtual HRESULT WriteToLogIn(BSTR strTextIn) = 0;
  virtual HRESULT WriteToLogCallSub(BSTR strTextIn) = 0;
  virtual HRESULT WriteToLogOut(BSTR strTextIn) = 0;
  virtual HRESULT WriteToLogErr(BSTR strTextIn) = 0;

 protected:
  ~_CVixOfficeLog() = default;
};

inline constexpr DispMember kCVixOfficeLogMembers[] = {
    DispPropGet<&_CVixOfficeLog::get_bLogFile>(L"bLogFile", 1).Bool(0),
    DispPropPut<&_CVixOfficeLog::put_bLogFile>(L"bLogFile", 1).Bool(0),
    DispMethod<&_CVixOfficeLog::WriteToLogIn>(L"WriteToLogIn", 2),
    DispMethod<&_CVixOfficeLog::WriteToLogCallSub>(L"WriteToLogCallSub", 3),
    DispMethod<&_CVixOfficeLog::WriteToLogOut>(L"WriteToLogOut", 4),
    DispMethod<&_CVixOfficeLog::WriteToLogErr>(L"WriteToLogErr", 5),
};
inline constexpr DispatchTable kCVixOfficeLogTable(_CVixOfficeLog::kIid, kCVixOfficeLogMembers);
inline const DispatchTable& DispatchTableFor(_CVixOfficeLog*) { return kCVixOfficeLogTable; }

// ---- the log writer -------------------------------------------------------------------------------

inline constexpr CLSID CLSID_clsWriteToLog = MakeGuid("{4E0B7A52-91C3-4D68-B7F5-2A8C6E1D9F03}");
inline constexpr const wchar_t* kProgIdWriteToLog = L"VixOfficeLog.WriteToLog";

// Every member takes the full path of the log file, then the line's text.
struct _clsWriteToLog : IDispatch {
  static constexpr IID kIid = MakeGuid("{4E0B7A53-91C3-4D68-B7F5-2A8C6E1D9F03}");
  virtual HRESULT IWriteToLogIn(BSTR strFileFullPath, BSTR strTextIN) = 0;
  virtual HRESULT IWriteToLogCallSub(BSTR strFileFullPath, BSTR strTextIN) = 0;
  virtual HRESULT IWriteToLogOut(BSTR strFileFullPath, BSTR strTextIN) = 0;
  virtual HRESULT IWriteToLogErr(BSTR strFileFullPath, BSTR strTextIN) = 0;
  virtual HRESULT WriteToLog(BSTR strFileFullPath, BSTR strTextIN) = 0;

 protected:
  ~_clsWriteToLog() = default;
};

inline constexpr DispMember kClsWriteToLogMembers[] = {
    DispMethod<&_clsWriteToLog::IWriteToLogIn>(L"IWriteToLogIn", 1),
    DispMethod<&_clsWriteToLog::IWriteToLogCallSub>(L"IWriteToLogCallSub", 2),
    DispMethod<&_clsWriteToLog::IWriteToLogOut>(L"IWriteToLogOut", 3),
    DispMethod<&_clsWriteToLog::IWriteToLogErr>(L"IWriteToLogErr", 4),
    DispMethod<&_clsWriteToLog::WriteToLog>(L"WriteToLog", 5),
};
inline constexpr DispatchTable kClsWriteToLogTable(_clsWriteToLog::kIid, kClsWriteToLogMembers);
inline const DispatchTable& DispatchTableFor(_clsWriteToLog*) { return kClsWriteToLogTable; }
