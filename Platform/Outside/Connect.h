// "vixconn2.IConnect": the client's connection component, as a stand-in.
//
// The component keeps one process-wide connection state, shared by all its objects (the suite
// creates short-lived instances and expects each to see the same sessions):
//   - whether the client itself holds an open session (the user logged in through the client);
//   - the application ids logged in through Connect;
//   - the session block that ConnectInfo answers;
//   - the rows of ConnectionDetails (USER_NAME, USER_TYPE, PROJECT_ID, CONNECTION_NAME, ...) and
//     of ConfigDetails (ServerName, PortNumber, ...), in the order given;
//   - what the connect dialog does when Connect shows it: accept, cancel or refuse.
//
// Members (all by name through IDispatch):
//   Connect(7 strings, flag VT_I2) -> flag     the dialog's outcome; on accept the application id
//                                              is logged in, and a non-empty user name (4th),
//                                              project id (6th) or connection tag (7th) replaces
//                                              the USER_NAME, PROJECT_ID or CONNECTION_NAME row
//   Disconnect(string, flag VT_I2) -> flag     logs the id out; true when it was connected
//   IsConnected(string) indexed read -> flag   "" asks for any session (the client's own or a
//                                              logged-in id); an id is connected when logged in
//                                              or when the client's own session is open
//   ConnectInfo(string) -> string              the session block for a connected id, else ""
//   ConnectionDetails read -> VT_ARRAY|VT_BSTR    two columns (name, value), one row per item
//   ConfigDetails read -> VT_ARRAY|VT_VARIANT     the same
//   ShowPreferences write (flag VT_I2)
//
// The state is read, on the first creation of the component, from the settings file named by the
// environment variable PLATFORM_CONNECT_SETTINGS, else "<application data>/Outside/Connect.settings"
// (CSIDL_APPDATA). A missing default file means a client that never logged in. A file named by the
// variable that does not exist, or a malformed file, makes the creation fail with a message saying
// what and where. Changes made by Connect and Disconnect stay in memory; the file is never written.
//
// The settings file is UTF-8 text, one "key = value" a line; blank lines and lines starting with
// '#' or ';' are ignored; keys are case-insensitive, each single key at most once:
//   session = open | closed               the client's own session (default closed)
//   login = QK, ACAD                      application ids logged in (comma-separated)
//   dialog = accept | cancel | refuse     the connect dialog's outcome (default accept)
//   info = <Session>...</Session>         the ConnectInfo text
//   config.ServerName = pdm.example.com   a ConfigDetails row (any row name after "config.")
//   connection.USER_NAME = jdoe           a ConnectionDetails row (any row name after "connection.")
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/OleAuto/HResult.h"

namespace outside {

inline constexpr wchar_t kConnectProgId[] = L"vixconn2.IConnect";

enum class ConnectOutcome { Accept, Cancel, Refuse };

struct ConnectSettings {
  bool sessionOpen = false;
  std::vector<std::wstring> loggedIn;
  ConnectOutcome dialog = ConnectOutcome::Accept;
  std::wstring info;
  std::vector<std::pair<std::wstring, std::wstring>> connectionDetails;
  std::vector<std::pair<std::wstring, std::wstring>> configDetails;
};

// Reads settings text; false with "line N: ..." in *error when it is malformed (*out untouched).
bool ParseConnectSettings(std::wstring_view text, ConnectSettings* out, std::wstring* error);
// Reads a settings file; false with the path and the reason in *error.
bool LoadConnectSettings(const std::wstring& path, ConnectSettings* out, std::wstring* error);
// The settings file the component reads, and whether it was named explicitly. Empty when it is not
// named and the application-data folder is not known: the component then has no settings file.
std::wstring ConnectSettingsPath(bool* named = nullptr);

// The component's state: set by a test (replacing whatever was read), or read as above.
void SetConnectState(const ConnectSettings& settings);
ConnectSettings GetConnectState();
// Whether the state has a session for the application id ("" asks for any session), as
// IsConnected answers it.
bool ConnectStateIsConnected(const std::wstring& id);
// Reads the state from the settings file now unless a test or an earlier read has set it.
// S_OK, or a failure whose reason goes to *error (and to the thread's error object).
HRESULT PrepareConnectState(std::wstring* error = nullptr);
// Forgets the state: the next creation reads the settings file again.
void ForgetConnectState();

}  // namespace outside
