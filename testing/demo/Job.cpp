#include "testing/demo/Job.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "testing/demo/Stopping.h"

namespace demo {

namespace fs = std::filesystem;

void Job::ShowRunningStep() {
  if (runningStep_.empty() || runningStepShown_) return;
  std::printf("%s\n", runningStep_.c_str());
  runningStepShown_ = true;
}

void Job::BeginStep(const std::string& what) {
  runningStep_ = what;
  runningStepShown_ = false;
  stepUnderRunning_ = false;
}

// The Office add-ins compose their profile folder (the work folder of a check-out) as the
// application-data folder, which ends in a separator, then "\OXAPLM\": such a path prints with two
// backslashes after "AppData". It is kept and sent as they compose it; the job says why once, under
// the result of the step that first shows one.
void Job::ExplainPathsOf(const std::string& text) {
  if (doubledSeparatorExplained_ || text.find("\\\\OXAPLM\\") == std::string::npos) return;
  doubledSeparatorExplained_ = true;
  pathNote_ =
      "    (The two backslashes after \"AppData\": the Office add-ins' profile folder is the application-data\n"
      "     folder, which ends in a separator, followed by \"\\OXAPLM\\\". The path is kept and sent as they compose it;\n"
      "     the platform reads the two as one separator.)";
}

void Job::ActionLine(const std::string& line) {
  ShowRunningStep();
  std::printf("%s\n", line.c_str());
  ExplainPathsOf(line);
}

void Job::Step(const char* what, HRESULT hr, const std::wstring& detail) {
  if (TakeStop()) {
    runningStep_.clear();  // what the add-ins hear from here on belongs to no step
    throw Interrupted{};
  }
  bool ok = SUCCEEDED(hr);
  if (!ok && std::find(failedSteps_.begin(), failedSteps_.end(), what) == failedSteps_.end())
    failedSteps_.push_back(what);
  const bool ends = !runningStep_.empty() && runningStep_ == what;
  // The result comes without the name that heads what the action made heard, unless the line of
  // another step came between: it would read as that step's.
  const bool nameShown = ends && runningStepShown_ && !stepUnderRunning_;
  if (ends) {
    runningStep_.clear();
    runningStepShown_ = false;
    stepUnderRunning_ = false;
  } else if (!runningStep_.empty()) {
    ShowRunningStep();  // a step within the running one's action comes under its name
    stepUnderRunning_ = true;
  }
  std::printf("%-52s %s", nameShown ? "" : what, ok ? "ok" : "FAILED");
  if (!ok) std::printf(" (0x%08X)", static_cast<unsigned>(hr));
  if (!detail.empty()) std::printf("  %s", WideToUtf8(detail).c_str());
  std::printf("\n");
  ExplainPathsOf(WideToUtf8(detail));
  if (runningStep_.empty() && !pathNote_.empty()) {
    std::printf("%s\n", pathNote_.c_str());
    pathNote_.clear();
  }
}

fs::path Job::BesidePrograms(const std::string& name) const { return fs::path(WideToUtf8(programFolder)) / name; }

void Job::SkipForCancelledSave(const std::string& application) {
  if (TakeStop()) {
    runningStep_.clear();
    throw Interrupted{};
  }
  runningStep_.clear();
  cancelledSaves_.push_back(application);
  std::printf("%s: the person cancelled the save; %s's later steps are skipped\n", application.c_str(),
              application.c_str());
}

void Job::MadeBesideProgram(const fs::path& path) {
  if (noteMade) noteMade(path);
  madeBesideProgram_.push_back(path);
}

void Job::WroteBesideProgram(const fs::path& path) {
  std::error_code ec;
  if (noteWritten && fs::is_regular_file(fs::symlink_status(path, ec))) noteWritten(path);
}

void Job::RemoveWhatWasMadeBesideProgram() {
  std::error_code ec;
  for (auto it = madeBesideProgram_.rbegin(); it != madeBesideProgram_.rend(); ++it) fs::remove(*it, ec);
  madeBesideProgram_.clear();
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace demo
