/*
 * Runs modal windows of the Qt backend from a queue of scripted steps, and checks that the widgets
 * drawn for a window match its models. DrivenBackend::Create wraps a QtBackend and hooks its
 * onShown: when a window is shown while a modal opened through RunDialog, RunMessageBox,
 * RunFileDialog, RunFolderDialog or RunPopupMenu is running, the hook lets pending work run,
 * compares the dialog's widgets with its model, then takes steps from the front of the queue and
 * performs each with QTest until the window ends. A window with no step left, or whose front step
 * expects another window, is given up as a person would. Every mismatch and failed step is added
 * as text to the failures that Failures returns. WindowDifferences and DrawnWindowDifferences make
 * the same comparison for a dialog window, and for a top-level window and its child window views.
 */
#include "Platform/Ui/testsupport/QtDriver.h"

#include <QAbstractItemView>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>

#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/Qt/DialogWindow.h"
#include "Platform/Ui/Qt/QtBackend.h"
#include "Platform/Ui/Qt/WindowView.h"
#include "Platform/Ui/CommonControls.h"

namespace ui::qt {

// State shared by the public methods and the onShown hook; the DrivenBackend owns it through
// state_, the hook holds a raw pointer to it, and it keeps the wrapped backend alive through its
// shared pointer.
struct DrivenBackend::State {
  std::shared_ptr<QtBackend> backend;
  // Then appends to the back and the hook takes from the front, so steps are performed in the
  // order they were added.
  std::deque<Step> steps;
  // Added to and never cleared here; each entry is a description followed by what differed or
  // failed.
  std::vector<std::wstring> failures;
  // An empty folder means no screenshots are saved.
  std::string screenshots;
  std::vector<Modal> open;  // the modals running now, innermost last
};

namespace {

// The widget is found by the object name ControlObjectName gives the id, searching every
// descendant of the window (findChild is recursive by default); nullptr when there is none.
QWidget* Control(QWidget* window, int id) {
  return window->findChild<QWidget*>(QString::fromStdString(ControlObjectName(id)));
}

// The index of a tree item in the view's model, its parents expanded first.
QModelIndex TreeIndex(QTreeView* view, TreeItem item) {
  // A breadth-first search over column 0 that compares each index's internalId with the item
  // handle; the queue grows while it is read, so the outer loop rechecks its size. An item under a
  // top-level item is found only after every top-level row has been checked. Its ancestors are
  // expanded so that the row has a place in the viewport to click, and an invalid index means the
  // model has no such item.
  QAbstractItemModel* m = view->model();
  std::vector<QModelIndex> queue{QModelIndex()};
  for (std::size_t i = 0; i < queue.size(); ++i) {
    for (int r = 0; r < m->rowCount(queue[i]); ++r) {
      QModelIndex child = m->index(r, 0, queue[i]);
      if (static_cast<TreeItem>(child.internalId()) == item) {
        for (QModelIndex p = child.parent(); p.isValid(); p = p.parent()) view->expand(p);
        return child;
      }
      queue.push_back(child);
    }
  }
  return {};
}

void ClickRow(QAbstractItemView* view, const QModelIndex& index, Qt::KeyboardModifiers modifiers = {}) {
  // Scrolling first puts the row inside the viewport, so the centre of its visual rectangle is a
  // point the click can land on; the modifiers let a click add to a selection.
  view->scrollTo(index);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->visualRect(index).center());
}

// ---- The widget tree against the model ------------------------------------------------------------

std::wstring W(const QString& text) { return text.toStdWString(); }

}  // namespace

namespace {

// What of the controls drawn in `window` differs from the dialog's controls (geometry in `units`).
void ControlDifferences(QWidget* window, const Dialog& dialog, const DialogUnits& units, std::vector<std::wstring>& out) {
  // Each difference is added as the control's description, or the dialog's for a null control,
  // then a colon and what differs.
  auto differ = [&out, &dialog](const ui::Control* c, const std::wstring& what) {
    out.push_back((c != nullptr ? c->Describe() : dialog.Describe()) + L": " + what);
  };
  // Allows one pixel either way: 100 matches 99 and 101, not 102.
  auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
  // Widgets are paired with controls through their "controlIndex" property, which holds the
  // control's position in dialog.Controls(); only direct children of the window are looked at, and
  // when two widgets have the same index the later one is kept.
  std::map<int, QWidget*> byIndex;
  for (QWidget* w : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    QVariant index = w->property("controlIndex");
    if (index.isValid()) byIndex[index.toInt()] = w;
  }
  const auto& controls = dialog.Controls();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const ui::Control& c = *controls[i];
    auto at = byIndex.find(static_cast<int>(i));
    if (at == byIndex.end()) {
      differ(&c, L"no widget");
      continue;
    }
    QWidget* w = at->second;
    // Visibility and enabling are judged relative to the window, so a window that is not itself on
    // screen does not make every control look hidden.
    if (w->isVisibleTo(window) != c.Visible()) differ(&c, c.Visible() ? L"hidden" : L"shown");
    if (!c.Visible()) continue;  // a hidden control's widget is not looked at further
    if (w->isEnabledTo(window) != c.Enabled()) differ(&c, c.Enabled() ? L"disabled" : L"enabled");
    const Rect& r = c.Geometry();
    // The control's rectangle in dialog units, converted to pixels through `units`.
    QRect want(units.X(r.x), units.Y(r.y), units.X(r.width), units.Y(r.height));
    // A tree's header lies just above the tree's rectangle.
    if (c.Kind() == ControlKind::TreeView) want.setTop(want.top() - HeaderBand(static_cast<const TreeView&>(c), units));
    // A combo box's rectangle includes its drop-down list: the closed box is at most that high.
    bool heightOk = c.Kind() == ControlKind::ComboBox ? w->height() <= want.height() + 1 : near(w->height(), want.height());
    // Position and width allow one pixel; the height follows the rule chosen just above.
    if (!near(w->x(), want.x()) || !near(w->y(), want.y()) || !near(w->width(), want.width()) || !heightOk)
      differ(&c, L"at " + std::to_wstring(w->x()) + L"," + std::to_wstring(w->y()) + L" size " +
                     std::to_wstring(w->width()) + L"x" + std::to_wstring(w->height()) + L", not " +
                     std::to_wstring(want.x()) + L"," + std::to_wstring(want.y()) + L" size " +
                     std::to_wstring(want.width()) + L"x" + std::to_wstring(want.height()));
    // Compares what a widget shows with the control's text and reports the text shown when they
    // differ.
    auto text = [&](const QString& shown) {
      if (W(shown) != c.Text()) differ(&c, L"shows '" + W(shown) + L"'");
    };
    switch (c.Kind()) {
      case ControlKind::PushButton:
      case ControlKind::CheckBox:
      case ControlKind::RadioButton: {
        auto* b = qobject_cast<QAbstractButton*>(w);
        if (b == nullptr) {
          differ(&c, L"not drawn as a button");
          break;
        }
        // A check box or radio button breaks a long text into the lines its rectangle holds.
        text(c.Kind() == ControlKind::PushButton ? b->text() : b->text().replace(QLatin1Char('\n'), QLatin1Char(' ')));
        const auto& button = static_cast<const Button&>(c);
        if (c.Kind() == ControlKind::PushButton) {
          auto* pb = qobject_cast<QPushButton*>(w);
          // A button that is not a QPushButton is not checked for being the default.
          if (pb != nullptr && pb->isDefault() != button.IsDefault())
            differ(&c, button.IsDefault() ? L"not drawn as the default" : L"drawn as the default");
        } else if (b->isChecked() != button.Checked()) {
          differ(&c, button.Checked() ? L"drawn unchecked" : L"drawn checked");
        }
        break;
      }
      case ControlKind::StaticText:
        if (auto* l = qobject_cast<QLabel*>(w)) text(l->text());
        else differ(&c, L"not drawn as a label");
        break;
      case ControlKind::GroupBox:
        if (auto* g = qobject_cast<QGroupBox*>(w)) text(g->title());
        else differ(&c, L"not drawn as a group box");
        break;
      case ControlKind::StaticIcon: {
        const Icon& icon = static_cast<const Static&>(c).GetIcon();
        if (w->property("iconKind").toInt() != static_cast<int>(icon.kind) ||
            w->property("iconLook").toInt() != static_cast<int>(icon.look))
          differ(&c, L"draws another icon");
        if (static_cast<const Static&>(c).IsPicture()) {
          // A picture without picture data is a plain background, beneath every other control.
          auto* l = qobject_cast<QLabel*>(w);
          // The label must have neither a pixmap nor text, so that only its background shows.
          if (l == nullptr || !l->pixmap().isNull() || !l->text().isEmpty()) differ(&c, L"draws an icon, not its picture");
          // A parent's children are in stacking order, the lowest first; every control widget
          // before this one is below it, so each such widget that is not itself a picture is
          // reported as covered.
          const QObjectList& siblings = w->parentWidget() ? w->parentWidget()->children() : QObjectList{};
          for (QObject* o : siblings) {
            if (o == w) break;
            auto* other = qobject_cast<QWidget*>(o);
            if (other != nullptr && other->property("controlId").isValid() &&
                !(other->property("picture").toBool()))
              differ(&c, L"lies over another control");
          }
        }
        break;
      }
      case ControlKind::Edit: {
        const auto& e = static_cast<const Edit&>(c);
        if (auto* line = qobject_cast<QLineEdit*>(w)) {
          text(line->text());
          if (line->isReadOnly() != e.Style().readOnly) differ(&c, L"read-only differs");
          if ((line->echoMode() == QLineEdit::Password) != e.Style().password) differ(&c, L"password echo differs");
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
          // Its lines are kept apart with CR LF, and shown apart with LF.
          text(plain->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
        } else {
          differ(&c, L"not drawn as an edit");
        }
        break;
      }
      case ControlKind::ListBox:
      case ControlKind::ComboBox: {
        const auto& l = static_cast<const ListBox&>(c);
        std::vector<std::wstring> entries;
        // -2 marks a widget that is neither a list nor a combo box; it differs from -1, the value
        // Qt gives when nothing is current, so such a widget never matches any selection.
        int current = -2;
        if (auto* lw = qobject_cast<QListWidget*>(w)) {
          for (int k = 0; k < lw->count(); ++k) entries.push_back(W(lw->item(k)->text()));
          current = lw->currentRow();
        } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
          for (int k = 0; k < cb->count(); ++k) entries.push_back(W(cb->itemText(k)));
          current = cb->currentIndex();
        }
        if (entries != l.Entries()) differ(&c, L"shows other entries");
        if (current != l.CurSel()) differ(&c, L"shows entry " + std::to_wstring(current) + L" chosen");
        break;
      }
      case ControlKind::ListView: {
        const auto& l = static_cast<const ListView&>(c);
        auto* v = qobject_cast<QAbstractItemView*>(w);
        if (v == nullptr) {
          differ(&c, L"not drawn as a list");
          break;
        }
        QAbstractItemModel* m = v->model();
        // When the row counts differ, the checks of headers, selection and rows are skipped, so no
        // index past the model's rows is read.
        if (m->rowCount() != l.RowCount()) {
          differ(&c, L"shows " + std::to_wstring(m->rowCount()) + L" rows");
          break;
        }
        for (int col = 0; col < l.ColumnCount(); ++col)
          if (W(m->headerData(col, Qt::Horizontal).toString()) != l.Columns()[col].header)
            differ(&c, L"column " + std::to_wstring(col) + L" is headed '" +
                           W(m->headerData(col, Qt::Horizontal).toString()) + L"'");
        std::vector<int> selected;
        // selectedRows gives the rows in the order they were selected; they are sorted ascending
        // before being compared.
        for (const QModelIndex& index : v->selectionModel()->selectedRows()) selected.push_back(index.row());
        std::sort(selected.begin(), selected.end());
        if (selected != l.SelectedRows()) differ(&c, L"shows another selection");
        for (int row = 0; row < l.RowCount(); ++row) {
          const ListRow& model = l.Row(row);
          for (int col = 0; col < l.ColumnCount(); ++col)
            if (W(m->index(row, col).data().toString()) != l.ItemText(row, col))
              differ(&c, L"row " + std::to_wstring(row) + L" column " + std::to_wstring(col) + L" shows '" +
                             W(m->index(row, col).data().toString()) + L"'");
          if (l.Style().checkBoxes &&
              (m->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked) != l.IsChecked(row))
            differ(&c, L"row " + std::to_wstring(row) + L" has another check mark");
          // The colour is packed with red in the low byte, then green, then blue: QColor(255, 0,
          // 0) gives 0x0000FF. A row without a foreground colour counts as kDefaultTextColour.
          QVariant colour = m->index(row, 0).data(Qt::ForegroundRole);
          std::uint32_t shown = kDefaultTextColour;
          if (colour.isValid()) {
            QColor q = colour.value<QColor>();
            shown = static_cast<std::uint32_t>(q.red()) | (static_cast<std::uint32_t>(q.green()) << 8) |
                    (static_cast<std::uint32_t>(q.blue()) << 16);
          }
          if (shown != model.textColour) differ(&c, L"row " + std::to_wstring(row) + L" has another text colour");
        }
        break;
      }
      case ControlKind::TreeView: {
        const auto& t = static_cast<const TreeView&>(c);
        auto* v = qobject_cast<QTreeView*>(w);
        if (v == nullptr) {
          differ(&c, L"not drawn as a tree");
          break;
        }
        // The header: its columns' texts and widths, in its band above the rows.
        const auto& columns = t.Columns();
        QAbstractItemModel* m = v->model();
        // A tree must hide its header exactly when it has no columns.
        if (v->isHeaderHidden() != columns.empty()) differ(&c, columns.empty() ? L"draws a header" : L"draws no header");
        if (!columns.empty()) {
          if (!near(v->header()->height(), HeaderBand(t, units)))
            differ(&c, L"its header is " + std::to_wstring(v->header()->height()) + L" high");
          for (std::size_t col = 0; col < columns.size(); ++col) {
            const int k = static_cast<int>(col);
            if (W(m->headerData(k, Qt::Horizontal).toString()) != columns[col].text)
              differ(&c, L"column " + std::to_wstring(k) + L" is headed '" + W(m->headerData(k, Qt::Horizontal).toString()) + L"'");
            if (!near(v->columnWidth(k), units.X(columns[col].width)))
              differ(&c, L"column " + std::to_wstring(k) + L" is " + std::to_wstring(v->columnWidth(k)) + L" wide");
          }
        }
        // Every item, under its parent, with the text the row shows now (its parts in the columns).
        auto part = [](const std::wstring& text, std::size_t column) {
          // Returns the column-th field between tabs: for "a\tb\tc", column 0 gives "a", column 2
          // gives "c", and column 3 gives an empty text, because the search for a third tab fails
          // and `from` stays npos.
          std::size_t from = 0;
          for (std::size_t k = 0; k < column && from != std::wstring::npos; ++k) {
            from = text.find(L'\t', from);
            if (from != std::wstring::npos) ++from;
          }
          if (from == std::wstring::npos) return std::wstring();
          const std::size_t to = text.find(L'\t', from);
          return text.substr(from, to == std::wstring::npos ? std::wstring::npos : to - from);
        };
        // A breadth-first walk that pairs each model index with its tree item, starting from the
        // invisible root and TVI_ROOT; under an item whose number of rows differs, nothing deeper
        // is walked.
        std::vector<std::pair<QModelIndex, TreeItem>> queue{{QModelIndex(), TVI_ROOT}};
        for (std::size_t k = 0; k < queue.size(); ++k) {
          auto [parent, item] = queue[k];
          const std::vector<TreeItem>& children = t.Children(item);
          if (m->rowCount(parent) != static_cast<int>(children.size())) {
            differ(&c, L"shows another number of rows under item " + std::to_wstring(item));
            continue;
          }
          for (std::size_t r = 0; r < children.size(); ++r) {
            QModelIndex index = m->index(static_cast<int>(r), 0, parent);
            const std::wstring text = t.Display(children[r]).text;
            // Without columns the whole text shows in one column, each tab widened to four blanks:
            // "a\tb" must show as "a    b".
            if (columns.empty()) {
              QString want = ToQString(text);
              want.replace(QLatin1Char('\t'), QStringLiteral("    "));
              if (index.data().toString() != want)
                differ(&c, L"item " + std::to_wstring(children[r]) + L" shows '" + W(index.data().toString()) + L"'");
            }
            for (std::size_t col = 0; col < columns.size(); ++col) {
              const QString shown = m->index(static_cast<int>(r), static_cast<int>(col), parent).data().toString();
              if (W(shown) != part(text, col))
                differ(&c, L"item " + std::to_wstring(children[r]) + L" shows '" + W(shown) + L"' in column " +
                               std::to_wstring(col));
            }
            if (v->isExpanded(index) != t.IsExpanded(children[r]))
              differ(&c, L"item " + std::to_wstring(children[r]) + L" is drawn " + (t.IsExpanded(children[r]) ? L"closed" : L"open"));
            queue.emplace_back(index, children[r]);
          }
        }
        // The current index's internalId is the item handle; no current index counts as 0, and the
        // result must equal the tree's selection.
        if (static_cast<TreeItem>(v->currentIndex().isValid() ? v->currentIndex().internalId() : 0) != t.Selection())
          differ(&c, L"shows another caret row");
        break;
      }
    }
  }
}

// For example "window 42 (EDIT)"; the class in brackets is left out when GetWindowClassName
// returns an empty name.
std::wstring WindowName(HWND hwnd) {
  std::wstring name = L"window " + std::to_wstring(static_cast<unsigned long long>(hwnd));
  const std::wstring cls = GetWindowClassName(hwnd);
  if (!cls.empty()) name += L" (" + cls + L")";
  return name;
}

// What of the child windows of `hwnd` drawn in `host` (whose top-left corner is the window's client
// area's) differs from the window model, each child's own children included.
void ChildWindowDifferences(HWND hwnd, QWidget* host, std::vector<std::wstring>& out) {
  // Child rectangles come in screen coordinates, so the client area's screen origin is subtracted;
  // a WindowView host also adds the offset of its contents inside its frame. With the client area
  // at (100, 50), a child's window rectangle at (110, 70) and a one-pixel frame, the view is
  // wanted at (11, 21).
  POINT client{0, 0};
  ClientToScreen(hwnd, &client);
  QPoint origin;
  if (auto* frame = dynamic_cast<WindowView*>(host)) origin = frame->contentsRect().topLeft();
  for (HWND child = GetWindow(hwnd, GW_CHILD); child != 0; child = GetWindow(child, GW_HWNDNEXT)) {
    auto differ = [&out, child](const std::wstring& what) { out.push_back(WindowName(child) + L": " + what); };
    // Each child's view is found by the object name "window:" followed by the handle's number,
    // among the host's direct children only.
    auto* view = host->findChild<WindowView*>(QStringLiteral("window:%1").arg(static_cast<qulonglong>(child)),
                                               Qt::FindDirectChildrenOnly);
    if (view == nullptr) {
      differ(L"not drawn");
      continue;
    }
    const LONG style = GetWindowLong(child, GWL_STYLE);
    if (view->isVisibleTo(host) != ((style & WS_VISIBLE) != 0)) differ((style & WS_VISIBLE) ? L"hidden" : L"shown");
    // A hidden child is checked no further, and its own children are not walked either, because
    // this skips the recursion below.
    if ((style & WS_VISIBLE) == 0) continue;
    if (view->isEnabledTo(host) != ((style & WS_DISABLED) == 0)) differ((style & WS_DISABLED) ? L"enabled" : L"disabled");
    RECT r{};
    GetWindowRect(child, &r);
    const QRect want(origin.x() + r.left - client.x, origin.y() + r.top - client.y, r.right - r.left, r.bottom - r.top);
    if (view->geometry() != want)
      differ(L"at " + std::to_wstring(view->x()) + L"," + std::to_wstring(view->y()) + L" size " +
             std::to_wstring(view->width()) + L"x" + std::to_wstring(view->height()));
    // For another thread's window only the absence of list, tab strip and controls widgets is
    // checked.
    if (IsForeign(child)) {
      // Another thread's window: its content models are its thread's, and not drawn.
      const auto direct = Qt::FindDirectChildrenOnly;
      if (view->findChild<QTreeView*>(QStringLiteral("listview"), direct) != nullptr ||
          view->findChild<QTabBar*>(QStringLiteral("tabstrip"), direct) != nullptr ||
          view->findChild<DialogWindow*>(QString(), direct) != nullptr)
        differ(L"draws what another thread's models hold");
    } else if (ListViewWindow* list = ListViewOf(child)) {
      auto* v = view->findChild<QTreeView*>(QStringLiteral("listview"));
      QAbstractItemModel* m = v != nullptr ? v->model() : nullptr;
      if (m == nullptr) {
        differ(L"its list is not drawn");
      } else {
        std::vector<std::wstring> headers;
        // Headers and cells are read for as many columns as the list window has, and for as many
        // rows as the Qt model has; both are then compared whole with the list's header texts and
        // grid.
        for (int c = 0; c < list->ColumnCount(); ++c) headers.push_back(W(m->headerData(c, Qt::Horizontal).toString()));
        std::vector<std::vector<std::wstring>> grid(static_cast<std::size_t>(m->rowCount()));
        for (int row = 0; row < m->rowCount(); ++row)
          for (int c = 0; c < list->ColumnCount(); ++c) grid[static_cast<std::size_t>(row)].push_back(W(m->index(row, c).data().toString()));
        if (headers != list->HeaderTexts()) differ(L"its list has other columns");
        if (grid != list->Grid()) differ(L"its list shows other rows");
        // Each row's image, as the list's image list has it.
        const ImageList& images = list->Images();
        const QSize size(images.imageWidth, images.imageHeight);
        for (int row = 0; row < m->rowCount(); ++row) {
          // Images are compared by rendering both icons at the image list's size; a row with no
          // icon on either side matches.
          const QVariant want = ImageOf(images, list->ItemImage(row));
          const QVariant shown = m->index(row, 0).data(Qt::DecorationRole);
          const QIcon wantIcon = want.value<QIcon>();
          const QIcon shownIcon = shown.value<QIcon>();
          if (wantIcon.isNull() != shownIcon.isNull() ||
              (!wantIcon.isNull() && wantIcon.pixmap(size).toImage() != shownIcon.pixmap(size).toImage()))
            differ(L"its row " + std::to_wstring(row) + L" shows another image");
        }
        // The icon size is checked only when the image list holds images.
        if (images.count > 0 && v->iconSize() != size) differ(L"its list's images are drawn at another size");
      }
    } else if (TabStrip* strip = TabStripOf(child)) {
      auto* bar = view->findChild<QTabBar*>(QStringLiteral("tabstrip"));
      std::vector<std::wstring> items, want;
      for (int i = 0; bar != nullptr && i < bar->count(); ++i) items.push_back(W(bar->tabText(i)));
      for (int i = 0; i < strip->ItemCount(); ++i) want.push_back(strip->ItemText(i));
      if (items != want) differ(L"its tab strip shows other items");
      else if (bar != nullptr && strip->CurSel() >= 0 && bar->currentIndex() != strip->CurSel()) differ(L"another item is chosen");
    } else if (auto controls = GetWindowObjectAs<Dialog>(child, kWindowControlsObject)) {
      auto* drawn = view->findChild<DialogWindow*>(QString(), Qt::FindDirectChildrenOnly);
      if (drawn == nullptr) differ(L"its controls are not drawn");
      else ControlDifferences(drawn, *controls, DialogUnits{4, 8, false}, out);
    }
    // The child's view is the host for the child's own children.
    ChildWindowDifferences(child, view, out);
  }
}

}  // namespace

std::vector<std::wstring> WindowDifferences(QWidget* window, const Dialog& dialog) {
  std::vector<std::wstring> out;
  auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
  // The dialog's units come from its font, with the twips flag taken from the dialog.
  DialogUnits units = UnitsOf(dialog.GetFont());
  units.twips = dialog.InTwips();
  auto differ = [&out, &dialog](const std::wstring& what) { out.push_back(dialog.Describe() + L": " + what); };
  if (W(window->windowTitle()) != dialog.Caption()) differ(L"the window's title is '" + W(window->windowTitle()) + L"'");
  // The size allows one pixel either way, as the controls' geometry does.
  if (!near(window->width(), units.X(dialog.Geometry().width)) || !near(window->height(), units.Y(dialog.Geometry().height)))
    differ(L"the window is " + std::to_wstring(window->width()) + L" x " + std::to_wstring(window->height()));
  ControlDifferences(window, dialog, units, out);
  // Only a dialog that has a platform window has child windows to compare.
  if (dialog.Hwnd() != 0) ChildWindowDifferences(dialog.Hwnd(), window, out);
  return out;
}

namespace {

// Whether the modal is the one the step expects (its dialog id, caption and a box's text).
bool Expected(const Expect& e, const Modal& modal) {
  // Each part that the expectation has must match: the dialog id, the caption, and a text that
  // only a message box can have, so an expected text fails for any other modal.
  if (e.dialogId && (modal.dialog == nullptr || modal.dialog->Id() != *e.dialogId)) return false;
  std::wstring caption, text;
  // The caption comes from whichever model the modal holds; a later assignment wins when it holds
  // more than one.
  if (modal.dialog != nullptr) caption = modal.dialog->Caption();
  if (modal.box != nullptr) {
    caption = modal.box->caption;
    text = modal.box->text;
  }
  if (modal.file != nullptr) caption = modal.file->title;
  if (modal.folder != nullptr) caption = modal.folder->title;
  if (modal.menu != nullptr) caption = modal.menu->title;
  if (e.caption && *e.caption != caption) return false;
  if (e.text && (modal.box == nullptr || *e.text != text)) return false;
  return true;
}

bool Ended(QWidget* w, const Modal& modal) {
  // A dialog is ended by its model's flag, a message box by a non-zero answer, and any other
  // window by no longer being visible.
  if (modal.dialog != nullptr) return modal.dialog->Ended();
  if (auto* box = dynamic_cast<BoxWindow*>(w)) return box->Answer() != 0;
  return !w->isVisible();
}

// Ends the window as a person giving up would: Cancel, Escape, or a box's first button where Escape
// does nothing.
void GiveUp(QWidget* w, const Modal& modal) {
  // A dialog is ended through its model with IDCANCEL; no key is sent.
  if (modal.dialog != nullptr) {
    modal.dialog->EndDialog(IDCANCEL);
    return;
  }
  // Escape comes first; a box that is still up has its first push button clicked, and any other
  // window is hidden.
  QTest::keyClick(w, Qt::Key_Escape);
  if (Ended(w, modal)) return;
  if (auto* box = dynamic_cast<BoxWindow*>(w)) {
    if (auto* first = box->findChild<QPushButton*>()) QTest::mouseClick(first, Qt::LeftButton);
    return;
  }
  w->hide();
}

// One step on the window's widgets; an empty answer when done, else why not.
std::wstring Perform(QWidget* w, const Modal& modal, const Step& step) {
  using K = Step::Kind;
  switch (step.kind) {
    case K::Press: {
      QWidget* c = Control(w, step.control);
      if (c == nullptr) return L"no widget for control " + std::to_wstring(step.control);
      // Check boxes and radio buttons are clicked on their mark, push buttons in the middle.
      QPoint at = qobject_cast<QPushButton*>(c) ? c->rect().center() : QPoint(6, c->height() / 2);
      // The click goes at the chosen point inside the control.
      QTest::mouseClick(c, Qt::LeftButton, {}, at);
      return {};
    }
    case K::Enter: QTest::keyClick(w, Qt::Key_Return); return {};
    case K::CloseBox: w->close(); return {};
    case K::Escape:
    case K::Cancel:
      // A file picker is rejected directly, and every other window is sent Escape.
      if (auto* picker = qobject_cast<QFileDialog*>(w)) picker->reject();
      else QTest::keyClick(w, Qt::Key_Escape);
      return {};
    case K::Answer: {
      // A box's buttons are named "answer:" followed by the answer's number.
      auto* b = w->findChild<QPushButton*>(QStringLiteral("answer:%1").arg(step.answer));
      if (b == nullptr) return L"the box has no button " + AnswerName(step.answer);
      QTest::mouseClick(b, Qt::LeftButton);
      return {};
    }
    case K::Type: {
      QWidget* c = Control(w, step.control);
      if (c == nullptr) return L"no widget for control " + std::to_wstring(step.control);
      c->setFocus();
      // Ctrl+A selects the existing text so that the typed text replaces it; an empty text is sent
      // as Delete, which clears it.
      QTest::keyClick(c, Qt::Key_A, Qt::ControlModifier);
      if (step.text.empty()) QTest::keyClick(c, Qt::Key_Delete);
      else QTest::keyClicks(c, ToQString(step.text));
      return {};
    }
    case K::CheckRows: {
      auto* v = qobject_cast<QAbstractItemView*>(Control(w, step.control));
      if (v == nullptr) return L"no list for control " + std::to_wstring(step.control);
      // Only rows whose mark differs from the wanted one are toggled: each is made current without
      // being selected, and Space on the viewport toggles its check. A missing row ends the step,
      // with the rows before it already toggled.
      for (int row : step.rows) {
        QModelIndex index = v->model()->index(row, 0);
        if (!index.isValid()) return L"no row " + std::to_wstring(row);
        bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        if (checked == step.check) continue;
        v->setFocus();
        v->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        QTest::keyClick(v->viewport(), Qt::Key_Space);
      }
      return {};
    }
    case K::SelectRows: {
      auto* v = qobject_cast<QAbstractItemView*>(Control(w, step.control));
      if (v == nullptr) return L"no list for control " + std::to_wstring(step.control);
      v->setFocus();
      if (step.rows.empty()) {
        v->clearSelection();
        return {};
      }
      bool first = true;
      for (int row : step.rows) {
        // Column 1 is clicked when the model has two or more columns, else column 0: with one
        // column, min(1, 0) gives 0. The first click replaces the selection and the later ones
        // hold Control to add to it.
        QModelIndex index = v->model()->index(row, std::min(1, v->model()->columnCount() - 1));
        if (!index.isValid()) return L"no row " + std::to_wstring(row);
        ClickRow(v, index, first ? Qt::NoModifier : Qt::ControlModifier);
        first = false;
      }
      return {};
    }
    case K::PickTree: {
      auto* v = qobject_cast<QTreeView*>(Control(w, step.control));
      if (v == nullptr || modal.dialog == nullptr) return L"no tree for control " + std::to_wstring(step.control);
      auto* tree = dynamic_cast<TreeView*>(modal.dialog->Find(step.control));
      // A non-zero item in the step is used as it is; otherwise the step's path is resolved
      // through the tree model.
      TreeItem item = step.item != 0 ? step.item : tree->FindPath(step.path);
      QModelIndex index = TreeIndex(v, item);
      if (!index.isValid()) return L"the tree shows no such item";
      ClickRow(v, index);
      return {};
    }
    case K::ChooseEntry: {
      QWidget* c = Control(w, step.control);
      if (auto* combo = qobject_cast<QComboBox*>(c)) {
        int i = combo->findText(ToQString(step.text), Qt::MatchExactly);
        if (i < 0) return L"the combo box has no entry '" + step.text + L"'";
        // The popup is opened first so that its view has a row to click.
        combo->showPopup();
        ClickRow(combo->view(), combo->model()->index(i, 0));
        return {};
      }
      if (auto* list = qobject_cast<QListWidget*>(c)) {
        QList<QListWidgetItem*> found = list->findItems(ToQString(step.text), Qt::MatchExactly);
        if (found.isEmpty()) return L"the list has no entry '" + step.text + L"'";
        ClickRow(list, list->indexFromItem(found.front()));
        return {};
      }
      return L"no list for control " + std::to_wstring(step.control);
    }
    case K::ChooseMenu: {
      if (auto* menu = qobject_cast<QMenu*>(w)) {
        for (QAction* a : menu->actions()) {
          if (a->text() == ToQString(step.text)) {
            menu->setActiveAction(a);
            QTest::keyClick(menu, Qt::Key_Return);
            return {};
          }
        }
        return L"the menu has no entry '" + step.text + L"'";
      }
      // A control's context menu runs its own loop: the entry is chosen through the model.
      if (modal.dialog == nullptr) return L"no context menu here";
      try {
        // A control's context menu is chosen through the dialog model, and an ActionRefused
        // message becomes the step's failure text.
        modal.dialog->ChooseMenuEntry(step.control, step.target, step.text);
      } catch (const ActionRefused& e) {
        return FromUtf8(e.what());
      }
      return {};
    }
    case K::PickPath: {
      auto* picker = qobject_cast<QFileDialog*>(w);
      if (picker == nullptr) return L"no picker";
      auto* name = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (name == nullptr) return L"the picker has no name field";
      QString text;
      // One path goes in as it is; several go in each within double quotes and followed by a
      // blank, so {a, b} gives "a" "b" with a trailing blank.
      if (step.path.size() == 1) {
        text = ToQString(step.path.front());
      } else {
        for (const std::wstring& p : step.path) text += QStringLiteral("\"") + ToQString(p) + QStringLiteral("\" ");
      }
      name->setFocus();
      name->setText(text);
      QTest::keyClick(name, Qt::Key_Return);
      return {};
    }
    case K::Callback: {
      // The callback gets a copy, so whatever it changes does not reach the modal the loop keeps
      // using.
      Modal copy = modal;
      if (step.callback) step.callback(copy);
      return {};
    }
  }
  // Reached only by a kind that the switch does not handle.
  return L"unknown step";
}

}  // namespace

std::shared_ptr<DrivenBackend> DrivenBackend::Create(std::string* error) {
  // The offscreen platform is used unless the caller set one, so the tests need no display; a
  // value already set is kept.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string why;
  std::shared_ptr<QtBackend> backend(QtBackend::Create(&why));
  if (!backend) {
    // The wrapped backend's reason is passed out, and no driver is made.
    if (error) *error = why;
    return nullptr;
  }
  std::shared_ptr<DrivenBackend> driven(new DrivenBackend());
  driven->state_ = std::make_unique<State>();
  State* s = driven->state_.get();
  s->backend = backend;
  // A window shown with no modal open is left alone; otherwise the innermost modal is copied,
  // since nested runs push to and pop from the same list.
  backend->onShown = [s](QWidget* w) {
    if (s->open.empty()) return;
    const Modal modal = s->open.back();
    if (!s->screenshots.empty()) {
      QDir().mkpath(QString::fromStdString(s->screenshots));
      QString name = w->windowTitle().isEmpty() ? w->objectName() : w->windowTitle();
      // Runs of other characters become one underscore, so "Open File" is saved as Open_File.png;
      // a later window with the same name overwrites the earlier file.
      name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]+")), QStringLiteral("_"));
      w->grab().save(QString::fromStdString(s->screenshots) + QStringLiteral("/") + name + QStringLiteral(".png"));
    }
    auto* window = dynamic_cast<DialogWindow*>(w);
    // Between a person's inputs the modal loop runs what waits (posted calls, Qt's events) and
    // draws the window again from its model; then the window must show the model.
    auto settle = [&] {
      PumpPendingMessages();
      QCoreApplication::processEvents();
      if (window == nullptr || Ended(w, modal)) return;
      window->Sync();
      for (const std::wstring& d : WindowDifferences(w, *modal.dialog)) s->failures.push_back(L"drawn: " + d);
    };
    settle();
    // Steps are taken until the window ends; after each step the window is settled and compared
    // again.
    while (!Ended(w, modal)) {
      if (s->steps.empty()) {
        s->failures.push_back(L"no step left for the window '" + w->windowTitle().toStdWString() + L"'");
        // Ends it as a person giving up would.
        GiveUp(w, modal);
        return;
      }
      // The step is left in the queue for the window it expects.
      if (!Expected(s->steps.front().expect, modal)) {
        // Not this window's step: the window ends as a person giving up would; the step stays.
        s->failures.push_back(s->steps.front().Describe() + L": the window '" + w->windowTitle().toStdWString() +
                              L"' is up instead");
        GiveUp(w, modal);
        return;
      }
      // The step is copied and removed before it is performed, so a window that the step opens,
      // whose hook runs inside Perform, starts at the next step.
      Step step = s->steps.front();
      s->steps.pop_front();
      std::wstring failed = Perform(w, modal, step);
      // A failed step is recorded and the loop goes on with the next one.
      if (!failed.empty()) s->failures.push_back(step.Describe() + L": " + failed);
      settle();
    }
  };
  return driven;
}

DrivenBackend::~DrivenBackend() = default;

DrivenBackend& DrivenBackend::Then(Step step) {
  state_->steps.push_back(std::move(step));
  // Returns the driver so that calls to Then can be chained.
  return *this;
}

std::size_t DrivenBackend::PendingSteps() const { return state_->steps.size(); }
const std::vector<std::wstring>& DrivenBackend::Failures() const { return state_->failures; }
void DrivenBackend::SetScreenshotFolder(std::string folder) { state_->screenshots = std::move(folder); }

QWidget* DrivenBackend::WidgetOf(HWND hwnd) const { return state_->backend->WidgetOf(hwnd); }

std::vector<std::wstring> DrivenBackend::DrawnWindowDifferences(HWND hwnd) {
  std::vector<std::wstring> out;
  // Top-level windows are synced first, so the frames drawn follow the current window model.
  state_->backend->SyncTopLevelWindows();
  QWidget* frame = state_->backend->WidgetOf(hwnd);
  if (frame == nullptr) {
    out.push_back(WindowName(hwnd) + L": no frame");
    return out;
  }
  if (W(frame->windowTitle()) != GetWindowCaption(hwnd))
    out.push_back(WindowName(hwnd) + L": the frame's title is '" + W(frame->windowTitle()) + L"'");
  RECT r{};
  // The frame's place is compared only when the window rectangle can be read and is not empty.
  if (GetWindowRect(hwnd, &r) && r.right > r.left && r.bottom > r.top &&
      frame->geometry() != QRect(r.left, r.top, r.right - r.left, r.bottom - r.top))
    out.push_back(WindowName(hwnd) + L": the frame lies elsewhere");
  ChildWindowDifferences(hwnd, frame, out);
  if (!state_->screenshots.empty()) {
    QDir().mkpath(QString::fromStdString(state_->screenshots));
    QString name = ToQString(GetWindowCaption(hwnd));
    // Here runs of other characters, dots included, become a dash, and the file name starts with
    // "window-".
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]+")), QStringLiteral("-"));
    frame->grab().save(QString::fromStdString(state_->screenshots) + QStringLiteral("/window-") + name + QStringLiteral(".png"));
  }
  return out;
}

namespace {
// Pushes the modal when made and pops it when destroyed, so the list keeps the innermost modal
// last even when a run ends by an exception.
struct Opened {
  std::vector<Modal>& open;
  Opened(std::vector<Modal>& o, Modal m) : open(o) { open.push_back(m); }
  ~Opened() { open.pop_back(); }
};
}  // namespace

void DrivenBackend::RunDialog(Dialog& dialog, HWND owner) {
  // Each modal names its kind and the single model it runs, and the rest of its pointers are null.
  Opened o(state_->open, Modal{ShownKind::Dialog, &dialog, nullptr, nullptr, nullptr, nullptr, owner});
  state_->backend->RunDialog(dialog, owner);
}

int DrivenBackend::RunMessageBox(const MessageBoxModel& box, HWND owner) {
  Opened o(state_->open, Modal{ShownKind::MessageBox, nullptr, &box, nullptr, nullptr, nullptr, owner});
  return state_->backend->RunMessageBox(box, owner);
}

bool DrivenBackend::RunFileDialog(FileDialog& dialog, HWND owner) {
  // A file dialog in save mode is recorded as FileSave, and any other mode as FileOpen.
  ShownKind kind = dialog.mode == FileDialog::Mode::Save ? ShownKind::FileSave : ShownKind::FileOpen;
  Opened o(state_->open, Modal{kind, nullptr, nullptr, &dialog, nullptr, nullptr, owner});
  return state_->backend->RunFileDialog(dialog, owner);
}

bool DrivenBackend::RunFolderDialog(FolderDialog& dialog, HWND owner) {
  Opened o(state_->open, Modal{ShownKind::Folder, nullptr, nullptr, nullptr, &dialog, nullptr, owner});
  return state_->backend->RunFolderDialog(dialog, owner);
}

int DrivenBackend::RunPopupMenu(const Menu& menu, HWND owner) {
  Opened o(state_->open, Modal{ShownKind::PopupMenu, nullptr, nullptr, nullptr, nullptr, &menu, owner});
  return state_->backend->RunPopupMenu(menu, owner);
}

}  // namespace ui::qt
