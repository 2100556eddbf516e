// The headless backend of a started program: its answers from the file PLATFORM_UI_SCRIPT names,
// a line per modal appended to the file PLATFORM_UI_RECORD names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/CommonDialogs.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/testsupport/TestFolder.h"

namespace ui {
namespace {
namespace headless_environment_test {

struct EnvironmentFiles {
  TestFolder dir;
  EnvironmentFiles(const std::string& script) {
    std::ofstream(dir.Native("script.txt")) << script;
    ::setenv("PLATFORM_UI_SCRIPT", dir.Native("script.txt").c_str(), 1);
    ::setenv("PLATFORM_UI_RECORD", dir.Native("record.txt").c_str(), 1);
  }
  ~EnvironmentFiles() {
    ::unsetenv("PLATFORM_UI_SCRIPT");
    ::unsetenv("PLATFORM_UI_RECORD");
  }
  std::string Record() const { return Slurp(dir.Native("record.txt")); }
};

TEST(HeadlessEnvironment, BoxesAreAnsweredFromTheScriptFileAndRecorded) {
  EnvironmentFiles files(
      "# two boxes\n"
      "answer No\tQuestion\n"
      "\n"
      "answer 1\n");
  ScopedBackend scope(MakeDefaultBackend());
  EXPECT_EQ(MessageBox(0, L"Save\tthe \\file?\r\nReally", L"Question", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(MessageBox(0, L"Done", L"Note", MB_OK), IDOK);
  // The script is used up: the next box fails, and says so in the record.
  EXPECT_THROW(MessageBox(0, L"More", L"Note", MB_OK), ScriptFailure);
  std::istringstream lines(files.Record());
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "box\tQuestion\tquestion\tYes,No\tSave\\tthe \\\\file?\\r\\nReally\tanswer 7");
  EXPECT_EQ(got[1], "box\tNote\tnone\tOK\tDone\tanswer 1");
  EXPECT_EQ(got[2].rfind("box\tNote\tnone\tOK\tMore\tfailed: no scripted answer", 0), 0u) << got[2];
}

TEST(HeadlessEnvironment, AStepForAnotherCaptionOrAnUnreadableLineFailsTheBox) {
  for (const char* script : {"answer OK\tElsewhere\n", "answer Perhaps\n", "answer 99999999999999999999\n"}) {
    SCOPED_TRACE(script);
    EnvironmentFiles files(script);
    ScopedBackend scope(MakeDefaultBackend());
    EXPECT_THROW(MessageBox(0, L"Text", L"Here", MB_OK), ScriptFailure);
    EXPECT_NE(files.Record().find("\tfailed: "), std::string::npos);
  }
}

// A program's own settings (its file name after the setting's) win over the plain ones, which
// every program below the test inherits; lines added to the script while the program runs answer
// its later modals.
TEST(HeadlessEnvironment, AProgramTakesItsOwnScriptAndTheLinesAddedToIt) {
  EnvironmentFiles plain("answer No\n");
  const std::string own = plain.dir.Native("own.txt");
  std::ofstream(own) << "answer Yes\n";
  const std::string name = "PLATFORM_UI_SCRIPT_" + WideToUtf8(ProgramSettingSuffix());
  ASSERT_FALSE(ProgramSettingSuffix().empty());
  ::setenv(name.c_str(), own.c_str(), 1);
  ScopedBackend scope(MakeDefaultBackend());
  EXPECT_EQ(MessageBox(0, L"One", L"Question", MB_YESNO), IDYES);
  std::ofstream(own, std::ios::app) << "answer No\nanswer Y";  // the last line is not whole yet
  EXPECT_EQ(MessageBox(0, L"Two", L"Question", MB_YESNO), IDNO);
  EXPECT_THROW(MessageBox(0, L"Three", L"Question", MB_YESNO), ScriptFailure);
  std::ofstream(own, std::ios::app) << "es\n";
  EXPECT_EQ(MessageBox(0, L"Four", L"Question", MB_YESNO), IDYES);
  ::unsetenv(name.c_str());
  // The record is the plain setting's, as the program has no record of its own.
  EXPECT_NE(plain.Record().find("\tFour\tanswer 6"), std::string::npos) << plain.Record();
}

// At a file or folder picker "enter" keeps what it offers (as Return does), "pick <path>" chooses
// a path (a name alone in the offered folder), "cancel" cancels; a picker that offers no name takes
// no "enter".
TEST(HeadlessEnvironment, PickersKeepTheOfferedNameOnEnterAndTakeAPickedPath) {
  EnvironmentFiles files(
      "enter\tSave As\n"
      "pick /data/other name\tSave As\n"
      "pick report two.txt\n"
      "cancel\n"
      "enter\n"
      "enter\n"
      "pick /data/elsewhere\n");
  ScopedBackend scope(MakeDefaultBackend());
  auto save = [](const std::wstring& offered) {
    FileDialog picker;
    picker.mode = FileDialog::Mode::Save;
    picker.title = L"Save As";
    picker.initialFolder = L"/home/u/Documents";
    picker.fileName = offered;
    picker.defaultExtension = L"xls";
    const bool chosen = picker.Show(0);
    return chosen ? picker.Path() : std::wstring(L"(cancelled)");
  };
  EXPECT_EQ(save(L"Book1.xls"), L"/home/u/Documents/Book1.xls");
  EXPECT_EQ(save(L"Book1.xls"), L"/data/other name.xls");
  EXPECT_EQ(save(L"Book1.xls"), L"/home/u/Documents/report two.txt");
  EXPECT_EQ(save(L"Book1.xls"), L"(cancelled)");
  EXPECT_THROW(save(L""), ScriptFailure);
  FolderDialog folder;
  folder.initialFolder = L"/home/u/work";
  ASSERT_TRUE(folder.Show(0));
  EXPECT_EQ(folder.result, L"/home/u/work");
  ASSERT_TRUE(folder.Show(0));
  EXPECT_EQ(folder.result, L"/data/elsewhere");
}

TEST(HeadlessEnvironment, WithoutTheSettingsTheBackendHasNoScript) {
  ::unsetenv("PLATFORM_UI_SCRIPT");
  ::unsetenv("PLATFORM_UI_RECORD");
  ScopedBackend scope(MakeDefaultBackend());
  EXPECT_THROW(MessageBox(0, L"Text", L"Here", MB_OK), ScriptFailure);
}

}  // namespace
}  // namespace headless_environment_test
}  // namespace ui
