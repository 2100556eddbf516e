// The windowed backend: the Ui room's models drawn as Qt 6 Widgets windows. A window renders its model
// and hands a person's input back through the model's user actions (a click, a check, a typed text, a
// selection), exactly as the headless script's steps do; the model's rules and the dialog's handlers
// decide, and the window is drawn again from the model. No dialog logic lives here.
//
// The windows live on the thread that made the backend (the UI thread). Their modal loops run the
// apartment's messages and Qt's events together: Qt becomes the apartment's other event loop
// (SetThreadForeignEventLoop), so posted and sent calls, timers and the suite's modal waits keep
// working while a window is up, and the windows keep answering during the suite's waits.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Platform/Ui/Backend.h"

class QWidget;
class QFont;
class QMenu;
class QVariant;
class QString;
class QTimer;

namespace ui::qt {

// Dialog units to pixels for a dialog's font: a horizontal unit is a quarter of the font's average
// character width, a vertical one an eighth of its height.
//
// Twips are 15 to the pixel at 96 pixels to the inch for the platform's 8-point dialog font, whose
// average character is 6 pixels wide and 13 high; a form is laid out for that font, so drawn in a
// font of another size its twips grow or shrink with the font, as dialog units do.
struct DialogUnits {
  int baseX = 6;  // average character width, pixels
  int baseY = 13;  // character height, pixels
  bool twips = false;  // the units are twips
  int X(int units) const { return twips ? (units * baseX + 45) / 90 : (units * baseX + 2) / 4; }
  int Y(int units) const { return twips ? (units * baseY + 97) / 195 : (units * baseY + 4) / 8; }
  // Pixels to horizontal units, the nearest.
  int ToX(int pixels) const {
    return twips ? (pixels * 90 + baseX / 2) / baseX : (pixels * 4 + baseX / 2) / baseX;
  }
};
// The height of a tree's header band in pixels (0 without a header).
int HeaderBand(const TreeView& tree, const DialogUnits& units);
// A wide text as Qt's text.
QString ToQString(const std::wstring& text);
// Fills a Qt menu with the model's entries in order: a separator for each separator entry, and for
// every other entry an action with its text, enabled state and check mark, carrying `data(entry)`,
// by which the chosen action is told.
void FillMenu(QMenu& menu, const Menu& model, const std::function<QVariant(const MenuEntry&)>& data);
QFont ToQFont(const Font& font);
DialogUnits UnitsOf(const Font& font);

// Names of the widgets, for tests and for people reading a widget tree: a control's widget is
// "control:<id>" (its id also in the property "controlId"), a box's button "answer:<answer>".
std::string ControlObjectName(int id);

class QtBackend : public Backend {
 public:
  // Starts Qt (once per process) on the calling thread, the UI thread; null with `error` when there is no display
  // or Qt cannot start.
  static QtBackend* Create(std::string* error);
  ~QtBackend() override;

  void RunDialog(Dialog& dialog, HWND owner) override;
  int RunMessageBox(const MessageBoxModel& box, HWND owner) override;
  bool RunFileDialog(FileDialog& dialog, HWND owner) override;
  bool RunFolderDialog(FolderDialog& dialog, HWND owner) override;
  int RunPopupMenu(const Menu& menu, HWND owner) override;
  void SetWaitCursor(bool on) override;

  // Called once each modal's window is up and drawn, inside its modal loop (tests drive the real
  // widgets from here). The window is the modal's top-level widget.
  std::function<void(QWidget* window)> onShown;

  // The top-level widget that shows a window handle: a running modal's window, or the frame of a
  // non-modal top-level window; null for none.
  QWidget* WidgetOf(HWND hwnd) const;

  // The non-modal top-level windows (the handles of the window model that are not running modals,
  // the UI thread's and other threads') are drawn as frames: their caption, their place and size
  // where they have one (a frame a person moves or sizes gives the window its new place and size),
  // shown, hidden, minimised or maximised as ShowWindow left them, raised when they become the
  // foreground window (and a frame that a person activates becomes it), their painting and their
  // child windows inside (WindowView.h); a frame's close box sends the window WM_CLOSE. A modal owned
  // by such a window stays above its frame. Done while Qt's events run (a modal loop, the apartment's
  // waits) and whenever this is called. Another thread's windows are painted and hear a person's
  // input on their own thread: what they are asked is posted to it.
  void SyncTopLevelWindows();

 private:
  struct Frame;
  QtBackend() = default;
  // Runs the modal loop for `window` until `done`: the apartment's messages, then Qt's events, the
  // window drawn again from its model (`sync`) after each round. An input that failed with another
  // error than a refused action ends the loop and is thrown on.
  void ModalLoop(QWidget* window, const std::function<bool()>& done, const std::function<void()>& sync);
  QWidget* ParentFor(HWND owner);
  // A modal asked for on another thread than the UI thread is run by the UI thread, as a call sent to
  // it: the asking thread waits, running its own messages meanwhile, and a failure of the run is thrown
  // on there. True when `run` ran; false (told on the standard error) when the UI thread takes no
  // calls (it has no message queue or has ended): the modal then fails (a dialog ends with -1, a box
  // answers 0, a picker or menu is cancelled).
  bool RunOnUiThread(const char* what, const std::function<void()>& run);

  std::map<HWND, QWidget*> windows_;
  std::map<HWND, std::unique_ptr<Frame>> frames_;
  std::unique_ptr<QTimer> watch_;
  unsigned long uiThread_ = 0;
  int modalDepth_ = 0;
};

// Runs a person's input against a model: a refused action only beeps; any other failure is kept in
// `failure` for the modal loop to throw once the window is gone.
void Feed(std::exception_ptr& failure, const std::function<void()>& input);

}  // namespace ui::qt
