// A hub double for tests of the hub's clients (the dialog libraries, the Office host).
//
// While a FakeHub lives, creating "Hubrelay.HubrelayApp" (by ProgID or class id, any context) in
// this process gives a fake application object whose Login hands out a fake request service. The
// request service answers DoesObjectExist, tmpDoesObjectExist and GetWorkingPreferencesByName from
// the script; every other member answers E_NOTIMPL. Every call is logged.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Interfaces/Hubrelay.h"
#include "Platform/OleAuto/ComPtr.h"

namespace fakehub {

struct Object {
  std::wstring type;      // "ITEM", "DOC", ...
  std::wstring id;
  std::wstring revision;
  std::wstring status;
};

struct HubScript {
  // Login answers this HRESULT; with S_OK and `noService` it hands out no request service.
  HRESULT loginResult = S_OK;
  bool noService = false;
  // The objects on the server. DoesObjectExist with an empty revision matches any revision.
  std::vector<Object> objects;
  // Working preferences by name; a name not listed is reported with the success flag false.
  std::map<std::wstring, std::wstring> preferences;
  // Members (by name) that answer E_FAIL.
  std::set<std::wstring> failing;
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
  // The calls of the request service, as "Member(arg, arg, ...)", in order.
  const std::vector<std::wstring>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  const std::vector<LoginRecord>& Logins() const { return logins_; }
  // How many application objects were created.
  int Created() const { return created_; }

  // For the fake objects.
  void Log(std::wstring call) { calls_.push_back(std::move(call)); }
  void LogLogin(LoginRecord r) { logins_.push_back(std::move(r)); }
  void CountCreated() { ++created_; }

 private:
  HubScript script_;
  std::vector<std::wstring> calls_;
  std::vector<LoginRecord> logins_;
  int created_ = 0;
  DWORD cookie_ = 0;
};

}  // namespace fakehub
