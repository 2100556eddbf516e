/*
 * Tests for clsPrefrences, which reads two preference elements from the add-in's config file when
 * it is created, shows them in a dialog, and on OK writes them back and passes the rename
 * preference to the host. Each test writes the file first, then creates the object. Answers for
 * dialogs and boxes are queued on the UI script before the call that opens them. The script then
 * reports what was shown and whether any step failed.
 */
#include "Lanternplug/Core/Prefrences.h"

#include "Lanternplug/Core/Late.h"
#include "Lanternplug/testsupport/CoreTest.h"
#include "Platform/Ui/Dialog.h"

namespace {
namespace prefrences_test {

using coretest::CoreTest;
using coretest::ReadText;
using coretest::WriteText;
using officecore::clsPrefrences;

class Preferences : public CoreTest {
 protected:
  // Every test reads and writes this one file under the fixture's app folder, so each test
  // rewrites it before creating the object.
  std::string File() const { return (appDir_ / "VIXOfficeConfig.xml").string(); }
  void WriteConfig(const std::string& manual, const std::string& rename) {
    // The KEEP element, with its attribute, sits outside PREFRENCES so that the OK test can check
    // that saving changes only the two preference elements.
    WriteText(File(), "<VIXOfficeConfig><PREFRENCES><CHK_MANUAL_ID>" + manual + "</CHK_MANUAL_ID><PI_RENAME_FILE>" +
                          rename + "</PI_RENAME_FILE></PREFRENCES><KEEP a=\"1\">kept</KEEP></VIXOfficeConfig>");
  }
};

// Only the exact text "1" turns a preference on. "true", "yes", "0" and an empty element all read
// as off.
TEST_F(Preferences, OnlyOneMeansOn) {
  struct Case {
    const char* manual;
    const char* rename;
    bool manualOn, renameOn;
  } cases[] = {{"1", "1", true, true}, {"true", "0", false, false}, {"0", "1", false, true}, {"yes", "", false, false}};
  for (const Case& c : cases) {
    WriteConfig(c.manual, c.rename);
    // A new instance is made for each case because the file is read during creation. The
    // missing-file test shows its box before any member is called.
    ComPtr<clsPrefrences> p = CreateInstance<clsPrefrences>();
    EXPECT_EQ(p->ManualId(), c.manualOn) << c.manual;
    EXPECT_EQ(p->PiRename(), c.renameOn) << c.rename;
  }
  // A root without a PREFRENCES element leaves both preferences off and, unlike a missing file,
  // shows no box.
  WriteText(File(), "<VIXOfficeConfig/>");
  ComPtr<clsPrefrences> empty = CreateInstance<clsPrefrences>();
  EXPECT_FALSE(empty->ManualId());
  EXPECT_FALSE(empty->PiRename());
  EXPECT_TRUE(Script().Shown().empty());
}

TEST_F(Preferences, AMissingFileIsNamedInABoxAndLeavesBothOff) {
  std::filesystem::remove(File());
  // The answer must be queued before creation, because the box appears while the object is being
  // made.
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  ComPtr<clsPrefrences> p = CreateInstance<clsPrefrences>();
  ASSERT_EQ(Script().Shown().size(), 1u);
  // The box names the full path of the file that could not be loaded, and it has no icon.
  EXPECT_EQ(Script().Shown()[0].text, L"can not load file:" + clsPrefrences::FilePath());
  EXPECT_EQ(Script().Shown()[0].icon, ui::Icon::Kind::None);
  EXPECT_FALSE(p->ManualId());
  EXPECT_FALSE(p->PiRename());
}

TEST_F(Preferences, OkWritesBothKeepsTheRestAndTellsTheHost) {
  WriteConfig("1", "0");
  std::wstring status;
  // Connecting first gives this process a host to which the saved rename preference can be sent.
  mConnections::Connect(L"VixOfficeAddin", L"2000", L"C:\\Work\\", L"C:\\Temp\\", false, status);
  ASSERT_EQ(status, L"OK");
  // Records from the connect are cleared, so Last can only find what show() sends.
  Hub().ClearRecords();
  ComPtr<clsPrefrences> p = CreateInstance<clsPrefrences>();
  // The steps run in order against the modal dialog: inspect it, toggle both check boxes, then
  // press OK.
  Script()
      .Then(ui::Step::Run(ui::Expect::Dialog(officecore::kPrefrencesDialogId),
                          [](ui::Modal& m) {
                            EXPECT_EQ(m.dialog->Caption(), L"Preferences");
                            // The initial check states mirror the file: manual "1" is checked and
                            // rename "0" is not.
                            EXPECT_TRUE(static_cast<ui::Button*>(m.dialog->Find(officecore::kChkManualId))->Checked());
                            EXPECT_FALSE(static_cast<ui::Button*>(m.dialog->Find(officecore::kChkPiRename))->Checked());
                            EXPECT_TRUE(m.dialog->Style().toolWindow);
                            // A form of 4860 x 1875 twips, its controls inside it.
                            EXPECT_TRUE(m.dialog->InTwips());
                            const ui::Rect form = m.dialog->Geometry();
                            EXPECT_EQ(form, (ui::Rect{0, 0, 4860, 1875}));
                            for (const auto& c : m.dialog->Controls()) {
                              const ui::Rect r = c->Geometry();
                              EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.width <= form.width &&
                                          r.y + r.height <= form.height)
                                  << "control " << c->Id() << " lies outside the form";
                            }
                            // Each check box has the lines its caption needs (8-point text: about 6
                            // pixels a character and 13 a line; the box itself takes 16 pixels).
                            for (int id : {officecore::kChkManualId, officecore::kChkPiRename}) {
                              const ui::Control& box = *m.dialog->Find(id);
                              // Twips divided by 15 give pixels, and the box takes 16 of them. For
                              // example, a width of 3000 twips leaves 184 pixels; a 40-character
                              // caption needs 240 pixels, so 2 lines, and 2×13×15 = 390 twips of
                              // height.
                              const int width = box.Geometry().width / 15 - 16;
                              const int text = static_cast<int>(box.Text().size()) * 6;
                              // This is a ceiling division, so a caption that runs only partly
                              // onto a line still counts that line.
                              const int needed = (text + width - 1) / width;
                              EXPECT_LE(needed, box.Geometry().height / 15 / 13) << WideToUtf8(box.Text());
                            }
                          }))
      .Then(ui::Step::Press(ui::Expect::Dialog(officecore::kPrefrencesDialogId), officecore::kChkManualId))
      .Then(ui::Step::Press(ui::Expect::Dialog(officecore::kPrefrencesDialogId), officecore::kChkPiRename))
      .Then(ui::Step::Press(ui::Expect::Dialog(officecore::kPrefrencesDialogId), IDOK));
  EXPECT_EQ(p->show(), S_OK);
  // Only the first failure is printed. The empty string is used when there are none, so indexing
  // never runs on an empty list.
  EXPECT_TRUE(Script().Failures().empty()) << (Script().Failures().empty() ? "" : WideToUtf8(Script().Failures()[0]));
  const std::string text = ReadText(File());
  // The two presses flipped both values: manual went from 1 to 0 and rename from 0 to 1.
  EXPECT_NE(text.find("<CHK_MANUAL_ID>0</CHK_MANUAL_ID>"), std::string::npos) << text;
  EXPECT_NE(text.find("<PI_RENAME_FILE>1</PI_RENAME_FILE>"), std::string::npos) << text;
  // The unrelated element must come back with its attribute and text unchanged.
  EXPECT_NE(text.find("<KEEP a=\"1\">kept</KEEP>"), std::string::npos) << text;
  // The rename preference reached the hub through the host.
  const fakehub::CallRecord* sent = Hub().Last(L"SetWorkingPreferences");
  ASSERT_NE(sent, nullptr);
  ASSERT_FALSE(sent->args.empty());
  // The table's records (field 0 the name, field 1 the value): the work and temporary folders as
  // the edit and view folders, and the rename preference as it now stands.
  using officecore::late::TableCell;
  using officecore::late::Text;
  // Record 1 pairs the EditDirectory name with the work folder, and record 2 carries the temporary
  // folder as its value.
  EXPECT_EQ(Text(TableCell(sent->args[0], 0, 1)), L"EditDirectory");
  EXPECT_EQ(Text(TableCell(sent->args[0], 1, 1)), modEnvironment::myDir(L"VIX_OFFICE_WORK_DIR"));
  EXPECT_EQ(Text(TableCell(sent->args[0], 1, 2)), modEnvironment::myDir(L"VIX_OFFICE_TEMP_DIR"));
  // Record 3 carries the rename preference after the toggle, sent as the text "1".
  EXPECT_EQ(Text(TableCell(sent->args[0], 0, 3)), L"ConcatenateItemIDAllFiles");
  EXPECT_EQ(Text(TableCell(sent->args[0], 1, 3)), L"1");
}

// A toggle followed by Cancel must leave the file unchanged byte for byte, and must not send
// anything to the host.
TEST_F(Preferences, CancelWritesNothingAndSendsNothing) {
  WriteConfig("0", "0");
  const std::string before = ReadText(File());
  ComPtr<clsPrefrences> p = CreateInstance<clsPrefrences>();
  Script()
      .Then(ui::Step::Press(ui::Expect::Dialog(officecore::kPrefrencesDialogId), officecore::kChkManualId))
      .Then(ui::Step::Press(ui::Expect::Dialog(officecore::kPrefrencesDialogId), IDCANCEL));
  p->show();
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(ReadText(File()), before);
  // No host proxy was ever made for this process, so Cancel never tried to connect.
  EXPECT_EQ(first_.mobjVixOffice, nullptr);  // the host was not even reached
  EXPECT_EQ(Hub().Last(L"SetWorkingPreferences"), nullptr);
}

// onOK is called directly, without the dialog, on a file whose root holds none of the preference
// elements.
TEST_F(Preferences, SavingWithoutTheElementsReportsAndWritesNothing) {
  WriteText(File(), "<VIXOfficeConfig><OTHER/></VIXOfficeConfig>");
  const std::string before = ReadText(File());
  ComPtr<clsPrefrences> p = CreateInstance<clsPrefrences>();
  // A value is set so that onOK has something to write.
  p->SetPiRename(true);
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"clsPrefrences:onOK"), IDOK));
  p->onOK();
  EXPECT_TRUE(Script().Failures().empty());
  ASSERT_EQ(Script().Shown().size(), 1u);
  // An error box reports the missing element and the file's path, and the file stays as it was.
  EXPECT_EQ(Script().Shown()[0].icon, ui::Icon::Kind::Error);
  // The box says which element of which file is missing.
  EXPECT_NE(Script().Shown()[0].text.find(L"//PREFRENCES/CHK_MANUAL_ID"), std::wstring::npos)
      << WideToUtf8(Script().Shown()[0].text);
  EXPECT_NE(Script().Shown()[0].text.find(clsPrefrences::FilePath()), std::wstring::npos);
  EXPECT_EQ(ReadText(File()), before);
}

}  // namespace prefrences_test
}  // namespace
