#include "Lanternplug/Common/Log.h"

#include <atomic>
#include <mutex>

#include "Lanternplug/Common/Environment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/OleAuto/Locale.h"
#include "Platform/OleAuto/Now.h"
#include "Platform/Win/Env.h"

namespace {

// The process's log object: made by the first TheLog() and kept for the life of the process (it is
// never released at exit). Once made it is reached by one atomic load; the lock only orders its
// making and the tests' reset, so that two first calls at once make one object.
std::mutex gLogMu;
constinit std::atomic<CVixOfficeLog*> gLog{nullptr};  // holds one reference

}  // namespace

CVixOfficeLog::CVixOfficeLog() {
  std::optional<std::wstring> setting = GetEnvironmentVariable(L"VIX_OFFICE_LOG");
  if (!setting || *setting != L"ON") return;
  CLSID clsid{};
  if (SUCCEEDED(CLSIDFromProgID(kProgIdWriteToLog, &clsid)))
    CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(writer_.put()));
  SetErrorInfo(0, nullptr);
  logging_ = true;  // also without a writer: every line is then lost quietly
}

HRESULT CVixOfficeLog::QueryExtraInterface(REFIID riid, void** ppv) {
  if (riid != IID_CVixOfficeLogHost) return E_NOINTERFACE;
  *ppv = static_cast<_CVixOfficeLog*>(this);
  AddRef();
  return S_OK;
}

std::wstring CVixOfficeLog::LogFilePath() {
  std::wstring folder = mGlobals::strLogDir();
  if (folder.empty()) {
    try {
      folder = modEnvironment::myDir(L"VIX_OFFICE_LOG_DIR");
    } catch (const _com_error&) {
      SetErrorInfo(0, nullptr);
    }
  }
  return folder + L"VIXOfficeLog.txt";
}

void CVixOfficeLog::Write(const wchar_t* member, std::initializer_list<std::wstring_view> pieces) {
  if (!logging_ || !writer_) return;
  DATE now = GetCurrentVariantTime();
  const LocaleInfo& loc = UserLocale();
  std::wstring line;
  for (std::wstring_view piece : pieces) line += piece;
  line += L"\t Date:" + FormatShortDate(now, loc) + L"; Time:" + FormatShortTime(now, loc);
  if (FAILED(DispatchInvoke(writer_, member, DISPATCH_METHOD, {_variant_t(LogFilePath().c_str()), _variant_t(line.c_str())},
                            nullptr)))
    SetErrorInfo(0, nullptr);
}

HRESULT CVixOfficeLog::get_bLogFile(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = logging_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CVixOfficeLog::put_bLogFile(VARIANT_BOOL newVal) {
  logging_ = newVal != VARIANT_FALSE;
  return S_OK;
}

HRESULT CVixOfficeLog::WriteToLogIn(BSTR text) {
  if (logging_) In(BstrToWstring(text));
  return S_OK;
}
HRESULT CVixOfficeLog::WriteToLogCallSub(BSTR text) {
  if (logging_) CallSub(BstrToWstring(text));
  return S_OK;
}
HRESULT CVixOfficeLog::WriteToLogOut(BSTR text) {
  if (logging_) Out(BstrToWstring(text));
  return S_OK;
}
HRESULT CVixOfficeLog::WriteToLogErr(BSTR text) {
  if (logging_) Err(BstrToWstring(text));
  return S_OK;
}

CVixOfficeLog& TheLog() {
  if (CVixOfficeLog* log = gLog.load(std::memory_order_acquire)) return *log;
  std::lock_guard lock(gLogMu);
  CVixOfficeLog* log = gLog.load(std::memory_order_relaxed);
  if (!log) {
    log = CreateInstance<CVixOfficeLog>().Detach();
    gLog.store(log, std::memory_order_release);
  }
  return *log;
}

void ResetLogForTesting() {
  ComPtr<CVixOfficeLog> old;
  std::lock_guard lock(gLogMu);
  old.Attach(gLog.exchange(nullptr, std::memory_order_acq_rel));
}
