#include "Platform/Ui/Backend.h"

#include <mutex>

#include "Platform/Com/Apartment.h"
#include "Platform/Ui/Headless.h"

namespace ui {

namespace {

std::mutex& BackendMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<Backend>& CurrentSlot() {
  static std::shared_ptr<Backend> current;
  return current;
}

std::shared_ptr<Backend>& DefaultSlot() {
  static std::shared_ptr<Backend> fallback = MakeDefaultBackend();
  return fallback;
}

}  // namespace

Backend& CurrentBackend() {
  std::lock_guard<std::mutex> lock(BackendMutex());
  std::shared_ptr<Backend>& current = CurrentSlot();
  return current ? *current : *DefaultSlot();
}

std::shared_ptr<Backend> SetBackend(std::shared_ptr<Backend> backend) {
  std::lock_guard<std::mutex> lock(BackendMutex());
  std::shared_ptr<Backend> previous = std::move(CurrentSlot());
  CurrentSlot() = std::move(backend);
  return previous;
}

ScopedBackend::ScopedBackend(std::shared_ptr<Backend> backend) : previous_(SetBackend(std::move(backend))) {}

ScopedBackend::~ScopedBackend() { SetBackend(std::move(previous_)); }

int TrackPopupMenu(const Menu& menu, HWND owner) { return CurrentBackend().RunPopupMenu(menu, owner); }

void PumpPendingMessages() {
  MSG msg{};
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    DispatchMessage(&msg);
  }
}

OwnerWindow::OwnerWindow(const std::wstring& caption)
    : hwnd_(CreateWindowHandle(caption, 0, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; })) {}

OwnerWindow::~OwnerWindow() {
  if (hwnd_ != 0) DestroyWindow(hwnd_);
}

bool FileDialog::Show(HWND owner) {
  results.clear();
  return CurrentBackend().RunFileDialog(*this, owner);
}

bool FolderDialog::Show(HWND owner) {
  result.clear();
  return CurrentBackend().RunFolderDialog(*this, owner);
}

}  // namespace ui
