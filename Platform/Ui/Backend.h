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
