#pragma once

// Windows, per-thread message queues, timers, focus, keys, accelerators,
// invalidation and cursors for a headless process. Nothing is drawn; what
// a real system would show is kept as state that tests read back.
//
// Threading: a window belongs to the thread that made it and its procedure
// runs only there. A post from any thread never blocks and keeps order. A
// send from the owner is a direct call; from another thread it waits until
// the owner runs it inside a message call (get, peek, wait, modal loop, its
// own send), before posted messages, and the waiting sender meanwhile runs
// sends addressed to itself. A destroyed window or an ended thread ends a
// waiting send with 0; posted messages of a destroyed window are dropped.

#include "platform/Types.h"
#include "platform/kernel/Kernel.h"

#include <functional>
#include <string>
#include <vector>

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using ATOM = WORD;
struct KVTAccelTag;
struct KVTCursorTag;
struct KVTMenuTag;
using HACCEL = KVTAccelTag*;
using HCURSOR = KVTCursorTag*;
using HMENU = KVTMenuTag*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct POINT {
    LONG x, y;
};
struct RECT {
    LONG left, top, right, bottom;
    bool operator==(const RECT&) const = default;
};
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) { return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16)); }
constexpr LPARAM MAKELPARAM(WORD low, WORD high) { return static_cast<LPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16)); }
constexpr LONG MAKELONG(WORD low, WORD high) { return static_cast<LONG>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16)); }
inline LPCWSTR MAKEINTRESOURCEW(WORD id) { return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(id)); }
inline bool IS_INTRESOURCE(LPCWSTR name) { return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0; }

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYFIRST = 0x0100;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_KEYLAST = 0x0109;
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSELAST = 0x020E;
constexpr UINT WM_DROPFILES = 0x0233;
constexpr UINT WM_RENDERFORMAT = 0x0305;
constexpr UINT WM_DESTROYCLIPBOARD = 0x0307;
constexpr UINT WM_DRAWCLIPBOARD = 0x0308;
constexpr UINT WM_CHANGECBCHAIN = 0x030D;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_DISABLED = 0x08000000u;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_BORDER = 0x00800000u;
constexpr DWORD WS_TABSTOP = 0x00010000u;

constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_PAINT = 0x0020;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
constexpr DWORD QS_ALLINPUT = 0x04FF;
constexpr DWORD MWMO_NONE = 0;

constexpr int GWL_STYLE = -16;
constexpr int GWLP_ID = -12;
constexpr int GWLP_USERDATA = -21;
constexpr int GWLP_WNDPROC = -4;
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_DLGPROC = 8;
constexpr int DWLP_USER = 16;

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010; // windows are never activated here
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr WPARAM SIZE_RESTORED = 0;

// Key flags of mouse messages (wParam).
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;

constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_ALLCHILDREN = 0x0080;
constexpr UINT RDW_UPDATENOW = 0x0100;

constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_F1 = 0x70;
constexpr int VK_F5 = 0x74;

constexpr LONG ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr LONG ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr LONG ERROR_CANNOT_FIND_WND_CLASS = 1407;

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    void* hIcon;
    HCURSOR hCursor;
    void* hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};

// Classes: registered ones and the built-in "STATIC", "BUTTON", "EDIT",
// "LISTBOX", "msctls_progress32", the control host "AtlAxWin" and the dialog class
// "#32770" (names match without regard to ASCII case).
ATOM RegisterClassW(const WNDCLASSW* windowClass);
// lParam of WM_CREATE is `param`; a creation answered with -1 is undone.
// The menu argument of a child window is its control id.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR text, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Children first, each getting WM_DESTROY then WM_NCDESTROY.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
HWND GetParent(HWND window);
HWND SetParent(HWND child, HWND parent);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND window);
int GetClassNameW(HWND window, LPWSTR out, int units);
// The first top-level window of that class (any case) and title; a null
// class or title matches any.
HWND FindWindowW(LPCWSTR className, LPCWSTR title);
DWORD GetWindowThreadProcessId(HWND window, DWORD* process);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR out, int units);
int GetWindowTextLengthW(HWND window);
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
// Rectangles are kept in the parent's client coordinates; the window
// rectangle adds the parents' offsets. The null window is the desktop
// (platform/ui/Desktop.h): both answer the screen for it.
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
// Client coordinates of `from` into those of `to` (null: the screen); the
// offsets packed as x in the low and y in the high word, 0 on failure.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
// Both send WM_SIZE (SIZE_RESTORED, the new client width and height) when
// the size changed, then WM_MOVE (the new corner) when it moved, after the
// window took them.
// Without SWP_NOZORDER the window moves in its siblings' order (the Z
// order, first on top, which is also the tab order): to the top for
// HWND_TOP, HWND_TOPMOST and HWND_NOTOPMOST (no topmost band here) and for
// its own parent (right behind it), to the bottom for HWND_BOTTOM, right
// after `after` when that is a sibling; any other window leaves it.
BOOL SetWindowPos(HWND window, HWND after, int x, int y, int width, int height, UINT flags);
inline HWND const HWND_TOP = nullptr;
inline HWND const HWND_BOTTOM = reinterpret_cast<HWND>(std::intptr_t{1});
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(std::intptr_t{-1});
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(std::intptr_t{-2});
constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDLAST = 1;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;
// Siblings in that order (a window without a parent has none); GW_OWNER
// answers the parent of a popup, GW_CHILD the first child.
HWND GetWindow(HWND window, UINT relation);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL ScreenToClient(HWND window, POINT* point);
BOOL ClientToScreen(HWND window, POINT* point);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
// GWLP_WNDPROC subclasses: the old procedure is answered for CallWindowProcW.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Text messages, WM_CLOSE (destroys), WM_CONTEXTMENU of a child (sent on to
// its parent); 0 otherwise.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// One identifier per name (names compare without regard to ASCII case),
// from 0xC000 up, for the process's life; 0 for a null or empty name.
UINT RegisterWindowMessageW(LPCWSTR name);

DWORD GetCurrentThreadId();
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int code);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// True while the procedure runs a send from another thread.
BOOL InSendMessage();
// Range first..last (0, 0: all); a window filter takes the window and its
// descendants. Sends are run first; then the oldest posted message of the
// range; then a due timer. 0 for WM_QUIT, -1 for a window that is not one.
BOOL GetMessageW(MSG* msg, HWND window, UINT first, UINT last);
BOOL PeekMessageW(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
BOOL WaitMessage();
LRESULT DispatchMessageW(const MSG* msg);
BOOL TranslateMessage(const MSG* msg);
// Keyboard or mouse input waiting in the thread's queue.
BOOL GetInputState();
// Of the kinds asked (QS_*): in the high word those the thread's queue holds
// (sends waiting, posted messages, a due timer, a paint), in the low word a
// send that came since the last call (a get or peek runs every waiting send,
// so since then too); nothing is run or taken.
DWORD GetQueueStatus(UINT flags);
// WAIT_OBJECT_0 + count when input is ready for the thread (sends, posted
// messages, due timers), else as WaitForMultipleObjects.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);

// A timer of a window (or, with no window, of the thread: the id is made)
// yields WM_TIMER when no posted message of the range is ready; its next
// due time starts when one is taken out.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC procedure);
BOOL KillTimer(HWND window, UINT_PTR id);

// The thread's focus: WM_KILLFOCUS to the old window, WM_SETFOCUS to the new.
HWND SetFocus(HWND window);
HWND GetFocus();
// High bit while down, low bit toggled (set by KVTPlatform::SetKeyDown).
SHORT GetKeyState(int key);

HACCEL LoadAcceleratorsW(HINSTANCE module, LPCWSTR name);
BOOL DestroyAcceleratorTable(HACCEL table);
// A key down matching an entry (modifiers by GetKeyState) sends WM_COMMAND
// with the command in the low word and 1 in the high word.
int TranslateAcceleratorW(HWND window, HACCEL table, const MSG* msg);

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
// Sends WM_PAINT when the window is invalid, then validates it.
BOOL UpdateWindow(HWND window);
// Takes the rectangle (null: all) out of what is waiting to be painted; a
// part that stays invalid keeps the smallest rectangle around it.
BOOL ValidateRect(HWND window, const RECT* rect);
// RDW_INVALIDATE (with RDW_ERASE) marks the rectangle, RDW_ALLCHILDREN
// the descendants too, RDW_UPDATENOW paints what is invalid at once.
BOOL RedrawWindow(HWND window, const RECT* rect, void* region, UINT flags);

// The pointer, in screen coordinates: only SetCursorPos (a test placing
// it) moves it.
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);
// The thread's capture window: pointer messages made by
// KVTPlatform::SendPointer (platform/ui/Pointer.h) go to it; messages sent
// straight to a window go there. The window losing it gets
// WM_CAPTURECHANGED (lParam the one taking it).
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();
extern LPCWSTR const IDC_ARROW;
extern LPCWSTR const IDC_WAIT;
HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);
int ShowCursor(BOOL show);

namespace KVTPlatform {

// The clock of timers and message times: the steady clock, or a manual
// clock that only AdvanceClock moves (tests).
void UseManualClock(bool manual);
void AdvanceClock(DWORD milliseconds);
ULONGLONG ClockMilliseconds();

void SetKeyDown(int key, bool down);

struct PaintRecord {
    int invalidations;
    int updates;
    int paints;
};
PaintRecord PaintRecordOf(HWND window);
HCURSOR CurrentCursor();
int CursorShowCount();

// While one lives on a thread, the owners that its posts would wake are
// woken when the outermost one ends instead: a thread that posts under a
// lock of its own, which the woken owner takes too, lets the owner find it
// free. The messages are queued at once, in order.
class PostWakeAfter {
public:
    PostWakeAfter() noexcept;
    ~PostWakeAfter();
    PostWakeAfter(const PostWakeAfter&) = delete;
    PostWakeAfter& operator=(const PostWakeAfter&) = delete;
};

} // namespace KVTPlatform
