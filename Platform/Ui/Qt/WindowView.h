// The windows of the window model inside a window that the backend shows: every child window at its
// rectangle, shown, hidden and enabled as its styles say, with its border, and with what the model
// has of it: a list view window's header and rows, a tab strip's items, the controls a window keeps
// with it (kWindowControlsObject), and the window's painting record replayed (fills, frames, texts,
// pictures). A window that painted nothing shows its caption. A person's input goes back as the
// platform's controls send it: a click on a list view cell or header, a tab chosen, WM_LBUTTONUP to
// any other window clicked. Only this library sees it.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QVariant>

#include <cstdint>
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
  bool syncing_ = false;
  std::uint64_t drawn_ = ~std::uint64_t{0};  // the record's changes when last drawn
  QVariant shownCaption_;
};

}  // namespace ui::qt
