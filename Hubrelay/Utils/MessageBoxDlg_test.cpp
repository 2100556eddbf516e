/*
 * Checks CMessageBoxDlg against a headless UI backend. Each test queues scripted answers (a button
 * press, Escape, or a step that clicks the check box), runs the box modally, and then reads the
 * ShownRecord of the last dialog shown, with its controls' text, visibility, icon and geometry.
 * The fixture opens a COM apartment, routes the UI to the script for the test's lifetime, seeds
 * the message table and clears the resize preference source, so boxes keep their template size
 * unless a test sets a source. The cases cover buttons and icons by type, label texts, end codes,
 * Escape, the check box, growth to a long text and a box shown twice.
 */
#include "Hubrelay/Utils/MessageBoxDlg.h"

#include <gtest/gtest.h>

#include "Hubrelay/testsupport/HubTestSupport.h"

namespace {
namespace message_box_dlg_test {

using namespace hubrelay;

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any result of 0 or above counts, so an apartment already open on this thread (S_FALSE) is
    // still balanced by the CoUninitialize in TearDown.
    initialised_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) >= 0;
    script_ = std::make_shared<ui::HeadlessBackend>();
    // While this scope lives, modal dialogs are answered by the steps queued on script_.
    scope_ = std::make_unique<ui::ScopedBackend>(script_);
    hubtest::SeedMessages();
    // A hub made by an earlier test of the program may have left its preference source behind.
    SetResizeMessageBoxSource(nullptr);
  }
  void TearDown() override {
    // Cleared again so that a source set by one test, like the always-true lambdas below, does not
    // reach the next test.
    SetResizeMessageBoxSource(nullptr);
    // The backend scope ends before the apartment closes, the reverse of SetUp's order.
    scope_.reset();
    if (initialised_) CoUninitialize();
  }
  // Runs a box of the type and answers it with `step`; the record of what was shown.
  ui::ShownRecord Run(UINT type, ui::Step step, int* endCode, const std::wstring& text = L"Some text",
                      CMessageBoxDlg** keep = nullptr) {
    // Reset drops earlier steps and records, so Last below can only return this run's dialog;
    // exactly one answering step is queued.
    script_->Reset();
    script_->Then(std::move(step));
    // The box lives in the fixture, so a pointer handed out through `keep` stays usable after Run
    // returns, until the next Run replaces it. Message number 40056 is what the number label shows
    // as "#40056".
    box_ = std::make_unique<CMessageBoxDlg>(type, 40056, text, L"Caption", false);
    int code = box_->DoModal(0);
    if (endCode) *endCode = code;
    if (keep) *keep = box_.get();
    // An empty failure list means the queued step met a dialog that matched its expectation.
    EXPECT_TRUE(script_->Failures().empty());
    const ui::ShownRecord* shown = script_->Last(ui::ShownKind::Dialog);
    return shown ? *shown : ui::ShownRecord{};
  }
  static ui::Step Press(int id) { return ui::Step::Press(ui::Expect::Dialog(IDD_MESSAGE_BOX, L"Caption"), id); }

  std::shared_ptr<ui::HeadlessBackend> script_;
  std::unique_ptr<ui::ScopedBackend> scope_;
  std::unique_ptr<CMessageBoxDlg> box_;
  bool initialised_ = false;
};

// The visible buttons with their labels, left to right by id.
std::vector<std::pair<int, std::wstring>> VisibleButtons(const ui::ShownRecord& r) {
  std::vector<std::pair<int, std::wstring>> out;
  for (int id = IDC_MSGBOX_BUTTON1; id <= IDC_MSGBOX_BUTTON5; ++id) {
    const ui::ControlRecord* c = r.Control(id);
    // Controls missing from the record and hidden ones are skipped, so a type with two buttons
    // gives two pairs, with ids 1 and 2.
    if (c && c->visible) out.emplace_back(id, c->text);
  }
  return out;
}

// The low four bits of the type pick the button set and the next four pick the icon: 0x10 gives
// the error icon, 0x20 the question icon, and 0x00, 0x30 or 0x40 the other one. So 0x46 is type
// 6's four buttons with the other icon, and type 2 shows all five buttons with its own labels.
TEST_F(MessageBoxTest, ButtonsLabelsAndIconsByType) {
  using Buttons = std::vector<std::pair<int, std::wstring>>;
  struct Case {
    UINT type;
    Buttons buttons;
    int icon;
  } cases[] = {
      {0x10, {{1, L"OK"}}, IDI_MSGBOX_ERROR},
      {0x21, {{1, L"OK"}, {2, L"Cancel"}}, IDI_MSGBOX_QUESTION},
      {0x33, {{1, L"Yes"}, {2, L"No"}, {3, L"Cancel"}}, IDI_MSGBOX_OTHER},
      {0x04, {{1, L"Yes"}, {2, L"No"}}, IDI_MSGBOX_OTHER},
      {0x46, {{1, L"Yes"}, {2, L"No"}, {3, L"Cancel"}, {4, L"Yes to All"}}, IDI_MSGBOX_OTHER},
      {0x27, {{1, L"Yes"}, {2, L"No"}, {3, L"Cancel"}, {4, L"Yes to All"}, {5, L"No to All"}}, IDI_MSGBOX_QUESTION},
      {0x02, {{1, L"OK"}, {2, L"Cancel"}, {3, L"No"}, {4, L"Yes To All"}, {5, L"No To All"}}, IDI_MSGBOX_OTHER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    int code = 0;
    ui::ShownRecord r = Run(c.type, Press(IDC_MSGBOX_BUTTON1), &code);
    EXPECT_EQ(VisibleButtons(r), c.buttons);
    EXPECT_EQ(r.Control(IDC_MSGBOX_ICON)->icon, ui::Icon::FromResource(c.icon));
    // The pictures: the system's error icon for 209, its question icon for 207, its warning icon for 206.
    const ui::Icon::Kind look = c.icon == IDI_MSGBOX_ERROR      ? ui::Icon::Kind::Error
                                : c.icon == IDI_MSGBOX_QUESTION ? ui::Icon::Kind::Question
                                                                : ui::Icon::Kind::Warning;
    EXPECT_EQ(r.Control(IDC_MSGBOX_ICON)->icon.look, look);
    EXPECT_EQ(r.caption, L"Caption");
    EXPECT_EQ(r.Control(IDC_MSGBOX_NUMBER)->text, L"#40056");
    EXPECT_EQ(r.Control(IDC_MSGBOX_TEXT)->text, L"Some text");
    EXPECT_FALSE(r.Control(IDC_MSGBOX_CHECKOUT_MAJOR)->visible);
    // Every shown button lies inside the box, on one line.
    for (const auto& [id, label] : c.buttons) {
      const ui::Rect& g = r.Control(id)->geometry;
      // No shown button may reach past the box's width, and all of them share the first button's
      // top.
      EXPECT_LE(g.x + g.width, r.geometry.width) << "button " << id;
      EXPECT_EQ(g.y, r.Control(c.buttons.front().first)->geometry.y) << "button " << id;
    }
  }
}

// The labels are the message table's texts, not the template's.
TEST_F(MessageBoxTest, ButtonLabelsComeFromTheMessageTable) {
  // Each label id gets a distinct text, so every button shows which id it came from: 20001 for the
  // lone OK, 20002 to 20006 for Yes, No, Cancel, Yes to All and No to All, and 20000 for the check
  // box.
  CResourceMsg& table = CResourceMsg::Instance();
  const long ids[] = {20001, 20002, 20003, 20004, 20005, 20006, 20000};
  for (long id : ids) table.AddMessage(id, L"label " + std::to_wstring(id));
  ui::ShownRecord ok = Run(0x10, Press(IDC_MSGBOX_BUTTON1), nullptr);
  // 0x2027 adds the check box bits (0x2000) to the five-button set, so this one run shows every
  // label except OK's.
  ui::ShownRecord all = Run(0x2027, Press(IDC_MSGBOX_BUTTON1), nullptr);
  // The seeded texts are restored before the checks, so later tests see the usual labels even if
  // an expectation here fails.
  hubtest::SeedMessages();
  EXPECT_EQ(VisibleButtons(ok), (std::vector<std::pair<int, std::wstring>>{{1, L"label 20001"}}));
  EXPECT_EQ(VisibleButtons(all), (std::vector<std::pair<int, std::wstring>>{
                                     {1, L"label 20002"}, {2, L"label 20003"}, {3, L"label 20004"},
                                     {4, L"label 20005"}, {5, L"label 20006"}}));
  EXPECT_EQ(all.Control(IDC_MSGBOX_CHECKOUT_MAJOR)->text, L"label 20000");
}

TEST_F(MessageBoxTest, TheOnlyButtonOfAnOkBoxSitsInTheSecondPlace) {
  ui::ShownRecord r = Run(0x10, Press(IDC_MSGBOX_BUTTON1), nullptr);
  // A single OK button is placed at x 175, which is button 2's template place (see the fixed
  // layout below), in a box 341 wide.
  EXPECT_EQ(r.Control(IDC_MSGBOX_BUTTON1)->geometry, (ui::Rect{175, 75, 50, 14}));
  EXPECT_EQ(r.geometry.width, 341);
}

// For type 3 the three buttons end with 6, 7 and 2. Type 2 ends with the pressed button's own id,
// as the cases for buttons 3 and 5 show.
TEST_F(MessageBoxTest, EndCodesByButtonAndType) {
  struct Case {
    UINT type;
    int button;
    int code;
  } cases[] = {
      {0x10, 1, 1},  {0x01, 1, 1},  {0x01, 2, 2},  {0x03, 1, 6}, {0x03, 2, 7}, {0x03, 3, 2},
      {0x04, 1, 6},  {0x04, 2, 7},  {0x06, 3, 2},  {0x06, 4, 4}, {0x27, 1, 6}, {0x27, 2, 7},
      {0x27, 3, 2},  {0x27, 4, 4},  {0x27, 5, 5},  {0x02, 3, 3}, {0x02, 5, 5},
  };
  for (const Case& c : cases) {
    int code = -1;
    Run(c.type, Press(c.button), &code);
    EXPECT_EQ(code, c.code) << "type " << c.type << " button " << c.button;
    // The static mapping must agree with what DoModal returned for the same type and button.
    EXPECT_EQ(CMessageBoxDlg::EndCodeFor(c.type, c.button), c.code);
  }
}

// Escape on the Yes/No types 3, 4 and 7 ends with 7 (No), even where a Cancel button is shown; the
// OK types 0x10 and 0x01 end with 2.
TEST_F(MessageBoxTest, EscapeEndsWithNoForTheYesNoFamilyAndCancelOtherwise) {
  struct Case {
    UINT type;
    int code;
  } cases[] = {{0x10, 2}, {0x01, 2}, {0x27, 7}, {0x24, 7}, {0x03, 7}};
  for (const Case& c : cases) {
    int code = -1;
    Run(c.type, ui::Step::Escape(ui::Expect::Dialog(IDD_MESSAGE_BOX)), &code);
    EXPECT_EQ(code, c.code) << "type " << c.type;
  }
}

TEST_F(MessageBoxTest, TheCheckOutMajorBoxReportsTheTick) {
  for (bool tick : {true, false}) {
    // The script is reset for each tick value, and the clicking step is queued only when a tick is
    // wanted, ahead of the press on button 1.
    script_->Reset();
    if (tick) {
      script_->Then(ui::Step::Run(ui::Expect::Dialog(IDD_MESSAGE_BOX), [](ui::Modal& m) {
        m.dialog->Click(IDC_MSGBOX_CHECKOUT_MAJOR);
      }));
    }
    script_->Then(Press(IDC_MSGBOX_BUTTON1));
    // The last constructor argument stays at its default of false, so the check box shown here
    // comes from the type's 0x2000 bits alone.
    CMessageBoxDlg box(0x2024, 1, L"Check out?", L"Caption");
    EXPECT_EQ(box.DoModal(0), 6);
    const ui::ShownRecord* r = script_->Last(ui::ShownKind::Dialog);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->Control(IDC_MSGBOX_CHECKOUT_MAJOR)->visible);
    EXPECT_EQ(r->Control(IDC_MSGBOX_CHECKOUT_MAJOR)->text, L"Use Check Out Major");
    EXPECT_EQ(r->Control(IDC_MSGBOX_ICON)->icon, ui::Icon::FromResource(IDI_MSGBOX_QUESTION));
    // Type 4 in the low byte gives Yes and No, and 0x20 gives the question icon checked above.
    EXPECT_EQ(VisibleButtons(*r).size(), 2u);
    EXPECT_EQ(box.GetCheckState(), tick ? 1 : 0);
  }
  // Types outside 0x2000 to 0x20FF never show it, so nothing can be ticked.
  int code = 0;
  CMessageBoxDlg* box = nullptr;
  // Passing `keep` leaves the box reachable after Run, so its check state can be read.
  ui::ShownRecord r = Run(0x3024, Press(IDC_MSGBOX_BUTTON1), &code, L"x", &box);
  EXPECT_FALSE(r.Control(IDC_MSGBOX_CHECKOUT_MAJOR)->visible);
  EXPECT_EQ(box->GetCheckState(), 0);
}

TEST_F(MessageBoxTest, ALongTextGrowsTheBoxOnlyWhenThePreferenceIsOn) {
  // The text is one 150-character line plus eight short ones, too wide and too tall for the
  // template's 300 by 65 text control.
  std::wstring longText = std::wstring(150, L'w') + L"\n" + L"second\nthird\nfourth\nfifth\nsixth\nseventh\neighth\nninth";
  ui::ShownRecord fixed = Run(0x27, Press(IDC_MSGBOX_BUTTON1), nullptr, longText);
  // Off: the text stands cut in its fixed control and every control keeps its template place.
  const std::pair<int, ui::Rect> places[] = {
      {IDC_MSGBOX_TEXT, {32, 7, 300, 65}},        {IDC_MSGBOX_NUMBER, {2, 84, 30, 8}},
      {IDC_MSGBOX_CHECKOUT_MAJOR, {32, 75, 84, 10}}, {IDC_MSGBOX_ICON, {7, 7, 20, 20}},
      {IDC_MSGBOX_BUTTON1, {120, 75, 50, 14}},    {IDC_MSGBOX_BUTTON2, {175, 75, 50, 14}},
      {IDC_MSGBOX_BUTTON3, {230, 75, 50, 14}},    {IDC_MSGBOX_BUTTON4, {285, 75, 50, 14}},
      {IDC_MSGBOX_BUTTON5, {340, 75, 50, 14}},  // on the line of the others
  };
  for (const auto& [id, place] : places) EXPECT_EQ(fixed.Control(id)->geometry, place) << "control " << id;
  EXPECT_EQ(fixed.Control(IDC_MSGBOX_TEXT)->text, longText);
  EXPECT_EQ(fixed.geometry.height, 95);

  // From here on ResizeMessageBoxToText returns true; TearDown clears the source again.
  SetResizeMessageBoxSource([] { return true; });
  ui::ShownRecord grown = Run(0x27, Press(IDC_MSGBOX_BUTTON1), nullptr, longText);
  const ui::Rect& text = grown.Control(IDC_MSGBOX_TEXT)->geometry;
  // The text control grows in both directions, and the number label and the box height move down
  // with it.
  EXPECT_GT(text.width, 300);
  EXPECT_GT(text.height, 65);
  EXPECT_GT(grown.Control(IDC_MSGBOX_NUMBER)->geometry.y, 84);
  EXPECT_GT(grown.geometry.height, 95);
  // Every button, hidden ones included, lies below the grown text and within the box's width.
  for (int id = IDC_MSGBOX_BUTTON1; id <= IDC_MSGBOX_BUTTON5; ++id) {
    const ui::Rect& g = grown.Control(id)->geometry;
    EXPECT_GE(g.y, text.y + text.height) << "button " << id << " lies below the text";
    EXPECT_LE(g.x + g.width, grown.geometry.width) << "button " << id;
  }
}

// One box object shown twice: the second showing starts from the template again. The tick of
// the first answer is not carried into the second, a box grown to its text grows once, and the
// number keeps its own small font.
TEST_F(MessageBoxTest, ABoxShownAgainStartsFromItsTemplate) {
  // Growth is on for both showings, so a box that grew again from its already grown size would
  // differ between them.
  SetResizeMessageBoxSource([] { return true; });
  const std::wstring longText = std::wstring(150, L'w') + L"\nsecond\nthird\nfourth\nfifth\nsixth\nseventh";
  CMessageBoxDlg box(0x2024, 7, longText, L"Caption");
  script_->Then(ui::Step::Run(ui::Expect::Dialog(IDD_MESSAGE_BOX), [](ui::Modal& m) {
    m.dialog->Click(IDC_MSGBOX_CHECKOUT_MAJOR);
  }));
  script_->Then(Press(IDC_MSGBOX_BUTTON1));
  // The first showing ticks the check box and ends with Yes.
  EXPECT_EQ(box.DoModal(0), 6);
  EXPECT_EQ(box.GetCheckState(), 1);
  const ui::ShownRecord first = *script_->Last(ui::ShownKind::Dialog);

  // Only a press is queued for the second showing, so nothing is ticked this time.
  script_->Then(Press(IDC_MSGBOX_BUTTON2));
  EXPECT_EQ(box.DoModal(0), 7);
  EXPECT_EQ(box.GetCheckState(), 0);
  const ui::ShownRecord second = *script_->Last(ui::ShownKind::Dialog);
  EXPECT_FALSE(second.Control(IDC_MSGBOX_CHECKOUT_MAJOR)->checked);
  EXPECT_TRUE(second.Control(IDC_MSGBOX_CHECKOUT_MAJOR)->visible);
  // Equal box and control geometry shows the growth was applied once, from the template, and not
  // stacked on the first showing.
  EXPECT_EQ(second.geometry, first.geometry);
  for (int id : {IDC_MSGBOX_TEXT, IDC_MSGBOX_NUMBER, IDC_MSGBOX_CHECKOUT_MAJOR, IDC_MSGBOX_BUTTON1, IDC_MSGBOX_BUTTON2}) {
    EXPECT_EQ(second.Control(id)->geometry, first.Control(id)->geometry) << "control " << id;
  }
  EXPECT_EQ(second.Control(IDC_MSGBOX_NUMBER)->text, L"#7");
  // After two showings, the model still gives the number label its own font, with height -11.
  const std::optional<ui::Font>& font = box.Model().Get<ui::Static>(IDC_MSGBOX_NUMBER).OwnFont();
  ASSERT_TRUE(font.has_value());
  EXPECT_EQ(font->height, -11);
  EXPECT_TRUE(script_->Failures().empty());
}

}  // namespace message_box_dlg_test
}  // namespace
