// Apartments: each thread that calls CoInitializeEx has a message queue. Calls into an object of a
// single-threaded apartment arrive as messages on its thread; a modal dialog or a wait keeps
// dispatching them, so that nested calls run while it is open.
#pragma once

#include <functional>
#include <string>

#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Types.h"
#include "Platform/Win/Process.h"

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// S_OK the first time on a thread, S_FALSE when already initialised in the same model,
// RPC_E_CHANGED_MODE for the other model. Every success must be paired with CoUninitialize.
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// Thread ids of this process: non-zero, unique while the thread lives.
DWORD GetCurrentThreadId();

// ---- Messages --------------------------------------------------------------------------------
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
};

// A message posted to a thread or window. PostThreadMessage fails (FALSE) for a thread that has no
// queue (never called CoInitializeEx).
BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);  // to the window's thread
void PostQuitMessage(int exitCode);
// GetMessage waits; it returns FALSE for WM_QUIT (wParam = exit code), TRUE otherwise. On a thread
// without a queue it returns FALSE at once with WM_NULL, so that a message loop cannot spin.
// WM_QUIT is retrieved whatever the filter, after the posted messages and before due timers.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
constexpr UINT PM_NOREMOVE = 0x0;
constexpr UINT PM_REMOVE = 0x1;
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Runs the message: a posted call, a timer callback, or the window procedure of msg->hwnd.
LRESULT DispatchMessage(const MSG* msg);
// Runs a call on another apartment's thread, as a message, and returns at once. False when the
// thread has no queue. The way calls between apartments are delivered.
bool PostThreadCall(DWORD threadId, std::function<void()> call);
// Runs a call on another apartment's thread and waits for it, dispatching this thread's messages
// meanwhile (so a call back into this thread is served). Runs it directly when threadId is the
// calling thread.
HRESULT SendThreadCall(DWORD threadId, const std::function<HRESULT()>& call);

// ---- Windows: handles with a procedure, a caption and an owner --------------------------------
// The model of a window that the Ui room builds dialogs on. Handles are small positive integers
// never reused within a process.
using WNDPROC = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
// The procedure receives WM_CREATE first; answering -1 refuses the window (0 is returned).
HWND CreateWindowHandle(const std::wstring& caption, HWND owner, WNDPROC proc);
// The same with a window class: the name (such as "OpusApp") that FindWindow and GetClassName know
// the window by. A window made without one has an empty class name.
HWND CreateWindowHandle(const std::wstring& className, const std::wstring& caption, HWND owner, WNDPROC proc);
// Sends WM_DESTROY to the procedure, then forgets the handle; windows it owns are destroyed first,
// its timers are killed and its messages still in the queue are dropped.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
HWND GetWindowOwner(HWND hwnd);
std::wstring GetWindowCaption(HWND hwnd);
BOOL SetWindowCaption(HWND hwnd, const std::wstring& caption);
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);  // calls the procedure now
DWORD GetWindowThreadId(HWND hwnd);

// ---- Finding windows ---------------------------------------------------------------------------
// Every window of the process is a top-level one here (there are no child windows), visible or not.
// The first window, in creation order, whose class name and caption equal the given ones (letter
// case ignored); a null or empty class name, and a null caption, match any. 0 when none does.
HWND FindWindow(LPCWSTR className, LPCWSTR windowName);
// Calls `proc` for every window in creation order until it answers FALSE; windows created or
// destroyed meanwhile are not seen. FALSE when the walk was stopped by the callback.
using WNDENUMPROC = std::function<BOOL(HWND, LPARAM)>;
BOOL EnumWindows(const WNDENUMPROC& proc, LPARAM lParam);
// The platform's forms: copy at most maxCount - 1 characters and a terminating NUL; return the
// number of characters copied (0 for an unknown handle or a buffer of no room).
int GetWindowText(HWND hwnd, LPWSTR buffer, int maxCount);
int GetWindowTextLength(HWND hwnd);
int GetClassName(HWND hwnd, LPWSTR buffer, int maxCount);
std::wstring GetWindowClassName(HWND hwnd);

// ---- Showing and the foreground window ---------------------------------------------------------
// A window starts hidden, in its normal placement. Showing it with any of the commands below but
// SW_HIDE, SW_SHOWMINIMIZED and SW_MINIMIZE also makes it the foreground window of the process;
// hiding the foreground window leaves the process without one.
// The commands SW_HIDE, SW_SHOWNORMAL (normal placement), SW_SHOWMINIMIZED and SW_MINIMIZE
// (minimised), SW_SHOWMAXIMIZED (maximised) and SW_SHOW (placement kept) are the shell's, from
// Platform/Win/Process.h; SW_RESTORE gives a minimised window back its placement from before, and
// a maximised one the normal placement.
constexpr int SW_RESTORE = 9;
// TRUE when the window was visible before the call; FALSE when it was hidden, and also for an
// unknown handle or an unknown command (nothing changes then).
BOOL ShowWindow(HWND hwnd, int nCmdShow);
BOOL IsWindowVisible(HWND hwnd);  // FALSE for an unknown handle
BOOL IsIconic(HWND hwnd);         // minimised; FALSE for an unknown handle
BOOL IsZoomed(HWND hwnd);         // maximised; FALSE for an unknown handle
// Both make the window the foreground window of the process (FALSE for an unknown handle). Neither
// shows a hidden window.
BOOL SetForegroundWindow(HWND hwnd);
BOOL BringWindowToTop(HWND hwnd);
HWND GetForegroundWindow();  // 0 when there is none or it was destroyed

// ---- Timers ------------------------------------------------------------------------------------
using TIMERPROC = std::function<void(HWND, UINT, UINT_PTR, DWORD)>;
// A timer of the calling thread: WM_TIMER arrives through its message queue every `elapseMs`;
// with a callback, DispatchMessage calls it. Returns the timer id (the given id for a window timer).
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---- Events and waits --------------------------------------------------------------------------
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
// WAIT_TIMEOUT (258) comes from HResult.h.

// An event, manual or auto reset. A named event is shared within the process: creating an existing
// name opens it (and sets the last error to ERROR_ALREADY_EXISTS, read by GetLastEventError).
HANDLE CreateEvent(void* security, BOOL manualReset, BOOL initialState, const wchar_t* name);
HANDLE OpenEvent(DWORD access, BOOL inherit, const wchar_t* name);  // null when no such name
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);
BOOL CloseHandle(HANDLE h);
DWORD GetLastEventError();  // ERROR_ALREADY_EXISTS after opening an existing name, else 0
// Plain waits: they do not dispatch messages.
DWORD WaitForSingleObject(HANDLE h, DWORD timeoutMs);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs);
// A wait that keeps dispatching the calling thread's messages until a handle is signalled or the
// time-out passes: returns WAIT_OBJECT_0 + index, or WAIT_TIMEOUT. With count 0 it pumps until the
// time-out. RPC_S_CALLPENDING-free: the layer's form of CoWaitForMultipleHandles.
DWORD WaitDispatchingMessages(DWORD count, const HANDLE* handles, DWORD timeoutMs);
// Runs messages until `done` returns true (checked after each message) or WM_QUIT arrives (which is
// re-posted so the outer loop sees it). The modal loop of dialogs and of waits on a condition.
void RunMessageLoopUntil(const std::function<bool()>& done);

// A plain wait that also ends when a message is waiting in the calling thread's queue (a posted
// message, a quit or a due timer): it then returns WAIT_OBJECT_0 + count. Nothing is dispatched.
// With a wake mask of 0, or on a thread without a queue, only the handles count.
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_ALLEVENTS = 0x04BF;
constexpr DWORD QS_ALLINPUT = 0x04FF;
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs,
                                DWORD wakeMask);
