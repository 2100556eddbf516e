// Tests that run the hub as a program of its own over the stateful PDM test server: the server,
// the connect settings naming it, and the hub program copied into a folder of its own with its
// request templates and an add-in description, registered as the hub's local server beside the
// outside components' stand-ins. The including test target defines HUBRELAY_PROGRAM_PATH.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Hubrelay/Program/HubModule.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Outside/Registration.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "testing/pdmserver/PdmServer.h"

namespace hubprogramtest {

inline void Write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The stateful PDM test server answering at `root/server`, and the connect settings
// (`root/Connect.settings`, named by PLATFORM_CONNECT_SETTINGS) that log `user` of `userType` in to
// it.
inline void StartTestServer(const std::filesystem::path& root, const std::string& user, const std::string& userType,
                            std::unique_ptr<pdmserver::PdmServer>& server) {
  pdmserver::Options options;
  options.mode = pdmserver::Mode::Stateful;
  options.dataDir = root / "server";
  server = std::make_unique<pdmserver::PdmServer>(options);
  server->Start();
  Write(root / "Connect.settings",
        "dialog = accept\n"
        "info = <Session><User>" + user + "</User><Ticket>T-1</Ticket></Session>\n"
        "config.ServerName = 127.0.0.1\n"
        "config.PortNumber = " + std::to_string(server->Port()) + "\n"
        "connection.USER_NAME = " + user + "\n"
        "connection.USER_TYPE = " + userType + "\n");
  ::setenv("PLATFORM_CONNECT_SETTINGS", (root / "Connect.settings").c_str(), 1);
}

// The hub program copied into `root/program` with its request templates and the add-in description
// "Addin Modules/<addinFile>" holding `addinXml` beside it, registered as the hub's local server
// beside the outside components' stand-ins. Callers check HasFatalFailure() afterwards.
inline void InstallHubProgram(const std::filesystem::path& root, const std::string& addinFile,
                              const std::string& addinXml) {
  namespace fs = std::filesystem;
  const fs::path program = root / "program" / "Hubrelay";
  fs::create_directories(program.parent_path());
  fs::copy_file(HUBRELAY_PROGRAM_PATH, program);
  fs::copy(fs::path(HUBRELAY_PROGRAM_PATH).parent_path() / "xml", program.parent_path() / "xml",
           fs::copy_options::recursive);
  Write(root / "program" / "Addin Modules" / addinFile, addinXml);
  ASSERT_EQ(hubrelay::RegisterHub(Utf8ToWide(program.string()), hubrelay::HubLibraryPath()), S_OK);
  ASSERT_EQ(outside::RegisterOutsideStandinServers(true), S_OK);
  const std::string outsideLibrary =
      WideToUtf8(GetModuleFilePathOf(reinterpret_cast<const void*>(&outside::RegisterOutsideStandinServers)));
  ASSERT_EQ(RegisterServerLibrary(outsideLibrary, true), S_OK);
}

// The server answers at `root/server`; the session's user is "jdoe" of `userType`; the hub program
// lies in `root/program`, described for the Office integration. Callers check HasFatalFailure()
// afterwards.
inline void StartHubProgramOverTestServer(const std::filesystem::path& root, const std::string& userType,
                                          std::unique_ptr<pdmserver::PdmServer>& server) {
  StartTestServer(root, "jdoe", userType, server);
  InstallHubProgram(root, "Hubrelay_AddinMSOffice.xml",
                    "<HubrelayAddin><MAP CallingApp=\"VixOfficeAddin\" CallingAppVersion=\"2000\">OFFICE</MAP>"
                    "</HubrelayAddin>");
}

}  // namespace hubprogramtest
