// The about and system information forms by the files that are there: the captions, the
// disclaimer and the connection's values, and what each form shows when a file is missing.
#include "Lanternplug/Core/About.h"

#include "Lanternplug/Core/LinkToObject.h"
#include "Lanternplug/testsupport/CoreTest.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"

namespace {
namespace about_test {

using coretest::CoreTest;
using ui::Expect;
using ui::Step;
namespace fs = std::filesystem;

// Before each test the fixture writes the disclaimer, the client configuration and the current
// connection file into the folders the environment names, so every test starts with them present
// and removes only the ones it checks. VIXOfficeConfig.xml and OfficeResources.xml are not written
// here, but the expected integration version and captions depend on them being present.
class AboutForms : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The disclaimer holds a CRLF break, so the test can check that the text box keeps both lines
    // exactly as the file holds them.
    Write(L"VIX_OFFICE_APP_DIR", L"txtOfficeDisclaimer.txt", "Use at your own risk.\r\nSecond line.");
    Write(L"CONFIG_DIR", L"ClientConfig.xml", "<ClientConfig><Server><ServerName>pdm.example</ServerName></Server></ClientConfig>");
    // The connection file has one element for each connection-based row except database
    // information, and the last expected value in EveryFileThere is empty.
    Write(L"CONNECTIONS_DIR", L"CurrentConnection.xml",
          "<CurrentConnection><ConnectInfo><CLIENT_VERSION>7.2</CLIENT_VERSION></ConnectInfo><ConnectData>"
          "<USER_NAME>jdoe</USER_NAME><USER_TYPE>Designer</USER_TYPE><CONNECTION_NAME>PLMDB</CONNECTION_NAME>"
          "<PROJECT_ID>P-7</PROJECT_ID><TARVOPDM_VERSION>9.1</TARVOPDM_VERSION>"
          "<VIX_SERVER_VERSION>4.4</VIX_SERVER_VERSION></ConnectData></CurrentConnection>");
  }
  // Resolves the folder the environment gives for key plus the file name, then converts the wide
  // result to UTF-8 for std::filesystem.
  static fs::path Native(const wchar_t* key, const wchar_t* file) {
    return fs::path(WideToUtf8(ResolvePath(modEnvironment::myDir(key) + file)));
  }
  static void Write(const wchar_t* key, const wchar_t* file, const std::string& text) {
    coretest::WriteText(Native(key, file), text);
  }
  // fs::remove returns false instead of throwing when the file is already gone, so removing a
  // missing file is harmless.
  static void Remove(const wchar_t* key, const wchar_t* file) { fs::remove(Native(key, file)); }

  // Runs the about form, opening the system information form from it; both close.
  void ShowBoth() {
    // The three presses are queued in the order the forms appear: the about form opens System
    // Info, the system information form is closed, then the about form is closed. Each step checks
    // the dialog id of the form it presses.
    backend_->Then(Step::Press(Expect::Dialog(officecore::kAboutDialogId), officecore::kCmdSysInfo))
        .Then(Step::Press(Expect::Dialog(officecore::kSystemInfoDialogId), officecore::kCmdSystemInfoClose))
        .Then(Step::Press(Expect::Dialog(officecore::kAboutDialogId), officecore::kCmdAboutClose));
    officecore::ShowAbout();
    // No leftover step means both forms ran in that order. Exactly two shown records means About()
    // and Info() below index records 0 and 1.
    EXPECT_EQ(backend_->PendingSteps(), 0u);
    ASSERT_EQ(backend_->Shown().size(), 2u);
  }
  const ui::ShownRecord& About() const { return backend_->Shown()[0]; }
  const ui::ShownRecord& Info() const { return backend_->Shown()[1]; }
  // Collects the ten value labels from user name to database information by stepping ids by 2.
  // This skips the caption ids (value id minus 1) in between and gives the order the tests compare
  // against.
  std::vector<std::wstring> Values() const {
    std::vector<std::wstring> values;
    for (int id = officecore::kLblUserNameValue; id <= officecore::kLblDatabaseInformationValue; id += 2)
      values.push_back(Info().Control(id)->text);
    return values;
  }
};

TEST_F(AboutForms, EveryFileThere) {
  ShowBoth();
  EXPECT_EQ(About().caption, L"About Oxa PLM Integration");
  EXPECT_EQ(About().geometry, (ui::Rect{0, 0, 8370, 5565}));
  EXPECT_TRUE(About().twips) << "laid out in twips, as the form is";
  EXPECT_EQ(About().Control(officecore::kLblOfficeIntegName)->text, L"Oxa PLM Integration");
  EXPECT_EQ(About().Control(officecore::kTxtDisclaimer)->text, L"Use at your own risk.\r\nSecond line.");
  EXPECT_EQ(About().Control(officecore::kCmdSysInfo)->text, L"System Info...");
  EXPECT_EQ(About().Control(officecore::kCmdAboutClose)->text, L"Close");
  EXPECT_TRUE(About().Control(officecore::kCmdAboutClose)->isDefault);
  EXPECT_EQ(Info().caption, L"System Information");
  EXPECT_EQ(Info().Control(officecore::kLblUserNameValue - 1)->text, L"User name:");
  // Two etched lines run across the form: under the user rows and under the project row.
  std::vector<int> lines;
  // Scans every control of the system information form for the etched flag and collects the y
  // coordinates in control order.
  for (const ui::ControlRecord& c : Info().controls)
    if (c.etched) lines.push_back(c.geometry.y);
  EXPECT_EQ(lines, (std::vector<int>{900, 2340}));
  // The fixture does not write the integration version "5.1 (build 7)", so it comes from the
  // office configuration already in place.
  EXPECT_EQ(Values(), (std::vector<std::wstring>{L"jdoe", L"Designer", L"pdm.example", L"PLMDB", L"P-7", L"9.1",
                                                 L"7.2", L"4.4", L"5.1 (build 7)", L""}));
}

// The about form's background is the installed picture "Bitmaps\about.bmp" beside the library, when
// it is there; the system information form has none.
TEST_F(AboutForms, TheBackgroundIsTheInstalledAboutPictureWhenThereIsOne) {
  // The picture is looked up in the Bitmaps folder under the library folder. Removing it first
  // makes the first run see no picture, whatever earlier tests left behind.
  const fs::path picture = fs::path(coretest::Machine().Native("bin/Bitmaps")) / "about.bmp";
  fs::remove(picture);
  ShowBoth();
  EXPECT_EQ(About().background, L"");
  // The second ShowBoth asserts exactly two shown records, so Reset must leave none from the first
  // run.
  backend_->Reset();
  fs::create_directories(picture.parent_path());
  // The contents only need to put a file at that path, since the background is checked by its
  // path.
  coretest::WriteText(picture, "BM");
  ShowBoth();
  EXPECT_EQ(About().background, officecore::LibraryFolder() + L"\\Bitmaps\\about.bmp");
  EXPECT_EQ(Info().background, L"");
}

TEST_F(AboutForms, WithoutTheConnectionFileOnlyTheServerAndVersionShow) {
  Remove(L"CONNECTIONS_DIR", L"CurrentConnection.xml");
  ShowBoth();
  const std::wstring r = L"(connect to PDM to see this)";
  // Only the server name from the client configuration and the integration version from the office
  // configuration remain. Every connection-based row, database information included, shows the
  // connection-required text.
  EXPECT_EQ(Values(), (std::vector<std::wstring>{r, r, L"pdm.example", r, r, r, r, r, L"5.1 (build 7)", r}));
}

TEST_F(AboutForms, WithoutTheClientAndOfficeConfigurations) {
  Remove(L"CONFIG_DIR", L"ClientConfig.xml");
  Remove(L"VIX_OFFICE_APP_DIR", L"VIXOfficeConfig.xml");
  ShowBoth();
  // Without the client configuration the server name falls back to the connection-required text.
  // Without the office configuration the integration version keeps its designed text "Label1". The
  // user name still comes from the connection file.
  EXPECT_EQ(Info().Control(officecore::kLblServerNameValue)->text, L"(connect to PDM to see this)");
  EXPECT_EQ(Info().Control(officecore::kLblIntegVersionValue)->text, L"Label1");
  EXPECT_EQ(Info().Control(officecore::kLblUserNameValue)->text, L"jdoe");
}

TEST_F(AboutForms, TheSystemInformationFormReloadsTheSharedOfficeConfiguration) {
  // A stale version is loaded into the shared document first, so the form must reload the file
  // rather than use what is in memory. The reloaded contents then stay in the shared document for
  // other readers.
  ASSERT_TRUE(officecore::OfficeConfig().loadXML(
      L"<VIXOfficeConfig><OFFICE_INTEG_VERSION>stale</OFFICE_INTEG_VERSION></VIXOfficeConfig>"));
  ShowBoth();
  EXPECT_EQ(Info().Control(officecore::kLblIntegVersionValue)->text, L"5.1 (build 7)");
  // The link dialog reads the same document, as the form left it.
  Xml::Node version = officecore::OfficeConfig().selectSingleNode(L"//VIXOfficeConfig//OFFICE_INTEG_VERSION");
  ASSERT_TRUE(version);
  EXPECT_EQ(version.text(), L"5.1 (build 7)");
}

TEST_F(AboutForms, WithoutTheResourcesTheDesignedCaptionsStayAndNoDisclaimer) {
  Remove(L"VIX_OFFICE_APP_DIR", L"OfficeResources.xml");
  ShowBoth();
  // "About" is the form's designed caption. The close button shows "Close" with or without the
  // resources.
  EXPECT_EQ(About().caption, L"About");
  EXPECT_EQ(About().Control(officecore::kTxtDisclaimer)->text, L"");
  EXPECT_EQ(About().Control(officecore::kCmdAboutClose)->text, L"Close");
  EXPECT_EQ(Info().Control(officecore::kLblIntegVersionValue - 1)->text, L"Vix Office Integration Vertsion");
  // The connection-required text comes from the resources too: without them the values are empty.
  EXPECT_EQ(Info().Control(officecore::kLblUserNameValue)->text, L"jdoe");
}

TEST_F(AboutForms, WithoutTheDisclaimerItsBoxIsEmpty) {
  // Only the disclaimer is removed, so the resources still load and the caption still comes from
  // them.
  Remove(L"VIX_OFFICE_APP_DIR", L"txtOfficeDisclaimer.txt");
  ShowBoth();
  EXPECT_EQ(About().Control(officecore::kTxtDisclaimer)->text, L"");
  EXPECT_EQ(About().caption, L"About Oxa PLM Integration");
}

}  // namespace about_test
}  // namespace
