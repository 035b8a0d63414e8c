#pragma once

// Leave tracking of the pointer, and moves of it by tests. The pointer
// moves only when a test moves it (SetCursorPos, MovePointer); a window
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

namespace KVTPlatform {

// Places the pointer at a client point of `window` (leaves are posted as
// by SetCursorPos) and sends WM_MOUSEMOVE with `keys`.
void MovePointer(HWND window, int x, int y, WPARAM keys = 0);

} // namespace KVTPlatform
