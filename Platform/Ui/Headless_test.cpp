// Dialogs run modally by the headless backend: scripted answers in order across nested modals,
// records of what was shown, and failures that say what was shown instead of waiting.
#include "Platform/Ui/Headless.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"

namespace ui {
namespace {
namespace headless_test {

using DialogRunTest = HeadlessTest;

// A dialog in the manner of a header choice: radio buttons pick what OK means, a check-box list of
// candidates, OK enabled once a suitable row is selected.
struct ChoiceDialog {
  Dialog dlg{201, L"Choose Header for file : a.prt", {0, 0, 380, 141}};
  // Holds the id of the radio button last toggled. The dialog ends with this value when OK is
  // pressed, so a run returns 211 or 210, never 209. It stays -1 until onInit runs.
  int choice = -1;
  // The row whose change last reported it became selected. It stays -1 when no row was ever
  // selected.
  int chosenRow = -1;
  // Every list change, in the order the handler received it. The tests read changes by index, so
  // check, uncheck and selection events must keep their order.
  std::vector<ListItemChange> changes;

  ChoiceDialog() {
    dlg.AddStaticText(213, L"This File already exist. Please select:", {34, 10, 306, 10});
    dlg.AddRadioButton(211, L"Overwrite File in following Document", {34, 23, 185, 10}, true);
    dlg.AddRadioButton(210, L"Create a File for a New Document", {34, 49, 185, 10});
    ListView& list = dlg.AddListView(201, {34, 67, 338, 52}, {.checkBoxes = true, .fullRowSelect = true,
                                                              .singleSelection = true});
    // The trailing true makes OK the default button, so an Enter step presses it. That press is
    // ignored while onInit keeps OK disabled.
    dlg.AddPushButton(209, L"OK", {268, 123, 50, 14}, true);
    dlg.AddPushButton(IDCANCEL, L"Cancel", {322, 123, 50, 14});
    list.InsertColumn(-1, {L"Document ID", 80, Align::Left});
    list.InsertColumn(-1, {L"Status", 60, Align::Left});
    list.InsertRow(-1, {L"DOC-1", L"RELEASED"});
    list.InsertRow(-1, {L"DOC-2", L"UNDEFINED"});
    list.InsertRow(-1, {L"DOC-3", L"UNDER_CHANGE"});
    // OK starts disabled, so a Press on 209 fails until a radio toggle or a row selection enables
    // it. The record of what was shown captures this state right after onInit.
    dlg.onInit = [this](Dialog& d) {
      d.Get<Button>(209).Enable(false);
      d.Get<Button>(211).SetChecked(true);
      choice = 211;
    };
    // OK is enabled only while "Create" (210) was the last toggle; toggling 211 disables it again.
    // The toggled id becomes the result that OK will return.
    dlg.onCheckToggled = [this](Dialog& d, int id, bool) {
      choice = id;
      d.Get<Button>(209).Enable(id == 210);
    };
    // A newly selected row enables OK unless its Status column reads UNDER_CHANGE. With the rows
    // above, selecting row 1 (UNDEFINED) enables OK and selecting row 2 disables it.
    dlg.onListItemChanged = [this](Dialog& d, ListView& l, const ListItemChange& c) {
      changes.push_back(c);
      if (c.BecameSelected()) {
        chosenRow = c.row;
        d.Get<Button>(209).Enable(l.ItemText(c.row, 1) != L"UNDER_CHANGE");
      }
    };
    // Returning false leaves any other command to the dialog's own handling. This is how Cancel
    // and Escape still end the dialog with IDCANCEL.
    dlg.onCommand = [this](Dialog& d, int id) {
      if (id != 209) return false;
      d.EndDialog(choice);
      return true;
    };
  }
};

TEST_F(DialogRunTest, AListDialogIsAnsweredByCheckingAndSelectingRows) {
  OwnerWindow owner(L"Example Message");
  ChoiceDialog choice;
  const Expect dlg = Expect::Dialog(201, L"Choose Header for file : a.prt");
  // The steps are used in order: check rows 0 and 2, uncheck row 2, select row 1, then press OK.
  // The press works only because selecting row 1 enabled OK.
  Script()
      .Then(Step::CheckRows(dlg, 201, {0, 2}))
      .Then(Step::CheckRows(dlg, 201, {2}, false))
      .Then(Step::SelectRows(dlg, 201, {1}))
      .Then(Step::Press(dlg, 209));
  // The result is 211 because no radio button was toggled, so choice keeps the value onInit gave
  // it.
  EXPECT_EQ(choice.dlg.DoModal(owner.Hwnd()), 211);
  EXPECT_EQ(choice.chosenRow, 1);
  ListView& list = choice.dlg.Get<ListView>(201);
  EXPECT_TRUE(list.IsChecked(0));
  EXPECT_FALSE(list.IsChecked(2));
  // Three check changes, then the selection (and its focus).
  ASSERT_GE(choice.changes.size(), 4u);
  EXPECT_TRUE(choice.changes[0].CheckChanged());
  EXPECT_EQ(choice.changes[2].row, 2);
  // The third change is row 2 being unchecked, and its new state image is 1.
  EXPECT_EQ(choice.changes[2].newStateImage, 1);
  EXPECT_TRUE(choice.changes[3].BecameSelected());
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(Script().PendingSteps(), 0u);

  // What was shown: the state after on-init, with the rows as they were then.
  ASSERT_EQ(Script().Shown().size(), 1u);
  const ShownRecord& r = Script().Shown()[0];
  EXPECT_EQ(r.caption, L"Choose Header for file : a.prt");
  EXPECT_EQ(r.ownerCaption, L"Example Message");
  EXPECT_EQ(r.result, 211);
  ASSERT_NE(r.Control(209), nullptr);
  // The record still shows OK disabled and row 0 unchecked, although both changed later. It is a
  // snapshot taken when the dialog appeared, not at its end.
  EXPECT_FALSE(r.Control(209)->enabled);
  EXPECT_TRUE(r.Control(209)->isDefault);
  EXPECT_EQ(r.Control(209)->geometry, (Rect{268, 123, 50, 14}));
  EXPECT_TRUE(r.Control(211)->checked);
  // ChoiceDialog sets no font, so this face is the one the record carries when a dialog sets none.
  EXPECT_EQ(r.font.face, L"MS Sans Serif");
  ASSERT_NE(r.List(201), nullptr);
  ASSERT_EQ(r.List(201)->rows.size(), 3u);
  EXPECT_EQ(r.List(201)->rows[2].texts, (std::vector<std::wstring>{L"DOC-3", L"UNDER_CHANGE"}));
  EXPECT_FALSE(r.List(201)->rows[0].checked);
  EXPECT_EQ(r.List(201)->columns[1].header, L"Status");
}

TEST_F(DialogRunTest, RowTextColoursAreRecordedAsTheyWereWhenShown) {
  ChoiceDialog choice;
  ListView& list = choice.dlg.Get<ListView>(201);
  // Three colours are set at three moments: row 0 before DoModal, row 2 in onInit, and row 1 only
  // once Cancel is pressed.
  list.SetTextColour(0, 0x00C0C0C0u);  // before the dialog runs
  choice.dlg.onInit = [](Dialog& d) { d.Get<ListView>(201).SetTextColour(2, 0x000000FFu); };
  // Returning false here lets Cancel still end the dialog after the colour change.
  choice.dlg.onCommand = [](Dialog& d, int id) {
    // A change made once the dialog is shown is not part of what was shown.
    if (id == IDCANCEL) d.Get<ListView>(201).SetTextColour(1, 0x0000FF00u);
    return false;
  };
  Script().Then(Step::Press(Expect::Dialog(201), IDCANCEL));
  EXPECT_EQ(choice.dlg.DoModal(0), IDCANCEL);
  EXPECT_TRUE(Script().Failures().empty());
  ASSERT_EQ(Script().Shown().size(), 1u);
  const ListRecord* shown = Script().Shown()[0].List(201);
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->rows.size(), 3u);
  EXPECT_EQ(shown->rows[0].textColour, 0x00C0C0C0u);
  // Row 1 was recoloured only after the dialog was shown, so its record keeps the default colour.
  // The live list shown below does have the new colour.
  EXPECT_EQ(shown->rows[1].textColour, kDefaultTextColour);
  EXPECT_EQ(shown->rows[2].textColour, 0x000000FFu);
  EXPECT_EQ(list.TextColour(1), 0x0000FF00u);
}

TEST_F(DialogRunTest, AStepOnADisabledControlFailsWithTheReasonAndTheDialogShown) {
  ChoiceDialog choice;
  // No handler enables OK, so this press meets a disabled control.
  Script().Then(Step::Press(Expect::Dialog(201), 209));
  // The failure message must name the reason, the button's label and the dialog's caption.
  std::wstring message = FailureOf([&] { choice.dlg.DoModal(0); });
  EXPECT_TRUE(Contains(message, L"disabled")) << Utf8(message);
  EXPECT_TRUE(Contains(message, L"'OK'")) << Utf8(message);
  EXPECT_TRUE(Contains(message, L"'Choose Header for file : a.prt'")) << Utf8(message);
  EXPECT_EQ(Script().Failures().size(), 1u);
  // After the failure the dialog is no longer running and its window handle is cleared, so the
  // throw left nothing open.
  EXPECT_FALSE(choice.dlg.Running());
  EXPECT_EQ(choice.dlg.Hwnd(), 0);
}

// Dialogs of several apartment threads open at once are each a modal of their own thread: none is
// recorded as nested in another thread's, and each is answered by the script in turn.
TEST_F(DialogRunTest, DialogsOfSeveralThreadsAtOnceAreNotNestedInEachOther) {
  // Each of these three threads opens a dialog while the first thread's dialog is still open.
  constexpr int kOthers = 3;
  std::mutex mu;
  std::condition_variable changed;
  bool firstOpen = false;
  int othersDone = 0;
  // This first step runs on the first thread's dialog and holds it open. It waits until all other
  // threads have finished, up to ten seconds, so a broken hand-off cannot hang the test forever.
  Script().Then(Step::Run(Expect::Dialog(201), [&](Modal&) {
    // The first thread's dialog stays open until the other threads' dialogs have come and gone.
    std::unique_lock lock(mu);
    firstOpen = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return othersDone == kOthers; });
  }));
  // One Escape per other thread, then a last Escape that closes the first dialog once its Run step
  // returns. The total is kOthers + 1 cancelled dialogs.
  for (int i = 0; i < kOthers; ++i) Script().Then(Step::Escape(Expect::Dialog(201)));
  Script().Then(Step::Escape(Expect::Dialog(201)));
  std::atomic<int> cancelled{0};
  auto runDialog = [&] {
    ChoiceDialog choice;
    try {
      // A ScriptFailure is swallowed so one thread cannot end the process. The failure then shows
      // up in the cancelled count and in Failures().
      if (choice.dlg.DoModal(0) == IDCANCEL) ++cancelled;
    } catch (const ScriptFailure&) {
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    // Each dialog runs in a single-threaded apartment of its own thread, which is the condition
    // the test is about.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    runDialog();
    CoUninitialize();
  });
  for (int i = 0; i < kOthers; ++i)
    threads.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      {
        std::unique_lock lock(mu);
        // The other threads wait until the first dialog is open, so their dialogs overlap it in
        // time rather than following it.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return firstOpen; });
      }
      runDialog();
      std::lock_guard lock(mu);
      ++othersDone;
      changed.notify_all();
      CoUninitialize();
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(cancelled.load(), kOthers + 1);
  EXPECT_TRUE(Script().Failures().empty());
  const auto& shown = Script().Shown();
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(kOthers + 1));
  // Every record has depth 0. No dialog was counted as nested in another thread's open modal.
  for (const ShownRecord& r : shown) EXPECT_EQ(r.depth, 0) << WideToUtf8(r.Describe());
}

TEST_F(DialogRunTest, EscapeCancelsAndEnterPressesTheDefaultButton) {
  {
    ChoiceDialog choice;
    Script().Then(Step::Escape(Expect::Dialog(201)));
    // No handler takes IDCANCEL, so Escape ends the dialog through the default path with IDCANCEL.
    EXPECT_EQ(choice.dlg.DoModal(0), IDCANCEL);
  }
  {
    ChoiceDialog choice;
    // Enter while OK is disabled does nothing; after choosing "Create" it presses OK.
    Script()
        .Then(Step::Enter(Expect::Dialog(201)))
        .Then(Step::Press(Expect::Dialog(201), 210))
        .Then(Step::Enter(Expect::Dialog(201)));
    // Pressing the radio button 210 fires onCheckToggled, which enables OK and sets choice to 210.
    // The final Enter presses OK, which returns 210.
    EXPECT_EQ(choice.dlg.DoModal(0), 210);
  }
  EXPECT_TRUE(Script().Failures().empty());
}

TEST_F(DialogRunTest, TheCloseBoxStepReachesTheDialogAsWmCloseDoes) {
  ChoiceDialog choice;
  int closed = 0;
  // The handler ends the dialog itself and returns true, so 55, not IDCANCEL, is what DoModal
  // returns.
  choice.dlg.onCloseBox = [&](Dialog& d) {
    ++closed;
    d.EndDialog(55);
    return true;
  };
  Script().Then(Step::CloseBox(Expect::Dialog(201)));
  EXPECT_EQ(choice.dlg.DoModal(0), 55);
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(Script().Failures().empty());
}

// The record of a tree gives each row its depth, for rows put in out of order too (a child given to
// an earlier row after later rows came, one put first among its siblings).
TEST_F(DialogRunTest, ATreesRecordGivesEveryRowItsDepth) {
  Dialog d(3, L"Structure", {0, 0, 200, 150});
  d.AddPushButton(IDOK, L"OK", {}, true);
  TreeView& tree = d.AddTreeView(10, {});
  TreeItem a = tree.InsertItem(TVI_ROOT, L"a.asm");
  TreeItem b = tree.InsertItem(TVI_ROOT, L"b.asm");
  TreeItem b1 = tree.InsertItem(b, L"b1.prt");
  TreeItem a1 = tree.InsertItem(a, L"a1.asm");
  tree.InsertItem(a1, L"a11.prt");
  // TVI_FIRST puts a0.prt ahead of a1.asm among a.asm's children, even though it was inserted
  // after a1.asm and a1.asm's own child.
  tree.InsertItem(a, L"a0.prt", -1, -1, TVI_FIRST);
  tree.InsertItem(TVI_ROOT, L"first.prt", -1, -1, TVI_FIRST);
  TreeItem deep = b1;
  // This builds a chain of five levels below b1.prt, so the deepest row has depth 6.
  for (int i = 0; i < 5; ++i) deep = tree.InsertItem(deep, L"level" + std::to_wstring(i));
  Script().Then(Step::Enter(Expect::Dialog(3)));
  EXPECT_EQ(d.DoModal(0), IDOK);
  ASSERT_EQ(Script().Shown().size(), 1u);
  const TreeRecord* shown = Script().Shown()[0].Tree(10);
  ASSERT_NE(shown, nullptr);
  std::vector<std::wstring> rows;
  for (const TreeItemRecord& r : shown->items) rows.push_back(std::to_wstring(r.depth) + L" " + r.text);
  // The rows are listed in display order, a parent before its children. Each depth is counted from
  // the root, whatever order the rows were inserted in.
  EXPECT_EQ(rows, (std::vector<std::wstring>{L"0 first.prt", L"0 a.asm", L"1 a0.prt", L"1 a1.asm", L"2 a11.prt",
                                             L"0 b.asm", L"1 b1.prt", L"2 level0", L"3 level1", L"4 level2",
                                             L"5 level3", L"6 level4"}));
}

TEST_F(DialogRunTest, ANestedModalTakesTheNextStepsAndReturnsToItsOwner) {
  Dialog outer(1, L"Set Object Properties", {0, 0, 300, 180});
  outer.AddPushButton(IDOK, L"OK", {}, true);
  outer.AddPushButton(500, L"Browse...", {});
  // The edit folds input to upper case and keeps at most eight characters. The typed "manual-id-1"
  // is later replaced by the picked item.
  Edit& id = outer.AddEdit(501, {}, {.upperCase = true, .limit = 8});
  int innerResult = 0;
  int boxAnswer = 0;
  // Browse opens a second modal from inside the first one's command handler. That inner dialog's
  // OK opens a message box, giving three nested modals in all.
  outer.onCommand = [&](Dialog& d, int cmd) {
    if (cmd != 500) return false;
    Dialog inner(2, L"Pick Item", {});
    inner.AddPushButton(IDOK, L"OK", {}, true);
    TreeView& tree = inner.AddTreeView(10, {});
    tree.SetHeader({{L"Item", 80}, {L"Revision", 30}}, 10);
    TreeItem top = tree.InsertItem(TVI_ROOT, L"Items");
    tree.InsertItem(top, L"ITEM-7");
    std::wstring picked;
    // Picking a tree path fires this handler, and it sets the text used by the box and copied into
    // the outer edit.
    inner.onTreeSelectionChanged = [&](Dialog&, TreeView& t, TreeItem, TreeItem n) {
      picked = t.Node(n).text;
    };
    inner.onCommand = [&](Dialog& in, int c) {
      if (c != IDOK) return false;
      boxAnswer = MessageBox(in.Hwnd(), L"Use " + picked + L"?", L"Confirm", MB_YESNO | MB_ICONQUESTION);
      in.EndDialog(boxAnswer == IDYES ? IDOK : IDCANCEL);
      return true;
    };
    innerResult = inner.DoModal(d.Hwnd());
    if (innerResult == IDOK) d.Get<Edit>(501).SetText(picked);
    return true;
  };
  // One script serves all three nested modals, in the order they need their answers. Each Expect
  // checks that a step reaches the modal it was written for.
  Script()
      .Then(Step::Type(Expect::Dialog(1), 501, L"manual-id-1"))
      .Then(Step::Press(Expect::Dialog(1), 500))
      .Then(Step::PickTree(Expect::Dialog(2, L"Pick Item"), 10, {L"Items", L"ITEM-7"}))
      .Then(Step::Press(Expect::Dialog(2), IDOK))
      .Then(Step::Answer(Expect::Box(L"Confirm", L"Use ITEM-7?"), IDYES))
      .Then(Step::Run(Expect::Dialog(1), [](Modal& m) {
        // This runs after the inner dialog has closed and the picked text has replaced the typed
        // text.
        EXPECT_EQ(m.dialog->Get<Edit>(501).Text(), L"ITEM-7");
      }))
      .Then(Step::Enter(Expect::Dialog(1)));
  EXPECT_EQ(outer.DoModal(0), IDOK);
  EXPECT_EQ(innerResult, IDOK);
  EXPECT_EQ(boxAnswer, IDYES);
  EXPECT_EQ(id.Text(), L"ITEM-7");
  EXPECT_TRUE(Script().Failures().empty());

  const auto& shown = Script().Shown();
  ASSERT_EQ(shown.size(), 3u);
  // The recorded depth is the nesting level when each modal opened. The owner captions come from
  // the owner windows passed to DoModal and MessageBox.
  EXPECT_EQ(shown[0].depth, 0);
  EXPECT_EQ(shown[1].depth, 1);
  EXPECT_EQ(shown[2].depth, 2);
  EXPECT_EQ(shown[1].ownerCaption, L"Set Object Properties");
  EXPECT_EQ(shown[2].ownerCaption, L"Pick Item");
  EXPECT_EQ(shown[2].icon, Icon::Kind::Question);
  // The tree record holds the "Items" row and its one child, plus the header columns and height
  // passed to SetHeader.
  EXPECT_EQ(shown[1].Tree(10)->items.size(), 2u);
  EXPECT_EQ(shown[1].Tree(10)->columns, (std::vector<TreeColumn>{{L"Item", 80}, {L"Revision", 30}}));
  EXPECT_EQ(shown[1].Tree(10)->headerHeight, 10);
}

TEST_F(DialogRunTest, TypedTextInAScriptGoesThroughTheEditsRules) {
  Dialog dlg(3, L"Manual ID", {});
  dlg.AddEdit(5, {}, {.upperCase = true, .limit = 6});
  dlg.AddEdit(6, {}, {.password = true});
  dlg.AddPushButton(IDOK, L"OK", {}, true);
  // Typed text is filtered by the edit's own settings. "item-12345" becomes "ITEM-1": upper case,
  // cut to six characters.
  Script()
      .Then(Step::Type(Expect::Dialog(3), 5, L"item-12345"))
      .Then(Step::Type(Expect::Dialog(3), 6, L"pw"))
      .Then(Step::Run(Expect::Dialog(3), [](Modal& m) {
        EXPECT_EQ(m.dialog->Get<Edit>(5).Text(), L"ITEM-1");
        // Focus ends on the edit typed into last.
        EXPECT_EQ(m.dialog->FocusId(), 6);
      }))
      .Then(Step::Press(Expect::Dialog(3), IDOK));
  EXPECT_EQ(dlg.DoModal(0), IDOK);
  EXPECT_EQ(dlg.Get<Edit>(6).Text(), L"pw");
}

TEST_F(DialogRunTest, AnUnscriptedDialogFailsAtOnceNamingWhatItShows) {
  ChoiceDialog choice;
  // With an empty script the dialog fails as soon as it is shown, instead of waiting for input.
  std::wstring message = FailureOf([&] { choice.dlg.DoModal(0); });
  EXPECT_TRUE(Contains(message, L"no scripted answer")) << Utf8(message);
  EXPECT_TRUE(Contains(message, L"dialog 201 'Choose Header for file : a.prt'")) << Utf8(message);
  EXPECT_TRUE(Contains(message, L"'This File already exist. Please select:'")) << Utf8(message);
  ASSERT_EQ(Script().Failures().size(), 1u);
  // The shown record keeps the same message that the failure carried.
  EXPECT_EQ(Script().Shown().at(0).failure, message);
  EXPECT_FALSE(choice.dlg.Running());
}

TEST_F(DialogRunTest, AStepExpectingAnotherDialogFailsWithBothCaptions) {
  struct Case {
    Expect expect;
    std::wstring wanted;
  };
  const Case cases[] = {
      {Expect::Caption(L"Set Object Properties"), L"'Set Object Properties'"},
      {Expect::Dialog(206), L"dialog 206"},
      {Expect::Box(L"Confirm", L"Sure?"), L"'Sure?'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.wanted));
    // Reset clears the steps, records and failures of the earlier case, so each case starts from
    // an empty script.
    Script().Reset();
    ChoiceDialog choice;
    Script().Then(Step::Escape(c.expect));
    std::wstring message = FailureOf([&] { choice.dlg.DoModal(0); });
    EXPECT_TRUE(Contains(message, c.wanted)) << Utf8(message);
    EXPECT_TRUE(Contains(message, L"'Choose Header for file : a.prt'")) << Utf8(message);
    // A step for another modal is not consumed. The mismatch fails the modal and leaves the step
    // pending.
    EXPECT_EQ(Script().PendingSteps(), 1u);  // the step was not used
  }
}

TEST_F(DialogRunTest, AFailureInANestedModalUnwindsEveryModalAndIsRecordedOnce) {
  Dialog outer(1, L"Outer", {});
  outer.AddPushButton(7, L"Ask", {});
  // Returning true for every id means the outer dialog never ends itself. Only the failure of the
  // unscripted box gets it out.
  outer.onCommand = [](Dialog& d, int id) {
    if (id == 7) MessageBox(d.Hwnd(), L"Overwrite?", L"Download", MB_YESNO);
    return true;
  };
  Script().Then(Step::Press(Expect::Dialog(1), 7));
  std::wstring message = FailureOf([&] { outer.DoModal(0); });
  EXPECT_TRUE(Contains(message, L"'Overwrite?'")) << Utf8(message);
  // The failure is thrown from the inner box and unwinds the outer dialog too, yet it is counted
  // once.
  EXPECT_EQ(Script().Failures().size(), 1u);
  EXPECT_FALSE(outer.Running());
  // The outer dialog's record is marked as not having ended normally.
  EXPECT_FALSE(Script().Shown()[0].ended);
}

TEST_F(DialogRunTest, EventsPostedFromOutsideRunInsideTheModalLoop) {
  Dialog dlg(206, L"Set Object Properties", {});
  dlg.AddPushButton(IDOK, L"OK", {}, true);
  std::vector<std::wstring> events;
  Script()
      .Then(Step::Run(Expect::Dialog(206), [&](Modal& m) {
        // An outside component on another thread: a call into this apartment, then a command to
        // the dialog's window. Both arrive through this thread's queue while the dialog is open.
        HWND hwnd = m.dialog->Hwnd();
        DWORD self = GetCurrentThreadId();
        // The lambda runs on a separate thread and posts two items back to the dialog's thread: a
        // call, and a WM_COMMAND for IDOK.
        std::thread outside([&events, hwnd, self] {
          PostThreadCall(self, [&events] { events.push_back(L"query closed"); });
          PostMessage(hwnd, WM_COMMAND, IDOK, 0);
        });
        // The join guarantees both items are queued before the check below.
        outside.join();
        EXPECT_TRUE(events.empty());  // nothing runs until the modal loop dispatches
        // A callback may also open a modal of its own, answered by the next step.
        events.push_back(AnswerName(MessageBox(hwnd, L"Posted", L"From outside", MB_OKCANCEL)));
      }))
      .Then(Step::Answer(Expect::Box(L"From outside"), IDCANCEL));
  // IDOK comes from the posted WM_COMMAND. No script step presses a button of this dialog.
  EXPECT_EQ(dlg.DoModal(0), IDOK);
  // The box's own loop already ran the posted call.
  EXPECT_EQ(events, (std::vector<std::wstring>{L"query closed", L"Cancel"}));
  EXPECT_EQ(Script().PendingSteps(), 0u);
}

TEST_F(DialogRunTest, ADialogEndedDuringInitIsNeitherShownNorScripted) {
  Dialog dlg(9, L"Never shown", {});
  // Ending the dialog in onInit means nothing is shown. No step is consumed and no record is made,
  // but onClose still runs.
  dlg.onInit = [](Dialog& d) { d.EndDialog(42); };
  bool closed = false;
  dlg.onClose = [&](Dialog&) { closed = true; };
  EXPECT_EQ(dlg.DoModal(0), 42);
  EXPECT_TRUE(Script().Shown().empty());
  EXPECT_TRUE(closed);
  HWND gone;
  {
    OwnerWindow owner(L"gone");
    gone = owner.Hwnd();
  }
  // The owner's window was destroyed when its scope ended, so the handle is stale. DoModal refuses
  // it with -1.
  EXPECT_EQ(dlg.DoModal(gone), -1);
}

TEST_F(DialogRunTest, TreeMenuAndComboStepsReachTheDialogsHandlers) {
  Dialog dlg(5, L"Dependencies", {});
  TreeView& tree = dlg.AddTreeView(201, {});
  // The item texts hold tab-separated fields. The log keeps only the part before the first tab.
  TreeItem top = tree.InsertItem(TVI_ROOT, L"top.asm\tTop\t()");
  TreeItem part = tree.InsertItem(top, L"part.prt\tPart\t(uid-1)");
  tree.SetContextMenu(Menu{L"Oxa PDM", {{32776, L"Check In"}, {32797, L"Update..."}}});
  ListBox& combo = dlg.AddComboBox(7, {});
  combo.AddString(L"Major");
  combo.AddString(L"Minor");
  std::vector<std::wstring> log;
  dlg.onTreeSelectionChanged = [&](Dialog&, TreeView& t, TreeItem, TreeItem n) { log.push_back(L"sel " + t.Node(n).text.substr(0, t.Node(n).text.find(L'\t'))); };
  dlg.onMenuCommand = [&](Dialog& d, int, int target, int cmd) {
    log.push_back(L"menu " + std::to_wstring(cmd) + L" on " + std::to_wstring(target == part));
    if (cmd == 32797) d.EndDialog(IDOK);
  };
  dlg.onSelectionChanged = [&](Dialog& d, int id) { log.push_back(L"combo " + d.Get<ListBox>(id).Entry(d.Get<ListBox>(id).CurSel())); };
  const Expect e = Expect::Dialog(5);
  Script()
      .Then(Step::PickTree(e, 201, {L"top.asm"}))
      .Then(Step::ChooseEntry(e, 7, L"Minor"))
      .Then(Step::ChooseMenu(e, 201, part, L"Update..."));
  EXPECT_EQ(dlg.DoModal(0), IDOK);
  EXPECT_EQ(log, (std::vector<std::wstring>{L"sel top.asm", L"combo Minor", L"sel part.prt", L"menu 32797 on 1"}));

  Script().Reset();
  // The second name does not exist under "top.asm". The failure names the whole path joined with "
  // / ".
  Script().Then(Step::PickTree(e, 201, {L"top.asm", L"nothing"}));
  std::wstring message = FailureOf([&] { dlg.DoModal(0); });
  EXPECT_TRUE(Contains(message, L"top.asm / nothing")) << Utf8(message);
}

TEST_F(DialogRunTest, PopupMenusArePickedByEntryText) {
  // The last entry, Refresh, is one the menu marks as disabled. The separator still counts as an
  // entry in the record.
  Menu menu{L"Oxa PDM", {{32777, L"Check Out"}, MenuEntry::Separator(), {32799, L"Refresh", false, false}}};
  Script().Then(Step::ChoosePopup(Expect::Caption(L"Oxa PDM"), L"Check Out"));
  Script().Then(Step::Cancel(Expect::Caption(L"Oxa PDM")));
  EXPECT_EQ(TrackPopupMenu(menu, 0), 32777);
  // Cancelling a popup menu returns 0.
  EXPECT_EQ(TrackPopupMenu(menu, 0), 0);
  Script().Then(Step::ChoosePopup(Expect::Any(), L"Refresh"));
  std::wstring message = FailureOf([&] { TrackPopupMenu(menu, 0); });
  EXPECT_TRUE(Contains(message, L"disabled")) << Utf8(message);
  EXPECT_EQ(Script().Shown().back().menuEntries.size(), 3u);
}

TEST_F(DialogRunTest, FilePickersApplyTheirRulesToTheScriptedChoice) {
  FileDialog save;
  save.mode = FileDialog::Mode::Save;
  save.title = L"Save As";
  save.initialFolder = L"C:\\work";
  save.defaultExtension = L"xml";
  save.filters = {{L"XML files", L"*.xml"}, {L"All files", L"*.*"}};
  // The bare name "report" gets the initial folder and the default extension: C:\work plus report
  // plus .xml. The third argument sets the filter index.
  Script().Then(Step::PickFile(Expect::Caption(L"Save As"), {L"report"}, 1));
  ASSERT_TRUE(save.Show(0));
  EXPECT_EQ(save.Path(), L"C:\\work\\report.xml");
  EXPECT_EQ(save.filterIndex, 1);
  EXPECT_EQ(Script().Shown().back().kind, ShownKind::FileSave);
  EXPECT_EQ(Script().Shown().back().filters.size(), 2u);

  FileDialog open;
  open.title = L"Open";
  open.initialFolder = L"/data";
  // An absolute path is kept as given. A later Cancel returns false and clears the results.
  Script().Then(Step::PickFile(Expect::Caption(L"Open"), {L"/abs/a.prt"})).Then(Step::Cancel(Expect::Caption(L"Open")));
  ASSERT_TRUE(open.Show(0));
  EXPECT_EQ(open.results, std::vector<std::wstring>{L"/abs/a.prt"});
  EXPECT_FALSE(open.Show(0));
  EXPECT_TRUE(open.results.empty());

  Script().Then(Step::PickFile(Expect::Caption(L"Open"), {L"a", L"b"}));
  // Two names are refused while allowMultiple is off. With it on, each relative name is joined to
  // the initial folder, so a becomes /data/a.
  std::wstring message = FailureOf([&] { open.Show(0); });
  EXPECT_TRUE(Contains(message, L"one file only")) << Utf8(message);
  open.allowMultiple = true;
  Script().Then(Step::PickFile(Expect::Caption(L"Open"), {L"a", L"b"}));
  ASSERT_TRUE(open.Show(0));
  EXPECT_EQ(open.results, (std::vector<std::wstring>{L"/data/a", L"/data/b"}));

  FolderDialog folder;
  folder.title = L"Working Folder";
  folder.initialFolder = L"/home/u";
  // A relative folder name is joined to the initial folder, so cad becomes /home/u/cad. Escape
  // with Expect::Any cancels the second picker.
  Script().Then(Step::PickFolder(Expect::Caption(L"Working Folder"), L"cad")).Then(Step::Escape(Expect::Any()));
  ASSERT_TRUE(folder.Show(0));
  EXPECT_EQ(folder.result, L"/home/u/cad");
  EXPECT_FALSE(folder.Show(0));
  EXPECT_EQ(Script().Shown().back().kind, ShownKind::Folder);
}

}  // namespace
}  // namespace headless_test
}  // namespace ui
