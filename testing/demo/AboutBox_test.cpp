// The main job's about-box round: headless, the person's clicks are scripted and the pages printed;
// in a window (--windowed), the box runs in a real window of the windowed backend, where the person
// looks at it and closes it, and nothing is answered for them. The about box is the library beside
// this test program (the launcher puts it there).
#include "testing/demo/AboutBox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Registry.h"
#include "Platform/Office/Office.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Win/testsupport/TestFolder.h"
#include "Tools/Creditpane/Forms.h"
#ifdef SUITE_WINDOWED_UI
#include "Platform/Ui/testsupport/QtDriver.h"
#endif

namespace {
namespace demo_about_box_test {

namespace fs = std::filesystem;

class AboutBoxRoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.Native("registry"));
    previousRegistry_ = GetRegistryFolder();
    SetRegistryFolder(dir_.Native("registry"));
    initialised_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) >= 0;
    standins_ = std::make_unique<outside::ScopedOutsideStandins>();
    ASSERT_EQ(standins_->Result(), S_OK);
    // The user is logged in through the client, as the job's earlier rounds leave it.
    outside::ConnectSettings settings;
    settings.sessionOpen = true;
    settings.loggedIn = {L"QK"};
    settings.connectionDetails = {{L"USER_NAME", L"demo"}, {L"USER_TYPE", L"Designer"}};
    settings.configDetails = {{L"ServerName", L"127.0.0.1"}};
    outside::SetConnectState(settings);
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    programFolder_ = Utf8ToWide(fs::path(std::string(self, static_cast<std::size_t>(length))).parent_path().string()) + L"/";
  }
  void TearDown() override {
    office::RevokeOfficeClasses();
    outside::ForgetConnectState();
    standins_.reset();
    if (initialised_) CoUninitialize();
    SetRegistryFolder(previousRegistry_);
  }

  // Runs the round; each step's name and whether it succeeded, and the lines it printed.
  void Run(bool inAWindow) {
    demo::AboutBoxRound(
        programFolder_, inAWindow,
        [this](const char* what, HRESULT hr, const std::wstring&) {
          steps_.push_back(std::string(what) + (SUCCEEDED(hr) ? ": ok" : ": FAILED"));
        },
        [this](const std::string& line) { lines_.push_back(line); });
  }
  std::vector<std::string> FailedSteps() const {
    std::vector<std::string> failed;
    for (const std::string& s : steps_)
      if (s.size() < 4 || s.compare(s.size() - 4, 4, ": ok") != 0) failed.push_back(s);
    return failed;
  }

  TestFolder dir_;
  std::string previousRegistry_;
  bool initialised_ = false;
  std::unique_ptr<outside::ScopedOutsideStandins> standins_;
  std::wstring programFolder_;
  std::vector<std::string> steps_;
  std::vector<std::string> lines_;
};

TEST_F(AboutBoxRoundTest, HeadlessTheScriptClicksThroughAndThePagesArePrinted) {
  Run(false);
  EXPECT_EQ(FailedSteps(), std::vector<std::string>{});
  ASSERT_GE(lines_.size(), 5u);
  EXPECT_EQ(lines_[0], "\nThe about box of an integration (shown headless):");
  EXPECT_EQ(lines_[1], "  About Oxa PDM");
  EXPECT_EQ(lines_[2], "    Oxa PDM DemoCAD integration, Version 1.0");
  EXPECT_EQ(lines_[3], "  System Information");
  EXPECT_EQ(lines_[4], "    User Name:                 demo");
  // Every field of the system-information page has a value.
  const std::size_t value = 4 + 26 + 1;  // "    ", the caption in its column, a blank
  for (std::size_t i = 4; i < lines_.size(); ++i) {
    SCOPED_TRACE(lines_[i]);
    EXPECT_GT(lines_[i].size(), value);
  }
  EXPECT_EQ(lines_.size(), 4u + 9u);  // the page's nine rows
}

TEST_F(AboutBoxRoundTest, InAWindowThePersonLooksAndClosesIt) {
#ifdef SUITE_WINDOWED_UI
  std::string error;
  std::shared_ptr<ui::qt::DrivenBackend> person = ui::qt::DrivenBackend::Create(&error);
  ASSERT_NE(person, nullptr) << error;
  ui::ScopedBackend scope(person);
  std::wstring userShown;
  person->Then(ui::Step::Press(ui::Expect::Dialog(creditpane::IDD_ABOUT), creditpane::IDC_CMD_SYSINFO))
      .Then(ui::Step::Run(ui::Expect::Dialog(creditpane::IDD_SYSINFO),
                          [&](ui::Modal& m) { userShown = m.dialog->Get<ui::Static>(creditpane::IDC_TXT_USERNAME).Text(); }))
      .Then(ui::Step::Press(ui::Expect::Dialog(creditpane::IDD_SYSINFO), creditpane::IDC_CMD_CLOSE))
      .Then(ui::Step::Press(ui::Expect::Dialog(creditpane::IDD_ABOUT), creditpane::IDC_CMD_CLOSE));
  Run(true);
  EXPECT_EQ(person->Failures(), std::vector<std::wstring>{});
  EXPECT_EQ(person->PendingSteps(), 0u);
  EXPECT_EQ(userShown, L"demo");
  EXPECT_EQ(FailedSteps(), std::vector<std::string>{});
  // The person saw the pages: nothing of them is printed.
  EXPECT_EQ(lines_, std::vector<std::string>{
                        "\nThe about box of an integration (in a window: look at it, System Info too, and close it):"});
#else
  GTEST_SKIP() << "built without the windowed backend";
#endif
}

}  // namespace demo_about_box_test
}  // namespace
