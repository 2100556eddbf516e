/*
 * Opens a generator's viewer only when the marker file exists, placed by a mutex-guarded desktop
 * rectangle shared by the whole process, and fills it through the platform routines;
 * ShowIfRequested needs the viewer that OpenIfRequested returned and checks the marker again on
 * every call.
 */
#include "Linkweave/Viewer/RequestViewer.h"

#include <mutex>

#include "Platform/Win/Path.h"

namespace request_viewer {
namespace {

struct State {
  std::mutex mu;
  Edges desktop{0, 0, 1280, 1024};
};

State& S() {
  static State state;
  return state;
}

}  // namespace

Edges DesktopNormalRect() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().desktop;
}

void SetDesktopNormalRect(Edges edges) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().desktop = edges;
}

bool ViewerRequested() { return PathFileExists(std::wstring_view(kMarkerFile)); }

}  // namespace request_viewer

using namespace request_viewer;

CRequestViewer* CRequestViewer::OpenIfRequested() {
  if (!ViewerRequested()) return nullptr;
  Edges desktop = DesktopNormalRect();
  auto* viewer = new CRequestViewer();
  // The default 1280 by 1024 desktop gives edges 0, 0, 640, 512; integer division truncates, so -7
  // becomes -3.
  OpenRequestViewer(kTitle, desktop.left / 2, desktop.top / 2, desktop.right / 2, desktop.bottom / 2, viewer->window_);
  return viewer;
}

void CRequestViewer::ShowIfRequested(CRequestViewer* viewer, std::wstring_view requestText) {
  if (!viewer || !ViewerRequested()) return;
  ShowRequestInViewer(viewer->window_, std::wstring(requestText), viewer->edit_);
}
