// Test fixture: a designer's menu end to end over the host and hub programs, each a process of its
// own, and the stateful PDM test server. The Office applications run in the test's process with
// their add-ins; the hub program takes its modals' answers and its file browser's picks from files
// the test writes, and records the boxes it showed.
#pragma once

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Hubrelay/testsupport/HubProgramTest.h"
#include "Lanternplug/testsupport/DesignerTest.h"
#include "Lanternplug/testsupport/EndToEndTest.h"
#include "Platform/Com/testsupport/LocalServerProcesses.h"
#include "Platform/Win/ProcessEnd.h"
#include "testing/pdmserver/PdmServer.h"

namespace overprogramstest {

class OverPrograms : public designertest::DesignerTest {
 protected:
  bool RealHost() const override { return true; }

  void SetUp() override {
    namespace fs = std::filesystem;
    DesignerTest::SetUp();
    if (HasFatalFailure()) return;
    hub_.reset();  // the hub program this time, and the host as a program of its own
    SetEnvironmentVariable(L"PLATFORM_COM_INPROC_LOCAL_SERVERS", std::nullopt);
    root_ = fs::path(designertest::Machine().Native(run_ + "/e2e"));
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "c" / "docs");
    ::setenv("TMP", (root_ / "tmp").c_str(), 1);
    SetEnvironmentVariable(L"PLATFORM_DRIVE_C", std::optional<std::wstring_view>(Utf8ToWide((root_ / "c").string())));
    designertest::WriteText(
        fs::path(designertest::Machine().Native(run_ + "/AppData/OXAPLM/Config/download/MappingRules.xml")),
        MappingRules());
    BeforeHub();

    hubprogramtest::StartHubProgramOverTestServer(root_, "GENERAL ADMINISTRATOR", server_);
    if (HasFatalFailure()) return;

    // What the hub program is told: its modals' answers (none) and record, and its file browser's.
    questions_ = root_ / "hub questions.txt";
    asked_ = root_ / "hub asked.txt";
    picks_ = root_ / "hub picks.txt";
    designertest::WriteText(questions_, "");
    designertest::WriteText(picks_, "");
    ::setenv("PLATFORM_UI_SCRIPT_HUBRELAY", questions_.c_str(), 1);
    ::setenv("PLATFORM_UI_RECORD_HUBRELAY", asked_.c_str(), 1);
    ::setenv("PLATFORM_OUTSIDE_SCRIPT_HUBRELAY", picks_.c_str(), 1);
  }

  void TearDown() override {
    using namespace std::chrono_literals;
    office_.reset();  // the applications end; their add-ins disconnect and let the host go
    officecore::Process().mobjVixOffice = nullptr;
    if (hostPid_ != 0) {
      EXPECT_TRUE(localservertest::EndsWithin(static_cast<pid_t>(hostPid_), 20s)) << "the host outlived its add-in";
      if (!HasProcessEnded(static_cast<pid_t>(hostPid_))) ::kill(static_cast<pid_t>(hostPid_), SIGKILL);
    }
    const std::string com = designertest::Machine().Native(run_ + "/com");
    for (const char* name : {"Lanternhost", "Hubrelay"}) {
      std::ifstream log(com + "/" + name + ".log");
      const std::string output((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    }
    if (server_) server_->Stop();
    for (const char* name : {"TMP", "PLATFORM_CONNECT_SETTINGS", "PLATFORM_UI_SCRIPT_HUBRELAY",
                             "PLATFORM_UI_RECORD_HUBRELAY", "PLATFORM_OUTSIDE_SCRIPT_HUBRELAY"})
      ::unsetenv(name);
    SetEnvironmentVariable(L"PLATFORM_DRIVE_C", std::nullopt);
    DesignerTest::TearDown();
  }

  // The client's mapping rules the hub program reads (none unless a fixture gives some).
  virtual std::string MappingRules() const { return "<CONFIG><MAPPING_RULES/></CONFIG>"; }
  // What a fixture lays out before the hub program starts.
  virtual void BeforeHub() {}

  // The application's PDM menu connected: the add-in's host proxy starts the host program.
  // A Connect that did not connect says what it met.
  void Connect(IDispatch* app) {
    const std::size_t shown = Script().Shown().size(), failures = Script().Failures().size();
    Click(app, false, 1);
    ASSERT_TRUE(mConnections::IsConnected()) << WhatConnectMet(app, shown, failures);
    ASSERT_TRUE(SharedHost()) << WhatConnectMet(app, shown, failures);
    ASSERT_EQ(GetObjectServerProcessId(SharedHost().get(), &hostPid_), S_OK);
    ASSERT_NE(hostPid_, GetCurrentProcessId());
  }

  // What a command met since the script had recorded `shown` modals and `failures` failures: the
  // status bar, the modals this process showed and the script's failures, the boxes the hub showed,
  // what the host and hub programs wrote, and the folder of endpoints (which process serves what,
  // and whether it still runs).
  std::string WhatConnectMet(IDispatch* app, std::size_t shown, std::size_t failures) {
    namespace fs = std::filesystem;
    std::string out = "\nthe status bar: ";
    try {
      out += WideToUtf8(officetest::Text(officetest::Get(app, L"StatusBar")));
    } catch (...) {
      out += "(unreadable)";
    }
    out += "\nshown here:";
    for (std::size_t i = shown; i < Script().Shown().size(); ++i)
      out += "\n  " + WideToUtf8(Script().Shown()[i].Describe());
    for (std::size_t i = failures; i < Script().Failures().size(); ++i)
      out += "\n  the script failed: " + WideToUtf8(Script().Failures()[i]);
    out += "\nthe hub showed:\n" + Asked();
    const std::string com = designertest::Machine().Native(run_ + "/com");
    for (const char* name : {"Lanternhost", "Hubrelay"}) {
      const std::string output = localservertest::ServerOutput(com, name);
      out += std::string("\n") + name + ".log" +
             (output.size() > 4000 ? " (its end):\n" + output.substr(output.size() - 4000) : ":\n" + output);
    }
    out += "\nthe folder of endpoints:";
    std::error_code error;
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(com, error)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const std::string name = file.filename().string();
      out += "\n  " + name;
      if (name.ends_with(".sock")) {
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        out += HasProcessEnded(pid) ? " (ended)" : " (running)";
      } else if (name.rfind("class-", 0) == 0 || name.rfind("rot-", 0) == 0) {
        std::ifstream entry(file);
        std::string line;
        if (std::getline(entry, line) && !name.ends_with(".lock")) out += " -> " + line;
      }
    }
    return out;
  }

  // The n-th control of an application's PDM popup or toolbar, clicked (the fixture's own Click takes a bar).
  static void Click(IDispatch* app, bool toolbar, long n) { endtoendtest::Click(app, toolbar, n); }
  // A Word document's header.
  static std::wstring Header(IDispatch* doc) {
    using namespace officetest;
    return Text(Get(GetObj(GetObj(doc, L"Variables"), L"Item", {L"PdmDocHeader"}), L"Value"));
  }

  // What the hub program showed.
  std::string Asked() const {
    std::ifstream in(asked_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::filesystem::path root_, questions_, asked_, picks_;
  std::unique_ptr<pdmserver::PdmServer> server_;
  DWORD hostPid_ = 0;
};

}  // namespace overprogramstest
