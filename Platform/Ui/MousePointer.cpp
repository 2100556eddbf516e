/*
 * Keeps the pointer in an atomic shared by all threads and passes each set value to the current
 * backend.
 */
#include "Platform/Ui/MousePointer.h"

#include <atomic>

#include "Platform/Ui/Backend.h"

namespace ui {

namespace {
std::atomic<int> pointer{vbDefault};
}

void SetMousePointer(int value) {
  pointer.store(value);
  CurrentBackend().MousePointerChanged(value);
}

int MousePointer() { return pointer.load(); }

}  // namespace ui
