// The connection component's state for a client of the test server: a session open, the add-ins
// of one vendor logged in, and the server reached on loopback at the port given.
#pragma once

#include <string>

#include "Platform/Outside/Connect.h"

namespace pdmserver {

// Sets the connection component as `user` logged in with the add-ins of `vendor`, talking to the
// test server at `port` on 127.0.0.1.
inline void LogInTo(int port, const std::wstring& vendor, const std::wstring& user = L"ann") {
  outside::ConnectSettings settings;
  settings.sessionOpen = true;
  settings.loggedIn = {vendor};
  settings.info = L"<Session><User>" + user + L"</User></Session>";
  settings.configDetails = {{L"ServerName", L"127.0.0.1"}, {L"PortNumber", std::to_wstring(port)}};
  settings.connectionDetails = {{L"USER_NAME", user}};
  outside::SetConnectState(settings);
}

}  // namespace pdmserver
