// The screen's mouse pointer (the application's Screen.MousePointer): a program shows the hourglass
// while it works and the default pointer after. The pointer is the process's; each change goes to
// the current backend, and the headless backend records the changes for tests.
#pragma once

namespace ui {

constexpr int vbDefault = 0;
constexpr int vbArrow = 1;
constexpr int vbHourglass = 11;

void SetMousePointer(int pointer);
int MousePointer();

}  // namespace ui
