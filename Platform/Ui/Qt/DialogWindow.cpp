/*
 * Draws a dialog model in Qt widgets and feeds a person's actions back to the model. DialogWindow
 * makes one widget for each of the model's controls; each widget signal becomes a closure that is
 * passed to Input, which hands it to Feed and then calls Sync, which redraws every widget from the
 * model. The syncing_ flag holds while Sync runs, so the signals that its own setters raise are
 * dropped instead of being sent back to the model. ListModel and TreeModel show a list view's rows
 * and a tree's items on demand, and each Refresh keeps them in step. BoxWindow shows a message box
 * and only records the answer chosen in answer_.
 */
#include "Platform/Ui/Qt/DialogWindow.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_map>

#include "Platform/Com/Apartment.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/Picture.h"
#include "Platform/Win/File.h"
#include "Platform/Ui/Qt/WindowView.h"

namespace ui::qt {

namespace {

// Declared ahead so that IconOf(const Icon&) can fall back on it before its definition.
QIcon IconOf(Icon::Kind kind);

// A program's icon: the system's icon of what it depicts, else a generic program icon.
QIcon IconOf(const Icon& icon) {
  // A resource icon whose look names a system kind shows that kind's icon: kind Resource with look
  // Warning gives the warning icon, while look None or Resource falls to the generic program icon
  // below.
  if (icon.kind == Icon::Kind::Resource && icon.look != Icon::Kind::None && icon.look != Icon::Kind::Resource)
    return IconOf(icon.look);
  return IconOf(icon.kind);
}

QIcon IconOf(Icon::Kind kind) {
  QStyle* style = QApplication::style();
  switch (kind) {
    case Icon::Kind::Error: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case Icon::Kind::Question: return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    case Icon::Kind::Warning: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case Icon::Kind::Information: return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case Icon::Kind::Resource: return style->standardIcon(QStyle::SP_DesktopIcon);
    case Icon::Kind::None: break;
  }
  return {};
}

// The colour holds red in its low byte and blue in bits 16 to 23: 0x00FF0000 gives pure blue,
// 0x000000FF pure red.
QColor ColourOf(std::uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// A check box's or radio button's text broken at blanks into the lines its rectangle has room for
// (the platform's buttons wrap a text that is taller than one line; Qt's do not).
QString Wrapped(const QString& text, const QAbstractButton* button, const QSize& size) {
  // The usable width is the rectangle's width less the indicator and its label spacing, and the
  // line count is how many font heights fit in the height.
  QFontMetrics m(button->font());
  const bool radio = qobject_cast<const QRadioButton*>(button) != nullptr;
  QStyle* style = button->style();
  int indicator = style->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, nullptr, button) +
                  style->pixelMetric(radio ? QStyle::PM_RadioButtonLabelSpacing : QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
  int width = size.width() - indicator;
  int lines = size.height() / std::max(1, m.height());
  // The text is left as it is when only one line fits, there is no width left, or the text already
  // breaks itself.
  if (lines < 2 || width <= 0 || text.contains(QLatin1Char('\n'))) return text;
  // The '&' mnemonic marks are not drawn, so they are left out when measuring; `t` is a copy, so
  // the remove does not touch the text itself.
  auto advance = [&m](QString t) { return m.horizontalAdvance(t.remove(QLatin1Char('&'))); };
  if (advance(text) <= width) return text;
  QStringList words = text.split(QLatin1Char(' '));
  QString out, line;
  int made = 1;
  for (const QString& word : words) {
    QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
    // Breaking is greedy and stops at the line budget: once `made` reaches `lines`, every
    // remaining word goes onto the last line, even if that line is then too wide.
    if (!line.isEmpty() && advance(longer) > width && made < lines) {
      out += line + QLatin1Char('\n');
      line = word;
      ++made;
    } else {
      line = longer;
    }
  }
  return out + line;
}

// A view's images at its image list's size.
void SyncIconSize(QAbstractItemView* view, const ImageList& images) {
  // An empty image list leaves the view's own icon size alone.
  if (images.count <= 0) return;
  const QSize size(images.imageWidth, images.imageHeight);
  if (view->iconSize() != size) view->setIconSize(size);
}

bool IsEnter(const QKeyEvent* e) { return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter; }

}  // namespace

// An image of a list's or tree's image list, at the list's image size. The program's bitmaps carry
// no pictures: each image is a stand-in that tells the images apart (its own colour and number).
QVariant ImageOf(const ImageList& images, int index) {
  // An index outside the list, or an image size of zero, gives no decoration.
  if (index < 0 || index >= images.count || images.imageWidth <= 0 || images.imageHeight <= 0) return {};
  // The key joins the resource id, the size and the index, so each image is painted once and then
  // taken from QPixmapCache.
  const QString key = QStringLiteral("pdm-image:%1:%2x%3:%4")
                          .arg(images.resourceId)
                          .arg(images.imageWidth)
                          .arg(images.imageHeight)
                          .arg(index);
  QPixmap pixmap;
  if (!QPixmapCache::find(key, &pixmap)) {
    pixmap = QPixmap(images.imageWidth, images.imageHeight);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The hue moves 67 degrees for each index: index 0 gets 0, index 1 gets 67, and index 6 gets
    // 402 % 360 = 42.
    const QColor colour = QColor::fromHsv((index * 67) % 360, 140, 200);
    painter.setBrush(colour);
    painter.setPen(colour.darker(150));
    painter.drawRoundedRect(QRectF(0.5, 0.5, images.imageWidth - 1.0, images.imageHeight - 1.0), 3, 3);
    QFont font = painter.font();
    // The number's height is the image's height less 5, but at least 6: a 16-pixel image gets 11.
    font.setPixelSize(std::max(6, images.imageHeight - 5));
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, 0, images.imageWidth, images.imageHeight), Qt::AlignCenter, QString::number(index));
    painter.end();
    QPixmapCache::insert(key, pixmap);
  }
  return QIcon(pixmap);
}

// ---- List view: the rows are read from the model when shown ---------------------------------------

class ListModel : public QAbstractTableModel {
 public:
  ListModel(ListView& view, std::function<void(std::function<void()>)> input, QObject* parent)
      : QAbstractTableModel(parent), view_(view), input_(std::move(input)) {}

  // A flat table: only the invisible root has rows.
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : view_.RowCount(); }
  int columnCount(const QModelIndex& parent) const override {
    // At least one column, so a list with no columns still shows each row's text in column 0.
    return parent.isValid() ? 0 : std::max(1, view_.ColumnCount());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    // A row beyond the view's current count, for example while the model shrank before Refresh,
    // gives nothing.
    if (!index.isValid() || index.row() >= view_.RowCount()) return {};
    const ListRow& row = view_.Row(index.row());
    switch (role) {
      case Qt::DisplayRole: return ToQString(view_.ItemText(index.row(), index.column()));
      case Qt::ForegroundRole:
        // kDefaultTextColour leaves the view's palette colour in place.
        if (row.textColour != kDefaultTextColour) return ColourOf(row.textColour);
        return {};
      case Qt::CheckStateRole:
        if (view_.Style().checkBoxes && index.column() == 0)
          return row.stateImage == 2 ? Qt::Checked : Qt::Unchecked;
        return {};
      case Qt::TextAlignmentRole:
        // The spare column 0 of a list with no columns has no column entry, and so no alignment.
        if (index.column() < view_.ColumnCount()) return AlignmentOf(view_.Columns()[index.column()].align);
        return {};
      case Qt::DecorationRole:
        if (index.column() == 0) return ImageOf(view_.Images(), row.image);
        return {};
      default: return {};
    }
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section >= view_.ColumnCount()) return {};
    if (role == Qt::DisplayRole) return ToQString(view_.Columns()[section].header);
    if (role == Qt::TextAlignmentRole) return AlignmentOf(view_.Columns()[section].align);
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (view_.Style().checkBoxes && index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
  }
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::CheckStateRole || !index.isValid()) return false;
    // The row is not changed here: CheckRows goes through input_, which is DialogWindow::Input,
    // and the Sync that follows shows the model's result. Returning true tells Qt that the change
    // was taken.
    bool checked = value.toInt() == Qt::Checked;
    int row = index.row();
    int id = view_.Id();
    Dialog* dialog = view_.Owner();
    input_([dialog, id, row, checked] { dialog->CheckRows(id, {row}, checked); });
    return true;
  }
  // Draws the model again: a reset when the shape changed, a repaint otherwise.
  void Refresh() {
    // rows_ and columns_ start at -1, so the first Refresh always resets the model.
    if (rows_ != view_.RowCount() || columns_ != view_.ColumnCount()) {
      beginResetModel();
      rows_ = view_.RowCount();
      columns_ = view_.ColumnCount();
      endResetModel();
    } else if (rows_ > 0) {
      // With the same shape, every cell and header is marked changed, so the views repaint without
      // a reset that would lose their selection and scroll position.
      emit dataChanged(index(0, 0), index(rows_ - 1, std::max(1, columns_) - 1));
      emit headerDataChanged(Qt::Horizontal, 0, std::max(1, columns_) - 1);
    }
  }

 private:
  // Left, and any other value, aligns left and centres vertically.
  static QVariant AlignmentOf(Align a) {
    switch (a) {
      case Align::Right: return int(Qt::AlignRight | Qt::AlignVCenter);
      case Align::Center: return int(Qt::AlignCenter);
      case Align::Left: break;
    }
    return int(Qt::AlignLeft | Qt::AlignVCenter);
  }
  ListView& view_;
  std::function<void(std::function<void()>)> input_;
  // The row and column counts last announced to the views, which tell Refresh whether the shape
  // changed.
  int rows_ = -1;
  int columns_ = -1;
};

// ---- Tree view: items by their handles; row texts asked for when shown ----------------------------

// Part `column` of a row's tab-separated text; empty when the text has fewer parts.
QString TextPart(const std::wstring& text, int column) {
  // For example "a\tb\tc": column 1 starts after the first tab and ends at the second, giving "b";
  // column 3 runs out of tabs and gives an empty string.
  std::size_t from = 0;
  for (int c = 0; c < column; ++c) {
    from = text.find(L'\t', from);
    if (from == std::wstring::npos) return {};
    ++from;
  }
  const std::size_t to = text.find(L'\t', from);
  return ToQString(text.substr(from, to == std::wstring::npos ? std::wstring::npos : to - from));
}

class TreeModel : public QAbstractItemModel {
 public:
  explicit TreeModel(TreeView& tree, QObject* parent) : QAbstractItemModel(parent), tree_(tree) {}

  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    // An index's internalId holds its item's handle; an invalid parent stands for the tree's root
    // TVI_ROOT.
    TreeItem p = parent.isValid() ? static_cast<TreeItem>(parent.internalId()) : TVI_ROOT;
    // A parent that has left the tree has no children to index.
    if (p != TVI_ROOT && !tree_.Contains(p)) return {};
    const std::vector<TreeItem>& children = tree_.Children(p);
    if (column < 0 || column >= columns_ || row < 0 || row >= static_cast<int>(children.size())) return {};
    // The child's handle goes into the new index, so every later call can find the item again
    // without a lookup.
    return createIndex(row, column, static_cast<quintptr>(children[static_cast<std::size_t>(row)]));
  }
  QModelIndex parent(const QModelIndex& child) const override {
    if (!child.isValid()) return {};
    TreeItem item = static_cast<TreeItem>(child.internalId());
    if (!tree_.Contains(item)) return {};
    TreeItem p = tree_.Parent(item);
    // Top-level items belong to the invisible root, which Qt marks with an invalid index.
    if (p == TVI_ROOT) return {};
    return IndexOf(p);
  }
  int rowCount(const QModelIndex& parent) const override {
    // As Qt's convention has it, only column 0 of an item has children.
    if (parent.isValid() && parent.column() != 0) return 0;
    TreeItem p = parent.isValid() ? static_cast<TreeItem>(parent.internalId()) : TVI_ROOT;
    if (p != TVI_ROOT && !tree_.Contains(p)) return 0;
    return static_cast<int>(tree_.Children(p).size());
  }
  // One column, or those of the tree's header: a row's tab-separated parts lie in them.
  int columnCount(const QModelIndex&) const override { return columns_; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    TreeItem item = static_cast<TreeItem>(index.internalId());
    if (!tree_.Contains(item)) return {};
    if (role == Qt::DisplayRole) {
      const std::wstring text = tree_.Display(item).text;
      // With header columns, each column shows its own tab-separated part; without them the tabs
      // are shown as four blanks.
      if (!tree_.Columns().empty()) return TextPart(text, index.column());
      QString shown = ToQString(text);
      shown.replace(QLatin1Char('\t'), QStringLiteral("    "));
      return shown;
    }
    if (role == Qt::DecorationRole && index.column() == 0) {
      const TreeRowDisplay shown = tree_.Display(item);
      // The selected image is shown while the item is the tree's selection; SyncControl repaints
      // the viewport so that this follows selection changes.
      return ImageOf(tree_.Images(), tree_.Selection() == item ? shown.selectedImage : shown.image);
    }
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    const auto& columns = tree_.Columns();
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(columns.size()))
      return {};
    return ToQString(columns[static_cast<std::size_t>(section)].text);
  }
  // Rows come from rowOf_, which Refresh fills, so an item added since the last Refresh has no
  // index until the next one.
  QModelIndex IndexOf(TreeItem item) const {
    if (item == TVI_ROOT || !tree_.Contains(item)) return {};
    auto at = rowOf_.find(item);
    if (at == rowOf_.end()) return {};
    return createIndex(at->second, 0, static_cast<quintptr>(item));
  }
  // Draws the model again; true when the items or columns changed (the view then needs its state again).
  bool Refresh() {
    // The item list from Walk and the column count are compared with those last shown, to choose
    // between no change, a header signal and a reset.
    std::vector<TreeItem> walk = tree_.Walk();
    const int columns = std::max(1, static_cast<int>(tree_.Columns().size()));
    if (tree_.Columns() != header_) {
      header_ = tree_.Columns();
      // New header texts with an unchanged count need only a header signal; a changed count falls
      // through to the reset below.
      if (columns == columns_) emit headerDataChanged(Qt::Horizontal, 0, columns_ - 1);
    }
    // Nothing changed: no reset, so Qt's expansion and current item survive.
    if (walk == walk_ && columns == columns_) return false;
    beginResetModel();
    walk_ = std::move(walk);
    columns_ = columns;
    rowOf_.clear();
    std::vector<TreeItem> level;
    // Each item's row is its place among its parent's children, numbered for the root's children
    // and for the children of every walked item.
    auto number = [this](const std::vector<TreeItem>& siblings) {
      for (std::size_t i = 0; i < siblings.size(); ++i) rowOf_[siblings[i]] = static_cast<int>(i);
    };
    number(tree_.Children(TVI_ROOT));
    for (TreeItem item : walk_) number(tree_.Children(item));
    endResetModel();
    return true;
  }
  const std::vector<TreeItem>& Items() const { return walk_; }

 private:
  TreeView& tree_;
  std::vector<TreeItem> walk_;
  std::unordered_map<TreeItem, int> rowOf_;
  std::vector<TreeColumn> header_;
  // The column count shown, at least 1, and used as the bound in index().
  int columns_ = 1;
};

// ---- The dialog window --------------------------------------------------------------------------

DialogWindow::DialogWindow(Dialog& model, QWidget* parent, std::exception_ptr& failure, Placement placement)
    : QDialog(parent), model_(model), failure_(failure), placement_(placement), units_(UnitsOf(model.GetFont())) {
  // units_ converts dialog units to pixels from the dialog's font; the twips flag comes from the
  // model.
  units_.twips = model.InTwips();
  setObjectName(QStringLiteral("dialog:%1").arg(model.Id()));
  setProperty("dialogId", model.Id());
  setFont(ToQFont(model.GetFont()));
  if (placement == Placement::InWindow) {
    setWindowFlags(Qt::Widget);
    units_ = DialogUnits{4, 8, false};  // one unit to the pixel
  } else {
    setModal(true);
    // A modal dialog has the fixed pixel size of its model geometry, which Sync keeps in step.
    setFixedSize(units_.X(model.Geometry().width), units_.Y(model.Geometry().height));
  }
  if (model.Style().toolWindow) setWindowFlag(Qt::Tool, true);
  if (model.Style().systemModal) setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  bound_.reserve(model.Controls().size());
  for (const auto& control : model.Controls()) {
    Bound bound;
    bound.control = control.get();
    bound.widget = Make(*control, bound);
    bound.widget->setObjectName(QString::fromStdString(ControlObjectName(control->Id())));
    bound.widget->setProperty("controlId", control->Id());
    // controlIndex is the control's place in bound_ and in the model's control order.
    bound.widget->setProperty("controlIndex", static_cast<int>(bound_.size()));
    bound_.push_back(bound);
  }
  // A group box lies beneath the controls it frames, whatever their order; a picture beneath every
  // control that lies on it.
  for (Bound& b : bound_)
    if (b.control->Kind() == ControlKind::GroupBox) b.widget->lower();
  // This runs after the group boxes were lowered, so the pictures end up beneath the group boxes
  // as well.
  for (Bound& b : bound_)
    if (b.control->Kind() == ControlKind::StaticIcon && static_cast<Static*>(b.control)->IsPicture())
      b.widget->lower();
  // A label's '&' marks the key that moves to the control after it, as the platform's labels do.
  for (std::size_t i = 0; i + 1 < bound_.size(); ++i)
    if (bound_[i].control->Kind() == ControlKind::StaticText)
      static_cast<QLabel*>(bound_[i].widget)->setBuddy(bound_[i + 1].widget);
  // The first Sync gives every widget the model's state before the window is shown; the last label
  // in the order gets no buddy, since there is no control after it.
  Sync();
}

DialogWindow::~DialogWindow() = default;

// The model decides the result of each input, and the Sync that follows puts that result, with
// anything else the input changed, back onto the widgets.
void DialogWindow::Input(const std::function<void()>& input) {
  if (syncing_) return;  // a change made while drawing the model is not a person's input
  Feed(failure_, input);
  Sync();
}

// Signal handlers capture the dialog and the control's id, not the widget's state: the model works
// out what a click or an edit means, and SyncControl later sets the widget to match.
QWidget* DialogWindow::Make(Control& control, Bound& bound) {
  const int id = control.Id();
  Dialog* d = &model_;
  switch (control.Kind()) {
    case ControlKind::PushButton: {
      auto* b = new QPushButton(this);
      // Auto-default is off, so Qt does not move the default button with the focus; SyncControl
      // sets the default from the model.
      b->setAutoDefault(false);
      connect(b, &QPushButton::clicked, this, [this, d, id] { Input([d, id] { d->Click(id); }); });
      return b;
    }
    case ControlKind::CheckBox: {
      auto* b = new QCheckBox(this);
      // clicked comes only from a person's click or from click(), not from setChecked, so the
      // checks that Sync sets do not come back as input.
      connect(b, &QCheckBox::clicked, this, [this, d, id] { Input([d, id] { d->Click(id); }); });
      return b;
    }
    case ControlKind::RadioButton: {
      auto* b = new QRadioButton(this);
      b->setAutoExclusive(false);  // the model keeps the group's rule
      connect(b, &QRadioButton::clicked, this, [this, d, id] { Input([d, id] { d->Click(id); }); });
      return b;
    }
    case ControlKind::StaticText: {
      auto* l = new QLabel(this);
      l->setWordWrap(true);
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return l;
    }
    // An icon label stays empty until SyncControl gives it a pixmap.
    case ControlKind::StaticIcon: return new QLabel(this);
    case ControlKind::GroupBox: {
      auto* g = new QGroupBox(this);
      g->setAttribute(Qt::WA_TransparentForMouseEvents);  // the frame takes no input
      return g;
    }
    case ControlKind::Edit: {
      auto& edit = static_cast<Edit&>(control);
      if (edit.Style().multiLine) {
        auto* e = new QPlainTextEdit(this);
        // textChanged also fires when Sync calls setPlainText; Input drops those calls, since
        // syncing_ is then set.
        connect(e, &QPlainTextEdit::textChanged, this, [this, d, id, e] {
          // The lines a person typed reach the edit apart with CR LF (see the update below).
          std::wstring typed = e->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toStdWString();
          Input([d, id, typed] { d->TypeText(id, typed); });
        });
        return e;
      }
      auto* e = new QLineEdit(this);
      // textEdited fires only for a person's edits, not for setText from Sync.
      connect(e, &QLineEdit::textEdited, this, [this, d, id](const QString& text) {
        std::wstring typed = text.toStdWString();
        Input([d, id, typed] { d->TypeText(id, typed); });
      });
      return e;
    }
    case ControlKind::ListBox: {
      auto* l = new QListWidget(this);
      // The model is told the clicked entry's text, not its row.
      connect(l, &QListWidget::itemClicked, this, [this, d, id](QListWidgetItem* item) {
        std::wstring text = item->text().toStdWString();
        Input([d, id, text] { d->ChooseEntry(id, text); });
      });
      return l;
    }
    case ControlKind::ComboBox: {
      auto* c = new QComboBox(this);
      // activated fires only for a person's choice, not for setCurrentIndex from Sync.
      connect(c, &QComboBox::activated, this, [this, d, id, c](int index) {
        std::wstring text = c->itemText(index).toStdWString();
        Input([d, id, text] { d->ChooseEntry(id, text); });
      });
      return c;
    }
    case ControlKind::ListView: {
      auto& list = static_cast<ListView&>(control);
      // A QTreeView shows the list as a multi-column table: it has no root decoration and no
      // expandable items.
      auto* v = new QTreeView(this);
      v->setRootIsDecorated(false);
      v->setUniformRowHeights(true);
      v->setItemsExpandable(false);
      v->setSelectionBehavior(QAbstractItemView::SelectRows);
      v->setSelectionMode(list.Style().singleSelection ? QAbstractItemView::SingleSelection
                                                       : QAbstractItemView::ExtendedSelection);
      v->setAllColumnsShowFocus(list.Style().fullRowSelect);
      // The model sends check-box changes through Input, like every other input.
      bound.list = new ListModel(list, [this](std::function<void()> input) { Input(input); }, v);
      v->setModel(bound.list);
      // The select and setCurrentIndex calls in SyncControl raise this signal as well, which is
      // why it checks syncing_.
      connect(v->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, d, id, v] {
        if (syncing_) return;
        std::vector<int> rows;
        for (const QModelIndex& i : v->selectionModel()->selectedRows()) rows.push_back(i.row());
        std::sort(rows.begin(), rows.end());
        int current = v->currentIndex().row();
        auto at = std::find(rows.begin(), rows.end(), current);
        // For example, rows {1, 3, 5} with current row 3 become {1, 5, 3}: the current row goes
        // last.
        if (at != rows.end()) std::rotate(at, at + 1, rows.end());  // the current row gets the focus
        Input([d, id, rows] { d->SelectRows(id, rows); });
      });
      if (control.ContextMenu()) {
        v->setContextMenuPolicy(Qt::CustomContextMenu);
        // The menu's target is the row under the cursor, or -1 outside any row; `control` is
        // captured by reference, so it must outlive the widget.
        connect(v, &QWidget::customContextMenuRequested, this, [this, &control, v](const QPoint& at) {
          QModelIndex index = v->indexAt(at);
          ShowContextMenu(control, v, v->viewport()->mapToGlobal(at), index.isValid() ? index.row() : -1);
        });
      }
      return v;
    }
    case ControlKind::TreeView: {
      auto& tree = static_cast<TreeView&>(control);
      auto* v = new QTreeView(this);
      // A tree with no columns shows no header.
      v->setHeaderHidden(tree.Columns().empty());
      v->header()->setStretchLastSection(false);
      v->header()->setSectionsMovable(false);
      v->header()->setSectionResizeMode(QHeaderView::Interactive);
      v->setRootIsDecorated(tree.Style().linesAtRoot || tree.Style().hasButtons);
      v->setSelectionMode(QAbstractItemView::SingleSelection);
      bound.tree = new TreeModel(tree, v);
      v->setModel(bound.tree);
      TreeView* t = &tree;
      // Expanding and collapsing are set on the tree directly, not through Input, so no Sync
      // follows them.
      connect(v, &QTreeView::expanded, this, [this, t](const QModelIndex& i) {
        if (!syncing_ && i.isValid() && t->Contains(static_cast<TreeItem>(i.internalId())))
          t->Expand(static_cast<TreeItem>(i.internalId()), true);
      });
      connect(v, &QTreeView::collapsed, this, [this, t](const QModelIndex& i) {
        if (!syncing_ && i.isValid() && t->Contains(static_cast<TreeItem>(i.internalId())))
          t->Expand(static_cast<TreeItem>(i.internalId()), false);
      });
      // A divider of the header dragged: the width goes to the tree's owner, which lays it out.
      connect(v->header(), &QHeaderView::sectionResized, this, [this, t](int column, int, int width) {
        if (syncing_ || column >= static_cast<int>(t->Columns().size())) return;
        // The dragged width is turned back into dialog units; a width that rounds to the column's
        // current value is not sent, so the model is not told about a change it already holds.
        const int units = units_.ToX(width);
        if (units == t->Columns()[static_cast<std::size_t>(column)].width) return;
        Input([t, column, units] { t->UserResizeColumn(column, units); });
      });
      // Moving the current item picks that item in the model by its handle.
      connect(v->selectionModel(), &QItemSelectionModel::currentChanged, this,
              [this, d, id](const QModelIndex& now) {
                if (syncing_ || !now.isValid()) return;
                TreeItem item = static_cast<TreeItem>(now.internalId());
                Input([d, id, item] { d->PickTreeItem(id, item); });
              });
      if (control.ContextMenu()) {
        v->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(v, &QWidget::customContextMenuRequested, this, [this, &control, v](const QPoint& at) {
          QModelIndex index = v->indexAt(at);
          // A tree's target is the handle of the item under the cursor, as an int, or -1.
          ShowContextMenu(control, v, v->viewport()->mapToGlobal(at),
                          index.isValid() ? static_cast<int>(index.internalId()) : -1);
        });
      }
      return v;
    }
  }
  return new QWidget(this);
}

// menu.exec blocks until the menu closes; nullptr means nothing was chosen.
void DialogWindow::ShowContextMenu(Control& control, QWidget* widget, const QPoint& at, int target) {
  if (!control.ContextMenu()) return;
  QMenu menu(widget);
  // The chosen entry is told by its text: the model picks a context menu's entry by it.
  FillMenu(menu, *control.ContextMenu(), [](const MenuEntry& e) { return QVariant(ToQString(e.text)); });
  QAction* chosen = menu.exec(at);
  if (chosen == nullptr) return;
  std::wstring text = chosen->data().toString().toStdWString();
  Dialog* d = &model_;
  int id = control.Id();
  Input([d, id, target, text] { d->ChooseMenuEntry(id, target, text); });
}

// Sync is not re-entered: a model change raised while it runs is drawn by the Sync that caused it.
void DialogWindow::Sync() {
  if (syncing_) return;
  syncing_ = true;
  if (placement_ == Placement::Modal) {
    if (windowTitle() != ToQString(model_.Caption())) setWindowTitle(ToQString(model_.Caption()));
    QSize size(units_.X(model_.Geometry().width), units_.Y(model_.Geometry().height));
    if (this->size() != size) setFixedSize(size);
  }
  // The file is read again only when its name changes; an empty name, an unreadable file or a bad
  // bitmap leaves no background.
  if (model_.BackgroundPicture() != backgroundFile_) {
    backgroundFile_ = model_.BackgroundPicture();
    background_ = QImage();
    PictureImage image;
    std::string bytes;
    // The pixels are 0xAARRGGBB words, which is the layout of Format_ARGB32; copy() gives the
    // image its own buffer, since `image` goes out of scope at the end of this block.
    if (!backgroundFile_.empty() && ReadFileBytes(backgroundFile_, &bytes) && DecodeBitmap(bytes, &image) &&
        image.width > 0 && image.height > 0)
      background_ = QImage(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
                           image.width * 4, QImage::Format_ARGB32)
                        .copy();
    setProperty("backgroundPicture", !background_.isNull());
    update();
  }
  for (Bound& b : bound_) SyncControl(b);
  // Focus moves only when the model's focus id changes, so the focus a person sets is not taken
  // back on every Sync; a hidden widget gets no focus.
  if (model_.FocusId() != lastFocus_) {
    lastFocus_ = model_.FocusId();
    for (Bound& b : bound_)
      if (b.control->Id() == lastFocus_ && b.widget->isVisible()) b.widget->setFocus();
  }
  SyncWindowModel();
  SyncChildWindows(model_.Hwnd(), this, children_);
  syncing_ = false;
}

void DialogWindow::paintEvent(QPaintEvent* event) {
  // The background picture, stretched over the whole client area behind the controls.
  if (!background_.isNull()) {
    QPainter painter(this);
    painter.drawImage(rect(), background_);
  }
  QDialog::paintEvent(event);
}

// The Qt window follows the platform window: it is shown only when both the model and its window
// are visible, and it follows the window's minimised state.
void DialogWindow::SyncWindowModel() {
  HWND hwnd = model_.Hwnd();
  if (hwnd == 0) return;
  bool shown = model_.Visible() && IsWindowVisible(hwnd);
  if (shown && IsIconic(hwnd) && !isMinimized()) showMinimized();
  else if (shown && !IsIconic(hwnd) && isMinimized()) showNormal();
  if (shown != isVisible()) setVisible(shown);
  // The foreground window: whichever side changed last wins.
  HWND foreground = GetForegroundWindow();
  bool active = isActiveWindow();
  // Each side acts only on a change: a new platform foreground that is this dialog raises the Qt
  // window, and a Qt window that has just become active makes its window the platform foreground.
  // lastForeground_ and wasActive_ keep what the last pass saw.
  if (foreground != lastForeground_ && foreground == hwnd && shown) {
    raise();
    activateWindow();
  } else if (active && !wasActive_ && foreground != hwnd) {
    SetForegroundWindow(hwnd);
    foreground = hwnd;
  }
  lastForeground_ = foreground;
  wasActive_ = active;
}

// Each setter runs only when the widget differs from the model, which avoids needless repaints and
// the signals that setters raise.
void DialogWindow::SyncControl(Bound& b) {
  Control& c = *b.control;
  QWidget* w = b.widget;
  QRect rect(units_.X(c.Geometry().x), units_.Y(c.Geometry().y), units_.X(c.Geometry().width),
             units_.Y(c.Geometry().height));
  // A tree's header lies in a band of its own just above the tree's rectangle.
  if (c.Kind() == ControlKind::TreeView) rect.setTop(rect.top() - HeaderBand(static_cast<TreeView&>(c), units_));
  // A combo box's rectangle includes its drop-down list; the closed box is one line high.
  if (c.Kind() == ControlKind::ComboBox) rect.setHeight(std::min(rect.height(), w->sizeHint().height()));
  if (w->geometry() != rect) w->setGeometry(rect);
  if (w->isEnabled() != c.Enabled()) w->setEnabled(c.Enabled());
  if (w->isVisibleTo(this) != c.Visible()) w->setVisible(c.Visible());
  // Only a control with a font of its own overrides the one it takes from the dialog.
  if (c.OwnFont() && w->font() != ToQFont(*c.OwnFont())) w->setFont(ToQFont(*c.OwnFont()));
  QString text = ToQString(c.Text());
  switch (c.Kind()) {
    case ControlKind::PushButton: {
      auto* pb = static_cast<QPushButton*>(w);
      if (pb->text() != text) pb->setText(text);
      bool def = static_cast<Button&>(c).IsDefault();
      if (pb->isDefault() != def) pb->setDefault(def);
      break;
    }
    case ControlKind::CheckBox:
    case ControlKind::RadioButton: {
      auto* ab = static_cast<QAbstractButton*>(w);
      // Wrapped breaks the text to fit this rectangle's lines, so the text shown can differ from
      // the model's text by line breaks.
      QString shown = Wrapped(text, ab, rect.size());
      if (ab->text() != shown) ab->setText(shown);
      ab->setCheckable(true);
      bool checked = static_cast<Button&>(c).Checked();
      if (ab->isChecked() != checked) ab->setChecked(checked);
      break;
    }
    case ControlKind::StaticText: {
      auto* l = static_cast<QLabel*>(w);
      // An etched static is a sunken line across the middle of its rectangle.
      const int shape = static_cast<Static&>(c).Etched() ? (QFrame::HLine | QFrame::Sunken) : QFrame::NoFrame;
      if (l->frameStyle() != shape) l->setFrameStyle(shape);
      if (l->text() != text) l->setText(text);
      break;
    }
    case ControlKind::GroupBox: {
      auto* g = static_cast<QGroupBox*>(w);
      if (g->title() != text) g->setTitle(text);
      break;
    }
    case ControlKind::StaticIcon: {
      auto* l = static_cast<QLabel*>(w);
      const Icon& icon = static_cast<Static&>(c).GetIcon();
      if (static_cast<Static&>(c).IsPicture()) {
        // A picture fills its rectangle; the program's picture resources carry no picture data,
        // so it shows as the window's plain background.
        l->setProperty("iconKind", static_cast<int>(icon.kind));
        l->setProperty("iconLook", static_cast<int>(icon.look));
        l->setProperty("picture", true);
        if (!l->pixmap().isNull()) l->clear();
        break;
      }
      // The pixmap is made again only when the icon's kind or look changed or the label has none;
      // it is at most 32 x 32 and no larger than the rectangle.
      if (l->property("iconKind").toInt() != static_cast<int>(icon.kind) ||
          l->property("iconLook").toInt() != static_cast<int>(icon.look) || l->pixmap().isNull()) {
        l->setProperty("iconKind", static_cast<int>(icon.kind));
        l->setProperty("iconLook", static_cast<int>(icon.look));
        l->setPixmap(IconOf(icon).pixmap(rect.size().boundedTo(QSize(32, 32))));
      }
      break;
    }
    case ControlKind::Edit: {
      auto& e = static_cast<Edit&>(c);
      if (auto* line = dynamic_cast<QLineEdit*>(w)) {
        line->setEchoMode(e.Style().password ? QLineEdit::Password : QLineEdit::Normal);
        line->setReadOnly(e.Style().readOnly);
        // The limit holds a person's typing; a longer text that the program put there shows whole
        // (Qt's limit would cut it).
        const std::size_t room = std::max(e.Style().limit, static_cast<std::size_t>(text.size()));
        // For example, limit 10 with a 25-character text from the program gives a maximum of 25;
        // limit 0 gives 32767, and any larger room is capped at 32767.
        int limit = e.Style().limit == 0 ? 32767 : static_cast<int>(std::min<std::size_t>(room, 32767));
        if (line->maxLength() != limit) line->setMaxLength(limit);
        if (line->text() != text) {
          // The cursor stays where it was, moved back to the end if the new text is shorter.
          int cursor = line->cursorPosition();
          line->setText(text);
          line->setCursorPosition(std::min(cursor, static_cast<int>(text.size())));
        }
      } else if (auto* plain = dynamic_cast<QPlainTextEdit*>(w)) {
        plain->setReadOnly(e.Style().readOnly);
        // A multi-line edit keeps its lines apart with CR LF, as the platform's edit controls do; the
        // widget holds them apart with LF.
        const QString lines = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (plain->toPlainText() != lines) plain->setPlainText(lines);
      }
      break;
    }
    case ControlKind::ListBox: {
      auto& l = static_cast<ListBox&>(c);
      auto* lw = static_cast<QListWidget*>(w);
      // The entries are rebuilt only when their count or any text differs from the model's.
      bool same = lw->count() == l.Count();
      for (int i = 0; same && i < l.Count(); ++i) same = lw->item(i)->text() == ToQString(l.Entry(i));
      if (!same) {
        lw->clear();
        for (const std::wstring& entry : l.Entries()) lw->addItem(ToQString(entry));
      }
      // The model's selection, -1 included, becomes the widget's current row.
      if (lw->currentRow() != l.CurSel()) lw->setCurrentRow(l.CurSel());
      break;
    }
    case ControlKind::ComboBox: {
      auto& l = static_cast<ListBox&>(c);
      auto* cb = static_cast<QComboBox*>(w);
      bool same = cb->count() == l.Count();
      for (int i = 0; same && i < l.Count(); ++i) same = cb->itemText(i) == ToQString(l.Entry(i));
      if (!same) {
        cb->clear();
        for (const std::wstring& entry : l.Entries()) cb->addItem(ToQString(entry));
      }
      if (cb->currentIndex() != l.CurSel()) cb->setCurrentIndex(l.CurSel());
      break;
    }
    case ControlKind::ListView: {
      auto& l = static_cast<ListView&>(c);
      auto* v = static_cast<QTreeView*>(w);
      SyncIconSize(v, l.Images());
      // Refresh runs first, so that the widths, the selection and the focus below use row indices
      // that match the model.
      b.list->Refresh();
      for (int i = 0; i < l.ColumnCount(); ++i) {
        const int width = ColumnPixels(l.Columns()[i].width);
        if (v->columnWidth(i) != width) v->setColumnWidth(i, width);
      }
      // The selection as the model holds it, in runs of rows.
      std::vector<int> want = l.SelectedRows();
      std::vector<int> have;
      for (const QModelIndex& i : v->selectionModel()->selectedRows()) have.push_back(i.row());
      std::sort(have.begin(), have.end());
      if (have != want) {
        QItemSelection selection;
        // The wanted rows go in runs of consecutive rows: {2, 3, 4, 7} gives the ranges 2–4 and
        // 7–7, and the Rows flag widens each to whole rows.
        for (std::size_t i = 0; i < want.size();) {
          std::size_t j = i;
          while (j + 1 < want.size() && want[j + 1] == want[j] + 1) ++j;
          selection.select(b.list->index(want[i], 0), b.list->index(want[j], 0));
          i = j + 1;
        }
        v->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      }
      int focused = l.FocusedRow();
      if (focused >= 0 && v->currentIndex().row() != focused)
        v->selectionModel()->setCurrentIndex(b.list->index(focused, 0), QItemSelectionModel::NoUpdate);
      break;
    }
    case ControlKind::TreeView: {
      auto& t = static_cast<TreeView&>(c);
      auto* v = static_cast<QTreeView*>(w);
      SyncIconSize(v, t.Images());
      // A reset in Refresh collapses every item; the loop below sets the expansion back from the
      // model.
      b.tree->Refresh();
      const auto& columns = t.Columns();
      if (v->isHeaderHidden() != columns.empty()) v->setHeaderHidden(columns.empty());
      const int band = HeaderBand(t, units_);
      // The header has the band's fixed height, the band that was added above the tree's
      // rectangle.
      if (!columns.empty() && v->header()->height() != band) v->header()->setFixedHeight(band);
      for (std::size_t i = 0; i < columns.size(); ++i)
        if (v->columnWidth(static_cast<int>(i)) != units_.X(columns[i].width))
          v->setColumnWidth(static_cast<int>(i), units_.X(columns[i].width));
      // setExpanded emits expanded or collapsed, which the handlers drop while syncing_ is set.
      for (TreeItem item : b.tree->Items()) {
        QModelIndex index = b.tree->IndexOf(item);
        if (v->isExpanded(index) != t.IsExpanded(item)) v->setExpanded(index, t.IsExpanded(item));
      }
      // The tree's selection becomes the current item; an item with no index clears the selection.
      QModelIndex caret = b.tree->IndexOf(t.Selection());
      if (v->currentIndex() != caret) {
        if (caret.isValid())
          v->selectionModel()->setCurrentIndex(caret, QItemSelectionModel::ClearAndSelect);
        else
          v->selectionModel()->clear();
      }
      // Refresh signals nothing when only texts or the selection changed, so the viewport is
      // repainted to show new texts and selected images.
      v->viewport()->update();
      break;
    }
  }
}

int DialogWindow::ColumnPixels(int width) const {
  // A list's column widths are pixels of the dialog's font at the platform's 6 pixels to an average
  // character. The font drawn here may be wider or narrower: the widths follow its average
  // character, as the dialog's units do, so that a column sized for its texts still shows them.
  if (placement_ != Placement::Modal) return width;
  // For example, with baseX 7 a width of 60 becomes (420 + 3) / 6 = 70 pixels; with baseX 6 it
  // stays 60. A dialog in a window uses the width as it stands.
  return (width * units_.baseX + 3) / 6;
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  // Embedded in a window, the dialog takes no Enter or Escape of its own.
  if (placement_ == Placement::InWindow) return QWidget::keyPressEvent(event);
  // Enter and Escape go to the model instead of QDialog's accept and reject, so the model decides
  // whether the dialog closes.
  if (IsEnter(event)) {
    Dialog* d = &model_;
    Input([d] { d->PressEnter(); });
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    Dialog* d = &model_;
    Input([d] { d->PressEscape(); });
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void DialogWindow::reject() {
  // Qt's own ways of dismissing (Escape reaches keyPressEvent first): as Escape.
  if (placement_ == Placement::InWindow) return;
  Dialog* d = &model_;
  Input([d] { d->PressEscape(); });
}

void DialogWindow::closeEvent(QCloseEvent* event) {
  // The close box: WM_CLOSE to the dialog's window, which acts as the model's close box.
  event->ignore();
  HWND hwnd = model_.Hwnd();
  // The message is sent inside Input, so the Sync after it shows what the model did.
  if (hwnd != 0) Input([hwnd] { SendMessage(hwnd, WM_CLOSE, 0, 0); });
}

// ---- The message box ----------------------------------------------------------------------------

BoxWindow::BoxWindow(const MessageBoxModel& box, QWidget* parent) : QDialog(parent), box_(box) {
  setObjectName(QStringLiteral("messagebox"));
  setWindowTitle(ToQString(box.caption));
  setModal(true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // A box that is system-modal, or has MB_TOPMOST in its type, stays above other windows.
  if (box.GetModality() == Modality::System || (box.type & MB_TOPMOST))
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
  auto* outer = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  // A box with no icon kind gets no icon label, and its text starts at the left edge.
  QIcon icon = IconOf(box.IconKind());
  if (!icon.isNull()) {
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("icon"));
    picture->setProperty("iconKind", static_cast<int>(box.IconKind()));
    picture->setPixmap(icon.pixmap(32, 32));
    picture->setAlignment(Qt::AlignTop);
    top->addWidget(picture);
  }
  auto* text = new QLabel(ToQString(box.text), this);
  text->setObjectName(QStringLiteral("text"));
  text->setWordWrap(true);
  text->setTextFormat(Qt::PlainText);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // As the platform's box: the text is broken only at lines that are longer than five eighths of
  // the screen's width (a wrapping label alone would break it into a narrow column).
  {
    const QFontMetrics metrics(text->font());
    int widest = 0;
    for (const QString& line : text->text().split(QLatin1Char('\n')))
      widest = std::max(widest, metrics.horizontalAdvance(line));
    int room = 640;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) room = screen->availableGeometry().width();
    // For example, on a screen 1920 pixels wide the cap is 1200, so a 1500-pixel line wraps at
    // 1200 and a 300-pixel line is not broken at all; with no screen the room is 640, which caps
    // at 400.
    text->setMinimumWidth(std::min(widest + 1, room * 5 / 8));
  }
  top->addWidget(text, 1);
  outer->addLayout(top);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  const std::vector<int> answers = box.Buttons();
  const std::vector<std::wstring> labels = box.ButtonLabels();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const int answer = answers[i];
    // Each button's label shows the letter that presses it (with Alt or alone, as in the system's
    // boxes): its first letter that no button before it took. Only drawn: the box's labels, as
    // recorded and as scripts name them, stay as they are.
    QString label = ToQString(labels[i]);
    // Letters are compared in upper case: "Cancel" then "Continue" gives "&Cancel" and
    // "C&ontinue". A label with no free letter gets no mark.
    for (qsizetype at = 0; at < label.size(); ++at) {
      const QChar letter = label[at].toUpper();
      if (!letter.isLetter() || mnemonics_.count(letter)) continue;
      mnemonics_[letter] = answer;
      label.insert(at, QLatin1Char('&'));
      break;
    }
    auto* b = new QPushButton(label, this);
    b->setObjectName(QStringLiteral("answer:%1").arg(answer));
    b->setProperty("answer", answer);
    b->setAutoDefault(false);
    if (answer == box.DefaultAnswer()) {
      b->setDefault(true);
      // The default button starts with the focus, so Enter presses it until the focus moves.
      b->setFocus();
    }
    // A click only records the answer; it does not close the box here.
    connect(b, &QPushButton::clicked, this, [this, answer] { answer_ = answer; });
    row->addWidget(b);
  }
  row->addStretch(1);
  outer->addLayout(row);
}

void BoxWindow::keyPressEvent(QKeyEvent* event) {
  if (IsEnter(event)) {
    // Enter presses the button that has the focus, the default one unless the person moved it.
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    // Enter gives the answer of the button with focus, or the default answer when no button has
    // it.
    answer_ = focused != nullptr ? focused->property("answer").toInt() : box_.DefaultAnswer();
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    answer_ = box_.EscapeAnswer();  // 0: Escape does nothing in this box
    event->accept();
    return;
  }
  // A button's letter, alone or with Alt, presses it.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
  if ((modifiers == Qt::NoModifier || modifiers == Qt::AltModifier) && event->text().size() == 1) {
    if (auto it = mnemonics_.find(event->text()[0].toUpper()); it != mnemonics_.end()) {
      answer_ = it->second;
      event->accept();
      return;
    }
  }
  // This second check goes by key code, for an Alt press whose text is empty or not one character;
  // Key_A to Key_Z map onto 'A' to 'Z'.
  if (modifiers == Qt::AltModifier && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z) {
    if (auto it = mnemonics_.find(QChar(static_cast<char16_t>(u'A' + (event->key() - Qt::Key_A))));
        it != mnemonics_.end()) {
      answer_ = it->second;
      event->accept();
      return;
    }
  }
  // Other keys, such as Tab between the buttons, get QDialog's handling.
  QDialog::keyPressEvent(event);
}

// Qt's other ways of dismissing give the Escape answer, and like the Escape key they do not close
// the window here.
void BoxWindow::reject() { answer_ = box_.EscapeAnswer(); }

void BoxWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  answer_ = box_.EscapeAnswer();  // the close box works only where Escape does
}

}  // namespace ui::qt
