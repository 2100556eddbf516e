#include "Platform/Ui/Qt/QtBackend.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QSocketNotifier>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLibraryInfo>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>

#include "Platform/Com/Apartment.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/Gdi.h"
#include "Platform/Ui/Qt/DialogWindow.h"
#include "Platform/Ui/Qt/Entry.h"
#include "Platform/Ui/Qt/WindowView.h"
#include "Platform/Win/Path.h"

namespace ui::qt {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Why Qt cannot show windows here, or empty: a platform must be named or found, and its plugin be
// there (Qt ends the process when it cannot start its platform, so this is checked first).
std::string WhyNoDisplay() {
  std::string platform = Env("QT_QPA_PLATFORM");
  platform = platform.substr(0, platform.find(':'));
  if (platform.empty()) {
    if (!Env("WAYLAND_DISPLAY").empty()) platform = "wayland";
    else if (!Env("DISPLAY").empty()) platform = "xcb";
    else return "there is no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are not set)";
  }
  QDir plugins(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
  QStringList found = plugins.entryList({QStringLiteral("libq%1*.so").arg(QString::fromStdString(platform))});
  if (found.isEmpty())
    return "Qt has no platform plugin '" + platform + "' (in " + plugins.path().toStdString() + ")";
  if (platform == "xcb" && Env("QT_QPA_PLATFORM").empty()) {
    // A local X display ":N" is reached through its socket.
    std::string display = Env("DISPLAY");
    if (!display.empty() && display[0] == ':') {
      std::string number = display.substr(1, display.find('.') - 1);
      if (!QFileInfo::exists(QString::fromStdString("/tmp/.X11-unix/X" + number)))
        return "the display '" + display + "' named by DISPLAY cannot be reached";
    }
  }
  return {};
}

QApplication* StartQt(std::string* error) {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  if (QCoreApplication::instance() != nullptr) {
    *error = "the process already runs Qt without widgets";
    return nullptr;
  }
  std::string why = WhyNoDisplay();
  if (!why.empty()) {
    *error = why;
    return nullptr;
  }
  static int argc = 1;
  static char name[] = "pdmsuite";
  static char* argv[] = {name, nullptr};
  // Lives as long as the process: Qt cannot be started twice.
  auto* app = new QApplication(argc, argv);
  if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
    // The offscreen platform tells of every window feature it lacks; that is no news.
    static QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
      if (type == QtDebugMsg || message.startsWith(QStringLiteral("This plugin does not support"))) return;
      if (previous) previous(type, context, message);
    });
  }
  return app;
}

// Qt as the apartment's other event loop on the UI thread.
std::shared_ptr<ForeignEventLoop> QtEventLoop() {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
  auto loop = std::make_shared<ForeignEventLoop>();
  loop->wait = [](DWORD ms) {
    if (ms == 0) return QCoreApplication::instance()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
    QTimer limit;
    limit.setSingleShot(true);
    if (ms != INFINITE) limit.start(static_cast<int>(std::min<DWORD>(ms, 0x7FFFFFFF)));
    return QCoreApplication::instance()->eventDispatcher()->processEvents(QEventLoop::AllEvents |
                                                                          QEventLoop::WaitForMoreEvents);
  };
  loop->wake = [dispatcher] { dispatcher->wakeUp(); };
  return loop;
}

// Whether the calling thread has an apartment whose waits run Qt; sets Qt up as its other loop.
bool JoinApartment() {
  if (HasThreadForeignEventLoop()) return true;
  return SetThreadForeignEventLoop(QtEventLoop());
}

unsigned long ThisThread() { return static_cast<unsigned long>(GetCurrentThreadId()); }

}  // namespace

QString ToQString(const std::wstring& text) { return QString::fromStdWString(text); }

void FillMenu(QMenu& menu, const Menu& model, const std::function<QVariant(const MenuEntry&)>& data) {
  for (const MenuEntry& e : model.entries) {
    if (e.separator) {
      menu.addSeparator();
      continue;
    }
    QAction* a = menu.addAction(ToQString(e.text));
    a->setEnabled(e.enabled);
    a->setCheckable(e.checked);
    a->setChecked(e.checked);
    a->setData(data(e));
  }
}

QFont ToQFont(const Font& font) {
  QFont f(ToQString(font.face));
  if (font.height < 0) f.setPixelSize(-font.height);
  else if (font.height > 0) f.setPixelSize(font.height);
  else f.setPointSize(font.pointSize > 0 ? font.pointSize : 8);
  f.setWeight(font.weight >= 700 ? QFont::Bold : font.weight >= 600 ? QFont::DemiBold : QFont::Normal);
  f.setItalic(font.italic);
  return f;
}

DialogUnits UnitsOf(const Font& font) {
  QFontMetrics m(ToQFont(font));
  // The average width of the Latin letters, rounded as the platform rounds it.
  int width = m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogUnits units;
  units.baseX = std::max(1, (width / 26 + 1) / 2);
  units.baseY = std::max(1, m.height());
  return units;
}

int HeaderBand(const TreeView& tree, const DialogUnits& units) {
  return tree.Columns().empty() ? 0 : units.Y(tree.HeaderHeight());
}

std::string ControlObjectName(int id) { return "control:" + std::to_string(id); }

void Feed(std::exception_ptr& failure, const std::function<void()>& input) {
  if (failure) return;
  try {
    input();
  } catch (const ActionRefused&) {
    QApplication::beep();
  } catch (...) {
    failure = std::current_exception();
  }
}

// ---- Frames of the non-modal top-level windows ------------------------------------------------------

namespace {

enum class ShowState { Hidden, Normal, Minimised, Maximised };

class FrameWidget : public QWidget {
 public:
  explicit FrameWidget(HWND hwnd, QWidget* owner) : QWidget(owner, Qt::Window), hwnd_(hwnd) {
    setObjectName(QStringLiteral("window:%1").arg(static_cast<qulonglong>(hwnd)));
    setProperty("hwnd", static_cast<qulonglong>(hwnd));
  }
  // The window's client area: its painting, and its child windows at their places.
  void SyncContent() {
    // A window that waits to be painted paints now, as the platform's would when it is drawn.
    paint_.Ask(hwnd_);
    SyncChildWindows(hwnd_, this, children_);
    const std::uint64_t changes = DrawingChanges(hwnd_);
    if (changes != drawn_) {
      drawn_ = changes;
      update();
    }
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The close box asks the window; the window model decides (its handle stays until destroyed).
    event->ignore();
    PostMessage(hwnd_, WM_CLOSE, 0, 0);
  }
  // A frame that a person (or the window system) moved or sized gives the window its new place and
  // size, which its procedure hears as WM_MOVE and WM_SIZE; the frame's own placing from the model
  // is not news to it.
  void moveEvent(QMoveEvent*) override { Placed(); }
  void resizeEvent(QResizeEvent*) override { Placed(); }
  void paintEvent(QPaintEvent*) override {
    if (!IsWindow(hwnd_)) return;
    QPainter painter(this);
    ReplayPainting(painter, hwnd_, size(), palette());
  }

 private:
  HWND hwnd_;
  std::map<HWND, QPointer<WindowView>> children_;
  std::uint64_t drawn_ = ~std::uint64_t{0};  // the record's changes when last drawn
  // The places the frame was last given (by the model, or by a person and told to the model).
  std::deque<QRect> given_;
  void Given(const QRect& rect) {
    given_.push_back(rect);
    if (given_.size() > 4) given_.pop_front();
  }
  PaintRequest paint_;

 public:
  // The state the frame shows the window in, as the model has it: a frame maximised, minimised or
  // hidden by the model is placed by the window system, which is no person's doing.
  ShowState shown = ShowState::Hidden;
  // Places the frame as the model has it (`placing` is set meanwhile: that is no person's doing).
  // The frame's window at the window system goes there too: Qt skips it when the widget already
  // lies there, and a window system that restores a frame puts it where it last lay in its normal
  // state, not at the model's place.
  bool placing = false;
  void Place(const QRect& rect) {
    Given(rect);
    setGeometry(rect);
    if (QWindow* window = windowHandle();
        window != nullptr && shown == ShowState::Normal && isVisible() && window->geometry() != rect)
      window->setGeometry(rect);
  }
  // The frame changed its state from or to maximised or minimised: until two rounds in a row find it
  // settled at the model's place, the window system's late news of that change (its geometry, and
  // the frame's normal place it remembers) is not a person moving it, and the frame is placed again.
  bool settling = false;
  void StartSettling() {
    settling = true;
    settledRounds_ = 0;
    asideRounds_ = 0;
  }
  // One round of settling at `rect`; false when the frame lies elsewhere and is to be placed again.
  bool Settle(const QRect& rect) {
    const QWindow* window = windowHandle();
    const bool normalState =
        (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) == 0 &&
        (window == nullptr || window->windowStates() == Qt::WindowNoState);
    // A window system that keeps frames off the screen's edge may hold the frame a little aside:
    // after a few rounds the widget's place is enough.
    const bool there = geometry() == rect && (window == nullptr || window->geometry() == rect || ++asideRounds_ > 3);
    if (!normalState || !there) {
      settledRounds_ = 0;
      return false;
    }
    if (++settledRounds_ >= 2) settling = false;
    return true;
  }

 private:
  int settledRounds_ = 0;
  int asideRounds_ = 0;

  void Placed() {
    if (placing || settling || shown != ShowState::Normal || !isVisible() || isMinimized() || isMaximized() ||
        isFullScreen() || !IsWindow(hwnd_))
      return;
    // The window system's own state of the frame may lag the widget's (its news comes late).
    if (const QWindow* window = windowHandle(); window != nullptr && window->windowStates() != Qt::WindowNoState)
      return;
    if (!IsWindowVisible(hwnd_) || IsIconic(hwnd_) || IsZoomed(hwnd_)) return;
    // The window system tells of a place the frame was given late, after it was given another:
    // that is no news either.
    const QRect g = geometry();
    if (std::find(given_.begin(), given_.end(), g) != given_.end()) return;
    Given(g);
    RECT r{};
    GetWindowRect(hwnd_, &r);
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (r.left == g.x() && r.top == g.y()) flags |= SWP_NOMOVE;
    if (r.right - r.left == g.width() && r.bottom - r.top == g.height()) flags |= SWP_NOSIZE;
    if ((flags & SWP_NOMOVE) && (flags & SWP_NOSIZE)) return;
    const HWND h = hwnd_;
    // The window hears it on its own thread.
    OnWindowThread(h, [h, g, flags] { SetWindowPos(h, 0, g.x(), g.y(), g.width(), g.height(), flags); });
  }
};

}  // namespace

struct QtBackend::Frame {
  // Guarded: a frame goes with the window it was placed over (its owner's), as Qt deletes children.
  QPointer<FrameWidget> widget;
  Frame() = default;
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame() { delete widget.data(); }
  RECT placed{};
  HWND lastForeground = 0;
  bool wasActive = false;
};

void QtBackend::SyncTopLevelWindows() {
  if (ThisThread() != uiThread_) return;
  std::vector<HWND> live;
  // Every thread's top-level windows of this process; other processes' windows (thread 0 here) are theirs to draw.
  EnumWindows(
      [this, &live](HWND h, LPARAM) {
        if (GetWindowThreadId(h) != 0 && (GetWindowLong(h, GWL_STYLE) & WS_CHILD) == 0 && windows_.count(h) == 0)
          live.push_back(h);
        return TRUE;
      },
      0);
  std::sort(live.begin(), live.end());  // an owner before the windows it owns (handles grow)
  // Frames of destroyed windows, and of windows that now run as modals, go.
  for (auto it = frames_.begin(); it != frames_.end();) {
    if (!std::binary_search(live.begin(), live.end(), it->first) || it->second->widget.isNull()) it = frames_.erase(it);
    else ++it;
  }
  const HWND foreground = GetForegroundWindow();
  for (HWND h : live) {
    ShowState want = !IsWindowVisible(h) ? ShowState::Hidden
                     : IsIconic(h)       ? ShowState::Minimised
                     : IsZoomed(h)       ? ShowState::Maximised
                                         : ShowState::Normal;
    auto at = frames_.find(h);
    if (at == frames_.end()) {
      if (want == ShowState::Hidden) continue;  // a window never shown gets no frame
      auto frame = std::make_unique<Frame>();
      QWidget* owner = nullptr;
      for (HWND o = GetWindowOwner(h); o != 0 && owner == nullptr; o = GetWindowOwner(o)) owner = WidgetOf(o);
      frame->widget = new FrameWidget(h, owner);
      InvalidateRect(h, nullptr, TRUE);  // a window that comes into sight is painted
      frame->widget->Place(QRect(frame->widget->pos(), QSize(480, 320)));  // unless the window has a size of its own
      at = frames_.emplace(h, std::move(frame)).first;
    }
    Frame& f = *at->second;
    FrameWidget* w = f.widget.data();
    // The window's place and size, when the model gives it one and changed it.
    w->placing = true;
    QString caption = ToQString(GetWindowCaption(h));
    if (w->windowTitle() != caption) w->setWindowTitle(caption);
    // A frame that settles after a change of its state lies where the window does.
    if (w->settling && want == ShowState::Normal && w->shown == ShowState::Normal) {
      RECT now{};
      if (GetWindowRect(h, &now) && now.right > now.left && now.bottom > now.top) {
        const QRect place(now.left, now.top, now.right - now.left, now.bottom - now.top);
        if (!w->Settle(place)) f.placed = RECT{};
      }
    }
    if (want != w->shown) {
      // A frame back in its normal state lies where the window does.
      if (want == ShowState::Normal) f.placed = RECT{};
      if (w->shown == ShowState::Minimised || w->shown == ShowState::Maximised || want == ShowState::Minimised ||
          want == ShowState::Maximised) {
        w->StartSettling();
      }
      w->shown = want;
      switch (want) {
        case ShowState::Hidden: w->hide(); break;
        case ShowState::Normal: w->showNormal(); break;
        case ShowState::Minimised: w->showMinimized(); break;
        case ShowState::Maximised: w->showMaximized(); break;
      }
    }
    RECT r{};
    if (GetWindowRect(h, &r) && r.right > r.left && r.bottom > r.top && !(r == f.placed)) {
      f.placed = r;
      w->Place(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    }
    w->placing = false;
    // The foreground window: whichever side changed last wins.
    bool active = w->isActiveWindow();
    if (foreground != f.lastForeground && foreground == h && want != ShowState::Hidden) {
      w->raise();
      w->activateWindow();
    } else if (active && !f.wasActive && foreground != h) {
      SetForegroundWindow(h);
    }
    f.lastForeground = GetForegroundWindow();
    f.wasActive = active;
    if (want != ShowState::Hidden) w->SyncContent();
  }
}

QtBackend* QtBackend::Create(std::string* error) {
  std::string why;
  if (StartQt(&why) == nullptr) {
    if (error) *error = why;
    return nullptr;
  }
  auto* backend = new QtBackend();
  backend->uiThread_ = ThisThread();
  // The thread's waits run Qt from now on, so that the frames are drawn while the program waits.
  JoinApartment();
  backend->watch_ = std::make_unique<QTimer>();
  backend->watch_->setInterval(50);
  QObject::connect(backend->watch_.get(), &QTimer::timeout, [backend] { backend->SyncTopLevelWindows(); });
  backend->watch_->start();
  return backend;
}

QtBackend::~QtBackend() {
  watch_.reset();
  frames_.clear();
}

bool QtBackend::RunOnUiThread(const char* what, const std::function<void()>& run) {
  std::exception_ptr failure;
  const HRESULT hr = SendThreadCall(static_cast<DWORD>(uiThread_), [&run, &failure]() -> HRESULT {
    try {
      run();
    } catch (...) {
      failure = std::current_exception();
    }
    return S_OK;
  });
  if (FAILED(hr)) {
    std::fprintf(stderr, "PLATFORM_UI=windowed: %s of other threads are shown by the UI thread, which takes no calls; "
                 "this one fails\n", what);
    return false;
  }
  if (failure) std::rethrow_exception(failure);
  return true;
}

QWidget* QtBackend::WidgetOf(HWND hwnd) const {
  auto at = windows_.find(hwnd);
  if (at != windows_.end()) return at->second;
  auto frame = frames_.find(hwnd);
  return frame == frames_.end() ? nullptr : frame->second->widget.data();
}

QWidget* QtBackend::ParentFor(HWND owner) {
  SyncTopLevelWindows();  // the owner's frame is there before the modal is placed over it
  // The window that draws the owner, else the one of the nearest owner above it that has one,
  // else the modal open now: a modal always stays above the one it was opened from.
  for (HWND h = owner; h != 0; h = GetWindowOwner(h))
    if (QWidget* w = WidgetOf(h)) return w;
  return QApplication::activeModalWidget();
}

void QtBackend::ModalLoop(QWidget* window, const std::function<bool()>& done, const std::function<void()>& sync) {
  const bool apartment = JoinApartment();
  ++modalDepth_;
  struct Depth {
    int& d;
    ~Depth() { --d; }
  } depth{modalDepth_};
  window->show();
  window->raise();
  window->activateWindow();
  if (onShown) {
    QPointer<QWidget> shown(window);
    QTimer::singleShot(0, window, [this, shown] {
      if (shown && onShown) onShown(shown);
    });
  }
  // A program being stopped ends its modals: the descriptor wakes the wait below.
  std::unique_ptr<QSocketNotifier> stopping;
  if (ModalsCancelledDescriptor() >= 0)
    stopping = std::make_unique<QSocketNotifier>(ModalsCancelledDescriptor(), QSocketNotifier::Read);
  while (!done() && !ModalsCancelled()) {
    if (apartment) {
      PumpPendingMessages();
      MSG quit{};
      if (PeekMessage(&quit, 0, WM_QUIT, WM_QUIT, PM_NOREMOVE) && quit.message == WM_QUIT) break;
    }
    sync();
    if (done() || ModalsCancelled()) break;
    if (apartment)
      MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
    else
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    sync();
  }
  window->hide();
}

void QtBackend::RunDialog(Dialog& dialog, HWND owner) {
  if (ThisThread() != uiThread_) {
    if (!RunOnUiThread("dialogs", [&] { RunDialog(dialog, owner); })) dialog.EndDialog(-1);
    return;
  }
  std::exception_ptr failure;
  HWND hwnd = dialog.Hwnd();
  // A running modal's handle is drawn by its window, never as a frame of its own.
  if (hwnd != 0) windows_[hwnd] = nullptr;
  struct Forget {
    QtBackend& b;
    HWND h;
    ~Forget() { b.windows_.erase(h); }
  } forget{*this, hwnd};
  auto window = std::make_unique<DialogWindow>(dialog, ParentFor(owner), failure);
  if (hwnd != 0) {
    windows_[hwnd] = window.get();
    ShowWindow(hwnd, SW_SHOWNORMAL);  // a running dialog is shown and in the foreground
  }
  ModalLoop(window.get(), [&] { return dialog.Ended() || failure != nullptr; }, [&] { window->Sync(); });
  if (!dialog.Ended() && !failure) dialog.EndDialog(IDCANCEL);  // the thread is quitting
  window.reset();
  if (failure) std::rethrow_exception(failure);
}

int QtBackend::RunMessageBox(const MessageBoxModel& box, HWND owner) {
  if (ThisThread() != uiThread_) {
    int answer = 0;
    RunOnUiThread("message boxes", [&] { answer = RunMessageBox(box, owner); });
    return answer;
  }
  BoxWindow window(box, ParentFor(owner));
  ModalLoop(&window, [&] { return window.Answer() != 0; }, [] {});
  if (window.Answer() == 0 && ModalsCancelled()) return CancelledAnswer(box);
  return window.Answer() != 0 ? window.Answer() : box.EscapeAnswer();
}

namespace {

QString NameFilter(const FileFilter& f) {
  QString patterns = ToQString(f.patterns);
  patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
  return ToQString(f.name) + QStringLiteral(" (") + patterns + QStringLiteral(")");
}

}  // namespace

bool QtBackend::RunFileDialog(FileDialog& dialog, HWND owner) {
  if (ThisThread() != uiThread_) {
    bool chosen = false;
    RunOnUiThread("file pickers", [&] { chosen = RunFileDialog(dialog, owner); });
    return chosen;
  }
  for (;;) {
    QFileDialog picker(ParentFor(owner), ToQString(dialog.title));
    picker.setObjectName(QStringLiteral("filepicker"));
    picker.setOption(QFileDialog::DontUseNativeDialog, true);
    picker.setModal(true);
    bool save = dialog.mode == FileDialog::Mode::Save;
    picker.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    picker.setFileMode(save ? QFileDialog::AnyFile
                            : dialog.allowMultiple ? QFileDialog::ExistingFiles
                            : dialog.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    picker.setOption(QFileDialog::DontConfirmOverwrite, !(save && dialog.overwritePrompt));
    QStringList filters;
    for (const FileFilter& f : dialog.filters) filters << NameFilter(f);
    if (!filters.isEmpty()) {
      picker.setNameFilters(filters);
      if (dialog.filterIndex >= 0 && dialog.filterIndex < filters.size())
        picker.selectNameFilter(filters[dialog.filterIndex]);
    }
    if (!dialog.initialFolder.empty()) picker.setDirectory(ToQString(ResolvePath(dialog.initialFolder)));
    if (!dialog.fileName.empty()) picker.selectFile(ToQString(dialog.fileName));
    bool finished = false;
    QObject::connect(&picker, &QDialog::finished, [&finished] { finished = true; });
    ModalLoop(&picker, [&] { return finished; }, [] {});
    if (picker.result() != QDialog::Accepted) return false;
    std::vector<std::wstring> paths;
    for (const QString& p : picker.selectedFiles()) paths.push_back(p.toStdWString());
    int chosen = filters.isEmpty() ? -1 : static_cast<int>(filters.indexOf(picker.selectedNameFilter()));
    std::optional<std::wstring> refused = dialog.Accept(paths, chosen);
    if (!refused) return true;
    RunMessageBox(MessageBoxModel{*refused, dialog.title, MB_OK | MB_ICONEXCLAMATION}, owner);
  }
}

bool QtBackend::RunFolderDialog(FolderDialog& dialog, HWND owner) {
  if (ThisThread() != uiThread_) {
    bool chosen = false;
    RunOnUiThread("folder pickers", [&] { chosen = RunFolderDialog(dialog, owner); });
    return chosen;
  }
  for (;;) {
    QFileDialog picker(ParentFor(owner), ToQString(dialog.title));
    picker.setObjectName(QStringLiteral("folderpicker"));
    picker.setOption(QFileDialog::DontUseNativeDialog, true);
    picker.setOption(QFileDialog::ShowDirsOnly, true);
    picker.setFileMode(QFileDialog::Directory);
    picker.setModal(true);
    if (!dialog.initialFolder.empty()) picker.setDirectory(ToQString(ResolvePath(dialog.initialFolder)));
    bool finished = false;
    QObject::connect(&picker, &QDialog::finished, [&finished] { finished = true; });
    ModalLoop(&picker, [&] { return finished; }, [] {});
    if (picker.result() != QDialog::Accepted || picker.selectedFiles().isEmpty()) return false;
    std::optional<std::wstring> refused = dialog.Accept(picker.selectedFiles().front().toStdWString());
    if (!refused) return true;
    RunMessageBox(MessageBoxModel{*refused, dialog.title, MB_OK | MB_ICONEXCLAMATION}, owner);
  }
}

int QtBackend::RunPopupMenu(const Menu& model, HWND owner) {
  if (ThisThread() != uiThread_) {
    int command = 0;
    RunOnUiThread("menus", [&] { command = RunPopupMenu(model, owner); });
    return command;
  }
  QMenu menu(ParentFor(owner));
  menu.setObjectName(QStringLiteral("popupmenu"));
  menu.setTitle(ToQString(model.title));
  FillMenu(menu, model, [](const MenuEntry& e) { return QVariant(e.id); });
  int command = 0;
  bool closed = false;
  QObject::connect(&menu, &QMenu::triggered, [&command](QAction* a) { command = a->data().toInt(); });
  QObject::connect(&menu, &QMenu::aboutToHide, [&closed] { closed = true; });
  menu.popup(QCursor::pos());
  ModalLoop(&menu, [&] { return closed; }, [] {});
  // The triggered action is reported after the menu hides: let it arrive.
  QCoreApplication::processEvents();
  return command;
}

void QtBackend::SetWaitCursor(bool on) {
  if (ThisThread() != uiThread_) return;
  if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

}  // namespace ui::qt

extern "C" __attribute__((visibility("default"))) ui::Backend* PlatformUiQtCreateBackend(std::string* error) {
  return ui::qt::QtBackend::Create(error);
}
