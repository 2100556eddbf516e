/*
 * Shows a platform window as a Qt frame: WindowView copies the window's placement, border,
 * visibility, enabled state and caption, replays the drawings recorded for it, and carries clicks
 * back to it. Sync is the single refresh path: it paints the window if it waits to be painted,
 * refreshes the one kind of content MakeContent built (a list view through WindowListModel, a tab
 * strip, or a DialogWindow of controls), then creates, syncs or deletes child views through
 * SyncChildWindows. Input runs through Feed, which keeps any exception in failure_ for Sync to
 * print to stderr and clear. A window owned by another thread gets its calls posted to that
 * thread, and its content models are never read here.
 */
#include "Platform/Ui/Qt/WindowView.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Platform/Ui/CommonControls.h"
#include "Platform/Ui/ControlHost.h"
#include "Platform/Ui/Gdi.h"
#include "Platform/Ui/Picture.h"
#include "Platform/Ui/Qt/DialogWindow.h"

namespace ui::qt {

namespace {

// RECT's right and bottom are exclusive while the two corner points of a QRect are inclusive, so
// {0,0,10,5} becomes a 10 by 5 QRect.
QRect ToQRect(const RECT& r) { return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)); }

// True when a drawing paints every pixel of the client area, which hides all earlier drawings: a
// fill or stretched picture with no excluded parts and reaching past each edge, e.g. rect
// {0,0,100,50} for a 100 by 50 client.
bool Covers(const Drawing& d, const QSize& client) {
  const bool whole = d.what == L"fill" || d.what == L"picture stretched into rect";
  return whole && d.excluded.empty() && d.rect.left <= 0 && d.rect.top <= 0 && d.rect.right >= client.width() &&
         d.rect.bottom >= client.height();
}

void DrawPicture(QPainter& painter, const Drawing& d) {
  const PictureImage& image = *d.image;
  // A buffer holding fewer than width times height words would let the QImage read past its end,
  // so such a picture is not drawn.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
    return;
  // The pixels are 0xAARRGGBB words, as Qt's ARGB32 format keeps them; drawn without a copy.
  QImage picture(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
                 image.width * 4, QImage::Format_ARGB32);
  // The source is normalized because a reversed edge asks for a mirror: {10,0,0,5} selects columns
  // 0 to 9 and sets flipX.
  QRect source(QPoint(std::min(d.source.left, d.source.right), std::min(d.source.top, d.source.bottom)),
               QPoint(std::max(d.source.left, d.source.right) - 1, std::max(d.source.top, d.source.bottom) - 1));
  if (source.isEmpty()) return;
  // copy gives a part with its own pixels, independent of the borrowed buffer, before it is
  // mirrored and scaled into the destination rect.
  QImage part = picture.copy(source);
  const bool flipX = d.source.left > d.source.right;
  const bool flipY = d.source.top > d.source.bottom;
  if (flipX || flipY) part = part.mirrored(flipX, flipY);
  painter.drawImage(ToQRect(d.rect), part);
}

}  // namespace

namespace {

void Tell(const char* what) { std::fprintf(stderr, "PLATFORM_UI=windowed: input to a window failed: %s\n", what); }

// Any exception from the call is printed rather than passed on, so none leaves a posted call or
// the caller.
void RunTelling(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    Tell(e.what());
  } catch (...) {
    Tell("an unknown error");
  }
}

}  // namespace

bool IsForeign(HWND hwnd) { return GetWindowThreadId(hwnd) != GetCurrentThreadId(); }

// The function is moved into the posted call; on the window's own thread it runs at once instead.
void OnWindowThread(HWND hwnd, std::function<void()> call) {
  if (!IsForeign(hwnd)) {
    RunTelling(call);
    return;
  }
  PostThreadCall(GetWindowThreadId(hwnd), [call = std::move(call)] { RunTelling(call); });
}

// Only one update is posted to another thread at a time: pending_ is shared with the posted call,
// and exchange returns true while one is still waiting.
void PaintRequest::Ask(HWND hwnd) {
  if (!NeedsPaint(hwnd)) return;
  if (!IsForeign(hwnd)) {
    UpdateWindow(hwnd);
    return;
  }
  if (pending_->exchange(true)) return;  // asked already
  auto pending = pending_;
  if (!PostThreadCall(GetWindowThreadId(hwnd), [hwnd, pending] {
        // The flag clears before painting, so a need that arises during the update can post again.
        pending->store(false);
        RunTelling([hwnd] { UpdateWindow(hwnd); });
      }))
    pending->store(false);
}

// Replays from the last drawing that covers the whole client area, since anything before it is
// painted over: for [text, whole fill, text2] drawing starts at the fill. With no covering
// drawing, replay starts at 0.
void ReplayPainting(QPainter& painter, HWND hwnd, const QSize& client, const QPalette& palette) {
  const std::vector<Drawing> record = DrawingsOf(hwnd);
  std::size_t from = 0;
  // Counting down with i-- > 0 reaches index 0 and does nothing for an empty record.
  for (std::size_t i = record.size(); i-- > 0;)
    if (Covers(record[i], client)) {
      from = i;
      break;
    }
  const QRegion whole(0, 0, client.width(), client.height());
  for (std::size_t i = from; i < record.size(); ++i) {
    const Drawing& d = record[i];
    QRegion clip = whole;
    // Each drawing is clipped to the client area less its excluded rectangles.
    for (const RECT& r : d.excluded) clip -= QRegion(ToQRect(r));
    // A text written clipped shows nothing beyond its rectangle.
    if (d.clip.right > d.clip.left && d.clip.bottom > d.clip.top) clip &= QRegion(ToQRect(d.clip));
    painter.setClipRegion(clip);
    if (d.what == L"fill") {
      // Detail "window" picks the palette's base brush; any other fill uses the window brush.
      painter.fillRect(ToQRect(d.rect), d.detail == L"window" ? palette.base() : palette.window());
    } else if (d.what == L"rectangle") {
      painter.setPen(Qt::black);
      painter.setBrush(Qt::NoBrush);
      // A one-pixel outline of a QRect covers one pixel more on the right and bottom, so it
      // shrinks by one to stay inside the RECT.
      painter.drawRect(ToQRect(d.rect).adjusted(0, 0, -1, -1));
    } else if (d.what == L"text") {
      painter.setPen(Qt::black);
      painter.setFont(ToQFont(d.font));  // the window's font when the text was written
      const QFontMetrics m(painter.font());
      const QString text = ToQString(d.detail);
      int x = d.rect.left;
      // The top-left is the default reference, so the baseline sits one ascent lower; with
      // TA_BASELINE the given y already is the baseline, and TA_CENTER moves x left by half the
      // text width.
      int y = d.rect.top + m.ascent();
      if ((d.textAlign & TA_CENTER) == TA_CENTER) x -= m.horizontalAdvance(text) / 2;
      if ((d.textAlign & TA_BASELINE) == TA_BASELINE) y = d.rect.top;
      painter.drawText(QPoint(x, y), text);
    } else if (d.image) {
      DrawPicture(painter, d);
    }
  }
  // Clipping is turned off so the caller's later painting is not limited to the last drawing's
  // region.
  painter.setClipping(false);
}

// ---- A list view window's rows, asked of the window when shown ----------------------------------------

class WindowListModel : public QAbstractTableModel {
 public:
  // Every cell is read live from the list; rows_ and columns_ are the counts last given to the
  // view, changed only inside a reset in Refresh.
  WindowListModel(HWND hwnd, QObject* parent) : QAbstractTableModel(parent), hwnd_(hwnd) {}
  ListViewWindow* List() const { return IsWindow(hwnd_) ? ListViewOf(hwnd_) : nullptr; }
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
  // At least one column, so rows show even when the list defines no columns.
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : std::max(1, columns_); }
  QVariant data(const QModelIndex& index, int role) const override {
    ListViewWindow* list = List();
    // The live count is checked too, since rows_ can exceed it until the next Refresh.
    if (list == nullptr || !index.isValid() || index.row() >= list->ItemCount()) return {};
    if (role == Qt::DisplayRole) return ToQString(list->CellText(index.row(), index.column()));
    if (role == Qt::DecorationRole && index.column() == 0) return ImageOf(list->Images(), list->ItemImage(index.row()));
    // Alignment indexes Columns(), so it is asked only for real columns.
    if (role == Qt::TextAlignmentRole && index.column() < list->ColumnCount()) return Alignment(*list, index.column());
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    ListViewWindow* list = List();
    if (list == nullptr || orientation != Qt::Horizontal || section >= list->ColumnCount()) return {};
    if (role == Qt::DisplayRole) return ToQString(list->Columns()[static_cast<std::size_t>(section)].text);
    if (role == Qt::TextAlignmentRole) return Alignment(*list, section);
    return {};
  }
  // Draws the rows again: all of them when `invalid` (the window was to be painted: texts its owner
  // gives may have changed), else only when rows or columns came or went.
  void Refresh(bool invalid) {
    ListViewWindow* list = List();
    const int rows = list ? list->ItemCount() : 0;
    const int columns = list ? list->ColumnCount() : 0;
    if (rows != rows_ || columns != columns_) {
      beginResetModel();
      rows_ = rows;
      columns_ = columns;
      endResetModel();
    } else if (invalid && rows_ > 0) {
      // Same counts but a paint was due: every cell and header is re-read, e.g. 3 rows and 0
      // columns give cells (0,0) to (2,0).
      emit dataChanged(index(0, 0), index(rows_ - 1, std::max(1, columns_) - 1));
      emit headerDataChanged(Qt::Horizontal, 0, std::max(1, columns_) - 1);
    }
  }

 private:
  // Maps a column's format to Qt alignment; the column must be below ColumnCount.
  static QVariant Alignment(const ListViewWindow& list, int column) {
    switch (list.Columns()[static_cast<std::size_t>(column)].format) {
      case LVCFMT_RIGHT: return int(Qt::AlignRight | Qt::AlignVCenter);
      case LVCFMT_CENTER: return int(Qt::AlignCenter);
      default: return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
  }
  HWND hwnd_;
  int rows_ = 0;
  int columns_ = 0;
};

// ---- A window ---------------------------------------------------------------------------------------

WindowView::WindowView(HWND hwnd, QWidget* parent) : QFrame(parent), hwnd_(hwnd), foreign_(IsForeign(hwnd)) {
  // The widget carries the window's handle and control id as its name and properties.
  setObjectName(QStringLiteral("window:%1").arg(static_cast<qulonglong>(hwnd)));
  setProperty("hwnd", static_cast<qulonglong>(hwnd));
  setProperty("controlId", GetDlgCtrlID(hwnd));
  MakeContent();
  // A window that comes into sight is painted, as the platform's is.
  InvalidateRect(hwnd, nullptr, TRUE);
  Sync();
}

WindowView::~WindowView() {
  // The controls' widgets go before the controls they draw.
  delete controlsView_;
}

// At most one kind of content is made, checked in order: list view, tab strip, then kept controls.
// Each is lowered beneath the views of child windows.
void WindowView::MakeContent() {
  // The models of another thread's list views, tab strips and kept controls are its own: not read here.
  if (foreign_) return;
  if (ListViewOf(hwnd_) != nullptr) {
    list_ = new QTreeView(this);
    list_->setObjectName(QStringLiteral("listview"));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setItemsExpandable(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listModel_ = new WindowListModel(hwnd_, list_);
    list_->setModel(listModel_);
    list_->header()->setSectionsClickable(true);
    // The lambdas capture the handle and check IsWindow when they run, since the window may be
    // gone by then.
    HWND h = hwnd_;
    connect(list_, &QAbstractItemView::clicked, this, [this, h](const QModelIndex& at) {
      // Signals raised while Sync updates the widgets are not user input and are ignored.
      if (syncing_ || !at.isValid()) return;
      Feed(failure_, [h, at] {
        if (ListViewWindow* list = IsWindow(h) ? ListViewOf(h) : nullptr) list->UserClickCell(at.row(), at.column());
      });
      // Sync after the input shows what the window did with it and prints any failure it kept.
      Sync();
    });
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this, h](int column) {
      if (syncing_) return;
      Feed(failure_, [h, column] {
        if (ListViewWindow* list = IsWindow(h) ? ListViewOf(h) : nullptr) list->UserClickHeader(column);
      });
      Sync();
    });
    list_->lower();
  } else if (TabStripOf(hwnd_) != nullptr) {
    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("tabstrip"));
    tabs_->setExpanding(false);
    tabs_->setDrawBase(true);
    HWND h = hwnd_;
    connect(tabs_, &QTabBar::tabBarClicked, this, [this, h](int index) {
      if (syncing_ || index < 0) return;
      Feed(failure_, [h, index] {
        if (TabStrip* strip = IsWindow(h) ? TabStripOf(h) : nullptr) strip->UserSelect(index);
      });
      Sync();
    });
    tabs_->lower();
  } else if ((controls_ = GetWindowObjectAs<Dialog>(hwnd_, kWindowControlsObject))) {
    controlsView_ = new DialogWindow(*controls_, this, failure_, DialogWindow::Placement::InWindow);
    controlsView_->lower();
  }
}

void WindowView::Sync() {
  // syncing_ stops a nested Sync, e.g. through a widget signal, until this one is done.
  if (syncing_ || !IsWindow(hwnd_)) return;
  syncing_ = true;
  // A window that waits to be painted paints now, as the platform's does when it is drawn.
  const bool invalid = NeedsPaint(hwnd_);
  paint_.Ask(hwnd_);
  const LONG style = GetWindowLong(hwnd_, GWL_STYLE);
  const LONG exStyle = GetWindowLong(hwnd_, GWL_EXSTYLE);
  RECT window{};
  GetWindowRect(hwnd_, &window);
  POINT client{0, 0};
  ClientToScreen(hwnd_, &client);
  POINT parentClient{0, 0};
  ClientToScreen(GetParent(hwnd_), &parentClient);
  // The border: what lies between the window's rectangle and its client area.
  const int edge = std::max(0, static_cast<int>(client.x - window.left));
  if ((exStyle & WS_EX_CLIENTEDGE) != 0 && edge > 0) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(edge);
  } else if ((style & WS_BORDER) != 0 && edge > 0) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(edge);
  } else {
    setFrameStyle(QFrame::NoFrame);
  }
  // Placed in the parent's view, whose client area starts at its contents' corner.
  QPoint origin;
  if (auto* parent = dynamic_cast<WindowView*>(parentWidget())) origin = parent->contentsRect().topLeft();
  // Screen positions become the parent view's coordinates: parent client at (50,60), window at
  // (70,80) to (170,130) and parent contents at (2,2) give (22,22) sized 100 by 50.
  QRect rect(origin.x() + window.left - parentClient.x, origin.y() + window.top - parentClient.y,
             window.right - window.left, window.bottom - window.top);
  if (geometry() != rect) setGeometry(rect);
  const bool shown = (style & WS_VISIBLE) != 0;
  // isVisibleTo compares this widget's own flag, not whether an ancestor is hidden.
  if (isVisibleTo(parentWidget()) != shown) setVisible(shown);
  const bool enabled = (style & WS_DISABLED) == 0;
  if (isEnabled() != enabled) setEnabled(enabled);
  const QString caption = ToQString(GetWindowCaption(hwnd_));
  if (property("caption").toString() != caption) setProperty("caption", caption);

  const QRect inside = contentsRect();
  if (list_ != nullptr) {
    if (list_->geometry() != inside) list_->setGeometry(inside);
    listModel_->Refresh(invalid);
    if (ListViewWindow* list = ListViewOf(hwnd_)) {
      // The rows' images at the image list's size.
      const ImageList& images = list->Images();
      if (images.count > 0 && list_->iconSize() != QSize(images.imageWidth, images.imageHeight))
        list_->setIconSize(QSize(images.imageWidth, images.imageHeight));
      const auto& columns = list->Columns();
      for (std::size_t i = 0; i < columns.size(); ++i)
        if (list_->columnWidth(static_cast<int>(i)) != columns[i].width)
          list_->setColumnWidth(static_cast<int>(i), columns[i].width);
      const bool sortable = (style & LVS_NOSORTHEADER) == 0;
      if (list_->header()->sectionsClickable() != sortable) list_->header()->setSectionsClickable(sortable);
      list_->setAllColumnsShowFocus((list->ExtendedStyle() & LVS_EX_FULLROWSELECT) != 0);
      // Both selections are sorted and compared, and the view's is replaced only when they differ.
      std::vector<int> want = list->SelectedItems();
      std::vector<int> have;
      for (const QModelIndex& i : list_->selectionModel()->selectedRows()) have.push_back(i.row());
      std::sort(have.begin(), have.end());
      std::sort(want.begin(), want.end());
      if (have != want) {
        QItemSelection selection;
        for (int row : want) selection.select(listModel_->index(row, 0), listModel_->index(row, 0));
        list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      }
    }
  } else if (tabs_ != nullptr) {
    if (TabStrip* strip = TabStripOf(hwnd_)) {
      // Tabs are rebuilt only when the count or some text differs.
      bool same = tabs_->count() == strip->ItemCount();
      for (int i = 0; same && i < strip->ItemCount(); ++i) same = tabs_->tabText(i) == ToQString(strip->ItemText(i));
      if (!same) {
        while (tabs_->count() > 0) tabs_->removeTab(tabs_->count() - 1);
        for (int i = 0; i < strip->ItemCount(); ++i) tabs_->addTab(ToQString(strip->ItemText(i)));
      }
      // A strip with no selection (below 0) leaves the bar's current tab unchanged.
      if (strip->CurSel() >= 0 && tabs_->currentIndex() != strip->CurSel()) tabs_->setCurrentIndex(strip->CurSel());
      // The strip's row of items at the top of its client area.
      int height = tabs_->sizeHint().height();
      RECT item{};
      // The bar is as tall as Qt wants or as the first item's bottom, whichever is more, but no
      // taller than the client area.
      if (strip->ItemRect(0, &item)) height = std::max(height, static_cast<int>(item.bottom));
      QRect bar(inside.topLeft(), QSize(inside.width(), std::min(height, inside.height())));
      if (tabs_->geometry() != bar) tabs_->setGeometry(bar);
    }
  } else if (controlsView_ != nullptr) {
    if (controlsView_->geometry() != inside) controlsView_->setGeometry(inside);
    controlsView_->Sync();
  }
  // Children sync after this view's frame is set, because they place themselves from its
  // contentsRect.
  SyncChildWindows(hwnd_, this, children_);
  syncing_ = false;
  // Repaints only when the window's drawing count or its caption changed since the last paint.
  const std::uint64_t changes = DrawingChanges(hwnd_);
  if (changes != drawn_ || property("caption") != shownCaption_) {
    drawn_ = changes;
    shownCaption_ = property("caption");
    update();
  }
  if (failure_) {
    // Nothing waits on a window that is not a modal: the failure is told, and the window goes on.
    try {
      std::rethrow_exception(failure_);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "PLATFORM_UI=windowed: input to a window failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "PLATFORM_UI=windowed: input to a window failed\n");
    }
    failure_ = nullptr;
  }
}

// The frame is drawn first, then the painter moves to the contents so drawings use client
// coordinates.
void WindowView::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (!IsWindow(hwnd_)) return;
  QPainter painter(this);
  const QRect inside = contentsRect();
  painter.translate(inside.topLeft());
  // Recorded drawings replace the fallback caption text entirely.
  if (!DrawingsOf(hwnd_).empty()) {
    ReplayPainting(painter, hwnd_, inside.size(), palette());
    return;
  }
  const QString caption = property("caption").toString();
  // A window that hosts a control only names the control by its text: the control draws itself.
  const bool hostsControl = GetWindowClassName(hwnd_) == kAxWinClassName;
  if (!caption.isEmpty() && !hostsControl && list_ == nullptr && tabs_ == nullptr && controlsView_ == nullptr)
    painter.drawText(QRect(QPoint(0, 0), inside.size()), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, caption);
}

void WindowView::mouseReleaseEvent(QMouseEvent* event) {
  // Only the left button is passed on; other releases go to QFrame.
  if (event->button() != Qt::LeftButton || !IsWindow(hwnd_)) return QFrame::mouseReleaseEvent(event);
  const QPoint at = event->position().toPoint() - contentsRect().topLeft();
  HWND h = hwnd_;
  // Another thread's window gets a posted message without waiting; on this thread it is sent
  // through Feed so an exception is kept in failure_.
  if (foreign_)
    PostMessage(h, WM_LBUTTONUP, 0, MakeLParam(at.x(), at.y()));  // heard on the window's own thread
  else
    Feed(failure_, [h, at] { SendMessage(h, WM_LBUTTONUP, 0, MakeLParam(at.x(), at.y())); });
  event->accept();
  Sync();
}

// Makes the views match the window's children: views of gone windows or already deleted widgets
// are deleted, each new child gets a view (whose constructor syncs it), and each kept view is
// synced. A zero handle leaves the map as it is.
void SyncChildWindows(HWND hwnd, QWidget* host, std::map<HWND, QPointer<WindowView>>& views) {
  if (hwnd == 0) return;
  std::vector<HWND> children;
  for (HWND child = GetWindow(hwnd, GW_CHILD); child != 0; child = GetWindow(child, GW_HWNDNEXT))
    children.push_back(child);
  // Sorted so the binary_search below can check each kept view's handle.
  std::sort(children.begin(), children.end());
  for (auto it = views.begin(); it != views.end();) {
    if (it->second.isNull() || !std::binary_search(children.begin(), children.end(), it->first)) {
      delete it->second.data();
      it = views.erase(it);
    } else {
      ++it;
    }
  }
  for (HWND child : children) {
    auto at = views.find(child);
    if (at == views.end()) {
      views.emplace(child, new WindowView(child, host));
    } else {
      at->second->Sync();
    }
  }
}

}  // namespace ui::qt
