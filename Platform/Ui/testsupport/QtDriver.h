// Test support: the windowed backend driven through its real widgets by a headless script's steps
// (a click on the button, keys typed into the edit, a click on the row), so that a test can show that
// a dialog ends with the same result and outputs in both backends. Qt-free, for any test to include.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Ui/Headless.h"

class QWidget;

namespace ui::qt {

// What of a dialog's window differs from its model: the caption and size, and for every control its
// widget, with the model's text, check, default and enabled state, entries, rows and columns, and its
// geometry in converted dialog units (within a pixel); hidden controls only by their visibility; and
// the child windows of the running dialog's window as DrawnWindowDifferences looks at them.
// Empty when the window shows the model.
std::vector<std::wstring> WindowDifferences(QWidget* window, const Dialog& dialog);

class DrivenBackend : public Backend {
 public:
  // Starts the windowed backend on Qt's offscreen platform (unless a platform is set); null with
  // `error` when it cannot start.
  static std::shared_ptr<DrivenBackend> Create(std::string* error);
  ~DrivenBackend() override;

  // The steps, taken in order by whichever window is up; the rest are left when a window ends.
  DrivenBackend& Then(Step step);
  std::size_t PendingSteps() const;
  // What could not be done (a step without its widget, a window that no step ended).
  const std::vector<std::wstring>& Failures() const;
  // The frame or modal window that draws a window handle, null for none (QtBackend::WidgetOf).
  QWidget* WidgetOf(HWND hwnd) const;
  // Where each window's picture is written (PNG, named after the caption), when set.
  void SetScreenshotFolder(std::string folder);

  // What of a shown top-level window's drawing differs from the window model, once its frame has
  // followed the model: the frame's title and place, and every child window below it, drawn at its
  // rectangle, shown and enabled as its styles say, with a list view window's columns, rows and their
  // images, a tab strip's items and choice, and the controls a window keeps (as for a dialog, in
  // pixels; a tree with its header); another thread's window without its models' content. Empty when
  // the drawing shows the model. Writes the frame's picture ("window-<caption>.png") where screenshots go.
  std::vector<std::wstring> DrawnWindowDifferences(HWND hwnd);

  void RunDialog(Dialog& dialog, HWND owner) override;
  int RunMessageBox(const MessageBoxModel& box, HWND owner) override;
  bool RunFileDialog(FileDialog& dialog, HWND owner) override;
  bool RunFolderDialog(FolderDialog& dialog, HWND owner) override;
  int RunPopupMenu(const Menu& menu, HWND owner) override;

  struct State;

 private:
  DrivenBackend() = default;
  std::unique_ptr<State> state_;
};

}  // namespace ui::qt
