#include "testing/demo/Servers.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "Hubrelay/Program/HubModule.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/testsupport/LocalServerProcesses.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/ProcessEnd.h"
#include "testing/demo/ProgramFolder.h"
#include "testing/demo/Stopping.h"

namespace demo {

namespace fs = std::filesystem;
using localservertest::EndsWithin;

namespace {

// The processes that serve from the folder of endpoints `com` and were started from this job (their
// environment names that folder): the hubs, the Office host and the host's hub.
std::vector<pid_t> ServersOf(const fs::path& com) {
  std::vector<pid_t> servers;
  const std::string setting = "PLATFORM_COM_DIR=" + com.string();
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(com, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".sock") != 0) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    if (pid <= 0 || pid == ::getpid() || HasProcessEnded(pid)) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at < environment.size();) {
      std::size_t end = environment.find('\0', at);
      if (end == std::string::npos) end = environment.size();
      if (environment.compare(at, end - at, setting) == 0) {
        servers.push_back(pid);
        break;
      }
      at = end + 1;
    }
  }
  return servers;
}

// Waits for the servers of the folders to end by themselves; those still running after a while are
// asked to end (SIGTERM), and after a while more, ended (SIGKILL), each said. A job that was stopped
// does not wait out their idle time: it asks those still running to end at once (they clean up on
// SIGTERM) and says so only of one that then has to be ended.
void EndServers(const std::vector<fs::path>& comFolders) {
  const bool stopping = StopSignal() != 0;
  std::vector<pid_t> servers;
  for (const fs::path& com : comFolders)
    for (pid_t pid : ServersOf(com)) servers.push_back(pid);
  auto waitFor = [&servers](std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (pid_t pid : servers) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      EndsWithin(pid, std::max(left, std::chrono::milliseconds(0)));
    }
  };
  if (stopping) {
    for (pid_t pid : servers)
      if (!HasProcessEnded(pid)) ::kill(pid, SIGTERM);
    waitFor(std::chrono::seconds(5));
    for (pid_t pid : servers) {
      if (HasProcessEnded(pid)) continue;
      std::printf("    the server process %d did not end on signal %d: it is sent signal %d\n", static_cast<int>(pid),
                  SIGTERM, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    waitFor(std::chrono::seconds(1));
    return;
  }
  waitFor(std::chrono::seconds(15));
  for (int signal : {SIGTERM, SIGKILL}) {
    bool sent = false;
    for (pid_t pid : servers) {
      if (HasProcessEnded(pid)) continue;
      std::printf("    the server process %d did not end by itself: it is sent signal %d\n", static_cast<int>(pid),
                  signal);
      ::kill(pid, signal);
      sent = true;
    }
    if (!sent) return;
    waitFor(std::chrono::seconds(5));
  }
}

}  // namespace

std::unique_ptr<pdmserver::PdmServer> StartTheServer(const fs::path& work) {
  pdmserver::Options options;
  options.mode = pdmserver::Mode::Stateful;
  options.dataDir = work / "server";
  auto server = std::make_unique<pdmserver::PdmServer>(options);
  server->Start();
  pdmserver::PutKnownFiles(*server, {"bracket.prt", "housing.asm"});
  std::printf("PDM test server listening on %s\n", server->BaseUrl().c_str());
  return server;
}

void SetUpAUsersMachine(const fs::path& home, int port, const std::string& user, const std::string& ticket) {
  std::error_code ec;
  fs::create_directories(home / "tmp", ec);
  ::setenv("PLATFORM_REGISTRY_DIR", (home / "registry").c_str(), 1);
  ::setenv("PLATFORM_APPDATA", (home / "AppData").c_str(), 1);
  ::setenv("TMP", (home / "tmp").c_str(), 1);
  ::setenv("PLATFORM_COM_DIR", (home / "com").c_str(), 1);  // where the hub and its clients meet
  SetRegistryFolder((home / "registry").string());
  WriteText(home / "Connect.settings",
            "dialog = accept\n"
            "info = <Session><User>" + user + "</User><Ticket>" + ticket + "</Ticket></Session>\n"
            "config.ServerName = 127.0.0.1\n"
            "config.PortNumber = " + std::to_string(port) + "\n"
            "connection.USER_NAME = " + user + "\n"
            "connection.USER_TYPE = Designer\n");
  ::setenv("PLATFORM_CONNECT_SETTINGS", (home / "Connect.settings").c_str(), 1);
}

void SetUpTheMachine(const Job& job) {
  SetUpAUsersMachine(job.work, job.server->Port(), "demo", "DEMO-TICKET");
  ::setenv("PLATFORM_DOCUMENTS", (job.work / "drive-c" / "Documents").c_str(), 1);
  // The CAD files of the assembly, on the client's drive C:.
  ::setenv("PLATFORM_DRIVE_C", (job.work / "drive-c").c_str(), 1);
  WriteText(job.work / "drive-c" / "work" / "housing.asm", "housing: an assembly of one bracket\n");
  WriteText(job.work / "drive-c" / "work" / "bracket.prt", "bracket: a part\n");
}

std::string OutsideLibrary() {
  return WideToUtf8(GetModuleFilePathOf(reinterpret_cast<const void*>(&outside::RegisterOutsideStandinServers)));
}

void InstallTheHub(Job& job) {
  // The folder of the add-in descriptions goes again at the end when the job made it.
  const fs::path addinModules = AddinModulesFolder(job.programFolder);
  if (!fs::exists(addinModules)) job.MadeBesideProgram(addinModules);
  job.MadeBesideProgram(addinModules / "Hubrelay_AddinDemoCAD.xml");
  job.Step("register the hub (Hubrelay RegServer)",
           hubrelay::RegisterHub(job.programFolder + L"Hubrelay", hubrelay::HubLibraryPath()));
  job.Step("register the outside client components", outside::RegisterOutsideStandinServers(true));
  job.Step("register the HTTP adapter", RegisterServerLibrary(OutsideLibrary(), true));
  WriteText(addinModules / "Hubrelay_AddinDemoCAD.xml",
            "<HubrelayAddin><MAP CallingApp=\"DemoCAD\" CallingAppVersion=\"1.0\">DEMO</MAP></HubrelayAddin>");
  job.WroteBesideProgram(addinModules / "Hubrelay_AddinDemoCAD.xml");
}

void ReportWhatTheServerReceived(const Job& job) {
  std::printf("\nThe server received:\n");
  for (const pdmserver::ReceivedRequest& r : job.server->Requests()) {
    std::string names;
    for (const std::string& n : r.methodNames) names += (names.empty() ? "" : ", ") + n;
    if (names.empty()) names = r.remotePath;
    std::printf("  %s %s %s\n", r.httpMethod.c_str(), r.path.c_str(), names.c_str());
  }
}

void UninstallTheHub(const std::wstring& programFolder) {
  RegisterServerLibrary(OutsideLibrary(), false);
  outside::RegisterOutsideStandinServers(false);
  hubrelay::UnregisterHub(programFolder + L"Hubrelay", hubrelay::HubLibraryPath());
}

void EndTheServersAndUninstall(const Job& job) {
  EndServers({job.work / "com", job.work / "another-user" / "com"});
  UninstallTheHub(job.programFolder);
}

}  // namespace demo
