// The window of a dialog model and of a message box model (Qt widgets; only this library sees it).
#pragma once

#include <QDialog>
#include <QImage>
#include <QVariant>

#include <QPointer>

#include <exception>
#include <map>
#include <vector>

#include "Platform/Ui/Dialog.h"
#include "Platform/Ui/MessageBoxModel.h"
#include "Platform/Ui/Qt/QtBackend.h"

namespace ui::qt {

// An image of a list's or tree's image list, at the list's image size (a null variant for none).
// The program's bitmaps carry no pictures: each image is a stand-in that tells the images apart.
QVariant ImageOf(const ImageList& images, int index);

class ListModel;
class TreeModel;
class WindowView;

// Draws a dialog model: one widget per control at its geometry in dialog units, over its background
// picture, with the child windows of its window. Input goes to the model's user actions; Sync draws
// the model again. Placed in a window, it draws the controls a window keeps with it (their geometry
// in pixels; Enter and Escape are no dialog keys there).
class DialogWindow : public QDialog {
 public:
  enum class Placement { Modal, InWindow };
  DialogWindow(Dialog& model, QWidget* parent, std::exception_ptr& failure, Placement placement = Placement::Modal);
  ~DialogWindow() override;
  void Sync();
  Dialog& Model() { return model_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Bound {
    Control* control = nullptr;
    QWidget* widget = nullptr;
    ListModel* list = nullptr;
    TreeModel* tree = nullptr;
  };
  QWidget* Make(Control& control, Bound& bound);
  void SyncControl(Bound& bound);
  void SyncWindowModel();
  // A person's input: fed to the model, then the whole dialog drawn again.
  void Input(const std::function<void()>& input);
  void ShowContextMenu(Control& control, QWidget* widget, const QPoint& at, int target);
  // A list view column's width in the model (pixels of the dialog's font) as drawn.
  int ColumnPixels(int width) const;

  Dialog& model_;
  std::exception_ptr& failure_;
  Placement placement_;
  DialogUnits units_;
  std::map<HWND, QPointer<WindowView>> children_;
  QImage background_;  // the background picture, read when the model names another file
  std::wstring backgroundFile_;
  std::vector<Bound> bound_;
  bool syncing_ = false;
  int lastFocus_ = 0;
  HWND lastForeground_ = 0;
  bool wasActive_ = false;
};

// Draws a message box: its icon, text and buttons; answers with the button's answer.
class BoxWindow : public QDialog {
 public:
  BoxWindow(const MessageBoxModel& box, QWidget* parent);
  int Answer() const { return answer_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  const MessageBoxModel& box_;
  int answer_ = 0;
  std::map<QChar, int> mnemonics_;  // upper-case letter -> the answer of the button it presses
};

}  // namespace ui::qt
