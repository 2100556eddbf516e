/*
 * Gives each generator object a buffered UTF-8 trace file, and runs each generator method inside
 * one shared skeleton. CGeneratorTrace opens a uniquely named file under the Wrenlox folder of TMP
 * and collects text in a byte buffer. That buffer reaches the file on Flush, once 64 KiB are
 * pending, or when the object is destroyed. RunGeneratorMethod writes a header line and the
 * argument texts, then RunBody runs the body and turns a thrown _com_error into its HRESULT and
 * any other exception into E_FAIL, tracing each. RaiseComError sets the thread's error information
 * before it throws, so a caller can read the description after the HRESULT comes back.
 */
#include "Linkweave/GeneratorMethod.h"

#include <cstdio>

#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Process.h"

std::wstring CGeneratorTrace::FolderFor(std::wstring_view tmp) {
  std::wstring folder(tmp);
  // An empty TMP gives "/Wrenlox/". A trailing backslash is kept as it is, so "C:\Temp\" gives
  // "C:\Temp\Wrenlox/" with mixed separators.
  if (folder.empty() || (folder.back() != L'\\' && folder.back() != L'/')) folder += L'/';
  folder += L"Wrenlox/";
  return folder;
}

// Text still below the 64 KiB threshold reaches the file only here or through an explicit Flush.
CGeneratorTrace::~CGeneratorTrace() { Flush(); }

void CGeneratorTrace::Open() {
  if (file_.IsOpen()) return;
  std::optional<std::wstring> tmp = GetEnvironmentVariable(std::wstring_view(L"TMP"));
  if (!tmp) return;
  wchar_t ids[64];
  // The base name carries the process and thread ids, so process 42 on thread 7 gives
  // "LinkweaveLog_42_7". CreateUnique adds a number when that name is taken.
  std::swprintf(ids, 64, L"_%d_%d", static_cast<int>(GetCurrentProcessId()), static_cast<int>(GetCurrentThreadId()));
  file_ = LogFile::CreateUnique(FolderFor(*tmp), std::wstring(L"LinkweaveLog") + ids, L".txt");
}

void CGeneratorTrace::Write(std::wstring_view text) {
  if (!file_.IsOpen()) return;
  pending_ += WideToUtf8(text);
  // This counts UTF-8 bytes, not characters: once the buffer holds 65536 bytes it is written out,
  // which bounds the memory each object uses.
  if (pending_.size() >= 64 * 1024) Flush();
}

void CGeneratorTrace::Flush() {
  // With a closed file or an empty buffer nothing happens, so the destructor and every traced call
  // can call Flush freely.
  if (!file_.IsOpen() || pending_.empty()) return;
  file_.Write(pending_);
  pending_.clear();
}

std::wstring TraceText(BSTR text) { return text ? BstrToWstring(text) : std::wstring(L"NULL"); }

std::wstring TraceNumber(long value) { return std::to_wstring(value); }

std::wstring TraceReal(double value) {
  wchar_t buffer[64];
  std::swprintf(buffer, 64, L"%g", value);
  return buffer;
}

std::wstring TraceTable(const VARIANT& table) {
  VARIANT copy = table;  // the view neither copies nor frees: a shallow copy is enough to read
  CDpOleVariant2Dim view(&copy);
  // With false, the _bstr_t takes over the string Serialize returns without copying it, and frees
  // it when text goes out of scope.
  _bstr_t text(view.Serialize(), false);
  return text.str();
}

void RaiseGeneratorError(LINKWEAVE_ERROR_CODE code, const std::wstring& message) {
  RaiseComError(LinkweaveErrorHResult(code), message, kProgIdDependencyGen1, IID_IDependencyGen1);
}

void RaiseComError(HRESULT hr, const std::wstring& message, const wchar_t* sourceProgId, REFIID iid) {
  ComPtr<ICreateErrorInfo> create;
  // If the error object cannot be made, the error is still raised below, but with the bare HRESULT
  // and no description.
  if (SUCCEEDED(CreateErrorInfo(create.put())) && create) {
    // The copies give SetDescription and SetSource the non-const pointers they take.
    std::wstring description = message;
    std::wstring source = sourceProgId;
    create->SetGUID(iid);
    create->SetDescription(description.data());
    create->SetSource(source.data());
    create->SetHelpContext(0);
    ComPtr<IErrorInfo> info = create.As<IErrorInfo>();
    if (info) {
      SetErrorInfo(0, info.get());
      // true makes the _com_error hold its own reference to info, so it stays valid after the
      // ComPtr releases its reference during unwinding.
      throw _com_error(hr, info.get(), true);
    }
  }
  throw _com_error(hr);
}

namespace {

HRESULT RunBody(CGeneratorTrace* trace, CallRef<HRESULT> body);

void TraceCall(CGeneratorTrace& trace, std::wstring_view interfaceName, std::wstring_view method,
               const std::wstring* arguments, size_t count) {
  std::wstring head = L"#### ";
  head.append(interfaceName).append(L"::").append(method);
  trace.WriteLine(head);
  for (size_t i = 0; i < count; ++i) trace.WriteLine(arguments[i]);
  // Flushing here puts the header and the arguments in the file before the body runs.
  trace.Flush();
}

}  // namespace

HRESULT RunGeneratorMethod(CGeneratorTrace* trace, std::wstring_view interfaceName, std::wstring_view method,
                           std::initializer_list<std::wstring> arguments, CallRef<HRESULT> body) {
  // The caller has already built the argument texts; when tracing is off, only the writing is
  // skipped.
  if (trace && trace->IsOpen()) TraceCall(*trace, interfaceName, method, arguments.begin(), arguments.size());
  return RunBody(trace, body);
}

HRESULT RunGeneratorMethod(CGeneratorTrace* trace, std::wstring_view interfaceName, std::wstring_view method,
                           TraceArgumentsMaker arguments, CallRef<HRESULT> body) {
  if (trace && trace->IsOpen()) {
    // Making the texts may fail (for want of memory): that failure is the call's, as the body's is.
    TraceArguments made;
    try {
      // If building the texts throws, the body never runs, and E_FAIL is returned with no trace
      // line.
      made = arguments();
    } catch (...) {
      return E_FAIL;
    }
    TraceCall(*trace, interfaceName, method, made.data(), made.size());
  }
  return RunBody(trace, body);
}

namespace {

// The _com_error handler comes first so that its HRESULT survives: for example,
// RaiseGeneratorError(E_NO_PARENT_FILE, …) returns 0x80040002. Any other exception collapses to
// E_FAIL.
HRESULT RunBody(CGeneratorTrace* trace, CallRef<HRESULT> body) {
  try {
    return body();
  } catch (const _com_error& err) {
    if (trace && trace->IsOpen()) {
      trace->WriteLine(L"ERROR: catch (_com_error& err)");
      // The HRESULT is written as a signed decimal, so E_POINTER becomes -2147467261. The
      // description, or " -  NULL", follows on the same line.
      trace->Write(std::to_wstring(static_cast<long>(err.Error())));
      _bstr_t description = err.Description();
      // A _com_error raised without error information gives a null description, which takes the
      // NULL branch.
      if (!!description) {
        trace->WriteLine(L" - " + description.str());
      } else {
        trace->WriteLine(L" -  NULL");
      }
      trace->Flush();
    }
    return err.Error();
  } catch (...) {
    if (trace && trace->IsOpen()) {
      trace->WriteLine(L"ERROR: catch(...)");
      trace->Flush();
    }
    return E_FAIL;
  }
}

}  // namespace
