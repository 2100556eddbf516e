/*
 * Keeps the hub's one session with the connection component. `SetProfile` creates the component on
 * demand, and `VixConnect` either logs in or joins a session already open. `ReadConnectionDetails`
 * then copies the user's name, role, project, tag, server and port into fields that `GetProfile`
 * and the getters return. `addins_` maps (calling application, version) to request objects it does
 * not own. `IsConnected` and `Disconnect` both consult that map: with no add-in, nothing counts as
 * connected, and the component is let go.
 */
#include "Hubrelay/UserProfile/UserProfile.h"

#include <array>
#include <cstdio>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/Strings.h"
#include "Shared/ClientWrappers.h"

namespace hubrelay {

namespace {

// The source name passed with every assertion raised in this file.
constexpr const char* kUserProfileSource = "UserProfile";
// The position in this table is the role number minus one: "DESIGNER" sits at index 3 and is role
// 4.
constexpr std::array<const wchar_t*, 8> kRoleNames = {
    L"OBSERVER", L"LIMITED USER", L"INITIATOR", L"DESIGNER",
    L"SPECIALIST", L"APPROVER", L"PROJECT ADMINISTRATOR", L"GENERAL ADMINISTRATOR"};

// Calls `row(name, value)` for each row of a two-column table (column 0 the name, column 1 the
// value); anything that is not such a table has no rows.
template <class F>
void ForEachRow(_variant_t& table, F&& row) {
  // Only an array with a non-null descriptor and exactly two dimensions is read. Anything else
  // yields no rows, so unexpected shapes are ignored quietly.
  if (!(table.vt & VT_ARRAY) || !table.parray || SafeArrayGetDim(table.parray) != 2) return;
  CDpOleVariant2Dim cells(&table);
  // `false` selects the column dimension. Fewer than two columns means there is no value, and any
  // columns past the second are ignored.
  if (cells.GetNumElements(false) < 2) return;
  const long rows = cells.GetNumElements(true);
  // The bounds can start at any index, so each row and column is addressed as an offset from its
  // lower bound.
  const long firstRow = cells.GetLowerBound(true), firstColumn = cells.GetLowerBound(false);
  for (long r = 0; r < rows; ++r) {
    BSTR name = cells.GetString(firstRow + r, firstColumn, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA);
    BSTR value = cells.GetString(firstRow + r, firstColumn + 1, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA);
    std::wstring n = BstrToWstring(name), v = BstrToWstring(value);
    // `GetString` hands back strings that this code frees once they are copied, before the
    // callback runs.
    SysFreeString(name);
    SysFreeString(value);
    row(n, v);
  }
}

// Why the connection component cannot be created, on the standard error (for a hub a client
// started, its output file): the assertion box that follows names only the check. The component's
// own reason names its settings file and, for a bad line, the line.
void TellWhyNoConnection(HRESULT hr, std::wstring reason) {
  // Without a reason, the code itself is written; E_FAIL, for instance, becomes "error
  // 0x80004005".
  if (reason.empty()) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    reason = L"error " + Utf8ToWide(code);
  }
  std::fprintf(stderr, "Hubrelay: the connection component \"vixconn2.IConnect\" cannot be created: %s\n",
               WideToUtf8(reason).c_str());
  // The flush puts the line in the output before the assertion box blocks.
  std::fflush(stderr);
}

}  // namespace

CUserProfile& CUserProfile::Instance() {
  // A function-local static: it is built on the first call and lives until the program exits.
  static CUserProfile profile;
  return profile;
}

CUserProfile::CUserProfile() = default;

CUserProfile::~CUserProfile() = default;

void CUserProfile::CreateConnection() {
  CLSID clsid{};
  HRESULT hRes = CLSIDFromProgID(L"vixconn2.IConnect", &clsid);
  // The reason is written before the assertion because the assertion's box names only the failed
  // check. When the check fails, it throws, and the code after it does not run.
  if (FAILED(hRes)) TellWhyNoConnection(hRes, L"no class is registered under that name");
  HUBRELAY_ASSERT(SUCCEEDED(hRes), kUserProfileSource, 46);
  ComPtr<IDispatch> object;
  hRes = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(object.put()));
  // The component's own description is used; when it is empty, `TellWhyNoConnection` writes the
  // hex code instead.
  if (FAILED(hRes)) TellWhyNoConnection(hRes, TakeErrorDescription());
  HUBRELAY_ASSERT(SUCCEEDED(hRes), kUserProfileSource, 46);
  // `connection_` is set only after both steps succeed, so a failed creation leaves it null.
  connection_ = std::make_unique<IConnect>(object.get());
}

void CUserProfile::ReleaseConnection() { connection_.reset(); }

bool CUserProfile::IsConnected(const std::wstring& vendorId) {
  // With no add-in in the map, the answer is false even when the component itself reports a
  // session.
  if (!connection_ || addins_.empty()) return false;
  VARIANT_BOOL flag = VARIANT_FALSE;
  return SUCCEEDED(connection_->IsConnected(_bstr_t(vendorId.c_str()), &flag)) && flag == VARIANT_TRUE;
}

int CUserProfile::SetProfile(const std::wstring& vendorId, const std::wstring& callingApp,
                             const std::wstring& callingAppVersion, const std::wstring& /*serverHost*/,
                             const std::wstring& password, const std::wstring& connectionTag,
                             const std::wstring& userName, const std::wstring& projectId, bool change, bool silent,
                             bool* connected) {
  LogMessage("CUserProfile::SetProfile: Entering");
  bool ok = false;
  // An already-connected vendor id is left as it is unless a change is asked for.
  if (IsConnected(vendorId) && !change) {
    ok = true;
  } else {
    bool created = false;
    try {
      // `created` marks a component made by this call, so that a failed login releases only that
      // one.
      if (!connection_) {
        CreateConnection();
        created = true;
      }
      ok = VixConnect(silent, vendorId, callingApp, callingAppVersion, userName, password, projectId, connectionTag);
      if (ok) ReadConnectionDetails(vendorId);
    } catch (const _com_error& e) {
      LogMessage("CUserProfile::SetProfile: error 0x%08X", static_cast<unsigned>(e.Error()));
      ok = false;
    }
    // The component is kept whenever add-ins are logged in, because they share it.
    if (!ok && created && addins_.empty()) ReleaseConnection();
  }
  if (connected) *connected = ok;
  LogMessage("CUserProfile::SetProfile: Leaving");
  // With a change, the answer is 1 or 0. Without one, any add-in in the map makes it 2 whatever
  // `ok` is: with another add-in present and the dialog cancelled, the answer is 2 and *connected
  // is false.
  if (change) return ok ? 1 : 0;
  if (!addins_.empty()) return 2;
  return ok ? 1 : 0;
}

bool CUserProfile::VixConnect(bool silent, const std::wstring& vendorId, const std::wstring& callingApp,
                              const std::wstring& callingAppVersion, const std::wstring& userName,
                              const std::wstring& password, const std::wstring& projectId,
                              const std::wstring& connectionTag) {
  VARIANT_BOOL flag = VARIANT_FALSE;
  // "QK" skips this shortcut and always goes on to the session check.
  if (vendorId != L"QK" && SUCCEEDED(connection_->IsConnected(_bstr_t(vendorId.c_str()), &flag)) &&
      flag == VARIANT_TRUE)
    return true;
  bool connected = false;
  flag = VARIANT_FALSE;
  // The empty vendor id asks whether the client holds any open session at all.
  if (SUCCEEDED(connection_->IsConnected(_bstr_t(L""), &flag)) && flag == VARIANT_TRUE) {
    // The client already holds an open session: join it.
    ReadConnectionDetails(L"");
    LogMessage("CUserProfile::VixConnect: returned from vixconn.");
    connected = true;
  } else {
    try {
      // The owner window is destroyed before the rethrow, so it never outlives a failed `Connect`.
      CreateOwnerWindow(14465, ownerWindow_);
      connection_->ShowPreferences(VARIANT_TRUE);
      connected = connection_->Connect(_bstr_t(vendorId.c_str()), _bstr_t(callingApp.c_str()),
                                       _bstr_t(callingAppVersion.c_str()), _bstr_t(userName.c_str()),
                                       _bstr_t(password.c_str()), _bstr_t(projectId.c_str()),
                                       _bstr_t(connectionTag.c_str()), silent ? VARIANT_TRUE : VARIANT_FALSE) ==
                  VARIANT_TRUE;
    } catch (...) {
      DestroyOwnerWindow(ownerWindow_);
      throw;
    }
    DestroyOwnerWindow(ownerWindow_);
    LogMessage("CUserProfile::VixConnect: returned from vixconn.");
  }
  // `DestroyOwnerWindow` sets the handle to 0, so after the call above, or on the join path where
  // no window was made, this call does nothing.
  DestroyOwnerWindow(ownerWindow_);
  flag = VARIANT_FALSE;
  // A true from `Connect` is not enough: the component must also report the vendor id as
  // connected.
  return connected && SUCCEEDED(connection_->IsConnected(_bstr_t(vendorId.c_str()), &flag)) &&
         flag == VARIANT_TRUE;
}

void CUserProfile::ReadConnectionDetails(const std::wstring& vendorId) {
  _variant_t details = connection_->ConnectionDetails();
  ForEachRow(details, [&](const std::wstring& name, const std::wstring& value) {
    if (name == L"USER_NAME") {
      userName_ = value;
    } else if (name == L"USER_TYPE") {
      // An unknown role name makes `RoleFromName` throw out of this method. Fields read before
      // that row keep their new values, and `SetProfile` turns the throw into a failed login.
      role_ = RoleFromName(value);
    } else if (name == L"PROJECT_ID") {
      projectId_ = value;
    } else if (name == L"CONNECTION_NAME") {
      connectionTag_ = value;
    }
  });
  connectionInfo_ = BstrToWstring(connection_->ConnectInfo(_bstr_t(vendorId.c_str())));
  _variant_t config = connection_->ConfigDetails();
  ForEachRow(config, [&](const std::wstring& name, const std::wstring& value) {
    if (name == L"ServerName") {
      serverName_ = value;
    } else if (name == L"PortNumber") {
      portText_ = value;
    }
  });
}

bool CUserProfile::GetProfile(const std::wstring& vendorId, std::wstring* connectionTag, std::wstring* userName,
                              std::wstring* projectId, LONG* role, std::wstring* connectionInfo,
                              std::wstring* serverName, std::wstring* portText) {
  // The connection state is computed first; the fields are copied whatever it says.
  bool connected = IsConnected(vendorId);
  if (connectionTag) *connectionTag = connectionTag_;
  if (userName) *userName = userName_;
  if (projectId) *projectId = projectId_;
  if (role) *role = role_;
  if (connectionInfo) {
    // The text is refreshed from the component when one exists; otherwise the copy from the last
    // read is returned.
    if (connection_) connectionInfo_ = BstrToWstring(connection_->ConnectInfo(_bstr_t(vendorId.c_str())));
    *connectionInfo = connectionInfo_;
  }
  if (serverName) *serverName = serverName_;
  if (portText) *portText = portText_;
  return connected;
}

std::wstring CUserProfile::GetRoleName() const {
  const wchar_t* name = RoleName(role_);
  // Role 0, meaning no role read yet, gives an empty name.
  return name ? name : L"";
}

void CUserProfile::Disconnect(const std::wstring& vendorId) {
  if (!connection_) return;
  // Add-ins of one vendor id share its login (a later login of that vendor id joins it): it is
  // given up only with the last of them, so the others keep a live session.
  for (const auto& entry : addins_)
    if (entry.second && entry.second->GetVendorId() == vendorId) return;
  VARIANT_BOOL bResult = connection_->Disconnect(_bstr_t(vendorId.c_str()), 0);
  // The component is released before the assertion, so a refused logout still lets it go once no
  // add-in is left.
  if (addins_.empty()) ReleaseConnection();
  HUBRELAY_ASSERT(bResult == VARIANT_TRUE, kUserProfileSource, 402);
}

LONG CUserProfile::RoleFromName(std::wstring_view name) {
  bool bFound = false;
  LONG role = 0;
  // The scan stops at the first match, compared without regard to ASCII case: "designer" matches
  // index 3 and gives role 4.
  for (std::size_t i = 0; i < kRoleNames.size() && !bFound; ++i) {
    if (SameWithoutCase(name, kRoleNames[i])) {
      bFound = true;
      role = static_cast<LONG>(i + 1);
    }
  }
  // For an unknown name the assertion throws, so role 0 is never returned.
  HUBRELAY_ASSERT(bFound, kUserProfileSource, 424);
  return role;
}

const wchar_t* CUserProfile::RoleName(LONG role) {
  if (role < 1 || role > static_cast<LONG>(kRoleNames.size())) return nullptr;
  return kRoleNames[static_cast<std::size_t>(role - 1)];
}

CAddin2Xml* CUserProfile::FindAddin(const std::wstring& callingApp, const std::wstring& callingAppVersion) const {
  // With either string empty, the first entry in `std::map` order is returned: "SolidCAD" pairs
  // sort before "WireDraw".
  if (callingApp.empty() || callingAppVersion.empty()) return addins_.empty() ? nullptr : addins_.begin()->second;
  auto it = addins_.find({callingApp, callingAppVersion});
  return it == addins_.end() ? nullptr : it->second;
}

void CUserProfile::SetAddin(const std::wstring& callingApp, const std::wstring& callingAppVersion,
                            CAddin2Xml* addin) {
  // An existing entry is overwritten. The map never deletes the objects it holds.
  addins_[{callingApp, callingAppVersion}] = addin;
}

bool CUserProfile::RemoveAddin(const std::wstring& callingApp, const std::wstring& callingAppVersion,
                               const CAddin2Xml* only) {
  auto it = addins_.find({callingApp, callingAppVersion});
  // With `only` given, an entry that maps to another object stays, and the answer is false.
  if (it == addins_.end() || (only && it->second != only)) return false;
  addins_.erase(it);
  return true;
}

}  // namespace hubrelay
