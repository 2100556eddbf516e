// The headless backend: every modal is answered by the test's script, in order and across nested
// modal loops, and everything shown is recorded for assertions. A modal without a scripted answer,
// or a step that expects another modal, fails at once: the failure is recorded and ScriptFailure is
// thrown out of the modal run, with a message that says what was shown. Nothing ever waits for a
// person, so a test never hangs.
//
//   auto script = std::make_shared<ui::HeadlessBackend>();
//   ui::ScopedBackend scope(script);
//   script->Then(ui::Step::CheckRows(ui::Expect::Dialog(201), 201, {0, 2}))
//          .Then(ui::Step::Press(ui::Expect::Dialog(201), IDOK))
//          .Then(ui::Step::Answer(ui::Expect::Box(L"Example Message"), IDYES));
//   ... run the code that shows the dialog, then the box ...
//   EXPECT_TRUE(script->Failures().empty());
//   EXPECT_EQ(script->PendingSteps(), 0u);
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Ui/Backend.h"

namespace ui {

class ScriptFailure : public std::runtime_error {
 public:
  explicit ScriptFailure(const std::wstring& message);
  const std::wstring& Message() const { return message_; }

 private:
  std::wstring message_;
};

// What a step expects to be shown. Unset parts match anything.
struct Expect {
  std::optional<std::wstring> caption;  // dialog caption, box caption, picker title, menu title
  std::optional<int> dialogId;
  std::optional<std::wstring> text;     // a box's text

  static Expect Any() { return {}; }
  static Expect Caption(std::wstring caption) { return Expect{std::move(caption), {}, {}}; }
  static Expect Dialog(int id) { return Expect{{}, id, {}}; }
  static Expect Dialog(int id, std::wstring caption) { return Expect{std::move(caption), id, {}}; }
  static Expect Box(std::wstring caption) { return Expect{std::move(caption), {}, {}}; }
  static Expect Box(std::wstring caption, std::wstring text) {
    return Expect{std::move(caption), {}, std::move(text)};
  }
  std::wstring Describe() const;
};

enum class ShownKind { Dialog, MessageBox, FileOpen, FileSave, Folder, PopupMenu };

// What the modal running a callback step shows; exactly one of the pointers is set.
struct Modal {
  ShownKind kind = ShownKind::Dialog;
  Dialog* dialog = nullptr;
  const MessageBoxModel* box = nullptr;
  FileDialog* file = nullptr;
  FolderDialog* folder = nullptr;
  const Menu* menu = nullptr;
  HWND owner = 0;
};

struct Step {
  enum class Kind {
    Press,        // click a button of a dialog
    Enter,        // Enter in a dialog or box; in a file or folder picker, keeps what it offers
    Escape,       // Escape in a dialog or box
    CloseBox,     // the close box of a dialog's window
    CheckRows,    // check or uncheck rows of a list view
    SelectRows,   // select rows of a list view
    Type,         // type into an edit
    PickTree,     // pick a tree node
    ChooseMenu,   // a context-menu entry of a control, or an entry of a pop-up menu
    ChooseEntry,  // an entry of a combo box or list box
    Answer,       // answer a message box
    PickPath,     // choose a path in a file or folder picker
    Cancel,       // cancel a picker or a pop-up menu
    Callback,     // run code inside the modal loop
  };

  Kind kind = Kind::Callback;
  Expect expect;
  int control = 0;
  int answer = 0;
  std::vector<int> rows;
  bool check = true;
  int target = -1;
  TreeItem item = 0;
  std::vector<std::wstring> path;  // tree path, or the chosen paths of a picker
  std::wstring text;
  int filter = -1;
  std::function<void(Modal&)> callback;

  static Step Press(Expect e, int buttonId);
  static Step Enter(Expect e);
  static Step Escape(Expect e);
  static Step CloseBox(Expect e);
  static Step CheckRows(Expect e, int listId, std::vector<int> rows, bool checked = true);
  static Step SelectRows(Expect e, int listId, std::vector<int> rows);
  static Step Type(Expect e, int editId, std::wstring text);
  static Step PickTree(Expect e, int treeId, std::vector<std::wstring> path);
  static Step PickTreeItem(Expect e, int treeId, TreeItem item);
  static Step ChooseMenu(Expect e, int controlId, int target, std::wstring entryText);
  static Step ChoosePopup(Expect e, std::wstring entryText);
  static Step ChooseEntry(Expect e, int controlId, std::wstring text);
  static Step Answer(Expect e, int answer);
  static Step PickFile(Expect e, std::vector<std::wstring> paths, int filterIndex = -1);
  static Step PickFolder(Expect e, std::wstring path);
  static Step Cancel(Expect e);
  static Step Run(Expect e, std::function<void(Modal&)> callback);

  std::wstring Describe() const;
};

struct ControlRecord {
  int id = 0;
  ControlKind kind = ControlKind::StaticText;
  std::wstring text;  // as shown (a password edit shows stars)
  bool enabled = true;
  bool visible = true;
  bool checked = false;
  bool focused = false;
  bool isDefault = false;
  Rect geometry;
  Icon icon;
  bool etched = false;  // a static drawn as an etched line
  bool picture = false;  // a static icon that is a picture filling its rectangle
  std::vector<std::wstring> entries;  // list box, combo box
  int curSel = -1;
};

struct ListRowRecord {
  std::vector<std::wstring> texts;
  int image = -1;
  int stateImage = 0;
  bool checked = false;
  bool selected = false;
  std::uint32_t textColour = kDefaultTextColour;  // 0x00BBGGRR
};

struct ListRecord {
  int id = 0;
  std::vector<ListColumn> columns;
  std::vector<ListRowRecord> rows;
};

struct TreeItemRecord {
  int depth = 0;
  std::wstring text;
  int image = -1;
  bool expanded = false;
  bool selected = false;
};

struct TreeRecord {
  int id = 0;
  std::vector<TreeColumn> columns;  // the header above the tree (none: no header)
  int headerHeight = 0;
  std::vector<TreeItemRecord> items;  // in display order
};

// One modal as it was first shown.
struct ShownRecord {
  ShownKind kind = ShownKind::Dialog;
  int depth = 0;  // 0 for a modal not nested in another
  HWND owner = 0;
  std::wstring ownerCaption;
  std::wstring caption;  // dialog caption, box caption, picker title, menu title
  int dialogId = 0;
  Rect geometry;
  bool twips = false;  // dialogs: the geometry is in twips rather than dialog units
  Font font;
  std::wstring background;  // dialogs: the background picture's file
  // Message boxes.
  std::wstring text;
  UINT type = 0;
  Icon::Kind icon = Icon::Kind::None;
  std::vector<int> buttons;
  std::vector<std::wstring> buttonLabels;
  int defaultAnswer = 0;
  Modality modality = Modality::Application;
  // Dialogs.
  std::vector<ControlRecord> controls;
  std::vector<ListRecord> lists;
  std::vector<TreeRecord> trees;
  // Pickers and menus.
  std::wstring initialFolder;
  std::vector<FileFilter> filters;
  std::vector<MenuEntry> menuEntries;
  // How it ended: the end code or answer (a picker: 1 chosen, 0 cancelled), or the failure.
  bool ended = false;
  int result = 0;
  std::wstring failure;

  const ControlRecord* Control(int id) const;
  const ListRecord* List(int id) const;
  const TreeRecord* Tree(int id) const;
  std::wstring Describe() const;
};

class HeadlessBackend : public Backend {
 public:
  // The script: steps are taken in order by whichever modal is open.
  HeadlessBackend& Then(Step step);
  void SetScript(std::vector<Step> steps);
  std::size_t PendingSteps() const;
  std::vector<std::wstring> PendingDescriptions() const;

  const std::vector<ShownRecord>& Shown() const { return shown_; }
  const std::vector<std::wstring>& Failures() const { return failures_; }
  // The most recent record of that kind, or null.
  const ShownRecord* Last(ShownKind kind) const;
  // Every change of the mouse pointer, in order.
  std::vector<int> MousePointers() const;
  // Forgets the script, the records and the failures.
  void Reset();

  void RunDialog(Dialog& dialog, HWND owner) override;
  int RunMessageBox(const MessageBoxModel& box, HWND owner) override;
  bool RunFileDialog(FileDialog& dialog, HWND owner) override;
  bool RunFolderDialog(FolderDialog& dialog, HWND owner) override;
  int RunPopupMenu(const Menu& menu, HWND owner) override;
  void MousePointerChanged(int pointer) override;

 private:
  std::size_t Record(ShownRecord record, HWND owner);
  // The next step for the modal of record `index`: callback steps are run here; a missing step or
  // one that expects something else fails.
  std::optional<Step> NextStep(std::size_t index, Modal& modal);
  std::wstring ShownText(std::size_t index) const;
  [[noreturn]] void Fail(std::size_t index, const std::wstring& message);
  void Finish(std::size_t index, int result);
  // The modal loop of the file and folder pickers: a PickPath or Enter step is handed to `accept`
  // (which answers why it refuses, or nothing) and ends with 1; any other step cancels.
  bool RunPathPicker(std::size_t index, Modal& modal,
                     const std::function<std::optional<std::wstring>(const Step&)>& accept);

  mutable std::mutex mutex_;
  std::vector<Step> steps_;
  std::size_t nextStep_ = 0;
  std::vector<ShownRecord> shown_;
  std::vector<std::wstring> failures_;
  std::vector<int> pointers_;
  // The modals open on each thread (by thread id): a modal is nested only in those of its own
  // thread, and dialogs of several apartment threads may be open at once.
  std::map<DWORD, int> depths_;
};

// The backend a process starts with: a headless backend without a script, unless the environment
// names files for one, as a test does for a program it starts (each setting is read as the
// program's own first, GetProgramSetting in Platform/Win/Env.h: PLATFORM_UI_SCRIPT_MY_SERVER is the
// script of the program "my-server", which reaches it however it was started). The script file is read again for
// lines added since, whenever a modal opens: a test may add the answers of a running program's next
// modals as it goes (whole lines only).
//   PLATFORM_UI_SCRIPT  a UTF-8 file of script steps, one a line, taken in order: "answer <button>"
//                       (a number or a label: "answer OK", "answer 7"), "press <control id>",
//                       "enter" (at a file or folder picker: the name or folder it offers), "escape", "close" (a
//                       dialog's close box), "cancel", "pick <path>" (at a file or folder picker); a tab and a caption after the step make it
//                       expect a modal of that caption. Blank lines and lines beginning "#" are
//                       skipped.
//   PLATFORM_UI_RECORD  a file to which a line is appended for every modal once it has ended: its
//                       kind ("box", "dialog", "file-open", "file-save", "folder", "menu"), caption,
//                       icon ("none", "error", "question", "warning", "information"), buttons
//                       ("Yes,No"), text, and "answer <n>" or "failed: <why>", tab-separated, with
//                       backslash, tab, CR and LF in the texts written "\\", "\t", "\r", "\n".
std::shared_ptr<Backend> MakeDefaultBackend();

}  // namespace ui
