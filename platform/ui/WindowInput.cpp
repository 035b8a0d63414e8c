// The pointer, capture, coordinate mapping and validation of the window
// stand-in.

#include "platform/ui/UiState.h"

#include <algorithm>

using namespace KVTPlatform::Ui;

BOOL ScreenToClient(HWND window, POINT* point)
{
    if (point == nullptr || window == nullptr || !IsWindow(window))
        return FALSE;
    MapWindowPoints(nullptr, window, point, 1);
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point)
{
    if (point == nullptr || window == nullptr || !IsWindow(window))
        return FALSE;
    MapWindowPoints(window, nullptr, point, 1);
    return TRUE;
}

BOOL ValidateRect(HWND window, const RECT* rect)
{
    auto w = lockedWindow(window);
    if (!w)
        return FALSE;
    std::lock_guard<std::mutex> hold(state().mutex);
    if (!w->invalid)
        return TRUE;
    if (rect == nullptr) {
        w->invalid = false;
        w->invalidErase = false;
        return TRUE;
    }
    // A band taken off a side of the invalid rectangle shrinks it; a hole
    // in the middle leaves it as it was.
    RECT& r = w->invalidRect;
    const RECT& v = *rect;
    const bool coversX = v.left <= r.left && v.right >= r.right;
    const bool coversY = v.top <= r.top && v.bottom >= r.bottom;
    if (coversX && coversY) {
        w->invalid = false;
        w->invalidErase = false;
    } else if (coversX && v.top <= r.top && v.bottom > r.top) {
        r.top = v.bottom;
    } else if (coversX && v.bottom >= r.bottom && v.top < r.bottom) {
        r.bottom = v.top;
    } else if (coversY && v.left <= r.left && v.right > r.left) {
        r.left = v.right;
    } else if (coversY && v.right >= r.right && v.left < r.right) {
        r.right = v.left;
    }
    return TRUE;
}

BOOL RedrawWindow(HWND window, const RECT* rect, void*, UINT flags)
{
    if (!IsWindow(window))
        return FALSE;
    const std::vector<HWND> tree = (flags & RDW_ALLCHILDREN) != 0 ? treeOf(window) : std::vector<HWND>{window};
    if ((flags & RDW_INVALIDATE) != 0)
        for (HWND h : tree)
            InvalidateRect(h, h == window ? rect : nullptr, (flags & RDW_ERASE) != 0 ? TRUE : FALSE);
    if ((flags & RDW_UPDATENOW) != 0)
        for (HWND h : tree)
            UpdateWindow(h);
    return TRUE;
}

BOOL GetCursorPos(POINT* point)
{
    if (point == nullptr)
        return FALSE;
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    *point = s.cursorPos;
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.cursorPos = POINT{x, y};
    return TRUE;
}

HWND SetCapture(HWND window)
{
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    std::lock_guard<std::mutex> hold(s.mutex);
    HWND old = self->capture;
    if (windowOf(s, window))
        self->capture = window;
    return old;
}

BOOL ReleaseCapture()
{
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    std::lock_guard<std::mutex> hold(s.mutex);
    self->capture = nullptr;
    return TRUE;
}

HWND GetCapture()
{
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (self->capture != nullptr && !windowOf(s, self->capture))
        self->capture = nullptr;
    return self->capture;
}
