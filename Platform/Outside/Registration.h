// Making the stand-ins creatable by ProgID, and recording the programs the suite starts.
//
// RegisterOutsideStandins() writes, for every component, the ProgID's keys into the registry of
// the current registry folder (HKCR\<ProgID>\CLSID and HKCR\CLSID\{clsid}\ProgID, class ids of our
// own below) and registers a class object for each class id in this process
// (CoRegisterClassObject, in-process and local-server contexts, multiple use). CLSIDFromProgID
// followed by CoCreateInstance then gives a stand-in object, as the suite does it. There is no
// server library entry: a process that has not called RegisterOutsideStandins cannot create them
// (REGDB_E_CLASSNOTREG), as on a machine without the client product.
// RevokeOutsideStandins() withdraws the class objects and removes the keys again.
// RegisterOutsideStandinServers() below writes the server entries instead, for processes that
// do not register the class objects themselves.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/HResult.h"
#include "Platform/Win/Process.h"

namespace outside {

struct OutsideComponent {
  const wchar_t* progId;
  CLSID clsid;
};
// Every component with its class id.
std::span<const OutsideComponent> OutsideComponents();

// Idempotent: a second call while registered does nothing. The first failure is returned and
// nothing stays half-registered.
HRESULT RegisterOutsideStandins();
HRESULT RevokeOutsideStandins();

// The class object of a stand-in by its class id: what this library's DllGetClassObject hands
// out for every class id of OutsideComponents(). CLASS_E_CLASSNOTAVAILABLE for any other id.
HRESULT GetStandinClassObject(REFCLSID clsid, REFIID riid, void** ppv);

// Writes (true) or removes (false) registry entries that make the stand-ins creatable from the
// registry alone, in any process: the ProgID keys, and HKCR\CLSID\{clsid} with InprocServer32
// naming this library (threading model Apartment), whose DllGetClassObject then serves them.
// Nothing stays half-written: a failure removes what was written. RevokeOutsideStandins removes
// these keys as well.
HRESULT RegisterOutsideStandinServers(bool doRegister);

// For a test: the stand-ins registered (and their logs and scripts reset) for the scope.
class ScopedOutsideStandins {
 public:
  ScopedOutsideStandins();
  ~ScopedOutsideStandins();
  ScopedOutsideStandins(const ScopedOutsideStandins&) = delete;
  ScopedOutsideStandins& operator=(const ScopedOutsideStandins&) = delete;
  HRESULT Result() const { return hr_; }

 private:
  HRESULT hr_;
};

// Records every program start (StartProgram, OpenDocument, ShellExecute) for its lifetime instead
// of starting anything, answering each as started with a made-up process id, or with `error`
// when one is given.
class StartRecorder {
 public:
  explicit StartRecorder(DWORD error = ERROR_SUCCESS);
  ~StartRecorder() = default;
  StartRecorder(const StartRecorder&) = delete;
  StartRecorder& operator=(const StartRecorder&) = delete;

  std::vector<StartRequest> Starts() const;
  // The starts of one program, compared by file name without regard to case ("Vix.exe").
  std::vector<StartRequest> StartsOf(const std::wstring& programName) const;

 private:
  mutable std::mutex mu_;
  std::vector<StartRequest> starts_;
  ScopedStartInterceptor interceptor_;
};

}  // namespace outside
