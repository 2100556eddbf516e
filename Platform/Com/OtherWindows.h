// The top-level windows of the user's other processes, as every process of a desktop sees them.
//
// Each process that has top-level windows keeps a list of them in the folder of endpoints
// (Endpoint.h), private to the user: "windows-<pid>", replaced whole on every change of a window's
// existence, class, caption or show state and removed when the process ends. Its first line is the
// process id and the process's start time (the kernel's clock ticks since boot, which tell a process
// from a later one of the same id); then one line a window: its handle, thread, "v" (shown), "m"
// (minimised), "z" (maximised) or "-" for each, its class name and its caption, tab-separated, with
// backslash, tab, CR and LF written "\\", "\t", "\r", "\n". A list whose process has ended (or whose
// id now belongs to another process) is skipped and removed.
//
// A window of another process gets a handle of this process (from 0x40000000 on, never reused),
// the same each time it is found; reading it reads the list anew, so a window that went, or whose
// process ended, is no longer a window.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/OleAuto/Types.h"

namespace otherwindows {

struct Shown {
  HWND hwnd = 0;  // this process's handle of the window
  DWORD processId = 0;
  DWORD threadId = 0;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  std::wstring className;
  std::wstring caption;
  bool operator==(const Shown&) const = default;
};

// Replaces this process's list with the windows `current` answers (called with the lists' lock
// held, so that lists are written in the order of the changes; an empty one removes the list).
// Best effort: a folder that cannot be used leaves the windows unseen by others.
void Publish(const std::function<std::vector<Shown>()>& current);

// The windows of the user's other live processes, the processes in the order of their ids, each
// one's windows in its creation order.
std::vector<Shown> Others();

// Whether the handle is one given to another process's window.
constexpr HWND kFirstOtherHandle = 0x40000000;
inline bool IsOtherHandle(HWND hwnd) { return hwnd >= kFirstOtherHandle; }

// The window of a handle Others() gave, as it is now; false when it (or its process) is gone.
bool Lookup(HWND hwnd, Shown* window);

}  // namespace otherwindows
