/*
 * Tests MessageBox against the headless fixture's script: each test queues steps with
 * Script().Then, calls MessageBox, then checks what the script recorded in Shown, Failures and
 * PendingSteps. Script().Reset() between cases clears earlier steps and records, so each case sees
 * only its own box. The cases cover every button set, the Enter and Escape keys, unscripted or
 * mismatched boxes, types the model rejects, and a process with no test backend.
 */
#include "Platform/Ui/MessageBox.h"

#include <gtest/gtest.h>

#include "Platform/Ui/testsupport/UiTestFixture.h"

namespace ui {
namespace {
namespace message_box_test {

using MessageBoxTest = HeadlessTest;

// One row per button set: the type passed in, the answers and labels the box must show left to
// right, the scripted answer, and the icon, default answer and modality the record must carry.
struct BoxCase {
  UINT type;
  std::vector<int> buttons;
  std::vector<std::wstring> labels;
  int answer;
  Icon::Kind icon;
  int defaultAnswer;
  Modality modality;
};

TEST_F(MessageBoxTest, EveryButtonSetIsAnsweredByTheScriptAndRecorded) {
  const BoxCase cases[] = {
      {MB_OK | MB_ICONHAND, {IDOK}, {L"OK"}, IDOK, Icon::Kind::Error, IDOK, Modality::Application},
      {MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2, {IDOK, IDCANCEL}, {L"OK", L"Cancel"}, IDCANCEL,
       Icon::Kind::Question, IDCANCEL, Modality::Application},
      {MB_ABORTRETRYIGNORE | MB_ICONEXCLAMATION | MB_DEFBUTTON3 | MB_SYSTEMMODAL, {IDABORT, IDRETRY, IDIGNORE},
       {L"Abort", L"Retry", L"Ignore"}, IDIGNORE, Icon::Kind::Warning, IDIGNORE, Modality::System},
      {MB_YESNOCANCEL | MB_ICONASTERISK | MB_TASKMODAL, {IDYES, IDNO, IDCANCEL}, {L"Yes", L"No", L"Cancel"},
       IDNO, Icon::Kind::Information, IDYES, Modality::Task},
      {MB_YESNO | MB_DEFBUTTON2 | MB_SETFOREGROUND | MB_TOPMOST, {IDYES, IDNO}, {L"Yes", L"No"}, IDYES,
       Icon::Kind::None, IDNO, Modality::Application},
      {MB_RETRYCANCEL | MB_ICONERROR, {IDRETRY, IDCANCEL}, {L"Retry", L"Cancel"}, IDRETRY, Icon::Kind::Error,
       IDRETRY, Modality::Application},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, {IDCANCEL, IDTRYAGAIN, IDCONTINUE},
       {L"Cancel", L"Try Again", L"Continue"}, IDTRYAGAIN, Icon::Kind::None, IDCONTINUE, Modality::Application},
      {MB_CANCELTRYCONTINUE, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, {L"Cancel", L"Try Again", L"Continue"},
       IDCONTINUE, Icon::Kind::None, IDCANCEL, Modality::Application},
  };
  OwnerWindow owner(L"Example Message");
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.type);
    Script().Reset();
    Script().Then(Step::Answer(Expect::Box(L"Caption", L"Text"), c.answer));
    // The scripted Answer step supplies the return value, so a match shows the answer passed
    // through the backend unchanged.
    EXPECT_EQ(MessageBox(owner.Hwnd(), L"Text", L"Caption", c.type), c.answer);
    ASSERT_EQ(Script().Shown().size(), 1u);
    const ShownRecord& r = Script().Shown()[0];
    EXPECT_EQ(r.kind, ShownKind::MessageBox);
    EXPECT_EQ(r.caption, L"Caption");
    EXPECT_EQ(r.text, L"Text");
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.buttons, c.buttons);
    EXPECT_EQ(r.buttonLabels, c.labels);
    EXPECT_EQ(r.icon, c.icon);
    EXPECT_EQ(r.defaultAnswer, c.defaultAnswer);
    EXPECT_EQ(r.modality, c.modality);
    EXPECT_EQ(r.owner, owner.Hwnd());
    EXPECT_EQ(r.ownerCaption, L"Example Message");
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.result, c.answer);
    EXPECT_TRUE(Script().Failures().empty());
  }
}

TEST_F(MessageBoxTest, EnterGivesTheDefaultButtonAndEscapeCancelsOnlyWhereABoxCan) {
  struct KeyCase {
    UINT type;
    bool enter;
    int expected;  // 0: the key does nothing and the box waits for the next step
  };
  // MB_YESNO | MB_DEFBUTTON3 asks for the third of two buttons, so DefaultAnswer falls back to
  // IDYES; Escape closes only a box with Cancel or an OK-only box.
  const KeyCase cases[] = {
      {MB_YESNOCANCEL | MB_DEFBUTTON2, true, IDNO},
      {MB_YESNO | MB_DEFBUTTON3, true, IDYES},  // past the last button: the first
      {MB_OK, false, IDOK},
      {MB_OKCANCEL, false, IDCANCEL},
      {MB_CANCELTRYCONTINUE, false, IDCANCEL},
      {MB_YESNO, false, 0},
      {MB_ABORTRETRYIGNORE, false, 0},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.type);
    Script().Reset();
    Script().Then(c.enter ? Step::Enter(Expect::Box(L"C")) : Step::Escape(Expect::Box(L"C")));
    int answer = c.expected;
    // When the key does nothing, a second step answers with the last button so the call can
    // return; PendingSteps of 0 then shows both steps were used.
    if (c.expected == 0) {
      answer = MessageBoxModel{L"t", L"C", c.type}.Buttons().back();
      Script().Then(Step::Answer(Expect::Box(L"C"), answer));
    }
    EXPECT_EQ(MessageBox(0, L"t", L"C", c.type), answer);
    EXPECT_EQ(Script().PendingSteps(), 0u);
  }
}

// No step is queued; the failure message FailureOf captures must give the reason and quote caption
// and text, be the only failure, and be stored on the shown record.
TEST_F(MessageBoxTest, AnUnscriptedBoxFailsAtOnceNamingItsCaptionAndText) {
  std::wstring message =
      FailureOf([] { MessageBox(0, L"You are not connected to Oxa PDM", L"Example Temporary Message", MB_OK); });
  EXPECT_TRUE(Contains(message, L"no scripted answer")) << Utf8(message);
  EXPECT_TRUE(Contains(message, L"'Example Temporary Message'")) << Utf8(message);
  EXPECT_TRUE(Contains(message, L"'You are not connected to Oxa PDM'")) << Utf8(message);
  ASSERT_EQ(Script().Failures().size(), 1u);
  EXPECT_EQ(Script().Failures()[0], message);
  EXPECT_EQ(Script().Shown().at(0).failure, message);
}

// Four mismatches in turn: wrong caption, wrong text, an answer the box does not offer, and a
// Press step a message box cannot perform; each message names both sides.
TEST_F(MessageBoxTest, AStepForAnotherBoxOrAButtonTheBoxLacksFailsWithBothSides) {
  Script().Then(Step::Answer(Expect::Box(L"Expected caption"), IDOK));
  std::wstring message = FailureOf([] { MessageBox(0, L"text", L"Shown caption", MB_OK); });
  EXPECT_TRUE(Contains(message, L"'Expected caption'")) << Utf8(message);
  EXPECT_TRUE(Contains(message, L"'Shown caption'")) << Utf8(message);

  Script().Reset();
  Script().Then(Step::Answer(Expect::Box(L"C", L"other text"), IDOK));
  message = FailureOf([] { MessageBox(0, L"shown text", L"C", MB_OK); });
  EXPECT_TRUE(Contains(message, L"'other text'") && Contains(message, L"'shown text'")) << Utf8(message);

  Script().Reset();
  Script().Then(Step::Answer(Expect::Box(L"C"), IDYES));
  message = FailureOf([] { MessageBox(0, L"t", L"C", MB_OKCANCEL); });
  EXPECT_TRUE(Contains(message, L"answer Yes") && Contains(message, L"OK, Cancel")) << Utf8(message);

  Script().Reset();
  Script().Then(Step::Press(Expect::Any(), IDOK));
  message = FailureOf([] { MessageBox(0, L"t", L"C", MB_OK); });
  EXPECT_TRUE(Contains(message, L"cannot be done")) << Utf8(message);
}

TEST_F(MessageBoxTest, AnUnknownTypeOrADestroyedOwnerShowsNothingAndAnswersZero) {
  // 0x7 is a button code above MB_CANCELTRYCONTINUE and 0x50 an icon code above MB_ICONASTERISK,
  // so Valid rejects both, as it does both modality bits.
  EXPECT_EQ(MessageBox(0, L"t", L"C", 0x7), 0);
  EXPECT_EQ(MessageBox(0, L"t", L"C", MB_OK | 0x50), 0);
  EXPECT_EQ(MessageBox(0, L"t", L"C", MB_SYSTEMMODAL | MB_TASKMODAL), 0);
  // The owner window is destroyed when the inner scope ends, so its handle no longer names a
  // window and IsWindow rejects it.
  HWND gone;
  {
    OwnerWindow owner(L"gone");
    gone = owner.Hwnd();
  }
  EXPECT_EQ(MessageBox(gone, L"t", L"C", MB_OK), 0);
  // None of these calls reaches the backend, so nothing is recorded and nothing fails.
  EXPECT_TRUE(Script().Shown().empty());
  EXPECT_TRUE(Script().Failures().empty());
}

TEST_F(MessageBoxTest, WithoutABackendSetEveryBoxFailsInsteadOfWaiting) {
  scope_.reset();  // back to the process's default backend, which has no script
  // The default backend throws ScriptFailure instead of waiting for input that never comes.
  EXPECT_THROW(MessageBox(0, L"t", L"C", MB_OK), ScriptFailure);
}

}  // namespace
}  // namespace message_box_test
}  // namespace ui
