// What every generator object shares: its trace file, and the skeleton that each generator method
// runs inside (trace of the call, conversion of failures into HRESULTs and error information).
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Interfaces/Linkweave.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Win/LogFile.h"

// The per-object trace file. It is opened only when the folder "Wrenlox" exists under the
// temporary folder named by TMP (an unset TMP means no trace) and is the user's own, closed to
// everybody else (LogFile::CreateUnique); its name carries the ids of the process and thread that
// made the object, and an existing file (or link) is never written: the next free number is taken.
class CGeneratorTrace {
 public:
  CGeneratorTrace() = default;
  ~CGeneratorTrace();
  CGeneratorTrace(const CGeneratorTrace&) = delete;
  CGeneratorTrace& operator=(const CGeneratorTrace&) = delete;

  // Opens the trace file; does nothing when it is already open or there is no trace folder.
  void Open();
  bool IsOpen() const { return file_.IsOpen(); }
  // The native path of the open file (empty when none).
  const std::string& Path() const { return file_.Path(); }

  // Writes the text as it is (UTF-8 in the file); nothing without a file. What is written reaches
  // the file by Flush (or when much is pending, or with the object).
  void Write(std::wstring_view text);
  void WriteLine(std::wstring_view text) {
    Write(text);
    Write(L"\n");
  }
  void Flush();

  // The trace folder for a TMP value: the value, a separator unless it ends in one, "Wrenlox/".
  static std::wstring FolderFor(std::wstring_view tmp);

 private:
  LogFile file_;
  std::string pending_;
};

// Texts of traced arguments.
std::wstring TraceText(BSTR text);                    // "NULL" for a null text
std::wstring TraceNumber(long value);                 // decimal with its sign: VARIANT_TRUE is -1
std::wstring TraceReal(double value);                 // six significant digits
std::wstring TraceTable(const VARIANT& table);        // the table's serialised text

// The thread's error information for a failure the generator detects itself: description, the
// ProgID of DependencyGen1 as source, the interface id of IDependencyGen1 and the code's HRESULT;
// then raised as _com_error carrying the HRESULT and the error object.
[[noreturn]] void RaiseGeneratorError(LINKWEAVE_ERROR_CODE code, const std::wstring& message);
// The same for any object of the library: the thread's error information with the description, the
// source ProgID and the interface id, then a COM error carrying the HRESULT and the error object.
[[noreturn]] void RaiseComError(HRESULT hr, const std::wstring& message, const wchar_t* source, REFIID iid);

// A callable without arguments handed down a call and not kept: it refers to the caller's object
// (which must outlive the call), so passing one neither copies nor allocates.
template <typename Result>
class CallRef {
 public:
  template <typename Callable,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, CallRef> &&
                                        std::is_invocable_r_v<Result, Callable&>>>
  CallRef(Callable&& callable)  // NOLINT: converts implicitly, like std::function
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* object) -> Result { return (*static_cast<std::remove_reference_t<Callable>*>(object))(); }) {}
  Result operator()() const { return call_(object_); }

 private:
  void* object_;
  Result (*call_)(void*);
};

// Runs one generator method: traces "#### <interfaceName>::<method>" and the argument texts, runs
// the body, and turns a COM error into its HRESULT and any other failure into E_FAIL, tracing
// either. The body's own result is returned otherwise.
HRESULT RunGeneratorMethod(CGeneratorTrace* trace, std::wstring_view interfaceName, std::wstring_view method,
                           std::initializer_list<std::wstring> arguments, CallRef<HRESULT> body);

// The argument texts of a traced call, made only when there is a trace to write them to (a client
// calls some members once per file or link, and most run without a trace).
using TraceArguments = std::vector<std::wstring>;
using TraceArgumentsMaker = CallRef<TraceArguments>;
HRESULT RunGeneratorMethod(CGeneratorTrace* trace, std::wstring_view interfaceName, std::wstring_view method,
                           TraceArgumentsMaker arguments, CallRef<HRESULT> body);
