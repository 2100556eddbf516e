#include "testing/demo/OfficeHost.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "Interfaces/Lanternhost.h"
#include "Keelbase/DpOleVariant.h"
#include "Lanternhost/HostModule.h"
#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/CommandBars.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Core/VixOffice.h"
#include "Lanternplug/Designers/Registration.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Remote.h"
#include "Platform/Com/Rot.h"
#include "Platform/Com/testsupport/LocalServerProcesses.h"
#include "Platform/Office/Office.h"
#include "Platform/Win/Env.h"
#include "testing/demo/OfficeApplications.h"
#include "testing/demo/ProgramFolder.h"
#include "testing/demo/Stopping.h"
#include "testing/pdmserver/PdmServer.h"

namespace demo {

namespace fs = std::filesystem;
using localservertest::EndsWithin;

namespace {

// One Office add-in's sink on the host object: prints each event it hears.
ComPtr<EventSink> HostSink(Job& job, const char* who) {
  ComPtr<EventSink> sink(new EventSink(DIID___CMain, &kCMainEventsTable));
  std::string name = who;
  sink->On(DISPID_CMAIN_STATECHANGED, [&job, name](std::span<VARIANT> args) {
    job.ActionLine("    " + name + " hears stateChanged(" +
                   (args[0].lVal == StateConnected ? "StateConnected" : "StateDisconnected") + ")");
  });
  sink->On(DISPID_CMAIN_OPENFILE, [&job, name](std::span<VARIANT> args) {
    std::string files;
    CDpOleVariant list(&args[1]);
    for (int i = 0; i < list.GetNumElements(); ++i) {
      BSTR file = list.GetString(i);
      files += (files.empty() ? "" : ", ") + WideToUtf8(BstrToWstring(file));
      SysFreeString(file);
    }
    job.ActionLine("    " + name + " hears OpenFile(action " + std::to_string(static_cast<int>(args[0].lVal)) +
                   ", " + files + ", read-only " + (args[3].boolVal ? "yes" : "no") + ")");
  });
  return sink;
}

// What the server stored since `before` (its objects by type, key and revision) and `linksBefore`
// (its number of links): the new files with their datasets and the new links.
void PrintStoredSince(pdmserver::PdmServer& server, const std::set<std::string>& before, std::size_t linksBefore) {
  std::lock_guard lock(server.StoreMutex());
  std::map<std::string, std::string> names;
  for (const pdmserver::Object* o : server.GetStore().Objects()) {
    names[o->key] = o->name;
    if (before.count(o->type + "/" + o->key + "/" + o->revision) || o->type != "Dataset") continue;
    std::printf("    the server stored %-20s (dataset %s revision %s)\n", o->name.c_str(), o->key.c_str(),
                o->revision.c_str());
  }
  const std::vector<pdmserver::Link>& links = server.GetStore().Links();
  for (std::size_t i = linksBefore; i < links.size(); ++i)
    std::printf("    the server stored link %-12s %s -> %s\n", links[i].type.c_str(), names[links[i].fromKey].c_str(),
                names[links[i].toKey].c_str());
}

// The Office applications of this process with the add-in library's designers registered, as setup
// registers the library (`underItsOwnName`: the add-in core serving under the library's file name),
// for the time of `rounds`; then the applications end and the registration goes.
void WithTheAddinLibrary(Job& job, const char* registerApplications, const char* registerAddins, bool underItsOwnName,
                         const std::function<void()>& rounds) {
  const std::wstring library = job.programFolder + L"libLanternplug.so";
  job.Step(registerApplications, office::RegisterOfficeClasses());
  job.Step(registerAddins, designers::RegisterLibrary(library, true));
  if (underItsOwnName) officecore::SetLibraryPathForTesting(library);
  std::vector<DWORD> cookies;
  job.Step("the add-in library's classes in this Office process", designers::RegisterClassObjects(cookies));
  rounds();
  office::EndAllApplications();
  designers::RevokeClassObjects(cookies);
  if (underItsOwnName) officecore::SetLibraryPathForTesting(std::nullopt);
  designers::RegisterLibrary(library, false);
  office::RevokeOfficeClasses();
}

}  // namespace

void OfficeHostRound(Job& job) {
  std::printf("\nTwo Office add-ins on the shared Office host:\n");
  const std::wstring& programFolder = job.programFolder;
  const fs::path& work = job.work;
  pdmserver::PdmServer& server = *job.server;
  HostHub& hub = job.hostHub;
  // The user's profile folder, where the host keeps its log.
  std::error_code ec;
  fs::create_directories(work / "AppData" / "OXAPLM" / "ZARoderi2000", ec);
  // The client's mapping rules (none yet), which the host reads while it registers documents.
  WriteText(work / "AppData" / "OXAPLM" / "Config" / "download" / "MappingRules.xml",
            "<CONFIG><MAPPING_RULES/></CONFIG>\n");
  job.Step("register the Office host (Lanternhost RegServer)",
           lanternhost::RegisterHost(programFolder + L"Lanternhost", lanternhost::HostLibraryPath()));
  job.MadeBesideProgram(job.BesidePrograms("Hubrelay_Preferences_MO.ini"));  // the hub's
  job.MadeBesideProgram(AddinModulesFolder(programFolder) / "Hubrelay_AddinMSOffice.xml");
  WriteText(AddinModulesFolder(programFolder) / "Hubrelay_AddinMSOffice.xml",
            "<HubrelayAddin><MAP CallingApp=\"VixOfficeAddin\" CallingAppVersion=\"2000\">OFFICE</MAP></HubrelayAddin>");
  job.WroteBesideProgram(AddinModulesFolder(programFolder) / "Hubrelay_AddinMSOffice.xml");
  // The answers of the hub that the host will start (see HostHub), none yet.
  hub.uiScript = work / "hub" / "questions.txt";
  hub.uiRecord = work / "hub" / "asked.txt";
  hub.pick = work / "hub" / "file browser.txt";
  WriteText(hub.uiScript, "");
  WriteText(hub.pick, "");
  SetEnvironmentVariable(L"PLATFORM_UI_SCRIPT_HUBRELAY", Utf8ToWide(hub.uiScript.string()));
  SetEnvironmentVariable(L"PLATFORM_UI_RECORD_HUBRELAY", Utf8ToWide(hub.uiRecord.string()));
  SetEnvironmentVariable(L"PLATFORM_OUTSIDE_SCRIPT_HUBRELAY", Utf8ToWide(hub.pick.string()));
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"VixOffice.CMain", &clsid);
  job.Step("CLSIDFromProgID(\"VixOffice.CMain\")", hr, GuidToString(clsid));
  if (FAILED(hr)) return;

  // The first add-in's process connects through the add-in core, as a designer does: its host proxy
  // asks the running object table, finds no host, and creates one. The core reads the Office
  // integration's files from the user's profile.
  ComPtr<IUnknown> running;
  hr = GetActiveObject(clsid, nullptr, running.put());
  job.Step("add-in 1: GetActiveObject finds no running host", hr == MK_E_UNAVAILABLE ? S_OK : E_FAIL);
  running = nullptr;
  const fs::path appDir = work / "AppData" / "OXAPLM" / "ZARoderi2000";
  WriteText(appDir / "VIXOfficeConfig.xml",
            "<VIXOfficeConfig><PREFRENCES><CHK_MANUAL_ID>0</CHK_MANUAL_ID><PI_RENAME_FILE>1</PI_RENAME_FILE>"
            "</PREFRENCES></VIXOfficeConfig>");
  fs::copy_file(job.BesidePrograms("OfficeResources.xml"), appDir / "OfficeResources.xml",
                fs::copy_options::overwrite_existing, ec);
  mResources::InitResources();
  ComPtr<IDispatch> first;
  try {
    first = ComPtr<IDispatch>(static_cast<IDispatch*>(mConnections::VixOffice().Host()));
    job.Step("add-in 1: its host proxy starts the host", S_OK);
  } catch (const _com_error& e) {
    job.Step("add-in 1: its host proxy starts the host", e.Error(), GetLastActivationError());
  }
  if (!first) return;
  DWORD hostProcess = 0;
  GetObjectServerProcessId(first.get(), &hostProcess);
  std::printf("    the host runs as process %u\n", static_cast<unsigned>(hostProcess));
  hub.hostProcess = hostProcess;
  // The second add-in attaches to the same object.
  ComPtr<IUnknown> attached;
  hr = GetActiveObject(clsid, nullptr, attached.put());
  ComPtr<IDispatch> second{attached};
  attached = nullptr;
  DWORD secondProcess = 0;
  if (second) GetObjectServerProcessId(second.get(), &secondProcess);
  job.Step("add-in 2: GetActiveObject attaches to the running host", secondProcess == hostProcess ? hr : E_FAIL,
           L"process " + std::to_wstring(secondProcess));
  ComPtr<EventSink> sink1 = HostSink(job, "add-in 1"), sink2 = HostSink(job, "add-in 2");
  try {
    job.Step("both add-ins advise their sinks",
             FAILED(sink1->Connect(first.get())) || FAILED(sink2->Connect(second.get())) ? E_FAIL : S_OK);

    // The first add-in connects: vendor "MO", calling application "VixOfficeAddin", version "2000".
    const fs::path open = work / "office" / "open", view = work / "office" / "view";
    fs::create_directories(open, ec);
    fs::create_directories(view, ec);
    hub.openFolder = open;
    // The Office user is a project administrator, whose menus and toolbars offer check in (the
    // connection component tells the host's hub so when it logs in).
    if (const char* settings = std::getenv("PLATFORM_CONNECT_SETTINGS")) {
      std::ifstream in(settings);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      in.close();
      const std::string from = "connection.USER_TYPE = Designer", to = "connection.USER_TYPE = Project Administrator";
      if (std::size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
      WriteText(settings, text);
    }
    std::wstring status;
    job.BeginStep("add-in 1: mConnections.Connect(\"VixOfficeAddin\", \"2000\") through the host");
    mConnections::Connect(L"VixOfficeAddin", L"2000", Utf8ToWide(open.string() + "/"), Utf8ToWide(view.string() + "/"),
                          false, status);
    std::wstring role, mask;
    try {
      role = mConnections::UserType();
      mask = mAuthorize::getCbarState(role, L"CONNECTED");
    } catch (const _com_error& e) {
      role = L"? (" + officecore::late::CodeText(e.Error()) + L")";
    }
    job.Step("add-in 1: mConnections.Connect(\"VixOfficeAddin\", \"2000\") through the host",
             status == L"OK" ? S_OK : E_FAIL,
             status + L", user " + officecore::Process().strUserName + L", role " + role + L", menu mask " + mask);
    _variant_t connected;
    hr = DispatchInvoke(second.get(), L"IIsConnected", DISPATCH_METHOD, {_variant_t(L"MO")}, &connected);
    job.Step("add-in 2: IIsConnected(\"MO\")",
             hr == S_OK && connected.vt == VT_BOOL && connected.boolVal ? S_OK : E_FAIL);
    // The host's hub keeps the working preferences the host sent it beside its program (written
    // again when they change: noted again after the rounds).
    job.WroteBesideProgram(job.BesidePrograms("Hubrelay_Preferences_MO.ini"));
    if (status == L"OK") {
      std::set<std::string> before;
      std::size_t linksBefore = 0;
      {
        std::lock_guard lock(server.StoreMutex());
        for (const pdmserver::Object* o : server.GetStore().Objects())
          before.insert(o->type + "/" + o->key + "/" + o->revision);
        linksBefore = server.GetStore().Links().size();
      }
      // Word, Excel, PowerPoint and Outlook load their designers from the add-in library, registered
      // as setup registers it.
      WithTheAddinLibrary(job, "add-in 1: register the Office applications",
                          "register the Office add-ins (VixOfficeAddin.dsrWord, VixOfficeAddin.dsrExcel)", false, [&] {
                            WordRound(job);
                            ExcelRound(job);
                            PowerPointRound(job);
                            OutlookRound(job);
                          });
      // Project loads the add-in library's Project designer, which the add-in core serves only under
      // the library's own file name (this program carries the core, which takes the name of the
      // library setup registered).
      WithTheAddinLibrary(job, "register the Office applications",
                          "register the Office add-ins (VixOfficeAddin.dsrProject among them)", true,
                          [&] { ProjectRound(job); });
      PrintStoredSince(server, before, linksBefore);
      job.WroteBesideProgram(job.BesidePrograms("Hubrelay_Preferences_MO.ini"));
    }
  } catch (const Interrupted&) {
    // Stopped: the add-ins let go of the host as at the end, once the Office applications are gone.
    office::EndAllApplications();
    try {
      mConnections::Disconnect();
    } catch (const _com_error&) {
    }
    mConnections::UnloadOfficeExe();
    sink1->Disconnect();
    sink2->Disconnect();
    throw;
  }

  job.BeginStep("add-in 1: mConnections.Disconnect");
  try {
    mConnections::Disconnect();
    job.Step("add-in 1: mConnections.Disconnect", S_OK);
  } catch (const _com_error& e) {
    job.Step("add-in 1: mConnections.Disconnect", e.Error());
  }
  mConnections::UnloadOfficeExe();
  sink1->Disconnect();
  sink2->Disconnect();
  first = nullptr;
  second = nullptr;
  job.Step("the host ends once both add-ins let go",
           EndsWithin(static_cast<pid_t>(hostProcess), kWaitLimit) ? S_OK : E_FAIL,
           L"process " + std::to_wstring(hostProcess));
  for (const wchar_t* setting :
       {L"PLATFORM_UI_SCRIPT_HUBRELAY", L"PLATFORM_UI_RECORD_HUBRELAY", L"PLATFORM_OUTSIDE_SCRIPT_HUBRELAY"})
    SetEnvironmentVariable(setting, std::nullopt);
  lanternhost::UnregisterHost(programFolder + L"Lanternhost", lanternhost::HostLibraryPath());
  fs::remove(AddinModulesFolder(programFolder) / "Hubrelay_AddinMSOffice.xml", ec);
  // The working preferences the host sent, which the hub keeps beside its program.
  const fs::path preferences = job.BesidePrograms("Hubrelay_Preferences_MO.ini");
  std::printf("    the hub keeps the host's working preferences in %s:\n", preferences.filename().string().c_str());
  std::ifstream kept(preferences);
  for (std::string line; std::getline(kept, line);) std::printf("      %s\n", line.c_str());
  kept.close();
  fs::remove(preferences, ec);
}

}  // namespace demo
