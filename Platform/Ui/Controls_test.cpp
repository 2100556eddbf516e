// The control models and their widget rules, driven directly (no backend involved).
#include "Platform/Ui/Controls.h"

#include <gtest/gtest.h>

#include "Platform/Ui/Dialog.h"
#include "Platform/Ui/MessageBox.h"

namespace ui {
namespace {
namespace controls_test {

// Every case first fills the edit with "old content", which no expected text keeps, so typing
// replaces the whole text. The style then shapes what was typed: upperCase also raises the
// accented letter, limit 5 cuts "abcdefgh" to "abcde", both together turn "item-1" into "ITE", a
// single-line edit keeps only what comes before the first line break, and a password edit keeps
// the real text but shows one '*' per character.
TEST(EditRules, TypedTextGoesThroughTheEditsStyle) {
  struct Case {
    EditStyle style;
    std::wstring typed;
    std::wstring text;
    std::wstring shown;
  };
  const Case cases[] = {
      {{}, L"Mixed Case 1", L"Mixed Case 1", L"Mixed Case 1"},
      {{.upperCase = true}, L"abc-\u00e4x9", L"ABC-\u00c4X9", L"ABC-\u00c4X9"},
      {{.limit = 5}, L"abcdefgh", L"abcde", L"abcde"},
      {{.limit = 5}, L"abc", L"abc", L"abc"},
      {{.upperCase = true, .limit = 3}, L"item-1", L"ITE", L"ITE"},
      {{}, L"one\ntwo", L"one", L"one"},
      {{}, L"one\r\ntwo", L"one", L"one"},
      {{.multiLine = true}, L"one\r\ntwo", L"one\r\ntwo", L"one\r\ntwo"},
      {{.password = true}, L"secret", L"secret", L"******"},
  };
  for (const Case& c : cases) {
    // The trace names the typed text, so a failing case shows which row of the table it came from.
    SCOPED_TRACE(Utf8(c.typed));
    // A new edit for each case keeps one case's style and text out of the next.
    Edit edit(5, {}, c.style);
    edit.SetText(L"old content");
    edit.Type(c.typed);
    EXPECT_EQ(edit.Text(), c.text);
    EXPECT_EQ(edit.DisplayText(), c.shown);
  }
}

// SetText stores text as given, ignoring upperCase and the limit of 2, which only shape typing.
// Typing into a read-only, a disabled or a hidden edit is refused with ActionRefused.
TEST(EditRules, CodeSetsTextAsGivenButAPersonCannotTypeIntoALockedEdit) {
  Edit edit(5, {}, {.upperCase = true, .limit = 2});
  edit.SetText(L"lower and long");
  EXPECT_EQ(edit.Text(), L"lower and long");

  Edit readOnly(6, {}, {.readOnly = true});
  readOnly.SetText(L"kept");
  EXPECT_THROW(readOnly.Type(L"x"), ActionRefused);
  Edit disabled(7, {}, {});
  disabled.Enable(false);
  EXPECT_THROW(disabled.Type(L"x"), ActionRefused);
  Edit hidden(8, {}, {});
  hidden.Show(false);
  EXPECT_THROW(hidden.Type(L"x"), ActionRefused);
  // A refused Type leaves the text untouched: the read-only edit still holds "kept", and the
  // disabled one, never given text, is still empty.
  EXPECT_EQ(readOnly.Text(), L"kept");
  EXPECT_EQ(disabled.Text(), L"");
}

// Two radio groups: 211 starts the first, which also takes 212 and 210; the check box 300 starts
// the second, which holds 301 and 302. The ids are out of numeric order, and group membership
// follows the order of adding, not the ids.
class RadioDialog : public ::testing::Test {
 protected:
  RadioDialog() : dlg(201, L"Choose", {0, 0, 380, 141}) {
    dlg.AddRadioButton(211, L"Overwrite", {}, true);
    dlg.AddRadioButton(212, L"Use existing", {});
    dlg.AddRadioButton(210, L"Create", {});
    dlg.AddCheckBox(300, L"Option", {}).SetGroupStart(true);
    dlg.AddRadioButton(301, L"Second group A", {});
    dlg.AddRadioButton(302, L"Second group B", {});
    // Both handlers only record what they get, so the tests can compare the exact sequence of
    // toggles and commands.
    dlg.onCheckToggled = [this](Dialog&, int id, bool checked) { toggles.emplace_back(id, checked); };
    dlg.onCommand = [this](Dialog&, int id) {
      commands.push_back(id);
      return true;
    };
  }
  // Get<Button> throws if the id is missing or is not a button, so a wrong id fails the test
  // instead of reading some other control.
  bool Checked(int id) { return dlg.Get<Button>(id).Checked(); }

  Dialog dlg;
  std::vector<std::pair<int, bool>> toggles;
  std::vector<int> commands;
};

// 211 starts unchecked, since the true in the fixture marks a group start, so each click checks
// its button. Clicking 301 leaves the first group alone, and clicking 210 clears 211 without any
// toggle report for the button that lost its check.
TEST_F(RadioDialog, ARadioButtonExcludesTheOthersOfItsGroupOnly) {
  dlg.Click(211);
  dlg.Click(301);
  dlg.Click(210);
  EXPECT_FALSE(Checked(211));
  EXPECT_FALSE(Checked(212));
  EXPECT_TRUE(Checked(210));
  EXPECT_TRUE(Checked(301));
  EXPECT_FALSE(Checked(302));
  EXPECT_EQ(toggles, (std::vector<std::pair<int, bool>>{{211, true}, {301, true}, {210, true}}));
  // Every click, radio buttons included, reaches onCommand.
  EXPECT_EQ(commands, (std::vector<int>{211, 301, 210}));
  // Clicking the checked one changes nothing but still reports the click.
  dlg.Click(210);
  EXPECT_TRUE(Checked(210));
  EXPECT_EQ(toggles.size(), 3u);
  EXPECT_EQ(commands.size(), 4u);
}

// Checking by code clears the other radios of the group, as 212 is cleared when 211 is checked,
// and CheckRadioButton leaves 212 as the one checked; neither path calls onCheckToggled.
// RadioGroup counts radio buttons only: 212's group holds 211, 212 and 210, while 302's holds 301
// and 302 but not the check box 300 that starts it.
TEST_F(RadioDialog, CheckingByCodeKeepsTheGroupExclusiveWithoutNotifying) {
  dlg.Get<Button>(212).SetChecked(true);
  dlg.Get<Button>(211).SetChecked(true);
  EXPECT_TRUE(Checked(211));
  EXPECT_FALSE(Checked(212));
  dlg.CheckRadioButton(210, 212, 212);
  EXPECT_FALSE(Checked(211));
  EXPECT_TRUE(Checked(212));
  EXPECT_TRUE(toggles.empty());
  EXPECT_EQ(dlg.RadioGroup(212).size(), 3u);
  EXPECT_EQ(dlg.RadioGroup(302).size(), 2u);
}

// A check box flips on each click and reports its new state both times. Clicking a disabled,
// hidden or unknown control throws ActionRefused, and the refused click leaves 212 unchecked.
TEST_F(RadioDialog, ACheckBoxTogglesAndADisabledOrHiddenButtonCannotBeClicked) {
  dlg.Click(300);
  dlg.Click(300);
  EXPECT_EQ(toggles, (std::vector<std::pair<int, bool>>{{300, true}, {300, false}}));
  dlg.Get<Button>(212).Enable(false);
  EXPECT_THROW(dlg.Click(212), ActionRefused);
  dlg.Get<Button>(210).Show(false);
  EXPECT_THROW(dlg.Click(210), ActionRefused);
  EXPECT_THROW(dlg.Click(999), ActionRefused);
  EXPECT_FALSE(Checked(212));
}

// Enter goes to the default button, or to IDOK when there is none, and Escape goes to IDCANCEL; a
// disabled target makes the key do nothing, which leaves Ended() false and EndCode() 0.
TEST(DialogKeys, EnterPressesTheDefaultButtonAndEscapeIsCancel) {
  struct Case {
    const char* name;
    bool haveDefault;      // button 209 is the default
    bool defaultEnabled;
    bool cancelEnabled;
    bool enter;
    // ended and code are what Ended() and EndCode() must report afterwards; code 0 goes with a
    // dialog that never ended.
    bool ended;
    int code;
  };
  const Case cases[] = {
      {"enter presses the default", true, true, true, true, true, 209},
      {"enter with a disabled default does nothing", true, false, true, true, false, 0},
      {"enter without a default is IDOK", false, true, true, true, true, IDOK},
      {"escape ends with IDCANCEL", true, true, true, false, true, IDCANCEL},
      {"escape with a disabled Cancel does nothing", true, true, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dialog dlg(201, L"Keys", {});
    dlg.AddPushButton(209, L"OK", {}, c.haveDefault);
    dlg.AddPushButton(IDCANCEL, L"Cancel", {});
    dlg.Get<Button>(209).Enable(c.defaultEnabled);
    dlg.Get<Button>(IDCANCEL).Enable(c.cancelEnabled);
    // Only 209 is claimed; any other command falls to the built-in handling, where IDOK and
    // IDCANCEL end the dialog with their own id. That is how the no-default case and the Escape
    // case end.
    dlg.onCommand = [](Dialog& d, int id) {
      if (id != 209) return false;
      d.EndDialog(209);
      return true;
    };
    if (c.enter) dlg.PressEnter();
    else dlg.PressEscape();
    EXPECT_EQ(dlg.Ended(), c.ended);
    EXPECT_EQ(dlg.EndCode(), c.code);
  }
}

// Escape still arrives as the IDCANCEL command, and this handler ends the dialog on every command,
// turning any id but 1 into IDNO, so the end code is IDNO rather than IDCANCEL.
TEST(DialogKeys, AHandlerMayGiveEscapeItsOwnEndCode) {
  // A yes/no box made as a dialog: its second button is "No", and Escape means that button.
  Dialog dlg(105, L"Question", {});
  dlg.AddPushButton(1, L"Yes", {}, true);
  dlg.AddPushButton(2, L"No", {});
  dlg.onCommand = [](Dialog& d, int id) {
    d.EndDialog(id == 1 ? IDYES : IDNO);
    return true;
  };
  dlg.PressEscape();
  EXPECT_EQ(dlg.EndCode(), IDNO);
}

// Control ids must be unique within a dialog, except IDC_STATIC, which both labels share.
// Get<Edit>(1) throws out_of_range because control 1 is a button, just as it does for an absent
// id. SetDefaultButton moves the mark, so button 1 loses it and only 3 is the default.
TEST(DialogModel, IdsAreUniqueAndControlsAreFoundByIdAndClass) {
  Dialog dlg(1, L"d", {});
  dlg.AddPushButton(1, L"OK", {}, true);
  dlg.AddPushButton(3, L"Other", {});
  dlg.AddStaticText(IDC_STATIC, L"label 1", {});
  dlg.AddStaticText(IDC_STATIC, L"label 2", {});
  EXPECT_THROW(dlg.AddEdit(1, {}), std::invalid_argument);
  EXPECT_THROW(dlg.Get<Edit>(1), std::out_of_range);
  EXPECT_THROW(dlg.Get<Edit>(42), std::out_of_range);
  dlg.SetDefaultButton(3);
  EXPECT_FALSE(dlg.Get<Button>(1).IsDefault());
  EXPECT_EQ(dlg.DefaultButton(), &dlg.Get<Button>(3));
}

// dlg is declared before list, so it is built before the initializer of list calls AddListView on
// it; list refers to a control the dialog owns. The list has check boxes, two columns and three
// rows, "D0" to "D2", each with revision "A".
class ListDialog : public ::testing::Test {
 protected:
  ListDialog() : dlg(201, L"List", {}), list(dlg.AddListView(201, {34, 67, 338, 52}, {.checkBoxes = true})) {
    list.InsertColumn(-1, {L"Document ID", 80, Align::Left});
    list.InsertColumn(-1, {L"Revision", 40, Align::Right});
    for (int i = 0; i < 3; ++i) list.InsertRow(-1, {L"D" + std::to_wstring(i), L"A"});
    dlg.onListItemChanged = [this](Dialog&, ListView&, const ListItemChange& c) { changes.push_back(c); };
  }
  Dialog dlg;
  ListView& list;
  std::vector<ListItemChange> changes;
};

// State image 1 means unchecked and 2 means checked. UserCheck reports its change, SetCheck to the
// state a row already has reports nothing, and SetSelected reports a selection change with no
// check change, so exactly two notifications arrive.
TEST_F(ListDialog, CheckAndSelectionChangesNotifyWithOldAndNewState) {
  EXPECT_EQ(list.StateImage(0), 1);  // rows of a check-box list start unchecked
  list.UserCheck(1, true);
  list.SetCheck(1, true);  // no change, no notification
  list.SetSelected(2, true);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].row, 1);
  EXPECT_TRUE(changes[0].CheckChanged());
  EXPECT_EQ(changes[0].oldStateImage, 1);
  EXPECT_EQ(changes[0].newStateImage, 2);
  EXPECT_EQ(changes[1].row, 2);
  EXPECT_TRUE(changes[1].BecameSelected());
  EXPECT_FALSE(changes[1].CheckChanged());
  EXPECT_TRUE(list.IsChecked(1));
}

// With single selection, picking row 2 while row 0 is selected reports row 0's loss first and then
// row 2's gain; ASSERT_GE leaves room for further notifications such as focus moves. Asking for
// two rows, or for a row that does not exist, is refused.
TEST_F(ListDialog, SingleSelectionDeselectsTheOtherRowFirst) {
  ListViewStyle style = list.Style();
  style.singleSelection = true;
  list.SetStyle(style);
  list.UserSelect({0});
  changes.clear();
  list.UserSelect({2});
  ASSERT_GE(changes.size(), 2u);
  EXPECT_EQ(changes[0].row, 0);
  EXPECT_TRUE(changes[0].BecameDeselected());
  EXPECT_EQ(changes[1].row, 2);
  EXPECT_TRUE(changes[1].BecameSelected());
  EXPECT_EQ(list.SelectedRows(), std::vector<int>{2});
  EXPECT_EQ(list.FocusedRow(), 2);
  EXPECT_THROW(list.UserSelect({0, 1}), ActionRefused);
  EXPECT_THROW(list.UserSelect({7}), ActionRefused);
}

// A person selecting several rows: the rows not asked for lose their selection first (in row
// order), then the rows asked for are selected in the order given (a row given twice once), and the
// last one given takes the focus.
TEST_F(ListDialog, SelectingSeveralRowsDeselectsTheOthersThenSelectsInTheOrderGiven) {
  // Rows "E0" to "E2" become rows 3 to 5, and the first selection leaves rows 1 and 4 selected,
  // with 4, the last one given, focused.
  for (int i = 0; i < 3; ++i) list.InsertRow(-1, {L"E" + std::to_wstring(i), L"B"});
  list.UserSelect({1, 4});
  changes.clear();
  list.UserSelect({5, 0, 5, 2});
  // Each change becomes a code: the row, then "+" or "-" for gaining or losing selection, then "f"
  // or "u" for gaining or losing focus. So rows 1 and 4 lose selection, rows 5, 0 and 2 gain it
  // with the repeated 5 dropped, and the focus leaves 4 for 2.
  std::vector<std::wstring> seen;
  for (const ListItemChange& c : changes)
    seen.push_back(std::to_wstring(c.row) + (c.BecameSelected() ? L"+" : c.BecameDeselected() ? L"-" : L"") +
                   (c.newFocused && !c.oldFocused ? L"f" : c.oldFocused && !c.newFocused ? L"u" : L""));
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"1-", L"4-", L"5+", L"0+", L"2+", L"4u", L"2f"}));
  // SelectedRows lists rows in row order, not in the order they were selected.
  EXPECT_EQ(list.SelectedRows(), (std::vector<int>{0, 2, 5}));
  EXPECT_EQ(list.FocusedRow(), 2);
  // None: every selection goes.
  list.UserSelect({});
  EXPECT_TRUE(list.SelectedRows().empty());
}

// The handler calls SetCheck from inside its own notification. Five changes arrive: row 0 checked,
// row 0 unchecked by the person, row 0 checked again by the handler, then row 1 checked and
// unchecked.
TEST_F(ListDialog, AHandlerCanPutACheckMarkBackWhileBeingNotified) {
  // A fixed first row: whatever unchecks it is undone at once.
  dlg.onListItemChanged = [this](Dialog&, ListView& l, const ListItemChange& c) {
    changes.push_back(c);
    if (c.CheckChanged() && c.row == 0 && c.newStateImage != 2) l.SetCheck(0, true);
  };
  list.SetCheck(0, true);
  list.UserCheck(0, false);
  list.UserCheck(1, true);
  list.UserCheck(1, false);
  EXPECT_TRUE(list.IsChecked(0));
  EXPECT_FALSE(list.IsChecked(1));
  EXPECT_EQ(changes.size(), 5u);
}

// Inserting a column at 1 pushes the "A" texts to column 2 and leaves the new cells empty;
// deleting column 0 shifts everything one to the left, so "RELEASED" and "A" end up in columns 0
// and 1. ItemText past the last column gives an empty text, while Row past the last row throws.
TEST_F(ListDialog, ColumnsAndRowsKeepTheirTextsAcrossEdits) {
  list.InsertColumn(1, {L"Status", 50, Align::Center});
  EXPECT_EQ(list.ItemText(0, 1), L"");
  EXPECT_EQ(list.ItemText(0, 2), L"A");
  list.SetItemText(0, 1, L"RELEASED");
  list.DeleteColumn(0);
  EXPECT_EQ(list.Columns()[0].header, L"Status");
  EXPECT_EQ(list.ItemText(0, 0), L"RELEASED");
  EXPECT_EQ(list.ItemText(0, 1), L"A");
  EXPECT_EQ(list.ItemText(0, 9), L"");
  EXPECT_THROW(list.Row(3), std::out_of_range);
  // Inserting at 0 with image 4 and data 42 moves the old rows down by one, and the old row 0
  // keeps its "A" as row 1.
  list.InsertRow(0, {L"first"}, 4, std::any(42));
  EXPECT_EQ(std::any_cast<int>(list.Data(0)), 42);
  EXPECT_EQ(list.Row(0).image, 4);
  EXPECT_EQ(list.ItemText(1, 1), L"A");
  // A style without check boxes leaves rows at state image 0, where a check-box list starts them
  // at 1.
  list.SetStyle({});
  EXPECT_EQ(list.StateImage(0), 0);
}

TEST_F(ListDialog, ARowKeepsItsTextColourAcrossEditsAndMoves) {
  // A row reports kDefaultTextColour until it is given a colour of its own.
  const std::uint32_t grey = 0x00C0C0C0u;
  EXPECT_EQ(list.TextColour(0), kDefaultTextColour);  // a new row takes the list's own colour
  list.SetTextColour(1, grey);
  list.SetTextColour(2, 0x00000000u);  // black is a colour of its own, not the default
  // Text, image, check, selection and column edits leave the colour as it is.
  list.SetItemText(1, 0, L"changed");
  list.SetItemImage(1, 3);
  list.UserCheck(1, true);
  list.UserSelect({1});
  list.InsertColumn(0, {L"Status", 50, Align::Left});
  list.DeleteColumn(1);
  list.SetStyle({});
  EXPECT_EQ(list.TextColour(1), grey);
  EXPECT_EQ(list.TextColour(2), 0x00000000u);
  EXPECT_EQ(list.TextColour(0), kDefaultTextColour);
  // The colour stays with its row when rows are inserted or deleted before it.
  list.InsertRow(0, {L"new"});
  EXPECT_EQ(list.TextColour(0), kDefaultTextColour);
  EXPECT_EQ(list.TextColour(2), grey);
  EXPECT_EQ(list.TextColour(3), 0x00000000u);
  // Row 1 is the old row 0 here, so deleting it moves grey back to row 1.
  list.DeleteRow(1);
  EXPECT_EQ(list.TextColour(1), grey);
  // Setting kDefaultTextColour returns the row to the list's own colour.
  list.SetTextColour(1, kDefaultTextColour);
  EXPECT_EQ(list.TextColour(1), kDefaultTextColour);
  // Rows that do not exist are refused, as for the other row settings.
  EXPECT_THROW(list.SetTextColour(3, grey), std::out_of_range);
  // A negative row is refused just like one past the end.
  EXPECT_THROW(list.SetTextColour(-1, grey), std::out_of_range);
  EXPECT_THROW(list.TextColour(3), std::out_of_range);
}

// b is appended, a goes first through TVI_FIRST, and c goes after a, which gives the order a, c,
// b. Walk lists items depth first with each parent before its children, and top has depth 0.
// FindPath matches top by "top.asm" even though its text goes on after a tab, and it gives 0 when
// any step is missing; 0 also means there is no next sibling.
TEST(TreeModel, ItemsKeepOrderAndPickingExpandsTheParentsAndNotifies) {
  Dialog dlg(1, L"Tree", {});
  TreeView& tree = dlg.AddTreeView(201, {});
  std::vector<std::pair<TreeItem, TreeItem>> changes;
  dlg.onTreeSelectionChanged = [&](Dialog&, TreeView&, TreeItem o, TreeItem n) { changes.emplace_back(o, n); };
  TreeItem top = tree.InsertItem(TVI_ROOT, L"top.asm\tDesc\t()", 2, 2);
  TreeItem b = tree.InsertItem(top, L"b.prt");
  TreeItem a = tree.InsertItem(top, L"a.prt", -1, -1, TVI_FIRST);
  TreeItem c = tree.InsertItem(top, L"c.prt", -1, -1, a);
  TreeItem deep = tree.InsertItem(c, L"deep.prt");
  EXPECT_EQ(tree.Children(top), (std::vector<TreeItem>{a, c, b}));
  EXPECT_EQ(tree.Walk(), (std::vector<TreeItem>{top, a, c, deep, b}));
  EXPECT_EQ(tree.Depth(deep), 2);
  EXPECT_EQ(tree.FindPath({L"top.asm", L"c.prt", L"deep.prt"}), deep);
  EXPECT_EQ(tree.FindPath({L"top.asm", L"missing"}), 0);
  EXPECT_EQ(tree.NextSibling(a), c);
  EXPECT_EQ(tree.NextSibling(b), 0);

  // UserPick expands every ancestor of deep, selects it and reports the move from 0 to deep.
  // Selecting deep again reports nothing, and deleting c removes deep with it, which clears the
  // selection with a report from deep to 0.
  tree.UserPick(deep);
  EXPECT_TRUE(tree.IsExpanded(top));
  EXPECT_TRUE(tree.IsExpanded(c));
  EXPECT_EQ(tree.Selection(), deep);
  EXPECT_TRUE(tree.SelectedState(deep));
  tree.Select(deep);  // the same row again: nothing new
  tree.DeleteItem(c);  // takes the caret row with it
  EXPECT_FALSE(tree.Contains(deep));
  EXPECT_EQ(tree.Selection(), 0);
  EXPECT_EQ(changes, (std::vector<std::pair<TreeItem, TreeItem>>{{0, deep}, {deep, 0}}));
  // Handles are never reused.
  EXPECT_GT(tree.InsertItem(top, L"new"), deep);
  // A deleted handle stays dead: picking deep is refused.
  EXPECT_THROW(tree.UserPick(deep), ActionRefused);
}

// A tree starts with no columns and no header band. SetHeader sets both at once. The handler given
// below clamps a dragged width to 200 by calling SetHeader itself, so 500 becomes 200. A column
// outside 0 to 1, or a disabled tree, refuses the drag.
TEST(TreeModel, TheHeaderIsTheOwnersAndADraggedDividerAsksTheOwner) {
  Dialog dlg(1, L"Tree", {});
  TreeView& tree = dlg.AddTreeView(201, {0, 20, 300, 100});
  EXPECT_TRUE(tree.Columns().empty());
  EXPECT_EQ(tree.HeaderHeight(), 0);
  tree.SetHeader({{L"Object ID", 150}, {L"Revision", 60}}, 20);
  EXPECT_EQ(tree.Columns(), (std::vector<TreeColumn>{{L"Object ID", 150}, {L"Revision", 60}}));
  EXPECT_EQ(tree.HeaderHeight(), 20);

  // Without a handler the column takes the width; with one, the owner decides.
  tree.UserResizeColumn(1, 80);
  EXPECT_EQ(tree.Columns()[1].width, 80);
  std::vector<std::pair<int, int>> asked;
  dlg.onTreeColumnResized = [&](Dialog&, TreeView& t, int column, int width) {
    asked.emplace_back(column, width);
    std::vector<TreeColumn> columns = t.Columns();
    columns[static_cast<std::size_t>(column)].width = std::min(width, 200);
    t.SetHeader(columns, t.HeaderHeight());
  };
  tree.UserResizeColumn(0, 500);
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{0, 500}}));
  EXPECT_EQ(tree.Columns()[0].width, 200);
  EXPECT_THROW(tree.UserResizeColumn(2, 10), ActionRefused);
  EXPECT_THROW(tree.UserResizeColumn(-1, 10), ActionRefused);
  tree.Enable(false);
  EXPECT_THROW(tree.UserResizeColumn(0, 10), ActionRefused);
  // No columns, no header band.
  tree.SetHeader({}, 20);
  EXPECT_EQ(tree.HeaderHeight(), 0);
}

// Choosing an entry for row 1 first selects that row, which the handler checks, and then passes
// the list's id, the row and the entry's command id. The entry made with both flags false is
// refused as disabled, and a text that matches no entry is refused.
TEST(ContextMenus, ARightClickSelectsItsRowThenRunsTheEntry) {
  Dialog dlg(1, L"Tree", {});
  ListView& list = dlg.AddListView(201, {}, {.singleSelection = true});
  list.InsertRow(-1, {L"r0"});
  list.InsertRow(-1, {L"r1"});
  list.SetContextMenu(Menu{L"Oxa PDM",
                           {{32776, L"Check In"}, MenuEntry::Separator(), {32798, L"Find...", false, false}}});
  std::vector<int> seen;
  dlg.onMenuCommand = [&](Dialog&, int id, int target, int cmd) {
    seen = {id, target, cmd};
    EXPECT_TRUE(list.IsSelected(target));
  };
  dlg.ChooseMenuEntry(201, 1, L"Check In");
  EXPECT_EQ(seen, (std::vector<int>{201, 1, 32776}));
  EXPECT_THROW(dlg.ChooseMenuEntry(201, 1, L"Find..."), ActionRefused);   // disabled
  EXPECT_THROW(dlg.ChooseMenuEntry(201, 1, L"Missing"), ActionRefused);
}

// InsertString(0) puts "Assembly" before the two added entries, so "Part" is at 2. Choosing
// matches case exactly, so "part" is refused. Deleting an entry before the selection moves it from
// 2 to 1, and deleting the selected entry leaves none, which is -1.
TEST(ComboBoxes, ChoosingAnEntrySelectsItAndNotifies) {
  Dialog dlg(1, L"Combo", {});
  ListBox& combo = dlg.AddComboBox(7, {});
  combo.AddString(L"Drawing");
  combo.AddString(L"Part");
  combo.InsertString(0, L"Assembly");
  int notified = 0;
  dlg.onSelectionChanged = [&](Dialog&, int id) { notified = id; };
  dlg.ChooseEntry(7, L"Part");
  EXPECT_EQ(combo.CurSel(), 2);
  EXPECT_EQ(notified, 7);
  EXPECT_THROW(dlg.ChooseEntry(7, L"part"), ActionRefused);
  combo.DeleteString(0);
  EXPECT_EQ(combo.CurSel(), 1);
  combo.DeleteString(1);
  EXPECT_EQ(combo.CurSel(), -1);
}

// Each key travels with its entry, and the inserted entry has an empty key. Deleting "Item" drops
// its key, so FindKey gives -1, and "EO" moves from 2 to 1. ResetContent drops every key.
TEST(ComboBoxes, EntriesKeepTheirKeysAcrossInsertsAndDeletes) {
  Dialog dlg(1, L"Combo", {});
  ListBox& combo = dlg.AddComboBox(7, {});
  combo.AddString(L"Item", L"ITEM");
  combo.AddString(L"Change order", L"EO");
  combo.InsertString(0, L"No key");
  EXPECT_EQ(combo.Key(0), L"");
  EXPECT_EQ(combo.Key(2), L"EO");
  EXPECT_EQ(combo.FindKey(L"ITEM"), 1);
  combo.DeleteString(1);
  EXPECT_EQ(combo.FindKey(L"ITEM"), -1);
  EXPECT_EQ(combo.Key(1), L"EO");
  EXPECT_THROW(combo.Key(2), std::out_of_range);
  combo.ResetContent();
  EXPECT_EQ(combo.FindKey(L"EO"), -1);
}

// Without onCloseBox the close box becomes the IDCANCEL command: onCommand sees it and returns
// false, and the built-in handling ends the dialog with IDCANCEL. A handler that returns true
// takes over, so onCommand hears nothing and the code is 77.
TEST(DialogKeys, TheCloseBoxIsCancelUnlessTheDialogHandlesIt) {
  for (bool handled : {false, true}) {
    SCOPED_TRACE(handled);
    Dialog dlg(201, L"Close", {});
    dlg.AddPushButton(IDCANCEL, L"Cancel", {});
    std::vector<int> commands;
    dlg.onCommand = [&](Dialog&, int id) {
      commands.push_back(id);
      return false;
    };
    if (handled)
      dlg.onCloseBox = [](Dialog& d) {
        d.EndDialog(77);
        return true;
      };
    dlg.CloseBox();
    EXPECT_EQ(dlg.EndCode(), handled ? 77 : IDCANCEL);
    EXPECT_EQ(commands, handled ? std::vector<int>{} : std::vector<int>{IDCANCEL});
  }
}

// AddString returns where a sorted list put the text. Traced: "delta" at 0, "Alpha" at 0,
// "charlie" at 1, the tab-led text at 0 ahead of all letters, "alpha" at 2 just after "Alpha", and
// "Bravo" at 3. "Bravo" landing between "alpha" and "charlie" shows the order does not put
// capitals first.
TEST(ListBoxes, ASortedListBoxPutsWhatItAddsInItsPlace) {
  Dialog dlg(1, L"Sorted", {});
  ListBox& list = dlg.AddListBox(7, {});
  list.SetSorted(true);
  const std::vector<std::pair<std::wstring, int>> added = {
      {L"delta", 0}, {L"Alpha", 0}, {L"charlie", 1}, {L"\tindented", 0}, {L"alpha", 2}, {L"Bravo", 3}};
  for (const auto& [text, index] : added) EXPECT_EQ(list.AddString(text), index) << Utf8(text);
  EXPECT_EQ(list.Entries(),
            (std::vector<std::wstring>{L"\tindented", L"Alpha", L"alpha", L"Bravo", L"charlie", L"delta"}));
  // InsertString puts a text where it is told, as in any list box; the selection follows its entry.
  list.SetCurSel(3);
  // CurSel was 3, "Bravo"; after the insert it is 4 and still names "Bravo".
  EXPECT_EQ(list.InsertString(0, L"zulu"), 0);
  EXPECT_EQ(list.Entry(list.CurSel()), L"Bravo");
  // An unsorted list box appends.
  ListBox& plain = dlg.AddListBox(8, {});
  plain.AddString(L"b");
  // "a" goes after "b" at index 1, although it would sort first.
  EXPECT_EQ(plain.AddString(L"a"), 1);
}

}  // namespace
}  // namespace controls_test
}  // namespace ui
