/*
 * Runs the Qt backend from a queue of scripted steps instead of a person. Each modal run through
 * DrivenBackend is pushed on a stack of open modals for the length of the run. The backend's
 * onShown hook takes the innermost entry and performs queued steps on the shown window's widgets
 * with simulated mouse and key events until that modal ends. Failures are collected as text rather
 * than thrown, and a window left with no steps is cancelled. Steps must be queued with Then before
 * the run that consumes them.
 */
#include "Platform/Ui/Qt/Driver.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeView>

#include <cstdlib>
#include <deque>

#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/Qt/DialogWindow.h"
#include "Platform/Ui/Qt/QtBackend.h"

namespace ui::qt {

// Shared by the members and the onShown lambda, which captures a raw pointer to it, so the hook
// reads the same queue Then fills.
struct DrivenBackend::State {
  std::shared_ptr<QtBackend> backend;
  std::deque<Step> steps;
  std::vector<std::wstring> failures;
  std::string screenshots;
  std::vector<Modal> open;  // the modals running now, innermost last
};

namespace {

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

// Looks the widget up by the object name ControlObjectName gives the id, searching all
// descendants; null when no widget carries that name.
QWidget* Control(QWidget* window, int id) {
  return window->findChild<QWidget*>(QString::fromStdString(ControlObjectName(id)));
}

// The index of a tree item in the view's model, its parents expanded first.
QModelIndex TreeIndex(QTreeView* view, TreeItem item) {
  QAbstractItemModel* m = view->model();
  // Breadth-first from the invisible root: all top-level rows are checked before any of their
  // children, and each row's internal id is compared with the item.
  std::vector<QModelIndex> queue{QModelIndex()};
  for (std::size_t i = 0; i < queue.size(); ++i) {
    for (int r = 0; r < m->rowCount(queue[i]); ++r) {
      QModelIndex child = m->index(r, 0, queue[i]);
      if (static_cast<TreeItem>(child.internalId()) == item) {
        // Expanding every ancestor gives the row a visual rectangle, so the click that follows
        // lands on it.
        for (QModelIndex p = child.parent(); p.isValid(); p = p.parent()) view->expand(p);
        return child;
      }
      queue.push_back(child);
    }
  }
  // An invalid index when no row in the whole model carries the item.
  return {};
}

void ClickRow(QAbstractItemView* view, const QModelIndex& index, Qt::KeyboardModifiers modifiers = {}) {
  // Scrolling first keeps the row's rectangle inside the viewport, where the click at its centre
  // is sent.
  view->scrollTo(index);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->visualRect(index).center());
}

// Which test applies depends on what is running: the dialog model's own flag, a nonzero answer for
// a message box, otherwise the window being hidden (pickers and menus).
bool Ended(QWidget* w, const Modal& modal) {
  if (modal.dialog != nullptr) return modal.dialog->Ended();
  if (auto* box = dynamic_cast<BoxWindow*>(w)) return box->Answer() != 0;
  return !w->isVisible();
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
      QTest::mouseClick(c, Qt::LeftButton, {}, at);
      return {};
    }
    case K::Enter: QTest::keyClick(w, Qt::Key_Return); return {};
    case K::CloseBox: w->close(); return {};
    case K::Escape:
    case K::Cancel:
      // A file picker is rejected directly; other windows get an Escape key.
      if (auto* picker = qobject_cast<QFileDialog*>(w)) picker->reject();
      else QTest::keyClick(w, Qt::Key_Escape);
      return {};
    case K::Answer: {
      // Message box buttons are found by the object name "answer:" followed by the answer number.
      auto* b = w->findChild<QPushButton*>(QStringLiteral("answer:%1").arg(step.answer));
      if (b == nullptr) return L"the box has no button " + AnswerName(step.answer);
      QTest::mouseClick(b, Qt::LeftButton);
      return {};
    }
    case K::Type: {
      QWidget* c = Control(w, step.control);
      if (c == nullptr) return L"no widget for control " + std::to_wstring(step.control);
      c->setFocus();
      // Ctrl+A selects the existing text so the typed text replaces it; with no text, Delete
      // clears the selection.
      QTest::keyClick(c, Qt::Key_A, Qt::ControlModifier);
      if (step.text.empty()) QTest::keyClick(c, Qt::Key_Delete);
      else QTest::keyClicks(c, Q(step.text));
      return {};
    }
    case K::CheckRows: {
      auto* v = qobject_cast<QAbstractItemView*>(Control(w, step.control));
      if (v == nullptr) return L"no list for control " + std::to_wstring(step.control);
      for (int row : step.rows) {
        QModelIndex index = v->model()->index(row, 0);
        if (!index.isValid()) return L"no row " + std::to_wstring(row);
        // Only rows whose state differs are toggled: rows {2, 5} to be checked with row 2 already
        // checked sends Space to row 5 alone.
        bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        if (checked == step.check) continue;
        v->setFocus();
        // NoUpdate moves the current row, which Space toggles, without changing the selection.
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
        // Column 1 when the model has two or more columns, else column 0.
        QModelIndex index = v->model()->index(row, std::min(1, v->model()->columnCount() - 1));
        if (!index.isValid()) return L"no row " + std::to_wstring(row);
        // The first row is a plain click that replaces the selection; each later row is a
        // Ctrl-click that adds to it.
        ClickRow(v, index, first ? Qt::NoModifier : Qt::ControlModifier);
        first = false;
      }
      return {};
    }
    case K::PickTree: {
      auto* v = qobject_cast<QTreeView*>(Control(w, step.control));
      if (v == nullptr || modal.dialog == nullptr) return L"no tree for control " + std::to_wstring(step.control);
      auto* tree = dynamic_cast<TreeView*>(modal.dialog->Find(step.control));
      // An item id of 0 means the step names the item by its path, resolved through the dialog's
      // tree control.
      TreeItem item = step.item != 0 ? step.item : tree->FindPath(step.path);
      QModelIndex index = TreeIndex(v, item);
      if (!index.isValid()) return L"the tree shows no such item";
      ClickRow(v, index);
      return {};
    }
    case K::ChooseEntry: {
      QWidget* c = Control(w, step.control);
      if (auto* combo = qobject_cast<QComboBox*>(c)) {
        int i = combo->findText(Q(step.text), Qt::MatchExactly);
        if (i < 0) return L"the combo box has no entry '" + step.text + L"'";
        // The popup is opened so the row is clicked in the popup's own view.
        combo->showPopup();
        ClickRow(combo->view(), combo->model()->index(i, 0));
        return {};
      }
      if (auto* list = qobject_cast<QListWidget*>(c)) {
        QList<QListWidgetItem*> found = list->findItems(Q(step.text), Qt::MatchExactly);
        if (found.isEmpty()) return L"the list has no entry '" + step.text + L"'";
        ClickRow(list, list->indexFromItem(found.front()));
        return {};
      }
      return L"no list for control " + std::to_wstring(step.control);
    }
    case K::ChooseMenu: {
      if (auto* menu = qobject_cast<QMenu*>(w)) {
        for (QAction* a : menu->actions()) {
          if (a->text() == Q(step.text)) {
            menu->setActiveAction(a);
            // Return on the active action triggers it and closes the menu.
            QTest::keyClick(menu, Qt::Key_Return);
            return {};
          }
        }
        return L"the menu has no entry '" + step.text + L"'";
      }
      // A control's context menu runs its own loop: the entry is chosen through the model.
      if (modal.dialog == nullptr) return L"no context menu here";
      try {
        modal.dialog->ChooseMenuEntry(step.control, step.target, step.text);
      } catch (const ActionRefused& e) {
        // A refusal from the model becomes the step's failure text.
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
      // One path is typed as it is; several are each quoted and followed by a space, as in "a" "b"
      // .
      if (step.path.size() == 1) {
        text = Q(step.path.front());
      } else {
        for (const std::wstring& p : step.path) text += QStringLiteral("\"") + Q(p) + QStringLiteral("\" ");
      }
      name->setFocus();
      name->setText(text);
      QTest::keyClick(name, Qt::Key_Return);
      return {};
    }
    case K::Callback: {
      // The callback gets a copy, so it cannot change the entry on the open stack.
      Modal copy = modal;
      if (step.callback) step.callback(copy);
      return {};
    }
  }
  // Reached only for a kind value outside the cases above.
  return L"unknown step";
}

}  // namespace

std::shared_ptr<DrivenBackend> DrivenBackend::Create(std::string* error) {
  // Unless the caller chose a platform, Qt draws offscreen; this must be set before the backend is
  // created.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string why;
  std::shared_ptr<QtBackend> backend(QtBackend::Create(&why));
  if (!backend) {
    if (error) *error = why;
    return nullptr;
  }
  std::shared_ptr<DrivenBackend> driven(new DrivenBackend());
  driven->state_ = std::make_unique<State>();
  State* s = driven->state_.get();
  s->backend = backend;
  backend->onShown = [s](QWidget* w) {
    // Windows shown while no modal runs through this driver get no steps.
    if (s->open.empty()) return;
    // A copy, since a step may run a nested modal that pushes and pops entries on the open stack.
    const Modal modal = s->open.back();
    if (!s->screenshots.empty()) {
      QDir().mkpath(QString::fromStdString(s->screenshots));
      // The title, or the object name when there is none, with each run of other characters
      // replaced by one underscore: "Save As..." becomes "Save_As...".
      QString name = w->windowTitle().isEmpty() ? w->objectName() : w->windowTitle();
      name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]+")), QStringLiteral("_"));
      w->grab().save(QString::fromStdString(s->screenshots) + QStringLiteral("/") + name + QStringLiteral(".png"));
    }
    // Steps are consumed one at a time until this window's modal has ended, so one step may not be
    // enough and leftover steps stay queued for later windows.
    while (!Ended(w, modal)) {
      if (s->steps.empty()) {
        s->failures.push_back(L"no step left for the window '" + w->windowTitle().toStdWString() + L"'");
        // Ends it as a person giving up would.
        if (modal.dialog != nullptr) modal.dialog->EndDialog(IDCANCEL);
        else QTest::keyClick(w, Qt::Key_Escape);
        // Hiding is the last resort, so the loop that shows the window can return.
        if (!Ended(w, modal)) w->hide();
        return;
      }
      Step step = s->steps.front();
      s->steps.pop_front();
      std::wstring failed = Perform(w, modal, step);
      // A failed step is recorded with its description and the loop goes on with the next step.
      if (!failed.empty()) s->failures.push_back(step.Describe() + L": " + failed);
    }
  };
  return driven;
}

DrivenBackend::~DrivenBackend() = default;

// Returns the driver, so steps can be chained.
DrivenBackend& DrivenBackend::Then(Step step) {
  state_->steps.push_back(std::move(step));
  return *this;
}

std::size_t DrivenBackend::PendingSteps() const { return state_->steps.size(); }
const std::vector<std::wstring>& DrivenBackend::Failures() const { return state_->failures; }
void DrivenBackend::SetScreenshotFolder(std::string folder) { state_->screenshots = std::move(folder); }

namespace {
// Pushes a modal for the length of a run; the destructor pops it even when the run throws.
struct Opened {
  std::vector<Modal>& open;
  Opened(std::vector<Modal>& o, Modal m) : open(o) { open.push_back(m); }
  ~Opened() { open.pop_back(); }
};
}  // namespace

void DrivenBackend::RunDialog(Dialog& dialog, HWND owner) {
  // Only the pointer matching the kind is set; the others stay null.
  Opened o(state_->open, Modal{ShownKind::Dialog, &dialog, nullptr, nullptr, nullptr, nullptr, owner});
  state_->backend->RunDialog(dialog, owner);
}

int DrivenBackend::RunMessageBox(const MessageBoxModel& box, HWND owner) {
  Opened o(state_->open, Modal{ShownKind::MessageBox, nullptr, &box, nullptr, nullptr, nullptr, owner});
  return state_->backend->RunMessageBox(box, owner);
}

bool DrivenBackend::RunFileDialog(FileDialog& dialog, HWND owner) {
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
