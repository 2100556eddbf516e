// Apartments: each thread that calls CoInitializeEx has a message queue. Calls into an object of a
// single-threaded apartment arrive as messages on its thread; a modal dialog or a wait keeps
// dispatching them, so that nested calls run while it is open.
#pragma once

#include <functional>
#include <memory>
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

// ---- Another event loop on the thread ------------------------------------------------------------
// A windowed toolkit's event loop that shares an apartment's thread with its message queue. While one
// is set, every wait of the thread on its queue (GetMessage, the dispatching waits, a
// MsgWaitForMultipleObjects with a wake mask, the modal loops built on them) sleeps in `wait`, which
// runs the toolkit's events: the toolkit's windows keep answering during the suite's modal waits, and
// posted calls, timers and events keep working while the toolkit's windows are up.
struct ForeignEventLoop {
  // Runs the toolkit's events, waiting at most `timeoutMs` (INFINITE: no limit) for one, or until
  // `wake` is called; true when it ran events of its own. May return early.
  std::function<bool(DWORD timeoutMs)> wait;
  // Called from any thread, with the layer's lock held (it must not call back into the layer), when a
  // message or a quit is posted to the thread, a timer is set on it, or an event it waits on is set.
  // Must make a `wait` running now, or the next one, return.
  std::function<void()> wake;
};
// Sets (null: removes) the other event loop of the calling thread's apartment; false when the thread
// has no apartment. The apartment forgets it when it ends. A MsgWaitForMultipleObjects with a wake mask
// also ends (as for a message) when the toolkit ran events: a person's input.
bool SetThreadForeignEventLoop(std::shared_ptr<ForeignEventLoop> loop);
bool HasThreadForeignEventLoop();

// ---- Messages --------------------------------------------------------------------------------
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SETTINGCHANGE = 0x001A;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_LBUTTONUP = 0x0202;  // a click of the primary mouse button, ended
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
// The same; `abandon` runs instead of the call when the thread's apartment ends before it ran (on
// the thread that ends it), so that what the call was to take care of is let go of. Neither runs
// when it returns false.
bool PostThreadCall(DWORD threadId, std::function<void()> call, std::function<void()> abandon);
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
DWORD GetWindowThreadId(HWND hwnd);  // 0 for a window of another process

// ---- Finding windows ---------------------------------------------------------------------------
// Only top-level windows are found and walked, visible or not; child windows (below) are reached
// from their parent (GetDlgItem, GetWindow, EnumChildWindows). As on a desktop, the top-level
// windows of the user's other processes (those that meet in the same folder of endpoints, see
// Endpoint.h) are found too, after this process's own: such a window has a handle of this process
// that tells its class, caption, show state and process (IsWindow, GetWindowCaption, GetWindowText,
// GetClassName, IsWindowVisible, IsIconic, IsZoomed, GetWindowThreadProcessId) as they are now,
// and stops being a window once it or its process is gone; it cannot be driven from here (messages,
// showing, destroying and the other calls treat it as an unknown handle).
// The first window, in creation order, whose class name and caption equal the given ones (letter
// case ignored); a null or empty class name, and a null caption, match any. 0 when none does.
HWND FindWindow(LPCWSTR className, LPCWSTR windowName);
// Calls `proc` for every window in creation order (this process's, then each other process's, in
// the order of their ids) until it answers FALSE; windows created or destroyed meanwhile are not
// seen. FALSE when the walk was stopped by the callback.
using WNDENUMPROC = std::function<BOOL(HWND, LPARAM)>;
BOOL EnumWindows(const WNDENUMPROC& proc, LPARAM lParam);
// The same over the top-level windows of one thread of this process only.
BOOL EnumThreadWindows(DWORD threadId, const WNDENUMPROC& proc, LPARAM lParam);
// The thread that made the window (numbered as its process numbers threads), and its process's id
// into *processId (when not null); both 0 for an unknown handle.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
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
// unknown handle or an unknown command (nothing changes then). A child window is only shown or
// hidden (every command but SW_HIDE shows it): it has no placement and never becomes the foreground.
BOOL ShowWindow(HWND hwnd, int nCmdShow);
// Whether the window and every parent above it are shown; FALSE for an unknown handle. The window's
// own show state is the WS_VISIBLE bit of GetWindowLong(GWL_STYLE).
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);         // minimised; FALSE for an unknown handle
BOOL IsZoomed(HWND hwnd);         // maximised; FALSE for an unknown handle
// Both make the window the foreground window of the process (FALSE for an unknown handle). Neither
// shows a hidden window.
BOOL SetForegroundWindow(HWND hwnd);
BOOL BringWindowToTop(HWND hwnd);
HWND GetForegroundWindow();  // 0 when there is none or it was destroyed

// ---- Window classes, child windows and geometry -------------------------------------------------
// A window made by CreateWindowEx has a class, styles, a rectangle and, with WS_CHILD, a parent and a
// control id. A child's rectangle is in its parent's client coordinates; a window's client area lies
// inside its frame (2 pixels a side for WS_EX_CLIENTEDGE, 1 for WS_BORDER). Nothing is drawn: the
// geometry is kept for the layout rules and for a windowed backend.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_CAPTION = 0x00C00000;  // a title bar; includes WS_BORDER
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;  // a sizing border
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
// The edit control's own style bits (class "EDIT").
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;

using HINSTANCE = void*;

struct POINT {
  LONG x;
  LONG y;
};
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
  bool operator==(const RECT&) const = default;
};

// What WM_CREATE of a window made by CreateWindowEx carries in lParam (CreateWindowHandle sends 0).
struct CREATESTRUCTW {
  void* lpCreateParams;
  HINSTANCE hInstance;
  int id;  // the control id of a child window (the platform's hMenu)
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

constexpr LPARAM MakeLParam(int low, int high) {
  return static_cast<LPARAM>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(low)) |
                             (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16));
}
constexpr int LoWord(LPARAM v) { return static_cast<int>(static_cast<std::uint16_t>(v & 0xFFFF)); }
constexpr int HiWord(LPARAM v) { return static_cast<int>(static_cast<std::uint16_t>((v >> 16) & 0xFFFF)); }

// Registers a window class by name (letter case ignored): every window of the class starts with
// its procedure. FALSE for a name already registered, an empty name or no procedure. The system
// classes "BUTTON", "EDIT", "STATIC", "LISTBOX", "COMBOBOX" and "SCROLLBAR" are always there (their
// windows keep a text and nothing more); the common controls and the control-hosting window are
// registered by Platform/Ui.
BOOL RegisterWindowClass(const std::wstring& className, WNDPROC proc);
BOOL IsWindowClassRegistered(const std::wstring& className);
// Gives a registered class another procedure, for the windows made from now on (Platform/Ui gives the
// system's static control its painting this way). FALSE for an unknown class.
BOOL SetWindowClassProc(const std::wstring& className, WNDPROC proc);

// Creates a window of a registered class: WM_CREATE (lParam: a CREATESTRUCTW; -1 refuses the window),
// then WM_SIZE with the client size. With WS_CHILD the window is a child of `parent` (which must
// exist) with the control id `id`; without it `parent` is its owner. WS_VISIBLE shows it at once.
// 0 with the last error ERROR_CANNOT_FIND_WND_CLASS for an unknown class.
HWND CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, int id, HINSTANCE instance, void* param);
// The same with the window's own procedure instead of its class's (a window that a C++ object
// makes for itself, as ATL's windows do); the class name is only what GetClassName reports.
HWND CreateWindowWithProc(DWORD exStyle, const std::wstring& className, const std::wstring& windowName, DWORD style,
                          int x, int y, int width, int height, HWND parent, int id, WNDPROC proc,
                          HINSTANCE instance = nullptr, void* param = nullptr);

// The default handling: WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH on the window's text; 0 for
// everything else.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The offset of the notifications a parent reflects back to the control that sent them.
constexpr UINT OCM__BASE = WM_USER + 0x1C00;
// Replaces the window's procedure and returns the one it had (empty for an unknown handle), for the
// new one to pass on what it does not handle (CallWindowProc).
WNDPROC SubclassWindow(HWND hwnd, WNDPROC proc);
LRESULT CallWindowProc(const WNDPROC& proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL SetWindowText(HWND hwnd, LPCWSTR text);  // WM_SETTEXT

// The parent of a child window, the owner of a top-level one.
HWND GetParent(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);  // any level below
// The first child of `parent` (creation order) with the control id; 0 when none.
HWND GetDlgItem(HWND parent, int id);
int GetDlgCtrlID(HWND hwnd);
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;
// The first child, the next or previous sibling (creation order) or the owner; 0 when none.
HWND GetWindow(HWND hwnd, UINT relation);
// Every window below `parent`, each followed by its own children, until `proc` answers FALSE.
BOOL EnumChildWindows(HWND parent, const WNDENUMPROC& proc, LPARAM lParam);

constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWL_ID = -12;
LONG GetWindowLong(HWND hwnd, int index);
LONG SetWindowLong(HWND hwnd, int index, LONG value);  // the former value

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
// Moves and sizes the window (in its parent's client coordinates for a child); a move sends WM_MOVE (where the
// client area now begins), then a size change WM_SIZE with the new client size. Sibling order is not kept.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// The window's rectangle in screen coordinates; its client rectangle (origin 0, 0).
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;
// The fixed metrics of the layer's screen: 1920 x 1080, borders of 1, edges of 2, icons of 32 and
// 16; 0 for any other index.
int GetSystemMetrics(int index);

// The window with the keyboard focus (one for the process): WM_KILLFOCUS to the one losing it, then
// WM_SETFOCUS to the new one. Returns the window that had it.
HWND SetFocus(HWND hwnd);
HWND GetFocus();

// Objects kept with a window under a name (a control's model, its drawing record): the window holds
// one reference until it is destroyed, then lets go of it (after WM_DESTROY). A null object removes
// the name. FALSE for an unknown handle.
BOOL SetWindowObject(HWND hwnd, const std::wstring& name, std::shared_ptr<void> object);
std::shared_ptr<void> GetWindowObject(HWND hwnd, const std::wstring& name);
template <class T>
std::shared_ptr<T> GetWindowObjectAs(HWND hwnd, const std::wstring& name) {
  return std::static_pointer_cast<T>(GetWindowObject(hwnd, name));
}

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
