/*
 * Keeps a dialog's controls in the order they were added and applies the rules between them:
 * unique ids except IDC_STATIC, radio groups, one default push button and an end code. Simulated
 * input such as Click, PressEnter or SelectRows and the window messages seen during DoModal both
 * run through Command and CloseBox, so onCommand and the built-in IDOK/IDCANCEL ending behave the
 * same either way. Most input methods first pass through Usable, which throws ActionRefused for a
 * missing, hidden or disabled control. DoModal runs onInit, then the backend loop unless the
 * dialog has already ended, then onClose, and gives up its window however it leaves.
 */
#include "Platform/Ui/Dialog.h"

#include <stdexcept>

#include "Platform/Com/Apartment.h"
#include "Platform/Ui/Backend.h"
#include "Platform/Ui/MessageBox.h"

namespace ui {

namespace {

// Exception messages are narrow strings, so wide names and texts go through Utf8 first.
std::string Narrow(const std::wstring& w) { return Utf8(w); }

}  // namespace

// Only stores the settings; no window exists until DoModal.
Dialog::Dialog(int id, std::wstring caption, Rect rect, Font font)
    : id_(id), caption_(std::move(caption)), rect_(rect), font_(std::move(font)) {}

// DoModal's cleanup normally clears hwnd_, so this only destroys a window that is still held.
Dialog::~Dialog() {
  if (hwnd_ != 0) DestroyWindow(hwnd_);
}

void Dialog::SetCaption(std::wstring caption) {
  caption_ = std::move(caption);
  if (hwnd_ != 0) SetWindowCaption(hwnd_, caption_);
}

// Ids other than IDC_STATIC must be new to the dialog, or invalid_argument is thrown. The
// reference is taken before the move empties control. The control keeps its address as controls_
// grows, since only the unique_ptr moves, so the returned reference lasts as long as the dialog.
template <class T>
T& Dialog::AddControl(std::unique_ptr<T> control) {
  if (control->Id() != IDC_STATIC && Find(control->Id()) != nullptr)
    throw std::invalid_argument("dialog " + std::to_string(id_) + " already has a control " +
                                std::to_string(control->Id()));
  control->dialog_ = this;
  T& ref = *control;
  controls_.push_back(std::move(control));
  return ref;
}

Button& Dialog::AddPushButton(int id, std::wstring text, Rect rect, bool isDefault) {
  Button& b = AddControl(std::make_unique<Button>(ControlKind::PushButton, id, std::move(text), rect));
  // Going through SetDefaultButton clears any earlier default, so the last button added as default
  // wins.
  if (isDefault) SetDefaultButton(id);
  return b;
}

Button& Dialog::AddCheckBox(int id, std::wstring text, Rect rect) {
  return AddControl(std::make_unique<Button>(ControlKind::CheckBox, id, std::move(text), rect));
}

Button& Dialog::AddRadioButton(int id, std::wstring text, Rect rect, bool groupStart) {
  Button& b = AddControl(std::make_unique<Button>(ControlKind::RadioButton, id, std::move(text), rect));
  b.SetGroupStart(groupStart);
  return b;
}

Static& Dialog::AddStaticText(int id, std::wstring text, Rect rect) {
  return AddControl(std::make_unique<Static>(ControlKind::StaticText, id, std::move(text), rect));
}

Static& Dialog::AddStaticIcon(int id, Icon icon, Rect rect) {
  return AddControl(std::make_unique<Static>(ControlKind::StaticIcon, id, L"", rect, icon));
}

Static& Dialog::AddGroupBox(int id, std::wstring text, Rect rect) {
  return AddControl(std::make_unique<Static>(ControlKind::GroupBox, id, std::move(text), rect));
}

Edit& Dialog::AddEdit(int id, Rect rect, EditStyle style) {
  return AddControl(std::make_unique<Edit>(id, rect, style));
}

ListBox& Dialog::AddListBox(int id, Rect rect) {
  return AddControl(std::make_unique<ListBox>(ControlKind::ListBox, id, rect));
}

ListBox& Dialog::AddComboBox(int id, Rect rect) {
  return AddControl(std::make_unique<ListBox>(ControlKind::ComboBox, id, rect));
}

ListView& Dialog::AddListView(int id, Rect rect, ListViewStyle style) {
  return AddControl(std::make_unique<ListView>(id, rect, style));
}

TreeView& Dialog::AddTreeView(int id, Rect rect, TreeViewStyle style) {
  return AddControl(std::make_unique<TreeView>(id, rect, style));
}

// The first control with the id wins; with several IDC_STATIC controls, that is the first one
// added.
Control* Dialog::Find(int id) const {
  for (const auto& c : controls_)
    if (c->Id() == id) return c.get();
  return nullptr;
}

// A null found means the id is absent; otherwise the control exists but is of another kind, which
// the message names.
void Dialog::ThrowMissing(int id, const Control* found) const {
  if (found == nullptr)
    throw std::out_of_range("dialog " + std::to_string(id_) + " has no control " + std::to_string(id));
  throw std::out_of_range("control " + std::to_string(id) + " of dialog " + std::to_string(id_) +
                          " is a " + Narrow(KindName(found->Kind())));
}

// Uses the last control with the id, walks back to the nearest group start or the first control,
// then forward up to the next group start, keeping only radio buttons. With 211, 212 and 210 added
// in that order and 300 starting a group, 212 walks back to 211 and collects 211, 212 and 210
// before stopping at 300. An unknown id gives an empty group.
std::vector<Button*> Dialog::RadioGroup(int id) const {
  std::size_t at = controls_.size();
  for (std::size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i]->Id() == id) at = i;
  std::vector<Button*> group;
  if (at == controls_.size()) return group;
  std::size_t first = at;
  while (first > 0 && !controls_[first]->GroupStart()) --first;
  for (std::size_t i = first; i < controls_.size(); ++i) {
    if (i > first && controls_[i]->GroupStart()) break;
    if (controls_[i]->Kind() == ControlKind::RadioButton)
      group.push_back(static_cast<Button*>(controls_[i].get()));
  }
  return group;
}

// first and last name positions in the order of adding, not a numeric range: every radio button
// from the control with id first through the one with id last is unchecked directly, with no
// notification. The final SetChecked then checks id, and Get throws if id is not a button.
void Dialog::CheckRadioButton(int first, int last, int id) {
  bool inside = false;
  for (const auto& c : controls_) {
    if (c->Id() == first) inside = true;
    if (inside && c->Kind() == ControlKind::RadioButton) {
      auto* b = static_cast<Button*>(c.get());
      if (c->Id() != id) b->checked_ = false;
    }
    if (c->Id() == last) inside = false;
  }
  Get<Button>(id).SetChecked(true);
}

// Gives the first push button marked default, or nullptr if none is.
Button* Dialog::DefaultButton() const {
  for (const auto& c : controls_)
    if (c->Kind() == ControlKind::PushButton && static_cast<Button*>(c.get())->IsDefault())
      return static_cast<Button*>(c.get());
  return nullptr;
}

// Get throws for an unknown id or a control that is not a button; a check box or radio button
// passes Get but is refused here. Clearing every push button first keeps at most one default.
void Dialog::SetDefaultButton(int id) {
  Button& chosen = Get<Button>(id);
  if (chosen.Kind() != ControlKind::PushButton)
    throw std::invalid_argument("only a push button can be the default button");
  for (const auto& c : controls_)
    if (c->Kind() == ControlKind::PushButton) static_cast<Button*>(c.get())->default_ = false;
  chosen.default_ = true;
}

// ---- Running -----------------------------------------------------------------------------------

int Dialog::DoModal(HWND owner) {
  // A nested DoModal on a dialog that is already running is refused.
  if (running_) throw std::logic_error("dialog " + std::to_string(id_) + " is already running");
  // A dead owner gives -1 before anything is created or run.
  if (owner != 0 && !IsWindow(owner)) return -1;
  // Reset so that a dialog run a second time does not start out already ended.
  ended_ = false;
  endCode_ = 0;
  // WM_COMMAND carries the command id in the low 16 bits of wParam; WM_CLOSE takes the close-box
  // path, so window messages and simulated input share one route.
  hwnd_ = CreateWindowHandle(caption_, owner, [this](HWND, UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
    if (msg == WM_COMMAND) Command(static_cast<int>(wParam & 0xFFFF));
    else if (msg == WM_CLOSE) CloseBox();
    return 0;
  });
  running_ = true;
  // The destructor runs however DoModal leaves, including by an exception from a handler or from
  // the backend, and it clears running_ and destroys the window.
  struct Cleanup {
    Dialog& d;
    ~Cleanup() {
      d.running_ = false;
      if (d.hwnd_ != 0) DestroyWindow(d.hwnd_);
      d.hwnd_ = 0;
    }
  } cleanup{*this};
  // onInit may end the dialog itself, and then the backend loop is skipped; onClose runs either
  // way.
  if (onInit) onInit(*this);
  if (!ended_) CurrentBackend().RunDialog(*this, owner);
  if (onClose) onClose(*this);
  // 0 if nothing ended the dialog.
  return endCode_;
}

// Only records the outcome; calling it again replaces the code.
void Dialog::EndDialog(int code) {
  ended_ = true;
  endCode_ = code;
}

// ---- Input -------------------------------------------------------------------------------------

Control& Dialog::Usable(int id, const wchar_t* what) const {
  // what is the verb put in the message. A control that is both hidden and disabled is reported as
  // hidden.
  Control* c = Find(id);
  if (c == nullptr)
    throw ActionRefused("cannot " + Narrow(what) + ": dialog " + std::to_string(id_) +
                        " has no control " + std::to_string(id));
  if (!c->Visible() || !c->Enabled())
    throw ActionRefused("cannot " + Narrow(what) + ": " + Narrow(c->Describe()) + " is " +
                        (c->Visible() ? "disabled" : "hidden"));
  return *c;
}

// A handler returning true claims the command; otherwise only IDOK and IDCANCEL act, each ending
// the dialog with its own id.
void Dialog::Command(int id) {
  if (onCommand && onCommand(*this, id)) return;
  if (id == IDOK || id == IDCANCEL) EndDialog(id);
}

// Only buttons can be clicked. An automatic radio button that is already checked stays checked
// with no toggle report, but the click still reaches onCommand.
void Dialog::Click(int id) {
  Control& c = Usable(id, L"click");
  auto* b = dynamic_cast<Button*>(&c);
  if (b == nullptr) throw ActionRefused("cannot click " + Narrow(c.Describe()) + ": not a button");
  focus_ = id;
  if (b->Kind() == ControlKind::CheckBox && b->Automatic()) {
    b->SetChecked(!b->Checked());
    if (onCheckToggled) onCheckToggled(*this, id, b->Checked());
  } else if (b->Kind() == ControlKind::RadioButton && b->Automatic()) {
    if (!b->Checked()) {
      b->SetChecked(true);
      if (onCheckToggled) onCheckToggled(*this, id, true);
    }
  }
  // Push buttons go through Command, so IDOK and IDCANCEL can end the dialog; for other buttons
  // onCommand's answer is ignored and nothing ends.
  if (b->Kind() == ControlKind::PushButton) {
    Command(id);
  } else if (onCommand) {
    onCommand(*this, id);
  }
}

// Enter targets the default button's id, or IDOK when there is none.
void Dialog::PressEnter() {
  Button* def = DefaultButton();
  int id = def != nullptr ? def->Id() : IDOK;
  Control* c = Find(id);
  if (c != nullptr && (!c->Enabled() || !c->Visible())) return;  // the dialog only beeps
  // An existing push button gets the command. An id with no control still sends it, so a dialog
  // without such a button can end with IDOK. A control of another kind ignores Enter.
  if (c != nullptr && c->Kind() == ControlKind::PushButton) {
    focus_ = id;
    Command(id);
  } else if (c == nullptr) {
    Command(id);
  }
}

void Dialog::CloseBox() {
  if (onCloseBox && onCloseBox(*this)) return;
  Command(IDCANCEL);
}

// Only a disabled Cancel push button blocks Escape; a hidden one, or none at all, still sends
// IDCANCEL.
void Dialog::PressEscape() {
  Control* c = Find(IDCANCEL);
  if (c != nullptr && c->Kind() == ControlKind::PushButton && !c->Enabled()) return;
  Command(IDCANCEL);
}

void Dialog::TypeText(int id, const std::wstring& text) {
  Control& c = Usable(id, L"type");
  auto* e = dynamic_cast<Edit*>(&c);
  if (e == nullptr) throw ActionRefused("cannot type into " + Narrow(c.Describe()) + ": not an edit");
  focus_ = id;
  // Edit::Type applies the edit's style and its own refusals.
  e->Type(text);
}

void Dialog::CheckRows(int id, const std::vector<int>& rows, bool checked) {
  Control& c = Usable(id, L"check rows");
  auto* l = dynamic_cast<ListView*>(&c);
  if (l == nullptr) throw ActionRefused("cannot check rows of " + Narrow(c.Describe()) + ": not a list view");
  // Rows are checked one by one in the given order; if UserCheck throws, the rows before it stay
  // changed.
  for (int r : rows) l->UserCheck(r, checked);
}

void Dialog::SelectRows(int id, const std::vector<int>& rows) {
  Control& c = Usable(id, L"select rows");
  auto* l = dynamic_cast<ListView*>(&c);
  if (l == nullptr) throw ActionRefused("cannot select rows of " + Narrow(c.Describe()) + ": not a list view");
  l->UserSelect(rows);
}

void Dialog::PickTreeItem(int id, TreeItem item) {
  Control& c = Usable(id, L"pick a tree item");
  auto* t = dynamic_cast<TreeView*>(&c);
  if (t == nullptr) throw ActionRefused("cannot pick an item of " + Narrow(c.Describe()) + ": not a tree view");
  t->UserPick(item);
}

void Dialog::ChooseEntry(int id, const std::wstring& text) {
  Control& c = Usable(id, L"choose an entry");
  auto* l = dynamic_cast<ListBox*>(&c);
  if (l == nullptr) throw ActionRefused("cannot choose an entry of " + Narrow(c.Describe()) + ": not a list");
  // The text must match an entry exactly before Choose is called.
  if (l->FindExact(text) < 0)
    throw ActionRefused("cannot choose '" + Narrow(text) + "': " + Narrow(c.Describe()) + " has no such entry");
  l->Choose(text);
}

void Dialog::ChooseMenuEntry(int id, int target, const std::wstring& entryText) {
  Control& c = Usable(id, L"open a context menu");
  if (!c.ContextMenu())
    throw ActionRefused("cannot open a context menu: " + Narrow(c.Describe()) + " has none");
  const MenuEntry* entry = c.ContextMenu()->Find(entryText);
  if (entry == nullptr)
    throw ActionRefused("the context menu of " + Narrow(c.Describe()) + " has no entry '" +
                        Narrow(entryText) + "'");
  if (!entry->enabled)
    throw ActionRefused("the entry '" + Narrow(entryText) + "' is disabled");
  int command = entry->id;  // the entry may go away while the target is selected
  focus_ = id;
  // A negative target means no row or item. For a list view the row must exist and is selected
  // alone unless it is already selected; for a tree view the item must exist and becomes the
  // selection. Other controls ignore target.
  if (target >= 0) {
    if (auto* l = dynamic_cast<ListView*>(&c)) {
      if (target >= l->RowCount()) throw ActionRefused("cannot right-click: no such row");
      if (!l->IsSelected(target)) l->UserSelect({target});
    } else if (auto* t = dynamic_cast<TreeView*>(&c)) {
      if (!t->Contains(target)) throw ActionRefused("cannot right-click: no such tree item");
      if (t->Selection() != target) t->Select(target);
    }
  }
  // The handler gets the control's id, the target and the command id saved above.
  if (onMenuCommand) onMenuCommand(*this, id, target, command);
}

std::wstring Dialog::Describe() const {
  return L"dialog " + std::to_wstring(id_) + L" '" + caption_ + L"'";
}

}  // namespace ui
