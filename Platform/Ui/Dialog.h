// A dialog as a model: caption, id, geometry in dialog units (or in twips, when the dialog says
// so: 1440 to the inch), font, style and its controls. The
// dialog's logic attaches handlers; a backend runs the dialog modally and feeds a person's input in
// through the user actions below, which apply the widget rules and call the handlers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/OleAuto/Types.h"
#include "Platform/Ui/Controls.h"

namespace ui {

struct DialogStyle {
  bool caption = true;
  bool systemMenu = true;
  bool modalFrame = true;
  bool centred = true;
  bool systemModal = false;
  bool setForeground = false;
  bool toolWindow = false;
};

// A window that shows controls of its own inside itself (a control's tree, say) keeps them with it
// under this name (SetWindowObject): a Dialog that is never run, its controls at their geometry in
// pixels of the window's client area, their handlers the window's. A backend that shows the window
// draws them and feeds a person's input to them as for a running dialog.
inline constexpr const wchar_t* kWindowControlsObject = L"ui.Controls";

class Dialog {
 public:
  Dialog(int id, std::wstring caption, Rect rect, Font font = {});
  ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  int Id() const { return id_; }
  const std::wstring& Caption() const { return caption_; }
  void SetCaption(std::wstring caption);  // also the window's caption while it runs
  const Rect& Geometry() const { return rect_; }
  void SetGeometry(Rect rect) { rect_ = rect; }
  void Grow(int dx, int dy) { rect_.width += dx; rect_.height += dy; }
  // Whether the dialog's and its controls' geometry is in twips rather than dialog units.
  bool InTwips() const { return twips_; }
  void SetTwips(bool twips) { twips_ = twips; }
  const Font& GetFont() const { return font_; }
  void SetFont(Font font) { font_ = std::move(font); }
  const DialogStyle& Style() const { return style_; }
  void SetStyle(DialogStyle style) { style_ = style; }
  // A picture (a bitmap file) drawn stretched over the whole client area behind the controls;
  // empty for none.
  const std::wstring& BackgroundPicture() const { return background_; }
  void SetBackgroundPicture(std::wstring path) { background_ = std::move(path); }
  // A running dialog may hide itself (while another window does its work) and show itself again.
  bool Visible() const { return visible_; }
  void Show(bool visible) { visible_ = visible; }

  // Controls, in tab order. Ids must be unique, except IDC_STATIC (std::invalid_argument).
  Button& AddPushButton(int id, std::wstring text, Rect rect, bool isDefault = false);
  Button& AddCheckBox(int id, std::wstring text, Rect rect);
  Button& AddRadioButton(int id, std::wstring text, Rect rect, bool groupStart = false);
  Static& AddStaticText(int id, std::wstring text, Rect rect);
  Static& AddStaticIcon(int id, Icon icon, Rect rect);
  // A frame with a caption around other controls (added before them, so that it lies beneath).
  Static& AddGroupBox(int id, std::wstring text, Rect rect);
  Edit& AddEdit(int id, Rect rect, EditStyle style = {});
  ListBox& AddListBox(int id, Rect rect);
  ListBox& AddComboBox(int id, Rect rect);  // a drop-down list
  ListView& AddListView(int id, Rect rect, ListViewStyle style = {});
  TreeView& AddTreeView(int id, Rect rect, TreeViewStyle style = {});

  const std::vector<std::unique_ptr<Control>>& Controls() const { return controls_; }
  Control* Find(int id) const;  // null when absent
  // The control of that id and class; std::out_of_range when absent or of another class.
  template <class T>
  T& Get(int id) const {
    Control* c = Find(id);
    T* t = dynamic_cast<T*>(c);
    if (t == nullptr) ThrowMissing(id, c);
    return *t;
  }

  // The radio buttons of the group that holds `id` (starting at the nearest control at or before
  // it that starts a group, up to the next one that does), in order.
  std::vector<Button*> RadioGroup(int id) const;
  // Checks `id` and unchecks the other radio buttons from `first` to `last` (ids in tab order).
  void CheckRadioButton(int first, int last, int id);

  // The push button that Enter presses; making one the default takes it from the others.
  Button* DefaultButton() const;
  void SetDefaultButton(int id);

  int FocusId() const { return focus_; }  // 0 for none
  void SetFocus(int id) { focus_ = id; }

  // ---- Running --------------------------------------------------------------------------------
  // Runs the dialog modally with the current backend: a window handle owned by `owner` stands for
  // it while it runs (WM_COMMAND posted to it acts as a command, WM_CLOSE as the close box); on-init runs
  // first. Returns the end code, or -1 when `owner` is not a window.
  int DoModal(HWND owner);
  bool Running() const { return running_; }
  HWND Hwnd() const { return hwnd_; }
  // Ends the run with `code` once the current input has been handled.
  void EndDialog(int code);
  bool Ended() const { return ended_; }
  int EndCode() const { return endCode_; }

  // ---- Handlers (the dialog's logic) --------------------------------------------------------------
  std::function<void(Dialog&)> onInit;
  // A command: a button clicked, Enter or Escape. Return true when handled; an unhandled IDOK or
  // IDCANCEL ends the dialog with that code.
  std::function<bool(Dialog&, int id)> onCommand;
  // A check box or radio button changed its check state by a person's click.
  std::function<void(Dialog&, int id, bool checked)> onCheckToggled;
  // A person chose an entry of a list box or combo box.
  std::function<void(Dialog&, int id)> onSelectionChanged;
  std::function<void(Dialog&, ListView&, const ListItemChange&)> onListItemChanged;
  std::function<void(Dialog&, TreeView&, TreeItem oldItem, TreeItem newItem)> onTreeSelectionChanged;
  // A person dragged a tree header column's divider (TreeView::UserResizeColumn).
  std::function<void(Dialog&, TreeView&, int column, int width)> onTreeColumnResized;
  // A context-menu command on a control; `target` is the row (list view) or item (tree view)
  // right-clicked, -1 when none.
  std::function<void(Dialog&, int controlId, int target, int commandId)> onMenuCommand;
  // The window's close box was clicked. Return true when handled; unhandled, it acts as IDCANCEL.
  std::function<bool(Dialog&)> onCloseBox;
  // The run ended (normally); the controls still hold their last state.
  std::function<void(Dialog&)> onClose;

  // ---- A person's input (what a backend calls) --------------------------------------------------
  // ActionRefused when a person could not do it (disabled, hidden, missing, wrong kind).
  void Click(int id);
  void PressEnter();   // the default button, or IDOK when there is none
  void PressEscape();  // IDCANCEL
  void CloseBox();     // the window's close box: onCloseBox, else IDCANCEL
  void Command(int id);  // as WM_COMMAND: the handler, then the default handling
  void TypeText(int id, const std::wstring& text);
  void CheckRows(int id, const std::vector<int>& rows, bool checked);
  void SelectRows(int id, const std::vector<int>& rows);
  void PickTreeItem(int id, TreeItem item);
  void ChooseEntry(int id, const std::wstring& text);
  // Right-click on `target` (a row of a list view, an item of a tree view, -1 for the control),
  // then the menu entry with that text. The target is selected first when it is not.
  void ChooseMenuEntry(int id, int target, const std::wstring& entryText);

  // "dialog 105 'Caption'" for messages.
  std::wstring Describe() const;

 private:
  friend class ListView;
  friend class TreeView;
  friend class ListBox;
  template <class T>
  T& AddControl(std::unique_ptr<T> control);
  [[noreturn]] void ThrowMissing(int id, const Control* found) const;
  Control& Usable(int id, const wchar_t* what) const;

  int id_;
  std::wstring caption_;
  Rect rect_;
  Font font_;
  DialogStyle style_;
  std::wstring background_;
  bool twips_ = false;
  bool visible_ = true;
  std::vector<std::unique_ptr<Control>> controls_;
  int focus_ = 0;
  bool running_ = false;
  bool ended_ = false;
  int endCode_ = 0;
  HWND hwnd_ = 0;
};

}  // namespace ui
