// What the rounds of the main job share: where it works and where its programs lie, the PDM test
// server, whether its questions are shown in windows, the CAD client's session with the hub, the
// hub the Office host starts, what the job put beside the programs, and the lines of its steps.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Interfaces/Hubrelay.h"
#include "Platform/OleAuto/OleAuto.h"

namespace pdmserver {
class PdmServer;
}

namespace demo {

// How long the job waits for what comes by itself: a server to end once its last client let go, the
// answers of a call that returns at once. A wait ends as soon as what it waits for comes; the limit
// only tells a fault from a slow machine (a loaded one running sanitized programs is many times
// slower than an idle one).
inline constexpr std::chrono::seconds kWaitLimit{90};

// The CAD client's session with the hub: from its login to the end of the tab container's round.
struct CadSession {
  ComPtr<IDispatch> app;      // "Hubrelay.HubrelayApp", whose creation started the hub
  ComPtr<IAddin2Xml> addin;   // the request object the login handed out
  DWORD hubProcess = 0;
  std::wstring registered;    // the reply to the assembly's registration, empty while there is none
};

// The hub program that the Office host starts runs the file browser of a check-out and the
// questions of a registration in its own process: it takes the user's answers from files this job
// names in its settings (PLATFORM_UI_SCRIPT_HUBRELAY, PLATFORM_UI_RECORD_HUBRELAY,
// PLATFORM_OUTSIDE_SCRIPT_HUBRELAY), to which each application's round adds its answers before its
// click.
struct HostHub {
  std::filesystem::path uiScript, uiRecord, pick;
  std::filesystem::path openFolder;  // where the host's hub puts checked-out copies
  DWORD hostProcess = 0;
  std::size_t recordSeen = 0;  // the record's lines printed so far
};

class Job {
 public:
  std::filesystem::path work;              // the work folder, removed at the end
  std::wstring programFolder;              // the folder of the job's programs, with a separator at its end
  pdmserver::PdmServer* server = nullptr;  // the PDM test server (none in the other user's client)
  bool windowed = false;                   // the questions in windows, for a person to answer
  // Notes what the job is about to make beside the programs where the next run finds it, should this
  // one be killed (BuildFolderLock::Note).
  std::function<void(const std::filesystem::path&)> noteMade;
  // Notes the size and digest of what the job (or a program it drives) wrote there, once written: the
  // next run removes only a file still identical to it, should this one be killed.
  std::function<void(const std::filesystem::path&)> noteWritten;
  CadSession cad;
  HostHub hostHub;

  // A step's line is its name and its result. A step whose action makes the Office add-ins hear
  // events is named before its action (BeginStep): what they hear is printed under its name
  // (ActionLine), and its result after them on a line of its own. Once a stop signal came, the next
  // step throws Interrupted (Stopping.h).
  void Step(const char* what, HRESULT hr, const std::wstring& detail = {});
  void BeginStep(const std::string& what);
  void ActionLine(const std::string& line);
  bool Failed() const { return !failedSteps_.empty(); }
  // The names of the steps that failed, in the order they ran (a name once).
  const std::vector<std::string>& FailedSteps() const { return failedSteps_; }
  // The person cancelled the save that an application's round needs (a Save As): said, and the
  // round's later steps are skipped. A run with such skips ran through, except what was cancelled.
  void SkipForCancelledSave(const std::string& application);
  const std::vector<std::string>& CancelledSaves() const { return cancelledSaves_; }

  // A file of the job's programs' folder.
  std::filesystem::path BesidePrograms(const std::string& name) const;
  // What the job puts beside the programs (or has the hub or a control put there), removed again at
  // its end however it ends; a folder only while it is empty.
  void MadeBesideProgram(const std::filesystem::path& path);
  // What stands at `path` (made beside the programs) is what the job or a program it drives wrote
  // there; nothing is noted when no file stands there.
  void WroteBesideProgram(const std::filesystem::path& path);
  void RemoveWhatWasMadeBesideProgram();

 private:
  void ShowRunningStep();
  void ExplainPathsOf(const std::string& text);

  std::vector<std::string> failedSteps_;
  std::vector<std::string> cancelledSaves_;  // the applications whose rounds a cancelled save cut short
  // The step whose action runs (see BeginStep), empty when none, and whether its name is printed.
  std::string runningStep_;
  bool runningStepShown_ = false;
  bool stepUnderRunning_ = false;  // a step's line came under the running step's name
  std::string pathNote_;  // said after the running step's result
  bool doubledSeparatorExplained_ = false;
  std::vector<std::filesystem::path> madeBesideProgram_;
};

// Writes the file whole, making its folder first.
void WriteText(const std::filesystem::path& path, const std::string& text);

}  // namespace demo
