// The pointer, leave tracking, capture, coordinate mapping and validation of the window
// stand-in.

#include "platform/ui/Pointer.h"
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

namespace {

bool inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Ends the tracking of windows the pointer is outside of; answers them.
std::vector<HWND> leftLocked(State& s)
{
    std::vector<HWND> left;
    for (auto& [id, q] : s.queues) {
        if (q->leaveTracked == nullptr)
            continue;
        auto w = windowOf(s, q->leaveTracked);
        if (w && inside(screenRectLocked(s, *w), s.cursorPos))
            continue;
        if (w)
            left.push_back(q->leaveTracked);
        q->leaveTracked = nullptr;
    }
    return left;
}

void postLeaves(const std::vector<HWND>& left)
{
    for (HWND h : left)
        PostMessageW(h, WM_MOUSELEAVE, 0, 0);
}

} // namespace

BOOL SetCursorPos(int x, int y)
{
    State& s = state();
    std::vector<HWND> left;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        s.cursorPos = POINT{x, y};
        left = leftLocked(s);
    }
    postLeaves(left);
    return TRUE;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* event)
{
    if (event == nullptr || event->cbSize != sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    std::vector<HWND> left;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        if (event->dwFlags & TME_QUERY) {
            if (self->leaveTracked != nullptr && !windowOf(s, self->leaveTracked))
                self->leaveTracked = nullptr;
            event->dwFlags = self->leaveTracked != nullptr ? TME_LEAVE : 0;
            event->hwndTrack = self->leaveTracked;
            event->dwHoverTime = 0;
            return TRUE;
        }
        auto w = windowOf(s, event->hwndTrack);
        if (!w || w->ownerQueue != self.get() || !(event->dwFlags & TME_LEAVE)) {
            SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (event->dwFlags & TME_CANCEL) {
            if (self->leaveTracked == event->hwndTrack)
                self->leaveTracked = nullptr;
            return TRUE;
        }
        self->leaveTracked = event->hwndTrack;
        left = leftLocked(s);
    }
    postLeaves(left);
    return TRUE;
}

void KVTPlatform::MovePointer(HWND window, int x, int y, WPARAM keys)
{
    POINT p{x, y};
    if (!ClientToScreen(window, &p))
        return;
    SetCursorPos(p.x, p.y);
    SendMessageW(window, WM_MOUSEMOVE, keys, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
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
