// The main job: a CAD client's first steps against a PDM server, as the suite runs them here.
//
// It starts the PDM test server (stateful) on a free loopback port, registers the hub in a registry
// of its own, points the connection component at the server, creates "Hubrelay.HubrelayApp" by its
// ProgID (which starts the hub program as a process of its own), logs a client in by name through
// IDispatch (as the outside callers do), sends a request and a table query through the add-in
// request object it got back, has the dependency generator describe an assembly, registers it
// through the hub (the metadata update), uploads its files and checks its root in (the file
// transfer), printing the keys the server gave and the released headers, opens the assembly from
// the server into a fresh work folder as a CAD add-in does (a callback object whose open event the
// client hears), checks the rest of it in, and lets another user (a second client process,
// "suite_demo --another-user", with a hub of its own) check it out, while the first user is
// refused, and back in; then it creates a root item for the assembly and one for its part (linking
// each file's document to its item), links the part's item into the assembly's and prints the part
// list the server returns; a tab container hosting the tab control takes the list tab's request for
// the assembly's file, posts it through the hub and shows the rows in the list control. Once this
// client lets go, the hub ends by itself. The top-down generator then builds a CAD assembly from an
// item structure on the server through the CAD stand-in and prints its report. An integration's
// about box is shown (headless, its version line and its system-information page printed), and the help
// launcher opens the main page its help index names (the start intercepted and printed). The
// workspace control shows the assembly's files the server holds before and after its Refresh; its
// panel's edit command writes the skip list of the files it holds and has the hub (running again,
// the add-in logged in) open the assembly's file for edit, those files taken as present. Then a
// user's Office documents are made through the Office stand-in: a workbook, and a Word document
// that links the workbook and a picture and carries the PDM header in a document variable; the
// saved files are listed with what they link; a Word template is made and converted into its
// mapping template by the program Templatron, whose output is printed. Last, two Office add-ins
// attach to the shared Office host object "VixOffice.CMain" through the running object table (the
// first, through the add-in core's host proxy, starts the host program), both listen to its events,
// the first connects through the add-in core's Connect (the host logs in to a hub of its own),
// prints the status, the user, the role and that role's menu mask; Word and Excel, started as the
// user starts them, load the add-ins' designers, whose menus and toolbars are clicked: the Word
// report checked in and checked out, a new workbook saved through Save As, checked in and checked
// out (each status bar and the header read back from the saved file printed), in PowerPoint a new
// presentation linking a picture registered through Save As, checked in and checked out, in Project
// a new plan saved through Save As, registered, checked in and checked out, and in Outlook a mail
// registered, checked in and checked out. Each check-out reopens the checked-out copy in the
// application that ran it (the host finds that application's window in this process; the hub, a
// process of its own, takes the user's pick in its file browser and the answers to its questions
// from files this job gives it), which the job checks; then it disconnects; the host ends once both let go. It prints what happened at each step, the files that arrived and what the
// server received. Everything it writes lies in one temporary folder, removed at the end.
// Stopped by SIGINT or SIGTERM, it lets go of what it holds at its next step, waits for the servers
// it started to end (ending those that do not), removes its folder and what it put beside the hub,
// and ends as that signal ends a program. A file of the user's that stands beside the programs under
// a name the job writes there waits aside meanwhile, and is put back at the end in either case.
//
// Its questions (whether to look at the report, the Office add-ins' file pickers) are answered by a
// script, and the about box is shown headless; "suite_demo --windowed", or PLATFORM_UI=windowed, shows
// them in windows for a person instead (it stops at once, naming the setting, when no window can be
// shown). The programs it starts run as it does, headless or windowed, whatever display is named.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "Hubrelay/Program/HubModule.h"
#include "Interfaces/Benchview.h"
#include "Interfaces/Controls.h"
#include "Interfaces/LinkweaveTree.h"
#include "Interfaces/Hubrelay.h"
#include "Interfaces/Lanternhost.h"
#include "Lanternhost/HostModule.h"
#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/ApplRegistration.h"
#include "Lanternplug/Core/CommandBars.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/DocumentCommands.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Core/PdmDocHeader.h"
#include "Lanternplug/Core/VixOffice.h"
#include "Lanternplug/Designers/HeaderStorage.h"
#include "Lanternplug/Designers/Registration.h"
#include "Interfaces/Treesmith.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/testdata/LocalServerProcesses.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Registry.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/User.h"
#include "Platform/Com/Remote.h"
#include "Platform/Com/Rot.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Outside/ClientComponents.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/HttpAdapter.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Ui/CommonControls.h"
#include "Platform/Ui/ControlHost.h"
#include "Platform/Win/Env.h"
#include "Platform/Xml/Dom.h"
#include "Platform/Xml/XmlWriter.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/File.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/Process.h"
#include "testing/cadstandin/CadStandin.h"
#include "testing/demo/AboutBox.h"
#include "testing/pdmserver/PdmServer.h"

namespace fs = std::filesystem;

// --windowed: the job's dialogs are shown in windows for a person to answer.
bool g_windowed = false;

namespace {

int failures = 0;
// The step whose action runs (see BeginStep), empty when none, and whether its name is printed.
std::string g_runningStep;
bool g_runningStepShown = false;

// ---- stopping on a signal ------------------------------------------------------------------------
// SIGINT or SIGTERM stops the job: the handler only notes the signal (and hands it on to the other
// user's client while one runs); the job sees it at its next step, lets go of what it holds (the
// exception Interrupted unwinds the steps) and cleans up as at its end.
volatile std::sig_atomic_t g_stopSignal = 0;
std::atomic<pid_t> g_otherClient{0};  // the other user's client while it runs
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads it");
bool g_stopping = false;  // Interrupted is on its way

struct Interrupted {};

extern "C" void OnStopSignal(int signal) {
  const int savedErrno = errno;  // the interrupted code may be about to read it
  g_stopSignal = signal;
  const pid_t child = g_otherClient.load();
  if (child > 0) ::kill(child, signal);
  errno = savedErrno;
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Installs the handler, then lets the signals in (a client this job starts begins with them held,
// so that one sent before its handler is there waits for it).
void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  const sigset_t set = StopSignals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void StopIfAsked() {
  if (g_stopSignal == 0 || g_stopping) return;
  g_stopping = true;
  g_runningStep.clear();  // what the add-ins hear from here on belongs to no step
  throw Interrupted{};
}

// Ends the program as the signal that stopped it ends a program, once it has cleaned up.
[[noreturn]] void EndBySignal(int signal) {
  std::fflush(stdout);
  std::signal(signal, SIG_DFL);
  const sigset_t set = StopSignals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);
}

// What the job puts beside the hub (or has the hub or a control put there), removed again at its end
// however it ends; a folder only while it is empty.
std::vector<fs::path> g_madeBesideProgram;

void MadeBesideProgram(const fs::path& path) { g_madeBesideProgram.push_back(path); }

void RemoveWhatWasMadeBesideProgram() {
  std::error_code ec;
  for (auto it = g_madeBesideProgram.rbegin(); it != g_madeBesideProgram.rend(); ++it) fs::remove(*it, ec);
  g_madeBesideProgram.clear();
}

// ---- the user's files beside the programs ----------------------------------------------------------
// The names under which the job (or the hub or a control it drives) writes beside the programs. What
// stands under such a name before the run is the user's: before the job changes anything it moves
// each one into the folder ".suite_demo-kept" of its program folder (a rename within the folder's
// file system: the file is whole at one place or the other, never lost), and at its end, however it
// ends short of being killed, moves it back over what the job left there. A run killed before that
// leaves them there: the next run puts them back before it does anything else.
const char* const kLaidBesideProgram[] = {"Addin Modules/Hubrelay_AddinDemoCAD.xml",
                                          "Addin Modules/Hubrelay_AddinMSOffice.xml", "Hubrelay_Preferences_MO.ini",
                                          "TopDown.properties", "Wrenlox_SkipFileList.txt"};

class KeptBesideProgram {
 public:
  explicit KeptBesideProgram(const fs::path& programFolder)
      : programFolder_(programFolder), folder_(programFolder / ".suite_demo-kept") {}
  KeptBesideProgram(const KeptBesideProgram&) = delete;
  KeptBesideProgram& operator=(const KeptBesideProgram&) = delete;

  // Puts back what a run that was killed kept aside (its names in `putBack`), then keeps the user's
  // files aside. Empty when done; else why not, with none of the user's files moved aside.
  std::string Keep(std::vector<std::string>* putBack) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder_, ec);
    if (fs::exists(status)) {
      if (!fs::is_directory(status)) return "cannot keep the user's files aside: " + folder_.string() + " is not a folder";
      for (const char* name : kLaidBesideProgram)
        if (fs::exists(fs::symlink_status(folder_ / name, ec))) kept_.push_back(name);
      const std::vector<std::string> found = kept_;
      const std::string why = MoveBack();
      for (const std::string& name : found)
        if (std::find(kept_.begin(), kept_.end(), name) == kept_.end()) putBack->push_back(name);
      if (!why.empty())
        return "cannot put back what a run that was killed kept aside in " + folder_.string() + ": " + why;
      if (fs::exists(fs::symlink_status(folder_, ec)))
        return "cannot keep the user's files aside: " + folder_.string() +
               " holds what is none of the job's files (look at it, then remove it)";
    }
    for (const char* name : kLaidBesideProgram) {
      const fs::path place = programFolder_ / name, aside = folder_ / name;
      if (!fs::exists(fs::symlink_status(place, ec))) continue;
      fs::create_directories(aside.parent_path(), ec);
      if (std::string error = ec ? ec.message() : Move(place, aside, false); !error.empty()) {
        const std::string why =
            "cannot keep the user's " + place.string() + " aside in " + folder_.string() + ": " + error;
        MoveBack();
        return why;
      }
      kept_.push_back(name);
    }
    return {};
  }

  // The names of the files kept aside.
  const std::vector<std::string>& Names() const { return kept_; }
  const fs::path& Folder() const { return folder_; }

  // Moves every file kept aside back to its place, over what the job left there; one that cannot be
  // is named on the standard error and stays kept.
  void PutBack() {
    if (const std::string why = MoveBack(); !why.empty())
      std::fprintf(stderr, "suite_demo: the user's files stay kept aside in %s: %s\n", folder_.string().c_str(),
                   why.c_str());
  }

 private:
  // Moves the kept files back; why some could not be (those stay kept). The folder goes once empty.
  std::string MoveBack() {
    std::string why;
    std::vector<std::string> left;
    std::error_code ec;
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      const fs::path place = programFolder_ / *it, aside = folder_ / *it;
      // A rename puts a file over the job's at once; a folder of the user's needs the place empty.
      if (fs::is_directory(fs::symlink_status(aside, ec))) fs::remove(place, ec);
      ec.clear();
      fs::create_directories(place.parent_path(), ec);
      if (std::string error = ec ? ec.message() : Move(aside, place, true); !error.empty()) {
        why += (why.empty() ? "" : "; ") + place.string() + ": " + error;
        left.push_back(*it);
      }
    }
    kept_.assign(left.rbegin(), left.rend());
    if (kept_.empty()) {
      for (const char* name : kLaidBesideProgram)
        if (fs::path(name).has_parent_path()) fs::remove(folder_ / fs::path(name).parent_path(), ec);
      fs::remove(folder_, ec);
    }
    return why;
  }

  // Renames `from` to `to` (over what stands at `to` when `over`): the entry is at one name or the
  // other, whole. Empty when done, else why not (a move to another file system is refused).
  static std::string Move(const fs::path& from, const fs::path& to, bool over) {
    if (MoveFileEx(Utf8ToWide(from.string()), Utf8ToWide(to.string()), over ? MOVEFILE_REPLACE_EXISTING : 0))
      return {};
    const std::string text = WideToUtf8(GetLastErrorText());
    return text.empty() ? "error " + std::to_string(GetLastError()) : text;
  }

  fs::path programFolder_, folder_;
  std::vector<std::string> kept_;
};

// ---- one run per build folder --------------------------------------------------------------------
// What the job puts beside the programs (the add-in descriptions, the hub's working preferences, the
// generator's properties, the skip list) has fixed names there: two runs from one build folder would
// overwrite and remove each other's files. A run therefore holds a lock on "suite_demo.lock" in its
// program folder while it runs, with its process id written in the file. The kernel lets go of the
// lock when the process ends, however it ends, so a file left by a run that no longer lives stops
// nobody. The file is not handed on to the programs the job starts.
class BuildFolderLock {
 public:
  BuildFolderLock() = default;
  BuildFolderLock(const BuildFolderLock&) = delete;
  BuildFolderLock& operator=(const BuildFolderLock&) = delete;
  ~BuildFolderLock() { Release(); }

  // Takes the lock of `folder`; false, with why in `why`, when another run holds it or the file
  // cannot be made there.
  bool Take(const fs::path& folder, std::string* why) {
    file_ = folder / "suite_demo.lock";
    // The run that holds the lock removes the file at its end: a file opened just before that is no
    // longer the one the folder names once its lock is had, and is opened again.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd < 0) {
        *why = "cannot write in " + folder.string() + ": " + std::strerror(errno) +
               " (run it from a build folder the user can write)";
        return false;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
          ::close(fd);
          *why = "cannot lock " + file_.string() + ": " + std::strerror(error);
          return false;
        }
        const std::string holder = Holder(fd);
        ::close(fd);
        *why = "another run of the main job" + (holder.empty() ? std::string() : " (process " + holder + ")") +
               " is using this build folder (" + folder.string() +
               "): wait for it to end, or run the job from another build folder";
        return false;
      }
      struct stat held {}, named {};
      if (::fstat(fd, &held) != 0 || ::stat(file_.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
          held.st_ino != named.st_ino) {
        ::close(fd);
        continue;
      }
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        *why = "cannot write " + file_.string() + ": " + std::strerror(errno);
        ::unlink(file_.c_str());
        ::close(fd);
        return false;
      }
      fd_ = fd;
      return true;
    }
    *why = "cannot lock " + file_.string() + ": it is removed and made again all the time";
    return false;
  }

  // Removes the file and lets go of the lock (the lock is let go first by nobody else: a run that
  // opened the file meanwhile finds it gone once it has the lock, and makes it anew).
  void Release() {
    if (fd_ < 0) return;
    ::unlink(file_.c_str());
    ::close(fd_);
    fd_ = -1;
  }

 private:
  // The process id the holder wrote, which it does just after it took the lock: read again for a
  // moment while the file is still empty. Empty when none came.
  static std::string Holder(int fd) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      char text[32] = {};
      const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
      std::string pid(text, got > 0 ? static_cast<std::size_t>(got) : 0);
      pid.erase(std::find_if(pid.begin(), pid.end(), [](char c) { return c < '0' || c > '9'; }), pid.end());
      if (!pid.empty()) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

  fs::path file_;
  int fd_ = -1;
};

// ---- the lines of the steps -------------------------------------------------------------------
// A step's line is its name and its result. A step whose action makes the Office add-ins hear
// events is named before its action (BeginStep): what they hear is printed under its name, and its
// result after them on a line of its own.
void ShowRunningStep() {
  if (g_runningStep.empty() || g_runningStepShown) return;
  std::printf("%s\n", g_runningStep.c_str());
  g_runningStepShown = true;
}

void BeginStep(const std::string& what) {
  g_runningStep = what;
  g_runningStepShown = false;
}

// ---- how paths look ---------------------------------------------------------------------------
// The Office add-ins compose their profile folder (the work folder of a check-out) as the
// application-data folder, which ends in a separator, then "\OXAPLM\": such a path prints with two
// backslashes after "AppData". It is kept and sent as they compose it; the job says why once, under
// the result of the step that first shows one.
std::string g_pathNote;  // said after the running step's result
bool g_doubledSeparatorExplained = false;

void ExplainPathsOf(const std::string& text) {
  if (g_doubledSeparatorExplained || text.find("\\\\OXAPLM\\") == std::string::npos) return;
  g_doubledSeparatorExplained = true;
  g_pathNote =
      "    (The two backslashes after \"AppData\": the Office add-ins' profile folder is the application-data\n"
      "     folder, which ends in a separator, followed by \"\\OXAPLM\\\". The path is kept and sent as they compose it;\n"
      "     the platform reads the two as one separator.)";
}

// A line printed while a step's action runs (what the add-ins hear): under the step's name.
void ActionLine(const std::string& line) {
  ShowRunningStep();
  std::printf("%s\n", line.c_str());
  ExplainPathsOf(line);
}

void Step(const char* what, HRESULT hr, const std::wstring& detail = {}) {
  StopIfAsked();
  bool ok = SUCCEEDED(hr);
  if (!ok) ++failures;
  const bool ends = !g_runningStep.empty() && g_runningStep == what;
  const bool nameShown = ends && g_runningStepShown;
  if (ends) {
    g_runningStep.clear();
    g_runningStepShown = false;
  } else {
    ShowRunningStep();  // a step within the running one's action comes under its name
  }
  std::printf("%-52s %s", nameShown ? "" : what, ok ? "ok" : "FAILED");
  if (!ok) std::printf(" (0x%08X)", static_cast<unsigned>(hr));
  if (!detail.empty()) std::printf("  %s", WideToUtf8(detail).c_str());
  std::printf("\n");
  ExplainPathsOf(WideToUtf8(detail));
  if (g_runningStep.empty() && !g_pathNote.empty()) {
    std::printf("%s\n", g_pathNote.c_str());
    g_pathNote.clear();
  }
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Whether the process has ended within the time (gone, or a zombie not yet reaped), this thread's
// messages run meanwhile.
using localservertest::EndsWithin;

// ---- the check-out road -------------------------------------------------------------------------

const wchar_t* const kAssemblyFiles[] = {L"housing.asm", L"bracket.prt"};

// A header's document key, revision and status.
struct DocOfHeader {
  std::wstring key, revision, status, owner;
};
DocOfHeader ReadDoc(const std::wstring& header) {
  DocOfHeader doc;
  Xml::Document document;
  if (header.empty() || !document.loadXML(header)) return doc;
  auto at = [&document](const wchar_t* path) {
    Xml::Node node = document.selectSingleNode(path);
    return node ? node.text() : std::wstring();
  };
  doc.key = at(L"//DOC/DOC_KEY");
  doc.revision = at(L"//DOC/REVISION");
  doc.status = at(L"//DOC/STATUS");
  doc.owner = at(L"//DOC/AUTHOR");
  return doc;
}
std::wstring Describe(const std::wstring& header) {
  DocOfHeader doc = ReadDoc(header);
  return L"Document " + doc.key + L" revision " + doc.revision + L" " + doc.status +
         (doc.owner.empty() ? L"" : L", owned by " + doc.owner);
}

// The errors the request object kept (its display is off), one line each.
std::wstring KeptErrors(IAddin2Xml* addin) {
  _variant_t codes, texts, params;  // every out-parameter given: a null one cannot cross
  addin->GetLastError(&codes.GetVARIANT(), &texts.GetVARIANT(), &params.GetVARIANT());
  std::wstring out;
  if (texts.vt & VT_ARRAY) {
    CDpOleVariant list(&texts.GetVARIANT());
    for (int i = 0; i < list.GetNumElements(); ++i) {
      _bstr_t text(list.GetString(i), false);
      std::wstring line = text.str();
      for (wchar_t& c : line)
        if (c == L'\n') c = L' ';
      out += (out.empty() ? L"" : L" / ") + line;
    }
  }
  return out;
}

std::wstring CurrentHeader(IAddin2Xml* addin, const wchar_t* file) {
  _bstr_t header;
  if (FAILED(addin->GetCurrentPdmDocHeader(_bstr_t(file), _bstr_t(L""), header.GetAddress()))) return {};
  return header.length() ? std::wstring(header.str()) : std::wstring();
}

std::wstring Escaped(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'&') out += L"&amp;";
    else if (c == L'<') out += L"&lt;";
    else if (c == L'"') out += L"&quot;";
    else out += c;
  }
  return out;
}

// Checks in the document of each file of the assembly that is not released yet ("HalvoCheckIn",
// the files unlocked), as the client sends it at the end of an edit.
void CheckInAssembly(IAddin2Xml* addin, const char* who) {
  for (const wchar_t* file : kAssemblyFiles) {
    DocOfHeader doc = ReadDoc(CurrentHeader(addin, file));
    if (doc.status != L"UNDEFINED") continue;  // released already (the transfer checked the root in)
    _bstr_t request((L"<Request><Method><Name>HalvoCheckIn</Name><IN_OBJECT id=\"DOC\"><ATTRS>"
                     L"<ATTR id=\"DOC.DOC_KEY\" value=\"" + Escaped(doc.key) + L"\"/>"
                     L"<ATTR id=\"DOC.REVISION\" value=\"" + Escaped(doc.revision) + L"\"/></ATTRS></IN_OBJECT>"
                     L"<PARAMS><PARAM id=\"UnlockFiles\" value=\"True\"/></PARAMS></Method></Request>").c_str());
    BSTR reply = nullptr;
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = addin->ProcessXmlCmd(request, &reply, &ok);
    SysFreeString(reply);
    std::string what = std::string(who) + "check in " + WideToUtf8(file);
    Step(what.c_str(), ok == VARIANT_TRUE ? hr : E_FAIL, Describe(CurrentHeader(addin, file)));
  }
}

// ---- objects, links and the part list ------------------------------------------------------------

// Gives the file's document a root item (created now) and names the item; the item's key and
// revision, or "" when that failed.
std::pair<std::wstring, std::wstring> RootItemOf(IAddin2Xml* addin, const wchar_t* file, const wchar_t* name) {
  BSTR header = SysAllocString(std::wstring_view(CurrentHeader(addin, file)));
  BSTR key = SysAllocString(L""), revision = SysAllocString(L"");
  VARIANT_BOOL exists = VARIANT_FALSE;
  HRESULT hr = addin->CreateRootItem(&header, &key, &revision, &exists);
  std::pair<std::wstring, std::wstring> item{BstrToWstring(key), BstrToWstring(revision)};
  DocOfHeader doc = ReadDoc(BstrToWstring(header));
  std::string what = "CreateRootItem(" + WideToUtf8(file) + ")";
  Step(what.c_str(), SUCCEEDED(hr) && exists == VARIANT_FALSE ? hr : E_FAIL,
       L"Document " + doc.key + L" revision " + doc.revision + L" linked to item " + item.first + L" revision " +
           item.second);
  SysFreeString(header);
  SysFreeString(key);
  SysFreeString(revision);
  if (FAILED(hr)) return {};

  // The item gets its name.
  std::wstring cells[] = {L"ITEM.ITEM_KEY", item.first, L"ITEM.REVISION", item.second, L"ITEM.ITEM_NAME", name};
  VARIANT fields;
  VariantInit(&fields);
  CDpOleVariant2Dim(&fields, cells, 3, 2, VT_BSTR);
  VARIANT out;
  VariantInit(&out);
  VARIANT_BOOL ok = VARIANT_FALSE;
  hr = addin->ObjectUpdate(_bstr_t(L"ITEM"), fields, VARIANT_FALSE, &out, &ok);
  what = "ObjectUpdate(ITEM " + WideToUtf8(item.first) + ")";
  Step(what.c_str(), ok == VARIANT_TRUE ? hr : E_FAIL, L"ITEM_NAME " + std::wstring(name));
  VariantClear(&fields);
  VariantClear(&out);
  return item;
}

// The assembly's item structure: a root item per file, the part linked into the assembly's item
// twice, and the part list the server returns for the assembly.
void PartListOfTheAssembly(IAddin2Xml* addin) {
  auto assembly = RootItemOf(addin, kAssemblyFiles[0], L"Housing");
  auto part = RootItemOf(addin, kAssemblyFiles[1], L"Bracket");
  if (assembly.first.empty() || part.first.empty()) return;
  std::wstring cells[] = {L"CHILD_LINKS.QUANTITY", L"2", L"CHILD_LINKS.FIND_NO", L"10"};
  VARIANT linkFields, out, none;
  VariantInit(&linkFields);
  VariantInit(&out);
  VariantInit(&none);
  CDpOleVariant2Dim(&linkFields, cells, 2, 2, VT_BSTR);
  VARIANT_BOOL ok = VARIANT_FALSE;
  HRESULT hr = addin->CreateLink(_bstr_t(L"PART_LIST"), linkFields, _bstr_t(L"ITEM"), _bstr_t(assembly.first.c_str()),
                                 _bstr_t(assembly.second.c_str()), none, _bstr_t(L"ITEM"), _bstr_t(part.first.c_str()),
                                 _bstr_t(part.second.c_str()), none, &out, &ok);
  Step("CreateLink(PART_LIST, housing's item, bracket's item)", ok == VARIANT_TRUE ? hr : E_FAIL, L"quantity 2");
  VariantClear(&linkFields);
  VariantClear(&out);

  BSTR rootName = nullptr;
  VARIANT children;
  VariantInit(&children);
  const std::wstring header = CurrentHeader(addin, kAssemblyFiles[0]);
  hr = addin->GetPartList(_bstr_t(header.c_str()), &rootName, &children);
  Step("GetPartList(housing.asm)", hr, L"item " + BstrToWstring(rootName));
  if (children.vt == (VT_ARRAY | VT_VARIANT)) {
    std::printf("      %-12s %-4s %-10s %-7s %s\n", "ITEM_KEY", "REV", "ITEM_NAME", "FIND_NO", "QUANTITY");
    LONG upper = -1;
    SafeArrayGetUBound(children.parray, 1, &upper);
    for (LONG i = 0; i <= upper; ++i) {
      VARIANT row;
      VariantInit(&row);
      SafeArrayGetElement(children.parray, &i, &row);
      CDpOleVariant list(&row);
      std::string cellsOut[5];
      for (int c = 0; c < 5; ++c) {
        _bstr_t cell(list.GetString(c), false);
        cellsOut[c] = WideToUtf8(cell.length() ? cell.str() : L"");
      }
      std::printf("      %-12s %-4s %-10s %-7s %s\n", cellsOut[0].c_str(), cellsOut[1].c_str(), cellsOut[2].c_str(),
                  cellsOut[3].c_str(), cellsOut[4].c_str());
      VariantClear(&row);
    }
  }
  SysFreeString(rootName);
  VariantClear(&children);
}

// Logs the client in by name, as the outside callers do.
ComPtr<IAddin2Xml> LoginByName(IDispatch* app, std::wstring* userName) {
  BSTR tag = SysAllocString(L""), user = SysAllocString(L""), project = SysAllocString(L"");
  LONG role = 0;
  VARIANT outAddin;
  VariantInit(&outAddin);
  DispatchFailure failure;
  DispatchInvoke(app, L"Login", DISPATCH_METHOD,
                 {_variant_t(L"SW"), _variant_t(L"DemoCAD"), _variant_t(L"1.0"), _variant_t(L""), _variant_t(L""),
                  _variant_t(false), _variant_t(true), ByRef(&tag), ByRef(&user), ByRef(&project), ByRef(&role)},
                 &outAddin, &failure);
  ComPtr<IAddin2Xml> addin;
  if (outAddin.vt == VT_DISPATCH && outAddin.pdispVal)
    outAddin.pdispVal->QueryInterface(IidOf<IAddin2Xml>(), reinterpret_cast<void**>(addin.put()));
  VariantClear(&outAddin);
  *userName = BstrToWstring(user);
  SysFreeString(tag);
  SysFreeString(user);
  SysFreeString(project);
  return addin;
}

// Another user's client, a process of its own with its own registry, settings and session: it
// checks the assembly out (the tree below its root, every object as the list offers it) or back in.
int AnotherUser(int port, const fs::path& work, const std::string& action) {
  std::error_code ec;
  const fs::path home = work / "another-user";
  fs::create_directories(home / "tmp", ec);
  ::setenv("PLATFORM_REGISTRY_DIR", (home / "registry").c_str(), 1);
  ::setenv("PLATFORM_APPDATA", (home / "AppData").c_str(), 1);
  ::setenv("TMP", (home / "tmp").c_str(), 1);
  ::setenv("PLATFORM_COM_DIR", (home / "com").c_str(), 1);  // another user's session: a hub of its own
  SetRegistryFolder((home / "registry").string());
  WriteText(home / "Connect.settings",
            "dialog = accept\n"
            "info = <Session><User>other</User><Ticket>OTHER-TICKET</Ticket></Session>\n"
            "config.ServerName = 127.0.0.1\n"
            "config.PortNumber = " + std::to_string(port) + "\n"
            "connection.USER_NAME = other\n"
            "connection.USER_TYPE = Designer\n");
  ::setenv("PLATFORM_CONNECT_SETTINGS", (home / "Connect.settings").c_str(), 1);

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::wstring programPath = GetProgramFilePath();
  std::wstring programFolder = programPath.substr(0, programPath.find_last_of(L"/\\") + 1);
  hubrelay::RegisterHub(programFolder + L"Hubrelay", hubrelay::HubLibraryPath());
  outside::RegisterOutsideStandinServers(true);
  const std::string outsideLibrary =
      WideToUtf8(GetModuleFilePathOf(reinterpret_cast<const void*>(&outside::RegisterOutsideStandinServers)));
  RegisterServerLibrary(outsideLibrary, true);
  RegisterServerLibrary(WideToUtf8(programFolder) + "libLinkweave.so", true);
  DWORD hubProcess = 0;
  try {
    ComPtr<IDispatch> app;
    CLSID clsid{};
    if (SUCCEEDED(CLSIDFromProgID(L"Hubrelay.HubrelayApp", &clsid)))
      CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<IDispatch>(), reinterpret_cast<void**>(app.put()));
    if (app) GetObjectServerProcessId(app.get(), &hubProcess);
    std::wstring user;
    ComPtr<IAddin2Xml> addin = app ? LoginByName(app.get(), &user) : nullptr;
    Step("  [another user] Login(\"SW\", \"DemoCAD\", \"1.0\")", addin ? S_OK : E_FAIL,
         L"user " + user + L", hub process " + std::to_wstring(hubProcess));
    if (addin) {
      addin->SetDisplayError(VARIANT_TRUE);
      if (action == "check-out") {
        const std::wstring root = CurrentHeader(addin.get(), kAssemblyFiles[0]);
        // Every out-parameter is given: a null one cannot cross to the hub's process.
        _variant_t names, headers, linkedItems, linkedItemsHeaders, attributes;
        VARIANT_BOOL ok = VARIANT_FALSE;
        HRESULT hr = addin->SelectiveCheckOutTree1(VARIANT_FALSE, _bstr_t(root.c_str()), &names.GetVARIANT(),
                                                   &headers.GetVARIANT(), &linkedItems.GetVARIANT(),
                                                   &linkedItemsHeaders.GetVARIANT(), &attributes.GetVARIANT(), &ok);
        Step("  [another user] SelectiveCheckOutTree1(housing.asm)", ok == VARIANT_TRUE ? hr : E_FAIL,
             KeptErrors(addin.get()));
        if (names.vt & VT_ARRAY) {
          CDpOleVariant fileList(&names.GetVARIANT()), headerList(&headers.GetVARIANT());
          for (int i = 0; i < fileList.GetNumElements(); ++i) {
            _bstr_t file(fileList.GetString(i), false), header(headerList.GetString(i), false);
            std::printf("      checked out %-12s %s\n", WideToUtf8(file.str()).c_str(),
                        WideToUtf8(Describe(header.str())).c_str());
          }
        }
      } else {
        CheckInAssembly(addin.get(), "  [another user] ");
      }
    }
    addin = nullptr;
    app = nullptr;
    if (hubProcess != 0)
      Step("  [another user] its hub ends once the client let go",
           EndsWithin(static_cast<pid_t>(hubProcess), std::chrono::seconds(20)) ? S_OK : E_FAIL);
  } catch (const Interrupted&) {
    // Its objects are let go of: its hub ends by itself (the job that started this client ends it
    // otherwise).
    if (hubProcess != 0) EndsWithin(static_cast<pid_t>(hubProcess), std::chrono::seconds(20));
  }
  RegisterServerLibrary(outsideLibrary, false);
  outside::RegisterOutsideStandinServers(false);
  hubrelay::UnregisterHub(programFolder + L"Hubrelay", hubrelay::HubLibraryPath());
  CoUninitialize();
  if (g_stopSignal != 0) EndBySignal(g_stopSignal);
  return failures == 0 ? 0 : 1;
}

// Runs this program as the other user's client and waits for it.
HRESULT RunAnotherUser(int port, const fs::path& work, const char* action) {
  std::fflush(stdout);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string portText = std::to_string(port), folder = work.string();
  // The stop signals are held until the client is known (a signal is handed on to it) and, in the
  // client, until its handler is there.
  const sigset_t stopSignals = StopSignals();
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::execl(self.c_str(), self.c_str(), "--another-user", portText.c_str(), folder.c_str(), action,
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (child > 0) {
    g_otherClient = child;
    if (g_stopSignal != 0) ::kill(child, g_stopSignal);
  }
  sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
  if (child < 0) return E_FAIL;
  // The child is waited for without being reaped, so that its number cannot pass to another process
  // while the signal handler may still send to it; only then is it forgotten and reaped.
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  g_otherClient = 0;
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != child) return E_FAIL;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? S_OK : E_FAIL;
}

// The files of the registration: the assembly first, each with where the server keeps it.
struct RegisteredFile {
  std::wstring key, revision, name;
};

std::vector<RegisteredFile> RegisteredFiles(const std::wstring& reply) {
  std::vector<RegisteredFile> files;
  Xml::Document document;
  if (!document.loadXML(reply)) return files;
  for (const Xml::Node& file : document.selectNodes(L"//MethodResponse/UvoResult/FILE")) {
    auto text = [&](const wchar_t* path) {
      Xml::Node node = file.selectSingleNode(path);
      return node ? node.text() : std::wstring();
    };
    files.push_back({text(L"DATASET/DSET_KEY"), text(L"DATASET/REVISION"), text(L"DATASET/DSET_NAME")});
  }
  return files;
}

// The client's side of the open: the hub opens the assembly (its files already in the server's
// file store through the transfer) into a fresh work folder and the add-in hears which files to
// load.
void OpenTheAssembly(IAddin2Xml* addin, const std::wstring& registered, const fs::path& work) {
  std::vector<RegisteredFile> files = RegisteredFiles(registered);
  Step("the registration names the files", files.empty() ? E_FAIL : S_OK);
  if (files.empty()) return;

  // The add-in's callback object, by its ProgID, with the client's sink on it.
  std::vector<std::wstring> opened;
  LONG openAction = -1;
  ComPtr<EventSink> sink(new EventSink(DIID__ICallbackCPEvents, &kCallbackCPEventsTable));
  sink->On(1, [&](std::span<VARIANT> args) {
    openAction = args[0].lVal;
    CDpOleVariant names(&args[1]);
    for (int i = 0; i < names.GetNumElements(); ++i) {
      BSTR name = names.GetString(i);
      opened.push_back(BstrToWstring(name));
      SysFreeString(name);
    }
  });
  CLSID clsid{};
  ComPtr<IDispatch> callback;
  HRESULT hr = CLSIDFromProgID(L"Hubrelay.callbackCP", &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<IDispatch>(), reinterpret_cast<void**>(callback.put()));
  if (SUCCEEDED(hr)) hr = sink->Connect(callback.get());
  Step("CoCreateInstance(\"Hubrelay.callbackCP\") and advise", hr);
  if (FAILED(hr)) return;

  fs::path edit = work / "workspace" / "edit", view = work / "workspace" / "view";
  fs::create_directories(edit);
  fs::create_directories(view);
  hr = DispatchInvoke(addin, L"AdviseAddinCallback", DISPATCH_METHOD, {_variant_t(callback.get())}, nullptr);
  Step("IAddin2Xml::AdviseAddinCallback by name", hr);
  hr = DispatchInvoke(addin, L"SetAddinPreferences", DISPATCH_METHOD,
                      {_variant_t((edit.string() + "/").c_str()), _variant_t((view.string() + "/").c_str()),
                       _variant_t(false)},
                      nullptr);
  Step("IAddin2Xml::SetAddinPreferences(edit, view folders)", hr);
  hr = DispatchInvoke(addin, L"Open", DISPATCH_METHOD,
                      {_variant_t(L"FILE"), _variant_t(files[0].key.c_str()), _variant_t(files[0].revision.c_str()),
                       _variant_t(L"DEMO"), _variant_t(static_cast<long>(QUERY_OPEN))},
                      nullptr);
  Step(("IAddin2Xml::Open(\"FILE\", \"" + WideToUtf8(files[0].key) + "\") by name").c_str(), hr);
  Step("the add-in heard the open event", opened.empty() ? E_FAIL : S_OK,
       L"action " + std::to_wstring(openAction) + L", " + std::to_wstring(opened.size()) + L" files");
  for (const std::wstring& name : opened) std::printf("    to open: %s\n", WideToUtf8(name).c_str());
  std::printf("    arrived in %s:\n", edit.string().c_str());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(edit, ec)) {
    bool readOnly = (entry.status().permissions() & fs::perms::owner_write) == fs::perms::none;
    std::printf("      %-14s %6ju bytes%s\n", entry.path().filename().string().c_str(),
                static_cast<std::uintmax_t>(entry.file_size()), readOnly ? "  read-only" : "");
  }
  DispatchInvoke(addin, L"AdviseAddinCallback", DISPATCH_METHOD, {_variant_t(static_cast<IDispatch*>(nullptr))},
                 nullptr);
  sink->Disconnect();
}

// ---- the tab container ---------------------------------------------------------------------------

// The tab definitions the container installs beside the tab control: a list of the selected file's
// dataset (a table query the server answers) and a preview picture.
const char* const kTabsDefinition =
    "<SPACE><TABS>"
    "<TAB><LABEL>Dataset</LABEL><CONTROL_ID>Rowpane.PdmList</CONTROL_ID><IS_ACTIVEX>1</IS_ACTIVEX><PARENT>FILE</PARENT>"
    "<TEMPLATE><Request><Method><Name>HalvoQuery</Name><SelectFields><DATASET.KEY/><DATASET.REVISION/>"
    "<DATASET.NAME/><DATASET.STATUS/></SelectFields><QUERIED_OBJECTS_LINKS><Object title=\"DATASET\"/>"
    "</QUERIED_OBJECTS_LINKS><SimpleCondition><Relation/><Object>DATASET</Object><Field>DATASET.KEY</Field>"
    "<Condition>EQU</Condition><Value>%s</Value></SimpleCondition><SimpleCondition><Relation>AND</Relation>"
    "</SimpleCondition><SimpleCondition><Relation/><Object>DATASET</Object><Field>DATASET.REVISION</Field>"
    "<Condition>EQU</Condition><Value>%s</Value></SimpleCondition></Method></Request></TEMPLATE></TAB>"
    "<TAB><LABEL>Preview</LABEL><CONTROL_ID>Glimpsa.PdmPicture</CONTROL_ID><IS_ACTIVEX>1</IS_ACTIVEX>"
    "<PARENT>DOC</PARENT></TAB>"
    "</TABS></SPACE>";

// The z:rows of a table query's reply as the tab control's Header (the selected fields) and Values.
void RowsOf(const std::wstring& reply, const std::vector<std::wstring>& fields, _variant_t* header, _variant_t* values) {
  Xml::Document document;
  if (!document.loadXML(reply)) return;
  std::vector<std::wstring> cells;
  long rows = 0;
  for (const Xml::Node& row : document.selectNodes(L"//rs:data/z:row")) {
    for (const std::wstring& field : fields) cells.push_back(row.getAttribute(field).value_or(L""));
    ++rows;
  }
  CDpOleVariant(&header->GetVARIANT(), fields.data(), static_cast<int>(fields.size()));
  if (rows > 0)
    CDpOleVariant2Dim(&values->GetVARIANT(), cells.data(), rows, static_cast<long>(fields.size()), VT_BSTR);
}

// A CAD client's tab container: it hosts "Pagestrip.PdmTabs" in a window of its own, tells it which
// file is selected, takes the list tab's request from PreRefreshTab, posts it through the hub and
// feeds the rows back; then it prints the list as it shows.
void TabContainer(IAddin2Xml* addin, const std::wstring& programFolder, const std::wstring& fileKey,
                  const std::wstring& fileRevision) {
  for (const char* library : {"libRowpane.so", "libGlimpsa.so", "libPagestrip.so"})
    Step((std::string("register ") + library).c_str(),
         RegisterServerLibrary(WideToUtf8(programFolder) + library, true));
  const fs::path definitions = fs::path(WideToUtf8(programFolder)) / "TabsDefinition.xml";
  std::error_code ec;
  const bool installed = !fs::exists(definitions, ec);
  if (installed) {
    MadeBesideProgram(definitions);
    WriteText(definitions, kTabsDefinition);
  }

  HWND frame = CreateWindowHandle(L"DemoCAD", L"DemoCAD - properties", 0, nullptr);
  HWND host = CreateWindowEx(0, kAxWinClassName, kProgIdPdmTabs, WS_CHILD | WS_VISIBLE, 0, 0, 640, 240, frame, 1,
                             nullptr, nullptr);
  ComPtr<IUnknown> control;
  ComPtr<IPdmTabs> tabs;
  if (SUCCEEDED(AtlAxGetControl(host, control.put())) && control)
    control->QueryInterface(IidOf<IPdmTabs>(), reinterpret_cast<void**>(tabs.put()));
  Step("host \"Pagestrip.PdmTabs\" in a control-hosting window", tabs ? S_OK : E_FAIL);
  if (tabs) {
    LONG tabIndex = -1;
    std::wstring request;
    ComPtr<EventSink> sink = CreateInstance<EventSink>(DIID__IPdmTabsEvents, &kPdmTabsEventsTable);
    sink->On(DISPID_PDMTABS_PREREFRESHTAB, [&](std::span<VARIANT> args) {
      tabIndex = args[0].lVal;
      request = BstrToWstring(args[1].bstrVal);
    });
    sink->Connect(tabs.get());
    HRESULT hr = tabs->SetPreRequestData(_bstr_t(fileKey.c_str()), _bstr_t(fileRevision.c_str()), _bstr_t(L""),
                                         _bstr_t(L""), _bstr_t(L""), _bstr_t(L""), _bstr_t(L"FILE"));
    Step("SetPreRequestData (the selected file): PreRefreshTab", !request.empty() ? hr : E_FAIL,
         L"tab " + std::to_wstring(tabIndex));
    BSTR reply = nullptr;
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (!request.empty()) {
      hr = addin->ProcessXmlCmd(_bstr_t(request.c_str()), &reply, &ok);
      Step("the tab's request posted through the hub", ok == VARIANT_TRUE ? hr : E_FAIL);
    }
    const std::vector<std::wstring> fields = {L"DATASET.KEY", L"DATASET.REVISION", L"DATASET.NAME",
                                              L"DATASET.STATUS"};
    _variant_t header, values;
    RowsOf(BstrToWstring(reply), fields, &header, &values);
    SysFreeString(reply);
    hr = tabs->put_Header(header);
    if (SUCCEEDED(hr)) hr = tabs->put_Values(values);
    if (SUCCEEDED(hr)) hr = tabs->Refresh();
    Step("Header, Values and Refresh", hr);
    // The list as it shows: the tab strip's first page hosts the list control.
    HWND strip = GetDlgItem(ui::HostedControlWindow(host), 201);
    HWND page = strip ? GetWindow(strip, GW_CHILD) : 0;
    ui::ListViewWindow* list = ui::ListViewOf(GetDlgItem(ui::HostedControlWindow(page), 201));
    if (list) {
      std::wstring line = L"   ";
      for (const std::wstring& column : list->HeaderTexts()) line += L" | " + column;
      std::printf("%s\n", WideToUtf8(line).c_str());
      for (const auto& row : list->Grid()) {
        line = L"   ";
        for (const std::wstring& cell : row) line += L" | " + cell;
        std::printf("%s\n", WideToUtf8(line).c_str());
      }
    }
    Step("the list shows the file's dataset", list && list->ItemCount() == 1 ? S_OK : E_FAIL);
    sink->Disconnect();
  }
  tabs = nullptr;
  control = nullptr;
  DestroyWindow(frame);
  if (installed) fs::remove(definitions, ec);
  for (const char* library : {"libPagestrip.so", "libGlimpsa.so", "libRowpane.so"})
    RegisterServerLibrary(WideToUtf8(programFolder) + library, false);
}

// A 2 x 2 picture in the Windows bitmap format (24 bits a pixel, rows padded to 4 bytes).
std::string SmallBitmap() {
  auto le = [](std::string& out, unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  std::string pixels = std::string("\x00\x00\xFF\xFF\xFF\xFF\x00\x00", 8) + std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00", 8);
  std::string out = "BM";
  le(out, 54 + static_cast<unsigned>(pixels.size()), 4);
  le(out, 0, 4);
  le(out, 54, 4);
  le(out, 40, 4);
  le(out, 2, 4);
  le(out, 2, 4);
  le(out, 1, 2);
  le(out, 24, 2);
  le(out, 0, 4);
  le(out, static_cast<unsigned>(pixels.size()), 4);
  le(out, 2835, 4);
  le(out, 2835, 4);
  le(out, 0, 4);
  le(out, 0, 4);
  return out + pixels;
}

// A late-bound call as the Office add-ins make it; a failure is counted and its description shown.
_variant_t Office(IDispatch* object, const wchar_t* name, WORD flags, std::initializer_list<_variant_t> args,
                  const char* what = nullptr) {
  _variant_t result;
  DispatchFailure failure;
  HRESULT hr = object ? DispatchInvoke(object, name, flags, args, &result, &failure) : E_POINTER;
  if (what || FAILED(hr)) Step(what ? what : WideToUtf8(name).c_str(), hr, failure.description);
  return result;
}
ComPtr<IDispatch> OfficeObject(IDispatch* object, const wchar_t* name, std::initializer_list<_variant_t> args = {}) {
  _variant_t v = Office(object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
  return v.vt == VT_DISPATCH ? ComPtr<IDispatch>(v.pdispVal) : ComPtr<IDispatch>();
}
std::wstring OfficeText(IDispatch* object, const wchar_t* name) {
  _variant_t v = Office(object, name, DISPATCH_PROPERTYGET, {});
  return v.vt == VT_BSTR ? BstrToWstring(v.bstrVal) : std::wstring();
}
long OfficeLong(IDispatch* object, const wchar_t* name) {
  _variant_t v = Office(object, name, DISPATCH_PROPERTYGET, {}), out;
  return SUCCEEDED(VariantChangeType(&out, &v, 0, VT_I4)) ? out.lVal : -1;
}

ComPtr<IDispatch> CreateByProgId(const wchar_t* progId) {
  CLSID clsid{};
  ComPtr<IDispatch> object;
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<IDispatch>(), reinterpret_cast<void**>(object.put()));
  Step(("CreateObject(\"" + WideToUtf8(progId) + "\")").c_str(), hr);
  return object;
}

// The demo's Word report, on the client's drive C:.
constexpr const wchar_t* kReport = L"C:\\Documents\\bracket report.doc";

// The user's Office documents: a workbook, and a report in Word that links the workbook and a
// picture and carries the PDM header; then the report opened again and its links listed.
// The documents lie in the folder "Documents" of the drive C: (`folder` is its place on disk).
void OfficeDocuments(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::wstring book = L"C:\\Documents\\parts list.xls";
  const std::wstring picture = L"C:\\Documents\\bracket.bmp";
  const std::wstring report = kReport;
  WriteText(folder / "bracket.bmp", SmallBitmap());

  Step("register the Office applications", office::RegisterOfficeClasses());
  ComPtr<IDispatch> excel = CreateByProgId(L"Excel.Application");
  if (ComPtr<IDispatch> workbook = OfficeObject(OfficeObject(excel.get(), L"Workbooks").get(), L"Add")) {
    ComPtr<IDispatch> custom = OfficeObject(workbook.get(), L"CustomDocumentProperties");
    Office(custom.get(), L"Add", DISPATCH_METHOD, {_variant_t(L"PdmFileId"), _variant_t(false), _variant_t(4L), _variant_t(L"F-parts")});
    Office(workbook.get(), L"SaveAs", DISPATCH_METHOD, {_variant_t(book.c_str())}, "Excel: save the workbook");
    Office(workbook.get(), L"Close", DISPATCH_METHOD, {});
  }
  if (excel) Office(excel.get(), L"Quit", DISPATCH_METHOD, {});

  ComPtr<IDispatch> word = CreateByProgId(L"Word.Application");
  ComPtr<IDispatch> documents = OfficeObject(word.get(), L"Documents");
  if (ComPtr<IDispatch> doc = OfficeObject(documents.get(), L"Add")) {
    Office(OfficeObject(doc.get(), L"Variables").get(), L"Add", DISPATCH_METHOD,
           {_variant_t(L"PdmDocHeader"), _variant_t(L"<PdmDocHeader><FILE_ID>F-report</FILE_ID></PdmDocHeader>")},
           "Word: the PDM header as a document variable");
    Step("Word: link the workbook (Insert > Object)", office::user::InsertWordObject(doc.get(), book, true, false));
    // The picture goes in as a linked object too: the host follows a Word document's linked objects,
    // not its linked pictures.
    Step("Word: link the picture (Insert > Object)", office::user::InsertWordObject(doc.get(), picture, true, false));
    Office(doc.get(), L"SaveAs", DISPATCH_METHOD, {_variant_t(report.c_str())}, "Word: save the report");
    Office(doc.get(), L"Close", DISPATCH_METHOD, {});
  }
  if (ComPtr<IDispatch> doc = OfficeObject(documents.get(), L"Open", {_variant_t(report.c_str())})) {
    ComPtr<IDispatch> shapes = OfficeObject(doc.get(), L"InlineShapes");
    long count = OfficeLong(shapes.get(), L"Count");
    Step("Word: open the report again", count == 2 ? S_OK : E_FAIL,
         std::to_wstring(count) + L" linked objects, header " +
             OfficeText(OfficeObject(OfficeObject(doc.get(), L"Variables").get(), L"Item", {_variant_t(L"PdmDocHeader")}).get(),
                        L"Value"));
    for (long i = 1; i <= count; ++i) {
      ComPtr<IDispatch> shape = OfficeObject(shapes.get(), L"Item", {_variant_t(i)});
      std::printf("    object %ld (type %ld) links %s\n", i, OfficeLong(shape.get(), L"Type"),
                  WideToUtf8(OfficeText(OfficeObject(shape.get(), L"LinkFormat").get(), L"SourceFullName")).c_str());
    }
    Office(doc.get(), L"Close", DISPATCH_METHOD, {});
  }
  if (word) Office(word.get(), L"Quit", DISPATCH_METHOD, {});
  std::set<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) files.insert(entry.path());
  for (const fs::path& file : files)
    std::printf("    %-22s %8ju bytes\n", file.filename().string().c_str(),
                static_cast<std::uintmax_t>(fs::file_size(file, ec)));
  office::EndAllApplications();
  office::RevokeOfficeClasses();
}

// The Office template mapping converter: a Word template made through the Office stand-in and
// converted by the program "Templatron", started as a process of its own, into its mapping
// template, which is printed group by group.
void MappingTemplate(const fs::path& folder, const std::wstring& programFolder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::wstring templ = Utf8ToWide((folder / "bracket report.dot").string());
  const std::wstring mapping = Utf8ToWide((folder / "bracket report mapping.xml").string());
  Step("register the Office applications", office::RegisterOfficeClasses());
  ComPtr<IDispatch> word = CreateByProgId(L"Word.Application");
  if (ComPtr<IDispatch> doc = OfficeObject(OfficeObject(word.get(), L"Documents").get(), L"Add")) {
    ComPtr<IDispatch> custom = OfficeObject(doc.get(), L"CustomDocumentProperties");
    Office(custom.get(), L"Add", DISPATCH_METHOD, {_variant_t(L"Project"), _variant_t(false), _variant_t(4L), _variant_t(L"P-100")});
    Office(custom.get(), L"Add", DISPATCH_METHOD, {_variant_t(L"Sheets"), _variant_t(false), _variant_t(1L), _variant_t(2L)});
    Office(custom.get(), L"Add", DISPATCH_METHOD,
           {_variant_t(L"Drawing"), _variant_t(true), _variant_t(4L), _variant_t(L"D-7"), _variant_t(L"DrawingNo")});
    Office(custom.get(), L"Add", DISPATCH_METHOD,
           {_variant_t(L"PdmDocHeader_1"), _variant_t(false), _variant_t(4L), _variant_t(L"<PdmDocHeader/>")});
    Office(doc.get(), L"SaveAs", DISPATCH_METHOD, {_variant_t(templ.c_str())}, "Word: save the template");
    Office(doc.get(), L"Close", DISPATCH_METHOD, {});
  }
  if (word) Office(word.get(), L"Quit", DISPATCH_METHOD, {});
  office::EndAllApplications();
  office::RevokeOfficeClasses();

  StartOptions options;
  options.wait = true;
  options.waitTimeoutMs = 60000;
  StartResult r = StartProgram(programFolder + L"Templatron", {templ, mapping}, options);
  Step("Templatron \"bracket report.dot\" \"bracket report mapping.xml\"",
       r.Started() && r.exitCode && *r.exitCode == 0 ? S_OK : E_FAIL,
       r.exitCode ? L"exit status " + std::to_wstring(*r.exitCode) : std::wstring(L"not run"));
  Xml::Document doc;
  if (!doc.load(mapping)) return;
  for (const Xml::Node& obj : doc.selectNodes(L"/OBJS/OBJ")) {
    Xml::NodeList attrs = obj.selectNodes(L"ATTR");
    std::printf("    %-15s %2ld entries (template %s)\n", WideToUtf8(obj.getAttribute(L"ID").value_or(L"")).c_str(),
                attrs.length(), WideToUtf8(obj.getAttribute(L"template").value_or(L"")).c_str());
    if (obj.getAttribute(L"ID").value_or(L"") != L"CUSTOM") continue;
    for (const Xml::Node& attr : attrs)
      std::printf("      %-20s %-7s TO_CAD %s\n", WideToUtf8(attr.getAttribute(L"ID").value_or(L"")).c_str(),
                  WideToUtf8(attr.getAttribute(L"UI_TYPE").value_or(L"")).c_str(),
                  WideToUtf8(attr.getAttribute(L"TO_CAD").value_or(L"")).c_str());
  }
}

// ---- the Office host ------------------------------------------------------------------------------

// One Office add-in's sink on the host object: prints each event it hears.
ComPtr<EventSink> HostSink(const char* who) {
  ComPtr<EventSink> sink(new EventSink(DIID___CMain, &kCMainEventsTable));
  std::string name = who;
  sink->On(DISPID_CMAIN_STATECHANGED, [name](std::span<VARIANT> args) {
    ActionLine("    " + name + " hears stateChanged(" +
               (args[0].lVal == StateConnected ? "StateConnected" : "StateDisconnected") + ")");
  });
  sink->On(DISPID_CMAIN_OPENFILE, [name](std::span<VARIANT> args) {
    std::string files;
    CDpOleVariant list(&args[1]);
    for (int i = 0; i < list.GetNumElements(); ++i) {
      BSTR file = list.GetString(i);
      files += (files.empty() ? "" : ", ") + WideToUtf8(BstrToWstring(file));
      SysFreeString(file);
    }
    ActionLine("    " + name + " hears OpenFile(action " + std::to_string(static_cast<int>(args[0].lVal)) + ", " +
               files + ", read-only " + (args[3].boolVal ? "yes" : "no") + ")");
  });
  return sink;
}

// The header a Word document keeps (its document variable), read from the file opened again; empty
// when it has none.
std::wstring WordHeader(const std::wstring& path) {
  ComPtr<IDispatch> doc;
  if (FAILED(office::GetObject(path.c_str(), nullptr, doc.put())) || !doc) return L"";
  std::wstring header;
  _variant_t variables, variable, value;
  if (SUCCEEDED(DispatchInvoke(doc.get(), L"Variables", DISPATCH_PROPERTYGET, {}, &variables)) &&
      SUCCEEDED(DispatchInvoke(variables.pdispVal, L"Item", DISPATCH_PROPERTYGET, {_variant_t(L"PdmDocHeader")},
                               &variable)) &&
      SUCCEEDED(DispatchInvoke(variable.pdispVal, L"Value", DISPATCH_PROPERTYGET, {}, &value)) &&
      value.vt == VT_BSTR)
    header = BstrToWstring(value.bstrVal);
  DispatchInvoke(doc.get(), L"Close", DISPATCH_METHOD, {}, nullptr);
  return header;
}

// "document K revision R STATUS, editable E" of a header.
std::wstring HeaderLine(const std::wstring& header) {
  Xml::Document document;
  if (!document.loadXML(header)) return L"no header";
  auto at = [&document](const wchar_t* path) {
    Xml::Node node = document.selectSingleNode(path);
    return node ? node.text() : std::wstring();
  };
  return L"document " + at(L"//DOC/DOC_KEY") + L" revision " + at(L"//DOC/REVISION") + L" " + at(L"//DOC/STATUS") +
         L", editable " + at(L"//EDITABLE");
}

// The header an Excel workbook keeps (its custom properties' pieces), read from the saved package
// by the layer's reader of the file opened again; empty when it has none.
std::wstring WorkbookHeader(const std::wstring& path) {
  ComPtr<IDispatch> book;
  if (FAILED(office::GetObject(path.c_str(), nullptr, book.put())) || !book) return L"";
  const std::wstring header = designers::GetPiecesHeader(book.get());
  DispatchInvoke(book.get(), L"Close", DISPATCH_METHOD, {}, nullptr);
  return header;
}

// A click on an entry of an application's PDM popup (or toolbar), as the user makes it; the status
// bar's text afterwards.
std::wstring ClickPdm(IDispatch* app, bool toolbar, long position) {
  ComPtr<IDispatch> bars = OfficeObject(app, L"CommandBars");
  ComPtr<IDispatch> bar;
  if (toolbar) {
    bar = OfficeObject(bars.get(), L"Item", {_variant_t(L"Oxa PDM")});
  } else {
    ComPtr<IDispatch> controls = OfficeObject(OfficeObject(bars.get(), L"ActiveMenuBar").get(), L"Controls");
    for (long i = 1, n = OfficeLong(controls.get(), L"Count"); i <= n && !bar; ++i) {
      ComPtr<IDispatch> c = OfficeObject(controls.get(), L"Item", {_variant_t(i)});
      if (OfficeText(c.get(), L"Caption") == L"Oxa PDM") bar = c;
    }
  }
  ComPtr<IDispatch> entry = OfficeObject(OfficeObject(bar.get(), L"Controls").get(), L"Item", {_variant_t(position)});
  Office(entry.get(), L"Execute", DISPATCH_METHOD, {});
  _variant_t text = Office(app, L"StatusBar", DISPATCH_PROPERTYGET, {});
  return text.vt == VT_BSTR ? BstrToWstring(text.bstrVal) : L"";
}

// ---- the hub's answers -----------------------------------------------------------------------
// The hub program that the Office host starts runs the file browser of a check-out and the
// questions of a registration in its own process: it takes the user's answers from files this job
// names in its settings (PLATFORM_UI_SCRIPT_HUBRELAY, PLATFORM_UI_RECORD_HUBRELAY,
// PLATFORM_OUTSIDE_SCRIPT_HUBRELAY), to which each round adds its answers before its click.
struct HubAnswers {
  fs::path uiScript, uiRecord, pick;
  pdmserver::PdmServer* server = nullptr;
  fs::path openFolder;      // where the host's hub puts checked-out copies
  DWORD hostProcess = 0;
  std::size_t recordSeen = 0;  // the record's lines printed so far
};
HubAnswers g_hub;

void AppendText(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

// The questions the hub asked since the last look, as its record tells them.
void PrintHubQuestions() {
  std::ifstream in(g_hub.uiRecord);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line); ++n) {
    if (n < g_hub.recordSeen) continue;
    std::vector<std::string> f;
    for (std::size_t at = 0;;) {
      std::size_t tab = line.find('\t', at);
      f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (f.size() >= 6) ActionLine("    the hub asked \"" + f[4] + "\" (" + f[1] + ": " + f[3] + "): " + f[5]);
  }
  g_hub.recordSeen = n;
}

// The pick the user makes in the hub's file browser when a checked-out copy is opened: the data set
// of the header's document at the revision its check-out makes (the next of that data set's).
void PickCheckedOutCopy(const std::wstring& header) {
  Xml::Document document;
  Xml::Node key = document.loadXML(header) ? document.selectSingleNode(L"//DATASET/DSET_KEY") : Xml::Node();
  if (!key || !g_hub.server) {
    Step("the data set to pick in the hub's file browser", E_FAIL, L"no data set in the header");
    return;
  }
  const std::string dataset = WideToUtf8(key.text());
  long highest = 0;
  std::string name;
  {
    std::lock_guard lock(g_hub.server->StoreMutex());
    for (const pdmserver::Object* o : g_hub.server->GetStore().FindAll("Dataset", dataset)) {
      highest = std::max(highest, std::strtol(o->revision.c_str(), nullptr, 10));
      name = o->name;
    }
  }
  AppendText(g_hub.pick, "vixfile2.iclsfile\tGetSelectedFileValues\t\tlist\t" + dataset + "\t" +
                             std::to_string(highest + 1) + "\n"
                             "vixfile2.iclsfile\tGetAttributeValue\tFILE.ORIGINATING_APP\ttext\tOFFICE\n"
                             "vixfile2.iclsfile\tGetSelectedFileName\t\ttext\t" + name + "\n");
}

// The document of an Office collection (Documents, Workbooks, Presentations, Projects) that lies in
// the folder of checked-out copies, or null.
ComPtr<IDispatch> CheckedOutCopy(IDispatch* collection) {
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(g_hub.openFolder, ec);
  for (long i = 1, n = OfficeLong(collection, L"Count"); i <= n; ++i) {
    ComPtr<IDispatch> doc = OfficeObject(collection, L"Item", {_variant_t(i)});
    const fs::path file = fs::path(WideToUtf8(ResolvePath(OfficeText(doc.get(), L"FullName"))));
    if (fs::weakly_canonical(file.parent_path(), ec) == folder) return doc;
  }
  return nullptr;
}

// Whether the Office host's process shows a main window of the class: it started the application
// itself instead of reaching the user's (the hidden instances it makes to read documents do not
// count).
bool HostHasWindowOf(const wchar_t* windowClass) {
  bool found = false;
  EnumWindows(
      [&](HWND h, LPARAM) {
        DWORD process = 0;
        GetWindowThreadProcessId(h, &process);
        if (process == g_hub.hostProcess && GetWindowClassName(h) == windowClass && IsWindowVisible(h)) found = true;
        return TRUE;
      },
      0);
  return found;
}

// The step that checks a check-out's reopening: the checked-out copy is open, writable, in this
// process's application (`collection`), and the host started no application of its own.
void CheckReopened(const char* what, IDispatch* collection, const wchar_t* windowClass,
                   const std::function<std::wstring(IDispatch*)>& header) {
  ComPtr<IDispatch> copy = CheckedOutCopy(collection);
  PrintHubQuestions();
  const bool hostStarted = HostHasWindowOf(windowClass);
  std::wstring detail;
  bool writable = false;
  if (copy) {
    _variant_t readOnly = Office(copy.get(), L"ReadOnly", DISPATCH_PROPERTYGET, {});
    _variant_t flag;
    writable = SUCCEEDED(VariantChangeType(&flag, &readOnly, 0, VT_BOOL)) && flag.boolVal == VARIANT_FALSE;
    detail = L"reopened here (process " + std::to_wstring(GetCurrentProcessId()) + L"): " +
             OfficeText(copy.get(), L"FullName") + (writable ? L", writable; " : L", read-only; ") +
             HeaderLine(header(copy.get()));
  } else {
    detail = L"the checked-out copy was not reopened in this application";
  }
  if (hostStarted) detail += L"; the host started an application of its own";
  Step(what, copy && writable && !hostStarted ? S_OK : E_FAIL, detail);
}

// The user quits an application (`args` as its Quit takes them); closing the last one disconnects the
// add-ins, and what they hear comes under this step.
void QuitApplication(const char* what, IDispatch* app, std::initializer_list<_variant_t> args = {}) {
  BeginStep(what);
  Office(app, L"Quit", DISPATCH_METHOD, args, what);
}

// Closing the last open Office application disconnects the add-ins; the next one the user starts
// is connected again from its PDM menu's Connect entry (`clickConnect`).
void ConnectAgain(const char* who, const std::function<void()>& clickConnect) {
  if (mConnections::IsConnected()) return;
  const std::string what = std::string(who) + ": click Connect in the PDM menu (the last application's close disconnected)";
  BeginStep(what);
  clickConnect();
  Step(what.c_str(), mConnections::IsConnected() ? S_OK : E_FAIL);
  // Connected by the add-in, the host's hub puts checked-out copies into the add-in's work folder.
  g_hub.openFolder = fs::path(WideToUtf8(ResolvePath(mGlobals::strWorkDir())));
}

// The header an open Office document keeps: a Word document's variable, else the pieces of the
// custom properties (a workbook's, a presentation's, a plan's).
std::wstring OpenDocumentHeader(IDispatch* doc) {
  _variant_t variables;
  if (SUCCEEDED(DispatchInvoke(doc, L"Variables", DISPATCH_PROPERTYGET, {}, &variables)) && variables.vt == VT_DISPATCH) {
    _variant_t variable, value;
    if (SUCCEEDED(DispatchInvoke(variables.pdispVal, L"Item", DISPATCH_PROPERTYGET, {_variant_t(L"PdmDocHeader")},
                                 &variable)) &&
        variable.vt == VT_DISPATCH &&
        SUCCEEDED(DispatchInvoke(variable.pdispVal, L"Value", DISPATCH_PROPERTYGET, {}, &value)) && value.vt == VT_BSTR)
      return BstrToWstring(value.bstrVal);
    SetErrorInfo(0, nullptr);
    return L"";
  }
  const std::wstring header = designers::GetPiecesHeader(doc);
  SetErrorInfo(0, nullptr);
  return header;
}

// A PowerPoint round through its add-in: a new presentation that links a new picture is registered
// from the menu (saved through PowerPoint's Save As first), checked in from the toolbar (registered
// again with the linked picture, and closed), opened again read-only and checked out; the header
// read back from the saved file (kept in pieces as a workbook keeps it) is printed.
void PowerPointRound() {
  const std::wstring deck = L"C:\\Documents\\bracket slides.ppt";
  auto answers = std::make_shared<ui::HeadlessBackend>();
  std::optional<ui::ScopedBackend> scope;
  if (!g_windowed) {
    scope.emplace(answers);
    answers->Then(ui::Step::PickFile(ui::Expect::Any(), {deck}));
  }
  ComPtr<IDispatch> ppt = office::StartApplication(office::AppKind::PowerPoint);
  Step("PowerPoint: the user starts PowerPoint, which loads its add-in",
       mApplRegistration::GetPowerPointDesigner() ? S_OK : E_FAIL);
  // PowerPoint shows no add-in text in a status bar: a click is followed by what it left behind.
  auto click = [&ppt](bool toolbar, long position) {
    ComPtr<IDispatch> bars = OfficeObject(ppt.get(), L"CommandBars");
    ComPtr<IDispatch> bar;
    if (toolbar) {
      bar = OfficeObject(bars.get(), L"Item", {_variant_t(L"Oxa PDM")});
    } else {
      ComPtr<IDispatch> controls = OfficeObject(OfficeObject(bars.get(), L"ActiveMenuBar").get(), L"Controls");
      for (long i = 1, n = OfficeLong(controls.get(), L"Count"); i <= n && !bar; ++i) {
        ComPtr<IDispatch> c = OfficeObject(controls.get(), L"Item", {_variant_t(i)});
        if (OfficeText(c.get(), L"Caption") == L"Oxa PDM") bar = c;
      }
    }
    Office(OfficeObject(OfficeObject(bar.get(), L"Controls").get(), L"Item", {_variant_t(position)}).get(), L"Execute",
           DISPATCH_METHOD, {});
  };
  ConnectAgain("PowerPoint", [&] { click(false, 1); });
  ComPtr<IDispatch> presentations = OfficeObject(ppt.get(), L"Presentations");
  ComPtr<IDispatch> pres = OfficeObject(presentations.get(), L"Add");
  // The slide links a new sketch (Insert > Picture, linked): a file without a header of its own,
  // registered with the presentation each time (by Register, and again by Check In).
  const std::wstring sketch = ResolvePath(L"C:\\Documents\\bracket sketch.bmp");
  WriteText(fs::path(WideToUtf8(sketch)), SmallBitmap());
  Step("PowerPoint: a new presentation that links a new sketch (Insert > Picture, linked)",
       office::user::InsertPowerPointPicture(pres.get(), 1, sketch, true));
  click(false, 4);
  std::wstring header = OpenDocumentHeader(pres.get());
  Step("PowerPoint: click Register in the PDM menu (saved through Save As first)",
       header.find(L"<DOC>") != std::wstring::npos ? S_OK : E_FAIL, L"the presentation: " + HeaderLine(header));
  click(true, 6);
  header = WorkbookHeader(deck);
  Step("PowerPoint: click Check In on the PDM toolbar (it closes)",
       OfficeLong(presentations.get(), L"Count") == 0 && header.find(L"<DOC>") != std::wstring::npos ? S_OK : E_FAIL,
       L"the saved file: " + HeaderLine(header));
  Office(presentations.get(), L"Open", DISPATCH_METHOD, {_variant_t(deck.c_str())},
         "PowerPoint: open the checked-in presentation (read-only)");
  PickCheckedOutCopy(header);
  BeginStep("PowerPoint: click Check Out in the PDM menu (the copy reopens here)");
  click(false, 8);
  CheckReopened("PowerPoint: click Check Out in the PDM menu (the copy reopens here)", presentations.get(),
                L"PP97FrameClass", OpenDocumentHeader);
  QuitApplication("PowerPoint: the user quits PowerPoint", ppt.get());
}

// A mail through the Outlook add-in: Outlook loads its designer, the user writes a mail and, in its
// window's PDM menu and toolbar, registers it, checks it in and checks it out; the mail travels as a
// message file. The header each step left in the mail is printed, and the mails that came into the
// mail folder "Oxa PDM Work".
void MailRound() {
  ComPtr<IDispatch> outlook = office::StartApplication(office::AppKind::Outlook);
  Step("Outlook: the user starts Outlook, which loads its add-in",
       mApplRegistration::GetOutlookDesigner() ? S_OK : E_FAIL);
  ComPtr<IDispatch> item = OfficeObject(outlook.get(), L"CreateItem", {_variant_t(0L)});
  Office(item.get(), L"Subject", DISPATCH_PROPERTYPUT, {_variant_t(L"Bracket report: comments")});
  Office(item.get(), L"Body", DISPATCH_PROPERTYPUT, {_variant_t(L"The bracket's wall is to be 2 mm thicker.")});
  Office(item.get(), L"Display", DISPATCH_METHOD, {}, "Outlook: write a mail in its window");
  ComPtr<IDispatch> window = OfficeObject(item.get(), L"GetInspector");
  // A user property of a mail, empty when it has none.
  auto property = [](IDispatch* mail, const wchar_t* name) {
    ComPtr<IDispatch> found = OfficeObject(OfficeObject(mail, L"UserProperties").get(), L"Find", {_variant_t(name)});
    return found ? OfficeText(found.get(), L"Value") : std::wstring();
  };
  // A click on an entry of the window's PDM popup (or toolbar).
  auto click = [](IDispatch* inspector, bool toolbar, long position) {
    ComPtr<IDispatch> bars = OfficeObject(inspector, L"CommandBars");
    ComPtr<IDispatch> bar;
    if (toolbar) {
      bar = OfficeObject(bars.get(), L"Item", {_variant_t(L"Oxa PDM")});
    } else {
      ComPtr<IDispatch> controls = OfficeObject(OfficeObject(bars.get(), L"ActiveMenuBar").get(), L"Controls");
      for (long i = 1, n = OfficeLong(controls.get(), L"Count"); i <= n && !bar; ++i) {
        ComPtr<IDispatch> c = OfficeObject(controls.get(), L"Item", {_variant_t(i)});
        if (OfficeText(c.get(), L"Caption") == L"Oxa PDM") bar = c;
      }
    }
    Office(OfficeObject(OfficeObject(bar.get(), L"Controls").get(), L"Item", {_variant_t(position)}).get(), L"Execute",
           DISPATCH_METHOD, {});
  };
  ConnectAgain("Outlook", [&] { click(window.get(), false, 1); });
  click(window.get(), false, 4);
  std::wstring header = property(item.get(), L"PdmDocHeader");
  Step("Outlook: click Register in the mail's PDM menu", header.find(L"<DOC>") != std::wstring::npos ? S_OK : E_FAIL,
       L"data set " + property(item.get(), L"PdmDataSetName") + L"; the mail: " + HeaderLine(header));
  click(window.get(), true, 6);
  header = property(item.get(), L"PdmDocHeader");
  Step("Outlook: click Check In on the mail's PDM toolbar", property(item.get(), L"RWProperty") == L"RO" ? S_OK : E_FAIL,
       L"marked " + property(item.get(), L"RWProperty") + L"; the mail: " + HeaderLine(header));
  PickCheckedOutCopy(header);
  BeginStep("Outlook: click Check Out in the mail's PDM menu");
  click(window.get(), false, 8);
  // Checked out, the mail's window closes; the checked-out mail comes into "Oxa PDM Work" once the
  // host's hub hands the file over.
  _variant_t current;
  const bool closed = FAILED(DispatchInvoke(window.get(), L"CurrentItem", DISPATCH_PROPERTYGET, {}, &current));
  SetErrorInfo(0, nullptr);
  ComPtr<IDispatch> ns = OfficeObject(outlook.get(), L"GetNamespace", {_variant_t(L"MAPI")});
  ComPtr<IDispatch> root = OfficeObject(OfficeObject(ns.get(), L"GetDefaultFolder", {_variant_t(6L)}).get(), L"Parent");
  long arrived = 0;
  ComPtr<IDispatch> folders = OfficeObject(root.get(), L"Folders");
  for (long i = 1, n = OfficeLong(folders.get(), L"Count"); i <= n; ++i) {
    ComPtr<IDispatch> f = OfficeObject(folders.get(), L"Item", {_variant_t(i)});
    if (OfficeText(f.get(), L"Name") == L"Oxa PDM Work") arrived = OfficeLong(OfficeObject(f.get(), L"Items").get(), L"Count");
  }
  Step("Outlook: click Check Out in the mail's PDM menu", closed ? S_OK : E_FAIL,
       std::wstring(closed ? L"the mail's window closed" : L"the mail's window is still open"));
  PrintHubQuestions();
  const bool hostStarted = HostHasWindowOf(L"rctrl_renwnd32");
  Step("Outlook: the checked-out mail comes into this Outlook's \"Oxa PDM Work\"",
       arrived == 1 && !hostStarted ? S_OK : E_FAIL,
       L"process " + std::to_wstring(GetCurrentProcessId()) + L", mails there: " + std::to_wstring(arrived) +
           (hostStarted ? L"; the host started an Outlook of its own" : L""));
  QuitApplication("Outlook: the user quits Outlook", outlook.get());
}

// The demo's Word report and a workbook through the Office add-ins, as the user clicks their menus
// and toolbars: Word and Excel load the add-in library's designers (registered as setup registers
// the library), which run the add-in core's document commands through the host and its hub. The
// report is checked in, opened again read-only and checked out; a new workbook is saved through
// Excel's Save As and checked in; the header read back from each saved file is printed.
void OfficeRoundTrip(const std::wstring& programFolder) {
  Step("add-in 1: register the Office applications", office::RegisterOfficeClasses());
  Step("register the Office add-ins (VixOfficeAddin.dsrWord, VixOfficeAddin.dsrExcel)",
       designers::RegisterLibrary(programFolder + L"libLanternplug.so", true));
  std::vector<DWORD> cookies;
  Step("the add-in library's classes in this Office process", designers::RegisterClassObjects(cookies));
  {
    ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
    Step("Word: the user starts Word, which loads its add-in", mApplRegistration::GetWordDesigner() ? S_OK : E_FAIL);
    Office(OfficeObject(word.get(), L"Documents").get(), L"Open", DISPATCH_METHOD, {_variant_t(kReport)},
           "Word: open the report");
    std::wstring bar = ClickPdm(word.get(), true, 6);
    std::wstring header = WordHeader(kReport);
    Step("Word: click Check In on the PDM toolbar (the report and what it links)",
         header.find(L"<DOC>") != std::wstring::npos ? S_OK : E_FAIL, bar + L"; the saved file: " + HeaderLine(header));
    Office(OfficeObject(word.get(), L"Documents").get(), L"Open", DISPATCH_METHOD, {_variant_t(kReport)},
           "Word: open the checked-in report (read-only)");
    PickCheckedOutCopy(header);
    BeginStep("Word: click Check Out in the PDM menu");
    bar = ClickPdm(word.get(), false, 8);
    Step("Word: click Check Out in the PDM menu", bar == mResources::Text(L"SBAR_CHECKOUT_DONE") ? S_OK : E_FAIL, bar);
    CheckReopened("Word: the checked-out report opens in this Word", OfficeObject(word.get(), L"Documents").get(),
                  L"OpusApp", OpenDocumentHeader);
    QuitApplication("Word: the user quits Word", word.get(), {_variant_t(0L)});
  }
  {
    const std::wstring book = L"C:\\Documents\\bracket costs.xls";
    auto answers = std::make_shared<ui::HeadlessBackend>();
    std::optional<ui::ScopedBackend> scope;
    if (!g_windowed) {
      scope.emplace(answers);
      answers->Then(ui::Step::PickFile(ui::Expect::Any(), {book}));
    }
    ComPtr<IDispatch> excel = office::StartApplication(office::AppKind::Excel);
    Step("Excel: the user starts Excel, which loads its add-in", mApplRegistration::GetExcelDesigner() ? S_OK : E_FAIL);
    ConnectAgain("Excel", [&] { ClickPdm(excel.get(), false, 1); });
    Office(OfficeObject(excel.get(), L"Workbooks").get(), L"Add", DISPATCH_METHOD, {}, "Excel: a new workbook");
    std::wstring bar = ClickPdm(excel.get(), true, 6);
    const std::wstring header = WorkbookHeader(book);
    Step("Excel: click Check In on the PDM toolbar (saved through Save As first)",
         bar == mResources::Text(L"SBAR_CHECKIN_DONE") ? S_OK : E_FAIL, bar + L"; the saved file: " + HeaderLine(header));
    ComPtr<IDispatch> books = OfficeObject(excel.get(), L"Workbooks");
    Office(books.get(), L"Open", DISPATCH_METHOD, {_variant_t(book.c_str())},
           "Excel: open the checked-in workbook (read-only)");
    PickCheckedOutCopy(header);
    BeginStep("Excel: click Check Out in the PDM menu");
    bar = ClickPdm(excel.get(), false, 8);
    Step("Excel: click Check Out in the PDM menu", bar == mResources::Text(L"SBAR_CHECKOUT_DONE") ? S_OK : E_FAIL, bar);
    CheckReopened("Excel: the checked-out workbook opens in this Excel", books.get(), L"XLMain", OpenDocumentHeader);
    QuitApplication("Excel: the user quits Excel", excel.get());
  }
  PowerPointRound();
  MailRound();
  office::EndAllApplications();
  designers::RevokeClassObjects(cookies);
  designers::RegisterLibrary(programFolder + L"libLanternplug.so", false);
  office::RevokeOfficeClasses();
}

// The header a Project plan keeps, read from the saved file as its format stores it (the custom
// properties whose names hold "PdmDocHeader", in order); empty when it has none.
std::wstring PlanFileHeader(const std::wstring& path) {
  Xml::Document plan;
  if (!plan.load(path)) return L"";
  std::wstring header;
  for (const Xml::Node& p : plan.selectNodes(L"/ProjectPlan/Properties/Custom"))
    if (p.getAttribute(L"name").value_or(L"").find(L"PdmDocHeader") != std::wstring::npos) header += p.text();
  return header;
}

// A plan through the Project add-in, as the user clicks its menu and toolbar: Project loads the
// add-in library's Project designer, which the add-in core serves only under the library's own
// file name (this program carries the core, which takes the name of the library setup
// registered). A new plan is saved through Project's Save As and checked in, opened again
// read-only and checked out (the host opens the checked-out copy); the header read back from the
// saved plan is printed.
void ProjectRound(const std::wstring& programFolder) {
  Step("register the Office applications", office::RegisterOfficeClasses());
  Step("register the Office add-ins (VixOfficeAddin.dsrProject among them)",
       designers::RegisterLibrary(programFolder + L"libLanternplug.so", true));
  officecore::SetLibraryPathForTesting(programFolder + L"libLanternplug.so");
  std::vector<DWORD> cookies;
  Step("the add-in library's classes in this Office process", designers::RegisterClassObjects(cookies));
  {
    const std::wstring plan = L"C:\\Documents\\bracket schedule.mpp";
    auto answers = std::make_shared<ui::HeadlessBackend>();
    std::optional<ui::ScopedBackend> scope;
    if (!g_windowed) {
      scope.emplace(answers);
      answers->Then(ui::Step::PickFile(ui::Expect::Any(), {plan}));
    }
    ComPtr<IDispatch> project = office::StartApplication(office::AppKind::Project);
    Step("Project: the user starts Project, which loads its add-in",
         mApplRegistration::GetProjectDesigner() ? S_OK : E_FAIL);
    ConnectAgain("Project", [&] { ClickPdm(project.get(), false, 1); });
    ComPtr<IDispatch> projects = OfficeObject(project.get(), L"Projects");
    Office(projects.get(), L"Add", DISPATCH_METHOD, {}, "Project: a new plan");
    std::wstring bar = ClickPdm(project.get(), false, 4);
    std::wstring header = PlanFileHeader(plan);
    Step("Project: click Register in the PDM menu (saved through Save As first)",
         header.find(L"<DOC>") != std::wstring::npos ? S_OK : E_FAIL, bar + L"; the saved plan: " + HeaderLine(header));
    bar = ClickPdm(project.get(), true, 6);
    header = PlanFileHeader(plan);
    Step("Project: click Check In on the PDM toolbar",
         header.find(L"RELEASED") != std::wstring::npos && bar == mResources::Text(L"SBAR_IDLE") ? S_OK : E_FAIL,
         bar + L"; the saved plan: " + HeaderLine(header));
    Office(project.get(), L"FileOpen", DISPATCH_METHOD, {_variant_t(plan.c_str())},
           "Project: open the checked-in plan (read-only)");
    PickCheckedOutCopy(header);
    BeginStep("Project: click Check Out in the PDM menu");
    bar = ClickPdm(project.get(), false, 8);
    Step("Project: click Check Out in the PDM menu", bar == mResources::Text(L"SBAR_CHECKOUT_DONE") ? S_OK : E_FAIL, bar);
    CheckReopened("Project: the checked-out plan opens in this Project", projects.get(), L"JWinproj-WhimperMainClass",
                  OpenDocumentHeader);
    QuitApplication("Project: the user quits Project", project.get(), {_variant_t(0L)});
  }
  office::EndAllApplications();
  designers::RevokeClassObjects(cookies);
  officecore::SetLibraryPathForTesting(std::nullopt);
  designers::RegisterLibrary(programFolder + L"libLanternplug.so", false);
  office::RevokeOfficeClasses();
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

// The folder beside the hub that holds the add-ins' descriptions.
fs::path AddinModulesFolder(const std::wstring& programFolder) {
  return fs::path(WideToUtf8(programFolder)) / "Addin Modules";
}

// Why the job cannot write in its program folder and in the add-in descriptions' folder there (a
// file written and removed in each); empty when it can. Leaves both as they were.
std::string CannotInstallBesideTheHub() {
  const std::wstring programPath = GetProgramFilePath();
  const std::wstring programFolder = programPath.substr(0, programPath.find_last_of(L"/\\") + 1);
  const fs::path modules = AddinModulesFolder(programFolder);
  std::error_code ec;
  const bool made = !fs::exists(fs::symlink_status(modules, ec));
  if (made && !fs::create_directory(modules, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
  if (ec) return "cannot install the hub's add-in descriptions in " + modules.string() + ": " + ec.message();
  if (!made && !fs::is_directory(modules, ec))
    return "cannot install the hub's add-in descriptions in " + modules.string() + ": it is not a folder";
  std::string why;
  for (const fs::path& folder : {modules, fs::path(WideToUtf8(programFolder))}) {
    const fs::path probe = folder / (".suite_demo-" + std::to_string(::getpid()));
    errno = 0;
    const bool written = static_cast<bool>(std::ofstream(probe, std::ios::binary));
    if (!written) {
      why = "cannot write in " + folder.string() + ": " + std::strerror(errno != 0 ? errno : EACCES);
      break;
    }
    fs::remove(probe, ec);
  }
  if (made) fs::remove(modules, ec);
  return why;
}

// Two Office add-ins on the shared host object: attach, listen, connect, disconnect.
void OfficeHost(const std::wstring& programFolder, const fs::path& work, pdmserver::PdmServer& server) {
  // The user's profile folder, where the host keeps its log.
  std::error_code ec;
  fs::create_directories(work / "AppData" / "OXAPLM" / "ZARoderi2000", ec);
  // The client's mapping rules (none yet), which the host reads while it registers documents.
  WriteText(work / "AppData" / "OXAPLM" / "Config" / "download" / "MappingRules.xml",
            "<CONFIG><MAPPING_RULES/></CONFIG>\n");
  Step("register the Office host (Lanternhost RegServer)",
       lanternhost::RegisterHost(programFolder + L"Lanternhost", lanternhost::HostLibraryPath()));
  MadeBesideProgram(fs::path(WideToUtf8(programFolder)) / "Hubrelay_Preferences_MO.ini");  // the hub's
  MadeBesideProgram(AddinModulesFolder(programFolder) / "Hubrelay_AddinMSOffice.xml");
  WriteText(AddinModulesFolder(programFolder) / "Hubrelay_AddinMSOffice.xml",
            "<HubrelayAddin><MAP CallingApp=\"VixOfficeAddin\" CallingAppVersion=\"2000\">OFFICE</MAP></HubrelayAddin>");
  // The answers of the hub that the host will start (see HubAnswers), none yet.
  g_hub.uiScript = work / "hub" / "questions.txt";
  g_hub.uiRecord = work / "hub" / "asked.txt";
  g_hub.pick = work / "hub" / "file browser.txt";
  g_hub.server = &server;
  WriteText(g_hub.uiScript, "");
  WriteText(g_hub.pick, "");
  SetEnvironmentVariable(L"PLATFORM_UI_SCRIPT_HUBRELAY", Utf8ToWide(g_hub.uiScript.string()));
  SetEnvironmentVariable(L"PLATFORM_UI_RECORD_HUBRELAY", Utf8ToWide(g_hub.uiRecord.string()));
  SetEnvironmentVariable(L"PLATFORM_OUTSIDE_SCRIPT_HUBRELAY", Utf8ToWide(g_hub.pick.string()));
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"VixOffice.CMain", &clsid);
  Step("CLSIDFromProgID(\"VixOffice.CMain\")", hr, GuidToString(clsid));
  if (FAILED(hr)) return;

  // The first add-in's process connects through the add-in core, as a designer does: its host proxy
  // asks the running object table, finds no host, and creates one. The core reads the Office
  // integration's files from the user's profile.
  ComPtr<IUnknown> running;
  hr = GetActiveObject(clsid, nullptr, running.put());
  Step("add-in 1: GetActiveObject finds no running host", hr == MK_E_UNAVAILABLE ? S_OK : E_FAIL);
  running = nullptr;
  const fs::path appDir = work / "AppData" / "OXAPLM" / "ZARoderi2000";
  WriteText(appDir / "VIXOfficeConfig.xml",
            "<VIXOfficeConfig><PREFRENCES><CHK_MANUAL_ID>0</CHK_MANUAL_ID><PI_RENAME_FILE>1</PI_RENAME_FILE>"
            "</PREFRENCES></VIXOfficeConfig>");
  fs::copy_file(fs::path(WideToUtf8(programFolder)) / "OfficeResources.xml", appDir / "OfficeResources.xml",
                fs::copy_options::overwrite_existing, ec);
  mResources::InitResources();
  ComPtr<IDispatch> first;
  try {
    first = ComPtr<IDispatch>(static_cast<IDispatch*>(mConnections::VixOffice().Host()));
    Step("add-in 1: its host proxy starts the host", S_OK);
  } catch (const _com_error& e) {
    Step("add-in 1: its host proxy starts the host", e.Error(), GetLastActivationError());
  }
  if (!first) return;
  DWORD hostProcess = 0;
  GetObjectServerProcessId(first.get(), &hostProcess);
  std::printf("    the host runs as process %u\n", static_cast<unsigned>(hostProcess));
  g_hub.hostProcess = hostProcess;
  // The second add-in attaches to the same object.
  ComPtr<IUnknown> attached;
  hr = GetActiveObject(clsid, nullptr, attached.put());
  ComPtr<IDispatch> second{attached};
  attached = nullptr;
  DWORD secondProcess = 0;
  if (second) GetObjectServerProcessId(second.get(), &secondProcess);
  Step("add-in 2: GetActiveObject attaches to the running host", secondProcess == hostProcess ? hr : E_FAIL,
       L"process " + std::to_wstring(secondProcess));
  ComPtr<EventSink> sink1 = HostSink("add-in 1"), sink2 = HostSink("add-in 2");
  try {
    Step("both add-ins advise their sinks", FAILED(sink1->Connect(first.get())) || FAILED(sink2->Connect(second.get()))
                                                ? E_FAIL : S_OK);

    // The first add-in connects: vendor "MO", calling application "VixOfficeAddin", version "2000".
    const fs::path open = work / "office" / "open", view = work / "office" / "view";
    fs::create_directories(open, ec);
    fs::create_directories(view, ec);
    g_hub.openFolder = open;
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
    BeginStep("add-in 1: mConnections.Connect(\"VixOfficeAddin\", \"2000\") through the host");
    mConnections::Connect(L"VixOfficeAddin", L"2000", Utf8ToWide(open.string() + "/"), Utf8ToWide(view.string() + "/"),
                          false, status);
    std::wstring role, mask;
    try {
      role = mConnections::UserType();
      mask = mAuthorize::getCbarState(role, L"CONNECTED");
    } catch (const _com_error& e) {
      role = L"? (" + std::to_wstring(e.Error()) + L")";
    }
    Step("add-in 1: mConnections.Connect(\"VixOfficeAddin\", \"2000\") through the host",
         status == L"OK" ? S_OK : E_FAIL,
         status + L", user " + officecore::Process().strUserName + L", role " + role + L", menu mask " + mask);
    _variant_t connected;
    hr = DispatchInvoke(second.get(), L"IIsConnected", DISPATCH_METHOD, {_variant_t(L"MO")}, &connected);
    Step("add-in 2: IIsConnected(\"MO\")", hr == S_OK && connected.vt == VT_BOOL && connected.boolVal ? S_OK : E_FAIL);
    if (status == L"OK") {
      std::set<std::string> before;
      std::size_t linksBefore = 0;
      {
        std::lock_guard lock(server.StoreMutex());
        for (const pdmserver::Object* o : server.GetStore().Objects())
          before.insert(o->type + "/" + o->key + "/" + o->revision);
        linksBefore = server.GetStore().Links().size();
      }
      OfficeRoundTrip(programFolder);
      ProjectRound(programFolder);
      PrintStoredSince(server, before, linksBefore);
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

  BeginStep("add-in 1: mConnections.Disconnect");
  try {
    mConnections::Disconnect();
    Step("add-in 1: mConnections.Disconnect", S_OK);
  } catch (const _com_error& e) {
    Step("add-in 1: mConnections.Disconnect", e.Error());
  }
  mConnections::UnloadOfficeExe();
  sink1->Disconnect();
  sink2->Disconnect();
  first = nullptr;
  second = nullptr;
  Step("the host ends once both add-ins let go",
       EndsWithin(static_cast<pid_t>(hostProcess), std::chrono::seconds(20)) ? S_OK : E_FAIL,
       L"process " + std::to_wstring(hostProcess));
  for (const wchar_t* setting :
       {L"PLATFORM_UI_SCRIPT_HUBRELAY", L"PLATFORM_UI_RECORD_HUBRELAY", L"PLATFORM_OUTSIDE_SCRIPT_HUBRELAY"})
    SetEnvironmentVariable(setting, std::nullopt);
  g_hub.server = nullptr;
  lanternhost::UnregisterHost(programFolder + L"Lanternhost", lanternhost::HostLibraryPath());
  fs::remove(AddinModulesFolder(programFolder) / "Hubrelay_AddinMSOffice.xml", ec);
  // The working preferences the host sent, which the hub keeps beside its program.
  const fs::path preferences = fs::path(WideToUtf8(programFolder)) / "Hubrelay_Preferences_MO.ini";
  std::printf("    the hub keeps the host's working preferences in %s:\n", preferences.filename().string().c_str());
  std::ifstream kept(preferences);
  for (std::string line; std::getline(kept, line);) std::printf("      %s\n", line.c_str());
  kept.close();
  fs::remove(preferences, ec);
}


}  // namespace

// A top-down run: an item structure on the server (one part with a file, the rest new) built in the
// CAD stand-in by the generator, created by its ProgID as a CAD add-in does.
void TopDownRun(pdmserver::PdmServer& server, const fs::path& work, const std::wstring& programFolder) {
  std::printf("\nTop-down generation of an item structure (Treesmith.GenerateTree through the CAD stand-in):\n");
  {
    std::lock_guard lock(server.StoreMutex());
    pdmserver::Store& store = server.GetStore();
    auto item = [&](const char* key, const char* configuration) {
      pdmserver::Object o;
      o.type = "Item";
      o.key = key;
      o.revision = "A";
      o.status = "UNDEFINED";
      o.attributes = {{"CAD_FILE", "Yes"}, {"CAD_INSTANCE_NAME", configuration}, {"ORIGINATING_APP", "SW"}};
      store.Put(o);
    };
    item("TD-ASM", "Default");
    item("TD-SUB", "");
    item("TD-BRACKET", "");
    item("TD-PIN", "Short");
    item("TD-PLATE", "");
    auto use = [&](const char* parent, const char* child, const char* quantity, const char* findNo) {
      store.AddLink({"PART_LIST", parent, "A", child, "A",
                     {{"CHILD_LINKS.QUANTITY", quantity}, {"CHILD_LINKS.FIND_NO", findNo}, {"CHILD_LINKS.AS_REQUIRED", "No"}}});
    };
    use("TD-ASM", "TD-BRACKET", "2", "10");
    use("TD-ASM", "TD-SUB", "1", "20");
    use("TD-SUB", "TD-PIN", "4", "10");
    use("TD-SUB", "TD-PLATE", "1", "20");
    // The bracket's file is on the server already.
    pdmserver::Object doc;
    doc.type = "Document";
    doc.key = "TD-DOC";
    doc.revision = "A";
    doc.status = "UNDEFINED";
    store.Put(doc);
    pdmserver::Object dataset;
    dataset.type = "Dataset";
    dataset.key = "TD-DSET";
    dataset.revision = "1";
    dataset.name = "td-bracket.prt";
    dataset.lockedBy = "demo";
    dataset.remotePath = "vault/td-bracket.prt";
    dataset.attributes = {{"doc", "TD-DOC"}, {"docRevision", "A"}, {"ORIGINATING_APP", "SW"}};
    store.Put(dataset);
    pdmserver::Object* bracket = store.Find("Item", "TD-BRACKET", "A");
    bracket->attributes["doc"] = "TD-DOC";
    bracket->attributes["docRevision"] = "A";
    bracket->attributes["ORIGINATING_ITEM"] = "Yes";
  }
  WriteText(work / "server" / "vault" / "td-bracket.prt", "bracket: a part from the server\n");

  // Installation: the generator's library, its properties file beside it naming the CAD side, the
  // header library; the user is logged in for the generator's connection component.
  MadeBesideProgram(fs::path(WideToUtf8(programFolder)) / "TopDown.properties");
  WriteText(fs::path(WideToUtf8(programFolder)) / "TopDown.properties", "SW=CadStandin.IntegrationApi\r\n");
  Step("register the top-down generator (Treesmith)",
       RegisterServerLibrary(WideToUtf8(programFolder) + "libTreesmith.so", true));
  RegisterServerLibrary(WideToUtf8(programFolder) + "libLinkweave.so", true);
  outside::PrepareConnectState();
  outside::ConnectSettings settings = outside::GetConnectState();
  settings.sessionOpen = true;
  settings.loggedIn = {L"QK"};
  outside::SetConnectState(settings);
  cadstandin::CadStandin cad;
  fs::create_directories(work / "cad");
  cad.GetScript().workingFolder = Utf8ToWide((work / "cad").string()) + L"/";
  // The user's answers: no look at the report in a spreadsheet (with --windowed, the person answers).
  auto answers = std::make_shared<ui::HeadlessBackend>();
  std::optional<ui::ScopedBackend> scope;
  if (!g_windowed) {
    scope.emplace(answers);
    answers->Then(ui::Step::Answer(ui::Expect::Box(L"Oxa PDM Integration-Top Down Report Generated"), IDNO));
  }

  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"Treesmith.GenerateTree", &clsid);
  ComPtr<IGenerateTree> tree;
  if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, tree.put());
  Step("CoCreateInstance(\"Treesmith.GenerateTree\")", hr, GetLastActivationError());
  if (!tree) return;
  VARIANT_BOOL ok = VARIANT_FALSE;
  hr = tree->Init(_bstr_t(L"SW"), _bstr_t(L"TD-ASM"), _bstr_t(L"A"), _bstr_t(L""), -1, &ok);
  Step("IGenerateTree::Init(\"SW\", \"TD-ASM\", \"A\")", ok == VARIANT_TRUE ? hr : E_FAIL);
  tree->put_AutomaticSave(VARIANT_TRUE);
  hr = tree->Create(&ok);
  Step("IGenerateTree::Create", ok == VARIANT_TRUE ? hr : E_FAIL);
  tree = nullptr;

  std::string report;
  ReadFileBytes(Utf8ToWide((work / "tmp" / "TopDownReport.xls").string()), &report);
  // The generator keeps the paths of the files it handles in upper case (it compares them without
  // regard to case) and writes them so in its report and its calls to the CAD side.
  const std::string made = (work / "cad" / "TD-ASM.Asm").string();
  std::string kept = made;
  for (char& c : kept) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::printf("  (Paths in upper case: the generator keeps the paths of the files it handles in upper case, as it\n"
              "   compares them without regard to case, and writes them so in its report and its calls to the CAD\n"
              "   side: %s is the file the CAD side made as\n"
              "   %s; the platform finds a file whatever the case of its path.)\n",
              kept.c_str(), made.c_str());
  std::printf("  The report (TopDownReport.xls):\n");
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    std::string line = report.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char& c : line)
      if (c == '\t') c = '|';
    std::printf("    %s\n", line.c_str());
    start = end == std::string::npos ? report.size() : end + 1;
  }
  std::printf("  The CAD calls:\n");
  for (const std::wstring& call : cad.Calls()) std::printf("    %s\n", WideToUtf8(call).c_str());
  std::printf("  The assembly the CAD side built:\n");
  for (const cadstandin::FileRecord& file : cad.ReadRecord()) {
    std::printf("    %s (%s)\n", fs::path(WideToUtf8(file.path)).filename().string().c_str(),
                WideToUtf8(file.kind).c_str());
    for (const cadstandin::Component& c : file.components)
      std::printf("      [%s] %g x %s [%s]\n", WideToUtf8(c.configuration).c_str(), c.quantity,
                  fs::path(WideToUtf8(c.child)).filename().string().c_str(), WideToUtf8(c.childConfiguration).c_str());
  }
  RegisterServerLibrary(WideToUtf8(programFolder) + "libTreesmith.so", false);
  fs::remove(fs::path(WideToUtf8(programFolder)) / "TopDown.properties");
}

// ---- the about box ------------------------------------------------------------------------------

// The about box an integration shows (AboutBox.h): headless, its version line and its
// system-information page printed; with --windowed, in a window the person closes.
void AboutBox(const std::wstring& programFolder) {
  demo::AboutBoxRound(
      programFolder, g_windowed,
      [](const char* what, HRESULT hr, const std::wstring& detail) { Step(what, hr, detail); },
      [](const std::string& line) { std::printf("%s\n", line.c_str()); });
}

// The help an integration opens: the help launcher reads the index "Help/webhelp.xml" of the
// add-in's folder and opens its main page; the start is intercepted and the page printed.
void HelpPage(const std::wstring& programFolder, const fs::path& work) {
  std::printf("\nThe help launcher (Guidepost.PdmHelp):\n");
  const std::string library = WideToUtf8(programFolder) + "libGuidepost.so";
  Step("register the help launcher (Guidepost)", RegisterServerLibrary(library, true));
  const fs::path addin = work / "HelpDemo";
  std::error_code ec;
  fs::create_directories(addin / "Help", ec);
  WriteText(addin / "Help" / "webhelp.xml", "<WebHelp><MAINPAGE>index.htm</MAINPAGE></WebHelp>");
  outside::StartRecorder starts;
  ComPtr<IDispatch> help = CreateByProgId(L"Guidepost.PdmHelp");
  if (help) {
    const std::wstring folder = Utf8ToWide(addin.string()) + L"/";
    HRESULT hr = DispatchInvoke(help.get(), L"Run", DISPATCH_METHOD,
                                {_variant_t(L"OFFICE_HELP"), _variant_t(folder.c_str())}, nullptr);
    Step("IPdmHelp::Run(\"OFFICE_HELP\", the add-in's folder)", hr);
  }
  help = nullptr;
  const std::vector<StartRequest> opened = starts.Starts();
  if (opened.empty()) std::printf("  no page was opened\n");
  for (const StartRequest& start : opened) std::printf("  opens %s\n", WideToUtf8(start.program).c_str());
  RegisterServerLibrary(library, false);
}

// The workspace control over the documents and items the server holds: the tree's data before and
// after Refresh, whose two asynchronous queries fill names and statuses from the server.
void PrintWorkspaceData(IDependencyGen1* data) {
  _bstr_t xml;
  data->get_XML(xml.GetAddress());
  Xml::Document document;
  document.loadXML(BstrToWstring(xml.GetBSTR()));
  // Every object of the model carries its values as ATTRS/ATTR (id, value); one object may show
  // in several places, so the values found for a key are merged.
  std::map<std::pair<std::wstring, std::wstring>, std::array<std::wstring, 3>> rows;
  for (const Xml::Node& object : document.selectNodes(L"//*[ATTRS/ATTR]")) {
    for (const wchar_t* kind : {L"DOC", L"ITEM"}) {
      const std::wstring k = kind;
      auto value = [&](const std::wstring& field) {
        Xml::Node node = object.selectSingleNode(L"ATTRS/ATTR[@id='" + field + L"']/@value");
        // A status is kept as the parameter "_" + field.
        if (!node) node = object.selectSingleNode(L"PARAMS/ATTR[@id='_" + field + L"']/@value");
        return node ? node.text() : std::wstring();
      };
      const std::wstring key = value(k + L"." + k + L"_KEY");
      if (key.empty()) continue;
      std::array<std::wstring, 3>& row = rows[{k, key}];
      const std::wstring found[3] = {value(k + L".REVISION"), value(k + L"." + k + L"_NAME"), value(k + L".STATUS")};
      for (int i = 0; i < 3; ++i)
        if (!found[i].empty()) row[static_cast<std::size_t>(i)] = found[i];
    }
  }
  for (const auto& [id, row] : rows)
    std::printf("    %-4s %-10s %-4s name %-20s status %s\n", WideToUtf8(id.first).c_str(), WideToUtf8(id.second).c_str(),
                WideToUtf8(row[0]).c_str(), WideToUtf8(row[1]).c_str(), WideToUtf8(row[2]).c_str());
}

// The panel's edit command on a file of the tree: the workspace writes the skip list (every file its
// tree holds) beside the hub and has the hub open the file for edit. The hub runs again with the
// DemoCAD add-in logged in and listening, so it opens the file through that add-in: the files the
// list names are taken as present (none is fetched) and the add-in hears which to load.
void EditFromThePanel(IDependencyGen1* data, const std::wstring& key, const std::wstring& revision,
                      const std::wstring& programFolder, const fs::path& work) {
  // What the list will name: every file of the tree, its id and version.
  _variant_t names, ids;
  if (SUCCEEDED(data->GetOpenFileCollection(&names.GetVARIANT(), &ids.GetVARIANT())) && (ids.vt & VT_ARRAY)) {
    CDpOleVariant2Dim table(&ids.GetVARIANT());
    for (long r = 0; r < table.GetNumElements(true); ++r) {
      _bstr_t id(table.GetString(r, 0, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA), false);
      _bstr_t version(table.GetString(r, 1, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA), false);
      std::printf("    skip list line: %s<TAB>%s\n", WideToUtf8(id.str()).c_str(), WideToUtf8(version.str()).c_str());
    }
  }

  ComPtr<IDispatch> app;
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"Hubrelay.HubrelayApp", &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<IDispatch>(), reinterpret_cast<void**>(app.put()));
  DWORD hubProcess = 0;
  if (app) GetObjectServerProcessId(app.get(), &hubProcess);
  std::wstring user;
  ComPtr<IAddin2Xml> addin = app ? LoginByName(app.get(), &user) : nullptr;
  Step("the hub again, the DemoCAD add-in logged in", addin ? S_OK : E_FAIL,
       L"user " + user + L", hub process " + std::to_wstring(hubProcess));
  if (!addin) return;

  std::vector<std::wstring> opened;
  LONG openAction = -1;
  ComPtr<EventSink> sink(new EventSink(DIID__ICallbackCPEvents, &kCallbackCPEventsTable));
  sink->On(1, [&](std::span<VARIANT> args) {
    openAction = args[0].lVal;
    CDpOleVariant list(&args[1]);
    for (int i = 0; i < list.GetNumElements(); ++i) {
      _bstr_t name(list.GetString(i), false);
      opened.push_back(name.str());
    }
  });
  ComPtr<IDispatch> callback;
  hr = CLSIDFromProgID(L"Hubrelay.callbackCP", &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<IDispatch>(), reinterpret_cast<void**>(callback.put()));
  if (SUCCEEDED(hr)) hr = sink->Connect(callback.get());
  const fs::path edit = work / "workspace-edit" / "edit", view = work / "workspace-edit" / "view";
  std::error_code ec;
  fs::create_directories(edit, ec);
  fs::create_directories(view, ec);
  if (SUCCEEDED(hr))
    hr = DispatchInvoke(addin.get(), L"AdviseAddinCallback", DISPATCH_METHOD, {_variant_t(callback.get())}, nullptr);
  if (SUCCEEDED(hr))
    hr = DispatchInvoke(addin.get(), L"SetAddinPreferences", DISPATCH_METHOD,
                        {_variant_t((edit.string() + "/").c_str()), _variant_t((view.string() + "/").c_str()),
                         _variant_t(false)},
                        nullptr);
  Step("the add-in listens for opens (callback, edit folder)", hr);

  if (SUCCEEDED(hr)) {
    // The user picks the file on the panel's list and presses its edit command.
    ComPtr<outside::StandinObject> panel = outside::Standin(outside::kPropertyPanelProgId).LastInstance();
    if (panel) {
      panel->SetProperty(L"SelectedObject", _variant_t(L"FILE"));
      panel->SetProperty(L"SelectedKeys", outside::MakeList({L"FILE.FILE_ID", L"FILE.VERSION"}, VT_VARIANT));
      panel->SetProperty(L"SelectedValues", outside::MakeList({key, revision}, VT_VARIANT));
    }
    MadeBesideProgram(fs::path(WideToUtf8(programFolder)) / "Wrenlox_SkipFileList.txt");
    const int heard = panel ? outside::FirePropertyPanelEvent(3, _variant_t(L"EditFileInIntegrationWX")) : 0;
    Step("the panel's command \"EditFileInIntegrationWX\"", heard == 1 ? S_OK : E_FAIL,
         L"file " + key + L" version " + revision);
    const bool listTaken = !fs::exists(fs::path(WideToUtf8(programFolder)) / "Wrenlox_SkipFileList.txt", ec);
    Step("the hub read the skip list and removed it", listTaken ? S_OK : E_FAIL);
    Step("the add-in heard the open for edit", openAction == 2 ? S_OK : E_FAIL,
         L"action " + std::to_wstring(openAction) + L", " + std::to_wstring(opened.size()) + L" files");
    for (const std::wstring& name : opened) std::printf("    to open: %s\n", WideToUtf8(name).c_str());
    std::size_t fetched = 0;
    for (const auto& entry : fs::directory_iterator(edit, ec)) {
      (void)entry;
      ++fetched;
    }
    std::printf("    fetched into %s: %zu files (the workspace holds them)\n", edit.string().c_str(), fetched);
  }
  DispatchInvoke(addin.get(), L"AdviseAddinCallback", DISPATCH_METHOD, {_variant_t(static_cast<IDispatch*>(nullptr))},
                 nullptr);
  sink->Disconnect();
  callback = nullptr;
  addin = nullptr;
  app = nullptr;
  // The hub ends once this client lets go, before the Office host starts one of its own.
  if (hubProcess != 0)
    Step("the hub ends once its last client let go",
         EndsWithin(static_cast<pid_t>(hubProcess), std::chrono::seconds(20)) ? S_OK : E_FAIL);
}

// The workspace control over the assembly the server holds: its tree takes the registered files
// (each with its document), Refresh fills names and statuses from the server, and the panel's edit
// command opens the assembly's file through the hub.
void WorkspaceOverTheAssembly(pdmserver::PdmServer& server, const std::wstring& programFolder, const fs::path& work) {
  Step("register libLinkweave.so", RegisterServerLibrary(WideToUtf8(programFolder) + "libLinkweave.so", true));
  Step("register libBenchview.so", RegisterServerLibrary(WideToUtf8(programFolder) + "libBenchview.so", true));
  HWND frame = CreateWindowHandle(L"DemoCAD", L"DemoCAD - workspace", 0, nullptr);
  HWND host = CreateWindowEx(0, kAxWinClassName, kProgIdPdmWorkspace, WS_CHILD | WS_VISIBLE, 0, 0, 640, 480, frame, 1,
                             nullptr, nullptr);
  ComPtr<IUnknown> control;
  ComPtr<IPdmWorkspace> workspace;
  if (SUCCEEDED(AtlAxGetControl(host, control.put())) && control)
    control->QueryInterface(IidOf<IPdmWorkspace>(), reinterpret_cast<void**>(workspace.put()));
  Step("host \"Benchview.PdmWorkspace\" in a control-hosting window", workspace ? S_OK : E_FAIL);
  ComPtr<IUnknown> treeControl;
  ComPtr<IPdmTree> tree;
  ComPtr<IDependencyGen1> data;
  if (workspace && SUCCEEDED(workspace->GetTreeCtrl(treeControl.put())) && treeControl)
    treeControl->QueryInterface(IidOf<IPdmTree>(), reinterpret_cast<void**>(tree.put()));
  HRESULT hr = tree ? tree->NewDataStructure(_bstr_t(L"demo"), _bstr_t(L"DemoCAD"), data.put()) : E_FAIL;
  Step("the hosted tree's new data structure", hr);
  if (data) {
    // One file per registered dataset that has a document, in its latest version.
    struct HeldFile {
      std::string key, revision, name, doc, docRevision;
    };
    std::map<std::string, HeldFile> held;
    {
      std::lock_guard lock(server.StoreMutex());
      for (const pdmserver::Object* o : server.GetStore().Objects()) {
        if (o->type != "Dataset") continue;
        auto doc = o->attributes.find("doc"), docRevision = o->attributes.find("docRevision");
        if (doc == o->attributes.end() || doc->second.empty()) continue;
        HeldFile& file = held[o->key];
        if (!file.revision.empty() && file.revision > o->revision) continue;
        file = {o->key, o->revision, o->name, doc->second,
                docRevision == o->attributes.end() ? std::string() : docRevision->second};
      }
    }
    int added = 0;
    const HeldFile* root = nullptr;
    for (const auto& [datasetKey, file] : held) {
      ComPtr<IPdmDocHeader> header;
      if (FAILED(CoCreateInstance(CLSID_pdmDocHeader, nullptr, CLSCTX_ALL, IidOf<IPdmDocHeader>(),
                                  reinterpret_cast<void**>(header.put()))))
        continue;
      const std::wstring name = Utf8ToWide(file.name);
      header->put_DatasetId(_bstr_t(Utf8ToWide(file.key).c_str()));
      header->put_DatasetRevision(_bstr_t(Utf8ToWide(file.revision).c_str()));
      header->put_DatasetName(_bstr_t(name.c_str()));
      header->put_DocId(_bstr_t(Utf8ToWide(file.doc).c_str()));
      header->put_DocRevision(_bstr_t(Utf8ToWide(file.docRevision).c_str()));
      _bstr_t text;
      header->GetPdmDocHeader(text.GetAddress());
      _variant_t none;
      if (SUCCEEDED(data->AddFile(_bstr_t((L"C:\\demo\\" + name).c_str()), _bstr_t(L"CAD"), _bstr_t(L"Part"),
                                  _bstr_t(L"1.0"), text, none, none, VARIANT_FALSE, _bstr_t(L"Default"), _bstr_t()))) {
        ++added;
        if (!root || file.name == WideToUtf8(kAssemblyFiles[0])) root = &file;
      }
    }
    Step("the tree holds the server's files", added > 0 ? S_OK : E_FAIL, std::to_wstring(added) + L" files");
    std::printf("  before Refresh:\n");
    PrintWorkspaceData(data.get());
    _bstr_t xmlBefore;
    data->get_XML(xmlBefore.GetAddress());
    hr = workspace->Refresh();
    Step("IPdmWorkspace::Refresh returns at once", hr);
    // The answers come through the message queue; the tree is redrawn once per answer.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < end) {
      MSG msg;
      while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
      _bstr_t xml;
      data->get_XML(xml.GetAddress());
      answered = BstrToWstring(xml.GetBSTR()) != BstrToWstring(xmlBefore.GetBSTR());
      if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Step("the server's names and statuses reached the tree", answered ? S_OK : E_FAIL);
    std::printf("  after Refresh:\n");
    PrintWorkspaceData(data.get());
    if (root) EditFromThePanel(data.get(), Utf8ToWide(root->key), Utf8ToWide(root->revision), programFolder, work);
  }
  data = nullptr;
  tree = nullptr;
  treeControl = nullptr;
  workspace = nullptr;
  control = nullptr;
  DestroyWindow(frame);
  RegisterServerLibrary(WideToUtf8(programFolder) + "libBenchview.so", false);
}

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
// asked to end (SIGTERM), and after a while more, ended.
void EndServers(const std::vector<fs::path>& comFolders) {
  std::vector<pid_t> servers;
  for (const fs::path& com : comFolders)
    for (pid_t pid : ServersOf(com)) servers.push_back(pid);
  auto waitFor = [&servers](std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (pid_t pid : servers) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      EndsWithin(pid, std::max(left, std::chrono::milliseconds(0)));
    }
  };
  waitFor(std::chrono::seconds(15));
  for (int signal : {SIGTERM, SIGKILL}) {
    bool sent = false;
    for (pid_t pid : servers) {
      if (HasProcessEnded(pid)) continue;
      std::printf("    the server process %d did not end by itself: it is sent signal %d\n", static_cast<int>(pid), signal);
      ::kill(pid, signal);
      sent = true;
    }
    if (!sent) return;
    waitFor(std::chrono::seconds(5));
  }
}

int main(int argc, char** argv) {
  // Each line as it is printed, also into a pipe: what the job does shows while it runs.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  InstallStopHandlers();
  if (argc == 5 && std::string(argv[1]) == "--another-user")
    return AnotherUser(std::atoi(argv[2]), argv[3], argv[4]);
  const bool windowedAsked = argc == 2 && std::string(argv[1]) == "--windowed";
  if (argc != 1 && !windowedAsked) {
    std::fprintf(stderr, "usage: suite_demo [--windowed]\n");
    return 2;
  }
  // --windowed, or PLATFORM_UI=windowed: the dialogs in windows, for a person to answer; the
  // programs the job starts do the same. The programs take their user interface from the same
  // setting: a mistyped one, or windows that cannot be shown, stop the job before it starts them.
  if (windowedAsked) ::setenv("PLATFORM_UI", "windowed", 1);
  std::string uiError;
  ui::ChosenBackendKind(&uiError);
  const char* chosen = std::getenv("PLATFORM_UI");
  g_windowed = uiError.empty() && chosen != nullptr && std::string(chosen) == "windowed";
  if (g_windowed) uiError = ui::CheckChosenBackend();
  if (!uiError.empty()) {
    std::fprintf(stderr, "suite_demo%s: %s\n", windowedAsked ? " --windowed" : "", uiError.c_str());
    return 2;
  }
  // The choice is the job's, not the display's: without the setting the job answers its questions
  // from its script, and the servers it starts (the hubs, the Office host, the other user's client),
  // which take this process's environment, would otherwise choose windows wherever a display is named.
  ::setenv("PLATFORM_UI", g_windowed ? "windowed" : "headless", 1);
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) {
    std::fprintf(stderr, "suite_demo: no temporary folder (TMPDIR): %s\n", ec.message().c_str());
    return 1;
  }
  // One run at a time in a build folder: a second one stops here, before it changes anything.
  BuildFolderLock buildFolder;
  {
    const std::wstring self = GetProgramFilePath();
    std::string why;
    if (!buildFolder.Take(fs::path(WideToUtf8(self.substr(0, self.find_last_of(L"/\\") + 1))), &why)) {
      std::fprintf(stderr, "suite_demo: %s\n", why.c_str());
      return 1;
    }
  }
  // The job installs the hub's add-in descriptions and the top-down generator's properties in its
  // program folder, where those read them: a folder it cannot write there stops it before it starts
  // anything.
  if (const std::string why = CannotInstallBesideTheHub(); !why.empty()) {
    std::fprintf(stderr, "suite_demo: %s (run it from a build folder the user can write)\n", why.c_str());
    return 1;
  }
  // The user's own files under the names the job writes beside the programs wait aside until its end.
  const std::wstring self = GetProgramFilePath();
  KeptBesideProgram kept(fs::path(WideToUtf8(self.substr(0, self.find_last_of(L"/\\") + 1))));
  {
    std::vector<std::string> putBack;
    const std::string why = kept.Keep(&putBack);
    for (const std::string& name : putBack)
      std::printf("suite_demo: put back the user's %s, which a run that was killed had kept aside\n", name.c_str());
    if (!why.empty()) {
      std::fprintf(stderr, "suite_demo: %s\n", why.c_str());
      return 1;
    }
  }
  fs::path work = temp / ("pdmsuite-demo-" + std::to_string(::getpid()));
  if (!fs::create_directories(work, ec) || ec) {
    std::fprintf(stderr, "suite_demo: cannot make the work folder %s: %s\n", work.string().c_str(),
                 ec ? ec.message().c_str() : "it is there already");
    kept.PutBack();
    return 1;
  }
  std::printf("PDM integration suite: main job (work folder %s)\n\n", work.string().c_str());
  for (const std::string& name : kept.Names())
    std::printf("The user's %s beside the programs waits in %s until the job's end.\n", name.c_str(),
                kept.Folder().string().c_str());
  if (!kept.Names().empty()) std::printf("\n");

  // The PDM test server.
  pdmserver::Options options;
  options.mode = pdmserver::Mode::Stateful;
  options.dataDir = work / "server";
  pdmserver::PdmServer server(options);
  server.Start();
  {
    // Two files the server knows of.
    std::lock_guard lock(server.StoreMutex());
    for (const char* name : {"bracket.prt", "housing.asm"}) {
      pdmserver::Object file;
      file.type = "File";
      file.key = std::string("F-") + name;
      file.revision = "A";
      file.name = name;
      file.attributes = {{"FILE_ID", file.key}, {"FILE_NAME", name}, {"VERSION", "A"}};
      server.GetStore().Put(file);
    }
  }
  std::printf("PDM test server listening on %s\n", server.BaseUrl().c_str());

  // The machine: a registry, an application-data folder, the user's documents (the folder
  // "Documents" of the drive C: below) and a connection component of our own.
  ::setenv("PLATFORM_REGISTRY_DIR", (work / "registry").c_str(), 1);
  ::setenv("PLATFORM_APPDATA", (work / "AppData").c_str(), 1);
  ::setenv("PLATFORM_DOCUMENTS", (work / "drive-c" / "Documents").c_str(), 1);
  ::setenv("TMP", (work / "tmp").c_str(), 1);
  ::setenv("PLATFORM_COM_DIR", (work / "com").c_str(), 1);  // where the hub and its clients meet
  fs::create_directories(work / "tmp", ec);
  SetRegistryFolder((work / "registry").string());
  WriteText(work / "Connect.settings",
            "dialog = accept\n"
            "info = <Session><User>demo</User><Ticket>DEMO-TICKET</Ticket></Session>\n"
            "config.ServerName = 127.0.0.1\n"
            "config.PortNumber = " + std::to_string(server.Port()) + "\n"
            "connection.USER_NAME = demo\n"
            "connection.USER_TYPE = Designer\n");
  ::setenv("PLATFORM_CONNECT_SETTINGS", (work / "Connect.settings").c_str(), 1);
  // The CAD files of the assembly, on the client's drive C:.
  ::setenv("PLATFORM_DRIVE_C", (work / "drive-c").c_str(), 1);
  WriteText(work / "drive-c" / "work" / "housing.asm", "housing: an assembly of one bracket\n");
  WriteText(work / "drive-c" / "work" / "bracket.prt", "bracket: a part\n");

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  std::wstring programPath = GetProgramFilePath();
  std::wstring programFolder = programPath.substr(0, programPath.find_last_of(L"/\\") + 1);
  const std::string outsideLibrary =
      WideToUtf8(GetModuleFilePathOf(reinterpret_cast<const void*>(&outside::RegisterOutsideStandinServers)));
  // The folder of the add-in descriptions goes again at the end when the job made it.
  const fs::path addinModules = AddinModulesFolder(programFolder);
  if (!fs::exists(addinModules)) MadeBesideProgram(addinModules);
  MadeBesideProgram(addinModules / "Hubrelay_AddinDemoCAD.xml");
  try {
    // Installation: the hub's registration, the outside components and the HTTP adapter as the
    // in-process servers the hub loads, the add-in description file.
    Step("register the hub (Hubrelay RegServer)",
         hubrelay::RegisterHub(programFolder + L"Hubrelay", hubrelay::HubLibraryPath()));
    Step("register the outside client components", outside::RegisterOutsideStandinServers(true));
    Step("register the HTTP adapter", RegisterServerLibrary(outsideLibrary, true));
    WriteText(addinModules / "Hubrelay_AddinDemoCAD.xml",
              "<HubrelayAddin><MAP CallingApp=\"DemoCAD\" CallingAppVersion=\"1.0\">DEMO</MAP></HubrelayAddin>");

    // A client: create the login object by its ProgID and log in by name.
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(L"Hubrelay.HubrelayApp", &clsid);
    Step("CLSIDFromProgID(\"Hubrelay.HubrelayApp\")", hr, GuidToString(clsid));
    ComPtr<IDispatch> app;
    DWORD hubProcess = 0;
    if (SUCCEEDED(hr)) {
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<IDispatch>(), reinterpret_cast<void**>(app.put()));
      Step("CoCreateInstance(HubrelayApp) starts the hub", hr, GetLastActivationError());
    }
    if (app && SUCCEEDED(GetObjectServerProcessId(app.get(), &hubProcess)))
      std::printf("    the hub runs as process %u; this client is process %u\n", static_cast<unsigned>(hubProcess),
                  static_cast<unsigned>(::getpid()));

    ComPtr<IAddin2Xml> addin;
    if (app) {
      BSTR tag = SysAllocString(L""), user = SysAllocString(L""), project = SysAllocString(L"");
      LONG role = 0;
      VARIANT outAddin;
      VariantInit(&outAddin);
      DispatchFailure failure;
      hr = DispatchInvoke(app.get(), L"Login", DISPATCH_METHOD,
                          {_variant_t(L"SW"), _variant_t(L"DemoCAD"), _variant_t(L"1.0"), _variant_t(L""), _variant_t(L""),
                           _variant_t(false), _variant_t(true), ByRef(&tag), ByRef(&user), ByRef(&project),
                           ByRef(&role)},
                          &outAddin, &failure);
      if (outAddin.vt == VT_DISPATCH && outAddin.pdispVal)
        outAddin.pdispVal->QueryInterface(IidOf<IAddin2Xml>(), reinterpret_cast<void**>(addin.put()));
      VariantClear(&outAddin);
      Step("Login(\"SW\", \"DemoCAD\", \"1.0\") by name", hr,
           L"user " + BstrToWstring(user) + L", role " + std::to_wstring(role));
      SysFreeString(tag);
      SysFreeString(user);
      SysFreeString(project);
      if (SUCCEEDED(hr) && !addin) Step("Login handed out an IAddin2Xml", E_POINTER);
    }

    if (addin) {
      BSTR reply = nullptr;
      VARIANT_BOOL ok = VARIANT_FALSE;
      _bstr_t request(L"<Request><Method><Name>CreateDirectory</Name></Method></Request>");
      hr = addin->ProcessXmlCmd(request, &reply, &ok);
      Step("IAddin2Xml::ProcessXmlCmd(CreateDirectory)", ok == VARIANT_TRUE ? hr : E_FAIL, BstrToWstring(reply));
      SysFreeString(reply);

      // A table query by name, as a CAD add-in sends it: every FILE with two of its fields.
      std::wstring fields[] = {L"FILE.FILE_ID", L"FILE.FILE_NAME"};
      VARIANT selected;
      VariantInit(&selected);
      CDpOleVariant fieldList(&selected, fields, 2);
      VARIANT rows, columns;
      VariantInit(&rows);
      VariantInit(&columns);
      BSTR text = SysAllocString(L"");
      VARIANT_BOOL queried = VARIANT_FALSE;
      DispatchFailure failure;
      hr = DispatchInvoke(addin.get(), L"QueryTable", DISPATCH_METHOD,
                          {_variant_t(L"FILE"), _variant_t(), _variant_t(), _variant_t(selected), _variant_t(),
                           ByRef(&rows), ByRef(&columns), ByRef(&text), ByRef(&queried)},
                          nullptr, &failure);
      Step("IAddin2Xml::QueryTable(\"FILE\") by name", queried == VARIANT_TRUE ? hr : E_FAIL);
      if (rows.vt & VT_ARRAY) {
        CDpOleVariant2Dim table(&rows);
        for (long r = 0; r < table.GetNumElements(true); ++r) {
          std::wstring line = L"    ";
          for (long c = 0; c < table.GetNumElements(false); ++c) {
            BSTR cell = table.GetString(r, c, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA);
            line += (c ? L" | " : L"") + BstrToWstring(cell);
            SysFreeString(cell);
          }
          std::printf("%s\n", WideToUtf8(line).c_str());
        }
      }
      VariantClear(&selected);
      VariantClear(&rows);
      VariantClear(&columns);
      SysFreeString(text);
    }
    std::wstring registered;  // the reply to the registration
    if (addin) {
      // A CAD add-in describes an assembly and its part to the dependency generator, late-bound as
      // such clients call it, and hands the registration request it reads back to the hub.
      Step("register the generator library (Linkweave)",
           RegisterServerLibrary(WideToUtf8(programFolder) + "libLinkweave.so", true));
      ComPtr<IDispatch> creator;
      CLSID creatorClsid{};
      hr = CLSIDFromProgID(L"Linkweave.LinkweaveCreator", &creatorClsid);
      if (SUCCEEDED(hr))
        hr = CoCreateInstance(creatorClsid, nullptr, CLSCTX_ALL, IidOf<IDispatch>(),
                              reinterpret_cast<void**>(creator.put()));
      Step("CoCreateInstance(\"Linkweave.LinkweaveCreator\")", hr);
      _variant_t generator;
      if (creator) {
        hr = DispatchInvoke(creator.get(), L"NewDependency1", DISPATCH_METHOD,
                            {_variant_t(L"C:\\work\\housing.asm"), _variant_t(true), _variant_t(false), _variant_t(false),
                             _variant_t(false), _variant_t(false), _variant_t(false), _variant_t(false),
                             _variant_t(L"demo"), _variant_t(L"DEMO")},
                            &generator);
        Step("NewDependency1 by name", generator.vt == VT_DISPATCH ? hr : E_FAIL);
      }
      _variant_t xml;
      if (generator.vt == VT_DISPATCH && generator.pdispVal) {
        IDispatch* gen = generator.pdispVal;
        struct File {
          const wchar_t* path;
          const wchar_t* format;
        } files[] = {{L"C:\\work\\housing.asm", L"Assembly"}, {L"C:\\work\\bracket.prt", L"Part"}};
        for (const File& f : files) {
          hr = DispatchInvoke(gen, L"AddFile", DISPATCH_METHOD,
                              {_variant_t(f.path), _variant_t(L"CAD"), _variant_t(f.format), _variant_t(L"1.0"),
                               _variant_t(L""), _variant_t(), _variant_t(), _variant_t(true), _variant_t(L""),
                               _variant_t(L"")},
                              nullptr);
          Step(("AddFile(" + WideToUtf8(f.path) + ")").c_str(), hr);
        }
        hr = DispatchInvoke(gen, L"LinkDocs", DISPATCH_METHOD,
                            {_variant_t(files[0].path), _variant_t(files[1].path), _variant_t(1L), _variant_t(2.0),
                             _variant_t(10L)},
                            nullptr);
        Step("LinkDocs(housing.asm, bracket.prt, parent-child, 2)", hr);
        hr = DispatchInvoke(gen, L"XML", DISPATCH_PROPERTYGET, {}, &xml);
        Step("XML (the registration request)", xml.vt == VT_BSTR ? hr : E_FAIL);
      }
      if (xml.vt == VT_BSTR) {
        std::optional<std::wstring> pretty = Xml::PrettyPrint(BstrToWstring(xml.bstrVal));
        std::printf("%s\n", WideToUtf8(pretty ? *pretty : BstrToWstring(xml.bstrVal)).c_str());
        // The metadata update registers the files (for a check-in: the headers come back released),
        // then the transfer uploads them and checks the root in.
        addin->SetDisplayError(VARIANT_TRUE);  // errors are kept and printed, not shown
        _bstr_t response;
        _variant_t names, headers;
        hr = addin->UpdateMetaDataCompleteEdit(xml.bstrVal, VARIANT_TRUE, VARIANT_FALSE, response.GetAddress(),
                                               &names.GetVARIANT(), &headers.GetVARIANT());
        Step("IAddin2Xml::UpdateMetaDataCompleteEdit(RegisterHalvo)", hr, KeptErrors(addin.get()));
        std::vector<std::wstring> released;
        if (headers.vt & VT_ARRAY) {
          CDpOleVariant fileList(&names.GetVARIANT()), headerList(&headers.GetVARIANT());
          for (int i = 0; i < headerList.GetNumElements(); ++i) {
            _bstr_t file(fileList.GetString(i), false), header(headerList.GetString(i), false);
            released.push_back(header.str());
            Xml::Document document;
            document.loadXML(header.str());
            auto at = [&document](const wchar_t* path) {
              Xml::Node node = document.selectSingleNode(path);
              return node ? WideToUtf8(node.text()) : std::string();
            };
            std::printf("    %-12s document %s revision %s, dataset %s revision %s, item %s revision %s\n",
                        WideToUtf8(file.str()).c_str(), at(L"//DOC/DOC_KEY").c_str(), at(L"//DOC/REVISION").c_str(),
                        at(L"//DATASET/DSET_KEY").c_str(), at(L"//DATASET/REVISION").c_str(),
                        at(L"//ITEM/ITEM_KEY").c_str(), at(L"//ITEM/REVISION").c_str());
          }
        }
        const std::wstring root = released.empty() ? std::wstring() : released.front();
        hr = addin->TransferFilesCompleteEdit(response, _bstr_t(root.c_str()), VARIANT_TRUE, VARIANT_FALSE);
        Step("IAddin2Xml::TransferFilesCompleteEdit (upload, check in)", hr, KeptErrors(addin.get()));
        if (hr == S_OK) registered = response.str();
        for (const std::wstring& header : released) {
          std::optional<std::wstring> text = Xml::PrettyPrint(header);
          std::printf("%s\n", WideToUtf8(text ? *text : header).c_str());
        }
        std::lock_guard lock(server.StoreMutex());
        for (const pdmserver::Object* o : server.GetStore().Objects()) {
          if (o->type == "File" && !o->remotePath.empty())
            std::printf("    stored %-12s (dataset %s revision %s) at %s, %ju bytes\n", o->name.c_str(), o->key.c_str(),
                        o->revision.c_str(), o->remotePath.c_str(),
                        static_cast<std::uintmax_t>(fs::file_size(work / "server" / o->remotePath, ec)));
        }
        for (const pdmserver::Link& l : server.GetStore().Links())
          std::printf("    link %-10s %s -> %s\n", l.type.c_str(), l.fromKey.c_str(), l.toKey.c_str());
      }
      generator = _variant_t();
      creator = nullptr;
    }
    if (addin && !registered.empty()) OpenTheAssembly(addin.get(), registered, work);
    if (addin) {
      // The check-out road: the assembly is checked in; another user checks it out; this user is
      // refused with the server's text; the owner checks it back in.
      addin->SetDisplayError(VARIANT_TRUE);
      CheckInAssembly(addin.get(), "");
      const std::wstring released = CurrentHeader(addin.get(), kAssemblyFiles[0]);
      Step("another user checks the assembly out", RunAnotherUser(server.Port(), work, "check-out"));
      BSTR header = SysAllocString(std::wstring_view(released));
      VARIANT_BOOL ok = VARIANT_FALSE;
      hr = addin->MarkCheckedOut(VARIANT_FALSE, &header, &ok);
      SysFreeString(header);
      // The step succeeds when the server refuses.
      Step("MarkCheckedOut(housing.asm) is refused", ok == VARIANT_TRUE ? E_FAIL : S_OK,
           L"refused: " + KeptErrors(addin.get()));
      Step("the owner checks the assembly back in", RunAnotherUser(server.Port(), work, "check-in"));
      std::lock_guard lock(server.StoreMutex());
      for (const pdmserver::Object* o : server.GetStore().Objects()) {
        if (o->type != "Document") continue;
        std::printf("    document %s revision %-4s %s\n", o->key.c_str(), o->revision.c_str(), o->status.c_str());
      }
    }
    if (addin) PartListOfTheAssembly(addin.get());
    if (addin && !registered.empty()) {
      const std::vector<RegisteredFile> files = RegisteredFiles(registered);
      if (!files.empty()) {
        std::printf("\nA tab container shows the assembly file's dataset (through the tab and list controls):\n");
        TabContainer(addin.get(), programFolder, files.front().key, files.front().revision);
      }
    }
    addin = nullptr;
    app = nullptr;
    if (hubProcess != 0)
      Step("the hub ends once its last client let go", EndsWithin(static_cast<pid_t>(hubProcess), std::chrono::seconds(20)) ? S_OK : E_FAIL,
           L"process " + std::to_wstring(hubProcess));

    TopDownRun(server, work, programFolder);

    AboutBox(programFolder);
    HelpPage(programFolder, work);
    std::printf("\nThe workspace control over the assembly the server holds:\n");
    WorkspaceOverTheAssembly(server, programFolder, work);

    std::printf("\nThe user's Office documents (through the Office stand-in):\n");
    OfficeDocuments(work / "drive-c" / "Documents");

    std::printf("\nAn Office template's mapping (the converter Templatron):\n");
    MappingTemplate(work / "Documents", programFolder);

    std::printf("\nTwo Office add-ins on the shared Office host:\n");
    OfficeHost(programFolder, work, server);

    std::printf("\nThe server received:\n");
    for (const pdmserver::ReceivedRequest& r : server.Requests()) {
      std::string names;
      for (const std::string& n : r.methodNames) names += (names.empty() ? "" : ", ") + n;
      if (names.empty()) names = r.remotePath;
      std::printf("  %s %s %s\n", r.httpMethod.c_str(), r.path.c_str(), names.c_str());
    }
  } catch (const Interrupted&) {
    std::printf("\nThe main job was stopped (signal %d): it lets go of what it holds and removes what it made.\n",
                static_cast<int>(g_stopSignal));
    std::fflush(stdout);
    // The Office applications of this process and the add-ins' link to the host let go of the host.
    office::EndAllApplications();
    mConnections::UnloadOfficeExe();
  }

  // The servers this job started (its hubs, the Office host and the host's hub) end once nobody
  // holds their objects; one that does not is ended, before their folders go.
  EndServers({work / "com", work / "another-user" / "com"});
  RegisterServerLibrary(outsideLibrary, false);
  outside::RegisterOutsideStandinServers(false);
  hubrelay::UnregisterHub(programFolder + L"Hubrelay", hubrelay::HubLibraryPath());
  RemoveWhatWasMadeBesideProgram();
  kept.PutBack();
  CoUninitialize();
  server.Stop();
  fs::remove_all(work, ec);
  buildFolder.Release();
  if (g_stopSignal != 0) EndBySignal(g_stopSignal);

  std::printf("\n%s\n", failures == 0 ? "The main job ran through." : "The main job FAILED.");
  return failures == 0 ? 0 : 1;
}
