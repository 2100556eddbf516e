// The windows of the window model inside a window that the backend shows: every child window at its
// rectangle, shown, hidden and enabled as its styles say, with its border, and with what the model
// has of it: a list view window's header and rows (with the images they name), a tab strip's items,
// the controls a window keeps with it (kWindowControlsObject), and the window's painting record
// replayed (fills, frames, texts in the window's font, pictures). Another thread's window shows only
// its painting and its children: its models are its thread's. A window that painted nothing shows its caption. A person's input goes back as the
// platform's controls send it: a click on a list view cell or header, a tab chosen, WM_LBUTTONUP to
// any other window clicked. Only this library sees it.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <exception>
#include <map>
#include <memory>

#include "Platform/Com/Apartment.h"

class QPainter;
class QTabBar;
class QTreeView;

namespace ui {
class Dialog;
}

namespace ui::qt {

class DialogWindow;
class WindowListModel;

// Runs `call` on the thread of the window `hwnd`: now on that thread, else posted to its queue, as
// the platform delivers a person's input. A failure is told on the standard error.
void OnWindowThread(HWND hwnd, std::function<void()> call);

// A window that waits to be painted paints on its own thread: at once when that is the calling one,
// else asked by a call posted there (one at a time).
class PaintRequest {
 public:
  void Ask(HWND hwnd);

 private:
  std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
};

// Whether the window belongs to another thread than the calling one.
bool IsForeign(HWND hwnd);

// Draws the painting record of `hwnd` (client coordinates) with `painter` set at the client area's
// top-left corner; from the last drawing that covered the whole client area, which hides the rest.
void ReplayPainting(QPainter& painter, HWND hwnd, const QSize& client, const QPalette& palette);

// The views of the child windows of `hwnd`, kept in `views` and drawn inside `host`, whose top-left
// corner is the top-left corner of the window's client area: new children get a view, destroyed
// ones lose theirs, the rest follow the model. Also paints a window that waits for it.
class WindowView;
void SyncChildWindows(HWND hwnd, QWidget* host, std::map<HWND, QPointer<WindowView>>& views);

class WindowView : public QFrame {
 public:
  WindowView(HWND hwnd, QWidget* parent);
  ~WindowView() override;
  HWND Hwnd() const { return hwnd_; }
  // Follows the model: geometry in the parent window's client area, styles, caption, content, children.
  void Sync();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void MakeContent();
  HWND hwnd_;
  std::map<HWND, QPointer<WindowView>> children_;
  QTreeView* list_ = nullptr;
  WindowListModel* listModel_ = nullptr;
  QTabBar* tabs_ = nullptr;
  std::shared_ptr<Dialog> controls_;
  DialogWindow* controlsView_ = nullptr;
  std::exception_ptr failure_;
  PaintRequest paint_;
  bool foreign_ = false;  // another thread's window: its content models are not read here
  bool syncing_ = false;
  std::uint64_t drawn_ = ~std::uint64_t{0};  // the record's changes when last drawn
  QVariant shownCaption_;
};

}  // namespace ui::qt
