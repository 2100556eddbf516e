// The backend that runs the models modally. The headless backend is the default (tests, CI); a
// windowed backend renders the same models for people. No dialog logic lives in a backend: it shows
// the model and feeds input through the model's user actions.
#pragma once

#include <memory>
#include <string>

#include "Platform/OleAuto/Types.h"
#include "Platform/Ui/CommonDialogs.h"
#include "Platform/Ui/Controls.h"
#include "Platform/Ui/Dialog.h"
#include "Platform/Ui/MessageBoxModel.h"

namespace ui {

class Backend {
 public:
  virtual ~Backend() = default;
  // Shows the dialog (already initialised) and returns once it has ended.
  virtual void RunDialog(Dialog& dialog, HWND owner) = 0;
  // Shows the box and returns the answer.
  virtual int RunMessageBox(const MessageBoxModel& box, HWND owner) = 0;
  // Show the picker; true when the person chose (the model then holds the result).
  virtual bool RunFileDialog(FileDialog& dialog, HWND owner) = 0;
  virtual bool RunFolderDialog(FolderDialog& dialog, HWND owner) = 0;
  // Shows a pop-up menu and returns the chosen command id, 0 when none was chosen.
  virtual int RunPopupMenu(const Menu& menu, HWND owner) = 0;
  // The mouse pointer changed (MousePointer.h).
  virtual void MousePointerChanged(int) {}
  // The wait cursor over the program's windows, on while a WaitCursor lives (nested: counted).
  virtual void SetWaitCursor(bool /*on*/) {}
};

// ---- Which backend ---------------------------------------------------------------------------------
// The setting PLATFORM_UI chooses the backend: "windowed" (the Qt windows) or "headless". Without
// it the windowed backend is used when a display is there (DISPLAY, WAYLAND_DISPLAY or a Qt platform
// named by QT_QPA_PLATFORM), the headless one otherwise. Tests and CI set PLATFORM_UI=headless.
enum class BackendKind { Headless, Windowed };
// The kind the setting asks for; an unknown value is an error (`error` says so, Headless returned).
BackendKind ChosenBackendKind(std::string* error = nullptr);

// The windowed backend, from its own library (libPlatformUiQt.so beside this one, so that only a
// process that shows windows loads Qt); null with `error` set when it cannot be used (no display,
// Qt or the library not loadable). The error names the setting. One backend per process, made on
// first use; its windows live on the thread that first asks for it.
std::shared_ptr<Backend> WindowedBackend(std::string* error);

// Whether the backend that the setting chooses can run: empty when it can, else the error (for a
// program to stop at its start instead of at its first dialog). When it cannot, the default backend
// shows nothing: every modal fails at once (a dialog ends with -1, a box answers 0, a picker and a
// menu are cancelled) and the error is written once to the standard error.
std::string CheckChosenBackend();

// ---- A program that is being stopped ----------------------------------------------------------------
// A program stopped by Ctrl+C or SIGTERM ends the modal a person has open, and every one opened after
// it, as a cancel: a dialog ends with IDCANCEL, a box with Cancel (No, Abort or OK where it offers no
// Cancel), a picker and a menu are cancelled. Safe to call from a signal handler; it cannot be undone.
void CancelModals();
// Whether CancelModals was called.
bool ModalsCancelled();
// A descriptor that becomes readable when CancelModals is called, for a backend's wait to wake on
// (never read from); -1 when the system gave none.
int ModalsCancelledDescriptor();
// The answer of a cancelled box.
int CancelledAnswer(const MessageBoxModel& box);

// The wait cursor of the current backend for a scope.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
  // Whether a wait cursor is on now (a count of the living WaitCursors).
  static int Depth();
};

// The backend of the process: the one set last, else a headless backend without a script (every
// modal then fails at once instead of waiting for a person).
Backend& CurrentBackend();
// Makes `backend` current (null: back to the default); returns the previous one.
std::shared_ptr<Backend> SetBackend(std::shared_ptr<Backend> backend);

// Makes a backend current for a scope.
class ScopedBackend {
 public:
  explicit ScopedBackend(std::shared_ptr<Backend> backend);
  ~ScopedBackend();
  ScopedBackend(const ScopedBackend&) = delete;
  ScopedBackend& operator=(const ScopedBackend&) = delete;

 private:
  std::shared_ptr<Backend> previous_;
};

// Runs a pop-up menu owned by `owner` with the current backend: the command id, 0 for none.
int TrackPopupMenu(const Menu& menu, HWND owner);

// Runs the messages already waiting in the calling thread's queue, without waiting for more. A
// WM_QUIT is put back for the outer loop. What a modal loop does between a person's inputs.
void PumpPendingMessages();

// A captioned top-level window that owns a dialog or box, so that the modal has a recognisable
// owner; destroyed with the object.
class OwnerWindow {
 public:
  explicit OwnerWindow(const std::wstring& caption);
  ~OwnerWindow();
  OwnerWindow(const OwnerWindow&) = delete;
  OwnerWindow& operator=(const OwnerWindow&) = delete;
  HWND Hwnd() const { return hwnd_; }

 private:
  HWND hwnd_ = 0;
};

}  // namespace ui
