#pragma once

// Leave tracking of the pointer, and pointer input made by tests. The
// pointer moves only when a test moves it (SetCursorPos, SendPointer); a window
// tracked for leaving gets WM_MOUSELEAVE posted once the pointer is
// outside it, and is then no longer tracked.

#include "platform/ui/Window.h"

constexpr UINT WM_MOUSEHOVER = 0x02A1;
constexpr UINT WM_MOUSELEAVE = 0x02A3;

constexpr DWORD TME_HOVER = 0x00000001;
constexpr DWORD TME_LEAVE = 0x00000002;
constexpr DWORD TME_NONCLIENT = 0x00000010;
constexpr DWORD TME_QUERY = 0x40000000;
constexpr DWORD TME_CANCEL = 0x80000000;
constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;

struct TRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
};

// TME_LEAVE tracks a window of the calling thread (one per thread: a new
// one replaces the old); when the pointer is outside it already, the leave
// is posted at once. TME_CANCEL with TME_LEAVE ends the tracking of that
// window; TME_QUERY fills in the thread's tracking. Hover is not tracked:
// TME_HOVER alone, a wrong size or a window that is none answers FALSE.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* event);

constexpr UINT WM_CAPTURECHANGED = 0x0215;

namespace KVTPlatform {

// A pointer message at a client point of `window`, as a user makes it: the
// pointer is placed there (leaves are posted as by SetCursorPos) and the
// message, with `keys` and the point, is sent to the thread's capture
// window in its coordinates, else to `window`. Answers the result.
LRESULT SendPointer(HWND window, UINT message, int x, int y, WPARAM keys = 0);
// SendPointer of WM_MOUSEMOVE.
void MovePointer(HWND window, int x, int y, WPARAM keys = 0);

} // namespace KVTPlatform
