/*
 * Chooses and holds the UI backend that runs dialogs, message boxes, file and folder pickers and
 * popup menus. A backend installed by SetBackend or ScopedBackend wins. Otherwise a default is
 * chosen once, from PLATFORM_UI or from display variables: headless, a Qt backend loaded from
 * beside this module, or one that fails every modal and prints why. CancelModals raises an atomic
 * flag and an eventfd, so a signal handler can cancel and waiting code can poll or read. Wait
 * cursors are counted so only the outermost one changes the backend's cursor.
 */
#include "Platform/Ui/Backend.h"

#include <dlfcn.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "Platform/Com/Apartment.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Ui/Qt/Entry.h"

namespace ui {

namespace {

// Set by CancelModals and read by ModalsCancelled; nothing here resets it.
std::atomic<bool> g_modalsCancelled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");
// Made when the library loads, so that a signal handler only writes to it.
const int g_cancelledDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

// A function-local static, made on first call, so it exists whenever any caller first reaches it.
std::mutex& BackendMutex() {
  static std::mutex m;
  return m;
}

// Holds the backend installed by SetBackend; while empty, CurrentBackend falls back to the default
// choice.
std::shared_ptr<Backend>& CurrentSlot() {
  static std::shared_ptr<Backend> current;
  return current;
}

// A missing variable and one set to empty both give an empty string.
std::string Setting(const wchar_t* name) {
  std::optional<std::wstring> value = GetEnvironmentVariable(name);
  return value ? Utf8(*value) : std::string();
}

// The default when the chosen backend cannot run: every modal fails at once, the error told once.
class UnavailableBackend : public Backend {
 public:
  explicit UnavailableBackend(std::string error) : error_(std::move(error)) {}
  void RunDialog(Dialog& dialog, HWND) override {
    Tell();
    // Ends the dialog at once with -1 as its result.
    dialog.EndDialog(-1);
  }
  // The comma operator runs Tell, then answers 0.
  int RunMessageBox(const MessageBoxModel&, HWND) override { return Tell(), 0; }
  bool RunFileDialog(FileDialog&, HWND) override { return Tell(), false; }
  bool RunFolderDialog(FolderDialog&, HWND) override { return Tell(), false; }
  int RunPopupMenu(const Menu&, HWND) override { return Tell(), 0; }

 private:
  void Tell() {
    // exchange lets only the first caller print, even across threads.
    if (!told_.exchange(true)) std::fprintf(stderr, "%s\n", error_.c_str());
  }
  std::string error_;
  std::atomic<bool> told_{false};
};

struct Chosen {
  std::shared_ptr<Backend> backend;
  std::string error;
};

// PLATFORM_UI="gui" gives an error, so an unavailable backend carries that message. When
// PLATFORM_UI is unset and DISPLAY is set, the windowed backend is tried, and a load failure turns
// into an unavailable backend with the loader's reason.
Chosen Choose() {
  std::string error;
  BackendKind kind = ChosenBackendKind(&error);
  if (!error.empty()) return {std::make_shared<UnavailableBackend>(error), error};
  if (kind == BackendKind::Headless) return {MakeDefaultBackend(), ""};
  std::shared_ptr<Backend> windowed = WindowedBackend(&error);
  if (!windowed) return {std::make_shared<UnavailableBackend>(error), error};
  return {windowed, ""};
}

// Chosen on first use, so that a program may set PLATFORM_UI before its first modal.
Chosen& DefaultChoice() {
  // Choose runs once; C++ makes this static's initialization thread-safe.
  static Chosen chosen = Choose();
  return chosen;
}

std::shared_ptr<Backend>& DefaultSlot() { return DefaultChoice().backend; }

}  // namespace

// Does only a lock-free atomic store and a write, so a signal handler may call it. errno is
// restored because write may change it under the interrupted code. Each call adds one to the
// eventfd counter, and non-blocking mode makes a full counter fail rather than block.
void CancelModals() {
  const int savedErrno = errno;
  g_modalsCancelled.store(true);
  if (g_cancelledDescriptor >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_cancelledDescriptor, &one, sizeof one);
  }
  errno = savedErrno;
}

bool ModalsCancelled() { return g_modalsCancelled.load(); }

int ModalsCancelledDescriptor() { return g_cancelledDescriptor; }

// A box offering Yes and No answers IDNO, and one offering only OK answers IDOK. IDCANCEL is
// preferred when offered.
int CancelledAnswer(const MessageBoxModel& box) {
  for (const int answer : {IDCANCEL, IDNO, IDABORT})
    if (box.Offers(answer)) return answer;
  return IDOK;
}

Backend& CurrentBackend() {
  {
    std::lock_guard<std::mutex> lock(BackendMutex());
    if (std::shared_ptr<Backend>& current = CurrentSlot()) return *current;
  }
  return *DefaultSlot();  // outside the lock: loading the windowed backend takes time
}

// Values match case-sensitively, so "Headless" is an unknown value. It yields Headless plus an
// error, and Choose turns that error into an unavailable backend.
BackendKind ChosenBackendKind(std::string* error) {
  std::string value = Setting(L"PLATFORM_UI");
  if (value == "headless") return BackendKind::Headless;
  if (value == "windowed") return BackendKind::Windowed;
  if (!value.empty()) {
    if (error) *error = "PLATFORM_UI is '" + value + "': it must be 'windowed' or 'headless'";
    return BackendKind::Headless;
  }
  bool display = !Setting(L"DISPLAY").empty() || !Setting(L"WAYLAND_DISPLAY").empty() ||
                 !Setting(L"QT_QPA_PLATFORM").empty();
  return display ? BackendKind::Windowed : BackendKind::Headless;
}

// The load is tried once per process; later calls return the same backend or copy the same
// failure.
std::shared_ptr<Backend> WindowedBackend(std::string* error) {
  static std::mutex mu;
  // Lives as long as the process, as Qt does: its windows are not torn down while the process exits.
  static std::shared_ptr<Backend>& made = *new std::shared_ptr<Backend>;
  static std::string failure;
  static bool tried = false;
  std::lock_guard<std::mutex> lock(mu);
  if (!tried) {
    tried = true;
    std::wstring here = GetModuleFilePathOf(reinterpret_cast<const void*>(&WindowedBackend));
    // With no '/', npos + 1 wraps to 0, the folder is empty and dlopen gets the bare library name
    // to search for.
    std::wstring folder = here.substr(0, here.find_last_of(L'/') + 1);
    std::string library = Utf8(folder) + kQtBackendLibrary;
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      failure = "PLATFORM_UI=windowed: the windowed backend (Qt 6) cannot be loaded: " +
                std::string(why ? why : library);
    } else if (auto create = reinterpret_cast<QtBackendFactory>(dlsym(handle, kQtBackendFactory))) {
      std::string why;
      Backend* backend = create(&why);
      if (backend != nullptr) made.reset(backend);
      else failure = "PLATFORM_UI=windowed: " + why;
    } else {
      failure = "PLATFORM_UI=windowed: " + library + " has no " + kQtBackendFactory;
    }
    // The library stays loaded: Qt cannot be unloaded once started.
  }
  // The caller's error is written only on failure.
  if (!made && error) *error = failure;
  return made;
}

// Forces the default choice and returns its error, empty when the default can run.
std::string CheckChosenBackend() { return DefaultChoice().error; }

namespace {
std::atomic<int> g_waitCursors{0};
}

WaitCursor::WaitCursor() {
  // Post-increment: only the step from 0 to 1 turns the cursor on, and only the destructor's step
  // from 1 to 0 turns it off.
  if (g_waitCursors++ == 0) CurrentBackend().SetWaitCursor(true);
}

WaitCursor::~WaitCursor() {
  if (--g_waitCursors == 0) CurrentBackend().SetWaitCursor(false);
}

int WaitCursor::Depth() { return g_waitCursors.load(); }

// Returns the previous backend, possibly empty, so that ScopedBackend can restore it; nested
// scopes must end in reverse order.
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
    // WM_QUIT is posted again so an outer loop still sees it, and the messages after it stay
    // queued.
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
  // Clears the old results so that a cancelled run leaves none from an earlier one.
  results.clear();
  return CurrentBackend().RunFileDialog(*this, owner);
}

bool FolderDialog::Show(HWND owner) {
  result.clear();
  return CurrentBackend().RunFolderDialog(*this, owner);
}

}  // namespace ui
