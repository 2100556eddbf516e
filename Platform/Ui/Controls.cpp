/*
 * Implements the dialog control models. Plain setters only store state. Type, Choose and the User*
 * methods apply the rules that a person's input goes through, and they throw ActionRefused for
 * input that a hidden, disabled or otherwise unsuitable control could not take. Bad indexes or
 * handles passed by code throw std::out_of_range. Changes the dialog must hear about go out
 * through handlers on the owning Dialog, and only when there is an owner and the handler is set.
 * Those handlers run synchronously, sometimes inside the list view's own loops, so the code after
 * each call looks rows up again instead of keeping earlier references.
 */
#include "Platform/Ui/Controls.h"

#include <algorithm>
#include <cwctype>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Dialog.h"

namespace ui {

namespace {

std::wstring Num(long long n) { return std::to_wstring(n); }

}  // namespace

std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

std::wstring FromUtf8(const std::string& text) { return Utf8ToWide(text); }

// Linear scan that returns the first match. Separators are skipped, so their id 0 and empty text
// never match.
const MenuEntry* Menu::Find(int id) const {
  for (const MenuEntry& e : entries)
    if (!e.separator && e.id == id) return &e;
  return nullptr;
}

const MenuEntry* Menu::Find(const std::wstring& text) const {
  for (const MenuEntry& e : entries)
    if (!e.separator && e.text == text) return &e;
  return nullptr;
}

// The fallback covers a value outside the enumerators, such as an integer cast to ControlKind.
const wchar_t* KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::PushButton: return L"push button";
    case ControlKind::CheckBox: return L"check box";
    case ControlKind::RadioButton: return L"radio button";
    case ControlKind::StaticText: return L"static text";
    case ControlKind::StaticIcon: return L"static icon";
    case ControlKind::Edit: return L"edit";
    case ControlKind::ListBox: return L"list box";
    case ControlKind::ComboBox: return L"combo box";
    case ControlKind::ListView: return L"list view";
    case ControlKind::TreeView: return L"tree view";
    case ControlKind::GroupBox: return L"group box";
  }
  return L"control";
}

// ---- Control -----------------------------------------------------------------------------------

Control::Control(ControlKind kind, int id, std::wstring text, Rect rect)
    : kind_(kind), id_(id), text_(std::move(text)), rect_(rect) {}

// An unowned control never has the focus, and neither does a control with id 0, whatever FocusId
// returns.
bool Control::HasFocus() const { return dialog_ != nullptr && dialog_->FocusId() == id_ && id_ != 0; }

// The quoted text is left out when empty, giving for example "edit 5".
std::wstring Control::Describe() const {
  std::wstring d = KindName(kind_);
  d += L" " + Num(id_);
  if (!text_.empty()) d += L" '" + text_ + L"'";
  return d;
}

// Hidden is checked before disabled, so a control that is both reports "cannot type: the control
// is hidden".
void Control::RequireUsable(const char* what) const {
  if (!visible_) throw ActionRefused(std::string("cannot ") + what + ": the control is hidden");
  if (!enabled_) throw ActionRefused(std::string("cannot ") + what + ": the control is disabled");
}

// ---- Button ------------------------------------------------------------------------------------

Button::Button(ControlKind kind, int id, std::wstring text, Rect rect)
    : Control(kind, id, std::move(text), rect) {}

// Only checking an owned radio button clears the others of its RadioGroup. Their flags are written
// directly, so there is no recursion and no notification. Unchecking can leave a group with
// nothing checked, and check boxes never touch other buttons.
void Button::SetChecked(bool checked) {
  if (checked && Kind() == ControlKind::RadioButton && Owner() != nullptr) {
    for (Button* other : Owner()->RadioGroup(Id()))
      if (other != this) other->checked_ = false;
  }
  checked_ = checked;
}

// ---- Static ------------------------------------------------------------------------------------

Static::Static(ControlKind kind, int id, std::wstring text, Rect rect, Icon icon)
    : Control(kind, id, std::move(text), rect), icon_(icon) {}

// ---- Edit --------------------------------------------------------------------------------------

Edit::Edit(int id, Rect rect, EditStyle style) : Control(ControlKind::Edit, id, L"", rect) {
  SetStyle(style);
}

// Both refusals come before any change. The steps run in a fixed order: cut at the line break,
// then upper-case, then cut to the limit. Example: single-line, upper-case, limit 1, typed
// "ab\r\ncd" gives "ab", then "AB", then "A". The limit counts wchar_t units, and the result
// replaces the whole text.
void Edit::Type(const std::wstring& typed) {
  RequireUsable("type");
  if (style_.readOnly) throw ActionRefused("cannot type: the edit is read-only");
  std::wstring text = typed;
  if (!style_.multiLine) {
    std::size_t end = text.find_first_of(L"\r\n");
    if (end != std::wstring::npos) text.resize(end);
  }
  if (style_.upperCase) text = ToUpper(text);
  if (style_.limit != 0 && text.size() > style_.limit) text.resize(style_.limit);
  SetText(std::move(text));
}

std::wstring Edit::DisplayText() const {
  // One '*' per wchar_t of the stored text, so the length is visible but the content is not.
  if (style_.password) return std::wstring(Text().size(), L'*');
  return Text();
}

// ---- ListBox -----------------------------------------------------------------------------------

ListBox::ListBox(ControlKind kind, int id, Rect rect) : Control(kind, id, L"", rect) {}

namespace {

// The order of a sorted list box: letters compared without regard to case, code point by code point.
bool SortsBefore(const std::wstring& a, const std::wstring& b) {
  // Compares wchar_t by wchar_t through towlower, which depends on the C locale. A proper prefix
  // sorts first, so "ab" comes before "Abc".
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
    return std::towlower(static_cast<wint_t>(x)) < std::towlower(static_cast<wint_t>(y));
  });
}

}  // namespace

// upper_bound puts the new text after every entry that compares equal. Example: {"apple",
// "Banana"} plus "banana" gives index 2. This assumes the entries are already in order;
// InsertString does not sort, so it can break that order.
int ListBox::AddString(std::wstring text) {
  if (!sorted_) return InsertString(-1, std::move(text));
  auto at = std::upper_bound(entries_.begin(), entries_.end(), text, SortsBefore);
  return InsertString(static_cast<int>(at - entries_.begin()), std::move(text));
}

int ListBox::AddString(std::wstring text, std::wstring key) {
  // InsertString gave the new slot an empty key, so the key is written at the index the sorted
  // insert chose.
  int index = AddString(std::move(text));  // in its place in a sorted list box
  keys_[static_cast<std::size_t>(index)] = std::move(key);
  return index;
}

const std::wstring& ListBox::Key(int index) const {
  // Called only for its range check, which throws std::out_of_range with the list box id.
  Entry(index);  // refuses an index out of range
  return keys_[static_cast<std::size_t>(index)];
}

int ListBox::FindKey(const std::wstring& key) const {
  // Linear scan, first match. Searching for an empty key finds the first entry added without one.
  for (int i = 0; i < Count(); ++i)
    if (keys_[static_cast<std::size_t>(i)] == key) return i;
  return -1;
}

// keys_ is inserted in step with entries_, so the two vectors always have the same length. A
// selection at or after the insert point shifts down: curSel_ 2 with an insert at 2 becomes 3. A
// selection of -1 is never moved, because index is at least 0 here.
int ListBox::InsertString(int index, std::wstring text) {
  if (index < 0 || index > Count()) index = Count();
  entries_.insert(entries_.begin() + index, std::move(text));
  keys_.insert(keys_.begin() + index, std::wstring());
  if (curSel_ >= index) ++curSel_;
  return index;
}

// Deleting the selected entry leaves no selection. A selection after the deleted entry moves up by
// one.
bool ListBox::DeleteString(int index) {
  if (index < 0 || index >= Count()) return false;
  entries_.erase(entries_.begin() + index);
  keys_.erase(keys_.begin() + index);
  if (curSel_ == index) curSel_ = -1;
  else if (curSel_ > index) --curSel_;
  return true;
}

void ListBox::ResetContent() {
  entries_.clear();
  keys_.clear();
  curSel_ = -1;
}

// Throws std::out_of_range, for example "list box 12 has no entry 5".
const std::wstring& ListBox::Entry(int index) const {
  if (index < 0 || index >= Count())
    throw std::out_of_range("list box " + std::to_string(Id()) + " has no entry " +
                            std::to_string(index));
  return entries_[static_cast<std::size_t>(index)];
}

int ListBox::FindExact(const std::wstring& text) const {
  for (int i = 0; i < Count(); ++i)
    if (entries_[static_cast<std::size_t>(i)] == text) return i;
  return -1;
}

// An out-of-range index clears the selection instead of throwing.
void ListBox::SetCurSel(int index) { curSel_ = (index >= 0 && index < Count()) ? index : -1; }

// Takes the first entry whose text is exactly equal (case-sensitive). The selection is set before
// the focus moves and before the notification. The handler is called even when that entry was
// already selected.
void ListBox::Choose(const std::wstring& text) {
  RequireUsable("choose an entry");
  int index = FindExact(text);
  if (index < 0) throw ActionRefused("no such entry");
  curSel_ = index;
  if (Owner() != nullptr) {
    Owner()->SetFocus(Id());
    if (Owner()->onSelectionChanged) Owner()->onSelectionChanged(*Owner(), Id());
  }
}

// ---- ListView ----------------------------------------------------------------------------------

ListView::ListView(int id, Rect rect, ListViewStyle style)
    : Control(ControlKind::ListView, id, L"", rect), style_(style) {}

// Rows change only when checkBoxes actually flips. Turning it on keeps a row that already has
// state image 2 checked. Turning it off sets every row to 0.
void ListView::SetStyle(ListViewStyle style) {
  if (style.checkBoxes != style_.checkBoxes) {
    for (ListRow& r : rows_) {
      if (style.checkBoxes && r.stateImage == 0) r.stateImage = 1;
      if (!style.checkBoxes) r.stateImage = 0;
    }
  }
  style_ = style;
}

// Only rows that have a sub-item at or after the index get an empty text inserted. A shorter row
// stays short, since a missing sub-item already reads as empty. Example: row {"a"} with a column
// inserted at 1 is left unchanged.
int ListView::InsertColumn(int index, ListColumn column) {
  if (index < 0 || index > ColumnCount()) index = ColumnCount();
  columns_.insert(columns_.begin() + index, std::move(column));
  for (ListRow& r : rows_)
    if (static_cast<int>(r.texts.size()) > index) r.texts.insert(r.texts.begin() + index, L"");
  return index;
}

// As in InsertColumn, only rows long enough to have that sub-item lose it.
bool ListView::DeleteColumn(int index) {
  if (index < 0 || index >= ColumnCount()) return false;
  columns_.erase(columns_.begin() + index);
  for (ListRow& r : rows_)
    if (static_cast<int>(r.texts.size()) > index) r.texts.erase(r.texts.begin() + index);
  return true;
}

ListColumn& ListView::Column(int index) {
  if (index < 0 || index >= ColumnCount())
    throw std::out_of_range("list view " + std::to_string(Id()) + " has no column " +
                            std::to_string(index));
  return columns_[static_cast<std::size_t>(index)];
}

// The texts need not match the column count. Inserting sends no notification, and selection and
// focus stay with their rows because they are stored in them.
int ListView::InsertRow(int index, std::vector<std::wstring> texts, int image, std::any data) {
  if (index < 0 || index > RowCount()) index = RowCount();
  ListRow row;
  row.texts = std::move(texts);
  row.image = image;
  row.stateImage = style_.checkBoxes ? 1 : 0;
  row.data = std::move(data);
  rows_.insert(rows_.begin() + index, std::move(row));
  return index;
}

bool ListView::DeleteRow(int index) {
  if (index < 0 || index >= RowCount()) return false;
  rows_.erase(rows_.begin() + index);
  return true;
}

// Clears rows without any notification; columns stay.
void ListView::DeleteAllRows() { rows_.clear(); }

void ListView::CheckRow(int row) const {
  if (row < 0 || row >= RowCount())
    throw std::out_of_range("list view " + std::to_string(Id()) + " has no row " +
                            std::to_string(row) + " (it has " + std::to_string(RowCount()) + ")");
}

const ListRow& ListView::Row(int index) const {
  CheckRow(index);
  return rows_[static_cast<std::size_t>(index)];
}

std::any& ListView::Data(int index) {
  CheckRow(index);
  return rows_[static_cast<std::size_t>(index)].data;
}

const std::wstring& ListView::ItemText(int row, int column) const {
  // A static empty string lets a missing sub-item return a reference that stays valid. A bad row
  // still throws.
  static const std::wstring empty;
  const ListRow& r = Row(row);
  if (column < 0 || column >= static_cast<int>(r.texts.size())) return empty;
  return r.texts[static_cast<std::size_t>(column)];
}

// Grows the row with empty texts up to the column. Example: {"a"} with column 3 set becomes {"a",
// "", "", text}.
void ListView::SetItemText(int row, int column, std::wstring text) {
  CheckRow(row);
  if (column < 0) throw std::out_of_range("negative column");
  ListRow& r = rows_[static_cast<std::size_t>(row)];
  if (static_cast<int>(r.texts.size()) <= column) r.texts.resize(static_cast<std::size_t>(column) + 1);
  r.texts[static_cast<std::size_t>(column)] = std::move(text);
}

void ListView::SetItemImage(int row, int image) {
  CheckRow(row);
  rows_[static_cast<std::size_t>(row)].image = image;
}

void ListView::SetTextColour(int row, std::uint32_t colour) {
  CheckRow(row);
  rows_[static_cast<std::size_t>(row)].textColour = colour;
}

int ListView::StateImage(int row) const { return Row(row).stateImage; }

// Precondition: the row is in range, because every caller checks it first. The change record
// captures the old values before writing, so the handler gets both old and new. An unchanged state
// returns without notifying.
void ListView::SetRowState(int row, int stateImage, bool selected, bool focused) {
  ListRow& r = rows_[static_cast<std::size_t>(row)];
  ListItemChange change{row, r.stateImage, stateImage, r.selected, selected, r.focused, focused};
  if (change.oldStateImage == change.newStateImage && change.oldSelected == change.newSelected &&
      change.oldFocused == change.newFocused)
    return;
  r.stateImage = stateImage;
  r.selected = selected;
  r.focused = focused;
  // The handler may change rows (even this one); nothing here is used after the call.
  Dialog* d = Owner();
  if (d != nullptr && d->onListItemChanged) d->onListItemChanged(*d, *this, change);
}

void ListView::SetStateImage(int row, int stateImage) {
  CheckRow(row);
  // Any value 0..15 is stored. SetCheck uses only 1 (unchecked) and 2 (checked).
  if (stateImage < 0 || stateImage > 15) throw std::out_of_range("state image out of range");
  const ListRow& r = rows_[static_cast<std::size_t>(row)];
  SetRowState(row, stateImage, r.selected, r.focused);
}

bool ListView::IsSelected(int row) const { return Row(row).selected; }

// With single selection, every other selected row is deselected first, each with its own
// notification. The loop reads RowCount afresh each pass because handlers may remove rows, and
// afterwards the row itself may no longer exist.
void ListView::SetSelected(int row, bool selected) {
  CheckRow(row);
  if (selected && style_.singleSelection) {
    for (int i = 0; i < RowCount(); ++i) {
      const ListRow& other = rows_[static_cast<std::size_t>(i)];
      if (i != row && other.selected) SetRowState(i, other.stateImage, false, other.focused);
    }
    if (row >= RowCount()) return;  // a handler removed it
  }
  const ListRow& r = rows_[static_cast<std::size_t>(row)];
  SetRowState(row, r.stateImage, selected, r.focused);
}

// Built by an ascending scan, so the indexes come out in order.
std::vector<int> ListView::SelectedRows() const {
  std::vector<int> out;
  for (int i = 0; i < RowCount(); ++i)
    if (rows_[static_cast<std::size_t>(i)].selected) out.push_back(i);
  return out;
}

int ListView::FocusedRow() const {
  // Returns the lowest-index focused row, since SetRowState alone does not keep the focus unique.
  for (int i = 0; i < RowCount(); ++i)
    if (rows_[static_cast<std::size_t>(i)].focused) return i;
  return -1;
}

// A negative row only clears the focus. Other rows lose the focus first. The second range check is
// needed because the unfocus handlers may have removed rows.
void ListView::SetFocusedRow(int row) {
  if (row >= 0) CheckRow(row);
  for (int i = 0; i < RowCount(); ++i) {
    const ListRow& r = rows_[static_cast<std::size_t>(i)];
    if (i != row && r.focused) SetRowState(i, r.stateImage, r.selected, false);
  }
  if (row >= 0 && row < RowCount()) {
    const ListRow& r = rows_[static_cast<std::size_t>(row)];
    SetRowState(row, r.stateImage, r.selected, true);
  }
}

// The focus moves to the list before the check. SetCheck notifies only if the state image actually
// changes.
void ListView::UserCheck(int row, bool checked) {
  RequireUsable("check a row");
  if (!style_.checkBoxes) throw ActionRefused("cannot check a row: the list has no check boxes");
  if (row < 0 || row >= RowCount()) throw ActionRefused("cannot check a row: no such row");
  if (Owner() != nullptr) Owner()->SetFocus(Id());
  SetCheck(row, checked);
}

// All validation happens before any change, so refused input leaves the list untouched. Duplicates
// count towards the single-selection limit: {2, 2} is refused.
void ListView::UserSelect(const std::vector<int>& rows) {
  RequireUsable("select rows");
  for (int r : rows)
    if (r < 0 || r >= RowCount()) throw ActionRefused("cannot select rows: no such row");
  if (style_.singleSelection && rows.size() > 1)
    throw ActionRefused("cannot select several rows: the list selects one row only");
  // The rows asked for, marked once (a row past the list as it was is none of them).
  std::vector<bool> marked(static_cast<std::size_t>(RowCount()), false);
  for (int r : rows) marked[static_cast<std::size_t>(r)] = true;
  if (Owner() != nullptr) Owner()->SetFocus(Id());
  auto wanted = [&marked](int i) { return static_cast<std::size_t>(i) < marked.size() && marked[static_cast<std::size_t>(i)]; };
  // Unwanted rows are deselected before the wanted ones are selected.
  for (int i = 0; i < RowCount(); ++i)
    if (!wanted(i) && rows_[static_cast<std::size_t>(i)].selected) SetSelected(i, false);
  for (int r : rows)
    if (r < RowCount() && !rows_[static_cast<std::size_t>(r)].selected) SetSelected(r, true);
  // The focus goes to the last row listed, not the highest: {3, 1} focuses row 1.
  if (!rows.empty() && rows.back() < RowCount()) SetFocusedRow(rows.back());
}

// ---- TreeView ----------------------------------------------------------------------------------

TreeView::TreeView(int id, Rect rect, TreeViewStyle style)
    : Control(ControlKind::TreeView, id, L"", rect), style_(style) {}

TreeRowDisplay TreeView::Display(TreeItem item) const {
  // When an owner callback is set, the node is not looked up here, so an unknown item throws only
  // if the callback does.
  if (rowDisplay_) return rowDisplay_(item);
  const TreeNode& n = Node(item);
  return TreeRowDisplay{n.text, n.image, n.selectedImage};
}

void TreeView::SetHeader(std::vector<TreeColumn> columns, int height) {
  columns_ = std::move(columns);
  // No columns means no header band, and a negative height is clamped to 0.
  headerHeight_ = columns_.empty() ? 0 : std::max(0, height);
}

// With a handler set, the stored width is left alone. The handler gets the clamped width and must
// apply it itself, for example through SetHeader.
void TreeView::UserResizeColumn(int column, int width) {
  RequireUsable("resize a tree column");
  if (column < 0 || column >= static_cast<int>(columns_.size()))
    throw ActionRefused("cannot resize column " + std::to_string(column) + " of tree view " + std::to_string(Id()) +
                        ": no such column");
  width = std::max(0, width);
  Dialog* d = Owner();
  if (d != nullptr && d->onTreeColumnResized) d->onTreeColumnResized(*d, *this, column, width);
  else columns_[static_cast<std::size_t>(column)].width = width;
}

// TVI_ROOT is never a key of nodes_, so looking up 0 throws like any unknown handle.
TreeNode& TreeView::NodeRef(TreeItem item) {
  auto it = nodes_.find(item);
  if (it == nodes_.end())
    throw std::out_of_range("tree view " + std::to_string(Id()) + " has no item " + std::to_string(item));
  return it->second;
}

const TreeNode& TreeView::Node(TreeItem item) const { return const_cast<TreeView*>(this)->NodeRef(item); }

std::any& TreeView::Data(TreeItem item) { return NodeRef(item).data; }

bool TreeView::Contains(TreeItem item) const { return nodes_.count(item) != 0; }

// The parent and after are checked before next_ advances, so a failing insert uses up no handle.
// Handles only increase and are never reused, not even after DeleteAllItems. A new item starts
// collapsed and unselected, and inserting sends no notification.
TreeItem TreeView::InsertItem(TreeItem parent, std::wstring text, int image, int selectedImage,
                              TreeItem after, std::any data) {
  std::vector<TreeItem>& siblings = parent == TVI_ROOT ? roots_ : NodeRef(parent).children;
  auto pos = siblings.end();
  if (after == TVI_FIRST) {
    pos = siblings.begin();
  } else if (after != TVI_LAST) {
    auto found = std::find(siblings.begin(), siblings.end(), after);
    if (found == siblings.end())
      throw std::out_of_range("tree item " + std::to_string(after) + " is not a child of " +
                              std::to_string(parent));
    pos = found + 1;
  }
  TreeItem item = next_++;
  TreeNode node;
  node.parent = parent;
  node.text = std::move(text);
  node.image = image;
  node.selectedImage = selectedImage;
  node.data = std::move(data);
  siblings.insert(pos, item);
  nodes_.emplace(item, std::move(node));
  return item;
}

// Depth-first: descendants are erased from nodes_ before the item. Sibling lists and the caret are
// left to DeleteItem.
void TreeView::Erase(TreeItem item) {
  std::vector<TreeItem> children = NodeRef(item).children;
  for (TreeItem c : children) Erase(c);
  nodes_.erase(item);
}

// The caret is gone if the deleted item is the caret or one of its ancestors, found by walking up
// from the caret. A caret of 0 skips the walk. Example: caret 7 under 3, deleting 3 sets the caret
// to 0 and notifies (7, 0) only after the subtree is removed.
bool TreeView::DeleteItem(TreeItem item) {
  if (item == TVI_ROOT) {
    DeleteAllItems();
    return true;
  }
  if (!Contains(item)) return false;
  bool caretGone = false;
  for (TreeItem t = caret_; t != TVI_ROOT; t = Node(t).parent)
    if (t == item) caretGone = true;
  TreeItem parent = Node(item).parent;
  std::vector<TreeItem>& siblings = parent == TVI_ROOT ? roots_ : NodeRef(parent).children;
  siblings.erase(std::find(siblings.begin(), siblings.end(), item));
  Erase(item);
  if (caretGone) {
    TreeItem old = caret_;
    caret_ = 0;
    Dialog* d = Owner();
    if (d != nullptr && d->onTreeSelectionChanged) d->onTreeSelectionChanged(*d, *this, old, 0);
  }
  return true;
}

void TreeView::DeleteAllItems() {
  // A copy, because each DeleteItem removes its entry from roots_. At most one of the deletions
  // notifies: the one holding the caret.
  std::vector<TreeItem> roots = roots_;
  for (TreeItem r : roots) DeleteItem(r);
}

const std::vector<TreeItem>& TreeView::Children(TreeItem parent) const {
  // Unknown parents throw through Node.
  return parent == TVI_ROOT ? roots_ : Node(parent).children;
}

TreeItem TreeView::Parent(TreeItem item) const { return Node(item).parent; }

TreeItem TreeView::FirstChild(TreeItem item) const {
  const std::vector<TreeItem>& c = Children(item);
  return c.empty() ? 0 : c.front();
}

TreeItem TreeView::NextSibling(TreeItem item) const {
  const std::vector<TreeItem>& s = Children(Parent(item));
  auto it = std::find(s.begin(), s.end(), item);
  // 0 both for the last sibling and for an item missing from its parent's list.
  return (it == s.end() || it + 1 == s.end()) ? 0 : *(it + 1);
}

void TreeView::SetItemText(TreeItem item, std::wstring text) { NodeRef(item).text = std::move(text); }

void TreeView::SetItemImages(TreeItem item, int image, int selectedImage) {
  TreeNode& n = NodeRef(item);
  n.image = image;
  n.selectedImage = selectedImage;
}

void TreeView::Expand(TreeItem item, bool expanded) { NodeRef(item).expanded = expanded; }

bool TreeView::IsExpanded(TreeItem item) const { return Node(item).expanded; }

// 0 clears the caret. Choosing the current caret returns without a notification. The old caret's
// drawn state is cleared, while rows marked through SetSelectedState keep theirs.
void TreeView::Select(TreeItem item) {
  if (item != 0 && !Contains(item))
    throw std::out_of_range("tree view " + std::to_string(Id()) + " has no item " + std::to_string(item));
  if (item == caret_) return;
  TreeItem old = caret_;
  if (old != 0 && Contains(old)) NodeRef(old).selectedState = false;
  caret_ = item;
  if (item != 0) NodeRef(item).selectedState = true;
  Dialog* d = Owner();
  if (d != nullptr && d->onTreeSelectionChanged) d->onTreeSelectionChanged(*d, *this, old, item);
}

bool TreeView::SelectedState(TreeItem item) const { return Node(item).selectedState; }

void TreeView::SetSelectedState(TreeItem item, bool selected) { NodeRef(item).selectedState = selected; }

// Compares against Display text, so owner-supplied texts are searched, case-sensitively, and the
// first matching sibling wins. An empty path returns TVI_ROOT, which is 0, the same value as
// "none". Example: "Name\tSize" matches "Name". A text without a tab gives npos and compares
// whole.
TreeItem TreeView::FindPath(const std::vector<std::wstring>& path) const {
  TreeItem at = TVI_ROOT;
  for (const std::wstring& part : path) {
    TreeItem found = 0;
    for (TreeItem c : Children(at)) {
      const std::wstring text = Display(c).text;
      if (text == part || text.substr(0, text.find(L'\t')) == part) {
        found = c;
        break;
      }
    }
    if (found == 0) return 0;
    at = found;
  }
  return at;
}

// Preorder recursion: each child, then its subtree.
void TreeView::WalkFrom(TreeItem parent, std::vector<TreeItem>& out) const {
  for (TreeItem c : Children(parent)) {
    out.push_back(c);
    WalkFrom(c, out);
  }
}

std::vector<TreeItem> TreeView::Walk() const {
  std::vector<TreeItem> out;
  WalkFrom(TVI_ROOT, out);
  return out;
}

int TreeView::Depth(TreeItem item) const {
  int depth = 0;
  // Counts the ancestors below the root: a grandchild of a top row gives 2. An unknown item
  // throws.
  for (TreeItem p = Parent(item); p != TVI_ROOT; p = Parent(p)) ++depth;
  return depth;
}

void TreeView::UserPick(TreeItem item) {
  RequireUsable("pick a tree item");
  if (item == 0 || !Contains(item)) throw ActionRefused("cannot pick a tree item: no such item");
  // Ancestors are expanded directly, with no notification. Picking the current caret still expands
  // them and moves the focus, but Select then sends nothing.
  for (TreeItem p = Parent(item); p != TVI_ROOT; p = Parent(p)) NodeRef(p).expanded = true;
  if (Owner() != nullptr) Owner()->SetFocus(Id());
  Select(item);
}

}  // namespace ui
