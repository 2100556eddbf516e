// The hub's process-wide session with the PDM system: the one connection component that every
// add-in shares, the details of the logged-in user, and the map from each logged-in add-in
// (calling application and version) to its add-in request object.
//
// Everything runs on the hub's main thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/OleAuto/OleAuto.h"

class IConnect;

namespace hubrelay {

class CAddin2Xml;

class CUserProfile {
 public:
  // The profile, created on first call.
  static CUserProfile& Instance();

  CUserProfile();
  ~CUserProfile();
  CUserProfile(const CUserProfile&) = delete;
  CUserProfile& operator=(const CUserProfile&) = delete;

  // Creates the connection component ("vixconn2.IConnect"); a failure fails the assertion
  // "SUCCEEDED(hRes)" (box, then _com_error E_FAIL).
  void CreateConnection();
  bool HasConnection() const { return connection_ != nullptr; }
  // True only when the component exists, an add-in is logged in and the component answers true.
  bool IsConnected(const std::wstring& vendorId);
  bool HasAddins() const { return !addins_.empty(); }

  // Connects the vendor id unless it is connected already (and no change is asked). 0: not
  // connected; 1: connected; 2: other add-ins are logged in. *connected (when given) tells whether
  // the vendor id is connected after the call, whatever the answer.
  int SetProfile(const std::wstring& vendorId, const std::wstring& callingApp, const std::wstring& callingAppVersion,
                 const std::wstring& serverHost, const std::wstring& password, const std::wstring& connectionTag,
                 const std::wstring& userName, const std::wstring& projectId, bool change, bool silent,
                 bool* connected = nullptr);
  bool VixConnect(bool silent, const std::wstring& vendorId, const std::wstring& callingApp,
                  const std::wstring& callingAppVersion, const std::wstring& userName, const std::wstring& password,
                  const std::wstring& projectId, const std::wstring& connectionTag);
  void ReadConnectionDetails(const std::wstring& vendorId);
  // Answers IsConnected(vendorId); writes copies of the fields (any out may be null); the
  // connection information is asked afresh from the component.
  bool GetProfile(const std::wstring& vendorId, std::wstring* connectionTag, std::wstring* userName,
                  std::wstring* projectId, LONG* role, std::wstring* connectionInfo, std::wstring* serverName,
                  std::wstring* portText);

  std::wstring GetUserName() const { return userName_; }
  std::wstring GetProjectId() const { return projectId_; }
  std::wstring GetRoleName() const;
  LONG GetRole() const { return role_; }

  // Logs the vendor id out, unless an add-in still in the map uses it; releases the component when
  // no add-in is left.
  void Disconnect(const std::wstring& vendorId);
  // Lets go of the component without logging anything out (the end of the program).
  void ReleaseConnection();

  // 1 to 8 for a role name (without regard to case); an unknown name fails "bFound".
  static LONG RoleFromName(std::wstring_view name);
  // The name of role 1 to 8; null for anything else.
  static const wchar_t* RoleName(LONG role);

  // The request object of the pair; with either string empty, the first in map order.
  CAddin2Xml* FindAddin(const std::wstring& callingApp, const std::wstring& callingAppVersion) const;
  void SetAddin(const std::wstring& callingApp, const std::wstring& callingAppVersion, CAddin2Xml* addin);
  // Erases the pair (only when it maps to `only`, when given); whether there was an entry.
  bool RemoveAddin(const std::wstring& callingApp, const std::wstring& callingAppVersion,
                   const CAddin2Xml* only = nullptr);

 private:
  LONG role_ = 0;
  HWND ownerWindow_ = 0;
  std::wstring connectionTag_;
  std::wstring userName_;
  std::wstring projectId_;
  std::wstring connectionInfo_;
  std::wstring serverName_;
  std::wstring portText_;
  std::unique_ptr<IConnect> connection_;
  std::map<std::pair<std::wstring, std::wstring>, CAddin2Xml*> addins_;  // not owning
};

}  // namespace hubrelay
