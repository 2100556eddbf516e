// A hub double for tests of the hub's clients (the dialog libraries, the Office host).
//
// While a FakeHub lives, creating "Hubrelay.HubrelayApp" (by ProgID or class id, any context) in
// this process gives a fake application object whose Login hands out a fake request service (or
// none, as scripted), and creating the hub's CallbackCP class gives a fake callback object that
// fires Open and OpenDV to its sinks. The request service answers DoesObjectExist,
// tmpDoesObjectExist and GetWorkingPreferencesByName from the script's objects and preferences;
// the members the Office host uses answer as `answers` says (ok: success flags true; flag false;
// or a failure HRESULT), writing the scripted values into their out-parameters; every other member
// answers E_NOTIMPL. Every call is logged, and the Office host's members also keep their arguments.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Interfaces/Hubrelay.h"
#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Wrappers.h"

namespace fakehub {

// A row of the mapping rules GetMappingRules hands back: the CAD field id (column 1), the PDM field
// id (5), and the document property's group (9) and name (10).
inline std::vector<std::wstring> MappingRule(const std::wstring& cadId, const std::wstring& pdmId,
                                             const std::wstring& group, const std::wstring& name) {
  std::vector<std::wstring> rule(13);
  rule[1] = cadId;
  rule[5] = pdmId;
  rule[9] = group;
  rule[10] = name;
  return rule;
}

struct Object {
  std::wstring type;      // "ITEM", "DOC", ...
  std::wstring id;
  std::wstring revision;
  std::wstring status;
};

// How one member of the request service answers.
struct Answer {
  enum class Outcome { Ok, FlagFalse, Fail };
  Outcome outcome = Outcome::Ok;
  HRESULT hr = E_FAIL;  // for Fail
  // Values written into out-parameters, by parameter index (natural order, from 0): texts into
  // BSTR*, values into VARIANT*, numbers into LONG*. Written for Ok and FlagFalse.
  std::map<int, _variant_t> outputs;
  // Runs inside the call before it answers (to fire a callback during a hub call, say).
  std::function<void()> during;

  static Answer Ok() { return {}; }
  static Answer FlagFalse() { Answer a; a.outcome = Outcome::FlagFalse; return a; }
  static Answer Fail(HRESULT hr) { Answer a; a.outcome = Outcome::Fail; a.hr = hr; return a; }
  Answer& Out(int index, _variant_t value) { outputs[index] = std::move(value); return *this; }
  Answer& During(std::function<void()> f) { during = std::move(f); return *this; }
};

// One call of the request service: the member and the incoming value of every parameter (natural
// order; a plain out-parameter is empty).
struct CallRecord {
  std::wstring member;
  std::vector<_variant_t> args;
};

struct HubScript {
  // Login answers this HRESULT; with S_OK and `noService` it hands out no request service.
  HRESULT loginResult = S_OK;
  bool noService = false;
  // The objects on the server. DoesObjectExist with an empty revision matches any revision.
  std::vector<Object> objects;
  // Working preferences by name; a name not listed is reported with the success flag false.
  std::map<std::wstring, std::wstring> preferences;
  // Members (by name) that answer `failingResult` (E_FAIL unless a test says otherwise).
  std::set<std::wstring> failing;
  HRESULT failingResult = E_FAIL;
  // The Office host's members by name; a member not listed answers `otherwise`.
  std::map<std::wstring, Answer> answers;
  Answer otherwise;
  // Whether UpdateMetaDataCompleteEdit keeps a copy of the request it is given in its record; when
  // false the record holds "<request of N characters>" instead (a benchmark of the sender sets it,
  // since copying a request of a hundred megabytes would be the double's work, not the sender's).
  bool keepRequestTexts = true;
  // What Login writes into the user name and role (when set), and what runs inside it.
  std::optional<std::wstring> loginUserName;
  LONG loginRole = 0;
  std::function<void()> duringLogin;
};

struct LoginRecord {
  std::wstring vendorId, callingApp, callingAppVersion, serverHost, password;
  VARIANT_BOOL change = 0, silent = 0;
};

class FakeHub {
 public:
  // Registers the class object and the ProgID (in the registry the test has set up).
  FakeHub();
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  HubScript& Script() { return script_; }
  // The calls of the request service, as "Member(arg, arg, ...)", in order (a text of more than
  // 4,096 characters as "<text of N characters>"; Records() keeps it whole).
  const std::vector<std::wstring>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  const std::vector<LoginRecord>& Logins() const { return logins_; }
  // How many application objects were created.
  int Created() const { return created_; }
  // The Office host's calls with their arguments, in order; the last call of a member (null when none).
  const std::vector<CallRecord>& Records() const { return records_; }
  const CallRecord* Last(const std::wstring& member) const;
  void ClearRecords() { records_.clear(); calls_.clear(); }
  // How many callback objects were created, and the one last handed to AdviseAddinCallback.
  int CallbacksCreated() const { return callbacksCreated_; }
  IDispatch* AdvisedCallback() const { return advised_.get(); }

  // The hub asks the add-in to open files: ICallbackCP::OpenFile (OpenFileDV) on the advised
  // callback object, which fires Open (OpenDV) to its sinks. Returns the first failure a sink
  // answered (its description in LastCallbackError()), S_OK when every sink succeeded, and
  // E_UNEXPECTED when no callback was advised.
  HRESULT FireOpen(LONG action, const VARIANT& fileNames, const VARIANT& pdmDocHeaders);
  HRESULT FireOpenDV(LONG action, const VARIANT& fileNames, const VARIANT& pdmDocHeaders);
  const std::wstring& LastCallbackError() const { return callbackError_; }

  // For the fake objects.
  void Log(std::wstring call) { calls_.push_back(std::move(call)); }
  void LogLogin(LoginRecord r) { logins_.push_back(std::move(r)); }
  void CountCreated() { ++created_; }
  void CountCallback() { ++callbacksCreated_; }
  void Record(CallRecord r);
  void SetAdvised(IDispatch* callback) { advised_ = ComPtr<IDispatch>(callback); }
  void SetCallbackResult(HRESULT hr, std::wstring error) {
    if (SUCCEEDED(callbackResult_) && FAILED(hr)) {
      callbackResult_ = hr;
      callbackError_ = std::move(error);
    }
  }

 private:
  HubScript script_;
  std::vector<std::wstring> calls_;
  std::vector<LoginRecord> logins_;
  int created_ = 0;
  DWORD cookie_ = 0;
  std::vector<CallRecord> records_;
  int callbacksCreated_ = 0;
  ComPtr<IDispatch> advised_;
  HRESULT callbackResult_ = S_OK;
  std::wstring callbackError_;
  DWORD callbackCookie_ = 0;
};

}  // namespace fakehub
