// The main job: a CAD client's and an Office user's first steps against a PDM server, as the suite
// runs them here, round by round (each round's file says what it shows):
//
//   set-up and servers   the PDM test server on a free loopback port, the client's machine in a work
//                        folder, the hub installed in a registry of its own (Servers.h)
//   login and queries    the hub started by the login object's ProgID, a login by name, a request
//                        and a table query (Login.h)
//   CAD registration     an assembly described, registered, uploaded and checked in, then opened
//                        into a fresh work folder (CadRegistration.h)
//   check-out and in     another user's client checks the assembly out while this user is refused,
//                        and back in (CheckOut.h)
//   part list            root items, a link between them and the part list (PartList.h)
//   tab container        the tab and list controls show the assembly file's dataset
//                        (TabContainer.h); the client lets go and the hub ends
//   top-down             a CAD assembly built from an item structure on the server (TopDown.h)
//   about box, help      an integration's about box (AboutBox.h) and help page (HelpPage.h)
//   workspace            the workspace control over the server's files, and its panel's edit
//                        command through the hub (Workspace.h)
//   Office documents     a workbook and a Word report made through the Office stand-in
//                        (OfficeDocuments.h), and a Word template's mapping (MappingTemplate.h)
//   Office host          two Office add-ins on the shared Office host (OfficeHost.h), and in it
//                        the rounds of Word, Excel, PowerPoint, Outlook and Project
//                        (OfficeApplications.h)
//
// It prints what happened at each step, the files that arrived and what the server received.
// Everything it writes lies in one temporary folder, removed at the end. Stopped by SIGINT or
// SIGTERM, it lets go of what it holds at its next step, asks the servers it started to end at once
// (SIGTERM; ending those that do not), removes its folder and what it put beside the hub, and ends as that
// signal ends a program. A file of the user's that stands beside the programs under a name the job
// writes there waits aside meanwhile, and is put back at the end in either case.
//
// Its questions (whether to look at the report, the Office add-ins' file pickers) are answered by a
// script, and the about box is shown headless; "suite_demo --windowed", or PLATFORM_UI=windowed, shows
// them in windows for a person instead (it stops at once, naming the setting, when no window can be
// shown). The programs it starts run as it does, headless or windowed, whatever display is named.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Lanternplug/Core/Connections.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Office/Office.h"
#include "Platform/OleAuto/Locale.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Ui/Backend.h"
#include "Platform/Win/Process.h"
#include "testing/demo/AboutBox.h"
#include "testing/demo/CadRegistration.h"
#include "testing/demo/CheckOut.h"
#include "testing/demo/HelpPage.h"
#include "testing/demo/Job.h"
#include "testing/demo/Login.h"
#include "testing/demo/MappingTemplate.h"
#include "testing/demo/OfficeDocuments.h"
#include "testing/demo/OfficeHost.h"
#include "testing/demo/PartList.h"
#include "testing/demo/ProgramFolder.h"
#include "testing/demo/Servers.h"
#include "testing/demo/Stopping.h"
#include "testing/demo/TabContainer.h"
#include "testing/demo/TopDown.h"
#include "testing/demo/Workspace.h"
#include "testing/pdmserver/PdmServer.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "Usage: suite_demo [--windowed]\n"
    "\n"
    "The main job: a CAD client's and an Office user's first steps against the bundled PDM test server,\n"
    "round by round (log-in and queries, a CAD assembly registered, checked out and in, a part list,\n"
    "the controls, a top-down assembly, the about box and help page, the workspace, Office documents\n"
    "through the Office host). It prints what happened at each step and what the server received, and\n"
    "ends with 0 when every step went through. It works in a temporary folder of its own (under\n"
    "TMPDIR), removed at its end, also when it is stopped by Ctrl+C or SIGTERM.\n"
    "\n"
    "  --windowed      shows its questions and dialogs in windows for a person to answer and close\n"
    "                  (the same as PLATFORM_UI=windowed); without it the job answers them from its\n"
    "                  script, headless (PLATFORM_UI=headless, the default)\n"
    "  --help, -h, /?  this text\n";

}  // namespace

int main(int argc, char** argv) {
  // Each line as it is printed, also into a pipe: what the job does shows while it runs.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  demo::InstallStopHandlers();
  if (argc == 5 && std::string(argv[1]) == "--another-user")
    return demo::AnotherUser(std::atoi(argv[2]), argv[3], argv[4]);
  if (IsHelpRequest(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // A locale setting that no program can use is said once, here, naming this program; the programs
  // the job starts (which write to the same standard error) then use what it uses.
  if (const char* locale = std::getenv("PLATFORM_USER_LOCALE");
      locale != nullptr && *locale != '\0' && FindLocaleByName(Utf8ToWide(locale)) == nullptr) {
    GetUserDefaultLCID();
    ::setenv("PLATFORM_USER_LOCALE", "en-US", 1);
  }
  const bool windowedAsked = argc == 2 && std::string(argv[1]) == "--windowed";
  if (argc != 1 && !windowedAsked) {
    // The first argument the job does not take is named before the usage.
    const char* wrong = argc > 2 && std::string(argv[1]) == "--windowed" ? argv[2] : argv[1];
    std::fprintf(stderr, "suite_demo: unknown argument '%s'\n\n", wrong);
    std::fputs(kUsage, stderr);
    return 2;
  }
  // --windowed, or PLATFORM_UI=windowed: the dialogs in windows, for a person to answer; the
  // programs the job starts do the same. The programs take their user interface from the same
  // setting: a mistyped one, or windows that cannot be shown, stop the job before it starts them.
  if (windowedAsked) ::setenv("PLATFORM_UI", "windowed", 1);
  std::string uiError;
  ui::ChosenBackendKind(&uiError);
  const char* chosen = std::getenv("PLATFORM_UI");
  const bool windowed = uiError.empty() && chosen != nullptr && std::string(chosen) == "windowed";
  // An empty setting of the temporary folder is taken as unset, as the platform's own temporary
  // folder takes it (the next setting, else /tmp); the programs the job starts then read it alike.
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
    if (const char* value = std::getenv(name); value != nullptr && *value == '\0') ::unsetenv(name);
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) {
    const char* named = std::getenv("TMPDIR");
    std::fprintf(stderr, "suite_demo: no temporary folder: TMPDIR is '%s': %s\n", named ? named : "",
                 ec.message().c_str());
    return 1;
  }
  const fs::path work = temp / ("pdmsuite-demo-" + std::to_string(::getpid()));
  // Removes the work folder when the job ends before it starts working in it.
  struct Unstarted {
    fs::path folder;
    ~Unstarted() {
      std::error_code ignored;
      if (!folder.empty()) fs::remove_all(folder, ignored);
    }
  } unstarted;
  if (windowed && fs::create_directories(work, ec) && !ec) {
    unstarted.folder = work;
    // Qt keeps its dialogs' settings (the file picker's last folder, naming the work folder) in
    // "QtProject.conf" of the user's configuration folder: the job's Qt, and that of the programs it
    // starts, keep theirs in the work folder instead, which goes at the end.
    ::setenv("XDG_CONFIG_HOME", (work / "qt-config").c_str(), 1);
    // Qt wants a runtime folder of the user's; where the session names none, it gets one in the work
    // folder (removed with it), instead of saying so and making one in the temporary folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime == nullptr || *runtime == '\0') {
      fs::create_directories(work / "runtime", ec);
      fs::permissions(work / "runtime", fs::perms::owner_all, ec);
      if (!ec) ::setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);
    }
  }
  ec.clear();
  if (windowed) uiError = ui::CheckChosenBackend();
  if (!uiError.empty()) {
    std::fprintf(stderr, "suite_demo%s: %s\n", windowedAsked ? " --windowed" : "", uiError.c_str());
    return 2;
  }
  // The choice is the job's, not the display's: without the setting the job answers its questions
  // from its script, and the servers it starts (the hubs, the Office host, the other user's client),
  // which take this process's environment, would otherwise choose windows wherever a display is named.
  ::setenv("PLATFORM_UI", windowed ? "windowed" : "headless", 1);
  const std::wstring programFolder = demo::TheProgramFolder();
  // One run at a time in a build folder: a second one stops here, before it changes anything.
  demo::BuildFolderLock buildFolder;
  if (std::string why; !buildFolder.Take(fs::path(WideToUtf8(programFolder)), &why)) {
    std::fprintf(stderr, "suite_demo: %s\n", why.c_str());
    return 1;
  }
  // The job installs the hub's add-in descriptions and the top-down generator's properties in its
  // program folder, where those read them: a folder it cannot write there stops it before it starts
  // anything.
  if (const std::string why = demo::CannotInstallBesideTheHub(); !why.empty()) {
    std::fprintf(stderr, "suite_demo: %s (run it from a build folder the user can write)\n", why.c_str());
    return 1;
  }
  // The user's own files under the names the job writes beside the programs wait aside until its end.
  // The run notes its work folder and what it makes beside the programs, for the next run to remove
  // should this one be killed.
  buildFolder.Note("work " + work.string());
  demo::KeptBesideProgram kept(fs::path(WideToUtf8(programFolder)));
  {
    std::vector<std::string> putBack, removed, usersOwn;
    const std::optional<demo::KilledRun>& killed = buildFolder.Killed();
    const std::string why = kept.Keep(&putBack, killed ? &*killed : nullptr, &removed, &usersOwn);
    for (const std::string& name : putBack)
      std::printf("suite_demo: put back the user's %s, which a run that was killed had kept aside\n", name.c_str());
    for (const std::string& name : removed)
      std::printf("suite_demo: removed %s, which a run that was killed (process %s) had made beside the programs\n",
                  name.c_str(), killed->pid.c_str());
    // A file under a name the killed run wrote that is not what it wrote there is the user's: kept
    // aside with the user's others until the job's end, or, where the job does not write it when it
    // is there already, left as it is.
    for (const std::string& name : usersOwn) {
      const bool keptAside = std::find(kept.Names().begin(), kept.Names().end(), name) != kept.Names().end();
      std::printf("suite_demo: %s beside the programs is not what a run that was killed (process %s) wrote there: "
                  "the job takes it for the user's and %s\n",
                  name.c_str(), killed->pid.c_str(), keptAside ? "puts it back at its end" : "leaves it as it is");
    }
    if (killed) demo::RemoveTheWorkFolderOf(*killed);
    if (!why.empty()) {
      std::fprintf(stderr, "suite_demo: %s\n", why.c_str());
      return 1;
    }
  }
  demo::Job job;
  job.work = work;
  job.noteMade = [&buildFolder](const fs::path& path) { buildFolder.Note("made " + path.string()); };
  job.noteWritten = [&buildFolder](const fs::path& path) {
    if (const std::optional<std::string> fingerprint = demo::FileFingerprint(path))
      buildFolder.Note("wrote " + *fingerprint + " " + path.string());
  };
  job.programFolder = programFolder;
  job.windowed = windowed;
  if ((unstarted.folder.empty() && !fs::create_directories(job.work, ec)) || ec) {
    std::fprintf(stderr, "suite_demo: cannot make the work folder %s: %s\n", job.work.string().c_str(),
                 ec ? ec.message().c_str() : "it is there already");
    kept.PutBack();
    return 1;
  }
  unstarted.folder.clear();  // from here on removed at the job's end, however it ends
  std::printf("PDM integration suite: main job (work folder %s)\n\n", job.work.string().c_str());
  for (const std::string& name : kept.Names())
    std::printf("The user's %s beside the programs waits in %s until the job's end.\n", name.c_str(),
                kept.Folder().string().c_str());
  if (!kept.Names().empty()) std::printf("\n");

  const std::unique_ptr<pdmserver::PdmServer> server = demo::StartTheServer(job.work);
  job.server = server.get();
  demo::SetUpTheMachine(job);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool stoppedLine = false;  // said that the job was stopped
  try {
    demo::InstallTheHub(job);
    demo::LoginRound(job);
    demo::RegistrationRound(job);
    demo::OpenRound(job);
    demo::CheckOutRound(job);
    demo::PartListRound(job);
    demo::TabContainerRound(job);
    demo::LetGoOfTheHub(job);
    demo::TopDownRound(job);
    demo::AboutBoxRound(
        job.programFolder, job.windowed,
        [&job](const char* what, HRESULT hr, const std::wstring& detail) { job.Step(what, hr, detail); },
        [](const std::string& line) { std::printf("%s\n", line.c_str()); });
    demo::HelpPageRound(job);
    demo::WorkspaceRound(job);
    demo::OfficeDocumentsRound(job);
    demo::MappingTemplateRound(job);
    demo::OfficeHostRound(job);
    demo::ReportWhatTheServerReceived(job);
  } catch (const demo::Interrupted&) {
    // The CAD client lets go of the hub.
    job.cad.addin = nullptr;
    job.cad.app = nullptr;
    stoppedLine = true;
    std::printf("\nThe main job was stopped (signal %d): it lets go of what it holds and removes what it made.\n",
                demo::StopSignal());
    std::fflush(stdout);
    // The Office applications of this process and the add-ins' link to the host let go of the host.
    office::EndAllApplications();
    mConnections::UnloadOfficeExe();
  }

  demo::EndTheServersAndUninstall(job);
  job.RemoveWhatWasMadeBesideProgram();
  kept.PutBack();
  CoUninitialize();
  server->Stop();
  fs::remove_all(job.work, ec);
  buildFolder.Release();
  if (demo::StopSignal() != 0) {
    // A signal that came while the job cleaned up at its end: the clean-up ran to its end, in less
    // time (the servers are waited for less).
    if (!stoppedLine)
      std::printf("\nThe main job was stopped (signal %d) while it cleaned up: it removed what it made.\n",
                  demo::StopSignal());
    std::printf("\nThe main job was stopped before its end.\n");
    demo::EndBySignal(demo::StopSignal());
  }

  if (job.Failed()) {
    // The failed steps are named again under the verdict, where a reader of a long output looks.
    std::printf("\nThe main job FAILED at:\n");
    for (const std::string& step : job.FailedSteps()) std::printf("  %s\n", step.c_str());
  } else if (!job.CancelledSaves().empty()) {
    std::string rounds;
    for (const std::string& application : job.CancelledSaves()) rounds += (rounds.empty() ? "" : ", ") + application;
    std::printf("\nThe main job ran through, except the rounds whose save the person cancelled (%s).\n",
                rounds.c_str());
  } else {
    std::printf("\nThe main job ran through.\n");
  }
  return job.Failed() ? 1 : 0;
}
