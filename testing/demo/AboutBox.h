// The main job's round of an integration's about box ("Creditpane.ICreditpane", from the library in
// the job's program folder): shown with the demo's connection details, either headless, the
// person's clicks scripted (About, System Info, Close, Close) and what the pages showed printed, or
// in a window, where the person looks and closes it.
#pragma once

#include <functional>
#include <string>

#include "Platform/OleAuto/OleAuto.h"

namespace demo {

// A step's name and result (with what it tells), and a line of output, as the job prints them.
using StepReport = std::function<void(const char* what, HRESULT hr, const std::wstring& detail)>;
using LineReport = std::function<void(const std::string& line)>;

// Registers the about box, shows it and unregisters it again. Headless (`inAWindow` false) it runs
// under a script of its own and prints the version line and the system-information page; in a
// window it runs through the current backend (the windowed one, as the job chose it) and returns
// once the person has closed it. The connection's details are the connection stand-in's, with the
// demo's project, database and versions added for the time of the round.
void AboutBoxRound(const std::wstring& programFolder, bool inAWindow, const StepReport& step, const LineReport& line);

}  // namespace demo
