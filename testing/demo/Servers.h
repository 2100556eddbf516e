// The set-up and the servers: the PDM test server, the machine the client runs on (its registry,
// its folders, its connection component's settings, the CAD files on its drive C:), and the hub
// installed beside the programs; at the end, the servers the job started ending and the
// installation going again, and what the server received.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "testing/demo/Job.h"
#include "testing/pdmserver/PdmServer.h"

namespace demo {

// The PDM test server (stateful, its store in the work folder), started on a free loopback port
// with the two files it knows of; its address is printed.
std::unique_ptr<pdmserver::PdmServer> StartTheServer(const std::filesystem::path& work);

// A user's machine below `home`: a registry, an application-data folder, a temporary folder, a
// folder of endpoints where the hub and its clients meet (each user's session has its own), and a
// connection component that logs `user` in with `ticket` to the server on `port`.
void SetUpAUsersMachine(const std::filesystem::path& home, int port, const std::string& user,
                        const std::string& ticket);

// The job's user's machine in its work folder, with the user's documents (the folder "Documents" of
// the drive C: below) and the CAD files of the assembly on the drive C:.
void SetUpTheMachine(const Job& job);

// The installation: the hub's registration, the outside components and the HTTP adapter as the
// in-process servers the hub loads, the add-in description file of the CAD client.
void InstallTheHub(Job& job);

// What the server received, request by request.
void ReportWhatTheServerReceived(const Job& job);

// The servers this job started (its hubs, the Office host and the host's hub) end once nobody holds
// their objects; one that does not is ended, before their folders go. Then the installation goes.
void EndTheServersAndUninstall(const Job& job);

// The hub's registration and the outside components' go again.
void UninstallTheHub(const std::wstring& programFolder);

// The library of the outside components and the HTTP adapter.
std::string OutsideLibrary();

}  // namespace demo
