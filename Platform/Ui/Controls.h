// Controls of a dialog, kept as data: id, text, state, geometry and the widget rules that a person's
// input goes through (an upper-case edit upper-cases what is typed, a length limit cuts it, the radio
// buttons of a group exclude each other, a list view tells its dialog when a row's check mark or
// selection changes). Every backend renders these models and feeds input through them, so the rules
// hold whichever backend runs the dialog.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/OleAuto/Types.h"

namespace ui {

class Dialog;

// UTF-8 from and to wide text, for messages and records.
std::string Utf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

// The id of controls that no code refers to (labels); several controls may share it.
constexpr int IDC_STATIC = -1;

// An input that a person could not make (a click on a disabled button, a row that does not exist,
// typing into a read-only edit). The headless backend turns it into a script failure.
class ActionRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Geometry in dialog units (in twips for a dialog laid out in twips): the top-left corner and the size.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// A font as a window asks for it: face and point size, or a height in logical units when non-zero
// (negative: character height, as the platform's font height).
struct Font {
  std::wstring face = L"MS Sans Serif";
  int pointSize = 8;
  int height = 0;
  int weight = 400;  // 700 is bold
  bool italic = false;
  int charset = 1;   // the character set: 0 ANSI, 1 the default one, 2 symbols, 238 Central European, ...
  bool operator==(const Font&) const = default;
};

// An icon: one of the system's message icons, or an icon resource of the program. The program's
// icons carry no pictures here; one may say what it depicts (`look`: an error, a question, ...), and
// a window then draws the system's icon of that kind, else a generic program icon. The look is no
// part of an icon's identity.
struct Icon {
  enum class Kind { None, Error, Question, Warning, Information, Resource };
  Kind kind = Kind::None;
  int resourceId = 0;
  Kind look = Kind::None;
  static Icon System(Kind k) { return Icon{k, 0}; }
  static Icon FromResource(int id, Kind look = Kind::None) { return Icon{Kind::Resource, id, look}; }
  bool operator==(const Icon& other) const { return kind == other.kind && resourceId == other.resourceId; }
};

// A strip of equally wide images in a bitmap resource; list and tree rows name images by index.
struct ImageList {
  int resourceId = 0;
  int imageWidth = 16;
  int imageHeight = 16;
  int count = 0;
  std::uint32_t transparentColour = 0xFFFFFF;
};

// A context menu: entries in menu order, separators where the menu has them.
struct MenuEntry {
  int id = 0;
  std::wstring text;
  bool separator = false;
  bool enabled = true;
  bool checked = false;
  static MenuEntry Separator() { return MenuEntry{0, L"", true, true, false}; }
};

struct Menu {
  std::wstring title;
  std::vector<MenuEntry> entries;
  // The entry with that command id or that exact text, or null; separators are never found.
  const MenuEntry* Find(int id) const;
  const MenuEntry* Find(const std::wstring& text) const;
};

enum class ControlKind {
  PushButton,
  CheckBox,
  RadioButton,
  StaticText,
  StaticIcon,
  Edit,
  ListBox,
  ComboBox,
  ListView,
  TreeView,
  GroupBox,  // a captioned frame drawn around other controls; it takes no input
};

// "push button", "list view", ... for messages.
const wchar_t* KindName(ControlKind kind);

class Control {
 public:
  Control(ControlKind kind, int id, std::wstring text, Rect rect);
  virtual ~Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  ControlKind Kind() const { return kind_; }
  int Id() const { return id_; }

  // The window text, set by code (no typing rules apply).
  const std::wstring& Text() const { return text_; }
  void SetText(std::wstring text) { text_ = std::move(text); }

  const Rect& Geometry() const { return rect_; }
  void SetGeometry(Rect rect) { rect_ = rect; }
  void Move(int dx, int dy) { rect_.x += dx; rect_.y += dy; }
  void Grow(int dx, int dy) { rect_.width += dx; rect_.height += dy; }

  bool Enabled() const { return enabled_; }
  void Enable(bool enabled) { enabled_ = enabled; }
  bool Visible() const { return visible_; }
  void Show(bool visible) { visible_ = visible; }
  // True when this control holds its dialog's focus.
  bool HasFocus() const;

  // A font of the control's own; none means the dialog's font.
  const std::optional<Font>& OwnFont() const { return font_; }
  void SetFont(Font font) { font_ = std::move(font); }

  // Starts a group (radio buttons up to the next control that starts one belong together).
  bool GroupStart() const { return groupStart_; }
  void SetGroupStart(bool start) { groupStart_ = start; }

  const std::optional<Menu>& ContextMenu() const { return menu_; }
  void SetContextMenu(Menu menu) { menu_ = std::move(menu); }

  // The dialog that holds the control (null before it is added).
  Dialog* Owner() const { return dialog_; }

  // "push button 1 'OK'" for messages.
  std::wstring Describe() const;

 protected:
  // Refuses an input a person could not make on a disabled or hidden control.
  void RequireUsable(const char* what) const;

 private:
  friend class Dialog;
  ControlKind kind_;
  int id_;
  std::wstring text_;
  Rect rect_;
  bool enabled_ = true;
  bool visible_ = true;
  bool groupStart_ = false;
  std::optional<Font> font_;
  std::optional<Menu> menu_;
  Dialog* dialog_ = nullptr;
};

// Push buttons, check boxes and radio buttons.
class Button : public Control {
 public:
  Button(ControlKind kind, int id, std::wstring text, Rect rect);

  // Push buttons: the default button is pressed by Enter. Dialog::SetDefaultButton keeps it unique.
  bool IsDefault() const { return default_; }

  // Check boxes and radio buttons. Checking a radio button unchecks the others of its group.
  bool Checked() const { return checked_; }
  void SetChecked(bool checked);

  // Automatic buttons change their own check state when clicked (the usual kind).
  bool Automatic() const { return automatic_; }
  void SetAutomatic(bool automatic) { automatic_ = automatic; }

 private:
  friend class Dialog;
  bool default_ = false;
  bool checked_ = false;
  bool automatic_ = true;
};

// Static text, static icons and group boxes.
class Static : public Control {
 public:
  Static(ControlKind kind, int id, std::wstring text, Rect rect, Icon icon = {});
  const Icon& GetIcon() const { return icon_; }
  void SetIcon(Icon icon) { icon_ = icon; }
  // A static text drawn as an etched horizontal line across its rectangle (a separator), no text.
  bool Etched() const { return etched_; }
  void SetEtched(bool etched) { etched_ = etched; }
  // A static icon that is a picture (a bitmap) rather than an icon: it fills its whole rectangle,
  // beneath the other controls of its window. A picture resource carries no picture data here: the
  // picture is then a plain background.
  bool IsPicture() const { return picture_; }
  void SetPicture(bool picture) { picture_ = picture; }

 private:
  Icon icon_;
  bool etched_ = false;
  bool picture_ = false;
};

struct EditStyle {
  bool multiLine = false;
  bool upperCase = false;
  bool readOnly = false;
  bool password = false;
  std::size_t limit = 0;  // most characters a person can type; 0 for no limit
};

class Edit : public Control {
 public:
  Edit(int id, Rect rect, EditStyle style);

  const EditStyle& Style() const { return style_; }
  void SetStyle(EditStyle style) { style_ = style; }
  void SetLimit(std::size_t limit) { style_.limit = limit; }
  void SetReadOnly(bool readOnly) { style_.readOnly = readOnly; }

  // What a person typing `typed` over the whole content leaves in the edit: upper-cased for an
  // upper-case edit, cut at the first line break for a single-line edit, cut to the limit.
  // Refused for a read-only, disabled or hidden edit.
  void Type(const std::wstring& typed);
  // The text as the window shows it (a password edit shows one '*' per character).
  std::wstring DisplayText() const;

 private:
  EditStyle style_;
};

// A list box, or a combo box that is a drop-down list.
class ListBox : public Control {
 public:
  ListBox(ControlKind kind, int id, Rect rect);

  // Appends, or in a sorted list box puts the text in its place (letters compared without regard to
  // case, after the entries that compare equal); the index.
  int AddString(std::wstring text);
  int InsertString(int index, std::wstring text);  // -1 or past the end appends; never sorts
  // An entry with a key of its own (a combo box's entries may carry one, as image combo items do).
  int AddString(std::wstring text, std::wstring key);
  const std::wstring& Key(int index) const;        // empty for an entry without one
  int FindKey(const std::wstring& key) const;      // -1 when absent
  // A sorted list box (a style set before entries are added) keeps what AddString adds in order.
  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted) { sorted_ = sorted; }
  bool DeleteString(int index);
  void ResetContent();
  int Count() const { return static_cast<int>(entries_.size()); }
  const std::wstring& Entry(int index) const;
  const std::vector<std::wstring>& Entries() const { return entries_; }
  int FindExact(const std::wstring& text) const;  // -1 when absent
  // The selected entry, -1 for none. Setting it by code sends no notification.
  int CurSel() const { return curSel_; }
  void SetCurSel(int index);

  // A person choosing the entry with that exact text: selects it and tells the dialog.
  void Choose(const std::wstring& text);

 private:
  std::vector<std::wstring> entries_;
  std::vector<std::wstring> keys_;  // beside entries_
  int curSel_ = -1;
  bool sorted_ = false;
};

enum class Align { Left, Right, Center };

struct ListColumn {
  std::wstring header;
  int width = 20;
  Align align = Align::Left;
};

struct ListViewStyle {
  bool checkBoxes = false;
  bool fullRowSelect = false;
  bool singleSelection = false;
  bool showSelectionAlways = false;
  bool gridLines = false;
};

// A row's text colour, 0x00BBGGRR; kDefaultTextColour leaves the list's own text colour.
inline constexpr std::uint32_t kDefaultTextColour = 0xFF000000u;

// A row: its texts by column (sub-item), image, state image (0 none, 1 unchecked, 2 checked),
// selection and focus, the data its dialog keeps with it, and the colour its texts are drawn in.
struct ListRow {
  std::vector<std::wstring> texts;
  int image = -1;
  int stateImage = 0;
  bool selected = false;
  bool focused = false;
  std::any data;
  std::uint32_t textColour = kDefaultTextColour;
};

// Sent after a row's state changed (by code or by a person).
struct ListItemChange {
  int row = -1;
  int oldStateImage = 0;
  int newStateImage = 0;
  bool oldSelected = false;
  bool newSelected = false;
  bool oldFocused = false;
  bool newFocused = false;
  bool CheckChanged() const { return oldStateImage != newStateImage; }
  bool BecameSelected() const { return !oldSelected && newSelected; }
  bool BecameDeselected() const { return oldSelected && !newSelected; }
};

// A list view in report mode.
class ListView : public Control {
 public:
  ListView(int id, Rect rect, ListViewStyle style);

  const ListViewStyle& Style() const { return style_; }
  // Turning check boxes on gives every row without a state image the unchecked one; turning them
  // off clears the state images. No notification is sent.
  void SetStyle(ListViewStyle style);

  const ImageList& Images() const { return images_; }
  void SetImages(ImageList images) { images_ = images; }

  // Columns.
  int InsertColumn(int index, ListColumn column);  // -1 or past the end appends; the index
  bool DeleteColumn(int index);                     // also removes that sub-item of every row
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  const std::vector<ListColumn>& Columns() const { return columns_; }
  ListColumn& Column(int index);

  // Rows. A new row gets the unchecked state image when the list shows check boxes.
  int InsertRow(int index, std::vector<std::wstring> texts, int image = -1, std::any data = {});
  bool DeleteRow(int index);
  void DeleteAllRows();
  int RowCount() const { return static_cast<int>(rows_.size()); }
  const ListRow& Row(int index) const;
  std::any& Data(int index);
  const std::wstring& ItemText(int row, int column) const;  // empty for a missing sub-item
  void SetItemText(int row, int column, std::wstring text);
  void SetItemImage(int row, int image);
  // The colour a row's texts are drawn in (kDefaultTextColour: the list's own); text edits keep it.
  std::uint32_t TextColour(int row) const { return Row(row).textColour; }
  void SetTextColour(int row, std::uint32_t colour);

  // Check marks, through the state image; a change notifies the dialog.
  int StateImage(int row) const;
  void SetStateImage(int row, int stateImage);
  bool IsChecked(int row) const { return StateImage(row) == 2; }
  void SetCheck(int row, bool checked) { SetStateImage(row, checked ? 2 : 1); }

  // Selection and focus; a change notifies the dialog. With single selection, selecting a row
  // first deselects the others.
  bool IsSelected(int row) const;
  void SetSelected(int row, bool selected);
  std::vector<int> SelectedRows() const;  // ascending
  int FocusedRow() const;                 // -1 for none
  void SetFocusedRow(int row);

  // A person clicking a row's check box.
  void UserCheck(int row, bool checked);
  // A person selecting exactly these rows (none: clearing the selection); the last gets the focus.
  void UserSelect(const std::vector<int>& rows);

 private:
  void CheckRow(int row) const;
  void SetRowState(int row, int stateImage, bool selected, bool focused);

  ListViewStyle style_;
  ImageList images_;
  std::vector<ListColumn> columns_;
  std::vector<ListRow> rows_;
};

// Tree items are handles: positive, unique within their tree, never reused. 0 is the root.
using TreeItem = int;
constexpr TreeItem TVI_ROOT = 0;
constexpr TreeItem TVI_LAST = -1;
constexpr TreeItem TVI_FIRST = -2;

struct TreeViewStyle {
  bool hasButtons = true;
  bool hasLines = true;
  bool linesAtRoot = true;
  bool showSelectionAlways = false;
  bool fullRowSelect = false;
  bool checkBoxes = false;
};

struct TreeNode {
  TreeItem parent = TVI_ROOT;
  std::wstring text;
  int image = -1;
  int selectedImage = -1;
  bool expanded = false;
  bool selectedState = false;  // drawn selected (the caret row always is)
  std::any data;
  std::vector<TreeItem> children;
};

// A column of a tree's header: its text and width (in the units of the tree's geometry).
struct TreeColumn {
  std::wstring text;
  int width = 0;
  bool operator==(const TreeColumn&) const = default;
};

// What a tree row shows when its owner gives it on demand (the row keeps no text of its own).
struct TreeRowDisplay {
  std::wstring text;  // columns separated by tabs
  int image = -1;
  int selectedImage = -1;
};

class TreeView : public Control {
 public:
  TreeView(int id, Rect rect, TreeViewStyle style);

  // The owner's answer for a row's text and images, asked each time the row is shown; without it a
  // row shows what it holds.
  void SetRowDisplay(std::function<TreeRowDisplay(TreeItem)> rowDisplay) { rowDisplay_ = std::move(rowDisplay); }
  bool HasRowDisplay() const { return static_cast<bool>(rowDisplay_); }
  // What the row shows now: the owner's answer, or the row's own text and images.
  TreeRowDisplay Display(TreeItem item) const;

  // The header its owner gives the tree (none by default): columns lying in a band `height` high just
  // above the tree's rectangle, as wide as the tree. A row's text shows its tab-separated parts in the
  // columns, in order (a part without a column is not shown).
  void SetHeader(std::vector<TreeColumn> columns, int height);
  const std::vector<TreeColumn>& Columns() const { return columns_; }
  int HeaderHeight() const { return headerHeight_; }
  // A person dragging a column's divider to `width`: the dialog's onTreeColumnResized decides (the
  // owner lays its columns out again); without that handler the column takes the width. Refused for
  // a column the header does not have.
  void UserResizeColumn(int column, int width);

  const TreeViewStyle& Style() const { return style_; }
  void SetStyle(TreeViewStyle style) { style_ = style; }
  const ImageList& Images() const { return images_; }
  void SetImages(ImageList images) { images_ = images; }

  // Inserts under `parent` (TVI_ROOT for a top row) after the item `after`, or first or last.
  TreeItem InsertItem(TreeItem parent, std::wstring text, int image = -1, int selectedImage = -1,
                      TreeItem after = TVI_LAST, std::any data = {});
  // Deletes the item and its descendants; deleting the caret row moves the selection to none
  // (and notifies).
  bool DeleteItem(TreeItem item);
  void DeleteAllItems();
  bool Contains(TreeItem item) const;
  int Count() const { return static_cast<int>(nodes_.size()); }

  const TreeNode& Node(TreeItem item) const;
  std::any& Data(TreeItem item);
  const std::vector<TreeItem>& Children(TreeItem parent) const;
  TreeItem Parent(TreeItem item) const;
  TreeItem FirstChild(TreeItem item) const;   // 0 for none
  TreeItem NextSibling(TreeItem item) const;  // 0 for none
  void SetItemText(TreeItem item, std::wstring text);
  void SetItemImages(TreeItem item, int image, int selectedImage);

  void Expand(TreeItem item, bool expanded);
  bool IsExpanded(TreeItem item) const;

  // The caret row. Selecting another row (by code or by a person) notifies the dialog.
  TreeItem Selection() const { return caret_; }
  void Select(TreeItem item);
  // The drawn-selected state alone, without the caret or a notification.
  bool SelectedState(TreeItem item) const;
  void SetSelectedState(TreeItem item, bool selected);

  // The item reached from the top rows by texts, one per level (a text matches the row's whole
  // text, as shown, or its part before the first tab); 0 when there is none.
  TreeItem FindPath(const std::vector<std::wstring>& path) const;
  // Every item, each followed by its descendants, in display order.
  std::vector<TreeItem> Walk() const;
  int Depth(TreeItem item) const;  // 0 for a top row

  // A person picking the row: its parents are expanded, the row becomes the caret row.
  void UserPick(TreeItem item);

 private:
  TreeNode& NodeRef(TreeItem item);
  void WalkFrom(TreeItem parent, std::vector<TreeItem>& out) const;
  void Erase(TreeItem item);

  TreeViewStyle style_;
  ImageList images_;
  std::vector<TreeColumn> columns_;
  int headerHeight_ = 0;
  std::function<TreeRowDisplay(TreeItem)> rowDisplay_;
  std::vector<TreeItem> roots_;
  std::map<TreeItem, TreeNode> nodes_;
  TreeItem next_ = 1;
  TreeItem caret_ = 0;
};

}  // namespace ui
